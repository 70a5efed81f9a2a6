// The three-operand built-ins that map onto one line: linear interpolation (mix/lerp), its
// saturated form, smoothstep and refract.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

char* CVertexProgram::compile_mix(const char* link, const char* arguments, char* D, CList<Code>* list, bool* taken) {
	*taken = true;
	bool mix = !strcmp(link, "mix") || !strcmp(link, "lerp");
	bool saturated = !strcmp(link, "mix_sat") || !strcmp(link, "lerp_sat");
	bool smooth = !strcmp(link, "smoothstep");
	bool refraction = !strcmp(link, "refract");
	if (!mix && !saturated && !smooth && !refraction) {
		*taken = false;
		return nullptr;
	}
	char *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
	if (!builtin_three(arguments, D, list, &a1, &a2, &a3)) return scratch();
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	if (smooth || refraction) {
		if (!glsl && !hlsl) return D;
		put_line(list, smooth ? "%s = smoothstep( %s , %s , %s )" : "%s = refract( %s , %s , %s)", D, a1, a2, a3);
		return D;
	}
	if (glsl) {
		if (mix)
			put_line(list, "%s =  mix( %s , %s , %s  )", D, a1, a2, a3);
		else
			put_line(list, "%s = clamp( mix( %s , %s , %s  ), 0.0, 1.0 )", D, a1, a2, a3);
	} else if (hlsl && metal == 1) {
		if (mix)
			put_line(list, "%s =  mix( %s , %s , %s  )", D, a1, a2, a3);
		else
			put_line(list, "%s = saturate( mix( %s , %s , %s) )", D, a1, a2, a3);
	} else if (hlsl) {
		if (mix)
			put_line(list, "%s = lerp( %s , %s , %s)", D, a1, a2, a3);
		else
			put_line(list, "%s = saturate( lerp( %s , %s , %s) )", D, a1, a2, a3);
	} else {
		// lrp d,f,x,y is f*x + (1-f)*y: the end point a2 goes first so that the factor 0 gives a1,
		// as the high-level forms do.
		const char* op = api == 0 ? (mix ? "lrp" : "lrp_sat") : (mix ? "LRP" : "LRP_SAT");
		put_line(list, "%s %s,%s,%s,%s", op, D, a3, a2, a1);
	}
	return D;
}
