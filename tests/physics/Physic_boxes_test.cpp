// Closing boxes against boxes, cubes and cylinders, the box-tree walks counted through the one-box observer, the
// dispatch of box-tree bodies, a sphere bouncing off the flat leaves of a fitted cube, and Bullet as the oracle of
// the box/sphere and box/box tests.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

bool Close(const CVector& a, const CVector& b, float eps = 1e-5f) {
	return (a - b).Norme() < eps;
}

// The envelope is a module setting: every test here sets it and puts 0 back, as the step leaves it.
struct Envelope {
	explicit Envelope(float e) { COEF_ENVELOPPE = e; }
	~Envelope() { COEF_ENVELOPPE = 0.0f; }
};

// A rotation matrix (row vectors) with the given images of the three axes, and the world matrix at p.
void Place(CPhysicObject& b, const CVector& p, const CVector& ex = Vec(1, 0, 0), const CVector& ey = Vec(0, 1, 0),
           const CVector& ez = Vec(0, 0, 1)) {
	CMatrix R;
	R.Id();
	const CVector rows[3] = {ex, ey, ez};
	for (int r = 0; r < 3; r++) {
		R.m[4 * r] = rows[r].x;
		R.m[4 * r + 1] = rows[r].y;
		R.m[4 * r + 2] = rows[r].z;
	}
	b.Matrices[PHYSIC_ROTATION] = R;
	R.m[12] = p.x;
	R.m[13] = p.y;
	R.m[14] = p.z;
	b.Matrices[PHYSIC_WORLD] = R;
	b.Pos = p;
}

void PlaceQ(CPhysicObject& b, const CVector& p, const CQuaternion& q) {
	b.Q = q;
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(q);
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(p);
	b.Matrices[PHYSIC_WORLD] = M;
	b.Pos = p;
}

CPOB* Box(CVector c, CVector h, unsigned char kind = POB_CLOSING) {
	CPOB* b = new CPOB();
	b->InitCube(2 * h.x, 2 * h.y, 2 * h.z);
	b->centre = c;
	b->nodeKind = kind;
	return b;
}

// Bodies 0 and 1 of a world, each of any shape; the test places them.
struct Two {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	Two() {
		a.IsAPob();
		b.IsAPob();
		a.InitRadius(1);
		b.InitRadius(1);
		w->NewObject(&a);
		w->NewObject(&b);
		Place(a, Vec(0, 0, 0));
		Place(b, Vec(0, 0, 0));
	}
	void Cube(CPhysicObject& c, CVector h) {
		c.IsACube();
		c.InitCube_x(h.x, Vec(1, 0, 0));
		c.InitCube_y(h.y, Vec(0, 1, 0));
		c.InitCube_z(h.z, Vec(0, 0, 1));
		c.InitRadius(h.Norme());
	}
	CList<CPhysicContact>& list(int t = 0) { return w->contacts[t]; }
};

struct Snap {
	CVector normal, point;
	int other, kind;
	float depth;
};

std::vector<Snap> Contacts(CList<CPhysicContact>& l, int from = 0) {
	std::vector<Snap> out;
	int i = 0;
	for (CElement<CPhysicContact>* e = l.First; e; e = e->next, i++)
		if (i >= from) out.push_back({e->value.normal, e->value.point, e->value.other, e->value.kind, e->value.depth});
	return out;
}

} // namespace

// [SECTION] Box against box

namespace {

// Body 0: a box of half extent 0.05 turned so that its corner 7 (-, -, -) points along -y, that corner 0.02 deep
// into the +y face of body 1's box of half extent 1, away from that face's diagonals.
struct CornerIntoFace : Two {
	CPOB small, large;
	CVector ex, ey, ez, centre;
	CornerIntoFace() {
		small.InitCube(0.1f, 0.1f, 0.1f);
		large.InitCube(2, 2, 2);
		const float a = std::sqrt(2.0f / 3.0f), b = 1 / std::sqrt(3.0f), c = 1 / std::sqrt(6.0f),
		            d = 1 / std::sqrt(2.0f);
		ex = Vec(a, b, 0);
		ey = Vec(-c, b, -d);
		ez = Vec(-c, b, d);
		centre = Vec(0.3f, 0.98f + 0.05f * std::sqrt(3.0f), -0.5f);
		Place(this->a, centre, ex, ey, ez);
	}
	// The corner of the small box with signs s, computed here from the placement.
	CVector Corner(float sx, float sy, float sz) const {
		return centre + ex * (0.05f * sx) + ey * (0.05f * sy) + ez * (0.05f * sz);
	}
	int Test(int mode) { return w->IsPobClosing1CollidingPobClosing2(0, 1, &small, &large, mode, 0); }
};

} // namespace

