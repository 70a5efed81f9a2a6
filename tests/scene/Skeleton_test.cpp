// Skeletons: the tree and its walks, the palette against an Eigen oracle, the key tools, and the chunk against an
// independent Python writer and reader, with hostile chunks that must fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EigenPeer.h"
#include "scene/Skeleton.h"
#include "storage/MyFile.h"

namespace {

// Owns a tree built by hand with raw new: Free releases the linked nodes first, then the tree
// object itself goes. Nodes added to such a tree must therefore not be deleted by the test as
// well.
struct TreeDeleter {
	void operator()(CTree* t) const {
		t->Free();
		delete t;
	}
};
using TreePtr = std::unique_ptr<CTree, TreeDeleter>;

TreePtr Biped() {
	TreePtr t(new CTree);
	t->Biped();
	return t;
}

// Compares component by component. An eps of 0 asks for exact equality, which the tests use where
// a value is copied or left alone rather than computed.
void ExpectVec(const CVector& v, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(v.x, x, eps);
	EXPECT_NEAR(v.y, y, eps);
	EXPECT_NEAR(v.z, z, eps);
}

// Relies on a default-constructed CMatrix being the identity. With eps 0 the sixteen entries must
// match exactly.
bool IsIdentity(const CMatrix& m, float eps = 1e-6f) {
	const CMatrix id;
	for (int i = 0; i < 16; i++)
		if (std::fabs(m.m[i] - id.m[i]) > eps) return false;
	return true;
}

// [SECTION] Eigen oracle of the world matrices, in the row-vector convention (p' = p . M)

using eigen_peer::Mat4;

// The diagonal of a 4 x 4 array stored in sixteen places is at 0, 5, 10 and 15, hence the step of
// five.
Mat4 Identity4() {
	Mat4 m{};
	for (int i = 0; i < 4; i++) m[5 * i] = 1;
	return m;
}

// With row vectors the offset stands in the last row, entries 12 to 14, so p . M adds it to the
// point.
Mat4 T(const CVector& v) {
	Mat4 m = Identity4();
	m[12] = v.x;
	m[13] = v.y;
	m[14] = v.z;
	return m;
}

Mat4 S(const CVector& v) {
	Mat4 m = Identity4();
	m[0] = v.x;
	m[5] = v.y;
	m[10] = v.z;
	return m;
}

// clockwise about x, then y, then z, in degrees
Mat4 Euler(const CVector& d) {
	// The peer takes radians in double precision, so the oracle's own rounding stays far below the
	// float error under test.
	const double k = M_PI / 180.0;
	return eigen_peer::EulerRows(d.x * k, d.y * k, d.z * k);
}

// right-hand rule
Mat4 Q(const CQuaternion& q) {
	// The peer wants the scalar part first.
	return eigen_peer::QuaternionRows({q.w, q.x, q.y, q.z});
}

// the product of the factors, taken from the left
Mat4 Chain(std::initializer_list<Mat4> factors) {
	// The list must hold at least one factor. With row vectors the leftmost factor acts on the
	// point first, so the arguments read in the order in which they are applied.
	Mat4 m = *factors.begin();
	for (auto f = factors.begin() + 1; f != factors.end(); ++f) m = eigen_peer::Product(m, *f);
	return m;
}

// the children lists of both templates, written out here
const std::vector<std::vector<int>> Kids = {{1, 16}, {2, 5, 15}, {3}, {4},  {},   {6}, {7}, {}, {9, 12},
                                            {10},    {11},       {},  {13}, {14}, {},  {},  {8}};

// Recomputes the world matrices top down into out, which must already have a slot for each id. It
// descends by the Kids table and not by the tree's own links, so a wrong link in a template shows
// up as a wrong matrix. Node 8 thus inherits from node 16, although its parent link names node 0.
void Oracle(CTree* t, int id, const Mat4& parent, std::vector<Mat4>& out) {
	CNode* n = t->Node(id);
	// The pivot is moved to the origin, the scale and the three rotations act there, and the pivot
	// is moved back. The node's own translation comes after that, so neither its scale nor its
	// rotations affect it.
	const Mat4 local = Chain({T(-n->pivot), S(n->scale), Euler(n->euler), Euler(n->alteration), Q(n->quaternion),
	                          T(n->pivot), T(n->translate)});
	// The parent's matrix stands on the right: a point takes the local change first and then
	// whatever the ancestors do.
	out[static_cast<size_t>(id)] = eigen_peer::Product(local, parent);
	for (int c : Kids[static_cast<size_t>(id)]) Oracle(t, c, out[static_cast<size_t>(id)], out);
}

TEST(SkeletonTree, PaletteMatchesEigenOnRandomPoses) {
	// A fixed seed gives the same poses on each run, so a failure can be repeated from the kind,
	// pose and node it prints.
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> angle(-180, 180), unit(-1, 1), sc(0.8f, 1.25f);
	for (int kind = 0; kind < 2; kind++)
		for (int pose = 0; pose < 20; pose++) {
			TreePtr t(new CTree);
			kind ? t->Quadriped() : t->Biped();
			for (int i = 0; i < 17; i++) {
				CNode* n = t->Node(i);
				n->euler.Init(angle(rng), angle(rng), angle(rng));
				// A tenth of the range, at most 18 degrees either way, but still nonzero, so
				// leaving the alteration out of the product or putting it in the wrong place would
				// be noticed.
				n->alteration.Init(angle(rng) * 0.1f, angle(rng) * 0.1f, angle(rng) * 0.1f);
				n->quaternion.Init(unit(rng), unit(rng), unit(rng), unit(rng));
				// Four independent random numbers do not make a unit quaternion, and only a unit
				// one is a pure rotation.
				n->quaternion.Normalise();
				n->scale.Init(sc(rng), sc(rng), sc(rng));
				n->translate.Init(unit(rng), unit(rng), unit(rng));
			}
			t->MatrixPalette();
			std::vector<Mat4> want(17);
			Oracle(t.get(), 0, Identity4(), want);
			for (int i = 0; i < 17; i++) {
				// The tolerance grows with the largest entry of the expected matrix, because float
				// error does too: a largest entry of 40 allows 4e-4. Starting at 1 keeps it from
				// falling under 1e-5.
				double mag = 1.0;
				for (const double x : want[static_cast<size_t>(i)]) mag = std::max(mag, std::fabs(x));
				for (int e = 0; e < 16; e++)
					ASSERT_NEAR(t->palette[i].m[e], want[static_cast<size_t>(i)][e], 1e-5 * mag)
					    << "kind " << kind << " pose " << pose << " node " << i;
			}
		}
}

TEST(SkeletonTree, RestStatesAndTemplates) {
	TreePtr t = Biped();
	t->MatrixPalette();
	// At rest the moves to and from the pivot cancel in every node, so the palette is the identity
	// whatever the pivots are.
	for (int i = 0; i < 17; i++) EXPECT_TRUE(IsIdentity(t->palette[i])) << i;
	// Node 8 hangs under node 16 while its parent link names node 0.
	EXPECT_EQ(t->Node(16)->children[0], t->Node(8));
	EXPECT_EQ(t->Node(8)->parent, t->Node(0));
	EXPECT_EQ(t->root->nbChildren, 2);
	ExpectVec(t->Node(11)->pivot, -6.1f, 30, -1);
	EXPECT_STREQ(t->Node(15)->name, "node15");
	// A 90 degree turn about the pivot leaves the pivot where it is; its child moves.
	CNode* elbow = t->Node(3);
	// Only node 3 is turned. Its ancestors stay at rest, so its palette matrix must map its own
	// pivot (8, 1.7, 0) to itself.
	elbow->euler.Init(0, 0, 90);
	t->MatrixPalette();
	const CVector p = TransformPoint(elbow->pivot, t->palette[3]);
	ExpectVec(p, 8, 1.7f, 0);
	const CVector hand = TransformPoint(t->Node(4)->pivot, t->palette[4]);
	EXPECT_GT((hand - t->Node(4)->pivot).Norme(), 1.0f);
	// Node 2 is the parent of node 3: a turn passes down to the children and never up.
	EXPECT_TRUE(IsIdentity(t->palette[2]));
	// Scale moves the pivots only.
	t->Scale(2, 2, 2);
	ExpectVec(t->Node(11)->pivot, -12.2f, 60, -2);
	for (int i = 0; i < 17; i++) ExpectVec(t->Node(i)->scale, 1, 1, 1, 0);
	TreePtr q(new CTree);
	q->Quadriped();
	ExpectVec(q->Node(15)->pivot, 0, 5, 7);
	EXPECT_EQ(q->Node(16)->children[0]->id, 8);
}

TEST(SkeletonTree, WalksNodesAndIds) {
	// Add refuses duplicates and a 129th child; Del moves the last child into the hole.
	std::vector<std::unique_ptr<CNode>> pool;
	// The pool owns these nodes, and no tree is made of them. That is why node 1 can be a child of
	// both a and b below without being freed twice.
	for (int i = 0; i < 131; i++) pool.emplace_back(new CNode(nullptr, i));
	CNode* a = pool[0].get();
	EXPECT_TRUE(a->Add(pool[1].get()));
	EXPECT_FALSE(a->Add(pool[1].get()));
	// Node 1 is already in, so ids 2 to 128 bring the count to exactly 128, the last add that is
	// accepted.
	for (int i = 2; i <= 128; i++) EXPECT_TRUE(a->Add(pool[static_cast<size_t>(i)].get())) << i;
	EXPECT_FALSE(a->Add(pool[129].get()));
	EXPECT_EQ(a->nbChildren, 128);
	CNode* b = pool[130].get();
	b->Add(pool[1].get());
	b->Add(pool[2].get());
	b->Add(pool[3].get());
	// The children are 1, 2, 3 before the call and 3, 2 after it. Child order is not kept, so an
	// index held across a Del can name another node.
	b->Del(pool[1].get());
	EXPECT_EQ(b->nbChildren, 2);
	EXPECT_EQ(b->children[0], pool[3].get());
	EXPECT_EQ(b->IndexNode(pool[1].get()), -1);

	// Ids 0, 1, 5: six entries; lookups of the gaps leave the output alone.
	TreePtr t(new CTree);
	t->root = new CNode(nullptr, 0);
	CNode* n1 = new CNode(t->root, 1);
	CNode* n5 = new CNode(t->root, 5);
	t->root->Add(n1);
	n1->Add(n5);
	int count = 0;
	t->GetNbEntries(t->root, &count);
	// The count is the highest id plus one, not the number of nodes: three nodes with ids 0, 1 and
	// 5 need six entries in an array indexed by id.
	EXPECT_EQ(count, 6);
	// Starts at a real node, so that an output left untouched can be told from one set to null.
	CNode* out = n1;
	t->GetNodeById(t->root, &out, 3);
	EXPECT_EQ(out, n1);
	t->GetNodeById(t->root, &out, 5);
	EXPECT_EQ(out, n5);
	out = nullptr;
	char name[] = "node5";
	t->GetNodeByName(t->root, &out, name);
	EXPECT_EQ(out, n5);

	// A link back to the root is never followed, and a node linked twice is walked once.
	n5->Add(t->root);
	// n5 is already a child of n1 and this add is refused as a duplicate. The second path to n5
	// comes from the next line, which links it under the root too.
	n1->Add(n5);
	t->root->Add(n5);
	int visits = 0;
	float m = -1e9f;
	n5->pivot.Init(0, 0, 0);
	t->GetMax_x(t->root, &m);
	// The pivots must end at exactly 1. A second visit to n5 through its other parent, or to the
	// root through the back link, would give 2.
	t->Translate(1, 0, 0);
	ExpectVec(t->root->pivot, 1, 0, 0, 0);
	ExpectVec(n5->pivot, 1, 0, 0, 0);
	t->MatrixPalette(); // palette null: computed, nothing stored, no crash
	for (CNode* n : {t->root, n1, n5}) visits += t->visited[n->id];
	EXPECT_EQ(visits, 3);

	// Ids outside the flags never take part; Free still frees them (the leak checker sees it).
	CNode* far = new CNode(n1, 100000);
	n1->Add(far);
	count = 0;
	t->GetNbEntries(t->root, &count);
	EXPECT_EQ(count, 6);

	// A tree without root: the walks, the count and Free do nothing.
	CTree empty;
	count = 0;
	empty.GetNbEntries(empty.root, &count);
	EXPECT_EQ(count, 0);
	empty.MatrixPalette();
	empty.StoreKey(0);
	empty.Free();
}

TEST(SkeletonTree, ValidZebAndSanitize) {
	TreePtr t = Biped();
	EXPECT_TRUE(t->ValidZeb());
	std::vector<CNode*> extra;
	// Node 4 is a leaf in the template, so these fifteen and the back link below make sixteen
	// children, the most that ValidZeb accepts although Add would take 128.
	for (int i = 0; i < 15; i++) {
		extra.push_back(new CNode(t->Node(4), 17 + i));
		t->Node(4)->Add(extra.back());
	}
	t->Node(4)->Add(t->Node(3)); // back link to a node already walked: sixteen children
	EXPECT_EQ(t->Node(4)->nbChildren, 16);
	EXPECT_TRUE(t->ValidZeb());
	// The seventeenth child. The tree has only 33 nodes at this point, so the refusal comes from
	// the child limit and not from the node limit.
	extra.push_back(new CNode(t->Node(4), 32));
	t->Node(4)->Add(extra.back());
	EXPECT_FALSE(t->ValidZeb());

	// 192 nodes pass, 193 fail.
	TreePtr big(new CTree);
	big->root = new CNode(nullptr, 0);
	CNode* at = big->root;
	// A single chain, so that no node has more than one child and only the total is tested: the
	// root and ids 1 to 191 make 192.
	for (int i = 1; i < 192; i++) {
		CNode* n = new CNode(at, i);
		at->Add(n);
		at = n;
	}
	EXPECT_TRUE(big->ValidZeb());
	at->Add(new CNode(at, 192));
	EXPECT_FALSE(big->ValidZeb());

	TreePtr gaps(new CTree);
	gaps->root = new CNode(nullptr, 0);
	CNode* two = new CNode(gaps->root, 2);
	CNode* three = new CNode(two, 3);
	gaps->root->Add(two);
	two->Add(three);
	// The filler -9 shows which entries were written. The array is indexed by old id and needs
	// room for the highest one, 3.
	int remap[4] = {-9, -9, -9, -9};
	// Ids 0, 2, 3 become 0, 1, 2. The result is true because something was renumbered.
	EXPECT_TRUE(gaps->Sanitize(remap));
	EXPECT_EQ(remap[0], 0);
	EXPECT_EQ(remap[2], 1);
	EXPECT_EQ(remap[3], 2);
	EXPECT_EQ(two->id, 1);
	EXPECT_EQ(three->id, 2);
	EXPECT_EQ(gaps->Node(2), three);
	int again[3] = {-9, -9, -9};
	// The ids are dense by now, so nothing changes and the result is false, but the map is still
	// filled in, with each id mapped to itself.
	EXPECT_FALSE(gaps->Sanitize(again));
	EXPECT_EQ(again[1], 1);
	EXPECT_EQ(gaps->Node(1), two);
}

// [SECTION] Keys

TEST(SkeletonKeys, InterpolationBlendAndAlteration) {
	TreePtr t = Biped();
	for (int i = 0; i < 17; i++) {
		CNode* n = t->Node(i);
		n->keyEuler[2].Init(10, 20, 30);
		n->keyEuler[3].Init(30, 0, -10);
		n->keyTranslate[3].Init(1, 2, 3);
		n->keyScale[3].Init(2, 2, 2);
		n->keyQuaternion[3].AxisAngle(CVector{0, 1, 0}, 1.0f);
		n->keyEuler[7].Init(-40, 0, 0);
		n->keyEuler[8].Init(0, -40, 0);
	}
	// The keys are the same on all seventeen nodes, so one of them can stand for the rest.
	CNode* n = t->Node(9);
	t->InterpolateKeys(2, 3, 0);
	ExpectVec(n->euler, 10, 20, 30);
	// Key 2 was never given a rotation, so its quaternion is still the identity and w is 1.
	EXPECT_NEAR(n->quaternion.w, 1, 1e-6);
	t->InterpolateKeys(2, 3, 1);
	ExpectVec(n->euler, 30, 0, -10);
	ExpectVec(n->translate, 1, 2, 3);
	ExpectVec(n->scale, 2, 2, 2);
	// q and -q are the same rotation, so the sign of the dot product means nothing and only its
	// size is compared.
	EXPECT_NEAR(std::fabs(n->quaternion.Dot(n->keyQuaternion[3])), 1, 1e-6);
	// With both ends on the same key the fraction must not matter.
	t->InterpolateKeys(3, 3, 0.37f);
	ExpectVec(n->euler, 30, 0, -10);
	t->InterpolateKeys(2, 3, 0.5f);
	ExpectVec(n->euler, 20, 10, 10);
	EXPECT_EQ(t->keyA, 2);
	EXPECT_EQ(t->keyB, 3);
	EXPECT_FLOAT_EQ(t->keyT, 0.5f);

	t->InterpolateKeysTwoAnim(2, 3, 0.5f, 7, 8, 0.25f, 0);
	ExpectVec(n->euler, 20, 10, 10);
	EXPECT_EQ(t->twoAnims, 1);
	// Weight 1 leaves only the second pair. At a quarter of the way from (-40, 0, 0) to (0, -40,
	// 0) that is (-30, -10, 0).
	t->InterpolateKeysTwoAnim(2, 3, 0.5f, 7, 8, 0.25f, 1);
	ExpectVec(n->euler, -30, -10, 0);
	EXPECT_EQ(t->keyC, 7);
	EXPECT_EQ(t->keyD, 8);
	EXPECT_FLOAT_EQ(t->keyT2, 0.25f);
	EXPECT_FLOAT_EQ(t->blendWeight, 1.0f);
	// The call for a single animation has to clear the flag, or the tree would still claim to be
	// blending two.
	t->InterpolateKeys(2, 3, 0.5f);
	EXPECT_EQ(t->twoAnims, 0);

	// Both pairs of the blend, rotations and vectors, against Eigen: each pair at its own fraction, then the
	// two poses blended by the weight.
	auto eigen = [](const CQuaternion& q) { return eigen_peer::Vec4{q.w, q.x, q.y, q.z}; };
	for (int i = 0; i < 17; i++) {
		CNode* m = t->Node(i);
		m->keyQuaternion[2].AxisAngle(CVector{1, 0, 0}, 0.2f);
		m->keyQuaternion[3].AxisAngle(CVector{0, 1, 0}, 0.9f);
		m->keyQuaternion[7].AxisAngle(CVector{0, 0, 1}, -0.7f);
		m->keyQuaternion[8].AxisAngle(CVector{0.6f, 0.8f, 0}, 1.1f);
		m->keyTranslate[7].Init(-4, 0, 8);
		m->keyTranslate[8].Init(4, 8, 0);
		m->keyScale[7].Init(1, 3, 1);
		m->keyScale[8].Init(5, 3, 1);
	}
	// Weights 0 and 1 must give either pair alone. At 0.6 the translation is (-1, 1.6, 4.2) and
	// the scale (1.8, 2.4, 1.2).
	for (const float w : {0.0f, 0.6f, 1.0f}) {
		SCOPED_TRACE(w);
		t->InterpolateKeysTwoAnim(2, 3, 0.5f, 7, 8, 0.25f, w);
		const eigen_peer::Vec4 first = eigen_peer::Slerp(eigen(n->keyQuaternion[2]), eigen(n->keyQuaternion[3]), 0.5);
		const eigen_peer::Vec4 second = eigen_peer::Slerp(eigen(n->keyQuaternion[7]), eigen(n->keyQuaternion[8]), 0.25);
		const eigen_peer::Vec4 want = eigen_peer::Slerp(first, second, w);
		EXPECT_NEAR(std::fabs(eigen_peer::QuaternionDot(eigen(n->quaternion), want)), 1.0, 1e-5);
		// translations (0.5, 1, 1.5) and (-2, 2, 6); scales (1.5, 1.5, 1.5) and (2, 3, 1)
		ExpectVec(n->translate, 0.5f + (-2.5f) * w, 1 + 1 * w, 1.5f + 4.5f * w, 1e-5f);
		ExpectVec(n->scale, 1.5f + 0.5f * w, 1.5f + 1.5f * w, 1.5f - 0.5f * w, 1e-5f);
	}

	// Period 1: amplitude x sin(pi t), zero at t = 0.
	for (int i = 0; i < 17; i++) t->Node(i)->alterationAmplitude.Init(10, -20, 5);
	for (float u : {0.1f, 0.25f, 0.5f, 0.9f}) {
		// The alteration follows the fraction between the keys: at 0.5 the sine is 1 and the full
		// (10, -20, 5) appears, at 0.25 about 0.707 of it.
		t->InterpolateKeys(4, 5, u);
		const float s = std::sin(3.14159265f * u);
		ExpectVec(n->alteration, 10 * s, -20 * s, 5 * s, 1e-4f);
	}
	t->InterpolateKeys(4, 5, 0);
	ExpectVec(n->alteration, 0, 0, 0, 1e-4f);
	t->ResetAlteration();
	ExpectVec(n->alterationAmplitude, 0, 0, 0, 0);

	// Key indices out of range do nothing.
	n->euler.Init(5, 5, 5);
	// Valid keys run from 0 to 1023. A call with either index outside that range must leave both
	// the pose and the remembered key numbers alone.
	t->InterpolateKeys(-1, 3, 0.5f);
	t->InterpolateKeys(2, 1024, 0.5f);
	t->StoreKey(1024);
	t->ReadKey(-3);
	ExpectVec(n->euler, 5, 5, 5, 0);
	// Still the 4 of the last accepted call, InterpolateKeys(4, 5, 0).
	EXPECT_EQ(t->keyA, 4);
}

TEST(SkeletonKeys, Mod1StoreCleanAndRotationTools) {
	struct Case {
		float x, want;
	} cases[] = {{2.25f, 0.25f}, {-0.25f, 0.75f}, {0.0f, 1.0f}, {-2.0f, 1.0f}, {0.5f, 0.5f}, {-1.75f, 0.25f}};
	// The result lies above 0 and goes up to 1 inclusive: whole numbers, 0 among them, give 1 and
	// not 0, and -0.25 wraps to 0.75.
	for (const Case& c : cases) EXPECT_FLOAT_EQ(mod1(c.x), c.want) << c.x;

	TreePtr t = Biped();
	CNode* n = t->Node(2);
	n->euler.Init(1, 2, 3);
	n->translate.Init(4, 5, 6);
	n->scale.Init(7, 8, 9);
	n->quaternion.AxisAngle(CVector{1, 0, 0}, 0.5f);
	const CQuaternion q = n->quaternion;
	t->StoreKey(12);
	// The backup is separate from the numbered keys, so it survives the cleaning of key 12 further
	// down.
	t->BackupKey();
	n->euler.Init(0, 0, 0);
	n->scale.Init(1, 1, 1);
	t->ReadKey(12);
	ExpectVec(n->euler, 1, 2, 3, 0);
	ExpectVec(n->scale, 7, 8, 9, 0);
	EXPECT_EQ(n->quaternion, q);
	// Cleaning resets key 12 to defaults and also zeroes the angles of the current pose, but the
	// current scale stays at (7, 8, 9).
	t->CleanKey(12);
	ExpectVec(n->scale, 7, 8, 9, 0);
	ExpectVec(n->euler, 0, 0, 0, 0);
	ExpectVec(n->keyScale[12], 1, 1, 1, 0);
	// Key 12 is blank by now, so the (4, 5, 6) expected next can only come from the backup.
	t->RestoreKey();
	ExpectVec(n->translate, 4, 5, 6, 0);

	// Fix2Eulers keeps the palette while the second angle stays under about 88 degrees.
	TreePtr a = Biped(), b = Biped();
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> ang(-60, 60), unit(-1, 1);
	for (int i = 0; i < 17; i++) {
		CNode* x = a->Node(i);
		// The second angle is halved to at most 30 degrees, which leaves room for what the
		// quaternion adds. Near 90 degrees the first and third angles are no longer unique and a
		// split into three angles loses accuracy.
		x->euler.Init(ang(rng), ang(rng) * 0.5f, ang(rng));
		x->quaternion.AxisAngle(CVector{unit(rng), unit(rng), unit(rng)}, 0.4f);
	}
	a->MatrixPalette();
	// A copy is needed, as MatrixPalette writes its new results into the same array.
	std::vector<CMatrix> before(a->palette, a->palette + 17);
	a->Fix2Eulers();
	a->MatrixPalette();
	for (int i = 0; i < 17; i++) {
		for (int e = 0; e < 16; e++) EXPECT_NEAR(a->palette[i].m[e], before[static_cast<size_t>(i)].m[e], 2e-4) << i;
		// The quaternion's turn has moved into the angles. If it stayed here as well, it would be
		// applied twice.
		EXPECT_EQ(a->Node(i)->quaternion, CQuaternion());
	}
	// Fix2Quats folds the angles back into the quaternion, with the same palette.
	a->Fix2Quats();
	a->MatrixPalette();
	for (int i = 0; i < 17; i++) {
		for (int e = 0; e < 16; e++) EXPECT_NEAR(a->palette[i].m[e], before[static_cast<size_t>(i)].m[e], 2e-4) << i;
		ExpectVec(a->Node(i)->euler, 0, 0, 0, 0);
	}

	// CNVEulers: the angles of RotationDegre(e) . Mq(q) rebuild that rotation.
	CVector e{20, -30, 40}, out;
	CQuaternion r;
	r.AxisAngle(CVector{0, 0, 1}, 0.3f);
	CNVEulers(e, r, &out);
	CMatrix want;
	want.RotationDegre(e);
	want.Mq(r);
	CMatrix got;
	got.RotationDegre(out);
	// Compares matrices and not angles, since different sets of three angles can describe the same
	// rotation.
	for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], 1e-5);
	CMatrix ma, mb;
	ma.RotationDegre(10, 20, 30);
	// The second matrix is the identity, so the angles put into the first must come back.
	CNVEulers2(ma, mb, &out);
	ExpectVec(out, 10, 20, 30, 1e-3f);

	// Lengthening: only below a node with exactly one child.
	const CVector p4 = b->Node(4)->pivot;
	// Node 1 has three children, so this call must change nothing and node 2 keeps its pivot.
	b->AddLengthBonesAfterNode(b->Node(1), 5.0f);
	ExpectVec(b->Node(2)->pivot, 5, -2.8f, 0, 0);
	b->ResetFlags();
	b->AddLengthBonesAfterNode(b->Node(3), 2.0f);
	// The direction of the bone from node 3 to node 4. The child must move by 2 units along it, so
	// the expected shift is d divided by its length, times 2.
	const CVector d = p4 - b->Node(3)->pivot;
	const CVector moved = b->Node(4)->pivot - p4;
	ExpectVec(moved, d.x / d.Norme() * 2, d.y / d.Norme() * 2, 0);
}

