// Axis-cycling face BSP: the build's stopping, skipping and straddling rules, and the sphere and pyramid queries
// against brute force and an independent walk of the tree, and the storage the face queries keep from query to
// query.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "../base/CountingNew.h"
#include "mesh/Object3D.h"
#include "spatial/BSPOrtho.h"

namespace {

CObject3D* Mesh(const std::vector<std::array<CVector, 3>>& tris) {
	CObject3D* m = new CObject3D();
	m->Init(static_cast<int>(3 * tris.size()), static_cast<int>(tris.size()));
	for (size_t t = 0; t < tris.size(); t++) {
		for (int k = 0; k < 3; k++) m->Vertices[3 * t + static_cast<size_t>(k)].Stok = tris[t][static_cast<size_t>(k)];
		m->Faces[t].Init(static_cast<int>(3 * t), static_cast<int>(3 * t + 1), static_cast<int>(3 * t + 2));
	}
	m->SetFaces();
	return m;
}

std::vector<int> Values(const CList<int>* l) {
	std::vector<int> v;
	for (CElement<int>* e = l ? l->First : nullptr; e; e = e->next) v.push_back(e->value);
	return v;
}

int Leaves(const CBSPOrthoNode* n) {
	if (!n) return 0;
	if (n->kind == BSPORTHO_LEAF) return 1;
	return Leaves(n->front) + Leaves(n->back);
}

// Small random triangles in the box [-s, s]^3.
CObject3D* RandomSoup(int count, float s, unsigned seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(-s, s), e(-0.3f, 0.3f);
	std::vector<std::array<CVector, 3>> tris;
	for (int i = 0; i < count; i++) {
		const CVector c{u(rng), u(rng), u(rng)};
		tris.push_back({c + CVector{e(rng), e(rng), e(rng)}, c + CVector{e(rng), e(rng), e(rng)},
		                c + CVector{e(rng), e(rng), e(rng)}});
	}
	return Mesh(tris);
}

CMatrix Pose(float ax, float ay, float az, CVector t) {
	CMatrix m;
	m.Id();
	m.RotationDegre(ax, ay, az);
	m.Translation(t.x, t.y, t.z);
	return m;
}

} // namespace

