// CMatrix: the conventions (row vectors, builder order, the two senses of rotation), the worked examples, and
// the inverses and the Jacobi decomposition against Eigen on many random matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "EigenPeer.h"
#include "base/Matrix.h"

namespace {

using eigen_peer::Mat4;

Mat4 ToEigen(const CMatrix& m) {
	Mat4 e;
	for (int i = 0; i < 16; i++) e[i] = m.m[i];
	return e;
}

Mat4 Identity4() {
	Mat4 e{};
	for (int i = 0; i < 4; i++) e[5 * i] = 1;
	return e;
}

double MaxAbsDiff(const Mat4& a, const Mat4& b) {
	double d = 0;
	for (int i = 0; i < 16; i++) d = std::max(d, std::fabs(a[i] - b[i]));
	return d;
}

double MaxAbs(const Mat4& a) {
	return MaxAbsDiff(a, Mat4{});
}

void ExpectNear(const CVector& v, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(v.x, x, eps);
	EXPECT_NEAR(v.y, y, eps);
	EXPECT_NEAR(v.z, z, eps);
}

// Euler matrix built independently: row vectors turned clockwise about x, then y, then z.
Mat4 EulerOracle(double a, double b, double c) {
	return eigen_peer::EulerRows(a, b, c);
}

TEST(Matrix, DefaultIsIdentityAndTranslationAdds) {
	CMatrix m;
	EXPECT_EQ(ToEigen(m), Identity4());
	m.Translation(1, 2, 3);
	m.Translation(CVector{1, 0, 0});
	ExpectNear(m.getTranslation(), 2, 2, 3, 0);
	ExpectNear(m.Translation(), 2, 2, 3, 0);
	m.Id();
	EXPECT_EQ(m, CMatrix());
}

TEST(Matrix, EulerAndAxisAngleTurnOppositeWays) {
	CMatrix e;
	e.RotationDegre(0, 0, 90);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, e), 0, -1, 0);
	CMatrix a;
	a.RotationAngleVecteurDegre(CVector{0, 0, 1}, 90);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, a), 0, 1, 0);
	// Rotation(0, 0, t) is RotationAngleVecteur about z by -t
	CMatrix r, s;
	r.Rotation(0, 0, 0.3f);
	s.RotationAngleVecteur(CVector{0, 0, 1}, -0.3f);
	for (int i = 0; i < 16; i++) EXPECT_NEAR(r.m[i], s.m[i], 1e-6f);

	// both against independent constructions, on random angles and axes
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> ang(-3.1f, 3.1f), co(-1.0f, 1.0f);
	for (int k = 0; k < 200; k++) {
		const float x = ang(rng), y = ang(rng), z = ang(rng);
		CMatrix m;
		m.Rotation(x, y, z);
		EXPECT_LT(MaxAbsDiff(ToEigen(m), EulerOracle(x, y, z)), 2e-6);
		CMatrix d;
		d.RotationDegre(x * 57.2957764f, y * 57.2957764f, z * 57.2957764f);
		EXPECT_LT(MaxAbsDiff(ToEigen(d), EulerOracle(x, y, z)), 2e-5);

		CVector axis{co(rng), co(rng), co(rng)};
		axis.Normalise();
		CMatrix aa;
		aa.RotationAngleVecteur(axis, x);
		const Mat4 ref = eigen_peer::AxisAngleRows(x, {axis.x, axis.y, axis.z}); // row-vector form
		EXPECT_LT(MaxAbsDiff(ToEigen(aa), ref), 2e-6);
	}
}

