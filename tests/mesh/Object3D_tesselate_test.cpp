// Midpoint and one-to-three subdivisions: counts, midpoint order, the four-way and three-way faces, selection,
// edge splits by case, EDGEN, the carried settings and name, and degenerate input.
#include <gtest/gtest.h>

#include <cstring>

#include "ModelTestUtil.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Make;
using meshtest::Vec;

namespace {

void ExpectFace(const CObject3D* o, int f, int a, int b, int c) {
	EXPECT_EQ(o->Faces[f].i0, a) << "face " << f;
	EXPECT_EQ(o->Faces[f].i1, b) << "face " << f;
	EXPECT_EQ(o->Faces[f].i2, c) << "face " << f;
}

void ExpectMap(const CVector2& m, float u, float v) {
	EXPECT_FLOAT_EQ(m.x, u);
	EXPECT_FLOAT_EQ(m.y, v);
}

// One triangle with distinct corner coordinates, tags, texture and light-map indices, and the settings copies
// take over.
MeshPtr Triangle() {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 4, 0)}, {{0, 1, 2}});
	CFace& f = m->Faces[0];
	f.Map[0].Init(0, 0);
	f.Map[1].Init(1, 0);
	f.Map[2].Init(0, 1);
	f.tag = 7;
	f.tag2 = 3;
	f.nT = 5;
	f.nL = 9;
	f.Norm.Init(0, 0, 1);
	m->Vertices[0].Norm.Init(0, 0, 1);
	m->Vertices[1].Norm.Init(0, 0, -1);
	m->Vertices[2].Norm.Init(1, 0, 0);
	m->Vertices[0].Weight[0] = 0.25f;
	m->Vertices[0].Index[0] = 4;
	m->Vertices[1].Index[0] = 6;
	m->Vertices[0].tag2 = 1;
	m->Vertices[1].tag2 = 1;
	std::strcpy(m->Name, "tri");
	m->Coo.Init(1, 2, 3);
	m->Rot.Init(10, 20, 30);
	m->Status = 1;
	m->Flags = 8;
	m->EnvSettings[3] = 42;
	return m;
}

}	// namespace

TEST(Tesselate, SingleTriangleIntoFour) {
	MeshPtr in = Triangle();
	MeshPtr out(in->Tesselate2());
	ASSERT_EQ(out->nVertices, 6);
	ASSERT_EQ(out->nFaces, 4);
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(2, 0, 0), 0);
	EXPECT_VEC_NEAR(out->Vertices[4].Stok, Vec(2, 2, 0), 0);
	EXPECT_VEC_NEAR(out->Vertices[5].Stok, Vec(0, 2, 0), 0);
	// opposite normals average to zero: not renormalised
	EXPECT_VEC_NEAR(out->Vertices[3].Norm, Vec(0, 0, 0), 0);
	EXPECT_VEC_NEAR(out->Vertices[5].Norm, Vec(0.5f, 0, 0.5f), 0);
	EXPECT_EQ(out->Vertices[3].Weight[0], 0.25f);	// copied from the first end
	EXPECT_EQ(out->Vertices[3].Index[0], 4);
	EXPECT_EQ(out->Vertices[3].tag2, 1);	// both ends flagged
	EXPECT_EQ(out->Vertices[4].tag2, 0);
	ExpectFace(out.get(), 0, 0, 3, 5);
	ExpectFace(out.get(), 1, 5, 3, 4);
	ExpectFace(out.get(), 2, 1, 4, 3);
	ExpectFace(out.get(), 3, 2, 5, 4);
	ExpectMap(out->Faces[1].Map[0], 0, 0.5f);
	ExpectMap(out->Faces[1].Map[1], 0.5f, 0);
	ExpectMap(out->Faces[1].Map[2], 0.5f, 0.5f);
	for (int f = 0; f < 4; f++) {
		EXPECT_EQ(out->Faces[f].tag, 0);
		EXPECT_EQ(out->Faces[f].tag2, 0);
		EXPECT_EQ(out->Faces[f].nT, 5);
		EXPECT_EQ(out->Faces[f].nL, 9);
		EXPECT_VEC_NEAR(EngineNormal(out.get(), f), EngineNormal(in.get(), 0), 1e-6);	// winding kept
	}
	EXPECT_TRUE(IndicesValid(out.get()));
	EXPECT_STREQ(out->Name, "tri");
	EXPECT_VEC_NEAR(out->Coo, Vec(1, 2, 3), 0);
	EXPECT_VEC_NEAR(out->Rot, Vec(10, 20, 30), 0);
	EXPECT_EQ(out->Status, 1);
	EXPECT_EQ(out->Flags, 8);
	EXPECT_EQ(out->EnvSettings[3], 42);
	EXPECT_EQ(out->nKeys, 0);
	// the input is only read
	EXPECT_EQ(in->nVertices, 3);
	EXPECT_EQ(in->Faces[0].tag, 7);

	CObject3D byValue = in->Tesselate();
	EXPECT_EQ(byValue.nFaces, 4);
	EXPECT_EQ(byValue.Faces[2].i1, 4);
	byValue.Free();
}

