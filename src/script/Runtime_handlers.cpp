// The statement handlers of assignments and their choice (Fonction::SetCodePointer): interpreted
// handlers over the tree interpreter, handlers over the statement's generated code pieces, byte-code
// handlers, and the char* statement.
//
// Every handler computes the value as a float, then reads the destination's data pointer, then the
// index, then changes the element; element indices are checked as in the tree interpreter.
//
// Globals: the handler tables (read only), array_fnops and SCRIPT_PROG_USE_BYTECODE (written by the
// compile driver). Handlers run on the thread that runs the function.
#include "script/ByteCode.h"
#include "script/FastTrig.h"
#include "script/FloatOps.h"
#include "script/Handlers.h"
#include "script/XFunctions.h"
#include "script/ScGeneric.h"
#include "script/ScriptLocal.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cstdlib>
#include <cstring>

// Chooses and runs the handler of an assignment statement. SetCodePointer classifies destination
// and operator, tests which generated pieces or byte code the statement has, and leaves a position
// in handlerIndex, so it must run after those are attached. That position indexes the table
// array_fnops points at. Apart from nonePtrGenericOp and charPtrOp, the handlers are instances of
// one template, Handler, which takes the value from Value, the position from Index and the limit
// from CountOf or the variable. This flag and array_fnops must change together, because from
// position 17 up the two tables hold different handlers.
uint8_t SCRIPT_PROG_USE_BYTECODE = 0;

