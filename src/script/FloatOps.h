// The run time's single-precision sum, difference, product and quotient, shared by the tree
// interpreter, the statement handlers, the byte code and the compile-time folding.
//
// IEEE arithmetic does not say which not-a-number a result carries when both operands are one: SSE
// keeps its instruction's first source, and a compiler is free to swap the operands of a sum or a
// product, so the same C++ gives either sign from one build or one register choice to the next. The
// script's rule is the left operand's not-a-number (quieted), else the right's; a result that is a
// not-a-number from numbers (infinity minus infinity, 0 / 0) is the processor's. Only a result that is
// already a not-a-number takes the slow way.
#pragma once

#include <bit>
#include <cstdint>

[[gnu::always_inline]] inline bool ScriptIsNaN(float x) {
	return (std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu) > 0x7F800000u;
}

// the not-a-number an operation of a and b gives, v being what the processor gave
[[gnu::noinline]] inline float ScriptNaNOf(float a, float b, float v) {
	if (ScriptIsNaN(a)) return std::bit_cast<float>(std::bit_cast<uint32_t>(a) | 0x00400000u);
	if (ScriptIsNaN(b)) return std::bit_cast<float>(std::bit_cast<uint32_t>(b) | 0x00400000u);
	return v;
}

[[gnu::always_inline]] inline float ScriptAdd(float a, float b) {
	const float v = a + b;
	if (ScriptIsNaN(v)) [[unlikely]]
		return ScriptNaNOf(a, b, v);
	return v;
}
[[gnu::always_inline]] inline float ScriptSub(float a, float b) {
	const float v = a - b;
	if (ScriptIsNaN(v)) [[unlikely]]
		return ScriptNaNOf(a, b, v);
	return v;
}
[[gnu::always_inline]] inline float ScriptMul(float a, float b) {
	const float v = a * b;
	if (ScriptIsNaN(v)) [[unlikely]]
		return ScriptNaNOf(a, b, v);
	return v;
}
[[gnu::always_inline]] inline float ScriptDiv(float a, float b) {
	const float v = a / b;
	if (ScriptIsNaN(v)) [[unlikely]]
		return ScriptNaNOf(a, b, v);
	return v;
}
