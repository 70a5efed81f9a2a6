// The card break-down through the render interface's 2D quad batch.
#include "demo/Cards.h"

#include "base/Tolerances.h"
#include "demo/EffectSkeleton.h"
#include "demo/Pictures.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "storage/ImageDatas.h"

#include <algorithm>
#include <cstdlib>

float faderinout = 0.0f;

namespace {

void CardFrameStates() {
	Render.ClearVideoAndZBuffer();
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetTexture(CARD_TEXTURE);
}

// The card picture into texture 450; a picture that cannot be read (or has no size) uploads nothing.
void LoadCard(char* name) {
	IMAGE_DATAS picture{};
	READ_IMAGE(name, &picture, 0);
	if (picture.data && picture.width > 0 && picture.height > 0 && !picture.isGray)
		Render.CreateTexture(CARD_TEXTURE, picture.width, picture.height, (const char*)picture.data, picture.width,
		                     picture.height, 0);
	free(picture.data);
}

void CardFrame(float b) {
	Render.BEGIN();
	CardFrameStates();
	if (Render.IsActiveTexture(CARD_TEXTURE))
		Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, b, b, b);
	Render.END();
	Render.FlipDoubleBuffer();
}

} // namespace

bool DrawImage(char* name) {
	TimeInit();
	LoadCard(name);
	const int hold = std::max(7300 - (int)TimeGet() * 20, 0);
	TimeInit();
	float b = 0.0f;
	while (b < 1.0f - SMALLF) {
		ReadEvents();
		if (TabKeys[27]) return false;
		CardFrame(std::min(b, 1.0f));
		b += TimeGet() * 0.125f;
	}
	EffectSleep(hold);
	while (b != 0.0f) {
		ReadEvents();
		if (TabKeys[27]) return false;
		CardFrame(std::max(b, 0.0f));
		b = std::max(b - TimeGet() * 0.125f, 0.0f);
	}
	Render.BEGIN();
	Render.ClearVideoAndZBuffer();
	Render.END();
	Render.FlipDoubleBuffer();
	Render.FreeTexture(CARD_TEXTURE);
	return true;
}

bool DrawImageFadeIn(char* name) {
	LoadCard(name);
	TimeInit();
	faderinout = 0.0f;
	Render.SetParams(27, 1);
	while (faderinout <= 1.0f) {
		ReadEvents();
		if (TabKeys[27]) return false;
		Render.BEGIN();
		CardFrameStates();
		CardMosaic(faderinout);
		Render.END();
		Render.FlipDoubleBuffer();
		faderinout += TimeGet() * 0.025f;
	}
	Render.SetParams(27, 0);
	CardFrameStates();
	if (Render.IsActiveTexture(CARD_TEXTURE))
		Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 1, 1, 1);
	Render.END();
	Render.FlipDoubleBuffer();
	return true;
}

void CardMosaic(float f) {
	// Without a picture the card stays black: an empty slot would draw the quads in their own colour.
	if (!Render.IsActiveTexture(CARD_TEXTURE)) return;
	const float W = (float)Render.GetWidth(), H = (float)Render.GetHeight();
	if (f > 0.95f) {
		Render.Quad(0, 0, W, H, 0, 0, 1, 1, 1, 1, 1);
		return;
	}
	const int n = (int)(f * f * 511.0f + 1.0f);
	const float s = 1.0f / (float)n, h = s / 2.0f;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) {
			const float u = (float)i * s + h, v = (float)j * s + h;
			Render.Quad(W * (float)i * s, H * (float)j * s, W * s, H * s, u, v, u, v, f, f, f);
		}
}

bool DrawImageFadeOut() {
	TimeInit();
	Render.SetParams(27, 1);
	faderinout = 1.0f;
	while (faderinout > 0.0f) {
		ReadEvents();
		if (TabKeys[27]) return false;
		Render.BEGIN();
		CardFrameStates();
		CardMosaic(faderinout);
		Render.END();
		Render.FlipDoubleBuffer();
		faderinout -= TimeGet() * 0.025f;
	}
	Render.SetParams(27, 0);
	CardFrameStates();
	Render.END();
	Render.FlipDoubleBuffer();
	Render.FreeTexture(CARD_TEXTURE);
	return true;
}
