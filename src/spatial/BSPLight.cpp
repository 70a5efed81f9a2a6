// Building light shadow trees from planar triangle groups, the triangle cutter they use, the point queries,
// the plane list and the lifecycle of CBSPLight.
// Reads the global SMALLF (and SMALLF2 in the cutter) at each call; writes no global.
// Building, PlaneList, Duplicate and Free: one thread per light. Lighted: one thread per light object, any
// number of light objects sharing trees. RootLight and RootShadow: any thread.
#include "spatial/BSPLight.h"

#include <cmath>
#include <vector>

#include "base/MathFast.h"
#include "base/Tolerances.h"

namespace {

// The corner sum is scaled by a third, but d is added once and whole, so the result is a true
// distance only when (a, b, c) has unit length.
float CentroidDistance(const CVector& p0, const CVector& p1, const CVector& p2, float a, float b, float c, float d) {
	return (a * (p0.x + p1.x + p2.x) + b * (p0.y + p1.y + p2.y) + c * (p0.z + p1.z + p2.z)) * 0.33333334f + d;
}

void Emit(const CVector& p0, const CVector& p1, const CVector& p2, float a, float b, float c, float d,
		  CList<CTriangle>* front, CList<CTriangle>* back) {
	CTriangle t{p0, p1, p2};
	// One test at the centroid places the whole piece. A NaN distance fails the comparison and
	// sends it to the back.
	if (CentroidDistance(p0, p1, p2, a, b, c, d) > -SMALLF)
		front->Add(t);
	else
		back->Add(t);
}

// Solves dl + t * (other - dl) = 0 for the crossing point, measured from the lone corner: dl = 2
// and other = -6 give t = -2 / -8 = 0.25. Equal distances give 0 instead of a division by zero.
float Param(float dl, float other) {
	const float den = other - dl;
	float t = f_abs(den) == 0.0f ? 0.0f : -dl / den;
	if (!(t >= 0.0f)) t = 0.0f; // NaN clamps to 0 as well
	if (t > 1.0f) t = 1.0f;
	return t;
}

} // namespace

// Appends to front and back without clearing them, so the caller empties them between groups. A
// triangle wholly on one side is copied unchanged; otherwise up to three pieces come out, each
// placed by Emit.
void DecoupeTRIANGLE3(float side, CTriangles*, CTriangles*, CTriangle* t, float a, float b, float c, float d,
					  CList<CTriangle>* front, CList<CTriangle>* back) {
	const CVector* p[3] = {&t->p0, &t->p1, &t->p2};
	float ds[3];
	for (int i = 0; i < 3; i++) ds[i] = a * p[i]->x + b * p[i]->y + c * p[i]->z + d;
	const float h = side * SMALLF;
	int k = 0;
	for (int i = 0; i < 3; i++)
		if (ds[i] >= h) k++;
	if (k == 3) {
		front->Add(*t);
		return;
	}
	if (k == 0) {
		back->Add(*t);
		return;
	}
	// The sign flip lets one search serve both cases: the largest distance when one corner is in
	// front, the smallest when two are. Distances 3, 1, -2 give k = 2 and become -3, -1, 2, so the
	// third corner is the lone one.
	const float m = k == 1 ? 1.0f : -1.0f;
	int lone = -1;
	for (int i = 0; i < 3; i++) {
		if (m * ds[i] >= -m * SMALLF && (lone < 0 || m * ds[i] > m * ds[lone])) lone = i;
	}
	const float s = SMALLF2;
	// Reached, for instance, when the corner behind has a NaN distance: it fails every comparison,
	// so there is no edge to cut from.
	if (lone < 0) {
		Emit(t->p0, t->p1, t->p2, a, b, c, d, front, back);
		return;
	}
	// Taking the next two corners cyclically keeps the winding of t in every piece built below.
	const int ia = (lone + 1) % 3, ib = (lone + 2) % 3;
	const CVector& L = *p[lone];
	const CVector& A = *p[ia];
	const CVector& B = *p[ib];
	const float t1 = Param(ds[lone], ds[ia]);
	const float t2 = Param(ds[lone], ds[ib]);
	// When both cut points fall next to corners, the cut would only shave off a sliver, so the
	// triangle stays whole.
	if ((t1 < s && t2 < s) || (1.0f - t1 < s && 1.0f - t2 < s) || (1.0f - t1 < s && t2 < s) ||
		(t1 < s && 1.0f - t2 < s)) {
		Emit(t->p0, t->p1, t->p2, a, b, c, d, front, back);
		return;
	}
	const CVector P1 = L + (A - L) * t1;
	const CVector P2 = L + (B - L) * t2;
	Emit(L, P1, P2, a, b, c, d, front, back);
	// The quad P1, A, B, P2 left after removing the lone corner is divided along the diagonal
	// P1-B.
	Emit(P1, A, B, a, b, c, d, front, back);
	Emit(P1, B, P2, a, b, c, d, front, back);
}

