// Linked into a test copy of the demo program: its main and launch handler, window, sound, loading frame, Escape's
// watch and ends as they are, with a chain of the test's own in place of the sequence (and no fractal surface to
// compute first), so that a test runs the program to its own end or to Escape in a moment. With DEMO_SHORT_RUN=escape
// in the environment the chain says "short run: waiting for Escape" and waits up to a minute for it (and says
// "short run: no Escape came" when none did); otherwise it ends at once.
#include "demo/Demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ShortChain() {
	const char* mode = getenv("DEMO_SHORT_RUN");
	if (!mode || strcmp(mode, "escape") != 0) return true;
	fprintf(stderr, "short run: waiting for Escape\n");
	for (int waited = 0; waited < 60000; waited += 100) {
		Sleep(100);
		if (!SequencePoll()) return false;
	}
	fprintf(stderr, "short run: no Escape came\n");
	return true;
}

} // namespace

// The main program's set-up of the steps (--wrap at the link), then this chain in place of the sequence's.
extern "C" void __real__Z16InstallDemoStepsv();
extern "C" void __wrap__Z16InstallDemoStepsv() {
	__real__Z16InstallDemoStepsv();
	DemoMandelSetup = nullptr;
	DemoChain = ShortChain;
}
