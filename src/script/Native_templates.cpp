// The x86-64 templates of values, unary maths and two-operand arithmetic, their patching, and the
// emitters that copy them (script/NativeCode.h).
//
// Globals: basic_patch_offset (the patch cursor), native_cells and the process-wide sine cells.
// Thread that compiles only; the code it writes runs on the thread that runs the function.
//
// Index of this file: [SECTION] Machine, Patching, Cells, Templates, Emitters.
#include "script/NativeCode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "script/NativeBytes.h"
#include "script/ScriptRuntime.h" // ScriptFloatToInt: the static conversion truncates like the code

#include "base/Processor.h" // ProcessorFeatures: SSE3 for FISTTP

// [SECTION] Machine

// The templates are x87, SSE and SSE2 code, which every x86-64 processor runs, and FISTTP, which is SSE3.
bool NativeAvailable() {
#if defined(__x86_64__)
	return ProcessorFeatures().sse3;
#else
	// The templates are x86-64 machine code, so a build for another processor reports false here
	// whatever the machine supports.
	return false;
#endif
}

// [SECTION] Patching

int basic_patch_offset = 0;

namespace {

// the index of the placeholder from the cursor, or -1 when none starts before count
int FindPlaceholder(const unsigned char* code, int count, const void* placeholder, int width) {
	// A cursor below zero counts as zero, so a search never starts ahead of the code.
	for (int p = basic_patch_offset < 0 ? 0 : basic_patch_offset; p < count; p++)
		if (std::memcmp(code + p, placeholder, (size_t)width) == 0) return p;
	return -1;
}

// Fills the next placeholder at or after the cursor. Placeholder and value are both split into
// bytes from the lowest up, the order in which x86 stores immediates. When no placeholder is left,
// code and cursor both stay as they are and the caller gets no sign of it.
void Patch(unsigned char* code, int count, uint64_t placeholder, int width, uint64_t value) {
	unsigned char look[8], bytes[8];
	for (int i = 0; i < 8; i++) {
		look[i] = (unsigned char)(placeholder >> (8 * i));
		bytes[i] = (unsigned char)(value >> (8 * i));
	}
	const int p = FindPlaceholder(code, count, look, width);
	if (p < 0) return;
	std::memcpy(code + p, bytes, (size_t)width);
	// The cursor moves past the bytes just written. All placeholders of one width look alike, so
	// this is what sends the next call to the next slot, and it keeps a value that happens to look
	// like a placeholder from being patched again.
	basic_patch_offset = p + width;
}

} // namespace

// Writes the low 32 bits of the pointer, so the address comes out whole just when it lies below 4
// GiB; code_patchaddress64 writes all eight bytes.
void code_patchaddress(unsigned char* code, int count, const void* value, uint32_t placeholder) {
	Patch(code, count, placeholder, 4, (uint32_t)(uintptr_t)value);
}
void code_patchaddress64(unsigned char* code, int count, const void* value, uint64_t placeholder) {
	Patch(code, count, placeholder, 8, (uint64_t)(uintptr_t)value);
}
void code_patchaddressint(unsigned char* code, int count, int32_t value, uint32_t placeholder) {
	Patch(code, count, placeholder, 4, (uint32_t)value);
}
// Stores the bit pattern of the float, not a converted number: 1.0f goes in as 0x3F800000.
void code_patchaddressfloat(unsigned char* code, int count, float value, uint32_t placeholder) {
	Patch(code, count, placeholder, 4, std::bit_cast<uint32_t>(value));
}
// The value is widened without its sign: -1 fills the slot as 0x00000000FFFFFFFF, so code that
// reads the slot as a 32-bit integer sees -1 and code that reads all 64 bits does not.
void code_patchaddressint64(unsigned char* code, int count, int32_t value, uint64_t placeholder) {
	Patch(code, count, placeholder, 8, (uint64_t)(uint32_t)value);
}
// The bits of the float take the low four bytes of the slot and the high four become zero.
void code_patchaddressfloat64(unsigned char* code, int count, float value, uint64_t placeholder) {
	Patch(code, count, placeholder, 8, (uint64_t)std::bit_cast<uint32_t>(value));
}

// Counts the bytes before the first C3, so the ret itself is left out: T_faddp, which is DE C1 C3,
// measures 2. The scan has no other bound, so the code must contain a C3. It also resets the patch
// cursor, which readies the code_patchaddress calls for a new template.
int code_sizeoperation(const unsigned char* code) {
	basic_patch_offset = 0;
	int i = 0;
	while (code[i] != 0xC3) i++;
	return i;
}
// For a template with one C3 byte inside its body: the scan steps over the first and stops at the
// second, so the inner C3 counts towards the length. The array must hold two of them.
int code_sizeoperationC3(const unsigned char* code) {
	basic_patch_offset = 0;
	int i = 0;
	while (code[i] != 0xC3) i++;
	i++;
	while (code[i] != 0xC3) i++;
	return i;
}
// Here the template is an array of 32-bit words ended by a zero word. The result is in bytes, so
// three words before the zero give 12. No word of the body may be zero, or the count stops there.
int code_sizeoperation(const unsigned int* code) {
	basic_patch_offset = 0;
	int i = 0;
	while (code[i] != 0) i++;
	return 4 * i;
}

// [SECTION] Cells