TEST(Matrix, BuildersApplyInTheOrderOfTheCalls) {
	CMatrix st;
	st.Scaling(2, 2, 2);
	st.Translation(1, 0, 0);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, st), 3, 0, 0, 0);
	CMatrix ts;
	ts.Translation(1, 0, 0);
	ts.Scaling(2, 2, 2);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, ts), 4, 0, 0, 0);

	// rotate then translate: the translation is not turned
	CMatrix rt;
	rt.RotationDegre(0, 0, 90);
	rt.Translation(10, 0, 0);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, rt), 10, -1, 0);
	// translate then rotate: it is
	CMatrix tr;
	tr.Translation(10, 0, 0);
	tr.RotationDegre(0, 0, 90);
	ExpectNear(TransformPoint(CVector{1, 0, 0}, tr), 0, -11, 0, 1e-5f);

	// a chain equals the product of the single builders in call order
	CMatrix chain, a, b, c;
	chain.RotationDegre(10, 20, 30);
	chain.Scaling(1, 2, 3);
	chain.RotationAngleVecteur(CVector{0, 1, 0}, 0.5f);
	a.RotationDegre(10, 20, 30);
	b.Scaling(1, 2, 3);
	c.RotationAngleVecteur(CVector{0, 1, 0}, 0.5f);
	EXPECT_LT(MaxAbsDiff(ToEigen(chain), eigen_peer::Product(eigen_peer::Product(ToEigen(a), ToEigen(b)), ToEigen(c))),
	          1e-6);
}

TEST(Matrix, ProductsAgainstEigen) {
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-2.0f, 2.0f);
	for (int k = 0; k < 50; k++) {
		CMatrix a, b;
		for (float& e : a.m) e = u(rng);
		for (float& e : b.m) e = u(rng);
		const Mat4 ea = ToEigen(a), eb = ToEigen(b);
		EXPECT_LT(MaxAbsDiff(ToEigen(a * b), eigen_peer::Product(ea, eb)), 1e-5);
		CMatrix c = a;
		c.Mul(b);
		EXPECT_EQ(c, a * b);
		CMatrix sq = a;
		sq.Mul(sq);	 // aliasing: squares the matrix
		EXPECT_LT(MaxAbsDiff(ToEigen(sq), eigen_peer::Product(ea, ea)), 1e-5);

		CMatrix m3 = a;
		m3.mul3x3(b);
		const Mat4 ref = eigen_peer::BlockProduct3(ea, eb);
		EXPECT_LT(MaxAbsDiff(ToEigen(m3), ref), 1e-5);

		EXPECT_EQ(ToEigen(a.Transpose()), eigen_peer::Transpose(ea));
		EXPECT_NEAR(a.Determinant3x3(), eigen_peer::Determinant3(ea), 1e-4);
		EXPECT_NEAR(a.Norme3x3(), eigen_peer::SquaredNormRows3(ea), 1e-4);
		// the trace of the 3x3 block (the sum of its eigenvalues; Eigen's general eigensolver, which gave that sum,
		// took a third of the test program's compile under the sanitizers)
		EXPECT_NEAR(a.Trace3x3(), eigen_peer::Trace3(ea), 1e-4);
	}
	// a turn by t about any axis has the trace 1 + 2 cos t, whatever the translation
	for (float t : {0.0f, 0.4f, 1.5f, 3.0f}) {
		CMatrix r;
		r.RotationAngleVecteur(CVector{0.48f, -0.6f, 0.64f}, t);
		r.m[12] = 5;
		r.m[15] = 3;
		EXPECT_NEAR(r.Trace3x3(), 1 + 2 * std::cos(t), 1e-5) << t;
	}
}

