// A binary space partition of a plane by the edges of one outline. Each splitting line is kept as a 3D plane
// that contains the outline's normal N, so points are classified by their signed distance to it; the positive
// side of an edge is outside, which encloses the region of an outline running clockwise about N.
#pragma once

#include <cstdint>

#include "base/List.h"
#include "base/Vector.h"

class CFigure;
struct CVertex;

struct CBSP2DNode {
	uint8_t kind = 0;                             // 1 split node, 2 inside leaf, 3 outside leaf
	float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f; // split plane; (a, b, c) unit
	CBSP2DNode* left = nullptr;                   // positive side (distance > 0); owned
	CBSP2DNode* right = nullptr;                  // the rest; owned
};

struct CSegment {
	CVector A, B;
};

// A segment between two entries of the point table, with a value that travels with it.
struct CSegmenti {
	int i0 = 0, i1 = 0;
	int tag = 0;
};

// A local object of one call; nothing is shared or locked.
struct CBSP2D {
	static constexpr uint8_t SPLIT = 1, INSIDE = 2, OUTSIDE = 3;

	CBSP2DNode* root = nullptr;
	CList<CSegmenti> outside;  // pieces Apply found in outside leaves
	CList<CSegmenti> inside;   // pieces Apply found in inside leaves
	CVector* points = nullptr; // Apply reads segment ends here and appends cut points; the user supplies it
	int nPoints = 0;
	// Room of points. A cut that finds no room left keeps its segment whole, on the side of its start.
	int maxPoints = 0;
	CVector N;

	// Tree of the outline's edges in outline order. A tree already held is not released.
	void Build(CFigure* fig, CVertex* vertices, CVector& N);
	// Subtree of a list of segments; null for an empty list.
	CBSP2DNode* BuildNode(CList<CSegment>* segments);
	// True when P falls in an inside leaf below node (a distance of exactly 0 goes to the right); false without a
	// tree.
	bool Inside(CBSP2DNode* node, CVector& P);
	// Cuts the segments by the subtree and appends the pieces to outside and inside.
	void Apply(CBSP2DNode* node, CList<CSegmenti>* segments);
	void FreeNode(CBSP2DNode* node);
	void Free();
};
