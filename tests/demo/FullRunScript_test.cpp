// scripts/demo-full-run as a user meets it from a fresh clone, on this tree's demo program and the generator's data:
// a data folder without its soundtrack still gives the report (which says so), the missing file's line on the
// terminal and status 0; a program that a signal ends gives a report and a closing line that say how and in which
// step, and a status that is not 0; a hang-up or a termination of the script alone (as it runs in a session of its
// own, as a terminal's shell does) ends the program, its screenshots and its X server at once, and the script with
// the signal's status. The script's own build goes through stand-ins (its tree's build is this one),
// and the runs are short: the first step only, at the smallest screen, ended by --steps or by the signal.
#include "ChildProcess.h"
#include "DemoDataCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using Clock = std::chrono::steady_clock;

struct Outcome {
	std::string said;    // the terminal: standard output and error
	int status = -1;     // the script's exit status; -1 when it did not end by itself
	bool killed = false; // the signal was sent
	std::string left;    // the processes of the script's session once it had returned
};

class FullRunScript : public ::testing::Test {
protected:
	// Removed at the test's end, or by the watcher when the test process ends without that (a time limit).
	left_behind::WatchedFolder made{"demo_full_run"};
	std::string folder, tree, data, results;

	void SetUp() override {
		ASSERT_FALSE(made.path.empty());
		folder = made.path;
		tree = folder + "/tree";
		data = folder + "/data";
		results = folder + "/results";
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData(data, &said)) << said;
		// The build tree the script is pointed at (BUILD): configured already, the build a stand-in that does
		// nothing, the generator one that copies the made folder, and this tree's demo program (a file of its own:
		// the program works in its executable's folder, which the script makes beside the data).
		fs::create_directories(tree + "/src/demo");
		fs::create_directories(tree + "/tools");
		std::ofstream(tree + "/build.ninja") << "\n";
		WriteScript(tree + "/tools/make_demo_data", "exec cp -R '" + data + "' \"$1\"\n");
		std::error_code error;
		fs::create_hard_link(DEMO_PROGRAM, tree + "/src/demo/demo", error);
		if (error) {
			ASSERT_TRUE(fs::copy_file(DEMO_PROGRAM, tree + "/src/demo/demo")) << DEMO_PROGRAM;
		}
		const std::string stubs = folder + "/bin";
		fs::create_directories(stubs);
		for (const char* tool : {"cmake", "ninja"}) WriteScript(stubs + "/" + tool, "exit 0\n");
		// Nothing is installed: the tools the script calls are there already, or the run fails saying so.
		for (const char* tool : {"apt-get", "sudo"}) WriteScript(stubs + "/" + tool, "exit 1\n");
	}

	// Runs the script with the arguments; once the results' log.txt holds a line starting with killAt (when
	// given) and the program runs, the program is sent SIGTERM; or, when a signal is given, the script alone is sent it
	// (or its whole process group, as Ctrl-C at a terminal sends SIGINT to the group in its foreground).
	Outcome Run(const std::vector<std::string>& arguments, const char* killAt = nullptr, int signal = 0,
	            bool toGroup = false) {
		Outcome run;
		// The cache folder is the test's too: a checkout that cannot be written to sends the script there.
		std::vector<std::string> settings = {"BUILD=" + tree, "PATH=" + folder + "/bin:" + getenv("PATH"),
		                                     "XDG_CACHE_HOME=" + folder + "/cache", "LP_NUM_THREADS=1"};
		// As in the program's other runs from a test: its exit's leak scan and quarantine are not the run's time.
		const char* asan = getenv("ASAN_OPTIONS");
		settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
		                   "detect_leaks=0:quarantine_size_mb=1");
		std::vector<char*> env = demo_test::EnvironmentWith(settings);
		const std::string script = std::string(ENGINE_SOURCE_DIR) + "/scripts/demo-full-run";
		std::vector<std::string> words = {"bash", script};
		words.insert(words.end(), arguments.begin(), arguments.end());
		std::vector<char*> argv;
		for (std::string& w : words) argv.push_back(w.data());
		argv.push_back(nullptr);

		// A session of its own, as a terminal gives its shell, so that a run that hangs is ended whole: the script,
		// its X server and the program, wherever the script put them.
		int out[1];
		const pid_t pid =
		    demo_test::SpawnReading("/bin/bash", argv.data(), env.data(), folder, demo_test::Apart::Session, out);
		if (pid < 0) return run;
		left_behind::Child child(pid, true);
		bool ended = false;
		const Clock::time_point until = Clock::now() + std::chrono::seconds(180);
		while (Clock::now() < until) {
			if (killAt && !run.killed &&
			    ReadAll(results + "/log.txt").find(std::string("\n") + killAt) != std::string::npos) {
				const pid_t program = ProgramOf(pid);
				if (program > 0)
					run.killed = signal ? kill(toGroup ? -pid : pid, signal) == 0 : kill(program, SIGTERM) == 0;
			}
			pollfd p = {out[0], POLLIN, 0};
			if (poll(&p, 1, 100) <= 0) continue;
			char buffer[4096];
			const ssize_t n = read(out[0], buffer, sizeof buffer);
			if (n <= 0) {
				ended = true;
				break;
			}
			run.said.append(buffer, (size_t)n);
		}
		close(out[0]);
		if (!ended) demo_test::KillSession(pid);
		int status = 0;
		child.Wait(&status);
		if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
		run.left = demo_test::ProcessesOfSession(pid);
		if (!run.left.empty()) demo_test::KillSession(pid);
		return run;
	}

	// The size of a PNG file from its header; 0 x 0 when it is none.
	std::pair<int, int> PngSize(const std::string& path) {
		const std::string b = ReadAll(path);
		if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
		auto u32 = [&](size_t at) {
			return (int)((unsigned char)b[at] << 24 | (unsigned char)b[at + 1] << 16 | (unsigned char)b[at + 2] << 8 |
			             (unsigned char)b[at + 3]);
		};
		return {u32(16), u32(20)};
	}

	// A step of a stand-in program: its number and name as the program logs them, how long it lasts (seconds, from
	// its start to the next step's), and for an effect how long it loads first.
	struct StandInStep {
		int step;
		const char* name;
		double lasts;
		double loads = -1.0; // < 0: a card
	};

	// Puts a stand-in where the script takes the demo program from: a shell script that writes the program's timing
	// log of the steps, in order and on the real clock (a step's start, its first frame, an effect's load and its
	// first frame after it), and then the chain's end; or, when Escape comes first, the program's lines for Escape
	// and status 0 at once. The Escape the script sends through xdotool reaches it as SIGUSR1, from a stand-in for
	// xdotool first on the path; the X server, the screenshots and everything else of the script's are real.
	void UseStandIn(const std::vector<StandInStep>& steps) {
		const std::string pidFile = folder + "/stand-in.pid";
		std::string text =
		    "echo $$ >'" + pidFile + "'\n" +
		    "start=$(date +%s%N)\n"
		    "frame=0\n"
		    "now() { t=$((($(date +%s%N) - start) / 1000000)); printf '%d.%03d' $((t / 1000)) $((t % 1000)); }\n"
		    "said() { echo \"demo: $*\" >&2; }\n"
		    "shown() { frame=$((frame + 1)); said \"step $1 first frame at $(now) s\"; }\n"
		    "escape() {\n"
		    "\tkill $! 2>/dev/null\n"
		    "\tsaid Escape; said \"chain stopped at $(now) s, frame $frame\"; said 'music underruns: 0'\n"
		    "\texit 0\n"
		    "}\n"
		    "trap escape USR1\n"
		    "pause() { sleep \"$1\" & wait $!; }\n";
		char line[256];
		for (const StandInStep& s : steps) {
			snprintf(line, sizeof line, "said \"step %d at $(now) s, frame $frame (%s)\"\nshown %d\n", s.step, s.name,
			         s.step);
			text += line;
			double left = s.lasts;
			if (s.loads >= 0.0) {
				snprintf(line, sizeof line, "pause %.3f\nsaid 'effect loaded in %d ms of 500 ms'\nshown %d\n", s.loads,
				         (int)(s.loads * 1000.0 + 0.5), s.step);
				text += line;
				left -= s.loads;
			}
			snprintf(line, sizeof line, "pause %.3f\n", left);
			text += line;
		}
		text += "said \"chain ended at $(now) s, frame $frame\"\nsaid 'music underruns: 0'\n";
		// the build tree's program is a link to this tree's: replaced, not written through
		fs::remove(tree + "/src/demo/demo");
		WriteScript(tree + "/src/demo/demo", text);
		WriteScript(folder + "/bin/xdotool",
		            "[ \"$*\" = 'key Escape' ] || exit 0\nkill -USR1 \"$(cat '" + pidFile + "')\"\n");
	}

	// The report's rows, each step's fields as the report gives them.
	static std::vector<std::vector<std::string>> Rows(const std::string& report) {
		std::vector<std::vector<std::string>> rows;
		for (size_t at = 0; at < report.size();) {
			size_t end = report.find('\n', at);
			if (end == std::string::npos) end = report.size();
			const std::string line = report.substr(at, end - at);
			at = end + 1;
			if (line.empty() || !isdigit((unsigned char)line[0])) continue;
			std::vector<std::string> fields;
			for (size_t from = 0;;) {
				const size_t bar = line.find(" | ", from);
				fields.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
				if (bar == std::string::npos) break;
				from = bar + 3;
			}
			rows.push_back(fields);
		}
		return rows;
	}
};

