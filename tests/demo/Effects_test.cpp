// The effect skeleton and the effects MonarchDebut, Monarch and Stars, run in a small window of a private X server
// on a stepped clock, with data the tests make, and judged from the captured frames.
#include "EffectHarness.h"

#include "../base/CountingNew.h"

#include "demo/EffectSkeleton.h"
#include "demo/EffectShadows.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/TextureAPI.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

extern ZEB Scene;


using namespace fxtest;

namespace {

std::vector<int> gSleeps;
void RecordSleep(int ms) {
	gSleeps.push_back(ms);
}

// A small winged mesh: two triangles whose tips move between the keys, so that the flight visibly flaps.
CObject3D* Wing(int keys) {
	auto* m = new CObject3D();
	m->Init(4, 2);
	const float p[4][3] = {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
	for (int v = 0; v < 4; v++) {
		m->Vertices[v].Stok.Init(p[v][0], p[v][1], p[v][2]);
		m->Vertices[v].Norm.Init(0, -1, 0);
		m->Vertices[v].Map.Init(0.5f, 0.5f);
	}
	m->Faces[0].Init(0, 1, 2);
	m->Faces[1].Init(1, 0, 3);
	for (int f = 0; f < 2; f++)
		for (int c = 0; c < 3; c++) m->Faces[f].Map[c].Init(0.5f, 0.5f);
	m->SetFaces();
	m->nKeys = keys;
	for (int k = 0; k < keys; k++) {
		m->Keys[k] = new CShortVertex[4]();
		for (int v = 0; v < 4; v++) {
			const float lift = (v == 0 || v == 1) ? (k % 2 ? 0.8f : -0.8f) : 0.0f;
			m->Keys[k][v].InitStok(p[v][0] * (1.0f + 0.3f * (float)k), lift, p[v][2]);
			m->Keys[k][v].InitNorm(0, -1, 0);
		}
	}
	return m;
}

class DemoEffects : public ::testing::Test {
protected:
	std::string folder;
	std::string oldDir;
	void SetUp() override {
		std::string why;
		ASSERT_TRUE(OpenVideo(&why)) << why;
		folder = MakeFolder();
		ASSERT_FALSE(folder.empty());
		char cwd[4096];
		ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
		oldDir = cwd;
		ASSERT_EQ(chdir(folder.c_str()), 0);
		ASSERT_EQ(mkdir("data", 0755), 0);
		// A bright checked background and an environment picture, both small.
		ASSERT_TRUE(WritePng("data/prelude1.png", 32, 32,
		                     [](int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xE0E0E0FFu : 0x6090C0FFu; }));
		ASSERT_TRUE(WritePng("data/envmap.png", 16, 16, [](int x, int) { return x < 8 ? 0xFF8040FFu : 0x40FF80FFu; }));
		ASSERT_TRUE(WritePng("data/stars.png", 32, 32, [](int x, int y) {
			return (x * 7 + y * 3) % 23 == 0 ? 0xFFFFFFFFu : 0x000010FFu; // sparse stars on a dark sky
		}));
		gSleeps.clear();
		EffectSleep = RecordSleep;
		ResetCaptures();
		TabKeys[27] = TabKeys[32] = 0;
	}
	void TearDown() override {
		StopClock();
		RestoreEffectHooks();
		ResetCaptures();
		if (!oldDir.empty()) {
			EXPECT_EQ(chdir(oldDir.c_str()), 0);
		}
		RemoveFolder(folder);
	}
	// The monarch scene as the main program leaves it preloaded, built in memory.
	static void PreloadMonarch(int keys) {
		Scene.Clean();
		Scene.WorldObjects[0] = Wing(keys);
		Scene.nWorldObjects = 1;
	}
	// The frames with something in the glow, a butterfly in sight; each of them after the fade in and before the fade
	// out of a 60-tick flight (frames 16 to 27) differs from the next, as the butterflies fly on.
	static int ButterfliesInSight(const std::vector<Frame>& frames) {
		int seen = 0;
		for (size_t k = 0; k < frames.size(); k++) {
			if (frames[k].glowMax == 0) continue;
			seen++;
			if (k >= 16 && k < 28 && k + 1 < frames.size()) {
				EXPECT_GT(frames[k].Difference(frames[k + 1]), 0.0) << "frames " << k << ", " << k + 1;
			}
		}
		return seen;
	}
	// Frames of the effect's own loop: after the card or black frames that come before it.
	static std::vector<const Frame*> Lit(double minFraction) {
		std::vector<const Frame*> out;
		for (const Frame& f : gCapture.frames)
			if (f.FractionAbove(16) >= minFraction) out.push_back(&f);
		return out;
	}
};

TEST_F(DemoEffects, CompensationTakesTheLoadOffTheDelay) {
	struct Case {
		double load; // seconds on the stepped clock between TimeInit and the compensation
		int D;
		int late;  // ms the effect starts late
		int sleep; // ms slept, -1 for none
	} cases[] = {
	    {0.5, 500, 0, -1},     // exactly D: no sleep, t = 0
	    {0.6, 500, 100, -1},   // D + 100 ms: t = 5 ticks
	    {0.2, 500, 0, 300},    // early: sleeps the rest
	    {0.0, 3000, 0, 3000},  // nothing to take off
	    {4.0, 3000, 1000, -1}, // late by a second: t = 50 ticks
	};
	CSteppedClock* clock = StartClock(0.0);
	for (const Case& c : cases) {
		gSleeps.clear();
		TimeInit();
		clock->now += c.load;
		const int late = EffectCompensate(c.D);
		EXPECT_EQ(late, c.late) << "load " << c.load;
		EXPECT_FLOAT_EQ((float)late * TICKS_PER_MS, (float)c.late / 20.0f);
		const std::vector<int> slept = c.sleep < 0 ? std::vector<int>{} : std::vector<int>{c.sleep};
		EXPECT_EQ(gSleeps, slept) << "load " << c.load;
	}
}

TEST_F(DemoEffects, MonarchDebutFliesFadesInAndLeavesTheSceneLoaded) {
	PreloadMonarch(2);
	CObject3D* obj = Scene.WorldObjects[0];
	StartClock(0.02); // one tick a frame
	gCapture.surfaces = true;
	gCapture.limit = 40;
	char picture[] = "data/prelude1.png";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(MonarchDebut(60, 2, picture));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "");
	// 60 ticks of one tick each, after a first frame of no time (its step is measured before its swap).
	EXPECT_EQ(gCapture.presented, 61u);
	ASSERT_EQ(gCapture.frames.size(), 40u);
	// Fade in over 128 / 8 = 16 ticks: the brightness climbs until frame 16 and then holds.
	const double plateau = gCapture.frames[20].Mean();
	ASSERT_GT(plateau, 40.0);
	for (int k = 0; k < 14; k++) EXPECT_LT(gCapture.frames[k].Mean(), gCapture.frames[k + 1].Mean()) << k;
	EXPECT_LT(gCapture.frames[13].Mean(), 0.97 * plateau);
	EXPECT_NEAR(gCapture.frames[16].Mean(), plateau, 0.03 * plateau);
	// The butterflies cross the view one after another: while one is in sight the glow has something and the
	// frames change. Which frames they are in sight in follows the generator's state, which the tests before this
	// one have drawn from: the flights of a run's opening are held to their own frames below.
	for (int k = 16; k < 28; k++) EXPECT_GE(gCapture.frames[k].FractionAbove(16), 0.05) << k;
	EXPECT_GE(ButterfliesInSight(gCapture.frames), 6);
	// The fade out begins after t = 28 and covers the frame within 16 ticks.
	EXPECT_LT(gCapture.frames[39].Mean(), 0.5 * plateau);
	EXPECT_EQ(Scene.WorldObjects[0], obj);
	EXPECT_EQ(Scene.nWorldObjects, 1);
	EXPECT_FALSE(Render.IsActiveTexture(2000));
	EXPECT_FALSE(Render.IsActiveTexture(2002));
	Scene.Clean();
}

TEST_F(DemoEffects, TheOpeningFlightsOfARunShowTheirButterflies) {
	// A run draws nothing from the generator before its first flight, and the three flights one after another go
	// on with its sequence: the generator is set where an unseeded process starts it (seed 1), and the flights
	// run as the chain runs them, each with its view.
	const int views[] = {2, 1, 3};
	std::vector<Frame> first;
	for (int pass = 0; pass < 2; pass++) {
		srand(1);
		for (int view : views) {
			PreloadMonarch(2);
			StartClock(0.02);
			gCapture.Reset();
			gCapture.surfaces = true;
			gCapture.limit = 61;
			char picture[] = "data/prelude1.png";
			EXPECT_TRUE(MonarchDebut(60, view, picture)) << view;
			ASSERT_EQ(gCapture.frames.size(), 61u) << view;
			// In sight for a part of the flight and out of it for another: they fly through the view.
			const int seen = ButterfliesInSight(gCapture.frames);
			EXPECT_GE(seen, 6) << "view " << view;
			EXPECT_LT(seen, 61) << "view " << view;
			StopClock();
			Scene.Clean();
			if (pass == 1) break;
			if (view == views[0]) first = gCapture.frames;
		}
	}
	// The first flight again from the same start draws the same frames: what the flights before it left behind
	// (the glow's surfaces, the scene, the fade) changes nothing of it.
	ASSERT_EQ(gCapture.frames.size(), first.size());
	for (size_t k = 0; k < first.size(); k++) {
		EXPECT_EQ(gCapture.frames[k].rgb, first[k].rgb) << "frame " << k;
		EXPECT_EQ(gCapture.frames[k].glowMax, first[k].glowMax) << "frame " << k;
	}
}

TEST_F(DemoEffects, SpaceOrEscapeBeforeTheStartEndAtTheFirstPoll) {
	struct Case {
		int key;
		bool result;
	} cases[] = {{32, true}, {27, false}};
	for (const Case& c : cases) {
		PreloadMonarch(2);
		StartClock(0.02);
		gCapture.Reset();
		PressKey(c.key);
		char picture[] = "data/prelude1.png";
		EXPECT_EQ(MonarchDebut(300, 0, picture), c.result) << c.key;
		EXPECT_EQ(gCapture.presented, 0u) << "no frame is drawn on the poll that ends the effect";
		EXPECT_EQ(TabKeys[27], 0);
		EXPECT_EQ(TabKeys[32], 0);
		ReleaseKey(c.key);
		ReadEvents();
		TabKeys[27] = TabKeys[32] = 0;
		Scene.Clean();
	}
}

TEST_F(DemoEffects, EscapeDuringTheCompensationSleepEndsAtTheFirstPoll) {
	PreloadMonarch(2);
	StartClock(0.02);
	// The key goes down while the effect waits for the music.
	EffectSleep = [](int ms) {
		gSleeps.push_back(ms);
		PressKey(27);
	};
	char picture[] = "data/prelude1.png";
	EXPECT_FALSE(MonarchDebut(300, 0, picture));
	EXPECT_EQ(gSleeps, std::vector<int>{500});
	EXPECT_EQ(gCapture.presented, 0u);
	EXPECT_EQ(TabKeys[27], 0) << "the key is cleared at the end";
	EXPECT_FALSE(Render.IsActiveTexture(2000)) << "cleaned up";
	EXPECT_FALSE(Render.IsActiveTexture(2002));
	ReleaseKey(27);
	ReadEvents();
	TabKeys[27] = 0;
	Scene.Clean();
}

TEST_F(DemoEffects, MissingDataRunsBlackFramesWithOneLine) {
	struct Case {
		int keys; // -1: no world object at all
		const char* expect;
	} cases[] = {{-1, "demo: data/monarch.zeb: missing; the flight shows black\n"},
	             {1, "demo: data/monarch.zeb: its first object has fewer than 2 poses; the flight shows black\n"}};
	for (const Case& c : cases) {
		Scene.Clean();
		if (c.keys >= 0) PreloadMonarch(c.keys);
		StartClock(0.1); // five ticks a frame
		gCapture.Reset();
		char picture[] = "data/prelude1.png";
		testing::internal::CaptureStderr();
		EXPECT_TRUE(MonarchDebut(50, 0, picture));
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.expect), std::string::npos) << err;
		EXPECT_EQ(err.find("MonarchDebut"), std::string::npos)
		    << "the effect's name is not the user's concern: " << err;
		EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
		EXPECT_EQ(gCapture.presented, 11u); // the first frame takes no time
		for (const Frame& f : gCapture.frames) EXPECT_LT(f.Mean(), 1.0);
		Scene.Clean();
	}
	// Stars without its mesh: the same, after the card.
	ASSERT_EQ(OBJECT_STARS, nullptr);
	StartClock(0.1);
	gCapture.Reset();
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Stars(50));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("demo: data/stars.zeb: missing; the stars show black\n"), std::string::npos) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	for (const Frame& f : gCapture.frames) EXPECT_LT(f.Mean(), 1.0);
}

