// CBSPOrtho: the faces of one mesh sorted into a binary tree of axis-aligned planes through the centroid of
// the faces they split, the axis changing from level to level, so that the faces near a point or inside a
// view pyramid are listed without testing every face.
//
// The tree is built in the mesh's own frame from the rest positions; queries bring their points into that
// frame with the inverse of the matrix they are given. A corner is on the positive side of a split only when
// its signed distance is strictly above 0.
// Result lists belong to the tree: a query empties the list of its kind it replaces and refills it. The lists and
// the descent's stack keep their storage from query to query, so a query allocates only while its result
// outgrows every earlier one of its kind (or slot): a running physics step asks for faces without the heap.
// Threads: read-only after building. The slot form of the sphere query writes only its own slot, so up to 64
// threads may query one tree at once, one slot each; the other queries serve one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/List.h"
#include "base/Matrix.h"
#include "base/Vector.h"
#include "mesh/Figure.h"
#include "spatial/BSPVolumic.h"

class CObject3D;
struct CVertex;

// One group of edge-connected coplanar faces that share texture, light map and tag, with its outlines. The
// master list of a tree owns the groups; every leaf holds its own copies. Not copyable: CopyGroup copies.
struct CFaceGROUP {
	CList<int>* faces = nullptr;           // face indices of the group, owned
	CList<CFigure>* figures = nullptr;     // outlines, owned
	short id = 0;                          // group number, from 1 in order of creation
	short nT = 0;                          // texture of the group's first face
	short nL = 0;                          // second light map of the first face, minus 1
	short tag = 0;                         // low 16 bits of the first face's tag
	CList<CBSPVolumic>* volumes = nullptr; // solid volumes other subsystems attach; freed with the group

	CFaceGROUP() = default;
	CFaceGROUP(const CFaceGROUP&) = delete;
	CFaceGROUP& operator=(const CFaceGROUP&) = delete;
	~CFaceGROUP();
	// Frees only the volumes and their list.
	void clean();
};

// An outline edge shared between outlines (EdgesGroup).
struct EdgeG {
	int a = 0, b = 0; // vertex indices, in the order of the outline that made the edge
	int count = 0;    // 1 for one outline, 2 once a second outline was found along it
	int index1 = 0;   // position of the edge's first vertex in the first outline
	int index2 = 0;   // in the second
	CFigure* figure1 = nullptr;
	CFigure* figure2 = nullptr;
};

// Copies faces, outlines, id, nT, nL and tag into destination (its old lists are freed); volumes stay as they
// were.
void CopyGroup(CFaceGROUP* destination, CFaceGROUP* source);
// Merges the group's outline edges into edges: an edge whose ends lie within SMALLF2 of an edge already listed
// (either way round) marks that edge as shared. Returns the group's outlines.
CList<CFigure>* EdgesGroup(CFaceGROUP* group, CList<EdgeG>* edges, CVertex* vertices);

constexpr uint8_t BSPORTHO_SPLIT = 1;
constexpr uint8_t BSPORTHO_LEAF = 2;
constexpr int BSPORTHO_SLOTS = 64; // result slots of the sphere query, one per concurrent caller

struct CBSPOrthoNode {
	uint8_t kind = BSPORTHO_LEAF;
	CVector normal;                 // split axis (1,0,0), (0,1,0) or (0,0,1)
	float d = 0.0f;                 // -(normal . centroid): signed distance of p is normal . p + d
	CBSPOrthoNode* front = nullptr; // the positive side
	CBSPOrthoNode* back = nullptr;
	CList<int>* faces = nullptr;         // face indices of a leaf, owned
	CList<CFaceGROUP>* groups = nullptr; // copies of the groups in a leaf of the figure build, owned

	// Frees the volumes of the groups of this node.
	void clean();
};

// Smallest half-size along an axis that is still split.
extern float DIM_ORTHOBSP;
// Non-zero selects the two-axis builds (x and z; y never splits). Nothing in the engine sets it.
extern int BUILD_ORHOBSP_2D;

