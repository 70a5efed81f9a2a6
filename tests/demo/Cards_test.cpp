// The cards under the stepped clock in a small window of a private X server: the timing of the fades and the hold
// against the load time, the mosaic's blocks and picture, Escape at the polls, a missing picture, and the bars.
#include "EffectHarness.h"
#include "DemoHarness.h"
#include "demo/Cards.h"
#include "demo/Demo.h"
#include "demo/Fades.h"
#include "render/GLDispatch.h"
#include "render/TextureAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using demo_test::Frame;
using demo_test::Harness;

constexpr int kW = 256, kH = 256; // the mosaic's blocks of 128 per side are 2 pixels wide
PrivateServer gCardServer(640, 480);
pid_t gCardOwner = getpid();

std::string gFolder;

// A picture written through the engine's PNG writer: RGB, w x h, colour of each texel from the function.
std::string WritePicture(const std::string& name, int w, int h,
                         const std::function<void(int, int, unsigned char*)>& at) {
	std::vector<unsigned char> rgba((size_t)w * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			unsigned char* p = &rgba[((size_t)y * w + x) * 4];
			at(x, y, p);
			p[3] = 255;
		}
	IMAGE_DATAS picture;
	picture.data = rgba.data();
	picture.width = w;
	picture.height = h;
	const std::string path = gFolder + "/" + name;
	EXPECT_TRUE(QUICKSAVE_PNG(path.c_str(), &picture, 0));
	picture.data = nullptr;
	return path;
}

class Cards : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		fxtest::CloseVideo(); // the effect harness's window, when an earlier suite opened it
		Harness::LowThreads();
		ASSERT_TRUE(gCardServer.Start()) << "cannot start Xvfb";
		atexit([] {
			if (getpid() == gCardOwner) gCardServer.Stop();
		});
		char templ[] = "/tmp/demo_cards_XXXXXX";
		gFolder = mkdtemp(templ);
		WX = kW;
		WY = kH;
		ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, true)) << "no window with an OpenGL context";
		ASSERT_EQ(GLDispatchLoadPlatform(), 0) << "GL entry points missing";
		ASSERT_EQ(Render.InitVideoWindowed(kW, kH, 0), 1);
		InitFade();
	}
	static void TearDownTestSuite() {
		std::filesystem::remove_all(gFolder);
		Render.DeInitVideo();
		CloseWindowC();
		gCardServer.Stop();
	}
	void SetUp() override {
		Render.SetParams(9, 13);
		Render.InitViewport();
		for (int& k : TabKeys) k = 0;
		harness.width = kW;
		harness.height = kH;
		harness.recordFrames = true;
	}
	void TearDown() override {
		harness.Stop();
		ClearKeysC(); // an Escape scripted down whose release the test did not reach
	}
	static bool CardHeld() { return Render.TextureContainer->is(CARD_TEXTURE); }
	static std::string White() {
		return WritePicture("white.png", 64, 32, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 255; });
	}
	// Every pixel of the frame within 1 of the level, all three channels.
	static int Off(const Frame& f, double level) {
		int off = 0;
		for (unsigned char v : f.rgb) off += std::abs(v - level) > 1.0;
		return off;
	}
	Harness harness;
};