namespace {

using CodePiece = void (*)();
using IndexPiece = int32_t (*)();

// Where the value comes from: Tree and ByteCode evaluate it, Code runs the statement's piece, and
// the two Plain kinds read a variable through the address held in the value node. None belongs to
// increments and decrements, whose amount is fixed.
enum class V { Tree, Code, PlainInt, PlainFloat, None, ByteCode };
enum class I { None, Store, Plain };
// Selects the write path. IntVar and FloatVar write through the address in the destination node,
// Char, Int and Float index a table's data, the Field kinds step through structure elements, and
// Other leaves the lookup to the Affectation methods. With Whole, the generated piece does the
// writing itself.
enum class D { IntVar, FloatVar, Other, Char, Int, Float, IntField, FloatField, Whole };
enum class O { Store, Add, Sub, Inc, Dec };

// Each source is brought to a float, so integers beyond 24 bits lose precision on the way: an int
// variable holding 16777217 arrives as 16777216.
float Value(OperationScaned* s, V v) {
	Fonction* f = s->ownerFunction;
	switch (v) {
		case V::ByteCode:
			// An empty block has nothing to execute, so the statement falls back to its value
			// tree, which must therefore stay attached even in byte-code mode.
			if (s->byteCode && s->byteCode->recordCount > 0) return s->byteCode->Exec();
			return f->FloatNodeRecursEvalueSymbolicExpression(s->valueTree);
		case V::Tree:
			return f->FloatNodeRecursEvalueSymbolicExpression(s->valueTree);
		case V::Code:
			// The piece returns nothing; its result is picked up from slot 0 of the owner's
			// floatTemps, so nothing may write that slot between the call and the read.
			if (s->code) ((CodePiece)s->code)();
			return f->floatTemps ? f->floatTemps[0] : 0.0f;
		case V::PlainInt:
			return s->valueTree && s->valueTree->intAddress ? (float)*s->valueTree->intAddress : 0.0f;
		case V::PlainFloat:
			return s->valueTree && s->valueTree->floatAddress ? *s->valueTree->floatAddress : 0.0f;
		default:
			return 0.0f;
	}
}

// Store calls the generated piece and takes its return value as the index; Plain reads the int
// variable used as subscript. A missing piece or address gives 0, and the range check is left to
// the caller.
int32_t Index(OperationScaned* s, I i) {
	if (i == I::Store) return s->storeCode ? ((IndexPiece)s->storeCode)() : 0;
	const OpNode* sub = s->destTree ? s->destTree->subscript : nullptr;
	return sub && sub->intAddress ? *sub->intAddress : 0;
}

// the element count behind a table or structure destination node; -1 after a fault
int32_t CountOf(Fonction* f, const OpNode* d) {
	if (!d) return -1;
	switch (d->nodeKind) {
		case 22:
		case 40: {
			const TranslationVars* t = HostAt(f, d->varIndex);
			return t ? t->elementCount : -1;
		}
		// For these kinds the limit is computed from the variable by ScriptTextIndexable, not
		// taken from its elementCount.
		case 25:
		case 26:
		case 28: {
			const Variable* v = VariableAt(f, TableOf(d->nodeKind), d->varIndex);
			return v ? (int32_t)ScriptTextIndexable(*v) : -1;
		}
		default: {
			const Variable* v = VariableAt(f, TableOf(d->nodeKind), d->varIndex);
			return v ? v->elementCount : -1;
		}
	}
}

// The arithmetic is done unsigned so that overflow wraps instead of being undefined: 2147483647 +
// 1 becomes -2147483648. For a plain store the old value is ignored.
int32_t Combine(int32_t old, int32_t v, O o) {
	const uint32_t a = (uint32_t)old, b = (uint32_t)v;
	return (int32_t)(o == O::Add ? a + b : o == O::Sub ? a - b : b);
}

float CombineFloat(float old, float v, O o) {
	return o == O::Add ? ScriptAdd(old, v) : o == O::Sub ? ScriptSub(old, v) : v;
}

// The four parameters are fixed at compile time, so each instance keeps just its own value source
// and write path. The value is computed before the destination is examined, so its side effects
// happen even when the write is then refused.
template <V v, I i, D d, O o> void Handler(OperationScaned* s) {
	Fonction* f = s->ownerFunction;
	if (!f) return;
	if constexpr (d == D::Whole) {
		// the code performs the whole assignment
		if (s->code) ((CodePiece)s->code)();
		return;
	}
	float value = 0.0f;
	// a block entered with a fault recorded runs nothing, and its -1.0 is no value; one that meets a
	// fault finishes its statement, as the other roads do
	if constexpr (v == V::ByteCode)
		if (ScriptFaulted()) return;
	if constexpr (v != V::None) value = Value(s, v);
	// The amount is set here for the float and Other paths, which simply add it; a decrement is
	// thus an addition of -1. The int variable path uses its own integer constants.
	if constexpr (o == O::Inc) value = 1.0f;
	if constexpr (o == O::Dec) value = -1.0f;
	OpNode* dest = s->destTree;
	if constexpr (d == D::IntVar) {
		if (!dest || !dest->intAddress) return;
		int32_t* at = dest->intAddress;
		// Steps by one stay in integers: adding 0xFFFFFFFF wraps to a subtraction of 1, and large
		// values remain exact. The += and -= forms go through float and convert back once, so 5 -=
		// 0.5 gives 4.5 and stores 4.
		if constexpr (o == O::Inc || o == O::Dec)
			*at = (int32_t)((uint32_t)*at + (o == O::Inc ? 1u : 0xFFFFFFFFu));
		else if constexpr (o == O::Store)
			*at = ScriptFloatToInt(value);
		else
			*at = ScriptFloatToInt(CombineFloat((float)*at, value, o));
	} else if constexpr (d == D::FloatVar) {
		if (!dest || !dest->floatAddress) return;
		float* at = dest->floatAddress;
		*at = o == O::Inc || o == O::Dec ? *at + value : CombineFloat(*at, value, o);
	} else if constexpr (d == D::Other) {
		// No address is known here, so the destination node itself is passed on. Only a plain
		// store replaces the value; the other four operations share the adding call, with
		// subtraction turned into the sum of a negated value.
		if (o == O::Store)
			f->AffectationFloatN2(value, dest);
		else
			// the negated value's sum is the difference, but for a not-a-number, whose sign the
			// subtraction keeps
			f->AffectationAddFloatN2(o == O::Sub && !ScriptIsNaN(value) ? -value : value, dest);
	} else if constexpr (d == D::Char || d == D::Int || d == D::Float) {
		// For tables destAddress points at the variable's data pointer, not at the data. Reading
		// through it on each run picks up the storage in use at that moment.
		void* data = s->destAddress ? *(void**)s->destAddress : nullptr;
		const int32_t index = Index(s, i);
		const int32_t count = CountOf(f, dest);
		// A negative count means that no destination was found, and it has to be tested before the
		// range check, which would otherwise report an index error.
		if (count < 0) return;
		if (!data) {
			PTRFAULT();
			return;
		}
		// Valid indices run from 0 to count - 1, so with a count of 10 index 10 is already
		// refused. The element is left untouched.
		if (index < 0 || index >= count) {
			SEGFAULT();
			return;
		}
		if constexpr (d == D::Char) {
			// The sum is formed in 32 bits and then cut to its low byte: 250 + 10 is 260 and
			// stores 4.
			uint8_t* at = (uint8_t*)data + index;
			*at = (uint8_t)Combine(*at, ScriptFloatToInt(value), o);
		} else if constexpr (d == D::Int) {
			// Unlike an int variable, a table element has the value truncated before the
			// operation: 5 -= 0.5 subtracts 0 and stays 5. Moving the conversion would change
			// script results.
			int32_t* at = (int32_t*)data + index;
			*at = Combine(*at, ScriptFloatToInt(value), o);
		} else {
			float* at = (float*)data + index;
			*at = CombineFloat(*at, value, o);
		}
	} else {
		// a field of element i at destAddress (the field in element 0) + 4 i structStride
		const int32_t index = Index(s, i);
		const Variable* var = dest ? VariableAt(f, TableOf(dest->nodeKind), dest->varIndex) : nullptr;
		if (!var) return;
		if (!s->destAddress) {
			PTRFAULT();
			return;
		}
		if (index < 0 || index >= var->elementCount) {
			SEGFAULT();
			return;
		}
		// structStride counts 4-byte units, hence the factor 4: with a stride of 3, element 2 lies
		// 24 bytes past the field in element 0. The widening to size_t is sound only after the
		// check above has excluded negative indices.
		char* at = (char*)s->destAddress + 4 * (size_t)index * (size_t)s->structStride;
		if constexpr (d == D::IntField) {
			int32_t* p = (int32_t*)at;
			// int fields add in float and truncate once, as int variables do
			*p = o == O::Store ? ScriptFloatToInt(value) : ScriptFloatToInt(CombineFloat((float)*p, value, o));
		} else {
			float* p = (float*)at;
			*p = CombineFloat(*p, value, o);
		}
	}
}

} // namespace

