// The dynamic lights of the added objects on llvmpipe: 1, 4 and 8 point lights carried by lamps (detached, so
// that every object casts), drawn by ZEB::DrawDynamicLighting over 64 closed meshes of 1,000 triangles at
// 800 x 600, in each dynamic shadow method (0 volumes, 1 four maps marked into the stencil, 2 four maps in the
// lit effects, 3 the same soft). Per frame the draws and clears are counted, and every light must have been
// drawn and drawn with a shadow. No peer does this work: the figures stand against each other (per light and
// per method). Needs a display (run under xvfb-run); LP_NUM_THREADS is fixed by the caller.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/LitPass.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int MESHES = 64;
constexpr int RINGS = 25, SIDES = 20; // a torus of 2 x 25 x 20 = 1,000 triangles
constexpr int WIDTH = 800, HEIGHT = 600;
constexpr int SURFACES = 22, FRAME_SURFACE = 21, MAP_SIZE = 256;
constexpr int FRAME = SURFACE_CODE + FRAME_SURFACE;
constexpr int MAX_LAMPS = 8;

C3DAPIBASE* Renderer() {
	return BenchRenderer(SURFACES, MAP_SIZE, FRAME, WIDTH, HEIGHT);
}

// The scene: 64 tori on an 8 x 8 grid sharing the first one's buffers, eight lamps above them.
struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;

	bool Make() {
		r = Renderer();
		if (!r) return false;
		s = NewBenchScene(r);
		s->ShadowMode = 3; // every family the dynamic methods install
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->stencilShadows = 1;
		for (int i = 0; i < MESHES; i++) {
			CObject3D* o = i == 0 ? BenchTorus(RINGS, SIDES, false) : new CObject3D;
			o->Coo = CVector{float(i % 8) * 2.5f - 8.75f, -1.0f, float(i / 8) * 2.5f + 2.0f};
			o->M.Id();
			o->M.Translation(o->Coo);
			o->Radius = 1.0f;
			if (i > 0) o->SharedMesh = 0;
			s->AddedObjects[i] = o;
			s->AddedShown[i] = 1;
		}
		s->nAddedObjects = 1;
		s->CreateVertexBufferAdded(0);
		for (int i = 1; i < MESHES; i++) s->AddedVB[i] = s->AddedVB[0];
		for (int k = 0; k < MAX_LAMPS; k++) {
			CObject3D* o = new CObject3D;
			o->M.Id();
			o->M.Translation(CVector{float(k % 4) * 5.0f - 7.5f, -5.0f, float(k / 4) * 8.0f + 6.0f});
			CLightSlot& L = o->lights[0];
			L.color[0] = L.color[1] = L.color[2] = 1.0f;
			L.attenuation = 1.0f;
			L.range = 20.0f;
			L.detached = 1; // owned by no object: every mesh casts
			s->AddedObjects[MESHES + k] = o;
		}
		s->nAddedObjects = MESHES;
		s->InitEdgesVertexBuffers(s);
		if (!s->AddedEdgeVB[0]) return false;
		s->ViewLimits[1] = s->ViewLimits[2] = 1000.0f;
		r->SceneDrawing = 1;
		r->SetParams(9, FRAME);
		r->SetProjection(WIDTH, HEIGHT);
		r->States["J"] = FRAME;
		s->SetCamera(CVector{0.0f, -14.0f, -8.0f}, CVector{0.0f, 0.0f, 10.0f});
		r->LoadViewMatrix(s->View);
		return true;
	}
};

// Arguments: the dynamic shadow method, the number of lights.
void BM_DynamicLighting(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display, an effect that did not compile, or no edge buffer");
		return;
	}
	const int mode = int(state.range(0)), lights = int(state.range(1));
	b.s->dynamicShadowMode = mode;
	b.s->nAddedObjects = MESHES + lights;
	GLDispatchResetCounts();
	int frames = 0;
	bool counted = true;
	for (auto _ : state) {
		b.r->SetParams(9, FRAME);
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		b.s->DrawDynamicLighting(true);
		GLD::Finish();
		counted = counted && DRAWDYNAMICLIGHTS_NB == lights && DRAWDYNAMICLIGHTSSHADOWS_NB == lights;
		frames++;
	}
	if (!counted) state.SkipWithError("a light not drawn, or drawn without its shadow");
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.counters["clears_per_frame"] = double(GLCallCount[GLF_Clear]) / frames;
	state.counters["draws_per_light"] = double(BenchDraws()) / frames / lights;
	state.SetItemsProcessed(int64_t(frames) * lights);
	litpass::RestoreBasicEffects(b.s);
}
BENCHMARK(BM_DynamicLighting)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4, 8}})
    ->ArgNames({"mode", "lights"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

} // namespace
