#pragma once
// Test support for the demonstration: a stepped clock behind TimeInit and TimeGet (each presented frame moves it by
// a chosen step, each Sleep by its milliseconds, loading takes no time), key presses and releases scripted at clock
// times through the shell's headless event source, frames read back at clock times (optionally into PNG files)
// and, if asked, only those rasterised, the sound of every step rendered from OpenAL Soft's loopback device, and the
// settings of a private X server.
// One harness at a time, main thread only.
#include "../platform/PrivateServer.h"
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "demo/Pictures.h"
#include "platform/PlatformLocal.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(DEMO_TESTS_LSAN)
#include <sanitizer/lsan_interface.h>
#define DEMO_HARNESS_LSAN 1
#endif

namespace demo_test {

// A read-back frame: width x height RGB bytes, top row first.
struct Frame {
	double time = 0.0; // clock time at which it was presented
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;
	int At(int x, int y, int c) const { return rgb[((size_t)y * width + x) * 3 + c]; }
};

// Reads the current GL frame (the back buffer before a swap, the front one after it) as RGB, top row first.
inline Frame ReadFrame(bool front, int width, int height) {
	Frame f;
	f.width = width;
	f.height = height;
	std::vector<unsigned char> px((size_t)width * height * 4);
	Render.Flush();
	glFinish();
	glReadBuffer(front ? GL_FRONT : GL_BACK);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	glReadBuffer(GL_BACK);
	f.rgb.resize((size_t)width * height * 3);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int c = 0; c < 3; c++)
				f.rgb[((size_t)y * width + x) * 3 + c] = px[((size_t)(height - 1 - y) * width + x) * 4 + c];
	return f;
}

// Reads the window as the X server shows it, through a connection of the test's own: what a person would see. In
// DemoHarness.cpp, so that the sources including this header do not include the X11 headers, whose macros would
// keep them from sharing a unity batch.
Frame ReadShownFrame(int width, int height);

// Reads a render-target surface (50038 to 50040) through the renderer, top row first; an empty frame when the
// surface does not exist.
inline Frame ReadSurface(int code) {
	Frame f;
	unsigned char* pixels = nullptr;
	if (!Render.GetDataSecondary(code, &pixels, &f.width, &f.height) || !pixels) return Frame();
	f.rgb.resize((size_t)f.width * f.height * 3);
	for (size_t i = 0; i < (size_t)f.width * f.height; i++)
		for (int c = 0; c < 3; c++) f.rgb[i * 3 + c] = pixels[i * 4 + c];
	delete[] pixels;
	return f;
}

// Writes a frame as an RGB PNG through the engine's writer.
inline bool SaveFramePng(const Frame& f, const std::string& path) {
	std::vector<unsigned char> rgba((size_t)f.width * f.height * 4);
	for (size_t i = 0; i < (size_t)f.width * f.height; i++) {
		for (int c = 0; c < 3; c++) rgba[i * 4 + c] = f.rgb[i * 3 + c];
		rgba[i * 4 + 3] = 255;
	}
	IMAGE_DATAS picture;
	picture.data = rgba.data();
	picture.width = f.width;
	picture.height = f.height;
	const bool ok = QUICKSAVE_PNG(path.c_str(), &picture, 0);
	picture.data = nullptr;
	return ok;
}

class Harness {
public:
	struct Key {
		double time;
		int character; // 27 Escape, 13 Return, 32 Space, ...
		bool down;
	};

