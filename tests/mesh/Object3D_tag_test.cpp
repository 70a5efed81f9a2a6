// Face tagging: region floods, plane selections, numbering and connected parts of a selection.
#include <cmath>
#include <set>

#include "MeshTestUtil.h"
#include "base/Tolerances.h"

using namespace meshtest;

namespace {

// The 24-vertex cube with its corners shared: 8 vertices, 12 consistently wound faces.
MeshPtr Cube8(float h = 0.5f, float shift = 0.0f) {
	auto c = Cube24(h);
	MeshPtr m(new CObject3D());
	m->Init(8, 12);
	auto corner = [&](int v) {
		const CVector& p = c->Vertices[v].Stok;
		return (p.x > 0 ? 1 : 0) + (p.y > 0 ? 2 : 0) + (p.z > 0 ? 4 : 0);
	};
	for (int k = 0; k < 8; k++)
		m->Vertices[k].Stok = Vec((k & 1 ? h : -h) + shift, k & 2 ? h : -h, k & 4 ? h : -h);
	for (int i = 0; i < 12; i++) {
		const CFace& f = c->Faces[i];
		m->Faces[i].Init(corner(f.i0), corner(f.i1), corner(f.i2));
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

// Two meshes into one (indices of the second shifted).
MeshPtr Join(CObject3D* a, CObject3D* b) {
	MeshPtr m(new CObject3D());
	m->Init(a->nVertices + b->nVertices, a->nFaces + b->nFaces);
	for (int i = 0; i < a->nVertices; i++) m->Vertices[i].Stok = a->Vertices[i].Stok;
	for (int i = 0; i < b->nVertices; i++) m->Vertices[a->nVertices + i].Stok = b->Vertices[i].Stok;
	for (int i = 0; i < a->nFaces; i++) m->Faces[i].Init(a->Faces[i].i0, a->Faces[i].i1, a->Faces[i].i2);
	for (int i = 0; i < b->nFaces; i++) {
		const CFace& f = b->Faces[i];
		m->Faces[a->nFaces + i].Init(f.i0 + a->nVertices, f.i1 + a->nVertices, f.i2 + a->nVertices);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

// Square [x0, x0 + 1] x [0, 1] in the plane y = h, two triangles.
MeshPtr Square(float x0, float h) {
	auto m = Make({Vec(x0, h, 0), Vec(x0 + 1, h, 0), Vec(x0 + 1, h, 1), Vec(x0, h, 1)}, {{0, 1, 2}, {0, 2, 3}});
	m->CalculateNormals(-1);
	return m;
}

} // namespace

TEST(Tagging, CubeSidesNumbered) {
	auto m = Cube8();
	EXPECT_EQ(m->SetTag(0x1000000), 7);
	std::set<int> seen;
	for (int s = 0; s < 6; s++) {
		EXPECT_EQ(m->Faces[2 * s].tag, m->Faces[2 * s + 1].tag) << s;
		seen.insert(m->Faces[2 * s].tag);
	}
	EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6}));
	EXPECT_EQ(m->Faces[0].tag, 1); // numbered in the order of their lowest face

	// The same numbering through the stored links.
	for (int i = 0; i < 12; i++) m->Faces[i].tag = 0;
	m->SetF012();
	int k = 1;
	for (int d = 0; d < 12; d++)
		if (m->Faces[d].tag == 0) m->TagCoplanarFacesSet(d, d, k++);
	EXPECT_EQ(k, 7);

	// The planes numbering and bulk setters.
	EXPECT_EQ(m->SetTag(0x20000000), 7);
	m->SetTag(0x2000000 | 0x4000000 | 0x8000000 | 0x10000000 | 0x12345);
	EXPECT_EQ(m->Faces[3].tag, 0x12345);
	EXPECT_EQ(m->Faces[3].sel, 0x45);
	EXPECT_EQ(m->Faces[3].tag2, 0x2345);
	EXPECT_EQ(m->Vertices[7].tag, 0x12345);
	EXPECT_EQ(m->SetTag(0x2000000), 0);
}

TEST(Tagging, PlaneSelectionIgnoresConnectivity) {
	auto a = Square(0, 0), b = Square(2, 0), c = Square(0, 1);
	auto ab = Join(a.get(), b.get());
	ab->TagCoplanarOnlyFaces(0, 3);
	for (int i = 0; i < 4; i++) EXPECT_EQ(ab->Faces[i].tag, 3) << i;
	for (int i = 0; i < 4; i++) ab->Faces[i].tag = 0;
	ab->TagCoplanarFaces(0, 0, 3);
	EXPECT_EQ(ab->Faces[1].tag, 3);
	EXPECT_EQ(ab->Faces[2].tag, 0);
	EXPECT_EQ(ab->Faces[3].tag, 0);

	auto ac = Join(a.get(), c.get());
	ac->TagCoplanarOnlyFaces(0, 3);
	ac->Tag2CoplanarOnlyFaces(0, 5);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(ac->Faces[i].tag, i < 2 ? 3 : 0) << i;
		EXPECT_EQ(ac->Faces[i].tag2, i < 2 ? 5 : 0) << i;
	}
	// Started on a tagged face, a flood tags nothing.
	ac->Faces[0].tag = 9;
	ac->Faces[1].tag = 0;
	ac->TagCoplanarFaces(0, 0, 4);
	EXPECT_EQ(ac->Faces[1].tag, 0);
}

