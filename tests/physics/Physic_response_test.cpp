// Contact response against ODE on scenes of its own: boxes bouncing off a plane flat and on an edge, a body held
// at rest with no velocity left over.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ReferenceScenes.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

constexpr float HX = 0.4f, HY = 0.25f, HZ = 0.3f, DROP = 2.0f;
const float EDGE = std::atan2(HX, HY); // turned about z so that one long edge lies straight below the centre

// The centre's height above where it stands when the box touches the plane, frame by frame (1/60 s, 10 sub-steps)
struct Drop {
	std::vector<float> gap, speed; // speed: downward velocity
	std::vector<float> motion;     // the fastest a point of the box moves: |v| + |w| times its radius
	std::vector<float> height;     // of the centre above the ground
};

// The lowest point of the box below its centre, flat or turned by a about z.
float Reach(float a) {
	return HX * std::fabs(std::sin(a)) + HY * std::cos(a);
}

// A world of the ground plane (restitution e, friction 0.5) under gravity, and the box of mass 2 with restitution e.
std::unique_ptr<CPhysic> GroundAndBox(CPhysicObject& c, float e, float interval, int iterations) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(interval);
	w->SetIterations(iterations);
	w->AddPlan(0, -1, 0, 0, e, 0.5f);
	c.IsACube();
	c.InitCube_x(HX, Vec(1, 0, 0));
	c.InitCube_y(HY, Vec(0, 1, 0));
	c.InitCube_z(HZ, Vec(0, 0, 1));
	c.InitRadius(std::sqrt(HX * HX + HY * HY + HZ * HZ));
	c.SetMass(2);
	c.Restitution = e;
	return w;
}

Drop EngineBoxDrop(float e, float a, int frames) {
	CPhysicObject c;
	auto w = GroundAndBox(c, e, 1.0f / 60, 10);
	c.Pos = Vec(0, -(DROP + Reach(a)), 0);
	c.Q.Init(std::cos(a / 2), 0, 0, std::sin(a / 2));
	w->NewObject(&c);
	w->Init();
	c.Countdown = 1000000;
	Drop d;
	for (int i = 0; i < frames; i++) {
		w->CalculateScene();
		d.gap.push_back(-c.Pos.y - Reach(a));
		d.speed.push_back(c.V.y);
		d.motion.push_back(c.V.Norme() + c.W.Norme() * c.Radius);
		d.height.push_back(-c.Pos.y);
	}
	return d;
}

Drop OdeBoxDrop(float e, float a, int frames) {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dJointGroupID group = dJointGroupCreate(0);
	dWorldSetGravity(world, 0, 9.81, 0);
	dGeomID ground = dCreatePlane(space, 0, -1, 0, 0);
	dBodyID body = dBodyCreate(world);
	dMass m;
	dMassSetBoxTotal(&m, 2, 2 * HX, 2 * HY, 2 * HZ);
	dBodySetMass(body, &m);
	dBodySetPosition(body, 0, -(DROP + Reach(a)), 0);
	const dQuaternion q = {std::cos(a / 2), 0, 0, std::sin(a / 2)};
	dBodySetQuaternion(body, q);
	dGeomID box = dCreateBox(space, 2 * HX, 2 * HY, 2 * HZ);
	dGeomSetBody(box, body);
	Drop d;
	for (int i = 0; i < frames; i++) {
		for (int s = 0; s < 10; s++) refscene::OdeBounceSubStep(world, group, box, ground, 0.5, e);
		d.gap.push_back(static_cast<float>(-dBodyGetPosition(body)[1]) - Reach(a));
		d.speed.push_back(static_cast<float>(dBodyGetLinearVel(body)[1]));
		const dReal* v = dBodyGetLinearVel(body);
		const dReal* av = dBodyGetAngularVel(body);
		d.motion.push_back(static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
		                                      std::sqrt(av[0] * av[0] + av[1] * av[1] + av[2] * av[2]) *
		                                          std::sqrt(HX * HX + HY * HY + HZ * HZ)));
		d.height.push_back(static_cast<float>(-dBodyGetPosition(body)[1]));
	}
	dJointGroupDestroy(group);
	dSpaceDestroy(space);
	dWorldDestroy(world);
	dCloseODE();
	return d;
}