// [SECTION] char* statements

char* Fonction::CharPtrEvalueSymbolicExpression(const char* text, int start, int length, int32_t* allocated) {
	// The capacity is cleared first so that each refusal below leaves the caller with a null
	// pointer and a size of 0.
	if (allocated) *allocated = 0;
	// The keyword alone takes 6 characters, so a shorter text cannot match. What follows it is
	// parsed as the size, parentheses included: "malloc(10)" hands "(10)" to the parser.
	if (!text || start < 0 || length < 6 || (int)std::strlen(text) < start + length) return nullptr;
	if (std::strncmp(text + start, "malloc", 6) != 0) return nullptr;
	// the size expression, through the tree interpreter
	OpNode* t = NodeRecursEvalueSymbolicExpression(text, start + 6, length - 6);
	if (!t) return nullptr;
	// The tree lives only for this one evaluation: it is built from text, reduced, evaluated as an
	// int and freed before the size is even checked, so no later return can leak it.
	OptimiseNodeRecursEvalueSymbolicExpression(0, t);
	const int32_t size = IntNodeRecursEvalueSymbolicExpression(t);
	FreeOpNode(t);
	// Zero, negative and oversized requests all end as a null pointer, which AffectationCharPtr
	// then stores as an empty variable.
	if (size <= 0 || size > SCRIPT_MAX_CHAR_ALLOC) return nullptr;
	char* p = (char*)std::malloc((size_t)size);
	if (p && allocated) *allocated = size;
	return p;
}

