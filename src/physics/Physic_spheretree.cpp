// The sphere-tree pair tests: a body's sphere tree walked from a node down against a sphere, a cylinder, a box
// tree or another sphere tree. An enclosing sphere that cannot touch the partner cuts off its subtree; the spheres
// at the chosen depth go as balls to the ball tests, which append the contacts. An empty tree, or a node index
// outside the tree, touches nothing; only children below their parent's index are followed. Read the trees and
// bodies; write contacts[thread] (and clear overlapDepth[thread] for two trees). Any step thread.
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"

namespace {

// The node of body b's tree, or null when there is none.
const CSphereTreeNode* NodeOf(const CPhysicObject* b, int node) {
	const CSphereTree* t = b->Spheres;
	if (!t || !t->nodes || node < 0 || node >= t->count) return nullptr;
	return &t->nodes[node];
}

CVector WorldCentre(const CPhysicObject* b, const CSphereTreeNode& s) {
	return TransformPoint(s.centre, b->Matrices[PHYSIC_WORLD]);
}

// Calls visit(child) for every child of node n, in order, and returns 1 when any call returned 1.
template <class F> int EachChild(const CSphereTreeNode& s, int n, F visit) {
	int r = 0;
	for (int k = 0; k < 3; k++) {
		const int c = s.child[k];
		if (c < 0 || c >= n) continue;
		if (visit(c) == 1) r = 1;
	}
	return r;
}

} // namespace

int CPhysic::IsSphereTree1CollidingSphereTree2(int body1, int body2, int node1, int node2, int mode, int thread,
                                               int depth) {
	if (depth == 0) overlapDepth[thread] = 0.0f;
	const CSphereTreeNode* s1 = NodeOf(Objs[body1], node1);
	const CSphereTreeNode* s2 = NodeOf(Objs[body2], node2);
	if (!s1 || !s2) return 0;
	CVector c1 = WorldCentre(Objs[body1], *s1);
	CVector c2 = WorldCentre(Objs[body2], *s2);
	const float r1 = s1->radius, r2 = s2->radius;
	if (s1->level < ballLevel && s2->level < ballLevel)
		return IsBall1CollidingBall2(body1, body2, c1, r1, c2, r2, mode, thread);
	if ((c1 - c2).Norme2() >= (r1 + r2) * (r1 + r2)) return 0;
	const bool first = depth % 2 == 0 ? s1->level >= ballLevel : !(s2->level >= ballLevel);
	if (first)
		return EachChild(*s1, node1, [&](int c) {
			return IsSphereTree1CollidingSphereTree2(body1, body2, c, node2, mode, thread, depth + 1);
		});
	return EachChild(*s2, node2, [&](int c) {
		return IsSphereTree1CollidingSphereTree2(body1, body2, node1, c, mode, thread, depth + 1);
	});
}

int CPhysic::IsSphereTree1CollidingSphere2(int body1, int body2, int node, int mode, int thread) {
	const CSphereTreeNode* s = NodeOf(Objs[body1], node);
	if (!s) return 0;
	CVector c = WorldCentre(Objs[body1], *s);
	if (s->level < ballLevel) return IsBall1CollidingSphere2(body1, body2, c, s->radius, mode, thread);
	const float reach = s->radius + Objs[body2]->Radius;
	if ((Objs[body2]->Pos - c).Norme2() >= reach * reach) return 0;
	return EachChild(*s, node, [&](int k) { return IsSphereTree1CollidingSphere2(body1, body2, k, mode, thread); });
}

int CPhysic::IsSphere1CollidingSphereTree2(int body1, int body2, int node, int mode, int thread) {
	const CSphereTreeNode* s = NodeOf(Objs[body2], node);
	if (!s) return 0;
	CVector c = WorldCentre(Objs[body2], *s);
	if (s->level < ballLevel) return IsSphere1CollidingBall2(body1, body2, c, s->radius, mode, thread);
	const float reach = Objs[body1]->Radius + s->radius;
	if ((Objs[body1]->Pos - c).Norme2() >= reach * reach) return 0;
	return EachChild(*s, node, [&](int k) { return IsSphere1CollidingSphereTree2(body1, body2, k, mode, thread); });
}

