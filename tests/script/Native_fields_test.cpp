// Structure-field and table loads, stores into tables and fields, results and argument binding:
// golden bytes, twins, runs through real executable memory, and the index guards.
#include "NativeTestRun.h"
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Checks the small code emitters on two levels: the exact bytes and lengths they write, and what
// those bytes do when run on real tables, structure fields and call results. The byte tests use
// made-up addresses and cells that are not meant to be touched, while the tests that run code
// first switch back to the real cells. Indexed emitters put a bounds guard in front of their body,
// and much of the code here spells out that guard, measures it or provokes it. The last test turns
// to binding a structure argument, where the callee shares the caller's data.
std::string Hex(const unsigned char* p, int n) {
	std::string s;
	char b[4];
	for (int i = 0; i < n; i++) {
		std::snprintf(b, sizeof b, "%02X", p[i]);
		s += b;
	}
	return s;
}
std::string Le64(uint64_t v) {
	std::string s;
	char b[4];
	for (int i = 0; i < 8; i++) {
		std::snprintf(b, sizeof b, "%02X", (unsigned)((v >> (8 * i)) & 0xFF));
		s += b;
	}
	return s;
}
// The first eight hex digits are the low four bytes, because the 64-bit form already begins with
// the lowest byte.
std::string Le32(uint32_t v) {
	return Le64(v).substr(0, 8);
}
std::string A(const void* p) {
	return Le64((uint64_t)(uintptr_t)p);
}

// These addresses appear in the bytes as immediates and are not dereferenced. They differ from one
// another, so an emitter that swaps two of its arguments produces different text.
void* const D_ = (void*)(uintptr_t)0x7F0000000D00;
void* const B_ = (void*)(uintptr_t)0x7F0000000B00;
void* const P_ = (void*)(uintptr_t)0x7F0000008800;
void* const I_ = (void*)(uintptr_t)0x7F0000009900;
void* const C_ = (void*)(uintptr_t)0x7F000000CC00;
void* const V_ = (void*)(uintptr_t)0x7F0000006600;
void* const T_ = (void*)(uintptr_t)0x7F0000007700;
uint8_t* const F_ = (uint8_t*)(uintptr_t)0x7F000000FF00;
float* const TMP_ = (float*)(uintptr_t)0x7F000000E100;
float* const RET_ = (float*)(uintptr_t)0x7F000000E200;

struct FakeCells {
	// Fault byte, temporary and return cell get fixed addresses, which makes the expected bytes
	// the same in every process. Code emitted while this object lives must not be run, and the
	// destructor puts the real cells back.
	FakeCells() { native_cells = {&VAL_INT, &VAL_ROUND, &VAL_ABS, F_, TMP_, RET_}; }
	~FakeCells() { NativeUseGlobalCells(); }
};

// the guards in front of the templates' own bytes
std::string GuardCellHead(const char* over) {
	// Loads the index into r11d, compares it with the count in memory and jumps past the failure
	// part if it is below. The comparison is unsigned, so a negative index counts as a huge one
	// and one test covers both ends: -1 is 0xFFFFFFFF. On failure the fault byte is set to 1. r10
	// and r11 are scratch registers, so nothing has to be saved.
	return "49BB" + A(I_) + "458B1B49BA" + A(C_) + "453B1A72" + over + "49BA" + A(F_) + "41C60201";
}
// For loads into a cell: a failed check also writes 0 to the cell and then jumps over the body.
// The 0x21 is 33 bytes of failure part: 14 for the fault byte, 17 for the zero and 2 for the jump.
// skip is the length of the body.
std::string GuardCellZero(const void* d, int skip) {
	char s[4];
	std::snprintf(s, sizeof s, "%02X", skip);
	return GuardCellHead("21") + "49BA" + A(d) + "41C70200000000EB" + s;
}
// For loads onto the x87 stack: the failure part pushes 0 in place of the element, so the depth is
// the same on both paths. Its length is 14 + 2 + 2 = 18, or 0x12.
std::string GuardCellFldz(int skip) {
	char s[4];
	std::snprintf(s, sizeof s, "%02X", skip);
	return GuardCellHead("12") + "D9EEEB" + s;
}
// For stores: a failed check has nothing to write, so after the fault byte it jumps straight over
// the body, 14 + 2 = 16 bytes.
std::string GuardCellSkip(int skip) {
	char s[4];
	std::snprintf(s, sizeof s, "%02X", skip);
	return GuardCellHead("10") + "EB" + s;
}
// The same guard for an index that is already in rax. The count is loaded into r10d, which clears
// the upper half of r10, and the comparison uses 64 bits, so an index of -1 in eax still counts as
// 0xFFFFFFFF and fails.
std::string GuardRaxSkip(int skip) {
	char s[4];
	std::snprintf(s, sizeof s, "%02X", skip);
	return "49BA" + A(C_) + "458B124C39D0721049BA" + A(F_) + "41C60201EB" + s;
}

// [SECTION] Golden bytes

