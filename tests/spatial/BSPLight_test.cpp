// Light shadow trees: the side rule, the triangle cutter, the tree build against an analytic shadow, the
// plane list and sharing trees between lights.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>

#include "LightScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

using namespace lightscenes;

namespace {

CTriangles* Group(CList<CTriangles>* l, CVector n, CVector p, int tag) {
	CTriangles* g = l->InsertLast();
	g->normal = n;
	g->point = p;
	g->tag = tag;
	AddTriangle(g, p, p + CVector{1, 0, 0}, p + CVector{0, 1, 0});
	return g;
}

double Area(const CTriangle& t) { return 0.5 * Cross(t.p1 - t.p0, t.p2 - t.p0).Norme(); }

} // namespace

TEST(BSPLight, SingleGroupPutsShadowInFrontAndLightBehindWithTheToleranceOnTheFrontSide) {
	CBSPLight l;
	CList<CTriangles> groups;
	Group(&groups, CVector{0, 0, 3}, CVector{0, 0, 0}, 0x1207); // any length of normal
	CVector light{0, 0, 10};
	l.Add(&groups, light);
	ASSERT_EQ(l.trees.Length(), 1);
	CBSPLightNode* r = l.trees[0];
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->kind, BSPLIGHT_SPLIT);
	EXPECT_EQ(r->tag, 0x07);
	EXPECT_EQ(r->front->kind, BSPLIGHT_SHADOW);
	EXPECT_EQ(r->back->kind, BSPLIGHT_LIT);
	EXPECT_NEAR(r->plane.c, 1.0f, 1e-5f); // the fast inverse square root is good to 5e-6

	struct Case {
		float z;
		bool lit;
	} cases[] = {{1.0f, false}, {0.0f, false}, {-SMALLF, false}, {-2.0f * SMALLF, true}, {-1.0f, true}};
	for (const Case& c : cases) {
		CVector p{0.3f, -0.2f, c.z};
		EXPECT_EQ(l.Lighted(p), c.lit) << c.z;
		EXPECT_EQ(CBSPLight::RootLight(r, p), c.lit) << c.z;
		EXPECT_EQ(CBSPLight::RootShadow(r, p), !c.lit) << c.z;
	}
	CVector nan{NAN, 0, 0};
	EXPECT_TRUE(CBSPLight::RootLight(r, nan)) << "NaN distances go behind";
	l.Free();
	EXPECT_EQ(l.trees.Length(), 0);
}

TEST(BSPLight, LightsWithoutTreesOrWithNullTreesLightEverything) {
	CBSPLight l;
	CVector p{1, 2, 3};
	EXPECT_TRUE(l.Lighted(p));
	CList<CTriangles> empty;
	l.Add(&empty, p);
	ASSERT_EQ(l.trees.Length(), 1);
	EXPECT_EQ(l.trees[0], nullptr);
	EXPECT_TRUE(l.Lighted(p));
	EXPECT_FALSE(CBSPLight::RootLight(nullptr, p));
	EXPECT_TRUE(CBSPLight::RootShadow(nullptr, p));
	l.Free();
}

TEST(BSPLight, ZeroLengthNormalMakesNoNonFinitePlaneAndSplitsNothing) {
	CBSPLight l;
	CList<CTriangles> groups;
	Group(&groups, CVector{0, 0, 0}, CVector{5, 5, 5}, 1);
	Group(&groups, CVector{0, 0, 1}, CVector{0, 0, 0}, 0);
	CVector light{0, 0, 10};
	l.Add(&groups, light);
	CBSPLightNode* r = l.trees[0];
	for (float v : {r->plane.a, r->plane.b, r->plane.c, r->plane.d}) EXPECT_TRUE(std::isfinite(v));
	// the tree answers as the tree of the second group alone
	CVector above{0, 0, 1}, below{0, 0, -1};
	EXPECT_FALSE(l.Lighted(above));
	EXPECT_TRUE(l.Lighted(below));
	l.Free();
}

