// The record of the processor's features and the limit tests put on it; the count of processors the process may
// run on.
// Globals: the limited record (written by LimitProcessorFeatures on the main thread, read by any thread).
#include "base/Processor.h"

#include <sched.h>  // sched_getaffinity, CPU_ALLOC: the set the process may run on
#include <unistd.h> // sysconf(_SC_NPROCESSORS_ONLN): the fallback

#include <atomic>
#include <cerrno>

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

int AllowedProcessorCount() {
	// The kernel refuses a set smaller than its own (EINVAL), which a machine of more than 1,024 processors has:
	// grow the set until it fits.
	for (int size = 1024; size <= (1 << 20); size *= 2) {
		cpu_set_t* set = CPU_ALLOC(size);
		if (!set) break;
		const size_t bytes = CPU_ALLOC_SIZE(size);
		const int read = sched_getaffinity(0, bytes, set);
		const int count = read == 0 ? CPU_COUNT_S(bytes, set) : 0;
		const int error = errno;
		CPU_FREE(set);
		if (read == 0) return count > 0 ? count : 1;
		if (error != EINVAL) break;
	}
	const long online = sysconf(_SC_NPROCESSORS_ONLN);
	return online > 0 ? static_cast<int>(online) : 1;
}
