// The byte-code machine: Exec and ExecBool walk a flattened block and perform each record.
//
// Globals: the fault record (script/ScriptRuntime.h) is tested on entry and written by faults; the
// offset registers are this thread's. The owner function's temporaries are written, so one function
// runs its blocks on one thread at a time.
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/FastTrig.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Variable.h"

#include <cmath>
#include <cstring>

namespace {

// set by a fault inside a block: the rest of the block does not run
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

// false (and the fault recorded) when element n lies outside the record's bound
inline int32_t BoundOf(const ByteCodeInstruction& r) {
	return r.boundAt ? *r.boundAt : r.bound;
}
inline bool InBounds(const ByteCodeInstruction& r, int32_t n) {
	const int32_t bound = BoundOf(r);
	if (n < 0 || (bound != BYTECODE_NO_BOUND && n >= bound)) {
		SEGFAULT();
		blockFaulted = true;
		return false;
	}
	return true;
}
// the same for a base address that must not be null
inline bool Valid(const void* base) {
	if (!base) {
		PTRFAULT();
		blockFaulted = true;
		return false;
	}
	return true;
}

float BinaryFloat(int op, float a, float b) {
	switch (op) {
		case 0: return a * b;
		case 1: return a + b;
		case 2: return a / b;
		default: return a - b;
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
	if (!Valid(base)) return;
	const int32_t n = I(r.op3);
	if (!InBounds(r, n)) return;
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
	*f = op == 0 ? fv : op == 1 ? *f + fv : *f - fv;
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
	if (!Valid(base)) return;
	const int32_t n = I(r.op2);
	if (!InBounds(r, n)) return;
	void* at = element == 0 ? static_cast<void*>(static_cast<uint8_t*>(base) + n)
	                        : static_cast<void*>(static_cast<int32_t*>(base) + n);
	StoreElement(op, element, at, floatValue, r.op3);
}

// opcodes 94 to 99: a host-bound function given its argument block
void Call(const ByteCodeInstruction& r) {
	Fonction* fn = r.function;
	const bool floatResult = ((r.opcode - BYTECODE_INTFUNCTIONINT) & 1) != 0;
	if (!fn || (floatResult ? !fn->hostFloatFunction : !fn->hostIntFunction)) {
		PTRFAULT();
		blockFaulted = true;
		return;
	}
	Variable* args = static_cast<Variable*>(r.op3);
	const int32_t iv = floatResult ? 0 : fn->hostIntFunction(args);
	const float fv = floatResult ? fn->hostFloatFunction(args) : 0.0f;
	switch (r.opcode) {
		case BYTECODE_INTFUNCTIONINT: I(r.op1) = iv; break;
		case BYTECODE_INTFUNCTIONFLOAT: I(r.op1) = ScriptFloatToInt(fv); break;
		case BYTECODE_FLOATFUNCTIONINT: F(r.op1) = (float)iv; break;
		case BYTECODE_FLOATFUNCTIONFLOAT: F(r.op1) = fv; break;
		default: break;
	}
}

// opcodes 214 to 216: a script function through its entry, as generated code calls it; each opcode
// its own copy in the record loop, so a call costs no second dispatch
template <int opcode> [[gnu::always_inline]] inline void ScriptCall(const ByteCodeInstruction& r) {
	Fonction* caller = static_cast<Fonction*>(r.op3);
	const int line = (int)r.immediate;
	if (!r.function || !caller) [[unlikely]] {
		PTRFAULT();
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
	if (!Valid(base)) return;
	if (BoundOf(r) != BYTECODE_NO_BOUND && BoundOf(r) <= 0) {
		SEGFAULT();
		blockFaulted = true;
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
	if (family == 0) {
		const int32_t n = I(r.op3);
		if (!InBounds(r, n)) return;
		e = size * n;
	} else {
		e = bytecode_offset[family - 1];
		const int32_t bound = BoundOf(r);
		if (e < 0 || (bound != BYTECODE_NO_BOUND && e >= (int64_t)bound * (size > 0 ? size : 1))) {
			SEGFAULT();
			blockFaulted = true;
			return;
		}
	}
	if (member < 6) {
		if (!Valid(r.op1)) return;
		void* at = static_cast<int32_t*>(r.op1) + e;
		const float v = F(r.op2);
		switch (member) {
			case 0: I(at) = ScriptFloatToInt(v); break;
			case 1: std::memcpy(at, r.op2, 4); break;
			case 2: I(at) = ScriptFloatToInt((float)I(at) + v); break;
			case 3: F(at) += v; break;
			case 4: I(at) = ScriptFloatToInt((float)I(at) - v); break;
			default: F(at) -= v; break;
		}
		return;
	}
	void* base = member >= 10 ? Ptr(r.op2) : r.op2;
	if (!Valid(base)) return;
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
		case BYTECODE_MULLITERALFFF: F(r.op1) = F(r.op2) * ImmFloat(r); return true;
		case BYTECODE_DIVLITERALFFF: F(r.op1) = F(r.op2) / ImmFloat(r); return true;
		case BYTECODE_ADDLITERALFFF: F(r.op1) = F(r.op2) + ImmFloat(r); return true;
		case BYTECODE_SUBLITERALFFF: F(r.op1) = F(r.op2) - ImmFloat(r); return true;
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
	if (!Valid(base)) return;
	const int32_t n = I(r.op3);
	if (!InBounds(r, n)) return;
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
	if (!InBounds(r, n) || !Valid(r.op1)) return;
	float* at = static_cast<float*>(r.op1) + (int64_t)r.elementSize * n;
	if constexpr (member == 1)
		std::memcpy(at, r.op2, 4);
	else
		*at += F(r.op2);
}
template <bool intField> inline void FieldLoadOf(const ByteCodeInstruction& r) {
	const int32_t n = I(r.op3);
	if (!InBounds(r, n) || !Valid(r.op2)) return;
	void* at = static_cast<int32_t*>(r.op2) + r.fieldOffset + (int64_t)r.elementSize * n;
	if constexpr (intField)
		F(r.op1) = (float)I(at);
	else
		std::memcpy(r.op1, at, 4);
}

// one of opcodes 4 to 35, decoded when compiled
template <int K> inline void Arith(const ByteCodeInstruction& r) {
	constexpr int op = K / 8, types = K % 8;
	if constexpr (types == 0) {
		I(r.op1) = BinaryInt(op, I(r.op2), I(r.op3));
	} else {
		const float a = (types & 2) ? F(r.op2) : (float)I(r.op2);
		const float b = (types & 1) ? F(r.op3) : (float)I(r.op3);
		const float v = op == 0 ? a * b : op == 1 ? a + b : op == 2 ? a / b : a - b;
		if constexpr ((types & 4) != 0)
			F(r.op1) = v;
		else
			I(r.op1) = ScriptFloatToInt(v);
	}
}

// The record loop. The opcodes that cannot fault run in place; the others go through Perform and
// end the block once one has recorded a fault.
template <bool withConditions> inline void Run(const ByteCodeInstruction* r, const ByteCodeInstruction* end) {
	blockFaulted = false;
	for (; r < end; ++r) {
		switch (r->opcode) {
#define BYTECODE_ARITH8(base)                                                                                          \
	case base + 0: Arith<base - BYTECODE_MULIII + 0>(*r); continue;                                                   \
	case base + 1: Arith<base - BYTECODE_MULIII + 1>(*r); continue;                                                   \
	case base + 2: Arith<base - BYTECODE_MULIII + 2>(*r); continue;                                                   \
	case base + 3: Arith<base - BYTECODE_MULIII + 3>(*r); continue;                                                   \
	case base + 4: Arith<base - BYTECODE_MULIII + 4>(*r); continue;                                                   \
	case base + 5: Arith<base - BYTECODE_MULIII + 5>(*r); continue;                                                   \
	case base + 6: Arith<base - BYTECODE_MULIII + 6>(*r); continue;                                                   \
	case base + 7: Arith<base - BYTECODE_MULIII + 7>(*r); continue;
			BYTECODE_ARITH8(BYTECODE_MULIII)
			BYTECODE_ARITH8(BYTECODE_ADDIII)
			BYTECODE_ARITH8(BYTECODE_DIVIII)
			BYTECODE_ARITH8(BYTECODE_SUBIII)
#undef BYTECODE_ARITH8
			case BYTECODE_MOVII: I(r->op1) = I(r->op2); continue;
			case BYTECODE_MOVIF: I(r->op1) = ScriptFloatToInt(F(r->op2)); continue;
			case BYTECODE_MOVFI: F(r->op1) = (float)I(r->op2); continue;
			case BYTECODE_MOVFF: std::memcpy(r->op1, r->op2, 4); continue;
			case BYTECODE_MOVLITERALII: I(r->op1) = (int32_t)r->immediate; continue;
			case BYTECODE_MOVLITERALFF: std::memcpy(r->op1, &r->immediate, 4); continue;
			case BYTECODE_MULLITERALFFF: F(r->op1) = F(r->op2) * ImmFloat(*r); continue;
			case BYTECODE_DIVLITERALFFF: F(r->op1) = F(r->op2) / ImmFloat(*r); continue;
			case BYTECODE_ADDLITERALFFF: F(r->op1) = F(r->op2) + ImmFloat(*r); continue;
			case BYTECODE_SUBLITERALFFF: F(r->op1) = F(r->op2) - ImmFloat(*r); continue;
			case BYTECODE_FINT: LoadOf<false, 1, false>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FFLOAT: LoadOf<false, 2, false>(*r); if (blockFaulted) return; continue;
			case BYTECODE_IINT: LoadOf<false, 1, true>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FINTP: LoadOf<true, 1, false>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FFLOATP: LoadOf<true, 2, false>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FSTR:
			case BYTECODE_ISTR:
			case BYTECODE_IFLOAT:
			case BYTECODE_FSTRP:
			case BYTECODE_ISTRP ... BYTECODE_IFLOATP:
				ElementLoad(*r);
				if (blockFaulted) return;
				continue;
			case BYTECODE_MODULO: I(r->op1) = ScriptIntRemainder(I(r->op2), I(r->op3)); continue;
			// the callee's blocks left their own state; this block has met no fault
			case BYTECODE_SCRIPTINT:
				ScriptCall<BYTECODE_SCRIPTINT>(*r);
				blockFaulted = false;
				continue;
			case BYTECODE_SCRIPTFLOAT:
				ScriptCall<BYTECODE_SCRIPTFLOAT>(*r);
				blockFaulted = false;
				continue;
			case BYTECODE_SCRIPTVOID:
				ScriptCall<BYTECODE_SCRIPTVOID>(*r);
				blockFaulted = false;
				continue;
			case BYTECODE_SCRIPTCHECK:
				if (ScriptFaulted()) {
					blockFaulted = true;
					return;
				}
				continue;
			case BYTECODE_SKIPZERO:
				if (I(r->op2) == 0) r += r->immediate < (uint32_t)(end - r - 1) ? r->immediate : end - r - 1;
				continue;
			case BYTECODE_ADDLITERALIII: I(r->op1) = BinaryInt(1, I(r->op2), (int32_t)r->immediate); continue;
			case BYTECODE_MOVLITERALFI: F(r->op1) = (float)(int32_t)r->immediate; continue;
			case BYTECODE_STOREINTDII ... BYTECODE_SUBFLOATDIF:
			case BYTECODE_STORECHARDIIPTR ... BYTECODE_SUBFLOATDIFPTR:
				ElementStore(*r);
				if (blockFaulted) return;
				continue;
			case BYTECODE_STOREFLOATSTRUCTF: FieldStoreOf<1>(*r); if (blockFaulted) return; continue;
			case BYTECODE_ADDFLOATSTRUCTF: FieldStoreOf<3>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FNSFLOAT: FieldLoadOf<false>(*r); if (blockFaulted) return; continue;
			case BYTECODE_FNSINT: FieldLoadOf<true>(*r); if (blockFaulted) return; continue;
			case BYTECODE_STOREINTSTRUCTF:
			case BYTECODE_ADDINTSTRUCTF:
			case BYTECODE_SUBINTSTRUCTF:
			case BYTECODE_SUBFLOATSTRUCTF:
			case BYTECODE_INSINT ... BYTECODE_INSFLOATPTROFS3:
				FieldOfElement(*r);
				if (blockFaulted) return;
				continue;
			default: break;
		}
		if (!Perform(*r)) {
			if constexpr (withConditions) *static_cast<uint8_t*>(r->op1) = Condition(*r);
		} else if (blockFaulted) {
			return;
		}
	}
}

} // namespace

float ByteCodeBlock::Exec() {
	if (ScriptFaulted()) return -1.0f;
	// a fault ends the block, as it ends the run of the statements
	Run<false>(records, records + recordCount);
	return owner && owner->floatTemps ? owner->floatTemps[0] : 0.0f;
}

unsigned char ByteCodeBlock::ExecBool() {
	if (ScriptFaulted()) return 255;
	Run<true>(records, records + recordCount);
	return owner && owner->boolTemps ? owner->boolTemps[0] : 0;
}
