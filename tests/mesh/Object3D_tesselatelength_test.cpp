// Subdivision by edge length: the cases of the classification, morph keys, repeated passes, the counting and
// plain four-way and three-way forms, and the hashed edge table against a linear reference on a large mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ModelTestUtil.h"
#include "base/EdgeTable.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Make;
using meshtest::Vec;

namespace {

// Builds small triangle meshes, runs an edge-length subdivision on them and checks the resulting
// vertex positions, face index triples and tags. New vertices are numbered after the input's, in
// the order their edges are first registered, so the expected indices fix that order as well as
// the shape. Several checks depend on the split mode left in tag2 of the input or the output. The
// last test runs the same subdivision through a separate two-pass reference, which first
// classifies faces and collects edges, then emits faces, and compares both results element by
// element.
void ExpectFace(const CObject3D* o, int f, int a, int b, int c) {
	EXPECT_EQ(o->Faces[f].i0, a) << "face " << f;
	EXPECT_EQ(o->Faces[f].i1, b) << "face " << f;
	EXPECT_EQ(o->Faces[f].i2, c) << "face " << f;
}

float Len(const CObject3D* o, int a, int b) {
	return meshtest::Length(meshtest::Minus(o->Vertices[a].Stok, o->Vertices[b].Stok));
}

// Gives 0 for a mesh without faces. An edge shared by two faces is measured twice, which does not
// change the maximum.
float LongestEdge(const CObject3D* o) {
	float l = 0;
	for (int f = 0; f < o->nFaces; f++) {
		const CFace& F = o->Faces[f];
		l = std::max({l, Len(o, F.i0, F.i1), Len(o, F.i1, F.i2), Len(o, F.i2, F.i0)});
	}
	return l;
}

}	// namespace

TEST(TesselateLength, AllLongEdgesCutIntoFour) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0)}, {{0, 1, 2}});
	m->Faces[0].tag = 3;
	m->Vertices[0].tag = 11;
	MeshPtr out(m->TesselateLength2(1));
	ASSERT_EQ(out->nVertices, 6);
	ASSERT_EQ(out->nFaces, 4);
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(1, 0, 0), 0);
	EXPECT_VEC_NEAR(out->Vertices[4].Stok, Vec(1, 1, 0), 0);
	EXPECT_VEC_NEAR(out->Vertices[5].Stok, Vec(0, 1, 0), 0);
	EXPECT_EQ(out->Vertices[3].tag, 11);	// first end's tag
	EXPECT_EQ(out->Vertices[3].Weight[0], 0.8f);
	// Four-way faces come out as the corner at i0, the centre, the corner at i1, then the corner
	// at i2. Index 3 is therefore the corner at vertex 2, between midpoints 5 and 4.
	ExpectFace(out.get(), 0, 0, 3, 5);
	ExpectFace(out.get(), 3, 2, 5, 4);
	for (int f = 0; f < 4; f++) {
		EXPECT_EQ(out->Faces[f].tag, 3);	// kept
		EXPECT_EQ(out->Faces[f].tag2, 0);
	}
	EXPECT_EQ(m->Faces[0].tag2, 2);	// the input keeps its split mode
}

