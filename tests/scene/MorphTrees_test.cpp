// The pose of a cloned skinned object from the clone's keys, without GL: one animation between two keys at the
// clone's blend, or two animations each at its own fraction, the second weighted by the blend.
#include <gtest/gtest.h>

#include "SceneTestUtil.h"
#include "scene/Skeleton.h"
#include "scene/ZEB.h"

namespace {

CVector Lerp(const CVector& a, const CVector& b, float t) {
	return a + (b - a) * t;
}

} // namespace

TEST(ClonePose, TheCloneKeysPoseItsObjectsTree) {
	ScenePtr z{NewScene()};
	CTree* tree = new CTree;
	tree->root = new CNode(nullptr, 0);
	CNode* child = new CNode(tree->root, 1);
	ASSERT_TRUE(tree->root->Add(child));
	child->parent = tree->root;
	// four keys of both nodes, each a distinct translation
	CNode* nodes[2] = {tree->root, child};
	for (int n = 0; n < 2; n++)
		for (int k = 0; k < 4; k++) {
			nodes[n]->keyTranslate[k] = CVector{float(k + 1), float(10 * n + k * k), float(-3 * k)};
			nodes[n]->keyScale[k] = CVector{1.0f, 1.0f, 1.0f};
		}
	const int object = 3;
	z->Trees[object] = tree;
	z->nWorldObjects = object + 1;
	ZEBClone& c = z->Clones[7];
	c.source = object;
	c.sourceKind = 0;
	c.keyFrom = 0, c.keyTo = 1, c.weight = 0.3f;
	c.key2From = 2, c.key2To = 3, c.weight2 = 0.6f;
	c.keyFraction = 0.25f;
	const struct Case {
		const char* what;
		unsigned char twoAnimations;
	} cases[] = {{"one animation, at the blend", 0}, {"two animations, the second by the blend", 1}};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		c.blend = k.twoAnimations;
		z->CloneAnimWoInterpolateTree(7);
		for (CNode* n : nodes) {
			const CVector* t = n->keyTranslate;
			const CVector want = k.twoAnimations
			                         ? Lerp(Lerp(t[0], t[1], 0.3f), Lerp(t[2], t[3], 0.6f), 0.25f)
			                         : Lerp(t[0], t[1], 0.25f);
			EXPECT_NEAR(n->translate.x, want.x, 1e-5f);
			EXPECT_NEAR(n->translate.y, want.y, 1e-5f);
			EXPECT_NEAR(n->translate.z, want.z, 1e-5f);
		}
		EXPECT_EQ(tree->twoAnims, k.twoAnimations);
	}
	// a clone slot outside the table or naming no tree changes nothing
	const CVector before = child->translate;
	c.keyFraction = 0.9f;
	c.source = object + 1;
	z->CloneAnimWoInterpolateTree(7);
	z->CloneAnimWoInterpolateTree(-1);
	z->CloneAnimWoInterpolateTree(MAX_CLONES);
	EXPECT_EQ(child->translate.x, before.x);
	z->Trees[object] = nullptr;
	tree->Free();
	delete tree;
}
