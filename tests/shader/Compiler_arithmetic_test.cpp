// The product, reciprocal, dot-product and scale built-ins: their lines per target, the exits
// without a second operand, and the values Mesa computes from the GLSL forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "CompilerTestUtil.h"
#include "GlRender.h"
#include "GlTestContext.h"

namespace {

// Compiles single built-in calls from text and compares the emitted lines, the returned value text
// and the error flags, then draws the GLSL forms and compares the pixels with the same arithmetic
// done in doubles. Each table row is compiled into its destination for one target, and its lines
// must match exactly, spaces included. Every text check builds a new program with ProgramFor,
// because the error flags and temporaries belong to the program. The drawing test instead wraps
// each expression in effect text that declares its inputs.
struct FormCase {
	Target target;
	const char* destination;
	const char* expression;
	std::vector<std::string> lines;
};

TEST(CompilerArithmetic, FormsPerTarget) {
	// The destination changes the output as much as the target does. A dot product into r0 writes
	// r0.x and then spreads it with r0.xxxx, while r0.x or r0.y as destination takes the result
	// directly and needs no second line. A reciprocal whose operand names no component reads w.
	const FormCase cases[] = {
	    {Target::Glsl, "r0", "mul(r1,r2)", {"r0 = r1 * r2"}},
	    {Target::Arb, "r0", "mul(r1,r2)", {"MUL r0,r1,r2"}},
	    {Target::D3dAsm, "r0", "mul(r1,r2)", {"mul r0,r1,r2"}},
	    {Target::Emulated, "r0", "mul(r1,r2)", {"MUL r0,r1,r2"}},
	    {Target::Glsl, "r0", "mul_x2(r1,r2)", {"r0 = 2.0 * r1 * r2"}},
	    {Target::Hlsl3, "r0", "mul_x4(r1,r2)", {"r0 = 4.0 * r1 * r2"}},
	    {Target::D3dAsm, "r0", "mul_x4(r1,r2)", {"mul_x4 r0,r1,r2"}},
	    // doubled in the destination, the operands stay as they were
	    {Target::Arb, "r0", "mul_x2(r1,r2)", {"MUL r0,r1,r2", "ADD r0,r0,r0"}},
	    {Target::Arb, "r0", "mul_x4(r1,r2)", {"MUL r0,r1,r2", "ADD r0,r0,r0", "ADD r0,r0,r0"}},
	    {Target::Glsl, "r0", "mul_sat(r1,r2)", {"r0 = clamp( r1 * r2 , 0.0, 1.0)"}},
	    {Target::Hlsl4, "r0", "mul_sat(r1,r2)", {"r0 = clamp( r1 * r2 , 0.0f, 1.0f)"}},
	    {Target::Arb, "r0", "mul_sat(r1,r2)", {"MUL_SAT r0,r1,r2"}},
	    {Target::Glsl, "r0", "rcp(r1)", {"r0 = vec4( 1.0 / r1.w )"}},
	    {Target::Glsl, "r0.w", "rcp(r1)", {"r0.w = 1.0 / r1.w"}},
	    {Target::Hlsl3, "r0.w", "reciprocal(r1)", {"r0.w = 1.0f / r1.w"}},
	    {Target::Arb, "r0", "rcp(r1)", {"RCP r0,r1.w"}},
	    {Target::D3dAsm, "r0", "rcp(r1)", {"rcp r0,r1.w"}},
	    // an operand naming its component keeps it
	    {Target::Glsl, "r0.x", "rcp(r1.x)", {"r0.x = 1.0 / r1.x"}},
	    {Target::Glsl, "r0", "dot(r1,r2)", {"r0.x = dot( r1.xyz , r2.xyz )", "r0 = r0.xxxx"}},
	    {Target::Glsl, "r0.x", "dot(r1,r2)", {"r0.x = dot( r1.xyz , r2.xyz )"}},
	    {Target::Glsl, "r0.x", "dot( r1.xy , r2.xy )", {"r0.x = dot( r1.xy , r2.xy )"}},
	    {Target::Hlsl3, "r0", "dot4(r1,r2)", {"r0.x = dot( r1 , r2 )", "r0 = r0.xxxx"}},
	    {Target::Arb, "r0", "dot4(r1,r2)", {"DP4 r0,r1,r2"}},
	    {Target::D3dAsm, "r0", "dot(r1,r2)", {"dp3 r0,r1,r2"}},
	    {Target::Glsl, "r0", "dot_sat(r1,r2)", {"r0.x = clamp( dot( r1.xyz , r2.xyz ) , 0.0, 1.0 )", "r0 = r0.xxxx"}},
	    {Target::Hlsl3, "r0", "dot_sat(r1,r2)", {"r0.x = saturate( dot( r1.xyz , r2.xyz ) )", "r0 = r0.xxxx"}},
	    {Target::Glsl, "r0.y", "dot_sat(r1,r2)", {"r0.y = clamp( dot( r1.xyz , r2.xyz ) , 0.0, 1.0 )"}},
	    {Target::D3dAsm, "r0", "dot_sat(r1,r2)", {"dp3_sat r0,r1,r2"}},
	    {Target::D3dAsm, "r0", "dotbx2(r1,r2)", {"dp3_x2 r0,r1_bias,-r2_bias"}},
	    {Target::Arb,
	     "r0",
	     "dotofbx2(r1,r2)",
	     {"SUB r3,r1,zerocinq", "SUB r4,r2,zerocinq", "DP3_SAT r0,r3,r4"}},
	    {Target::Glsl,
	     "r0",
	     "dotbx2(r1,r2)",
	     {"r3.xyz = r1.xyz - vec3( 0.5, 0.5, 0.5)", "r4.xyz = r2.xyz - vec3( 0.5, 0.5, 0.5)",
	      "r0.x = dot( r3.xyz , r4.xyz )", "r0 = 4.0 * r0.xxxx"}},
	    {Target::Hlsl3,
	     "r0",
	     "dotbx2(r1,r2)",
	     {"r3.xyz = r1.xyz - float3( 0.5f, 0.5f, 0.5f)", "r4.xyz = r2.xyz - float3( 0.5f, 0.5f, 0.5f)",
	      "r0.x = dot( r3.xyz , r4.xyz )", "r0 = 4.0f * r0.xxxx"}},
	    {Target::Glsl, "r0", "scale(r1,r2.x)", {"r0.xyz = r1.xyz * r2.x", "r0.w = 1.0"}},
	    {Target::Arb, "r0", "scale(r1,r2.x)", {"r0.xyz = r1.xyz * r2.x", "r0.w = 1.0"}},
	    {Target::Hlsl3, "r0", "scale(r1,r2.x)", {"r0.xyz = r1.xyz * r2.x", "r0.w = 1.0f"}},
	    {Target::Metal, "r0", "scale(r1,r2.x)", {"r0.xyz = r1.xyz * r2.x", "r0.w = 1.0"}},
	};
	for (const FormCase& c : cases) {
		// The three temporaries taken below make r3 the next free one, which is why the dotbx2 and
		// dotofbx2 rows name r3 and r4. ProgramFor also rewrites the reserved register names,
		// which are not members of the program, so each case is compiled before the next program
		// is built.
		auto vp = ProgramFor(c.target);
		// r1..r2 are in use, as the operands' own registers would be
		vp->new_temp_register(), vp->new_temp_register(), vp->new_temp_register();
		CList<Code> list;
		char* d = vp->scratch_copy(c.destination);
		// compile returns the text that names where the value ended up. In this table that is the
		// destination itself, so a form that left its result in a temporary would fail here even
		// with plausible lines.
		EXPECT_STREQ(vp->compile(c.expression, d, &list), c.destination) << c.expression;
		EXPECT_EQ(Lines(list), c.lines) << c.expression << " target " << int(c.target);
		EXPECT_FALSE(AnyError(*vp)) << c.expression << " target " << int(c.target);
	}
}

// The register names are read from the output instead of being written into the test, so a change
// in the numbering of temporaries does not break it. What must hold is one line per operand, then
// the product of the two.
TEST(CompilerArithmetic, CompoundOperandsEachGetTheirOwnRegister) {
	auto vp = ProgramFor(Target::Glsl);
	CList<Code> list;
	char* d = vp->scratch_copy("r0");
	vp->compile("mul_x2(r1+r2,r3*r4)", d, &list);
	std::vector<std::string> lines = Lines(list);
	// An assertion, not an expectation, because the lines are indexed up to 2 right after it.
	ASSERT_EQ(lines.size(), 3u) << Joined(lines);
	std::string first = lines[0].substr(0, lines[0].find(' '));
	std::string second = lines[1].substr(0, lines[1].find(' '));
	// With a shared register the second operand would overwrite the first before the product reads
	// it.
	EXPECT_NE(first, second);
	EXPECT_EQ(lines[2], "r0 = 2.0 * " + first + " * " + second);
	EXPECT_FALSE(AnyError(*vp));
}

// A call that lacks an operand must return an empty value text, set syntaxError and emit nothing,
// so no half-written instruction is left in the list.
TEST(CompilerArithmetic, MissingOperandsAndScaleFallThrough) {
	for (const char* expression : {"mul(r1)", "dot()", "dotbx2(r1)", "mul_sat(r1)", "scale(r1)"}) {
		auto vp = ProgramFor(Target::Glsl);
		CList<Code> list;
		EXPECT_STREQ(vp->compile(expression, vp->scratch_copy("r0"), &list), "") << expression;
		EXPECT_TRUE(vp->syntaxError) << expression;
		EXPECT_EQ(list.nb, 0) << expression;
	}
	// scale of a compound vector, or into a selection, is not a form of scale: an undefined operand
	for (const char* destination : {"r0.xyz", "r0"}) {
		auto vp = ProgramFor(Target::Glsl);
		vp->checkDefined = 1;
		CList<Code> list;
		// Each pass breaks one condition only: r0.xyz is a selection and gets the plain vector r1,
		// while r0 is a whole register and gets the compound r1+r2.
		const char* expression = strchr(destination, '.') ? "scale(r1,2.0)" : "scale(r1+r2,2.0)";
		vp->compile(expression, vp->scratch_copy(destination), &list);
		EXPECT_TRUE(vp->undefinedName) << expression;
		EXPECT_EQ(list.nb, 0) << expression;
	}
}

// ---- Values drawn by Mesa from the GLSL forms, against the arithmetic written out here.
using V = std::array<double, 4>;
// All components of A and B are sums of powers of two, so converting them to float for the
// uniforms loses nothing. The mixed signs give the saturating forms something to cut: the product
// is 0.125, -0.0625, -0.1875, 1, and its clamp is 0.125, 0, 0, 1.
const V A = {0.25, -0.5, 0.75, 2.0};
const V B = {0.5, 0.125, -0.25, 0.5};

double Dot3(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V All(double x) { return {x, x, x, x}; }
V Clamp(V v) {
	for (double& x : v) x = std::min(1.0, std::max(0.0, x));
	return v;
}

TEST(CompilerArithmetic, GlslFormsComputeTheirValuesInMesa) {
	REQUIRE_GL();
	V product, sum;
	for (int k = 0; k < 4; k++) product[k] = A[k] * B[k];
	for (int k = 0; k < 4; k++) sum[k] = A[k] + B[k];
	// The factor 4 comes from (2a - 1)(2b - 1) = 4(a - 0.5)(b - 0.5). Here the three products are
	// 0, 0.375 and -0.1875, their sum is 0.1875 and the result is 0.75.
	V bx2 = All(4 * ((A[0] - 0.5) * (B[0] - 0.5) + (A[1] - 0.5) * (B[1] - 0.5) + (A[2] - 0.5) * (B[2] - 0.5)));
	// The w of scaled is the constant 1.0 that the scale form writes, not A[3] * B[1], which would
	// be 0.25.
	V doubled = product, quadrupled = product, scaled = {A[0] * B[1], A[1] * B[1], A[2] * B[1], 1.0};
	for (double& x : doubled) x *= 2;
	for (double& x : quadrupled) x *= 4;
	V doubledSum;
	for (int k = 0; k < 4; k++) doubledSum[k] = 2 * sum[k] * product[k];
	struct Case {
		const char* expression;
		V expected;
	} cases[] = {
	    {"mul(u0,u1)", product},
	    {"mul_x2(u0,u1)", doubled},
	    {"mul_x4(u0,u1)", quadrupled},
	    {"mul_sat(u0,u1)", Clamp(product)},
	    {"rcp(u0)", All(1.0 / A[3])},
	    {"dot(u0,u1)", All(Dot3(A, B))},
	    {"dot4(u0,u1)", All(Dot3(A, B) + A[3] * B[3])},
	    {"dot_sat(u0,u1)", All(0.0)}, // the three-component dot is negative here
	    {"dot_sat(u1,u1)", All(Dot3(B, B))},
	    {"dotbx2(u0,u1)", bx2},
	    {"scale(u0,u1.y)", scaled},
	    {"mul_x2(u0+u1,u0*u1)", doubledSum},
	};
	GlDrawInput input;
	// The keys must match the names declared in the effect text below.
	input.vectors["u0"] = {float(A[0]), float(A[1]), float(A[2]), float(A[3])};
	input.vectors["u1"] = {float(B[0]), float(B[1]), float(B[2]), float(B[3])};
	input.quad = FullQuad(1, 1, 1, 1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		std::vector<float> pixel = TranslateValidateDraw(
		    PixelEffect("PSVECTOR u0;\nPSVECTOR u1;\n", std::string("r0 = ") + c.expression + ";\n"), input);
		// Keeps the component loop within the vector when a draw did not give one RGBA pixel.
		if (pixel.size() != 4) continue;
		// Expected values run from -0.75 to 5, so the comparison relies on pixels that are not
		// clamped to 0..1.
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5) << "component " << k;
	}
}

} // namespace
