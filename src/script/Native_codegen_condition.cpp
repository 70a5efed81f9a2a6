// Condition code generation: comparison and junction templates writing flag bytes into boolTemps,
// and the walk over a condition tree (script/NativeCode.h).
//
// Globals: basic_patch_offset, native_generation_failed. Thread that compiles only.
#include "script/DebugLog.h"
#include "script/NativeBytes.h"
#include "script/OpNode.h"
#include "script/Program.h"

#include <cstdlib>
#include <cstring>

using namespace native_detail;

namespace {

// mov rax, flag; fcomip st, st(1); setcc byte [rax]; fstp st(0)
#define X87CMP(cc) 0x48, 0xB8, PH64, 0xDF, 0xF1, 0x0F, cc, 0x00, 0xDD, 0xD8, RET
// fcomip pops the left operand and sets CF, ZF and PF, all three of them when either side is a
// NaN. So the two below tests (0x92, 0x96) write 1 for a NaN and the two above tests (0x97, 0x93)
// write 0. The closing fstp drops the other operand, which leaves the x87 stack as it was before
// the two pushes.
const unsigned char T_sup[] = {X87CMP(0x92)};
const unsigned char T_inf[] = {X87CMP(0x97)};
const unsigned char T_supeq[] = {X87CMP(0x96)};
const unsigned char T_infeq[] = {X87CMP(0x93)};
// The address of the flag is loaded between the cmp and the setcc. This works because mov leaves
// the CPU flags alone; an instruction that changes them must not be put there. rbx is
// callee-saved, hence the push and pop around each piece.
#define INTCMP(cc)                                                                                                     \
	0x53, 0x48, 0xBB, PH64, 0x8B, 0x03, 0x48, 0xBB, PH64, 0x3B, 0x03, 0x48, 0xBB, PH64, 0x0F, cc, 0x03, 0x5B, RET
const unsigned char T_supii[] = {INTCMP(0x9F)};
const unsigned char T_infii[] = {INTCMP(0x9C)};
const unsigned char T_supiieq[] = {INTCMP(0x9D)};
const unsigned char T_infiieq[] = {INTCMP(0x9E)};
const unsigned char T_equal[] = {INTCMP(0x94)};
const unsigned char T_notequal[] = {INTCMP(0x95)};
// The right side is an immediate inside the cmp, so its value is fixed when the code is generated.
#define INTCMPK(cc) 0x53, 0x48, 0xBB, PH64, 0x8B, 0x03, 0x3D, PH32, 0x48, 0xBB, PH64, 0x0F, cc, 0x03, 0x5B, RET
const unsigned char T_supiistatic[] = {INTCMPK(0x9F)};
const unsigned char T_infiistatic[] = {INTCMPK(0x9C)};
const unsigned char T_supiistaticeq[] = {INTCMPK(0x9D)};
const unsigned char T_infiistaticeq[] = {INTCMPK(0x9E)};
const unsigned char T_equalstatic[] = {INTCMPK(0x94)};
const unsigned char T_notequalstatic[] = {INTCMPK(0x95)};
// The junctions read both flags and combine them bitwise. That equals the logical result because
// setcc stores only 0 or 1.
const unsigned char T_and[] = {0x53, 0x48, 0xBB, PH64, 0x8A, 0x03, 0x48, 0xBB, PH64,
                               0x22, 0x03, 0x48, 0xBB, PH64, 0x88, 0x03, 0x5B, RET};
const unsigned char T_or[] = {0x53, 0x48, 0xBB, PH64, 0x8A, 0x03, 0x48, 0xBB, PH64,
                              0x0A, 0x03, 0x48, 0xBB, PH64, 0x88, 0x03, 0x5B, RET};
// movzx clears the upper bits of eax, so the caller gets exactly 0 or 1.
const unsigned char T_setjump[] = {0x48, 0xB8, PH64, 0x0F, 0xB6, 0x00, RET};

uint32_t Value(const int* k) {
	return (uint32_t)*k;
}

} // namespace

