// Times the _M_ approximations against the C library functions they replace, and CMatrix products and
// inverses against Eigen's fixed-size 4x4 float matrices, on the same inputs in the same run. Each pair is checked
// once to agree within the approximation's stated tolerance (see SameResult.h).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/MathFast.h"
#include "base/Matrix.h"

#include "../SameResult.h"

namespace {

const std::vector<float>& Inputs() {
	static const std::vector<float> v = [] {
		std::vector<float> r(4096);
		std::mt19937 rng(1);
		std::uniform_real_distribution<float> u(0.001f, 3.0f);
		for (float& x : r) x = u(rng);
		return r;
	}();
	return v;
}

template <float (*F)(float)> void Apply(benchmark::State& state) {
	const std::vector<float>& in = Inputs();
	for (auto _ : state) {
		float s = 0.0f;
		for (float x : in) s += F(x);
		benchmark::DoNotOptimize(s);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

float LibInvSqrt(float x) {
	return 1.0f / std::sqrt(x);
}
float LibSin(float x) {
	return std::sin(x);
}
float LibAtan(float x) {
	return std::atan(x);
}
float LibAcos(float x) {
	return std::acos(x * 0.33f);
}
float FastAcos(float x) {
	return _M_acosf(x * 0.33f);
}

// A pair: the approximation, the library function, and the tolerance within which they agree over the inputs
// (0.001 to 3), absolute, or relative above magnitude 1: each approximation's largest error there, rounded up
// (4.7e-6, 0.056, 2.0e-4 and 4.6e-5 when measured).
struct Approximation {
	const char* name;
	double tolerance;
	float (*ours)(float);
	float (*peer)(float);
};
constexpr Approximation INVSQRT{"invsqrt", 1e-5, _M_invsqrtf, LibInvSqrt};
constexpr Approximation SIN{"sin", 6e-2, _M_sinf, LibSin};
constexpr Approximation ATAN{"atan", 3e-4, _M_atanf, LibAtan};
constexpr Approximation ACOS{"acos", 1e-4, FastAcos, LibAcos};

template <const Approximation& P, bool Engine> void Pair(benchmark::State& state) {
	sameresult::Once(P.name, [] {
		for (float x : Inputs())
			sameresult::Close(P.ours(x), P.peer(x), P.tolerance, P.name, "at x = " + std::to_string(x));
	});
	Apply<Engine ? P.ours : P.peer>(state);
}

BENCHMARK_TEMPLATE2(Pair, INVSQRT, true)->Name("invsqrt/engine");
BENCHMARK_TEMPLATE2(Pair, INVSQRT, false)->Name("invsqrt/libm");
BENCHMARK_TEMPLATE2(Pair, SIN, true)->Name("sin/engine");
BENCHMARK_TEMPLATE2(Pair, SIN, false)->Name("sin/libm");
BENCHMARK_TEMPLATE2(Pair, ATAN, true)->Name("atan/engine");
BENCHMARK_TEMPLATE2(Pair, ATAN, false)->Name("atan/libm");
BENCHMARK_TEMPLATE2(Pair, ACOS, true)->Name("acos/engine");
BENCHMARK_TEMPLATE2(Pair, ACOS, false)->Name("acos/libm");

CMatrix RandomMatrix(std::mt19937& rng) {
	std::uniform_real_distribution<float> u(-2.0f, 2.0f);
	CMatrix m;
	for (float& e : m.m) e = u(rng);
	return m;
}

using EMat = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

// The engine's product and inverse equal Eigen's on the benchmarks' matrices within 1e-4 (float sums in another
// order; the inverse through other pivots).
void CheckMatrices() {
	sameresult::Once("matrices", [] {
		std::mt19937 r2(2), r3(3);
		const CMatrix a = RandomMatrix(r2), b = RandomMatrix(r2), i = RandomMatrix(r3);
		const CMatrix c = a * b, ci = i.Inverse4x4();
		const EMat ec = Eigen::Map<const EMat>(a.m) * Eigen::Map<const EMat>(b.m);
		const EMat ei = Eigen::Map<const EMat>(i.m).inverse();
		sameresult::CloseAll(c.m, ec.data(), 16, 1e-4, "mat4_mul", "product elements");
		sameresult::CloseAll(ci.m, ei.data(), 16, 1e-4, "mat4_inverse", "inverse elements");
	});
}

void MulEngine(benchmark::State& state) {
	CheckMatrices();
	std::mt19937 rng(2);
	CMatrix a = RandomMatrix(rng), b = RandomMatrix(rng);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		CMatrix c = a * b;
		benchmark::DoNotOptimize(c);
	}
}
void MulEigen(benchmark::State& state) {
	CheckMatrices();
	std::mt19937 rng(2);
	const CMatrix a0 = RandomMatrix(rng), b0 = RandomMatrix(rng);
	EMat a = Eigen::Map<const EMat>(a0.m), b = Eigen::Map<const EMat>(b0.m);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		EMat c = a * b;
		benchmark::DoNotOptimize(c);
	}
}
void InverseEngine(benchmark::State& state) {
	CheckMatrices();
	std::mt19937 rng(3);
	CMatrix a = RandomMatrix(rng);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		CMatrix c = a.Inverse4x4();
		benchmark::DoNotOptimize(c);
	}
}
void InverseEigen(benchmark::State& state) {
	CheckMatrices();
	std::mt19937 rng(3);
	const CMatrix a0 = RandomMatrix(rng);
	EMat a = Eigen::Map<const EMat>(a0.m);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		EMat c = a.inverse();
		benchmark::DoNotOptimize(c);
	}
}
BENCHMARK(MulEngine)->Name("mat4_mul/engine");
BENCHMARK(MulEigen)->Name("mat4_mul/eigen");
BENCHMARK(InverseEngine)->Name("mat4_inverse/engine");
BENCHMARK(InverseEigen)->Name("mat4_inverse/eigen");

} // namespace