const float VAL_PI = std::bit_cast<float>(0x40490FDBu);
// Negative (the sign bit is set), about -1.5708. The cosine templates subtract it, which adds a
// quarter turn, since cos x = sin(x + pi/2).
const float VAL_PIsur2 = std::bit_cast<float>(0xBFC90FDBu);
// About 1.27324, which is 4/pi: the linear factor of the parabola that stands in for the sine
// between -pi/2 and pi/2.
const float VAL_B = std::bit_cast<float>(0x3FA2F983u);
// About -0.405285, which is -4/pi^2: the factor of r*|r| in the same parabola. The minus sign is
// in the constant, so the template can add the two terms.
const float VAL_C = std::bit_cast<float>(0xBECF817Au);
// About 0.225, the weight of the refinement step that pulls the parabola closer to the sine.
const float VAL_P = std::bit_cast<float>(0x3E666666u);

// Scratch of the sine code: the number of half turns taken off the angle, later cut down to its
// lowest bit.
int32_t VAL_INT = 0;
// Scratch of the sine code: the reduced angle with its sign, read twice by the parabola.
float VAL_ROUND = 0.0f;
// Scratch of the sine code: first the size of the reduced angle, then, in the refined versions,
// the result of the parabola.
float VAL_ABS = 0.0f;
uint8_t VAL_FAULT = 0;
int32_t VAL_FAULT_LINE = 0;
namespace {
float VAL_TEMP = 0.0f;
float VAL_RETURN = 0.0f;
} // namespace

// The sine emitters take the cell addresses from here and write them into the code. The
// initialisers follow the field order of NativeCells, so a change of that order has to be made
// here and in NativeUseGlobalCells as well.
NativeCells native_cells = {&VAL_INT, &VAL_ROUND, &VAL_ABS, &VAL_FAULT, &VAL_TEMP, &VAL_RETURN};

// Affects code emitted from now on. Sine code that was emitted earlier keeps the cell addresses it
// was patched with.
void NativeUseGlobalCells() {
	native_cells = {&VAL_INT, &VAL_ROUND, &VAL_ABS, &VAL_FAULT, &VAL_TEMP, &VAL_RETURN};
}

// [SECTION] Templates
// Written as bytes; each ends with its ret (C3), which no earlier byte of a template equals unless
// its emitter measures to the second C3.

