// The x86-64 back end's machine-code templates, their patching and the emitters that copy them.
//
// Every emitter copies one template (finished machine code with dummy operands) to the output
// position, fills its placeholders in the order they stand with the operands, and returns the
// template's length without the template's final ret (0xC3); callers append one 0xC3 after a
// statement's last piece. Emitters write without a bound: callers keep room for the longest piece.
//
// Generated code keeps rbx, rbp, r12-r15 and rdi, may use rax, rcx, rdx and r11, leaves the x87 stack
// as the emitter says, and runs under the thread's default x87 control word (64-bit significand,
// round to nearest, exceptions masked), which it never changes.
//
// Code generation is single-threaded: basic_patch_offset and native_cells are shared without locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

// [SECTION] Machine

// true on x86-64 where ProcessorFeatures() has SSE3 (the generated code uses FISTTP), read at each call
bool NativeAvailable();

// [SECTION] Writing code directly
// For the pieces written byte by byte rather than copied from a template: each writes at out[pos] and
// moves pos past what it wrote.
inline void NativePut(unsigned char* out, int& pos, std::initializer_list<unsigned char> bytes) {
	for (const unsigned char b : bytes) out[pos++] = b;
}
inline void NativePut32(unsigned char* out, int& pos, int32_t v) {
	std::memcpy(out + pos, &v, 4);
	pos += 4;
}
inline void NativePut64(unsigned char* out, int& pos, const void* p) {
	const uint64_t v = (uint64_t)(uintptr_t)p;
	std::memcpy(out + pos, &v, 8);
	pos += 8;
}

// [SECTION] Placeholders and patching

constexpr uint64_t NATIVE_PLACEHOLDER64 = 0x1122334455667788ull; // 88 77 66 55 44 33 22 11
constexpr uint32_t NATIVE_PLACEHOLDER32 = 0x11223344u;           // 44 33 22 11

// where the next placeholder search starts in the template copy being patched
extern int basic_patch_offset;

// Each searches code[basic_patch_offset .. count) for its placeholder and, when one starts before
// count, writes the value there and moves the cursor past it; otherwise nothing changes.
void code_patchaddress(unsigned char* code, int count, const void* value, uint32_t placeholder = NATIVE_PLACEHOLDER32);
void code_patchaddress64(unsigned char* code, int count, const void* value,
                         uint64_t placeholder = NATIVE_PLACEHOLDER64);
void code_patchaddressint(unsigned char* code, int count, int32_t value, uint32_t placeholder = NATIVE_PLACEHOLDER32);
void code_patchaddressfloat(unsigned char* code, int count, float value, uint32_t placeholder = NATIVE_PLACEHOLDER32);
// the int zero-extended into the 8 bytes
void code_patchaddressint64(unsigned char* code, int count, int32_t value, uint64_t placeholder = NATIVE_PLACEHOLDER64);
void code_patchaddressfloat64(unsigned char* code, int count, float value, uint64_t placeholder = NATIVE_PLACEHOLDER64);

// Template lengths; each also resets the cursor. The first C3, the second C3 (for templates whose
// code holds the byte C3 before their ret), and 4 x the index of the first zero word.
int code_sizeoperation(const unsigned char* code);
int code_sizeoperationC3(const unsigned char* code);
int code_sizeoperation(const unsigned int* code);

// [SECTION] Constants and scratch cells of the sine and cosine code

extern const float VAL_PI;     // 3.14159274
extern const float VAL_PIsur2; // -1.57079637: the cosine subtracts it
extern const float VAL_B;      // 4/pi, linear coefficient of the parabola
extern const float VAL_C;      // -4/pi^2, quadratic coefficient
extern const float VAL_P;      // 0.225, weight of the refinement step

// The process-wide cells, used by code emitted outside a function (tests, tools).
extern int32_t VAL_INT;   // the turn count k, then its parity
extern float VAL_ROUND;   // the reduced angle
extern float VAL_ABS;     // |y|, then the parabola value
extern uint8_t VAL_FAULT; // set by a guarded access out of range
// one more than the source line of the statement whose guarded access set the fault byte, written by
// the check that ends a run after it; 0 while no check has stopped a run
extern int32_t VAL_FAULT_LINE;

