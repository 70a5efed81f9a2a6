// The stencil-volume and shadow-map frames (ZEB::DrawSTENCIL, ZEB::DrawSHDMAP) at 640 x 360 on llvmpipe: a ground,
// 20 world objects with material effects (the odd ones of kind 2, lit by the sun), 10 added objects casting, the
// sun and two point lights, with the real effect sets of shadow methods 0 and 1 and the added objects' edge
// buffers. The peer is the same frame of the same technique with stencilShadows false: the difference is what the
// volumes, or the maps and their stencil marks, cost. Needs a display.
#include <benchmark/benchmark.h>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

// the surfaces of the maps beside the frame's (surface 0, which the maps never take), made before the frame
// lab asks for its renderer, which is then this one
constexpr int SURFACES = 22, MAP_SIZE = 256;

struct ShadowBench : FrameLab {
	bool Make() {
		if (!BenchRenderer(SURFACES, MAP_SIZE, FRAME, WIDTH, HEIGHT) || !FrameLab::Make()) return false;
		// the screen's remembered size is what the frame's surface gets back after each map
		r->SetParams(9, SCREEN_CODE);
		r->SetProjection(WIDTH, HEIGHT);
		r->SetParams(9, FRAME);
		r->SetProjection(WIDTH, HEIGHT);
		r->LoadViewMatrix(s->View);
		s->ShadowMode = 1;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->ShadowMode = 0;
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		const CVector lights[2] = {{-8.0f, -8.0f, 18.0f}, {8.0f, -8.0f, 26.0f}};
		for (int l = 0; l < 2; l++) {
			r->SetLightPoint(l, lights[l], 1.0f, 1.0f, 1.0f, 1.0f, 40.0f);
			r->EnableLight(l);
			r->Lights[l].castShadow = 1;
		}
		r->NbLights = 2;
		s->nLights = 2;
		s->SunDirection = CVector{0.3f, 1.0f, 0.2f};
		s->SunDirection.Normalise();
		s->sunLightOn = 1;
		for (int i = 0; i < s->nWorldObjects; i++) {
			CObject3D* o = s->WorldObjects[i];
			o->Radius = o->CalculateRadius();
			o->lightSlots[0] = o->Status == 2 ? DAY_LIGHT : i % 2;
			o->lightSlots[1] = (i + 1) % 2;
			o->lightSlots[2] = -1;
		}
		for (int i = 0; i < s->nAddedObjects; i++) {
			CObject3D* o = s->AddedObjects[i];
			o->Radius = o->CalculateRadius();
			s->AddedShown[i] = 1;
			for (int k = 0; k < 3; k++) o->distanceLightSlots[k] = k < 2 ? (i + k) % 2 : -1;
		}
		// the frame entry's values of the map frame
		VECTOR_MULTI.y *= 2048.0f;
		s->shadowDepthScale = 0.013f / 160.0f;
		s->shadowMultiY = VECTOR_MULTI.y;
		s->shadowDepthScaleFine = s->shadowDepthScale / 256.0f;
		s->noKindTwoObjects = 0;
		s->DynamicLights = 1;
		// the first frames compile the effects' programs: not part of any case
		for (int mode : {0, 1})
			for (bool shadows : {true, false}) {
				s->ShadowMode = mode;
				if (mode == 0)
					s->DrawSTENCIL(args.cameraPosition, args.lookAt, WIDTH, HEIGHT, 0, false, false, shadows, false, 3);
				else
					s->DrawSHDMAP(args.cameraPosition, args.lookAt, WIDTH, HEIGHT, 0, false, false, shadows, false, 3);
			}
		GLD::Finish();
		return true;
	}
};

void Run(benchmark::State& state, int mode, bool shadows) {
	ShadowBench& b = SharedBench<ShadowBench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect sets did not build");
		return;
	}
	b.s->ShadowMode = mode;
	const FrameArgs& a = b.args;
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		if (mode == 0)
			b.s->DrawSTENCIL(a.cameraPosition, a.lookAt, a.width, a.height, 0, false, false, shadows, false, 3);
		else
			b.s->DrawSHDMAP(a.cameraPosition, a.lookAt, a.width, a.height, 0, false, false, shadows, false, 3);
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.counters["fbo_binds_per_frame"] = double(GLCallCount[GLF_BindFramebufferEXT]) / frames;
}

void BM_StencilFrame(benchmark::State& state) {
	Run(state, 0, true);
}
BENCHMARK(BM_StencilFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PeerStencilFrameUnshadowed(benchmark::State& state) {
	Run(state, 0, false);
}
BENCHMARK(BM_PeerStencilFrameUnshadowed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ShadowMapFrame(benchmark::State& state) {
	Run(state, 1, true);
}
BENCHMARK(BM_ShadowMapFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PeerShadowMapFrameUnshadowed(benchmark::State& state) {
	Run(state, 1, false);
}
BENCHMARK(BM_PeerShadowMapFrameUnshadowed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