// The highest gap between the first rebound (the first frame moving up) and the fall that follows it; -1 when
// the box never moves up.
float FirstApex(const Drop& d) {
	size_t i = 0;
	while (i < d.speed.size() && d.speed[i] >= 0) i++;
	if (i == d.speed.size()) return -1;
	float best = 0;
	for (; i < d.speed.size() && d.speed[i] < 0.5f; i++) best = std::max(best, d.gap[i]);
	return best;
}

// The first frame whose gap is within 5 mm of the plane.
size_t FirstTouch(const Drop& d) {
	size_t i = 0;
	while (i < d.gap.size() && d.gap[i] > 0.005f) i++;
	return i;
}

} // namespace

TEST(PhysicContactResponse, ABoxBouncesFlatAndOnAnEdgeAsInOde) {
	for (float a : {0.0f, EDGE}) {
		for (float e : {0.3f, 0.6f, 0.9f}) {
			SCOPED_TRACE("turn " + std::to_string(a) + " e " + std::to_string(e));
			const float ours = FirstApex(EngineBoxDrop(e, a, 110)), ode = FirstApex(OdeBoxDrop(e, a, 110));
			EXPECT_NEAR(ours, e * e * DROP, 0.1f * e * e * DROP);
			EXPECT_NEAR(ours, ode, 0.15f * ode);
			RecordProperty("apex_" + std::to_string(a) + "_" + std::to_string(e),
			               std::to_string(ours) + " ode " + std::to_string(ode));
		}
	}
}

TEST(PhysicContactResponse, AnInelasticBoxStopsAndRestsWithNoVelocityLeft) {
	for (float a : {0.0f, EDGE}) {
		SCOPED_TRACE(a);
		const Drop d = EngineBoxDrop(0, a, 90);
		const size_t touch = FirstTouch(d);
		ASSERT_LT(touch + 2, d.gap.size());
		for (size_t i = touch + 2; i < d.gap.size(); i++) {
			EXPECT_LT(std::fabs(d.gap[i]), 0.005f) << "frame " << i;
			EXPECT_LT(std::fabs(d.speed[i]), 1e-3f) << "frame " << i;
		}
	}
	// An elastic one, once its bounces have died down, keeps no velocity either.
	const Drop d = EngineBoxDrop(0.3f, 0, 240);
	EXPECT_LT(std::fabs(d.speed.back()), 1e-3f);
	EXPECT_LT(std::fabs(d.gap.back()), 0.005f);
}

namespace {

// A pile of boxes, each of half extents (0.5, hy, 0.5), m 1, e 0, mu 0.6, set one on another with its centre
// dx further along x than the one below; 1/60 s in 10 sub-steps. The worst distance (m) and turn (degrees) of any
// box from its start over the run.
struct PileFigures {
	float moved = 0, turned = 0;
};

PileFigures EnginePile(int n, float hy, float dx, int frames) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(-1);
	w->AddPlan(0, -1, 0, 0, 0, 0.6f);
	std::vector<std::unique_ptr<CPhysicObject>> boxes;
	for (int k = 0; k < n; k++) {
		boxes.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* c = boxes.back().get();
		c->IsACube();
		c->InitCube_x(0.5f, Vec(1, 0, 0));
		c->InitCube_y(hy, Vec(0, 1, 0));
		c->InitCube_z(0.5f, Vec(0, 0, 1));
		c->InitRadius(std::sqrt(0.5f + hy * hy));
		c->SetMass(1);
		c->Restitution = 0;
		c->Friction = 0.6f;
		c->Pos = Vec(dx * static_cast<float>(k), -hy * static_cast<float>(2 * k + 1), 0);
		w->NewObject(c);
	}
	w->Init();
	for (auto& c : boxes) c->Countdown = 1000000000;
	PileFigures f;
	for (int i = 0; i < frames; i++) {
		w->CalculateScene();
		for (int k = 0; k < n; k++) {
			const CPhysicObject* c = boxes[static_cast<size_t>(k)].get();
			const CVector start = Vec(dx * static_cast<float>(k), -hy * static_cast<float>(2 * k + 1), 0);
			f.moved = std::max(f.moved, std::isfinite(c->Pos.Norme2()) ? (c->Pos - start).Norme() : 1e9f);
			f.turned = std::max(f.turned, 2.0f * std::acos(std::min(1.0f, std::fabs(c->Q.w))) * 57.29578f);
		}
	}
	return f;
}

