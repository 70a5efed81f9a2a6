// Table elements in generated code: indices computed in registers, an index a statement uses more than
// once computed once, values stored into elements straight from the x87 stack, each access still checked
// against its table's count. Every program runs interpreted and native, and both leave the same values
// and the same fault.
#include "DeclaredLocals.h"
#include "NativeTestRun.h"
#include "ScriptTest.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

int32_t hostInts[5];
float hostFloats[5];
int Twice(Variable* p) {
	return 2 * p[0].intValue;
}

struct NativeIndex : ScriptTest {
	VirtualTextFile file;
	TranslationVars vars[5] = {}; // the host tables, then the host function
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ScriptTest::SetUp();
		vars[0].type = 4; // an int host table
		vars[0].name = "hi";
		vars[0].intAddress = hostInts;
		vars[0].elementCount = 5;
		vars[1].type = 2; // a float one
		vars[1].name = "hf";
		vars[1].floatAddress = hostFloats;
		vars[1].elementCount = 5;
		vars[2].type = -1;
		vars[3].name = "int twice(int n)";
		vars[3].hostIntFunction = Twice;
		vars[4].type = -1;
	}
	void TearDown() override {
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		ScriptTest::TearDown();
	}
	Fonction* Load(const std::string& body, bool native) {
		if (p) DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		for (int k = 0; k < 5; k++) {
			hostInts[k] = 7 * k - 3;
			hostFloats[k] = 0.75f * (float)k + 0.25f;
		}
		SCRIPT_PROG_USE_NATIVE = native ? 1 : 0;
		const std::string text = "{\r\nvoid LOOP()\r\n{\r\nint i;\r\nint n;\r\nint k;\r\nfloat x;\r\nfloat y;\r\nfloat "
		                         "z;\r\nint t[6];\r\nfloat u[6];\r\n" +
		                         body + "}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file));
		EXPECT_TRUE(p->Prepare(vars, nullptr));
		return p->LOOP;
	}
	Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
};

// what a program leaves: LOOP's locals, the host tables and the fault
struct Outcome : DeclaredLocals {
	int32_t hi[5] = {};
	float hf[5] = {};
	std::string fault;
};

// tables filled with values no two elements share, then the statements
const std::string FILL = "for (i = 0; i < 6; i++)\r\n{\r\nt[i] = i * 3 + 1;\r\nu[i] = i * 0.5 + 0.25;\r\n}\r\n";

} // namespace

