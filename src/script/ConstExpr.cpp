// The integer and float constant evaluators of the program reader.
//
// No globals; reentrant. Both read a range of a text recursively: a sum splits at its first '+' or
// '-' at parenthesis depth 0, a product at its first '*' or '/', and the right part runs to the end
// of the range, so 8/2/2 is 8 / (2/2) and 2*7/2 is 2 × (7/2). A sign standing right after '*' or '/'
// belongs to the number after it (2*-3 is -6), so such a sign never splits a sum.
#include "script/ConstExpr.h"
#include "script/ScriptStrings.h"

#include <cstring>

namespace {

// Deeper ranges are given the value 0: a declaration line never nests this far, and a hostile
// text must not exhaust the stack.
constexpr int MAX_DEPTH = 4096;

constexpr const char* OPERATORS = "-+/*()";
constexpr const char* INT_CHARS = "0123456789-+/*()";
constexpr const char* FLOAT_CHARS = "0123456789-+/*().";

bool In(char c, const char* set) {
	return c && std::strchr(set, c) != nullptr;
}

// First character of `set` at parenthesis depth 0 in [from, end). With skipSigns, a '+' or '-' right
// after '*' or '/' is the sign of a factor, not an operator.
int FindAtTop(const char* t, int from, int end, const char* set, bool skipSigns) {
	int depth = 0;
	for (int i = from; i < end; i++) {
		const char c = t[i];
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
		else if (depth == 0 && std::strchr(set, c) && !(skipSigns && i > from && (t[i - 1] == '*' || t[i - 1] == '/')))
			return i;
	}
	return -1;
}

int FindSum(const char* t, int from, int end) {
	return FindAtTop(t, from, end, "+-", true);
}
int FindProduct(const char* t, int from, int end) {
	return FindAtTop(t, from, end, "*/", false);
}
bool AnyOperatorAtTop(const char* t, int from, int end) {
	return FindAtTop(t, from, end, "+-*/", false) >= 0;
}

// Digits accumulate modulo 2^32; any other character than '-' is taken as a digit too, as the
// range was checked only for its character set.
uint32_t Digits(const char* t, int from, int end, bool* negative, bool* point, float* divisor) {
	uint32_t v = 0;
	*negative = false;
	float d = 0.0f;
	for (int i = from; i < end; i++) {
		const char c = t[i];
		if (c == '-')
			*negative = true;
		else if (point && c == '.') {
			*point = true;
			d = 1.0f;
		} else {
			v = v * 10u + (uint32_t)(int32_t)(c - '0');
			d = d * 10.0f;
		}
	}
	if (divisor) *divisor = d;
	return v;
}

int32_t IntNumber(const char* t, int from, int end) {
	bool negative;
	const uint32_t v = Digits(t, from, end, &negative, nullptr, nullptr);
	return (int32_t)(negative ? 0u - v : v);
}

float FloatNumber(const char* t, int from, int end) {
	bool negative, point = false;
	float divisor;
	const uint32_t v = Digits(t, from, end, &negative, &point, &divisor);
	if (!point) return (float)IntNumber(t, from, end);
	const float sign = negative ? -1.0f : 1.0f;
	return sign * (float)(int32_t)v / divisor;
}

// What a range is before it splits: 0, a number, or an expression, left stripped of its enclosing
// parentheses.
enum class Shape { Zero, Number, Expression };

Shape Classify(const char* t, int* s, int* n, const char* chars) {
	const int start = *s, end = *s + *n;
	if (*n <= 0) return Shape::Zero;
	if (*n == 1 && t[start] == '-') return Shape::Zero;
	// a character outside the set makes the value 0, a lone negative number included
	for (int i = start; i < end; i++)
		if (!In(t[i], chars)) return Shape::Zero;
	if (t[start] == '-') {
		bool plain = true;
		for (int i = start + 1; i < end && plain; i++) plain = !In(t[i], OPERATORS);
		if (plain) return Shape::Number;
	}
	Evictprth(t, s, n);
	if (!AnyOperatorAtTop(t, *s, *s + *n)) return Shape::Number;
	return Shape::Expression;
}

// clips a caller's range to the text
bool Clip(const char* text, int* start, int* length) {
	if (!text || *start < 0 || *length <= 0) return false;
	const size_t len = std::strlen(text);
	if ((size_t)*start >= len) return false;
	if ((size_t)*length > len - (size_t)*start) *length = (int)(len - (size_t)*start);
	return true;
}

int32_t Add(int32_t a, int32_t b) {
	return (int32_t)((uint32_t)a + (uint32_t)b);
}
int32_t Sub(int32_t a, int32_t b) {
	return (int32_t)((uint32_t)a - (uint32_t)b);
}
int32_t Mul(int32_t a, int32_t b) {
	return (int32_t)((uint32_t)a * (uint32_t)b);
}

int32_t EvalInt(const char* t, int s, int n, int depth) {
	if (depth > MAX_DEPTH) return 0;
	switch (Classify(t, &s, &n, INT_CHARS)) {
		case Shape::Zero:
			return 0;
		case Shape::Number:
			return IntNumber(t, s, s + n);
		case Shape::Expression:
			break;
	}
	const int end = s + n;
	int op = FindSum(t, s, end);
	if (op >= 0) {
		if (t[op] == '+') return Add(EvalInt(t, s, op - s, depth + 1), EvalInt(t, op + 1, end - op - 1, depth + 1));
		int32_t v = EvalInt(t, s, op - s, depth + 1);
		int from = op + 1;
		for (;;) {
			const int next = FindSum(t, from, end);
			if (next < 0) return Sub(v, EvalInt(t, from, end - from, depth + 1));
			v = Sub(v, EvalInt(t, from, next - from, depth + 1));
			if (t[next] == '+') return Add(v, EvalInt(t, next + 1, end - next - 1, depth + 1));
			from = next + 1;
		}
	}
	op = FindProduct(t, s, end);
	if (op < 0) return 0;
	const int32_t right = EvalInt(t, op + 1, end - op - 1, depth + 1);
	if (t[op] == '/') {
		if (right == 0) return 99999999;
		const int32_t left = EvalInt(t, s, op - s, depth + 1);
		if (left == INT32_MIN && right == -1) return INT32_MIN;
		return left / right;
	}
	return Mul(EvalInt(t, s, op - s, depth + 1), right);
}

float EvalFloat(const char* t, int s, int n, int depth) {
	if (depth > MAX_DEPTH) return 0.0f;
	switch (Classify(t, &s, &n, FLOAT_CHARS)) {
		case Shape::Zero:
			return 0.0f;
		case Shape::Number:
			return FloatNumber(t, s, s + n);
		case Shape::Expression:
			break;
	}
	const int end = s + n;
	int op = FindSum(t, s, end);
	if (op >= 0) {
		if (t[op] == '+') return EvalFloat(t, s, op - s, depth + 1) + EvalFloat(t, op + 1, end - op - 1, depth + 1);
		float v = EvalFloat(t, s, op - s, depth + 1);
		int from = op + 1;
		for (;;) {
			const int next = FindSum(t, from, end);
			if (next < 0) return v - EvalFloat(t, from, end - from, depth + 1);
			v = v - EvalFloat(t, from, next - from, depth + 1);
			if (t[next] == '+') return v + EvalFloat(t, next + 1, end - next - 1, depth + 1);
			from = next + 1;
		}
	}
	op = FindProduct(t, s, end);
	if (op < 0) return 0.0f;
	const float right = EvalFloat(t, op + 1, end - op - 1, depth + 1);
	if (t[op] == '/') {
		const int32_t divisor = ScriptFloatToInt(right);
		if (divisor == 0) return 100000000.0f;
		return EvalFloat(t, s, op - s, depth + 1) / (float)divisor;
	}
	return EvalFloat(t, s, op - s, depth + 1) * right;
}

} // namespace

int evalueexpressionsimple(const char* text, int start, int length) {
	if (!Clip(text, &start, &length)) return 0;
	return EvalInt(text, start, length, 0);
}

float evalueexpressionsimplefloat(const char* text, int start, int length) {
	if (!Clip(text, &start, &length)) return 0.0f;
	return EvalFloat(text, start, length, 0);
}