TEST_F(DemoEffects, StarsDrawsTheLatticeAndFreesItsMesh) {
	OBJECT_STARS = Wing(3);
	// The card the effect dissolves once loaded.
	std::vector<char> card(16 * 16 * 4, (char)200);
	Render.CreateTexture(450, 16, 16, card.data(), 16, 16, 0);
	StartClock(0.1);
	gCapture.limit = 48;
	gCapture.surfaces = true;
	EXPECT_TRUE(Stars(100));
	EXPECT_EQ(OBJECT_STARS, nullptr);
	EXPECT_FALSE(Render.IsActiveTexture(2002));
	EXPECT_FALSE(Render.IsActiveTexture(450));
	// The card takes 40 ticks at five a frame, then the effect's 20 frames.
	const std::vector<const Frame*> lit = Lit(0.05);
	ASSERT_GE(lit.size(), 10u);
	int lattice = 0;
	for (const Frame& f : gCapture.frames)
		if (f.draws >= 1332) {
			lattice++;
			EXPECT_LT(f.draws, 1332u + 40u) << "1,331 copies, the sky and the 2D batches";
			EXPECT_GT(f.glowMax, 0u);
		}
	EXPECT_GE(lattice, 18);
	for (size_t k = 0; k + 1 < lit.size(); k++) EXPECT_GT(lit[k]->Difference(*lit[k + 1]), 0.0);
}

