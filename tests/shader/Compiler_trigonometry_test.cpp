// The trigonometric built-ins: their lines per target, and the values of the assembly series run
// in an ARB vertex program and of the high-level forms run in a GLSL fragment shader, against libm.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"
#include "shader/Compiler.h"

namespace {

using Strings = std::vector<std::string>;

TEST(CompilerTrigonometry, HighLevelAndEmulatedForms) {
	const std::vector<FormCase> cases = {
	    {Target::Glsl, "r0.x", "atan(u0.y)", {"r0.x = atan( u0.y , 1.0 )"}, "r0.x"},
	    {Target::Glsl, "r0", "atan(u0.y)", {"r0.x = atan( u0.y , 1.0 )"}, "r0.x"},
	    {Target::Hlsl3, "r0", "atan(u0.y)", {"r0 = atan( u0.y )"}, "r0"},
	    {Target::Glsl, "r0", "atan2(u0.y,u0.x)", {"r0 = atan( u0.y , u0.x )"}, "r0"},
	    {Target::Metal, "r0", "atan2(u0.y,u0.x)", {"r0 = atan2( u0.y, u0.x )"}, "r0"},
	    {Target::Arb, "r0", "atan2(r1.y,r1.x)", {}, "r0"},
	    {Target::Hlsl4, "r0.y", "tan(u0.x)", {"r0.y = tan( u0.x )"}, "r0.y"},
	    {Target::Glsl, "r0", "asin(u0.xyz)", {"r0.xyz = asin( u0.xyz )"}, "r0.xyz"},
	    {Target::Hlsl3, "r0", "acos(u0)", {"r0 = acos( u0 )"}, "r0"},
	    {Target::Glsl, "r0.z", "sin(u0.x)", {"r0.z = sin( u0.x )"}, "r0.z"},
	    {Target::Metal, "r0", "cos(u0.w)", {"r0.x = cos( u0.w )"}, "r0.x"},
	};
	ExpectForms(cases);

	// the Direct3D assembly pixel programs of model 2 have sincos
	for (const char* e : {"sin(r1)", "cos(r1.w)"}) {
		auto pixel = ProgramFor(Target::D3dAsm);
		pixel->model2 = 1;
		pixel->inPixelProgram = 1;
		compile_technique_declarations(pixel.get(), 0x2);
		const char* sc1 = pixel->var("sc1", 0);
		EXPECT_STREQ(sc1, "c0"); // the first pixel constant
		Compiled r = CompileFor(*pixel, "r0", e);
		if (e[0] == 's')
			EXPECT_EQ(r.lines, (Strings{"sincos r4.y,r1.x,c0,c1", "mov r0,r4.y"}));
		else
			EXPECT_EQ(r.lines, (Strings{"sincos r4.x,r1.w,c0,c1", "mov r0,r4.x"}));
	}

	struct Op {
		const char* expression;
		int code;
	} ops[] = {{"sin(r1)", 14}, {"cos(r1)", 15}, {"tan(r1)", 16}, {"asin(r1)", 17}, {"acos(r1)", 18}, {"atan(r1)", 19}};
	for (const Op& op : ops) {
		auto vp = ProgramFor(Target::Emulated);
		Compiled r = CompileFor(*vp, "r0", op.expression);
		EXPECT_TRUE(r.lines.empty());
		EXPECT_EQ(Emulated(*vp), Strings{std::to_string(op.code) + " r0,r1,"}) << op.expression;
	}
	auto emulated = ProgramFor(Target::Emulated);
	Compiled none = CompileFor(*emulated, "r0", "atan2(r1,r2)");
	EXPECT_TRUE(Emulated(*emulated).empty());
	EXPECT_EQ(none.value, "r0");
}

TEST(CompilerTrigonometry, SeriesShapes) {
	// The sine series ends in a product into the destination, spread when it names no component.
	Compiled whole = CompileFor(Target::Arb, "r0", "sin(r1)");
	ASSERT_EQ(whole.lines.size(), 22u);
	EXPECT_EQ(whole.lines[0], "ADD r5.x,r1.x,trigo_mod.x");
	EXPECT_EQ(whole.lines[2], "EXP r4.y,r5.x");
	EXPECT_EQ(whole.lines[20], "MUL r0.x,r5.x,r4.x");
	EXPECT_EQ(whole.lines[21], "MOV r0.yzw,r0.x");
	Compiled one = CompileFor(Target::Arb, "r0.y", "cos(r1.z)");
	ASSERT_EQ(one.lines.size(), 21u);
	EXPECT_EQ(one.lines[0], "ADD r5.x,r1.z,trigo_mod.w"); // x + 3pi/2, an operand with its own component
	EXPECT_EQ(one.lines[20], "MUL r0.y,r5.x,r4.x");

	// Direct3D assembly writes the same sequences in lower case, with the constants' registers.
	for (const char* e : {"sin(r1)", "atan(r1.y)", "tan(r1)", "asin(r1.x)", "acos(r1)"}) {
		SCOPED_TRACE(e);
		Compiled arb = CompileFor(Target::Arb, "r0", e);
		Compiled d3d = CompileFor(Target::D3dAsm, "r0", e);
		ASSERT_EQ(arb.lines.size(), d3d.lines.size());
		auto vp = ProgramFor(Target::D3dAsm);
		for (size_t i = 0; i < arb.lines.size(); i++) {
			std::string expected = arb.lines[i];
			size_t space = expected.find(' ');
			std::transform(expected.begin(), expected.begin() + long(space), expected.begin(),
			               [](unsigned char ch) { return char(std::tolower(ch)); });
			if (expected.rfind("exp ", 0) == 0) expected = "expp" + expected.substr(3);
			for (const char* name : {"trigo_mod", "trigo_cst4", "trigo_cst3", "trigo_cst2", "trigo_cst"}) {
				for (size_t at; (at = expected.find(std::string(name) + ".")) != std::string::npos;)
					expected.replace(at, strlen(name), vp->var(name, 0));
			}
			EXPECT_EQ(d3d.lines[i], expected);
		}
	}

	auto wide = ProgramFor(Target::Arb);
	Compiled w = CompileFor(*wide, "r0.x", "tan(r1.xyz)");
	EXPECT_TRUE(wide->modifierError);
	EXPECT_FALSE(w.lines.empty()); // the lines are written all the same
}

// The assembly series over their ranges, run by Mesa in an ARB vertex program.
TEST(CompilerTrigonometry, ArbSeriesMatchLibm) {
	REQUIRE_GL();
	struct Case {
		const char* expression;
		double (*reference)(double);
		double low, high;
		double tolerance; // absolute, or relative to |f| when above 1
		bool poles = false;
	} cases[] = {
	    // degree 5 on the angle folded into [0, pi/2]: 1 + 4.5e-3 at pi/2
	    {"sin(r1.x)", [](double x) { return std::sin(x); }, -10, 10, 5e-3},
	    {"cos(r1.x)", [](double x) { return std::cos(x); }, -10, 10, 5e-3},
	    {"sin(r1.x+r1.y)", [](double x) { return std::sin(x + 0.25); }, -10, 10, 5e-3},
	    {"atan(r1.x)", [](double x) { return std::atan(x); }, -40, 40, 1e-4},
	    {"atan(r1.x)", [](double x) { return std::atan(x); }, -1.5, 1.5, 1e-4},
	    {"asin(r1.x)", [](double x) { return std::asin(x); }, -1, 1, 2e-4},
	    {"acos(r1.x)", [](double x) { return std::acos(x); }, -1, 1, 2e-4},
	    {"tan(r1.x)", [](double x) { return std::tan(x); }, -10, 10, 1e-4, true},
	};
	for (const Case& c : cases) {
		for (const char* destination : {"r0", "r0.x"}) {
			SCOPED_TRACE(std::string(c.expression) + " into " + destination);
			Compiled r = CompileFor(Target::Arb, destination, c.expression);
			ASSERT_FALSE(r.error);
			std::vector<std::array<float, 4>> inputs;
			const int n = 401;
			for (int i = 0; i < n; i++) {
				double x = c.low + (c.high - c.low) * i / (n - 1);
				inputs.push_back({float(x), 0.25f, 0.0f, 0.0f});
			}
			std::string error;
			std::vector<float> out = DrawArb(r.lines, inputs, &error);
			ASSERT_EQ(out.size(), inputs.size() * 4) << error;
			double worst = 0;
			for (int i = 0; i < n; i++) {
				double x = inputs[size_t(i)][0];
				double expected = c.reference(x);
				if (c.poles && std::fabs(std::cos(x)) < 0.05) continue;
				double got = out[size_t(i) * 4];
				double e = std::fabs(got - expected) / std::max(1.0, std::fabs(expected));
				worst = std::max(worst, e);
				EXPECT_LE(e, c.tolerance) << "x = " << x << " got " << got << " expected " << expected;
				if (e > c.tolerance) break;
				if (destination[2] == 0) {
					EXPECT_EQ(out[size_t(i) * 4 + 3], out[size_t(i) * 4]); // spread into w
				}
			}
			RecordProperty(c.expression, std::to_string(worst));
		}
	}
}

// The high-level forms run in a GLSL fragment shader and pass glslang's HLSL front end.
TEST(CompilerTrigonometry, HighLevelFormsRunAndValidate) {
	const float x = 0.4f, y = -0.7f;
	struct Case {
		const char* expression;
		double expected;
	} cases[] = {
	    {"sin(u0.x)", std::sin(x)},
	    {"cos(u0.x)", std::cos(x)},
	    {"tan(u0.x)", std::tan(x)},
	    {"asin(u0.y)", std::asin(y)},
	    {"acos(u0.y)", std::acos(y)},
	    {"atan(u0.y)", std::atan(y)},
	    {"atan2(u0.y,u0.x)", std::atan2(y, x)},
	    {"sin(u0.x*u0.y)", std::sin(x * y)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		Compiled hlsl = CompileFor(Target::Hlsl3, "r0.x", c.expression);
		GlCompileResult checked = ValidateHlsl(hlsl.lines);
		EXPECT_TRUE(checked.ok) << checked.log;
		REQUIRE_GL();
		Compiled glsl = CompileFor(Target::Glsl, "r0.x", c.expression);
		std::string error;
		std::vector<float> pixel = DrawGlsl(glsl.lines, {{"u0", {x, y, 0, 0}}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		EXPECT_NEAR(pixel[0], c.expected, 2e-4); // llvmpipe's own asin and acos are this close
	}
}

} // namespace
