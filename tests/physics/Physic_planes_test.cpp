// Bodies against one scene plane by their shape, the submerged height of a root box, the box pretest of a sphere,
// and the response to one impact on a plane.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>
#include <string>
#include <memory>
#include <vector>

#include "base/EdgeTable.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"
#include "TestVec.h"

namespace {

void Place(CPhysicObject& b, CVector at, CQuaternion q = CQuaternion()) {
	b.Pos = at;
	b.Q = q;
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(q);
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(at);
	b.Matrices[PHYSIC_WORLD] = M;
}

struct Envelope {
	explicit Envelope(float e) { COEF_ENVELOPPE = e; }
	~Envelope() { COEF_ENVELOPPE = 0.0f; }
};

// A world with the ground plane (0, -1, 0, 0) (up is -y: a body is above it where y < 0) and one body.
struct Ground {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject b;
	explicit Ground(CVector n = Vec(0, -1, 0), float d = 0) { w->AddPlan(n.x, n.y, n.z, d, 0.5f, 0.3f); }
	void Add() { w->NewObject(&b); }
	CList<CPhysicContact>& list() { return w->contacts[0]; }
};

} // namespace

TEST(PhysicPlanes, ASphereTouchesWithinItsRadiusAndTheEnvelopeWhenRecording) {
	Envelope env(0.01f);
	Ground g;
	g.b.IsASphere();
	g.b.InitRadius(0.5f);
	g.Add();
	struct Case {
		float dist;
		int mode0, mode1;
	};
	for (const Case c : {Case{0.49f, 1, 1}, Case{0.505f, 0, 1}, Case{0.515f, 0, 0}}) {
		SCOPED_TRACE(c.dist);
		Place(g.b, Vec(0.3f, -c.dist, 0));
		g.list().Free();
		EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 0, 0), c.mode0);
		EXPECT_EQ(g.list().nb, 0);
		EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), c.mode1);
		if (c.mode1) {
			ASSERT_EQ(g.list().nb, 1);
			EXPECT_NEAR(g.list()[0].depth, 0.5f - c.dist, 1e-6f);
			EXPECT_EQ(g.list()[0].normal, Vec(0, -1, 0));
			EXPECT_NEAR(g.list()[0].point.y, -c.dist + 0.5f, 1e-6f);
			EXPECT_EQ(g.list()[0].kind, CONTACT_PLANE);
			EXPECT_EQ(g.list()[0].other, 0);
		}
	}
}

TEST(PhysicPlanes, ACubeTouchesAtItsCornersBelowThePlane) {
	// a plane across the cube's diagonal so that exactly three corners lie below it
	const float k = 1 / std::sqrt(14.0f);
	Ground g(Vec(3 * k, 2 * k, 1 * k), k);
	g.b.IsACube();
	g.b.InitCube_x(1, Vec(1, 0, 0));
	g.b.InitCube_y(1, Vec(0, 1, 0));
	g.b.InitCube_z(1, Vec(0, 0, 1));
	g.b.InitRadius(1.8f);
	Place(g.b, Vec(0, 0, 0));
	g.Add();
	ASSERT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1);
	ASSERT_EQ(g.list().nb, 3);
	for (int i = 0; i < 3; i++) {
		const CPhysicContact& c = g.list()[i];
		const CVector& p = c.point;
		EXPECT_NEAR(std::fabs(p.x), 1, 1e-6f);
		EXPECT_NEAR(std::fabs(p.y), 1, 1e-6f);
		EXPECT_NEAR(std::fabs(p.z), 1, 1e-6f);
		EXPECT_NEAR(c.depth, -g.w->plans[0].Distance(p), 1e-6f) << "at the corner itself, not projected";
		EXPECT_GT(c.depth, 0.0f);
	}
	// beyond its radius no corner is looked at
	Place(g.b, Vec(3, 3, 3));
	g.list().Free();
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 0);
}