// The same pile in ODE (dWorldQuickStep, 600 steps a second, default ERP and CFM).
PileFigures OdePile(int n, float hy, float dx, int frames) {
	dInitODE2(0);
	dRandSetSeed(0); // QuickStep's constraint order: from a fresh process's seed, whatever ran before
	refscene::COdeContacts s{dWorldCreate(), dJointGroupCreate(0), 0.6};
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dWorldSetGravity(s.world, 0, 9.81, 0);
	dWorldSetQuickStepNumIterations(s.world, 40);
	dCreatePlane(space, 0, -1, 0, 0);
	std::vector<dBodyID> body;
	for (int k = 0; k < n; k++) {
		body.push_back(dBodyCreate(s.world));
		dMass m;
		dMassSetBoxTotal(&m, 1, 1, 2 * hy, 1);
		dBodySetMass(body.back(), &m);
		dBodySetPosition(body.back(), dx * k, -hy * (2 * k + 1), 0);
		dGeomSetBody(dCreateBox(space, 1, 2 * hy, 1), body.back());
	}
	PileFigures f;
	for (int i = 0; i < frames; i++) {
		for (int sub = 0; sub < 10; sub++) {
			dSpaceCollide(space, &s, refscene::COdeContacts::Near);
			dWorldQuickStep(s.world, 1.0 / 600);
			dJointGroupEmpty(s.group);
		}
		for (int k = 0; k < n; k++) {
			const dReal* p = dBodyGetPosition(body[static_cast<size_t>(k)]);
			const dReal* q = dBodyGetQuaternion(body[static_cast<size_t>(k)]);
			const double d[3] = {p[0] - dx * k, p[1] + hy * (2 * k + 1), p[2]};
			f.moved = std::max(f.moved, static_cast<float>(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])));
			f.turned = std::max(f.turned, static_cast<float>(2 * std::acos(std::min(1.0, std::fabs(q[0]))) * 57.29578));
		}
	}
	dJointGroupDestroy(s.group);
	dSpaceDestroy(space);
	dWorldDestroy(s.world);
	dCloseODE();
	return f;
}

} // namespace

TEST(PhysicContactResponse, StacksOffTheAxisStandAndAnOverhangFallsAsInOde) {
	struct Case {
		int n;
		float hy, dx;
		bool stands;
	};
	const Case cases[] = {
	    {2, 0.5f, 0.0f, true},  {2, 0.5f, 0.001f, true}, {2, 0.5f, 0.01f, true},
	    {5, 0.1f, 0.02f, true}, {2, 0.1f, 0.6f, false}, // its centre past the edge of the slab below
	};
	for (const Case& c : cases) {
		SCOPED_TRACE("boxes " + std::to_string(c.n) + " offset " + std::to_string(c.dx));
		const PileFigures ours = EnginePile(c.n, c.hy, c.dx, 600), ode = OdePile(c.n, c.hy, c.dx, 600);
		RecordProperty("pile_" + std::to_string(c.n) + "_" + std::to_string(c.dx),
		               std::to_string(ours.moved) + " m " + std::to_string(ours.turned) + " deg, ode " +
		                   std::to_string(ode.moved) + " m " + std::to_string(ode.turned) + " deg");
		if (c.stands) {
			EXPECT_LT(ode.moved, 0.01f);
			EXPECT_LT(ode.turned, 2.0f);
			EXPECT_LT(ours.moved, 0.01f);
			EXPECT_LT(ours.turned, 2.0f);
		} else {
			EXPECT_GT(ode.moved, 0.03f);
			EXPECT_GT(ode.turned, 5.0f);
			EXPECT_GT(ours.moved, 0.03f);
			EXPECT_GT(ours.turned, 5.0f);
		}
	}
}

