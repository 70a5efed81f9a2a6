// The base section of one frame of the scene's own skeleton (ZEB::RunFrame with the stencil technique's row:
// frame set-up, world-object base passes, the added objects' sub-passes) at 640 x 360 on llvmpipe, for a
// ground, 20 world objects with material effects and 10 added objects, with the real effect set of shadow
// method 0. The peer is the floor: the same objects drawn straight to GL, one minimal program and one draw per
// object. The difference is what the skeleton costs over drawing each object once. Needs a display.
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

void BM_SkeletonBaseSection(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		b.s->RunFrame(STENCIL_TECHNIQUE, b.args);
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.SetItemsProcessed(int64_t(frames) * (1 + WORLD + ADDED));
}
BENCHMARK(BM_SkeletonBaseSection)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* PEER_VERTEX = "uniform mat4 world; void main() { gl_Position = gl_ModelViewProjectionMatrix * (world * gl_Vertex); }\n";
const char* PEER_FRAGMENT = "uniform vec4 ambient; void main() { gl_FragColor = ambient; }\n";

void BM_PeerOneDrawPerObject(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	const GLhandleARB program = PeerProgram(PEER_VERTEX, PEER_FRAGMENT);
	const GLint world = GLD::GetUniformLocationARB(program, "world");
	const GLint ambient = GLD::GetUniformLocationARB(program, "ambient");
	// every object's arrays in its own space, drawn with its matrix
	struct Arrays {
		std::vector<float> xyz;
		std::vector<GLuint> indices;
		const CMatrix* M;
	};
	std::vector<Arrays> objects;
	auto add = [&](CObject3D* o, const CMatrix* M) {
		Arrays a{{}, {}, M};
		for (int i = 0; i < o->nVertices; i++)
			a.xyz.insert(a.xyz.end(), {o->Vertices[i].Stok.x, o->Vertices[i].Stok.y, o->Vertices[i].Stok.z});
		for (int f = 0; f < o->nFaces; f++)
			a.indices.insert(a.indices.end(), {GLuint(o->Faces[f].i0), GLuint(o->Faces[f].i1), GLuint(o->Faces[f].i2)});
		objects.push_back(std::move(a));
	};
	static CMatrix places[1 + WORLD];
	for (int i = 0; i < b.s->nWorldObjects; i++) {
		places[i].Id();
		places[i].Translation(b.s->WorldObjects[i]->Coo);
		add(b.s->WorldObjects[i], &places[i]);
	}
	for (int i = 0; i < b.s->nAddedObjects; i++) add(b.s->AddedObjects[i], &b.s->AddedObjects[i]->M);
	GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
	GLD::EnableClientState(GL_VERTEX_ARRAY);
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(b.r->ViewMatrixGL.m);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(b.r->ProjMatrixGL.m);
	GLD::UseProgramObjectARB(program);
	GLD::Enable(GL_DEPTH_TEST);
	GLD::Disable(GL_BLEND);
	GLDispatchResetCounts();
	int frames = 0;
	const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		for (const Arrays& a : objects) {
			GLD::UniformMatrix4fvARB(world, 1, GL_FALSE, a.M->m);
			GLD::Uniform4fvARB(ambient, 1, grey);
			GLD::VertexPointer(3, GL_FLOAT, 0, a.xyz.data());
			GLD::DrawElements(GL_TRIANGLES, GLsizei(a.indices.size()), GL_UNSIGNED_INT, a.indices.data());
		}
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.SetItemsProcessed(int64_t(frames) * (1 + WORLD + ADDED));
	GLD::UseProgramObjectARB(0);
	GLD::DisableClientState(GL_VERTEX_ARRAY);
	GLD::DeleteObjectARB(program);
}
BENCHMARK(BM_PeerOneDrawPerObject)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
