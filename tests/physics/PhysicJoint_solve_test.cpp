// The joint solve of the step: exact closure of one joint, the rest test, plain integration, springs, and
// pendulums whose period is checked against the analytic compound pendulum and against ODE's hinge.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <memory>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "TestVec.h"

namespace {

// Owns the world and its bodies. Bodies are held through unique_ptr, so their addresses stay the
// same when the vector grows; the world and the joints keep using the raw pointers that Sphere
// returns.
struct Scene {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	Scene(float g, float interval, int iterations) {
		w->SetGravity(g);
		w->SetTimeInterval(interval);
		w->SetIterations(iterations);
	}
	// With enter false the body is not put into the world's table, for tests that call
	// ProcessBaseJoints themselves. Radius and mass are set before InertiaTensor, which derives
	// the inertia from them: mass 1 and radius 0.5 give 0.1.
	CPhysicObject* Sphere(CVector at, float r, float mass, bool enter = true) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		b->IsASphere();
		b->InitRadius(r);
		b->SetMass(mass);
		b->InertiaTensor(); // 0.4 m r^2
		b->Pos = at;
		if (enter) w->NewObject(b);
		return b;
	}
};

// The world matrices a direct solve call expects: the step's own refresh before the joint pass.
void Place(CPhysicObject* b) {
	PhysicRefreshMatrices(b);
}

float Dist(const CVector& a, const CVector& b) {
	return (a - b).Norme();
}

} // namespace

TEST(JointSolve, OneFixedJointClosesExactlyWithoutTurning) {
	Scene s(0, 1.0f / 60, 1);
	CPhysicObject* b = s.Sphere(Vec(0, 0, 0), 0.5f, 2.0f, false);
	// Any orientation other than the identity would do. The joint sits at the body's centre, so it
	// has no lever arm and closing it must be a pure shift that leaves the quaternion alone.
	b->Q.Init(0.9f, 0.1f, 0.3f, -0.2f);
	b->Q.Normalise();
	const CQuaternion q0 = b->Q;
	ASSERT_NE(s.w->AddBaseJointFixed(Vec(1, 2, 3), b, Vec(0, 0, 0)), nullptr);
	// A test that bypasses CalculateScene has to prepare the joint and refresh the matrices itself
	// before the solve.
	ASSERT_TRUE(s.w->joints[0]->setupJacobian());
	Place(b);
	s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
	EXPECT_LT(Dist(b->Pos, Vec(1, 2, 3)), 1e-5f);
	EXPECT_NEAR(b->Q.w, q0.w, 1e-6f);
	EXPECT_NEAR(b->Q.x, q0.x, 1e-6f);
	EXPECT_NEAR(b->Q.y, q0.y, 1e-6f);
	EXPECT_NEAR(b->Q.z, q0.z, 1e-6f);
	// The gap of about 3.74 is closed within 1/60 s, which as a velocity would be about 224 m/s.
	// None of that correction may stay in the body's velocity.
	EXPECT_LT(b->V.Norme(), 1e-6f);
	EXPECT_LT(b->W.Norme(), 1e-6f);
	EXPECT_EQ(s.w->joints[0]->refusals, 0);
	// FIXED is shared by the joints to the world, so a change to its position would shift all of
	// them.
	EXPECT_EQ(FIXED.Pos, Vec(0, 0, 0)) << "the world body never moves";
}

