// CObject3D spherical and cylindrical mappings: Map from each vertex's direction about the mesh origin, with
// the seam of the azimuth mended per face, on the user's face selection.
// No globals. One thread per mesh.
#include <cmath>

#include "mesh/Object3D.h"

namespace {

// Angle of (a, b) from +b toward +a in [0, 2 pi), scaled to [0, 1); the axis itself (a = b = 0) gives 0.75.
float Azimuth(float a, float b) {
	float t;
	if (b > 0.0f) {
		t = std::atan(a / b);
		if (t < 0.0f) t += 6.2831855f;
	} else if (b < 0.0f) {
		t = 3.1415927f - std::atan(a / -b);
	} else {
		t = a > 0.0f ? 1.5707964f : 4.712389f;
	}
	return t * 0.15915494f;
}

// Face tag := tag2 when any face carries one, else 1 (no vertex marks).
void SelectFaces(CObject3D* o) {
	bool any = false;
	for (int i = 0; i < o->nFaces && !any; i++) any = o->Faces[i].tag2 != 0;
	for (int i = 0; i < o->nFaces; i++) o->Faces[i].tag = any ? o->Faces[i].tag2 : 1;
}

// Range of coordinate k over every vertex, selected or not.
void Range(const CObject3D* o, int k, float& lo, float& hi) {
	lo = 10000000.0f;
	hi = -10000000.0f;
	for (int i = 0; i < o->nVertices; i++) {
		const float c = (&o->Vertices[i].Stok.x)[k];
		lo = std::fmin(lo, c);
		hi = std::fmax(hi, c);
	}
}

// Writes the three corners of every selected face; a face that straddles the seam (one u past 0.85) lifts its
// small u values past 1 so the texture does not run backwards across it.
template <class Fn> void MapFaces(CObject3D* o, Fn uv) {
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		if (f.tag == 0) continue;
		const int idx[3] = {f.i0, f.i1, f.i2};
		CVector2 t[3];
		bool high = false;
		for (int k = 0; k < 3; k++) {
			t[k] = uv(o->Vertices[idx[k]].Stok);
			high = high || t[k].x > 0.85f;
		}
		for (int k = 0; k < 3; k++) {
			if (high && t[k].x < 0.15f) t[k].x += 1.0f;
			o->Vertices[idx[k]].Map = t[k];
		}
	}
	for (int i = 0; i < o->nFaces; i++) o->Faces[i].tag = 0;
	for (int i = 0; i < o->nVertices; i++) {
		o->Vertices[i].tag = 0;
		o->Vertices[i].tag2 = 0;
	}
}

// v over a range; a range without length puts every vertex at 0.
float Along(float c, float lo, float hi) {
	const float d = hi - lo;
	return d > 0.0f && std::isfinite(d) ? (c - lo) / d : 0.0f;
}

void Cylinder(CObject3D* o, int k) {
	SelectFaces(o);
	float lo, hi;
	Range(o, k, lo, hi);
	MapFaces(o, [&](const CVector& p) {
		const float* c = &p.x;
		CVector2 t;
		t.Init(Azimuth(c[(k + 2) % 3], c[(k + 1) % 3]), Along(c[k], lo, hi));
		return t;
	});
}

} // namespace

void CObject3D::SphericalMapping() {
	SelectFaces(this);
	MapFaces(this, [](const CVector& p) {
		const float r = p.Norme();
		// a vertex at the origin has no elevation: it sits on the equator
		float s = r > 0.0f ? p.y / r : 0.0f;
		s = std::fmax(-1.0f, std::fmin(1.0f, s));
		CVector2 t;
		t.Init(Azimuth(p.x, p.z), std::asin(s) * 0.31830987f + 0.5f);
		return t;
	});
}

void CObject3D::CylindricalMapping() {
	Cylinder(this, 1);
}

void CObject3D::CylindricalMappingOrtho() {
	float lo[3], hi[3];
	for (int k = 0; k < 3; k++) Range(this, k, lo[k], hi[k]);
	const float ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
	int k = 0;
	if (ez > ex && ez > ey)
		k = 2;
	else if (ey > ex && ey > ez)
		k = 1;
	Cylinder(this, k);
}
