// Render extensions: textured 3D quads drawn at once through Quad_MappingStok against a plain fixed-function
// loop drawing the same quads with glBegin / glEnd; the cost of one LightProjectMesh call into a buffer of the
// light-map set-up's size (12,000 vertices, 27,000 indices) with drawing switched off; the silhouette build and
// draw of DrawShadowVolume for casters of 1k, 4k and 16k faces (its face-across-edge and edge-list searches are
// linear scans, so the time grows with the square of the faces); and one LightShadowsMeshMapping2 call for a
// 1,000-triangle caster over a 5,000-face collision mesh.
// Needs a display (run under xvfb-run); the window is the platform's.

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"
#include "spatial/CollisionMesh.h"

namespace {

constexpr int QUADS = 256;
constexpr int SIZE = 64;

C3DAPI* Renderer() {
	static int state = 0;
	static C3DAPI* r = nullptr;
	if (!state) {
		int w = SIZE, h = SIZE;
		state = -1;
		if (OpenWindowC(0, 0, &w, &h, true) && GLDispatchLoadPlatform() == 0) {
			r = new C3DAPI;
			if (r->InitVideoWindowed(SIZE, SIZE, 0) == 1) {
				for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
				r->SetViewport(0, 0, SIZE, SIZE);
				state = 1;
			}
		}
	}
	return state > 0 ? r : nullptr;
}

// Corners of quad i in clip space (the view and projection are identities with y and z negated twice).
void Corners(int i, CVertex c[4]) {
	const float x = -0.9f + 0.05f * float(i % 32), y = -0.9f + 0.2f * float((i / 32) % 8);
	const float xs[4] = {x, x + 0.1f, x + 0.1f, x}, ys[4] = {y, y, y + 0.1f, y + 0.1f};
	const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
	for (int k = 0; k < 4; k++) {
		c[k].Stok.Init(xs[k], ys[k], 0.0f);
		c[k].Map.Init(us[k], vs[k]);
	}
}

bool Texture(C3DAPI* r) {
	static bool made = false;
	if (!made) {
		unsigned char t[16 * 16 * 4];
		for (int i = 0; i < 16 * 16 * 4; i++) t[i] = (unsigned char)(i * 37);
		made = r->CreateTexture(5, 16, 16, reinterpret_cast<const char*>(t), 16, 16, 1);
	}
	return made;
}

void BM_QuadMappingStok(benchmark::State& st) {
	C3DAPI* r = Renderer();
	if (!r || !Texture(r)) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
	r->SetTexture(5);
	r->SetParams(6, 1);
	r->SetParams(1, 0);
	std::vector<CVertex> c(4 * QUADS);
	for (int i = 0; i < QUADS; i++) Corners(i, &c[4 * i]);
	for (auto _ : st) {
		for (int i = 0; i < QUADS; i++) {
			CVertex* q = &c[4 * i];
			r->Quad_MappingStok(q, q + 1, q + 2, q + 3, 1, 1, 1, 0.03f);
		}
		glFinish();
	}
	r->SetParams(6, 0);
	st.SetItemsProcessed(st.iterations() * QUADS);
}
BENCHMARK(BM_QuadMappingStok)->Unit(benchmark::kMicrosecond);

void BM_FixedFunctionTexturedQuads(benchmark::State& st) {
	C3DAPI* r = Renderer();
	if (!r || !Texture(r)) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	GLD::UseProgramObjectARB(0);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_CULL_FACE);
	glEnable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(5)->getApiID());
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	std::vector<CVertex> c(4 * QUADS);
	for (int i = 0; i < QUADS; i++) Corners(i, &c[4 * i]);
	for (auto _ : st) {
		for (int i = 0; i < QUADS; i++) {
			glBegin(GL_QUADS);
			glColor4f(1, 1, 1, 0.03f);
			for (int k = 0; k < 4; k++) {
				const CVertex& v = c[4 * i + k];
				glTexCoord2f(v.Map.x, v.Map.y);
				glVertex3f(v.Stok.x, v.Stok.y, v.Stok.z);
			}
			glEnd();
		}
		glFinish();
	}
	glDisable(GL_BLEND);
	glDisable(GL_TEXTURE_2D);
	st.SetItemsProcessed(st.iterations() * QUADS);
}
BENCHMARK(BM_FixedFunctionTexturedQuads)->Unit(benchmark::kMicrosecond);