TEST(SkeletonKeys, FixThePoseMakesThePoseTheRest) {
	TreePtr t = Biped();
	t->Node(1)->euler.Init(0, 0, 30);
	t->MatrixPalette();
	// Where the pose puts the pivot of node 4. After FixThePose this has to be the rest position
	// itself.
	const CVector hand = TransformPoint(t->Node(4)->pivot, t->palette[4]);
	for (int i = 0; i < 17; i++) t->Node(i)->keyEuler[5].Init(0, 0, 30);
	t->Node(1)->keyEuler[5].Init(0, 0, 30);
	t->FixThePose();
	ExpectVec(t->Node(4)->pivot, hand.x, hand.y, hand.z, 1e-4f);
	ExpectVec(t->Node(1)->euler, 0, 0, 0, 0);
	// Key 5 of node 1 held the pose itself: relative to it, no turn is left.
	ExpectVec(t->Node(1)->keyEuler[5], 0, 0, 0, 1e-3f);
	EXPECT_EQ(t->Node(1)->keyQuaternion[5], CQuaternion());
	// Key 0 had no turn. Measured from a rest pose that already includes 30 degrees, the same
	// attitude is now -30.
	ExpectVec(t->Node(1)->keyEuler[0], 0, 0, -30, 1e-3f);
}

