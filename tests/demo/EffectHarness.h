#pragma once
// Test-only: what the effect tests need around an effect run. A private X server and a small window with the
// renderer set up as the main program does (three render-target surfaces), a stepped clock, posted keys, and a
// capture of every presented frame taken just before the swap (the test executable is linked with the swap wrapped),
// with the draw calls of that frame.
#include "base/Matrix.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct CSteppedClock;
class CVertexBuffer;

namespace fxtest {

constexpr int kW = 160, kH = 120;

struct Frame {
	std::vector<unsigned char> rgb; // kW x kH x 3, top row first
	unsigned draws = 0;             // glDrawElements + glDrawArrays + glDrawRangeElements of the frame
	double clock = 0.0;             // stepped clock when presented, seconds
	unsigned glowMax = 0;           // brightest channel of surface 0 (only when surface capture is on)
	double Mean() const;
	double FractionAbove(int level) const;
	double Difference(const Frame& o) const; // mean absolute difference per channel
};

// Frames captured since the last Reset; the capture keeps at most `limit` frames (later ones only count).
struct Capture {
	std::vector<Frame> frames;
	size_t presented = 0;
	size_t limit = 64;
	bool active = false;   // set once OpenVideo has a context: other tests of the executable swap untouched
	bool surfaces = false; // also read surface 0 at every capture
	std::function<void(size_t)> onPresent; // called after each capture with the frame number
	// Seconds the next picture read takes on the stepped clock (once, then 0): a slow load of the effect that
	// reads it first. The test executable is linked with the PNG reader wrapped.
	double loadDelay = 0.0;
	void Reset() {
		frames.clear();
		presented = 0;
	}
	// Reset, and what a test may set back as every test begins with it: the capture outlives the test.
	void Defaults() {
		Reset();
		limit = 64;
		surfaces = false;
		onPresent = nullptr;
		loadDelay = 0.0;
	}
};
extern Capture gCapture;

// What each buffer draw and 3D quad of an effect was given, while `active` (the test executable is linked with the
// renderer's DrawVertexBuffer, Quad_MappingStok and the effects' setMatrix wrapped).
struct DrawRecord {
	const CVertexBuffer* buffer = nullptr;
	const CVertexBuffer* effect = nullptr; // null: the renderer's built-in effect
	CMatrix world;                         // the last "WORLD" handed to that effect (identity if none)
	bool hasWorld = false;                 // whether that effect was ever handed a "WORLD"
	CMatrix view;                          // the renderer's view matrix at the draw
	bool cull = false;                     // GL face culling on at the call
	unsigned boundProgram = 0;             // the GL program bound at the draw's last GL draw call
	size_t frame = 0;                      // frames presented before the draw
};
// The GL state at the draw calls a 3D quad made (the renderer draws it through its own built-in effect).
struct QuadRecord {
	bool depthWrite = true, blend = false, cull = false;
	int blendSrc = 0, blendDst = 0;
	int glDraws = 0; // GL draw calls made while the quad was drawn; the state is that of the last
	int texture = 0; // the texture slot selected for stage 0
	size_t frame = 0;
};
// One blur pass of the glow: its texture offsets and colour.
struct BlurRecord {
	float du = 0, dv = 0, r = 0, g = 0, b = 0, a = 0;
	size_t frame = 0;
};
struct DrawLog {
	bool active = false;
	std::vector<DrawRecord> draws;
	std::vector<QuadRecord> quads;
	std::vector<BlurRecord> blurs;    // the renderer's Blur is wrapped too
	std::function<void()> beforeDraw; // runs just before each logged buffer draw (a test may change state there)
	std::function<void()> afterDraw;  // and just after it
	std::vector<std::pair<const CVertexBuffer*, CMatrix>> worlds; // the last WORLD of each effect record
	void Reset() {
		draws.clear();
		quads.clear();
		blurs.clear();
		worlds.clear();
		beforeDraw = nullptr;
		afterDraw = nullptr;
	}
};
extern DrawLog gDraws;

// The logged blur passes against the glow's rule for (count, radius, strength), passes first .. count - 1 in each
// frame that drew any (pass i: offset (i + 1) radius / count, grey 0.05 count strength (0.35 - 0.35 i / count),
// alpha 1). Empty when they all match; else what differs first. `frames` gets how many frames drew passes.
std::string GlowPassesDiffer(int count, float radius, float strength, int first, size_t* frames);

// A box over a floor, drawn with the depth text and a shadowed text as the shadow-mapped effects do, but with the
// shadowed pass seen from the light into surface 1, so that each pixel of it is the map's texel at the same place.
// The floor's faces are plain white with a black environment: a pixel is the shadow sum alone.
struct ShadowShot {
	int w = 0, h = 0;
	std::vector<unsigned char> floorMap; // surface 2 with the floor alone (red: distance x MULTI), top row first
	std::vector<unsigned char> map;      // surface 2 with the floor and the box
	std::vector<unsigned char> shaded;   // surface 1: the floor's shadowed pass
	float diffuse = 0.0f;                // the floor's diffuse term (AMBIENT - min(N . VECLIGHT, 0))
	float multi = 0.0f;
	bool linear = false; // the map is sampled with linear filtering
};
bool ShadowBoxOverFloor(const char* shadowText, ShadowShot* out, std::string* why);
// The nine-sample rule on the read-back map at pixel (x, row) of the shot, for the sample offsets given (texture
// units, in the order of the text): how many samples find the pixel at or behind the stored surface.
int NineSampleShadowed(const ShadowShot& s, int x, int row, const float (*offsets)[2]);
// The shot's floor pixels against that rule: a pixel of k shadowed samples is 0.125 x (k psamb + (9 - k) diffuse).
struct ShadowMatch {
	int floor = 0, match = 0;        // floor pixels, and those within 2 levels of the rule's value
	int full = 0, lit = 0, band = 0; // pixels of 9, 0 and 1 to 8 shadowed samples by the rule
	int bandBetween = 0;             // band pixels whose value lies strictly between the shadowed and the lit value
	double fullMean = 0, litMean = 0;
};
ShadowMatch MatchNineSampleRule(const ShadowShot& s, const float (*offsets)[2]);
// The text's sample points: Meuf's walk and the ripple's.
extern const float kMeufSamples[9][2];
extern const float kRippleSamples[9][2];

// Starts the server once per process, opens the window when it is not open and sets the renderer up; false with a
// message on failure.
bool OpenVideo(std::string* why);
// The same at a window of width x height with the three surfaces of surface pixels a side (OpenVideo: kW x kH,
// 128). The sizes of the first call of a process hold for good, also when CloseVideo's window is opened again; the
// frames captured are still kW x kH from the bottom left, so a test at another size reads its frames itself
// (ReadScreen).
bool OpenVideoAt(int width, int height, int surface, std::string* why);
// Closes the window (the renderer frees what it made in its context): a suite that opens a window of its own calls
// it first, since opening one closes the harness's. The next OpenVideo opens the window and starts the renderer
// again. Nothing when they are not open.
void CloseVideo();
// The back buffer of the window, width x height RGB, top row first (from a capture's onPresent, before the swap).
std::vector<unsigned char> ReadScreen(int width, int height);
// The stepped clock, perSwap seconds per presented frame; installed until Stop.
CSteppedClock* StartClock(double perSwap);
void StopClock();
// Posts a key press (character code 27, 32 or a letter) or its release, handed over at the next poll.
void PressKey(int character);
void ReleaseKey(int character);
// Holds key index k of the key table down (or lets it go) from the next poll on, as the keyboard reader would.
void HoldKey(int k, bool down);

// A folder of its own under /tmp for the test's data; removed by the caller with RemoveFolder.
std::string MakeFolder();
void RemoveFolder(const std::string& path);
// Writes an RGBA PNG of w x h whose pixels the function gives.
bool WritePng(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& rgba);

// A plate of 4 x 4 saved as the only world object of a scene file; false when the file is not written.
bool SavePlateScene(const char* path);
// A plate flapping between two poses put in the scene as the first world object, as the program's preload leaves
// the opening flights' scene.
void PreloadFlapping();
// A sphere standing in for the first of the fractal's two halves (tabobj, tabobjs), and their release with the
// mesher InitMandel keeps (MandelSurfaces): a later InitMandel in the process makes them anew over the pointers.
void StandInMandelHalf();
void FreeMandelHalves();

// The effects' sleep and load hooks as the program starts with them (a test that records or skips the sleeps
// sets its own): the tests after it count the sleeps on the stepped clock.
void RestoreEffectHooks();
// The frame capture's and the draw log's settings as a test begins with them, and nothing recorded: a test that
// keeps no frames, or logs draws, leaves none of that to the test after it.
void ResetCaptures();

// An effect test's frame: the video open, a fresh folder with an empty data/ as the working folder, and on
// leaving the stepped clock stopped, the effects' hooks and the working folder given back.
class EffectFolderTest : public ::testing::Test {
protected:
	std::string folder, oldDir;
	void SetUp() override {
		RestoreEffectHooks();
		ResetCaptures();
		ClearKeysC(); // keys an earlier test left held (an Escape whose release it never posted)
		std::string why;
		ASSERT_TRUE(OpenVideo(&why)) << why;
		EnterFolder();
		ASSERT_EQ(mkdir("data", 0755), 0);
	}
	// The fresh folder as the working folder.
	void EnterFolder() {
		folder = MakeFolder();
		char cwd[4096];
		ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
		oldDir = cwd;
		ASSERT_EQ(chdir(folder.c_str()), 0);
	}
	void TearDown() override {
		StopClock();
		RestoreEffectHooks();
		ResetCaptures();
		if (!oldDir.empty()) {
			EXPECT_EQ(chdir(oldDir.c_str()), 0);
		}
		RemoveFolder(folder);
	}
};

} // namespace fxtest
