/*
 * Feeds small sets of directed vertex pairs to the edge tables and checks the stored records,
 * counts and search results. The two D tables keep open edges in List and move an edge to Matched
 * once AddEdge brings its reverse, so List ends as the outline of the surface; one set of typed
 * tests holds both tables to the same answers. Order matters inside a test, as Next2 flags the
 * edge it uses and later searches skip it. The last test covers the word copy memcopy.
 */
#include "base/EdgeTable.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(EdgeList, AddVariantsOnReversedEdge) {
	EdgeList l;
	l.Init(8);
	l.AddEdge(1, 2);
	l.AddEdge(2, 1);
	ASSERT_EQ(l.nList, 1);
	EXPECT_EQ(l.List[0].flag, 0);
	EXPECT_EQ(l.List[0].sum, 3);

	EdgeList s;
	s.Init(8);
	s.AddEdge_(1, 2);
	s.AddEdge_(2, 1);
	ASSERT_EQ(s.nList, 1);
	EXPECT_EQ(s.List[0].flag, 1);

	EdgeList d;
	d.Init(8);
	d.AddEdge2(1, 2);
	d.AddEdge2(2, 1);
	EXPECT_EQ(d.nList, 2);
}

TEST(EdgeList, SearchesAndIndexedAdd) {
	EdgeList l;
	l.Init(8);
	EXPECT_EQ(l.WitchEdge(1, 2), -1); // empty table
	EXPECT_EQ(l.iAddEdge(1, 2), 0);
	EXPECT_EQ(l.iAddEdge(2, 1), -1);
	EXPECT_EQ(l.iAddEdge(4, 5), 1);
	// A repeat returns -(index + 1), so that even record 0 gives a negative: (4, 5) is record 1,
	// hence -2.
	EXPECT_EQ(l.iAddEdge(5, 4), -2);
	EXPECT_EQ(l.WitchEdge(3, 0), -1); // same sum as (1, 2), other endpoints
	EXPECT_EQ(l.WitchEdge(2, 1), 0);
	EXPECT_EQ(l.WitchEdgeStrict(2, 1), -1);
	EXPECT_EQ(l.WitchEdgeStrict(1, 2), 0);
	l.AddEdge2(2, 1);
	// The first argument is the index to start from: 1 skips record 0, which is (1, 2), and finds
	// the reversed copy at 2. A start at or past nList finds nothing.
	EXPECT_EQ(l.WitchEdge2(1, 1, 2), 2);
	EXPECT_EQ(l.WitchEdge2(3, 1, 2), -1);
	EXPECT_EQ(l.WitchEdge2(99, 1, 2), -1);
	EXPECT_EQ(l.Next(5), -1);
	EXPECT_EQ(l.Next(2), 2);
	l.List[2].flag = 1;
	EXPECT_EQ(l.Next(2), -1);
}

TEST(EdgeList, DelKeepsOrderAndCarriedFields) {
	EdgeList l;
	l.Init(4);
	l.AddEdge(0, 1);
	l.AddEdge(1, 2);
	l.AddEdge(2, 3);
	l.List[2].extra[1] = 77;
	l.Del(0);
	ASSERT_EQ(l.nList, 2);
	EXPECT_EQ(l.List[0].a, 1);
	EXPECT_EQ(l.List[0].b, 2);
	EXPECT_EQ(l.List[1].a, 2);
	EXPECT_EQ(l.List[1].b, 3);
	EXPECT_EQ(l.List[1].extra[1], 77);
	EXPECT_EQ(l.List[1].sum, 5);
}

