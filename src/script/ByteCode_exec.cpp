// The byte-code machine: Exec and ExecBool walk a flattened block and perform each record.
//
// Globals: the fault record (script/ScriptRuntime.h) is tested on entry and written by faults; the
// offset registers are this thread's. The owner function's temporaries are written, so one function
// runs its blocks on one thread at a time.
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/Calls.h"
#include "script/FastTrig.h"
#include "script/FloatOps.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Variable.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// set by a fault inside a block: the rest of its statement runs the slow way, and no later one
thread_local bool blockFaulted = false;

inline int32_t& I(void* p) {
	return *static_cast<int32_t*>(p);
}
inline float& F(void* p) {
	return *static_cast<float*>(p);
}
inline void* Ptr(void* p) {
	return p ? *static_cast<void**>(p) : nullptr;
}
inline int32_t Wrap(uint32_t v) {
	return (int32_t)v;
}
inline float ImmFloat(const ByteCodeInstruction& r) {
	float x;
	std::memcpy(&x, &r.immediate, 4);
	return x;
}

// Records the fault a record met, at the line of the statement the record belongs to: the statement
// loop published the line of a run's first statement only, so that a run costs no store per statement
// until one faults.
[[gnu::cold, gnu::noinline]] void FaultAt(const ByteCodeInstruction& r, bool pointer) {
	if (r.line > 0) ScriptSetRunningLine(r.line);
	if (pointer)
		PTRFAULT();
	else
		SEGFAULT();
	blockFaulted = true;
}

// false (and the fault recorded) when element n lies outside the record's bound
inline int32_t BoundOf(const ByteCodeInstruction& r) {
	int32_t bound = r.bound;
	if (r.boundAt) bound = *r.boundAt;
	return bound;
}
inline bool InBounds(const ByteCodeInstruction& r, int32_t n) {
	const int32_t bound = BoundOf(r);
	if (n < 0 || (bound != BYTECODE_NO_BOUND && n >= bound)) [[unlikely]] {
		FaultAt(r, false);
		return false;
	}
	return true;
}
// the same for a base address that must not be null
inline bool Valid(const ByteCodeInstruction& r, const void* base) {
	if (!base) [[unlikely]] {
		FaultAt(r, true);
		return false;
	}
	return true;
}

float BinaryFloat(int op, float a, float b) {
	switch (op) {
		case 0: return ScriptMul(a, b);
		case 1: return ScriptAdd(a, b);
		case 2: return ScriptDiv(a, b);
		default: return ScriptSub(a, b);
	}
}

int32_t BinaryInt(int op, int32_t a, int32_t b) {
	switch (op) {
		case 0: return Wrap((uint32_t)a * (uint32_t)b);
		case 1: return Wrap((uint32_t)a + (uint32_t)b);
		case 2: return ScriptIntDivide(a, b);
		default: return Wrap((uint32_t)a - (uint32_t)b);
	}
}

// opcodes 4 to 35
void Arithmetic(const ByteCodeInstruction& r) {
	const int k = r.opcode - BYTECODE_MULIII;
	const int op = k / 8, types = k % 8;
	if (types == 0) {
		I(r.op1) = BinaryInt(op, I(r.op2), I(r.op3));
		return;
	}
	const float a = (types & 2) ? F(r.op2) : (float)I(r.op2);
	const float b = (types & 1) ? F(r.op3) : (float)I(r.op3);
	const float v = BinaryFloat(op, a, b);
	if (types & 4)
		F(r.op1) = v;
	else
		I(r.op1) = ScriptFloatToInt(v);
}

// opcodes 48 to 59: element i(P3) of the array at P2 or ptr(P2) into P1; chars read unsigned, as on
// the other roads
void ElementLoad(const ByteCodeInstruction& r) {
	const int k = (r.opcode - BYTECODE_FSTR) % 6;
	void* base = r.opcode >= BYTECODE_FSTRP ? Ptr(r.op2) : r.op2;
	// an element that is not there reads as 0 (the bits of both int and float 0)
	if (!Valid(r, base) || !InBounds(r, I(r.op3))) {
		I(r.op1) = 0;
		return;
	}
	const int32_t n = I(r.op3);
	const uint8_t* c = static_cast<const uint8_t*>(base) + n;
	int32_t* i = static_cast<int32_t*>(base) + n;
	float* f = static_cast<float*>(base) + n;
	switch (k) {
		case 0: F(r.op1) = (float)*c; break;
		case 1: F(r.op1) = (float)*i; break;
		case 2: std::memcpy(r.op1, f, 4); break;
		case 3: I(r.op1) = (int32_t)*c; break;
		case 4: I(r.op1) = *i; break;
		default: I(r.op1) = ScriptFloatToInt(*f); break;
	}
}

// the element combined with the value: op 0 store, 1 add, 2 subtract. An int or char element takes a
// float value truncated first; a float element adds in float.
void StoreElement(int op, int element, void* at, bool floatValue, void* value) {
	const int32_t iv = floatValue ? ScriptFloatToInt(F(value)) : I(value);
	if (element == 0) { // char
		uint8_t* c = static_cast<uint8_t*>(at);
		const uint8_t b = (uint8_t)(uint32_t)iv;
		*c = op == 0 ? b : op == 1 ? (uint8_t)(*c + b) : (uint8_t)(*c - b);
		return;
	}
	if (element == 1) { // int
		int32_t* i = static_cast<int32_t*>(at);
		*i = op == 0 ? iv : op == 1 ? Wrap((uint32_t)*i + (uint32_t)iv) : Wrap((uint32_t)*i - (uint32_t)iv);
		return;
	}
	float* f = static_cast<float*>(at);
	const float fv = floatValue ? F(value) : (float)I(value);
	*f = op == 0 ? fv : op == 1 ? ScriptAdd(*f, fv) : ScriptSub(*f, fv);
}