namespace {

CPhysicObject* Sphere(std::vector<std::unique_ptr<CPhysicObject>>& keep, float r, float m, CVector at) {
	keep.push_back(std::make_unique<CPhysicObject>());
	CPhysicObject* s = keep.back().get();
	s->IsASphere();
	s->InitRadius(r);
	s->SetMass(m);
	s->Pos = at;
	return s;
}

} // namespace

TEST(PhysicMaterials, HeavyAndLightBodiesFallTheSamePath) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	std::vector<std::unique_ptr<CPhysicObject>> keep;
	CPhysicObject* heavy = Sphere(keep, 0.5f, 3, Vec(0, 0, 0));
	CPhysicObject* light = Sphere(keep, 0.5f, 0.25f, Vec(5, 0, 0));
	w->NewObject(heavy);
	w->NewObject(light);
	w->Init();
	heavy->Countdown = light->Countdown = 1000000;
	for (int i = 0; i < 30; i++) w->CalculateScene();
	const float path = 0.5f * 9.81f * 0.25f; // half g t^2 over 0.5 s
	EXPECT_NEAR(heavy->Pos.y, path, 0.01f * path);
	EXPECT_NEAR(light->Pos.y, path, 0.01f * path);
}

TEST(PhysicMaterials, TheSleepThresholdIsASpeed) {
	const float saved = CONSTANT_STATIC_VELOCITY;
	CONSTANT_STATIC_VELOCITY = 0.2f;
	constexpr int COUNT = 4;
	for (float speed : {0.3f, 0.1f}) {
		SCOPED_TRACE(speed);
		auto w = std::make_unique<CPhysic>();
		w->SetGravity(0);
		w->SetTimeInterval(1.0f / 600);
		w->SetIterations(1); // one sub-step a call: the count is in calls
		w->setStaticDeterminationMethod(COUNT);
		std::vector<std::unique_ptr<CPhysicObject>> keep;
		CPhysicObject* s = Sphere(keep, 0.5f, 1, Vec(0, 0, 0));
		w->NewObject(s);
		w->Init();
		s->V = Vec(speed, 0, 0);
		s->Countdown = COUNT;
		for (int k = 0; k < COUNT; k++) {
			w->CalculateScene();
			EXPECT_EQ(s->Asleep, 0) << "sub-step " << k + 1;
		}
		w->CalculateScene();
		EXPECT_EQ(s->Asleep, speed < 0.2f ? 1 : 0);
		for (int k = 0; k < 20; k++) w->CalculateScene();
		EXPECT_EQ(s->Asleep, speed < 0.2f ? 1 : 0) << "later";
	}
	CONSTANT_STATIC_VELOCITY = saved;
}

