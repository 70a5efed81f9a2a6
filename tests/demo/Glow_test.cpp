// The glow in a small window of a private X server whose surfaces are as large as the screen, so that one screen
// pixel is one surface texel: the passes' formulas, how many passes each variant draws, the arithmetic of the
// composed picture, and the scene alone when there is no pass.
#include "EffectHarness.h"
#include "DemoHarness.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "render/GLDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kSide = 256;
PrivateServer gGlowServer(640, 480);
pid_t gGlowOwner = getpid();

class Glow : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		fxtest::CloseVideo(); // the effect harness's window, when an earlier suite opened it
		demo_test::Harness::LowThreads();
		ASSERT_TRUE(gGlowServer.Start()) << "cannot start Xvfb";
		atexit([] {
			if (getpid() == gGlowOwner) gGlowServer.Stop();
		});
		int w = kSide, h = kSide;
		ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true)) << "no window with an OpenGL context";
		ASSERT_EQ(GLDispatchLoadPlatform(), 0) << "GL entry points missing";
		Render.SetParams(8, 50040);
		for (int code = 50038; code <= 50040; code++) Render.SetTileSecondary(code, kSide);
		ASSERT_EQ(Render.InitVideoWindowed(kSide, kSide, 0), 1);
		ASSERT_TRUE(Render.UseSecondary);
		InitFade(); // the white texture 1200 paints the test pictures
	}
	static void TearDownTestSuite() {
		Render.DeInitVideo();
		CloseWindowC();
		gGlowServer.Stop();
	}
	void SetUp() override {
		Render.SetParams(9, 13);
		Render.InitViewport();
	}
	// Fills surface 1 with one opaque grey level.
	static void SceneSurface(float level) {
		Render.SetParams(9, 50039);
		Render.ClearVideoAndZBuffer(level, level, level, 1.0f);
		Render.SetParams(9, 13);
	}
	static void Screen(float level) {
		Render.SetParams(9, 13);
		Render.ClearVideoAndZBuffer(level, level, level, 1.0f);
	}
	static int Draws() {
		return (int)(GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements] + GLCallCount[GLF_DrawArrays]);
	}
	static demo_test::Frame Shown() { return demo_test::ReadFrame(false, kSide, kSide); }
};

TEST_F(Glow, PassFormulas) {
	// GlowRender(9, 0.5, 1): offsets from 0.0556 to 0.5, strengths from 0.1575 down to 0.0175
	EXPECT_NEAR(GlowPassOffset(0, 9, 0.5f), 0.0556f, 5e-5f);
	EXPECT_FLOAT_EQ(GlowPassOffset(8, 9, 0.5f), 0.5f);
	EXPECT_NEAR(GlowPassStrength(0, 9, 1.0f), 0.1575f, 1e-6f);
	EXPECT_NEAR(GlowPassStrength(8, 9, 1.0f), 0.0175f, 1e-6f);
	EXPECT_NEAR(GlowPassStrength(4, 9, 2.0f), 2 * 0.45f * (0.35f - 4 * 0.35f / 9), 1e-6f);
}

