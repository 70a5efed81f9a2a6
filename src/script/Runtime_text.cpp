// The text interpreter: evaluates a range of coded expression text straight to an int or a float,
// parsing it again at every evaluation, and the text form of argument binding that it calls.
//
// Globals: the fault record. Any thread; only the variables the text names are read, and those of
// the functions it calls are written.
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/FastTrig.h"
#include "script/Methods.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr int CALL_TEXT = 512;     // a call's argument text is shorter than this
constexpr int BINDING_TEXT = 1024; // a text-form argument list is shorter than this
// A host variable's index is one raw byte in the text, so 256 entries cover each value it can
// take.
constexpr int MAX_HOST_VARIABLES = 256;

// Integer sums, products and negations are computed on uint32_t, where overflow is defined, and
// come back through here: 2147483647 + 1 gives -2147483648. Doing them on int32_t would be
// undefined behaviour.
int32_t Wrap(uint32_t v) {
	return (int32_t)v;
}

// The position of the ')' closing the '(' at open, within [open, end); -1 without one. The byte after
// a 'T' is a raw index and is stepped over.
int CloseOf(const char* text, int open, int end) {
	// The byte after 'T' may equal a bracket: host variable 40 is coded as 'T' and '('. Counting
	// that byte would throw off the depth. The other index bytes are biased by 128, so they can't
	// look like an ASCII bracket or operator.
	int depth = 0;
	for (int i = open; i < end; i++) {
		const char c = text[i];
		if (c == 'T') {
			i++;
			continue;
		}
		if (c == '(') depth++;
		if (c == ')' && --depth == 0) return i;
	}
	return -1;
}

bool IsSign(char c) {
	return c == '+' || c == '-';
}
// '#' is the remainder operator; it splits at the same level as '*' and '/'.
bool IsProduct(char c) {
	return c == '*' || c == '/' || c == '#';
}

// The first '+' or '-' at depth 0 of [start, end), or -1. A sign right after '*', '/' or '#' belongs
// to the operand that follows, so x*-y is a product.
int FirstSign(const char* text, int start, int end) {
	// A sign at start itself is returned too. It leaves an empty left range, which Eval reads as
	// 0, so -x is worked out as 0 - x.
	int depth = 0;
	for (int i = start; i < end; i++) {
		const char c = text[i];
		if (c == 'T') {
			i++;
			continue;
		}
		if (c == '(') depth++;
		if (c == ')') depth--;
		if (depth != 0 || !IsSign(c)) continue;
		// In 3*-2 the '-' at position 2 follows '*' and is passed over, so -1 comes back and the
		// range goes on to FirstProduct.
		if (i > start && IsProduct(text[i - 1])) continue;
		return i;
	}
	return -1;
}

// The split falls on the first operator at depth 0 and Multiply takes all the rest as the right
// operand, so 8/4/2 is evaluated as 8/(4/2), which is 4.
int FirstProduct(const char* text, int start, int end) {
	int depth = 0;
	for (int i = start; i < end; i++) {
		const char c = text[i];
		if (c == 'T') {
			i++;
			continue;
		}
		if (c == '(') depth++;
		if (c == ')') depth--;
		if (depth == 0 && IsProduct(c)) return i;
	}
	return -1;
}

int HostVariableCount(const Fonction* f) {
	// The table has no stored length: an entry of type -1 ends it, and a null table counts as
	// empty. The walk is repeated at each read of a host variable.
	int n = 0;
	while (f->translationVars && n < MAX_HOST_VARIABLES && f->translationVars[n].type != -1) n++;
	return n;
}

// What an operand reads: an int or a float, so that each evaluator converts once.
struct Value {
	// A default Value is the int 0, which is what the readers below return after recording a
	// fault, or for a type that has no scalar value.
	bool isFloat = false;
	int32_t i = 0;
	float f = 0.0f;
};
Value Int(int32_t v) {
	Value r;
	r.i = v;
	return r;
}
Value Float(float v) {
	Value r;
	r.isFloat = true;
	r.f = v;
	return r;
}

