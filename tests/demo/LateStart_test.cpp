// Loads that take time on the stepped clock: the skeleton's compensation seen from whole effect runs (on time, a
// little late, and so late that no frame is left), for each effect's own late-start rule.
#include "EffectHarness.h"

#include "demo/Cards.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/SequenceClock.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/TextureAPI.h"
#include "scene/ZEB.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

std::vector<int> gSlept;
void RecordSleep(int ms) {
	gSlept.push_back(ms);
}

CObject3D* Keyed(float radius, int keys) {
	auto* m = new CObject3D();
	m->OpenSphere2(radius, 10, 0);
	m->CalculateNormals(-1);
	m->nKeys = keys;
	for (int k = 0; k < keys; k++) {
		m->Keys[k] = new CShortVertex[(size_t)m->nVertices]();
		for (int v = 0; v < m->nVertices; v++) {
			m->Keys[k][v].Stok = m->Vertices[v].Stok;
			m->Keys[k][v].Norm = m->Vertices[v].Norm;
		}
	}
	return m;
}

void SaveScene(const char* path, CObject3D* m) {
	Scene.Clean();
	Scene.WorldObjects[0] = m;
	Scene.nWorldObjects = 1;
	ASSERT_TRUE(Scene.Save(path, false, 0, false, 0));
	Scene.Clean();
}

// The scene MonarchDebut morphs: one sphere with two morph keys.
void TwoKeySphereScene() {
	Scene.Clean();
	Scene.WorldObjects[0] = Keyed(1.0f, 2);
	Scene.nWorldObjects = 1;
}

// FoetusCaustic's 32 caustic frames, small stripes.
void WriteCaustics() {
	ASSERT_EQ(mkdir("data/caustic", 0755), 0);
	for (int k = 0; k < 32; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		ASSERT_TRUE(WritePng(name, 4, 4, [](int x, int) { return x % 2 ? 0xC0C0C0FFu : 0x101010FFu; }));
	}
}

class DemoLateStart : public EffectFolderTest {
protected:
	void SetUp() override {
		EffectFolderTest::SetUp();
		if (HasFatalFailure()) return;
		for (const char* p : {"data/prelude1.png", "data/envmap.png", "data/stars.png", "data/env.png", "data/explo.png",
		                      "data/mandel.png", "data/wormhole.png", "data/submarine.png"})
			ASSERT_TRUE(WritePng(p, 8, 8, [](int x, int y) { return (x + y) % 3 ? 0x808080FFu : 0xE0E0E0FFu; }));
		EffectSleep = RecordSleep;
		gSlept.clear();
		gCapture.Reset();
		gCapture.limit = 0;
	}
	void TearDown() override {
		gCapture.loadDelay = 0.0;
		EffectFolderTest::TearDown();
	}
};

TEST_F(DemoLateStart, MonarchDebutOnTimeALittleLateAndTooLate) {
	struct Case {
		double load;  // seconds
		size_t frames; // presented, one tick each
		std::vector<int> slept;
	} cases[] = {
	    {0.5, 61, {}},   // exactly D: no sleep, t = 0, 60 ticks after a first frame of no time
	    {0.6, 56, {}},   // D + 100 ms: t = 5 ticks
	    {0.3, 61, {200}}, // early: the rest is slept
	    {1.7, 0, {}},    // D + L x 20 ms: nothing is left
	    {2.5, 0, {}},
	};
	for (const Case& c : cases) {
		Scene.Clean();
		Scene.WorldObjects[0] = Keyed(1.0f, 2);
		Scene.nWorldObjects = 1;
		StartClock(0.02);
		gCapture.Reset();
		gSlept.clear();
		gCapture.loadDelay = c.load;
		char picture[] = "data/prelude1.png";
		EXPECT_TRUE(MonarchDebut(60, 0, picture)) << c.load;
		EXPECT_EQ(gCapture.presented, c.frames) << c.load;
		EXPECT_EQ(gSlept, c.slept) << c.load;
		Scene.Clean();
	}
}

