// The figure build of the axis BSP: faces gathered into groups of edge-connected coplanar faces of one texture,
// light map and tag, the groups' outlines traced from their open edges, and the groups (not single faces)
// sorted into the tree; with the groups' copy, release and shared-edge helpers.
// Globals: reads DIM_ORTHOBSP, BUILD_ORHOBSP_2D, SMALLF2 (and what the outline simplification reads). The
// builds write the mesh's face tags while they run: the mesh's thread only.
#include <cmath>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/BSPOrtho.h"
#include "spatial/BSPOrthoLocal.h"

// [SECTION] Groups

CFaceGROUP::~CFaceGROUP() {
	delete faces;
	delete figures;
	clean();
}

// Setting volumes to null makes a second call do nothing, which the destructor relies on when the
// volumes were released earlier.
void CFaceGROUP::clean() {
	if (!volumes) return;
	for (CElement<CBSPVolumic>* v = volumes->First; v; v = v->next) v->value.Free();
	delete volumes;
	volumes = nullptr;
}

// The destination's lists are deleted before the source is read, so the two must be different
// groups. A null list in the source becomes an empty one in the copy.
void CopyGroup(CFaceGROUP* dst, CFaceGROUP* src) {
	delete dst->faces;
	delete dst->figures;
	dst->faces = new CList<int>();
	dst->figures = new CList<CFigure>();
	if (src->faces)
		for (CElement<int>* e = src->faces->First; e; e = e->next) dst->faces->Add(e->value);
	if (src->figures)
		for (CElement<CFigure>* f = src->figures->First; f; f = f->next) dst->figures->InsertLast()->Copy(&f->value);
	dst->id = src->id;
	dst->nT = src->nT;
	dst->nL = src->nL;
	dst->tag = src->tag;
}

// Each outline edge is compared with the whole list, which may already hold edges of other groups.
// The list keeps pointers to this group's figures, so the group must outlive it. With no outlines
// it returns null and leaves the list alone.
CList<CFigure>* EdgesGroup(CFaceGROUP* group, CList<EdgeG>* edges, CVertex* V) {
	if (!group->figures) return nullptr;
	const float S = SMALLF2;
	// Rest positions are compared rather than indices, so separate vertices at one place still
	// match.
	auto close = [&](int i, int j) { return (V[i].Stok - V[j].Stok).Norme() < S; };
	for (CElement<CFigure>* fe = group->figures->First; fe; fe = fe->next) {
		CFigure* fig = &fe->value;
		std::vector<int> pts;
		for (CElement<int>* e = fig->First; e; e = e->next) pts.push_back(e->value);
		const int n = static_cast<int>(pts.size());
		for (int i = 0; i < n; i++) {
			// The modulo closes the outline: with 4 points, i = 3 pairs point 3 with point 0.
			const int a = pts[static_cast<size_t>(i)], b = pts[static_cast<size_t>((i + 1) % n)];
			EdgeG* match = nullptr;
			for (CElement<EdgeG>* e = edges->First; e && !match; e = e->next) {
				const EdgeG& E = e->value;
				if ((close(E.a, a) && close(E.b, b)) || (close(E.a, b) && close(E.b, a))) match = &e->value;
			}
			if (match) {
				// A further outline along the same edge replaces figure2 and index2, while count
				// stays 2.
				match->count = 2;
				match->figure2 = fig;
				match->index2 = i;
			} else {
				EdgeG* g = edges->InsertLast();
				g->a = a;
				g->b = b;
				g->count = 1;
				g->index1 = i;
				g->figure1 = fig;
			}
		}
	}
	return group->figures;
}

void CBSPOrthoNode::clean() {
	if (!groups) return;
	for (CElement<CFaceGROUP>* g = groups->First; g; g = g->next) g->value.clean();
}

// An explicit stack replaces recursion; back is pushed first so that front is visited first.
void CBSPOrtho::cleanNode(CBSPOrthoNode* node) {
	std::vector<CBSPOrthoNode*> stack;
	if (node) stack.push_back(node);
	while (!stack.empty()) {
		CBSPOrthoNode* n = stack.back();
		stack.pop_back();
		if (n->kind == BSPORTHO_SPLIT) {
			if (n->back) stack.push_back(n->back);
			if (n->front) stack.push_back(n->front);
		}
		n->clean();
	}
}

