// Normals: orientation, smooth and sharp variants, degenerate faces, tags, morph keys, seams and the
// coincident-vertex table. Expected normals are computed here from the corner positions.
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

CVector EngineNormal(const CVector& p0, const CVector& p1, const CVector& p2) {
	return UnitOf(Cross(Minus(p2, p0), Minus(p1, p0)));
}

CVector FaceNormalOf(const CObject3D* m, int f) {
	const CFace& F = m->Faces[f];
	return EngineNormal(m->Vertices[F.i0].Stok, m->Vertices[F.i1].Stok, m->Vertices[F.i2].Stok);
}

std::tuple<float, float, float> Key(const CVector& p) {
	return {p.x, p.y, p.z};
}

// Per position: the normalised sum of the unit normals of every face with a corner there.
std::map<std::tuple<float, float, float>, CVector> SmoothAtPositions(const CObject3D* m) {
	std::map<std::tuple<float, float, float>, CVector> sum;
	for (int f = 0; f < m->nFaces; f++) {
		const CVector n = FaceNormalOf(m, f);
		const CFace& F = m->Faces[f];
		for (int c : {F.i0, F.i1, F.i2}) {
			CVector& s = sum[Key(m->Vertices[c].Stok)];
			s = Vec(s.x + n.x, s.y + n.y, s.z + n.z);
		}
	}
	for (auto& kv : sum) kv.second = UnitOf(kv.second);
	return sum;
}

} // namespace

TEST(Normals, FlatSquareOrientation) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
	m->CalculateNormals(-1);
	// (P2 - P0) x (P1 - P0) = (1, 1, 0) x (1, 0, 0) = (0, 0, -1): the opposite of (P1 - P0) x (P2 - P0).
	for (int f = 0; f < 2; f++) EXPECT_VEC_NEAR(m->Faces[f].Norm, Vec(0, 0, -1), 1e-7);
	for (int v = 0; v < 4; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, Vec(0, 0, -1), 1e-7);
	// Every per-face variant agrees on the orientation.
	CFace& f = m->Faces[0];
	f.Norm = Vec(0, 0, 0);
	FaceNormalePrecalcBase(&f, m.get());
	EXPECT_VEC_NEAR(f.Norm, Vec(0, 0, -1), 1e-7);
	m->CalculateFaceNormals();
	EXPECT_VEC_NEAR(m->Faces[1].Norm, Vec(0, 0, -1), 1e-7);
	m->CalculateNormalsQuick();
	EXPECT_VEC_NEAR(m->Faces[0].Norm, Vec(0, 0, -1), 1e-7);
	EXPECT_VEC_NEAR(m->Vertices[3].Norm, Vec(0, 0, -1), 1e-7);
	m->Coo = Vec(0, 0, 4);
	m->Rot = Vec(0, 180, 0); // turned over: transformed normals point along +z
	m->Calculate();
	FaceNormalePrecalcBase2(&m->Faces[0], m.get());
	EXPECT_VEC_NEAR(m->Faces[0].NormCalc, Vec(0, 0, 1), 1e-6);
	m->Faces[1].NormCalc = Vec(0, 0, 0);
	m->CalculateFaceNormalsCalc();
	EXPECT_VEC_NEAR(m->Faces[1].NormCalc, Vec(0, 0, 1), 1e-6);
}

