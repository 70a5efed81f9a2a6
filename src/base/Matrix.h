#pragma once
// CMatrix: the engine's 4x4 single-precision transform.
//
// Conventions, for every matrix in the engine:
//  - sixteen floats stored row by row: element (row i, column j) is m[4 * i + j];
//  - points are row vectors multiplied on the left: p' = p . M, so p'.x = p.x m0 + p.y m4 + p.z m8 + m12;
//    directions and normals use the same product without the translation;
//  - rows 0, 1, 2 are the images of the x, y, z axes and the translation is in m12, m13, m14;
//  - a product A . B applies A first; every builder multiplies on the right (M = M . B), so a chain of builder
//    calls applies its transforms in the order of the calls. Translation adds to m12..m14 instead, and View,
//    Reflection, ShadowProjection and Diag overwrite the matrix;
//  - the Euler builders (Rotation, RotationDegre) turn a positive angle clockwise seen from the axis: the
//    opposite way from RotationAngleVecteur and the quaternion builders, which follow the right-hand rule;
//  - world up is (0, -1, 0) at load (the global up): y grows downward;
//  - angles are radians except in names with Degre / Degrees (and the mesh rotation, kept in degrees).
// A default-constructed matrix is the identity.
#include "base/Plane.h"
#include "base/Vector.h"

struct CQuaternion;

struct CMatrix {
	float m[16];

	constexpr CMatrix() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

	constexpr void Id() { *this = CMatrix(); }
	constexpr void Egal(const CMatrix& a) { *this = a; }
	// full 4x4 transpose of a; a must be another matrix
	void Transpose(const CMatrix& a);
	CMatrix Transpose() const;
	// copy without translation (m15 kept)
	CMatrix Transform() const;
	CVector Translation() const { return CVector{m[12], m[13], m[14]}; }
	CVector getTranslation() const { return CVector{m[12], m[13], m[14]}; }
	CVector row(int i) const { return CVector{m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }
	CVector column(int i) const { return CVector{m[i], m[4 + i], m[8 + i]}; }
	CVector4 row4(int i) const { return CVector4{m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]}; }
	CVector4 column4(int i) const { return CVector4{m[i], m[4 + i], m[8 + i], m[12 + i]}; }
	// a, b, c into columns 0, 1, 2 of the upper 3x3 block; the other seven elements untouched
	void XYZ(const CVector& a, const CVector& b, const CVector& c);
	// overwrites: diagonal (a, b, c, d), all else 0
	void Diag(float a, float b, float c, float d);
	// copy of a with columns 1 and 2 negated in all four rows
	void CFrame(const CMatrix& a);
	float Trace3x3() const { return m[0] + m[5] + m[10]; }
	float Determinant3x3() const;
	// sum of the squares of the twelve elements of rows 0, 1, 2
	float Norme3x3() const;
	// lengths of the columns of the 3x3 block
	CVector getScaling() const;
	// copy with the 3x3 columns divided by their lengths; a zero column gives non-finite values
	CMatrix unScale() const;
	// the sixteen elements, four per line, in the shared log buffer
	const char* strlog() const;

	// this = this . b; b may be this matrix
	void Mul(const CMatrix& b);
	// upper 3x3 block = this3 . b3; translation row and column 3 untouched
	void mul3x3(const CMatrix& b);

	// Post-multiplying builders (this = this . B).
	void Scaling(float x, float y, float z);
	void Scaling(const CVector& s) { Scaling(s.x, s.y, s.z); }
	// Euler builders: about x by a, then y by b, then z by c, each CLOCKWISE seen from the positive axis, the
	// opposite way from RotationAngleVecteur and the quaternion builders. Rotation(0, 0, t) equals
	// RotationAngleVecteur((0, 0, 1), -t).
	void Rotation(float a, float b, float c);
	void Rotation(const CVector& r) { Rotation(r.x, r.y, r.z); }
	void RotationDegre(float a, float b, float c);
	void RotationDegre(const CVector& r) { RotationDegre(r.x, r.y, r.z); }
	// Axis-angle, right-hand rule; the axis is used as given, so pass a unit axis.
	void RotationAngleVecteur(const CVector& axis, float t);
	void RotationAngleVecteurDegre(const CVector& axis, float t);
	// a right-handed frame at pos with its x (resp. y, z) axis along dir, the others taken from the global up
	void Orientation_x(const CVector& pos, const CVector& dir);
	void Orientation_y(const CVector& pos, const CVector& dir);
	void Orientation_z(const CVector& pos, const CVector& dir);
	// this = this . M(q) (right-hand rule); the two names are the same operation
	void Mq(const CQuaternion& q);
	void OrientationQuaternion(const CQuaternion& q);
	// adds to m12, m13, m14 (equal to post-multiplying while column 3 is (0, 0, 0, 1))
	void Translation(float x, float y, float z) {
		m[12] += x;
		m[13] += y;
		m[14] += z;
	}
	void Translation(const CVector& t) { Translation(t.x, t.y, t.z); }

	// Overwriting builders.
	// Camera at eye looking along dir against the global up, roll in degrees: view depth grows along dir.
	void View(const CVector& eye, const CVector& dir, float roll);
	// mirror in the plane a x + b y + c z + d = 0 of unit normal (a, b, c)
	void Reflection(float a, float b, float c, float d);
	// projection onto plane from the homogeneous light (w = 0 for a directional light); column 3 is not
	// (0, 0, 0, 1): the graphics interface divides by w
	void ShadowProjection(const CVector4& light, const CPlane& plane);

	// Inverses and decompositions; singular input is not detected and gives non-finite elements.
	// identity, then the 3x3 block = transpose of the inverse of a's 3x3 block (the normal matrix)
	void Inverse3x3(const CMatrix& a);
	CMatrix Inverse3x3() const;
	// full inverse by Gauss-Jordan elimination; a must be another matrix
	void Inverse4x4(const CMatrix& a);
	CMatrix Inverse4x4() const;
	// the angles (radians) that Rotation needs to rebuild the 3x3 block, with a branch near y = +-pi/2
	void Eulers(float* x, float* y, float* z) const;
	void EulersDegrees(float* x, float* y, float* z) const;
	// the rotation whose rows are the eigenvectors of a's symmetric 3x3 block (V a V^T diagonal); a unchanged
	void Jacobi(const CMatrix& a);

	constexpr bool operator==(const CMatrix& b) const {
		for (int i = 0; i < 16; i++)
			if (m[i] != b.m[i]) return false;
		return true;
	}
};
static_assert(sizeof(CMatrix) == 64, "CMatrix is handed to the graphics interface and stored as sixteen floats");

// a . b: a applied first
CMatrix operator*(const CMatrix& a, const CMatrix& b);

// p . M for a point (with the translation) and for a direction (without it)
inline CVector TransformPoint(const CVector& p, const CMatrix& M) {
	return CVector{p.x * M.m[0] + p.y * M.m[4] + p.z * M.m[8] + M.m[12],
				   p.x * M.m[1] + p.y * M.m[5] + p.z * M.m[9] + M.m[13],
				   p.x * M.m[2] + p.y * M.m[6] + p.z * M.m[10] + M.m[14]};
}
inline CVector TransformDirection(const CVector& p, const CMatrix& M) {
	return CVector{p.x * M.m[0] + p.y * M.m[4] + p.z * M.m[8], p.x * M.m[1] + p.y * M.m[5] + p.z * M.m[9],
				   p.x * M.m[2] + p.y * M.m[6] + p.z * M.m[10]};
}
