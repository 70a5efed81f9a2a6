// The demo program as a user meets it, on the generator's data in a private X server: one tap of Escape (press and
// release, through the X test extension) in a card build-up, a chain pause, an effect and a card hold ends it with
// status 0 within a few of its own frames every time; its sound output is closed at exit, so that the wave file OpenAL
// Soft writes has a header that gives its true length; and a data fault is told in a user's words, the sequence playing
// on.
#include "../platform/PrivateServer.h"
#include "ChildProcess.h"
#include "DemoDataCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
	return std::chrono::duration<double>(b - a).count();
}

struct WorkFolder {
	left_behind::WatchedFolder made{"demo_keys"};
	std::string path = made.path;
};

// What a run is told, and when: a tap of a key once a line of the timing log appears, after a delay.
struct Tap {
	const char* line; // the start of a timing-log line
	double after;     // seconds after that line; after a pause's line, at most half the pause it announces
	const char* key;  // an X key name
};

struct Outcome {
	std::string said;
	bool ended = false;
	int status = -1;
	double exitAfterEscape = -1.0; // seconds from the Escape tap's return to the process's end
	double tapTook = 0.0;          // seconds the Escape tap's command took
};

// Runs the demo program in folder (which holds it and its data) with the taps, the last of which should end it.
Outcome RunProgram(const std::string& folder, const std::vector<Tap>& taps, const std::vector<std::string>& extra) {
	std::vector<std::string> settings = {"DEMO_TIMING=1", "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=1",
	                                     "ALSOFT_LOGLEVEL=2"};
	// The sanitizer's leak scan at exit is not the program's time (the sequence test checks the leaks), nor is the
	// kernel's freeing of the sanitizer's quarantine of freed blocks (256 MB, held only by the sanitized build).
	const char* asan = getenv("ASAN_OPTIONS");
	settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
	                   "detect_leaks=0:quarantine_size_mb=1");
	for (const std::string& e : extra) settings.push_back(e);
	std::vector<char*> env = demo_test::EnvironmentWith(settings);

	Outcome run;
	const std::string program = folder + "/demo";
	char* argv[] = {(char*)program.c_str(), nullptr};
	int out[1];
	const pid_t pid = demo_test::SpawnReading(program.c_str(), argv, env.data(), folder, demo_test::Apart::No, out);
	if (pid < 0) return run;
	left_behind::Child child(pid, false);
	size_t next = 0, seenUpTo = 0;
	run.said = "\n";
	Clock::time_point due = Clock::time_point::max(), escaped = Clock::time_point::max();
	// Arms the next tap once its line has been said, to its end.
	auto arm = [&] {
		if (next >= taps.size() || due != Clock::time_point::max()) return;
		const size_t at = run.said.find(std::string("\n") + taps[next].line, seenUpTo);
		if (at == std::string::npos || run.said.find('\n', at + 1) == std::string::npos) return;
		// A pause is what is left of its length once the steps before it ran late, which a busy machine makes them:
		// the tap lands inside it, however short it came out.
		double after = taps[next].after;
		int pauseMs = 0;
		if (sscanf(run.said.c_str() + at + 1, "demo: pause %d ms", &pauseMs) == 1)
			after = std::min(after, pauseMs / 2000.0);
		due = Clock::now() + std::chrono::milliseconds((int)(after * 1000.0));
		seenUpTo = at + 1;
	};
	const Clock::time_point until = Clock::now() + std::chrono::seconds(180);
	while (Clock::now() < until) {
		if (next < taps.size() && Clock::now() >= due) {
			const std::string command = std::string("xdotool key ") + taps[next].key + " >/dev/null 2>&1";
			const Clock::time_point sent = Clock::now();
			if (std::system(command.c_str()) != 0) run.said += "\n(xdotool failed)\n";
			if (std::string(taps[next].key) == "Escape") {
				escaped = Clock::now();
				run.tapTook = SecondsBetween(sent, escaped);
			}
			next++;
			due = Clock::time_point::max();
			arm();
		}
		const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
		const int wait = due == Clock::time_point::max() ? 200 : (int)std::max<long>(0, std::min<long>(ms, 200));
		pollfd p = {out[0], POLLIN, 0};
		if (poll(&p, 1, wait) <= 0) continue;
		char buffer[4096];
		const ssize_t n = read(out[0], buffer, sizeof buffer);
		if (n <= 0) {
			run.ended = true;
			break;
		}
		run.said.append(buffer, (size_t)n);
		arm();
	}
	close(out[0]);
	if (!run.ended) kill(pid, SIGKILL);
	int status = 0;
	child.Wait(&status);
	const Clock::time_point end = Clock::now();
	if (escaped != Clock::time_point::max()) run.exitAfterEscape = SecondsBetween(escaped, end);
	run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return run;
}

uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
	return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

std::string Output(const std::string& command) {
	std::string text;
	FILE* p = popen(command.c_str(), "r");
	if (!p) return text;
	char buffer[256];
	while (fgets(buffer, sizeof buffer, p)) text += buffer;
	pclose(p);
	return text;
}

