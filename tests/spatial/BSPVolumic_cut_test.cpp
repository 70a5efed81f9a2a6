// Face pieces cut by a solid tree: the order of the three pieces of a cut, snapping and the whole-piece rules
// of each cutter, the arrays' capacities, classification of pieces, and a tilted grid cut by a cube whose
// pieces must keep the grid's area and split it exactly at the cube; the chain cutter against InOut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SolidScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"

using namespace solidscenes;

namespace {

enum class Which { Map, NoMap, Tree, TreeNoMap };
const char* Name(Which w) {
	switch (w) {
		case Which::Map:
			return "CutFacesMap";
		case Which::NoMap:
			return "CutFaces";
		case Which::Tree:
			return "InOut";
		case Which::TreeNoMap:
			return "InOutNoMap";
	}
	return "";
}
bool IsTree(Which w) {
	return w == Which::Tree || w == Which::TreeNoMap;
}

// The cut arrays of one volume, sized exactly so that any write past a capacity is an overrun.
struct Arrays {
	std::vector<CShortFaceMap> faces;
	std::vector<CCutVertex> vertices;
	Arrays(CBSPVolumic* v, int faceRoom, int vertexRoom) : faces(size_t(faceRoom)), vertices(size_t(vertexRoom)) {
		v->faces = faces.data();
		v->vertices = vertices.data();
		v->faceCapacity = faceRoom;
		v->vertexCapacity = vertexRoom;
		v->faceCount = v->vertexCount = 0;
	}
};

int AddVertex(CBSPVolumic* v, CVector p, CVector2 uv = CVector2{}) {
	CCutVertex& w = v->vertices[v->vertexCount];
	w.rest = p * 2.0f; // rest and calculated positions apart, to see which one is cut
	w.calc = p;
	w.uv = uv;
	return v->vertexCount++;
}

CShortFaceMap& AddPiece(CBSPVolumic* v, int a, int b, int c) {
	CShortFaceMap& p = v->faces[v->faceCount++];
	p.indices[0] = a;
	p.indices[1] = b;
	p.indices[2] = c;
	for (int k = 0; k < 3; k++) p.vertices[k] = v->vertices + p.indices[k];
	return p;
}

// One plane z = 0 as a one-node tree, solid behind.
struct OnePlane {
	CBSPNode root, front, back;
	OnePlane() {
		root.kind = BSPV_SPLIT;
		root.plane.Init(0, 0, 1, 0);
		root.front = &front;
		root.back = &back;
		front.kind = BSPV_EMPTY;
		back.kind = BSPV_SOLID;
	}
};

// Runs one cutter over the pieces of v with the single plane z = 0.
void RunCutter(CBSPVolumic* v, Which w, OnePlane* t, float eps) {
	if (IsTree(w)) {
		v->root = &t->root;
		if (w == Which::Tree)
			v->InOut(0, 0, v->root, eps);
		else
			v->InOutNoMap(0, 0, v->root, eps);
		v->root = nullptr;
		return;
	}
	v->planes.Add(t->root.plane);
	v->faceCount =
	    w == Which::Map ? v->CutFacesMap(0, v->faces, v->faceCount, eps) : v->CutFaces(0, v->faces, v->faceCount, eps);
	v->planes.Free();
}

bool Near(const CVector& a, const CVector& b, float eps = 2e-6f) {
	return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

double PieceArea(const CShortFaceMap& p) {
	const CVector n = Cross(p.vertices[1]->calc - p.vertices[0]->calc, p.vertices[2]->calc - p.vertices[0]->calc);
	return 0.5 * std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
}

// The pieces and cut vertices of two cuts of the same pieces, field by field.
void ExpectSameCut(const CBSPVolumic& want, const CBSPVolumic& got) {
	ASSERT_EQ(want.faceCount, got.faceCount);
	ASSERT_EQ(want.vertexCount, got.vertexCount);
	EXPECT_EQ(want.cutOverflow, got.cutOverflow);
	for (int i = 0; i < want.faceCount; i++) {
		SCOPED_TRACE("piece " + std::to_string(i));
		const CShortFaceMap &a = want.faces[i], &b = got.faces[i];
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(a.indices[k], b.indices[k]);
			EXPECT_EQ(b.vertices[k], got.vertices + b.indices[k]);
		}
		EXPECT_EQ(a.tag, b.tag);
		EXPECT_EQ(a.tag2, b.tag2);
		EXPECT_EQ(a.cut, b.cut);
		EXPECT_EQ(a.nT, b.nT);
		EXPECT_EQ(a.nL, b.nL);
		EXPECT_EQ(a.user, b.user);
	}
	for (int i = 0; i < want.vertexCount; i++) {
		SCOPED_TRACE("vertex " + std::to_string(i));
		const CCutVertex &a = want.vertices[i], &b = got.vertices[i];
		EXPECT_EQ(std::memcmp(&a.rest, &b.rest, sizeof a.rest), 0);
		EXPECT_EQ(std::memcmp(&a.calc, &b.calc, sizeof a.calc), 0);
		EXPECT_EQ(std::memcmp(&a.uv, &b.uv, sizeof a.uv), 0);
		EXPECT_EQ(std::memcmp(a.user, b.user, sizeof a.user), 0);
	}
}

const Which kAll[] = {Which::Map, Which::NoMap, Which::Tree, Which::TreeNoMap};

} // namespace

