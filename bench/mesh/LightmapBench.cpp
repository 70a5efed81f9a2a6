// Light-map charts as every scene load builds them: a flat grid (one large chart, long outline) and a faceted
// sphere (thousands of small charts), each at several face counts beside the normal recomputation that the
// operation starts with, so the ratio shows what the charting adds on top of one pass over the mesh. Each pair is
// checked once (see SameResult.h): the charting leaves the same face normals as the recomputation alone, and on the
// grid finds its one chart.
#include <benchmark/benchmark.h>

#include <cmath>

#include "mesh/Object3D.h"

#include <string>

#include "../SameResult.h"

namespace {

// n x n quads in the x-z plane: 2 n^2 faces, all in one chart.
CObject3D* FlatGrid(int n) {
	CObject3D* m = new CObject3D();
	const int row = n + 1;
	m->Init(row * row, 2 * n * n);
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++)
			m->Vertices[j * row + i].Stok.Init(static_cast<float>(i), 0.0f, static_cast<float>(j));
	int f = 0;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const int a = j * row + i, b = a + 1, c = a + row, d = c + 1;
			m->Faces[f++].Init(a, b, d);
			m->Faces[f++].Init(a, d, c);
		}
	m->SetFaces();
	return m;
}

// Latitude-longitude sphere of s segments and s rings with shared vertices: 2 s^2 faces, one chart per quad.
CObject3D* FacetedSphere(int s) {
	CObject3D* m = new CObject3D();
	const int row = s + 1;
	m->Init(row * row, 2 * s * s);
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++) {
			const float th = 3.14159265f * (0.02f + 0.96f * j / s), ph = 6.2831853f * i / s;
			m->Vertices[j * row + i].Stok.Init(std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph));
		}
	int f = 0;
	for (int j = 0; j < s; j++)
		for (int i = 0; i < s; i++) {
			const int a = j * row + i, b = a + 1, c = a + row, d = c + 1;
			m->Faces[f++].Init(a, b, d);
			m->Faces[f++].Init(a, d, c);
		}
	m->SetFaces();
	return m;
}

void End(CObject3D* m) {
	m->Free();
	delete m;
}

// range(0) is the face count; the side is chosen to give it (2 side^2 faces)
int Side(int64_t faces) {
	return static_cast<int>(std::lround(std::sqrt(static_cast<double>(faces) / 2.0)));
}

template <CObject3D* (*Build)(int)> void CheckCharts(benchmark::State& st, const char* shape, int charts) {
	const std::string pair = std::string("charts / normals, ") + shape + " of " + std::to_string(st.range(0));
	sameresult::Once(pair, [&] {
		CObject3D* a = Build(Side(st.range(0)));
		CObject3D* b = Build(Side(st.range(0)));
		delete[] a->CalculateLightmapCoordinates(1);
		b->CalculateNormals(-1);
		int most = 0;
		for (int f = 0; f < a->nFaces; f++) {
			sameresult::Bytes(&a->Faces[f].Norm, sizeof(CVector), &b->Faces[f].Norm, sizeof(CVector),
			                  pair + ": face normals");
			if (a->Faces[f].tag > most) most = a->Faces[f].tag;
		}
		sameresult::Require(charts < 0 || most == charts, pair, std::to_string(most) + " charts found");
		End(a);
		End(b);
	});
}

// The charts a shape must give, or -1 for no count (the sphere's quads merge where neighbours are near coplanar).
int ChartsOf(CObject3D* (*build)(int)) {
	return build == FlatGrid ? 1 : -1;
}

template <CObject3D* (*Build)(int)> void BM_Charts(benchmark::State& st) {
	CheckCharts<Build>(st, Build == FlatGrid ? "grid" : "sphere", ChartsOf(Build));
	CObject3D* m = Build(Side(st.range(0)));
	for (auto _ : st) {
		CVector* r = m->CalculateLightmapCoordinates(1);
		benchmark::DoNotOptimize(r);
		delete[] r;
	}
	st.counters["faces"] = m->nFaces;
	End(m);
}

template <CObject3D* (*Build)(int)> void BM_Normals(benchmark::State& st) {
	CheckCharts<Build>(st, Build == FlatGrid ? "grid" : "sphere", ChartsOf(Build));
	CObject3D* m = Build(Side(st.range(0)));
	for (auto _ : st) {
		m->CalculateNormals(-1);
		benchmark::ClobberMemory();
	}
	st.counters["faces"] = m->nFaces;
	End(m);
}

} // namespace

BENCHMARK(BM_Charts<FlatGrid>)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals<FlatGrid>)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Charts<FacetedSphere>)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals<FacetedSphere>)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
