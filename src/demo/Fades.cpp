// Fades over the frame through the render interface's 2D quad batch.
#include "demo/Fades.h"

#include "platform/Platform.h"
#include "render/3DAPIBase.h"

#include <algorithm>
#include <vector>

float COUNTER_FADE = 0.0f;
float INCREMENT_FADE = 1.0f;
int fade_start = 0;
int fade_end = 0;
int first_fade = 1;

namespace {

void MakeFadeTexture() {
	std::vector<char> white(64 * 64 * 4, (char)255);
	Render.CreateTexture(FADE_TEXTURE, 64, 64, white.data(), 64, 64, 0);
}

void Restart(int start, int end) {
	COUNTER_FADE = 0.0f;
	INCREMENT_FADE = 1.0f;
	fade_start = start;
	fade_end = end;
}

// White or black by the colour of the way the fade is going.
float FadeShade() {
	int flag = INCREMENT_FADE > 0.0f ? fade_start : fade_end;
	return flag ? 1.0f : 0.0f;
}

} // namespace

void InitFade() {
	MakeFadeTexture();
	Restart(0, 0);
}

void InitFade(int start, int end) {
	if (first_fade) MakeFadeTexture();
	first_fade = 0;
	Restart(start, end);
}

void InitFade2(int start, int end) {
	MakeFadeTexture();
	Restart(start, end);
}

void CloseFade() {
	TabKeys[32] = 0;
	Render.FreeAllTextures();
}

void CloseFade2() {
	TabKeys[32] = 0;
}

// Screen target, blending, culling with clockwise fronts, no depth; the letterboxed fade keeps its texturing.
static void FadeStates(bool texturingOff) {
	Render.SetParams(9, 13);
	Render.SetParams(6, 1);
	Render.SetParams(4, 1);
	Render.SetParams(1, 0);
	Render.SetParams(4, 5);
	if (texturingOff) Render.SetParams(5, 0);
	Render.SetTexture(FADE_TEXTURE);
}

// Depth back on and blending off; the depth switch also draws the queued quad.
static void EndFade() {
	Render.SetParams(1, 1);
	Render.SetParams(6, 0);
}

void Fade(float step) {
	COUNTER_FADE = std::min(COUNTER_FADE + step * INCREMENT_FADE, 128.0f);
	Render.SetTexture(FADE_TEXTURE);
	float a = std::min(1.0f - COUNTER_FADE * 0.0078125f, 1.0f);
	FadeStates(true);
	if (a > 0.0f && COUNTER_FADE < 128.0f) {
		float c = FadeShade();
		Render.Quad(0.0f, 0.0f, (float)Render.GetWidth(), (float)Render.GetHeight(), 0.0f, 0.0f, 1.0f, 1.0f, c, c, c,
		            a);
	}
	EndFade();
}

void Fade2(float step) {
	COUNTER_FADE = std::min(COUNTER_FADE + step * INCREMENT_FADE, 32.0f);
	Render.SetTexture(FADE_TEXTURE);
	float a = std::min(1.0f - COUNTER_FADE * 0.03125f, 1.0f);
	FadeStates(false);
	if (a > 0.0f) {
		float c = FadeShade();
		Render.Quad(0.0f, 80.0f, (float)Render.GetWidth(), (float)Render.GetHeight() - 160.0f, 0.0f, 0.0f, 1.0f, 1.0f,
		            c, c, c, a);
	}
	EndFade();
}
