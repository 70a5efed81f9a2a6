// The cards: load, fade or build up, hold, and take down, polling Escape once per frame.
#include "demo/Cards.h"

#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Pictures.h"
#include "demo/SequenceClock.h"

#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/TextureAPI.h"
#include "storage/ImageDatas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

float faderinout = 0.0f;

namespace {

// [SECTION] The mosaic's finest levels
// Past some thousands of blocks a level costs more as quads than as one picture: the blocks' texels are fetched
// here as the card's texture would give them (linear, repeating) and spread over a screen-sized texture, drawn as
// one quad. The decoded picture is kept for that while the card's texture holds it.

std::vector<unsigned char> gCardTexels; // RGBA, gCardW x gCardH; empty when slot 450 was not made from it
int gCardW = 0, gCardH = 0;
constexpr int MOSAIC_TEXTURE = 451;
constexpr long MOSAIC_PICTURE_QUADS = 128L * 128L; // from this many blocks on

void ForgetCardTexels() {
	gCardTexels.clear();
	gCardW = gCardH = 0;
}

void FreeCard() {
	Render.FreeTexture(CARD_TEXTURE);
	Render.FreeTexture(MOSAIC_TEXTURE);
	ForgetCardTexels();
}

// The four channels of the kept picture's linear, repeating fetch at (u, v).
void FetchLinear(double u, double v, unsigned char* out) {
	const double fx = u * gCardW - 0.5, fy = v * gCardH - 0.5;
	const double x0f = std::floor(fx), y0f = std::floor(fy);
	const double ax = fx - x0f, ay = fy - y0f;
	auto wrap = [](long i, int n) { return (int)(((i % n) + n) % n); };
	const int x0 = wrap((long)x0f, gCardW), x1 = wrap((long)x0f + 1, gCardW);
	const int y0 = wrap((long)y0f, gCardH), y1 = wrap((long)y0f + 1, gCardH);
	const unsigned char* t = gCardTexels.data();
	auto at = [&](int x, int y, int k) { return (double)t[((size_t)y * gCardW + x) * 4 + k]; };
	for (int k = 0; k < 4; k++) {
		const double top = at(x0, y0, k) * (1.0 - ax) + at(x1, y0, k) * ax;
		const double bottom = at(x0, y1, k) * (1.0 - ax) + at(x1, y1, k) * ax;
		out[k] = (unsigned char)std::lround(std::clamp(top * (1.0 - ay) + bottom * ay, 0.0, 255.0));
	}
}

// Queues the mosaic of columns x rows blocks as one screen-sized picture at grey f; false when the card's picture
// is not kept (its texture made elsewhere) or the picture cannot be made.
bool MosaicPicture(int columns, int rows, float f) {
	const CTextureAPI* card = Render.TextureContainer ? Render.TextureContainer->get(CARD_TEXTURE) : nullptr;
	if (gCardTexels.empty() || !card || card->width != gCardW || card->height != gCardH) return false;
	const int W = std::max(Render.ScreenWidth, 1), H = std::max(Render.ScreenHeight, 1);
	std::vector<unsigned char> blocks((size_t)columns * rows * 4);
	for (int j = 0; j < rows; j++)
		for (int i = 0; i < columns; i++)
			FetchLinear(((double)i + 0.5) / columns, ((double)j + 0.5) / rows, &blocks[((size_t)j * columns + i) * 4]);
	// the block that holds each pixel's centre, as the quads cover them
	std::vector<int> column((size_t)W);
	for (int x = 0; x < W; x++) column[(size_t)x] = std::min((int)(((double)x + 0.5) * columns / W), columns - 1);
	std::vector<unsigned char> picture((size_t)W * H * 4);
	for (int y = 0; y < H; y++) {
		const int j = std::min((int)(((double)y + 0.5) * rows / H), rows - 1);
		const unsigned char* row = &blocks[(size_t)j * columns * 4];
		unsigned char* out = &picture[(size_t)y * W * 4];
		for (int x = 0; x < W; x++) memcpy(out + (size_t)x * 4, row + (size_t)column[(size_t)x] * 4, 4);
	}
	if (!Render.CreateTexture(MOSAIC_TEXTURE, W, H, (const char*)picture.data(), W, H, 0)) return false;
	Render.SetTexture(MOSAIC_TEXTURE);
	Render.Quad(0.0f, 0.0f, (float)Render.ScreenWidth, (float)Render.ScreenHeight, 0.0f, 0.0f, 1.0f, 1.0f, f, f, f,
	            1.0f);
	Render.SetTexture(CARD_TEXTURE);
	return true;
}

// Decodes the card's picture into slot 450. A picture that is missing or does not decode uploads nothing and is
// reported once; the card then shows black for its usual time, so the chain keeps step with the music.
bool LoadCard(char* name) {
	IMAGE_DATAS picture;
	READ_IMAGE(name, &picture, 0);
	bool ok = picture.data && picture.width > 0 && picture.height > 0 && !picture.isGray;
	if (ok)
		ok = Render.CreateTexture(CARD_TEXTURE, picture.width, picture.height, (const char*)picture.data, picture.width,
		                          picture.height, 0);
	ForgetCardTexels();
	if (ok) {
		gCardTexels.assign(picture.data, picture.data + (size_t)picture.width * picture.height * 4);
		gCardW = picture.width;
		gCardH = picture.height;
	}
	free(picture.data);
	if (!ok) {
		const std::string line = "demo: " + DataFault(name, "picture not read") + "; the card shows black";
		fprintf(stderr, "%s\n", line.c_str());
		if (LOGING) EngineLog(line.c_str());
	}
	return ok;
}

bool EscapeDown() {
	return !SequencePoll();
}

void FrameStart(bool begin) {
	if (begin) Render.BEGIN();
	Render.ClearVideoAndZBuffer();
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetTexture(CARD_TEXTURE);
}

void FrameEnd() {
	Render.END();
	Render.FlipDoubleBuffer();
}

void WholePicture(float level, bool shown) {
	if (!shown) return;
	Render.Quad(0.0f, 0.0f, (float)Render.ScreenWidth, (float)Render.ScreenHeight, 0.0f, 0.0f, 1.0f, 1.0f, level, level,
	            level, 1.0f);
}

bool CardShown() {
	return Render.TextureContainer && Render.TextureContainer->is(CARD_TEXTURE);
}

constexpr double CARD_PHASE_SECONDS = 0.8; // a build-up or take-down: 40 ticks of 0.025

// A build-up or take-down on the sequence's clock: time, not its frames, moves its level, and it ends, its closing
// frame drawn, on the frame that brings it nearest its end, so that a card whose frames cost more than planned
// skips levels (all of them when one frame costs as much as the phase) rather than stretch past the music. Off
// when the clock does not run: the phase then keeps its own count from its first frame.
struct CardPace {
	bool on = SequenceClockRunning();
	double end = 0.0;   // real time the phase is to end
	double last = -1.0; // real time of the previous frame's top; below 0 before the first
	// Before each frame: false when the closing frame is to come now (it alone ends the phase nearer its end than
	// this frame and it); else true, with level moved on to where the time puts it (up: from 0 to 1, else down).
	bool Next(float& level, bool up) {
		const double now = getRealTime();
		double frame = SequenceLastFrame(); // the first frame: what the sequence's last one cost, if any
		if (last >= 0.0) SequenceFrameTook(frame = now - last);
		last = now;
		const double left = end - now;
		if (frame > 0.0 ? left < 1.5 * frame : left <= 0.0) return false;
		const float planned = (float)std::clamp(left / CARD_PHASE_SECONDS, 0.0, 1.0);
		level = up ? std::min(std::max(level, 1.0f - planned), 1.0f) : std::max(std::min(level, planned), 0.0f);
		return true;
	}
};

} // namespace