TEST_F(DemoEffects, FramesAfterTheFirstAllocateNothing) {
	PreloadMonarch(2);
	StartClock(0.02);
	gCapture.limit = 0; // the capture itself would allocate
	// Counted from the first frame's swap to the last one's: the effect's end, after it, may make what a first
	// release in the process makes (the store of released buffer arrays), as the test runs first or later.
	static std::atomic<long> counted{-1};
	counted = -1;
	gCapture.onPresent = [](size_t n) {
		if (n == 0) countingnew::Arm();
		if (n == 30) counted = countingnew::Disarm();
	};
	char picture[] = "data/prelude1.png";
	EXPECT_TRUE(MonarchDebut(30, 1, picture));
	if (counted.load() < 0) countingnew::Disarm();
	EXPECT_EQ(gCapture.presented, 31u);
	EXPECT_EQ(counted.load(), 0);
	Scene.Clean();
}

TEST_F(DemoEffects, PlacesFollowTheUnseededGenerator) {
	// Earlier effect runs of this process have drawn from the generator: start it again where an unseeded process
	// starts it (seed 1).
	srand(1);
	CVector first[512], second[512];
	MonarchPlaces(first);
	MonarchPlaces(second);
	// The same rule written out on the generator from its unseeded start.
	srand(1);
	for (int pass = 0; pass < 2; pass++) {
		CVector expect[512];
		for (int k = 0; k < 8; k++)
			for (int j = 0; j < 8; j++)
				for (int i = 0; i < 8; i++)
					expect[i + 8 * j + 64 * k].Init(4.0f * i - 16, 4.0f * j - 16, 4.0f * k - 16);
		for (int n = 0; n < 512; n++)
			for (int m = 0; m < 512; m++)
				if (rand() % 100 > 50) std::swap(expect[n], expect[m]);
		const CVector* got = pass == 0 ? first : second;
		for (int n = 0; n < 512; n++) {
			ASSERT_EQ(got[n].x, expect[n].x) << pass << " " << n;
			ASSERT_EQ(got[n].y, expect[n].y) << pass << " " << n;
			ASSERT_EQ(got[n].z, expect[n].z) << pass << " " << n;
		}
	}
	int moved = 0;
	for (int n = 0; n < 512; n++) moved += first[n].x != second[n].x || first[n].z != second[n].z;
	EXPECT_GT(moved, 400) << "the next prelude continues the sequence";
	// Two fresh processes, each drawing from its own unseeded generator, place the butterflies as our first call.
	const std::string script = std::string("/tmp/demofx_places_") + std::to_string(getpid()) + ".py";
	std::ofstream(script)
	    << "import ctypes\nlibc = ctypes.CDLL('libc.so.6')\n"
	       "g = [(4 * (n & 7) - 16, 4 * ((n >> 3) & 7) - 16, 4 * (n >> 6) - 16) for n in range(512)]\n"
	       "for n in range(512):\n    for m in range(512):\n"
	       "        if libc.rand() % 100 > 50:\n            g[n], g[m] = g[m], g[n]\n"
	       "print(' '.join('%d,%d,%d' % p for p in g))\n";
	std::string ours;
	for (int n = 0; n < 512; n++)
		ours += (n ? " " : "") + std::to_string((int)first[n].x) + "," + std::to_string((int)first[n].y) + "," +
		        std::to_string((int)first[n].z);
	for (int run = 0; run < 2; run++) {
		FILE* p = popen(("/usr/bin/python3 " + script).c_str(), "r");
		ASSERT_NE(p, nullptr);
		std::string out;
		char buf[4096];
		while (fgets(buf, sizeof buf, p)) out += buf;
		EXPECT_EQ(pclose(p), 0);
		while (!out.empty() && out.back() == '\n') out.pop_back();
		EXPECT_EQ(out, ours) << "process " << run;
	}
	std::remove(script.c_str());
}