TEST(PhysicBoxBox, ACornerThroughAFaceGivesItsThreeEdgesAndThreeDiagonalsInTableOrder) {
	Envelope env(0);
	CornerIntoFace p;
	ASSERT_NEAR(p.Corner(-1, -1, -1).y, 0.98f, 1e-6f);
	p.w->overlapDepth[0] = 42;
	ASSERT_EQ(p.Test(1), 1);
	EXPECT_EQ(p.w->overlapDepth[0], 0.0f);
	// corner 7 and, in table order, the far ends of (6,7) (7,4) (7,3) (7,0) (2,7) (5,7)
	const CVector c7 = p.Corner(-1, -1, -1);
	const CVector ends[6] = {p.Corner(1, -1, -1), p.Corner(-1, -1, 1), p.Corner(-1, 1, -1),
	                         p.Corner(-1, 1, 1),  p.Corner(1, 1, -1),  p.Corner(1, -1, 1)};
	const std::vector<Snap> got = Contacts(p.list());
	ASSERT_EQ(got.size(), 6u);
	for (int k = 0; k < 6; k++) {
		SCOPED_TRACE(k);
		const float t = (1.0f - c7.y) / (ends[k].y - c7.y);
		EXPECT_TRUE(Close(got[static_cast<size_t>(k)].point, c7 + (ends[k] - c7) * t));
		EXPECT_EQ(got[static_cast<size_t>(k)].normal, Vec(0, 1, 0));
		EXPECT_EQ(got[static_cast<size_t>(k)].other, 1);
		EXPECT_EQ(got[static_cast<size_t>(k)].kind, CONTACT_BODY);
		EXPECT_EQ(got[static_cast<size_t>(k)].depth, 0.0f);
	}
	// mode 0: the same answer, the list untouched
	p.list().Free();
	EXPECT_EQ(p.Test(0), 1);
	EXPECT_EQ(p.list().nb, 0);
	// the other order: the large box's faces turned toward it, the points on the small box's segments
	EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(1, 0, &p.large, &p.small, 1, 0), 1);
	const std::vector<Snap> back = Contacts(p.list());
	ASSERT_EQ(back.size(), 6u);
	for (int k = 0; k < 6; k++) {
		EXPECT_TRUE(Close(back[static_cast<size_t>(k)].point, got[static_cast<size_t>(k)].point));
		EXPECT_EQ(back[static_cast<size_t>(k)].normal, Vec(0, -1, 0));
		EXPECT_EQ(back[static_cast<size_t>(k)].other, 0);
	}
}

TEST(PhysicBoxBox, NoCrossingNoContact) {
	{
		SCOPED_TRACE("a small box wholly inside");
		Envelope env(0.01f);
		Two p;
		CPOB small, large;
		small.InitCube(0.2f, 0.4f, 0.3f);
		large.InitCube(2, 2, 2);
		Place(p.a, Vec(0.2f, -0.3f, 0.1f), Vec(0.6f, 0.8f, 0), Vec(-0.8f, 0.6f, 0));
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, &small, &large, 1, 0), 0);
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(1, 0, &large, &small, 1, 0), 0);
		EXPECT_EQ(p.list().nb, 0);
	}
	{
		SCOPED_TRACE("envelope faces in one plane, nothing beyond");
		Envelope env(0.125f);
		Two p;
		CPOB b1, b2;
		b1.InitCube(2.25f, 0.25f, 0.15f); // grown half extents 1.25, 0.25, 0.2
		b2.InitCube(2.25f, 2.25f, 2.25f); // grown 1.25: its +x face at 1.25, where b1's -x face lies
		Place(p.a, Vec(2.5f, 0.75f, 0));
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, &b1, &b2, 1, 0), 0);
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(1, 0, &b2, &b1, 1, 0), 0);
		EXPECT_EQ(p.list().nb, 0);
		// pushed 0.01 further in, b1's edges cross
		Place(p.a, Vec(2.49f, 0.75f, 0));
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, &b1, &b2, 1, 0), 1);
	}
	{
		SCOPED_TRACE("apart along a face");
		Envelope env(0);
		Two p;
		CPOB b1, b2;
		b1.InitCube(1, 1, 1);
		b2.InitCube(1, 1, 1);
		Place(p.a, Vec(0, 0, 1.01f));
		EXPECT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, &b1, &b2, 1, 0), 0);
		EXPECT_EQ(p.list().nb, 0);
	}
}

// [SECTION] Box against cube