Value ReadStructField(Fonction* fn, const Variable* v, int32_t element, int field, int32_t sub) {
	// The struct index comes from the variable and is checked against both the live count and the
	// table's fixed size before it selects a definition. SEGFAULT and PTRFAULT record the fault
	// and execution goes on, so each needs the return after it.
	if (!fn->structDefs || !fn->structCount || v->structIndex < 0 || v->structIndex >= *fn->structCount ||
	    v->structIndex >= SCRIPT_MAX_STRUCTURES) {
		SEGFAULT();
		return {};
	}
	const UDStructure& d = fn->structDefs[v->structIndex];
	if (field < 0 || field >= d.fieldCount || field >= SCRIPT_MAX_FIELDS) {
		SEGFAULT();
		return {};
	}
	// A count of zero or less stands for a single element or value, so a plain struct is read as
	// element 0 and a plain field as sub 0.
	const int32_t count = v->elementCount > 0 ? v->elementCount : 1;
	const int32_t subCount = d.fieldCounts[field] > 0 ? d.fieldCounts[field] : 1;
	if (element < 0 || element >= count || sub < 0 || sub >= subCount) {
		SEGFAULT();
		return {};
	}
	// Slots are 4-byte cells, and field offsets are in cells as well, while structSize is in
	// bytes. With structSize 16, element 2, sub 0 and field offset 1, the slot is 4 * 2 + 0 + 1 =
	// 9, so the data must hold at least 40 bytes. The 64-bit arithmetic keeps a large element from
	// wrapping past the check.
	const int64_t slot = (int64_t)(d.structSize / 4) * element + sub + d.fieldOffsets[field];
	if (slot < 0 || 4 * slot + 4 > (int64_t)v->dataBytes) {
		SEGFAULT();
		return {};
	}
	if (!v->intData) {
		PTRFAULT();
		return {};
	}
	const int kind = d.fieldKinds[field];
	// Int and float fields share one data block, reached through intData for both; the field's
	// kind decides how the cell is read. Other kinds give 0 without a fault.
	if (kind == VAR_INT || kind == VAR_INT_ARRAY) return Int(static_cast<const int32_t*>(v->intData)[slot]);
	if (kind == VAR_FLOAT || kind == VAR_FLOAT_ARRAY) return Float(static_cast<const float*>(v->intData)[slot]);
	return {};
}

Value ReadVariable(Fonction* fn, const Variable* v, bool indexed, int32_t index, int field, int32_t sub) {
	// VariableOf returns null for a bad reference without recording anything, so the fault for a
	// plain read is recorded here.
	if (!v) {
		SEGFAULT();
		return {};
	}
	if (!indexed) {
		if (v->varType == VAR_INT) return Int(v->intValue);
		if (v->varType == VAR_FLOAT) return Float(v->floatValue);
		if (v->varType == VAR_STRUCT && field >= 0) return ReadStructField(fn, v, 0, field, sub);
		// Naming a string, an array or a whole struct without an index or field gives 0 and no
		// fault.
		return {};
	}
	switch (v->varType) {
		case VAR_STRING: {
			if (!v->charData) {
				PTRFAULT();
				return {};
			}
			const int64_t size = (int64_t)ScriptTextIndexable(*v);
			if (index < 0 || index >= size) {
				SEGFAULT();
				return {};
			}
			// The cast keeps characters above 127 positive, so a string element reads as 0 to 255.
			return Int((unsigned char)v->charData[index]);
		}
		case VAR_INT_ARRAY:
		case VAR_FLOAT_ARRAY: {
			const void* data = v->varType == VAR_INT_ARRAY ? v->intData : v->floatData;
			if (!data) {
				PTRFAULT();
				return {};
			}
			// The index must fit both the declared element count and the bytes really held; the
			// product is 64-bit so that a large index can't wrap.
			if (index < 0 || index >= v->elementCount || (int64_t)index * 4 + 4 > (int64_t)v->dataBytes) {
				SEGFAULT();
				return {};
			}
			if (v->varType == VAR_INT_ARRAY) return Int(static_cast<const int32_t*>(data)[index]);
			return Float(static_cast<const float*>(data)[index]);
		}
		case VAR_STRUCT:
			return field >= 0 ? ReadStructField(fn, v, index, field, sub) : Value{};
		default:
			return {};
	}
}