TEST(TesselateLength, OneShortEdgeCutsIntoThree) {
	// The sides are 1, 2 and about 2.24, so at 1.5 only the first is short and just the other two
	// receive midpoints.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 2, 0)}, {{0, 1, 2}});
	m->Faces[0].Map[0].Init(0, 0);
	m->Faces[0].Map[1].Init(1, 0);
	m->Faces[0].Map[2].Init(1, 1);
	MeshPtr out(m->TesselateLength2(1.5f));
	ASSERT_EQ(out->nVertices, 5);
	ASSERT_EQ(out->nFaces, 3);
	EXPECT_VEC_NEAR(out->Vertices[3].Stok, Vec(1, 1, 0), 0);	// (vi1, vi2)
	EXPECT_VEC_NEAR(out->Vertices[4].Stok, Vec(0.5f, 1, 0), 0);	// (vi2, vi0)
	ExpectFace(out.get(), 0, 1, 3, 0);
	ExpectFace(out.get(), 1, 0, 3, 4);
	ExpectFace(out.get(), 2, 4, 3, 2);
	// Face 0 is (1, 3, 0), so Map[1] belongs to the new vertex 3 and must be the average of (1, 0)
	// and (1, 1). In face 1, (0, 3, 4), Map[2] belongs to vertex 4.
	EXPECT_FLOAT_EQ(out->Faces[0].Map[1].x, 1.0f);	// tQR
	EXPECT_FLOAT_EQ(out->Faces[0].Map[1].y, 0.5f);
	EXPECT_FLOAT_EQ(out->Faces[1].Map[2].x, 0.5f);	// tRP
	EXPECT_FLOAT_EQ(out->Faces[1].Map[2].y, 0.5f);
	// Equal normals show that the three pieces keep the parent's winding.
	for (int f = 0; f < 3; f++) EXPECT_VEC_NEAR(EngineNormal(out.get(), f), EngineNormal(m.get(), 0), 1e-6);
}

TEST(TesselateLength, TwoShortEdgesEnterAllThreeButUseTwo) {
	// edges 1, 1 and 1.9 (LA = 1, LB = 1.9, LC = 1): the last short edge is LC
	const float h = std::sqrt(1 - 0.95f * 0.95f);
	MeshPtr m = Make({Vec(0, 0, 0), Vec(0.95f, h, 0), Vec(1.9f, 0, 0)}, {{1, 0, 2}});
	// face (1, 0, 2): LA = |P0 - P1| = 1, LB = |P2 - P0| = 1.9, LC = |P1 - P2| = 1
	MeshPtr out(m->TesselateLength2(1.5f));
	ASSERT_EQ(out->nVertices, 6);
	ASSERT_EQ(out->nFaces, 3);
	// entries: LA short -> (0,2), (2,1); LC short -> (0,2) again, (1,0). Midpoints 3: (0,2), 4: (2,1), 5: (1,0)
	// cut by LC: P = vi2 = 2, Q = vi0 = 1, R = vi1 = 0; mQR = mid(1,0) = 5, mRP = mid(0,2) = 3
	ExpectFace(out.get(), 0, 1, 5, 2);
	ExpectFace(out.get(), 1, 2, 5, 3);
	ExpectFace(out.get(), 2, 3, 5, 0);
	// Vertex 4 is the midpoint of the short side LC. It is counted among the six vertices, yet no
	// face may refer to it.
	for (int f = 0; f < 3; f++) {
		EXPECT_NE(out->Faces[f].i0, 4);
		EXPECT_NE(out->Faces[f].i1, 4);
		EXPECT_NE(out->Faces[f].i2, 4);
	}
}

TEST(TesselateLength, EdgesOfExactlyTheLengthStayInEveryForm) {
	const float s = std::sqrt(3.0f) / 2;
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0.5f, s, 0)}, {{0, 1, 2}});
	// The limit is measured from the mesh, not written as 1, because rounding in s can move a side
	// slightly off 1. With the longest measured side as the limit, no side is greater than it.
	const float x = std::max({Len(m.get(), 0, 1), Len(m.get(), 1, 2), Len(m.get(), 2, 0)});
	for (CObject3D* r : {m->TesselateLength2(x), m->TesselateLengthSelected2(0, x), m->TesselateLengthNb2(x, 100),
		     m->TesselateLength42(x), m->TesselateLength32(x)}) {
		EXPECT_EQ(r->nFaces, 1);
		DeleteMesh(r);
	}
	// a length of 0 leaves no edge short: every long face into four
	MeshPtr z(m->TesselateLength2(0));
	EXPECT_EQ(z->nFaces, 4);
}

