// One step of moving spheres without gravity (a lattice with random velocities, radius 0.4 on a spacing of 1,
// so neighbours meet) against ODE on the same scene and step: sphere geoms in a hash space, dWorldQuickStep,
// bouncing contacts. BM_Step with 1 and with 10 sub-steps separates the work done once per step (the all-pairs
// broad phase and the ordering) from the work of each sub-step; BM_PairMatrixClear is the clear of the pair
// matrix rows in use that every step and sub-step pays. BM_StepThreads is the same step of 10 sub-steps with
// nThreads set (0: none), the step choosing whether to hand its passes over, BM_StepHandedOver the same step
// always handed over (its cost over BM_StepThreads/0 is the hand-over's), BM_Pass one per-body pass over every
// body on the calling thread (0) or through the worker block, and BM_WorkerStartJoin what a handed-over step of
// an empty world pays for its workers: their start in its first step only, then a wake and a park. Every timed
// step of both engines starts from the same lattice: the world is built anew, untimed, before each one, so both
// sides time the same first step rather than whatever their scenes had become after different counts of steps.
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>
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

using PairSet = std::set<std::pair<int, int>>;

struct Ode {
	dWorldID world;
	dSpaceID space;
	dJointGroupID contacts;
	PairSet* touched = nullptr; // the body pairs that met, when asked for
};

void NearCallback(void* data, dGeomID a, dGeomID b) {
	Ode* o = static_cast<Ode*>(data);
	dContact c[4];
	const int k = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
	if (k > 0 && o->touched) {
		const int i = static_cast<int>(reinterpret_cast<intptr_t>(dGeomGetData(a)));
		const int j = static_cast<int>(reinterpret_cast<intptr_t>(dGeomGetData(b)));
		o->touched->insert({std::min(i, j), std::max(i, j)});
	}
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
		dGeomID g = dCreateSphere(o.space, RADIUS);
		dGeomSetBody(g, b);
		dGeomSetData(g, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
	}
	return o;
}

void OdeFree(const Ode& o) {
	dJointGroupDestroy(o.contacts);
	dSpaceDestroy(o.space);
	dWorldDestroy(o.world);
}

// One timed step of a world built anew for it, untimed.
void StepFresh(benchmark::State& state, int n, int iterations, int threads) {
	std::unique_ptr<SphereWorld> s;
	for (auto _ : state) {
		state.PauseTiming();
		s.reset();
		s = std::make_unique<SphereWorld>(n, iterations);
		s->w->nThreads = threads;
		s->w->StartWorkers(); // as a host may, with the world: the timed step wakes its workers, it does not start them
		state.ResumeTiming();
		s->w->CalculateScene();
	}
}

// The same result from two simulators: from the same lattice, ours and ODE, each over 30 sub-steps of 0.01 s,
// find the same first contacts. On straight paths the lattice gives every pair the time it would start to touch;
// a pair that touches before either of its bodies touches anything else, and whose paths then overlap by more than
// TOUCH_BAND, is sure to meet, and both sides must find it. After a body's first contact the two simulators answer
// differently (restitution, error correction, ODE tests before moving and ours after), so the contacts that follow
// are compared by their count only, within COUNT_SHARE. Either failure stops the program, once per size, outside
// the timing.
constexpr float TOUCH_BAND = 0.02f;
constexpr int AGREE_SUBSTEPS = 30;
constexpr float COUNT_SHARE = 0.1f;

