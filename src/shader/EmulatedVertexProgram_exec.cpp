// Execution of an emulated vertex program: the 28 operation handlers in their full-width and masked
// forms, the handler table, and Exec, which loads inputs, runs the instructions and stores outputs.
// Globals: defines EVP_func (constant). Threads: one Exec per program at a time, on the caller's
// thread; Exec writes the program's registers and output arrays.
#include <cmath>
#include <cstring>

#include "shader/EmulatedVertexProgram.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using V = CVector4;

// Selectors naming exactly one component replicate it; any other keeps the register as it is.
V replicate(const V& v, int select) {
	// The selector is a set without order, so a selector of several letters cannot rearrange
	// components: ".wzyx" reads the same as ".xyzw".
	switch (select) {
	case 1: return V{v.x, v.x, v.x, v.x};
	case 2: return V{v.y, v.y, v.y, v.y};
	case 4: return V{v.z, v.z, v.z, v.z};
	case 8: return V{v.w, v.w, v.w, v.w};
	default: return v;
	}
}

// The scalar of the trigonometric operations: x for a full selector, else the last named component.
float scalar(const V& v, int select) {
	// The bits are tested from w down, so selector 3 gives y and selector 5 gives z.
	if (select == 15) return v.x;
	if (select & 8) return v.w;
	if (select & 4) return v.z;
	if (select & 2) return v.y;
	return v.x;
}

void write_all(const CS_Code& c, const V& r) {
	*c.dst = r;
}

// Components outside the mask keep what the register held before the instruction.
void write_masked(const CS_Code& c, const V& r) {
	if (c.dst_mask & 1) c.dst->x = r.x;
	if (c.dst_mask & 2) c.dst->y = r.y;
	if (c.dst_mask & 4) c.dst->z = r.z;
	if (c.dst_mask & 8) c.dst->w = r.w;
}

V splat(float r) {
	return V{r, r, r, r};
}

