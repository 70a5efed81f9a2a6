// The processor's features as the engine's choices see them, and the limit a test puts on them; the count of the
// processors this process may run on: held to some of them, the count follows, and with all of them it is the
// kernel's own list of the thread's processors.
#include "base/Processor.h"

#include <gtest/gtest.h>

#include <sched.h>

#include "AllowedProcessors.h"

namespace {

// the compiler runtime's own reading of cpuid, apart from the engine's
CProcessorFeatures RuntimeFeatures() {
	__builtin_cpu_init();
	CProcessorFeatures f;
	f.sse3 = __builtin_cpu_supports("sse3") != 0;
	f.bmi2 = __builtin_cpu_supports("bmi2") != 0;
	return f;
}

struct Unlimited {
	~Unlimited() { LimitProcessorFeatures(nullptr); }
};

} // namespace

TEST(ProcessorFeatures, AreTheProcessorsOwnUntilATestLimitsThem) {
	Unlimited unlimited;
	const CProcessorFeatures runtime = RuntimeFeatures();
	EXPECT_EQ(ProcessorFeatures().sse3, runtime.sse3);
	EXPECT_EQ(ProcessorFeatures().bmi2, runtime.bmi2);
	// a limit only takes features away: allowing one the processor lacks leaves it off
	const struct {
		bool sse3, bmi2;
	} limits[] = {{false, false}, {false, true}, {true, false}, {true, true}};
	for (const auto& l : limits) {
		SCOPED_TRACE(testing::Message() << "sse3 " << l.sse3 << ", bmi2 " << l.bmi2);
		CProcessorFeatures allowed;
		allowed.sse3 = l.sse3;
		allowed.bmi2 = l.bmi2;
		LimitProcessorFeatures(&allowed);
		EXPECT_EQ(ProcessorFeatures().sse3, runtime.sse3 && l.sse3);
		EXPECT_EQ(ProcessorFeatures().bmi2, runtime.bmi2 && l.bmi2);
	}
	LimitProcessorFeatures(nullptr);
	EXPECT_EQ(ProcessorFeatures().sse3, runtime.sse3);
	EXPECT_EQ(ProcessorFeatures().bmi2, runtime.bmi2);
}

TEST(Processors, TheCountIsThatOfTheProcessorsTheThreadMayRunOn) {
	cpu_set_t before;
	CPU_ZERO(&before);
	ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
	const int all = AllowedByProc();
	ASSERT_GE(all, 2) << "the test holds itself to 1 and 2 of the processors it may run on";
	EXPECT_EQ(AllowedProcessorCount(), all);
	for (int held : {1, 2}) {
		SCOPED_TRACE(held);
		cpu_set_t some;
		CPU_ZERO(&some);
		for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < held; c++)
			if (CPU_ISSET(c, &before)) {
				CPU_SET(c, &some);
				taken++;
			}
		ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
		EXPECT_EQ(AllowedByProc(), held);
		EXPECT_EQ(AllowedProcessorCount(), held);
		ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
	}
	EXPECT_EQ(AllowedProcessorCount(), all);
}