TEST(NativeFields, GoldenBytesOfTheTelltaleMembers) {
	FakeCells fake;
	unsigned char out[256];
	struct Case {
		const char* name;
		std::function<int(unsigned char*)> emit;
		std::string want;
	};
	// Size and offset are in words. With a fixed base the emitters fold them into bytes: the index
	// is multiplied by 12 and 8 is added to the address. The _p forms find their base at run time,
	// so they compute index * 3 + 2 and let the addressing scale it by four.
	const int S = 3, o = 2;
	const Case cases[] = {
	    {"code_floatstructvalueint_p",
	     [&](unsigned char* p) {
		     // The body saves rdx and rbx because it uses both, and restores them in reverse
		     // order. Its parts add up to the 60 passed to the guard as the jump distance, so a
		     // change in the body has to change that number too.
		     return code_floatstructvalueint_p(p, (float*)D_, (int**)P_, o, (int*)I_, S, (int*)C_);
	     },
	     GuardCellZero(D_, 60) + "5253" + "48B8" + A(I_) + "8B10" + "4831C0" + "B8" + Le32(S) + "0FAFC2" + "48BA" +
	         A(P_) + "05" + Le32(o) + "488B1A" + "48BA" + A(D_) + "DB0483" + "D91A" + "5B5A"},
	    {"code_intstructvalueint",
	     [&](unsigned char* p) { return code_intstructvalueint(p, (int*)D_, (int*)B_, o, (int*)I_, S, (int*)C_); },
	     GuardCellZero(D_, 50) + "53" + "48B8" + A(I_) + "4831DB" + "8B18" + "4831C0" + "B8" + Le32(4 * S) + "0FAFC3" +
	         "48BB" + A((char*)B_ + 4 * o) + "8B0403" + "A3" + A(D_) + "5B"},
	    {"code_intstructvaluefloat (fisttp)",
	     [&](unsigned char* p) { return code_intstructvaluefloat(p, (int*)D_, (float*)B_, o, (int*)I_, S, (int*)C_); },
	     GuardCellZero(D_, 53) + "53" + "48B8" + A(I_) + "4831DB" + "8B18" + "4831C0" + "B8" + Le32(4 * S) + "0FAFC3" +
	         "48BB" + A((char*)B_ + 4 * o) + "D90403" + "48B8" + A(D_) + "DB08" + "5B"},
	    {"code_fldtabfloatptr_p",
	     [&](unsigned char* p) { return code_fldtabfloatptr_p(p, (float**)P_, (int*)I_, (int*)C_); },
	     GuardCellFldz(30) + "53" + "4831C0" + "A1" + A(I_) + "48BB" + A(P_) + "488B1B" + "D90483" + "5B"},
	    {"code_fildstrptr",
	     [&](unsigned char* p) { return code_fildstrptr(p, (int*)D_, (char**)P_, (int*)I_, (int*)C_); },
	     GuardCellHead("23") + "49BA" + A(D_) + "41C70200000000D9EEEB2D" + "53" + "48BB" + A(P_) + "4831C0" + "488B1B" +
	         "A1" + A(I_) + "0FB60403" + "48BB" + A(D_) + "8903" + "DB03" + "5B"},
	    {"code_floatstructvaluefloatzero",
	     [&](unsigned char* p) { return code_floatstructvaluefloatzero(p, (float*)D_, (float*)B_, o); },
	     "48B8" + A((char*)B_ + 8) + "D900" + "48B8" + A(D_) + "D918"},
	    {"code_intstructvaluefloat_pzero",
	     [&](unsigned char* p) { return code_intstructvaluefloat_pzero(p, (int*)D_, (float**)P_, o); },
	     "53" + std::string("48B8") + A(P_) + "488B18" + "4831C0" + "B8" + Le32(o) + "D90483" + "48BB" + A(D_) +
	         "DB0B" + "5B"},
	    {"code_addcallfloat", [&](unsigned char* p) { return code_addcallfloat(p, B_, V_); },
	     "574883EC10" + std::string("48B8") + A(B_) + "48BF" + A(V_) + "FFD0" + "48BF" + A(RET_) + "F30F1107" + "D907" +
	         "4883C410" + "5F"},
	    {"code_addstoreintdif",
	     [&](unsigned char* p) { return code_addstoreintdif(p, (unsigned char**)T_, (int*)I_, (float*)V_, (int*)C_); },
	     GuardCellSkip(72) + "52" + "4831C0" + "A1" + A(I_) + "4889C2" + "48C1E202" + "48B8" + A(T_) + "480310" +
	         "48B8" + A(V_) + "D900" + "48B8" + A(TMP_) + "DB08" + "48B8" + A(TMP_) + "8B00" + "0102" + "5A"},
	    {"code_addstoreintstructf",
	     [&](unsigned char* p) { return code_addstoreintstructf(p, (unsigned char**)B_, (float*)V_, S, (int*)C_); },
	     GuardRaxSkip(47) + "52" + "4831D2" + "BA" + Le32(S) + "480FAFD0" + "48C1E202" + "48B8" + A(V_) + "D900" +
	         "48B8" + A(B_) + "4801C2" + "DA02" + "DB0A" + "5A"},
	    {"code_substoreintstructf (S, F, V)",
	     [&](unsigned char* p) { return code_substoreintstructf(p, (unsigned char**)B_, (float*)V_, S, (int*)C_); },
	     GuardRaxSkip(47) + "52" + "4831D2" + "BA" + Le32(S) + "480FAFD0" + "48C1E202" + "48B8" + A(B_) + "4801C2" +
	         "DB02" + "48B8" + A(V_) + "D820" + "DB0A" + "5A"},
	    {"code_storeeaxfloatdf",
	     [&](unsigned char* p) { return code_storeeaxfloatdf(p, (unsigned char**)T_, (float*)V_, (int*)C_); },
	     GuardRaxSkip(36) + "52" + "4889C2" + "48C1E202" + "48B8" + A(T_) + "480310" + "48B8" + A(V_) + "D900" +
	         "D91A" + "5A"},
	    {"code_storechardii",
	     [&](unsigned char* p) { return code_storechardii(p, (unsigned char**)T_, (int*)I_, (int*)V_, (int*)C_); },
	     GuardCellSkip(44) + "52" + "48B8" + A(T_) + "488B10" + "4831C0" + "A1" + A(I_) + "4801C2" + "48B8" + A(V_) +
	         "8A00" + "8802" + "5A"},
	    {"code_substorefloatdii",
	     [&](unsigned char* p) { return code_substorefloatdii(p, (unsigned char**)T_, (int*)I_, (int*)V_, (int*)C_); },
	     GuardCellSkip(50) + "52" + "4831D2" + "48B8" + A(I_) + "8B10" + "48C1E202" + "48B8" + A(T_) + "480310" +
	         "48B8" + A(V_) + "D902" + "DA20" + "D91A" + "5A"},
	    {"code_subfistp", [&](unsigned char* p) { return code_subfistp(p, (int*)D_); }, "48B8" + A(D_) + "DA28DB08"},
	    {"code_addfstp", [&](unsigned char* p) { return code_addfstp(p, (float*)D_); }, "48B8" + A(D_) + "D800D918"},
	    {"code_int_return_float", [&](unsigned char* p) { return code_int_return_float(p, (float*)D_); },
	     "5348BB" + A(D_) + "8903DB03D91B5B"},
	    {"code_int_return_stack", [&](unsigned char* p) { return code_int_return_stack(p, (int*)D_); },
	     "5348BB" + A(D_) + "8903DB035B"},
	    {"code_int_return_int", [&](unsigned char* p) { return code_int_return_int(p, (int*)D_); },
	     "5348BB" + A(D_) + "89035B"},
	    {"code_float_return_int", [&](unsigned char* p) { return code_float_return_int(p, (int*)D_); },
	     "48B8" + A(D_) + "DB08"},
	    {"code_float_return_float", [&](unsigned char* p) { return code_float_return_float(p, (float*)D_); },
	     "48B8" + A(D_) + "D918"},
	    {"code_float_return_stack", [&](unsigned char* p) { return code_float_return_stack(p); }, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The filler shows an emitter that writes more than it reports: the byte right after the
		// returned length must still be 0xCC.
		std::memset(out, 0xCC, sizeof out);
		const int n = c.emit(out);
		EXPECT_EQ(Hex(out, n), c.want);
		EXPECT_EQ(out[n], 0xCC);
		const auto lines = Disassemble(out, n);
		// Matching bytes could still be wrong in the expected text, so they also have to decode to
		// the end. An empty list is accepted for code_float_return_stack, whose result is already
		// where it belongs and needs no instruction.
		EXPECT_TRUE(lines.empty() || lines.back() != "<undecoded bytes>");
	}
}

// the Part's length of every member, plus its guard: 61 zeroing a cell, 46 pushing 0, 63 both, 44 a
// store by index cell, 34 a store by rax
TEST(NativeFields, LengthsOfEveryMember) {
	FakeCells fake;
	unsigned char out[256];
	// The same fake addresses under the types the emitters ask for. Nothing is read through them.
	int* ip = (int*)B_;
	float* fp = (float*)B_;
	int** ipp = (int**)P_;
	float** fpp = (float**)P_;
	int* I = (int*)I_;
	int* C = (int*)C_;
	// The calls run while the array is filled and overwrite one another in out, since the lengths
	// are what counts here. The zero forms take no index and no count and so carry no guard: 24
	// bytes are two 10-byte address loads and two 2-byte x87 instructions.
	struct Case {
		int got, want;
	} cases[] = {
	    {code_floatstructvalueint(out, fp, ip, 1, I, 2, C), 61 + 50},
	    {code_floatstructvaluefloat(out, fp, fp, 1, I, 2, C), 61 + 50},
	    {code_floatstructvalueint_p(out, fp, ipp, 1, I, 2, C), 61 + 60},
	    {code_floatstructvaluefloat_p(out, fp, fpp, 1, I, 2, C), 61 + 60},
	    {code_floatstructvalueintzero(out, fp, ip, 1), 24},
	    {code_floatstructvaluefloatzero(out, fp, fp, 1), 24},
	    {code_floatstructvalueint_pzero(out, fp, ipp, 1), 38},
	    {code_floatstructvaluefloat_pzero(out, fp, fpp, 1), 38},
	    {code_intstructvalueint(out, ip, ip, 1, I, 2, C), 61 + 50},
	    {code_intstructvaluefloat(out, ip, fp, 1, I, 2, C), 61 + 53},
	    {code_intstructvalueint_p(out, ip, ipp, 1, I, 2, C), 61 + 58},
	    {code_intstructvaluefloat_p(out, ip, fpp, 1, I, 2, C), 61 + 61},
	    {code_intstructvalueintzero(out, ip, ip, 1), 26},
	    {code_intstructvaluefloatzero(out, ip, fp, 1), 24},
	    {code_intstructvalueint_pzero(out, ip, ipp, 1), 38},
	    {code_intstructvaluefloat_pzero(out, ip, fpp, 1), 38},
	    {code_fldstructvalueint(out, ip, 1, I, 2, C), 46 + 36},
	    {code_fldstructvaluefloat(out, fp, 1, I, 2, C), 46 + 36},
	    {code_fldstructvalueint_p(out, ipp, 1, I, 2, C), 46 + 44},
	    {code_fldstructvaluefloat_p(out, fpp, 1, I, 2, C), 46 + 44},
	    {code_fldstructvalueintzero(out, ip, 1), 12},
	    {code_fldstructvaluefloatzero(out, fp, 1), 12},
	    {code_fldstructvalueint_pzero(out, ipp, 1), 26},
	    {code_fldstructvaluefloat_pzero(out, fpp, 1), 26},
	    {code_fldtabintptr(out, ip, I, C), 46 + 27},
	    {code_fldtabfloatptr(out, fp, I, C), 46 + 27},
	    {code_fldtabintptr_p(out, ipp, I, C), 46 + 30},
	    {code_fldtabfloatptr_p(out, fpp, I, C), 46 + 30},
	    {code_fildstrptr(out, ip, (char**)P_, I, C), 63 + 45},
	    {code_addcallfloat(out, ip, ip), 48},
	    {code_addfistp(out, ip), 14},
	    {code_subfstp(out, fp), 14},
	};
	for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) EXPECT_EQ(cases[k].got, cases[k].want) << k;
}

