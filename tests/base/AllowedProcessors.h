#pragma once
// The processors the calling thread may run on, counted from the kernel's own list in /proc: the tests' reading,
// apart from the engine's call.
#include <fstream>
#include <string>

// The count of Cpus_allowed_list in /proc/thread-self/status ("0-3,8,10-11"); -1 where it cannot be read.
inline int AllowedByProc() {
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
