// Wormhole on a camera path made here, and the chain of cards and effects on a stepped clock with missing data.
#include "EffectHarness.h"

#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "scene/Animation.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

std::vector<CVector> gEye, gTarget;
int gKeys = 0;
bool TestPath(WormholePath* out) {
	out->n = gKeys;
	out->eye = gEye.data();
	out->target = gTarget.data();
	return gKeys > 0;
}
// A path down the z axis with a little sideways weave, n keys.
void MakePath(int n) {
	gKeys = n;
	gEye.clear();
	gTarget.clear();
	for (int k = 0; k < n; k++) {
		gEye.push_back(CVector{0.3f * std::sin((float)k), 0.2f * std::cos((float)k), -2.0f * (float)k});
		gTarget.push_back(CVector{0.0f, 0.0f, -2.0f * (float)k - 3.0f});
	}
}

int gStep = 0;
std::vector<std::pair<int, int>> gSleeps; // (step, ms)
void RecordSleep(int ms) {
	gSleeps.emplace_back(gStep, ms);
}
std::vector<int> gSteps;
void RecordStep(int step) {
	gStep = step;
	gSteps.push_back(step);
}

class DemoWormhole : public EffectFolderTest {
protected:
	void SetUp() override {
		EffectFolderTest::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(WritePng("data/wormhole.png", 16, 16,
		                     [](int x, int y) { return (x ^ y) & 2 ? 0xC0A060FFu : 0x203060FFu; }));
		EffectSleep = RecordSleep;
		WormholePathSource = TestPath;
		gSleeps.clear();
		gSteps.clear();
		gStep = 0;
		gCapture.Reset();
		gCapture.limit = 64;
	}
	void TearDown() override {
		WormholePathSource = WormholeScenePath;
		DemoStepStarted = nullptr;
		EffectFolderTest::TearDown();
	}
	static void SaveTunnel(bool companion) {
		Scene.Clean();
		auto* tube = new CObject3D();
		tube->OpenSphere2(60.0f, 16, 0);
		tube->InverseOrientation();
		tube->CalculateNormals(-1);
		Scene.WorldObjects[0] = tube;
		Scene.nWorldObjects = 1;
		if (companion) {
			auto* c = new CObject3D();
			c->OpenSphere2(0.8f, 10, 0);
			c->CalculateNormals(-1);
			Scene.WorldObjects[1] = c;
			Scene.nWorldObjects = 2;
		}
		ASSERT_TRUE(Scene.Save("data/wormhole.zeb", false, 0, false, 0));
		Scene.Clean();
	}
};

TEST_F(DemoWormhole, PoseFollowsThePathKeys) {
	MakePath(20);
	WormholePath path;
	ASSERT_TRUE(TestPath(&path));
	const WormholePose pose = WormholeAt(path, 3.25f);
	for (int c = 0; c < 3; c++) {
		const float e3 = (&gEye[3].x)[c], e4 = (&gEye[4].x)[c];
		EXPECT_NEAR((&pose.eye.x)[c], e3 + 0.25f * (e4 - e3), 1e-5) << c;
	}
	const CVector target{0.0f, 0.0f, -2.0f * 3.25f - 3.0f};
	CVector d{target.x - pose.eye.x, target.y - pose.eye.y, target.z - pose.eye.z};
	const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
	EXPECT_NEAR(pose.companion.x, pose.eye.x + 4.0f * d.x / len, 1e-4);
	EXPECT_NEAR(pose.companion.y, pose.eye.y + 4.0f * d.y / len, 1e-4);
	EXPECT_NEAR(pose.companion.z, pose.eye.z + 4.0f * d.z / len, 1e-4);
	EXPECT_FLOAT_EQ(pose.roll, 14.0f * 3.25f);
}