// every store and its twin: the same bytes, and the Part's length plus the guard
TEST(NativeStores, TwinsAndLengths) {
	FakeCells fake;
	unsigned char** T = (unsigned char**)T_;
	int* I = (int*)I_;
	int* Vi = (int*)V_;
	float* Vf = (float*)V_;
	int* C = (int*)C_;
	using CellI = int (*)(unsigned char*, unsigned char**, const int*, const int*, const int*);
	using CellF = int (*)(unsigned char*, unsigned char**, const int*, const float*, const int*);
	using EaxI = int (*)(unsigned char*, unsigned char**, const int*, const int*);
	using EaxF = int (*)(unsigned char*, unsigned char**, const float*, const int*);
	using Field = int (*)(unsigned char*, unsigned char**, const float*, int, const int*);
	// plain and twin are the store and its _p_ counterpart. Both get the same arguments, so a
	// difference in the bytes comes from the emitters.
	struct Case {
		const char* name;
		std::function<int(unsigned char*)> plain, twin;
		int length;
	};
	std::vector<Case> cases;
	// The lambdas are kept in the vector and run later, so they copy the two function pointers and
	// the arguments. 44 is the guard for an index read from a cell.
	auto cellI = [&](const char* n, CellI a, CellI b, int len) {
		cases.push_back({n, [=](unsigned char* p) { return a(p, T, I, Vi, C); },
		                 [=](unsigned char* p) { return b(p, T, I, Vi, C); }, 44 + len});
	};
	auto cellF = [&](const char* n, CellF a, CellF b, int len) {
		cases.push_back({n, [=](unsigned char* p) { return a(p, T, I, Vf, C); },
		                 [=](unsigned char* p) { return b(p, T, I, Vf, C); }, 44 + len});
	};
	// Here the index comes in rax, which needs the shorter guard of 34 bytes and no index
	// argument.
	auto eaxI = [&](const char* n, EaxI a, EaxI b, int len) {
		cases.push_back({n, [=](unsigned char* p) { return a(p, T, Vi, C); },
		                 [=](unsigned char* p) { return b(p, T, Vi, C); }, 34 + len});
	};
	auto eaxF = [&](const char* n, EaxF a, EaxF b, int len) {
		cases.push_back({n, [=](unsigned char* p) { return a(p, T, Vf, C); },
		                 [=](unsigned char* p) { return b(p, T, Vf, C); }, 34 + len});
	};
	// Field stores also take their index in rax. The 3 is the size of an element in words.
	auto field = [&](const char* n, Field a, Field b, int len) {
		cases.push_back({n, [=](unsigned char* p) { return a(p, T, Vf, 3, C); },
		                 [=](unsigned char* p) { return b(p, T, Vf, 3, C); }, 34 + len});
	};
#define ALL3(form, kind, len)                                                                                          \
	kind(#form, code_store##form, code_p_store##form, len);                                                            \
	kind(#form, code_addstore##form, code_p_addstore##form, len);                                                      \
	kind(#form, code_substore##form, code_p_substore##form, len)
	// One line stands for six functions: the plain, adding and subtracting store and the twin of
	// each. They can share a length because the three differ in the operation and not in the size
	// of the code.
	ALL3(chardii, cellI, 44);
	ALL3(eaxchardi, eaxI, 32);
	ALL3(chardif, cellF, 68);
	ALL3(eaxchardf, eaxF, 56);
	ALL3(intdii, cellI, 48);
	ALL3(eaxintdi, eaxI, 36);
	ALL3(intdif, cellF, 72);
	ALL3(eaxintdf, eaxF, 60);
#undef ALL3
	// The float stores are listed one by one because their lengths differ: adding and subtracting
	// take 50 bytes where the plain store takes 48, and the macro accepts one length for the
	// three.
	cellI("storefloatdii", code_storefloatdii, code_p_storefloatdii, 48);
	eaxI("storeeaxfloatdi", code_storeeaxfloatdi, code_p_storeeaxfloatdi, 36);
	cellF("storefloatdif", code_storefloatdif, code_p_storefloatdif, 48);
	eaxF("storeeaxfloatdf", code_storeeaxfloatdf, code_p_storeeaxfloatdf, 36);
	cellI("addstorefloatdii", code_addstorefloatdii, code_p_addstorefloatdii, 50);
	eaxI("addstoreeaxfloatdi", code_addstoreeaxfloatdi, code_p_addstoreeaxfloatdi, 38);
	cellF("addstorefloatdif", code_addstorefloatdif, code_p_addstorefloatdif, 50);
	eaxF("addstoreeaxfloatdf", code_addstoreeaxfloatdf, code_p_addstoreeaxfloatdf, 38);
	cellI("substorefloatdii", code_substorefloatdii, code_p_substorefloatdii, 50);
	eaxI("substoreeaxfloatdi", code_substoreeaxfloatdi, code_p_substoreeaxfloatdi, 38);
	cellF("substorefloatdif", code_substorefloatdif, code_p_substorefloatdif, 50);
	eaxF("substoreeaxfloatdf", code_substoreeaxfloatdf, code_p_substoreeaxfloatdf, 38);
	field("storeintstructf", code_storeintstructf, code_p_storeintstructf, 45);
	field("storefloatstructf", code_storefloatstructf, code_p_storefloatstructf, 45);
	field("addstoreintstructf", code_addstoreintstructf, code_p_addstoreintstructf, 47);
	field("addstorefloatstructf", code_addstorefloatstructf, code_p_addstorefloatstructf, 47);
	field("substoreintstructf", code_substoreintstructf, code_p_substoreintstructf, 47);
	field("substorefloatstructf", code_substorefloatstructf, code_p_substorefloatstructf, 47);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		unsigned char a[200], b[200];
		const int na = c.plain(a), nb = c.twin(b);
		EXPECT_EQ(na, c.length);
		ASSERT_EQ(na, nb);
		// The lengths are asserted equal first, so both dumps cover the same number of bytes.
		EXPECT_EQ(Hex(a, na), Hex(b, nb));
		const auto lines = Disassemble(a, na);
		EXPECT_FALSE(lines.empty() || lines.back() == "<undecoded bytes>");
	}
}

// [SECTION] Runs

template <typename Emit> NativeRunResult RunCode(Emit emit) {
	// Emits into a local buffer, runs it and checks what holds for all callers: registers and
	// control state are preserved. The stack depth is left to the caller through the returned
	// result, because some loads push a value on purpose.
	unsigned char code[512];
	const int n = emit(code);
	const NativeRunResult r = RunNative(code, n);
	EXPECT_TRUE(r.ran && r.registersKept);
	EXPECT_EQ(r.controlAfter, r.controlBefore);
	return r;
}

TEST(NativeStores, Semantics) {
	// This code is really run, so the scratch and fault cells have to be real memory and not the
	// made-up addresses of the byte tests.
	NativeUseGlobalCells();
	int32_t itab[4] = {5, -1, 0, 0};
	float ftab[2] = {1.5f, 0};
	unsigned char ctab[3] = {250, 0, 0};
	// Table stores take the address of a pointer to the table and follow it at run time, so each
	// table needs a pointer variable of its own.
	void* ip = itab;
	void* fp = ftab;
	void* cp = ctab;
	int32_t icount = 4, fcount = 2, ccount = 3;
	int32_t i0 = 0, i1 = 1;
	float v27 = 2.7f, v05 = 0.5f, vm19 = -1.9f;
	int32_t v10 = 10, v300 = 300, v2 = 2;
	// 2.7 becomes 2 and 5 - 2 is 3. Subtracting in float would give 2.3 and store 2.
	RunCode([&](unsigned char* p) { return code_substoreintdif(p, (unsigned char**)&ip, &i0, &v27, &icount); });
	EXPECT_EQ(itab[0], 3) << "the value is truncated first, then subtracted";
	// 0.5 truncates to 0 and leaves -1 unchanged. A float sum of -0.5 would have stored 0.
	RunCode([&](unsigned char* p) { return code_addstoreintdif(p, (unsigned char**)&ip, &i1, &v05, &icount); });
	EXPECT_EQ(itab[1], -1);
	// A character holds eight bits and wraps: 250 + 10 is 260, stored as 4. In the same way 300 is
	// stored as 44, and -1.9 becomes -1, stored as 255.
	RunCode([&](unsigned char* p) { return code_addstorechardii(p, (unsigned char**)&cp, &i0, &v10, &ccount); });
	EXPECT_EQ(ctab[0], 4);
	RunCode([&](unsigned char* p) { return code_storechardii(p, (unsigned char**)&cp, &i1, &v300, &ccount); });
	EXPECT_EQ(ctab[1], 44);
	RunCode([&](unsigned char* p) { return code_storechardif(p, (unsigned char**)&cp, &i1, &vm19, &ccount); });
	EXPECT_EQ(ctab[1], 255);
	RunCode([&](unsigned char* p) { return code_substorefloatdii(p, (unsigned char**)&fp, &i0, &v2, &fcount); });
	EXPECT_EQ(ftab[0], -0.5f);
	// the eax forms take the index the code before them left in rax
	float v8 = 8.25f;
	// code_return_func loads the int into eax, which stands in for the code that would have
	// computed the index. Nothing may come between the two, since the store reads rax as it finds
	// it.
	RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &i1); // eax = 1
		return n + code_storeeaxfloatdf(p + n, (unsigned char**)&fp, &v8, &fcount);
	});
	EXPECT_EQ(ftab[1], 8.25f);

	// structure fields: element index in rax, 3 words per element
	int32_t block[9] = {0, 5, 0, 0, -1, 0, 0, 0, 0};
	int32_t instances = 3;
	// Field stores differ from table stores here: the argument is the address of the field in
	// element 0 itself, cast to the shared parameter type, and not the address of a pointer.
	unsigned char* f1 = (unsigned char*)&block[1];
	// Fields compute in float and truncate the result: 5 - 2.7 is 2.3 and gives 2, where the table
	// store above gave 3 for the same numbers.
	RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &i0);
		return n + code_substoreintstructf(p + n, (unsigned char**)f1, &v27, 3, &instances);
	});
	EXPECT_EQ(block[1], 2) << "the field subtracts in float and truncates once";
	// Element 1 lies three words further, at block[4]. There -1 + 0.5 is -0.5 and truncates to 0.
	RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &i1);
		return n + code_addstoreintstructf(p + n, (unsigned char**)f1, &v05, 3, &instances);
	});
	EXPECT_EQ(block[4], 0);
	float fblock[6] = {};
	int32_t two = 2;
	float v125 = 1.25f;
	// Element 2 of a structure of two words starts at word 4, which is where the value has to
	// appear.
	RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &two);
		return n + code_storefloatstructf(p + n, (unsigned char**)&fblock[0], &v125, 2, &instances);
	});
	EXPECT_EQ(fblock[4], 1.25f);
}

