// The steps that draw quads of the screen's or a surface's size, drawn at the program's screen sizes with the
// program's 1,024-pixel surfaces: a card, a build-up, a flight over its picture, and the ripple over its grey
// backdrop (the skull and the fractal surface draw the same backdrop through the same routine, hidden there behind
// their sky). Each quarter of the screen, across and down, is lit in the frame looked at: a quad sized by the other
// target leaves a band uncovered. Small scenes and pictures of the test's own; one process per size (the window is
// made once a process).
#include "EffectHarness.h"

#include "demo/Cards.h"
#include "demo/EffectSkeleton.h"
#include "demo/EffectShadows.h"
#include "demo/Effects.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

// The lit share (brightest channel at 10 or more) of each quarter of the frame: four bands down, then four across.
std::vector<double> QuarterLight(const std::vector<unsigned char>& rgb, int w, int h) {
	std::vector<double> lit(8, 0.0);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
			if (std::max({p[0], p[1], p[2]}) < 10) continue;
			lit[(size_t)(y * 4 / h)] += 1.0;
			lit[4 + (size_t)(x * 4 / w)] += 1.0;
		}
	for (int q = 0; q < 4; q++) {
		lit[(size_t)q] /= (double)w * (h / 4.0);
		lit[4 + (size_t)q] /= (double)h * (w / 4.0);
	}
	return lit;
}

class ScreenSizes : public EffectFolderTest {
protected:
	int width = 0, height = 0;

	void SetUp() override {}
	void Open(int w, int h) {
		width = w;
		height = h;
		std::string why;
		ASSERT_TRUE(OpenVideoAt(w, h, 1024, &why)) << why;
		ASSERT_EQ(Render.ScreenWidth, w);
		ASSERT_EQ(Render.ScreenHeight, h);
		EnterFolder();
		ASSERT_EQ(mkdir("data", 0755), 0);
		// Pictures lit all over and a plate for the ripple.
		for (const char* picture : {"data/code.png", "data/logo.png", "data/prelude1.png", "data/envmap.png"})
			ASSERT_TRUE(
			    WritePng(picture, 64, 32, [](int x, int y) { return (x + y) % 2 ? 0x60A0E0FFu : 0xC08040FFu; }));
		ASSERT_TRUE(SavePlateScene("data/ripple.zeb"));
	}
	void TearDown() override {
		gCapture.onPresent = nullptr;
		HoldKey(27, false);
		EffectFolderTest::TearDown();
	}

	// Runs a step on frames of perSwap seconds up to frame `look`, which must have every quarter lit, then holds
	// Escape down (the step ends at its next poll).
	void Step(const char* name, double perSwap, size_t look, const std::function<void()>& run) {
		SCOPED_TRACE(std::string(name) + " at " + std::to_string(width) + " x " + std::to_string(height));
		std::vector<double> lit;
		gCapture.Reset();
		gCapture.limit = 0; // the frame is read here, whole
		gCapture.onPresent = [&](size_t n) {
			if (n != look) return;
			lit = QuarterLight(ReadScreen(width, height), width, height);
			HoldKey(27, true);
		};
		StartClock(perSwap);
		run();
		StopClock();
		gCapture.onPresent = nullptr;
		HoldKey(27, false);
		EffectEndKeys();
		ASSERT_EQ(lit.size(), 8u) << gCapture.presented << " frames";
		const char* quarter[8] = {"top band",  "second band",   "third band",   "bottom band",
		                          "left band", "second column", "third column", "right band"};
		for (int q = 0; q < 8; q++) EXPECT_GE(lit[(size_t)q], 0.9) << quarter[q];
	}

	void AllSteps() {
		char code[] = "data/code.png", logo[] = "data/logo.png", prelude[] = "data/prelude1.png";
		// The card: frame 1 is the picture whole, the one its hold shows.
		Step("card", 0.5, 1, [&] { EXPECT_FALSE(DrawImage(code)); });
		// The build-up's closing frame (the second on frames of 0.5 s), the whole picture left for the next step.
		Step("build-up", 0.5, 1, [&] { EXPECT_TRUE(DrawImageFadeIn(logo)); });
		Render.FreeTexture(CARD_TEXTURE);
		// The flight over its picture and the ripple over its backdrop, past their fade in of 16 ticks (a frame of 20
		// ticks, the first of none).
		PreloadFlapping(); // the scene the program preloads for the opening flights
		Step("flight", 0.4, 1, [&] { EXPECT_FALSE(MonarchDebut(300, 2, prelude)); });
		Scene.Clean();
		Step("ripple", 0.4, 1, [&] { EXPECT_FALSE(Ripple(0)); });
	}
};

TEST_F(ScreenSizes, At1024x768EveryQuarterIsLit) {
	Open(1024, 768);
	if (HasFatalFailure()) return;
	AllSteps();
}

TEST_F(ScreenSizes, At1920x1080EveryQuarterIsLit) {
	Open(1920, 1080);
	if (HasFatalFailure()) return;
	AllSteps();
}

} // namespace
