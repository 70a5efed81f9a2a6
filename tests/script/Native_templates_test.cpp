// Templates of values, unary maths and arithmetic: golden bytes, disassembly, patching, and runs of
// the emitted code through real executable memory.
#include "NativeTestRun.h"
#include "script/NativeCode.h"
#include "script/Program.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <sstream>

namespace {

// [SECTION] Fixed operands and the notation of expected code
//
// Expected bytes are written as hex pairs, with <X> for the 8-byte little-endian address of operand X;
// expected instructions as Capstone prints them, with $X for that address in hex.

struct Operands {
	// The addresses an emitter is pointed at. The golden tests fill them with made-up addresses
	// that are only embedded and printed; the run tests use live cells. Kint and Kfloat point at
	// real constants in both cases, because the static forms read the constant while generating.
	// Both fillers use positional initialisation, so the order of the members matters.
	void *D, *S, *L, *R, *T, *P, *I, *C, *M, *V;
	const int* Kint;
	const float* Kfloat;
};

// With these two, each static form has its own immediate in the table: 7 stays 07000000 as an int
// and becomes 0x40E00000 as a float, while 1.5 stays 0x3FC00000 as a float and is truncated to 1
// as an int.
const int K_INT = 7;
const float K_FLOAT = 1.5f;

Operands FixedOperands() {
	// Nothing lives at these addresses, so code built on them is for comparing and not for
	// running. They differ from one another, so an emitter that swaps two operands shows up in the
	// bytes. They also need more than 32 bits, so an address cut to its lower half would show as
	// well.
	auto at = [](uint64_t a) { return (void*)(uintptr_t)a; };
	return {at(0x7F0000000D00),
	        at(0x7F0000005500),
	        at(0x7F0000001100),
	        at(0x7F0000002200),
	        at(0x7F0000007700),
	        at(0x7F0000008800),
	        at(0x7F0000009900),
	        at(0x7F000000CC00),
	        at(0x7F0000003300),
	        at(0x7F0000006600),
	        &K_INT,
	        &K_FLOAT};
}
// the sine cells and the fault byte of the golden runs
int32_t* const FAKE_INT = (int32_t*)(uintptr_t)0x7F000000A100;
float* const FAKE_ROUND = (float*)(uintptr_t)0x7F000000A200;
float* const FAKE_ABS = (float*)(uintptr_t)0x7F000000A300;
uint8_t* const FAKE_FAULT = (uint8_t*)(uintptr_t)0x7F000000FF00;

std::map<std::string, uint64_t> Names(const Operands& o) {
	// Ties the short names of the two notations to numbers. The made-up operands and scratch cells
	// are the same in each process, but the constants of the sine are real variables whose
	// addresses are known only at run time. That is why the expected code is spelled with names
	// and expanded here instead of being stored as finished bytes.
	return {{"D", (uintptr_t)o.D},           {"S", (uintptr_t)o.S},        {"L", (uintptr_t)o.L},
	        {"R", (uintptr_t)o.R},           {"T", (uintptr_t)o.T},        {"P", (uintptr_t)o.P},
	        {"I", (uintptr_t)o.I},           {"C", (uintptr_t)o.C},        {"M", (uintptr_t)o.M},
	        {"V", (uintptr_t)o.V},           {"F", (uintptr_t)FAKE_FAULT}, {"INT", (uintptr_t)FAKE_INT},
	        {"RND", (uintptr_t)FAKE_ROUND},  {"ABS", (uintptr_t)FAKE_ABS}, {"PI", (uintptr_t)&VAL_PI},
	        {"PI2", (uintptr_t)&VAL_PIsur2}, {"VB", (uintptr_t)&VAL_B},    {"VC", (uintptr_t)&VAL_C},
	        {"VP", (uintptr_t)&VAL_P}};
}

// Reads the byte notation from left to right: spaces only separate, <X> expands to eight bytes,
// lowest first, and anything else is taken as two hex digits. With D at 0x7F0000000D00, "<D> C700"
// becomes 00 0D 00 00 00 7F 00 00 C7 00. A name that is not in the map throws, so a typing error
// in a row fails the test instead of giving wrong bytes.
std::vector<unsigned char> Bytes(const std::string& text, const std::map<std::string, uint64_t>& names) {
	std::vector<unsigned char> out;
	for (size_t i = 0; i < text.size();) {
		const char c = text[i];
		if (c == ' ') {
			i++;
		} else if (c == '<') {
			const size_t end = text.find('>', i);
			const uint64_t v = names.at(text.substr(i + 1, end - i - 1));
			for (int b = 0; b < 8; b++) out.push_back((unsigned char)(v >> (8 * b)));
			i = end + 1;
		} else {
			out.push_back((unsigned char)std::stoul(text.substr(i, 2), nullptr, 16));
			i += 2;
		}
	}
	return out;
}

// Splits at semicolons, strips leading spaces and replaces $X by the address in lower-case hex, as
// Capstone prints it. The name ends at the first character that is no letter or digit, so "[$I]"
// gives "[0x7f0000009900]". A separator followed by a space at the end would add an empty
// instruction; callers trim it first.
std::vector<std::string> Listing(const std::string& text, const std::map<std::string, uint64_t>& names) {
	std::vector<std::string> out;
	std::stringstream in(text);
	std::string line;
	while (std::getline(in, line, ';')) {
		while (!line.empty() && line.front() == ' ') line.erase(line.begin());
		std::string done;
		for (size_t i = 0; i < line.size();) {
			if (line[i] == '$') {
				size_t j = i + 1;
				while (j < line.size() && std::isalnum((unsigned char)line[j])) j++;
				char hex[32];
				std::snprintf(hex, sizeof hex, "0x%llx", (unsigned long long)names.at(line.substr(i + 1, j - i - 1)));
				done += hex;
				i = j;
			} else {
				done += line[i++];
			}
		}
		out.push_back(done);
	}
	return out;
}

// Two upper-case digits for each byte without separators, so that a failed comparison prints both
// codes as readable text.
std::string Hex(const unsigned char* p, int n) {
	std::string s;
	char b[4];
	for (int i = 0; i < n; i++) {
		std::snprintf(b, sizeof b, "%02X", p[i]);
		s += b;
	}
	return s;
}

int* Ip(void* p) {
	return (int*)p;
}
float* Fp(void* p) {
	return (float*)p;
}

// [SECTION] The table of every emitter

struct Row {
	// One emitter and what is known of it. The bytes and the listing describe the same code twice,
	// in notations checked by different means, and the length is stated a third time, so a slip in
	// one of them is caught by the others. The two x87 numbers are used when the code is run.
	const char* name;
	std::function<int(unsigned char*, const Operands&)> emit;
	std::string bytes;
	int length;      // as stated for the template
	int pushBefore;  // x87 values the code expects
	int depthEffect; // x87 values it leaves more
	std::string listing;
};

// the guard in front of an element access: count, fault, then a zero into eax or onto the x87 stack
const std::string GUARD_INT_BYTES = "49BB<C> 413B03 7212 49BB<F> 41C60301 31C0 EB";
// The comparison is unsigned: index -1 counts as 4294967295, so one jb turns away negative indices
// and those past the end. Its distance 0x12 is 18 bytes: 10 for the fault address, 4 for the store
// of 1, 2 for the zero and 2 for the jump. The text stops after EB because the distance over the
// load differs by row: 0D for an address and a 3-byte load, 03 for the load alone, 04 for a movzx.
const std::string GUARD_X87_BYTES = "49BB<C> 413B03 7212 49BB<F> 41C60301 D9EE EB";
std::string GuardList(const char* jb, const char* zero, const char* jmp) {
	// Jump targets appear as offsets from the start of the template, so each row passes its own.
	// In code_tabintintptr the guard starts at 13, its jb ends at 28 and lands at 28 + 18 = 46, or
	// 0x2e; the final jmp skips 13 more bytes to 59, or 0x3b.
	return std::string("movabs r11, $C; cmp eax, dword ptr [r11]; jb ") + jb +
	       "; movabs r11, $F; mov byte ptr [r11], 1; " + zero + "; jmp " + jmp;
}

// one x87 unit: mov rax, X; op dword [rax]
std::string U(const char* x, const char* op) {
	// Such a unit is 12 bytes long: 2 for the mov, 8 for the address and 2 for the operation. The
	// lengths in the table follow from it, 36 for three units for instance.
	return std::string("48B8<") + x + "> " + op + " ";
}
std::string UL(const char* x, const char* mnemonic) {
	// The listing of the same unit. It ends with a separator so that units can be strung together;
	// the disassembly test trims the last one.
	return std::string("movabs rax, $") + x + "; " + mnemonic + " dword ptr [rax]; ";
}

// the refined sine's pieces as the table of the sine lists them
const std::string SIN_REDUCE = U("PI", "D830") + U("INT", "DB10") + U("INT", "DA20") + U("PI", "D808") +
                               U("RND", "D910") + "D9E1 " + U("ABS", "D910");
// The reduction before it leaves the signed remainder r in RND and its size on the stack. From
// there this builds VC * r * |r|, loads r again, multiplies it by VB, and adds the two.
const std::string SIN_PARABOLA = U("RND", "D808") + U("VC", "D808") + U("RND", "D900") + U("VB", "D808") + "DEC1 ";
// Takes the parabola's value y from the stack, keeps it in ABS, and works out VP * (y * |y| - y) +
// y. The ABS cell is reused here, so the size of the remainder is lost after this step.
const std::string SIN_REFINE =
    U("ABS", "D910") + "D9E1 " + U("ABS", "D808") + U("ABS", "D820") + U("VP", "D808") + U("ABS", "D800");
// Reduces the turn count in memory to its lowest bit and negates the result when that bit is set.
// The je reads the flags of the and, and steps over the 2 bytes of fchs. The cell therefore holds
// 0 or 1 after a run, which other tests read back.
const std::string SIN_SIGN = "48B8<INT> 832001 7402 D9E0 ";
// Divides by PI, stores the quotient rounded to an int, and subtracts that int, so the remainder
// lies between -0.5 and 0.5 turns before it is multiplied by PI again. The rounding is the control
// word's, to nearest.
const std::string SIN_REDUCE_L = UL("PI", "fdiv") + UL("INT", "fist") + UL("INT", "fisub") + UL("PI", "fmul") +
                                 UL("RND", "fst") + "fabs; " + UL("ABS", "fst");
const std::string SIN_PARABOLA_L =
    UL("RND", "fmul") + UL("VC", "fmul") + UL("RND", "fld") + UL("VB", "fmul") + "faddp st(1); ";
const std::string SIN_REFINE_L =
    UL("ABS", "fst") + "fabs; " + UL("ABS", "fmul") + UL("ABS", "fsub") + UL("VP", "fmul") + UL("ABS", "fadd");
// the parity test at offset at: its je skips the fchs that follows it
std::string SinSignL(int at) {
	// The test takes 17 bytes: 10 for the address, 3 for the and, 2 for the je and 2 for the fchs.
	// In code_floatfloatsin it begins at 198, after the 12-byte load and 74 + 50 + 62 bytes of
	// reduction, parabola and refinement, so the je goes to 215, or 0xd7, where the store begins.
	char j[16];
	std::snprintf(j, sizeof j, "0x%x", at + 17);
	return std::string("movabs rax, $INT; and dword ptr [rax], 1; je ") + j + "; fchs; ";
}

Row X87Row(const char* name, std::function<int(unsigned char*, const Operands&)> emit, const char* load, const char* op,
           const char* store, const char* loadM, const char* opM, const char* storeM) {
	// Three units make 36 bytes. The load pushes one value and the store pops it, so the code
	// expects nothing on the x87 stack and leaves nothing there.
	return {name, emit, U("L", load) + U("R", op) + U("D", store),      36,
	        0,    0,    UL("L", loadM) + UL("R", opM) + UL("D", storeM)};
}

// The single table behind the golden, disassembly, extension and run tests; an emitter added here
// goes through all four. The run test picks out a few rows by name to give them other operands, so
// renaming those rows means changing it too.
std::vector<Row> AllRows() {
	std::vector<Row> rows = {
	    // - value templates
	    {"code_setzero", [](unsigned char* p, const Operands& o) { return code_setzero(p, Ip(o.D)); },
	     "48B8<D> C700 00000000", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 0"},
	    {"code_intintptrstatic",
	     [](unsigned char* p, const Operands& o) { return code_intintptrstatic(p, Ip(o.D), o.Kint); },
	     "48B8<D> C700 07000000", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 7"},
	    {"code_floatfloatptrstatic",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatptrstatic(p, Fp(o.D), o.Kfloat); },
	     "48B8<D> C700 0000C03F", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 0x3fc00000"},
	    {"code_floatintptrstatic",
	     [](unsigned char* p, const Operands& o) { return code_floatintptrstatic(p, Fp(o.D), o.Kint); },
	     "48B8<D> C700 0000E040", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 0x40e00000"},
	    {"code_intfloatptrstatic",
	     [](unsigned char* p, const Operands& o) { return code_intfloatptrstatic(p, Ip(o.D), o.Kfloat); },
	     "48B8<D> C700 01000000", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 1"},
	    {"code_ptrptrstatic",
	     [](unsigned char* p, const Operands& o) { return code_ptrptrstatic(p, (unsigned*)o.D, 0xDEADBEEFu); },
	     "48B8<D> C700 EFBEADDE", 16, 0, 0, "movabs rax, $D; mov dword ptr [rax], 0xdeadbeef"},
	    {"code_ptrptrstatic64",
	     [](unsigned char* p, const Operands& o) { return code_ptrptrstatic64(p, (unsigned*)o.D, o.V); },
	     "53 48B8<D> 48BB<V> 488918 5B", 25, 0, 0,
	     "push rbx; movabs rax, $D; movabs rbx, $V; mov qword ptr [rax], rbx; pop rbx"},
	    {"code_intintptr", [](unsigned char* p, const Operands& o) { return code_intintptr(p, Ip(o.D), Ip(o.S)); },
	     "53 48BB<S> 8B03 48BB<D> 8903 5B", 26, 0, 0,
	     "push rbx; movabs rbx, $S; mov eax, dword ptr [rbx]; movabs rbx, $D; mov dword ptr [rbx], eax; pop rbx"},
	    {"code_floatfloatptr",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatptr(p, Fp(o.D), Fp(o.S)); },
	     U("S", "D900") + U("D", "D918"), 24, 0, 0, UL("S", "fld") + UL("D", "fstp")},
	    {"code_floatintptr", [](unsigned char* p, const Operands& o) { return code_floatintptr(p, Fp(o.D), Ip(o.S)); },
	     U("S", "DB00") + U("D", "D918"), 24, 0, 0, UL("S", "fild") + UL("D", "fstp")},
	    {"code_intfloatptr", [](unsigned char* p, const Operands& o) { return code_intfloatptr(p, Ip(o.D), Fp(o.S)); },
	     U("S", "D900") + U("D", "DB08"), 24, 0, 0, UL("S", "fld") + UL("D", "fisttp")},
	    // element reads, guarded
	    {"code_tabintintptr",
	     [](unsigned char* p, const Operands& o) { return code_tabintintptr(p, Ip(o.D), Ip(o.T), Ip(o.I), Ip(o.C)); },
	     "53 4831C0 A1<I> " + GUARD_INT_BYTES + "0D 48BB<T> 8B0483 A3<D> 5B", 69, 0, 0,
	     "push rbx; xor rax, rax; movabs eax, dword ptr [$I]; " + GuardList("0x2e", "xor eax, eax", "0x3b") +
	         "; movabs rbx, $T; mov eax, dword ptr [rbx + rax*4]; movabs dword ptr [$D], eax; pop rbx"},
	    {"code_tabfloatfloatptr",
	     [](unsigned char* p, const Operands& o) {
		     // The expected bytes are those of the int form. The element travels through eax as 32
		     // plain bits and not over the x87, so even a NaN keeps its bit pattern.
		     return code_tabfloatfloatptr(p, Fp(o.D), Fp(o.T), Ip(o.I), Ip(o.C));
	     },
	     "53 4831C0 A1<I> " + GUARD_INT_BYTES + "0D 48BB<T> 8B0483 A3<D> 5B", 69, 0, 0,
	     "push rbx; xor rax, rax; movabs eax, dword ptr [$I]; " + GuardList("0x2e", "xor eax, eax", "0x3b") +
	         "; movabs rbx, $T; mov eax, dword ptr [rbx + rax*4]; movabs dword ptr [$D], eax; pop rbx"},
	    {"code_tabfloatintptr",
	     [](unsigned char* p, const Operands& o) { return code_tabfloatintptr(p, Fp(o.D), Ip(o.T), Ip(o.I), Ip(o.C)); },
	     "53 4831C0 A1<I> " + GUARD_X87_BYTES + "0D 48BB<T> DB0483 48BB<D> D91B 5B", 72, 0, 0,
	     "push rbx; xor rax, rax; movabs eax, dword ptr [$I]; " + GuardList("0x2e", "fldz", "0x3b") +
	         "; movabs rbx, $T; fild dword ptr [rbx + rax*4]; movabs rbx, $D; fstp dword ptr [rbx]; pop rbx"},
	    {"code_tabintfloatptr",
	     [](unsigned char* p, const Operands& o) { return code_tabintfloatptr(p, Ip(o.D), Fp(o.T), Ip(o.I), Ip(o.C)); },
	     "53 4831C0 A1<I> " + GUARD_X87_BYTES + "0D 48BB<T> D90483 48BB<D> DB0B 5B", 72, 0, 0,
	     "push rbx; xor rax, rax; movabs eax, dword ptr [$I]; " + GuardList("0x2e", "fldz", "0x3b") +
	         "; movabs rbx, $T; fld dword ptr [rbx + rax*4]; movabs rbx, $D; fisttp dword ptr [rbx]; pop rbx"},
	    {"code_tabintintptr_p",
	     [](unsigned char* p, const Operands& o) {
		     // The pointer forms fetch the table's address from the cell when they run, so the
		     // script may move the table after the code was made. The address is in rbx before the
		     // guard, which then has only the 3-byte load to jump over.
		     return code_tabintintptr_p(p, Ip(o.D), (int**)o.P, Ip(o.I), Ip(o.C));
	     },
	     "53 48B8<P> 488B18 A1<I> " + GUARD_INT_BYTES + "03 8B0483 A3<D> 5B", 69, 0, 0,
	     "push rbx; movabs rax, $P; mov rbx, qword ptr [rax]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "xor eax, eax", "0x3b") +
	         "; mov eax, dword ptr [rbx + rax*4]; movabs dword ptr [$D], eax; pop rbx"},
	    {"code_tabfloatfloatptr_p",
	     [](unsigned char* p, const Operands& o) {
		     return code_tabfloatfloatptr_p(p, Fp(o.D), (float**)o.P, Ip(o.I), Ip(o.C));
	     },
	     "53 48B8<P> 488B18 A1<I> " + GUARD_INT_BYTES + "03 8B0483 A3<D> 5B", 69, 0, 0,
	     "push rbx; movabs rax, $P; mov rbx, qword ptr [rax]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "xor eax, eax", "0x3b") +
	         "; mov eax, dword ptr [rbx + rax*4]; movabs dword ptr [$D], eax; pop rbx"},
	    {"code_tabfloatintptr_p",
	     [](unsigned char* p, const Operands& o) {
		     // Converting needs the x87, so the guard's zero is fldz here. Both paths reach the
		     // store with exactly one value pushed, and its fstp keeps the stack level on a bad
		     // index as well.
		     return code_tabfloatintptr_p(p, Fp(o.D), (int**)o.P, Ip(o.I), Ip(o.C));
	     },
	     "53 48B8<P> 488B18 A1<I> " + GUARD_X87_BYTES + "03 DB0483 48B8<D> D918 5B", 72, 0, 0,
	     "push rbx; movabs rax, $P; mov rbx, qword ptr [rax]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "fldz", "0x3b") +
	         "; fild dword ptr [rbx + rax*4]; movabs rax, $D; fstp dword ptr [rax]; pop rbx"},
	    {"code_tabintfloatptr_p",
	     [](unsigned char* p, const Operands& o) {
		     // The store is fisttp, which truncates whatever rounding the control word asks for,
		     // and so leaves the control word alone.
		     return code_tabintfloatptr_p(p, Ip(o.D), (float**)o.P, Ip(o.I), Ip(o.C));
	     },
	     "53 48B8<P> 488B18 A1<I> " + GUARD_X87_BYTES + "03 D90483 48B8<D> DB08 5B", 72, 0, 0,
	     "push rbx; movabs rax, $P; mov rbx, qword ptr [rax]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "fldz", "0x3b") +
	         "; fld dword ptr [rbx + rax*4]; movabs rax, $D; fisttp dword ptr [rax]; pop rbx"},
	    {"code_strintptr",
	     [](unsigned char* p, const Operands& o) { return code_strintptr(p, Ip(o.D), (char**)o.P, Ip(o.I), Ip(o.C)); },
	     "53 48BB<P> 488B1B A1<I> " + GUARD_INT_BYTES + "04 0FB60403 A3<D> 5B", 70, 0, 0,
	     "push rbx; movabs rbx, $P; mov rbx, qword ptr [rbx]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "xor eax, eax", "0x3c") +
	         "; movzx eax, byte ptr [rbx + rax]; movabs dword ptr [$D], eax; pop rbx"},
	    {"code_strfloatptr",
	     [](unsigned char* p, const Operands& o) {
		     // The character is widened with zeros, so it counts from 0 to 255. The destination
		     // serves as the scratch cell on the way: the int is written there, loaded back with
		     // fild, and overwritten by the float.
		     return code_strfloatptr(p, Fp(o.D), (char**)o.P, Ip(o.I), Ip(o.C));
	     },
	     "53 48BB<P> 488B1B A1<I> " + GUARD_INT_BYTES + "04 0FB60403 48BB<D> 8903 DB03 D91B 5B", 77, 0, 0,
	     "push rbx; movabs rbx, $P; mov rbx, qword ptr [rbx]; movabs eax, dword ptr [$I]; " +
	         GuardList("0x38", "xor eax, eax", "0x3c") +
	         "; movzx eax, byte ptr [rbx + rax]; movabs rbx, $D; mov dword ptr [rbx], eax; fild dword ptr [rbx]; "
	         "fstp dword ptr [rbx]; pop rbx"},
	    {"code_fld", [](unsigned char* p, const Operands& o) { return code_fld(p, Fp(o.M)); }, U("M", "D900"), 12, 0, 1,
	     UL("M", "fld")},
	    {"code_fild", [](unsigned char* p, const Operands& o) { return code_fild(p, Ip(o.M)); }, U("M", "DB00"), 12, 0,
	     1, UL("M", "fild")},
	    {"code_fstp", [](unsigned char* p, const Operands& o) { return code_fstp(p, Fp(o.M)); }, U("M", "D918"), 12, 1,
	     -1, UL("M", "fstp")},
	    {"code_fistp", [](unsigned char* p, const Operands& o) { return code_fistp(p, Ip(o.M)); }, U("M", "DB08"), 12,
	     1, -1, UL("M", "fisttp")},
	    {"code_fldistp", [](unsigned char* p, const Operands& o) { return code_fldistp(p, Fp(o.S), Ip(o.D)); },
	     U("S", "D900") + U("D", "DB08"), 24, 0, 0, UL("S", "fld") + UL("D", "fisttp")},

	    // - unary maths
	    {"code_floatfloatsin",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatsin(p, Fp(o.D), Fp(o.S)); },
	     U("S", "D900") + SIN_REDUCE + SIN_PARABOLA + SIN_REFINE + SIN_SIGN + U("D", "D918"), 227, 0, 0,
	     UL("S", "fld") + SIN_REDUCE_L + SIN_PARABOLA_L + SIN_REFINE_L + SinSignL(198) + UL("D", "fstp")},
	    {"code_floatfloatsinquick",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatsinquick(p, Fp(o.D), Fp(o.S)); },
	     U("S", "D900") + SIN_REDUCE + SIN_PARABOLA + SIN_SIGN + U("D", "D918"), 165, 0, 0,
	     UL("S", "fld") + SIN_REDUCE_L + SIN_PARABOLA_L + SinSignL(136) + UL("D", "fstp")},
	    {"code_floatfloatcos",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatcos(p, Fp(o.D), Fp(o.S)); },
	     U("S", "D900") + U("PI2", "D820") + SIN_REDUCE + SIN_PARABOLA + SIN_REFINE + SIN_SIGN + U("D", "D918"), 239, 0,
	     0,
	     UL("S", "fld") + UL("PI2", "fsub") + SIN_REDUCE_L + SIN_PARABOLA_L + SIN_REFINE_L + SinSignL(210) +
	         UL("D", "fstp")},
	    {"code_floatfloatcosquick",
	     [](unsigned char* p, const Operands& o) { return code_floatfloatcosquick(p, Fp(o.D), Fp(o.S)); },
	     U("S", "D900") + U("PI2", "D820") + SIN_REDUCE + SIN_PARABOLA + SIN_SIGN + U("D", "D918"), 177, 0, 0,
	     UL("S", "fld") + UL("PI2", "fsub") + SIN_REDUCE_L + SIN_PARABOLA_L + SinSignL(148) + UL("D", "fstp")},
	    {"code_fldfloatsin", [](unsigned char* p, const Operands&) { return code_fldfloatsin(p); },
	     SIN_REDUCE + SIN_PARABOLA + SIN_REFINE + SIN_SIGN, 203, 1, 0,
	     SIN_REDUCE_L + SIN_PARABOLA_L + SIN_REFINE_L + SinSignL(186)},
	    {"code_fldfloatsinquick", [](unsigned char* p, const Operands&) { return code_fldfloatsinquick(p); },
	     SIN_REDUCE + SIN_PARABOLA + SIN_SIGN, 141, 1, 0, SIN_REDUCE_L + SIN_PARABOLA_L + SinSignL(124)},
	    {"code_fldfloatcos", [](unsigned char* p, const Operands&) { return code_fldfloatcos(p); },
	     U("PI2", "D820") + SIN_REDUCE + SIN_PARABOLA + SIN_REFINE + SIN_SIGN, 215, 1, 0,
	     UL("PI2", "fsub") + SIN_REDUCE_L + SIN_PARABOLA_L + SIN_REFINE_L + SinSignL(198)},
	    {"code_fldfloatcosquick", [](unsigned char* p, const Operands&) { return code_fldfloatcosquick(p); },
	     U("PI2", "D820") + SIN_REDUCE + SIN_PARABOLA + SIN_SIGN, 153, 1, 0,
	     UL("PI2", "fsub") + SIN_REDUCE_L + SIN_PARABOLA_L + SinSignL(136)},
	    {"code_floatfloattan",
	     [](unsigned char* p, const Operands& o) { return code_floatfloattan(p, Fp(o.D), Fp(o.S)); },
	     "48B8<S> D900 D9FF D900 D9FE DEF1 " + U("D", "D918"), 32, 0, 0,
	     "movabs rax, $S; fld dword ptr [rax]; fcos; fld dword ptr [rax]; fsin; fdivrp st(1); " + UL("D", "fstp")},
	    {"code_floatinttan", [](unsigned char* p, const Operands& o) { return code_floatinttan(p, Fp(o.D), Ip(o.S)); },
	     "48B8<S> DB00 D9FF DB00 D9FE DEF1 " + U("D", "D918"), 32, 0, 0,
	     "movabs rax, $S; fild dword ptr [rax]; fcos; fild dword ptr [rax]; fsin; fdivrp st(1); " + UL("D", "fstp")},
	    {"code_fldfloatabs", [](unsigned char* p, const Operands&) { return code_fldfloatabs(p); }, "D9E1", 2, 1, 0,
	     "fabs"},
	    {"code_fldfloatsqrt", [](unsigned char* p, const Operands&) { return code_fldfloatsqrt(p); }, "D9FA", 2, 1, 0,
	     "fsqrt"},
	    {"code_fldfloatsinp", [](unsigned char* p, const Operands&) { return code_fldfloatsinp(p); }, "D9FE", 2, 1, 0,
	     "fsin"},
	    {"code_fldfloatcosp", [](unsigned char* p, const Operands&) { return code_fldfloatcosp(p); }, "D9FF", 2, 1, 0,
	     "fcos"},
	    {"code_fldintabs", [](unsigned char* p, const Operands& o) { return code_fldintabs(p, Ip(o.S)); },
	     U("S", "DB00") + "D9E1", 14, 0, 1, UL("S", "fild") + "fabs"},
	    {"code_fldintsqrt", [](unsigned char* p, const Operands& o) { return code_fldintsqrt(p, Ip(o.S)); },
	     U("S", "DB00") + "D9FA", 14, 0, 1, UL("S", "fild") + "fsqrt"},
	    {"code_fldintsin", [](unsigned char* p, const Operands& o) { return code_fldintsin(p, Ip(o.S)); },
	     U("S", "DB00") + "D9FE", 14, 0, 1, UL("S", "fild") + "fsin"},
	    {"code_fldintcos", [](unsigned char* p, const Operands& o) { return code_fldintcos(p, Ip(o.S)); },
	     U("S", "DB00") + "D9FF", 14, 0, 1, UL("S", "fild") + "fcos"},

	    // - int arithmetic
	    {"code_intintadd",
	     [](unsigned char* p, const Operands& o) { return code_intintadd(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "53 48BB<L> 8B03 48BB<R> 0303 48BB<D> 8903 5B", 38, 0, 0,
	     "push rbx; movabs rbx, $L; mov eax, dword ptr [rbx]; movabs rbx, $R; add eax, dword ptr [rbx]; "
	     "movabs rbx, $D; mov dword ptr [rbx], eax; pop rbx"},
	    {"code_intintsub",
	     [](unsigned char* p, const Operands& o) { return code_intintsub(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "53 A1<L> 48BB<R> 2B03 A3<D> 5B", 32, 0, 0,
	     "push rbx; movabs eax, dword ptr [$L]; movabs rbx, $R; sub eax, dword ptr [rbx]; "
	     "movabs dword ptr [$D], eax; pop rbx"},
	    {"code_intintmul",
	     [](unsigned char* p, const Operands& o) { return code_intintmul(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "53 48BB<L> 8B03 48BB<R> F72B 48BB<D> 8903 5B", 38, 0, 0,
	     "push rbx; movabs rbx, $L; mov eax, dword ptr [rbx]; movabs rbx, $R; imul dword ptr [rbx]; "
	     "movabs rbx, $D; mov dword ptr [rbx], eax; pop rbx"},
	    {"code_intintdiv",
	     [](unsigned char* p, const Operands& o) { return code_intintdiv(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "53 52 4831D2 A1<L> 48BB<R> 8B1B 85DB 7409 83FBFF 750B F7D8 EB0A B83F420F00 EB03 99 F7FB 5A 5B A3<D>", 60, 0,
	     0,
	     "push rbx; push rdx; xor rdx, rdx; movabs eax, dword ptr [$L]; movabs rbx, $R; mov ebx, dword ptr [rbx]; "
	     "test ebx, ebx; je 0x27; cmp ebx, -1; jne 0x2e; neg eax; jmp 0x31; mov eax, 0xf423f; jmp 0x31; cdq; "
	     "idiv ebx; pop rdx; pop rbx; movabs dword ptr [$D], eax"},
	    {"code_intintmodulo",
	     [](unsigned char* p, const Operands& o) { return code_intintmodulo(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "53 52 31D2 A1<L> 48BB<R> 8B1B 83FBFF 7409 85DB 7405 99 F7FB EB02 31D2 48BB<D> 8913 5A 5B", 55, 0, 0,
	     "push rbx; push rdx; xor edx, edx; movabs eax, dword ptr [$L]; movabs rbx, $R; mov ebx, dword ptr [rbx]; "
	     "cmp ebx, -1; je 0x27; test ebx, ebx; je 0x27; cdq; idiv ebx; jmp 0x29; xor edx, edx; movabs rbx, $D; "
	     "mov dword ptr [rbx], edx; pop rdx; pop rbx"},
	    {"code_intintmodulopow2",
	     [](unsigned char* p, const Operands& o) { return code_intintmodulopow2(p, Ip(o.D), Ip(o.L), 6); },
	     "52 48B8<L> 8B00 99 C1EA1A 01D0 253F000000 29D0 48BA<D> 8902 5A", 39, 0, 0,
	     "push rdx; movabs rax, $L; mov eax, dword ptr [rax]; cdq; shr edx, 0x1a; add eax, edx; and eax, 0x3f; "
	     "sub eax, edx; movabs rdx, $D; mov dword ptr [rdx], eax; pop rdx"},
	    {"code_intintshl",
	     [](unsigned char* p, const Operands& o) { return code_intintshl(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "51 48B8<R> 8B08 A1<L> D3E0 A3<D> 59", 34, 0, 0,
	     "push rcx; movabs rax, $R; mov ecx, dword ptr [rax]; movabs eax, dword ptr [$L]; shl eax, cl; "
	     "movabs dword ptr [$D], eax; pop rcx"},
	    {"code_intintshr",
	     [](unsigned char* p, const Operands& o) { return code_intintshr(p, Ip(o.D), Ip(o.L), Ip(o.R)); },
	     "51 48B8<R> 8B08 A1<L> D3F8 A3<D> 59", 34, 0, 0,
	     "push rcx; movabs rax, $R; mov ecx, dword ptr [rax]; movabs eax, dword ptr [$L]; sar eax, cl; "
	     "movabs dword ptr [$D], eax; pop rcx"},
	    {"code_floatintintshl",
	     [](unsigned char* p, const Operands& o) { return code_floatintintshl(p, Fp(o.D), Ip(o.L), Ip(o.R)); },
	     "51 A1<L> 48B9<R> 8B09 D3E0 48B9<D> 8901 DB01 D919 59", 41, 0, 0,
	     "push rcx; movabs eax, dword ptr [$L]; movabs rcx, $R; mov ecx, dword ptr [rcx]; shl eax, cl; "
	     "movabs rcx, $D; mov dword ptr [rcx], eax; fild dword ptr [rcx]; fstp dword ptr [rcx]; pop rcx"},
	    {"code_floatintintshr",
	     [](unsigned char* p, const Operands& o) { return code_floatintintshr(p, Fp(o.D), Ip(o.L), Ip(o.R)); },
	     "51 A1<L> 48B9<R> 8B09 D3F8 48B9<D> 8901 DB01 D919 59", 41, 0, 0,
	     "push rcx; movabs eax, dword ptr [$L]; movabs rcx, $R; mov ecx, dword ptr [rcx]; sar eax, cl; "
	     "movabs rcx, $D; mov dword ptr [rcx], eax; fild dword ptr [rcx]; fstp dword ptr [rcx]; pop rcx"},

	    // - x87 stack forms
	    {"code_faddp", [](unsigned char* p, const Operands&) { return code_faddp(p); }, "DEC1", 2, 2, -1,
	     "faddp st(1)"},
	    {"code_fsubp", [](unsigned char* p, const Operands&) { return code_fsubp(p); }, "DEE9", 2, 2, -1,
	     "fsubp st(1)"},
	    {"code_fmulp", [](unsigned char* p, const Operands&) { return code_fmulp(p); }, "DEC9", 2, 2, -1,
	     "fmulp st(1)"},
	    {"code_fdivp", [](unsigned char* p, const Operands&) { return code_fdivp(p); }, "DEF9", 2, 2, -1,
	     "fdivp st(1)"},
	    {"code_fadd", [](unsigned char* p, const Operands& o) { return code_fadd(p, Fp(o.M)); }, U("M", "D800"), 12, 1,
	     0, UL("M", "fadd")},
	    {"code_fsub", [](unsigned char* p, const Operands& o) { return code_fsub(p, Fp(o.M)); }, U("M", "D820"), 12, 1,
	     0, UL("M", "fsub")},
	    {"code_fmul", [](unsigned char* p, const Operands& o) { return code_fmul(p, Fp(o.M)); }, U("M", "D808"), 12, 1,
	     0, UL("M", "fmul")},
	    {"code_fdiv", [](unsigned char* p, const Operands& o) { return code_fdiv(p, Fp(o.M)); }, U("M", "D830"), 12, 1,
	     0, UL("M", "fdiv")},
	    {"code_fiadd", [](unsigned char* p, const Operands& o) { return code_fiadd(p, Ip(o.M)); }, U("M", "DA00"), 12,
	     1, 0, UL("M", "fiadd")},
	    {"code_fisub", [](unsigned char* p, const Operands& o) { return code_fisub(p, Ip(o.M)); }, U("M", "DA20"), 12,
	     1, 0, UL("M", "fisub")},
	    {"code_fimul", [](unsigned char* p, const Operands& o) { return code_fimul(p, Ip(o.M)); }, U("M", "DA08"), 12,
	     1, 0, UL("M", "fimul")},
	    {"code_fidiv", [](unsigned char* p, const Operands& o) { return code_fidiv(p, Ip(o.M)); }, U("M", "DA30"), 12,
	     1, 0, UL("M", "fidiv")},

	    // - returns and calls
	    {"code_return_func", [](unsigned char* p, const Operands& o) { return code_return_func(p, Ip(o.M)); },
	     "4831C0 A1<M>", 12, 0, 0, "xor rax, rax; movabs eax, dword ptr [$M]"},
	    {"code_addcall", [](unsigned char* p, const Operands& o) { return code_addcall(p, o.L, o.R); },
	     "57 4883EC10 48B8<L> 48BF<R> FFD0 4883C410 5F", 32, 0, 0,
	     "push rdi; sub rsp, 0x10; movabs rax, $L; movabs rdi, $R; call rax; add rsp, 0x10; pop rdi"},
	    // a script function's entry: the callee, the caller and the call's line
	    {"code_scriptcall",
	     [](unsigned char* p, const Operands& o) {
		     // 15 bytes longer than code_addcall, for the 10-byte load of rsi and the 5-byte load
		     // of edx. The line number is a 32-bit immediate, so 0x1234 appears as 34 12 00 00.
		     return code_scriptcall(p, o.L, (const Fonction*)o.R, (const Fonction*)o.S, 0x1234);
	     },
	     "57 4883EC10 48B8<L> 48BF<R> 48BE<S> BA34120000 FFD0 4883C410 5F", 47, 0, 0,
	     "push rdi; sub rsp, 0x10; movabs rax, $L; movabs rdi, $R; movabs rsi, $S; mov edx, 0x1234; call rax; "
	     "add rsp, 0x10; pop rdi"},
	};
	// the memory forms of abs, sqrt and the x87 sine and cosine: load, operate, store
	struct Math1 {
		const char* name;
		int (*fl)(unsigned char*, float*, const float*);
		int (*in)(unsigned char*, float*, const int*);
		const char* op;
		const char* mnemonic;
	};
	for (const Math1& m : {Math1{"abs", code_floatfloatabs, code_floatintabs, "D9E1", "fabs"},
	                       Math1{"sqrt", code_floatfloatsqrt, code_floatintsqrt, "D9FA", "fsqrt"},
	                       Math1{"sinp/sin", code_floatfloatsinp, code_floatintsin, "D9FE", "fsin"},
	                       Math1{"cosp/cos", code_floatfloatcosp, code_floatintcos, "D9FF", "fcos"}}) {
		// Copied out of the list element, which is gone once the loop ends, while the lambdas in
		// the rows are called much later.
		auto fl = m.fl;
		auto in = m.in;
		// Two units of 12 bytes around a 2-byte operation give 26. The float and int rows share a
		// name and differ only in the load, D900 against DB00.
		rows.push_back({m.name, [fl](unsigned char* p, const Operands& o) { return fl(p, Fp(o.D), Fp(o.S)); },
		                U("S", "D900") + m.op + " " + U("D", "D918"), 26, 0, 0,
		                UL("S", "fld") + m.mnemonic + "; " + UL("D", "fstp")});
		rows.push_back({m.name, [in](unsigned char* p, const Operands& o) { return in(p, Fp(o.D), Ip(o.S)); },
		                U("S", "DB00") + m.op + " " + U("D", "D918"), 26, 0, 0,
		                UL("S", "fild") + m.mnemonic + "; " + UL("D", "fstp")});
	}
	// the x87 three-operand family: float/int load of L, operation with R, float/int store of D
#define X87ROW(name, TD, TL, TR, load, op, store, lm, om, sm)                                                          \
	rows.push_back(X87Row(                                                                                             \
	    #name, [](unsigned char* p, const Operands& o) { return name(p, (TD*)o.D, (TL*)o.L, (TR*)o.R); }, load, op,    \
	    store, lm, om, sm))
	// In these rows the second operation byte pair starts with D8 for a float R and with DA for an
	// int R, while the byte after it picks the operation: 00 add, 08 multiply, 20 subtract, 30
	// divide. Go by the listed types and not by the emitter's name: code_floatintadd and
	// code_floatfloatintadd both take a float and an int, and expect the same code.
	X87ROW(code_floatfloatadd, float, float, float, "D900", "D800", "D918", "fld", "fadd", "fstp");
	X87ROW(code_floatintadd, float, float, int, "D900", "DA00", "D918", "fld", "fiadd", "fstp");
	X87ROW(code_floatfloatintadd, float, float, int, "D900", "DA00", "D918", "fld", "fiadd", "fstp");
	X87ROW(code_floatintfloatadd, float, int, float, "DB00", "D800", "D918", "fild", "fadd", "fstp");
	X87ROW(code_floatintintadd, float, int, int, "DB00", "DA00", "D918", "fild", "fiadd", "fstp");
	// L is loaded first and R applied to it from memory, so the order of the operands counts from
	// here: the result is L - R, and L / R for the divisions.
	X87ROW(code_floatfloatsub, float, float, float, "D900", "D820", "D918", "fld", "fsub", "fstp");
	X87ROW(code_floatintsub, float, float, int, "D900", "DA20", "D918", "fld", "fisub", "fstp");
	X87ROW(code_floatfloatmul, float, float, float, "D900", "D808", "D918", "fld", "fmul", "fstp");
	X87ROW(code_floatfloatintmul, float, float, int, "D900", "DA08", "D918", "fld", "fimul", "fstp");
	X87ROW(code_floatintfloatmul, float, int, float, "DB00", "D808", "D918", "fild", "fmul", "fstp");
	X87ROW(code_floatintintmul, float, int, int, "DB00", "DA08", "D918", "fild", "fimul", "fstp");
	X87ROW(code_floatfloatdiv, float, float, float, "D900", "D830", "D918", "fld", "fdiv", "fstp");
	X87ROW(code_floatfloatintdiv, float, float, int, "D900", "DA30", "D918", "fld", "fidiv", "fstp");
	X87ROW(code_floatintfloatdiv, float, int, float, "DB00", "D830", "D918", "fild", "fdiv", "fstp");
	X87ROW(code_floatintintdiv, float, int, int, "DB00", "DA30", "D918", "fild", "fidiv", "fstp");
	// An int destination changes only the store, to DB08. The sum or product is still formed on
	// the x87 and cut to an int once, at the end.
	X87ROW(code_intfloatfloatadd, int, float, float, "D900", "D800", "DB08", "fld", "fadd", "fisttp");
	X87ROW(code_intfloatintadd, int, float, int, "D900", "DA00", "DB08", "fld", "fiadd", "fisttp");
	X87ROW(code_intintfloatadd, int, int, float, "DB00", "D800", "DB08", "fild", "fadd", "fisttp");
	X87ROW(code_intfloatfloatmul, int, float, float, "D900", "D808", "DB08", "fld", "fmul", "fisttp");
	X87ROW(code_intfloatintmul, int, float, int, "D900", "DA08", "DB08", "fld", "fimul", "fisttp");
	X87ROW(code_intintfloatmul, int, int, float, "DB00", "D808", "DB08", "fild", "fmul", "fisttp");
#undef X87ROW
	return rows;
}

struct FakeCells {
	// Emitters embed the scratch cells named at the moment of generation. Pointing them at the
	// made-up addresses makes <INT>, <RND>, <ABS> and <F> in the table come out right; the
	// destructor goes back to the live cells, even when an ASSERT leaves the test, because a later
	// test that runs its code would otherwise write to nowhere.
	FakeCells() { native_cells = {FAKE_INT, FAKE_ROUND, FAKE_ABS, FAKE_FAULT, nullptr, nullptr}; }
	~FakeCells() { NativeUseGlobalCells(); }
};

// [SECTION] Golden bytes and disassembly

TEST(NativeTemplates, EveryEmitterWritesItsBytesAndLengthWithoutRet) {
	FakeCells fake;
	const Operands o = FixedOperands();
	const auto names = Names(o);
	for (const Row& row : AllRows()) {
		SCOPED_TRACE(row.name);
		const std::vector<unsigned char> want = Bytes(row.bytes, names);
		// Checks the row against itself before the emitter is tried, so a typing error in the
		// table is not blamed on the emitter. It is fatal, so the remaining rows are not visited.
		ASSERT_EQ((int)want.size(), row.length) << "the expected bytes disagree with the stated length";
		unsigned char out[512];
		// A filler that shows an emitter writing on: the byte just after the reported length must
		// still be 0xCC.
		std::memset(out, 0xCC, sizeof out);
		const int n = row.emit(out, o);
		EXPECT_EQ(n, row.length);
		EXPECT_EQ(Hex(out, n), Hex(want.data(), (int)want.size()));
		EXPECT_EQ(out[n], 0xCC) << "an emitter writes nothing past its length";
	}
}

TEST(NativeTemplates, EveryEmitterDisassemblesToItsInstructionList) {
	FakeCells fake;
	const Operands o = FixedOperands();
	const auto names = Names(o);
	for (const Row& row : AllRows()) {
		SCOPED_TRACE(row.name);
		unsigned char out[512];
		const int n = row.emit(out, o);
		// Rows made of units end in "; ", which Listing would turn into one more, empty
		// instruction.
		std::string listing = row.listing;
		while (!listing.empty() && (listing.back() == ' ' || listing.back() == ';')) listing.pop_back();
		EXPECT_EQ(Disassemble(out, n), Listing(listing, names));
	}
}

// x87, SSE and SSE2 code runs on every x86-64 processor; of the rest the road asks the processor for SSE3 (FISTTP)
// and nothing else.
TEST(NativeTemplates, EveryEmitterNeedsNoExtensionButSse3) {
	FakeCells fake;
	const Operands o = FixedOperands();
	for (const Row& row : AllRows()) {
		SCOPED_TRACE(row.name);
		unsigned char out[512];
		const int n = row.emit(out, o);
		// Compared with an empty list and not just tested for emptiness, so that a failure prints
		// the instructions concerned.
		EXPECT_EQ(BeyondBaselineAndSse3(out, n), std::vector<std::string>{});
	}
}

// The counts follow from the pieces: reduction 6, parabola 4, refinement 5 and sign 1 make 16 for
// the sine on the stack. The memory form adds source and destination, 18; the quick form leaves
// out the refinement, 13; the cosine adds one constant, 19. The tangent loads its source twice but
// needs only 2 addresses, as rax still holds the first.
TEST(NativeTemplates, PlaceholderCountsOfTheMathForms) {
	// every address placeholder of the sine code is a mov rax, imm64 (48 B8) or the parity's
	FakeCells fake;
	const Operands o = FixedOperands();
	struct Case {
		int (*emit)(unsigned char*, const Operands&);
		int placeholders;
	} cases[] = {
	    {[](unsigned char* p, const Operands& x) { return code_floatfloatsin(p, Fp(x.D), Fp(x.S)); }, 18},
	    {[](unsigned char* p, const Operands& x) { return code_floatfloatsinquick(p, Fp(x.D), Fp(x.S)); }, 13},
	    {[](unsigned char* p, const Operands& x) { return code_floatfloatcos(p, Fp(x.D), Fp(x.S)); }, 19},
	    {[](unsigned char* p, const Operands& x) { return code_floatfloatcosquick(p, Fp(x.D), Fp(x.S)); }, 14},
	    {[](unsigned char* p, const Operands&) { return code_fldfloatsin(p); }, 16},
	    {[](unsigned char* p, const Operands&) { return code_fldfloatsinquick(p); }, 11},
	    {[](unsigned char* p, const Operands&) { return code_fldfloatcos(p); }, 17},
	    {[](unsigned char* p, const Operands&) { return code_fldfloatcosquick(p); }, 12},
	    {[](unsigned char* p, const Operands& x) { return code_floatfloattan(p, Fp(x.D), Fp(x.S)); }, 2},
	};
	for (const Case& c : cases) {
		unsigned char out[300];
		const int n = c.emit(out, o);
		const auto lines = Disassemble(out, n);
		int movabs = 0;
		for (const std::string& l : lines)
			if (l.rfind("movabs rax, ", 0) == 0) movabs++;
		EXPECT_EQ(movabs, c.placeholders) << n;
	}
}

// [SECTION] Patching and lengths

TEST(NativePatch, WideThenNarrowPlaceholderFillsTheSecond) {
	// The last four bytes of the narrow pattern also occur inside the wide one, from offset 5.
	// Filling the wide one first overwrites them and moves the cursor to 1 + 8 = 9, so the narrow
	// search starts behind it and finds the one at 10, leaving the cursor at 14.
	unsigned char t[] = {0x90, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x90, 0x44, 0x33, 0x22, 0x11, 0xC3};
	const int n = code_sizeoperation(t);
	EXPECT_EQ(n, 14);
	EXPECT_EQ(basic_patch_offset, 0);
	code_patchaddress64(t, n, (const void*)(uintptr_t)0x0102030405060708ull);
	EXPECT_EQ(basic_patch_offset, 9);
	code_patchaddressint(t, n, 0x0A0B0C0D);
	EXPECT_EQ(basic_patch_offset, 14);
	EXPECT_EQ(Hex(t, 15), "9008070605040302019"
	                      "00D0C0B0AC3");
	// nothing more to find: the copy and the cursor stay
	code_patchaddressint(t, n, 5);
	EXPECT_EQ(basic_patch_offset, 14);
	EXPECT_EQ(Hex(t, 15), "9008070605040302019"
	                      "00D0C0B0AC3");
}

TEST(NativePatch, EachRoutineWritesItsWidthAndKind) {
	struct Case {
		// The 64-bit routines for an int and a float write the 32-bit value and fill the upper
		// half with zeros, so -1 gives FFFFFFFF00000000. The narrow address routine keeps only the
		// lower half of the address.
		std::function<void(unsigned char*, int)> patch;
		bool wide;
		const char* written;
	} cases[] = {
	    {[](unsigned char* t, int n) { code_patchaddressint64(t, n, -1); }, true, "FFFFFFFF00000000"},
	    {[](unsigned char* t, int n) { code_patchaddressfloat64(t, n, -2.0f); }, true, "000000C000000000"},
	    {[](unsigned char* t, int n) { code_patchaddress64(t, n, (void*)(uintptr_t)0x8877665544332211ull); }, true,
	     "1122334455667788"},
	    {[](unsigned char* t, int n) { code_patchaddress(t, n, (void*)(uintptr_t)0x8877665544332211ull); }, false,
	     "11223344"},
	    {[](unsigned char* t, int n) { code_patchaddressint(t, n, -2); }, false, "FEFFFFFF"},
	    {[](unsigned char* t, int n) { code_patchaddressfloat(t, n, 1.0f); }, false, "0000803F"},
	};
	for (const Case& c : cases) {
		unsigned char wide[] = {0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xC3};
		unsigned char narrow[] = {0x00, 0x44, 0x33, 0x22, 0x11, 0xC3};
		unsigned char* t = c.wide ? wide : narrow;
		// Measuring also puts the cursor back to 0. Without it the search would start where the
		// previous case ended, past the placeholder at offset 1.
		const int n = code_sizeoperation(t);
		c.patch(t, n);
		EXPECT_EQ(Hex(t + 1, c.wide ? 8 : 4), c.written);
		EXPECT_EQ(basic_patch_offset, c.wide ? 9 : 5);
	}
}

TEST(NativePatch, APlaceholderPastTheLengthIsNotFilled) {
	// Two placeholders and neither may be filled: the one at 0 starts before the cursor, the one
	// at 5 lies beyond the length 4. The cursor stays where it was, so a later patch is not thrown
	// off.
	unsigned char t[] = {0x44, 0x33, 0x22, 0x11, 0xC3, 0x44, 0x33, 0x22, 0x11};
	basic_patch_offset = 1;
	code_patchaddressint(t, 4, 9); // the only placeholder starts before the cursor
	EXPECT_EQ(Hex(t, 9), "44332211C344332211");
	EXPECT_EQ(basic_patch_offset, 1);
}

TEST(NativePatch, LengthRoutines) {
	unsigned char t[40] = {};
	t[20] = 0xC3;
	t[35] = 0xC3;
	basic_patch_offset = 7;
	// With a ret byte at 20 and another at 35, this routine goes on to 35 while the plain one
	// stops at 20. Both set the cursor back to 0, which the 7 put there beforehand makes visible.
	EXPECT_EQ(code_sizeoperationC3(t), 35);
	EXPECT_EQ(basic_patch_offset, 0);
	basic_patch_offset = 7;
	EXPECT_EQ(code_sizeoperation(t), 20);
	EXPECT_EQ(basic_patch_offset, 0);
	// The form for words ends at the zero word and counts bytes: three words before it give 12.
	// The word full of C3 does not stop it.
	const unsigned int words[] = {0x90909090u, 0xC3C3C3C3u, 7u, 0u, 5u};
	EXPECT_EQ(code_sizeoperation(words), 12);
}

TEST(NativeBuffers, InitAsmCodeAllocatesAndResetsTheCounters) {
	Fonction f;
	OperationScaned op{};
	f.floatTempCount = 5;
	f.intTempCount = 6;
	f.boolTempCount = 7;
	f.InitAsmCode(&op, 100);
	ASSERT_NE(op.code, nullptr);
	EXPECT_EQ(op.codeLength, 100);
	EXPECT_EQ(f.floatTempCount, 0);
	EXPECT_EQ(f.intTempCount, 0);
	EXPECT_EQ(f.boolTempCount, 0);
	f.floatTempCount = 3;
	f.InitAsmCodeSto(&op, 40);
	ASSERT_NE(op.storeCode, nullptr);
	EXPECT_EQ(op.storeCodeLength, 40);
	EXPECT_EQ(f.floatTempCount, 0);
	f.intTempCount = 2;
	f.InitGenCode();
	EXPECT_EQ(f.intTempCount, 0);
	// FreeAsmCode clears the pointer but leaves the block allocated, so the address is kept here
	// and the block released by the test.
	void* block = op.code;
	f.FreeAsmCode(&op);
	EXPECT_EQ(op.code, nullptr);
	std::free(block);
	std::free(op.storeCode);
	// a size the 16-bit length cannot hold gives no block
	f.InitAsmCode(&op, 40000);
	// 40000 is above 32767, the largest signed 16-bit value. The refusal leaves a null pointer
	// with length 0, so a caller has to check the pointer before it writes code.
	EXPECT_EQ(op.code, nullptr);
	EXPECT_EQ(op.codeLength, 0);
}

// [SECTION] Runs

// Cells the runs point the emitters at; all live, so that every emitter can run
struct LiveCells {
	// The pointer cells hold addresses inside this very object, and Ops hands out more of them, so
	// the object must stay in place, uncopied, until the code has run.
	uint32_t cell[16] = {};
	int32_t table[4] = {10, 11, 12, 13};
	char text[4] = {'a', 'b', 'c', 0};
	void* pointer = table;
	void* textPointer = text;
	// Index 1 of 4 is in range, so the guarded reads take their normal path here; the fault path
	// has a test of its own.
	int32_t index = 1, count = 4;
	float one = 1.0f;
	Operands Ops() {
		// Refilled for each use, as the code before may have written to them. The 3 serves several
		// roles: a divisor that is not zero, a small shift count, and, read as a float, a tiny
		// positive number.
		for (uint32_t& c : cell) c = 3;
		return {&cell[0], &cell[1], &cell[2], &cell[3], table,  &pointer,
		        &index,   &count,   &cell[4], &cell[5], &K_INT, &K_FLOAT};
	}
};

// Stands in for both kinds of callee. code_scriptcall also loads rsi and edx, but under the x86-64
// System V convention a function that takes one argument simply ignores them.
int HostProbe(void*) {
	return 4;
}

TEST(NativeRuns, EveryEmitterKeepsRegistersControlWordAndItsStackEffect) {
	ASSERT_TRUE(NativeAvailable()) << "the native road needs x86-64 with SSE3";
	// The sine rows write to their scratch cells and the guards name the fault byte, so the cells
	// have to be real before any code is made.
	NativeUseGlobalCells();
	for (const Row& row : AllRows()) {
		SCOPED_TRACE(row.name);
		LiveCells live;
		Operands o = live.Ops();
		// The character forms read bytes through the pointer, the other pointer forms 4-byte
		// elements; each gets a pointer to a table of its kind.
		if (std::string(row.name) == "code_strintptr" || std::string(row.name) == "code_strfloatptr")
			o.P = &live.textPointer;
		if (std::string(row.name) == "code_addcall" || std::string(row.name) == "code_scriptcall") {
			o.L = (void*)&HostProbe;
			o.R = nullptr;
		}
		std::vector<unsigned char> code(600);
		int n = 0;
		// Rows that work on values already on the x87 stack get them pushed by code in front, 1.0
		// each. Those pushes are part of the run, so they are counted in the expected depth:
		// code_faddp wants 2 and takes one away, which leaves 1.
		for (int i = 0; i < row.pushBefore; i++) n += code_fld(code.data() + n, &live.one);
		n += row.emit(code.data() + n, o);
		const int top = X87Top();
		const NativeRunResult r = RunNative(code.data(), n);
		ASSERT_TRUE(r.ran);
		EXPECT_TRUE(r.registersKept);
		EXPECT_EQ(r.controlAfter, r.controlBefore);
		EXPECT_EQ(r.depthChange, row.pushBefore + row.depthEffect);
		EXPECT_EQ(X87Top(), top) << "the runner leaves the x87 stack as it was";
	}
}

TEST(NativeRuns, TheRunTimeControlWordIsTheDefault) {
	uint16_t cw = 0;
	// None of the templates in the table sets the control word, so their results rest on this
	// value. The sine needs the rounding to nearest for its turn count, and a division by zero
	// gives infinity instead of a trap because exceptions are masked.
	asm volatile("fnstcw %0" : "=m"(cw));
	EXPECT_EQ(cw, 0x037F); // 64-bit significand, nearest, all exceptions masked
}

// runs one emitted piece and gives the int or float left in the destination cell
template <typename Emit> uint32_t RunInto(uint32_t* destination, Emit emit) {
	// Large enough for the longest template of the table, 239 bytes, with a load and a store
	// around it. The code writes through the address embedded in it, so the result is read from
	// the caller's variable after the run; callers that want the bits take the return value.
	unsigned char code[400];
	const int n = emit(code);
	const NativeRunResult r = RunNative(code, n);
	EXPECT_TRUE(r.ran && r.registersKept);
	EXPECT_EQ(r.controlAfter, r.controlBefore);
	return *destination;
}

TEST(NativeRuns, IntDivisionRemainderAndShiftsNeverTrap) {
	struct Case {
		// The cases sit where the bare instruction would trap or surprise. idiv raises a fault for
		// a zero divisor and for INT_MIN / -1, so the template branches first: zero gives 999999
		// (remainder 0), and -1 negates, which wraps INT_MIN to itself. Shift counts use their low
		// 5 bits, so 33 shifts by 1 and 32 not at all. 65536 * 65536 is 2^32, whose low 32 bits
		// are 0.
		int (*emit)(unsigned char*, int*, const int*, const int*);
		int32_t left, right, want;
	} cases[] = {
	    {code_intintdiv, -7, 2, -3},
	    {code_intintmodulo, -7, 2, -1},
	    {code_intintdiv, 7, -2, -3},
	    {code_intintmodulo, 7, -2, 1},
	    {code_intintdiv, 12, 0, 999999},
	    {code_intintmodulo, 12, 0, 0},
	    {code_intintdiv, INT_MIN, -1, INT_MIN},
	    {code_intintmodulo, INT_MIN, -1, 0},
	    {code_intintdiv, 9, -1, -9},
	    {code_intintmodulo, 9, -1, 0},
	    {code_intintdiv, INT_MIN, 1, INT_MIN},
	    {code_intintshr, -8, 1, -4},
	    {code_intintshl, 1, 33, 2},
	    {code_intintshl, 5, 32, 5},
	    {code_intintadd, INT_MAX, 1, INT_MIN},
	    {code_intintsub, INT_MIN, 1, INT_MAX},
	    {code_intintmul, 65536, 65536, 0},
	    {code_intintmul, -3, 7, -21},
	};
	for (const Case& c : cases) {
		// The destination starts with a pattern that is none of the expected results, so code that
		// stores nothing is noticed.
		int32_t l = c.left, r = c.right, d = 0x5A5A5A5A;
		const uint32_t got = RunInto((uint32_t*)&d, [&](unsigned char* p) { return c.emit(p, &d, &l, &r); });
		EXPECT_EQ((int32_t)got, c.want) << c.left << " op " << c.right;
	}
	// remainders by powers of two keep the dividend's sign, as the division's do
	struct Power {
		int32_t left;
		int k;
		int32_t want;
	} powers[] = {{-7, 1, -1}, {7, 2, 3}, {INT_MIN, 3, 0}, {-64, 6, 0}, {-65, 6, -1}, {INT_MAX, 30, 0x3FFFFFFF}};
	for (const Power& c : powers) {
		int32_t l = c.left, d = 0x5A5A5A5A;
		// A negative dividend is raised by 2^k - 1 before the mask and lowered by it afterwards.
		// For -65 and k = 6: -65 + 63 = -2, masked with 63 gives 62, and 62 - 63 = -1. A mask
		// alone would give 63. For a positive dividend the added amount is 0.
		const uint32_t got = RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_intintmodulopow2(p, &d, &l, c.k); });
		EXPECT_EQ((int32_t)got, c.want) << c.left << " % 2^" << c.k;
	}
	int32_t l = 3, r = 2;
	float d = 0;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintintshl(p, &d, &l, &r); });
	EXPECT_EQ(d, 12.0f);
	// The shift right keeps the sign: -16 by 2 is -4, and only then is it made a float.
	l = -16;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintintshr(p, &d, &l, &r); });
	EXPECT_EQ(d, -4.0f);
}

TEST(NativeRuns, MixedArithmeticTruncatesIntoInts) {
	struct Case {
		std::function<int(unsigned char*, int*)> emit;
		int32_t want;
	};
	// Chosen to tell truncation from rounding: 1.5 + 2 = 3.5 must give 3 where rounding to nearest
	// gives 4, and -2.5 + 2 = -0.5 must give 0. 3.0e9 does not fit an int; the x87 then stores its
	// invalid value 0x80000000, which is INT_MIN.
	float a = 1.25f, b = 1.25f, c = 1.5f, e = 2.0f, big = 3.0e9f, one = 1.0f, m = -2.5f;
	int32_t two = 2;
	const Case cases[] = {
	    {[&](unsigned char* p, int* d) { return code_intfloatfloatadd(p, d, &a, &b); }, 2},
	    {[&](unsigned char* p, int* d) { return code_intfloatfloatadd(p, d, &c, &e); }, 3},
	    {[&](unsigned char* p, int* d) { return code_intfloatfloatmul(p, d, &big, &one); }, INT_MIN},
	    {[&](unsigned char* p, int* d) { return code_intfloatintadd(p, d, &m, &two); }, 0},
	    {[&](unsigned char* p, int* d) { return code_intintfloatmul(p, d, &two, &m); }, -5},
	    {[&](unsigned char* p, int* d) { return code_intfloatptr(p, d, &m); }, -2},
	    {[&](unsigned char* p, int* d) { return code_fldistp(p, &c, d); }, 1},
	};
	for (const Case& k : cases) {
		int32_t d = 0x5A5A5A5A;
		EXPECT_EQ((int32_t)RunInto((uint32_t*)&d, [&](unsigned char* p) { return k.emit(p, &d); }), k.want);
	}
	float plus = 2.5f;
	int32_t d = 0;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_intfloatptr(p, &d, &plus); });
	EXPECT_EQ(d, 2);
}

TEST(NativeRuns, FloatArithmetic) {
	int32_t one = 1, two = 2;
	float fone = 1.0f, zero = 0.0f, d = 0;
	// Two ints going into a float are divided on the x87, so 1 / 2 is 0.5 and not the int quotient
	// 0.
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintintdiv(p, &d, &one, &two); });
	EXPECT_EQ(d, 0.5f);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatdiv(p, &d, &fone, &zero); });
	EXPECT_TRUE(std::isinf(d) && d > 0);
	float x = 0.1f, y = 0.2f;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatadd(p, &d, &x, &y); });
	EXPECT_EQ(d, (float)((double)0.1f + (double)0.2f)); // one rounding to single at the store
	// 2^24 + 1 lies halfway between two floats and goes to the even one, 16777216, whose bits are
	// 0x4B800000. The int is exact on the x87; the rounding happens at the store.
	int32_t big = 16777217;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintptr(p, &d, &big); });
	EXPECT_EQ(std::bit_cast<uint32_t>(d), 0x4B800000u);
	// the stack forms: left pushed first
	float l = 7.0f, r = 2.0f;
	for (auto [emit, want] : {std::pair<int (*)(unsigned char*), float>{code_faddp, 9.0f},
	                          {code_fsubp, 5.0f},
	                          {code_fmulp, 14.0f},
	                          {code_fdivp, 3.5f}}) {
		RunInto((uint32_t*)&d, [&](unsigned char* p) {
			// The order of the pushes decides the result of fsubp and fdivp: with 7 below and 2 on
			// top they give 7 - 2 = 5 and 7 / 2 = 3.5. Pushed the other way round they would give
			// -5 and about 0.29.
			int n = code_fld(p, &l);
			n += code_fld(p + n, &r);
			n += emit(p + n);
			return n + code_fstp(p + n, &d);
		});
		EXPECT_EQ(d, want);
	}
	int32_t three = 3;
	RunInto((uint32_t*)&d, [&](unsigned char* p) {
		int n = code_fld(p, &l);
		n += code_fisub(p + n, &three);
		return n + code_fstp(p + n, &d);
	});
	EXPECT_EQ(d, 4.0f);
}

