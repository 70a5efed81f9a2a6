// Set-up the drawing scene benchmarks share: the GL window and renderer, a scene on it, its camera, the peers'
// minimal programs, a few lab meshes and the draw count read from the GL call counters. Include it after every
// engine header: the GL context's Xlib macros would hide their names.
#pragma once

#include <cmath>
#include <cstdlib>
#include <new>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
#include "GLTestContext.h"
// Xlib defines Status, a mesh member
#undef Status

// The process's one renderer on the test window, made on the first call that finds a display: secondaries
// surfaces, a shadow-map tile of mapSize (0: none) and a frame surface of width x height (0: none).
inline C3DAPIBASE* BenchRenderer(int secondaries, int mapSize, int frame, int width, int height,
	bool noShaderCache = true) {
	static C3DAPIBASE* r = nullptr;
	static bool tried = false;
	if (!tried && GLTestContext()) {
		tried = true;
		if (noShaderCache) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
		r = new C3DAPIBASE;
		r->NbSecondary = secondaries;
		if (mapSize > 0) r->SetTileSecondary(mapSize);
		if (width > 0) r->SetTileSecondary(frame, width, height);
		if (r->InitVideoWindowed(64, 64, 0) != 1) r = nullptr;
	}
	return r;
}

// A scene drawn by r, zeroed as the engine's own allocation leaves it.
inline ZEB* NewBenchScene(C3DAPIBASE* r) {
	void* p = std::calloc(1, sizeof(ZEB));
	ZEB* s = new (p) ZEB;
	s->Renderer = r;
	return s;
}

// The scene drawn into the frame surface, seen from eye towards at.
inline void AimBenchCamera(C3DAPIBASE* r, ZEB* s, int frame, int width, int height, CVector eye, CVector at) {
	r->SceneDrawing = 1;
	r->SetParams(9, frame);
	r->SetProjection(width, height);
	s->SetCamera(eye, at);
	r->LoadViewMatrix(s->View);
}

// One set-up per process, shared by every case; a failed one leaves b.r null for the cases to report.
template <class B> B& SharedBench() {
	static B b;
	static bool made = b.Make();
	if (!made) b.r = nullptr;
	return b;
}

inline unsigned BenchDraws() {
	return GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements];
}

// A peer's program linked straight from its two GLSL texts.
inline GLhandleARB PeerProgram(const char* vertex, const char* fragment) {
	auto shader = [](GLenum kind, const char* text) {
		GLhandleARB h = GLD::CreateShaderObjectARB(kind);
		GLD::ShaderSourceARB(h, 1, &text, nullptr);
		GLD::CompileShaderARB(h);
		return h;
	};
	GLhandleARB program = GLD::CreateProgramObjectARB();
	GLD::AttachObjectARB(program, shader(GL_VERTEX_SHADER_ARB, vertex));
	GLD::AttachObjectARB(program, shader(GL_FRAGMENT_SHADER_ARB, fragment));
	GLD::LinkProgramARB(program);
	return program;
}

// A closed torus of 2 x rings x sides triangles: its rings and sides wrap, so every edge joins two faces.
// white: every vertex gets a white diffuse colour.
inline CObject3D* BenchTorus(int rings, int sides, bool white) {
	CObject3D* o = new CObject3D;
	o->Init(rings * sides, 2 * rings * sides);
	for (int i = 0; i < rings; i++)
		for (int j = 0; j < sides; j++) {
			const float a = 6.2831853f * float(i) / float(rings), b = 6.2831853f * float(j) / float(sides);
			const float d = 0.7f + 0.3f * std::cos(b);
			o->Vertices[i * sides + j].Stok.Init(d * std::cos(a), 0.3f * std::sin(b), d * std::sin(a));
			if (white) o->Vertices[i * sides + j].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		}
	int f = 0;
	for (int i = 0; i < rings; i++)
		for (int j = 0; j < sides; j++) {
			const int p = i * sides + j, q = ((i + 1) % rings) * sides + j;
			const int p1 = i * sides + (j + 1) % sides, q1 = ((i + 1) % rings) * sides + (j + 1) % sides;
			o->Faces[f++].Init(p, q, q1);
			o->Faces[f++].Init(p, q1, p1);
		}
	o->SetFaces();
	o->CalculateNormals(-1);
	return o;
}

// A box from lo to hi, its origin at its centre, outward normals.
inline CObject3D* BenchBox(CVector lo, CVector hi) {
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

// The frame benchmarks' lab: a ground, WORLD world objects with material effects and ADDED added objects, with
// the real effect set of shadow method 0, seen into a frame surface of WIDTH x HEIGHT.
struct FrameLab {
	static constexpr int WIDTH = 640, HEIGHT = 360;
	static constexpr int FRAME = SURFACE_CODE;
	static constexpr int WORLD = 20, ADDED = 10;

	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	FrameArgs args;

	bool Make() {
		r = BenchRenderer(1, 0, FRAME, WIDTH, HEIGHT);
		if (!r) return false;
		s = NewBenchScene(r);
		s->ViewLimits[1] = 1000.0f;
		s->ShadowMode = 0;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->WorldObjects[0] = BenchBox(CVector{-40, 0, -10}, CVector{40, 1, 70}); // the ground, drawn plain
		s->WorldObjects[0]->Status = 1;
		for (int i = 0; i < WORLD; i++) {
			const float x = float(i % 5) * 6.0f - 12.0f, z = float(i / 5) * 8.0f + 10.0f;
			CObject3D* o = BenchBox(CVector{x - 1, -3, z - 1}, CVector{x + 1, 0, z + 1});
			o->Status = i % 2 ? 2 : 0;
			s->WorldObjects[1 + i] = o;
			s->worldObjectUsesEffects[1 + i] = 1;
		}
		s->nWorldObjects = 1 + WORLD;
		s->CalcLinks();
		for (int i = 0; i < s->nWorldObjects; i++) s->CreateVertexBuffer(i, 0);
		for (int i = 0; i < ADDED; i++) {
			CObject3D* o = BenchBox(CVector{-0.5f, -0.5f, -0.5f}, CVector{0.5f, 0.5f, 0.5f});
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
