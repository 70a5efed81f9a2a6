// A real window and GL context under the X server of the test run (Xvfb): size, placement, the framebuffer the
// context was asked for, the grey frame read back, and closing and reopening.
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"
#include "LoadedLibraries.h"
#include "PrivateServer.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The frame is also read back from the server, where another test's window could cover it: each test process
// gets an X server of its own.
PrivateServer gServer(1920, 1080);
bool gServerUp = false;

class ShellWindow : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		gServerUp = gServer.Start();
		atexit([] { gServer.Stop(); });
	}
	static void TearDownTestSuite() { gServer.Stop(); }

	CGammaRecorder recorder;	// full-screen opens must not touch the real display's ramps
	Display* probe = nullptr;	// a connection of the test's own, to look at the window from outside

	void SetUp() override {
		ASSERT_TRUE(gServerUp) << "cannot start Xvfb";
		GammaRecorder = &recorder;
		probe = XOpenDisplay(nullptr);
		ASSERT_NE(probe, nullptr) << "needs an X server (scripts/test runs Xvfb)";
	}
	void TearDown() override {
		CloseWindowC();
		GammaRecorder = nullptr;
		if (probe)
			XCloseDisplay(probe);
	}
	// The window's rectangle in root coordinates.
	void Geometry(int* x, int* y, int* w, int* h) {
		Window root, child;
		unsigned uw = 0, uh = 0, border, depth;
		int gx, gy;
		ASSERT_TRUE(XGetGeometry(probe, ShellWindowId(), &root, &gx, &gy, &uw, &uh, &border, &depth));
		ASSERT_TRUE(XTranslateCoordinates(probe, ShellWindowId(), root, 0, 0, x, y, &child));
		*w = (int)uw, *h = (int)uh;
	}
	void ExpectGreyFrame() {
		// 0.82 of 255 is 209.1: the frame reads back as 209 in each channel, in the back buffer and once presented.
		glClearColor(0.82f, 0.82f, 0.82f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		unsigned char px[4] = {};
		glReadBuffer(GL_BACK);
		glReadPixels(WX / 2, WY / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
		EXPECT_EQ(px[0], 209);
		EXPECT_EQ(px[1], 209);
		EXPECT_EQ(px[2], 209);
		EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
		// What the X server shows in the window, read through the test's own connection. Other tests share the
		// server and may cover the window for a moment, so each try raises it and presents the frame again.
		unsigned long pixel = 0;
		for (int tries = 0; tries < 100 && (pixel & 0xFFFFFF) != 0xD1D1D1; tries++) {
			if (tries) {
				usleep(10000);
				XRaiseWindow(probe, ShellWindowId());
				XSync(probe, False);
				glClear(GL_COLOR_BUFFER_BIT);
			}
			SwapBufferC();
			glFinish();
			XImage* image = XGetImage(probe, ShellWindowId(), WX / 2, WY / 2, 1, 1, AllPlanes, ZPixmap);
			ASSERT_NE(image, nullptr);
			pixel = XGetPixel(image, 0, 0);
			XDestroyImage(image);
		}
		EXPECT_EQ(pixel & 0xFFFFFF, 0xD1D1D1u);
	}
};

TEST_F(ShellWindow, FullScreenCoversTheScreenWithTheRequestedFramebuffer) {
	int sw = DisplayWidth(probe, DefaultScreen(probe)), sh = DisplayHeight(probe, DefaultScreen(probe));
	WX = 1024, WY = 768;
	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
	EXPECT_EQ(WX, sw);
	EXPECT_EQ(WY, sh);
	EXPECT_EQ(DesktopScale, (float)(sw > sh ? sw : sh) * (1.0f / 1920.0f));
	int x, y, w, h;
	Geometry(&x, &y, &w, &h);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
	EXPECT_EQ(w, sw);
	EXPECT_EQ(h, sh);

	GLint stencil = 0, depth = 0;
	GLboolean doubled = GL_FALSE;
	glGetIntegerv(GL_STENCIL_BITS, &stencil);
	glGetIntegerv(GL_DEPTH_BITS, &depth);
	glGetBooleanv(GL_DOUBLEBUFFER, &doubled);
	EXPECT_EQ(stencil, 8);
	EXPECT_GE(depth, 24);
	EXPECT_TRUE(doubled);
	// Legacy GL stays available: the fixed-function matrix stack works without an error.
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

	ExpectGreyFrame();
	EXPECT_TRUE(ReadEvents());
	EXPECT_EQ(WX, sw);
	EXPECT_EQ(WY, sh);
}

TEST_F(ShellWindow, WindowedIsCentredAtTheGivenSize) {
	int sw = DisplayWidth(probe, DefaultScreen(probe)), sh = DisplayHeight(probe, DefaultScreen(probe));
	int w = 640, h = 360;
	ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true));
	EXPECT_EQ(w, 640);
	EXPECT_EQ(h, 360);
	int x, y, gw, gh;
	Geometry(&x, &y, &gw, &gh);
	EXPECT_EQ(gw, 640);
	EXPECT_EQ(gh, 360);
	EXPECT_EQ(x, (int)((sw - 640) * 0.5));
	EXPECT_EQ(y, (int)((sh - 360) * 0.5));
	ReadEvents();
	EXPECT_EQ(WX, 640);
	EXPECT_EQ(WY, 360);
	ExpectGreyFrame();
	EXPECT_TRUE(recorder.calls.empty());
}