TEST_F(FullRunScript, AMissingSoundtrackIsToldAndTheReportStillWritten) {
	ASSERT_TRUE(fs::remove(data + "/soundtrack.ogg"));
	const Outcome run = Run({"--size", "320x240", "--steps", "1", results});
	SCOPED_TRACE(run.said);
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.left, "") << "still running after the script returned (its X server, a screenshot)";
	EXPECT_NE(run.said.find("demo: data/soundtrack.ogg: missing; the demonstration plays silent\n"), std::string::npos)
	    << "the missing file's line is not on the terminal";
	EXPECT_NE(run.said.find("running steps 1 to 1 of the demonstration at 320 x 240"), std::string::npos);
	EXPECT_NE(run.said.find("demo-full-run: screenshots, sound.wav, log.txt and report.txt in " + results + "\n"),
	          std::string::npos)
	    << "no closing line";
	const std::string report = ReadAll(results + "/report.txt");
	EXPECT_NE(report.find("\n1 | first card | 0.00 | "), std::string::npos) << report;
	EXPECT_NE(report.find("\nchain stopped "), std::string::npos) << report;
	EXPECT_NE(report.find("the demo program: exit status 0, ended by Escape in step 1 (first card) as --steps 1 asked"),
	          std::string::npos)
	    << report;
	EXPECT_NE(report.find("the soundtrack was missing from the data folder"), std::string::npos) << report;
	EXPECT_NE(run.said.find(report), std::string::npos) << "the report is not printed";
	// The screen is the size asked for, and the step was shot on it.
	const auto size = PngSize(results + "/shots/step01.png");
	EXPECT_EQ(size.first, 320);
	EXPECT_EQ(size.second, 240);
}

