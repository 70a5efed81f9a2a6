// What two meshes built from the same source must share whatever order each gives its records: their faces as
// triples of corner positions, each in its winding (rotated to start at its least corner), in sorted order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

// The surface's area and the volume it encloses (absolute; meaningful for a closed surface), in double sums.
struct Measure {
	double area = 0, volume = 0;
};
inline Measure Measured(const CObject3D& o) {
	Measure m;
	for (int f = 0; f < o.nFaces; f++) {
		const CVector& a = o.Vertices[o.Faces[f].i0].Stok;
		const CVector& b = o.Vertices[o.Faces[f].i1].Stok;
		const CVector& c = o.Vertices[o.Faces[f].i2].Stok;
		const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
		const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
		const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
		m.area += 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
		m.volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
		             double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
		             double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
		            6.0;
	}
	m.volume = std::fabs(m.volume);
	return m;
}

} // namespace samemesh
