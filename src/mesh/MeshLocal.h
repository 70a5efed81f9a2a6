// Small vector helpers shared by the mesh sources. Plain functions on CVector so that the hot loops read as the
// formulas they implement; matrices are applied inline as row vectors (p x M, translation in m[12..14]).
#pragma once

#include "base/Matrix.h"
#include "base/Vector.h"

namespace meshlocal {

inline CVector V(float x, float y, float z) {
	CVector r;
	r.x = x;
	r.y = y;
	r.z = z;
	return r;
}
inline CVector Sub(const CVector& a, const CVector& b) {
	return V(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline CVector Plus(const CVector& a, const CVector& b) {
	return V(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline CVector Scale(const CVector& a, float s) {
	return V(a.x * s, a.y * s, a.z * s);
}
inline float Dot(const CVector& a, const CVector& b) {
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector Cross(const CVector& a, const CVector& b) {
	return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float Len2(const CVector& a) {
	return a.x * a.x + a.y * a.y + a.z * a.z;
}
inline float Len(const CVector& a) {
	return std::sqrt(Len2(a));
}
// Divides by the length; a zero vector stays zero.
inline CVector Unit(const CVector& a) {
	float n = Len(a);
	return n > 0.0f ? V(a.x / n, a.y / n, a.z / n) : a;
}
inline CVector MulPoint(const CVector& p, const CMatrix& m) {
	return V(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	         p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
}
inline CVector MulDir(const CVector& p, const CMatrix& m) {
	return V(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
	         p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]);
}
// The object matrix: rotation by Rot (degrees) first, then the translation Coo.
inline CMatrix ObjectMatrix(const CVector& rot, const CVector& coo) {
	CMatrix m;
	m.Id();
	m.RotationDegre(rot.x, rot.y, rot.z);
	m.Translation(coo.x, coo.y, coo.z);
	return m;
}

// Truncation toward zero that stays defined for any float: NaN gives 0, values past the int range clamp.
inline int TruncInt(float f) {
	if (!(f == f)) return 0;
	if (f >= 2147483520.0f) return 2147483647;
	if (f <= -2147483648.0f) return -2147483647 - 1;
	return static_cast<int>(f);
}

} // namespace meshlocal
