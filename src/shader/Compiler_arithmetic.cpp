// The arithmetic built-ins of the expression compiler: the products with their doubling, quadrupling
// and saturating variants, the reciprocal, the dot products (plain, saturated, four-component and of
// 0..1 values expanded to -1..1) and the scale of a vector's xyz part.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/EmulatedVertexProgram.h"
#include "shader/VertexProgram.h"

namespace {

// Copies text without its leading and trailing blanks; false when it does not fit.
bool trimmed(const char* text, char* out, size_t size) {
	while (*text == ' ' || *text == '\t') text++;
	size_t n = strlen(text);
	while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
	if (n >= size) return false;
	memcpy(out, text, n);
	out[n] = 0;
	return true;
}

} // namespace

char* CVertexProgram::builtin_operand(const char* text, const char* destination, bool widen, CList<Code>* list) {
	char operand[4096];
	if (!trimmed(text, operand, sizeof operand)) {
		fail_capacity(text);
		return scratch();
	}
	if (str_simple(operand)) return var(operand, 0);
	// Each compound operand gets its own register so that a second one cannot overwrite the first.
	char* t = new_temporary("");
	if (widen) resfield(destination, t);
	return scratch_copy(compile(operand, t, list));
}

bool CVertexProgram::builtin_two(const char* arguments, const char* destination, bool widen, CList<Code>* list,
                                 char** a, char** b) {
	char copy[4096];
	snprintf(copy, sizeof copy, "%s", arguments);
	int comma = copy[0] ? str_char_prt(copy, ',') : -1;
	if (comma < 0) {
		syntaxError = 1;
		return false;
	}
	copy[comma] = 0;
	*a = builtin_operand(copy, destination, widen, list);
	*b = builtin_operand(copy + comma + 1, destination, widen, list);
	return true;
}