TEST(BSPLight, CutterEdgeCases) {
	CList<CTriangle> f, b;
	// in the plane: every corner within SMALLF, goes whole to the front list
	CTriangle flat{CVector{0, 0, 0.5f * SMALLF}, CVector{1, 0, -0.5f * SMALLF}, CVector{0, 1, 0}};
	DecoupeTRIANGLE3(-1.0f, nullptr, nullptr, &flat, 0, 0, 1, 0, &f, &b);
	EXPECT_EQ(f.Length(), 1);
	EXPECT_EQ(b.Length(), 0);
	f.Free();
	// a plane crossing within SMALLF2 of the lone corner on both edges: not cut, the centroid decides
	const float e = 0.1f * SMALLF2;
	CTriangle near{CVector{0, 0, e}, CVector{1, 0, e - 1}, CVector{0, 1, e - 1}};
	DecoupeTRIANGLE3(-1.0f, nullptr, nullptr, &near, 0, 0, 1, 0, &f, &b);
	EXPECT_EQ(f.Length(), 0);
	ASSERT_EQ(b.Length(), 1);
	EXPECT_TRUE(b[0].p0 == near.p0 && b[0].p1 == near.p1 && b[0].p2 == near.p2);
	b.Free();
	// a clean cut: lone corner first, three pieces in the order (L, P1, P2), (P1, A, B), (P1, B, P2)
	CTriangle t{CVector{0, 1, 0}, CVector{0, 0, 1}, CVector{0, 0, -1}}; // p1 lone in front of z = 0.5
	DecoupeTRIANGLE3(-1.0f, nullptr, nullptr, &t, 0, 0, 1, -0.5f, &f, &b);
	ASSERT_EQ(f.Length(), 1);
	ASSERT_EQ(b.Length(), 2);
	EXPECT_TRUE(f[0].p0 == t.p1);
	EXPECT_NEAR(f[0].p1.z, 0.5f, 1e-6f); // P1 on the edge to p2
	EXPECT_NEAR(f[0].p2.z, 0.5f, 1e-6f); // P2 on the edge to p0
	EXPECT_TRUE(b[0].p1 == t.p2 && b[0].p2 == t.p0);
	EXPECT_TRUE(b[1].p1 == t.p0);
	EXPECT_TRUE(CotePlusTriangle(&f[0], 0, 0, 1, -0.5f));
	EXPECT_FALSE(CotePlusTriangle(&b[0], 0, 0, 1, -0.5f));
}

TEST(BSPLight, CutterKeepsWindingAreaAndSidesOnRandomTriangles) {
	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	int cuts = 0;
	for (int iter = 0; iter < 5000; iter++) {
		CTriangle t{CVector{u(rng), u(rng), u(rng)}, CVector{u(rng), u(rng), u(rng)},
					CVector{u(rng), u(rng), u(rng)}};
		CVector n{u(rng), u(rng), u(rng)};
		if (n.Norme() < 0.1f) continue;
		n.Normalise();
		const float d = 0.5f * u(rng);
		CList<CTriangle> f, b;
		DecoupeTRIANGLE3(-1.0f, nullptr, nullptr, &t, n.x, n.y, n.z, d, &f, &b);
		const CVector tn = Cross(t.p1 - t.p0, t.p2 - t.p0);
		double area = 0.0;
		const int pieces = f.Length() + b.Length();
		ASSERT_TRUE(pieces == 1 || pieces == 3);
		if (pieces == 3) cuts++;
		for (CList<CTriangle>* l : {&f, &b}) {
			for (CElement<CTriangle>* e = l->First; e; e = e->next) {
				const CTriangle& p = e->value;
				area += Area(p);
				const CVector pn = Cross(p.p1 - p.p0, p.p2 - p.p0);
				// a sliver may be too small to show its orientation; any measurable piece keeps the winding
				if (pn.Norme() > 1e-4f * tn.Norme()) {
					EXPECT_GT(Dot(pn, tn), 0.0f) << iter;
				}
				const float cd = Dot(n, (p.p0 + p.p1 + p.p2) * (1.0f / 3.0f)) + d;
				if (l == &f) {
					EXPECT_GT(cd, -2.0f * SMALLF) << iter;
				} else {
					EXPECT_LT(cd, 0.0f) << iter;
				}
			}
		}
		EXPECT_NEAR(area, Area(t), 1e-5 + 1e-4 * Area(t)) << iter;
	}
	EXPECT_GT(cuts, 1000);
}

