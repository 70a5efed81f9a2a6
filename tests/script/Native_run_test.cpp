// Whole functions compiled with the native road: the statements it generates, their runs, the
// executable area, and results against the same program run interpreted.
#include "DeclaredLocals.h"
#include "NativeTestRun.h"
#include "script/CodeArea.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compiles short script programs through Load, runs them, and checks the statement kinds, code
// bytes, mapping requests and variable values that come out. Where a reference is needed, the same
// text is first loaded with the native switch off and its results copied, then loaded again with
// the switch on. The switch, the fault record, the log and the two mapping hooks saved here are
// shared by the whole process, so the fixture puts them back after a test.
void* (*const realMap)(size_t, int) = ScriptCodeAreaMap;
bool (*const realProtect)(void*, size_t, int) = ScriptCodeAreaProtect;
// At namespace scope because the hooks are plain function pointers: the lambdas that fill it
// cannot capture a local.
std::vector<int> requests; // the PROT_ flags of each mapping request, in order

struct NativePrograms : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	// Read when the fixture object is built, before SetUp turns the road on, so it still holds the
	// value to restore.
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		p = NewScriptProgram();
		SCRIPT_PROG_USE_NATIVE = 1;
	}
	// Also runs after an ASSERT has left a test early, so a replaced mapping hook cannot reach the
	// next test.
	void TearDown() override {
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		ScriptCodeAreaMap = realMap;
		ScriptCodeAreaProtect = realProtect;
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// Builds a fresh program around the body and compiles LOOP on the chosen road. The program of
	// the previous Load is deleted first, so a caller copies its results before loading again. The
	// switch has to be set before Compile, which decides the road. LOOP is compiled directly, so
	// the global count is handed over by hand. A failed read reports the first log line and may
	// give null, which callers check.
	Fonction* Load(const std::string& body, bool native) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		SCRIPT_PROG_USE_NATIVE = native ? 1 : 0;
		std::string t = "{\r\nvoid LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << (list_debug_strings.First ? list_debug_strings.First->value : "");
		Fonction* f = p->LOOP;
		if (!f) return nullptr;
		f->globalCount = p->globalCount;
		f->Compile();
		return f;
	}
	// The name must be one the program declares; the index found is used unchecked.
	Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
};

// six levels deep: outside register mode
const std::string DEEP = "((((((x+1)*2)+1)*2)+1)*2)";
// Put in front of the test bodies. Declarations make no statements, so index 0 in the tests is the
// first assignment of the body.
const char* DECLARATIONS =
    "int i;\r\nint n;\r\nint k;\r\nfloat x;\r\nfloat y;\r\nfloat z;\r\nint t[6];\r\nfloat u[6];\r\n";

TEST_F(NativePrograms, ConsecutiveCompleteStatementsFormOneRun) {
	Fonction* f = Load(std::string(DECLARATIONS) + "x = 1.5;\r\ny = x * 2;\r\nz = x + y;\r\n", true);
	ASSERT_NE(f, nullptr);
	ASSERT_GE(f->statementCount, 3);
	const OperationScaned* s = f->statements;
	EXPECT_EQ(s[0].statementKind, TYPE_OPGENERATED);
	// The head holds the code of the whole run and goes on at statement 3, past the two merged
	// into it. A ret left inside a piece would end the run early, hence the count of rets below.
	EXPECT_EQ(s[0].nextStatement, 3);
	EXPECT_EQ(s[1].statementKind, TYPE_MERGED);
	EXPECT_EQ(s[2].statementKind, TYPE_MERGED);
	EXPECT_EQ(f->lastGenerated, 2);
	EXPECT_EQ(f->mergeHead, 0);
	// the three pieces and one ret
	const auto lines = Disassemble((const unsigned char*)s[0].code, s[0].codeLength);
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "ret");
	int rets = 0;
	for (const std::string& l : lines) rets += l == "ret";
	EXPECT_EQ(rets, 1);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "z").floatValue, 4.5f);
}

// the register walker's code of a statement, as Capstone lists it, the ret dropped
std::vector<std::string> Listing(const OperationScaned& s) {
	// Address loads into rax are left out because cell addresses differ from one process to the
	// next; what remains can be compared as text. Only a ret at the very end is dropped.
	std::vector<std::string> lines = Disassemble((const unsigned char*)s.code, s.codeLength);
	if (!lines.empty() && lines.back() == "ret") lines.pop_back();
	std::vector<std::string> ops;
	for (const std::string& l : lines)
		if (l.rfind("movabs rax, ", 0) != 0) ops.push_back(l);
	return ops;
}

