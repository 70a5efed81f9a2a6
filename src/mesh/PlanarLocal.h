// Helpers shared by the planar mappings and the painting maps: the user's face selection and bounding ranges.
#pragma once

#include <cmath>

#include "mesh/Object3D.h"

namespace planarlocal {

// Face tag := tag2 when any face carries a non-zero tag2, else 1. With mark, vertex tag := 1 on the corners of
// the selected faces and 0 elsewhere. Corners are taken by index so that stale corner pointers do no harm.
inline bool Select(CObject3D* o, bool mark) {
	bool any = false;
	for (int i = 0; i < o->nFaces && !any; i++) any = o->Faces[i].tag2 != 0;
	for (int i = 0; i < o->nFaces; i++) o->Faces[i].tag = any ? o->Faces[i].tag2 : 1;
	if (!mark) return any;
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].tag = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (f.tag == 0) continue;
		o->Vertices[f.i0].tag = 1;
		o->Vertices[f.i1].tag = 1;
		o->Vertices[f.i2].tag = 1;
	}
	return any;
}

// One axis of a bounding range, opened wide so that the first value sets both ends.
struct Range {
	float lo = 10000000.0f;
	float hi = -10000000.0f;
	void Add(float q) {
		if (q < lo) lo = q;
		if (q > hi) hi = q;
	}
	// (q - lo) / (hi - lo); a range without width (or an empty one) maps everything to 0 rather than dividing by
	// zero.
	float Scaled(float q) const { return Scale(q, lo, hi); }
	static float Scale(float q, float lo, float hi) {
		const float w = hi - lo;
		if (!(w != 0.0f) || !std::isfinite(w)) return 0.0f;
		return (q - lo) / w;
	}
};

inline void ClearTags(CObject3D* o, bool selection) {
	for (int i = 0; i < o->nFaces; i++) {
		o->Faces[i].tag = 0;
		if (selection) o->Faces[i].tag2 = 0;
	}
	for (int i = 0; i < o->nVertices; i++) {
		o->Vertices[i].tag = 0;
		if (selection) o->Vertices[i].tag2 = 0;
	}
}

} // namespace planarlocal
