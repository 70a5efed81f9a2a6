// The cube pair tests: the two orders of cube and sphere, depth markers of cube/cube contacts, crossed cubes that
// only an edge-cross axis would separate, the strict plane rules, a sphere inside a cube, mode 0 leaving the
// lists alone; and Bullet's GJK/EPA as the oracle over random placements.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <cmath>
#include <memory>
#include <random>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// A world of a cube (body 0, world axes, half extents h, bounding radius |h|) and a second body.
struct Pair {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	explicit Pair(CVector h) {
		Cube(a, h);
		w->NewObject(&a);
	}
	static void Cube(CPhysicObject& c, CVector h) {
		c.IsACube();
		c.InitCube_x(h.x, Vec(1, 0, 0));
		c.InitCube_y(h.y, Vec(0, 1, 0));
		c.InitCube_z(h.z, Vec(0, 0, 1));
		c.InitRadius(h.Norme());
	}
	void SecondCube(CVector h, CVector at, CQuaternion q = CQuaternion()) {
		Cube(b, h);
		b.Pos = at;
		b.Q = q;
		w->NewObject(&b);
	}
	void SecondSphere(float r, CVector at) {
		b.IsASphere();
		b.InitRadius(r);
		b.Pos = at;
		w->NewObject(&b);
	}
	CList<CPhysicContact>& list() { return w->contacts[0]; }
};

// Unit vectors here come from the processor's reciprocal-square-root estimate, which differs in the last bits
// between processor makers: directions are compared within that.
bool Near(const CVector& a, const CVector& b, float tolerance = 1e-6f) {
	return (a - b).Norme2() <= tolerance * tolerance;
}

CQuaternion About(CVector axis, float angle) {
	CQuaternion q;
	q.w = std::cos(angle / 2);
	axis.Normalise();
	q.x = axis.x * std::sin(angle / 2);
	q.y = axis.y * std::sin(angle / 2);
	q.z = axis.z * std::sin(angle / 2);
	return q;
}

} // namespace

TEST(PhysicCubes, TheSphereFirstOrderTriesOnlyTheFaceNormals) {
	Pair p(Vec(1, 1, 1));
	p.SecondSphere(0.5f, Vec(std::sqrt(2.0f), std::sqrt(2.0f), 0));
	EXPECT_EQ(p.w->IsCube1CollidingSphere2(0, 1, 0, 0), 0) << "the edge-middle direction separates";
	EXPECT_EQ(p.w->IsSphere1CollidingCube2(1, 0, 0, 0), 1);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicCubes, CubeContactsMarkTheFirstOnEachFace) {
	// a thinner cube 2 against the +x face of cube 1: cube 1's inner x axis crosses cube 2's -x face (phase A);
	// cube 2's four x edges and its inner x axis cross cube 1's +x face (phase B), normals negated
	Pair p(Vec(1, 1, 1));
	p.SecondCube(Vec(1, 0.5f, 0.5f), Vec(1.5f, 0, 0));
	ASSERT_EQ(p.w->IsCube1CollidingCube2(0, 1, 1, 0), 1);
	const CVector points[6] = {Vec(0.5f, 0, 0),      Vec(1, 0.5f, 0.5f),  Vec(1, -0.5f, 0.5f),
	                           Vec(1, -0.5f, -0.5f), Vec(1, 0.5f, -0.5f), Vec(1, 0, 0)};
	const float depths[6] = {1, 1, -1, -1, -1, -1};
	ASSERT_EQ(p.list().nb, 6);
	for (int k = 0; k < 6; k++) {
		SCOPED_TRACE(k);
		const CPhysicContact& c = p.list()[k];
		EXPECT_EQ(c.depth, depths[k]);
		EXPECT_NEAR((c.point - points[k]).Norme(), 0.0f, 1e-6f);
		EXPECT_NEAR(c.normal.x, -1.0f, 1e-6f);
		EXPECT_NEAR(std::fabs(c.normal.y) + std::fabs(c.normal.z), 0.0f, 1e-6f);
		EXPECT_EQ(c.kind, CONTACT_BODY);
		EXPECT_EQ(c.other, 1);
	}
}