TEST(NativeFields, LoadSemantics) {
	NativeUseGlobalCells();
	// 3-word structure, 5 elements; field 2 of element 4 is word 14
	int32_t words[15];
	for (int k = 0; k < 15; k++) words[k] = 100 + k;
	float fwords[15];
	for (int k = 0; k < 15; k++) fwords[k] = 0.5f + (float)k;
	int32_t* wp = words;
	int32_t four = 4, five = 5;
	int32_t d = 0;
	// The element is found at 4 * 3 + 2 = 14, the last word of the table, and holds 114.
	RunCode([&](unsigned char* p) { return code_intstructvalueint(p, &d, words, 2, &four, 3, &five); });
	EXPECT_EQ(d, 114);
	d = 0;
	RunCode([&](unsigned char* p) { return code_intstructvalueint_p(p, &d, &wp, 2, &four, 3, &five); });
	EXPECT_EQ(d, 114);
	float fd = 0;
	RunCode([&](unsigned char* p) { return code_floatstructvalueint_p(p, &fd, &wp, 2, &four, 3, &five); });
	EXPECT_EQ(fd, 114.0f);
	// The load leaves its value on the x87 stack. The store takes it off again, so the depth
	// change of the pair is 0.
	NativeRunResult r = RunCode([&](unsigned char* p) {
		int n = code_fldstructvalueint(p, words, 2, &four, 3, &five);
		return n + code_fstp(p + n, &fd);
	});
	EXPECT_EQ(fd, 114.0f);
	EXPECT_EQ(r.depthChange, 0);
	// a _p load follows the pointer it finds when it runs
	int32_t other[15] = {};
	other[14] = -7;
	unsigned char code[256];
	const int n = code_intstructvalueint_p(code, &d, &wp, 2, &four, 3, &five);
	// The pointer is changed between generation and run. A load that had taken the table's address
	// while it was generated would still return 114.
	wp = other;
	RunNative(code, n);
	EXPECT_EQ(d, -7);
	// float fields into an int truncate
	float halves[3] = {2.5f, 3.5f, -1.5f};
	// The halves show truncation toward zero: 2.5 gives 2, 3.5 gives 3 and -1.5 gives -1. Rounding
	// to nearest would give 4 for 3.5.
	for (int k = 0; k < 3; k++) {
		int32_t idx = k, count = 3;
		RunCode([&](unsigned char* p) { return code_intstructvaluefloat(p, &d, halves, 0, &idx, 1, &count); });
		EXPECT_EQ(d, (int32_t)halves[k]);
	}
	RunCode([&](unsigned char* p) { return code_intstructvaluefloatzero(p, &d, halves, 1); });
	EXPECT_EQ(d, 3);
	// a character through its scratch cell
	char text[2] = {(char)0xE9, 0};
	// The byte 0xE9 is negative as a signed char. The expected 233 shows that it is widened
	// without its sign.
	char* tp = text;
	int32_t w = 0, zero = 0, tcount = 2;
	r = RunCode([&](unsigned char* p) {
		int k = code_fildstrptr(p, &w, &tp, &zero, &tcount);
		return k + code_fstp(p + k, &fd);
	});
	EXPECT_EQ(w, 233);
	EXPECT_EQ(fd, 233.0f);
	// every x87 load pushes one, every cell load leaves the stack
	r = RunCode([&](unsigned char* p) { return code_fldtabfloatptr(p, fwords, &four, &five); });
	// This load is run without a store after it, so its pushed value is still there and the depth
	// differs by one.
	EXPECT_EQ(r.depthChange, 1);
	r = RunCode([&](unsigned char* p) { return code_floatstructvaluefloat(p, &fd, fwords, 1, &four, 3, &five); });
	EXPECT_EQ(r.depthChange, 0);
	// Field 1 of element 4 is word 13, which holds 13.5.
	EXPECT_EQ(fd, 13.5f);
}