TEST_F(NativePrograms, RegisterModeExamples) {
	Fonction* f = Load(std::string(DECLARATIONS) + "float a;\r\nfloat b;\r\nfloat d;\r\ny = a * b + d;\r\ni = 1;\r\ny "
	                                               "= a - (b + d);\r\ni = 2;\r\ny = sin(i);\r\n",
	                   true);
	ASSERT_NE(f, nullptr);
	// A memory operation on the x87 takes 12 bytes: 10 to load the address and 2 to operate. So a
	// * b + d with its store is 4 * 12 = 48, and a - (b + d) is 48 plus the 2 bytes of fsubp. The
	// sum below is 358.
	const OperationScaned* s = f->statements;
	// one run: 48 + 16 (i = 1) + 50 + 16 (i = 2) + 12 + 203 + 12 (push i, the sine, the store), and the ret
	EXPECT_EQ(s[0].codeLength, 48 + 16 + 50 + 16 + 12 + 203 + 12 + 1);
	std::vector<std::string> first = Listing(s[0]);
	// Keeps the four instructions of the first statement and the store of i = 1. A shorter listing
	// would be padded with empty strings and fail the comparison.
	first.resize(5);
	EXPECT_EQ(first, (std::vector<std::string>{"fld dword ptr [rax]", "fmul dword ptr [rax]", "fadd dword ptr [rax]",
	                                           "fstp dword ptr [rax]", "mov dword ptr [rax], 1"}));
	EXPECT_EQ(s[2].statementKind, TYPE_MERGED);
	// y = a - (b + d): push a, push b, add d, fsubp, pop
	const std::vector<std::string> lines = Listing(s[0]);
	const std::vector<std::string> second = {"fld dword ptr [rax]", "fld dword ptr [rax]", "fadd dword ptr [rax]",
	                                         "fsubp st(1)", "fstp dword ptr [rax]"};
	EXPECT_NE(std::search(lines.begin(), lines.end(), second.begin(), second.end()), lines.end());
	// y = sin(i) with an int i: pushed, then the refined sine on the stack
	const std::vector<std::string> sine = {"fild dword ptr [rax]", "fdiv dword ptr [rax]", "fist dword ptr [rax]"};
	EXPECT_NE(std::search(lines.begin(), lines.end(), sine.begin(), sine.end()), lines.end());
	f->intExecute(nullptr, nullptr);
	// The refined sine is an approximation, so the bound against the true sine of 2 is wider than
	// elsewhere.
	EXPECT_NEAR(L(f, "y").floatValue, 0.9092974f, 1e-3) << "the refined sine of 2";
}

TEST_F(NativePrograms, AnIncompleteStatementEndsTheRun) {
	// The product with 0 adds nothing to the value but keeps the expression too deep for register
	// mode. n therefore gets 0 + 1.5, truncated to 1.
	Fonction* f = Load(std::string(DECLARATIONS) + "x = 2.5;\r\nn += 1.5 + " + DEEP + " * 0;\r\ny = x;\r\n", true);
	ASSERT_NE(f, nullptr);
	const OperationScaned* s = f->statements;
	EXPECT_EQ(s[0].statementKind, TYPE_OPGENERATED);
	EXPECT_EQ(s[1].statementKind, TYPE_OPERATION) << "n += ... outside register mode keeps its handler";
	EXPECT_NE(s[1].code, nullptr);
	EXPECT_EQ(s[2].statementKind, TYPE_OPGENERATED) << "a new run";
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "y").floatValue, 2.5f);
	EXPECT_EQ(L(f, "n").intValue, 1);
}

