// Scene set-up and the shared procedural textures of the sequence.
#include "demo/Initialise.h"

#include "base/Vector.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

extern ZEB Scene;

float SequenceDistance(float q) {
	if (q == 0.0f) return 0.0f;
	float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(q)));
	return (q * r) * -0.5f * (q * r * r - 3.0f);
}

namespace {

// One 256 KiB scratch area serves every texture in turn.
unsigned char gScratch[256 * 256 * 4];

void Put(int size, int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
	unsigned char* p = gScratch + ((size_t)y * size + x) * 4;
	p[0] = r;
	p[1] = g;
	p[2] = b;
	p[3] = a;
}

const char* Scratch() {
	return (const char*)gScratch;
}

} // namespace

void CreateSequenceTextures() {
	memset(gScratch, 255, 32 * 32 * 4);
	Render.CreateTexture(1024, 32, 32, Scratch(), 32, 32, 0);
	Render.SetParams(7, 15);
	Render.CreateTexture(1023, 32, Scratch(), 32, 0);

	// A white disc of radius 64 on transparent black.
	for (int y = 0; y < 128; y++)
		for (int x = 0; x < 128; x++) {
			int a = (int)((float)x - 64.0f), b = (int)((float)y - 64.0f);
			int k = (int)(SequenceDistance((float)(a * a + b * b)) * 0.015625f);
			int v = k <= 0 ? 1 - k : 0;
			Put(128, x, y, (unsigned char)(255 * v), (unsigned char)(255 * v), (unsigned char)(255 * v),
			    (unsigned char)(255 * v * v));
		}
	Render.CreateTexture(1022, 128, Scratch(), 128, 1);

	Render.SetParams(7, 8);
	// A white disc of radius 128 on opaque black.
	for (int y = 0; y < 256; y++)
		for (int x = 0; x < 256; x++) {
			float dx = (float)(x - 128), dy = (float)(y - 128);
			int k = (int)(SequenceDistance(dx * dx + dy * dy) * 0.0078125f);
			int v = k < 0 ? 1 : 1 - k;
			if (v <= 0) v = 0;
			Put(256, x, y, (unsigned char)(255 * v), (unsigned char)(255 * v), (unsigned char)(255 * v), 255);
		}
	Render.CreateTexture(998, 256, Scratch(), 256, 0);

	// The normals of a dome, leaning away from the centre.
	for (int y = 0; y < 256; y++)
		for (int x = 0; x < 256; x++) {
			CVector n;
			n.Init((float)(128 - x), (float)(128 - y), 128.0f);
			n.Normalise();
			Put(256, x, y, (unsigned char)(int)(n.x * 127.0f + 128.0f), (unsigned char)(int)(n.y * 127.0f + 128.0f),
			    (unsigned char)(int)(n.z * 127.0f + 128.0f), 255);
		}
	Render.CreateTexture(999, 256, Scratch(), 256, 0);

	memset(gScratch, 255, sizeof gScratch);
	Render.CreateTexture(4, 256, Scratch(), 256, 0);
	Render.SetParams(7, 9);
}

void Initialise() {
	Init_WorldUp(0.0f, -1.0f, 0.0f);
	Scene.SetMode(0);
	Scene.Renderer = &Render;
	Scene.settingsValue0 = Scene.settingsValue1 = -1;
	Scene.InitLightmaps();
	Scene.SetParams(6);
	if (Render.CheckDevice(2)) Scene.SetParams(3);
	// The scene's bump maps are render textures from 448 on; 25 and 26 set its two variant numberings.
	Render.SetParams(20, 448);
	Render.SetParams(25, 2496);
	Render.SetParams(26, 1120);
	Scene.ResetWorldObjectsAndTextures();
	Scene.settingsValue0 = Scene.settingsValue1 = -1;
	Scene.InitLightmaps();
	Scene.SunLit = 0; // no day lighting is baked at load
	Scene.SetParams(18);
	Scene.SetParams(16);
	CreateSequenceTextures();
	Scene.progressCallback = nullptr;
}
