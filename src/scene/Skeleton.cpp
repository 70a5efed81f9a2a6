// The skeleton tree: nodes, the walks, the palette and the two 17-node templates.
#include "scene/Skeleton.h"

#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

// Builds bone trees, walks them and fills the matrix palette that poses a mesh. Nodes link
// downward through their child arrays, and the recursive walks share one set of visited flags in
// the tree, so one walk must end before the next begins. Pivots are model-space points, which lets
// the editing walks change each node on its own, while the palette walk multiplies matrices from
// parent to child. Templates free the old tree before building a new one, and freeing follows
// pointers instead of flags.
CNode::CNode(CNode* p, int i) : id(i), parent(p), nbChildren(0), alterationPeriod(1) {
	pivot.Init(0.0f, 0.0f, 0.0f);
	euler.Init(0.0f, 0.0f, 0.0f);
	scale.Init(1.0f, 1.0f, 1.0f);
	translate.Init(0.0f, 0.0f, 0.0f);
	alterationAmplitude.Init(0.0f, 0.0f, 0.0f);
	alteration.Init(0.0f, 0.0f, 0.0f);
	eulerBackup.Init(0.0f, 0.0f, 0.0f);
	scaleBackup.Init(1.0f, 1.0f, 1.0f);
	translateBackup.Init(0.0f, 0.0f, 0.0f);
	cubeAxis.Init(0.0f, 0.0f, 0.0f);
	std::memset(name, 0, sizeof(name));
	std::snprintf(name, sizeof(name), "node%d", i);
	for (int k = 0; k < NODE_KEYS; k++) {
		keyQuaternion[k].Id();
		keyEuler[k].Init(0.0f, 0.0f, 0.0f);
		keyTranslate[k].Init(0.0f, 0.0f, 0.0f);
		keyScale[k].Init(1.0f, 1.0f, 1.0f);
	}
	for (CNode*& c : children) c = nullptr;
}

bool CNode::Add(CNode* child) {
	if (IndexNode(child) >= 0 || nbChildren >= NODE_CHILDREN) return false;
	children[nbChildren++] = child;
	return true;
}

// Child order is not kept: removing a from a, b, c leaves c, b. An unlisted child changes nothing,
// and the removed node is neither deleted nor told that its parent link is stale.
void CNode::Del(CNode* child) {
	const int i = IndexNode(child);
	if (i < 0) return;
	children[i] = children[nbChildren - 1];
	children[nbChildren - 1] = nullptr;
	nbChildren--;
}

int CNode::IndexNode(CNode* child) const {
	for (int i = 0; i < nbChildren && i < NODE_CHILDREN; i++)
		if (children[i] == child) return i;
	return -1;
}

// [SECTION] The walk rule

void CTree::ResetFlags() {
	std::memset(visited, 0, sizeof(visited));
}

// Flags are cleared only on entering the root, so a walk begun at a lower node still sees the
// marks of the previous one unless ResetFlags runs first. Marks go by id: of two nodes sharing an
// id, the second is skipped together with its subtree.
bool CTree::Enter(CNode* node) {
	if (!node) return false;
	if (node == root) ResetFlags();
	if (node->id < 0 || node->id >= TREE_IDS || visited[node->id]) return false;
	visited[node->id] = 1;
	return true;
}

// Parents are handled before their children. Links back to the root are skipped here because Enter
// would clear the flags in mid-walk, and a cycle would then recurse without end.
template <class F> void CTree::Walk(CNode* node, F&& work) {
	if (!Enter(node)) return;
	work(node);
	for (int i = 0; i < node->nbChildren && i < NODE_CHILDREN; i++)
		if (node->children[i] != root) Walk(node->children[i], work);
}

// Only raises *count, so the caller seeds it; a tree whose ids are 0, 2 and 7 gives 8, the size an
// array indexed by id needs.
void CTree::GetNbEntries(CNode* node, int* count) {
	Walk(node, [&](CNode* n) {
		if (n->id + 1 > *count) *count = n->id + 1;
	});
}

int CTree::Count() {
	int n = 0;
	if (root) GetNbEntries(root, &n);
	return n;
}

// Recurses by itself instead of using Walk so that a match is not descended into. Siblings are
// still visited, but no second node of that id can pass Enter, so *out is written at most once; it
// stays untouched when nothing matches.
void CTree::GetNodeById(CNode* node, CNode** out, int id) {
	if (!Enter(node)) return;
	if (node->id == id) {
		*out = node;
		return;
	}
	for (int i = 0; i < node->nbChildren && i < NODE_CHILDREN; i++)
		if (node->children[i] != root) GetNodeById(node->children[i], out, id);
}

