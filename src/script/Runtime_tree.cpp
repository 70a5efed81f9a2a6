// The tree interpreter: float and int evaluation of expression trees, stores through destination
// nodes and coded destination texts, and the condition evaluators. It is the reference the byte code
// and the generated code are held to.
//
// Every index a tree controls is checked before use: outside its table SEGFAULT records the fault, a
// read gives 0 and a store does nothing; a null table or host pointer gives PTRFAULT and no access.
//
// Globals: the fault record. Any thread, for the functions it runs (a function's variables are not
// shared safely between two runs of it).
#include "script/Calls.h"
#include "script/FastTrig.h"
#include "script/FloatOps.h"
#include "script/Methods.h"
#include "script/ScriptLocal.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// [SECTION] Places

enum class PlaceType { None, Int, Float, Char };

// The type says how the bytes at the pointer are read and written. A default Place has type None,
// which reads as 0 and swallows a store, so lookups return it after recording a fault.
struct Place {
	PlaceType type = PlaceType::None;
	void* at = nullptr;
};

Place IntPlace(void* at) {
	return {PlaceType::Int, at};
}
Place FloatPlace(void* at) {
	return {PlaceType::Float, at};
}

} // namespace

// the variable of a table or structure kind's index: 0 local, 1 global, 2 parameter; SEGFAULT and
// null outside its table
Variable* VariableAt(Fonction* f, int table, int index) {
	switch (table) {
		case 0:
			if (index >= 0 && index < f->localCount && f->locals) return &f->locals[index];
			break;
		case 1:
			if (index >= 0 && index < f->globalCount && index < SCRIPT_MAX_VARIABLES && f->globals)
				return &f->globals[index];
			break;
		default:
			// Any table number other than 0 and 1 means the parameters, whose bound here is
			// SCRIPT_MAX_PARAMETERS.
			if (index >= 0 && index < SCRIPT_MAX_PARAMETERS) return &f->params[index];
			break;
	}
	SEGFAULT();
	return nullptr;
}

// Walks to the entry instead of indexing it, because the table's length is known only from its
// closing type of -1. An index at or past that entry ends in the fault.
const TranslationVars* HostAt(const Fonction* f, int index) {
	if (f->translationVars && index >= 0)
		for (int k = 0; f->translationVars[k].type != -1; k++)
			if (k == index) return &f->translationVars[k];
	SEGFAULT();
	return nullptr;
}

namespace {

// Turns a checked index into an address. The null test comes first, so a missing buffer gives
// PTRFAULT whatever the index is.
Place Element(void* data, int32_t count, int32_t index, PlaceType type) {
	if (!data) {
		PTRFAULT();
		return {};
	}
	if (index < 0 || index >= count) {
		SEGFAULT();
		return {};
	}
	// Ints and floats both take 4 bytes, so index 3 is 12 bytes in; a char index is the byte
	// offset itself.
	const size_t size = type == PlaceType::Char ? 1 : 4;
	return {type, (char*)data + size * (size_t)index};
}

} // namespace

// Gives the table number VariableAt expects. Kinds 23, 28, 41 and 52 to 55 reach the default and
// mean parameters. PlaceOf works out the table of structure kinds from their ranges, and the two
// mappings must stay in step.
int TableOf(int kind) {
	switch (kind) {
		case 20:
		case 25:
		case 38:
		case 48:
		case 49:
		case 50:
		case 51:
			return 0;
		case 21:
		case 26:
		case 39:
		case 44:
		case 45:
		case 46:
		case 47:
			return 1;
		default:
			return 2;
	}
}

