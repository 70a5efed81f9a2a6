// The scenes that the reference tests run shortened and bench/physics runs over 10,000 steps, each built once for
// the engine and once for ODE from the same start: the elastic gas and the hinge pendulum. Steps are 1/60 s in 10
// sub-steps on both sides. Test-only; the engine never links ODE. Each ODE scene opens and closes ODE itself, so
// only one may live at a time.
#pragma once

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "physics/Physic.h"

namespace refscene {

// [SECTION] Elastic gas: 64 spheres (r 0.25, m 1, e 1, mu 0, g 0) in a closed box of six planes of half size 2.5,
// started on a 4 x 4 x 4 lattice with the same random velocities in both worlds.
constexpr float GAS_BOX = 2.5f;
constexpr int GAS_SPHERES = 64;

inline CVector GasStart(int i) {
	return CVector{-1.8f + 1.2f * static_cast<float>(i % 4), -1.8f + 1.2f * static_cast<float>(i / 4 % 4),
	               -1.8f + 1.2f * static_cast<float>(i / 16)};
}

inline std::vector<CVector> GasVelocities() {
	std::mt19937 rng(64);
	std::uniform_real_distribution<float> v(-2, 2);
	std::vector<CVector> out;
	for (int i = 0; i < GAS_SPHERES; i++) {
		const float x = v(rng), y = v(rng), z = v(rng); // drawn in a fixed order
		out.push_back(CVector{x, y, z});
	}
	return out;
}

// Kinetic energy of a run at its start, at its end and at its highest on the way.
struct GasEnergy {
	double start = 0, end = 0, highest = 0;
};

// The engine's gas, never put to sleep, its velocities set after Init.
struct CEngineGas {
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> spheres; // destroyed before the world that holds them

	CEngineGas() {
		world->SetTimeInterval(1.0f / 60);
		world->SetIterations(10);
		world->setStaticDeterminationMethod(-1);
		const float planes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
		for (const auto& p : planes) world->AddPlan(p[0], p[1], p[2], GAS_BOX, 1, 0);
		for (int i = 0; i < GAS_SPHERES; i++) {
			spheres.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* s = spheres.back().get();
			s->IsASphere();
			s->InitRadius(0.25f);
			s->SetMass(1);
			s->Restitution = 1;
			s->Friction = 0;
			s->Pos = GasStart(i);
			world->NewObject(s);
		}
		world->Init();
		const std::vector<CVector> v = GasVelocities();
		for (size_t i = 0; i < spheres.size(); i++) {
			spheres[i]->Countdown = 1000000000;
			spheres[i]->V = v[i];
		}
	}
	CEngineGas(const CEngineGas&) = delete;
	CEngineGas& operator=(const CEngineGas&) = delete;

	double Energy() const {
		double E = 0;
		for (const auto& s : spheres) E += 0.5 * s->V.Norme2();
		return E;
	}

