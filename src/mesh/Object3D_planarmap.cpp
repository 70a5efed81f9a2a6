// CObject3D planar mappings by bounds: Map of the selected vertices projected on two axes and scaled into [0, 1]
// by a bounding range (fixed plane, caller's box, per-vertex normal, thinnest axis with front and back side by
// side, oriented box of the physics fit).
// Reads no globals. One thread per mesh: face and vertex tags are scratch of a running call.
#include <cmath>
#include <initializer_list>

#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"
#include "mesh/PlanarLocal.h"
#include "physics/POB.h"          // the box whose axes PlanarMappingBoundOrtho projects on
#include "physics/POBGenerator.h" // CPOBGenerator::POBFrom2: the one-box fit

using namespace planarlocal;

namespace {

struct Box3 {
	Range r[3];
	void Add(const CVector& p) {
		r[0].Add(p.x);
		r[1].Add(p.y);
		r[2].Add(p.z);
	}
	CVector Scaled(const CVector& p) const {
		return meshlocal::V(r[0].Scaled(p.x), r[1].Scaled(p.y), r[2].Scaled(p.z));
	}
};

Box3 MarkedStokBox(const CObject3D* o) {
	Box3 b;
	for (int i = 0; i < o->nVertices; i++)
		if (o->Vertices[i].tag != 0) b.Add(o->Vertices[i].Stok);
	return b;
}

// Lowest axis among the smallest extents, so that a tie still picks one plane instead of none.
int ThinnestAxis(const float e[3]) {
	int a = 0;
	if (e[1] < e[a]) a = 1;
	if (e[2] < e[a]) a = 2;
	return a;
}

} // namespace

void CObject3D::MappingBoundsFixed(int plane) {
	Select(this, true);
	const Box3 box = MarkedStokBox(this);
	if (plane < 0 || plane > 2) return;
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		if (v.tag == 0) continue;
		const CVector s = box.Scaled(v.Stok);
		if (plane == 0)
			v.Map.Init(s.x, s.z);
		else if (plane == 1)
			v.Map.Init(s.y, s.z);
		else
			v.Map.Init(s.x, s.y);
	}
}

void CObject3D::PlanarMappingBoundXYZ(CVector lo, CVector hi) {
	Select(this, true);
	const float sx = std::fabs(hi.x - lo.x), sy = std::fabs(hi.y - lo.y), sz = std::fabs(hi.z - lo.z);
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		if (v.tag == 0) continue;
		const CVector& p = v.Calc;
		const float x = Range::Scale(p.x, lo.x, hi.x), y = Range::Scale(p.y, lo.y, hi.y),
		            z = Range::Scale(p.z, lo.z, hi.z);
		if (sx < sy && sx < sz)
			v.Map.Init(z, y);
		else if (sz < sx && sz < sy)
			v.Map.Init(x, y);
		else
			// Seen along y the z axis runs the other way, so v is mirrored; ties between the two smallest spans
			// keep the plain pair.
			v.Map.Init(x, (sy < sx && sy < sz) ? 1.0f - z : z);
	}
	ClearTags(this, true);
}

void CObject3D::PlanarMappingBound() {
	Select(this, true);
	const Box3 box = MarkedStokBox(this);
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		if (v.tag == 0) continue;
		const CVector s = box.Scaled(v.Stok);
		const float ax = std::fabs(v.Norm.x), ay = std::fabs(v.Norm.y), az = std::fabs(v.Norm.z);
		if (ax >= ay && ax >= az)
			v.Map.Init(s.z, s.y);
		else if (ay >= az)
			v.Map.Init(s.z, s.x);
		else
			v.Map.Init(s.x, s.y);
	}
	ClearTags(this, false);
}

void CObject3D::PlanarMappingBound2() {
	Select(this, false);
	Box3 box;
	for (int i = 0; i < nVertices; i++) box.Add(Vertices[i].Stok);
	const float e[3] = {box.r[0].hi - box.r[0].lo, box.r[1].hi - box.r[1].lo, box.r[2].hi - box.r[2].lo};
	const int axis = ThinnestAxis(e);
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		if (f.tag == 0) continue;
		const float along = axis == 0 ? f.Norm.x : (axis == 1 ? f.Norm.y : f.Norm.z);
		// faces turned towards the positive axis take the left half, the others the right half
		const float shift = along < 0.1f ? 1.0f : 0.0f;
		for (const int vi : {f.i0, f.i1, f.i2}) {
			CVertex& v = Vertices[vi];
			const CVector s = box.Scaled(v.Stok);
			float c1, c2;
			if (axis == 0) {
				c1 = s.z;
				c2 = s.y;
			} else if (axis == 1) {
				c1 = s.z;
				c2 = s.x;
			} else {
				c1 = s.x;
				c2 = s.y;
			}
			v.Map.Init((c1 + shift) * 0.5f, c2);
		}
	}
	ClearTags(this, true);
}

void CObject3D::PlanarMappingBoundOrtho() {
	Select(this, true);
	CPOBGenerator gen;
	CPOB* box = gen.POBFrom2(this, 1, 0);
	const CVector A1 = box->axis[0], A2 = box->axis[1], A3 = box->axis[2];
	delete box;
	Range r1, r2, r3;
	for (int i = 0; i < nVertices; i++) {
		const CVertex& v = Vertices[i];
		if (v.tag == 0) continue;
		r1.Add(v.Stok.dot(A1));
		r2.Add(v.Stok.dot(A2));
		r3.Add(v.Stok.dot(A3));
	}
	const bool second = A2.y > A3.y;
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		if (v.tag == 0) continue;
		const float s1 = r1.Scaled(v.Stok.dot(A1));
		v.Map.Init(s1, second ? r2.Scaled(v.Stok.dot(A2)) : r3.Scaled(v.Stok.dot(A3)));
	}
	ClearTags(this, false);
}