namespace {

// - value templates
const unsigned char T_setzero[] = {0x48, 0xB8, PH64, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x00, RET};
// The address comes first and the 32-bit value second, and the operands must be given in that
// order. The template stores plain bits, so ints, floats and 32-bit handles share it.
const unsigned char T_static[] = {0x48, 0xB8, PH64, 0xC7, 0x00, PH32, RET};
// x86-64 cannot store a 64-bit immediate straight to memory, so the value goes through rbx, which
// is saved and restored around it.
const unsigned char T_ptrptrstatic64[] = {0x53, 0x48, 0xB8, PH64, MOVRBX, 0x48, 0x89, 0x18, 0x5B, RET};
const unsigned char T_intintptr[] = {0x53, MOVRBX, 0x8B, 0x03, MOVRBX, 0x89, 0x03, 0x5B, RET};
// One load and one popping store, so the x87 stack is as deep after the template as before it.
const unsigned char T_floatfloatptr[] = {UNIT(FLD), UNIT(FSTP), RET};
const unsigned char T_floatintptr[] = {UNIT(FILD), UNIT(FSTP), RET};
// FISTTP truncates towards zero whatever the rounding mode is: 2.9 gives 2 and -2.9 gives -2.
const unsigned char T_intfloatptr[] = {UNIT(FLD), UNIT(FISTTP), RET};

// element reads: placeholders index, count, fault, table (or pointer first for _p), destination
const unsigned char T_tabintintptr[] = {0x53, 0x48, 0x31,       0xC0, MOVEAX_ABS, GUARD_INT(13), MOVRBX, 0x8B,
                                        0x04, 0x83, MOVABS_EAX, 0x5B, RET};
// The number given to the guard is the byte length of the element load after it: here ten bytes of
// MOVRBX and three of the load make 13. Whoever changes the load must change the number with it.
const unsigned char T_tabfloatintptr[] = {0x53, 0x48, 0x31,   0xC0, MOVEAX_ABS, GUARD_X87(13), MOVRBX, 0xDB,
                                          0x04, 0x83, MOVRBX, 0xD9, 0x1B,       0x5B,          RET};
const unsigned char T_tabintfloatptr[] = {0x53, 0x48, 0x31,   0xC0, MOVEAX_ABS, GUARD_X87(13), MOVRBX, 0xD9,
                                          0x04, 0x83, MOVRBX, 0xDB, 0x0B,       0x5B,          RET};
// The _p forms read the table's address from a pointer cell on each run, so the table may move
// between runs. The address is in rbx before the guard, which leaves a load of three bytes to
// cover.
const unsigned char T_tabintintptr_p[] = {0x53,         0x48, 0xB8, PH64, 0x48,       0x8B, 0x18, MOVEAX_ABS,
                                          GUARD_INT(3), 0x8B, 0x04, 0x83, MOVABS_EAX, 0x5B, RET};
// The destination address can go into rax here because the index in eax is no longer needed once
// the element is on the x87 stack.
const unsigned char T_tabfloatintptr_p[] = {0x53, 0x48, 0xB8, PH64, 0x48, 0x8B, 0x18, MOVEAX_ABS, GUARD_X87(3), 0xDB,
                                            0x04, 0x83, 0x48, 0xB8, PH64, 0xD9, 0x18, 0x5B,       RET};
const unsigned char T_tabintfloatptr_p[] = {0x53, 0x48, 0xB8, PH64, 0x48, 0x8B, 0x18, MOVEAX_ABS, GUARD_X87(3), 0xD9,
                                            0x04, 0x83, 0x48, 0xB8, PH64, 0xDB, 0x08, 0x5B,       RET};
// The byte is widened with zeros, so a character reads as 0 to 255: 0xE9 gives 233, not -23. The
// load is four bytes long, hence the 4 of the guard.
const unsigned char T_strintptr[] = {0x53, MOVRBX, 0x48, 0x8B, 0x1B,       MOVEAX_ABS, GUARD_INT(4),
                                     0x0F, 0xB6,   0x04, 0x03, MOVABS_EAX, 0x5B,       RET};
// x87 cannot load from a general register, so the character is first stored as an int in the
// destination, loaded from there, and written back over it as a float.
const unsigned char T_strfloatptr[] = {0x53, MOVRBX, 0x48, 0x8B, 0x1B, MOVEAX_ABS, GUARD_INT(4), 0x0F, 0xB6, 0x04,
                                       0x03, MOVRBX, 0x89, 0x03, 0xDB, 0x03,       0xD9,         0x1B, 0x5B, RET};

// From here on some templates are halves of an operation: the loads leave a value on the x87 stack
// and a later store must take it off, or the eight-deep stack fills up.
const unsigned char T_fld[] = {UNIT(FLD), RET};
const unsigned char T_fild[] = {UNIT(FILD), RET};
const unsigned char T_fstp[] = {UNIT(FSTP), RET};
// Truncates like the other int stores, despite the name: the instruction is FISTTP, not the
// rounding FISTP.
const unsigned char T_fistp[] = {UNIT(FISTTP), RET};
const unsigned char T_fldistp[] = {UNIT(FLD), UNIT(FISTTP), RET};

// - unary maths
#define SINE_REDUCE UNIT(FDIV), UNIT(FIST), UNIT(FISUB), UNIT(FMUL), UNIT(FST), FABS, UNIT(FST)
// With r the reduced angle and |r| already on the stack, this makes |r|*r*VAL_C + r*VAL_B. It
// needs one more x87 slot for the second term, which the closing add frees again.
#define SINE_PARABOLA UNIT(FMUL), UNIT(FMUL), UNIT(FLD), UNIT(FMUL), 0xDE, 0xC1
// Turns the parabola's y into y + VAL_P*(y*|y| - y). At 0, 1 and -1 the correction is zero, so
// those points stay exact.
#define SINE_REFINE UNIT(FST), FABS, UNIT(FMUL), UNIT(FSUB), UNIT(FMUL), UNIT(FADD)
// Keeps the lowest bit of the half-turn count and negates the result when it is 1, as the sine
// changes sign with each half turn. The jump skips the two bytes of FCHS. The masking writes to
// the cell itself, so the count is gone afterwards.
#define SINE_SIGN 0x48, 0xB8, PH64, 0x83, 0x20, 0x01, 0x74, 0x02, FCHS
// The angle is divided by pi, the nearest whole number n is taken off and the rest is multiplied
// by pi again. For 3.0 that is 0.9549, n = 1 and r = -0.1416; the parabola gives -0.1722, the
// refinement -0.1401, and the odd n turns it into 0.1401, where the true sine is 0.1411.
const unsigned char T_floatfloatsin[] = {UNIT(FLD),  SINE_REDUCE, SINE_PARABOLA, SINE_REFINE, SINE_SIGN,
                                         UNIT(FSTP), RET};
// Leaves out the refinement, so it is shorter but coarser: for 3.0 it gives 0.1722 instead of
// 0.1401.
const unsigned char T_floatfloatsinquick[] = {UNIT(FLD), SINE_REDUCE, SINE_PARABOLA, SINE_SIGN, UNIT(FSTP), RET};
// Shifts the angle by a quarter turn and goes on as the sine. For 0 the reduced angle is pi/2, the
// parabola gives 2 - 1 = 1, and the refinement leaves that alone.
const unsigned char T_floatfloatcos[] = {UNIT(FLD),   UNIT(FSUB), SINE_REDUCE, SINE_PARABOLA,
                                         SINE_REFINE, SINE_SIGN,  UNIT(FSTP),  RET};
const unsigned char T_floatfloatcosquick[] = {UNIT(FLD), UNIT(FSUB), SINE_REDUCE, SINE_PARABOLA,
                                              SINE_SIGN, UNIT(FSTP), RET};
// Works on the value on top of the x87 stack and leaves the result in its place, so it has neither
// a source nor a destination address.
const unsigned char T_fldfloatsin[] = {SINE_REDUCE, SINE_PARABOLA, SINE_REFINE, SINE_SIGN, RET};
const unsigned char T_fldfloatsinquick[] = {SINE_REDUCE, SINE_PARABOLA, SINE_SIGN, RET};
const unsigned char T_fldfloatcos[] = {UNIT(FSUB), SINE_REDUCE, SINE_PARABOLA, SINE_REFINE, SINE_SIGN, RET};
const unsigned char T_fldfloatcosquick[] = {UNIT(FSUB), SINE_REDUCE, SINE_PARABOLA, SINE_SIGN, RET};

// The address is loaded into rax once and read twice. The cosine is pushed first and the sine lies
// on top; the closing divide gives sine over cosine and pops one, leaving a single value to store.
const unsigned char T_floatfloattan[] = {0x48, 0xB8, PH64, FLD, FCOS, FLD, FSIN, 0xDE, 0xF1, UNIT(FSTP), RET};
const unsigned char T_floatinttan[] = {0x48, 0xB8, PH64, FILD, FCOS, FILD, FSIN, 0xDE, 0xF1, UNIT(FSTP), RET};
// Load, one operation on the top of the stack, store as float. The load must match the source
// type: FLD reads a float, FILD converts an int.
#define MATH1(name, load, op) const unsigned char T_##name[] = {UNIT(load), op, UNIT(FSTP), RET};
MATH1(floatfloatabs, FLD, FABS)
MATH1(floatfloatsqrt, FLD, FSQRT)
MATH1(floatfloatsinp, FLD, FSIN)
MATH1(floatfloatcosp, FLD, FCOS)
MATH1(floatintabs, FILD, FABS)
MATH1(floatintsqrt, FILD, FSQRT)
MATH1(floatintsin, FILD, FSIN)
MATH1(floatintcos, FILD, FCOS)
const unsigned char T_fldfloatabs[] = {FABS, RET};
const unsigned char T_fldfloatsqrt[] = {FSQRT, RET};
const unsigned char T_fldfloatsinp[] = {FSIN, RET};
const unsigned char T_fldfloatcosp[] = {FCOS, RET};
const unsigned char T_fldintabs[] = {UNIT(FILD), FABS, RET};
const unsigned char T_fldintsqrt[] = {UNIT(FILD), FSQRT, RET};
const unsigned char T_fldintsin[] = {UNIT(FILD), FSIN, RET};
const unsigned char T_fldintcos[] = {UNIT(FILD), FCOS, RET};

// - arithmetic: the x87 family is load L, operate with R, store D
#define X87(name, load, op, store) const unsigned char T_##name[] = {UNIT(load), UNIT(op), UNIT(store), RET};
// The result stays on the x87 stack until the store, so the int forms truncate once, at the end:
// 1.6 + 1.6 stored as int gives 3, where truncating each operand first would give 2.
X87(floatfloatadd, FLD, FADD, FSTP)
X87(floatintadd, FLD, FIADD, FSTP)
X87(floatintfloatadd, FILD, FADD, FSTP)
X87(floatintintadd, FILD, FIADD, FSTP)
X87(floatfloatsub, FLD, FSUB, FSTP)
X87(floatintsub, FLD, FISUB, FSTP)
X87(floatfloatmul, FLD, FMUL, FSTP)
X87(floatfloatintmul, FLD, FIMUL, FSTP)
X87(floatintfloatmul, FILD, FMUL, FSTP)
X87(floatintintmul, FILD, FIMUL, FSTP)
X87(floatfloatdiv, FLD, FDIV, FSTP)
X87(floatfloatintdiv, FLD, FIDIV, FSTP)
X87(floatintfloatdiv, FILD, FDIV, FSTP)
X87(floatintintdiv, FILD, FIDIV, FSTP)
X87(intfloatfloatadd, FLD, FADD, FISTTP)
X87(intfloatintadd, FLD, FIADD, FISTTP)
X87(intintfloatadd, FILD, FADD, FISTTP)
X87(intfloatfloatmul, FLD, FMUL, FISTTP)
X87(intfloatintmul, FLD, FIMUL, FISTTP)
X87(intintfloatmul, FILD, FMUL, FISTTP)

const unsigned char T_intintadd[] = {0x53, MOVRBX, 0x8B, 0x03, MOVRBX, 0x03, 0x03, MOVRBX, 0x89, 0x03, 0x5B, RET};
// The left operand goes to eax and the right one is subtracted from memory, so the order of the
// first two placeholders decides the sign of the result.
const unsigned char T_intintsub[] = {0x53, MOVEAX_ABS, MOVRBX, 0x2B, 0x03, MOVABS_EAX, 0x5B, RET};
// The product is 64 bits wide across edx and eax and the low half is stored, so it wraps: 65536 *
// 65536 gives 0.
const unsigned char T_intintmul[] = {0x53, MOVRBX, 0x8B, 0x03, MOVRBX, 0xF7, 0x2B, MOVRBX, 0x89, 0x03, 0x5B, RET};
// The divisor is tested first, since idiv traps on 0 and on INT_MIN / -1: 0 gives 999,999, -1 negates
// (INT_MIN stays INT_MIN).
const unsigned char T_intintdiv[] = {0x53,       0x52,   0x48,       0x31, 0xD2,
                                     MOVEAX_ABS, MOVRBX, 0x8B,       0x1B,       // mov ebx, [rbx]
                                     0x85,       0xDB,                           // test ebx, ebx
                                     0x74,       0x09,                           // je zero
                                     0x83,       0xFB,   0xFF,                   // cmp ebx, -1
                                     0x75,       0x0B,                           // jne divide
                                     0xF7,       0xD8,                           // neg eax
                                     0xEB,       0x0A,                           // jmp done
                                     0xB8,       0x3F,   0x42,       0x0F, 0x00, // zero: mov eax, 999999
                                     0xEB,       0x03,                           // jmp done
                                     0x99,       0xF7,   0xFB,                   // divide: cdq; idiv ebx
                                     0x5A,       0x5B,   MOVABS_EAX, RET};
// 0 and -1 as divisors give a remainder of 0
const unsigned char T_intintmodulo[] = {0x53,   0x52, 0x31, 0xD2, MOVEAX_ABS, MOVRBX, 0x8B, 0x1B, // mov ebx, [rbx]
                                        0x83,   0xFB, 0xFF,                                       // cmp ebx, -1
                                        0x74,   0x09,                                             // je zero
                                        0x85,   0xDB,                                             // test ebx, ebx
                                        0x74,   0x05,                                             // je zero
                                        0x99,   0xF7, 0xFB,                                       // cdq; idiv ebx
                                        0xEB,   0x02,                                             // jmp store
                                        0x31,   0xD2,                                             // zero: xor edx, edx
                                        MOVRBX, 0x89, 0x13, 0x5A, 0x5B,       RET};
// The shift takes its count from cl, hence the saved rcx. The processor uses the low five bits of
// the count: 33 shifts by 1, and 32 leaves the value unchanged.
const unsigned char T_intintshl[] = {0x51, 0x48, 0xB8, PH64, 0x8B, 0x08, MOVEAX_ABS, 0xD3, 0xE0, MOVABS_EAX, 0x59, RET};
// An arithmetic shift, which copies the sign bit in from the left: -8 by 1 gives -4.
const unsigned char T_intintshr[] = {0x51, 0x48, 0xB8, PH64, 0x8B, 0x08, MOVEAX_ABS, 0xD3, 0xF8, MOVABS_EAX, 0x59, RET};
// Takes the left operand first and the count second, unlike the two int shifts above. The shifted
// int is parked in the destination so that x87 can load it and store it back as a float.
const unsigned char T_floatintintshl[] = {0x51, MOVEAX_ABS, MOVRCX, 0x8B, 0x09, 0xD3, 0xE0, MOVRCX,
                                          0x89, 0x01,       0xDB,   0x01, 0xD9, 0x19, 0x59, RET};
const unsigned char T_floatintintshr[] = {0x51, MOVEAX_ABS, MOVRCX, 0x8B, 0x09, 0xD3, 0xF8, MOVRCX,
                                          0x89, 0x01,       0xDB,   0x01, 0xD9, 0x19, 0x59, RET};

const unsigned char T_faddp[] = {0xDE, 0xC1, RET};
// The value pushed first is the left operand: with 5 pushed and then 3, the result is 2. T_fdivp
// follows the same order, so 6 and then 3 give 2.
const unsigned char T_fsubp[] = {0xDE, 0xE9, RET};
const unsigned char T_fmulp[] = {0xDE, 0xC9, RET};
const unsigned char T_fdivp[] = {0xDE, 0xF9, RET};
// In the memory forms the top of the stack is the left operand and is replaced by the result, so
// the stack depth does not change.
const unsigned char T_fadd[] = {UNIT(FADD), RET};
const unsigned char T_fsub[] = {UNIT(FSUB), RET};
const unsigned char T_fmul[] = {UNIT(FMUL), RET};
const unsigned char T_fdiv[] = {UNIT(FDIV), RET};
const unsigned char T_fiadd[] = {UNIT(FIADD), RET};
const unsigned char T_fisub[] = {UNIT(FISUB), RET};
const unsigned char T_fimul[] = {UNIT(FIMUL), RET};
const unsigned char T_fidiv[] = {UNIT(FIDIV), RET};

// - returns and calls
const unsigned char T_return_func[] = {0x48, 0x31, 0xC0, MOVEAX_ABS, RET};
// Passes arg in rdi, the first argument register of the System V convention, and restores rdi
// afterwards. The push and the 16 reserved bytes move rsp by 24, so the stack is 16-byte aligned
// at the call when rsp stood 8 off such a boundary before, as it does on entry to a function.
// Other registers the callee may change are not saved.
const unsigned char T_addcall[] = {0x57, 0x48, 0x83, 0xEC, 0x10, 0x48, 0xB8, PH64, 0x48, 0xBF,
                                   PH64, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x10, 0x5F, RET};

// [SECTION] Emitters


} // namespace

