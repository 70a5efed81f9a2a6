// The step on one thread: integration worked out by hand, rotation, rest and wake, the broad phase and the
// order of bodies, the contact response cases, events, water, cohesion, and a head-on pair against ODE.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

struct World {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	World(float g, float interval, int iterations) {
		w->SetGravity(g);
		w->SetTimeInterval(interval);
		w->SetIterations(iterations);
	}
	CPhysicObject* Sphere(CVector at, float r, float mass) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		b->IsASphere();
		b->InitRadius(r);
		b->SetMass(mass);
		b->Pos = at;
		w->NewObject(b);
		return b;
	}
	void Steps(int n) {
		for (int i = 0; i < n; i++) w->CalculateScene();
	}
};

} // namespace

// [SECTION] Integration

TEST(PhysicStep, IntegrationKeepsTheLastSubStepsForceIntoTheNextStep) {
	World s(10, 0.1f, 10);
	CPhysicObject* b = s.Sphere(Vec(0, -100, 0), 0.5f, 1);
	s.w->Init();
	b->V = Vec(1, 0, 0);
	s.Steps(1);
	// sub-step 0 has no force (Init cleared it); sub-steps 1 to 9 gain 0.1 each
	EXPECT_NEAR(b->V.y, 0.9f, 1e-5f);
	EXPECT_NEAR(b->Pos.y + 100, 0.036f, 1e-5f);
	EXPECT_NEAR(b->Pos.x, 0.1f, 1e-6f);
	s.Steps(1);
	// all ten sub-steps of the second step accelerate: replacing the force at the step start would give 1.8
	EXPECT_NEAR(b->V.y, 1.9f, 1e-5f);
	EXPECT_NEAR(b->Pos.y + 100, 0.171f, 2e-5f);
	EXPECT_NEAR(b->Pos.x, 0.2f, 1e-6f);
	EXPECT_EQ(b->Asleep, 0);
}

TEST(PhysicStep, OneSubStepPerStepStillRebounds) {
	World s(0, 0.01f, 1);
	CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
	CPhysicObject* b = s.Sphere(Vec(1.05f, 0, 0), 0.5f, 1);
	a->Restitution = b->Restitution = 1;
	s.w->Init();
	a->V = Vec(1, 0, 0);
	b->V = Vec(-1, 0, 0);
	s.Steps(20);
	EXPECT_LT(a->V.x, -0.5f);
	EXPECT_GT(b->V.x, 0.5f);
}

TEST(PhysicStep, RotationFollowsTheAngularVelocity) {
	World s(0, 1.0f, 1000);
	CPhysicObject* b = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
	s.w->Init();
	b->W = Vec(0, 0, 1);
	s.Steps(1);
	// 1 rad about z: (cos 0.5, 0, 0, sin 0.5), up to sign
	const float sign = b->Q.w < 0 ? -1.0f : 1.0f;
	EXPECT_NEAR(sign * b->Q.w, std::cos(0.5f), 1e-3f);
	EXPECT_NEAR(sign * b->Q.x, 0.0f, 1e-3f);
	EXPECT_NEAR(sign * b->Q.y, 0.0f, 1e-3f);
	EXPECT_NEAR(sign * b->Q.z, std::sin(0.5f), 1e-3f);
	EXPECT_NEAR(std::sqrt(b->Q.w * b->Q.w + b->Q.x * b->Q.x + b->Q.y * b->Q.y + b->Q.z * b->Q.z), 1.0f, 1e-6f);
}

// [SECTION] Rest and wake

