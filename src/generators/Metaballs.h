// CMetaballs: an implicit field of balls and tubes, polygonised at an iso-value by marching tetrahedra on a grid
// restricted to the neighbourhood of its primitives, into a CObject3D and optionally a CVertexBuffer.
#pragma once

#include <cstdint>

#include "base/Vector.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"

struct CMetaball {
	CVector center;
	float weight = 0.0f;
	int sub = 0; // 0 adds, 1 subtracts
};
static_assert(sizeof(CMetaball) == 20);

struct CMetaballTube {
	CVector a, b;               // end points
	float ra = 0.0f, rb = 0.0f; // radius at each end
	int sub = 0;
};
static_assert(sizeof(CMetaballTube) == 36);

constexpr int METABALLS_MAX_PRIMITIVES = 4096; // balls, and tubes; more are dropped
constexpr int METABALLS_MAX_VERTICES = 262144; // per result; polygonising stops there
constexpr int METABALLS_MAX_TRIANGLES = 262144;
constexpr int64_t METABALLS_MAX_GRID_POINTS = int64_t(1) << 26; // a larger grid polygonises nothing

// Large (about 230 KB of primitives): made on the heap. One generation at a time, main thread.
class CMetaballs {
public:
	float precision = 0.0f; // kept, read by nothing
	float isoValue = 0.0f;
	CMetaball balls[METABALLS_MAX_PRIMITIVES];
	int nBalls = 0;
	CMetaballTube tubes[METABALLS_MAX_PRIMITIVES];
	int nTubes = 0;
	uint8_t centerResult = 1; // move the result's vertex mean to the origin
	uint8_t buildBuffer = 1;  // also fill vb
	float* grid = nullptr;    // the sampled field; only inside Calculate
	uint8_t bufferNormals = 1;
	CObject3D object; // the result
	CVertexBuffer vb; // the optional result buffer
	CVector center;   // translation removed from the result
	int maxIterations = 4;
	int weldStart = 0;
	int gridMin[3] = {0, 0, 0}, gridMax[3] = {0, 0, 0};
	CVector boundMin, boundMax;
	int edgeCache[8][8] = {};
	int mirror = 0;
	int cubeX[8] = {}, cubeY[8] = {}, cubeZ[8] = {};
	CVector cornerPos[8];
	float cornerPot[8] = {};
	CVector* verts = nullptr; // only inside Calculate
	int nVerts = 0;
	int* tris = nullptr; // three per triangle; only inside Calculate
	int nTris = 0;
	float cellSize = 0.0f;
	int cornerX[8] = {}, cornerY[8] = {}, cornerZ[8] = {};
	int built = 0;
	uint16_t* stamps = nullptr; // only inside Calculate
	uint16_t stamp = 0;
	float boundInit = 100000.0f;

	CMetaballs() = default;
	~CMetaballs();
	CMetaballs(const CMetaballs&) = delete;
	CMetaballs& operator=(const CMetaballs&) = delete;

	// Primitives beyond the capacity are dropped.
	void AddMetaball(CVector c, float w);
	void SubMetaball(CVector c, float w);
	void AddMetaballTube(CVector a, CVector b, float ra, float rb);
	void SubMetaballTube(CVector a, CVector b, float ra, float rb);
	void SetEquipotentielle(float iso, float p);
	// The field at p (infinite on a primitive).
	float Potentiel(CVector& p);
	// Unit normal at p pointing toward lower field values (out of the volume).
	CVector Gradiant(CVector& p);
	// Index of the welded surface vertex on edge ab; -1 once the vertex capacity is reached.
	int EquiPotentielle(CVector& a, CVector& b, float pa, float pb);
	void Init();
	// Polygonises; the number of grid cells, or -1 (and an empty mesh) for an empty field or a grid beyond the
	// budget.
	int Calculate();
	void Free();
	int UploadVertices(CVector& p);
	int CalculateIntersectionSegment(int i, int j);
	void UploadTriangle(int t, int i, int j, int k);
	void UploadQuad(int t, int i, int j, int k, int l);

private:
	bool full = false; // a work array reached its capacity during this Calculate
	void CalcTetrahedron(int c0, int c1, int c2, int c3);
	void CalcTetrahedronTri(int c0, int c1, int c2, int c3);
	void Emit(int i, int j, int k);
	void EmptyResult();
};

// Squared distance.
float dist(CVector& a, CVector& b);
// Squared distance from p to segment ab.
float DistancePointSegment(CVector& p, CVector& a, CVector& b);
// The tube radius at p's projection on ab.
float PotentielPointSegment(CVector& p, CVector& a, CVector& b, float ra, float rb);
