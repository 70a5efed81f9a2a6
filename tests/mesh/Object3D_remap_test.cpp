// Regrouping by mapping and by texture, the sphere partition and the per-face bounding data with edge
// ownership.
#include <cmath>
#include <vector>

#include "MeshTestUtil.h"
#include "base/EdgeTable.h"
#include "mesh/SpherePartition.h"

using namespace meshtest;

namespace {

// Lifts a flat x-z mesh to y = 1 (the continuity test weighs corners about the origin, which must not lie in
// the faces' plane) and sets Map = (x, z), a mapping that continues across every edge.
void PlanarMap(CObject3D* m) {
	for (int i = 0; i < m->nVertices; i++) {
		m->Vertices[i].Stok.y = 1.0f;
		m->Vertices[i].Map.Init(m->Vertices[i].Stok.x, m->Vertices[i].Stok.z);
	}
	m->CalculateNormals(-1);
}

} // namespace

TEST(Remap, ContinuousMappingKeepsOneVertexSet) {
	auto m = Grid(3);
	m->CalculateNormals(-1);
	PlanarMap(m.get());
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Weight[0] = static_cast<float>(i);
	m->SceneIntB = 4;
	MeshPtr out(m->ReMeshByMapping());
	ASSERT_EQ(out->nVertices, m->nVertices);
	ASSERT_EQ(out->nFaces, m->nFaces);
	for (int i = 0; i < out->nVertices; i++) EXPECT_EQ(out->Vertices[i].Weight[0], static_cast<float>(i));
	for (int i = 0; i < out->nFaces; i++) {
		EXPECT_EQ(out->Faces[i].i0, m->Faces[i].i0);
		EXPECT_EQ(out->Faces[i].i1, m->Faces[i].i1);
		EXPECT_EQ(out->Faces[i].i2, m->Faces[i].i2);
		EXPECT_EQ(out->Faces[i].tag, 1);
	}
	EXPECT_EQ(out->SceneIntB, 4);
}

TEST(Remap, MappingSeamSplitsTheSharedVertices) {
	// Two triangles of one quad; the far corner of the second has a texture coordinate off the first's plane.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 0, 1), Vec(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
	m->CalculateNormals(-1);
	PlanarMap(m.get());
	m->Vertices[3].Map.Init(0.0f, 3.0f);
	MeshPtr out(m->ReMeshByMapping());
	ASSERT_EQ(out->nVertices, 6);
	ASSERT_EQ(out->nFaces, 2);
	EXPECT_EQ(out->Faces[0].i0, 0);
	EXPECT_EQ(out->Faces[0].i1, 1);
	EXPECT_EQ(out->Faces[0].i2, 2);
	EXPECT_EQ(out->Faces[1].i0, 3);
	EXPECT_EQ(out->Faces[1].i1, 4);
	EXPECT_EQ(out->Faces[1].i2, 5);
	EXPECT_EQ(out->Vertices[5].Map.y, 3.0f);
	EXPECT_EQ(out->Vertices[3].Stok, m->Vertices[0].Stok);
}

TEST(Remap, MappingRegroupGoesPastThe16BitGroup) {
	// 11,000 separate triangles: 33,000 vertices, more than the 16-bit group can number.
	const int n = 11000;
	MeshPtr m(new CObject3D());
	m->Init(3 * n, n);
	for (int f = 0; f < n; f++) {
		const float x = static_cast<float>(f % 100) * 2.0f, z = static_cast<float>(f / 100) * 2.0f;
		m->Vertices[3 * f].Stok = Vec(x, 0, z);
		m->Vertices[3 * f + 1].Stok = Vec(x + 1, 0, z);
		m->Vertices[3 * f + 2].Stok = Vec(x + 1, 0, z + 1);
		m->Faces[f].Init(3 * f, 3 * f + 1, 3 * f + 2);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	MeshPtr out(m->ReMeshByMapping());
	ASSERT_EQ(out->nVertices, 3 * n);
	for (int f = n - 3; f < n; f++) {
		const CFace& g = out->Faces[f];
		EXPECT_EQ(g.i0, 3 * f);
		EXPECT_EQ(out->Vertices[g.i2].Stok, m->Vertices[3 * f + 2].Stok);
	}
}

TEST(Remap, ReArrGroupsVerticesByTexture) {
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 0, 1), Vec(2, 0, 0), Vec(3, 0, 0), Vec(3, 0, 1), Vec(4, 0, 0),
	               Vec(5, 0, 0), Vec(5, 0, 1)},
	              {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
	m->Faces[0].nT = 5;
	m->Faces[1].nT = 2;
	m->Faces[2].nT = 5;
	MeshPtr out(m->ReArr());
	ASSERT_EQ(out->nVertices, 9);
	// The vertices of the two texture-5 faces first, in source order, then those of the texture-2 face.
	const int order[9] = {0, 1, 2, 6, 7, 8, 3, 4, 5};
	for (int k = 0; k < 9; k++) EXPECT_EQ(out->Vertices[k].Stok, m->Vertices[order[k]].Stok) << k;
	// Faces keep their order and their corners follow the vertices.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(out->Faces[i].nT, m->Faces[i].nT);
		EXPECT_EQ(out->Faces[i].p0->Stok, m->Faces[i].p0->Stok);
		EXPECT_EQ(out->Faces[i].p2->Stok, m->Faces[i].p2->Stok);
	}
	EXPECT_EQ(out->Faces[2].i0, 3);
	EXPECT_EQ(out->Faces[1].i0, 6);
}

