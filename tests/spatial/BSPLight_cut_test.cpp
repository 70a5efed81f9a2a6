// Cutting face pieces along light trees: the cut rules of the four cutters, shared cut vertices, the in-place
// growth of CutFacesFast, sorting by centroid with the light's mask, and the large-index edge keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "LightScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

using namespace lightscenes;

namespace {

// A light with working vertices at the given positions (rest = transformed) and pieces over them.
struct Work {
	CBSPLight light;
	std::vector<CVertex*> v;
	CList<CShortFace> pieces;

	explicit Work(const std::vector<CVector>& pos) {
		for (const CVector& p : pos) {
			CVertex* w = light.workVertices.InsertLast();
			w->Stok = p;
			w->Calc = p;
			w->Map.x = p.x; // texture sets follow the position, so interpolation can be checked
			w->Map.y = p.y;
			v.push_back(w);
		}
	}
	~Work() {
		pieces.Free();
		light.Free();
	}
	CShortFace* Add(int a, int b, int c, short tag = 0) {
		CShortFace f;
		f.i0 = a;
		f.i1 = b;
		f.i2 = c;
		f.p0 = v[static_cast<size_t>(a)];
		f.p1 = v[static_cast<size_t>(b)];
		f.p2 = v[static_cast<size_t>(c)];
		f.tag = tag;
		f.nT = 7;
		f.nL = 9;
		f.sel = 3;
		return pieces.Add(f);
	}
};

// A tree of one plane: shadow in front, light behind (as the builder makes for one group).
struct OnePlane {
	CBSPLightNode split, shadow, lit;
	OnePlane(float a, float b, float c, float d) {
		split.kind = BSPLIGHT_SPLIT;
		split.plane.Init(a, b, c, d);
		shadow.kind = BSPLIGHT_SHADOW;
		lit.kind = BSPLIGHT_LIT;
		split.front = &shadow;
		split.back = &lit;
	}
};

CVector Normal(const CShortFace& f) {
	return Cross(f.p2->Calc - f.p0->Calc, f.p1->Calc - f.p0->Calc);
}
double Area(const CShortFace& f) {
	return 0.5 * Normal(f).Norme();
}
double Sum(const CList<CShortFace>& l) {
	double s = 0.0;
	for (CElement<CShortFace>* e = l.First; e; e = e->next) s += Area(e->value);
	return s;
}
float D(const CPlane& p, const CVector& v) {
	return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}

} // namespace

TEST(BSPLightCut, ValidNeedsThreeDifferentCorners) {
	const std::array<std::array<int, 3>, 5> cases = {{{5, 5, 7}, {5, 7, 5}, {7, 5, 5}, {5, 6, 7}, {0, 0, 0}}};
	const std::array<bool, 5> want = {false, false, false, true, false};
	for (size_t i = 0; i < cases.size(); i++) {
		CShortFace f;
		f.i0 = cases[i][0];
		f.i1 = cases[i][1];
		f.i2 = cases[i][2];
		EXPECT_EQ(Valid(&f), want[i]) << i;
	}
}

