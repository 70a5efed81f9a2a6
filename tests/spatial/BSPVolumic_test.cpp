// Solid trees: inside and outside of a closed mesh against an analytic box, the side rule at a plane, the
// grouping of coplanar faces, the face filter, the two build cutters (the list cutter's snapped cut points against
// an exact clip of the triangle), the side-table build, face classification, the plane list and the release.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SolidScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"

using namespace solidscenes;

namespace {

int CountSplits(const CBSPNode* n) {
	if (!n || n->kind != BSPV_SPLIT) return 0;
	return 1 + CountSplits(n->front) + CountSplits(n->back);
}

bool Same(const CVector& a, const CVector& b, float eps = 1e-6f) {
	return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

std::vector<CTriangle> Items(CList<CTriangle>& l) {
	std::vector<CTriangle> v;
	for (CElement<CTriangle>* e = l.First; e; e = e->next) v.push_back(e->value);
	return v;
}

} // namespace

TEST(BSPVolumic, ClosedCubeAgreesWithTheBoxOnRandomPointsAndSignMinusOneSwaps) {
	// A placed and turned cube, so that the tree must come from the calculated positions.
	CObject3D* cube = Box(CVector{-0.5f, -0.4f, -0.3f}, CVector{0.5f, 0.4f, 0.3f});
	cube->Coo.Init(0.25f, -0.5f, 1.0f);
	cube->Rot.Init(0.0f, 0.0f, 90.0f);
	cube->Calculate();
	// the box in world space, read from the calculated corners
	CVector mn{1e9f, 1e9f, 1e9f}, mx{-1e9f, -1e9f, -1e9f};
	for (int i = 0; i < cube->nVertices; i++) {
		const CVector& p = cube->Vertices[i].Calc;
		mn.Init(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
		mx.Init(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
	}
	ASSERT_NEAR(mx.x - mn.x, 0.8f, 1e-4f); // turned by 90 degrees about z
	ASSERT_NEAR(mx.y - mn.y, 1.0f, 1e-4f);
	const CVector centre = (mn + mx) * 0.5f;

	for (float sign : {1.0f, -1.0f}) {
		for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 0;
		CBSPVolumic v;
		v.Build(cube, sign, 1.0f);
		ASSERT_NE(v.root, nullptr);
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		int checked = 0, wrong = 0;
		for (int k = 0; k < 100000; k++) {
			CVector p = centre + CVector{u(rng), u(rng), u(rng)};
			const float band = 1e-4f;
			const bool near = std::fabs(p.x - mn.x) < band || std::fabs(p.x - mx.x) < band ||
			                  std::fabs(p.y - mn.y) < band || std::fabs(p.y - mx.y) < band ||
			                  std::fabs(p.z - mn.z) < band || std::fabs(p.z - mx.z) < band;
			if (near) continue;
			const bool in = p.x > mn.x && p.x < mx.x && p.y > mn.y && p.y < mx.y && p.z > mn.z && p.z < mx.z;
			const bool expected = sign > 0 ? in : !in;
			checked++;
			if (v.Inside(p) != expected || v.Outside(p) == expected) wrong++;
		}
		EXPECT_GT(checked, 99000);
		EXPECT_EQ(wrong, 0) << "sign " << sign;
		CVector c = centre;
		EXPECT_EQ(v.Inside(c), sign > 0);
		v.Free();
	}
	DeleteMesh(cube);
}

TEST(BSPVolumic, OneFaceGivesEmptyFrontAndSolidBackWithThePointOnThePlaneInFront) {
	CObject3D* tri = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}}, {Tri{0, 1, 2}});
	const CVector n = tri->Faces[0].NormCalc;
	ASSERT_NEAR(std::fabs(n.z), 1.0f, 1e-6f);
	CBSPVolumic v;
	v.Build(tri, 1.0f, 1.0f);
	ASSERT_NE(v.root, nullptr);
	EXPECT_EQ(v.root->kind, BSPV_SPLIT);
	EXPECT_EQ(v.root->front->kind, BSPV_EMPTY);
	EXPECT_EQ(v.root->back->kind, BSPV_SOLID);
	EXPECT_EQ(tri->Faces[0].tag, 1);
	// distance along the face normal: 0 is in front (outside), -2 SMALLF behind (solid)
	struct Case {
		float dist;
		bool inside;
	} cases[] = {{0.0f, false}, {-0.5f * SMALLF, false}, {-2.0f * SMALLF, true}, {0.5f, false}, {-0.5f, true}};
	for (const Case& c : cases) {
		CVector p = CVector{0.2f, 0.2f, 0.0f} + n * c.dist;
		EXPECT_EQ(v.Inside(p), c.inside) << c.dist;
		EXPECT_EQ(v.Outside(p), !c.inside) << c.dist;
	}
	CVector nan{std::nanf(""), 0, 0};
	EXPECT_TRUE(v.Inside(nan)); // a NaN distance goes back
	v.Free();
	EXPECT_EQ(v.root, nullptr);
	CVector o{0, 0, 0};
	EXPECT_FALSE(v.Inside(o));
	EXPECT_FALSE(v.Outside(o));
	v.Free(); // twice, and on a never-built object, is harmless
	CBSPVolumic never;
	never.Free();
	DeleteMesh(tri);
}

