// One sub-step of a hanging chain of k spheres (radius 0.4, mass 1, spacing 1) on ball joints, the first hung
// from a world point, under gravity, against ODE's dWorldStep (the direct solver) on the same chain and
// sub-step. The engine's chain is one joint group of order 6 (k + 1) + 3k, solved densely twice per sub-step.
// Both chains are built anew, untimed, before every timed sub-step, so each side times the first sub-step from
// rest; swing_x is where the last sphere is after it.
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <memory>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicJoint.h"

namespace {

constexpr float DT = 1.0f / 600.0f;

struct EngineChain {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	explicit EngineChain(int k) {
		w->SetGravity(9.81f);
		w->SetTimeInterval(DT);
		w->SetIterations(1);
		w->setStaticDeterminationMethod(1000000);
		for (int i = 0; i < k; i++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			b->IsASphere();
			b->InitRadius(0.4f);
			b->SetMass(1.0f);
			b->InertiaTensor();
			b->Countdown = 1000000; // released from rest: it would otherwise sleep before gravity reaches it
			b->Pos = CVector{static_cast<float>(i) + 1.0f, 0.0f, 0.0f};
			w->NewObject(b);
		}
		CPhysicJoint* g = w->AddBaseJointFixed(CVector{0, 0, 0}, bodies[0].get(), CVector{-1.0f, 0, 0});
		for (int i = 1; i < k; i++)
			g->AddJointBall(bodies[static_cast<size_t>(i - 1)].get(), bodies[static_cast<size_t>(i)].get(),
			                CVector{0.5f, 0, 0}, CVector{-0.5f, 0, 0});
	}
};

void BM_JointChain(benchmark::State& state) {
	const int k = static_cast<int>(state.range(0));
	std::unique_ptr<EngineChain> c;
	for (auto _ : state) {
		state.PauseTiming();
		c.reset();
		c = std::make_unique<EngineChain>(k);
		state.ResumeTiming();
		c->w->CalculateScene();
	}
	state.counters["swing_x"] = c ? c->bodies.back()->Pos.x : 0;
}

dWorldID OdeChain(int k, std::vector<dBodyID>* body) {
	dWorldID world = dWorldCreate();
	dWorldSetGravity(world, 0, 9.81, 0);
	body->clear();
	for (int i = 0; i < k; i++) {
		dBodyID b = dBodyCreate(world);
		dMass m;
		dMassSetSphereTotal(&m, 1.0, 0.4);
		dBodySetMass(b, &m);
		dBodySetPosition(b, i + 1.0, 0, 0);
		dJointID j = dJointCreateBall(world, nullptr);
		dJointAttach(j, b, i == 0 ? nullptr : body->back());
		dJointSetBallAnchor(j, i + 0.5 - (i == 0 ? 0.5 : 0.0), 0, 0);
		body->push_back(b);
	}
	return world;
}

void BM_OdeChain(benchmark::State& state) {
	const int k = static_cast<int>(state.range(0));
	dInitODE2(0);
	std::vector<dBodyID> body;
	double swing = 0;
	for (auto _ : state) {
		state.PauseTiming();
		dWorldID world = OdeChain(k, &body);
		state.ResumeTiming();
		dWorldStep(world, DT);
		state.PauseTiming();
		swing = dBodyGetPosition(body.back())[0];
		dWorldDestroy(world);
		state.ResumeTiming();
	}
	state.counters["swing_x"] = swing;
	dCloseODE();
}

} // namespace

BENCHMARK(BM_JointChain)->Arg(5)->Arg(10)->Arg(20)->Arg(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdeChain)->Arg(5)->Arg(10)->Arg(20)->Arg(31)->Unit(benchmark::kMillisecond);
