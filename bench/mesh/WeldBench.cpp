// Welding of triangle soups (every face owning its three corners) of 25k, 50k and 100k faces: ConvertLinear(1)
// against a hash-grid weld that merges corners falling into the same quantised cell, in steady state and, at 100k
// faces, on a first call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "../FirstCall.h"
#include "../SameResult.h"
#include "SameMesh.h"
#include "mesh/Object3D.h"

namespace {

// n x n quads on a gently bumped sheet, 2 n^2 faces, 6 n^2 vertices.
CObject3D* Soup(int n) {
	CObject3D* m = new CObject3D();
	m->Init(6 * n * n, 2 * n * n);
	auto at = [n](int i, int j) {
		CVector p;
		p.x = static_cast<float>(i) / static_cast<float>(n) * 10.0f;
		p.z = static_cast<float>(j) / static_cast<float>(n) * 10.0f;
		p.y = 0.3f * std::sin(p.x) * std::cos(p.z);
		return p;
	};
	int v = 0, f = 0;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const CVector q[6] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)};
			for (int k = 0; k < 2; k++) {
				for (int c = 0; c < 3; c++) m->Vertices[v + c].Stok = q[3 * k + c];
				m->Faces[f++].Init(v, v + 1, v + 2);
				v += 3;
			}
		}
	m->SetFaces();
	return m;
}

int SideFor(benchmark::State& st) {
	return static_cast<int>(std::lround(std::sqrt(static_cast<double>(st.range(0)) / 2.0)));
}

CObject3D* Weld(CObject3D* m) {
	CObject3D* w = m->ConvertLinear(1);
	benchmark::DoNotOptimize(w->nVertices);
	return w;
}

// The peer: quantised positions into a hash map, the first vertex of each cell kept whole, and the same welded
// mesh as ConvertLinear gives: a new mesh with the kept vertex records, the faces whose corners stay apart renumbered
// with their vertex pointers and unit normals, and each vertex's normal the unit sum of its faces' normals.
CObject3D* HashGridWeld(const CObject3D* src) {
	const float cell = 1e-3f;
	std::unordered_map<uint64_t, int> grid;
	grid.reserve(static_cast<size_t>(src->nVertices));
	std::vector<int> remap(static_cast<size_t>(src->nVertices));
	std::vector<int> first;
	first.reserve(static_cast<size_t>(src->nVertices));
	for (int i = 0; i < src->nVertices; i++) {
		const CVector& p = src->Vertices[i].Stok;
		const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.x / cell))) << 42) ^
		                     (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.y / cell)) & 0x1fffff) << 21) ^
		                     (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.z / cell))) & 0x1fffff);
		auto [it, fresh] = grid.try_emplace(key, static_cast<int>(first.size()));
		if (fresh) first.push_back(i);
		remap[static_cast<size_t>(i)] = it->second;
	}
	CObject3D* w = new CObject3D();
	w->nVertices = static_cast<int>(first.size());
	w->Vertices = new CVertex[first.size()];
	for (size_t k = 0; k < first.size(); k++) {
		w->Vertices[k] = src->Vertices[first[k]];
		w->Vertices[k].Norm = CVector();
	}
	int kept = 0;
	for (int i = 0; i < src->nFaces; i++) {
		const CFace& f = src->Faces[i];
		const int a = remap[static_cast<size_t>(f.i0)], b = remap[static_cast<size_t>(f.i1)],
		          c = remap[static_cast<size_t>(f.i2)];
		if (a != b && b != c && a != c) kept++;
	}
	w->nFaces = kept;
	w->Faces = new CFace[static_cast<size_t>(kept)];
	CFace* out = w->Faces;
	for (int i = 0; i < src->nFaces; i++) {
		const CFace& f = src->Faces[i];
		const int a = remap[static_cast<size_t>(f.i0)], b = remap[static_cast<size_t>(f.i1)],
		          c = remap[static_cast<size_t>(f.i2)];
		if (a == b || b == c || a == c) continue;
		CFace& t = *out++;
		t = f;
		t.Init(a, b, c);
		t.p0 = &w->Vertices[a];
		t.p1 = &w->Vertices[b];
		t.p2 = &w->Vertices[c];
		CVector n;
		n.cross(w->Vertices[c].Stok - w->Vertices[a].Stok, w->Vertices[b].Stok - w->Vertices[a].Stok);
		n.Normalise();
		t.Norm = n;
		for (CVertex* v : {t.p0, t.p1, t.p2}) v->Norm = v->Norm + n;
	}
	for (int v = 0; v < w->nVertices; v++) w->Vertices[v].Norm.Normalise();
	benchmark::DoNotOptimize(w->Faces);
	return w;
}

