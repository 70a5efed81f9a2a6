// Smoothing groups by tag, one vertex set per coplanar region, the accumulator they use, and the table search.
#include <cmath>

#include "MeshTestUtil.h"
#include "generators/Generator.h"

using namespace meshtest;

namespace {

MeshPtr Cube8() {
	auto c = Cube24(0.5f);
	MeshPtr m(new CObject3D());
	m->Init(8, 12);
	auto corner = [&](int v) {
		const CVector& p = c->Vertices[v].Stok;
		return (p.x > 0 ? 1 : 0) + (p.y > 0 ? 2 : 0) + (p.z > 0 ? 4 : 0);
	};
	for (int k = 0; k < 8; k++) m->Vertices[k].Stok = Vec(k & 1 ? 0.5f : -0.5f, k & 2 ? 0.5f : -0.5f, k & 4 ? 0.5f : -0.5f);
	for (int i = 0; i < 12; i++) m->Faces[i].Init(corner(c->Faces[i].i0), corner(c->Faces[i].i1), corner(c->Faces[i].i2));
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

} // namespace

TEST(Regroup, SmoothingGroupsBreakNormalsAlongTheTagLine) {
	auto m = Cube8();
	// Faces 4 and 5 are the top (+y) side.
	m->Faces[4].tag = m->Faces[5].tag = 1;
	m->SmoothingGroupFaces();
	EXPECT_EQ(m->nVertices, 12); // the four top corners exist twice
	ASSERT_EQ(m->nFaces, 12);
	EXPECT_EQ(m->Modified, 1);
	int top = 0;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		EXPECT_EQ(f.tag, 0);
		const CVertex* c[3] = {f.p0, f.p1, f.p2};
		for (const CVertex* v : c) {
			if (f.tag2 == 1) {
				EXPECT_NEAR(std::fabs(v->Norm.y), 1.0f, 1e-5f);
			} else if (v->Stok.y > 0) {
				EXPECT_NEAR(v->Norm.y, 0.0f, 1e-5f); // side normals are not bent towards the top
			}
		}
		top += f.tag2;
	}
	EXPECT_EQ(top, 2);
	// Faces of other tags are not part of the result.
	auto n = Cube8();
	for (int i = 0; i < 12; i++) n->Faces[i].tag = 2;
	n->SmoothingGroupFaces();
	EXPECT_EQ(n->nFaces, 0);
	EXPECT_EQ(n->nVertices, 0);
}

TEST(Regroup, PlanarOptimizeGivesEachSideItsVertices) {
	auto m = Cube8();
	MeshPtr p(m->PlanarOptimize());
	EXPECT_EQ(p->nVertices, 24);
	ASSERT_EQ(p->nFaces, 12);
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(p->Faces[i].tag, i / 2 + 1) << i;
		EXPECT_EQ(m->Faces[i].tag, i / 2 + 1) << i;
		// Each side's corners are its own: no vertex is used by two sides.
		for (int j = 0; j < 12; j++) {
			if (j / 2 == i / 2) continue;
			const int a[3] = {p->Faces[i].i0, p->Faces[i].i1, p->Faces[i].i2};
			for (int v : a) {
				EXPECT_NE(v, p->Faces[j].i0);
				EXPECT_NE(v, p->Faces[j].i1);
				EXPECT_NE(v, p->Faces[j].i2);
			}
		}
		EXPECT_FLOAT_EQ(p->Faces[i].Norm.Norme(), 1.0f);
	}
}

TEST(Regroup, AccumulatorAppendsAndDropsBeyondCapacity) {
	auto tri = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1)}, {{0, 1, 2}});
	tri->Faces[0].nT = 4;
	tri->Vertices[1].Map.x = 0.5f;
	CGenerator g;
	g.maxVertices = 7;
	g.maxFaces = 2;
	g.vertices = new CVertex[7]();
	g.faces = new CFace[2]();
	g.Add(tri.get());
	g.Add(tri.get());
	EXPECT_EQ(g.nVertices, 6);
	EXPECT_EQ(g.nFaces, 2);
	EXPECT_EQ(g.faces[1].i0, 3);
	EXPECT_EQ(g.faces[1].i2, 5);
	EXPECT_EQ(g.faces[1].nT, 4);
	EXPECT_FLOAT_EQ(g.vertices[4].Map.x, 0.5f);
	// a third copy finds room for one vertex and no face
	g.Add(tri.get());
	EXPECT_EQ(g.nVertices, 7);
	EXPECT_EQ(g.nFaces, 2);
	delete[] g.vertices;
	delete[] g.faces;
}

TEST(Regroup, TableSearch) {
	int v[3] = {3, 7, 7};
	EXPECT_EQ(search_value_in_tab(v, 3, 7), 1);
	EXPECT_EQ(search_value_in_tab(v, 3, 4), -1);
	EXPECT_EQ(search_value_in_tab(v, 0, 3), -1);
	EXPECT_EQ(search_value_in_tab(v, -2, 3), -1);
}
