// The plant generator: CVegetalParams (what a plant is grown from), CVegetalRecord (the plant as a scene file keeps
// it) and CVegetal (one build of a plant: a mesh and a vertex buffer per level), with its three recursive shape
// builders (Vegetal_builders.cpp). Main thread only: the plants draw from the shared random table in turn.
#pragma once

#include <cstdint>

#include "base/Vector.h"
#include "generators/Generator.h"
#include "generators/RandomManager.h"

class CMetaballs;
class CVertexBuffer;
class C3DAPIBASE;

// The four effects every plant draws with, made from the texts below on first need and kept until the
// program ends: trunk and leaves, each still or swaying (blended between the world and the sway matrix).
extern CVertexBuffer* _gen_vegetal_effect_tronc;
extern CVertexBuffer* _gen_vegetal_effect_feuilles;
extern CVertexBuffer* _gen_vegetal_effect_tronc_blend;
extern CVertexBuffer* _gen_vegetal_effect_feuilles_blend;
extern const char* const script_tronc;
extern const char* const script_feuilles;
extern const char* const script_tronc_blend;
extern const char* const script_feuilles_blend;

constexpr int VEGETAL_LEVELS = 10;          // level slots: levels runs 0 to 9
constexpr int VEGETAL_ACCUMULATOR = 50000;  // vertices and faces of one level
constexpr int VEGETAL_MAX_CHILDREN = 50000; // more children than a level holds faces never all add something
// Children a generation tries in all: a nine-level plant tries some 30,000 at branching 1 and 200,000 at 5,
// while a record asking for thousands of children per branch would try them at every level below, without end.
constexpr int VEGETAL_MAX_CHILD_TRIES = 1000000;

// The bounds a generation of this thread works within, read at the start of each: at most the ones above (a larger
// value is taken as those). A caller that grows thousands of plants a second and needs none of them whole (a
// fuzzer) lowers them; every bound is then met sooner, by the same paths.
struct CVegetalLimits {
	int levelCapacity = VEGETAL_ACCUMULATOR;  // vertices and faces of one level; below 1 taken as 1
	int childTries = VEGETAL_MAX_CHILD_TRIES; // below 0 taken as 0
};
CVegetalLimits& VegetalLimits();

struct CVegetalParams {
	int levels = 0; // index of the last level (the leaves); taken within 0 .. 9
	float extra = 0.0f;
	float lengthRatio = 0.0f;
	float radiusRatio = 0.0f;
	float branching = 0.0f;
	float leafSize = 0.0f;
	int segments = 0;
	int spread = 0; // degrees
	float childStart = 0.0f;
	CRandomManager* random = nullptr;
	int leafLevel = 0;
	float wave = 0.0f;
	float reserved[6] = {};
};

// The plant record of a scene: 28 values of 4 bytes.
struct CVegetalRecord {
	int levels;
	float extra, lengthRatio, radiusRatio, branching, leafSize;
	float segments, spread; // truncated into the ints of the parameters
	float childStart;
	float size; // length of the trunk
	int leafLevel;
	float wave;
	float reserved[6];
	int textures[5];
	int bumps[5];
};
static_assert(sizeof(CVegetalRecord) == 112, "the plant record is stored as 28 four-byte values");

// A stored float as the int it holds, toward zero; a value no int holds saturates (NaN gives 0).
int VegetalRecordInt(float f);
// The parameters a stored record grows: segments and spread truncated by VegetalRecordInt, every other field as
// stored (the generator takes each int field's whole range), the random source hazard.
CVegetalParams VegetalParamsOf(const CVegetalRecord& r);

class CVegetal {
public:
	int cloned = 0; // shares the meshes and buffers of another plant
	C3DAPIBASE* api = nullptr;
	CObject3D* objects[VEGETAL_LEVELS] = {};
	CVertexBuffer* buffers[VEGETAL_LEVELS] = {};
	CGenerator* generators[VEGETAL_LEVELS] = {}; // only during gen
	CVegetalParams* params = nullptr;            // owned by the scene
	int textures[VEGETAL_LEVELS] = {};
	int bumps[VEGETAL_LEVELS] = {};
	int totalFaces = 0, totalVertices = 0;
	int childTries = 0; // of this generation, against tryLimit
	int capacity = VEGETAL_ACCUMULATOR;      // of a level, this generation (from VegetalLimits)
	int tryLimit = VEGETAL_MAX_CHILD_TRIES;  // children this generation may try (from VegetalLimits)
	CVector position;
	CObject3D* spare = nullptr; // owned
	int mode = 0;               // 1: the swaying form
	CVector distort;            // degrees
	float box[9] = {};          // written by the scene's lighting
	uint8_t boxValid = 0;
	CVector leafMin, leafMax;
	CVector allMin, allMax;
	int leavesOnly = 0;
	CMetaballs* metaballs = nullptr; // only during gen
	int useMetaballs = 0;

	// Builds the plant: flag 0 the first builder (fine metaball grid), 1 the second (coarse grid).
	void gen(CVegetalParams* p, float size, int seed, int flag);
	// 1 when the two parameter sets and sizes build the same plant.
	int isClone(CVegetalParams* a, float sa, CVegetalParams* b, float sb);
	// Shares src's meshes, buffers, texture numbers and bounds.
	void clone(CVegetalParams* p, CVegetal* src);
	// Frees the level meshes (a clone only forgets them) and the spare mesh; buffers stay.
	void freeUnusefullStuffs();
	// Frees meshes and buffers (a clone only forgets them).
	void clean();
	void setTex(int t0, int t1, int t2, int t3, int t4);
	void setBump(int b0, int b1, int b2, int b3, int b4);
	void setMode(int m) { mode = m; }
	void setDistort(float x, float y, float z) { distort.Init(x, y, z); }
	// [SECTION] Drawing (Vegetal_draw.cpp): level by level through api, lit by the direction -lightDir.
	void draw(CVector camera, CVector lightDir, CVector ambient, CVector color);
	void draw(CVector camera, CVector lightDir);

	// [SECTION] Shape builders (Vegetal_builders.cpp)
	void recurs(int L, CVector P, CVector D, float len);
	void recurs2(int L, CVector P, CVector D, float len);
	void recursMeta(int L, CVector P, CVector D, float len);

private:
	// The leaf square of the generation under way, made at its first leaf and placed for every leaf after it
	// (a mesh object made and freed per leaf was most of a leafy build).
	CObject3D* leafMesh = nullptr;

	int Levels() const;
	void CreateEffects();
	void Build(int builder, int L, CVector P, CVector D, float len);
	bool Leaf(int L, CVector M, CVector Dn);
	bool LeafCluster(int L, CVector M, CVector Dn);
	bool Tube(int builder, int L, CVector P, CVector Dn, float len, float r, float rTop);
	bool MetaBody(int L, CVector P, CVector Dn, float len, float r, float rTop);
};