// Takes over ownership of pointer in every case: it is either stored in the variable or freed, so
// the caller must not release it afterwards.
void Fonction::AffectationCharPtr(const char* coded, char* pointer, int32_t capacity) {
	Variable* v = nullptr;
	if (coded && coded[0] && coded[1]) {
		// The first byte picks the variable table, 'V' for table 0 and 'G' for table 1; the second
		// is the index with its top bit flipped, so 0x83 means variable 3.
		if (coded[0] == 'V') v = VariableAt(this, 0, (unsigned char)coded[1] ^ 0x80);
		if (coded[0] == 'G') v = VariableAt(this, 1, (unsigned char)coded[1] ^ 0x80);
	}
	// With no variable to hold it, the new buffer would be lost, so it is freed here; a null
	// pointer does no harm to free.
	if (!v) {
		std::free(pointer);
		return;
	}
	// the buffer replaced goes when the script made it
	if (v->charOwned && v->charData != pointer) std::free(v->charData);
	// Pointer, capacity and ownership change together. A null pointer resets all three, so a
	// failed allocation leaves no stale size and nothing to be freed a second time.
	v->charData = pointer;
	v->charCapacity = pointer ? capacity : 0;
	v->charOwned = pointer ? SCRIPT_CHAR_ALLOCATED : 0;
}

// Works from the statement's text at each run instead of a prepared tree. A missing or
// unrecognised value text yields a null pointer, which still goes to the assignment and so empties
// the destination variable.
void charPtrOp(OperationScaned* s) {
	Fonction* f = s->ownerFunction;
	if (!f) return;
	const char* text = s->valueText ? s->valueText : "";
	const int n = (int)std::strlen(text);
	int32_t capacity = 0;
	char* pointer = f->CharPtrEvalueSymbolicExpression(text, 0, n, &capacity);
	f->AffectationCharPtr(s->destText, pointer, capacity);
}

// [SECTION] Tables

#define H(name, v, i, d, o)                                                                                            \
	void name(OperationScaned* s) {                                                                                    \
		Handler<V::v, I::i, D::d, O::o>(s);                                                                            \
	}
