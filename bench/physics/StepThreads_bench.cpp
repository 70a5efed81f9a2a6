// The step on workers against the serial step, on worlds stepped frame after frame as a host steps them (1/60 s
// in 10 sub-steps): sparse cubes far from their planes (60, 200, 1,000), ball meshes with no partner (4, 16), a
// settled pile of 100 cubes and 200 cubes resting on a floor (tests/physics/ThreadScenes.h). Each scene with
// nThreads 0 (the serial step, the peer), 2 and -1 (one per processor the process may run on), the step choosing
// for itself whether to hand its passes over. Every run builds its world, settles it, steps it WARM_STEPS more
// untimed (the first choices a world makes) and times the same TIMED_STEPS steps after them, so each row times the
// same frames of the same world. Counters: handed_over, the share of the timed steps that ran on the workers, and
// lists, the nThreads the step resolved. Before the timing, once per scene, the serial step and the step always
// handed over (on 2 lists and on one per processor) must leave the same bodies and events, byte for byte, over
// the settling and 30 steps more, or the run stops.
#include <benchmark/benchmark.h>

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
	return k == Kind::SparseCubes || k == Kind::Meshes ? 1000 : 400;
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

void BM_SparseCubes(benchmark::State& state) {
	Frames(state, Kind::SparseCubes);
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

} // namespace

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
