// Coplanar re-meshing of 25k, 50k and 100k triangles: OptimizeMeshBooleanTag(1) on a field of flat tiles (many
// regions of 128 triangles, the usual shape after a boolean or a BSP cut) and on one plane with a hole (a single
// region), against a peer that does the same region and boundary work with hash tables and no triangulation:
// faces are flooded through SetF012's links and each region's open edges are found by cancelling directed edges
// in an unordered_map.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mesh/Object3D.h"

namespace {

// Tiles of 8 x 8 quads (128 triangles), each with vertices of its own, tilted a little differently so that no
// two tiles are coplanar.
CObject3D* Tiles(int faces) {
	const int q = 8, perTile = 2 * q * q, tiles = (faces + perTile - 1) / perTile;
	const int vRow = q + 1, vTile = vRow * vRow;
	CObject3D* m = new CObject3D();
	m->Init(tiles * vTile, tiles * perTile);
	const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles))));
	int f = 0;
	for (int t = 0; t < tiles; t++) {
		const float ox = static_cast<float>(t % side) * 10.0f, oz = static_cast<float>(t / side) * 10.0f;
		const float tilt = 0.01f * static_cast<float>(t % 7);
		for (int j = 0; j < vRow; j++)
			for (int i = 0; i < vRow; i++) {
				CVector& p = m->Vertices[t * vTile + j * vRow + i].Stok;
				p.x = ox + static_cast<float>(i);
				p.z = oz + static_cast<float>(j);
				p.y = tilt * static_cast<float>(i);
			}
		for (int j = 0; j < q; j++)
			for (int i = 0; i < q; i++) {
				const int a = t * vTile + j * vRow + i, b = a + 1, c = a + vRow, d = c + 1;
				m->Faces[f++].Init(a, b, d);
				m->Faces[f++].Init(a, d, c);
			}
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

// One square plane of about 'faces' triangles with a square hole in the middle.
CObject3D* Plane(int faces) {
	const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(faces) / 2.0)));
	const int row = n + 1, h0 = n * 2 / 5, h1 = n * 3 / 5;
	CObject3D* m = new CObject3D();
	std::vector<int> tris;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			if (i >= h0 && i < h1 && j >= h0 && j < h1) continue;
			const int a = j * row + i, b = a + 1, c = a + row, d = c + 1;
			tris.insert(tris.end(), {a, b, d, a, d, c});
		}
	m->Init(row * row, static_cast<int>(tris.size() / 3));
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++) {
			CVector& p = m->Vertices[j * row + i].Stok;
			p.x = static_cast<float>(i);
			p.z = static_cast<float>(j);
		}
	for (int f = 0; f < m->nFaces; f++)
		m->Faces[f].Init(tris[3 * static_cast<size_t>(f)], tris[3 * static_cast<size_t>(f) + 1],
		                 tris[3 * static_cast<size_t>(f) + 2]);
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

void RunEngine(benchmark::State& st, CObject3D* src) {
	int out = 0;
	for (auto _ : st) {
		for (int i = 0; i < src->nFaces; i++) src->Faces[i].tag = 0;
		CObject3D* r = src->OptimizeMeshBooleanTag(1);
		out = r ? r->nFaces : -1;
		benchmark::DoNotOptimize(out);
		if (r) DeleteMesh(r);
	}
	st.counters["faces"] = src->nFaces;
	st.counters["out"] = out;
	DeleteMesh(src);
}

// Regions through the stored links, boundary by directed-edge cancellation in a hash map.
void RunPeer(benchmark::State& st, CObject3D* src) {
	size_t open = 0;
	for (auto _ : st) {
		src->SetF012();
		std::vector<int> region(static_cast<size_t>(src->nFaces), 0), stack, faces;
		open = 0;
		int r = 0;
		for (int s = 0; s < src->nFaces; s++) {
			if (region[static_cast<size_t>(s)]) continue;
			r++;
			const CVector n = src->Faces[s].Norm;
			faces.clear();
			stack.assign(1, s);
			region[static_cast<size_t>(s)] = r;
			while (!stack.empty()) {
				const int g = stack.back();
				stack.pop_back();
				faces.push_back(g);
				const CFace& f = src->Faces[g];
				for (int nb : {f.f01, f.f12, f.f20})
					if (nb >= 0 && !region[static_cast<size_t>(nb)] && src->Faces[nb].Norm.dot(n) > 1.0f - 1e-5f) {
						region[static_cast<size_t>(nb)] = r;
						stack.push_back(nb);
					}
			}
			std::unordered_map<uint64_t, int> edges;
			edges.reserve(faces.size() * 3);
			auto key = [](int a, int b) {
				return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
			};
			for (int g : faces) {
				const CFace& f = src->Faces[g];
				const int c[3] = {f.i0, f.i1, f.i2};
				for (int k = 0; k < 3; k++) {
					const int a = c[k], b = c[(k + 1) % 3];
					auto it = edges.find(key(b, a));
					if (it != edges.end()) edges.erase(it);
					else edges.emplace(key(a, b), g);
				}
			}
			open += edges.size();
		}
		benchmark::DoNotOptimize(open);
	}
	st.counters["faces"] = src->nFaces;
	st.counters["open"] = static_cast<double>(open);
	DeleteMesh(src);
}

void BM_RemeshTiles(benchmark::State& st) {
	RunEngine(st, Tiles(static_cast<int>(st.range(0))));
}
void BM_PeerTiles(benchmark::State& st) {
	RunPeer(st, Tiles(static_cast<int>(st.range(0))));
}
void BM_RemeshPlaneWithHole(benchmark::State& st) {
	RunEngine(st, Plane(static_cast<int>(st.range(0))));
}
void BM_PeerPlaneWithHole(benchmark::State& st) {
	RunPeer(st, Plane(static_cast<int>(st.range(0))));
}

} // namespace

BENCHMARK(BM_RemeshTiles)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerTiles)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemeshPlaneWithHole)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerPlaneWithHole)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
