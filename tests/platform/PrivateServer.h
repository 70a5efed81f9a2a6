#pragma once
// Test-only: an X server of a test process's own. Tests that change global server state (keyboard map, pointer,
// focus) or read a window back from the server must not share one with the other GL tests of a parallel run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

// An Xvfb on a display number of its own choosing, killed when the test process is done with it.
class PrivateServer {
public:
	PrivateServer(int width, int height) : width(width), height(height) {}
	bool Start() {
		int fds[2];
		if (pipe(fds) != 0) return false;
		std::string fd = "3";
		std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
		const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen",   "0",   screen.c_str(), "+extension",
		                      "GLX",  "+extension", "RANDR",    "-nolisten", "tcp", "-noreset",     nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// The server must hold no descriptor of ours but its own pipe end: an inherited one (a death test's pipe)
		// would keep a reader waiting for as long as the server lives.
		posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
		posix_spawn_file_actions_addclosefrom_np(&actions, 4);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, (char* const*)argv, environ);
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		if (rc != 0) {
			close(fds[0]);
			pid = -1;
			return false;
		}
		// The server writes its display number once it accepts connections.
		std::string number;
		pollfd p = {fds[0], POLLIN, 0};
		while (poll(&p, 1, 20000) > 0) {
			char c;
			if (read(fds[0], &c, 1) != 1 || c == '\n') break;
			number += c;
		}
		close(fds[0]);
		if (number.empty()) return false;
		display = ":" + number;
		// The tests that follow in the same process expect the display they were started on again.
		const char* before = getenv("DISPLAY");
		hadDisplay = before != nullptr;
		previousDisplay = before ? before : "";
		setenv("DISPLAY", display.c_str(), 1);
		return true;
	}
	void Stop() {
		if (pid > 0) {
			kill(pid, SIGTERM);
			// A server still there seconds after its signal is killed outright: once in a loaded run a test's
			// process, its test passed, waited here on the server until the test's time limit ended it.
			int status;
			bool gone = false;
			for (int i = 0; i < 500 && !gone; i++) {
				gone = waitpid(pid, &status, WNOHANG) == pid;
				if (!gone) usleep(10000);
			}
			if (!gone) {
				fprintf(stderr, "PrivateServer: Xvfb %s did not end within 5 s of SIGTERM; killed\n", display.c_str());
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
			}
			pid = -1;
			if (hadDisplay)
				setenv("DISPLAY", previousDisplay.c_str(), 1);
			else
				unsetenv("DISPLAY");
		}
	}
	std::string display;

private:
	int width, height;
	pid_t pid = -1;
	bool hadDisplay = false;
	std::string previousDisplay;
};