TEST(PhysicCubes, CrossedCubesPassTheProjectionTestWithoutACrossing) {
	Pair p(Vec(1, 1, 1));
	p.a.Q = About(Vec(1, 0, 0), 0.785398163f);
	const float gap = 0.05f;
	p.SecondCube(Vec(1, 1, 1), Vec(0, 0, 2 * std::sqrt(2.0f) + gap), About(Vec(0, 1, 0), 0.785398163f));
	EXPECT_EQ(p.w->IsCube1CollidingCube2(0, 1, 0, 0), 1);
	EXPECT_EQ(p.w->IsCube1CollidingCube2(0, 1, 1, 0), 0);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicCubes, StrictPlaneRules) {
	{
		// Cube 2 lies within the extent of cube 1's +x face, so no edge of either runs along a face's border,
		// where the in-face test would hang on the last bit of the unit axes.
		SCOPED_TRACE("corners exactly on the partner's face plane: no crossing");
		Pair p(Vec(1, 1, 1));
		p.SecondCube(Vec(0.5f, 0.5f, 0.5f), Vec(1.5f, 0.2f, 0.3f));
		EXPECT_EQ(p.w->IsCube1CollidingCube2(0, 1, 0, 0), 1);
		EXPECT_EQ(p.w->IsCube1CollidingCube2(0, 1, 1, 0), 0);
	}
	struct Case {
		float z;
		bool faceContact;
	};
	// the sphere (r 0.5) above the top face at z = 1: centre on the plane, just beyond one radius, just within
	// it (exactly one radius would hang on the last bit of the estimated unit normal)
	for (const Case c : {Case{1.0f, false}, Case{1.501f, false}, Case{1.49f, true}}) {
		SCOPED_TRACE(c.z);
		Pair p(Vec(1, 1, 1));
		p.SecondSphere(0.5f, Vec(0.2f, 0.1f, c.z));
		p.w->IsCube1CollidingSphere2(0, 1, 1, 0);
		bool face = false;
		for (CPhysicContact* k = p.list().GetFirst(); k; k = p.list().GetNext())
			if (Near(k->normal, Vec(0, 0, -1)) && Near(k->point, Vec(0.2f, 0.1f, c.z - 0.5f))) face = true;
		EXPECT_EQ(face, c.faceContact);
		if (c.faceContact) {
			// the other order: normal toward the sphere
			p.list().Free();
			ASSERT_EQ(p.w->IsSphere1CollidingCube2(1, 0, 1, 0), 1);
			EXPECT_TRUE(Near(p.list()[0].normal, Vec(0, 0, 1)));
		}
	}
}

TEST(PhysicCubes, ASphereInsideTouchesOnlyThroughTheInnerAxes) {
	Pair p(Vec(1, 1, 1));
	p.SecondSphere(0.5f, Vec(0.1f, 0.1f, 0.1f));
	ASSERT_EQ(p.w->IsCube1CollidingSphere2(0, 1, 1, 0), 1);
	EXPECT_EQ(p.list().nb, 6) << "two crossings on each inner axis";
	for (CPhysicContact* c = p.list().GetFirst(); c; c = p.list().GetNext()) {
		EXPECT_NEAR((c->point - p.b.Pos).Norme(), 0.5f, 1e-5f);
		EXPECT_NEAR(c->normal.Norme(), 1.0f, 1e-5f);
		EXPECT_GT(c->normal.dot(c->point - p.b.Pos), 0.0f) << "from the sphere toward the point";
	}
	Pair q(Vec(1, 1, 1));
	q.SecondSphere(0.05f, Vec(0.5f, 0.5f, 0.5f));
	EXPECT_EQ(q.w->IsCube1CollidingSphere2(0, 1, 0, 0), 1);
	EXPECT_EQ(q.w->IsCube1CollidingSphere2(0, 1, 1, 0), 0);
	EXPECT_EQ(q.list().nb, 0);
}

