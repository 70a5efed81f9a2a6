// Starting the demo program or a script from a test as a user would: this process's environment with the test's
// settings in place, and what the child says on standard output and error read through one pipe.
#pragma once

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

// Starts path with argv and env, in folder when one is given, its standard output and error both on a pipe whose
// reading end goes to *reading; in a process group of its own when ownGroup, so that all it starts can be ended
// together. The child's pid, or -1 (and *reading -1) when it could not start.
inline pid_t SpawnReading(const char* path, char* const* argv, char* const* env, const std::string& folder,
                          bool ownGroup, int* reading) {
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
	if (ownGroup) {
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
		posix_spawnattr_setpgroup(&attributes, 0);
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

// The processes of process group `group`, one "pid name" a line (a zombie is still there too): what a script started
// and left behind once it has returned.
inline std::string ProcessesOfGroup(pid_t group) {
	std::string found;
	std::error_code error;
	for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc", error)) {
		const std::string name = e.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos) continue;
		std::ifstream in(e.path().string() + "/stat");
		const std::string stat{std::istreambuf_iterator<char>(in), {}};
		// pid (name) state parent group ...: the name may hold spaces and parentheses, the last ')' ends it
		const size_t open = stat.find('('), close = stat.rfind(')');
		if (open == std::string::npos || close == std::string::npos || close < open) continue;
		char state = 0;
		int parent = 0, pgrp = 0;
		if (sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
		if (pgrp == group) found += name + " " + stat.substr(open + 1, close - open - 1) + "\n";
	}
	return found;
}

} // namespace demo_test