TEST(NativeRuns, StaticFormsTakeTheConstantAtGeneration) {
	struct Case {
		std::function<int(unsigned char*, uint32_t*)> emit;
		uint32_t want;
	};
	// Values whose conversion is not plain: 16777217 is no float, -2.75 truncates to -2, and
	// neither 3.0e9 nor NaN has an int. For the last two the generator must give 0x80000000, the
	// value the x87 would store at run time, so that a constant and a variable behave alike.
	int k1 = 16777217;
	float k2 = -2.75f, k3 = 3.0e9f, k4 = NAN;
	int k5 = -9;
	const Case cases[] = {
	    {[&](unsigned char* p, uint32_t* d) { return code_floatintptrstatic(p, (float*)d, &k1); }, 0x4B800000u},
	    {[&](unsigned char* p, uint32_t* d) { return code_intfloatptrstatic(p, (int*)d, &k2); }, 0xFFFFFFFEu},
	    {[&](unsigned char* p, uint32_t* d) { return code_intfloatptrstatic(p, (int*)d, &k3); }, 0x80000000u},
	    {[&](unsigned char* p, uint32_t* d) { return code_intfloatptrstatic(p, (int*)d, &k4); }, 0x80000000u},
	    {[&](unsigned char* p, uint32_t* d) { return code_intintptrstatic(p, (int*)d, &k5); }, 0xFFFFFFF7u},
	    {[&](unsigned char* p, uint32_t* d) { return code_floatfloatptrstatic(p, (float*)d, &k2); }, 0xC0300000u},
	    {[&](unsigned char* p, uint32_t* d) { return code_setzero(p, (int*)d); }, 0u},
	};
	for (const Case& c : cases) {
		uint32_t d = 0x5A5A5A5A;
		unsigned char code[64];
		const int n = c.emit(code, &d);
		// The code must carry the value itself and not the address of the constant, so changes
		// made between generation and run may not show. The values are put back below because the
		// next case generates from them.
		k1 = 1, k2 = 1, k3 = 1, k5 = 1; // changed after generation: no effect
		RunNative(code, n);
		EXPECT_EQ(d, c.want);
		k1 = 16777217, k2 = -2.75f, k3 = 3.0e9f, k5 = -9;
	}
	// A 64-bit cell, because this form stores a whole pointer; the 32-bit forms above would leave
	// its upper half untouched.
	uint64_t cell = 0;
	int target = 0;
	unsigned char code[64];
	const int n = code_ptrptrstatic64(code, (unsigned*)&cell, &target);
	RunNative(code, n);
	EXPECT_EQ(cell, (uint64_t)(uintptr_t)&target);
}

