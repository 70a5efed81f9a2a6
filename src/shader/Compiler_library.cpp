// The built-in library after the vector built-ins: hands a link of the chain to the file of its
// family, and the operand and exit helpers those families share.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::empty_argument(const char* expression) {
	parameterError = 1;
	syntaxError = 1;
	if (!errorParameters[0]) snprintf(errorParameters, sizeof errorParameters, "%s", expression);
	return scratch();
}

char* CVertexProgram::masked_operand(const char* text, const char* destination, CList<Code>* list) {
	// the temporary is taken even for a plain operand, so that register numbers do not depend on it
	char* t = temporary_for_width(destination);
	char operand[4096];
	snprintf(operand, sizeof operand, "%s", text);
	char* x = str_simple(operand) ? var(operand, 0) : scratch_copy(compile(operand, t, list));
	if (numberswz(x) > numberswz(destination)) modifierError = 1;
	return x;
}

char* CVertexProgram::compile_library(const char* link, const char* expression, const char* arguments, char* D,
                                      CList<Code>* list, bool* taken) {
	if (link[0] == '=') link++; // the prefix links are marked in the chain
	char* value = compile_exponential(link, arguments, D, list, taken);
	if (*taken) return value;
	value = compile_trigonometry(link, arguments, D, list, taken);
	if (*taken) return value;
	value = compile_interpolation(link, expression, arguments, D, list, taken);
	if (*taken) return value;
	value = compile_clamp(link, arguments, D, list, taken);
	if (*taken) return value;
	value = compile_tables(link, expression, arguments, D, list, taken);
	if (*taken) return value;
	value = compile_shadowmap(link, expression, arguments, D, list, taken);
	if (*taken) return value;
	return compile_plane(link, expression, arguments, D, list, taken);
}