// The cells generated code is pointed at. The code generator points them at the compiling
// function's own cells, so functions running on parallel threads never share them; otherwise they
// are the process-wide cells above.
struct NativeCells {
	int32_t* valInt;
	float* valRound;
	float* valAbs;
	uint8_t* fault;     // set to 1 by a guarded access out of range
	float* tempValue;   // scratch float of compound stores
	float* returnFloat; // a host function's float result
};
extern NativeCells native_cells;
// A function's own cells, so that functions on parallel threads never share them; allocated by its
// first native compile and released with the function.
struct NativeCellBlock {
	int32_t valInt;
	float valRound, valAbs, tempValue, returnFloat;
	uint8_t fault;
	int32_t faultLine; // as VAL_FAULT_LINE, for the fault byte beside it
};
struct Fonction;
// points native_cells at the function's own cells (allocating them); false when they cannot be had
bool NativeUseFunctionCells(Fonction* f);
// points native_cells at the process-wide cells
void NativeUseGlobalCells();

// [SECTION] Emitters: value templates
// D destination cell, S source, K constant read now, T table data, P pointer cell read when the code
// runs, I index cell, C count cell (elements of the table, bytes of the string) read when the code
// runs, M the cell of one x87 load or store.
//
// Every table or string read compares the index unsigned with the count; out of range the
// destination gets 0 and *native_cells.fault is set to 1, and the code goes on.

int code_setzero(unsigned char* out, int* D);
int code_intintptrstatic(unsigned char* out, int* D, const int* K);
int code_floatfloatptrstatic(unsigned char* out, float* D, const float* K);
int code_floatintptrstatic(unsigned char* out, float* D, const int* K);
int code_intfloatptrstatic(unsigned char* out, int* D, const float* K);
int code_ptrptrstatic(unsigned char* out, unsigned int* D, unsigned int V);
int code_ptrptrstatic64(unsigned char* out, unsigned int* D, const void* V);

int code_intintptr(unsigned char* out, int* D, const int* S);
int code_floatfloatptr(unsigned char* out, float* D, const float* S);
int code_floatintptr(unsigned char* out, float* D, const int* S);
int code_intfloatptr(unsigned char* out, int* D, const float* S);

int code_tabintintptr(unsigned char* out, int* D, const int* T, const int* I, const int* C);
int code_tabfloatfloatptr(unsigned char* out, float* D, const float* T, const int* I, const int* C);
int code_tabfloatintptr(unsigned char* out, float* D, const int* T, const int* I, const int* C);
int code_tabintfloatptr(unsigned char* out, int* D, const float* T, const int* I, const int* C);
int code_tabintintptr_p(unsigned char* out, int* D, int* const* P, const int* I, const int* C);
int code_tabfloatfloatptr_p(unsigned char* out, float* D, float* const* P, const int* I, const int* C);
int code_tabfloatintptr_p(unsigned char* out, float* D, int* const* P, const int* I, const int* C);
int code_tabintfloatptr_p(unsigned char* out, int* D, float* const* P, const int* I, const int* C);
int code_strintptr(unsigned char* out, int* D, char* const* P, const int* I, const int* C);
int code_strfloatptr(unsigned char* out, float* D, char* const* P, const int* I, const int* C);

int code_fld(unsigned char* out, const float* M);             // pushes one
int code_fild(unsigned char* out, const int* M);              // pushes one
int code_fstp(unsigned char* out, float* M);                  // pops one
int code_fistp(unsigned char* out, int* M);                   // pops one; truncates (fisttp)
int code_fldistp(unsigned char* out, const float* S, int* D); // float cell to int cell, truncated

// [SECTION] Emitters: unary math

