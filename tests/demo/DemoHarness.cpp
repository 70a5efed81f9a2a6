// What the demonstration's test harness asks of the X server itself (DemoHarness.h).
#include "DemoHarness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

namespace demo_test {

// Fetches the window's pixels over a second X connection, kept between calls and reopened when
// DISPLAY changes. Without a connection or an image the frame comes back black at the requested
// size, so indexing within it stays valid.
Frame ReadShownFrame(int width, int height) {
	static Display* probe = nullptr;
	static std::string probeOf;
	const char* name = getenv("DISPLAY");
	if (!probe || probeOf != (name ? name : "")) {
		if (probe) XCloseDisplay(probe);
		probe = XOpenDisplay(nullptr);
		probeOf = name ? name : "";
	}
	Frame f;
	f.width = width;
	f.height = height;
	f.rgb.assign((size_t)width * height * 3, 0);
	if (!probe) return f;
	XImage* image = XGetImage(probe, ShellWindowId(), 0, 0, width, height, AllPlanes, ZPixmap);
	if (!image) return f;
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			const unsigned long p = XGetPixel(image, x, y);
			unsigned char* o = &f.rgb[((size_t)y * width + x) * 3];
			// The pixel value is read as 0xRRGGBB, so 0x102030 gives 16, 32, 48.
			o[0] = (unsigned char)(p >> 16);
			o[1] = (unsigned char)(p >> 8);
			o[2] = (unsigned char)p;
		}
	XDestroyImage(image);
	return f;
}

} // namespace demo_test
