// Curved patches and the moves of texture coordinates between vertices and face corners: the lift on closed and
// open meshes, factor 0, T-junctions, seams kept through the weld, the vertex split rule and its worst case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ModelTestUtil.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Make;
using meshtest::Vec;

namespace {

float Radius(const CVector& p) {
	return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

MeshPtr UnitSphere() {
	MeshPtr s(new CObject3D());
	s->Sphere(1, 8);
	return s;
}

}	// namespace

TEST(Patch, PositiveFactorPullsMidpointsInwardOnASphere) {
	MeshPtr s = UnitSphere();
	const int nV = s->nVertices;
	for (float factor : {0.5f, -0.5f}) {
		MeshPtr p(s->RTPatchSelected2Basic(-1, factor));
		ASSERT_EQ(p->nFaces, 4 * s->nFaces);
		EXPECT_TRUE(AllFinite(p.get()));
		// every midpoint of the closed sphere has a reversed neighbour and is lifted: inward it ends inside the
		// sphere, outward beyond it
		for (int v = nV; v < p->nVertices; v++) {
			const float r = Radius(p->Vertices[v].Stok);
			if (factor > 0) {
				EXPECT_LT(r, 0.99f) << v;
			} else {
				EXPECT_GT(r, 1.0f) << v;
			}
		}
	}
	// with the same edges, the outward lift ends farther out than the inward one
	MeshPtr in(s->RTPatchSelected2Basic(-1, 0.5f)), out(s->RTPatchSelected2Basic(-1, -0.5f)), flat(s->RTPatchSelected2Basic(-1, 0));
	for (int v = nV; v < flat->nVertices; v++) {
		EXPECT_LT(Radius(in->Vertices[v].Stok), Radius(flat->Vertices[v].Stok)) << v;
		EXPECT_GT(Radius(out->Vertices[v].Stok), Radius(flat->Vertices[v].Stok)) << v;
	}
}

TEST(Patch, FactorZeroIsTheFourWaySplitWithUnitNormals) {
	MeshPtr s = UnitSphere();
	s->Faces[3].tag = 9;
	s->Faces[3].tag2 = 9;
	MeshPtr p(s->RTPatchSelected2Basic(-1, 0));
	MeshPtr t(s->Tesselate2());
	ASSERT_EQ(p->nVertices, t->nVertices);
	ASSERT_EQ(p->nFaces, t->nFaces);
	for (int v = 0; v < p->nVertices; v++) EXPECT_VEC_NEAR(p->Vertices[v].Stok, t->Vertices[v].Stok, 0);
	for (int f = 0; f < p->nFaces; f++) {
		EXPECT_EQ(p->Faces[f].i0, t->Faces[f].i0);
		EXPECT_EQ(p->Faces[f].i2, t->Faces[f].i2);
		EXPECT_EQ(p->Faces[f].tag, 0);
		EXPECT_EQ(p->Faces[f].tag2, 0);
	}
	for (int v = s->nVertices; v < p->nVertices; v++) {
		EXPECT_NEAR(Radius(p->Vertices[v].Norm), 1.0f, 1e-5);
		EXPECT_EQ(p->Vertices[v].Weight[0], 0.8f);
		EXPECT_EQ(p->Vertices[v].Weight[1], 0.2f);
	}
}

TEST(Patch, OpenBordersStayStraightAndSelectionMakesTJunctions) {
	// the sphere without its +z fan: the ring around the hole is an open border
	MeshPtr s = UnitSphere();
	const int n = 8, fan = 2 * n * (n - 2) + n;
	MeshPtr open(new CObject3D());
	open->Init(s->nVertices, fan);
	for (int v = 0; v < s->nVertices; v++) open->Vertices[v] = s->Vertices[v];
	for (int f = 0; f < fan; f++) open->Faces[f] = s->Faces[f];
	open->SetFaces();
	MeshPtr p(open->RTPatchSelected2Basic(-1, 0.5f));
	// border edges join consecutive vertices of the last ring
	const int ring = 2 + (n - 2) * n;
	int border = 0;
	for (int j = 0; j < n; j++) {
		const CVector a = open->Vertices[ring + j].Stok, b = open->Vertices[ring + (j + 1) % n].Stok;
		const CVector mean = Vec((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
		bool found = false;
		for (int v = open->nVertices; v < p->nVertices && !found; v++)
			if (meshtest::Length(meshtest::Minus(p->Vertices[v].Stok, mean)) < 1e-6f) found = true;
		EXPECT_TRUE(found) << "border midpoint " << j << " moved";
		border += found;
	}
	EXPECT_EQ(border, n);

	// one selected face: its three edges are split and lifted, the neighbours keep their corners
	MeshPtr t = UnitSphere();
	for (int f = 0; f < t->nFaces; f++) t->Faces[f].tag = f == 20 ? 1 : 0;
	MeshPtr q(t->RTPatchSelected2Basic(1, 0.5f));
	EXPECT_EQ(q->nVertices, t->nVertices + 3);
	EXPECT_EQ(q->nFaces, t->nFaces + 3);
	for (int v = t->nVertices; v < q->nVertices; v++) EXPECT_LT(Radius(q->Vertices[v].Stok), 0.99f);
}

TEST(Patch, DegenerateMeshesGiveNoNaN) {
	// every vertex at the origin: no radius; every vertex at one other point: zero-length edges
	for (const CVector& at : {Vec(0, 0, 0), Vec(2, 3, 4)}) {
		MeshPtr m = Make({at, at, at, at}, {{0, 1, 2}, {0, 2, 1}, {1, 3, 2}});
		for (int v = 0; v < 4; v++) m->Vertices[v].Norm.Init(0, 1, 0);
		for (CObject3D* r : {m->RTPatchSelected2Basic(-1, 1), m->RTPatch2(1), m->TesselateInf2(1), m->SphereDerivate2(),
			     m->TesselateLength2(1), m->Tesselate3()}) {
			EXPECT_TRUE(AllFinite(r));
			EXPECT_TRUE(IndicesValid(r));
			DeleteMesh(r);
		}
	}
}

TEST(Patch, WeldedPatchLiftsAcrossTextureSeamsAndKeepsThem) {
	// The open sphere repeats the first vertex of every ring at its end with v = 1: closed in space, open in
	// its indices along that meridian.
	const int n = 8;
	MeshPtr s(new CObject3D());
	s->OpenSphere(1, n);
	auto V = [n](int r, int j) { return 2 + r * (n + 1) + j; };
	std::vector<CVector> seamMids;
	for (int r = 0; r + 1 <= n - 2; r++) {
		const CVector a = s->Vertices[V(r, 0)].Stok, b = s->Vertices[V(r + 1, 0)].Stok;
		seamMids.push_back(Vec((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f));
	}
	auto hasPoint = [](const CObject3D* o, const CVector& p) {
		for (int v = 0; v < o->nVertices; v++)
			if (meshtest::Length(meshtest::Minus(o->Vertices[v].Stok, p)) < 1e-4f) return true;
		return false;
	};
	MeshPtr raw(s->RTPatchSelected2Basic(-1, 0.5f));
	for (const CVector& m : seamMids) EXPECT_TRUE(hasPoint(raw.get(), m));	// open there: not lifted
	MeshPtr p(s->RTPatch2(0.5f));
	ASSERT_EQ(p->nFaces, 4 * s->nFaces);
	EXPECT_TRUE(AllFinite(p.get()));
	EXPECT_TRUE(IndicesValid(p.get()));
	for (const CVector& m : seamMids) EXPECT_FALSE(hasPoint(p.get(), m));	// welded: lifted like the rest
	// every corner shows its own coordinates through its vertex, and the seam still has v = 0 and v = 1
	bool u0 = false, u1 = false;
	for (int f = 0; f < p->nFaces; f++) {
		const CFace& F = p->Faces[f];
		const int idx[3] = {F.i0, F.i1, F.i2};
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(p->Vertices[idx[k]].Map.x, F.Map[k].x, 1e-5);
			EXPECT_NEAR(p->Vertices[idx[k]].Map.y, F.Map[k].y, 1e-5);
		}
	}
	const CVector seam = s->Vertices[V(3, 0)].Stok;
	for (int v = 0; v < p->nVertices; v++)
		if (meshtest::Length(meshtest::Minus(p->Vertices[v].Stok, seam)) < 1e-5f) {
			u0 |= p->Vertices[v].Map.y == 0.0f;
			u1 |= p->Vertices[v].Map.y == 1.0f;
		}
	EXPECT_TRUE(u0 && u1);
}

TEST(MappingCorners, AgreeingCornersKeepTheVerticesAndCountTheirUses) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0), Vec(5, 5, 5)}, {{0, 1, 2}, {0, 2, 3}});
	m->Vertices[4].Map.Init(0.3f, 0.7f);
	for (int v = 0; v < 4; v++) m->Vertices[v].Map.Init(v * 0.1f, v * 0.2f);
	m->SetMappingFacesFromVertices();
	EXPECT_FLOAT_EQ(m->Faces[1].Map[2].y, 0.6f);
	m->SetMappingVerticesFromFaces();
	ASSERT_EQ(m->nVertices, 5);
	const int uses[5] = {2, 1, 2, 1, 0};
	for (int v = 0; v < 5; v++) EXPECT_EQ(m->Vertices[v].tag, uses[v]) << v;
	EXPECT_VEC_NEAR(m->Vertices[4].Stok, Vec(5, 5, 5), 0);	// unused vertex keeps its place
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(0, 0, -1), 1e-6);	// normals recomputed
	EXPECT_TRUE(IndicesValid(m.get()));
}

