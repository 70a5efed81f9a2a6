// A 100k-face mesh into drawable buffers: the grouped conversion against a sort of the faces by group
// key into one index array, and the merged shadow-volume edge buffer against a plain hash-map adjacency
// build of the same edges. No GL: the buffers stay in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "../FirstCall.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"

namespace {

// A closed grid-like surface: a (n+1) x (n+1) vertex sheet, two triangles per cell, textures in bands.
CObject3D* Sheet(int n) {
	CObject3D* m = new CObject3D;
	m->Init((n + 1) * (n + 1), 2 * n * n);
	for (int y = 0; y <= n; y++)
		for (int x = 0; x <= n; x++) {
			CVertex& v = m->Vertices[y * (n + 1) + x];
			v.Stok.Init(float(x), float(y), float((x * 7 + y * 3) % 5) * 0.1f);
			v.Map = CVector2{float(x) / float(n), float(y) / float(n)};
		}
	int f = 0;
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
			for (int k = 0; k < 2; k++) {
				CFace& face = m->Faces[f++];
				if (k == 0)
					face.Init(a, c, b);
				else
					face.Init(b, c, d);
				face.nT = int16_t((x / 16 + y / 16) % 8);
				face.tag = (x / 64) % 2;
			}
		}
	m->SetFaces();
	for (int i = 0; i < m->nFaces; i++) FaceNormalePrecalcBase(&m->Faces[i], m);
	return m;
}

CObject3D* Mesh() {
	static CObject3D* mesh = Sheet(224); // 100,352 faces
	return mesh;
}

void BM_GroupedConversion(benchmark::State& st) {
	Mesh(); // built once, outside the timed loops
	auto api = std::make_unique<C3DAPIBASE>();
	for (auto _ : st) {
		CVertexBuffer* vb = api->CreateMultiGroupFrom(Mesh(), 0x87);
		benchmark::DoNotOptimize(vb->IndexMemory);
		vb->Release();
		delete vb;
	}
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

// The textbook way: a stable sort of the face numbers by (tag, texture) and one index array.
void BM_SortByKey(benchmark::State& st) {
	const CObject3D* m = Mesh();
	for (auto _ : st) {
		std::vector<int> order(size_t(m->nFaces));
		std::iota(order.begin(), order.end(), 0);
		std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
			const CFace &fa = m->Faces[a], &fb = m->Faces[b];
			return fa.tag != fb.tag ? fa.tag < fb.tag : fa.nT < fb.nT;
		});
		std::vector<int> indices(3 * size_t(m->nFaces));
		for (size_t i = 0; i < order.size(); i++) {
			const CFace& f = m->Faces[order[i]];
			indices[3 * i] = f.i0, indices[3 * i + 1] = f.i1, indices[3 * i + 2] = f.i2;
		}
		benchmark::DoNotOptimize(indices.data());
	}
	st.SetItemsProcessed(st.iterations() * m->nFaces);
}

void MergedEdgeBuffer() {
	CVertexBuffer vb;
	vb.CreateDegeneratedEdgesDynamicMerged(Mesh(), 0x100D | 0x2000);
	benchmark::DoNotOptimize(vb.Vertices);
	vb.Release();
}

// The same edges and their two faces through one hash map, written as quads without the engine's records.
void HashAdjacency() {
	const CObject3D* m = Mesh();
	std::unordered_map<uint64_t, int> index;
	index.reserve(size_t(m->nFaces) * 3);
	std::vector<int> ends, faces;
	for (int f = 0; f < m->nFaces; f++) {
		const int c[3] = {m->Faces[f].i0, m->Faces[f].i1, m->Faces[f].i2};
		for (int k = 0; k < 3; k++) {
			const int x = c[k], y = c[(k + 1) % 3];
			const uint64_t key = x < y ? (uint64_t(x) << 32 | uint32_t(y)) : (uint64_t(y) << 32 | uint32_t(x));
			auto [at, fresh] = index.emplace(key, int(faces.size() / 2));
			if (fresh) {
				ends.push_back(x), ends.push_back(y);
				faces.push_back(f), faces.push_back(-1);
			} else {
				faces[2 * size_t(at->second) + 1] = f;
			}
		}
	}
	std::vector<float> quads(ends.size() / 2 * 4 * 6);
	for (size_t e = 0; e < ends.size() / 2; e++) {
		const int v[4] = {ends[2 * e], ends[2 * e + 1], ends[2 * e + 1], ends[2 * e]};
		const CVector n1 = m->Faces[faces[2 * e]].Norm;
		const CVector n2 = faces[2 * e + 1] >= 0 ? m->Faces[faces[2 * e + 1]].Norm : n1 * -1.0f;
		for (int k = 0; k < 4; k++) {
			float* q = &quads[(4 * e + size_t(k)) * 6];
			const CVector& p = m->Vertices[v[k]].Stok;
			const CVector& n = k < 2 ? n1 : n2;
			q[0] = p.x, q[1] = p.y, q[2] = p.z, q[3] = n.x, q[4] = n.y, q[5] = n.z;
		}
	}
	benchmark::DoNotOptimize(quads.data());
}

// Steady state: a call after an earlier one, as a scene rebuilding its buffers makes it.
void BM_MergedEdgeBuffer(benchmark::State& st) {
	MergedEdgeBuffer();
	for (auto _ : st) MergedEdgeBuffer();
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

void BM_HashAdjacency(benchmark::State& st) {
	HashAdjacency();
	for (auto _ : st) HashAdjacency();
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

// First calls: each in a process of its own that has built nothing yet (see FirstCall.h).
template <void (*Build)()> void FirstCall(benchmark::State& st) {
	Mesh();
	for (auto _ : st) {
		const double s = firstcall::Seconds([] { return 0; }, [](int) { Build(); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

void BM_MergedEdgeBufferFirstCall(benchmark::State& st) {
	FirstCall<MergedEdgeBuffer>(st);
}

void BM_HashAdjacencyFirstCall(benchmark::State& st) {
	FirstCall<HashAdjacency>(st);
}

} // namespace

// The first calls run before anything else has built a buffer in this process (benchmarks run in the order
// they are registered here), so their children inherit nothing kept.
BENCHMARK(BM_MergedEdgeBufferFirstCall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HashAdjacencyFirstCall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GroupedConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergedEdgeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAdjacency)->Unit(benchmark::kMillisecond);