TEST(JointSolve, RestTestCountsDownThenSleepsAndSparesWind) {
	struct Case {
		const char* name;
		CVector v;
		unsigned char wind;
		int countdown;
		int subSteps;
		unsigned char asleep;
		int countdownAfter;
	};
	// Plain integration keeps the velocity exactly; the world's countdown 0 keeps it from raising the body's.
	const Case cases[] = {
	    {"speed exactly 0.01 is slow", Vec(0.01f, 0, 0), 0, 5, 1, 0, 4},
	    {"countdown 3 stays awake three sub-steps", Vec(0, 0, 0), 0, 3, 3, 0, 0},
	    {"countdown 3 sleeps at the fourth", Vec(0, 0, 0), 0, 3, 4, 1, 0},
	    {"wind-driven bodies never sleep", Vec(0, 0, 0), 1, 0, 5, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Scene s(0, 1.0f / 60, 1);
		CPhysicObject* b = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f, false);
		b->Countdown = c.countdown;
		b->WindDriven = c.wind;
		CPhysicJoint* g = s.w->AddBaseJointFixed(Vec(0, 0, 0), b, Vec(0, 0, 0));
		g->plainIntegration = 1; // velocity kept exactly: no force, no joint
		ASSERT_TRUE(g->setupJacobian());
		const CVector v0 = c.v;
		// The rest test runs once per pass. Starting from 3, the countdown falls to 2, 1 and 0
		// with the body awake, and the fourth pass finds 0 and puts it to sleep. Velocity and
		// force are set again each time so that every pass sees the same state.
		for (int k = 0; k < c.subSteps; k++) {
			b->V = v0;
			b->Force = Vec(0, 0, 0);
			Place(b);
			s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
			// Holds the countdown at 0, the value at which a slow body without wind falls asleep,
			// so that only the wind flag can keep this one awake. The final countdown is therefore
			// not checked for it.
			if (c.wind) b->Countdown = 0;
		}
		EXPECT_EQ(b->Asleep, c.asleep);
		if (!c.wind) {
			EXPECT_EQ(b->Countdown, c.countdownAfter);
		}
	}
}

TEST(JointSolve, PlainIntegrationWithoutForcesKeepsThePose) {
	Scene s(0, 1.0f / 60, 1);
	s.w->setStaticDeterminationMethod(9);
	CPhysicObject* b = s.Sphere(Vec(1, 2, 3), 0.5f, 1.0f, false);
	CPhysicObject* c = s.Sphere(Vec(4, 2, 3), 0.5f, 1.0f, false);
	b->Countdown = 2;
	// The joint is already closed: 1 + 1.5 and 4 - 1.5 both give x = 2.5.
	CPhysicJoint* g = s.w->AddBaseJointBall(b, c, Vec(1.5f, 0, 0), Vec(-1.5f, 0, 0));
	g->plainIntegration = 1;
	ASSERT_TRUE(g->setupJacobian());
	Place(b);
	Place(c);
	const CQuaternion q0 = b->Q;
	s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
	// The comparison is exact, since with no velocity and no force the integration must not add
	// even a rounding error.
	EXPECT_EQ(b->Pos, Vec(1, 2, 3));
	EXPECT_EQ(c->Pos, Vec(4, 2, 3));
	EXPECT_EQ(b->Q.w, q0.w);
	EXPECT_EQ(b->Countdown, 8) << "raised to 9, then lowered once by the rest test of the same call";
}

TEST(JointSolve, AllFixedGroupBuildsNoSystem) {
	Scene s(0, 1.0f / 60, 1);
	CPhysicObject* b = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f, false);
	b->Fixed = 1;
	// The velocity and the joint's world point 5 away would both move the body if it were
	// integrated or solved, so an unchanged position shows that neither happened.
	b->V = Vec(3, 0, 0);
	b->ContactWord = 1;
	ASSERT_NE(s.w->AddBaseJointFixed(Vec(5, 0, 0), b, Vec(0, 0, 0)), nullptr);
	ASSERT_TRUE(s.w->joints[0]->setupJacobian());
	Place(b);
	s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
	EXPECT_EQ(b->Pos, Vec(0, 0, 0));
	EXPECT_EQ(b->V, Vec(3, 0, 0));
	EXPECT_EQ(b->ContactWord, 0) << "the only thing the rest test changes";
}

TEST(JointSolve, SpringWithoutExtensionIsLeftAloneAndStretchedOnePulls) {
	Scene s(0, 1.0f / 60, 10);
	CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f);
	CPhysicObject* b = s.Sphere(Vec(3, 0, 0), 0.5f, 1.0f);
	// The spring takes its rest length from the distance at creation, here 3. That is why the
	// first step finds no extension and the last check subtracts 3.
	ASSERT_NE(s.w->AddBaseJointSpring(a, b, Vec(0, 0, 0), Vec(0, 0, 0), 1.0f), nullptr);
	s.w->CalculateScene();
	EXPECT_EQ(a->Pos, Vec(0, 0, 0));
	EXPECT_EQ(b->Pos, Vec(3, 0, 0));
	EXPECT_EQ(s.w->joints[0]->extension, 0.0f);
	b->Pos = Vec(3.5f, 0, 0);
	s.w->CalculateScene();
	EXPECT_GT(a->Pos.x, 0.0f) << "the stretched spring pulls its bodies together";
	EXPECT_NEAR(s.w->joints[0]->length, Dist(a->Pos, b->Pos), 1e-5f) << "measured after the last joint pass";
	EXPECT_NEAR(s.w->joints[0]->extension, s.w->joints[0]->length - 3.0f, 1e-6f);
}

