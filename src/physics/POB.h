// One node of an oriented-box tree. The physics engine builds and walks the trees; the mesh's physical record
// reads the root's half extents for its inertia tensor and frees whole trees (nodes come from new).
#pragma once

class CPOB {
public:
	float SizeX = 0.0f, SizeY = 0.0f, SizeZ = 0.0f; // half extents along the node's three axes
	CPOB* Child[3] = {nullptr, nullptr, nullptr};   // null where absent
};