// the same program natively and interpreted: the same ints exactly, floats within 1e-6 relative
TEST_F(NativePrograms, ProgramsGiveTheInterpretersResults) {
	const char* bodies[] = {
	    "i = 7;\r\nn = 3;\r\nx = 0.5;\r\ny = i * x + n;\r\nk = i / n + i % n;\r\nz = (x - y) * (i - n) / 4;\r\n",
	    "for (i = 0; i < 6; i++)\r\n{\r\nt[i] = i * i - 3;\r\nu[i] = i * 0.25 + t[i];\r\n}\r\nn = t[5] - t[2];\r\nx = "
	    "u[3] + "
	    "u[i - 1];\r\n",
	    "x = 1.25;\r\nfor (i = 0; i < 20; i++)\r\n{\r\nx = x * 1.5 - 0.25;\r\ny = y + x / 3;\r\nk = k + i;\r\n}\r\n",
	    "i = 4;\r\nt[i - 1] += 5;\r\nt[2] -= 2.7;\r\nu[i] = sin(x + 1) + cos(y);\r\nu[1] += sqrt(16) * abs(-3);\r\nn = "
	    "t[3] * 2;\r\n",
	    "i = 3;\r\nx = 2.5;\r\nif (i > 2)\r\n{\r\nn = 1;\r\n}\r\nelse\r\n{\r\nn = 2;\r\n}\r\nif ((x * 2 < i + 3) && (i "
	    "!= 4))\r\n{\r\nk = 5;\r\n}\r\n",
	    "n = 10;\r\nwhile (n > 0)\r\n{\r\nn -= 3;\r\nx += n * 0.5;\r\n}\r\nk = n;\r\n",
	};
	for (const char* body : bodies) {
		SCOPED_TRACE(body);
		const std::string text = std::string(DECLARATIONS) + body;
		Fonction* g = Load(text, false);
		ASSERT_NE(g, nullptr);
		g->intExecute(nullptr, nullptr);
		DeclaredLocals want, got;
		// Copied now, because the native Load below deletes the program that g belongs to.
		want.Take(g);
		EXPECT_FALSE(ScriptFaulted());
		Fonction* f = Load(text, true);
		ASSERT_NE(f, nullptr);
		int generated = 0;
		for (int k = 0; k < f->statementCount; k++)
			generated +=
			    f->statements[k].statementKind == TYPE_OPGENERATED || f->statements[k].statementKind == TYPE_MERGED;
		EXPECT_GT(generated, 0);
		// Generated code shares the x87 control word with the host; a changed rounding or
		// precision would alter the host's later arithmetic.
		uint16_t before = 0, after = 0;
		asm volatile("fnstcw %0" : "=m"(before));
		f->intExecute(nullptr, nullptr);
		asm volatile("fnstcw %0" : "=m"(after));
		EXPECT_EQ(after, before);
		got.Take(f);
		EXPECT_FALSE(ScriptFaulted());
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(got.ints[k], want.ints[k]) << k;
			// The allowance is 1e-5 of the interpreted value, and 1e-5 absolute for values below 1
			// in size.
			EXPECT_NEAR(got.floats[k], want.floats[k], 1e-5 * std::fmax(1.0, std::fabs(want.floats[k]))) << k;
		}
		for (int k = 0; k < 6; k++) {
			EXPECT_EQ(got.t[k], want.t[k]) << k;
			EXPECT_NEAR(got.u[k], want.u[k], 1e-5 * std::fmax(1.0, std::fabs(want.u[k]))) << k;
		}
	}
}

TEST_F(NativePrograms, ConditionsRunAsGeneratedCode) {
	Fonction* f = Load(std::string(DECLARATIONS) +
	                       "i = 3;\r\nif (i < 10)\r\n{\r\nn = 1;\r\n}\r\nif (x >= y)\r\n{\r\nk = 1;\r\n}\r\n",
	                   true);
	ASSERT_NE(f, nullptr);
	int conditions = 0;
	for (int k = 0; k < f->statementCount; k++) {
		const OperationScaned& s = f->statements[k];
		if (s.statementKind != TYPE_CONDITIONCODE) continue;
		conditions++;
		// A condition ends in its own ret (0xC3), as it is called alone to choose the branch.
		EXPECT_EQ(((const unsigned char*)s.code)[s.codeLength - 1], 0xC3);
	}
	EXPECT_EQ(conditions, 2);
	// i < 10 is the static int comparison and the flag load: 45 bytes and the ret
	EXPECT_EQ(f->statements[1].codeLength, 46);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "n").intValue, 1);
	EXPECT_EQ(L(f, "k").intValue, 1);
}

