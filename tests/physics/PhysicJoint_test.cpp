// Joint groups: their body tables and row tables, spring lengths, the world's shared body, the capacities the
// creators refuse beyond, and the exact entries of the constraint blocks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "physics/MatrixMxN.h"
#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "TestVec.h"

namespace {

// Builds joint groups on rows of spheres and checks the tables and matrix blocks they produce. A
// world call creates a group with its first joint, further joints are chained onto that group, and
// setupJacobian then fills the body and row tables, which is why the tests call it before they
// read either. The block tests first pin the entries of single matrices, then use those same
// matrices as the expected contents of a whole group's system. FIXED is one object shared by all
// worlds here, so its flag is checked again after groups have come and gone.
struct Bodies {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> b;
	explicit Bodies(int n) {
		for (int i = 0; i < n; i++) {
			b.push_back(std::make_unique<CPhysicObject>());
			b.back()->IsASphere();
			b.back()->InitRadius(0.5f);
			b.back()->Pos = Vec(3.0f * static_cast<float>(i), 0, 0);
		}
	}
	CPhysicObject* operator[](int i) { return b[static_cast<size_t>(i)].get(); }
};

} // namespace

TEST(PhysicJoints, TablesOfTheGroups) {
	Bodies p(3);
	{
		SCOPED_TRACE("one fixed joint");
		CPhysicJoint* g = p.w->AddBaseJointFixed(Vec(0, -1, 0), p[0], Vec(0, -0.5f, 0));
		ASSERT_NE(g, nullptr);
		ASSERT_TRUE(g->setupJacobian());
		EXPECT_EQ(g->bodyCount, 2);
		EXPECT_EQ(g->bodies[0], p[0]);
		EXPECT_EQ(g->bodies[1], &FIXED);
		EXPECT_EQ(g->totalRows, 3);
		EXPECT_EQ(FIXED.Fixed, 1);
		EXPECT_EQ(p[0]->Grouped, 1);
		EXPECT_EQ(p[0]->nAnchors, 1);
		EXPECT_EQ(p[0]->Anchors[0], Vec(0, -1, 0)) << "the stored direction is normalised";
		EXPECT_EQ(g->anchorA, Vec(0, -0.5f, 0)) << "the joint keeps the anchor";
	}
	{
		SCOPED_TRACE("two joints to the world on one body");
		CPhysicJoint* g = p.w->AddBaseJointFixed(Vec(0, -1, 0), p[1], Vec(0, 0, 0));
		ASSERT_NE(g->Fixe(Vec(1, -1, 0), p[1], Vec(1, 0, 0)), nullptr);
		ASSERT_TRUE(g->setupJacobian());
		// The body has one entry, but each joint to the world adds its own FIXED entry: 1 + 2 = 3.
		EXPECT_EQ(g->bodyCount, 3);
		EXPECT_EQ(g->bodies[1], &FIXED);
		EXPECT_EQ(g->bodies[2], &FIXED);
	}
	{
		SCOPED_TRACE("A-B mobile, then B-C ball");
		Bodies q(3);
		// The mobile joint takes 4 rows and the ball joint 3, so the second starts at row 4 and
		// the total is 7. The shared body q[1] is entered once, giving three bodies for four joint
		// ends.
		CPhysicJoint* g = q.w->AddBaseJoint(q[0], q[1], Vec(1, 0, 0), Vec(-1, 0, 0));
		ASSERT_NE(g->AddJointBall(q[1], q[2], Vec(1, 0, 0), Vec(-1, 0, 0)), nullptr);
		EXPECT_EQ(g->Nbre(), 2);
		ASSERT_TRUE(g->setupJacobian());
		EXPECT_EQ(g->bodyCount, 3);
		EXPECT_EQ(g->bodies[0], q[0]);
		EXPECT_EQ(g->bodies[1], q[1]);
		EXPECT_EQ(g->bodies[2], q[2]);
		// JointIndex is the body's place in the group's body table, here the same 2 as in
		// bodies[2].
		EXPECT_EQ(q[2]->JointIndex, 2);
		EXPECT_EQ(g->rowStart[0], 0);
		EXPECT_EQ(g->rowStart[1], 4);
		EXPECT_EQ(g->totalRows, 7);
		EXPECT_EQ(g->jointCount, 2);
		// appended after the first setup: refused, the tables keep their size
		EXPECT_EQ(g->AddJoint(q[0], q[2], Vec(0, 0, 0), Vec(0, 0, 0)), nullptr);
		EXPECT_EQ(g->Nbre(), 2);
	}
	{
		SCOPED_TRACE("springs");
		Bodies q(2);
		CPhysicJoint* s = q.w->AddBaseJointSpring(q[0], q[1], Vec(0, 0, 0), Vec(0, 0, 0), 5);
		// Both anchors are zero, so the rest length is the distance between the centres, x = 0 and
		// x = 3.
		EXPECT_EQ(s->restLength, 3.0f);
		EXPECT_EQ(s->extension, 0.0f);
		EXPECT_EQ(s->stiffness, 5.0f);
		EXPECT_EQ(s->angleLimit, -1.0f);
		CPhysicJoint* f = q.w->AddBaseSpringFixed(Vec(0, -4, 0), q[0], Vec(0, -2, 0), 2);
		EXPECT_EQ(f->restLength, 2.0f) << "the anchor's length, made by the world";
		CPhysicJoint* g = f->FixeSpring(Vec(0, -4, 0), q[0], Vec(0, -2, 0), 2);
		// Measured from the body's centre at the origin to (0, -4, 0). From the anchor at (0, -2,
		// 0) it would be 2, the value the world's creator gives for the same arguments.
		EXPECT_EQ(g->restLength, 4.0f) << "the distance to the world point, made on the chain";
		EXPECT_EQ(g->b, &FIXED);
	}
	EXPECT_EQ(FIXED.Fixed, 1);
}