TEST(Matrix, AccessorsAndSmallBuilders) {
	CMatrix m;
	for (int i = 0; i < 16; i++) m.m[i] = static_cast<float>(i + 1);
	ExpectNear(m.row(1), 5, 6, 7, 0);
	ExpectNear(m.column(2), 3, 7, 11, 0);
	EXPECT_EQ(m.row4(3), (CVector4{13, 14, 15, 16}));
	EXPECT_EQ(m.column4(3), (CVector4{4, 8, 12, 16}));
	const CMatrix t = m.Transform();
	EXPECT_EQ(t.m[12], 0.0f);
	EXPECT_EQ(t.m[14], 0.0f);
	EXPECT_EQ(t.m[15], 16.0f);
	EXPECT_EQ(t.m[11], 12.0f);

	CMatrix f;
	f.CFrame(m);
	const float fe[16] = {1, -2, -3, 4, 5, -6, -7, 8, 9, -10, -11, 12, 13, -14, -15, 16};
	for (int i = 0; i < 16; i++) EXPECT_EQ(f.m[i], fe[i]);

	CMatrix x = m;
	x.XYZ(CVector{-1, -2, -3}, CVector{-4, -5, -6}, CVector{-7, -8, -9});
	const float xe[16] = {-1, -4, -7, 4, -2, -5, -8, 8, -3, -6, -9, 12, 13, 14, 15, 16};
	for (int i = 0; i < 16; i++) EXPECT_EQ(x.m[i], xe[i]);

	CMatrix d = m;
	d.Diag(2, 3, 4, 5);
	const float de[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5};
	for (int i = 0; i < 16; i++) EXPECT_EQ(d.m[i], de[i]);

	CMatrix s;
	s.RotationDegre(30, 40, 50);
	s.Scaling(2, 3, 0);
	s.Translation(7, 8, 9);
	ExpectNear(s.getScaling(), 2, 3, 0);
	CMatrix s2;
	s2.RotationDegre(30, 40, 50);
	s2.Scaling(2, 3, 4);
	s2.Translation(7, 8, 9);
	const CMatrix un = s2.unScale();
	ExpectNear(un.getScaling(), 1, 1, 1);
	ExpectNear(un.getTranslation(), 7, 8, 9, 0);
	CMatrix rot;
	rot.RotationDegre(30, 40, 50);
	for (int i = 0; i < 11; i++) EXPECT_NEAR(un.m[i], rot.m[i], 1e-6f);

	CMatrix id;
	EXPECT_STREQ(id.strlog(),
				 "1.0000 0.0000 0.0000 0.0000\n0.0000 1.0000 0.0000 0.0000\n0.0000 0.0000 1.0000 0.0000\n"
				 "0.0000 0.0000 0.0000 1.0000\n");
}

TEST(Matrix, ViewLooksAlongItsDirection) {
	ASSERT_EQ(up, (CVector{0, -1, 0}));
	CMatrix v;
	v.View(CVector{0, 0, -10}, CVector{0, 0, 1}, 0);
	const CVector o = TransformPoint(CVector{0, 0, 0}, v);
	EXPECT_NEAR(o.z, 10.0f, 1e-5f);
	EXPECT_NEAR(o.x, 0.0f, 1e-5f);
	EXPECT_NEAR(TransformPoint(CVector{1, 0, 0}, v).x, 1.0f, 1e-5f);
	// view y is -u, u being up with the direction removed: world y grows downward, view y upward
	EXPECT_NEAR(TransformPoint(CVector{0, 1, 0}, v).y, 1.0f, 1e-5f);

	// roll turns the view about its depth axis, in degrees
	CMatrix r;
	r.View(CVector{0, 0, -10}, CVector{0, 0, 1}, 90);
	const CVector p = TransformPoint(CVector{1, 0, 0}, r);
	EXPECT_NEAR(p.z, 10.0f, 1e-5f);
	EXPECT_NEAR(std::fabs(p.y), 1.0f, 1e-5f);
	EXPECT_NEAR(p.x, 0.0f, 1e-5f);

	// looking along up, or against it: a fixed horizontal axis, and still an orthonormal rotation
	for (const CVector dir : {CVector{0, -1, 0}, CVector{0, 3, 0}}) {
		CMatrix w;
		w.View(CVector{1, 2, 3}, dir, 25);
		EXPECT_LT(eigen_peer::OrthonormalityError3(ToEigen(w)), 1e-6);
		EXPECT_NEAR(eigen_peer::Determinant3(ToEigen(w)), 1.0, 1e-6);
		EXPECT_NEAR(TransformPoint(CVector{1, 2, 3}, w).Norme(), 0.0f, 1e-5f);
		// depth grows along the direction
		CVector d = dir;
		d.Normalise();
		EXPECT_NEAR(TransformPoint(CVector{1, 2, 3} + d, w).z, 1.0f, 1e-5f);
	}

	// a general camera: orthonormal, right-handed, eye at the origin, depth along dir
	CMatrix g;
	const CVector eye{3, -4, 5};
	CVector dir{-1, 0.5f, 2};
	g.View(eye, dir, 33);
	dir.Normalise();
	EXPECT_LT(eigen_peer::OrthonormalityError3(ToEigen(g)), 1e-6);
	const CVector far = TransformPoint(eye + dir * 7, g);
	ExpectNear(far, 0, 0, 7, 1e-4f);
}

