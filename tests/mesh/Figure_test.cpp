// Polygon outlines (copies, splice, orientation, removal passes, edge-line predicate) and the 2D BSP over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OutlineTestUtil.h"
#include "base/Tolerances.h"
#include "mesh/BSP2D.h"
#include "mesh/Figure.h"

using namespace outlinetest;

TEST(Figure, CopyAndReversedCopy) {
	CFigure a, b;
	Fill(a, {4, 7, 9});
	b.InvCopy(&a);
	EXPECT_EQ(Values(b), (std::vector<int>{9, 7, 4}));
	b.Copy(&a);
	EXPECT_EQ(Values(b), (std::vector<int>{4, 7, 9}));
	CFigure empty;
	b.Copy(&empty);
	EXPECT_EQ(b.nb, 0);
	EXPECT_EQ(b.First, nullptr);
	EXPECT_EQ(a.nb, 3); // the source is left alone
}

TEST(Figure, SpliceRunsAroundTheHoleAndBack) {
	enum { A = 0, B = 1, C = 2, H0 = 10, H1 = 11, H2 = 12, H3 = 13 };
	struct Case {
		int start;
		std::vector<int> expected;
	} cases[] = {
	    {2, {A, B, H2, H3, H0, H1, H2, B, C}},
	    {0, {A, B, H0, H1, H2, H3, H0, B, C}},
	};
	for (const Case& c : cases) {
		CFigure outer, hole;
		Fill(outer, {A, B, C});
		Fill(hole, {H0, H1, H2, H3});
		outer.Add(1, &hole, c.start);
		EXPECT_EQ(Values(outer), c.expected) << "start " << c.start;
		EXPECT_EQ(outer.nb, 9);
		EXPECT_EQ(Values(hole), (std::vector<int>{H0, H1, H2, H3}));
	}
}

TEST(Figure, SensFollowsTheTurnAboutTheNormal) {
	Points pts;
	const int s0 = pts.Add(0, 0), s1 = pts.Add(1, 0), s2 = pts.Add(1, 1), s3 = pts.Add(0, 1);
	CFigure ccw, cw;
	Fill(ccw, {s0, s1, s2, s3});
	Fill(cw, {s3, s2, s1, s0});
	EXPECT_TRUE(ccw.Sens(1, pts.data(), Up()));
	EXPECT_FALSE(cw.Sens(1, pts.data(), Up()));
	EXPECT_FALSE(ccw.Sens(-1, pts.data(), Up()));
	EXPECT_TRUE(cw.Sens(-1, pts.data(), Up()));
	// Seen from the other side the turn reverses.
	EXPECT_FALSE(ccw.Sens(1, pts.data(), P(0, 0, -1)));
	EXPECT_EQ(ccw.nb, 4); // the hull is taken on a private copy

	// An L whose first point is its reflex corner: the hull drops that corner, so the answer is still the
	// outline's turn and not the local turn at the notch.
	Points l;
	const int r = l.Add(1, 1);
	const std::vector<int> rest = {l.Add(1, 2), l.Add(0, 2), l.Add(0, 0), l.Add(2, 0), l.Add(2, 1)};
	CFigure L;
	std::vector<int> poly = {r};
	poly.insert(poly.end(), rest.begin(), rest.end());
	Fill(L, poly);
	ASSERT_GT(SignedArea(l, poly), 0.0); // counter-clockwise seen from +z
	EXPECT_TRUE(L.Sens(1, l.data(), Up()));
	CFigure Lr;
	Lr.InvCopy(&L);
	EXPECT_FALSE(Lr.Sens(1, l.data(), Up()));
}

