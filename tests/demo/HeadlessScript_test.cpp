// scripts/demo as a user meets it on a machine without a display: it runs this tree's demo program on a private X
// server, prints a line as each step starts and its closing lines, and when it returns nothing it started is left,
// its X server included, whether Escape ended the program, Ctrl-C in the terminal (SIGINT to the terminal's whole
// process group) ended it all, or the script alone was sent a hang-up (its terminal closed) or a termination, which
// end the run at once. It runs in a session of its own, as a terminal's shell does. The checkout is seen read-only, in
// a mount namespace of the script's own, so the script builds in the user's cache folder, where the test has put the
// program and its data; the package check and the build go through stand-ins.
#include "ChildProcess.h"
#include "DemoDataCopy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using demo_test::ReadAll;
using demo_test::ProgramOf;
using demo_test::WriteScript;

// NAME=value of a process's environment, or "".
std::string EnvironmentOf(pid_t pid, const std::string& name) {
	const std::string all = ReadAll("/proc/" + std::to_string(pid) + "/environ");
	for (size_t at = 0; at < all.size();) {
		size_t end = all.find('\0', at);
		if (end == std::string::npos) end = all.size();
		if (all.compare(at, name.size() + 1, name + "=") == 0) return all.substr(at, end - at);
		at = end + 1;
	}
	return "";
}

// The last line of what was said (what follows its last line break, when that is not the end).
std::string LastLine(std::string said) {
	if (!said.empty() && said.back() == '\n') said.pop_back();
	const size_t start = said.rfind('\n');
	return start == std::string::npos ? said : said.substr(start + 1);
}

// Escape at the private display once the first step has begun, SIGINT to the script's group as soon as the program
// runs, or a signal to the script alone once the first step has begun.
enum class Ending { Escape, CtrlC, HangUp, Terminate };

struct Outcome {
	std::string said;   // standard output and error
	int status = -1;    // the script's exit status; -1 when it did not end by itself
	bool ended = false; // the ending was sent
	std::string left;   // the processes of the script's session once it had returned
};

