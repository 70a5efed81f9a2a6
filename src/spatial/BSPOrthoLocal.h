#pragma once
// Helpers shared by the axis BSP's own files only.

#include "mesh/Object3D.h"

namespace bsportho {

// A face of the mesh whose three corners are vertices of the mesh.
inline bool FaceOk(const CObject3D* mesh, int f) {
	if (f < 0 || f >= mesh->nFaces) return false;
	const CFace& x = mesh->Faces[f];
	return x.i0 >= 0 && x.i1 >= 0 && x.i2 >= 0 && x.i0 < mesh->nVertices && x.i1 < mesh->nVertices &&
	       x.i2 < mesh->nVertices;
}

// Rest position of corner k (0, 1, 2) of face f.
inline const CVector& Corner(const CObject3D* mesh, int f, int k) {
	const CFace& x = mesh->Faces[f];
	return mesh->Vertices[k == 0 ? x.i0 : k == 1 ? x.i1 : x.i2].Stok;
}

} // namespace bsportho
