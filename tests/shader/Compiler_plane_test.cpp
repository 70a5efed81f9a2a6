// Plane and secondary-surface built-ins: their lines per target, compound operands each in a
// register of its own, and the values Mesa computes from the GLSL and ARB forms.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Compiles plane, plane-equation and secondary-surface expressions and checks them in two ways.
// The first test compares the emitted text and the returned result name on each target, then looks
// at malformed calls and has the HLSL accepted by a validator. The second draws with the GLSL and
// ARB lines and compares numbers. In both, the result may sit in a register other than the one
// asked for, so code that goes on to use r0 first copies the returned name into it.
TEST(CompilerPlane, FormsPerTarget) {
	// The vertical direction separates the targets: for u0.xy = (1,1) the GLSL form gives (1,1),
	// while the HLSL form with its -0.5 factor gives (1,0). SecondarySign follows the same split,
	// 1.0 against -1.0.
	const std::vector<FormCase> cases = {
	    {Target::Glsl, "r0.xy", "ScaleToSecondary(u0.xy)", {"r0.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * u0.xy"}, "r0.xy"},
	    {Target::Hlsl3,
	     "r0.xy",
	     "ScaleToSecondary(u0.xy)",
	     {"r0.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * u0.xy"},
	     "r0.xy"},
	    {Target::Glsl, "r0", "ScaleToSecondary(u0)", {"r0.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * u0.xy"}, "r0"},
	    {Target::Arb, "r0", "ScaleToSecondary(r1)", {}, "r0"},
	    {Target::Glsl, "r0.x", "SecondarySign", {"r0.x = 1.0"}, "r0.x"},
	    {Target::Hlsl4, "r0.x", "SecondarySign", {"r0.x = -1.0"}, "r0.x"},
	    {Target::Glsl, "r0", "SecondarySign()", {"r0 = vec4(1.0,1.0,1.0,1.0)"}, "r0"},
	    {Target::Metal, "r0.xy", "SecondarySignAnything", {"r0.xy = float2(-1.0,-1.0)"}, "r0.xy"},
	    {Target::D3dAsm, "r0", "SecondarySign", {}, "r0"},
	    {Target::D3dAsm, "r0", "equation(r1,r2)", {"dp3 r0,r1,-r2"}, "r0"},
	    {Target::Arb, "r0", "equation(r1,r2)", {"DP3 r0,r1,-r2"}, "r0"},
	    {Target::Glsl, "r0.x", "equation(u0,u1)", {"r0.x = -dot( u0 , u1 )"}, "r0.x"},
	    {Target::Hlsl3, "r0", "equation(u0,u1)", {"r0 = -dot( u0 , u1 )"}, "r0"},
	    // a compound operand is computed in a temporary, which receives the result
	    {Target::Glsl, "r0", "equation(u0,u1+u2)", {"r3 = u1 + u2", "r3 = vec4( -dot( u0 , r3 ) )"}, "r3"},
	    // two compound operands do not share one
	    {Target::Glsl,
	     "r0",
	     "equation(u0+u1,u2+u3)",
	     {"r3 = u0 + u1", "r4 = u2 + u3", "r3 = vec4( -dot( r3 , r4 ) )"},
	     "r3"},
	    {Target::Arb, "r0", "plane(r1,r2)", {"MOV r3,r1", "MOV r3.w,trigo_cst.z", "DP4 r0,r3,r2"}, "r0"},
	    {Target::D3dAsm, "r0", "plane(r1,r2)", {"mov r3,r1", "mov r3.w,c1.z", "dp4 r0,r3,r2"}, "r0"},
	    {Target::Glsl, "r0.x", "plane(u0,u1)", {"r0.x = dot( u0 , u1 )"}, "r0.x"},
	};
	ExpectForms(cases);
	// The emulated target leaves the line list empty and records a numbered instruction in the
	// program instead, 25 for plane and 26 for equation; the first letter of the expression picks
	// which number to expect.
	for (const char* e : {"plane(r1,r2)", "equation(r1,r2)"}) {
		auto vp = ProgramFor(Target::Emulated);
		Compiled r = CompileFor(*vp, "r0", e);
		EXPECT_TRUE(r.lines.empty());
		EXPECT_EQ(Emulated(*vp), Strings{std::string(e[0] == 'p' ? "25" : "26") + " r0,r1,r2"});
	}
	auto empty = ProgramFor(Target::Glsl);
	Compiled r = CompileFor(*empty, "r0", "ScaleToSecondary()");
	EXPECT_EQ(r.value, "");
	EXPECT_TRUE(empty->parameterError && empty->syntaxError);
	EXPECT_STREQ(empty->errorParameters, "ScaleToSecondary()");
	// A new program per expression keeps the error flag raised by the first from satisfying the
	// check on the second.
	for (const char* e : {"plane(u0)", "equation()"}) {
		auto vp = ProgramFor(Target::Glsl);
		Compiled m = CompileFor(*vp, "r0", e);
		EXPECT_TRUE(vp->syntaxError) << e;
		EXPECT_EQ(m.value, "") << e;
	}
	for (const char* e : {"equation(u0,u1+u2)", "plane(u0,u1)", "ScaleToSecondary(u0)", "SecondarySign"}) {
		Compiled h = CompileFor(Target::Hlsl3, "r0", e);
		// A compound operand can move the result out of r0; the added assignment makes the
		// validator also check that the returned name can be assigned to a whole register.
		if (h.value != "r0") h.lines.push_back("r0 = " + h.value);
		GlCompileResult checked = ValidateHlsl(h.lines);
		EXPECT_TRUE(checked.ok) << e << checked.log;
	}
}

