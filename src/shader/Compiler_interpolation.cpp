// The blending built-ins of morphing meshes: two positions or two normals blended by two weights or
// one factor, and for four of them transformed by a matrix in the same call.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

struct Blend {
	const char* name;
	int count;
	bool normal;
	bool weights; // pa, pb, wa, wb, M rather than pa, pb, f (, M)
	bool matrix;
};
const Blend BLENDS[] = {
    {"normal_interpolation", 5, true, true, true},      {"interpolation", 5, false, true, true},
    {"normal_interpolate_base", 3, true, false, false}, {"normal_interpolate", 4, true, false, true},
    {"interpolate_base", 3, false, false, false},       {"interpolate", 4, false, false, true},
};

// The ARB row base of a matrix operand ("c[" for "c[12]", "m[A0.x+" for "m[i]", "m[" for "m") and
// its first row.
void matrix_rows(const char* M, char* base, size_t size, int* first) {
	const char* open = strchr(M, '[');
	*first = 0;
	if (!open) {
		snprintf(base, size, "%s[", M);
		return;
	}
	char* end = nullptr;
	long n = strtol(open + 1, &end, 10);
	if (end != open + 1 && end && *end == ']') {
		snprintf(base, size, "%.*s", int(open - M + 1), M);
		*first = int(n);
	} else {
		snprintf(base, size, "%.*s[A0.x+", int(open - M), M);
	}
}

} // namespace

