// The launch handler: the whole run of the program, from the working folder to the end of the process. Kept apart
// from the rest of the shell because it calls the demo's run routine, which only the demo program defines.
// Globals: writes windowed, WX, WY. Main thread only.
#include "platform/Platform.h"

#include <cstdio>

void AppMacDelegate::applicationDidFinishLaunching() {
	SetupAppDirC();
	windowed = false;
	if (!OpenWindowC(0, 0, &WX, &WY, false)) {
		fprintf(stderr, "PLATFORM: cannot open the full-screen OpenGL window (no display, framebuffer configuration "
						"or context)\n");
		ApplicationTerminate(1);
	}
	AppRun();
	ApplicationTerminate(0);
}