TEST(CompilerPlane, ValuesInMesa) {
	REQUIRE_GL();
	// n and q have w = 0, so the four-component GLSL dot equals the three-component one although
	// p.w is 1. For example n . p = 0.6*2 + 0.8*3 = 3.6, and adding q to p changes it by -0.3 +
	// 0.2, giving 3.5.
	const std::vector<float> p = {1, 2, 3, 1}, n = {0, 0.6f, 0.8f, 0}, q = {0.5f, -0.5f, 0.25f, 0};
	struct Case {
		const char* destination;
		const char* expression;
		std::array<double, 4> expected;
	} cases[] = {
	    {"r0", "equation(u1,u0)", {-3.6, -3.6, -3.6, -3.6}},    // -(n . p)
	    {"r0", "equation(u1,u0+u2)", {-3.5, -3.5, -3.5, -3.5}}, // -(n . (p + q))
	    {"r0", "equation(u0+u2,u1+u2)", {-4.3125, -4.3125, -4.3125, -4.3125}},
	    {"r0.x", "plane(u0,u3)", {2.0, 0, 0, 0}}, // e = (0, 0, 1, -1): z - 1
	    {"r0.xy", "ScaleToSecondary(u2.xy)", {0.75, 0.25, 0, 0}},
	    {"r0.z", "SecondarySign", {0, 0, 1, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(Target::Glsl, c.destination, c.expression);
		if (r.value != c.destination) r.lines.push_back(std::string(c.destination) + " = " + r.value);
		std::string error;
		std::vector<float> pixel = DrawGlsl(r.lines, {{"u0", p}, {"u1", n}, {"u2", q}, {"u3", {0, 0, 1, -1}}}, &error);
		// The assertion ends the test when the draw gives no pixel, before the loop below indexes
		// four components.
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5) << k;
	}
	// The assembly plane distance replaces w of the point by 1; the equation is a three-component dot.
	const std::string prelude = "MOV r2, {0, 0, 1, -1};\n";
	struct ArbCase {
		const char* expression;
		double expected;
	} arb[] = {{"plane(r1,r2)", 2.0}, {"equation(r2,r1)", -3.0}};
	for (const ArbCase& c : arb) {
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(Target::Arb, "r0", c.expression);
		std::string error;
		// The w of 5 is there to expose a wrong form: plane gives 3 - 1 = 2 with w replaced, but
		// would give 3 - 5 = -2 otherwise, and equation gives -3 only if w stays out of the dot.
		std::vector<float> out = DrawArb(r.lines, {{1, 2, 3, 5}}, &error, prelude);
		ASSERT_EQ(out.size(), 4u) << error;
		EXPECT_NEAR(out[0], c.expected, 1e-6);
	}
}

} // namespace
