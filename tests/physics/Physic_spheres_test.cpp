// The sphere, ball and cylinder pair tests and the line projection and quadratic they use, against the
// geometry worked out by hand in each case.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "base/Matrix.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

void ExpectVec(const CVector& got, const CVector& want, float tol, const char* what) {
	EXPECT_NEAR(got.x, want.x, tol) << what;
	EXPECT_NEAR(got.y, want.y, tol) << what;
	EXPECT_NEAR(got.z, want.z, tol) << what;
}

// A world with two bodies, body 0 and body 1, owned by the fixture.
struct Pair {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	Pair() {
		w->NewObject(&a);
		w->NewObject(&b);
	}
	CList<CPhysicContact>& list(int t = 0) { return w->contacts[t]; }
};

void MakeCylinder(CPhysicObject& c, CVector at, float r, float length, CVector axis) {
	c.IsACylinder();
	c.InitCylinder(r, length, axis);
	c.Pos = at;
}

void MakeSphere(CPhysicObject& s, CVector at, float r) {
	s.IsASphere();
	s.InitRadius(r);
	s.Pos = at;
}

} // namespace

// [SECTION] Helpers

TEST(PhysicHelpers, ProjectionOnALineOfAnyDirectionLength) {
	struct Case {
		CVector M, P, A, want;
	};
	const Case cases[] = {
	    {Vec(3, 4, 5), Vec(1, 1, 1), Vec(0, 2, 0), Vec(1, 4, 1)},
	    {Vec(3, 4, 5), Vec(1, 1, 1), Vec(1, 1, 0), Vec(3.5f, 3.5f, 1)},
	    {Vec(-2, 0, 7), Vec(0, 0, 0), Vec(0, 0, -0.5f), Vec(0, 0, 7)},
	    {Vec(3, 4, 5), Vec(1, 1, 1), Vec(0, 0, 0), Vec(1, 1, 1)}, // no direction: the line's point
	};
	for (Case c : cases) ExpectVec(ProjectionPointSurAxe(c.M, c.P, c.A), c.want, 1e-5f, "projection");
}

TEST(PhysicHelpers, QuadraticStoresDeltaAlwaysAndRootsOnlyWhenReal) {
	struct Case {
		float a, b, c;
		float delta;
		bool roots;
		float t1, t2;
	};
	const Case cases[] = {
	    {1, -3, 2, 1, true, 2, 1},   {2, 0, -8, 64, true, 2, -2}, {1, 2, 1, 0, true, -1, -1},
	    {1, 2, 5, -16, false, 0, 0}, {0, 2, 1, 4, false, 0, 0}, // a = 0 has no quadratic roots
	    {-1, 0, 4, 16, true, -2, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c);
		float t1 = 123.0f, t2 = -321.0f, delta = 99.0f;
		ResoudAttBtC(c.a, c.b, c.c, &t1, &t2, &delta);
		EXPECT_EQ(delta, c.delta);
		if (c.roots) {
			EXPECT_NEAR(t1, c.t1, 1e-5f);
			EXPECT_NEAR(t2, c.t2, 1e-5f);
		} else {
			EXPECT_EQ(t1, 123.0f);
			EXPECT_EQ(t2, -321.0f);
		}
	}
}

// [SECTION] Spheres and balls