// A uniform scene makes every blur tap read the same texel. The renderer's blur sums its four taps times the colour,
// so each pass adds four times its strength of the scene; the screen holds the scene plus those passes, each
// rounded to 8 bits as it is added into the glow surface.
TEST_F(Glow, VariantsDrawTheirPassesAndAddThemToTheScene) {
	const float level = 0.1f;
	struct Case {
		const char* name;
		void (*glow)(int, float, float);
		int count;
		float strength;
		int first; // the first pass drawn
	} cases[] = {
	    {"GlowRender 9", GlowRender, 9, 1.0f, 0},     {"GlowRender 9 half", GlowRender, 9, 0.5f, 0},
	    {"GlowRender 1", GlowRender, 1, 1.0f, 0},     {"GlowRender 0", GlowRender, 0, 1.0f, 0},
	    {"GlowRenderaa 9", GlowRenderaa, 9, 1.0f, 1}, {"GlowRenderaa 1", GlowRenderaa, 1, 1.0f, 1},
	};
	for (const Case& c : cases) {
		SceneSurface(level);
		Screen(0.0f);
		Render.Flush();
		GLDispatchResetCounts();
		c.glow(c.count, 0.5f, c.strength);
		Render.Flush();
		const int draws = Draws();
		int passes = c.count - c.first;
		if (passes < 0) passes = 0;
		EXPECT_EQ(draws, passes + 2) << c.name << ": the passes and the two composing quads";
		double glow = 0.0;
		for (int i = c.first; i < c.count; i++)
			glow = std::min(255.0, std::round(glow + 4 * 255.0 * level * 0.05 * c.count * c.strength *
			                                             (0.35 - i * 0.35 / c.count)));
		const double want = std::min(255.0, std::round(255.0 * level) + glow);
		const demo_test::Frame f = Shown();
		int off = 0;
		for (size_t i = 0; i < f.rgb.size(); i++) off += std::abs(f.rgb[i] - want) > 2;
		EXPECT_EQ(off, 0) << c.name << ": centre " << f.At(kSide / 2, kSide / 2, 0) << " want " << want;
	}
}

TEST_F(Glow, WithoutPassesTheScreenIsTheSceneSurface) {
	// A picture of four coloured quarters in surface 1.
	Render.SetParams(9, 50039);
	Render.ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 1.0f);
	Render.SetParams(6, 0);
	Render.SetParams(1, 0);
	Render.SetParams(4, 0);
	Render.SetTexture(FADE_TEXTURE);
	const float h = kSide / 2.0f;
	Render.Quad(0, 0, h, h, 0, 0, 1, 1, 1.0f, 0.0f, 0.0f, 1.0f);
	Render.Quad(h, 0, h, h, 0, 0, 1, 1, 0.0f, 1.0f, 0.0f, 1.0f);
	Render.Quad(0, h, h, h, 0, 0, 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
	Render.Quad(h, h, h / 2, h, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 1.0f);
	Render.Flush();
	unsigned char* pixels = nullptr;
	int w = 0, hh = 0;
	ASSERT_TRUE(Render.GetDataSecondary(50039, &pixels, &w, &hh));
	ASSERT_EQ(w, kSide);
	ASSERT_EQ(hh, kSide);
	std::vector<unsigned char> surface(pixels, pixels + (size_t)w * hh * 4);
	delete[] pixels;
	Render.SetParams(9, 13);
	Screen(1.0f);
	GlowRender(0, 0.5f, 1.0f);
	const demo_test::Frame f = Shown();
	// The surface reads back top row first, like the frame.
	int off = 0;
	for (int y = 0; y < kSide; y++)
		for (int x = 0; x < kSide; x++)
			for (int c = 0; c < 3; c++)
				off += f.At(x, y, c) != surface[((size_t)y * kSide + x) * 4 + c];
	EXPECT_EQ(off, 0) << "top left " << f.At(0, 0, 0) << "," << f.At(0, 0, 1) << "," << f.At(0, 0, 2);
	// and the picture is the one drawn: red at the top left, blue below it, grey in a quarter of the bottom right
	EXPECT_EQ(f.At(10, 10, 0), 255);
	EXPECT_EQ(f.At(10, 10, 2), 0);
	EXPECT_EQ(f.At(10, kSide - 10, 2), 255);
	EXPECT_NEAR(f.At(kSide / 2 + 10, kSide - 10, 1), 128, 1);
	EXPECT_EQ(f.At(kSide - 10, kSide - 10, 1), 0);
}