	// Runs the given number of steps, the energy sampled after each.
	GasEnergy Run(int steps) {
		GasEnergy e;
		e.start = e.highest = e.end = Energy();
		for (int step = 0; step < steps; step++) {
			world->CalculateScene();
			e.end = Energy();
			e.highest = std::max(e.highest, e.end);
		}
		return e;
	}
};

// ODE's gas: hash space, dWorldQuickStep at 1/600 s, frictionless bouncing contacts (dContactBounce 1).
class COdeGas {
public:
	COdeGas() {
		dInitODE2(0);
		// QuickStep orders its constraints by ODE's random numbers, whose seed the process keeps through
		// dCloseODE: the run starts from a fresh process's seed, whatever ODE ran before it.
		dRandSetSeed(0);
		world = dWorldCreate();
		joints = dJointGroupCreate(0);
		space = dHashSpaceCreate(nullptr);
		const float planes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
		for (const auto& p : planes) dCreatePlane(space, p[0], p[1], p[2], -GAS_BOX);
		const std::vector<CVector> v = GasVelocities();
		for (int i = 0; i < GAS_SPHERES; i++) {
			dBodyID b = dBodyCreate(world);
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
	}
	COdeGas(const COdeGas&) = delete;
	COdeGas& operator=(const COdeGas&) = delete;
	~COdeGas() {
		dJointGroupDestroy(joints);
		dSpaceDestroy(space);
		dWorldDestroy(world);
		dCloseODE();
	}

	double Energy() const {
		double E = 0;
		for (dBodyID b : bodies) {
			const dReal* u = dBodyGetLinearVel(b);
			E += 0.5 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
		}
		return E;
	}

	// One sub-step of 1/600 s.
	void SubStep() {
		dSpaceCollide(space, this, Near);
		dWorldQuickStep(world, 1.0 / 600);
		dJointGroupEmpty(joints);
	}

private:
	static void Near(void* data, dGeomID a, dGeomID b) {
		COdeGas* g = static_cast<COdeGas*>(data);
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

	dWorldID world;
	dJointGroupID joints;
	dSpaceID space;
	std::vector<dBodyID> bodies;
};

// [SECTION] A body dropped on ODE's ground: one sub-step of 1/600 s with bouncing contacts against the ground.
inline void OdeBounceSubStep(dWorldID world, dJointGroupID group, dGeomID geom, dGeomID ground, double mu,
                             double bounce) {
	dContact c[8];
	const int n = dCollide(geom, ground, 8, &c[0].geom, sizeof(dContact));
	for (int k = 0; k < n; k++) {
		c[k].surface.mode = dContactBounce;
		c[k].surface.mu = mu;
		c[k].surface.bounce = bounce;
		c[k].surface.bounce_vel = 0;
		dJointAttach(dJointCreateContact(world, group, &c[k]), dGeomGetBody(geom), nullptr);
	}
	dWorldStep(world, 1.0 / 600);
	dJointGroupEmpty(group);
}

// [SECTION] Resting piles: ODE's contacts between every pair of geoms, friction mu and no bounce (dContactApprox1).
struct COdeContacts {
	dWorldID world;
	dJointGroupID group;
	double mu;
	static void Near(void* data, dGeomID a, dGeomID b) {
		COdeContacts* s = static_cast<COdeContacts*>(data);
		dContact c[8];
		const int n = dCollide(a, b, 8, &c[0].geom, sizeof(dContact));
		for (int k = 0; k < n; k++) {
			c[k].surface.mode = dContactApprox1;
			c[k].surface.mu = s->mu;
			dJointAttach(dJointCreateContact(s->world, s->group, &c[k]), dGeomGetBody(a), dGeomGetBody(b));
		}
	}
};

// [SECTION] Hinge pendulum: a sphere (r 0.5, m 1, I 0.1) on an arm of 1 hung from a world hinge, started 0.1 rad
// out. Oscillation energy: kinetic plus m g (L - y), y growing downward.
constexpr double HINGE_I = 0.1, HINGE_G = 9.81, HINGE_DT = 1.0 / 600;
constexpr size_t HINGE_PERIOD = 126; // steps of one period, 2 pi / w at 1/60 s

inline double HingeEnergy(double vx, double vy, double wz, double y) {
	return 0.5 * (vx * vx + vy * vy) + 0.5 * HINGE_I * wz * wz + HINGE_G * (1.0 - y);
}

// Positions move with the velocity from before the solve: every sub-step multiplies the oscillation energy by
// 1 + w^2 dt^2, w^2 = m g L / (I + m L^2). Returns the log of that factor.
inline double HingeExplicitRate() {
	const double w2 = HINGE_G / (HINGE_I + 1.0);
	return std::log(1.0 + w2 * HINGE_DT * HINGE_DT);
}

// Mean energy over the first and over the last period of a run.
inline std::pair<double, double> FirstAndLastPeriod(const std::vector<double>& e) {
	const size_t n = e.size(), p = HINGE_PERIOD;
	double a = 0, b = 0;
	for (size_t i = 0; i < p; i++) {
		a += e[i];
		b += e[n - p + i];
	}
	return {a / p, b / p};
}

// The engine's pendulum on a world pivot.
struct CEngineHinge {
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	CPhysicObject body;            // destroyed before the world that holds it
	CPhysicJoint* pivot = nullptr; // null where the engine refused the joint

	CEngineHinge() {
		world->SetGravity(static_cast<float>(HINGE_G));
		world->SetTimeInterval(1.0f / 60);
		world->SetIterations(10);
		world->setStaticDeterminationMethod(60);
		body.IsASphere();
		body.InitRadius(0.5f);
		body.SetMass(1);
		body.InertiaTensor();
		body.Pos = CVector{std::sin(0.1f), std::cos(0.1f), 0};
		world->NewObject(&body);
		body.Countdown = 60;
		pivot = world->AddBasePivotFixed(CVector{0, 0, 0}, &body, CVector{-std::sin(0.1f), -std::cos(0.1f), 0},
		                                 CVector{0, 0, 1});
	}
	CEngineHinge(const CEngineHinge&) = delete;
	CEngineHinge& operator=(const CEngineHinge&) = delete;

	// The oscillation energy before each of the given number of steps.
	// xs, when given, receives the sideways position before each step.
	std::vector<double> Energies(int steps, std::vector<double>* xs = nullptr) {
		std::vector<double> e;
		for (int i = 0; i < steps; i++) {
			e.push_back(HingeEnergy(body.V.x, body.V.y, body.W.z, body.Pos.y));
			if (xs) xs->push_back(body.Pos.x);
			world->CalculateScene();
		}
		return e;
	}
};

// The same pendulum on ODE's hinge (dWorldStep at 1/600 s): its energy before each of the given number of steps.
inline std::vector<double> OdeHingeEnergies(int steps, std::vector<double>* xs = nullptr) {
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
	for (int i = 0; i < steps; i++) {
		const dReal* v = dBodyGetLinearVel(body);
		const dReal* w = dBodyGetAngularVel(body);
		const dReal* p = dBodyGetPosition(body);
		e.push_back(HingeEnergy(v[0], v[1], w[2], p[1]));
		if (xs) xs->push_back(p[0]);
		for (int k = 0; k < 10; k++) dWorldStep(world, HINGE_DT);
	}
	dWorldDestroy(world);
	dCloseODE();
	return e;
}

// The mean period, in steps, between the first and the last crossing of x = 0 from below (interpolated);
// 0 with fewer than two crossings.
inline double MeanPeriod(const std::vector<double>& xs) {
	double first = -1, last = -1;
	int crossings = 0;
	for (size_t i = 1; i < xs.size(); i++)
		if (xs[i - 1] < 0 && xs[i] >= 0) {
			const double at = static_cast<double>(i - 1) + xs[i - 1] / (xs[i - 1] - xs[i]);
			if (first < 0) first = at;
			last = at;
			crossings++;
		}
	return crossings < 2 ? 0.0 : (last - first) / (crossings - 1);
}

} // namespace refscene