// opcodes 60 to 71 (array at P1, read when generated) and 76 to 93 (array at ptr(P1)); the element
// index is i(P2) and the value at P3
void ElementStore(const ByteCodeInstruction& r) {
	int op, element;
	bool floatValue;
	void* base;
	if (r.opcode <= BYTECODE_SUBFLOATDIF) {
		const int k = r.opcode - BYTECODE_STOREINTDII;
		op = k / 4;
		element = 1 + (k % 4) / 2;
		floatValue = (k & 1) != 0;
		base = r.op1;
	} else {
		const int k = r.opcode - BYTECODE_STORECHARDIIPTR;
		op = k / 6;
		element = (k % 6) / 2;
		floatValue = (k & 1) != 0;
		base = Ptr(r.op1);
	}
	if (!Valid(r, base)) return;
	const int32_t n = I(r.op2);
	if (!InBounds(r, n)) return;
	void* at = element == 0 ? static_cast<void*>(static_cast<uint8_t*>(base) + n)
	                        : static_cast<void*>(static_cast<int32_t*>(base) + n);
	StoreElement(op, element, at, floatValue, r.op3);
}

[[gnu::cold, gnu::noinline]] void HostFaulted(const ByteCodeInstruction& r) {
	if (r.line > 0) ScriptNameHostFault(r.line);
	blockFaulted = true;
}

// opcodes 94 to 99: a host-bound function given its argument block
void Call(const ByteCodeInstruction& r) {
	Fonction* fn = r.function;
	const bool floatResult = ((r.opcode - BYTECODE_INTFUNCTIONINT) & 1) != 0;
	if (!fn || (floatResult ? !fn->hostFloatFunction : !fn->hostIntFunction)) {
		FaultAt(r, true);
		return;
	}
	Variable* args = static_cast<Variable*>(r.op3);
	// a host function may record a fault of its own: it names this statement, which a run of merged
	// statements has not published, and ends the block after it as the road's own faults do
	if (floatResult) {
		const float fv = fn->hostFloatFunction(args);
		if (ScriptFaulted()) [[unlikely]]
			HostFaulted(r);
		if (r.opcode == BYTECODE_INTFUNCTIONFLOAT)
			I(r.op1) = ScriptFloatToInt(fv);
		else if (r.opcode == BYTECODE_FLOATFUNCTIONFLOAT)
			F(r.op1) = fv;
	} else {
		const int32_t iv = fn->hostIntFunction(args);
		if (ScriptFaulted()) [[unlikely]]
			HostFaulted(r);
		if (r.opcode == BYTECODE_INTFUNCTIONINT)
			I(r.op1) = iv;
		else if (r.opcode == BYTECODE_FLOATFUNCTIONINT)
			F(r.op1) = (float)iv;
	}
}

// opcodes 214 to 216: a script function through its entry, as generated code calls it; each opcode
// its own copy in the record loop, so a call costs no second dispatch
template <int opcode> [[gnu::always_inline]] inline void ScriptCall(const ByteCodeInstruction& r) {
	Fonction* caller = static_cast<Fonction*>(r.op3);
	const int line = (int)r.immediate;
	if (!r.function || !caller) [[unlikely]] {
		FaultAt(r, true);
		return;
	}
	if constexpr (opcode == BYTECODE_SCRIPTINT)
		I(r.op1) = NativeEnterInt(r.function, caller, line);
	else if constexpr (opcode == BYTECODE_SCRIPTFLOAT)
		F(r.op1) = NativeEnterFloat(r.function, caller, line);
	else
		NativeEnterStatement(r.function, caller, line);
}

// opcodes 102 to 121
uint8_t Condition(const ByteCodeInstruction& r) {
	const int32_t imm = (int32_t)r.immediate;
	switch (r.opcode) {
		case BYTECODE_AND: return (uint8_t)((*static_cast<uint8_t*>(r.op2) & *static_cast<uint8_t*>(r.op3)) != 0);
		case BYTECODE_OR: return (uint8_t)((*static_cast<uint8_t*>(r.op2) | *static_cast<uint8_t*>(r.op3)) != 0);
		case BYTECODE_EQUAL: return ScriptFloatToInt(F(r.op2)) == ScriptFloatToInt(F(r.op3));
		case BYTECODE_NOTEQUAL: return ScriptFloatToInt(F(r.op2)) != ScriptFloatToInt(F(r.op3));
		// a NaN makes "at most" and "below" true and "at least" and "above" false
		case BYTECODE_SUPEQUAL: return F(r.op2) >= F(r.op3);
		case BYTECODE_INFEQUAL: return !(F(r.op2) > F(r.op3));
		case BYTECODE_SUP: return F(r.op2) > F(r.op3);
		case BYTECODE_INF: return !(F(r.op2) >= F(r.op3));
		case BYTECODE_EQUALII: return I(r.op2) == I(r.op3);
		case BYTECODE_NOTEQUALII: return I(r.op2) != I(r.op3);
		case BYTECODE_SUPEQUALII: return I(r.op2) >= I(r.op3);
		case BYTECODE_INFEQUALII: return I(r.op2) <= I(r.op3);
		case BYTECODE_SUPII: return I(r.op2) > I(r.op3);
		case BYTECODE_INFII: return I(r.op2) < I(r.op3);
		case BYTECODE_EQUALIIN: return I(r.op2) == imm;
		case BYTECODE_NOTEQUALIIN: return I(r.op2) != imm;
		case BYTECODE_SUPEQUALIIN: return I(r.op2) >= imm;
		case BYTECODE_INFEQUALIIN: return I(r.op2) <= imm;
		case BYTECODE_SUPIIN: return I(r.op2) > imm;
		default: return I(r.op2) < imm;
	}
}

