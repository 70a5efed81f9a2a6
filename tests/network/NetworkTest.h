// Helpers of the network tests: bounded waits, the raw Python peer as a process, and reading a session's tables
// under its receive flag. Every address is on loopback.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "network/TCP.h"

extern char** environ;

// Polls the condition every millisecond for up to ms milliseconds; true once it holds. The default is generous:
// it only runs out when something is wrong, on a loaded machine too.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (std::chrono::steady_clock::now() < end) {
		if (condition()) return true;
		usleep(1000);
	}
	return condition();
}

// Runs f with the session's receive flag held: the network thread is between passes meanwhile.
template <class F> auto Locked(TCP& session, F f) {
	session.LockReceiveList();
	auto result = f();
	session.UnlockReceiveList();
	return result;
}

inline int CountEntries(const char* folder) {
	int n = 0;
	DIR* d = opendir(folder);
	if (!d) return -1;
	while (dirent* e = readdir(d))
		if (e->d_name[0] != '.') n++;
	closedir(d);
	return n;
}
inline int ThreadCount() { return CountEntries("/proc/self/task"); }
inline int DescriptorCount() { return CountEntries("/proc/self/fd"); }

// A port nobody listens on at the moment (on 127.0.0.1).
inline int FreePort() {
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(s, (sockaddr*)&a, sizeof a);
	socklen_t n = sizeof a;
	getsockname(s, (sockaddr*)&a, &n);
	close(s);
	return ntohs(a.sin_port);
}

// A fresh session listening on 127.0.0.1 (a free port unless one is given), heap-allocated: it is large.
inline TCP* NewSession(int port = 0) {
	TCP* t = new TCP;
	t->Reset();
	t->port = (short)port;
	t->SetListenAddress("127.0.0.1");
	return t;
}

// The raw Python peer (tests/fixtures/sessionpeer.py) as a child process; its report is read from a pipe.
class PeerProcess {
public:
	PeerProcess(int port, const std::vector<std::string>& steps) {
		std::vector<std::string> args = {"/usr/bin/python3", ENGINE_FIXTURES "/sessionpeer.py",
		                                 std::to_string((unsigned short)port)};
		args.insert(args.end(), steps.begin(), steps.end());
		Start(args);
	}
	PeerProcess(const std::string& where, const std::vector<std::string>& steps) {
		std::vector<std::string> args = {"/usr/bin/python3", ENGINE_FIXTURES "/sessionpeer.py", where};
		args.insert(args.end(), steps.begin(), steps.end());
		Start(args);
	}
	~PeerProcess() {
		if (pid > 0) {
			kill(pid, SIGKILL);
			Reap();
		}
		if (out >= 0) close(out);
	}
	// Every line the peer printed, once it has ended (waits at most ms milliseconds, then kills it).
	std::vector<std::string> Lines(int ms = 30000) {
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (out >= 0) {
			int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
			               .count();
			if (left <= 0) break;
			pollfd p{out, POLLIN, 0};
			if (poll(&p, 1, left) <= 0) break;
			char buffer[65536];
			ssize_t n = read(out, buffer, sizeof buffer);
			if (n <= 0) break;
			text.append(buffer, (size_t)n);
		}
		if (pid > 0) {
			kill(pid, SIGKILL);
			Reap();
		}
		std::vector<std::string> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);) lines.push_back(line);
		return lines;
	}
	// Waits until the peer has printed a line starting with prefix.
	bool WaitLine(const std::string& prefix, int ms = 30000) {
		return WaitText([&](const std::string& t) { return t.find(prefix) != std::string::npos; }, ms);
	}
	// The port a "listen:0" peer took, from its "LISTEN <port>" line; 0 when it said none in time.
	int ListenPort(int ms = 30000) {
		const std::string key = "LISTEN ";
		auto said = [&](const std::string& t) {
			const size_t at = t.find(key);
			return at != std::string::npos && t.find('\n', at) != std::string::npos;
		};
		if (!WaitText(said, ms)) return 0;
		return atoi(text.c_str() + text.find(key) + key.size());
	}
	// Waits until what the peer printed so far satisfies done.
	bool WaitText(const std::function<bool(const std::string&)>& done, int ms = 30000) {
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (!done(text)) {
			int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
			               .count();
			if (left <= 0 || out < 0) return false;
			pollfd p{out, POLLIN, 0};
			if (poll(&p, 1, left) <= 0) return false;
			char buffer[4096];
			ssize_t n = read(out, buffer, sizeof buffer);
			if (n <= 0) return false;
			text.append(buffer, (size_t)n);
		}
		return true;
	}
	void Kill() {
		kill(pid, SIGKILL);
		Reap();
	}
	pid_t pid = -1;

private:
	void Start(const std::vector<std::string>& args) {
		int fds[2];
		if (pipe(fds) != 0) return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
		posix_spawn_file_actions_addclose(&actions, fds[0]);
		std::vector<char*> argv;
		for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		out = fds[0];
	}
	void Reap() {
		int status;
		waitpid(pid, &status, 0);
		pid = -1;
	}
	int out = -1;
	std::string text;
};

// One frame as the peer reported it.
struct PeerFrame {
	int length = 0, type = 0;
	std::string tag, data; // hex
	double ms = 0;         // when the peer's kernel received it
};

inline std::vector<PeerFrame> FramesOf(const std::vector<std::string>& lines, int type = -1) {
	std::vector<PeerFrame> frames;
	for (const std::string& line : lines) {
		if (line.rfind("F ", 0) != 0) continue;
		std::istringstream in(line.substr(2));
		PeerFrame f;
		in >> f.length >> f.type >> f.tag >> f.data >> f.ms;
		if (f.data == "-") f.data.clear();
		if (type < 0 || f.type == type) frames.push_back(f);
	}
	return frames;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
	for (const std::string& l : lines)
		if (l == line) return true;
	return false;
}

inline std::string Hex(const void* bytes, size_t n) {
	static const char* digits = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		unsigned char b = ((const unsigned char*)bytes)[i];
		s += digits[b >> 4];
		s += digits[b & 15];
	}
	return s;
}

inline std::string HexInt(int v) {
	unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
	return Hex(b, 4);
}

inline std::string HexText(const char* s) { return Hex(s, strlen(s) + 1); }
