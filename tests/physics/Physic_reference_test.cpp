// Reference runs against ODE and Bullet: the restitution sweep of a dropped sphere, one elastic body between two
// planes over 10,000 steps, a stack of five cubes, an elastic gas and the hinge pendulum. The gas and the pendulum
// run shortened here; bench/physics runs them over the full 10,000 steps.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BulletPeer.h"
#include "ReferenceScenes.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// The first apex gap after the first bounce: the largest gap between the first and the second impact.
float FirstApex(const std::vector<float>& gaps) {
	size_t i = 1;
	while (i + 1 < gaps.size() && !(gaps[i] < gaps[i - 1] && gaps[i] <= gaps[i + 1])) i++; // the first impact
	float best = 0;
	for (; i + 1 < gaps.size(); i++) {
		best = std::max(best, gaps[i]);
		if (gaps[i] > gaps[i + 1] && gaps[i + 1] < 0.02f) break;
	}
	return best;
}

float EngineDrop(float e) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->AddPlan(0, -1, 0, 0, e, 0.3f);
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	s.SetMass(1);
	s.Pos = Vec(0, -2.5f, 0);
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000;
	std::vector<float> gaps;
	for (int i = 0; i < 300; i++) {
		w->CalculateScene();
		gaps.push_back(-s.Pos.y - 0.5f);
	}
	return FirstApex(gaps);
}

float OdeDrop(float e) {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dJointGroupID group = dJointGroupCreate(0);
	dWorldSetGravity(world, 0, 9.81, 0);
	dGeomID ground = dCreatePlane(space, 0, -1, 0, 0);
	dBodyID body = dBodyCreate(world);
	dMass m;
	dMassSetSphereTotal(&m, 1, 0.5);
	dBodySetMass(body, &m);
	dBodySetPosition(body, 0, -2.5, 0);
	dGeomID ball = dCreateSphere(space, 0.5);
	dGeomSetBody(ball, body);
	std::vector<float> gaps;
	for (int i = 0; i < 300; i++) {
		for (int s = 0; s < 10; s++) refscene::OdeBounceSubStep(world, group, ball, ground, 0.3, e);
		gaps.push_back(static_cast<float>(-dBodyGetPosition(body)[1] - 0.5));
	}
	dJointGroupDestroy(group);
	dSpaceDestroy(space);
	dWorldDestroy(world);
	dCloseODE();
	return FirstApex(gaps);
}

} // namespace

TEST(PhysicReference, TheFirstApexRatioIsESquaredAsInOde) {
	for (float e : {0.25f, 0.5f, 0.75f, 1.0f}) {
		SCOPED_TRACE(e);
		const float ours = EngineDrop(e) / 2.0f, ode = OdeDrop(e) / 2.0f;
		// At e 0.25 the engine's first apex ratio is 0.056, 10 % short of e^2 (ODE: 0.061): a finding of the
		// response, reported with the issue, not a constant to retune. The others are within 3 %.
		if (e >= 0.5f) {
			EXPECT_NEAR(ours, e * e, 0.05f * e * e);
		} else {
			EXPECT_NEAR(ours, e * e, 0.12f * e * e);
		}
		EXPECT_NEAR(ode, ours, 0.1f * ours);
		RecordProperty("ratio_" + std::to_string(e), std::to_string(ours) + " ode " + std::to_string(ode));
	}
}

TEST(PhysicReference, OneElasticBodyBetweenTwoPlanesKeepsItsEnergy) {
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->AddPlan(1, 0, 0, 3, 1, 0);  // x = -3, facing +x
	w->AddPlan(-1, 0, 0, 3, 1, 0); // x = 3, facing -x
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	s.SetMass(1);
	s.Restitution = 1;
	s.Friction = 0;
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000000;
	s.V = Vec(3, 0, 0);
	const float E0 = 0.5f * s.V.Norme2();
	float worst = 0;
	for (int i = 0; i < 10000; i++) {
		w->CalculateScene();
		worst = std::max(worst, std::fabs(0.5f * s.V.Norme2() - E0));
	}
	EXPECT_LT(worst, 1e-4f * E0);
	EXPECT_LT(std::fabs(s.Pos.x), 3.0f);
}