Variable* VariableOf(Fonction* f, char letter, int k) {
	// k is usually a text byte less 128, so an ASCII byte in the index position gives a negative
	// number and is refused here. The caller decides whether null is a fault: reads and struct
	// arguments record one, a string argument becomes empty text.
	if (k < 0) return nullptr;
	switch (letter) {
		case 'V':
			return f->locals && k < f->localCount ? &f->locals[k] : nullptr;
		case 'P':
			return k < f->paramCount && k < SCRIPT_MAX_PARAMETERS ? &f->params[k] : nullptr;
		case 'G':
			return f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES ? &f->globals[k] : nullptr;
		default:
			return nullptr;
	}
}

float Builtin(char code, float x) {
	// The cases must match the letters in IsBuiltin. A letter listed there without a case here
	// would evaluate to 0, and a case here without its letter there would not be reached from
	// Operand.
	switch (code) {
		case 'W':
			return sinfast(x);
		case 'Z':
			return cosfast(x);
		case 'R':
			return sinquick(x);
		case 'Q':
			return cosquick(x);
		case 'r':
			return std::sin(x);
		case 'q':
			return std::cos(x);
		case 'S':
			return std::tan(x);
		case 's':
			return std::atan(x);
		case 'w':
			return std::asin(x);
		case 'z':
			return std::acos(x);
		case 'U':
			return __absf(x);
		case 'Y':
			return x == 0.0f ? 0.0f : std::sqrt(x);
		default:
			return 0.0f;
	}
}

bool IsBuiltin(char c) {
	return std::strchr("QRSUWYZqrswz", c) != nullptr;
}

// The literal of the range: digits, at most one point, and minus signs.
Value Literal(const char* text, int start, int end) {
	// The digits are gathered as one integer and the decimals as a power of ten. For -12.50 the
	// mantissa ends at 1250 and the divisor at 100, giving -12.5. The divisor is 0 until the point
	// is met, so multiplying it by 10 for the digits before the point changes nothing.
	bool point = false;
	for (int i = start; i < end; i++) point |= text[i] == '.';
	bool negative = false;
	uint32_t mantissa = 0, divisor = 0;
	for (int i = start; i < end; i++) {
		const char c = text[i];
		if (c == '-') {
			negative = true;
			continue;
		}
		if (c == '.') {
			divisor = 1;
			continue;
		}
		mantissa = mantissa * 10u + (uint32_t)(c - '0');
		if (point) divisor *= 10u;
	}
	if (!point) return Int(negative ? Wrap(0u - mantissa) : Wrap(mantissa));
	// The divisor wraps modulo 2^32 and becomes 0 after 32 decimals; 1 then takes its place so
	// that there is no division by zero.
	const float v = (float)Wrap(mantissa) / (float)Wrap(divisor ? divisor : 1u);
	return Float(negative ? -v : v);
}

template <typename R> R Eval(Fonction* f, const char* text, int start, int length);

template <typename R> R Convert(const Value& v) {
	// Conversion is done on each operand and not on the final result: an int evaluation of 0.5*4
	// converts 0.5 to an int first and then multiplies two ints.
	if constexpr (std::is_same_v<R, int32_t>)
		return v.isFloat ? ScriptFloatToInt(v.f) : v.i;
	else
		return v.isFloat ? v.f : (float)v.i;
}

