// Structure-field and table loads, the host calls, and the result and compound-store templates
// (script/NativeCode.h).
//
// Globals: basic_patch_offset; native_cells (fault byte, the float result cell); the fault record's
// address, which the host calls test. Thread that compiles only.
#include "script/NativeBytes.h"
#include "script/ScriptRuntime.h"

using namespace native_detail;

namespace {

// Builds x86-64 machine code for structure and table loads, calls and result stores. The T_ arrays
// are byte patterns with gaps for operands, and the code_ functions pair a pattern with its
// operand list, pass both to Emit or EmitC3 and return the result. Operands are matched by
// position, so a list must follow the byte order of its pattern. Loads end in a memory cell or on
// the x87 stack; calls leave an int in eax or a float in st0, where the compound stores and result
// stores pick it up. Operand addresses are fixed when the code is built, but the index and pointer
// cells behind them are read on every run.
#define PUSHRDX 0x52
#define POPRDX 0x5A
#define PUSHRBX 0x53
#define POPRBX 0x5B
// A use of MOVRAX or MOVRDX takes one 64-bit operand from the list, and MOVEAX_IMM or ADDEAX_IMM
// one 32-bit operand. Adding or dropping one in a pattern means changing the list of the matching
// code_ function at the same position.
#define MOVRAX 0x48, 0xB8, PH64
#define MOVRDX 0x48, 0xBA, PH64
#define XORRAX 0x48, 0x31, 0xC0
#define XORRBX 0x48, 0x31, 0xDB
#define MOVEAX_IMM 0xB8, PH32
#define ADDEAX_IMM 0x05, PH32

// - structure fields into a cell: index (with stride 4S) and field address B + 4o folded in
#define SV_PLAIN(...)                                                                                                  \
	PUSHRDX, MOVRAX, 0x8B, 0x10, XORRAX, MOVEAX_IMM, 0x0F, 0xAF, 0xC2, MOVRDX, __VA_ARGS__, MOVRDX, 0xD9, 0x1A, POPRDX
// The guard's argument is the body's length up to its RET: 1+10+2+3+5+3+10+3+10+2+1 = 50, so it
// has to move with any change to the body. The body multiplies the index by a stride in bytes and
// reads at rdx+rax unscaled. With S = 3, o = 1 and index 2, eax is 12*2 = 24 and rdx is B+4, which
// reads byte 28, the int at 2*3+1 = 7. The product is 32 bits wide and zero-extended, so a
// negative one would reach far upwards instead of back.
const unsigned char T_floatstructvalueint[] = {GUARD_CELL_ZERO(50), SV_PLAIN(0xDB, 0x04, 0x02), RET};
const unsigned char T_floatstructvaluefloat[] = {GUARD_CELL_ZERO(50), SV_PLAIN(0xD9, 0x04, 0x02), RET};
#define SV_P(...)                                                                                                      \
	PUSHRDX, PUSHRBX, MOVRAX, 0x8B, 0x10, XORRAX, MOVEAX_IMM, 0x0F, 0xAF, 0xC2, MOVRDX, ADDEAX_IMM, 0x48, 0x8B, 0x1A,  \
	    MOVRDX, __VA_ARGS__, 0xD9, 0x1A, POPRBX, POPRDX
// The block's address is itself read from a cell at run time (mov rbx, [rdx]), so the code follows
// the pointer when it changes. The field offset therefore can't be folded into an address; it is
// added to the product, and the read scales by 4 (SIB byte 83). S and o stay in elements here: S =
// 3, o = 1, index 2 gives eax = 7 and a read at rbx+28. The second saved register makes up part of
// the 60 bytes.
const unsigned char T_floatstructvalueint_p[] = {GUARD_CELL_ZERO(60), SV_P(0xDB, 0x04, 0x83), RET};
const unsigned char T_floatstructvaluefloat_p[] = {GUARD_CELL_ZERO(60), SV_P(0xD9, 0x04, 0x83), RET};
// For element 0 the field address is a constant, so there is no index, no multiply and no guard:
// one load through rax, then one store through rax.
const unsigned char T_floatstructvalueintzero[] = {MOVRAX, 0xDB, 0x00, MOVRAX, 0xD9, 0x18, RET};
const unsigned char T_floatstructvaluefloatzero[] = {MOVRAX, 0xD9, 0x00, MOVRAX, 0xD9, 0x18, RET};
#define SV_PZERO_HEAD PUSHRBX, MOVRAX, 0x48, 0x8B, 0x18, XORRAX, MOVEAX_IMM
// The pointer is still read at run time, but eax is simply the field offset. Moving it into eax
// zero-extends it, so it must not be negative: -1 would become element 4294967295.
const unsigned char T_floatstructvalueint_pzero[] = {SV_PZERO_HEAD, 0xDB, 0x04, 0x83, MOVRAX, 0xD9, 0x18, POPRBX, RET};
const unsigned char T_floatstructvaluefloat_pzero[] = {SV_PZERO_HEAD, 0xD9, 0x04,   0x83, MOVRAX,
                                                       0xD9,          0x18, POPRBX, RET};

// - structure fields into an int: these hold imul eax, ebx (0F AF C3) and measure to the second C3
#define IV_HEAD PUSHRBX, MOVRAX, XORRBX, 0x8B, 0x18, XORRAX, MOVEAX_IMM, 0x0F, 0xAF, 0xC3, 0x48, 0xBB, PH64
// The store is A3, mov [address], eax, which takes a full 64-bit address without needing another
// register while eax holds the value. The body is 50 bytes up to its RET.
const unsigned char T_intstructvalueint[] = {GUARD_CELL_ZERO(50), IV_HEAD, 0x8B, 0x04, 0x03, 0xA3, PH64, POPRBX, RET};
// DB 08 is fisttp: it truncates towards zero whatever rounding mode the x87 control word holds,
// and pops the stack. So 2.9 stores 2 and -2.9 stores -2.
const unsigned char T_intstructvaluefloat[] = {
    GUARD_CELL_ZERO(53), IV_HEAD, 0xD9, 0x04, 0x03, MOVRAX, 0xDB, 0x08, POPRBX, RET};
const unsigned char T_intstructvalueint_p[] = {
    GUARD_CELL_ZERO(58), IV_HEAD, 0x48, 0x8B, 0x1B, ADDEAX_IMM, 0x8B, 0x04, 0x83, 0xA3, PH64, POPRBX, RET};
// Loading the pointer takes 3 bytes and adding the offset 5, so the guard's count is the plain
// form's 53 plus 8.
const unsigned char T_intstructvaluefloat_p[] = {
    GUARD_CELL_ZERO(61), IV_HEAD, 0x48, 0x8B, 0x1B, ADDEAX_IMM, 0xD9, 0x04, 0x83, MOVRAX, 0xDB, 0x08, POPRBX, RET};
// rbx serves for both addresses because eax carries the value between them; it is pushed and
// popped so that the surrounding code finds it unchanged.
const unsigned char T_intstructvalueintzero[] = {PUSHRBX, 0x48, 0xBB, PH64, 0x8B,   0x03, 0x48,
                                                 0xBB,    PH64, 0x89, 0x03, POPRBX, RET};
const unsigned char T_intstructvaluefloatzero[] = {MOVRAX, 0xD9, 0x00, MOVRAX, 0xDB, 0x08, RET};
const unsigned char T_intstructvalueint_pzero[] = {SV_PZERO_HEAD, 0x8B, 0x04, 0x83,   0x48, 0xBB,
                                                   PH64,          0x89, 0x03, POPRBX, RET};
// DB 0B is the same truncating fisttp, here through rbx, which is free again once the field has
// been loaded onto the x87 stack.
const unsigned char T_intstructvaluefloat_pzero[] = {SV_PZERO_HEAD, 0xD9, 0x04, 0x83,   0x48, 0xBB,
                                                     PH64,          0xDB, 0x0B, POPRBX, RET};

// - onto the x87 stack
#define FV_PLAIN(...)                                                                                                  \
	PUSHRBX, XORRAX, MOVEAX_IMM, 0x48, 0xBB, PH64, 0x0F, 0xAF, 0x03, 0x48, 0xBB, PH64, __VA_ARGS__, POPRBX
// Here the stride goes into eax first and the index is multiplied straight from memory (imul eax,
// [rbx]). That puts the stride operand before the index address, the reverse of the patterns that
// store to a cell. The value stays in st0, so whatever runs next has to consume it to keep the x87
// stack level.
const unsigned char T_fldstructvalueint[] = {GUARD_CELL_FLDZ(36), FV_PLAIN(0xDB, 0x04, 0x03), RET};
const unsigned char T_fldstructvaluefloat[] = {GUARD_CELL_FLDZ(36), FV_PLAIN(0xD9, 0x04, 0x03), RET};
#define FV_P(...)                                                                                                      \
	PUSHRBX, XORRAX, MOVEAX_IMM, 0x48, 0xBB, PH64, 0x0F, 0xAF, 0x03, 0x48, 0xBB, PH64, 0x48, 0x8B, 0x1B, ADDEAX_IMM,   \
	    __VA_ARGS__, POPRBX
const unsigned char T_fldstructvalueint_p[] = {GUARD_CELL_FLDZ(44), FV_P(0xDB, 0x04, 0x83), RET};
const unsigned char T_fldstructvaluefloat_p[] = {GUARD_CELL_FLDZ(44), FV_P(0xD9, 0x04, 0x83), RET};
const unsigned char T_fldstructvalueintzero[] = {MOVRAX, 0xDB, 0x00, RET};
const unsigned char T_fldstructvaluefloatzero[] = {MOVRAX, 0xD9, 0x00, RET};
const unsigned char T_fldstructvalueint_pzero[] = {SV_PZERO_HEAD, 0xDB, 0x04, 0x83, POPRBX, RET};
const unsigned char T_fldstructvaluefloat_pzero[] = {SV_PZERO_HEAD, 0xD9, 0x04, 0x83, POPRBX, RET};
// A1 loads eax from a 64-bit address, and the table is read at rbx+4*rax with no stride or offset.
// Index 5 reads byte 20 of the table.
const unsigned char T_fldtabintptr[] = {
    GUARD_CELL_FLDZ(27), PUSHRBX, XORRAX, 0xA1, PH64, 0x48, 0xBB, PH64, 0xDB, 0x04, 0x83, POPRBX, RET};
const unsigned char T_fldtabfloatptr[] = {
    GUARD_CELL_FLDZ(27), PUSHRBX, XORRAX, 0xA1, PH64, 0x48, 0xBB, PH64, 0xD9, 0x04, 0x83, POPRBX, RET};
const unsigned char T_fldtabintptr_p[] = {GUARD_CELL_FLDZ(30),
                                          PUSHRBX,
                                          XORRAX,
                                          0xA1,
                                          PH64,
                                          0x48,
                                          0xBB,
                                          PH64,
                                          0x48,
                                          0x8B,
                                          0x1B,
                                          0xDB,
                                          0x04,
                                          0x83,
                                          POPRBX,
                                          RET};
const unsigned char T_fldtabfloatptr_p[] = {GUARD_CELL_FLDZ(30),
                                            PUSHRBX,
                                            XORRAX,
                                            0xA1,
                                            PH64,
                                            0x48,
                                            0xBB,
                                            PH64,
                                            0x48,
                                            0x8B,
                                            0x1B,
                                            0xD9,
                                            0x04,
                                            0x83,
                                            POPRBX,
                                            RET};
// The byte is widened with movzx, so characters count as 0 to 255: 0xE9 loads as 233, not as a
// negative number. It then goes through a memory cell because fild takes its operand from memory.
// That cell keeps the character code as an int after the load.
const unsigned char T_fildstrptr[] = {GUARD_CELL_ZEROFLDZ(45),
                                      PUSHRBX,
                                      0x48,
                                      0xBB,
                                      PH64,
                                      XORRAX,
                                      0x48,
                                      0x8B,
                                      0x1B,
                                      0xA1,
                                      PH64,
                                      0x0F,
                                      0xB6,
                                      0x04,
                                      0x03,
                                      0x48,
                                      0xBB,
                                      PH64,
                                      0x89,
                                      0x03,
                                      0xDB,
                                      0x03,
                                      POPRBX,
                                      RET};

// - the float host call: the result goes from xmm0 through the return cell onto the x87 stack
const unsigned char T_addcallfloat[] = {0x57, 0x48, 0x83, 0xEC, 0x10, MOVRAX, 0x48, 0xBF, PH64, 0xFF, 0xD0, 0x48, 0xBF,
                                        PH64, 0xF3, 0x0F, 0x11, 0x07, 0xD9,   0x07, 0x48, 0x83, 0xC4, 0x10, 0x5F, RET};

// - the call of a script function through its entry: rdi the callee, rsi the caller, edx the line; an int result
// stays in eax, a float one goes from xmm0 through the return cell onto the x87 stack
const unsigned char T_scriptcall[] = {0x57, 0x48, 0x83, 0xEC, 0x10, MOVRAX, 0x48, 0xBF, PH64, 0x48, 0xBE,
                                      PH64, 0xBA, PH32, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x10, 0x5F, RET};
// The push and the sub take 24 bytes of stack, which the add and the pop give back in reverse
// order. rdi is saved because it carries an argument and the callee may overwrite it. x87 has no
// direct move from xmm0, hence the movss to the cell and the fld from it.
const unsigned char T_scriptcallfloat[] = {0x57, 0x48, 0x83, 0xEC, 0x10, MOVRAX, 0x48, 0xBF, PH64, 0x48, 0xBE,
                                           PH64, 0xBA, PH32, 0xFF, 0xD0, 0x48, 0xBF, PH64, 0xF3, 0x0F, 0x11,
                                           0x07, 0xD9, 0x07, 0x48, 0x83, 0xC4, 0x10, 0x5F, RET};

// - the call of a host function, then the fault record's test: taken, the cold entry (through r11: rax is the
// host's) with the caller (rdi), the line (esi) and the result (edx, or xmm0 as it came), which it gives back.
// The pending forms test the fault byte first, and record its fault through their own cold entry.
#define HOST_PENDING                                                                                                   \
	0x49, 0xBB, PH64, 0x41, 0x80, 0x3B, 0x00, 0x74, 0x1C, 0x48, 0xBF, PH64, 0xBE, PH32, 0x49, 0xBB, PH64, 0x41, 0xFF, 0xD3
// The last instruction compares the 64-bit fault record with zero, and the jump that uses its
// flags opens the tail macro. Nothing that changes flags may come between the two. The test works
// through rcx, so the host's result in eax or xmm0 survives it.
#define HOST_CALL MOVRAX, 0x48, 0xBF, PH64, 0xFF, 0xD0, MOVRCX, 0x48, 0x83, 0x39, 0x00
// A null record jumps over 0x1E = 30 bytes: 2 for mov edx, eax, then 10+5+10 for the loads and 3
// for the call. It lands on the stack release with the host's eax intact; on the other path eax is
// what the cold entry returned.
#define HOST_INT_TAIL                                                                                                  \
	0x74, 0x1E, 0x89, 0xC2, 0x48, 0xBF, PH64, 0xBE, PH32, 0x49, 0xBB, PH64, 0x41, 0xFF, 0xD3, 0x48, 0x83, 0xC4, 0x10,  \
	    0x5F, RET
// The jump is 0x1C = 28 bytes, since the result already sits in xmm0 and needs no move. Both paths
// meet at the load of the cell's address, so a value given back by the cold entry reaches the x87
// stack the same way as the host's own.
#define HOST_FLOAT_TAIL                                                                                                \
	0x74, 0x1C, 0x48, 0xBF, PH64, 0xBE, PH32, 0x49, 0xBB, PH64, 0x41, 0xFF, 0xD3, 0x48, 0xBF, PH64, 0xF3, 0x0F, 0x11,  \
	    0x07, 0xD9, 0x07, 0x48, 0x83, 0xC4, 0x10, 0x5F, RET
const unsigned char T_hostcall[] = {0x57, 0x48, 0x83, 0xEC, 0x10, HOST_CALL, HOST_INT_TAIL};
const unsigned char T_hostcallfloat[] = {0x57, 0x48, 0x83, 0xEC, 0x10, HOST_CALL, HOST_FLOAT_TAIL};
// The pending test comes after the stack is set up and before rax and rdi are loaded, so its own
// call can't spoil the host call's operands. When the byte is zero it jumps 0x1C = 28 bytes. In
// either case control then goes on into the host call.
const unsigned char T_hostcallpending[] = {0x57, 0x48, 0x83, 0xEC, 0x10, HOST_PENDING, HOST_CALL, HOST_INT_TAIL};
const unsigned char T_hostcallfloatpending[] = {0x57, 0x48, 0x83, 0xEC, 0x10, HOST_PENDING, HOST_CALL, HOST_FLOAT_TAIL};
#undef HOST_FLOAT_TAIL
#undef HOST_INT_TAIL
#undef HOST_CALL
#undef HOST_PENDING

// - compound stores and call results
const unsigned char T_addfstp[] = {MOVRAX, 0xD8, 0x00, 0xD9, 0x18, RET};
// The int cell is added to st0 as a floating value and the sum is truncated afterwards, not the
// addend first. With 5 in the cell and -0.5 in st0 the sum is 4.5 and the cell becomes 4.
const unsigned char T_addfistp[] = {MOVRAX, 0xDA, 0x00, 0xDB, 0x08, RET};
// D8 28 is the reversed subtraction, memory minus st0, so the cell is the left operand: 10 in the
// cell and 2.75 in st0 store 7.25. The int form below does the same with DA 28 and then truncates,
// storing 7.
const unsigned char T_subfstp[] = {MOVRAX, 0xD8, 0x28, 0xD9, 0x18, RET};
const unsigned char T_subfistp[] = {MOVRAX, 0xDA, 0x28, 0xDB, 0x08, RET};
const unsigned char T_float_return_float[] = {MOVRAX, 0xD9, 0x18, RET};
// The destination doubles as scratch space: eax is written there as an int, loaded with fild, and
// the same four bytes are overwritten with the float. An int beyond 24 significant bits is
// rounded, so 16777217 becomes 16777216. The address goes into rbx because rax holds the result.
const unsigned char T_int_return_float[] = {PUSHRBX, 0x48, 0xBB, PH64, 0x89, 0x03, 0xDB, 0x03, 0xD9, 0x1B, POPRBX, RET};
const unsigned char T_float_return_int[] = {MOVRAX, 0xDB, 0x08, RET};
const unsigned char T_int_return_int[] = {PUSHRBX, 0x48, 0xBB, PH64, 0x89, 0x03, POPRBX, RET};
// The cell keeps the int and the same value is left in st0, so the caller must supply a cell that
// may be overwritten.
const unsigned char T_int_return_stack[] = {PUSHRBX, 0x48, 0xBB, PH64, 0x89, 0x03, 0xDB, 0x03, POPRBX, RET};

Op FieldAt(const void* block, int o) {
	// The offset is widened before the multiply, so 4*o can't overflow int. For o = 3 the result
	// is block+12. The address ends up as a constant in the code, so the block must stay where it
	// is for as long as that code runs.
	return A((const unsigned char*)block + 4 * (intptr_t)o);
}
// Keeps the bit pattern, so -1 becomes 0xFFFFFFFF. Callers that pass 4 * S multiply as int first,
// so S has to stay below 536870912.
uint32_t U(int v) {
	return (uint32_t)v;
}

} // namespace

