#pragma once
// Test-only: what a test starts outside its own process (an X server, the demo program, a script and the groups it
// makes) and the folders it makes for them are ended and removed however the test process ends. Its destructors do
// that on every way out of a test, a failed assertion included; for the ways out that run no destructor (a crash, a
// fatal signal, SIGKILL at a time limit, the sanitizers' own exit) a watcher does it: a shell of a session of its
// own, outside the test's process tree, that the test process tells what it starts and what it has ended. When the
// test process is gone its pipe closes, and the watcher ends what is still told (SIGTERM first, so that a script
// ends its own run and an X server removes its lock, SIGKILL a few seconds on) and then removes the folders.
//   left_behind::Watch(kind, what) / Forget(kind, what)   by hand; the classes below do it for their own
//   left_behind::WatchedFolder                            a fresh folder under /tmp, removed with its contents
// Only the process that told the watcher acts on it: a death test's child (a fork) ends nothing of its parent's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

extern char** environ;

namespace left_behind {

enum class Kind {
	Process,   // one process, by its pid
	Session,   // every process of a session (a script started as a terminal starts its shell), by the session's id
	Directory, // a folder and what is in it
};

namespace detail {

struct Watcher {
	std::mutex lock;
	int pipe = -1;    // the writing end; the watcher reads the other
	pid_t owner = -1; // the process that started it
};

inline Watcher& TheWatcher() {
	static Watcher* w = new Watcher; // never destroyed: the pipe stays open until the process itself has ended
	return *w;
}

// What the watcher runs. Its loop keeps the lines it is told ("+kind what" adds, "-kind what" takes it away); at the
// pipe's end it ends the processes and sessions still told, waits up to five seconds for them, kills what is left,
// then removes the folders. It ignores the terminal's signals: it must outlive the test process that they end.
inline const char* kWatcherScript = R"sh(
(
trap '' HUP INT TERM PIPE QUIT
told=''
while IFS= read -r line <&3; do
	case $line in
	+*) told="$told
${line#+}" ;;
	-*) told=$(printf '%s\n' "$told" | grep -vxF -- "${line#-}") ;;
	esac
done
alive() {
	printf '%s\n' "$told" | while read -r kind what; do
		case $kind in
		process) [ -d "/proc/$what" ] && ! grep -q '^State:.*Z' "/proc/$what/status" 2>/dev/null && echo "$kind $what" ;;
		session) pgrep -s "$what" >/dev/null && echo "$kind $what" ;;
		esac
	done
}
end() {
	printf '%s\n' "$told" | while read -r kind what; do
		case $kind in
		process) kill "-$1" "$what" 2>/dev/null ;;
		session) pkill "-$1" -s "$what" 2>/dev/null ;;
		esac
	done
}
end TERM
i=0
while [ -n "$(alive)" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
end KILL
printf '%s\n' "$told" | while read -r kind what; do
	case $kind in
	folder) rm -rf -- "$what" ;;
	esac
done

) &
)sh";

inline const char* Name(Kind kind) {
	return kind == Kind::Process ? "process" : kind == Kind::Session ? "session" : "folder";
}

// The watcher of this process, started at the first thing told; false where it could not be started.
inline bool Started(Watcher& w) {
	if (w.pipe >= 0 && w.owner == getpid()) return true;
	if (w.pipe >= 0) {
		close(w.pipe); // a fork's copy of its parent's pipe: the parent's watcher is not this process's
		w.pipe = -1;
	}
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[0], 3);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addclosefrom_np(&actions, 4);
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	// A session of its own, which no terminal's or test runner's group signal reaches; the shell started here leaves
	// its loop behind and ends at once, so the loop is no child of the test process (a runner that ends the test
	// kills the process's tree, the watcher with it).
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
	const char* argv[] = {"sh", "-c", kWatcherScript, nullptr};
	pid_t shell = -1;
	const int spawned = posix_spawn(&shell, "/bin/sh", &actions, &attributes, (char* const*)argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(fds[0]);
	if (spawned != 0) {
		close(fds[1]);
		return false;
	}
	int status;
	while (waitpid(shell, &status, 0) < 0 && errno == EINTR) {
	}
	w.pipe = fds[1];
	w.owner = getpid();
	return true;
}