TEST(MappingCorners, SplitComparesWithTheFirstCornerOnly) {
	// vertex 0 used by three corners with coordinates A, B, B: both B corners get a copy of their own
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(-1, 0, 0)}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
	m->Keys[0] = new CShortVertex[4]();
	m->nKeys = 1;
	m->Keys[0][0].InitStok(9, 9, 9);
	m->Faces[0].Map[0].Init(0, 0);
	m->Faces[1].Map[0].Init(0.5f, 0.5f);
	m->Faces[2].Map[0].Init(0.5f, 0.5f);
	// the other corners agree with each other: vertex 1 (0,0)(0,0), 2 (0,0)(0,0), 3 (0,0)(0,0)
	m->SetMappingVerticesFromFaces();
	ASSERT_EQ(m->nVertices, 6);
	EXPECT_EQ(m->Faces[0].i0, 0);
	EXPECT_EQ(m->Faces[1].i0, 4);
	EXPECT_EQ(m->Faces[2].i0, 5);
	EXPECT_FLOAT_EQ(m->Vertices[5].Map.x, 0.5f);
	EXPECT_VEC_NEAR(m->Vertices[5].Stok, Vec(0, 0, 0), 0);
	EXPECT_EQ(m->Vertices[0].tag, 1);
	EXPECT_EQ(m->Vertices[4].tag, 1);
	// the key follows the split instead of falling behind the vertex count
	EXPECT_EQ(m->Keys[0][5].Stok.x, 9.0f);

	// a difference of exactly SMALLF shares the vertex
	MeshPtr e = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 1}});
	e->Faces[0].Map[0].Init(0.25f, 0);
	e->Faces[1].Map[0].Init(0.25f + SMALLF, 0);
	const float du = e->Faces[1].Map[0].x - e->Faces[0].Map[0].x;
	e->SetMappingVerticesFromFaces();
	EXPECT_EQ(e->nVertices, du * du > SMALLF * SMALLF ? 4 : 3);
	MeshPtr d = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 1}});
	d->Faces[0].Map[0].Init(0.25f, 0);
	d->Faces[1].Map[0].Init(0.25f + 3 * SMALLF, 0);
	d->SetMappingVerticesFromFaces();
	EXPECT_EQ(d->nVertices, 4);
}