// the guard's operands come first: index, count, fault, destination zeroed
#define ZERO_GUARD(I, C, D) A(I), A(C), Fault(), A(D)
// No destination here: on these paths the value belongs on the x87 stack, so the list has three
// guard operands instead of four.
#define FLDZ_GUARD(I, C) A(I), A(C), Fault()

int code_floatstructvalueint(unsigned char* out, float* D, const int* B, int o, const int* I, int S, const int* C) {
	// The index and D appear twice, once for the guard and once for the body, because the body
	// loads its own addresses. The stride is passed in bytes: S = 3 gives 12.
	return Emit(out, T_floatstructvalueint, {ZERO_GUARD(I, C, D), A(I), I32(U(4 * S)), FieldAt(B, o), A(D)});
}
int code_floatstructvaluefloat(unsigned char* out, float* D, const float* B, int o, const int* I, int S, const int* C) {
	return Emit(out, T_floatstructvaluefloat, {ZERO_GUARD(I, C, D), A(I), I32(U(4 * S)), FieldAt(B, o), A(D)});
}
int code_floatstructvalueint_p(unsigned char* out, float* D, int* const* P, int o, const int* I, int S, const int* C) {
	// The stride is passed unscaled, unlike the plain form, because the read itself multiplies by
	// 4. Passing 4 * S here would scale it twice.
	return Emit(out, T_floatstructvalueint_p, {ZERO_GUARD(I, C, D), A(I), I32(U(S)), A(P), I32(U(o)), A(D)});
}
int code_floatstructvaluefloat_p(unsigned char* out, float* D, float* const* P, int o, const int* I, int S,
                                 const int* C) {
	return Emit(out, T_floatstructvaluefloat_p, {ZERO_GUARD(I, C, D), A(I), I32(U(S)), A(P), I32(U(o)), A(D)});
}
int code_floatstructvalueintzero(unsigned char* out, float* D, const int* B, int o) {
	return Emit(out, T_floatstructvalueintzero, {FieldAt(B, o), A(D)});
}
int code_floatstructvaluefloatzero(unsigned char* out, float* D, const float* B, int o) {
	return Emit(out, T_floatstructvaluefloatzero, {FieldAt(B, o), A(D)});
}
int code_floatstructvalueint_pzero(unsigned char* out, float* D, int* const* P, int o) {
	return Emit(out, T_floatstructvalueint_pzero, {A(P), I32(U(o)), A(D)});
}
int code_floatstructvaluefloat_pzero(unsigned char* out, float* D, float* const* P, int o) {
	return Emit(out, T_floatstructvaluefloat_pzero, {A(P), I32(U(o)), A(D)});
}

