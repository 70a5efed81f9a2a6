// Sphere trees: building one (CalculateSphereTree) over a closed sphere mesh of about 500 vertices, as an absolute
// time; and a sphere against trees of 16 to 4,096 leaves, walked from the root (the dispatch's test) against the
// ball test of every leaf in turn, the walk's only alternative. Items are tests of one sphere against one tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "mesh/Object3D.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"

namespace {

void BM_CalculateSphereTree(benchmark::State& state) {
	CObject3D* mesh = new CObject3D();
	mesh->Sphere(1.0f, 22); // 22 x 22 segments: about 500 vertices
	for (auto _ : state) {
		CSphereTree* t = mesh->CalculateSphereTree();
		state.counters["nodes"] = t->count;
		t->Free();
		delete t;
	}
	state.counters["vertices"] = mesh->nVertices;
	DeleteMesh(mesh);
}

// A tree of n leaves (radius 0.3) on a cubic lattice of spacing 1, grouped by the passes; a probe sphere moved over
// 64 placements in and around it.
struct Lattice {
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	CPhysicObject tree, probe;
	std::vector<CVector> places;
	explicit Lattice(int n) {
		tree.IsASphereTree();
		CSphereTree& t = *tree.Spheres;
		const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
		t.capacity = 2 * n + 16;
		t.nodes = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode) * static_cast<size_t>(t.capacity)));
		for (int i = 0; i < n; i++) {
			CSphereTreeNode* s = new (&t.nodes[i]) CSphereTreeNode();
			s->centre.Init(static_cast<float>(i % side), static_cast<float>(i / side % side),
			               static_cast<float>(i / (side * side)));
			s->radius = 0.3f;
		}
		t.count = n;
		t.levels = t.Recurs(0, 1);
		CMatrix M;
		M.Id();
		tree.Matrices[PHYSIC_WORLD] = M;
		tree.Matrices[PHYSIC_ROTATION] = M;
		probe.IsASphere();
		probe.InitRadius(0.4f);
		world->NewObject(&tree);
		world->NewObject(&probe);
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> u(-1.0f, static_cast<float>(side));
		for (int i = 0; i < 64; i++) {
			CVector p;
			p.Init(u(rng), u(rng), u(rng));
			places.push_back(p);
		}
	}
};

void BM_SphereAgainstTreeWalk(benchmark::State& state) {
	Lattice l(static_cast<int>(state.range(0)));
	const int root = l.tree.Spheres->count - 1;
	size_t i = 0;
	for (auto _ : state) {
		l.probe.Pos = l.places[i++ % l.places.size()];
		benchmark::DoNotOptimize(l.world->IsSphere1CollidingSphereTree2(1, 0, root, 1, 0));
		l.world->contacts[0].Free();
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_SphereAgainstEveryLeaf(benchmark::State& state) {
	Lattice l(static_cast<int>(state.range(0)));
	CSphereTree& t = *l.tree.Spheres;
	size_t i = 0;
	for (auto _ : state) {
		l.probe.Pos = l.places[i++ % l.places.size()];
		int hit = 0;
		for (int k = 0; k < t.count; k++)
			if (t.nodes[k].child[0] == -1) hit |= l.world->IsSphere1CollidingBall2(1, 0, t.nodes[k].centre, 0.3f, 1, 0);
		benchmark::DoNotOptimize(hit);
		l.world->contacts[0].Free();
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_CalculateSphereTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereAgainstTreeWalk)->RangeMultiplier(4)->Range(16, 4096);
BENCHMARK(BM_SphereAgainstEveryLeaf)->RangeMultiplier(4)->Range(16, 4096);