namespace native_detail {

// Copies n bytes of the template and patches the copy, so the template itself stays reusable. The
// operands must stand in the order of their placeholders, as each search starts where the last
// patch ended. An operand too many changes nothing; one too few leaves a placeholder in the code.
// The caller provides room for n bytes at out.
int EmitLength(unsigned char* out, const unsigned char* tmpl, int n, std::initializer_list<Op> ops) {
	std::memcpy(out, tmpl, (size_t)n);
	basic_patch_offset = 0;
	for (const Op& op : ops) {
		if (op.wide)
			Patch(out, n, NATIVE_PLACEHOLDER64, 8, op.value);
		else
			Patch(out, n, NATIVE_PLACEHOLDER32, 4, op.value);
	}
	return n;
}

} // namespace native_detail

using namespace native_detail;

// - value templates
int code_setzero(unsigned char* out, int* D) {
	return Emit(out, T_setzero, {A(D)});
}
// The constant is read now, at emission, and becomes part of the code; a later change of *K has no
// effect on it.
int code_intintptrstatic(unsigned char* out, int* D, const int* K) {
	return Emit(out, T_static, {A(D), I32((uint32_t)*K)});
}
int code_floatfloatptrstatic(unsigned char* out, float* D, const float* K) {
	return Emit(out, T_static, {A(D), I32(std::bit_cast<uint32_t>(*K))});
}
// The conversion to float happens here, so the code just stores bits. Ints beyond 24 bits are
// rounded: 16777217 becomes 16777216.
int code_floatintptrstatic(unsigned char* out, float* D, const int* K) {
	return Emit(out, T_static, {A(D), I32(std::bit_cast<uint32_t>((float)*K))});
}
int code_intfloatptrstatic(unsigned char* out, int* D, const float* K) {
	return Emit(out, T_static, {A(D), I32((uint32_t)ScriptFloatToInt(*K))});
}
int code_ptrptrstatic(unsigned char* out, unsigned int* D, unsigned int V) {
	return Emit(out, T_static, {A(D), I32(V)});
}
// The store is eight bytes wide although D points to a 32-bit type, so D needs room for a full
// pointer.
int code_ptrptrstatic64(unsigned char* out, unsigned int* D, const void* V) {
	return Emit(out, T_ptrptrstatic64, {A(D), A(V)});
}

