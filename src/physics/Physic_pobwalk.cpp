// The walks of box trees, chains and lists against another tree, a cube body or a sphere body. They choose which
// boxes meet and hand them to the one-box tests, which append the contacts. A bound test (an inner or bounding box,
// mode 0) only decides whether to go deeper. A missing child or a chain that does not end in a single box gives 0
// for that branch. Read the trees; write contacts[thread] through the one-box tests. Any step thread.
#include "physics/POB.h"
#include "physics/Physic.h"

namespace {

// The OR rule: the first side's result when it is not 0, else 1 when the second gave 1. Both sides are always
// evaluated by the callers, so every touching leaf pair appends its contacts.
int Either(int r1, int r2) {
	return r1 != 0 ? r1 : (r2 == 1 ? 1 : 0);
}

int KindOf(const CPOB* n) {
	return n ? n->nodeKind : 0;
}

} // namespace

// [SECTION] Tree against tree

int CPhysic::IsPob1CollidingPob2(int body1, int body2, CPOB* tree1, CPOB* tree2, int mode, int thread, int turn) {
	const int k1 = KindOf(tree1), k2 = KindOf(tree2);
	const bool tree1Walks = k1 == POB_TREE || k1 == POB_CLOSING;
	const bool tree2Walks = k2 == POB_TREE || k2 == POB_CLOSING;
	if (tree1Walks && tree2Walks) {
		if (k1 == POB_CLOSING && k2 == POB_CLOSING)
			return IsPobClosing1CollidingPobClosing2(body1, body2, tree1, tree2, mode, thread);
		return IsPobTree1CollidingPobTree2(body1, body2, tree1, tree2, mode, thread, turn);
	}
	if (tree1Walks && k2 == POB_MULTI) return IsPobTree1CollidingPobMulti2(body1, body2, tree1, tree2, mode, thread, 0);
	if (k1 == POB_MULTI && tree2Walks) return IsPobMulti1CollidingPobTree2(body1, body2, tree1, tree2, mode, thread, 0);
	if (k1 == POB_MULTI && k2 == POB_MULTI)
		return IsPobMulti1CollidingPobMulti2(body1, body2, tree1, tree2, mode, thread, 0);
	return 0;
}

int CPhysic::IsPobTree1CollidingPobTree2(int body1, int body2, CPOB* node1, CPOB* node2, int mode, int thread,
                                         int turn) {
	if (!node1 || !node2) return 0;
	if (node1->nodeKind == POB_CLOSING && node2->nodeKind == POB_CLOSING)
		return IsPobClosing1CollidingPobClosing2(body1, body2, node1, node2, mode, thread);
	if (IsPobClosing1CollidingPobClosing2(body1, body2, node1, node2, 0, thread) != 1) return 0;
	// The two trees are opened in turn, one level at a time.
	const bool openFirst = (turn % 2 == 0) ? node1->nodeKind != POB_CLOSING : node2->nodeKind == POB_CLOSING;
	if (openFirst) {
		const int r1 = IsPobTree1CollidingPobTree2(body1, body2, node1->child1, node2, mode, thread, turn + 1);
		const int r2 = IsPobTree1CollidingPobTree2(body1, body2, node1->child2, node2, mode, thread, turn + 1);
		return Either(r1, r2);
	}
	const int r1 = IsPobTree1CollidingPobTree2(body1, body2, node1, node2->child1, mode, thread, turn + 1);
	const int r2 = IsPobTree1CollidingPobTree2(body1, body2, node1, node2->child2, mode, thread, turn + 1);
	return Either(r1, r2);
}

// [SECTION] Lists. A list is a bounding head (kind 4) whose members follow through child1, the last a single box.
// The head only bounds its members and is never box-tested itself.

int CPhysic::IsPobMulti1CollidingPobTree2(int body1, int body2, CPOB* list1, CPOB* tree2, int mode, int thread, int) {
	if (KindOf(list1) != POB_MULTI || !tree2) return 0;
	int r = 0;
	if (tree2->nodeKind == POB_TREE) {
		if (IsPobClosing1CollidingPobClosing2(body1, body2, list1, tree2, 0, thread) == 1) {
			const int r1 = IsPobMulti1CollidingPobTree2(body1, body2, list1, tree2->child1, mode, thread, 0);
			const int r2 = IsPobMulti1CollidingPobTree2(body1, body2, list1, tree2->child2, mode, thread, 0);
			r = Either(r1, r2);
		}
	}
	if (tree2->nodeKind == POB_CLOSING && r == 0) {
		for (CPOB* m = list1->child1; m; m = m->child1) {
			if (m->nodeKind != POB_CHAIN && m->nodeKind != POB_CLOSING) break;
			r = IsPobClosing1CollidingPobClosing2(body1, body2, m, tree2, mode, thread);
			if (r != 0 || m->nodeKind == POB_CLOSING) break;
		}
	}
	return r;
}

