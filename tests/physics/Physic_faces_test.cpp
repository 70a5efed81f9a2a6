// Face tests: the segment primitive's strict and inclusive rules, the intermediate tests and edge ownership, the
// swept fallback, IsThereCollision, two full meshes, shapes against one face, and bodies on a ground mesh.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"
#include "TestVec.h"

namespace {

// A mesh of the given triangles (each its own three vertices), its faces prepared for the face tests. The face
// normal is (V2 - V0) x (V1 - V0): corners listed clockwise seen from the front.
CObject3D* Mesh(const std::vector<std::array<CVector, 3>>& t) {
	CObject3D* m = new CObject3D();
	m->Init(static_cast<int>(t.size()) * 3, static_cast<int>(t.size()));
	for (size_t i = 0; i < t.size(); i++) {
		for (int k = 0; k < 3; k++) m->Vertices[3 * i + k].Stok = t[i][static_cast<size_t>(k)];
		const int b = static_cast<int>(3 * i);
		m->Faces[i].Init(b, b + 1, b + 2);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	m->CalculateSphereFaceOnCoef1();
	return m;
}

// One face in the plane y = 0 facing -y (up), corners (0,0,0), (2,0,0), (0,0,2).
CObject3D* Floor() {
	CObject3D* m = Mesh({{Vec(0, 0, 0), Vec(0, 0, 2), Vec(2, 0, 0)}});
	return m;
}

void Place(CPhysicObject& b, CVector at) {
	b.Pos = at;
	CMatrix M;
	M.Id();
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(at);
	b.Matrices[PHYSIC_WORLD] = M;
}

} // namespace

TEST(PhysicFaces, TheFaceOfTheTestsFacesUp) {
	CObject3D* f = Floor();
	EXPECT_NEAR(f->Faces[0].NormCalc.y, -1.0f, 1e-6f);
	DeleteMesh(f);
}

TEST(PhysicFaces, TheSegmentPrimitive) {
	auto w = std::make_unique<CPhysic>();
	CObject3D* f = Floor();
	CFace* face = &f->Faces[0];
	struct Case {
		const char* what;
		CVector a, b;
		int result;
	};
	const Case cases[] = {
	    {"through the middle", Vec(0.5f, -1, 0.5f), Vec(0.5f, 1, 0.5f), 1},
	    {"an end exactly on the plane", Vec(0.5f, 0, 0.5f), Vec(0.5f, 1, 0.5f), 0},
	    {"exactly on an edge", Vec(1, -1, 0), Vec(1, 1, 0), 1},
	    {"exactly on the long edge", Vec(1, -1, 1), Vec(1, 1, 1), 1},
	    {"beyond the long edge", Vec(1.1f, -1, 1.1f), Vec(1.1f, 1, 1.1f), 0},
	    {"one side only", Vec(0.5f, -1, 0.5f), Vec(0.5f, -0.1f, 0.5f), 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w->contacts[0].Free();
		CVector a = c.a, b = c.b;
		EXPECT_EQ(w->SegmentCollisionFace(nullptr, a, b, face, CONTACT_MESH_FACE, 7, 1, 0), c.result);
		EXPECT_EQ(w->contacts[0].nb, c.result);
		if (c.result) {
			EXPECT_NEAR(w->contacts[0][0].depth, 1.0f, 1e-6f) << "the end behind the plane";
			EXPECT_NEAR(w->contacts[0][0].point.y, 0.0f, 1e-6f);
			EXPECT_EQ(w->contacts[0][0].other, 7);
		}
	}
	DeleteMesh(f);
}

TEST(PhysicFaces, IntermediateTestsUseOwnedEdgesAndKeepCornersOnThePlane) {
	auto w = std::make_unique<CPhysic>();
	CObject3D* f = Floor();
	// an upright triangle through the floor: its edges (V1, V2) and (V2, V0) cross it
	CObject3D* u = Mesh({{Vec(0.5f, -1, 0.5f), Vec(0.6f, -1, 0.6f), Vec(0.55f, 1, 0.5f)}});
	CFace* a = &u->Faces[0];
	CFace* b = &f->Faces[0];
	a->f01 = a->f12 = a->f20 = 1;
	w->overlapDepth[0] = 5;
	EXPECT_EQ(w->ObjectFacesCollisionIntermediate(a, b, 3, 1, 0), 1);
	EXPECT_EQ(w->overlapDepth[0], 0.0f);
	ASSERT_EQ(w->contacts[0].nb, 2);
	EXPECT_EQ(w->contacts[0][0].kind, CONTACT_BODY);
	EXPECT_EQ(w->contacts[0][0].other, 3);
	EXPECT_NEAR(w->contacts[0][0].normal.y, -1.0f, 1e-6f);
	w->contacts[0].Free();
	EXPECT_EQ(w->ObjectFacesCollisionIntermediate2(a, b, 3, 1, 0), 1);
	EXPECT_NEAR(w->contacts[0][0].normal.y, 1.0f, 1e-6f) << "reversed";
	// an edge the face does not own: skipped by the intermediate tests, crossed by FacesCollisionIntermediate
	a->f12 = 0;
	a->f20 = 0;
	w->contacts[0].Free();
	EXPECT_EQ(w->ObjectFacesCollisionIntermediate(a, b, 3, 1, 0), 0);
	EXPECT_EQ(w->FacesCollisionIntermediate(a, b, true, 1, 0), 1);
	ASSERT_EQ(w->contacts[0].nb, 2);
	EXPECT_EQ(w->contacts[0][0].kind, CONTACT_MESH_FACE);
	EXPECT_EQ(w->contacts[0][0].other, b->tag);
	EXPECT_NEAR(w->contacts[0][0].depth, 1.0f, 1e-5f);
	EXPECT_EQ(w->IsFaceCollidingFace(a, b, 0, 0), 1);
	// a corner exactly on b's plane: the pair is not rejected before the edges are tried
	CObject3D* t = Mesh({{Vec(0.5f, 0, 0.5f), Vec(0.6f, -1, 0.6f), Vec(0.55f, 1, 0.5f)}});
	t->Faces[0].f01 = t->Faces[0].f12 = t->Faces[0].f20 = 1;
	EXPECT_EQ(w->ObjectFacesCollisionIntermediate(&t->Faces[0], b, 3, 0, 0), 1);
	DeleteMesh(t);
	DeleteMesh(u);
	DeleteMesh(f);
}

TEST(PhysicFaces, TheSweptFallbackPutsAFastBodyAgainstTheFace) {
	auto w = std::make_unique<CPhysic>();
	CObject3D* f = Floor();
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.1f);
	w->NewObject(&s);
	s.PosStart = Vec(0.5f, -0.5f, 0.5f);
	s.PosEnd = Vec(0.5f, 0.5f, 0.5f); // passed through the face in one sub-step
	s.Pos = s.PosEnd;
	EXPECT_EQ(w->PropGenEdgeCollisionFace(0, &f->Faces[0], CONTACT_MESH_FACE, 9, 0, 0), 1);
	EXPECT_EQ(s.Pos, Vec(0.5f, 0.5f, 0.5f)) << "mode 0 moves nothing";
	EXPECT_EQ(w->contacts[0].nb, 0);
	EXPECT_EQ(w->PropGenEdgeCollisionFace(0, &f->Faces[0], CONTACT_MESH_FACE, 9, 1, 0), 1);
	EXPECT_NEAR((s.Pos - Vec(0.5f, -0.1f, 0.5f)).Norme(), 0, 1e-5f) << "against the front of the face";
	ASSERT_EQ(w->contacts[0].nb, 1);
	EXPECT_NEAR(w->contacts[0][0].depth, 0.6f, 1e-5f);
	// during a collision pass the correction waits
	s.Pos = s.PosEnd;
	w->deferMoves = true;
	EXPECT_EQ(w->PropGenEdgeCollisionFace(0, &f->Faces[0], CONTACT_MESH_FACE, 9, 1, 0), 1);
	EXPECT_EQ(s.Pos, s.PosEnd);
	w->deferMoves = false;
	w->ApplyPendingMoves();
	EXPECT_NEAR(s.Pos.y, -0.1f, 1e-5f);
	// from behind, or without a move: nothing
	s.PosStart = Vec(0.5f, 0.5f, 0.5f);
	s.PosEnd = Vec(0.5f, -0.5f, 0.5f);
	EXPECT_EQ(w->PropGenEdgeCollisionFace(0, &f->Faces[0], CONTACT_MESH_FACE, 9, 0, 0), 0);
	s.PosEnd = s.PosStart;
	EXPECT_EQ(w->PropGenEdgeCollisionFace(0, &f->Faces[0], CONTACT_MESH_FACE, 9, 0, 0), 0);
	DeleteMesh(f);
}

TEST(PhysicFaces, IsThereCollisionAsksOnlyRegisteredBodies) {
	auto w = std::make_unique<CPhysic>();
	CPhysicObject a, b, outside;
	for (CPhysicObject* o : {&a, &b, &outside}) {
		o->IsASphere();
		o->InitRadius(1);
	}
	b.Pos = Vec(1.5f, 0, 0);
	EXPECT_EQ(w->IsThereCollision(&a, &b), 0) << "an empty world";
	w->NewObject(&a);
	w->NewObject(&b);
	outside.Matrices[PHYSIC_WORLD].m[0] = 42;
	EXPECT_EQ(w->IsThereCollision(&a, &outside), 0);
	EXPECT_EQ(outside.Matrices[PHYSIC_WORLD].m[0], 42.0f) << "no matrix written";
	EXPECT_EQ(w->IsThereCollision(&a, &b), 1);
	EXPECT_EQ(b.Matrices[PHYSIC_WORLD].m[12], 1.5f);
	EXPECT_EQ(w->contacts[0].nb, 0);
}

TEST(PhysicFaces, TwoInterpenetratingTetrahedraTouchFromBothSides) {
	auto tetra = [](CVector o) {
		const CVector p[4] = {o + Vec(0, -1, 0), o + Vec(-1, 0.5f, -0.6f), o + Vec(1, 0.5f, -0.6f), o + Vec(0, 0.5f, 1)};
		// each face seen from outside clockwise
		return Mesh({{p[0], p[2], p[1]}, {p[0], p[3], p[2]}, {p[0], p[1], p[3]}, {p[1], p[2], p[3]}});
	};
	CObject3D* m1 = tetra(Vec(0, 0, 0));
	CObject3D* m2 = tetra(Vec(0.3f, 0.4f, 0.1f));
	auto w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	for (CPhysicObject* o : {&a, &b}) {
		o->IsAFullMesh();
		o->InitRadius(1.5f);
	}
	a.MeshRef = m1;
	b.MeshRef = m2;
	b.Pos = Vec(0.3f, 0.4f, 0.1f);
	w->NewObject(&a);
	w->NewObject(&b);
	ASSERT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 1);
	bool fromA = false, fromB = false;
	for (CElement<CPhysicContact>* e = w->contacts[0].First; e; e = e->next) {
		EXPECT_EQ(e->value.kind, CONTACT_BODY);
		EXPECT_EQ(e->value.other, 1);
		EXPECT_EQ(e->value.depth, 0.0f);
		EXPECT_NEAR(e->value.normal.Norme(), 1.0f, 1e-5f);
	}
	// edges of the first through faces of the second (their normals), and the reverse (the first's normals turned)
	for (int i = 0; i < m1->nFaces; i++)
		for (int j = 0; j < m2->nFaces; j++) {
			if (w->ObjectFacesCollisionIntermediate(&m1->Faces[i], &m2->Faces[j], 1, 0, 1)) fromA = true;
			if (w->ObjectFacesCollisionIntermediate2(&m2->Faces[j], &m1->Faces[i], 1, 0, 1)) fromB = true;
		}
	EXPECT_TRUE(fromA);
	EXPECT_TRUE(fromB);
	EXPECT_GE(w->contacts[0].nb, 2);
	// apart: nothing
	b.Pos = Vec(0, 5, 0);
	w->contacts[0].Free();
	CObject3D* m3 = tetra(Vec(0, 5, 0));
	b.MeshRef = m3;
	EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 0);
	EXPECT_EQ(w->contacts[0].nb, 0);
	b.MeshRef = nullptr;
	EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 0) << "no mesh";
	a.MeshRef = nullptr;
	for (CObject3D* m : {m1, m2, m3}) DeleteMesh(m);
}