TEST_F(DemoWormhole, FliesItsLengthAndEndsWhite) {
	MakePath(30);
	SaveTunnel(true);
	StartClock(0.2); // 10 ticks a frame
	gDraws.Reset();
	gDraws.active = true;
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Wormhole(0));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	gDraws.active = false;
	// No card: the break-down's three mosaic frames and its black frame; then (30 - 8) x 15 = 330 ticks in 33
	// frames after a first of no time. The fade to white begins after t = 14 (210 ticks).
	size_t frames = 1; // the first frame takes no time
	for (float t = 0.0f; t < 22.0f; t += 10.0f * 0.06666667f) frames++;
	EXPECT_EQ(gCapture.presented, 4u + frames);
	EXPECT_NEAR((double)frames, 34.0, 1.0);
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(7, 0.01f, 1.0f, 1, &glowFrames), "") << "GlowRenderaa(7, 0.01, 1)";
	EXPECT_EQ(glowFrames, frames);
	gDraws.Reset();
	ASSERT_GE(gCapture.frames.size(), 39u);
	int lit = 0, changed = 0;
	for (size_t k = 9; k < 26; k++) {
		lit += gCapture.frames[k].FractionAbove(16) >= 0.02;
		changed += gCapture.frames[k].Difference(gCapture.frames[k + 1]) > 0.0;
	}
	EXPECT_GE(lit, 14);
	EXPECT_GE(changed, 14);
	EXPECT_GT(gCapture.frames.back().Mean(), 250.0) << "the fade out goes to white";
	EXPECT_EQ(Scene.nWorldObjects, 0);
}

// The path comes from the animation section of the scene file the effect loads; a file without one leaves no path,
// even when an earlier scene's container is still held.
TEST_F(DemoWormhole, FliesThePathOfItsSceneFile) {
	WormholePathSource = WormholeScenePath;
	SaveTunnel(true);
	// the same tunnel again, now with a flight of 10 keys
	ASSERT_EQ(Scene.Load("data/wormhole.zeb", 4), 0u);
	anim_class flight;
	flight.Clear();
	flight.keyCount = 10;
	flight.active = 1;
	ASSERT_TRUE(flight.Allocate(2, 0));
	for (int k = 0; k <= 10; k++) {
		flight.keyEye[k] = CVector{0.1f * (float)k, 0.0f, -3.0f * (float)k};
		flight.keyTarget[k] = CVector{0.1f * (float)k, 0.5f, -3.0f * (float)k - 2.0f};
	}
	Scene.Anim = &flight;
	ASSERT_TRUE(Scene.Save("data/wormhole.zeb", false, 0, false, 0));
	Scene.Anim = nullptr;
	Scene.Clean();
	flight.Empty();

	ASSERT_EQ(Scene.Load("data/wormhole.zeb", 4), 0u);
	WormholePath path;
	ASSERT_TRUE(WormholeScenePath(&path));
	ASSERT_EQ(path.n, 10);
	for (int k = 0; k < 10; k++) {
		EXPECT_NEAR(path.eye[k].x, 0.1f * (float)k, 1e-4f) << k;
		EXPECT_NEAR(path.eye[k].z, -3.0f * (float)k, 1e-4f) << k;
		EXPECT_NEAR(path.target[k].y, 0.5f, 1e-4f) << k;
		EXPECT_NEAR(path.target[k].z, -3.0f * (float)k - 2.0f, 1e-4f) << k;
	}
	Scene.Clean();

	// the effect flies it: (10 - 8) x 15 = 30 ticks after the break-down's five frames, without a word
	StartClock(0.2);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Wormhole(0));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_GT(gCapture.presented, 5u);
	StopClock();

	// a tunnel file without a flight (saved by a scene that has none): no path, although the scene still holds the
	// container of the last load
	{
		auto other = std::make_unique<ZEB>();
		auto* tube = new CObject3D();
		tube->OpenSphere2(60.0f, 16, 0);
		tube->InverseOrientation();
		tube->CalculateNormals(-1);
		other->WorldObjects[0] = tube;
		other->nWorldObjects = 1;
		ASSERT_TRUE(other->Save("data/wormhole.zeb", false, 0, false, 0));
		other->Clean();
	}
	ASSERT_NE(Scene.Anim, nullptr);
	ASSERT_EQ(Scene.Load("data/wormhole.zeb", 4), 0u);
	EXPECT_FALSE(WormholeScenePath(&path));
	EXPECT_EQ(path.n, 0);
	Scene.Clean();
}

