// The scene's settings: numbered parameter codes, modes, precision, camera and surface setters, the water
// planes handed to physics, the scene's video start and the renewal of the light-map tiles.
// Globals: writes SMALLF, SMALLF2, SMALLF3 (precision setters) and the world up vector (video start).
// Main thread only; the video start and the light-map renewal need the renderer and its GL context.
#include <cstring>
#include <new> // std::nothrow: the tile buffer may be refused

#include "base/Tolerances.h"
#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "physics/Physic.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h" // the stencil function of inverse culling
#include "scene/ZEB.h"

// [SECTION] Parameter codes and modes

void ZEB::SetParams(int code) {
	switch (code) {
		case 1:
			FastLighting = 1;
			break;
		case 2:
			FastLighting = 0;
			LightFix = 0;
			break;
		case 3:
			RandomShadow = 0;
			break;
		case 4:
			RandomShadow = 1;
			break;
		case 5:
			LightFix = 1;
			break;
		case 6:
			PrelitTextures = 1;
			break;
		case 7:
			FrameSwitchA = 0;
			break;
		case 8:
			FrameSwitchA = 1;
			break;
		case 9:
			PlantShadowMapSwitch = 1;
			break;
		case 10:
			PlantShadowMapSwitch = 0;
			break;
		case 11:
			KeepRawPixels = 1;
			break;
		case 12:
			KeepRawPixels = 0;
			break;
		case 13:
			PlantShadowMapSwitch = -1;
			break;
		case 14:
			AlphaOverrideOn = 1;
			break;
		case 15:
			AlphaOverrideOn = 0;
			break;
		case 16:
			DynamicBuffers = 1;
			break;
		case 17:
			PlantShadowMode = 0;
			break;
		case 18:
			PlantShadowMode = 666;
			break;
		case 19:
			FarShadows = 1;
			break;
		case 20:
			FarShadows = 0;
			break;
		case 21:
			PlantShadowMode = 1332;
			break;
		case 22:
			SunLit = 0;
			break;
		case 23:
			SunLit = 1;
			break;
		case 24:
			LoadBuffers = 1;
			break;
		case 25:
			LoadBuffers = 0;
			break;
		case 26:
			DynamicBuffers = 0;
			break;
		case 27:
			DynamicLights = 1;
			break;
		case 28:
			DynamicLights = 0;
			break;
		case 29:
			KeepRawPixels = 555;
			break;
		case 30:
			ReflectionBytes[1] = 1;
			ReflectionBytes[2] = 0;
			break;
		case 31:
			ReflectionBytes[1] = ReflectionBytes[2] = 0;
			break;
		case 32:
			ReflectionBytes[3] = 1;
			break;
		case 33:
			ReflectionBytes[3] = 0;
			break;
		case 34:
			UnreadSwitch = 0;
			break;
		case 35:
			UnreadSwitch = 1;
			break;
		case 36:
			ReflectionBytes[1] = ReflectionBytes[2] = 1;
			break;
		default:
			break;
	}
}

void ZEB::SetMode(int mode) {
	switch (mode) {
		case 666:
			BakeStep = 1;
			break;
		case 667:
			BakeStep = 0;
			break;
		case 668:
			Reflections = 1;
			break;
		case 669:
			Reflections = 0;
			break;
		default:
			Mode = mode;
			break;
	}
}

void ZEB::SetLowPrecision() {
	SetNormalTolerances();
	Precision = 0;
}

void ZEB::SetHighPrecision() {
	SetHighTolerances();
	Precision = 1;
}

// [SECTION] Setters

void ZEB::SetAutoSavingParameters(bool a, int b, bool c, int d) {
	AutoSaveA = a;
	AutoSaveB = b;
	AutoSaveC = c;
	AutoSaveD = d;
}

bool ZEB::SetDumpName(const char* name) {
	if (!name) return false;
	const size_t n = strnlen(name, sizeof(DumpName));
	if (n >= sizeof(DumpName)) return false; // would not fit with its NUL
	std::memcpy(DumpName, name, n + 1);
	return true;
}

void ZEB::SetThumb(char* data, int size) {
	delete[] Thumb;
	Thumb = data;
	ThumbSize = size;
}

void ZEB::SetCamera(CVector eye, CVector target) {
	Eye = eye;
	Target = target;
	View.Id();
	View.View(eye, target - eye, 0.0f);
	View = View * SceneMatrix;
}

bool ZEB::SetEnvPhysicWater(CPhysic* world) {
	for (int i = 0; i < nWorldObjects; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || o->Status != 2 || o->nPlanes <= 0) continue;
		const CPlane& p = o->Planes[0];
		world->AddPlanWater(p.a, p.b, p.c, p.d, 1.0f, 0.5f);
		return true;
	}
	return false;
}

void ZEB::SetRenderTarget() {
	const int inverse = InverseCulling;
	Renderer->SetParams(9, 20);
	if (inverse == 0) return;
	Renderer->SetParams(9, 21);
	if (Renderer->CheckDevice(1)) GLD::StencilFunc(GL_NOTEQUAL, 1, ~0u);
}