TEST(BSPLight, SquareOccluderShadowMatchesTheAnalyticFrustum) {
	const CVector light{0.3f, -0.2f, 5.0f};
	std::vector<CVector> sq = {CVector{-1, -1, 0}, CVector{1, -1, 0}, CVector{1, 1, 0}, CVector{-1, 1, 0}};
	CList<CTriangles> groups;
	ShadowGroups(&groups, sq, light, CVector{0, 0, -0.1f}, 3.0f);
	CBSPLight l;
	CVector lp = light;
	l.Add(&groups, lp);
	std::mt19937 rng(99);
	std::uniform_real_distribution<float> u(-4.0f, 4.0f);
	int checked = 0, shadowed = 0;
	const float band = 1e-3f;
	for (int i = 0; i < 100000; i++) {
		CVector p{u(rng), u(rng), u(rng)};
		if (p.z > 4.5f) continue;
		// project from the light onto the occluder's plane
		const float s = light.z / (light.z - p.z);
		const float qx = light.x + (p.x - light.x) * s, qy = light.y + (p.y - light.y) * s;
		const float margin = std::fmin(std::fmin(1.0f - std::fabs(qx), 1.0f - std::fabs(qy)), -p.z);
		if (std::fabs(margin) < band || std::fabs(1.0f - std::fabs(qx)) < band ||
			std::fabs(1.0f - std::fabs(qy)) < band || std::fabs(p.z) < band)
			continue;
		const bool inShadow = p.z < 0.0f && std::fabs(qx) < 1.0f && std::fabs(qy) < 1.0f;
		checked++;
		shadowed += inShadow;
		ASSERT_EQ(l.Lighted(p), !inShadow) << p.x << " " << p.y << " " << p.z;
	}
	EXPECT_GT(checked, 90000);
	EXPECT_GT(shadowed, 1000);
	l.Free();
}

TEST(BSPLight, PlaneListKeepsOneOfOppositeAndRepeatedPlanes) {
	CList<CTriangles> groups;
	Group(&groups, CVector{0, 0, 2}, CVector{0, 0, 1}, 0);	  // z = 1
	Group(&groups, CVector{0, 0, -1}, CVector{0, 0, 1}, 0);  // the same plane turned over
	Group(&groups, CVector{1, 0, 0}, CVector{3, 0, 0}, 0);	  // x = 3
	CBSPLight l;
	CVector light{0, 0, 0};
	CBSPLightNode* r = l.Build(&groups, light);
	ASSERT_NE(r, nullptr);
	l.PlaneList(r);
	ASSERT_EQ(l.planes.Length(), 2);
	EXPECT_NEAR(l.planes[0].c, 1.0f, 1e-6f);
	EXPECT_NEAR(l.planes[0].d, -1.0f, 1e-6f);
	EXPECT_NEAR(l.planes[1].a, 1.0f, 1e-6f);
	l.PlaneList(r); // accumulates, but finds only duplicates
	EXPECT_EQ(l.planes.Length(), 2);
	l.Free();
	EXPECT_EQ(l.planes.Length(), 0);
	CBSPLight::FreeNode(r);
}

TEST(BSPLight, FreeingADuplicateLeavesTheSourceTreesUsable) {
	CBSPLight src;
	RandomOccluders(&src, CVector{0, 0, 20}, 20, 5);
	std::vector<bool> before;
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(-10.0f, 10.0f);
	std::vector<CVector> pts;
	for (int i = 0; i < 2000; i++) pts.push_back(CVector{u(rng), u(rng), -3.0f + 0.2f * u(rng)});
	for (CVector& p : pts) before.push_back(src.Lighted(p));
	{
		CBSPLight copy;
		copy.Duplicate(&src);
		EXPECT_EQ(copy.sharedTrees, 1);
		ASSERT_EQ(copy.trees.Length(), 20);
		for (size_t i = 0; i < pts.size(); i++) EXPECT_EQ(copy.Lighted(pts[i]), before[i]);
		copy.Free();
		EXPECT_EQ(copy.sharedTrees, 0);
	}
	for (size_t i = 0; i < pts.size(); i++) EXPECT_EQ(src.Lighted(pts[i]), before[i]);
	EXPECT_NE(std::count(before.begin(), before.end(), false), 0);
	src.Free();
}
