// Face adjacency: stored links by index and by position, and the reverse-edge lookups.
#include <climits>
#include <cstring>
#include <vector>

#include "MeshTestUtil.h"
#include "base/Tolerances.h"

using namespace meshtest;

namespace {

struct Links {
	int f01, f12, f20;
};

void ExpectLinks(CObject3D* m, std::initializer_list<Links> want) {
	int i = 0;
	for (const Links& l : want) {
		SCOPED_TRACE(i);
		EXPECT_EQ(m->Faces[i].f01, l.f01);
		EXPECT_EQ(m->Faces[i].f12, l.f12);
		EXPECT_EQ(m->Faces[i].f20, l.f20);
		i++;
	}
}

// Edge keys of every face into its Diffuse words and the lowest / highest face index per key.
std::vector<int> KeyTable(CObject3D* m) {
	const int nv = m->nVertices;
	std::vector<int> t(static_cast<size_t>(4 * nv));
	for (int k = 0; k < 2 * nv; k++) {
		t[static_cast<size_t>(k)] = INT_MAX / 2;
		t[static_cast<size_t>(2 * nv + k)] = -1;
	}
	for (int i = 0; i < m->nFaces; i++) {
		CFace& f = m->Faces[i];
		const int keys[3] = {f.i0 + f.i1, f.i1 + f.i2, f.i2 + f.i0};
		std::memcpy(static_cast<void*>(&f.Diffuse), keys, sizeof(keys));
		for (int k : keys) {
			if (i < t[static_cast<size_t>(k)]) t[static_cast<size_t>(k)] = i;
			if (i > t[static_cast<size_t>(2 * nv + k)]) t[static_cast<size_t>(2 * nv + k)] = i;
		}
	}
	return t;
}

} // namespace

TEST(Adjacency, OppositeAndSameWindingNeighbours) {
	const CVector p[4] = {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(1, 0, 1)};
	auto opposite = Make({p[0], p[1], p[2], p[3]}, {{0, 1, 2}, {2, 1, 3}});
	opposite->SetF012();
	ExpectLinks(opposite.get(), {{-1, 1, -1}, {0, -1, -1}});
	EXPECT_EQ(opposite->Face_12(0), 1);
	EXPECT_EQ(opposite->Face_01(1), 0);
	EXPECT_EQ(opposite->Face_01(0), -1);

	// Same direction along the shared edge: linked by index, but no face carries the reverse.
	auto same = Make({p[0], p[1], p[2], p[3]}, {{0, 1, 2}, {1, 2, 3}});
	same->SetF012();
	ExpectLinks(same.get(), {{-1, 1, -1}, {0, -1, -1}});
	EXPECT_EQ(same->Face_12(0), -1);
	EXPECT_EQ(same->Face_01(1), -1);
}

TEST(Adjacency, EdgeSharedByThreeFacesLinksLowestOther) {
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, -1, 0), Vec(0, 0, 1)},
	              {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}, {1, 0, 2}});
	m->SetF012();
	EXPECT_EQ(m->Faces[0].f01, 1);
	EXPECT_EQ(m->Faces[1].f01, 0);
	EXPECT_EQ(m->Faces[2].f01, 0);
	EXPECT_EQ(m->Faces[3].f01, 0);
	// Only faces 2 and 3 carry 1 -> 0; the lowest wins.
	EXPECT_EQ(m->Face_01(0), 2);
	EXPECT_EQ(m->Face_01(1), 2);
	// Faces 2 and 3 look for 0 -> 1, which faces 0 and 1 carry.
	EXPECT_EQ(m->Face_01(3), 0);
}