TEST(NativeRuns, ElementReadsAndTheirGuard) {
	NativeUseGlobalCells();
	// The last element is a NaN with a payload of its own, which shows that a float copied to a
	// float keeps its bits.
	float ftab[3] = {2.5f, 3.5f, std::bit_cast<float>(0x7FC01234u)};
	int32_t itab[3] = {-1, 7, 9};
	// 0xE9 is negative as a signed char; the expected 233 shows that characters are widened with
	// zeros.
	unsigned char chars[3] = {0x41, 0xE9, 0};
	float* fptr = ftab;
	int32_t* iptr = itab;
	char* cptr = (char*)chars;
	int32_t count = 3, ccount = 3;
	struct Case {
		const char* what;
		std::function<int(unsigned char*, uint32_t*, const int*)> emit;
		int32_t index;
		uint32_t want;
		bool fault;
	};
	const Case cases[] = {
	    {"tabintfloat 2.5",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_tabintfloatptr(p, (int*)d, ftab, i, &count); },
	     0, 2, false},
	    {"tabintfloat 3.5",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_tabintfloatptr(p, (int*)d, ftab, i, &count); },
	     1, 3, false},
	    {"tabintfloat_p 3.5",
	     [&](unsigned char* p, uint32_t* d, const int* i) {
		     return code_tabintfloatptr_p(p, (int*)d, &fptr, i, &count);
	     },
	     1, 3, false},
	    {"tabfloatfloat NaN",
	     [&](unsigned char* p, uint32_t* d, const int* i) {
		     return code_tabfloatfloatptr(p, (float*)d, ftab, i, &count);
	     },
	     2, 0x7FC01234u, false},
	    {"tabfloatfloat_p NaN",
	     [&](unsigned char* p, uint32_t* d, const int* i) {
		     return code_tabfloatfloatptr_p(p, (float*)d, &fptr, i, &count);
	     },
	     2, 0x7FC01234u, false},
	    {"tabintint",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_tabintintptr(p, (int*)d, itab, i, &count); }, 2,
	     9, false},
	    {"tabintint_p",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_tabintintptr_p(p, (int*)d, &iptr, i, &count); },
	     0, 0xFFFFFFFFu, false},
	    {"tabfloatint",
	     [&](unsigned char* p, uint32_t* d, const int* i) {
		     return code_tabfloatintptr(p, (float*)d, itab, i, &count);
	     },
	     1, 0x40E00000u, false},
	    {"tabfloatint_p",
	     [&](unsigned char* p, uint32_t* d, const int* i) {
		     return code_tabfloatintptr_p(p, (float*)d, &iptr, i, &count);
	     },
	     0, 0xBF800000u, false},
	    {"strint 0xE9",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_strintptr(p, (int*)d, &cptr, i, &ccount); }, 1,
	     233, false},
	    {"strfloat 0xE9",
	     [&](unsigned char* p, uint32_t* d, const int* i) { return code_strfloatptr(p, (float*)d, &cptr, i, &ccount); },
	     1, 0x43690000u, false},
	};
	for (const Case& c : cases) {
		// After the valid index come the nearest ones outside on both sides: -1, and 3, which
		// equals the count. Both must give a zero in the destination and a set fault byte, with
		// registers and x87 depth as after a good read.
		for (int32_t index : {c.index, -1, 3}) {
			SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(index));
			const bool outside = index != c.index;
			VAL_FAULT = 0;
			uint32_t d = 0x5A5A5A5A;
			unsigned char code[128];
			const int n = c.emit(code, &d, &index);
			const NativeRunResult r = RunNative(code, n);
			EXPECT_TRUE(r.registersKept);
			EXPECT_EQ(r.depthChange, 0);
			EXPECT_EQ(d, outside ? 0u : c.want);
			EXPECT_EQ(VAL_FAULT, outside ? 1 : 0);
		}
	}
	VAL_FAULT = 0;
	// a pointer form checks against the count the cell holds when it runs
	int32_t index = 2, d = 0;
	unsigned char code[128];
	const int n = code_tabintintptr_p(code, &d, &iptr, &index, &count);
	// Lowered after the code was made: index 2 was inside when generated and is outside when run.
	// The template embeds the address of the count and not its value, so a table that shrinks is
	// still guarded.
	count = 2;
	RunNative(code, n);
	EXPECT_EQ(d, 0);
	EXPECT_EQ(VAL_FAULT, 1);
	VAL_FAULT = 0;
}