int MosaicBlocks(float f) {
	if (f > 0.95f) return 1;
	return (int)(f * f * 511.0f + 1.0f);
}

int MosaicColumns(float f) {
	return std::min(MosaicBlocks(f), std::max(Render.ScreenWidth, 1));
}

int MosaicRows(float f) {
	return std::min(MosaicBlocks(f), std::max(Render.ScreenHeight, 1));
}

void CardMosaic(float f) {
	const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
	if (f > 0.95f) {
		Render.Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
		return;
	}
	const int columns = MosaicColumns(f), rows = MosaicRows(f);
	if ((long)columns * rows >= MOSAIC_PICTURE_QUADS && MosaicPicture(columns, rows, f)) return;
	const float su = 1.0f / (float)columns, sv = 1.0f / (float)rows;
	const float bw = W * su, bh = H * sv;
	for (int i = 0; i < columns; i++) {
		const float u = (float)i * su + su * 0.5f, x = W * (float)i * su;
		for (int j = 0; j < rows; j++) {
			const float v = (float)j * sv + sv * 0.5f;
			Render.Quad(x, H * (float)j * sv, bw, bh, u, v, u, v, f, f, f, 1.0f);
		}
	}
}

// The cards keep their lengths whatever a frame costs: a phase whose frames run long skips frames instead of
// stretching, ending on the frame that brings it nearest its length (a frame is drawn only while the phase would
// end nearer its length with it than without it), and the hold of DrawImage takes off what its load, fade in and whole
// frame overran, keeping room for the two frames that follow it. In the chain the lengths of DrawImage and of a
// build-up run from the step's planned start, so that they also take off what the steps before them ran late, and the
// phases are paced by the clock (CardPace).

