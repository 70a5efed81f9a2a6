// The fast sine and cosine that compiled scripts call through their maths nodes, the absolute value
// by sign bit, and the renderers of instruction words for listings of generated ARM code.
//
// The trigonometric functions are pure (any thread); hexastr and hexac share ssZZ and countR5 (one
// thread at a time).
#pragma once

#include "script/FloatToInt.h" // ScriptFloatToInt

#include <cstdint>

// Range-reduced parabola with one refinement step: |error| < 0.001 against the true sine and cosine.
float sinfast(float x);
float cosfast(float x);
// The parabola alone: |error| < 0.06.
float sinquick(float x);
float cosquick(float x);
// |x| by clearing the sign bit: -0.0 gives 0.0 and a NaN keeps its payload
float __absf(float x);


extern char ssZZ[64];   // the result of hexastr and hexac, valid until the next call
extern int32_t countR5; // words hexastr rendered as "FLDS S0,[R5,#0]"
// the eight upper-case hex digits of w, or the text of the two recognised instruction words
char* hexastr(uint32_t w);
// the two hex digits of b
char* hexac(uint8_t b);