void CBSPOrtho::clean() {
	if (root) cleanNode(root);
}

// [SECTION] Figure build

namespace {

using namespace bsportho;

// Traces the outlines of group number id (faces tagged id) into g; at most limit steps per outline.
void TraceOutlines(CObject3D* mesh, CFaceGROUP* g, int id, int limit) {
	// The lists are assigned without freeing earlier ones, so g must be a fresh group whose faces
	// already carry the tag id.
	g->faces = new CList<int>();
	g->figures = new CList<CFigure>();
	for (int f = 0; f < mesh->nFaces; f++)
		if (mesh->Faces[f].tag == id) g->faces->Add(f);
	EdgeListD edges;
	edges.Init(3 * g->faces->nb + 3);
	for (CElement<int>* e = g->faces->First; e; e = e->next) {
		const CFace& f = mesh->Faces[e->value];
		edges.AddEdge(f.i0, f.i1);
		edges.AddEdge(f.i1, f.i2);
		edges.AddEdge(f.i2, f.i0);
	}
	// Each round starts at the first unmarked edge and marks at least that one, so the loop ends.
	// A group with a hole gives more than one outline.
	for (;;) {
		int E = -1;
		for (int i = 0; i < edges.nList && E < 0; i++)
			if (edges.List[i].flag == 0) E = i;
		if (E < 0) break;
		CFigure* fig = g->figures->InsertLast();
		fig->Add(edges.List[E].a);
		// E stays unmarked during the walk so that the walk can close on it
		int found = edges.Next(edges.List[E].b);
		// For a lone triangle 0, 1, 2 the walk adds 0 as the start, then 1 and 2, and stops on
		// coming back to E. A walk stopped by the limit holds limit + 1 points, and its unvisited
		// edges start another outline.
		for (int steps = 0; found != E && steps < limit; steps++) {
			// an open edge with no unmarked continuation: the outline is closed where it stands
			if (found < 0) break;
			edges.List[found].flag = 1;
			fig->Add(edges.List[found].a);
			found = edges.Next(edges.List[found].b);
		}
		edges.List[E].flag = 1;
		fig->OptimizeFrom(mesh->Vertices);
	}
	edges.Free();
}

// Steps 2 and 3 of both figure builds: the groups of every face whose tag is 0 after prepare.
void BuildGroups(CList<CFaceGROUP>* groups, CObject3D* mesh, int limit) {
	// Numbers start at 1 because tag 0 marks a face that has no group yet.
	int i = 1;
	int first = 0;
	for (;;) {
		while (first < mesh->nFaces && (mesh->Faces[first].tag != 0 || !FaceOk(mesh, first))) first++;
		if (first >= mesh->nFaces) break;
		const CFace& S = mesh->Faces[first];
		CFaceGROUP* g = groups->InsertLast();
		g->id = static_cast<short>(i);
		g->nT = S.nT;
		g->nL = static_cast<short>(S.nL2 - 1);
		// The caller must have put the original tag into tag3, since tag itself now holds group
		// numbers.
		g->tag = S.tag3;
		mesh->TagCoplanarFaces_nTnLTag3(first, first, i);
		// The seed is tagged here whatever the flood did; left at 0, it would be picked as the
		// seed again without end.
		mesh->Faces[first].tag = i;
		TraceOutlines(mesh, g, i, limit);
		i++;
	}
}

// The faces' tag and tag3, kept aside so that both come back exactly, whatever their values.
struct SavedTags {
	std::vector<int> tag;
	std::vector<short> tag3;
	// Must be constructed before a build overwrites the tags. Nothing is put back on destruction:
	// Restore has to be called, with the face count unchanged.
	explicit SavedTags(const CObject3D* mesh) {
		for (int f = 0; f < mesh->nFaces; f++) {
			tag.push_back(mesh->Faces[f].tag);
			tag3.push_back(mesh->Faces[f].tag3);
		}
	}
	void Restore(CObject3D* mesh) const {
		for (int f = 0; f < mesh->nFaces; f++) {
			mesh->Faces[f].tag = tag[static_cast<size_t>(f)];
			mesh->Faces[f].tag3 = tag3[static_cast<size_t>(f)];
		}
	}
};

// The leaf gets deep copies because the lists handed down by a split are locals of that call.
CBSPOrthoNode* GroupLeaf(CList<CFaceGROUP>* L) {
	CBSPOrthoNode* n = new CBSPOrthoNode();
	n->kind = BSPORTHO_LEAF;
	if (!L) return n; // an empty side: neither faces nor groups
	n->groups = new CList<CFaceGROUP>();
	n->faces = new CList<int>();
	for (CElement<CFaceGROUP>* g = L->First; g; g = g->next) {
		CopyGroup(n->groups->InsertLast(), &g->value);
		if (g->value.faces)
			for (CElement<int>* e = g->value.faces->First; e; e = e->next) n->faces->Add(e->value);
	}
	return n;
}

// mode 0: three axes; mode 1: two axes (0 = x, 1 = z, 2 = y, the y level always split).
CBSPOrthoNode* BuildGroupsNode(int depth, CList<CFaceGROUP>* L, CObject3D* mesh, int axis, bool twoAxis) {
	if (!L || L->nb == 0) return nullptr;
	// Depth counts down on skipped axes as well as on splits, which bounds the recursion.
	if (depth <= 0 || L->nb <= 2) return GroupLeaf(L);
	int next;
	CVector n;
	if (twoAxis) {
		if (axis < 0 || axis > 2) axis = ((axis % 3) + 3) % 3;
		n = axis == 0 ? CVector{1, 0, 0} : axis == 1 ? CVector{0, 0, 1} : CVector{0, 1, 0};
		// From the y level (2) this gives 1, then 0, 1 and so on, so y is never returned to.
		next = (axis + 1) % 2;
	} else {
		axis = ((axis % 3) + 3) % 3;
		n = axis == 0 ? CVector{1, 0, 0} : axis == 1 ? CVector{0, 1, 0} : CVector{0, 0, 1};
		next = (axis + 1) % 3;
	}
	// G is the mean of all face corners; a vertex used by several faces counts once for each.
	CVector G{0, 0, 0};
	int corners = 0;
	for (CElement<CFaceGROUP>* g = L->First; g; g = g->next)
		for (CElement<int>* e = g->value.faces ? g->value.faces->First : nullptr; e; e = e->next) {
			if (!FaceOk(mesh, e->value)) continue;
			for (int k = 0; k < 3; k++) G += Corner(mesh, e->value, k);
			corners += 3;
		}
	// Without a usable face there is no centroid, and the division below would be by zero.
	if (corners == 0) return GroupLeaf(L);
	G = G * (1.0f / static_cast<float>(corners));
	// Largest distance from the centroid along each axis, not half the extent: corners at x = 0, 0
	// and 9 give G.x = 3 and h[0] = 6.
	float h[3] = {0, 0, 0};
	for (CElement<CFaceGROUP>* g = L->First; g; g = g->next)
		for (CElement<int>* e = g->value.faces ? g->value.faces->First : nullptr; e; e = e->next) {
			if (!FaceOk(mesh, e->value)) continue;
			for (int k = 0; k < 3; k++) {
				const CVector& p = Corner(mesh, e->value, k);
				h[0] = std::fmax(h[0], std::fabs(G.x - p.x));
				h[1] = std::fmax(h[1], std::fabs(G.y - p.y));
				h[2] = std::fmax(h[2], std::fabs(G.z - p.z));
			}
		}
	if (twoAxis) h[1] = 0.0f;
	const bool alwaysSplit = twoAxis && axis == 2;
	const float along = n.x != 0.0f ? h[0] : n.y != 0.0f ? h[1] : h[2];
	if (!alwaysSplit && along < DIM_ORTHOBSP) {
		// Too thin along this axis but not along another: the same groups go on to the next axis,
		// and no node is made for this level.
		if (h[0] >= DIM_ORTHOBSP || h[1] >= DIM_ORTHOBSP || h[2] >= DIM_ORTHOBSP)
			return BuildGroupsNode(depth - 1, L, mesh, next, twoAxis);
		return GroupLeaf(L);
	}
	// The plane passes through the centroid: with G.x = 3 on the x axis d is -3, so a corner at x
	// = 9 gives 6 (in front), while one at x = 3 gives 0 and counts as behind.
	const float d = -n.dot(G);
	CList<CFaceGROUP> front, back;
	for (CElement<CFaceGROUP>* g = L->First; g; g = g->next) {
		bool inFront = false, behind = false;
		for (CElement<int>* e = g->value.faces ? g->value.faces->First : nullptr; e; e = e->next) {
			// k counts the corners in front: 0 sends the face behind, 3 in front, 1 or 2 to both
			// sides. An unusable face keeps 0 and so counts as behind.
			int k = 0;
			if (FaceOk(mesh, e->value))
				for (int c = 0; c < 3; c++) k += n.dot(Corner(mesh, e->value, c)) + d > 0.0f;
			inFront = inFront || k >= 1;
			behind = behind || k <= 2;
		}
		// Groups are never cut: one with faces on both sides is copied whole into both lists, so
		// the same id can turn up in several leaves.
		if (inFront) CopyGroup(front.InsertLast(), &g->value);
		if (behind) CopyGroup(back.InsertLast(), &g->value);
	}
	CBSPOrthoNode* node = new CBSPOrthoNode();
	node->kind = BSPORTHO_SPLIT;
	node->normal = n;
	node->d = d;
	// An empty side gets a leaf with null lists, so both children of a split are non-null.
	node->front = front.nb ? BuildGroupsNode(depth - 1, &front, mesh, next, twoAxis) : GroupLeaf(nullptr);
	node->back = back.nb ? BuildGroupsNode(depth - 1, &back, mesh, next, twoAxis) : GroupLeaf(nullptr);
	return node;
}

} // namespace

