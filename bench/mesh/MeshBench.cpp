// Normals and ordering along the longest axis on grids of 0.25M, 0.5M and 1M vertices, each beside a plain
// reference loop doing the same work on the same arrays, to show that both grow linearly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "mesh/Object3D.h"

namespace {

// Grid of n x n quads over the x-z plane with a gentle bump, so the normals are not all equal.
CObject3D* Grid(int n) {
	CObject3D* m = new CObject3D();
	const int row = n + 1;
	m->Init(row * row, 2 * n * n);
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++)
			m->Vertices[j * row + i].Stok.Init(static_cast<float>(i), std::sin(0.01f * i) * std::cos(0.013f * j),
			                                   static_cast<float>(j));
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

void End(CObject3D* m) {
	m->Free();
	delete m;
}

int Side(int64_t vertices) {
	return static_cast<int>(std::sqrt(static_cast<double>(vertices))) - 1;
}

void BM_CalculateNormals(benchmark::State& state) {
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) {
		m->CalculateNormals(-1);
		benchmark::DoNotOptimize(m->Vertices[0].Norm.x);
	}
	state.SetItemsProcessed(state.iterations() * m->nFaces);
	End(m);
}

// The peer: the same sums with a plain cross product per face and a normalisation per vertex.
void BM_ReferenceNormals(benchmark::State& state) {
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) {
		for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Norm.Init(0, 0, 0);
		for (int i = 0; i < m->nFaces; i++) {
			CFace& f = m->Faces[i];
			const CVector& p0 = m->Vertices[f.i0].Stok;
			const CVector& p1 = m->Vertices[f.i1].Stok;
			const CVector& p2 = m->Vertices[f.i2].Stok;
			CVector e, g, n;
			e.Init(p2.x - p0.x, p2.y - p0.y, p2.z - p0.z);
			g.Init(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
			n.cross(e, g);
			n.Normalise();
			f.Norm = n;
			for (int c : {f.i0, f.i1, f.i2}) {
				CVector& v = m->Vertices[c].Norm;
				v.Init(v.x + n.x, v.y + n.y, v.z + n.z);
			}
		}
		for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Norm.Normalise();
		benchmark::DoNotOptimize(m->Vertices[0].Norm.x);
	}
	state.SetItemsProcessed(state.iterations() * m->nFaces);
	End(m);
}

void BM_ReorderY(benchmark::State& state) {
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) benchmark::DoNotOptimize(m->ReorderY());
	state.SetItemsProcessed(state.iterations() * m->nVertices);
	End(m);
}

// The peer: a stable sort of the vertices and of the faces by their coordinate along x, with the same copies and
// renumbering of corners.
void BM_ReferenceSort(benchmark::State& state) {
	CObject3D* m = Grid(Side(state.range(0)));
	std::vector<int> order(static_cast<size_t>(m->nVertices)), renum(static_cast<size_t>(m->nVertices));
	std::vector<int> forder(static_cast<size_t>(m->nFaces));
	std::vector<CVertex> vtmp(static_cast<size_t>(m->nVertices));
	std::vector<CFace> ftmp(static_cast<size_t>(m->nFaces));
	for (auto _ : state) {
		for (int i = 0; i < m->nFaces; i++) {
			CFace& f = m->Faces[i];
			f.work = (m->Vertices[f.i0].Stok.x + m->Vertices[f.i1].Stok.x + m->Vertices[f.i2].Stok.x) * 0.33333334f;
		}
		std::iota(forder.begin(), forder.end(), 0);
		std::stable_sort(forder.begin(), forder.end(),
		                 [&](int a, int b) { return m->Faces[a].work < m->Faces[b].work; });
		for (size_t i = 0; i < forder.size(); i++) ftmp[i] = m->Faces[forder[i]];
		std::iota(order.begin(), order.end(), 0);
		std::stable_sort(order.begin(), order.end(),
		                 [&](int a, int b) { return m->Vertices[a].Stok.x < m->Vertices[b].Stok.x; });
		for (size_t i = 0; i < order.size(); i++) {
			vtmp[i] = m->Vertices[order[i]];
			renum[static_cast<size_t>(order[i])] = static_cast<int>(i);
		}
		for (size_t i = 0; i < ftmp.size(); i++) {
			CFace& f = ftmp[i];
			f.i0 = renum[static_cast<size_t>(f.i0)];
			f.i1 = renum[static_cast<size_t>(f.i1)];
			f.i2 = renum[static_cast<size_t>(f.i2)];
			m->Faces[i] = f;
		}
		std::copy(vtmp.begin(), vtmp.end(), m->Vertices);
		m->SetFaces();
		benchmark::DoNotOptimize(m->Faces[0].p0);
	}
	state.SetItemsProcessed(state.iterations() * m->nVertices);
	End(m);
}

} // namespace

BENCHMARK(BM_CalculateNormals)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceNormals)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReorderY)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceSort)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);