TEST(PhysicSpheres, TheFourMembersTouchStrictlyInsideTheRadiusSumWithOneContactOnBody1) {
	using Test = std::function<int(Pair&, CVector, float, CVector, float, int)>;
	struct Member {
		const char* name;
		Test run;
	};
	const CVector far = Vec(1000, 1000, 1000);
	const Member members[] = {
	    {"sphere/sphere",
	     [](Pair& p, CVector X1, float r1, CVector X2, float r2, int mode) {
		     MakeSphere(p.a, X1, r1);
		     MakeSphere(p.b, X2, r2);
		     return p.w->IsSphere1CollidingSphere2(0, 1, mode, 0);
	     }},
	    {"ball/sphere",
	     [far](Pair& p, CVector X1, float r1, CVector X2, float r2, int mode) {
		     MakeSphere(p.a, far, 50); // body 1 only names the ball's owner
		     MakeSphere(p.b, X2, r2);
		     return p.w->IsBall1CollidingSphere2(0, 1, X1, r1, mode, 0);
	     }},
	    {"sphere/ball",
	     [far](Pair& p, CVector X1, float r1, CVector X2, float r2, int mode) {
		     MakeSphere(p.a, X1, r1);
		     MakeSphere(p.b, far, 50);
		     return p.w->IsSphere1CollidingBall2(0, 1, X2, r2, mode, 0);
	     }},
	    {"ball/ball",
	     [far](Pair& p, CVector X1, float r1, CVector X2, float r2, int mode) {
		     MakeSphere(p.a, far, 50);
		     MakeSphere(p.b, far, 50);
		     return p.w->IsBall1CollidingBall2(0, 1, X1, r1, X2, r2, mode, 0);
	     }},
	};
	const CVector X1 = Vec(1, 2, 3);
	const CVector dir = Vec(2.0f / 3, -1.0f / 3, 2.0f / 3); // (2, -1, 2) / 3
	for (const Member& m : members) {
		SCOPED_TRACE(m.name);
		{
			Pair p; // exactly r1 + r2 apart: (2, -1, 2) has length 3
			EXPECT_EQ(m.run(p, X1, 1, X1 + Vec(2, -1, 2), 2, 1), 0);
			EXPECT_EQ(p.list().nb, 0);
		}
		{
			Pair p;
			const CVector X2 = X1 + dir * 2.99f;
			EXPECT_EQ(m.run(p, X1, 1, X2, 2, 0), 1);
			EXPECT_EQ(p.list().nb, 0); // mode 0 records nothing
			EXPECT_EQ(m.run(p, X1, 1, X2, 2, 1), 1);
			ASSERT_EQ(p.list().nb, 1);
			const CPhysicContact& c = p.list()[0];
			ExpectVec(c.normal, -dir, 2e-6f, "normal");
			ExpectVec(c.point, X1 + dir * 1.0f, 2e-6f, "point");
			EXPECT_EQ(c.kind, CONTACT_BODY);
			EXPECT_EQ(c.other, 1);
			EXPECT_EQ(c.depth, 0.0f);
		}
		{
			Pair p; // coincident centres: world up, no NaN
			EXPECT_EQ(m.run(p, X1, 1, X1, 2, 1), 1);
			ASSERT_EQ(p.list().nb, 1);
			EXPECT_EQ(p.list()[0].normal, Vec(0, -1, 0));
			EXPECT_EQ(p.list()[0].point, X1 + Vec(0, 1, 0));
		}
	}
}

// [SECTION] Cylinder against ball

namespace {

// A cylinder of radius 1 and length 4 about the x axis at C, turned there from its own z axis by a quarter turn
// about y, with the rotation matrix the step would keep.
void TurnedCylinder(CPhysicObject& c, CVector C) {
	MakeCylinder(c, C, 1, 4, Vec(0, 0, 1));
	const CVector y = Vec(0, 1, 0);
	c.Q.AxisAngle(y, 1.5707964f);
	c.Matrices[PHYSIC_ROTATION].Id();
	c.Matrices[PHYSIC_ROTATION].OrientationQuaternion(c.Q);
}

} // namespace

TEST(PhysicCylinderBall, TheCylinderGrownWithSquareEdges) {
	const CVector C = Vec(5, -2, 1);
	CVector axis = TransformDirection(Vec(0, 0, 1), [] {
		CMatrix m;
		CQuaternion q;
		q.AxisAngle(Vec(0, 1, 0), 1.5707964f);
		m.OrientationQuaternion(q);
		return m;
	}());
	ASSERT_NEAR(std::fabs(axis.x), 1.0f, 1e-6f);
	CVector side = Vec(0, 1, 0); // across the axis
	struct Case {
		const char* name;
		float along, across, R;
		int touch;
	};
	// half length 2, radius 1
	const Case cases[] = {
	    {"on the axis beyond an end by less than R", 2.4f, 0, 0.5f, 1},
	    {"on the axis beyond an end by more than R", 2.6f, 0, 0.5f, 0},
	    {"near the rim, outside the rounded sum", 2.4f, 1.4f, 0.5f, 1},
	    {"radially just beyond r + R", 0, 1.51f, 0.5f, 0},
	    {"axially just beyond L / 2 + R", 2.51f, 0.5f, 0.5f, 0},
	    {"inside", 1, 0.2f, 0.5f, 1},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		Pair p;
		TurnedCylinder(p.a, C);
		MakeSphere(p.b, Vec(-100, 0, 0), 9); // the ball's geometry comes from the arguments
		CVector S = C + axis * k.along + side * k.across;
		EXPECT_EQ(p.w->IsCylinder1CollidingBall2(0, 1, S, k.R, 0, 0), k.touch);
		EXPECT_EQ(p.list().nb, 0);
		EXPECT_EQ(p.w->IsCylinder1CollidingBall2(0, 1, S, k.R, 1, 0), k.touch);
		ASSERT_EQ(p.list().nb, k.touch);
		if (k.touch) {
			const CVector n = (C - S) * (1.0f / (C - S).Norme());
			ExpectVec(p.list()[0].normal, n, 2e-6f, "toward the cylinder's centre");
			ExpectVec(p.list()[0].point, S + n * k.R, 2e-6f, "the ball's point facing the centre");
			EXPECT_EQ(p.list()[0].other, 1);
		}
	}
	// the rim case is truly apart from the cylinder: its distance to the rim circle exceeds R
	EXPECT_GT(std::hypot(0.4f, 0.4f), 0.5f);
}