int code_floatfloatabs(unsigned char* out, float* D, const float* S);
int code_floatfloatsqrt(unsigned char* out, float* D, const float* S);
int code_floatfloatsinp(unsigned char* out, float* D, const float* S);
int code_floatfloatcosp(unsigned char* out, float* D, const float* S);
int code_floatfloattan(unsigned char* out, float* D, const float* S);
int code_floatfloatsinquick(unsigned char* out, float* D, const float* S);
int code_floatfloatsin(unsigned char* out, float* D, const float* S);
int code_floatfloatcosquick(unsigned char* out, float* D, const float* S);
int code_floatfloatcos(unsigned char* out, float* D, const float* S);
int code_floatintabs(unsigned char* out, float* D, const int* S);
int code_floatintsqrt(unsigned char* out, float* D, const int* S);
int code_floatintsin(unsigned char* out, float* D, const int* S);
int code_floatintcos(unsigned char* out, float* D, const int* S);
int code_floatinttan(unsigned char* out, float* D, const int* S);
// on st(0)
int code_fldfloatabs(unsigned char* out);
int code_fldfloatsqrt(unsigned char* out);
int code_fldfloatsinp(unsigned char* out);
int code_fldfloatcosp(unsigned char* out);
int code_fldfloatsinquick(unsigned char* out);
int code_fldfloatsin(unsigned char* out);
int code_fldfloatcosquick(unsigned char* out);
int code_fldfloatcos(unsigned char* out);
// push the function of an int cell
int code_fldintabs(unsigned char* out, const int* S);
int code_fldintsqrt(unsigned char* out, const int* S);
int code_fldintsin(unsigned char* out, const int* S);
int code_fldintcos(unsigned char* out, const int* S);

// [SECTION] Emitters: two-operand arithmetic, D = L op R
// An int destination of a float computation is stored truncated (fisttp), as every road does.

int code_floatfloatadd(unsigned char* out, float* D, const float* L, const float* R);
int code_floatintadd(unsigned char* out, float* D, const float* L, const int* R);
int code_floatfloatintadd(unsigned char* out, float* D, const float* L, const int* R);
int code_floatintfloatadd(unsigned char* out, float* D, const int* L, const float* R);
int code_floatintintadd(unsigned char* out, float* D, const int* L, const int* R);
int code_floatfloatsub(unsigned char* out, float* D, const float* L, const float* R);
int code_floatintsub(unsigned char* out, float* D, const float* L, const int* R);
int code_floatfloatmul(unsigned char* out, float* D, const float* L, const float* R);
int code_floatfloatintmul(unsigned char* out, float* D, const float* L, const int* R);
int code_floatintfloatmul(unsigned char* out, float* D, const int* L, const float* R);
int code_floatintintmul(unsigned char* out, float* D, const int* L, const int* R);
int code_floatfloatdiv(unsigned char* out, float* D, const float* L, const float* R);
int code_floatfloatintdiv(unsigned char* out, float* D, const float* L, const int* R);
int code_floatintfloatdiv(unsigned char* out, float* D, const int* L, const float* R);
int code_floatintintdiv(unsigned char* out, float* D, const int* L, const int* R);
int code_intfloatfloatadd(unsigned char* out, int* D, const float* L, const float* R);
int code_intfloatintadd(unsigned char* out, int* D, const float* L, const int* R);
int code_intintfloatadd(unsigned char* out, int* D, const int* L, const float* R);
int code_intfloatfloatmul(unsigned char* out, int* D, const float* L, const float* R);
int code_intfloatintmul(unsigned char* out, int* D, const float* L, const int* R);
int code_intintfloatmul(unsigned char* out, int* D, const int* L, const float* R);

