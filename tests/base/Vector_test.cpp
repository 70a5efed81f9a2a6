// Vectors, planes, colours and the small free helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/Color.h"
#include "base/Matrix.h"
#include "base/Plane.h"
#include "base/Vector.h"

namespace {

constexpr float kPi = 3.14159265f;

void ExpectNear(const CVector& v, float x, float y, float z, float eps = 1e-6f) {
	EXPECT_NEAR(v.x, x, eps);
	EXPECT_NEAR(v.y, y, eps);
	EXPECT_NEAR(v.z, z, eps);
}

bool SignBit(float f) {
	return std::signbit(f);
}

TEST(Vector, NormaliseScalesToUnitAndLeavesZeroAlone) {
	struct Case {
		CVector in, out;
	} cases[] = {
		{{3, 0, 4}, {0.6f, 0, 0.8f}},
		{{0, 0, 0}, {0, 0, 0}},
		{{0, -2, 0}, {0, -1, 0}},
		{{1e-18f, 0, 0}, {1, 0, 0}},	  // tiny but its square is still a float: normalised
		{{1e-23f, 0, 0}, {1e-23f, 0, 0}}, // its squared length underflows to 0: left as it is
	};
	for (const Case& c : cases) {
		CVector a = c.in, b = c.in;
		a.Normalise();
		b.Normalise2();
		ExpectNear(a, c.out.x, c.out.y, c.out.z);
		EXPECT_EQ(a, b);
		EXPECT_FALSE(std::isnan(a.x));
	}
	CVector v{3, 0, 4};
	EXPECT_FLOAT_EQ(v.Norme(), 5.0f);
	EXPECT_FLOAT_EQ(v.Norme2(), 25.0f);
	EXPECT_FLOAT_EQ(v.NormeCarree(), 25.0f);

	CVector2 p{0, 0};
	p.Normalise();
	EXPECT_EQ(p, (CVector2{0, 0}));
	CVector2 q{0, -5};
	q.Normalise();
	EXPECT_EQ(q, (CVector2{0, -1}));
}

TEST(Vector, BaseIsPerpendicularAgainstTheFixedYAxis) {
	struct Case {
		CVector dir;
		int type;
		CVector expect;
	} cases[] = {
		{{0, 1, 0}, 0, {-1, 0, 0}},
		{{0, -1, 0}, 0, {1, 0, 0}},
		{{0, 5, 0}, 0, {-1, 0, 0}},	 // normalised first
		{{1, 0, 0}, 0, {0, -1, 0}},
		{{1, 0, 0}, 1, {0, 0, -1}},
		{{0, 0, 1}, 0, {0, -1, 0}},
		{{0, 0, 1}, 7, {1, 0, 0}},	// any non-zero type is the cross product
	};
	for (const Case& c : cases) {
		CVector r{9, 9, 9};
		r.Base(c.dir, c.type);
		ExpectNear(r, c.expect.x, c.expect.y, c.expect.z);
	}
	// Base ignores the global up
	const CVector saved = up;
	Init_WorldUp(0, 1, 0);
	CVector r;
	r.Base(CVector{1, 0, 0}, 0);
	ExpectNear(r, 0, -1, 0);
	Init_WorldUp(saved.x, saved.y, saved.z);

	// a slanted direction: unit, perpendicular, and leaning toward -y
	CVector dir{1, 2, 3}, n = dir;
	n.Normalise();
	CVector u, k;
	u.Base(dir, 0);
	k.Base(dir, 1);
	EXPECT_NEAR(u.Norme(), 1.0f, 1e-6f);
	EXPECT_NEAR(u.dot(n), 0.0f, 1e-6f);
	EXPECT_LT(u.y, 0.0f);
	EXPECT_NEAR(k.dot(n), 0.0f, 1e-6f);
	EXPECT_NEAR(k.dot(u), 0.0f, 1e-6f);
}

TEST(Vector, Angles) {
	const CVector zero{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0};
	EXPECT_NEAR(zero.angle(ex), kPi / 2, 1e-6f);
	EXPECT_NEAR((CVector{-1, 0, 0}).angle(ex), kPi, 1e-6f);
	EXPECT_NEAR((CVector{2, 0, 0}).angle(CVector{0, 0, 3}), kPi / 2, 1e-6f);
	EXPECT_NEAR((CVector{1, 1, 0}).angle(ex), kPi / 4, 1e-6f);
	// rounding can push the cosine just past 1: angle clamps it
	const CVector a{0.1f, 0.2f, 0.3f};
	EXPECT_FALSE(std::isnan(a.angle(a)));
	EXPECT_NEAR(a.angle(a), 0.0f, 1e-3f);

	EXPECT_NEAR(ex.angle2(ey, CVector{0, 0, 1}), kPi / 2, 1e-6f);
	EXPECT_NEAR(ex.angle2(ey, CVector{0, 0, -1}), -kPi / 2, 1e-6f);
	EXPECT_NEAR(ex.angle2(ex, CVector{0, 0, 1}), 0.0f, 1e-6f);
	// opposite vectors whose cosine rounds to -1.00000012: pi, not NaN
	const CVector b{-5.91095495f, -1.13094234f, 7.56234932f};
	const CVector nb = b * -5.40845585f;
	EXPECT_NEAR(b.angle(nb), kPi, 1e-6f);
	EXPECT_NEAR(std::fabs(b.angle2(nb, CVector{0, 0, 1})), kPi, 1e-6f);
	// zero divisor becomes 1: a zero vector gives acos(0)
	EXPECT_NEAR(zero.angle2(ey, CVector{0, 0, 1}), kPi / 2, 1e-6f);
}

TEST(Vector, ComponentOperations) {
	struct Perm {
		int type;
		CVector expect;
	} perms[] = {{1, {2, 3, 1}}, {2, {3, 1, 2}}, {0, {1, 2, 3}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}}};
	for (const Perm& p : perms) {
		CVector v{1, 2, 3};
		v.permut(p.type);
		EXPECT_EQ(v, p.expect) << "type " << p.type;
	}

