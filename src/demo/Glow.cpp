// The glow through the render interface's surfaces, blur passes and 2D quads.
#include "demo/Glow.h"

#include "render/3DAPIBase.h"

namespace {

enum class Compose { Replace, Add };

void Glow(int count, float radius, float strength, int firstPass, Compose scene) {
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
	const float w = (float)Render.GetWidth(), h = (float)Render.GetHeight();
	for (int i = firstPass; i < count; i++) {
		const float s = 0.05f * (float)count * strength * (0.35f - (float)i * 0.35f / (float)count);
		const float o = (float)(i + 1) * radius / (float)count;
		Render.Blur(0, 0, w, h, o, s, s, s, 1.0f);
	}
	Render.SetParams(6, 0);
	Render.SetParams(1, 0);
	Render.SetParams(9, 13);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	const float sw = (float)Render.GetWidth(), sh = (float)Render.GetHeight();
	if (scene == Compose::Add) Render.SetParams(6, 18);
	Render.SetTexture(-2);
	Render.Quad(0, 0, sw, sh, 0, 0, 1, 1, 1, 1, 1, 1);
	Render.SetParams(6, 18);
	Render.SetTexture(-1);
	Render.Quad(0, 0, sw, sh, 0, 0, 1, 1, 1, 1, 1, 1);
	Render.SetParams(6, 0);
	Render.SetParams(21, 265);
}

} // namespace

void GlowRender(int count, float radius, float strength) {
	Glow(count, radius, strength, 0, Compose::Replace);
}
void GlowRender(int count, float radius) {
	GlowRender(count, radius, 1.0f);
}
void GlowRendeval2(int count, float radius, float strength) {
	Glow(count, radius, strength, 0, Compose::Add);
}
void GlowRendeval2(int count, float radius) {
	GlowRendeval2(count, radius, 1.0f);
}
void GlowRenderaa(int count, float radius, float strength) {
	Glow(count, radius, strength, 1, Compose::Replace);
}