// The parameters name the destination first, but the template reads the source first, so the
// operands are given the other way round.
int code_intintptr(unsigned char* out, int* D, const int* S) {
	return Emit(out, T_intintptr, {A(S), A(D)});
}
int code_floatfloatptr(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloatptr, {A(S), A(D)});
}
int code_floatintptr(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatintptr, {A(S), A(D)});
}
int code_intfloatptr(unsigned char* out, int* D, const float* S) {
	return Emit(out, T_intfloatptr, {A(S), A(D)});
}

// T is built into the code as a fixed address, so the table must stay where it is as long as the
// code can run. Index and count are given by address and read anew on each run.
int code_tabintintptr(unsigned char* out, int* D, const int* T, const int* I, const int* C) {
	return Emit(out, T_tabintintptr, {A(I), A(C), Fault(), A(T), A(D)});
}
// the float is copied as its 32 bits
int code_tabfloatfloatptr(unsigned char* out, float* D, const float* T, const int* I, const int* C) {
	return Emit(out, T_tabintintptr, {A(I), A(C), Fault(), A(T), A(D)});
}
int code_tabfloatintptr(unsigned char* out, float* D, const int* T, const int* I, const int* C) {
	return Emit(out, T_tabfloatintptr, {A(I), A(C), Fault(), A(T), A(D)});
}
int code_tabintfloatptr(unsigned char* out, int* D, const float* T, const int* I, const int* C) {
	return Emit(out, T_tabintfloatptr, {A(I), A(C), Fault(), A(T), A(D)});
}
// P is the address of the cell that holds the table pointer, not the table, and it comes first
// because the template loads it ahead of the guard.
int code_tabintintptr_p(unsigned char* out, int* D, int* const* P, const int* I, const int* C) {
	return Emit(out, T_tabintintptr_p, {A(P), A(I), A(C), Fault(), A(D)});
}
int code_tabfloatfloatptr_p(unsigned char* out, float* D, float* const* P, const int* I, const int* C) {
	return Emit(out, T_tabintintptr_p, {A(P), A(I), A(C), Fault(), A(D)});
}
int code_tabfloatintptr_p(unsigned char* out, float* D, int* const* P, const int* I, const int* C) {
	return Emit(out, T_tabfloatintptr_p, {A(P), A(I), A(C), Fault(), A(D)});
}
int code_tabintfloatptr_p(unsigned char* out, int* D, float* const* P, const int* I, const int* C) {
	return Emit(out, T_tabintfloatptr_p, {A(P), A(I), A(C), Fault(), A(D)});
}
int code_strintptr(unsigned char* out, int* D, char* const* P, const int* I, const int* C) {
	return Emit(out, T_strintptr, {A(P), A(I), A(C), Fault(), A(D)});
}
int code_strfloatptr(unsigned char* out, float* D, char* const* P, const int* I, const int* C) {
	return Emit(out, T_strfloatptr, {A(P), A(I), A(C), Fault(), A(D)});
}