// [SECTION] Maths

TEST(NativeMaths, SineAndCosineOfThePartTable) {
	NativeUseGlobalCells();
	// x, sin, sinq, cos, cosq
	const float table[][5] = {
	    {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
	    {0.5235988f, 0.5000000f, 0.5555555f, 0.8666667f, 0.8888889f},
	    {1.5707964f, 1.0f, 1.0f, -0.0f, -0.0f},
	    {1.0f, 0.8421677f, 0.8679548f, 0.5404838f, 0.5947153f},
	    {-4.0f, 0.7575590f, 0.7943187f, -0.6542336f, -0.7013607f},
	    {10.0f, -0.5442184f, -0.5982944f, -0.8397729f, -0.8658993f},
	};
	int (*memory[4])(unsigned char*, float*, const float*) = {code_floatfloatsin, code_floatfloatsinquick,
	                                                          code_floatfloatcos, code_floatfloatcosquick};
	// In the same order as the array above, since k picks the memory form, the stack form and the
	// column 1 + k of the table together.
	int (*stack[4])(unsigned char*) = {code_fldfloatsin, code_fldfloatsinquick, code_fldfloatcos,
	                                   code_fldfloatcosquick};
	for (const auto& row : table) {
		float x = row[0];
		for (int k = 0; k < 4; k++) {
			SCOPED_TRACE(std::to_string(x) + " form " + std::to_string(k));
			float d = 99.0f;
			RunInto((uint32_t*)&d, [&](unsigned char* p) { return memory[k](p, &d, &x); });
			EXPECT_NEAR(d, row[1 + k], 1e-6);
			float s = 99.0f;
			RunInto((uint32_t*)&s, [&](unsigned char* p) {
				int n = code_fld(p, &x);
				n += stack[k](p + n);
				return n + code_fstp(p + n, &s);
			});
			// Compared bit for bit: both forms run the same steps on the same loaded value and
			// round to float in the same places, so not even the last bit may differ.
			EXPECT_EQ(std::bit_cast<uint32_t>(s), std::bit_cast<uint32_t>(d)) << "stack and memory forms agree";
		}
	}
	float d = 0, x = 1.5707964f;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatcos(p, &d, &x); });
	EXPECT_TRUE(d == 0.0f && std::signbit(d));
	// The float nearest to pi, exactly one turn of the reduction. The remainder is 0 and the count
	// 1 is odd, so the sign step turns 0 into -0. As -0 == 0 is true, the sign bit is checked
	// apart.
	x = std::bit_cast<float>(0x40490FDBu);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatsin(p, &d, &x); });
	EXPECT_TRUE(d == 0.0f && std::signbit(d));
	x = 10.0f;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatsin(p, &d, &x); });
	// 10 divided by pi rounds to 3, and the sign step leaves 3 & 1 = 1 in the cell.
	EXPECT_EQ(VAL_INT, 1);
}

