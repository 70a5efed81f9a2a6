// The clone pass's culling on llvmpipe: ZEB::ClonesDrawing over the full table of 16,384 added-object clones
// with nothing drawn. Gated: every clone beyond the distance gate (mode 0), so each costs the squared-distance
// test alone and gets no matrix; the counter matrices_built reads the clones' matrices back after the run (a
// marker written before it) and must be 0. Culled: every clone within the gate but behind the eye, so each gets
// its matrix and both view tests and is rejected by them.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int FRAME = SURFACE_CODE;
constexpr float MARK = 7.0f;

C3DAPIBASE* Renderer() {
	return BenchRenderer(1, 0, FRAME, WIDTH, HEIGHT, false);
}

struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;

	bool Make() {
		r = Renderer();
		if (!r) return false;
		s = NewBenchScene(r);
		CObject3D* cube = new CObject3D;
		cube->Radius = 0.87f;
		s->AddedObjects[0] = cube;
		s->nAddedObjects = 1;
		s->ViewLimits[1] = 50.0f;
		AimBenchCamera(r, s, FRAME, WIDTH, HEIGHT, CVector{0.0f, -10.0f, 0.0f}, CVector{0.0f, -10.0f, 40.0f});
		s->nClones = MAX_CLONES;
		for (ZEBClone& c : s->Clones) {
			c.source = 0;
			c.sourceKind = 2;
		}
		return true;
	}

	// Every clone on a grid of 128 x 128 at depth z (negative: behind the eye), its matrix marked.
	void Place(float z) {
		for (int i = 0; i < MAX_CLONES; i++) {
			ZEBClone& c = s->Clones[i];
			c.position = CVector{float(i % 128) * 0.2f - 12.8f, float(i / 128) * 0.2f - 22.8f, z};
			c.matrix.Id();
			c.matrix.m[0] = MARK;
		}
	}

	int Built() const {
		int n = 0;
		for (const ZEBClone& c : s->Clones) n += c.matrix.m[0] != MARK ? 1 : 0;
		return n;
	}
};

void Run(benchmark::State& state, float z) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display");
		return;
	}
	b.Place(z);
	GLDispatchResetCounts();
	for (auto _ : state) b.s->ClonesDrawing(b.s);
	int visible = 0;
	for (const ZEBClone& c : b.s->Clones) visible += c.visible;
	if (BenchDraws() != 0 || visible != 0) state.SkipWithError("a clone was drawn or found in view");
	state.counters["matrices_built"] = b.Built();
	state.SetItemsProcessed(int64_t(state.iterations()) * MAX_CLONES);
}

// beyond the far limit (50) and the gate's margin
void BM_ClonesGatedOut(benchmark::State& state) {
	Run(state, 200.0f);
}
BENCHMARK(BM_ClonesGatedOut)->Unit(benchmark::kMicrosecond);

// within the gate, behind the eye
void BM_ClonesCulledByTheView(benchmark::State& state) {
	Run(state, -20.0f);
}
BENCHMARK(BM_ClonesCulledByTheView)->Unit(benchmark::kMicrosecond);

} // namespace
