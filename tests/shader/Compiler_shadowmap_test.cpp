// The shadow-map and view-bounds built-ins: their lines per target, the temporaries the depth test
// gives back, and in Mesa the shadow-map coordinates, the bounds tests and the depth test against
// a depth packed into an RGBA8 texture.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "GlRender.h"
#include "LibraryTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

TEST(CompilerShadowMap, FormsPerTarget) {
	struct Case {
		Target target;
		const char* destination;
		const char* expression;
		// An empty list means the call must emit nothing, yet still raise no error and still name
		// its destination as the value.
		Strings lines;
	} cases[] = {
	    {Target::Glsl,
	     "r0",
	     "ProcessShadowCoord(u0)",
	     {"r3.w = 1.0 / u0.w", "r0.xy = u0.xy * r3.ww", "r0.xy = vec2(0.5,0.5) + vec2(0.5,0.5) * r0.xy"}},
	    {Target::Hlsl3,
	     "r0",
	     "ProcessShadowCoord(u0)",
	     {"r3.w = 1.0f / u0.w", "r0.xy = u0.xy * r3.ww", "r0.xy = float2(0.5f,0.5f) + float2(0.5f,-0.5f) * r0.xy"}},
	    {Target::Arb, "r0", "ProcessShadowCoord(r4)", {}},
	    {Target::Hlsl4,
	     "r0.x",
	     "BoundsViewIntegrate(u0)",
	     {"if (u0.x < 0.001f) r0.x = 1.0f", "if (u0.y < 0.001f) r0.x = 1.0f", "if (u0.x > 0.999f) r0.x = 1.0f",
	      "if (u0.y > 0.999f) r0.x = 1.0f", "if (u0.z < 0.001f) r0.x = 1.0f"}},
	    {Target::Glsl, "r0", "BoundsViewIntegrate(u0)", {}}, // a whole register: no test at all
	    {Target::Metal,
	     "r0",
	     "BoundsView(u0)",
	     {"r0.w = 1.0f", "if (u0.x < 0.001f) r0.w = 0.0f", "if (u0.y < 0.001f) r0.w = 0.0f",
	      "if (u0.x > 0.999f) r0.w = 0.0f", "if (u0.y > 0.999f) r0.w = 0.0f", "if (u0.z < 0.001f) r0.w = 0.0f"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		Compiled r = CompileFor(c.target, c.destination, c.expression);
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.lines, c.lines);
		EXPECT_EQ(r.value, c.destination);
	}
	Compiled g = CompileFor(Target::Glsl, "r0.y", "BoundsViewAffect(u0)");
	// Five bounds tests of four lines each make 20, so the fifth, the one on z, starts at index
	// 16.
	ASSERT_EQ(g.lines.size(), 20u);
	EXPECT_EQ(Strings(g.lines.begin(), g.lines.begin() + 4), (Strings{"if (u0.x < 0.001)", "{", "r0.y = 0.0", "}"}));
	EXPECT_EQ(g.lines[16], "if (u0.z < 0.001)");
	for (const char* e :
	     {"ProcessShadowCoord()", "ProcessShadowCoord(u0,u1)", "CalculateShadowMapping(u0,u1.z)", "BoundsView()"}) {
		auto vp = ProgramFor(Target::Glsl);
		Compiled r = CompileFor(*vp, "r0", e);
		EXPECT_TRUE(vp->parameterError) << e;
		EXPECT_EQ(r.value, "") << e;
	}
	for (const char* e : {"ProcessShadowCoord(u0)", "BoundsView(u0)", "BoundsViewAffect(u0)"}) {
		// The coordinate call gets a whole register and the bounds tests a single component, since
		// a bounds test on a whole register can come out empty, as the BoundsViewIntegrate row
		// above shows.
		GlCompileResult checked = ValidateHlsl(CompileFor(Target::Hlsl3, e[0] == 'P' ? "r0" : "r0.x", e).lines);
		EXPECT_TRUE(checked.ok) << e << checked.log;
	}
}

// The lines of the depth test after its nested texture read, which the test supplies itself.
Strings AfterTextureRead(const Strings& lines, const std::string& T) {
	// rfind with position 0 is a prefix test. The matching line stays in the result as element 0,
	// so the indexes checked below count from the line that unpacks the depth.
	for (size_t i = 0; i < lines.size(); i++)
		if (lines[i].rfind(T + ".x = dot(", 0) == 0) return Strings(lines.begin() + long(i), lines.end());
	return {};
}

// In the CompileFor cases the depth test works in r3; here a fourth register is held first, so the
// built-in must move on to r4 and leave r3 alone.
TEST(CompilerShadowMap, DepthTestKeepsTheStatementsTemporaries) {
	auto vp = ProgramFor(Target::Glsl);
	vp->new_temp_register(), vp->new_temp_register(), vp->new_temp_register();
	int held = vp->new_temp_register(); // a temporary of the statement around the call
	vp->inPixelProgram = 1;
	vp->new_psvector("u0"), vp->new_psvector("u1");
	nstrings = 0;
	CList<Code> list;
	char* value = vp->compile("CalculateShadowMapping(u0,u1.z,0)", vp->scratch_copy("r0"), &list);
	EXPECT_STREQ(value, "r0");
	// The registers from r0 to the one after held must still be marked in use. Had the call
	// released held, a later part of the outer statement could overwrite it.
	for (int r = 0; r <= held + 1; r++) EXPECT_EQ(vp->temporaryInUse[r], 1) << "r" << r;
	Strings lines = AfterTextureRead(Lines(list), "r4");
	// 23 lines: the unpacking dot, the comparison, five bounds tests of four lines and the final
	// move (1 + 1 + 20 + 1).
	ASSERT_EQ(lines.size(), 23u);
	EXPECT_EQ(lines[1], "r4.x = ( u1.z >= r4.x ) ? 1.0 : 0.0");
	EXPECT_EQ(lines[2], "if (u0.x < 0.001)");
	EXPECT_EQ(lines[4], "r4.x = 0.0");
	EXPECT_EQ(lines[22], "r0.x = r4.x"); // a whole register gets only its x
	Compiled h = CompileFor(Target::Hlsl3, "d.x", "CalculateShadowMappingIntegrate(u0,u1.z,0)");
	Strings hl = AfterTextureRead(h.lines, "r3");
	// In Hlsl3 a bounds test is one line, hence 1 + 1 + 5 + 1. The Integrate form swaps the two
	// results, 0 when the reference reaches the stored depth, and so writes 1 for a point outside.
	ASSERT_EQ(hl.size(), 8u);
	EXPECT_EQ(hl[1], "r3.x = ( u1.z >= r3.x ) ? 0.0f : 1.0f");
	EXPECT_EQ(hl[2], "if (u0.x < 0.001f) r3.x = 1.0f");
	EXPECT_EQ(hl[7], "d.x = r3.x");
}

std::vector<float> Draw(const Strings& lines, const std::vector<float>& u0, const std::vector<float>& u1,
                        const std::vector<unsigned char>& texel, std::string* error) {
	std::string fragment = "uniform sampler2D smp;\n" + GlslFragment(lines);
	GlCompileResult checked = GlslangValidate(fragment.c_str(), "frag");
	if (!checked.ok) {
		*error = checked.log + fragment;
		return {};
	}
	GlDrawInput input;
	input.vertex = "attribute vec4 VertexPosition;\nvoid main()\n{\ngl_Position = VertexPosition;\n}\n";
	input.fragment = fragment.c_str();
	input.vectors = {{"u0", u0}, {"u1", u1}};
	input.quad = FullQuad(1, 1, 1, 1);
	input.sampler = "smp";
	input.textureSize = 1;
	input.texels = texel;
	return GlDraw(input, 1, 1, error);
}

TEST(CompilerShadowMap, ValuesInMesa) {
	REQUIRE_GL();
	// ProcessShadowCoord(1, -1, 0.3, 2): x/w = 0.5 and y/w = -0.5 to 0.75 and 0.25; z and w untouched
	Compiled p = CompileFor(Target::Glsl, "r0", "ProcessShadowCoord(u0)");
	// r0 starts as u1, all sevens, so components the call must not write can be recognised
	// afterwards.
	Strings lines = {"r0 = u1"};
	lines.insert(lines.end(), p.lines.begin(), p.lines.end());
	std::string error;
	std::vector<float> pixel = Draw(lines, {1, -1, 0.3f, 2}, {7, 7, 7, 7}, {0, 0, 0, 0}, &error);
	ASSERT_EQ(pixel.size(), 4u) << error;
	EXPECT_NEAR(pixel[0], 0.75, 1e-6);
	EXPECT_NEAR(pixel[1], 0.25, 1e-6);
	EXPECT_EQ(pixel[2], 7.0f);
	EXPECT_EQ(pixel[3], 7.0f);

	// The stored depth of texel (0, 0, 128, 100): 100/255 + (128/255)/256.
	const std::vector<unsigned char> texel = {0, 0, 128, 100};
	const double stored = 100.0 / 255 + 128.0 / 255 / 256;
	struct Case {
		std::array<float, 4> point;
		float depth;
		// Expected x from CalculateShadowMapping and y from the Integrate form; in each row one is
		// 1 minus the other.
		float shadowed, integrated;
	} cases[] = {
	    {{0.5f, 0.5f, 0.5f, 1}, float(stored + 0.002), 1, 0},     {{0.5f, 0.5f, 0.5f, 1}, float(stored - 0.002), 0, 1},
	    {{0.001f, 0.999f, 0.5f, 1}, float(stored + 0.002), 1, 0}, // on the bounds: inside
	    {{0.0005f, 0.5f, 0.5f, 1}, float(stored + 0.002), 0, 1},  {{0.5f, 1.2f, 0.5f, 1}, float(stored + 0.002), 0, 1},
	    {{0.5f, 0.5f, 0.0f, 1}, float(stored + 0.002), 0, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.point[0]) + "," + std::to_string(c.point[1]) + "," + std::to_string(c.point[2]) +
		             " depth " + std::to_string(c.depth));
		Strings all;
		for (const char* e : {"CalculateShadowMapping(u0,u1.z,0)", "CalculateShadowMappingIntegrate(u0,u1.z,0)"}) {
			// CalculateShadowMapping has 22 characters, so e[22] is '(' for the plain form and 'I'
			// for Integrate. Separate components let one pixel carry both results, with BoundsView
			// adding its own in w.
			Compiled r = CompileFor(Target::Glsl, e[22] == 'I' ? "r0.y" : "r0.x", e);
			Strings rest = AfterTextureRead(r.lines, "r3");
			ASSERT_FALSE(rest.empty()) << Joined(r.lines);
			all.push_back("r3 = texture2D(smp, u0.xy)");
			all.insert(all.end(), rest.begin(), rest.end());
		}
		Compiled b = CompileFor(Target::Glsl, "r0", "BoundsView(u0)");
		all.insert(all.end(), b.lines.begin(), b.lines.end());
		std::vector<float> out = Draw(all, {c.point.begin(), c.point.end()}, {0, 0, c.depth, 0}, texel, &error);
		ASSERT_EQ(out.size(), 4u) << error;
		EXPECT_EQ(out[0], c.shadowed);
		EXPECT_EQ(out[1], c.integrated);
		const auto& q = c.point;
		// The same limits recomputed on the CPU. The shader rejects with strict < and >, so points
		// exactly on a limit count as inside, and z has only a lower one.
		bool inside = q[0] >= 0.001f && q[1] >= 0.001f && q[0] <= 0.999f && q[1] <= 0.999f && q[2] >= 0.001f;
		EXPECT_EQ(out[3], inside ? 1.0f : 0.0f);
	}
}

} // namespace
