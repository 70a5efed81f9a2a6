// CMatrix: inverses, Euler-angle extraction and the Jacobi eigen-decomposition of a symmetric 3x3 block.
// No globals; safe on any thread.
#include "base/Matrix.h"

void CMatrix::Inverse3x3(const CMatrix& a) {
	const float* s = a.m;
	const float det = a.Determinant3x3();
	Id();
	// cofactor (i, j) over the determinant: the transpose of the inverse
	m[0] = (s[5] * s[10] - s[6] * s[9]) / det;
	m[1] = -(s[4] * s[10] - s[6] * s[8]) / det;
	m[2] = (s[4] * s[9] - s[5] * s[8]) / det;
	m[4] = -(s[1] * s[10] - s[2] * s[9]) / det;
	m[5] = (s[0] * s[10] - s[2] * s[8]) / det;
	m[6] = -(s[0] * s[9] - s[1] * s[8]) / det;
	m[8] = (s[1] * s[6] - s[2] * s[5]) / det;
	m[9] = -(s[0] * s[6] - s[2] * s[4]) / det;
	m[10] = (s[0] * s[5] - s[1] * s[4]) / det;
}

CMatrix CMatrix::Inverse3x3() const {
	CMatrix r;
	r.Inverse3x3(*this);
	return r;
}

void CMatrix::Inverse4x4(const CMatrix& a) {
	float A[4][4];
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) A[i][j] = a.m[4 * i + j];
	float R[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	for (int i = 0; i < 4; i++) {
		// the last row below whose entry beats the diagonal one: enough to avoid a zero pivot
		int p = i;
		for (int r = i + 1; r < 4; r++)
			if (f_abs(A[r][i]) > f_abs(A[i][i])) p = r;
		if (p != i) {
			for (int j = 0; j < 4; j++) {
				float t = A[i][j];
				A[i][j] = A[p][j];
				A[p][j] = t;
				t = R[i][j];
				R[i][j] = R[p][j];
				R[p][j] = t;
			}
		}
		const float inv = 1.0f / A[i][i];
		for (int j = 0; j < 4; j++) {
			A[i][j] *= inv;
			R[i][j] *= inv;
		}
		for (int k = 0; k < 4; k++) {
			if (k == i) continue;
			const float f = A[k][i];
			for (int j = 0; j < 4; j++) {
				A[k][j] -= f * A[i][j];
				R[k][j] -= f * R[i][j];
			}
		}
	}
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) m[4 * i + j] = R[i][j];
}

CMatrix CMatrix::Inverse4x4() const {
	CMatrix r;
	r.Inverse4x4(*this);
	return r;
}

void CMatrix::Eulers(float* x, float* y, float* z) const {
	if (m[2] >= -0.9995f && m[2] <= 0.9995f) {
		*x = std::atan2(-m[6], m[10]);
		*y = std::asin(m[2]);
		*z = std::atan2(-m[1], m[0]);
		return;
	}
	// Near y = +-pi/2 the x and z turns couple; turning back by a quarter turn about y separates them.
	const float c = -1.6292068e-7f;
	CMatrix ry;
	ry.m[0] = c;
	ry.m[2] = 1.0f;
	ry.m[8] = -1.0f;
	ry.m[10] = c;
	const CMatrix t = *this * ry;
	*x = std::atan2(-t.m[6], t.m[10]);
	*z = std::atan2(-t.m[1], t.m[0]);
	*y = m[2] > 0.9995f ? 1.5707964f : -1.5707964f;
}

void CMatrix::EulersDegrees(float* x, float* y, float* z) const {
	Eulers(x, y, z);
	*x *= RAD_TO_DEG;
	*y *= RAD_TO_DEG;
	*z *= RAD_TO_DEG;
}

void CMatrix::Jacobi(const CMatrix& a) {
	CMatrix A = a;
	CMatrix V;
	for (int iter = 0; iter < 250; iter++) {
		int r = 0, c = 1;
		float best = -1.0f;
		static const int pairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
		for (const auto& pc : pairs) {
			const float v = f_abs(A.m[4 * pc[0] + pc[1]]);
			if (v > best) {
				best = v;
				r = pc[0];
				c = pc[1];
			}
		}
		if (best == 0.0f) break;
		const float arc = A.m[4 * r + c];
		const float d = A.m[4 * c + c] - A.m[4 * r + r];
		// Equal diagonal entries need the eighth turn that is the limit of the formula; a zero angle would
		// leave the pair unreduced and return the identity for a matrix that is not diagonal.
		float theta;
		if (f_abs(d) > 1e-10f) theta = 0.5f * std::atan(2.0f * arc / d);
		else theta = arc > 0.0f ? 0.785398185f : -0.785398185f;
		const float ct = std::cos(theta), st = std::sin(theta);
		CMatrix R;
		R.m[4 * r + r] = ct;
		R.m[4 * c + c] = ct;
		R.m[4 * r + c] = st;
		R.m[4 * c + r] = -st;
		const CMatrix Rt = R.Transpose();
		V = Rt * V;
		A = Rt * A * R;
		float s = 0.0f;
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 4; j++)
				if (i != j) s += A.m[4 * i + j] * A.m[4 * i + j];
		if (s < 1e-10f) break;
	}
	*this = V;
}
