// Every effect step of the chain on the generator's data, drawn alone at the harness's small size on the stepped
// clock, judged by the step rules of StepLooks.h at three times of its length: once the fade in is done, halfway,
// and just before the fade out. The rules themselves are tried on made frames first.
#include "DemoDataCopy.h"
#include "EffectHarness.h"
#include "StepLooks.h"

#include "demo/Demo.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;
using steplook::Image;
using steplook::Kind;

namespace {

Image Flat(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
	Image f;
	f.width = w;
	f.height = h;
	f.rgb.resize((size_t)w * h * 3);
	for (size_t i = 0; i < f.rgb.size(); i += 3) f.rgb[i] = r, f.rgb[i + 1] = g, f.rgb[i + 2] = b;
	return f;
}

void Fill(Image* f, int x0, int y0, int x1, int y1, const std::function<int(int, int)>& level) {
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++)
			for (int c = 0; c < 3; c++) f->rgb[((size_t)y * f->width + x) * 3 + c] = (unsigned char)level(x, y);
}

steplook::Step Plain{0, "made", Kind::Scene, ""};

// The rules on made frames: each rule fails on the frame it is there for, and a frame that shows a step passes.
TEST(StepLooks, RulesCatchWhiteBlackFlatAndShadowlessFrames) {
	const int w = 40, h = 30;
	const Image grey = Flat(w, h, 60, 60, 60);
	Image scene = grey; // a lit object over a tenth of the frame, in shades
	Fill(&scene, 10, 10, 30, 16, [](int x, int) { return 90 + 6 * x; });
	std::string why;
	Image bg;
	ASSERT_TRUE(steplook::Background(Plain, scene, "", &bg, &why)) << why;
	EXPECT_EQ(bg.rgb[0], 60 / 8 * 8 + 4); // the commonest colour
	EXPECT_EQ(steplook::Check(scene, Plain, bg, nullptr), "");

	struct Case {
		const char* what;
		Image frame;
		Kind kind;
		const char* says;
	};
	Image white = scene;
	Fill(&white, 0, 0, w, 6, [](int, int) { return 252; }); // 20 % white
	Image black = Flat(w, h, 0, 0, 0);
	Fill(&black, 0, 0, w, 8, [](int x, int) { return 40 + 4 * x; }); // 73 % black
	Image sky = Flat(w, h, 0, 0, 0);
	Fill(&sky, 0, 0, 1, 1, [](int, int) { return 200; }); // one star of 1,200 pixels
	Image starry = sky;
	for (int k = 0; k < 60; k++) Fill(&starry, (k * 7) % w, (k * 11) % h, (k * 7) % w + 1, (k * 11) % h + 1, [](int, int) { return 200; });
	Image flatWater = grey;
	Fill(&flatWater, 0, 15, w, h, [](int, int) { return 120; }); // water of one level
	Image water = grey;
	Fill(&water, 0, 15, w, h, [](int x, int y) { return 90 + 3 * ((x + 2 * y) % 20); });
	const Case cases[] = {
	    {"blown out", white, Kind::Scene, "pure white"},
	    {"mostly black", black, Kind::Scene, "pure black"},
	    {"only the field", grey, Kind::Scene, "differ from the background"},
	    {"a sky of one star", sky, Kind::Sky, "lit points"},
	    {"flat water", flatWater, Kind::Water, "spreads by 0.0"},
	    {"a little water", scene, Kind::Water, "water covers 10.0 %"},
	};
	for (const Case& c : cases) {
		const steplook::Step step{0, c.what, c.kind, ""};
		Image back;
		ASSERT_TRUE(steplook::Background(step, c.frame, "", &back, &why));
		const std::string said = steplook::Check(c.frame, step, back, nullptr);
		EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
	}
	// a starry sky is mostly black and passes; rippled water passes
	{
		const steplook::Step stars{0, "stars", Kind::Sky, ""};
		Image back = Flat(w, h, 0, 0, 0);
		EXPECT_EQ(steplook::Check(starry, stars, back, nullptr), "");
		const steplook::Step ripple{0, "ripple", Kind::Water, ""};
		ASSERT_TRUE(steplook::Background(ripple, water, "", &back, &why));
		EXPECT_EQ(steplook::Check(water, ripple, back, nullptr), "");
	}
	// the floor: a shadow at 0.8 of the lit floor fails, one at 0.5 passes; too few places are not judged
	{
		const steplook::Step figure{0, "figure", Kind::Figure, ""};
		steplook::FloorRegions floor;
		for (int x = 0; x < 16; x++) floor.shadowed.push_back({x, 20}), floor.lit.push_back({x + 20, 20});
		for (int shade : {80, 50}) {
			Image f = scene;
			Fill(&f, 0, 18, 20, 22, [shade](int, int) { return shade; });
			Fill(&f, 20, 18, 40, 22, [](int, int) { return 100; });
			const std::string said = steplook::Check(f, figure, bg, &floor);
			if (shade == 80) {
				EXPECT_NE(said.find("shadowed floor is 0.80"), std::string::npos) << said;
			} else {
				EXPECT_EQ(said, "");
			}
		}
		floor.lit.resize(steplook::kMinFloorPlaces - 1);
		Image f = scene;
		Fill(&f, 0, 18, 40, 22, [](int, int) { return 100; });
		EXPECT_LT(steplook::Measure(f, bg, &floor).floorRatio, 0);
	}
}