TEST(BSPOrtho, BuildStopsSkipsAndRetriesAxesAsTheFacesRequire) {
	{
		// depth 0: one leaf with every face, whatever the mesh
		CObject3D* m = RandomSoup(50, 10.0f, 1);
		CBSPOrtho t;
		t.Build(0, m);
		ASSERT_NE(t.root, nullptr);
		EXPECT_EQ(t.root->kind, BSPORTHO_LEAF);
		EXPECT_EQ(Values(t.root->faces).size(), 50u);
		t.Free();
		// with depth the soup is split into many small leaves
		t.Build(12, m);
		EXPECT_GT(Leaves(t.root), 20);
		t.Free();
		DeleteMesh(m);
	}
	{
		// every corner within 0.5 of the centroid on every axis: one leaf
		CObject3D* m = Mesh({{CVector{0, 0, 0}, CVector{0.4f, 0, 0}, CVector{0, 0.4f, 0.4f}},
		                     {CVector{-0.4f, 0, 0}, CVector{0, -0.4f, 0}, CVector{0, 0, -0.4f}}});
		CBSPOrtho t;
		t.Build(8, m);
		EXPECT_EQ(t.root->kind, BSPORTHO_LEAF);
		EXPECT_EQ(Values(t.root->faces), (std::vector<int>{0, 1}));
		t.Free();
		DeleteMesh(m);
	}
	{
		// flat in y = 0: x at the root, then the y level is thin and z follows without a node of its own
		std::vector<std::array<CVector, 3>> tris;
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++) {
				const float x = static_cast<float>(i) * 2.0f, z = static_cast<float>(j) * 2.0f;
				tris.push_back({CVector{x, 0, z}, CVector{x + 0.5f, 0, z}, CVector{x, 0, z + 0.5f}});
			}
		CObject3D* m = Mesh(tris);
		CBSPOrtho t;
		t.Build(6, m);
		ASSERT_EQ(t.root->kind, BSPORTHO_SPLIT);
		EXPECT_EQ(t.root->normal, (CVector{1, 0, 0}));
		ASSERT_EQ(t.root->front->kind, BSPORTHO_SPLIT);
		EXPECT_EQ(t.root->front->normal, (CVector{0, 0, 1}));
		EXPECT_EQ(t.root->back->normal, (CVector{0, 0, 1}));
		t.Free();
		DeleteMesh(m);
	}
	{
		// both faces straddle the x plane through their centroid: the y axis splits instead
		CObject3D* m = Mesh({{CVector{-2, 0, 0}, CVector{2, 0, 0}, CVector{0, 0.1f, 0}},
		                     {CVector{-2, 5, 0}, CVector{2, 5, 0}, CVector{0, 5.1f, 0}}});
		CBSPOrtho t;
		t.Build(5, m);
		ASSERT_EQ(t.root->kind, BSPORTHO_SPLIT);
		EXPECT_EQ(t.root->normal, (CVector{0, 1, 0}));
		EXPECT_EQ(Values(t.root->front->faces), (std::vector<int>{1}));
		EXPECT_EQ(Values(t.root->back->faces), (std::vector<int>{0}));
		t.Free();
		DeleteMesh(m);
	}
	{
		// centroid x = 0: a face with one corner on the plane and two behind goes behind only; one with a
		// corner on the plane and two in front goes both ways
		CObject3D* m = Mesh({{CVector{0, 0, 0}, CVector{-1, 1, 0}, CVector{-1, 0, 1}},
		                     {CVector{0, 0, 0}, CVector{1, 1, 0}, CVector{1, 0, 1}}});
		CBSPOrtho t;
		t.Build(1, m);
		ASSERT_EQ(t.root->kind, BSPORTHO_SPLIT);
		EXPECT_FLOAT_EQ(t.root->d, 0.0f);
		EXPECT_EQ(Values(t.root->front->faces), (std::vector<int>{1}));
		EXPECT_EQ(Values(t.root->back->faces), (std::vector<int>{0, 1}));
		t.Free();
		DeleteMesh(m);
	}
	{
		// the two-axis build never splits along y
		CObject3D* m = RandomSoup(60, 6.0f, 3);
		BUILD_ORHOBSP_2D = 1;
		CBSPOrtho t;
		t.Build(10, m);
		BUILD_ORHOBSP_2D = 0;
		std::vector<const CBSPOrthoNode*> stack{t.root};
		int splits = 0;
		while (!stack.empty()) {
			const CBSPOrthoNode* n = stack.back();
			stack.pop_back();
			if (n->kind != BSPORTHO_SPLIT) continue;
			splits++;
			EXPECT_EQ(n->normal.y, 0.0f);
			stack.push_back(n->front);
			stack.push_back(n->back);
		}
		EXPECT_GT(splits, 4);
		t.Free();
		DeleteMesh(m);
	}
	{
		CObject3D empty;
		CBSPOrtho t;
		t.Build(6, &empty);
		EXPECT_EQ(t.root, nullptr);
		CVector p{0, 0, 0};
		CMatrix id;
		EXPECT_EQ(t.GetFaceList(p, 100.0f, id)->nb, 0);
		EXPECT_EQ(t.GetFaceList(p, 100.0f, id, 63)->nb, 0);
		EXPECT_EQ(t.GetFaceList(p, 100.0f, id, 64), nullptr);
		EXPECT_EQ(t.GetFaceList(p, 100.0f, id, -1), nullptr);
		t.Free();
	}
}