TEST(BSPVolumicCut, AMidpointCutGivesThreePiecesInOrderWithTheFaceAttributes) {
	for (Which w : kAll) {
		SCOPED_TRACE(Name(w));
		CBSPVolumic v;
		Arrays arr(&v, 8, 8);
		const int A = AddVertex(&v, CVector{0, 0, -1}, CVector2{0, 0});
		const int B = AddVertex(&v, CVector{2, 0, 1}, CVector2{1, 0});
		const int C = AddVertex(&v, CVector{0, 2, 1}, CVector2{0, 1});
		CShortFaceMap& p = AddPiece(&v, B, C, A); // the lone corner last: the pieces start from it anyway
		p.nT = 5;
		p.nT2 = 6;
		p.nL = 7;
		p.blending = 2;
		p.tag2 = 9;
		std::memset(p.reserved, 0xAB, sizeof p.reserved);
		OnePlane t;
		RunCutter(&v, w, &t, 1.0f);
		ASSERT_EQ(v.faceCount, 3);
		ASSERT_EQ(v.vertexCount, 5);
		const CVector I1{1, 0, 0}, I2{0, 1, 0};
		EXPECT_TRUE(Near(v.vertices[3].calc, I1));
		EXPECT_TRUE(Near(v.vertices[4].calc, I2));
		EXPECT_TRUE(Near(v.vertices[3].rest, I1 * 2.0f, 4e-6f));
		EXPECT_NEAR(v.vertices[3].uv.x, 0.5f, 2e-6f);
		EXPECT_NEAR(v.vertices[4].uv.y, 0.5f, 2e-6f);
		EXPECT_EQ(v.vertices[3].used, 0);
		const int expected[3][3] = {{A, 3, 4}, {4, 3, B}, {4, B, C}};
		for (int i = 0; i < 3; i++) {
			const CShortFaceMap& q = v.faces[i];
			for (int k = 0; k < 3; k++) {
				EXPECT_EQ(q.indices[k], expected[i][k]) << i;
				EXPECT_EQ(q.vertices[k], &v.vertices[q.indices[k]]);
			}
			EXPECT_EQ(q.nT, 5);
			EXPECT_EQ(q.nT2, 6);
			EXPECT_EQ(q.nL, 7);
			EXPECT_EQ(q.blending, 2);
			EXPECT_EQ(q.tag2, 0);
			EXPECT_EQ(q.reserved[0] | q.reserved[13], 0);
			EXPECT_EQ(q.cut, IsTree(w) ? 1 : 0);
			// behind the plane (solid) for the piece at A, in front for the other two
			EXPECT_EQ(q.tag, IsTree(w) ? (i == 0 ? -1 : -2) : 0);
			EXPECT_EQ(v.ShortFaceInside(&t.root, &v.faces[i]), i == 0);
		}
	}
}