TEST(PhysicCylinderBall, ASphereBodyAgainstACylinderBodyGetsNormalsFromTheCylinder) {
	const CVector C = Vec(5, -2, 1);
	const CVector S = C + Vec(1.2f, 0.9f, 0.3f);
	Pair p;
	MakeSphere(p.a, S, 0.5f);
	TurnedCylinder(p.b, C);
	p.w->AddContact(0, Vec(0, 0, 7), Vec(1, 1, 1), 42); // an earlier record stays as it was
	EXPECT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 1);
	ASSERT_EQ(p.list().nb, 2);
	EXPECT_EQ(p.list()[0].normal, Vec(0, 0, 7));
	EXPECT_EQ(p.list()[0].other, 42);
	const CVector n = (S - C) * (1.0f / (S - C).Norme());
	ExpectVec(p.list()[1].normal, n, 2e-6f, "from the cylinder toward the sphere");
	ExpectVec(p.list()[1].point, S - n * 0.5f, 2e-6f, "the sphere's point facing the cylinder");
	EXPECT_EQ(p.list()[1].other, 1);
	EXPECT_EQ(p.list()[1].kind, CONTACT_BODY);
	// the direct ball form is the same test
	CVector S2 = S;
	EXPECT_EQ(p.w->IsBall1CollidingCylinder2(0, 1, S2, 0.5f, 1, 0), 1);
	ASSERT_EQ(p.list().nb, 3);
	EXPECT_EQ(p.list()[2].normal, p.list()[1].normal);
	EXPECT_EQ(p.list()[2].other, 1);
}

// [SECTION] Cylinder against cylinder

namespace {

struct CylCase {
	CVector P2;
	float r1, L1, r2, L2;
	CVector A1, A2;
};

void Place(Pair& p, const CylCase& c) {
	MakeCylinder(p.a, Vec(0, 0, 0), c.r1, c.L1, c.A1);
	MakeCylinder(p.b, c.P2, c.r2, c.L2, c.A2);
	// InitCylinder normalises; these tests hand the exact axes over
	p.a.AxisC = c.A1;
	p.b.AxisC = c.A2;
}

int Count(CList<CPhysicContact>& l, const CVector& normal, const CVector& point) {
	int n = 0;
	for (CPhysicContact* c = l.GetFirst(); c; c = l.GetNext())
		if (c->normal.Compare(normal, 1e-5f) && c->point.Compare(point, 1e-5f)) n++;
	return n;
}

} // namespace

TEST(PhysicCylinders, ParallelSideBySide) {
	const CVector z = Vec(0, 0, 1);
	const CVector toward1 = Vec(-1, 0, 0);
	{
		SCOPED_TRACE("shorter second cylinder: three identical side contacts and its two caps");
		Pair p;
		Place(p, {Vec(1.5f, 0, 0), 1, 5, 1, 2, z, z});
		EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 0, 0), 1);
		EXPECT_EQ(p.list().nb, 0);
		EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
		EXPECT_EQ(Count(p.list(), toward1, Vec(0.5f, 0, 0)), 3);
		// cylinder 1's facing line x = 1 crosses cylinder 2's caps at z = +-1, half a unit from their centres
		EXPECT_EQ(Count(p.list(), z, Vec(1, 0, 1)), 1);
		EXPECT_EQ(Count(p.list(), -z, Vec(1, 0, -1)), 1);
		EXPECT_EQ(p.list().nb, 5);
		for (CPhysicContact* c = p.list().GetFirst(); c; c = p.list().GetNext()) EXPECT_EQ(c->other, 1);
	}
	{
		SCOPED_TRACE("equal lengths, aligned ends: the centre only, and no cap: the lines end on the cap planes");
		Pair p;
		Place(p, {Vec(1.5f, 0, 0), 1, 5, 1, 5, z, z});
		EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
		EXPECT_EQ(Count(p.list(), toward1, Vec(0.5f, 0, 0)), 1);
		EXPECT_EQ(p.list().nb, 1);
	}
	{
		SCOPED_TRACE("centres farther apart than r1 + r2");
		Pair p;
		Place(p, {Vec(2.1f, 0, 0), 1, 5, 1, 2, z, z});
		EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 0);
		EXPECT_EQ(p.list().nb, 0);
	}
}

