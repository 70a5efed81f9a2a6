// Ordering of faces, vertices and keys into slices along the longest axis.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// n vertices at x = 0, 1, ..., n - 1 (y and z small), faces (i, i+1, i+2), one morph key per vertex at its
// position moved by (0, 0, 10).
MeshPtr Strip(int n, bool shuffled) {
	std::vector<int> xs(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) xs[static_cast<size_t>(i)] = i;
	if (shuffled)
		for (int i = n - 1; i > 0; i--)
			std::swap(xs[static_cast<size_t>(i)], xs[static_cast<size_t>((i * 7919) % (i + 1))]);
	MeshPtr m(new CObject3D());
	m->Init(n, n - 2);
	for (int i = 0; i < n; i++) {
		const float x = static_cast<float>(xs[static_cast<size_t>(i)]);
		m->Vertices[i].Stok = Vec(x, (i % 2) * 0.5f, (i % 3) * 0.25f);
		m->Vertices[i].tag2 = xs[static_cast<size_t>(i)]; // identity of the vertex
	}
	for (int i = 0; i < n - 2; i++) {
		m->Faces[i].Init(i, i + 1, i + 2);
		m->Faces[i].nL = i;
	}
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[static_cast<size_t>(n)]();
	for (int i = 0; i < n; i++) {
		const CVector& p = m->Vertices[i].Stok;
		m->Keys[0][i].InitStok(p.x, p.y, p.z + 10);
	}
	m->SetFaces();
	return m;
}

struct Corners {
	CVector p[3];
};

std::vector<Corners> FaceCorners(const CObject3D* m) {
	std::vector<Corners> r;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		r.push_back({{m->Vertices[f.i0].Stok, m->Vertices[f.i1].Stok, m->Vertices[f.i2].Stok}});
	}
	return r;
}

} // namespace

TEST(ReorderY, SmallMeshUnchanged) {
	MeshPtr m = Strip(255, true);
	const CVector first = m->Vertices[0].Stok;
	EXPECT_EQ(m->ReorderY(), 255);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, first, 0);
	EXPECT_EQ(m->Faces[10].nL, 10);
	EXPECT_EQ(m->ReorderYFaces(), 255);
}

TEST(ReorderY, LongMeshAlongXReturnsItsWindow) {
	MeshPtr m = Strip(1000, false);
	EXPECT_EQ(m->ReorderY(), 2);
	// Vertices already sorted by x keep their places; so do the faces.
	for (int i = 0; i < 1000; i++) EXPECT_EQ(m->Vertices[i].tag2, i);
	for (int i = 0; i < m->nFaces; i++) EXPECT_EQ(m->Faces[i].nL, i);
	for (int i = 0; i < m->nFaces; i++) EXPECT_FLOAT_EQ(m->Faces[i].work, (3.0f * i + 3) * 0.33333334f);
}

TEST(ReorderY, EveryFaceAndKeyStillMatchesAfterReordering) {
	MeshPtr m = Strip(1000, true);
	// Remember, by face identity (nL), the positions of its corners.
	std::vector<Corners> before = FaceCorners(m.get());
	const int w = m->ReorderY();
	EXPECT_GE(w, 1);
	EXPECT_LE(w, 2);
	ASSERT_EQ(m->nVertices, 1000);
	ASSERT_EQ(m->nFaces, 998);
	std::vector<bool> seen(998, false);
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		ASSERT_FALSE(seen[static_cast<size_t>(f.nL)]);
		seen[static_cast<size_t>(f.nL)] = true;
		const Corners& c = before[static_cast<size_t>(f.nL)];
		EXPECT_VEC_NEAR(f.p0->Stok, c.p[0], 0);
		EXPECT_VEC_NEAR(f.p1->Stok, c.p[1], 0);
		EXPECT_VEC_NEAR(f.p2->Stok, c.p[2], 0);
		EXPECT_EQ(f.p0, &m->Vertices[f.i0]);
	}
	// Vertices come out sorted along x up to the order inside one slice, and each key entry follows its vertex.
	for (int i = 0; i < 1000; i++) {
		EXPECT_LE(std::abs(m->Vertices[i].tag2 - i), 1);
		EXPECT_VEC_NEAR(m->Keys[0][i].Stok,
		                Vec(m->Vertices[i].Stok.x, m->Vertices[i].Stok.y, m->Vertices[i].Stok.z + 10), 0);
	}
	// Faces in slice order: their keys never go back by a slice width, (997 + 0.002) / 511.
	for (int i = 1; i < m->nFaces; i++) EXPECT_GE(m->Faces[i].work, m->Faces[i - 1].work - 1.952f);
}

