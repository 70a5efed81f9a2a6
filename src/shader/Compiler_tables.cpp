// Built-ins that expand into blocks of the high-level dialects: the reading of a 4x4 table given
// as four row vectors (by quarter, or interpolated over three intervals), and the normal frame
// (a vector in the frame built from a normal alone, and the normalised reflection).
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/VertexProgram.h"

// Returns D when the lines are written, or the result of empty_argument for a wrong argument
// count. A link that is not handled here clears taken and returns null, so the caller can tell it
// from an error.
char* CVertexProgram::compile_tables(const char* link, const char* expression, const char* arguments, char* D,
                                     CList<Code>* list, bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;
	int wanted = 0;
	if (!strcmp(link, "QuarterInterpolate") || !strcmp(link, "Quarter"))
		wanted = 6;
	else if (!strcmp(link, "RelativeToNormal"))
		wanted = 2;
	else if (!strcmp(link, "NormalReflection"))
		wanted = 3;
	if (!wanted) {
		*taken = false;
		return nullptr;
	}
	char* items[16] = {};
	int count = multiple_argument_parse_virg(arguments, items);
	// Besides checking the call, this keeps the loop below inside a[6], since wanted is never more
	// than 6.
	if (!arguments[0] || count != wanted) return empty_argument(expression);
	char* a[6] = {};
	for (int i = 0; i < count; i++) a[i] = scratch_copy(var(items[i], 0));

	// The first argument chooses the component, the second the row. For 0.6 and 0.3, k = 1 takes
	// a[3] and j = 2 takes .z. Values below 0 fall into the first quarter, values from 1 up into
	// the last.
	if (!strcmp(link, "Quarter")) {
		if (!high || !strchr(D, '.')) return D;
		const char* s = a[0];
		const char* u = a[1];
		const char* const G[4] = {"if (%s < 0.25)", "if ((%s >= 0.25)&&(%s < 0.5))", "if ((%s >= 0.5)&&(%s < 0.75))",
		                          "if (%s >= 0.75)"};
		const char* const H[4] = {"if (%s < 0.25f)", "if ((%s >= 0.25f)&&(%s < 0.5f))",
		                          "if ((%s >= 0.5f)&&(%s < 0.75f))", "if (%s >= 0.75f)"};
		const char* const* cond = glsl ? G : H;
		static const char* const PICK[4] = {"%s = %s.x", "%s = %s.y", "%s = %s.z", "%s = %s.w"};
		for (int k = 0; k < 4; k++) {
			// The operand is passed twice for the middle conditions, which name it twice; the
			// outer ones use it once and, as with printf, ignore the extra argument.
			put_line2(list, cond[k], u, u);
			put_line2(list, "%s", "{");
			for (int j = 0; j < 4; j++) {
				put_line2(list, cond[j], s, s);
				put_line2(list, "%s", "{");
				put_line(list, PICK[j], D, a[2 + k]);
				put_line2(list, "%s", "}");
			}
			put_line2(list, "%s", "}");
		}
		return D;
	}
	if (!strcmp(link, "QuarterInterpolate")) {
		// The temporary holds all the working values: x and y are the positions inside the
		// interval for the first and second argument, z and w the two blended columns.
		char* t = new_temporary("");
		if (!high || !strchr(D, '.')) return D;
		const char* s = a[0];
		const char* u = a[1];
		const char* const GC[3] = {"if (%s < 0.333)", "if ((%s >= 0.333)&&(%s < 0.666))", "if (%s >= 0.666)"};
		const char* const HC[3] = {"if (%s < 0.333f)", "if ((%s >= 0.333f)&&(%s < 0.666f))", "if (%s >= 0.666f)"};
		// The last interval is 0.334 wide, so the three add up to 1. An argument outside 0 to 1 is
		// not clamped: 1.2 gives (1.2-0.666)/0.334, about 1.6, and extrapolates.
		const char* const GY[3] = {"%s.y = (%s)/0.333", "%s.y = (%s-0.333)/0.333", "%s.y = (%s-0.666)/0.334"};
		const char* const HY[3] = {"%s.y = (%s)/0.333f", "%s.y = (%s-0.333f)/0.333f", "%s.y = (%s-0.666f)/0.334f"};
		const char* const GX[3] = {"%s.x = (%s)/0.333", "%s.x = (%s-0.333)/0.333", "%s.x = (%s-0.666)/0.334"};
		const char* const HX[3] = {"%s.x = (%s)/0.333f", "%s.x = (%s-0.333f)/0.333f", "%s.x = (%s-0.666f)/0.334f"};
		static const char* const BLEND_Z[3] = {"%s.z = %s.x + %s.y*(%s.x - %s.x)", "%s.z = %s.y + %s.y*(%s.y - %s.y)",
		                                       "%s.z = %s.z + %s.y*(%s.z - %s.z)"};
		static const char* const BLEND_W[3] = {"%s.w = %s.y + %s.y*(%s.y - %s.y)", "%s.w = %s.z + %s.y*(%s.z - %s.z)",
		                                       "%s.w = %s.w + %s.y*(%s.w - %s.w)"};
		for (int k = 0; k < 3; k++) {
			const char* P = a[2 + k];
			// k ends at 2, so the last pair is a[4] and a[5], the third and fourth rows.
			const char* Q = a[3 + k];
			put_line2(list, (glsl ? GC : HC)[k], u, u);
			put_line2(list, "%s", "{");
			put_line(list, (glsl ? GY : HY)[k], t, u);
			for (int j = 0; j < 3; j++) {
				put_line2(list, (glsl ? GC : HC)[j], s, s);
				put_line2(list, "%s", "{");
				put_line(list, (glsl ? GX : HX)[j], t, s);
				// Blends between rows first, at the interval's left column into z and its right
				// column into w; the line for D then blends z and w. For arguments 0.5 and 0.1,
				// t.y is about 0.30 and t.x about 0.50, between columns y and z of the first two
				// rows.
				put_line(list, BLEND_Z[j], t, P, t, Q, P);
				put_line(list, BLEND_W[j], t, P, t, Q, P);
				put_line(list, "%s = %s.z + %s.x*(%s.w - %s.z)", D, t, t, t, t);
				put_line2(list, "%s", "}");
			}
			put_line2(list, "%s", "}");
		}
		return D;
	}
	if (!high) return D;
	if (!strcmp(link, "RelativeToNormal")) {
		const char* v = a[0];
		const char* n = a[1];
		char* A = new_temporary("");
		char* B = new_temporary("");
		const char* w0 = glsl ? "%s.w = 0.0" : "%s.w = 0.0f";
		// B and A are both perpendicular to n, and the longer one is kept because either can
		// vanish: n = (0,1,0) makes B zero and A (1,0,0), while n = (0,0,1) does the reverse.
		put_line(list, glsl ? "%s.xyz = vec3( %s.z, 0.0, -%s.x)" : "%s.xyz = float3( %s.z, 0.0f, -%s.x)", B, n, n);
		put_line(list, glsl ? "%s.xyz = vec3( %s.y, -%s.x, 0.0)" : "%s.xyz = float3( %s.y, -%s.x, 0.0f)", A, n, n);
		if (glsl) {
			put_line(list, "if ( length(%s.xyz) < length(%s.xyz) )", B, A);
			put_line(list, "%s", "{");
			put_line(list, "%s.xyz=%s.xyz", B, A);
			put_line(list, "%s", "}");
		} else {
			put_line(list, "if ( length(%s.xyz) < length(%s.xyz) ) %s.xyz=%s.xyz", B, A, B, A);
		}
		// w must be 0 before the normalize, which works on all four components and would otherwise
		// count it in the length.
		put_line(list, w0, B);
		put_line(list, "%s = normalize( %s )", B, B);
		put_line(list, "%s.x = dot(%s,%s)", D, v, B);
		// A is free again once B is chosen, so it now takes the second tangent, which has unit
		// length if n has.
		put_line(list, "%s.xyz = cross( %s.xyz , %s.xyz )", A, n, B);
		put_line(list, w0, A);
		put_line(list, "%s.y = dot(%s,%s)", D, v, A);
		put_line(list, "%s.z = dot(%s,%s)", D, v, n);
		put_line(list, w0, D);
		return D;
	}
	// NormalReflection(a, b, c)
	put_line(list, "%s = normalize( %s - %s )", D, a[1], a[0]);
	// D carries the normalised difference into this line, so a[2] must be a different register
	// from D to still hold its value here.
	put_line(list, glsl ? "%s = normalize( 2.0 * %s - %s )" : "%s = normalize( 2.0f * %s - %s )", D, a[2], D);
	return D;
}
