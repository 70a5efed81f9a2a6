// Plane and secondary-surface built-ins: the last coefficient of a plane through a point, the
// value of a plane equation at a point, projected x and y to texture coordinates of a render
// target, and the sign of the render targets' y axis as a constant.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerLibrary.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_plane(const char* link, const char* expression, const char* arguments, char* D,
                                    CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;

	if (!strcmp(link, "SecondarySign")) {
		int dot = str_last_char(D, '.');
		int width = dot < 0 ? 4 : int(strlen(D + dot + 1));
		if (!high || width > 4 || width < 1) return D;
		static const char* const G[4] = {"1.0", "vec2(1.0,1.0)", "vec3(1.0,1.0,1.0)", "vec4(1.0,1.0,1.0,1.0)"};
		static const char* const H[4] = {"-1.0", "float2(-1.0,-1.0)", "float3(-1.0,-1.0,-1.0)",
		                                 "float4(-1.0,-1.0,-1.0,-1.0)"};
		put_line(list, "%s = %s", D, (glsl ? G : H)[width - 1]);
		return D;
	}
	if (!strcmp(link, "ScaleToSecondary")) {
		if (!arguments[0]) return empty_argument(expression);
		char* a = builtin_operand(arguments, D, true, list);
		bool selected = str_last_char(a, '.') >= 0;
		if (glsl)
			put_line(list,
			         selected ? "%s = vec2(0.5,0.5) + vec2(0.5,0.5) * %s"
			                  : "%s.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * %s.xy",
			         D, a);
		else if (hlsl)
			put_line(list,
			         selected ? "%s = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s"
			                  : "%s.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * %s.xy",
			         D, a);
		return D;
	}
	bool equation = !strcmp(link, "equation");
	if (!equation && strcmp(link, "plane") != 0) {
		*taken = false;
		return nullptr;
	}
	char copy[4096];
	snprintf(copy, sizeof copy, "%s", arguments);
	int comma = copy[0] ? str_char_prt(copy, ',') : -1;
	if (comma < 0) {
		syntaxError = 1;
		return scratch();
	}
	copy[comma] = 0;
	const char* first = copy;
	const char* second = copy + comma + 1;
	// Each compound operand is computed in a register of its own, so that the second cannot
	// overwrite the first; the result is written into the first of them, D when there is none.
	char* R = D;
	char* a = nullptr;
	char* b = nullptr;
	auto operand = [&](const char* text) {
		if (str_simple(text)) return scratch_copy(var(text, 0));
		char* t = new_temporary("");
		if (R == D) R = t;
		return scratch_copy(compile(text, t, list));
	};
	if (str_simple(first)) {
		b = operand(second);
		a = operand(first);
	} else {
		a = operand(first);
		b = operand(second);
	}
	// GLSL does not widen a scalar on assignment: a whole vector destination gets it in every component.
	bool widened = glsl && !strchr(R, '.') && !is_scalar_name(R);
	if (equation) {
		if (high)
			put_line(list, widened ? "%s = vec4( -dot( %s , %s ) )" : "%s = -dot( %s , %s )", R, a, b);
		else if (api == 2)
			emulate(EL_EQUATION, R, a, b);
		else
			put_line(list, "%s %s,%s,-%s", inst(I_DP3), R, a, b);
		return R;
	}
	char* T = new_temporary("");
	if (high) {
		put_line(list, widened ? "%s = vec4( dot( %s , %s ) )" : "%s = dot( %s , %s )", R, a, b);
	} else if (api == 2) {
		emulate(EL_PLANE, R, a, b);
	} else {
		put_line(list, "%s %s,%s", inst(I_MOV), T, a);
		put_line(list, "%s %s.w,%s.z", inst(I_MOV), T, var("trigo_cst", 0));
		put_line(list, "%s %s,%s,%s", inst(I_DP4), R, T, b);
	}
	return R;
}
