#pragma once
// Helpers shared by the solid BSP's own files only.

#include <xmmintrin.h> // _mm_rsqrt_ss, _mm_rcp_ss: the approximate reciprocals some results are defined by

#include "base/Vector.h"

namespace bspv {

// 1/sqrt(f) from the processor's estimate refined by one Newton step; 0 for f not above 0.
inline float RsqrtNewton(float f) {
	if (!(f > 0.0f)) return 0.0f;
	const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(f)));
	return r * (-0.5f) * (f * r * r - 3.0f);
}
// sqrt(f) from the refined reciprocal square root; 0 for f not above 0.
inline float SqrtNewton(float f) {
	return f * RsqrtNewton(f);
}
// 1/f from the processor's estimate refined by one Newton step.
inline float RcpNewton(float f) {
	const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f)));
	return r * (2.0f - f * r);
}
inline CVector Cross(const CVector& a, const CVector& b) {
	CVector r;
	r.cross(a, b);
	return r;
}

} // namespace bspv