// opcodes 130 to 137: a field of the first element
void FieldOfFirst(const ByteCodeInstruction& r) {
	const int k = r.opcode - BYTECODE_FNSINTZ;
	void* base = k >= 4 ? Ptr(r.op2) : r.op2;
	if (!Valid(r, base)) {
		I(r.op1) = 0;
		return;
	}
	if (BoundOf(r) != BYTECODE_NO_BOUND && BoundOf(r) <= 0) {
		FaultAt(r, false);
		I(r.op1) = 0;
		return;
	}
	void* at = static_cast<int32_t*>(base) + r.fieldOffset;
	switch (k % 4) {
		case 0: F(r.op1) = (float)I(at); break;
		case 1: std::memcpy(r.op1, at, 4); break;
		case 2: I(r.op1) = I(at); break;
		default: I(r.op1) = ScriptFloatToInt(F(at)); break;
	}
}

// opcodes 138 to 207: a field of element n, its word offset from the index or an offset register
void FieldOfElement(const ByteCodeInstruction& r) {
	const int k = r.opcode - BYTECODE_STOREINTSTRUCTF;
	const int family = k / bytecode_addstructflag, member = k % bytecode_addstructflag;
	const int64_t size = r.elementSize;
	int64_t e;
	// a load of a field that is not there reads as 0; a store changes nothing
	if (family == 0) {
		const int32_t n = I(r.op3);
		if (!InBounds(r, n)) {
			if (member >= 6) I(r.op1) = 0;
			return;
		}
		e = size * n;
	} else {
		e = bytecode_offset[family - 1];
		const int32_t bound = BoundOf(r);
		if (e < 0 || (bound != BYTECODE_NO_BOUND && e >= (int64_t)bound * (size > 0 ? size : 1))) {
			FaultAt(r, false);
			if (member >= 6) I(r.op1) = 0;
			return;
		}
	}
	if (member < 6) {
		if (!Valid(r, r.op1)) return;
		void* at = static_cast<int32_t*>(r.op1) + e;
		const float v = F(r.op2);
		switch (member) {
			case 0: I(at) = ScriptFloatToInt(v); break;
			case 1: std::memcpy(at, r.op2, 4); break;
			case 2: I(at) = ScriptFloatToInt((float)I(at) + v); break;
			case 3: F(at) = ScriptAdd(F(at), v); break;
			case 4: I(at) = ScriptFloatToInt((float)I(at) - v); break;
			default: F(at) = ScriptSub(F(at), v); break;
		}
		return;
	}
	void* base = member >= 10 ? Ptr(r.op2) : r.op2;
	if (!Valid(r, base)) {
		I(r.op1) = 0;
		return;
	}
	void* at = static_cast<int32_t*>(base) + r.fieldOffset + e;
	switch ((member - 6) % 4) {
		case 0: F(r.op1) = (float)I(at); break;
		case 1: std::memcpy(r.op1, at, 4); break;
		case 2: I(r.op1) = I(at); break;
		default: I(r.op1) = ScriptFloatToInt(F(at)); break;
	}
}