CBSPOrthoNode* CBSPOrtho::BuildNodeWithFigures(int depth, CList<CFaceGROUP>* L, CObject3D* mesh, int axis) {
	return BuildGroupsNode(depth, L, mesh, axis, false);
}

CBSPOrthoNode* CBSPOrtho::BuildNodeWithFigures2D(int depth, CList<CFaceGROUP>* L, CObject3D* mesh, int axis) {
	return BuildGroupsNode(depth, L, mesh, axis, true);
}

// The order matters: save the tags, move them to tag3, clear them for the group numbers, build,
// restore. The members groups and root are overwritten, so an earlier tree must be freed first.
void CBSPOrtho::BuildWithFigures(int depth, CObject3D* mesh) {
	const SavedTags saved(mesh);
	groups = new CList<CFaceGROUP>();
	for (int f = 0; f < mesh->nFaces; f++) {
		// Only the low 16 bits survive, so tags 1 and 0x10001 become alike here.
		mesh->Faces[f].tag3 = static_cast<short>(mesh->Faces[f].tag & 0xffff);
		mesh->Faces[f].tag = 0;
	}
	BuildGroups(groups, mesh, 500);
	// The two-axis build starts at axis 2, the y level that is split whatever its size.
	root = BUILD_ORHOBSP_2D ? BuildNodeWithFigures2D(depth, groups, mesh, 2)
	                        : BuildNodeWithFigures(depth, groups, mesh, 0);
	saved.Restore(mesh);
}

// The depth argument is ignored, and the three-axis build is used whatever BUILD_ORHOBSP_2D says.
void CBSPOrtho::BuildWithFigures2(int, CObject3D* mesh) {
	const SavedTags saved(mesh);
	groups = new CList<CFaceGROUP>();
	for (int f = 0; f < mesh->nFaces; f++) {
		mesh->Faces[f].tag3 = static_cast<short>(mesh->Faces[f].tag & 0xffff);
		// Faces tagged 0 become -1, which is neither free nor a group number, so they seed no
		// group. This must follow the copy to tag3, which reads the old tag.
		mesh->Faces[f].tag = mesh->Faces[f].tag == 0 ? -1 : 0;
	}
	BuildGroups(groups, mesh, 100);
	const int n = groups->nb;
	// For example, 250 groups give a depth of 9.
	const int depth = n < 100 ? 3 : n < 200 ? 6 : n < 400 ? 9 : n < 600 ? 12 : 15;
	root = BuildNodeWithFigures(depth, groups, mesh, 0);
	saved.Restore(mesh);
}
