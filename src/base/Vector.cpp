// The out-of-line parts of CVector (Base, the angles, strlog), the world up vector and the shared log buffer.
// Globals: defines up (written by Init_WorldUp, main thread) and str_tmp_log_representation (every strlog,
// main thread only). Reads SMALLF.
#include "base/Vector.h"

#include <cstdio>

#include "base/Tolerances.h"

char str_tmp_log_representation[1024];
CVector up{0.0f, -1.0f, 0.0f};

void Init_WorldUp(float x, float y, float z) {
	up.Init(x, y, z);
}

void CVector::Base(const CVector& dir, int type) {
	CVector n = dir;
	n.Normalise();
	CVector u;
	if (f_abs(n.y) > 1.0f - SMALLF) {
		u.Init(n.y >= 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f);
	} else {
		// -y with its component along n removed: the direction across n nearest to the default world up
		u.Init(n.x * n.y, n.y * n.y - 1.0f, n.z * n.y);
		u.Normalise();
	}
	if (type != 0) {
		CVector k;
		k.cross(n, u);
		k.Normalise();
		u = k;
	}
	*this = u;
}

float CVector::angle(const CVector& other) const {
	const float c = dot(other);
	float d = std::sqrt(Norme2() * other.Norme2());
	if (d == 0.0f) d = 1e-5f;
	float cs = c / d;
	if (cs < -1.0f) cs = -1.0f;
	if (cs > 1.0f) cs = 1.0f;
	return std::acos(cs);
}

float CVector::angle2(const CVector& v, const CVector& n) const {
	const float c = dot(v);
	float d = std::sqrt(Norme2() * v.Norme2());
	if (d == 0.0f) d = 1.0f;
	// Rounding can push the cosine of (anti)parallel vectors just past 1; clamped so they get 0 or pi, not NaN.
	float cs = c / d;
	if (cs < -1.0f) cs = -1.0f;
	if (cs > 1.0f) cs = 1.0f;
	const float a = std::acos(cs);
	CVector k;
	k.cross(*this, n);
	return k.dot(v) > 0.0f ? -a : a;
}

const char* CVector::strlog() const {
	std::snprintf(str_tmp_log_representation, sizeof(str_tmp_log_representation), "xyz: %3.4f %3.4f %3.4f", x, y,
				  z);
	return str_tmp_log_representation;
}
