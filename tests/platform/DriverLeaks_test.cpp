// The GL driver's start left out of the leak check, and the check still watching everything else.
//
// Mesa's drivers keep a record of the processor once per load (on AMD's Zen processors its cache topology, a heap
// block that only the driver's globals point to). The shell's display owns the driver: XCloseDisplay unloads it,
// and the block, pointed to from nowhere once the driver's globals are gone, counts as a leak of the process at
// each window closed. Which processor makes such records is the driver's business, so the whole of what the driver
// allocates while the shell starts it (glXChooseFBConfig, which loads it and makes its screens, and
// glXCreateNewContext) is left out of the leak report, on every processor alike. The shell makes no allocation
// inside these calls; what it allocates before and after them is still watched, as this file's test shows.
//
// Built in the sanitized tree only (tests/platform/CMakeLists.txt), where the link wraps the shell's two calls.
// Main thread only: leak checking is paused for the calling thread alone.
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"
#include "PrivateServer.h"

#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sanitizer/lsan_interface.h> // __lsan::ScopedDisabler, __lsan_do_recoverable_leak_check

#include <cstdint>
#include <cstdlib>

namespace {
// Test-only: run inside each wrapped driver call, while leak checking is paused; null outside the test below.
void (*gInsideDriverCall)() = nullptr;
} // namespace

extern "C" {
GLXFBConfig* __real_glXChooseFBConfig(Display* display, int screen, const int* attributes, int* count);
GLXContext __real_glXCreateNewContext(Display* display, GLXFBConfig config, int renderType, GLXContext share,
                                      Bool direct);

GLXFBConfig* __wrap_glXChooseFBConfig(Display* display, int screen, const int* attributes, int* count) {
	__lsan::ScopedDisabler driverStart;
	GLXFBConfig* configs = __real_glXChooseFBConfig(display, screen, attributes, count);
	if (gInsideDriverCall) gInsideDriverCall();
	return configs;
}

GLXContext __wrap_glXCreateNewContext(Display* display, GLXFBConfig config, int renderType, GLXContext share,
                                      Bool direct) {
	__lsan::ScopedDisabler driverStart;
	GLXContext context = __real_glXCreateNewContext(display, config, renderType, share, direct);
	if (gInsideDriverCall) gInsideDriverCall();
	return context;
}
}

namespace {

PrivateServer gServer(640, 480);

// Blocks whose only pointers are kept scrambled: to the leak check they are as lost as the driver's record once the
// driver is unloaded, and the test can still free them.
constexpr uintptr_t kScramble = 0x5a5a5a5a5a5a5a5a;
uintptr_t gScrambled[8];
int gMade = 0;

__attribute__((noinline)) void MakeLostBlock() {
	if (gMade == 8) return;
	void* block = malloc(128); // the size of the driver's record on the processors that make it
	gScrambled[gMade++] = reinterpret_cast<uintptr_t>(block) ^ kScramble;
}

void FreeLostBlocks() {
	for (int i = 0; i < gMade; i++) free(reinterpret_cast<void*>(gScrambled[i] ^ kScramble));
	gMade = 0;
}

// A block lost inside the driver's start is not reported, one the shell's side loses after it is: the pause covers
// the driver's calls that the shell makes, and only those.
TEST(DriverLeaks, DriverStartIsLeftOutAndTheRestIsWatched) {
	ASSERT_TRUE(gServer.Start()) << "cannot start Xvfb";
	CGammaRecorder recorder;
	GammaRecorder = &recorder;
	gInsideDriverCall = MakeLostBlock;
	int w = 320, h = 240;
	ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true));
	gInsideDriverCall = nullptr;
	CloseWindowC();
	GammaRecorder = nullptr;
	EXPECT_EQ(gMade, 2) << "the shell starts the driver through calls the link does not wrap";
	EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a block lost inside the driver's calls was reported (above)";

	MakeLostBlock();
	fprintf(stderr, "DriverLeaks: a leak of 128 bytes from MakeLostBlock is reported below, as it should be\n");
	EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "leak checking stays paused after the driver's calls";
	FreeLostBlocks();
	gServer.Stop();
}

} // namespace