// The GL driver that the first window loaded stays loaded once it closes (what it keeps in its globals stays
// reachable for a leak check at the exit), and the window opens again on it.
TEST_F(ShellWindow, ClosesAndOpensAgain) {
	std::set<std::string> whileOpen;
	for (int round = 0; round < 2; round++) {
		int w = 200 + round * 100, h = 100;
		ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true)) << "round " << round;
		EXPECT_TRUE(ShellHasWindow());
		using GetString = const GLubyte* (*)(GLenum);
		auto getString = (GetString)PlatformGetProcAddress("glGetString");
		ASSERT_NE(getString, nullptr);
		ASSERT_NE(getString(GL_VERSION), nullptr);
		int ww, wh;
		GetWindowSizeC(&ww, &wh);
		EXPECT_EQ(ww, w);
		EXPECT_EQ(wh, 100);
		if (round == 0)
			whileOpen = LoadedLibraries();
		CloseWindowC();
		if (round == 0) {
			const std::set<std::string> closed = LoadedLibraries();
			for (const std::string& name : whileOpen)
				EXPECT_TRUE(closed.count(name)) << name << " was unloaded as the window closed";
		}
		EXPECT_FALSE(ShellHasWindow());
		GetWindowSizeC(&ww, &wh);
		EXPECT_EQ(ww, 0);
		EXPECT_EQ(wh, 0);
	}
	CloseWindowC();	// a second close does nothing
}

TEST_F(ShellWindow, OpeningFailsCleanlyWithoutADisplay) {
	const char* display = getenv("DISPLAY");
	std::string saved = display ? display : "";
	setenv("DISPLAY", ":65000", 1);	// no server there
	int w = 640, h = 480;
	EXPECT_FALSE(OpenWindowC(0, 0, &w, &h, false));
	EXPECT_FALSE(ShellHasWindow());
	EXPECT_EQ(w, 640);
	EXPECT_EQ(h, 480);
	EXPECT_EQ(recorder.Count(EGammaCall::Write), 0);
	SwapBufferC();	// no window: nothing to present, nothing to crash on
	EXPECT_TRUE(ReadEvents());
	EXPECT_EQ(WX, 0);
	setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(ShellWindow, NonPositiveSizeIsRefused) {
	int w = 0, h = 480;
	EXPECT_FALSE(OpenWindowC(0, 0, &w, &h, true));
	EXPECT_FALSE(ShellHasWindow());
}

}	// namespace