TEST(PhysicJoints, CapacitiesAreRefusedWithoutWritingOutOfBounds) {
	{
		SCOPED_TRACE("the 2049th group");
		Bodies p(2);
		for (int i = 0; i < PHYSIC_MAX_JOINT_GROUPS; i++) {
			// Clearing the counts keeps the per-body anchor limit out of play, so only the group
			// limit can refuse a joint.
			p[0]->nAnchors = 0;
			p[1]->nAnchors = 0;
			ASSERT_NE(p.w->AddBaseJointBall(p[0], p[1], Vec(0, 0, 0), Vec(0, 0, 0)), nullptr);
		}
		EXPECT_EQ(p.w->AddBaseJointBall(p[0], p[1], Vec(0, 0, 0), Vec(0, 0, 0)), nullptr);
		EXPECT_EQ(p.w->nJoints, PHYSIC_MAX_JOINT_GROUPS);
		p.w->FreeJoints();
		EXPECT_EQ(p.w->nJoints, 0);
	}
	{
		SCOPED_TRACE("a 33rd anchor direction");
		Bodies p(1);
		// Each pass makes a new group with the same direction. Equal directions are not merged, so
		// 32 copies fill the body's table.
		for (int i = 0; i < PHYSIC_MAX_ANCHORS; i++)
			ASSERT_NE(p.w->AddBaseJointFixed(Vec(0, 0, 0), p[0], Vec(1, 0, 0)), nullptr);
		EXPECT_EQ(p.w->AddBaseJointFixed(Vec(0, 0, 0), p[0], Vec(1, 0, 0)), nullptr);
		EXPECT_EQ(p[0]->nAnchors, PHYSIC_MAX_ANCHORS);
	}
	{
		SCOPED_TRACE("a 33rd body-table entry");
		Bodies p(1);
		CPhysicJoint* g = p.w->AddBaseJointFixed(Vec(0, 0, 0), p[0], Vec(0, 0, 0));
		// Counts the group's joints, including the one that created it. At 31 joints the body has
		// stored at most 31 anchors, one under its limit, so the next refusal comes from the body
		// table.
		int made = 1;
		while (made < 31) {
			ASSERT_NE(g->Fixe(Vec(0, 0, 0), p[0], Vec(0, 0, 0)), nullptr) << made;
			made++;
		}
		// the body once and FIXED 31 times: 32 entries
		EXPECT_EQ(g->Fixe(Vec(0, 0, 0), p[0], Vec(0, 0, 0)), nullptr);
		ASSERT_TRUE(g->setupJacobian());
		EXPECT_EQ(g->bodyCount, 32);
	}
}

