// Helpers shared by the physics sources only.
#pragma once

#include <cfloat>
#include <cmath>
#include <xmmintrin.h> // _mm_rsqrt_ss: the processor's reciprocal-square-root estimate

#include "base/Vector.h"

// sqrt(x) from the processor's reciprocal-square-root estimate refined by one Newton step: x r' with
// r' = -0.5 r (x r^2 - 3). 0 for x = 0. Relative error below 1e-6; the estimate differs between processor
// makers, so results agree across machines only within that. Below the smallest normal float the estimate
// overflows, so such x (and a negative or NaN x) take the exact root or 0.
inline float PhysicSqrt(float x) {
	if (!(x >= FLT_MIN)) return x > 0.0f ? std::sqrt(x) : 0.0f;
	const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
	return x * (r * -0.5f * (x * r * r - 3.0f));
}

// 1 / sqrt(x) the same way; 0 for x = 0 (a zero vector stays zero when scaled by it).
inline float PhysicInvSqrt(float x) {
	if (!(x >= FLT_MIN)) return x > 0.0f ? 1.0f / std::sqrt(x) : 0.0f;
	const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
	return r * -0.5f * (x * r * r - 3.0f);
}

// v scaled to unit length; a zero vector stays zero.
inline CVector PhysicUnit(const CVector& v) {
	return v * PhysicInvSqrt(v.Norme2());
}

// The fallback normal of a contact whose direction is undefined (coincident centres): world up, y downward.
constexpr CVector PHYSIC_UP{0.0f, -1.0f, 0.0f};

// Unit v, or world up when v has no length, so that no contact carries a zero or NaN normal.
inline CVector PhysicUnitOrUp(const CVector& v) {
	const float n2 = v.Norme2();
	return n2 > 0.0f ? v * PhysicInvSqrt(n2) : PHYSIC_UP;
}

// [SECTION] Box numbering shared by the cube and closing-box tests: fourteen points (eight corners, six face
// centres), six faces and fifteen segments (twelve edges, then the three lines joining opposite face centres).
// Signs of the fourteen points along the X, Y and Z half axes.
inline constexpr signed char BOX_POINT_SIGNS[14][3] = {
    {-1, +1, +1}, {+1, +1, +1}, {+1, -1, +1}, {-1, -1, +1}, {-1, +1, -1}, {+1, +1, -1}, {+1, -1, -1},
    {-1, -1, -1}, {0, 0, +1},   {0, 0, -1},   {+1, 0, 0},   {-1, 0, 0},   {0, +1, 0},   {0, -1, 0}};

struct BoxFace {
	int axis, sign; // outward normal: sign x the cube axis
	int corners[4]; // around the face; the first is the reference point on its plane
	int inFace[2];  // the two cube axes lying in the face
};
inline constexpr BoxFace BOX_FACES[6] = {{2, +1, {0, 1, 2, 3}, {0, 1}}, {1, -1, {3, 2, 6, 7}, {0, 2}},
                                         {0, -1, {0, 3, 7, 4}, {1, 2}}, {1, +1, {1, 0, 4, 5}, {0, 2}},
                                         {0, +1, {2, 1, 5, 6}, {2, 1}}, {2, -1, {4, 7, 6, 5}, {0, 1}}};

inline constexpr int BOX_SEGMENTS[15][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {5, 6}, {6, 7},   {7, 4},  {4, 5},
                                            {6, 2}, {5, 1}, {4, 0}, {7, 3}, {8, 9}, {10, 11}, {12, 13}};

// Whether X, a point on the plane of face f (outward normal n) of the box whose points are p, lies within the
// face: on the inner side of each of its four sides, taken in the face's corner order.
inline bool InsideBoxFace(const CVector p[14], const BoxFace& f, const CVector& n, const CVector& X) {
	for (int e = 0; e < 4; e++) {
		const CVector& a = p[f.corners[e]];
		const CVector& b = p[f.corners[(e + 1) % 4]];
		CVector c;
		c.cross(b - a, X - a);
		if (c.dot(n) > 0.0f) return false;
	}
	return true;
}