// A light box sliding over a heavy one resting on a frictionless plane is slowed by the friction of the box under
// it, not by its own.
TEST(PhysicMaterials, ABodySlidesOnItsPartnersFriction) {
	auto slide = [](float muTop, float muUnder) {
		auto w = std::make_unique<CPhysic>();
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(-1);
		w->AddPlan(0, -1, 0, 0, 0, 0);
		std::vector<std::unique_ptr<CPhysicObject>> keep;
		const float mu[2] = {muUnder, muTop}, half[2] = {3.0f, 0.25f}, mass[2] = {1000, 1};
		for (int k = 0; k < 2; k++) {
			keep.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* c = keep.back().get();
			c->IsACube();
			c->InitCube_x(half[k], Vec(1, 0, 0));
			c->InitCube_y(0.25f, Vec(0, 1, 0));
			c->InitCube_z(half[k], Vec(0, 0, 1));
			c->InitRadius(std::sqrt(2 * half[k] * half[k] + 0.0625f));
			c->SetMass(mass[k]);
			c->Restitution = 0;
			c->Friction = mu[k];
			c->Pos = Vec(0, k == 0 ? -0.25f : -0.75f, 0);
			w->NewObject(c);
		}
		w->Init();
		for (auto& c : keep) c->Countdown = 1000000000;
		keep[1]->V = Vec(2, 0, 0);
		for (int i = 0; i < 30; i++) w->CalculateScene();
		return keep[1]->V.x;
	};
	const float onRough = slide(0.1f, 0.8f), onSmooth = slide(0.8f, 0.1f);
	EXPECT_LT(onRough, onSmooth - 1.0f) << onRough << " " << onSmooth;
	EXPECT_GT(onSmooth, 1.0f);
}

namespace {

// Two bodies of different materials, a light one (1 kg) and a heavy one (1000 kg), no gravity unless said. Each
// body answers a contact with its partner's restitution and friction, so the light body leaves as off a body made
// all of the heavy one's material: ODE is given that material on the contact.
struct Material {
	float e, mu;
};

// The light sphere (r 0.25) flies at 2 m/s into the heavy one at rest; its velocity along the line afterwards.
float EngineRebound(Material light, Material heavy) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(0);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	std::vector<std::unique_ptr<CPhysicObject>> keep;
	CPhysicObject* a = Sphere(keep, 0.25f, 1, Vec(0, 0, 0));
	CPhysicObject* b = Sphere(keep, 0.25f, 1000, Vec(1, 0, 0));
	a->Restitution = light.e;
	a->Friction = light.mu;
	b->Restitution = heavy.e;
	b->Friction = heavy.mu;
	w->NewObject(a);
	w->NewObject(b);
	w->Init();
	a->Countdown = b->Countdown = 1000000;
	a->V = Vec(2, 0, 0);
	for (int i = 0; i < 30; i++) w->CalculateScene();
	return a->V.x;
}

float OdeRebound(Material contact) {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dJointGroupID group = dJointGroupCreate(0);
	dWorldSetGravity(world, 0, 0, 0);
	dBodyID body[2];
	dGeomID geom[2];
	const double mass[2] = {1, 1000}, x[2] = {0, 1}, v[2] = {2, 0};
	for (int k = 0; k < 2; k++) {
		body[k] = dBodyCreate(world);
		dMass m;
		dMassSetSphereTotal(&m, mass[k], 0.25);
		dBodySetMass(body[k], &m);
		dBodySetPosition(body[k], x[k], 0, 0);
		dBodySetLinearVel(body[k], v[k], 0, 0);
		geom[k] = dCreateSphere(space, 0.25);
		dGeomSetBody(geom[k], body[k]);
	}
	for (int i = 0; i < 300; i++) {
		dContact c[4];
		const int n = dCollide(geom[0], geom[1], 4, &c[0].geom, sizeof(dContact));
		for (int k = 0; k < n; k++) {
			c[k].surface.mode = dContactBounce | dContactSoftERP;
			c[k].surface.mu = contact.mu;
			c[k].surface.bounce = contact.e;
			c[k].surface.bounce_vel = 0;
			c[k].surface.soft_erp = 0; // no positional push: the velocities answer alone
			dJointAttach(dJointCreateContact(world, group, &c[k]), body[0], body[1]);
		}
		dWorldStep(world, 1.0 / 600);
		dJointGroupEmpty(group);
	}
	const float r = static_cast<float>(dBodyGetLinearVel(body[0])[0]);
	dJointGroupDestroy(group);
	dSpaceDestroy(space);
	dWorldDestroy(world);
	dCloseODE();
	return r;
}