// ints wrap; a quotient by 0 gives 999,999 and a remainder by 0 gives 0; INT_MIN / -1 gives INT_MIN
// and INT_MIN % -1 gives 0, so the code never traps
int code_intintadd(unsigned char* out, int* D, const int* L, const int* R);
int code_intintsub(unsigned char* out, int* D, const int* L, const int* R);
int code_intintmul(unsigned char* out, int* D, const int* L, const int* R);
int code_intintdiv(unsigned char* out, int* D, const int* L, const int* R);
int code_intintmodulo(unsigned char* out, int* D, const int* L, const int* R);
// D = L % 2^k for 1 <= k <= 30, as the remainder of the C division (the sign of L), without a division
int code_intintmodulopow2(unsigned char* out, int* D, const int* L, int k);
// the count is R's low five bits
int code_intintshl(unsigned char* out, int* D, const int* L, const int* R);
int code_intintshr(unsigned char* out, int* D, const int* L, const int* R);
int code_floatintintshl(unsigned char* out, float* D, const int* L, const int* R);
int code_floatintintshr(unsigned char* out, float* D, const int* L, const int* R);

// x87 stack forms: left pushed first, right second
int code_faddp(unsigned char* out);
int code_fsubp(unsigned char* out);
int code_fmulp(unsigned char* out);
int code_fdivp(unsigned char* out);
int code_fadd(unsigned char* out, const float* M);
int code_fsub(unsigned char* out, const float* M);
int code_fmul(unsigned char* out, const float* M);
int code_fdiv(unsigned char* out, const float* M);
int code_fiadd(unsigned char* out, const int* M);
int code_fisub(unsigned char* out, const int* M);
int code_fimul(unsigned char* out, const int* M);
int code_fidiv(unsigned char* out, const int* M);

// [SECTION] Returns and host calls

// returns the int in slot in eax, the upper half of rax zero
int code_return_func(unsigned char* out, const int* slot);
// calls fn(arg) with the stack kept aligned and rdi kept; the result stays in eax or xmm0
int code_addcall(unsigned char* out, const void* fn, const void* arg);

// [SECTION] Emitters: structure-field and table loads
// B a structure block or table fixed at generation, P the cell holding its data pointer (a parameter
// slot's), o the field's offset and S the structure's size in words, I the element index cell, C the
// count cell (instances of the structure, elements of the table) read when the code runs. Indexed
// loads check the index first: out of range the destination (or the x87 push) gets 0 and
// *native_cells.fault is set. An int destination of a float field is truncated.

int code_floatstructvalueint(unsigned char* out, float* D, const int* B, int o, const int* I, int S, const int* C);
int code_floatstructvaluefloat(unsigned char* out, float* D, const float* B, int o, const int* I, int S, const int* C);
int code_floatstructvalueint_p(unsigned char* out, float* D, int* const* P, int o, const int* I, int S, const int* C);
int code_floatstructvaluefloat_p(unsigned char* out, float* D, float* const* P, int o, const int* I, int S,
                                 const int* C);
int code_floatstructvalueintzero(unsigned char* out, float* D, const int* B, int o);
int code_floatstructvaluefloatzero(unsigned char* out, float* D, const float* B, int o);
int code_floatstructvalueint_pzero(unsigned char* out, float* D, int* const* P, int o);
int code_floatstructvaluefloat_pzero(unsigned char* out, float* D, float* const* P, int o);
int code_intstructvalueint(unsigned char* out, int* D, const int* B, int o, const int* I, int S, const int* C);
int code_intstructvaluefloat(unsigned char* out, int* D, const float* B, int o, const int* I, int S, const int* C);
int code_intstructvalueint_p(unsigned char* out, int* D, int* const* P, int o, const int* I, int S, const int* C);
int code_intstructvaluefloat_p(unsigned char* out, int* D, float* const* P, int o, const int* I, int S, const int* C);
int code_intstructvalueintzero(unsigned char* out, int* D, const int* B, int o);
int code_intstructvaluefloatzero(unsigned char* out, int* D, const float* B, int o);
int code_intstructvalueint_pzero(unsigned char* out, int* D, int* const* P, int o);
int code_intstructvaluefloat_pzero(unsigned char* out, int* D, float* const* P, int o);
// each pushes one value
int code_fldstructvalueint(unsigned char* out, const int* B, int o, const int* I, int S, const int* C);
int code_fldstructvaluefloat(unsigned char* out, const float* B, int o, const int* I, int S, const int* C);
int code_fldstructvalueint_p(unsigned char* out, int* const* P, int o, const int* I, int S, const int* C);
int code_fldstructvaluefloat_p(unsigned char* out, float* const* P, int o, const int* I, int S, const int* C);
int code_fldstructvalueintzero(unsigned char* out, const int* B, int o);
int code_fldstructvaluefloatzero(unsigned char* out, const float* B, int o);
int code_fldstructvalueint_pzero(unsigned char* out, int* const* P, int o);
int code_fldstructvaluefloat_pzero(unsigned char* out, float* const* P, int o);
int code_fldtabintptr(unsigned char* out, const int* B, const int* I, const int* C);
int code_fldtabfloatptr(unsigned char* out, const float* B, const int* I, const int* C);
int code_fldtabintptr_p(unsigned char* out, int* const* P, const int* I, const int* C);
int code_fldtabfloatptr_p(unsigned char* out, float* const* P, const int* I, const int* C);
// the character (0..255) as an int in W and as a float pushed
int code_fildstrptr(unsigned char* out, int* W, char* const* P, const int* I, const int* C);
// calls fn(arg) as code_addcall does and pushes its float result, passed through the return cell
int code_addcallfloat(unsigned char* out, const void* fn, const void* arg);