	struct Clamp {
		CVector in;
		float lo, hi;
		CVector expect;
	} clamps[] = {
		{{-1, 0.5f, 2}, 0, 1, {0, 0.5f, 1}},
		{{-1, 0.5f, 2}, 1, 0, {0, 0, 0}},  // lo > hi: everything ends at hi
		{{5, 5, 5}, 1, 0, {0, 0, 0}},
	};
	for (const Clamp& c : clamps) {
		CVector v = c.in;
		v.clamp(c.lo, c.hi);
		EXPECT_EQ(v, c.expect);
	}

	CVector n{0, -1, 2};
	n.neg();
	EXPECT_TRUE(SignBit(n.x));	// 0 becomes -0
	EXPECT_EQ(n.y, 1.0f);
	EXPECT_EQ(n.z, -2.0f);

	const CVector f{2.75f, -2.75f, 0.5f};
	EXPECT_EQ(f.integer(), (CVector{2, -2, 0}));
	EXPECT_EQ(f.frac(), (CVector{0.75f, -0.75f, 0.5f}));

	CVector c;
	c.cross(CVector{1, 0, 0}, CVector{0, 1, 0});
	EXPECT_EQ(c, (CVector{0, 0, 1}));
	c.Init(1, 2, 3);
	c.cross(c, CVector{4, 5, 6});  // aliasing the output with an input
	EXPECT_EQ(c, (CVector{-3, 6, -3}));
	EXPECT_EQ((CVector{1, 2, 3}).dot(CVector{4, 5, 6}), 32.0f);
}

TEST(Vector, AxisRotationsTurnLikeTheirMatrices) {
	// rot_x and rot_y turn with the Euler builders (clockwise), rot_z with the axis-angle builder
	const float t = 0.7f;
	const CVector p{0.3f, -1.2f, 2.5f};
	CVector a = p, b = p, c = p;
	a.rot_x(t);
	b.rot_y(t);
	c.rot_z(t);
	CMatrix mx, my, mz;
	mx.Rotation(t, 0, 0);
	my.Rotation(0, t, 0);
	mz.RotationAngleVecteur(CVector{0, 0, 1}, t);
	const CVector ex = TransformPoint(p, mx), ey = TransformPoint(p, my), ez = TransformPoint(p, mz);
	ExpectNear(a, ex.x, ex.y, ex.z, 1e-5f);
	ExpectNear(b, ey.x, ey.y, ey.z, 1e-5f);
	ExpectNear(c, ez.x, ez.y, ez.z, 1e-5f);

	CVector q{1, 0, 0};
	q.rot_z(kPi / 2);
	ExpectNear(q, 0, 1, 0);
	q.Init(0, 1, 0);
	q.rot_x(kPi / 2);
	ExpectNear(q, 0, 0, -1);

	CVector2 v{1, 0};
	v.Rotate(kPi / 2);
	EXPECT_NEAR(v.x, 0.0f, 1e-6f);
	EXPECT_NEAR(v.y, -1.0f, 1e-6f);
	CVector2 w{1, 0};
	w.RotateDeg(90);
	EXPECT_NEAR(w.x, 0.0f, 1e-6f);
	EXPECT_NEAR(w.y, -1.0f, 1e-6f);
	CVector2 m{5, 7};
	m.Mod1(2, 3);
	EXPECT_EQ(m, (CVector2{3, 4}));
}