// The light box (half extents 0.25) slides at 2 m/s over the heavy one (3 x 0.25 x 3) lying on a frictionless
// plane, under gravity; the speed it loses in the given frames of 1/60 s.
float EngineSlideLoss(Material light, Material heavy, int frames) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(-1);
	w->AddPlan(0, -1, 0, 0, 0, 0);
	std::vector<std::unique_ptr<CPhysicObject>> keep;
	const Material m[2] = {heavy, light};
	const float half[2] = {3.0f, 0.25f}, mass[2] = {1000, 1};
	for (int k = 0; k < 2; k++) {
		keep.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* c = keep.back().get();
		c->IsACube();
		c->InitCube_x(half[k], Vec(1, 0, 0));
		c->InitCube_y(0.25f, Vec(0, 1, 0));
		c->InitCube_z(half[k], Vec(0, 0, 1));
		c->InitRadius(std::sqrt(2 * half[k] * half[k] + 0.0625f));
		c->SetMass(mass[k]);
		c->Restitution = m[k].e;
		c->Friction = m[k].mu;
		c->Pos = Vec(0, k == 0 ? -0.25f : -0.75f, 0);
		w->NewObject(c);
	}
	w->Init();
	for (auto& c : keep) c->Countdown = 1000000000;
	keep[1]->V = Vec(2, 0, 0);
	for (int i = 0; i < frames; i++) w->CalculateScene();
	return 2 - keep[1]->V.x;
}

struct OdeSlideContacts {
	dWorldID world;
	dJointGroupID group;
	dGeomID plane;
	double mu;
	static void Near(void* data, dGeomID a, dGeomID b) {
		OdeSlideContacts* s = static_cast<OdeSlideContacts*>(data);
		dContact c[8];
		const int n = dCollide(a, b, 8, &c[0].geom, sizeof(dContact));
		for (int k = 0; k < n; k++) {
			c[k].surface.mode = dContactApprox1;
			c[k].surface.mu = a == s->plane || b == s->plane ? 0 : s->mu;
			dJointAttach(dJointCreateContact(s->world, s->group, &c[k]), dGeomGetBody(a), dGeomGetBody(b));
		}
	}
};

float OdeSlideLoss(Material contact, int frames) {
	dInitODE2(0);
	dRandSetSeed(0); // QuickStep's constraint order: from a fresh process's seed, whatever ran before
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	OdeSlideContacts s{dWorldCreate(), dJointGroupCreate(0), dCreatePlane(space, 0, -1, 0, 0), contact.mu};
	dWorldSetGravity(s.world, 0, 9.81, 0);
	const double half[2] = {3, 0.25}, mass[2] = {1000, 1};
	dBodyID body[2];
	for (int k = 0; k < 2; k++) {
		body[k] = dBodyCreate(s.world);
		dMass m;
		dMassSetBoxTotal(&m, mass[k], 2 * half[k], 0.5, 2 * half[k]);
		dBodySetMass(body[k], &m);
		dBodySetPosition(body[k], 0, k == 0 ? -0.25 : -0.75, 0);
		dGeomSetBody(dCreateBox(space, 2 * half[k], 0.5, 2 * half[k]), body[k]);
	}
	dBodySetLinearVel(body[1], 2, 0, 0);
	for (int i = 0; i < 10 * frames; i++) {
		dSpaceCollide(space, &s, OdeSlideContacts::Near);
		dWorldQuickStep(s.world, 1.0 / 600);
		dJointGroupEmpty(s.group);
	}
	const float loss = 2 - static_cast<float>(dBodyGetLinearVel(body[1])[0]);
	dJointGroupDestroy(s.group);
	dSpaceDestroy(space);
	dWorldDestroy(s.world);
	dCloseODE();
	return loss;
}

} // namespace

