// Oriented boxes: building a refined box tree (POBFrom, levels 6) over a 2,048-face grid and the sampled inertia
// of one leaf, as absolute times; and the cube pair tests (mode 0 and 1) against Bullet on the same 512 random
// placements: its box-box detector for two cubes and its GJK distance for both pairs. Items are pair tests.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <memory>
#include <random>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Physic.h"

namespace {

// Times box tree building, inertia sampling and cube pair tests, the last next to Bullet on
// identical input. Placements draws random bodies from a fixed seed and keeps each one twice, as
// an engine body in a world and as a Bullet shape with its transform, under the same index. The
// pair benchmarks each construct their own Placements and walk the pairs 2i and 2i + 1, so equal
// flags give them equal scenes.
constexpr int PAIRS = 512; // bodies 2i and 2i + 1

void BM_POBFromLevels6(benchmark::State& state) {
	CObject3D* grid = new CObject3D();
	grid->Grid(2, 2, 32); // 2,048 faces whose edges are already below the refinement length
	CPOBGenerator gen;
	for (auto _ : state) {
		CPOB* t = gen.POBFrom(grid, 6);
		benchmark::DoNotOptimize(t);
		// Each tree is released inside the loop, so memory does not grow with the iterations; the
		// release is part of the measured time.
		grid->Physic.FreePob(t);
	}
	state.counters["faces"] = grid->nFaces;
	DeleteMesh(grid);
}

void BM_InertiaOfOneLeaf(benchmark::State& state) {
	auto w = std::make_unique<CPhysic>();
	CPOB b;
	b.InitCube(1, 2, 3);
	CMatrix M;
	for (auto _ : state) {
		w->CalculateMatriceInertiePOB(&b, &M, 1.0f);
		benchmark::DoNotOptimize(M);
	}
}

struct Placements {
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	// Held by pointer so that a body keeps its address while the vector grows, as the world is
	// handed that address.
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<std::unique_ptr<btConvexShape>> shapes;
	std::vector<btTransform> at;

	explicit Placements(bool spheres) {
		std::mt19937 rng(17);
		std::uniform_real_distribution<float> pos(-2.0f, 2.0f), half(0.2f, 1.2f), unit(-1, 1);
		for (int i = 0; i < 2 * PAIRS; i++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			b->Pos.Init(pos(rng), pos(rng), pos(rng));
			// Only odd bodies become spheres, so each pair is a cube followed by a sphere, the
			// order IsCube1CollidingSphere2 is called with.
			if (spheres && i % 2 == 1) {
				const float r = half(rng);
				b->IsASphere();
				b->InitRadius(r);
				auto s = std::make_unique<btSphereShape>(r);
				shapes.push_back(std::move(s));
			} else {
				CVector h;
				h.Init(half(rng), half(rng), half(rng));
				b->IsACube();
				CVector x, y, z;
				x.Init(1, 0, 0);
				y.Init(0, 1, 0);
				z.Init(0, 0, 1);
				b->InitCube_x(h.x, x);
				b->InitCube_y(h.y, y);
				b->InitCube_z(h.z, z);
				// The length of the half extents is the half diagonal, so the sphere reaches the
				// corners: (0.3, 0.4, 1.2) gives 1.3.
				b->InitRadius(h.Norme());
				b->Q.Init(unit(rng), unit(rng), unit(rng), unit(rng));
				b->Q.Normalise();
				auto box = std::make_unique<btBoxShape>(btVector3(h.x, h.y, h.z));
				// A Bullet box takes its margin out of its half extents, and a query that ignores
				// margins would see a smaller box. With margin 0 the core is the full box.
				box->setMargin(0);
				shapes.push_back(std::move(box));
			}
			CMatrix M;
			M.Id();
			M.OrientationQuaternion(b->Q);
			// The engine multiplies row vectors and Bullet column vectors, so the rotation is
			// passed transposed: Bullet's first row is elements 0, 4 and 8.
			at.emplace_back(btMatrix3x3(M.m[0], M.m[4], M.m[8], M.m[1], M.m[5], M.m[9], M.m[2], M.m[6], M.m[10]),
			                btVector3(b->Pos.x, b->Pos.y, b->Pos.z));
			// Added in index order, since the tests name the bodies by 2i and 2i + 1.
			world->NewObject(b);
		}
	}
};

// arg 0: 0 cube/cube, 1 cube/sphere; arg 1: mode
void BM_EngineCubes(benchmark::State& state) {
	const bool spheres = state.range(0) == 1;
	const int mode = static_cast<int>(state.range(1));
	Placements p(spheres);
	int touching = 0;
	for (auto _ : state) {
		for (int i = 0; i < PAIRS; i++)
			touching += spheres ? p.world->IsCube1CollidingSphere2(2 * i, 2 * i + 1, mode, 0)
			                    : p.world->IsCube1CollidingCube2(2 * i, 2 * i + 1, mode, 0);
		// Emptied after each pass, so contacts do not pile up from one iteration to the next.
		p.world->contacts[0].Free();
	}
	// The sum runs over all iterations, so it is divided by iterations times pairs to give a mean
	// per pair.
	state.counters["touching"] = static_cast<double>(touching) / static_cast<double>(state.iterations() * PAIRS);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

void BM_BulletGjkCubes(benchmark::State& state) {
	const bool spheres = state.range(0) == 1;
	Placements p(spheres);
	for (auto _ : state) {
		for (int i = 0; i < PAIRS; i++) {
			btGjkEpaSolver2::sResults r;
			btGjkEpaSolver2::Distance(p.shapes[2 * i].get(), p.at[2 * i], p.shapes[2 * i + 1].get(), p.at[2 * i + 1],
			                          btVector3(1, 0, 0), r);
			benchmark::DoNotOptimize(r.distance);
		}
	}
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

// Bullet reports contacts through this interface. Counting them is enough here; the total is never
// reset and only keeps the work observable.
struct CountingResult : btDiscreteCollisionDetectorInterface::Result {
	int points = 0;
	void setShapeIdentifiersA(int, int) override {}
	void setShapeIdentifiersB(int, int) override {}
	void addContactPoint(const btVector3&, const btVector3&, btScalar) override { points++; }
};

void BM_BulletBoxBox(benchmark::State& state) {
	// Without spheres every shape is a btBoxShape, which the static casts below rely on.
	Placements p(false);
	CountingResult out;
	for (auto _ : state) {
		for (int i = 0; i < PAIRS; i++) {
			btBoxBoxDetector d(static_cast<btBoxShape*>(p.shapes[2 * i].get()),
			                   static_cast<btBoxShape*>(p.shapes[2 * i + 1].get()));
			btDiscreteCollisionDetectorInterface::ClosestPointInput in;
			in.m_transformA = p.at[2 * i];
			in.m_transformB = p.at[2 * i + 1];
			d.getClosestPoints(in, out, nullptr);
		}
	}
	benchmark::DoNotOptimize(out.points);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

} // namespace

BENCHMARK(BM_POBFromLevels6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InertiaOfOneLeaf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCubes)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_BulletGjkCubes)->Arg(0)->Arg(1);
BENCHMARK(BM_BulletBoxBox);
