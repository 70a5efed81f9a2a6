// Normals and ordering along the longest axis on grids of 0.25M, 0.5M and 1M vertices, each beside a plain
// reference loop doing the same work on the same arrays, to show that both grow linearly. Each pair is checked once,
// outside the timed loops, to give the same result (see SameResult.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "mesh/Object3D.h"

#include "../SameResult.h"
#include "SameMesh.h"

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

// The peer of the normals: the same sums with a plain cross product per face and a normalisation per vertex.
void ReferenceNormals(CObject3D* m) {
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
}

// The normals of both agree on every face and vertex within 1e-5 (the grid has no degenerate face, so the
// engine's corner fallback never applies; the sums may round differently).
void CheckNormals(benchmark::State& state) {
	const std::string pair = "normals/" + std::to_string(state.range(0));
	sameresult::Once(pair, [&] {
		CObject3D* a = Grid(Side(state.range(0)));
		CObject3D* b = Grid(Side(state.range(0)));
		a->CalculateNormals(-1);
		ReferenceNormals(b);
		for (int i = 0; i < a->nFaces; i++)
			sameresult::CloseAll(&a->Faces[i].Norm.x, &b->Faces[i].Norm.x, 3, 1e-5, pair, "face normals");
		for (int i = 0; i < a->nVertices; i++)
			sameresult::CloseAll(&a->Vertices[i].Norm.x, &b->Vertices[i].Norm.x, 3, 1e-5, pair, "vertex normals");
		End(a);
		End(b);
	});
}

void BM_CalculateNormals(benchmark::State& state) {
	CheckNormals(state);
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) {
		m->CalculateNormals(-1);
		benchmark::DoNotOptimize(m->Vertices[0].Norm.x);
	}
	state.SetItemsProcessed(state.iterations() * m->nFaces);
	End(m);
}

void BM_ReferenceNormals(benchmark::State& state) {
	CheckNormals(state);
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) {
		ReferenceNormals(m);
		benchmark::DoNotOptimize(m->Vertices[0].Norm.x);
	}
	state.SetItemsProcessed(state.iterations() * m->nFaces);
	End(m);
}

// The peer of the reordering: a stable sort of the vertices and of the faces by their coordinate along x, with
// the same copies and renumbering of corners, in work arrays kept from call to call.
struct SortWork {
	std::vector<int> order, renum, forder;
	std::vector<CVertex> vtmp;
	std::vector<CFace> ftmp;
	explicit SortWork(const CObject3D* m)
	    : order(static_cast<size_t>(m->nVertices)), renum(static_cast<size_t>(m->nVertices)),
	      forder(static_cast<size_t>(m->nFaces)), vtmp(static_cast<size_t>(m->nVertices)),
	      ftmp(static_cast<size_t>(m->nFaces)) {}
};

void ReferenceSort(CObject3D* m, SortWork& w) {
	for (int i = 0; i < m->nFaces; i++) {
		CFace& f = m->Faces[i];
		f.work = (m->Vertices[f.i0].Stok.x + m->Vertices[f.i1].Stok.x + m->Vertices[f.i2].Stok.x) * 0.33333334f;
	}
	std::iota(w.forder.begin(), w.forder.end(), 0);
	std::stable_sort(w.forder.begin(), w.forder.end(),
	                 [&](int a, int b) { return m->Faces[a].work < m->Faces[b].work; });
	for (size_t i = 0; i < w.forder.size(); i++) w.ftmp[i] = m->Faces[w.forder[i]];
	std::iota(w.order.begin(), w.order.end(), 0);
	std::stable_sort(w.order.begin(), w.order.end(),
	                 [&](int a, int b) { return m->Vertices[a].Stok.x < m->Vertices[b].Stok.x; });
	for (size_t i = 0; i < w.order.size(); i++) {
		w.vtmp[i] = m->Vertices[w.order[i]];
		w.renum[static_cast<size_t>(w.order[i])] = static_cast<int>(i);
	}
	for (size_t i = 0; i < w.ftmp.size(); i++) {
		CFace& f = w.ftmp[i];
		f.i0 = w.renum[static_cast<size_t>(f.i0)];
		f.i1 = w.renum[static_cast<size_t>(f.i1)];
		f.i2 = w.renum[static_cast<size_t>(f.i2)];
		m->Faces[i] = f;
	}
	std::copy(w.vtmp.begin(), w.vtmp.end(), m->Vertices);
	m->SetFaces();
}

// Both reorderings keep the mesh: the same vertex positions and the same faces as position triples in their
// winding; and each leaves its vertices in order along its axis (x for the peer; the engine's own choice of the
// longest axis, which on this square grid may be x or z).
void CheckReorder(benchmark::State& state) {
	const std::string pair = "reorder/" + std::to_string(state.range(0));
	sameresult::Once(pair, [&] {
		CObject3D* source = Grid(Side(state.range(0)));
		CObject3D* a = Grid(Side(state.range(0)));
		CObject3D* b = Grid(Side(state.range(0)));
		a->ReorderY();
		SortWork w(b);
		ReferenceSort(b, w);
		const auto kept = samemesh::Triangles(source);
		sameresult::Require(samemesh::Triangles(a) == kept, pair, "ours changed the mesh");
		sameresult::Require(samemesh::Triangles(b) == kept, pair, "the peer changed the mesh");
		auto sortedAlong = [](const CObject3D* m, int axis) {
			for (int i = 1; i < m->nVertices; i++)
				if ((&m->Vertices[i].Stok.x)[axis] < (&m->Vertices[i - 1].Stok.x)[axis]) return false;
			return true;
		};
		sameresult::Require(sortedAlong(b, 0), pair, "the peer's vertices are not in order along x");
		sameresult::Require(sortedAlong(a, 0) || sortedAlong(a, 1) || sortedAlong(a, 2), pair,
		                    "our vertices are in order along no axis");
		End(source);
		End(a);
		End(b);
	});
}

void BM_ReorderY(benchmark::State& state) {
	CheckReorder(state);
	CObject3D* m = Grid(Side(state.range(0)));
	for (auto _ : state) benchmark::DoNotOptimize(m->ReorderY());
	state.SetItemsProcessed(state.iterations() * m->nVertices);
	End(m);
}

void BM_ReferenceSort(benchmark::State& state) {
	CheckReorder(state);
	CObject3D* m = Grid(Side(state.range(0)));
	SortWork w(m);
	for (auto _ : state) {
		ReferenceSort(m, w);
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