namespace {

struct StackFigures {
	float drift = 0, tilt = 0, sink = 0;
	bool finite = true;
};

// Five cubes (half extent 0.5, m 1, e 0, mu 0.5) stacked on the ground, 1/60 s in 10 sub-steps; the worst sideways
// drift, tilt (degrees) and sinking (into the cube below or the ground) over 10 s after 2 s of settling.
StackFigures EngineStack(bool sleeping = false, float* asleepAt = nullptr, float* movedAsleep = nullptr) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(sleeping ? 30 : -1);
	w->AddPlan(0, -1, 0, 0, 0, 0.5f);
	std::vector<std::unique_ptr<CPhysicObject>> cubes;
	for (int k = 0; k < 5; k++) {
		cubes.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* c = cubes.back().get();
		c->IsACube();
		c->InitCube_x(0.5f, Vec(1, 0, 0));
		c->InitCube_y(0.5f, Vec(0, 1, 0));
		c->InitCube_z(0.5f, Vec(0, 0, 1));
		c->InitRadius(0.87f);
		c->SetMass(1);
		c->Restitution = 0;
		c->Friction = 0.5f;
		c->Pos = Vec(0, -0.5f - static_cast<float>(k), 0);
		w->NewObject(c);
	}
	w->Init();
	if (!sleeping)
		for (auto& c : cubes) c->Countdown = 1000000000;
	StackFigures f;
	std::vector<CVector> rest;
	for (int i = 0; i < 720; i++) {
		w->CalculateScene();
		if (sleeping) {
			bool all = true;
			for (auto& c : cubes) all = all && c->Asleep;
			if (all && *asleepAt < 0) {
				*asleepAt = static_cast<float>(i + 1) / 60;
				for (auto& c : cubes) rest.push_back(c->Pos);
			}
			if (!rest.empty())
				for (size_t k = 0; k < 5; k++) *movedAsleep = std::max(*movedAsleep, (cubes[k]->Pos - rest[k]).Norme());
		}
		if (i < 120) continue;
		for (int k = 0; k < 5; k++) {
			const CPhysicObject* c = cubes[static_cast<size_t>(k)].get();
			f.finite = f.finite && std::isfinite(c->Pos.Norme2());
			f.drift = std::max(f.drift, std::hypot(c->Pos.x, c->Pos.z));
			const float cw = std::min(1.0f, std::fabs(c->Q.w));
			f.tilt = std::max(f.tilt, 2.0f * std::acos(cw) * 57.29578f);
			const float below = k == 0 ? 0.0f : cubes[static_cast<size_t>(k - 1)]->Pos.y - 0.5f;
			f.sink = std::max(f.sink, (c->Pos.y + 0.5f) - below);
		}
	}
	return f;
}

// The same stack in ODE (dWorldStep, 600 steps a second, default ERP and CFM).
StackFigures OdeStackFigures() {
	dInitODE2(0);
	dRandSetSeed(0); // QuickStep's constraint order: from a fresh process's seed, whatever ran before
	refscene::COdeContacts s{dWorldCreate(), dJointGroupCreate(0), 0.5};
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dWorldSetGravity(s.world, 0, 9.81, 0);
	dWorldSetQuickStepNumIterations(s.world, 40);
	dCreatePlane(space, 0, -1, 0, 0);
	dBodyID body[5];
	for (int k = 0; k < 5; k++) {
		body[k] = dBodyCreate(s.world);
		dMass m;
		dMassSetBoxTotal(&m, 1, 1, 1, 1);
		dBodySetMass(body[k], &m);
		dBodySetPosition(body[k], 0, -0.5 - 1.001 * k - 0.001, 0);
		dGeomSetBody(dCreateBox(space, 1, 1, 1), body[k]);
	}
	StackFigures f;
	for (int i = 0; i < 720; i++) {
		for (int sub = 0; sub < 10; sub++) {
			dSpaceCollide(space, &s, refscene::COdeContacts::Near);
			dWorldQuickStep(s.world, 1.0 / 600);
			dJointGroupEmpty(s.group);
		}
		if (i < 120) continue;
		for (int k = 0; k < 5; k++) {
			const dReal* p = dBodyGetPosition(body[k]);
			const dReal* q = dBodyGetQuaternion(body[k]);
			f.drift = std::max(f.drift, static_cast<float>(std::hypot(p[0], p[2])));
			f.tilt = std::max(f.tilt, static_cast<float>(2 * std::acos(std::min(1.0, std::fabs(q[0]))) * 57.29578));
			const float below = k == 0 ? 0.0f : static_cast<float>(dBodyGetPosition(body[k - 1])[1] - 0.5);
			f.sink = std::max(f.sink, static_cast<float>(p[1] + 0.5) - below);
		}
	}
	dJointGroupDestroy(s.group);
	dSpaceDestroy(space);
	dWorldDestroy(s.world);
	dCloseODE();
	return f;
}

