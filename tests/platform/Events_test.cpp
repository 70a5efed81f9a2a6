// Real X events end to end: key presses under the French layout, modifiers, a held key, the Control click, the wheel
// and the pointer, sent with xdotool. Each test process starts an X server of its own, since the tests change the
// keyboard map, the pointer, the focus and the auto-repeat of the server they run on.
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"
#include "PrivateServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

PrivateServer gServer(kScreenWidth, kScreenHeight);
bool gServerUp = false;


bool RunCommand(const std::string& command) {
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class XEvents : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		gServerUp = gServer.Start() && RunCommand("setxkbmap fr");
		atexit([] { gServer.Stop(); });	// also when a test ends the process itself
	}
	static void TearDownTestSuite() { gServer.Stop(); }

	CGammaRecorder recorder;
	Display* probe = nullptr;	// the test's own connection: pointer queries, server settings

	void SetUp() override {
		ASSERT_TRUE(gServerUp) << "cannot start Xvfb or set the French keyboard map";
		GammaRecorder = &recorder;
		ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
		probe = XOpenDisplay(nullptr);
		ASSERT_NE(probe, nullptr);
		memset(TabKeys, 0, sizeof TabKeys);
		KeyDown = KeyUp = false;
		Bouton[0] = Bouton[1] = 0;
		ReadEvents();
	}
	void TearDown() override {
		if (probe) {
			XAutoRepeatOn(probe);
			XCloseDisplay(probe);
		}
		CloseWindowC();
		GammaRecorder = nullptr;
	}

	static void Xdo(const std::string& args) { ASSERT_TRUE(RunCommand("xdotool " + args)) << "xdotool " << args; }

	// Polls until the condition holds; the events of another client take a moment to arrive.
	static bool PollUntil(const std::function<bool()>& done) {
		for (int i = 0; i < 400; i++) {
			ReadEvents();
			if (done())
				return true;
			usleep(5000);
		}
		return false;
	}
	// Presses a key, checks the entry it sets, releases it and checks the entry goes back to 0.
	void PressAndRelease(const std::string& key, int entry) {
		Xdo("keydown " + key);
		EXPECT_TRUE(PollUntil([&] { return TabKeys[entry] == 1; })) << key << " should set " << entry;
		EXPECT_EQ(LastKeyDown, entry) << key;
		Xdo("keyup " + key);
		EXPECT_TRUE(PollUntil([&] { return TabKeys[entry] == 0; })) << key << " should clear " << entry;
	}
};

TEST_F(XEvents, WindowFillsTheServersScreen) {
	EXPECT_EQ(WX, kScreenWidth);
	EXPECT_EQ(WY, kScreenHeight);
	EXPECT_EQ(DesktopScale, (float)kScreenWidth * (1.0f / 1920.0f));
}

TEST_F(XEvents, FrenchLayoutKeys) {
	PressAndRelease("a", 'a');
	EXPECT_TRUE(KeyDown);
	EXPECT_TRUE(KeyUp);
	PressAndRelease("eacute", 233);
	PressAndRelease("ampersand", 38);
	PressAndRelease("Return", 13);
	PressAndRelease("KP_Enter", 13);
	PressAndRelease("Prior", 300);
	PressAndRelease("Next", 301);
	PressAndRelease("Left", 258);
	PressAndRelease("F1", 260);

	// Shift: the letter lands on its capital, and the modifier entries follow the key.
	Xdo("keydown Shift_L");
	EXPECT_TRUE(PollUntil([] { return TabKeys[129] == 1 && TabKeys[128] == 1; }));
	PressAndRelease("a", 'A');
	Xdo("keyup Shift_L");
	EXPECT_TRUE(PollUntil([] { return TabKeys[128] == 0; }));

	// Caps Lock: one event per change; the top row then gives digits.
	Xdo("key Caps_Lock");
	EXPECT_TRUE(PollUntil([] { return Capital; }));
	EXPECT_EQ(TabKeys[140], 1);
	PressAndRelease("ampersand", '1');
	PressAndRelease("eacute", '2');
	Xdo("key Caps_Lock");
	EXPECT_TRUE(PollUntil([] { return !Capital; }));
	EXPECT_EQ(TabKeys[140], 0);

	// The dead circumflex, then e.
	Xdo("key dead_circumflex");
	Xdo("keydown e");
	EXPECT_TRUE(PollUntil([] { return TabKeys[234] == 1; }));
	EXPECT_EQ(TabKeys['e'], 0);
	Xdo("keyup e");
	PressAndRelease("e", 'e');
}

