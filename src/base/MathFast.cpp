// The _M_ approximations of square roots and trigonometric functions, the defined truncation they share,
// and random_double_01. No globals; safe on any thread.
#include "base/MathFast.h"

#include <climits>

int32_t TruncToInt32(float x) {
	// 2^31 is exactly representable; anything at or above it (or NaN, which fails both tests) is out of range.
	if (!(x > -2147483904.0f && x < 2147483648.0f)) return INT32_MIN;
	return static_cast<int32_t>(x);
}

// The bit trick and the two Newton steps, shared by the inverse square root, the square root and acos.
static inline float InvSqrtSteps(float x) {
	const int32_t bits = std::bit_cast<int32_t>(x);
	const int32_t i = 0x5F3759DF - (bits >> 1);
	float y = std::bit_cast<float>(i);
	const float h = 0.5f * x;
	y = y * (1.5f - h * y * y);
	y = y * (1.5f - h * y * y);
	return y;
}

float _M_invsqrtf(float x) {
	return InvSqrtSteps(x);
}

float _M_sqrtf(float x) {
	return 1.0f / InvSqrtSteps(x);
}

// One parabola per half period of sin, t being the argument in units of pi.
static inline float ParabolaSine(float t) {
	const int32_t n = TruncToInt32(t);
	const float f = (t - static_cast<float>(n)) * 3.14159274f;
	float g = f * (f_abs(f) * -0.405284703f + 1.27323949f);
	if (n & 1) g = -g;
	return g;
}

float _M_sinf(float x) {
	return ParabolaSine(x * 0.318309873f);
}

float _M_cosf(float x) {
	return ParabolaSine(x * 0.318309873f + 0.5f);
}

float _M_tanf(float x) {
	const float t = x * 0.318309873f;
	return ParabolaSine(t) / ParabolaSine(t + 0.5f);
}

float _M_acosf(float x) {
	const float r = InvSqrtSteps(1.0f - x);
	const float p = ((-0.0216409508f * x + 0.0779804811f) * x - 0.213300988f) * x + 1.57079637f;
	return p / r;
}

float _M_asinf(float x) {
	return 1.57079637f - _M_acosf(x);
}

// atan on [0, 1].
static inline float AtanPoly(float t) {
	const float s = t * t;
	return t + t * s * ((-0.0464964733f * s + 0.159314215f) * s - 0.327622771f);
}

float _M_atanf(float x) {
	const float a = f_abs(x);
	const float lo = a < 1.0f ? a : 1.0f;
	const float hi = a > 1.0f ? a : 1.0f;
	const float p = AtanPoly(lo / hi);
	const float r = a > 1.0f ? 1.57079637f - p : p;
	return x < 0.0f ? -r : r;
}

float _M_atan2f(float y, float x) {
	const float ax = f_abs(x), ay = f_abs(y);
	const float lo = ax < ay ? ax : ay;
	const float hi = ax < ay ? ay : ax;
	const float p = AtanPoly(lo / hi);
	float r = ax < ay ? 1.57079637f - p : p;
	if (x < 0.0f) r = 3.14159274f - r;
	return y < 0.0f ? -r : r;
}

float random_double_01(float v) {
	const float k = v * 223715620.0f + 23453.424f;
	const int32_t r = TruncToInt32(k) % 100000;
	return static_cast<float>(r) * 1.00000998e-5f;
}
