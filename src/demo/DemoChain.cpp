// The chain of cards and effects, with the pauses that keep it in step with the music.
#include "demo/Cards.h"
#include "demo/Demo.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/SequenceClock.h"

#include <algorithm>
#include <cstdio>

void (*DemoStepStarted)(int step) = nullptr;

namespace {

// What each step is, and what it lasts on a real clock when its loads take no time (its waits, fades, build-ups
// and effect length on the generator's data): the plan the music is made to.
const DemoStepPlan kSteps[22] = {
    {"", 0.0},
    {"first card", 5.6},          {"opening flight 1", 6.5},   {"opening flight 2", 7.5},  {"opening flight 3", 9.0},
    {"card", 7.46},               {"card", 7.46},              {"card", 7.46},             {"ripple", 6.5},
    {"card", 0.8},                {"stars", 30.8},             {"card", 0.8},              {"figure and shadows", 31.274},
    {"card", 0.8},                {"skull", 18.3},             {"fractal surface", 28.1},  {"card", 0.8},
    {"wormhole", 15.8},           {"caustics", 57.6},          {"closing flight 1", 12.5}, {"closing flight 2", 16.0},
    {"end card", 10.6},
};

// The planned start of a step (22: the planned end of the sequence).
double PlannedStart(int n) {
	double at = 0.0;
	for (int s = 1; s < n && s <= 21; s++) at += kSteps[s].length;
	return at;
}

// A step starts: its planned start is the plan point, and its effect ends on its planned end, which is the next
// step's start less the chain's pause after it (pauseAfter, seconds).
void Started(int n, double pauseAfter = 0.0) {
	DemoStepBegins(PlannedStart(n), PlannedStart(n + 1) - pauseAfter);
	if (DemoStepStarted) DemoStepStarted(n);
}

// A pause of the chain, planned to begin at the sequence's time at: it takes off what the chain ran late until
// then (adds what it ran short). False when Escape came during it (or before it), so that the chain ends at once.
bool Pause(int ms, double at) {
	if (!SequencePoll()) return false;
	SequencePlanAt(at);
	EffectSleep(std::max(ms - SequenceLateMs(), 0));
	return SequencePoll();
}

struct ClockOn {
	ClockOn() { SequenceClockStart(); }
	~ClockOn() { SequenceClockStop(); }
};

bool Chain();

} // namespace

const DemoStepPlan& DemoStep(int step) {
	return kSteps[step >= 1 && step <= 21 ? step : 0];
}

double DemoPlannedLength() {
	return PlannedStart(22);
}

std::string DemoTimingSummary(const double* starts, int lastStep, double end, bool done) {
	if (lastStep < 1 || lastStep > 21) return "";
	std::string late;
	for (int s = 1; s <= lastStep; s++) {
		const double lasted = (s < lastStep ? starts[s + 1] : end) - starts[s];
		if ((done || s < lastStep) && lasted > kSteps[s].length + 0.1) {
			char one[64];
			snprintf(one, sizeof one, "%s%d (+%.2f s)", late.empty() ? "" : ", ", s, lasted - kSteps[s].length);
			late += one;
		}
	}
	char line[160];
	snprintf(line, sizeof line, "the sequence lasted %.2f s against %.2f s planned; late steps: ", end - starts[1],
	         PlannedStart(lastStep + 1));
	return line + (late.empty() ? std::string("none") : late);
}

void DemoStepBegins(double plannedStart, double plannedEnd) {
	SequencePlanAt(plannedStart);
	// What the step before left of its time is spent on the screen it left, the fade's colour: a card's build-up,
	// timed from its planned start, would otherwise last that much longer.
	if (SequenceLateMs() < 0) EffectSleep(-SequenceLateMs());
	SequenceStepEnds(plannedEnd);
}

bool RunDemoChain() {
	ClockOn clock; // the music started just before
	return Chain();
}

namespace {

bool Chain() {
	char present[] = "data/present.png", prelude1[] = "data/prelude1.png", prelude2[] = "data/prelude2.png",
	     prelude3[] = "data/prelude3.png", code[] = "data/code.png", art[] = "data/art.png", music[] = "data/music.png",
	     logo[] = "data/logo.png", figure[] = "data/figure.png", elephant[] = "data/elephant.png",
	     fish[] = "data/fish.png", end1[] = "data/end1.png", end2[] = "data/end2.png", endlogo[] = "data/endlogo.png";
	Started(1);
	if (!DrawImageFadeIn(present)) return false;
	if (!Pause(4000, PlannedStart(1) + 0.8)) return false;
	DrawImageFadeOut();
	if (!SequencePoll()) return false;
	Started(2);
	if (!MonarchDebut(300, 2, prelude1)) return false;
	Started(3);
	if (!MonarchDebut(350, 1, prelude2)) return false;
	Started(4, 0.5);
	if (!MonarchDebut(400, 3, prelude3)) return false;
	if (!Pause(500, PlannedStart(5) - 0.5)) return false;
	Started(5);
	if (!DrawImage(code)) return false;
	Started(6);
	if (!DrawImage(art)) return false;
	Started(7);
	if (!DrawImage(music)) return false;
	Started(8);
	if (!Ripple(0)) return false;
	Started(9);
	if (!DrawImageFadeIn(logo)) return false;
	Started(10);
	if (!Stars(1350)) return false;
	Started(11);
	if (!DrawImageFadeIn(figure)) return false;
	Started(12);
	if (!Meuf(0)) return false;
	Started(13);
	if (!DrawImageFadeIn(elephant)) return false;
	Started(14);
	if (!Skull(0)) return false;
	Started(15);
	if (!Mandel(0)) return false;
	Started(16);
	if (!DrawImageFadeIn(fish)) return false;
	Started(17);
	if (!Wormhole(0)) return false;
	Started(18);
	if (!FoetusCaustic(0)) return false;
	Started(19);
	if (!Monarch(500, 0, end1)) return false;
	Started(20, 3.5);
	if (!Monarch(500, 1, end2)) return false;
	if (!Pause(3500, PlannedStart(21) - 3.5)) return false;
	Started(21);
	if (!DrawImageFadeIn(endlogo)) return false;
	if (!Pause(5000, PlannedStart(21) + 0.8)) return false;
	DrawImageFadeOut();
	return Pause(4000, PlannedStart(21) + 6.6);
}

} // namespace

void InstallDemoSteps() {
	DemoMandelSetup = InitMandel;
	DemoChain = RunDemoChain;
}