TEST(ReorderY, FacesInOneThinSlabLeaveTheOrder) {
	// 300 vertices spread along x, but every face uses three vertices near x = 0.
	MeshPtr m(new CObject3D());
	m->Init(300, 10);
	for (int i = 0; i < 300; i++) m->Vertices[i].Stok = Vec(static_cast<float>(299 - i), 0, 0);
	for (int i = 0; i < 10; i++) m->Faces[i].Init(299, 298, 297);
	m->SetFaces();
	EXPECT_EQ(m->ReorderY(), 300);
	EXPECT_FLOAT_EQ(m->Vertices[0].Stok.x, 299);
	EXPECT_FLOAT_EQ(m->Faces[4].work, 1.0f);
}

TEST(ReorderY, AxisChoice) {
	struct Case {
		const char* what;
		CVector ext;
		int axis;
	} cases[] = {
	    {"x and y equal", Vec(50, 50, 10), 0},
	    {"y and z equal, x smaller", Vec(10, 50, 50), 1},
	    {"z longest", Vec(10, 20, 50), 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Vertices along the diagonal of the box, stored in reverse: sorting by the chosen axis reverses them.
		MeshPtr m(new CObject3D());
		m->Init(400, 398);
		for (int i = 0; i < 400; i++) {
			const float t = static_cast<float>(399 - i) / 399.0f;
			// Only the chosen axis runs monotonically; the others zig-zag so they would not sort the same way.
			const float zig = (i % 2) ? 1.0f : 0.0f;
			m->Vertices[i].Stok =
			    Vec(c.axis == 0 ? t * c.ext.x : zig * c.ext.x, c.axis == 1 ? t * c.ext.y : zig * c.ext.y,
			        c.axis == 2 ? t * c.ext.z : zig * c.ext.z);
			m->Vertices[i].tag2 = i;
		}
		for (int i = 0; i < 398; i++) m->Faces[i].Init(i, i + 1, i + 2);
		m->SetFaces();
		m->ReorderY();
		EXPECT_EQ(m->Vertices[0].tag2, 399);
		EXPECT_EQ(m->Vertices[399].tag2, 0);
	}
}

TEST(ReorderY, FacesVariantSizesItsWindowFromFacesAndEdges) {
	// Sorted strip: a slice holds about two faces and the six corners that fall in it, and edges of length 1 to
	// 2.3 give R = int(0.01 x 2.3) -> 1.
	MeshPtr s = Strip(1000, false);
	const int ws = s->ReorderYFaces();
	EXPECT_GE(ws, 6);
	EXPECT_LE(ws, 10);
	// Shuffled strip: edges from about 1 to about 1000 units long multiply the window by R = int(0.01 x ratio).
	MeshPtr m = Strip(1000, true);
	std::vector<Corners> before = FaceCorners(m.get());
	const int w = m->ReorderYFaces();
	EXPECT_GT(w, ws);
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		EXPECT_VEC_NEAR(f.p0->Stok, before[static_cast<size_t>(f.nL)].p[0], 0);
		EXPECT_VEC_NEAR(f.p2->Stok, before[static_cast<size_t>(f.nL)].p[2], 0);
	}
	for (int i = 0; i < 1000; i++) EXPECT_FLOAT_EQ(m->Vertices[i].mass, m->Vertices[i].Stok.x);
}