TEST(PhysicBoxCube, OverlapRecordOnLeavesAndChainsOnly) {
	Envelope env(0);
	Two p;
	p.Cube(p.b, Vec(1, 1, 1));
	Place(p.b, Vec(0, 0, 0));
	CPOB box;
	box.InitCube(1, 1, 1);
	// coincident centres on a leaf: depth 0, and the undefined direction is world up
	p.w->overlapDepth[0] = 42;
	EXPECT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 0, 0), 1);
	EXPECT_EQ(p.w->overlapDepth[0], 0.0f);
	EXPECT_EQ(p.w->overlapAxis[0], Vec(0, -1, 0));
	// off centre along x: the overlap 1 + 0.5 - 1.2 on the first axis, e0 kept with its sign
	Place(p.a, Vec(-1.2f, 0, 0));
	for (unsigned char kind : {POB_TREE, POB_CLOSING, POB_CHAIN, POB_MULTI}) {
		SCOPED_TRACE(kind);
		box.nodeKind = kind;
		p.w->overlapDepth[4] = 42;
		p.w->overlapAxis[4] = Vec(7, 7, 7);
		p.w->overlapDepth[0] = 42;
		EXPECT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 0, 4), 1);
		EXPECT_EQ(p.w->overlapDepth[0], 42.0f) << "another thread's record";
		if (kind == POB_CLOSING || kind == POB_CHAIN) {
			EXPECT_NEAR(p.w->overlapDepth[4], 0.3f, 1e-5f);
			EXPECT_TRUE(Close(p.w->overlapAxis[4], Vec(1, 0, 0)));
		} else {
			EXPECT_EQ(p.w->overlapDepth[4], 42.0f);
			EXPECT_EQ(p.w->overlapAxis[4], Vec(7, 7, 7));
		}
	}
	// apart: nothing written
	Place(p.a, Vec(-1.6f, 0, 0));
	box.nodeKind = POB_CLOSING;
	p.w->overlapDepth[0] = 42;
	EXPECT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 1, 0), 0);
	EXPECT_EQ(p.w->overlapDepth[0], 42.0f);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicBoxCube, OverlapWithoutCrossingTouchesOnlyInModeZero) {
	Envelope env(0);
	Two p;
	p.Cube(p.b, Vec(1, 1, 1));
	Place(p.b, Vec(0, 0, 0));
	CPOB box;
	box.InitCube(0.2f, 0.2f, 0.2f);
	Place(p.a, Vec(0.5f, 0.5f, 0.5f)); // inside, clear of the cube's centre lines
	EXPECT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 0, 0), 1);
	EXPECT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 1, 0), 0);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicBoxCube, DepthMarksTheFirstContactOfEachFace) {
	Envelope env(0);
	Two p;
	p.Cube(p.b, Vec(1, 1, 1));
	Place(p.b, Vec(0, 0, 0));
	CPOB box;
	box.InitCube(0.6f, 0.6f, 0.6f);
	Place(p.a, Vec(0, 1.2f, 0)); // its lower face 0.1 below the cube's +y face
	ASSERT_EQ(p.w->IsPobClosing1CollidingCube2(0, 1, &box, 1, 3), 1);
	EXPECT_EQ(p.list(0).nb, 0);
	const std::vector<Snap> got = Contacts(p.list(3));
	// the box's four upright edges and its y centre line cross the cube's +y face; then the cube's y centre line
	// crosses the box's -y face
	ASSERT_EQ(got.size(), 6u);
	const float depths[6] = {1, -1, -1, -1, -1, 1};
	for (size_t k = 0; k < 6; k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(got[k].depth, depths[k]);
		EXPECT_NEAR(got[k].point.y, k < 5 ? 1.0f : 0.9f, 1e-5f);
		EXPECT_TRUE(Close(got[k].normal, Vec(0, 1, 0)));
		EXPECT_EQ(got[k].other, 1);
	}
	EXPECT_TRUE(Close(got[4].point, Vec(0, 1, 0)));
	EXPECT_TRUE(Close(got[5].point, Vec(0, 0.9f, 0)));
}

// [SECTION] Cylinder against box

namespace {

// Body 0: a cylinder (r 0.5, length 1) standing on body 1's box (half extent 1) along its axis[2], through the
// box centre, its bottom cap 0.05 into the +z face.
struct Standing : Two {
	CPOB box;
	Standing() {
		a.IsACylinder();
		a.InitCylinder(0.5f, 1, Vec(0, 0, 1));
		Place(a, Vec(0, 0, 1.45f));
		box.InitCube(2, 2, 2);
	}
};

} // namespace

TEST(PhysicCylinderBox, AStandingCylinderGivesTheSideLineTheCentreLineAndTheCap) {
	Envelope env(0);
	Standing p;
	for (int i = 0; i < 2; i++) {
		CPhysicContact* c = p.list().InsertLast();
		c->other = 100 + i;
		c->normal = Vec(1, 2, 3);
	}
	ASSERT_EQ(p.w->IsCylinder1CollidingPobClosing2(0, 1, &p.box, 1, 0), 1);
	const std::vector<Snap> got = Contacts(p.list(), 2);
	ASSERT_EQ(got.size(), 3u);
	// the side line is the axis: at the cylinder centre, pushed from the box centre toward the cylinder
	EXPECT_TRUE(Close(got[0].point, Vec(0, 0, 1.45f)));
	EXPECT_TRUE(Close(got[0].normal, Vec(0, 0, 1)));
	// segment (8, 9) within the radius: at its middle, the box centre
	EXPECT_TRUE(Close(got[1].point, Vec(0, 0, 0)));
	EXPECT_TRUE(Close(got[1].normal, Vec(0, 0, 1)));
	// the same segment through the sunk cap: at the cap centre, along the axis into the cylinder
	EXPECT_TRUE(Close(got[2].point, Vec(0, 0, 0.95f)));
	EXPECT_TRUE(Close(got[2].normal, Vec(0, 0, 1)));
	for (const Snap& s : got) EXPECT_EQ(s.other, 1);

	// the reversed order: the same points, normals negated, other the cylinder; earlier records untouched
	EXPECT_EQ(p.w->IsPobClosing1CollidingCylinder2(1, 0, &p.box, 1, 0), 1);
	const std::vector<Snap> all = Contacts(p.list());
	ASSERT_EQ(all.size(), 8u);
	EXPECT_EQ(all[0].other, 100);
	EXPECT_EQ(all[1].other, 101);
	EXPECT_EQ(all[1].normal, Vec(1, 2, 3));
	for (size_t k = 0; k < 3; k++) {
		EXPECT_EQ(all[2 + k].other, 1);
		EXPECT_EQ(all[5 + k].point, all[2 + k].point);
		EXPECT_EQ(all[5 + k].normal, all[2 + k].normal * -1.0f);
		EXPECT_EQ(all[5 + k].other, 0);
	}
	// mode 0: the same answer, nothing appended
	EXPECT_EQ(p.w->IsCylinder1CollidingPobClosing2(0, 1, &p.box, 0, 0), 1);
	EXPECT_EQ(p.w->IsPobClosing1CollidingCylinder2(1, 0, &p.box, 0, 0), 1);
	EXPECT_EQ(p.list().nb, 8);
	// lifted clear of the face
	Place(p.a, Vec(0, 0, 1.55f));
	EXPECT_EQ(p.w->IsCylinder1CollidingPobClosing2(0, 1, &p.box, 1, 0), 0);
	EXPECT_EQ(p.list().nb, 8);
}

