// Triangulation of outlines with holes: holes are joined to the outer outline by bridges that cross nothing,
// the joined outline is cut by ear clipping and the convex remainder is fanned. Every vertex used is copied once
// into the caller's output vertex array and every triangle written as a CShortFace.
//
// The outer outline runs clockwise seen from the side N points to and holes counter-clockwise; each emitted
// triangle (a, b, c) then has ((b - a) x (c - a)) . N <= 0, the winding of the mesh's own faces, so it faces the
// way N points. Not reentrant: every call writes the tolerance globals and SENS; main thread only.
#pragma once

#include <climits>
#include <cstdint>

#include "base/List.h"
#include "base/Vector.h"
#include "mesh/Figure.h"

struct CVertex;

// One emitted triangle, read back into CFace records field for field.
struct CShortFace {
	int i0 = 0, i1 = 0, i2 = 0; // output vertex indices (the outline's own in TriangularisationSimplePreserve)
	short nT = 0;
	short nT2 = 0;
	int nL = 0;
	int nL2 = 0; // written only by the entries that take one
	short tag = 0;
	unsigned char sel = 0;
	CVertex* p0 = nullptr; // corner pointers of the light BSP; the triangulation leaves them alone
	CVertex* p1 = nullptr;
	CVertex* p2 = nullptr;
};

// Side tolerance of the edge-line tests (SMALLF) and minimum edge length, crossing margin and fan-check area
// (SMALLF2); refreshed from SMALLF and SMALLF2 at the start of every call. Main thread only.
extern float SMALLF_TRIANGULARISATION;
extern float SMALLF_TRIANGULARISATION2;
// Which side of an edge line counts as beyond it: 1 the positive side, anything else the negative one.
extern int SENS;
// Non-zero: the closing fan starts at the first corner that gives only well-shaped triangles.
extern int OPTIMIZE_FORDEGEN;

// Room left in the output arrays. The public entries write without limit as their callers size the arrays;
// the re-meshing passes its own room and a call that would overrun it stops and fails.
struct CTriangulationRoom {
	int maxV = INT_MAX;
	int maxF = INT_MAX;
};

// Outer outline and holes; consumes and empties the list. False for an empty list, when the closing fan holds a
// triangle wound against N, or when the room ran out.
bool Triangularisation0(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                        int* nF, int nT, int nT2, int nL, unsigned char sel, int tag);
bool Triangularisation(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                       int* nF, int nT, int nT2, int nL, unsigned char sel);
bool Triangularisation2(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                        int* nF, int nT, int nT2, int nL, int nL2, unsigned char sel, int tag);
// One outline without holes; the outline loses the points of the ears it cuts.
bool TriangularisationSimple(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV, int* nF,
                             int nT, int nT2, int nL, unsigned char sel, int tag);
bool TriangularisationSimple(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV, int* nF,
                             int nT, int nT2, int nL, int nL2, unsigned char sel);
bool TriangularisationSimple2(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                              int* nF, int nT, int nT2, int nL, int nL2, unsigned char sel, int tag);
// As TriangularisationSimple, but an ear joins two corners of one vertex tag (0 or 1) to one of the other.
bool TriangularisationSimpleTag(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                                int* nF, int nT, int nT2, int nL, unsigned char sel, int tag);
// Writes only the outline's own indices into i0..i2 of the faces; copies no vertex and reports nothing.
void TriangularisationSimplePreserve(CVertex* V, CFigure* outline, CVector N, CShortFace* outF, int* unused, int* nF);

// The forms the re-meshing uses, with the room of its work arrays.
bool Triangularisation0Room(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                            int* nF, int nT, int nT2, int nL, const int* nL2, unsigned char sel, int tag,
                            const CTriangulationRoom& room);

// Does the segment from vertex a to vertex b meet an edge of fig (edges at a or b are skipped)? inclusive: a
// touch counts; otherwise only a proper crossing.
bool TRIANGULARISATION_NouveauSegmentIntersectionnant(CVertex* V, CFigure* fig, CVector N, int a, int b,
                                                      bool inclusive);
// Does a point of fig (other than a, b, c and points within SMALLF_TRIANGULARISATION2 of them) lie in the
// triangle (a, b, c), boundary included?
bool TRIANGULARISATION_PointsInsideTriangle(CVertex* V, CFigure* fig, CVector N, int a, int b, int c);
// How many points of fig coincide with vertex p (within SMALLF2), the first point counted twice.
int FIGURE_Recurence(CFigure* fig, CVertex* V, int p);
// 1 when p is repeated in fig or is the tip of a spike prev - p - next; else 0.
int FIGURE_Recurence(CFigure* fig, CVertex* V, int p, int prev, int next);