TEST_F(FullRunScript, AProgramEndedByASignalIsToldAndTheRunFails) {
	const Outcome run = Run({"--size", "320x240", results}, "demo: step 1 first frame");
	SCOPED_TRACE(run.said);
	ASSERT_TRUE(run.killed) << "the program was never sent its signal";
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.left, "") << "still running after the script returned (its X server, a screenshot)";
	const char* how = "killed by signal 15 (SIGTERM) in step 1 (first card), before the chain ended";
	EXPECT_NE(run.said.find(std::string("demo-full-run: the demo program did not end with status 0: ") + how + "\n"),
	          std::string::npos);
	const std::string report = ReadAll(results + "/report.txt");
	EXPECT_NE(report.find(std::string("the demo program: ") + how + "\n"), std::string::npos) << report;
	// The step it died in has no length to give, rather than none at all.
	EXPECT_NE(report.find("\n1 | first card | 0.00 | - | 5.60 |"), std::string::npos) << report;
	EXPECT_NE(report.find("music underruns (the music's queue ran dry and restarted, a gap each): not reported (the "
	                      "program did not reach its end)"),
	          std::string::npos)
	    << report;
	EXPECT_NE(report.find("the soundtrack lasts "), std::string::npos) << report;
	EXPECT_EQ(report.find("\nchain "), std::string::npos) << report;
	// The report says how the program ended: no note of the shell's about it ("Terminated", or "line N: ...
	// Killed") above it.
	const std::string shown = run.said.substr(0, run.said.find(report));
	EXPECT_EQ(("\n" + shown).find("\nTerminated"), std::string::npos) << shown;
	EXPECT_EQ(shown.find("demo-full-run: line "), std::string::npos) << shown;
}