// The place a node names (variables, constants, tables, structure fields, host entries and slots).
// Indices are evaluated with the int evaluator, the element index before the field index.
static Place PlaceOf(Fonction* f, const OpNode* n) {
	// A bound address wins over nodeKind, so such a node needs no table lookup or subscript.
	if (n->intAddress) return IntPlace(n->intAddress);
	if (n->floatAddress) return FloatPlace(n->floatAddress);
	const int kind = n->nodeKind;
	switch (kind) {
		case 10:
		case 19: {
			// Kinds 10 and 19 use varIndex directly as the position in the int or float host
			// values.
			if (n->varIndex < 0 || n->varIndex >= f->hostValueCount) {
				SEGFAULT();
				return {};
			}
			void* values = kind == 10 ? (void*)f->hostIntValues : (void*)f->hostFloatValues;
			if (!values) {
				PTRFAULT();
				return {};
			}
			return kind == 10 ? IntPlace(f->hostIntValues + n->varIndex) : FloatPlace(f->hostFloatValues + n->varIndex);
		}
		case 20:
		case 21:
		case 23:
		case 38:
		case 39:
		case 41:
		case 25:
		case 26:
		case 28: {
			// A shortcut for a subscript bound to an int, giving the value the evaluator would
			// return. A null subscript goes to the evaluator and becomes index 0.
			const int32_t index = n->subscript && n->subscript->intAddress
			                          ? *n->subscript->intAddress
			                          : f->IntNodeRecursEvalueSymbolicExpression(n->subscript);
			// The lookup comes after the subscript has been evaluated, so a call inside the
			// subscript still runs when the variable is refused.
			Variable* v = VariableAt(f, TableOf(kind), n->varIndex);
			if (!v) return {};
			if (kind == 25 || kind == 26 || kind == 28)
				return Element(v->charData, (int32_t)ScriptTextIndexable(*v), index, PlaceType::Char);
			// Text kinds have returned above, which leaves 20, 21 and 23 for ints and 38, 39 and
			// 41 for floats.
			const bool isFloat = kind >= 38;
			return Element(isFloat ? v->floatData : v->intData, v->elementCount, index,
			               isFloat ? PlaceType::Float : PlaceType::Int);
		}
		case 22:
		case 40: {
			const int32_t index = f->IntNodeRecursEvalueSymbolicExpression(n->subscript);
			const TranslationVars* t = HostAt(f, n->varIndex);
			if (!t) return {};
			return kind == 22 ? Element(t->intAddress, t->elementCount, index, PlaceType::Int)
			                  : Element(t->floatAddress, t->elementCount, index, PlaceType::Float);
		}
		default:
			break;
	}
	// Structure kinds come in groups of four: 44 to 47 global, 48 to 51 local, 52 to 55 parameter.
	// Within a group the odd kinds are float and the last two are array fields, so 51 is a float
	// array field of a local.
	if (kind >= 44 && kind <= 55) {
		const int32_t e = n->subscript ? f->IntNodeRecursEvalueSymbolicExpression(n->subscript) : 0;
		const bool fieldArray = kind == 46 || kind == 47 || kind == 50 || kind == 51 || kind == 54 || kind == 55;
		const int32_t s =
		    fieldArray && n->fieldSubscript ? f->IntNodeRecursEvalueSymbolicExpression(n->fieldSubscript) : 0;
		const int table = kind <= 47 ? 1 : kind <= 51 ? 0 : 2;
		Variable* v = VariableAt(f, table, n->varIndex);
		if (!v) return {};
		const bool isFloat = (kind - 44) % 2 == 1;
		void* data = isFloat ? v->floatData : v->intData;
		if (!data) {
			PTRFAULT();
			return {};
		}
		const UDStructure* def =
		    f->structDefs && f->structCount && v->structIndex >= 0 && v->structIndex < *f->structCount
		        ? &f->structDefs[v->structIndex]
		        : nullptr;
		// The field's count is read only once fieldRef is known to be in range. Plain fields count
		// 1, which leaves 0 as their one valid s.
		const int count =
		    fieldArray && def && n->fieldRef >= 0 && n->fieldRef < def->fieldCount ? def->fieldCounts[n->fieldRef] : 1;
		// The test for a missing definition must stay first, since the later ones read through
		// def.
		if (!def || n->fieldRef < 0 || n->fieldRef >= def->fieldCount || e < 0 || e >= v->elementCount || s < 0 ||
		    s >= count) {
			SEGFAULT();
			return {};
		}
		// Counts in 4-byte words: with structSize 16, e = 2, field offset 1 and s = 1 the word is
		// 2 * 4 + 1 + 1 = 10, and the variable must hold at least 44 bytes.
		const int64_t word = (int64_t)e * (def->structSize >> 2) + def->fieldOffsets[n->fieldRef] + s;
		if (word < 0 || (word + 1) * 4 > v->dataBytes) {
			SEGFAULT();
			return {};
		}
		return {isFloat ? PlaceType::Float : PlaceType::Int, (char*)data + 4 * word};
	}
	// Kinds that name no place end here without a fault, so reading them gives 0.
	return {};
}