TEST(BSPVolumic, CoplanarGroupingMakesOneNodePerCubeSideAndTwoWithout) {
	for (int grouped : {1, 0}) {
		CObject3D* cube = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
		CBSPVolumic v;
		v.groupCoplanar = static_cast<uint8_t>(grouped);
		v.Build(cube, 1.0f, 1.0f);
		ASSERT_NE(v.root, nullptr);
		EXPECT_EQ(CountSplits(v.root), grouped ? 6 : 12);
		const CBSPNode* second = v.root->back;
		ASSERT_EQ(second->kind, BSPV_SPLIT);
		const CPlane& a = v.root->plane;
		const CPlane& b = second->plane;
		const float dot = a.a * b.a + a.b * b.b + a.c * b.c;
		if (grouped) {
			EXPECT_LT(dot, 0.5f); // the next side, not the other half of the first
			// both triangles of a side carry the side's group number
			for (int i = 0; i < 12; i += 2) EXPECT_EQ(cube->Faces[i].tag, cube->Faces[i + 1].tag);
		} else {
			EXPECT_NEAR(dot, 1.0f, 1e-6f); // the first side's second triangle, in the first one's back
			EXPECT_NEAR(a.d, b.d, 1e-6f);
			for (int i = 0; i < 12; i++) EXPECT_EQ(cube->Faces[i].tag, i + 1);
		}
		CVector in{0.5f, 0.5f, 0.5f}, out{0.5f, 0.5f, 1.5f};
		EXPECT_TRUE(v.Inside(in));
		EXPECT_FALSE(v.Inside(out));
		v.Free();
		DeleteMesh(cube);
	}
}

TEST(BSPVolumic, DegenerateFacesAddNoTriangleButTakeAGroupNumber) {
	// face 0 collinear, face 1 with an edge shorter than SMALLF2, face 2 usable
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{2, 0, 0}, CVector{0, 1, 0},
	                         CVector{0.0005f, 1, 0}, CVector{0, 0, 1}},
	                        {Tri{0, 1, 2}, Tri{0, 3, 4}, Tri{0, 5, 1}});
	// the collinear face has no normal, so without grouping it is skipped outright (-1)
	CBSPVolumic v;
	v.Build(m, 1.0f, 1.0f);
	EXPECT_EQ(m->Faces[0].tag, -1);
	EXPECT_EQ(m->Faces[1].tag, 1); // a group number, but no triangle
	EXPECT_EQ(m->Faces[2].tag, 2);
	ASSERT_NE(v.root, nullptr);
	EXPECT_EQ(CountSplits(v.root), 1);
	const CVector n = m->Faces[2].NormCalc;
	EXPECT_NEAR(v.root->plane.a * n.x + v.root->plane.b * n.y + v.root->plane.c * n.z, 1.0f, 1e-5f);
	v.Free();
	// nothing usable: an empty tree
	CObject3D* flat = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{2, 0, 0}}, {Tri{0, 1, 2}});
	v.Build(flat, 1.0f, 1.0f);
	EXPECT_EQ(v.root, nullptr);
	DeleteMesh(m);
	DeleteMesh(flat);
}

TEST(BSPVolumic, BuildObjectVolumeUsesRestPositionsAndClearsTags) {
	CObject3D* cube = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	cube->Coo.Init(10, 0, 0);
	cube->Calculate();
	for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 99;
	CBSPVolumic v;
	v.BuildObjectVolume(cube, 1.0f, 1.0f);
	EXPECT_EQ(CountSplits(v.root), 6); // coplanar faces grouped
	CVector rest{0.5f, 0.5f, 0.5f}, placed{10.5f, 0.5f, 0.5f};
	EXPECT_TRUE(v.Inside(rest));
	EXPECT_FALSE(v.Inside(placed));
	for (int i = 0; i < 12; i += 2) {
		EXPECT_GT(cube->Faces[i].tag, 0);
		EXPECT_EQ(cube->Faces[i].tag, cube->Faces[i + 1].tag);
	}
	v.Free();
	// Build reads the calculated positions
	for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 0;
	v.Build(cube, 1.0f, 1.0f);
	EXPECT_FALSE(v.Inside(rest));
	EXPECT_TRUE(v.Inside(placed));
	v.Free();
	DeleteMesh(cube);
}

TEST(BSPVolumic, DecoupeTriangleSendsNearCutsWholeAndCutsAtTheMidpointsInOrder) {
	// plane z = 0
	CList<CTriangle> front, back;
	CTriangle t{CVector{0, 0, 1}, CVector{1, 0, -1e-6f}, CVector{0, 1, -1e-6f}};
	DecoupeTRIANGLE(1.0f, &t, 0, 0, 1, 0, &front, &back);
	ASSERT_EQ(front.nb, 1);
	EXPECT_EQ(back.nb, 0);
	EXPECT_TRUE(Same(front.First->value.p0, t.p0) && Same(front.First->value.p1, t.p1));
	front.Free();

	CTriangle u{CVector{0, 0, -1}, CVector{2, 0, 1}, CVector{0, 2, 1}};
	DecoupeTRIANGLE(1.0f, &u, 0, 0, 1, 0, &front, &back);
	const CVector I1{1, 0, 0}, I2{0, 1, 0};
	const std::vector<CTriangle> b = Items(back), f = Items(front);
	ASSERT_EQ(b.size(), 1u);
	ASSERT_EQ(f.size(), 2u);
	EXPECT_TRUE(Same(b[0].p0, u.p0) && Same(b[0].p1, I1) && Same(b[0].p2, I2));
	EXPECT_TRUE(Same(f[0].p0, I1) && Same(f[0].p1, u.p1) && Same(f[0].p2, u.p2));
	EXPECT_TRUE(Same(f[1].p0, I1) && Same(f[1].p1, u.p2) && Same(f[1].p2, I2));
	front.Free();
	back.Free();

	// in the plane: behind with a non-negative factor, in front with a negative one
	CTriangle flat{CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}};
	DecoupeTRIANGLE(1.0f, &flat, 0, 0, 1, 0, &front, &back);
	EXPECT_EQ(back.nb, 1);
	DecoupeTRIANGLE(-1.0f, &flat, 0, 0, 1, 0, &front, &back);
	EXPECT_EQ(front.nb, 1);
}