TEST(PhysicJoints, ResetDeletesTheJointsButNoBody) {
	Bodies p(3);
	p[2]->Fixed = 1; // a host body with its fixed flag, as B of two joints
	CPhysicJoint* g = p.w->AddBaseJoint(p[0], p[2], Vec(0, 0, 0), Vec(0, 0, 0));
	g->AddJointBall(p[1], p[2], Vec(0, 0, 0), Vec(0, 0, 0));
	p.w->AddBaseJointFixed(Vec(0, 0, 0), p[1], Vec(0, 0, 0));
	for (int i = 0; i < 3; i++) p.w->NewObject(p[i]);
	// The world holds three joints in two groups, and the result matches the groups.
	EXPECT_EQ(p.w->Reset(), 2);
	EXPECT_EQ(p.w->nJoints, 0);
	EXPECT_EQ(p[2]->Fixed, 1) << "the body is still there";
	EXPECT_EQ(FIXED.Fixed, 1);
	// A world that was reset accepts new groups, and ResetObjsArray drops them as well.
	p.w->AddBaseJointBall(p[0], p[1], Vec(0, 0, 0), Vec(0, 0, 0));
	p.w->ResetObjsArray();
	EXPECT_EQ(p.w->nJoints, 0);
}

// [SECTION] Constraint blocks

namespace {

// Copies a matrix into nested vectors, so that one comparison checks the row count, the column
// count and each entry.
std::vector<std::vector<float>> Rows(const CMatrix_MxN& m) {
	std::vector<std::vector<float>> out(static_cast<size_t>(m.rows));
	for (int r = 0; r < m.rows; r++)
		for (int c = 0; c < m.cols; c++) out[static_cast<size_t>(r)].push_back(m.at(r, c));
	return out;
}

} // namespace

TEST(PhysicJointBlocks, ExactEntries) {
	CMatrix_MxN m;
	// Columns 0 to 2 are angular and 3 to 5 linear. With -1 the first three rows hold the
	// cross-product matrix of (1, 2, 3) beside minus the identity. The fourth row is the anchor
	// itself in the angular columns, with no linear part.
	m.Jacobian(Vec(1, 2, 3), -1);
	const std::vector<std::vector<float>> j = {
	    {0, -3, 2, -1, 0, 0}, {3, 0, -1, 0, -1, 0}, {-2, 1, 0, 0, 0, -1}, {1, 2, 3, 0, 0, 0}};
	EXPECT_EQ(Rows(m), j);
	m.Jacobian3(Vec(1, 2, 3), -1);
	EXPECT_EQ(Rows(m), std::vector<std::vector<float>>(j.begin(), j.begin() + 3));
	// The last argument scales the linear diagonal to 2, while the anchor's entry in the fourth
	// row stays 3.
	m.JacobianSpring(Vec(1, 2, 3), 1, 2);
	EXPECT_EQ(m.at(0, 3), 2.0f);
	EXPECT_EQ(m.at(2, 5), 2.0f);
	EXPECT_EQ(m.at(3, 2), 3.0f);
	// The expected rows 3 and 4 are unit vectors perpendicular to the axis whatever its length,
	// with w = unit axis x u. For (0, 0, 2): (0, 0, 1) x (0, -1, 0) = (1, 0, 0).
	struct Case {
		CVector axis, u, w;
	};
	for (const Case c :
	     {Case{Vec(0, 0, 2), Vec(0, -1, 0), Vec(1, 0, 0)}, Case{Vec(0, 3, 0), Vec(-1, 0, 0), Vec(0, 0, 1)},
	      Case{Vec(0, -3, 0), Vec(1, 0, 0), Vec(0, 0, 1)}}) {
		SCOPED_TRACE(testing::Message() << c.axis.x << " " << c.axis.y << " " << c.axis.z);
		m.JacobianPivot(Vec(1, 2, 3), c.axis, 1);
		ASSERT_EQ(m.rows, 6);
		EXPECT_EQ(Vec(m.at(3, 0), m.at(3, 1), m.at(3, 2)), c.u);
		EXPECT_EQ(Vec(m.at(4, 0), m.at(4, 1), m.at(4, 2)), c.w);
		EXPECT_EQ(Vec(m.at(5, 0), m.at(5, 1), m.at(5, 2)), Vec(1, 2, 3));
		EXPECT_EQ(m.at(3, 3), 0.0f);
	}
	m.JacobianPivotFixe(Vec(1, 2, 3), Vec(0, 0, 2), 1);
	// One row fewer than JacobianPivot makes.
	EXPECT_EQ(m.rows, 5);
	// a 24-element matrix keeps its buffer as 4 x 6
	CMatrix_MxN k;
	k.Init(3, 8);
	float* buffer = k.data;
	k.Jacobian(Vec(1, 2, 3), 1);
	EXPECT_EQ(k.data, buffer);
	EXPECT_EQ(k.rows, 4);
	EXPECT_EQ(k.cols, 6);
	// The linear part (0, 0, 1) is perpendicular to both direction arguments, and the angular part
	// (0, -1, 0) equals (1, 0, 0) x (0, 0, 1).
	m.JacobianContact(Vec(0, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0), -1);
	EXPECT_EQ(Rows(m), (std::vector<std::vector<float>>{{0, -1, 0, 0, 0, 1}}));
	// In 2D column 0 is angular and columns 1 and 2 are linear. The pivot form leaves the angular
	// column at zero although it is given the same 2 and 3.
	m.Jacobian2D(2, 3, -1);
	EXPECT_EQ(Rows(m), (std::vector<std::vector<float>>{{-3, -1, 0}, {2, 0, -1}}));
	m.Jacobian2DPivot(2, 3, -1);
	EXPECT_EQ(Rows(m), (std::vector<std::vector<float>>{{0, -1, 0}, {0, 0, -1}}));
	m.Jacobian2DSpring(2, 3, 1, 4);
	EXPECT_EQ(Rows(m), (std::vector<std::vector<float>>{{3, 4, 0}, {-2, 0, 4}}));
}

