// CObject3D measures: bounding boxes and centres, radii, edge-length statistics, box volume, vertex masses and
// face centres, and the moves that put a centre at the origin. No globals. One thread per mesh.
#include <cmath>

#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

// Box over the rest positions; an empty mesh keeps the starting values (1e7 and -1e7).
static void RestBox(const CObject3D* o, CVector& lo, CVector& hi) {
	// Holds for coordinates inside ±1e7, since the starting corners lie there. A NaN coordinate
	// fails both comparisons and is passed over.
	lo = V(1e7f, 1e7f, 1e7f);
	hi = V(-1e7f, -1e7f, -1e7f);
	for (int i = 0; i < o->nVertices; i++) {
		const CVector& p = o->Vertices[i].Stok;
		if (p.x < lo.x) lo.x = p.x;
		if (p.y < lo.y) lo.y = p.y;
		if (p.z < lo.z) lo.z = p.z;
		if (p.x > hi.x) hi.x = p.x;
		if (p.y > hi.y) hi.y = p.y;
		if (p.z > hi.z) hi.z = p.z;
	}
}

CVector CObject3D::BoundingCenter() {
	CVector lo, hi;
	RestBox(this, lo, hi);
	return V((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
}

// Size along x, y or z for axis 0, 1 or 2; another axis gives -1, while an empty mesh gives -2e7.
float CObject3D::Bounding(int axis) {
	CVector lo, hi;
	RestBox(this, lo, hi);
	switch (axis) {
		case 0:
			return hi.x - lo.x;
		case 1:
			return hi.y - lo.y;
		case 2:
			return hi.z - lo.z;
		default:
			return -1.0f;
	}
}

// Shifts the base rest positions and the same vertices in each key by one offset, so the
// difference between a key and the base is kept. Calc is not touched.
static void Translate(CObject3D* o, const CVector& m) {
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].Stok = Sub(o->Vertices[i].Stok, m);
	for (int k = 0; k < o->nKeys; k++)
		for (int i = 0; i < o->nVertices; i++) o->Keys[k][i].Stok = Sub(o->Keys[k][i].Stok, m);
}

static bool AnyNan(const CVector& m) {
	return __nanish(m.x) || __nanish(m.y) || __nanish(m.z);
}

// Returns the offset taken off, so adding it to a vertex gives the old position. A rejected centre
// returns zero, which reads the same as a mesh already centred.
CVector CObject3D::BoundingCentered() {
	Modified = 1;
	CVector m = BoundingCenter();
	if (AnyNan(m)) return V(0.0f, 0.0f, 0.0f);
	Translate(this, m);
	return m;
}

void CObject3D::BoundingCenteredCoo() {
	Modified = 1;
	CVector m = BoundingCenter();
	if (AnyNan(m)) return;
	// Coo is overwritten, not added to: a box from x = 2 to 6 gives Coo.x = 4 and vertices from -2
	// to 2.
	Coo = m;
	Translate(this, m);
}

CVector CObject3D::Center() {
	CVector s = V(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < nVertices; i++) s = Plus(s, Vertices[i].Stok);
	return Scale(s, 1.0f / static_cast<float>(nVertices));
}

CVector CObject3D::CenterCalc() {
	CVector s = V(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < nVertices; i++) s = Plus(s, Vertices[i].Calc);
	return Scale(s, 1.0f / static_cast<float>(nVertices));
}

CVector CObject3D::Centered() {
	Modified = 1;
	CVector m = Center();
	if (AnyNan(m)) return m;
	Translate(this, m);
	return m;
}

// Measured from the origin, not from the mesh's centre. Squared lengths are compared and one root
// is taken: (3, 4, 0) gives 25, then 5.
float CObject3D::CalculateRadius() {
	float r2 = 0.0f;
	for (int i = 0; i < nVertices; i++) {
		const float d = Len2(Vertices[i].Stok);
		if (d > r2) r2 = d;
	}
	return std::sqrt(r2);
}

float CObject3D::CalculatePlanarRadius() {
	float r2 = 0.0f;
	for (int i = 0; i < nVertices; i++) {
		const CVector& p = Vertices[i].Stok;
		const float d = p.x * p.x + p.z * p.z;
		if (d > r2) r2 = d;
	}
	return std::sqrt(r2);
}

// Half the box diagonal, measured from BoxCenter rather than the origin: a 2 x 4 x 4 box gives
// sqrt(1 + 4 + 4) = 3. Min, Max and BoxCenter are updated on the way.
float CObject3D::CalculateOptimalRadius() {
	RestBox(this, Min, Max);
	BoxCenter = V((Min.x + Max.x) * 0.5f, (Min.y + Max.y) * 0.5f, (Min.z + Max.z) * 0.5f);
	return Len(Sub(Max, BoxCenter));
}

// Smallest distance from the origin to a face plane, given current unit normals in Norm. One
// corner is enough, since the dot product is the same across the plane. Without faces the result
// is 16777216.
float CObject3D::CalculateMinimalRadius() {
	float r = 16777216.0f;
	for (int i = 0; i < nFaces; i++) {
		const float d = std::fabs(Dot(Faces[i].Norm, Vertices[Faces[i].i0].Stok));
		if (d < r) r = d;
	}
	return r;
}

float CObject3D::CalculateVolum() {
	CVector lo, hi;
	RestBox(this, lo, hi);
	return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
}

float CObject3D::CalculateAverageFaceLength() {
	if (nFaces == 0) return 0.0f;
	float sum = 0.0f;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const CVector& a = Vertices[f.i0].Stok;
		const CVector& b = Vertices[f.i1].Stok;
		const CVector& c = Vertices[f.i2].Stok;
		sum += Len(Sub(b, a)) + Len(Sub(c, b)) + Len(Sub(a, c));
	}
	return sum / (3.0f * static_cast<float>(nFaces));
}

