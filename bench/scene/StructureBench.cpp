// The scene's structure queries: CalcLinks over n world objects (every pair is compared, so the time grows with
// the square of n), and the view occlusion test of a box against its natural peer, an Eigen loop of the same
// eight corner products through the view and projection matrices.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {

ZEB* Scene() {
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB));
		return new (p) ZEB;
	}();
	return scene;
}

// n unit cubes on a grid, two units apart: boxes that touch nothing, as the rooms of a large scene.
void Fill(ZEB* s, int n) {
	for (int i = 0; i < n; i++) {
		CObject3D* o = new CObject3D;
		o->Cube(1, 1, 1);
		o->Coo = CVector{2.0f * (i % 64), 0, 2.0f * (i / 64)};
		o->Calculate();
		s->WorldObjects[i] = o;
	}
	s->nWorldObjects = n;
}

void Empty(ZEB* s) {
	for (int i = 0; i < s->nWorldObjects; i++) {
		s->WorldObjects[i]->Free();
		delete s->WorldObjects[i];
		s->WorldObjects[i] = nullptr;
	}
	s->nWorldObjects = 0;
}

void BM_CalcLinks(benchmark::State& state) {
	ZEB* s = Scene();
	const int n = static_cast<int>(state.range(0));
	Fill(s, n);
	for (auto _ : state) {
		s->CalcLinks();
		benchmark::DoNotOptimize(s->Neighbours[0].count);
	}
	state.SetComplexityN(n);
	Empty(s);
}
BENCHMARK(BM_CalcLinks)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

struct Boxes {
	std::vector<CVector> lo, hi;
	Boxes() {
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> p(-200, 200), d(0.5f, 20);
		for (int i = 0; i < 1024; i++) {
			lo.push_back(CVector{p(rng), p(rng), p(rng)});
			hi.push_back(lo.back() + CVector{d(rng), d(rng), d(rng)});
		}
	}
};

void Camera(C3DAPIBASE& api) {
	api.ViewMatrix.Id();
	api.ViewMatrix.RotationDegre(10, 20, 0);
	api.ViewMatrix.Translation(0, 0, 50);
	api.ProjMatrix.Id();
	api.ProjMatrix.m[0] = 1.5f;
	api.ProjMatrix.m[5] = 2.0f;
	api.ProjMatrix.m[11] = 1.0f;
	api.ProjMatrix.m[14] = -0.1f;
	api.ProjMatrix.m[15] = 0.0f;
}

void BM_Occlusion(benchmark::State& state) {
	ZEB* s = Scene();
	C3DAPIBASE api;
	Camera(api);
	s->Renderer = &api;
	s->Eye = CVector{0, 0, -1e6f};
	s->Target = s->Eye;
	Boxes b;
	size_t i = 0, visible = 0;
	for (auto _ : state) {
		visible += s->Occlusion(b.lo[i], b.hi[i]);
		i = (i + 1) & 1023;
	}
	benchmark::DoNotOptimize(visible);
	state.SetItemsProcessed(state.iterations());
	s->Renderer = nullptr;
}
BENCHMARK(BM_Occlusion);

// The peer: the same eight corners through the same two matrices with Eigen, and the same counts.
void BM_EigenCorners(benchmark::State& state) {
	C3DAPIBASE api;
	Camera(api);
	using M4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
	const M4 V = Eigen::Map<const M4>(api.ViewMatrix.m), P = Eigen::Map<const M4>(api.ProjMatrix.m);
	Boxes b;
	size_t i = 0, visible = 0;
	for (auto _ : state) {
		int beyond = 0, behind = 0, l = 0, r = 0, d = 0, u = 0;
		for (int k = 0; k < 8; k++) {
			const Eigen::RowVector4f c(k & 1 ? b.hi[i].x : b.lo[i].x, k & 2 ? b.hi[i].y : b.lo[i].y,
			                           k & 4 ? b.hi[i].z : b.lo[i].z, 1.0f);
			Eigen::RowVector4f v = c * V;
			v /= v(3);
			float X = 0, Y = 0;
			beyond += v(2) > 10000.0f;
			if (v(2) >= 0) {
				v(3) = 1.0f;
				const Eigen::RowVector4f p = v * P;
				X = p(0) / p(3);
				Y = p(1) / p(3);
			} else {
				behind++;
			}
			l += X < -1;
			r += X > 1;
			d += Y < -1;
			u += Y > 1;
		}
		visible += !(beyond == 8 || behind == 8 || l == 8 || r == 8 || d == 8 || u == 8);
		i = (i + 1) & 1023;
	}
	benchmark::DoNotOptimize(visible);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EigenCorners);

} // namespace
