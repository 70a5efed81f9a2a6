// The processors this process may run on: held to some of them, the count follows; with all of them it is the
// kernel's own list of the thread's processors.
#include <gtest/gtest.h>

#include <sched.h>

#include <fstream>
#include <string>

#include "base/Processors.h"

namespace {

// The count of Cpus_allowed_list in /proc/thread-self/status ("0-3,8,10-11").
int AllowedByProc() {
	std::ifstream f("/proc/thread-self/status");
	std::string line;
	while (std::getline(f, line)) {
		if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
		int n = 0;
		for (size_t at = line.find(':') + 1; at < line.size();) {
			size_t end = line.find(',', at);
			if (end == std::string::npos) end = line.size();
			const std::string part = line.substr(at, end - at);
			const size_t dash = part.find('-');
			n += dash == std::string::npos ? 1 : std::stoi(part.substr(dash + 1)) - std::stoi(part.substr(0, dash)) + 1;
			at = end + 1;
		}
		return n;
	}
	return -1;
}

} // namespace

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