TEST(Figure, OptimizeFromDropsCoincidentStraightAndDoubledBackPoints) {
	{
		Points pts;
		CFigure f;
		Fill(f, {pts.Add(0, 0), pts.Add(1, 0), pts.Add(2, 0)});
		f.OptimizeFrom(pts.data());
		EXPECT_EQ(f.nb, 0);
	}
	{
		Points pts;
		const int a = pts.Add(0, 0), m = pts.Add(0, 0.5f), b = pts.Add(0, 1), c = pts.Add(1, 1), d = pts.Add(1, 0);
		CFigure f;
		Fill(f, {a, m, b, c, d});
		f.OptimizeFrom(pts.data());
		EXPECT_EQ(Values(f), (std::vector<int>{a, b, c, d}));
	}
	{
		// A point closer than SMALLF to its successor goes even at a sharp corner.
		Points pts;
		const int a = pts.Add(0, 0), b = pts.Add(0, 1), c = pts.Add(1, 1), c2 = pts.Add(1.0f + 0.5f * SMALLF, 1),
		          d = pts.Add(1, 0);
		CFigure f;
		Fill(f, {a, b, c, c2, d});
		f.OptimizeFrom(pts.data());
		EXPECT_EQ(Values(f), (std::vector<int>{a, b, c2, d}));
	}
	{
		// A spike that doubles back is dropped too (the cosine is taken in absolute value).
		Points pts;
		const int a = pts.Add(0, 0), b = pts.Add(0, 1), t = pts.Add(0, 3), c = pts.Add(1, 1), d = pts.Add(1, 0);
		CFigure f;
		Fill(f, {a, b, t, b, c, d});
		f.OptimizeFrom(pts.data());
		const std::vector<int> left = Values(f);
		EXPECT_EQ(std::count(left.begin(), left.end(), t), 0);
	}
}

// The count the coplanar merge asks before it triangulates is what OptimizeFrom leaves, and the outline stays as
// it was: outlines that clean down to nothing, to two points, to a square, with a near-coincident point, a spike,
// and one of 48 points (past the count's own small array) with straight runs.
TEST(Figure, CountAfterOptimizeFromIsWhatOptimizeFromLeaves) {
	Points pts;
	const int o = pts.Add(0, 0), x1 = pts.Add(1, 0), x2 = pts.Add(2, 0), m = pts.Add(0, 0.5f), b = pts.Add(0, 1),
	          c = pts.Add(1, 1), c2 = pts.Add(1.0f + 0.5f * SMALLF, 1), t = pts.Add(0, 3), o2 = pts.Add(0, 0);
	std::vector<int> ring;
	for (int k = 0; k < 48; k++) {
		const int side = k / 12, at = k % 12;
		const float u = static_cast<float>(at) / 12.0f;
		const float xy[4][2] = {{u, 0}, {1, u}, {1 - u, 1}, {0, 1 - u}};
		ring.push_back(pts.Add(xy[side][0] * 3.0f, xy[side][1] * 3.0f + (at % 5 == 2 ? 0.2f : 0.0f)));
	}
	const std::vector<std::vector<int>> outlines = {{},
	                                                {o},
	                                                {o, x1},
	                                                {o, x1, x2},
	                                                {o, m, b, c, x1},
	                                                {o, b, c, c2, x1},
	                                                {o, b, t, b, c, x1},
	                                                {o, o2, x1},
	                                                {o, x1, c, b},
	                                                {o, x1, x2, x1},
	                                                ring};
	for (const std::vector<int>& idx : outlines) {
		SCOPED_TRACE("outline of " + std::to_string(idx.size()) + " points");
		CFigure f, cleaned;
		Fill(f, idx);
		Fill(cleaned, idx);
		cleaned.OptimizeFrom(pts.data());
		EXPECT_EQ(f.CountAfterOptimizeFrom(pts.data()), cleaned.nb);
		EXPECT_EQ(Values(f), idx);
	}
}