// A face query's result, kept with the stack its descent walks the tree with and the marks that tell which faces
// it already holds: seen[f] == fill for every face f in the list (faces 0 to BSPORTHO_MARKED - 1; others are
// searched for in the list).
struct CBSPOrthoResult : CRecycledList<int> {
	std::vector<CBSPOrthoNode*> stack;
	std::vector<uint32_t> seen;
	uint32_t fill = 0;
};
constexpr int BSPORTHO_MARKED = 1 << 24;

class CBSPOrtho {
public:
	CBSPOrthoNode* root = nullptr;
	CBSPOrthoResult* faceList = nullptr;             // result of the last query without slot
	CBSPOrthoResult* slotLists[BSPORTHO_SLOTS] = {}; // result of the last slot query of each slot
	CList<CFaceGROUP>* groups = nullptr;             // master groups of the figure build, owned
	CList<CFaceGROUP*>* groupList = nullptr;         // result of the last group query (pointers into the leaves)

	CBSPOrtho() = default;
	CBSPOrtho(const CBSPOrtho&) = delete;
	CBSPOrtho& operator=(const CBSPOrtho&) = delete;

	// Tree over every face of the mesh with at most depth levels; an earlier tree is not freed (Free first).
	// A mesh without faces gives a null root.
	void Build(int depth, CObject3D* mesh);
	// Null for an empty list.
	CBSPOrthoNode* BuildNode(int depth, CList<int>* faces, CObject3D* mesh, int axis);
	CBSPOrthoNode* BuildNode2D(int depth, CList<int>* faces, CObject3D* mesh, int axis);

	// Faces of every leaf the sphere may reach, each once, in leaf order; never null.
	CList<int>* GetFaceList(CVector& p, float r, CMatrix& m);
	// The same into slotLists[slot]; null for a slot outside 0 to 63.
	CList<int>* GetFaceList(CVector& p, float r, CMatrix& m, int slot);
	void RecursGetFaceList(CBSPOrthoNode* node, CVector& p, float r);
	void RecursGetFaceList(CBSPOrthoNode* node, CVector& p, float r, int slot);
	// Makes slots 0 to slots - 1 hold room for the longest result, the deepest descent and the highest face any
	// slot met so far, so that a slot first used, or used again by other callers, answers without the heap.
	// Between queries only: no slot may be in use.
	void ReserveSlots(int slots);
	// Faces of every leaf the pyramid of the five points may reach; never null.
	CList<int>* FrustumGetFaceList(CVector* points, CMatrix& m);
	void RecursFrustumGetFaceList(CBSPOrthoNode* node, CVector* points);

	// [SECTION] Figure build (BSPOrtho_figures.cpp). The faces' tag and tag3 are used as work space and come
	// back as they were.
	// Groups of every face with their outlines, sorted into the tree with at most depth levels.
	void BuildWithFigures(int depth, CObject3D* mesh);
	// The same over the faces whose tag is not 0, the depth taken from the number of groups.
	void BuildWithFigures2(int, CObject3D* mesh);
	CBSPOrthoNode* BuildNodeWithFigures(int depth, CList<CFaceGROUP>* groups, CObject3D* mesh, int axis);
	CBSPOrthoNode* BuildNodeWithFigures2D(int depth, CList<CFaceGROUP>* groups, CObject3D* mesh, int axis);
	// Every master group in order; never null.
	CList<CFaceGROUP*>* GetGroupList();
	// Groups of every leaf the pyramid may reach, each id once; never null.
	CList<CFaceGROUP*>* FrustumGetGroupList(CVector* points, CMatrix& m);
	void RecursFrustumGetGroupList(CBSPOrthoNode* node, CVector* points);
	// Frees only the volumes attached to the groups in the leaves.
	void clean();
	static void cleanNode(CBSPOrthoNode* node);

	// Frees the tree and every result list; the tree can be built again.
	void Free();
	static void FreeNode(CBSPOrthoNode* node);
};