TEST_F(Cards, DrawImageFadesInHoldsWhatTheLoadLeavesAndFadesOut) {
	const std::string path = White();
	struct Case {
		double load; // seconds
		int holdMs;
		int fadeOutFrames; // frames drawn while b falls
	} cases[] = {{0.0, 7240, 1}, {1.0, 6240, 1}, {0.51, 6730, 1}, {8.0, 0, 8}};
	// the hold takes off the load, the fade in and the whole picture's frame, and leaves room for the two frames
	// after it: the card lasts its 7.46 s whatever its load, unless the load alone is longer
	for (const Case& c : cases) {
		harness = Harness();
		harness.width = kW;
		harness.height = kH;
		harness.recordFrames = true;
		harness.loadTime = c.load;
		harness.Start();
		EXPECT_TRUE(DrawImage((char*)path.c_str()));
		harness.Stop();
		EXPECT_EQ(harness.loads, c.load > 0 ? 1 : 0);
		// the sleeps: the load (when it takes time) and the hold
		std::vector<double> waits = harness.sleeps;
		if (c.load > 0) {
			ASSERT_FALSE(waits.empty());
			EXPECT_DOUBLE_EQ(waits.front(), c.load);
			waits.erase(waits.begin());
		}
		double held = 0.0;
		for (double w : waits) held += w;
		EXPECT_NEAR(held * 1000.0, c.holdMs, 1e-6) << "load " << c.load;
		if (c.holdMs > 0) {
			EXPECT_NEAR(harness.Now(), 7.46, 1e-6) << "load " << c.load;
		}
		ASSERT_EQ(harness.frames.size(), 8u + 1u + c.fadeOutFrames + 1u) << "load " << c.load;
		for (int k = 0; k < 8; k++)
			EXPECT_EQ(Off(harness.frames[k], 255.0 * 0.125 * k), 0)
			    << "fade-in frame " << k << ": " << harness.frames[k].At(10, 10, 0);
		// the hold shows the whole picture; the first step after the hold counts the hold: one frame at full
		// brightness, then the black frame
		EXPECT_EQ(Off(harness.frames[8], 255.0), 0);
		EXPECT_EQ(Off(harness.frames[9], 255.0), 0);
		for (int k = 1; k < c.fadeOutFrames; k++)
			EXPECT_EQ(Off(harness.frames[9 + k], 255.0 * (1.0 - 0.125 * k)), 0) << "fade-out frame " << k;
		EXPECT_EQ(Off(harness.frames.back(), 0.0), 0);
		EXPECT_FALSE(CardHeld());
	}
}

TEST_F(Cards, OnFramesLongerThanItsFadeInTheHoldShowsThePicture) {
	// Frames of up to six times the whole fade in (8 ticks): the frame on the screen through the hold, the last one
	// presented before it, is the picture at full brightness, and the hold lasts the card's time less its frames.
	const std::string path = White();
	for (const double step : {0.02, 0.1, 0.3, 0.5, 1.0}) {
		harness = Harness();
		harness.width = kW;
		harness.height = kH;
		harness.recordFrames = true;
		harness.frameStep = step;
		harness.Start();
		EXPECT_TRUE(DrawImage((char*)path.c_str()));
		harness.Stop();
		ASSERT_GE(harness.frames.size(), 3u) << step;
		size_t held = 0; // the frame before the longest wait between two frames
		for (size_t k = 1; k < harness.frames.size(); k++)
			if (harness.frames[k].time - harness.frames[k - 1].time >
			    harness.frames[held + 1].time - harness.frames[held].time)
				held = k - 1;
		// the card's 7.46 s less its fade in's frames (8 ticks of them), the whole picture's and the two after
		EXPECT_GT(harness.frames[held + 1].time - harness.frames[held].time,
		          7.46 - (std::ceil(0.16 / step - 1e-9) + 3.5) * step)
		    << step;
		EXPECT_EQ(Off(harness.frames[held], 255.0), 0) << "frame step " << step << ": the hold shows frame " << held
		                                               << " at " << (int)harness.frames[held].At(10, 10, 0);
		EXPECT_EQ(Off(harness.frames.back(), 0.0), 0) << step;
	}
}