int code_fld(unsigned char* out, const float* M) {
	return Emit(out, T_fld, {A(M)});
}
int code_fild(unsigned char* out, const int* M) {
	return Emit(out, T_fild, {A(M)});
}
int code_fstp(unsigned char* out, float* M) {
	return Emit(out, T_fstp, {A(M)});
}
int code_fistp(unsigned char* out, int* M) {
	return Emit(out, T_fistp, {A(M)});
}
// The same load and store as code_intfloatptr, with source and destination swapped in the
// parameter list.
int code_fldistp(unsigned char* out, const float* S, int* D) {
	return Emit(out, T_fldistp, {A(S), A(D)});
}

// - unary maths
namespace {
// the cells of the reduction, the parabola and the refinement, in template order
#define SINE_REDUCE_OPS A(&VAL_PI), A(c.valInt), A(c.valInt), A(&VAL_PI), A(c.valRound), A(c.valAbs)
// One address for each UNIT of SINE_PARABOLA, in the same sequence; the two lists have to change
// together.
#define SINE_PARABOLA_OPS A(c.valRound), A(&VAL_C), A(c.valRound), A(&VAL_B)
// The valAbs cell is reused here for the parabola's result. Its earlier content, the size of the
// reduced angle, is no longer needed by then.
#define SINE_REFINE_OPS A(c.valAbs), A(c.valAbs), A(c.valAbs), A(&VAL_P), A(c.valAbs)
} // namespace

