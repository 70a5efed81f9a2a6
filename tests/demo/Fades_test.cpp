// Fades drawn by the render interface into a small window of a private X server and read back from the frame: the
// opacity of the counter, its clamps, the colours of the two directions, the letterbox band, and the states left.
#include "EffectHarness.h"
#include "../platform/PrivateServer.h"
#include "demo/Fades.h"
#include "demo/Initialise.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/TextureAPI.h"
#include "scene/ZEB.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

extern ZEB Scene;

namespace {

PrivateServer gFadeServer(640, 480);
pid_t gFadeOwner = getpid();
constexpr int kW = 320, kH = 240;

class Fades : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		fxtest::CloseVideo(); // the effect harness's window, when an earlier suite opened it
		setenv("LP_NUM_THREADS", "1", 0);
		ASSERT_TRUE(gFadeServer.Start()) << "cannot start Xvfb";
		atexit([] {
			if (getpid() == gFadeOwner) gFadeServer.Stop();
		});
		int w = kW, h = kH;
		ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true)) << "no window with an OpenGL context";
		ASSERT_EQ(GLDispatchLoadPlatform(), 0) << "GL entry points missing";
		ASSERT_EQ(Render.InitVideoWindowed(kW, kH, 0), 1);
	}
	static void TearDownTestSuite() {
		Render.DeInitVideo();
		CloseWindowC();
		gFadeServer.Stop();
	}
	void SetUp() override {
		Render.SetParams(9, 13);
		Render.InitViewport(); // as every frame of the sequence starts
		COUNTER_FADE = 0.0f;
		INCREMENT_FADE = 1.0f;
		fade_start = fade_end = 0;
	}
	// Fills the frame with one grey level through GL itself.
	static void Clear(float level) {
		Render.Flush();
		glDisable(GL_SCISSOR_TEST);
		glClearColor(level, level, level, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	// The red channel of every pixel of the frame, top row first.
	static std::vector<int> Frame() {
		Render.Flush();
		glFinish();
		std::vector<unsigned char> px((size_t)kW * kH * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		std::vector<int> red((size_t)kW * kH);
		for (int y = 0; y < kH; y++)
			for (int x = 0; x < kW; x++) red[(size_t)y * kW + x] = px[((size_t)(kH - 1 - y) * kW + x) * 4];
		return red;
	}
};

TEST_F(Fades, CounterGivesTheOpacityAndDirectionTheColour) {
	InitFade();
	struct Case {
		float counter, increment;
		int start, end;
		float background;
		int expected;
	} cases[] = {
	    {63, 1, 0, 0, 1.0f, 128},  // 64 after the step: half black over white
	    {63, 1, 1, 0, 0.0f, 128},  // the fade in takes fade_start's white
	    {-9, -1, 0, 0, 1.0f, 0},   // -10: below 0 the quad stays opaque
	    {-9, -1, 0, 1, 0.0f, 255}, // the fade out takes fade_end's white
	    {-9, -1, 1, 0, 1.0f, 0},   // ... and ignores fade_start
	    {96, 1, 0, 0, 1.0f, 193},  // 97: a = 31/128, so 255 x 97/128 remains
	};
	for (const Case& c : cases) {
		Clear(c.background);
		COUNTER_FADE = c.counter;
		INCREMENT_FADE = c.increment;
		fade_start = c.start;
		fade_end = c.end;
		Fade(1.0f);
		EXPECT_FLOAT_EQ(COUNTER_FADE, c.counter + c.increment);
		std::vector<int> red = Frame();
		int off = 0;
		for (int v : red) off += std::abs(v - c.expected) > 1;
		EXPECT_EQ(off, 0) << "counter " << c.counter + c.increment << " corner " << red[0] << " centre "
		                  << red[(size_t)kH / 2 * kW + kW / 2];
	}
}

TEST_F(Fades, AWindowOpenedAfterTheFirstClosedFadesAsTheFirstDid) {
	// A program that closes its window and opens another, the renderer torn down as the suites do between them:
	// the start on the second window must not keep the quad buffers and programs of the first's context, which
	// died with it.
	std::vector<int> frames[2];
	for (int run = 0; run < 2; run++) {
		if (run == 1) {
			Render.DeInitVideo();
			CloseWindowC();
			int w = kW, h = kH;
			ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true)) << "no second window";
			ASSERT_EQ(GLDispatchLoadPlatform(), 0);
			ASSERT_EQ(Render.InitVideoWindowed(kW, kH, 0), 1);
			SetUp();
		}
		InitFade();
		Clear(1.0f);
		COUNTER_FADE = 63.0f; // 64 after the step: half black over white
		Fade(1.0f);
		frames[run] = Frame();
		int off = 0;
		for (int v : frames[run]) off += std::abs(v - 128) > 1;
		EXPECT_EQ(off, 0) << "window " << run + 1 << ": centre " << frames[run][(size_t)kH / 2 * kW + kW / 2];
	}
	EXPECT_TRUE(frames[0] == frames[1]);
}

