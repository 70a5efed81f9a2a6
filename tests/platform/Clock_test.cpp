// The clock: monotonic seconds and ticks of 1/50 second.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

TEST(Clock, TicksOfOneFiftiethSecond) {
	TimeInit();
	usleep(100000);
	float t = TimeGet();
	EXPECT_GE(t, 5.0f);	// the sleep lasts at least 100 ms
	EXPECT_LT(t, 7.5f);	// and not much more, even on a loaded machine
	EXPECT_EQ(old_dt, t);
	// At once again: nearly nothing, measured from the previous TimeGet.
	float again = TimeGet();
	EXPECT_GE(again, 0.0f);
	EXPECT_LT(again, 0.5f);
}

TEST(Clock, RealTimeFollowsTheMonotonicClock) {
	timespec a;
	clock_gettime(CLOCK_MONOTONIC, &a);
	double t = getRealTime();
	timespec b;
	clock_gettime(CLOCK_MONOTONIC, &b);
	EXPECT_GE(t, (double)a.tv_sec + a.tv_nsec * 1e-9);
	EXPECT_LE(t, (double)b.tv_sec + b.tv_nsec * 1e-9);
	TimeInit();
	EXPECT_GE(prevdt, t);
}