// a call of a script function in text form
template <typename R> R CallText(Fonction* f, const char* text, int start, int end) {
	// The function number is two base-127 digits, each biased by 128: bytes 129 and 130 give 1 *
	// 127 + 2 = 129. Operand has checked that both bytes are at least 128, so the number isn't
	// negative and neither byte can be taken for the '(' searched for below.
	const int number = ((unsigned char)text[start + 1] - 128) * 127 + ((unsigned char)text[start + 2] - 128);
	Fonction* callee = f->FonctionAt(number);
	const char* open = static_cast<const char*>(std::memchr(text + start, '(', (size_t)(end - start)));
	if (!callee || !open) {
		SEGFAULT();
		return R(0);
	}
	const int from = (int)(open - text) + 1;
	const int to = end - 1; // the range's last byte, its ')'
	if (to - from >= CALL_TEXT) {
		SEGFAULT(); // longer than a level's argument text: refused, never cut
		return R(0);
	}
	const std::string args(text + from, (size_t)(to > from ? to - from : 0));
	// The order matters: the arguments are bound, the callee runs, and then the return step copies
	// changed strings back and frees the callee's text buffers. If binding fails, the callee isn't
	// run and the call is worth 0; text already bound is freed by the next binding.
	if (!AffecteValeursParametresFonction(f, callee, args.c_str())) return R(0);
	R value;
	if constexpr (std::is_same_v<R, int32_t>)
		value = callee->intExecute(f->currentBlock, nullptr);
	else
		value = callee->floatExecute(f->currentBlock, nullptr);
	AffecteValeursParametresFonctionReturn(f, callee, args.c_str());
	return value;
}

template <typename R> R Operand(Fonction* f, const char* text, int start, int length) {
	const int end = start + length;
	const char code = text[start];
	if (code == 'F' && length >= 4 && (unsigned char)text[start + 1] >= 128 && (unsigned char)text[start + 2] >= 128)
		return CallText<R>(f, text, start, end);
	if (code == 'X' && length >= 2) {
		const char* open = static_cast<const char*>(std::memchr(text + start, '(', (size_t)length));
		if (!open) return R(0);
		// Unlike a script function's arguments, this text keeps its surrounding brackets.
		const std::string args(open, (size_t)(text + end - open));
		return (R)f->DoXFunction((unsigned char)text[start + 1] - 128, args.c_str());
	}
	if (code == 'H') return (R)ScriptHashRead(f, text + start, length);
	if (code == 'X') return R(0);
	if (IsBuiltin(code)) {
		if constexpr (std::is_same_v<R, int32_t>) {
			if (code == 'U') {
				const int32_t v = Eval<int32_t>(f, text, start + 1, length - 1);
				// The absolute value is taken on ints because a float holds 24 significant bits
				// and would turn 16777217 into 16777216. The lowest int has no positive
				// counterpart and comes back unchanged.
				return v < 0 ? Wrap(0u - (uint32_t)v) : v;
			}
			// In an int evaluation the argument is itself evaluated as an int before the function
			// sees it, so a fraction in it is converted first; the float evaluator keeps it.
			return ScriptFloatToInt(Builtin(code, (float)Eval<int32_t>(f, text, start + 1, length - 1)));
		} else {
			return Builtin(code, Eval<float>(f, text, start + 1, length - 1));
		}
	}
	if (code == 'C' || code == 'G' || code == 'P' || code == 'V' || code == 'T') {
		if (length < 2) return R(0);
		// the element index after ':' and the field after '~'
		bool indexed = false;
		int32_t index = 0;
		int after = start + 2;
		if (length >= 3 && text[start + 2] == ':') {
			const int open = start + 3;
			const int close = open < end && text[open] == '(' ? CloseOf(text, open, end) : -1;
			if (close < 0) return R(0);
			// The index is a full expression and is evaluated with its brackets on. Moving after
			// past the ')' keeps a '~' inside the index from being taken for this operand's own
			// field.
			index = Eval<int32_t>(f, text, open, close - open + 1);
			indexed = true;
			after = close + 1;
		}
		int field = -1;
		int32_t sub = 0;
		for (int i = after; i < end; i++) {
			if (text[i] == 'T') {
				i++;
				continue;
			}
			if (text[i] != '~') continue;
			// The field byte is biased by 128, so byte 130 names field 2. An optional ':'
			// introduces the sub-index, which takes the rest of the operand. The search stops at
			// the first '~'; later ones belong to that sub-index expression.
			if (i + 1 < end) field = (unsigned char)text[i + 1] - 128;
			if (i + 2 < end && text[i + 2] == ':') sub = Eval<int32_t>(f, text, i + 3, end - (i + 3));
			break;
		}
		if (code == 'T') {
			// This index is raw, without the bias of 128 that the other letters use, which is why
			// the scanners step over the byte after a 'T'.
			const int k = (unsigned char)text[start + 1];
			if (k >= HostVariableCount(f)) {
				SEGFAULT();
				return R(0);
			}
			const TranslationVars& h = f->translationVars[k];
			if (indexed && (index < 0 || index >= h.elementCount)) {
				SEGFAULT();
				return R(0);
			}
			// Without an index the value is read from the address itself, as element 0.
			const int32_t at = indexed ? index : 0;
			if (h.type == (indexed ? VAR_INT_ARRAY : VAR_INT)) {
				if (!h.intAddress) {
					PTRFAULT();
					return R(0);
				}
				return Convert<R>(Int(h.intAddress[at]));
			}
			if (!h.floatAddress) {
				PTRFAULT();
				return R(0);
			}
			return Convert<R>(Float(h.floatAddress[at]));
		}
		// A byte below 128 gives a negative k, which the range checks for each letter refuse.
		const int k = (unsigned char)text[start + 1] - 128;
		if (code == 'C') {
			if (k < 0 || k >= f->hostValueCount || !f->translationClass) {
				SEGFAULT();
				return R(0);
			}
			if (f->translationClass[k].type == 1) {
				if (!f->hostIntValues) {
					PTRFAULT();
					return R(0);
				}
				return Convert<R>(Int(f->hostIntValues[k]));
			}
			if (!f->hostFloatValues) {
				PTRFAULT();
				return R(0);
			}
			return Convert<R>(Float(f->hostFloatValues[k]));
		}
		return Convert<R>(ReadVariable(f, VariableOf(f, code, k), indexed, index, field, sub));
	}
	// Whatever matched no code letter above is read as a number.
	return Convert<R>(Literal(text, start, end));
}