TEST_F(DemoWormhole, ShortOrMissingPathsDrawNothingButDissolveTheCard) {
	SaveTunnel(true);
	for (int keys : {8, 0}) {
		MakePath(keys);
		std::vector<char> card(16 * 16 * 4, (char)150);
		Render.CreateTexture(450, 16, 16, card.data(), 16, 16, 0);
		StartClock(0.2);
		gCapture.Reset();
		EXPECT_TRUE(Wormhole(0));
		EXPECT_FALSE(Render.IsActiveTexture(450)) << keys;
		// Only the card's own frames: 40 ticks of mosaic at 10 a frame (the last skipped, as it would end the
		// take-down past its length), and its black frame.
		EXPECT_EQ(gCapture.presented, 4u) << keys;
		SaveTunnel(true);
	}
}

TEST_F(DemoWormhole, MissingCompanionFliesTheTunnelAloneWithOneLine) {
	MakePath(12);
	SaveTunnel(false);
	StartClock(0.2);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Wormhole(0));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("demo: data/wormhole.zeb: holds one object only; the tunnel flies alone\n"), std::string::npos)
	    << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	EXPECT_EQ(gCapture.presented, 4u + 7u); // the card's frames, then 60 ticks
}

TEST_F(DemoWormhole, ChainRunsItsStepsAndPausesInOrder) {
	// No data at all: every card shows nothing and every effect runs its time in black frames. The waits take
	// their time on the clock, so the chain's plan can take off what the frames of 2 s overran.
	WormholePathSource = WormholeScenePath;
	DemoStepStarted = RecordStep;
	EffectSleep = [](int ms) {
		RecordSleep(ms);
		Sleep(ms);
	};
	StartClock(2.0); // 100 ticks a frame
	gCapture.limit = 0;
	testing::internal::CaptureStderr();
	EXPECT_TRUE(RunDemoChain());
	testing::internal::GetCapturedStderr();
	std::vector<int> all;
	for (int s = 1; s <= 21; s++) all.push_back(s);
	EXPECT_EQ(gSteps, all);
	auto sleepsOf = [](int step) {
		std::vector<int> v;
		for (const auto& [s, ms] : gSleeps)
			if (s == step) v.push_back(ms);
		return v;
	};
	// The chain's own pauses, each its length less what the chain ran late by then (at most its length: the
	// frames only ever overrun here); the effects' compensations come first in their steps, when the step is not
	// later than their delay.
	const std::vector<int> first = sleepsOf(1), opening = sleepsOf(4), closing = sleepsOf(20), end = sleepsOf(21);
	ASSERT_EQ(first.size(), 1u);
	EXPECT_LE(first[0], 4000);
	ASSERT_FALSE(opening.empty());
	EXPECT_LE(opening.back(), 500);
	EXPECT_TRUE(sleepsOf(5).empty()); // a card holds through the sequence's own wait, not a pause of the chain
	ASSERT_FALSE(closing.empty());
	EXPECT_LE(closing.back(), 3500);
	ASSERT_EQ(end.size(), 2u);
	EXPECT_LE(end[0], 5000);
	EXPECT_LE(end[1], 4000);
}

// Keys posted as steps start: Space at every effect, or Escape at one step.
int gEscapeAt = 0;
bool gSpaceInEffects = false;
void KeyedStep(int step) {
	RecordStep(step);
	const bool effect = step == 2 || step == 3 || step == 4 || step == 8 || step == 10 || step == 12 ||
	                    (step >= 14 && step <= 15) || (step >= 17 && step <= 20);
	if (gSpaceInEffects) {
		if (effect)
			PressKey(32);
		else
			ReleaseKey(32);
	}
	if (step == gEscapeAt) PressKey(27);
}

TEST_F(DemoWormhole, SpaceInEveryEffectGoesStraightToTheNextStep) {
	DemoStepStarted = KeyedStep;
	gSpaceInEffects = true;
	gEscapeAt = 0;
	StartClock(0.5);
	gCapture.limit = 0;
	testing::internal::CaptureStderr();
	EXPECT_TRUE(RunDemoChain());
	testing::internal::GetCapturedStderr();
	gSpaceInEffects = false;
	std::vector<int> all;
	for (int s = 1; s <= 21; s++) all.push_back(s);
	EXPECT_EQ(gSteps, all);
	// Each effect ends at its first poll: only the cards' frames and the break-downs the effects begin with remain.
	const size_t withSpace = gCapture.presented;
	ReleaseKey(32);
	ReadEvents();
	TabKeys[32] = 0;
	gSteps.clear();
	DemoStepStarted = RecordStep;
	StartClock(0.5);
	gCapture.Reset();
	testing::internal::CaptureStderr();
	EXPECT_TRUE(RunDemoChain());
	testing::internal::GetCapturedStderr();
	EXPECT_LT(withSpace + 100, gCapture.presented) << "the effects' own frames are what Space skips";
}