TEST(PhysicStep, RestAndWake) {
	{
		SCOPED_TRACE("countdown 0 sleeps in the first sub-step, countdown 3 in the fourth");
		World s(0, 0.01f, 1);
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		CPhysicObject* b = s.Sphere(Vec(10, 0, 0), 0.5f, 1);
		s.w->Init();
		a->Countdown = 0;
		b->Countdown = 3;
		s.Steps(1);
		EXPECT_EQ(a->Asleep, 1);
		EXPECT_EQ(b->Asleep, 0);
		s.Steps(2);
		EXPECT_EQ(b->Asleep, 0);
		s.Steps(1);
		EXPECT_EQ(b->Asleep, 1);
	}
	{
		SCOPED_TRACE("a sleeping body given a velocity wakes in the next sub-step with its motion cleared");
		World s(10, 0.01f, 1);
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		s.w->Init();
		a->Asleep = 1;
		a->V = Vec(3, 0, 0);
		s.Steps(1);
		EXPECT_EQ(a->Asleep, 0);
		EXPECT_EQ(a->V, Vec(0, 0, 0));
		EXPECT_EQ(a->Pos, Vec(0, 0, 0));
		EXPECT_EQ(a->Force.y, 10.0f); // awake again, so gravity applies from the next sub-step
	}
	for (int method : {5, -1}) {
		SCOPED_TRACE(testing::Message() << "a moving sphere touching an asleep one, method " << method);
		World s(0, 0.01f, 1);
		s.w->setStaticDeterminationMethod(method);
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		CPhysicObject* b = s.Sphere(Vec(0.95f, 0, 0), 0.5f, 1);
		s.w->Init();
		a->V = Vec(0.5f, 0, 0);
		a->Countdown = 100;
		b->Asleep = 1;
		s.Steps(1);
		if (method >= 0) {
			EXPECT_EQ(b->Asleep, 0);
			EXPECT_EQ(b->Countdown, method + 1);
		} else {
			EXPECT_EQ(b->Asleep, 1); // the sleep pass is off: nobody is woken
		}
	}
}

TEST(PhysicStep, SlidingOrSpinningAloneCountsAsMoving) {
	CONSTANT_STATIC_VELOCITY = 0.01f;
	CONSTANT_STATIC_TORQUE = 0.01f;
	World s(0, 0.01f, 1);
	CPhysicObject* slides = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
	CPhysicObject* spins = s.Sphere(Vec(10, 0, 0), 0.5f, 1);
	CPhysicObject* still = s.Sphere(Vec(20, 0, 0), 0.5f, 1);
	s.w->Init();
	slides->V = Vec(1, 0, 0);
	spins->W = Vec(0, 1, 0);
	still->V = Vec(0.001f, 0, 0);
	for (CPhysicObject* o : {slides, spins, still}) o->Countdown = 10;
	s.Steps(1);
	EXPECT_EQ(slides->Moving, 1);
	EXPECT_EQ(spins->Moving, 1);
	EXPECT_EQ(still->Moving, 0);
	CONSTANT_STATIC_VELOCITY = 0.0f;
	CONSTANT_STATIC_TORQUE = 0.0f;
}

// [SECTION] Broad phase and order

TEST(PhysicStep, BroadPhaseIsStrictAndTheUnpredictedFlagPairsOnlyLaterBodies) {
	World s(0, 0.01f, 1);
	CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
	CPhysicObject* b = s.Sphere(Vec(1, 0, 0), 0.5f, 1); // exactly r + r apart
	CPhysicObject* c = s.Sphere(Vec(20, 0, 0), 0.5f, 1);
	CPhysicObject* d = s.Sphere(Vec(40, 0, 0), 0.5f, 1);
	CPhysicObject* e = s.Sphere(Vec(40.99f, 0.5f, -0.5f), 0.5f, 1); // inside on every axis
	s.w->Init();
	c->Unpredicted = 1;
	for (CPhysicObject* o : {a, b, c, d, e}) o->Countdown = 10;
	s.Steps(1);
	auto pair = [&](int i, int j) { return s.w->TestBit(i + 1024 * j); };
	EXPECT_EQ(pair(0, 1), 0);
	EXPECT_EQ(pair(3, 4), 1);
	EXPECT_EQ(pair(4, 3), 1);
	EXPECT_EQ(pair(2, 3), 1); // unpredicted: every later body
	EXPECT_EQ(pair(2, 4), 1);
	EXPECT_EQ(pair(0, 2), 0); // but not the earlier ones
	EXPECT_EQ(pair(1, 2), 0);
	for (int i = 0; i < 5; i++) EXPECT_EQ(pair(i, i), 1);
}

TEST(PhysicStep, OrderRunsByDecreasingHeightWithTheExchangeSort) {
	World s(0, 0.01f, 1);
	const float ys[5] = {1, 5, 5, 3, 5};
	for (float y : ys) s.Sphere(Vec(10 * y, y, 0), 0.1f, 1);
	s.w->Init();
	s.Steps(1);
	// worked through by hand: u = 0 takes index 1, u = 1 index 2, u = 2 sees 3 then 4, and so on
	const int expect[5] = {1, 2, 4, 3, 0};
	for (int k = 0; k < 5; k++) EXPECT_EQ(s.w->order[k].index, expect[k]) << k;
}

