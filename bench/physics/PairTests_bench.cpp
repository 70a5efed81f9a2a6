// The curved pair tests (sphere/sphere, cylinder/ball, cylinder/cylinder; mode 0 only tests, mode 1 also
// records contacts) against Bullet's GJK distance on the same shapes and placements: 512 random pairs, a sixth
// to a quarter of them touching. Items are pair tests.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <memory>
#include <random>
#include <vector>

#include "physics/Physic.h"

namespace {

constexpr int PAIRS = 512; // bodies 2i and 2i + 1

// Passed as a benchmark argument and cast back from state.range(0), so the values must stay plain
// small integers.
enum Shapes { SPHERE_SPHERE, CYLINDER_BALL, CYLINDER_CYLINDER };

btVector3 Bt(const CVector& v) {
	return btVector3(v.x, v.y, v.z);
}

// Bullet's cylinder stands along y: turn it onto the unit axis A.
btTransform AlongAxis(const CVector& A, const CVector& at) {
	CVector e1;
	e1.Base(A, 0);
	CVector e2;
	e2.cross(e1, A);
	// The constructor takes its nine numbers row by row, so e1, A and e2 end up as the columns:
	// local x goes to e1, local y to A, local z to e2. The order e1, A, e2 keeps the basis
	// right-handed, since x cross y is z.
	return btTransform(btMatrix3x3(e1.x, A.x, e2.x, e1.y, A.y, e2.y, e1.z, A.z, e2.z), Bt(at));
}

// Body, shape and placement i describe the same solid, so the three vectors must grow together.
// The fixed seed gives the engine and Bullet runs the same pairs for a given kind.
struct Scene {
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<std::unique_ptr<btConvexShape>> shapes;
	std::vector<btTransform> placements;

	explicit Scene(Shapes kind) {
		std::mt19937 rng(99);
		std::uniform_real_distribution<float> pos(-1.6f, 1.6f), rad(0.3f, 1.0f), len(0.5f, 2.5f), dir(-1, 1);
		for (int i = 0; i < 2 * PAIRS; i++) {
			auto b = std::make_unique<CPhysicObject>();
			// In the mixed kind the even body is the cylinder and the odd one the ball, the order
			// in which Test passes them.
			const bool cylinder = kind == CYLINDER_CYLINDER || (kind == CYLINDER_BALL && i % 2 == 0);
			b->Pos.Init(pos(rng), pos(rng), pos(rng));
			if (cylinder) {
				CVector A;
				// Redraws until the squared length lies in 0.01 to 1: this drops vectors too short
				// to give a good direction, and the cube's corners, which would favour the
				// diagonals.
				do A.Init(dir(rng), dir(rng), dir(rng));
				while (A.Norme2() < 0.01f || A.Norme2() > 1.0f);
				b->IsACylinder();
				b->InitCylinder(rad(rng), len(rng), A);
				// Bullet takes half extents, so a Length of 2 becomes 1 along y.
				auto c = std::make_unique<btCylinderShape>(btVector3(b->Radius, 0.5f * b->Length, b->Radius));
				// With no margin the core that GJK sees is the whole cylinder, so BM_BulletGjk has
				// no radius to take off for it.
				c->setMargin(0);
				shapes.push_back(std::move(c));
				placements.push_back(AlongAxis(b->AxisC, b->Pos));
			} else {
				b->IsASphere();
				b->InitRadius(rad(rng));
				shapes.push_back(std::make_unique<btSphereShape>(b->Radius));
				placements.push_back(btTransform(btMatrix3x3::getIdentity(), Bt(b->Pos)));
			}
			world->NewObject(b.get());
			bodies.push_back(std::move(b));
		}
	}
};

int Test(CPhysic* w, Shapes kind, int i, int mode) {
	switch (kind) {
		case SPHERE_SPHERE:
			return w->IsSphere1CollidingSphere2(2 * i, 2 * i + 1, mode, 0);
		case CYLINDER_BALL: {
			CPhysicObject* s = w->Objs[2 * i + 1];
			return w->IsCylinder1CollidingBall2(2 * i, 2 * i + 1, s->Pos, s->Radius, mode, 0);
		}
		default:
			return w->IsCylinder1CollidingCylinder2(2 * i, 2 * i + 1, mode, 0);
	}
}

void BM_Engine(benchmark::State& state) {
	const Shapes kind = static_cast<Shapes>(state.range(0));
	const int mode = static_cast<int>(state.range(1));
	Scene scene(kind);
	int touching = 0;
	for (auto _ : state) {
		touching = 0;
		for (int i = 0; i < PAIRS; i++) touching += Test(scene.world.get(), kind, i, mode);
		// Mode 1 records contacts on every pass; dropping them here, inside the timing, stops them
		// piling up over the iterations.
		scene.world->contacts[0].Free();
		benchmark::DoNotOptimize(touching);
	}
	state.counters["touching"] = touching / static_cast<double>(PAIRS);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

void BM_BulletGjk(benchmark::State& state) {
	const Shapes kind = static_cast<Shapes>(state.range(0));
	Scene scene(kind);
	int touching = 0;
	for (auto _ : state) {
		touching = 0;
		for (int i = 0; i < PAIRS; i++) {
			btGjkEpaSolver2::sResults r;
			// GJK between the cores; a sphere's core is its centre, so its radius is taken off here
			const bool separated = btGjkEpaSolver2::Distance(scene.shapes[2 * i].get(), scene.placements[2 * i],
			                                                 scene.shapes[2 * i + 1].get(), scene.placements[2 * i + 1],
			                                                 btVector3(1, 0, 0), r);
			float margin = 0;
			for (int k : {2 * i, 2 * i + 1})
				if (scene.bodies[k]->Kind == PHYSIC_SPHERE) margin += scene.bodies[k]->Radius;
			// Overlapping cores give no usable distance, so they count as touching before it is
			// read. Balls of radius 0.5 and 0.7 with centres 1.1 apart touch, as 1.1 < 1.2.
			touching += !separated || r.distance < margin;
		}
		benchmark::DoNotOptimize(touching);
	}
	state.counters["touching"] = touching / static_cast<double>(PAIRS);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

} // namespace

BENCHMARK(BM_Engine)->ArgsProduct({{SPHERE_SPHERE, CYLINDER_BALL, CYLINDER_CYLINDER}, {0, 1}});
BENCHMARK(BM_BulletGjk)->Arg(SPHERE_SPHERE)->Arg(CYLINDER_BALL)->Arg(CYLINDER_CYLINDER);
