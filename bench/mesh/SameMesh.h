// What two meshes built from the same source must share whatever order each gives its records: their faces as
// triples of corner positions, each in its winding (rotated to start at its least corner), in sorted order.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "mesh/Object3D.h"

namespace samemesh {

using Position = std::array<float, 3>;

inline Position At(const CVector& p) {
	return Position{p.x, p.y, p.z};
}

inline std::vector<std::array<Position, 3>> Triangles(const CObject3D* m) {
	std::vector<std::array<Position, 3>> t;
	t.reserve(static_cast<size_t>(m->nFaces));
	for (int f = 0; f < m->nFaces; f++) {
		const CFace& F = m->Faces[f];
		std::array<Position, 3> c = {At(m->Vertices[F.i0].Stok), At(m->Vertices[F.i1].Stok),
		                             At(m->Vertices[F.i2].Stok)};
		std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
		t.push_back(c);
	}
	std::sort(t.begin(), t.end());
	return t;
}

} // namespace samemesh