// the results the call code writes after a call
TEST(NativeFields, CompoundStoresAndResults) {
	int32_t r5 = 5;
	float f27 = 2.7f, one = 1.0f, q = 0.25f, m27 = -2.7f;
	// The memory operand is the one subtracted from: 5 - 2.7 is 2.3, truncated to 2. With the
	// operands the other way round the result would be -2.
	NativeRunResult r = RunCode([&](unsigned char* p) {
		int n = code_fld(p, &f27);
		return n + code_subfistp(p + n, &r5);
	});
	EXPECT_EQ(r5, 2);
	EXPECT_EQ(r.depthChange, 0);
	// The float form stores 1 - 0.25 without truncating.
	r = RunCode([&](unsigned char* p) {
		int n = code_fld(p, &q);
		return n + code_subfstp(p + n, &one);
	});
	EXPECT_EQ(one, 0.75f);
	int32_t d = 0;
	// Truncation goes toward zero for negative results as well, so -2.7 gives -2 and not -3.
	RunCode([&](unsigned char* p) {
		int n = code_fld(p, &m27);
		return n + code_float_return_int(p + n, &d);
	});
	EXPECT_EQ(d, -2);
	int32_t seven = 7;
	float fd = 0;
	RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &seven);
		return n + code_int_return_float(p + n, &fd);
	});
	EXPECT_EQ(fd, 7.0f);
	int32_t slot = 0;
	// The x87 unit cannot load from a general register, so the int goes through slot on its way
	// from eax to the stack. That is why slot holds 7 too.
	r = RunCode([&](unsigned char* p) {
		int n = code_return_func(p, &seven);
		n += code_int_return_stack(p + n, &slot);
		return n + code_fstp(p + n, &fd);
	});
	EXPECT_EQ(slot, 7);
	EXPECT_EQ(fd, 7.0f);
}