TEST_F(DemoLateStart, EffectsLateByTheirWholeLengthDrawNothing) {
	// Loads just past each effect's own end; the effects that follow a card still dissolve it.
	struct Case {
		const char* name;
		double load;
		bool card;
		std::function<void()> prepare;
		std::function<bool()> run;
	} cases[] = {
	    {"Stars", 3.0 + 50 * 0.02 + 0.1, true, [] { OBJECT_STARS = Keyed(1.0f, 3); }, [] { return Stars(50); }},
	    {"Meuf", 3.0 + 5.7 / 0.21250002 + 0.1, true, [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); },
	     [] { return Meuf(0); }},
	    {"Ripple", 0.5 + 5.0 / 0.6 + 0.1, false, [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); },
	     [] { return Ripple(0); }},
	    {"Skull", 3.0 + 5.0 / 0.35 + 0.1, true, [] { SaveScene("data/skull.zeb", Keyed(2.0f, 0)); },
	     [] { return Skull(0); }},
	    {"Mandel", 0.5 + 12.0 / 0.475 + 0.1, false, [] {}, [] { return Mandel(0); }},
	};
	for (const Case& c : cases) {
		c.prepare();
		std::vector<char> card(8 * 8 * 4, (char)200);
		Render.CreateTexture(CARD_TEXTURE, 8, 8, card.data(), 8, 8, 0);
		StartClock(0.5); // 25 ticks a frame: the card's break-down takes 2 frames and a black one
		gCapture.Reset();
		gCapture.loadDelay = c.load;
		testing::internal::CaptureStderr();
		EXPECT_TRUE(c.run()) << c.name;
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(gCapture.presented, c.card ? 2u : 0u) << c.name;
		EXPECT_TRUE(!c.card || !Render.IsActiveTexture(CARD_TEXTURE)) << c.name << ": card not dissolved";
		Render.FreeTexture(CARD_TEXTURE);
	}
	EXPECT_EQ(OBJECT_STARS, nullptr) << "Stars frees its mesh even when it draws nothing";
}

TEST_F(DemoLateStart, MeufStartsLateInItsShotUnits) {
	SaveScene("data/meuf.zeb", Keyed(2.0f, 0));
	// A load of 5 s starts at s = 2,000 x 0.00021250002 = 0.425: the 5.7 units at 100 ticks (0.4149378) a frame
	// take 14 frames instead of the 15 of a start on time.
	StartClock(2.0);
	gCapture.loadDelay = 5.0;
	EXPECT_TRUE(Meuf(0));
	float s = 2000.0f * 0.00021250002f;
	size_t frames = 1;
	while (s < 5.7f) {
		s += 100.0f * 0.004149378f;
		frames++;
	}
	EXPECT_EQ(gCapture.presented, 2u + frames); // the card's mosaic and black frames first
	EXPECT_EQ(frames, 14u);
}

TEST_F(DemoLateStart, FoetusCausticStartsLateInItsShotUnits) {
	SaveScene("data/foetus.zeb", Keyed(2.0f, 0));
	ASSERT_NO_FATAL_FAILURE(WriteCaustics());
	// A load of 10.5 s starts at s = 10,000 x 0.000095 = 0.95, near the end of the first shot; one of 43 s at
	// s = 4.0375, past the end.
	const struct {
		double load;
		float s0; // (ms - 500) x 0.000095
	} cases[] = {{0.0, 0.0f}, {10.5, 0.95f}, {43.0, 4.0375f}};
	size_t onTime = 0;
	for (const auto& c : cases) {
		StartClock(8.0); // 400 ticks a frame
		gCapture.Reset();
		gCapture.loadDelay = c.load;
		EXPECT_TRUE(FoetusCaustic(0)) << c.load;
		// Frames from the start: the first of no time, then 400 ticks each at the rate of the shot each begins in.
		const float rate[4] = {0.0026315790f, 0.00097560976f, 0.0014285714f, 0.0013333333f};
		float s = c.s0;
		size_t frames = s < 4.0f ? 1 : 0;
		while (s < 4.0f) {
			s += 400.0f * rate[(int)s];
			frames++;
		}
		EXPECT_EQ(gCapture.presented, frames) << c.load;
		if (c.load == 0.0) onTime = frames;
		EXPECT_EQ(gSlept.empty(), c.load > 0.5) << c.load;
		gSlept.clear();
	}
	EXPECT_GT(onTime, 3u);
}