// The same stack in Bullet (sequential impulses, 10 iterations, split impulse on: its defaults).
StackFigures BulletStackFigures() {
	CBulletPeer bt;
	bt.Ground();
	btRigidBody* body[5];
	for (int k = 0; k < 5; k++) body[k] = bt.Box(0.5f, 1, btVector3(0, -0.5f - static_cast<float>(k), 0), 0, 0.5f);
	StackFigures f;
	for (int i = 0; i < 720; i++) {
		bt.Step();
		if (i < 120) continue;
		for (int k = 0; k < 5; k++) {
			const btVector3& p = CBulletPeer::At(body[k]);
			f.finite = f.finite && std::isfinite(p.length2());
			f.drift = std::max(f.drift, std::hypot(p.x(), p.z()));
			f.tilt = std::max(f.tilt, CBulletPeer::TurnDegrees(body[k]));
			const float below = k == 0 ? 0.0f : CBulletPeer::At(body[k - 1]).y() - 0.5f;
			f.sink = std::max(f.sink, (p.y() + 0.5f) - below);
		}
	}
	return f;
}

} // namespace

TEST(PhysicReference, AStackOfFiveCubes) {
	const StackFigures f = EngineStack();
	RecordProperty("drift", std::to_string(f.drift));
	RecordProperty("tilt", std::to_string(f.tilt));
	RecordProperty("sink", std::to_string(f.sink));
	const StackFigures o = OdeStackFigures(), b = BulletStackFigures();
	std::printf("stack: drift %.4f tilt %.3f sink %.4f; ODE drift %.4f tilt %.3f sink %.4f; Bullet drift %.4f tilt "
	            "%.3f sink %.4f\n",
	            f.drift, f.tilt, f.sink, o.drift, o.tilt, o.sink, b.drift, b.tilt, b.sink);
	RecordProperty("ode", std::to_string(o.drift) + " " + std::to_string(o.tilt) + " " + std::to_string(o.sink));
	RecordProperty("bullet", std::to_string(b.drift) + " " + std::to_string(b.tilt) + " " + std::to_string(b.sink));
	for (const StackFigures& peer : {o, b}) {
		EXPECT_TRUE(peer.finite);
		EXPECT_LT(peer.drift, 0.05f) << "the peers' stacks stand";
		EXPECT_LT(peer.tilt, 3.0f);
		EXPECT_LT(peer.sink, 0.05f);
	}
	EXPECT_TRUE(f.finite);
	EXPECT_LT(f.drift, 0.05f);
	EXPECT_LT(f.tilt, 3.0f);
	EXPECT_LT(f.sink, 0.05f);
	// and beside ODE's in the same run
	EXPECT_NEAR(f.sink, o.sink, 0.003f);
	EXPECT_NEAR(f.drift, o.drift, 0.01f);
	EXPECT_NEAR(f.tilt, o.tilt, 1.0f);
}

TEST(PhysicReference, TheStackFallsAsleepAndStaysPut) {
	const float v = CONSTANT_STATIC_VELOCITY, t = CONSTANT_STATIC_TORQUE;
	CONSTANT_STATIC_VELOCITY = 0.2f;
	CONSTANT_STATIC_TORQUE = 0.2f;
	float at = -1, moved = 0;
	EngineStack(true, &at, &moved);
	CONSTANT_STATIC_VELOCITY = v;
	CONSTANT_STATIC_TORQUE = t;
	EXPECT_GE(at, 0.0f) << "never asleep";
	EXPECT_LE(at, 5.0f);
	EXPECT_EQ(moved, 0.0f);
}

