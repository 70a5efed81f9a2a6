// A 100k-face mesh into drawable buffers: the grouped conversion against a sort of the faces by group
// key into one index array, and the merged shadow-volume edge buffer against a plain hash-map adjacency
// build writing the same arrays. No GL: the buffers stay in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "../FirstCall.h"
#include "../SameResult.h"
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

// The textbook way: a stable sort of the face numbers by (tag, texture) and one index array.
std::vector<int> SortByKey(const CObject3D* m) {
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
	return indices;
}

// A triangle list as position triples, each rotated to start at its least corner, sorted.
using Corner = std::array<float, 3>;
std::vector<std::array<Corner, 3>> Triangles(const int32_t* indices, size_t n, const float* positions) {
	std::vector<std::array<Corner, 3>> t;
	for (size_t i = 0; i + 2 < n; i += 3) {
		std::array<Corner, 3> c;
		for (int k = 0; k < 3; k++) {
			const float* p = positions + 3 * size_t(indices[i + size_t(k)]);
			c[size_t(k)] = Corner{p[0], p[1], p[2]};
		}
		std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
		t.push_back(c);
	}
	std::sort(t.begin(), t.end());
	return t;
}

// Both draw the sheet's triangles, each once and in its winding, whatever order and vertex copies each uses.
void CheckSameTriangles() {
	sameresult::Once("grouped", [] {
		const std::string pair = "grouped conversion / sort by key";
		auto api = std::make_unique<C3DAPIBASE>();
		CVertexBuffer* vb = api->CreateMultiGroupFrom(Mesh(), 0x87);
		sameresult::Require(vb && vb->IndexMemory && vb->Vertices, pair, "no buffer");
		const std::vector<int> peer = SortByKey(Mesh());
		std::vector<float> positions(3 * size_t(Mesh()->nVertices));
		for (int v = 0; v < Mesh()->nVertices; v++) {
			const CVector& p = Mesh()->Vertices[v].Stok;
			positions[3 * size_t(v)] = p.x, positions[3 * size_t(v) + 1] = p.y, positions[3 * size_t(v) + 2] = p.z;
		}
		sameresult::Require(size_t(vb->nIndices) == peer.size(), pair, "index counts differ");
		sameresult::Require(Triangles(vb->IndexMemory, size_t(vb->nIndices), vb->Vertices) ==
		                        Triangles(peer.data(), peer.size(), positions.data()),
		                    pair, "the triangles differ");
		vb->Release();
		delete vb;
	});
}