TEST(BSPVolumicCut, SnappingAndWholePieceRulesOfEachCutter) {
	// lone corner A in front just above the plane: its crossing towards B lies at a ratio below SMALLF, the one
	// towards C at 0.5 (threshold 0 with eps 0)
	struct Case {
		Which w;
		int newVertices;
	} snapCases[] = {{Which::Map, 1}, {Which::NoMap, 1}, {Which::Tree, 1}, {Which::TreeNoMap, 2}};
	for (const Case& c : snapCases) {
		SCOPED_TRACE(Name(c.w));
		CBSPVolumic v;
		Arrays arr(&v, 8, 8);
		const int A = AddVertex(&v, CVector{0, 0, 5e-6f});
		const int B = AddVertex(&v, CVector{1, 0, -1});
		const int C = AddVertex(&v, CVector{0, 1, -5e-6f});
		AddPiece(&v, A, B, C);
		OnePlane t;
		RunCutter(&v, c.w, &t, 0.0f);
		EXPECT_EQ(v.faceCount, 3);
		EXPECT_EQ(v.vertexCount, 3 + c.newVertices);
		if (c.newVertices == 1) {
			EXPECT_EQ(v.faces[0].indices[1], A); // I1 is A itself
		}
	}

	// both crossings within 1e-6 of A, the lone corner behind
	struct Whole {
		Which w;
		int pieces;
		int16_t tag; // tree cutters: where the whole piece went
	} wholeCases[] = {{Which::Map, 3, 0}, {Which::NoMap, 1, 0}, {Which::Tree, 1, -2}, {Which::TreeNoMap, 1, -2}};
	for (const Whole& c : wholeCases) {
		SCOPED_TRACE(Name(c.w));
		CBSPVolumic v;
		Arrays arr(&v, 8, 8);
		const int A = AddVertex(&v, CVector{0, 0, -1e-6f});
		const int B = AddVertex(&v, CVector{1, 0, 1});
		const int C = AddVertex(&v, CVector{0, 1, 1});
		AddPiece(&v, A, B, C);
		OnePlane t;
		RunCutter(&v, c.w, &t, 1.0f);
		EXPECT_EQ(v.faceCount, c.pieces);
		EXPECT_EQ(v.vertexCount, 3);
		if (c.w == Which::Map) {
			// cut all the same, with I1 = I2 = A
			EXPECT_EQ(v.faces[0].indices[0], A);
			EXPECT_EQ(v.faces[0].indices[1], A);
			EXPECT_EQ(v.faces[0].indices[2], A);
		}
		if (IsTree(c.w)) {
			EXPECT_EQ(v.faces[0].tag, c.tag);
		}
	}
}

TEST(BSPVolumicCut, PiecesOnOneSideAreNeverCutAndEndInTheirLeaf) {
	for (Which w : kAll) {
		SCOPED_TRACE(Name(w));
		CBSPVolumic v;
		Arrays arr(&v, 4, 6);
		AddPiece(&v, AddVertex(&v, CVector{0, 0, 1}), AddVertex(&v, CVector{1, 0, 2}), AddVertex(&v, CVector{0, 1, 3}));
		AddPiece(&v, AddVertex(&v, CVector{0, 0, -1}), AddVertex(&v, CVector{1, 0, -2}),
		         AddVertex(&v, CVector{0, 1, -3}));
		OnePlane t;
		RunCutter(&v, w, &t, 1.0f);
		EXPECT_EQ(v.faceCount, 2);
		EXPECT_EQ(v.vertexCount, 6);
		if (IsTree(w)) {
			EXPECT_EQ(v.faces[0].tag, -2);
			EXPECT_EQ(v.faces[1].tag, -1);
		}
		EXPECT_FALSE(v.cutOverflow);
	}
	// an empty plane list, or a start past its end, returns the count unchanged
	CBSPVolumic v;
	Arrays arr(&v, 4, 4);
	AddPiece(&v, AddVertex(&v, CVector{0, 0, -1}), AddVertex(&v, CVector{1, 0, 1}), AddVertex(&v, CVector{0, 1, 1}));
	EXPECT_EQ(v.CutFacesMap(0, v.faces, 1, 1.0f), 1);
	EXPECT_EQ(v.CutFaces(0, v.faces, 1, 1.0f), 1);
	v.planes.Add(CPlane{0, 0, 1, 0});
	EXPECT_EQ(v.CutFacesMap(1, v.faces, 1, 1.0f), 1);
	EXPECT_EQ(v.vertexCount, 3);
	v.planes.Free();
}