// The call of a script function from generated code: fn(callee, caller, line), with the stack kept
// aligned and rdi kept; the int form leaves the result in eax, the float form pushes it (through the
// return cell). fn is one of the entries below.
int code_scriptcall(unsigned char* out, const void* fn, const Fonction* callee, const Fonction* caller, int line);
int code_scriptcallfloat(unsigned char* out, const void* fn, const Fonction* callee, const Fonction* caller,
                         int line);
// The entries generated code calls a script function through (script/Runtime_execute.cpp): the call's
// line published, as the statement loop publishes a statement's, then the callee run as a call node of
// the tree interpreter runs it, of the kind the call's place wants (the statement form: of the kind of
// the caller's run), with its run guard, its recursion limit and the caller's host block. Not entered
// (0) after a recorded fault, nor after the caller's binding met an index out of range, which is then
// recorded at the call's line.
int32_t NativeEnterInt(Fonction* callee, Fonction* caller, int line);
float NativeEnterFloat(Fonction* callee, Fonction* caller, int line);
void NativeEnterStatement(Fonction* callee, Fonction* caller, int line);
// Generated code calls a host-bound function itself (code_hostcall, code_hostcallfloat) and tests the
// fault record after it; with a fault recorded it calls one of these, which name the call's statement
// (ScriptNameHostFault) and give the result back.
int32_t NativeHostFaultedInt(Fonction* caller, int line, int32_t result);
float NativeHostFaultedFloat(Fonction* caller, int line, float result);
// Before a host call of a statement whose code before it holds a guarded access: that access went out
// of range (the caller's fault byte), so its fault is recorded, at the statement's line, before the host
// runs, as the interpreter meets the two.
void NativeHostPending(Fonction* caller, int line);
// The call of a host function from generated code: fn(arg), then the record's test (a load and a branch
// on the way without a fault) and the cold call above with the caller and the line; the int result stays
// in eax, the float one is pushed through the return cell, as code_addcall and code_addcallfloat give them.
// pending: the fault byte is tested first (NativeHostPending), for a statement whose code before the call
// holds a guarded access (native_statement_guarded).
int code_hostcall(unsigned char* out, const void* fn, const void* arg, const Fonction* caller, int line, bool pending);
int code_hostcallfloat(unsigned char* out, const void* fn, const void* arg, const Fonction* caller, int line,
                       bool pending);
// the source line of the statement being generated, for the calls it makes (set by the compile driver)
extern int native_statement_line;
// set when the statement being generated has emitted a guarded access (which sets the fault byte out of
// range); the compile driver clears it as each statement starts
extern bool native_statement_guarded;
// Set by the compile driver while it compiles a function on the native or the byte-code road: the
// optimiser then lets a tree with a script function's call be generated (on the interpreted road such
// a tree stays interpreted).
extern bool native_script_calls;
// a script function generated code may call: no text parameters, not parallel, not variadic
bool ScriptCalleeCallable(const Fonction* callee);
// some return statement of the function gives a value (its text, before a compile, or its tree)
bool ScriptCalleeReturnsValue(const Fonction* callee);

