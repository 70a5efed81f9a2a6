// Physical-properties record: kinds, inertia tensors, matrices, reset and the release of the shapes.
#include <cstdlib>

#include "MeshTestUtil.h"
#include "mesh/SpherePartition.h"
#include "physics/POB.h"
#include "physics/SphereTree.h"

using namespace meshtest;

// Checks CPhysicObject by setting it up through its own setters and comparing its public fields
// with values worked out by hand. The inertia tests choose a kind, give sizes and mass, then call
// InertiaTensor, which fills Matrices[0] with the tensor and Matrices[1] with its inverse;
// ExpectDiag compares both as 4 x 4 matrices, whose diagonal sits at indices 0, 5, 10 and 15.
// Later tests cover switching kinds, orientation, reset and release, where the sanitizers catch
// what the expectations can't.
static void ExpectDiag(const CMatrix& m, float a, float b, float c) {
	EXPECT_NEAR(m.m[0], a, 1e-5f);
	EXPECT_NEAR(m.m[5], b, 1e-5f);
	EXPECT_NEAR(m.m[10], c, 1e-5f);
	EXPECT_FLOAT_EQ(m.m[15], 1.0f);
	for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}) EXPECT_FLOAT_EQ(m.m[i], 0.0f);
}

TEST(PhysicObject, InertiaTensors) {
	struct Case {
		const char* what;
		// A plain function pointer is enough because the setup lambdas capture nothing.
		void (*setup)(CPhysicObject&);
		float ixx, iyy, izz;
	} cases[] = {
	    {"box of half extents 0.5 and mass 12",
	     [](CPhysicObject& p) {
		     // Sizes are half extents, so ixx = mass / 3 * (SizeY² + SizeZ²) = 12 / 3 * (0.25 +
		     // 0.25) = 2.
		     p.IsACube();
		     p.SizeX = p.SizeY = p.SizeZ = 0.5f;
		     p.SetMass(12);
	     },
	     2, 2, 2},
	    {"box 1 x 2 x 3 of mass 12",
	     [](CPhysicObject& p) {
		     p.IsACube();
		     // The axis has length 2 on purpose: iyy stays 9 + 1, so only the half extent 0.5 may
		     // count, not the vector's length.
		     p.InitCube_x(0.5f, Vec(2, 0, 0));
		     p.InitCube_y(1.0f, Vec(0, 1, 0));
		     p.InitCube_z(1.5f, Vec(0, 0, 1));
		     p.SetMass(12);
	     },
	     4 + 9, 9 + 1, 1 + 4},
	    {"sphere of radius 1 and mass 5",
	     [](CPhysicObject& p) {
		     p.IsASphere();
		     p.InitRadius(1);
		     p.SetMass(5);
	     },
	     2, 2, 2},
	    {"cylinder radius 1 length 3 mass 4",
	     [](CPhysicObject& p) {
		     p.IsACylinder();
		     // Across the axis the value is m r² / 4 + m h² / 12 = 1 + 3 = 4, along it m r² / 2 =
		     // 2.
		     p.InitCylinder(1, 3, Vec(0, 0, 1));
		     p.SetMass(4);
	     },
	     1.0f * (3 + 1), 1.0f * (3 + 1), 2},
	    {"mesh ball of radius 2 and mass 1",
	     [](CPhysicObject& p) {
		     p.IsAMeshBall();
		     // A mesh ball weighs as a solid sphere: 2 / 5 * 1 * 2² = 1.6.
		     p.InitRadius(2);
		     p.SetMass(1);
	     },
	     1.6f, 1.6f, 1.6f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CPhysicObject p;
		c.setup(p);
		p.InertiaTensor();
		ExpectDiag(p.Matrices[0], c.ixx, c.iyy, c.izz);
		ExpectDiag(p.Matrices[1], 1 / c.ixx, 1 / c.iyy, 1 / c.izz);
	}
}

TEST(PhysicObject, TreeKindsUseTheRootBox) {
	CPhysicObject p;
	p.IsAPob();
	p.Pob = new CPOB();
	p.Pob->halfExtent[0] = p.Pob->halfExtent[1] = p.Pob->halfExtent[2] = 0.5f;
	p.SetMass(12);
	p.InertiaTensor();
	ExpectDiag(p.Matrices[0], 2, 2, 2);
	// Changing to the mesh kind must keep Pob: the same root box with twice the mass gives 24 / 3
	// * 0.5 = 4.
	p.IsAMesh();
	p.SetMass(24);
	p.InertiaTensor();
	ExpectDiag(p.Matrices[0], 4, 4, 4);
	// Without a tree there is no box to weigh: the tensor stays as it was.
	CPhysicObject q;
	q.IsAPob();
	q.SetMass(1);
	q.Matrices[0].m[0] = 3;
	q.InertiaTensor();
	EXPECT_FLOAT_EQ(q.Matrices[0].m[0], 3);
	// The inverse is still taken from the untouched tensor, hence 1 / 3.
	EXPECT_FLOAT_EQ(q.Matrices[1].m[0], 1.0f / 3);
}

TEST(PhysicObject, KindSetters) {
	CPhysicObject p;
	EXPECT_EQ(p.Kind, 0);
	p.IsAFullMesh();
	EXPECT_EQ(p.Kind, 6);
	EXPECT_EQ(p.FullMesh, 1);
	EXPECT_EQ(p.Ball, 0);
	int dummy;
	// MeshRef points at a local variable here, so a kind setter may only clear it, never free it.
	p.MeshRef = &dummy;
	p.Matrices[4].m[3] = 5;
	p.IsACube();
	EXPECT_EQ(p.Kind, 1);
	EXPECT_EQ(p.FullMesh, 0);
	EXPECT_EQ(p.MeshRef, nullptr);
	EXPECT_FLOAT_EQ(p.Matrices[4].m[3], 0);
	p.IsAMeshBall();
	EXPECT_EQ(p.Ball, 1);
	p.IsAMesh();
	EXPECT_EQ(p.Ball, 0);
	p.IsASphereTree();
	EXPECT_EQ(p.Kind, 4);
	ASSERT_NE(p.Spheres, nullptr);
	EXPECT_EQ(p.Spheres->count, 0);
	EXPECT_EQ(p.Spheres->nodes, nullptr);
	// Choosing the kind again keeps one tree (LeakSanitizer checks none is lost).
	p.Spheres->nodes = static_cast<CSphereTreeNode*>(std::malloc(64));
	p.Spheres->count = 4;
	// This call has to release the malloc block and bring the count back from 4 to 0.
	p.IsASphereTree();
	EXPECT_EQ(p.Spheres->count, 0);
	EXPECT_EQ(p.Spheres->nodes, nullptr);
	p.IsACylinder();
	EXPECT_EQ(p.Kind, 5);
	p.SetMass(4);
	EXPECT_FLOAT_EQ(p.InvMass, 0.25f);
	p.SetRestitution(0.7f);
	EXPECT_FLOAT_EQ(p.Restitution, 0.7f);
	p.InitCylinder(1, 2, Vec(0, 3, 4));
	// The axis is stored at unit length: (0, 3, 4) / 5.
	EXPECT_VEC_NEAR(p.AxisC, Vec(0, 0.6f, 0.8f), 1e-6);
}

TEST(PhysicObject, OrientationAndMatrices) {
	CPhysicObject p;
	p.SetEulerOrientation(0, 0, 0);
	EXPECT_FLOAT_EQ(p.Q.w, 1);
	EXPECT_FLOAT_EQ(p.Q.x, 0);
	EXPECT_FLOAT_EQ(p.Q.y, 0);
	EXPECT_FLOAT_EQ(p.Q.z, 0);
	p.Pos = Vec(1, 2, 3);
	const CMatrix m = p.ActualMatrix();
	// Indices 0, 5 and 10 hold the identity's ones; the position follows in 12 to 14.
	for (int i = 0; i < 12; i++) EXPECT_NEAR(m.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-7);
	EXPECT_FLOAT_EQ(m.m[12], 1);
	EXPECT_FLOAT_EQ(m.m[13], 2);
	EXPECT_FLOAT_EQ(m.m[14], 3);

	// The quaternion turns the way the Euler matrix builder does: (1, 0, 0) x RotationDegre(0, 0, 90) = (0, -1, 0).
	p.SetEulerOrientation(0, 0, 90);
	const CMatrix r = p.ActualOrientationMatrix();
	EXPECT_NEAR(r.m[0], 0, 1e-6);
	EXPECT_NEAR(r.m[1], -1, 1e-6);
	EXPECT_NEAR(r.m[2], 0, 1e-6);
	// Pos is still (1, 2, 3), but the orientation matrix leaves it out.
	EXPECT_FLOAT_EQ(r.m[12], 0);
	p.SetEulerOrientation(30, 0, 0);
	const CMatrix e = p.ActualOrientationMatrix();
	// Row 1 of RotationDegre(30, 0, 0) is (0, cos 30, -sin 30).
	EXPECT_NEAR(e.m[5], std::cos(0.5235988f), 1e-6);
	EXPECT_NEAR(e.m[6], -0.5f, 1e-6);
}

TEST(PhysicObject, ResetClearsMotionAndCopiesQ) {
	CPhysicObject p;
	p.Motion1 = Vec(1, 1, 1);
	p.Motion5 = Vec(2, 2, 2);
	p.MotionScalar = 3;
	p.Pos = Vec(4, 5, 6);
	// The second argument is x, the component checked below in Q, QStart and QEnd.
	p.Q.Init(0, 1, 0, 0);
	p.ResetWoQ();
	EXPECT_FLOAT_EQ(p.Motion1.x, 0);
	EXPECT_FLOAT_EQ(p.Motion5.z, 0);
	EXPECT_FLOAT_EQ(p.MotionScalar, 0);
	EXPECT_FLOAT_EQ(p.QEnd.x, 1);
	EXPECT_FLOAT_EQ(p.QStart.x, 1);
	EXPECT_FLOAT_EQ(p.Pos.y, 5);
	EXPECT_FLOAT_EQ(p.Q.x, 1);
}

// A three-level tree and a sphere tree: ASan reports a node deleted twice, LeakSanitizer one left
// behind.
TEST(PhysicObject, FreePobAndFreeReleaseEveryNodeOnce) {
	CPhysicObject p;
	p.Pob = new CPOB();
	CPOB** links[3] = {&p.Pob->extra, &p.Pob->child1, &p.Pob->child2};
	for (CPOB** l : links) {
		*l = new CPOB();
		(*l)->child1 = new CPOB();
	}
	p.Pob->extra->child1->child2 = new CPOB();
	p.IsASphereTree();
	p.Spheres->nodes = static_cast<CSphereTreeNode*>(std::malloc(32));
	p.Free();
	EXPECT_EQ(p.Pob, nullptr);
	EXPECT_EQ(p.Spheres, nullptr);
	// A second call must find null pointers and do nothing, as must the destructor after it.
	p.Free();

	// The destructor also takes the partition.
	CPhysicObject* q = new CPhysicObject();
	q->Pob = new CPOB();
	q->Pob->child2 = new CPOB();
	q->Partition = new CSpherePartition();
	// No kind was ever chosen for q, so the release must go by the pointers and not by Kind.
	delete q;
}