TEST(PhysicStep, WithoutCollisionMeshesBodiesFarDownStillCollide) {
	World s(0, 0.01f, 10);
	CPhysicObject* a = s.Sphere(Vec(0, 50, 0), 0.5f, 1);
	CPhysicObject* b = s.Sphere(Vec(1.2f, 50, 0), 0.5f, 1);
	a->Restitution = b->Restitution = 1;
	s.w->Init();
	a->V = Vec(2, 0, 0);
	a->Countdown = b->Countdown = 1000000;
	s.Steps(20);
	EXPECT_LT(a->V.x, 0.5f);
	EXPECT_GT(b->V.x, 0.5f);
}

// [SECTION] Against ODE

namespace {

struct Result {
	float vA, vB;
};

Result OdeHeadOn() {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dJointGroupID contacts = dJointGroupCreate(0);
	dWorldSetGravity(world, 0, 0, 0);
	dBodyID body[2];
	dGeomID geom[2];
	const double mass[2] = {1, 3}, x[2] = {0, 3}, v[2] = {2, 0};
	for (int k = 0; k < 2; k++) {
		body[k] = dBodyCreate(world);
		dMass m;
		dMassSetSphereTotal(&m, mass[k], 0.5);
		dBodySetMass(body[k], &m);
		dBodySetPosition(body[k], x[k], 0, 0);
		dBodySetLinearVel(body[k], v[k], 0, 0);
		geom[k] = dCreateSphere(space, 0.5);
		dGeomSetBody(geom[k], body[k]);
	}
	for (int i = 0; i < 1000; i++) {
		dContact c[4];
		const int n = dCollide(geom[0], geom[1], 4, &c[0].geom, sizeof(dContact));
		for (int k = 0; k < n; k++) {
			c[k].surface.mode = dContactBounce | dContactSoftERP;
			c[k].surface.mu = 0.3;
			c[k].surface.bounce = 1;
			c[k].surface.bounce_vel = 0;
			c[k].surface.soft_erp = 0; // no positional push: the velocities answer alone
			dJointAttach(dJointCreateContact(world, contacts, &c[k]), body[0], body[1]);
		}
		dWorldStep(world, 0.002);
		dJointGroupEmpty(contacts);
	}
	const Result r{static_cast<float>(dBodyGetLinearVel(body[0])[0]),
	               static_cast<float>(dBodyGetLinearVel(body[1])[0])};
	dJointGroupDestroy(contacts);
	dSpaceDestroy(space);
	dWorldDestroy(world);
	dCloseODE();
	return r;
}

} // namespace

TEST(PhysicStep, HeadOnSpheresAgreeWithTheElasticAnswerAndWithOde) {
	const Result ode = OdeHeadOn();
	for (bool asleep : {false, true}) {
		SCOPED_TRACE(asleep ? "B asleep" : "B awake");
		World s(0, 0.02f, 10);
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		CPhysicObject* b = s.Sphere(Vec(3, 0, 0), 0.5f, 3);
		for (CPhysicObject* o : {a, b}) {
			o->Restitution = 1;
			o->Friction = 0.3f;
		}
		s.w->Init();
		a->V = Vec(2, 0, 0);
		if (asleep) {
			// kept asleep by the integration until the sleep pass wakes it on contact
			s.w->setStaticDeterminationMethod(1000000);
			b->Asleep = 1;
			b->Countdown = 0;
		} else {
			b->Countdown = 1000000;
		}
		s.Steps(100);
		EXPECT_NEAR(a->V.x, -1.0f, 2e-3f);
		EXPECT_NEAR(b->V.x, 1.0f, 2e-3f);
		const float p = a->V.x * 1 + b->V.x * 3;
		const float E = 0.5f * a->V.Norme2() * 1 + 0.5f * b->V.Norme2() * 3;
		EXPECT_NEAR(p, 2.0f, 2e-4f);
		EXPECT_NEAR(E, 2.0f, 2e-4f);
		EXPECT_NEAR(a->V.x, ode.vA, 0.01f * std::fabs(ode.vA));
		EXPECT_NEAR(b->V.x, ode.vB, 0.01f * std::fabs(ode.vB));
	}
}

// [SECTION] The response cases, one pass at a time

