// AllowedProcessorCount: the size of the calling thread's affinity set. Reads no globals; any thread.
#include "base/Processors.h"

#include <sched.h>  // sched_getaffinity, CPU_ALLOC: the set the process may run on
#include <unistd.h> // sysconf(_SC_NPROCESSORS_ONLN): the fallback

#include <cerrno>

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