// [SECTION] Bullet as oracle

namespace {

btTransform Placement(const CPhysicObject& b) {
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(b.Q);
	// the engine turns row vectors (p M); Bullet's basis turns column vectors, so it is the transpose
	const btMatrix3x3 basis(M.m[0], M.m[4], M.m[8], M.m[1], M.m[5], M.m[9], M.m[2], M.m[6], M.m[10]);
	return btTransform(basis, btVector3(b.Pos.x, b.Pos.y, b.Pos.z));
}

float Distance(const btConvexShape* s1, const btTransform& t1, const btConvexShape* s2, const btTransform& t2) {
	btGjkEpaSolver2::sResults r;
	btGjkEpaSolver2::SignedDistance(s1, t1, s2, t2, btVector3(1, 0, 0), r);
	return r.distance;
}

} // namespace

TEST(PhysicOracle, CubePairsAgreeWithBulletInModeZero) {
	std::mt19937 rng(99);
	std::uniform_real_distribution<float> pos(-2.5f, 2.5f), half(0.2f, 1.2f), unit(-1, 1);
	auto randomQ = [&] {
		CQuaternion q;
		q.w = unit(rng), q.x = unit(rng), q.y = unit(rng), q.z = unit(rng);
		q.Normalise();
		return q;
	};
	int touching = 0, checked = 0;
	Pair p(Vec(1, 1, 1));
	p.w->NewObject(&p.b);
	for (int i = 0; i < 100000; i++) {
		const bool sphere = i % 2 == 1;
		Pair::Cube(p.a, Vec(half(rng), half(rng), half(rng)));
		p.a.Pos = Vec(pos(rng), pos(rng), pos(rng));
		p.a.Q = randomQ();
		btBoxShape boxA(btVector3(p.a.SizeX, p.a.SizeY, p.a.SizeZ));
		boxA.setMargin(0);
		float d;
		int engine;
		if (sphere) {
			const float r = half(rng);
			p.b.IsASphere();
			p.b.InitRadius(r);
			p.b.Pos = Vec(pos(rng), pos(rng), pos(rng));
			btSphereShape point(0);
			point.setMargin(0);
			d = Distance(&boxA, Placement(p.a), &point,
			             btTransform(btMatrix3x3::getIdentity(), btVector3(p.b.Pos.x, p.b.Pos.y, p.b.Pos.z))) -
			    r;
			engine = p.w->IsCube1CollidingSphere2(0, 1, 0, 0);
			// the other order says touching wherever this one does
			if (engine) {
				EXPECT_EQ(p.w->IsSphere1CollidingCube2(1, 0, 0, 0), 1);
			}
		} else {
			Pair::Cube(p.b, Vec(half(rng), half(rng), half(rng)));
			p.b.Pos = Vec(pos(rng), pos(rng), pos(rng));
			p.b.Q = randomQ();
			btBoxShape boxB(btVector3(p.b.SizeX, p.b.SizeY, p.b.SizeZ));
			boxB.setMargin(0);
			d = Distance(&boxA, Placement(p.a), &boxB, Placement(p.b));
			engine = p.w->IsCube1CollidingCube2(0, 1, 0, 0);
		}
		if (engine == 0) {
			EXPECT_GT(d, -1e-5f) << i;
		}
		if (d < -1e-4f) {
			EXPECT_EQ(engine, 1) << i;
		}
		touching += engine;
		checked++;
		if (testing::Test::HasFailure()) break;
	}
	EXPECT_EQ(checked, 100000);
	EXPECT_GT(touching, 5000);
}

// [SECTION] Closing box against sphere and ball

