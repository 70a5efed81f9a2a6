// Inflating subdivision, sphere derivation and displacement: midpoints moved along the representatives' mean
// normal, hard edges, morph keys carried, inner and border edges of a selection, and the sphere of radius 2R.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ModelTestUtil.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Make;
using meshtest::Vec;

namespace {

float Radius(const CVector& p) {
	return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

void AddKeys(CObject3D* m, int keys) {
	m->nKeys = keys;
	for (int k = 0; k < keys; k++) {
		m->Keys[k] = new CShortVertex[(size_t)m->nVertices]();
		for (int v = 0; v < m->nVertices; v++) {
			const CVector p = m->Vertices[v].Stok;
			m->Keys[k][v].InitStok(p.x * (k + 2), p.y * (k + 2), p.z * (k + 2));
			m->Keys[k][v].InitNorm(0, 0, 1);
		}
	}
}

}	// namespace

TEST(Inflate, FactorZeroIsTheFourWaySplitWithKeysCarried) {
	MeshPtr s(new CObject3D());
	s->Sphere(2, 6);
	std::strcpy(s->Name, "ball");
	s->Coo.Init(1, 1, 1);
	AddKeys(s.get(), 2);
	MeshPtr a(s->TesselateInf2(0));
	MeshPtr b(s->Tesselate2());
	ASSERT_EQ(a->nVertices, b->nVertices);
	ASSERT_EQ(a->nFaces, b->nFaces);
	for (int v = 0; v < a->nVertices; v++) EXPECT_VEC_NEAR(a->Vertices[v].Stok, b->Vertices[v].Stok, 0);
	for (int f = 0; f < a->nFaces; f++) {
		EXPECT_EQ(a->Faces[f].i0, b->Faces[f].i0);
		EXPECT_EQ(a->Faces[f].i1, b->Faces[f].i1);
		EXPECT_EQ(a->Faces[f].i2, b->Faces[f].i2);
	}
	ASSERT_EQ(a->nKeys, 2);
	const int nV = s->nVertices;
	// key midpoints: means of that key's positions
	const CFace& f0 = s->Faces[0];
	const int m01 = a->Faces[0].i1;
	for (int k = 0; k < 2; k++) {
		const CVector p = s->Keys[k][f0.i0].Stok, q = s->Keys[k][f0.i1].Stok;
		EXPECT_VEC_NEAR(a->Keys[k][m01].Stok, Vec((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f), 1e-6);
		EXPECT_VEC_NEAR(a->Keys[k][nV - 1].Stok, s->Keys[k][nV - 1].Stok, 0);
	}
	EXPECT_STREQ(a->Name, "ball");
	EXPECT_VEC_NEAR(a->Coo, Vec(1, 1, 1), 0);
	for (int v = 0; v < nV; v++) EXPECT_EQ(s->Vertices[v].tag, 1);	// no two vertices share a place
}

TEST(Inflate, MidpointsMoveAgainstTheNormalByTheirEdgeLength) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0)}, {{0, 1, 2}});
	for (int v = 0; v < 3; v++) m->Vertices[v].Norm.Init(0, 0, 1);
	MeshPtr out(m->TesselateInf2(0.25f));
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(1, 0, -0.5f), 1e-6);	// L = 2
	EXPECT_VEC_NEAR(out->Vertices[4].Stok, Vec(1, 1, -0.25f * 2 * std::sqrt(2.0f)), 1e-6);
	MeshPtr neg(m->TesselateInf2(-0.25f));
	EXPECT_VEC_NEAR(neg->Vertices[3].Stok, Vec(1, 0, 0.5f), 1e-6);
}