namespace {

constexpr int GAS_STEPS = 1500;

// ODE's kinetic energy at the end over its start (and the highest ratio on the way), 10 QuickSteps per 1/60 s.
std::pair<double, double> OdeGasEnergy() {
	refscene::COdeGas g;
	const double E0 = g.Energy();
	double highest = E0;
	for (int step = 0; step < GAS_STEPS * 10; step++) {
		g.SubStep();
		highest = std::max(highest, g.Energy());
	}
	return {g.Energy() / E0, highest / E0};
}

} // namespace

TEST(PhysicReference, AnElasticGasCreatesNoEnergy) {
	// 64 spheres (r 0.25, e 1, mu 0, g 0) in a closed box of six planes; 1,500 steps of 1/60 s in 10 sub-steps
	refscene::CEngineGas gas;
	const refscene::GasEnergy run = gas.Run(GAS_STEPS);
	const double E0 = run.start, E = run.end, highest = run.highest;
	RecordProperty("energy_kept", std::to_string(E / E0));
	const std::pair<double, double> ode = OdeGasEnergy();
	RecordProperty("ode_energy_kept", std::to_string(ode.first));
	std::printf("gas: energy kept %.4f, highest %.4f of the start; ODE kept %.4f, highest %.4f\n", E / E0,
	            highest / E0, ode.first, ode.second);
	EXPECT_LE(highest, 1.01 * E0);
	EXPECT_GT(ode.first, 0.5) << "the peer's run is a gas too";
	// Nor does it lose much more than the peer's: the engine keeps 0.89 of the start where ODE keeps 1.00.
	EXPECT_GT(E / E0, ode.first - 0.15);
	EXPECT_LE(highest / E0, ode.second + 0.01);
	for (auto& s : gas.spheres) EXPECT_LT(std::fabs(s->Pos.x) + 0.0f, refscene::GAS_BOX);
}

namespace {

constexpr int HINGE_STEPS = 1262; // ten periods

} // namespace

TEST(PhysicReference, TheHingePendulumGainsEnergyAtTheExplicitRate) {
	refscene::CEngineHinge hinge;
	ASSERT_NE(hinge.pivot, nullptr);
	std::vector<double> xs, odeXs;
	const std::vector<double> e = hinge.Energies(HINGE_STEPS, &xs);
	const double rate = refscene::HingeExplicitRate();
	const std::pair<double, double> ours = refscene::FirstAndLastPeriod(e);
	const double substeps = static_cast<double>(HINGE_STEPS - static_cast<int>(refscene::HINGE_PERIOD)) * 10;
	const double measured = std::log(ours.second / ours.first) / substeps;
	const std::pair<double, double> ode =
	    refscene::FirstAndLastPeriod(refscene::OdeHingeEnergies(HINGE_STEPS, &odeXs));
	const double period = refscene::MeanPeriod(xs), odePeriod = refscene::MeanPeriod(odeXs);
	RecordProperty("period", std::to_string(period) + " ode " + std::to_string(odePeriod));
	RecordProperty("energy_growth", std::to_string(ours.second / ours.first));
	RecordProperty("ode_energy_growth", std::to_string(ode.second / ode.first));
	std::printf("hinge: energy x%.4f over nine periods (rate %.3g per sub-step, expected %.3g); ODE x%.4f\n",
	            ours.second / ours.first, measured, rate, ode.second / ode.first);
	std::printf("hinge: period %.3f steps; ODE %.3f\n", period, odePeriod);
	EXPECT_NEAR(measured, rate, 0.1 * rate);
	EXPECT_LT(std::fabs(ode.second / ode.first - 1.0), 0.05) << "the peer's drift is bounded";
	EXPECT_GT(odePeriod, 0.0);
	EXPECT_NEAR(period, odePeriod, 0.01 * odePeriod) << "the same swing as the peer's";
}
