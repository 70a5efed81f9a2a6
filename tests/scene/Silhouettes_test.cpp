// The silhouette cards: the eight-band strip of a cube, the three merged cards and what they keep of the source,
// the extents quad of a narrow object, the edge walk by itself, and degenerate objects (flat, empty, not a
// number, past an int's range) giving finite cards whose indices stay in range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "StructureTestUtil.h"
#include "generators/Generator.h"

namespace {

class Silhouettes : public testing::Test {
protected:
	static inline ZEB* scene = nullptr;
	static void SetUpTestSuite() { scene = NewScene(); }
	static void TearDownTestSuite() {
		DeleteScene(scene);
		scene = nullptr;
	}
	void SetUp() override { ASSERT_TRUE(scene); }

	static OwnedMesh Card(CObject3D* source, const CMatrix& R = CMatrix()) {
		return OwnedMesh(scene->Create3DSilhouettePartial(source, R));
	}
};

CVector At(const CObject3D* m, int v) {
	return m->Vertices[v].Stok;
}

// Every rest position, normal and texture coordinate finite, every face index a vertex of the mesh.
void ExpectSound(const CObject3D* m, const char* what) {
	for (int v = 0; v < m->nVertices; v++) {
		const CVertex& x = m->Vertices[v];
		for (float c : {x.Stok.x, x.Stok.y, x.Stok.z, x.Norm.x, x.Norm.y, x.Norm.z, x.Map.x, x.Map.y})
			ASSERT_TRUE(std::isfinite(c)) << what << ": vertex " << v;
	}
	for (int f = 0; f < m->nFaces; f++)
		for (int i : {m->Faces[f].i0, m->Faces[f].i1, m->Faces[f].i2}) {
			ASSERT_GE(i, 0) << what << ": face " << f;
			ASSERT_LT(i, m->nVertices) << what << ": face " << f;
		}
}

// The extents quad: (minX, minY), (maxX, minY), (minX, maxY), (maxX, maxY), faces (0, 1, 2) and (2, 1, 3).
void ExpectQuad(const CObject3D* m, float minX, float maxX, float minY, float maxY) {
	ASSERT_EQ(m->nVertices, 4);
	ASSERT_EQ(m->nFaces, 2);
	const CVector corners[4] = {{minX, minY, 0}, {maxX, minY, 0}, {minX, maxY, 0}, {maxX, maxY, 0}};
	for (int v = 0; v < 4; v++) EXPECT_TRUE(At(m, v).Compare(corners[v], 1e-6f)) << "corner " << v;
	EXPECT_EQ(m->Faces[0].i0, 0);
	EXPECT_EQ(m->Faces[0].i1, 1);
	EXPECT_EQ(m->Faces[0].i2, 2);
	EXPECT_EQ(m->Faces[1].i0, 2);
	EXPECT_EQ(m->Faces[1].i1, 1);
	EXPECT_EQ(m->Faces[1].i2, 3);
}

} // namespace

TEST_F(Silhouettes, CubeGivesAnEightRowStripStoppingOneStepBelowTheTop) {
	OwnedMesh cube(MakeBox(CVector{-1, -1, -1}, CVector{1, 1, 1}));
	cube->Coo.Init(3, 4, 5);
	cube->Rot.Init(10, 20, 30);
	cube->Status = 7;
	cube->nPlanes = 3;
	OwnedMesh card = Card(cube.get());
	ASSERT_EQ(card->nVertices, 16);
	ASSERT_EQ(card->nFaces, 14);
	for (int k = 0; k < 8; k++) {
		const float y = -1.0f + 0.25f * static_cast<float>(k);
		EXPECT_TRUE(At(card.get(), 2 * k).Compare(CVector{-1, y, 0}, 1e-6f)) << "row " << k;
		EXPECT_TRUE(At(card.get(), 2 * k + 1).Compare(CVector{1, y, 0}, 1e-6f)) << "row " << k;
	}
	for (int k = 0; k < 7; k++) {
		const CFace& a = card->Faces[2 * k];
		const CFace& b = card->Faces[2 * k + 1];
		EXPECT_TRUE(a.i0 == 2 * k && a.i1 == 2 * k + 1 && a.i2 == 2 * k + 2) << "face " << 2 * k;
		EXPECT_TRUE(b.i0 == 2 * k + 2 && b.i1 == 2 * k + 1 && b.i2 == 2 * k + 3) << "face " << 2 * k + 1;
	}
	EXPECT_EQ(card->Status, 2);
	EXPECT_TRUE(card->Coo == cube->Coo);
	EXPECT_TRUE(card->Rot == cube->Rot);
	EXPECT_EQ(card->nPlanes, 0);
	// the source keeps its band coordinates: x truncated, y the band, z as turned
	EXPECT_TRUE(cube->Vertices[7].Calc == (CVector{1, 8, 1}));
	EXPECT_TRUE(cube->Vertices[0].Calc == (CVector{-1, 0, -1}));
	ExpectSound(card.get(), "cube");
}