// [SECTION] The list cutter's snapped cut points, against the clip of the triangle by the plane

namespace {

// A point or vector in double, for the reference clip.
struct Exact {
	double x = 0, y = 0, z = 0;
	Exact operator+(Exact b) const { return {x + b.x, y + b.y, z + b.z}; }
	Exact operator-(Exact b) const { return {x - b.x, y - b.y, z - b.z}; }
	Exact operator*(double k) const { return {x * k, y * k, z * k}; }
};
Exact ToExact(const CVector& v) {
	return {v.x, v.y, v.z};
}
double ExactDot(Exact a, Exact b) {
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
Exact ExactCross(Exact a, Exact b) {
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double ExactLength(Exact a) {
	return std::sqrt(ExactDot(a, a));
}

// Where a cut point lies on its edge from the lone corner: within SMALLF2 of the lone corner or of the far one,
// as a fraction of the edge, or not (near a corner but outside that band, or well between).
enum class CutAt { LoneCorner, FarCorner, NearLone, NearFar, Between };

double EdgeFraction(CutAt at, double between) {
	const double S = SMALLF2;
	switch (at) {
		case CutAt::LoneCorner: return 0.5 * S;
		case CutAt::FarCorner: return 1.0 - 0.5 * S;
		case CutAt::NearLone: return 2.0 * S;
		case CutAt::NearFar: return 1.0 - 2.0 * S;
		case CutAt::Between: break;
	}
	return between;
}

using Piece = std::array<Exact, 3>;

// The pieces of triangle (A, B, C) on one side of the plane n.p + d = 0, A alone on its side. The exact clip is
// (A, I1, I2) on A's side and (I1, B, C, I2) on the other, each cut point moved onto the corner of its edge it lies
// within SMALLF2 of (as a fraction of the edge); a corner that a moved point repeats counts once, and each side is
// fanned from its first corner into the triangles that have an area.
std::vector<Piece> SnappedPieces(Exact A, Exact B, Exact C, Exact n, double d, bool lonesSide) {
	const double S = SMALLF2;
	const double dA = ExactDot(n, A) + d, dB = ExactDot(n, B) + d, dC = ExactDot(n, C) + d;
	// a moved point is the corner itself, so repeats are found by their numbers: 0 = A, 1 = B, 2 = C, 3 = I1, 4 = I2
	auto cut = [&](int far, double dX, int self) {
		const double t = dA / (dA - dX);
		return t < S ? 0 : t > 1.0 - S ? far : self;
	};
	const int i1 = cut(1, dB, 3), i2 = cut(2, dC, 4);
	const Exact at[5] = {A, B, C, A + (B - A) * (dA / (dA - dB)), A + (C - A) * (dA / (dA - dC))};
	std::vector<int> corners = lonesSide ? std::vector<int>{0, i1, i2} : std::vector<int>{i1, 1, 2, i2};
	std::vector<int> once;
	for (size_t i = 0; i < corners.size(); i++)
		if (corners[i] != corners[(i + 1) % corners.size()]) once.push_back(corners[i]);
	std::vector<Piece> pieces;
	const double whole = ExactLength(ExactCross(B - A, C - A));
	for (size_t i = 1; i + 1 < once.size(); i++) {
		const Piece t{at[once[0]], at[once[i]], at[once[i + 1]]};
		if (ExactLength(ExactCross(t[1] - t[0], t[2] - t[0])) > 1e-9 * whole) pieces.push_back(t);
	}
	return pieces;
}

// The area of triangle t along the unit normal u (positive when it turns counter-clockwise about u).
double AreaAlong(const Piece& t, Exact u) {
	return 0.5 * ExactDot(ExactCross(t[1] - t[0], t[2] - t[0]), u);
}

// Whether two triangles have the same corners in the same turn, to within eps.
bool SamePiece(const Piece& x, const Piece& y, double eps) {
	for (int r = 0; r < 3; r++) {
		bool same = true;
		for (int i = 0; i < 3; i++) same = same && ExactLength(x[i] - y[(i + r) % 3]) < eps;
		if (same) return true;
	}
	return false;
}

} // namespace

TEST(BSPVolumic, DecoupeTriangleSnapsEachCutPointOntoItsCornerAndPassesOnOnlyPiecesWithAnArea) {
	struct Case {
		CutAt first, second; // I1 on A->B, I2 on A->C, A being the corner alone on its side
		int lonePieces, otherPieces;
		const char* what;
	};
	const Case cases[] = {
	    {CutAt::LoneCorner, CutAt::LoneCorner, 0, 1, "both at A: the whole triangle opposite A"},
	    {CutAt::LoneCorner, CutAt::FarCorner, 0, 1, "at A and at C: the whole triangle opposite A"},
	    {CutAt::FarCorner, CutAt::LoneCorner, 0, 1, "at B and at A: the whole triangle opposite A"},
	    {CutAt::FarCorner, CutAt::FarCorner, 1, 0, "at B and at C: the whole triangle on A's side"},
	    {CutAt::LoneCorner, CutAt::Between, 0, 1, "I1 at A: A's side collapses to a segment"},
	    {CutAt::Between, CutAt::LoneCorner, 0, 2, "I2 at A: A's side collapses to a segment, the other is split at I1"},
	    {CutAt::FarCorner, CutAt::Between, 1, 1, "I1 at B: the far side is one triangle"},
	    {CutAt::Between, CutAt::FarCorner, 1, 1, "I2 at C: the far side is one triangle"},
	    {CutAt::Between, CutAt::Between, 1, 2, "no snap: a triangle and a quadrilateral"},
	    {CutAt::NearLone, CutAt::Between, 1, 2, "I1 near A, outside the band"},
	    {CutAt::Between, CutAt::NearLone, 1, 2, "I2 near A, outside the band"},
	    {CutAt::NearFar, CutAt::Between, 1, 2, "I1 near B, outside the band"},
	    {CutAt::Between, CutAt::NearFar, 1, 2, "I2 near C, outside the band"},
	    {CutAt::NearLone, CutAt::NearLone, 1, 2, "both near A"},
	    {CutAt::NearFar, CutAt::NearFar, 1, 2, "both near the far corners"},
	};
	const Exact A{0.3, -0.2, 0.5}, B{1.4, 0.1, -0.3}, C{-0.1, 1.2, 0.2};
	const Exact N = ExactCross(B - A, C - A);
	const Exact u = N * (1.0 / ExactLength(N));
	const double whole = 0.5 * ExactLength(N);
	for (const Case& k : cases)
		for (int lone = 0; lone < 3; lone++)
			for (bool loneFront : {true, false}) {
				const std::string what = std::string(k.what) + ", corner p" + std::to_string(lone) + " alone " +
				                         (loneFront ? "in front" : "behind");
				// The plane through the two cut points, across the triangle; A on the side the case asks.
				const Exact I1 = A + (B - A) * EdgeFraction(k.first, 0.3);
				const Exact I2 = A + (C - A) * EdgeFraction(k.second, 0.6);
				Exact n = ExactCross(I2 - I1, N);
				n = n * ((ExactDot(n, A - I1) > 0.0) == loneFront ? 1.0 / ExactLength(n) : -1.0 / ExactLength(n));
				const float a = float(n.x), b = float(n.y), c = float(n.z), d = float(-ExactDot(n, I1));
				// the corners the cutter is given, turned so that A is p[lone]
				const Exact abc[3] = {A, B, C};
				CVector p[3];
				for (int i = 0; i < 3; i++) {
					const Exact& q = abc[(i - lone + 3) % 3];
					p[i].Init(float(q.x), float(q.y), float(q.z));
				}
				// the reference, from the corners and the plane as the cutter holds them
				const Exact pa = ToExact(p[lone]), pb = ToExact(p[(lone + 1) % 3]), pc = ToExact(p[(lone + 2) % 3]);
				const Exact plane{a, b, c};
				const std::vector<Piece> want[2] = {SnappedPieces(pa, pb, pc, plane, d, true),
				                                    SnappedPieces(pa, pb, pc, plane, d, false)};
				ASSERT_EQ(int(want[0].size()), k.lonePieces) << what << ": the reference";
				ASSERT_EQ(int(want[1].size()), k.otherPieces) << what << ": the reference";

				CTriangle t{p[0], p[1], p[2]};
				CList<CTriangle> front, back;
				DecoupeTRIANGLE(1.0f, &t, a, b, c, d, &front, &back);
				const std::vector<CTriangle> got[2] = {Items(loneFront ? front : back), Items(loneFront ? back : front)};
				for (int s = 0; s < 2; s++) {
					const char* side = s == 0 ? "A's side" : "the other side";
					EXPECT_EQ(got[s].size(), want[s].size()) << what << ", " << side;
					double area = 0.0, wantArea = 0.0;
					for (const Piece& w : want[s]) wantArea += AreaAlong(w, u);
					for (const CTriangle& g : got[s]) {
						const Piece piece{ToExact(g.p0), ToExact(g.p1), ToExact(g.p2)};
						area += AreaAlong(piece, u);
						bool found = false;
						for (const Piece& w : want[s]) found = found || SamePiece(piece, w, 1e-5);
						EXPECT_TRUE(found) << what << ", " << side << ": a piece that is not one of the clip's";
					}
					EXPECT_NEAR(area, wantArea, 1e-6 * whole) << what << ", " << side;
				}
				front.Free();
				back.Free();
			}

	// A corner just in front with its cut on the long edge snapped onto it: nothing in front, all of it behind.
	CList<CTriangle> front, back;
	CTriangle t{CVector{0, 0, 1e-4f}, CVector{1, 0, -1}, CVector{0, 1, -1e-4f}};
	DecoupeTRIANGLE(1.0f, &t, 0, 0, 1, 0, &front, &back);
	EXPECT_EQ(front.nb, 0);
	ASSERT_EQ(back.nb, 1);
	EXPECT_TRUE(Same(back.First->value.p0, t.p0) && Same(back.First->value.p1, t.p1) &&
	            Same(back.First->value.p2, t.p2));
	back.Free();
}

TEST(BSPVolumic, BuildNodeLeavesTheCallersGroupsAndPutsCoplanarGroupsBySign) {
	// two groups in the plane z = 0 with the same normal: the second goes behind the first with e >= 0
	for (float e : {1.0f, -1.0f}) {
		CList<CTriangles> groups;
		for (int k = 0; k < 2; k++) {
			CTriangles* g = groups.InsertLast();
			g->normal.Init(0, 0, 2); // not normalised by the build
			g->triangles.Add(CTriangle{CVector{float(k), 0, 0}, CVector{float(k) + 1, 0, 0}, CVector{float(k), 1, 0}});
		}
		CBSPVolumic v;
		v.root = v.BuildNode(&groups, e);
		ASSERT_NE(v.root, nullptr);
		EXPECT_FLOAT_EQ(v.root->plane.c, 2.0f);
		EXPECT_EQ(groups.nb, 2);
		EXPECT_EQ(groups.First->value.triangles.nb, 1);
		if (e > 0) {
			EXPECT_EQ(v.root->back->kind, BSPV_SPLIT);
			EXPECT_EQ(v.root->front->kind, BSPV_EMPTY);
		} else {
			EXPECT_EQ(v.root->front->kind, BSPV_SPLIT);
			EXPECT_EQ(v.root->back->kind, BSPV_SOLID);
		}
		v.Free();
		for (CElement<CTriangles>* g = groups.First; g; g = g->next) g->value.triangles.Free();
	}
	CBSPVolumic v;
	CList<CTriangles> none;
	EXPECT_EQ(v.BuildNode(&none, 1.0f), nullptr);
}

TEST(BSPVolumic, BuildNode2SplitsTheTableAndNumbersTagsByLevel) {
	CBSPVolumic v;
	CTriangle2 one[1] = {CTriangle2{CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}, CVector{0, 0, 1}, 0}};
	v.tableCapacity = 1;
	v.root = v.BuildNode2(one, 1, 1.0f, 0, -1);
	ASSERT_NE(v.root, nullptr);
	EXPECT_EQ(one[0].tag, -1);
	EXPECT_EQ(v.root->front->kind, BSPV_EMPTY);
	EXPECT_EQ(v.root->back->kind, BSPV_SOLID);
	v.Free();
	EXPECT_EQ(v.BuildNode2(one, 0, 1.0f, 0, -1), nullptr);

	// The splitter z = 0, a triangle straddling it (one corner behind), one wholly in front.
	CTriangle2 table[8] = {};
	table[0] = CTriangle2{CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}, CVector{0, 0, 1}, 0};
	table[1] = CTriangle2{CVector{0, 0, -1}, CVector{2, 0, 1}, CVector{0, 2, 1}, CVector{1, 0, 0}, 0};
	table[2] = CTriangle2{CVector{5, 0, 1}, CVector{6, 0, 1}, CVector{5, 0, 2}, CVector{0, 1, 0}, 0};
	v.tableCapacity = 8;
	v.tableFull = 0;
	int N = 3, backCount = 0, frontCount = 0;
	ASSERT_TRUE(DecoupeTRIANGLE_array(1.0f, &table[1], 0, 0, 1, 0, table, &N, 0, &backCount, &frontCount, 8));
	EXPECT_EQ(N, 5);
	EXPECT_EQ(backCount, 1);
	EXPECT_EQ(frontCount, 2);
	EXPECT_EQ(table[1].tag, 2); // back, level 0
	EXPECT_TRUE(Same(table[1].p1, CVector{1, 0, 0}) && Same(table[1].p2, CVector{0, 1, 0}));
	EXPECT_EQ(table[3].tag, 3);
	EXPECT_EQ(table[4].tag, 3);
	EXPECT_TRUE(Same(table[3].p0, CVector{1, 0, 0}) && Same(table[3].p1, CVector{2, 0, 1}));
	EXPECT_TRUE(Same(table[4].p1, CVector{0, 2, 1}) && Same(table[4].p2, CVector{0, 1, 0}));
	EXPECT_TRUE(Same(table[3].normal, CVector{1, 0, 0}));
	// no room for the two pieces: the triangle stays whole on its lone corner's side and nothing is written
	CTriangle2 small[2] = {table[0],
	                       CTriangle2{CVector{0, 0, -1}, CVector{2, 0, 1}, CVector{0, 2, 1}, CVector{1, 0, 0}, 0}};
	N = 2;
	backCount = frontCount = 0;
	EXPECT_FALSE(DecoupeTRIANGLE_array(1.0f, &small[1], 0, 0, 1, 0, small, &N, 0, &backCount, &frontCount, 2));
	EXPECT_EQ(N, 2);
	EXPECT_EQ(small[1].tag, 2);
	EXPECT_EQ(backCount, 1);

