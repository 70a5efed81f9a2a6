// Starting the demo program or a script from a test as a user would: this process's environment with the test's
// settings in place, and what the child says on standard output and error read through one pipe.
#pragma once

#include "../platform/LeftBehind.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace demo_test {

// The whole of a file, as bytes; empty where it cannot be read.
inline std::string ReadAll(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

// A shell script at path that runs text, executable by its owner.
inline void WriteScript(const std::string& path, const std::string& text) {
	std::ofstream(path) << "#!/bin/sh\n" << text;
	std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// This process's environment with each NAME=value of settings in place of the NAME it has, for posix_spawn: the
// pointers point into environ and settings, which must outlive the spawn.
inline std::vector<char*> EnvironmentWith(std::vector<std::string>& settings) {
	std::vector<char*> env;
	for (char** e = environ; *e; e++) {
		const std::string entry = *e;
		bool replaced = false;
		for (const std::string& s : settings) replaced |= entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
		if (!replaced) env.push_back(*e);
	}
	for (std::string& s : settings) env.push_back(s.data());
	env.push_back(nullptr);
	return env;
}

// Where a child started from a test runs: among the test's processes, or in a session of its own, as a terminal
// starts its shell: the child leads the session and its first process group (what Ctrl-C in the terminal reaches),
// and whatever groups of its own a script makes stay in the session, where they can be found and ended.
enum class Apart { No, Session }; // No, not None: a macro of the X headers

// Starts path with argv and env, in folder when one is given, its standard output and error both on a pipe whose
// reading end goes to *reading. The child's pid, or -1 (and *reading -1) when it could not start.
inline pid_t SpawnReading(const char* path, char* const* argv, char* const* env, const std::string& folder, Apart apart,
                          int* reading) {
	*reading = -1;
	int out[2];
	if (pipe(out) != 0) return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, out[1], 2);
	posix_spawn_file_actions_addclosefrom_np(&actions, 3);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	if (apart == Apart::Session) {
		// As a terminal's shell starts: the signals a terminal sends at their defaults and none blocked, whatever
		// this process was given (a shell's background job ignores SIGINT, and bash cannot trap what it was started
		// ignoring).
		sigset_t defaults, none;
		sigemptyset(&defaults);
		for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&defaults, s);
		sigemptyset(&none);
		posix_spawnattr_setsigdefault(&attributes, &defaults);
		posix_spawnattr_setsigmask(&attributes, &none);
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
	}
	pid_t pid = -1;
	const int spawned = posix_spawn(&pid, path, &actions, &attributes, argv, env);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(out[1]);
	if (spawned != 0) {
		close(out[0]);
		return -1;
	}
	*reading = out[0];
	return pid;
}

// The processes of session `session`, one "pid name" a line (a zombie is still there too): what a script started and
// left behind once it has returned, whatever process groups it made.
inline std::string ProcessesOfSession(pid_t session) {
	return left_behind::ProcessesOfSession(session);
}

// The pid of the session's process named demo (the program a script started), or -1.
inline pid_t ProgramOf(pid_t session) {
	const std::string all = ProcessesOfSession(session);
	for (size_t at = 0; at < all.size();) {
		const size_t end = all.find('\n', at);
		const std::string line = all.substr(at, end - at);
		if (line.size() > 5 && line.compare(line.size() - 5, 5, " demo") == 0) return (pid_t)std::stoi(line);
		at = end + 1;
	}
	return -1;
}

// Kills every process of the session, each by its pid (a script's groups of its own with it): the end of a run that
// hung, or of what it left.
inline void KillSession(pid_t session) {
	left_behind::KillSession(session);
}

} // namespace demo_test