// The triangle (0,0,0) (1,0,0) (0,1,0) against planes x = c: the parameters on the edges from the lone corner
// decide between a cut, a whole piece and a snap.
TEST(BSPLightCut, CutRulesOfTheThreeSharingVariants) {
	struct Case {
		const char* what;
		CVector p0, p1, p2;
		float d;           // plane x + d = 0
		int cutFaces;      // pieces out of CutFaces
		int applyPieces;   // pieces out of ApplyToFaces
		int applyVertices; // new working vertices of ApplyToFaces
		int shadowSide;    // pieces of ApplyToFaces that end in front (shadow)
	};
	const float h = 0.5f * SMALLF2;
	const Case cases[] = {
	    {"plain cut through the middle", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, -0.5f, 3, 3, 2, 2},
	    {"lone corner a hair in front: not cut, whole behind", {h, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, 0.0f, 1, 1, 0, 0},
	    {"cut points both at the far corners", {1, 0, 0}, {-h, 0, 0}, {-h, 1, 0}, 0.0f, 1, 1, 0, 1},
	    // M lies within SMALLF behind the plane yet counts as front, so the parameter on L-M is 4/3: the new
	    // vertex is kept at M instead of beyond it
	    {"cut point past the far corner", {-2e-5f, 0, 0}, {-5e-6f, 1, 0}, {1, 0, 0}, 0.0f, 1, 3, 2, 2},
	    {"one point at the lone corner, one inside its edge",
	     {1, 0, 0},
	     {-1, 0, 0},
	     {1 - 2 * h, 1, 0},
	     -(1 - h),
	     3,
	     3,
	     2,
	     1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		OnePlane t(1, 0, 0, c.d);
		{
			Work w({c.p0, c.p1, c.p2});
			w.Add(0, 1, 2);
			w.light.planes.Add(t.split.plane);
			w.light.CutFaces(0, &w.pieces);
			EXPECT_EQ(w.light.cutFaces.nb, c.cutFaces);
			EXPECT_NEAR(Sum(w.light.cutFaces), Area(w.pieces.First->value), 1e-6);
		}
		{
			Work w({c.p0, c.p1, c.p2});
			w.Add(0, 1, 2);
			w.light.ApplyToFaces(&t.split, &w.pieces);
			EXPECT_EQ(w.light.litFaces.nb + w.light.shadowFaces.nb, c.applyPieces);
			EXPECT_EQ(w.light.workVertices.nb - 3, c.applyVertices);
			EXPECT_EQ(w.light.shadowFaces.nb, c.shadowSide);
			EXPECT_NEAR(Sum(w.light.litFaces) + Sum(w.light.shadowFaces), Area(w.pieces.First->value), 1e-6);
			// new vertices stay on the triangle's edges
			for (CElement<CVertex>* v = w.light.workVertices.First; v; v = v->next) {
				const CVector& p = v->value.Calc;
				EXPECT_GE(p.x, std::min({c.p0.x, c.p1.x, c.p2.x}) - 1e-6f);
				EXPECT_LE(p.x, std::max({c.p0.x, c.p1.x, c.p2.x}) + 1e-6f);
				EXPECT_GE(p.y, std::min({c.p0.y, c.p1.y, c.p2.y}) - 1e-6f);
				EXPECT_LE(p.y, std::max({c.p0.y, c.p1.y, c.p2.y}) + 1e-6f);
			}
		}
	}
}

TEST(BSPLightCut, SnappedAndMixedCutPoints) {
	OnePlane t(1, 0, 0, 0);
	{
		// lone corner (1,0,0) in front; its edge to (-h,0,0) ends at the far corner, its edge to (-1,1,0) is
		// cut inside: the plane list cutter cuts and snaps the far point onto the corner
		const float h = 0.25f * SMALLF2;
		Work w({{-1, 1, 0}, {1, 0, 0}, {-h, 0, 0}});
		w.Add(0, 1, 2);
		w.light.planes.Add(t.split.plane);
		w.light.CutFaces(0, &w.pieces);
		ASSERT_EQ(w.light.cutFaces.nb, 3);
		EXPECT_EQ(w.light.workVertices.nb, 4);
		int repeated = 0;
		for (CElement<CShortFace>* e = w.light.cutFaces.First; e; e = e->next) repeated += !Valid(&e->value);
		EXPECT_EQ(repeated, 1); // the snapped point repeats a corner in one piece
	}
	// lone back corner a hair behind: one cut point at it, the other at the far corner (on the plane); whole
	// for the plane list cutters, cut with two new vertices by the tree cutter
	const float e = 0.5f * SMALLF2;
	const std::vector<CVector> mixed = {{-e, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	for (int fast = 0; fast < 2; fast++) {
		Work w(mixed);
		w.Add(0, 1, 2);
		w.light.planes.Add(t.split.plane);
		if (fast)
			w.light.CutFacesFast(0, &w.pieces, 1, -1.0f);
		else
			w.light.CutFaces(0, &w.pieces);
		EXPECT_EQ(w.light.cutFaces.nb, 1);
		EXPECT_EQ(w.light.workVertices.nb, 3);
	}
	{
		Work w(mixed);
		w.Add(0, 1, 2);
		w.light.ApplyToFaces(&t.split, &w.pieces);
		EXPECT_EQ(w.light.litFaces.nb + w.light.shadowFaces.nb, 3);
		EXPECT_EQ(w.light.workVertices.nb, 5);
	}
}

TEST(BSPLightCut, NeighboursShareTheVertexOnTheirCommonEdgeExceptInTheYesNoCutter) {
	// two triangles over the square (0..2, 0..1), sharing the diagonal 0-2; the plane x = 0.6 crosses it
	const std::vector<CVector> pos = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
	OnePlane t(1, 0, 0, -0.6f);
	auto setUp = [&](Work& w) {
		w.Add(0, 1, 2);
		w.Add(0, 2, 3);
	};
	auto sharedCount = [](CList<CShortFace>& a, CList<CShortFace>* b, int first) {
		// indices of new vertices (>= first) used by pieces of both source triangles: counted by tag
		std::vector<int> byTag[2];
		for (CList<CShortFace>* l : {&a, b}) {
			if (!l) continue;
			for (CElement<CShortFace>* e = l->First; e; e = e->next)
				for (int i : {e->value.i0, e->value.i1, e->value.i2})
					if (i >= first) byTag[e->value.tag].push_back(i);
		}
		int shared = 0;
		for (int i : byTag[0])
			if (std::find(byTag[1].begin(), byTag[1].end(), i) != byTag[1].end()) {
				shared = i;
				break;
			}
		return shared;
	};
	{
		Work w(pos);
		setUp(w);
		w.pieces.First->next->value.tag = 1;
		w.light.planes.Add(t.split.plane);
		w.light.CutFaces(0, &w.pieces);
		EXPECT_EQ(w.light.workVertices.nb, 4 + 3); // three distinct edges are crossed
		EXPECT_GE(sharedCount(w.light.cutFaces, nullptr, 4), 4);
	}
	{
		Work w(pos);
		setUp(w);
		w.pieces.First->next->value.tag = 1;
		w.light.planes.Add(t.split.plane);
		w.light.CutFacesFast(0, &w.pieces, 2, -1.0f);
		EXPECT_EQ(w.light.workVertices.nb, 7);
		EXPECT_GE(sharedCount(w.light.cutFaces, nullptr, 4), 4);
	}
	{
		Work w(pos);
		setUp(w);
		w.pieces.First->next->value.tag = 1;
		w.light.ApplyToFaces(&t.split, &w.pieces);
		EXPECT_EQ(w.light.workVertices.nb, 7);
		EXPECT_GE(sharedCount(w.light.litFaces, &w.light.shadowFaces, 4), 4);
	}
	{
		// the yes/no cutter makes two vertices for every cut piece; its tree must not stop it early, so the
		// front side is a further split whose children are both lit
		CBSPLightNode lit1, lit2, lit3, inner;
		lit1.kind = lit2.kind = lit3.kind = BSPLIGHT_LIT;
		inner.kind = BSPLIGHT_SPLIT;
		inner.plane.Init(0, 0, 1, 5);
		inner.front = &lit1;
		inner.back = &lit2;
		CBSPLightNode top;
		top.kind = BSPLIGHT_SPLIT;
		top.plane = t.split.plane;
		top.front = &inner;
		top.back = &lit3;
		Work w(pos);
		setUp(w);
		w.light.shadowHit = 0;
		w.light.ApplyToFacesGruged(&top, &w.pieces);
		EXPECT_EQ(w.light.shadowHit, 0);
		EXPECT_EQ(w.light.workVertices.nb, 4 + 4);
	}
}

TEST(BSPLightCut, YesNoCutterStopsAtTheFirstShadowAndIgnoresLeavesAndEarlierHits) {
	const std::vector<CVector> pos = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}};
	OnePlane t(1, 0, 0, -0.6f);
	{
		Work w(pos);
		w.Add(0, 1, 2);
		w.light.shadowHit = 0;
		w.light.ApplyToFacesGruged(&t.split, &w.pieces);
		EXPECT_EQ(w.light.shadowHit, 1);
		EXPECT_EQ(w.light.workVertices.nb, 3); // the real cut was refused before it made anything
	}
	{
		Work w(pos);
		w.Add(0, 1, 2);
		w.light.shadowHit = 1;
		w.light.ApplyToFacesGruged(&t.split, &w.pieces);
		w.light.shadowHit = 0;
		w.light.ApplyToFacesGruged(&t.shadow, &w.pieces); // a leaf given as the node
		EXPECT_EQ(w.light.shadowHit, 0);
		EXPECT_EQ(w.light.workVertices.nb, 3);
		EXPECT_EQ(w.light.litFaces.nb + w.light.shadowFaces.nb + w.light.cutFaces.nb, 0);
	}
	{
		// wholly behind the shadow plane: lit, no hit
		Work w({{-3, 0, 0}, {-1, 0, 0}, {-1, 1, 0}});
		w.Add(0, 1, 2);
		w.light.shadowHit = 0;
		w.light.ApplyToFacesGruged(&t.split, &w.pieces);
		EXPECT_EQ(w.light.shadowHit, 0);
	}
}

TEST(BSPLightCut, CutFacesFastGrowsTheListInPlaceByTwoPiecesPerCut) {
	// a strip of 4 triangles along x; plane x = 1.5 cuts the two in the middle
	const std::vector<CVector> pos = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
	                                  {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}};
	Work w(pos);
	w.Add(0, 1, 5);
	w.Add(1, 2, 6);
	w.Add(1, 6, 5);
	w.Add(2, 3, 7);
	std::vector<CShortFace> before;
	for (CElement<CShortFace>* e = w.pieces.First; e; e = e->next) before.push_back(e->value);
	CPlane p;
	p.Init(1, 0, 0, -1.5f);
	w.light.planes.Add(p);
	w.light.cutFaces.Add(before[0]); // replaced, not appended to
	w.light.CutFacesFast(0, &w.pieces, 4, -1.0f);
	ASSERT_EQ(w.pieces.nb, 4 + 2 * 2);
	ASSERT_EQ(w.light.cutFaces.nb, 8);
	CElement<CShortFace>* e = w.pieces.First;
	// untouched pieces in their places; cut ones replaced by the lone corner's piece, which starts at it
	EXPECT_EQ(e->value.i0, 0);
	e = e->next;
	EXPECT_NE(e->value.i1, before[1].i1);
	e = e->next;
	EXPECT_NE(e->value.i1, before[2].i1);
	e = e->next;
	EXPECT_EQ(e->value.i0, 2);
	EXPECT_EQ(e->value.i1, 3);
	double area = 0.0;
	for (CElement<CShortFace>* x = w.light.cutFaces.First; x; x = x->next) {
		area += Area(x->value);
		EXPECT_EQ(x->value.nT, 7);
		EXPECT_EQ(x->value.nL, 9);
		EXPECT_EQ(x->value.sel, 3);
	}
	EXPECT_NEAR(area, 2.0, 1e-6);
}

// Random triangles cut by random planes: the plane list cutters and the tree cutter keep the winding and the
// area, each final piece lies on one side of every plane, and new vertices interpolate the texture set.
TEST(BSPLightCut, RandomTrianglesKeepWindingAreaAndSides) {
	std::mt19937 rng(77);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int round = 0; round < 300; round++) {
		std::vector<CVector> pos;
		for (int i = 0; i < 12; i++) pos.push_back(CVector{u(rng), u(rng), u(rng)});
		std::vector<CPlane> pl;
		for (int k = 0; k < 3; k++) {
			CVector n{u(rng), u(rng), u(rng)};
			if (n.Norme2() < 0.01f) n = CVector{0, 0, 1};
			n.Normalise();
			CPlane p;
			p.Init(n.x, n.y, n.z, 0.5f * u(rng));
			pl.push_back(p);
		}
		for (int variant = 0; variant < 3; variant++) {
			Work w(pos);
			for (int t = 0; t < 4; t++) w.Add(3 * t, 3 * t + 1, 3 * t + 2, static_cast<short>(t));
			std::vector<CVector> normals;
			std::vector<double> areas(4, 0.0), want(4);
			for (CElement<CShortFace>* e = w.pieces.First; e; e = e->next) {
				normals.push_back(Normal(e->value));
				want[static_cast<size_t>(e->value.tag)] = Area(e->value);
			}
			CList<CShortFace>* out = nullptr;
			if (variant < 2) {
				for (const CPlane& p : pl) w.light.planes.Add(p);
				if (variant == 0)
					w.light.CutFaces(0, &w.pieces);
				else
					w.light.CutFacesFast(0, &w.pieces, 4, -1.0f);
				out = &w.light.cutFaces;
			} else {
				// a three-level chain of the planes, shadow at its front end
				CBSPLightNode n[3], lits[3], sh;
				sh.kind = BSPLIGHT_SHADOW;
				for (int k = 0; k < 3; k++) {
					n[k].kind = BSPLIGHT_SPLIT;
					n[k].plane = pl[static_cast<size_t>(k)];
					lits[k].kind = BSPLIGHT_LIT;
					n[k].back = &lits[k];
					n[k].front = k < 2 ? &n[k + 1] : &sh;
				}
				w.light.ApplyToFaces(&n[0], &w.pieces);
				for (CElement<CShortFace>* e = w.light.shadowFaces.First; e; e = e->next)
					w.light.litFaces.Add(e->value);
				out = &w.light.litFaces;
			}
			for (CElement<CShortFace>* e = out->First; e; e = e->next) {
				const CShortFace& f = e->value;
				areas[static_cast<size_t>(f.tag)] += Area(f);
				const CVector nf = Normal(f);
				if (nf.Norme() > 1e-5f) {
					EXPECT_GT(Dot(nf, normals[static_cast<size_t>(f.tag)]), 0.0f);
				}
				for (const CVertex* c : {f.p0, f.p1, f.p2}) {
					EXPECT_NEAR(c->Map.x, c->Calc.x, 1e-5f);
					EXPECT_NEAR(c->Stok.y, c->Calc.y, 1e-5f);
				}
				if (variant < 2) {
					for (const CPlane& p : pl) {
						const float a = D(p, f.p0->Calc), b = D(p, f.p1->Calc), c = D(p, f.p2->Calc);
						const float lo = std::min({a, b, c}), hi = std::max({a, b, c});
						// a piece reaches across a plane by no more than a snap's width (SMALLF2 of an edge)
						EXPECT_FALSE(lo < -5.0f * SMALLF2 && hi > 5.0f * SMALLF2) << lo << " " << hi;
					}
				}
			}
			for (int t = 0; t < 4; t++) EXPECT_NEAR(areas[static_cast<size_t>(t)], want[static_cast<size_t>(t)], 1e-5);
		}
	}
}

