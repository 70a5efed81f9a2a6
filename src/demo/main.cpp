// The program's entry: there is no menu resource to load here, so main runs the launch handler directly.
// With DEMO_TIMING in the environment it also writes a timing log on standard error: when each step starts and how
// many frames were presented by then, when it shows its first frame (an effect's again after its load), each
// effect's loading time against its delay, the chain's pauses, the steps that ran late against their lengths,
// and the gaps the music had (also when Escape ends the run from the key watch). DEMO_SLOW_FRAME_MS makes every
// frame cost that many milliseconds more (a test switch for a busy machine).
// Globals: none of its own. Main thread.
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "audio/OggPlayer.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

double gStart = 0.0;
double gStepAt[22] = {};
// Written by the main thread at each step, read by the key watch's thread when Escape ends the run there.
std::atomic<int> gLastStep{0};

double Seconds() {
	return getRealTime() - gStart;
}

// The step whose next presented frame the log reports as its first (0: none), and the flip hook before ours.
int gAwaitFrame = 0;
void (*gNextAfterSwap)() = nullptr;

// A step's first frame, and again the first one after an effect's load: what a screenshot of the step can show.
void FirstFrame() {
	if (gAwaitFrame > 0) {
		fprintf(stderr, "demo: step %d first frame at %.3f s\n", gAwaitFrame, Seconds());
		gAwaitFrame = 0;
	}
	if (gNextAfterSwap) gNextAfterSwap();
}

void LogStep(int step) {
	const double at = Seconds();
	gAwaitFrame = step;
	if (step >= 1 && step <= 21) {
		gStepAt[step] = at;
		gLastStep.store(step, std::memory_order_release);
	}
	fprintf(stderr, "demo: step %d at %.3f s, frame %lu (%s)\n", step, at, PresentedFrames,
	        step >= 1 && step <= 21 ? DemoStep(step).name : "?");
}

void LogLoad(int ms, int D) {
	fprintf(stderr, "demo: effect loaded in %d ms of %d ms\n", ms, D);
	gAwaitFrame = gLastStep.load(std::memory_order_relaxed);
}

void LogPause(int ms) {
	fprintf(stderr, "demo: pause %d ms at %.3f s\n", ms, Seconds());
	Sleep(ms);
}

// The chain's closing lines: its end, and the steps that ran late up to there.
void ChainReport(bool done) {
	// once: the main thread's chain and the key watch can both see the same Escape
	static std::atomic<bool> told{false};
	if (told.exchange(true)) return;
	const double end = Seconds();
	const int lastStep = gLastStep.load(std::memory_order_acquire);
	fprintf(stderr, "demo: chain %s at %.3f s, frame %lu\n", done ? "ended" : "stopped", end, PresentedFrames);
	if (lastStep > 0) fprintf(stderr, "demo: %s\n", DemoTimingSummary(gStepAt, lastStep, end, done).c_str());
}

bool LoggedChain() {
	const bool done = RunDemoChain();
	ChainReport(done);
	return done;
}

void LogUnderruns() {
	fprintf(stderr, "demo: music underruns: %u\n", OGG_Underruns.load());
}

// Escape seen by the key watch (its thread), the chain stopped wherever it was.
void LogQuit() {
	fprintf(stderr, "demo: Escape\n");
	ChainReport(false);
	LogUnderruns();
}

bool Exists(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Whether the machine has anything to play sound on: a sound card, or a sound server of the user's session.
bool SoundDevicePresent() {
	if (getenv("PULSE_SERVER")) return true;
	if (Exists("/dev/snd")) return true;
	const char* run = getenv("XDG_RUNTIME_DIR");
	return run && (Exists(std::string(run) + "/pulse/native") || Exists(std::string(run) + "/pipewire-0"));
}

} // namespace

int main() {
	InstallDemoSteps(); // the Mandel set-up and the chain of cards and effects
	// Without any output the sound library would try each of its back ends in turn, each saying why it failed;
	// its null output plays the music to nobody, and the sequence keeps step all the same.
	if (!getenv("ALSOFT_DRIVERS") && !SoundDevicePresent()) {
		setenv("ALSOFT_DRIVERS", "null", 1);
		fprintf(stderr, "demo: no sound device: the music plays to OpenAL Soft's null output, unheard\n");
	}
	if (const char* slow = getenv("DEMO_SLOW_FRAME_MS")) {
		DemoSlowFrameMs = atoi(slow);
		if (DemoSlowFrameMs > 0) AfterSwap = SlowFrame;
	}
	if (getenv("DEMO_TIMING")) {
		setvbuf(stderr, nullptr, _IOLBF, 0);
		gStart = getRealTime();
		DemoStepStarted = LogStep;
		EffectLoaded = LogLoad;
		EffectSleep = LogPause;
		DemoChain = LoggedChain;
		gNextAfterSwap = AfterSwap;
		AfterSwap = FirstFrame;
		atexit(LogUnderruns);
		DemoQuitting = LogQuit;
	}
	DemoEscapeAtOnce = true;
	AppMacDelegate delegate;
	delegate.applicationDidFinishLaunching();	// runs the whole demonstration and ends the process
	return 0;
}
