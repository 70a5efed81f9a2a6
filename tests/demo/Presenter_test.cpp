// The picture presenter under the stepped clock in a window of a private X server: the progress and its sleeps
// for each kind, Escape and the skips, the tiles of each screen width, and the resampling of the picture.
#include "EffectHarness.h"
#include "DemoHarness.h"
#include "demo/Presenter.h"
#include "render/GLDispatch.h"
#include "render/TextureAPI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using demo_test::Harness;

constexpr int kW = 640, kH = 480;
constexpr int kBase = 600;
PrivateServer gPresenterServer(800, 600);
pid_t gPresenterOwner = getpid();
std::string gFolder;

std::vector<unsigned char> Picture(int w, int h, const std::function<void(int, int, unsigned char*)>& at) {
	std::vector<unsigned char> rgba((size_t)w * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			at(x, y, &rgba[((size_t)y * w + x) * 4]);
			rgba[((size_t)y * w + x) * 4 + 3] = 255;
		}
	return rgba;
}

std::string Save(const std::string& name, std::vector<unsigned char>& rgba, int w, int h) {
	IMAGE_DATAS picture;
	picture.data = rgba.data();
	picture.width = w;
	picture.height = h;
	const std::string path = gFolder + "/" + name;
	EXPECT_TRUE(QUICKSAVE_PNG(path.c_str(), &picture, 0));
	picture.data = nullptr;
	return path;
}

// The presenter's rule, written out: x steps by sw / dw in single precision, y = h x sh / dh, each blend truncated;
// the last destination column blends only vertically and the last source row only horizontally.
std::vector<unsigned char> Reference(const std::vector<unsigned char>& src, int sw, int sh, int dw, int dh) {
	std::vector<unsigned char> out((size_t)dw * dh * 4);
	const float step = (float)sw / (float)dw;
	for (int h = 0; h < dh; h++) {
		const float y = (float)h * (float)sh / (float)dh;
		const int ty = (int)y;
		const float fy = y - (float)ty;
		float x = 0.0f;
		for (int i = 0; i < dw; i++) {
			const int tx = (int)x;
			const float fx = x - (float)tx;
			for (int k = 0; k < 4; k++) {
				auto s = [&](int xx, int yy) { return (float)src[((size_t)yy * sw + xx) * 4 + k]; };
				int top, bottom = 0;
				if (i == dw - 1) {
					top = (int)s(tx, ty);
					if (ty + 1 < sh) bottom = (int)s(tx, ty + 1);
				} else {
					top = (int)(s(tx, ty) * (1.0f - fx) + s(tx + 1, ty) * fx);
					if (ty + 1 < sh) bottom = (int)(s(tx, ty + 1) * (1.0f - fx) + s(tx + 1, ty + 1) * fx);
				}
				out[((size_t)h * dw + i) * 4 + k] =
				    (unsigned char)(ty == sh - 1 ? top : (int)((float)top * (1.0f - fy) + (float)bottom * fy));
			}
			x += step;
		}
	}
	return out;
}

class Presenter : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		fxtest::CloseVideo(); // the effect harness's window, when an earlier suite opened it
		Harness::LowThreads();
		ASSERT_TRUE(gPresenterServer.Start()) << "cannot start Xvfb";
		atexit([] {
			if (getpid() == gPresenterOwner) gPresenterServer.Stop();
		});
		char templ[] = "/tmp/demo_present_XXXXXX";
		gFolder = mkdtemp(templ);
		WX = kW;
		WY = kH;
		ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, true)) << "no window with an OpenGL context";
		ASSERT_EQ(GLDispatchLoadPlatform(), 0) << "GL entry points missing";
		ASSERT_EQ(Render.InitVideoWindowed(kW, kH, 0), 1);
	}
	static void TearDownTestSuite() {
		std::filesystem::remove_all(gFolder);
		Render.DeInitVideo();
		CloseWindowC();
		gPresenterServer.Stop();
	}
	void SetUp() override {
		Render.SetParams(9, 13);
		Render.InitViewport();
		for (int& k : TabKeys) k = 0;
		Bouton[0] = Bouton[1] = 0;
		presenter.SetAPI(&Render);
		presenter.SetTextureBase(kBase);
		harness.width = kW;
		harness.height = kH;
	}
	void TearDown() override {
		harness.Stop();
		presenter.Clean();
		presenter.PRESENT_End(&record);
	}
	bool Frame() {
		Render.BEGIN();
		Render.ClearVideoAndZBuffer();
		const bool done = presenter.PRESENT_Do(&record);
		Render.END();
		return done;
	}
	static bool Held(int slot) { return Render.TextureContainer->is(slot); }
	GESTION_PRESENTATION presenter;
	PRESENT record;
	Harness harness;
};

