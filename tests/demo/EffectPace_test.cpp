// An effect in the chain ends by its step's planned end, whatever its frames cost: on the stepped clock, the star
// lattice's effect (its data missing, so it runs its time in black frames after taking a card down) with the
// sequence's clock running and a planned end set, against the same effect on its own; and a card's build-up and
// take-down, which end on theirs.
#include "EffectHarness.h"
#include "demo/Cards.h"
#include "demo/Demo.h"
#include "demo/EffectShadows.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/SequenceClock.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using fxtest::gCapture;

class DemoEffectPace : public fxtest::EffectFolderTest {};

// The effect: a 3 s load compensation, the card's take-down (0.8 s), then 100 ticks (2 s) of its own: what it
// lasts on a real clock.
constexpr int kLength = 100;
constexpr double kPlannedEnd = 3.0 + 0.8 + kLength * 0.02;

struct StarsRun {
	double end;    // clock time the effect returned at, from the step's start
	size_t frames; // frames presented
	float fading;  // INCREMENT_FADE at the end: -1 once the fade out began
};

StarsRun RunStars(double perSwap, bool onPlan, double plannedEnd) {
	std::vector<char> card(16 * 16 * 4, (char)150);
	Render.CreateTexture(450, 16, 16, card.data(), 16, 16, 0);
	fxtest::StartClock(perSwap);
	gCapture.Reset();
	const double start = getRealTime();
	if (onPlan) {
		SequenceClockStart();
		SequencePlanAt(0.0);
		SequenceStepEnds(plannedEnd);
	}
	testing::internal::CaptureStderr(); // the missing data's line
	TimeInit();
	EXPECT_TRUE(Stars(kLength));
	testing::internal::GetCapturedStderr();
	StarsRun run{getRealTime() - start, gCapture.presented, INCREMENT_FADE};
	SequenceClockStop();
	fxtest::StopClock();
	return run;
}

TEST_F(DemoEffectPace, AnEffectInTheChainEndsByItsPlannedEndWithinAFrame) {
	struct Case {
		const char* what;
		double perSwap, plannedEnd, end; // the end it should have
	};
	const Case cases[] = {
	    {"frames of the planned cost", 0.2, kPlannedEnd, kPlannedEnd},
	    {"frames three times that", 0.6, kPlannedEnd, kPlannedEnd},
	    {"a planned end before the effect's own", 0.2, 4.9, 4.9},
	    {"slow frames and an early end", 0.6, 5.2, 5.2},
	    // its own length: the take-down's four frames, then eleven (the first counts no time)
	    {"a planned end later than the effect's own", 0.2, kPlannedEnd + 1.0, 3.0 + 15 * 0.2},
	};
	for (const Case& c : cases) {
		const StarsRun run = RunStars(c.perSwap, true, c.plannedEnd);
		// no frame that would end past the plan, and none left out that would end by it
		EXPECT_LE(run.end, c.end + 1e-6) << c.what;
		EXPECT_GT(run.end, c.end - c.perSwap - 1e-6) << c.what;
		// the counter was moved on with the plan: the fade out began before the last frame
		EXPECT_EQ(run.fading, -1.0f) << c.what;
	}
}

TEST_F(DemoEffectPace, WithoutTheSequenceClockAnEffectRunsItsOwnLength) {
	// Frames of 0.6 s: the take-down's two (a mosaic and black), then the effect's, whose first counts no time and
	// whose last ends past its 100 ticks: 1 + ceil(100 / 30) frames.
	const StarsRun run = RunStars(0.6, false, 0.0);
	EXPECT_EQ(run.frames, 2u + 5u);
	EXPECT_NEAR(run.end, 3.0 + 7 * 0.6, 1e-6);
}

TEST_F(DemoEffectPace, AnEffectWhosePlannedEndHasPassedDrawsNoFrameOfItsOwn) {
	// Past the end before the loop begins (the take-down ends at 3.8 s): only the card's own frames.
	const StarsRun at = RunStars(0.2, true, 3.5);
	EXPECT_EQ(at.frames, 4u);
	EXPECT_NEAR(at.end, 3.8, 1e-6);
}