// n x n squares of two faces each, one texture per square, facing a light at the origin from z = 5.
CObject3D* Floor(int n, float side) {
	CObject3D* m = new CObject3D;
	m->Init(4 * n * n, 2 * n * n);
	for (int j = 0, k = 0; j < n; j++)
		for (int i = 0; i < n; i++, k++) {
			const float x = side * (float(i) - 0.5f * float(n)), y = side * (float(j) - 0.5f * float(n));
			const float xs[4] = {x, x + side, x + side, x}, ys[4] = {y, y, y + side, y + side};
			for (int c = 0; c < 4; c++) {
				m->Vertices[4 * k + c].Stok.Init(xs[c], ys[c], 5.0f);
				m->Vertices[4 * k + c].Map.Init(0.1f * xs[c], 0.1f * ys[c]);
			}
			m->Faces[2 * k].Init(4 * k, 4 * k + 1, 4 * k + 2);
			m->Faces[2 * k + 1].Init(4 * k, 4 * k + 2, 4 * k + 3);
			for (int f = 2 * k; f < 2 * k + 2; f++) {
				m->Faces[f].Norm.Init(0, 0, -1);
				m->Faces[f].nT = short(k % 7);
			}
		}
	m->SetFaces();
	return m;
}

void BM_LightProjectMesh(benchmark::State& st) {
	C3DAPI* r = Renderer();
	if (!r) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	CObject3D* floor = Floor(8, 1.0f);
	CCollisionMesh cm;
	cm.Init2(floor, 1.0f, 0.0f, 6);
	// the projector: a 20 x 20 grid of 800 faces one unit from the light
	CObject3D grid;
	grid.Init(21 * 21, 2 * 20 * 20);
	for (int j = 0; j <= 20; j++)
		for (int i = 0; i <= 20; i++) {
			grid.Vertices[i + 21 * j].Stok.Init(0.04f * i - 0.4f, 0.04f * j - 0.4f, 0.0f);
			grid.Vertices[i + 21 * j].Map.Init(0.05f * i, 0.05f * j);
		}
	for (int j = 0, f = 0; j < 20; j++)
		for (int i = 0; i < 20; i++) {
			const int a = i + 21 * j;
			grid.Faces[f++].Init(a, a + 22, a + 1);
			grid.Faces[f++].Init(a, a + 21, a + 22);
		}
	grid.SetFaces();
	grid.Coo.Init(0, 0, 1);
	CVertexBuffer buffer;
	buffer.Flags = 0x207;
	buffer.Init(12000, 27000);
	r->LargeBuffer3 = &buffer;
	r->Lights[0].position.Init(0, 0, 0);
	r->SetParams(17, 66);
	for (auto _ : st) {
		r->LightProjectMesh(0, &grid, &cm, 1);
		benchmark::DoNotOptimize(buffer.nIndicesDrawn);
	}
	st.counters["triangles"] = double(buffer.nIndicesDrawn / 3);
	r->SetParams(17, 65);
	r->LargeBuffer3 = &r->LargeBuffers[2];
	buffer.Release();
	grid.Free();
	cm.bsp.Free();
	floor->Free();
	delete floor;
}
BENCHMARK(BM_LightProjectMesh)->Unit(benchmark::kMillisecond);

// A sphere of about the given number of faces (2 n (n - 1) for n segments).
void SphereOfFaces(CObject3D* m, int faces) {
	int n = 2;
	while (2 * (n + 1) * n <= faces) n++;
	m->Sphere(1.0f, n);
}

void BM_ShadowVolumeSilhouette(benchmark::State& st) {
	C3DAPI* r = Renderer();
	if (!r) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	CObject3D sphere;
	SphereOfFaces(&sphere, int(st.range(0)));
	r->Lights[0].position.Init(3.0f, -4.0f, 5.0f);
	r->SetParams(4, 1);
	for (auto _ : st) {
		r->DrawShadowVolume(0, &sphere);
		glFinish();
	}
	r->SetParams(9, 20);
	st.counters["faces"] = double(sphere.nFaces);
	st.counters["edges"] = double(r->LargeBuffers[1].nIndicesDrawn / 6);
	sphere.Free();
}
BENCHMARK(BM_ShadowVolumeSilhouette)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_LightShadowsMeshMapping2(benchmark::State& st) {
	C3DAPI* r = Renderer();
	if (!r) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	CObject3D* floor = Floor(50, 0.2f); // 2,500 squares: 5,000 faces
	CCollisionMesh cm;
	cm.Init2(floor, 1.0f, 0.0f, 8);
	CObject3D caster;
	SphereOfFaces(&caster, 1000);
	for (int i = 0; i < caster.nVertices; i++) caster.Vertices[i].Stok = caster.Vertices[i].Stok * 0.3f;
	caster.Coo.Init(0.1f, 0.05f, 2.0f);
	r->Lights[0].position.Init(0, 0, 0);
	r->SetParams(17, 66);
	for (auto _ : st) {
		r->LightShadowsMeshMapping2(0, &caster, &cm);
		benchmark::DoNotOptimize(r->LargeBuffer3->nIndicesDrawn);
	}
	st.counters["triangles"] = double(r->LargeBuffer3->nIndicesDrawn / 3);
	r->SetParams(17, 65);
	caster.Free();
	cm.bsp.Free();
	floor->Free();
	delete floor;
}
BENCHMARK(BM_LightShadowsMeshMapping2)->Unit(benchmark::kMillisecond);

} // namespace