// The guarded int loads go through EmitC3 because the imul ends in the byte C3, which is also the
// RET opcode. The zero-index int loads have no such multiply and use Emit.
int code_intstructvalueint(unsigned char* out, int* D, const int* B, int o, const int* I, int S, const int* C) {
	return EmitC3(out, T_intstructvalueint, {ZERO_GUARD(I, C, D), A(I), I32(U(4 * S)), FieldAt(B, o), A(D)});
}
int code_intstructvaluefloat(unsigned char* out, int* D, const float* B, int o, const int* I, int S, const int* C) {
	return EmitC3(out, T_intstructvaluefloat, {ZERO_GUARD(I, C, D), A(I), I32(U(4 * S)), FieldAt(B, o), A(D)});
}
int code_intstructvalueint_p(unsigned char* out, int* D, int* const* P, int o, const int* I, int S, const int* C) {
	return EmitC3(out, T_intstructvalueint_p, {ZERO_GUARD(I, C, D), A(I), I32(U(S)), A(P), I32(U(o)), A(D)});
}
int code_intstructvaluefloat_p(unsigned char* out, int* D, float* const* P, int o, const int* I, int S, const int* C) {
	return EmitC3(out, T_intstructvaluefloat_p, {ZERO_GUARD(I, C, D), A(I), I32(U(S)), A(P), I32(U(o)), A(D)});
}
int code_intstructvalueintzero(unsigned char* out, int* D, const int* B, int o) {
	return Emit(out, T_intstructvalueintzero, {FieldAt(B, o), A(D)});
}
int code_intstructvaluefloatzero(unsigned char* out, int* D, const float* B, int o) {
	return Emit(out, T_intstructvaluefloatzero, {FieldAt(B, o), A(D)});
}
int code_intstructvalueint_pzero(unsigned char* out, int* D, int* const* P, int o) {
	return Emit(out, T_intstructvalueint_pzero, {A(P), I32(U(o)), A(D)});
}
int code_intstructvaluefloat_pzero(unsigned char* out, int* D, float* const* P, int o) {
	return Emit(out, T_intstructvaluefloat_pzero, {A(P), I32(U(o)), A(D)});
}

