// Clamping and value packing: the lines per target, and in Mesa the packing of a value into the
// four channels of a colour and back, and the clip-space z rescale.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Compiles the clamping and packing calls for several targets, checks their text, and then runs
// the GLSL output to check the numbers. CompileFor gives back the emitted lines together with the
// text naming the value, and both matter: a caller that wants the result in r0 must add a move
// when the value lies elsewhere. The packing test joins the lines of two separate compilations,
// which works because the first writes r1 and the second reads it.
TEST(CompilerClamp, FormsPerTarget) {
	// The last text of a row is the expected value, which can be narrower than the destination:
	// clamping u0.xy into r0 yields r0.xy. A row with an empty list expects a value text but no
	// emitted line.
	const std::vector<FormCase> cases = {
	    {Target::Glsl, "r0", "clamp(u0.xy,u1.x,u2.x)", {"r0.xy = clamp( u0.xy , u1.x , u2.x )"}, "r0.xy"},
	    {Target::Hlsl3, "r0.z", "clamp(u0.x,u1.x,u2.x)", {"r0.z = clamp( u0.x , u1.x , u2.x )"}, "r0.z"},
	    // an upper bound that is an expression gets its own temporary, after x and lo
	    {Target::Glsl,
	     "r0.x",
	     "clamp(u0.x,u1.x,u2.x+u2.y)",
	     {"r3.x = u2.x + u2.y", "r0.x = clamp( u0.x , u1.x , r3.x )"},
	     "r0.x"},
	    {Target::Glsl, "r0", "saturate(u0.xyzw)", {"r0 = clamp( u0.xyzw, 0.0, 1.0 )"}, "r0"},
	    {Target::Glsl, "r0", "sat(u0)", {"r0 = clamp( u0, 0.0, 1.0 )"}, "r0"},
	    {Target::Metal, "r0.y", "saturate(u0.x)", {"r0.y = saturate( u0.x )"}, "r0.y"},
	    {Target::Arb, "r0", "sat(r1.x)", {}, "r0.x"},
	    {Target::D3dAsm, "r0", "saturate(r1)", {}, "r0"},
	    {Target::Glsl,
	     "r0",
	     "ValueToRGB(u0)",
	     {"r0 = fract(u0.x * vec4(256.0*256.0*256.0, 256.0*256.0, 256.0, 1.0))",
	      "r0 -= r0.xxyz * vec4(0.0, 1.0/256.0, 1.0/256.0, 1.0/256.0)"},
	     "r0"},
	    {Target::Metal,
	     "r0",
	     "ValueToRGB(u0.z)",
	     {"r0 = fract(u0.z * float4(256.0f*256.0f*256.0f, 256.0f*256.0f, 256.0f, 1.0f))",
	      "r0 -= r0.xxyz * float4(0.0f, 1.0f/256.0f, 1.0f/256.0f, 1.0f/256.0f)"},
	     "r0"},
	    {Target::Hlsl3,
	     "r0",
	     "RGBToValue(u0)",
	     {"r0.x = dot(u0 , float4(1.0f/(256.0f*256.0f*256.0f), 1.0f/(256.0f*256.0f), 1.0f/256.0f, 1.0f))",
	      "r0 = r0.xxxx"},
	     "r0"},
	    {Target::Arb, "r0", "RGBToValue(r1)", {}, "r0"},
	    {Target::Glsl, "r0.x", "ConvertClipZ(u0.z)", {"r0.x = 0.5 - (0.5 * u0.z)"}, "r0.x"},
	    {Target::Glsl, "r0", "ConvertClipZ(u0.z)", {"r0 = vec4( 0.5 - (0.5 * u0.z) )"}, "r0"},
	    {Target::Glsl, "r0", "ConvertClipZ(u0)", {"r0 = 0.5 - (0.5 * u0)"}, "r0"},
	    {Target::Hlsl4, "r0", "ConvertClipZ(u0.z)", {"r0 = u0.z"}, "r0"},
	    {Target::Emulated, "r0", "ConvertClipZ(r1.z)", {}, "r0"},
	};
	ExpectForms(cases);
	for (const char* e : {"clamp(u0)", "clamp()", "clamp(u0,u1)"}) {
		auto vp = ProgramFor(Target::Glsl);
		Compiled r = CompileFor(*vp, "r0", e);
		EXPECT_TRUE(vp->syntaxError) << e;
		EXPECT_EQ(r.value, "") << e;
		EXPECT_TRUE(r.lines.empty()) << e;
	}
}