// The last use of valInt is for SINE_SIGN, which must test the very cell that the reduction
// filled. The code keeps its working values in these cells, so two runs that share cells must not
// overlap.
int code_floatfloatsin(unsigned char* out, float* D, const float* S) {
	const NativeCells& c = native_cells;
	return Emit(out, T_floatfloatsin, {A(S), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, SINE_REFINE_OPS, A(c.valInt), A(D)});
}
int code_floatfloatsinquick(unsigned char* out, float* D, const float* S) {
	const NativeCells& c = native_cells;
	return Emit(out, T_floatfloatsinquick, {A(S), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, A(c.valInt), A(D)});
}
int code_floatfloatcos(unsigned char* out, float* D, const float* S) {
	const NativeCells& c = native_cells;
	return Emit(out, T_floatfloatcos,
	            {A(S), A(&VAL_PIsur2), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, SINE_REFINE_OPS, A(c.valInt), A(D)});
}
int code_floatfloatcosquick(unsigned char* out, float* D, const float* S) {
	const NativeCells& c = native_cells;
	return Emit(out, T_floatfloatcosquick,
	            {A(S), A(&VAL_PIsur2), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, A(c.valInt), A(D)});
}
// Expects the angle on the x87 stack, left there by an emitter such as code_fld, and leaves the
// sine for the next one.
int code_fldfloatsin(unsigned char* out) {
	const NativeCells& c = native_cells;
	return Emit(out, T_fldfloatsin, {SINE_REDUCE_OPS, SINE_PARABOLA_OPS, SINE_REFINE_OPS, A(c.valInt)});
}
int code_fldfloatsinquick(unsigned char* out) {
	const NativeCells& c = native_cells;
	return Emit(out, T_fldfloatsinquick, {SINE_REDUCE_OPS, SINE_PARABOLA_OPS, A(c.valInt)});
}
int code_fldfloatcos(unsigned char* out) {
	const NativeCells& c = native_cells;
	return Emit(out, T_fldfloatcos, {A(&VAL_PIsur2), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, SINE_REFINE_OPS, A(c.valInt)});
}
int code_fldfloatcosquick(unsigned char* out) {
	const NativeCells& c = native_cells;
	return Emit(out, T_fldfloatcosquick, {A(&VAL_PIsur2), SINE_REDUCE_OPS, SINE_PARABOLA_OPS, A(c.valInt)});
}

int code_floatfloattan(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloattan, {A(S), A(D)});
}
int code_floatinttan(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatinttan, {A(S), A(D)});
}
int code_floatfloatabs(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloatabs, {A(S), A(D)});
}
int code_floatfloatsqrt(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloatsqrt, {A(S), A(D)});
}
int code_floatfloatsinp(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloatsinp, {A(S), A(D)});
}
int code_floatfloatcosp(unsigned char* out, float* D, const float* S) {
	return Emit(out, T_floatfloatcosp, {A(S), A(D)});
}
int code_floatintabs(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatintabs, {A(S), A(D)});
}
int code_floatintsqrt(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatintsqrt, {A(S), A(D)});
}
int code_floatintsin(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatintsin, {A(S), A(D)});
}
int code_floatintcos(unsigned char* out, float* D, const int* S) {
	return Emit(out, T_floatintcos, {A(S), A(D)});
}
int code_fldfloatabs(unsigned char* out) {
	return Emit(out, T_fldfloatabs, {});
}
int code_fldfloatsqrt(unsigned char* out) {
	return Emit(out, T_fldfloatsqrt, {});
}
int code_fldfloatsinp(unsigned char* out) {
	return Emit(out, T_fldfloatsinp, {});
}
int code_fldfloatcosp(unsigned char* out) {
	return Emit(out, T_fldfloatcosp, {});
}
int code_fldintabs(unsigned char* out, const int* S) {
	return Emit(out, T_fldintabs, {A(S)});
}
int code_fldintsqrt(unsigned char* out, const int* S) {
	return Emit(out, T_fldintsqrt, {A(S)});
}
int code_fldintsin(unsigned char* out, const int* S) {
	return Emit(out, T_fldintsin, {A(S)});
}
int code_fldintcos(unsigned char* out, const int* S) {
	return Emit(out, T_fldintcos, {A(S)});
}

// - arithmetic
#define EMIT_LRD(name, TD, TL, TR)                                                                                     \
	int code_##name(unsigned char* out, TD* D, const TL* L, const TR* R) {                                             \
		return Emit(out, T_##name, {A(L), A(R), A(D)});                                                                \
	}
