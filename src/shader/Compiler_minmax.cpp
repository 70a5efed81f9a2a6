// The minimum, maximum and power built-ins. The power has high-level forms only, one line per
// component when a selected vector is raised to a number.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_minmax(const char* link, const char* arguments, char* D, CList<Code>* list,
                                     bool* taken) {
	*taken = true;
	bool maximum = !strcmp(link, "max");
	bool minimum = !strcmp(link, "min");
	bool power = !strcmp(link, "pow");
	if (!maximum && !minimum && !power) {
		*taken = false;
		return nullptr;
	}
	char *a = nullptr, *b = nullptr;
	if (!builtin_two(arguments, D, true, list, &a, &b)) return scratch();
	bool glsl = api == 1 && model2;
	bool high = glsl || (api == 0 && model3);

	if (maximum || minimum) {
		if (high) {
			char* field = scratch();
			outputfield2(field, D, a, b);
			put_line(list, maximum ? "%s = max( %s , %s )" : "%s = min( %s , %s )", field, a, b);
			return field;
		}
		if (api == 2) emulate(maximum ? E_MAX : E_MIN, D, a, b);
		else put_line(list, "%s %s,%s,%s", inst(maximum ? I_MAX : I_MIN), D, a, b);
		return D;
	}

	if (!high) return D;
	auto components = [&](const char* x) -> int {
		if (numb(x)) return -1;
		if (is_scalar_name(x)) return 1;
		int dot = str_last_char(x, '.');
		if (dot < 0 || x[dot + 1] == 'v') return 0;
		return int(strlen(x + dot + 1));
	};
	int ca = components(a), cb = components(b);
	if (ca > 4) modifierError = 1;
	if (cb > 4) modifierError = 1;
	if (cb <= 4 && ca >= 2 && cb == -1) {
		int dd = str_last_char(D, '.');
		std::string Dbase = dd < 0 ? std::string(D) : std::string(D, size_t(dd));
		int da = str_last_char(a, '.');
		std::string Abase(a, size_t(da));
		for (const char* k = a + da + 1; *k; k++)
			put_line(list, "%s.%c = pow( %s.%c , %s )", Dbase.c_str(), *k, Abase.c_str(), *k, b);
		return D;
	}
	char* field = scratch();
	outputfield2(field, D, a, b);
	// GLSL raises a vector only to a vector of its own width; a number is widened to it.
	if (glsl && cb == -1 && ca != 1) {
		int width = numberswz(field);
		if (width > 1) {
			put_line(list, "%s = pow( %s , vec%d(%s) )", field, a, width, b);
			return field;
		}
	}
	put_line(list, "%s = pow( %s , %s )", field, a, b);
	return field;
}
