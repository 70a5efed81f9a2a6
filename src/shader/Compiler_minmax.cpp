// The minimum, maximum and power built-ins. The power has high-level forms only, one line per
// component when a selected vector is raised to a number.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_minmax(const char* link, const char* arguments, char* D, CList<Code>* list, bool* taken) {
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

	auto components = [&](const char* x) -> int {
		if (numb(x)) return -1;
		if (is_scalar_name(x)) return 1;
		int dot = str_last_char(x, '.');
		if (dot < 0 || x[dot + 1] == 'v') return 0;
		return int(strlen(x + dot + 1));
	};
	int ca = components(a), cb = components(b);

	if (maximum || minimum) {
		if (high) {
			char* field = scratch();
			// A whole vector against a number is a whole vector, as for the power: the number's
			// width would keep one component of it.
			if ((ca == 0 && cb == -1) || (ca == -1 && cb == 0))
				snprintf(field, STR_POOL_LENGTH, "%s", D);
			else
				outputfield2(field, D, a, b);
			put_line(list, maximum ? "%s = max( %s , %s )" : "%s = min( %s , %s )", field, a, b);
			return field;
		}
		if (api == 2)
			emulate(maximum ? E_MAX : E_MIN, D, a, b);
		else
			put_line(list, "%s %s,%s,%s", inst(maximum ? I_MAX : I_MIN), D, a, b);
		return D;
	}

	if (!high) return D;
	if (ca > 4) modifierError = 1;
	if (cb > 4) modifierError = 1;
	if (cb <= 4 && ca >= 2 && cb == -1) {
		int dd = str_last_char(D, '.');
		std::string Dbase = dd < 0 ? std::string(D) : std::string(D, size_t(dd));
		int da = str_last_char(a, '.');
		std::string Abase(a, size_t(da));
		const char* letters = a + da + 1;
		// A destination that names as many components as the operand receives the powers in its
		// own components; otherwise they go to the operand's, unless the operand repeats one
		// (v.xxxx), whose powers would then overwrite each other: those fill x, y, z, w in order.
		size_t count = strlen(letters);
		bool repeated = false;
		for (size_t i = 0; i < count; i++)
			if (strchr(letters + i + 1, letters[i])) repeated = true;
		if (dd >= 0 && strlen(D + dd + 1) == count && D[dd + 1] != 'v')
			letters = D + dd + 1;
		else if (repeated && count <= 4)
			letters = "xyzw";
		for (int k = 0; a[da + 1 + k]; k++)
			put_line(list, "%s.%c = pow( %s.%c , %s )", Dbase.c_str(), letters[k], Abase.c_str(), a[da + 1 + k], b);
		return D;
	}
	char* field = scratch();
	if (ca == 0 && cb == -1) {
		// A whole vector raised to a number is a whole vector: the number's own width would keep
		// one component of it.
		snprintf(field, STR_POOL_LENGTH, "%s", D);
		if (glsl && numberswz(D) > 1) {
			// GLSL raises a vector only to a vector of its own width.
			put_line(list, "%s = pow( %s , vec%d(%s) )", field, a, numberswz(D), b);
			return field;
		}
	} else {
		outputfield2(field, D, a, b);
	}
	put_line(list, "%s = pow( %s , %s )", field, a, b);
	return field;
}