namespace {

// Times of the downward zero crossings of the swing angle, sampled once per step.
struct Swing {
	// A crossing is recorded whenever the sign of the angle changes, in either direction, so one
	// full period adds two entries.
	std::vector<double> crossings;
	double last = 0, t = 0;
	bool first = true;
	void Sample(double angle, double step) {
		// The first sample has no predecessor to compare with. The crossing time is interpolated
		// linearly: from 0.02 to -0.01 it lies 0.02 / 0.03, or two thirds, of the way through the
		// step that ends at t.
		if (!first && ((last < 0) != (angle < 0)) && angle != last)
			crossings.push_back(t - step + step * last / (last - angle));
		first = false;
		last = angle;
		t += step;
	}
	// Takes the time between entries 0 and 2 * periods, so 5 periods need at least 11 crossings.
	// With fewer, at() throws, which is why the callers assert the count first.
	double Period(int periods) const {
		return (crossings.at(static_cast<size_t>(2 * periods)) - crossings.at(0)) / periods;
	}
};

constexpr double kPeriod = 2.10404; // 2 pi sqrt((I + m L^2) / (m g L)), I 0.1, m 1, L 1, g 9.81

// Gravity points along +y, so the body hangs at y = 1 below the origin and atan2(x, y) is zero
// there. It starts 0.1 rad to the side, at rest.
struct Pendulum {
	Scene s{9.81f, 1.0f / 60, 10};
	CPhysicObject* b;
	explicit Pendulum(bool pivot) {
		// At each turning point the speed stays below the slow limit of 0.01 for about 0.02 s,
		// some 13 sub-steps of 1/600 s. A countdown of 60 outlasts that, so the pendulum is not
		// put to sleep there.
		s.w->setStaticDeterminationMethod(60);
		const float a0 = 0.1f;
		b = s.Sphere(Vec(std::sin(a0), std::cos(a0), 0), 0.5f, 1.0f);
		b->Countdown = 60;
		const CVector arm = Vec(-std::sin(a0), -std::cos(a0), 0); // centre to the world point
		// Either joint holds the same point of the body at the origin. The start position and
		// gravity both lie in the xy plane, so the swing stays in it with or without the fixed z
		// axis.
		if (pivot)
			s.w->AddBasePivotFixed(Vec(0, 0, 0), b, arm, Vec(0, 0, 1));
		else
			s.w->AddBaseJointFixed(Vec(0, 0, 0), b, arm);
	}
	// Samples before each step, so the first sample is the starting angle at time 0. A second call
	// goes on from the current state of the scene, but with a new Swing whose clock starts again.
	Swing Run(int steps) {
		Swing sw;
		for (int i = 0; i < steps; i++) {
			sw.Sample(std::atan2(b->Pos.x, b->Pos.y), 1.0 / 60);
			s.w->CalculateScene();
		}
		return sw;
	}
};

double OdePendulumPeriod() {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dWorldSetGravity(world, 0, 9.81, 0);
	dBodyID body = dBodyCreate(world);
	dMass m;
	dMassSetSphereTotal(&m, 1.0, 0.5); // I = 0.1
	dBodySetMass(body, &m);
	dBodySetPosition(body, std::sin(0.1), std::cos(0.1), 0);
	// A null body in ODE means the static world. The hinge is attached before its anchor and axis
	// are set, because ODE stores these relative to the attached bodies.
	dJointID hinge = dJointCreateHinge(world, nullptr);
	dJointAttach(hinge, body, nullptr);
	dJointSetHingeAnchor(hinge, 0, 0, 0);
	dJointSetHingeAxis(hinge, 0, 0, 1);
	Swing sw;
	// The eleventh crossing comes after 5.25 periods, about 11.05 s, and 7000 steps of 1/600 s
	// last 11.67 s. The step length equals the sub-step of the pendulum it is compared with.
	for (int i = 0; i < 7000; i++) {
		const dReal* p = dBodyGetPosition(body);
		sw.Sample(std::atan2(p[0], p[1]), 1.0 / 600);
		dWorldStep(world, 1.0 / 600);
	}
	// Destroying the world also frees its body and its hinge, so neither needs a call of its own.
	// The library is closed last.
	dWorldDestroy(world);
	dCloseODE();
	return sw.Period(5);
}

} // namespace