// The composed picture of a test scene against the passes evaluated on the processor: each pass is the renderer's
// blur (the four taps shifted by the offset towards each corner, bilinear, summed and times the pass colour), added
// into the 8-bit glow surface; the screen is the scene plus the glow. The scene is centred and symmetric in both
// axes, so the orientation of the tap sets on the surface does not enter the comparison.
TEST_F(Glow, ComposedPictureMatchesTheEvaluatedPasses) {
	Render.SetParams(9, 50039);
	Render.ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 1.0f);
	Render.SetParams(6, 0);
	Render.SetParams(1, 0);
	Render.SetParams(4, 0);
	Render.SetTexture(FADE_TEXTURE);
	Render.Quad(64, 64, 128, 128, 0, 0, 1, 1, 0.6f, 0.5f, 0.3f, 1.0f);
	Render.Quad(96, 96, 64, 64, 0, 0, 1, 1, 1.0f, 0.9f, 0.8f, 1.0f);
	Render.Flush();
	const demo_test::Frame surface = demo_test::ReadSurface(50039);
	ASSERT_EQ(surface.width, kSide);
	ASSERT_EQ(surface.height, kSide);
	std::vector<double> scene(surface.rgb.begin(), surface.rgb.end());
	// bilinear fetch with the surface texture's repeat
	auto fetch = [&](double u, double v, int k) {
		const double fx = u * kSide - 0.5, fy = v * kSide - 0.5;
		const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
		const double ax = fx - x0, ay = fy - y0;
		auto t = [&](int x, int y) {
			x = ((x % kSide) + kSide) % kSide;
			y = ((y % kSide) + kSide) % kSide;
			return scene[((size_t)y * kSide + x) * 3 + k] / 255.0;
		};
		return (t(x0, y0) * (1 - ax) + t(x0 + 1, y0) * ax) * (1 - ay) +
		       (t(x0, y0 + 1) * (1 - ax) + t(x0 + 1, y0 + 1) * ax) * ay;
	};
	const int count = 3;
	const float radius = 0.2f;
	std::vector<double> glow((size_t)kSide * kSide * 3, 0.0);
	for (int i = 0; i < count; i++) {
		const double o = (i + 1) * (double)radius / count;
		const double st = 0.05 * count * (0.35 - i * 0.35 / count);
		for (int y = 0; y < kSide; y++)
			for (int x = 0; x < kSide; x++) {
				const double s = (x + 0.5) / kSide, t = (y + 0.5) / kSide;
				for (int k = 0; k < 3; k++) {
					const double taps = fetch(o + (1 - o) * s, o + (1 - o) * t, k) + fetch((1 - o) * s, o + (1 - o) * t, k) +
					                    fetch(o + (1 - o) * s, (1 - o) * t, k) + fetch((1 - o) * s, (1 - o) * t, k);
					double& g = glow[((size_t)y * kSide + x) * 3 + k];
					g = std::min(255.0, std::round(g + 255.0 * st * taps));
				}
			}
	}
	Screen(0.0f);
	GlowRender(count, radius, 1.0f);
	const demo_test::Frame f = Shown();
	int off = 0, worst = 0;
	for (int y = 0; y < kSide; y++)
		for (int x = 0; x < kSide; x++)
			for (int k = 0; k < 3; k++) {
				const size_t at = ((size_t)y * kSide + x) * 3 + k;
				const int want = (int)std::min(255.0, scene[at] + glow[at]);
				const int d = std::abs(f.At(x, y, k) - want);
				worst = std::max(worst, d);
				off += d > 2;
			}
	EXPECT_EQ(off, 0) << "worst difference " << worst;
	// and the glow reaches past the picture: a pixel outside both squares is lit
	EXPECT_GT(f.At(40, 128, 0), 0);
	EXPECT_EQ(scene[((size_t)128 * kSide + 40) * 3], 0.0);
}

TEST_F(Glow, Eval2AddsTheSceneOntoTheScreen) {
	struct Case {
		void (*glow)(int, float, float);
		double want;
	} cases[] = {{GlowRendeval2, 255.0 * 0.2 + 255.0 * 0.4}, {GlowRender, 255.0 * 0.4}};
	for (const Case& c : cases) {
		SceneSurface(0.4f);
		Screen(0.2f);
		c.glow(0, 0.5f, 1.0f);
		const demo_test::Frame f = Shown();
		EXPECT_NEAR(f.At(kSide / 2, kSide / 2, 1), c.want, 1.5);
		EXPECT_NEAR(f.At(3, kSide - 3, 0), c.want, 1.5);
	}
}

} // namespace
