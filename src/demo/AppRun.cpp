// The run routine of the demonstration, called by the launch handler once the window is open, and its main program,
// which has no chain of cards and effects yet and returns at once.
// Globals: reads and clears the shell's key tables. Main thread only.
#include "platform/Platform.h"

// The render interface will own every GL call; until then the one clear goes through the entry points directly.
using ClearColorProc = void (*)(float, float, float, float);
using ClearProc = void (*)(unsigned);
constexpr unsigned COLOR_BUFFER_BIT = 0x00004000;

// Returns the video start's result when it stops early; nobody reads it.
int GAMES_PROGRAMME_PRINCIPAL() {
	return 0;
}

void AppRun() {
	ClearKeysC();
	ReadFirstEventsC();
	auto clearColor = (ClearColorProc)PlatformGetProcAddress("glClearColor");
	auto clear = (ClearProc)PlatformGetProcAddress("glClear");
	if (clearColor && clear) {
		clearColor(0.82f, 0.82f, 0.82f, 1.0f);
		clear(COLOR_BUFFER_BIT);
	}
	SwapBufferC();	// also the first step of the fade-in
	ReadEvents();
	GAMES_PROGRAMME_PRINCIPAL();
	FadeC();
}