// How soon after the tap the process is to have ended, whatever it was doing, in the run's own terms: a few of its
// frames (its mean frame from its first step to the stop, from the timing log's "step 1 at" and "chain stopped at"
// lines, loads and waits in it), and, since the exit itself (the music thread joined, the sound output closed, the
// process ended) is no frame's work, a few times what the tap's own command took (a process started, talking to the
// X server and ended, on the same machine at that moment); never less than 0.3 s. A machine busy enough to
// stretch the exit stretches both; a program that let a hold, a pause or a build-up run out before it ended would
// take seconds. Where the tap lands is checked apart: the line that would follow it is never said.
constexpr double kPrompt = 0.3, kPromptFrames = 4.0, kPromptTaps = 4.0;

double Prompt(const Outcome& run) {
	const std::string& said = run.said;
	const double floor = std::max(kPrompt, kPromptTaps * run.tapTook);
	double firstAt = 0, stopAt = 0;
	unsigned long firstFrame = 0, stopFrame = 0;
	const size_t first = said.find("\ndemo: step 1 at "), stop = said.find("\ndemo: chain stopped at ");
	if (first == std::string::npos || stop == std::string::npos ||
	    sscanf(said.c_str() + first, "\ndemo: step 1 at %lf s, frame %lu", &firstAt, &firstFrame) != 2 ||
	    sscanf(said.c_str() + stop, "\ndemo: chain stopped at %lf s, frame %lu", &stopAt, &stopFrame) != 2)
		return floor;
	// A tap as the first step begins can stop it before two of its frames: their time is then not measured, and the
	// run's frames up to its first step stand in (its preloading and loading frame, the same machine's pace).
	const double frame = stopFrame - firstFrame >= 2 ? (stopAt - firstAt) / (double)(stopFrame - firstFrame)
	                                                 : firstAt / (double)std::max(firstFrame, 1ul);
	fprintf(stderr, "%lu frames in %.3f s: %.3f s a frame; the tap took %.3f s\n", stopFrame - firstFrame,
	        stopAt - firstAt, frame, run.tapTook);
	return std::max(floor, kPromptFrames * frame);
}

class ProgramKeys : public ::testing::Test {
protected:
	WorkFolder folder;
	PrivateServer server{320, 240};

	void SetUp() override {
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData(folder.path + "/data", &said)) << said;
		std::error_code error;
		std::filesystem::create_hard_link(DEMO_PROGRAM, folder.path + "/demo", error);
		if (error) {
			ASSERT_TRUE(std::filesystem::copy_file(DEMO_PROGRAM, folder.path + "/demo")) << DEMO_PROGRAM;
		}
		ASSERT_TRUE(server.Start());
	}
	void TearDown() override { server.Stop(); }

	// OpenAL Soft's wave output into sound.wav of the work folder.
	std::vector<std::string> WaveOutput() {
		const std::string conf = folder.path + "/alsoft.conf";
		std::ofstream f(conf);
		f << "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n[wave]\nfile = "
		  << folder.path << "/sound.wav\n";
		return {"ALSOFT_CONF=" + conf, "ALSOFT_DRIVERS=wave"};
	}
};

TEST_F(ProgramKeys, OneTapOfEscapeInAPauseEndsItAndTheSoundFileIsWhole) {
	// The soundtrack is taken away as well: the sequence plays silent, and says so.
	std::filesystem::remove(folder.path + "/data/soundtrack.ogg");
	// The first wait told is the pause after the first card (a card has no load delay); its length is the chain's
	// 4 s give or take what the card's build-up ran off its plan.
	const Outcome run = RunProgram(folder.path, {{"demo: pause ", 1.5, "Escape"}}, WaveOutput());
	ASSERT_TRUE(run.ended) << "the program did not end\n" << run.said;
	EXPECT_EQ(run.status, 0) << run.said;
	ASSERT_GE(run.exitAfterEscape, 0.0) << "no Escape was sent\n" << run.said;
	EXPECT_LE(run.exitAfterEscape, Prompt(run)) << run.said;
	fprintf(stderr, "ended %.3f s after the Escape tap\n", run.exitAfterEscape);
	EXPECT_NE(run.said.find("\ndemo: chain stopped"), std::string::npos) << run.said;
	EXPECT_EQ(run.said.find("demo: step 2 "), std::string::npos) << "the tap in the pause was missed\n" << run.said;
	EXPECT_NE(run.said.find("\ndemo: data/soundtrack.ogg: missing; the demonstration plays silent\n"),
	          std::string::npos)
	    << run.said;
	EXPECT_NE(run.said.find("\ndemo: music underruns: 0\n"), std::string::npos) << run.said;
	EXPECT_EQ(run.said.find("not closed"), std::string::npos) << run.said;
	// The output was closed: the header's sizes are the file's, as an independent reader takes them.
	std::ifstream in(folder.path + "/sound.wav", std::ios::binary);
	const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
	ASSERT_GT(b.size(), 1000u) << "no sound was written";
	EXPECT_EQ(U32(b, 4), b.size() - 8) << "RIFF size";
	size_t at = 12;
	while (at + 8 <= b.size() && std::string(b.begin() + (long)at, b.begin() + (long)at + 4) != "data")
		at += 8 + U32(b, at + 4);
	ASSERT_LE(at + 8, b.size()) << "no data chunk";
	EXPECT_EQ(U32(b, at + 4), b.size() - at - 8) << "data size";
	const std::string samples = Output("sox --i -s " + folder.path + "/sound.wav 2>&1");
	EXPECT_EQ(std::strtoull(samples.c_str(), nullptr, 10), (unsigned long long)(b.size() - at - 8) / 4)
	    << "sox says " << samples;
}

