// The solid BSP (CBSPVolumic): a tree of planes whose leaves are solid or empty, built from a closed mesh, from
// planar triangle groups or from a table of side triangles; the volumes cast through faces and outlines; the
// cutting of face pieces (CShortFaceMap over CCutVertex) along its planes; and the mesh booleans.
//
// Side rule: the signed distance of p to a node is a p.x + b p.y + c p.z + d; `front` is the positive side. The
// solid lies behind the planes, so a mesh with outward face normals has a solid interior. Point queries go front
// when the distance exceeds -SMALLF.
//
// One CBSPVolumic belongs to one thread at a time: even the classifications write it (centroid, plane-list
// cursor), and the builders write the face tags of the meshes they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/List.h"
#include "base/Plane.h"
#include "base/Vector.h"
#include "spatial/BSPLight.h" // CTriangle, CTriangles: the planar groups both trees are built from

struct CFaceGROUP;

class CObject3D;
struct CFace;

constexpr int BSPV_SPLIT = 1;
constexpr int BSPV_EMPTY = 2;
constexpr int BSPV_SOLID = 3;

// One node, made by new and deleted one at a time; a tree is owned through its root.
struct CBSPNode {
	CBSPNode* front = nullptr; // both children set in a split node, neither in a leaf
	CBSPNode* back = nullptr;
	CPlane plane;              // not normalised: the splitting group's normal as given
	int32_t kind = BSPV_EMPTY; // BSPV_SPLIT, BSPV_EMPTY or BSPV_SOLID

	// Nodes are carved in turn from chunks of their own, each given back once its every node is deleted: a tree
	// of a convex mesh has two nodes a face, each otherwise an allocation and a release of its own. Any thread
	// may delete a node.
	static void* operator new(std::size_t size);
	static void operator delete(void* p, std::size_t size) noexcept;
};

// One side triangle of a table handed to BuildNode2.
struct CTriangle2 {
	CVector p0, p1, p2; // winding order
	CVector normal;     // the plane's normal, any length
	// -1 once used as a splitter, else side + 2 x level of the subtree it belongs to (side 0 back, 1 front);
	// a table starts every triangle at 0
	int tag = 0;
};

// One vertex of a cut. Cutting appends vertices at the end of the array.
struct CCutVertex {
	CVector rest;
	CVector calc; // every plane test reads this one
	CVector2 uv;
	float user[6] = {0, 0, 0, 0, 0, 0}; // the users' own values; the cutters leave them alone
	int32_t used = 0;                   // InOut: distance computed at the current node; the users: vertex kept
	int32_t used2 = 0;                  // cleared together with used by CutFacesMap
	float dist = 0.0f;                  // signed distance to the plane being applied
};

// One triangle piece of a cut. Cutting rewrites pieces in place and appends new ones at the end of the array.
struct CShortFaceMap {
	int32_t indices[3] = {0, 0, 0};                        // into the CCutVertex array, winding order
	CCutVertex* vertices[3] = {nullptr, nullptr, nullptr}; // always the records named by indices
	int16_t nT = 0;
	int16_t nT2 = 0;
	int32_t nL = 0;
	int32_t user = 0; // the users' own word
	// While InOut or InOutNoMap work: 2 x depth + side of the tree position reached (side 1 front, 0 back);
	// -1 in a solid leaf, -2 in an empty leaf. The users start at 0.
	int16_t tag = 0;
	int16_t tag2 = 0;     // cleared by the cutters
	uint8_t cut = 0;      // 1 on pieces written by the tree cutters, 0 by the plane-list cutters
	uint8_t blending = 0; // of the face the piece comes from
	uint8_t reserved[14] = {};
};