bool CotePlusTriangle(CTriangle* t, float a, float b, float c, float d) {
	return CentroidDistance(t->p0, t->p1, t->p2, a, b, c, d) > -SMALLF;
}

int TestSurface(CTriangles* splitter, CTriangles* group) {
	if (group->tag != 0 || group->triangles.Length() == 0) return 2;
	const CVector& n = splitter->normal;
	// The normal is used at its given length, so the SMALLF margin is a distance only if that
	// length is 1.
	const float e = n.x * splitter->point.x + n.y * splitter->point.y + n.z * splitter->point.z;
	const float lim = -SMALLF;
	int counted = 0, total = 0;
	for (CElement<CTriangle>* el = group->triangles.First; el; el = el->next) {
		const CVector* q[3] = {&el->value.p0, &el->value.p1, &el->value.p2};
		for (const CVector* v : q) {
			total++;
			if (n.x * v->x + n.y * v->y + n.z * v->z - e >= lim) counted++;
		}
	}
	if (counted == total) return 1;
	return counted == 0 ? 2 : 3;
}

// [SECTION] Building

namespace {

CBSPLightNode* NewLeaf(uint8_t kind) {
	CBSPLightNode* n = new CBSPLightNode;
	n->kind = kind;
	return n;
}

} // namespace

// The first group supplies the splitting plane, and the rest are sorted around it into copies,
// leaving the caller's list unchanged. Each recursion has at least one group fewer, which ends it.
// The light position is only passed down, never read.
CBSPLightNode* CBSPLight::BuildNode(CList<CTriangles>* groups, CVector& light) {
	if (!groups || groups->Length() < 1) return nullptr;
	CTriangles& g = groups->First->value;
	CBSPLightNode* node = new CBSPLightNode;
	node->kind = BSPLIGHT_SPLIT;
	node->tag = static_cast<uint8_t>(g.tag & 0xff);
	const float len2 = g.normal.Norme2();
	if (len2 > 0.0f && std::isfinite(len2)) {
		const float r = _M_invsqrtf(len2);
		node->plane.Init(g.normal.x * r, g.normal.y * r, g.normal.z * r, 0.0f);
		node->plane.d = -(node->plane.a * g.point.x + node->plane.b * g.point.y + node->plane.c * g.point.z);
	} else {
		// A group without a usable normal splits nothing: every point lies behind it, so the tree of the
		// remaining groups stands as if it were absent, and no inf or NaN reaches a plane.
		node->plane.Init(0.0f, 0.0f, 0.0f, -1.0f);
	}
	// With no other group to sort, the space in front of this last plane is shadow and the space
	// behind it is lit.
	if (groups->Length() == 1) {
		node->front = NewLeaf(BSPLIGHT_SHADOW);
		node->back = NewLeaf(BSPLIGHT_LIT);
		return node;
	}
	const CPlane& pl = node->plane;
	CList<CTriangles> frontGroups, backGroups;
	CList<CTriangle> f, b;
	for (CElement<CTriangles>* e = groups->First->next; e; e = e->next) {
		CTriangles& h = e->value;
		for (CElement<CTriangle>* t = h.triangles.First; t; t = t->next)
			DecoupeTRIANGLE3(-1.0f, nullptr, nullptr, &t->value, pl.a, pl.b, pl.c, pl.d, &f, &b);
		CList<CTriangle>* lists[2] = {&f, &b};
		CList<CTriangles>* outs[2] = {&frontGroups, &backGroups};
		// A spanning group goes to both sides under the same plane and tag. A side that received
		// no triangles gets no group, so that plane is not tested there.
		for (int s = 0; s < 2; s++) {
			if (lists[s]->Length() == 0) continue;
			CTriangles* ng = outs[s]->InsertLast();
			ng->normal = h.normal;
			ng->point = h.point;
			ng->tag = h.tag;
			for (CElement<CTriangle>* t = lists[s]->First; t; t = t->next) ng->triangles.Add(t->value);
		}
		// Both lists are reused, so leftovers would be filed under the next group's plane.
		f.Free();
		b.Free();
	}
	// If a second group lies wholly in front of the first, the root's back is a lit leaf and its
	// front splits again: shadow then needs a point in front of both planes.
	node->front = frontGroups.Length() ? BuildNode(&frontGroups, light) : NewLeaf(BSPLIGHT_SHADOW);
	node->back = backGroups.Length() ? BuildNode(&backGroups, light) : NewLeaf(BSPLIGHT_LIT);
	return node;
}