TEST(MappingCorners, FanOfHundredsOfFacesAroundFewVertices) {
	// 3 vertices, 600 faces, every corner with coordinates of its own: the split needs nV + 3 nF vertices, far
	// past eight times the vertex count.
	const int nf = 600;
	MeshPtr m(new CObject3D());
	m->Init(3, nf);
	m->Vertices[0].Stok = Vec(0, 0, 0);
	m->Vertices[1].Stok = Vec(1, 0, 0);
	m->Vertices[2].Stok = Vec(0, 1, 0);
	for (int f = 0; f < nf; f++) {
		m->Faces[f].Init(0, 1, 2);
		for (int k = 0; k < 3; k++) m->Faces[f].Map[k].Init((float)(3 * f + k), 0.5f);
	}
	m->SetFaces();
	m->SetMappingVerticesFromFaces();
	EXPECT_EQ(m->nVertices, 3 * nf);	// the first corner of each vertex keeps it; every other one gets a copy
	EXPECT_TRUE(IndicesValid(m.get()));
	for (int f = 0; f < nf; f++)
		EXPECT_EQ(m->Vertices[m->Faces[f].i1].Map.x, (float)(3 * f + 1));

	// the same fan through a patch: welding, subdividing and splitting again stay inside their arrays
	MeshPtr p(m->RTPatch2(0.25f));
	EXPECT_EQ(p->nFaces, 4 * nf);
	EXPECT_TRUE(IndicesValid(p.get()));
	EXPECT_TRUE(AllFinite(p.get()));
}
