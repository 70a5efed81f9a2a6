// The program's entry: there is no menu resource to load here, so main runs the launch handler directly.
// With DEMO_TIMING in the environment it also writes a timing log on standard error: when each step starts and how
// many frames were presented by then, each effect's loading time against its delay, and the chain's pauses.
// Globals: none of its own. Main thread.
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

double gStart = 0.0;

double Seconds() {
	return getRealTime() - gStart;
}

void LogStep(int step) {
	fprintf(stderr, "demo: step %d at %.3f s, frame %lu\n", step, Seconds(), PresentedFrames);
}

void LogLoad(int ms, int D) {
	fprintf(stderr, "demo: effect loaded in %d ms of %d ms\n", ms, D);
}

void LogPause(int ms) {
	fprintf(stderr, "demo: pause %d ms at %.3f s\n", ms, Seconds());
	Sleep(ms);
}

bool LoggedChain() {
	const bool done = RunDemoChain();
	fprintf(stderr, "demo: chain %s at %.3f s, frame %lu\n", done ? "ended" : "stopped", Seconds(), PresentedFrames);
	return done;
}

} // namespace

int main() {
	InstallDemoSteps(); // the Mandel set-up and the chain of cards and effects
	if (getenv("DEMO_TIMING")) {
		setvbuf(stderr, nullptr, _IOLBF, 0);
		gStart = getRealTime();
		DemoStepStarted = LogStep;
		EffectLoaded = LogLoad;
		EffectSleep = LogPause;
		DemoChain = LoggedChain;
	}
	AppMacDelegate delegate;
	delegate.applicationDidFinishLaunching();	// runs the whole demonstration and ends the process
	return 0;
}
