// Loads that take time on the stepped clock: the skeleton's compensation seen from whole effect runs (on time, a
// little late, and so late that no frame is left), for each effect's own late-start rule.
#include "EffectHarness.h"

#include "demo/Cards.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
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
