// The platform shell: start-up, the one OpenGL window and its context, the display gamma fades,
// event polling into the key and mouse tables, the clock and buffer swaps.
//
// Everything here is main-thread only. The shell talks to the X server (Xlib, GLX, XRandR); no
// other folder includes those headers.
//
// For tests of later folders, the few calls that give a window with a current GL context:
//   int w = 640, h = 480;
//   if (!OpenWindowC(0, 0, &w, &h, true)) ...;   // windowed, decorated, given size; false = no display or no context
//   ... GL calls through PlatformGetProcAddress ...
//   SwapBufferC();                               // presents the frame
//   CloseWindowC();                              // releases context and window; OpenWindowC may be called again
// A windowed open never touches the display gamma.
#pragma once

// [SECTION] Start-up and window globals (written by the shell)
extern bool windowed;				// true until the launch handler clears it; FadeC does nothing while true
extern int WX, WY;					// view size in pixels; 1024 x 768 until a window opens, refreshed by every poll
extern double fadefullscreen;		// fade-in factor: <= -1 none running, 0 armed, 0.2 .. 0.8 running
// The display's transfer read before the fade to black: minimum, maximum and exponent per channel.
extern float redMin, redMax, redGamma;
extern float greenMin, greenMax, greenGamma;
extern float blueMin, blueMax, blueGamma;
extern float DesktopScale;			// the screen's larger dimension / 1920, set by OpenWindowC

// [SECTION] Input tables (written only at the end of ReadEvents and by WarpMouse; the application may clear entries)
extern int TabKeys[1024];			// by key index: 0-255 characters, 128-140 modifiers, 256-511 function keys
extern int Bouton[2];				// left, right; a left click with left Control held counts as right
extern int xMouse, yMouse;			// view pixels, origin top-left, y down
extern int WHEEL;					// +1, -1, or 0 when the last poll saw no wheel event
extern bool KeyDown;				// a press was seen; stays set until the application clears it
extern bool KeyUp;					// a release was seen; stays set until the application clears it
extern int LastKeyDown;				// key index of the last press; -1 before the first poll
extern bool Capital;				// Caps Lock as toggled by its events

// [SECTION] Clock globals
extern double prevdt;				// seconds, time of the last TimeInit or TimeGet
extern float old_dt;				// ticks, the last value TimeGet returned (1 at start)

// [SECTION] Start-up

// The demo sequence's run routine; defined by the demo, called once by the launch handler with the window open.
void AppRun();

// The launch handler. There is no menu resource on this platform: main calls the handler directly.
class AppMacDelegate {
public:
	// Sets the working folder, opens the full-screen window, runs AppRun and ends the process. Never returns;
	// the process exits with status 1 when no window or GL context could be made.
	void applicationDidFinishLaunching();
	bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};

// Makes the folder that holds the executable the working folder; leaves it unchanged when that path cannot be read.
void SetupAppDirC();

// Ends the process with the given status after restoring the display gamma. Never returns.
[[noreturn]] void ApplicationTerminate(int status);

// [SECTION] Window, context, presentation

// Opens the window and its double-buffered GL context (depth 24, stencil 8, swap interval 1) and makes it current.
// Full screen (windowed false) covers the main screen behind a fade to black; windowed centres a decorated window of
// *width x *height. Both ints receive the opened size. Returns false, with the gamma restored and nothing left open,
// when there is no display, no matching framebuffer configuration or no context.
bool OpenWindowC(int x, int y, int* width, int* height, bool windowed);

// Releases the context and the window and restores the gamma; does nothing when no window is open.
void CloseWindowC();

// What is made in the window's GL context dies with it: a hook set while that context is current runs as the
// window closes (CloseWindowC, and OpenWindowC closing the one before), with the context still current, so that its
// owner deletes its GL names there and a later window starts from nothing. Set on another context (a test's
// pbuffer) it never runs. One hook, cleared once it has run; null sets none.
void SetContextCloseHook(void (*hook)());

// Writes the view's size; 0 and 0 when there is no view.
void GetWindowSizeC(int* width, int* height);

// Presents the frame and takes one fade-in step.
void SwapBufferC();
// The frames SwapBufferC has presented since the program started (a timing log divides them by its times).
extern unsigned long PresentedFrames;
// Called after every presented frame when set (a test switch of the application that makes frames cost more).
extern void (*AfterSwap)();

// The engine-level name of SwapBufferC, called by the render interface's flip.
void SwapBuffers();

// The final fade out; does nothing while windowed is true.
void FadeC();

// The address of a GL or GLX entry point, for the render interface's dispatch table. May return a non-null stub for
// a name the driver does not know: check the extension string before calling extension entry points.
void* PlatformGetProcAddress(const char* name);

// [SECTION] Events

// Polls and publishes the tables; returns false while Escape (entry 27) is set.
bool ReadEvents();

// Drains the window system's queue into the pending record without waiting.
void PollDeviceC();

// The demo's opening calls: ClearKeysC clears TabKeys 0-511 and the pending keys; ReadFirstEventsC polls like
// ReadEvents but first takes both pending buttons from Bouton, and has no result.
void ClearKeysC();
void ReadFirstEventsC();

// Moves the cursor to view pixel (x, y) and sets xMouse, yMouse and the pending position to it.
void WarpMouse(int x, int y);

// Moves the cursor to view pixel (x, y); does nothing without a window.
void SetMousePositionC(int x, int y);

// [SECTION] Key watch (a key that ends the program at once, whatever the main thread is doing)

// Watches the open window for presses of the key with that X key symbol (0xff1b: Escape) from a thread of its own,
// over a second connection to the X server, and calls onKey on that thread at the first one; the key also reaches
// the tables as usual. False when there is no window, no connection or a watch already runs.
bool KeyWatchStart(unsigned long keysym, void (*onKey)());
// Stops and joins the watch. When onKey has been called it waits for onKey to return: a handler that ends the
// process then ends it under the caller.
void KeyWatchStop();
// From onKey: gives the display its own gamma ramps back through the watch's connection, should a fade hold them
// (through the shell's own once the watch has stopped).
void KeyWatchRestoreGamma();

// [SECTION] Clock

// Seconds of the monotonic clock.
double getRealTime();
// Sets prevdt to now.
void TimeInit();
// Ticks of 1/50 second since the last TimeInit or TimeGet; sets prevdt to now and old_dt to the result.
float TimeGet();