TEST(Tesselate, SharedEdgeHasOneMidpointInEitherDirection) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
	MeshPtr out(m->Tesselate2());
	EXPECT_EQ(out->nVertices, 4 + 5);
	// entries: (0,1) (1,2) (2,0) then (2,3) (3,0); the second face runs the shared edge as 0 -> 2
	EXPECT_EQ(out->Faces[4].i1, 4 + 2);	// m01 of face (0, 2, 3) is the midpoint of (2, 0)
	EXPECT_VEC_NEAR(out->Vertices[6].Stok, Vec(0.5f, 0.5f, 0), 0);
	ExpectFace(out.get(), 4, 0, 6, 8);
	ExpectFace(out.get(), 7, 3, 8, 7);

	// a flipped name without its terminating zero gives "OBJ"
	std::memset(m->Name, 'x', sizeof(m->Name));
	MeshPtr named(m->Tesselate2());
	EXPECT_STREQ(named->Name, "OBJ");
}

TEST(Tesselate, DegenerateFaceAndEmptyMeshes) {
	MeshPtr d = Make({Vec(0, 0, 0), Vec(1, 0, 0)}, {{0, 0, 1}});
	MeshPtr out(d->Tesselate2());
	// entries (0, 0) and (0, 1); the third edge (1, 0) is the second again
	ASSERT_EQ(out->nVertices, 2 + 2);
	EXPECT_VEC_NEAR(out->Vertices[2].Stok, Vec(0, 0, 0), 0);	// midpoint of (0, 0) duplicates vertex 0
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(0.5f, 0, 0), 0);
	EXPECT_TRUE(IndicesValid(out.get()));

	MeshPtr noFaces = Make({Vec(1, 2, 3)}, {});
	for (CObject3D* r : {noFaces->Tesselate2(), noFaces->TesselateSelected2(0), noFaces->SplitEdges2(), noFaces->Tesselate3()}) {
		EXPECT_EQ(r->nVertices, 1);
		EXPECT_EQ(r->nFaces, 0);
		EXPECT_VEC_NEAR(r->Vertices[0].Stok, Vec(1, 2, 3), 0);
		DeleteMesh(r);
	}
	MeshPtr empty(new CObject3D());
	std::strcpy(empty->Name, "void");
	MeshPtr e(empty->Tesselate2());
	EXPECT_EQ(e->nVertices, 0);
	EXPECT_STREQ(e->Name, "void");
}

TEST(Tesselate, SelectedFacesOnlyAndTJunctions) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
	m->Faces[0].tag = 1;
	m->Faces[1].tag = 0;
	m->Faces[1].tag2 = 5;
	m->Faces[1].Map[1].Init(0.25f, 0.75f);
	MeshPtr out(m->TesselateSelected2(1));
	ASSERT_EQ(out->nVertices, 4 + 3);
	ASSERT_EQ(out->nFaces, 2 + 3);
	ExpectFace(out.get(), 4, 0, 2, 3);	// the neighbour keeps its corners: a T-junction on (0, 2)
	ExpectMap(out->Faces[4].Map[1], 0.25f, 0.75f);
	EXPECT_EQ(out->Faces[4].tag2, 5);
	for (int f = 0; f < 4; f++) EXPECT_EQ(out->Faces[f].tag, 1);	// selection tag kept
	for (int v = 4; v < 7; v++) EXPECT_EQ(out->Vertices[v].tag2, 1);

	MeshPtr none(m->TesselateSelected2(99));
	ASSERT_EQ(none->nVertices, 4);
	ASSERT_EQ(none->nFaces, 2);
	ExpectFace(none.get(), 0, 0, 1, 2);
	EXPECT_EQ(none->Faces[0].tag, 1);
	EXPECT_EQ(none->Faces[1].tag2, 5);

	MeshPtr zero(m->TesselateSelected2(0));
	EXPECT_EQ(zero->nFaces, 1 + 4);
	ExpectFace(zero.get(), 0, 0, 1, 2);
}