TEST(Normals, RobustAndShortEdgeFreeNormalsKeepTheOrientation) {
	// Triangles whose first corner has a zero-length edge or whose shortest edge changes place.
	struct Case {
		CVector p0, p1, p2;
	} cases[] = {
	    {Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 1, 0)},
	    {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 4, 0)},
	    {Vec(0, 0, 0), Vec(4, 0, 0), Vec(4, 1, 0)},
	    {Vec(1, 2, 3), Vec(1, 2, 3.000001f), Vec(5, 2, 3)}, // almost degenerate at corner 0
	    {Vec(0, 0, 1), Vec(0, 1, 0), Vec(1, 0, 0)},
	};
	for (const Case& c : cases) {
		MeshPtr m = Make({c.p0, c.p1, c.p2}, {{0, 1, 2}});
		const CVector exact = EngineNormal(c.p0, c.p1, c.p2);
		m->CalculateFaceNormals();
		EXPECT_GT(m->Faces[0].Norm.x * exact.x + m->Faces[0].Norm.y * exact.y + m->Faces[0].Norm.z * exact.z, 0.999f);
		m->CalculateNormals(-1);
		const CVector n = m->Faces[0].Norm;
		if (n.x == 0 && n.y == 0 && n.z == 0) continue; // degenerate at this tolerance
		EXPECT_GT(n.x * exact.x + n.y * exact.y + n.z * exact.z, 0.999f);
	}
}

TEST(Normals, CubeSharpAndSmooth) {
	MeshPtr m = Cube24();
	m->CalculateNormalsSimple(-1);
	for (int v = 0; v < 24; v++) {
		// Sharp: each record keeps the normal of its side, which is outward.
		const CVector p = m->Vertices[v].Stok;
		const CVector n = m->Vertices[v].Norm;
		const int side = v / 4;
		EXPECT_VEC_NEAR(n, m->Faces[2 * side].Norm, 1e-6);
		EXPECT_GT(n.x * p.x + n.y * p.y + n.z * p.z, 0.0f);
		EXPECT_EQ(m->Vertices[v].tag, 0);
		EXPECT_EQ(m->Vertices[v].tag2, 1);
	}
	m->CalculateNormals(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, m->Faces[2 * (v / 4)].Norm, 1e-6);

	const auto expected = SmoothAtPositions(m.get());
	m->CalculateNormalsBasic(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, expected.at(Key(m->Vertices[v].Stok)), 1e-6);
	// The three records of one corner share the normal, whatever side they belong to.
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, expected.at(Key(m->Vertices[0].Stok)), 1e-6);

	// The same through the coincident-vertex table, through CalculateNormals2, and the windowed smoothing.
	MeshPtr t = Cube24();
	t->CreateMCV();
	t->CalculateNormalsBasic(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(t->Vertices[v].Norm, expected.at(Key(t->Vertices[v].Stok)), 1e-6);
	t->FreeMCV();
	EXPECT_EQ(t->MCV, nullptr);
	t->CalculateNormals2(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(t->Vertices[v].Norm, expected.at(Key(t->Vertices[v].Stok)), 1e-6);
	t->Window = -1;
	t->CalculateNormals2a(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(t->Vertices[v].Norm, expected.at(Key(t->Vertices[v].Stok)), 1e-6);
}

TEST(Normals, SmoothingGroupsKeepBordersSharp) {
	// Each side its own smoothing group: every record keeps its side's normal.
	MeshPtr m = Cube24();
	for (int f = 0; f < 12; f++) m->Faces[f].tag = 1 + f / 2;
	m->CalculateNormalsSmoothingGroups();
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, FaceNormalOf(m.get(), 2 * (v / 4)), 1e-6);
	MeshPtr g = Cube24();
	for (int f = 0; f < 12; f++) g->Faces[f].tag = 1 + f / 2;
	g->CalculateNormalsSmoothingGroups2();
	EXPECT_EQ(g->Window, 24); // ReorderY leaves a mesh under 256 vertices alone
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(g->Vertices[v].Norm, FaceNormalOf(g.get(), 2 * (v / 4)), 1e-6);
	// One group for the whole cube: smoothed across the seams.
	MeshPtr s = Cube24();
	const auto expected = SmoothAtPositions(s.get());
	s->CalculateNormalsSmoothingGroups2();
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(s->Vertices[v].Norm, expected.at(Key(s->Vertices[v].Stok)), 1e-6);
}

TEST(Normals, WindowLimitsTheSeamSearch) {
	// Vertex 0 and vertex 9 share a position; faces use 0..2 and 7..9. With window 1 the faces do not reach each
	// other's records; with no window they do.
	MeshPtr m(new CObject3D());
	m->Init(10, 2);
	m->Vertices[0].Stok = Vec(0, 0, 0);
	m->Vertices[1].Stok = Vec(1, 0, 0);
	m->Vertices[2].Stok = Vec(0, 1, 0);
	m->Vertices[7].Stok = Vec(0, 0, 1);
	m->Vertices[8].Stok = Vec(0, 1, 0.5f);
	m->Vertices[9].Stok = Vec(0, 0, 0);
	for (int i : {3, 4, 5, 6}) m->Vertices[i].Stok = Vec(5, 5, 5);
	m->Faces[0].Init(0, 1, 2);
	m->Faces[1].Init(9, 8, 7);
	m->SetFaces();
	const CVector n0 = FaceNormalOf(m.get(), 0), n1 = FaceNormalOf(m.get(), 1);
	m->Window = 1;
	m->CalculateNormals2a(-1);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, n0, 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[9].Norm, n1, 1e-6);
	m->Window = -1;
	m->CalculateNormals2a(-1);
	const CVector both = UnitOf(Vec(n0.x + n1.x, n0.y + n1.y, n0.z + n1.z));
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, both, 1e-6);
	EXPECT_VEC_NEAR(m->Vertices[9].Norm, both, 1e-6);
	// The per-face function alone reads the window the same way.
	m->Window = 1;
	for (int v = 0; v < 10; v++) {
		m->Vertices[v].Norm = Vec(0, 0, 0);
		m->Vertices[v].tag2 = 1;
	}
	FaceNormalePrecalc_allsmoothing_a(&m->Faces[0], m.get());
	EXPECT_VEC_NEAR(m->Vertices[9].Norm, Vec(0, 0, 0), 0);
	FaceNormalePrecalc_allsmoothing(&m->Faces[0], m.get());
	EXPECT_VEC_NEAR(m->Vertices[9].Norm, n0, 1e-6);
}