TEST(BSPVolumicCut, ACutWithoutRoomLeavesThePieceWholeAndFlagsIt) {
	struct Room {
		int faces, vertices;
	} rooms[] = {{1, 5}, {3, 4}, {2, 3}};
	for (Which w : kAll)
		for (const Room& r : rooms) {
			SCOPED_TRACE(Name(w));
			CBSPVolumic v;
			Arrays arr(&v, r.faces, r.vertices);
			const int A = AddVertex(&v, CVector{0, 0, -1});
			const int B = AddVertex(&v, CVector{2, 0, 1});
			const int C = AddVertex(&v, CVector{0, 2, 1});
			AddPiece(&v, A, B, C);
			OnePlane t;
			RunCutter(&v, w, &t, 1.0f);
			EXPECT_EQ(v.faceCount, 1);
			EXPECT_EQ(v.vertexCount, 3);
			EXPECT_EQ(v.cutOverflow, 1);
			EXPECT_EQ(v.faces[0].indices[0], A);
			EXPECT_EQ(v.faces[0].indices[1], B);
			// the tree cutters pass it on whole with its lone corner: behind, in the solid
			if (IsTree(w)) {
				EXPECT_EQ(v.faces[0].tag, -1);
			}
		}
}

TEST(BSPVolumicCut, ATiltedGridCutByACubeKeepsItsAreaAndSplitsExactlyAtTheCube) {
	CObject3D* cube = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	auto height = [](float x, float y) { return 0.5f + 0.2f * x + 0.1f * y; };
	const int n = 12;
	const float lo = -1.0f, hi = 2.0f;
	for (Which w : kAll) {
		SCOPED_TRACE(Name(w));
		CBSPVolumic v;
		for (int i = 0; i < cube->nFaces; i++) cube->Faces[i].tag = 0; // the previous build left its groups
		v.Build(cube, 1.0f, 1.0f);
		ASSERT_NE(v.root, nullptr);
		Arrays arr(&v, 20000, 20000);
		for (int j = 0; j <= n; j++)
			for (int i = 0; i <= n; i++) {
				const float x = lo + (hi - lo) * i / n, y = lo + (hi - lo) * j / n;
				AddVertex(&v, CVector{x, y, height(x, y)}, CVector2{x, y});
			}
		for (int j = 0; j < n; j++)
			for (int i = 0; i < n; i++) {
				const int a = j * (n + 1) + i;
				AddPiece(&v, a, a + 1, a + n + 2);
				AddPiece(&v, a, a + n + 2, a + n + 1);
			}
		double before = 0.0;
		for (int i = 0; i < v.faceCount; i++) before += PieceArea(v.faces[i]);
		if (IsTree(w)) {
			if (w == Which::Tree)
				v.InOut(0, 0, v.root, 1.0f);
			else
				v.InOutNoMap(0, 0, v.root, 1.0f);
		} else {
			v.ListePlans(v.root);
			EXPECT_EQ(v.planes.nb, 6);
			v.faceCount = w == Which::Map ? v.CutFacesMap(0, v.faces, v.faceCount, 1.0f)
			                              : v.CutFaces(0, v.faces, v.faceCount, 1.0f);
		}
		EXPECT_FALSE(v.cutOverflow);
		double after = 0.0, inside = 0.0;
		int straddling = 0, disagree = 0;
		for (int i = 0; i < v.faceCount; i++) {
			CShortFaceMap& p = v.faces[i];
			const double a = PieceArea(p);
			after += a;
			// A piece inside the cube has every corner in it; a piece outside lies wholly beyond one of the cube's
			// planes (the tree cutters cut only by the planes on a piece's path, so an outside piece may still
			// cross the others). Up to the cut tolerances.
			const float tol = 2e-3f;
			bool inBox = true, beyondOne = false;
			for (int axis = 0; axis < 3; axis++) {
				bool allBelow = true, allAbove = true;
				for (int k = 0; k < 3; k++) {
					const CVector& q = p.vertices[k]->calc;
					const float c = axis == 0 ? q.x : (axis == 1 ? q.y : q.z);
					inBox = inBox && c > -tol && c < 1.0f + tol;
					allBelow = allBelow && c < tol;
					allAbove = allAbove && c > 1.0f - tol;
				}
				beyondOne = beyondOne || allBelow || allAbove;
			}
			const CVector c = (p.vertices[0]->calc + p.vertices[1]->calc + p.vertices[2]->calc) * (1.0f / 3.0f);
			const bool in = c.x > 0 && c.x < 1 && c.y > 0 && c.y < 1 && c.z > 0 && c.z < 1;
			const bool solid = IsTree(w) ? p.tag == -1 : v.ShortFaceInside(v.root, &p);
			if (IsTree(w)) {
				EXPECT_TRUE(p.tag == -1 || p.tag == -2);
			}
			if (a > 1e-9) disagree += solid != in;
			straddling += solid ? !inBox : !beyondOne;
			if (solid) inside += a;
			// texture coordinates follow the positions
			for (int k = 0; k < 3; k++) {
				EXPECT_NEAR(p.vertices[k]->uv.x, p.vertices[k]->calc.x, 1e-4f);
				EXPECT_NEAR(p.vertices[k]->uv.y, p.vertices[k]->calc.y, 1e-4f);
			}
		}
		EXPECT_EQ(straddling, 0);
		EXPECT_EQ(disagree, 0);
		EXPECT_NEAR(after, before, 1e-4);
		// the plane crosses the unit square's column between heights 0.5 and 0.8: all of it is inside
		EXPECT_NEAR(inside, std::sqrt(1.0 + 0.04 + 0.01), 1e-4);
		v.Free();
	}
	DeleteMesh(cube);
}