void AgreeWithOde(int n, int iterations) {
	static std::set<std::pair<int, int>> checked;
	if (!checked.insert({n, iterations}).second) return;
	PairSet ours, theirs;
	{
		SphereWorld s(n, iterations);
		s.w->enableEvents();
		const bool toggle = PhysicMultithreadToggle;
		PhysicMultithreadToggle = false;
		for (int k = 0; k < AGREE_SUBSTEPS / iterations; k++) {
			s.w->CalculateScene();
			for (int e = 0; e < s.w->eventList.nb; e++) {
				const CPhysicEvent& v = s.w->eventList[e];
				if (v.type == 1) ours.insert({std::min(v.body, v.other), std::max(v.body, v.other)});
			}
		}
		PhysicMultithreadToggle = toggle;
	}
	Lattice lattice(n);
	dInitODE2(0);
	Ode o = OdeLattice(lattice, n);
	o.touched = &theirs;
	for (int s = 0; s < AGREE_SUBSTEPS; s++) {
		dSpaceCollide(o.space, &o, NearCallback);
		dWorldQuickStep(o.world, DT);
		dJointGroupEmpty(o.contacts);
	}
	OdeFree(o);
	dCloseODE();
	// straight paths: when each pair starts to touch (T + 1 for never), how far apart it passes
	const float T = DT * AGREE_SUBSTEPS, never = T + 1;
	std::vector<float> touch(static_cast<size_t>(n) * n, never), gap(static_cast<size_t>(n) * n, 0);
	std::vector<float> first(static_cast<size_t>(n), never);
	for (int i = 0; i < n; i++)
		for (int j = i + 1; j < n; j++) {
			const CVector p = lattice.pos[i] - lattice.pos[j], v = lattice.vel[i] - lattice.vel[j];
			const float vv = v.dot(v), pv = p.dot(v), D = 2 * RADIUS;
			float t = vv > 0.0f ? -pv / vv : 0.0f;
			t = t < 0.0f ? 0.0f : (t > T ? T : t);
			const size_t k = static_cast<size_t>(i) * n + j;
			gap[k] = (p + v * t).Norme() - D;
			const float disc = pv * pv - vv * (p.dot(p) - D * D);
			if (gap[k] < 0.0f && vv > 0.0f && disc >= 0.0f) {
				touch[k] = std::max(0.0f, (-pv - std::sqrt(disc)) / vv);
				first[static_cast<size_t>(i)] = std::min(first[static_cast<size_t>(i)], touch[k]);
				first[static_cast<size_t>(j)] = std::min(first[static_cast<size_t>(j)], touch[k]);
			}
		}
	int differ = 0, sure = 0;
	for (int i = 0; i < n; i++)
		for (int j = i + 1; j < n; j++) {
			const size_t k = static_cast<size_t>(i) * n + j;
			const bool a = ours.count({i, j}) > 0, b = theirs.count({i, j}) > 0;
			const bool must = touch[k] < T && touch[k] <= first[static_cast<size_t>(i)] &&
			                  touch[k] <= first[static_cast<size_t>(j)] && gap[k] < -TOUCH_BAND;
			sure += must;
			if (!must || (a && b)) continue;
			if (differ++ < 10)
				std::fprintf(
				    stderr,
				    "bench_step: %d spheres, %d sub-steps: pair %d %d (straight paths %+.4f apart) found by %s\n", n,
				    iterations, i, j, gap[k], a ? (b ? "both" : "us only") : (b ? "ODE only" : "neither"));
		}
	const float mine = static_cast<float>(ours.size()), odes = static_cast<float>(theirs.size());
	if (std::fabs(mine - odes) > COUNT_SHARE * odes) {
		std::fprintf(stderr, "bench_step: %d spheres, %d sub-steps: %d touching pairs against ODE's %d\n", n,
		             iterations, static_cast<int>(ours.size()), static_cast<int>(theirs.size()));
		differ++;
	}
	if (differ > 0) {
		std::fprintf(stderr, "bench_step: %d spheres, %d sub-steps: %d pairs differ from ODE's\n", n, iterations,
		             differ);
		std::exit(1);
	}
	std::fprintf(
	    stderr,
	    "bench_step: %d spheres, %d sub-steps: the %d sure first contacts found by both (%d pairs ours, %d ODE's)\n", n,
	    iterations, sure, static_cast<int>(ours.size()), static_cast<int>(theirs.size()));
}

void BM_Step(benchmark::State& state) {
	const int iterations = static_cast<int>(state.range(1));
	AgreeWithOde(static_cast<int>(state.range(0)), iterations);
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = false;
	StepFresh(state, static_cast<int>(state.range(0)), iterations, 0);
	PhysicMultithreadToggle = toggle;
	state.counters["sub-steps"] = iterations;
	state.SetItemsProcessed(state.iterations() * iterations); // sub-steps
}

// Forces every step to hand its passes over, as long as it lives.
struct AlwaysHandOver {
	bool keep = PhysicThreadAlwaysHandOver;
	AlwaysHandOver() { PhysicThreadAlwaysHandOver = true; }
	~AlwaysHandOver() { PhysicThreadAlwaysHandOver = keep; }
};

// Threads 0: none asked for, everything on the calling thread; the step chooses for the others. A world's
// first step runs on the calling thread: it has not timed the other way yet (bench_step_threads times worlds
// stepped frame after frame).
void BM_StepThreads(benchmark::State& state) {
	const int threads = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
	StepFresh(state, n, 10, threads);
	state.SetItemsProcessed(state.iterations() * 10);
}

void BM_StepHandedOver(benchmark::State& state) {
	const int threads = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
	AlwaysHandOver always;
	StepFresh(state, n, 10, threads);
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
	block->Wake(); // as within a step: the workers watch for the passes
	block->go.store(1);
	for (auto _ : state) {
		block->ClearLists();
		for (int u = 0; u < w->nObjs; u++) block->Post(phase, w->order[u].index);
		block->RunPhase(phase);
	}
	block->KillThreads();
}

void BM_WorkerStartJoin(benchmark::State& state) {
	AlwaysHandOver always;
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(DT);
	w->SetIterations(1);
	const bool toggle = PhysicMultithreadToggle;
	PhysicMultithreadToggle = state.range(0) > 0;
	w->nThreads = static_cast<int>(state.range(0));
	for (auto _ : state) w->CalculateScene();
	PhysicMultithreadToggle = toggle;
}

void BM_OdeQuickStep(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	const int iterations = static_cast<int>(state.range(1));
	AgreeWithOde(n, iterations);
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
BENCHMARK(BM_StepThreads)->ArgsProduct({{0, 1, 2}, {256, 1000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepHandedOver)->ArgsProduct({{2}, {256, 1000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pass)
    ->ArgsProduct({{PHYSIC_PHASE_COLLISION, PHYSIC_PHASE_SLEEP, PHYSIC_PHASE_TIME}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_WorkerStartJoin)->Arg(0)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PairMatrixClear)->Arg(256)->Arg(1000)->Unit(benchmark::kMicrosecond);