namespace {

// Body 0 carries a box tree whose root is a world-axis box of half extent 1 at its origin; body 1 is a sphere.
struct BoxSphere {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject tree, sphere;
	CPOB box;
	BoxSphere(float r, CVector at) {
		tree.IsAPob();
		tree.InitRadius(2);
		box.InitCube(2, 2, 2);
		sphere.IsASphere();
		sphere.InitRadius(r);
		sphere.Pos = at;
		w->NewObject(&tree);
		w->NewObject(&sphere);
	}
	int Test(int mode, int thread = 0) { return w->IsPobClosing1CollidingSphere2(0, 1, &box, mode, thread); }
	CList<CPhysicContact>& list(int thread = 0) { return w->contacts[thread]; }
};

} // namespace

TEST(PhysicPobSphere, AFacedFaceGivesOneContactOnThePlane) {
	BoxSphere p(0.5f, Vec(0.1f, 0.2f, 1.3f));
	ASSERT_EQ(p.Test(1), 1);
	ASSERT_EQ(p.list().nb, 1);
	EXPECT_TRUE(Near(p.list()[0].normal, Vec(0, 0, -1)));
	EXPECT_NEAR((p.list()[0].point - Vec(0.1f, 0.2f, 1.0f)).Norme(), 0.0f, 1e-6f);
	EXPECT_EQ(p.list()[0].other, 1);
	EXPECT_EQ(p.list()[0].kind, CONTACT_BODY);
}

TEST(PhysicPobSphere, NearAnEdgeOnlyTheSegmentGivesContactsTheFarCrossingFirst) {
	BoxSphere p(0.5f, Vec(1.2f, 0.3f, 1.2f));
	ASSERT_EQ(p.Test(1), 1);
	ASSERT_EQ(p.list().nb, 2);
	for (int k = 0; k < 2; k++) {
		const CPhysicContact& c = p.list()[k];
		EXPECT_NEAR(c.point.x, 1.0f, 1e-5f);
		EXPECT_NEAR(c.point.z, 1.0f, 1e-5f);
		EXPECT_NEAR((c.point - p.sphere.Pos).Norme(), 0.5f, 1e-5f);
		EXPECT_NEAR((c.normal - (c.point - p.sphere.Pos) * 2.0f).Norme(), 0.0f, 1e-5f);
	}
	// segment (1, 2) runs from y +1 to y -1: the crossing nearer its end, of smaller y, comes first
	EXPECT_LT(p.list()[0].point.y, p.list()[1].point.y);
}

TEST(PhysicPobSphere, OverlapRecord) {
	{
		SCOPED_TRACE("concentric: depth 0, the line of centres undefined gives world up");
		BoxSphere p(0.5f, Vec(0, 0, 0));
		ASSERT_EQ(p.Test(0, 5), 1);
		EXPECT_EQ(p.w->overlapDepth[5], 0.0f);
		EXPECT_EQ(p.w->overlapAxis[5], Vec(0, -1, 0));
		EXPECT_EQ(p.w->overlapDepth[0], 0.0f);
		EXPECT_EQ(p.list(5).nb, 0);
	}
	// mode 0: written for kinds 2 and 3 only, on the caller's thread's record
	for (unsigned char kind : {POB_TREE, POB_CLOSING, POB_CHAIN, POB_MULTI}) {
		SCOPED_TRACE(kind);
		BoxSphere p(0.5f, Vec(1.3f, 0, 0));
		p.box.nodeKind = kind;
		p.w->overlapDepth[3] = 42;
		p.w->overlapDepth[0] = 42;
		ASSERT_EQ(p.Test(0, 3), 1);
		const bool written = kind == POB_CLOSING || kind == POB_CHAIN;
		EXPECT_NEAR(p.w->overlapDepth[3], written ? 0.2f : 42.0f, 1e-5f);
		EXPECT_EQ(p.w->overlapDepth[0], 42.0f);
		if (written) {
			EXPECT_NEAR((p.w->overlapAxis[3] - Vec(1, 0, 0)).Norme(), 0.0f, 1e-5f);
		}
	}
	BoxSphere apart(0.5f, Vec(1.6f, 1.6f, 0));
	EXPECT_EQ(apart.Test(1), 0) << "the edge-middle direction separates";
	EXPECT_EQ(apart.list().nb, 0);
}