TEST_F(DemoEffectPace, AnEffectThatLoadedLateInTheChainEndsOnItsPlanNotBeforeIt) {
	// The fractal surface (its surface not made, so its time runs in black frames): a 0.5 s delay, then 12 units at
	// 0.008695652 a tick (27.6 s), planned to end 28.1 s after the step's start. Its load ran 10 s; a counter given
	// a head start at a rate faster than its own would reach its end ahead of that.
	struct Case {
		double late, perSwap;
	} cases[] = {{10.0, 0.2}, {10.0, 0.6}, {2.0, 0.2}};
	for (const Case& c : cases) {
		fxtest::StartClock(c.perSwap);
		gCapture.Reset();
		const double start = getRealTime();
		SequenceClockStart();
		SequencePlanAt(0.0);
		SequenceStepEnds(28.1);
		Sleep((int)std::lround(c.late * 1000.0));
		testing::internal::CaptureStderr(); // the missing surface's line
		TimeInit();
		EXPECT_TRUE(Mandel(0));
		testing::internal::GetCapturedStderr();
		const double end = getRealTime() - start;
		const float fading = INCREMENT_FADE;
		SequenceClockStop();
		fxtest::StopClock();
		EXPECT_LE(end, 28.1 + 1e-6) << "late " << c.late << ", frames of " << c.perSwap;
		EXPECT_GT(end, 28.1 - c.perSwap - 1e-6) << "late " << c.late << ", frames of " << c.perSwap;
		EXPECT_EQ(fading, -1.0f) << "late " << c.late << ": the fade out began";
	}
}

// A card's build-up (DrawImageFadeIn) or take-down (DrawImageFadeOut) of a white picture, on frames of perSwap
// seconds: the build-up called late seconds after the sequence's planned point, the take-down at it, the sequence
// having measured a frame of lastFrame seconds before (0: none).
struct CardRun {
	double end;    // clock time the phase returned at, from the planned point
	size_t frames; // frames presented, the closing one (the whole picture or black) with them
	double first;  // the first frame's mean level, 0 to 255
};

CardRun RunCard(bool up, bool clockOn, double perSwap, double late, double lastFrame) {
	Render.SetParams(9, 13); // onto the screen, as the cards before a step leave it
	Render.InitViewport();
	std::vector<char> white(16 * 16 * 4, (char)255);
	if (!up) Render.CreateTexture(CARD_TEXTURE, 16, 16, white.data(), 16, 16, 0);
	fxtest::StartClock(perSwap);
	gCapture.Reset();
	const double start = getRealTime();
	SequenceClockStart();
	SequenceFrameTook(lastFrame);
	if (!clockOn) SequenceClockStop();
	double planned = 0.0;
	if (late < 0.0) SequencePlanAt(planned = -late);
	if (late > 0.0) Sleep((int)std::lround(late * 1000.0));
	EXPECT_TRUE(up ? DrawImageFadeIn((char*)"data/white.png") : DrawImageFadeOut());
	CardRun run{getRealTime() - start - planned, gCapture.presented,
	            gCapture.frames.empty() ? -1.0 : gCapture.frames.front().Mean()};
	SequenceClockStop();
	fxtest::StopClock();
	Render.FreeTexture(CARD_TEXTURE);
	return run;
}

TEST_F(DemoEffectPace, ACardsBuildUpAndTakeDownEndOnTheFrameNearestTheirEnd) {
	ASSERT_TRUE(fxtest::WritePng("data/white.png", 16, 16, [](int, int) { return 0xFFFFFFFFu; }));
	struct Case {
		const char* what;
		bool up, clockOn;
		double perSwap, late, lastFrame;
		size_t frames;
		double end, first; // the end it should have (0.8 s on, nearest), and the first frame's level
	};
	const Case cases[] = {
	    {"build-up, frames of the planned cost", true, true, 0.02, 0.0, 0.02, 40, 0.8, 0.0},
	    // one frame costs about the card: its whole picture alone ends it nearest its 0.8 s
	    {"build-up, frames as long as the card", true, true, 0.75, 0.0, 0.75, 1, 0.75, 255.0},
	    {"build-up, the same with no frame measured before", true, true, 0.75, 0.0, 0.0, 2, 1.5, 0.0},
	    {"build-up, the same without the sequence's clock", true, false, 0.75, 0.0, 0.75, 2, 1.5, 0.0},
	    // the levels it missed are skipped: its first frame shows level 1 - 0.55 / 0.8
	    {"build-up begun late", true, true, 0.2, 0.25, 0.2, 3, 0.85, 0.3125 * 255.0},
	    {"build-up begun early", true, true, 0.2, -0.2, 0.2, 5, 0.8, 0.0},
	    {"build-up begun past its end", true, true, 0.2, 1.0, 0.2, 1, 1.2, 255.0},
	    {"take-down, frames of the planned cost", false, true, 0.02, 0.0, 0.02, 40, 0.8, 255.0},
	    {"take-down, frames as long as the card", false, true, 0.75, 0.0, 0.75, 1, 0.75, 0.0},
	    {"take-down, slow frames", false, true, 0.3, 0.0, 0.3, 3, 0.9, 255.0},
	};
	for (const Case& c : cases) {
		const CardRun run = RunCard(c.up, c.clockOn, c.perSwap, c.late, c.lastFrame);
		EXPECT_EQ(run.frames, c.frames) << c.what;
		EXPECT_NEAR(run.end, c.end, 1e-6) << c.what;
		EXPECT_NEAR(run.first, c.first, 1.5) << c.what;
	}
}