TEST_F(Cards, MosaicBlocksAndQuads) {
	// blocks per side of the level's mosaic, and the quads per side that draw it in the 256 x 256 window: no more
	// than a pixel's worth
	struct Case {
		float f;
		int blocks, side;
	} cases[] = {{0.0f, 1, 1},      {0.5f, 128, 128}, {0.7f, 251, 251}, {0.75f, 288, 256},
	             {0.95f, 462, 256}, {0.9501f, 1, 1},  {1.0f, 1, 1}};
	const std::string path = White();
	IMAGE_DATAS none;
	(void)none;
	for (const Case& c : cases) {
		EXPECT_EQ(MosaicBlocks(c.f), c.blocks) << c.f;
		EXPECT_EQ(MosaicColumns(c.f), c.side) << c.f;
		EXPECT_EQ(MosaicRows(c.f), c.side) << c.f;
		Render.Flush();
		GLDispatchResetCounts();
		CardMosaic(c.f);
		Render.Flush();
		const unsigned draws =
		    GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements] + GLCallCount[GLF_DrawArrays];
		const long quads = (long)c.side * c.side;
		EXPECT_EQ((long)draws, (quads + 127) / 128) << "f " << c.f << ": batches of 128 quads";
	}
}

TEST_F(Cards, TheFinestLevelsOfALoadedCardAreOnePicture) {
	// From 128 x 128 blocks on, the mosaic of the card's own picture is drawn as one quad (what it shows is the next
	// test's business); coarser levels stay quads, in batches of 128.
	const std::string path = White();
	ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
	struct Case {
		float f;
		unsigned draws;
	} cases[] = {{0.3f, (46 * 46 + 127) / 128}, {0.49f, (123 * 123 + 127) / 128}, {0.5f, 1}, {0.95f, 1}};
	for (const Case& c : cases) {
		Render.SetTexture(CARD_TEXTURE);
		Render.Flush();
		GLDispatchResetCounts();
		CardMosaic(c.f);
		Render.Flush();
		const unsigned draws =
		    GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements] + GLCallCount[GLF_DrawArrays];
		EXPECT_EQ(draws, c.draws) << "f " << c.f;
	}
	ASSERT_TRUE(DrawImageFadeOut());
}

// The texel a linear, repeating fetch of a w x h picture gives at (u, v).
double Fetch(const std::vector<unsigned char>& texels, int w, int h, double u, double v, int k) {
	const double fx = u * w - 0.5, fy = v * h - 0.5;
	const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
	const double ax = fx - x0, ay = fy - y0;
	auto t = [&](int x, int y) {
		x = ((x % w) + w) % w;
		y = ((y % h) + h) % h;
		return (double)texels[((size_t)y * w + x) * 3 + k];
	};
	return (t(x0, y0) * (1 - ax) + t(x0 + 1, y0) * ax) * (1 - ay) +
	       (t(x0, y0 + 1) * (1 - ax) + t(x0 + 1, y0 + 1) * ax) * ay;
}

TEST_F(Cards, MosaicCarriesTheTexelAtEachBlocksCentre) {
	const int w = 32, h = 16;
	std::vector<unsigned char> texels((size_t)w * h * 3);
	const std::string path = WritePicture("checker.png", w, h, [&](int x, int y, unsigned char* p) {
		const bool on = ((x / 4) + (y / 4)) % 2 == 0;
		p[0] = on ? 250 : 10;
		p[1] = (unsigned char)(x * 8);
		p[2] = (unsigned char)(y * 16);
		for (int k = 0; k < 3; k++) texels[((size_t)y * w + x) * 3 + k] = p[k];
	});
	ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
	// Blocks of 2 pixels (128 per side); then 414 per side, finer than the pixels: each pixel carries the texel at
	// its own centre, and the picture is what the 414 blocks would show within the kept pictures' tolerance.
	struct Case {
		float f;
		int blocks, drawn; // per side: the level's blocks, and the blocks drawn in the 256-pixel window
	} cases[] = {{0.5f, 128, 128}, {0.9f, 414, 256}};
	for (const Case& c : cases) {
		Render.BEGIN();
		Render.ClearVideoAndZBuffer();
		Render.SetParams(4, 1);
		Render.SetParams(4, 5);
		Render.SetTexture(CARD_TEXTURE);
		CardMosaic(c.f);
		const Frame f = demo_test::ReadFrame(false, kW, kH);
		Render.END();
		int off = 0, worst = 0;
		double squares = 0.0;
		for (int y = 0; y < kH; y++)
			for (int x = 0; x < kW; x++) {
				const int i = x * c.drawn / kW, j = y * c.drawn / kH;
				// the block of the whole mosaic that holds the pixel's centre
				const int bi = (int)((x + 0.5) * c.blocks / kW), bj = (int)((y + 0.5) * c.blocks / kH);
				for (int k = 0; k < 3; k++) {
					const double want = c.f * Fetch(texels, w, h, (i + 0.5) / c.drawn, (j + 0.5) / c.drawn, k);
					const double whole = c.f * Fetch(texels, w, h, (bi + 0.5) / c.blocks, (bj + 0.5) / c.blocks, k);
					const int d = (int)std::lround(std::abs(f.At(x, y, k) - want));
					worst = std::max(worst, d);
					off += d > 2;
					squares += (f.At(x, y, k) - whole) * (f.At(x, y, k) - whole);
				}
			}
		EXPECT_EQ(off, 0) << "f " << c.f << ": worst " << worst;
		const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squares / (kW * kH * 3.0), 1e-12));
		EXPECT_GT(psnr, 30.0) << "f " << c.f << " against the mosaic of " << c.blocks << " blocks";
	}
	ASSERT_TRUE(DrawImageFadeOut());
}

