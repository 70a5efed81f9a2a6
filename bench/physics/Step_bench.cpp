// One step of moving spheres without gravity (a lattice with random velocities, radius 0.4 on a spacing of 1,
// so neighbours meet) against ODE on the same scene and step: sphere geoms in a hash space, dWorldQuickStep,
// bouncing contacts. BM_Step with 1 and with 10 sub-steps separates the work done once per step (the all-pairs
// broad phase and the ordering) from the work of each sub-step; BM_PairMatrixClear is the clear of the pair
// matrix rows in use that every step and sub-step pays. BM_StepThreads is the same step on worker threads,
// BM_Pass one per-body pass over every body on the calling thread (0) or through the worker block, and
// BM_WorkerStartJoin the cost a threaded step pays to start and join its workers, on an empty world. Every timed
// step of both engines starts from the same lattice: the world is built anew, untimed, before each one, so both
// sides time the same first step rather than whatever their scenes had become after different counts of steps.
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicThread.h"

namespace {

constexpr float RADIUS = 0.4f;
constexpr float DT = 0.01f;

struct Lattice {
	std::vector<CVector> pos, vel;
	explicit Lattice(int n) {
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> v(-1.0f, 1.0f);
		const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
		for (int i = 0; i < n; i++) {
			pos.push_back(CVector{static_cast<float>(i % side), static_cast<float>(i / side % side),
			                      static_cast<float>(i / (side * side))});
			vel.push_back(CVector{v(rng), v(rng), v(rng)});
		}
	}
};

struct SphereWorld {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	SphereWorld(int n, int iterations);
};

SphereWorld::SphereWorld(int n, int iterations) {
	Lattice lattice(n);
	w->SetGravity(0);
	w->SetTimeInterval(DT * iterations);
	w->SetIterations(iterations);
	for (int i = 0; i < n; i++) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		b->IsASphere();
		b->InitRadius(RADIUS);
		b->SetMass(1);
		b->Restitution = 1;
		b->Pos = lattice.pos[i];
		w->NewObject(b);
	}
	w->Init();
	for (int i = 0; i < n; i++) {
		bodies[i]->V = lattice.vel[i];
		bodies[i]->Countdown = 1 << 30;
	}
}

// One timed step of a world built anew for it, untimed.
void StepFresh(benchmark::State& state, int n, int iterations, int threads) {
	std::unique_ptr<SphereWorld> s;
	for (auto _ : state) {
		state.PauseTiming();
		s.reset();
		s = std::make_unique<SphereWorld>(n, iterations);
		s->w->nThreads = threads;
		state.ResumeTiming();
		s->w->CalculateScene();
	}
}

void BM_Step(benchmark::State& state) {
	const int iterations = static_cast<int>(state.range(1));
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = false;
	StepFresh(state, static_cast<int>(state.range(0)), iterations, 0);
	PhysicMultithreadToggle = toggle;
	state.counters["sub-steps"] = iterations;
	state.SetItemsProcessed(state.iterations() * iterations); // sub-steps
}

// Threads 0: the toggle off, everything on the calling thread.
void BM_StepThreads(benchmark::State& state) {
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = state.range(0) > 0;
	StepFresh(state, 1000, 10, static_cast<int>(state.range(0)));
	PhysicMultithreadToggle = toggle;
	state.SetItemsProcessed(state.iterations() * 10);
}

// One pass over the 1,000 bodies of a world that has taken one step, so its matrices, pairs and order are set.
void BM_Pass(benchmark::State& state) {
	const int phase = static_cast<int>(state.range(0));
	const int threads = static_cast<int>(state.range(1));
	SphereWorld s(1000, 1);
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = false;
	s.w->CalculateScene();
	PhysicMultithreadToggle = toggle;
	CPhysic* w = s.w.get();
	w->pairListsLive = true; // the step's lists of that step, as its passes walk them
	auto serial = [&] {
		for (int u = 0; u < w->nObjs; u++) {
			const int i = w->order[u].index;
			if (phase == PHYSIC_PHASE_COLLISION)
				w->ProcessBodyCollisions(i, 0);
			else if (phase == PHYSIC_PHASE_SLEEP)
				w->ProcessBodyStateUpdate(i, 0);
			else
				w->ProcessBodyTime(i, 0);
		}
	};
	if (threads == 0) {
		for (auto _ : state) serial();
		return;
	}
	auto block = std::make_unique<PhysicThread>();
	w->nThreads = threads;
	if (!block->InitThreads(w)) {
		state.SkipWithError("the workers did not start");
		return;
	}
	block->go.store(1);
	for (auto _ : state) {
		block->ClearLists();
		for (int u = 0; u < w->nObjs; u++) block->Post(phase, w->order[u].index);
		block->RunPhase(phase);
	}
	block->KillThreads();
}