char* CVertexProgram::compile_interpolation(const char* link, const char* expression, const char* arguments, char* D,
                                            CList<Code>* list, bool* taken) {
	*taken = true;
	const Blend* blend = nullptr;
	for (const Blend& b : BLENDS)
		if (!strcmp(link, b.name)) blend = &b;
	if (!blend) {
		*taken = false;
		return nullptr;
	}
	char* items[16] = {};
	int count = multiple_argument_parse_virg(arguments, items);
	if (!arguments[0] || count != blend->count) return empty_argument(expression);
	char* a[5] = {};
	for (int i = 0; i < count; i++) a[i] = scratch_copy(var(items[i], 0));
	char* t = new_temporary("");
	bool glsl = api == 1 && model2;
	bool arb = api == 1 && !model2;
	bool hlsl = api == 0 && model3 && !metal;
	bool metalTarget = api == 0 && model3 && metal;
	bool d3d = api == 0 && !model3;
	const char* zero = nullptr;
	if (!glsl && api != 2) zero = var("trigo_cst", 0);
	char* Z = zero ? scratch_copy(zero) : nullptr;
	char* M = blend->matrix ? a[count - 1] : nullptr;
	// The high-level lines read the xyz part of each operand; an operand that names its own
	// components or is a scalar is read as it is ("f.x.xyz" would not compile, a scalar factor widens).
	char* h[5] = {};
	for (int i = 0; i < count; i++)
		h[i] = (strchr(a[i], '.') || is_scalar_name(a[i]) || floating(a[i])) ? a[i] : scratch_format("%s.xyz", a[i]);
	const char* w1 = glsl ? "%s.w = 1.0" : "%s.w = 1.0f";
	const char* w0 = glsl ? "%s.w = 0.0" : "%s.w = 0.0f";

	auto arbRows = [&](int rows) {
		char base[64];
		int first = 0;
		matrix_rows(M, base, sizeof base, &first);
		static const char* const DP3[] = {"DP3 %s.x,%s,%s%d]", "DP3 %s.y,%s,%s%d]", "DP3 %s.z,%s,%s%d]"};
		static const char* const DP4[] = {"DP4 %s.x,%s,%s%d]", "DP4 %s.y,%s,%s%d]", "DP4 %s.z,%s,%s%d]",
		                                  "DP4 %s.w,%s,%s%d]"};
		for (int r = 0; r < rows; r++) put_line(list, rows == 3 ? DP3[r] : DP4[r], D, t, base, first + r);
	};

	if (blend->weights) {
		// pa, pb, wa, wb, M
		const char* pa = a[0];
		const char* pb = a[1];
		const char* wa = a[2];
		const char* wb = a[3];
		if (blend->normal) {
			if (glsl || hlsl || metalTarget) {
				put_line(list, "%s.xyz = %s * %s", t, h[0], h[2]);
				put_line(list, "%s.xyz = %s * %s + %s.xyz", t, h[1], h[3], t);
			}
			if (glsl) {
				put_line(list, "%s.x = dot( %s[0].xyz , %s.xyz )", D, M, t);
				put_line(list, "%s.y = dot( %s[1].xyz , %s.xyz )", D, M, t);
				put_line(list, "%s.z = dot( %s[2].xyz , %s.xyz )", D, M, t);
				put_line(list, "%s.w = 0.0", D);
			} else if (hlsl || metalTarget) {
				put_line(list, w0, t);
				if (hlsl)
					put_line(list, "%s = mul( %s , %s )", D, t, M);
				else
					put_line(list, "%s = %s * %s", D, M, t);
			} else if (arb || d3d) {
				put_line(list, "%s %s.xyz,%s,%s", inst(I_MUL), t, pa, wa);
				put_line(list, "%s %s.xyz,%s,%s,%s", inst(I_MAD), t, pb, wb, t);
				if (arb)
					arbRows(3);
				else
					put_line(list, "m3x3 %s.xyz,%s,%s", D, t, M);
				put_line(list, arb ? "MOV %s.w,%s.x" : "mov %s.w,%s.x", D, Z);
			} else {
				emulate(E_MUL, t, pa, wa);
				emulate(E_MUL, D, pb, wb);
				emulate(E_ADD, t, t, D);
				emulate(E_M3X3, D, t, M);
			}
		} else {
			if (glsl || hlsl || metalTarget) {
				put_line(list, "%s.xyz = %s * %s", t, h[0], h[2]);
				put_line(list, "%s.xyz = %s * %s + %s.xyz", t, h[1], h[3], t);
				put_line(list, w1, t);
				if (hlsl)
					put_line(list, "%s = mul( %s ,  %s )", D, t, M);
				else
					put_line(list, "%s = %s * %s", D, M, t);
			} else if (arb || d3d) {
				put_line(list, "%s %s,%s,%s", inst(I_MUL), t, pa, wa);
				put_line(list, "%s %s,%s,%s,%s", inst(I_MAD), t, pb, wb, t);
				if (arb)
					arbRows(4);
				else
					put_line(list, "m4x4 %s,%s,%s", D, t, M);
			} else {
				emulate(E_MUL, t, pa, wa);
				emulate(E_MUL, D, pb, wb);
				emulate(E_ADD, t, t, D);
				emulate(E_M4X4, D, t, M);
			}
		}
		return D;
	}

	// pa, pb, f (, M): pa + (pb - pa) f
	const char* pa = a[0];
	const char* pb = a[1];
	const char* f = a[2];
	bool high = glsl || hlsl || metalTarget;
	// without a matrix the blend goes straight into the destination
	char* R = blend->matrix ? t : D;
	if (high) {
		put_line(list, "%s.xyz = %s - %s", t, h[1], h[0]);
		if (blend->normal)
			put_line(list, "%s.xyz = %s.xyz * %s + %s", R, t, h[2], h[0]);
		else
			put_line(list, "%s.xyz = %s * %s.xyz + %s", R, h[2], t, h[0]);
		put_line(list, blend->normal ? w0 : w1, R);
		if (blend->matrix) {
			if (hlsl)
				put_line(list, blend->normal ? "%s = mul( %s , %s)" : "%s = mul( %s , %s )", D, t, M);
			else
				put_line(list, "%s = %s * %s", D, M, t);
		}
	} else if (arb) {
		if (blend->normal) {
			put_line(list, "%s %s.xyz,%s,%s", inst(I_SUB), t, pb, pa);
			put_line(list, "%s %s.xyz,%s,%s,%s", inst(I_MAD), R, t, f, pa);
			if (blend->matrix) arbRows(3);
			put_line(list, "MOV %s.w,%s.x", D, Z);
		} else {
			put_line(list, "%s %s,%s,%s", inst(I_SUB), t, pb, pa);
			put_line(list, "%s %s,%s,%s,%s", inst(I_MAD), R, t, f, pa);
			if (blend->matrix) arbRows(4);
		}
	} else if (d3d) {
		put_line(list, "%s %s.xyz,%s", inst(I_MOV), t, pb);
		put_line(list, "%s %s.xyz,%s,%s", inst(I_SUB), t, t, pa);
		if (blend->normal) {
			put_line(list, "%s %s.xyz,%s,%s,%s", inst(I_MAD), R, t, f, pa);
			if (blend->matrix) put_line(list, "m3x3 %s.xyz,%s,%s", D, t, M);
			put_line(list, "mov %s.w,%s.x", D, Z);
		} else {
			put_line(list, "%s %s,%s,%s,%s", inst(I_MAD), R, t, f, pa);
			if (blend->matrix) put_line(list, "m4x4 %s,%s,%s", D, t, M);
		}
	} else {
		emulate(E_SUB, t, pb, pa);
		emulate(E_MUL, D, t, f);
		emulate(E_ADD, R, pa, D);
		if (blend->matrix) emulate(blend->normal ? E_M3X3 : E_M4X4, D, t, M);
	}
	return D;
}
