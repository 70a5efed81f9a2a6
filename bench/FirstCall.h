// Timing a first call: the call runs in a child process of its own, forked from the benchmark before anything of
// the kind ran, so it finds no memory kept from an earlier call (ours) and no heap grown by one (the peer's), as
// the first call of a program does. Single-threaded programs only (fork copies the calling thread alone).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace firstcall {

// Seconds taken by work(prepare()) in a fresh child; prepare runs there before the clock starts. -1 on failure.
template <class Prepare, class Work> double Seconds(Prepare prepare, Work work) {
	int fd[2];
	if (pipe(fd) != 0) return -1.0;
	const pid_t pid = fork();
	if (pid < 0) {
		close(fd[0]);
		close(fd[1]);
		return -1.0;
	}
	if (pid == 0) {
		close(fd[0]);
		auto state = prepare();
		const auto t0 = std::chrono::steady_clock::now();
		work(state);
		const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		const ssize_t n = write(fd[1], &s, sizeof s);
		_exit(n == static_cast<ssize_t>(sizeof s) ? 0 : 1);
	}
	close(fd[1]);
	double s = -1.0;
	if (read(fd[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1.0;
	close(fd[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1.0;
}

} // namespace firstcall