TEST(PhysicMaterials, BodiesOfDifferentMaterialsExchangeAsInOde) {
	struct Case {
		const char* name;
		Material light, heavy;
	};
	const Case cases[] = {
	    {"lively onto dull, smooth onto rough", {0.9f, 0.1f}, {0.2f, 0.8f}},
	    {"dull onto lively, rough onto smooth", {0.2f, 0.8f}, {0.9f, 0.1f}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const float ours = EngineRebound(c.light, c.heavy), ode = OdeRebound(c.heavy);
		EXPECT_LT(ode, 0.0f) << "it came back";
		EXPECT_NEAR(ours, ode, 0.1f * std::fabs(ode)) << ours << " against ODE's " << ode;
		// as long as a slide at the friction met takes to lose 0.6 m/s: the box still slides faster than 1 m/s,
		// where the engine's friction bears in full
		const int frames = static_cast<int>(std::lround(0.6f / (c.heavy.mu * 9.81f) * 60));
		const float lost = EngineSlideLoss(c.light, c.heavy, frames), odeLost = OdeSlideLoss(c.heavy, frames);
		EXPECT_GT(odeLost, 0.5f) << "it slid and was slowed";
		EXPECT_NEAR(lost, odeLost, 0.1f * odeLost) << lost << " against ODE's " << odeLost;
	}
}

namespace {

// The benchmark's piles: 100 spheres (r 0.25) or cubes (half extent 0.25), m 1, e 0.2, mu 0.5, dropped on a
// 14 x 14 x 1 lattice 0.6 apart into a box of five planes (e 0.2, mu 0.5) of half size 4; 1/60 s in 10 sub-steps.
struct PileRest {
	float meanSpeed = 0, fastest = 0;
	int asleep = 0;
};

PileRest SettledPile(bool cubes, int count, int sleepCount, int frames) {
	constexpr float HALF = 4.0f;
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(sleepCount);
	w->AddPlan(0, -1, 0, 0, 0.2f, 0.5f);
	w->AddPlan(1, 0, 0, HALF, 0.2f, 0.5f);
	w->AddPlan(-1, 0, 0, HALF, 0.2f, 0.5f);
	w->AddPlan(0, 0, 1, HALF, 0.2f, 0.5f);
	w->AddPlan(0, 0, -1, HALF, 0.2f, 0.5f);
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	const int side = static_cast<int>(2 * (HALF - 0.5f) / 0.6f);
	for (int i = 0; i < count; i++) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		if (cubes) {
			b->IsACube();
			b->InitCube_x(0.25f, Vec(1, 0, 0));
			b->InitCube_y(0.25f, Vec(0, 1, 0));
			b->InitCube_z(0.25f, Vec(0, 0, 1));
			b->InitRadius(0.44f);
		} else {
			b->IsASphere();
			b->InitRadius(0.25f);
		}
		b->SetMass(1);
		b->Restitution = 0.2f;
		b->Friction = 0.5f;
		b->Pos = Vec(-HALF + 0.5f + 0.6f * static_cast<float>(i % side),
		             -0.5f - 0.6f * static_cast<float>(i / (side * side)),
		             -HALF + 0.5f + 0.6f * static_cast<float>(i / side % side));
		w->NewObject(b);
	}
	w->Init();
	if (sleepCount < 0)
		for (auto& b : bodies) b->Countdown = 1000000000;
	for (int i = 0; i < frames; i++) w->CalculateScene();
	PileRest r;
	for (const auto& b : bodies) {
		r.meanSpeed += b->V.Norme() / static_cast<float>(count);
		r.fastest = std::max(r.fastest, b->V.Norme());
		r.asleep += b->Asleep ? 1 : 0;
	}
	return r;
}

} // namespace