TEST_F(Fades, AtTheTopNothingIsDrawnButTheStatesAreSet) {
	InitFade();
	Render.SetParams(4, 0);
	Render.SetParams(4, 4);
	Render.SetParams(6, 1);
	Render.SetParams(1, 0);
	Clear(1.0f);
	COUNTER_FADE = 127.0f;
	Fade(5.0f);
	EXPECT_EQ(COUNTER_FADE, 128.0f);
	for (int v : Frame()) ASSERT_EQ(v, 255);
	EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
	GLint front = 0;
	glGetIntegerv(GL_FRONT_FACE, &front);
	EXPECT_EQ(front, GL_CW);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Fades, LetterboxedFadeCoversOnlyTheBand) {
	InitFade2(0, 0);
	Clear(1.0f);
	COUNTER_FADE = 15.0f;
	Fade2(1.0f); // 16 of 32: half covered
	std::vector<int> red = Frame();
	for (int y = 0; y < kH; y++) {
		int expected = (y >= 80 && y < kH - 80) ? 128 : 255;
		for (int x = 0; x < kW; x++) ASSERT_LE(std::abs(red[(size_t)y * kW + x] - expected), 1) << x << ", " << y;
	}
	Clear(1.0f);
	COUNTER_FADE = 30.0f;
	Fade2(5.0f);
	EXPECT_EQ(COUNTER_FADE, 32.0f);
	for (int v : Frame()) ASSERT_EQ(v, 255);
}

TEST_F(Fades, InitialisersAndClosers) {
	first_fade = 1;
	Render.FreeAllTextures();
	InitFade(1, 0);
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 64);
	EXPECT_EQ(first_fade, 0);
	EXPECT_EQ(fade_start, 1);
	EXPECT_EQ(fade_end, 0);
	EXPECT_EQ(COUNTER_FADE, 0.0f);
	EXPECT_EQ(INCREMENT_FADE, 1.0f);

	TabKeys[32] = 1;
	CloseFade();
	EXPECT_EQ(TabKeys[32], 0);
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 0);

	// Made once only: the second start finds the texture gone and leaves it so.
	COUNTER_FADE = 50.0f;
	INCREMENT_FADE = -1.0f;
	InitFade(0, 1);
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 0);
	EXPECT_EQ(fade_end, 1);
	EXPECT_EQ(COUNTER_FADE, 0.0f);
	EXPECT_EQ(INCREMENT_FADE, 1.0f);

	InitFade2(0, 0);
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 64);
	Render.FreeAllTextures();
	fade_start = fade_end = 1;
	InitFade();
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 64);
	EXPECT_EQ(fade_start + fade_end, 0);

	TabKeys[32] = 1;
	CloseFade2();
	EXPECT_EQ(TabKeys[32], 0);
	EXPECT_EQ(Render.GetWidthTexture(FADE_TEXTURE), 64);
}

} // namespace