namespace {

float ReadFloat(const Place& p) {
	switch (p.type) {
		case PlaceType::Int:
			return (float)*(int32_t*)p.at;
		case PlaceType::Float:
			return *(float*)p.at;
		case PlaceType::Char:
			// Chars read as unsigned: a byte of 200 gives 200, not -56.
			return (float)*(uint8_t*)p.at;
		default:
			return 0.0f;
	}
}

int32_t ReadInt(const Place& p) {
	switch (p.type) {
		case PlaceType::Int:
			return *(int32_t*)p.at;
		case PlaceType::Float:
			return ScriptFloatToInt(*(float*)p.at);
		case PlaceType::Char:
			return *(uint8_t*)p.at;
		default:
			return 0;
	}
}

// Integer arithmetic is done unsigned and converted back here, because signed overflow is
// undefined in C++. 2147483647 + 1 becomes -2147483648.
int32_t Wrap(uint32_t v) {
	return (int32_t)v;
}

} // namespace

// [SECTION] Evaluation

float Fonction::FloatNodeRecursEvalueSymbolicExpression(OpNode* n) {
	// A missing operand counts as 0.
	if (!n) return 0.0f;
	if (n->intAddress) return (float)*n->intAddress;
	if (n->floatAddress) return *n->floatAddress;
	switch (n->nodeKind) {
		case 1: {
			// The left operand gets its own statement because C++ leaves the order of function
			// arguments open, and operands may contain calls with side effects.
			const float a = FloatNodeRecursEvalueSymbolicExpression(n->operandA);
			return ScriptAdd(a, FloatNodeRecursEvalueSymbolicExpression(n->operandB));
		}
		case 3: {
			const float a = FloatNodeRecursEvalueSymbolicExpression(n->operandA);
			return ScriptMul(a, FloatNodeRecursEvalueSymbolicExpression(n->operandB));
		}
		case 4: {
			const float a = FloatNodeRecursEvalueSymbolicExpression(n->operandA);
			return ScriptDiv(a, FloatNodeRecursEvalueSymbolicExpression(n->operandB));
		}
		// Evaluates a chain of subtractions linked through subscript. For 10 - 3 - 2 the first
		// node holds 10 and its link holds 3 and 2: v goes 10, 7, 5. Without a link it is plain
		// operandA - operandB.
		case 2: {
			float v = FloatNodeRecursEvalueSymbolicExpression(n->operandA);
			OpNode* link = n;
			while (link->subscript) {
				link = link->subscript;
				v = ScriptSub(v, FloatNodeRecursEvalueSymbolicExpression(link->operandA));
			}
			// The last link's kind decides what happens to its operandB: kind 2 subtracts it and
			// kind 1 adds it, so the chain above would end at 9 with kind 1. The operandB of
			// earlier links is not read.
			if (link->nodeKind == 2) v = ScriptSub(v, FloatNodeRecursEvalueSymbolicExpression(link->operandB));
			if (link->nodeKind == 1) v = ScriptAdd(v, FloatNodeRecursEvalueSymbolicExpression(link->operandB));
			return v;
		}
		case 5: {
			// The divisor is evaluated first, and when it converts to 0 the result is 0 and
			// operandA is never evaluated.
			const int32_t b = ScriptFloatToInt(FloatNodeRecursEvalueSymbolicExpression(n->operandB));
			if (b == 0) return 0.0f;
			const int32_t a = ScriptFloatToInt(FloatNodeRecursEvalueSymbolicExpression(n->operandA));
			return (float)ScriptIntRemainder(a, b);
		}
		// Shifts exist only on ints, so the int evaluator does the work and its result is
		// converted.
		case 42:
		case 43:
			return (float)IntNodeRecursEvalueSymbolicExpression(n);
		case 11:
		case 56:
			return ScriptCallFloat(this, n);
		case 57:
			return (float)DoXFunction(n->varIndex, n->nodeText);
		case 14:
			// A bound function takes precedence over the text; only without one does the first
			// letter choose between absolute value and hash read.
			if (n->builtinFunction) return n->builtinFunction(FloatNodeRecursEvalueSymbolicExpression(n->subscript));
			if (n->nodeText && n->nodeText[0] == 'U')
				return __absf(FloatNodeRecursEvalueSymbolicExpression(n->subscript));
			if (n->nodeText && n->nodeText[0] == 'H')
				return (float)ScriptHashRead(this, n->nodeText, (int)std::strlen(n->nodeText));
			return 0.0f;
		default:
			break;
	}
	const Place p = PlaceOf(this, n);
	return ReadFloat(p);
}