// The host function notes the pointer it received here, since it has no other way to report it.
uint64_t host_rdi = 0;
float HostQuarterAndAHalf(Variable* params) {
	host_rdi = (uint64_t)(uintptr_t)params;
	return 1.25f;
}

TEST(NativeFields, FloatHostCall) {
	float cell = 0;
	// The cell's address is written into the code, so it is redirected before the emitter runs. It
	// is put back after the run because cell is a local variable.
	native_cells.returnFloat = &cell;
	Variable params[16] = {};
	float fd = 0;
	aligned_probe_body = (const void*)&HostQuarterAndAHalf;
	aligned_probe_calls = 0;
	// 1 is not a multiple of 16, so the alignment check at the end fails if the probe did not run.
	aligned_probe_rsp = 1;
	// A float result arrives in xmm0, while the generated code keeps its values on the x87 stack.
	// The call code therefore stores it in the return cell and loads it from there. It also saves
	// rdi, which has to carry the parameter array to the host function.
	const NativeRunResult r = RunCode([&](unsigned char* p) {
		int n = code_addcallfloat(p, (const void*)&AlignedFloatProbe, params);
		return n + code_fstp(p + n, &fd);
	});
	NativeUseGlobalCells();
	EXPECT_TRUE(r.registersKept) << "rdi survives";
	EXPECT_EQ(aligned_probe_calls, 1);
	EXPECT_EQ(cell, 1.25f);
	EXPECT_EQ(fd, 1.25f);
	EXPECT_EQ(host_rdi, (uint64_t)(uintptr_t)params);
	// the probe's movaps would have faulted on a misaligned stack; its rsp says the same
	EXPECT_EQ(aligned_probe_rsp % 16, 0u) << std::hex << aligned_probe_rsp;
}

