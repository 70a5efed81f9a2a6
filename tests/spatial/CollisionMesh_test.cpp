// Collision mesh: the pose, owner matrix and morph-key updates of Actualise, the extents and the face boxes.
#include <gtest/gtest.h>

#include <cmath>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/CollisionMesh.h"

namespace {

// Two triangles: (0,0,0) (3,0,0) (0,3,0), and a higher one.
CObject3D* TwoFaces() {
	CObject3D* m = new CObject3D();
	m->Init(6, 2);
	m->Vertices[0].Stok.Init(0, 0, 0);
	m->Vertices[1].Stok.Init(3, 0, 0);
	m->Vertices[2].Stok.Init(0, 3, 0);
	m->Vertices[3].Stok.Init(0, 7, 1);
	m->Vertices[4].Stok.Init(1, 7, 1);
	m->Vertices[5].Stok.Init(0, 8, -2);
	for (int i = 0; i < 6; i++) m->Vertices[i].Norm.Init(0, 0, 1);
	m->Faces[0].Init(0, 1, 2);
	m->Faces[1].Init(3, 4, 5);
	m->Faces[0].Norm.Init(0, 0, 1);
	m->Faces[1].Norm.Init(0, 0, 1);
	m->SetFaces();
	return m;
}

void ExpectNear(const CVector& a, const CVector& b, float eps = 1e-5f) {
	EXPECT_NEAR(a.x, b.x, eps);
	EXPECT_NEAR(a.y, b.y, eps);
	EXPECT_NEAR(a.z, b.z, eps);
}

CVector Box(const CFace& f, int k) {
	// centre (k = 0) or half-sizes (k = 1), as the six Map floats hold them
	return k == 0 ? CVector{f.Map[0].x, f.Map[0].y, f.Map[1].x} : CVector{f.Map[1].y, f.Map[2].x, f.Map[2].y};
}

} // namespace

TEST(CollisionMesh, ActualiseWithoutOwnerMatrixFollowsTheMeshPose) {
	CObject3D* m = TwoFaces();
	m->Coo.Init(1, 2, 3);
	m->Rot.Init(0, 90, 0);
	CCollisionMesh c;
	c.Init(m, 1.0f, 2.0f, 6);
	EXPECT_NE(c.bsp.root, nullptr);
	m->Coo.Init(-4, 0, 0); // moved after Init: Actualise takes the new pose
	c.Actualise(0);
	CMatrix want;
	want.Id();
	want.RotationDegre(0, 90, 0);
	want.Translation(-4, 0, 0);
	EXPECT_EQ(c.matrix, want);
	for (int i = 0; i < m->nVertices; i++) ExpectNear(m->Vertices[i].Calc, TransformPoint(m->Vertices[i].Stok, want));
	EXPECT_EQ(c.actualised, 1);
	// the box of the whole mesh, not of its last face: the first face reaches x = 3 before the turn
	CVector lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
	for (int i = 0; i < m->nVertices; i++) {
		const CVector& p = m->Vertices[i].Calc;
		lo.Init(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
		hi.Init(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
	}
	ExpectNear(c.minCorner, lo);
	ExpectNear(c.maxCorner, hi);
	c.bsp.Free();
	DeleteMesh(m);
}

TEST(CollisionMesh, OwnerMatrixMovesPositionsButNotNormals) {
	CObject3D* m = TwoFaces();
	m->Coo.Init(100, 100, 100); // ignored once an owner matrix is set
	CCollisionMesh c;
	c.Init(m, 1.0f, 0.0f, 4);
	CMatrix own;
	own.Id();
	own.Translation(5, 6, 7);
	c.OwnerMatrix(own);
	EXPECT_EQ(c.ownerMatrixSet, 1);
	c.Actualise(0);
	EXPECT_EQ(c.matrix, own);
	ExpectNear(m->Vertices[1].Calc, CVector{8, 6, 7});
	ExpectNear(m->Vertices[1].NormCalc, CVector{0, 0, 1});
	ExpectNear(m->Faces[0].NormCalc, CVector{0, 0, 1});
	// face box: centre (1, 1, 0) and half-sizes (2, 2, 0), moved by the matrix
	ExpectNear(Box(m->Faces[0], 0), CVector{6, 7, 7});
	ExpectNear(Box(m->Faces[0], 1), CVector{2, 2, 0});
	c.bsp.Free();
	DeleteMesh(m);
}

TEST(CollisionMesh, MorphKeysHalfwayGiveTheMeanOfBothKeys) {
	CObject3D* m = TwoFaces();
	m->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m->Keys[k] = new CShortVertex[6]();
		for (int i = 0; i < 6; i++) {
			m->Keys[k][i].Stok = m->Vertices[i].Stok + CVector{static_cast<float>(4 * k), 0, 0};
			m->Keys[k][i].Norm = k == 0 ? CVector{0, 0, 1} : CVector{0, 1, 0};
		}
	}
	m->KeyA = 0;
	m->KeyB = 1;
	m->KeyT = 0.5f;
	m->Coo.Init(0, 0, 10);
	CCollisionMesh c;
	c.Init(m, 1.0f, 0.0f, 4);
	c.Actualise(0);
	ExpectNear(m->Vertices[1].Calc, CVector{3 + 2, 0, 10});
	ExpectNear(m->Vertices[1].NormCalc, CVector{0, 0.5f, 0.5f}); // not normalised
	const float s = 1.0f / std::sqrt(2.0f);
	ExpectNear(m->Faces[0].NormCalc, CVector{0, s, s}, 1e-4f);
	c.bsp.Free();
	DeleteMesh(m);
}

TEST(CollisionMesh, FlatMeshGetsTheSmallestHalfExtentButItsRadiusFromTheRawExtents) {
	CObject3D* m = new CObject3D();
	m->Init(3, 1);
	m->Vertices[0].Stok.Init(-3, 0, 0);
	m->Vertices[1].Stok.Init(1, 0, 4);
	m->Vertices[2].Stok.Init(2, 0, -1);
	m->Faces[0].Init(0, 1, 2);
	m->SetFaces();
	CCollisionMesh c;
	c.Init(m, 1.0f, 0.0f, 4);
	c.Actualise(0);
	EXPECT_FLOAT_EQ(c.halfExtent.x, 3.0f);
	EXPECT_FLOAT_EQ(c.halfExtent.y, SMALLF2);
	EXPECT_FLOAT_EQ(c.halfExtent.z, 4.0f);
	EXPECT_NEAR(c.radius, 5.0f, 1e-4f);
	c.bsp.Free();
	DeleteMesh(m);
}