// [SECTION] The chunk

std::string Temp(const std::string& name) {
	return ::testing::TempDir() + name;
}

std::vector<char> ReadAll(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The assertion makes this function return void, and when it fails it leaves only this function:
// the calling test runs on.
void WriteAll(const std::string& path, const char* data, size_t n) {
	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	std::fwrite(data, 1, n, f);
	std::fclose(f);
}

// The literals are joined at compile time, so ENGINE_FIXTURES must itself be a string literal. The
// trailing space lets the arguments be appended directly.
const std::string Script = "/usr/bin/python3 " ENGINE_FIXTURES "/skeleton_chunk.py ";

// The Biped that the Python check reads.
TreePtr PosedBiped() {
	TreePtr t = Biped();
	// Read and Load report this flag as their result once a chunk is accepted. Without it a good
	// load would return false.
	t->skinned = 1;
	for (int i = 0; i < 17; i++) {
		CNode* n = t->Node(i);
		n->quaternion.Init(1, 0.25f * i, -0.5f * i, 0.125f);
		// The first, a middle and the last key, with the node and key numbers as values, so a
		// wrong stride or a swapped index shows up.
		for (int k : {0, 511, 1023}) n->keyQuaternion[k].Init(1, static_cast<float>(i), static_cast<float>(k), 0);
		// Gives each entry its own value, for instance 305 for entry 5 of node 3.
		for (int e = 0; e < 16; e++) t->basePalette[i].m[e] = static_cast<float>(100 * i + e);
		t->palette[i].m[3] = 7; // not stored: becomes the identity
	}
	std::snprintf(t->Node(3)->name, sizeof(t->Node(3)->name), "elbow.L");
	t->Node(5)->translate.Init(1, 2, 3);
	t->Node(6)->euler.Init(4, 5, 6);
	t->Node(7)->keyEuler[100].Init(7, 8, 9);
	t->Node(8)->keyTranslate[1000].Init(-1, -2, -3);
	t->Node(9)->keyScale[3].Init(2, 3, 4);
	t->spareA.Init(1, 2, 3);
	return t;
}

// Compares two trees by id, since their node pointers differ. poseTS is false for a tree that came
// through Read, which leaves the pose's translation and scale at their defaults.
void ExpectSameTree(CTree* a, CTree* b, bool poseTS) {
	ASSERT_EQ(a->Count(), b->Count());
	for (int i = 0; i < a->Count(); i++) {
		CNode *x = a->Node(i), *y = b->Node(i);
		ASSERT_TRUE(x && y) << i;
		EXPECT_STREQ(x->name, y->name);
		EXPECT_EQ(x->pivot, y->pivot);
		EXPECT_EQ(x->euler, y->euler);
		EXPECT_EQ(x->quaternion, y->quaternion);
		if (poseTS) {
			EXPECT_EQ(x->translate, y->translate);
			EXPECT_EQ(x->scale, y->scale);
		}
		ASSERT_EQ(x->nbChildren, y->nbChildren);
		for (int c = 0; c < x->nbChildren; c++) EXPECT_EQ(x->children[c]->id, y->children[c]->id);
		// A missing parent counts as -1, so a root matches a root without a null being followed.
		EXPECT_EQ(x->parent ? x->parent->id : -1, y->parent ? y->parent->id : -1) << i;
		for (int k = 0; k < NODE_KEYS; k++) {
			// The first difference ends the comparison. Otherwise one shifted block could print up
			// to 69,632 failures, four for each of 1024 keys on 17 nodes.
			ASSERT_EQ(x->keyEuler[k], y->keyEuler[k]);
			ASSERT_EQ(x->keyTranslate[k], y->keyTranslate[k]);
			ASSERT_EQ(x->keyScale[k], y->keyScale[k]);
			ASSERT_EQ(x->keyQuaternion[k], y->keyQuaternion[k]);
		}
		EXPECT_EQ(a->basePalette[i], b->basePalette[i]);
		EXPECT_TRUE(IsIdentity(b->palette[i], 0));
	}
}

TEST(SkeletonChunk, SaveLoadStoreReadAgainstPython) {
	TreePtr t = PosedBiped();
	const std::string path = Temp("skeleton_1006.bin");
	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	t->Save(f);
	// Written right behind the chunk. Reading it back after a load proves that the loader consumed
	// exactly the chunk's bytes, neither more nor fewer.
	const int32_t sentinel = 0x5EED1234;
	std::fwrite(&sentinel, 4, 1, f);
	std::fclose(f);
	std::vector<char> bytes = ReadAll(path);
	// The size is 6176 + 17 x 53448 = 914792, and 4 more for the sentinel.
	ASSERT_EQ(bytes.size(), 914792u + 4);
	// The sentinel is cut off so that the Python reader and the comparison with Store see the
	// chunk alone.
	bytes.resize(914792);
	WriteAll(path, bytes.data(), bytes.size());
	ASSERT_EQ(std::system((Script + "check " + path).c_str()), 0)
	    << "the Python reader disagrees (or python3 is missing)";

	// Store writes the same bytes.
	std::vector<char> image(914792);
	ASSERT_EQ(t->Store(image.data()), 914792);
	EXPECT_EQ(image, bytes);

	// Load from a file, then from the in-memory file.
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&sentinel), reinterpret_cast<const char*>(&sentinel) + 4);
	WriteAll(path, bytes.data(), bytes.size());
	f = std::fopen(path.c_str(), "rb");
	TreePtr back(new CTree);
	EXPECT_TRUE(back->Load(f, 1006));
	int32_t next = 0;
	EXPECT_EQ(std::fread(&next, 4, 1, f), 1u);
	EXPECT_EQ(next, sentinel);
	std::fclose(f);
	std::remove(path.c_str());
	EXPECT_EQ(back->failed, 0);
	ExpectSameTree(t.get(), back.get(), true);
	EXPECT_EQ(back->Node(8)->parent, back->Node(0));
	EXPECT_EQ(back->Node(16)->children[0], back->Node(8));
	EXPECT_EQ(back->spareA, t->spareA);
	EXPECT_EQ(back->skinned, 1);

	// From here a null file handle means this memory, both for Load and for Myfread.
	SetZEBTemporaryFile(bytes.data(), static_cast<unsigned int>(bytes.size()));
	TreePtr mem(new CTree);
	EXPECT_TRUE(mem->Load(nullptr, 1006));
	next = 0;
	// Myfread returns the number of bytes, 4, where fread above returned the number of items, 1.
	EXPECT_EQ(Myfread(&next, 4, 1, nullptr), 4);
	EXPECT_EQ(next, sentinel);
	Myfclose(nullptr);
	ExpectSameTree(t.get(), mem.get(), true);

	// Read: node 0 is the root, translation and scale stay at their defaults.
	TreePtr img(new CTree);
	EXPECT_TRUE(img->Read(image.data(), static_cast<int>(image.size())));
	ExpectSameTree(t.get(), img.get(), false);
	ExpectVec(img->Node(5)->translate, 0, 0, 0, 0);

	// An empty tree: 6,176 bytes, loads with no root.
	CTree none;
	std::vector<char> small(6176 + 4, 0);
	EXPECT_EQ(none.Store(small.data()), 6176);
	TreePtr zero(new CTree);
	// False does not mean a failure here: the chunk is accepted with failed at 0, and the result
	// only says that the tree is not skinned.
	EXPECT_FALSE(zero->Read(small.data(), 6176)); // not skinned
	EXPECT_EQ(zero->root, nullptr);
	EXPECT_EQ(zero->failed, 0);
}

