// Vector helpers of the outline, 2D BSP and triangulation code. Lengths and unit vectors there come from the
// processor's reciprocal square root estimate refined by one Newton step: those predicates were tuned against
// that precision, and they run in the inner loops of the ear clipping.
#pragma once

#include "base/Vector.h"
#include "mesh/Object3D.h"

#if defined(__SSE__)
#include <xmmintrin.h> // _mm_rsqrt_ss: the estimate the predicates use
#endif

namespace outline {

// 1 / sqrt(x) to about single precision; 0 for x <= 0 so that a zero vector keeps a zero length.
inline float InvLen(float x) {
	if (!(x > 0.0f)) return 0.0f;
#if defined(__SSE__)
	const float e = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
#else
	const float e = 1.0f / std::sqrt(x);
#endif
	return e * (1.5f - 0.5f * x * e * e);
}
inline float Len(const CVector& v) {
	const float l2 = v.Norme2();
	return l2 * InvLen(l2);
}
inline CVector Unit(const CVector& v) {
	return v * InvLen(v.Norme2());
}
inline CVector Cross(const CVector& a, const CVector& b) {
	CVector r;
	r.cross(a, b);
	return r;
}
inline float Dot(const CVector& a, const CVector& b) {
	return a.dot(b);
}
// Cosine of the angle between two vectors; 0 when either has no length.
inline float Cosine(const CVector& a, const CVector& b) {
	const float la = Len(a), lb = Len(b);
	if (!(la > 0.0f) || !(lb > 0.0f)) return 0.0f;
	return Dot(a, b) / (la * lb);
}
inline const CVector& Pos(const CVertex* V, int i) {
	return V[i].Stok;
}

} // namespace outline