TEST_F(XEvents, HeldKeyRepeatsWithoutReleases) {
	// Fast repeat: a held key must not look released between its repeats.
	ASSERT_TRUE(XkbSetAutoRepeatRate(probe, XkbUseCoreKbd, 50, 20));
	XSync(probe, False);
	Xdo("keydown z");
	ASSERT_TRUE(PollUntil([] { return TabKeys['z'] == 1; }));
	KeyUp = false;
	for (int i = 0; i < 30; i++) {
		usleep(10000);
		ReadEvents();
		EXPECT_EQ(TabKeys['z'], 1) << "poll " << i;
	}
	EXPECT_FALSE(KeyUp);
	Xdo("keyup z");
	EXPECT_TRUE(PollUntil([] { return TabKeys['z'] == 0 && KeyUp; }));
}

TEST_F(XEvents, ClearedEntryStaysClearedWhileTheKeyIsHeld) {
	XAutoRepeatOff(probe);
	XSync(probe, False);
	Xdo("keydown Escape");
	ASSERT_TRUE(PollUntil([] { return TabKeys[27] == 1; }));
	EXPECT_FALSE(ReadEvents());
	EXPECT_EQ(TabKeys[27], 1);
	TabKeys[27] = 0;	// the application handled it
	for (int i = 0; i < 10; i++) {
		EXPECT_TRUE(ReadEvents());
		usleep(5000);
	}
	EXPECT_EQ(TabKeys[27], 0);
	Xdo("keyup Escape");
	EXPECT_TRUE(PollUntil([] { return KeyUp; }));
	EXPECT_EQ(TabKeys[27], 0);
}

TEST_F(XEvents, PointerButtonsAndWheel) {
	Xdo("mousemove 100 200");
	EXPECT_TRUE(PollUntil([] { return xMouse == 100 && yMouse == 200; })) << xMouse << ", " << yMouse;

	Xdo("mousedown 1");
	EXPECT_TRUE(PollUntil([] { return Bouton[0] == 1; }));
	EXPECT_EQ(Bouton[1], 0);
	Xdo("mouseup 1");
	EXPECT_TRUE(PollUntil([] { return Bouton[0] == 0; }));

	// Left Control held: the left click counts as right.
	Xdo("keydown Control_L");
	EXPECT_TRUE(PollUntil([] { return TabKeys[132] == 1; }));
	Xdo("mousedown 1");
	EXPECT_TRUE(PollUntil([] { return Bouton[1] == 1; }));
	EXPECT_EQ(Bouton[0], 0);
	Xdo("mouseup 1");
	Xdo("keyup Control_L");
	EXPECT_TRUE(PollUntil([] { return TabKeys[132] == 0; }));

	Xdo("mousedown 3");
	EXPECT_TRUE(PollUntil([] { return Bouton[1] == 1; }));
	Xdo("mouseup 3");
	EXPECT_TRUE(PollUntil([] { return Bouton[1] == 0; }));

	// The wheel: towards the user +1, away -1, and 0 on the next poll.
	Xdo("click 5");
	EXPECT_TRUE(PollUntil([] { return WHEEL == 1; }));
	ReadEvents();
	EXPECT_EQ(WHEEL, 0);
	Xdo("click 4");
	EXPECT_TRUE(PollUntil([] { return WHEEL == -1; }));

	// The warp moves the real pointer and the tables at once.
	WarpMouse(300, 400);
	EXPECT_EQ(xMouse, 300);
	EXPECT_EQ(yMouse, 400);
	Window root, child;
	int rx = 0, ry = 0, wx, wy;
	unsigned mask;
	XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &rx, &ry, &wx, &wy, &mask);
	EXPECT_EQ(rx, 300);
	EXPECT_EQ(ry, 400);
	ReadEvents();
	EXPECT_EQ(xMouse, 300);
	EXPECT_EQ(yMouse, 400);
}

// The red ramp of the server's first CRTC, read through the test's own connection; empty when there is none.
std::vector<unsigned short> RedRamp(Display* d) {
	std::vector<unsigned short> ramp;
	XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
	if (!res)
		return ramp;
	if (res->ncrtc > 0 && XRRGetCrtcGammaSize(d, res->crtcs[0]) > 1)
		if (XRRCrtcGamma* g = XRRGetCrtcGamma(d, res->crtcs[0])) {
			ramp.assign(g->red, g->red + g->size);
			XRRFreeGamma(g);
		}
	XRRFreeScreenResources(res);
	return ramp;
}

void ExpectScaledRamp(const std::vector<unsigned short>& now, const std::vector<unsigned short>& user, double f,
					  const char* where) {
	ASSERT_EQ(now.size(), user.size()) << where;
	for (size_t i = 0; i < user.size(); i++)
		ASSERT_NEAR(now[i], user[i] * f, 1.0) << where << " entry " << i;
}