template <typename R> R Multiply(Fonction* f, const char* text, int start, int end, int p) {
	const char op = text[p];
	if constexpr (std::is_same_v<R, int32_t>) {
		if (op == '/') {
			// The divisor is evaluated first so that a zero can end the division early with the
			// fixed result 99999999. This also means that calls in the divisor run before those in
			// the dividend.
			const int32_t b = Eval<int32_t>(f, text, p + 1, end - p - 1);
			if (b == 0) return 99999999; // and the left operand is not evaluated
			return ScriptIntDivide(Eval<int32_t>(f, text, start, p - start), b);
		}
		const int32_t a = Eval<int32_t>(f, text, start, p - start);
		const int32_t b = Eval<int32_t>(f, text, p + 1, end - p - 1);
		if (op == '*') return Wrap((uint32_t)a * (uint32_t)b);
		return ScriptIntRemainder(a, b);
	} else {
		if (op == '#') {
			// The remainder is defined on ints, so even a float evaluation evaluates both sides as
			// ints here and converts the result.
			const int32_t a = Eval<int32_t>(f, text, start, p - start);
			const int32_t b = Eval<int32_t>(f, text, p + 1, end - p - 1);
			return (float)ScriptIntRemainder(a, b);
		}
		const float a = Eval<float>(f, text, start, p - start);
		const float b = Eval<float>(f, text, p + 1, end - p - 1);
		// Float division has no special result for zero: it follows the platform's float rules,
		// where the int version gives a fixed number.
		return op == '*' ? a * b : a / b;
	}
}

template <typename R> R Add(R a, R b, bool subtract) {
	if constexpr (std::is_same_v<R, int32_t>)
		return subtract ? Wrap((uint32_t)a - (uint32_t)b) : Wrap((uint32_t)a + (uint32_t)b);
	else
		return subtract ? a - b : a + b;
}

