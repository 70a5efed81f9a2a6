// The shadow of one light as a list of BSP trees of planes (CBSPLight), the planar triangle groups the
// trees are built from (CTriangle, CTriangles) and the triangle cutter of the build.
//
// Side rule of every light tree: a point whose signed distance a x + b y + c z + d is at least -SMALLF is in
// front; anything else, NaN included, is behind. A tree's shadow lies in front of its planes.
#pragma once

#include <cstdint>

#include "base/List.h"
#include "base/Plane.h"
#include "base/Vector.h"
#include "mesh/Object3D.h"
#include "mesh/Triangulation.h" // CShortFace

class CDataContainer;
class CDataReader;

struct CTriangle {
	CVector p0, p1, p2; // in winding order
};

struct CTriangles {
	CList<CTriangle> triangles;
	CVector normal; // any length; the builder normalises it
	CVector point;	// a point of the plane
	int tag = 0;	// low byte becomes the split node's tag; the scene gives occluders 0 and shadow sides 1

	CTriangles() = default;
	CTriangles(const CTriangles& o) { *this = o; }
	CTriangles& operator=(const CTriangles& o) {
		if (this == &o) return *this;
		triangles.Free();
		for (CElement<CTriangle>* e = o.triangles.First; e; e = e->next) triangles.Add(e->value);
		normal = o.normal;
		point = o.point;
		tag = o.tag;
		return *this;
	}
};

constexpr uint8_t BSPLIGHT_SHADOW = 0;
constexpr uint8_t BSPLIGHT_LIT = 1;
constexpr uint8_t BSPLIGHT_SPLIT = 255;

struct CBSPLightNode {
	uint8_t kind = BSPLIGHT_LIT; // 255 split node, 1 lit leaf, 0 shadow leaf
	uint8_t tag = 0;
	int16_t index = 0; // preorder number, written when a tree is numbered for saving or loaded
	CBSPLightNode* front = nullptr;
	CBSPLightNode* back = nullptr;
	CPlane plane; // unit normal; only meaningful in split nodes
};

// Limits of the chunk: tree and record counts are 16 bits and the reader holds one tree in a table of
// this many nodes.
constexpr int BSPLIGHT_MAX_TREES = 65535;
constexpr int BSPLIGHT_MAX_NODES = 30000;

class CBSPLight {
public:
	int nodeCounter = 0;
	CBSPLightNode* root = nullptr; // made by the last Build; not in trees, not freed by Free
	CList<CBSPLightNode*> trees;   // roots in the order added; a root may be null
	CList<CPlane> planes;		   // distinct planes gathered by PlaneList
	// Working data of face cutting and mesh lighting. Every operation that fills them empties them again
	// before it returns, except the cutters, whose callers do.
	CList<CVertex> workVertices; // rest and transformed positions and both texture sets of the pieces' corners
	CList<CShortFace> litFaces, shadowFaces, cutFaces, facesToCut;
	int workVertexCount = 0;
	float tesselateValue = 1.0f;
	int shadowHit = 0;
	uint8_t sharedTrees = 0; // 1 when the roots of trees belong to another light (Duplicate)
	int lightObject = -1;    // world object that holds the light, set by the scene's builder; -1 none

	// [SECTION] Building (BSPLight.cpp)
	void Add(CList<CTriangles>* groups, CVector& light);
	CBSPLightNode* Build(CList<CTriangles>* groups, CVector& light);
	CBSPLightNode* BuildNode(CList<CTriangles>* groups, CVector& light);

	// [SECTION] Point queries. Lighted moves only this light's trees cursor; the Root queries write nothing,
	// so any number of threads may descend one shared tree.
	bool Lighted(CVector& p);
	static bool RootLight(const CBSPLightNode* root, const CVector& p);
	static bool RootShadow(const CBSPLightNode* root, const CVector& p);

	void PlaneList(CBSPLightNode* root);

	// [SECTION] Shadow tests of larger things than points (BSPLight_shadow.cpp); they read only the tree.
	// p lit with the occluder planes (tag 0) left out: at an occluder plane both sides are tried, front first,
	// and p is lit when either leads to a lit leaf; side planes (tag 1) go by the side rule, any other tag lights
	// nothing. It does not tell the inside of the shadow volume's sides: in a tree built the scene's way the
	// occluder plane comes last with a lit leaf behind it, so every point answers lit, behind the occluder too.
	static bool RootExtShadowVolume(const CBSPLightNode* root, const CVector& p);
	static bool RootShadowedFace(const CBSPLightNode*, const CShortFace*) { return true; }
	// A grid of 16 x 16 to 1200 x 1200 samples over the quad (the sides D-C and B-C not included); true at
	// the first sample that is not lit, and for a null root.
	static bool RootShadowedQuad(const CBSPLightNode* root, const CVector& A, const CVector& B, const CVector& C,
								 const CVector& D);
	// A sample every 1/8 unit along each edge of the mesh's edge list (FaceEdges, from
	// CalculateSphereFaceOnCoef1) is not lit; updates the mesh's calculated positions. False without edges.
	static bool ObjectInShadow(const CBSPLightNode* root, CObject3D* mesh);
	// Some part of the mesh's faces, at their rest positions, reaches a shadow leaf of root. False for a
	// null root, a root that is a leaf and a mesh without faces. Uses the working lists: one thread per light.
	bool TestIfShadows(CObject3D* mesh, CBSPLightNode* root, CVector& position);
	bool TestIfShadowsExt(CObject3D* mesh, CBSPLightNode* root, CVector& position) {
		return TestIfShadows(mesh, root, position);
	}