// Each line ties code_name to T_name, so the types given here must agree with the loads and the
// store in that template; the compiler cannot check this, since the template is plain bytes.
EMIT_LRD(floatfloatadd, float, float, float)
EMIT_LRD(floatintadd, float, float, int)
EMIT_LRD(floatintfloatadd, float, int, float)
EMIT_LRD(floatintintadd, float, int, int)
EMIT_LRD(floatfloatsub, float, float, float)
EMIT_LRD(floatintsub, float, float, int)
EMIT_LRD(floatfloatmul, float, float, float)
EMIT_LRD(floatfloatintmul, float, float, int)
EMIT_LRD(floatintfloatmul, float, int, float)
EMIT_LRD(floatintintmul, float, int, int)
EMIT_LRD(floatfloatdiv, float, float, float)
EMIT_LRD(floatfloatintdiv, float, float, int)
EMIT_LRD(floatintfloatdiv, float, int, float)
EMIT_LRD(floatintintdiv, float, int, int)
EMIT_LRD(intfloatfloatadd, int, float, float)
EMIT_LRD(intfloatintadd, int, float, int)
EMIT_LRD(intintfloatadd, int, int, float)
EMIT_LRD(intfloatfloatmul, int, float, float)
EMIT_LRD(intfloatintmul, int, float, int)
EMIT_LRD(intintfloatmul, int, int, float)
EMIT_LRD(intintadd, int, int, int)
EMIT_LRD(intintsub, int, int, int)
EMIT_LRD(intintmul, int, int, int)
EMIT_LRD(intintdiv, int, int, int)
EMIT_LRD(intintmodulo, int, int, int)
EMIT_LRD(floatintintshl, float, int, int)
EMIT_LRD(floatintintshr, float, int, int)
int code_floatfloatintadd(unsigned char* out, float* D, const float* L, const int* R) {
	return Emit(out, T_floatintadd, {A(L), A(R), A(D)});
}
// the count comes first in these templates
int code_intintshl(unsigned char* out, int* D, const int* L, const int* R) {
	return Emit(out, T_intintshl, {A(R), A(L), A(D)});
}
int code_intintshr(unsigned char* out, int* D, const int* L, const int* R) {
	return Emit(out, T_intintshr, {A(R), A(L), A(D)});
}

int code_faddp(unsigned char* out) {
	return Emit(out, T_faddp, {});
}
int code_fsubp(unsigned char* out) {
	return Emit(out, T_fsubp, {});
}
int code_fmulp(unsigned char* out) {
	return Emit(out, T_fmulp, {});
}
int code_fdivp(unsigned char* out) {
	return Emit(out, T_fdivp, {});
}
int code_fadd(unsigned char* out, const float* M) {
	return Emit(out, T_fadd, {A(M)});
}
int code_fsub(unsigned char* out, const float* M) {
	return Emit(out, T_fsub, {A(M)});
}
int code_fmul(unsigned char* out, const float* M) {
	return Emit(out, T_fmul, {A(M)});
}
int code_fdiv(unsigned char* out, const float* M) {
	return Emit(out, T_fdiv, {A(M)});
}
int code_fiadd(unsigned char* out, const int* M) {
	return Emit(out, T_fiadd, {A(M)});
}
int code_fisub(unsigned char* out, const int* M) {
	return Emit(out, T_fisub, {A(M)});
}
int code_fimul(unsigned char* out, const int* M) {
	return Emit(out, T_fimul, {A(M)});
}
int code_fidiv(unsigned char* out, const int* M) {
	return Emit(out, T_fidiv, {A(M)});
}

// k must be 1 to 31. For -5 and k = 2 the bias is 3: -5 + 3 = -2, masked with 3 gives 2, less 3
// gives -1, as -5 % 4 does in C. For 5 the bias is 0 and the result 1. The code is 39 bytes long,
// has no ret and does not touch the patch cursor.
int code_intintmodulopow2(unsigned char* out, int* D, const int* L, int k) {
	// push rdx; mov rax, L; mov eax, [rax]; cdq; shr edx, 32 - k; add eax, edx; and eax, 2^k - 1;
	// sub eax, edx; mov rdx, D; mov [rdx], eax; pop rdx: the dividend's sign bias added before the mask
	// and taken off after it, so a negative dividend keeps its sign as in C
	int n = 0;
	// cdq writes edx, so rdx is saved first and restored by the last byte.
	out[n++] = 0x52;
	out[n++] = 0x48;
	out[n++] = 0xB8;
	const uint64_t l = (uint64_t)(uintptr_t)L, d = (uint64_t)(uintptr_t)D;
	std::memcpy(out + n, &l, 8);
	n += 8;
	// The list ends with the opcode of the and instruction, so the four bytes of the mask must
	// follow it directly.
	const unsigned char middle[] = {0x8B, 0x00, 0x99, 0xC1, 0xEA, (unsigned char)(32 - k), 0x01, 0xD0, 0x25};
	std::memcpy(out + n, middle, sizeof middle);
	n += (int)sizeof middle;
	const uint32_t mask = (1u << k) - 1u;
	std::memcpy(out + n, &mask, 4);
	n += 4;
	// The bias has to be taken off before the next instruction, which reuses rdx for the
	// destination address.
	out[n++] = 0x29;
	out[n++] = 0xD0;
	out[n++] = 0x48;
	out[n++] = 0xBA;
	std::memcpy(out + n, &d, 8);
	n += 8;
	out[n++] = 0x89;
	out[n++] = 0x02;
	out[n++] = 0x5A;
	return n;
}

// Loads the int at slot into eax when the code runs. The upper half of rax is zero, so -1 comes
// back as 0xFFFFFFFF in the full register.
int code_return_func(unsigned char* out, const int* slot) {
	return Emit(out, T_return_func, {A(slot)});
}
// Both addresses are fixed in the code, so fn and arg must stay valid as long as it can run. What
// fn returns is not stored.
int code_addcall(unsigned char* out, const void* fn, const void* arg) {
	return Emit(out, T_addcall, {A(fn), A(arg)});
}