namespace {

// Two spheres with body 0 above body 1 (body 1 lower: larger y), touching, set up for a collision pass alone.
struct Passes {
	World s{0, 0.01f, 1};
	CPhysicObject* a;
	CPhysicObject* b;
	Passes(float gap) {
		a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		b = s.Sphere(Vec(0, 1 - gap, 0), 0.5f, 1);
		CPhysic& w = *s.w;
		w.dt = 0.01f;
		for (int i = 0; i < 2; i++)
			for (int j = 0; j < 2; j++) w.SetBit(i + 1024 * j);
		w.order[0].index = 1;
		w.order[1].index = 0;
		b->Restitution = 0.5f;
		b->Friction = 0;
	}
};

} // namespace

TEST(PhysicResponse, RestingOnAStillBodyClearsTheForceWhileAFasterApproachIsAnswered) {
	struct Case {
		float vy;
		bool cleared;
	};
	for (Case c : {Case{0.000005f, true}, Case{0.00002f, false}}) {
		SCOPED_TRACE(c.vy);
		Passes p(0.01f);
		p.a->V = Vec(0, c.vy, 0);
		p.s.w->velocities[0] = p.a->V;
		p.a->Force = Vec(0, 10, 0);
		p.a->Torque = Vec(1, 0, 0);
		p.s.w->answered[0] = c.cleared ? 1 : 0; // reset by the pass
		p.s.w->ProcessBodyCollisions(0, 0);
		EXPECT_EQ(p.a->Host, p.b); // the lower body supports it
		EXPECT_EQ(p.a->ContactFlags, 2);
		EXPECT_EQ(p.s.w->answered[0], c.cleared ? 0 : 1);
		if (c.cleared) {
			EXPECT_EQ(p.a->Force, Vec(0, 0, 0));
			EXPECT_EQ(p.a->Torque, Vec(0, 0, 0));
		} else {
			// pair form: D = 1 + 1, J = -(1 + 0.5) vn / D, F = n J / dt with n = (0, -1, 0)
			const float J = 1.5f * c.vy / 2;
			EXPECT_NEAR(p.a->Force.y, 10 - J / 0.01f, 1e-6f);
			EXPECT_NEAR(p.a->Torque.x, 1, 1e-6f);
		}
	}
}

TEST(PhysicResponse, ABodyThatTouchedNothingKeepsItsForceTorqueAndSupport) {
	Passes p(-1.0f); // one unit apart beyond contact
	p.a->Force = Vec(1, 2, 3);
	p.a->Torque = Vec(4, 5, 6);
	p.a->Host = p.b;
	p.s.w->ProcessBodyCollisions(0, 0);
	EXPECT_EQ(p.a->Force, Vec(1, 2, 3));
	EXPECT_EQ(p.a->Torque, Vec(4, 5, 6));
	EXPECT_EQ(p.a->Host, p.b);
	EXPECT_EQ(p.a->ContactFlags, 0);
	// found apart: marked, but apart from a joint link's mark, so the partner still runs its own test
	EXPECT_EQ(p.s.w->TestBitC(0 + 1024 * 1), PHYSIC_SETTLED_APART);
	EXPECT_EQ(p.s.w->TestBitC(1 + 1024 * 0), PHYSIC_SETTLED_APART);
}

TEST(PhysicResponse, BlockedMoves) {
	struct Case {
		CVector clipped, unclipped;
		float f;
		bool stops;
		bool answered = false;
		float vx = 3;
	};
	const Case cases[] = {
	    {Vec(0.1f, 0, 0), Vec(0.2f, 0, 0), 0.7857143f, false},
	    {Vec(0, 0, 0), Vec(0.2f, 0, 0), 0, true},
	    {Vec(0.2f, 0, 0), Vec(0.000001f, 0, 0), 1, false}, // no real move: kept whole
	    // blocked whole but its approach answered: the answer turns it round, so it keeps its velocity
	    {Vec(0, 0, 0), Vec(0.2f, 0, 0), 0, false, true},
	    // blocked whole while already moving away from its blocked move: kept
	    {Vec(0, 0, 0), Vec(0.2f, 0, 0), 0, false, false, -3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.f << " " << c.answered << " " << c.vx);
		Passes p(0.01f);
		CPhysicObject* a = p.a;
		p.s.w->answered[0] = c.answered ? 1 : 0;
		a->ContactFlags = 2;
		a->Host = p.b;
		a->PosStart = Vec(1, 1, 1);
		a->PosEnd = a->PosStart + c.unclipped;
		a->Move = c.clipped;
		a->V = Vec(c.vx, 0, 0);
		a->W = Vec(0, 1, 0);
		p.s.w->ProcessBodyTime(0, 0);
		EXPECT_NEAR(a->Pos.x, 1 + c.clipped.x * c.f, 1e-6f);
		EXPECT_EQ(a->V.x, c.stops ? 0.0f : c.vx);
		EXPECT_EQ(a->W.y, c.stops ? 0.0f : 1.0f);
	}
}

