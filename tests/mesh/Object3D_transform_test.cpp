// Transforms, merges and blending.
#include <limits>

#include "MeshTestUtil.h"

using namespace meshtest;

TEST(Transform, CalculateWithoutRotationTranslates) {
	MeshPtr m = Cube24();
	m->CalculateNormals(-1);
	m->Coo = Vec(1, 2, 3);
	m->Calculate();
	for (int i = 0; i < m->nVertices; i++) {
		const CVertex& v = m->Vertices[i];
		EXPECT_VEC_NEAR(v.Calc, Vec(v.Stok.x + 1, v.Stok.y + 2, v.Stok.z + 3), 1e-6);
		EXPECT_VEC_NEAR(v.NormCalc, v.Norm, 1e-7);
	}
	for (int i = 0; i < m->nFaces; i++) EXPECT_VEC_NEAR(m->Faces[i].NormCalc, m->Faces[i].Norm, 1e-7);
}

TEST(Transform, CalculateRotatesThenTranslates) {
	MeshPtr m = Make({Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)}, {{0, 1, 2}});
	m->Vertices[0].Norm = Vec(1, 0, 0);
	m->Faces[0].Norm = Vec(0, 1, 0);
	m->Rot = Vec(0, 0, 90); // the Euler builder maps x to -y and y to x
	m->Coo = Vec(10, 0, 0);
	m->Calculate();
	EXPECT_VEC_NEAR(m->Vertices[0].Calc, Vec(10, -1, 0), 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[1].Calc, Vec(11, 0, 0), 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[0].NormCalc, Vec(0, -1, 0), 1e-6);
	EXPECT_VEC_NEAR(m->Faces[0].NormCalc, Vec(1, 0, 0), 1e-6);

	// Separate position and normal matrices.
	CMatrix pm, nm;
	pm.Id();
	pm.Translation(0, 5, 0);
	nm.Id();
	nm.m[0] = 2;
	m->Calculate(&pm, &nm);
	EXPECT_VEC_NEAR(m->Vertices[0].Calc, Vec(1, 5, 0), 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[0].NormCalc, Vec(2, 0, 0), 1e-6);
}

TEST(Transform, SetBakesPoseAndRefusesNaN) {
	MeshPtr m = Cube24();
	m->CalculateNormals(-1);
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[24]();
	m->Keys[0][0].InitStok(1, 0, 0);
	m->Keys[0][0].InitNorm(1, 0, 0);
	m->Rot = Vec(0, 0, 90);
	m->Coo = Vec(0, 0, 5);
	const CVector p = m->Vertices[0].Stok;
	m->Modified = 0;
	m->Set();
	EXPECT_EQ(m->Modified, 1);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(p.y, -p.x, p.z + 5), 1e-6);
	EXPECT_VEC_NEAR(m->Keys[0][0].Stok, Vec(0, -1, 5), 1e-6);
	EXPECT_VEC_NEAR(m->Keys[0][0].Norm, Vec(0, -1, 0), 1e-6); // rotated, not moved
	EXPECT_FLOAT_EQ(m->Coo.z, 5);                             // left for the caller to reset

	MeshPtr n = Cube24();
	n->Coo = Vec(1, std::numeric_limits<float>::quiet_NaN(), 0);
	n->Rot = Vec(45, 0, 0);
	n->Modified = 0;
	const CVector q = n->Vertices[7].Stok;
	n->Set();
	EXPECT_EQ(n->Modified, 1);
	EXPECT_VEC_NEAR(n->Vertices[7].Stok, q, 0);
}

TEST(Transform, ApplyScalingRotation) {
	MeshPtr m = Make({Vec(1, 2, 3), Vec(0, 1, 0), Vec(0, 0, 1)}, {{0, 1, 2}});
	m->Vertices[0].Norm = Vec(0, 0, 1);
	m->Faces[0].Norm = Vec(0, 0, 1);
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[3]();
	m->Keys[0][0].InitStok(1, 1, 1);
	CMatrix t, s;
	t.Id();
	t.Translation(1, 0, 0);
	s.Id();
	s.m[10] = -1;
	m->Modified = 0;
	m->Apply(t, s);
	EXPECT_EQ(m->Modified, 1);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(2, 2, 3), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(0, 0, -1), 0);
	EXPECT_VEC_NEAR(m->Faces[0].Norm, Vec(0, 0, -1), 0);
	EXPECT_VEC_NEAR(m->Keys[0][0].Stok, Vec(2, 1, 1), 0);

	m->Scaling(2);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(4, 4, 6), 0);
	m->Scaling(1, 0.5f, -1);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(4, 2, -6), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(0, 0, -1), 0); // scaling leaves normals alone
	m->Rotation(0, 0, 90);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(2, -4, -6), 1e-5);
	EXPECT_VEC_NEAR(m->Keys[0][0].Stok, Vec(2, 1, 1), 0); // keys untouched
}