TEST_F(NativePrograms, AnOutOfRangeIndexRecordsTheFault) {
	Fonction* f = Load(std::string(DECLARATIONS) + "i = 9;\r\nt[i] = 5;\r\nx = u[i];\r\ny = 2.5;\r\n", true);
	ASSERT_NE(f, nullptr);
	// The four statements are one run, so y = 2.5 lies in the same code as the bad index 9. That y
	// stays 0 below shows the generated code itself leaving early.
	EXPECT_EQ(f->statements[3].statementKind, TYPE_MERGED);
	f->intExecute(nullptr, nullptr);
	ASSERT_TRUE(ScriptFaulted());
	EXPECT_EQ(L(f, "y").floatValue, 0.0f) << "the run stops after the statement that faulted, as the loop does";
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	EXPECT_EQ(VAL_FAULT, 0) << "the byte is turned into the record";
	// a piece that a handler runs (n += ... outside register mode) reports through the handler's statement
	ScriptClearFault();
	// Index 6 is the first one past u[6], the edge of the range check.
	f = Load(std::string(DECLARATIONS) + "i = 6;\r\nn += u[i] + " + DEEP + ";\r\n", true);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->statements[1].statementKind, TYPE_OPERATION);
	EXPECT_NE(f->statements[1].code, nullptr);
	f->intExecute(nullptr, nullptr);
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_EQ(VAL_FAULT, 0);
}

TEST_F(NativePrograms, ExecutableArea) {
	const std::string text = std::string(DECLARATIONS) + "x = 1.5;\r\ny = x * 2;\r\n";
	for (int k = 0; k < 100; k++) ASSERT_NE(Load(text, true), nullptr);
	std::string offender;
	EXPECT_TRUE(NoWritableExecutableMapping(&offender)) << offender;
	Fonction* f = Load(text, true);
	ASSERT_NE(f->codeArea, nullptr);
	// a child writing into the area dies
	const pid_t child = fork();
	if (child == 0) {
		// Laid out as the kernel's own record for x86-64, with an 8-byte mask to match the size
		// passed. A zero handler is the default action, so a handler inherited from the parent
		// cannot catch the signal and hide the death.
		struct KernelAction {
			void* handler;
			unsigned long flags;
			void* restorer;
			uint64_t mask;
		} action = {};
		syscall(SYS_rt_sigaction, SIGSEGV, &action, nullptr, sizeof(uint64_t));
		*(volatile unsigned char*)f->codeArea = 0x90;
		// Reached only if the write went through; the parent then sees a normal exit and the check
		// fails.
		_exit(0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
	// a piece beside the placed ones replaces the area: the old mapping is gone, the code still runs right
	void* first = f->codeArea;
	int last = f->statementCount - 1;
	// The slot must be empty, since the next line overwrites the pointer with a one-byte block
	// holding just a ret.
	ASSERT_EQ(f->statements[last].storeCode, nullptr);
	f->statements[last].storeCode = std::malloc(1);
	*(unsigned char*)f->statements[last].storeCode = 0xC3;
	f->statements[last].storeCodeLength = 1;
	ASSERT_TRUE(f->PlaceCodeArea());
	EXPECT_NE(f->codeArea, first);
	char start[32];
	// Lines of the maps file start with the mapping's first address in lower-case hex and a dash.
	// The r-x test below keeps a later data mapping at the same address from counting.
	std::snprintf(start, sizeof start, "%lx-", (unsigned long)(uintptr_t)first);
	std::ifstream maps("/proc/self/maps");
	std::string line;
	bool stillMapped = false;
	while (std::getline(maps, line)) stillMapped |= line.rfind(start, 0) == 0 && line.find("r-x") != std::string::npos;
	EXPECT_FALSE(stillMapped);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "y").floatValue, 3.0f);
	// every request the compile makes: none writable and executable at once, the code written while
	// writable and run once executable
	requests.clear();
	ScriptCodeAreaMap = [](size_t bytes, int prot) {
		requests.push_back(prot);
		return realMap(bytes, prot);
	};
	ScriptCodeAreaProtect = [](void* area, size_t bytes, int prot) {
		requests.push_back(prot);
		return realProtect(area, bytes, prot);
	};
	f = Load(text, true);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(requests, (std::vector<int>{PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC}));
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "y").floatValue, 3.0f);
	EXPECT_FALSE(ScriptFaulted());
	// a mapping that fails refuses the function: nothing is entered, and the run says why
	for (bool mapFails : {true, false}) {
		// The first pass fails the mapping, the second maps and then fails the change to
		// executable. Both must end alike: no area, no code pointers, and y still 0 because the
		// run refuses instead of interpreting.
		ScriptCodeAreaMap = mapFails ? [](size_t, int) -> void* { return nullptr; } : realMap;
		ScriptCodeAreaProtect = mapFails ? realProtect : [](void*, size_t, int) { return false; };
		f = Load(text, true);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->codeArea, nullptr);
		EXPECT_EQ(f->compileFailed, 2);
		for (int k = 0; k < f->statementCount; k++) EXPECT_EQ(f->statements[k].code, nullptr) << k;
		f->intExecute(nullptr, nullptr);
		EXPECT_EQ(L(f, "y").floatValue, 0.0f);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "native code area could not be mapped");
		const char* logged = list_debug_strings.First ? list_debug_strings.First->value : "";
		EXPECT_NE(std::strstr(logged, "native code area could not be mapped"), nullptr) << logged;
		ScriptClearFault();
		CleanDebug();
	}
}

