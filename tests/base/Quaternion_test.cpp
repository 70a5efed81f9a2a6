// CQuaternion: its sense against the matrix builders, the Euler and axis-angle conversions, From(M(q)) and
// the three branches of Slerp, with Eigen as the independent reference for rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "EigenPeer.h"
#include "base/Matrix.h"
#include "base/Quaternion.h"

namespace {

constexpr float kPi = 3.14159265f;

void ExpectQuat(const CQuaternion& q, float w, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(q.w, w, eps);
	EXPECT_NEAR(q.x, x, eps);
	EXPECT_NEAR(q.y, y, eps);
	EXPECT_NEAR(q.z, z, eps);
}

// q or -q
float SignedDistance(const CQuaternion& a, const CQuaternion& b) {
	const float p = std::fabs(a.w - b.w) + std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
	const float m = std::fabs(a.w + b.w) + std::fabs(a.x + b.x) + std::fabs(a.y + b.y) + std::fabs(a.z + b.z);
	return std::fmin(p, m);
}

float MaxDiff(const CMatrix& a, const CMatrix& b) {
	float d = 0;
	for (int i = 0; i < 16; i++) d = std::fmax(d, std::fabs(a.m[i] - b.m[i]));
	return d;
}

CQuaternion RandomUnit(std::mt19937& rng) {
	std::normal_distribution<float> n(0.0f, 1.0f);
	CQuaternion q;
	q.Init(n(rng), n(rng), n(rng), n(rng));
	q.Normalise();
	return q;
}

TEST(Quaternion, AxisAngleFollowsTheRightHandRule) {
	CQuaternion q;
	q.AxisAngle(CVector{0, 0, 1}, kPi / 2);
	ExpectQuat(q, 0.70710678f, 0, 0, 0.70710678f);
	const CVector p = TransformPoint(CVector{1, 0, 0}, q.Transform());
	EXPECT_NEAR(p.x, 0.0f, 1e-6f);
	EXPECT_NEAR(p.y, 1.0f, 1e-6f);
	CMatrix a;
	a.RotationAngleVecteur(CVector{0, 0, 1}, kPi / 2);
	EXPECT_LT(MaxDiff(q.Transform(), a), 1e-6f);

	CQuaternion q2;
	q2.AxisAngle(CVector{0, 0, 2}, 0.8f);
	CQuaternion q1;
	q1.AxisAngle(CVector{0, 0, 1}, 0.8f);
	ExpectQuat(q2, q1.w, q1.x, q1.y, q1.z, 0);
	CQuaternion q0;
	q0.AxisAngle(CVector{0, 0, 0}, 0.8f);
	ExpectQuat(q0, std::cos(0.4f), 0, 0, 0, 0);

	CQuaternion sc;
	sc.AxisAngleSC(CVector{0, 3, 0}, 0.8f);
	ExpectQuat(sc, std::sin(0.4f), 0, std::cos(0.4f), 0, 1e-7f);

	// random axes and angles against Eigen, through the matrix (row-vector form is the transpose)
	std::mt19937 rng(21);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int k = 0; k < 200; k++) {
		const CVector axis{u(rng), u(rng), u(rng)};
		const float t = u(rng) * 3.0f;
		CQuaternion r;
		r.AxisAngle(axis, t);
		const eigen_peer::Mat3 ref = eigen_peer::TurnColumns(t, {axis.x, axis.y, axis.z});
		const CMatrix m = r.Transform();
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++) EXPECT_NEAR(m.m[4 * i + j], ref[3 * j + i], 1e-5);
		CMatrix mq;
		mq.Translation(1, 2, 3);  // Mq post-multiplies: the translation is turned
		mq.Mq(r);
		CMatrix oq;
		oq.Translation(1, 2, 3);
		oq.OrientationQuaternion(r);
		EXPECT_EQ(mq, oq);
		const CVector tr = mq.getTranslation();
		const eigen_peer::Vec3 et = eigen_peer::Times(ref, {1, 2, 3});
		EXPECT_NEAR(tr.x, et[0], 1e-5);
		EXPECT_NEAR(tr.y, et[1], 1e-5);
		EXPECT_NEAR(tr.z, et[2], 1e-5);
	}
}