TEST(JointSolve, FixedPivotPendulumKeepsTheCompoundPeriod) {
	Pendulum p(true);
	const Swing sw = p.Run(700);
	ASSERT_GE(sw.crossings.size(), 11u);
	const double T = sw.Period(5);
	// The formula holds for small swings. An amplitude of 0.1 rad lengthens the period by about
	// 0.1^2 / 16, or 0.06 percent, well inside the tolerance of 0.5 percent.
	EXPECT_NEAR(T, kPeriod, 0.005 * kPeriod);
	const double ode = OdePendulumPeriod();
	EXPECT_NEAR(ode, kPeriod, 0.005 * kPeriod) << "the peer agrees with the formula";
	EXPECT_NEAR(T, ode, 0.01 * ode);
	EXPECT_LT(std::fabs(std::sqrt(p.b->Pos.x * p.b->Pos.x + p.b->Pos.y * p.b->Pos.y) - 1.0), 1e-3)
	    << "the centre stays on its circle";
}

TEST(JointSolve, FixedJointPendulumHasTheSamePeriodAndStillSwingsLater) {
	Pendulum p(false);
	const Swing sw = p.Run(700);
	ASSERT_GE(sw.crossings.size(), 11u);
	EXPECT_NEAR(sw.Period(5), kPeriod, 0.005 * kPeriod);
	// 100 periods on: still swinging (no sleep at a turning point), with most of its amplitude.
	p.Run(12000);
	double peak = 0;
	// 130 steps last 2.17 s, a little more than one period, so the largest angle seen is the
	// amplitude and not some point in between.
	for (int i = 0; i < 130; i++) {
		p.s.w->CalculateScene();
		peak = std::fmax(peak, std::fabs(std::atan2(p.b->Pos.x, p.b->Pos.y)));
	}
	EXPECT_GT(peak, 0.05);
	EXPECT_EQ(p.b->Asleep, 0);
}

namespace {

struct Totals {
	CVector p, centre, L;
};

// Linear momentum, centre of mass and angular momentum about the centre of mass of spheres.
Totals Measure(const std::vector<CPhysicObject*>& bodies) {
	// The sums are added straight into a new Totals, which relies on CVector starting at zero.
	Totals t;
	float m = 0;
	for (const CPhysicObject* b : bodies) {
		t.p += b->V * b->Mass;
		t.centre += b->Pos * b->Mass;
		m += b->Mass;
	}
	t.centre = t.centre / m;
	// A second loop is needed because the orbital part is taken about the centre of mass, which is
	// known only after the first. The spin part uses 0.4 m r^2, so the result is right only for
	// solid spheres.
	for (const CPhysicObject* b : bodies) {
		CVector orbit;
		orbit.cross(b->Pos - t.centre, b->V * b->Mass);
		t.L += orbit + b->W * (0.4f * b->Mass * b->Radius * b->Radius);
	}
	return t;
}

} // namespace