TEST(BSPOrtho, SphereQueriesListASupersetOfTheNearFacesOnceEach) {
	CObject3D* m = RandomSoup(800, 10.0f, 11);
	CBSPOrtho t;
	t.Build(14, m);
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(-12.0f, 12.0f), ang(-180.0f, 180.0f), rad(0.0f, 3.0f);
	for (int q = 0; q < 300; q++) {
		CMatrix M = Pose(ang(rng), ang(rng), ang(rng), CVector{u(rng), u(rng), u(rng)});
		// a point given in the world: the tree sees it in the mesh's frame
		const CVector local{u(rng), u(rng), u(rng)};
		CVector world = TransformPoint(local, M);
		const float r = rad(rng);
		const std::vector<int> got = Values(q % 2 ? t.GetFaceList(world, r, M) : t.GetFaceList(world, r, M, q % 64));
		std::set<int> unique(got.begin(), got.end());
		EXPECT_EQ(unique.size(), got.size());
		// brute force: faces with a corner or their centroid inside the sphere (loosened for the frame change)
		for (int f = 0; f < m->nFaces; f++) {
			const CFace& x = m->Faces[f];
			const CVector c[4] = {x.p0->Stok, x.p1->Stok, x.p2->Stok,
			                      (x.p0->Stok + x.p1->Stok + x.p2->Stok) * (1.0f / 3)};
			bool near = false;
			for (const CVector& p : c) near = near || (p - local).Norme() < r - 1e-3f;
			if (near) {
				EXPECT_TRUE(unique.count(f)) << "query " << q << " face " << f;
			}
		}
	}
	// a small sphere inside one cell, clear of every plane on the way down, lists exactly that cell's leaf, in the
	// leaf's own order
	int inside = 0;
	for (int q = 0; q < 200; q++) {
		CMatrix M = Pose(ang(rng), ang(rng), ang(rng), CVector{u(rng), u(rng), u(rng)});
		const CVector local{u(rng), u(rng), u(rng)};
		const float r = 0.01f;
		const CBSPOrthoNode* n = t.root;
		bool clear = true;
		while (n->kind == BSPORTHO_SPLIT) {
			const float s = n->normal.dot(local) + n->d;
			clear = clear && std::fabs(s) > r + 1e-2f;
			n = s > 0.0f ? n->front : n->back;
		}
		if (!clear) continue;
		inside++;
		CVector world = TransformPoint(local, M);
		EXPECT_EQ(Values(t.GetFaceList(world, r, M)), Values(n->faces)) << q;
	}
	EXPECT_GT(inside, 100);
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrtho, PyramidQueries) {
	CObject3D* m = RandomSoup(400, 10.0f, 21);
	CBSPOrtho t;
	t.Build(12, m);
	CMatrix M = Pose(30, 10, -20, CVector{5, -3, 2});
	CMatrix inv;
	inv.Inverse4x4(M);
	// a tiny pyramid around a point lies on one side of every plane on its way: exactly that point's leaf
	std::mt19937 rng(8);
	std::uniform_real_distribution<float> u(-9.0f, 9.0f);
	for (int q = 0; q < 50; q++) {
		const CVector c{u(rng), u(rng), u(rng)};
		CVector P[5];
		const CVector off[5] = {
		    {0, 0, 0}, {1e-3f, 1e-3f, 2e-3f}, {-1e-3f, 1e-3f, 2e-3f}, {-1e-3f, -1e-3f, 2e-3f}, {1e-3f, -1e-3f, 2e-3f}};
		for (int i = 0; i < 5; i++) P[i] = TransformPoint(c + off[i], M);
		const CBSPOrthoNode* n = t.root;
		bool onPlane = false;
		while (n->kind == BSPORTHO_SPLIT) {
			const float s = n->normal.dot(c) + n->d;
			onPlane = onPlane || std::fabs(s) < 1e-2f;
			n = s > 0.0f ? n->front : n->back;
		}
		if (onPlane) continue;
		EXPECT_EQ(Values(t.FrustumGetFaceList(P, M)), Values(n->faces)) << q;
	}
	// a pyramid that spans the whole soup lists every face once
	CVector big[5] = {{0, 0, -100}, {-100, -100, 100}, {100, -100, 100}, {100, 100, 100}, {-100, 100, 100}};
	for (CVector& p : big) p = TransformPoint(p, M);
	std::vector<int> all = Values(t.FrustumGetFaceList(big, M));
	std::sort(all.begin(), all.end());
	ASSERT_EQ(all.size(), 400u);
	for (int i = 0; i < 400; i++) EXPECT_EQ(all[static_cast<size_t>(i)], i);
	t.Free();
	DeleteMesh(m);
}