// The piles that never came to rest (bodies kept 0.2 to 0.5 m/s where ODE's settle to mm/s) settle within 5 s:
// a quarter of each, the sleep pass off (the whole piles take too long under the sanitizers), and the whole
// piles fall asleep with the sleep pass on.
TEST(PhysicContactResponse, BenchmarkPilesSettleAndFallAsleep) {
	for (bool cubes : {false, true}) {
		SCOPED_TRACE(cubes ? "cubes" : "spheres");
		const PileRest awake = SettledPile(cubes, 25, -1, 300);
		EXPECT_LT(awake.meanSpeed, 0.005f);
		EXPECT_LT(awake.fastest, 0.005f);
		const PileRest r = SettledPile(cubes, 100, 30, 300);
		EXPECT_LT(r.fastest, 0.005f);
		EXPECT_EQ(r.asleep, 100);
	}
}

// A box lying on its face and turning about a horizontal axis presses with the side that comes down: the answer of
// its face patch stops the turn together with the approach (e 0), where a push under the centre stopped the
// approach alone and the box went on rocking from edge to edge.
TEST(PhysicContactResponse, ABoxTurningOnItsFaceIsStoppedTurnAndAll) {
	for (float spin : {0.5f, -0.2f, 0.05f}) {
		SCOPED_TRACE(spin);
		CPhysicObject c;
		auto w = GroundAndBox(c, 0, 1.0f / 600, 1);
		c.Pos = Vec(0, -(HY - 0.001f), 0); // its face 1 mm into the ground
		w->NewObject(&c);
		w->Init();
		c.Countdown = 1000000;
		c.W = Vec(0, 0, spin);
		// each step answers the contacts it finds, and the next moves by the answer; where the push that would stop
		// the whole patch lies beyond its edge, it acts at the edge and takes a few sub-steps
		for (int k = 0; k < 6; k++) w->CalculateScene();
		EXPECT_LT(std::fabs(c.W.z), 0.1f * std::fabs(spin));
		// no corner of the face goes on sinking
		for (float x : {-HX, HX}) EXPECT_LT(c.V.y + c.W.z * x, 0.05f * std::fabs(spin) * HX + 0.02f) << x;
	}
}

namespace {

// The time (s) from which the box moves no faster than 1 cm/s at any point to the end of the run; -1 if never.
float RestTime(const Drop& d) {
	size_t k = d.motion.size();
	while (k > 0 && d.motion[k - 1] < 0.01f) k--;
	return k == d.motion.size() ? -1.0f : static_cast<float>(k) / 60.0f;
}

} // namespace

// Dropped turned about a horizontal axis, a box lands on an edge, falls onto a face and comes to rest on it as ODE's
// does, about as soon (ODE within 1.4 s; before, the engine's box went on rocking on its face beyond 4.5 s).
TEST(PhysicContactResponse, ATurnedBoxComesToRestOnItsFaceAsInOde) {
	for (float degrees : {10.0f, 25.0f, 40.0f}) {
		for (float e : {0.0f, 0.3f}) {
			const float a = degrees * 3.14159265f / 180;
			SCOPED_TRACE(std::to_string(degrees) + " degrees, e " + std::to_string(e));
			const Drop ours = EngineBoxDrop(e, a, 300), ode = OdeBoxDrop(e, a, 300);
			const float tOurs = RestTime(ours), tOde = RestTime(ode);
			std::printf("turned %.0f deg, e %.1f: at rest from %.2f s (ODE %.2f s), height %.4f (ODE %.4f)\n", degrees,
			            e, tOurs, tOde, ours.height.back(), ode.height.back());
			ASSERT_GE(tOde, 0.0f) << "the peer comes to rest";
			EXPECT_GE(tOurs, 0.0f) << "at rest by the end, 5 s after the drop";
			EXPECT_LT(tOurs, tOde + 1.25f);
			const float h = ours.height.back();
			EXPECT_LT(std::min({std::fabs(h - HX), std::fabs(h - HY), std::fabs(h - HZ)}), 0.005f) << "lying on a face";
			// without a bounce the fall onto a face is decided by the landing alone; with one, by where it lands again
			if (e == 0) {
				EXPECT_NEAR(h, ode.height.back(), 0.005f) << "lying on ODE's face";
			}
		}
	}
}
