// Stencil shadow volumes on llvmpipe: 64 closed meshes of 1,000 triangles each counted into the stencil for one
// light at 800 x 600 (ZEB::DrawAddedShadowVolume over the added objects' shared edge buffer, drawn by the
// renderer's built-in depth-fail stencil effect). The peer is a plain depth-fail volume pass written straight in
// GL over the same edge-buffer arrays: one extruding program, two-sided stencil, a world matrix and a draw per
// mesh, so the difference is the drawer's own cost (effect choice, variables, state handling).
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int MESHES = 64;
constexpr int RINGS = 25, SIDES = 20; // a torus of 2 x 25 x 20 = 1,000 triangles
constexpr int WIDTH = 800, HEIGHT = 600;
constexpr int FRAME = SURFACE_CODE;
constexpr int LIGHT = 0;

C3DAPIBASE* Renderer() {
	return BenchRenderer(1, 0, FRAME, WIDTH, HEIGHT);
}

// The scene of the benchmark: the meshes are instances of the first, sharing its edge buffer.
struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;

	bool Make() {
		r = Renderer();
		if (!r) return false;
		s = NewBenchScene(r);
		s->ShadowMode = 0;
		s->stencilShadows = 1;
		r->SetLightPoint(LIGHT, CVector{0.0f, -12.0f, 10.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 60.0f);
		r->EnableLight(LIGHT);
		r->NbLights = 1;
		for (int i = 0; i < MESHES; i++) {
			CObject3D* o = i == 0 ? BenchTorus(RINGS, SIDES, false) : new CObject3D;
			o->Coo = CVector{float(i % 8) * 2.5f - 8.75f, -1.0f, float(i / 8) * 2.5f + 2.0f};
			o->M.Id();
			o->M.m[12] = o->Coo.x;
			o->M.m[13] = o->Coo.y;
			o->M.m[14] = o->Coo.z;
			o->Radius = 1.0f;
			if (i > 0) o->SharedMesh = 0;
			s->AddedObjects[i] = o;
		}
		s->nAddedObjects = MESHES;
		s->InitEdgesVertexBuffers(s);
		if (!s->AddedEdgeVB[0] || s->AddedEdgeVB[MESHES - 1] != s->AddedEdgeVB[0]) return false;
		AimBenchCamera(r, s, FRAME, WIDTH, HEIGHT, CVector{0.0f, -14.0f, -8.0f}, CVector{0.0f, 0.0f, 10.0f});
		return true;
	}
};

void BM_StencilVolumes(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or no edge buffer");
		return;
	}
	b.r->States["F"] = 1; // depth-fail
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		b.r->ClearStencilBuffer();
		b.r->SetParams(9, 19);
		for (int i = 0; i < MESHES; i++) b.s->DrawAddedShadowVolume(i, LIGHT, b.s->AddedObjects[i]->M);
		b.r->SetParams(9, 20);
		GLD::Finish();
		frames++;
	}
	const double perFrame = double(BenchDraws()) / frames;
	if (perFrame != double(MESHES)) state.SkipWithError("not one draw per mesh");
	state.counters["draws_per_frame"] = perFrame;
	state.SetItemsProcessed(int64_t(frames) * MESHES);
}
BENCHMARK(BM_StencilVolumes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* PEER_VERTEX =
    "uniform mat4 world; uniform vec4 light; uniform float len;\n"
    "void main() { vec4 w = world * gl_Vertex; vec3 n = mat3(world) * gl_Normal;\n"
    "  vec3 u = normalize(w.xyz - light.xyz);\n"
    "  float s = dot(u, n) < 0.0 ? gl_MultiTexCoord0.x * len : 0.0;\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * vec4(w.xyz + s * u, 1.0); }\n";
const char* PEER_FRAGMENT = "void main() { gl_FragColor = vec4(1.0); }\n";

void BM_PeerDepthFailVolumesStraightToGL(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or no edge buffer");
		return;
	}
	const GLhandleARB program = PeerProgram(PEER_VERTEX, PEER_FRAGMENT);
	const GLint world = GLD::GetUniformLocationARB(program, "world");
	const GLint light = GLD::GetUniformLocationARB(program, "light");
	const GLint len = GLD::GetUniformLocationARB(program, "len");
	// the edge buffer's arrays as the engine holds them in memory
	const CVertexBuffer* e = b.s->AddedEdgeVB[0];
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
	const CVector& p = b.r->Lights[LIGHT].position;
	const float at[4] = {p.x, p.y, p.z, 1.0f};
	GLD::Uniform4fvARB(light, 1, at);
	GLD::Uniform1fARB(len, 1.4f + b.s->ShadowScale);
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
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
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.SetItemsProcessed(int64_t(frames) * MESHES);
	GLD::UseProgramObjectARB(0);
	GLD::DisableClientState(GL_VERTEX_ARRAY);
	GLD::DisableClientState(GL_NORMAL_ARRAY);
	GLD::DisableClientState(GL_TEXTURE_COORD_ARRAY);
	GLD::DeleteObjectARB(program);
}
BENCHMARK(BM_PeerDepthFailVolumesStraightToGL)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
