// The constant expression evaluators of array sizes and initial elements: decimal numbers, the four
// operators and parentheses over a range of a text, computed while a program is read. Neither
// changes the text nor reports: anything they do not know makes the value 0.
#pragma once

#include "script/FloatToInt.h" // ScriptFloatToInt, the run time's conversion

#include <cstdint>

// 32-bit integer value of [start, start + length); a division by 0 gives 99,999,999. Arithmetic
// wraps in 32 bits; the least int divided by -1 stays the least int. Reentrant.
int evalueexpressionsimple(const char* text, int start, int length);
// float value of the range; the divisor is truncated to an int first, and a divisor truncating to 0
// gives 100,000,000.0. Reentrant.
float evalueexpressionsimplefloat(const char* text, int start, int length);

