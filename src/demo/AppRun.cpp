// The run routine of the demonstration, called by the launch handler once the window is open, and its main program.
// Globals: defines scalex, scaley, SCREEN_RATIO and the hooks; reads and clears the shell's key tables. Main
// thread only, apart from the music thread that OGG_Play starts and OGG_Stop joins, and the key watch's thread
// that ends the process at Escape (QuitAtEscape).
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Initialise.h"

#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "base/Vector.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>

extern ZEB Scene;

float scalex = 1.0f, scaley = 1.0f;
float SCREEN_RATIO = 1.0f;
void (*DemoMandelSetup)() = nullptr;
bool (*DemoChain)() = nullptr;

// The render interface owns every GL call of the frames; the grey first frame comes before it is set up, so its one
// clear goes through the entry points directly.
using ClearColorProc = void (*)(float, float, float, float);
using ClearProc = void (*)(unsigned);
constexpr unsigned COLOR_BUFFER_BIT = 0x00004000;

int DemoSlowFrameMs = 0;

void SlowFrame() {
	if (DemoSlowFrameMs <= 0) return;
	if (SteppedClock)
		SteppedClockAdvance(DemoSlowFrameMs * 0.001);
	else
		usleep((useconds_t)DemoSlowFrameMs * 1000u);
}

bool DemoEscapeAtOnce = false;
void (*DemoQuitting)() = nullptr;

// The leak check of a build with a leak checker (the sanitized one); null in the others.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// On the key watch's thread, while the main thread may be anywhere in a frame or a load. The process exit frees the
// memory and the GL objects and the X server drops the window with the connection; what it would not do is stop
// the music thread and close the sound output in order (a file output would keep a header without its sizes), or
// give the display its ramps back. Apart from starting the music (under gSoundOwner), the main thread touches neither
// the music nor the output, and its own teardown waits for the watch (KeyWatchStop), so nothing here runs twice.
std::mutex gSoundOwner;

[[noreturn]] void QuitAtEscape() {
	gSoundOwner.lock(); // kept: the process ends under it
	if (DemoQuitting) DemoQuitting();
	OGG_Stop();
	DeInitSound();
	KeyWatchRestoreGamma();
	fflush(nullptr);
	// _exit skips the exit handlers, whose static destructors would free the scene, the renderer and the effects
	// under the main thread, still in its frame or load. The leak checker's own check runs from those handlers, so it
	// is run here instead, with the window and its driver still there; a leak found ends the process with the report
	// and a failure status.
	if (__lsan_do_leak_check) __lsan_do_leak_check();
	_exit(0);
}

constexpr unsigned long ESCAPE_KEYSYM = 0xff1b;

} // namespace

bool SequencePoll() {
	// A tap shows Escape for one poll only; the sequence keeps it until the step that ends on it clears it, so a
	// wait that saw it still leaves it for the next step's poll.
	const bool seen = TabKeys[27] != 0;
	ReadEvents();
	if (seen) TabKeys[27] = 1;
	return TabKeys[27] == 0;
}

void Sleep(int ms) {
	// The waits are cut into slices with a poll after each, and end at the first poll that finds Escape.
	constexpr int SLICE_MS = 20;
	if (ms <= 0 || TabKeys[27]) return;
	if (SteppedClock) {
		for (int left = ms; left > 0; left -= SLICE_MS) {
			SteppedClockAdvance(std::min(left, SLICE_MS) * 0.001);
			if (!SequencePoll()) return;
		}
		return;
	}
	const double until = getRealTime() + ms * 0.001;
	for (double left = ms * 0.001; left > 0.0; left = until - getRealTime()) {
		usleep((useconds_t)(std::min(left, SLICE_MS * 0.001) * 1e6));
		if (!SequencePoll()) return;
	}
}

void GAMES_ACTIVATE_PROC(bool, bool) {}