int CPhysic::IsPobTree1CollidingPobMulti2(int body1, int body2, CPOB* tree1, CPOB* list2, int mode, int thread, int) {
	if (KindOf(list2) != POB_MULTI || !tree1) return 0;
	int r = 0;
	if (tree1->nodeKind == POB_TREE) {
		if (IsPobClosing1CollidingPobClosing2(body1, body2, tree1, list2, 0, thread) == 1) {
			const int r1 = IsPobTree1CollidingPobMulti2(body1, body2, tree1->child1, list2, mode, thread, 0);
			const int r2 = IsPobTree1CollidingPobMulti2(body1, body2, tree1->child2, list2, mode, thread, 0);
			r = Either(r1, r2);
		}
	}
	if (tree1->nodeKind == POB_CLOSING && r == 0) {
		for (CPOB* m = list2->child1; m; m = m->child1) {
			if (m->nodeKind != POB_CHAIN && m->nodeKind != POB_CLOSING) break;
			r = IsPobClosing1CollidingPobClosing2(body1, body2, tree1, m, mode, thread);
			if (r != 0 || m->nodeKind == POB_CLOSING) break;
		}
	}
	return r;
}

int CPhysic::IsPobMulti1CollidingPobMulti2(int body1, int body2, CPOB* list1, CPOB* list2, int mode, int thread,
                                           int) {
	if (KindOf(list1) != POB_MULTI || KindOf(list2) != POB_MULTI) return 0;
	if (IsPobClosing1CollidingPobClosing2(body1, body2, list1, list2, 0, thread) != 1) return 0;
	// The first touching member pair ends the walk: only its contacts are appended.
	for (CPOB* a = list1->child1; a; a = a->child1) {
		if (a->nodeKind != POB_CHAIN && a->nodeKind != POB_CLOSING) break;
		for (CPOB* b = list2->child1; b; b = b->child1) {
			if (b->nodeKind != POB_CHAIN && b->nodeKind != POB_CLOSING) break;
			const int r = IsPobClosing1CollidingPobClosing2(body1, body2, a, b, mode, thread);
			if (r != 0) return r;
			if (b->nodeKind == POB_CLOSING) break;
		}
		if (a->nodeKind == POB_CLOSING) break;
	}
	return 0;
}

// [SECTION] Tree against a cube or a sphere body. The tree-first walks call the one-box test as it stands; the
// cube-first and sphere-first walks call it with the bodies exchanged and turn its new contacts toward body 1.

namespace {

using OneBox = int (CPhysic::*)(int, int, CPOB*, int, int);

// Over the tree of the body `owner`, the one-box test test(owner, partner, box, mode, thread); reverse turns the
// contacts of every box test to face the partner, named `owner` as their other.
int WalkAgainstBody(CPhysic* w, OneBox test, int owner, int partner, CPOB* node, int mode, int thread, bool reverse) {
	auto box = [&](CPOB* n) {
		const int first = w->contacts[thread].nb;
		const int r = (w->*test)(owner, partner, n, mode, thread);
		if (reverse && mode == 1) w->ReverseContacts(first, owner, thread);
		return r;
	};
	// Nested bounding boxes must all touch.
	while (node && node->nodeKind == POB_MULTI) {
		if ((w->*test)(owner, partner, node, 0, thread) != 1) return 0;
		node = node->child1;
	}
	if (!node) return 0;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return box(node);
		case POB_CHAIN: {
			const int r1 = box(node);
			return Either(r1, WalkAgainstBody(w, test, owner, partner, node->child1, mode, thread, reverse));
		}
		default: {
			if ((w->*test)(owner, partner, node, 0, thread) != 1) return 0;
			const int r1 = WalkAgainstBody(w, test, owner, partner, node->child1, mode, thread, reverse);
			const int r2 = WalkAgainstBody(w, test, owner, partner, node->child2, mode, thread, reverse);
			return Either(r1, r2);
		}
	}
}

} // namespace

int CPhysic::IsPob1CollidingCube2(int body1, int body2, CPOB* node, int mode, int thread) {
	return WalkAgainstBody(this, &CPhysic::IsPobClosing1CollidingCube2, body1, body2, node, mode, thread, false);
}

int CPhysic::IsCube1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread) {
	return WalkAgainstBody(this, &CPhysic::IsPobClosing1CollidingCube2, body2, body1, node, mode, thread, true);
}

int CPhysic::IsPob1CollidingSphere2(int body1, int body2, CPOB* node, int mode, int thread) {
	return WalkAgainstBody(this, &CPhysic::IsPobClosing1CollidingSphere2, body1, body2, node, mode, thread, false);
}

int CPhysic::IsSphere1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread) {
	return WalkAgainstBody(this, &CPhysic::IsPobClosing1CollidingSphere2, body2, body1, node, mode, thread, true);
}