void BM_GroupedConversion(benchmark::State& st) {
	CheckSameTriangles();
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

void BM_SortByKey(benchmark::State& st) {
	CheckSameTriangles();
	const CObject3D* m = Mesh();
	for (auto _ : st) {
		std::vector<int> indices = SortByKey(m);
		benchmark::DoNotOptimize(indices.data());
	}
	st.SetItemsProcessed(st.iterations() * m->nFaces);
}

constexpr unsigned EDGE_FLAGS = 0x100D | 0x2000;

void MergedEdgeBuffer() {
	CVertexBuffer vb;
	vb.CreateDegeneratedEdgesDynamicMerged(Mesh(), EDGE_FLAGS);
	benchmark::DoNotOptimize(vb.Vertices);
	vb.Release();
}

// The peer's output: what the merged edge buffer holds for these flags, in plain arrays.
struct EdgeArrays {
	std::vector<float> positions, normals, restNormals, texCoo;
	std::vector<int32_t> vertexOf, faceOf, indices;
};

// The same edge buffer through one hash map of undirected edges: every edge once in the direction of the first
// face that has it, the last later face on its other side, written as a quad (the second side's normal negated
// on an open edge) with its texture coordinates and source records, then the caps (each face with its negated
// normal, wound the other way), then the indices.
// The map and the work arrays are the caller's: kept from call to call in steady state, as the engine keeps its
// own, fresh on a first call.
struct AdjacencyWork {
	std::unordered_map<uint64_t, int> index;
	std::vector<int> ends, faces;
	EdgeArrays out;
};

void HashAdjacency(AdjacencyWork& work) {
	const CObject3D* m = Mesh();
	std::unordered_map<uint64_t, int>& index = work.index;
	index.clear();
	index.reserve(size_t(m->nFaces) * 3);
	std::vector<int>& ends = work.ends;
	std::vector<int>& faces = work.faces;
	ends.clear();
	faces.clear();
	EdgeArrays& out = work.out;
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
	const size_t E = ends.size() / 2, F = size_t(m->nFaces), V = 4 * E + 3 * F;
	out.positions.resize(3 * V);
	out.normals.resize(3 * V);
	out.restNormals.resize(3 * V);
	out.texCoo.resize(2 * V);
	out.vertexOf.resize(V);
	out.faceOf.resize(V);
	out.indices.resize(6 * E + 3 * F);
	auto put = [&](size_t v, const CVector& p, const CVector& n, float u, float w, int vertex, int face) {
		float* q = &out.positions[3 * v];
		q[0] = p.x, q[1] = p.y, q[2] = p.z;
		for (float* a : {&out.normals[3 * v], &out.restNormals[3 * v]}) a[0] = n.x, a[1] = n.y, a[2] = n.z;
		out.texCoo[2 * v] = u, out.texCoo[2 * v + 1] = w;
		out.vertexOf[v] = vertex;
		out.faceOf[v] = face;
	};
	for (size_t e = 0; e < E; e++) {
		const int f1 = faces[2 * e], f2 = faces[2 * e + 1];
		const int v[4] = {ends[2 * e], ends[2 * e + 1], ends[2 * e + 1], ends[2 * e]};
		const CVector n1 = m->Faces[f1].Norm;
		const CVector n2 = f2 >= 0 ? m->Faces[f2].Norm : n1 * -1.0f;
		const float c = f2 >= 0 ? 1.0f : 0.0f;
		for (int k = 0; k < 4; k++)
			put(4 * e + size_t(k), m->Vertices[v[k]].Stok, k < 2 ? n1 : n2, k < 2 ? 1.0f : c, 0.0f, v[k],
			    k < 2 ? f1 : (f2 >= 0 ? f2 : ~f1));
	}
	for (size_t f = 0; f < F; f++) {
		const CFace& face = m->Faces[f];
		const int c[3] = {face.i0, face.i1, face.i2};
		for (int k = 0; k < 3; k++)
			put(4 * E + 3 * f + size_t(k), m->Vertices[c[k]].Stok, face.Norm * -1.0f, 1.0f, 1.0f, c[k], ~int(f));
	}
	for (size_t e = 0; e < E; e++) {
		const int32_t v = int32_t(4 * e), t[6] = {v, v + 2, v + 1, v, v + 3, v + 2};
		std::copy(t, t + 6, &out.indices[6 * e]);
	}
	for (size_t f = 0; f < F; f++) {
		const int32_t v = int32_t(4 * E + 3 * f), t[3] = {v, v + 2, v + 1};
		std::copy(t, t + 3, &out.indices[6 * E + 3 * f]);
	}
	benchmark::DoNotOptimize(out.indices.data());
}

// A first call: everything fresh.
void HashAdjacency() {
	AdjacencyWork work;
	HashAdjacency(work);
}

// Steady state: the work kept from the call before.
void HashAdjacencyKept() {
	static AdjacencyWork* work = new AdjacencyWork;
	HashAdjacency(*work);
}

// The engine's buffer and the peer's arrays, compared array by array, byte for byte (the same copies of the same
// floats on both sides).
void CheckSameEdges() {
	const std::string pair = "merged edge buffer / hash adjacency";
	CVertexBuffer vb;
	vb.CreateDegeneratedEdgesDynamicMerged(Mesh(), EDGE_FLAGS);
	AdjacencyWork work;
	HashAdjacency(work);
	const EdgeArrays& peer = work.out;
	const size_t V = peer.vertexOf.size();
	sameresult::Require(size_t(vb.nVertices) == V && size_t(vb.nIndices) == peer.indices.size(), pair,
	                    "vertex or index counts differ");
	sameresult::Require(vb.Vertices && vb.Normals && vb.RestNormals && vb.TexCoo && vb.Work1 && vb.Work2 &&
	                        vb.IndexMemory,
	                    pair, "an array the peer writes is missing from the buffer");
	sameresult::Bytes(vb.Vertices, 3 * V * sizeof(float), peer.positions.data(), 3 * V * sizeof(float),
	                  pair + ": positions");
	sameresult::Bytes(vb.Normals, 3 * V * sizeof(float), peer.normals.data(), 3 * V * sizeof(float),
	                  pair + ": normals");
	sameresult::Bytes(vb.RestNormals, 3 * V * sizeof(float), peer.restNormals.data(), 3 * V * sizeof(float),
	                  pair + ": rest normals");
	sameresult::Bytes(vb.TexCoo, 2 * V * sizeof(float), peer.texCoo.data(), 2 * V * sizeof(float),
	                  pair + ": texture coordinates");
	sameresult::Bytes(vb.Work1, V * sizeof(int32_t), peer.vertexOf.data(), V * sizeof(int32_t),
	                  pair + ": vertex records");
	sameresult::Bytes(vb.Work2, V * sizeof(int32_t), peer.faceOf.data(), V * sizeof(int32_t), pair + ": face records");
	sameresult::Equal(std::vector<int32_t>(vb.IndexMemory, vb.IndexMemory + vb.nIndices), peer.indices,
	                  pair + ": indices");
	vb.Release();
}

void CheckEdgesOnce() {
	sameresult::Once("edges", CheckSameEdges);
}

// Steady state: a call after an earlier one, as a scene rebuilding its buffers makes it.
void BM_MergedEdgeBuffer(benchmark::State& st) {
	CheckEdgesOnce();
	MergedEdgeBuffer();
	for (auto _ : st) MergedEdgeBuffer();
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

void BM_HashAdjacency(benchmark::State& st) {
	CheckEdgesOnce();
	HashAdjacencyKept();
	for (auto _ : st) HashAdjacencyKept();
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

// First calls: each in a fresh run of the program that has built nothing yet (see FirstCall.h). The pair's check
// comes after the loop, which the fresh run never leaves.
template <void (*Build)()> void FirstCall(benchmark::State& st, const char* name) {
	Mesh();
	for (auto _ : st) {
		const double s = firstcall::Seconds(
		    name, [] { return 0; }, [](int) { Build(); });
		if (s < 0) {
			st.SkipWithError("the child process failed");
			break;
		}
		st.SetIterationTime(s);
	}
	CheckEdgesOnce();
	st.SetItemsProcessed(st.iterations() * Mesh()->nFaces);
}

void BM_MergedEdgeBufferFirstCall(benchmark::State& st) {
	FirstCall<MergedEdgeBuffer>(st, "BM_MergedEdgeBufferFirstCall");
}

void BM_HashAdjacencyFirstCall(benchmark::State& st) {
	FirstCall<HashAdjacency>(st, "BM_HashAdjacencyFirstCall");
}

} // namespace

BENCHMARK(BM_MergedEdgeBufferFirstCall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HashAdjacencyFirstCall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GroupedConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergedEdgeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAdjacency)->Unit(benchmark::kMillisecond);