TEST_F(DemoWormhole, EscapeInTheLastEffectSkipsThePauseAndTheEndCard) {
	DemoStepStarted = KeyedStep;
	gEscapeAt = 20;
	StartClock(2.0);
	gCapture.limit = 0;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(RunDemoChain());
	testing::internal::GetCapturedStderr();
	gEscapeAt = 0;
	std::vector<int> upTo20;
	for (int s = 1; s <= 20; s++) upTo20.push_back(s);
	EXPECT_EQ(gSteps, upTo20);
	// only the effect's compensation: the pause after it did not run
	int inStep20 = 0;
	for (const auto& [step, ms] : gSleeps) inStep20 += step == 20;
	EXPECT_LE(inStep20, 1) << "the pause after step 20 ran";
	ReleaseKey(27);
	ReadEvents();
	TabKeys[27] = 0;
}

TEST_F(DemoWormhole, EscapeInTheFirstCardRunsNoEffect) {
	DemoStepStarted = RecordStep;
	StartClock(0.2);
	PressKey(27);
	EXPECT_FALSE(RunDemoChain());
	EXPECT_EQ(gSteps, std::vector<int>{1});
	EXPECT_TRUE(gSleeps.empty());
	ReleaseKey(27);
	ReadEvents();
	TabKeys[27] = 0;
}

} // namespace

namespace {

// A tap of Escape (its press and its release in the same poll) at a clock time measured from a step's start.
int gTapStep = 0;
double gTapAfter = 0.0, gTapAt = -1.0, gTappedAt = -1.0;
void TapStep(int step) {
	RecordStep(step);
	if (step == gTapStep) gTapAt = SteppedClock->now + gTapAfter;
}
void TapWhenDue(double, bool) {
	if (gTapAt < 0.0 || gTappedAt >= 0.0 || SteppedClock->now < gTapAt) return;
	gTappedAt = SteppedClock->now;
	PressKey(27);
	ReleaseKey(27);
}

} // namespace

TEST_F(DemoWormhole, ATapOfEscapeEndsTheChainWithinAThirdOfASecondAnywhere) {
	// Space in the three opening effects brings the first card with a hold near.
	struct Case {
		const char* where;
		int step;
		double after;
		bool spaceInEffects;
	} cases[] = {{"the first card's build-up", 1, 0.3, false},
	             {"the pause after the first card", 1, 2.5, false},
	             {"an effect", 2, 2.0, false},
	             {"a card's hold", 5, 3.0, true}};
	for (const Case& c : cases) {
		gSteps.clear();
		gTapStep = c.step;
		gTapAfter = c.after;
		gTapAt = gTappedAt = -1.0;
		gSpaceInEffects = c.spaceInEffects;
		DemoStepStarted = [](int step) {
			if (gSpaceInEffects) KeyedStep(step);
			TapStep(step);
		};
		EffectSleep = [](int ms) {
			RecordSleep(ms);
			Sleep(ms);
		};
		CSteppedClock* clock = StartClock(0.06); // three ticks a frame
		clock->onAdvance = TapWhenDue;
		gCapture.limit = 0;
		testing::internal::CaptureStderr();
		EXPECT_FALSE(RunDemoChain()) << c.where;
		testing::internal::GetCapturedStderr();
		const double returned = clock->now;
		clock->onAdvance = nullptr;
		ASSERT_GE(gTappedAt, 0.0) << c.where << ": the chain ended before the tap";
		EXPECT_LE(returned - gTappedAt, 0.3) << c.where;
		EXPECT_EQ(gSteps.back(), c.step) << c.where << ": the chain went on to another step";
		fprintf(stderr, "%s: the chain returned %.3f s after the tap\n", c.where, returned - gTappedAt);
		gSpaceInEffects = false;
		ReleaseKey(32);
		ReadEvents();
		TabKeys[27] = TabKeys[32] = 0;
		Scene.Clean();
	}
}
