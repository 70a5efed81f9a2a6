// The _M_ approximations: the worked values, that they really approximate (not the exact functions), and
// their error bounds over the ranges they are used on.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "base/MathFast.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(MathFast, WorkedValues) {
	struct Case {
		const char* name;
		float got, expect, eps;
	} cases[] = {
		{"invsqrt(4)", _M_invsqrtf(4.0f), 0.5f, 1e-5f},
		{"sqrt(4)", _M_sqrtf(4.0f), 2.0f, 1e-4f},
		{"sin(pi/2)", _M_sinf(1.57079637f), 1.0f, 1e-6f},
		{"cos(0)", _M_cosf(0.0f), 1.0f, 1e-6f},
		// the parabola, not the sine: 0.5556 where sin gives 0.5
		{"sin(pi/6)", _M_sinf(0.523598790f), 0.5556f, 1e-4f},
		{"sin(-pi/2)", _M_sinf(-1.57079637f), -1.0f, 1e-6f},
		{"sin(3pi/2)", _M_sinf(4.71238899f), -1.0f, 1e-6f},
		{"cos(pi)", _M_cosf(3.14159274f), -1.0f, 1e-6f},
		{"tan(pi/4)", _M_tanf(0.785398185f), 1.0f, 1e-5f},
		{"acos(0)", _M_acosf(0.0f), 1.57079637f, 1e-5f},
		{"asin(0)", _M_asinf(0.0f), 0.0f, 1e-5f},
		{"asin(1)", _M_asinf(1.0f), 1.57079637f, 0.0f},
		{"atan(1)", _M_atanf(1.0f), 0.785f, 1e-3f},
		{"atan(-1)", _M_atanf(-1.0f), -0.785f, 1e-3f},
		{"atan2(1,-1)", _M_atan2f(1.0f, -1.0f), 2.356f, 1e-3f},
		{"atan2(-1,-1)", _M_atan2f(-1.0f, -1.0f), -2.356f, 1e-3f},
		{"atan2(0,-1)", _M_atan2f(0.0f, -1.0f), 3.14159274f, 0.0f},
		{"atan2(1,0)", _M_atan2f(1.0f, 0.0f), 1.57079637f, 0.0f},
		{"copysign(2,-3)", _M_copysignf(2.0f, -3.0f), -2.0f, 0.0f},
		{"copysign(-2,-3)", _M_copysignf(-2.0f, -3.0f), -2.0f, 0.0f},
		{"copysign(-2,3)", _M_copysignf(-2.0f, 3.0f), 2.0f, 0.0f},
	};
	for (const Case& c : cases) EXPECT_NEAR(c.got, c.expect, c.eps) << c.name;

	// the parabola's error is real: far from the exact sine
	EXPECT_GT(_M_sinf(0.523598790f) - 0.5f, 0.05f);
}

TEST(MathFast, DegenerateArguments) {
	// both Newton steps multiply the bit-trick guess for 0 by 1.5: tiny, positive, not 0
	const float s0 = _M_sqrtf(0.0f);
	EXPECT_GT(s0, 0.0f);
	EXPECT_NEAR(s0, 3.4e-20f, 0.1e-20f);
	const float a1 = _M_acosf(1.0f);
	EXPECT_GT(a1, 0.0f);
	EXPECT_LT(a1, 1e-19f);

	// -0.0 counts as non-negative, so it keeps its sign against a negative b... flipped to +0
	const float z = _M_copysignf(-0.0f, -1.0f);
	EXPECT_EQ(z, 0.0f);
	EXPECT_FALSE(std::signbit(z));
	EXPECT_FALSE(std::signbit(f_abs(-0.0f)));
	EXPECT_EQ(f_abs(-3.5f), 3.5f);
	EXPECT_TRUE(std::isnan(f_abs(std::numeric_limits<float>::quiet_NaN())));
}

TEST(MathFast, TruncationIsDefinedOutsideTheIntRange) {
	struct Case {
		float in;
		int32_t out;
	} cases[] = {
		{2.9f, 2},
		{-2.9f, -2},
		{-2147483648.0f, INT32_MIN},
		{2147483520.0f, 2147483520},  // largest float below 2^31
		{2147483648.0f, INT32_MIN},
		{-3e9f, INT32_MIN},
		{std::numeric_limits<float>::infinity(), INT32_MIN},
		{std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
	};
	for (const Case& c : cases) EXPECT_EQ(TruncToInt32(c.in), c.out) << c.in;
}

// The bounds written beside the declarations hold over the ranges they name.
TEST(MathFast, ErrorBounds) {
	double sinErr = 0, atanErr = 0, atan2Err = 0, acosErr = 0, invErr = 0;
	for (int i = 0; i <= 20000; i++) {
		const float x = static_cast<float>(-2 * kPi + 4 * kPi * i / 20000.0);
		sinErr = std::fmax(sinErr, std::fabs(_M_sinf(x) - std::sin(static_cast<double>(x))));
		sinErr = std::fmax(sinErr, std::fabs(_M_cosf(x) - std::cos(static_cast<double>(x))));
		const float u = static_cast<float>(i / 20000.0);
		acosErr = std::fmax(acosErr, std::fabs(_M_acosf(u) - std::acos(static_cast<double>(u))));
		acosErr = std::fmax(acosErr, std::fabs(_M_asinf(u) - std::asin(static_cast<double>(u))));
		const float t = static_cast<float>(-50 + 100 * i / 20000.0);
		atanErr = std::fmax(atanErr, std::fabs(_M_atanf(t) - std::atan(static_cast<double>(t))));
		const float ang = static_cast<float>(-kPi + 2 * kPi * (i + 0.5) / 20001.0);
		const float px = 3.0f * std::cos(ang), py = 3.0f * std::sin(ang);
		atan2Err = std::fmax(atan2Err, std::fabs(_M_atan2f(py, px) - std::atan2(static_cast<double>(py), px)));
		const float v = static_cast<float>(1e-3 + 1e3 * i / 20000.0);
		invErr = std::fmax(invErr, std::fabs(_M_invsqrtf(v) * std::sqrt(static_cast<double>(v)) - 1.0));
	}
	EXPECT_LT(sinErr, 0.057);
	EXPECT_GT(sinErr, 0.05);  // a parabola, not the library sine
	EXPECT_LT(acosErr, 1e-4);
	EXPECT_LT(atanErr, 2.1e-4);
	EXPECT_LT(atan2Err, 2.1e-4);
	EXPECT_LT(invErr, 5e-6);
}

} // namespace