TEST(Inflate, HardEdgesTakeTheEarlierNormal) {
	// two triangles meeting on a crease whose shared corners are duplicated with different normals
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, -1), Vec(0, 0, 0)},
		{{0, 1, 2}, {4, 3, 5}});
	m->Vertices[0].Norm.Init(0, 0, 1);
	m->Vertices[1].Norm.Init(0, 0, 1);
	m->Vertices[2].Norm.Init(0, 0, 1);
	m->Vertices[3].Norm.Init(0, 1, 0);
	m->Vertices[4].Norm.Init(0, 1, 0);
	m->Vertices[5].Norm.Init(0, 1, 0);
	MeshPtr out(m->TesselateInf2(0.5f));
	// vertex 3 and 4 stand for 0 and 1; vertex 6 (a third copy) for 0 too
	const int tags[7] = {1, 1, 1, 0, 0, 1, 0};
	for (int v = 0; v < 7; v++) EXPECT_EQ(m->Vertices[v].tag, tags[v]) << v;
	// the midpoint of (4, 3) moves like the midpoint of (0, 1): along the first side's normal
	const int mid01 = out->Faces[0].i1, mid43 = out->Faces[4].i1;
	EXPECT_VEC_NEAR(out->Vertices[mid01].Stok, out->Vertices[mid43].Stok, 0);
	EXPECT_VEC_NEAR(out->Vertices[mid43].Stok, Vec(0.5f, 0, -0.5f), 1e-6);
}

TEST(Inflate, SelectionMovesOnlyInnerEdges) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 2, 0), Vec(0, 2, 0), Vec(4, 0, 0)}, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}});
	for (int v = 0; v < 5; v++) m->Vertices[v].Norm.Init(0, 0, 1);
	m->Faces[0].tag = 1;
	m->Faces[1].tag = 1;
	AddKeys(m.get(), 1);
	MeshPtr out(m->TesselateInfSelected2(0.5f));
	ASSERT_EQ(out->nFaces, 4 + 4 + 1);
	ASSERT_EQ(out->nVertices, 5 + 5);
	ASSERT_EQ(out->nKeys, 1);
	for (int v = 0; v < 5; v++) EXPECT_EQ(m->Vertices[v].tag, 1);
	// table: (0,1) (1,2) (2,0) (2,3) (3,0); only (2,0) is shared by two selected faces
	for (int e = 0; e < 5; e++) {
		const float z = out->Vertices[5 + e].Stok.z;
		if (e == 2) {
			EXPECT_NEAR(z, -0.5f * 2 * std::sqrt(2.0f), 1e-5);
			EXPECT_NEAR(out->Keys[0][5 + e].Stok.z, -0.5f * 2 * std::sqrt(2.0f), 1e-5);
		} else {
			EXPECT_EQ(z, 0.0f) << e;	// border of the selection, including (1, 2) next to the unselected face
		}
	}
	EXPECT_EQ(out->Faces[8].i0, 1);	// the unselected face keeps its corners
	for (int f = 0; f < out->nFaces; f++) {
		EXPECT_EQ(out->Faces[f].tag, 0);
		EXPECT_EQ(out->Faces[f].tag2, 0);
	}
	m->Faces[0].tag = 0;
	m->Faces[1].tag = 0;
	MeshPtr none(m->TesselateInfSelected2(0.5f));
	EXPECT_EQ(none->nFaces, 3);
	EXPECT_EQ(none->nVertices, 5);
}

TEST(Inflate, SphereDerivationDoublesTheRadius) {
	const float R = 3;
	MeshPtr s(new CObject3D());
	s->Sphere(R, 10);
	s->Status = 5;
	for (int v = 0; v < s->nVertices; v++) s->Vertices[v].Norm = meshtest::UnitOf(s->Vertices[v].Stok);
	MeshPtr d(s->SphereDerivate2());
	ASSERT_EQ(d->nFaces, 4 * s->nFaces);
	for (int v = 0; v < s->nVertices; v++) EXPECT_NEAR(Radius(d->Vertices[v].Stok), 2 * R, 1e-4) << v;
	for (int v = s->nVertices; v < d->nVertices; v++) EXPECT_LT(Radius(d->Vertices[v].Stok), R) << v;
	EXPECT_EQ(d->Status, 0);	// no settings carried
	EXPECT_STREQ(d->Name, "OBJ");
	EXPECT_TRUE(IndicesValid(d.get()));
}

TEST(Inflate, DisplaceMovesAlongTheUnitNormal) {
	MeshPtr m = Make({Vec(1, 1, 1), Vec(2, 2, 2)}, {});
	m->Vertices[0].Norm.Init(0, 3, 0);	// not unit: only its direction counts
	m->Vertices[1].Norm.Init(0, 0, 0);
	m->Displace(-0.5f);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(1, 0.5f, 1), 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[1].Stok, Vec(2, 2, 2), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(0, 3, 0), 0);
}
