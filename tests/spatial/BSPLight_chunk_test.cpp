// The light tree chunk: its exact bytes, round trips of random forests and refusal of malformed chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "LightScenes.h"
#include "spatial/BSPLight.h"
#include "storage/DataContainer.h"
#include "storage/DataReader.h"

using namespace lightscenes;

namespace {

// Copies the bytes out, so the result stays valid when the container is written again or
// destroyed.
std::vector<unsigned char> Bytes(CDataContainer& dc) {
	const unsigned n = dc.getLength();
	const char* p = dc.getData();
	return std::vector<unsigned char>(p, p + n);
}

void Float(std::vector<unsigned char>& v, float f) {
	unsigned char b[4];
	std::memcpy(b, &f, 4); // little-endian host, as the chunk is
	v.insert(v.end(), b, b + 4);
}

// Low byte first: 0x1203 becomes 03 12. Only the low 16 bits of w survive the casts, so counts and
// indices must not exceed 0xffff.
void Word(std::vector<unsigned char>& v, unsigned w) {
	v.push_back(static_cast<unsigned char>(w & 0xff));
	v.push_back(static_cast<unsigned char>(w >> 8));
}

// A successful load appends to the trees l already holds; a refused one must leave them as they
// were.
bool Load(CBSPLight& l, const std::vector<unsigned char>& bytes) {
	CDataReader dr;
	dr.get(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
	return l.LoadBsp(&dr);
}

// Leaf record: kind, tag, no children.
void Leaf(std::vector<unsigned char>& v, unsigned kind) {
	v.push_back(static_cast<unsigned char>(kind));
	v.push_back(0);
	Word(v, 0xffff);
	Word(v, 0xffff);
}

// Writes a split record of 22 bytes: kind, tag, two child words and four floats. f and b are
// record numbers within the same tree, counted from 0 at its root. The plane is z = 2.
void Split(std::vector<unsigned char>& v, unsigned f, unsigned b) {
	v.push_back(255);
	v.push_back(3);
	Word(v, f);
	Word(v, b);
	for (float x : {0.0f, 0.0f, 1.0f, -2.0f}) Float(v, x);
}

} // namespace

TEST(BSPLightChunk, OneSplitTreeIsLaidOutAsThreePreorderRecords) {
	CBSPLight l;
	CList<CTriangles> groups;
	CTriangles* g = groups.InsertLast();
	g->normal = CVector{0, 0, 1};
	g->point = CVector{0, 0, 2};
	// Two different bytes, because only the low one, 0x03, is expected in the record and in the
	// loaded node.
	g->tag = 0x1203;
	AddTriangle(g, CVector{0, 0, 2}, CVector{1, 0, 2}, CVector{0, 1, 2});
	CVector light{0, 0, 9};
	l.Add(&groups, light);
	CDataContainer dc;
	ASSERT_TRUE(l.SaveBsp(&dc));
	std::vector<unsigned char> want;
	Word(want, 1);
	Word(want, 3);
	// The coefficients come from the built tree, so the byte comparison does not depend on how the
	// builder scales or orients the plane. The check on p.d below ties them to z = 2.
	const CPlane& p = l.trees[0]->plane;
	want.push_back(255);
	want.push_back(0x03);
	Word(want, 1);
	Word(want, 2);
	for (float x : {p.a, p.b, p.c, p.d}) Float(want, x);
	Leaf(want, 0);
	Leaf(want, 1);
	// Two header words, one split record and two leaves: 38 bytes.
	EXPECT_EQ(want.size(), 4u + 22 + 6 + 6);
	EXPECT_EQ(Bytes(dc), want);
	// Exact equality is fair here, since doubling a float does not round.
	EXPECT_EQ(p.d, -2.0f * p.c);

	CBSPLight back;
	ASSERT_TRUE(Load(back, want));
	ASSERT_EQ(back.trees.Length(), 1);
	CBSPLightNode* r = back.trees[0];
	EXPECT_EQ(r->index, 0);
	EXPECT_EQ(r->front->index, 1);
	EXPECT_EQ(r->back->index, 2);
	EXPECT_EQ(r->front->kind, BSPLIGHT_SHADOW);
	EXPECT_EQ(r->tag, 3);
	back.Free();
	l.Free();
}

TEST(BSPLightChunk, EmptyLightsAndNullTrees) {
	CBSPLight l;
	CDataContainer dc;
	ASSERT_TRUE(l.SaveBsp(&dc));
	EXPECT_EQ(Bytes(dc), (std::vector<unsigned char>{0, 0}));
	CList<CTriangles> none;
	CVector light{0, 0, 0};
	// Adding an empty group list still writes a tree, with a node count of 0. The reader skips it,
	// so the loaded light has no trees although the chunk counts one.
	l.Add(&none, light);
	CDataContainer dc2;
	ASSERT_TRUE(l.SaveBsp(&dc2));
	std::vector<unsigned char> b = Bytes(dc2);
	EXPECT_EQ(b, (std::vector<unsigned char>{1, 0, 0, 0}));
	CBSPLight back;
	EXPECT_TRUE(Load(back, b));
	EXPECT_EQ(back.trees.Length(), 0);
	l.Free();
}

TEST(BSPLightChunk, RandomForestAnswersIdenticallyAfterARoundTrip) {
	const CVector light{1, 2, 30};
	CBSPLight l;
	RandomOccluders(&l, light, 40, 77);
	// some trees of several occluders, so that groups get cut and trees grow deeper
	for (int t = 0; t < 5; t++) {
		CBSPLight tmp;
		RandomOccluders(&tmp, light, 1, 100 + t);
		CList<CTriangles> groups;
		std::mt19937 rng(t);
		std::uniform_real_distribution<float> u(-3.0f, 3.0f);
		for (int k = 0; k < 12; k++) {
			CTriangles* g = groups.InsertLast();
			g->normal = CVector{u(rng), u(rng), u(rng)};
			g->point = CVector{u(rng), u(rng), u(rng)};
			g->tag = k & 1;
			for (int j = 0; j < 3; j++)
				AddTriangle(g, g->point, g->point + CVector{u(rng), u(rng), u(rng)},
							g->point + CVector{u(rng), u(rng), u(rng)});
		}
		CVector lp = light;
		l.Add(&groups, lp);
		tmp.Free();
	}
	CDataContainer dc;
	ASSERT_TRUE(l.SaveBsp(&dc));
	std::vector<unsigned char> bytes = Bytes(dc);
	CBSPLight back;
	ASSERT_TRUE(Load(back, bytes));
	ASSERT_EQ(back.trees.Length(), l.trees.Length());
	std::mt19937 rng(8);
	std::uniform_real_distribution<float> u(-11.0f, 11.0f);
	int shadowed = 0;
	for (int i = 0; i < 20000; i++) {
		CVector p{u(rng), u(rng), u(rng) * 0.4f};
		// Compared tree by tree as well, because Lighted alone could agree while two single trees
		// differ.
		for (int t = 0; t < l.trees.Length(); t++)
			ASSERT_EQ(CBSPLight::RootLight(l.trees[t], p), CBSPLight::RootLight(back.trees[t], p));
		const bool lit = l.Lighted(p);
		shadowed += !lit;
		ASSERT_EQ(lit, back.Lighted(p));
	}
	// Guards against an empty proof: if nearly every point were lit, the comparisons above would
	// show little.
	EXPECT_GT(shadowed, 100);
	// Written again, the loaded forest gives the same bytes.
	CDataContainer dc2;
	ASSERT_TRUE(back.SaveBsp(&dc2));
	EXPECT_EQ(Bytes(dc2), bytes);
	back.Free();
	l.Free();
}

TEST(BSPLightChunk, MalformedChunksAreRefusedAndTheLightKeepsItsTrees) {
	std::vector<unsigned char> good;
	Word(good, 1);
	Word(good, 3);
	Split(good, 1, 2);
	Leaf(good, 0);
	Leaf(good, 1);

	struct Case {
		const char* what;
		std::vector<unsigned char> bytes;
	};
	std::vector<Case> cases;
	// The claimed node count n is independent of the records body writes, so a case can lie about
	// it.
	auto tree = [](unsigned n, auto body) {
		std::vector<unsigned char> v;
		Word(v, 1);
		Word(v, n);
		body(v);
		return v;
	};
	// With three records the valid indices are 0 to 2, so 3 is the first one out of range.
	cases.push_back({"child past the count", tree(3, [](auto& v) { Split(v, 1, 3), Leaf(v, 0), Leaf(v, 1); })});
	cases.push_back({"child pointing at itself", tree(3, [](auto& v) { Split(v, 0, 2), Leaf(v, 0), Leaf(v, 1); })});
	cases.push_back({"both children the same", tree(3, [](auto& v) { Split(v, 1, 1), Leaf(v, 0), Leaf(v, 1); })});
	cases.push_back({"cycle back to an ancestor", tree(5, [](auto& v) {
						 Split(v, 1, 2), Split(v, 0, 3), Leaf(v, 1), Leaf(v, 0), Leaf(v, 1);
					 })});
	// Every index is in range and there is no cycle, but records 1 and 2 both claim 3 and 4, which
	// would give each of those nodes two parents.
	cases.push_back({"node shared by two parents", tree(5, [](auto& v) {
						 Split(v, 1, 2), Split(v, 3, 4), Split(v, 3, 4), Leaf(v, 0), Leaf(v, 1);
					 })});
	cases.push_back({"split node with one child", tree(2, [](auto& v) {
						 Split(v, 1, 0xffff), Leaf(v, 0);
					 })});
	cases.push_back({"split kind without children", tree(1, [](auto& v) {
						 v.push_back(255), v.push_back(0), Word(v, 0xffff), Word(v, 0xffff);
					 })});
	// Record 3 is well formed, but no path from the root reaches it.
	cases.push_back({"orphan record", tree(4, [](auto& v) { Split(v, 1, 2), Leaf(v, 0), Leaf(v, 1), Leaf(v, 1); })});
	cases.push_back({"huge node count", tree(0xffff, [](auto& v) { Leaf(v, 1); })});
	cases.push_back({"node count above the reader's table", tree(30001, [](auto& v) {
						 for (int i = 0; i < 30001; i++) Leaf(v, 1);
					 })});
	cases.push_back({"huge tree count", [] {
						 std::vector<unsigned char> v;
						 Word(v, 0xffff);
						 Word(v, 1);
						 Leaf(v, 1);
						 return v;
					 }()});
	// Takes every proper prefix, from 0 to 37 bytes. The full 38 bytes are left out because they
	// form a valid chunk.
	for (size_t cut = 0; cut < good.size(); cut++)
		cases.push_back({"truncated", std::vector<unsigned char>(good.begin(), good.begin() + cut)});

	CBSPLight l;
	RandomOccluders(&l, CVector{0, 0, 20}, 3, 1);
	CVector p{0, 0, -5};
	const bool before = l.Lighted(p);
	for (const Case& c : cases) {
		// an exact-size heap copy, so that ASan sees any read past the end
		EXPECT_FALSE(Load(l, c.bytes)) << c.what << " " << c.bytes.size();
		// Checked after each case, so a load that fails halfway but has already added a tree is
		// caught at the case that caused it.
		EXPECT_EQ(l.trees.Length(), 3) << c.what;
	}
	EXPECT_EQ(l.Lighted(p), before);
	// The refusals must not spoil the light for later loads: the valid chunk brings it from 3
	// trees to 4.
	EXPECT_TRUE(Load(l, good));
	EXPECT_EQ(l.trees.Length(), 4);
	l.Free();
}

TEST(BSPLightChunk, WriterRefusesTreesItsReaderCannotHoldAndDeepTreesRoundTrip) {
	// A chain of split nodes: each has a shadow leaf in front and the rest of the chain behind.
	auto chain = [](int splits) {
		CBSPLightNode* r = new CBSPLightNode;
		r->kind = BSPLIGHT_LIT;
		for (int i = 0; i < splits; i++) {
			CBSPLightNode* s = new CBSPLightNode;
			s->kind = BSPLIGHT_SPLIT;
			// Plane z = i. The chain is built from its far end, so the last split made is the
			// root: with 14,999 splits its plane is z = 14998, and z = 0 lies deepest.
			s->plane.Init(0, 0, 1, static_cast<float>(-i));
			s->front = new CBSPLightNode;
			s->front->kind = BSPLIGHT_SHADOW;
			s->back = r;
			r = s;
		}
		return r;
	};
	CBSPLight big;
	// Each split adds itself and one leaf to the first lit leaf, so the count is 2 * splits + 1
	// and always odd.
	big.trees.Add(chain(15000)); // 30,001 nodes
	CDataContainer dc;
	EXPECT_FALSE(big.SaveBsp(&dc));
	// The same container is reused for the deep tree below, so leftovers here would end up in
	// front of its chunk.
	EXPECT_EQ(dc.getLength(), 0u) << "nothing written for a refused light";
	big.Free();

	CBSPLight deep;
	deep.trees.Add(chain(14999)); // 29,999 nodes, 15,000 deep
	ASSERT_TRUE(deep.SaveBsp(&dc));
	CBSPLight back;
	CDataReader dr;
	const unsigned n = dc.getLength();
	dr.get(dc.getData(), static_cast<int>(n));
	ASSERT_TRUE(back.LoadBsp(&dr));
	ASSERT_EQ(back.trees.Length(), 1);
	// The heights end the walk at different depths: 14998.5 and 20000 are in front of the root,
	// 7000.5 stops about halfway, 0.5 at the last split, and -0.5 reaches the lit leaf. The halves
	// keep points off the planes.
	for (float z : {-0.5f, 0.5f, 7000.5f, 14998.5f, 20000.0f}) {
		CVector p{0, 0, z};
		EXPECT_EQ(back.Lighted(p), deep.Lighted(p)) << z;
	}
	// Checks a known answer, since the loop above only shows that both lights agree.
	CVector low{0, 0, -1};
	EXPECT_TRUE(back.Lighted(low));
	back.Free();
	deep.Free();
}
