// Declarations shared inside the platform folder (and its tests): the pending input record, the view and its event
// methods, and the gamma backend. Nothing outside platform includes this.
#pragma once

#include "platform/Platform.h"

// The pending record the view's event methods write during a poll; ReadEvents refills it from the published tables
// and publishes it. Main thread only.
struct AppUIRecord {
	int left = 0;			// 1 after a left press, 0 after its release
	int right = 0;
	int third = 0;			// any other button; never published
	int x = 0, y = 0;		// view pixels, top-left origin
	int wheel = 0;			// +1 / -1 after a wheel event, 0 at the start of each poll
	bool keyDown = false;
	bool keyUp = false;
	int lastKey = 0;
	bool capsLock = false;	// new state of entry 140 after each Caps Lock event
	int keys[512] = {};
	// A key pressed and let go between two polls would never be seen: its press is published by the next poll and
	// its release held for the poll after that. pressed: a press came since the last publish; releaseDue: the
	// release to apply at the start of the next poll.
	unsigned char pressed[512] = {};
	unsigned char releaseDue[512] = {};
	int dead = 0;			// 0 none, 1 circumflex pending, 2 diaeresis pending
};
extern AppUIRecord MyUI;	// main thread; written by the event methods and ReadEvents

// The physical key codes the event methods act on: modifiers and the dead-key position. Other keys carry code 0.
enum {
	KEYCODE_DEAD = 33,
	KEYCODE_RIGHT_COMMAND = 54,
	KEYCODE_LEFT_COMMAND = 55,
	KEYCODE_LEFT_SHIFT = 56,
	KEYCODE_CAPS_LOCK = 57,
	KEYCODE_LEFT_OPTION = 58,
	KEYCODE_LEFT_CONTROL = 59,
	KEYCODE_RIGHT_SHIFT = 60,
	KEYCODE_RIGHT_OPTION = 61,
	KEYCODE_RIGHT_CONTROL = 62,
};

// A key event as the view sees it: the key code and the UTF-16 characters of the key with only Shift applied.
struct AppKeyEvent {
	int keyCode = 0;
	int length = 0;
	unsigned short characters[4] = {};
};

// The drawing surface and receiver of keyboard and mouse events. The event methods change only MyUI.
class AppOpenGLView {
public:
	float frameWidth = 0.0f;	// view size in pixels
	float frameHeight = 0.0f;

	void keyDown(const AppKeyEvent& e);
	void keyUp(const AppKeyEvent& e);
	void flagsChanged(int keyCode);
	// location in view pixels with the origin at the bottom left, as the event methods expect
	void mouseMoved(float locationX, float locationY);
	void mouseDragged(float locationX, float locationY) { mouseMoved(locationX, locationY); }
	void rightMouseDragged(float locationX, float locationY) { mouseMoved(locationX, locationY); }
	void otherMouseDragged(float locationX, float locationY) { mouseMoved(locationX, locationY); }
	void mouseDown() { MyUI.left = 1; }
	void mouseUp() { MyUI.left = 0; }
	void rightMouseDown() { MyUI.right = 1; }
	void rightMouseUp() { MyUI.right = 0; }
	void otherMouseDown() { MyUI.third = 1; }
	void otherMouseUp() { MyUI.third = 0; }
	void scrollWheel(float deltaY);
};

// An event handed to the view by the next PollDeviceC, after the window system's own: the headless source of input
// (tests, recordings), which works with or without a window.
enum class EAppEvent {
	KeyDown, KeyUp, FlagsChanged, MouseMoved, MouseDown, MouseUp, RightMouseDown, RightMouseUp,
	OtherMouseDown, OtherMouseUp, ScrollWheel,
};
struct AppEvent {
	EAppEvent type = EAppEvent::KeyDown;
	AppKeyEvent key;		// KeyDown, KeyUp; key.keyCode also for FlagsChanged
	float x = 0.0f, y = 0.0f;	// MouseMoved: bottom-left location
	float deltaY = 0.0f;	// ScrollWheel
};
// Returns false, dropping the event, when 256 events already wait.
bool PostAppEvent(const AppEvent& e);
// Hands every posted event to the view, in order.
void DispatchPostedEvents(AppOpenGLView* view);

// The view the events go to: the open window's, or a detached one when no window is open, so that the event methods
// and the tables work without a display.
AppOpenGLView* ShellView();
// True while a window is open.
bool ShellHasWindow();
// Resets the pending record as opening a window does: keys, buttons, flags, last key, wheel; not the position nor the
// dead-key state.
void ResetPendingInput();

// Window-system side of the shell (Window_x11.cpp).
bool ShellScreenSize(int* width, int* height);	// the main screen; false and 0 x 0 without a display
void ShellWarpPointer(int x, int y);			// view pixels; no-op without a window
void ShellFlush();								// presents the back buffer; no-op without a window
unsigned long ShellWindowId();					// the X window of the view; 0 without a window

// The gamma steps of the fades (Shell.cpp).
bool FadeToBlack();						// reads the transfer into the saved globals and fades; false when none was read
void SetScaledTransfer(double factor);	// the saved transfer with its three maxima scaled
void ForgetTransfer();					// the saved values no longer stand for a display (its connection closed)

// Gamma backend (Gamma_x11.cpp): the recorder when set, else the display's XRandR or XF86VidMode ramps.
// A formula is red min, max, exponent, then green, then blue.
struct _XDisplay;
void GammaAttach(_XDisplay* display);	// the connection the real backend uses; null detaches
bool GammaIsCaptured();					// true also when the display has no ramp
bool GammaRead(float formula[9]);		// false when no transfer could be read
void GammaWrite(const float formula[9]);
void GammaRestore();					// gives the display its own ramps back
void GammaRestoreIfWritten();			// the same, only when a ramp was written since the last restore
// The same through another connection to the display: a thread that ends the process while the main thread may be
// inside a call on the shell's own connection (null: the shell's own).
void GammaRestoreIfWrittenThrough(_XDisplay* display);
void GammaPause(int micros);
// The formula a ramp of 16-bit entries stands for: its first and last entries, and the exponent through its middle.
void GammaFormulaOfRamp(const unsigned short* ramp, int size, float* min, float* max, float* exponent);
// The saved ramp of a channel whose formula was read as readMin, readMax, moved to min, max.
void GammaScaleRamp(const unsigned short* saved, int size, float readMin, float readMax, float min, float max,
					unsigned short* out);
