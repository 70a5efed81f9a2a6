// The particle phase: one step (10 sub-steps) of 10,000 particles falling onto a plane with the relaxation off, and
// of 500 to 4,000 particles with it on (R 0.2), where every pair within a cell is scanned. No peer: the figures show
// the scaling. Items are steps. Each timed step starts from the rain built anew, untimed.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "physics/Particle.h"
#include "physics/Physic.h"

namespace {

std::unique_ptr<CPhysic> Rain(int n, float radius) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->AddPlan(0, -1, 0, 0, 0.3f, 0.3f);
	w->ParticlesInit(n);
	w->particleRadius = radius;
	w->particleIterations = 1;
	w->nearRelax = 0.5f;
	w->particleDamping = 0.99f;
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(-5, 5), h(-10, -1);
	for (int i = 0; i < n; i++) {
		CVector p, v;
		p.Init(u(rng), h(rng), u(rng));
		v.Init(0, 0.1f, 0);
		w->ParticlesAdd(p, v, 1, false);
	}
	return w;
}

void BM_FallingOntoAPlane(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	const float radius = static_cast<float>(state.range(1)) / 10;
	std::unique_ptr<CPhysic> w;
	for (auto _ : state) {
		// every timed step is the rain's first, not a step of particles already lying on the plane
		state.PauseTiming();
		w.reset();
		w = Rain(n, radius);
		state.ResumeTiming();
		w->CalculateScene();
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_FallingOntoAPlane)->Args({10000, 0})->Args({500, 2})->Args({1000, 2})->Args({2000, 2})->Args({4000, 2})
    ->Unit(benchmark::kMillisecond);
