// The run time's float to int conversion, shared by the three roads and the compile-time folding:
// truncation toward zero, and the least int for NaN and for values outside the int range. It sits on
// every mixed int and float statement of the byte code, so it is inline; on x86-64 it is the
// processor's truncating conversion alone, whose "integer indefinite" answer for NaN and out-of-range
// values is that least int, with no compare or branch around it.
#pragma once

#include <climits>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

[[gnu::always_inline]] inline int32_t ScriptFloatToInt(float x) {
#if defined(__SSE__)
	return _mm_cvtt_ss2si(_mm_set_ss(x));
#else
	if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT_MIN;
	return (int32_t)x;
#endif
}