TEST(Normals, DegenerateFace) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0)}, {{0, 1, 2}, {1, 3, 0}});
	m->CalculateNormals(-1);
	EXPECT_VEC_NEAR(m->Faces[1].Norm, Vec(0, 0, 0), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(0, 0, -1), 1e-7); // only the sound face counts
	EXPECT_VEC_NEAR(m->Vertices[1].Norm, Vec(0, 0, -1), 1e-7);
	EXPECT_FALSE(FaceNormalePrecalc(&m->Faces[1], m.get()));
	EXPECT_TRUE(FaceNormalePrecalc(&m->Faces[0], m.get()));
}

TEST(Normals, TagLimitsTheFacesAndVertices) {
	// Face 0 (tag 1) in the z = 0 plane, face 1 (tag 2) in the x = 0 plane; they share vertices 0 and 2.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
	m->Faces[0].tag = 1;
	m->Faces[1].tag = 2;
	for (int v = 0; v < 4; v++) m->Vertices[v].Norm = Vec(9, 9, 9);
	m->Faces[1].Norm = Vec(7, 7, 7);
	m->CalculateNormals(1);
	const CVector n0 = FaceNormalOf(m.get(), 0);
	EXPECT_VEC_NEAR(m->Faces[0].Norm, n0, 1e-7);
	EXPECT_VEC_NEAR(m->Faces[1].Norm, Vec(7, 7, 7), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, n0, 1e-7); // shared: the tag-1 face's normal only
	EXPECT_VEC_NEAR(m->Vertices[2].Norm, n0, 1e-7);
	EXPECT_VEC_NEAR(m->Vertices[3].Norm, Vec(9, 9, 9), 0); // no tag-1 face uses it
	EXPECT_EQ(m->Vertices[3].tag, -1);
	EXPECT_EQ(m->Vertices[1].tag, 0);
}

