// The clock: monotonic seconds and ticks of 1/50 second, the arithmetic on the stepped clock and one loose check
// against real time.
#include "platform/Platform.h"
#include "platform/SteppedClock.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

namespace {

struct SteppedClockOn {
	CSteppedClock clock;
	SteppedClockOn() { SteppedClock = &clock; }
	~SteppedClockOn() { SteppedClock = nullptr; }
};

} // namespace

TEST(Clock, TicksAreFiftiethsOfASecondSinceTheLastCall) {
	SteppedClockOn on;
	// A machine up for ten days: the difference must be taken before anything is rounded to float.
	struct Step {
		double seconds;
		float ticks;
	};
	const Step steps[] = {{0.02, 1.0f}, {0.125, 6.25f}, {0.0, 0.0f}, {1.5, 75.0f}, {0.001, 0.05f}, {3600.0, 180000.0f}};
	on.clock.now = 864000.0;
	TimeInit();
	EXPECT_EQ(prevdt, 864000.0);
	double expectedPrev = 864000.0;
	for (const Step& s : steps) {
		on.clock.now += s.seconds;
		const float t = TimeGet();
		EXPECT_NEAR(t, s.ticks, 1e-4f * (1.0f + s.ticks)) << s.seconds;
		EXPECT_EQ(old_dt, t);
		expectedPrev += s.seconds;
		EXPECT_EQ(prevdt, expectedPrev) << "measured from the previous call";
	}
	// TimeInit starts the count again from now
	on.clock.now += 10.0;
	TimeInit();
	on.clock.now += 0.04;
	EXPECT_NEAR(TimeGet(), 2.0f, 1e-4f);
	// the clock goes on by its step at each presented frame, and only then
	on.clock.perSwap = 0.02;
	const double before = getRealTime();
	SwapBufferC();
	SwapBufferC();
	EXPECT_NEAR(getRealTime() - before, 0.04, 1e-9);
	EXPECT_NEAR(TimeGet(), 2.0f, 1e-4f);
}

TEST(Clock, RealTimeFollowsTheMonotonicClock) {
	timespec a;
	clock_gettime(CLOCK_MONOTONIC, &a);
	double t = getRealTime();
	timespec b;
	clock_gettime(CLOCK_MONOTONIC, &b);
	EXPECT_GE(t, (double)a.tv_sec + a.tv_nsec * 1e-9);
	EXPECT_LE(t, (double)b.tv_sec + b.tv_nsec * 1e-9);
	// one loose check that ticks follow real time: a sleep of 40 ms is at least 2 ticks
	TimeInit();
	EXPECT_GE(prevdt, t);
	usleep(40000);
	const float ticks = TimeGet();
	EXPECT_GE(ticks, 2.0f);
	EXPECT_LT(ticks, 500.0f);
}