TEST(Transform, AddAndAddFirst) {
	MeshPtr a = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	MeshPtr b = Make({Vec(0, 0, 1), Vec(1, 0, 1), Vec(0, 1, 1), Vec(1, 1, 1)}, {{0, 1, 2}, {1, 3, 2}});
	b->Faces[1].nT = 9;
	a->nKeys = 1;
	a->Keys[0] = new CShortVertex[3]();
	MeshPtr a2(a->Duplicate2());
	a->Add(b.get());
	ASSERT_EQ(a->nVertices, 7);
	ASSERT_EQ(a->nFaces, 3);
	EXPECT_EQ(a->Faces[0].i2, 2);
	EXPECT_EQ(a->Faces[2].i0, 4);
	EXPECT_EQ(a->Faces[2].i1, 6);
	EXPECT_EQ(a->Faces[2].i2, 5);
	EXPECT_EQ(a->Faces[2].nT, 9);
	EXPECT_VEC_NEAR(a->Vertices[6].Stok, Vec(1, 1, 1), 0);
	EXPECT_EQ(a->Faces[2].p1, &a->Vertices[6]);
	EXPECT_VEC_NEAR(a->Vertices[4].Norm, Vec(0, 0, -1), 1e-6); // normals recomputed
	// Keys are not merged, but each keeps one entry per vertex: the added vertices enter it at rest.
	ASSERT_EQ(a->nKeys, 1);
	EXPECT_VEC_NEAR(a->Keys[0][4].Stok, Vec(1, 0, 1), 0);
	EXPECT_VEC_NEAR(a->Keys[0][0].Stok, Vec(0, 0, 0), 0);
	EXPECT_EQ(b->nVertices, 4); // the added mesh is unchanged
	EXPECT_EQ(b->Faces[1].i0, 1);

	a2->AddFirst(b.get());
	ASSERT_EQ(a2->nFaces, 3);
	EXPECT_EQ(a2->Faces[0].i0, 3);
	EXPECT_EQ(a2->Faces[1].nT, 9);
	EXPECT_EQ(a2->Faces[1].i1, 6);
	EXPECT_EQ(a2->Faces[2].i1, 1);
	EXPECT_VEC_NEAR(a2->Vertices[3].Stok, Vec(0, 0, 1), 0);
}

TEST(Transform, AddSelectedTakesTheFacesOfOneTag) {
	MeshPtr a = Make({Vec(5, 5, 5), Vec(6, 5, 5), Vec(5, 6, 5)}, {{0, 1, 2}});
	MeshPtr b = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 1, 0)}, {{0, 1, 2}, {1, 3, 2}});
	b->Faces[1].tag = 4;
	a->AddSelected(b.get(), 4);
	ASSERT_EQ(a->nFaces, 2);
	ASSERT_EQ(a->nVertices, 6);
	EXPECT_VEC_NEAR(a->Faces[1].p0->Stok, Vec(1, 0, 0), 0);
	EXPECT_VEC_NEAR(a->Faces[1].p1->Stok, Vec(1, 1, 0), 0);
	EXPECT_VEC_NEAR(a->Faces[1].p2->Stok, Vec(0, 1, 0), 0);
}