int code_sup(unsigned char* out, uint8_t* flag) {
	return Emit(out, T_sup, {A(flag)});
}
int code_inf(unsigned char* out, uint8_t* flag) {
	return Emit(out, T_inf, {A(flag)});
}
int code_supeq(unsigned char* out, uint8_t* flag) {
	return Emit(out, T_supeq, {A(flag)});
}
int code_infeq(unsigned char* out, uint8_t* flag) {
	return Emit(out, T_infeq, {A(flag)});
}
#define INTCMP_EMIT(name)                                                                                              \
	int code_##name(unsigned char* out, uint8_t* flag, const int* L, const int* R) {                                   \
		return Emit(out, T_##name, {A(L), A(R), A(flag)});                                                             \
	}
INTCMP_EMIT(supii)
INTCMP_EMIT(infii)
INTCMP_EMIT(supiieq)
INTCMP_EMIT(infiieq)
INTCMP_EMIT(equal)
INTCMP_EMIT(notequal)
#define INTCMPK_EMIT(name)                                                                                             \
	int code_##name(unsigned char* out, uint8_t* flag, const int* L, const int* K) {                                   \
		return Emit(out, T_##name, {A(L), I32(Value(K)), A(flag)});                                                    \
	}
INTCMPK_EMIT(supiistatic)
INTCMPK_EMIT(infiistatic)
INTCMPK_EMIT(supiistaticeq)
INTCMPK_EMIT(infiistaticeq)
INTCMPK_EMIT(equalstatic)
INTCMPK_EMIT(notequalstatic)
int code_and(unsigned char* out, uint8_t* result, const uint8_t* L, const uint8_t* R) {
	return Emit(out, T_and, {A(L), A(R), A(result)});
}
int code_or(unsigned char* out, uint8_t* result, const uint8_t* L, const uint8_t* R) {
	return Emit(out, T_or, {A(L), A(R), A(result)});
}
int code_setjump(unsigned char* out, const uint8_t* flag) {
	return Emit(out, T_setjump, {A(flag)});
}

namespace {

// A constant node's intAddress points at its own varIndex cell, so the address alone tells it from
// a variable.
bool IsIntConstant(const OpNode* n) {
	return n->intAddress == &n->varIndex;
}

// pushes an operand's value onto the x87 stack (held values already there) with the register walker
int Push(Fonction* f, unsigned char* out, int pos, OpNode* n, int held) {
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return pos;
	}
	return NativeRegisterWalk(f, out, pos, n, held);
}

} // namespace

