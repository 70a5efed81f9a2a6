// Shadow tests of a light tree against segments, quads and points with the occluder planes left out.
#include <gtest/gtest.h>

#include "LightScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

using namespace lightscenes;

namespace {

CBSPLightNode* Leaf(uint8_t kind) {
	CBSPLightNode* n = new CBSPLightNode;
	n->kind = kind;
	return n;
}

CBSPLightNode* Split(CPlane p, uint8_t tag, CBSPLightNode* front, CBSPLightNode* back) {
	CBSPLightNode* n = new CBSPLightNode;
	n->kind = BSPLIGHT_SPLIT;
	n->tag = tag;
	n->plane = p;
	n->front = front;
	n->back = back;
	return n;
}

CPlane P(float a, float b, float c, float d) {
	CPlane p;
	p.Init(a, b, c, d);
	return p;
}

// Shadow in the slab lo <= x <= hi, lit elsewhere.
CBSPLightNode* Slab(float lo, float hi) {
	return Split(P(1, 0, 0, -lo), 1, Split(P(-1, 0, 0, hi), 1, Leaf(BSPLIGHT_SHADOW), Leaf(BSPLIGHT_LIT)),
				 Leaf(BSPLIGHT_LIT));
}

} // namespace

TEST(BSPLightShadow, SegmentsAgainstOnePlane) {
	CBSPLightNode* r = Split(P(0, 0, 1, 0), 0, Leaf(BSPLIGHT_SHADOW), Leaf(BSPLIGHT_LIT));
	struct Case {
		float zp, zq;
		bool shadow;
	} cases[] = {
		{1, 2, true},	  // both in front
		{-1, -2, false},  // both behind
		{0, 1, true},	  // an end on the plane counts with the other's side
		{0, -1, false},
		{-1, 1, true},	  // crossing: tried in front first
		{-0.5f * SMALLF, -1, false}, // one side by the product, and not strictly in front at both ends
	};
	for (const Case& c : cases) {
		CVector p{0.2f, 0.1f, c.zp}, q{-0.3f, 0.4f, c.zq};
		EXPECT_EQ(__RootShadow(r, p, q), c.shadow) << c.zp << " " << c.zq;
	}
	CBSPLight::FreeNode(r);
}

TEST(BSPLightShadow, SegmentCrossingIntoTheSquaresShadowMatchesTheFrustum) {
	const CVector light{0, 0, 5};
	CList<CTriangles> groups;
	ShadowGroups(&groups, {CVector{-1, -1, 0}, CVector{1, -1, 0}, CVector{1, 1, 0}, CVector{-1, 1, 0}}, light,
				 CVector{0, 0, -0.1f});
	CBSPLight l;
	CVector lp = light;
	CBSPLightNode* r = l.Build(&groups, lp);
	// Under the occluder, along a line at z = -1 whose shadow runs from x = -1.2 to 1.2.
	struct Case {
		float x0, x1;
		bool shadow;
	} cases[] = {{-3, -2, false}, {-3, -1.1f, true}, {-0.5f, 0.5f, true}, {1.3f, 3, false}, {-3, 3, true}};
	for (const Case& c : cases) {
		CVector p{c.x0, 0, -1}, q{c.x1, 0, -1};
		EXPECT_EQ(__RootShadow(r, p, q), c.shadow) << c.x0 << " " << c.x1;
	}
	// The occluder plane, last in the tree, has a lit leaf behind it, so leaving it out lights every point.
	for (CVector p : {CVector{0, 0, 2}, CVector{3, 0, -1}, CVector{0, 0, -2}})
		EXPECT_TRUE(CBSPLight::RootExtShadowVolume(r, p));
	CBSPLight::FreeNode(r);
}

TEST(BSPLightShadow, ExtShadowVolumeOfAnOccluderPlaneAloneIsLitEverywhere) {
	CBSPLightNode* r = Split(P(0, 0, 1, 0), 0, Leaf(BSPLIGHT_SHADOW), Leaf(BSPLIGHT_LIT));
	for (float z : {-5.0f, 0.0f, 5.0f}) {
		CVector p{1, 1, z};
		EXPECT_TRUE(CBSPLight::RootExtShadowVolume(r, p)) << z;
	}
	EXPECT_FALSE(CBSPLight::RootExtShadowVolume(nullptr, CVector{}));
	// a side plane is followed by the side rule
	CBSPLightNode* side = Split(P(0, 0, 1, 0), 1, Leaf(BSPLIGHT_SHADOW), Leaf(BSPLIGHT_LIT));
	EXPECT_FALSE(CBSPLight::RootExtShadowVolume(side, CVector{0, 0, 1}));
	EXPECT_TRUE(CBSPLight::RootExtShadowVolume(side, CVector{0, 0, -1}));
	CBSPLight::FreeNode(side);
	r->tag = 2; // neither occluder nor side: nothing is lit through it
	EXPECT_FALSE(CBSPLight::RootExtShadowVolume(r, CVector{0, 0, -1}));
	CBSPLight::FreeNode(r);
}

TEST(BSPLightShadow, QuadSamplingGridFollowsTheQuadsSize) {
	// Shadow slabs in x that fall between or on sample columns. A quad of sides 4 by 5 (3 x 4 x 5 = 60) is
	// sampled 48 x 48, every 1/12 in x; one of sides 2 by 2.5 (n = 15) still 16 x 16, every 0.125 in x.
	struct Case {
		float sx, sy, lo, hi;
		bool shadow;
	} cases[] = {
		{4, 5, 0.07f, 0.1f, true},	   // holds x = 1/12
		{4, 5, 0.17f, 0.24f, false},	   // between 2/12 and 3/12
		{2, 2.5f, 0.07f, 0.1f, false},   // between 0 and 0.125
		{2, 2.5f, 0.1f, 0.13f, true},	   // holds 0.125
		{2, 2.5f, 1.85f, 2.5f, true},	   // holds the last column, 1.875
		{2, 2.5f, 1.9f, 2.5f, false},	   // the side B-C itself is not sampled
		{0.01f, 0.01f, 0.0093f, 0.0094f, true}, // tiny quad: 16 x 16 still, column 15/16 x 0.01
	};
	for (const Case& c : cases) {
		CBSPLightNode* r = Slab(c.lo, c.hi);
		CVector A{0, 0, 0}, B{c.sx, 0, 0}, C{c.sx, c.sy, 0}, D{0, c.sy, 0};
		EXPECT_EQ(CBSPLight::RootShadowedQuad(r, A, B, C, D), c.shadow) << c.sx << " " << c.lo;
		CBSPLight::FreeNode(r);
	}
	CVector A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0};
	EXPECT_TRUE(CBSPLight::RootShadowedQuad(nullptr, A, B, C, D));
	// a huge quad is capped at 1200 x 1200 samples; all lit, every sample is taken
	CBSPLightNode* lit = Slab(1e8f, 2e8f);
	CVector B2{1e6f, 0, 0}, C2{1e6f, 1e6f, 0}, D2{0, 1e6f, 0};
	EXPECT_FALSE(CBSPLight::RootShadowedQuad(lit, A, B2, C2, D2));
	CBSPLight::FreeNode(lit);
}