// The columns are value source, index source, destination and operation, and they alone decide
// what a handler does. IntvaluefloatTPtrOpASM, for example, reads a float variable and an int
// subscript directly and stores into an int table.
H(intPtrOp, Tree, None, IntVar, Store)
H(floatPtrOp, Tree, None, FloatVar, Store)
H(nonePtrOp, Tree, None, Other, Store)
H(intPtrOpPlus, Tree, None, IntVar, Add)
H(floatPtrOpPlus, Tree, None, FloatVar, Add)
H(nonePtrOpPlus, Tree, None, Other, Add)
H(intPtrOpMoins, Tree, None, IntVar, Sub)
H(floatPtrOpMoins, Tree, None, FloatVar, Sub)
H(nonePtrOpMoins, Tree, None, Other, Sub)
H(intPtrOpPlusInc, None, None, IntVar, Inc)
H(floatPtrOpPlusInc, None, None, FloatVar, Inc)
H(nonePtrOpPlusInc, None, None, Other, Inc)
H(intPtrOpMoinsDec, None, None, IntVar, Dec)
H(floatPtrOpMoinsDec, None, None, FloatVar, Dec)
H(nonePtrOpMoinsDec, None, None, Other, Dec)
H(intPtrOpASM, Code, None, Whole, Store)
H(floatPtrOpASM, Code, None, Whole, Store)
H(nonePtrOpASM, Code, None, Other, Store)
H(charPtrOpASM, Code, Store, Char, Store)
H(TPtrOpASM, Code, Store, Int, Store)
H(TFPtrOpASM, Code, Store, Float, Store)
H(charIntPtrOpASM, Code, Plain, Char, Store)
H(TIntPtrOpASM, Code, Plain, Int, Store)
H(TFIntPtrOpASM, Code, Plain, Float, Store)
H(valueintcharPtrOpASM, PlainInt, Store, Char, Store)
H(valueintTPtrOpASM, PlainInt, Store, Int, Store)
H(valueintTFPtrOpASM, PlainInt, Store, Float, Store)
H(valuefloatcharPtrOpASM, PlainFloat, Store, Char, Store)
H(valuefloatTPtrOpASM, PlainFloat, Store, Int, Store)
H(valuefloatTFPtrOpASM, PlainFloat, Store, Float, Store)
H(IntvalueintcharPtrOpASM, PlainInt, Plain, Char, Store)
H(IntvalueintTPtrOpASM, PlainInt, Plain, Int, Store)
H(IntvalueintTFPtrOpASM, PlainInt, Plain, Float, Store)
H(IntvaluefloatcharPtrOpASM, PlainFloat, Plain, Char, Store)
H(IntvaluefloatTPtrOpASM, PlainFloat, Plain, Int, Store)
H(IntvaluefloatTFPtrOpASM, PlainFloat, Plain, Float, Store)
H(intPtrOpPlusASM, Code, None, IntVar, Add)
H(floatPtrOpPlusASM, Code, None, FloatVar, Add)
H(nonePtrOpPlusASM, Code, None, Other, Add)
H(intPtrOpMoinsASM, Code, None, IntVar, Sub)
H(floatPtrOpMoinsASM, Code, None, FloatVar, Sub)
H(nonePtrOpMoinsASM, Code, None, Other, Sub)
H(charPtrOpPlusASM, Code, Store, Char, Add)
H(TPtrOpPlusASM, Code, Store, Int, Add)
H(TFPtrOpPlusASM, Code, Store, Float, Add)
H(charPtrOpMoinsASM, Code, Store, Char, Sub)
H(TPtrOpMoinsASM, Code, Store, Int, Sub)
H(TFPtrOpMoinsASM, Code, Store, Float, Sub)
H(intcharPtrOpPlusASM, PlainInt, Store, Char, Add)
H(intTPtrOpPlusASM, PlainInt, Store, Int, Add)
H(intTFPtrOpPlusASM, PlainInt, Store, Float, Add)
H(intcharPtrOpMoinsASM, PlainInt, Store, Char, Sub)
H(intTPtrOpMoinsASM, PlainInt, Store, Int, Sub)
H(intTFPtrOpMoinsASM, PlainInt, Store, Float, Sub)
H(floatcharPtrOpPlusASM, PlainFloat, Store, Char, Add)
H(floatTPtrOpPlusASM, PlainFloat, Store, Int, Add)
H(floatTFPtrOpPlusASM, PlainFloat, Store, Float, Add)
H(floatcharPtrOpMoinsASM, PlainFloat, Store, Char, Sub)
H(floatTPtrOpMoinsASM, PlainFloat, Store, Int, Sub)
H(floatTFPtrOpMoinsASM, PlainFloat, Store, Float, Sub)
H(INTSTRUCTtrOpASM, Code, Store, IntField, Store)
H(FLOATSTRUCTtrOpASM, Code, Store, FloatField, Store)
H(INTSTRUCTtrOpASMPlus, Code, Store, IntField, Add)
H(FLOATSTRUCTtrOpASMPlus, Code, Store, FloatField, Add)
H(INTSTRUCTtrOpASMMoins, Code, Store, IntField, Sub)
H(FLOATSTRUCTtrOpASMMoins, Code, Store, FloatField, Sub)
H(iINTSTRUCTtrOpASM, PlainInt, Store, IntField, Store)
H(iFLOATSTRUCTtrOpASM, PlainInt, Store, FloatField, Store)
H(iINTSTRUCTtrOpASMPlus, PlainInt, Store, IntField, Add)
H(iFLOATSTRUCTtrOpASMPlus, PlainInt, Store, FloatField, Add)
H(iINTSTRUCTtrOpASMMoins, PlainInt, Store, IntField, Sub)
H(iFLOATSTRUCTtrOpASMMoins, PlainInt, Store, FloatField, Sub)
H(fINTSTRUCTtrOpASM, PlainFloat, Store, IntField, Store)
H(fFLOATSTRUCTtrOpASM, PlainFloat, Store, FloatField, Store)
H(fINTSTRUCTtrOpASMPlus, PlainFloat, Store, IntField, Add)
H(fFLOATSTRUCTtrOpASMPlus, PlainFloat, Store, FloatField, Add)
H(fINTSTRUCTtrOpASMMoins, PlainFloat, Store, IntField, Sub)
H(fFLOATSTRUCTtrOpASMMoins, PlainFloat, Store, FloatField, Sub)
H(intPtrOpBC, ByteCode, None, IntVar, Store)
H(floatPtrOpBC, ByteCode, None, FloatVar, Store)
H(nonePtrOpBC, ByteCode, None, Other, Store)
H(intPtrOpPlusBC, ByteCode, None, IntVar, Add)
H(floatPtrOpPlusBC, ByteCode, None, FloatVar, Add)
H(nonePtrOpPlusBC, ByteCode, None, Other, Add)
H(intPtrOpMoinsBC, ByteCode, None, IntVar, Sub)
H(floatPtrOpMoinsBC, ByteCode, None, FloatVar, Sub)
H(nonePtrOpMoinsBC, ByteCode, None, Other, Sub)
#undef H