// The GLSL of every pass, handed to the reference compiler.
void Validate(const char* text, const char* what) {
	if (!text) return;
	const std::string path = std::string("/tmp/demofx_") + std::to_string(getpid()) + what;
	std::ofstream(path) << text;
	const std::string stage = path.substr(path.size() - 4);
	const std::string cmd = "glslangValidator -d -S " + stage + " " + path + " 2>&1";
	FILE* p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string out;
	char buf[512];
	while (fgets(buf, sizeof buf, p)) out += buf;
	EXPECT_EQ(pclose(p), 0) << what << "\n" << out << "\n" << text;
	std::remove(path.c_str());
}

TEST_F(DemoEffects, ShaderTextsCompileLinkAndValidate) {
	struct Case {
		const char* name;
		const char* text;
	} cases[] = {{"monarch", MONARCH_SHADER},      {"stars", STARS_SHADER},      {"mandel", MANDEL_SHADER},
	             {"depth", DEPTH_SHADER},          {"shadow", SHADOW_SHADER},    {"caustic", CAUSTIC_SHADOW_SHADER},
	             {"ripple", RIPPLE_SHADOW_SHADER}, {"wormhole", WORMHOLE_SHADER}};
	for (const Case& c : cases) {
		CVertexBuffer fx;
		fx.BasicEffect();
		const char* error = fx.SetVertexProgram(c.text);
		EXPECT_EQ(error, nullptr) << c.name << ": " << (error ? error : "");
		ASSERT_NE(fx.GLProgram[0], 0u) << c.name;
		GLint linked = 0;
		GLTable.GetObjectParameterivARB(fx.GLProgram[0], GL_OBJECT_LINK_STATUS_ARB, &linked);
		EXPECT_EQ(linked, 1) << c.name;
		ASSERT_NE(fx.VertexText[0], nullptr) << c.name;
		ASSERT_NE(fx.FragmentText[0], nullptr) << c.name;
		EXPECT_EQ(fx.GLProgram[1], 0u) << c.name << ": one pass (a repeated pass header is the same pass)";
		Validate(fx.VertexText[0], (std::string("_") + c.name + ".vert").c_str());
		Validate(fx.FragmentText[0], (std::string("_") + c.name + ".frag").c_str());
		fx.Release();
	}
}

} // namespace

namespace {

// A figure saved as the first world object of a scene file.
void SaveFigureScene(const char* path) {
	Scene.Clean();
	auto* m = new CObject3D();
	m->OpenSphere2(2.5f, 12, 0);
	m->CalculateNormals(-1);
	Scene.WorldObjects[0] = m;
	Scene.nWorldObjects = 1;
	ASSERT_TRUE(Scene.Save(path, false, 0, false, 0));
	Scene.Clean();
}

// The corners of surface 2 after the effect: the depth pass's background.
std::vector<std::array<int, 3>> ShadowMapCorners() {
	unsigned char* px = nullptr;
	int w = 0, h = 0;
	std::vector<std::array<int, 3>> out;
	if (!Render.GetDataSecondary(50040, &px, &w, &h)) return out;
	for (int c = 0; c < 4; c++) {
		const int x = c & 1 ? w - 1 : 0, y = c & 2 ? h - 1 : 0;
		const unsigned char* q = px + ((size_t)y * (size_t)w + (size_t)x) * 4;
		out.push_back({q[0], q[1], q[2]});
	}
	delete[] px;
	return out;
}

TEST_F(DemoEffects, MeufDrawsItsFigureOverTheRedDepthBackground) {
	SaveFigureScene("data/meuf.zeb");
	ASSERT_TRUE(WritePng("data/env.png", 16, 16, [](int x, int) { return x < 8 ? 0x808080FFu : 0x202040FFu; }));
	StartClock(2.0); // 100 ticks a frame: 0.415 shot units
	gCapture.limit = 32;
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Meuf(0));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "");
	// The card's two frames (one mosaic, one black), then 5.7 units at 0.4149378 a frame after a first frame of
	// no time: 15 frames.
	EXPECT_EQ(gCapture.presented, 17u);
	int lit = 0;
	for (size_t k = 2; k + 1 < gCapture.frames.size(); k++) {
		lit += gCapture.frames[k].FractionAbove(16) >= 0.05;
		EXPECT_GT(gCapture.frames[k].Difference(gCapture.frames[k + 1]), 0.0) << k;
	}
	EXPECT_GE(lit, 8);
	// The map holds distances in red only (the floor fills this small map's view).
	const auto corners = ShadowMapCorners();
	ASSERT_EQ(corners.size(), 4u);
	for (const auto& c : corners) {
		EXPECT_GT(c[0], 0);
		EXPECT_EQ(c[1], 0);
		EXPECT_EQ(c[2], 0);
	}
	EXPECT_EQ(Scene.nWorldObjects, 0) << "the scene is cleaned";
}