TEST(Tesselate, SplitEdgesByNumberOfMarkedEdges) {
	struct Case {
		int marks[3];
		int faces;
		std::vector<std::array<int, 3>> expect;
	};
	// One triangle (0, 1, 2); midpoints are numbered from 3 in the order of the face's edges.
	const Case cases[] = {
		{{0, 0, 0}, 1, {{0, 1, 2}}},
		{{1, 0, 0}, 1, {{0, 1, 2}}},		// one marked vertex splits nothing
		{{1, 1, 0}, 2, {{0, 3, 2}, {1, 2, 3}}},	// (0,1) marked: P=0 Q=1 R=2
		{{0, 1, 1}, 2, {{1, 3, 0}, {2, 0, 3}}},	// (1,2) marked: P=1 Q=2 R=0
		{{1, 0, 1}, 2, {{2, 3, 1}, {0, 1, 3}}},	// (2,0) marked: P=2 Q=0 R=1
		{{1, 1, 1}, 4, {{0, 3, 5}, {5, 3, 4}, {1, 4, 3}, {2, 5, 4}}},
	};
	for (const Case& c : cases) {
		MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0)}, {{0, 1, 2}});
		m->Faces[0].tag = 4;
		m->Faces[0].tag2 = 6;
		m->Faces[0].work = 0.5f;
		for (int k = 0; k < 3; k++) m->Vertices[k].tag = c.marks[k];
		MeshPtr out(m->SplitEdges2());
		const int splits = c.faces - 1;
		ASSERT_EQ(out->nFaces, c.faces);
		ASSERT_EQ(out->nVertices, 3 + (c.faces == 4 ? 3 : splits));
		for (int f = 0; f < c.faces; f++) {
			ExpectFace(out.get(), f, c.expect[f][0], c.expect[f][1], c.expect[f][2]);
			EXPECT_EQ(out->Faces[f].tag, 0);
			EXPECT_EQ(out->Faces[f].tag2, 6);
			EXPECT_EQ(out->Faces[f].work, splits ? -1.0f : 0.5f);
		}
		if (splits) {
			EXPECT_EQ(out->Vertices[3].Weight[0], 0.8f);
			EXPECT_EQ(out->Vertices[3].Weight[1], 0.2f);
		}
	}
	// A quad whose diagonal end 0 is unmarked: each face has one marked edge, and the midpoints are shared
	// by no one.
	MeshPtr q = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 2, 0), Vec(0, 2, 0)}, {{0, 1, 2}, {0, 2, 3}});
	q->Vertices[1].tag = 1;
	q->Vertices[2].tag = 1;
	q->Vertices[3].tag = 1;
	MeshPtr r(q->SplitEdges2());
	ASSERT_EQ(r->nVertices, 6);
	EXPECT_EQ(r->nFaces, 4);
	ExpectFace(r.get(), 0, 1, 4, 0);
	ExpectFace(r.get(), 1, 2, 0, 4);
	ExpectFace(r.get(), 2, 2, 5, 0);
	ExpectFace(r.get(), 3, 3, 0, 5);
	EXPECT_VEC_NEAR(r->Vertices[5].Stok, Vec(1, 2, 0), 0);
}

TEST(Tesselate, EdgenFindsTheReversedEdge) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0), Vec(2, 2, 0)},
		{{0, 1, 2}, {0, 2, 3}, {2, 1, 4}});
	EXPECT_EQ(EDGEN(m.get(), 0, 2), 0);	// face 0 runs 2 -> 0: the neighbour of face 1 across its edge 0 -> 2
	EXPECT_EQ(EDGEN(m.get(), 2, 0), 1);
	EXPECT_EQ(EDGEN(m.get(), 1, 2), 2);	// face 2 runs 2 -> 1
	EXPECT_EQ(EDGEN(m.get(), 0, 1), -1);	// open edge
	EXPECT_EQ(EDGEN(m.get(), 3, 0), -1);	// open edge
	MeshPtr empty(new CObject3D());
	EXPECT_EQ(EDGEN(empty.get(), 0, 1), -1);
	EXPECT_EQ(EDGEN(nullptr, 0, 1), -1);
	// same-direction neighbour (inconsistent winding) is not a neighbour
	MeshPtr bad = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {1, 2, 3}});
	EXPECT_EQ(EDGEN(bad.get(), 1, 2), -1);
}