#define FIRST17                                                                                                        \
	intPtrOp, floatPtrOp, nonePtrOp, intPtrOpPlus, floatPtrOpPlus, nonePtrOpPlus, intPtrOpMoins, floatPtrOpMoins,      \
	    nonePtrOpMoins, nonePtrGenericOp, charPtrOp, intPtrOpPlusInc, floatPtrOpPlusInc, nonePtrOpPlusInc,             \
	    intPtrOpMoinsDec, floatPtrOpMoinsDec, nonePtrOpMoinsDec

const StatementHandler array_fnops_code[80] = {
    FIRST17,
    intPtrOpASM,
    floatPtrOpASM,
    nonePtrOpASM,
    charPtrOpASM,
    TPtrOpASM,
    TFPtrOpASM,
    charIntPtrOpASM,
    TIntPtrOpASM,
    TFIntPtrOpASM,
    valueintcharPtrOpASM,
    valueintTPtrOpASM,
    valueintTFPtrOpASM,
    valuefloatcharPtrOpASM,
    valuefloatTPtrOpASM,
    valuefloatTFPtrOpASM,
    IntvalueintcharPtrOpASM,
    IntvalueintTPtrOpASM,
    IntvalueintTFPtrOpASM,
    IntvaluefloatcharPtrOpASM,
    IntvaluefloatTPtrOpASM,
    IntvaluefloatTFPtrOpASM,
    intPtrOpPlusASM,
    floatPtrOpPlusASM,
    nonePtrOpPlusASM,
    intPtrOpMoinsASM,
    floatPtrOpMoinsASM,
    nonePtrOpMoinsASM,
    charPtrOpPlusASM,
    TPtrOpPlusASM,
    TFPtrOpPlusASM,
    charPtrOpMoinsASM,
    TPtrOpMoinsASM,
    TFPtrOpMoinsASM,
    intcharPtrOpPlusASM,
    intTPtrOpPlusASM,
    intTFPtrOpPlusASM,
    intcharPtrOpMoinsASM,
    intTPtrOpMoinsASM,
    intTFPtrOpMoinsASM,
    floatcharPtrOpPlusASM,
    floatTPtrOpPlusASM,
    floatTFPtrOpPlusASM,
    floatcharPtrOpMoinsASM,
    floatTPtrOpMoinsASM,
    floatTFPtrOpMoinsASM,
    INTSTRUCTtrOpASM,
    FLOATSTRUCTtrOpASM,
    INTSTRUCTtrOpASMPlus,
    FLOATSTRUCTtrOpASMPlus,
    INTSTRUCTtrOpASMMoins,
    FLOATSTRUCTtrOpASMMoins,
    iINTSTRUCTtrOpASM,
    iFLOATSTRUCTtrOpASM,
    iINTSTRUCTtrOpASMPlus,
    iFLOATSTRUCTtrOpASMPlus,
    iINTSTRUCTtrOpASMMoins,
    iFLOATSTRUCTtrOpASMMoins,
    fINTSTRUCTtrOpASM,
    fFLOATSTRUCTtrOpASM,
    fINTSTRUCTtrOpASMPlus,
    fFLOATSTRUCTtrOpASMPlus,
    fINTSTRUCTtrOpASMMoins,
    fFLOATSTRUCTtrOpASMMoins,
};