TEST(BSPLightCut, ShadowSortingRemovesTheMaskFromShadowedPiecesOnly) {
	OnePlane t(1, 0, 0, 0);
	Work w({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}});
	w.Add(0, 1, 2, 3); // in front: shadow
	w.Add(0, 1, 2, 1);
	w.Add(0, 1, 2, 4);
	w.Add(3, 4, 5, 3); // behind: lit
	w.light.ShadowTraitment(&t.split, &w.pieces, 0.0f, 2);
	ASSERT_EQ(w.light.shadowFaces.nb, 3);
	ASSERT_EQ(w.light.litFaces.nb, 1);
	EXPECT_EQ(w.light.shadowFaces[0].tag, 1);
	EXPECT_EQ(w.light.shadowFaces[1].tag, 1);
	EXPECT_EQ(w.light.shadowFaces[2].tag, 4);
	EXPECT_EQ(w.light.litFaces[0].tag, 3);

	CShortFace f = w.pieces[0];
	EXPECT_TRUE(w.light.FaceShadowTraitment(&t.split, &f, 0.0f, 2));
	EXPECT_EQ(f.tag, 1);
	CShortFace g = w.pieces[3];
	EXPECT_FALSE(w.light.FaceShadowTraitment(&t.split, &g, 0.0f, 2));
	EXPECT_EQ(g.tag, 3);
	EXPECT_TRUE(w.light.FaceShadowTraitment(&t.shadow, &g, 0.0f, 1)); // a leaf is judged at once
	EXPECT_EQ(g.tag, 2);
}