TEST(Tagging, CoplanarityFollowsThePrecisionSet) {
	// Two triangles folded along their shared edge by an angle whose cosine lies between 1 - 1e-3 and 1 - 1e-5:
	// one plane within the normal tolerance, two planes within the high-precision one.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 1, 0.014f)}, {{0, 2, 1}, {1, 2, 3}});
	m->CalculateNormals(-1);
	const CVector &n0 = m->Faces[0].Norm, &n1 = m->Faces[1].Norm;
	const float cosine = n0.x * n1.x + n0.y * n1.y + n0.z * n1.z;
	ASSERT_GT(cosine, 1.0f - 1e-3f);
	ASSERT_LT(cosine, 1.0f - 1e-5f);
	struct Case {
		bool high;
		int second;
	};
	for (const Case& c : {Case{false, 1}, Case{true, 0}, Case{false, 1}}) {
		if (c.high) SetHighTolerances();
		m->Faces[0].tag = m->Faces[1].tag = 0;
		m->TagCoplanarFaces(0, 0, 1);
		SetNormalTolerances();
		EXPECT_EQ(m->Faces[0].tag, 1) << c.high;
		EXPECT_EQ(m->Faces[1].tag, c.second) << c.high;
	}
}

TEST(Tagging, DegenerateFaceJoinsWithoutCarryingTheFlood) {
	// Square A in y = 0, a zero-area triangle D on its edge x = 1, and a triangle B in the plane x = 1 beyond it.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 0, 1), Vec(0, 0, 1), Vec(1, 0, 0.5f), Vec(1, 1, 0.25f)},
	              {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {4, 1, 5}});
	m->CalculateNormals(-1);
	ASSERT_EQ(m->Faces[2].Norm.Norme(), 0.0f);
	m->TagCoplanarFaces(0, 0, 1);
	EXPECT_EQ(m->Faces[0].tag, 1);
	EXPECT_EQ(m->Faces[1].tag, 1);
	EXPECT_EQ(m->Faces[2].tag, 1);
	EXPECT_EQ(m->Faces[3].tag, 0);
	m->TagCoplanarFaces(3, 3, 2);
	EXPECT_EQ(m->Faces[3].tag, 2);

	m->TagCoplanarFaces2(0, 0, 1);
	EXPECT_EQ(m->Faces[1].tag2, 1);
	EXPECT_EQ(m->Faces[2].tag2, 0);
	EXPECT_EQ(m->Faces[3].tag2, 0);
}