// Mirrors the float evaluator but keeps intermediate results as ints, so a tree can give a
// different value here than its float result converted at the end.
int32_t Fonction::IntNodeRecursEvalueSymbolicExpression(OpNode* n) {
	if (!n) return 0;
	if (n->intAddress) return *n->intAddress;
	if (n->floatAddress) return ScriptFloatToInt(*n->floatAddress);
	switch (n->nodeKind) {
		case 1: {
			const int32_t a = IntNodeRecursEvalueSymbolicExpression(n->operandA);
			return Wrap((uint32_t)a + (uint32_t)IntNodeRecursEvalueSymbolicExpression(n->operandB));
		}
		case 3: {
			const int32_t a = IntNodeRecursEvalueSymbolicExpression(n->operandA);
			return Wrap((uint32_t)a * (uint32_t)IntNodeRecursEvalueSymbolicExpression(n->operandB));
		}
		case 4: {
			const int32_t b = IntNodeRecursEvalueSymbolicExpression(n->operandB);
			// Division by zero yields this fixed value, and operandA is not evaluated.
			if (b == 0) return 999999;
			return ScriptIntDivide(IntNodeRecursEvalueSymbolicExpression(n->operandA), b);
		}
		case 5: {
			const int32_t b = IntNodeRecursEvalueSymbolicExpression(n->operandB);
			if (b == 0) return 0;
			return ScriptIntRemainder(IntNodeRecursEvalueSymbolicExpression(n->operandA), b);
		}
		case 2: {
			// Follows the same chain of links as the float evaluator, in unsigned arithmetic so
			// that it wraps.
			uint32_t v = (uint32_t)IntNodeRecursEvalueSymbolicExpression(n->operandA);
			OpNode* link = n;
			while (link->subscript) {
				link = link->subscript;
				v -= (uint32_t)IntNodeRecursEvalueSymbolicExpression(link->operandA);
			}
			if (link->nodeKind == 2) v -= (uint32_t)IntNodeRecursEvalueSymbolicExpression(link->operandB);
			if (link->nodeKind == 1) v += (uint32_t)IntNodeRecursEvalueSymbolicExpression(link->operandB);
			return Wrap(v);
		}
		case 42:
		case 43: {
			const uint32_t a = (uint32_t)IntNodeRecursEvalueSymbolicExpression(n->operandA);
			// The count is taken from varIndex and not evaluated as an expression. The mask keeps
			// it between 0 and 31, since shifting by 32 or more is undefined; 33 shifts by 1.
			const int count = n->operandB ? (n->operandB->varIndex & 31) : 0;
			if (n->nodeKind == 42) return Wrap(a << count);
			// arithmetic shift, written without relying on the sign of a right shift
			const uint32_t shifted = a >> count;
			// Fills the vacated top bits with ones for a negative value: -8 >> 1 gives 0x7FFFFFFC,
			// the mask adds 0x80000000, and the result is 0xFFFFFFFC, or -4.
			return Wrap((a & 0x80000000u) && count ? shifted | ~(0xFFFFFFFFu >> count) : shifted);
		}
		case 11:
		case 56:
			return ScriptCallInt(this, n);
		case 57:
			return DoXFunction(n->varIndex, n->nodeText);
		case 14:
			// The function works on floats even here, so its argument goes through the float
			// evaluator and only the result becomes an int.
			if (n->builtinFunction)
				return ScriptFloatToInt(n->builtinFunction(FloatNodeRecursEvalueSymbolicExpression(n->subscript)));
			if (n->nodeText && n->nodeText[0] == 'U') {
				const int32_t v = IntNodeRecursEvalueSymbolicExpression(n->subscript);
				// Negating as unsigned avoids overflow; -2147483648 comes back unchanged.
				return v < 0 ? Wrap(0u - (uint32_t)v) : v;
			}
			if (n->nodeText && n->nodeText[0] == 'H')
				return ScriptHashRead(this, n->nodeText, (int)std::strlen(n->nodeText));
			return 0;
		default:
			break;
	}
	return ReadInt(PlaceOf(this, n));
}