TEST(BSPVolumicCut, CentroidOnThePlaneGoesBackAndTheBoxSpansTheCorners) {
	CBSPVolumic v;
	Arrays arr(&v, 1, 3);
	CShortFaceMap& p = AddPiece(&v, AddVertex(&v, CVector{0, 0, -1}), AddVertex(&v, CVector{1, 0, 2}),
	                            AddVertex(&v, CVector{0, 3, -1}));
	OnePlane t;
	EXPECT_TRUE(v.ShortFaceInside(&t.root, &p)); // centroid z = 0: back, the solid
	t.root.plane.d = -1e-7f;                     // a plane just above the centroid: behind it
	EXPECT_TRUE(v.ShortFaceInside(&t.root, &p));
	t.root.plane.d = 1e-6f;
	EXPECT_FALSE(v.ShortFaceInside(&t.root, &p));
	EXPECT_FALSE(v.ShortFaceInside(nullptr, &p));
	CVector mn, mx;
	_Box(&p, &mn, &mx);
	EXPECT_TRUE(Near(mn, CVector{0, 0, -1}, 0) && Near(mx, CVector{1, 3, 2}, 0));
	// corners all beyond the start values keep them
	v.vertices[0].calc = v.vertices[1].calc = v.vertices[2].calc = CVector{20000, -20000, 0};
	_Box(&p, &mn, &mx);
	EXPECT_EQ(mn.x, 10000.0f);
	EXPECT_EQ(mx.y, -10000.0f);
}

