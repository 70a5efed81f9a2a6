#pragma once
// The generator's data folder for the tests that run the sequence on it: made once per build tree (again when the
// generator is rebuilt) and copied into each test's work folder, so that a test may take files away. The
// generator's own test runs the generator afresh. Any process may call it; a lock file keeps two from making the
// folder at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace demo_test {

// The generator's size and time of change: the made folder belongs to that build of it.
inline std::string GeneratorStamp() {
	struct stat s;
	if (stat(MAKE_DEMO_DATA, &s) != 0) return "";
	return std::to_string((long long)s.st_size) + " " + std::to_string((long long)s.st_mtim.tv_sec) + "." +
	       std::to_string((long long)s.st_mtim.tv_nsec);
}

// Copies the data folder into to (which must not exist yet); false with what went wrong in said.
inline bool CopyDemoData(const std::string& to, std::string* said) {
	namespace fs = std::filesystem;
	const std::string cache = DEMO_DATA_CACHE, stampFile = cache + ".stamp", stamp = GeneratorStamp();
	if (stamp.empty()) {
		*said = std::string("no generator at ") + MAKE_DEMO_DATA;
		return false;
	}
	const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
	if (lock < 0 || flock(lock, LOCK_EX) != 0) {
		if (lock >= 0) close(lock);
		*said = "cannot lock " + cache + ".lock";
		return false;
	}
	std::ifstream in(stampFile);
	const std::string made{std::istreambuf_iterator<char>(in), {}};
	bool ok = true;
	std::error_code error;
	if (made != stamp || !fs::is_directory(cache)) {
		fs::remove_all(cache, error);
		fs::remove(stampFile, error);
		const std::string building = cache + ".new";
		fs::remove_all(building, error);
		const std::string command = std::string(MAKE_DEMO_DATA) + " '" + building + "' 2>&1";
		FILE* p = popen(command.c_str(), "r");
		char buffer[4096];
		size_t n;
		while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) said->append(buffer, n);
		ok = p && pclose(p) == 0;
		if (ok) {
			fs::rename(building, cache, error);
			std::ofstream(stampFile) << stamp;
			ok = !error;
		}
		if (!ok) *said = command + " failed: " + *said;
	}
	if (ok) {
		fs::copy(cache, to, fs::copy_options::recursive, error);
		if (error) {
			*said = "copying " + cache + " to " + to + ": " + error.message();
			ok = false;
		}
	}
	flock(lock, LOCK_UN);
	close(lock);
	return ok;
}

} // namespace demo_test