TEST(Figure, OptimizeFromPreserveKeepsPointsWhereTag2Changes) {
	struct Case {
		int q, p, r;
		bool removed;
	} cases[] = {{1, 0, 0, false}, {0, 0, 0, true}, {1, 1, 1, true}, {2, 2, 2, false}, {0, 1, 0, false}};
	for (const Case& c : cases) {
		Points pts;
		const int a = pts.Add(0, 0), m = pts.Add(0, 0.5f), b = pts.Add(0, 1), e = pts.Add(1, 1), d = pts.Add(1, 0);
		pts.v[static_cast<size_t>(a)].tag2 = c.q;
		pts.v[static_cast<size_t>(m)].tag2 = c.p;
		pts.v[static_cast<size_t>(b)].tag2 = c.r;
		pts.v[static_cast<size_t>(e)].tag2 = pts.v[static_cast<size_t>(d)].tag2 = 7; // corners never qualify
		CFigure f;
		Fill(f, {a, m, b, e, d});
		f.OptimizeFromPreserve(pts.data());
		const std::vector<int> left = Values(f);
		EXPECT_EQ(std::count(left.begin(), left.end(), m) == 0, c.removed)
		    << "tag2 " << c.q << " " << c.p << " " << c.r;
		EXPECT_EQ(left.size(), c.removed ? 4u : 5u);
	}
}

TEST(Figure, OptimizeHugeFromKeepsStraightPointsAndDropsSpikes) {
	Points pts;
	const int a = pts.Add(0, 0), m = pts.Add(0, 0.5f), b = pts.Add(0, 1), c = pts.Add(1, 1), t = pts.Add(1, 3),
	          d = pts.Add(1, 0);
	// The spike goes up from c to t and comes back along the same line to c's twin.
	const int c2 = pts.Add(1, 1);
	CFigure f;
	Fill(f, {a, m, b, c, t, c2, d});
	f.OptimizeHugeFrom(pts.data());
	const std::vector<int> left = Values(f);
	EXPECT_EQ(std::count(left.begin(), left.end(), m), 1);
	EXPECT_EQ(std::count(left.begin(), left.end(), t), 0);
	EXPECT_EQ(std::count(left.begin(), left.end(), a), 1);
	EXPECT_EQ(std::count(left.begin(), left.end(), d), 1);
}

TEST(Figure, PreOptimizeFromTightensAlongLongEdges) {
	// The same slightly bent corner, small and a hundred times larger: the bend is under the threshold of short
	// edges and over the tightened threshold of long ones.
	for (float scale : {1.0f, 100.0f}) {
		Points pts;
		const int a = pts.Add(0, 0), m = pts.Add(0.0005f * scale, 0.4f * scale), b = pts.Add(0, 0.8f * scale),
		          c = pts.Add(0.8f * scale, 0.8f * scale), d = pts.Add(0.8f * scale, 0);
		CFigure f;
		Fill(f, {a, m, b, c, d});
		f.preOptimizeFrom(pts.data());
		const std::vector<int> left = Values(f);
		EXPECT_EQ(std::count(left.begin(), left.end(), m), scale > 10.0f ? 1 : 0) << "scale " << scale;
	}
	// Coincident points go in the first sweep.
	Points pts;
	const int a = pts.Add(0, 0), a2 = pts.Add(0, 0), b = pts.Add(0, 1), c = pts.Add(1, 1);
	CFigure f;
	Fill(f, {a, a2, b, c});
	f.preOptimizeFrom(pts.data());
	EXPECT_EQ(Values(f), (std::vector<int>{a2, b, c}));
}