	EXPECT_TRUE(maskequiv(-1, 5, 0));
	EXPECT_FALSE(maskequiv(-1, 0, -1));
	EXPECT_TRUE(maskequiv(1, 2, 5));
	EXPECT_FALSE(maskequiv(0, 2, 5));
}

TEST(BSPVolumic, FaceInsideUsesTheCentroidCachedAtTheRoot) {
	CObject3D* cube = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CBSPVolumic v;
	v.Build(cube, 1.0f, 1.0f);
	CObject3D* probe = MakeMesh({CVector{0.4f, 0.4f, 0.5f}, CVector{0.6f, 0.4f, 0.5f}, CVector{0.5f, 0.6f, 0.5f},
	                             CVector{3, 3, 3}, CVector{4, 3, 3}, CVector{3, 4, 3}},
	                            {Tri{0, 1, 2}, Tri{3, 4, 5}});
	EXPECT_TRUE(v.FaceInside(v.root, &probe->Faces[0], 1.0f));
	EXPECT_NEAR(v.centroid.x, 0.5f, 1e-6f);
	EXPECT_FALSE(v.FaceInside(v.root, &probe->Faces[1], 1.0f));
	// below the root the stored centroid (of the outside face) decides, whatever face is given
	EXPECT_FALSE(v.FaceInside(v.root->back, &probe->Faces[0], 1.0f));
	EXPECT_FALSE(v.FaceInside(nullptr, &probe->Faces[0], 1.0f));
	v.Free();
	DeleteMesh(probe);
	DeleteMesh(cube);
}