// The start value is a squared length, so the result is capped at about 3162.3, which is also the
// answer without faces.
float CObject3D::CalculateShortestFaceLength() {
	float m = 1e7f;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const CVector& a = Vertices[f.i0].Stok;
		const CVector& b = Vertices[f.i1].Stok;
		const CVector& c = Vertices[f.i2].Stok;
		m = std::fmin(m, std::fmin(Len2(Sub(b, a)), std::fmin(Len2(Sub(c, b)), Len2(Sub(a, c)))));
	}
	return std::sqrt(m);
}

float CObject3D::CalculateLargestFaceLength() {
	float m = 0.0f;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const CVector& a = Vertices[f.i0].Stok;
		const CVector& b = Vertices[f.i1].Stok;
		const CVector& c = Vertices[f.i2].Stok;
		m = std::fmax(m, std::fmax(Len2(Sub(b, a)), std::fmax(Len2(Sub(c, b)), Len2(Sub(a, c)))));
	}
	return std::sqrt(m);
}

// Each corner gets the lengths of the two edges meeting there, summed over its faces. A 3-4-5
// triangle gives 7 at the right angle and 8 and 9 at the others.
void CObject3D::CalculateVertexMasses() {
	for (int i = 0; i < nVertices; i++) Vertices[i].mass = 0.0f;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		CVertex& p = Vertices[f.i0];
		CVertex& q = Vertices[f.i1];
		CVertex& r = Vertices[f.i2];
		const float qp = Len(Sub(q.Stok, p.Stok));
		const float pr = Len(Sub(p.Stok, r.Stok));
		const float rq = Len(Sub(r.Stok, q.Stok));
		p.mass += qp + pr;
		q.mass += qp + rq;
		r.mass += rq + pr;
	}
	CalculateNormals(-1);
}

// Uses the masses as they stand, so CalculateVertexMasses has to run first. The shift reaches the
// base rest positions, not the keys.
void CObject3D::GravityCenter() {
	CVector s = V(0.0f, 0.0f, 0.0f);
	float w = 0.0f;
	for (int i = 0; i < nVertices; i++) {
		s = Plus(s, Scale(Vertices[i].Stok, Vertices[i].mass));
		w += Vertices[i].mass;
	}
	// Without weight there is no centre to move to: the mesh stays where it is.
	if (!(w > 0.0f)) return;
	const CVector g = Scale(s, 1.0f / w);
	for (int i = 0; i < nVertices; i++) Vertices[i].Stok = Sub(Vertices[i].Stok, g);
}

void CObject3D::CalculateFaceCenter() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.Center = Scale(Plus(Plus(Vertices[f.i0].Stok, Vertices[f.i1].Stok), Vertices[f.i2].Stok), 0.33333334f);
	}
}

void CObject3D::CalculateFaceCenterCalc() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.Center = Scale(Plus(Plus(Vertices[f.i0].Calc, Vertices[f.i1].Calc), Vertices[f.i2].Calc), 0.33333334f);
	}
}
