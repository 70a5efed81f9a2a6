// Whole scenes at the same step (1/60 s): (a) 100, 500 and 1,000 spheres (r 0.25) dropped into a box of five
// planes, (b) a pile of 100 cubes (half extent 0.25) dropped into the same box. The engine on 1 and 2 threads
// against ODE (sphere and box geoms in a hash space, dWorldQuickStep, 10 sub-steps) and Bullet (dynamic AABB tree
// broad phase, sequential impulses with split impulse, 10 fixed sub-steps). Each world first runs 5 s to
// settle (settled_speed: the bodies' mean speed then); the timed steps then report the mean penetration into the
// ground and the rest jitter (the mean speed of the bodies) as counters. Items are steps. Every run builds its world
// anew, settles it and times the same fixed count of steps after the settling (TIMED_STEPS), so each side times
// the same steps of its pile in every run, rather than as many as its speed lets it take, which drifts the faster
// side's pile further from the state the other side timed.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <ode/ode.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "physics/Physic.h"

namespace {

constexpr float HALF_BOX = 4.0f;
constexpr int TIMED_STEPS = 30; // steps 301 to 330 of every pile

std::vector<CVector> Drops(int n, float spacing) {
	std::vector<CVector> out;
	const int side = static_cast<int>(2 * (HALF_BOX - 0.5f) / spacing);
	for (int i = 0; i < n; i++) {
		const float x = -HALF_BOX + 0.5f + spacing * static_cast<float>(i % side);
		const float z = -HALF_BOX + 0.5f + spacing * static_cast<float>(i / side % side);
		const float y = -0.5f - spacing * static_cast<float>(i / (side * side));
		out.push_back(CVector{x, y, z});
	}
	return out;
}

struct Engine {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	Engine(int n, bool cubes, int threads) {
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(-1);
		w->nThreads = threads;
		w->AddPlan(0, -1, 0, 0, 0.2f, 0.5f);
		w->AddPlan(1, 0, 0, HALF_BOX, 0.2f, 0.5f);
		w->AddPlan(-1, 0, 0, HALF_BOX, 0.2f, 0.5f);
		w->AddPlan(0, 0, 1, HALF_BOX, 0.2f, 0.5f);
		w->AddPlan(0, 0, -1, HALF_BOX, 0.2f, 0.5f);
		for (const CVector& p : Drops(n, 0.6f)) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			if (cubes) {
				b->IsACube();
				CVector x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
				b->InitCube_x(0.25f, x);
				b->InitCube_y(0.25f, y);
				b->InitCube_z(0.25f, z);
				b->InitRadius(0.44f);
			} else {
				b->IsASphere();
				b->InitRadius(0.25f);
			}
			b->SetMass(1);
			b->Restitution = 0.2f;
			b->Friction = 0.5f;
			b->Pos = p;
			w->NewObject(b);
		}
		w->Init();
		for (auto& b : bodies) b->Countdown = 1000000000;
	}
	void Step() {
		w->CalculateScene();
		handed += w->handedOver ? 1 : 0;
	}
	int handed = 0; // steps that ran on the workers
	void Measure(double* pen, double* speed) const {
		for (const auto& b : bodies) {
			const float bottom = b->Pos.y + (b->Kind == PHYSIC_BOX ? 0.25f : 0.25f);
			*pen += bottom > 0.0f ? bottom : 0.0f;
			*speed += b->V.Norme();
		}
	}
};