ZEBBuildEdge* ZEB::Suivante(int group) {
	for (ZEBBuildEdge* e = BuildEdges.GetFirst(); e; e = BuildEdges.GetNext())
		if (e->used == 0 && e->group == group) return e;
	return nullptr;
}

// [SECTION] Video start and light-map tiles

namespace {

template <class Start> int StartVideo(ZEB* scene, int width, int height, float ratio, Start start) {
	C3DAPIBASE* r = scene->Renderer;
	r->Focal = static_cast<float>(height * 512 / 1000);
	r->SetParams(27, 0);
	r->SetParams(22, 1);
	const int result = start(r, width, height);
	if (result <= 0) return result; // no context to configure
	r->InitViewport();
	r->SetScreenRatio(ratio);
	scene->PlantShadowMode = 1332;
	scene->PlantShadowMapSwitch = 0;
	scene->PrelitTextures = 1;
	if (r->CheckDevice(2)) scene->RandomShadow = 0;
	static const int codes[][2] = {{7, 15}, {20, 448}, {25, 2496}, {26, 1120}, {16, 63}, {23, 72}, {19, 69}};
	for (const auto& c : codes) r->SetParams(c[0], c[1]);
	Init_WorldUp(0.0f, -1.0f, 0.0f);
	r->SetParams(7, 15);
	r->SetParams(5, 98);
	r->SetParams(14, 98);
	scene->LightingSetup = 1;
	scene->ResetWorldObjectsAndTextures();
	scene->SavedIndex[0] = scene->SavedIndex[1] = -1;
	scene->InitLightmaps();
	return result;
}

// Channel value as the tiles store it: the float truncated to an int, its low byte kept. The colours come from
// scene files: a value no int holds (or not a number) gives 0 or 255 instead of a conversion without a result.
unsigned char TileByte(float v) {
	if (!(v > -2147483648.0f && v < 2147483648.0f)) return v > 0.0f ? 255 : 0;
	return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

// Every scene reset fills four tiles: the loop has no branch worth a fuzzer's coverage, so it is left out of that
// instrumentation (the address checks stay).
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void FillTile(unsigned char* buffer, int texels, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
	for (int i = 0; i < texels; i++) {
		buffer[4 * i] = r;
		buffer[4 * i + 1] = g;
		buffer[4 * i + 2] = b;
		buffer[4 * i + 3] = a;
	}
}

} // namespace

int ZEB::InitVideo(int width, int height, float ratio) {
	return StartVideo(this, width, height, ratio, [](C3DAPIBASE* r, int w, int h) { return r->InitVideo(w, h, 3); });
}

int ZEB::InitVideoWindowed(int width, int height, float ratio) {
	return StartVideo(this, width, height, ratio,
	                  [](C3DAPIBASE* r, int w, int h) { return r->InitVideoWindowed(w, h, 3); });
}

void ZEB::InitLightmaps() {
	const int tile = LightmapSize;
	if (tile <= 0) return;
	const int texels = tile * tile;
	unsigned char* buffer = new (std::nothrow) unsigned char[static_cast<size_t>(texels) * 4];
	if (!buffer) return; // the tiles the renderer holds stay as they are
	C3DAPIBASE* r = Renderer;
	const char* group = r->GetTextureGroup();
	r->SetTextureGroup(nullptr);
	r->ReleaseLightmaps();
	r->SetParams(35, 8);
	SetLightMapSize(tile);
	const CRGBA lit = {FirstColor.r * Ambient.r, FirstColor.g * Ambient.g, FirstColor.b * Ambient.b, 1.0f};
	r->BeginLightmapsCache3(Ambient.r, Ambient.g, Ambient.b, lit.r, lit.g, lit.b, ShadowColor.r, ShadowColor.g,
	                        ShadowColor.b);
	for (int i = 0; i < 7; i++) r->CreateNewLightmap();
	const char* pixels = reinterpret_cast<const char*>(buffer);
	FillTile(buffer, texels, TileByte(Ambient.r * 255.0f), TileByte(Ambient.g * 255.0f), TileByte(Ambient.b * 255.0f),
	         255);
	r->PatchLightmap(0, pixels);
	FillTile(buffer, texels, TileByte(FirstColor.r * 255.0f * Ambient.r), TileByte(FirstColor.g * 255.0f * Ambient.g),
	         TileByte(FirstColor.b * 255.0f * Ambient.b), 255);
	r->PatchLightmap(1, pixels);
	FillTile(buffer, texels, 127, 127, 0, 255);
	r->PatchLightmap(2, pixels);
	FillTile(buffer, texels, TileByte(ShadowColor.r * 255.0f), TileByte(ShadowColor.g * 255.0f),
	         TileByte(ShadowColor.b * 255.0f), 255);
	r->PatchLightmap(3, pixels);
	std::memset(buffer, 0, static_cast<size_t>(texels) * 4);
	for (int n = 4; n < 8; n++) r->PatchLightmap(n, pixels);
	delete[] buffer;
	r->SetTextureGroup(group);
	NextLightmap = 8;
}