TEST_F(Cards, FadeInBuildsUpOverFortyTicksAndFadeOutTakesItDown) {
	const std::string path = White();
	// two snapshots at clock times, also written as PNG files
	Harness snaps;
	snaps.width = kW;
	snaps.height = kH;
	snaps.snapshotAt = {0.2, 0.405};
	snaps.pngFolder = gFolder;
	snaps.Start();
	ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
	snaps.Stop();
	ASSERT_EQ(snaps.frames.size(), 2u);
	EXPECT_NEAR(snaps.frames[0].time, 0.2, 1e-9);
	EXPECT_NEAR(snaps.frames[1].time, 0.42, 1e-9) << "the first frame shown at or after 0.405 s";
	EXPECT_EQ(Off(snaps.frames[0], 255.0 * 0.25), 0);
	// ticks 10 and 21 of the build-up: levels 0.25 and 0.525; the files hold the frames as kept
	const struct {
		const char* name;
		size_t frame;
		double level;
	} files[] = {{"/frame_0000.200.png", 0, 0.25}, {"/frame_0000.420.png", 1, 0.525}};
	for (const auto& file : files) {
		IMAGE_DATAS saved;
		ASSERT_TRUE(READ_PNG((gFolder + file.name).c_str(), &saved, 0)) << file.name;
		ASSERT_EQ(saved.width, kW);
		ASSERT_EQ(saved.height, kH);
		size_t off = 0;
		for (size_t i = 0; i < (size_t)kW * kH; i++)
			for (int k = 0; k < 3; k++) off += saved.data[i * 4 + k] != snaps.frames[file.frame].rgb[i * 3 + k];
		EXPECT_EQ(off, 0u) << file.name;
		EXPECT_NEAR(saved.data[(kH / 2 * kW + kW / 2) * 4], 255.0 * file.level, 1.0) << file.name;
		free(saved.data);
	}
	Render.FreeTexture(CARD_TEXTURE);
	harness.Start();
	ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
	// faderinout 0, 0.025, ..., 0.95: a mosaic frame while the build-up ends nearer its 40 ticks with it than without
	// it, then the whole picture: 40 frames, the 0.8 s of the build-up
	EXPECT_EQ(harness.frames.size(), 39u + 1u);
	EXPECT_EQ(Off(harness.frames[0], 0.0), 0) << "f = 0: one black block";
	EXPECT_EQ(Off(harness.frames[20], 255.0 * 0.5), 0);
	EXPECT_EQ(Off(harness.frames.back(), 255.0), 0);
	EXPECT_TRUE(CardHeld()) << "the picture stays for the second half";
	harness.frames.clear();
	ASSERT_TRUE(DrawImageFadeOut());
	// Levels 1, 0.975, ... down to the last that ends nearer the 40 ticks with its frame than without it, then the
	// black frame: 40 frames.
	float level = 1.0f, step = 0.0f;
	size_t mosaics = 0;
	for (; level > 0.0f && level - 1.5f * step > 0.0f; mosaics++) level -= step = 1.0f * 0.025f;
	EXPECT_EQ(mosaics, 39u);
	EXPECT_EQ(harness.frames.size(), mosaics + 1u);
	EXPECT_EQ(Off(harness.frames[0], 255.0), 0);
	EXPECT_EQ(Off(harness.frames.back(), 0.0), 0);
	EXPECT_FALSE(CardHeld());
}

