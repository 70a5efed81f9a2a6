// The step on workers against the serial step, on worlds stepped frame after frame as a host steps them (1/60 s
// in 10 sub-steps): sparse cubes far from their planes (60, 200, 1,000), ball meshes with no partner (4, 16), a
// settled pile of 100 cubes, 200 cubes resting on a floor and the six shapes settled on two collision meshes (36
// and 96; tests/physics/ThreadScenes.h). Each scene with
// nThreads 0 (the serial step, the peer), 2 and -1 (one per processor the process may run on), the step choosing
// for itself whether to hand its passes over. Every run builds its world, settles it, steps it WARM_STEPS more
// untimed (the first choices a world makes) and times the same TIMED_STEPS steps after them, so each row times the
// same frames of the same world. Counters: handed_over, the share of the timed steps that ran on the workers, and
// lists, the nThreads the step resolved. Before the timing, once per scene, the serial step and the step always
// handed over (on 2 lists and on one per processor) must leave the same bodies and events, byte for byte, over
// the settling and 30 steps more, or the run stops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../SameResult.h"
#include "ThreadScenes.h"
#include "physics/PhysicThread.h"

namespace {

using threadscene::Kind;

constexpr int WARM_STEPS = 120;
constexpr int CHECK_STEPS = 30;

int TimedSteps(Kind k) {
	return k == Kind::SparseCubes || k == Kind::Meshes ? 1000 : k == Kind::MeshFloors ? 200 : 400;
}

std::vector<unsigned char> Run(Kind kind, int count, int threads, bool always) {
	const bool keep = PhysicThreadAlwaysHandOver;
	PhysicThreadAlwaysHandOver = always;
	threadscene::Scene s(kind, count, threads);
	std::vector<unsigned char> out;
	for (int k = 0; k < threadscene::SettleSteps(kind) + CHECK_STEPS; k++) {
		s.Step();
		s.AppendState(out);
	}
	PhysicThreadAlwaysHandOver = keep;
	return out;
}

void SameWorld(Kind kind, int count) {
	const std::string key = std::string(threadscene::Name(kind)) + " " + std::to_string(count);
	sameresult::Once(key, [&] {
		const std::vector<unsigned char> serial = Run(kind, count, 0, false);
		sameresult::Equal(Run(kind, count, 2, true), serial, key + ": handed over to 2 lists / serial");
		sameresult::Equal(Run(kind, count, -1, true), serial, key + ": handed over to one list a processor / serial");
	});
}

void Frames(benchmark::State& state, Kind kind) {
	const int count = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
	SameWorld(kind, count);
	threadscene::Scene s(kind, count, threads);
	for (int k = 0; k < threadscene::SettleSteps(kind) + WARM_STEPS; k++) s.Step();
	int handed = 0;
	for (auto _ : state) {
		s.Step();
		handed += s.w->handedOver ? 1 : 0;
	}
	state.counters["handed_over"] = static_cast<double>(handed) / static_cast<double>(state.iterations());
	state.counters["lists"] = s.w->nThreads;
	state.SetItemsProcessed(state.iterations());
}

// The same frames always handed over (PhysicThreadAlwaysHandOver): what the hand-over costs or saves on each
// scene, which the choice only takes where it saves.
void HandedOver(benchmark::State& state, Kind kind) {
	const bool keep = PhysicThreadAlwaysHandOver;
	PhysicThreadAlwaysHandOver = true;
	Frames(state, kind);
	PhysicThreadAlwaysHandOver = keep;
}

void BM_SparseCubes(benchmark::State& state) {
	Frames(state, Kind::SparseCubes);
}
void BM_HandedOverSparseCubes(benchmark::State& state) {
	HandedOver(state, Kind::SparseCubes);
}
void BM_HandedOverMeshes(benchmark::State& state) {
	HandedOver(state, Kind::Meshes);
}
void BM_HandedOverPile(benchmark::State& state) {
	HandedOver(state, Kind::Pile);
}
void BM_HandedOverRestingCubes(benchmark::State& state) {
	HandedOver(state, Kind::RestingCubes);
}
void BM_HandedOverMeshFloors(benchmark::State& state) {
	HandedOver(state, Kind::MeshFloors);
}
void BM_MeshFloors(benchmark::State& state) {
	Frames(state, Kind::MeshFloors);
}
void BM_Meshes(benchmark::State& state) {
	Frames(state, Kind::Meshes);
}
void BM_Pile(benchmark::State& state) {
	Frames(state, Kind::Pile);
}
void BM_RestingCubes(benchmark::State& state) {
	Frames(state, Kind::RestingCubes);
}

// A world's life as a host lives it: built (untimed), stepped `steps` times from as it was built, each step
// timed on its own, and freed (timed: the host pays for its workers' end). Sub-steps per step by pattern: 0 ten
// every step; 1 thirty and ten alternating (a host that catches up after every long frame); 2 thirty every
// tenth step, ten the others; 3 is 150 worlds of 20 steps of ten, made one after another (a level restarted).
// Manual time: the steps and the frees (of one life: 20-step and 200-step worlds live 30 and 5 times and their
// mean is taken). Counters: median_step and worst_step (microseconds, over every step of
// the run; the README compares the worst of a threaded run with the serial run's median), handed_over.
int SubSteps(int pattern, int step) {
	if (pattern == 1) return step % 2 == 0 ? 30 : 10;
	if (pattern == 2) return step % 10 == 9 ? 30 : 10;
	return 10;
}

void HostRun(benchmark::State& state, Kind kind) {
	const int threads = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
	const int steps = static_cast<int>(state.range(2)), pattern = static_cast<int>(state.range(3));
	// 150 worlds of 20 steps, or a number of lives of one world whose time is averaged (30 of 20 steps, 5 of 200)
	const int lives = pattern == 3 ? 1 : steps == 20 ? 30 : steps == 200 ? 5 : 1;
	const int worlds = pattern == 3 ? 150 : lives, each = pattern == 3 ? 20 : steps;
	std::vector<double> times;
	int handed = 0;
	for (auto _ : state) {
		double total = 0.0;
		for (int k = 0; k < worlds; k++) {
			auto s = std::make_unique<threadscene::Scene>(kind, count, threads);
			for (int j = 0; j < each; j++) {
				s->w->SetIterations(SubSteps(pattern, j));
				const auto t0 = std::chrono::steady_clock::now();
				s->Step();
				const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
				times.push_back(t);
				total += t;
				handed += s->w->handedOver ? 1 : 0;
			}
			const auto t0 = std::chrono::steady_clock::now();
			s.reset();
			total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		}
		state.SetIterationTime(total / lives);
	}
	std::vector<double> sorted = times;
	std::sort(sorted.begin(), sorted.end());
	state.counters["median_step"] = sorted.empty() ? 0.0 : 1e6 * sorted[sorted.size() / 2];
	state.counters["worst_step"] = sorted.empty() ? 0.0 : 1e6 * sorted.back();
	state.counters["handed_over"] =
	    times.empty() ? 0.0 : static_cast<double>(handed) / static_cast<double>(times.size());
}

void BM_HostSparseCubes(benchmark::State& state) {
	HostRun(state, Kind::SparseCubes);
}
void BM_HostMeshes(benchmark::State& state) {
	HostRun(state, Kind::Meshes);
}
void BM_HostPile(benchmark::State& state) {
	HostRun(state, Kind::Pile);
}
void BM_HostRestingCubes(benchmark::State& state) {
	HostRun(state, Kind::RestingCubes);
}

} // namespace