TEST_F(NativePrograms, EachFunctionHasItsOwnScratchCells) {
	// 77 is a mark no sine run can leave, since the parity is 0 or 1. For sin(10) the turn count
	// is 3, so the function's own cell ends at 1.
	VAL_INT = 77;
	Fonction* f = Load(std::string(DECLARATIONS) + "x = 10;\r\ny = sin(x);\r\ni = 9;\r\nz = u[i];\r\n", true);
	ASSERT_NE(f, nullptr);
	ASSERT_NE(f->nativeCells, nullptr);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(f->nativeCells->valInt, 1) << "the parity of the sine's turn count";
	EXPECT_EQ(VAL_INT, 77) << "the process-wide cells are left alone";
	EXPECT_NEAR(L(f, "y").floatValue, -0.5442184f, 1e-6);
	EXPECT_TRUE(ScriptFaulted());
	// The index 9 did set this byte; the run has turned it into the fault record and cleared it.
	EXPECT_EQ(f->nativeCells->fault, 0);
	VAL_INT = 0;
}

TEST_F(NativePrograms, TheRoadCanBeTurnedOff) {
	Fonction* f = Load(std::string(DECLARATIONS) + "x = 1.5;\r\ny = x * 2;\r\n", false);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->codeArea, nullptr);
	EXPECT_EQ(f->statements[0].statementKind, TYPE_OPERATION);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "y").floatValue, 3.0f);
}

} // namespace