TEST_F(Silhouettes, ThreeCardsAtThirdTurnsAreMergedAndKeepTheSourcesKind) {
	OwnedMesh cube(MakeBox(CVector{-1, -1, -1}, CVector{1, 1, 1}));
	cube->Coo.Init(1, 2, 3);
	cube->Rot.Init(0, 45, 0);
	cube->nPlanes = 2;
	for (int kind : {0, 5}) {
		cube->Status = kind;
		OwnedMesh all(scene->Create3DSilhouette(cube.get()));
		ASSERT_EQ(all->nVertices, 48) << "kind " << kind;
		ASSERT_EQ(all->nFaces, 42) << "kind " << kind;
		EXPECT_EQ(all->Status, kind) << "each card had 2";
		EXPECT_TRUE(all->Coo == cube->Coo);
		EXPECT_TRUE(all->Rot == cube->Rot);
		EXPECT_EQ(all->nPlanes, 0);
		ExpectSound(all.get(), "three cards");
		for (int c = 0; c < 3; c++) {
			// card c lies in the plane its turn takes to z = 0, its faces name its own sixteen vertices
			CMatrix R;
			R.RotationDegre(0.0f, 120.0f * static_cast<float>(c), 0.0f);
			for (int v = 16 * c; v < 16 * c + 16; v++) {
				const CVector t = TransformPoint(At(all.get(), v), R);
				EXPECT_NEAR(t.z, 0.0f, 1e-5f) << "card " << c << " vertex " << v;
				EXPECT_NEAR(t.y, -1.0f + 0.25f * static_cast<float>((v - 16 * c) / 2), 1e-5f) << "card " << c;
			}
			for (int f = 14 * c; f < 14 * c + 14; f++)
				for (int i : {all->Faces[f].i0, all->Faces[f].i1, all->Faces[f].i2}) {
					EXPECT_GE(i, 16 * c) << "face " << f;
					EXPECT_LT(i, 16 * c + 16) << "face " << f;
				}
		}
	}
	ASSERT_TRUE(scene->Generator);
	EXPECT_EQ(scene->Generator->maxVertices, 150000);
	EXPECT_EQ(scene->Generator->maxFaces, 50000);
}

TEST_F(Silhouettes, NarrowObjectGivesTheQuadOfItsFloatExtents) {
	OwnedMesh post(MakeBox(CVector{-0.4f, -1.5f, -0.3f}, CVector{0.45f, 0.5f, 0.3f}));
	OwnedMesh card = Card(post.get());
	// the box is made about its centre: x from -0.425 to 0.425, y from -1 to 1
	ExpectQuad(card.get(), -0.425f, 0.425f, -1.0f, 1.0f);
	EXPECT_EQ(card->Status, 2);
}

