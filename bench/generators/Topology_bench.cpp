// The accumulator's topology on flat grids of 7,500, 15,000 and 30,000 faces: SetTopo and a searched coplanar flood
// over the whole grid (both linear scans per edge or per face, so quadratic), against the mesh core's own face
// adjacency SetF012 on the same faces. SetTopo and SetF012 are checked once to give every face the same neighbours,
// and the flood to tag the whole grid, which is one flat region (see SameResult.h).
#include <benchmark/benchmark.h>

#include "generators/Generator.h"

#include <string>

#include "../SameResult.h"

namespace {

// A grid of w x h quads in the plane y = 0, two faces each, sharing its (w + 1)(h + 1) vertices.
struct Grid {
	CGenerator g;
	explicit Grid(int faces) {
		const int h = faces == 7500 ? 50 : (faces == 15000 ? 75 : 100);
		const int w = faces / (2 * h);
		g.maxVertices = (w + 1) * (h + 1);
		g.maxFaces = 2 * w * h;
		g.vertices = new CVertex[size_t(g.maxVertices)];
		g.faces = new CFace[size_t(g.maxFaces)];
		for (int j = 0; j <= h; j++)
			for (int i = 0; i <= w; i++) g.vertices[j * (w + 1) + i].Stok = CVector{float(i), 0.0f, float(j)};
		int f = 0;
		for (int j = 0; j < h; j++)
			for (int i = 0; i < w; i++) {
				const int a = j * (w + 1) + i, b = a + 1, c = a + w + 2, d = a + w + 1;
				g.faces[f++].Init(a, c, b);
				g.faces[f++].Init(a, d, c);
			}
		g.nVertices = g.maxVertices;
		g.nFaces = f;
		g.SetFaces();
		for (int i = 0; i < f; i++) FaceNormal(&g.faces[i], g.vertices);
	}
	~Grid() {
		delete[] g.vertices;
		delete[] g.faces;
	}
};

void CheckTopology(int faces) {
	sameresult::Once("topology/" + std::to_string(faces), [faces] {
		const std::string pair = "SetTopo / SetF012 on " + std::to_string(faces) + " faces";
		Grid grid(faces);
		grid.g.SetTopo();
		CObject3D* m = grid.g.pResObjet();
		m->SetF012();
		sameresult::Require(m->nFaces == grid.g.nFaces, pair, "face counts differ");
		for (int i = 0; i < m->nFaces; i++) {
			const CFace &a = grid.g.faces[i], &b = m->Faces[i];
			sameresult::Require(a.f01 == b.f01 && a.f12 == b.f12 && a.f20 == b.f20, pair,
			                    "the neighbours of face " + std::to_string(i) + " differ");
		}
		DeleteMesh(m);
		for (int i = 0; i < grid.g.nFaces; i++) grid.g.faces[i].tag = 0;
		grid.g.TagCoplanarFaces(0, 0, 1);
		for (int i = 0; i < grid.g.nFaces; i++)
			sameresult::Require(grid.g.faces[i].tag == 1, "searched flood on " + std::to_string(faces) + " faces",
			                    "face " + std::to_string(i) + " left out of the flat grid's region");
	});
}

void BM_SetTopo(benchmark::State& st) {
	CheckTopology(int(st.range(0)));
	Grid grid(int(st.range(0)));
	for (auto _ : st) {
		grid.g.SetTopo();
		benchmark::DoNotOptimize(grid.g.faces[0].f12);
	}
	st.SetComplexityN(st.range(0));
}

void BM_SearchedFlood(benchmark::State& st) {
	CheckTopology(int(st.range(0)));
	Grid grid(int(st.range(0)));
	for (auto _ : st) {
		for (int i = 0; i < grid.g.nFaces; i++) grid.g.faces[i].tag = 0;
		grid.g.TagCoplanarFaces(0, 0, 1);
		benchmark::DoNotOptimize(grid.g.faces[grid.g.nFaces - 1].tag);
	}
	st.SetComplexityN(st.range(0));
}

// The peer: the mesh core's adjacency of the same faces.
void BM_MeshSetF012(benchmark::State& st) {
	CheckTopology(int(st.range(0)));
	Grid grid(int(st.range(0)));
	CObject3D* m = grid.g.pResObjet();
	for (auto _ : st) {
		m->SetF012();
		benchmark::DoNotOptimize(m->Faces[0].f12);
	}
	st.SetComplexityN(st.range(0));
	DeleteMesh(m);
}

} // namespace

BENCHMARK(BM_SetTopo)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SearchedFlood)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_MeshSetF012)->Arg(7500)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();
