// The frame set-up of the frame techniques (ZEB::SetFrame) on a renderer that was never started: n added
// objects on a grid in front of the eye, half of them inside one of 16 static world objects, half outside every
// one (those sort their lights among the visible lights and search the nearest world object), and L visible
// lights. No peer does this work; the benchmark measures how the time grows with the objects and the lights.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {

constexpr int WORLD = 16;

struct Bench {
	ZEB* s = nullptr;
	C3DAPIBASE* api = new C3DAPIBASE;
	std::vector<CObject3D*> meshes;

	Bench(int n, int lights) {
		void* p = std::calloc(1, sizeof(ZEB));
		s = new (p) ZEB;
		s->Renderer = api;
		api->LoadViewMatrix(CMatrix());
		CMatrix P; // depth divides x and y: slopes of 1
		P.m[11] = 1.0f;
		P.m[15] = 0.0f;
		api->LoadProjMatrix(P);
		s->Eye = CVector{0, 0, 0};
		s->Target = CVector{0, 0, 1000};
		s->ViewLimits[1] = 1000.0f;
		// world objects: boxes of 10 side in a row along x at depth 50 .. 60
		for (int w = 0; w < WORLD; w++) {
			CObject3D* o = Mesh();
			const float x0 = -80.0f + 10.0f * w;
			const float b[6] = {x0, x0 + 10.0f, -5.0f, 5.0f, 50.0f, 60.0f};
			std::memcpy(o->LinkBox, b, sizeof b);
			o->Coo = CVector{x0 + 5.0f, 0.0f, 55.0f};
			o->Radius = 8.0f;
			o->lightSlots[0] = 0;
			o->lightSlots[1] = o->lightSlots[2] = -1;
			s->WorldObjects[s->nWorldObjects++] = o;
		}
		// added objects: even ones inside the row of boxes, odd ones above it, outside every box
		for (int i = 0; i < n; i++) {
			CObject3D* o = Mesh();
			const float x = -49.0f + 98.0f * float(i / 2) / float(n / 2 + 1); // x / z within 0.9
			o->Coo = CVector{x, i % 2 ? -20.0f : 0.0f, 55.0f};
			o->Radius = 0.5f;
			o->SphereRadius = 0.5f;
			o->Flags = i % 4 == 1 ? 2 : 0;
			s->AddedObjects[s->nAddedObjects++] = o;
		}
		// lights over the row, every one in reach of every object
		for (int k = 0; k < lights; k++) {
			const CVector q{-80.0f + 160.0f * float(k) / float(lights), -10.0f, 55.0f};
			api->Lights[k].position = q;
			api->Lights[k].range = 1000.0f;
			s->VisibleLights[k] = k;
			s->visibleLights[k] = ZEBVisibleLight{q.x, q.y, q.z, 1.0e6f};
		}
		s->nVisibleLights = lights;
	}
	CObject3D* Mesh() {
		meshes.push_back(new CObject3D);
		return meshes.back();
	}
	~Bench() {
		for (int i = 0; i < s->nWorldObjects; i++) s->WorldObjects[i] = nullptr;
		for (int i = 0; i < s->nAddedObjects; i++) s->AddedObjects[i] = nullptr;
		s->Renderer = nullptr;
		s->~ZEB();
		std::free(s);
		for (CObject3D* o : meshes) {
			o->Free();
			delete o;
		}
		delete api;
	}
};

void BM_SetFrame(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	const int lights = static_cast<int>(state.range(1));
	Bench b(n, lights);
	b.s->SetFrame();
	int seen = 0;
	for (int i = 0; i < n; i++) seen += b.s->AddedObjects[i]->visible;
	if (seen != n) state.SkipWithError("an object of the grid is not in view");
	for (auto _ : state) {
		b.s->SetFrame();
		benchmark::DoNotOptimize(b.s->sunForDynamics);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SetFrame)->ArgsProduct({{100, 1000, 4000}, {4, 32}})->Unit(benchmark::kMicrosecond);

} // namespace