void CBSPLight::Add(CList<CTriangles>* groups, CVector& light) {
	// An empty group list still adds an entry, a null root, which Lighted skips.
	trees.Add(BuildNode(groups, light));
}

CBSPLightNode* CBSPLight::Build(CList<CTriangles>* groups, CVector& light) {
	root = BuildNode(groups, light);
	return root;
}

// [SECTION] Point queries

const CBSPLightNode* BSPLightDescend(const CBSPLightNode* n, const CVector& p) {
	const float lim = -SMALLF;
	// Missing children, not kind, end the descent, so n must not be null on entry.
	while (n->front && n->back) {
		const float dist = n->plane.a * p.x + n->plane.b * p.y + n->plane.c * p.z + n->plane.d;
		n = dist >= lim ? n->front : n->back;
	}
	return n;
}

bool CBSPLight::RootLight(const CBSPLightNode* r, const CVector& p) {
	return r && BSPLightDescend(r, p)->kind == BSPLIGHT_LIT;
}

// A null tree counts as shadow here and as not lit in RootLight. A leaf kind other than 0 or 1
// makes both answer false.
bool CBSPLight::RootShadow(const CBSPLightNode* r, const CVector& p) {
	return !r || BSPLightDescend(r, p)->kind == BSPLIGHT_SHADOW;
}

// A point is lit only if no tree shadows it, so the first shadow ends the loop and a light without
// trees answers true.
bool CBSPLight::Lighted(CVector& p) {
	bool lit = true;
	for (CBSPLightNode** r = trees.GetFirst(); r; r = trees.GetNext()) {
		if (!*r) continue;
		lit = BSPLightDescend(*r, p)->kind == BSPLIGHT_LIT;
		if (!lit) break;
	}
	return lit;
}

// [SECTION] Plane list

void CBSPLight::PlaneList(CBSPLightNode* start) {
	std::vector<CBSPLightNode*> stack;
	if (start) stack.push_back(start);
	while (!stack.empty()) {
		CBSPLightNode* n = stack.back();
		stack.pop_back();
		if (!(n->front && n->back)) continue;
		CPlane p = n->plane;
		p.Normalise();
		bool dup = false;
		for (CElement<CPlane>* e = planes.First; e && !dup; e = e->next) {
			const CPlane& q = e->value;
			const float dot = p.a * q.a + p.b * q.b + p.c * q.c;
			if (dot > 0.999f && f_abs(p.d - q.d) < SMALLF) dup = true;
			// The same plane facing the other way has all four signs reversed: (0, 0, 1, -5) and
			// (0, 0, -1, 5) give a dot of -1 and a d sum of 0.
			if (dot < -0.999f && f_abs(q.d + p.d) < SMALLF) dup = true;
		}
		if (!dup) planes.Add(p);
		// preorder: front before back
		stack.push_back(n->back);
		stack.push_back(n->front);
	}
}

// [SECTION] Lifecycle

void CBSPLight::Duplicate(CBSPLight* source) {
	if (!source) return;
	// This empties the list without deleting nodes, so trees the light owns must be released
	// through Free beforehand.
	trees.Free();
	// Only root pointers are copied, so the source must keep its nodes alive while this light uses
	// them.
	for (CBSPLightNode** r = source->trees.GetFirst(); r; r = source->trees.GetNext()) trees.Add(*r);
	sharedTrees = 1;
	lightObject = source->lightObject;
}

void CBSPLight::FreeNode(CBSPLightNode* n) {
	// Iterative: a tree read from a chunk may be tens of thousands of nodes deep.
	std::vector<CBSPLightNode*> stack;
	if (n) stack.push_back(n);
	while (!stack.empty()) {
		CBSPLightNode* x = stack.back();
		stack.pop_back();
		// The children are stacked before x is deleted, since its pointers cannot be read
		// afterwards.
		if (x->back) stack.push_back(x->back);
		if (x->front) stack.push_back(x->front);
		delete x;
	}
}

void CBSPLight::Free() {
	// Shared nodes are left to their owner. Owned ones go before the list is emptied, while their
	// roots can still be reached.
	if (!sharedTrees)
		for (CElement<CBSPLightNode*>* e = trees.First; e; e = e->next) FreeNode(e->value);
	trees.Free();
	facesToCut.Free();
	workVertices.Free();
	litFaces.Free();
	shadowFaces.Free();
	cutFaces.Free();
	planes.Free();
	// Trees added from now on belong to this light again.
	sharedTrees = 0;
}