// The count is per thread and carries on through evaluations started inside an operand, such as
// the arguments of a text call, so nesting through calls is limited as well.
thread_local int evalDepth = 0;
constexpr int MAX_EVAL_DEPTH = 1024; // nested ranges of one evaluation; deeper texts are refused

struct DepthHold {
	// Eval has many returns; the destructor undoes the count on each of them, the refused range
	// included.
	DepthHold() { evalDepth++; }
	~DepthHold() { evalDepth--; }
};

template <typename R> R Eval(Fonction* f, const char* text, int start, int length) {
	if (!text || length <= 0 || start < 0) return R(0);
	const DepthHold hold;
	if (evalDepth > MAX_EVAL_DEPTH) {
		SEGFAULT();
		return R(0);
	}
	// The call receives start and length by address and may change both, so the length is tested
	// again and end is computed only afterwards.
	const int mask = TraitementParenthesesOperations(text, &start, &length);
	if (length <= 0) return R(0);
	const int end = start + length;
	if ((mask & ~1) == 0) return Operand<R>(f, text, start, length);
	if ((mask & (2 | 4 | 8 | 16 | 32)) == 0) return R(0); // only vector operators: no scalar value
	const int p = FirstSign(text, start, end);
	if (p >= 0) {
		// After a '+' the whole rest can be evaluated as one operand, since a+(b-c) equals a-c+b
		// apart from float rounding. Each '+' adds a nesting level, so a very long sum can reach
		// MAX_EVAL_DEPTH.
		if (text[p] == '+')
			return Add<R>(Eval<R>(f, text, start, p - start), Eval<R>(f, text, p + 1, end - p - 1), false);
		// Subtraction has to group from the left, so a run of minuses is accumulated in a loop:
		// 10-3-2 goes 10, 7, 5, where recursing on the rest would give 10-(3-2) = 9. At a '+' the
		// loop ends and the rest is added whole: 10-2+3 gives 8 + 3 = 11.
		R acc = Eval<R>(f, text, start, p - start);
		int from = p + 1;
		for (;;) {
			const int q = FirstSign(text, from, end);
			if (q < 0) return Add<R>(acc, Eval<R>(f, text, from, end - from), true);
			acc = Add<R>(acc, Eval<R>(f, text, from, q - from), true);
			if (text[q] == '+') return Add<R>(acc, Eval<R>(f, text, q + 1, end - q - 1), false);
			from = q + 1;
		}
	}
	const int m = FirstProduct(text, start, end);
	if (m >= 0) return Multiply<R>(f, text, start, end, m);
	// The mask announced an operator but none stands at depth 0, so the range is a single operand.
	return Operand<R>(f, text, start, length);
}

// The arguments of a text-form list: split at commas outside brackets and quotes, not after '~'.
std::vector<std::string> SplitText(const char* text) {
	std::vector<std::string> out;
	std::string current;
	int depth = 0;
	bool quoted = false;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		// Inside quotes a 'T' is an ordinary letter. Stepping over the next byte there would
		// swallow the closing quote of "PORT" and run the argument into the one after it.
		if (c == 'T' && !quoted && text[i + 1]) {
			current += c;
			current += text[++i];
			continue;
		}
		// An escaped quote must not toggle the quoted state. Both bytes are kept as they are;
		// QuotedText decodes them later.
		if (c == '\\' && text[i + 1] == '"') {
			current += c;
			current += text[++i];
			continue;
		}
		if (c == '~' && text[i + 1]) {
			current += c;
			current += text[++i];
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (!quoted && c == '(') depth++;
		if (!quoted && c == ')') depth--;
		if (!quoted && depth == 0 && c == ',') {
			out.push_back(current);
			current.clear();
			continue;
		}
		current += c;
	}
	// The last piece is added even when empty, so "1," yields two arguments and the result has at
	// least one entry.
	out.push_back(current);
	return out;
}

