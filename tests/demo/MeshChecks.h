#pragma once
// Test-only: topology of an iso-surface mesh read from the mesh itself: closed by position inside its box, no
// degenerate face, faces looking at the low side of the fractal field.
#include "demo/Surfaces.h"
#include "mesh/Object3D.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace meshcheck {

struct Box {
	int x0, y0, z0, x1, y1, z1;
};

inline CVector Sub(const CVector& a, const CVector& b) {
	CVector r;
	r.Init(a.x - b.x, a.y - b.y, a.z - b.z);
	return r;
}
inline CVector Cross(const CVector& a, const CVector& b) {
	CVector r;
	r.Init(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
	return r;
}

using Key = std::tuple<float, float, float>;
inline Key K(const CVector& v) {
	return {v.x, v.y, v.z};
}

// Checks that the surface is closed inside the box (position-welded, since the window leaves coincident vertices),
// that no face is degenerate and that faces look at the low side of the field. Returns the surface area.
// scale: a factor the positions were multiplied by after meshing (the field is sampled at position / scale).
inline double CheckTopology(const CObject3D& m, const Box& b, float cell, float scale = 1.0f) {
	std::map<Key, int> id;
	auto weld = [&](int v) {
		auto it = id.emplace(K(m.Vertices[v].Stok), (int)id.size());
		return it.first->second;
	};
	std::map<std::pair<int, int>, int> directed;
	const float bx[2] = {(float)b.x0 * cell * scale, (float)b.x1 * cell * scale},
	            by[2] = {(float)b.y0 * cell * scale, (float)b.y1 * cell * scale},
	            bz[2] = {(float)b.z0 * cell * scale, (float)b.z1 * cell * scale};
	auto onBoundary = [&](const CVector& p, const CVector& q) {
		for (int k = 0; k < 2; k++)
			if ((p.x == bx[k] && q.x == bx[k]) || (p.y == by[k] && q.y == by[k]) || (p.z == bz[k] && q.z == bz[k]))
				return true;
		return false;
	};
	int degenerate = 0, lowInFront = 0, highInFront = 0;
	double area = 0.0;
	for (int f = 0; f < m.nFaces; f++) {
		const int v[3] = {m.Faces[f].i0, m.Faces[f].i1, m.Faces[f].i2};
		const int w[3] = {weld(v[0]), weld(v[1]), weld(v[2])};
		if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) degenerate++;
		for (int k = 0; k < 3; k++) directed[{w[k], w[(k + 1) % 3]}]++;
		const CVector &a = m.Vertices[v[0]].Stok, &bb = m.Vertices[v[1]].Stok, &c = m.Vertices[v[2]].Stok;
		CVector n = Cross(Sub(bb, a), Sub(c, a));
		area += 0.5 * n.Norme();
		n.Normalise();
		// The field has detail finer than a cell, so both points a quarter cell either side of a face often fall on
		// one side; the faces whose two points differ tell the orientation.
		const float q = 0.25f * cell;
		const float cx = (a.x + bb.x + c.x) / 3 / scale, cy = (a.y + bb.y + c.y) / 3 / scale,
		            cz = (a.z + bb.z + c.z) / 3 / scale;
		const bool front = function(20, cx + n.x * q, cy + n.y * q, cz + n.z * q) < 1.0f;
		const bool back = function(20, cx - n.x * q, cy - n.y * q, cz - n.z * q) < 1.0f;
		if (front && !back) lowInFront++;
		if (back && !front) highInFront++;
	}
	std::vector<CVector> pos(id.size());
	for (const auto& [k, i] : id) pos[(size_t)i].Init(std::get<0>(k), std::get<1>(k), std::get<2>(k));
	int open = 0, doubled = 0;
	for (const auto& [e, n] : directed) {
		if (n > 1) doubled++;
		const bool back = directed.count({e.second, e.first}) > 0;
		if (!back && !onBoundary(pos[(size_t)e.first], pos[(size_t)e.second])) open++;
	}
	EXPECT_EQ(degenerate, 0);
	EXPECT_EQ(open, 0) << "edges inside the box without a face running the other way";
	EXPECT_EQ(doubled, 0) << "edges used twice in the same direction";
	EXPECT_GT(lowInFront, m.nFaces / 2);
	EXPECT_GE(lowInFront, 19 * highInFront) << "faces looking at the high side";
	return area;
}


} // namespace meshcheck