TEST(Vector, Vector4ColourAndPlane) {
	CVector4 h;
	h.Init(CVector{1, 2, 3});
	EXPECT_EQ(h, (CVector4{1, 2, 3, 1}));
	h.Init(1, 2, 3, 4);
	EXPECT_EQ(h.w, 4.0f);

	CRGBA col;
	col.Init(0.1f, 0.2f, 0.3f);
	EXPECT_EQ(col, (CRGBA{0.1f, 0.2f, 0.3f, 1.0f}));
	col.Init(0.1f, 0.2f, 0.3f, 0.4f);
	EXPECT_EQ(col.a, 0.4f);

	CPlane p;
	p.Init(0, 0, 2, -4);  // z = 2, unnormalised
	EXPECT_FLOAT_EQ(p.Distance(CVector{0, 0, 5}), 6.0f);
	p.Normalise();
	EXPECT_FLOAT_EQ(p.d, -2.0f);  // d divided too
	EXPECT_FLOAT_EQ(p.Distance(CVector{7, 8, 5}), 3.0f);
	EXPECT_FLOAT_EQ(p.Distance_xyz(7, 8, -1), -3.0f);
	CPlane z;
	z.Init(0, 0, 0, 3);
	z.Normalise();
	EXPECT_EQ(z.d, 3.0f);

	CPlane2 q;
	q.Init(0, 3, 4, 10);
	q.Normalise();
	EXPECT_DOUBLE_EQ(q.d, 2.0);
	EXPECT_DOUBLE_EQ(q.Distance(CVector{0, 0, 0}), 2.0);
	EXPECT_DOUBLE_EQ(q.Distance_xyz(0, 5, 0), 5.0);
	q.Init(0, 0, 0, 1);
	q.Normalise();
	EXPECT_FALSE(std::isfinite(q.d));
}

TEST(Vector, SaturationAndAbsoluteValues) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		float in, out;
	} cases[] = {{-0.5f, 0}, {1.5f, 1}, {0.25f, 0.25f}, {nan, 1}, {0, 0}, {1, 1}};
	for (const Case& c : cases) {
		EXPECT_EQ(f_sat(c.in), c.out) << c.in;
		EXPECT_EQ(d_sat(static_cast<double>(c.in)), static_cast<double>(c.out)) << c.in;
	}
	EXPECT_EQ(i_abs(-7), 7);
	EXPECT_EQ(i_abs(7), 7);
	EXPECT_EQ(i_abs(INT_MIN), INT_MIN);
	EXPECT_EQ(d_abs(-2.5), 2.5);
}

TEST(Vector, RandomIsBitExactInSinglePrecision) {
	// Expected bits worked out by hand from the single-precision formula: the product and the sum each rounded
	// to float, truncation, remainder by 100000, times 1.00000998e-5. Double or fused arithmetic changes
	// 0.5 (81263), 3.7 (71247 in double, 71264 fused) and -2.25.
	struct Case {
		float v;
		uint32_t bits;
		float approx;
	} cases[] = {
		{0.0f, 1047537983u, 0.23453f},	   {1.0f, 1053297911u, 0.39072f},	{-1.0f, 3211521685u, -0.92161f},
		{0.5f, 1062209973u, 0.81265f},	   {0.001f, 1056014840u, 0.47169f}, {3.7f, 1060521497u, 0.71201f},
		{-2.25f, 3199976244u, -0.36673f},  {1e-7f, 1047552747u, 0.23475f},	{9.0f, 1059302788u, 0.63937f},
		// beyond the int range the truncation saturates to INT_MIN as the processor does: -83648
		{100.0f, 3210093594u, -0.83649f},
	};
	for (const Case& c : cases) {
		const float r = random_double_01(c.v);
		uint32_t bits;
		std::memcpy(&bits, &r, 4);
		EXPECT_EQ(bits, c.bits) << "v = " << c.v << " gave " << r;
		EXPECT_NEAR(r, c.approx, 1e-5f);
	}
	EXPECT_EQ(random_double_01(std::numeric_limits<float>::quiet_NaN()), random_double_01(100.0f));

	CVector v{0, 1, -1};
	v.random();
	EXPECT_EQ(v, (CVector{random_double_01(0), random_double_01(1), random_double_01(-1)}));
}

TEST(Vector, WorldUpStartsDownwardAndStrlogFormats) {
	EXPECT_EQ(up, (CVector{0, -1, 0}));
	EXPECT_STREQ((CVector{1, -2.5f, 1234.56789f}).strlog(), "xyz: 1.0000 -2.5000 1234.5679");
	EXPECT_EQ((CVector{1, -2.5f, 0}).strlog(), str_tmp_log_representation);
}

} // namespace
