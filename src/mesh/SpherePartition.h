// Coarse partition of a mesh into at most 4 x 4 x 4 spheres. A mesh body of the physics keeps one in its
// physical record, which owns it and deletes it with the record.
#pragma once

#include "base/Vector.h"

struct CSphereCell {
	CVector Center;      // mesh coordinates
	CVector WorldCenter; // Center carried by the body's world matrix; kept current by the physics step
	float Radius = 0.0f;
	unsigned char Used = 0;
};

struct CSpherePartition {
	int nx = 0, ny = 0, nz = 0;   // cells along x, y and z, 1 to 4 once built
	CSphereCell Cells[4 * 4 * 4]; // x fastest, then y, then z
};