TEST_F(Presenter, ProgressAndSleepsOfAFullPresentation) {
	harness.Start();
	presenter.PRESENT_Begin(&record, 0, 0.01f, nullptr, 1);
	EXPECT_EQ(INIT_GP, 1);
	// the rule in single precision: the call whose addition brings p to 3 finishes
	float p = 0.0f;
	int calls = 0, sleepsMs = 0;
	while (true) {
		calls++;
		sleepsMs += 5;
		p += 0.01f;
		if (p >= 1.0f && p < 2.0f) sleepsMs += 5;
		if (p >= 3.0f) break;
	}
	ASSERT_EQ(calls, 301) << "300 additions of 0.01 stay below 3";
	ASSERT_EQ(sleepsMs, 2005);
	int n = 0;
	bool done = false;
	while (!done && n < 400) {
		done = Frame();
		n++;
	}
	EXPECT_TRUE(done);
	EXPECT_EQ(n, calls);
	double slept = 0.0;
	for (double s : harness.sleeps) slept += s;
	EXPECT_NEAR(slept * 1000.0, sleepsMs, 1e-6);
	EXPECT_EQ(record.p, 3.0f);
	EXPECT_FALSE(presenter.tilesLoaded);
	EXPECT_EQ(record.uploaded, 0);
}

TEST_F(Presenter, EscapeJumpsIntoTheFadeOutAtTheSameBrightness) {
	std::vector<unsigned char> white = Picture(kW, kH, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 255; });
	const std::string path = Save("white.png", white, kW, kH);
	harness.Start();
	presenter.PRESENT_Begin(&record, 0, 0.01f, (char*)path.c_str(), 0);
	record.p = 0.39f;
	TabKeys[27] = 1;
	EXPECT_FALSE(Frame());
	EXPECT_EQ(TabKeys[27], 0) << "the key is consumed";
	EXPECT_NEAR(record.p, 2.6f, 1e-5f);
	// the next frame shows the white picture at brightness 0.4 and alpha 0.4 over black
	Render.BEGIN();
	Render.ClearVideoAndZBuffer();
	EXPECT_FALSE(presenter.PRESENT_Do(&record));
	const demo_test::Frame f = demo_test::ReadFrame(false, kW, kH);
	Render.END();
	EXPECT_NEAR(f.At(kW / 2, kH / 2, 0), 255 * 0.4 * 0.4, 1.5);
	EXPECT_NEAR(f.At(kW - 1, kH - 1, 1), 255 * 0.4 * 0.4, 1.5);
}

// A white picture over black shows u x alpha, with u the brightness (min(1, p) fading in, 3 - p fading out) and
// alpha u x opacity x (2p/3 until p reaches 1.5, then 1), or (2 - 2p/3) x opacity past 1.5 once a kind-4 picture
// is skipped. Each frame draws with the progress it began with.
TEST_F(Presenter, BrightnessAndAlphaFollowTheProgress) {
	std::vector<unsigned char> white = Picture(kW, kH, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 255; });
	const std::string path = Save("white.png", white, kW, kH);
	harness.Start();
	presenter.PRESENT_Begin(&record, 0, 0.001f, (char*)path.c_str(), 0);
	struct Case {
		float p;
		int kind, skip;
		float opacity;
		double grey; // 255 u alpha, by hand
	} cases[] = {
	    {0.3f, 0, 0, 1.0f, 255 * 0.3 * 0.3 * 0.2},     // fading in: u 0.3, alpha 0.3 x 0.2
	    {0.75f, 0, 0, 1.0f, 255 * 0.75 * 0.75 * 0.5},  // u 0.75, alpha 0.75 x 0.5
	    {1.2f, 0, 0, 1.0f, 255 * 0.8},                 // held: u 1, alpha 0.8
	    {1.2f, 0, 0, 0.5f, 255 * 0.4},                 // at half opacity
	    {1.45f, 0, 0, 1.0f, 255 * 1.45 * 2 / 3},       // just below 1.5
	    {1.8f, 0, 0, 1.0f, 255.0},                     // full
	    {2.5f, 0, 0, 1.0f, 255 * 0.5 * 0.5},           // fading out: u 0.5, alpha 0.5
	    {1.8f, 4, 1, 1.0f, 255 * 0.8},                 // skipped: alpha 2 - 1.2
	    {2.4f, 4, 1, 1.0f, 255 * 0.6 * 0.6 * 0.4},     // u 0.6, alpha 0.6 x (2 - 1.6)
	    {1.8f, 4, 0, 1.0f, 255.0},                     // held until skipped
	};
	for (const Case& c : cases) {
		record.kind = (unsigned char)c.kind;
		record.skip = (unsigned char)c.skip;
		record.p = c.p;
		presenter.opacity = c.opacity;
		Render.BEGIN();
		Render.ClearVideoAndZBuffer();
		EXPECT_FALSE(presenter.PRESENT_Do(&record));
		const demo_test::Frame f = demo_test::ReadFrame(false, kW, kH);
		Render.END();
		const std::string what = "p " + std::to_string(c.p) + " kind " + std::to_string(c.kind) + " skip " +
		                         std::to_string(c.skip) + " opacity " + std::to_string(c.opacity);
		// points in four tiles
		const int points[4][2] = {{kW / 2, kH / 2}, {10, 10}, {kW - 1, kH - 1}, {300, 100}};
		for (const auto& xy : points)
			for (int k = 0; k < 3; k++)
				EXPECT_NEAR(f.At(xy[0], xy[1], k), c.grey, 2.0) << what << " at " << xy[0] << "," << xy[1];
	}
	presenter.opacity = 1.0f;
}