TEST(EdgeList, DelDoubleEdgesRemovesOnlyFirstPair) {
	EdgeList l;
	l.Init(8);
	l.AddEdge2(0, 1);
	l.AddEdge2(5, 6);
	l.AddEdge2(1, 0);
	l.AddEdge2(6, 5);
	l.AddEdge2(7, 8);
	// The two halves of a pair need not be neighbours: records 0 and 2 go, and the three left
	// close up in order.
	l.DelDoubleEdges();
	ASSERT_EQ(l.nList, 3);
	EXPECT_EQ(l.List[0].a, 5);
	EXPECT_EQ(l.List[1].a, 6);
	EXPECT_EQ(l.List[2].a, 7);
	l.DelDoubleEdges();
	ASSERT_EQ(l.nList, 1);
	EXPECT_EQ(l.List[0].a, 7);
	l.DelDoubleEdges();
	EXPECT_EQ(l.nList, 1);
}

// An owner that under-sizes a table keeps every edge instead of writing past the array (ASan checks).
TEST(EdgeTables, AppendsPastInitCapacityKeepEveryEdge) {
	EdgeList l;
	l.Init(2);
	for (int i = 0; i < 100; i++) l.AddEdge(i, i + 1);
	ASSERT_EQ(l.nList, 100);
	EXPECT_EQ(l.WitchEdge(100, 99), 99);

	EdgeList2 k;
	k.Init(1);
	for (int i = 0; i < 50; i++) k.AddEdge(i, i + 1);
	EXPECT_EQ(k.nList, 50);
	EXPECT_EQ(k.WitchEdge(50, 49), 49);
	k.Free();

	EdgeListD d;
	d.Init(2);
	// opening and matching more edges in total than the capacity used to overrun the matched list
	for (int i = 0; i < 40; i++) {
		// Each round opens an edge and closes it at once, so List stays short while Matched grows
		// to 40.
		d.AddEdge(i, i + 1);
		d.AddEdge(i + 1, i);
	}
	for (int i = 0; i < 10; i++) d.AddEdge(100 + i, 200 + i);
	EXPECT_EQ(d.nList, 10);
	EXPECT_EQ(d.nMatched, 40);
	EXPECT_EQ(d.QuelEdgeD(39, 40), 39);
	d.Free();

	_EdgeListD e;
	e.Init(0);
	for (int i = 0; i < 30; i++) e.AddEdge0(i, i, i & 1);
	// Removing the front record shifts the rest down, so the edges reach Matched in arrival order,
	// flagged ones included.
	for (int i = 0; i < 30; i++) e.Elimine(0);
	EXPECT_EQ(e.nList, 0);
	EXPECT_EQ(e.nMatched, 30);
	EXPECT_EQ(e.Matched[29].a, 29);
	e.Free();
}

TEST(EdgeList2, PackedKeyStoresReversedEdgeOnce) {
	EdgeList2 k;
	k.Init(4);
	EXPECT_EQ(k.WitchEdge(3, 5), -1);
	k.AddEdge(3, 5);
	k.AddEdge(5, 3);
	ASSERT_EQ(k.nList, 1);
	// Both vertices share one word, 3 * 65536 + 5 = 196613, which is word 2 of List for the first
	// record.
	EXPECT_EQ(k.List[2], (3u << 16) + 5u);
	EXPECT_EQ(k.WitchEdge(5, 3), 0);
	k.Free();
	EXPECT_EQ(k.nList, 0);
}

template <class T> class EdgeListDBoth : public ::testing::Test {};
using DTables = ::testing::Types<EdgeListD, _EdgeListD>;
TYPED_TEST_SUITE(EdgeListDBoth, DTables);

