// Flat meshes for the lighting tests: fans and squares whose faces' normals point a chosen way, at rest positions
// equal to their world positions.
#pragma once

#include <utility>
#include <vector>

#include "mesh/Object3D.h"

// A one-sided polygon (a fan from c[0]) whose faces' normals point along `normal`, at rest positions equal to
// world positions.
inline CObject3D* MakeFan(const std::vector<CVector>& c, CVector normal, int kind = 0, bool weld = true) {
	CObject3D* o = new CObject3D;
	const int nt = static_cast<int>(c.size()) - 2;
	o->Init(weld ? static_cast<int>(c.size()) : 3 * nt, nt);
	for (int t = 0; t < nt; t++) {
		const int idx[3] = {0, t + 1, t + 2};
		for (int k = 0; k < 3; k++) {
			if (weld) o->Vertices[idx[k]].Stok = c[idx[k]];
			else o->Vertices[3 * t + k].Stok = c[idx[k]];
		}
		if (weld) o->Faces[t].Init(0, t + 1, t + 2);
		else o->Faces[t].Init(3 * t, 3 * t + 1, 3 * t + 2);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	if (o->Faces[0].Norm.dot(normal) < 0.0f) {
		for (int t = 0; t < nt; t++) std::swap(o->Faces[t].i1, o->Faces[t].i2);
		o->SetFaces();
		o->CalculateNormals(-1);
	}
	o->Status = kind;
	o->Calculate();
	return o;
}

inline CObject3D* MakeSquare(float y, float half, CVector normal, int kind = 0, float cx = 0.0f, float cz = 0.0f) {
	return MakeFan({{cx - half, y, cz - half}, {cx + half, y, cz - half}, {cx + half, y, cz + half}, {cx - half, y, cz + half}},
	               normal, kind);
}