inline void Say(const std::string& line) {
	Watcher& w = TheWatcher();
	std::lock_guard<std::mutex> hold(w.lock);
	if (!Started(w)) return;
	const std::string text = line + "\n";
	// A watcher that died (it never should) must not take the test with it.
	sigset_t pipeSignal, before;
	sigemptyset(&pipeSignal);
	sigaddset(&pipeSignal, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
	for (size_t at = 0; at < text.size();) {
		const ssize_t n = write(w.pipe, text.data() + at, text.size() - at);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) break;
		at += (size_t)n;
	}
	timespec now = {0, 0};
	siginfo_t info;
	sigtimedwait(&pipeSignal, &info, &now); // a SIGPIPE the write raised, taken before the mask goes back
	pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace detail

inline std::string Entry(Kind kind, const std::string& what) {
	return std::string(detail::Name(kind)) + " " + what;
}

// The watcher ends (or removes) what when this process ends, unless it is forgotten first. Names with a line break
// cannot be told.
inline void Watch(Kind kind, const std::string& what) {
	if (what.find('\n') == std::string::npos && !what.empty()) detail::Say("+" + Entry(kind, what));
}
inline void Forget(Kind kind, const std::string& what) {
	if (what.find('\n') == std::string::npos && !what.empty()) detail::Say("-" + Entry(kind, what));
}

// The processes of session `session`, one "pid name" a line (a zombie is still there too).
std::string ProcessesOfSession(pid_t session);

// Kills every process of the session, each by its pid.
inline void KillSession(pid_t session, int signal = SIGKILL) {
	const std::string all = ProcessesOfSession(session);
	for (size_t at = 0; at < all.size();) {
		const size_t end = all.find('\n', at);
		kill((pid_t)std::stoi(all.substr(at, end - at)), signal);
		at = end + 1;
	}
}

inline std::string ProcessesOfSession(pid_t session) {
	std::string found;
	std::error_code error;
	for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc", error)) {
		const std::string name = e.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos) continue;
		FILE* in = fopen((e.path().string() + "/stat").c_str(), "r");
		if (!in) continue;
		char buffer[1024];
		const size_t n = fread(buffer, 1, sizeof buffer - 1, in);
		fclose(in);
		buffer[n] = 0;
		const std::string stat(buffer, n);
		// pid (name) state parent group session ...: the name may hold spaces and parentheses, the last ')' ends it
		const size_t open = stat.find('('), close = stat.rfind(')');
		if (open == std::string::npos || close == std::string::npos || close < open) continue;
		char state = 0;
		int parent = 0, pgrp = 0, sid = 0;
		if (sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &pgrp, &sid) != 4) continue;
		if (sid == session) found += name + " " + stat.substr(open + 1, close - open - 1) + "\n";
	}
	return found;
}

// The processes of session `session` that have not ended (a zombie has), one "pid name" a line.
inline std::string RunningOfSession(pid_t session) {
	std::string running;
	const std::string all = ProcessesOfSession(session);
	for (size_t at = 0; at < all.size();) {
		const size_t end = all.find('\n', at);
		const std::string line = all.substr(at, end - at);
		at = end + 1;
		char path[64], state = 0;
		snprintf(path, sizeof path, "/proc/%d/stat", std::stoi(line));
		if (FILE* in = fopen(path, "r")) {
			char buffer[1024];
			const size_t n = fread(buffer, 1, sizeof buffer - 1, in);
			fclose(in);
			buffer[n] = 0;
			const char* close = strrchr(buffer, ')');
			if (close && close[1] == ' ') state = close[2];
		}
		if (state != 0 && state != 'Z' && state != 'X') running += line + "\n";
	}
	return running;
}

// A child of this process (its own session's leader, or a process among the test's), ended and waited for when it
// goes out of scope, and told to the watcher meanwhile. Wait() takes its status the test needs; once that has been
// taken, only what is left of its session is ended (a waited-for pid may be another process's by then).
class Child {
public:
	Child() = default;
	Child(pid_t pid, bool session) { Adopt(pid, session); }
	Child(const Child&) = delete;
	Child& operator=(const Child&) = delete;
	~Child() { End(); }

	void Adopt(pid_t pid, bool session) {
		End();
		pid_ = pid;
		session_ = session;
		waited_ = false;
		owner_ = getpid();
		if (pid_ > 0) Watch(session_ ? Kind::Session : Kind::Process, std::to_string(pid_));
	}
	// waitpid's status of the child; false when it could not be waited for.
	bool Wait(int* status) {
		if (pid_ <= 0 || waited_) return false;
		int s = 0;
		pid_t got;
		while ((got = waitpid(pid_, &s, 0)) < 0 && errno == EINTR) {
		}
		waited_ = true;
		if (status) *status = s;
		return got == pid_;
	}
	void End() {
		if (pid_ <= 0 || owner_ != getpid()) return;
		if (session_) KillSession(pid_);
		if (!waited_) {
			kill(pid_, SIGKILL);
			Wait(nullptr);
		}
		// A killed process ends once the system has run it: what the session had is gone before this returns.
		for (int i = 0; session_ && i < 500 && !RunningOfSession(pid_).empty(); i++) usleep(10000);
		Forget(session_ ? Kind::Session : Kind::Process, std::to_string(pid_));
		pid_ = -1;
	}
	pid_t pid() const { return pid_; }

private:
	pid_t pid_ = -1;
	pid_t owner_ = -1;
	bool session_ = false;
	bool waited_ = false;
};

// A fresh folder under /tmp named from stem (empty path when none could be made), removed with its contents when
// it goes out of scope, or by the watcher when the process ends without that.
class WatchedFolder {
public:
	explicit WatchedFolder(const std::string& stem) {
		std::string templ = "/tmp/" + stem + "_XXXXXX";
		if (mkdtemp(templ.data())) {
			path = templ;
			owner_ = getpid();
			Watch(Kind::Directory, path);
		}
	}
	WatchedFolder(const WatchedFolder&) = delete;
	WatchedFolder& operator=(const WatchedFolder&) = delete;
	~WatchedFolder() {
		if (path.empty() || owner_ != getpid()) return;
		std::error_code error;
		std::filesystem::remove_all(path, error);
		Forget(Kind::Directory, path);
	}
	std::string path;

private:
	pid_t owner_ = -1;
};

} // namespace left_behind