// [SECTION] Stores through a destination node

namespace {

// Converts the value to the type of the place, not the other way round; a char keeps the low 8
// bits. Type None stores nothing, so callers needn't test for a failed lookup.
void StoreFloat(const Place& p, float value) {
	switch (p.type) {
		case PlaceType::Int:
			*(int32_t*)p.at = ScriptFloatToInt(value);
			break;
		case PlaceType::Float:
			*(float*)p.at = value;
			break;
		case PlaceType::Char:
			*(uint8_t*)p.at = (uint8_t)ScriptFloatToInt(value);
			break;
		default:
			break;
	}
}

void StoreInt(const Place& p, int32_t value) {
	switch (p.type) {
		case PlaceType::Int:
			*(int32_t*)p.at = value;
			break;
		// Floats hold integers exactly only up to 2^24, so 16777217 is stored as 16777216.
		case PlaceType::Float:
			*(float*)p.at = (float)value;
			break;
		case PlaceType::Char:
			*(uint8_t*)p.at = (uint8_t)value;
			break;
		default:
			break;
	}
}

// Marks the array element kinds that AffectationAddFloatN2 adds to as integers. Float element
// kinds are absent because the answer matters only for int places.
bool IsTableKind(int kind) {
	return (kind >= 20 && kind <= 23) || kind == 25 || kind == 26 || kind == 28;
}

} // namespace

void Fonction::AffectationFloatN2(float value, OpNode* d) {
	if (d) StoreFloat(PlaceOf(this, d), value);
}

void Fonction::AffectationIntN2(int32_t value, OpNode* d) {
	if (d) StoreInt(PlaceOf(this, d), value);
}

