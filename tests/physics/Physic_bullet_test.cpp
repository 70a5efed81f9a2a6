// Bullet's GJK/EPA signed distance as the geometric oracle of the sphere and cylinder tests, over random
// placements. Bullet's convex shapes carry a collision margin: a sphere is a point grown by its radius (the
// margin), and the cylinder's margin is set to 0 so that its core is the whole cylinder. The signed distance is
// measured between the cores and the margins are taken off afterwards.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <memory>
#include <random>

#include "physics/Physic.h"

namespace {

CVector Vec(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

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