CNode* CTree::Node(int id) {
	CNode* out = nullptr;
	if (root) GetNodeById(root, &out, id);
	return out;
}

// Names may repeat, so the first match in parent-first order is kept. Without a match *out is left
// as it was.
void CTree::GetNodeByName(CNode* node, CNode** out, char* name) {
	bool found = false;
	Walk(node, [&](CNode* n) {
		if (!found && std::strncmp(n->name, name, sizeof(n->name)) == 0) {
			*out = n;
			found = true;
		}
	});
}

// [SECTION] Palette

void CTree::CalcMatrix(CMatrix& parentWorld, CNode* node) {
	if (!Enter(node)) return;
	CMatrix local;
	// Scale and rotations act about the pivot: it is moved to the origin here and back after them.
	// With no scale, rotation or translate the two moves cancel and the node adds nothing to its
	// parent's matrix.
	local.Translation(-node->pivot.x, -node->pivot.y, -node->pivot.z);
	local.Scaling(node->scale);
	local.RotationDegre(node->euler);
	local.RotationDegre(node->alteration);
	local.Mq(node->quaternion);
	local.Translation(node->pivot);
	local.Translation(node->translate);
	CMatrix world = local * parentWorld;
	// A node whose id lies beyond the palette still passes its matrix on, so its children are
	// posed correctly.
	if (palette && node->id < nPalette) palette[node->id] = world;
	for (int i = 0; i < node->nbChildren && i < NODE_CHILDREN; i++)
		if (node->children[i] != root) CalcMatrix(world, node->children[i]);
}

void CTree::MatrixPalette() {
	CMatrix id;
	if (root) CalcMatrix(id, root);
}

// [SECTION] Editing walks

void CTree::Apply(CMatrix& m, CNode* node) {
	Walk(node, [&](CNode* n) { n->pivot = TransformPoint(n->pivot, m); });
}

void CTree::Scale(CNode* node, float sx, float sy, float sz) {
	Walk(node, [&](CNode* n) { n->pivot.Init(n->pivot.x * sx, n->pivot.y * sy, n->pivot.z * sz); });
}

void CTree::Translate(CNode* node, float tx, float ty, float tz) {
	Walk(node, [&](CNode* n) { n->pivot.Init(n->pivot.x + tx, n->pivot.y + ty, n->pivot.z + tz); });
}

namespace {
float Axis(const CVector& v, int a) {
	return a == 0 ? v.x : (a == 1 ? v.y : v.z);
}
} // namespace

// The result goes through *v, which is also the starting value: the caller seeds it, low for a
// maximum and high for a minimum, or the seed itself may come back.
#define TREE_EXTENT(NAME, AXIS, RULE)                                                                                  \
	void CTree::NAME(CNode* node, float* v) {                                                                          \
		Walk(node, [&](CNode* n) {                                                                                     \
			const float c = Axis(n->pivot, AXIS);                                                                      \
			RULE;                                                                                                      \
		});                                                                                                            \
	}
// Largest distance from zero on the axis: from a seed of 0, pivots at -11.5 and 8 give 11.5.
TREE_EXTENT(GetScale_x, 0, if (std::fabs(c) > *v) * v = std::fabs(c))
TREE_EXTENT(GetScale_y, 1, if (std::fabs(c) > *v) * v = std::fabs(c))
TREE_EXTENT(GetScale_z, 2, if (std::fabs(c) > *v) * v = std::fabs(c))
TREE_EXTENT(GetMin_x, 0, if (!(c >= *v)) * v = c)
TREE_EXTENT(GetMin_y, 1, if (!(c >= *v)) * v = c)
TREE_EXTENT(GetMin_z, 2, if (!(c >= *v)) * v = c)
TREE_EXTENT(GetMax_x, 0, if (c > *v) * v = c)
TREE_EXTENT(GetMax_y, 1, if (c > *v) * v = c)
TREE_EXTENT(GetMax_z, 2, if (c > *v) * v = c)
#undef TREE_EXTENT

void CTree::Reset(CNode* node) {
	Walk(node, [&](CNode* n) {
		n->euler.Init(0.0f, 0.0f, 0.0f);
		n->quaternion.Id();
	});
}

// Bakes the pose into the pivots, so MatrixPalette must have run for the current pose. The palette
// is not recomputed here; a second call without a new MatrixPalette would move the pivots again.
void CTree::Fix(CNode* node) {
	Walk(node, [&](CNode* n) {
		if (palette && n->id < nPalette) n->pivot = TransformPoint(n->pivot, palette[n->id]);
		n->euler.Init(0.0f, 0.0f, 0.0f);
		n->quaternion.Id();
	});
}