struct Ode {
	dWorldID world;
	dSpaceID space;
	dJointGroupID group;
	std::vector<dBodyID> bodies;
	static void Near(void* data, dGeomID a, dGeomID b) {
		Ode* o = static_cast<Ode*>(data);
		dContact c[4];
		const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
		for (int k = 0; k < n; k++) {
			c[k].surface.mode = dContactBounce | dContactApprox1;
			c[k].surface.mu = 0.5;
			c[k].surface.bounce = 0.2;
			c[k].surface.bounce_vel = 0.1;
			dJointAttach(dJointCreateContact(o->world, o->group, &c[k]), dGeomGetBody(a), dGeomGetBody(b));
		}
	}
	Ode(int n, bool cubes, int iterations) {
		dInitODE2(0);
		world = dWorldCreate();
		space = dHashSpaceCreate(nullptr);
		group = dJointGroupCreate(0);
		dWorldSetGravity(world, 0, 9.81, 0);
		dWorldSetQuickStepNumIterations(world, iterations);
		dCreatePlane(space, 0, -1, 0, 0);
		dCreatePlane(space, 1, 0, 0, -HALF_BOX);
		dCreatePlane(space, -1, 0, 0, -HALF_BOX);
		dCreatePlane(space, 0, 0, 1, -HALF_BOX);
		dCreatePlane(space, 0, 0, -1, -HALF_BOX);
		for (const CVector& p : Drops(n, 0.6f)) {
			dBodyID b = dBodyCreate(world);
			dMass m;
			if (cubes)
				dMassSetBoxTotal(&m, 1, 0.5, 0.5, 0.5);
			else
				dMassSetSphereTotal(&m, 1, 0.25);
			dBodySetMass(b, &m);
			dBodySetPosition(b, p.x, p.y, p.z);
			dGeomSetBody(cubes ? dCreateBox(space, 0.5, 0.5, 0.5) : dCreateSphere(space, 0.25), b);
			bodies.push_back(b);
		}
	}
	~Ode() {
		dJointGroupDestroy(group);
		dSpaceDestroy(space);
		dWorldDestroy(world);
		dCloseODE();
	}
	void Step() {
		for (int s = 0; s < 10; s++) {
			dSpaceCollide(space, this, Near);
			dWorldQuickStep(world, 1.0 / 600);
			dJointGroupEmpty(group);
		}
	}
	void Measure(double* pen, double* speed) const {
		for (dBodyID b : bodies) {
			const dReal* p = dBodyGetPosition(b);
			const dReal* v = dBodyGetLinearVel(b);
			const double bottom = p[1] + 0.25;
			*pen += bottom > 0 ? bottom : 0;
			*speed += std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
		}
	}
};

// Bullet combines restitution and friction as products: the planes carry 1 for both, the bodies 0.2 and 0.5.
struct Bullet {
	btDefaultCollisionConfiguration config;
	btCollisionDispatcher dispatcher{&config};
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
	std::vector<std::unique_ptr<btCollisionShape>> shapes;
	std::vector<std::unique_ptr<btRigidBody>> bodies;
	size_t firstBody = 0;
	btRigidBody* Add(btCollisionShape* shape, btScalar mass, const btVector3& at, btScalar e, btScalar mu) {
		btVector3 inertia(0, 0, 0);
		if (mass > 0) shape->calculateLocalInertia(mass, inertia);
		btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
		info.m_startWorldTransform.setIdentity();
		info.m_startWorldTransform.setOrigin(at);
		info.m_restitution = e;
		info.m_friction = mu;
		bodies.push_back(std::make_unique<btRigidBody>(info));
		bodies.back()->setActivationState(DISABLE_DEACTIVATION); // the engine's piles run with the sleep pass off
		world.addRigidBody(bodies.back().get());
		return bodies.back().get();
	}
	Bullet(int n, bool cubes, int iterations) {
		world.setGravity(btVector3(0, 9.81f, 0));
		world.getSolverInfo().m_numIterations = iterations;
		const btVector3 normals[5] = {{0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
		for (int k = 0; k < 5; k++) {
			shapes.push_back(std::make_unique<btStaticPlaneShape>(normals[k], k ? -HALF_BOX : 0.0f));
			Add(shapes.back().get(), 0, btVector3(0, 0, 0), 1, 1);
		}
		firstBody = bodies.size();
		if (cubes)
			shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.25f, 0.25f, 0.25f)));
		else
			shapes.push_back(std::make_unique<btSphereShape>(0.25f));
		btCollisionShape* shape = shapes.back().get();
		for (const CVector& p : Drops(n, 0.6f)) Add(shape, 1, btVector3(p.x, p.y, p.z), 0.2f, 0.5f);
	}
	~Bullet() {
		for (auto& b : bodies) world.removeRigidBody(b.get());
	}
	void Step() { world.stepSimulation(1.0f / 60, 10, 1.0f / 600); }
	void Measure(double* pen, double* speed) const {
		for (size_t i = firstBody; i < bodies.size(); i++) {
			const double bottom = bodies[i]->getWorldTransform().getOrigin().y() + 0.25;
			*pen += bottom > 0 ? bottom : 0;
			*speed += bodies[i]->getLinearVelocity().length();
		}
	}
};