TEST(TesselateLength, MorphKeysFollowTheFirstEnd) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0)}, {{0, 1, 2}});
	m->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m->Keys[k] = new CShortVertex[3]();
		for (int v = 0; v < 3; v++) {
			// The value names its source: 12 is key 1, vertex 2. Averaging the ends of (0, 1) in
			// key 0 would give 0.5, so the 0 expected below can only come from the first end.
			m->Keys[k][v].InitStok(10.0f * k + v, 0, 0);
			m->Keys[k][v].InitNorm(0, 0, 1.0f + v);
		}
	}
	MeshPtr out(m->TesselateLength2(1));
	ASSERT_EQ(out->nKeys, 2);
	for (int k = 0; k < 2; k++) {
		ASSERT_NE(out->Keys[k], nullptr);
		EXPECT_EQ(out->Keys[k][2].Stok.x, 10.0f * k + 2);
		EXPECT_EQ(out->Keys[k][3].Stok.x, 10.0f * k + 0);	// (0, 1): entry of 0
		EXPECT_EQ(out->Keys[k][4].Stok.x, 10.0f * k + 1);	// (1, 2): entry of 1
		EXPECT_EQ(out->Keys[k][5].Norm.z, 3.0f);		// (2, 0): entry of 2
	}
	MeshPtr four(m->TesselateLength42(1));
	EXPECT_EQ(four->nKeys, 0);
}

TEST(TesselateLength, ThreePassesHalveTheEdgesThreeTimes) {
	const float s = std::sqrt(3.0f) / 2;
	MeshPtr m = Make({Vec(0, 0, 0), Vec(20, 0, 0), Vec(10, 20 * s, 0)}, {{0, 1, 2}});
	// The loop deletes each mesh it has consumed, so it starts from a copy and leaves m to its own
	// pointer.
	CObject3D* cur = m->Duplicate2();
	for (int pass = 0; pass < 3; pass++) {
		CObject3D* next = cur->TesselateLength2(4);
		DeleteMesh(cur);
		cur = next;
	}
	EXPECT_EQ(cur->nFaces, 64);
	// The sides go 20, 10, 5, 2.5. The third pass still cuts because 5 is above 4; a fourth would
	// change nothing.
	EXPECT_NEAR(LongestEdge(cur), 2.5f, 1e-4);
	DeleteMesh(cur);
}

TEST(TesselateLength, SelectedKeepsModesAndCountedStopsPastN) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0), Vec(2, 2, 0)}, {{0, 1, 2}, {1, 3, 2}});
	m->Faces[0].tag = 5;
	MeshPtr sel(m->TesselateLengthSelected2(5, 1));
	ASSERT_EQ(sel->nFaces, 4 + 1);
	// Here the output faces carry the split mode, whereas TesselateLength2 returns them with tag2
	// at 0.
	for (int f = 0; f < 4; f++) EXPECT_EQ(sel->Faces[f].tag2, 2);
	EXPECT_EQ(sel->Faces[4].tag2, 0);
	ExpectFace(sel.get(), 4, 1, 3, 2);	// the neighbour is kept whole
	MeshPtr none(m->TesselateLengthSelected2(9, 1));
	EXPECT_EQ(none->nFaces, 2);
	for (int f = 0; f < 2; f++) EXPECT_EQ(none->Faces[f].tag2, 0);

	// 11 faces against a limit of 10: a copy with the tags reset; 10 faces: every long face into four
	MeshPtr g(new CObject3D());
	g->Grid(10, 10, 3);	// 18 faces
	for (int f = 0; f < g->nFaces; f++) g->Faces[f].tag = 4;
	MeshPtr over(g->TesselateLengthNb2(1, 17));
	EXPECT_EQ(over->nFaces, 18);
	EXPECT_EQ(over->nVertices, 16);
	for (int f = 0; f < over->nFaces; f++) {
		EXPECT_EQ(over->Faces[f].tag, 0);
		EXPECT_EQ(over->Faces[f].tag2, 0);
	}
	// The limit is inclusive: 18 faces against 18 are cut, while 18 against 17 were only copied.
	MeshPtr under(g->TesselateLengthNb2(1, 18));
	EXPECT_EQ(under->nFaces, 18 * 4);
	EXPECT_EQ(under->Faces[0].tag, 0);
}