// The run on the generated data is built where the whole-sequence runs are: the trees without the sanitizers,
// which the effect tests already run the same drawing under.
#ifdef DEMO_WHOLE_SEQUENCE
void NoSleep(int) {}

// One effect step run alone: how to start it, its length and when its fades are done, in ticks.
struct StepRun {
	int step;
	double ticks;   // the effect's length
	double fadeIn;  // ticks until the fade in is done
	double fadeOut; // ticks before the end at which the fade out begins
	std::function<bool()> effect;
};

char gPicture[64];
bool Flight(bool debut, int length, int view, const char* picture) {
	snprintf(gPicture, sizeof gPicture, "%s", picture);
	return debut ? MonarchDebut(length, view, gPicture) : Monarch(length, view, gPicture);
}

// The figure step's floor: places in the frame of the floor (y = 5 under translation) in the shadow of the
// figure's body and, at the same distances, to its sides, projected with the renderer's matrices of the shadowed
// floor draw.
steplook::FloorRegions gFloor;
int gDrawInFrame = 0;
bool gFigureStep = false;
void CountDraw() {
	// the depth pass's figure and floor, the shadowed figure, then its floor
	if (++gDrawInFrame != 4 || !gFigureStep) return;
	gFloor = steplook::FloorRegions();
	const CVector P = Render.Lights[0].position;
	float dx = -P.x, dz = -P.z;
	const float len = std::sqrt(dx * dx + dz * dz);
	dx /= len, dz /= len;
	auto project = [](float x, float y, float z, float* sx, float* sy) {
		float a[4] = {x, y, z, 1}, b[4];
		const CMatrix* chain[3] = {&Render.ViewMatrix, &Render.ProjMatrix, &Render.ViewportMatrix};
		for (const CMatrix* M : chain) {
			for (int j = 0; j < 4; j++) b[j] = a[0] * M->m[j] + a[1] * M->m[4 + j] + a[2] * M->m[8 + j] + a[3] * M->m[12 + j];
			if (std::fabs(b[3]) <= 1e-4f) return false; // the renderer's w of a point in front is negative
			for (int k = 0; k < 4; k++) a[k] = b[k] / b[3];
		}
		*sx = a[0], *sy = a[1];
		return true;
	};
	for (float d = 2.0f; d <= 5.0f; d += 0.25f)
		for (float across = -0.3f; across <= 0.31f; across += 0.3f) {
			// in the shadow: away from the light; lit: a quarter turn to either side
			const float places[3][2] = {{dx * d - dz * across, dz * d + dx * across},
			                            {-dz * d + dx * across, dx * d + dz * across},
			                            {dz * d + dx * across, -dx * d + dz * across}};
			for (int k = 0; k < 3; k++) {
				float sx, sy;
				const bool in = project(places[k][0], 5.0f, places[k][1], &sx, &sy);
				if (!in) continue;
				// the figure is drawn into the scene surface, which the glow then lays over the whole frame
				const int t = Render.SurfaceActive;
				const float ws = t >= 0 ? (float)Render.WidthSecondary[t] : (float)kW;
				const float hs = t >= 0 ? (float)Render.HeightSecondary[t] : (float)kH;
				const int x = (int)(sx * (float)kW / ws), y = (int)(sy * (float)kH / hs);
				if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
				(k == 0 ? gFloor.shadowed : gFloor.lit).push_back({x, y});
			}
		}
}