// every opcode but the conditions; false when the opcode is a condition
bool Perform(const ByteCodeInstruction& r) {
	const int op = r.opcode;
	switch (op) {
		case BYTECODE_MOVII: I(r.op1) = I(r.op2); return true;
		case BYTECODE_MOVIF: I(r.op1) = ScriptFloatToInt(F(r.op2)); return true;
		case BYTECODE_MOVFI: F(r.op1) = (float)I(r.op2); return true;
		case BYTECODE_MOVFF:
		case BYTECODE_PTRINT: std::memcpy(r.op1, r.op2, 4); return true;
		case BYTECODE_MOVLITERALII: I(r.op1) = (int32_t)r.immediate; return true;
		case BYTECODE_MOVLITERALIF: I(r.op1) = ScriptFloatToInt(ImmFloat(r)); return true;
		case BYTECODE_MOVLITERALFI: F(r.op1) = (float)(int32_t)r.immediate; return true;
		case BYTECODE_MOVLITERALFF: std::memcpy(r.op1, &r.immediate, 4); return true;
		case BYTECODE_PTRPTR: std::memcpy(r.op1, r.op2, sizeof(void*)); return true;
		case BYTECODE_SHR: I(r.op1) = I(r.op2) >> (I(r.op3) & 31); return true;
		case BYTECODE_SHL: I(r.op1) = Wrap((uint32_t)I(r.op2) << (I(r.op3) & 31)); return true;
		case BYTECODE_MODULO: I(r.op1) = ScriptIntRemainder(I(r.op2), I(r.op3)); return true;
		case BYTECODE_SIN: F(r.op1) = sinfast(F(r.op2)); return true;
		case BYTECODE_SINP: F(r.op1) = sinf(F(r.op2)); return true;
		case BYTECODE_SINQ: F(r.op1) = sinquick(F(r.op2)); return true;
		case BYTECODE_COS: F(r.op1) = cosfast(F(r.op2)); return true;
		case BYTECODE_COSP: F(r.op1) = cosf(F(r.op2)); return true;
		case BYTECODE_COSQ: F(r.op1) = cosquick(F(r.op2)); return true;
		case BYTECODE_TAN: F(r.op1) = tanf(F(r.op2)); return true;
		case BYTECODE_SQRT: F(r.op1) = sqrtf(F(r.op2)); return true;
		case BYTECODE_ABS: F(r.op1) = __absf(F(r.op2)); return true;
		case BYTECODE_MULLITERALFFF: F(r.op1) = ScriptMul(F(r.op2), ImmFloat(r)); return true;
		case BYTECODE_DIVLITERALFFF: F(r.op1) = ScriptDiv(F(r.op2), ImmFloat(r)); return true;
		case BYTECODE_ADDLITERALFFF: F(r.op1) = ScriptAdd(F(r.op2), ImmFloat(r)); return true;
		case BYTECODE_SUBLITERALFFF: F(r.op1) = ScriptSub(F(r.op2), ImmFloat(r)); return true;
		case BYTECODE_MULLITERALIII: I(r.op1) = BinaryInt(0, I(r.op2), (int32_t)r.immediate); return true;
		case BYTECODE_DIVLITERALIII: I(r.op1) = BinaryInt(2, I(r.op2), (int32_t)r.immediate); return true;
		case BYTECODE_ADDLITERALIII: I(r.op1) = BinaryInt(1, I(r.op2), (int32_t)r.immediate); return true;
		case BYTECODE_SUBLITERALIII: I(r.op1) = BinaryInt(3, I(r.op2), (int32_t)r.immediate); return true;
		case BYTECODE_OFFSET0:
		case BYTECODE_OFFSET1:
		case BYTECODE_OFFSET2:
		case BYTECODE_OFFSET3:
			bytecode_offset[op - BYTECODE_OFFSET0] = Wrap((uint32_t)r.elementSize * (uint32_t)I(r.op3));
			return true;
		default: break;
	}
	if (op >= BYTECODE_MULIII && op <= BYTECODE_SUBFFF)
		Arithmetic(r);
	else if (op >= BYTECODE_FSTR && op <= BYTECODE_IFLOATP)
		ElementLoad(r);
	else if ((op >= BYTECODE_STOREINTDII && op <= BYTECODE_SUBFLOATDIF) ||
	         (op >= BYTECODE_STORECHARDIIPTR && op <= BYTECODE_SUBFLOATDIFPTR))
		ElementStore(r);
	else if (op >= BYTECODE_INTFUNCTIONINT && op <= BYTECODE_VOIDFUNCTIONFLOAT)
		Call(r);
	else if (op >= BYTECODE_AND && op <= BYTECODE_INFIIN)
		return false;
	else if (op >= BYTECODE_FNSINTZ && op <= BYTECODE_INSFLOATPTRZ)
		FieldOfFirst(r);
	else if (op >= BYTECODE_STOREINTSTRUCTF && op <= BYTECODE_INSFLOATPTROFS3)
		FieldOfElement(r);
	return true; // BLUB and every value above 211 do nothing (the skip is the record loop's)
}

// the commonest element loads, decoded when compiled: an int or float element as a float or an int
template <bool pointer, int element, bool asInt> inline void LoadOf(const ByteCodeInstruction& r) {
	void* base = pointer ? Ptr(r.op2) : r.op2;
	if (!Valid(r, base) || !InBounds(r, I(r.op3))) {
		I(r.op1) = 0;
		return;
	}
	const int32_t n = I(r.op3);
	if constexpr (element == 1) {
		const int32_t v = static_cast<const int32_t*>(base)[n];
		if constexpr (asInt)
			I(r.op1) = v;
		else
			F(r.op1) = (float)v;
	} else {
		const float v = static_cast<const float*>(base)[n];
		if constexpr (asInt)
			I(r.op1) = ScriptFloatToInt(v);
		else
			F(r.op1) = v;
	}
}

// the commonest struct accesses through an index, decoded when compiled: a float field stored (1) or
// added to (3), and a field loaded as a float
template <int member> inline void FieldStoreOf(const ByteCodeInstruction& r) {
	const int32_t n = I(r.op3);
	if (!InBounds(r, n) || !Valid(r, r.op1)) return;
	float* at = static_cast<float*>(r.op1) + (int64_t)r.elementSize * n;
	if constexpr (member == 1)
		std::memcpy(at, r.op2, 4);
	else
		*at = ScriptAdd(*at, F(r.op2));
}
template <bool intField> inline void FieldLoadOf(const ByteCodeInstruction& r) {
	const int32_t n = I(r.op3);
	if (!InBounds(r, n) || !Valid(r, r.op2)) {
		I(r.op1) = 0;
		return;
	}
	void* at = static_cast<int32_t*>(r.op2) + r.fieldOffset + (int64_t)r.elementSize * n;
	if constexpr (intField)
		F(r.op1) = (float)I(at);
	else
		std::memcpy(r.op1, at, 4);
}

// The record loop, threaded: every handler ends in a jump of its own to the next record's handler,
// so the processor predicts each jump from the record before it, where the one shared jump of a
// switch sees every record of a block through the same branch. Which handler runs a record is
// decided once, when the block is flattened (ByteCodePlan): by its opcode, and, for the moves and the
// arithmetic, by whether it reads the cell the record just before it wrote. That value is held in a
// register as well as stored, and the record takes it from there, so a statement's chain of
// temporaries does not wait on memory it has just written; every value is stored all the same.
//
// The kinds of handler: each arithmetic opcode, each move, each literal operation, the modulo, and
// the records run through a routine of their own. The operations with operands have a variant for
// each operand that may come from the record before.
enum RecordKind : uint8_t {
	RK_ARITH, // 32 kinds, one per opcode 4 to 35
	RK_MOVII = RK_ARITH + 32,
	RK_MOVIF,
	RK_MOVFI,
	RK_MOVFF,
	RK_MULLITERALFFF,
	RK_DIVLITERALFFF,
	RK_ADDLITERALFFF,
	RK_SUBLITERALFFF,
	RK_ADDLITERALIII,
	RK_MODULO,
	RK_MOVLITERALII,
	RK_MOVLITERALFF,
	RK_MOVLITERALFI,
	RK_FINT,
	RK_FFLOAT,
	RK_IINT,
	RK_FINTP,
	RK_FFLOATP,
	RK_ELEMENTLOAD,
	RK_SCRIPTINT,
	RK_SCRIPTFLOAT,
	RK_SCRIPTVOID,
	RK_SCRIPTCHECK,
	RK_SKIPZERO,
	RK_ELEMENTSTORE,
	RK_STOREFLOATSTRUCTF,
	RK_ADDFLOATSTRUCTF,
	RK_FNSFLOAT,
	RK_FNSINT,
	RK_FIELDOFELEMENT,
	RK_PERFORM, // every other opcode up to 211 (the conditions among them)
	RK_NOTHING, // BLUB and every other value above 211
	RK_COUNT
};