TEST(PhysicResponse, EventsOfASingleThreadedStepAreInTheEventList) {
	for (float speed : {0.04f, 3.0f}) {
		SCOPED_TRACE(speed);
		World s(0, 0.01f, 1);
		s.w->enableEvents();
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		CPhysicObject* b = s.Sphere(Vec(0.999f, 0, 0), 0.5f, 1);
		s.w->Init();
		a->V = Vec(speed, 0, 0);
		a->Countdown = b->Countdown = 100;
		s.Steps(1);
		ASSERT_GE(s.w->eventList.nb, 1);
		CPhysicEvent& e = s.w->eventList[0];
		EXPECT_EQ(e.type, 1);
		EXPECT_EQ(e.flags, speed < 0.1f ? 5 : 1);
		EXPECT_EQ(e.body, 0);
		EXPECT_EQ(e.other, 1);
		EXPECT_NEAR(e.speed, -speed, 1e-5f * (1 + speed));
		for (const CList<CPhysicEvent>& l : s.w->threadEvents) EXPECT_EQ(l.nb, 0);
	}
}

// [SECTION] Water and cohesion

namespace {

CPhysicObject* Ball(World& s, float y) {
	return s.Sphere(Vec(0, y, 0), 0.5f, 1);
}

CPhysicObject* BoxTree(World& s, float y) {
	s.bodies.push_back(std::make_unique<CPhysicObject>());
	CPhysicObject* b = s.bodies.back().get();
	b->IsAPob();
	b->Pob = new CPOB();
	b->Pob->axis[0] = Vec(1, 0, 0);
	b->Pob->axis[1] = Vec(0, 1, 0);
	b->Pob->axis[2] = Vec(0, 0, 1);
	b->Pob->halfExtent[0] = 0.5f;
	b->Pob->halfExtent[1] = 0.2f;
	b->Pob->halfExtent[2] = 0.3f;
	b->InitRadius(1);
	b->SetMass(1);
	b->Pos = Vec(0, y, 0);
	s.w->NewObject(b);
	return b;
}

CPhysicObject* Cube(World& s, float y) {
	s.bodies.push_back(std::make_unique<CPhysicObject>());
	CPhysicObject* b = s.bodies.back().get();
	b->IsACube();
	b->InitCube_x(0.5f, Vec(1, 0, 0));
	b->InitCube_y(0.5f, Vec(0, 1, 0));
	b->InitCube_z(0.2f, Vec(0, 0, 1));
	b->InitRadius(1);
	b->SetMass(1);
	b->Pos = Vec(0, y, 0);
	s.w->NewObject(b);
	return b;
}

// Where the body is after steps of ten sub-steps of dt, started at rest at depth y under the water plane y = 0.
float DepthAfter(float dt, float y, int steps, CPhysicObject* (*make)(World&, float), float* vy) {
	World s(9.81f, dt * 10, 10);
	s.w->AddPlanWater(0, 1, 0, 0, 3, 0.2f);
	CPhysicObject* b = make(s, y);
	s.w->Init();
	b->Countdown = 1000000;
	s.Steps(steps);
	*vy = b->V.y;
	return b->Pos.y;
}

} // namespace

