// The base section of one frame of the scene's own skeleton (ZEB::RunFrame with the stencil technique's row:
// frame set-up, world-object base passes, the added objects' sub-passes) at 640 x 360 on llvmpipe, for a
// ground, 20 world objects with material effects and 10 added objects, with the real effect set of shadow
// method 0. The peer is the floor: the same objects drawn straight to GL, one minimal program and one draw per
// object. The difference is what the skeleton costs over drawing each object once. Needs a display.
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