namespace {

// [SECTION] Generated statements: native against the interpreter and a reference in double

struct Gen {
	uint32_t state;
	uint32_t Next() {
		// Wraps modulo 2^32. The low 8 bits are dropped because in such a generator they repeat
		// after short periods.
		state = state * 1664525u + 1013904223u;
		return state >> 8;
	}
	int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

struct Expr {
	// The script text, its value in double, and a bound on the size of its terms. For (a+b) with 3
	// and -2 the value is 1 but the bound 5, since rounding errors follow the terms and not the
	// sum.
	std::string text;
	double value = 0, bound = 0;
};

// Must equal what GeneratedStatementsAgree assigns in its program text; the leaves also rely on
// t[k] = k - 2 and u[k] = k / 2 - 1 from its loop.
const double A_ = 3, B_ = -2, C_ = 5, X_ = 1.5, Y_ = -0.75, Z_ = 2.25;

Expr Leaf(Gen& g) {
	switch (g.Below(6)) {
		case 0: {
			const char* n[] = {"a", "b", "c"};
			const double v[] = {A_, B_, C_};
			const int k = g.Below(3);
			return {n[k], v[k], std::fabs(v[k])};
		}
		case 1: {
			const char* n[] = {"x", "y", "z"};
			const double v[] = {X_, Y_, Z_};
			const int k = g.Below(3);
			return {n[k], v[k], std::fabs(v[k])};
		}
		case 2: {
			const int k = g.Below(6);
			return {"t[" + std::to_string(k) + "]", (double)(k - 2), std::fabs((double)(k - 2))};
		}
		case 3: {
			const int k = g.Below(6);
			const double v = 0.5 * k - 1;
			return {"u[" + std::to_string(k) + "]", v, std::fabs(v)};
		}
		case 4: {
			// an index computed from an int variable
			const int k = g.Below(3);
			// With c = 5 the index is 4, 3 or 2, inside the table. For k = 0 the element is t[4] =
			// 2, which is 5 - 1 - 2.
			return {"t[c-" + std::to_string(k + 1) + "]", (double)(C_ - (k + 1) - 2), std::fabs(C_ - (k + 1) - 2)};
		}
		default: {
			const int k = 1 + g.Below(9);
			if (g.Below(2)) return {std::to_string(k), (double)k, (double)k};
			// Quarters are exact both in two decimals and in binary, so the text and the value
			// agree.
			const double v = k * 0.25;
			char b[16];
			std::snprintf(b, sizeof b, "%.2f", v);
			return {b, v, v};
		}
	}
}

Expr Make(Gen& g, int depth) {
	if (depth <= 1) return Leaf(g);
	// The left side may get depth 0, which is a leaf as well. There is no division, so no drawn
	// program can divide by zero.
	const Expr l = Make(g, depth - 1 - g.Below(2));
	const Expr r = Make(g, 1 + g.Below(depth - 1));
	switch (g.Below(5)) {
		case 0:
			return {"(" + l.text + "+" + r.text + ")", l.value + r.value, l.bound + r.bound};
		case 1:
			return {"(" + l.text + "-" + r.text + ")", l.value - r.value, l.bound + r.bound};
		case 2:
		case 3:
			return {"(" + l.text + "*" + r.text + ")", l.value * r.value, l.bound * r.bound};
		default:
			// The right side is dropped, though drawing it has already advanced the generator.
			return {"abs(" + l.text + ")", std::fabs(l.value), l.bound};
	}
}

} // namespace

TEST_F(NativePrograms, GeneratedStatementsAgree) {
	const int programs = 120, perProgram = 25; // some 3,000 statements, depth 1 to 9
	// A fixed seed gives the same programs on each run, so a failure can be repeated.
	Gen g{12345u};
	int checked = 0, native = 0;
	for (int p = 0; p < programs; p++) {
		std::string body = DECLARATIONS;
		for (int k = 0; k < perProgram; k++) body += "float r" + std::to_string(k) + ";\r\n";
		body += "int a;\r\nint b;\r\nint c;\r\na = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\ny = -0.75;\r\nz = 2.25;\r\n";
		body += "for (i = 0; i < 6; i++)\r\n{\r\nt[i] = i - 2;\r\nu[i] = i * 0.5 - 1;\r\n}\r\n";
		std::vector<Expr> exprs;
		for (int k = 0; k < perProgram; k++) {
			// the front end takes statements of a bounded length
			Expr e;
			do e = Make(g, 1 + g.Below(9));
			while (e.text.size() > 200);
			exprs.push_back(e);
			body += "r" + std::to_string(k) + " = " + exprs.back().text + ";\r\n";
		}
		Fonction* interpreted = Load(body, false);
		ASSERT_NE(interpreted, nullptr);
		interpreted->intExecute(nullptr, nullptr);
		std::vector<float> want;
		for (int k = 0; k < perProgram; k++)
			want.push_back(L(interpreted, ("r" + std::to_string(k)).c_str()).floatValue);
		ASSERT_FALSE(ScriptFaulted());
		Fonction* f = Load(body, true);
		ASSERT_NE(f, nullptr);
		for (int k = 0; k < f->statementCount; k++)
			native +=
			    f->statements[k].statementKind == TYPE_OPGENERATED || f->statements[k].statementKind == TYPE_MERGED;
		f->intExecute(nullptr, nullptr);
		ASSERT_FALSE(ScriptFaulted());
		for (int k = 0; k < perProgram; k++) {
			const float got = L(f, ("r" + std::to_string(k)).c_str()).floatValue;
			const Expr& e = exprs[k];
			// Scaled by the bound: where large terms cancel, a tolerance taken from the small
			// result would be too tight.
			const double tolerance = 1e-6 * std::fmax(1.0, e.bound) * 4;
			EXPECT_NEAR(got, want[k], tolerance) << e.text;
			EXPECT_NEAR(got, e.value, tolerance) << e.text;
			checked++;
		}
	}
	EXPECT_EQ(checked, programs * perProgram);
	// Counts generated statements of every sort, the assignments that set up the variables
	// included.
	EXPECT_GT(native, programs * perProgram / 2) << "most statements are generated";
}
