// What a test starts outside its process (an X server, a script in a session of its own and the process group the
// script makes) and the folder it makes are gone once the test process has ended, however it ended: an assertion
// that failed (its objects' destructors end them before the process ends), a crash, a termination or SIGKILL, as a
// time limit ends a test (the watcher ends them then). The failing test is LeftBehindChild.cpp's, run as a process of
// its own.
#include "../platform/LeftBehind.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether process pid runs (a zombie has ended) and is named name.
bool Runs(pid_t pid, const std::string& name) {
	const std::string stat = demo_test::ReadAll("/proc/" + std::to_string(pid) + "/stat");
	const size_t open = stat.find('('), close = stat.rfind(')');
	if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return false;
	return stat.substr(open + 1, close - open - 1) == name && stat[close + 2] != 'Z';
}

struct Started {
	pid_t server = -1, session = -1;
	int display = -1;
	std::string folder;
};

// What is still there of what the planted test started: "" when nothing is.
std::string Left(const Started& s) {
	std::string left;
	if (Runs(s.server, "Xvfb")) left += "its X server (" + std::to_string(s.server) + ")\n";
	const std::string lock = "/tmp/.X" + std::to_string(s.display) + "-lock";
	// the lock names the server's pid: another server's, of the same number later, is not this one's
	if (std::filesystem::exists(lock) && demo_test::ReadAll(lock).find(std::to_string(s.server)) != std::string::npos)
		left += "its X server's lock " + lock + "\n";
	const std::string session = left_behind::RunningOfSession(s.session);
	if (!session.empty()) left += "processes of its script's session:\n" + session;
	if (std::filesystem::exists(s.folder)) left += "its folder " + s.folder + "\n";
	return left;
}

TEST(LeftBehind, NothingATestStartedOutlivesItsProcessHoweverItEnds) {
	struct Case {
		const char* end;    // what the planted test does once it has started everything
		int signal;         // what this test then sends it (0: nothing)
		bool at_once;       // everything ended before the process itself (its destructors did it)
		const char* ending; // how the process ended
	} cases[] = {
	    {"assert", 0, true, "exit status 1"},
	    {"crash", 0, false, "a crash"},
	    {"wait", SIGTERM, false, "signal 15"},
	    {"wait", SIGKILL, false, "signal 9"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.end) + ", then " + c.ending);
		std::string end = std::string("LEFT_BEHIND_END=") + c.end;
		std::vector<std::string> settings = {end};
		std::vector<char*> env = demo_test::EnvironmentWith(settings);
		char program[] = LEFT_BEHIND_CHILD;
		char* argv[] = {program, nullptr};
		int out = -1;
		const pid_t pid = demo_test::SpawnReading(program, argv, env.data(), "", demo_test::Apart::No, &out);
		ASSERT_GT(pid, 0);
		left_behind::Child child(pid, false);
		std::string said;
		Started s;
		bool told = false;
		char folder[256] = "";
		for (;;) {
			char buffer[4096];
			const ssize_t n = read(out, buffer, sizeof buffer);
			if (n <= 0) break;
			said.append(buffer, (size_t)n);
			const size_t at = said.find("left behind: ");
			int server = 0, display = 0, session = 0;
			if (!told && at != std::string::npos && said.find('\n', at) != std::string::npos &&
			    sscanf(said.c_str() + at, "left behind: server %d :%d session %d folder %255s", &server, &display,
			           &session, folder) == 4) {
				told = true;
				s = {server, session, display, folder};
				if (c.signal) kill(pid, c.signal);
			}
		}
		close(out);
		int status = 0;
		ASSERT_TRUE(child.Wait(&status));
		SCOPED_TRACE(said);
		ASSERT_TRUE(told) << "the planted test never said what it started";
		if (c.signal) {
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
		} else if (c.at_once) {
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
			EXPECT_NE(said.find("planted"), std::string::npos);
		} else {
			EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
		if (c.at_once) {
			EXPECT_EQ(Left(s), "") << "left when the process had ended";
			continue;
		}
		// The watcher's end of them comes after the process's, in its own time: its first signal, then up to five
		// seconds before it kills what is left.
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!Left(s).empty() && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EXPECT_EQ(Left(s), "") << "left a minute after the process had ended";
	}
}

} // namespace
