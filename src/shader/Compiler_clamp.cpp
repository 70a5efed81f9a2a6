// Bounding and packing built-ins: clamp, saturate, the packing of a value in [0, 1) into the four
// 8-bit channels of a colour and back (shadow-map depths), and the rescaling of a clip-space z.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_clamp(const char* link, const char* arguments, char* D, CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;

	if (!strcmp(link, "clamp")) {
		char copy[4096];
		snprintf(copy, sizeof copy, "%s", arguments);
		int first = copy[0] ? str_char_prt(copy, ',') : -1;
		int second = first >= 0 ? str_char_prt(copy + first + 1, ',') : -1;
		// without its upper bound the line would read a text that is no operand
		if (first < 0 || second < 0) {
			syntaxError = 1;
			return scratch();
		}
		copy[first] = 0;
		copy[first + 1 + second] = 0;
		char* x = builtin_operand(copy, D, true, list);
		char* lo = builtin_operand(copy + first + 1, D, true, list);
		char* hi = builtin_operand(copy + first + 1 + second + 1, D, true, list);
		char* field = scratch();
		outputfield1(field, D, x);
		put_line(list, "%s = clamp( %s , %s , %s )", field, x, lo, hi);
		return field;
	}
	if (!strcmp(link, "sat") || !strcmp(link, "saturate")) {
		char* x = builtin_operand(arguments, D, true, list);
		char* field = scratch();
		outputfield1(field, D, x);
		if (glsl)
			put_line(list, "%s = clamp( %s, 0.0, 1.0 )", field, x);
		else if (hlsl)
			put_line(list, "%s = saturate( %s )", field, x);
		return field;
	}
	if (!strcmp(link, "ValueToRGB")) {
		char* v = builtin_operand(arguments, D, true, list);
		if (!strchr(v, '.')) v = scratch_format("%s.x", v);
		if (glsl) {
			put_line(list, "%s = fract(%s * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))", D, v);
			put_line(list, "%s -= %s.xxyz * vec4(0.0, 1.0/256.0, 1.0/256.0, 1.0/256.0)", D, D);
		} else if (hlsl) {
			put_line(list,
			         metal ? "%s = fract(%s * float4(256.0f*256.0f*256.0f, 256.0f*256.0f, 256.0f, 1.0f))"
			               : "%s = frac(%s * float4(256.0f*256.0f*256.0f, 256.0f*256.0f, 256.0f, 1.0f))",
			         D, v);
			put_line(list, "%s -= %s.xxyz * float4(0.0f, 1.0f/256.0f, 1.0f/256.0f, 1.0f/256.0f)", D, D);
		}
		return D;
	}
	if (!strcmp(link, "RGBToValue")) {
		char* rgba = builtin_operand(arguments, D, true, list);
		if (glsl) {
			put_line(list, "%s.x = dot(%s , vec4(1.0/(256.0*256.0*256.0), 1.0/(256.0*256.0), 1.0/256.0, 1.0))", D,
			         rgba);
		} else if (hlsl) {
			put_line(list,
			         "%s.x = dot(%s , float4(1.0f/(256.0f*256.0f*256.0f), 1.0f/(256.0f*256.0f), 1.0f/256.0f, 1.0f))", D,
			         rgba);
		}
		if (glsl || hlsl) put_line(list, "%s = %s.xxxx", D, D);
		return D;
	}
	if (!strcmp(link, "ConvertClipZ")) {
		char* z = builtin_operand(arguments, D, true, list);
		// GLSL does not widen a scalar on assignment: a whole vector destination gets it in every component.
		bool widened = glsl && !strchr(D, '.') && !is_scalar_name(D) && numberswz(z) == 1;
		if (widened)
			put_line(list, "%s = vec4( 0.5 - (0.5 * %s) )", D, z);
		else if (glsl)
			put_line(list, "%s = 0.5 - (0.5 * %s)", D, z);
		else if (hlsl)
			put_line(list, "%s = %s", D, z);
		return D;
	}
	*taken = false;
	return nullptr;
}
