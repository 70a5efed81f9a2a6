// Segment intersection and contact tests on the transformed pose.
#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// The face (0, 0, 0), (1, 0, 0), (0, 1, 0), transformed, with its engine normal (0, 0, -1).
MeshPtr UnitTriangle() {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	m->CalculateNormals(-1);
	m->Calculate();
	return m;
}

} // namespace

TEST(Intersect, SegmentAgainstFace) {
	MeshPtr m = UnitTriangle();
	EXPECT_VEC_NEAR(m->Faces[0].NormCalc, Vec(0, 0, -1), 1e-7);
	struct Case {
		const char* what;
		CVector a, b;
		bool exact, approx;
		float t;
	} cases[] = {
	    {"crossing at t = 0.5", Vec(0.25f, 0.25f, 1), Vec(0.25f, 0.25f, -1), true, true, 0.5f},
	    {"crossing at t = 0.25", Vec(0.5f, 0.25f, -1), Vec(0.5f, 0.25f, 3), true, true, 0.25f},
	    {"ends on the plane", Vec(0.25f, 0.25f, 1), Vec(0.25f, 0.25f, 0), false, false, 0},
	    {"starts on the plane", Vec(0.25f, 0.25f, 0), Vec(0.25f, 0.25f, -1), false, false, 0},
	    {"one side only", Vec(0.25f, 0.25f, 1), Vec(0.25f, 0.25f, 2), false, false, 0},
	    {"on the edge y = 0", Vec(0.5f, 0, 1), Vec(0.5f, 0, -1), true, true, 0.5f},
	    {"on the corner", Vec(0, 0, 1), Vec(0, 0, -1), true, true, 0.5f},
	    {"just outside, within SMALLF2", Vec(0.5f, -0.0005f, 1), Vec(0.5f, -0.0005f, -1), false, true, 0.5f},
	    {"outside", Vec(1, 1, 1), Vec(1, 1, -1), false, false, 0},
	    {"parallel in the plane", Vec(-1, 0.2f, 0), Vec(2, 0.2f, 0), false, false, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CVector a = c.a, b = c.b;
		m->HitT = -7;
		EXPECT_EQ(m->IntersectFace(a, b, &m->Faces[0]), c.exact);
		if (c.exact) {
			EXPECT_FLOAT_EQ(m->HitT, c.t);
			EXPECT_VEC_NEAR(m->HitPoint, Vec(c.a.x, c.a.y, 0), 1e-6);
			EXPECT_VEC_NEAR(m->HitNorm, Vec(0, 0, -1), 0);
		} else {
			EXPECT_FLOAT_EQ(m->HitT, -7); // a miss leaves the stored hit alone
		}
		EXPECT_EQ(m->IntersectFaceApprox(a, b, &m->Faces[0]), c.approx);
	}
}

TEST(Intersect, InsideAndFaceApproxOnEdges) {
	MeshPtr m = UnitTriangle();
	m->PrecomputeSides();
	CFace& f = m->Faces[0];
	struct Case {
		CVector p;
		bool inside, approx;
	} cases[] = {
	    {Vec(0.25f, 0.25f, 0), true, true}, {Vec(0.25f, 0.25f, 5), true, true}, // distance from the plane is not tested
	    {Vec(0.5f, 0, 0), false, true},    // on an edge: outside for Inside, inside for the tolerant test
	    {Vec(0.5f, 0.5f, 0), false, true}, // on the hypotenuse
	    {Vec(0, 0, 0), false, true},        {Vec(0.5f, -0.0005f, 0), false, true}, {Vec(0.5f, -0.01f, 0), false, false},
	    {Vec(2, 2, 0), false, false},
	};
	for (const Case& c : cases) {
		CVector p = c.p;
		EXPECT_EQ(f.Inside(p), c.inside) << p.x << " " << p.y;
		EXPECT_EQ(m->FaceApprox(p, &f), c.approx) << p.x << " " << p.y;
	}
	// The sides overwrote the corner texture coordinates: side 2 is cross(N, p1 - p0) = (0, -1, 0).
	EXPECT_VEC_NEAR(f.Sides(2), Vec(0, -1, 0), 1e-7);
	EXPECT_FLOAT_EQ(f.Center.y, -1);
}

TEST(Intersect, FaceMatrixUsesAuxAndTheGivenNormal) {
	MeshPtr m = UnitTriangle();
	for (int i = 0; i < 3; i++) m->Vertices[i].Aux = Vec(m->Vertices[i].Stok.x, m->Vertices[i].Stok.y, 2);
	CVector n = Vec(0, 0, -1), a = Vec(0.2f, 0.2f, 3), b = Vec(0.2f, 0.2f, 1);
	EXPECT_TRUE(m->IntersectFaceMatrix(a, b, &m->Faces[0], n));
	EXPECT_VEC_NEAR(m->HitPoint, Vec(0.2f, 0.2f, 2), 1e-6);
	CVector a2 = Vec(0.2f, 0.2f, 1), b2 = Vec(0.2f, 0.2f, -1);
	EXPECT_FALSE(m->IntersectFaceMatrix(a2, b2, &m->Faces[0], n)); // crosses Calc's plane, not Aux's
	CVector up = Vec(0, 0, 1);
	EXPECT_FALSE(m->IntersectFaceMatrix(a, b, &m->Faces[0], up)); // the flipped normal turns the edge tests
}

TEST(Intersect, WholeObjectFirstFaceInIndexOrder) {
	// Two parallel faces at z = 0 and z = -1; the segment crosses both.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, -1), Vec(1, 0, -1), Vec(0, 1, -1)},
	                 {{3, 4, 5}, {0, 1, 2}});
	m->CalculateNormals(-1);
	m->Calculate();
	CVector a = Vec(0.2f, 0.2f, 1), b = Vec(0.2f, 0.2f, -2);
	CVector m0 = a;
	m->HitFace = -5;
	EXPECT_TRUE(m->IntersectObjet(a, b, m0));
	EXPECT_EQ(m->HitFace, 0); // the farther face comes first in index order
	EXPECT_FLOAT_EQ(m->HitPoint.z, -1);
	CVector m1 = b;
	m->HitFace = -5;
	EXPECT_FALSE(m->IntersectObjet(a, b, m1));
	EXPECT_EQ(m->HitFace, -5);
	CVector mid = Vec(0.2f, 0.2f, -0.5f); // only the face at z = -1 lies beyond
	EXPECT_TRUE(m->IntersectObjet(a, b, mid));
	EXPECT_EQ(m->HitFace, 0);

	// The tolerant variant names every face hit; one nearer than m is rejected but remembered.
	CVector far = Vec(0.2f, 0.2f, -1.5f);
	EXPECT_FALSE(m->IntersectObjetApprox(a, b, far));
	EXPECT_EQ(m->HitFace, 1);
	EXPECT_TRUE(m->IntersectObjetApprox(a, b, mid));
	EXPECT_EQ(m->HitFace, 0);
}

