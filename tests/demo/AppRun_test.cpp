// The whole run of the program: the launch handler (working folder, full-screen window, the demo's run routine, the
// end of the process, and status 1 when no window can open) and the run routine itself (key tables, the first polls,
// the grey first frame that starts the fade-in, the final fade out).
#include "DemoHarness.h"
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

PrivateServer gServer(1280, 720);
pid_t gServerOwner = getpid(); // a death test's child must not stop the parent's server as it exits

// A display whose green maximum is not 1, so that a factor shows in it.
const float kDisplay[9] = {0.0f, 1.0f, 1.0f, 0.0f, 0.8f, 2.2f, 0.0f, 1.0f, 1.0f};
CGammaRecorder gRecorder;

class Run : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		ASSERT_TRUE(gServer.Start()) << "cannot start Xvfb";
		atexit([] {
			if (getpid() == gServerOwner) gServer.Stop();
		});
	}
	static void TearDownTestSuite() { gServer.Stop(); }
	void SetUp() override {
		gRecorder = CGammaRecorder();
		for (int i = 0; i < 9; i++) gRecorder.display[i] = kDisplay[i];
		GammaRecorder = &gRecorder;
	}
	void TearDown() override {
		CloseWindowC();
		windowed = true;
		GammaRecorder = nullptr;
	}
};

// The centre pixel of the window as the X server shows it, read through a connection of the test's own at each gamma
// write after the window opened.
Display* gProbe = nullptr;
std::vector<unsigned long> gFrames;
void ReadScreen() {
	XImage* image = XGetImage(gProbe, ShellWindowId(), WX / 2, WY / 2, 1, 1, AllPlanes, ZPixmap);
	gFrames.push_back(image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF);
	if (image) XDestroyImage(image);
}

int CountWrites(size_t from) {
	int n = 0;
	for (size_t i = from; i < gRecorder.calls.size(); i++) n += gRecorder.calls[i].kind == EGammaCall::Write;
	return n;
}

// What the process left behind, written to stderr as it exits, for the parent to match.
void SayState() {
	char cwd[4096] = "?";
	if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
	const int writes = CountWrites(0);
	// the fade-in step is the write after the 100 of the fade to black
	const float fadeIn = writes > 100 ? gRecorder.calls[2 + 200].formula[4] / kDisplay[4] : -1;
	fprintf(stderr, "cwd=%s windowed=%d size=%dx%d key=%d writes=%d fade-in=%.3f last=%d\n", cwd, (int)windowed, WX, WY,
	        TabKeys[32], writes, fadeIn, gRecorder.calls.empty() ? -1 : (int)gRecorder.calls.back().kind);
}

TEST_F(Run, LaunchHandlerRunsTheDemoInTheExecutablesFolderAndEnds) {
	const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
	// 100 writes to black, the fade-in steps of the grey and the loading frame, 100 writes of the fade out, then the
	// restore
	const std::string expected = "cwd=" + folder + " windowed=0 size=1280x720 key=0 writes=202 fade-in=0.200 last=" +
	                             std::to_string((int)EGammaCall::Restore) + "\n";
	EXPECT_EXIT(
	    {
		    ASSERT_EQ(chdir("/"), 0);
		    TabKeys[32] = 1;
		    atexit(SayState);
		    AppMacDelegate delegate;
		    delegate.applicationDidFinishLaunching();
	    },
	    ::testing::ExitedWithCode(0), expected);
}

TEST_F(Run, LaunchHandlerExitsWithStatusOneWhenNoWindowOpens) {
	EXPECT_EXIT(
	    {
		    setenv("DISPLAY", ":65000", 1); // no server there
		    atexit(SayState);
		    AppMacDelegate delegate;
		    delegate.applicationDidFinishLaunching();
	    },
	    ::testing::ExitedWithCode(1), "cannot open the full-screen OpenGL window(.|\n)*writes=0 ");
}

TEST_F(Run, RunRoutineClearsTheKeysPresentsTheGreyFrameAndFadesOut) {
	windowed = false;
	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
	const size_t opened = gRecorder.calls.size();
	ASSERT_EQ(opened, 202u); // captured?, read, the fade to black
	gProbe = XOpenDisplay(nullptr);
	ASSERT_NE(gProbe, nullptr);
	gFrames.clear();
	gRecorder.onWrite = ReadScreen;
	for (int i = 0; i < 1024; i++) TabKeys[i] = 1;
	Bouton[0] = 1; // the first poll takes the buttons from the table, so a held button stays held
	Bouton[1] = 0;
	AppRun();
	for (int i = 0; i < 512; i++) ASSERT_EQ(TabKeys[i], 0) << i;
	EXPECT_EQ(TabKeys[512], 1); // only the first 512 entries are cleared
	EXPECT_EQ(Bouton[0], 1);
	EXPECT_EQ(Bouton[1], 0);
	// fade-in steps at 0.2 (the grey frame's swap) and 0.4 (the loading frame's), then the fade out from 1.0 and the
	// restore
	ASSERT_EQ(gRecorder.calls.size(), opened + 2 + 200 + 1);
	ASSERT_EQ(gRecorder.calls[opened].kind, EGammaCall::Write);
	EXPECT_FLOAT_EQ(gRecorder.calls[opened].formula[4], (float)(kDisplay[4] * 0.2));
	EXPECT_FLOAT_EQ(gRecorder.calls[opened + 1].formula[4], (float)(kDisplay[4] * 0.4));
	EXPECT_FLOAT_EQ(gRecorder.calls[opened + 2].formula[4], kDisplay[4]);
	EXPECT_EQ(gRecorder.calls[opened + 3].micros, 2500);
	EXPECT_EQ(gRecorder.calls.back().kind, EGammaCall::Restore);
	EXPECT_DOUBLE_EQ(fadefullscreen, 0.4); // the fade out leaves the fade-in where it was
	// the frame on screen at the first fade-in step is the grey one: 0.82 of 255 is 209.1
	ASSERT_EQ(gFrames.size(), 2u + 100u);
	EXPECT_NEAR((double)(gFrames[0] & 0xFF), 209.0, 1.0);
	EXPECT_EQ(gFrames[0], (gFrames[0] & 0xFF) * 0x010101u);
	XCloseDisplay(gProbe);
}

} // namespace