template <class World> void Timed(benchmark::State& state, World& w, int n, int* settled = nullptr) {
	for (int i = 0; i < 300; i++) w.Step(); // 5 s to settle
	if constexpr (requires { w.handed; }) {
		if (settled) *settled = w.handed;
	}
	// how settled the pile is when the timing starts: the timed steps are those of a pile at rest on both sides
	double settledPen = 0, settledSpeed = 0;
	w.Measure(&settledPen, &settledSpeed);
	state.counters["settled_speed"] = settledSpeed / n;
	double pen = 0, speed = 0;
	long samples = 0;
	for (auto _ : state) {
		w.Step();
		w.Measure(&pen, &speed);
		samples += n;
	}
	state.counters["penetration"] = samples ? pen / static_cast<double>(samples) : 0;
	state.counters["jitter"] = samples ? speed / static_cast<double>(samples) : 0;
	state.SetItemsProcessed(state.iterations());
}

// The share of the timed steps that ran on the workers (the step chooses: Timed's settling steps make its first
// choices).
void HandOverCounters(benchmark::State& state, Engine& e, int before) {
	state.counters["handed_over"] =
	    static_cast<double>(e.handed - before) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}

void BM_EngineSpheres(benchmark::State& state) {
	const bool keep = PhysicMultithreadToggle;
	PhysicMultithreadToggle = state.range(1) > 1;
	Engine e(static_cast<int>(state.range(0)), false, static_cast<int>(state.range(1)));
	int settled = 0;
	Timed(state, e, static_cast<int>(state.range(0)), &settled);
	HandOverCounters(state, e, settled);
	PhysicMultithreadToggle = keep;
}

void BM_OdeSpheres(benchmark::State& state) {
	Ode o(static_cast<int>(state.range(0)), false, static_cast<int>(state.range(1)));
	Timed(state, o, static_cast<int>(state.range(0)));
}

void BM_EngineCubes(benchmark::State& state) {
	const bool keep = PhysicMultithreadToggle;
	PhysicMultithreadToggle = state.range(0) > 1;
	Engine e(100, true, static_cast<int>(state.range(0)));
	int settled = 0;
	Timed(state, e, 100, &settled);
	HandOverCounters(state, e, settled);
	PhysicMultithreadToggle = keep;
}

void BM_OdeCubes(benchmark::State& state) {
	Ode o(100, true, static_cast<int>(state.range(0)));
	Timed(state, o, 100);
}

void BM_BulletSpheres(benchmark::State& state) {
	Bullet b(static_cast<int>(state.range(0)), false, static_cast<int>(state.range(1)));
	Timed(state, b, static_cast<int>(state.range(0)));
}

void BM_BulletCubes(benchmark::State& state) {
	Bullet b(100, true, static_cast<int>(state.range(0)));
	Timed(state, b, 100);
}

} // namespace

BENCHMARK(BM_EngineSpheres)
    ->ArgsProduct({{100, 500, 1000}, {1, 2}})
    ->Iterations(TIMED_STEPS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdeSpheres)
    ->ArgsProduct({{100, 500, 1000}, {20, 40}})
    ->Iterations(TIMED_STEPS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCubes)->Arg(1)->Arg(2)->Iterations(TIMED_STEPS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdeCubes)->Arg(20)->Arg(40)->Iterations(TIMED_STEPS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletSpheres)
    ->ArgsProduct({{100, 500, 1000}, {10, 20}})
    ->Iterations(TIMED_STEPS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletCubes)->Arg(10)->Arg(20)->Iterations(TIMED_STEPS)->Unit(benchmark::kMillisecond);
