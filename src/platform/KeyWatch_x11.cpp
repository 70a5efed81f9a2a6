// The key watch: a thread with a connection of its own to the X server that sees the presses of one key in the open
// window while the main thread is busy in a long frame or a load, and runs a handler at once (the handler may end
// the process). The main connection still gets the same events: X hands a window's key presses to every client
// that selects them.
// Globals: private state of the watch thread. KeyWatchStart and KeyWatchStop: main thread; the handler runs on the
// watch thread.
#include "platform/PlatformLocal.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace {

std::thread gWatch;
std::atomic<bool> gStop{false};
Display* gWatchDisplay = nullptr;

void Watch(Display* d, unsigned long keysym, void (*onKey)()) {
	const int fd = ConnectionNumber(d);
	while (!gStop.load(std::memory_order_acquire)) {
		// The stop flag is looked at between waits of a twentieth of a second: KeyWatchStop is never kept long.
		if (XPending(d) == 0) {
			pollfd p = {fd, POLLIN, 0};
			poll(&p, 1, 50);
			if (XPending(d) == 0) continue;
		}
		XEvent e;
		XNextEvent(d, &e);
		if (e.type != KeyPress) continue;
		if (XLookupKeysym(&e.xkey, 0) == keysym) {
			onKey();
			return;
		}
	}
}

} // namespace

bool KeyWatchStart(unsigned long keysym, void (*onKey)()) {
	if (gWatch.joinable() || !onKey) return false;
	const Window w = (Window)ShellWindowId();
	if (!w) return false;
	Display* d = XOpenDisplay(nullptr);
	if (!d) return false;
	XSelectInput(d, w, KeyPressMask);
	XSync(d, False);
	gWatchDisplay = d;
	gStop.store(false, std::memory_order_release);
	gWatch = std::thread(Watch, d, keysym, onKey);
	return true;
}

void KeyWatchStop() {
	if (!gWatch.joinable()) return;
	gStop.store(true, std::memory_order_release);
	gWatch.join();
	XCloseDisplay(gWatchDisplay);
	gWatchDisplay = nullptr;
}

void KeyWatchRestoreGamma() {
	GammaRestoreIfWrittenThrough(gWatchDisplay);
}
