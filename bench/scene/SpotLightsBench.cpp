// One spot light over 64 objects on llvmpipe, at 800 x 600: ZEB::DrawSpotLight (the shared lit-pass kernel) with
// shadows by each dynamic shadow method, 0 stencil volumes, 1 spot map then stencil marking, 2 the spot map in the
// lit effects, 3 the same soft; the real effect set of the soft method. 64 tori of 1,000 triangles each, instances
// of the first (one edge buffer, one drawable buffer), under a spot 12 above them looking down. The peer is a plain
// depth-fail volume pass written straight in GL over the same edge buffer (one extruding program, two-sided
// stencil, a world matrix and a draw per mesh), the volume part of method 0 without anything else.
// The frame's depth is laid down once per light outside the timed part. Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/VertexBuffer.h"
#include "scene/LitPass.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int MESHES = 64;
constexpr int RINGS = 25, SIDES = 20; // a torus of 2 x 25 x 20 = 1,000 triangles
constexpr int WIDTH = 800, HEIGHT = 600;
constexpr int SURFACES = 22;
constexpr int FRAME_SURFACE = 21;
constexpr int FRAME = SURFACE_CODE + FRAME_SURFACE;
constexpr int MAP_SIZE = 128;
constexpr int LIGHT = 0;
const CVector SPOT{0.0f, -13.0f, 10.75f};
const CVector DOWN{0.0f, 1.0f, 0.0f};

C3DAPIBASE* Renderer() {
	return BenchRenderer(SURFACES, MAP_SIZE, FRAME, WIDTH, HEIGHT);
}

struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	CVertexBuffer* depth = nullptr; // the frame's depth pass: the scene's unlit depth effect

	bool Make() {
		r = Renderer();
		if (!r) return false;
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		s = NewBenchScene(r);
		s->ViewLimits[1] = 1000.0f;
		s->ShadowMode = 3;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->ShadowMode = 0;
		s->stencilShadows = 1;
		r->SetLightPoint(LIGHT, SPOT, 1.0f, 1.0f, 1.0f, 1.0f, 60.0f);
		r->EnableLight(LIGHT);
		r->Lights[LIGHT].castShadow = 1;
		r->NbLights = 1;
		s->nLights = 1;
		for (int i = 0; i < MESHES; i++) {
			CObject3D* o = i == 0 ? BenchTorus(RINGS, SIDES, true) : new CObject3D;
			o->Coo = CVector{float(i % 8) * 2.5f - 8.75f, -1.0f, float(i / 8) * 2.5f + 2.0f};
			o->M.Id();
			o->M.m[12] = o->Coo.x;
			o->M.m[13] = o->Coo.y;
			o->M.m[14] = o->Coo.z;
			o->Radius = 1.0f;
			o->inViewForLights = 1;
			o->HomeWorldObject = -1;
			if (i > 0) o->SharedMesh = 0;
			s->AddedObjects[i] = o;
			s->AddedShown[i] = 1;
			s->nAddedObjects = i + 1;
			if (i == 0) s->CreateVertexBufferAdded(0);
			s->AddedVB[i] = s->AddedVB[0];
		}
		s->InitEdgesVertexBuffers(s);
		if (!s->AddedVB[0] || !s->AddedEdgeVB[0] || s->AddedEdgeVB[MESHES - 1] != s->AddedEdgeVB[0]) return false;
		depth = s->Effects[FX_SHADOWZBUFFER];
		AimBenchCamera(r, s, FRAME, WIDTH, HEIGHT, CVector{0.0f, -14.0f, -8.0f}, CVector{0.0f, 0.0f, 10.0f});
		return depth != nullptr;
	}

	// The drawn frame the light goes over: the objects in depth, black, the frame's surface current.
	void Frame() {
		r->SetParams(9, FRAME);
		r->SetParams(9, 20);
		r->SetParams(1, 1);
		r->SetParams(1, 259);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		r->LoadViewMatrix(s->View);
		depth->setMatrixViewProj("VIEWPROJ");
		r->SetEffect(depth);
		r->SetVertexBuffer(s->AddedVB[0]);
		for (int i = 0; i < MESHES; i++) {
			depth->setMatrix("WORLD", s->AddedObjects[i]->M);
			r->DrawVertexBuffer();
		}
		r->SetEffect(nullptr);
		r->States["J"] = FRAME;
		s->stencilCleared = 0;
		s->shadowMapDirty = 1;
		GLD::Finish();
	}
};