// What an effect holds in the renderer: its texture records, and its GL buffers, programs and shaders.
struct Held {
	int textures = 0, buffers = 0, programs = 0, shaders = 0;
	bool operator==(const Held& o) const {
		return textures == o.textures && buffers == o.buffers && programs == o.programs && shaders == o.shaders;
	}
};
Held HeldNow() {
	using IsName = GLboolean(GLAPIENTRY*)(GLuint);
	static const auto isBuffer = (IsName)PlatformGetProcAddress("glIsBuffer");
	static const auto isProgram = (IsName)PlatformGetProcAddress("glIsProgram");
	static const auto isShader = (IsName)PlatformGetProcAddress("glIsShader");
	Held h;
	h.textures = Render.TextureContainer->count;
	for (GLuint n = 1; n < 4096 && isBuffer && isProgram && isShader; n++) {
		h.buffers += isBuffer(n) == GL_TRUE;
		h.programs += isProgram(n) == GL_TRUE;
		h.shaders += isShader(n) == GL_TRUE;
	}
	return h;
}

class DemoCleanUp : public DemoLateStart {};

TEST_F(DemoCleanUp, EveryEffectGivesBackWhatItMade) {
	ASSERT_NO_FATAL_FAILURE(WriteCaustics());
	struct Case {
		const char* name;
		std::function<void()> prepare;
		std::function<bool()> run;
		bool keepsScene;
	} cases[] = {
	    {"MonarchDebut", TwoKeySphereScene,
	     [] { char pic[] = "data/prelude1.png"; return MonarchDebut(60, 0, pic); }, true},
	    {"Stars", [] { OBJECT_STARS = Keyed(1.0f, 3); }, [] { return Stars(50); }, false},
	    {"Meuf", [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); }, [] { return Meuf(0); }, false},
	    {"FoetusCaustic", [] { SaveScene("data/foetus.zeb", Keyed(2.0f, 0)); }, [] { return FoetusCaustic(0); }, false},
	    {"Ripple", [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); }, [] { return Ripple(0); }, false},
	    {"Skull", [] { SaveScene("data/skull.zeb", Keyed(2.0f, 0)); }, [] { return Skull(0); }, false},
	};
	EXPECT_GT(HeldNow().programs, 0) << "the renderer's own programs are seen";
	// The first round lets the renderer make what it keeps for good on first use (its built-in programs for each
	// vertex format, its stand-in textures); the second must give back everything the effects made.
	for (int round = 0; round < 2; round++)
		for (const Case& c : cases) {
			c.prepare();
			StartClock(4.0); // 200 ticks a frame: a few frames each
			gCapture.Reset();
			const Held before = HeldNow();
			EXPECT_TRUE(c.run()) << c.name;
			const Held after = HeldNow();
			const int objects = Scene.nWorldObjects;
			Scene.Clean();
			if (round == 0) continue;
			EXPECT_EQ(objects, c.keepsScene ? 1 : 0) << c.name;
			EXPECT_GT(gCapture.presented, 1u) << c.name;
			EXPECT_EQ(after.textures, before.textures) << c.name;
			EXPECT_EQ(after.buffers, before.buffers) << c.name;
			EXPECT_EQ(after.programs, before.programs) << c.name;
			EXPECT_EQ(after.shaders, before.shaders) << c.name;
		}
	EXPECT_EQ(OBJECT_STARS, nullptr);
}

class DemoFades : public DemoLateStart {};