// Positions 0 to 16 match the other table, so interpreted choices work in both. The nine that
// follow repeat the order of entries 0 to 8, which lets SetCodePointer reach them by adding 17.
const StatementHandler array_fnops_bytecode[26] = {
    FIRST17,          intPtrOpBC,      floatPtrOpBC,    nonePtrOpBC,       intPtrOpPlusBC,
    floatPtrOpPlusBC, nonePtrOpPlusBC, intPtrOpMoinsBC, floatPtrOpMoinsBC, nonePtrOpMoinsBC,
};
#undef FIRST17

// Must point at the table that SetCodePointer chose for: a position such as 62 exists in the
// 80-entry table but lies beyond the 26 entries of the byte-code one.
const StatementHandler* array_fnops = array_fnops_code;

// [SECTION] Choice of handler

namespace {

enum class Dest { IntVar, FloatVar, Char, Int, Float, IntField, FloatField, Other };

// An address in the node wins over its kind, since the variable can then be written directly.
// Kinds not listed, and a missing node, become Other and are resolved when the statement runs.
Dest ClassOf(const OpNode* d) {
	if (!d) return Dest::Other;
	if (d->intAddress) return Dest::IntVar;
	if (d->floatAddress) return Dest::FloatVar;
	switch (d->nodeKind) {
		case 25:
		case 26:
		case 28:
			return Dest::Char;
		case 20:
		case 21:
		case 22:
		case 23:
			return Dest::Int;
		case 38:
		case 39:
		case 40:
		case 41:
			return Dest::Float;
		case 44:
		case 48:
			return Dest::IntField;
		case 45:
		case 49:
			return Dest::FloatField;
		default:
			return Dest::Other;
	}
}

// the interpreted handler of an operator and a destination; -1 for another operator
int Interpreted(const OperationScaned* s, Dest c) {
	const char* op = s->operatorText ? s->operatorText : "";
	const int base = c == Dest::IntVar ? 0 : c == Dest::FloatVar ? 1 : 2;
	// A sign not followed by '=' counts as a step by one, so this test must leave "+=" and "-=" to
	// the comparisons below.
	if (op[0] == '+' && op[1] != '=') return 11 + base;
	if (op[0] == '-' && op[1] != '=') return 14 + base;
	if (std::strcmp(op, "+=") == 0) return 3 + base;
	if (std::strcmp(op, "-=") == 0) return 6 + base;
	if (std::strcmp(op, "=") == 0) {
		// The generic flag is tested before the tree, so it wins even when no value tree exists;
		// without either, the statement goes to charPtrOp.
		if (s->isGeneric) return 9;
		return s->valueTree ? base : 10;
	}
	return -1;
}

// Table handlers lie in runs of char, int, float, so the caller gives the position of the char
// entry. Other destinations yield -1, which later means keeping the choice already made.
int TableBase(Dest c, int charIndex) {
	return c == Dest::Char ? charIndex : c == Dest::Int ? charIndex + 1 : c == Dest::Float ? charIndex + 2 : -1;
}

} // namespace

