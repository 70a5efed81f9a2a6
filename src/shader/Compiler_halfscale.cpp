// The half-scale built-ins: a vector stored in 0..1 decoded to a direction in -1..1, plain (2x - 1)
// or normalised (x - 0.5, normalised), with w cleared. High-level dialects only.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_halfscale(const char* link, const char* expression, const char* arguments, char* D,
                                        CList<Code>* list, bool* taken) {
	*taken = true;
	bool plain_form = !strcmp(link, "HalfScale");
	if (!plain_form && strcmp(link, "HalfScaleNormalize") && strcmp(link, "HalfScaleNorm")) {
		*taken = false;
		return nullptr;
	}
	if (!plain_form && !arguments[0]) return exit_empty_argument(expression);
	char* t = new_temporary("");
	char* x = str_simple(arguments) ? var(arguments, 0) : scratch_copy(compile(arguments, t, list));
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	if (!glsl && !hlsl) return D;
	if (plain_form) {
		if (glsl)
			put_line(list, "%s.xyz = %s.xyz * 2.0 - vec3(1.0,1.0,1.0)", D, x);
		else
			put_line(list, "%s.xyz = %s.xyz * 2.0f - float3(1.0f,1.0f,1.0f)", D, x);
	} else {
		if (glsl)
			put_line(list, "%s.xyz = %s.xyz - vec3(0.5,0.5,0.5)", D, x);
		else
			put_line(list, "%s.xyz = %s.xyz - float3(0.5f,0.5f,0.5f)", D, x);
		put_line(list, "%s.xyz = normalize( %s.xyz )", D, D);
	}
	put_line(list, "%s.w = %s", D, glsl ? "0.0" : "0.0f");
	return D;
}