TEST(Quaternion, SetEulerMatchesRotationDegre) {
	CQuaternion q;
	q.SetEuler(0, 0, 90);
	ExpectQuat(q, 0.70710678f, 0, 0, -0.70710678f);
	const CVector p = TransformPoint(CVector{1, 0, 0}, q.Transform());
	EXPECT_NEAR(p.x, 0.0f, 1e-6f);
	EXPECT_NEAR(p.y, -1.0f, 1e-6f);

	std::mt19937 rng(17);
	std::uniform_real_distribution<float> ang(-180.0f, 180.0f);
	for (int k = 0; k < 300; k++) {
		const float a = ang(rng), b = ang(rng), c = ang(rng);
		CQuaternion e;
		e.SetEuler(a, b, c);
		CMatrix r;
		r.RotationDegre(a, b, c);
		EXPECT_LT(MaxDiff(e.Transform(), r), 2e-6f) << a << " " << b << " " << c;
		EXPECT_NEAR(e.Norme(), 1.0f, 1e-6f);
		// the same rotation built by Eigen: clockwise about x, y, z in turn is the right-hand product of the
		// negated angles, z applied last
		const double d = 0.0174532925199;
		const eigen_peer::Vec4 ref = eigen_peer::EulerQuaternion(a * d, b * d, c * d);
		CQuaternion rq;
		rq.Init(static_cast<float>(ref[0]), static_cast<float>(ref[1]), static_cast<float>(ref[2]),
		        static_cast<float>(ref[3]));
		EXPECT_LT(SignedDistance(e, rq), 1e-5f);
	}
}

TEST(Quaternion, EulerAndAxisAngleReaders) {
	CQuaternion q;
	q.SetEuler(10, 20, 30);
	float x, y, z;
	q.GetEulersDeg(x, y, z);
	EXPECT_NEAR(x, -10.0f, 1e-3f);
	EXPECT_NEAR(y, -20.0f, 1e-3f);
	EXPECT_NEAR(z, -30.0f, 1e-3f);
	float rx, ry, rz;
	q.GetEulers(rx, ry, rz);
	EXPECT_NEAR(rx * 57.2957764f, x, 1e-3f);
	EXPECT_NEAR(ry * 57.2957764f, y, 1e-3f);
	EXPECT_NEAR(rz * 57.2957764f, z, 1e-3f);
	// at the pole the sine is clamped
	CQuaternion pole;
	pole.AxisAngle(CVector{0, 1, 0}, kPi / 2);
	pole.GetEulersDeg(x, y, z);
	EXPECT_NEAR(y, 90.0f, 0.1f);
	pole.GetEulers(x, y, z);
	EXPECT_FALSE(std::isnan(y));

	struct Case {
		CQuaternion q;
		CVector axis;
		float angle;
	} cases[] = {
		{{0, 1, 0, 0}, {1, 0, 0}, kPi},	 // half turn about x
		{{1, 0, 0, 0}, {1, 0, 0}, 0},	 // identity
		{{0.70710678f, 0, 0, 0.70710678f}, {0, 0, 1}, kPi / 2},
		{{0.70710678f, 0, -0.70710678f, 0}, {0, -1, 0}, kPi / 2},
		{{1.0000001f, 0, 0, 0}, {1, 0, 0}, 0},	// a unit identity one rounding step above 1
	};
	for (const Case& c : cases) {
		CVector axis;
		float angle;
		c.q.GetAxisAngle(&axis, &angle);
		EXPECT_NEAR(axis.x, c.axis.x, 1e-5f);
		EXPECT_NEAR(axis.y, c.axis.y, 1e-5f);
		EXPECT_NEAR(axis.z, c.axis.z, 1e-5f);
		EXPECT_NEAR(angle, c.angle, 1e-5f);
	}
}

TEST(Quaternion, FromRecoversTheQuaternionOfItsMatrix) {
	CMatrix h;
	h.m[0] = 0, h.m[1] = 1, h.m[2] = 0;
	h.m[4] = 1, h.m[5] = 0, h.m[6] = 0;
	h.m[8] = 0, h.m[9] = 0, h.m[10] = -1;
	CQuaternion q;
	q.From(h);
	CQuaternion e;
	e.Init(0, 0.70710678f, 0.70710678f, 0);
	EXPECT_LT(SignedDistance(q, e), 1e-5f);

	// random unit quaternions, and half turns that reach each of the three small-trace branches
	std::mt19937 rng(19);
	for (int k = 0; k < 400; k++) {
		CQuaternion r = RandomUnit(rng);
		if (k % 4 == 1) r.w = 0.0f;
		if (k % 4 == 2) r.w = r.y = 0.0f;
		if (k % 4 == 3) r.w = r.x = 0.0f;
		if (k % 16 == 3) r.w = r.x = r.y = 0.0f;
		if (r.Norme() == 0.0f) continue;
		r.Normalise();
		CQuaternion f;
		f.From(r.Transform());
		EXPECT_LT(SignedDistance(f, r), 1e-5f) << k;
	}
}

