// The lighting section the frame techniques share (ZEB::RunFrame with the stencil technique's row and a shadow
// step that draws nothing but reports a shadow, so every light record gets its lit pass) at 640 x 360 on
// llvmpipe, for 1, 4 and 16 light records: a ground, 20 world objects with material effects and 10 added objects,
// the world objects' first lights spread over the records' lights, with the real effect set of shadow method 0.
// The peer is the same frame with the lighting section left out of the row: the difference over the record count
// is what one record costs. Needs a display.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 360;
constexpr int FRAME = SURFACE_CODE;
constexpr int WORLD = 20, ADDED = 10;

C3DAPIBASE* Renderer() {
	return BenchRenderer(1, 0, FRAME, WIDTH, HEIGHT);
}

// A box from lo to hi, its origin at its centre, outward normals.
CObject3D* Box(CVector lo, CVector hi) {
	CObject3D* o = new CObject3D;
	const CVector c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
	o->Init(8, 12);
	for (int i = 0; i < 8; i++) o->Vertices[i].Stok.Init(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
	const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	for (int s = 0; s < 6; s++) {
		o->Faces[2 * s].Init(quads[s][0], quads[s][2], quads[s][1]);
		o->Faces[2 * s + 1].Init(quads[s][0], quads[s][3], quads[s][2]);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Coo = c;
	o->Calculate();
	return o;
}

struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	FrameArgs args;

	bool Make() {
		r = Renderer();
		if (!r) return false;
		s = NewBenchScene(r);
		s->ViewLimits[1] = 1000.0f;
		s->ShadowMode = 0;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->WorldObjects[0] = Box(CVector{-40, 0, -10}, CVector{40, 1, 70}); // the ground, drawn plain
		s->WorldObjects[0]->Status = 1;
		for (int i = 0; i < WORLD; i++) {
			const float x = float(i % 5) * 6.0f - 12.0f, z = float(i / 5) * 8.0f + 10.0f;
			CObject3D* o = Box(CVector{x - 1, -3, z - 1}, CVector{x + 1, 0, z + 1});
			o->Status = i % 2 ? 2 : 0;
			s->WorldObjects[1 + i] = o;
			s->worldObjectUsesEffects[1 + i] = 1;
		}
		s->nWorldObjects = 1 + WORLD;
		s->CalcLinks();
		for (int i = 0; i < s->nWorldObjects; i++) s->CreateVertexBuffer(i, 0);
		for (int i = 0; i < ADDED; i++) {
			CObject3D* o = Box(CVector{-0.5f, -0.5f, -0.5f}, CVector{0.5f, 0.5f, 0.5f});
			o->Coo = CVector{float(i) * 3.0f - 13.5f, -5.0f, 20.0f};
			o->M.Id();
			o->M.Translation(o->Coo);
			s->AddedObjects[i] = o;
			s->nAddedObjects = i + 1;
			s->CreateVertexBufferAdded(i);
			o->HomeWorldObject = s->WO_w_added(o->Coo);
		}
		s->drawAddedObjects = 1;
		AimBenchCamera(r, s, FRAME, WIDTH, HEIGHT, CVector{0.0f, -20.0f, -12.0f}, CVector{0.0f, 0.0f, 28.0f});
		s->CalcVisibleLights();
		s->SaveFrameTextures();
		args.cameraPosition = s->Eye;
		args.lookAt = s->Target;
		args.width = WIDTH;
		args.height = HEIGHT;
		return true;
	}
};

bool Shadowed(ZEB*, const FrameArgs&, wolight*, int) {
	return true;
}

// records lights, each the first light of some world objects; 0: the row without its lighting section
void Run(benchmark::State& state, int records) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	const int lights = records > 0 ? records : 1;
	for (int l = 0; l < lights; l++) {
		const float x = float(l % 4) * 8.0f - 12.0f, z = float(l / 4) * 10.0f + 5.0f;
		b.r->SetLightPoint(l, CVector{x, -8.0f, z}, 1.0f, 1.0f, 1.0f, 1.0f, 40.0f);
		b.r->EnableLight(l);
	}
	b.r->NbLights = lights;
	b.s->nLights = lights;
	for (int i = 0; i < b.s->nWorldObjects; i++) {
		CObject3D* o = b.s->WorldObjects[i];
		o->lightSlots[0] = i % lights;
		o->lightSlots[1] = o->lightSlots[2] = -1;
	}
	FrameTechnique row = STENCIL_TECHNIQUE;
	row.shadowStep = Shadowed;
	if (records == 0) row.lighting = nullptr;
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		b.s->RunFrame(row, b.args);
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.counters["records"] = records;
}

void BM_LightingSection(benchmark::State& state) {
	Run(state, int(state.range(0)));
}
BENCHMARK(BM_LightingSection)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PeerFrameWithoutLighting(benchmark::State& state) {
	Run(state, 0);
}
BENCHMARK(BM_PeerFrameWithoutLighting)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