TEST(PhysicCylinderBox, BoxSegmentsThroughTheCurvedSurfaceGiveOneContactPerCrossing) {
	Envelope env(0);
	Standing p;
	// a tall cylinder (r 0.5) whose curved surface the box's face x = 1 cuts
	p.a.InitCylinder(0.5f, 4, Vec(0, 0, 1));
	const CVector c = Vec(1.2f, 0.3f, 0);
	Place(p.a, c);
	ASSERT_EQ(p.w->IsCylinder1CollidingPobClosing2(0, 1, &p.box, 1, 0), 1);
	// edges (1, 2) and (5, 6) along y at x = 1 cut the circle twice, the centre line (10, 11) once
	const std::vector<Snap> got = Contacts(p.list());
	ASSERT_EQ(got.size(), 5u);
	const float ys[4] = {0.3f - std::sqrt(0.21f), 0.3f + std::sqrt(0.21f), 0.3f - std::sqrt(0.21f),
	                     0.3f + std::sqrt(0.21f)};
	for (size_t k = 0; k < 5; k++) {
		SCOPED_TRACE(k);
		const CVector& X = got[k].point;
		EXPECT_NEAR(std::hypot(X.x - c.x, X.y - c.y), 0.5f, 1e-5f);
		EXPECT_TRUE(Close(got[k].normal, (c - X) / (c - X).Norme()));
		if (k < 4) {
			EXPECT_NEAR(X.x, 1.0f, 1e-5f);
			EXPECT_NEAR(X.z, k < 2 ? 1.0f : -1.0f, 1e-5f);
		}
	}
	// the first root of each segment comes first: (1, 2) runs from y +1 down to y -1
	for (size_t k = 0; k < 4; k++) EXPECT_NEAR(got[k].point.y, ys[k], 1e-5f);
	EXPECT_TRUE(Close(got[4].point, Vec(0.8f, 0, 0)));
}

TEST(PhysicCylinderBox, ACylinderWithABoxTreeIsTestedBoxAgainstBoxOnTheRoots) {
	Envelope env(0);
	CornerIntoFace ref;
	ref.Test(1);
	const std::vector<Snap> expected = Contacts(ref.list());
	ASSERT_EQ(expected.size(), 6u);

	CornerIntoFace p;
	p.a.IsACylinder();
	p.a.InitCylinder(5, 5, Vec(0, 0, 1));
	Place(p.a, p.centre, p.ex, p.ey, p.ez);
	p.a.Pob = new CPOB(p.small);
	p.b.Pob = new CPOB(p.large);
	CPOB far;
	far.InitCube(1, 1, 1);
	far.centre = Vec(50, 50, 50);
	ASSERT_EQ(p.w->IsCylinder1CollidingPobClosing2(0, 1, &far, 1, 0), 1);
	const std::vector<Snap> got = Contacts(p.list());
	ASSERT_EQ(got.size(), expected.size());
	for (size_t k = 0; k < got.size(); k++) {
		EXPECT_EQ(got[k].point, expected[k].point);
		EXPECT_EQ(got[k].normal, expected[k].normal);
	}
}

// [SECTION] Walks, counted through the one-box observer