TEST(PhysicPlanes, BoxTreeLeavesTouchWithinTheEnvelopeBelowABoundThatTouches) {
	Envelope env(0.01f);
	Ground g;
	g.b.IsAPob();
	g.b.InitRadius(2);
	CPOB* leaf = new CPOB();
	leaf->InitCube(1, 1, 1);
	CPOB* root = new CPOB();
	root->InitCube(1, 1.2f, 1); // reaches 0.1 further down
	root->nodeKind = POB_TREE;
	root->child1 = leaf;
	root->child2 = new CPOB();
	root->child2->InitCube(0.1f, 0.1f, 0.1f);
	root->child2->centre = Vec(0, -5, 0);
	g.b.Pob = root;
	Place(g.b, Vec(0, -0.505f, 0)); // the leaf's bottom 0.005 above the plane
	g.Add();
	ASSERT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1);
	ASSERT_EQ(g.list().nb, 4) << "the four bottom corners of the leaf";
	for (int i = 0; i < 4; i++) {
		EXPECT_NEAR(g.list()[i].depth, -0.005f, 1e-6f);
		EXPECT_NEAR(g.list()[i].point.y, 0.0f, 1e-6f) << "the corner's foot on the plane";
	}
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 0, 0), 0) << "without recording, the leaf above the plane is apart";
	// with the root no deeper than the leaf, the leaf is never reached
	CPOB* far = root->child2;
	root->InitCube(1, 1, 1);
	root->nodeKind = POB_TREE;
	root->child1 = leaf;
	root->child2 = far;
	g.list().Free();
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 0);
	EXPECT_EQ(g.list().nb, 0);
}

TEST(PhysicPlanes, ACylinderByTheSideLineNearestThePlane) {
	Ground g;
	g.b.IsACylinder();
	g.b.InitCylinder(0.5f, 2, Vec(1, 0, 0)); // lying along x
	g.Add();
	// its lowest side line 0.1 below the plane: two contacts of depth 0 at its ends
	Place(g.b, Vec(0, -0.4f, 0));
	ASSERT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1);
	ASSERT_EQ(g.list().nb, 2);
	EXPECT_NEAR((g.list()[0].point - Vec(1, 0.1f, 0)).Norme(), 0, 1e-5f);
	EXPECT_NEAR((g.list()[1].point - Vec(-1, 0.1f, 0)).Norme(), 0, 1e-5f);
	EXPECT_EQ(g.list()[0].depth, 0.0f);
	EXPECT_NEAR(g.list()[0].normal.y, -1.0f, 1e-6f);
	// tilted so that one end dips in: one contact at the crossing, its depth the dipping end's
	CQuaternion q;
	q.w = std::cos(0.05f);
	q.z = std::sin(0.05f);
	Place(g.b, Vec(0, -0.55f, 0), q);
	g.list().Free();
	ASSERT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1);
	ASSERT_EQ(g.list().nb, 1);
	EXPECT_GT(g.list()[0].depth, 0.0f);
	EXPECT_NEAR(g.list()[0].point.y, 0.0f, 1e-5f);
	// clear of the plane
	Place(g.b, Vec(0, -0.6f, 0));
	g.list().Free();
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 0);
}

TEST(PhysicPlanes, AMeshBodyTouchesWhereItsEdgesCrossThePlane) {
	CObject3D* cube = new CObject3D();
	cube->Cube(2, 2, 2);
	cube->CalculateSphereFaceOnCoef1();
	Ground g;
	g.b.IsAMesh();
	g.b.InitRadius(1.8f);
	g.b.MeshRef = cube;
	g.Add();
	Place(g.b, Vec(0, -0.5f, 0)); // the mesh's vertices are where the mesh puts them: y from -1 to 1
	ASSERT_GT(cube->FaceEdges->nList, 0);
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1) << "the plane y = 0 cuts the cube's upright edges";
	for (CElement<CPhysicContact>* e = g.list().First; e; e = e->next) {
		EXPECT_NEAR(e->value.point.y, 0.0f, 1e-6f);
		EXPECT_NEAR(e->value.depth, 1.0f, 1e-6f);
	}
	EXPECT_GE(g.list().nb, 4);
	// wholly below the plane: no edge crosses, no contact
	Ground h(Vec(0, -1, 0), 5);
	h.b.IsAMesh();
	h.b.InitRadius(10);
	h.b.MeshRef = cube;
	h.Add();
	EXPECT_EQ(h.w->IsObjCollidingPlane(0, 0, 1, 0), 0);
	EXPECT_EQ(h.list().nb, 0);
	g.b.MeshRef = h.b.MeshRef = nullptr;
	DeleteMesh(cube);
}