// The two welds of a soup agree on what both must keep, whatever order each gives its records: the same count
// of vertices and of faces, the same positions, the same normal at each position (within 1e-5, the sums run in
// different orders) and the same faces as position triples, each in its winding.
void CheckSameWeld(CObject3D* src, const std::string& pair) {
	CObject3D* copy = src->Duplicate2();
	CObject3D* ours = copy->ConvertLinear(1);
	CObject3D* peer = HashGridWeld(src);
	sameresult::Require(ours->nVertices == peer->nVertices, pair,
	                    "vertices " + std::to_string(ours->nVertices) + " against " + std::to_string(peer->nVertices));
	sameresult::Require(ours->nFaces == peer->nFaces, pair,
	                    "faces " + std::to_string(ours->nFaces) + " against " + std::to_string(peer->nFaces));
	auto normals = [&](const CObject3D* m) {
		std::map<samemesh::Position, CVector> byPosition;
		for (int v = 0; v < m->nVertices; v++) byPosition[samemesh::At(m->Vertices[v].Stok)] = m->Vertices[v].Norm;
		return byPosition;
	};
	const auto a = normals(ours), b = normals(peer);
	sameresult::Require(a.size() == b.size() && a.size() == static_cast<size_t>(ours->nVertices), pair,
	                    "a kept position is held twice");
	for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
		sameresult::Require(i->first == j->first, pair, "the kept positions differ");
		sameresult::CloseAll(&i->second.x, &j->second.x, 3, 1e-5, pair, "vertex normals");
	}
	sameresult::Require(samemesh::Triangles(ours) == samemesh::Triangles(peer), pair, "the faces differ");
	DeleteMesh(ours);
	DeleteMesh(peer);
	DeleteMesh(copy);
}

void CheckOnce(CObject3D* src, benchmark::State& st) {
	const std::string pair = "weld/" + std::to_string(st.range(0));
	sameresult::Once(pair, [&] { CheckSameWeld(src, pair); });
}

// Steady state: one untimed call first, then the timed ones, each on a fresh copy of the soup (the copy and the
// releases are not timed).
void BM_ConvertLinear(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	CheckOnce(src, st);
	{
		CObject3D* m = src->Duplicate2();
		DeleteMesh(Weld(m));
		DeleteMesh(m);
	}
	for (auto _ : st) {
		st.PauseTiming();
		CObject3D* m = src->Duplicate2();
		st.ResumeTiming();
		CObject3D* w = Weld(m);
		st.PauseTiming();
		DeleteMesh(w);
		DeleteMesh(m);
		st.ResumeTiming();
	}
	st.counters["faces"] = src->nFaces;
	DeleteMesh(src);
}

void BM_HashGridWeld(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	CheckOnce(src, st);
	DeleteMesh(HashGridWeld(src));
	for (auto _ : st) {
		CObject3D* w = HashGridWeld(src);
		st.PauseTiming();
		DeleteMesh(w);
		st.ResumeTiming();
	}
	DeleteMesh(src);
}

// First calls: each in a fresh run of the program that has welded nothing yet (see FirstCall.h); the copy of the
// soup is made there before the clock starts. The pair's check comes after the loop, which the fresh run never
// leaves, so it runs in this process alone.
void BM_ConvertLinearFirstCall(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	for (auto _ : st) {
		const double s = firstcall::Seconds(
		    "BM_ConvertLinearFirstCall", [src] { return src->Duplicate2(); }, [](CObject3D* m) { Weld(m); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	CheckOnce(src, st);
	st.counters["faces"] = src->nFaces;
	DeleteMesh(src);
}

void BM_HashGridWeldFirstCall(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	for (auto _ : st) {
		const double s = firstcall::Seconds(
		    "BM_HashGridWeldFirstCall", [] { return 0; }, [src](int) { HashGridWeld(src); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	CheckOnce(src, st);
	DeleteMesh(src);
}

} // namespace

BENCHMARK(BM_ConvertLinearFirstCall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HashGridWeldFirstCall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ConvertLinear)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashGridWeld)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
