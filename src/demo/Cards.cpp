// The cards: load, fade or build up, hold, and take down, polling Escape once per frame.
#include "demo/Cards.h"

#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Pictures.h"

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
#include <string>

float faderinout = 0.0f;

namespace {

// Decodes the card's picture into slot 450. A picture that is missing or does not decode uploads nothing and is
// reported once; the card then shows black for its usual time, so the chain keeps step with the music.
bool LoadCard(char* name) {
	IMAGE_DATAS picture;
	READ_IMAGE(name, &picture, 0);
	bool ok = picture.data && picture.width > 0 && picture.height > 0 && !picture.isGray;
	if (ok)
		ok = Render.CreateTexture(CARD_TEXTURE, picture.width, picture.height, (const char*)picture.data,
		                          picture.width, picture.height, 0);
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
	Render.Quad(0.0f, 0.0f, (float)Render.ScreenWidth, (float)Render.ScreenHeight, 0.0f, 0.0f, 1.0f, 1.0f, level,
	            level, level, 1.0f);
}

bool CardShown() {
	return Render.TextureContainer && Render.TextureContainer->is(CARD_TEXTURE);
}

} // namespace

int MosaicBlocks(float f) {
	if (f > 0.95f) return 1;
	return (int)(f * f * 511.0f + 1.0f);
}

void CardMosaic(float f) {
	const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
	if (f > 0.95f) {
		Render.Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
		return;
	}
	const int n = MosaicBlocks(f);
	const float s = 1.0f / (float)n, h = s * 0.5f;
	const float bw = W * s, bh = H * s;
	for (int i = 0; i < n; i++) {
		const float u = (float)i * s + h, x = W * (float)i * s;
		for (int j = 0; j < n; j++) {
			const float v = (float)j * s + h;
			Render.Quad(x, H * (float)j * s, bw, bh, u, v, u, v, f, f, f, 1.0f);
		}
	}
}

bool DrawImage(char* name) {
	TimeInit();
	const bool shown = LoadCard(name);
	const int hold = std::max(7300 - (int)TimeGet() * 20, 0);
	TimeInit();
	float b = 0.0f;
	while (b < 1.0f - SMALLF) {
		if (EscapeDown()) return false;
		FrameStart(true);
		WholePicture(std::min(b, 1.0f), shown);
		FrameEnd();
		b += TimeGet() * 0.125f;
	}
	Sleep(hold);
	// The first step counts the hold as well: the picture leaves after one frame at full brightness.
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
	Render.FreeTexture(CARD_TEXTURE);
	return true;
}

bool DrawImageFadeIn(char* name) {
	const bool shown = LoadCard(name);
	TimeInit();
	faderinout = 0.0f;
	Render.SetParams(27, 1);
	while (faderinout <= 1.0f) {
		if (EscapeDown()) return false;
		FrameStart(true);
		if (shown) CardMosaic(faderinout);
		FrameEnd();
		faderinout += TimeGet() * 0.025f;
	}
	Render.SetParams(27, 0);
	FrameStart(false);
	WholePicture(1.0f, shown);
	FrameEnd();
	return true;
}

bool DrawImageFadeOut() {
	TimeInit();
	Render.SetParams(27, 1);
	faderinout = 1.0f;
	const bool shown = CardShown();
	while (faderinout > 0.0f) {
		if (EscapeDown()) return false;
		FrameStart(true);
		if (shown) CardMosaic(faderinout);
		FrameEnd();
		faderinout -= TimeGet() * 0.025f;
	}
	Render.SetParams(27, 0);
	FrameStart(false);
	FrameEnd();
	Render.FreeTexture(CARD_TEXTURE);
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