TEST(JointSolve, BallJointKeepsMomentaAndStaysClosed) {
	Scene s(0, 1.0f / 60, 10);
	CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f);
	CPhysicObject* b = s.Sphere(Vec(2, 0, 0), 0.5f, 2.0f);
	// These velocities do not agree at the joint: its point moves with (1, 2, 0) on a and with (0,
	// 0.5, 0) on b. The first solve has to apply a real impulse, and the totals must survive it.
	a->V = Vec(1, 0, 0);
	b->V = Vec(0, 0.5f, 0);
	a->W = Vec(0, 0, 2);
	CPhysicJoint* g = s.w->AddBaseJointBall(a, b, Vec(1, 0, 0), Vec(-1, 0, 0));
	ASSERT_NE(g, nullptr);
	const Totals t0 = Measure({a, b});
	// The momentum of the first sub-step's velocity pass is what the joint conserves from then on.
	s.w->CalculateScene();
	const Totals t1 = Measure({a, b});
	// The masses add up to 3, so this is the constant velocity of the common centre. From t1 on,
	// the centre has to follow a straight line.
	const CVector vc = t1.p / 3.0f;
	EXPECT_LT((t1.p - t0.p).Norme(), 1e-4f * t0.p.Norme());
	float worstGap = 0, worstLine = 0, worstP = 0, worstL = 0;
	// Starts at 1 because the first step is already done: after pass i, exactly i steps have gone
	// by since t1.
	for (int i = 1; i < 600; i++) {
		s.w->CalculateScene();
		const Totals t = Measure({a, b});
		const CVector line = t1.centre + vc * (static_cast<float>(i) / 60.0f);
		worstLine = std::fmax(worstLine, (t.centre - line).Norme());
		worstP = std::fmax(worstP, (t.p - t0.p).Norme() / t0.p.Norme());
		worstL = std::fmax(worstL, (t.L - t0.L).Norme() / t0.L.Norme());
		// Each body carries its own end of the joint through its world matrix, and the distance
		// between the two points is how far the joint has opened.
		const CVector wA = TransformPoint(Vec(1, 0, 0), a->Matrices[PHYSIC_WORLD]);
		const CVector wB = TransformPoint(Vec(-1, 0, 0), b->Matrices[PHYSIC_WORLD]);
		worstGap = std::fmax(worstGap, (wA - wB).Norme());
	}
	EXPECT_LT(worstP, 1e-4f);
	EXPECT_LT(worstLine, 1e-4f);
	EXPECT_LT(worstGap, 1e-3f);
	EXPECT_LT(worstL, 0.02f);
	EXPECT_EQ(g->refusals, 0);
}

TEST(JointSolve, PivotKeepsTheRelativeSpinOnItsAxis) {
	Scene s(0, 1.0f / 60, 10);
	CPhysicObject* a = s.Sphere(Vec(-1, 0, 0), 0.5f, 1.0f);
	CPhysicObject* b = s.Sphere(Vec(1, 0, 0), 0.5f, 1.0f);
	const float spin = 1.0f;
	// The hinge allows no relative spin across its axis, so the two bodies must turn as one. The
	// momentum 0.1 is then shared by an inertia of 2 * (0.1 + 1) = 2.2, which leaves about 0.045
	// for each.
	a->W = Vec(0, spin, 0); // across the axis and across the lever arms
	ASSERT_NE(s.w->AddBaseJointPivot(a, b, Vec(1, 0, 0), Vec(-1, 0, 0), Vec(0, 0, 1), Vec(0, 0, 1)), nullptr);
	const Totals t0 = Measure({a, b});
	float worstAcross = 0, worstL = 0;
	for (int i = 0; i < 120; i++) {
		s.w->CalculateScene();
		// The axis turns with the body, so its current direction has to be computed in every step
		// before the relative spin is split into a part along it and a part across it.
		const CVector axis = TransformDirection(Vec(0, 0, 1), a->Matrices[PHYSIC_ROTATION]);
		const CVector rel = a->W - b->W;
		worstAcross = std::fmax(worstAcross, (rel - axis * rel.dot(axis)).Norme());
		worstL = std::fmax(worstL, (Measure({a, b}).L - t0.L).Norme() / t0.L.Norme());
	}
	EXPECT_LT(worstAcross, 1e-3f * spin);
	EXPECT_LT(worstL, 0.02f) << "a hinge passes the spin on whole: +w/2 and -w/2 would lose it all";
}

TEST(JointSolve, SystemWithoutFiniteSolutionLeavesTheBodiesAndIsCounted) {
	Scene s(0, 1.0f / 60, 1);
	CPhysicObject* b = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f, false);
	b->V = Vec(1, 0, 0);
	b->Force = Vec(std::nanf(""), 0, 0); // poisons the velocity pass only
	CPhysicJoint* g = s.w->AddBaseJointFixed(Vec(0, 0, 0), b, Vec(0, 0, 0));
	ASSERT_TRUE(g->setupJacobian());
	Place(b);
	s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
	EXPECT_EQ(g->refusals, 1);
	// The exact comparison also catches a poisoned value, since NaN is equal to nothing.
	EXPECT_EQ(b->Pos, Vec(0, 0, 0)) << "neither moved with the old velocity nor given a new one";
	EXPECT_EQ(b->V, Vec(1, 0, 0));
	s.w->LogJointRefusals();
	EXPECT_EQ(g->refusalsLogged, 1) << "logged once";
	// A second call without a new refusal has nothing left to report, so the logged count must
	// stay.
	s.w->LogJointRefusals();
	EXPECT_EQ(g->refusalsLogged, 1);
}

