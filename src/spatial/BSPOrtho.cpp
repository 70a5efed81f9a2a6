// The axis-cycling face BSP: the plain build over single faces (three-axis and two-axis), the sphere and
// pyramid face and group queries and the release of the tree.
// Globals: reads DIM_ORTHOBSP and BUILD_ORHOBSP_2D (defined here). Build and Free: the owner's thread. The
// slot sphere query: any thread, one slot per thread; the other queries: one thread at a time; ReserveSlots: one
// thread while no query runs.
#include "spatial/BSPOrtho.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/Object3D.h"
#include "spatial/BSPOrthoLocal.h"

float DIM_ORTHOBSP = 0.5f;
int BUILD_ORHOBSP_2D = 0;

namespace {

using namespace bsportho;

CVector Axis(int a) {
	return a == 0 ? CVector{1, 0, 0} : a == 1 ? CVector{0, 1, 0} : CVector{0, 0, 1};
}

CBSPOrthoNode* Leaf(const CList<int>* faces) {
	CBSPOrthoNode* n = new CBSPOrthoNode();
	n->kind = BSPORTHO_LEAF;
	n->faces = new CList<int>();
	if (faces)
		for (CElement<int>* e = faces->First; e; e = e->next) n->faces->Add(e->value);
	return n;
}

// The shared recursion; twoAxis maps axis 0 to x and 1 to z, measures only x and z and cycles over two axes.
CBSPOrthoNode* BuildFaces(int depth, CList<int>* F, CObject3D* mesh, int axis, bool twoAxis) {
	if (!F || F->nb == 0) return nullptr;
	if (depth <= 0 || F->nb == 1) return Leaf(F);
	const int axes = twoAxis ? 2 : 3;
	axis = ((axis % axes) + axes) % axes;
	const int next = (axis + 1) % axes;
	const CVector n = twoAxis ? (axis == 0 ? CVector{1, 0, 0} : CVector{0, 0, 1}) : Axis(axis);
	CVector G{0, 0, 0};
	int corners = 0;
	for (CElement<int>* e = F->First; e; e = e->next) {
		if (!FaceOk(mesh, e->value)) continue;
		for (int k = 0; k < 3; k++) G += Corner(mesh, e->value, k);
		corners += 3;
	}
	if (corners == 0) return Leaf(F);
	G = G * (1.0f / static_cast<float>(corners));
	float h[3] = {0, 0, 0};
	for (CElement<int>* e = F->First; e; e = e->next) {
		if (!FaceOk(mesh, e->value)) continue;
		for (int k = 0; k < 3; k++) {
			const CVector& p = Corner(mesh, e->value, k);
			h[0] = std::fmax(h[0], std::fabs(G.x - p.x));
			h[1] = std::fmax(h[1], std::fabs(G.y - p.y));
			h[2] = std::fmax(h[2], std::fabs(G.z - p.z));
		}
	}
	if (twoAxis) h[1] = 0.0f;
	const float along = n.x != 0.0f ? h[0] : n.y != 0.0f ? h[1] : h[2];
	if (along < DIM_ORTHOBSP) {
		if (h[0] >= DIM_ORTHOBSP || h[1] >= DIM_ORTHOBSP || h[2] >= DIM_ORTHOBSP)
			return BuildFaces(depth - 1, F, mesh, next, twoAxis);
		return Leaf(F);
	}
	const float d = -n.dot(G);
	CList<int> front, back;
	for (CElement<int>* e = F->First; e; e = e->next) {
		int k = 0;
		if (FaceOk(mesh, e->value))
			for (int c = 0; c < 3; c++) k += n.dot(Corner(mesh, e->value, c)) + d > 0.0f;
		if (k == 3) {
			front.Add(e->value);
		} else if (k == 0) {
			back.Add(e->value);
		} else {
			back.Add(e->value);
			front.Add(e->value);
		}
	}
	// every face straddles: this plane sorts nothing, the next axis is tried one level lower
	if (front.nb == F->nb && back.nb == F->nb) return BuildFaces(depth - 1, F, mesh, next, twoAxis);
	CBSPOrthoNode* node = new CBSPOrthoNode();
	node->kind = BSPORTHO_SPLIT;
	node->normal = n;
	node->d = d;
	node->front = front.nb ? BuildFaces(depth - 1, &front, mesh, next, twoAxis) : Leaf(nullptr);
	node->back = back.nb ? BuildFaces(depth - 1, &back, mesh, next, twoAxis) : Leaf(nullptr);
	return node;
}

float Distance(const CBSPOrthoNode* n, const CVector& p) {
	return n->normal.dot(p) + n->d;
}

// Marks face v as held by the result; false when it already was. Faces outside the marks are looked for in the
// list, as the marks would answer.
bool Mark(CBSPOrthoResult* out, int v) {
	if (v < 0 || v >= BSPORTHO_MARKED) {
		for (CElement<int>* r = out->First; r; r = r->next)
			if (r->value == v) return false;
		return true;
	}
	const size_t at = static_cast<size_t>(v);
	if (at >= out->seen.size()) out->seen.resize(std::max(at + 1, 2 * out->seen.size()), 0u);
	if (out->seen[at] == out->fill) return false;
	out->seen[at] = out->fill;
	return true;
}

// A new round of marks for a descent that appends to the result: what it holds already is marked.
void BeginMarks(CBSPOrthoResult* out) {
	if (++out->fill == 0) {
		std::fill(out->seen.begin(), out->seen.end(), 0u);
		out->fill = 1;
	}
	for (CElement<int>* r = out->First; r; r = r->next)
		if (r->value >= 0 && r->value < BSPORTHO_MARKED) Mark(out, r->value);
}

// Appends the leaf's faces that the result does not hold yet.
void Gather(CBSPOrthoResult* out, const CBSPOrthoNode* leaf) {
	if (!leaf->faces) return;
	for (CElement<int>* e = leaf->faces->First; e; e = e->next)
		if (Mark(out, e->value)) out->Add(e->value);
}

void SphereDescent(CBSPOrthoResult* out, CBSPOrthoNode* start, const CVector& p, float r) {
	BeginMarks(out);
	std::vector<CBSPOrthoNode*>& stack = out->stack;
	stack.clear();
	if (start) stack.push_back(start);
	while (!stack.empty()) {
		CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->kind != BSPORTHO_SPLIT) {
			Gather(out, n);
			continue;
		}
		const float s = Distance(n, p);
		if (s > r) {
			if (n->front) stack.push_back(n->front);
		} else if (s < -r) {
			if (n->back) stack.push_back(n->back);
		} else {
			if (n->back) stack.push_back(n->back);
			if (n->front) stack.push_back(n->front);
		}
	}
}