TEST_F(FullRunScript, AHangUpOrATerminationOfTheScriptAloneEndsTheRunAtOnce) {
	// The whole sequence asked for, which would play on for minutes; the signal as the first step shows, its
	// screenshot still to come. No report: the run was not played to its end.
	struct Case {
		int signal;
		const char* name;
		bool toGroup;
	} cases[] = {{SIGHUP, "SIGHUP", false}, {SIGTERM, "SIGTERM", false}, {SIGINT, "Ctrl-C", true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const Outcome run = Run({"--size", "320x240", results}, "demo: step 1 first frame", c.signal, c.toGroup);
		SCOPED_TRACE(run.said);
		ASSERT_TRUE(run.killed) << "the signal was never sent";
		EXPECT_EQ(run.status, 128 + c.signal);
		EXPECT_EQ(run.left, "") << "still running after the script returned (the program, its X server, a screenshot)";
		EXPECT_FALSE(fs::exists(results + "/report.txt"));
		EXPECT_EQ(run.said.find("demo-full-run: screenshots"), std::string::npos);
		EXPECT_EQ(run.said.find("Terminated"), std::string::npos) << "a note of the shell's";
		// the last line is the script's own, said as the run began: nothing of the shell's after it
		std::string said = run.said;
		if (!said.empty() && said.back() == '\n') said.pop_back();
		const std::string last = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
		EXPECT_EQ(last.rfind("demo-full-run: running the demonstration at 320 x 240 on :", 0), 0u) << last;
		EXPECT_TRUE(last.size() > 21 && last.compare(last.size() - 21, 21, " (about five minutes)") == 0) << last;
		fs::remove_all(results);
	}
}

} // namespace