	// [SECTION] Cutting face pieces along the trees (BSPLight_cut.cpp). One thread per light.
	// Cuts by planes level, level + 1, ... of planes; the final pieces are appended to cutFaces.
	void CutFaces(int level, CList<CShortFace>* pieces);
	// The same in place on pieces (count of them); cutFaces is replaced by the final list. Corners count as
	// front from SMALLF x tolerance.
	void CutFacesFast(int level, CList<CShortFace>* pieces, int count, float tolerance);
	// Cuts the pieces down the tree from node into litFaces and shadowFaces.
	void ApplyToFaces(CBSPLightNode* node, CList<CShortFace>* pieces);
	// shadowHit = 1 as soon as some part of the pieces reaches a shadow leaf; the caller clears it first.
	void ApplyToFacesGruged(CBSPLightNode* node, CList<CShortFace>* pieces);
	// Sorts already cut pieces by their centroid: lit ones to litFaces, shadowed ones to shadowFaces
	// with the mask bit removed.
	void ShadowTraitment(CBSPLightNode* node, CList<CShortFace>* pieces, float, int mask);
	// True (mask bit removed from the piece's tag) when the piece's centroid ends on a shadow leaf.
	bool FaceShadowTraitment(CBSPLightNode* node, CShortFace* piece, float, int mask);

	// [SECTION] Lighting meshes (BSPLight_lighting.cpp). Each returns a new mesh the caller ends with
	// DeleteMesh; the given mesh stays the caller's. One thread per light.
	CObject3D* BspApply(CObject3D* mesh, int mask, CVector& position);
	CObject3D* BspDirectionnalApply(CObject3D* mesh, int mask, CVector& direction);
	CObject3D* RootApply(CBSPLightNode* root, CObject3D* mesh, int mask, CVector& position);
	CObject3D* RootApplyDirectionnal(CBSPLightNode* root, CObject3D* mesh, int mask, CVector& direction);
	CObject3D* Apply(CObject3D* mesh, int mask, CVector& position);

	// [SECTION] Lifecycle
	void Duplicate(CBSPLight* source);
	void Free();
	static void FreeNode(CBSPLightNode* n);
	void SetTesselateValue(float v) { tesselateValue = v; }

	// [SECTION] Chunk (BSPLight_chunk.cpp)
	// Writes nothing and returns false when a tree could not be read back (more than BSPLIGHT_MAX_NODES
	// nodes) or there are more than BSPLIGHT_MAX_TREES trees.
	bool SaveBsp(CDataContainer* dc);
	// Appends the chunk's trees. A malformed chunk (bad child numbers, too many nodes, data ending early, a
	// node that is not a tree node) adds nothing and gives false; the light keeps what it held.
	bool LoadBsp(CDataReader* dr);
	void NodeIndice(CBSPLightNode* root);
	void getNode(CBSPLightNode* root, int n, CBSPLightNode** out);
};

// The segment p-q reaches a shadow leaf; root not null.
bool __RootShadow(const CBSPLightNode* root, const CVector& p, const CVector& q);

// Leaf reached by a descent from root (not null).
const CBSPLightNode* BSPLightDescend(const CBSPLightNode* root, const CVector& p);

void DecoupeTRIANGLE3(float side, CTriangles*, CTriangles*, CTriangle* t, float a, float b, float c, float d,
					  CList<CTriangle>* front, CList<CTriangle>* back);
// The three corner indices are pairwise different.
bool Valid(CShortFace* piece);

// 1 at start; with 0 the lighting of a mesh keeps the mesh as it was before each tree. Main thread only.
extern uint8_t OPTIMIZE;
// Set to 1 when the re-triangulation of a lit mesh failed; nothing clears it. Written by the lighting.
extern uint8_t TRIANGULARISATION_ERROR;

bool CotePlusTriangle(CTriangle* t, float a, float b, float c, float d);
// 1 group in front, 2 behind or skipped (tagged or empty), 3 spanning.
int TestSurface(CTriangles* splitter, CTriangles* group);
