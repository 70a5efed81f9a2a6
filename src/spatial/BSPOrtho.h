// CBSPOrtho: the faces of one mesh sorted into a binary tree of axis-aligned planes through the centroid of
// the faces they split, the axis changing from level to level, so that the faces near a point or inside a
// view pyramid are listed without testing every face.
//
// The tree is built in the mesh's own frame from the rest positions; queries bring their points into that
// frame with the inverse of the matrix they are given. A corner is on the positive side of a split only when
// its signed distance is strictly above 0.
// Result lists belong to the tree: a query frees the list of its kind it replaces.
// Threads: read-only after building. The slot form of the sphere query writes only its own slot, so up to 64
// threads may query one tree at once, one slot each; the other queries serve one thread at a time.
#pragma once

#include <cstdint>

#include "base/List.h"
#include "base/Matrix.h"
#include "base/Vector.h"

class CObject3D;

constexpr uint8_t BSPORTHO_SPLIT = 1;
constexpr uint8_t BSPORTHO_LEAF = 2;
constexpr int BSPORTHO_SLOTS = 64; // result slots of the sphere query, one per concurrent caller

struct CBSPOrthoNode {
	uint8_t kind = BSPORTHO_LEAF;
	CVector normal;				  // split axis (1,0,0), (0,1,0) or (0,0,1)
	float d = 0.0f;				  // -(normal . centroid): signed distance of p is normal . p + d
	CBSPOrthoNode* front = nullptr; // the positive side
	CBSPOrthoNode* back = nullptr;
	CList<int>* faces = nullptr; // face indices of a leaf, owned
};

// Smallest half-size along an axis that is still split.
extern float DIM_ORTHOBSP;
// Non-zero selects the two-axis builds (x and z; y never splits). Nothing in the engine sets it.
extern int BUILD_ORHOBSP_2D;

class CBSPOrtho {
public:
	CBSPOrthoNode* root = nullptr;
	CList<int>* faceList = nullptr;				 // result of the last query without slot
	CList<int>* slotLists[BSPORTHO_SLOTS] = {}; // result of the last slot query of each slot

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
	// Faces of every leaf the pyramid of the five points may reach; never null.
	CList<int>* FrustumGetFaceList(CVector* points, CMatrix& m);
	void RecursFrustumGetFaceList(CBSPOrthoNode* node, CVector* points);

	// Frees the tree and every result list; the tree can be built again.
	void Free();
	static void FreeNode(CBSPOrthoNode* node);
};
