// Times the _M_ approximations against the C library functions they replace, and CMatrix products and
// inverses against Eigen's fixed-size 4x4 float matrices, on the same inputs in the same run.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "base/MathFast.h"
#include "base/Matrix.h"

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

template <float (*F)(float)>
void Apply(benchmark::State& state) {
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

BENCHMARK(Apply<_M_invsqrtf>)->Name("invsqrt/engine");
BENCHMARK(Apply<LibInvSqrt>)->Name("invsqrt/libm");
BENCHMARK(Apply<_M_sinf>)->Name("sin/engine");
BENCHMARK(Apply<LibSin>)->Name("sin/libm");
BENCHMARK(Apply<_M_atanf>)->Name("atan/engine");
BENCHMARK(Apply<LibAtan>)->Name("atan/libm");
BENCHMARK(Apply<FastAcos>)->Name("acos/engine");
BENCHMARK(Apply<LibAcos>)->Name("acos/libm");

CMatrix RandomMatrix(std::mt19937& rng) {
	std::uniform_real_distribution<float> u(-2.0f, 2.0f);
	CMatrix m;
	for (float& e : m.m) e = u(rng);
	return m;
}

using EMat = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

void MulEngine(benchmark::State& state) {
	std::mt19937 rng(2);
	CMatrix a = RandomMatrix(rng), b = RandomMatrix(rng);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		CMatrix c = a * b;
		benchmark::DoNotOptimize(c);
	}
}
void MulEigen(benchmark::State& state) {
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
	std::mt19937 rng(3);
	CMatrix a = RandomMatrix(rng);
	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		CMatrix c = a.Inverse4x4();
		benchmark::DoNotOptimize(c);
	}
}
void InverseEigen(benchmark::State& state) {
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