void BM_WorkerStartJoin(benchmark::State& state) {
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(DT);
	w->SetIterations(1);
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = state.range(0) > 0;
	w->nThreads = static_cast<int>(state.range(0));
	for (auto _ : state) w->CalculateScene();
	PhysicMultithreadToggle = toggle;
}

struct Ode {
	dWorldID world;
	dSpaceID space;
	dJointGroupID contacts;
};

void NearCallback(void* data, dGeomID a, dGeomID b) {
	Ode* o = static_cast<Ode*>(data);
	dContact c[4];
	const int k = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
	for (int i = 0; i < k; i++) {
		c[i].surface.mode = dContactBounce;
		c[i].surface.mu = 0.3;
		c[i].surface.bounce = 1;
		c[i].surface.bounce_vel = 0;
		dJointAttach(dJointCreateContact(o->world, o->contacts, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
	}
}

// The lattice as an ODE world, its geoms in a hash space.
Ode OdeLattice(const Lattice& lattice, int n) {
	Ode o{dWorldCreate(), dHashSpaceCreate(nullptr), dJointGroupCreate(0)};
	dWorldSetGravity(o.world, 0, 0, 0);
	for (int i = 0; i < n; i++) {
		dBodyID b = dBodyCreate(o.world);
		dMass m;
		dMassSetSphereTotal(&m, 1, RADIUS);
		dBodySetMass(b, &m);
		dBodySetPosition(b, lattice.pos[i].x, lattice.pos[i].y, lattice.pos[i].z);
		dBodySetLinearVel(b, lattice.vel[i].x, lattice.vel[i].y, lattice.vel[i].z);
		dGeomSetBody(dCreateSphere(o.space, RADIUS), b);
	}
	return o;
}

void OdeFree(const Ode& o) {
	dJointGroupDestroy(o.contacts);
	dSpaceDestroy(o.space);
	dWorldDestroy(o.world);
}

void BM_OdeQuickStep(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	const int iterations = static_cast<int>(state.range(1));
	Lattice lattice(n);
	dInitODE2(0);
	for (auto _ : state) {
		state.PauseTiming();
		Ode o = OdeLattice(lattice, n);
		state.ResumeTiming();
		for (int s = 0; s < iterations; s++) {
			dSpaceCollide(o.space, &o, NearCallback);
			dWorldQuickStep(o.world, DT);
			dJointGroupEmpty(o.contacts);
		}
		state.PauseTiming();
		OdeFree(o);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * iterations);
	dCloseODE();
}

// The rows of a pair matrix that n bodies use, cleared as the step does.
void BM_PairMatrixClear(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	std::vector<unsigned char> m(PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES, 1);
	for (auto _ : state) {
		for (int j = 0; j < n; j++) std::memset(m.data() + PHYSIC_MAX_BODIES * j, 0, static_cast<size_t>(n));
		benchmark::ClobberMemory();
	}
}

} // namespace

BENCHMARK(BM_Step)->ArgsProduct({{256, 1000}, {1, 10}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdeQuickStep)->ArgsProduct({{256, 1000}, {1, 10}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepThreads)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pass)
    ->ArgsProduct({{PHYSIC_PHASE_COLLISION, PHYSIC_PHASE_SLEEP, PHYSIC_PHASE_TIME}, {0, 1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_WorkerStartJoin)->Arg(0)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PairMatrixClear)->Arg(256)->Arg(1000)->Unit(benchmark::kMicrosecond);
