// CQuaternion builders, Euler and axis-angle readers, matrix conversions both ways, spherical interpolation,
// and CMatrix::Mq / OrientationQuaternion. Reads SMALLF (GetAxisAngle, Slerp); strlog writes the shared log
// buffer (main thread only).
#include "base/Quaternion.h"

#include <cstdio>

#include "base/Tolerances.h"

void CQuaternion::AxisAngle(const CVector& axis, float t) {
	CVector a = axis;
	a.Normalise();
	const float s = std::sin(t * 0.5f), c = std::cos(t * 0.5f);
	Init(c, a.x * s, a.y * s, a.z * s);
}

void CQuaternion::AxisAngleSC(const CVector& axis, float t) {
	CVector a = axis;
	a.Normalise();
	const float s = std::sin(t * 0.5f), c = std::cos(t * 0.5f);
	Init(s, a.x * c, a.y * c, a.z * c);
}

void CQuaternion::SetEuler(float a, float b, float c) {
	// negated half angles: the Euler builders turn clockwise, quaternions by the right-hand rule
	const float ha = -a * 0.00872664712f, hb = -b * 0.00872664712f, hc = -c * 0.00872664712f;
	const float sa = std::sin(ha), ca = std::cos(ha);
	const float sb = std::sin(hb), cb = std::cos(hb);
	const float sc = std::sin(hc), cc = std::cos(hc);
	w = ca * cb * cc + sa * sb * sc;
	x = sa * cb * cc - ca * sb * sc;
	y = ca * sb * cc + sa * cb * sc;
	z = ca * cb * sc - sa * sb * cc;
}

void CQuaternion::GetEulers(float& ex, float& ey, float& ez) const {
	ex = std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
	const float s = 2.0f * (w * y - x * z);
	if (s >= 1.0f) ey = 1.5707964f;
	else if (s <= -1.0f) ey = -1.5707964f;
	else ey = std::asin(s);
	ez = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
}

void CQuaternion::GetEulersDeg(float& ex, float& ey, float& ez) const {
	ex = std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y)) * RAD_TO_DEG;
	const float s = 2.0f * (w * y - x * z);
	if (s >= 1.0f) ey = 90.0f;
	else if (s <= -1.0f) ey = -90.0f;
	else ey = std::asin(s) * RAD_TO_DEG;
	ez = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z)) * RAD_TO_DEG;
}

void CQuaternion::GetAxisAngle(CVector* axis, float* t) const {
	// a unit quaternion can carry a w a rounding step above 1; acos of it would make the identity NaN
	const float h = std::acos(w > 1.0f ? 1.0f : (w < -1.0f ? -1.0f : w));
	const float s = std::sin(h);
	if (f_abs(s) <= SMALLF) {
		axis->Init(1.0f, 0.0f, 0.0f);
		*t = 0.0f;
		return;
	}
	*t = 2.0f * h;
	axis->Init(x / s, y / s, z / s);
	axis->Normalise();
}

void CQuaternion::From(const CMatrix& mat) {
	const float* m = mat.m;
	const float t = 1.0f + m[0] + m[5] + m[10];
	// Near a half turn t is 4 w^2 plus the rounding of the three diagonal terms (a few 1e-7): w from t would
	// be noise and so would everything divided by it. Below 1e-3 start from the largest diagonal component.
	if (t > 1e-3f) {
		w = std::sqrt(t) * 0.5f;
		const float k = 1.0f / (4.0f * w);
		x = (m[6] - m[9]) * k;
		y = (m[8] - m[2]) * k;
		z = (m[1] - m[4]) * k;
	} else if (m[0] > m[5] && m[0] > m[10]) {
		x = std::sqrt(1.0f + m[0] - m[5] - m[10]) * 0.5f;
		const float k = 1.0f / (4.0f * x);
		w = (m[6] - m[9]) * k;
		y = (m[1] + m[4]) * k;
		z = (m[8] + m[2]) * k;
	} else if (m[5] > m[10]) {
		y = std::sqrt(1.0f - m[0] + m[5] - m[10]) * 0.5f;
		const float k = 1.0f / (4.0f * y);
		w = (m[8] - m[2]) * k;
		x = (m[1] + m[4]) * k;
		z = (m[6] + m[9]) * k;
	} else {
		z = std::sqrt(1.0f - m[0] - m[5] + m[10]) * 0.5f;
		const float k = 1.0f / (4.0f * z);
		w = (m[1] - m[4]) * k;
		x = (m[8] + m[2]) * k;
		y = (m[6] + m[9]) * k;
	}
	Normalise();
}

void CQuaternion::Slerp(const CQuaternion* q1, const CQuaternion* q2, float t) {
	const float d = q1->Dot(*q2);
	const float sigma = d >= 0.0f ? 1.0f : -1.0f;
	const double dd = d, eps = SMALLF;
	float s0, s1;
	CQuaternion b = *q2;
	if (1.0 + dd > eps) {
		if (1.0 - dd > eps) {
			const float om = std::acos(d);
			const float so = std::sin(om);
			s0 = std::sin((1.0f - t) * om) / so;
			s1 = std::sin(t * om) / so;
		} else {
			s0 = 1.0f - t;
			s1 = t;
		}
	} else {
		// nearly opposite: the arc is undefined, so turn toward a quaternion perpendicular to q2
		b.Init(q2->z, -q2->y, q2->x, -q2->w);
		s0 = std::sin(1.5707964f - t * 1.5707964f);
		s1 = std::sin(t * 1.5707964f);
	}
	s1 *= sigma;
	Init(s0 * q1->w + s1 * b.w, s0 * q1->x + s1 * b.x, s0 * q1->y + s1 * b.y, s0 * q1->z + s1 * b.z);
	Normalise();
}

CMatrix CQuaternion::Transform() const {
	CMatrix r;
	r.m[0] = 1.0f - 2.0f * (y * y + z * z);
	r.m[1] = 2.0f * (x * y + w * z);
	r.m[2] = 2.0f * (x * z - w * y);
	r.m[4] = 2.0f * (x * y - w * z);
	r.m[5] = 1.0f - 2.0f * (x * x + z * z);
	r.m[6] = 2.0f * (y * z + w * x);
	r.m[8] = 2.0f * (x * z + w * y);
	r.m[9] = 2.0f * (y * z - w * x);
	r.m[10] = 1.0f - 2.0f * (x * x + y * y);
	return r;
}

const char* CQuaternion::strlog() const {
	std::snprintf(str_tmp_log_representation, sizeof(str_tmp_log_representation), "s:%3.4f n:%3.4f %3.4f %3.4f", w,
				  x, y, z);
	return str_tmp_log_representation;
}

void CMatrix::Mq(const CQuaternion& q) {
	Mul(q.Transform());
}

void CMatrix::OrientationQuaternion(const CQuaternion& q) {
	Mul(q.Transform());
}