TEST_F(Cards, EscapeEndsACardAtAPoll) {
	const std::string path = White();
	struct Case {
		const char* name;
		bool (*card)(char*);
		double at;
		size_t frames;
	} cases[] = {{"DrawImage, held from the start", DrawImage, 0.0, 0},
	             {"DrawImage, during the fade in", DrawImage, 0.05, 3},
	             {"DrawImageFadeIn, during the build-up", DrawImageFadeIn, 0.1, 5}};
	for (const Case& c : cases) {
		Render.FreeTexture(CARD_TEXTURE);
		for (int& k : TabKeys) k = 0;
		harness = Harness();
		harness.width = kW;
		harness.height = kH;
		harness.recordFrames = true;
		harness.Script(c.at, 27, true);
		harness.Script(c.at + 10.0, 27, false);
		harness.Start();
		EXPECT_FALSE(c.card((char*)path.c_str())) << c.name;
		harness.Stop();
		EXPECT_EQ(harness.frames.size(), c.frames) << c.name << ": no frame after the poll";
		EXPECT_TRUE(CardHeld()) << c.name << ": slot 450 is left as it was";
	}
	Render.FreeTexture(CARD_TEXTURE);
}

TEST_F(Cards, AMissingPictureShowsBlackForTheUsualTimeAndSaysSo) {
	harness.Start();
	const std::string missing = gFolder + "/absent.png";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(DrawImage((char*)missing.c_str()));
	const std::string said = testing::internal::GetCapturedStderr();
	harness.Stop();
	EXPECT_EQ(said, "demo: " + missing + ": missing; the card shows black\n");
	EXPECT_FALSE(CardHeld());
	ASSERT_EQ(harness.frames.size(), 11u);
	for (const Frame& f : harness.frames) EXPECT_EQ(Off(f, 0.0), 0);
	double held = 0.0;
	for (double w : harness.sleeps) held += w;
	EXPECT_NEAR(held, 7.24, 1e-9);
}

TEST_F(Cards, BarsAtTheTopAndTheBottom) {
	Render.SetParams(9, 13);
	Render.ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
	BordsNoirs();
	const Frame f = demo_test::ReadFrame(false, kW, kH);
	int off = 0;
	for (int y = 0; y < kH; y++)
		for (int x = 0; x < kW; x++) off += f.At(x, y, 1) != ((y < 80 || y >= kH - 80) ? 0 : 255);
	EXPECT_EQ(off, 0);
}

TEST_F(Cards, TheBuiltUpPictureIsTheSourceScaledToTheWindow) {
	// A smooth abstract picture: two crossing gradients and a soft ring.
	const std::string path = WritePicture("source.png", 128, 64, [](int x, int y, unsigned char* p) {
		const double r = std::hypot(x - 64.0, (y - 32.0) * 2.0);
		p[0] = (unsigned char)(x * 2);
		p[1] = (unsigned char)(y * 4);
		p[2] = (unsigned char)(127.5 + 127.5 * std::cos(r / 8.0));
	});
	harness.snapshotAt = {0.0};
	harness.recordFrames = true;
	harness.Start();
	ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
	harness.Stop();
	const std::string shown = gFolder + "/shown.png", scaled = gFolder + "/scaled.png";
	ASSERT_TRUE(demo_test::SaveFramePng(harness.frames.back(), shown));
	const std::string size = std::to_string(kW) + "x" + std::to_string(kH) + "!";
	ASSERT_EQ(system(("/usr/bin/convert " + path + " -resize " + size + " " + scaled).c_str()), 0);
	FILE* p = popen(("/usr/bin/compare -metric PSNR " + shown + " " + scaled + " null: 2>&1").c_str(), "r");
	ASSERT_NE(p, nullptr);
	char out[128] = {};
	const size_t n = fread(out, 1, sizeof out - 1, p);
	pclose(p);
	out[n] = 0;
	EXPECT_GT(atof(out), 30.0) << out;
	ASSERT_TRUE(DrawImageFadeOut());
}

