// CMatrix: element access, products and the builders (post-multiplying and overwriting).
// Globals: reads up (orientation and view builders) and SMALLF (View); strlog writes the shared log buffer
// (main thread only). Everything else is safe on any thread.
#include "base/Matrix.h"

#include <cstdio>

#include "base/Tolerances.h"

void CMatrix::Transpose(const CMatrix& a) {
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) m[4 * i + j] = a.m[4 * j + i];
}

CMatrix CMatrix::Transpose() const {
	CMatrix r;
	r.Transpose(*this);
	return r;
}

CMatrix CMatrix::Transform() const {
	CMatrix r = *this;
	r.m[12] = r.m[13] = r.m[14] = 0.0f;
	return r;
}

void CMatrix::XYZ(const CVector& a, const CVector& b, const CVector& c) {
	m[0] = a.x;
	m[4] = a.y;
	m[8] = a.z;
	m[1] = b.x;
	m[5] = b.y;
	m[9] = b.z;
	m[2] = c.x;
	m[6] = c.y;
	m[10] = c.z;
}

void CMatrix::Diag(float a, float b, float c, float d) {
	for (float& e : m) e = 0.0f;
	m[0] = a;
	m[5] = b;
	m[10] = c;
	m[15] = d;
}

void CMatrix::CFrame(const CMatrix& a) {
	*this = a;
	for (int i = 0; i < 4; i++) {
		m[4 * i + 1] = -m[4 * i + 1];
		m[4 * i + 2] = -m[4 * i + 2];
	}
}

float CMatrix::Determinant3x3() const {
	return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
		   m[2] * (m[4] * m[9] - m[5] * m[8]);
}

float CMatrix::Norme3x3() const {
	float s = 0.0f;
	for (int i = 0; i < 12; i++) s += m[i] * m[i];
	return s;
}

CVector CMatrix::getScaling() const {
	CVector r;
	for (int j = 0; j < 3; j++) {
		const float n2 = m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j];
		(&r.x)[j] = n2 == 0.0f ? 0.0f : std::sqrt(n2);
	}
	return r;
}

CMatrix CMatrix::unScale() const {
	CMatrix r = *this;
	for (int j = 0; j < 3; j++) {
		const float n = std::sqrt(m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j]);
		r.m[j] /= n;
		r.m[4 + j] /= n;
		r.m[8 + j] /= n;
	}
	return r;
}

const char* CMatrix::strlog() const {
	std::snprintf(str_tmp_log_representation, sizeof(str_tmp_log_representation),
				  "%3.4f %3.4f %3.4f %3.4f\n%3.4f %3.4f %3.4f %3.4f\n%3.4f %3.4f %3.4f %3.4f\n%3.4f %3.4f %3.4f %3.4f\n",
				  m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
				  m[15]);
	return str_tmp_log_representation;
}

// The product and the rotation builder run for every child of a plant and every bone of a pose. Neither has a
// branch worth a fuzzer's coverage, and under the coverage build their loop bound checks cost more than the
// arithmetic, so both are left out of that instrumentation (the address and undefined-behaviour checks stay).
#if defined(__clang__)
#define MATRIX_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define MATRIX_NO_COVERAGE
#endif

MATRIX_NO_COVERAGE CMatrix operator*(const CMatrix& a, const CMatrix& b) {
	CMatrix r;
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			r.m[4 * i + j] = a.m[4 * i] * b.m[j] + a.m[4 * i + 1] * b.m[4 + j] + a.m[4 * i + 2] * b.m[8 + j] +
							 a.m[4 * i + 3] * b.m[12 + j];
	return r;
}

void CMatrix::Mul(const CMatrix& b) {
	// the product goes to a temporary first, so b may alias this matrix
	*this = *this * b;
}

void CMatrix::mul3x3(const CMatrix& b) {
	float r[9];
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			r[3 * i + j] = m[4 * i] * b.m[j] + m[4 * i + 1] * b.m[4 + j] + m[4 * i + 2] * b.m[8 + j];
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) m[4 * i + j] = r[3 * i + j];
}

void CMatrix::Scaling(float x, float y, float z) {
	for (int i = 0; i < 4; i++) {
		m[4 * i] *= x;
		m[4 * i + 1] *= y;
		m[4 * i + 2] *= z;
	}
}

MATRIX_NO_COVERAGE void CMatrix::Rotation(float a, float b, float c) {
	const float sa = std::sin(a), ca = std::cos(a);
	const float sb = std::sin(b), cb = std::cos(b);
	const float sc = std::sin(c), cc = std::cos(c);
	CMatrix e;
	e.m[0] = cb * cc;
	e.m[1] = -cb * sc;
	e.m[2] = sb;
	e.m[4] = ca * sc + sa * sb * cc;
	e.m[5] = ca * cc - sa * sb * sc;
	e.m[6] = -sa * cb;
	e.m[8] = sa * sc - ca * sb * cc;
	e.m[9] = sa * cc + ca * sb * sc;
	e.m[10] = ca * cb;
	Mul(e);
}