// The shared procedural textures, read back from GL whole and compared with the formulas evaluated here.
namespace {

// A texel of a disc: inside (255) or outside (0) radius r. A texel exactly at distance r is left open (-1): its
// distance comes from the processor's reciprocal-square-root estimate, whose last bit differs between processor
// makers, so either side is right there. Every other texel is about 1/(2r) or more away from the rim.
int DiscTexel(int dx, int dy, int r) {
	const int q = dx * dx + dy * dy;
	if (q == r * r) return -1;
	return q < r * r ? 255 : 0;
}

std::vector<unsigned char> TextureTexels(int slot, int* size) {
	CTextureAPI* t = Render.TextureContainer ? Render.TextureContainer->get(slot) : nullptr;
	*size = t ? t->width : 0;
	std::vector<unsigned char> px((size_t)*size * *size * 4);
	if (!t) return px;
	glBindTexture(GL_TEXTURE_2D, t->apiID);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

TEST_F(Fades, SetUpTexturesMatchTheirFormulas) {
	Render.FreeAllTextures();
	Scene.Renderer = &Render;
	Initialise();
	struct Expect {
		int slot, size;
		std::function<std::array<int, 4>(int, int)> texel;
	} expects[] = {
	    {1024, 32,
	     [](int, int) {
		     return std::array<int, 4>{255, 255, 255, 255};
	     }},
	    {1023, 32,
	     [](int, int) {
		     return std::array<int, 4>{255, 255, 255, 255};
	     }},
	    {4, 256,
	     [](int, int) {
		     return std::array<int, 4>{255, 255, 255, 255};
	     }},
	    {1022, 128,
	     [](int x, int y) {
		     int v = DiscTexel(x - 64, y - 64, 64);
		     return std::array<int, 4>{v, v, v, v};
	     }},
	    {998, 256,
	     [](int x, int y) {
		     int v = DiscTexel(x - 128, y - 128, 128);
		     return std::array<int, 4>{v, v, v, 255};
	     }},
	    {999, 256,
	     [](int x, int y) {
		     double nx = 128 - x, ny = 128 - y, nz = 128, n = std::sqrt(nx * nx + ny * ny + nz * nz);
		     return std::array<int, 4>{(int)(nx / n * 127 + 128), (int)(ny / n * 127 + 128), (int)(nz / n * 127 + 128),
		                               255};
	     }},
	};
	for (const Expect& e : expects) {
		int size = 0;
		std::vector<unsigned char> px = TextureTexels(e.slot, &size);
		ASSERT_EQ(size, e.size) << "slot " << e.slot;
		int off = 0, first = -1;
		for (int y = 0; y < size; y++)
			for (int x = 0; x < size; x++) {
				std::array<int, 4> want = e.texel(x, y);
				for (int c = 0; c < 4; c++) {
					// the normals are computed here in double precision: the float rounding may move one step
					int tolerance = e.slot == 999 && c < 3 ? 1 : 0;
					const int got = px[((size_t)y * size + x) * 4 + c];
					const bool open = want[c] < 0 && (got == 0 || got == 255);
					if (!open && std::abs(got - want[c]) > tolerance) {
						off++;
						if (first < 0) first = y * size + x;
					}
				}
			}
		EXPECT_EQ(off, 0) << "slot " << e.slot << " first texel off " << first % e.size << ", " << first / e.size;
	}
	// The texels named for the loading frame and the cards.
	int size = 0;
	std::vector<unsigned char> disc = TextureTexels(1022, &size);
	auto at = [&](const std::vector<unsigned char>& p, int s, int x, int y, int c) {
		return (int)p[((size_t)y * s + x) * 4 + c];
	};
	EXPECT_EQ(at(disc, 128, 64, 64, 3), 255);
	EXPECT_EQ(at(disc, 128, 0, 0, 3) + at(disc, 128, 0, 0, 0), 0);
	EXPECT_EQ(at(disc, 128, 10, 64, 0) + at(disc, 128, 10, 64, 3), 510);
	std::vector<unsigned char> dome = TextureTexels(999, &size);
	EXPECT_EQ(at(dome, 256, 128, 128, 0), 128);
	EXPECT_EQ(at(dome, 256, 128, 128, 2), 255);
	EXPECT_EQ(at(dome, 256, 0, 128, 0), 217);
	EXPECT_EQ(at(dome, 256, 0, 128, 1), 128);
	EXPECT_EQ(at(dome, 256, 0, 128, 2), 217);
	EXPECT_EQ(Scene.progressCallback, nullptr);
	Render.FreeAllTextures();
}

} // namespace