class CBSPVolumic {
public:
	CBSPNode* root = nullptr; // replaced, not freed, by every build: Free before building again
	float tolerance = 1.0f;   // split tolerance factor the booleans pass to Build
	// Working data of face cutting. The user allocates both arrays and gives their sizes in the capacities;
	// the cutters never append past them (see cutOverflow).
	CShortFaceMap* faces = nullptr;
	int faceCount = 0;
	int vertexCount = 0;
	CCutVertex* vertices = nullptr;
	CList<CPlane> planes;        // distinct unit planes gathered by ListePlans
	uint8_t cutByPlanes = 0;     // booleans: 1 cuts by the plane list, 0 down the tree
	uint8_t groupCoplanar = 0;   // Build: 1 merges edge-connected coplanar faces into one splitting group
	int faceCapacity = 0;        // pieces the array handed to a cutter can hold
	int vertexCapacity = 0;      // records of vertices
	CVector centroid;            // of the last face classified from the root
	int32_t light = -1;          // the light a face group's cached volume was built for
	CBSPVolumic* next = nullptr; // links of a face group's list of volumes
	CBSPVolumic* prev = nullptr;
	// Set by a cutter that left a piece whole because the arrays had no room for its cut; cleared by nobody
	// but the user. The booleans grow their arrays and cut again when they see it.
	uint8_t cutOverflow = 0;
	// Capacity of the table handed to BuildNode2 (entries); a cut that would not fit is not made and sets
	// tableFull, so the owner of the table can grow it and build again.
	int tableCapacity = 0;
	uint8_t tableFull = 0;
	// Most pieces the cut of a boolean may hold, and most triangles a mesh build (Build, and so each boolean's
	// tree) may test one by one against its planes, to side or cut them; 0 for as many as memory allows. Cut down
	// a tree of n planes, one face can become some n^2 pieces (a box cut by a sphere of 7,000 faces: hours and
	// gigabytes), and in a tree's own build the pieces of a face are cut again by every later plane that crosses
	// them, the slivers along one plane by each of its nearly parallel neighbours, so that their number can double
	// from plane to plane (a box across a sphere of 24 segments, one mesh: tens of millions), so a user that takes
	// meshes from outside sets a bound. A build that would pass it leaves an empty tree, and a boolean whose build
	// or cut would pass it gives nothing; both set pieceLimitMet (cleared by every build and boolean), which tells
	// a refused boolean from an empty one.
	int pieceLimit = 0;
	uint8_t pieceLimitMet = 0;

	CBSPVolumic() = default;
	CBSPVolumic(const CBSPVolumic&) = delete;
	CBSPVolumic& operator=(const CBSPVolumic&) = delete;

	// [SECTION] Solid trees (BSPVolumic.cpp)
	// Solid tree of the mesh's faces (calculated positions); the mesh's face tags end as group numbers, -1 for
	// skipped degenerate faces. An empty tree (null root) when no face qualifies, or when the build would test
	// more triangles than pieceLimit (which sets pieceLimitMet).
	void Build(CObject3D* mesh, float sign, float eps);
	// The same from the rest positions, faces grouped by coplanarity; clears the face tags first.
	void BuildObjectVolume(CObject3D* mesh, float sign, float eps);
	// Subtree of the groups (the caller keeps them); null for an empty list.
	CBSPNode* BuildNode(CList<CTriangles>* groups, float eps);
	// Subtree of the table's triangles of (level, side), side -1 taking every tag >= 0; null when none.
	// Pieces are appended to the table up to tableCapacity entries.
	CBSPNode* BuildNode2(CTriangle2* table, int count, float eps, int level, int side);

	// [SECTION] Classification (BSPVolumic.cpp). Both false for an empty tree.
	bool Inside(CVector& p);
	bool Outside(CVector& p);
	// The face's centroid (recomputed when the walk is at root) ends in a solid leaf; false for a null start.
	bool FaceInside(CBSPNode* start, CFace* face, float eps);
	// Appends the subtree's distinct normalised planes to planes.
	void ListePlans(CBSPNode* node);
	// Empties planes and frees the tree; the cut arrays are not touched.
	void Free();
	static void FreeNode(CBSPNode* node);

	// [SECTION] Volumes (BSPVolumic_volumes.cpp): root takes the new tree, the previous one is not freed.
	// Pyramid from the apex through the face; the two floats are not used.
	void BuildVolumeFace(CObject3D* mesh, int face, float, float, CVector apex);
	// Prism of the face along its calculated face normal; the two floats are not used.
	void BuildVolumeFaceNormal(CObject3D* mesh, int face, float, float);
	// Prism of the quad along n; the two floats are not used.
	void BuildVolumeQuadNormal(CVector& n, CVector& A, CVector& B, CVector& C, CVector& D, float, float);
	// Pyramid from the apex through the outline of the faces whose tag is `tag`; null root when there are none.
	void BuildVolume(CObject3D* mesh, int, float sign, float eps, CVector apex, int tag);
	// Pyramid from the apex through closed outlines of vertex indices (outline k has counts[k] indices starting
	// at outlines[k]): the volume of a face group, given its outlines. Works in tables shared by every call:
	// one thread at a time.
	void BuildOutlinesVolume(CObject3D* mesh, const int* const* outlines, const int* counts, int nOutlines, float sign,
	                         float eps, CVector apex);
	// The same through the outlines of a face group of the axis BSP.
	void BuildGroupVolume(CObject3D* mesh, CFaceGROUP* group, float sign, float eps, CVector apex);

