// Figure build of the axis BSP: grouping rules, outlines, the tagged-only build and its depth, group queries,
// shared outline edges, the volumes attached to groups, and the faces' tags coming back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "mesh/Object3D.h"
#include "spatial/BSPOrtho.h"
#include "spatial/CollisionMesh.h"

namespace {

// Unit squares of two triangles each (corners shared inside a square), parallel to z = 0, on a grid of 6 x 5
// squares per layer 3 apart, layers 3 apart in z; normals +z.
CObject3D* Squares(int count) {
	CObject3D* m = new CObject3D();
	m->Init(4 * count, 2 * count);
	for (int k = 0; k < count; k++) {
		// Column, row and layer come from k in turn: k = 29 gives x = 15, y = 12, z = 0, the last
		// square of the first layer, and k = 30 starts again at x = y = 0 with z = 3.
		const float x = 3.0f * static_cast<float>(k % 6), y = 3.0f * static_cast<float>((k / 6) % 5),
		            z = 3.0f * static_cast<float>(k / 30);
		m->Vertices[4 * k + 0].Stok.Init(x, y, z);
		m->Vertices[4 * k + 1].Stok.Init(x + 1, y, z);
		m->Vertices[4 * k + 2].Stok.Init(x + 1, y + 1, z);
		m->Vertices[4 * k + 3].Stok.Init(x, y + 1, z);
		// Both triangles run clockwise seen from +z, against the normal set below, and pass their
		// shared diagonal in opposite directions, so only the four sides are left as an outline.
		m->Faces[2 * k].Init(4 * k, 4 * k + 2, 4 * k + 1);
		m->Faces[2 * k + 1].Init(4 * k, 4 * k + 3, 4 * k + 2);
	}
	for (int f = 0; f < m->nFaces; f++) {
		m->Faces[f].Norm.Init(0, 0, 1);
		m->Faces[f].nL2 = 5;
	}
	m->SetFaces();
	return m;
}

// A null list reads as an empty one, so leaves without faces need no check by the caller.
std::vector<int> Values(const CList<int>* l) {
	std::vector<int> v;
	for (CElement<int>* e = l ? l->First : nullptr; e; e = e->next) v.push_back(e->value);
	return v;
}

// Counts splits on the longest path, not nodes: a lone leaf or a null tree is 0, a split over two
// leaves is 1.
int Depth(const CBSPOrthoNode* n) {
	if (!n || n->kind != BSPORTHO_SPLIT) return 0;
	return 1 + std::max(Depth(n->front), Depth(n->back));
}

// Collects into a set because a face that straddles a plane can sit in several leaves.
void AllFacesInLeaves(const CBSPOrthoNode* n, std::set<int>* out) {
	if (!n) return;
	if (n->kind == BSPORTHO_SPLIT) {
		AllFacesInLeaves(n->front, out);
		AllFacesInLeaves(n->back, out);
		return;
	}
	for (int f : Values(n->faces)) out->insert(f);
}

} // namespace

TEST(BSPOrthoFigures, OneSquareIsOneGroupWithOneOutlineInASingleLeaf) {
	CObject3D* m = Squares(1);
	m->Faces[0].tag = m->Faces[1].tag = 0x12345; // grouped and recorded by its low 16 bits
	CBSPOrtho t;
	t.BuildWithFigures(6, m);
	ASSERT_NE(t.groups, nullptr);
	ASSERT_EQ(t.groups->nb, 1);
	const CFaceGROUP& g = t.groups->First->value;
	EXPECT_EQ(g.id, 1);
	EXPECT_EQ(g.nL, 4);
	EXPECT_EQ(g.tag, 0x2345);
	EXPECT_EQ(Values(g.faces), (std::vector<int>{0, 1}));
	ASSERT_EQ(g.figures->nb, 1);
	std::vector<int> outline = Values(&g.figures->First->value);
	// The size rules out repeated corners and the set names them; the starting corner and the
	// direction of the outline are left open.
	EXPECT_EQ(outline.size(), 4u);
	EXPECT_EQ(std::set<int>(outline.begin(), outline.end()), (std::set<int>{0, 1, 2, 3}));
	ASSERT_EQ(t.root->kind, BSPORTHO_LEAF);
	EXPECT_EQ(t.root->groups->nb, 1);
	EXPECT_EQ(Values(t.root->faces), (std::vector<int>{0, 1}));
	EXPECT_EQ(m->Faces[0].tag, 0x12345);
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrthoFigures, TextureLightMapTagAndPlaneSeparateGroups) {
	struct Case {
		const char* what;
		int field; // 0 texture, 1 light map, 2 tag, 3 normal
		int groups;
	};
	// Field -1 matches none of the changes below, so the first row is the control: two untouched
	// triangles must form one group.
	const Case cases[] = {{"same everything", -1, 1},
	                      {"other texture", 0, 2},
	                      {"other light map", 1, 2},
	                      {"other tag", 2, 2},
	                      {"other plane", 3, 2}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CObject3D* m = Squares(1);
		CFace& f = m->Faces[1];
		if (c.field == 0) f.nT = 3;
		if (c.field == 1) f.nL = 3;
		if (c.field == 2) f.tag = 3;
		// The corners stay in z = 0; only the stored normal differs between the two triangles.
		if (c.field == 3) f.Norm.Init(0, 1, 0);
		CBSPOrtho t;
		t.BuildWithFigures(6, m);
		EXPECT_EQ(t.groups->nb, c.groups);
		t.Free();
		DeleteMesh(m);
	}
}