TEST_F(DemoEffects, FoetusCausticReadsItsPicturesAndFadesFromWhite) {
	SaveFigureScene("data/foetus.zeb");
	ASSERT_EQ(mkdir("data/caustic", 0755), 0);
	for (int k = 0; k < 32; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		const uint32_t red = (uint32_t)(40 + 5 * k);
		ASSERT_TRUE(
		    WritePng(name, 8, 8, [&](int x, int y) { return (x + y) % 2 ? (red << 24) | 0x102030FFu : 0x000000FFu; }));
	}
	char name5[64], name12[64];
	CausticName(5, name5, sizeof name5);
	CausticName(12, name12, sizeof name12);
	EXPECT_STREQ(name5, "data/caustic/caust05.png");
	EXPECT_STREQ(name12, "data/caustic/caust12.png");
	ASSERT_TRUE(WritePng("data/submarine.png", 16, 16, [](int, int y) { return y < 8 ? 0x103060FFu : 0x204080FFu; }));
	StartClock(4.0); // 200 ticks a frame
	gCapture.limit = 32;
	// While the effect runs, every caustic upload carries its red channel as alpha.
	int checked = 0, wrongAlpha = 0;
	gCapture.onPresent = [&](size_t n) {
		if (n != 0) return;
		for (int k = 0; k < 32; k++) {
			CTextureAPI* t = Render.TextureContainer->get(2000 + k);
			if (!t) continue;
			GLint bound = 0;
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			glBindTexture(GL_TEXTURE_2D, t->getApiID());
			GLint w = 0, h = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
			std::vector<unsigned char> texels((size_t)w * (size_t)h * 4);
			glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
			glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
			bool anyRed = false;
			for (size_t i = 0; i < texels.size(); i += 4) {
				wrongAlpha += texels[i + 3] != texels[i];
				anyRed = anyRed || texels[i] > 0;
			}
			checked += anyRed;
		}
	};
	EXPECT_TRUE(FoetusCaustic(0));
	gCapture.onPresent = nullptr;
	EXPECT_EQ(checked, 32);
	EXPECT_EQ(wrongAlpha, 0);
	ASSERT_GE(gCapture.frames.size(), 10u);
	// The fade in comes from white at speed 1 (128 ticks): the first frame is covered in white.
	EXPECT_GT(gCapture.frames[0].Mean(), 250.0);
	EXPECT_LT(gCapture.frames.back().Mean(), 40.0) << "the end fades to black";
	// The depth background is the red quad through slot 2001, caustic picture 1, so its red channel at the corners
	// is that picture's (a texel of 0 or 45, filtered over the 8 x 8 checker).
	const auto corners = ShadowMapCorners();
	ASSERT_EQ(corners.size(), 4u);
	for (const auto& c : corners) {
		EXPECT_LE(c[0], 45);
		EXPECT_EQ(c[1], 0);
		EXPECT_EQ(c[2], 0);
	}
	for (int k = 0; k < 32; k++) EXPECT_FALSE(Render.IsActiveTexture(2000 + k));
}

TEST_F(DemoEffects, EmptySlotQuadFillsTheShadowMapWithItsColour) {
	// What the depth passes rely on: slot 2001 holds nothing, and a red quad drawn with it selected paints red,
	// to the edges.
	ASSERT_FALSE(Render.IsActiveTexture(2001));
	Render.BEGIN();
	Render.SetParams(9, 50040);
	Render.ClearVideoAndZBuffer(0.0f, 0.5f, 0.5f);
	Render.SetParams(1, 0);
	Render.SetParams(6, 0);
	Render.SetTexture(2001);
	Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 1, 0, 0);
	Render.SetParams(1, 1);
	Render.END();
	const auto corners = ShadowMapCorners();
	ASSERT_EQ(corners.size(), 4u);
	for (const auto& c : corners) EXPECT_EQ(c, (std::array<int, 3>{255, 0, 0}));
}

TEST_F(DemoEffects, FoetusCausticWithoutItsPicturesRunsBlack) {
	SaveFigureScene("data/foetus.zeb");
	ASSERT_TRUE(WritePng("data/submarine.png", 16, 16, [](int, int) { return 0x204080FFu; }));
	StartClock(20.0);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(FoetusCaustic(0));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("caust00.png"), std::string::npos) << err;
	EXPECT_NE(err.find("32 of 32"), std::string::npos) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	for (const Frame& f : gCapture.frames) EXPECT_LT(f.Mean(), 1.0);
}

// The caustic folder and the sky picture FoetusCaustic reads.
void WriteCausticData() {
	ASSERT_EQ(mkdir("data/caustic", 0755), 0);
	for (int k = 0; k < 32; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		ASSERT_TRUE(WritePng(name, 8, 8, [&](int x, int y) { return (x + y) % 2 ? 0xA0A0A0FFu : 0x202020FFu; }));
	}
	ASSERT_TRUE(WritePng("data/submarine.png", 8, 8, [](int, int) { return 0x204080FFu; }));
}

// Frames FoetusCaustic presents from shot time s0 at `ticks` a frame (after its first frame of no time): each frame
// advances s at the rate of the shot it began in, or, when `split`, at each shot's rate for the part spent in it.
size_t CausticFrames(float s0, float ticks, bool split) {
	const float rate[4] = {0.0026315790f, 0.00097560976f, 0.0014285714f, 0.0013333333f};
	float s = s0;
	size_t frames = 1;
	while (s < 4.0f) {
		float left = ticks;
		if (!split) {
			s += left * rate[(int)s];
		} else {
			while (left > 0 && s < 4.0f) {
				const int shot = (int)s;
				const float need = ((float)(shot + 1) - s) / rate[shot];
				const float step = std::min(need, left);
				s = step == need ? (float)(shot + 1) : s + step * rate[shot];
				left -= step;
			}
		}
		frames++;
	}
	return frames;
}

TEST_F(DemoEffects, FoetusCausticFramesAdvanceAtTheRateOfTheShotTheyBeganIn) {
	SaveFigureScene("data/foetus.zeb");
	WriteCausticData();
	// Long frames cross every shot boundary; with each shot's own rate for its part the count would differ.
	const struct {
		double perSwap; // seconds a frame
	} cases[] = {{3.0}, {7.0}};
	for (const auto& c : cases) {
		const float ticks = (float)(c.perSwap * 50.0);
		ASSERT_NE(CausticFrames(0.0f, ticks, false), CausticFrames(0.0f, ticks, true)) << c.perSwap;
		StartClock(c.perSwap);
		gCapture.Reset();
		gCapture.limit = 0;
		gDraws.Reset();
		gDraws.active = true;
		EXPECT_TRUE(FoetusCaustic(0));
		gDraws.active = false;
		EXPECT_EQ(gCapture.presented, CausticFrames(0.0f, ticks, false)) << c.perSwap;
		// 64 shaft layers in every frame, drawn without depth writes or culling and added by their alpha.
		std::vector<int> perFrame(gCapture.presented, 0);
		for (const QuadRecord& q : gDraws.quads) {
			ASSERT_LT(q.frame, perFrame.size());
			perFrame[q.frame]++;
			EXPECT_EQ(q.glDraws, 1) << "each layer is drawn when it is given";
			EXPECT_FALSE(q.depthWrite);
			EXPECT_FALSE(q.cull);
			EXPECT_TRUE(q.blend);
			EXPECT_EQ(q.blendSrc, GL_SRC_ALPHA);
			EXPECT_EQ(q.blendDst, GL_ONE);
		}
		for (size_t n = 0; n < perFrame.size(); n++) EXPECT_EQ(perFrame[n], 64) << "frame " << n;
		// Every frame's glow leaves the strongest pass out: GlowRenderaa(8, 0.5, 1).
		size_t glowFrames = 0;
		EXPECT_EQ(GlowPassesDiffer(8, 0.5f, 1.0f, 1, &glowFrames), "") << c.perSwap;
		EXPECT_EQ(glowFrames, gCapture.presented) << c.perSwap;
		// The shafts show caustic picture trunc(g) mod 32, g the ticks gone by (none before the second frame).
		for (const QuadRecord& q : gDraws.quads) {
			const int g = q.frame == 0 ? 0 : (int)((float)(q.frame - 1) * ticks);
			ASSERT_EQ(q.texture, 2000 + g % 32) << "frame " << q.frame;
		}
		const CVector L = Render.Lights[0].position;
		EXPECT_EQ(L.x, 0.0f);
		EXPECT_EQ(L.y, -15.0f);
		EXPECT_EQ(L.z, -15.0f);
		gDraws.Reset();
	}
}