TEST(Normals, MorphKeys) {
	// A triangle with three keys: each turned a different way.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	const CVector keys[3][3] = {{Vec(0, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0)},
	                            {Vec(0, 0, 0), Vec(0, 0, 1), Vec(1, 0, 0)},
	                            {Vec(0, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)}};
	m->nKeys = 3;
	for (int k = 0; k < 3; k++) {
		m->Keys[k] = new CShortVertex[3]();
		for (int i = 0; i < 3; i++) m->Keys[k][i].Stok = keys[k][i];
	}
	m->CalculateNormals(-1);
	for (int k = 0; k < 3; k++) {
		const CVector n = EngineNormal(keys[k][0], keys[k][1], keys[k][2]);
		for (int i = 0; i < 3; i++) EXPECT_VEC_NEAR(m->Keys[k][i].Norm, n, 1e-7);
	}
	EXPECT_VEC_NEAR(m->Vertices[1].Stok, Vec(1, 0, 0), 0);
	EXPECT_VEC_NEAR(m->Vertices[1].Norm, Vec(0, 0, -1), 1e-7);
	EXPECT_VEC_NEAR(m->Vertices[1].Calc, Vec(1, 0, 0), 0); // the backup is left in Calc

	// -2: keys smoothed across seams, rest normals left alone since no face carries tag -2.
	for (int i = 0; i < 3; i++) m->Vertices[i].Norm = Vec(5, 5, 5);
	m->CalculateNormals(-2);
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, Vec(5, 5, 5), 0);
	for (int i = 0; i < 3; i++) EXPECT_EQ(m->Vertices[i].tag, -1);
	EXPECT_VEC_NEAR(m->Keys[2][0].Norm, EngineNormal(keys[2][0], keys[2][1], keys[2][2]), 1e-7);

	// CalculateNormals2 keeps no backup: the rest positions are those of the last key.
	m->CalculateNormals2(-1);
	for (int i = 0; i < 3; i++) EXPECT_VEC_NEAR(m->Vertices[i].Stok, keys[2][i], 0);
}

TEST(Normals, GridKeysSeparateAFlatMesh) {
	// Every vertex at y = 0: the keys still tell x and z apart, and equal positions share a key.
	MeshPtr m = Grid(3);
	m->CalculateNormalsBasic(-1);
	std::map<int, std::tuple<float, float, float>> seen;
	for (int v = 0; v < m->nVertices; v++) {
		const auto pos = Key(m->Vertices[v].Stok);
		const auto it = seen.find(m->Vertices[v].imass);
		if (it != seen.end()) {
			EXPECT_EQ(it->second, pos);
		}
		seen[m->Vertices[v].imass] = pos;
	}
	EXPECT_EQ(seen.size(), 16u);
	for (int v = 0; v < m->nVertices; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, Vec(0, 1, 0), 1e-6);
}

TEST(Normals, AreaWeightedQuickNormals) {
	// Vertex 0 is shared by a large face in z = 0 and a small one in x = 0.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 4, 0), Vec(0, 0, 1), Vec(0, 1, 0)}, {{0, 1, 2}, {0, 4, 3}});
	m->CalculateNormalsQuick();
	const CVector a =
	    Cross(Minus(m->Vertices[2].Stok, m->Vertices[0].Stok), Minus(m->Vertices[1].Stok, m->Vertices[0].Stok));
	const CVector b =
	    Cross(Minus(m->Vertices[3].Stok, m->Vertices[0].Stok), Minus(m->Vertices[4].Stok, m->Vertices[0].Stok));
	EXPECT_VEC_NEAR(m->Vertices[0].Norm, UnitOf(Vec(a.x + b.x, a.y + b.y, a.z + b.z)), 1e-6);
	EXPECT_GT(std::fabs(m->Vertices[0].Norm.z), 10 * std::fabs(m->Vertices[0].Norm.x));
	// FaceNormalePrecalc2 accumulates the same unnormalised products into NormCalc.
	for (int v = 0; v < 5; v++) m->Vertices[v].NormCalc = Vec(0, 0, 0);
	FaceNormalePrecalc2(m->Faces[0], m.get());
	EXPECT_VEC_NEAR(m->Vertices[1].NormCalc, a, 1e-6);
}