void Fonction::SetCodePointer(OperationScaned* s) {
	s->ownerFunction = this;
	const Dest c = ClassOf(s->destTree);
	// every statement starts at its interpreted handler, so the combinations below that leave the
	// choice unchanged still run the right operation
	const int interpreted = Interpreted(s, c);
	// An unknown operator leaves handlerIndex as it was.
	if (interpreted >= 0) s->handlerIndex = (uint8_t)interpreted;
	const char* op = s->operatorText ? s->operatorText : "";
	const bool plus = std::strcmp(op, "+=") == 0, minus = std::strcmp(op, "-=") == 0,
	           assign = std::strcmp(op, "=") == 0;

	// Only entries 0 to 8 have byte-code twins, for instance 3 becomes 20, intPtrOpPlusBC. Steps
	// by one, generic and char* statements keep their interpreted handler, as does a statement
	// without a block.
	if (SCRIPT_PROG_USE_BYTECODE) {
		if (s->byteCode && interpreted >= 0 && interpreted <= 8) s->handlerIndex = (uint8_t)(interpreted + 17);
		return;
	}
	const bool code = s->code != nullptr, store = s->storeCode != nullptr;
	const OpNode* value = s->valueTree;
	const bool plainInt = value && value->intAddress, plainFloat = value && value->floatAddress;
	const bool plainIndex = s->destTree && s->destTree->subscript && s->destTree->subscript->intAddress;

	// Fields use a fast handler only when an index piece exists. Without one they drop to the
	// general choice below, where TableBase rejects them and the handler for Other destinations or
	// the interpreted one is taken.
	if (s->destTree && value && (c == Dest::IntField || c == Dest::FloatField)) {
		const int F = c == Dest::FloatField ? 1 : 0;
		if (code && store && (assign || plus || minus)) {
			// Int and float fields alternate, so F selects the second of each pair: "+=" on a
			// float field gives 64 + 1 = 65.
			s->handlerIndex = (uint8_t)((assign ? 62 : plus ? 64 : 66) + F);
			return;
		}
		if (!code && store && (assign || plus || minus)) {
			const int base = assign ? 68 : plus ? 70 : 72;
			// The float-variable block lies 6 entries after the int-variable one. "-=" on a float
			// field from a float variable gives 72 + 6 + 1 = 79, the last entry. A value that is
			// neither keeps the interpreted handler.
			if (plainFloat)
				s->handlerIndex = (uint8_t)(base + 6 + F);
			else if (plainInt)
				s->handlerIndex = (uint8_t)(base + F);
			return;
		}
	}

	int chosen = -1;
	if ((op[0] == '+' || op[0] == '-') && op[1] != '=') {
		chosen = interpreted;
	} else if (plus || minus) {
		// Each subtracting group lies 3 entries after its adding group. "-=" on a float table with
		// both pieces gives 44 + 3 + 2 = 49, TFPtrOpMoinsASM.
		const int shift = minus ? 3 : 0;
		if (code) {
			if (c == Dest::IntVar)
				chosen = 38 + shift;
			else if (c == Dest::FloatVar)
				chosen = 39 + shift;
			else if (!store)
				chosen = 40 + shift;
			else
				chosen = TableBase(c, 44 + shift);
		} else if (store) {
			// No value piece exists here, so only a value readable straight from a variable can be
			// used; for anything else chosen stays -1.
			if (plainInt)
				chosen = TableBase(c, 50 + shift);
			else if (plainFloat)
				chosen = TableBase(c, 56 + shift);
		} else {
			chosen = interpreted;
		}
	} else if (assign) {
		// Even a plain variable as value needs a value piece to leave the interpreted handler,
		// though the handlers from 26 to 37 never run it.
		if (!value || !code) {
			chosen = interpreted;
		} else if (c == Dest::IntVar) {
			chosen = 17;
		} else if (c == Dest::FloatVar) {
			chosen = 18;
		} else if (!store) {
			// With no index piece, a table can still be written directly if its subscript is an
			// int variable; otherwise 19 computes the value by code and leaves finding the element
			// to AffectationFloatN2.
			chosen = plainIndex && TableBase(c, 23) >= 0 ? TableBase(c, 23) : 19;
		} else if (plainInt) {
			// Adding 6 moves from an index piece to a directly read subscript: a char table set
			// from an int variable goes from 26 to 32.
			chosen = TableBase(c, plainIndex ? 32 : 26);
		} else if (plainFloat) {
			chosen = TableBase(c, plainIndex ? 35 : 29);
		} else {
			chosen = TableBase(c, 20);
		}
	}
	// A result of -1 keeps the interpreted handler set at the start, so a combination without a
	// fast handler runs slower but with the same operator.
	if (chosen >= 0) s->handlerIndex = (uint8_t)chosen;
}