// [SECTION] Templates

namespace {
// Shared by both templates: each node's children in order (-1 ends a list).
const int TemplateChildren[17][4] = {{1, 16, -1}, {2, 5, 15, -1}, {3, -1},     {4, -1},  {-1},     {6, -1},
                                     {7, -1},     {-1},           {9, 12, -1}, {10, -1}, {11, -1}, {-1},
                                     {13, -1},    {14, -1},       {-1},        {-1},     {8, -1}};
const int TemplateParent[17] = {-1, 0, 1, 2, 3, 1, 5, 6, 0, 8, 9, 10, 8, 12, 13, 1, 0};
const float BipedPivots[17][3] = {
    {0, 0, 3},     {0, -1, 0},        {5, -2.8f, 0},  {8, 1.7f, 0},  {11.5f, 7.5f, 0},  {-5, -2.8f, 0},
    {-8, 1.7f, 0}, {-11.5f, 7.5f, 0}, {0, 6, 3},      {-3.5f, 9, 2}, {-5, 19.5f, 0.7f}, {-6.1f, 30, -1},
    {3.5f, 9, 2},  {5, 19.5f, 0.7f},  {6.1f, 30, -1}, {0, -4, 0},    {0, 4.5f, 3}};
const float QuadripedPivots[17][3] = {
    {0, 6, 1},      {0, 6, 4.5f},       {5, 9, 6},      {8, 19.5f, 6},  {11.5f, 30, 7.5f}, {-5, 9, 6},
    {-8, 19.5f, 6}, {-11.5f, 30, 7.5f}, {0, 6, -5},     {-3.5f, 9, -7}, {-5, 19.5f, -8},   {-6.1f, 30, -7},
    {3.5f, 9, -7},  {5, 19.5f, -8},     {6.1f, 30, -7}, {0, 5, 7},      {0, 4.5f, -3}};
} // namespace

void CTree::Template(const float pivots[17][3]) {
	Free();
	CNode* nodes[17];
	// All nodes exist before any is linked, since the child lists point ahead: node 0 lists node
	// 16.
	for (int i = 0; i < 17; i++) nodes[i] = new CNode(nullptr, i);
	for (int i = 0; i < 17; i++) {
		if (TemplateParent[i] >= 0) nodes[i]->parent = nodes[TemplateParent[i]];
		for (int c = 0; c < 4 && TemplateChildren[i][c] >= 0; c++) nodes[i]->Add(nodes[TemplateChildren[i][c]]);
		nodes[i]->SetPivot(pivots[i][0], pivots[i][1], pivots[i][2]);
	}
	root = nodes[0];
	// One entry for each of the ids 0 to 16; the poses are written by the next MatrixPalette.
	palette = new CMatrix[17];
	basePalette = new CMatrix[17];
	nPalette = 17;
}

void CTree::Biped() {
	Template(BipedPivots);
}

void CTree::Quadriped() {
	Template(QuadripedPivots);
}

// The tree has no destructor, so its owner calls this before deleting it. A repeated call is
// harmless because every pointer is nulled.
void CTree::Free() {
	// By pointer, not by the visited flags: a node whose id no walk takes is freed too, and a node linked
	// twice is freed once.
	if (root) {
		std::unordered_set<CNode*> seen{root};
		std::vector<CNode*> nodes{root};
		// Indexed because push_back may move the storage while the list grows. Nodes are deleted
		// only once the list is complete, as their child arrays are read until then.
		for (size_t i = 0; i < nodes.size(); i++)
			for (int c = 0; c < nodes[i]->nbChildren && c < NODE_CHILDREN; c++) {
				CNode* child = nodes[i]->children[c];
				if (child && seen.insert(child).second) nodes.push_back(child);
			}
		for (CNode* n : nodes) delete n;
	}
	root = nullptr;
	delete[] palette;
	delete[] basePalette;
	palette = basePalette = nullptr;
	nPalette = 0;
}

// Child links are not followed, so each node must sit in one slot only, and the array must really
// have 256 slots.
void ZEBFREENODEARRAY(CNode** array) {
	// Every reset walks all the rows and nearly all of them are empty: one comparison of the row with an empty
	// one costs far less than a test per slot.
	static CNode* const empty[256] = {}; // a row of the scene's node arrays
	if (std::memcmp(array, empty, sizeof empty) == 0) return;
	for (int i = 0; i < 256; i++) {
		delete array[i];
		array[i] = nullptr;
	}
}