constexpr RecordKind RecordKindOf(uint32_t op) {
	if (op >= BYTECODE_MULIII && op <= BYTECODE_SUBFFF) return RecordKind(RK_ARITH + op - BYTECODE_MULIII);
	switch (op) {
		case BYTECODE_MOVII: return RK_MOVII;
		case BYTECODE_MOVIF: return RK_MOVIF;
		case BYTECODE_MOVFI: return RK_MOVFI;
		case BYTECODE_MOVFF: return RK_MOVFF;
		case BYTECODE_MULLITERALFFF: return RK_MULLITERALFFF;
		case BYTECODE_DIVLITERALFFF: return RK_DIVLITERALFFF;
		case BYTECODE_ADDLITERALFFF: return RK_ADDLITERALFFF;
		case BYTECODE_SUBLITERALFFF: return RK_SUBLITERALFFF;
		case BYTECODE_ADDLITERALIII: return RK_ADDLITERALIII;
		case BYTECODE_MODULO: return RK_MODULO;
		case BYTECODE_MOVLITERALII: return RK_MOVLITERALII;
		case BYTECODE_MOVLITERALFF: return RK_MOVLITERALFF;
		case BYTECODE_MOVLITERALFI: return RK_MOVLITERALFI;
		case BYTECODE_FINT: return RK_FINT;
		case BYTECODE_FFLOAT: return RK_FFLOAT;
		case BYTECODE_IINT: return RK_IINT;
		case BYTECODE_FINTP: return RK_FINTP;
		case BYTECODE_FFLOATP: return RK_FFLOATP;
		case BYTECODE_FSTR:
		case BYTECODE_ISTR:
		case BYTECODE_IFLOAT:
		case BYTECODE_FSTRP:
		case BYTECODE_ISTRP ... BYTECODE_IFLOATP: return RK_ELEMENTLOAD;
		case BYTECODE_SCRIPTINT: return RK_SCRIPTINT;
		case BYTECODE_SCRIPTFLOAT: return RK_SCRIPTFLOAT;
		case BYTECODE_SCRIPTVOID: return RK_SCRIPTVOID;
		case BYTECODE_SCRIPTCHECK: return RK_SCRIPTCHECK;
		case BYTECODE_SKIPZERO: return RK_SKIPZERO;
		case BYTECODE_STOREINTDII ... BYTECODE_SUBFLOATDIF:
		case BYTECODE_STORECHARDIIPTR ... BYTECODE_SUBFLOATDIFPTR: return RK_ELEMENTSTORE;
		case BYTECODE_STOREFLOATSTRUCTF: return RK_STOREFLOATSTRUCTF;
		case BYTECODE_ADDFLOATSTRUCTF: return RK_ADDFLOATSTRUCTF;
		case BYTECODE_FNSFLOAT: return RK_FNSFLOAT;
		case BYTECODE_FNSINT: return RK_FNSINT;
		case BYTECODE_STOREINTSTRUCTF:
		case BYTECODE_ADDINTSTRUCTF:
		case BYTECODE_SUBINTSTRUCTF:
		case BYTECODE_SUBFLOATSTRUCTF:
		case BYTECODE_INSINT ... BYTECODE_INSFLOATPTROFS3: return RK_FIELDOFELEMENT;
		default: break;
	}
	return op <= BYTECODE_OFFSET3 ? RK_PERFORM : RK_NOTHING;
}

// What a kind reads and writes as the held value: 'F' a float cell, 'I' an int cell, 0 nothing held.
struct RecordShape {
	char op2 = 0, op3 = 0, result = 0;
};
constexpr RecordShape RecordShapeOf(RecordKind k) {
	if (k < RK_MOVII) {
		const int types = (k - RK_ARITH) % 8;
		return {(types & 2) ? 'F' : 'I', (types & 1) ? 'F' : 'I', (types & 4) ? 'F' : 'I'};
	}
	switch (k) {
		case RK_MOVII: return {'I', 0, 'I'};
		case RK_MOVIF: return {'F', 0, 'I'};
		case RK_MOVFI: return {'I', 0, 'F'};
		case RK_MOVFF: return {'F', 0, 'F'};
		case RK_MULLITERALFFF:
		case RK_DIVLITERALFFF:
		case RK_ADDLITERALFFF:
		case RK_SUBLITERALFFF: return {'F', 0, 'F'};
		case RK_ADDLITERALIII: return {'I', 0, 'I'};
		case RK_MODULO: return {'I', 'I', 'I'};
		case RK_MOVLITERALII: return {0, 0, 'I'};
		case RK_MOVLITERALFF:
		case RK_MOVLITERALFI: return {0, 0, 'F'};
		default: return {};
	}
}