TEST_F(Silhouettes, EdgeWalkRecordsEachBandItCrossesAndNothingWithinOne) {
	OwnedMesh m(new CObject3D);
	m->Init(2, 0);
	struct Case {
		CVector a, b;
		int min[8], max[8];
	};
	const int N = 10000, X = -10000;
	const float huge = 3.0e9f, nan = std::numeric_limits<float>::quiet_NaN();
	const Case cases[] = {
	    // n = 4: rows 0..4 at x = -3 + 2i
	    {{-3, 0, 0}, {5, 4, 0}, {-3, -1, 1, 3, 5, N, N, N}, {-3, -1, 1, 3, 5, X, X, X}},
	    // downwards, through band 8 (never recorded) and negative rows (skipped)
	    {{2, 10, 0}, {2, -6, 0}, {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2}},
	    // both ends in one band: n = 0
	    {{3, 2.5f, 0}, {7, 2.9f, 0}, {N, N, N, N, N, N, N, N}, {X, X, X, X, X, X, X, X}},
	    // no number, and x past an int's range: nothing converted, nothing recorded
	    {{nan, 0, 0}, {nan, 3, 0}, {N, N, N, N, N, N, N, N}, {X, X, X, X, X, X, X, X}},
	    {{0, nan, 0}, {0, 3, 0}, {N, N, N, N, N, N, N, N}, {X, X, X, X, X, X, X, X}},
	    {{huge, 0, 0}, {huge, 3, 0}, {N, N, N, N, N, N, N, N}, {X, X, X, X, X, X, X, X}},
	};
	for (const Case& c : cases) {
		m->Vertices[0].Calc = c.a;
		m->Vertices[1].Calc = c.b;
		int lo[8], hi[8];
		for (int j = 0; j < 8; j++) lo[j] = N, hi[j] = X;
		scene->SilhouetteLine(m.get(), 0, 1, lo, hi);
		for (int j = 0; j < 8; j++) {
			EXPECT_EQ(lo[j], c.min[j]) << "from " << c.a.x << "," << c.a.y << " band " << j;
			EXPECT_EQ(hi[j], c.max[j]) << "from " << c.a.x << "," << c.a.y << " band " << j;
		}
	}
	// an end that names no vertex
	int lo[8], hi[8];
	for (int j = 0; j < 8; j++) lo[j] = N, hi[j] = X;
	m->Vertices[0].Calc = CVector{0, 0, 0};
	for (int bad : {-1, 2}) {
		scene->SilhouetteLine(m.get(), 0, bad, lo, hi);
		scene->SilhouetteLine(m.get(), bad, 0, lo, hi);
	}
	for (int j = 0; j < 8; j++) EXPECT_TRUE(lo[j] == N && hi[j] == X) << "band " << j;
}

TEST_F(Silhouettes, DegenerateObjectsGiveFiniteCards) {
	// flat: every vertex at one height; no band height, the extents quad of no height
	OwnedMesh flat(MakeBox(CVector{-2, 0, -2}, CVector{2, 0, 2}));
	OwnedMesh flatCard = Card(flat.get());
	ExpectQuad(flatCard.get(), -2, 2, 0, 0);
	ExpectSound(flatCard.get(), "flat");
	OwnedMesh flatAll(scene->Create3DSilhouette(flat.get()));
	EXPECT_EQ(flatAll->nVertices, 12);
	ExpectSound(flatAll.get(), "flat, three cards");

	// empty: no card at all instead of one spanning the initial extents
	OwnedMesh empty(new CObject3D);
	empty->Status = 4;
	OwnedMesh emptyCard = Card(empty.get());
	EXPECT_EQ(emptyCard->nVertices, 0);
	EXPECT_EQ(emptyCard->nFaces, 0);
	OwnedMesh emptyAll(scene->Create3DSilhouette(empty.get()));
	EXPECT_EQ(emptyAll->nVertices, 0);
	EXPECT_EQ(emptyAll->nFaces, 0);
	EXPECT_EQ(emptyAll->Status, 4);

	// a vertex that is not a number, and one far past an int's range
	for (float odd : {std::numeric_limits<float>::quiet_NaN(), 1.0e10f}) {
		OwnedMesh cube(MakeBox(CVector{-1, -1, -1}, CVector{1, 1, 1}));
		cube->Vertices[3].Stok.x = odd;
		OwnedMesh card = Card(cube.get());
		EXPECT_GT(card->nVertices, 0) << odd;
		ExpectSound(card.get(), std::isnan(odd) ? "not a number" : "far");
		OwnedMesh all(scene->Create3DSilhouette(cube.get()));
		ExpectSound(all.get(), std::isnan(odd) ? "not a number, three cards" : "far, three cards");
	}
	EXPECT_EQ(scene->Create3DSilhouette(nullptr), nullptr);
	EXPECT_EQ(scene->Create3DSilhouettePartial(nullptr, CMatrix()), nullptr);
}
