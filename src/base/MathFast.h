#pragma once
// Fast single-precision approximations (the _M_ family), the sign-bit helpers, and the deterministic
// pseudo-random helper. The approximations are only used where called by name: everywhere else the engine
// uses the exact library functions. All arithmetic is single precision and relies on -ffp-contract=off.
#include <bit>
#include <cstdint>

// |x| by clearing the sign bit, so f_abs(-0.0) is +0.0 and a NaN stays a NaN.
constexpr float f_abs(float x) {
	return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

// a when a and b are on the same side of zero (-0.0 counts as non-negative), otherwise a with its sign bit
// flipped.
constexpr float _M_copysignf(float a, float b) {
	if ((a >= 0.0f) == (b >= 0.0f)) return a;
	return std::bit_cast<float>(std::bit_cast<uint32_t>(a) ^ 0x80000000u);
}

// Truncation toward zero to a 32-bit int, defined for every input: values outside the int range and NaN give
// INT32_MIN, as the processor's truncating conversion does. Keeps the hash and trig results of huge
// arguments the same on every build instead of leaving them undefined.
int32_t TruncToInt32(float x);

// 1/sqrt(x): bit-trick guess and two Newton steps. Relative error < 5e-6 for normal x > 0.
float _M_invsqrtf(float x);
// 1/_M_invsqrtf(x). Relative error < 5e-6 for normal x > 0; _M_sqrtf(0) is about 3.4e-20, not 0.
float _M_sqrtf(float x);
// Sine by one parabola per half period: |error| < 0.057 on [-2pi, 2pi] (0.5556 at pi/6), exact at multiples
// of pi/2.
float _M_sinf(float x);
// Cosine, as _M_sinf(x + pi/2): same error.
float _M_cosf(float x);
// Parabola sine over parabola cosine; the error grows without bound near the poles.
float _M_tanf(float x);
// acos by a cubic times sqrt(1 - x), fitted on [0, 1]: |error| < 1e-4 there. Negative x uses the same formula
// and drifts off: the error reaches 0.15 at -0.9 and 0.48 at -1.
float _M_acosf(float x);
// pi/2 - _M_acosf(x): same error.
float _M_asinf(float x);
// atan by an odd polynomial on [0, 1] with the reflection beyond: |error| < 2.1e-4.
float _M_atanf(float x);
// Angle of the point (x, y) in (-pi, pi], first argument y: |error| < 2.1e-4; (0, 0) gives NaN.
float _M_atan2f(float y, float x);

// Deterministic hash-like value in (-1, 1): k = v * 223715620 + 23453.424 in single precision, truncated to
// an int, remainder by 100000 (sign of k), times 1.00000998e-5. random_double_01(0) is 0.23453.
float random_double_01(float v);