// The chain cutter against the node-by-node one: random pieces (some with corners exactly on a plane of the
// tree) cut by the trees of a convex sphere, a lumpy sphere and a box, with arrays roomy and tight (so that
// some cuts overflow), must give the same pieces, tags, vertices and counts.
TEST(BSPVolumicCut, TheChainCutterMakesWhatInOutMakes) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-1.3f, 1.3f);
	for (int shape = 0; shape < 3; shape++) {
		CObject3D* solid = shape == 2 ? Box(CVector{-0.8f, -0.6f, -0.9f}, CVector{0.7f, 0.9f, 0.6f})
		                              : Sphere(CVector{0.1f, 0, 0}, 1.0f, 14, 9);
		if (shape == 1) {
			for (int i = 0; i < solid->nVertices; i++) solid->Vertices[i].Stok *= 0.75f + 0.5f * (u(rng) + 1.3f) / 2.6f;
			solid->CalculateNormals(-1);
			solid->Calculate();
		}
		for (int room : {4000, 90}) {
			SCOPED_TRACE("shape " + std::to_string(shape) + " room " + std::to_string(room));
			CBSPVolumic want, got;
			want.Build(solid, 1.0f, 1.0f);
			for (int i = 0; i < solid->nFaces; i++) solid->Faces[i].tag = 0;
			got.Build(solid, 1.0f, 1.0f);
			for (int i = 0; i < solid->nFaces; i++) solid->Faces[i].tag = 0;
			ASSERT_NE(want.root, nullptr);
			Arrays wa(&want, room, 2 * room), ga(&got, room, 2 * room);
			const CPlane first = want.root->plane;
			for (int i = 0; i < 60; i++) {
				CVector p{u(rng), u(rng), u(rng)};
				if (i % 7 == 0) p.z = -(first.a * p.x + first.b * p.y + first.d) / first.c; // on the root's plane
				const CVector2 uv{u(rng), u(rng)};
				AddVertex(&want, p, uv);
				AddVertex(&got, p, uv);
			}
			for (int i = 0; i < 40; i++) {
				const int a = int(rng() % 60), b = int(rng() % 60), c = int(rng() % 60);
				if (a == b || b == c || a == c) continue;
				for (CBSPVolumic* v : {&want, &got}) {
					CShortFaceMap& p = AddPiece(v, a, b, c);
					p.nT = short(i);
					p.nL = i * 3;
					p.user = i;
				}
			}
			want.InOut(0, 0, want.root, 1.0f);
			got.InOutChains(1.0f);
			ASSERT_EQ(want.faceCount, got.faceCount);
			ASSERT_EQ(want.vertexCount, got.vertexCount);
			EXPECT_EQ(want.cutOverflow, got.cutOverflow);
			if (room == 4000) {
				EXPECT_GT(want.faceCount, 60); // cuts were made
			} else {
				EXPECT_TRUE(want.cutOverflow); // and some found no room
			}
			ExpectSameCut(want, got);
			want.faces = got.faces = nullptr;
			want.vertices = got.vertices = nullptr;
			want.Free();
			got.Free();
		}
		DeleteMesh(solid);
	}
}