TEST_F(Presenter, KindsStartAndFinishApart) {
	presenter.PRESENT_Begin(&record, 2, 0.05f, nullptr, 1);
	EXPECT_FLOAT_EQ(record.p, 1.9f) << "kind 2 starts in the hold";
	// kind 1 finishes as soon as p passes 1.1
	presenter.PRESENT_Begin(&record, 1, 0.1f, nullptr, 1);
	EXPECT_EQ(record.p, 0.0f);
	float p = 0.0f;
	int want = 0;
	do {
		p += 0.1f;
		want++;
	} while (p <= 1.1f);
	int n = 0;
	while (!Frame() && n < 100) n++;
	EXPECT_EQ(n + 1, want);
	EXPECT_GT(record.p, 1.1f);
	EXPECT_LT(record.p, 1.3f);
}

TEST_F(Presenter, KindFourHoldsUntilSkipped) {
	struct Case {
		const char* name;
		bool button;
	} cases[] = {{"Return", false}, {"left button", true}};
	for (const Case& c : cases) {
		presenter.PRESENT_Begin(&record, 4, 0.5f, nullptr, 1);
		for (int i = 0; i < 4; i++) EXPECT_FALSE(Frame()) << c.name;
		EXPECT_EQ(record.p, 2.0f);
		for (int i = 0; i < 3; i++) {
			EXPECT_FALSE(Frame()) << c.name << ": it holds";
			EXPECT_EQ(TestingSkip, 1);
			EXPECT_EQ(record.p, 2.0f);
		}
		if (c.button)
			Bouton[0] = 1;
		else
			TabKeys[13] = 1;
		EXPECT_FALSE(Frame());
		EXPECT_EQ(record.skip, 1) << c.name;
		EXPECT_EQ(c.button ? Bouton[0] : TabKeys[13], c.button ? -1 : 0) << c.name << ": consumed";
		EXPECT_FALSE(Frame());
		EXPECT_EQ(TestingSkip, 0);
		EXPECT_FLOAT_EQ(record.p, 2.5f);
		EXPECT_TRUE(Frame()) << c.name;
		Bouton[0] = 0;
	}
	// without EnableTestSkip nothing skips it
	EnableTestSkip = 0;
	presenter.PRESENT_Begin(&record, 4, 1.0f, nullptr, 1);
	Frame();
	Frame();
	TabKeys[13] = 1;
	EXPECT_FALSE(Frame());
	EXPECT_EQ(record.skip, 0);
	EXPECT_EQ(TabKeys[13], 1);
	EnableTestSkip = 1;
}