	// [SECTION] Face cutting (BSPVolumic_cut.cpp)
	// Cuts the first n pieces by planes k, k + 1, ... of planes; returns the piece count.
	int CutFacesMap(int k, CShortFaceMap* pieces, int n, float eps);
	int CutFaces(int k, CShortFaceMap* pieces, int n, float eps);
	// Cuts the pieces of faces tagged 2 x depth + side down the tree from node; start with (0, 0, root, eps).
	void InOut(int side, int depth, CBSPNode* node, float eps);
	void InOutNoMap(int side, int depth, CBSPNode* node, float eps);
	// InOut(0, 0, root, eps) to the same pieces, vertices and tags, faster down long chains of nodes (the tree
	// of a convex mesh); the vertices' used and dist are left undefined.
	void InOutChains(float eps);
	// The piece's centroid ends in a solid leaf (no tolerance; on a plane goes back); false for a null node.
	bool ShortFaceInside(CBSPNode* node, CShortFaceMap* piece);

	// [SECTION] Booleans (Boolean.cpp)
	// New mesh of the faces and pieces of A whose centroid is in B's solid (op 1) or not (any other op); null
	// when nothing is kept, when A and B do not touch, when memory for the cut runs out, or when the build of B's
	// tree or the cut's pieces would pass pieceLimit.
	CObject3D* Boolean(CObject3D* A, CObject3D* B, int op, float sign, float eps);
	// first: what Boolean would return; second: the other faces. Both null when first would be empty.
	void Boolean2Parts(CObject3D* A, CObject3D* B, int op, float sign, float eps, CObject3D** first,
	                   CObject3D** second);
	// A's face tags: -1 when no corner is in B's solid, else 0. Always true.
	bool tagBoolean(CObject3D* A, CObject3D* B, float sign);
	// Distinct planes of the tree of B's faces that touch A; 0 when none touch.
	int NumberOfPlanes(CObject3D* A, CObject3D* B, int, float sign, float);

private:
	void BuildChain(const CPlane* planes, int count);
	// The shared part of Boolean and Boolean2Parts; out2 null for Boolean.
	void BooleanCore(CObject3D* A, CObject3D* B, int op, float sign, float eps, bool optimise, CObject3D** out1,
	                 CObject3D** out2);
	bool CutPieces(CObject3D* A, float eps);
	// Hands the cut arrays back to the thread's store (kept for the next boolean) and clears the pointers.
	void DropCutArrays();
};

// Lets go of the calling thread's cut arrays and result scratch, which booleans keep from one to the next (a cut
// starts at the size the last one reached): the next boolean starts as on a fresh thread. The same results
// either way; only how often a cut is retried at a larger size differs.
void ReleaseBooleanScratch();

// Appends the triangle, or its pieces, to front and back.
void DecoupeTRIANGLE(float eps, CTriangle* t, float a, float b, float c, float d, CList<CTriangle>* front,
                     CList<CTriangle>* back);
// Retags the triangle and, when it straddles, rewrites it and appends two pieces at table[*count]. The pieces
// are appended only while *count + 2 <= capacity; false (triangle sent whole to its lone corner's side) when
// they would not fit.
bool DecoupeTRIANGLE_array(float eps, CTriangle2* t, float a, float b, float c, float d, CTriangle2* table, int* count,
                           int level, int* backCount, int* frontCount, int capacity);
bool maskequiv(int side, int level, int tag);
// Bounding box of the piece's calculated positions, from (10000, ...) and (-10000, ...).
void _Box(CShortFaceMap* piece, CVector* min, CVector* max);
// f and g nearly parallel, or an edge of f crossing g (calculated positions and normals). Not symmetric.
bool CalcFacesCollision(CFace* f, CFace* g);
// The faces' boxes, each enlarged 1.5 times about its centre, overlap.
bool CalcFacesCollisionTag(CFace* f, CFace* g);
bool _BoxBox(CVector& minA, CVector& maxA, CVector& minB, CVector& maxB);