TEST(PhysicFaces, ShapesAgainstOneFace) {
	auto w = std::make_unique<CPhysic>();
	CObject3D* f = Floor();
	CFace* face = &f->Faces[0];
	{
		SCOPED_TRACE("ball");
		CVector on = Vec(0.5f, 0, 0.5f), above = Vec(0.5f, -0.3f, 0.5f), behind = Vec(0.5f, 0.3f, 0.5f),
		        far = Vec(0.5f, -1000.5f, 0.5f);
		EXPECT_EQ(w->IsBallCollidingFace(on, 0.4f, face, 1, 0), 1);
		EXPECT_NEAR(w->contacts[0][0].depth, 0.4f, 1e-6f) << "the centre on the plane: depth r";
		EXPECT_EQ(w->IsBallCollidingFace(above, 0.4f, face, 1, 0), 1);
		// the foot is found on a segment 2,000 long: float error of a few 1e-5
		EXPECT_NEAR(w->contacts[0][1].depth, 0.1f, 2e-4f);
		EXPECT_EQ(w->IsBallCollidingFace(behind, 0.4f, face, 0, 0), 1) << "both sides";
		EXPECT_EQ(w->IsBallCollidingFace(far, 2000.0f, face, 0, 0), 0) << "1000 or more from the plane";
	}
	{
		SCOPED_TRACE("box");
		CPhysicObject b;
		b.IsAPob();
		w->NewObject(&b);
		CPOB box;
		box.InitCube(0.4f, 0.4f, 0.4f);
		Place(b, Vec(0.5f, -0.2f, 0.5f)); // one face of the box exactly on the plane
		EXPECT_TRUE(w->TrivialTestPobFace(0, &box, face));
		Place(b, Vec(0.5f, -0.25f, 0.5f));
		EXPECT_FALSE(w->TrivialTestPobFace(0, &box, face));
		Place(b, Vec(0.5f, -0.1f, 0.5f)); // 0.1 into the face: the four upright edges cross
		w->contacts[0].Free();
		EXPECT_EQ(w->IsPobClosingCollidingFace(0, &box, face, 1, 0), 1);
		ASSERT_EQ(w->contacts[0].nb, 4);
		EXPECT_NEAR(w->contacts[0][0].depth, 0.1f, 1e-5f);
		EXPECT_EQ(w->IsPOBCollidingFace(0, &box, face, 0, 0), 1);
		w->ResetObjsArray();
	}
	{
		SCOPED_TRACE("sphere tree: level 255 is a leaf");
		CPhysicObject t;
		t.IsASphereTree();
		CSphereTree& tree = *t.Spheres;
		tree.nodes = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode)));
		tree.count = 1;
		new (tree.nodes) CSphereTreeNode();
		tree.nodes[0].radius = 0.3f;
		tree.nodes[0].level = static_cast<int8_t>(255);
		Place(t, Vec(0.5f, -0.2f, 0.5f));
		w->NewObject(&t);
		w->contacts[0].Free();
		EXPECT_EQ(w->IsSphereTreeCollidingFace(0, 0, face, 1, 0), 1);
		EXPECT_NEAR(w->contacts[0][0].depth, 0.1f, 1e-5f);
		w->ResetObjsArray();
	}
	{
		SCOPED_TRACE("cylinder");
		CPhysicObject c;
		c.IsACylinder();
		c.InitCylinder(0.2f, 1, Vec(0, 1, 0)); // its axis along the normal: the axis line is the side line
		Place(c, Vec(0.5f, -0.45f, 0.5f));
		w->NewObject(&c);
		w->contacts[0].Free();
		EXPECT_EQ(w->IsCylinderCollidingFace(0, face, 1, 0), 1);
		ASSERT_GE(w->contacts[0].nb, 1);
		EXPECT_NEAR(w->contacts[0][0].point.x, 0.5f, 1e-5f);
		Place(c, Vec(0.5f, 0.1f, 0.5f)); // centred behind the face
		EXPECT_EQ(w->IsCylinderCollidingFace(0, face, 1, 0), 0);
		Place(c, Vec(0.5f, 0, 0.5f)); // centred on it
		EXPECT_EQ(w->IsCylinderCollidingFace(0, face, 1, 0), 0);
		w->ResetObjsArray();
	}
	DeleteMesh(f);
}

