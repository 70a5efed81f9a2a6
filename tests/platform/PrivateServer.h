#pragma once
// Test-only: an X server of a test process's own. Tests that change global server state (keyboard map, pointer,
// focus) or read a window back from the server must not share one with the other GL tests of a parallel run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LeftBehind.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

// An Xvfb on a display number of its own choosing, killed when the test process is done with it: by Stop, at the end
// of the object's scope (a test that an assertion ended early included), or by the watcher of what tests leave
// behind when the process ends without either. A fork of the process that started it (a death test's child) leaves
// it to that process.
class PrivateServer {
public:
	PrivateServer(int width, int height) : width(width), height(height) {}
	PrivateServer(const PrivateServer&) = delete;
	PrivateServer& operator=(const PrivateServer&) = delete;
	~PrivateServer() { Stop(); }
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
		owner = getpid();
		left_behind::Watch(left_behind::Kind::Process, std::to_string(pid));
		// The server writes its display number once it accepts connections.
		std::string number;
		pollfd p = {fds[0], POLLIN, 0};
		while (poll(&p, 1, 20000) > 0) {
			char c;
			if (read(fds[0], &c, 1) != 1 || c == '\n') break;
			number += c;
		}
		close(fds[0]);
		if (number.empty()) {
			End();
			return false;
		}
		display = ":" + number;
		// The tests that follow in the same process expect the display they were started on again.
		const char* before = getenv("DISPLAY");
		hadDisplay = before != nullptr;
		previousDisplay = before ? before : "";
		setenv("DISPLAY", display.c_str(), 1);
		return true;
	}
	void Stop() {
		if (pid > 0 && End()) {
			if (hadDisplay)
				setenv("DISPLAY", previousDisplay.c_str(), 1);
			else
				unsetenv("DISPLAY");
		}
	}
	std::string display;
	pid_t Pid() const { return pid; }

private:
	int width, height;
	pid_t pid = -1;
	pid_t owner = -1;
	// Ends the server and waits for it; false when it is a fork's copy of its parent's, which is left to the parent.
	bool End() {
		if (pid <= 0) return false;
		if (owner != getpid()) {
			pid = -1;
			return false;
		}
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
		left_behind::Forget(left_behind::Kind::Process, std::to_string(pid));
		pid = -1;
		return true;
	}

	bool hadDisplay = false;
	std::string previousDisplay;
};