// the literal between the first double quote and the next unescaped one, \" \' and \n decoded
std::string QuotedText(const std::string& a) {
	// The caller must have found a quote in the text. A backslash before any other character is
	// kept, so \t stays two characters, and text without a closing quote runs to its end.
	const size_t open = a.find('"');
	std::string out;
	for (size_t i = open + 1; i < a.size(); i++) {
		if (a[i] == '"') break;
		if (a[i] == '\\' && i + 1 < a.size()) {
			const char n = a[i + 1];
			if (n == '"' || n == '\'' || n == 'n') {
				out += n == 'n' ? '\n' : n;
				i++;
				continue;
			}
		}
		out += a[i];
	}
	return out;
}

} // namespace

// [SECTION] Evaluators

int32_t Fonction::IntRecursEvalueSymbolicExpression(const char* text, int start, int length) {
	return Eval<int32_t>(this, text, start, length);
}

float Fonction::FloatRecursEvalueSymbolicExpression(const char* text, int start, int length) {
	return Eval<float>(this, text, start, length);
}

int32_t Fonction::IntEvalueSymbolicExpression(const char* text) {
	return text ? Eval<int32_t>(this, text, 0, (int)std::strlen(text)) : 0;
}

float Fonction::FloatEvalueSymbolicExpression(const char* text) {
	return text ? Eval<float>(this, text, 0, (int)std::strlen(text)) : 0.0f;
}

namespace {
template <typename R> R SourceValue(Fonction* f, const char* source) {
	if (!source) return R(0);
	if (std::strlen(source) >= (size_t)BINDING_TEXT) {
		// The source has at least BINDING_TEXT characters here, so taking the first 64 stays
		// within it.
		AddDebug(MSG_TOO_LONG, std::string(source, 64).c_str()); // the start of it: the report has 511 characters
		return R(0);
	}
	// The source is compiled again at each call, and coded keeps its own copy of the result for
	// the evaluation.
	const std::string coded = f->RecursCompileSymbolicExpression(source);
	const R value = Eval<R>(f, coded.c_str(), 0, (int)coded.size());
	RS_FreeAll();
	return value;
}
} // namespace

float Fonction::fGetValue(const char* source) {
	return SourceValue<float>(this, source);
}

int32_t Fonction::iGetValue(const char* source) {
	return SourceValue<int32_t>(this, source);
}

// [SECTION] Text-form binding