// nThreads, count, steps, sub-step pattern, nThreads varying fastest so that the three of one case run side by
// side: every scene over 20, 200 and 3,000 steps of ten sub-steps (30 worlds of 20 steps and 5 of 200, each a
// timed iteration); the varying sub-steps over 3,000 steps and the 150 short worlds on the scenes of up to 200
// bodies.
void HostRuns(benchmark::internal::Benchmark* b, const std::vector<int64_t>& counts) {
	for (int64_t c : counts) {
		for (int64_t steps : {20, 200, 3000})
			for (int64_t t : {0, 2, -1}) b->Args({t, c, steps, 0});
		if (c > 200) continue;
		for (int64_t t : {0, 2, -1}) b->Args({t, c, 20, 3});
	}
	b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
// The sub-steps varying: 3,000 steps of the sparse cubes, 1,000 of the pile and the resting cubes.
void VaryingRuns(benchmark::internal::Benchmark* b, const std::vector<int64_t>& counts, int64_t steps) {
	for (int64_t c : counts) {
		for (int64_t pattern : {1, 2})
			for (int64_t t : {0, 2, -1}) b->Args({t, c, steps, pattern});
	}
	b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_HostSparseCubes)->Apply([](benchmark::internal::Benchmark* b) { HostRuns(b, {60, 200, 1000}); });
BENCHMARK(BM_HostMeshes)->Apply([](benchmark::internal::Benchmark* b) { HostRuns(b, {4, 16}); });
BENCHMARK(BM_HostPile)->Apply([](benchmark::internal::Benchmark* b) { HostRuns(b, {100}); });
BENCHMARK(BM_HostRestingCubes)->Apply([](benchmark::internal::Benchmark* b) { HostRuns(b, {200}); });
BENCHMARK(BM_HostSparseCubes)->Apply([](benchmark::internal::Benchmark* b) { VaryingRuns(b, {60, 200}, 3000); });
BENCHMARK(BM_HostPile)->Apply([](benchmark::internal::Benchmark* b) { VaryingRuns(b, {100}, 1000); });
BENCHMARK(BM_HostRestingCubes)->Apply([](benchmark::internal::Benchmark* b) { VaryingRuns(b, {200}, 1000); });
BENCHMARK(BM_HandedOverSparseCubes)
    ->ArgsProduct({{60, 200, 1000}, {2}})
    ->Iterations(TimedSteps(Kind::SparseCubes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandedOverMeshes)
    ->ArgsProduct({{4, 16}, {2}})
    ->Iterations(TimedSteps(Kind::Meshes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandedOverPile)
    ->ArgsProduct({{100}, {2}})
    ->Iterations(TimedSteps(Kind::Pile))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandedOverRestingCubes)
    ->ArgsProduct({{200}, {2}})
    ->Iterations(TimedSteps(Kind::RestingCubes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_SparseCubes)
    ->ArgsProduct({{60, 200, 1000}, {0, 2, -1}})
    ->Iterations(TimedSteps(Kind::SparseCubes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Meshes)
    ->ArgsProduct({{4, 16}, {0, 2, -1}})
    ->Iterations(TimedSteps(Kind::Meshes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HandedOverMeshFloors)
    ->ArgsProduct({{36, 96}, {2}})
    ->Iterations(TimedSteps(Kind::MeshFloors))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MeshFloors)
    ->ArgsProduct({{36, 96}, {0, 2, -1}})
    ->Iterations(TimedSteps(Kind::MeshFloors))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Pile)
    ->ArgsProduct({{100}, {0, 2, -1}})
    ->Iterations(TimedSteps(Kind::Pile))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RestingCubes)
    ->ArgsProduct({{200}, {0, 2, -1}})
    ->Iterations(TimedSteps(Kind::RestingCubes))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