TEST(Matrix, OrientationFramesPutTheirAxisAlongDir) {
	CVector dir{1, -2, 0.5f};
	const CVector pos{4, 5, 6};
	CVector n = dir;
	n.Normalise();
	for (int axis = 0; axis < 3; axis++) {
		CMatrix m;
		if (axis == 0) m.Orientation_x(pos, dir);
		if (axis == 1) m.Orientation_y(pos, dir);
		if (axis == 2) m.Orientation_z(pos, dir);
		ExpectNear(m.row(axis), n.x, n.y, n.z);
		ExpectNear(m.getTranslation(), pos.x, pos.y, pos.z, 0);
		EXPECT_LT(eigen_peer::OrthonormalityError3(ToEigen(m)), 1e-6);
		EXPECT_NEAR(eigen_peer::Determinant3(ToEigen(m)), 1.0, 1e-6);
	}
	// along up the frame falls back to the rotated up and stays orthonormal
	CMatrix v;
	v.Orientation_x(pos, CVector{0, 2, 0});
	EXPECT_LT(eigen_peer::OrthonormalityError3(ToEigen(v)), 1e-6);
	// post-multiplies: a scaling first scales the frame
	CMatrix s;
	s.Scaling(2, 2, 2);
	s.Orientation_z(pos, dir);
	ExpectNear(TransformPoint(CVector{0, 0, 1}, s), pos.x + 2 * n.x, pos.y + 2 * n.y, pos.z + 2 * n.z);
}

