#pragma once
// Helpers shared by the renderer's own files only.

#include <xmmintrin.h> // _mm_rsqrt_ss, _mm_rcp_ss: the approximate reciprocals some results are defined by

// The processor's approximate 1/sqrt(f) (about 12 bits).
inline float RsqrtApprox(float f) {
	return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(f)));
}
// The processor's approximate 1/f (about 12 bits).
inline float RcpApprox(float f) {
	return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f)));
}
// 1/sqrt(f) refined by one Newton step; 0 for f not above 0 (a zero length counts as 0).
inline float RsqrtNewton(float f) {
	if (!(f > 0.0f)) return 0.0f;
	const float r = RsqrtApprox(f);
	return r * (-0.5f) * (f * r * r - 3.0f);
}
// sqrt(f) from the refined reciprocal square root; 0 for f not above 0.
inline float SqrtNewton(float f) {
	return f * RsqrtNewton(f);
}
// 1/f refined by one Newton step.
inline float RcpNewton(float f) {
	const float r = RcpApprox(f);
	return r * (2.0f - f * r);
}

class CObject3D;
// A mesh the conversions can read: arrays present for its counts and every face corner one of its own
// vertices. Meshes come from files, so a bad corner must not become a write past a buffer array.
bool MeshIsReadable(const CObject3D* mesh);