TEST(Tagging, BentStripAgainstStartOrPreviousFace) {
	// Five quads, each turned 30 degrees about z from the one before.
	const int quads = 5;
	MeshPtr m(new CObject3D());
	m->Init(2 * (quads + 1), 2 * quads);
	float x = 0, y = 0;
	for (int k = 0; k <= quads; k++) {
		m->Vertices[2 * k].Stok = Vec(x, y, 0);
		m->Vertices[2 * k + 1].Stok = Vec(x, y, 1);
		const float a = 30.0f * k * 3.14159265f / 180.0f;
		x += std::cos(a);
		y += std::sin(a);
	}
	for (int k = 0; k < quads; k++) {
		m->Faces[2 * k].Init(2 * k, 2 * k + 2, 2 * k + 3);
		m->Faces[2 * k + 1].Init(2 * k, 2 * k + 3, 2 * k + 1);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	m->TagCoplanarFacesCool(0, 0, 1);
	for (int i = 0; i < 2 * quads; i++) EXPECT_EQ(m->Faces[i].tag, i < 4 ? 1 : 0) << i;
	for (int i = 0; i < 2 * quads; i++) m->Faces[i].tag = 0;
	m->SetF012();
	m->TagCoplanarFacesCool2(0, 0, 1);
	for (int i = 0; i < 2 * quads; i++) EXPECT_EQ(m->Faces[i].tag, 1) << i;
}

TEST(Tagging, MappingFloodStopsAtSeamThatLinksCross) {
	// Two triangles meeting along a seam: coincident corners, distinct records, different texture coordinates.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(0, 0, 1), Vec(1, 0, 0), Vec(1, 0, 1)},
	              {{0, 1, 2}, {3, 4, 5}});
	const float maps[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 0}, {1, 1}};
	for (int i = 0; i < 6; i++) {
		m->Vertices[i].Map.x = maps[i][0];
		m->Vertices[i].Map.y = maps[i][1];
	}
	m->SetF012Near();
	m->TagMappingCoordiantesFaces(0, 0, 1);
	EXPECT_EQ(m->Faces[1].tag, 0);
	m->Faces[0].tag = 0;
	m->TagCloseToCloseFaces2(0, 0, 1);
	EXPECT_EQ(m->Faces[1].tag, 1);
	// Continuous coordinates across the seam: the mapping flood crosses.
	m->Vertices[3].Map = m->Vertices[2].Map;
	m->Faces[0].tag = m->Faces[1].tag = 0;
	m->TagMappingCoordiantesFaces(0, 0, 1);
	EXPECT_EQ(m->Faces[1].tag, 1);
	// Index links do not join the seam's faces at all.
	m->Faces[0].tag = m->Faces[1].tag = 0;
	m->SetF012();
	m->TagCloseToCloseFaces2(0, 0, 1);
	EXPECT_EQ(m->Faces[1].tag, 0);
}

TEST(Tagging, ConnectedPartsOfSelection) {
	auto a = Cube8(), b = Cube8(0.5f, 3.0f);
	auto m = Join(a.get(), b.get());
	EXPECT_EQ(m->TagSelectingFacesClose(), 3);
	for (int i = 0; i < 24; i++) EXPECT_EQ(m->Faces[i].tag, i < 12 ? 1 : 2) << i;
	for (int i = 0; i < 24; i++) m->Faces[i].tag2 = i >= 12 ? 1 : 0;
	EXPECT_EQ(m->TagSelectingFacesClose(), 2);
	for (int i = 0; i < 24; i++) EXPECT_EQ(m->Faces[i].tag, i < 12 ? 0 : 1) << i;
	for (int i = 0; i < 24; i++) m->Faces[i].tag2 = 0;
	EXPECT_EQ(m->TagSelectingFacesCloseNear(), 3);
	EXPECT_EQ(m->Faces[5].nL, 5);

	// The sweeping variant spreads from every face holding the value.
	for (int i = 0; i < 24; i++) m->Faces[i].tag = 0;
	m->Faces[20].tag = 7;
	m->TagCloseToCloseFaces(0, 0, 7);
	for (int i = 0; i < 24; i++) EXPECT_EQ(m->Faces[i].tag, 7) << i;
}