// The result goes to boolTemps[w], w being boolTempCount on entry, and the counter is put back
// before returning. Recursive calls pass -1 as top, so only the outermost one adds the load of the
// flag into eax. That load reads F[0], so the outermost call has to start with boolTempCount at 0.
int Fonction::IntCodeOpTreeBoolean(unsigned char* out, int pos, OpNode* n, int, int top) {
	if (!n) {
		AddDebug("missspelling of definitions", "");
		native_generation_failed = true;
		return 0;
	}
	const int16_t w = boolTempCount;
	// A junction puts its operands at w + 1 and w + 2, so both slots must exist before anything is
	// emitted.
	if (w < 0 || w + 2 >= NATIVE_SLOTS || pos + NATIVE_MAX_PIECE > native_buffer_limit) {
		native_generation_failed = true;
		return pos;
	}
	uint8_t* F = boolTemps;
	const int kind = n->nodeKind;
	OpNode* a = n->operandA;
	OpNode* b = n->operandB;
	switch (kind) {
		case 30:
		case 31:
			boolTempCount = (int16_t)(w + 1);
			// For (p && q) || r with w = 0, the left side lands in slot 1 and uses 2 and 3 for p
			// and q. r may then overwrite slot 2, since p && q is already settled in slot 1.
			pos = IntCodeOpTreeBoolean(out, pos, a, 0, -1);
			boolTempCount = (int16_t)(w + 2);
			pos = IntCodeOpTreeBoolean(out, pos, b, 0, -1);
			if (native_generation_failed) break;
			pos += kind == 30 ? code_and(out + pos, &F[w], &F[w + 1], &F[w + 2])
			                  : code_or(out + pos, &F[w], &F[w + 1], &F[w + 2]);
			break;
		case 33:
		case 34:
		case 35:
		case 36: {
			boolTempCount = (int16_t)(w + 1);
			if (!a || !b) {
				native_generation_failed = true;
				break;
			}
			if (a->intAddress && b->intAddress) {
				using Cmp = int (*)(unsigned char*, uint8_t*, const int*, const int*);
				// Only the right operand has an immediate form. A constant on the left is read
				// through its address, so its node must live as long as the code.
				const bool k = IsIntConstant(b);
				const Cmp cmp = kind == 33   ? (k ? code_supiistaticeq : code_supiieq)
				                : kind == 34 ? (k ? code_infiistaticeq : code_infiieq)
				                : kind == 35 ? (k ? code_supiistatic : code_supii)
				                             : (k ? code_infiistatic : code_infii);
				pos += cmp(out + pos, &F[w], a->intAddress, b->intAddress);
				break;
			}
			// the right operand first and the mirrored test, so that a NaN makes < and <= true and > and
			// >= false, as the other roads decide
			pos = Push(this, out, pos, b, 0);
			// One value is held here, and the walker accepts a host call (kind 11) only on an
			// empty x87 stack, so a call can be generated in b but not in a.
			pos = Push(this, out, pos, a, 1);
			if (native_generation_failed) break;
			// a is now st(0) and b is st(1). Kind 36 with a = 1 and b = 2 finds 1 below 2, CF is
			// set and code_sup writes 1.
			pos += kind == 33   ? code_infeq(out + pos, &F[w])
			       : kind == 34 ? code_supeq(out + pos, &F[w])
			       : kind == 35 ? code_inf(out + pos, &F[w])
			                    : code_sup(out + pos, &F[w]);
			break;
		}
		case 32:
		case 37: {
			boolTempCount = (int16_t)(w + 1);
			if (!a || !b) {
				native_generation_failed = true;
				break;
			}
			if (a->intAddress && b->intAddress) {
				pos += IsIntConstant(b)
				           ? (kind == 32 ? code_equalstatic : code_notequalstatic)(out + pos, &F[w], a->intAddress,
				                                                                   b->intAddress)
				           : (kind == 32 ? code_equal : code_notequal)(out + pos, &F[w], a->intAddress, b->intAddress);
				break;
			}
			// The two slots need no reservation: they are written only once both operands sit on
			// the x87 stack and the walks are done with their scratch.
			const int16_t slot = intTempCount;
			if (slot + 1 >= NATIVE_SLOTS) {
				native_generation_failed = true;
				break;
			}
			// both sides truncated to ints, as every road compares == and !=
			pos = Push(this, out, pos, a, 0);
			pos = Push(this, out, pos, b, 1);
			if (native_generation_failed) break;
			pos += code_fistp(out + pos, &intTemps[slot]);
			pos += code_fistp(out + pos, &intTemps[slot + 1]);
			// The pops come in reverse, b into slot and a into slot + 1. 2.9 == 2.1 thus compares
			// 2 with 2 and holds.
			pos += (kind == 32 ? code_equal : code_notequal)(out + pos, &F[w], &intTemps[slot + 1], &intTemps[slot]);
			break;
		}
		default:
			native_generation_failed = true;
			break;
	}
	boolTempCount = w;
	if (top >= 0 && !native_generation_failed) pos += code_setjump(out + pos, &F[0]);
	return pos;
}

// Until the copy at the end succeeds nothing in the statement is changed, so a failure leaves its
// code, length and kind as they were.
void NativeCondition(Fonction* f, OperationScaned* s) {
	static unsigned char coding[8192];
	if (!s->valueTree || !f->boolTemps || !f->intTemps || !f->floatTemps) return;
	native_generation_failed = false;
	native_buffer_limit = (int)sizeof coding;
	f->InitGenCode();
	// A negative nextStatement is passed as 0, because a negative top would leave out the load of
	// the result.
	const int n = f->IntCodeOpTreeBoolean(coding, 0, s->valueTree, 0, s->nextStatement >= 0 ? s->nextStatement : 0);
	// Restored before the failure test, so that both ways out leave the usual limit.
	native_buffer_limit = NATIVE_WORK_BUFFER;
	// codeLength is 16 bits wide and also counts the final ret.
	if (native_generation_failed || n <= 0 || n + 1 > INT16_MAX) return;
	unsigned char* code = (unsigned char*)std::malloc((size_t)n + 1);
	if (!code) return;
	std::memcpy(code, coding, (size_t)n);
	code[n] = 0xC3;
	// The statement owns its code block; the old one is released only now that the new one is
	// filled.
	std::free(s->code);
	s->code = code;
	s->codeLength = (int16_t)(n + 1);
	s->statementKind = TYPE_CONDITIONCODE;
}