// the first handler of each kind; a kind with operands has one handler for each choice of operands
// taken from the record before (bit 0 the second operand, bit 1 the third)
struct RecordHandlerTable {
	uint16_t first[RK_COUNT + 1];
	constexpr RecordHandlerTable() : first() {
		int n = 0;
		for (int k = 0; k < RK_COUNT; k++) {
			first[k] = (uint16_t)n;
			const RecordShape s = RecordShapeOf(RecordKind(k));
			n += (s.op2 ? 2 : 1) * (s.op3 ? 2 : 1);
		}
		first[RK_COUNT] = (uint16_t)n;
	}
};
constexpr RecordHandlerTable RECORD_HANDLERS;
constexpr int RECORD_HANDLER_COUNT = RECORD_HANDLERS.first[RK_COUNT];

// one of opcodes 4 to 35, decoded when compiled; fwd says which operands are the value held (the
// record before wrote them), hf or hi, which the result replaces
template <int K, int fwd>
[[gnu::always_inline]] inline void ArithHeld(const ByteCodeInstruction& r, float& hf, int32_t& hi) {
	constexpr int op = K / 8, types = K % 8;
	if constexpr (types == 0) {
		const int32_t a = (fwd & 1) ? hi : I(r.op2);
		const int32_t b = (fwd & 2) ? hi : I(r.op3);
		hi = BinaryInt(op, a, b);
		I(r.op1) = hi;
	} else {
		float a, b;
		if constexpr ((types & 2) != 0)
			a = (fwd & 1) ? hf : F(r.op2);
		else
			a = (float)((fwd & 1) ? hi : I(r.op2));
		if constexpr ((types & 1) != 0)
			b = (fwd & 2) ? hf : F(r.op3);
		else
			b = (float)((fwd & 2) ? hi : I(r.op3));
		const float v = op == 0 ? ScriptMul(a, b) : op == 1 ? ScriptAdd(a, b) : op == 2 ? ScriptDiv(a, b) : ScriptSub(a, b);
		if constexpr ((types & 4) != 0) {
			hf = v;
			F(r.op1) = v;
		} else {
			hi = ScriptFloatToInt(v);
			I(r.op1) = hi;
		}
	}
}