TEST(TesselateLength, FourWayAndThreeWayForms) {
	// The second face repeats vertex 3, so its sides are about 0.17, 0 and 0.17. It is below the
	// limit and must pass through both forms whole.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(0, 2, 0), Vec(0.1f, 0.1f, 0.1f)}, {{0, 1, 2}, {0, 3, 3}});
	m->Faces[0].tag = 6;
	m->Faces[0].nL = 12;
	MeshPtr four(m->TesselateLength42(1));
	ASSERT_EQ(four->nFaces, 4 + 1);
	ASSERT_EQ(four->nVertices, 4 + 3);
	EXPECT_EQ(four->Faces[0].nL, 0);	// not a copy of the parent
	EXPECT_EQ(four->Faces[0].tag, 0);
	ExpectFace(four.get(), 4, 0, 3, 3);
	EXPECT_EQ(m->Faces[0].tag2, 0);	// nothing written into the input

	MeshPtr three(m->TesselateLength32(1));
	ASSERT_EQ(three->nFaces, 3 + 1);
	ASSERT_EQ(three->nVertices, 5);
	ExpectFace(three.get(), 0, 0, 1, 4);
	ExpectFace(three.get(), 2, 2, 0, 4);
	// The tolerance is 0, so the expected value uses the same rounded third as a factor instead of
	// a division by 3.
	EXPECT_VEC_NEAR(three->Vertices[4].Stok, Vec(2 * 0.33333334f, 2 * 0.33333334f, 0), 0);
	EXPECT_EQ(three->Vertices[4].Weight[0], 1.0f);
}

// Reference pass written from the rules with the engine's linear edge list; the hashed table must give the
// same vertices and faces in the same order.
namespace {

struct RefResult {
	std::vector<CVector> verts;
	std::vector<std::array<int, 3>> faces;
};

// The first pass must finish before any face is emitted, since a midpoint's index is nV plus its
// place in the completed edge list. Input vertices keep their indices, and faces follow the input
// order.
RefResult ReferenceTesselateLength(const CObject3D* o, float x) {
	EdgeList tab;
	// Three entries per face suffice: a face with two short sides makes four AddEdge calls but
	// names only three different edges.
	tab.Init(3 * o->nFaces);
	std::vector<int> mode((size_t)o->nFaces);
	auto L = [o](int a, int b) { return meshtest::Length(meshtest::Minus(o->Vertices[b].Stok, o->Vertices[a].Stok)); };
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const float A = L(f.i0, f.i1), B = L(f.i1, f.i2), C = L(f.i2, f.i0);
		// Mode 0 means no side exceeds x, so sides equal to x stay whole. Mode 2 needs one side
		// above x and none below; mode 1 has one above and at least one below. Sides 1, 2 and 2.24
		// give mode 1 at x = 1.5 but mode 2 at x = 1.
		if (!(A > x || B > x || C > x)) mode[(size_t)i] = 0;
		else if (A >= x && B >= x && C >= x) {
			mode[(size_t)i] = 2;
			tab.AddEdge(f.i0, f.i1);
			tab.AddEdge(f.i1, f.i2);
			tab.AddEdge(f.i2, f.i0);
		} else {
			mode[(size_t)i] = 1;
			// These are separate tests, not a chain, so two short sides both register their edges.
			// The order of the calls decides the numbers of the new vertices and must stay as it
			// is, including (i1, i2) before (i0, i1) under C.
			if (A < x) {
				tab.AddEdge(f.i1, f.i2);
				tab.AddEdge(f.i2, f.i0);
			}
			if (B < x) {
				tab.AddEdge(f.i0, f.i1);
				tab.AddEdge(f.i2, f.i0);
			}
			if (C < x) {
				tab.AddEdge(f.i1, f.i2);
				tab.AddEdge(f.i0, f.i1);
			}
		}
	}
	RefResult r;
	const int nV = o->nVertices;
	for (int i = 0; i < nV; i++) r.verts.push_back(o->Vertices[i].Stok);
	for (int k = 0; k < tab.nList; k++) {
		const CVector a = o->Vertices[tab.List[k].a].Stok, b = o->Vertices[tab.List[k].b].Stok;
		r.verts.push_back(Vec((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f));
	}
	auto mid = [&](int a, int b) { return nV + tab.WitchEdge(a, b); };
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (mode[(size_t)i] == 0) {
			r.faces.push_back({f.i0, f.i1, f.i2});
		} else if (mode[(size_t)i] == 2) {
			const int m01 = mid(f.i0, f.i1), m12 = mid(f.i1, f.i2), m20 = mid(f.i2, f.i0);
			r.faces.push_back({f.i0, m01, m20});
			r.faces.push_back({m20, m01, m12});
			r.faces.push_back({f.i1, m12, m01});
			r.faces.push_back({f.i2, m20, m12});
		} else {
			const float A = L(f.i0, f.i1), B = L(f.i1, f.i2), C = L(f.i2, f.i0);
			int P = f.i0, Q = f.i1, R = f.i2;
			// P-Q becomes the short side and R the corner opposite. Later tests overwrite earlier
			// ones, so with A and C both short, C wins. Mode 1 guarantees that at least one test
			// succeeds, and the two edges looked up next were registered by that same side's
			// branch.
			if (A < x) P = f.i0, Q = f.i1, R = f.i2;
			if (B < x) P = f.i1, Q = f.i2, R = f.i0;
			if (C < x) P = f.i2, Q = f.i0, R = f.i1;
			const int mQR = mid(Q, R), mRP = mid(R, P);
			// The first two faces split the quad P, Q, mQR, mRP along the diagonal from P to mQR;
			// the third is the tip at R.
			r.faces.push_back({Q, mQR, P});
			r.faces.push_back({P, mQR, mRP});
			r.faces.push_back({mRP, mQR, R});
		}
	}
	return r;
}

}	// namespace

