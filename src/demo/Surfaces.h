#pragma once
// The iso-surface mesher of the Mandel effect: marching tetrahedra over a box of integer grid points, five
// tetrahedra a cell in mirrored cells, surface points placed by bisection, shared inside a cell by an edge cache and
// merged with the recently made vertices through a sliding window of PLANK vertices.
// Globals: PLANK (shared by every CSurfaces object, so two runs must not overlap). Main thread only.
#include "base/Vector.h"
#include "mesh/Object3D.h"

#include <cstdint>
#include <vector>

// Length of the vertex-merge window; every Calculate run sets it to (x1 - x0) x (y1 - y0) of its box.
extern int PLANK;

// The arrays' length: vertices and triangles of one mesh.
constexpr int SURFACES_CAPACITY = 2097152;

// Escape test of a quadratic 3D fractal in single precision: 10 when one of the first n points of the orbit of
// (x, y, z) has a squared length of at least 2, else 0 (0 for n <= 0).
float function(int n, float x, float y, float z);

class CSurfaces {
public:
	float weight = 0.0f; // hundredth of SetEquipotentielle's second argument; the fixed field ignores it
	float level = 0.0f;  // iso-level: above it is the high side, below it the low side
	CObject3D mesh;      // the output, named "Surfaces"
	int edgeCache[8][8]; // vertex of the edge between corners i and j of the current cell, -1 while not made
	int cellParity = 0;
	int windingSense = 1;
	int cornerX[8] = {}, cornerY[8] = {}, cornerZ[8] = {};
	CVector cornerPos[8];
	float cornerValue[8] = {};
	CVector* vertices = nullptr;
	int nVertices = 0;
	int* triA = nullptr;
	int* triB = nullptr;
	int* triC = nullptr;
	int nTriangles = 0;
	float cellSize = 1.0f;
	int baseX[8] = {}, baseY[8] = {}, baseZ[8] = {};
	int built = 0;
	// Length of the arrays the next Init allocates (only while they are not allocated); a run that would pass it
	// stops, sets the mesh's counts to 0 and logs.
	int capacity = SURFACES_CAPACITY;
	bool overflowed = false; // set by a run that reached the capacity, cleared by Init
	// The field that is sampled and bisected: the fractal, unless a test measures the mesher on another.
	float (*field)(int n, float x, float y, float z) = function;

	CSurfaces();
	~CSurfaces();
	CSurfaces(const CSurfaces&) = delete;
	CSurfaces& operator=(const CSurfaces&) = delete;

	// Allocates the arrays when they are missing and empties the lists; the text is not read. Always true.
	bool Init(char* unused);
	void SetEquipotentielle(float level, float weight);
	float Potentiel(int unused, CVector* p);
	CVector Gradiant(CVector* p);
	// Index of the surface vertex on a-b, by five bisection steps and the merge window. A negative va is replaced
	// by the field at a.
	int EquiPotentielle(int unused, CVector* a, CVector* b, float va, float vb);
	// Merges p into the vertex list by the window rule; the index found or made, -1 when the list is full.
	int UploadVertices(CVector* p);
	int CalculateIntersectionSegment(int, int, int, int, int i, int j);
	void UploadTriangle(int k, int first, int second, int third);
	// Both kinds of surface of the tetrahedron a, b, c, d seen from a (the first call of a tetrahedron's row).
	int CalcTetrahedron(int, int, int, int, int a, int b, int c, int d);
	void chg(int i, int j);
	// Polygonises the grid points x0..x1, y0..y1, z0..z1 (inclusive) at world positions (x, y, z) x cellSize;
	// depth 0 builds the mesh at the end, a negative depth refines every crossed cell and builds the mesh once, at
	// the end of this outermost run. Returns the number of cells of the box.
	int Calculate(int depth, int x0, int y0, int z0, int x1, int y1, int z1);
	void Free();

private:
	int Run(int depth, int x0, int y0, int z0, int x1, int y1, int z1);
	void BuildMesh();
	bool Crossed(int i, int j) const;
	int FlipBit(int k) const;
	int Edge(int i, int j);
	// The lone-corner triangle of a (the second to fourth calls of a row).
	void LoneCorner(int a, int b, int c, int d);
	void AppendTriangle(int a, int b, int c);
	// The merge window's search through a hash of the vertices by cells of a few tolerances: the same index as the
	// scan of the whole window, the lowest within the tolerance, found among the vertices of the cells around p.
	int FindInWindow(const CVector& p, float tolerance);
	void IndexVertex(int i);
	size_t CellBucket(double cx, double cy, double cz) const;
	void ForgetIndex();
	std::vector<int> cellHead; // the highest vertex of each bucket, -1 when none
	std::vector<int> cellNext; // the next lower vertex of the same bucket, -1 when none
	double indexCell = 0.0;    // the cells' edge the index was made with, 0 while there is none
	int indexed = 0;           // the vertices [0, indexed) are in the index
	const CVector* indexedArray = nullptr;
};