// The pyramid descent over the given stack; leaf(n) is called on every leaf reached, in order.
template <class Leaf>
void PyramidDescent(std::vector<CBSPOrthoNode*>& stack, CBSPOrthoNode* start, const CVector* P, Leaf leaf) {
	stack.clear();
	if (start) stack.push_back(start);
	while (!stack.empty()) {
		CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->kind != BSPORTHO_SPLIT) {
			leaf(n);
			continue;
		}
		const float e = Distance(n, P[0]);
		bool oneSide = true;
		for (int i = 1; i < 5; i++) oneSide = oneSide && e * Distance(n, P[i]) >= 0.0f;
		if (oneSide) {
			CBSPOrthoNode* c = e > 0.0f ? n->front : n->back;
			if (c) stack.push_back(c);
			continue;
		}
		CBSPOrthoNode* first = e >= 0.0f ? n->front : n->back;
		CBSPOrthoNode* second = e >= 0.0f ? n->back : n->front;
		if (second) stack.push_back(second);
		if (first) stack.push_back(first);
	}
}

// Appends the leaf's groups whose id the result does not hold yet.
void GatherGroups(CList<CFaceGROUP*>* out, CBSPOrthoNode* leaf) {
	if (!leaf->groups) return;
	for (CElement<CFaceGROUP>* g = leaf->groups->First; g; g = g->next) {
		bool have = false;
		for (CElement<CFaceGROUP*>* r = out->First; r && !have; r = r->next) have = r->value->id == g->value.id;
		if (!have) out->Add(&g->value);
	}
}

CVector ToTree(const CVector& p, const CMatrix& inverse) {
	return TransformPoint(p, inverse);
}

// The result list, made on its first query and emptied (its nodes kept) on every later one.
CBSPOrthoResult* Emptied(CBSPOrthoResult*& list) {
	if (!list) list = new CBSPOrthoResult();
	list->Free();
	return list;
}

} // namespace

void CBSPOrtho::Build(int depth, CObject3D* mesh) {
	CList<int> all;
	for (int i = 0; i < mesh->nFaces; i++) all.Add(i);
	root = BUILD_ORHOBSP_2D ? BuildNode2D(depth, &all, mesh, 0) : BuildNode(depth, &all, mesh, 0);
}

CBSPOrthoNode* CBSPOrtho::BuildNode(int depth, CList<int>* faces, CObject3D* mesh, int axis) {
	return BuildFaces(depth, faces, mesh, axis, false);
}

CBSPOrthoNode* CBSPOrtho::BuildNode2D(int depth, CList<int>* faces, CObject3D* mesh, int axis) {
	return BuildFaces(depth, faces, mesh, axis, true);
}