TEST(NativeMaths, TheCellsTheGeneratorNamesAreTheOnesUsed) {
	int32_t ownInt = 0;
	float ownRound = 0, ownAbs = 0;
	uint8_t ownFault = 0;
	native_cells = {&ownInt, &ownRound, &ownAbs, &ownFault, nullptr, nullptr};
	float x = 10.0f, d = 0;
	unsigned char code[300];
	const int n = code_floatfloatsin(code, &d, &x);
	// Switched back before the run on purpose: the addresses went into the code when it was
	// generated, so what native_cells names afterwards has no effect on it.
	NativeUseGlobalCells();
	VAL_INT = 77;
	RunNative(code, n);
	EXPECT_EQ(ownInt, 1);
	EXPECT_EQ(VAL_INT, 77);
	EXPECT_NEAR(d, -0.5442184f, 1e-6);
	// The cell keeps the reduced angle, 10 - 3 * pi, about 0.575. It is a float, hence the
	// tolerance.
	EXPECT_NEAR(ownRound, 10.0f - 3.0f * 3.14159274f, 1e-5);
	VAL_INT = 0;
}

TEST(NativeMaths, AbsSqrtTanAndTheX87Forms) {
	int32_t minus5 = -5, four = 4;
	float minus1 = -1.0f, zero = 0.0f, half = 0.5f, d = 0;
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintabs(p, &d, &minus5); });
	EXPECT_EQ(d, 5.0f);
	// Invalid operations are masked, so the root of -1 is a NaN in the destination and not a
	// signal.
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatsqrt(p, &d, &minus1); });
	EXPECT_TRUE(std::isnan(d));
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintsqrt(p, &d, &four); });
	EXPECT_EQ(d, 2.0f);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloattan(p, &d, &zero); });
	EXPECT_EQ(d, 0.0f);
	// The tangent is the x87 sine divided by the x87 cosine and has none of the approximation
	// above, so it is held against the true value.
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloattan(p, &d, &half); });
	EXPECT_NEAR(d, 0.54630249f, 1e-6);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatfloatsinp(p, &d, &half); });
	EXPECT_NEAR(d, 0.47942554f, 1e-7);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatintcos(p, &d, &four); });
	EXPECT_NEAR(d, -0.65364362f, 1e-7);
	RunInto((uint32_t*)&d, [&](unsigned char* p) { return code_floatinttan(p, &d, &four); });
	EXPECT_NEAR(d, 1.15782128f, 1e-6);
	// Chains two operations on the stack without a store in between: the int is loaded and made
	// positive by one template, and the next takes the root of what it finds on top.
	RunInto((uint32_t*)&d, [&](unsigned char* p) {
		int n = code_fldintabs(p, &minus5);
		n += code_fldfloatsqrt(p + n);
		return n + code_fstp(p + n, &d);
	});
	EXPECT_NEAR(d, 2.23606798f, 1e-6);
}

