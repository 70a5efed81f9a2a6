// Times an emulated "M4X4 oPos, v0, c0" over 20,000 vertices against a plain C++ loop computing the
// same product with the same summation order, on the same input in the same run. Both are checked once to give the
// same positions, bit for bit (see SameResult.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "shader/EmulatedVertexProgram.h"

#include "../SameResult.h"

namespace {

constexpr int kCount = 20000;

// The fixed seed gives the same values on every run; positions are drawn before the matrix from
// one generator, so swapping the two loops changes both.
struct Input {
	std::vector<float> positions;
	CMatrix matrix;
	Input() : positions(3 * kCount) {
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> u(-10.0f, 10.0f);
		for (float& v : positions) v = u(rng);
		for (float& v : matrix.m) v = u(rng);
	}
};

const Input& Data() {
	static const Input input;
	return input;
}

// The matrix is set at constant 0 because the instruction reads it from c0 on.
std::unique_ptr<CEmulatedVertexProgram> Program(const Input& in) {
	auto program = std::make_unique<CEmulatedVertexProgram>();
	program->Init();
	program->Set(0, in.matrix);
	program->Add(EVP_M4X4, "oPos", "v0", "c0");
	return program;
}

void Run(CEmulatedVertexProgram& program, const Input& in) {
	program.Exec(kCount, in.positions.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 0,
	             nullptr, nullptr, 0);
}

// Treats each point as a row vector with w = 1: for j = 1 it combines m[1], m[5], m[9] and m[13].
// The brackets fix the order of the float additions; regrouping them can change the last bits and
// break the byte comparison.
void PlainLoop(const Input& in, std::vector<float>& out) {
	const float* m = in.matrix.m;
	for (int v = 0; v < kCount; v++) {
		const float* p = &in.positions[3 * size_t(v)];
		for (int j = 0; j < 3; j++)
			out[3 * size_t(v) + j] = (p[0] * m[j] + p[1] * m[4 + j]) + (p[2] * m[8 + j] + 1.0f * m[12 + j]);
	}
}

// Both benchmarks call this before their timed loop, so the check also happens when a filter
// selects just one of them.
void CheckSamePositions() {
	sameresult::Once("transform", [] {
		const Input& in = Data();
		auto program = Program(in);
		Run(*program, in);
		std::vector<float> out(3 * kCount);
		PlainLoop(in, out);
		sameresult::Require(program->out_positions != nullptr, "emulated / plain transform", "no output positions");
		sameresult::Bytes(program->out_positions, out.size() * sizeof(float), out.data(), out.size() * sizeof(float),
		                  "emulated / plain transform");
	});
}

void BM_EmulatedTransform(benchmark::State& state) {
	CheckSamePositions();
	const Input& in = Data();
	auto program = Program(in);
	for (auto _ : state) {
		Run(*program, in);
		// Index 59,999, the z of the last vertex.
		benchmark::DoNotOptimize(program->out_positions[3 * kCount - 1]);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PlainLoopTransform(benchmark::State& state) {
	CheckSamePositions();
	const Input& in = Data();
	std::vector<float> out(3 * kCount);
	for (auto _ : state) {
		PlainLoop(in, out);
		benchmark::DoNotOptimize(out.data());
		// With the pointer escaped above, this makes the compiler assume the buffer is read, so it
		// cannot drop the stores.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_EmulatedTransform);
BENCHMARK(BM_PlainLoopTransform);

} // namespace