// The wing tips' height in the geometry buffer of each butterfly draw of a frame, and the camera and light then.
struct FlightDraw {
	float tip = 0.0f;
	CMatrix view;
	CVector light;
	size_t frame = 0;
};
std::vector<FlightDraw> gFlight;
void WatchFlight() {
	gFlight.clear();
	gDraws.Reset();
	gDraws.active = true;
	gDraws.beforeDraw = [] {
		bool butterfly = false;
		for (const auto& w : gDraws.worlds) butterfly = butterfly || w.first == Render.CurrentEffect;
		const CVertexBuffer* vb = Render.CurrentVertexBuffer;
		if (!butterfly || !vb) return;
		FlightDraw d;
		for (int i = 0; i < vb->nVertices; i++)
			if (std::fabs(vb->Vertices[3 * i]) > 0.5f) d.tip = vb->Vertices[3 * i + 1];
		d.view = Render.ViewMatrix;
		d.light = Render.Lights[0].position;
		d.frame = gCapture.presented;
		gFlight.push_back(d);
	};
}

TEST_F(DemoEffects, WingsBeatOnceInTenTicksAndNeighboursBeatOpposite) {
	PreloadMonarch(2);
	StartClock(0.02); // one tick a frame
	gCapture.limit = 0;
	WatchFlight();
	char picture[] = "data/prelude1.png";
	EXPECT_TRUE(MonarchDebut(40, 0, picture));
	gDraws.active = false;
	Scene.Clean();
	ASSERT_EQ(gFlight.size(), 41u * 32u);
	// The tips sit at -0.8 in key 0 and +0.8 in key 1; the phase grows by 0.1 a tick from the second frame on and
	// wraps at 2, so copy 0 rises for 10 ticks, falls for 10, and copy 1 does the opposite.
	for (size_t n = 0; n < 41; n++) {
		const double p = n == 0 ? 0.0 : 0.1 * (double)(n - 1);
		const double f = p - std::floor(p);
		const double up = -0.8 + 1.6 * f, down = 0.8 - 1.6 * f;
		const bool rising = ((int)std::floor(p)) % 2 == 0;
		EXPECT_NEAR(gFlight[32 * n].tip, rising ? up : down, 2e-3) << "frame " << n << ", copy 0";
		EXPECT_NEAR(gFlight[32 * n + 1].tip, rising ? down : up, 2e-3) << "frame " << n << ", copy 1";
		EXPECT_NEAR(gFlight[32 * n + 2].tip, gFlight[32 * n].tip, 1e-6) << "frame " << n << ", copy 2";
	}
	EXPECT_NEAR(gFlight[32 * 11].tip, 0.8f, 2e-3) << "wings up after 10 ticks";
	EXPECT_NEAR(gFlight[32 * 21].tip, -0.8f, 2e-3) << "and down again after 20";
	// Every frame's glow: GlowRendeval2(3, 0.2, 1).
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(3, 0.2f, 1.0f, 0, &glowFrames), "");
	EXPECT_EQ(glowFrames, 41u);
}

TEST_F(DemoEffects, MonarchKeysMoveTheCameraAndTheLightByTheirSteps) {
	const struct {
		int key;
		float de, da, db, dr;
	} cases[] = {
	    {256, 0.05f, 0, 0, 0}, {257, -0.05f, 0, 0, 0}, {259, 0, 0.05f, 0, 0}, {258, 0, -0.05f, 0, 0},
	    {65, 0, 0, 0.15f, 0},  {90, 0, 0, -0.15f, 0},  {300, 0, 0, 0, -0.1f}, {301, 0, 0, 0, 0.1f},
	};
	for (const auto& c : cases) {
		PreloadMonarch(2);
		StartClock(0.02);
		gCapture.Reset();
		gCapture.limit = 0;
		WatchFlight();
		// Held for the poll of frame 3 only.
		const int key = c.key;
		gCapture.onPresent = [key](size_t n) { HoldKey(key, n == 2); };
		char picture[] = "data/prelude1.png";
		EXPECT_TRUE(MonarchDebut(6, 0, picture)) << c.key;
		gCapture.onPresent = nullptr;
		HoldKey(key, false);
		gDraws.active = false;
		Scene.Clean();
		ASSERT_EQ(gFlight.size(), 7u * 32u) << c.key;
		for (size_t n = 0; n < 7; n++) {
			const bool moved = n >= 3;
			const float e = -0.3926991f + (moved ? c.de : 0.0f), a = 1.0471976f + (moved ? c.da : 0.0f);
			const float b = 1.5f + (moved ? c.db : 0.0f), r = 5.0f + (moved ? c.dr : 0.0f);
			const CVector eye{r * std::sin(a) * std::cos(e), r * std::sin(e), r * std::cos(a) * std::cos(e)};
			CMatrix view;
			view.Id();
			view.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
			const FlightDraw& d = gFlight[32 * n];
			for (int k = 0; k < 16; k++) EXPECT_NEAR(d.view.m[k], view.m[k], 1e-4) << "key " << c.key << " frame " << n;
			EXPECT_NEAR(d.light.x, 25.0f * std::sin(b), 1e-4) << "key " << c.key << " frame " << n;
			EXPECT_NEAR(d.light.y, -15.0f, 1e-6);
			EXPECT_NEAR(d.light.z, 25.0f * std::cos(b), 1e-4) << "key " << c.key << " frame " << n;
		}
	}
}

