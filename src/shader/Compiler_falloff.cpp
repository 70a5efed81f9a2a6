// The light fall-off built-ins: full light up to the near distance of a range vector, none beyond
// its far distance and a straight line between, written as control flow in the high-level dialects.
// The assembly and emulated dialects get no line.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstring>
#include <initializer_list>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_falloff(const char* link, const char* expression, const char* arguments, char* D,
                                      CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool high = glsl || (api == 0 && model3);
	const char* one = api == 1 ? "1.0" : "1.0f";
	const char* zero = api == 1 ? "0.0" : "0.0f";

	// The three-way attenuation of a distance d (a text) into D.z.
	auto range_lines = [&](const char* d, const char* R) {
		put_line2(list, "if (%s < %s.y)", d, R);
		put_line2(list, "%s", "{");
		put_line(list, "%s.z = %s", D, one);
		for (const char* line : {"}", "else", "{"}) put_line2(list, "%s", line);
		put_line2(list, "if (%s > %s.x)", d, R);
		put_line2(list, "%s", "{");
		put_line(list, "%s.z = %s", D, zero);
		for (const char* line : {"}", "else", "{"}) put_line2(list, "%s", line);
		put_line(list, "%s.z = ( %s.x - %s ) * %s.z", D, R, d, R);
		put_line2(list, "%s", "}");
		put_line2(list, "%s", "}");
	};
	// The target T scaled in place beyond the near distance, cleared beyond the far one.
	auto complete_lines = [&](const char* d, const char* R, const char* T) {
		put_line2(list, "if (%s > %s.y)", d, R);
		put_line2(list, "%s", "{");
		put_line2(list, "if (%s > %s.x)", d, R);
		put_line2(list, "%s", "{");
		put_line(list, "%s = %s", T, zero);
		for (const char* line : {"}", "else", "{"}) put_line2(list, "%s", line);
		put_line(list, "%s *= ( %s.x - %s ) * %s.z", T, R, d, R);
		put_line2(list, "%s", "}");
		put_line2(list, "%s", "}");
	};

	if (!strcmp(link, "FallOffRangeNorm") || !strcmp(link, "FallOffRange")) {
		if (!arguments[0]) return exit_empty_argument(expression);
		char* t = new_temporary("");
		char* R = str_simple(arguments) ? var(arguments, 0) : scratch_copy(compile(arguments, t, list));
		if (!high) return D;
		if (link[12] == 'N') put_line(list, "%s.w = length( %s.xyz )", D, D);
		char* d = scratch_format("%s.w", D);
		range_lines(d, R);
		return D;
	}

	int wanted = 0;
	if (!strcmp(link, "FallOffRangeValue")) wanted = 2;
	if (!strcmp(link, "CompleteFallOffRangeValue")) wanted = 3;
	if (!strcmp(link, "CompleteFallOffRange")) wanted = 2;
	if (!wanted) {
		*taken = false;
		return nullptr;
	}
	char* items[16] = {};
	int count = multiple_argument_parse_virg(arguments, items);
	if (count != wanted) return exit_empty_argument(expression);
	// A compound operand is computed first: its text inside the comparison and the difference
	// would bind wrongly ("R.x - a+b", "a*R.y" selected as a whole).
	auto operand = [&](const char* item) {
		if (str_simple(item)) return var(item, 0);
		char* t = new_temporary("");
		return scratch_copy(compile(item, t, list));
	};
	// The distance is one value: a vector gives its first component.
	auto distance = [&](const char* item) {
		char* d = operand(item);
		if (numb(d) || floating(d) || is_scalar_name(d)) return d;
		int dot = str_last_char(d, '.');
		if (dot < 0) return scratch_format("%s.x", d);
		if (strlen(d + dot + 1) > 1 && !strchr(d + dot + 1, ')')) d[dot + 2] = 0;
		return d;
	};

	if (!strcmp(link, "FallOffRangeValue")) {
		new_temporary("");
		char* d = distance(items[0]);
		char* R = operand(items[1]);
		if (high) range_lines(d, R);
		return D;
	}
	bool with_value = wanted == 3;
	char* d = with_value ? distance(items[0]) : scratch_format("%s.w", D);
	char* R = operand(items[with_value ? 1 : 0]);
	char* T = var(items[with_value ? 2 : 1], 0);
	// The target is scaled in place: it must be a variable naming the component it scales.
	if (!strchr(T, '.') || !str_simple(items[with_value ? 2 : 1])) return exit_empty_argument(expression);
	if (high) complete_lines(d, R, T);
	return D;
}
