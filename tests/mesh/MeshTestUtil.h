// Small mesh builders shared by the mesh tests. They fill records directly, without the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <memory>

#include "mesh/Object3D.h"

namespace meshtest {

inline CVector Vec(float x, float y, float z) {
	CVector v;
	v.x = x;
	v.y = y;
	v.z = z;
	return v;
}

// Owns a heap mesh and ends it the engine's way (Free, then delete).
struct MeshDeleter {
	void operator()(CObject3D* o) const { DeleteMesh(o); }
};
using MeshPtr = std::unique_ptr<CObject3D, MeshDeleter>;

// A mesh with the given positions and corner triples, face pointers set.
inline MeshPtr Make(std::initializer_list<CVector> pts, std::initializer_list<std::array<int, 3>> tris) {
	MeshPtr m(new CObject3D());
	m->Init(static_cast<int>(pts.size()), static_cast<int>(tris.size()));
	int i = 0;
	for (const CVector& p : pts) m->Vertices[i++].Stok = p;
	i = 0;
	for (const auto& t : tris) m->Faces[i++].Init(t[0], t[1], t[2]);
	m->SetFaces();
	return m;
}

// Cube of half side h centred at the origin with 24 vertices (each corner once per side) and 12 faces wound so
// that (P2 - P0) x (P1 - P0) points outward.
inline MeshPtr Cube24(float h = 0.5f) {
	MeshPtr m(new CObject3D());
	m->Init(24, 12);
	// For each side: outward normal n and two in-plane axes u, v with u x v = n.
	const float sides[6][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 0, 0, 0, 0, 1, 0, 1, 0},
	                           {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, -1, 0, 1, 0, 0, 0, 0, 1},
	                           {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}};
	for (int s = 0; s < 6; s++) {
		const float* d = sides[s];
		const float cu[4] = {-1, 1, 1, -1}, cv[4] = {-1, -1, 1, 1};
		for (int k = 0; k < 4; k++)
			m->Vertices[4 * s + k].Stok =
			    Vec(h * (d[0] + cu[k] * d[3] + cv[k] * d[6]), h * (d[1] + cu[k] * d[4] + cv[k] * d[7]),
			        h * (d[2] + cu[k] * d[5] + cv[k] * d[8]));
		// Corners 0,1,2 run counter-clockwise about n seen from outside; the engine's normal
		// (P2 - P0) x (P1 - P0) then points along -n, so the corners are taken in the other order.
		m->Faces[2 * s].Init(4 * s + 0, 4 * s + 2, 4 * s + 1);
		m->Faces[2 * s + 1].Init(4 * s + 0, 4 * s + 3, 4 * s + 2);
	}
	m->SetFaces();
	return m;
}

// Grid of n x n quads in the x-z plane (y = 0), (n+1)^2 vertices and 2 n^2 faces.
inline MeshPtr Grid(int n, float step = 1.0f) {
	MeshPtr m(new CObject3D());
	const int row = n + 1;
	m->Init(row * row, 2 * n * n);
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++) m->Vertices[j * row + i].Stok = Vec(i * step, 0.0f, j * step);
	int f = 0;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const int a = j * row + i, b = a + 1, c = a + row, d = c + 1;
			m->Faces[f++].Init(a, b, d);
			m->Faces[f++].Init(a, d, c);
		}
	m->SetFaces();
	return m;
}

inline CVector Cross(const CVector& a, const CVector& b) {
	return Vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline CVector Minus(const CVector& a, const CVector& b) {
	return Vec(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline float Length(const CVector& a) {
	return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
inline CVector UnitOf(const CVector& a) {
	const float l = Length(a);
	return Vec(a.x / l, a.y / l, a.z / l);
}

#define EXPECT_VEC_NEAR(a, b, eps)                                                                                     \
	do {                                                                                                               \
		const CVector va_ = (a), vb_ = (b);                                                                            \
		EXPECT_NEAR(va_.x, vb_.x, eps);                                                                                \
		EXPECT_NEAR(va_.y, vb_.y, eps);                                                                                \
		EXPECT_NEAR(va_.z, vb_.z, eps);                                                                                \
	} while (0)

} // namespace meshtest
