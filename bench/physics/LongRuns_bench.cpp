// The energy runs over 10,000 steps of 1/60 s in 10 sub-steps, too long for the sanitized test run (which runs
// them shortened): (a) the elastic gas, 64 spheres (r 0.25, e 1, mu 0, g 0) in a closed box of six planes, against
// ODE on the same start (hash space, dWorldQuickStep at 1/600 s, dContactBounce 1); (b) the hinge pendulum, a
// sphere (r 0.5, m 1) on an arm of 1 from a world pivot started 0.1 rad out, against ODE's hinge (dWorldStep).
// Each run is one iteration; its figures are counters: the gas's kinetic energy at the end and at its highest over
// the start; the pendulum's energy growth from the first to the last period, its rate per sub-step and the rate
// that the explicit order gives, ln(1 + w^2 dt^2) with w^2 = m g L / (I + m L^2).
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "physics/Physic.h"

namespace {

constexpr int STEPS = 10000;
constexpr float GAS_BOX = 2.5f;

CVector GasStart(int i) {
	return CVector{-1.8f + 1.2f * static_cast<float>(i % 4), -1.8f + 1.2f * static_cast<float>(i / 4 % 4),
	               -1.8f + 1.2f * static_cast<float>(i / 16)};
}

std::vector<CVector> GasVelocities() {
	std::mt19937 rng(64);
	std::uniform_real_distribution<float> v(-2, 2);
	std::vector<CVector> out;
	for (int i = 0; i < 64; i++) {
		const float x = v(rng), y = v(rng), z = v(rng); // drawn in a fixed order
		out.push_back(CVector{x, y, z});
	}
	return out;
}

void Report(benchmark::State& state, double E0, double end, double highest) {
	state.counters["energy_kept"] = end / E0;
	state.counters["energy_highest"] = highest / E0;
}

void BM_EngineGas(benchmark::State& state) {
	for (auto _ : state) {
		auto w = std::make_unique<CPhysic>();
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(-1);
		const float h = GAS_BOX;
		const float planes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
		for (const auto& p : planes) w->AddPlan(p[0], p[1], p[2], h, 1, 0);
		std::vector<std::unique_ptr<CPhysicObject>> gas;
		for (int i = 0; i < 64; i++) {
			gas.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* s = gas.back().get();
			s->IsASphere();
			s->InitRadius(0.25f);
			s->SetMass(1);
			s->Restitution = 1;
			s->Friction = 0;
			s->Pos = GasStart(i);
			w->NewObject(s);
		}
		w->Init();
		const std::vector<CVector> v = GasVelocities();
		double E0 = 0;
		for (size_t i = 0; i < gas.size(); i++) {
			gas[i]->Countdown = 1000000000;
			gas[i]->V = v[i];
			E0 += 0.5 * gas[i]->V.Norme2();
		}
		double highest = E0, E = E0;
		for (int step = 0; step < STEPS; step++) {
			w->CalculateScene();
			E = 0;
			for (auto& s : gas) E += 0.5 * s->V.Norme2();
			highest = std::max(highest, E);
		}
		Report(state, E0, E, highest);
	}
}

struct OdeGas {
	dWorldID world;
	dJointGroupID joints;
};

void OdeGasNear(void* data, dGeomID a, dGeomID b) {
	OdeGas* g = static_cast<OdeGas*>(data);
	dContact c[4];
	const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
	for (int i = 0; i < n; i++) {
		c[i].surface.mode = dContactBounce;
		c[i].surface.mu = 0;
		c[i].surface.bounce = 1;
		c[i].surface.bounce_vel = 0;
		dJointAttach(dJointCreateContact(g->world, g->joints, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
	}
}

void BM_OdeGas(benchmark::State& state) {
	for (auto _ : state) {
		dInitODE2(0);
		OdeGas g{dWorldCreate(), dJointGroupCreate(0)};
		dSpaceID space = dHashSpaceCreate(nullptr);
		const float h = GAS_BOX;
		const float planes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
		for (const auto& p : planes) dCreatePlane(space, p[0], p[1], p[2], -h);
		const std::vector<CVector> v = GasVelocities();
		std::vector<dBodyID> bodies;
		for (int i = 0; i < 64; i++) {
			dBodyID b = dBodyCreate(g.world);
			dMass m;
			dMassSetSphereTotal(&m, 1, 0.25);
			dBodySetMass(b, &m);
			const CVector p = GasStart(i);
			dBodySetPosition(b, p.x, p.y, p.z);
			const CVector& u = v[static_cast<size_t>(i)];
			dBodySetLinearVel(b, u.x, u.y, u.z);
			dGeomSetBody(dCreateSphere(space, 0.25), b);
			bodies.push_back(b);
		}
		auto energy = [&] {
			double E = 0;
			for (dBodyID b : bodies) {
				const dReal* u = dBodyGetLinearVel(b);
				E += 0.5 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
			}
			return E;
		};
		const double E0 = energy();
		double highest = E0;
		for (int step = 0; step < STEPS; step++) {
			for (int k = 0; k < 10; k++) {
				dSpaceCollide(space, &g, OdeGasNear);
				dWorldQuickStep(g.world, 1.0 / 600);
				dJointGroupEmpty(g.joints);
			}
			highest = std::max(highest, energy());
		}
		Report(state, E0, energy(), highest);
		dJointGroupDestroy(g.joints);
		dSpaceDestroy(space);
		dWorldDestroy(g.world);
		dCloseODE();
	}
}

// [SECTION] Hinge pendulum: oscillation energy is kinetic plus m g (L - y), y growing downward.
constexpr double HINGE_I = 0.1, HINGE_G = 9.81, HINGE_DT = 1.0 / 600;
constexpr size_t PERIOD = 126; // steps of one period, 2 pi / w at 1/60 s

double HingeEnergy(double vx, double vy, double wz, double y) {
	return 0.5 * (vx * vx + vy * vy) + 0.5 * HINGE_I * wz * wz + HINGE_G * (1.0 - y);
}

void ReportGrowth(benchmark::State& state, const std::vector<double>& e) {
	double first = 0, last = 0;
	for (size_t i = 0; i < PERIOD; i++) {
		first += e[i];
		last += e[e.size() - PERIOD + i];
	}
	const double growth = last / first;
	const double substeps = static_cast<double>(e.size() - PERIOD) * 10;
	const double w2 = HINGE_G / (HINGE_I + 1.0);
	const double expected = std::log(1.0 + w2 * HINGE_DT * HINGE_DT);
	state.counters["energy_growth"] = growth;
	state.counters["rate_over_expected"] = std::log(growth) / substeps / expected;
}

void BM_EngineHinge(benchmark::State& state) {
	for (auto _ : state) {
		auto w = std::make_unique<CPhysic>();
		w->SetGravity(static_cast<float>(HINGE_G));
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(60);
		CPhysicObject b;
		b.IsASphere();
		b.InitRadius(0.5f);
		b.SetMass(1);
		b.InertiaTensor();
		b.Pos = CVector{std::sin(0.1f), std::cos(0.1f), 0};
		w->NewObject(&b);
		b.Countdown = 60;
		w->AddBasePivotFixed(CVector{0, 0, 0}, &b, CVector{-std::sin(0.1f), -std::cos(0.1f), 0}, CVector{0, 0, 1});
		std::vector<double> e;
		for (int i = 0; i < STEPS; i++) {
			e.push_back(HingeEnergy(b.V.x, b.V.y, b.W.z, b.Pos.y));
			w->CalculateScene();
		}
		ReportGrowth(state, e);
	}
}

void BM_OdeHinge(benchmark::State& state) {
	for (auto _ : state) {
		dInitODE2(0);
		dWorldID world = dWorldCreate();
		dWorldSetGravity(world, 0, HINGE_G, 0);
		dBodyID body = dBodyCreate(world);
		dMass m;
		dMassSetSphereTotal(&m, 1.0, 0.5);
		dBodySetMass(body, &m);
		dBodySetPosition(body, std::sin(0.1), std::cos(0.1), 0);
		dJointID hinge = dJointCreateHinge(world, nullptr);
		dJointAttach(hinge, body, nullptr);
		dJointSetHingeAnchor(hinge, 0, 0, 0);
		dJointSetHingeAxis(hinge, 0, 0, 1);
		std::vector<double> e;
		for (int i = 0; i < STEPS; i++) {
			const dReal* v = dBodyGetLinearVel(body);
			const dReal* w = dBodyGetAngularVel(body);
			const dReal* p = dBodyGetPosition(body);
			e.push_back(HingeEnergy(v[0], v[1], w[2], p[1]));
			for (int k = 0; k < 10; k++) dWorldStep(world, HINGE_DT);
		}
		ReportGrowth(state, e);
		dWorldDestroy(world);
		dCloseODE();
	}
}

} // namespace

BENCHMARK(BM_EngineGas)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OdeGas)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineHinge)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OdeHinge)->Iterations(1)->Unit(benchmark::kSecond);