TEST(Tagging, ObjectCoplanarFloodTracksRangeAndTagBarrier) {
	auto m = Grid(4);
	m->CalculateNormals(-1);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = i < 16 ? 0 : 1;
	m->SetWF012();
	m->TagFaceMin = m->TagFaceMax = 5;
	m->TagObjetCoplanarFacesTag(5, 5, -1, 0);
	EXPECT_EQ(m->TagFaceMin, 0);
	EXPECT_EQ(m->TagFaceMax, 15);
	for (int i = 0; i < m->nFaces; i++) EXPECT_EQ(m->Faces[i].tag2, i < 16 ? -1 : 0) << i;
}

TEST(Tagging, TopologyKeyOfVertices) {
	auto m = Make({Vec(2, 0, 0), Vec(0, -2, 0), Vec(0, 0, 1)}, {{0, 1, 2}});
	m->SetTagTopo();
	EXPECT_EQ(m->Vertices[0].tag2, (256 * 512 + 256) * 512 + 512);
	EXPECT_EQ(m->Vertices[1].tag2, (256 * 512 + 0) * 512 + 256);
	EXPECT_EQ(m->Vertices[2].tag2, (384 * 512 + 256) * 512 + 256);
}

TEST(Tagging, MappingContinuityFlood) {
	// A flat grid whose texture coordinates follow one linear map: one region; break the map on one corner and
	// the faces using it are left out.
	auto m = Grid(3);
	for (int i = 0; i < m->nVertices; i++) {
		m->Vertices[i].Stok.y = 1.0f; // off the origin: the frame of a face needs three independent corners
		m->Vertices[i].Map.x = m->Vertices[i].Stok.x * 0.25f;
		m->Vertices[i].Map.y = m->Vertices[i].Stok.z * 0.25f;
	}
	m->CalculateNormals(-1);
	m->TagCoplanarFacesMC(0, 0, 1);
	for (int i = 0; i < m->nFaces; i++) EXPECT_EQ(m->Faces[i].tag, 1) << i;
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 0;
	m->Vertices[15].Map.x += 0.5f; // the far corner (3, 3)
	m->TagCoplanarFacesMC(0, 0, 1);
	int tagged = 0;
	for (int i = 0; i < m->nFaces; i++) tagged += m->Faces[i].tag == 1;
	EXPECT_LT(tagged, m->nFaces);
	EXPECT_GE(tagged, m->nFaces - 2);
}

TEST(Tagging, TwoMillionFaceRegionWithoutRecursion) {
	auto m = Grid(1000);
	ASSERT_EQ(m->nFaces, 2000000);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].Norm = Vec(0, 1, 0);
	m->SetF012();
	m->TagCoplanarFacesSet(0, 0, 1);
	int tagged = 0;
	for (int i = 0; i < m->nFaces; i++) tagged += m->Faces[i].tag == 1;
	EXPECT_EQ(tagged, 2000000);
}

TEST(Tagging, NumberingEndsOnSeedThatFailsItsOwnTest) {
	// A stored normal of length 0.5 is neither unit nor degenerate: the face is not coplanar with itself.
	auto m = Square(0, 0);
	m->Faces[1].Norm = Vec(0, 0.5f, 0);
	EXPECT_EQ(m->SetTag(0x1000000), 3);
	EXPECT_EQ(m->Faces[0].tag, 1);
	EXPECT_EQ(m->Faces[1].tag, 2);
}