class HeadlessScript : public ::testing::Test {
protected:
	// Removed at the test's end, or by the watcher when the test process ends without that (a time limit).
	left_behind::WatchedFolder made{"demo_headless"};
	std::string folder;
	void SetUp() override {
		ASSERT_FALSE(made.path.empty());
		folder = made.path;
		// Where scripts/demo builds for a checkout that cannot be written to: the program and its data folder.
		const std::string program = folder + "/cache/engine-demo/demo/src/demo";
		fs::create_directories(program);
		std::error_code error;
		fs::create_hard_link(DEMO_PROGRAM, program + "/demo", error);
		if (error) {
			ASSERT_TRUE(fs::copy_file(DEMO_PROGRAM, program + "/demo")) << DEMO_PROGRAM;
		}
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData(program + "/data", &said)) << said;
		const std::string stubs = folder + "/bin";
		fs::create_directories(stubs);
		WriteScript(stubs + "/dpkg-query", "printf 'install ok installed'\n");
		WriteScript(stubs + "/cmake", "exit 0\n");
		for (const char* tool : {"apt-get", "sudo"}) WriteScript(stubs + "/" + tool, "exit 1\n");
		// In the namespace: the read-only view, then the script without a display, the stand-ins first on the path.
		std::ofstream(folder + "/inside.sh")
		    << "top=$1\nmount --bind -o ro \"$top\" \"$top\" || exit 96\n"
		    << "exec env -u DISPLAY -u XAUTHORITY PATH='" << stubs << ":'\"$PATH\" XDG_CACHE_HOME='" << folder
		    << "/cache' bash \"$top/scripts/demo\"\n";
	}

	Outcome Run(Ending ending) {
		Outcome run;
		std::vector<std::string> settings = {"LP_NUM_THREADS=1", "ALSOFT_DRIVERS=null", "JOBS=1"};
		// As in the program's other runs from a test: its exit's leak scan and quarantine are not the run's time.
		const char* asan = getenv("ASAN_OPTIONS");
		settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
		                   "detect_leaks=0:quarantine_size_mb=1");
		std::vector<char*> env = demo_test::EnvironmentWith(settings);
		std::vector<std::string> words = {"unshare", "--mount", "--propagation", "private"};
		if (geteuid() != 0) words.push_back("--map-root-user");
		for (const std::string& w : {std::string("sh"), folder + "/inside.sh", std::string(ENGINE_SOURCE_DIR)})
			words.push_back(w);
		std::vector<char*> argv;
		for (std::string& w : words) argv.push_back(w.data());
		argv.push_back(nullptr);
		// A session of its own, as a terminal gives its shell, and the group of it that Ctrl-C reaches; a hung run is
		// ended by the session, wherever the script put its processes.
		int out = -1;
		const pid_t pid = demo_test::SpawnReading("/usr/bin/unshare", argv.data(), env.data(), folder,
		                                          demo_test::Apart::Session, &out);
		if (pid < 0) return run;
		left_behind::Child child(pid, true);
		bool closed = false;
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
		while (std::chrono::steady_clock::now() < until) {
			// Ctrl-C as soon as the program runs (its start takes seconds of a core, more under the sanitizers); Escape
			// once the first step has begun, for the closing lines of the chain.
			const bool begun = run.said.find("demo: step 1 of 21, first card") != std::string::npos;
			if (!run.ended && ending == Ending::CtrlC && ProgramOf(pid) > 0) {
				run.ended = kill(-pid, SIGINT) == 0;
			} else if (!run.ended && (ending == Ending::HangUp || ending == Ending::Terminate) && begun &&
			           ProgramOf(pid) > 0) {
				run.ended = kill(pid, ending == Ending::HangUp ? SIGHUP : SIGTERM) == 0;
			} else if (!run.ended && ending == Ending::Escape && begun) {
				// The key as a user at the private display would press it.
				const pid_t program = ProgramOf(pid);
				const std::string display = EnvironmentOf(program, "DISPLAY"),
				                  auth = EnvironmentOf(program, "XAUTHORITY");
				if (program > 0 && !display.empty() && !auth.empty()) {
					// The program ends on the key at once, and the script ends the server: the tap's command, still
					// talking to it, may then fail after the key went through. Whether the key reached the program
					// its "demo: Escape" says.
					const std::string tap = "env " + display + " " + auth + " xdotool key Escape >/dev/null 2>&1";
					run.ended = std::system(tap.c_str()) != -1;
				}
			}
			pollfd p = {out, POLLIN, 0};
			if (poll(&p, 1, 100) <= 0) continue;
			char buffer[4096];
			const ssize_t n = read(out, buffer, sizeof buffer);
			if (n <= 0) {
				closed = true;
				break;
			}
			run.said.append(buffer, (size_t)n);
		}
		close(out);
		// Its output closed, the script itself may still be ending: it is waited for, and only then is the group
		// looked at.
		if (!closed) demo_test::KillSession(pid);
		int status = 0;
		child.Wait(&status);
		if (closed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
		run.left = demo_test::ProcessesOfSession(pid);
		if (!run.left.empty()) demo_test::KillSession(pid);
		return run;
	}
};

