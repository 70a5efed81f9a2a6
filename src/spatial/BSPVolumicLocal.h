#pragma once
// Helpers shared by the solid BSP's own files (and their tests) only.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <xmmintrin.h> // _mm_rsqrt_ss, _mm_rcp_ss: the approximate reciprocals some results are defined by

#include "base/Vector.h"

class CBSPVolumic;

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

// Side of a box of points by the test a x + b y + c z + d > h that each point would take: 0 when every point of
// the box lies behind, 3 when every one lies in front, -1 when the box cannot tell. The sum, rounded step by step,
// grows with each of x, y and z on the side of its coefficient's sign, so its values at the two box corners those
// signs pick bound it over every point in the box, exactly. Finite planes and boxes only.
inline int BoxSide(const CVector& mn, const CVector& mx, float a, float b, float c, float d, float h) {
	const float hi = a * (a >= 0.0f ? mx.x : mn.x) + b * (b >= 0.0f ? mx.y : mn.y) + c * (c >= 0.0f ? mx.z : mn.z) + d;
	if (hi <= h) return 0;
	const float lo = a * (a >= 0.0f ? mn.x : mx.x) + b * (b >= 0.0f ? mn.y : mx.y) + c * (c >= 0.0f ? mn.z : mx.z) + d;
	return lo > h ? 3 : -1;
}

// The highest rounded distance a x + b y + c z + d over a box, for four planes at once; lo and hi hold the box's
// corners, each coordinate broadcast to every lane (lo[0] is mn.x four times). A rounded product a x is highest
// over the box at one of its ends (a x is linear in x, rounding keeps order), and a rounded sum grows with each
// term, so the sum of those highest products and d, made in the order a point's distance is, bounds the distance
// of every point in the box, exactly.
inline __m128 HighestDistance(__m128 a, __m128 b, __m128 c, __m128 d, const __m128 lo[3], const __m128 hi[3]) {
	__m128 dist = _mm_max_ps(_mm_mul_ps(a, hi[0]), _mm_mul_ps(a, lo[0]));
	dist = _mm_add_ps(dist, _mm_max_ps(_mm_mul_ps(b, hi[1]), _mm_mul_ps(b, lo[1])));
	dist = _mm_add_ps(dist, _mm_max_ps(_mm_mul_ps(c, hi[2]), _mm_mul_ps(c, lo[2])));
	return _mm_add_ps(dist, d);
}

// A plane turned round (every coefficient negated) has exactly the negated rounded distance of the plane, so a
// point at or below threshold is one whose distance to the turned plane is above this edge: the float just below
// -threshold. Searches that ask "above the edge?" of every plane use it where the other side is the one asked.
inline float TurnedEdge(float threshold) {
	return std::nextafter(-threshold, -std::numeric_limits<float>::infinity());
}

// A face the booleans place: its corners in the cut vertices and what it carries.
struct Candidate {
	int i0, i1, i2;
	int nL;
	short nT, nT2;
	unsigned char blending;
};

// FaceInside from the root of v's tree for every candidate, its centroid taken from v's cut vertices as the placed
// face would give it: 1 where the centroid ends in a solid leaf. Leaves v's centroid at the last candidate's, as
// one call per face does.
std::vector<uint8_t> ClassifyCentroids(CBSPVolumic* v, const std::vector<Candidate>& cands, float eps);

} // namespace bspv