TEST_F(ProgramKeys, DataFaultsAreToldInAUsersWords) {
	// A table over files cut or taken away: what the program says of each, the sequence going on past them (they
	// all lie in the first steps, which Escape then ends).
	struct Case {
		const char* file;
		long keep; // bytes kept; -1: the file is taken away
		const char* said;
	} cases[] = {
	    {"data/soundtrack.ogg", 100,
	     "demo: data/soundtrack.ogg: not an OGG Vorbis music file; the demonstration plays silent\n"},
	    {"data/present.png", -1, "demo: data/present.png: missing; the card shows black\n"},
	    {"data/prelude1.png", 0, "demo: data/prelude1.png: empty; the butterflies fly over black\n"},
	    {"data/monarch.zeb", 40,
	     "demo: data/monarch.zeb: not a scene file (cut short at byte 40); the flight shows black\n"},
	};
	for (const Case& c : cases) {
		const std::string path = folder.path + "/" + c.file;
		if (c.keep < 0)
			std::filesystem::remove(path);
		else
			std::filesystem::resize_file(path, (uintmax_t)c.keep);
	}
	// Escape in the opening flight, which draws the scene of the cut file's place in black frames.
	const Outcome run = RunProgram(folder.path, {{"demo: step 2 at", 1.0, "Escape"}}, {"ALSOFT_DRIVERS=null"});
	ASSERT_TRUE(run.ended) << run.said;
	EXPECT_EQ(run.status, 0) << run.said;
	ASSERT_GE(run.exitAfterEscape, 0.0) << "no Escape was sent\n" << run.said;
	// How soon it ends is the other tests' to say: black frames cost next to nothing, and their time says nothing
	// of how busy the machine is.
	EXPECT_EQ(run.said.find("demo: step 3 "), std::string::npos) << "the tap in the flight was missed\n" << run.said;
	for (const Case& c : cases)
		EXPECT_NE(run.said.find(std::string("\n") + c.said), std::string::npos) << c.file << "\n" << run.said;
	// no internal names: the effects' and the loader's
	for (const char* inner : {"MonarchDebut", "world object", "SCENE:", "OBJECT_STARS"})
		EXPECT_EQ(run.said.find(inner), std::string::npos) << inner << "\n" << run.said;
}

TEST_F(ProgramKeys, OneTapOfEscapeEndsItAtOnceInABuildUpAndInACardsHold) {
	// Where the tap lands: in the first card's build-up (sent as its step begins: the picture's load and the 0.8 s
	// that follow, however few frames a busy machine draws in them), and in
	// the hold of the first card that holds on its own (Space cuts the three flights before it short); the line
	// that would follow the place had the tap been missed.
	struct Case {
		const char* place;
		std::vector<Tap> taps;
		const char* next;
	} cases[] = {
	    {"a build-up", {{"demo: step 1 at", 0.0, "Escape"}}, "demo: pause "},
	    {"a card's hold",
	     {{"demo: step 2 first frame", 0.2, "space"},
	      {"demo: step 3 first frame", 0.2, "space"},
	      {"demo: step 4 first frame", 0.2, "space"},
	      {"demo: step 5 first frame", 1.5, "Escape"}},
	     "demo: step 6 "},
	};
	for (const Case& c : cases) {
		const Outcome run = RunProgram(folder.path, c.taps, {"ALSOFT_DRIVERS=null"});
		ASSERT_TRUE(run.ended) << c.place << "\n" << run.said;
		EXPECT_EQ(run.status, 0) << c.place << "\n" << run.said;
		ASSERT_GE(run.exitAfterEscape, 0.0) << c.place << ": no Escape was sent\n" << run.said;
		EXPECT_LE(run.exitAfterEscape, Prompt(run)) << c.place << "\n" << run.said;
		fprintf(stderr, "%s: ended %.3f s after the Escape tap\n", c.place, run.exitAfterEscape);
		EXPECT_EQ(run.said.find(c.next), std::string::npos) << c.place << ": the tap was missed\n" << run.said;
		EXPECT_NE(run.said.find("\ndemo: Escape\n"), std::string::npos) << c.place << "\n" << run.said;
		EXPECT_EQ(run.said.find("not closed"), std::string::npos) << c.place << "\n" << run.said;
	}
}

} // namespace
