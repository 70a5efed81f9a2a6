// Text stores and text conditions: a value into the place a coded destination text names, and a
// coded condition to true or false, both without trees. Every index is checked (a fault, no store).
//
// Globals: the fault record. Any thread.
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cmath>
#include <cstring>

namespace {

// Entries end at the one whose type is -1, and the walk stops at 256 because the index byte of a
// 'T' name can't reach further. A null table counts as 0, so the range check in Resolve then
// refuses any index.
int HostVariableCount(const Fonction* f) {
	int n = 0;
	while (f->translationVars && n < 256 && f->translationVars[n].type != -1) n++;
	return n;
}

// The place a destination names: an int, a float or a char, or nothing.
struct Place {
	// Resolve sets at most one of these pointers, which is how the stores learn the type to write.
	// With all three null a store does nothing.
	int32_t* i = nullptr;
	float* f = nullptr;
	char* c = nullptr;
};

// the ')' closing the '(' at open, stepping over the byte after each 'T'; -1 without one
int CloseOf(const char* t, int open, int end) {
	int depth = 0;
	for (int k = open; k < end; k++) {
		// The byte after 'T' is a raw index, so a 40 or 41 there would pass for a parenthesis and
		// upset the depth.
		if (t[k] == 'T') {
			k++;
			continue;
		}
		if (t[k] == '(') depth++;
		if (t[k] == ')' && --depth == 0) return k;
	}
	return -1;
}

// Reads a name letter and an index byte, then an optional ':' with an element index and an
// optional '~' with a field byte and its own ':' index. Both index expressions are evaluated
// before the variable is looked up, so their effects and faults happen even when the name turns
// out to be invalid.
Place Resolve(Fonction* f, const char* d) {
	Place p;
	const int n = (int)std::strlen(d);
	if (n < 2) return p;
	const char code = d[0];
	bool indexed = false;
	int32_t index = 0;
	int after = 2;
	if (code == 'T') {
		if (n > 2) {
			indexed = true;
			// Here the index needs no parentheses: it is the rest of the text from position 3.
			index = f->IntRecursEvalueSymbolicExpression(d, 3, n - 3);
		}
	} else if (n >= 3 && d[2] == ':') {
		const int close = n > 3 && d[3] == '(' ? CloseOf(d, 3, n) : -1;
		if (close < 0) return p;
		indexed = true;
		// The length keeps both parentheses. In a 'V' name followed by ":(3)" the ')' is at 5, so
		// 3 characters from position 3 are evaluated and the field search starts at 6.
		index = f->IntRecursEvalueSymbolicExpression(d, 3, close - 2);
		after = close + 1;
	}
	int field = -1;
	int32_t sub = 0;
	if (code != 'T')
		for (int k = after; k < n; k++) {
			if (d[k] == 'T') {
				k++;
				continue;
			}
			if (d[k] != '~') continue;
			// Field bytes carry an offset of 128, so byte 130 is field 2.
			if (k + 1 < n) field = (unsigned char)d[k + 1] - 128;
			if (k + 2 < n && d[k + 2] == ':') sub = f->IntRecursEvalueSymbolicExpression(d, k + 3, n - (k + 3));
			break;
		}
	if (code == 'C') {
		const int k = (unsigned char)d[1] - 128;
		if (k < 0 || k >= f->hostValueCount || !f->translationClass) {
			SEGFAULT();
			return p;
		}
		// Type 1 lives in the int table and other types in the float table, both indexed by the
		// same k.
		if (f->translationClass[k].type == 1)
			p.i = f->hostIntValues ? &f->hostIntValues[k] : nullptr;
		else
			p.f = f->hostFloatValues ? &f->hostFloatValues[k] : nullptr;
		if (!p.i && !p.f) PTRFAULT();
		return p;
	}
	if (code == 'T') {
		const int k = (unsigned char)d[1];
		if (k >= HostVariableCount(f)) {
			SEGFAULT();
			return p;
		}
		const TranslationVars& h = f->translationVars[k];
		if (indexed && (index < 0 || index >= h.elementCount)) {
			SEGFAULT();
			return p;
		}
		const int32_t at = indexed ? index : 0;
		if (h.type == (indexed ? VAR_INT_ARRAY : VAR_INT))
			p.i = h.intAddress ? h.intAddress + at : nullptr;
		else
			p.f = h.floatAddress ? h.floatAddress + at : nullptr;
		if (!p.i && !p.f) PTRFAULT();
		return p;
	}
	const int k = (unsigned char)d[1] - 128;
	Variable* v = nullptr;
	// A byte below 128 gives a negative k, which finds no variable and ends in the fault below.
	if (k >= 0) {
		if (code == 'V' && f->locals && k < f->localCount) v = &f->locals[k];
		if (code == 'P' && k < f->paramCount && k < SCRIPT_MAX_PARAMETERS) v = &f->params[k];
		if (code == 'G' && f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES) v = &f->globals[k];
	}
	if (!v) {
		if (code == 'V' || code == 'P' || code == 'G') SEGFAULT();
		return p;
	}
	// An indexed structure without a field skips this block and gets no place from the switch at
	// the end.
	if (v->varType == VAR_STRUCT && (field >= 0 || !indexed)) {
		if (field < 0 || !f->structDefs || !f->structCount || v->structIndex < 0 || v->structIndex >= *f->structCount ||
		    v->structIndex >= SCRIPT_MAX_STRUCTURES)
			return p;
		const UDStructure& s = f->structDefs[v->structIndex];
		// A count of 0 or less stands for a single structure, so index 0 stays valid.
		const int32_t count = v->elementCount > 0 ? v->elementCount : 1;
		if (field >= s.fieldCount || field >= SCRIPT_MAX_FIELDS || index < 0 || index >= count || sub < 0 ||
		    sub >= (s.fieldCounts[field] > 0 ? s.fieldCounts[field] : 1)) {
			SEGFAULT();
			return p;
		}
		// Offsets count 4-byte words. With structSize 12, index 2, field offset 1 and sub 0 the
		// slot is 3 * 2 + 0 + 1 = 7, which needs 32 bytes of data. The 64-bit product can't
		// overflow before the check.
		const int64_t slot = (int64_t)(s.structSize / 4) * index + sub + s.fieldOffsets[field];
		if (slot < 0 || 4 * slot + 4 > (int64_t)v->dataBytes) {
			SEGFAULT();
			return p;
		}
		if (!v->intData) {
			PTRFAULT();
			return p;
		}
		const int kind = s.fieldKinds[field];
		// Int and float fields share the buffer at intData; a field of another kind leaves the
		// place empty.
		if (kind == VAR_INT || kind == VAR_INT_ARRAY) p.i = static_cast<int32_t*>(v->intData) + slot;
		if (kind == VAR_FLOAT || kind == VAR_FLOAT_ARRAY) p.f = static_cast<float*>(v->intData) + slot;
		return p;
	}
	if (!indexed) {
		if (v->varType == VAR_INT) p.i = &v->intValue;
		if (v->varType == VAR_FLOAT) p.f = &v->floatValue;
		return p;
	}
	switch (v->varType) {
		case VAR_STRING: {
			if (!v->charData) {
				PTRFAULT();
				return p;
			}
			const int64_t size = (int64_t)ScriptTextIndexable(*v);
			if (index < 0 || index >= size) {
				SEGFAULT();
				return p;
			}
			p.c = v->charData + index;
			return p;
		}
		case VAR_INT_ARRAY:
		case VAR_FLOAT_ARRAY: {
			void* data = v->varType == VAR_INT_ARRAY ? v->intData : v->floatData;
			if (!data) {
				PTRFAULT();
				return p;
			}
			if (index < 0 || index >= v->elementCount || (int64_t)index * 4 + 4 > (int64_t)v->dataBytes) {
				SEGFAULT();
				return p;
			}
			if (v->varType == VAR_INT_ARRAY)
				p.i = static_cast<int32_t*>(data) + index;
			else
				p.f = static_cast<float*>(data) + index;
			return p;
		}
		default:
			return p;
	}
}

// the comparison letter of a range (a to f outside brackets, quotes and parentheses), or -1
int Letter(const char* t, int start, int end) {
	int square = 0, round = 0;
	bool quoted = false;
	for (int k = start; k < end; k++) {
		const char c = t[k];
		if (c == '[') square++;
		if (c == ']') square--;
		if (c == '(') round++;
		if (c == ')') round--;
		if (c == '"') quoted = !quoted;
		if (square || round || quoted) continue;
		if (c >= 'a' && c <= 'f') return k;
		// An index byte of 97 to 102 would otherwise be taken for a comparison letter.
		if (c == 'T') k++;
	}
	return -1;
}

} // namespace