bool AffecteValeursParametresFonction(Fonction* caller, Fonction* callee, const char* text) {
	if (!caller || !callee) return false;
	// The whole parameter array is reset, so a parameter that gets no argument reads as 0 or as
	// null text. The type is left alone because it selects the conversion below. Buffers not
	// marked as owned are dropped without being freed.
	for (Variable& slot : callee->params) {
		slot.intValue = 0;
		slot.floatValue = 0.0f;
		if (slot.charOwned) std::free(slot.charData); // left by an earlier binding
		slot.charData = nullptr;
		slot.charCapacity = 0;
		slot.charOwned = 0;
	}
	if (!text || !text[0]) return true;
	if (std::strlen(text) >= (size_t)BINDING_TEXT) {
		SEGFAULT(); // past the work text: not bound, the call is not made
		return false;
	}
	const std::vector<std::string> args = SplitText(text);
	// This is checked before any binding, since the argument's position indexes the fixed params
	// array directly.
	if (args.size() > (size_t)SCRIPT_MAX_PARAMETERS) {
		SEGFAULT();
		return false;
	}
	for (size_t i = 0; i < args.size(); i++) {
		const std::string& a = args[i];
		Variable& slot = callee->params[i];
		const int n = (int)a.size();
		switch (slot.varType) {
			case VAR_INT:
				// Arguments are evaluated in the caller's context, so V and P letters in them name
				// the caller's locals and parameters; the callee's slot type chooses the
				// evaluator.
				slot.intValue = caller->IntRecursEvalueSymbolicExpression(a.c_str(), 0, n);
				break;
			case VAR_FLOAT:
				slot.floatValue = caller->FloatRecursEvalueSymbolicExpression(a.c_str(), 0, n);
				break;
			case VAR_STRING: {
				std::string value;
				// A quote anywhere makes the argument a literal; otherwise it is read as a letter
				// and an index byte naming a variable of the caller. A reference that finds no
				// text binds an empty string.
				if (a.find('"') != std::string::npos) {
					value = QuotedText(a);
				} else if (n >= 2) {
					const Variable* v = VariableOf(caller, a[0], (unsigned char)a[1] - 128);
					if (v && v->charData) value.assign(v->charData, ScriptTextLength(*v));
				}
				// The buffer holds the text and its terminator but is at least
				// SCRIPT_TEXT_PARAMETER_MIN bytes, so a short argument leaves the callee room for
				// longer text.
				const size_t size = value.size() + 1 > (size_t)SCRIPT_TEXT_PARAMETER_MIN
				                        ? value.size() + 1
				                        : (size_t)SCRIPT_TEXT_PARAMETER_MIN;
				char* buffer = static_cast<char*>(std::malloc(size));
				if (!buffer) {
					ScriptFault(MSG_TEXT_PARAMETER);
					return false;
				}
				std::memcpy(buffer, value.c_str(), value.size() + 1);
				if (slot.charOwned) std::free(slot.charData);
				slot.charData = buffer;
				slot.charCapacity = (int32_t)size;
				slot.charOwned = 1;
				break;
			}
			case VAR_STRUCT: {
				if (n < 2) break;
				const Variable* v = VariableOf(caller, a[0], (unsigned char)a[1] - 128);
				if (!v) {
					SEGFAULT();
					return false;
				}
				slot.varType = v->varType;
				slot.structIndex = v->structIndex;
				// A struct is bound by reference: both pointers take the caller's data block,
				// nothing is copied, and the return step has nothing to write back. The block
				// still belongs to the caller.
				slot.intData = slot.floatData = v->floatData;
				slot.elementCount = v->elementCount;
				slot.dataBytes = v->dataBytes;
				break;
			}
			default:
				break;
		}
	}
	return true;
}

void AffecteValeursParametresFonctionReturn(Fonction* caller, Fonction* callee, const char* text) {
	if (!caller || !callee) return;
	if (text && text[0] && std::strlen(text) < (size_t)BINDING_TEXT) {
		// The same text is split again so that argument i lines up with parameter i as it did at
		// binding.
		const std::vector<std::string> args = SplitText(text);
		for (size_t i = 0; i < args.size() && i < (size_t)SCRIPT_MAX_PARAMETERS; i++) {
			Variable& slot = callee->params[i];
			if (slot.varType != VAR_STRING) continue;
			const std::string& a = args[i];
			// Only text passed as a caller's global or local is written back; literals and the
			// caller's own parameters are not.
			if (slot.charData && a.find('"') == std::string::npos && a.size() >= 2 && (a[0] == 'G' || a[0] == 'V')) {
				Variable* v = VariableOf(caller, a[0], (unsigned char)a[1] - 128);
				if (v && v->charData) {
					const size_t capacity = ScriptTextRoom(*v);
					const size_t length = ScriptTextLength(slot);
					// Text too long for the destination is cut to leave room for the terminator:
					// with a capacity of 8, 5 characters are copied whole, while 10 are cut to 7
					// with the zero at index 7.
					const size_t copy = length < capacity ? length : capacity - 1;
					std::memcpy(v->charData, slot.charData, copy);
					v->charData[copy] = 0;
				}
			}
			if (slot.charOwned) std::free(slot.charData);
			slot.charData = nullptr;
			slot.charCapacity = 0;
			slot.charOwned = 0;
		}
	}
	// This second pass covers string parameters that had no argument and lists that were empty or
	// too long to split. Slots released above have a null pointer and a cleared owned flag, so
	// nothing is freed twice.
	for (int k = 0; k < callee->paramCount && k < SCRIPT_MAX_PARAMETERS; k++)
		if (callee->params[k].varType == VAR_STRING) {
			if (callee->params[k].charOwned) std::free(callee->params[k].charData);
			callee->params[k].charData = nullptr;
			callee->params[k].charCapacity = 0;
			callee->params[k].charOwned = 0;
		}
}