// [SECTION] Emitters: stores into tables and structure fields
// T the cell holding the table's data pointer, I the index cell (or rax in the eax forms), V the
// value cell, C the count cell (elements; bytes of a text); F a field's address in element 0, S the
// structure's size in words, the element index in rax, C its instance count. Out of range nothing is
// written and *native_cells.fault is set. A float stored into a char or int element is truncated
// first; an int field adds or subtracts in float and truncates once.

int code_storechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_storechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_storeeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_storeeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_storechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_storechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_storeeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_storeeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_storeintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_storeintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_storeeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_storeeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_storeintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_storeintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_storeeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_storeeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_addstorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_addstorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_addstoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_addstoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_addstorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_addstorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_addstoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_addstoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_addstoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_addstoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_addstoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_addstoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_addstoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_addstoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_addstoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_addstoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_substorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_substorechardii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_substoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_substoreeaxchardi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_substorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_substorechardif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_substoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_substoreeaxchardf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_substoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_substoreintdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_substoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_substoreeaxintdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_substoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_substoreintdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_substoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_substoreeaxintdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_storefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_storefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_storeeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_storeeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_storefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_storefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_storeeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_storeeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_addstorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_addstorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_addstoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_addstoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_addstorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_addstorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_addstoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_addstoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_substorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_p_substorefloatdii(unsigned char* out, unsigned char** T, const int* I, const int* V, const int* C);
int code_substoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_p_substoreeaxfloatdi(unsigned char* out, unsigned char** T, const int* V, const int* C);
int code_substorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_p_substorefloatdif(unsigned char* out, unsigned char** T, const int* I, const float* V, const int* C);
int code_substoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_p_substoreeaxfloatdf(unsigned char* out, unsigned char** T, const float* V, const int* C);
int code_storeintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_storeintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_storefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_storefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_addstoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_addstoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_addstorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_addstorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_substoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_substoreintstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_substorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);
int code_p_substorefloatstructf(unsigned char* out, unsigned char** F, const float* V, int S, const int* C);

// [SECTION] Emitters: compound stores of the x87 top and call results

int code_addfstp(unsigned char* out, float* R); // R += st0, popped
int code_addfistp(unsigned char* out, int* R);  // R = trunc(R + st0)
int code_subfstp(unsigned char* out, float* R); // R -= st0
int code_subfistp(unsigned char* out, int* R);  // R = trunc(R - st0)
int code_float_return_float(unsigned char* out, float* R);
int code_int_return_float(unsigned char* out, float* R);
int code_float_return_int(unsigned char* out, int* R); // truncated
int code_int_return_int(unsigned char* out, int* R);
int code_int_return_stack(unsigned char* out, int* R); // R and its float pushed
int code_float_return_stack(unsigned char* out);       // writes nothing

// [SECTION] Argument binding

struct Fonction;
struct OpNode;
struct OperationScaned;
// Writes the code that binds a call's arguments to the callee's parameter slots. A value argument
// is evaluated by the float slot walker at the caller's current slot counters, which are put back
// after it; a structure argument naming a local or global structure shares its storage. Returns the
// bytes written, or -1 (nothing usable written) for more arguments than the callee's slots or a
// value argument the walker cannot generate.
int BasicFloatCompileNodeParamsFonctions(unsigned char* out, Fonction* caller, Fonction* callee, OpNode* first);
// A call of a host-bound function (host kinds 1 and 2) from generated code: the binding, the call with
// the address of the callee's parameter slots, and the result into R (float or int, an int result
// converted, a float truncated) or onto the x87 stack. The length, or -1 when the call cannot be
// generated. The x87 stack is handed to the host function as it is: callers make calls only with
// it empty.
int CodeFloatCompileNodeParamsFonctions(unsigned char* out, float* R, Fonction* caller, Fonction* callee,
                                        OpNode* first);
