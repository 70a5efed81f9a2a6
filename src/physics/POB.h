// One node of an oriented-box tree. The physics engine builds and walks the trees; the mesh's physical record
// reads the root's half extents for its inertia tensor and frees whole trees (nodes come from new).
#pragma once

#include "base/Vector.h"

// Node kinds held in CPOB::nodeKind.
enum : unsigned char {
	POB_TREE = 1,    // inner node: its box bounds child1 and child2
	POB_CLOSING = 2, // a single box, leaf of a tree
	POB_CHAIN = 3,   // one box of a chain that goes on in child1 and ends with a POB_CLOSING box
	POB_MULTI = 4    // a box bounding the chain or list that follows in child1
};

class CPOB {
public:
	unsigned char nodeKind = POB_CLOSING;
	CVector centre;  // box centre, in the coordinates of the mesh it was fitted to
	CVector axis[3]; // unit axes, in the order the fit produced them
	// Bounds along each axis measured from centre: the upper one is the half extent; the lower one is its
	// negative except in the asymmetric fit of CPOBGenerator::POBFromEvictNT. The tests read halfExtent only.
	float halfExtent[3] = {0.0f, 0.0f, 0.0f};
	float lowExtent[3] = {0.0f, 0.0f, 0.0f};
	CPOB* extra = nullptr;  // owned; set by no builder
	CPOB* child1 = nullptr; // POB_TREE: first child; POB_CHAIN and POB_MULTI: the next node
	CPOB* child2 = nullptr; // POB_TREE: second child
	int leafCount = 0;      // on a root: its leaves; on a leaf of POBFrom2F: its index; 0 where no builder writes it

	// One world-axis box at the origin of full sizes sx, sy, sz, a leaf; extra and leafCount are kept.
	void InitCube(float sx, float sy, float sz) {
		axis[0].Init(1.0f, 0.0f, 0.0f);
		axis[1].Init(0.0f, 1.0f, 0.0f);
		axis[2].Init(0.0f, 0.0f, 1.0f);
		centre.Init(0.0f, 0.0f, 0.0f);
		halfExtent[0] = sx * 0.5f;
		halfExtent[1] = sy * 0.5f;
		halfExtent[2] = sz * 0.5f;
		for (int k = 0; k < 3; k++) lowExtent[k] = -halfExtent[k];
		child1 = child2 = nullptr;
		nodeKind = POB_CLOSING;
	}
};