TEST(Matrix, ReflectionAndShadowProjection) {
	CMatrix r;
	r.Reflection(0, 1, 0, -2);	// the plane y = 2
	ExpectNear(TransformPoint(CVector{1, 5, 3}, r), 1, -1, 3);
	ExpectNear(TransformPoint(CVector{1, 2, 3}, r), 1, 2, 3);

	// projected points lie on the plane, on the line from the light, once w is divided out
	CPlane ground;
	ground.Init(0, 1, 0, -1);  // y = 1
	CVector4 light{2, -5, 1, 1};
	CMatrix s;
	s.ShadowProjection(light, ground);
	const Mat4 e = ToEigen(s);
	for (const CVector p : {CVector{0, 0, 0}, CVector{3, -2, 1}, CVector{-1, 0.5f, 4}}) {
		const eigen_peer::Vec4 h = eigen_peer::RowTimes({p.x, p.y, p.z, 1}, e);
		const eigen_peer::Vec3 q{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
		EXPECT_NEAR(q[1], 1.0, 1e-5);
		const eigen_peer::Vec3 L{2, -5, 1}, P{p.x, p.y, p.z};
		EXPECT_NEAR(
		    eigen_peer::UnitCrossNorm({q[0] - L[0], q[1] - L[1], q[2] - L[2]}, {P[0] - L[0], P[1] - L[1], P[2] - L[2]}),
		    0.0, 1e-5);
	}
	// a directional light (w = 0) projects along its direction
	CVector4 sun{0, 1, 1, 0};
	s.ShadowProjection(sun, ground);
	const eigen_peer::Vec4 h = eigen_peer::RowTimes({0, -3, 0, 1}, ToEigen(s));
	EXPECT_NEAR(h[0] / h[3], 0.0, 1e-6);
	EXPECT_NEAR(h[1] / h[3], 1.0, 1e-6);
	EXPECT_NEAR(h[2] / h[3], 4.0, 1e-6);
}

TEST(Matrix, InversesAgainstEigen) {
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(-3.0f, 3.0f);
	int checked = 0;
	for (int k = 0; k < 500; k++) {
		CMatrix a;
		for (float& e : a.m) e = u(rng);
		if (k % 5 == 0) a.m[0] = 0.0f;	// a zero in the first pivot position
		if (k % 7 == 0) a.m[0] = a.m[5] = a.m[10] = a.m[15] = 0.0f;
		const Mat4 ea = ToEigen(a);
		if (eigen_peer::Rcond4(ea) < 1e-2) continue; // keep well-conditioned ones: float rounding is then small
		checked++;
		const Mat4 ref = eigen_peer::Inverse4(ea);
		CMatrix inv;
		inv.Inverse4x4(a);
		EXPECT_LT(MaxAbsDiff(ToEigen(inv), ref), 2e-3 * (1 + MaxAbs(ref))) << k;
		EXPECT_EQ(a.Inverse4x4(), inv);

		if (std::fabs(eigen_peer::Determinant3(ea)) < 0.5) continue;
		CMatrix n;
		n.Inverse3x3(a);
		const Mat4 expect = eigen_peer::InverseTranspose3(ea);
		double nref = 0; // the largest entry of the transposed inverse of the block
		for (int i = 0; i < 11; i++)
			if (i % 4 < 3) nref = std::max(nref, std::fabs(expect[i]));
		EXPECT_LT(MaxAbsDiff(ToEigen(n), expect), 1e-3 * (1 + nref)) << k;
		EXPECT_EQ(a.Inverse3x3(), n);
	}
	EXPECT_GT(checked, 300);

	// m0 is 0 but column 0 has an entry below: the row exchange finds it
	CMatrix p;
	p.Diag(0, 0, 1, 1);
	p.m[1] = 2.0f;
	p.m[4] = 3.0f;
	CMatrix pi;
	pi.Inverse4x4(p);
	EXPECT_LT(MaxAbsDiff(ToEigen(pi), eigen_peer::Inverse4(ToEigen(p))), 1e-6);
	EXPECT_LT(MaxAbsDiff(ToEigen(p * pi), Identity4()), 1e-6);

	// a rotation-translation: its rigid inverse
	CMatrix rt;
	rt.RotationDegre(20, -70, 110);
	rt.Translation(5, -6, 7);
	CMatrix rigid = rt.Transform().Transpose();
	const CVector t = TransformDirection(rt.getTranslation(), rigid);
	rigid.m[12] = -t.x;
	rigid.m[13] = -t.y;
	rigid.m[14] = -t.z;
	EXPECT_LT(MaxAbsDiff(ToEigen(rt.Inverse4x4()), ToEigen(rigid)), 1e-5);
}

TEST(Matrix, EulersRebuildTheRotation) {
	CMatrix m;
	m.RotationDegre(10, 20, 30);
	float x, y, z;
	m.EulersDegrees(&x, &y, &z);
	EXPECT_NEAR(x, 10.0f, 1e-3f);
	EXPECT_NEAR(y, 20.0f, 1e-3f);
	EXPECT_NEAR(z, 30.0f, 1e-3f);

	// random angles, the gimbal cases included: the angles rebuild the matrix through Rotation
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> ang(-180.0f, 180.0f);
	for (int k = 0; k < 300; k++) {
		const float a = ang(rng), c = ang(rng);
		float b = ang(rng) * 0.5f;
		if (k % 10 == 0) b = 90.0f;
		if (k % 10 == 1) b = -90.0f;
		if (k % 10 == 2) b = 89.5f;
		CMatrix r;
		r.RotationDegre(a, b, c);
		r.Eulers(&x, &y, &z);
		CMatrix back;
		back.Rotation(x, y, z);
		// inside the gimbal band (|m2| > 0.9995, |b| above about 88.2 degrees) y is snapped to +-90: the
		// rebuilt matrix is off by at most the snapped distance
		const double snap = std::fabs(b) > 88.0f ? (90.0 - std::fabs(b)) * 0.0174533 : 0.0;
		EXPECT_LT(MaxAbsDiff(ToEigen(back), ToEigen(r)), 3e-3 + snap) << a << " " << b << " " << c;
		if (std::fabs(b) < 85.0f) {
			EXPECT_NEAR(y * 57.2957764f, b, 1e-2f);
		}
	}

	CMatrix g;
	g.RotationDegre(0, 90, 0);
	g.EulersDegrees(&x, &y, &z);
	EXPECT_EQ(y, 1.5707964f * 57.2957764f);
	EXPECT_NEAR(y, 90.0f, 1e-4f);
	CMatrix g2;
	g2.RotationDegre(30, -90, 0);
	g2.Eulers(&x, &y, &z);
	EXPECT_EQ(y, -1.5707964f);
	EXPECT_NEAR(z, 0.0f, 1e-3f);  // in the -pi/2 case z comes out 0
}

TEST(Matrix, JacobiDiagonalisesSymmetricBlocks) {
	CMatrix d;
	d.Diag(3, 2, 1, 1);
	CMatrix v;
	v.Jacobi(d);
	EXPECT_EQ(v, CMatrix());

	// one off-diagonal pair: a rotation in that pair's plane
	CMatrix a;
	a.Diag(5, 2, 7, 1);
	a.m[1] = a.m[4] = 1.5f;
	v.Jacobi(a);
	EXPECT_NEAR(v.m[10], 1.0f, 1e-6f);
	EXPECT_NEAR(v.m[2], 0.0f, 1e-6f);
	EXPECT_NEAR(v.m[8], 0.0f, 1e-6f);
	const Mat4 va = eigen_peer::Product(eigen_peer::Product(ToEigen(v), ToEigen(a)), eigen_peer::Transpose(ToEigen(v)));
	EXPECT_NEAR(va[1], 0.0, 1e-5);

	// random symmetric blocks, some with equal diagonal entries: V a V^T diagonal, eigenvalues as Eigen's
	std::mt19937 rng(13);
	std::uniform_real_distribution<float> u(-4.0f, 4.0f);
	for (int k = 0; k < 300; k++) {
		CMatrix s;
		for (int i = 0; i < 3; i++)
			for (int j = i; j < 3; j++) s.m[4 * i + j] = s.m[4 * j + i] = u(rng);
		if (k % 4 == 0) s.m[5] = s.m[0];  // equal pair on the diagonal
		if (k % 8 == 0) s.m[10] = s.m[0];
		CMatrix orig = s;
		CMatrix e;
		e.Jacobi(s);
		EXPECT_EQ(s, orig);	 // a is not changed
		const Mat4 V = ToEigen(e);
		EXPECT_LT(eigen_peer::OrthonormalityError3(V), 1e-5) << k;
		const eigen_peer::Mat3 D = eigen_peer::Sandwich3(V, ToEigen(s));
		const double off = std::fabs(D[1]) + std::fabs(D[2]) + std::fabs(D[5]);
		EXPECT_LT(off, 1e-4) << k;
		eigen_peer::Vec3 ev;
		eigen_peer::Mat3 vectors;
		eigen_peer::SymmetricEigen3(ToEigen(s), ev, vectors);
		eigen_peer::Vec3 got{D[0], D[4], D[8]};
		std::sort(got.begin(), got.end());
		double worst = 0;
		for (int i = 0; i < 3; i++) worst = std::max(worst, std::fabs(got[i] - ev[i]));
		EXPECT_LT(worst, 1e-4) << k;
		// distinct eigenvalues: each row of V is an eigenvector of Eigen's
		if (ev[1] - ev[0] > 0.1 && ev[2] - ev[1] > 0.1) {
			for (int i = 0; i < 3; i++) {
				double best = 0;
				for (int c = 0; c < 3; c++) {
					double dot = 0;
					for (int j = 0; j < 3; j++) dot += vectors[3 * j + c] * V[4 * i + j];
					best = std::max(best, std::fabs(dot));
				}
				EXPECT_NEAR(best, 1.0, 1e-4) << k;
			}
		}
	}

	// equal diagonal entries with a coupling between them
	CMatrix q;
	q.Diag(1, 1, 2, 1);
	q.m[1] = q.m[4] = 1.0f;
	v.Jacobi(q);
	const Mat4 vq = eigen_peer::Product(eigen_peer::Product(ToEigen(v), ToEigen(q)), eigen_peer::Transpose(ToEigen(v)));
	EXPECT_NEAR(vq[1], 0.0, 1e-6);
	EXPECT_NE(v, CMatrix());
}

} // namespace