bool fexist(char* path) {
	if (!path) return false;
	FILE* f = fopen(path, "rb");
	if (!f) return false;
	fclose(f);
	return true;
}

namespace {

// A bar across the middle of the screen: a white frame of 40 rows around a white band, as the sequence loads.
void LoadingFrame() {
	const float W = (float)Render.ScreenWidth;
	const float half = (float)(Render.ScreenHeight / 2);
	Render.BEGIN();
	Render.ClearVideoAndZBuffer();
	Render.SetTexture(4);
	Render.Quad(0.0f, half - 20.0f, W, 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	Render.Quad(1.0f, half - 19.0f, W - 2.0f, 38.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
	Render.Quad(1.0f, half - 19.0f, W - 2.0f, 38.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	Render.END();
	Render.FlipDoubleBuffer();
}

void Preload() {
	Scene.lightingMode = 0;
	Scene.Load("data/stars.zeb", 4);
	if (Scene.nWorldObjects > 0 && Scene.WorldObjects[0]) OBJECT_STARS = Scene.WorldObjects[0]->Duplicate2();
	Scene.Clean();
	Scene.lightingMode = 0;
	Scene.Load("data/monarch.zeb", 4); // stays loaded: the opening effect draws from it
}

} // namespace

int GAMES_PROGRAMME_PRINCIPAL() {
	Render.Focal = 768.0f;
	Render.SetParams(7, 15);
	Render.SetParams(22, 1);
	Render.SetParams(8, 50040);
	Render.SecondaryDefault = 512;
	Render.SetTileSecondary(50038, 1024);
	Render.SetTileSecondary(50039, 1024);
	Render.SetTileSecondary(50040, 1024);
	Render.StencilOn = true;
	Render.SetParams(28, 81);
	// The render interface reaches GL through a table of entry points that the shell's context supplies.
	if (!GLDispatchReady() && GLDispatchLoadPlatform() != 0) return -1;
	const int started = Render.InitVideoWindowed(WX, WY, 3);
	if (started < 1 || !Render.UseSecondary) return started;

	Render.SetParams(16, 63);
	Render.SetParams(19, 69);
	Render.InitViewport();
	Render.SetScreenRatio(SCREEN_RATIO);
	const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
	Render.Focal = W * 768.0f * 0.0009765625f;
	scalex = W * 0.0009765625f;
	scaley = H * 0.0013020834f;
	Render.Near = 0.01f;
	Render.Far = 5000.0f;

	Init_WorldUp(0.0f, -1.0f, 0.0f);
	Initialise();
	InitSound();
	// From here Escape ends the program at once, the preloading included.
	const bool watching = DemoEscapeAtOnce && KeyWatchStart(ESCAPE_KEYSYM, QuitAtEscape);
	Render.SetParams(1, 0);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	if (DemoMandelSetup) DemoMandelSetup();

	Preload();
	LoadingFrame();
	char soundtrack[] = "data/soundtrack.ogg";
	{
		// the watch does not stop a player that is starting
		std::lock_guard<std::mutex> starting(gSoundOwner);
		if (const char* refused = OGG_Play(soundtrack, 0))
			fprintf(stderr, "demo: %s; the demonstration plays silent\n", DataFault(soundtrack, refused).c_str());
	}

	const bool done = DemoChain ? DemoChain() : true;
	Sleep(1);
	if (watching) {
		// A watch that saw Escape meanwhile ends the process inside this call. When this thread's own poll saw
		// it first, the exit is the same.
		KeyWatchStop();
		if (!done) QuitAtEscape();
	}
	// The music thread reads the player's globals: it is joined (and has deleted its source and buffers) before the
	// output closes, and the output is closed before the process ends, so that a file output is written out whole.
	OGG_Stop();
	DeInitSound();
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
	SwapBufferC(); // also the first step of the fade-in
	ReadEvents();
	GAMES_PROGRAMME_PRINCIPAL();
	FadeC();
}
