// The constraint blocks of one joint for one body: rows on the six velocity components of the body (angular x, y,
// z, then linear x, y, z), or on (spin, velocity x, velocity y) for the planar blocks. r is the lever arm in world
// axes, s +1 for body A and -1 for body B. Each block shapes the matrix as Init does and writes its entries.
#include <cmath>

#include "base/Tolerances.h"
#include "physics/MatrixMxN.h"

namespace {

// Rows 0 to 2: s times the velocity of the joint point, v + w x r.
void PointRows(CMatrix_MxN* m, const CVector& r, float s, float linear) {
	m->at(0, 1) = s * r.z;
	m->at(0, 2) = -s * r.y;
	m->at(1, 0) = -s * r.z;
	m->at(1, 2) = s * r.x;
	m->at(2, 0) = s * r.y;
	m->at(2, 1) = -s * r.x;
	for (int k = 0; k < 3; k++) m->at(k, 3 + k) = linear;
}

void RowOf(CMatrix_MxN* m, int row, const CVector& v) {
	m->at(row, 0) = v.x;
	m->at(row, 1) = v.y;
	m->at(row, 2) = v.z;
}

CVector Scaled(const CVector& v) {
	const float n = std::sqrt(v.Norme2());
	return n > 0.0f ? v / n : v;
}

void PivotRows(CMatrix_MxN* m, const CVector& r, const CVector& axis, float s, bool leverRow) {
	PointRows(m, r, s, s);
	const CVector a = Scaled(axis);
	CVector u;
	if (std::fabs(a.y) <= 1.0f - SMALLF) {
		u = Scaled(CVector{a.y * a.x, a.y * a.y - 1.0f, a.y * a.z});
	} else {
		u = CVector{a.y >= 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f};
	}
	CVector w;
	w.cross(a, u);
	// A hinge between two bodies constrains their relative spin across the axis, so its two axis rows carry the
	// sign; the fixed pivot's body is alone (its sign is +1).
	const float t = leverRow ? s : 1.0f;
	RowOf(m, 3, u * t);
	RowOf(m, 4, Scaled(w) * t);
	if (leverRow) RowOf(m, 5, r);
}

} // namespace

void CMatrix_MxN::Jacobian(const CVector& r, float s) {
	Init(4, 6);
	PointRows(this, r, s, s);
	RowOf(this, 3, r);
}

void CMatrix_MxN::Jacobian3(const CVector& r, float s) {
	Init(3, 6);
	PointRows(this, r, s, s);
}

void CMatrix_MxN::JacobianSpring(const CVector& r, float s, float k) {
	Init(4, 6);
	PointRows(this, r, s, s * k);
	RowOf(this, 3, r);
}

void CMatrix_MxN::JacobianPivot(const CVector& r, const CVector& axis, float s) {
	Init(6, 6);
	PivotRows(this, r, axis, s, true);
}

void CMatrix_MxN::JacobianPivotFixe(const CVector& r, const CVector& axis, float s) {
	Init(5, 6);
	PivotRows(this, r, axis, s, false);
}

void CMatrix_MxN::JacobianContact(const CVector& o, const CVector& n, const CVector& p, float s) {
	Init(1, 6);
	CVector t;
	t.cross(n, p - o);
	for (int k = 0; k < 3; k++) {
		at(0, k) = s * (k == 0 ? n.x : k == 1 ? n.y : n.z);
		at(0, 3 + k) = s * (k == 0 ? t.x : k == 1 ? t.y : t.z);
	}
}

void CMatrix_MxN::Jacobian2D(float x, float y, float s) {
	Init(2, 3);
	at(0, 0) = s * y;
	at(0, 1) = s;
	at(1, 0) = -s * x;
	at(1, 2) = s;
}

void CMatrix_MxN::Jacobian2DPivot(float, float, float s) {
	Init(2, 3);
	at(0, 1) = s;
	at(1, 2) = s;
}

void CMatrix_MxN::Jacobian2DSpring(float x, float y, float s, float k) {
	Init(2, 3);
	at(0, 0) = s * y;
	at(0, 1) = s * k;
	at(1, 0) = -s * x;
	at(1, 2) = s * k;
}