TEST(Quaternion, SlerpBranches) {
	std::mt19937 rng(23);
	for (int k = 0; k < 100; k++) {
		const CQuaternion a = RandomUnit(rng);
		CQuaternion b = RandomUnit(rng);
		if (a.Dot(b) < 0.0f) b.Init(-b.w, -b.x, -b.y, -b.z);
		// d >= 0: the standard spherical interpolation, as Eigen's
		const eigen_peer::Vec4 ea{a.w, a.x, a.y, a.z}, eb{b.w, b.x, b.y, b.z};
		for (const float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
			CQuaternion s;
			s.Slerp(&a, &b, t);
			const eigen_peer::Vec4 r = eigen_peer::Slerp(ea, eb, t);
			ExpectQuat(s, static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
			           static_cast<float>(r[3]), 2e-5f);
		}
		// d < 0: shorter arc toward -q2, ending there
		const CQuaternion nb{-b.w, -b.x, -b.y, -b.z};
		CQuaternion s0, s1;
		s0.Slerp(&a, &nb, 0);
		s1.Slerp(&a, &nb, 1);
		ExpectQuat(s0, a.w, a.x, a.y, a.z, 1e-5f);
		ExpectQuat(s1, b.w, b.x, b.y, b.z, 1e-4f);
		CQuaternion mid;
		mid.Slerp(&a, &nb, 0.5f);
		EXPECT_NEAR(mid.Norme(), 1.0f, 1e-6f);
		EXPECT_GE(mid.Dot(a), std::fmin(a.Dot(b), 1.0f) - 1e-5f);  // stays on the short arc between a and b
	}

	// nearly equal: linear weights, q itself for any t
	std::mt19937 r2(29);
	const CQuaternion q = RandomUnit(r2);
	for (const float t : {0.0f, 0.3f, 1.0f, 2.0f}) {
		CQuaternion s;
		s.Slerp(&q, &q, t);
		ExpectQuat(s, q.w, q.x, q.y, q.z, 1e-6f);
	}

	// nearly opposite: turns toward the perpendicular of q2, with s0 = s1 = sin(pi/4) at t = 0.5
	CQuaternion p;
	p.Init(0.5f, 0.5f, -0.5f, 0.5f);
	const CQuaternion np{-p.w, -p.x, -p.y, -p.z};
	CQuaternion s;
	s.Slerp(&p, &np, 0.5f);
	// perpendicular of -p: (w: -p.z, x: p.y, y: -p.x, z: p.w); sigma = -1
	const float k = std::sin(0.78539819f);
	CQuaternion e{k * p.w + k * p.z, k * p.x - k * p.y, k * p.y + k * p.x, k * p.z - k * p.w};
	e.Normalise();
	ExpectQuat(s, e.w, e.x, e.y, e.z, 1e-6f);
}

TEST(Quaternion, ConjugateInverseAndStrlog) {
	CQuaternion q;
	q.AxisAngle(CVector{1, 2, 3}, 0.9f);
	const CQuaternion c = q.Conjugate(), i = q.Inverse();
	ExpectQuat(i, c.w, c.x, c.y, c.z, 1e-6f);
	EXPECT_EQ(c.w, q.w);
	EXPECT_EQ(c.x, -q.x);
	CQuaternion two{2, 0, 0, 0};
	EXPECT_EQ(two.Inverse(), (CQuaternion{1, 0, 0, 0}));  // over the norm, not its square
	CQuaternion id;
	id.Init(5, 6, 7, 8);
	id.Id();
	EXPECT_EQ(id, (CQuaternion{1, 0, 0, 0}));
	EXPECT_FLOAT_EQ((CQuaternion{1, 2, 3, 4}).Dot(CQuaternion{5, 6, 7, 8}), 70.0f);
	EXPECT_STREQ((CQuaternion{1, 0.5f, -0.25f, 2}).strlog(), "s:1.0000 n:0.5000 -0.2500 2.0000");
}

} // namespace