int code_fldstructvalueint(unsigned char* out, const int* B, int o, const int* I, int S, const int* C) {
	// Stride before index, as the pattern multiplies from memory; swapping the two would put an
	// address into the 32-bit gap.
	return Emit(out, T_fldstructvalueint, {FLDZ_GUARD(I, C), I32(U(4 * S)), A(I), FieldAt(B, o)});
}
int code_fldstructvaluefloat(unsigned char* out, const float* B, int o, const int* I, int S, const int* C) {
	return Emit(out, T_fldstructvaluefloat, {FLDZ_GUARD(I, C), I32(U(4 * S)), A(I), FieldAt(B, o)});
}
int code_fldstructvalueint_p(unsigned char* out, int* const* P, int o, const int* I, int S, const int* C) {
	return Emit(out, T_fldstructvalueint_p, {FLDZ_GUARD(I, C), I32(U(S)), A(I), A(P), I32(U(o))});
}
int code_fldstructvaluefloat_p(unsigned char* out, float* const* P, int o, const int* I, int S, const int* C) {
	return Emit(out, T_fldstructvaluefloat_p, {FLDZ_GUARD(I, C), I32(U(S)), A(I), A(P), I32(U(o))});
}
int code_fldstructvalueintzero(unsigned char* out, const int* B, int o) {
	return Emit(out, T_fldstructvalueintzero, {FieldAt(B, o)});
}
int code_fldstructvaluefloatzero(unsigned char* out, const float* B, int o) {
	return Emit(out, T_fldstructvaluefloatzero, {FieldAt(B, o)});
}
int code_fldstructvalueint_pzero(unsigned char* out, int* const* P, int o) {
	return Emit(out, T_fldstructvalueint_pzero, {A(P), I32(U(o))});
}
int code_fldstructvaluefloat_pzero(unsigned char* out, float* const* P, int o) {
	return Emit(out, T_fldstructvaluefloat_pzero, {A(P), I32(U(o))});
}
int code_fldtabintptr(unsigned char* out, const int* B, const int* I, const int* C) {
	return Emit(out, T_fldtabintptr, {FLDZ_GUARD(I, C), A(I), A(B)});
}
int code_fldtabfloatptr(unsigned char* out, const float* B, const int* I, const int* C) {
	return Emit(out, T_fldtabfloatptr, {FLDZ_GUARD(I, C), A(I), A(B)});
}
int code_fldtabintptr_p(unsigned char* out, int* const* P, const int* I, const int* C) {
	return Emit(out, T_fldtabintptr_p, {FLDZ_GUARD(I, C), A(I), A(P)});
}
int code_fldtabfloatptr_p(unsigned char* out, float* const* P, const int* I, const int* C) {
	return Emit(out, T_fldtabfloatptr_p, {FLDZ_GUARD(I, C), A(I), A(P)});
}
int code_fildstrptr(unsigned char* out, int* W, char* const* P, const int* I, const int* C) {
	// W is both the cell given to the guard and the one the character goes through. The pointer
	// cell precedes the index in the body, the other way round from the table loads.
	return Emit(out, T_fildstrptr, {ZERO_GUARD(I, C, W), A(P), A(I), A(W)});
}