TEST(BSPVolumic, ListePlansKeepsOnePlaneForEqualAndOppositePlanes) {
	// the two triangles of one quad, each its own group: two nodes, one plane
	CObject3D* quad = MakeMesh({CVector{0, 0, 0}, CVector{2, 0, 0}, CVector{2, 2, 0}, CVector{0, 2, 0}},
	                           {Tri{0, 2, 1}, Tri{0, 3, 2}});
	CBSPVolumic v;
	v.Build(quad, 1.0f, 1.0f);
	ASSERT_EQ(CountSplits(v.root), 2);
	v.ListePlans(v.root);
	ASSERT_EQ(v.planes.nb, 1);
	const CPlane p = v.planes[0];
	EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-6f);
	// the opposite plane (-n, -d) is a duplicate; a parallel plane elsewhere is not
	CBSPNode opposite, parallel;
	opposite.kind = parallel.kind = BSPV_SPLIT;
	opposite.front = opposite.back = parallel.front = parallel.back = nullptr;
	opposite.plane.Init(-p.a, -p.b, -p.c, -p.d);
	parallel.plane.Init(p.a, p.b, p.c, p.d + 1.0f);
	v.ListePlans(&opposite);
	EXPECT_EQ(v.planes.nb, 1);
	v.ListePlans(&parallel);
	EXPECT_EQ(v.planes.nb, 2);
	v.ListePlans(nullptr);
	EXPECT_EQ(v.planes.nb, 2);
	// a cube: six planes, gathered front before back
	v.Free();
	EXPECT_EQ(v.planes.nb, 0);
	CObject3D* cube = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	v.Build(cube, 1.0f, 1.0f);
	v.ListePlans(v.root);
	EXPECT_EQ(v.planes.nb, 6);
	v.Free();
	DeleteMesh(cube);
	DeleteMesh(quad);
}