namespace {

// The sphere query as written for the tree: at a split within r of the point, front and then back; a leaf's faces
// appended in its order unless the result holds them already, found by looking through the result.
void ReferenceDescent(const CBSPOrthoNode* n, const CVector& p, float r, std::vector<int>& out) {
	if (!n) return;
	if (n->kind != BSPORTHO_SPLIT) {
		for (CElement<int>* e = n->faces ? n->faces->First : nullptr; e; e = e->next)
			if (std::find(out.begin(), out.end(), e->value) == out.end()) out.push_back(e->value);
		return;
	}
	const float s = n->normal.dot(p) + n->d;
	if (s > r) {
		ReferenceDescent(n->front, p, r, out);
	} else if (s < -r) {
		ReferenceDescent(n->back, p, r, out);
	} else {
		ReferenceDescent(n->front, p, r, out);
		ReferenceDescent(n->back, p, r, out);
	}
}

std::vector<int> Reference(const CBSPOrtho& t, const CVector& p, float r, std::vector<int> out = {}) {
	ReferenceDescent(t.root, p, r, out);
	return out;
}

} // namespace

TEST(BSPOrtho, RepeatedQueriesReuseTheirListsAndListWhatTheLinearSearchLists) {
	CObject3D* m = RandomSoup(800, 10.0f, 31);
	CBSPOrtho t;
	t.Build(14, m);
	CMatrix I;
	I.Id(); // the tree's own frame: the reference sees the very point the query does
	std::mt19937 rng(17);
	std::uniform_real_distribution<float> u(-12.0f, 12.0f), rad(0.0f, 6.0f);
	struct Query {
		CVector p;
		float r;
		int slot; // -1: the list without slot
	};
	std::vector<Query> queries;
	for (int q = 0; q < 600; q++)
		queries.push_back({CVector{u(rng), u(rng), u(rng)}, rad(rng), q % 5 == 0 ? -1 : q % 7});
	auto ask = [&](const Query& q) {
		CVector p = q.p;
		return q.slot < 0 ? t.GetFaceList(p, q.r, I) : t.GetFaceList(p, q.r, I, q.slot);
	};
	// each list shrinks and grows from query to query: every result is the reference's, in its order
	size_t longest = 0;
	for (const Query& q : queries) {
		const std::vector<int> got = Values(ask(q));
		longest = std::max(longest, got.size());
		EXPECT_EQ(got, Reference(t, q.p, q.r)) << q.p.x << " " << q.p.y << " " << q.p.z << " r " << q.r;
	}
	EXPECT_GT(longest, 100u);
	// the same queries again: the same lists, answered in the storage the first round left
	CList<int>* before[BSPORTHO_SLOTS + 1];
	for (int s = 0; s < 7; s++) before[s] = t.slotLists[s];
	before[BSPORTHO_SLOTS] = t.faceList;
	countingnew::Arm();
	int wrong = 0;
	for (const Query& q : queries) wrong += Values(ask(q)) == Reference(t, q.p, q.r) ? 0 : 1;
	const long allocations = countingnew::Disarm();
	EXPECT_EQ(wrong, 0);
	// the references themselves allocate: only the queries are counted
	countingnew::Arm();
	for (const Query& q : queries) ask(q);
	EXPECT_EQ(countingnew::Disarm(), 0) << "of " << allocations << " with the references";
	for (int s = 0; s < 7; s++) EXPECT_EQ(t.slotLists[s], before[s]);
	EXPECT_EQ(t.faceList, before[BSPORTHO_SLOTS]);

	// the descent alone appends to what a list holds: faces it holds already are not listed again
	for (int k = 0; k < 40; k++) {
		const Query& a = queries[static_cast<size_t>(k)];
		const Query& b = queries[static_cast<size_t>(k + 40)];
		CVector p = b.p;
		ask({a.p, a.r, 3});
		const std::vector<int> held = Values(t.slotLists[3]);
		t.RecursGetFaceList(t.root, p, b.r, 3);
		EXPECT_EQ(Values(t.slotLists[3]), Reference(t, b.p, b.r, held)) << k;
		ask({a.p, a.r, -1});
		t.RecursGetFaceList(t.root, p, b.r);
		EXPECT_EQ(Values(t.faceList), Reference(t, b.p, b.r, Values(t.slotLists[3]))) << k;
	}
	// the marks' count wraps: what an earlier round marked does not hide a face from the next one (a slot not
	// asked before, whose first round marked its faces with the count the wrap comes back to)
	const Query& w = queries[1];
	CVector p = w.p;
	t.GetFaceList(p, w.r, I, 20);
	CBSPOrthoResult* l = t.slotLists[20];
	ASSERT_EQ(l->fill, 1u);
	l->fill = 0xffffffffu;
	EXPECT_EQ(Values(t.GetFaceList(p, w.r, I, 20)), Reference(t, w.p, w.r));
	EXPECT_EQ(l->fill, 1u);
	EXPECT_FALSE(Reference(t, w.p, w.r).empty());
	t.Free();
	DeleteMesh(m);
}