bool DrawImage(char* name) {
	TimeInit();
	// the hold and the fade in, from the start
	const double end = getRealTime() - SequenceLateMs() * 0.001 + (7300 + 160) * 0.001;
	const bool shown = LoadCard(name);
	TimeInit();
	float b = 0.0f;
	while (b < 1.0f - SMALLF) {
		if (EscapeDown()) return false;
		FrameStart(true);
		WholePicture(std::min(b, 1.0f), shown);
		FrameEnd();
		b += TimeGet() * 0.125f;
	}
	// The hold shows the frame presented last, and the fade in's last frame is never at full brightness (on
	// frames longer than the fade in its only frame is black): the picture is presented whole before the hold.
	if (EscapeDown()) return false;
	FrameStart(true);
	WholePicture(1.0f, shown);
	FrameEnd();
	b = 1.0f;
	const double frame = TimeGet() * 0.02; // seconds that frame took
	Sleep(std::max((int)std::lround((end - getRealTime() - 2.0 * frame) * 1000.0), 0));
	// The first step counts the hold as well: the picture leaves after one more frame at full brightness.
	while (b != 0.0f) {
		if (EscapeDown()) return false;
		FrameStart(true);
		WholePicture(std::max(b, 0.0f), shown);
		FrameEnd();
		b = std::max(b - TimeGet() * 0.125f, 0.0f);
	}
	Render.BEGIN();
	Render.ClearVideoAndZBuffer();
	FrameEnd();
	FreeCard();
	return true;
}

bool DrawImageFadeIn(char* name) {
	CardPace pace;
	// in the chain, from the step's planned start: its load and what the steps before ran late come off it
	pace.end = getRealTime() - SequenceLateMs() * 0.001 + CARD_PHASE_SECONDS;
	const bool shown = LoadCard(name);
	TimeInit();
	faderinout = 0.0f;
	Render.SetParams(27, 1);
	float step = 0.0f; // the level the last frame moved
	while (pace.on ? pace.Next(faderinout, true) : faderinout <= 1.0f && faderinout + 1.5f * step < 1.0f) {
		if (EscapeDown()) return false;
		FrameStart(true);
		if (shown) CardMosaic(faderinout);
		FrameEnd();
		step = TimeGet() * 0.025f;
		faderinout += step;
	}
	Render.SetParams(27, 0);
	FrameStart(false);
	WholePicture(1.0f, shown);
	FrameEnd();
	return true;
}

bool DrawImageFadeOut() {
	CardPace pace;
	pace.end = getRealTime() + CARD_PHASE_SECONDS;
	TimeInit();
	Render.SetParams(27, 1);
	faderinout = 1.0f;
	const bool shown = CardShown();
	float step = 0.0f;
	while (pace.on ? pace.Next(faderinout, false) : faderinout > 0.0f && faderinout - 1.5f * step > 0.0f) {
		if (EscapeDown()) return false;
		FrameStart(true);
		if (shown) CardMosaic(faderinout);
		FrameEnd();
		step = TimeGet() * 0.025f;
		faderinout -= step;
	}
	Render.SetParams(27, 0);
	FrameStart(false);
	FrameEnd();
	FreeCard();
	return true;
}

void BordsNoirs() {
	const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
	Render.SetTexture(1200);
	Render.SetParams(6, 0);
	Render.SetParams(1, 0);
	Render.Quad(0.0f, 0.0f, W, 80.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
	Render.Quad(0.0f, H - 80.0f, W, 80.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
