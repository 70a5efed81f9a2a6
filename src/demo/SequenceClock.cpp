// The sequence's clock on the shell's real time (the stepped clock's in the tests).
#include "demo/SequenceClock.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace {
bool gRunning = false;
double gStart = 0.0;   // real time of the sequence's time 0
double gPlanned = 0.0; // the planned point, seconds from the start
double gStepEnd = -1.0; // the planned end of the step, seconds from the start; below 0: none
double gLastFrame = 0.0; // seconds the last paced frame took; 0: none yet
} // namespace

void SequenceClockStart() {
	gRunning = true;
	gStart = getRealTime();
	gPlanned = 0.0;
	gStepEnd = -1.0;
	gLastFrame = 0.0;
}

void SequenceClockStop() {
	gRunning = false;
}

bool SequenceClockRunning() {
	return gRunning;
}

void SequencePlanAt(double seconds) {
	gPlanned = seconds;
	// Ahead of the plan by more than the frames' rounding can make: Space cut a step short. The plan moves on
	// with the user rather than have the next wait stand still for what was skipped. Each phase ends within half
	// a frame of its plan, so on frames of seconds the rounding alone can come to more than a second.
	const double cutShort = std::max(1.0, 2.0 * gLastFrame);
	const double ahead = gStart + gPlanned - getRealTime();
	if (gRunning && ahead > cutShort) gStart -= ahead;
}

int SequenceLateMs() {
	if (!gRunning) return 0;
	return (int)std::lround((getRealTime() - gStart - gPlanned) * 1000.0);
}

void SequenceStepEnds(double seconds) {
	gStepEnd = seconds;
}

bool SequenceStepLeft(double* seconds) {
	if (!gRunning || gStepEnd < 0.0) return false;
	*seconds = gStart + gStepEnd - getRealTime();
	return true;
}

void SequenceFrameTook(double seconds) {
	if (gRunning && seconds > 0.0) gLastFrame = seconds;
}

double SequenceLastFrame() {
	return gRunning ? gLastFrame : 0.0;
}