TYPED_TEST(EdgeListDBoth, QuadBoundaryAndChaining) {
	TypeParam t;
	t.Init(6);
	const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
	// The first triangle opens (2, 0) and the second brings (0, 2), which matches it; the other
	// four edges stay open.
	for (auto& f : tri)
		for (int k = 0; k < 3; k++) t.AddEdge(f[k], f[(k + 1) % 3]);
	ASSERT_EQ(t.nMatched, 1);
	EXPECT_TRUE((t.Matched[0].a == 2 && t.Matched[0].b == 0) || (t.Matched[0].a == 0 && t.Matched[0].b == 2));
	const int expect[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
	ASSERT_EQ(t.nList, 4);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(t.List[i].a, expect[i][0]) << i;
		EXPECT_EQ(t.List[i].b, expect[i][1]) << i;
	}
	EXPECT_EQ(t.QuelEdge(1, 0), 0); // the reverse of (1, 0) is open
	EXPECT_EQ(t.QuelEdge(0, 1), -1);
	EXPECT_EQ(t.QuelEdge0(0, 1), 0);
	EXPECT_EQ(t.QuelEdge2(3, 2), 2);
	EXPECT_EQ(t.WitchEdge(0, 3), 3);
	EXPECT_EQ(t.QuelEdgeD(0, 2), 0);
	EXPECT_EQ(t.QuelEdgeD(0, 1), -1);
	EXPECT_EQ(t.Suivant(2), 2);
	EXPECT_EQ(t.Next(2), 2);
	EXPECT_EQ(t.Next(7), -1);

	// Next2 returns the vertex at the edge's other end, not an index, and accepts either
	// direction: (1, 2) gives 1, then (2, 3) gives 3.
	EXPECT_EQ(t.Next2(2), 1);
	EXPECT_EQ(t.List[1].flag, 1);
	EXPECT_EQ(t.Next2(2), 3);
	EXPECT_EQ(t.List[2].flag, 1);
	EXPECT_EQ(t.Next2(2), -1);
	EXPECT_EQ(t.Suivant(1), -1); // (1, 2) is taken now
	t.Free();
	EXPECT_EQ(t.nList, 0);
	EXPECT_EQ(t.nMatched, 0);
}

TYPED_TEST(EdgeListDBoth, AddVariantsAndRepresentatives) {
	TypeParam t;
	t.Init(8);
	t.AddEdge2(0, 1);
	t.AddEdge2(1, 0); // reverse open: refused
	t.AddEdge2(0, 1); // same direction: stored again
	EXPECT_EQ(t.nList, 2);
	EXPECT_EQ(t.nMatched, 0);
	t.AddEdge3(1, 0);
	t.AddEdge3(4, 5);
	EXPECT_EQ(t.nList, 3);
	t.AddEdge0(6, 7, 1);
	EXPECT_EQ(t.List[3].flag, 1);
	EXPECT_EQ(t.Next(6), -1); // flagged
	t.Elimine(0);
	EXPECT_EQ(t.nList, 3);
	EXPECT_EQ(t.nMatched, 1);
	EXPECT_EQ(t.List[0].a, 0); // the second (0, 1) moved down
	EXPECT_EQ(t.List[1].a, 4);

	// vertices 9 and 5 stand for one welded point
	int rep[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 5};
	// rep[9] is 5, so edge (4, 5) counts as touching 9 and gives 4; it is then flagged, and
	// nothing else touches that point.
	EXPECT_EQ(t.Next2(9, rep), 4);
	EXPECT_EQ(t.Next2(9, rep), -1);
	t.Free();
}

TEST(Memcopy, CopiesWholeWordsForward) {
	uint32_t src[3] = {0x11111111u, 0x22222222u, 0x33333333u};
	uint32_t dst[3] = {0, 0, 0};
	// The size is in bytes and a partial word is dropped: 7 copies one word, and 3 below copies
	// none.
	memcopy(dst, src, 7);
	EXPECT_EQ(dst[0], src[0]);
	EXPECT_EQ(dst[1], 0u);
	uint32_t none[1] = {5};
	memcopy(none, src, 3);
	EXPECT_EQ(none[0], 5u);
	// forward copy closes a gap inside one array
	uint32_t a[5] = {1, 2, 3, 4, 5};
	memcopy(a, a + 1, 16);
	const uint32_t want[5] = {2, 3, 4, 5, 5};
	for (int i = 0; i < 5; i++) EXPECT_EQ(a[i], want[i]);
}

} // namespace
