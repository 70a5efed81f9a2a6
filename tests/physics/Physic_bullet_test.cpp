// Bullet's GJK/EPA signed distance as the geometric oracle of the sphere and cylinder tests, over random
// placements. Bullet's convex shapes carry a collision margin: a sphere is a point grown by its radius (the
// margin), and the cylinder's margin is set to 0 so that its core is the whole cylinder. The signed distance is
// measured between the cores and the margins are taken off afterwards.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <memory>
#include <random>

#include "physics/Physic.h"
#include "TestVec.h"

namespace {

btVector3 Bt(const CVector& v) {
	return btVector3(v.x, v.y, v.z);
}

// Signed distance between the cores of two shapes (negative when they overlap).
float CoreDistance(const btConvexShape* a, const btTransform& ta, const btConvexShape* b, const btTransform& tb) {
	btGjkEpaSolver2::sResults r;
	btGjkEpaSolver2::SignedDistance(a, ta, b, tb, btVector3(1, 0, 0), r);
	return r.distance;
}

// A placement of Bullet's cylinder (its own axis is y) with its axis along the unit vector A.
btTransform AlongAxis(const CVector& A, const CVector& at) {
	CVector e1;
	e1.Base(A, 0);
	CVector e2;
	e2.cross(e1, A);
	btMatrix3x3 basis(e1.x, A.x, e2.x, e1.y, A.y, e2.y, e1.z, A.z, e2.z);
	return btTransform(basis, Bt(at));
}

} // namespace

TEST(PhysicOracle, SphereSphereAgreesWithBulletAwayFromContact) {
	std::mt19937 rng(20261215);
	std::uniform_real_distribution<float> pos(-3.0f, 3.0f), rad(0.1f, 2.0f);
	auto w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	a.IsASphere();
	b.IsASphere();
	w->NewObject(&a);
	w->NewObject(&b);
	int touching = 0, apart = 0, compared = 0;
	for (int i = 0; i < 10000; i++) {
		a.Pos = Vec(pos(rng), pos(rng), pos(rng));
		b.Pos = Vec(pos(rng), pos(rng), pos(rng));
		a.Radius = rad(rng);
		b.Radius = rad(rng);
		btSphereShape sa(a.Radius), sb(b.Radius);
		const float signedDist = CoreDistance(&sa, btTransform(btMatrix3x3::getIdentity(), Bt(a.Pos)), &sb,
		                                      btTransform(btMatrix3x3::getIdentity(), Bt(b.Pos))) -
		                         a.Radius - b.Radius;
		const int got = w->IsSphere1CollidingSphere2(0, 1, 0, 0);
		if (std::fabs(signedDist) < 1e-5f) continue;
		compared++;
		EXPECT_EQ(got, signedDist < 0 ? 1 : 0) << i << " signed distance " << signedDist;
		(got ? touching : apart)++;
	}
	EXPECT_GT(compared, 9900);
	EXPECT_GT(touching, 1000); // both answers are well represented
	EXPECT_GT(apart, 1000);
}

TEST(PhysicOracle, CylinderBallIsASupersetOfTheTrueContact) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> pos(-2.5f, 2.5f), rad(0.1f, 1.5f), len(0.2f, 3.0f), dir(-1.0f, 1.0f);
	auto w = std::make_unique<CPhysic>();
	CPhysicObject c, s;
	c.IsACylinder();
	s.IsASphere();
	w->NewObject(&c);
	w->NewObject(&s);
	int touching = 0, apart = 0, deep = 0;
	for (int i = 0; i < 10000; i++) {
		CVector A;
		do A = Vec(dir(rng), dir(rng), dir(rng));
		while (A.Norme2() < 0.01f || A.Norme2() > 1.0f);
		c.InitCylinder(rad(rng), len(rng), A);
		c.Pos = Vec(pos(rng) * 0.2f, pos(rng) * 0.2f, pos(rng) * 0.2f);
		CVector S = Vec(pos(rng), pos(rng), pos(rng));
		const float R = rad(rng);

		btCylinderShape cyl(btVector3(c.Radius, 0.5f * c.Length, c.Radius));
		cyl.setMargin(0);
		btSphereShape ball(R);
		const float signedDist =
		    CoreDistance(&cyl, AlongAxis(c.AxisC, c.Pos), &ball, btTransform(btMatrix3x3::getIdentity(), Bt(S))) - R;
		const int got = w->IsCylinder1CollidingBall2(0, 1, S, R, 0, 0);
		if (!got) {
			EXPECT_GE(signedDist, -1e-4f) << i << ": apart, but Bullet finds a penetration";
		}
		if (signedDist < -1e-4f) {
			deep++;
			EXPECT_EQ(got, 1) << i << ": Bullet penetration " << signedDist;
		}
		(got ? touching : apart)++;
	}
	EXPECT_GT(touching, 1000);
	EXPECT_GT(apart, 1000);
	EXPECT_GT(deep, 500);
}

