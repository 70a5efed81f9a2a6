// The clock: monotonic seconds and ticks of 1/50 second for the animations and fades.
// Globals: defines prevdt, old_dt and SteppedClock. Main thread only.
#include "platform/Platform.h"
#include "platform/SteppedClock.h"

#include <time.h>	// clock_gettime: CLOCK_MONOTONIC never jumps with the wall clock

double prevdt = 0.0;
float old_dt = 1.0f;
CSteppedClock* SteppedClock = nullptr;

double getRealTime() {
	if (SteppedClock)
		return SteppedClock->now;
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void SteppedClockAdvance(double seconds, bool presented) {
	if (!SteppedClock)
		return;
	SteppedClock->now += seconds;
	if (SteppedClock->onAdvance)
		SteppedClock->onAdvance(seconds, presented);
}

void TimeInit() {
	prevdt = getRealTime();
}

float TimeGet() {
	double now = getRealTime();
	float dt = (float)((now - prevdt) * 50.0);
	prevdt = now;
	old_dt = dt;
	return dt;
}