TEST(BSPOrthoFigures, TaggedOnlyBuildSkipsUntaggedFacesAndTakesItsDepthFromTheGroupCount) {
	CObject3D* m = Squares(150);
	// f / 2 is the square's number, so both its triangles get the same tag. Every third square is
	// untagged: 50 of 150, which leaves 100 groups.
	for (int f = 0; f < m->nFaces; f++) m->Faces[f].tag = (f / 2) % 3 == 0 ? 0 : 7;
	CBSPOrtho t;
	// The depth passed is 0, yet the trees below come out 6 and 3 deep.
	t.BuildWithFigures2(0, m);
	EXPECT_EQ(t.groups->nb, 100);
	std::set<int> inLeaves;
	AllFacesInLeaves(t.root, &inLeaves);
	for (int f = 0; f < m->nFaces; f++) {
		EXPECT_EQ(inLeaves.count(f), m->Faces[f].tag ? 1u : 0u) << f;
		EXPECT_EQ(m->Faces[f].tag, (f / 2) % 3 == 0 ? 0 : 7);
	}
	EXPECT_EQ(Depth(t.root), 6); // 100 to 199 groups
	t.Free();
	// One tagged square fewer than before, 99, to land just under the step at 100 groups.
	for (int f = 0; f < m->nFaces; f++) m->Faces[f].tag = f < 2 * 99 ? 1 : 0;
	t.BuildWithFigures2(0, m);
	EXPECT_EQ(t.groups->nb, 99);
	EXPECT_EQ(Depth(t.root), 3);
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrthoFigures, TagsOfEveryValueComeBackUnchanged) {
	CObject3D* m = Squares(4);
	// Values on both sides of the 16-bit range; 65536 has the same low 16 bits as 0, so a tag
	// restored from those bits alone would come back wrong.
	const int tags[8] = {0, -1, -70000, 65536, 70001, 32767, -32768, 1 << 30};
	for (int f = 0; f < 8; f++) {
		m->Faces[f].tag = tags[f];
		m->Faces[f].tag3 = static_cast<short>(-5 * f);
	}
	CBSPOrtho t;
	t.BuildWithFigures(6, m);
	t.Free();
	t.BuildWithFigures2(0, m);
	t.Free();
	// Checked after both builds, so a changed tag here can come from either of them.
	for (int f = 0; f < 8; f++) {
		EXPECT_EQ(m->Faces[f].tag, tags[f]);
		EXPECT_EQ(m->Faces[f].tag3, -5 * f);
	}
	DeleteMesh(m);
}