TEST_F(DemoFades, EffectsFadeInOver128TicksOverTheirSpeed) {
	ASSERT_NO_FATAL_FAILURE(WriteCaustics());
	struct Case {
		const char* name;
		int F; // the fade's speed: Fade(dt x F)
		std::function<void()> prepare;
		std::function<bool()> run;
	} cases[] = {
	    {"MonarchDebut", 8, TwoKeySphereScene,
	     [] { char pic[] = "data/prelude1.png"; return MonarchDebut(300, 0, pic); }},
	    {"Stars", 4, [] { OBJECT_STARS = Keyed(1.0f, 3); }, [] { return Stars(300); }},
	    {"Meuf", 2, [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); }, [] { return Meuf(0); }},
	    {"FoetusCaustic", 1, [] { SaveScene("data/foetus.zeb", Keyed(2.0f, 0)); }, [] { return FoetusCaustic(0); }},
	    {"Ripple", 8, [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); }, [] { return Ripple(0); }},
	    {"Skull", 4, [] { SaveScene("data/skull.zeb", Keyed(2.0f, 0)); }, [] { return Skull(0); }},
	    {"Mandel", 4,
	     [] {
		     tabobj = new CObject3D*[2]();
		     tabobjs = new int[2]();
		     tabobj[0] = Keyed(1.0f, 0);
		     tabobjs[0] = 1;
	     },
	     [] {
		     const bool ok = Mandel(0);
		     tabobj[0]->Free();
		     delete tabobj[0];
		     delete[] tabobj;
		     delete[] tabobjs;
		     tabobj = nullptr;
		     tabobjs = nullptr;
		     return ok;
	     }},
	};
	for (const Case& c : cases) {
		c.prepare();
		StartClock(0.04); // two ticks a frame
		gCapture.Reset();
		// The fade counter at each frame; Space once the fade in is over.
		std::vector<float> counter;
		bool started = false;
		gCapture.onPresent = [&](size_t) {
			counter.push_back(COUNTER_FADE);
			started = started || COUNTER_FADE == 0.0f;
			if (started && COUNTER_FADE >= 128.0f) PressKey(32);
		};
		EXPECT_TRUE(c.run()) << c.name;
		gCapture.onPresent = nullptr;
		ReleaseKey(32);
		ReadEvents();
		TabKeys[32] = 0;
		Scene.Clean();
		// From the effect's first frame (the counter at 0, after any card), 2 F a frame: uncovered after 128 / F
		// ticks, that is 64 / F frames after the first frame of no time.
		size_t first = 0;
		while (first + 1 < counter.size() && !(counter[first] == 0.0f && counter[first + 1] > 0.0f)) first++;
		ASSERT_LT(first + 1, counter.size()) << c.name;
		const size_t frames = (size_t)(64 / c.F);
		ASSERT_GT(counter.size(), first + frames) << c.name;
		for (size_t k = 1; k < frames; k++)
			EXPECT_NEAR(counter[first + k], 2.0f * (float)c.F * (float)k, 1e-3) << c.name << " frame " << k;
		EXPECT_EQ(counter[first + frames], 128.0f) << c.name;
	}
}

// The last frames of each effect in the chain. The effect is started late on the sequence's clock, so that its
// catch-up puts it some frames before its planned end (its own end here), and its fade in is taken as done at its
// first frame (the counter put at its top): what its fade out, the pace's closing frame and the frames' length make
// of the frames left is what is looked at, drawing only those.
struct LastFramesCase {
	const char* name;
	double plannedEnd; // seconds from the step's start: the delay, a card's take-down and the effect's length
	bool card;         // takes a card down first (0.8 s)
	bool white;        // fades out to white
	double fadeOut;    // ticks from the fade out's start to the effect's end, by its own rule
	std::function<void()> prepare;
	std::function<bool()> run;
};

struct LastFramesRun {
	bool result = false;
	double end = 0.0;            // seconds from the step's start the effect returned at
	std::vector<double> means;   // each frame of the effect's from the first, 0 to 255
	std::vector<float> counters; // the fade counter after each
};

double MeanOf(const std::vector<unsigned char>& rgb) {
	double sum = 0.0;
	for (unsigned char v : rgb) sum += v;
	return rgb.empty() ? 0.0 : sum / (double)rgb.size();
}