TEST(PhysicJointBlocks, TheGroupSystemHoldsTheBlocksAndTheirNegatedTransposes) {
	Bodies p(2);
	for (int i = 0; i < 2; i++) {
		CMatrix M;
		M.Id();
		// With identity rotations the anchors keep their coordinates, so the expected blocks can
		// be built straight from the vectors passed to the joint.
		p[i]->Matrices[PHYSIC_ROTATION] = M;
	}
	{
		SCOPED_TRACE("a mobile joint between two free bodies: order 16");
		CPhysicJoint* g = p.w->AddBaseJoint(p[0], p[1], Vec(1, 2, 3), Vec(-1, 0, 0));
		ASSERT_TRUE(g->setupJacobian());
		CMatrix_MxN sys;
		sys.Init(6 * g->bodyCount + g->totalRows, 6 * g->bodyCount + g->totalRows);
		ASSERT_EQ(sys.rows, 16);
		// The constraint rows start after six columns for each of the two bodies, at 12, and the
		// order is 12 + 4 = 16.
		g->BigJacobianPatch(&sys, 12, -1);
		CMatrix_MxN a, b;
		a.Jacobian(Vec(1, 2, 3), 1);
		b.Jacobian(Vec(-1, 0, 0), -1);
		for (int i = 0; i < 4; i++)
			for (int q = 0; q < 6; q++) {
				EXPECT_EQ(sys.at(12 + i, q), a.at(i, q));
				EXPECT_EQ(sys.at(12 + i, 6 + q), b.at(i, q));
				EXPECT_EQ(sys.at(q, 12 + i), -a.at(i, q));
				EXPECT_EQ(sys.at(6 + q, 12 + i), -b.at(i, q));
			}
		CMatrix_MxN* J = g->BigJacobian();
		ASSERT_NE(J, nullptr);
		EXPECT_EQ(J->rows, 4);
		EXPECT_EQ(J->cols, 12);
		EXPECT_EQ(J->at(3, 2), 3.0f);
		// The caller owns the matrix BigJacobian returns.
		delete J;
	}
	{
		SCOPED_TRACE("a fixed joint: order 15, nothing in FIXED's columns");
		CPhysicJoint* g = p.w->AddBaseJointFixed(Vec(0, 0, 0), p[0], Vec(1, 0, 0));
		ASSERT_TRUE(g->setupJacobian());
		CMatrix_MxN sys;
		sys.Init(15, 15);
		g->BigJacobianPatch(&sys, 12, -1);
		// FIXED still takes up columns 6 to 11, which keeps the offset at 12, but its block stays
		// zero.
		for (int i = 12; i < 15; i++)
			for (int q = 6; q < 12; q++) EXPECT_EQ(sys.at(i, q), 0.0f);
		EXPECT_EQ(sys.at(12, 3), 1.0f);
		EXPECT_EQ(sys.at(3, 12), -1.0f);
	}
}