namespace {

struct Call {
	const CPOB* box1;
	const CPOB* box2;
	int mode;
};
std::vector<Call> calls;

void Record(const CPOB* a, const CPOB* b, int mode) {
	calls.push_back({a, b, mode});
}

struct Observe {
	Observe() {
		calls.clear();
		PhysicBoxTestHook = Record;
	}
	~Observe() { PhysicBoxTestHook = nullptr; }
};

// An inner node over two nodes, its box given.
CPOB* Inner(CPOB* c1, CPOB* c2, CVector c, CVector h) {
	CPOB* n = Box(c, h, POB_TREE);
	n->child1 = c1;
	n->child2 = c2;
	return n;
}

// Four boxes of half extent h at x = -3, -1, 1, 3, under two inner nodes and a root, each bounding its boxes.
CPOB* Row(float h, std::vector<CPOB*>& leaves) {
	for (int i = 0; i < 4; i++) leaves.push_back(Box(Vec(-3.0f + 2.0f * i, 0, 0), Vec(h, h, h)));
	CPOB* left = Inner(leaves[0], leaves[1], Vec(-2, 0, 0), Vec(1 + h, h, h));
	CPOB* right = Inner(leaves[2], leaves[3], Vec(2, 0, 0), Vec(1 + h, h, h));
	return Inner(left, right, Vec(0, 0, 0), Vec(3 + h, h, h));
}

// A bounding head over a chain of boxes of half extent h at the given x, the last one single.
CPOB* Chain(float h, std::initializer_list<float> xs, std::vector<CPOB*>& members) {
	CPOB* head = Box(Vec(0, 0, 0), Vec(4, h, h), POB_MULTI);
	CPOB* prev = head;
	for (float x : xs) {
		CPOB* m = Box(Vec(x, 0, 0), Vec(h, h, h), POB_CHAIN);
		prev->child1 = m;
		members.push_back(m);
		prev = m;
	}
	prev->nodeKind = POB_CLOSING;
	return head;
}

// Body 0's row of boxes (half 0.5) and body 1's (half 0.3) shifted by (0.1, 0.7, 0.1): each box of body 1 pokes
// its upright edges through the top face of the box of body 0 under it, and misses the others.
struct Rows : Two {
	std::vector<CPOB*> l1, l2;
	Rows() {
		a.Pob = Row(0.5f, l1);
		b.Pob = Row(0.3f, l2);
		Place(b, Vec(0.1f, 0.7f, 0.1f));
	}
};

} // namespace

TEST(PhysicPobWalk, RootsThatMissTakeOneBoundTest) {
	Envelope env(0);
	Rows p;
	Place(p.b, Vec(0, 10, 0));
	Observe watch;
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0), 0);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].box1, p.a.Pob);
	EXPECT_EQ(calls[0].box2, p.b.Pob);
	EXPECT_EQ(calls[0].mode, 0);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicPobWalk, TreeAgainstTreeAppendsEveryTouchingLeafPair) {
	Envelope env(0);
	Rows p;
	int expected = 0;
	for (int i = 0; i < 4; i++) {
		const size_t k = static_cast<size_t>(i);
		ASSERT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, p.l1[k], p.l2[k], 1, 5), 1);
		expected = p.list(5).nb;
	}
	ASSERT_GT(expected, 0);
	Observe watch;
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0), 1);
	EXPECT_EQ(p.list().nb, expected);
	std::vector<bool> met(4, false);
	for (const Call& c : calls) {
		if (c.mode != 1) continue;
		EXPECT_EQ(c.box1->nodeKind, POB_CLOSING) << "only single boxes are box-tested";
		EXPECT_EQ(c.box2->nodeKind, POB_CLOSING);
		for (size_t k = 0; k < 4; k++)
			if (c.box1 == p.l1[k] && c.box2 == p.l2[k]) met[k] = true;
	}
	for (size_t k = 0; k < 4; k++) EXPECT_TRUE(met[k]) << k;
	// mode 0 only tests
	p.list().Free();
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 0, 0, 0), 1);
	EXPECT_EQ(p.list().nb, 0);
}

TEST(PhysicPobWalk, ListAgainstListAppendsOnlyTheFirstTouchingPair) {
	Envelope env(0);
	Two p;
	std::vector<CPOB*> m1, m2;
	p.a.Pob = Chain(0.5f, {-1, 1}, m1);
	p.b.Pob = Chain(0.3f, {-1, 1}, m2);
	Place(p.b, Vec(0.1f, 0.7f, 0.1f));
	ASSERT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, m1[0], m2[0], 1, 5), 1);
	const std::vector<Snap> first = Contacts(p.list(5));
	ASSERT_EQ(p.w->IsPobClosing1CollidingPobClosing2(0, 1, m1[1], m2[1], 1, 6), 1) << "a second touching pair";

	for (const bool viaTreeWalk : {false, true}) {
		SCOPED_TRACE(viaTreeWalk);
		p.list().Free();
		Observe watch;
		const int r = viaTreeWalk ? p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0)
		                          : p.w->IsPobMulti1CollidingPobMulti2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0);
		EXPECT_EQ(r, 1);
		const std::vector<Snap> got = Contacts(p.list());
		ASSERT_EQ(got.size(), first.size());
		for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(got[k].point, first[k].point);
		// the heads' bound test, then the first member pair; the heads are never box-tested
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[0].mode, 0);
		EXPECT_EQ(calls[0].box1, p.a.Pob);
		EXPECT_EQ(calls[1].box1, m1[0]);
		EXPECT_EQ(calls[1].box2, m2[0]);
	}
	// a list against a single box walks the members, never the head
	CPOB* single = Box(Vec(1.1f, 0.7f, 0.1f), Vec(0.3f, 0.3f, 0.3f));
	p.list().Free();
	{
		Observe watch;
		EXPECT_EQ(p.w->IsPobMulti1CollidingPobTree2(0, 0, p.a.Pob, single, 1, 0, 0), 1);
		ASSERT_EQ(calls.size(), 2u) << "the first member misses, the second touches";
		EXPECT_EQ(calls[0].box1, m1[0]);
		EXPECT_EQ(calls[1].box1, m1[1]);
	}
	delete single;
}