// Edge keys of 16 + 16 bits would make the edges (0, 131073) and (1, 65537) one edge; each of the two
// triangles must get its own cut vertex on its own edge.
TEST(BSPLightCut, EdgesOfWorkingVerticesBeyondSixteenBitsStayApart) {
	std::vector<CVector> pos(131074, CVector{0, 0, 5});
	pos[0] = CVector{0, 0, 0};
	pos[131073] = CVector{2, 0, 0};
	pos[2] = CVector{0, 1, 0};
	pos[1] = CVector{0, 3, 0};
	pos[65537] = CVector{2, 3, 0};
	pos[3] = CVector{0, 4, 0};
	OnePlane t(1, 0, 0, -0.5f);
	for (int variant = 0; variant < 3; variant++) {
		Work w(pos);
		w.Add(0, 131073, 2);
		w.Add(1, 65537, 3);
		if (variant == 2) {
			w.light.ApplyToFaces(&t.split, &w.pieces);
			for (CElement<CShortFace>* e = w.light.shadowFaces.First; e; e = e->next) w.light.litFaces.Add(e->value);
		} else {
			w.light.planes.Add(t.split.plane);
			if (variant == 0)
				w.light.CutFaces(0, &w.pieces);
			else
				w.light.CutFacesFast(0, &w.pieces, 2, -1.0f);
		}
		CList<CShortFace>& out = variant == 2 ? w.light.litFaces : w.light.cutFaces;
		ASSERT_EQ(out.nb, 6) << variant;
		// every piece stays inside its source triangle's band of y
		for (CElement<CShortFace>* e = out.First; e; e = e->next) {
			const bool low = e->value.i0 == 0 || e->value.i1 == 0 || e->value.i2 == 0 || e->value.i0 == 2 ||
			                 e->value.i1 == 2 || e->value.i2 == 2 || e->value.i0 == 131073 || e->value.i1 == 131073 ||
			                 e->value.i2 == 131073;
			for (const CVertex* c : {e->value.p0, e->value.p1, e->value.p2}) {
				if (low) {
					EXPECT_LE(c->Calc.y, 1.0f + 1e-5f) << variant;
				} else {
					EXPECT_GE(c->Calc.y, 3.0f - 1e-5f) << variant;
				}
			}
		}
		EXPECT_NEAR(Sum(out), 2.0, 1e-5) << variant;
	}
}
