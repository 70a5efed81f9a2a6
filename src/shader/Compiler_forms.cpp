// Hands a link of the built-in chain to the family that writes its forms (constructors, sampling,
// half-scale, light fall-off, copies and compares, mix, minimum/maximum/power), and the operand
// rules and exits those families share.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_forms(const char* link, const char* expression, const char* arguments, char* D,
                                    CList<Code>* list, bool* taken) {
	char* value = compile_constructors(link, arguments, D, list, taken);
	if (!*taken) value = compile_sampling(link, expression, arguments, D, list, taken);
	if (!*taken) value = compile_halfscale(link, expression, arguments, D, list, taken);
	if (!*taken) value = compile_falloff(link, expression, arguments, D, list, taken);
	if (!*taken) value = compile_copies(link, arguments, D, list, taken);
	if (!*taken) value = compile_mix(link, arguments, D, list, taken);
	if (!*taken) value = compile_minmax(link, arguments, D, list, taken);
	return *taken ? value : nullptr;
}

char* CVertexProgram::exit_empty_argument(const char* expression) {
	parameterError = 1;
	syntaxError = 1;
	if (!errorParameters[0]) snprintf(errorParameters, sizeof errorParameters, "%s", expression);
	return scratch();
}

bool CVertexProgram::builtin_three(const char* arguments, const char* D, CList<Code>* list, char** a, char** b,
                                   char** c) {
	char copy[4096];
	snprintf(copy, sizeof copy, "%s", arguments);
	int first = copy[0] ? str_char_prt(copy, ',') : -1;
	if (first < 0) {
		syntaxError = 1;
		return false;
	}
	copy[first] = 0;
	char* rest = copy + first + 1;
	int second = rest[0] ? str_char_prt(rest, ',') : -1;
	*a = builtin_operand(copy, D, true, list);
	if (second < 0) {
		*b = builtin_operand(rest, D, true, list);
		*c = *b;
		return true;
	}
	rest[second] = 0;
	*b = builtin_operand(rest, D, true, list);
	*c = builtin_operand(rest + second + 1, D, true, list);
	return true;
}