char* CVertexProgram::compile_arithmetic(const char* link, const char* arguments, char* D, CList<Code>* list,
                                         bool* taken) {
	*taken = true;
	bool glsl = api == 1 && model2;
	bool hlsl = api == 0 && model3;
	bool high = glsl || hlsl;
	bool arb = api == 1 && !model2;
	char* a = nullptr;
	char* b = nullptr;

	if (!strcmp(link, "reciprocal") || !strcmp(link, "rcp")) {
		a = builtin_operand(arguments, D, true, list);
		// An operand that names its own component is used as it is: appending .w would give two selections.
		char x[80];
		if (floating(a) || strchr(a, '.')) snprintf(x, sizeof x, "%s", a);
		else snprintf(x, sizeof x, "%s.w", a);
		// GLSL does not widen a scalar into a vector on assignment: a whole vector destination takes
		// the reciprocal in every component.
		if (glsl && !strchr(D, '.') && !is_scalar_name(D)) put_line(list, "%s = vec4( 1.0 / %s )", D, x);
		else if (glsl) put_line(list, "%s = 1.0 / %s", D, x);
		else if (hlsl) put_line(list, "%s = 1.0f / %s", D, x);
		else put_line(list, "%s %s,%s", (api == 0 ? "rcp" : "RCP"), D, x);
		return D;
	}

	if (!strcmp(link, "scale")) {
		char copy[4096];
		snprintf(copy, sizeof copy, "%s", arguments);
		int comma = copy[0] ? str_char_prt(copy, ',') : -1;
		if (comma < 0) {
			syntaxError = 1;
			return scratch();
		}
		copy[comma] = 0;
		char first[4096];
		trimmed(copy, first, sizeof first);
		if (!str_simple(first) || strchr(D, '.')) {
			// not a form of this built-in: the expression goes on down the chain
			*taken = false;
			return nullptr;
		}
		char* v = var(first, 0);
		char* s = builtin_operand(copy + comma + 1, D, false, list);
		put_line(list, "%s.xyz = %s.xyz * %s", D, v, s);
		if (api == 1) put_line(list, "%s.w = 1.0", D);
		else put_line(list, "%s.w = %s", D, metal ? "1.0" : "1.0f");
		return D;
	}

	bool widen = strcmp(link, "dot4") != 0 && strcmp(link, "dot") != 0;
	if (!builtin_two(arguments, D, widen, list, &a, &b)) return scratch();
	bool selected = strchr(D, '.') != nullptr;

	if (!strcmp(link, "mul_x2") || !strcmp(link, "mul_x4")) {
		int factor = link[5] == '2' ? 2 : 4;
		if (high) {
			put_line(list, "%s = %d.0 * %s * %s", D, factor, a, b);
		} else if (api == 0) {
			put_line(list, "%s %s,%s,%s", factor == 2 ? "mul_x2" : "mul_x4", D, a, b);
		} else {
			// The product is doubled in the destination: doubling an operand in place would change a
			// variable (or write a read-only input) and saturate the value.
			put_line(list, "MUL %s,%s,%s", D, a, b);
			for (int i = 0; i < factor / 2; i++) put_line(list, "ADD %s,%s,%s", D, D, D);
		}
		return D;
	}
	if (!strcmp(link, "mul_sat")) {
		if (glsl) put_line(list, "%s = clamp( %s * %s , 0.0, 1.0)", D, a, b);
		else if (hlsl) put_line(list, "%s = clamp( %s * %s , 0.0f, 1.0f)", D, a, b);
		else put_line(list, "%s %s,%s,%s", api == 0 ? "mul_sat" : "MUL_SAT", D, a, b);
		return D;
	}
	if (!strcmp(link, "mul")) {
		if (high) put_line(list, "%s = %s * %s", D, a, b);
		else put_line(list, "%s %s,%s,%s", (api == 0 ? "mul" : "MUL"), D, a, b);
		return D;
	}

	// The three-component forms select xyz of an operand that names no components of its own.
	char a3[80], b3[80];
	snprintf(a3, sizeof a3, strchr(a, '.') ? "%s" : "%s.xyz", a);
	snprintf(b3, sizeof b3, strchr(b, '.') ? "%s" : "%s.xyz", b);

	if (!strcmp(link, "dot_sat")) {
		if (high) {
			char value[200];
			if (glsl) snprintf(value, sizeof value, "clamp( dot( %s , %s ) , 0.0, 1.0 )", a3, b3);
			else snprintf(value, sizeof value, "saturate( dot( %s , %s ) )", a3, b3);
			// A destination naming its components takes the value directly; "d.x.x" would not compile.
			if (selected) {
				put_line(list, "%s = %s", D, value);
			} else {
				put_line(list, "%s.x = %s", D, value);
				put_line(list, "%s = %s.xxxx", D, D);
			}
		} else {
			put_line(list, "%s %s,%s,%s", api == 0 ? "dp3_sat" : "DP3_SAT", D, a, b);
		}
		return D;
	}
	if (!strcmp(link, "dot") || !strcmp(link, "dot4")) {
		bool four = link[3] == '4';
		if (high) {
			const char* x = four ? a : a3;
			const char* y = four ? b : b3;
			if (selected) {
				put_line(list, "%s = dot( %s , %s )", D, x, y);
			} else {
				put_line(list, "%s.x = dot( %s , %s )", D, x, y);
				put_line(list, "%s = %s.xxxx", D, D);
			}
		} else {
			put_line(list, "%s %s,%s,%s", (api == 0 ? (four ? "dp4" : "dp3") : (four ? "DP4" : "DP3")), D, a, b);
		}
		return D;
	}
	if (!strcmp(link, "dotofbx2") || !strcmp(link, "dotbx2")) {
		if (api == 0 && !model2) {
			put_line(list, "dp3_x2 %s,%s_bias,-%s_bias", D, a, b);
			return D;
		}
		char* t1 = new_temporary("");
		char* t2 = new_temporary("");
		if (high) {
			const char* half = glsl ? "vec3( 0.5, 0.5, 0.5)" : "float3( 0.5f, 0.5f, 0.5f)";
			put_line(list, "%s.xyz = %s - %s", t1, a3, half);
			put_line(list, "%s.xyz = %s - %s", t2, b3, half);
			if (selected) {
				put_line(list, "%s = %s * dot( %s.xyz , %s.xyz )", D, glsl ? "4.0" : "4.0f", t1, t2);
			} else {
				put_line(list, "%s.x = dot( %s.xyz , %s.xyz )", D, t1, t2);
				put_line(list, "%s = %s * %s.xxxx", D, glsl ? "4.0" : "4.0f", D);
			}
		} else if (arb || api == 2) {
			put_line(list, "SUB %s,%s,zerocinq", t1, a);
			put_line(list, "SUB %s,%s,zerocinq", t2, b);
			put_line(list, "DP3_SAT %s,%s,%s", D, t1, t2);
		} else {
			char* z = var("zerocinq", 0);
			put_line(list, "sub %s,%s,%s", t1, a, z);
			put_line(list, "sub %s,%s,%s", t2, b, z);
			put_line(list, "dp3 %s,%s,%s", D, t1, t2);
			put_line(list, "add %s,%s,%s", D, D, D);
		}
		return D;
	}
	*taken = false;
	return nullptr;
}