CList<int>* CBSPOrtho::GetFaceList(CVector& p, float r, CMatrix& m) {
	Emptied(faceList);
	CMatrix inv;
	inv.Inverse4x4(m);
	SphereDescent(faceList, root, ToTree(p, inv), r);
	return faceList;
}

CList<int>* CBSPOrtho::GetFaceList(CVector& p, float r, CMatrix& m, int slot) {
	if (slot < 0 || slot >= BSPORTHO_SLOTS) return nullptr;
	Emptied(slotLists[slot]);
	CMatrix inv;
	inv.Inverse4x4(m);
	SphereDescent(slotLists[slot], root, ToTree(p, inv), r);
	return slotLists[slot];
}

void CBSPOrtho::RecursGetFaceList(CBSPOrthoNode* node, CVector& p, float r) {
	if (!faceList) faceList = new CBSPOrthoResult();
	SphereDescent(faceList, node, p, r);
}

void CBSPOrtho::RecursGetFaceList(CBSPOrthoNode* node, CVector& p, float r, int slot) {
	if (slot < 0 || slot >= BSPORTHO_SLOTS) return;
	if (!slotLists[slot]) slotLists[slot] = new CBSPOrthoResult();
	SphereDescent(slotLists[slot], node, p, r);
}

void CBSPOrtho::ReserveSlots(int slots) {
	slots = std::min(slots, BSPORTHO_SLOTS);
	int longest = 0;
	size_t deepest = 0, marks = 0;
	for (const CBSPOrthoResult* l : slotLists) {
		if (!l) continue;
		longest = std::max(longest, l->Capacity());
		deepest = std::max(deepest, l->stack.capacity());
		marks = std::max(marks, l->seen.size());
	}
	if (longest == 0) return; // no slot asked yet: nothing known to make room for
	for (int s = 0; s < slots; s++) {
		CBSPOrthoResult*& l = slotLists[s];
		if (!l) l = new CBSPOrthoResult();
		l->Reserve(longest);
		l->stack.reserve(deepest);
		if (l->seen.size() < marks) l->seen.resize(marks, 0u);
	}
}

CList<int>* CBSPOrtho::FrustumGetFaceList(CVector* points, CMatrix& m) {
	Emptied(faceList);
	CMatrix inv;
	inv.Inverse4x4(m);
	CVector P[5];
	for (int i = 0; i < 5; i++) P[i] = ToTree(points[i], inv);
	BeginMarks(faceList);
	PyramidDescent(faceList->stack, root, P, [this](CBSPOrthoNode* n) { Gather(faceList, n); });
	return faceList;
}

void CBSPOrtho::RecursFrustumGetFaceList(CBSPOrthoNode* node, CVector* points) {
	if (!faceList) faceList = new CBSPOrthoResult();
	BeginMarks(faceList);
	PyramidDescent(faceList->stack, node, points, [this](CBSPOrthoNode* n) { Gather(faceList, n); });
}

CList<CFaceGROUP*>* CBSPOrtho::GetGroupList() {
	delete groupList;
	groupList = new CList<CFaceGROUP*>();
	if (groups)
		for (CElement<CFaceGROUP>* g = groups->First; g; g = g->next) groupList->Add(&g->value);
	return groupList;
}

CList<CFaceGROUP*>* CBSPOrtho::FrustumGetGroupList(CVector* points, CMatrix& m) {
	delete groupList;
	groupList = new CList<CFaceGROUP*>();
	CMatrix inv;
	inv.Inverse4x4(m);
	CVector P[5];
	for (int i = 0; i < 5; i++) P[i] = ToTree(points[i], inv);
	std::vector<CBSPOrthoNode*> stack;
	PyramidDescent(stack, root, P, [this](CBSPOrthoNode* n) { GatherGroups(groupList, n); });
	return groupList;
}

void CBSPOrtho::RecursFrustumGetGroupList(CBSPOrthoNode* node, CVector* points) {
	if (!groupList) groupList = new CList<CFaceGROUP*>();
	std::vector<CBSPOrthoNode*> stack;
	PyramidDescent(stack, node, points, [this](CBSPOrthoNode* n) { GatherGroups(groupList, n); });
}

void CBSPOrtho::FreeNode(CBSPOrthoNode* node) {
	std::vector<CBSPOrthoNode*> stack;
	if (node) stack.push_back(node);
	while (!stack.empty()) {
		CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->front) stack.push_back(n->front);
		if (n->back) stack.push_back(n->back);
		delete n->groups; // destroys the leaf's copies of the groups
		delete n->faces;
		delete n;
	}
}

void CBSPOrtho::Free() {
	delete groups;
	groups = nullptr;
	delete groupList;
	groupList = nullptr;
	FreeNode(root);
	root = nullptr;
	delete faceList;
	faceList = nullptr;
	for (CBSPOrthoResult*& l : slotLists) {
		delete l;
		l = nullptr;
	}
}
