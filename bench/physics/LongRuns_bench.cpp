// The energy runs over 10,000 steps of 1/60 s in 10 sub-steps, too long for the sanitized test run (which runs
// them shortened): (a) the elastic gas, 64 spheres (r 0.25, e 1, mu 0, g 0) in a closed box of six planes, against
// ODE on the same start (hash space, dWorldQuickStep at 1/600 s, dContactBounce 1); (b) the hinge pendulum, a
// sphere (r 0.5, m 1) on an arm of 1 from a world pivot started 0.1 rad out, against ODE's hinge (dWorldStep).
// The scenes are the reference tests' own (tests/physics/ReferenceScenes.h).
// Each run is one iteration; its figures are counters: the gas's kinetic energy at the end and at its highest over
// the start; the pendulum's energy growth from the first to the last period, its rate per sub-step and the rate
// that the explicit order gives, ln(1 + w^2 dt^2) with w^2 = m g L / (I + m L^2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ReferenceScenes.h"

namespace {

constexpr int STEPS = 10000;

void Report(benchmark::State& state, double E0, double end, double highest) {
	state.counters["energy_kept"] = end / E0;
	state.counters["energy_highest"] = highest / E0;
}

void BM_EngineGas(benchmark::State& state) {
	for (auto _ : state) {
		refscene::CEngineGas gas;
		const refscene::GasEnergy e = gas.Run(STEPS);
		Report(state, e.start, e.end, e.highest);
	}
}

void BM_OdeGas(benchmark::State& state) {
	for (auto _ : state) {
		refscene::COdeGas g;
		const double E0 = g.Energy();
		double highest = E0;
		for (int step = 0; step < STEPS; step++) {
			for (int k = 0; k < 10; k++) g.SubStep();
			highest = std::max(highest, g.Energy());
		}
		Report(state, E0, g.Energy(), highest);
	}
}

// [SECTION] Hinge pendulum
void ReportGrowth(benchmark::State& state, const std::vector<double>& e) {
	const std::pair<double, double> period = refscene::FirstAndLastPeriod(e);
	const double growth = period.second / period.first;
	const double substeps = static_cast<double>(e.size() - refscene::HINGE_PERIOD) * 10;
	state.counters["energy_growth"] = growth;
	state.counters["rate_over_expected"] = std::log(growth) / substeps / refscene::HingeExplicitRate();
}

void BM_EngineHinge(benchmark::State& state) {
	for (auto _ : state) {
		refscene::CEngineHinge hinge;
		ReportGrowth(state, hinge.Energies(STEPS));
	}
}

void BM_OdeHinge(benchmark::State& state) {
	for (auto _ : state) ReportGrowth(state, refscene::OdeHingeEnergies(STEPS));
}

} // namespace

BENCHMARK(BM_EngineGas)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OdeGas)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineHinge)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OdeHinge)->Iterations(1)->Unit(benchmark::kSecond);