	double frameStep = 0.02;       // seconds each presented frame moves the clock (one tick)
	double loadTime = 0.0;         // seconds each picture load of the cards and the presenter takes
	bool recordFrames = false;     // keep every presented frame
	bool recordSound = false;      // render the loopback device at every step (set SoundLoopback before InitSound)
	std::vector<double> snapshotAt; // clock times whose next presented frame is kept (and saved when pngFolder is set)
	std::string pngFolder;
	int width = 320, height = 240;
	// Frames that no check reads back are not rasterised (GL_RASTERIZER_DISCARD): the program makes every call of
	// them all the same, so the clock, the sound and the draws seen are the whole run's, while the driver skips the
	// pixels nobody looks at. A frame is drawn when a snapshot falls due at its presentation or when the test's own
	// reads (readsFrameAt, given the clock time it will be shown at) want it. Not for a program whose frames build
	// on the pixels of the frames before them: the frames read would differ.
	bool drawOnlyReadFrames = false;
	bool (*readsFrameAt)(double shownAt) = nullptr;
	int cutFramesRead = 0; // frames read back although some of their drawing was discarded: must stay 0

	std::vector<Frame> frames;       // every frame (recordFrames) or the snapshots, in order
	std::vector<int16_t> sound;      // stereo, 44,100 Hz, left first
	std::vector<double> sleeps;      // seconds of every advance that presented nothing (the sleeps and the loads)
	int presented = 0;
	int loads = 0;

	void Script(double time, int character, bool down) { keys.push_back({time, character, down}); }

	void Start() {
		current = this;
		clock.now = 0.0;
		clock.perSwap = frameStep;
		clock.onAdvance = &Harness::OnAdvance;
		SteppedClock = &clock;
		PictureLoadObserver = [] {
			if (current && current->loadTime > 0.0) {
				current->loads++;
				SteppedClockAdvance(current->loadTime);
			}
		};
		PostDue();
		Drawing();
	}
	void Stop() {
		if (discarding) glDisable(GL_RASTERIZER_DISCARD);
		discarding = false;
		PictureLoadObserver = nullptr;
		SteppedClock = nullptr;
		current = nullptr;
	}
	~Harness() {
		if (current == this) Stop();
	}
	double Now() const { return clock.now; }

	// Decides, for the frame now being drawn, whether it is rasterised (drawOnlyReadFrames); again whenever what
	// readsFrameAt looks at changes.
	void Drawing() {
		if (!drawOnlyReadFrames) return;
		frameCut |= discarding && PixelCalls() != pixelCallsAtCut;
		const bool snapshot = nextSnapshot < snapshotAt.size() && snapshotAt[nextSnapshot] <= clock.now + 1e-9;
		const bool draw = recordFrames || snapshot || (readsFrameAt && readsFrameAt(clock.now));
		if (draw == !discarding) return;
		discarding = !draw;
		if (discarding) {
			glEnable(GL_RASTERIZER_DISCARD);
			pixelCallsAtCut = PixelCalls();
		} else {
			glDisable(GL_RASTERIZER_DISCARD);
		}
	}

	// The frame last presented as the X server shows it, counted in cutFramesRead when part of it was not drawn.
	Frame ReadPresented() {
		if (presentedCut) cutFramesRead++;
		return ReadShownFrame(width, height);
	}

	// The private server's settings: a small software rasteriser with few threads.
	static void LowThreads() { setenv("LP_NUM_THREADS", "1", 0); }

	// Writes an OpenAL Soft configuration that sends the output to a wave file, and points ALSOFT_CONF at it.
	// OpenAL Soft reads it once per process, before the first device opens.
	static bool WaveOutput(const std::string& conf, const std::string& wave) {
		FILE* f = fopen(conf.c_str(), "w");
		if (!f) return false;
		fprintf(f, "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n");
		fprintf(f, "[wave]\nfile = %s\n", wave.c_str());
		fclose(f);
		return setenv("ALSOFT_CONF", conf.c_str(), 1) == 0 && setenv("ALSOFT_DRIVERS", "wave", 1) == 0;
	}

private:
	CSteppedClock clock;
	std::vector<Key> keys;
	size_t nextKey = 0;
	size_t nextSnapshot = 0;
	double pendingFrames = 0.0;
	bool discarding = false;      // GL_RASTERIZER_DISCARD is on
	unsigned pixelCallsAtCut = 0; // PixelCalls() when it went on, or at the last presentation since
	bool frameCut = false;        // some of the frame being drawn went to the discard
	bool presentedCut = false;    // ... of the frame last presented
	static inline Harness* current = nullptr;

