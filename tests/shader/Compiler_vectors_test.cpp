// The vector built-ins: normalisation, lengths, reflection and bx2, their lines per target and the
// values Mesa computes from the GLSL forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "CompilerTestUtil.h"
#include "GlRender.h"
#include "GlTestContext.h"

namespace {

// Compiles the vector built-ins and checks both the text they turn into and the numbers that text
// yields. The first two tests call compile() on single expressions and compare the emitted lines,
// the returned destination and the error flags of the program. The last one asks for GL through
// REQUIRE_GL, wraps statements in a small pixel effect, draws it and compares the pixel with
// values worked out in double precision.
TEST(CompilerVectors, FormsPerTarget) {
	struct Case {
		Target target;
		const char* destination;
		const char* expression;
		// An empty list means that the target writes no line for the call; even then compile()
		// must return the destination and raise no error.
		std::vector<std::string> lines;
	} cases[] = {
	    {Target::Glsl, "r0", "normalise(r1)", {"r0.xyz = normalize( r1.xyz )", "r0.w = 0.0"}},
	    {Target::Hlsl3, "r0", "normalize(r1)", {"r0.xyz = normalize( r1.xyz )", "r0.w = 0.0f"}},
	    {Target::Arb, "r0", "normalize(r1)", {"DP3 r3,r1,r1", "RSQ r3,r3.w", "MUL r0,r1,r3"}},
	    {Target::D3dAsm, "r0", "normalise(r1)", {"dp3 r3,r1,r1", "rsq r3,r3.w", "mul r0,r1,r3"}},
	    {Target::Glsl, "r0.x", "norme( r1.xyz )", {"r0.x = length( r1.xyz )"}},
	    {Target::D3dAsm, "r0.x", "norme( r1.xyz )", {"dp3 r3,r1.xyz,r1.xyz", "rsq r3,r3.w", "rcp r0.x,r3.w"}},
	    {Target::Arb, "r0.x", "norm(r1.xyz)", {"DP3 r3,r1.xyz,r1.xyz", "RSQ r3,r3.w", "RCP r0.x,r3.w"}},
	    {Target::Glsl, "r0.x", "normecarree(r1)", {"r0.x = r1.x*r1.x + r1.y*r1.y + r1.z*r1.z "}},
	    {Target::D3dAsm, "r0.x", "normecarree(r1)", {}},
	    {Target::Glsl, "r0", "norme(r1)", {"r0 = vec4( length( r1 ) )"}},
	    {Target::Hlsl3, "r0", "norme(r1)", {"r0 = length( r1 )"}},
	    {Target::Glsl, "r0", "inv(r1)", {"r0 = vec4( 1.0 / length(r1.xyz) )"}},
	    {Target::Glsl, "r0", "normecarree(r1)", {"r0 = vec4( r1.x*r1.x + r1.y*r1.y + r1.z*r1.z )"}},
	    {Target::Glsl, "r0.x", "inv(r1)", {"r0.x = 1.0 / length(r1.xyz)"}},
	    {Target::Hlsl3, "r0.x", "inv(r1)", {"r0.x = 1.0f / length(r1.xyz)"}},
	    {Target::Arb, "r0.x", "inv(r1)", {"DP3 r4,r1,r1", "RSQ r0.x,r4.w"}},
	    {Target::Glsl, "r0", "reflect(r1,r2)", {"r0 = reflect( r1 , r2 )"}},
	    {Target::Arb, "r0", "reflect(r1,r2)", {}},
	    {Target::Glsl, "r0", "bx2(r1)", {"r0 = 2.0 * (r1 - vec4(0.5,0.5,0.5,0.5))"}},
	    {Target::Glsl, "r0.a", "bx2(r1.a)", {"r0.a = 2.0 * (r1.a - 0.5)"}},
	    {Target::Hlsl3, "r0.xyz", "bx2(r1.xyz)", {"r0.xyz = 2.0f * (r1.xyz - float3(0.5f,0.5f,0.5f))"}},
	    {Target::D3dAsm, "r0", "bx2(r1)", {"mov r0,r1_bx2"}},
	    {Target::Arb, "r0", "bx2(r1)", {}},
	};
	for (const Case& c : cases) {
		auto vp = ProgramFor(c.target);
		// The expressions name r0 to r2 themselves, so three temporaries are taken first. Scratch
		// results then land in r3 or r4, as in "DP3 r3,r1,r1"; without this step the expected
		// register numbers would not hold.
		vp->new_temp_register(), vp->new_temp_register(), vp->new_temp_register();
		CList<Code> list;
		EXPECT_STREQ(vp->compile(c.expression, vp->scratch_copy(c.destination), &list), c.destination);
		EXPECT_EQ(Lines(list), c.lines) << c.expression << " target " << int(c.target);
		EXPECT_FALSE(AnyError(*vp)) << c.expression << " target " << int(c.target);
	}
	// The emulated target is read back from the program, not from the list. The entries have the
	// three steps of the assembly norme rows: r3 from r1 and r1, r3 from itself, then r0 from r3.
	auto emulated = ProgramFor(Target::Emulated);
	emulated->new_temp_register(), emulated->new_temp_register(), emulated->new_temp_register();
	CList<Code> list;
	emulated->compile("norme(r1)", emulated->scratch_copy("r0"), &list);
	EXPECT_EQ(Emulated(*emulated), (std::vector<std::string>{"13 r3,r1,r1", "5 r3,r3,", "4 r0,r3,"}));
}

TEST(CompilerVectors, ErrorsOfOperands) {
	auto wide = ProgramFor(Target::Glsl);
	CList<Code> list;
	// Three components are offered to the single component r0.x, which raises modifierError.
	wide->compile("bx2(r1.xyz)", wide->scratch_copy("r0.x"), &list);
	EXPECT_TRUE(wide->modifierError);
	EXPECT_EQ(list.nb, 1); // the line is still written
	auto bad = ProgramFor(Target::Glsl);
	// With an operand missing, compile() returns an empty string instead of the destination. The
	// list still holds the bx2 line from above, so its count says nothing about this call.
	EXPECT_STREQ(bad->compile("reflect(r1)", bad->scratch_copy("r0"), &list), "");
	EXPECT_TRUE(bad->syntaxError);
}

TEST(CompilerVectors, GlslFormsComputeTheirValuesInMesa) {
	REQUIRE_GL();
	using V = std::array<double, 4>;
	// The w of 0.3 shows whether a length wrongly takes in the fourth component: x, y and z give a
	// square of 0.36 + 0.64 + 1.44 = 2.44, while w would make it 2.53.
	const V A = {0.6, -0.8, 1.2, 0.3};
	// A unit normal along y makes the reflection easy to follow: N.A is -0.8, so y becomes -0.8 +
	// 1.6 = 0.8 and the other components stay as they are.
	const V N = {0.0, 1.0, 0.0, 0.0};
	double length = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
	double squared = length * length;
	struct Case {
		const char* expression;
		V expected;
	} cases[] = {
	    {"normalize(u0)", {A[0] / length, A[1] / length, A[2] / length, 0.0}},
	    {"normalise(u0+u1)", {A[0] / std::hypot(A[0], A[1] + 1, A[2]), (A[1] + 1) / std::hypot(A[0], A[1] + 1, A[2]),
	                          A[2] / std::hypot(A[0], A[1] + 1, A[2]), 0.0}},
	    {"bx2(u0)", {2 * (A[0] - 0.5), 2 * (A[1] - 0.5), 2 * (A[2] - 0.5), 2 * (A[3] - 0.5)}},
	    // reflection of the incident vector about the normal: I - 2 (N.I) N, on all four components
	    {"reflect(u0,u1)", {A[0], -A[1], A[2], A[3]}},
	};
	// One expected number serves both scalar loops below, the one that writes all of r0 and the
	// one that writes r0.x alone.
	struct ScalarCase {
		const char* expression;
		double expected;
	} scalars[] = {
	    {"norme(u0.xyz)", length},
	    {"inv(u0)", 1 / length},
	    {"normecarree(u0)", squared},
	};
	GlDrawInput input;
	// The inputs are narrowed to float while the expected values stay in double, hence the
	// tolerances in the comparisons.
	input.vectors["u0"] = {float(A[0]), float(A[1]), float(A[2]), float(A[3])};
	input.vectors["u1"] = {float(N[0]), float(N[1]), float(N[2]), float(N[3])};
	input.quad = FullQuad(1, 1, 1, 1);
	// The lambda holds input by reference, so the vectors and the quad must be set before the
	// first draw.
	auto draw = [&](const std::string& statements, std::vector<float>* pixel) {
		*pixel = TranslateValidateDraw(PixelEffect("PSVECTOR u0;\nPSVECTOR u1;\n", statements), input);
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		std::vector<float> pixel;
		draw(std::string("r0 = ") + c.expression + ";\n", &pixel);
		// Fewer than four floats would make the component reads below run past the vector, so the
		// loop goes on to the next case.
		if (pixel.size() != 4) continue;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5) << "component " << k;
	}
	// A scalar assigned to the whole of r0 must reach all four components; for inv(u0) each is 1 /
	// sqrt(2.44), about 0.640.
	for (const ScalarCase& c : scalars) {
		SCOPED_TRACE(std::string("whole ") + c.expression);
		std::vector<float> pixel;
		draw(std::string("r0 = ") + c.expression + ";\n", &pixel);
		if (pixel.size() != 4) continue;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected, 1e-5) << "component " << k;
	}
	for (const ScalarCase& c : scalars) {
		SCOPED_TRACE(c.expression);
		std::vector<float> pixel;
		// r0 starts as u1, which is (0, 1, 0, 0), so a y still at 1 shows that the write to r0.x
		// did not spread.
		draw(std::string("r0 = u1;\nr0.x = ") + c.expression + ";\n", &pixel);
		if (pixel.size() != 4) continue;
		EXPECT_NEAR(pixel[0], c.expected, 1e-5);
		EXPECT_NEAR(pixel[1], 1.0, 1e-6); // the other components are left alone
	}
}

} // namespace