int CPhysic::IsCylinder1CollidingSphereTree2(int body1, int body2, int node, int mode, int thread) {
	const CSphereTreeNode* s = NodeOf(Objs[body2], node);
	if (!s) return 0;
	CVector c = WorldCentre(Objs[body2], *s);
	if (s->level < ballLevel) return IsCylinder1CollidingBall2(body1, body2, c, s->radius, mode, thread);
	if (IsCylinder1CollidingBall2(body1, body2, c, s->radius, 0, thread) == 0) return 0;
	return EachChild(*s, node, [&](int k) { return IsCylinder1CollidingSphereTree2(body1, body2, k, mode, thread); });
}

int CPhysic::IsSphereTree1CollidingCylinder2(int body1, int body2, int node, int mode, int thread) {
	const CSphereTreeNode* s = NodeOf(Objs[body1], node);
	if (!s) return 0;
	CVector c = WorldCentre(Objs[body1], *s);
	if (s->level < ballLevel) return IsBall1CollidingCylinder2(body1, body2, c, s->radius, mode, thread);
	if (IsCylinder1CollidingBall2(body2, body1, c, s->radius, 0, thread) == 0) return 0;
	return EachChild(*s, node, [&](int k) { return IsSphereTree1CollidingCylinder2(body1, body2, k, mode, thread); });
}

// [SECTION] Box trees against a sphere tree. A box meets the leaves (level 1) whatever ballLevel is.

int CPhysic::IsPobClosing1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread) {
	const CSphereTreeNode* s = NodeOf(Objs[body2], node);
	if (!s || !box) return 0;
	CVector c = WorldCentre(Objs[body2], *s);
	if (s->level == 1) return IsPobClosing1CollidingBall2(body1, body2, box, c, s->radius, mode, thread);
	if (IsPobClosing1CollidingBall2(body1, body2, box, c, s->radius, 0, thread) == 0) return 0;
	return EachChild(*s, node,
	                 [&](int k) { return IsPobClosing1CollidingSphereTree2(body1, body2, box, k, mode, thread); });
}

int CPhysic::IsPob1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread) {
	if (!box) return 0;
	switch (box->nodeKind) {
		case POB_CLOSING:
			return IsPobClosing1CollidingSphereTree2(body1, body2, box, node, mode, thread);
		case POB_MULTI:
			return IsPobMulti1CollidingSphereTree2(body1, body2, box, node, mode, thread);
		case POB_TREE:
			return IsPobTree1CollidingSphereTree2(body1, body2, box, node, mode, thread);
		default:
			return 0;
	}
}

int CPhysic::IsPobTree1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread) {
	if (!box) return 0;
	if (box->nodeKind == POB_CLOSING) return IsPobClosing1CollidingSphereTree2(body1, body2, box, node, mode, thread);
	if (IsPobClosing1CollidingSphereTree2(body1, body2, box, node, 0, thread) != 1) return 0;
	const int r1 = IsPobTree1CollidingSphereTree2(body1, body2, box->child1, node, mode, thread);
	const int r2 = IsPobTree1CollidingSphereTree2(body1, body2, box->child2, node, mode, thread);
	return r1 == 1 || r2 == 1 ? 1 : 0;
}

int CPhysic::IsPobMulti1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread) {
	if (!box || box->nodeKind != POB_MULTI) return 0;
	if (IsPobClosing1CollidingSphereTree2(body1, body2, box, node, 0, thread) != 1) return 0;
	int r = 0;
	for (CPOB* m = box->child1; m; m = m->child1) {
		if (m->nodeKind != POB_CHAIN && m->nodeKind != POB_CLOSING) break;
		if (IsPobClosing1CollidingSphereTree2(body1, body2, m, node, mode, thread) == 1) r = 1;
		if (m->nodeKind == POB_CLOSING) break;
	}
	return r;
}

int CPhysic::IsSphereTree1CollidingPob2(int body1, int body2, int node, CPOB* box, int mode, int thread) {
	const int first = contacts[thread].nb;
	const int r = IsPob1CollidingSphereTree2(body2, body1, box, node, mode, thread);
	if (mode == 1 && r == 1) ReverseContacts(first, body2, thread);
	return r;
}
