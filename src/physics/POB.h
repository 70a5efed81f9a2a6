// One node of an oriented-box tree. The physics engine builds and walks the trees; the mesh's physical record
// reads the root's half extents for its inertia tensor and frees whole trees (nodes come from new).
#pragma once

#include "base/Vector.h"

// Node kinds held in CPOB::nodeKind.
enum : unsigned char { POB_TREE = 1, POB_CLOSING = 2, POB_CHAIN = 3, POB_MULTI = 4 };

class CPOB {
public:
	unsigned char nodeKind = POB_CLOSING;
	CVector centre;                                 // box centre, in the coordinates of the mesh it was fitted to
	CVector axis[3];                                // unit axes, in the order the fit produced them
	float SizeX = 0.0f, SizeY = 0.0f, SizeZ = 0.0f; // half extents along axis[0], axis[1], axis[2]
	CPOB* Child[3] = {nullptr, nullptr, nullptr};   // null where absent
};
