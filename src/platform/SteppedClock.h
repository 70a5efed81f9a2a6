// A clock that only moves when told: while SteppedClock points at one, getRealTime answers its time instead of the
// monotonic clock's, and each presented frame moves it on by perSwap seconds. Tests of animation and timing use it to
// get the same ticks on every run, with no real waiting.
#pragma once

struct CSteppedClock {
	double now = 0.0;		// seconds, what getRealTime answers
	double perSwap = 0.0;	// seconds added by every SwapBufferC
	// Called after every move with the seconds just added, presented true when a frame was just presented (a
	// recorder renders the sound of that step, or reads the frame); may be null.
	void (*onAdvance)(double seconds, bool presented) = nullptr;
};

// null: the monotonic clock. Main thread; set it before the timed code runs, clear it after.
extern CSteppedClock* SteppedClock;

// Moves the stepped clock on by seconds and tells its observer; nothing while no stepped clock is set. The waits of
// the applications (their sleeps) call it in place of sleeping.
void SteppedClockAdvance(double seconds, bool presented = false);