TEST(PhysicFaces, ABodyOnAGroundMesh) {
	CObject3D* ground = new CObject3D();
	ground->Grid(10, 10, 8);
	auto w = std::make_unique<CPhysic>();
	ASSERT_TRUE(w->AddMesh(ground, 0.5f, 0.3f, 6));
	w->meshes[0].Actualise(0);
	// which side is up: the face normal
	const float up = ground->Faces[0].NormCalc.y;
	ASSERT_NEAR(std::fabs(up), 1.0f, 1e-5f);
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	w->NewObject(&s);
	Place(s, Vec(0.3f, up * 0.4f, 0.2f)); // 0.4 in front of the grid
	ASSERT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 1);
	ASSERT_GE(w->contacts[0].nb, 1);
	for (CElement<CPhysicContact>* e = w->contacts[0].First; e; e = e->next) {
		EXPECT_EQ(e->value.kind, CONTACT_MESH_FACE);
		EXPECT_EQ(e->value.other, 0 * PHYSIC_MESH_TAG);
		EXPECT_NEAR(e->value.depth, 0.1f, 1e-4f);
	}
	// out of reach, and a cube, which no face test takes
	Place(s, Vec(0.3f, up * 0.6f, 0.2f));
	w->contacts[0].Free();
	EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 0);
	CPhysicObject c;
	c.IsACube();
	c.InitCube_x(0.5f, Vec(1, 0, 0));
	c.InitCube_y(0.5f, Vec(0, 1, 0));
	c.InitCube_z(0.5f, Vec(0, 0, 1));
	c.InitRadius(0.87f);
	w->NewObject(&c);
	Place(c, Vec(0.3f, up * 0.2f, 0.2f));
	EXPECT_EQ(w->IsObjCollidingMesh(1, &w->meshes[0], 1, 0), 0) << "slow: no fallback either";
	w->meshes[0].bsp.Free();
	DeleteMesh(ground);
}
