// A test that fails on purpose, for LeftBehind_test.cpp: it starts an X server, a script in a session of its own that
// makes a process group of its own (as the demo scripts do) and a folder, says what it started, and then ends as
// LEFT_BEHIND_END says: "assert", a failed assertion; "crash", a fatal signal of its own; "wait", not at all, until
// the test that runs it sends it a signal.
#include "../platform/LeftBehind.h"
#include "../platform/PrivateServer.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(Planted, StartsAServerAScriptAndAFolderThenFails) {
	const char* end = getenv("LEFT_BEHIND_END");
	ASSERT_NE(end, nullptr);
	PrivateServer server(320, 240);
	ASSERT_TRUE(server.Start());
	left_behind::WatchedFolder folder("left_behind_planted");
	ASSERT_FALSE(folder.path.empty());
	char bash[] = "bash", c[] = "-c", script[] = "set -m; sleep 600 & set +m; echo started; wait";
	char* argv[] = {bash, c, script, nullptr};
	int out = -1;
	const pid_t pid = demo_test::SpawnReading("/bin/bash", argv, environ, "", demo_test::Apart::Session, &out);
	ASSERT_GT(pid, 0);
	left_behind::Child child(pid, true);
	std::string said;
	while (said.find("started\n") == std::string::npos) {
		char buffer[256];
		const ssize_t n = read(out, buffer, sizeof buffer);
		ASSERT_GT(n, 0) << "the script ended before it said it had started";
		said.append(buffer, (size_t)n);
	}
	printf("left behind: server %d :%s session %d folder %s\n", (int)server.Pid(), server.display.c_str() + 1, (int)pid,
	       folder.path.c_str());
	fflush(stdout);
	const std::string how = end;
	ASSERT_NE(how, "assert") << "planted";
	if (how == "crash") raise(SIGSEGV);
	for (;;) pause();
}