TEST_F(Cards, TwoRunsGiveTheSameFrames) {
	const std::string path = WritePicture("rings.png", 64, 64, [](int x, int y, unsigned char* p) {
		p[0] = (unsigned char)((x * y) & 255);
		p[1] = (unsigned char)(x * 4);
		p[2] = (unsigned char)(255 - y * 4);
	});
	std::vector<std::vector<unsigned char>> runs[2];
	for (auto& run : runs) {
		for (int& k : TabKeys) k = 0;
		harness = Harness();
		harness.width = kW;
		harness.height = kH;
		harness.recordFrames = true;
		harness.loadTime = 0.3;
		harness.Script(0.5, 32, true);
		harness.Script(0.6, 32, false);
		harness.Start();
		ASSERT_TRUE(DrawImageFadeIn((char*)path.c_str()));
		ASSERT_TRUE(DrawImageFadeOut());
		harness.Stop();
		for (const Frame& f : harness.frames) run.push_back(f.rgb);
	}
	ASSERT_EQ(runs[0].size(), runs[1].size());
	ASSERT_GT(runs[0].size(), 40u);
	for (size_t i = 0; i < runs[0].size(); i++) EXPECT_TRUE(runs[0][i] == runs[1][i]) << "frame " << i;
}

// The harness's run that rasterises only the frames it reads: the frame a snapshot falls due at is drawn whole, the
// others are not (the window keeps the last drawn one), and a frame read back that was not drawn whole is counted:
// one that nothing asked for, and one whose clear went to the discard before a sleep brought a snapshot due.
TEST_F(Cards, TheHarnessDrawsOnlyTheFramesItReads) {
	harness = Harness();
	harness.width = kW;
	harness.height = kH;
	harness.drawOnlyReadFrames = true;
	harness.snapshotAt = {0.06, 0.13};
	const auto frame = [](int level, int sleepMs) {
		Render.SetParams(9, 13);
		Render.ClearVideoAndZBuffer(level / 255.0f, level / 255.0f, level / 255.0f);
		if (sleepMs) Sleep(sleepMs);
		Render.FlipDoubleBuffer();
	};
	harness.Start();
	for (int k = 0; k < 5; k++) frame(40 + 40 * k, 0); // shown at 0, 0.02, ..., 0.08
	const Frame last = harness.ReadPresented();
	EXPECT_EQ(harness.cutFramesRead, 1);
	frame(20, 50); // begun at 0.10, shown at 0.15
	harness.Stop();
	ASSERT_EQ(harness.frames.size(), 2u);
	EXPECT_NEAR(harness.frames[0].time, 0.06, 1e-9);
	EXPECT_EQ(Off(harness.frames[0], 160), 0) << "the snapshot's frame, drawn";
	EXPECT_EQ(Off(last, 160), 0) << "the frame after it, not drawn";
	EXPECT_NEAR(harness.frames[1].time, 0.15, 1e-9);
	EXPECT_EQ(Off(harness.frames[1], 160), 0) << "its clear discarded";
	EXPECT_EQ(harness.cutFramesRead, 2);
	// and with the harness stopped, drawing is whole again
	frame(100, 0);
	EXPECT_EQ(Off(demo_test::ReadShownFrame(kW, kH), 100), 0);
}

} // namespace
