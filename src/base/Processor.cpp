// The record of the processor's features and the limit tests put on it.
// Globals: the limited record (written by LimitProcessorFeatures on the main thread, read by any thread).
#include "base/Processor.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h> // __get_cpuid, __get_cpuid_count: the feature bits
#endif

namespace {

CProcessorFeatures ReadProcessor() {
	CProcessorFeatures f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
	unsigned a = 0, b = 0, c = 0, d = 0;
	if (__get_cpuid(1, &a, &b, &c, &d)) f.sse3 = (c & bit_SSE3) != 0;
	// leaf 7 is absent on older processors: __get_cpuid_count checks the highest leaf first
	if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.bmi2 = (b & bit_BMI2) != 0;
#endif
	return f;
}

// read on first use rather than by a constructor, so that a choice made while other globals are built already
// sees the processor
const CProcessorFeatures& Processor() {
	static const CProcessorFeatures processor = ReadProcessor();
	return processor;
}

CProcessorFeatures limited;
std::atomic<const CProcessorFeatures*> seen{nullptr}; // &limited while a limit holds

} // namespace

const CProcessorFeatures& ProcessorFeatures() {
	const CProcessorFeatures* f = seen.load(std::memory_order_acquire);
	return f ? *f : Processor();
}

void LimitProcessorFeatures(const CProcessorFeatures* allowed) {
	if (!allowed) {
		seen.store(nullptr, std::memory_order_release);
		return;
	}
	const CProcessorFeatures& processor = Processor();
	limited.sse3 = processor.sse3 && allowed->sse3;
	limited.bmi2 = processor.bmi2 && allowed->bmi2;
	seen.store(&limited, std::memory_order_release);
}
