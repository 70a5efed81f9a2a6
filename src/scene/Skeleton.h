// Skeletons: a tree of bones (CNode) that deforms one world object by matrix-palette skinning, and the tree
// (CTree) that owns its nodes, its two palettes and the state of its last key interpolation.
//
// - Palette entries are addressed by node id; a vertex in model space is carried by its bone's entry directly
//   (a node at rest gives the identity: there is no inverse bind matrix).
// - Every recursive walk visits a node once through the tree's visited flags, cleared when a walk starts at
//   the root; a child link back to the root is never followed. Walks are not reentrant.
// - A node holds its four 1,024-key tracks inline (about 53 KB): nodes live on the heap only.
// - Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/Matrix.h"
#include "base/Quaternion.h"
#include "base/Vector.h"

constexpr int NODE_KEYS = 1024;
constexpr int NODE_CHILDREN = 128;
constexpr int TREE_IDS = 4096;         // visited flags: ids at or above never take part in a walk
constexpr int TREE_STORED_NODES = 192; // the most nodes a chunk holds
constexpr int TREE_STORED_CHILDREN = 16;
constexpr int TREE_NAME_BLOCK = 6144;
constexpr int TREE_OLD_NAME_BLOCK = 4096;
constexpr int TREE_CHUNK_HEADER = 32;
constexpr int TREE_CHUNK_PER_NODE = 53448;

class CNode {
public:
	int32_t id;
	CVector pivot;
	CQuaternion quaternion;
	CVector euler; // degrees
	CVector scale;
	CVector translate;
	CVector alterationAmplitude; // degrees
	CVector alteration;          // degrees, written by the interpolations
	CQuaternion quaternionBackup;
	CVector eulerBackup;
	CVector scaleBackup;
	CVector translateBackup;
	char name[32];
	CQuaternion keyQuaternion[NODE_KEYS];
	CVector keyEuler[NODE_KEYS];
	CVector keyTranslate[NODE_KEYS];
	CVector keyScale[NODE_KEYS];
	CNode* parent;                  // not owned
	CNode* children[NODE_CHILDREN]; // not owned, in insertion order
	float cubeLength = 0.0f;
	float cubeRadii[4] = {};
	CVector cubeAxis;
	int32_t nbChildren;
	int32_t alterationPeriod; // counted in keys

	CNode(CNode* parent, int id);
	CNode(const CNode&) = delete;
	CNode& operator=(const CNode&) = delete;

	// false for a child already listed or a 129th child; the child's parent link is not set
	bool Add(CNode* child);
	// the last link moves into the child's slot
	void Del(CNode* child);
	int IndexNode(CNode* child) const;
	void SetId(int i) { id = i; }
	void SetPivot(float x, float y, float z) { pivot.Init(x, y, z); }
	void SetEuler(float x, float y, float z) { euler.Init(x, y, z); }
	void SetScale(float x, float y, float z) { scale.Init(x, y, z); }
	void SetTranslate(float x, float y, float z) { translate.Init(x, y, z); }
	void SetQuaternion(CQuaternion& q) { quaternion = q; }
};

// No constructor of its own beyond the member defaults: the loader's freshly created tree.
class CTree {
public:
	CNode* root = nullptr;
	CMatrix* palette = nullptr;     // new[], one world matrix per node id
	CMatrix* basePalette = nullptr; // new[], kept in the chunk
	CVector spareA, spareB;
	int32_t skinned = 0;
	int32_t paletteStamp = -1;
	int32_t keyA = 0, keyB = 0;
	float keyT = 0.0f;
	int32_t keyC = 0, keyD = 0;
	float blendWeight = 0.0f;
	float keyT2 = 0.0f;
	unsigned char twoAnims = 0;
	int32_t visited[TREE_IDS] = {};
	int32_t nPalette = 0;     // entries of palette and basePalette; ids at or above are computed, not stored
	unsigned char failed = 0; // sticky: a chunk read lost its framing or was malformed

	CTree() = default;
	CTree(const CTree&) = delete;
	CTree& operator=(const CTree&) = delete;

	// [SECTION] Walks (Skeleton.cpp)
	void ResetFlags();
	void GetNbEntries(CNode* node, int* count);
	void GetNodeById(CNode* node, CNode** out, int id);
	void GetNodeByName(CNode* node, CNode** out, char* name);
	void CalcMatrix(CMatrix& parentWorld, CNode* node);
	void MatrixPalette();
	void Apply(CMatrix& m, CNode* node);
	void Scale(CNode* node, float sx, float sy, float sz);
	void Scale(float sx, float sy, float sz) { Scale(root, sx, sy, sz); }
	void Translate(CNode* node, float tx, float ty, float tz);
	void Translate(float tx, float ty, float tz) { Translate(root, tx, ty, tz); }
	void GetScale_x(CNode* node, float* v);
	void GetScale_y(CNode* node, float* v);
	void GetScale_z(CNode* node, float* v);
	void GetMin_x(CNode* node, float* v);
	void GetMin_y(CNode* node, float* v);
	void GetMin_z(CNode* node, float* v);
	void GetMax_x(CNode* node, float* v);
	void GetMax_y(CNode* node, float* v);
	void GetMax_z(CNode* node, float* v);
	void Reset(CNode* node);
	void Fix(CNode* node);
	// Both free the skeleton the tree held first.
	void Biped();
	void Quadriped();
	void FitAndWeights(class CObject3D*) {}
	void Free();
	// true when the node takes part in the walk now (the walk rule's first two steps)
	bool Enter(CNode* node);
	// the node of id, or null (one fresh lookup walk)
	CNode* Node(int id);
	// (largest id reached) + 1, 0 without root
	int Count();

	// [SECTION] Keys and interpolation (Skeleton_keys.cpp). Key indices outside 0..1023 do nothing.
	void StoreKey(int k);
	void ReadKey(int k);
	void BackupKey();
	void RestoreKey();
	void CleanKey(int k);
	void ResetAlteration();
	void InterpolateKeys(int a, int b, float t);
	void InterpolateKeysTwoAnim(int a, int b, float t1, int c, int d, float t2, float w);
	void Fix2Eulers();
	void Fix2Quats();
	void FixThePose();
	void AddLengthBonesAfterNode(CNode* node, float length);

	// [SECTION] Chunk and memory image (Skeleton_chunk.cpp)
	bool ValidZeb();
	void Save(FILE* file);
	// On a malformed or short chunk: false, the tree empty and failed set.
	bool Load(FILE* file, int version);
	int Store(char* buffer);
	// length: the bytes of the image; reads never pass it
	bool Read(char* buffer, int length);
	bool Sanitize(int* remap);

private:
	template <class F> void Walk(CNode* node, F&& work);
	void Template(const float pivots[17][3]);
	template <class Source> bool ReadChunk(Source& src, int version, bool image);
	template <class Sink> void WriteChunk(Sink& sink);
};

// Deletes every node of one node array (256 slots) and nulls the slots.
void ZEBFREENODEARRAY(CNode** array);

// Cursor copies for memory images: size x count bytes, the cursor advanced by as many.
void memread(void* dst, int size, int count, char* src, int* cursor);
void memwrite(void* src, int size, int count, char* dst, int* cursor);
// (x if x > 0, else x + 1) minus x truncated toward zero: 1 for 0 and for negative whole numbers
float mod1(float x);
// Euler angles (degrees) of identity . RotationDegre(euler) . Mq(q)
void CNVEulers(CVector& euler, CQuaternion& q, CVector* out);
// Euler angles (degrees) of inverse(b) . a
void CNVEulers2(CMatrix& a, CMatrix& b, CVector* out);