// One shadowed spot light by method state.range(0), ms per light.
void BM_SpotLightByMethod(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display, the effect set did not build or no edge buffer");
		return;
	}
	b.s->dynamicShadowMode = int(state.range(0));
	unsigned draws = 0;
	int lights = 0;
	const int shadowed = DRAWDYNAMICLIGHTSSHADOWS_NB;
	for (auto _ : state) {
		state.PauseTiming();
		b.Frame();
		GLDispatchResetCounts();
		state.ResumeTiming();
		b.s->DrawSpotLight(LIGHT, DOWN, 1);
		GLD::Finish();
		draws += BenchDraws();
		lights++;
	}
	b.s->dynamicShadowMode = 0;
	if (DRAWDYNAMICLIGHTSSHADOWS_NB - shadowed != lights) state.SkipWithError("a light drew no shadow");
	state.counters["draws_per_light"] = double(draws) / lights;
	state.SetItemsProcessed(int64_t(lights));
}
BENCHMARK(BM_SpotLightByMethod)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* PEER_VERTEX =
    "uniform mat4 world; uniform vec4 light; uniform float len;\n"
    "void main() { vec4 w = world * gl_Vertex; vec3 n = mat3(world) * gl_Normal;\n"
    "  vec3 u = normalize(w.xyz - light.xyz);\n"
    "  float s = dot(u, n) < 0.0 ? gl_MultiTexCoord0.x * len : 0.0;\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * vec4(w.xyz + s * u, 1.0); }\n";
const char* PEER_FRAGMENT = "void main() { gl_FragColor = vec4(1.0); }\n";

// The plain GL volume pass over the same frame and edge buffer, ms per light.
void BM_PeerDepthFailVolumesStraightToGL(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display, the effect set did not build or no edge buffer");
		return;
	}
	const GLhandleARB program = PeerProgram(PEER_VERTEX, PEER_FRAGMENT);
	const GLint world = GLD::GetUniformLocationARB(program, "world");
	const GLint light = GLD::GetUniformLocationARB(program, "light");
	const GLint len = GLD::GetUniformLocationARB(program, "len");
	const CVertexBuffer* e = b.s->AddedEdgeVB[0];
	const CVector& p = b.r->Lights[LIGHT].position;
	const float at[4] = {p.x, p.y, p.z, 1.0f};
	int lights = 0;
	for (auto _ : state) {
		state.PauseTiming();
		b.Frame();
		state.ResumeTiming();
		// the engine's draw left its buffers bound: the peer reads the arrays from memory
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
		GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
		GLD::EnableClientState(GL_VERTEX_ARRAY);
		GLD::EnableClientState(GL_NORMAL_ARRAY);
		GLD::EnableClientState(GL_TEXTURE_COORD_ARRAY);
		GLD::VertexPointer(3, GL_FLOAT, 0, e->Vertices);
		GLD::NormalPointer(GL_FLOAT, 0, e->Normals);
		GLD::TexCoordPointer(2, GL_FLOAT, 0, e->TexCoo);
		glMatrixMode(GL_MODELVIEW);
		glLoadMatrixf(b.r->ViewMatrixGL.m);
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(b.r->ProjMatrixGL.m);
		GLD::UseProgramObjectARB(program);
		GLD::Uniform4fvARB(light, 1, at);
		GLD::Uniform1fARB(len, 1.4f + b.s->ShadowScale);
		GLD::Clear(GL_STENCIL_BUFFER_BIT);
		GLD::Enable(GL_DEPTH_TEST);
		GLD::DepthMask(GL_FALSE);
		GLD::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
		GLD::Disable(GL_CULL_FACE);
		GLD::Enable(GL_STENCIL_TEST);
		GLD::StencilFuncSeparate(GL_FRONT_AND_BACK, GL_ALWAYS, 1, 255);
		GLD::StencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
		GLD::StencilOpSeparate(GL_BACK, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
		for (int i = 0; i < MESHES; i++) {
			GLD::UniformMatrix4fvARB(world, 1, GL_FALSE, b.s->AddedObjects[i]->M.m);
			GLD::DrawElements(GL_TRIANGLES, e->nIndices, GL_UNSIGNED_INT, e->IndexMemory);
		}
		GLD::Disable(GL_STENCIL_TEST);
		GLD::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		GLD::DepthMask(GL_TRUE);
		GLD::UseProgramObjectARB(0);
		GLD::DisableClientState(GL_VERTEX_ARRAY);
		GLD::DisableClientState(GL_NORMAL_ARRAY);
		GLD::DisableClientState(GL_TEXTURE_COORD_ARRAY);
		GLD::Finish();
		lights++;
	}
	state.SetItemsProcessed(int64_t(lights));
	GLD::DeleteObjectARB(program);
}
BENCHMARK(BM_PeerDepthFailVolumesStraightToGL)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
