// The exponential, rounding and root built-ins: their lines per target, the assembly floor run in an
// ARB vertex program, and the high-level forms run in Mesa and checked by glslang's HLSL front end.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Checks the emitted text of the exponential, rounding and root calls, then runs it on real inputs
// against the C++ math functions. Assembly output is fed a whole list of input vectors, while the
// high-level output is drawn as one pixel per expression. The emulated target needs its own check,
// because its result is a list of instructions inside the program and not lines of text. As in the
// other groups, the value text tells where the result lies, and rsq is the case where that is not
// the destination.
TEST(CompilerExponential, FormsPerTarget) {
	// The assembly floor uses x - fraction(x), with the fraction delivered in the y of r4: for
	// -1.5 it is 0.5, and the result is -2. All components share r4.y, so each add has to run
	// before the next fraction is written. A scalar source is computed once in r0.x and then
	// copied to yzw.
	const std::vector<FormCase> cases = {
	    {Target::Arb, "r0", "log2(r1)", {"LG2 r0,r1"}, "r0"},
	    {Target::D3dAsm, "r0", "log2(r1)", {"log r0,r1"}, "r0"},
	    {Target::Arb, "r0.x", "exp2(r1.y)", {"EX2 r0.x,r1.y"}, "r0.x"},
	    {Target::D3dAsm, "r0", "abs(r1)", {"max r0,r1,-r1"}, "r0"},
	    {Target::Glsl, "r0", "log(u0.x)", {"r0.x = log( u0.x )"}, "r0.x"},
	    {Target::Hlsl3, "r0.y", "exp(u0.x)", {"r0.y = exp( u0.x )"}, "r0.y"},
	    {Target::Arb, "r0", "exp(r1)", {}, "r0"},
	    {Target::Glsl, "r0.xy", "trunc(u0.xy)", {"r0.xy = sign( u0.xy ) * floor( abs( u0.xy ) )"}, "r0.xy"},
	    {Target::Glsl, "r0", "round(u0)", {"r0 = floor( u0 + 0.5 )"}, "r0"},
	    {Target::Hlsl4, "r0", "round(u0)", {"r0 = round( u0 )"}, "r0"},
	    {Target::Metal, "r0", "trunc(u0.z)", {"r0.x = trunc( u0.z )"}, "r0.x"},
	    {Target::Glsl, "r0", "rsqrt(u0)", {"r0 = 1.0 / sqrt( u0 )"}, "r0"},
	    {Target::Hlsl3, "r0", "rsqrt(u0)", {"r0 = rsqrt( u0 )"}, "r0"},
	    {Target::Glsl, "r0", "mod(u0,u1)", {"r0 = mod( u0 , u1 )"}, "r0"},
	    {Target::Hlsl3, "r0", "mod(u0,u1)", {"r0 = fmod( u0 , u1 )"}, "r0"},
	    {Target::D3dAsm, "r0", "mod(r1,r2)", {}, "r0"},
	    // rsq writes a temporary of its own, which is its value
	    {Target::Glsl, "r0", "rsq(u0.w)", {"r4.x = 1.0 / sqrt( u0.w )"}, "r4.x"},
	    {Target::Hlsl3, "r0", "rsq(u0)", {"r4 = 1.0f / sqrt( u0 )"}, "r4"},
	    {Target::Arb, "r0", "rsq(r1)", {"RSQ r4,r1.w"}, "r4"},
	    {Target::D3dAsm, "r0", "rsq(r1.y)", {"rsq r4,r1.y"}, "r4"},
	    // floor from the fraction of expp, the expp line before the add of each component
	    {Target::Arb,
	     "r0",
	     "floor(r1)",
	     {"EXP r4.y,r1.x", "ADD r0.x,-r4.y,r1.x", "EXP r4.y,r1.y", "ADD r0.y,-r4.y,r1.y", "EXP r4.y,r1.z",
	      "ADD r0.z,-r4.y,r1.z", "EXP r4.y,r1.w", "ADD r0.w,-r4.y,r1.w"},
	     "r0"},
	    {Target::D3dAsm, "r0.y", "floor(r1.x)", {"expp r4.y,r1.x", "add r0.y,-r4.y,r1.x"}, "r0.y"},
	    {Target::Arb, "r0", "floor(r1.z)", {"EXP r4.y,r1.z", "ADD r0.x,-r4.y,r1.z", "MOV r0.yzw,r0.x"}, "r0"},
	    {Target::Arb,
	     "r0.xy",
	     "floor(r1.zw)",
	     {"EXP r4.y,r1.z", "ADD r0.x,-r4.y,r1.z", "EXP r4.y,r1.w", "ADD r0.y,-r4.y,r1.w"},
	     "r0.xy"},
	};
	ExpectForms(cases);
	// The expected texts have the shape that Emulated builds: opcode number, destination, first
	// source, second source. These instructions have no second source, hence the trailing comma.
	// An empty list means that nothing may be appended.
	struct Op {
		const char* expression;
		Strings instructions;
	} ops[] = {{"log2(r1)", {"21 r0,r1,"}}, {"exp2(r1)", {"20 r0,r1,"}}, {"floor(r1)", {"23 r0,r1,"}},
	           {"abs(r1)", {"27 r0,r1,"}},  {"rsqrt(r1)", {"5 r0,r1,"}}, {"exp(r1)", {}},
	           {"rsq(r1)", {"5 r4,r1,"}}};
	for (const Op& op : ops) {
		auto vp = ProgramFor(Target::Emulated);
		Compiled r = CompileFor(*vp, "r0", op.expression);
		// Emulated instructions go into the program's own list, so the line list has to stay
		// empty.
		EXPECT_TRUE(r.lines.empty());
		EXPECT_EQ(Emulated(*vp), op.instructions) << op.expression;
	}
}

