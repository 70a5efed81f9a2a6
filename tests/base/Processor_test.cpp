// The processor's features as the engine's choices see them, and the limit a test puts on them.
#include "base/Processor.h"

#include <gtest/gtest.h>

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