void Fonction::AffectationInt(const char* destination, int32_t value) {
	if (!destination) return;
	const Place p = Resolve(this, destination);
	if (p.i) *p.i = value;
	if (p.f) *p.f = (float)value;
	// Just the low 8 bits are kept: 300 stores 44.
	if (p.c) *p.c = (char)(value & 0xFF);
}

void Fonction::AffectationFloat(const char* destination, float value) {
	if (!destination) return;
	const Place p = Resolve(this, destination);
	if (p.i) *p.i = ScriptFloatToInt(value);
	if (p.f) *p.f = value;
	if (p.c) *p.c = (char)(ScriptFloatToInt(value) & 0xFF);
}

int POSOPIF(const char* text, int start, int length) {
	if (!text || length <= 0) return -1;
	// The position returned counts from the beginning of text, not from start.
	return Letter(text, start, start + length);
}

// Splits at the first '&' or '|' outside parentheses and recurses on both sides, so the two
// operators have no precedence and group to the right: x&y|z means x&(y|z), which is 0 for x = 0,
// y = 0, z = 1.
uint8_t Fonction::EvalueBooleanExpressionPosLen(const char* text, int start, int length) {
	if (!text || length <= 0) return 0;
	TraitementParenthesesOperations(text, &start, &length); // strips what encloses the whole range
	const int end = start + length;
	int join = -1, depth = 0;
	bool any = false;
	for (int k = start; k < end; k++) {
		const char c = text[k];
		if (c == 'T') {
			k++;
			continue;
		}
		if (c == '(') depth++;
		if (c == ')') depth--;
		if (c == '&' || c == '|') {
			any = true;
			if (depth == 0 && join < 0) join = k;
		}
	}
	if (any) {
		// The operators sit only inside inner parentheses, so there is nowhere to split and the
		// condition is false.
		if (join < 0) return 0;
		const uint8_t left = EvalueBooleanExpressionPosLen(text, start, join - start);
		// The right side is not evaluated once the left one decides the result.
		if (text[join] == '&' && !left) return 0;
		if (text[join] == '|' && left) return 1;
		return EvalueBooleanExpressionPosLen(text, join + 1, end - join - 1);
	}
	const int at = Letter(text, start, end);
	if (at < 0) return 0; // no comparison: false
	const char letter = text[at];
	// 'e' (less) and 'f' (greater) compare as floats, the other four letters as ints. A NaN
	// operand makes 'e' true and 'f' false.
	if (letter == 'e' || letter == 'f') {
		const float a = FloatRecursEvalueSymbolicExpression(text, start, at - start);
		const float b = FloatRecursEvalueSymbolicExpression(text, at + 1, end - at - 1);
		if (letter == 'e') return (a < b || std::isnan(a) || std::isnan(b)) ? 1 : 0;
		return a > b ? 1 : 0;
	}
	const int32_t a = IntRecursEvalueSymbolicExpression(text, start, at - start);
	const int32_t b = IntRecursEvalueSymbolicExpression(text, at + 1, end - at - 1);
	switch (letter) {
		case 'a':
			return a != b;
		case 'b':
			return a == b;
		case 'c':
			return a <= b;
		// Letter returns a to f only, and e and f have already returned, so this case is 'd'.
		default:
			return a >= b;
	}
}

uint8_t Fonction::EvalueBooleanExpression(const char* text) {
	return text ? EvalueBooleanExpressionPosLen(text, 0, (int)std::strlen(text)) : 0;
}
