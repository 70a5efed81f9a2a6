// Timing a first call: the program starts again in a fresh process that runs only the benchmark asking (its name
// as the filter), and there the call is made once and timed before the process exits. Nothing the parent ran
// before, in whatever order the rounds were shuffled, is in that process: no memory kept from an earlier call
// (ours) and no heap grown by one (the peer's), as at the first call of a program. The benchmarks of a first call
// therefore time the same thing wherever the random interleaving puts them.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace firstcall {

// Seconds taken by work(prepare()) in a fresh run of this program limited to the benchmark `name` (the part of
// its name before the first '/'); prepare runs there before the clock starts. -1 on failure.
template <class Prepare, class Work> double Seconds(const char* name, Prepare prepare, Work work) {
	if (const char* to = std::getenv("FIRSTCALL_FD")) { // the fresh run: time the call, report it, leave
		auto state = prepare();
		const auto t0 = std::chrono::steady_clock::now();
		work(state);
		const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		const ssize_t n = write(std::atoi(to), &s, sizeof s);
		_exit(n == static_cast<ssize_t>(sizeof s) ? 0 : 1);
	}
	int fd[2];
	if (pipe(fd) != 0) return -1.0;
	const std::string to = std::to_string(fd[1]);
	const std::string filter = std::string("--benchmark_filter=^") + name + "(/|$)";
	const pid_t pid = fork();
	if (pid < 0) {
		close(fd[0]);
		close(fd[1]);
		return -1.0;
	}
	if (pid == 0) {
		close(fd[0]);
		// the fresh run's own report and banner are not wanted; its failure shows as -1 here
		const int quiet = open("/dev/null", O_WRONLY);
		if (quiet >= 0) {
			dup2(quiet, 1);
			dup2(quiet, 2);
		}
		setenv("FIRSTCALL_FD", to.c_str(), 1);
		execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--benchmark_repetitions=1",
		      "--benchmark_enable_random_interleaving=false", static_cast<char*>(nullptr));
		_exit(127);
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