TEST(PhysicPlanes, ASphereTreeWhoseRootMissesVisitsNoLeaf) {
	Ground g;
	g.b.IsASphereTree();
	g.b.InitRadius(5);
	CSphereTree& t = *g.b.Spheres;
	t.nodes = static_cast<CSphereTreeNode*>(std::malloc(2 * sizeof(CSphereTreeNode)));
	t.count = 2;
	new (&t.nodes[0]) CSphereTreeNode();
	new (&t.nodes[1]) CSphereTreeNode();
	t.nodes[0].centre = Vec(0, 1, 0); // a leaf below the plane
	t.nodes[0].radius = 0.5f;
	t.nodes[0].level = 1;
	t.nodes[1].centre = Vec(0, -3, 0); // a root that does not reach the plane (not enclosing: a probe)
	t.nodes[1].radius = 1;
	t.nodes[1].level = 2;
	t.nodes[1].child[0] = 0;
	Place(g.b, Vec(0, 0, 0));
	g.Add();
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 0);
	EXPECT_EQ(g.list().nb, 0);
	t.nodes[1].radius = 3.5f; // now reaching: the leaf answers
	EXPECT_EQ(g.w->IsObjCollidingPlane(0, 0, 1, 0), 1);
	ASSERT_EQ(g.list().nb, 1);
	EXPECT_NEAR(g.list()[0].depth, 1.5f, 1e-6f);
}

TEST(PhysicPlanes, SubmergedHeightAndTheSpherePretestOfABox) {
	Ground g;
	g.b.IsAPob();
	g.b.InitRadius(2);
	g.b.Pob = new CPOB();
	g.b.Pob->InitCube(2, 2, 2);
	g.Add();
	Place(g.b, Vec(0, -5, 0));
	EXPECT_EQ(g.w->VolumObjUnderPlane(0, 0), 0.0f) << "no corner under the plane";
	Place(g.b, Vec(0, 0, 0)); // half under: corners at y = +1 are under (distance -1)
	EXPECT_NEAR(g.w->VolumObjUnderPlane(0, 0), 0.0f, 1e-6f) << "four corners at one height span 0";
	Place(g.b, Vec(0, 0, 0));
	// turned by 45 degrees about z: corners under the plane span a height
	CQuaternion q;
	q.w = std::cos(0.3926991f);
	q.z = std::sin(0.3926991f);
	Place(g.b, Vec(0, 0, 0), q);
	EXPECT_GT(g.w->VolumObjUnderPlane(0, 0), 0.0f);

	CMatrix M;
	M.Id();
	M.Translation(Vec(1, 2, 3));
	CVector h = Vec(1, 1, 1);
	CVector in = Vec(2.2f, 2, 3), off = Vec(1, 2, 5);
	CVector corner = Vec(2.6f, 3.6f, 3);
	EXPECT_EQ(g.w->IsPobSphere(in, 0.3f, h, M, 1.8f), 1);
	EXPECT_EQ(g.w->IsPobSphere(off, 0.5f, h, M, 1.8f), 0);
	EXPECT_EQ(g.w->IsPobSphere(off, 0.5f, h, M, 10.0f), 0) << "separated along the z axis";
	EXPECT_EQ(g.w->IsPobSphere(corner, 0.5f, h, M, 1.8f), 0) << "beyond the centre distance";
	EXPECT_EQ(g.w->IsPobSphere(corner, 0.5f, h, M, 3.0f), 0) << "the edge-middle direction separates";
}