TEST(TesselateThree, SingleTriangleAroundItsCentroid) {
	MeshPtr in = Triangle();
	in->Vertices[1].Weight[0] = 0.5f;
	MeshPtr out(in->Tesselate3());
	ASSERT_EQ(out->nVertices, 4);
	ASSERT_EQ(out->nFaces, 3);
	ExpectFace(out.get(), 0, 0, 1, 3);
	ExpectFace(out.get(), 1, 1, 2, 3);
	ExpectFace(out.get(), 2, 2, 0, 3);
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(4 * 0.33333334f, 4 * 0.33333334f, 0), 0);
	EXPECT_EQ(out->Vertices[3].Weight[0], 1.0f);
	EXPECT_EQ(out->Vertices[3].Index[0], 4);
	ExpectMap(out->Faces[1].Map[0], 1, 0);
	ExpectMap(out->Faces[1].Map[1], 0, 1);
	ExpectMap(out->Faces[1].Map[2], 0.33333334f, 0.33333334f);
	for (int f = 0; f < 3; f++) {
		EXPECT_EQ(out->Faces[f].tag, 0);
		EXPECT_EQ(out->Faces[f].tag2, 0);
		EXPECT_EQ(out->Faces[f].nL, 9);
		EXPECT_VEC_NEAR(EngineNormal(out.get(), f), EngineNormal(in.get(), 0), 1e-6);
	}
	EXPECT_STREQ(out->Name, "tri");
	EXPECT_EQ(out->Status, 1);
}

TEST(TesselateThree, NeighboursStayConnectedAndSelectionCopies) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
	MeshPtr out(m->Tesselate3());
	ASSERT_EQ(out->nVertices, 4 + 2);
	ASSERT_EQ(out->nFaces, 6);
	// the shared edge 2-0 is still an edge of one sub-face on each side, reversed
	EXPECT_EQ(EDGEN(out.get(), 2, 0), 3);
	EXPECT_EQ(EDGEN(out.get(), 0, 2), 2);

	m->Faces[1].tag = 2;
	m->Faces[0].Map[2].Init(0.5f, 0.25f);
	MeshPtr sel(m->TesselateSelected3(2));
	ASSERT_EQ(sel->nVertices, 5);
	ASSERT_EQ(sel->nFaces, 4);
	ExpectFace(sel.get(), 0, 0, 1, 2);
	ExpectMap(sel->Faces[0].Map[2], 0.5f, 0.25f);
	ExpectFace(sel.get(), 1, 0, 2, 4);
	ExpectFace(sel.get(), 3, 3, 0, 4);
	for (int f = 0; f < 4; f++) EXPECT_EQ(sel->Faces[f].tag, 0);

	MeshPtr none(m->TesselateSelected3(77));
	EXPECT_EQ(none->nVertices, 4);
	EXPECT_EQ(none->nFaces, 2);
	EXPECT_EQ(none->Faces[1].tag, 0);

	MeshPtr d = Make({Vec(0, 0, 0), Vec(3, 0, 0)}, {{0, 0, 1}});
	MeshPtr dd(d->Tesselate3());
	EXPECT_VEC_NEAR(dd->Vertices[2].Stok, Vec(1, 0, 0), 1e-6);	// on the one real edge
	for (int f = 0; f < 3; f++) EXPECT_VEC_NEAR(EngineNormal(dd.get(), f), Vec(0, 0, 0), 0);
}

TEST(Tesselate, SubdividedSolidsStayClosedAndOriented) {
	// Splits that insert no T-junction keep a closed box closed, with every face still facing out.
	MeshPtr box(new CObject3D());
	box->Cube(2, 2, 2);
	for (int v = 0; v < box->nVertices; v++) box->Vertices[v].Norm = meshtest::UnitOf(box->Vertices[v].Stok);
	struct Case {
		const char* name;
		CObject3D* mesh;
	};
	const Case cases[] = {{"Tesselate2", box->Tesselate2()}, {"Tesselate3", box->Tesselate3()},
		{"TesselateInf2", box->TesselateInf2(0.1f)}, {"TesselateLength42", box->TesselateLength42(1)},
		{"RTPatch2", box->RTPatch2(0.5f)}};
	for (const Case& c : cases) {
		const AdmeshVerdict a = Admesh(c.mesh, c.name);
		ASSERT_TRUE(a.ran) << c.name;
		EXPECT_EQ(a.disconnected, 0) << c.name << "\n" << a.text;
		EXPECT_EQ(a.reversed, 0) << c.name << "\n" << a.text;
		EXPECT_EQ(a.parts, 1) << c.name;
		EXPECT_GT(SignedVolume(c.mesh), 0.0) << c.name;
		DeleteMesh(c.mesh);
	}
}