TEST(SkeletonChunk, OlderVersionsFromPython) {
	const int N = 5;
	for (int version : {1001, 1002, 1003, 1004, 1005, 1006, 0, 7}) {
		SCOPED_TRACE(version);
		const std::string path = Temp("skeleton_old.bin");
		ASSERT_EQ(
		    std::system((Script + "write " + path + " " + std::to_string(version) + " " + std::to_string(N)).c_str()),
		    0)
		    << "python3 could not write the chunk";
		std::vector<char> bytes = ReadAll(path);
		std::remove(path.c_str());
		// The number of keys depends on the version. The unknown versions 0 and 7 are read with
		// the layout of 1003: 256 keys, translation and scale, no names.
		const int K = version == 1001 || version == 1002 ? 128 : (version == 1005 || version == 1006 ? 1024 : 256);
		const bool ts = version != 1001;
		const int names = version == 1006 ? 6144 : (version == 1004 || version == 1005 ? 4096 : 0);
		// A key takes 52 bytes, three vectors and a quaternion, or 28 with one vector. For version
		// 1001 and five nodes: 32 + 560 + 17920 + 320 + 4 = 18836, the last 4 being the sentinel.
		const size_t size =
		    32 + N * (12 * (ts ? 4 : 2) + 16 + 72) + static_cast<size_t>(N) * K * (ts ? 52 : 28) + names + N * 64 + 4;
		ASSERT_EQ(bytes.size(), size);
		SetZEBTemporaryFile(bytes.data(), static_cast<unsigned int>(bytes.size()));
		TreePtr t(new CTree);
		EXPECT_TRUE(t->Load(nullptr, version));
		int32_t next = 0;
		EXPECT_EQ(Myfread(&next, 4, 1, nullptr), 4);
		Myfclose(nullptr);
		EXPECT_EQ(next, 0x5EED1234);
		ASSERT_EQ(t->Count(), N);
		EXPECT_EQ(t->root, t->Node(0));
		ExpectVec(t->spareB, 4, 5, 6, 0);
		for (int j = 0; j < N; j++) {
			CNode* n = t->Node(j);
			ASSERT_NE(n, nullptr);
			const float fj = static_cast<float>(j);
			ExpectVec(n->pivot, fj + 0.5f, -fj, 2 * fj, 0);
			ExpectVec(n->euler, fj, 10 + fj, 20 + fj, 0);
			if (ts) {
				ExpectVec(n->translate, 0.5f * fj, 1, -fj, 0);
				ExpectVec(n->scale, 1 + fj, 2, 3, 0);
			} else {
				ExpectVec(n->translate, 0, 0, 0, 0);
				ExpectVec(n->scale, 1, 1, 1, 0);
			}
			EXPECT_FLOAT_EQ(n->quaternion.x, 0.1f * fj);
			// The script's nodes form a binary tree in which node j has the children 2j + 1 and 2j
			// + 2. With five nodes, node 1 has 3 and 4, and node 2 has none.
			EXPECT_EQ(n->parent ? n->parent->id : -1, j ? (j - 1) / 2 : -1);
			int kids = 0;
			for (int c : {2 * j + 1, 2 * j + 2})
				if (c < N) {
					EXPECT_EQ(n->children[kids++]->id, c);
				}
			EXPECT_EQ(n->nbChildren, kids);
			for (int k : {0, K - 1}) {
				ExpectVec(n->keyEuler[k], static_cast<float>(k), fj, 1, 0);
				EXPECT_EQ(n->keyQuaternion[k].x, static_cast<float>(k));
				if (ts) {
					ExpectVec(n->keyTranslate[k], fj, static_cast<float>(k), 2, 0);
					ExpectVec(n->keyScale[k], 1, 1, 0.5f * k + fj, 0);
				} else {
					ExpectVec(n->keyTranslate[k], 0, 0, 0, 0);
					ExpectVec(n->keyScale[k], 1, 1, 1, 0);
				}
			}
			// Keys past the stored ones must keep their defaults. When the version stores all 1024
			// keys, the condition below rejects both candidates and nothing is checked.
			for (int k : {K, 1023})
				if (k < NODE_KEYS && k >= K) {
					ExpectVec(n->keyEuler[k], 0, 0, 0, 0);
					ExpectVec(n->keyScale[k], 1, 1, 1, 0);
					EXPECT_EQ(n->keyQuaternion[k], CQuaternion());
				}
			EXPECT_STREQ(n->name, names ? ("b" + std::to_string(j)).c_str() : ("node" + std::to_string(j)).c_str());
			EXPECT_EQ(t->basePalette[j].m[5], static_cast<float>(16 * j + 5));
		}
	}
}

