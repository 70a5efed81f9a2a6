// The lighting section the frame techniques share (ZEB::RunFrame with the stencil technique's row and a shadow
// step that draws nothing but reports a shadow, so every light record gets its lit pass) at 640 x 360 on
// llvmpipe, for 1, 4 and 16 light records: a ground, 20 world objects with material effects and 10 added objects,
// the world objects' first lights spread over the records' lights, with the real effect set of shadow method 0.
// The peer is the same frame with the lighting section left out of the row: the difference over the record count
// is what one record costs. Needs a display.
#include <benchmark/benchmark.h>

#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

using Bench = FrameLab;
constexpr int WORLD = FrameLab::WORLD, ADDED = FrameLab::ADDED;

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