TEST(Figure, PlanSecant2FindsLinesThroughTheInside) {
	Points pts;
	std::vector<int> sq = {pts.Add(0, 0), pts.Add(0, 1), pts.Add(1, 1), pts.Add(1, 0)};
	CFigure f;
	Fill(f, sq);
	for (size_t i = 0; i < sq.size(); i++)
		EXPECT_FALSE(TRIANGULARISATION_PlanSecant2(pts.data(), &f, Up(), sq[i], sq[(i + 1) % sq.size()]));
	// L: (1,1) is the reflex corner; the line of edge (1,1)->(1,2) runs through the inside with (0,*) on one side
	// and (2,*) on the other.
	Points l;
	const std::vector<int> L = {l.Add(1, 1), l.Add(1, 2), l.Add(0, 2), l.Add(0, 0), l.Add(2, 0), l.Add(2, 1)};
	CFigure g;
	Fill(g, L);
	EXPECT_TRUE(TRIANGULARISATION_PlanSecant2(l.data(), &g, Up(), L[0], L[1]));
	EXPECT_FALSE(TRIANGULARISATION_PlanSecant2(l.data(), &g, Up(), L[2], L[3]));
	CFigure empty;
	EXPECT_FALSE(TRIANGULARISATION_PlanSecant2(l.data(), &empty, Up(), L[0], L[1]));
}

// ---- 2D BSP ----

namespace {

// Unit square clockwise seen from +z (the enclosed side is inside) and the same square the other way.
struct Square {
	Points pts;
	CFigure cw, ccw;
	Square() {
		const int a = pts.Add(0, 0), b = pts.Add(0, 1), c = pts.Add(1, 1), d = pts.Add(1, 0);
		Fill(cw, {a, b, c, d});
		Fill(ccw, {d, c, b, a});
	}
};

} // namespace

TEST(BSP2D, ClockwiseSquareHoldsItsInsideAndEdges) {
	Square s;
	CVector N = Up();
	CBSP2D bsp;
	bsp.Build(&s.cw, s.pts.data(), N);
	ASSERT_NE(bsp.root, nullptr);
	struct Case {
		float x, y;
		bool inside;
	} cases[] = {{0.5f, 0.5f, true},  {-0.5f, 0.5f, false}, {1.5f, 0.5f, false}, {0.5f, -0.5f, false},
	             {0.5f, 1.5f, false}, {0.0f, 0.5f, true},   {0.5f, 1.0f, true},  {0.99f, 0.01f, true}};
	for (const Case& c : cases) {
		CVector p = P(c.x, c.y);
		EXPECT_EQ(bsp.Inside(bsp.root, p), c.inside) << c.x << "," << c.y;
	}
	bsp.Free();
	EXPECT_EQ(bsp.root, nullptr);

	CBSP2D rev;
	rev.Build(&s.ccw, s.pts.data(), N);
	CVector centre = P(0.5f, 0.5f);
	EXPECT_FALSE(rev.Inside(rev.root, centre));
	rev.Free();
}

TEST(BSP2D, DisjointTellsContainedCrossingAndSeparateOutlines) {
	Square s;
	Points& pts = s.pts;
	CFigure inner, outside, crossing;
	Fill(inner, {pts.Add(0.2f, 0.2f), pts.Add(0.2f, 0.8f), pts.Add(0.8f, 0.8f), pts.Add(0.8f, 0.2f)});
	Fill(outside, {pts.Add(2, 2), pts.Add(2, 3), pts.Add(3, 3), pts.Add(3, 2)});
	Fill(crossing, {pts.Add(0.5f, 0.5f), pts.Add(0.5f, 3), pts.Add(3, 3), pts.Add(3, 0.5f)});
	EXPECT_FALSE(s.cw.Disjoint(pts.data(), Up(), &inner));
	EXPECT_TRUE(s.cw.Disjoint(pts.data(), Up(), &outside));
	EXPECT_FALSE(s.cw.Disjoint(pts.data(), Up(), &crossing));
	EXPECT_TRUE(inner.Disjoint(pts.data(), Up(), &outside));
}

