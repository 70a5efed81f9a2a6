// The vector built-ins of the expression compiler that work on a vector's xyz part: normalisation,
// length, squared length, reciprocal length, tangent, reflection, the lighting coefficients and the
// 0..1 to -1..1 expansion bx2.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

// Compiles a call to a built-in by comparing link with the known names, turning the arguments into
// operand names and producing the code through put_line or emulate. The api and model flags select
// the output: GLSL or HLSL source, emulated instructions for api 2, or assembly text. The result
// goes to D, whose name is also the return value. When no name matches, taken becomes false and
// the return is null. A pair of operands that builtin_two turns down returns scratch() with taken
// still true, so the caller has to look at taken and not at the pointer alone.
char* CVertexProgram::compile_vectors(const char* link, const char* arguments, char* D, CList<Code>* list,
                                      bool* taken) {
	*taken = true;
	// Both flags are false for api 2 and for a low model; the branches below then go on to test
	// api.
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;
	// GLSL does not widen a scalar on assignment: a whole vector destination gets it in every component.
	auto widened = [&](const char* d) { return glsl && !strchr(d, '.') && !is_scalar_name(d); };

	if (!strcmp(link, "normalise") || !strcmp(link, "normalize")) {
		char* x = builtin_operand(arguments, D, true, list);
		char* t = new_temporary("");
		// normalize is applied to xyz alone, so w gets its value in a line of its own.
		if (high) {
			put_line(list, "%s.xyz = normalize( %s.xyz )", D, x);
			put_line(list, "%s.w = %s", D, glsl ? "0.0" : "0.0f");
		} else if (api == 2) {
			emulate(E_DP3, t, x, x);
			emulate(E_RSQ, t, t, "");
			emulate(E_MUL, D, x, t);
		} else {
			// DP3 puts the squared length in every component of t, which is why RSQ can read it
			// from w. For x = (3,0,4) the steps give 25, then 0.2, then (0.6,0,0.8).
			put_line(list, "%s %s,%s,%s", inst(I_DP3), t, x, x);
			put_line(list, "%s %s,%s.w", inst(I_RSQ), t, t);
			put_line(list, "%s %s,%s,%s", inst(I_MUL), D, x, t);
		}
		return D;
	}
	if (!strcmp(link, "norme") || !strcmp(link, "norm")) {
		char* x = builtin_operand(arguments, D, true, list);
		char* t = new_temporary("");
		if (high) {
			if (widened(D)) put_line(list, "%s = vec4( length( %s ) )", D, x);
			else put_line(list, "%s = length( %s )", D, x);
		} else if (api == 2) {
			emulate(E_DP3, t, x, x);
			emulate(E_RSQ, t, t, "");
			emulate(E_RCP, D, t, "");
		} else {
			// The length is built as the reciprocal of the reciprocal root: for (3,0,4) DP3 gives
			// 25, RSQ 0.2 and RCP 5.
			put_line(list, "%s %s,%s,%s", inst(I_DP3), t, x, x);
			put_line(list, "%s %s,%s.w", inst(I_RSQ), t, t);
			put_line(list, "%s %s,%s.w", inst(I_RCP), D, t);
		}
		return D;
	}
	if (!strcmp(link, "normecarree")) {
		char* x = builtin_operand(arguments, D, false, list);
		if (widened(D)) put_line(list, "%s = vec4( %s.x*%s.x + %s.y*%s.y + %s.z*%s.z )", D, x, x, x, x, x, x);
		else if (high) put_line(list, "%s = %s.x*%s.x + %s.y*%s.y + %s.z*%s.z ", D, x, x, x, x, x, x);
		return D;
	}
	if (!strcmp(link, "inv")) {
		char* first = new_temporary("");
		char operand[4096];
		// The operand is worked on in a local copy, which cuts the text after 4095 characters.
		snprintf(operand, sizeof operand, "%s", arguments);
		char* x = str_simple(operand) ? var(operand, 0) : scratch_copy(compile(operand, first, list));
		if (widened(D)) {
			put_line(list, "%s = vec4( 1.0 / length(%s.xyz) )", D, x);
		} else if (glsl) {
			put_line(list, "%s = 1.0 / length(%s.xyz)", D, x);
		} else if (hlsl) {
			put_line(list, "%s = 1.0f / length(%s.xyz)", D, x);
		} else {
			char* t = new_temporary("");
			if (api == 2) {
				emulate(E_DP3, t, x, x);
				emulate(E_RSQ, D, t, "");
			} else {
				// A reciprocal length needs no RCP, so RSQ writes straight to D: (3,0,4) leaves 25
				// in t and 0.2 in D.
				put_line(list, "%s %s,%s,%s", inst(I_DP3), t, x, x);
				put_line(list, "%s %s,%s.w", inst(I_RSQ), D, t);
			}
		}
		return D;
	}
	if (!strcmp(link, "reflect")) {
		char* a = nullptr;
		char* b = nullptr;
		if (!builtin_two(arguments, D, false, list, &a, &b)) return scratch();
		if (high) put_line(list, "%s = reflect( %s , %s )", D, a, b);
		return D;
	}
	if (!strcmp(link, "tgt") || !strcmp(link, "tangent")) {
		char* a = nullptr;
		char* b = nullptr;
		if (!builtin_two(arguments, D, false, list, &a, &b)) return scratch();
		if (glsl) {
			// The cross product of -a and b vanishes when the two are parallel, so a second
			// candidate is built from (0,a.z,a.y) and the longer one is kept. With a = b = (0,0,1)
			// the first is zero and the second is (0,1,0) x (0,0,1) = (1,0,0).
			char* t = new_temporary("");
			put_line(list, "%s.xyz = cross( -%s.xyz, %s.xyz )", D, a, b);
			put_line(list, "%s.xyz = cross( vec3(0.0,%s.z,%s.y), %s.xyz )", t, a, a, b);
			put_line(list, "if ( length(%s.xyz) < length(%s.xyz) )", D, t);
			put_line(list, "%s", "{");
			put_line(list, "%s.xyz=%s.xyz", D, t);
			put_line(list, "%s", "}");
			put_line(list, "%s.w = 0.0", D);
		} else if (hlsl) {
			char* t = new_temporary("");
			put_line(list, "%s.xyz = cross( -%s.xyz, %s.xyz )", D, a, b);
			put_line(list, "%s.xyz = cross( float3(0.0f,%s.z,%s.y), %s.xyz )", t, a, a, b);
			put_line(list, "if ( length(%s.xyz) < length(%s.xyz) ) %s.xyz=%s.xyz", D, t, D, t);
			put_line(list, "%s.w = 0.0f", D);
		} else if (api == 2) {
			emulate(E_TGT, D, a, b);
		} else {
			put_line(list, "%s %s,%s,%s", inst(I_DP3), D, a, b);
			put_line(list, "%s %s,%s,%s,%s", inst(I_MAD), D, D, b, a);
		}
		return D;
	}
	if (!strcmp(link, "lit")) {
		char* x = builtin_operand(arguments, D, true, list);
		if (high) {
			// The lighting coefficients of the assembly instruction, computed in a register of their
			// own since the source may be the destination: (1, max(x,0), y^w where x and y are
			// positive with w clamped to +-127.9961, 1).
			char* t = new_temporary("");
			const char* f = glsl ? "" : "f";
			put_line(list, "%s.y = max( %s.x , 0.0%s )", t, x, f);
			// With x = 0.5, y = 0.5 and w = 2 the register ends as (1, 0.5, 0.25, 1). The test on
			// y keeps negative bases, for which pow is undefined, out of the call.
			put_line(list,
			         "%s.z = ( %s.x > 0.0%s && %s.y > 0.0%s ) ? pow( %s.y , clamp( %s.w , -127.9961%s , 127.9961%s ) ) "
			         ": 0.0%s",
			         t, x, f, x, f, x, x, f, f, f);
			put_line(list, "%s.x = 1.0%s", t, f);
			put_line(list, "%s.w = 1.0%s", t, f);
			// The component suffix of D is repeated on the source so that both sides have the same
			// width: a destination r0.xy reads t.xy, and one without a suffix takes the whole
			// register.
			int dot = str_last_char(D, '.');
			put_line(list, "%s = %s%s", D, t, dot >= 0 ? D + dot : "");
		} else if (api == 2) {
			emulate(E_LIT, D, x, "");
		} else {
			put_line(list, "%s %s,%s", inst(I_LIT), D, x);
		}
		return D;
	}
	if (!strcmp(link, "bx2")) {
		char* first = temporary_for_width(D);
		char operand[4096];
		snprintf(operand, sizeof operand, "%s", arguments);
		char* x = str_simple(operand) ? var(operand, 0) : scratch_copy(compile(operand, first, list));
		if (numberswz(x) > numberswz(D)) modifierError = 1;
		// Here the assembly's own _bx2 source modifier does the expansion 2*(x-0.5), which maps 0
		// to -1 and 0.75 to 0.5; the high dialects have to write the formula out.
		if (api == 0 && !model3) {
			put_line(list, "%s %s,%s_bx2", inst(I_MOV), D, x);
		} else if (high && !floating(D)) {
			int dot = str_last_char(D, '.');
			const char* s = dot >= 0 ? D + dot + 1 : nullptr;
			// The width picks the constant of matching size: r1.xyz gives 3 and so entry 2, the
			// three-component half. No suffix, or one beginning with v, counts as four.
			int w = !s || s[0] == 'v' ? 4 : int(strlen(s));
			static const char* const GLSL_HALF[] = {"0.5", "vec2(0.5,0.5)", "vec3(0.5,0.5,0.5)",
			                                        "vec4(0.5,0.5,0.5,0.5)"};
			static const char* const HLSL_HALF[] = {"0.5f", "float2(0.5f,0.5f)", "float3(0.5f,0.5f,0.5f)",
			                                        "float4(0.5f,0.5f,0.5f,0.5f)"};
			// a destination of more than four letters has no constant of its width and cannot compile
			if (w > 4) modifierError = 1;
			else if (w >= 1) put_line(list, glsl ? "%s = 2.0 * (%s - %s)" : "%s = 2.0f * (%s - %s)", D, x,
			                          glsl ? GLSL_HALF[w - 1] : HLSL_HALF[w - 1]);
		}
		return D;
	}
	*taken = false;
	return nullptr;
}
