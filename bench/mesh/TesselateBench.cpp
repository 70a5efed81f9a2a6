// TesselateLength2 on grids of about 10k, 50k and 100k faces, against the same pass with the engine's linear
// edge list as its midpoint table (the layout the table keeps), on the smaller sizes where that is bearable. At the
// size both run, they are checked once to agree on the work (see SameResult.h): the pass adds one vertex for each
// edge the linear table holds.
#include <benchmark/benchmark.h>
#include <malloc.h> // mallopt: the same allocation path at every size

#include <vector>

#include "base/EdgeTable.h"
#include "mesh/Object3D.h"

#include <string>

#include "../SameResult.h"

namespace {

// glibc serves blocks below its (self-adjusting, at most 32 MiB) mmap threshold from reused heap and larger
// ones from fresh pages, so without this the 100k-face arrays alone would pay page faults on every call and the
// smaller sizes none. A fixed 1 MiB threshold makes every size take fresh pages, as a scene load does.
const bool kFreshPages = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;

// A bumped square grid of side 100 with n cells a side: 2 n^2 faces.
CObject3D* MakeGrid(int n) {
	CObject3D* g = new CObject3D();
	g->Grid(100, 100, n);
	unsigned seed = 7;
	for (int i = 0; i < g->nVertices; i++) {
		seed = seed * 1103515245u + 12345u;
		g->Vertices[i].Stok.y = static_cast<float>((seed >> 16) % 1000) * 0.0005f * (100.0f / n);
	}
	return g;
}

float Cell(int n) {
	return 100.0f / static_cast<float>(n);
}

void CheckSameEdges(int n);

void BM_TesselateLength2(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	CheckSameEdges(n);
	CObject3D* g = MakeGrid(n);
	const float x = 0.9f * Cell(n);
	for (auto _ : state) {
		CObject3D* r = g->TesselateLength2(x);
		benchmark::DoNotOptimize(r->Vertices);
		DeleteMesh(r);
	}
	state.counters["faces"] = g->nFaces;
	state.counters["fresh_pages"] = kFreshPages;
	state.SetComplexityN(g->nFaces);
	DeleteMesh(g);
}

// The linear table of a grid's cut edges, filled as TesselateLength2 classifies them; the corners' look-ups added up.
long LinearTable(const CObject3D* g, float x, EdgeList& tab) {
	tab.Init(3 * g->nFaces);
	long corners = 0;
	for (int i = 0; i < g->nFaces; i++) {
		const CFace& f = g->Faces[i];
		const CVector& p0 = g->Vertices[f.i0].Stok;
		const CVector& p1 = g->Vertices[f.i1].Stok;
		const CVector& p2 = g->Vertices[f.i2].Stok;
		const float A = (p1 - p0).Norme(), B = (p2 - p1).Norme(), C = (p0 - p2).Norme();
		if (!(A > x || B > x || C > x)) continue;
		tab.AddEdge(f.i0, f.i1);
		tab.AddEdge(f.i1, f.i2);
		tab.AddEdge(f.i2, f.i0);
	}
	for (int i = 0; i < g->nFaces; i++) {
		const CFace& f = g->Faces[i];
		corners += tab.WitchEdge(f.i0, f.i1) + tab.WitchEdge(f.i1, f.i2) + tab.WitchEdge(f.i2, f.i0);
	}
	return corners;
}

void CheckSameEdges(int n) {
	if (n != 71) return; // the one size both rows run
	sameresult::Once("cut edges", [n] {
		CObject3D* g = MakeGrid(n);
		const float x = 0.9f * Cell(n);
		CObject3D* r = g->TesselateLength2(x);
		EdgeList tab;
		LinearTable(g, x, tab);
		sameresult::Require(r->nVertices - g->nVertices == tab.nList, "TesselateLength2 / linear table",
		                    "the pass added " + std::to_string(r->nVertices - g->nVertices) + " vertices for " +
		                        std::to_string(tab.nList) + " cut edges");
		DeleteMesh(r);
		DeleteMesh(g);
	});
}

// The classification and the midpoint build of TesselateLength2 with the linear table: every insertion and
// every look-up scans the entries.
void BM_LinearTable(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	CheckSameEdges(n);
	CObject3D* g = MakeGrid(n);
	const float x = 0.9f * Cell(n);
	for (auto _ : state) {
		EdgeList tab;
		benchmark::DoNotOptimize(LinearTable(g, x, tab));
	}
	state.counters["faces"] = g->nFaces;
	DeleteMesh(g);
}
} // namespace

// 71, 158 and 224 cells a side: 10,082, 49,928 and 100,352 faces.
BENCHMARK(BM_TesselateLength2)->Arg(71)->Arg(158)->Arg(224)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_LinearTable)->Arg(36)->Arg(50)->Arg(71)->Unit(benchmark::kMillisecond);