TEST_F(Presenter, TilesOfEachWidth) {
	std::vector<unsigned char> src = Picture(64, 48, [](int x, int y, unsigned char* p) {
		p[0] = (unsigned char)(x * 4);
		p[1] = (unsigned char)(y * 5);
		p[2] = 200;
	});
	const std::string path = Save("small.png", src, 64, 48);
	struct Case {
		int width, height, columns, rows;
	} cases[] = {{1024, 768, 4, 3}, {900, 600, 0, 0}, {640, 480, 3, 2}};
	for (const Case& c : cases) {
		Render.ScreenWidth = c.width;
		Render.ScreenHeight = c.height;
		// kind 1 at speed 0.5: the first frame uploads, the third passes 1.1 and frees
		presenter.PRESENT_Begin(&record, 1, 0.5f, (char*)path.c_str(), 0);
		Render.BEGIN();
		int held = 0;
		EXPECT_FALSE(presenter.PRESENT_Do(&record));
		for (int b = 0; b < 5; b++)
			for (int a = 0; a < 5; a++) {
				const bool in = a < c.columns && b < c.rows;
				EXPECT_EQ(Held(kBase + a + 5 * b), in) << c.width << " tile " << a << "," << b;
				held += Held(kBase + a + 5 * b);
			}
		EXPECT_EQ(held, c.columns * c.rows);
		EXPECT_FALSE(presenter.PRESENT_Do(&record));
		EXPECT_TRUE(presenter.PRESENT_Do(&record));
		Render.END();
		for (int s = kBase; s < kBase + 25; s++) EXPECT_FALSE(Held(s)) << c.width << " slot " << s;
	}
	Render.ScreenWidth = kW;
	Render.ScreenHeight = kH;
}

TEST_F(Presenter, ATileReachingPastThePictureIsOpaqueBlackThere) {
	std::vector<unsigned char> pixels(
	    Picture(kW, kH, [](int x, int y, unsigned char* p) { p[0] = (unsigned char)x, p[1] = (unsigned char)y, p[2] = 9; }));
	presenter.PRESENT_Portion256x256(0, 2, 1, (char*)pixels.data(), kW, kH);
	ASSERT_TRUE(Held(kBase + 2 + 5));
	std::vector<unsigned char> tile(256 * 256 * 4);
	glBindTexture(GL_TEXTURE_2D, Render.TextureContainer->get(kBase + 2 + 5)->getApiID());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tile.data());
	int off = 0;
	for (int y = 0; y < 256; y++)
		for (int x = 0; x < 256; x++) {
			const int px = 512 + x, py = 256 + y;
			const bool inside = px < kW && py < kH;
			const unsigned char want[4] = {(unsigned char)(inside ? px : 0), (unsigned char)(inside ? py : 0),
			                               (unsigned char)(inside ? 9 : 0), 255};
			for (int k = 0; k < 4; k++) off += tile[((size_t)y * 256 + x) * 4 + k] != want[k];
		}
	EXPECT_EQ(off, 0);
	Render.FreeTexture(kBase + 2 + 5);
}

TEST_F(Presenter, ResamplingFollowsTheRuleFromThePicturesOwnSize) {
	struct Case {
		int sw, sh;
	} cases[] = {{1024, 768}, {512, 384}};
	for (const Case& c : cases) {
		std::vector<unsigned char> src = Picture(c.sw, c.sh, [](int x, int y, unsigned char* p) {
			p[0] = (unsigned char)((x * 7 + y * 3) & 255);
			p[1] = (unsigned char)((x * x + y) & 255);
			p[2] = (unsigned char)((y * 11) & 255);
		});
		const std::string path = Save("resample.png", src, c.sw, c.sh);
		presenter.PRESENT_Begin(&record, 0, 0.01f, (char*)path.c_str(), 0);
		const std::vector<unsigned char> want = Reference(src, c.sw, c.sh, kW, kH);
		ASSERT_NE(record.pixels, nullptr);
		size_t off = 0;
		for (size_t i = 0; i < want.size(); i++) off += record.pixels[i] != want[i];
		EXPECT_EQ(off, 0u) << c.sw << " x " << c.sh;
	}
	// a load mode other than 0, and a picture that cannot be read, give black
	for (int mode : {1, 2, 0}) {
		record.pixels = (unsigned char*)realloc(record.pixels, 16);
		presenter.PRESENT_Begin(&record, 0, 0.01f, (char*)(gFolder + "/absent.png").c_str(), mode);
		size_t lit = 0;
		for (size_t i = 0; i < (size_t)kW * kH * 4; i++) lit += record.pixels[i] != 0;
		EXPECT_EQ(lit, 0u) << "mode " << mode;
	}
}

} // namespace