TEST(PhysicPobWalk, UnwalkableNodesGiveZero) {
	Envelope env(0);
	Rows p;
	Observe watch;
	p.a.Pob->nodeKind = POB_CHAIN;
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0), 0);
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.b.Pob, p.a.Pob, 1, 0, 0), 0);
	EXPECT_TRUE(calls.empty());
	p.a.Pob->nodeKind = POB_TREE;
	// a kind-1 node missing a child, a chain not ending in a single box: that branch gives 0
	CPOB* lost = p.a.Pob->child2;
	p.a.Pob->child2 = nullptr;
	EXPECT_EQ(p.w->IsPob1CollidingPob2(0, 1, p.a.Pob, p.b.Pob, 1, 0, 0), 1) << "the left half still touches";
	p.a.Pob->child2 = lost;
	std::vector<CPOB*> m;
	CPOB* chain = Chain(0.5f, {0}, m);
	m[0]->nodeKind = POB_CHAIN; // runs off the end
	CPhysicObject sphere;
	sphere.IsASphere();
	sphere.InitRadius(0.5f);
	sphere.Pos = Vec(0, 0.8f, 0);
	p.w->NewObject(&sphere);
	EXPECT_EQ(p.w->IsPob1CollidingSphere2(0, 2, chain, 1, 0), 1);
	EXPECT_EQ(p.w->IsSphere1CollidingPob2(2, 0, chain, 1, 0), 1);
	CPhysicObject holder;
	holder.FreePob(chain);
}

TEST(PhysicPobWalk, AMissedBoundingBoxTestsNoChainMember) {
	Envelope env(0);
	Two p;
	std::vector<CPOB*> m;
	p.a.Pob = Chain(0.5f, {-1, 1}, m);
	CPhysicObject sphere;
	sphere.IsASphere();
	sphere.InitRadius(0.5f);
	sphere.Pos = Vec(0, 3, 0);
	p.w->NewObject(&sphere);
	Observe watch;
	EXPECT_EQ(p.w->IsPob1CollidingSphere2(0, 2, p.a.Pob, 1, 0), 0);
	EXPECT_EQ(p.w->IsSphere1CollidingPob2(2, 0, p.a.Pob, 1, 0), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].box1, p.a.Pob);
	EXPECT_EQ(calls[1].box1, p.a.Pob);
	// touching the second member: every chain member is tested, the head in mode 0
	sphere.Pos = Vec(1, 0.8f, 0);
	calls.clear();
	EXPECT_EQ(p.w->IsPob1CollidingSphere2(0, 2, p.a.Pob, 1, 0), 1);
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0].mode, 0);
	EXPECT_EQ(calls[1].box1, m[0]);
	EXPECT_EQ(calls[2].box1, m[1]);
	EXPECT_EQ(calls[2].mode, 1);
}

TEST(PhysicPobWalk, TheCubeFirstAndSphereFirstWalksAreTheReversedTreeFirstWalks) {
	Envelope env(0);
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> pos(-4, 4), unit(-1, 1), half(0.2f, 1.0f);
	auto randomQ = [&] {
		CQuaternion q;
		q.Init(unit(rng), unit(rng), unit(rng), unit(rng));
		q.Normalise();
		return q;
	};
	Rows p;
	CPhysicObject cube, sphere;
	p.Cube(cube, Vec(1, 1, 1));
	sphere.IsASphere();
	p.w->NewObject(&cube);
	p.w->NewObject(&sphere);
	int touching[2] = {0, 0};
	for (int i = 0; i < 1000; i++) {
		PlaceQ(p.a, Vec(pos(rng), pos(rng), pos(rng)) * 0.25f, randomQ());
		p.Cube(cube, Vec(half(rng), half(rng), half(rng)));
		PlaceQ(cube, Vec(pos(rng), pos(rng), pos(rng)) * 0.5f, randomQ());
		sphere.InitRadius(half(rng));
		sphere.Pos = Vec(pos(rng), pos(rng), pos(rng)) * 0.5f;
		for (int shape = 0; shape < 2; shape++) {
			for (int t = 0; t < 2; t++) p.list(t).Free();
			const int other = shape == 0 ? 2 : 3;
			const int r1 = shape == 0 ? p.w->IsPob1CollidingCube2(0, 2, p.a.Pob, 1, 0)
			                          : p.w->IsPob1CollidingSphere2(0, 3, p.a.Pob, 1, 0);
			const int r2 = shape == 0 ? p.w->IsCube1CollidingPob2(2, 0, p.a.Pob, 1, 1)
			                          : p.w->IsSphere1CollidingPob2(3, 0, p.a.Pob, 1, 1);
			ASSERT_EQ(r1, r2) << i;
			touching[shape] += r1;
			const std::vector<Snap> a = Contacts(p.list(0)), b = Contacts(p.list(1));
			ASSERT_EQ(a.size(), b.size()) << i;
			for (size_t k = 0; k < a.size(); k++) {
				ASSERT_EQ(a[k].point, b[k].point);
				ASSERT_EQ(a[k].normal, b[k].normal * -1.0f);
				ASSERT_EQ(a[k].depth, b[k].depth);
				ASSERT_EQ(a[k].other, other);
				ASSERT_EQ(b[k].other, 0);
			}
		}
	}
	EXPECT_GT(touching[0], 50);
	EXPECT_GT(touching[1], 50);
}