TEST(BSP2D, SegmentsTouchingTheSplitterWithinToleranceStayWhole) {
	// Splitter along +y through the origin: its plane normal N x (0,1,0) points to -x, the positive side.
	const float near = 0.5f * SMALLF3;
	struct Case {
		CVector a, b;
		bool left; // whole on the positive side (otherwise whole on the negative side)
	} cases[] = {
	    {P(-near, 0.2f), P(-1, 0.4f), true}, // one end on the line, the other positive
	    {P(near, 0.2f), P(1, 0.4f), false},  // one end on the line, the other negative
	    {P(-1, 0.4f), P(-near, 0.2f), true}, // the other way round
	    {P(1, 0.4f), P(near, 0.2f), false},
	};
	for (const Case& c : cases) {
		CBSP2D bsp;
		bsp.N = Up();
		CList<CSegment> list;
		CSegment* s = list.InsertLast();
		s->A = P(0, 0);
		s->B = P(0, 1);
		s = list.InsertLast();
		s->A = c.a;
		s->B = c.b;
		CBSP2DNode* n = bsp.BuildNode(&list);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->left->kind, c.left ? CBSP2D::SPLIT : CBSP2D::OUTSIDE);
		EXPECT_EQ(n->right->kind, c.left ? CBSP2D::INSIDE : CBSP2D::SPLIT);
		bsp.FreeNode(n);
	}
	// A segment that really crosses is cut: both sides get a piece.
	CBSP2D bsp;
	bsp.N = Up();
	CList<CSegment> list;
	CSegment* s = list.InsertLast();
	s->A = P(0, 0);
	s->B = P(0, 1);
	s = list.InsertLast();
	s->A = P(-1, 0.5f);
	s->B = P(1, 0.5f);
	CBSP2DNode* n = bsp.BuildNode(&list);
	EXPECT_EQ(n->left->kind, CBSP2D::SPLIT);
	EXPECT_EQ(n->right->kind, CBSP2D::SPLIT);
	bsp.FreeNode(n);
}

TEST(BSP2D, ApplyCutsACrossingSegmentAtANewPoint) {
	Square s;
	CVector N = Up();
	CBSP2D bsp;
	bsp.Build(&s.cw, s.pts.data(), N);
	CVector table[8];
	table[0] = P(0.5f, 0.5f);
	table[1] = P(0.5f, 2.0f);
	table[2] = P(0.3f, 0.3f);
	table[3] = P(0.6f, 0.7f);
	bsp.points = table;
	bsp.nPoints = 4;
	bsp.maxPoints = 8;
	CList<CSegmenti> segs;
	CSegmenti* g = segs.InsertLast();
	g->i0 = 0;
	g->i1 = 1;
	g->tag = 42;
	g = segs.InsertLast();
	g->i0 = 2;
	g->i1 = 3;
	g->tag = 7;
	bsp.Apply(bsp.root, &segs);
	ASSERT_EQ(bsp.nPoints, 5);
	EXPECT_NEAR(table[4].x, 0.5f, 1e-6f);
	EXPECT_NEAR(table[4].y, 1.0f, 1e-6f);
	ASSERT_EQ(bsp.outside.nb, 1);
	ASSERT_EQ(bsp.inside.nb, 2);
	const CSegmenti out = bsp.outside.First->value;
	EXPECT_EQ(out.i0, 4);
	EXPECT_EQ(out.i1, 1);
	EXPECT_EQ(out.tag, 42);
	bool cutInside = false, wholeInside = false;
	for (CElement<CSegmenti>* e = bsp.inside.First; e; e = e->next) {
		if (e->value.i0 == 0 && e->value.i1 == 4 && e->value.tag == 42) cutInside = true;
		if (e->value.i0 == 2 && e->value.i1 == 3 && e->value.tag == 7) wholeInside = true;
	}
	EXPECT_TRUE(cutInside);
	EXPECT_TRUE(wholeInside);

	// Without room for the cut point the segment is not cut and nothing is written past the table.
	bsp.outside.Free();
	bsp.inside.Free();
	bsp.maxPoints = bsp.nPoints;
	CList<CSegmenti> one;
	g = one.InsertLast();
	g->i0 = 0;
	g->i1 = 1;
	bsp.Apply(bsp.root, &one);
	EXPECT_EQ(bsp.nPoints, 5);
	EXPECT_EQ(bsp.outside.nb + bsp.inside.nb, 1);
	bsp.Free();
}