TEST(BSPOrthoFigures, GroupQueriesListEachGroupOnce) {
	// one long strip that every split cuts, and small squares around it
	CObject3D* m = Squares(30);
	// Moving the two right corners of square 0 from x = 1 to x = 40 makes the strip; the other
	// squares end at x = 16.
	m->Vertices[1].Stok.Init(40, 0, 0);
	m->Vertices[2].Stok.Init(40, 1, 0);
	for (int f = 0; f < m->nFaces; f++) m->Faces[f].nT = static_cast<short>(f / 2); // one group per square
	CBSPOrtho t;
	t.BuildWithFigures(8, m);
	EXPECT_EQ(t.groups->nb, 30);
	CMatrix id;
	// Apex first, then the four base corners. Halfway up, at z = 0, the pyramid spans x from -40
	// to 60 and y from -48.5 to 51.5, which holds the strip and all the squares.
	CVector all[5] = {{20, 3, -100}, {-100, -100, 100}, {100, -100, 100}, {100, 100, 100}, {-100, 100, 100}};
	CList<CFaceGROUP*>* got = t.FrustumGetGroupList(all, id);
	std::set<int> ids;
	int copiesOfStrip = 0;
	for (CElement<CFaceGROUP*>* e = got->First; e; e = e->next) ids.insert(e->value->id);
	// Equal counts mean that no id was listed twice.
	EXPECT_EQ(static_cast<int>(ids.size()), got->nb);
	EXPECT_EQ(got->nb, 30);
	std::vector<const CBSPOrthoNode*> stack{t.root};
	while (!stack.empty()) {
		const CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->kind == BSPORTHO_SPLIT) {
			stack.push_back(n->front);
			stack.push_back(n->back);
		} else if (n->groups) {
			// Leaves hold groups by value, so copies of the strip are recognised by id, not by
			// address.
			for (CElement<CFaceGROUP>* g = n->groups->First; g; g = g->next) copiesOfStrip += g->value.id == 1;
		}
	}
	EXPECT_GT(copiesOfStrip, 1); // the strip sits in several leaves, and is listed once
	EXPECT_EQ(t.GetGroupList()->nb, 30);
	// The list points at the tree's own groups, so its entries must not be used after Free.
	EXPECT_EQ(t.GetGroupList()->First->value, &t.groups->First->value);
	// a pyramid around the far square only
	CVector one[5] = {{15.5f, 12.5f, -1}, {15.2f, 12.2f, 1}, {15.8f, 12.2f, 1}, {15.8f, 12.8f, 1}, {15.2f, 12.8f, 1}};
	// Square 29, group 30, covers x 15 to 16 and y 12 to 13; at z = 0 this pyramid is only 0.3
	// wide, around its middle.
	got = t.FrustumGetGroupList(one, id);
	bool far = false;
	for (CElement<CFaceGROUP*>* e = got->First; e; e = e->next) far = far || e->value->id == 30;
	EXPECT_TRUE(far);
	EXPECT_LT(got->nb, 30);
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrthoFigures, OutlinesAlongOneSegmentShareOneEdge) {
	CObject3D* m = Squares(2);
	// second square moved against the first, wound the same way: its left side runs down where the first's
	// right side runs up
	for (int i = 4; i < 8; i++) m->Vertices[i].Stok.x -= 2.0f;
	// The second square now spans x 1 to 2. Another texture keeps it a separate group, and its
	// corners on x = 1 keep their own indices, so the common side has to be matched by position.
	m->Faces[2].nT = 1;
	m->Faces[3].nT = 1;
	CBSPOrtho t;
	t.BuildWithFigures(6, m);
	ASSERT_EQ(t.groups->nb, 2);
	// One list goes through the calls for both groups, so the second can find the edges of the
	// first.
	CList<EdgeG> edges;
	for (CElement<CFaceGROUP>* g = t.groups->First; g; g = g->next)
		EXPECT_EQ(EdgesGroup(&g->value, &edges, m->Vertices), g->value.figures);
	int shared = 0;
	for (CElement<EdgeG>* e = edges.First; e; e = e->next)
		if (e->value.count == 2) {
			shared++;
			EXPECT_NE(e->value.figure1, e->value.figure2);
		}
	// Two outlines of four sides with one in common: 4 + 4 - 1.
	EXPECT_EQ(edges.nb, 7);
	EXPECT_EQ(shared, 1);
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrthoFigures, VolumesOfLeafGroupsAreFreedByCleanAndByFree) {
	CObject3D* m = Squares(3);
	for (int f = 0; f < m->nFaces; f++) m->Faces[f].nT = static_cast<short>(f / 2);
	m->Calculate();
	CCollisionMesh c;
	c.Init2(m, 1.0f, 0.0f, 6);
	ASSERT_NE(c.bsp.root, nullptr);
	// Gives each leaf's copy of a group a list of its own, so a group that sits in several leaves
	// never shares one. The tree takes ownership and releases it in clean or Free.
	auto attach = [&](CBSPOrthoNode* leaf) {
		for (CElement<CFaceGROUP>* g = leaf->groups->First; g; g = g->next) {
			g->value.volumes = new CList<CBSPVolumic>();
			g->value.volumes->InsertLast()->BuildVolumeFaceNormal(m, 0, 0.0f, 0.0f);
		}
	};
	std::vector<CBSPOrthoNode*> leaves, stack{c.bsp.root};
	while (!stack.empty()) {
		CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->kind == BSPORTHO_SPLIT) {
			stack.push_back(n->front);
			stack.push_back(n->back);
		} else if (n->groups) {
			leaves.push_back(n);
		}
	}
	ASSERT_FALSE(leaves.empty());
	for (CBSPOrthoNode* l : leaves) attach(l);
	// Releases the volumes but keeps the nodes: the leaf pointers gathered above are still used
	// afterwards. The volume pointers must be null before the second attach, which overwrites
	// them.
	c.bsp.clean();
	for (CBSPOrthoNode* l : leaves)
		for (CElement<CFaceGROUP>* g = l->groups->First; g; g = g->next) EXPECT_EQ(g->value.volumes, nullptr);
	for (CBSPOrthoNode* l : leaves) attach(l); // left for Free (the leak checker watches)
	c.bsp.Free();
	EXPECT_EQ(c.bsp.root, nullptr);
	EXPECT_EQ(c.bsp.groups, nullptr);
	DeleteMesh(m);
}