TEST_F(HeadlessScript, EndsOnlyOnceEverythingItStartedHas) {
	struct Case {
		Ending ending;
		const char* name;
		int status;
		std::vector<std::string> lines; // the starts of lines said, in this order
		const char* last;               // the start of the last line: the script's or the program's, never the shell's
	} cases[] = {
	    {Ending::Escape,
	     "Escape",
	     0,
	     {"demo: no display: running headless under Xvfb at 1920 x 1080 (about five minutes; nothing is shown or "
	      "heard)",
	      "demo: step 1 of 21, first card, at ", "demo: Escape", "demo: the sequence lasted ",
	      "demo: music underruns: ",
	      "demo: pictures and sound of a whole run: scripts/demo-full-run leaves them in " + folder +
	          "/cache/engine-demo/demo-full-run"},
	     "demo: pictures and sound of a whole run: "},
	    // the script gets the signal and ends its run, then its X server; its status is the signal's, and no note of
	    // the shell's about the run it ended ("Terminated") comes after the run's last line
	    {Ending::CtrlC, "Ctrl-C", 130, {"demo: no display: running headless under Xvfb at 1920 x 1080"}, "demo: "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const Outcome run = Run(c.ending);
		SCOPED_TRACE(run.said);
		ASSERT_TRUE(run.ended) << "the ending was never sent";
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(run.left, "") << "still running after the script returned";
		// each line's start, after the lines before it
		size_t at = 0;
		for (const std::string& line : c.lines) {
			const size_t found = run.said.find("\n" + line, at);
			EXPECT_NE(found, std::string::npos) << "no line " << line << " after the ones before it";
			if (found != std::string::npos) at = found + 1;
		}
		EXPECT_EQ(LastLine(run.said).rfind(c.last, 0), 0u) << LastLine(run.said);
	}
}

// Its terminal closed, or told to end: the script alone gets the signal, which no terminal sends to the program, and
// still ends the program and its X server before it returns, at once, with the signal's status; neither the program's
// closing lines nor the script's are said, which a run played on to its end would say.
TEST_F(HeadlessScript, AHangUpOrATerminationOfTheScriptAloneEndsTheRunAtOnce) {
	struct Case {
		Ending ending;
		const char* name;
		int status;
	} cases[] = {
	    {Ending::HangUp, "SIGHUP", 129},
	    {Ending::Terminate, "SIGTERM", 143},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const Outcome run = Run(c.ending);
		SCOPED_TRACE(run.said);
		ASSERT_TRUE(run.ended) << "the signal was never sent";
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(run.left, "") << "still running after the script returned";
		EXPECT_NE(run.said.find("\ndemo: step 1 of 21, first card, at "), std::string::npos);
		for (const char* closing : {"demo: the sequence lasted ", "demo: music underruns", "demo: pictures and sound "})
			EXPECT_EQ(run.said.find(closing), std::string::npos) << closing;
		// The last line is the program's, its step's: no note of the shell's about the run it ended after it (a bare
		// "Terminated").
		EXPECT_EQ(LastLine(run.said).rfind("demo: step 1 of 21, first card, at ", 0), 0u) << LastLine(run.said);
	}
}

} // namespace

namespace {

// A program that a signal of its own ends (a crash) is said in a line of the script's, before its closing line, and
// the script's status is the program's: the shell's own note of it is not shown.
TEST_F(HeadlessScript, ACrashOfTheProgramIsSaidInALineOfTheScripts) {
	// a stand-in in the program's place (a link to the test tree's program: replaced, not written through)
	const std::string program = folder + "/cache/engine-demo/demo/src/demo/demo";
	fs::remove(program);
	WriteScript(program, "echo 'demo: step 1 at 0.000 s, frame 0 (first card)' >&2\nkill -SEGV $$\n");
	const Outcome run = Run(Ending::Escape);
	SCOPED_TRACE(run.said);
	EXPECT_EQ(run.status, 128 + SIGSEGV);
	EXPECT_EQ(run.left, "") << "still running after the script returned";
	EXPECT_NE(run.said.find("\ndemo: step 1 of 21, first card, at 0.0 s\n"), std::string::npos);
	EXPECT_NE(run.said.find("\ndemo: step 1 of 21, first card, at 0.0 s\ndemo: the demonstration program was ended by "
	                        "signal 11 (SIGSEGV)\ndemo: pictures and sound of a whole run: "),
	          std::string::npos);
	EXPECT_EQ(run.said.find("Segmentation fault"), std::string::npos) << "a note of the shell's";
}

} // namespace
