// One frame of the added-object drawing on llvmpipe: 512 cubes, each lit by three point lights over its ambient
// term (ZEB::DrawAdded with every light, the real effect set of shadow method 0), into a 640 x 480 view. The peer
// issues the same draws straight to GL: the same cube arrays, one minimal lit program, four uniforms and a draw
// per pass, so the difference is the pass's own cost (effect choice, variables, the renderer's state handling).
// Needs a display (run under xvfb-run).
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

constexpr int CUBES = 512;
constexpr int LIGHTS = 3;
constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int FRAME = SURFACE_CODE;

C3DAPIBASE* Renderer() {
	return BenchRenderer(1, 0, FRAME, WIDTH, HEIGHT);
}

// A unit cube of 8 corners and 12 faces, as the scene's added objects are made.
CObject3D* Cube() {
	CObject3D* o = new CObject3D;
	o->Init(8, 12);
	for (int i = 0; i < 8; i++) o->Vertices[i].Stok.Init(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
	const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	for (int s = 0; s < 6; s++) {
		o->Faces[2 * s].Init(quads[s][0], quads[s][2], quads[s][1]);
		o->Faces[2 * s + 1].Init(quads[s][0], quads[s][3], quads[s][2]);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	return o;
}

CVector Place(int i) {
	return CVector{float(i % 32) * 1.5f - 23.0f, -1.0f, float(i / 32) * 1.5f + 4.0f};
}

// The scene of the benchmark: the cubes share one buffer; the three lights are every cube's own.
struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	CObject3D* shape = nullptr;

	bool Make() {
		r = Renderer();
		if (!r) return false;
		s = NewBenchScene(r);
		s->ShadowMode = 0;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		for (int k = 0; k < LIGHTS; k++) {
			r->SetLightPoint(k, CVector{float(k) * 10.0f - 10.0f, -8.0f, 20.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 60.0f);
			r->EnableLight(k);
		}
		r->NbLights = LIGHTS;
		shape = Cube();
		s->AddedObjects[0] = shape;
		s->nAddedObjects = 1;
		s->CreateVertexBufferAdded(0);
		for (int i = 0; i < CUBES; i++) {
			CObject3D* o = i == 0 ? shape : new CObject3D;
			o->Coo = Place(i);
			o->M.Id();
			o->M.m[12] = o->Coo.x;
			o->M.m[13] = o->Coo.y;
			o->M.m[14] = o->Coo.z;
			for (int k = 0; k < LIGHTS; k++) o->lightSlots[k] = k;
			s->AddedObjects[i] = o;
			s->AddedVB[i] = s->AddedVB[0];
		}
		s->nAddedObjects = CUBES;
		s->lightPass = -1;
		AimBenchCamera(r, s, FRAME, WIDTH, HEIGHT, CVector{0.0f, -20.0f, -12.0f}, CVector{0.0f, 0.0f, 28.0f});
		for (CVertexBuffer* e : s->Effects)
			if (e && e->Program) {
				e->setMatrixViewProj("VIEWPROJ");
				e->setMatrix("REFLEC", r->ReflectionMatrix);
			}
		return true;
	}
};

void BM_DrawAddedFrame(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		for (int i = 0; i < CUBES; i++) {
			CObject3D* o = b.s->AddedObjects[i];
			b.s->DrawAdded(i, o->Coo, o->M, CMatrix(), -1, -1, 0, 0, b.s);
		}
		GLD::Finish();
		frames++;
	}
	const double perFrame = double(BenchDraws()) / frames;
	// one part per cube: the ambient term and a draw per light
	if (perFrame != double((1 + LIGHTS) * CUBES)) state.SkipWithError("the draws per frame are not (1 + lights) x parts");
	state.counters["draws_per_frame"] = perFrame;
	state.SetItemsProcessed(int64_t(frames) * CUBES);
}
BENCHMARK(BM_DrawAddedFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* PEER_VERTEX =
    "uniform mat4 world; uniform vec4 light; varying vec4 colour;\n"
    "void main() { vec4 w = world * gl_Vertex; vec3 n = normalize(mat3(world) * gl_Normal);\n"
    "  vec3 u = light.xyz - w.xyz; float d = length(u);\n"
    "  colour = vec4(max(dot(n, u / d), 0.0) / d); gl_Position = gl_ModelViewProjectionMatrix * w; }\n";
const char* PEER_FRAGMENT = "varying vec4 colour; uniform vec4 ambient; void main() { gl_FragColor = colour + ambient; }\n";

void BM_PeerSameDrawsStraightToGL(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	const GLhandleARB program = PeerProgram(PEER_VERTEX, PEER_FRAGMENT);
	const GLint world = GLD::GetUniformLocationARB(program, "world");
	const GLint light = GLD::GetUniformLocationARB(program, "light");
	const GLint ambient = GLD::GetUniformLocationARB(program, "ambient");
	// the cube's arrays as the engine's buffer holds them
	CObject3D* o = b.shape;
	std::vector<float> xyz, normals;
	for (int i = 0; i < o->nVertices; i++) {
		xyz.insert(xyz.end(), {o->Vertices[i].Stok.x, o->Vertices[i].Stok.y, o->Vertices[i].Stok.z});
		normals.insert(normals.end(), {o->Vertices[i].Norm.x, o->Vertices[i].Norm.y, o->Vertices[i].Norm.z});
	}
	std::vector<GLuint> indices;
	for (int f = 0; f < o->nFaces; f++)
		indices.insert(indices.end(), {GLuint(o->Faces[f].i0), GLuint(o->Faces[f].i1), GLuint(o->Faces[f].i2)});
	GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
	GLD::EnableClientState(GL_VERTEX_ARRAY);
	GLD::EnableClientState(GL_NORMAL_ARRAY);
	GLD::VertexPointer(3, GL_FLOAT, 0, xyz.data());
	GLD::NormalPointer(GL_FLOAT, 0, normals.data());
	glMatrixMode(GL_MODELVIEW);
	glLoadMatrixf(b.r->ViewMatrixGL.m);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(b.r->ProjMatrixGL.m);
	GLD::UseProgramObjectARB(program);
	GLD::Enable(GL_DEPTH_TEST);
	GLDispatchResetCounts();
	int frames = 0;
	for (auto _ : state) {
		b.r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		for (int i = 0; i < CUBES; i++) {
			GLD::UniformMatrix4fvARB(world, 1, GL_FALSE, b.s->AddedObjects[i]->M.m);
			const float dark[4] = {0.25f, 0.25f, 0.25f, 1.0f}, none[4] = {};
			GLD::Uniform4fvARB(ambient, 1, dark);
			GLD::Disable(GL_BLEND);
			GLD::DrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
			GLD::Uniform4fvARB(ambient, 1, none);
			GLD::Enable(GL_BLEND);
			GLD::BlendFunc(GL_ONE, GL_ONE);
			for (int k = 0; k < LIGHTS; k++) {
				const CVector& p = b.r->Lights[k].position;
				const float at[4] = {p.x, p.y, p.z, 1.0f};
				GLD::Uniform4fvARB(light, 1, at);
				GLD::DrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, indices.data());
			}
		}
		GLD::Finish();
		frames++;
	}
	state.counters["draws_per_frame"] = double(BenchDraws()) / frames;
	state.SetItemsProcessed(int64_t(frames) * CUBES);
	GLD::UseProgramObjectARB(0);
	GLD::DisableClientState(GL_VERTEX_ARRAY);
	GLD::DisableClientState(GL_NORMAL_ARRAY);
	GLD::Disable(GL_BLEND);
	GLD::DeleteObjectARB(program);
}
BENCHMARK(BM_PeerSameDrawsStraightToGL)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
