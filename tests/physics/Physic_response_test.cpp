// Contact response against ODE on scenes of its own: boxes bouncing off a plane flat and on an edge, a body held
// at rest with no velocity left over.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "physics/Physic.h"

namespace {

CVector Vec(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

constexpr float HX = 0.4f, HY = 0.25f, HZ = 0.3f, DROP = 2.0f;
const float EDGE = std::atan2(HX, HY); // turned about z so that one long edge lies straight below the centre

// The centre's height above where it stands when the box touches the plane, frame by frame (1/60 s, 10 sub-steps)
struct Drop {
	std::vector<float> gap, speed; // speed: downward velocity
};

// The lowest point of the box below its centre, flat or turned by a about z.
float Reach(float a) {
	return HX * std::fabs(std::sin(a)) + HY * std::cos(a);
}

Drop EngineBoxDrop(float e, float a, int frames) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->AddPlan(0, -1, 0, 0, e, 0.5f);
	CPhysicObject c;
	c.IsACube();
	c.InitCube_x(HX, Vec(1, 0, 0));
	c.InitCube_y(HY, Vec(0, 1, 0));
	c.InitCube_z(HZ, Vec(0, 0, 1));
	c.InitRadius(std::sqrt(HX * HX + HY * HY + HZ * HZ));
	c.SetMass(2);
	c.Restitution = e;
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
		for (int s = 0; s < 10; s++) {
			dContact c[8];
			const int n = dCollide(box, ground, 8, &c[0].geom, sizeof(dContact));
			for (int k = 0; k < n; k++) {
				c[k].surface.mode = dContactBounce;
				c[k].surface.mu = 0.5;
				c[k].surface.bounce = e;
				c[k].surface.bounce_vel = 0;
				dJointAttach(dJointCreateContact(world, group, &c[k]), body, nullptr);
			}
			dWorldStep(world, 1.0 / 600);
			dJointGroupEmpty(group);
		}
		d.gap.push_back(static_cast<float>(-dBodyGetPosition(body)[1]) - Reach(a));
		d.speed.push_back(static_cast<float>(dBodyGetLinearVel(body)[1]));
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
