// Compilation of a user function's body for a pass. The calls of user functions and macros are
// translated by their own part of the generator; until it is present a function fails the effect
// with its name rather than being left out.
// Globals: none. Threads: main thread only.
#include "shader/VertexProgram.h"

void CVertexProgram::compile_function(Macro* function, CList<Code>*) {
	if (function) no_form(function->name);
}