TEST(SpherePartition, CellsFollowTheBoxExtents) {
	// Box of extents 4, 2, 1 from (10, 20, 30).
	auto m = Make({Vec(10, 20, 30), Vec(14, 22, 31), Vec(12, 20, 30), Vec(14, 20, 30), Vec(11, 21.5f, 30.5f)},
	              {{0, 1, 2}, {2, 3, 4}, {0, 2, 3}});
	CSpherePartition* p = m->CreateSpherePartition(4);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->nx, 4);
	EXPECT_EQ(p->ny, 2);
	EXPECT_EQ(p->nz, 1);
	int used = 0;
	for (const CSphereCell& c : p->Cells) used += c.Used;
	EXPECT_EQ(used, 8);
	for (int i = 0; i < 4; i++) {
		const CSphereCell& c = p->Cells[i + 4 * 1];
		EXPECT_EQ(c.Used, 1);
		EXPECT_FLOAT_EQ(c.Center.x, 10.5f + static_cast<float>(i));
		EXPECT_FLOAT_EQ(c.Center.y, 21.5f);
		EXPECT_FLOAT_EQ(c.Center.z, 30.5f);
		EXPECT_FLOAT_EQ(c.Radius, 2.0f);
	}
	EXPECT_EQ(p->Cells[0 + 4 * 2].Used, 0);
	// Vertex codes: x cell trunc(dx * 3 / 4), y cell trunc(dy * 1 / 2), z cell 0; only the maximum reaches the last
	// cell of an axis.
	const short codes[5] = {0, 3 | (1 << 2), 1, 3, 0 | (0 << 2)};
	for (int v = 0; v < 5; v++) EXPECT_EQ(m->Vertices[v].group, codes[v]) << v;
	// Face codes: the third corner's when it matches one of the others, else the second's when the first two match,
	// else the first's.
	EXPECT_EQ(m->Faces[0].cell, 0); // codes 0, 13, 1: none match -> first
	EXPECT_EQ(m->Faces[1].cell, 1); // codes 1, 3, 0: none -> first
	EXPECT_EQ(m->Faces[2].cell, 0); // codes 0, 1, 3 -> first
	delete p;

	auto flat = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0.5f, 0, 0)}, {{0, 1, 2}});
	p = flat->CreateSpherePartition(2);
	EXPECT_EQ(flat->Faces[0].cell, static_cast<unsigned char>(flat->Vertices[2].group));
	delete p;

	CSpherePartition* q = m->CreateSpherePartition(10);
	EXPECT_EQ(q->nx, 4);
	EXPECT_EQ(q->ny, 4);
	EXPECT_EQ(q->nz, 2);
	EXPECT_FLOAT_EQ(q->Cells[0].Radius, 2.0f * 4.0f / 4.0f);
	delete q;
}

TEST(SpherePartition, FaceCellRuleTable) {
	// Corner codes through the x cell only: vertices at x = 0, 1, 2, 3 of a box 3 wide fall in cells 0 .. 3.
	struct Case {
		int c0, c1, c2, expected;
	} cases[] = {{0, 1, 1, 1}, {2, 1, 2, 2}, {3, 3, 1, 3}, {0, 1, 2, 0}, {2, 2, 2, 2}};
	for (const Case& c : cases) {
		auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(2, 0, 0), Vec(3, 0, 0)}, {{c.c0, c.c1, c.c2}});
		CSpherePartition* p = m->CreateSpherePartition(4);
		EXPECT_EQ(m->Faces[0].cell, c.expected) << c.c0 << c.c1 << c.c2;
		delete p;
	}
}

TEST(SphereFaceData, EdgesAreOwnedByTheirFirstFace) {
	// Two triangles sharing 0-2 in opposite directions; the second has its own copy of vertex 2 at the same place.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 0, 1), Vec(0, 0, 1), Vec(1, 0, 1)}, {{0, 1, 2}, {0, 4, 3}});
	m->Faces[1].Init(0, 4, 3); // runs 0 -> 4, that is 0 -> 2: the reverse of the first face's 2 -> 0
	m->SetFaces();
	m->Coo = Vec(10, 0, 0);
	m->CalculateSphereFaceOnCoef1();
	const CFace& a = m->Faces[0];
	const CFace& b = m->Faces[1];
	EXPECT_EQ(a.f01, 1);
	EXPECT_EQ(a.f12, 1);
	EXPECT_EQ(a.f20, 1);
	EXPECT_EQ(b.f01, 0); // stored as 2 -> 0 by the first face
	EXPECT_EQ(b.f12, 1);
	EXPECT_EQ(b.f20, 1);
	ASSERT_NE(m->FaceEdges, nullptr);
	EXPECT_EQ(m->FaceEdges->nList, 5);
	// Bounding data of the first face: radius about the centroid, then the centre and half extents of the
	// transformed corners.
	const float cx = 2.0f / 3.0f, cz = 1.0f / 3.0f;
	EXPECT_NEAR(a.work, std::sqrt(cx * cx + cz * cz), 1e-6f);
	EXPECT_NEAR(a.Map[0].x, 10.0f + cx, 1e-5f);
	EXPECT_NEAR(a.Map[0].y, 0.0f, 1e-6f);
	EXPECT_NEAR(a.Map[1].x, cz, 1e-6f);
	EXPECT_NEAR(a.Map[1].y, cx, 1e-5f); // max(cx - 10.0 .. ) in x: centre 10.667, corners 10 .. 11
	EXPECT_NEAR(a.Map[2].x, 0.0f, 1e-6f);
	EXPECT_NEAR(a.Map[2].y, 1.0f - cz, 1e-6f); // corners z 0 .. 1 about 1/3
	// A second call replaces the edge list rather than adding to it.
	m->CalculateSphereFaceOnCoef1();
	EXPECT_EQ(m->FaceEdges->nList, 5);
}