namespace {

// The group walk of the build, kept here plainly: the first group splits, every following group in order
// goes through DecoupeTRIANGLE into copies for the back and front lists, back subtree first.
CBSPNode* WalkBuild(const std::vector<std::pair<CVector, std::vector<CTriangle>>>& groups, float eps) {
	if (groups.empty()) return nullptr;
	CBSPNode* node = new CBSPNode;
	node->kind = BSPV_SPLIT;
	const auto& G = groups[0];
	const CVector q = G.second.empty() ? CVector{} : G.second[0].p0;
	const float a = G.first.x, b = G.first.y, c = G.first.z;
	node->plane.Init(a, b, c, -(a * q.x + b * q.y + c * q.z));
	auto leaf = [](int kind) {
		CBSPNode* n = new CBSPNode;
		n->kind = kind;
		return n;
	};
	if (groups.size() == 1) {
		node->front = leaf(BSPV_EMPTY);
		node->back = leaf(BSPV_SOLID);
		return node;
	}
	std::vector<std::pair<CVector, std::vector<CTriangle>>> backs, fronts;
	for (size_t k = 1; k < groups.size(); k++) {
		CList<CTriangle> front, back;
		for (CTriangle t : groups[k].second) DecoupeTRIANGLE(eps, &t, a, b, c, node->plane.d, &front, &back);
		if (back.nb > 0) backs.push_back({groups[k].first, Items(back)});
		if (front.nb > 0) fronts.push_back({groups[k].first, Items(front)});
		front.Free();
		back.Free();
	}
	node->back = backs.empty() ? leaf(BSPV_SOLID) : WalkBuild(backs, eps);
	node->front = fronts.empty() ? leaf(BSPV_EMPTY) : WalkBuild(fronts, eps);
	return node;
}

// The first node where two trees differ (its path of b and f from the root), "" when they are the same: every
// kind and every plane bit for bit.
std::string TreeDifference(const CBSPNode* x, const CBSPNode* y, const std::string& path = "") {
	if (!x || !y) return x == y ? "" : path + " (one missing)";
	if (x->kind != y->kind) return path + " (kind)";
	if (std::memcmp(&x->plane, &y->plane, sizeof x->plane) != 0) return path + " (plane)";
	if (x->kind != BSPV_SPLIT) return "";
	const std::string back = TreeDifference(x->back, y->back, path + "b");
	return back.empty() ? TreeDifference(x->front, y->front, path + "f") : back;
}

// One group per face of the mesh, as Build makes them with sign 1.
std::vector<std::pair<CVector, std::vector<CTriangle>>> FaceGroups(const CObject3D* m) {
	std::vector<std::pair<CVector, std::vector<CTriangle>>> g;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		const CVector &p0 = m->Vertices[f.i0].Stok, &p1 = m->Vertices[f.i1].Stok, &p2 = m->Vertices[f.i2].Stok;
		g.push_back({Cross(p1 - p0, p2 - p0), {CTriangle{p0, p2, p1}}});
	}
	return g;
}

} // namespace