TEST(Transform, AddOnSelectedPassesSkinningToTheNewPart) {
	// Face 0 (tag 1) is kept; face 1 (tag 0) is replaced by o, whose vertices at the dropped vertices' places take
	// their bones and weights.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(2, 2, 0), Vec(3, 2, 0), Vec(2, 3, 0)},
	                 {{0, 1, 2}, {3, 4, 5}});
	m->Faces[0].tag = 1;
	for (int i = 0; i < 6; i++) {
		m->Vertices[i].Index[0] = static_cast<uint16_t>(100 + i);
		m->Vertices[i].Weight[0] = 0.5f + 0.01f * i;
	}
	MeshPtr o = Make({Vec(2, 2, 0), Vec(3, 2, 0), Vec(2.5f, 2.5f, 0), Vec(0, 0, 0)}, {{0, 1, 2}, {0, 2, 3}});
	m->AddOnSelected(o.get(), 1);
	ASSERT_EQ(m->nVertices, 3 + 4);
	ASSERT_EQ(m->nFaces, 1 + 2);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(0, 0, 0), 0);
	EXPECT_EQ(m->Vertices[0].Index[0], 100);
	EXPECT_EQ(m->Vertices[3].Index[0], 103); // o's (2, 2, 0) takes vertex 3's skinning
	EXPECT_FLOAT_EQ(m->Vertices[3].Weight[0], 0.53f);
	EXPECT_EQ(m->Vertices[4].Index[0], 104);
	EXPECT_EQ(m->Vertices[5].Index[0], 0); // (2.5, 2.5, 0) matches nothing dropped
	EXPECT_EQ(m->Vertices[6].Index[0], 0); // (0, 0, 0) matches a kept vertex only
	EXPECT_EQ(m->Faces[1].i0, 3);
	EXPECT_EQ(m->Faces[2].i2, 6);
	EXPECT_EQ(m->Faces[2].p2, &m->Vertices[6]);

	// A tag that no face carries keeps nothing of this mesh: the result is o's geometry.
	MeshPtr n = Cube24();
	n->AddOnSelected(o.get(), 77);
	ASSERT_EQ(n->nVertices, 4);
	ASSERT_EQ(n->nFaces, 2);
	EXPECT_EQ(n->Faces[1].i2, 3);
	EXPECT_VEC_NEAR(n->Vertices[2].Stok, Vec(2.5f, 2.5f, 0), 0);

	// Vertices of o far outside this mesh's grid get some key, never an integer overflow (UBSan checks).
	MeshPtr far = Make({Vec(1e9f, -1e9f, 1e9f), Vec(3e8f, 0, 0), Vec(0, 0, -5e8f)}, {{0, 1, 2}});
	MeshPtr k = Cube24();
	k->AddOnSelected(far.get(), 0);
	EXPECT_EQ(k->nVertices, 24 + 3);
	EXPECT_EQ(k->Vertices[24].Index[0], 0);

	// An empty mesh simply receives o.
	MeshPtr e(new CObject3D());
	e->AddOnSelected(o.get(), 0);
	EXPECT_EQ(e->nVertices, 4);
	EXPECT_EQ(e->nFaces, 2);
}

TEST(Transform, SetBlendAndApplyBlending) {
	MeshPtr m = Cube24(0.5f);
	m->SetBlend(0, 'X');
	for (int i = 0; i < m->nVertices; i++) {
		const CVertex& v = m->Vertices[i];
		EXPECT_FLOAT_EQ(v.Weight[0], v.Stok.x < 0 ? 0.0f : 1.0f);
	}
	m->SetBlend(2, 'Z');
	for (int i = 0; i < m->nVertices; i++) EXPECT_FLOAT_EQ(m->Vertices[i].Weight[2], m->Vertices[i].Stok.z + 0.5f);
	m->SetBlend(1, 'R'); // every corner at the same distance: a flat range gives 0, not NaN
	for (int i = 0; i < m->nVertices; i++) EXPECT_FLOAT_EQ(m->Vertices[i].Weight[1], 0.0f);
	m->Vertices[0].Weight[3] = 0.25f;
	m->SetBlend(3, 'Q');
	EXPECT_FLOAT_EQ(m->Vertices[0].Weight[3], 0.25f);

	MeshPtr r = Make({Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 0, 0)}, {{0, 1, 2}});
	r->Vertices[2].Stok = Vec(1, 0, 0);
	r->SetBlend(0, 'R');
	EXPECT_FLOAT_EQ(r->Vertices[0].Weight[0], 0.0f);
	EXPECT_FLOAT_EQ(r->Vertices[1].Weight[0], 1.0f);
	EXPECT_FLOAT_EQ(r->Vertices[2].Weight[0], 0.25f);

	// Weight w blends p x A (w) with p x B (1 - w).
	CMatrix a, b;
	a.Id();
	a.Translation(0, 8, 0);
	b.Id();
	b.Translation(0, 0, -4);
	r->ApplyBlending(0, a, b);
	EXPECT_VEC_NEAR(r->Vertices[0].Stok, Vec(0, 0, -4), 1e-6);
	EXPECT_VEC_NEAR(r->Vertices[1].Stok, Vec(4, 8, 0), 1e-6);
	EXPECT_VEC_NEAR(r->Vertices[2].Stok, Vec(1, 2, -3), 1e-6);
}