// Sets every CRTC's ramp to a gamma curve up to peak: the user's colour settings for the test (peak 0: the blank
// ramps a fresh Xvfb starts with).
void SetUserRamps(Display* d, double exponent, double peak = 65535.0) {
	XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
	ASSERT_NE(res, nullptr);
	for (int c = 0; c < res->ncrtc; c++) {
		int size = XRRGetCrtcGammaSize(d, res->crtcs[c]);
		if (size < 2)
			continue;
		XRRCrtcGamma* g = XRRAllocGamma(size);
		for (int i = 0; i < size; i++) {
			double v = peak * std::pow(i / (double)(size - 1), exponent);
			g->red[i] = (unsigned short)std::lround(v);
			g->green[i] = (unsigned short)std::lround(v * 0.9);
			g->blue[i] = (unsigned short)std::lround(v * 0.8);
		}
		XRRSetCrtcGamma(d, res->crtcs[c], g);
		XRRFreeGamma(g);
	}
	XRRFreeScreenResources(res);
	XSync(d, False);
}

TEST_F(XEvents, DisplayWithBlankRampsCountsAsCaptured) {
	// Xvfb starts its CRTCs with ramps of zeros: no transfer to save, nothing to fade. They are set again here, since
	// the server is the process's and another test may have left the user's ramps on it.
	CloseWindowC();
	GammaRecorder = nullptr;
	SetUserRamps(probe, 1.0, 0.0);
	std::vector<unsigned short> blank = RedRamp(probe);
	ASSERT_GT(blank.size(), 1u);
	ASSERT_EQ(blank.back(), 0) << "the ramps were not made blank";
	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
	EXPECT_TRUE(GammaIsCaptured());
	EXPECT_EQ(fadefullscreen, -1.0);
	windowed = false;
	FadeC();
	windowed = true;
	EXPECT_EQ(RedRamp(probe), blank);
}

// The real backend on the CRTC ramps of the server.
TEST_F(XEvents, RampsOfTheDisplayFadeAndComeBack) {
	CloseWindowC();
	GammaRecorder = nullptr;
	SetUserRamps(probe, 1.0 / 1.1);
	std::vector<unsigned short> user = RedRamp(probe);
	ASSERT_GT(user.size(), 1u) << "this Xvfb has no CRTC gamma ramp";
	ASSERT_EQ(user.back(), 65535);

	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
	EXPECT_EQ(fadefullscreen, 0.0);
	EXPECT_NEAR(redMax, user.back() / 65535.0f, 1e-6f);
	ExpectScaledRamp(RedRamp(probe), user, 0.01, "after the fade to black");
	for (int frame = 1; frame <= 4; frame++) {
		SwapBufferC();
		ExpectScaledRamp(RedRamp(probe), user, 0.2 * frame, "fade-in");
	}
	SwapBufferC();
	EXPECT_EQ(RedRamp(probe), user);
	EXPECT_EQ(fadefullscreen, -1.0);

	windowed = false;
	FadeC();
	windowed = true;
	EXPECT_EQ(RedRamp(probe), user);

	// A process that dies in the middle of a fade leaves the user's ramp behind it.
	CloseWindowC();
	GTEST_FLAG_SET(death_test_style, "fast");	// the child must use this test's server
	EXPECT_EXIT(
		{
			if (OpenWindowC(0, 0, &WX, &WY, false) && fadefullscreen == 0.0)
				raise(SIGTERM);
			exit(1);
		},
		::testing::KilledBySignal(SIGTERM), "");
	EXPECT_EQ(RedRamp(probe), user);
}

void SayRestored() {
	static const char text[] = "gamma restored\n";
	ssize_t n = write(2, text, sizeof text - 1);
	(void)n;
}

TEST_F(XEvents, ClosingTheWindowEndsTheProgramAfterRestoringTheGamma) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			recorder.onRestore = SayRestored;
			// The window manager's close request.
			XEvent e = {};
			e.xclient.type = ClientMessage;
			e.xclient.window = ShellWindowId();
			e.xclient.message_type = XInternAtom(probe, "WM_PROTOCOLS", False);
			e.xclient.format = 32;
			e.xclient.data.l[0] = (long)XInternAtom(probe, "WM_DELETE_WINDOW", False);
			e.xclient.data.l[1] = CurrentTime;
			XSendEvent(probe, ShellWindowId(), False, NoEventMask, &e);
			XSync(probe, False);
			for (int i = 0; i < 400; i++) {
				ReadEvents();
				usleep(5000);
			}
			exit(5);	// not reached when the close request ends the program
		},
		::testing::ExitedWithCode(0), "gamma restored");
}

}	// namespace