TEST(BSPOrtho, FaceNumbersBeyondTheMarksAndRepeatedInLeavesAreListedOnce) {
	// a tree made by hand: leaves may hold any number, also one repeated, negative or past the marks
	CBSPOrtho t;
	CBSPOrthoNode* split = new CBSPOrthoNode();
	split->kind = BSPORTHO_SPLIT;
	split->normal = CVector{1, 0, 0};
	split->d = 0.0f;
	split->front = new CBSPOrthoNode();
	split->back = new CBSPOrthoNode();
	split->front->faces = new CList<int>();
	split->back->faces = new CList<int>();
	for (int v : {5, -3, BSPORTHO_MARKED, 5, 7, BSPORTHO_MARKED}) split->front->faces->Add(v);
	for (int v : {7, -3, BSPORTHO_MARKED + 1, 2, -2147483647 - 1}) split->back->faces->Add(v);
	t.root = split;
	CMatrix I;
	I.Id();
	struct Case {
		CVector p;
		float r;
		std::vector<int> faces;
	};
	const Case cases[] = {
	    {CVector{0.5f, 0, 0}, 1.0f, {5, -3, BSPORTHO_MARKED, 7, BSPORTHO_MARKED + 1, 2, -2147483647 - 1}},
	    {CVector{2.0f, 0, 0}, 1.0f, {5, -3, BSPORTHO_MARKED, 7}},
	    {CVector{-2.0f, 0, 0}, 1.0f, {7, -3, BSPORTHO_MARKED + 1, 2, -2147483647 - 1}},
	    {CVector{1.0f, 0, 0}, 1.0f, {5, -3, BSPORTHO_MARKED, 7, BSPORTHO_MARKED + 1, 2, -2147483647 - 1}},
	};
	for (int round = 0; round < 2; round++)
		for (const Case& c : cases) {
			CVector p = c.p;
			EXPECT_EQ(Values(t.GetFaceList(p, c.r, I, 9)), c.faces) << c.p.x;
			EXPECT_EQ(Values(t.GetFaceList(p, c.r, I)), c.faces) << c.p.x;
			EXPECT_EQ(Reference(t, c.p, c.r), c.faces) << c.p.x;
		}
	CVector p = cases[0].p;
	EXPECT_EQ(t.GetFaceList(p, 1.0f, I, BSPORTHO_SLOTS), nullptr);
	EXPECT_EQ(t.GetFaceList(p, 1.0f, I, -1), nullptr);
	t.Free();
	EXPECT_EQ(t.root, nullptr);
	EXPECT_EQ(t.faceList, nullptr);
	EXPECT_EQ(t.slotLists[9], nullptr);
}
