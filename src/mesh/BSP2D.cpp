// The 2D BSP of an outline (CBSP2D): building by the first segment of each list, the point test, the cutting of
// indexed segments into inside and outside pieces, and CFigure::Disjoint, which asks whether one outline holds
// any point of another.
// Reads SMALLF3; writes no global. A CBSP2D is a local object of one call.
#include "mesh/BSP2D.h"

#include "base/Tolerances.h"
#include "mesh/Figure.h"
#include "mesh/Object3D.h"

namespace {

CBSP2DNode* Leaf(uint8_t kind) {
	CBSP2DNode* n = new CBSP2DNode();
	n->kind = kind;
	return n;
}

// Because (a, b, c) has unit length, the result is a true distance, so it can be compared directly
// with a length tolerance such as SMALLF3.
inline float Side(const CBSP2DNode* n, const CVector& p) {
	return n->a * p.x + n->b * p.y + n->c * p.z + n->d;
}

void Push(CList<CSegment>* list, const CVector& A, const CVector& B) {
	CSegment* s = list->InsertLast();
	s->A = A;
	s->B = B;
}

void Push(CList<CSegmenti>* list, int i0, int i1, int tag) {
	CSegmenti* s = list->InsertLast();
	s->i0 = i0;
	s->i1 = i1;
	s->tag = tag;
}

} // namespace

void CBSP2D::Build(CFigure* fig, CVertex* vertices, CVector& n) {
	CList<CSegment> segments;
	const int count = fig->nb;
	CElement<int>* e = fig->First;
	for (int i = 0; i < count && e; i++, e = e->next) {
		// The last point takes First as its successor, which closes the outline.
		CElement<int>* f = e->next ? e->next : fig->First;
		Push(&segments, vertices[e->value].Stok, vertices[f->value].Stok);
	}
	N = n;
	root = BuildNode(&segments);
}

// The first segment supplies the splitting plane and the others are sorted to its two sides. Each
// of them adds at most one piece to a side, so both lists are shorter than the one received and
// the recursion ends.
CBSP2DNode* CBSP2D::BuildNode(CList<CSegment>* segments) {
	if (!segments->First) return nullptr;
	const CSegment first = segments->First->value;
	CVector p;
	// With N = (0,0,1) and an edge from (0,0,0) to (2,0,0), the cross product is (0,2,0), which
	// normalises to (0,1,0); points with y > 0 are then on the positive, outside side.
	p.cross(N, first.B - first.A);
	p.Normalise();
	CBSP2DNode* node = new CBSP2DNode();
	node->kind = SPLIT;
	node->a = p.x;
	node->b = p.y;
	node->c = p.z;
	node->d = -p.dot(first.A);
	if (segments->nb < 2) {
		node->left = Leaf(OUTSIDE);
		node->right = Leaf(INSIDE);
		return node;
	}
	const float eps = SMALLF3;
	CList<CSegment> left, right;
	for (CElement<CSegment>* e = segments->First->next; e; e = e->next) {
		const CVector& A = e->value.A;
		const CVector& B = e->value.B;
		const float sA = Side(node, A), sB = Side(node, B);
		int k = (sA > eps ? 1 : 0) + (sB > eps ? 1 : 0);
		bool cut = false;
		// Neither end is clearly positive, so a segment lying along the plane also goes right,
		// whole.
		if (k == 0) {
			Push(&right, A, B);
			continue;
		}
		// An end lying on the plane counts as positive.
		if (sA < eps && f_abs(sA) < eps) k++;
		if (sB >= eps) {
			if (k >= 2)
				Push(&left, A, B);
			else
				cut = true;
		} else {
			if (k >= 2 || f_abs(sB) < eps)
				Push(&left, A, B);
			else
				cut = true;
		}
		if (!cut) continue;
		// Distances 1 at A and -3 at B give t = 1 / 4, so X lies a quarter of the way from A to B.
		const float t = sA / (sA - sB);
		const CVector X = A + (B - A) * t;
		if (sA >= eps) {
			Push(&left, A, X);
			Push(&right, X, B);
		} else {
			Push(&right, A, X);
			Push(&left, X, B);
		}
	}
	// A side that received no segments needs no further split and becomes a leaf: outside on the
	// left, inside on the right.
	node->left = left.First ? BuildNode(&left) : Leaf(OUTSIDE);
	node->right = right.First ? BuildNode(&right) : Leaf(INSIDE);
	return node;
}

bool CBSP2D::Inside(CBSP2DNode* node, CVector& P) {
	while (node && node->kind == SPLIT) node = Side(node, P) > 0.0f ? node->left : node->right;
	return node && node->kind == INSIDE;
}

// Segments are passed down by point index, and each piece keeps the tag of the segment it came
// from.
void CBSP2D::Apply(CBSP2DNode* node, CList<CSegmenti>* segments) {
	if (!node) return;
	if (node->kind != SPLIT) {
		CList<CSegmenti>* to = node->kind == OUTSIDE ? &outside : &inside;
		for (CElement<CSegmenti>* e = segments->First; e; e = e->next) Push(to, e->value.i0, e->value.i1, e->value.tag);
		return;
	}
	CList<CSegmenti> pos, neg;
	for (CElement<CSegmenti>* e = segments->First; e; e = e->next) {
		const CSegmenti s = e->value;
		const CVector P = points[s.i0], Q = points[s.i1];
		const float s0 = Side(node, P), s1 = Side(node, Q);
		const bool p0 = s0 > 0.0f, p1 = s1 > 0.0f;
		if (p0 && p1)
			Push(&pos, s.i0, s.i1, s.tag);
		else if (!p0 && !p1)
			Push(&neg, s.i0, s.i1, s.tag);
		else if (nPoints >= maxPoints)
			Push(p0 ? &pos : &neg, s.i0, s.i1, s.tag);
		else {
			// The ends differ in sign class here, so the divisor cannot be zero.
			const float t = s0 / (s0 - s1);
			// The cut point is appended, so existing indices stay valid and both pieces share it.
			const int x = nPoints++;
			points[x] = P + (Q - P) * t;
			if (s0 >= 0.0f) {
				Push(&neg, x, s.i1, s.tag);
				Push(&pos, s.i0, x, s.tag);
			} else {
				Push(&neg, s.i0, x, s.tag);
				Push(&pos, x, s.i1, s.tag);
			}
		}
	}
	if (pos.First) Apply(node->left, &pos);
	if (neg.First) Apply(node->right, &neg);
}

void CBSP2D::FreeNode(CBSP2DNode* node) {
	if (!node) return;
	// Leaves have no children, so only split nodes recurse; the children go before their parent.
	if (node->kind == SPLIT) {
		FreeNode(node->left);
		FreeNode(node->right);
	}
	delete node;
}

void CBSP2D::Free() {
	FreeNode(root);
	root = nullptr;
}

bool CFigure::Disjoint(CVertex* vertices, CVector N, CFigure* other) {
	if (nb <= 0) return true;
	CBSP2D bsp;
	bsp.Build(this, vertices, N);
	bool disjoint = true;
	// The scan runs to its end even after a hit, which leaves other's cursor null.
	for (int* p = other->GetFirst(); p; p = other->GetNext())
		if (bsp.Inside(bsp.root, vertices[*p].Stok)) disjoint = false;
	// CBSP2D has no destructor, so the tree must be released explicitly.
	bsp.Free();
	return disjoint;
}