int CodeIntCompileNodeParamsFonctions(unsigned char* out, int* R, Fonction* caller, Fonction* callee, OpNode* first);
int CodeRegFloatCompileNodeParamsFonctions(unsigned char* out, Fonction* caller, Fonction* callee, OpNode* first);
// A call statement's whole code in op->code (with its ret): the binding, then for a host-bound
// callee the call (a float result dropped from the x87 stack); for a script callee the binding only,
// after which the run time makes the call. Nothing is installed when the binding cannot be generated.
void CodeCompileNodeParamsFonctions(int unused, OperationScaned* op, Fonction* caller, Fonction* callee, OpNode* first);
// A call statement of the compile driver, with the run state of the statement before it: a host call
// whose arguments generated code can bind joins the open run (or heads a new one), a script callee
// gets its binding as TYPE_ACTIONCODE, and anything else stays interpreted and ends the run.
void NativeCallStatement(Fonction* f, int index, OperationScaned* op);
// Gives every for statement whose body is one run of generated statements (TYPE_FOR against a plain
// int limit, and the fast kinds) the loop's whole code in its code: the body's run, a stop after a
// fault (the fault byte, or a recorded fault), then the next statement's step and test jumping back
// to the body; the fixed-limit kind reads its limit from edi. The statement loop enters it after the
// for statement's first test (script/Runtime_execute.cpp).
void NativeLoops(Fonction* f);
// A return statement's value, generated when its tree allows: op->code leaves the value of a float
// run in slot 0 of floatTemps, op->storeCode returns the value of an int run in eax (each as the
// evaluator of its kind computes it); a piece that cannot be generated stays null and the statement
// loop evaluates the tree. Ends the open run.
void NativeReturn(Fonction* f, OperationScaned* op);
// The float slot walker the binding evaluates value arguments with: leaves the value in the slot of
// the caller's floatTemps that floatTempCount names when it starts, and returns the bytes written,
// negative when it cannot: the slot walker's (script/Native_codegen_slots.cpp).
extern int (*native_float_slot_walker)(unsigned char* out, Fonction* caller, OpNode* tree);

// [SECTION] Code generation state

// Set by the walkers when a tree passes the 128 slots of a temporary area, leaves the room of the
// work buffer, or holds a node they cannot generate; the caller then keeps the statement
// interpreted. Cleared by the caller before each piece.
extern bool native_generation_failed;
// Bytes of the work buffer the walkers write into; each piece is checked against it before it is
// emitted.
extern int native_buffer_limit;
constexpr int NATIVE_MAX_PIECE = 512; // no emitter writes more
constexpr int NATIVE_SLOTS = 128;     // slots of each temporary area

// [SECTION] Assignments

struct OperationScaned;

// The complete store of a char, int or float table assignment at out (mode 0 =, 1 +=, 2 -=), its
// pieces joined without their endSize-byte end; 0, writing nothing, for any other destination.
int AccessStore(Fonction* f, OperationScaned* op, unsigned char* out, int mode, int endSize);
// the register walker with held values already on the x87 stack: the value pushed
int NativeRegisterWalk(Fonction* f, unsigned char* out, int pos, OpNode* n, int held = 0);
// A forward jump over the code that follows while the int cell holds 0 (mov rax, cell; cmp dword
// [rax], 0; je rel32): the dividend of a quotient or remainder whose divisor is 0 is not read.
// NativeSkipEnd points the jump written at `at` to `to`. Rax and the flags change.
constexpr int NATIVE_SKIP_ZERO = 19;
int NativeSkipZero(unsigned char* out, const int32_t* cell);
void NativeSkipEnd(unsigned char* out, int at, int to);
constexpr int NATIVE_WORK_BUFFER = 16384; // bytes of the assignment work buffer