void CMatrix::RotationDegre(float a, float b, float c) {
	Rotation(a * DEG_TO_RAD, b * DEG_TO_RAD, c * DEG_TO_RAD);
}

void CMatrix::RotationAngleVecteur(const CVector& axis, float t) {
	const float x = axis.x, y = axis.y, z = axis.z;
	const float s = std::sin(t), c = std::cos(t), k = 1.0f - c;
	CMatrix r;
	r.m[0] = x * x * k + c;
	r.m[1] = x * y * k + z * s;
	r.m[2] = x * z * k - y * s;
	r.m[4] = x * y * k - z * s;
	r.m[5] = y * y * k + c;
	r.m[6] = y * z * k + x * s;
	r.m[8] = x * z * k + y * s;
	r.m[9] = y * z * k - x * s;
	r.m[10] = z * z * k + c;
	Mul(r);
}

void CMatrix::RotationAngleVecteurDegre(const CVector& axis, float t) {
	RotationAngleVecteur(axis, t * DEG_TO_RAD);
}

// Unit n along dir, and r, k completing a right-handed frame (n, r, k) with r taken from the global up.
static void OrientationAxes(const CVector& dir, CVector& n, CVector& r, CVector& k) {
	n = dir;
	n.Normalise();
	CVector w = up;
	if (f_abs(n.dot(up)) > 0.9999f) w.Init(up.z, up.x, up.y);
	r = w - n * n.dot(w);
	r.Normalise();
	k.cross(n, r);
	k.Normalise();
}

static CMatrix FrameRows(const CVector& a, const CVector& b, const CVector& c, const CVector& pos) {
	CMatrix f;
	f.m[0] = a.x, f.m[1] = a.y, f.m[2] = a.z;
	f.m[4] = b.x, f.m[5] = b.y, f.m[6] = b.z;
	f.m[8] = c.x, f.m[9] = c.y, f.m[10] = c.z;
	f.m[12] = pos.x, f.m[13] = pos.y, f.m[14] = pos.z;
	return f;
}

void CMatrix::Orientation_x(const CVector& pos, const CVector& dir) {
	CVector n, r, k;
	OrientationAxes(dir, n, r, k);
	Mul(FrameRows(n, r, k, pos));
}

void CMatrix::Orientation_y(const CVector& pos, const CVector& dir) {
	CVector n, r, k;
	OrientationAxes(dir, n, r, k);
	Mul(FrameRows(k, n, r, pos));
}

void CMatrix::Orientation_z(const CVector& pos, const CVector& dir) {
	CVector n, r, k;
	OrientationAxes(dir, n, r, k);
	Mul(FrameRows(r, k, n, pos));
}

void CMatrix::View(const CVector& eye, const CVector& dir, float roll) {
	CMatrix t;
	t.m[12] = -eye.x;
	t.m[13] = -eye.y;
	t.m[14] = -eye.z;
	CVector f = dir;
	f.Normalise();
	const float mu = f.dot(up);
	CVector u;
	if (f_abs(mu) > 1.0f - SMALLF) {
		// looking along up: any horizontal axis serves, this one keeps the frame right-handed
		u.Init(0.0f, 0.0f, mu > 0.0f ? -1.0f : 1.0f);
	} else {
		u = up - f * mu;
		u.Normalise();
	}
	CVector s;
	s.cross(f, u);
	s.Normalise();
	CMatrix r;
	r.XYZ(u, s, f);
	*this = t * r;
	// the roll is offset by a quarter turn so that view x is s and view y is -u at roll 0
	const float phi = roll * DEG_TO_RAD + 1.57079649f;
	const float cp = std::cos(phi), sp = std::sin(phi);
	CMatrix z;
	z.m[0] = cp;
	z.m[1] = -sp;
	z.m[4] = sp;
	z.m[5] = cp;
	z.m[6] = -0.0f;
	Mul(z);
}

void CMatrix::Reflection(float a, float b, float c, float d) {
	const float r[16] = {1.0f - 2.0f * a * a, -2.0f * a * b, -2.0f * a * c, 0.0f,
						 -2.0f * a * b, 1.0f - 2.0f * b * b, -2.0f * b * c, 0.0f,
						 -2.0f * a * c, -2.0f * b * c, 1.0f - 2.0f * c * c, 0.0f,
						 -2.0f * a * d, -2.0f * b * d, -2.0f * c * d, 1.0f};
	for (int i = 0; i < 16; i++) m[i] = r[i];
}

void CMatrix::ShadowProjection(const CVector4& light, const CPlane& plane) {
	const float p[4] = {plane.a, plane.b, plane.c, plane.d};
	const float l[4] = {light.x, light.y, light.z, light.w};
	const float k = p[0] * l[0] + p[1] * l[1] + p[2] * l[2] + p[3] * l[3];
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) m[4 * i + j] = (i == j ? k : 0.0f) - p[i] * l[j];
}