TEST(TesselateLength, HashedTableMatchesTheLinearOrderOnAnIrregularMesh) {
	// A grid with jittered heights and a few very long cells, so that modes 0, 1 and 2 all occur.
	MeshPtr g(new CObject3D());
	g->Grid(40, 25, 30);
	unsigned seed = 12345;
	for (int i = 0; i < g->nVertices; i++) {
		// Unsigned arithmetic wraps by definition, so the fixed seed yields the same mesh on every
		// run. Heights fall between 0 and 2.4975, and x is stretched by 1.0 to 1.6.
		seed = seed * 1103515245u + 12345u;
		g->Vertices[i].Stok.y = (float)((seed >> 16) % 1000) / 400.0f;
		g->Vertices[i].Stok.x *= 1.0f + (float)((seed >> 8) % 7) / 10.0f;
	}
	for (float x : {1.2f, 2.0f, 3.5f}) {
		const RefResult ref = ReferenceTesselateLength(g.get(), x);
		MeshPtr out(g->TesselateLength2(x));
		// The sizes are asserted first because the loops below index the reference arrays by the
		// output's counts.
		ASSERT_EQ(out->nVertices, (int)ref.verts.size()) << x;
		ASSERT_EQ(out->nFaces, (int)ref.faces.size()) << x;
		for (int v = 0; v < out->nVertices; v++) ASSERT_EQ(out->Vertices[v].Stok, ref.verts[(size_t)v]) << v;
		int modes[3] = {0, 0, 0};
		// The modes are read from the input g, where TesselateLength2 leaves them, so this must
		// follow the call. The product is positive only if each mode occurred at this length.
		for (int f = 0; f < g->nFaces; f++) modes[g->Faces[f].tag2]++;
		EXPECT_GT(modes[0] * modes[1] * modes[2], 0) << x;
		for (int f = 0; f < out->nFaces; f++) {
			ASSERT_EQ(out->Faces[f].i0, ref.faces[(size_t)f][0]) << f;
			ASSERT_EQ(out->Faces[f].i1, ref.faces[(size_t)f][1]) << f;
			ASSERT_EQ(out->Faces[f].i2, ref.faces[(size_t)f][2]) << f;
		}
		EXPECT_TRUE(IndicesValid(out.get()));
	}
}