TEST_F(DemoEffects, MonarchLoadsItsOwnSceneFileAndCleansIt) {
	// The monarch scene written by the engine, with its two morph keys.
	Scene.Clean();
	Scene.WorldObjects[0] = Wing(2);
	Scene.nWorldObjects = 1;
	ASSERT_TRUE(Scene.Save("data/monarch.zeb", false, 0, false, 0));
	Scene.Clean();
	ASSERT_TRUE(WritePng("data/end1.png", 32, 32,
	                     [](int x, int y) { return ((x / 8 + y / 8) % 2) ? 0xE0E0E0FFu : 0x6090C0FFu; }));
	StartClock(0.02);
	gCapture.limit = 40;
	WatchFlight();
	char picture[] = "data/end1.png";
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Monarch(60, 0, picture));
	const std::string err = testing::internal::GetCapturedStderr();
	gDraws.active = false;
	EXPECT_EQ(err, "");
	EXPECT_EQ(gSleeps, std::vector<int>{2500}) << "the load took no time on the stepped clock";
	EXPECT_EQ(gCapture.presented, 61u);
	EXPECT_EQ(Scene.nWorldObjects, 0) << "Monarch cleans the scene";
	// The loaded mesh flaps: its keys came through the file.
	ASSERT_EQ(gFlight.size(), 61u * 32u);
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(3, 0.2f, 1.0f, 0, &glowFrames), "") << "GlowRendeval2(3, 0.2, 1)";
	EXPECT_EQ(glowFrames, 61u);
	EXPECT_NEAR(gFlight[0].tip, -0.8f, 1e-3);
	EXPECT_NEAR(gFlight[32 * 11].tip, 0.8f, 2e-3);
	int lit = 0;
	for (const Frame& f : gCapture.frames) lit += f.FractionAbove(16) >= 0.05;
	EXPECT_GE(lit, 20);
	EXPECT_FALSE(Render.IsActiveTexture(2000));
}

TEST_F(DemoEffects, BoxShadowsTheFloorByTheNineSampleRule) {
	ShadowShot shot;
	std::string why;
	ASSERT_TRUE(ShadowBoxOverFloor(SHADOW_SHADER, &shot, &why)) << why;
	ASSERT_TRUE(shot.diffuse > 0.3f && shot.diffuse < 0.8f) << shot.diffuse;
	const ShadowMatch m = MatchNineSampleRule(shot, kMeufSamples);
	ASSERT_GT(m.floor, 5000);
	ASSERT_GT(m.full, 500) << "the box's shadow";
	ASSERT_GT(m.lit, 2000);
	ASSERT_GT(m.band, 100) << "a penumbra around it";
	// Every floor pixel is the rule's value on the read-back map: full shadow, full light, and the band between.
	EXPECT_GE(m.match, m.floor - m.floor / 1000) << m.match << " of " << m.floor;
	EXPECT_EQ(m.bandBetween, m.band);
	// Shadowed pixels are darker than lit ones by psamb against the diffuse term: 1.125 psamb against 1.125 D.
	EXPECT_NEAR(m.fullMean, 255.0 * 1.125 * 0.15, 1.0);
	EXPECT_NEAR(m.litMean, 255.0 * 1.125 * shot.diffuse, 1.0);
	EXPECT_NEAR(m.fullMean / m.litMean, 0.15 / shot.diffuse, 0.01);
	// The comparison sees the pattern: the ripple's sample points give another band.
	const ShadowMatch other = MatchNineSampleRule(shot, kRippleSamples);
	EXPECT_LT(other.match, m.floor - m.band / 3) << other.match << " of " << m.floor;
}

TEST_F(DemoEffects, DrawsBindTheTranslationOfTheEffectsText) {
	const struct {
		const char* name;
		const char* text;
		std::function<bool()> run;
	} cases[] = {
	    {"MonarchDebut", MONARCH_SHADER,
	     [] {
		     PreloadMonarch(2);
		     char picture[] = "data/prelude1.png";
		     const bool ok = MonarchDebut(10, 0, picture);
		     Scene.Clean();
		     return ok;
	     }},
	    {"Stars", STARS_SHADER,
	     [] {
		     OBJECT_STARS = Wing(3);
		     return Stars(10);
	     }},
	};
	for (const auto& c : cases) {
		CVertexBuffer reference;
		reference.BasicEffect();
		ASSERT_EQ(reference.SetVertexProgram(c.text), nullptr) << c.name;
		const std::string vertex = reference.VertexText[0], fragment = reference.FragmentText[0];
		reference.Release();
		StartClock(0.1);
		gCapture.Reset();
		gCapture.limit = 0;
		gDraws.Reset();
		gDraws.active = true;
		const CVertexBuffer* effect = nullptr;
		unsigned program = 0;
		std::string seenVertex, seenFragment;
		gDraws.beforeDraw = [&] {
			bool mine = false;
			for (const auto& w : gDraws.worlds) mine = mine || w.first == Render.CurrentEffect;
			if (!mine || effect) return;
			effect = Render.CurrentEffect;
			program = effect->GLProgram[0];
			seenVertex = effect->VertexText[0] ? effect->VertexText[0] : "";
			seenFragment = effect->FragmentText[0] ? effect->FragmentText[0] : "";
		};
		EXPECT_TRUE(c.run()) << c.name;
		gDraws.active = false;
		ASSERT_NE(effect, nullptr) << c.name;
		EXPECT_EQ(seenVertex, vertex) << c.name;
		EXPECT_EQ(seenFragment, fragment) << c.name;
		int draws = 0;
		for (const DrawRecord& d : gDraws.draws)
			if (d.effect == effect) {
				draws++;
				EXPECT_NE(program, 0u);
				ASSERT_EQ(d.boundProgram, program) << c.name << ": the program at the draw";
			}
		EXPECT_GE(draws, 32) << c.name;
		gDraws.Reset();
	}
}

