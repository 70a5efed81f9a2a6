// The blending built-ins of morphing meshes: their lines per target, the refused argument counts,
// and the blends computed by Mesa from the GLSL and ARB forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Builds the program that the matrix forms need: M is declared before anything is compiled, so an
// expression can name it. The D3dAsm and emulated expectations spell M as c5, so they depend on
// the register M receives here; a change to what is declared may change those texts too.
std::unique_ptr<CVertexProgram> WithMatrix(Target t) {
	auto vp = ProgramFor(t);
	vp->new_constant("M", 1);
	// the forms are compiled as pixel statements: on the high-level targets M is a pixel matrix too
	bool high = (vp->api == 1 && vp->model2) || (vp->api == 0 && vp->model3);
	if (high) vp->new_ps_matrix("M");
	return vp;
}

// Compares exact text, so the choice of scratch register counts as well. The blend goes to the
// first temporary above those the expression names: r1 and r2 give r3, a factor in r3.x gives r4,
// and weights in r3 and r4 give r5. Destination r0 is not taken as that scratch, though the
// emulated forms also park a product in it.
TEST(CompilerInterpolation, FormsPerTarget) {
	// One call and the complete list of lines it must produce. The interpolation forms take two
	// weights and sum two products; the interpolate forms take one factor and compute b - a, then
	// scale it and add a. In the ARB row with M[2], the index counts whole matrices of four rows,
	// so the dot products start at M[8].
	struct Case {
		Target target;
		const char* destination;
		const char* expression;
		Strings lines;
	} cases[] = {
	    {Target::Glsl,
	     "r0",
	     "normal_interpolation(r1,r2,u0,u1,M)",
	     {"r3.xyz = r1.xyz * u0.xyz", "r3.xyz = r2.xyz * u1.xyz + r3.xyz", "r0.x = dot( M[0].xyz , r3.xyz )",
	      "r0.y = dot( M[1].xyz , r3.xyz )", "r0.z = dot( M[2].xyz , r3.xyz )", "r0.w = 0.0"}},
	    {Target::Hlsl3,
	     "r0",
	     "interpolation(r1,r2,u0,u1,M)",
	     {"r3.xyz = r1.xyz * u0.xyz", "r3.xyz = r2.xyz * u1.xyz + r3.xyz", "r3.w = 1.0f", "r0 = mul( r3 ,  M )"}},
	    {Target::Metal,
	     "r0",
	     "normal_interpolate(r1,r2,u0.x,M)",
	     {"r3.xyz = r2.xyz - r1.xyz", "r3.xyz = r3.xyz * u0.x + r1.xyz", "r3.w = 0.0f", "r0 = M * r3"}},
	    {Target::Hlsl4,
	     "r0",
	     "normal_interpolate(r1,r2,u0.x,M)",
	     {"r3.xyz = r2.xyz - r1.xyz", "r3.xyz = r3.xyz * u0.x + r1.xyz", "r3.w = 0.0f", "r0 = mul( r3 , M)"}},
	    {Target::Glsl,
	     "r0",
	     "interpolate_base(r1,r2,u0.y)",
	     {"r3.xyz = r2.xyz - r1.xyz", "r0.xyz = u0.y * r3.xyz + r1.xyz", "r0.w = 1.0"}},
	    {Target::Arb,
	     "r0",
	     "normal_interpolate_base(r1,r2,r3.x)",
	     {"SUB r4.xyz,r2,r1", "MAD r0.xyz,r4,r3.x,r1", "MOV r0.w,trigo_cst.x"}},
	    {Target::Arb,
	     "r0",
	     "interpolate(r1,r2,r3.x,M)",
	     {"SUB r4,r2,r1", "MAD r4,r4,r3.x,r1", "DP4 r0.x,r4,M[0]", "DP4 r0.y,r4,M[1]", "DP4 r0.z,r4,M[2]",
	      "DP4 r0.w,r4,M[3]"}},
	    // a constant index starts the rows there, a variable one on the address register
	    {Target::Arb,
	     "r0",
	     "normal_interpolation(r1,r2,r3,r4,M[2])",
	     {"MUL r5.xyz,r1,r3", "MAD r5.xyz,r2,r4,r5", "DP3 r0.x,r5,M[8]", "DP3 r0.y,r5,M[9]", "DP3 r0.z,r5,M[10]",
	      "MOV r0.w,trigo_cst.x"}},
	    {Target::Arb,
	     "r0",
	     "interpolate(r1,r2,r3.x,M[r4.x])",
	     {"SUB r5,r2,r1", "MAD r5,r5,r3.x,r1", "DP4 r0.x,r5,M[A0.x+0]", "DP4 r0.y,r5,M[A0.x+1]",
	      "DP4 r0.z,r5,M[A0.x+2]", "DP4 r0.w,r5,M[A0.x+3]"}},
	    {Target::D3dAsm,
	     "r0",
	     "interpolate_base(r1,r2,r3.x)",
	     {"mov r4.xyz,r2", "sub r4.xyz,r4,r1", "mad r0,r4,r3.x,r1"}},
	    {Target::D3dAsm,
	     "r0",
	     "normal_interpolate(r1,r2,r3.x,M)",
	     {"mov r4.xyz,r2", "sub r4.xyz,r4,r1", "mad r4.xyz,r4,r3.x,r1", "m3x3 r0.xyz,r4,c5", "mov r0.w,c1.x"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		// A fresh program for each row keeps the temporaries and error flags of one compile out of
		// the next.
		auto vp = WithMatrix(c.target);
		Compiled r = CompileFor(*vp, c.destination, c.expression);
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.lines, c.lines);
		// The call's value names the register holding the result, which is how an enclosing
		// expression would pick it up.
		EXPECT_EQ(r.value, c.destination);
	}
	// The emulated target is checked apart because it leaves the line list empty and its
	// instructions are read back from the program. With no combined multiply-add in these lists, a
	// product sits in r0 before the final write; that works here because r0 is not an operand.
	struct Op {
		const char* expression;
		Strings instructions;
	} ops[] = {
	    // the emulated program addresses effect constants by register: M is c5 here
	    {"normal_interpolation(r1,r2,r3,r4,M)", {"3 r5,r1,r3", "3 r0,r2,r4", "1 r5,r5,r0", "9 r0,r5,c5"}},
	    {"interpolate(r1,r2,r3.x,M)", {"2 r4,r2,r1", "3 r0,r4,r3.x", "1 r4,r1,r0", "8 r0,r4,c5"}},
	    {"interpolate_base(r1,r2,r3.x)", {"2 r4,r2,r1", "3 r0,r4,r3.x", "1 r0,r1,r0"}},
	};
	for (const Op& op : ops) {
		auto vp = WithMatrix(Target::Emulated);
		Compiled r = CompileFor(*vp, "r0", op.expression);
		EXPECT_TRUE(r.lines.empty());
		EXPECT_EQ(Emulated(*vp), op.instructions) << op.expression;
	}
}

TEST(CompilerInterpolation, HighLevelFormsValidate) {
	// Weights appear both as scalars (u2.x) and as a whole vector (u2), since each shape must
	// type-check in both languages.
	for (const char* e : {"normal_interpolation(u0,u1,u2,u3,M)", "interpolation(u0,u1,u2.x,u3.x,M)",
	                      "normal_interpolate_base(u0,u1,u2.x)", "normal_interpolate(u0,u1,u2.x,M)",
	                      "interpolate_base(u0,u1,u2.y)", "interpolate(u0,u1,u2,M)"}) {
		SCOPED_TRACE(e);
		auto glsl = WithMatrix(Target::Glsl);
		GlCompileResult g = ValidateGlsl(CompileFor(*glsl, "r0", e).lines);
		EXPECT_TRUE(g.ok) << g.log;
		auto hlsl = WithMatrix(Target::Hlsl3);
		GlCompileResult h = ValidateHlsl(CompileFor(*hlsl, "r0", e).lines);
		EXPECT_TRUE(h.ok) << h.log;
	}
}

TEST(CompilerInterpolation, WrongArgumentCountsAreRefused) {
	// In order: two arguments where three are needed, four where five are needed, five where four
	// are needed, and none at all.
	for (const char* e : {"interpolate_base(r1,r2)", "interpolation(r1,r2,r3,r4)", "interpolate(r1,r2,r3,M,r4)",
	                      "normal_interpolate()"}) {
		SCOPED_TRACE(e);
		auto vp = WithMatrix(Target::Glsl);
		Compiled r = CompileFor(*vp, "r0", e);
		EXPECT_EQ(r.value, "");
		// A refused call must leave no partial output, and the error text keeps the whole call,
		// not just its name.
		EXPECT_TRUE(r.lines.empty());
		EXPECT_TRUE(vp->parameterError);
		EXPECT_TRUE(vp->syntaxError);
		EXPECT_STREQ(vp->errorParameters, e);
	}
}

// Positions blend to pa + (pb - pa) f and normals keep w = 0; the matrix forms then transform the blend.
TEST(CompilerInterpolation, BlendsComputedInMesa) {
	REQUIRE_GL();
	const std::array<float, 4> pa = {1.0f, -2.0f, 0.5f, 1.0f}, pb = {3.0f, 2.0f, -1.5f, 1.0f};
	const float f = 0.25f;
	std::array<double, 4> blend;
	// With f = 0.25 this gives (1.5, -1, 0, 1), for example 1 + (3 - 1) * 0.25 = 1.5. The negative
	// y also means a result clamped to 0..1 would fail.
	for (int k = 0; k < 4; k++) blend[size_t(k)] = pa[size_t(k)] + (pb[size_t(k)] - pa[size_t(k)]) * f;
	struct Case {
		const char* expression;
		std::array<double, 4> expected;
	} glsl[] = {
	    {"interpolate_base(u0,u1,u2.x)", {blend[0], blend[1], blend[2], 1.0}},
	    {"normal_interpolate_base(u0,u1,u2.x)", {blend[0], blend[1], blend[2], 0.0}},
	};
	for (const Case& c : glsl) {
		SCOPED_TRACE(c.expression);
		// The base forms take no matrix, so no program with M is needed.
		Compiled r = CompileFor(Target::Glsl, "r0", c.expression);
		std::string error;
		std::vector<float> pixel = DrawGlsl(
		    r.lines, {{"u0", {pa.begin(), pa.end()}}, {"u1", {pb.begin(), pb.end()}}, {"u2", {f, 0, 0, 0}}}, &error);
		// Stops before the indexing below when drawing returned no pixel, and shows the reported
		// error instead.
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-6) << k;
	}
	// ARB: the rows of M are dot products with the blend; r1 holds pa, r2 pb and r3.x the factor.
	const std::string prelude = "PARAM M[4] = { {1, 0, 0, 0}, {0, 2, 0, 1}, {0, 0, 3, 0}, {1, 1, 1, 1} };\n"
	                            "MOV r2, {3, 2, -1.5, 1};\nMOV r3, {0.25, 0, 0, 0};\n";
	// Must repeat the PARAM M text in the prelude, just as r2 and r3 there repeat pb and f;
	// changing one side alone breaks the comparison.
	const double rows[4][4] = {{1, 0, 0, 0}, {0, 2, 0, 1}, {0, 0, 3, 0}, {1, 1, 1, 1}};
	struct ArbCase {
		const char* expression;
		// Number of components in each dot product, 4 for DP4 and 3 for DP3, not the number of
		// output rows.
		int rows;
	} arb[] = {{"interpolate(r1,r2,r3.x,M)", 4}, {"normal_interpolate(r1,r2,r3.x,M)", 3}};
	for (const ArbCase& c : arb) {
		SCOPED_TRACE(c.expression);
		auto vp = WithMatrix(Target::Arb);
		Compiled r = CompileFor(*vp, "r0", c.expression);
		std::string error;
		std::vector<float> out = DrawArb(r.lines, {pa}, &error, prelude);
		ASSERT_EQ(out.size(), 4u) << error;
		for (int row = 0; row < 4; row++) {
			double expected = 0;
			// Row 1 shows the difference: a position gives 2 * -1 + 1 = -1 because the w column
			// takes part, while a normal gives -2.
			for (int k = 0; k < c.rows; k++) expected += rows[row][k] * blend[size_t(k)];
			// Three components of row 3 would sum to 1.5 - 1 + 0 = 0.5, but the normal form writes
			// a constant to w instead of using that row.
			if (row == 3 && c.rows == 3) expected = 0; // the normal's w
			EXPECT_NEAR(out[size_t(row)], expected, 1e-5) << "row " << row;
		}
	}
}

} // namespace