TEST(JointSolve, AngleLimitActsOnlyThroughDampingAndBeyondTheLimit) {
	// A bent ball joint: lever arms (1,0,0) and (0,1,0) meet at a bend of exactly acos(0).
	const float bend = std::acos(0.0f);
	struct Run {
		CVector wA, vA;
	};
	auto run = [&](float damping, float limit) {
		Scene s(0, 1.0f / 60, 1);
		CPhysicObject* a = s.Sphere(Vec(-1, 0, 0), 0.5f, 1.0f, false);
		CPhysicObject* b = s.Sphere(Vec(0, -1, 0), 0.5f, 1.0f, false);
		// Neither the spin nor the velocity lies along a single axis, so an action of the limit
		// shows whichever way it points.
		a->W = Vec(0.3f, 0.7f, -0.4f);
		b->V = Vec(0.2f, 0, 0.1f);
		a->SpinDamping = damping;
		CPhysicJoint* g = s.w->AddBaseJointBall(a, b, Vec(1, 0, 0), Vec(0, 1, 0));
		g->angleLimit = limit;
		// EXPECT and not ASSERT, because the lambda returns a value and a failing ASSERT leaves
		// with a plain return.
		EXPECT_TRUE(g->setupJacobian());
		Place(a);
		Place(b);
		s.w->ProcessBaseJoints(0, 1.0f / 60, 1.0f / 60);
		return Run{a->W, a->V};
	};
	struct Case {
		const char* name;
		float damping, limit;
		bool acts;
	};
	const Case cases[] = {
	    {"no damping", 0.0f, 0.5f, false},
	    {"limit 0", 0.5f, 0.0f, false},
	    {"limit below 0", 0.5f, -0.3f, false},
	    {"bend exactly at the limit", 0.5f, bend, false},
	    {"bend beyond the limit", 0.5f, 0.5f, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The reference run has the same damping and a negative limit, so the limit is the only
		// difference between the two. Comparing exactly then reveals even the smallest effect.
		const Run free = run(c.damping, -1.0f), limited = run(c.damping, c.limit);
		const bool same = free.wA == limited.wA && free.vA == limited.vA;
		EXPECT_EQ(same, !c.acts);
	}
}

TEST(JointSolve, OnlyJointsBetweenWorldBodiesMarkTheirPair) {
	Scene s(0, 1.0f / 60, 1);
	CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1.0f);
	CPhysicObject* b = s.Sphere(Vec(1, 0, 0), 0.5f, 1.0f);
	CPhysicObject* c = s.Sphere(Vec(2, 0, 0), 0.5f, 1.0f);
	// Never enters the world, so unlike a, b and c, which have the indices 0, 1 and 2, it has no
	// place in the table of pairs.
	CPhysicObject* outside = s.Sphere(Vec(3, 0, 0), 0.5f, 1.0f, false);
	s.w->AddBaseJointFixed(Vec(0, -1, 0), a, Vec(0, -1, 0));
	s.w->TagCollisionLinks();
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) EXPECT_EQ(s.w->settledPairs[i + PHYSIC_MAX_BODIES * j], 0) << "a joint to the world";
	s.w->AddBaseJointBall(b, c, Vec(0.5f, 0, 0), Vec(-0.5f, 0, 0));
	s.w->AddBaseJointBall(c, outside, Vec(0.5f, 0, 0), Vec(-0.5f, 0, 0));
	s.w->TagCollisionLinks();
	// The mark is written in both orders, so a lookup finds the pair whichever body comes first.
	EXPECT_EQ(s.w->settledPairs[1 + PHYSIC_MAX_BODIES * 2], PHYSIC_SETTLED_LINK);
	EXPECT_EQ(s.w->settledPairs[2 + PHYSIC_MAX_BODIES * 1], PHYSIC_SETTLED_LINK);
	EXPECT_EQ(s.w->settledPairs[0 + PHYSIC_MAX_BODIES * 1], 0);
	EXPECT_EQ(s.w->settledPairs[2 + PHYSIC_MAX_BODIES * 0], 0) << "a body outside the table marks nothing";
}