void Fonction::AffectationAddFloatN2(float value, OpNode* d) {
	if (!d) return;
	// A node with a bound address counts as a variable whatever its kind, matching PlaceOf, which
	// also looks at the addresses first.
	const bool table = !d->intAddress && !d->floatAddress && IsTableKind(d->nodeKind);
	// The place is found once and used for both the read and the write, so a subscript with side
	// effects runs a single time.
	const Place p = PlaceOf(this, d);
	switch (p.type) {
		case PlaceType::Int:
			// table elements add the truncated value as an integer; variables and fields add in float
			if (table)
				*(int32_t*)p.at = Wrap((uint32_t) * (int32_t*)p.at + (uint32_t)ScriptFloatToInt(value));
			else
				*(int32_t*)p.at = ScriptFloatToInt((float)*(int32_t*)p.at + value);
			break;
		case PlaceType::Float:
			*(float*)p.at = ScriptAdd(*(float*)p.at, value);
			break;
		// The sum wraps at 256: 250 + 10 stores 4.
		case PlaceType::Char:
			*(uint8_t*)p.at = (uint8_t)(*(uint8_t*)p.at + (uint32_t)ScriptFloatToInt(value));
			break;
		default:
			break;
	}
}

// The value stays a float, and the destination decides whether it is truncated before or after the
// addition.
void Fonction::AffectationAddIntN2(float value, OpNode* d) {
	AffectationAddFloatN2(value, d);
}

// [SECTION] Stores through a coded destination text

namespace {

// The text gives only the name: a letter and an index byte. A third character, whatever it is,
// marks an element, and the index then comes from indexNode and not from the text.
template <typename Value> void StoreCoded(Fonction* f, const char* coded, Value value, OpNode* indexNode) {
	if (!coded || !coded[0] || !coded[1]) return;
	const bool element = coded[2] != 0;
	const unsigned char b = (unsigned char)coded[1];
	auto store = [&](const Place& p) {
		// Chosen at compile time, so an int value reaches an int place without passing through
		// float and losing digits.
		if constexpr (std::is_integral_v<Value>)
			StoreInt(p, value);
		else
			StoreFloat(p, value);
	};
	switch (coded[0]) {
		case 'C': {
			// Flipping the top bit turns 0x83 into 3. A byte below 0x80 becomes 128 or more
			// instead of going negative, so the upper bound alone is enough.
			const int k = b ^ 0x80;
			// A null class table leaves the count at 0, and the range check then refuses any k.
			int count = 0;
			while (f->translationClass && f->translationClass[count].type != -1) count++;
			if (k >= count || k >= f->hostValueCount) {
				SEGFAULT();
				return;
			}
			const bool isInt = f->translationClass[k].type == 1;
			if ((isInt && !f->hostIntValues) || (!isInt && !f->hostFloatValues)) {
				PTRFAULT();
				return;
			}
			store(isInt ? IntPlace(f->hostIntValues + k) : FloatPlace(f->hostFloatValues + k));
			return;
		}
		case 'G':
		case 'V': {
			Variable* v = VariableAt(f, coded[0] == 'V' ? 0 : 1, b ^ 0x80);
			if (!v) return;
			if (!element) {
				// Any type other than VAR_INT is written to floatValue.
				store(v->varType == VAR_INT ? IntPlace(&v->intValue) : FloatPlace(&v->floatValue));
				return;
			}
			// Unlike in PlaceOf, the variable is looked up first, so the index is not evaluated
			// when the name is refused.
			const int32_t index = f->IntNodeRecursEvalueSymbolicExpression(indexNode);
			if (v->varType == VAR_FLOAT_ARRAY)
				store(Element(v->floatData, v->elementCount, index, PlaceType::Float));
			else if (v->varType == VAR_INT_ARRAY)
				store(Element(v->intData, v->elementCount, index, PlaceType::Int));
			else
				store(Element(v->charData, (int32_t)ScriptTextIndexable(*v), index, PlaceType::Char));
			return;
		}
		case 'T': {
			// the element byte is the position + 1
			const TranslationVars* t = HostAt(f, b - 1);
			if (!t) return;
			if (!element) {
				if (t->type == VAR_INT) {
					if (t->intAddress)
						store(IntPlace(t->intAddress));
					else
						PTRFAULT();
				} else if (t->floatAddress) {
					store(FloatPlace(t->floatAddress));
				} else {
					PTRFAULT();
				}
				return;
			}
			const int32_t index = f->IntNodeRecursEvalueSymbolicExpression(indexNode);
			if (t->type == VAR_INT_ARRAY)
				store(Element(t->intAddress, t->elementCount, index, PlaceType::Int));
			else
				store(Element(t->floatAddress, t->elementCount, index, PlaceType::Float));
			return;
		}
		default:
			return;
	}
}

} // namespace

