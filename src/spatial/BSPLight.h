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

class CDataContainer;
class CDataReader;
struct CShortFace;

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
	int workVertexCount = 0;
	float tesselateValue = 1.0f;
	int shadowHit = 0;
	uint8_t sharedTrees = 0; // 1 when the roots of trees belong to another light (Duplicate)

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
	// p lit with the occluder planes (tag 0) left out: inside the shadow volume's sides on either side of the
	// occluder counts as not lit.
	static bool RootExtShadowVolume(const CBSPLightNode* root, const CVector& p);
	static bool RootShadowedFace(const CBSPLightNode*, const CShortFace*) { return true; }
	// A grid of 16 x 16 to 1200 x 1200 samples over the quad (the sides D-C and B-C not included); true at
	// the first sample that is not lit, and for a null root.
	static bool RootShadowedQuad(const CBSPLightNode* root, const CVector& A, const CVector& B, const CVector& C,
								 const CVector& D);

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
bool CotePlusTriangle(CTriangle* t, float a, float b, float c, float d);
// 1 group in front, 2 behind or skipped (tagged or empty), 3 spanning.
int TestSurface(CTriangles* splitter, CTriangles* group);