TEST_F(DemoEffects, MeufLightKeysTurnTheLightAndTheShotScriptOverridesTheCameraKeys) {
	SaveFigureScene("data/meuf.zeb");
	ASSERT_TRUE(WritePng("data/env.png", 8, 8, [](int, int) { return 0x808080FFu; }));
	StartClock(0.5); // 25 ticks a frame: shot 0 lasts about ten frames
	gCapture.limit = 0;
	gDraws.Reset();
	gDraws.active = true;
	// Per frame of the effect: the light and the camera view at the figure's shadowed draw.
	struct Seen {
		size_t frame;
		CVector light;
		CMatrix view;
	};
	std::vector<Seen> seen;
	int inFrame = 0;
	size_t last = ~(size_t)0;
	gDraws.beforeDraw = [&] {
		bool object = false;
		for (const auto& w : gDraws.worlds) object = object || w.first == Render.CurrentEffect;
		if (!object) return;
		if (gCapture.presented != last) {
			last = gCapture.presented;
			inFrame = 0;
		}
		if (inFrame++ == 2) seen.push_back({gCapture.presented, Render.Lights[0].position, Render.ViewMatrix});
	};
	size_t first = 0;
	// A held for the effect's frame 3, Z for frame 5, the elevation key for frame 4.
	gCapture.onPresent = [&](size_t n) {
		if (seen.empty()) return;
		first = seen[0].frame;
		HoldKey(65, n == first + 2);
		HoldKey(90, n == first + 4);
		HoldKey(256, n == first + 3);
		if (n == first + 9) PressKey(32);
	};
	EXPECT_TRUE(Meuf(0));
	gDraws.active = false;
	gCapture.onPresent = nullptr;
	for (int k : {65, 90, 256}) HoldKey(k, false);
	ReleaseKey(32);
	ReadEvents();
	TabKeys[32] = 0;
	ASSERT_GE(seen.size(), 8u);
	// Every frame's glow: GlowRender(10, 0.1, 1), ten passes from 0.01 to 0.1 of strength 0.175 down to 0.0175.
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(10, 0.1f, 1.0f, 0, &glowFrames), "");
	EXPECT_EQ(glowFrames, seen.size());
	float b = 0.0f;
	for (size_t n = 0; n < 8; n++) {
		if (n == 3) b += 0.15f;
		if (n == 5) b -= 0.15f;
		const CVector& P = seen[n].light;
		EXPECT_NEAR(P.x, 25.0f * std::sin(b), 1e-4) << "frame " << n;
		EXPECT_NEAR(P.z, 25.0f * std::cos(b), 1e-4) << "frame " << n;
		EXPECT_EQ(P.y, -15.0f);
		// Shot 0 sets e, a and r: the elevation key changes nothing.
		const float e = 0.457f, a = -9.757f, r = 8.8f;
		const CVector eye{r * std::sin(a) * std::cos(e), r * std::sin(e), r * std::cos(a) * std::cos(e)};
		CMatrix view;
		view.Id();
		view.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
		for (int k = 0; k < 16; k++) EXPECT_NEAR(seen[n].view.m[k], view.m[k], 1e-4) << "frame " << n;
		b += n == 0 ? 0.0f : 25.0f * 0.035f;
	}
}

TEST_F(DemoEffects, StarsCyclesItsThreeKeysAndTurnsTheCentreCopyInPlace) {
	OBJECT_STARS = Wing(3);
	StartClock(0.5); // 25 ticks a frame: the phase grows by 0.5 a frame and wraps at 3 after 150 ticks
	gCapture.limit = 0;
	gDraws.Reset();
	gDraws.active = true;
	struct Seen {
		int a, b;
		CMatrix centre;
	};
	std::vector<Seen> frames;
	int index = 0;
	size_t last = ~(size_t)0;
	gDraws.beforeDraw = [&] {
		bool lattice = false;
		for (const auto& w : gDraws.worlds) lattice = lattice || w.first == Render.CurrentEffect;
		if (!lattice) return;
		if (gCapture.presented != last) {
			last = gCapture.presented;
			index = 0;
			frames.push_back({Render.CurrentVertexBuffer->MorphKeyA, Render.CurrentVertexBuffer->MorphKeyB, CMatrix()});
		}
		if (index++ == 5 * 121 + 5 * 11 + 5) { // lattice point (0, 0, 0), i outermost and k innermost from -5
			for (const auto& w : gDraws.worlds)
				if (w.first == Render.CurrentEffect) frames.back().centre = w.second;
		}
	};
	EXPECT_TRUE(Stars(250));
	gDraws.active = false;
	ASSERT_GE(frames.size(), 9u);
	// Every frame's glow: GlowRender(9, 0.5, 1).
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(9, 0.5f, 1.0f, 0, &glowFrames), "");
	EXPECT_EQ(glowFrames, frames.size());
	for (size_t k = 0; k < frames.size(); k++) {
		const float steps = k == 0 ? 0.0f : (float)(k - 1);
		float p = 0.5f * steps;
		while (p >= 3.0f) p -= 3.0f;
		EXPECT_EQ(frames[k].a, (int)p) << "frame " << k;
		EXPECT_EQ(frames[k].b, ((int)p + 1) % 3) << "frame " << k;
		const float u = 0.015f * 25.0f * steps, w = 0.01f * 25.0f * steps;
		CMatrix want;
		want.Id();
		want.Rotation(u, u, w);
		for (int e = 0; e < 16; e++) EXPECT_NEAR(frames[k].centre.m[e], want.m[e], 1e-4) << "frame " << k;
		EXPECT_EQ(frames[k].centre.m[12], 0.0f);
		EXPECT_EQ(frames[k].centre.m[13], 0.0f);
		EXPECT_EQ(frames[k].centre.m[14], 0.0f);
	}
	EXPECT_EQ(frames[7].a, 0) << "back to key 0 after 150 ticks";
}

} // namespace