// [SECTION] Returns, calls and executable memory

int HostDouble(void* arg) {
	return 2 * *(int*)arg;
}

TEST(NativeRuns, ReturnAndHostCall) {
	// A negative value shows how the upper half is treated: loading eax clears the top 32 bits of
	// rax, so -12 arrives as 0xFFFFFFF4 and is not sign-extended. Callers read the int from eax.
	int slot = -12;
	unsigned char code[64];
	int n = code_return_func(code, &slot);
	NativeRunResult r = RunNative(code, n);
	EXPECT_EQ(r.eax, 0x00000000FFFFFFF4ull) << "the int in eax, the upper half of rax zero";
	int arg = 21;
	n = code_addcall(code, (const void*)&HostDouble, &arg);
	r = RunNative(code, n);
	EXPECT_TRUE(r.registersKept);
	EXPECT_EQ((int32_t)r.eax, 42);
	// no return of its own: the template runs on into what follows it. The two addresses it embeds are data and
	// may hold any byte, 0xC3 among them.
	std::vector<bool> data(n, false);
	// Marks the eight bytes of both addresses wherever they occur, so the loop below looks for a
	// ret only among the bytes that are instructions.
	for (const void* p : {(const void*)&HostDouble, (const void*)&arg})
		for (int i = 0; i + 8 <= n; i++)
			if (!memcmp(code + i, &p, 8))
				for (int k = 0; k < 8; k++) data[i + k] = true;
	for (int i = 0; i < n; i++) {
		if (!data[i]) {
			EXPECT_NE(code[i], 0xC3) << i;
		}
	}
}

TEST(NativeMemory, CodeIsNeverWritableAndExecutable) {
	float a = 1, b = 2, d = 0;
	unsigned char code[64];
	// Any small template will do here, as the tests are about the memory it runs in: the process
	// may hold no mapping that is writable and executable at once, and a write into the running
	// code must end the child that tries it.
	const int n = code_floatfloatadd(code, &d, &a, &b);
	RunNative(code, n);
	std::string offender;
	EXPECT_TRUE(NoWritableExecutableMapping(&offender)) << offender;
	EXPECT_TRUE(WriteIntoCodeKillsChild(code, n));
}

} // namespace