// perSwap: the frames' length; frames: how many the late start leaves; atFrame, if set, is called with the clock
// as each of the effect's frames is presented (its number from 0), to lengthen that frame or press a key.
LastFramesRun RunLastFrames(const LastFramesCase& c, double perSwap, double frames,
                            const std::function<void(CSteppedClock*, size_t)>& atFrame = nullptr) {
	c.prepare();
	// the waits take their time on the clock: the effect's own delay when the late start is shorter
	EffectSleep = [](int ms) { Sleep(ms); };
	CSteppedClock* clock = StartClock(perSwap);
	gCapture.Reset();
	gCapture.limit = 0;
	LastFramesRun run;
	COUNTER_FADE = -1000.0f; // until the effect's fade set-up: the card's frames
	gCapture.onPresent = [&](size_t) {
		if (run.means.empty() && COUNTER_FADE < -500.0f) return;
		if (run.means.empty()) COUNTER_FADE = 128.0f;
		run.means.push_back(MeanOf(ReadScreen(kW, kH)));
		run.counters.push_back(COUNTER_FADE);
		if (atFrame) atFrame(clock, run.means.size() - 1);
	};
	const double start = getRealTime();
	SequenceClockStart();
	SequencePlanAt(0.0);
	SequenceStepEnds(c.plannedEnd);
	SequenceFrameTook(perSwap);
	Sleep((int)std::lround((c.plannedEnd - (c.card ? 0.8 : 0.0) - frames * perSwap) * 1000.0));
	testing::internal::CaptureStderr(); // lines of what the stand-in data lacks
	TimeInit();
	run.result = c.run();
	testing::internal::GetCapturedStderr();
	run.end = getRealTime() - start;
	SequenceClockStop();
	StopClock();
	EffectSleep = RecordSleep;
	gCapture.onPresent = nullptr;
	Scene.Clean();
	return run;
}

std::vector<CVector> gPathEye, gPathTarget;
bool StraightPath(WormholePath* out) {
	gPathEye.clear();
	gPathTarget.clear();
	for (int k = 0; k < 30; k++) {
		gPathEye.push_back(CVector{0.0f, 0.0f, -2.0f * (float)k});
		gPathTarget.push_back(CVector{0.0f, 0.0f, -2.0f * (float)k - 3.0f});
	}
	out->n = 30;
	out->eye = gPathEye.data();
	out->target = gPathTarget.data();
	return true;
}

std::vector<LastFramesCase> EveryEffect() {
	return {
	    {"MonarchDebut", 0.5 + 6.0, false, false, 32, TwoKeySphereScene,
	     [] {
		     char pic[] = "data/prelude1.png";
		     return MonarchDebut(300, 0, pic);
	     }},
	    {"Monarch", 2.5 + 5.0, false, false, 32, [] { SaveScene("data/monarch.zeb", Keyed(1.0f, 2)); },
	     [] {
		     char pic[] = "data/prelude1.png";
		     return Monarch(250, 0, pic);
	     }},
	    {"Stars", 3.0 + 0.8 + 2.0, true, false, 32, [] { OBJECT_STARS = Keyed(1.0f, 3); }, [] { return Stars(100); }},
	    {"Meuf", DemoStep(12).length, true, false, 0.2 / 0.004149378,
	     [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); }, [] { return Meuf(0); }},
	    {"FoetusCaustic", DemoStep(18).length, false, false, 0.3 / 0.0013333333,
	     [] { SaveScene("data/foetus.zeb", Keyed(2.0f, 0)); }, [] { return FoetusCaustic(0); }},
	    {"Ripple", DemoStep(8).length, false, false, 0.5 / 0.016666668,
	     [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); }, [] { return Ripple(0); }},
	    {"Skull", DemoStep(14).length, true, false, 0.5 / 0.0068965517,
	     [] { SaveScene("data/skull.zeb", Keyed(2.0f, 0)); }, [] { return Skull(0); }},
	    {"Mandel", DemoStep(15).length, false, false, 0.5 / 0.008695652, StandInMandelHalf,
	     [] {
		     const bool ok = Mandel(0);
		     FreeMandelHalves();
		     return ok;
	     }},
	    // 22 units of the path at 15 ticks each, fading to white
	    {"Wormhole", 3.0 + 0.8 + 6.6, true, true, 8 * 15,
	     [] {
		     SaveScene("data/wormhole.zeb", Keyed(60.0f, 0));
		     ASSERT_TRUE(WritePng("data/wormhole.png", 8, 8, [](int, int) { return 0x202020FFu; }));
	     },
	     [] { return Wormhole(0); }},
	};
}