int code_addcallfloat(unsigned char* out, const void* fn, const void* arg) {
	// The return cell is shared by the float calls, but its value is loaded straight after being
	// written, so it carries nothing from one call to the next.
	return Emit(out, T_addcallfloat, {A(fn), A(arg), A(native_cells.returnFloat)});
}

int code_hostcall(unsigned char* out, const void* fn, const void* arg, const Fonction* caller, int line, bool pending) {
	// Six operands in the order of the call and its int tail. The record is passed as the address
	// of the variable, so its current value is tested after the call rather than the one at build
	// time.
	const Op call[] = {A(fn), A(arg), A(&SCRIPT_RUNTIME_ERROR), A(caller), I32((uint32_t)line),
	                   A((const void*)&NativeHostFaultedInt)};
	if (!pending) return Emit(out, T_hostcall, {call[0], call[1], call[2], call[3], call[4], call[5]});
	// The caller and line appear twice because the pending part and the fault tail load their own
	// arguments, and a call in between may have overwritten rdi and rsi.
	return Emit(out, T_hostcallpending, {Fault(), A(caller), I32((uint32_t)line), A((const void*)&NativeHostPending),
	                                     call[0], call[1], call[2], call[3], call[4], call[5]});
}
int code_hostcallfloat(unsigned char* out, const void* fn, const void* arg, const Fonction* caller, int line,
                       bool pending) {
	// The return cell comes last because the float tail uses it after the fault test, on both
	// paths.
	const Op call[] = {A(fn),
	                   A(arg),
	                   A(&SCRIPT_RUNTIME_ERROR),
	                   A(caller),
	                   I32((uint32_t)line),
	                   A((const void*)&NativeHostFaultedFloat),
	                   A(native_cells.returnFloat)};
	if (!pending) return Emit(out, T_hostcallfloat, {call[0], call[1], call[2], call[3], call[4], call[5], call[6]});
	return Emit(out, T_hostcallfloatpending,
	            {Fault(), A(caller), I32((uint32_t)line), A((const void*)&NativeHostPending), call[0], call[1], call[2],
	             call[3], call[4], call[5], call[6]});
}

