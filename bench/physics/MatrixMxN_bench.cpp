// The non-pivoting solve of CMatrix_MxN against Eigen's PartialPivLU (float) on joint-shaped systems (a block
// diagonal mass part of 3 x 3 blocks with a few constraint rows coupling pairs of blocks, as the joint solve
// assembles them) and on dense diagonally dominant systems; and the LCP solver on random problems with a
// symmetric positive definite M, with its pass counts.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <random>

#include "physics/MatrixMxN.h"

namespace {

// Order n: blocks of 3 on the diagonal, and every fourth row couples its block with the next one.
void JointSystem(int n, bool dense, CMatrix_MxN* A, CMatrix_MxN* B, Eigen::MatrixXf* eA, Eigen::VectorXf* eB) {
	std::mt19937 rng(static_cast<unsigned>(n));
	std::uniform_real_distribution<float> u(-1, 1);
	A->Init(n, n);
	B->Init(n, 1);
	for (int i = 0; i < n; i++) {
		B->data[i] = u(rng);
		if (dense) {
			for (int j = 0; j < n; j++) A->at(i, j) = u(rng);
		} else {
			const int b = i / 3 * 3;
			for (int j = b; j < b + 3 && j < n; j++) A->at(i, j) = u(rng) * 0.3f;
			if (i % 4 == 0 && b + 3 < n) A->at(i, b + 3) = A->at(b + 3, i) = u(rng) * 0.3f;
		}
		A->at(i, i) = static_cast<float>(n); // dominant: both solvers are well defined
	}
	*eA = Eigen::MatrixXf(n, n);
	*eB = Eigen::VectorXf(n);
	for (int i = 0; i < n; i++) {
		(*eB)(i) = B->data[i];
		for (int j = 0; j < n; j++) (*eA)(i, j) = A->at(i, j);
	}
}

void BM_ResolveAXB(benchmark::State& state) {
	CMatrix_MxN A, B;
	Eigen::MatrixXf eA;
	Eigen::VectorXf eB;
	JointSystem(static_cast<int>(state.range(0)), state.range(1) != 0, &A, &B, &eA, &eB);
	for (auto _ : state) {
		CMatrix_MxN* X = A.ResolveAXB(&B);
		benchmark::DoNotOptimize(X->data);
		delete X;
	}
}

void BM_EigenPartialPivLU(benchmark::State& state) {
	CMatrix_MxN A, B;
	Eigen::MatrixXf eA;
	Eigen::VectorXf eB;
	JointSystem(static_cast<int>(state.range(0)), state.range(1) != 0, &A, &B, &eA, &eB);
	for (auto _ : state) {
		Eigen::VectorXf x = eA.partialPivLu().solve(eB);
		benchmark::DoNotOptimize(x.data());
	}
}

void BM_ResolveLCP(benchmark::State& state) {
	const int m = static_cast<int>(state.range(0));
	std::mt19937 rng(static_cast<unsigned>(m));
	std::uniform_real_distribution<float> u(-1, 1);
	Eigen::MatrixXf G(m, m);
	for (int i = 0; i < m; i++)
		for (int j = 0; j < m; j++) G(i, j) = u(rng);
	const Eigen::MatrixXf M = G * G.transpose() + Eigen::MatrixXf::Identity(m, m);
	CMatrix_MxN A11, A12, A21, A22, b1, b2, x, z, w, solver;
	A11.Init(1, 1);
	A11.data[0] = 1;
	A12.Init(1, m);
	A21.Init(m, 1);
	A22.Init(m, m);
	b1.Init(1, 1);
	b2.Init(m, 1);
	for (int i = 0; i < m; i++) {
		b2.data[i] = u(rng);
		for (int j = 0; j < m; j++) A22.at(i, j) = M(i, j);
	}
	int status = 0, passes = 0;
	for (auto _ : state) status = solver.ResolveLCP(&A11, &A12, &A21, &A22, &b1, &b2, &x, &z, &w, &passes);
	state.counters["solved"] = status == LCP_SOLVED;
	state.counters["passes"] = passes;
}

} // namespace

BENCHMARK(BM_ResolveAXB)->ArgsProduct({{16, 64, 285}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenPartialPivLU)->ArgsProduct({{16, 64, 285}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveLCP)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