TEST(PhysicCylinders, AxesAtExactlyPointNineTakeTheCrossingBranch) {
	// an axis whose normalised z is exactly 0.9f, so that |A1 . A2| == 0.9f with A1 = z
	CVector A2;
	bool found = false;
	for (float x = 0.43f; x < 0.45f && !found; x = std::nextafter(x, 1.0f)) {
		A2 = Vec(x, 0, 0.9f);
		A2.Normalise();
		found = A2.z == 0.9f && A2.x * 0.0f + A2.y * 0.0f + A2.z * 1.0f == 0.9f;
	}
	ASSERT_TRUE(found);
	const CVector z = Vec(0, 0, 1);
	const CVector P2 = Vec(1.5f, 0, 0);
	Pair p;
	Place(p, {P2, 1, 10, 1, 1, z, A2});
	EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
	// crossing: cylinder 2's facing line lies within radius 1 of cylinder 1's axis, one contact at its middle
	CVector W = Vec(1, 0, 0) - A2 * A2.x; // the part of D = x across A2
	W.Normalise();
	EXPECT_EQ(Count(p.list(), Vec(-1, 0, 0), P2 - W), 1);
	// the near-parallel branch's point would be P2 + r2 N = (0.5, 0, 0)
	EXPECT_EQ(Count(p.list(), Vec(-1, 0, 0), Vec(0.5f, 0, 0)), 0);

	// a little more parallel: three side contacts at (0.5, 0, 0)
	Pair q;
	CVector A3 = Vec(0.3f, 0, 0.95f);
	A3.Normalise();
	Place(q, {P2, 1, 10, 1, 1, z, A3});
	EXPECT_EQ(q.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
	EXPECT_EQ(Count(q.list(), Vec(-1, 0, 0), Vec(0.5f, 0, 0)), 3);
}

TEST(PhysicCylinders, CrossingCylindersTouchBeyondCylinder1sEndsWhenTheFacingLineIsWithinItsRadius) {
	Pair p;
	// cylinder 1 along z reaches z = +-1; the short cylinder 2 across it lies wholly above, at z = 2.7 to 3.3
	Place(p, {Vec(0, 0, 3), 1, 2, 0.3f, 0.5f, Vec(0, 0, 1), Vec(1, 0, 0)});
	EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 0, 0), 1);
	EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
	ASSERT_EQ(p.list().nb, 1);
	ExpectVec(p.list()[0].normal, Vec(0, 0, -1), 1e-6f, "normal");
	ExpectVec(p.list()[0].point, Vec(0, 0, 2.7f), 1e-6f, "middle of the facing line");
}

TEST(PhysicCylinders, CrossingLineThroughTheCurvedSurfaceGivesItsTwoCrossings) {
	// cylinder 2 (along x) lies across cylinder 1 (along z), its facing line running out through the surface
	Pair p;
	Place(p, {Vec(0, 1.5f, 0), 1, 4, 0.6f, 6, Vec(0, 0, 1), Vec(1, 0, 0)});
	EXPECT_EQ(p.w->IsCylinder1CollidingCylinder2(0, 1, 1, 0), 1);
	// facing line y = 0.9, x from -3 to 3: it leaves cylinder 1's surface at x = +-sqrt(1 - 0.81)
	const float x = std::sqrt(1.0f - 0.81f);
	for (float sx : {1.0f, -1.0f}) {
		const CVector X = Vec(sx * x, 0.9f, 0);
		CVector n = X * -1.0f;
		n.Normalise();
		EXPECT_EQ(Count(p.list(), n, X), 1) << sx;
	}
	// the facing lines cross no cap: cylinder 1's line (x = 0, y = 1) stops short of the caps at x = +-3,
	// cylinder 2's (y = 0.9, z = 0) lies in no cap plane z = +-2
	EXPECT_EQ(p.list().nb, 2);
}
