// Stores into table elements and structure fields (script/NativeCode.h). Each code_p_* twin writes
// the bytes of its plain twin.
//
// Globals: basic_patch_offset; native_cells (fault byte, the scratch cell of float-to-int stores).
// Thread that compiles only.
#include "script/NativeBytes.h"

using namespace native_detail;

namespace {

// mov rax, imm64: ten bytes, the last eight a hole for an address. The address is fixed when the
// code is written, while what lies at it is read when the code runs. Emit's list gives the
// addresses in the order the holes stand in the template, so moving a MOVRAX inside a template
// means moving its entry in the matching list.
#define MOVRAX 0x48, 0xB8, PH64
// the element address into rdx
#define ADDR_CHAR_CELL 0x52, MOVRAX, 0x48, 0x8B, 0x10, 0x48, 0x31, 0xC0, 0xA1, PH64, 0x48, 0x01, 0xC2
// push rdx; mov rdx, rax; mov rax, T; add rdx, [rax]. The index has to leave rax before rax takes
// the address of the table's cell. All 64 bits are copied, so the upper half of rax must be zero
// on entry, as any write to eax leaves it.
#define ADDR_CHAR_EAX 0x52, 0x48, 0x89, 0xC2, MOVRAX, 0x48, 0x03, 0x10
#define ADDR_INT_CELL                                                                                                  \
	0x52, 0x48, 0x31, 0xC0, 0xA1, PH64, 0x48, 0xC1, 0xE0, 0x02, 0x48, 0x89, 0xC2, MOVRAX, 0x48, 0x03, 0x10
// The same address in the same 33 bytes as ADDR_INT_CELL, but the index is copied to rdx first and
// shifted there.
#define ADDR_INTF_CELL                                                                                                 \
	0x52, 0x48, 0x31, 0xC0, 0xA1, PH64, 0x48, 0x89, 0xC2, 0x48, 0xC1, 0xE2, 0x02, MOVRAX, 0x48, 0x03, 0x10
// The index is copied from rax and scaled by 4 in rdx, 21 bytes against 33 when it is read from a
// cell. As with ADDR_CHAR_EAX, a dirty upper half of rax would end up in the address.
#define ADDR_EAX4 0x52, 0x48, 0x89, 0xC2, 0x48, 0xC1, 0xE2, 0x02, MOVRAX, 0x48, 0x03, 0x10
// The index goes through rax straight into edx, which clears the upper half of rdx, so the shift
// by 2 works on an unsigned 32-bit index. Holes: I, then T.
#define ADDR_FLOATI_CELL 0x52, 0x48, 0x31, 0xD2, MOVRAX, 0x8B, 0x10, 0x48, 0xC1, 0xE2, 0x02, MOVRAX, 0x48, 0x03, 0x10
#define ADDR_FLOATF_CELL 0x52, MOVRAX, 0x48, 0x31, 0xD2, 0x8B, 0x10, 0x48, 0xC1, 0xE2, 0x02, MOVRAX, 0x48, 0x03, 0x10
// push rdx; xor rdx, rdx; mov edx, S; imul rdx, rax; shl rdx, 2. S is the stride in 4-byte units:
// index 3 with S = 6 gives 3 * 6 * 4 = 72 bytes. Its hole is 32 bits wide, so the list needs I32
// there and not A. No base is added yet; the templates do that once rax is free.
#define STRUCT_ADDR_HEAD 0x52, 0x48, 0x31, 0xD2, 0xBA, PH32, 0x48, 0x0F, 0xAF, 0xD0, 0x48, 0xC1, 0xE2, 0x02
// the value: an int, or a float truncated through the scratch cell, into al / eax
#define VAL_INT_BYTE MOVRAX, 0x8A, 0x00
// fld dword [V]; fisttp dword [scratch]; mov al, [scratch]. fisttp drops the fraction whatever
// rounding mode is set, so -1.5 gives -1 and al gets 255. It also pops, which leaves the x87 stack
// as deep as before. The scratch address fills two holes, one for the write and one for the read
// back.
#define VAL_FLOAT_BYTE MOVRAX, 0xD9, 0x00, MOVRAX, 0xDB, 0x08, MOVRAX, 0x8A, 0x00
// mov eax, [rax] is as long as the byte load, so the value part takes 12 bytes in both the char
// and the int templates.
#define VAL_INT_WORD MOVRAX, 0x8B, 0x00
// 36 bytes against 12 for an int value. Those 24 extra bytes are the whole difference between the
// skip counts of the int and float versions of a store, such as 48 and 72.
#define VAL_FLOAT_WORD MOVRAX, 0xD9, 0x00, MOVRAX, 0xDB, 0x08, MOVRAX, 0x8B, 0x00

// The skip count is the length from the push of rdx through its pop: 29 for the address, 12 for
// the value, 2 for the store, 1 for the pop, 44 in all. A skipped store therefore lands on RET
// with neither push nor pop run, and the stack stays balanced. A change to any macro used here
// needs the count worked out again. 88 02 is mov [rdx], al, which keeps the low 8 bits: 300 is
// stored as 44.
const unsigned char T_storechardii[] = {GUARD_CELL_SKIP(44), ADDR_CHAR_CELL, VAL_INT_BYTE, 0x88, 0x02, 0x5A, RET};
// 17 + 12 + 2 + 1 = 32. The index comes in rax, so nothing ahead of this code may leave another
// value there.
const unsigned char T_storeeaxchardi[] = {GUARD_RAX_SKIP(32), ADDR_CHAR_EAX, VAL_INT_BYTE, 0x88, 0x02, 0x5A, RET};
// 29 + 36 + 2 + 1 = 68. The fraction goes first and the low byte is taken after: 300.7 becomes
// 300, then 44.
const unsigned char T_storechardif[] = {GUARD_CELL_SKIP(68), ADDR_CHAR_CELL, VAL_FLOAT_BYTE, 0x88, 0x02, 0x5A, RET};
const unsigned char T_storeeaxchardf[] = {GUARD_RAX_SKIP(56), ADDR_CHAR_EAX, VAL_FLOAT_BYTE, 0x88, 0x02, 0x5A, RET};
// 33 + 12 + 2 + 1 = 48. 89 02 is mov [rdx], eax, a full 4-byte element.
const unsigned char T_storeintdii[] = {GUARD_CELL_SKIP(48), ADDR_INT_CELL, VAL_INT_WORD, 0x89, 0x02, 0x5A, RET};
const unsigned char T_storeeaxintdi[] = {GUARD_RAX_SKIP(36), ADDR_EAX4, VAL_INT_WORD, 0x89, 0x02, 0x5A, RET};
// 33 + 36 + 2 + 1 = 72.
const unsigned char T_storeintdif[] = {GUARD_CELL_SKIP(72), ADDR_INTF_CELL, VAL_FLOAT_WORD, 0x89, 0x02, 0x5A, RET};
const unsigned char T_storeeaxintdf[] = {GUARD_RAX_SKIP(60), ADDR_EAX4, VAL_FLOAT_WORD, 0x89, 0x02, 0x5A, RET};
// 00 02 is add [rdx], al, which reads, adds and writes the element in one instruction and wraps at
// 8 bits: 250 + 10 leaves 4. It is as long as the plain store, so the skip count stays 44.
const unsigned char T_addstorechardii[] = {GUARD_CELL_SKIP(44), ADDR_CHAR_CELL, VAL_INT_BYTE, 0x00, 0x02, 0x5A, RET};
const unsigned char T_addstoreeaxchardi[] = {GUARD_RAX_SKIP(32), ADDR_CHAR_EAX, VAL_INT_BYTE, 0x00, 0x02, 0x5A, RET};
const unsigned char T_addstorechardif[] = {GUARD_CELL_SKIP(68), ADDR_CHAR_CELL, VAL_FLOAT_BYTE, 0x00, 0x02, 0x5A, RET};
const unsigned char T_addstoreeaxchardf[] = {GUARD_RAX_SKIP(56), ADDR_CHAR_EAX, VAL_FLOAT_BYTE, 0x00, 0x02, 0x5A, RET};
// 01 02 is add [rdx], eax; the sum wraps at 32 bits.
const unsigned char T_addstoreintdii[] = {GUARD_CELL_SKIP(48), ADDR_INT_CELL, VAL_INT_WORD, 0x01, 0x02, 0x5A, RET};
const unsigned char T_addstoreeaxintdi[] = {GUARD_RAX_SKIP(36), ADDR_EAX4, VAL_INT_WORD, 0x01, 0x02, 0x5A, RET};
// The value is truncated before it is added: an element of -5 plus 2.9 becomes -5 + 2 = -3.
// T_addstoreintstructf adds first and truncates after, which gives -2 for the same numbers.
const unsigned char T_addstoreintdif[] = {GUARD_CELL_SKIP(72), ADDR_INTF_CELL, VAL_FLOAT_WORD, 0x01, 0x02, 0x5A, RET};
const unsigned char T_addstoreeaxintdf[] = {GUARD_RAX_SKIP(60), ADDR_EAX4, VAL_FLOAT_WORD, 0x01, 0x02, 0x5A, RET};
// 28 02 is sub [rdx], al, element minus value, wrapping at 8 bits: 3 - 5 leaves 254.
const unsigned char T_substorechardii[] = {GUARD_CELL_SKIP(44), ADDR_CHAR_CELL, VAL_INT_BYTE, 0x28, 0x02, 0x5A, RET};
const unsigned char T_substoreeaxchardi[] = {GUARD_RAX_SKIP(32), ADDR_CHAR_EAX, VAL_INT_BYTE, 0x28, 0x02, 0x5A, RET};
const unsigned char T_substorechardif[] = {GUARD_CELL_SKIP(68), ADDR_CHAR_CELL, VAL_FLOAT_BYTE, 0x28, 0x02, 0x5A, RET};
const unsigned char T_substoreeaxchardf[] = {GUARD_RAX_SKIP(56), ADDR_CHAR_EAX, VAL_FLOAT_BYTE, 0x28, 0x02, 0x5A, RET};
// 29 02 is sub [rdx], eax, the 32-bit counterpart of the byte subtraction.
const unsigned char T_substoreintdii[] = {GUARD_CELL_SKIP(48), ADDR_INT_CELL, VAL_INT_WORD, 0x29, 0x02, 0x5A, RET};
const unsigned char T_substoreeaxintdi[] = {GUARD_RAX_SKIP(36), ADDR_EAX4, VAL_INT_WORD, 0x29, 0x02, 0x5A, RET};
// Truncation comes first here too: 5 minus 2.9 is 5 - 2 = 3.
const unsigned char T_substoreintdif[] = {GUARD_CELL_SKIP(72), ADDR_INTF_CELL, VAL_FLOAT_WORD, 0x29, 0x02, 0x5A, RET};
const unsigned char T_substoreeaxintdf[] = {GUARD_RAX_SKIP(60), ADDR_EAX4, VAL_FLOAT_WORD, 0x29, 0x02, 0x5A, RET};
// fild dword [rax]; fstp dword [rdx]. The x87 unit converts the int, so no scratch cell is needed.
// Ints beyond 2^24 in size may be rounded to the nearest float: 16777217 is stored as 16777216 in
// the default rounding mode. 33 + 10 + 2 + 2 + 1 = 48.
const unsigned char T_storefloatdii[] = {
    GUARD_CELL_SKIP(48), ADDR_FLOATI_CELL, MOVRAX, 0xDB, 0x00, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_storeeaxfloatdi[] = {GUARD_RAX_SKIP(36), ADDR_EAX4, MOVRAX, 0xDB, 0x00, 0xD9, 0x1A, 0x5A, RET};
// D9 00 is fld in place of fild: the value cell holds a float and must not be read as an int. The
// two loads have the same length, so the count is again 48.
const unsigned char T_storefloatdif[] = {
    GUARD_CELL_SKIP(48), ADDR_FLOATF_CELL, MOVRAX, 0xD9, 0x00, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_storeeaxfloatdf[] = {GUARD_RAX_SKIP(36), ADDR_EAX4, MOVRAX, 0xD9, 0x00, 0xD9, 0x1A, 0x5A, RET};
// D8 02, fadd dword [rdx], sits between the load and the store; its two bytes raise the skip count
// from 48 to 50.
const unsigned char T_addstorefloatdii[] = {
    GUARD_CELL_SKIP(50), ADDR_FLOATI_CELL, MOVRAX, 0xDB, 0x00, 0xD8, 0x02, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_addstoreeaxfloatdi[] = {
    GUARD_RAX_SKIP(38), ADDR_EAX4, MOVRAX, 0xDB, 0x00, 0xD8, 0x02, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_addstorefloatdif[] = {
    GUARD_CELL_SKIP(50), ADDR_FLOATF_CELL, MOVRAX, 0xD9, 0x00, 0xD8, 0x02, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_addstoreeaxfloatdf[] = {
    GUARD_RAX_SKIP(38), ADDR_EAX4, MOVRAX, 0xD9, 0x00, 0xD8, 0x02, 0xD9, 0x1A, 0x5A, RET};
// Subtraction needs the element as the first operand, so fld dword [rdx] comes before fisub dword
// [rax], which takes the int value from memory. The result is element minus value. rax is loaded
// with the value's address beforehand and must keep it until the fisub.
const unsigned char T_substorefloatdii[] = {
    GUARD_CELL_SKIP(50), ADDR_FLOATI_CELL, MOVRAX, 0xD9, 0x02, 0xDA, 0x20, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_substoreeaxfloatdi[] = {
    GUARD_RAX_SKIP(38), ADDR_EAX4, MOVRAX, 0xD9, 0x02, 0xDA, 0x20, 0xD9, 0x1A, 0x5A, RET};
// D8 20, fsub dword [rax], reads the value as a float where the int version has DA 20.
const unsigned char T_substorefloatdif[] = {
    GUARD_CELL_SKIP(50), ADDR_FLOATF_CELL, MOVRAX, 0xD9, 0x02, 0xD8, 0x20, 0xD9, 0x1A, 0x5A, RET};
const unsigned char T_substoreeaxfloatdf[] = {
    GUARD_RAX_SKIP(38), ADDR_EAX4, MOVRAX, 0xD9, 0x02, 0xD8, 0x20, 0xD9, 0x1A, 0x5A, RET};
// The value is loaded onto the x87 stack before rax is reused for F. 48 01 C2 adds rax itself, so
// F is the address of the field in element 0, not a cell to read a pointer from as in the table
// templates. fisttp truncates straight into the field and needs no scratch cell. 17 + 10 + 2 + 10
// + 3 + 2 + 1 = 45.
const unsigned char T_storeintstructf[] = {
    GUARD_RAX_SKIP(45), STRUCT_ADDR_HEAD, MOVRAX, 0xD9, 0x00, MOVRAX, 0x48, 0x01, 0xC2, 0xDB, 0x0A, 0x5A, RET};
// fstp dword [rdx] replaces fisttp, so the float is stored with its fraction; the length does not
// change.
const unsigned char T_storefloatstructf[] = {
    GUARD_RAX_SKIP(45), STRUCT_ADDR_HEAD, MOVRAX, 0xD9, 0x00, MOVRAX, 0x48, 0x01, 0xC2, 0xD9, 0x1A, 0x5A, RET};
// fld value; fiadd dword [rdx]; fisttp dword [rdx]. The sum is formed with its fraction and
// truncated once at the end: -5 + 2.9 = -2.1 is stored as -2. The fiadd makes the body two bytes
// longer than the plain store, hence 47.
const unsigned char T_addstoreintstructf[] = {GUARD_RAX_SKIP(47),
                                              STRUCT_ADDR_HEAD,
                                              MOVRAX,
                                              0xD9,
                                              0x00,
                                              MOVRAX,
                                              0x48,
                                              0x01,
                                              0xC2,
                                              0xDA,
                                              0x02,
                                              0xDB,
                                              0x0A,
                                              0x5A,
                                              RET};
// The float field is added with fadd and written with fstp, so no truncation takes place.
const unsigned char T_addstorefloatstructf[] = {GUARD_RAX_SKIP(47),
                                                STRUCT_ADDR_HEAD,
                                                MOVRAX,
                                                0xD9,
                                                0x00,
                                                MOVRAX,
                                                0x48,
                                                0x01,
                                                0xC2,
                                                0xD8,
                                                0x02,
                                                0xD9,
                                                0x1A,
                                                0x5A,
                                                RET};
// The field must be loaded first, so F is added to rdx before rax takes the value's address, and
// the two holes swap places compared with the add. fild; fsub; fisttp: 5 - 2.9 = 2.1 is stored as
// 2, where the table version T_substoreintdif gives 3.
const unsigned char T_substoreintstructf[] = {GUARD_RAX_SKIP(47),
                                              STRUCT_ADDR_HEAD,
                                              MOVRAX,
                                              0x48,
                                              0x01,
                                              0xC2,
                                              0xDB,
                                              0x02,
                                              MOVRAX,
                                              0xD8,
                                              0x20,
                                              0xDB,
                                              0x0A,
                                              0x5A,
                                              RET};
// The same order as T_substoreintstructf, field first, with fld and fstp because the field is a
// float.
const unsigned char T_substorefloatstructf[] = {GUARD_RAX_SKIP(47),
                                                STRUCT_ADDR_HEAD,
                                                MOVRAX,
                                                0x48,
                                                0x01,
                                                0xC2,
                                                0xD9,
                                                0x02,
                                                MOVRAX,
                                                0xD8,
                                                0x20,
                                                0xD9,
                                                0x1A,
                                                0x5A,
                                                RET};

} // namespace

int code_storechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_storechardii, {A(I), A(C), Fault(), A(T), A(I), A(V)});
}
// Arguments pass through unchanged, so an edit to the plain function or its template reaches this
// one too.
int code_p_storechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_storechardii(out, T, I, V, C);
}
int code_storeeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_storeeaxchardi, {A(C), Fault(), A(T), A(V)});
}
int code_p_storeeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_storeeaxchardi(out, T, V, C);
}
// The scratch cell is listed twice, for the fisttp that writes it and the load that reads it back.
// Both entries must name the same cell.
int code_storechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_storechardif,
	            {A(I), A(C), Fault(), A(T), A(I), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_storechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_storechardif(out, T, I, V, C);
}
int code_storeeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_storeeaxchardf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_storeeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_storeeaxchardf(out, T, V, C);
}
int code_storeintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_storeintdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_storeintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_storeintdii(out, T, I, V, C);
}
// The same list as for the char store; the element size of 4 comes from the template alone.
int code_storeeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_storeeaxintdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_storeeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_storeeaxintdi(out, T, V, C);
}
// Eight holes: three in the guard, two in the address (I, then T), three in the truncation.
int code_storeintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_storeintdif,
	            {A(I), A(C), Fault(), A(I), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_storeintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_storeintdif(out, T, I, V, C);
}
int code_storeeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_storeeaxintdf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_storeeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_storeeaxintdf(out, T, V, C);
}
// The list matches code_storechardii because only the final opcode differs between the templates.
int code_addstorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_addstorechardii, {A(I), A(C), Fault(), A(T), A(I), A(V)});
}
int code_p_addstorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_addstorechardii(out, T, I, V, C);
}
int code_addstoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_addstoreeaxchardi, {A(C), Fault(), A(T), A(V)});
}
int code_p_addstoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_addstoreeaxchardi(out, T, V, C);
}
int code_addstorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_addstorechardif,
	            {A(I), A(C), Fault(), A(T), A(I), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_addstorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_addstorechardif(out, T, I, V, C);
}
// With the index in eax, six holes remain: the guard's two, the table and the three of the
// truncation.
int code_addstoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_addstoreeaxchardf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_addstoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_addstoreeaxchardf(out, T, V, C);
}
int code_addstoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_addstoreintdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_addstoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_addstoreintdii(out, T, I, V, C);
}
int code_addstoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_addstoreeaxintdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_addstoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_addstoreeaxintdi(out, T, V, C);
}
// The scratch cell holds only the truncated value; the sum is made directly in the table element.
int code_addstoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_addstoreintdif,
	            {A(I), A(C), Fault(), A(I), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_addstoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_addstoreintdif(out, T, I, V, C);
}
int code_addstoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_addstoreeaxintdf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_addstoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_addstoreeaxintdf(out, T, V, C);
}
int code_substorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_substorechardii, {A(I), A(C), Fault(), A(T), A(I), A(V)});
}
int code_p_substorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_substorechardii(out, T, I, V, C);
}
int code_substoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_substoreeaxchardi, {A(C), Fault(), A(T), A(V)});
}
int code_p_substoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_substoreeaxchardi(out, T, V, C);
}
int code_substorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_substorechardif,
	            {A(I), A(C), Fault(), A(T), A(I), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_substorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_substorechardif(out, T, I, V, C);
}
int code_substoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_substoreeaxchardf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_substoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_substoreeaxchardf(out, T, V, C);
}
int code_substoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_substoreintdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_substoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_substoreintdii(out, T, I, V, C);
}
int code_substoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_substoreeaxintdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_substoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_substoreeaxintdi(out, T, V, C);
}
int code_substoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_substoreintdif,
	            {A(I), A(C), Fault(), A(I), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_substoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_substoreintdif(out, T, I, V, C);
}
int code_substoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_substoreeaxintdf,
	            {A(C), Fault(), A(T), A(V), A(native_cells.tempValue), A(native_cells.tempValue)});
}
int code_p_substoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_substoreeaxintdf(out, T, V, C);
}
// V points to an int and the template reads it with fild. A(V) drops the pointer type, so the
// pairing of a function with its template is what keeps an int from being loaded as a float.
int code_storefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_storefloatdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_storefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_storefloatdii(out, T, I, V, C);
}
int code_storeeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_storeeaxfloatdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_storeeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_storeeaxfloatdi(out, T, V, C);
}
// No scratch cell in the list, unlike the float-to-int stores: the value goes from the x87 stack
// to the element as a float.
int code_storefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_storefloatdif, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_storefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_storefloatdif(out, T, I, V, C);
}
int code_storeeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_storeeaxfloatdf, {A(C), Fault(), A(T), A(V)});
}
int code_p_storeeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_storeeaxfloatdf(out, T, V, C);
}
int code_addstorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_addstorefloatdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_addstorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_addstorefloatdii(out, T, I, V, C);
}
int code_addstoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_addstoreeaxfloatdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_addstoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_addstoreeaxfloatdi(out, T, V, C);
}
int code_addstorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_addstorefloatdif, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_addstorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_addstorefloatdif(out, T, I, V, C);
}
int code_addstoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_addstoreeaxfloatdf, {A(C), Fault(), A(T), A(V)});
}
int code_p_addstoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_addstoreeaxfloatdf(out, T, V, C);
}
// The element is loaded before the value, yet V stays last in the list, since the element is
// reached through rdx and needs no hole of its own.
int code_substorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return Emit(out, T_substorefloatdii, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_substorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C) {
	return code_substorefloatdii(out, T, I, V, C);
}
int code_substoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return Emit(out, T_substoreeaxfloatdi, {A(C), Fault(), A(T), A(V)});
}
int code_p_substoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C) {
	return code_substoreeaxfloatdi(out, T, V, C);
}
int code_substorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return Emit(out, T_substorefloatdif, {A(I), A(C), Fault(), A(I), A(T), A(V)});
}
int code_p_substorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C) {
	return code_substorefloatdif(out, T, I, V, C);
}
int code_substoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return Emit(out, T_substoreeaxfloatdf, {A(C), Fault(), A(T), A(V)});
}
int code_p_substoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C) {
	return code_substoreeaxfloatdf(out, T, V, C);
}
// S goes into the code as a number, not as the address of a cell, so code written for one stride
// stays tied to it. V comes before F because the template loads the value first. The index is
// expected in eax.
int code_storeintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_storeintstructf, {A(C), Fault(), I32((uint32_t)S), A(V), A(F)});
}
int code_p_storeintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_storeintstructf(out, F, V, S, C);
}
int code_storefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_storefloatstructf, {A(C), Fault(), I32((uint32_t)S), A(V), A(F)});
}
int code_p_storefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_storefloatstructf(out, F, V, S, C);
}
int code_addstoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_addstoreintstructf, {A(C), Fault(), I32((uint32_t)S), A(V), A(F)});
}
int code_p_addstoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_addstoreintstructf(out, F, V, S, C);
}
int code_addstorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_addstorefloatstructf, {A(C), Fault(), I32((uint32_t)S), A(V), A(F)});
}
int code_p_addstorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_addstorefloatstructf(out, F, V, S, C);
}
// F comes before V here, the reverse of the store and the add, because the field is loaded first.
// Both entries are plain addresses, so the compiler would not notice a list copied from
// code_addstoreintstructf.
int code_substoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_substoreintstructf, {A(C), Fault(), I32((uint32_t)S), A(F), A(V)});
}
int code_p_substoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_substoreintstructf(out, F, V, S, C);
}
// Uses the F, V order of the int subtraction; the two templates differ only in how the field is
// loaded and stored.
int code_substorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return Emit(out, T_substorefloatstructf, {A(C), Fault(), I32((uint32_t)S), A(F), A(V)});
}
int code_p_substorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C) {
	return code_substorefloatstructf(out, F, V, S, C);
}