// [SECTION] Guards: a guard page after the table shows any stray access

struct GuardedTable {
	// Two pages are mapped and the second is made inaccessible. The table is pushed up against the
	// border between them.
	unsigned char* page = nullptr;
	size_t size = 0;
	void* data = nullptr;
	explicit GuardedTable(size_t bytes) {
		const size_t ps = (size_t)sysconf(_SC_PAGESIZE);
		size = ps * 2;
		page = (unsigned char*)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		mprotect(page + ps, ps, PROT_NONE);
		// Placing the end and not the start at the border makes the first byte past the table
		// fault at once. The table's address therefore depends on its size.
		data = page + ps - bytes; // the table ends at the guard page
		std::memset(data, 0x11, bytes);
	}
	~GuardedTable() { munmap(page, size); }
};

TEST(NativeGuards, EveryIndexedLoadAndStoreChecksItsIndex) {
	NativeUseGlobalCells();
	GuardedTable table(16);
	void* tp = table.data;
	// The count is passed by address like the index, because the guard reads it when the code
	// runs. Four elements of four bytes fill the 16 bytes exactly.
	int32_t count = 4;
	int32_t d = 0x5A5A5A5A;
	float fd = 1.0f, fv = 2.0f;
	int32_t iv = 3, w = 9;
	// The emitters get the index by address, so one entry serves for failing and valid indexes
	// alike.
	struct Case {
		const char* name;
		std::function<int(unsigned char*, const int*)> emit;
		bool eax;
	};
	const Case cases[] = {
	    {"tabintintptr", [&](unsigned char* p, const int* i) { return code_tabintintptr(p, &d, (int*)tp, i, &count); },
	     false},
	    {"tabintintptr_p",
	     [&](unsigned char* p, const int* i) { return code_tabintintptr_p(p, &d, (int**)&tp, i, &count); }, false},
	    {"strintptr", [&](unsigned char* p, const int* i) { return code_strintptr(p, &d, (char**)&tp, i, &count); },
	     false},
	    {"fldtabfloatptr",
	     [&](unsigned char* p, const int* i) {
		     // A failed load still pushes a 0, so the store after it has something to pop on both
		     // paths.
		     int n = code_fldtabfloatptr(p, (float*)tp, i, &count);
		     return n + code_fstp(p + n, &fd);
	     },
	     false},
	    {"fldtabintptr_p",
	     [&](unsigned char* p, const int* i) {
		     int n = code_fldtabintptr_p(p, (int**)&tp, i, &count);
		     return n + code_fstp(p + n, &fd);
	     },
	     false},
	    {"fildstrptr",
	     [&](unsigned char* p, const int* i) {
		     int n = code_fildstrptr(p, &w, (char**)&tp, i, &count);
		     return n + code_fstp(p + n, &fd);
	     },
	     false},
	    {"intstructvalueint",
	     [&](unsigned char* p, const int* i) { return code_intstructvalueint(p, &d, (int*)tp, 0, i, 1, &count); },
	     false},
	    {"floatstructvaluefloat_p",
	     [&](unsigned char* p, const int* i) {
		     return code_floatstructvaluefloat_p(p, &fd, (float**)&tp, 0, i, 1, &count);
	     },
	     false},
	    {"fldstructvalueint_p",
	     [&](unsigned char* p, const int* i) {
		     int n = code_fldstructvalueint_p(p, (int**)&tp, 0, i, 1, &count);
		     return n + code_fstp(p + n, &fd);
	     },
	     false},
	    {"storeintdii",
	     [&](unsigned char* p, const int* i) { return code_storeintdii(p, (unsigned char**)&tp, i, &iv, &count); },
	     false},
	    {"addstorefloatdif",
	     [&](unsigned char* p, const int* i) { return code_addstorefloatdif(p, (unsigned char**)&tp, i, &fv, &count); },
	     false},
	    {"substorechardif",
	     [&](unsigned char* p, const int* i) { return code_substorechardif(p, (unsigned char**)&tp, i, &fv, &count); },
	     false},
	    {"storeeaxintdf",
	     [&](unsigned char* p, const int* i) {
		     // The index is put into eax first, because this group of stores takes it from there
		     // and not from a cell.
		     int n = code_return_func(p, i);
		     return n + code_storeeaxintdf(p + n, (unsigned char**)&tp, &fv, &count);
	     },
	     true},
	    {"addstoreeaxchardi",
	     [&](unsigned char* p, const int* i) {
		     int n = code_return_func(p, i);
		     return n + code_addstoreeaxchardi(p + n, (unsigned char**)&tp, &iv, &count);
	     },
	     true},
	    {"storefloatstructf",
	     [&](unsigned char* p, const int* i) {
		     int n = code_return_func(p, i);
		     // The field store gets the block's address itself, where the table stores get the
		     // address of tp.
		     return n + code_storefloatstructf(p + n, (unsigned char**)tp, &fv, 1, &count);
	     },
	     true},
	};
	for (const Case& c : cases) {
		// 4 is the first index past the end, -1 lies just before the start, and a million elements
		// is far outside the mapping. A missing guard would change the result, the table's bytes
		// or end in a fault.
		for (int32_t index : {-1, 4, (int32_t)0xFFFFFFFF, 1 << 20}) {
			SCOPED_TRACE(std::string(c.name) + " " + std::to_string(index));
			VAL_FAULT = 0;
			// Targets and table are refilled for each index, so a trace left by one run cannot
			// hide or imitate one from the next.
			d = 0x5A5A5A5A, fd = 1.0f, w = 9;
			std::memset(table.data, 0x11, 16);
			unsigned char code[512];
			// The code holds the address of index, a loop variable, so it is run within the same
			// round.
			const int n = c.emit(code, &index);
			const NativeRunResult r = RunNative(code, n);
			ASSERT_TRUE(r.ran);
			EXPECT_EQ(VAL_FAULT, 1);
			// A failed load puts 0 in its target and a failed store leaves these variables alone.
			// Both outcomes are accepted, but a value taken from memory, such as 0x11111111, is
			// not.
			EXPECT_TRUE(d == 0 || d == 0x5A5A5A5A);
			EXPECT_TRUE(fd == 0.0f || fd == 1.0f);
			for (int k = 0; k < 16; k++) EXPECT_EQ(((unsigned char*)table.data)[k], 0x11) << "a store wrote nothing";
		}
		// in range: no fault
		VAL_FAULT = 0;
		// The last valid index must pass without a fault. This catches a guard that is one too
		// strict, which the failing indexes cannot show.
		int32_t last = 3;
		unsigned char code[512];
		const int n = c.emit(code, &last);
		RunNative(code, n);
		EXPECT_EQ(VAL_FAULT, 0) << c.name;
	}
	VAL_FAULT = 0;
}