// GCC would otherwise merge the handlers' jumps back into one (common subexpressions and cross-jumping)
#if defined(__GNUC__) && !defined(__clang__)
#define BYTECODE_OWN_JUMPS [[gnu::optimize("no-gcse", "no-crossjumping")]]
#else
#define BYTECODE_OWN_JUMPS
#endif
// Runs the records from r to end by their plan, the addresses of their handlers with that of the end
// after the last; with table set, only gives the handlers, in the order of RecordKind (each kind's
// variants in the order of their operand bits) and the end's last. Returns the record that met a
// fault, where it stopped, or null.
BYTECODE_OWN_JUMPS const ByteCodeInstruction* Run(const ByteCodeInstruction* r, const ByteCodeInstruction* end,
                                                  const void* const* plan, bool withConditions,
                                                  const void* const** table = nullptr) {
	static const void* const handlers[] = {
#define BYTECODE_ARITH4(n) &&arith##n##_0, &&arith##n##_1, &&arith##n##_2, &&arith##n##_3,
#define BYTECODE_ARITH8(n)                                                                                             \
	BYTECODE_ARITH4(n##0) BYTECODE_ARITH4(n##1) BYTECODE_ARITH4(n##2) BYTECODE_ARITH4(n##3) BYTECODE_ARITH4(n##4)     \
	    BYTECODE_ARITH4(n##5) BYTECODE_ARITH4(n##6) BYTECODE_ARITH4(n##7)
	    BYTECODE_ARITH8(0) BYTECODE_ARITH8(1) BYTECODE_ARITH8(2) BYTECODE_ARITH8(3)
#undef BYTECODE_ARITH8
#undef BYTECODE_ARITH4
	    &&movii_0, &&movii_1, &&movif_0, &&movif_1, &&movfi_0, &&movfi_1, &&movff_0, &&movff_1, &&mulliteralfff_0,
	    &&mulliteralfff_1, &&divliteralfff_0, &&divliteralfff_1, &&addliteralfff_0, &&addliteralfff_1,
	    &&subliteralfff_0, &&subliteralfff_1, &&addliteraliii_0, &&addliteraliii_1, &&modulo_0, &&modulo_1,
	    &&modulo_2, &&modulo_3, &&movliteralii, &&movliteralff, &&movliteralfi, &&fint, &&ffloat, &&iint, &&fintp,
	    &&ffloatp, &&elementload, &&scriptint, &&scriptfloat, &&scriptvoid, &&scriptcheck, &&skipzero,
	    &&elementstore, &&storefloatstructf, &&addfloatstructf, &&fnsfloat, &&fnsint, &&fieldofelement, &&perform,
	    &&next, &&finish};
	static_assert(sizeof(handlers) / sizeof(handlers[0]) == RECORD_HANDLER_COUNT + 1);
	if (table) {
		*table = handlers;
		return nullptr;
	}
	blockFaulted = false;
	if (!plan || r >= end) return nullptr;
	// the value the record before wrote, when it wrote one of these
	float hf = 0.0f;
	int32_t hi = 0;
#define BYTECODE_GO() goto** plan
	// the next record's handler, or the end's after the last record
#define BYTECODE_NEXT()                                                                                                \
	do {                                                                                                               \
		++plan;                                                                                                        \
		++r;                                                                                                           \
		BYTECODE_GO();                                                                                                 \
	} while (0)
	// after a record that may fault: a fault stops the threaded run
#define BYTECODE_CHECKED_NEXT()                                                                                        \
	do {                                                                                                               \
		if (blockFaulted) return r;                                                                                    \
		BYTECODE_NEXT();                                                                                               \
	} while (0)
	BYTECODE_GO();
#define BYTECODE_ARITH(n, t, fwd)                                                                                      \
	arith##n##t##_##fwd : ArithHeld<n * 8 + t, fwd>(*r, hf, hi);                                                       \
	BYTECODE_NEXT();
#define BYTECODE_ARITH4(n, t)                                                                                          \
	BYTECODE_ARITH(n, t, 0) BYTECODE_ARITH(n, t, 1) BYTECODE_ARITH(n, t, 2) BYTECODE_ARITH(n, t, 3)
#define BYTECODE_ARITH8(n)                                                                                             \
	BYTECODE_ARITH4(n, 0)                                                                                              \
	BYTECODE_ARITH4(n, 1)                                                                                              \
	BYTECODE_ARITH4(n, 2)                                                                                              \
	BYTECODE_ARITH4(n, 3)                                                                                              \
	BYTECODE_ARITH4(n, 4)                                                                                              \
	BYTECODE_ARITH4(n, 5)                                                                                              \
	BYTECODE_ARITH4(n, 6)                                                                                              \
	BYTECODE_ARITH4(n, 7)
	BYTECODE_ARITH8(0)
	BYTECODE_ARITH8(1)
	BYTECODE_ARITH8(2)
	BYTECODE_ARITH8(3)
#undef BYTECODE_ARITH8
#undef BYTECODE_ARITH4
#undef BYTECODE_ARITH
	// a one-operand record, its operand from memory (_0) or the value held (_1)
#define BYTECODE_ONE(name, held, mem, result, value)                                                                   \
	name##_0 : {                                                                                                       \
		const auto a = mem;                                                                                            \
		result = value;                                                                                                \
	}                                                                                                                  \
	BYTECODE_NEXT();                                                                                                   \
	name##_1 : {                                                                                                       \
		const auto a = held;                                                                                           \
		result = value;                                                                                                \
	}                                                                                                                  \
	BYTECODE_NEXT();
	BYTECODE_ONE(movii, hi, I(r->op2), I(r->op1) = hi, a)
	BYTECODE_ONE(movif, hf, F(r->op2), I(r->op1) = hi, ScriptFloatToInt(a))
	BYTECODE_ONE(movfi, hi, I(r->op2), F(r->op1) = hf, (float)a)
	// a copy of the 32 bits: a float's register moves keep every bit, a NaN's payload too
	BYTECODE_ONE(movff, hf, F(r->op2), F(r->op1) = hf, a)
	BYTECODE_ONE(mulliteralfff, hf, F(r->op2), F(r->op1) = hf, ScriptMul(a, ImmFloat(*r)))
	BYTECODE_ONE(divliteralfff, hf, F(r->op2), F(r->op1) = hf, ScriptDiv(a, ImmFloat(*r)))
	BYTECODE_ONE(addliteralfff, hf, F(r->op2), F(r->op1) = hf, ScriptAdd(a, ImmFloat(*r)))
	BYTECODE_ONE(subliteralfff, hf, F(r->op2), F(r->op1) = hf, ScriptSub(a, ImmFloat(*r)))
	BYTECODE_ONE(addliteraliii, hi, I(r->op2), I(r->op1) = hi, BinaryInt(1, a, (int32_t)r->immediate))
#undef BYTECODE_ONE
modulo_0:
	hi = ScriptIntRemainder(I(r->op2), I(r->op3));
	I(r->op1) = hi;
	BYTECODE_NEXT();
modulo_1:
	hi = ScriptIntRemainder(hi, I(r->op3));
	I(r->op1) = hi;
	BYTECODE_NEXT();
modulo_2:
	hi = ScriptIntRemainder(I(r->op2), hi);
	I(r->op1) = hi;
	BYTECODE_NEXT();
modulo_3:
	hi = ScriptIntRemainder(hi, hi);
	I(r->op1) = hi;
	BYTECODE_NEXT();
movliteralii:
	hi = (int32_t)r->immediate;
	I(r->op1) = hi;
	BYTECODE_NEXT();
movliteralff:
	hf = ImmFloat(*r);
	std::memcpy(r->op1, &r->immediate, 4);
	BYTECODE_NEXT();
movliteralfi:
	hf = (float)(int32_t)r->immediate;
	F(r->op1) = hf;
	BYTECODE_NEXT();
fint:
	LoadOf<false, 1, false>(*r);
	BYTECODE_CHECKED_NEXT();
ffloat:
	LoadOf<false, 2, false>(*r);
	BYTECODE_CHECKED_NEXT();
iint:
	LoadOf<false, 1, true>(*r);
	BYTECODE_CHECKED_NEXT();
fintp:
	LoadOf<true, 1, false>(*r);
	BYTECODE_CHECKED_NEXT();
ffloatp:
	LoadOf<true, 2, false>(*r);
	BYTECODE_CHECKED_NEXT();
elementload:
	ElementLoad(*r);
	BYTECODE_CHECKED_NEXT();
	// the callee's blocks left their own state; this block has met no fault
scriptint:
	ScriptCall<BYTECODE_SCRIPTINT>(*r);
	blockFaulted = false;
	BYTECODE_NEXT();
scriptfloat:
	ScriptCall<BYTECODE_SCRIPTFLOAT>(*r);
	blockFaulted = false;
	BYTECODE_NEXT();
scriptvoid:
	ScriptCall<BYTECODE_SCRIPTVOID>(*r);
	blockFaulted = false;
	BYTECODE_NEXT();
	// the statement of the call is done: a fault met in it ends the block here
scriptcheck:
	if (ScriptFaulted()) {
		blockFaulted = true;
		return nullptr;
	}
	BYTECODE_NEXT();
skipzero:
	if (I(r->op2) == 0) {
		const ptrdiff_t skip = r->immediate < (uint32_t)(end - r - 1) ? r->immediate : end - r - 1;
		r += skip;
		plan += skip;
	}
	BYTECODE_NEXT();
elementstore:
	ElementStore(*r);
	BYTECODE_CHECKED_NEXT();
storefloatstructf:
	FieldStoreOf<1>(*r);
	BYTECODE_CHECKED_NEXT();
addfloatstructf:
	FieldStoreOf<3>(*r);
	BYTECODE_CHECKED_NEXT();
fnsfloat:
	FieldLoadOf<false>(*r);
	BYTECODE_CHECKED_NEXT();
fnsint:
	FieldLoadOf<true>(*r);
	BYTECODE_CHECKED_NEXT();
fieldofelement:
	FieldOfElement(*r);
	BYTECODE_CHECKED_NEXT();
perform:
	if (!Perform(*r)) {
		if (withConditions) *static_cast<uint8_t*>(r->op1) = Condition(*r);
		BYTECODE_NEXT();
	}
	BYTECODE_CHECKED_NEXT();
next:
	BYTECODE_NEXT();
finish:
	return nullptr;
#undef BYTECODE_CHECKED_NEXT
#undef BYTECODE_NEXT
#undef BYTECODE_GO
}
#undef BYTECODE_OWN_JUMPS