class StepLooksRun : public ::testing::Test {
protected:
	std::string folder, oldDir;
	void SetUp() override {
		std::string why;
		ASSERT_TRUE(OpenVideo(&why)) << why;
		folder = MakeFolder();
		char cwd[4096];
		ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
		oldDir = cwd;
		ASSERT_EQ(chdir(folder.c_str()), 0);
		// STEP_LOOKS_DATA: another data folder to judge (one made by an earlier generator, say) instead of this one's
		if (const char* other = getenv("STEP_LOOKS_DATA")) {
			std::error_code error;
			std::filesystem::copy(other, "data", std::filesystem::copy_options::recursive, error);
			ASSERT_FALSE(error) << other << ": " << error.message();
		} else {
			ASSERT_TRUE(demo_test::CopyDemoData("data", &why)) << why;
		}
		EffectSleep = NoSleep;
	}
	void TearDown() override {
		StopClock();
		EffectSleep = Sleep;
		gCapture.onPresent = nullptr;
		gDraws.active = false;
		gDraws.Reset();
		if (!oldDir.empty()) {
			EXPECT_EQ(chdir(oldDir.c_str()), 0);
		}
		RemoveFolder(folder);
	}
};

TEST_F(StepLooksRun, EveryEffectStepShowsItsPictureAtItsStartMiddleAndEnd) {
	// what the main program loads before the chain
	Scene.lightingMode = 0;
	Scene.Load("data/stars.zeb", 4);
	ASSERT_GT(Scene.nWorldObjects, 0);
	OBJECT_STARS = Scene.WorldObjects[0]->Duplicate2();
	Scene.Clean();
	Scene.lightingMode = 0;
	Scene.Load("data/monarch.zeb", 4);
	const std::vector<StepRun> runs = {
	    {2, 300, 16, 32, [] { return Flight(true, 300, 2, "data/prelude1.png"); }},
	    {3, 350, 16, 32, [] { return Flight(true, 350, 1, "data/prelude2.png"); }},
	    {4, 400, 16, 32, [] { return Flight(true, 400, 3, "data/prelude3.png"); }},
	    {8, 300, 30, 30, [] { return Ripple(0); }},
	    {10, 1350, 32, 32, [] { return Stars(1350); }},
	    {12, 5.7 * 241, 64, 0.2 * 241, [] { return Meuf(0); }},
	    {14, 5.0 / 0.0068965517, 0.5 / 0.0068965517, 0.5 / 0.0068965517, [] { return Skull(0); }},
	    {17, 40.0 / 0.06666667, 32, 8.0 / 0.06666667, [] { return Wormhole(0); }},
	    {18, 2855, 128, 525, [] { return FoetusCaustic(0); }},
	    {19, 500, 16, 32, [] { return Flight(false, 500, 0, "data/end1.png"); }},
	    {20, 500, 16, 32, [] { return Flight(false, 500, 1, "data/end2.png"); }},
	};
	const char* dump = getenv("STEP_LOOKS_PNG");
	const char* only = getenv("STEP_LOOKS_ONLY"); // a few steps, as in "12,18": the others are not run
	for (const StepRun& run : runs) {
		if (only && ("," + std::string(only) + ",").find("," + std::to_string(run.step) + ",") == std::string::npos) continue;
		const steplook::Step* step = steplook::FindStep(run.step);
		ASSERT_NE(step, nullptr);
		// ten frames over the length, whatever it is: the three looked at and the few between
		const double perSwap = run.ticks / 10.0 * 0.02;
		const double span = run.ticks - run.fadeIn - run.fadeOut;
		const double wanted[3] = {run.fadeIn, run.fadeIn + span / 2, run.ticks - run.fadeOut - perSwap / 0.02};
		gCapture.Reset();
		gCapture.limit = 40;
		const bool figure = step->kind == Kind::Figure;
		// per presented frame: whether the effect drew a buffer in it (the card's dissolve before it draws none),
		// and the floor places of a figure frame
		std::vector<steplook::FloorRegions> floors;
		std::vector<bool> drew;
		gDrawInFrame = 0;
		gFigureStep = figure;
		gCapture.onPresent = [&](size_t) {
			floors.push_back(gFloor);
			drew.push_back(gDrawInFrame > 0);
			gFloor = steplook::FloorRegions();
			gDrawInFrame = 0;
			gDraws.draws.clear();
			gDraws.quads.clear();
		};
		gDraws.Reset();
		gDraws.beforeDraw = CountDraw;
		gDraws.active = true;
		StartClock(perSwap);
		EXPECT_TRUE(run.effect()) << step->name;
		gDraws.active = false;
		gCapture.onPresent = nullptr;
		size_t start = 0;
		while (start < drew.size() && !drew[start]) start++;
		ASSERT_GE(gCapture.frames.size(), start + 8) << step->name;
		const double first = gCapture.frames[start].clock;
		int floorJudged = 0;
		for (int k = 0; k < 3; k++) {
			// the frame presented at or just after the wanted time of the effect
			size_t at = start;
			while (at + 1 < gCapture.frames.size() && (gCapture.frames[at].clock - first) / 0.02 < wanted[k]) at++;
			const Frame& got = gCapture.frames[at];
			Image frame;
			frame.width = kW;
			frame.height = kH;
			frame.rgb = got.rgb;
			Image background;
			std::string why;
			ASSERT_TRUE(steplook::Background(*step, frame, "data", &background, &why)) << why;
			const steplook::FloorRegions* floor = figure && at < floors.size() ? &floors[at] : nullptr;
			const steplook::Measures m = steplook::Measure(frame, background, floor);
			floorJudged += m.floorRatio >= 0;
			const double tick = (got.clock - first) / 0.02;
			EXPECT_EQ(steplook::Check(frame, *step, background, floor), "")
			    << "step " << step->number << " at tick " << tick << " of " << run.ticks;
			fprintf(stderr, "step %d tick %.0f: white %.3f black %.3f lit %.3f changed %.3f spread %.1f floor %.2f (%zu, %zu)\n",
			        step->number, tick, m.white, m.black, m.lit, m.changed, m.waterSpread, m.floorRatio,
			        floor ? floor->shadowed.size() : 0, floor ? floor->lit.size() : 0);
			if (dump) {
				char name[512];
				snprintf(name, sizeof name, "%s/step%02d_%d.png", dump, step->number, k);
				std::vector<unsigned char> rgba((size_t)kW * kH * 4, 255);
				for (size_t i = 0; i < (size_t)kW * kH; i++)
					for (int c = 0; c < 3; c++) rgba[i * 4 + c] = frame.rgb[i * 3 + c];
				if (floor && getenv("STEP_LOOKS_DEBUG")) {
					for (const auto& q : floor->shadowed) rgba[((size_t)q.y * kW + q.x) * 4] = 255, rgba[((size_t)q.y * kW + q.x) * 4 + 1] = 0;
					for (const auto& q : floor->lit) rgba[((size_t)q.y * kW + q.x) * 4 + 1] = 255, rgba[((size_t)q.y * kW + q.x) * 4] = 0;
				}
				IMAGE_DATAS pic{};
				pic.data = rgba.data();
				pic.width = kW;
				pic.height = kH;
				QUICKSAVE_PNG(name, &pic, 0);
				pic.data = nullptr;
			}
		}
		// the floor and the shadow's side of it are in view in the first shot
		if (figure) {
			EXPECT_GE(floorJudged, 1);
		}
	}
	Scene.Clean();
}

#endif // DEMO_WHOLE_SEQUENCE

} // namespace
