// The card break-down through the render interface's 2D quad batch.
#include "demo/Cards.h"

#include "platform/Platform.h"
#include "render/3DAPIBase.h"

float faderinout = 0.0f;

namespace {

void CardFrameStates() {
	Render.ClearVideoAndZBuffer();
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetTexture(CARD_TEXTURE);
}

} // namespace

void CardMosaic(float f) {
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