// Each operation computes its result once; the two forms differ only in how it is written.
V op_mov(const CS_Code& c) {
	return replicate(*c.src1, c.src1_select);
}
V op_add(const CS_Code& c) {
	V a = replicate(*c.src1, c.src1_select), b = replicate(*c.src2, c.src2_select);
	return V{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
V op_sub(const CS_Code& c) {
	V a = replicate(*c.src1, c.src1_select), b = replicate(*c.src2, c.src2_select);
	return V{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
V op_mul(const CS_Code& c) {
	V a = replicate(*c.src1, c.src1_select), b = replicate(*c.src2, c.src2_select);
	return V{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}
// Reads w whatever the selector says and copies 1/w to all components.
V op_rcp(const CS_Code& c) {
	return splat(1.0f / c.src1->w);
}
float rsqrt_estimate(float t) {
#if defined(__SSE__) || defined(__x86_64__)
	// The SSE instruction gives only about 12 correct bits; op_rsq refines it.
	return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(t)));
#else
	return 1.0f / std::sqrt(t);
#endif
}
// One Newton step on the estimate, y = 0.5 * y0 * (3 - t * y0 * y0), written with both signs
// turned. For t = 4 and y0 = 0.49 it gives about 0.4997, against the exact 0.5. The absolute value
// lets negative input through.
V op_rsq(const CS_Code& c) {
	float t = std::fabs(c.src1->w);
	float y0 = rsqrt_estimate(t);
	return splat((-0.5f * y0) * (t * y0 * y0 - 3.0f));
}
// Compares whole registers and ignores selectors. A NaN makes the comparison false, so both this
// and op_slt give 0 for it and one is not always the complement of the other.
V op_sge(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return V{a.x >= b.x ? 1.0f : 0.0f, a.y >= b.y ? 1.0f : 0.0f, a.z >= b.z ? 1.0f : 0.0f, a.w >= b.w ? 1.0f : 0.0f};
}
V op_slt(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return V{a.x < b.x ? 1.0f : 0.0f, a.y < b.y ? 1.0f : 0.0f, a.z < b.z ? 1.0f : 0.0f, a.w < b.w ? 1.0f : 0.0f};
}
// Multiplies a row vector by the matrix: elements 12 to 14 are the translation, scaled by w. With
// an identity matrix whose m[12] is 5, (1, 2, 3, 1) gives x = 6, while w = 0 leaves x at 1.
V op_m4x4(const CS_Code& c) {
	const V& s = *c.src1;
	const float* m = c.matrix->m;
	float r[4];
	for (int j = 0; j < 4; j++) r[j] = (s.x * m[j] + s.y * m[4 + j]) + (s.z * m[8 + j] + s.w * m[12 + j]);
	return V{r[0], r[1], r[2], r[3]};
}
// Uses the upper 3x3 part, so translation has no effect, and sets w to 0.
V op_m3x3(const CS_Code& c) {
	const V& s = *c.src1;
	const float* m = c.matrix->m;
	float r[3];
	for (int j = 0; j < 3; j++) r[j] = (s.x * m[j] + s.y * m[4 + j]) + s.z * m[8 + j];
	return V{r[0], r[1], r[2], 0.0f};
}
// (1, 0, 0) and (0, 1, 0) give (0, 0, 1); swapping the sources flips the sign.
V op_cross(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// If either value is NaN the comparison fails and the second source's component is taken; op_min
// behaves the same way.
V op_max(const CS_Code& c) {
	V a = replicate(*c.src1, c.src1_select), b = replicate(*c.src2, c.src2_select);
	return V{a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z, a.w > b.w ? a.w : b.w};
}
V op_min(const CS_Code& c) {
	V a = replicate(*c.src1, c.src1_select), b = replicate(*c.src2, c.src2_select);
	return V{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z, a.w < b.w ? a.w : b.w};
}
// Leaves out w and copies the sum to all components: (1, 2, 3) and (4, 5, 6) give 4 + 10 + 18 =
// 32.
V op_dp3(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return splat((a.x * b.x + a.y * b.y) + a.z * b.z);
}
V op_exp(const CS_Code& c) {
	return splat(std::exp2(c.src1->w));
}
// Base-2 logarithm of |w|: the factor 1.442695 is 1 / ln 2, so 8 and -8 both give about 3. Zero
// and NaN give a large negative number in place of an infinity or NaN.
V op_log(const CS_Code& c) {
	float w = c.src1->w;
	if (w == 0.0f || std::isnan(w)) return splat(-1000000000.0f);
	return splat(std::log(std::fabs(w)) * 1.442695f);
}
// Removes from the first source its part along the second: (1, 1, 0) against (0, 1, 0) leaves (1,
// 0, 0). The result is perpendicular only if the second source has unit length, and it is not
// normalised.
V op_tgt(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	float k = (b.x * a.x + b.y * a.y) + b.z * a.z;
	return V{a.x - b.x * k, a.y - b.y * k, a.z - b.z * k, 0.0f};
}
// Truncation toward zero through a 32-bit integer; magnitudes past its range saturate, NaN gives 0.
float trunc_int(float v) {
	if (std::isnan(v)) return 0.0f;
	// As a float this literal rounds to 2147483648, so every value that passes both range tests
	// fits the integer cast.
	if (v >= 2147483647.0f) return 2147483647.0f;
	if (v <= -2147483648.0f) return -2147483648.0f;
	return float(int(v));
}
// Rounds toward zero, not down: -1.5 gives -1.
V op_floor(const CS_Code& c) {
	const V& s = *c.src1;
	return V{trunc_int(s.x), trunc_int(s.y), trunc_int(s.z), trunc_int(s.w)};
}
// Takes x and y as the two lighting terms and w as the exponent, clamped to the bound on both
// sides. (0.5, 0.5, any, 2) gives (1, 0.5, 0.25, 1).
V op_lit(const CS_Code& c) {
	const float bound = 127.9961f;
	float x = c.src1->x, y = c.src1->y, p = c.src1->w;
	if (p < -bound) p = -bound;
	if (p > bound) p = bound;
	// Written as a negated test so that NaN counts as unlit. The same form on y means pow is
	// reached only with a positive base.
	if (!(x > 0.0f)) return V{1.0f, 0.0f, 0.0f, 1.0f};
	if (!(y > 0.0f)) return V{1.0f, x, 0.0f, 1.0f};
	return V{1.0f, x, std::pow(y, p), 1.0f};
}
// Evaluates the plane in the second source at the point in the first, whose w is not used. Plane
// (0, 1, 0, -2) at (5, 3, 0) gives 3 - 2 = 1.
V op_plane(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return splat(((b.x * a.x + b.y * a.y) + b.z * a.z) + b.w);
}
// Builds the plane with the first source as normal through the point in the second. Normal (0, 1,
// 0) and point (5, 2, 0) give (0, 1, 0, -2), for which op_plane returns 0 at that point.
V op_eqplane(const CS_Code& c) {
	const V &a = *c.src1, &b = *c.src2;
	return V{a.x, a.y, a.z, -((b.x * a.x + b.y * a.y) + b.z * a.z)};
}
V op_abs(const CS_Code& c) {
	const V& s = *c.src1;
	return V{std::fabs(s.x), std::fabs(s.y), std::fabs(s.z), std::fabs(s.w)};
}

// F returns a finished value before anything is written, so the destination may also be a source,
// as in a cross product stored over its own operand.
template <V (*F)(const CS_Code&)> void full(const CS_Code& c) {
	write_all(c, F(c));
}
template <V (*F)(const CS_Code&)> void masked(const CS_Code& c) {
	write_masked(c, F(c));
}
// The trigonometric operations read one scalar and honour the mask in both forms.
template <float (*F)(float)> void trig(const CS_Code& c) {
	write_masked(c, splat(F(scalar(*c.src1, c.src1_select))));
}
// Angles are in radians, as in the standard library functions.
float f_sin(float v) { return std::sin(v); }
float f_cos(float v) { return std::cos(v); }
float f_tan(float v) { return std::tan(v); }
float f_asin(float v) { return std::asin(v); }
float f_acos(float v) { return std::acos(v); }
float f_atan(float v) { return std::atan(v); }

} // namespace

// Names kept for listings and debuggers: each handler is one instantiation of the forms above.
void EVP_Mov(const CS_Code& c) { full<op_mov>(c); }
void EVPm_Mov(const CS_Code& c) { masked<op_mov>(c); }
void EVP_Add(const CS_Code& c) { full<op_add>(c); }
void EVPm_Add(const CS_Code& c) { masked<op_add>(c); }
void EVP_Sub(const CS_Code& c) { full<op_sub>(c); }
void EVPm_Sub(const CS_Code& c) { masked<op_sub>(c); }
void EVP_Mul(const CS_Code& c) { full<op_mul>(c); }
void EVPm_Mul(const CS_Code& c) { masked<op_mul>(c); }
void EVP_Rcp(const CS_Code& c) { full<op_rcp>(c); }
void EVPm_Rcp(const CS_Code& c) { masked<op_rcp>(c); }
void EVP_Rsq(const CS_Code& c) { full<op_rsq>(c); }
void EVPm_Rsq(const CS_Code& c) { masked<op_rsq>(c); }
void EVP_Sge(const CS_Code& c) { full<op_sge>(c); }
void EVPm_Sge(const CS_Code& c) { masked<op_sge>(c); }
void EVP_Slt(const CS_Code& c) { full<op_slt>(c); }
void EVPm_Slt(const CS_Code& c) { masked<op_slt>(c); }
void EVP_M4x4(const CS_Code& c) { full<op_m4x4>(c); }
void EVPm_M4x4(const CS_Code& c) { masked<op_m4x4>(c); }
void EVP_M3x3(const CS_Code& c) { full<op_m3x3>(c); }
void EVPm_M3x3(const CS_Code& c) { masked<op_m3x3>(c); }
void EVP_Cross(const CS_Code& c) { full<op_cross>(c); }
void EVPm_Cross(const CS_Code& c) { masked<op_cross>(c); }
void EVP_Max(const CS_Code& c) { full<op_max>(c); }
void EVPm_Max(const CS_Code& c) { masked<op_max>(c); }
void EVP_Min(const CS_Code& c) { full<op_min>(c); }
void EVPm_Min(const CS_Code& c) { masked<op_min>(c); }
void EVP_Dp3(const CS_Code& c) { full<op_dp3>(c); }
void EVPm_Dp3(const CS_Code& c) { masked<op_dp3>(c); }
void EVP_SIN(const CS_Code& c) { trig<f_sin>(c); }
void EVP_COS(const CS_Code& c) { trig<f_cos>(c); }
void EVP_TAN(const CS_Code& c) { trig<f_tan>(c); }
void EVP_ASIN(const CS_Code& c) { trig<f_asin>(c); }
void EVP_ACOS(const CS_Code& c) { trig<f_acos>(c); }
void EVP_ATAN(const CS_Code& c) { trig<f_atan>(c); }
// A masked write with mask 15 equals a full one, so this single form fills both table slots; the
// same holds for LOG, TGT and FLOOR.
void EVP_EXP(const CS_Code& c) { masked<op_exp>(c); }
void EVP_LOG(const CS_Code& c) { masked<op_log>(c); }
void EVP_TGT(const CS_Code& c) { masked<op_tgt>(c); }
void EVP_FLOOR(const CS_Code& c) { masked<op_floor>(c); }
// LIT, PLANE, EQPLANE and ABS have only the full form, so they overwrite all four components
// whatever the destination mask.
void EVP_LIT(const CS_Code& c) { full<op_lit>(c); }
void EVP_PLANE(const CS_Code& c) { full<op_plane>(c); }
void EVP_EQPLANE(const CS_Code& c) { full<op_eqplane>(c); }
void EVP_ABS(const CS_Code& c) { full<op_abs>(c); }

// Rows must follow the order of EvpOpcode, since Add indexes by opcode. A swapped row would still
// compile and run the wrong operation.
const EVP_Handler EVP_func[EVP_OPCODE_COUNT][2] = {
	{EVP_Mov, EVPm_Mov},     {EVP_Add, EVPm_Add},     {EVP_Sub, EVPm_Sub},       {EVP_Mul, EVPm_Mul},
	{EVP_Rcp, EVPm_Rcp},     {EVP_Rsq, EVPm_Rsq},     {EVP_Sge, EVPm_Sge},       {EVP_Slt, EVPm_Slt},
	{EVP_M4x4, EVPm_M4x4},   {EVP_M3x3, EVPm_M3x3},   {EVP_Cross, EVPm_Cross},   {EVP_Max, EVPm_Max},
	{EVP_Min, EVPm_Min},     {EVP_Dp3, EVPm_Dp3},     {EVP_SIN, EVP_SIN},        {EVP_COS, EVP_COS},
	{EVP_TAN, EVP_TAN},      {EVP_ASIN, EVP_ASIN},    {EVP_ACOS, EVP_ACOS},      {EVP_ATAN, EVP_ATAN},
	{EVP_EXP, EVP_EXP},      {EVP_LOG, EVP_LOG},      {EVP_TGT, EVP_TGT},        {EVP_FLOOR, EVP_FLOOR},
	{EVP_LIT, EVP_LIT},      {EVP_PLANE, EVP_PLANE},  {EVP_EQPLANE, EVP_EQPLANE}, {EVP_ABS, EVP_ABS},
};

namespace {

// trunc(a0.x) as a 32-bit integer, kept inside a range no register file exceeds.
int address_offset(float x) {
	// The limits come before the cast because converting NaN or an out-of-range float to int is
	// undefined. They also keep base plus offset from overflowing. -1.7 gives -1.
	if (std::isnan(x)) return 0;
	if (x > 65536.0f) return 65536;
	if (x < -65536.0f) return -65536;
	return int(x);
}

int clamp_index(int i, int count) {
	// An offset past either end reads the nearest register: 30 + 5 in a file of 32 gives 31.
	return i < 0 ? 0 : i >= count ? count - 1 : i;
}

void load3(V& r, const float* a, int v, float w) {
	// Widened before multiplying, so a large vertex number does not overflow int.
	const float* p = a + 3 * size_t(v);
	r.Init(p[0], p[1], p[2], w);
}

} // namespace

// Arrays per vertex: positions, normals, weights3, normals2 3 floats; diffuse and specular 3 floats
// when colour_size is 3, else 4; uv0, uv1 2 floats; blend_indices 4 bytes; blend_weights 4 floats.
// Any array may be null: its register is then not loaded. output_flags 0x20 stores oSpecular
// (the second colour), 0x40 oTexCoo and 0x80 oTexCoo2. Registers keep their values from
// vertex to vertex and from call to call.
void CEmulatedVertexProgram::Exec(int count, const float* positions, const float* normals, const float* weights3,
								  const float* normals2, const float* diffuse, const float* specular,
								  const float* uv0, const float* uv1, int colour_size, int,
								  const unsigned char* blend_indices, const float* blend_weights,
								  unsigned int output_flags) {
	if (count <= 0) return;
	// May replace the output arrays, so a caller must fetch their pointers after the call.
	if (!ensure_capacity(count)) return;
	// Any size other than 3 is treated as 4 floats per vertex, which the caller's arrays must
	// match.
	int csize = colour_size == 3 ? 3 : 4;
	for (int v = 0; v < count; v++) {
		// Positions get w = 1 so that a matrix's translation applies to them; normals get 0 so
		// that it does not.
		if (positions) load3(reg[iPos], positions, v, 1.0f);
		if (normals) load3(reg[iNorm], normals, v, 0.0f);
		if (weights3) load3(reg[iWeights], weights3, v, 1.0f);
		if (normals2) load3(reg[iNorm2], normals2, v, 0.0f);
		if (diffuse) {
			const float* p = diffuse + size_t(csize) * size_t(v);
			reg[iDiffuse].Init(p[0], p[1], p[2], csize == 3 ? 0.0f : p[3]);
		}
		if (specular) {
			const float* p = specular + size_t(csize) * size_t(v);
			reg[iSpecular].Init(p[0], p[1], p[2], csize == 3 ? 0.0f : p[3]);
		}
		// Writes the same register as weights3 and comes later, so when both arrays are given this
		// one wins.
		if (blend_weights) {
			const float* p = blend_weights + 4 * size_t(v);
			reg[iWeights].Init(p[0], p[1], p[2], p[3]);
		}
		if (blend_indices) {
			const unsigned char* p = blend_indices + 4 * size_t(v);
			// Bytes become floats without scaling, 3 to 3.0, so a program can use them as register
			// indices.
			reg[iWIndices].Init(float(p[0]), float(p[1]), float(p[2]), float(p[3]));
		}
		if (uv0) reg[iTexCoo].Init(uv0[2 * size_t(v)], uv0[2 * size_t(v) + 1], 0.0f, 0.0f);
		if (uv1) reg[iTexCoo2].Init(uv1[2 * size_t(v)], uv1[2 * size_t(v) + 1], 0.0f, 0.0f);

		for (int i = 0; i < code_count; i++) {
			const CS_Code& c = code[i];
			// Instructions without an index run straight from the stored record and avoid the copy
			// below.
			if (!c.relative) {
				c.handler(c);
				continue;
			}
			// The offset goes into a copy. Changing the stored record would move its base
			// register, and the next vertex would start from the wrong place.
			CS_Code e = c;
			// Read here, not once per vertex, because an earlier instruction of the same run may
			// have written a0.
			int offset = address_offset(reg[a0].x);
			if (c.relative == 1) {
				// Turns the base pointer back into an index, then adds and clamps: "c[4+a0.x]"
				// with a0.x = 6 reads constant 10.
				e.src1 = c.rel_first + clamp_index(int(c.src1 - c.rel_first) + offset, c.rel_count);
			} else if (c.src2) {
				e.src2 = c.rel_first + clamp_index(int(c.src2 - c.rel_first) + offset, c.rel_count);
			} else {
				// Matrix slots advance by half of a0.x, halved before truncation: from slot 12,
				// a0.x = 6 gives slot 15 and a0.x = 3 gives slot 13.
				int slot = int(c.matrix - matrices) + address_offset(reg[a0].x * 0.5f);
				e.matrix = &matrices[clamp_index(slot, EVP_MAX_CONSTANTS)];
			}
			e.handler(e);
		}

		size_t k = size_t(v);
		// Stores x, y and z only; w is neither kept nor divided by.
		out_positions[3 * k] = reg[oPos].x;
		out_positions[3 * k + 1] = reg[oPos].y;
		out_positions[3 * k + 2] = reg[oPos].z;
		// Copies the register whole, which relies on CVector4 being exactly four floats in x, y,
		// z, w order. This colour is stored without a flag, so a program that does not write it
		// outputs the register's earlier value.
		memcpy(out_diffuse + 4 * k, &reg[oDiffuse], sizeof(V));
		// Without its flag an output array is not touched and keeps what a previous call left
		// there, or zeros after an allocation.
		if (output_flags & 0x20) memcpy(out_specular + 4 * k, &reg[oSpecular], sizeof(V));
		if (output_flags & 0x40) {
			out_uv0[2 * k] = reg[oTexCoo].x;
			out_uv0[2 * k + 1] = reg[oTexCoo].y;
		}
		if (output_flags & 0x80) {
			out_uv1[2 * k] = reg[oTexCoo2].x;
			out_uv1[2 * k + 1] = reg[oTexCoo2].y;
		}
	}
}
