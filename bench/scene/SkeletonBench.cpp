// Posing a skeleton for one frame: key interpolation and the matrix palette of a 17-node Biped, against the
// natural peer, an Eigen loop that builds the same palette from the same pose (the interpolation's slerps and
// lerps included).
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "scene/Skeleton.h"

namespace {

// Times one frame of posing a 17-node skeleton, once through the engine's tree and once through an
// Eigen loop. Each benchmark builds its own rig from the same fixed seed, with two random keys per
// node, so both work on the same pose data. The peer copies the keys out of the tree before timing
// starts, then chains local matrices to their parents. Both sweep t from 0 to about 1 in steps of
// 0.01 and start again.
struct Rig {
	CTree tree;
	Rig() {
		tree.Biped();
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> a(-90, 90), u(-1, 1);
		for (int i = 0; i < 17; i++) {
			CNode* n = tree.Node(i);
			for (int k = 0; k < 2; k++) {
				n->keyEuler[k].Init(a(rng), a(rng), a(rng));
				n->keyTranslate[k].Init(u(rng), u(rng), u(rng));
				n->keyQuaternion[k].AxisAngle(CVector{u(rng), u(rng), u(rng)}, u(rng));
			}
			n->alterationAmplitude.Init(5, 0, 0);
		}
	}
	~Rig() { tree.Free(); }
};

void BM_InterpolateAndPalette(benchmark::State& state) {
	Rig rig;
	float t = 0;
	for (auto _ : state) {
		rig.tree.InterpolateKeys(0, 1, t);
		rig.tree.MatrixPalette();
		benchmark::DoNotOptimize(rig.tree.palette[16].m[0]);
		t = t > 0.99f ? 0.0f : t + 0.01f;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolateAndPalette);

// The peer: the same pose and palette with Eigen, nodes in a flat array with their parents known.
void BM_EigenPalette(benchmark::State& state) {
	Rig rig;
	using M4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
	struct Node {
		Eigen::Vector3f pivot, e[2], tr[2];
		Eigen::Quaternionf q[2];
		int parent;
	};
	const int parents[17] = {-1, 0, 1, 2, 3, 1, 5, 6, 16, 8, 9, 10, 8, 12, 13, 1, 0};
	// Node 8 hangs from node 16, so plain index order would read world[16] before this frame had
	// written it.
	const int order[17] = {0, 1, 2, 3, 4, 5, 6, 7, 15, 16, 8, 9, 10, 11, 12, 13, 14}; // parents first
	std::vector<Node> nodes(17);
	for (int i = 0; i < 17; i++) {
		CNode* n = rig.tree.Node(i);
		Node& d = nodes[static_cast<size_t>(i)];
		d.pivot = {n->pivot.x, n->pivot.y, n->pivot.z};
		for (int k = 0; k < 2; k++) {
			d.e[k] = {n->keyEuler[k].x, n->keyEuler[k].y, n->keyEuler[k].z};
			d.tr[k] = {n->keyTranslate[k].x, n->keyTranslate[k].y, n->keyTranslate[k].z};
			// Eigen's quaternion constructor takes w first.
			d.q[k] = Eigen::Quaternionf(n->keyQuaternion[k].w, n->keyQuaternion[k].x, n->keyQuaternion[k].y,
			                            n->keyQuaternion[k].z);
		}
		d.parent = parents[i];
	}
	std::vector<M4> world(17);
	float t = 0;
	const float k = 3.14159265f / 180.0f;
	for (auto _ : state) {
		// The swing peaks at 5 degrees when t = 0.5; the 5 repeats the x amplitude the rig gives
		// each node.
		const float alt = 5.0f * std::sin(mod1(t) * 3.1415927f);
		for (int i : order) {
			const Node& d = nodes[static_cast<size_t>(i)];
			const Eigen::Vector3f e = d.e[0] + (d.e[1] - d.e[0]) * t;
			const Eigen::Vector3f tr = d.tr[0] + (d.tr[1] - d.tr[0]) * t;
			// Points are row vectors here, so the transposed product applies the swing first, then
			// x, y and z, and the slerped quaternion last.
			const Eigen::Matrix3f r = (Eigen::AngleAxisf(-e.z() * k, Eigen::Vector3f::UnitZ()) *
			                           Eigen::AngleAxisf(-e.y() * k, Eigen::Vector3f::UnitY()) *
			                           Eigen::AngleAxisf(-e.x() * k, Eigen::Vector3f::UnitX()) *
			                           Eigen::AngleAxisf(-alt * k, Eigen::Vector3f::UnitX()))
			                              .toRotationMatrix()
			                              .transpose() *
			                          d.q[0].slerp(t, d.q[1]).toRotationMatrix().transpose();
			M4 local = M4::Identity();
			local.topLeftCorner<3, 3>() = r;
			// Turns about the pivot: a point at the pivot lands on pivot + tr whatever r is.
			local.block<1, 3>(3, 0) = -d.pivot.transpose() * r + d.pivot.transpose() + tr.transpose();
			// A row vector meets the local matrix first, then the parent's; the root has parent -1
			// and keeps its local matrix.
			world[static_cast<size_t>(i)] = d.parent < 0 ? local : M4(local * world[static_cast<size_t>(d.parent)]);
		}
		benchmark::DoNotOptimize(world[16](0, 0));
		t = t > 0.99f ? 0.0f : t + 0.01f;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EigenPalette);

} // namespace
