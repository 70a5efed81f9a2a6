// Shadow queries of a light built from 5,000 occluder squares (10,000 faces, one tree per square, as the
// scene's lighting builds them), against the natural peer: a segment from the point to the light tested
// against every occluder triangle (Moller-Trumbore). Threads 1, 2, 4 and 8 each query through their own
// duplicate of the light, as the light-map workers do. The two answers are compared once on every point before
// anything is timed (see SameResult.h).
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../../tests/spatial/LightScenes.h"
#include "spatial/BSPLight.h"

#include "../SameResult.h"

namespace {

const CVector LIGHT{0.5f, -0.3f, 40.0f};
constexpr int SQUARES = 5000;

struct Scene {
	CBSPLight light;
	std::vector<CTriangle> faces;
	std::vector<CVector> points;
	Scene() {
		std::mt19937 rng(2024);
		std::uniform_real_distribution<float> u(-50.0f, 50.0f), h(0.0f, 10.0f), s(0.2f, 0.6f);
		for (int i = 0; i < SQUARES; i++) {
			const float cx = u(rng), cy = u(rng), cz = h(rng), r = s(rng);
			std::vector<CVector> sq = {CVector{cx - r, cy - r, cz}, CVector{cx + r, cy - r, cz},
			                           CVector{cx + r, cy + r, cz}, CVector{cx - r, cy + r, cz}};
			CList<CTriangles> groups;
			const CVector c{cx, cy, cz};
			lightscenes::ShadowGroups(&groups, sq, LIGHT, c + (c - LIGHT) * 0.01f);
			CVector lp = LIGHT;
			light.Add(&groups, lp);
			faces.push_back(CTriangle{sq[0], sq[1], sq[2]});
			faces.push_back(CTriangle{sq[0], sq[2], sq[3]});
		}
		for (int i = 0; i < 4096; i++) points.push_back(CVector{u(rng), u(rng), -0.5f});
	}
};

bool SegmentHits(const CVector& o, const CVector& e, const CTriangle& t) {
	using lightscenes::Cross;
	using lightscenes::Dot;
	const CVector dir = e - o;
	const CVector e1 = t.p1 - t.p0, e2 = t.p2 - t.p0;
	const CVector pv = Cross(dir, e2);
	const float det = Dot(e1, pv);
	if (std::fabs(det) < 1e-12f) return false;
	const float inv = 1.0f / det;
	const CVector tv = o - t.p0;
	const float u = Dot(tv, pv) * inv;
	if (u < 0.0f || u > 1.0f) return false;
	const CVector qv = Cross(tv, e1);
	const float v = Dot(dir, qv) * inv;
	if (v < 0.0f || u + v > 1.0f) return false;
	const float k = Dot(e2, qv) * inv;
	return k > 0.0f && k < 1.0f;
}

bool BruteLighted(const Scene& s, const CVector& p) {
	for (const CTriangle& t : s.faces)
		if (SegmentHits(p, LIGHT, t)) return false;
	return true;
}

// Built once, shared read-only by every run and thread. The trees and the brute force answer alike on every point
// but at most 8 of the 4,096, which lie within a hair of a shadow's edge (the trees' planes and the triangles'
// edges round differently there).
Scene& TheScene() {
	static Scene* s = [] {
		Scene* x = new Scene;
		CBSPLight copy;
		copy.Duplicate(&x->light);
		int differ = 0;
		for (CVector p : x->points) differ += copy.Lighted(p) != BruteLighted(*x, p);
		copy.Free();
		sameresult::Require(differ <= 8, "light trees / brute force",
		                    std::to_string(differ) + " of the 4,096 points answered otherwise");
		return x;
	}();
	return *s;
}

void BM_LightTrees(benchmark::State& state) {
	Scene& s = TheScene();
	CBSPLight mine;
	{
		static std::mutex m; // Duplicate moves the source's cursor
		std::lock_guard<std::mutex> g(m);
		mine.Duplicate(&s.light);
	}
	size_t i = static_cast<size_t>(state.thread_index()) * 997;
	int lit = 0;
	for (auto _ : state) {
		CVector p = s.points[i++ % s.points.size()];
		lit += mine.Lighted(p);
	}
	benchmark::DoNotOptimize(lit);
	state.SetItemsProcessed(state.iterations());
	state.counters["lit"] = static_cast<double>(lit) / static_cast<double>(state.iterations());
	mine.Free();
}

void BM_BruteForceSegments(benchmark::State& state) {
	Scene& s = TheScene();
	size_t i = static_cast<size_t>(state.thread_index()) * 997;
	int lit = 0;
	for (auto _ : state) {
		const CVector& p = s.points[i++ % s.points.size()];
		bool hit = false;
		for (const CTriangle& t : s.faces)
			if (SegmentHits(p, LIGHT, t)) {
				hit = true;
				break;
			}
		lit += !hit;
	}
	benchmark::DoNotOptimize(lit);
	state.SetItemsProcessed(state.iterations());
	state.counters["lit"] = static_cast<double>(lit) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_LightTrees)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_BruteForceSegments)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_MAIN();