TEST(SkeletonChunk, HostileChunksFailCleanly) {
	TreePtr t = Biped();
	const int n = 17, size = 6176 + 53448 * n;
	std::vector<char> good(static_cast<size_t>(size));
	ASSERT_EQ(t->Store(good.data()), size);
	// Copies the bytes, so the offset need not be aligned for an int.
	auto put = [](std::vector<char>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
	std::vector<std::vector<char>> bad;
	// One below the range, one just above the limit of 192, and one far beyond it. Each bad chunk
	// is a fresh copy of the good one with a single change, so the refusal has one possible cause.
	for (int32_t count : {-1, 193, 100000}) {
		bad.push_back(good);
		put(bad.back(), 0, count);
	}
	bad.push_back(good);
	// The links follow the 32-byte header and 64 bytes of pose per node. A record has 72 bytes:
	// child count, parent, then sixteen child ids, so this is the first child of node 2, at byte
	// 1272.
	put(bad.back(), 32 + 64 * n + 72 * 2 + 8, 500); // a child id of node 2
	bad.push_back(good);
	put(bad.back(), 32 + 64 * n + 72 * 3 + 4, -7); // the parent of node 3
	bad.push_back(good);
	// The record has room for sixteen child ids, so a count of 17 would run into the next node's
	// record.
	put(bad.back(), 32 + 64 * n + 72 * 4, 17); // a child count beyond the record
	bad.push_back(good);
	std::memset(&bad.back()[32 + 53384 * n], 'a', 6144); // no terminator in the name block
	// After a refusal nothing of a half-read tree may remain: no root, no palette, and the failure
	// flag set.
	auto check = [](CTree* x) {
		EXPECT_EQ(x->root, nullptr);
		EXPECT_EQ(x->palette, nullptr);
		EXPECT_EQ(x->failed, 1);
	};
	for (size_t i = 0; i < bad.size(); i++) {
		SCOPED_TRACE(i);
		TreePtr a(new CTree);
		EXPECT_FALSE(a->Read(bad[i].data(), size));
		check(a.get());
		SetZEBTemporaryFile(bad[i].data(), static_cast<unsigned int>(size));
		TreePtr b(new CTree);
		EXPECT_FALSE(b->Load(nullptr, 1006));
		Myfclose(nullptr);
		check(b.get());
	}
	// Truncated at every part boundary (and one byte short of each).
	const int bounds[] = {0,
	                      4,
	                      8,
	                      20,
	                      32,
	                      32 + 12 * n,
	                      32 + 24 * n,
	                      32 + 36 * n,
	                      32 + 48 * n,
	                      32 + 64 * n,
	                      32 + 136 * n,
	                      32 + 12424 * n,
	                      32 + 24712 * n,
	                      32 + 37000 * n,
	                      32 + 53384 * n,
	                      6176 + 53384 * n,
	                      size - 64,
	                      size - 1};
	// Tries the boundary and the byte before it, 236 and 235 for the end of the pivots. The test
	// below drops -1, and also the full size, which would be a valid chunk.
	for (int b : bounds)
		for (int cut : {b, b - 1})
			if (cut >= 0 && cut < size) {
				SCOPED_TRACE(cut);
				TreePtr a(new CTree);
				// The buffer still holds the whole chunk, so the refusal has to come from the
				// length passed in and not from the data.
				EXPECT_FALSE(a->Read(good.data(), cut));
				check(a.get());
				SetZEBTemporaryFile(good.data(), static_cast<unsigned int>(cut));
				TreePtr c(new CTree);
				EXPECT_FALSE(c->Load(nullptr, 1006));
				Myfclose(nullptr);
				check(c.get());
			}
	// The flag is sticky: a good read afterwards keeps it.
	TreePtr s(new CTree);
	EXPECT_FALSE(s->Read(good.data(), 10));
	s->Read(good.data(), size);
	// The root shows that the second read did build a tree, so the flag checked next is left over
	// from the first.
	EXPECT_NE(s->root, nullptr);
	EXPECT_EQ(s->failed, 1);
}

} // namespace