// [SECTION] Element indices in eax
// An element index is computed into eax (the upper half of rax zero) and the access takes it there.
// A statement's value and destination may share the indices they compute more than once: between
// NativeIndexShareBegin and NativeIndexShareEnd the first computation of such an index (one of the
// forms computed in registers, in a statement without calls or anything else that writes) keeps it in
// a cell of the function's extraTemps, and later ones read it back. An index first computed under a
// skip (native_index_skip_depth above 0: code that may not run) is not kept.

extern int native_index_skip_depth;
void NativeIndexShareBegin(Fonction* f, const OpNode* value, const OpNode* destIndex);
void NativeIndexShareEnd();
// The index code at pos (sums, products and subtraction chains of plain ints, remainders by a constant
// power of two in registers; anything else through the int slot walker); rdx changes. The new pos.
int NativeIndexEax(Fonction* f, unsigned char* out, int pos, OpNode* index);
// Pushes the element eax of the table at data (pointerCell: the cell holding the data pointer, read when
// the code runs), checked against the count cell as every table read is.
int code_fldtab_eax(unsigned char* out, const void* data, bool pointerCell, bool isFloat, const int32_t* count);
// Pops st(0) into the element eax of the table whose data pointer T holds, checked against the count
// cell: out of range nothing is written and the fault byte is set. An int element gets the value
// rounded to a float (through scratch) and truncated, as a store through a float cell gives it.
int code_fstptab_eax(unsigned char* out, unsigned char** T, bool isFloat, const int32_t* count, float* scratch);
// The whole code of a plain assignment (=) of a computed value to an int or float table element in
// register mode: the value on the x87 stack, the index into eax, the checked store. 0 when it cannot be
// generated this way (the caller then takes the piece road).
int NativeElementAssign(Fonction* f, OperationScaned* op, unsigned char* out, const int32_t* count);

// [SECTION] Executable code of a function

// The native road's switch: when 0, compiles generate nothing natively (as on a machine without the
// road) and every statement runs interpreted. 1 at start.
extern uint8_t SCRIPT_PROG_USE_NATIVE;
// The generated code moves into the function's executable area through Fonction::PlaceCodeArea
// (script/CodeArea.h), which refuses the function when the area cannot be had.
// Before a compile: releases the function's area and every code block, and turns generated and
// merged statements back into assignments, so that the compile starts from the statements' texts.
void NativeForgetCode(Fonction* f);
// NativeTakeFault and NativeRunStatement, the fault take and the run of a statement's code, are
// inline in script/NativeRun.h.

// [SECTION] Condition templates: a flag byte gets 0 or 1

// x87 forms: left in st(1), right in st(0); both popped. sup: st(0) < st(1); inf: st(0) > st(1);
// supeq: st(0) <= st(1) or unordered; infeq: st(0) >= st(1)
int code_sup(unsigned char* out, uint8_t* flag);
int code_inf(unsigned char* out, uint8_t* flag);
int code_supeq(unsigned char* out, uint8_t* flag);
int code_infeq(unsigned char* out, uint8_t* flag);
// signed int comparisons of two cells, or of a cell and a constant read now
int code_supii(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_infii(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_supiieq(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_infiieq(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_equal(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_notequal(unsigned char* out, uint8_t* flag, const int* L, const int* R);
int code_supiistatic(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_infiistatic(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_supiistaticeq(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_infiistaticeq(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_equalstatic(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_notequalstatic(unsigned char* out, uint8_t* flag, const int* L, const int* K);
int code_and(unsigned char* out, uint8_t* result, const uint8_t* L, const uint8_t* R);
int code_or(unsigned char* out, uint8_t* result, const uint8_t* L, const uint8_t* R);
// the flag, zero-extended, into eax
int code_setjump(unsigned char* out, const uint8_t* flag);
// Generates a condition statement's code (kind TYPE_CONDITIONCODE); nothing, the statement staying
// interpreted, when the tree cannot be generated.
void NativeCondition(Fonction* f, OperationScaned* s);
// Runs a TYPE_CONDITIONCODE statement's code: its truth, 0 without code. Faults as for statements.
uint8_t NativeRunCondition(Fonction* f, OperationScaned* s);