namespace {

// --steps N ends the run in step N, once its picture is taken, for an effect (whose picture comes after its load) and
// for a 0.8 s card that the next step follows at once: every step up to N has its picture, the report's last step is
// N and it says the Escape ended the run there; a step's picture is due inside the step, by its planned length, also
// where its usual offset into the step is longer than the card lasts.
TEST_F(FullRunScript, StepsEndsTheRunInTheStepAskedForWithEveryStepsPicture) {
	using Step = StandInStep;
	struct Case {
		const char* name;
		int steps;
		std::vector<Step> played;
		std::vector<int> planned; // the steps played for as long as they are planned, whose shot is due within them
		const char* how;
	} cases[] = {
	    {"an effect: the flight after the first card",
	     2,
	     {{1, "first card", 0.8}, {2, "opening flight 1", 6.5, 0.3}, {3, "opening flight 2", 1.0, 0.1}},
	     {2},
	     "the demo program: exit status 0, ended by Escape in step 2 (opening flight 1) as --steps 2 asked"},
	    {"a 0.8 s card, the stars at once after it",
	     9,
	     {{1, "first card", 0.1},
	      {2, "opening flight 1", 0.1, 0.0},
	      {3, "opening flight 2", 0.1, 0.0},
	      {4, "opening flight 3", 0.1, 0.0},
	      {5, "card", 0.1},
	      {6, "card", 0.1},
	      {7, "card", 0.1},
	      {8, "ripple", 0.1, 0.0},
	      {9, "card", 0.8},
	      {10, "stars", 2.0, 0.3},
	      {11, "card", 0.8}},
	     {9},
	     // the next step may have begun in the moment before the program took the key
	     "the demo program: exit status 0, ended by Escape in step 9 (card) as --steps 9 asked"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		UseStandIn(c.played);
		const Outcome run = Run({"--size", "320x240", "--steps", std::to_string(c.steps), results});
		SCOPED_TRACE(run.said);
		EXPECT_EQ(run.status, 0);
		EXPECT_EQ(run.left, "") << "still running after the script returned (its X server, a screenshot)";
		const std::string report = ReadAll(results + "/report.txt");
		SCOPED_TRACE(report);
		EXPECT_NE(report.find(c.how), std::string::npos);
		const auto rows = Rows(report);
		ASSERT_FALSE(rows.empty());
		EXPECT_EQ(rows.back()[0], std::to_string(c.steps)) << "the report's last step";
		for (int n = 1; n <= c.steps; n++) {
			char shot[32];
			snprintf(shot, sizeof shot, "/shots/step%02d.png", n);
			const auto size = PngSize(results + shot);
			EXPECT_EQ(size, std::make_pair(320, 240)) << "step " << n << "'s picture";
		}
		EXPECT_NE(report.find("\nscreenshots: one of each step, 1 to " + std::to_string(c.steps) + "\n"),
		          std::string::npos);
		EXPECT_EQ(report.find("screenshots missing"), std::string::npos);
		for (const auto& row : rows) {
			ASSERT_EQ(row.size(), 8u) << row[0];
			const int n = std::stoi(row[0]);
			if (std::find(c.planned.begin(), c.planned.end(), n) == c.planned.end()) continue;
			// due before the step's planned end, and taken before it ended (the Escape, after the shot, ended it)
			SCOPED_TRACE("step " + row[0]);
			ASSERT_NE(row[7], "");
			ASSERT_NE(row[7], "missing");
			EXPECT_LT(std::stod(row[7]), std::stod(row[4]));
			EXPECT_LE(std::stod(row[7]), std::stod(row[3]));
		}
		fs::remove_all(results);
	}
}

} // namespace

namespace {

// A step whose screenshot could not be taken is named in the report, in its row and in the line on the pictures.
TEST_F(FullRunScript, AStepWithoutItsPictureIsToldInTheReport) {
	UseStandIn({{1, "first card", 0.8}, {2, "opening flight 1", 6.5, 0.3}});
	// import fails on the first step's picture only, as on a server that went away for a moment
	WriteScript(folder + "/bin/import", "case \"$*\" in *step01.ppm) exit 1 ;; esac\nPATH=" +
	                                        std::string(getenv("PATH")) + " exec import \"$@\"\n");
	const Outcome run = Run({"--size", "320x240", "--steps", "2", results});
	SCOPED_TRACE(run.said);
	EXPECT_EQ(run.status, 0);
	const std::string report = ReadAll(results + "/report.txt");
	SCOPED_TRACE(report);
	EXPECT_FALSE(fs::exists(results + "/shots/step01.png"));
	EXPECT_TRUE(fs::exists(results + "/shots/step02.png"));
	EXPECT_NE(report.find("\nscreenshots missing: step 1 (first card)\n"), std::string::npos);
	const auto rows = Rows(report);
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].back(), "missing");
	EXPECT_NE(rows[1].back(), "missing");
}

} // namespace