// [SECTION] Argument binding

TEST(NativeBinding, StructureArgumentsShareTheVariable) {
	Program* program = NewScriptProgram();
	Fonction* caller = program->CreateFAnnexes("caller", 1);
	Fonction* callee = program->CreateFAnnexes("callee", 1);
	ASSERT_TRUE(caller && callee);
	Variable* v = caller->NewVecteur(ScriptStrDup("v"));
	ASSERT_NE(v, nullptr);
	// The parameter starts without a structure of its own, with index -1, so the descriptor found
	// after the run must have come from the argument.
	callee->params[0].varType = VAR_STRUCT;
	callee->params[0].structIndex = -1;
	callee->paramCount = 1;
	OpNode arg;
	// The coded name of a local variable is a letter V followed by 128 plus its number. v is the
	// caller's first local, number 0.
	char text[3] = {'V', (char)(128 + 0), 0};
	arg.nodeText = text;
	unsigned char code[256];
	const int n = BasicFloatCompileNodeParamsFonctions(code, caller, callee, &arg);
	EXPECT_EQ(n, 82 + 16 + 16) << "the four descriptor copies, the instance count and the data size";
	// Set after generation and before the run, so the right size can only be there if the
	// generated code wrote it.
	callee->params[0].dataBytes = 1 << 20; // a larger block an earlier binding left
	RunNative(code, n);
	EXPECT_GT(v->dataBytes, 0);
	EXPECT_EQ(callee->params[0].dataBytes, v->dataBytes);
	// The data pointers are equal, not just the contents: callee and caller work on the same
	// block, and what one writes the other sees.
	EXPECT_EQ(callee->params[0].floatData, v->floatData);
	EXPECT_EQ(callee->params[0].intData, v->intData);
	EXPECT_EQ(callee->params[0].varType, VAR_STRUCT);
	EXPECT_EQ(callee->params[0].structIndex, v->structIndex);
	EXPECT_EQ(callee->params[0].elementCount, v->elementCount);
	// an expression or a parameter of the caller binds nothing
	char expression[4] = {'V', (char)128, '+', 0};
	arg.nodeText = expression;
	EXPECT_EQ(BasicFloatCompileNodeParamsFonctions(code, caller, callee, &arg), 0);
	char parameter[3] = {'P', (char)128, 0};
	arg.nodeText = parameter;
	EXPECT_EQ(BasicFloatCompileNodeParamsFonctions(code, caller, callee, &arg), 0);
	// no arguments: nothing
	EXPECT_EQ(BasicFloatCompileNodeParamsFonctions(code, caller, callee, nullptr), 0);
	// more arguments than slots: refused, nothing written
	OpNode chain[17];
	// Seventeen arguments are linked through subscript, one more than the sixteen parameter slots.
	for (int k = 0; k < 17; k++) {
		chain[k].nodeText = parameter;
		chain[k].subscript = k + 1 < 17 ? &chain[k + 1] : nullptr;
	}
	std::memset(code, 0xCC, sizeof code);
	// -1 is a refusal and differs from the 0 that stands for nothing to bind. The first byte keeps
	// its filler, so the refusal comes before any code is written.
	EXPECT_EQ(BasicFloatCompileNodeParamsFonctions(code, caller, callee, &chain[0]), -1);
	EXPECT_EQ(code[0], 0xCC);
	// The texts are arrays on this function's stack, so the nodes let go of them before they go
	// out of scope.
	arg.nodeText = nullptr;
	for (OpNode& c : chain) c.nodeText = nullptr;
	DeleteScriptProgram(program);
}

} // namespace
