#pragma once
// CQuaternion: a rotation stored w, x, y, z (scalar first); q and -q are the same rotation.
// AxisAngle and M(q) (Transform, CMatrix::Mq) follow the right-hand rule, like CMatrix::RotationAngleVecteur;
// SetEuler takes degrees and gives the same rotation as CMatrix::RotationDegre, which turns the other way.
#include "base/Matrix.h"
#include "base/Vector.h"

struct CQuaternion {
	float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;

	constexpr void Id() { Init(1.0f, 0.0f, 0.0f, 0.0f); }
	constexpr void Init(float nw, float nx, float ny, float nz) {
		w = nw;
		x = nx;
		y = ny;
		z = nz;
	}
	float Norme() const { return std::sqrt(w * w + x * x + y * y + z * z); }
	// no zero test: a zero quaternion gives non-finite components
	void Normalise() {
		const float n = Norme();
		w /= n;
		x /= n;
		y /= n;
		z /= n;
	}
	constexpr float Dot(const CQuaternion& b) const { return w * b.w + x * b.x + y * b.y + z * b.z; }
	constexpr CQuaternion Conjugate() const { return CQuaternion{w, -x, -y, -z}; }
	// the conjugate over the norm (not its square): the inverse of a unit quaternion
	CQuaternion Inverse() const {
		const float n = Norme();
		return CQuaternion{w / n, -x / n, -y / n, -z / n};
	}
	// right-hand turn by t about axis (normalised first unless zero)
	void AxisAngle(const CVector& axis, float t);
	// the same with sine and cosine exchanged: w = sin(t/2), vector = axis cos(t/2)
	void AxisAngleSC(const CVector& axis, float t);
	// from degrees, the rotation of CMatrix::RotationDegre(a, b, c)
	void SetEuler(float a, float b, float c);
	// x, then y, then z by the right-hand rule, radians: after SetEuler(a, b, c) about (-a, -b, -c)
	void GetEulers(float& ex, float& ey, float& ez) const;
	void GetEulersDeg(float& ex, float& ey, float& ez) const;
	// unit axis and angle; a rotation within SMALLF of the identity gives (1, 0, 0) and 0
	void GetAxisAngle(CVector* axis, float* t) const;
	// the rotation in m's 3x3 block: From(M(q)) is q or -q
	void From(const CMatrix& m);
	// from q1 (t = 0) to q2 (t = 1) along the shorter arc; this must be neither q1 nor q2
	void Slerp(const CQuaternion* q1, const CQuaternion* q2, float t);
	// M(q)
	CMatrix Transform() const;
	// "s:%3.4f n:%3.4f %3.4f %3.4f" in the shared log buffer
	const char* strlog() const;
	constexpr bool operator==(const CQuaternion& b) const { return w == b.w && x == b.x && y == b.y && z == b.z; }
};
static_assert(sizeof(CQuaternion) == 16, "CQuaternion is stored in files as four floats w, x, y, z");