TEST(PhysicPlanes, OneImpactOnAPlane) {
	struct Case {
		float e;
		float vn, vt, spin;
	};
	for (const Case c : {Case{0, 0, 0.2f, 1.5f}, Case{0.5f, 1.0f, 0.05f, 2.25f}}) {
		SCOPED_TRACE(c.e);
		auto w = std::make_unique<CPhysic>();
		w->AddPlan(0, -1, 0, 0, c.e, 0.3f);
		CPhysicObject s;
		s.IsASphere();
		s.InitRadius(0.5f);
		s.SetMass(1);
		s.Pos = Vec(0, -0.49f, 0);
		w->NewObject(&s);
		w->Init();
		w->dt = 0.01f;
		s.V = Vec(0.5f, 2, 0); // vn = -2 toward the plane, 0.5 along it
		w->velocities[0] = s.V;
		w->ProcessBodyCollisions(0, 0);
		const CVector v = s.V + s.Force * w->dt;
		EXPECT_NEAR(-v.y, c.vn, 1e-4f);
		EXPECT_NEAR(v.x, c.vt, 1e-4f);
		// I = 2/5 m r^2 = 0.1
		EXPECT_NEAR(std::fabs(s.Torque.z * w->dt / 0.1f), c.spin, 1e-4f);
	}
}

// [SECTION] Drops on the ground against ODE

namespace {

// The first two apex gaps (highest bottom above the ground after each bounce) of a sphere of radius 0.5 dropped
// with a 2 m gap onto the ground, e 0.8, g 9.81 along +y, 1/60 s steps.
struct Apexes {
	float first = 0, second = 0;
};

Apexes Track(const std::vector<float>& gaps) {
	Apexes a;
	int found = 0;
	for (size_t i = 1; i + 1 < gaps.size() && found < 2; i++)
		if (gaps[i] > gaps[i - 1] && gaps[i] >= gaps[i + 1] && gaps[i] > 0.05f) {
			(found == 0 ? a.first : a.second) = gaps[i];
			found++;
		}
	return a;
}

Apexes OdeDrop() {
	dInitODE2(0);
	dWorldID world = dWorldCreate();
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	dJointGroupID group = dJointGroupCreate(0);
	dWorldSetGravity(world, 0, 9.81, 0);
	dGeomID ground = dCreatePlane(space, 0, -1, 0, 0); // points p with -y = 0, solid where -y < 0 (y > 0)
	dBodyID body = dBodyCreate(world);
	dMass m;
	dMassSetSphereTotal(&m, 1, 0.5);
	dBodySetMass(body, &m);
	dBodySetPosition(body, 0, -2.5, 0);
	dGeomID ball = dCreateSphere(space, 0.5);
	dGeomSetBody(ball, body);
	std::vector<float> gaps;
	for (int i = 0; i < 600; i++) {
		for (int s = 0; s < 10; s++) {
			dContact c[4];
			const int n = dCollide(ball, ground, 4, &c[0].geom, sizeof(dContact));
			for (int k = 0; k < n; k++) {
				c[k].surface.mode = dContactBounce;
				c[k].surface.mu = 0.3;
				c[k].surface.bounce = 0.8;
				c[k].surface.bounce_vel = 0;
				dJointAttach(dJointCreateContact(world, group, &c[k]), body, nullptr);
			}
			dWorldStep(world, 1.0 / 600);
			dJointGroupEmpty(group);
		}
		gaps.push_back(static_cast<float>(-dBodyGetPosition(body)[1] - 0.5));
	}
	dJointGroupDestroy(group);
	dSpaceDestroy(space);
	dWorldDestroy(world);
	dCloseODE();
	return Track(gaps);
}

} // namespace

TEST(PhysicPlanes, ADroppedSphereBouncesToTwiceESquaredAndAgreesWithOde) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->AddPlan(0, -1, 0, 0, 0.8f, 0.3f);
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	s.SetMass(1);
	s.Pos = Vec(0, -2.5f, 0);
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000; // released from rest: never put to sleep at the top
	std::vector<float> gaps;
	for (int i = 0; i < 600; i++) {
		w->CalculateScene();
		gaps.push_back(-s.Pos.y - 0.5f);
	}
	const Apexes ours = Track(gaps);
	const Apexes ode = OdeDrop();
	EXPECT_NEAR(ours.first, 1.28f, 0.05f * 1.28f);
	EXPECT_NEAR(ours.second, 0.8192f, 0.05f * 0.8192f);
	EXPECT_NEAR(ode.first, ours.first, 0.1f * ours.first);
	EXPECT_NEAR(ode.second, ours.second, 0.1f * ours.second);
	RecordProperty("apex_engine", std::to_string(ours.first) + " " + std::to_string(ours.second));
	RecordProperty("apex_ode", std::to_string(ode.first) + " " + std::to_string(ode.second));
}
