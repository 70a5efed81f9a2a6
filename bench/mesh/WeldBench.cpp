// Welding of triangle soups (every face owning its three corners) of 25k, 50k and 100k faces: ConvertLinear(1)
// against a hash-grid weld that merges corners falling into the same quantised cell, in steady state and, at 100k
// faces, on a first call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "../FirstCall.h"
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

// The peer: quantised positions into a hash map, the first vertex of each cell kept, the faces renumbered.
void HashGridWeld(const CObject3D* src) {
	const float cell = 1e-3f;
	std::unordered_map<uint64_t, int> grid;
	grid.reserve(static_cast<size_t>(src->nVertices));
	std::vector<int> remap(static_cast<size_t>(src->nVertices));
	int kept = 0;
	for (int i = 0; i < src->nVertices; i++) {
		const CVector& p = src->Vertices[i].Stok;
		const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.x / cell))) << 42) ^
		                     (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.y / cell)) & 0x1fffff) << 21) ^
		                     (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.z / cell))) & 0x1fffff);
		auto [it, fresh] = grid.try_emplace(key, kept);
		if (fresh) kept++;
		remap[static_cast<size_t>(i)] = it->second;
	}
	std::vector<int> faces;
	faces.reserve(static_cast<size_t>(3 * src->nFaces));
	for (int i = 0; i < src->nFaces; i++) {
		const CFace& f = src->Faces[i];
		faces.push_back(remap[static_cast<size_t>(f.i0)]);
		faces.push_back(remap[static_cast<size_t>(f.i1)]);
		faces.push_back(remap[static_cast<size_t>(f.i2)]);
	}
	benchmark::DoNotOptimize(faces.data());
	benchmark::DoNotOptimize(kept);
}

// Steady state: one untimed call first, then the timed ones, each on a fresh copy of the soup (the copy and the
// releases are not timed).
void BM_ConvertLinear(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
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
	HashGridWeld(src);
	for (auto _ : st) HashGridWeld(src);
	DeleteMesh(src);
}

// First calls: each in a process of its own that has welded nothing yet (see FirstCall.h); the copy of the soup
// is made there before the clock starts.
void BM_ConvertLinearFirstCall(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	for (auto _ : st) {
		const double s = firstcall::Seconds([src] { return src->Duplicate2(); }, [](CObject3D* m) { Weld(m); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	st.counters["faces"] = src->nFaces;
	DeleteMesh(src);
}

void BM_HashGridWeldFirstCall(benchmark::State& st) {
	CObject3D* src = Soup(SideFor(st));
	for (auto _ : st) {
		const double s = firstcall::Seconds([] { return 0; }, [src](int) { HashGridWeld(src); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	DeleteMesh(src);
}

} // namespace

// The first calls run before anything else has welded in this process (benchmarks run in the order they are
// registered here), so their children inherit nothing kept.
BENCHMARK(BM_ConvertLinearFirstCall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HashGridWeldFirstCall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ConvertLinear)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashGridWeld)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
