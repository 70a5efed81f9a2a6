// The glow's blur passes and its composition onto the screen.
#include "demo/Glow.h"

#include "demo/Demo.h"
#include "render/3DAPIBase.h"

// Spreads the offsets evenly up to the radius: count 4 and radius 8 give 2, 4, 6 and 8, so no pass
// samples at offset zero and the last reaches the full radius.
float GlowPassOffset(int i, int count, float radius) {
	return (float)(i + 1) * radius / (float)count;
}

// Falls linearly with i but also grows with count. For count 10 and strength 1 the first pass gets
// 0.175, the last 0.0175, and all ten add up to 0.9625; raising count therefore brightens the glow
// as well as smoothing it.
float GlowPassStrength(int i, int count, float strength) {
	return 0.05f * (float)count * strength * (0.35f - (float)i * 0.35f / (float)count);
}

namespace {

void Passes(int first, int count, float radius, float strength) {
	Render.SetParams(5, 0);
	Render.SetParams(9, 50038);
	Render.SetParams(8, 37);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(6, 18);
	Render.SetTexture(-2);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 0);
	// Nothing is drawn when first is not below count, which leaves the glow surface just cleared.
	for (int i = first; i < count; i++) {
		// A negative active surface means the screen, so the quad takes its size from whichever
		// target is current.
		const int t = Render.SurfaceActive;
		const float W = (float)(t >= 0 ? Render.WidthSecondary[t] : Render.ScreenWidth);
		const float H = (float)(t >= 0 ? Render.HeightSecondary[t] : Render.ScreenHeight);
		const float s = GlowPassStrength(i, count, strength);
		Render.Blur(0.0f, 0.0f, W, H, GlowPassOffset(i, count, radius), s, s, s, 1.0f);
	}
}

void Compose(bool addScene) {
	Render.SetParams(6, 0);
	Render.SetParams(1, 0);
	Render.SetParams(9, 13);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
	// Switching to adding before the scene quad keeps what the screen holds; otherwise blending is
	// still off and the quad replaces it.
	if (addScene) Render.SetParams(6, 18);
	Render.SetTexture(-2);
	Render.Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	// The glow is added in both modes, and must come second because an opaque scene quad would
	// cover it.
	Render.SetParams(6, 18);
	Render.SetTexture(-1);
	Render.Quad(0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	Render.SetParams(6, 0);
	Render.SetParams(21, 265);
}

} // namespace

void GlowRender(int count, float radius, float strength) {
	Passes(0, count, radius, strength);
	Compose(false);
}

void GlowRender(int count, float radius) {
	GlowRender(count, radius, 1.0f);
}

void GlowRendeval2(int count, float radius, float strength) {
	Passes(0, count, radius, strength);
	Compose(true);
}

void GlowRendeval2(int count, float radius) {
	GlowRendeval2(count, radius, 1.0f);
}

// Offsets and strengths still divide by the full count, so the remaining passes keep the values
// they have in GlowRender.
void GlowRenderaa(int count, float radius, float strength) {
	Passes(1, count, radius, strength);
	Compose(false);
}

void InitGlow() {
	Render.SetTextureTranslate(0);
	Render.SetParams(9, 50039);
	Render.SetParams(4, 1);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(8, 36);
	Render.SetProjection();
	Render.LoadViewMatrix(MView);
}