TEST(PhysicPobSphere, TheBallTestIsTheSphereTestWithoutTheEnvelope) {
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(-2, 2), r(0.1f, 1.0f);
	BoxSphere p(1, Vec(0, 0, 0));
	for (int i = 0; i < 200; i++) {
		p.sphere.InitRadius(r(rng));
		p.sphere.Pos = Vec(u(rng), u(rng), u(rng));
		p.list(0).Free();
		p.list(1).Free();
		const int a = p.Test(1);
		const int b = p.w->IsPobClosing1CollidingBall2(0, 7, &p.box, p.sphere.Pos, p.sphere.Radius, 1, 1);
		ASSERT_EQ(a, b);
		ASSERT_EQ(p.list(0).nb, p.list(1).nb);
		for (int k = 0; k < p.list(0).nb; k++) {
			EXPECT_EQ(p.list(0)[k].point, p.list(1)[k].point);
			EXPECT_EQ(p.list(0)[k].normal, p.list(1)[k].normal);
			EXPECT_EQ(p.list(1)[k].other, 7);
		}
	}
}

TEST(PhysicPobSphere, AFlatBoxStillMeetsASphere) {
	// a flat leaf, as the builders fit along a floor: its zero direction separates nothing
	BoxSphere p(0.5f, Vec(0.2f, 0.1f, 0.3f));
	p.box.halfExtent[2] = 0;
	ASSERT_EQ(p.Test(1), 1);
	ASSERT_EQ(p.list().nb, 1);
	EXPECT_TRUE(Near(p.list()[0].normal, Vec(0, 0, -1)));
	EXPECT_NEAR(p.list()[0].point.z, 0.0f, 1e-6f);
	EXPECT_TRUE(std::isfinite(p.w->overlapAxis[0].Norme2()));
	// no direction beats the centre distance: that distance, along the line of centres
	EXPECT_NEAR(p.w->overlapDepth[0], p.sphere.Pos.Norme(), 1e-5f);
	EXPECT_NEAR((p.w->overlapAxis[0] - p.sphere.Pos / p.sphere.Pos.Norme()).Norme(), 0.0f, 1e-5f);
}

TEST(PhysicOracle, BoxAgainstSphereInModeZeroHoldsEveryTrueContact) {
	std::mt19937 rng(41);
	std::uniform_real_distribution<float> pos(-2.5f, 2.5f), half(0.2f, 1.2f), unit(-1, 1);
	BoxSphere p(1, Vec(0, 0, 0));
	int touching = 0;
	for (int i = 0; i < 100000; i++) {
		p.box.InitCube(2 * half(rng), 2 * half(rng), 2 * half(rng));
		p.tree.Pos = Vec(pos(rng), pos(rng), pos(rng));
		p.tree.Q.Init(unit(rng), unit(rng), unit(rng), unit(rng));
		p.tree.Q.Normalise();
		CMatrix M;
		M.Id();
		M.OrientationQuaternion(p.tree.Q);
		p.tree.Matrices[PHYSIC_ROTATION] = M;
		M.Translation(p.tree.Pos);
		p.tree.Matrices[PHYSIC_WORLD] = M;
		const float r = half(rng);
		p.sphere.InitRadius(r);
		p.sphere.Pos = Vec(pos(rng), pos(rng), pos(rng));
		btBoxShape box(btVector3(p.box.halfExtent[0], p.box.halfExtent[1], p.box.halfExtent[2]));
		box.setMargin(0);
		btSphereShape point(0);
		point.setMargin(0);
		const float d = Distance(&box, Placement(p.tree), &point,
		                         btTransform(btMatrix3x3::getIdentity(),
		                                     btVector3(p.sphere.Pos.x, p.sphere.Pos.y, p.sphere.Pos.z))) -
		                r;
		const int engine = p.Test(0);
		touching += engine;
		if (d < -1e-4f) {
			ASSERT_EQ(engine, 1) << i;
		}
	}
	EXPECT_GT(touching, 5000);
}