TEST_F(NativeIndex, ElementAccessesGiveTheInterpretersResults) {
	struct Case {
		const char* name;
		std::string body;
		bool faults;
	};
	const Case cases[] = {
	    {"the benchmark's statements",
	     "for (i = 0; i < 40; i++)\r\n{\r\nt[i % 4] = t[(i + 1) % 4] + 0.5;\r\nu[i % 4] = u[(i + 3) % 4] + 1;\r\nx = x "
	     "+ "
	     "t[i % 4] + u[i % 4];\r\n}\r\n",
	     false},
	    // a shared index taken for one that differs in a constant, an operand or the operation reads the wrong
	    // element
	    {"indices that differ are not shared",
	     FILL +
	         "i = 0;\r\nk = 3;\r\nn = 1;\r\nx = u[i + 1] + u[i + 2];\r\ny = t[k * 1] + t[n * 1];\r\nz = u[k - n] + "
	         "u[k - i];\r\nx = x * 8 + u[k - 1] + u[k - 2];\r\ny = y * 8 + u[(k + 2) % 4] + u[(k + 1) % 2];\r\nz = z "
	         "* 8 + t[k - n - i] + t[k - n + i];\r\n",
	     false},
	    {"remainders of negative dividends keep their sign",
	     FILL + "k = -5;\r\nx = t[k % 4 + 4] + u[k % 4 + 4];\r\ny = u[(k - 1) % 8 + 8] + t[(k - 1) % 8 + 8];\r\n",
	     false},
	    {"an index the value and the destination share",
	     FILL + "for (i = 0; i < 12; i++)\r\n{\r\nu[i % 6] = u[i % 6] * 2 + t[i % 6] + 0.5;\r\nt[(i + 1) % 6] = t[(i + "
	            "1) % 6] * 3 + u[(i + 1) % 6];\r\n}\r\n",
	     false},
	    {"host tables",
	     "for (i = 0; i < 10; i++)\r\n{\r\nx = x + hf[i % 5] * hi[i % 5] + hf[(i + 2) % 5];\r\nt[i % 6] = hi[(i + 1) "
	     "% 5] + hf[i % 5];\r\n}\r\n",
	     false},
	    // 2^24 + 1 and 2^24 + 3 are no floats: the element gets the float the value rounds to, truncated
	    {"an int element gets the value as a float",
	     "n = 8388608;\r\ni = 2;\r\nt[i % 4] = n * 2 + 1;\r\nt[(i + 1) % "
	     "4] = n + n + 3;\r\nk = t[2] - 16777216;\r\n",
	     false},
	    // the dividend of a remainder by 0 is never computed, so its index cannot serve the reads after it
	    {"an index first met in a dividend left unread",
	     FILL +
	         "i = 1;\r\nk = 0;\r\ny = t[(i + 1) % 4] + u[(i + 1) % 4];\r\nu[i % 4] = t[i % 4] % k;\r\nk = 3;\r\nu[(i "
	         "+ 2) % 4] = t[(i + 2) % 4] % k;\r\n",
	     false},
	    {"a host call in a store's index and in a read's",
	     FILL + "for (i = 0; i < 6; i++)\r\n{\r\nu[twice(i) % 6] = u[i] * 3 + 0.5;\r\nx = twice(i) + u[(i + 1) % 6] + "
	            "u[(i + "
	            "1) % 6];\r\n}\r\n",
	     false},
	    {"shared reads out of range", FILL + "i = 9;\r\nx = 1;\r\nx = t[i % 16] + u[i % 16] + 0.5;\r\ny = 2.5;\r\n",
	     true},
	    {"a read out of range below zero", FILL + "k = -1;\r\nx = u[k % 4] + 1;\r\ny = 2.5;\r\n", true},
	    {"a float store out of range", FILL + "i = 4;\r\nu[(i + 2) % 8] = x + 1;\r\ny = 2.5;\r\n", true},
	    {"an int store out of range", FILL + "i = 4;\r\nt[i * 2 - 1] = x * 3 + 1;\r\ny = 2.5;\r\n", true},
	    {"a store out of range with its index shared",
	     FILL + "i = 3;\r\nt[i * 2] = t[i * 2] + u[i + 1];\r\ny = 2.5;\r\n", true},
	    {"a host table read out of range", "i = 5;\r\nx = hf[i % 8] * 2;\r\ny = 2.5;\r\n", true},
	    {"a store in range after a read out of range",
	     FILL + "i = 7;\r\nu[(i + 1) % 6] = u[i % 8] + 3;\r\ny = 2.5;\r\n", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto run = [&](bool native, Outcome& o) {
			Fonction* f = Load(c.body, native);
			ASSERT_NE(f, nullptr);
			if (native) {
				// the program's last statements are generated code, not left to the handlers
				int generated = 0;
				for (int k = 0; k < f->statementCount; k++) {
					const int kind = f->statements[k].statementKind;
					generated += kind == TYPE_OPGENERATED || kind == TYPE_MERGED;
					EXPECT_NE(kind, TYPE_OPERATION) << k;
				}
				EXPECT_GT(generated, 0);
			}
			// the x87 stack is left as it was found, on the out-of-range paths too
			const int top = X87Top();
			f->intExecute(nullptr, nullptr);
			EXPECT_EQ(X87Top(), top);
			o.Take(f);
			std::memcpy(o.hi, hostInts, sizeof o.hi);
			std::memcpy(o.hf, hostFloats, sizeof o.hf);
			const char* fault = SCRIPT_RUNTIME_ERROR.load();
			o.fault = fault ? fault : "";
		};
		Outcome want, got;
		run(false, want);
		run(true, got);
		EXPECT_EQ(want.fault.empty(), !c.faults) << want.fault;
		EXPECT_EQ(got.fault, want.fault);
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(got.ints[k], want.ints[k]) << k;
			EXPECT_EQ(got.floats[k], want.floats[k]) << k;
		}
		for (int k = 0; k < 6; k++) {
			EXPECT_EQ(got.t[k], want.t[k]) << k;
			EXPECT_EQ(got.u[k], want.u[k]) << k;
		}
		for (int k = 0; k < 5; k++) {
			EXPECT_EQ(got.hi[k], want.hi[k]) << k;
			EXPECT_EQ(got.hf[k], want.hf[k]) << k;
		}
	}
}

// The index a statement reads twice is computed once: the remainder's sign fix (cdq) stands once in the
// statement's code, and the second read takes the index from its cell.
TEST_F(NativeIndex, AnIndexUsedTwiceIsComputedOnce) {
	struct Case {
		const char* body;
		int remainders;
	};
	const Case cases[] = {
	    {"x = t[i % 4] + u[i % 4];\r\n", 1},
	    {"u[i % 4] = u[i % 4] * 2 + t[i % 4];\r\n", 1},
	    {"x = t[i % 4] + u[(i + 1) % 4];\r\n", 2},
	    {"x = t[i % 4] + u[i % 2];\r\n", 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.body);
		Fonction* f = Load(c.body, true);
		ASSERT_NE(f, nullptr);
		const OperationScaned& s = f->statements[0];
		ASSERT_EQ(s.statementKind, TYPE_OPGENERATED);
		int remainders = 0;
		for (const std::string& line : Disassemble((const unsigned char*)s.code, s.codeLength))
			remainders += line == "cdq";
		EXPECT_EQ(remainders, c.remainders);
	}
}