// The rest of a statement after a record of it met a fault, record by record with no value held: the
// statement finishes as the fault rule says (script/ScriptRuntime.h); the block's later statements do
// not run.
void FinishStatement(const ByteCodeInstruction* r, const ByteCodeInstruction* end, bool withConditions) {
	for (; r < end; ++r) {
		switch (r->opcode) {
			case BYTECODE_SKIPZERO:
				if (I(r->op2) == 0) r += r->immediate < (uint32_t)(end - r - 1) ? r->immediate : end - r - 1;
				break;
			case BYTECODE_SCRIPTINT: ScriptCall<BYTECODE_SCRIPTINT>(*r); break;
			case BYTECODE_SCRIPTFLOAT: ScriptCall<BYTECODE_SCRIPTFLOAT>(*r); break;
			case BYTECODE_SCRIPTVOID: ScriptCall<BYTECODE_SCRIPTVOID>(*r); break;
			case BYTECODE_SCRIPTCHECK: return;
			default:
				if (!Perform(*r) && withConditions) *static_cast<uint8_t*>(r->op1) = Condition(*r);
				break;
		}
	}
}

// the records of the statement record at belongs to, up to its end
const ByteCodeInstruction* StatementEnd(const ByteCodeBlock& b, const ByteCodeInstruction* at) {
	const int32_t k = (int32_t)(at - b.records);
	for (const int32_t start : b.statementStarts)
		if (start > k && start <= b.recordCount) return b.records + start;
	return b.records + b.recordCount;
}

} // namespace

const void** ByteCodePlan(const ByteCodeInstruction* records, int32_t count) {
	if (!records || count <= 0) return nullptr;
	const void* const* handlers = nullptr;
	Run(nullptr, nullptr, nullptr, false, &handlers);
	const void** plan = new const void*[(size_t)count + 1];
	plan[count] = handlers[RECORD_HANDLER_COUNT];
	// a record a skip lands on follows the skip, not the record before it in the array
	std::vector<bool> landing((size_t)count + 1, false);
	for (int32_t k = 0; k < count; k++)
		if (records[k].opcode == BYTECODE_SKIPZERO) {
			const uint32_t room = (uint32_t)(count - k - 1);
			landing[(size_t)k + 1 + (records[k].immediate < room ? records[k].immediate : room)] = true;
		}
	for (int32_t k = 0; k < count; k++) {
		const ByteCodeInstruction& r = records[k];
		const RecordKind kind = RecordKindOf((uint32_t)r.opcode);
		const RecordShape s = RecordShapeOf(kind);
		int variant = 0;
		if (k > 0 && !landing[(size_t)k]) {
			const ByteCodeInstruction& before = records[k - 1];
			const char held = RecordShapeOf(RecordKindOf((uint32_t)before.opcode)).result;
			// the cell the record before wrote, read here as what it was written as
			if (held && s.op2 == held && r.op2 == before.op1) variant |= 1;
			if (held && s.op3 == held && r.op3 == before.op1) variant |= s.op2 ? 2 : 1;
		}
		plan[k] = handlers[RECORD_HANDLERS.first[kind] + variant];
	}
	return plan;
}

float ByteCodeBlock::Exec() {
	if (ScriptFaulted()) return -1.0f;
	// Set makes the plan with the records; only records put in place by hand come here without one
	if (!plan && recordCount > 0) plan = ByteCodePlan(records, recordCount);
	// a fault ends the block after the statement that met it, as it ends the run of the statements
	if (const ByteCodeInstruction* at = Run(records, records + recordCount, plan, false))
		FinishStatement(at + 1, StatementEnd(*this, at), false);
	blockFaulted = false;
	return owner && owner->floatTemps ? owner->floatTemps[0] : 0.0f;
}

unsigned char ByteCodeBlock::ExecBool() {
	if (ScriptFaulted()) return 255;
	if (!plan && recordCount > 0) plan = ByteCodePlan(records, recordCount);
	if (const ByteCodeInstruction* at = Run(records, records + recordCount, plan, true))
		FinishStatement(at + 1, StatementEnd(*this, at), true);
	blockFaulted = false;
	return owner && owner->boolTemps ? owner->boolTemps[0] : 0;
}