TEST(Normals, InvertTwiceGivesBackEveryNormal) {
	MeshPtr m = Cube24();
	m->CalculateNormalsBasic(-1);
	std::vector<CVector> before;
	for (int v = 0; v < 24; v++) before.push_back(m->Vertices[v].Norm);
	m->InvertNormals();
	EXPECT_FLOAT_EQ(m->Vertices[5].Norm.x, -before[5].x);
	EXPECT_FLOAT_EQ(m->Faces[3].Norm.y, -FaceNormalOf(m.get(), 3).y);
	m->InvertNormals();
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, before[static_cast<size_t>(v)], 0);
}

TEST(Normals, CoincidentVertexTable) {
	// 40 records at one position: more than a 32-int row holds. The rows grow instead of overrunning.
	MeshPtr m(new CObject3D());
	m->Init(42, 1);
	for (int v = 0; v < 40; v++) m->Vertices[v].Stok = Vec(1, 1, 1);
	m->Vertices[40].Stok = Vec(2, 1, 1);
	m->Vertices[41].Stok = Vec(1, 2, 1);
	m->Faces[0].Init(0, 40, 41);
	m->SetFaces();
	m->CreateMCV();
	ASSERT_NE(m->MCV, nullptr);
	const int* row = m->MCV + static_cast<size_t>(7) * static_cast<size_t>(m->MCVStride);
	for (int j = 0; j < 40; j++) EXPECT_EQ(row[j], j);
	EXPECT_EQ(row[40], -1);
	const int* lone = m->MCV + static_cast<size_t>(40) * static_cast<size_t>(m->MCVStride);
	EXPECT_EQ(lone[0], 40);
	EXPECT_EQ(lone[1], -1);
	EXPECT_EQ(m->MCVGet(7, 3), 0);
	// Smoothing through the table reaches all 40 records.
	m->CalculateNormalsBasic(-1);
	const CVector n = FaceNormalOf(m.get(), 0);
	for (int v = 0; v < 40; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, n, 1e-6);
	m->MCVSet(41, 3);
	const int* r41 = m->MCV + static_cast<size_t>(41) * static_cast<size_t>(m->MCVStride);
	EXPECT_EQ(r41[1], 3);
	EXPECT_EQ(r41[2], -1);
	m->CreateMCV(); // a second table replaces the first (LeakSanitizer checks the first was freed)
	m->FreeMCV();
	m->FreeMCV();
}

TEST(Normals, StaleCoincidentVertexTableIsNotUsed) {
	// A table built for 42 vertices describes nothing of a mesh of 24: the grid keys serve instead, and no row
	// index runs past the table.
	MeshPtr big(new CObject3D());
	big->Init(42, 0);
	big->CreateMCV();
	MeshPtr m = Cube24();
	const auto expected = [&] {
		MeshPtr c = Cube24();
		c->CalculateNormalsBasic(-1);
		std::vector<CVector> n;
		for (int v = 0; v < 24; v++) n.push_back(c->Vertices[v].Norm);
		return n;
	}();
	m->CreateMCV();
	MeshPtr small = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	small->MCV = m->MCV; // a table of another vertex array
	small->MCVRows = m->MCVRows;
	small->MCVStride = m->MCVStride;
	small->CalculateNormalsBasic(-1);
	EXPECT_VEC_NEAR(small->Vertices[0].Norm, Vec(0, 0, -1), 1e-7);
	small->MCV = nullptr;
	m->CalculateNormalsBasic(-1);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(m->Vertices[v].Norm, expected[static_cast<size_t>(v)], 1e-6);
	m->FreeMCV();
	big->FreeMCV();
}
