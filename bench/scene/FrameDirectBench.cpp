// One whole frame through the frame entry (ZEB::Draw) at 640 x 360 on llvmpipe, for each shadow mode: 0 stencil
// volumes, 1 maps with a stencil pass, 2 direct maps, 3 soft maps, on the frame lab's scene (a ground, 20 world
// objects, 10 added objects) with four point lights casting shadows and the effect set of shadow method 3. The
// peer is the same frame with stencilShadows false (no shadow section), so each mode's overhead is its shadow
// work; draws and framebuffer binds per frame come from the dispatch table's counters. Needs a display.
#include <benchmark/benchmark.h>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int LIGHTS = 4;

struct Bench : FrameLab {
	bool Make() {
		if (!FrameLab::Make()) return false;
		s->ShadowMode = 3;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		for (int l = 0; l < LIGHTS; l++) {
			const float x = float(l % 2) * 16.0f - 8.0f, z = float(l / 2) * 16.0f + 12.0f;
			r->SetLightPoint(l, CVector{x, -8.0f, z}, 1.0f, 1.0f, 1.0f, 1.0f, 40.0f);
			r->EnableLight(l);
			r->Lights[l].castShadow = 1;
		}
		r->NbLights = LIGHTS;
		s->nLights = LIGHTS;
		for (int i = 0; i < s->nWorldObjects; i++) {
			CObject3D* o = s->WorldObjects[i];
			o->lightSlots[0] = i % LIGHTS;
			o->lightSlots[1] = o->lightSlots[2] = -1;
		}
		for (int i = 0; i < s->nAddedObjects; i++) {
			s->AddedObjects[i]->Radius = s->AddedObjects[i]->CalculateRadius();
			s->AddedShown[i] = 1;
		}
		s->sunLightOn = 0;
		s->vertexBufferShadowMode = 3;
		return true;
	}
};

void Run(benchmark::State& state, int mode, bool shadows) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	b.s->ShadowMode = mode;
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		b.s->Draw(b.args.cameraPosition, b.args.lookAt, b.args.width, b.args.height, 0, false, false, shadows, false,
		          3, false);
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.counters["fbo_binds_per_frame"] = double(GLCallCount[GLF_BindFramebufferEXT]) / frames;
}

void BM_FrameShadowMode(benchmark::State& state) {
	Run(state, int(state.range(0)), true);
}
BENCHMARK(BM_FrameShadowMode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PeerFrameWithoutShadows(benchmark::State& state) {
	Run(state, int(state.range(0)), false);
}
BENCHMARK(BM_PeerFrameWithoutShadows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