// ValueToRGB then RGBToValue gives the value back, and clamp, saturate and ConvertClipZ compute their values.
TEST(CompilerClamp, PackingRoundTripsInMesa) {
	REQUIRE_GL();
	for (float v : {0.0f, 0.1234567f, 0.5f, 0.70710677f, 0.999f, 0.00390625f}) {
		SCOPED_TRACE(v);
		// Packing multiplies by falling powers of 256 and keeps the fractions, then takes from
		// each channel the part its finer neighbour holds. For 0.70710677, 256 times the value is
		// about 181.019, so w becomes 181/256 = 0.70703125 and the remainder goes to the other
		// channels.
		Compiled pack = CompileFor(Target::Glsl, "r1", "ValueToRGB(u0.x)");
		Compiled unpack = CompileFor(Target::Glsl, "r0", "RGBToValue(r1)");
		Strings lines = pack.lines;
		lines.insert(lines.end(), unpack.lines.begin(), unpack.lines.end());
		// Must come last, since unpacking ends by writing all of r0. The pixel then carries the
		// restored value in x and the coarsest channel in y.
		lines.push_back("r0.y = r1.w"); // the most significant eight bits sit in w
		std::string error;
		std::vector<float> pixel = DrawGlsl(lines, {{"u0", {v, 0, 0, 0}}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		EXPECT_NEAR(pixel[0], v, 1e-4);
		// The tolerance is far below one step of 1/256, so a w that is off by a single step fails.
		EXPECT_NEAR(pixel[1], std::floor(v * 256.0) / 256.0, 1e-6);
	}
	struct Case {
		const char* expression;
		std::array<double, 4> expected;
	} cases[] = {
	    {"clamp(u0,u1.x,u1.y)", {-0.25, 0.5, 1.25, 1.0}},
	    {"saturate(u0)", {0.0, 0.5, 1.0, 1.0}},
	    {"ConvertClipZ(u0.w)", {0.0, 0.0, 0.0, 0.0}}, // z = 1 maps to 0
	    {"ConvertClipZ(u1.x)", {0.625, 0.625, 0.625, 0.625}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(Target::Glsl, "r0", c.expression);
		// The draw is compared through r0, so a value held under another name is moved there
		// first.
		if (r.value != "r0") r.lines.push_back("r0 = " + r.value);
		std::string error;
		// The bounds -0.25 and 1.25 lie outside 0..1, so clamp cannot pass by saturating: -1
		// becomes -0.25 and 3 becomes 1.25. ConvertClipZ of -0.25 gives 0.5 + 0.125 = 0.625.
		std::vector<float> pixel =
		    DrawGlsl(r.lines, {{"u0", {-1.0f, 0.5f, 3.0f, 1.0f}}, {"u1", {-0.25f, 1.25f, 0, 0}}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], c.expected[size_t(k)], 1e-6) << k;
	}
}

// Checks only that the HLSL text is accepted; the values are compared in the GLSL draw above.
TEST(CompilerClamp, HlslFormsValidate) {
	for (const char* e :
	     {"clamp(u0,u1.x,u1.y)", "saturate(u0)", "ValueToRGB(u0.x)", "RGBToValue(u0)", "ConvertClipZ(u0.z)"}) {
		Compiled r = CompileFor(Target::Hlsl3, "r0", e);
		GlCompileResult checked = ValidateHlsl(r.lines);
		EXPECT_TRUE(checked.ok) << e << "\n" << checked.log;
	}
}

} // namespace