// The fade's colour: black within a level, or white.
bool AtFadeColour(double mean, bool white) {
	return white ? mean > 254.0 : mean < 1.0;
}

TEST_F(DemoFades, EveryEffectsLastFrameInTheChainIsItsFadesColourAtAnyFrameLength) {
	ASSERT_NO_FATAL_FAILURE(WriteCaustics());
	WormholePathSource = StraightPath;
	for (const LastFramesCase& c : EveryEffect())
		for (double perSwap : {0.02, 0.2, 0.5}) {
			// the middle length for the two whose own fade out does not end before their end
			if (perSwap == 0.2 && std::string(c.name) != "Stars" && std::string(c.name) != "Meuf") continue;
			SCOPED_TRACE(std::string(c.name) + ", frames of " + std::to_string(perSwap) + " s");
			// the frames of the effect's own fade out and two more, at most 40 (the fade then hurried on)
			const int frames = std::clamp((int)std::ceil(c.fadeOut / (perSwap * 50.0)) + 2, 6, 40);
			const LastFramesRun run = RunLastFrames(c, perSwap, frames);
			EXPECT_TRUE(run.result);
			ASSERT_GE(run.means.size(), 3u);
			// the effect showed itself between its first frame and its last
			double farthest = 0.0;
			for (size_t k = 1; k + 1 < run.means.size(); k++)
				farthest = std::max(farthest, std::fabs(run.means[k] - (c.white ? 255.0 : 0.0)));
			EXPECT_GT(farthest, 3.0) << "nothing of the effect was shown";
			EXPECT_TRUE(AtFadeColour(run.means.back(), c.white))
			    << "the last of " << run.means.size() << " frames: mean " << run.means.back() << ", counter "
			    << run.counters.back();
			// Where its fade out spans some frames it comes down to its colour, not cut to it from a lit frame: the
			// frame before the last is more than four fifths covered.
			if (perSwap <= 0.2) {
				EXPECT_LE(run.counters[run.counters.size() - 2], 24.0f) << "the frame before the last";
			}
			// its last frame ends by its planned end, no frame earlier than it need
			EXPECT_LE(run.end, c.plannedEnd + 1e-6);
			EXPECT_GT(run.end, c.plannedEnd - perSwap - 1e-6);
		}
	WormholePathSource = WormholeScenePath;
}

TEST_F(DemoFades, AFrameLongerThanTheLastStillLeavesTheStepFaded) {
	// The figure on frames of 0.1 s from 1.05 s before its planned end: the frame that begins 0.25 s before it
	// leaves room for one more by the pace's measure, but takes twice as long, and the loop ends on it, its fade not
	// yet at its colour: a covered frame follows.
	const LastFramesCase c = EveryEffect()[3];
	ASSERT_EQ(std::string(c.name), "Meuf");
	const LastFramesRun run =
	    RunLastFrames(c, 0.1, 10.5, [](CSteppedClock* clock, size_t n) { clock->perSwap = n == 8 ? 0.2 : 0.1; });
	EXPECT_TRUE(run.result);
	ASSERT_EQ(run.means.size(), 10u);
	EXPECT_GT(run.counters[8], 0.0f) << "the long frame was covered";
	EXPECT_TRUE(AtFadeColour(run.means.back(), false)) << "the last frame: mean " << run.means.back();
}

