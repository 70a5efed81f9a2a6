// Polygon outlines: CFigure, a closed cyclic list of vertex indices (the last point joins the first), with its
// copying and splicing, its orientation test through a reduced hull, and the point-removal passes.
//
// In-plane tests never drop a coordinate: the line through A and B in the plane of normal N is the plane that
// holds A, B and N, with unit normal N x (B - A), and a point's side is its signed distance to that plane.
// Positions are the vertices' Stok. Outlines handed to the triangulation run clockwise about N (seen from the
// side N points to), holes counter-clockwise. Indices are not checked against the vertex array: the caller's
// contract. An outline belongs to one thread at a time; scans leave its cursor null.
#pragma once

#include "base/List.h"
#include "base/Vector.h"

struct CVertex;

class CFigure : public CList<int> {
public:
	int BridgeOuter = 0; // position in the outer outline after which this hole is spliced in
	int BridgeHole = 0;  // position in this outline where the splice starts

	using CList<int>::Add; // appending one point stays available beside the splice

	// Replaces this outline by a copy of src, point for point (src's cursor is used).
	void Copy(CFigure* src);
	// Replaces this outline by src reversed.
	void InvCopy(CFigure* src);
	// Splices the whole of hole in after position at, starting and ending at hole[start], then back to the point
	// at 'at': each bridge doubles its two ends. Does nothing on an empty outline.
	void Add(int at, CFigure* hole, int start);
	// True when the outline turns counter-clockwise seen from the side N points to, times sign; false for an
	// empty outline.
	bool Sens(int sign, CVertex* vertices, CVector N);
	// One pass that drops every point whose outgoing edge has outline points strictly on both sides.
	void ConvexHull(CVertex* vertices, CVector N);
	// True when no point of other lies inside this outline (2D BSP, BSP2D.cpp).
	bool Disjoint(CVertex* vertices, CVector N, CFigure* other);

	// Point-removal passes; they may leave fewer than three points (callers test the count).
	// Coincident points, straight-on points and points where the outline doubles back.
	void OptimizeFrom(CVertex* vertices);
	// How many points OptimizeFrom would leave, the outline staying as it is.
	int CountAfterOptimizeFrom(const CVertex* vertices) const;
	// As OptimizeFrom, only where the tag2 of a point and both neighbours are all 0 or all 1.
	void OptimizeFromPreserve(CVertex* vertices);
	// Coincident points, then collinear ones with a threshold that tightens along long edges.
	void preOptimizeFrom(CVertex* vertices);
	// Coincident points and spikes; straight-on points stay.
	void OptimizeHugeFrom(CVertex* vertices);
};

// Factors of SMALLF in the collinearity threshold and the coincidence distance of OptimizeFrom and
// OptimizeFromPreserve; 1 unless a pass changes them. Main thread only. (COEF_MUL_OPTIMIZEFROM is in Object3D.h.)
extern float COEF_MUL_OPTIMIZEFROM_LOCAL;

// True when the line through vertices a and b in the plane of normal N has outline points (other than a and b,
// by index) farther than SMALLF_TRIANGULARISATION on both sides. False for an empty outline.
bool TRIANGULARISATION_PlanSecant2(CVertex* vertices, CFigure* fig, CVector N, int a, int b);
// True when some point other than a and b lies beyond the plane (pa, pb, pc, pd) on the side SENS selects.
bool TRIANGULARISATION_PlanSecant(CVertex* vertices, CFigure* fig, float pa, float pb, float pc, float pd, int a,
                                  int b);