TEST(PhysicWater, TheBuoyancyBalancesTheWeightAtItsDepth) {
	// F = 4 depth area / dt per unit of depth, so the weight is carried at depth m g dt / (4 area): a body
	// placed there at rest stays, one placed deeper rises and one placed higher sinks.
	struct Case {
		const char* name;
		float dt;
		CPhysicObject* (*make)(World&, float);
		float area;
	};
	const Case cases[] = {
	    {"ball", 0.01f, Ball, 0.25f},
	    {"ball at half the sub-step: half the depth", 0.005f, Ball, 0.25f},
	    {"box tree: its root box shows the water a 0.5 x 0.3 face", 0.01f, BoxTree, 0.15f},
	    {"cube: its own axes and half extents, a 0.5 x 0.2 face", 0.01f, Cube, 0.1f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const float balance = 9.81f * c.dt / (4 * c.area);
		float vy;
		EXPECT_NEAR(DepthAfter(c.dt, balance, 10, c.make, &vy), balance, 0.01f * balance);
		EXPECT_NEAR(vy, 0.0f, 0.01f);
		DepthAfter(c.dt, 2 * balance, 1, c.make, &vy);
		EXPECT_LT(vy, -0.01f);
		DepthAfter(c.dt, 0.5f * balance, 1, c.make, &vy);
		EXPECT_GT(vy, 0.01f);
	}
}

// A body let go at rest on the surface sinks to its balance and rocks about it; the water's damping, taken per
// sub-step, settles it at a sub-step of 0.01 s as at one of 1/600 s (six times more slowly in seconds). The swing
// over the last 5 s of 30 and where the body then floats, both against the balance depth. With the buoyancy taken
// at the depth before the move, the ball at 0.01 s swung wider each time, metres either side of its balance by
// 30 s.
TEST(PhysicWater, AFloatingBodySettlesAtItsBalanceAtCoarseAndFineSubSteps) {
	struct Case {
		const char* name;
		float dt;
		CPhysicObject* (*make)(World&, float);
		float area, within; // share of the balance depth
	};
	const Case cases[] = {
	    {"ball at 0.01 s", 0.01f, Ball, 0.25f, 0.05f},
	    {"ball at 1/600 s", 1.0f / 600, Ball, 0.25f, 0.001f},
	    {"cube at 1/600 s", 1.0f / 600, Cube, 0.1f, 0.001f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const float balance = 9.81f * c.dt / (4 * c.area);
		World s(9.81f, c.dt * 10, 10);
		s.w->AddPlanWater(0, 1, 0, 0, 3, 0.2f);
		CPhysicObject* b = c.make(s, 0);
		s.w->Init();
		b->Countdown = 1000000000;
		const int steps = static_cast<int>(std::lround(30 / (c.dt * 10))), last = steps / 6;
		float low = 1e9f, high = -1e9f, deepest = 0;
		for (int i = 0; i < steps; i++) {
			s.Steps(1);
			if (i < last) deepest = std::max(deepest, b->Pos.y);
			if (i >= steps - last) {
				low = std::min(low, b->Pos.y);
				high = std::max(high, b->Pos.y);
			}
		}
		RecordProperty(std::string("swing_") + c.name, std::to_string((high - low) / balance) +
		                                                   " balance depths, deepest " +
		                                                   std::to_string(deepest / balance));
		EXPECT_GT(deepest, 1.5f * balance) << "it sank past its balance: there was a swing to settle";
		EXPECT_LT(high - low, c.within * balance);
		EXPECT_NEAR(b->Pos.y, balance, c.within * balance);
	}
}

// A water surface holds nothing up and pushes nothing out: a ball resting on the ground beside the water, out of
// it (a plane counts the dry side as behind it) or with its centre above a water mesh, rests as it would without
// the water. Pushed out of the water as out of a solid, the first was driven into the ground by a share of its
// height above the water every sub-step, the second lifted off it.
TEST(PhysicWater, ABallRestingBesideTheWaterRestsAsWithoutIt) {
	CObject3D* surface = new CObject3D(); // one square of water surface at y = 0, its faces turned up
	surface->Init(4, 2);
	const float c[4][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
	for (int i = 0; i < 4; i++) surface->Vertices[i].Stok = Vec(c[i][0], 0, c[i][1]);
	surface->Faces[0].Init(0, 2, 1);
	surface->Faces[1].Init(0, 3, 2);
	surface->SetFaces();
	surface->CalculateNormals(-1);
	enum Water { NONE, PLANE, MESH };
	// the ground at y = 0.3, the ball's centre 0.2 above y = 0; water below y = 2 or below the mesh at y = 0
	auto rest = [&](Water water) {
		World s(9.81f, 1.0f / 60, 10);
		s.w->setStaticDeterminationMethod(-1);
		s.w->AddPlan(0, -1, 0, 0.3f, 0.2f, 0.6f);
		if (water == PLANE) s.w->AddPlanWater(0, 1, 0, -2, 3, 0.2f);
		if (water == MESH) {
			EXPECT_TRUE(s.w->AddMesh(surface, -3, 0.2f, 4));
		}
		CPhysicObject* b = s.Sphere(Vec(0.1f, -0.2f, 0.3f), 0.5f, 1);
		s.w->Init();
		b->Countdown = 1000000000;
		s.Steps(30);
		const CVector at = b->Pos;
		s.w->Free();
		return at;
	};
	const CVector dry = rest(NONE);
	EXPECT_NEAR(dry.y, -0.2f, 0.01f) << "resting on the ground";
	for (Water water : {PLANE, MESH}) {
		SCOPED_TRACE(water == PLANE ? "water plane" : "water mesh");
		const CVector at = rest(water);
		EXPECT_EQ(at.x, dry.x);
		EXPECT_EQ(at.y, dry.y);
		EXPECT_EQ(at.z, dry.z);
	}
	DeleteMesh(surface);
}

TEST(PhysicWater, AWaterMeshCarriesTheBodyAlongItsFaceNormal) {
	// one square of water surface at y = 0, its faces turned up (normal (0, -1, 0)); F = N area depth / dt, so
	// the weight is carried at depth m g dt / area
	CObject3D* mesh = new CObject3D();
	mesh->Init(4, 2);
	const float c[4][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
	for (int i = 0; i < 4; i++) mesh->Vertices[i].Stok = Vec(c[i][0], 0, c[i][1]);
	mesh->Faces[0].Init(0, 2, 1);
	mesh->Faces[1].Init(0, 3, 2);
	mesh->SetFaces();
	mesh->CalculateNormals(-1);
	const float balance = 9.81f * 0.01f / 0.25f;
	for (float start : {balance, 2 * balance}) {
		SCOPED_TRACE(start);
		World s(9.81f, 0.1f, 10);
		ASSERT_TRUE(s.w->AddMesh(mesh, -3, 0.2f, 4));
		CPhysicObject* b = s.Sphere(Vec(0.3f, start, -0.2f), 0.5f, 1);
		s.w->Init();
		b->Countdown = 1000000;
		s.Steps(start == balance ? 10 : 1);
		if (start == balance) {
			EXPECT_NEAR(b->Pos.y, balance, 0.01f * balance);
			EXPECT_NEAR(b->V.y, 0.0f, 0.01f);
		} else {
			EXPECT_LT(b->V.y, -0.01f);
		}
	}
	EXPECT_NEAR(mesh->Faces[0].NormCalc.y, -1.0f, 1e-6f);
	DeleteMesh(mesh);
}

TEST(PhysicCohesion, CohesiveBodiesPullTowardEachOtherWithDampingAndLevel) {
	struct Case {
		float gap, strength, damping, level, bodyLevel;
		CVector v;
	};
	const Case cases[] = {
	    {2.0f, 1.0f, 0.0f, 0.0f, 0.0f, Vec(0, 0, 0)},  {3.0f, 2.0f, 0.0f, 0.0f, 0.0f, Vec(0, 0, 0)},
	    {2.0f, 1.0f, 0.5f, 0.0f, 0.0f, Vec(1, 0, -2)}, {2.0f, 1.0f, 0.0f, 0.3f, 0.1f, Vec(0, 0, 0)},
	    {5.0f, 1.0f, 0.0f, 0.0f, 0.0f, Vec(0, 0, 0)}, // beyond the range: no pull
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.gap);
		World s(0, 0.01f, 1);
		CPhysicObject* a = s.Sphere(Vec(0, 0, 0), 0.5f, 1);
		CPhysicObject* b = s.Sphere(Vec(c.gap, 0, 0), 0.5f, 1);
		CPhysic& w = *s.w;
		w.dt = 0.01f;
		w.cohesionRange = 8; // 4 units for a radius of 0.5
		w.cohesionDamping = c.damping;
		w.cohesionLevel = c.level;
		w.order[0].index = 0;
		w.order[1].index = 1;
		a->Cohesive = b->Cohesive = 1;
		a->CohesionStrength = c.strength;
		a->CohesionLevel = c.bodyLevel;
		a->V = c.v;
		w.ProcessBodyCollisions(0, 0);
		const float pull = c.gap < 4 ? 0.035f * c.strength / (0.01f * c.gap) : 0.0f;
		EXPECT_NEAR(a->Force.x, pull - c.v.x * c.damping / 0.01f, 1e-4f);
		EXPECT_NEAR(a->Force.y, 0.1f * (c.level - c.bodyLevel) / 0.01f, 1e-4f);
		EXPECT_NEAR(a->Force.z, -c.v.z * c.damping / 0.01f, 1e-4f);
	}
}