	// The engine's GL calls that write pixels (the clears and draws, and copies from the frame): while the discard
	// is on, any of them leaves the frame short of what the program drew.
	static unsigned PixelCalls() {
		return GLCallCount[GLF_Clear] + GLCallCount[GLF_DrawArrays] + GLCallCount[GLF_DrawElements] +
		       GLCallCount[GLF_DrawRangeElements] + GLCallCount[GLF_CopyTexSubImage2D];
	}

	void PostDue() {
		while (nextKey < keys.size() && keys[nextKey].time <= clock.now + 1e-9) {
			AppEvent e;
			e.type = keys[nextKey].down ? EAppEvent::KeyDown : EAppEvent::KeyUp;
			e.key.length = 1;
			e.key.characters[0] = (unsigned short)keys[nextKey].character;
			PostAppEvent(e);
			nextKey++;
		}
	}

	// Renders the sound of the step in parts of half a block. While the music thread runs, each part first waits
	// for two of its polls: the thread has then started its source and refilled its queue, so nothing plays dry
	// and the capture is the same on every run. The wait sleeps between its looks at the count (a poll comes every
	// tenth of a millisecond or so): yielding instead kept this thread in the scheduler for a tenth of the whole
	// chain's processor time.
	void RenderSound(double seconds) {
		pendingFrames += seconds * 44100.0;
		std::vector<int16_t> part((size_t)OGG_BLOCK_FRAMES);
		while (pendingFrames >= 1.0) {
			const int n = (int)std::min(pendingFrames, (double)(OGG_BLOCK_FRAMES / 2));
			if (OGG_Playing) {
				const unsigned seen = OGG_Polls.load();
				const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
				while (OGG_Polls.load() - seen < 2 && std::chrono::steady_clock::now() < until)
					std::this_thread::sleep_for(std::chrono::microseconds(20));
			}
			if (!SoundRenderSamples(part.data(), n)) return;
			sound.insert(sound.end(), part.begin(), part.begin() + (long)n * 2);
			pendingFrames -= n;
		}
	}

	static void OnAdvance(double seconds, bool presentedFrame) {
		Harness* h = current;
		if (!h) return;
		if (presentedFrame) {
			const double shownAt = h->clock.now - seconds;
			h->presented++;
			h->presentedCut = h->frameCut || (h->discarding && PixelCalls() != h->pixelCallsAtCut);
			h->frameCut = false;
			h->pixelCallsAtCut = PixelCalls();
			bool snapshot = false;
			while (h->nextSnapshot < h->snapshotAt.size() && h->snapshotAt[h->nextSnapshot] <= shownAt + 1e-9) {
				h->nextSnapshot++;
				snapshot = true;
			}
			if (h->recordFrames || snapshot) {
				Frame f = h->ReadPresented();
				f.time = shownAt;
				if (snapshot && !h->pngFolder.empty()) {
					char name[64];
					snprintf(name, sizeof name, "/frame_%08.3f.png", shownAt);
					SaveFramePng(f, h->pngFolder + name);
				}
				h->frames.push_back(std::move(f));
			}
		} else {
			h->sleeps.push_back(seconds);
		}
		if (h->recordSound) h->RenderSound(seconds);
		h->PostDue();
		h->Drawing();
	}
};

// The leak check of a process that ends with _exit, which runs no exit handler and so not the leak checker's own
// check: a leak ends the process here, with the report and a failure status. Nothing where no leak checker runs.
inline void CheckLeaksBeforeExit() {
#ifdef DEMO_HARNESS_LSAN
	__lsan_do_leak_check();
#endif
}

} // namespace demo_test
