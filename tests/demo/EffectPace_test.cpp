// An effect in the chain ends on its step's planned end, whatever its frames cost: on the stepped clock, the star
// lattice's effect (its data missing, so it runs its time in black frames after taking a card down) with the
// sequence's clock running and a planned end set, against the same effect on its own.
#include "EffectHarness.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/SequenceClock.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fxtest::gCapture;

class DemoEffectPace : public fxtest::EffectFolderTest {};

// The effect: a 3 s load compensation, the card's take-down (0.8 s), then 100 ticks (2 s) of its own: what it
// lasts on a real clock.
constexpr int kLength = 100;
constexpr double kPlannedEnd = 3.0 + 0.8 + kLength * 0.02;

struct StarsRun {
	double end;     // clock time the effect returned at, from the step's start
	size_t frames;  // frames presented
	float fading;   // INCREMENT_FADE at the end: -1 once the fade out began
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

TEST_F(DemoEffectPace, AnEffectInTheChainEndsOnTheFrameNearestItsPlannedEnd) {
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
		EXPECT_NEAR(run.end, c.end, c.perSwap * 0.5 + 1e-6) << c.what;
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

} // namespace
