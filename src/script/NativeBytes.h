// Byte spellings of the x86-64 instructions the templates are written in, and the copy-and-patch step
// every emitter shares. Private to the native back end's files; thread that compiles only.
#pragma once

#include "script/NativeCode.h"

#include <cstdint>
#include <initializer_list>

#define PH64 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11
#define PH32 0x44, 0x33, 0x22, 0x11
#define UNIT(...) 0x48, 0xB8, PH64, __VA_ARGS__ // mov rax, X; op dword [rax]
#define MOVEAX_ABS 0xA1, PH64                   // mov eax, dword [X]
#define MOVABS_EAX 0xA3, PH64                   // mov dword [X], eax
#define MOVRBX 0x48, 0xBB, PH64                 // mov rbx, X
#define MOVRCX 0x48, 0xB9, PH64                 // mov rcx, X
// x87 operations on dword [rax]
#define FLD 0xD9, 0x00
#define FILD 0xDB, 0x00
#define FST 0xD9, 0x10
#define FSTP 0xD9, 0x18
#define FIST 0xDB, 0x10
#define FISTTP 0xDB, 0x08
#define FADD 0xD8, 0x00
#define FSUB 0xD8, 0x20
#define FMUL 0xD8, 0x08
#define FDIV 0xD8, 0x30
#define FIADD 0xDA, 0x00
#define FISUB 0xDA, 0x20
#define FIMUL 0xDA, 0x08
#define FIDIV 0xDA, 0x30
#define FABS 0xD9, 0xE1
#define FCHS 0xD9, 0xE0
#define FSQRT 0xD9, 0xFA
#define FSIN 0xD9, 0xFE
#define FCOS 0xD9, 0xFF
#define RET 0xC3

// The index guard, after the index was read into eax: compare it unsigned with the count cell; out of
// range set the fault byte, put a zero in eax (int forms) or on the x87 stack (x87 forms) and jump
// over the access (skip bytes) to the store. Placeholders: the count cell, then the fault byte.
#define GUARD_HEAD 0x49, 0xBB, PH64, 0x41, 0x3B, 0x03, 0x72, 0x12, 0x49, 0xBB, PH64, 0x41, 0xC6, 0x03, 0x01
#define GUARD_INT(skip) GUARD_HEAD, 0x31, 0xC0, 0xEB, skip // xor eax, eax; jmp
#define GUARD_X87(skip) GUARD_HEAD, 0xD9, 0xEE, 0xEB, skip // fldz; jmp

namespace native_detail {

// one operand of a template: a 64-bit address or value, or a 32-bit immediate
struct Op {
	uint64_t value;
	bool wide;
};
inline Op A(const void* p) {
	return {(uint64_t)(uintptr_t)p, true};
}
inline Op I32(uint32_t v) {
	return {v, false};
}
// the cell generated code sets when a guarded index is out of range
inline Op Fault() {
	native_statement_guarded = true;
	return A(native_cells.fault);
}

// copies the template's first n bytes and fills the placeholders in order; returns n
int EmitLength(unsigned char* out, const unsigned char* tmpl, int n, std::initializer_list<Op> ops);
// the template up to its first C3
inline int Emit(unsigned char* out, const unsigned char* tmpl, std::initializer_list<Op> ops) {
	return EmitLength(out, tmpl, code_sizeoperation(tmpl), ops);
}
// the template up to its second C3, for code that holds the byte C3 (imul eax, ebx)
inline int EmitC3(unsigned char* out, const unsigned char* tmpl, std::initializer_list<Op> ops) {
	return EmitLength(out, tmpl, code_sizeoperationC3(tmpl), ops);
}

} // namespace native_detail

// [SECTION] Index guards placed in front of a template's own code
// The index (a cell read again here, or rax) is compared unsigned with the count cell; out of range
// the fault byte is set, the form's zero is produced and the template's code (skip bytes) is jumped
// over. Placeholders: the index cell (cell forms), the count cell, the fault byte, then the
// destination of the zeroing forms.
#define GUARD_CELL_HEAD(over)                                                                                          \
	0x49, 0xBB, PH64, 0x45, 0x8B, 0x1B, 0x49, 0xBA, PH64, 0x45, 0x3B, 0x1A, 0x72, over, 0x49, 0xBA, PH64, 0x41, 0xC6,  \
	    0x02, 0x01
// stores: nothing is written
#define GUARD_CELL_SKIP(skip) GUARD_CELL_HEAD(0x10), 0xEB, skip
// x87 loads: 0 is pushed
#define GUARD_CELL_FLDZ(skip) GUARD_CELL_HEAD(0x12), 0xD9, 0xEE, 0xEB, skip
// loads into a cell: the destination gets 0
#define GUARD_CELL_ZERO(skip) GUARD_CELL_HEAD(0x21), 0x49, 0xBA, PH64, 0x41, 0xC7, 0x02, 0, 0, 0, 0, 0xEB, skip
// the character load: the scratch cell gets 0 and 0 is pushed
#define GUARD_CELL_ZEROFLDZ(skip)                                                                                      \
	GUARD_CELL_HEAD(0x23), 0x49, 0xBA, PH64, 0x41, 0xC7, 0x02, 0, 0, 0, 0, 0xD9, 0xEE, 0xEB, skip
// the index in rax (all 64 bits), stores: nothing is written
#define GUARD_RAX_SKIP(skip)                                                                                           \
	0x49, 0xBA, PH64, 0x45, 0x8B, 0x12, 0x4C, 0x39, 0xD0, 0x72, 0x10, 0x49, 0xBA, PH64, 0x41, 0xC6, 0x02, 0x01, 0xEB,  \
	    skip
