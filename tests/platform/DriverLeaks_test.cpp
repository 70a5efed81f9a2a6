// The GL driver's own memory left out of the leak check (DriverStart.cpp), and the check still watching everything
// else.
//
// Built in the sanitized tree only (tests/platform/CMakeLists.txt), where the link wraps the shell's two calls.
#include "DriverStart.h"
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"
#include "LoadedLibraries.h"
#include "PrivateServer.h"

#include <gtest/gtest.h>

#include <sanitizer/lsan_interface.h> // __lsan_do_recoverable_leak_check


#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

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
// the driver's calls that the shell makes, and only those. The window's close leaves the driver loaded.
TEST(DriverLeaks, DriverStartIsLeftOutAndTheRestIsWatched) {
	ASSERT_TRUE(gServer.Start()) << "cannot start Xvfb";
	CGammaRecorder recorder;
	GammaRecorder = &recorder;
	driver_start::InsideCall = MakeLostBlock;
	int w = 320, h = 240;
	ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true));
	driver_start::InsideCall = nullptr;
	const std::set<std::string> loaded = LoadedLibraries();
	CloseWindowC();
	GammaRecorder = nullptr;
	EXPECT_EQ(gMade, 2) << "the shell starts the driver through calls the link does not wrap";
	// What the driver keeps in its globals (the software rasteriser's blocks of its first draw) stays reachable.
	EXPECT_EQ(LoadedLibraries(), loaded) << "the window's close unloaded libraries";
	EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a block lost inside the driver's calls was reported (above)";

	MakeLostBlock();
	fprintf(stderr, "DriverLeaks: a leak of 128 bytes from MakeLostBlock is reported below, as it should be\n");
	EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "leak checking stays paused after the driver's calls";
	FreeLostBlocks();
	gServer.Stop();
}

} // namespace