TEST(CompilerExponential, Errors) {
	auto wide = ProgramFor(Target::Glsl);
	// Four components into a one-component destination raise modifierError, but unlike a missing
	// operand this does not stop the output.
	Compiled r = CompileFor(*wide, "r0.x", "sqrt(u0)");
	EXPECT_TRUE(wide->modifierError);
	EXPECT_EQ(r.lines, Strings{"r0.x = sqrt( u0 )"}); // still written
	auto single = ProgramFor(Target::Glsl);
	Compiled m = CompileFor(*single, "r0", "mod(u0)");
	EXPECT_TRUE(single->syntaxError);
	EXPECT_EQ(m.value, "");
	EXPECT_TRUE(m.lines.empty());
}

TEST(CompilerExponential, ArbFloorAndAbsoluteValue) {
	REQUIRE_GL();
	std::vector<std::array<float, 4>> inputs;
	for (int i = 0; i <= 80; i++) {
		// x runs from -5 to 5 in steps of 1/8 and so hits whole numbers exactly, while the y and z
		// offsets of 1/16 and 1/32 never do. Floor is thus tested on and just beside its jumps,
		// for both signs.
		float x = -5.0f + 0.125f * float(i);
		inputs.push_back({x, x + 0.0625f, -x - 0.03125f, x * 3.0f});
	}
	struct Case {
		const char* destination;
		const char* expression;
		double (*reference)(double);
		// A count of 1 marks a scalar source: only the first output component is compared, and the
		// input component comes from the expression's suffix.
		int components;
		bool positive = false; // Mesa's LG2 does not take the absolute value
	} cases[] = {
	    {"r0", "floor(r1)", [](double x) { return std::floor(x); }, 4},
	    {"r0.x", "floor(r1.z)", [](double x) { return std::floor(x); }, 1},
	    {"r0", "abs(r1)", [](double x) { return std::fabs(x); }, 4},
	    {"r0", "exp2(r1.y)", [](double x) { return std::exp2(x); }, 1},
	    {"r0", "log2(r1.w)", [](double x) { return std::log2(x); }, 1, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(Target::Arb, c.destination, c.expression);
		std::string error;
		std::vector<float> out = DrawArb(r.lines, inputs, &error);
		ASSERT_EQ(out.size(), inputs.size() * 4) << error;
		const char* selection = strchr(c.expression, '.');
		// Turns the suffix into an index, so floor(r1.z) gives 2. Without a suffix the 0 goes
		// unused, because those cases compare four components, each with its own input.
		int source = selection ? int(std::string("xyzw").find(selection[1])) : 0;
		for (size_t i = 0; i < inputs.size(); i++) {
			for (int k = 0; k < c.components; k++) {
				double x = inputs[i][size_t(c.components == 1 ? source : k)];
				// The reference logarithm has no finite value at zero or below, so those inputs
				// are left out.
				if (c.positive && x <= 0) continue;
				double expected = c.reference(x);
				// The tolerance grows with the result, as float error does: exp2 reaches about
				// 33.4 at y = 5.0625, which allows about 3.3e-4.
				EXPECT_NEAR(out[i * 4 + size_t(k)], expected, 1e-5 * std::max(1.0, std::fabs(expected)))
				    << "x = " << x << " component " << k;
			}
		}
	}
}

TEST(CompilerExponential, HighLevelFormsRunAndValidate) {
	// The -1.5 tells the roundings apart: floor gives -2, trunc gives -1, and round gives
	// floor(-1.5 + 0.5) = -1. u1 stays positive because the logarithms and roots take it and mod
	// divides by it.
	const std::vector<float> u0 = {2.75f, -1.5f, 0.3f, 4.0f};
	const std::vector<float> u1 = {1.0f, 0.75f, 0.25f, 1.5f};
	struct Case {
		const char* expression;
		std::array<double, 4> expected;
	} cases[] = {
	    {"floor(u0)", {2, -2, 0, 4}},
	    {"trunc(u0)", {2, -1, 0, 4}},
	    {"round(u0)", {3, -1, 0, 4}},
	    {"abs(u0)", {2.75, 1.5, 0.3, 4}},
	    {"mod(u0,u1)", {0.75, 0.0, 0.05, 1.0}}, // x - y floor(x / y)
	    {"log2(u1)", {0, std::log2(0.75), -2, std::log2(1.5)}},
	    {"exp2(u0)", {std::exp2(2.75), std::exp2(-1.5), std::exp2(0.3), 16}},
	    {"log(u1)", {0, std::log(0.75), std::log(0.25), std::log(1.5)}},
	    {"exp(u0)", {std::exp(2.75), std::exp(-1.5), std::exp(0.3), std::exp(4.0)}},
	    {"sqrt(u1)", {1, std::sqrt(0.75), 0.5, std::sqrt(1.5)}},
	    {"rsqrt(u1)", {1, 1 / std::sqrt(0.75), 2, 1 / std::sqrt(1.5)}},
	    {"degrees(u0)", {2.75 * 180 / M_PI, -1.5 * 180 / M_PI, 0.3 * 180 / M_PI, 4 * 180 / M_PI}},
	    {"radians(u0)", {2.75 * M_PI / 180, -1.5 * M_PI / 180, 0.3 * M_PI / 180, 4 * M_PI / 180}},
	    {"rsq(u1)", {1, 1 / std::sqrt(0.75), 2, 1 / std::sqrt(1.5)}},
	    {"floor(u0+u1)", {3, -1, 0, 5}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		auto hvp = ProgramFor(Target::Hlsl3);
		Compiled hlsl = CompileFor(*hvp, "r0", c.expression);
		if (hlsl.value != "r0") hlsl.lines.push_back("r0 = " + hlsl.value); // the statement's move
		GlCompileResult checked = ValidateHlsl(hlsl.lines);
		EXPECT_TRUE(checked.ok) << checked.log;
		REQUIRE_GL();
		Compiled glsl = CompileFor(Target::Glsl, "r0", c.expression);
		// Needed for rsq, whose value is a temporary; without the move r0 would not hold the
		// result.
		if (glsl.value != "r0") glsl.lines.push_back("r0 = " + glsl.value);
		std::string error;
		std::vector<float> pixel = DrawGlsl(glsl.lines, {{"u0", u0}, {"u1", u1}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (int k = 0; k < 4; k++)
			EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-5 * std::max(1.0, std::fabs(c.expected[size_t(k)])))
			    << "component " << k;
	}
}

} // namespace
