// Text scanning helpers over coded and plain texts. Globals: toto (actual, binary). Any thread for
// the others.
#include "script/TextHelpers.h"

#include "script/Program.h"
#include "script/ScriptStrings.h"

#include <cstring>

// Scans ranges of coded text for parentheses and operators, reads decimal literals from them and
// resolves two-byte variable codes to entries of a Fonction's tables. The range scans step over
// the byte after a 'T', which could otherwise be taken for a parenthesis or an operator. This
// buffer is shared by actual and binary, so a result of either lasts only until the next call of
// one of them.
char toto[TOTO_SIZE];

namespace {
int Mask(const char* text, int start, int length, const char* ops) {
	int mask = 0, depth = 0;
	for (int k = start; k < start + length; k++) {
		const char c = text[k];
		if (c == 'T') {
			k++;
			continue;
		}
		if (c == '(') depth++;
		if (c == ')') depth--;
		if (depth != 0) continue;
		for (int b = 0; ops[b]; b++)
			if (c == ops[b]) mask |= 2 << b;
	}
	return mask;
}
} // namespace

bool Parenth(const char* text, int* start, int* length) {
	if (!text || *length < 2 || text[*start] != '(') return false;
	const int end = *start + *length;
	int depth = 1;
	for (int k = *start + 1; k < end; k++) {
		if (text[k] == 'T') {
			k++;
			continue;
		}
		if (text[k] == '(') depth++;
		if (text[k] == ')' && --depth == 0) {
			// In "(a)+(b)" the first pair closes at offset 2 and not at 6, so the outer characters
			// are no pair and must stay.
			if (k != end - 1) return false; // closes before the range's end
			*start += 1;
			*length -= 2;
			return true;
		}
	}
	return false;
}

int TraitementParenthesesOperations2(const char* text, int* start, int* length) {
	// This has to run before Mask, which works on the start and length it moves: "((a-b))" gives 1
	// | 4 = 5.
	const int stripped = Evictprth(text, start, length) ? 1 : 0;
	return stripped | Mask(text, *start, *length, "+-*/");
}

int TraitementParenthesesOperationsBooleenes(const char* text, int* start, int* length) {
	int mask = Evictprth(text, start, length) ? 1 : 0;
	for (int k = *start; k < *start + *length; k++) {
		if (text[k] == 'T') {
			k++;
			continue;
		}
		// Depth is not tracked here, unlike in Mask, so operators inside groups count too:
		// "(a|b)&c" gives 6.
		if (text[k] == '|') mask |= 2;
		if (text[k] == '&') mask |= 4;
	}
	return mask;
}

bool rs_str_test_if_validPosLen(const char* text, int start, int length) {
	int balance = 0;
	for (int k = start; k < start + length; k++) {
		if (text[k] == 'T') {
			k++;
			continue;
		}
		balance += text[k] == '(';
		balance -= text[k] == ')';
	}
	return balance == 0;
}

bool Match2(const char* text, int position, int available, const char* word) {
	const int n = (int)std::strlen(word);
	if (n > available) return false;
	for (int k = 0; k < n; k++)
		if (text[position + k] != word[k]) return false;
	return true;
}

int32_t scanint(const char* text, int start, int length) {
	bool negative = false;
	// Unsigned arithmetic lets a literal that is too long wrap instead of overflowing a signed
	// int. Characters are not checked, so the caller has to pass digits and '-' only.
	uint32_t v = 0;
	for (int k = start; k < start + length; k++) {
		if (text[k] == '-')
			negative = true;
		else
			v = v * 10u + (uint32_t)(text[k] - '0');
	}
	return (int32_t)(negative ? 0u - v : v);
}

float scanfloat(const char* text, int start, int length) {
	bool negative = false;
	uint32_t mantissa = 0, divisor = 0;
	for (int k = start; k < start + length; k++) {
		const char c = text[k];
		if (c == '-') {
			negative = true;
		} else if (c == '.') {
			// The divisor stays 0 until the point sets it to 1, then grows tenfold with each
			// digit: "2.50" gives 250 / 100 = 2.5.
			divisor = 1;
		} else {
			mantissa = mantissa * 10u + (uint32_t)(c - '0');
			divisor *= 10u;
		}
	}
	const float v = (float)(int32_t)mantissa / (float)(int32_t)divisor;
	return negative ? -v : v;
}

bool isfloat(const char* text, int start, int length) {
	for (int k = start; k < start + length; k++)
		if (text[k] == '.') return true;
	return false;
}

char* actual(const char* text, int start, int count) {
	if (!text || count < 0 || count >= TOTO_SIZE) {
		toto[0] = 0;
		return toto;
	}
	std::memcpy(toto, text + start, (size_t)count);
	toto[count] = 0;
	return toto;
}

char* binary(uint32_t word) {
	for (int k = 0; k < 32; k++) toto[k] = (word >> k) & 1 ? '1' : '0';
	toto[32] = 0;
	return toto;
}

char* strptr(char* destination, const char* source, int capacity) {
	if (!destination || capacity <= 0) return destination;
	const size_t n = source ? std::strlen(source) : 0;
	if (n < 2) {
		destination[0] = 0;
		return destination;
	}
	size_t copy = n - 2;
	if (copy > (size_t)capacity - 1) copy = (size_t)capacity - 1;
	std::memcpy(destination, source + 1, copy);
	destination[copy] = 0;
	return destination;
}

int32_t _i_abs(int32_t value) {
	// Negating the most negative int would overflow, so the subtraction is done unsigned.
	return value > 0 ? value : (int32_t)(0u - (uint32_t)value);
}

Variable* Fonction::Translate(const char* code) {
	if (!code || !code[0] || !code[1]) return nullptr;
	// Table positions are stored from 128 up, so 'V' followed by byte 131 is locals[3]; a lower
	// byte names nothing.
	const int k = (unsigned char)code[1] - 128;
	if (k < 0) return nullptr;
	if (code[0] == 'V') return locals && k < localCount ? &locals[k] : nullptr;
	if (code[0] == 'G') return globals && k < globalCount && k < SCRIPT_MAX_VARIABLES ? &globals[k] : nullptr;
	return nullptr;
}

char* Fonction::CharPtr(const char* code) {
	if (!code || !code[0] || !code[1]) return nullptr;
	const int k = (unsigned char)code[1] - 128;
	// Parameters are resolved here because Translate knows only 'V' and 'G'. The variable's kind
	// is not tested, so the caller has to know that it is a string.
	if (code[0] == 'P') return k >= 0 && k < paramCount && k < SCRIPT_MAX_PARAMETERS ? params[k].charData : nullptr;
	Variable* v = Translate(code);
	return v ? v->charData : nullptr;
}