TEST_F(DemoFades, SpaceAfterAFrameTheFadeLeftUncoveredCutsToItsColour) {
	// Space at the effect's fourth frame, its fade in done: the frame after it is the fade's colour, and the effect
	// ends there (true, the chain going on).
	for (const LastFramesCase& c : EveryEffect()) {
		if (std::string(c.name) != "Meuf" && std::string(c.name) != "MonarchDebut") continue;
		SCOPED_TRACE(c.name);
		const LastFramesRun run = RunLastFrames(c, 0.1, 40, [](CSteppedClock*, size_t n) {
			if (n == 3) PressKey(32);
		});
		ReleaseKey(32);
		ReadEvents();
		TabKeys[32] = 0;
		EXPECT_TRUE(run.result);
		ASSERT_EQ(run.means.size(), 5u);
		EXPECT_GT(run.means[3], 3.0) << "the frame Space came after was not shown";
		EXPECT_TRUE(AtFadeColour(run.means.back(), false)) << "mean " << run.means.back();
	}
}

TEST_F(DemoFades, AnEffectEndsByItsPlanAndTheBuildUpAfterItKeepsItsLength) {
	// An effect step and the card's build-up after it, as the chain runs them (the figure and its next card), with
	// an opening flight for the effect, its last frames drawn, on frames of 0.3 to 0.5 s. The flight's last frame
	// ends by its planned end; the card begins on its plan and lasts its 0.8 s within a frame, its first frame a
	// level of the build-up (not the whole picture).
	ASSERT_TRUE(WritePng("data/white.png", 16, 16, [](int, int) { return 0xFFFFFFFFu; }));
	const LastFramesCase flight = EveryEffect()[0];
	for (double perSwap : {0.3, 0.4, 0.5}) {
		SCOPED_TRACE("frames of " + std::to_string(perSwap) + " s");
		flight.prepare();
		StartClock(perSwap);
		gCapture.Reset();
		gCapture.limit = 0;
		std::vector<double> means;
		gCapture.onPresent = [&](size_t) { means.push_back(MeanOf(ReadScreen(kW, kH))); };
		EffectSleep = [](int ms) { Sleep(ms); };
		const double start = getRealTime();
		SequenceClockStart();
		SequenceFrameTook(perSwap);
		DemoStepBegins(0.0, flight.plannedEnd);
		// its frames' tops fall 0.55 of a frame before the planned end and 0.45 after it
		Sleep((int)std::lround((flight.plannedEnd - 5.55 * perSwap) * 1000.0));
		testing::internal::CaptureStderr();
		TimeInit();
		EXPECT_TRUE(flight.run());
		const double flightEnd = getRealTime() - start;
		const size_t flightFrames = means.size();
		DemoStepBegins(flight.plannedEnd, flight.plannedEnd + 0.8);
		const double cardStart = getRealTime() - start;
		EXPECT_TRUE(DrawImageFadeIn((char*)"data/white.png"));
		DemoStepBegins(flight.plannedEnd + 0.8, flight.plannedEnd + 10.0);
		const double cardEnd = getRealTime() - start;
		testing::internal::GetCapturedStderr();
		SequenceClockStop();
		StopClock();
		EffectSleep = RecordSleep;
		gCapture.onPresent = nullptr;
		Render.FreeTexture(CARD_TEXTURE);
		Scene.Clean();
		EXPECT_LE(flightEnd, flight.plannedEnd + 1e-6);
		EXPECT_NEAR(cardStart, flight.plannedEnd, 1e-6);
		EXPECT_NEAR(cardEnd - cardStart, 0.8, perSwap + 1e-6);
		ASSERT_GE(means.size(), flightFrames + 2) << "the build-up's frames";
		EXPECT_LT(means[flightFrames], 250.0) << "the build-up began with the whole picture";
		EXPECT_GT(means.back(), 254.0) << "the build-up ends on the whole picture";
	}
}