int code_scriptcall(unsigned char* out, const void* fn, const Fonction* callee, const Fonction* caller, int line) {
	return Emit(out, T_scriptcall, {A(fn), A(callee), A(caller), I32((uint32_t)line)});
}
int code_scriptcallfloat(unsigned char* out, const void* fn, const Fonction* callee, const Fonction* caller,
                         int line) {
	return Emit(out, T_scriptcallfloat, {A(fn), A(callee), A(caller), I32((uint32_t)line), A(native_cells.returnFloat)});
}

int code_addfstp(unsigned char* out, float* R) {
	return Emit(out, T_addfstp, {A(R)});
}
int code_addfistp(unsigned char* out, int* R) {
	return Emit(out, T_addfistp, {A(R)});
}
int code_subfstp(unsigned char* out, float* R) {
	return Emit(out, T_subfstp, {A(R)});
}
int code_subfistp(unsigned char* out, int* R) {
	return Emit(out, T_subfistp, {A(R)});
}
int code_float_return_float(unsigned char* out, float* R) {
	return Emit(out, T_float_return_float, {A(R)});
}
int code_int_return_float(unsigned char* out, float* R) {
	return Emit(out, T_int_return_float, {A(R)});
}
int code_float_return_int(unsigned char* out, int* R) {
	return Emit(out, T_float_return_int, {A(R)});
}
int code_int_return_int(unsigned char* out, int* R) {
	return Emit(out, T_int_return_int, {A(R)});
}
int code_int_return_stack(unsigned char* out, int* R) {
	return Emit(out, T_int_return_stack, {A(R)});
}
// A float call already leaves its result in st0, so nothing is written and the length is 0.
int code_float_return_stack(unsigned char*) {
	return 0;
}