// The chain cutter against InOut on hand-made trees, where the pieces it passes on without writing their tag at
// every node stop short of a leaf (sent whole to a missing child, or left whole where a corner's distance is not
// a number and the two others are in front, also at the first node of a chain), and where its searches meet
// corners exactly at the threshold of a chain going front and boxes whose bound is not a number.
TEST(BSPVolumicCut, TheChainCutterMakesWhatInOutMakesOnHandMadeTrees) {
	struct Corners {
		CVector p[3];
	};
	const float nan = std::nanf("");
	// In front of z = 0 at x, y > 0.
	const std::vector<Corners> inFront = {
	    {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}}, {{{1, 1, 2}, {2, 1, 2}, {1, 2, 2}}}, {{{3, 1, 1}, {4, 1, 1}, {3, 2, 1}}}};
	// In front of z = 0, behind it, across it, behind it with a corner whose x is not a number and the two
	// others at x > 0, and behind it at y < 0.
	const std::vector<Corners> mixed = {
	    {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}},       {{{1, 1, -1}, {2, 1, -1}, {1, 2, -1}}},
	    {{{-2, 1, -1}, {-1, 1, -1}, {-2, 2, -1}}}, {{{1, 1, -1}, {2, 1, 1}, {1, 2, -1}}},
	    {{{nan, 1, -1}, {1, 1, -1}, {2, 1, -1}}},  {{{1, -1, -1}, {2, -1, -1}, {1, -2, -1}}}};
	// Finite corners, the first of which overflows at 10 x - 10 y + z (infinity minus infinity), the others in
	// front of it; all of them in front of 5 - z.
	const std::vector<Corners> overflowing = {{{{1e38f, 1e38f, 0}, {0, 0, 1}, {0, 0, 2}}},
	                                          {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}}};
	// Corners at which 10 x - 10 y + z is not a number, with the box around them the same.
	const std::vector<Corners> unbounded = {{{{1e38f, 1e38f, 0}, {1e38f, 1e38f, 1}, {2e38f, 2e38f, 0}}}};
	// Two corners exactly at the threshold of z = 0 (the cut's 1 x SMALLF), the third in front: the threshold
	// corner that comes first is taken for the lone one, and the piece goes behind whole.
	const std::vector<Corners> atThreshold = {{{{1, 1, SMALLF}, {2, 1, SMALLF}, {1, 2, 1}}},
	                                          {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}}};
	// Small triangles in a shell around the unit sphere, half of them with an axis-aligned corner (two corners
	// sharing each coordinate, where a cut's new corner may round out of its piece's box), some wholly inside,
	// some across the sphere and some outside, for the long chains of tangent planes below.
	std::vector<Corners> nearSphere;
	{
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		while (nearSphere.size() < 400) {
			CVector c{u(rng), u(rng), u(rng)};
			const float n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
			if (n < 0.1f || n > 1.0f) continue;
			c = c * ((0.85f + 0.3f * (u(rng) + 1.0f) / 2.0f) / n);
			const float s = 0.02f + 0.1f * (u(rng) + 1.0f) / 2.0f;
			if (nearSphere.size() % 2)
				nearSphere.push_back({{c, c + CVector{s, 0, 0}, c + CVector{0, s, 0}}});
			else
				nearSphere.push_back(
				    {{c + CVector{u(rng) * s, u(rng) * s, u(rng) * s}, c + CVector{u(rng) * s, u(rng) * s, u(rng) * s},
				      c + CVector{u(rng) * s, u(rng) * s, u(rng) * s}}});
		}
	}
	struct Case {
		const char* name;
		int tree;
		const std::vector<Corners>* pieces;
		int piece, tag; // a piece and the tag the reference gives it, or -1
		int room = 200; // pieces the arrays hold, twice as many vertices
	};
	// Trees: 0, z = 0 with no front child, solid behind. 1, a chain node z = 0 (empty in front) over x = 0,
	// which has a node y = 0 on each side (empty in front, solid behind). 2, the node 5 - z = 0 with in front a
	// chain node 10 x - 10 y + z = 0 (empty in front) over y = 0, and y = 0 behind. 3, a chain node z = 0
	// going front (solid behind) over the node x = 0 of tree 1. 4, the same with the plane 10 x - 10 y + z = 0.
	const Case cases[] = {
	    {"a missing child", 0, &inFront, 0, 3},
	    {"a missing child, mixed pieces", 0, &mixed, -1, 0},
	    {"a chain over a node with two nodes", 1, &inFront, -1, 0},
	    {"a node left at after a chain", 1, &mixed, 4, 2},
	    {"the first node of a chain after a run sent whole", 2, &overflowing, 0, 3},
	    {"corners at the threshold of a chain going front", 3, &atThreshold, 0, -1},
	    {"a node of a chain going front left at", 4, &overflowing, 0, 0},
	    {"no distance a number on a chain going front", 4, &unbounded, 0, -1},
	    {"a long chain going back", 5, &nearSphere, -1, 0, 20000},
	    {"a long chain going front at every third node", 6, &nearSphere, -1, 0, 20000},
	    {"a long chain without room for every cut", 6, &nearSphere, -1, 0, 700},
	    {"a long chain, pieces not all finite", 5, &mixed, -1, 0},
	};
	for (const Case& t : cases) {
		SCOPED_TRACE(t.name);
		CBSPNode root, chain, below, sideA, sideB, empty, solid;
		// Trees 5 and 6: a chain of 300 tangent planes of the unit sphere (from a spiral of normals), empty in
		// front and solid behind, which in tree 6 goes on in front at every third node, whose plane is turned.
		std::vector<CBSPNode> tangents(t.tree >= 5 ? 300 : 0);
		empty.kind = BSPV_EMPTY;
		solid.kind = BSPV_SOLID;
		for (CBSPNode* k : {&root, &chain, &below, &sideA, &sideB}) k->kind = BSPV_SPLIT;
		for (CBSPNode* k : {&sideA, &sideB}) {
			k->plane.Init(0, 1, 0, 0);
			k->front = &empty;
			k->back = &solid;
		}
		if (t.tree == 0) {
			root.plane.Init(0, 0, 1, 0);
			root.back = &solid;
		} else if (t.tree == 1) {
			root.plane.Init(0, 0, 1, 0);
			root.front = &empty;
			root.back = &below;
			below.plane.Init(1, 0, 0, 0);
			below.front = &sideA;
			below.back = &sideB;
		} else if (t.tree >= 5) {
			const size_t n = tangents.size();
			for (size_t k = 0; k < n; k++) {
				const float z = 1.0f - (2.0f * float(k) + 1.0f) / float(n), ring = std::sqrt(1.0f - z * z);
				const float turn = 2.39996f * float(k);
				const CVector d{ring * std::cos(turn), ring * std::sin(turn), z};
				CBSPNode& node = tangents[k];
				node.kind = BSPV_SPLIT;
				CBSPNode* next = k + 1 < n ? &tangents[k + 1] : &solid;
				if (t.tree == 6 && k % 3 == 1 && k + 1 < n) {
					node.plane.Init(-d.x, -d.y, -d.z, 1.0f);
					node.front = next;
					node.back = &empty;
				} else {
					node.plane.Init(d.x, d.y, d.z, -1.0f);
					node.front = &empty;
					node.back = next;
				}
			}
			root = tangents[0];
		} else if (t.tree == 3 || t.tree == 4) {
			if (t.tree == 3)
				root.plane.Init(0, 0, 1, 0);
			else
				root.plane.Init(10, -10, 1, 0);
			root.front = &below;
			root.back = &solid;
			below.plane.Init(1, 0, 0, 0);
			below.front = &sideA;
			below.back = &sideB;
		} else {
			root.plane.Init(0, 0, -1, 5);
			root.front = &chain;
			root.back = &sideB;
			chain.plane.Init(10, -10, 1, 0);
			chain.front = &empty;
			chain.back = &sideA;
		}
		CBSPVolumic want, got;
		Arrays wa(&want, t.room, 2 * t.room), ga(&got, t.room, 2 * t.room);
		for (CBSPVolumic* v : {&want, &got}) {
			for (const Corners& c : *t.pieces) {
				const int a = AddVertex(v, c.p[0]), b = AddVertex(v, c.p[1]), d = AddVertex(v, c.p[2]);
				AddPiece(v, a, b, d).user = v->faceCount;
			}
			v->root = &root;
		}
		want.InOut(0, 0, want.root, 1.0f);
		got.InOutChains(1.0f);
		ExpectSameCut(want, got);
		if (t.pieces == &nearSphere) {
			// the chain cut pieces, sent some to each leaf and left some without room
			EXPECT_GT(want.faceCount, int(nearSphere.size()) + 100);
			int solidTags = 0, emptyTags = 0;
			for (int i = 0; i < want.faceCount; i++) (want.faces[i].tag == -1 ? solidTags : emptyTags)++;
			EXPECT_GT(solidTags, 100);
			EXPECT_GT(emptyTags, 100);
			EXPECT_EQ(want.cutOverflow != 0, t.room < 1000);
		}
		if (t.piece >= 0) {
			EXPECT_EQ(want.faces[t.piece].tag, t.tag);
		}
		want.root = got.root = nullptr;
		want.faces = got.faces = nullptr;
		want.vertices = got.vertices = nullptr;
		want.Free();
		got.Free();
	}
}