// Two cubes meeting across a face, in a table of poses: every contact of both passes (the first cube's edges
// through the second's faces and the other way round) points from the second cube toward the first, along the
// axis of Bullet's penetration normal. (Bullet's EPA misses the least overlap of cubes whose faces are exactly
// parallel, so the table turns the second cube a little.)
TEST(PhysicOracle, CubeCubeNormalsPointTowardTheFirstCubeAsBulletsDo) {
	struct Pose {
		CVector at;    // of the second cube; the first stays at the origin, unturned
		CVector axis;  // the second cube's turn
		float degrees;
	};
	const Pose poses[] = {
	    {Vec(0.95f, 0, 0.1f), Vec(0, 1, 0), 3},      {Vec(-0.95f, 0.1f, 0), Vec(0, 1, 0), 10},
	    {Vec(0, 0.97f, 0.2f), Vec(1, 0, 0), 12},  {Vec(0.1f, -0.96f, 0), Vec(0, 0, 1), 8},
	    {Vec(0.2f, 0.1f, 0.98f), Vec(0, 0, 1), 30}, {Vec(0, 0, -0.95f), Vec(1, 1, 0), 6},
	    {Vec(0.3f, 0.99f, 0.3f), Vec(0, 1, 0), 40}, {Vec(0.97f, 0.2f, -0.1f), Vec(0, 1, 0), 5},
	};
	auto w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	for (CPhysicObject* c : {&a, &b}) {
		c->IsACube();
		c->InitCube_x(0.5f, Vec(1, 0, 0));
		c->InitCube_y(0.5f, Vec(0, 1, 0));
		c->InitCube_z(0.5f, Vec(0, 0, 1));
		c->InitRadius(0.87f);
		w->NewObject(c);
	}
	btBoxShape boxA(btVector3(0.5, 0.5, 0.5)), boxB(btVector3(0.5, 0.5, 0.5));
	boxA.setMargin(0);
	boxB.setMargin(0);
	for (const Pose& p : poses) {
		SCOPED_TRACE(testing::Message() << p.at.x << " " << p.at.y << " " << p.at.z << " turned " << p.degrees);
		CVector axis = p.axis;
		axis.Normalise();
		const float h = p.degrees * 0.017453292f / 2;
		b.Q.Init(std::cos(h), axis.x * std::sin(h), axis.y * std::sin(h), axis.z * std::sin(h));
		b.Pos = p.at;
		w->contacts[0].Free();
		ASSERT_EQ(w->IsCube1CollidingCube2(0, 1, 1, 0), 1);
		const btTransform ta(btQuaternion(0, 0, 0, 1), btVector3(0, 0, 0));
		const btTransform tb(btQuaternion(b.Q.x, b.Q.y, b.Q.z, b.Q.w), Bt(b.Pos));
		btGjkEpaSolver2::sResults r;
		ASSERT_TRUE(btGjkEpaSolver2::Penetration(&boxA, ta, &boxB, tb, btVector3(1, 0, 0), r));
		const CVector bn = Vec(static_cast<float>(r.normal.x()), static_cast<float>(r.normal.y()),
		                       static_cast<float>(r.normal.z()));
		CList<CPhysicContact>& l = w->contacts[0];
		ASSERT_GT(l.nb, 0);
		for (int k = 0; k < l.nb; k++) {
			SCOPED_TRACE(k);
			EXPECT_LT(l[k].normal.dot(b.Pos - a.Pos), 0.0f);
			EXPECT_GT(l[k].normal.dot(bn), 0.95f);
		}
	}
}