void Fonction::AffectationFloatN(const char* coded, float value, OpNode* index) {
	StoreCoded(this, coded, value, index);
}

void Fonction::AffectationIntN(const char* coded, int32_t value, OpNode* index) {
	StoreCoded(this, coded, value, index);
}

// [SECTION] Conditions

namespace {

// Equality converts both sides to int first, so 2.3 and 2.9 count as equal, while the ordering
// kinds compare the floats themselves.
uint8_t Compare(int kind, float a, float b) {
	switch (kind) {
		case 32:
			return ScriptFloatToInt(a) == ScriptFloatToInt(b);
		case 37:
			return ScriptFloatToInt(a) != ScriptFloatToInt(b);
		// unordered: <= and < hold, >= and > do not
		case 33:
			return a >= b;
		case 34:
			return !(a > b);
		case 35:
			return a > b;
		case 36:
			return !(a >= b);
		default:
			return 0;
	}
}

} // namespace

// Comparisons go through the float evaluator even for ints, so large values can merge: 16777217 >
// 16777216 is false because both become the same float.
uint8_t Fonction::EvalueOpTreeBoolean(OpNode* n) {
	if (!n) return 0;
	switch (n->nodeKind) {
		case 30:
		case 31: {
			// both sides run, as the generated code does
			const uint8_t a = EvalueOpTreeBoolean(n->operandA);
			const uint8_t b = EvalueOpTreeBoolean(n->operandB);
			return n->nodeKind == 30 ? (a && b) : (a || b);
		}
		case 32:
		case 33:
		case 34:
		case 35:
		case 36:
		case 37: {
			const float a = FloatNodeRecursEvalueSymbolicExpression(n->operandA);
			const float b = FloatNodeRecursEvalueSymbolicExpression(n->operandB);
			return Compare(n->nodeKind, a, b);
		}
		default:
			return 0;
	}
}

// Compares without evaluating anything: it reads just the operands' int addresses, and an operand
// without one counts as 0. It therefore suits only comparisons whose two operands are both bound
// to ints.
uint8_t Fonction::EvalueOpTreeBooleanQuick(OpNode* n) {
	if (!n) return 0;
	const int32_t a = n->operandA && n->operandA->intAddress ? *n->operandA->intAddress : 0;
	const int32_t b = n->operandB && n->operandB->intAddress ? *n->operandB->intAddress : 0;
	switch (n->nodeKind) {
		case 32:
			return a == b;
		case 33:
			return a >= b;
		case 34:
			return a <= b;
		case 35:
			return a > b;
		case 36:
			return a < b;
		case 37:
			return a != b;
		// A kind that is no comparison, including 30 and 31, counts as true here, while
		// EvalueOpTreeBoolean gives 0 for an unknown kind.
		default:
			return 1;
	}
}

uint8_t Fonction::EvalueOpTreeBooleanQuickF(OpNode* n) {
	if (!n) return 0;
	// Tested before Compare, which would answer 0 for these kinds where the quick evaluators
	// answer 1.
	if (n->nodeKind < 32 || n->nodeKind > 37) return 1;
	// Only float addresses are read, so an operand bound to an int counts as 0 here.
	const float a = n->operandA && n->operandA->floatAddress ? *n->operandA->floatAddress : 0.0f;
	const float b = n->operandB && n->operandB->floatAddress ? *n->operandB->floatAddress : 0.0f;
	return Compare(n->nodeKind, a, b);
}