TEST(Intersect, EdgeConfondue) {
	CObject3D m;
	struct Case {
		const char* what;
		CVector a, b, g, h;
		bool same;
	} cases[] = {
	    {"collinear, not overlapping", Vec(0, 0, 0), Vec(1, 0, 0), Vec(3, 0, 0), Vec(5, 0, 0), true},
	    {"collinear, reversed", Vec(0, 0, 0), Vec(1, 0, 0), Vec(5, 0, 0), Vec(2, 0, 0), true},
	    {"parallel 0.2 apart", Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0.2f, 0), Vec(1, 0.2f, 0), false},
	    {"parallel 0.05 apart", Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0.05f, 0), Vec(1, 0.05f, 0), true},
	    {"crossing at an angle", Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 0), Vec(1, 1, 0), false},
	};
	for (const Case& c : cases) EXPECT_EQ(m.EdgeConfondue(c.a, c.b, c.g, c.h), c.same) << c.what;
}

TEST(Intersect, Linked) {
	MeshPtr a = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	MeshPtr b = Make({Vec(1, 0, 0), Vec(5, 5, 5), Vec(6, 5, 5)}, {{0, 1, 2}});
	a->Calculate();
	b->Calculate();
	const float boxA[6] = {0, 1, 0, 1, 0, 0};
	const float boxB[6] = {0.5f, 6, 10, 20, 10, 20}; // overlaps on x only
	std::memcpy(a->LinkBox, boxA, sizeof(boxA));
	std::memcpy(b->LinkBox, boxB, sizeof(boxB));
	EXPECT_TRUE(a->Linked(b.get())); // one axis passes the filter and a vertex is shared
	b->Vertices[0].Calc = Vec(1.2f, 0, 0);
	EXPECT_FALSE(a->Linked(b.get())); // 0.2 apart
	b->Vertices[0].Calc = Vec(1.05f, 0, 0);
	EXPECT_TRUE(a->Linked(b.get()));
	const float away[6] = {5, 6, 10, 20, 10, 20}; // no axis within the 0.1 margin
	std::memcpy(b->LinkBox, away, sizeof(away));
	EXPECT_FALSE(a->Linked(b.get()));
}
