// Fast trigonometry and hex rendering. Globals: ssZZ and countR5 (hexastr, hexac).
#include "script/FastTrig.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// single-precision constants by their bit patterns; the generated code's templates use the same
const float INV_PI = std::bit_cast<float>(0x3EA2F983u); // 1/pi
const float PI_F = std::bit_cast<float>(0x40490FDBu);
const float VAL_B = std::bit_cast<float>(0x3FA2F983u); // 4/pi
const float VAL_C = std::bit_cast<float>(0xBECF817Au); // -4/pi^2
const float VAL_P = std::bit_cast<float>(0x3E666666u); // 0.225
const float HALF = 0.5f;                               // cosine as the sine half a period on

// t is the angle in half periods; every step rounds to single precision in this order
float Wave(float t, bool refine) {
	const int32_t k = ScriptFloatToInt(t);
	const float frac = t - (float)k;
	const float f = frac * PI_F;
	const float a = std::fabs(f) * VAL_C;
	const float b = a + VAL_B;
	float y = b * f;
	if (refine) {
		const float c = std::fabs(y) * y;
		const float d = c - y;
		const float e = d * VAL_P;
		y = e + y;
	}
	// the parity of k, also for negative k, gives the sign
	if ((uint32_t)k & 1u) y = -y;
	return y;
}

} // namespace

float sinfast(float x) {
	return Wave(x * INV_PI, true);
}
float cosfast(float x) {
	const float t = x * INV_PI;
	return Wave(t + HALF, true);
}
float sinquick(float x) {
	return Wave(x * INV_PI, false);
}
float cosquick(float x) {
	const float t = x * INV_PI;
	return Wave(t + HALF, false);
}

float __absf(float x) {
	return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

char ssZZ[64];
int32_t countR5 = 0;

namespace {
const char HEX[] = "0123456789ABCDEF";
}

char* hexastr(uint32_t w) {
	for (int k = 0; k < 8; k++) ssZZ[k] = HEX[(w >> (28 - 4 * k)) & 15u];
	ssZZ[8] = 0;
	if (w == 0xED950A00u) {
		std::strcpy(ssZZ, "FLDS S0,[R5,#0]");
		countR5++;
	} else if ((w & ~0xFFFu) == 0xE59F5000u) {
		std::strcpy(ssZZ, "LDR R5,=#0F0F0F0F");
	}
	return ssZZ;
}

char* hexac(uint8_t b) {
	ssZZ[0] = HEX[b >> 4];
	ssZZ[1] = HEX[b & 15];
	ssZZ[2] = 0;
	return ssZZ;
}