TEST_F(DemoEffectPace, TheChainAheadOfItsPlanIsTakenAsCutShortOnlyPastWhatItsFramesRound) {
	// the chain 1.5 s or 2.5 s ahead of its plan, its frames measured at lastFrame: a step cut short moves the plan
	// to now (0 ms late); what slow frames' rounding gives keeps it (the next wait adds what the chain is ahead)
	const struct {
		double lastFrame, ahead;
		int lateMs;
	} cases[] = {{0.0, 1.5, 0}, {0.25, 1.5, 0}, {1.0, 1.5, -1500}, {1.0, 2.5, 0}};
	for (const auto& c : cases) {
		fxtest::StartClock(0.02);
		SequenceClockStart();
		SequenceFrameTook(c.lastFrame);
		SequencePlanAt(c.ahead);
		EXPECT_EQ(SequenceLateMs(), c.lateMs) << "frames of " << c.lastFrame << " s, " << c.ahead << " s ahead";
		SequenceClockStop();
		fxtest::StopClock();
	}
}

TEST_F(DemoEffectPace, AStepItsPlanCutsShortEndsFaded) {
	// An opening flight over its picture: its 6 s, fading out over its last 0.64 s, cut short by a planned end in
	// its middle (the counter far from its fade out) or run late on frames of 0.3 s, against the same on its plan at
	// frames of 0.1 s: the last frame presented, which the pause or the step after it shows, is black.
	ASSERT_TRUE(fxtest::WritePng("data/prelude1.png", 16, 16, [](int, int) { return 0x8080C0FFu; }));
	struct Case {
		double perSwap, late, plannedEnd;
	} cases[] = {{0.6, 0.0, 3.0}, {0.3, 4.0, 6.5}, {0.1, 0.0, 6.5}};
	for (const Case& c : cases) {
		SCOPED_TRACE("frames of " + std::to_string(c.perSwap) + " s, late " + std::to_string(c.late) +
		             " s, planned end " + std::to_string(c.plannedEnd) + " s");
		fxtest::PreloadFlapping();
		fxtest::StartClock(c.perSwap);
		gCapture.Reset();
		gCapture.limit = 400;
		SequenceClockStart();
		SequencePlanAt(0.0);
		SequenceStepEnds(c.plannedEnd);
		Sleep((int)std::lround(c.late * 1000.0));
		testing::internal::CaptureStderr(); // the environment picture's line
		TimeInit();
		char picture[] = "data/prelude1.png";
		EXPECT_TRUE(MonarchDebut(300, 2, picture));
		testing::internal::GetCapturedStderr();
		SequenceClockStop();
		fxtest::StopClock();
		ASSERT_GE(gCapture.frames.size(), 2u);
		ASSERT_EQ(gCapture.frames.size(), gCapture.presented);
		double lit = 0.0;
		for (const fxtest::Frame& f : gCapture.frames) lit = std::max(lit, f.FractionAbove(16));
		EXPECT_GT(lit, 0.5) << "the flight and its picture were never shown";
		EXPECT_LT(gCapture.frames.back().Mean(), 1.0) << "the last of " << gCapture.frames.size() << " frames";
	}
}

} // namespace