TEST_F(DemoLateStart, OneVeryLongFrameEndsTheEffect) {
	const struct {
		const char* name;
		size_t card; // frames of the card before the effect's
		std::function<void()> prepare;
		std::function<bool()> run;
	} cases[] = {
	    {"MonarchDebut", 0, TwoKeySphereScene,
	     [] { char pic[] = "data/prelude1.png"; return MonarchDebut(300, 0, pic); }},
	    {"Meuf", 2, [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); }, [] { return Meuf(0); }},
	    {"Ripple", 0, [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); }, [] { return Ripple(0); }},
	};
	for (const auto& c : cases) {
		c.prepare();
		std::vector<char> card(8 * 8 * 4, (char)200);
		if (c.card) Render.CreateTexture(CARD_TEXTURE, 8, 8, card.data(), 8, 8, 0);
		CSteppedClock* clock = StartClock(0.5);
		gCapture.Reset();
		// After the effect's fourth frame the machine stalls for two minutes: the next frame's step covers the rest.
		const size_t stall = c.card + 3;
		gCapture.onPresent = [clock, stall](size_t n) {
			if (n == stall) clock->now += 120.0;
		};
		EXPECT_TRUE(c.run()) << c.name;
		gCapture.onPresent = nullptr;
		EXPECT_EQ(gCapture.presented, stall + 2) << c.name;
		Scene.Clean();
	}
}

TEST_F(DemoFades, EffectsFadeOutFromTheirOwnTimeAndEndAtTheirLength) {
	ASSERT_NO_FATAL_FAILURE(WriteCaustics());
	const float caustic[4] = {0.0026315790f, 0.00097560976f, 0.0014285714f, 0.0013333333f};
	struct Case {
		const char* name;
		float ticks;                  // a frame's step: small enough that a frame falls between out and end
		size_t card;                  // frames of the card first (its break-down and a black frame)
		std::function<float(float)> rate; // effect time per tick at effect time t
		float out, end;               // fade out once the time is above out; the effect runs while below end
		std::function<void()> prepare;
		std::function<bool()> run;
	} cases[] = {
	    {"MonarchDebut", 25, 0, [](float) { return 1.0f; }, 300 - 32, 300,
	     TwoKeySphereScene,
	     [] { char pic[] = "data/prelude1.png"; return MonarchDebut(300, 0, pic); }},
	    {"Meuf", 50, 2, [](float) { return 0.004149378f; }, 5.5f, 5.7f, [] { SaveScene("data/meuf.zeb", Keyed(2.0f, 0)); },
	     [] { return Meuf(0); }},
	    {"FoetusCaustic", 50, 0, [&](float s) { return caustic[(int)s]; }, 3.7f, 4.0f,
	     [] { SaveScene("data/foetus.zeb", Keyed(2.0f, 0)); }, [] { return FoetusCaustic(0); }},
	    {"Ripple", 25, 0, [](float) { return 0.016666668f; }, 4.5f, 5.0f, [] { SaveScene("data/ripple.zeb", Keyed(2.0f, 0)); },
	     [] { return Ripple(0); }},
	    {"Skull", 50, 2, [](float) { return 0.0068965517f; }, 4.5f, 5.0f, [] { SaveScene("data/skull.zeb", Keyed(2.0f, 0)); },
	     [] { return Skull(0); }},
	};
	for (const Case& c : cases) {
		c.prepare();
		std::vector<char> card(8 * 8 * 4, (char)200);
		if (c.card) Render.CreateTexture(CARD_TEXTURE, 8, 8, card.data(), 8, 8, 0);
		StartClock(c.ticks / 50.0);
		gCapture.Reset();
		std::vector<float> direction;
		gCapture.onPresent = [&](size_t) { direction.push_back(INCREMENT_FADE); };
		EXPECT_TRUE(c.run()) << c.name;
		gCapture.onPresent = nullptr;
		Scene.Clean();
		// The effect's time frame by frame, the first frame taking none.
		std::vector<float> expect;
		bool out = false;
		for (float t = 0.0f, dt = 0.0f; t < c.end; t += dt * c.rate(t), dt = c.ticks) {
			out = out || t > c.out;
			expect.push_back(out ? -1.0f : 1.0f);
		}
		ASSERT_EQ(direction.size(), c.card + expect.size()) << c.name;
		for (size_t k = 0; k < expect.size(); k++) EXPECT_EQ(direction[c.card + k], expect[k]) << c.name << " frame " << k;
		EXPECT_EQ(expect.back(), -1.0f) << c.name << ": the fade out is reached";
	}
}

} // namespace