TEST(Adjacency, SeamCrossedOnlyByPosition) {
	// Face 1 repeats the two corners of the shared edge as vertices of its own, as along a texture seam.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(0, 0, 1), Vec(1, 0, 0), Vec(1, 0, 1)},
	              {{0, 1, 2}, {3, 4, 5}});
	m->Vertices[3].Map.x = 0.5f;
	m->Faces[0].tag = 4;
	m->Faces[1].tag = 9;
	m->Faces[0].nL = m->Faces[1].nL = 77;
	m->SetF012();
	ExpectLinks(m.get(), {{-1, -1, -1}, {-1, -1, -1}});
	EXPECT_EQ(m->Face_12(0), -1);
	EXPECT_EQ(m->FaceClose_12(0), 1);
	EXPECT_EQ(m->FaceClose_01(1), 0);
	EXPECT_EQ(m->FaceClose_20(1), -1);
	EXPECT_EQ(m->Face_12QZ(0, 0, 2), 1); // by position

	m->Modified = 0;
	m->SetF012Near();
	ExpectLinks(m.get(), {{-1, 1, -1}, {0, -1, -1}});
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(m->Faces[i].tag, 0);
		EXPECT_EQ(m->Faces[i].nL, i);
	}
	EXPECT_EQ(m->Modified, 1);
	EXPECT_EQ(m->nVertices, 6); // the mesh itself keeps its vertices
}

TEST(Adjacency, NearLinksOnLargerMeshMatchIndexLinksOfWeldedGrid) {
	// A grid whose every face owns its corners: by position it must link exactly like the shared grid.
	auto shared = Grid(20, 0.25f);
	MeshPtr own(new CObject3D());
	own->Init(3 * shared->nFaces, shared->nFaces);
	for (int i = 0; i < shared->nFaces; i++) {
		const CFace& f = shared->Faces[i];
		own->Vertices[3 * i].Stok = shared->Vertices[f.i0].Stok;
		own->Vertices[3 * i + 1].Stok = shared->Vertices[f.i1].Stok;
		own->Vertices[3 * i + 2].Stok = shared->Vertices[f.i2].Stok;
		own->Faces[i].Init(3 * i, 3 * i + 1, 3 * i + 2);
	}
	own->SetFaces();
	shared->SetF012();
	own->SetF012Near();
	for (int i = 0; i < shared->nFaces; i++) {
		ASSERT_EQ(own->Faces[i].f01, shared->Faces[i].f01) << i;
		ASSERT_EQ(own->Faces[i].f12, shared->Faces[i].f12) << i;
		ASSERT_EQ(own->Faces[i].f20, shared->Faces[i].f20) << i;
	}
}

TEST(Adjacency, KeyTableLookupsAndWindowedSearch) {
	// Face 0 repeats vertex 0 on its edge 01, so the reverse of that edge is the edge itself.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)}, {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 0, 3}});
	std::vector<int> t = KeyTable(m.get());
	EXPECT_EQ(m->Face_01Q(0, t.data()), 0);
	EXPECT_EQ(m->Face_01(0), -1);
	m->SetF012();
	EXPECT_NE(m->Faces[0].f01, 0);
	// Face 2's edge 01 runs 0 -> 1. Face 0 carries 1 -> 0 on its edge 20, which the full lookup finds; the keyed
	// lookup tests only face 0's first edge of that key (its edge 12, 0 -> 1) and goes on to face 1.
	EXPECT_EQ(m->Face_01(2), 0);
	EXPECT_EQ(m->Face_01Q(2, t.data()), 1);
	// Downward first from f - 1, then upward; with f = low only upward.
	EXPECT_EQ(m->Face_01QZ(2, 0, 4), 1);
	EXPECT_EQ(m->Face_01QZ(2, 2, 4), 3);
	EXPECT_EQ(m->Face_01QZ(2, 2, 3), -1);
}

TEST(Adjacency, WorkHoldsSquaredNormalAndEmptyMeshIsHarmless) {
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1)}, {{0, 1, 2}, {0, 1, 2}});
	m->Faces[0].Norm = Vec(0, 2, 0);
	m->Faces[1].Norm = Vec(0, 0, 0);
	m->SetWF012();
	EXPECT_FLOAT_EQ(m->Faces[0].work, 4.0f);
	EXPECT_FLOAT_EQ(m->Faces[1].work, 0.0f);
	EXPECT_EQ(m->Faces[0].f01, 1);

	CObject3D empty;
	empty.SetF012();
	empty.SetF012Near();
	EXPECT_EQ(empty.nFaces, 0);

	CVector a = Vec(0, 0, 0), b = Vec(0.0009f, 0, 0), c = Vec(0.0011f, 0, 0);
	EXPECT_TRUE(ABClose(a, b));
	EXPECT_FALSE(ABClose(a, c));
}