// [SECTION] Dispatch of box-tree and mesh bodies

TEST(PhysicPobDispatch, TreeBodiesMeetCubesSpheresTreesCylindersAndMeshes) {
	Envelope env(0);
	Rows p;
	CPhysicObject cube, sphere, cyl, mesh;
	p.Cube(cube, Vec(0.4f, 0.4f, 0.4f));
	Place(cube, Vec(-3, 0.7f, 0));
	sphere.IsASphere();
	sphere.InitRadius(0.4f);
	sphere.Pos = Vec(1, -0.3f, 0); // inside a box of body 0, just below a box of the mesh
	cyl.IsACylinder();
	cyl.InitCylinder(0.3f, 2, Vec(0, 1, 0));
	Place(cyl, Vec(3, 1.2f, 0));
	mesh.IsAMesh();
	mesh.InitRadius(1);
	std::vector<CPOB*> ml;
	mesh.Pob = Row(0.3f, ml);
	Place(mesh, Vec(0.1f, -0.7f, 0.1f));
	for (CPhysicObject* o : {&cube, &sphere, &cyl, &mesh}) p.w->NewObject(o);
	CPOB* t = p.a.Pob;
	// body 0 the tree; 1 a tree; 2 cube, 3 sphere, 4 cylinder, 5 mesh
	struct Case {
		int b1, b2;
		std::function<int(int)> direct;
	};
	CPhysic* w = p.w.get();
	const std::vector<Case> cases = {
	    {0, 2, [&](int m) { return w->IsPob1CollidingCube2(0, 2, t, m, 0); }},
	    {2, 0, [&](int m) { return w->IsCube1CollidingPob2(2, 0, t, m, 0); }},
	    {0, 3, [&](int m) { return w->IsPob1CollidingSphere2(0, 3, t, m, 0); }},
	    {3, 0, [&](int m) { return w->IsSphere1CollidingPob2(3, 0, t, m, 0); }},
	    {0, 1, [&](int m) { return w->IsPob1CollidingPob2(0, 1, t, p.b.Pob, m, 0, 0); }},
	    {0, 4, [&](int m) { return w->IsPob1CollidingCylinder2(0, 4, t, m, 0); }},
	    {4, 0, [&](int m) { return w->IsCylinder1CollidingPob2(4, 0, t, m, 0); }},
	    {0, 5, [&](int m) { return w->IsPob1CollidingPob2(0, 5, t, mesh.Pob, m, 0, 0); }},
	    {5, 0, [&](int m) { return w->IsPob1CollidingPob2(5, 0, mesh.Pob, t, m, 0, 0); }},
	    {3, 5, [&](int m) { return w->IsSphere1CollidingPob2(3, 5, mesh.Pob, m, 0); }},
	    {5, 3, [&](int m) { return w->IsPob1CollidingSphere2(5, 3, mesh.Pob, m, 0); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.b1 << " x " << c.b2);
		p.list().Free();
		const int expected = c.direct(1);
		const std::vector<Snap> want = Contacts(p.list());
		EXPECT_EQ(expected, 1) << "each placement touches";
		p.list().Free();
		EXPECT_EQ(w->IsObj1CollidingObj2(c.b1, c.b2, 1, 0), expected);
		const std::vector<Snap> got = Contacts(p.list());
		ASSERT_EQ(got.size(), want.size());
		for (size_t k = 0; k < got.size(); k++) {
			EXPECT_EQ(got[k].point, want[k].point);
			EXPECT_EQ(got[k].normal, want[k].normal);
			EXPECT_EQ(got[k].other, want[k].other);
		}
	}
	// two meshes meet by their root boxes alone, contacts included; two full meshes are not tested yet
	CPhysicObject mesh2;
	mesh2.IsAMesh();
	mesh2.InitRadius(1);
	mesh2.Pob = Box(Vec(0, 0, 0), Vec(0.5f, 0.5f, 0.5f));
	Place(mesh2, Vec(0.3f, -1.2f, 0.2f));
	p.w->NewObject(&mesh2);
	p.list().Free();
	const int roots = w->IsPobClosing1CollidingPobClosing2(5, 6, mesh.Pob, mesh2.Pob, 1, 0);
	const int n = p.list().nb;
	EXPECT_EQ(roots, 1);
	p.list().Free();
	EXPECT_EQ(w->IsObj1CollidingObj2(5, 6, 1, 0), roots);
	EXPECT_EQ(p.list().nb, n);
	// a tree body without a tree is apart from everything
	CPhysicObject bare;
	bare.IsAPob();
	bare.InitRadius(1);
	p.w->NewObject(&bare);
	for (int o = 0; o < 7; o++) {
		EXPECT_EQ(w->IsObj1CollidingObj2(7, o, 1, 0), 0);
		EXPECT_EQ(w->IsObj1CollidingObj2(o, 7, 1, 0), 0);
	}
}

// [SECTION] End to end: a sphere against the flat leaves of a fitted cube

TEST(PhysicPobFlat, ASphereReboundsOffTheFlatLeavesOfAFittedCube) {
	CObject3D* mesh = new CObject3D();
	mesh->Cube(2, 2, 2);
	CPOBGenerator gen;
	CPOB* tree = gen.POBFrom(mesh, 6);
	DeleteMesh(mesh);
	ASSERT_NE(tree, nullptr);
	// the fit is flat along the faces: some leaf has a zero half extent
	std::vector<CPOB*> stack{tree};
	bool flat = false;
	while (!stack.empty()) {
		CPOB* n = stack.back();
		stack.pop_back();
		if (!n) continue;
		if (n->nodeKind == POB_CLOSING)
			for (float h : n->halfExtent) flat = flat || h < 1e-6f;
		stack.push_back(n->child1);
		stack.push_back(n->child2);
	}
	ASSERT_TRUE(flat);

	auto w = std::make_unique<CPhysic>();
	w->SetGravity(0);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(-1);
	CPhysicObject block, ball;
	block.IsAPob();
	block.Pob = tree;
	block.InitRadius(std::sqrt(3.0f));
	block.SetMass(1);
	block.Restitution = 0.5f;
	ball.IsASphere();
	ball.InitRadius(0.25f);
	ball.SetMass(1);
	ball.Pos = Vec(0.1f, -1.6f, 0.2f); // above the top face (y grows downward)
	w->NewObject(&block);
	w->NewObject(&ball);
	w->Init();
	block.Asleep = 1;
	ball.V = Vec(0, 2, 0);
	// The sphere's rest countdown never runs out: the move blocked by the lower body stops it for one sub-step,
	// and the bounce then comes from the contact's force.
	ball.Countdown = 1000000;
	float deepest = 0;
	for (int s = 0; s < 60; s++) {
		w->CalculateScene();
		deepest = std::max(deepest, ball.Pos.y + 0.25f - (-1.0f));
	}
	EXPECT_LT(deepest, 0.05f);
	EXPECT_NEAR(ball.V.y, -1.0f, 0.1f);
	EXPECT_NEAR(ball.V.x, 0.0f, 0.05f);
	EXPECT_NEAR(ball.V.z, 0.0f, 0.05f);
}

// [SECTION] Bullet as oracle

namespace {

btTransform Placement(const CPhysicObject& b) {
	const CMatrix& M = b.Matrices[PHYSIC_ROTATION];
	// the engine turns row vectors (p M); Bullet's basis turns column vectors, so it is the transpose
	const btMatrix3x3 basis(M.m[0], M.m[4], M.m[8], M.m[1], M.m[5], M.m[9], M.m[2], M.m[6], M.m[10]);
	return btTransform(basis, btVector3(b.Pos.x, b.Pos.y, b.Pos.z));
}

// The deepest contact of Bullet's box/box detector (a separating-axis test; its GJK distance can report a gap for
// boxes that overlap slightly at a corner), or a large value when it finds the boxes apart.
struct Deepest : btDiscreteCollisionDetectorInterface::Result {
	float depth = 1e9f;
	void setShapeIdentifiersA(int, int) override {}
	void setShapeIdentifiersB(int, int) override {}
	void addContactPoint(const btVector3&, const btVector3&, btScalar d) override { depth = std::min(depth, d); }
};

float Distance(const btBoxShape* s1, const btTransform& t1, const btBoxShape* s2, const btTransform& t2) {
	btBoxBoxDetector detector(s1, s2);
	btDiscreteCollisionDetectorInterface::ClosestPointInput in;
	in.m_transformA = t1;
	in.m_transformB = t2;
	Deepest out;
	detector.getClosestPoints(in, out, nullptr);
	return out.depth;
}

} // namespace

TEST(PhysicOracle, BoxAgainstBoxTouchesOnlyWhereBulletFindsNoGap) {
	Envelope env(0);
	std::mt19937 rng(23);
	std::uniform_real_distribution<float> pos(-1.5f, 1.5f), half(0.1f, 1.0f), unit(-1, 1);
	auto randomQ = [&] {
		CQuaternion q;
		q.Init(unit(rng), unit(rng), unit(rng), unit(rng));
		q.Normalise();
		return q;
	};
	Two p;
	CPOB b1, b2;
	int touching = 0;
	for (int i = 0; i < 100000; i++) {
		b1.InitCube(2 * half(rng), 2 * half(rng), 2 * half(rng));
		b2.InitCube(2 * half(rng), 2 * half(rng), 2 * half(rng));
		PlaceQ(p.a, Vec(pos(rng), pos(rng), pos(rng)), randomQ());
		PlaceQ(p.b, Vec(pos(rng), pos(rng), pos(rng)), randomQ());
		if (p.w->IsPobClosing1CollidingPobClosing2(0, 1, &b1, &b2, 0, 0) == 0) continue;
		touching++;
		btBoxShape s1(btVector3(b1.halfExtent[0], b1.halfExtent[1], b1.halfExtent[2]));
		btBoxShape s2(btVector3(b2.halfExtent[0], b2.halfExtent[1], b2.halfExtent[2]));
		s1.setMargin(0);
		s2.setMargin(0);
		const float d = Distance(&s1, Placement(p.a), &s2, Placement(p.b));
		ASSERT_LT(d, 1e-4f) << i;
	}
	EXPECT_GT(touching, 10000);
}