// BuildNode lets runs of groups that lie wholly on one side of a plane go down without testing each triangle;
// the tree must stay the one of the plain walk: convex meshes (one chain), lumpy ones (branches both ways),
// soups of crossing triangles in groups of several, coplanar groups, an empty group and non-finite corners.
TEST(BSPVolumic, BuildNodeGivesTheTreeOfThePlainWalk) {
	std::mt19937 rng(20261216);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	std::vector<std::pair<std::string, std::vector<std::pair<CVector, std::vector<CTriangle>>>>> cases;
	{
		CObject3D* s = Sphere({0.1f, 0.2f, 0.3f}, 1.0f, 24, 14);
		cases.push_back({"sphere", FaceGroups(s)});
		for (int i = 0; i < s->nVertices; i++) s->Vertices[i].Stok = s->Vertices[i].Stok * (0.7f + 0.3f * (u(rng) + 1.0f));
		cases.push_back({"lumpy sphere", FaceGroups(s)});
		DeleteMesh(s);
	}
	std::vector<std::pair<CVector, std::vector<CTriangle>>> soup;
	for (int k = 0; k < 150; k++) {
		const CVector c{u(rng), u(rng), u(rng)}, e1{u(rng), u(rng), u(rng)}, e2{u(rng), u(rng), u(rng)};
		std::vector<CTriangle> tris;
		for (int t = 0; t < 1 + k % 3; t++) // several triangles of one plane
			tris.push_back(CTriangle{c + e1 * float(t), c + e2 + e1 * float(t), c + e1 * float(t + 1)});
		soup.push_back({Cross(e2, e1) * (k % 2 ? 1.0f : -1.0f), tris});
		if (k % 10 == 3) soup.push_back({Cross(e2, e1), tris}); // the same plane again
	}
	cases.push_back({"soup", soup});
	soup.insert(soup.begin() + 40, {CVector{0, 0, 1}, {}}); // a group without triangles
	soup.insert(soup.begin() + 90, {CVector{1, 0, 0}, {CTriangle{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
	soup.insert(soup.begin() + 100, {CVector{0, 1, 0}, {CTriangle{{INFINITY, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
	cases.push_back({"soup with an empty group and non-finite corners", soup});
	// A block whose box reaches across the first plane while every corner of its groups lies exactly at the
	// threshold (on the side of behind), in groups of one and of two triangles, and the same with groups whose
	// corners lie behind it.
	auto atThreshold = [](float h, bool withBehind) {
		std::vector<std::pair<CVector, std::vector<CTriangle>>> g;
		const CVector n{1, 1, 0};
		g.push_back({n, {CTriangle{{0, 0, 0}, {0, 0, 1}, {1, -1, 0}}}});
		for (int k = 0; k < 12; k++) {
			const float z = float(k);
			const CTriangle t{{h, 0, z}, {0, h, z + 1}, {h, 0, z + 2}};
			if (k % 3 == 0) g.push_back({n, {t}});
			if (k % 3 == 1) g.push_back({n, {t, CTriangle{{0, h, z}, {h, 0, z + 1}, {0, h, z + 3}}}});
			if (k % 3 == 2 && withBehind) g.push_back({n, {CTriangle{{h, 0, z}, {h - 1, 0, z + 1}, {0, h, z + 2}}}});
		}
		return g;
	};
	for (float eps : {1.0f, -1.0f})
		for (bool withBehind : {false, true})
			cases.push_back(
			    {"corners at the threshold of eps " + std::to_string(eps) + (withBehind ? " and behind" : ""),
			     atThreshold(eps * SMALLF, withBehind)});
	for (const auto& [name, groups] : cases)
		for (float eps : {1.0f, -1.0f}) {
			SCOPED_TRACE(name + ", eps " + std::to_string(eps));
			CList<CTriangles> list;
			for (const auto& [normal, tris] : groups) {
				CTriangles* g = list.InsertLast();
				g->normal = normal;
				for (const CTriangle& t : tris) g->triangles.Add(t);
			}
			CBSPVolumic want, got;
			want.root = WalkBuild(groups, eps);
			got.root = got.BuildNode(&list, eps);
			EXPECT_GT(CountSplits(want.root), int(groups.size()) - 1);
			EXPECT_EQ(TreeDifference(want.root, got.root), "");
			want.Free();
			got.Free();
			for (CElement<CTriangles>* g = list.First; g; g = g->next) g->value.triangles.Free();
		}
}

// Build makes the groups of a mesh itself, one a face or one a coplanar region, and hands them to the same
// build: its tree must be the plain walk's of those groups, which the face tags name (group g: the faces tagged g
// in order, the first one's normal), for a sphere, a lumpy one and a box whose sides are regions of two faces.
TEST(BSPVolumic, BuildGivesTheTreeOfThePlainWalkOfItsGroups) {
	std::mt19937 rng(20261217);
	std::uniform_real_distribution<float> u(0.0f, 1.0f);
	std::vector<std::pair<std::string, CObject3D*>> meshes;
	meshes.push_back({"sphere", Sphere({0.1f, 0.2f, 0.3f}, 1.0f, 24, 14)});
	CObject3D* lumpy = Sphere({-0.2f, 0.1f, 0.0f}, 1.0f, 20, 12);
	for (int i = 0; i < lumpy->nVertices; i++)
		lumpy->Vertices[i].Stok = lumpy->Vertices[i].Stok * (0.7f + 0.6f * u(rng));
	meshes.push_back({"lumpy sphere", lumpy});
	meshes.push_back({"box", Box(CVector{-0.5f, -0.4f, -0.3f}, CVector{0.5f, 0.4f, 0.3f})});
	for (const auto& [name, mesh] : meshes)
		for (int grouped : {0, 1})
			for (float sign : {1.0f, -1.0f})
				for (float eps : {1.0f, -1.0f}) {
					SCOPED_TRACE(name + (grouped ? ", coplanar groups" : ", a group a face") + ", sign " +
					             std::to_string(sign) + ", eps " + std::to_string(eps));
					for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].tag = 0;
					CBSPVolumic got, want;
					got.groupCoplanar = static_cast<uint8_t>(grouped);
					got.Build(mesh, sign, eps);
					std::vector<std::pair<CVector, std::vector<CTriangle>>> groups;
					int most = 0;
					for (int i = 0; i < mesh->nFaces; i++) most = std::max(most, mesh->Faces[i].tag);
					for (int g = 1; g <= most; g++) {
						std::vector<CTriangle> tris;
						CVector normal;
						for (int i = 0; i < mesh->nFaces; i++) {
							const CFace& f = mesh->Faces[i];
							if (f.tag != g) continue;
							if (tris.empty()) normal = f.NormCalc * sign;
							const CVector &p0 = mesh->Vertices[f.i0].Calc, &p1 = mesh->Vertices[f.i1].Calc,
							              &p2 = mesh->Vertices[f.i2].Calc;
							tris.push_back(sign >= 0.0f ? CTriangle{p0, p2, p1} : CTriangle{p0, p1, p2});
						}
						if (!tris.empty()) groups.push_back({normal, tris});
					}
					ASSERT_GT(groups.size(), 5u);
					if (grouped && name == "box") {
						EXPECT_EQ(groups.size(), 6u);
					}
					want.root = WalkBuild(groups, eps);
					EXPECT_EQ(TreeDifference(want.root, got.root), "");
					want.Free();
					got.Free();
				}
	for (auto& [name, mesh] : meshes) DeleteMesh(mesh);
}

// The pieces a build cuts from a face are cut again by each later plane that crosses them, so a face that lies
// across the planes of many earlier faces (a box merged after a sphere it crosses) shatters into more pieces with
// every plane. Under a bound on the triangles the build tests one by one: a build within it is the build without
// one, node for node; past it the tree is empty and the build says so; the next build clears that. A convex mesh
// built with its solid inside tests none, and so builds under the least bound; inside out, the faces about each
// splitter go through the cutter (whole).
TEST(BSPVolumic, ABuildPastThePieceLimitLeavesNoTreeAndSaysSo) {
	CObject3D* sphere = Sphere({0, 0, 0}, 1.0f, 16, 10);
	CObject3D* wide = Sphere({0, 0, 0}, 1.0f, 24, 8);
	CObject3D* coarse = Sphere({0, 0, 0}, 1.0f, 12, 12);
	CObject3D* box = Box({-0.5f, -1.0f, -1.5f}, {0.5f, 1.0f, 1.5f});  // across the sphere, and out of it
	CObject3D* slab = Box({-2.0f, -2.0f, -0.2f}, {2.0f, 2.0f, 0.3f}); // through the wide sphere's belt
	CObject3D* corner = Box({0.3f, 0.3f, 0.3f}, {2.0f, 2.0f, 2.0f});  // over a few faces of the coarse one
	const struct {
		const char* name;
		CObject3D* mesh;
		bool pastSmall; // past a bound of 5,000 (all within 4,000,000)
		bool convex;
	} cases[] = {
	    {"a box across a sphere of 16 x 10", Joined({sphere, box}), true, false},
	    {"a slab through a sphere of 24 x 8", Joined({wide, slab}), true, false},
	    {"a box over a corner of a sphere of 12 x 12", Joined({coarse, corner}), false, false},
	    {"the box first, then the sphere", Joined({box, sphere}), false, false},
	    {"the sphere alone", Joined({sphere}), false, true},
	};
	for (const auto& c : cases)
		for (float sign : {1.0f, -1.0f}) {
			SCOPED_TRACE(std::string(c.name) + ", sign " + std::to_string(sign));
			auto build = [&](CBSPVolumic* v, int limit) {
				for (int i = 0; i < c.mesh->nFaces; i++) c.mesh->Faces[i].tag = 0;
				v->pieceLimit = limit;
				v->Build(c.mesh, sign, 1.0f);
			};
			CBSPVolumic whole;
			build(&whole, 0);
			ASSERT_NE(whole.root, nullptr);
			EXPECT_EQ(whole.pieceLimitMet, 0);
			const struct {
				int limit;
				bool past;
			} bounds[] = {{5000, c.pastSmall}, {1, !(c.convex && sign > 0)}, {4000000, false}};
			CBSPVolumic v;
			for (const auto& b : bounds) {
				SCOPED_TRACE(b.limit);
				build(&v, b.limit);
				EXPECT_EQ(v.pieceLimitMet, b.past ? 1 : 0);
				if (b.past) {
					EXPECT_EQ(v.root, nullptr);
				} else {
					EXPECT_EQ(TreeDifference(whole.root, v.root), "");
				}
				v.Free();
			}
			whole.Free();
		}
	for (const auto& c : cases) DeleteMesh(c.mesh);
	for (CObject3D* m : {sphere, wide, coarse, box, slab, corner}) DeleteMesh(m);
}

// Nodes share chunks of storage: each keeps what it holds until it is deleted, whatever is made and deleted around
// it and on whichever thread, down to the last live node of a chunk whose others are gone.
TEST(BSPVolumic, NodesKeepWhatTheyHoldUntilDeletedOnAnyThread) {
	std::vector<CBSPNode*> nodes;
	for (int i = 0; i < 6000; i++) {
		CBSPNode* n = new CBSPNode;
		n->kind = i;
		n->plane.Init(float(i), 1.0f, 2.0f, 3.0f);
		nodes.push_back(n);
	}
	// the first 2,000 but one go, and every other one after them, on another thread
	std::thread([&] {
		for (size_t i = 0; i < nodes.size(); i++)
			if (i != 700 && (i < 2000 || i % 2 == 1)) {
				delete nodes[i];
				nodes[i] = nullptr;
			}
	}).join();
	// new nodes here and on another thread, written all over
	std::vector<CBSPNode*> more(8000);
	auto make = [&](size_t from, size_t to) {
		for (size_t i = from; i < to; i++) {
			more[i] = new CBSPNode;
			more[i]->kind = -1;
			more[i]->plane.Init(-1.0f, -1.0f, -1.0f, -1.0f);
		}
	};
	make(0, 4000);
	std::thread([&] { make(4000, 8000); }).join();
	int kept = 0;
	for (size_t i = 0; i < nodes.size(); i++) {
		if (!nodes[i]) continue;
		kept++;
		EXPECT_EQ(nodes[i]->kind, int(i));
		EXPECT_EQ(nodes[i]->plane.a, float(i));
		EXPECT_EQ(nodes[i]->plane.d, 3.0f);
		EXPECT_EQ(nodes[i]->front, nullptr);
	}
	EXPECT_EQ(kept, 2001);
	for (CBSPNode* n : more) EXPECT_EQ(n->kind, -1);
	for (CBSPNode* n : nodes) delete n;
	for (CBSPNode* n : more) delete n;
}
