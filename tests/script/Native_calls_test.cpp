// Call statements compiled with the native road: host calls joining runs of generated statements,
// script callees getting their generated binding, and the same programs run wholly interpreted.
#include "script/CodeArea.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "NativeTestRun.h"
#include "ScriptTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

void* (*const realMap)(size_t, int) = ScriptCodeAreaMap;

// every argument the host functions saw, in order
std::vector<float> seen;

float Mix(Variable* p) {
	seen.push_back(p[0].floatValue);
	seen.push_back(p[1].floatValue);
	return p[0].floatValue * 0.5f + p[1].floatValue;
}
int Triple(Variable* p) {
	seen.push_back((float)p[0].intValue);
	return 3 * p[0].intValue;
}
int Tick(Variable*) {
	seen.push_back(-1);
	return 0;
}
int Said(Variable* p) {
	seen.push_back(p[0].charData ? (float)std::strlen(p[0].charData) : -2);
	return 0;
}

// what a test program leaves in its globals g and h and in LOOP's locals k, x and y
struct Values {
	int32_t g = 0, k = 0;
	float h = 0, x = 0, y = 0;
};
void ExpectSameValues(const Values& got, const Values& want) {
	EXPECT_EQ(got.g, want.g);
	EXPECT_EQ(got.k, want.k);
	EXPECT_NEAR(got.h, want.h, 1e-6 * std::fmax(1.0, std::fabs(want.h)));
	EXPECT_NEAR(got.x, want.x, 1e-6 * std::fmax(1.0, std::fabs(want.x)));
	EXPECT_NEAR(got.y, want.y, 1e-6 * std::fmax(1.0, std::fabs(want.y)));
}

struct NativeCalls : ScriptTest {
	VirtualTextFile file;
	TranslationVars vars[6] = {};
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ScriptTest::SetUp();
		vars[0].type = -1;
		vars[1].name = "float mix(float a, float b)";
		vars[1].hostFloatFunction = Mix;
		vars[2].name = "int triple(int n)";
		vars[2].hostIntFunction = Triple;
		vars[3].name = "int tick()";
		vars[3].hostIntFunction = Tick;
		vars[4].name = "int said(char* s)";
		vars[4].hostIntFunction = Said;
		vars[5].type = -1;
	}
	void TearDown() override {
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		ScriptCodeAreaMap = realMap;
		ScriptTest::TearDown();
	}
	// the program with LOOP's body, prepared with the host functions, on the road asked for
	Fonction* Load(const std::string& functions, const std::string& body, bool native) {
		if (p) DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		SCRIPT_PROG_USE_NATIVE = native ? 1 : 0;
		const std::string text =
		    "{\r\nint g;\r\nfloat h;\r\n" + functions + "void LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file));
		EXPECT_TRUE(p->Prepare(vars, nullptr));
		return p->LOOP;
	}
	Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
	Variable& G(const char* name) {
		for (int k = 0; k < p->globalCount; k++)
			if (p->globals[k].name && std::strcmp(p->globals[k].name, name) == 0) return p->globals[k];
		ADD_FAILURE() << name;
		return p->globals[0];
	}
};

const char* FUNCTIONS = "void bump(int n, float w)\r\n{\r\ng = g + n;\r\nh = h + w;\r\n}\r\n"
                        "void push(vector v)\r\n{\r\nv.x = v.x + 1;\r\nh = h + v.y;\r\n}\r\n";
const char* LOCALS = "int i;\r\nint k;\r\nfloat x;\r\nfloat y;\r\nint t[4];\r\nvector v;\r\n";

TEST_F(NativeCalls, HostCallStatementsJoinTheRun) {
	Fonction* f = Load(FUNCTIONS,
	                   std::string(LOCALS) + "x = 1.5;\r\nmix(x, 2);\r\ntriple(x * 2 + 0.75);\r\ntick();\r\n"
	                                         "y = mix(x, 1) + 1;\r\nbump(1, 2);\r\nmix(y, x);\r\n",
	                   true);
	ASSERT_NE(f, nullptr);
	const OperationScaned* s = f->statements;
	ASSERT_GE(f->statementCount, 7);
	EXPECT_EQ(s[0].statementKind, TYPE_OPGENERATED);
	// a script callee without a value (bump) is called through its entry and stays in the run
	for (int k = 1; k <= 6; k++) EXPECT_EQ(s[k].statementKind, TYPE_MERGED) << k;
	EXPECT_EQ(s[0].nextStatement, 7) << "the head jumps past the calls merged into it";
	// one ret for the whole run
	const unsigned char* code = (const unsigned char*)s[0].code;
	ASSERT_NE(code, nullptr);
	EXPECT_EQ(code[s[0].codeLength - 1], 0xC3);
	seen.clear();
	f->intExecute(nullptr, nullptr);
	EXPECT_FALSE(ScriptFaulted());
	const float y = 1.5f * 0.5f + 1 + 1;
	// x * 2 + 0.75 = 3.75 reaches the int parameter truncated; tick has no argument
	EXPECT_EQ(seen, (std::vector<float>{1.5f, 2, 3, -1, 1.5f, 1, y, 1.5f}));
	EXPECT_EQ(L(f, "y").floatValue, y);
	EXPECT_EQ(G("g").intValue, 1);
	EXPECT_EQ(G("h").floatValue, 2.0f);
}

// The same programs natively and interpreted: every argument the host saw, the globals the script
// callees changed, the locals, and the fault agree.
TEST_F(NativeCalls, CallsGiveTheInterpretersResults) {
	struct Case {
		const char* name;
		const char* body;
		bool faults;
	};
	const Case cases[] = {
	    {"host calls in a loop",
	     "x = 0.25;\r\nfor (i = 0; i < 5; i++)\r\n{\r\nx = x * 1.5 + i;\r\nmix(x, i * 0.5);\r\ny = y + mix(x - 1, "
	     "y);\r\ntriple(i * 3 - 7);\r\n}\r\n",
	     false},
	    {"script callees", "x = 2.5;\r\nfor (i = 0; i < 4; i++)\r\n{\r\nbump(i + 1, x * i);\r\nbump(x, 0.5);\r\n}\r\n",
	     false},
	    {"a structure argument", "v.y = 1.25;\r\npush(v);\r\npush(v);\r\nx = v.x;\r\n", false},
	    {"negative truncation", "x = -2.75;\r\ntriple(x);\r\nbump(x, x);\r\ntriple(-x);\r\n", false},
	    {"table arguments", "t[1] = 4;\r\nt[2] = 6;\r\ni = 1;\r\nmix(t[i], t[i + 1]);\r\nbump(t[2], t[1]);\r\n", false},
	    {"a text argument", "said(\"four\");\r\ntick();\r\n", false},
	    {"an index out of range", "i = 7;\r\ntick();\r\nmix(1, t[i]);\r\ntick();\r\n", true},
	    {"an index out of range in a binding", "i = 9;\r\nbump(t[i], 1);\r\ng = 5;\r\n", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		struct Outcome : Values {
			std::vector<float> seen;
			bool faulted = false;
		};
		auto run = [&](bool native, Outcome& o) {
			Fonction* f = Load(FUNCTIONS, std::string(LOCALS) + c.body, native);
			ASSERT_NE(f, nullptr);
			int generated = 0;
			for (int k = 0; k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				generated += kind == TYPE_OPGENERATED || kind == TYPE_MERGED || kind == TYPE_ACTIONCODE;
			}
			EXPECT_EQ(generated > 0, native);
			seen.clear();
			f->intExecute(nullptr, nullptr);
			o.seen = seen;
			o.g = G("g").intValue;
			o.h = G("h").floatValue;
			o.k = L(f, "k").intValue;
			o.x = L(f, "x").floatValue;
			o.y = L(f, "y").floatValue;
			o.faulted = ScriptFaulted();
			if (o.faulted) {
				EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
			}
		};
		Outcome want, got;
		run(false, want);
		run(true, got);
		EXPECT_EQ(want.faulted, c.faults);
		EXPECT_EQ(got.faulted, want.faulted);
		ASSERT_EQ(got.seen.size(), want.seen.size());
		for (size_t k = 0; k < want.seen.size(); k++)
			EXPECT_NEAR(got.seen[k], want.seen[k], 1e-6 * std::fmax(1.0, std::fabs(want.seen[k]))) << k;
		ExpectSameValues(got, want);
	}
}

TEST_F(NativeCalls, CallsNotGeneratedStayInterpreted) {
	Fonction* f = Load(FUNCTIONS + std::string("int id(int n)\r\n{\r\nreturn n;\r\n}\r\n"),
	                   std::string(LOCALS) + "said(\"abc\");\r\nbump(i, atan(x));\r\nid(3);\r\n", true);
	ASSERT_NE(f, nullptr);
	const OperationScaned* s = f->statements;
	EXPECT_EQ(s[0].statementKind, TYPE_ACTION) << "a text argument";
	EXPECT_EQ(s[1].statementKind, TYPE_ACTION) << "an argument the generator cannot evaluate";
	EXPECT_EQ(s[2].statementKind, TYPE_ACTIONCODE);
	seen.clear();
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(seen, (std::vector<float>{3}));
}

// [SECTION] Script functions called from generated code

// Script callees of every form generated code calls through its entries: straight-line functions (a
// return, a run, a run then a return), functions with conditions and locals that take the statement
// loop, self and mutual recursion (their slots shared by every level, on both roads alike), five
// arguments of both kinds, callees that fault, and recursion past the limit (of a straight-line callee
// too, a pair whose levels each enter the other from their generated code).
const char* SCRIPT_FUNCTIONS =
    "float gt[4];\r\n"
    "float halve(float v)\r\n{\r\nreturn v * 0.5 + 1;\r\n}\r\n"
    "int twice(int n)\r\n{\r\nreturn n * 2 + 1;\r\n}\r\n"
    "float scale(float v)\r\n{\r\nh = h + v;\r\nreturn h * 0.25 - v;\r\n}\r\n"
    "void bump(float v)\r\n{\r\nh = h + v;\r\ng = g + 1;\r\n}\r\n"
    "float fact(int n)\r\n{\r\nif (n < 2)\r\n{\r\nreturn 1;\r\n}\r\nreturn fact(n - 1) * n;\r\n}\r\n"
    "float ping(int n)\r\n{\r\nif (n < 1)\r\n{\r\nreturn 0;\r\n}\r\nreturn pong(n - 1) + 1;\r\n}\r\n"
    "float pong(int n)\r\n{\r\nif (n < 1)\r\n{\r\nreturn 0;\r\n}\r\nreturn ping(n - 1) + 2;\r\n}\r\n"
    "float mix5(float a, float b, float c, int d, float e)\r\n{\r\nreturn a + b * 2 + c * 3 + d * 4 + e * 5;\r\n}\r\n"
    "float local(float v)\r\n{\r\nfloat w;\r\nw = w + v;\r\nreturn w;\r\n}\r\n"
    "float badg(int k)\r\n{\r\nreturn gt[k] + 1;\r\n}\r\n"
    "void bumpbad(int k)\r\n{\r\ngt[k] = k;\r\nh = h + 1;\r\n}\r\n"
    "float deep(int n)\r\n{\r\nreturn deep(n + 1) + 1;\r\n}\r\n"
    "void spin(int n)\r\n{\r\ng = g + 1;\r\nspun(n + 1);\r\n}\r\n"
    "void spun(int n)\r\n{\r\ng = g + 1;\r\nspin(n + 1);\r\n}\r\n";

Fonction* Named(Program* p, const char* name) {
	for (Fonction* f = p->annexHead; f; f = f->next)
		if (f->name && std::strcmp(f->name, name) == 0) return f;
	return nullptr;
}

// The same programs natively, in byte code and interpreted: the locals, the globals the callees
// changed, and the fault with its function and line; natively the calls stand in runs of generated
// code.
TEST_F(NativeCalls, ScriptCallsGiveTheInterpretersResults) {
	struct Case {
		const char* name;
		const char* body;
		const char* fault; // the message, or null
		bool recompile;    // halve, twice and bump compiled again after LOOP
		// the caller's own block meets the fault: the byte-code road ends a block at the record that
		// faults, before the statement's store, and reports the block's first line
		bool blockFault = false;
	};
	const Case cases[] = {
	    {"calls in a loop",
	     "for (i = 0; i < 6; i++)\r\n{\r\nx = halve(x) + 1;\r\nbump(x);\r\ny = twice(i) + y;\r\nk = twice(i) + k;\r\n}\r\n",
	     nullptr, false},
	    {"callees compiled again after the caller",
	     "for (i = 0; i < 6; i++)\r\n{\r\nx = halve(x) + 1;\r\nbump(x);\r\ny = twice(i) + y;\r\n}\r\n", nullptr, true},
	    {"a run then a return, and a callee with a local",
	     "for (i = 0; i < 5; i++)\r\n{\r\nx = scale(i) + x;\r\ny = local(x) + y;\r\n}\r\n", nullptr, false},
	    // the fixed limit of a loop from a constant, the limit read again of one from a variable
	    {"a loop to a limit its body lowers",
	     "k = 8;\r\nfor (i = 0; i < k; i++)\r\n{\r\nk = k - 1;\r\nx = halve(x) + i;\r\n}\r\n", nullptr, false},
	    {"a loop from a variable start",
	     "g = 2;\r\nk = 9;\r\nfor (i = g; i < k; i++)\r\n{\r\nk = k - 1;\r\nx = halve(x) + i;\r\n}\r\n", nullptr,
	     false},
	    {"self and mutual recursion", "x = fact(5);\r\ny = ping(7);\r\nk = fact(3);\r\n", nullptr, false},
	    {"five arguments", "i = 3;\r\nx = 1.5;\r\ny = mix5(x + 1, 2, x * 4, i, 0.5);\r\nx = mix5(y, i, -1, 7, x);\r\n",
	     nullptr, false},
	    {"a callee whose table read faults",
	     "for (i = 0; i < 6; i++)\r\n{\r\nx = x + 1;\r\ny = badg(i) + 1;\r\nx = x + 10;\r\n}\r\n",
	     "Indices are overpassing array boundary.", false},
	    {"a call statement whose callee faults",
	     "for (i = 0; i < 6; i++)\r\n{\r\nbumpbad(i);\r\nx = x + 1;\r\n}\r\ny = 4;\r\n",
	     "Indices are overpassing array boundary.", false},
	    {"an argument that faults", "i = 9;\r\nx = halve(t[i]) + 1;\r\nbump(2);\r\ny = 3;\r\n",
	     "Indices are overpassing array boundary.", false, true},
	    {"recursion past the limit", "x = 1;\r\nx = deep(0);\r\ny = 5;\r\n", "Recursion too deep.", false},
	    {"recursion of a straight-line callee past the limit", "x = 1;\r\nspin(0);\r\ny = 5;\r\n",
	     "Recursion too deep.", false},
	    // each call's run ends its nesting level: more calls in one run than the levels the limit allows
	    {"more calls in one run than nesting levels",
	     "for (i = 0; i < 300; i++)\r\n{\r\nx = halve(x) + 1;\r\nbump(1);\r\nk = twice(i) + k;\r\n}\r\n", nullptr,
	     false},
	    // a callee's run puts back the caller as the running function: the caller's own fault after
	    // the calls names the caller
	    {"a fault of the caller after its calls",
	     "for (i = 0; i < 3; i++)\r\n{\r\nx = halve(x) + 1;\r\nbump(x);\r\n}\r\nt[0] = t[i + 6] + 1;\r\ny = 5;\r\n",
	     "Indices are overpassing array boundary.", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		struct Outcome : Values {
			std::string fault, function;
			int32_t line = 0;
		};
		// road 0 interpreted, 1 native, 2 byte code
		auto run = [&](int road, Outcome& o) {
			const uint8_t byteCode = SCRIPT_PROG_USE_BYTECODE;
			SCRIPT_PROG_USE_BYTECODE = road == 2 ? 1 : 0;
			Fonction* f = Load(SCRIPT_FUNCTIONS, std::string(LOCALS) + c.body, road != 0);
			SCRIPT_PROG_USE_BYTECODE = byteCode;
			ASSERT_NE(f, nullptr);
			if (road == 2) {
				// a function of one byte-code run is entered without the statement loop there too
				EXPECT_EQ(Named(p, "bump")->straightLine, 1);
				EXPECT_EQ(Named(p, "fact")->straightLine, 0);
			}
			if (road != 0) {
				// the calls stand in generated code or byte code: no call statement is left to the loop
				for (int k = 0; k < f->statementCount; k++) {
					const int kind = f->statements[k].statementKind;
					EXPECT_NE(kind, TYPE_OPERATION) << k;
					EXPECT_NE(kind, TYPE_ACTION) << k;
					EXPECT_NE(kind, TYPE_ACTIONCODE) << k;
					// natively every loop of these bodies runs as one piece of code
					if (road == 1 && (kind == TYPE_FOR || kind == TYPE_FORFAST || kind == TYPE_FORFASTFIXED)) {
						EXPECT_NE(f->statements[k].code, nullptr) << k;
					}
				}
				EXPECT_EQ(Named(p, "halve")->straightLine, 1);
				EXPECT_EQ(Named(p, "scale")->straightLine, 1) << "a run then a return";
				EXPECT_EQ(Named(p, "bump")->straightLine, 1) << "a run";
				EXPECT_EQ(Named(p, "spin")->straightLine, 1) << "a run with a call";
				EXPECT_EQ(Named(p, "spun")->straightLine, 1) << "a run with a call";
				EXPECT_EQ(Named(p, "fact")->straightLine, 0) << "a condition";
			}
			if (c.recompile) {
				for (const char* name : {"halve", "twice", "bump"}) EXPECT_TRUE(Named(p, name)->Compile()) << name;
			}
			f->intExecute(nullptr, nullptr);
			o.g = G("g").intValue;
			o.h = G("h").floatValue;
			o.k = L(f, "k").intValue;
			o.x = L(f, "x").floatValue;
			o.y = L(f, "y").floatValue;
			if (const char* m = SCRIPT_RUNTIME_ERROR.load()) {
				o.fault = m;
				o.function = SCRIPT_RUNTIME_ERROR_FN ? SCRIPT_RUNTIME_ERROR_FN : "";
				o.line = SCRIPT_RUNTIME_ERROR_FAULT_LINE;
			}
		};
		Outcome want;
		run(0, want);
		EXPECT_EQ(want.fault, c.fault ? c.fault : "");
		for (const int road : {1, 2}) {
			SCOPED_TRACE(road == 1 ? "native" : "byte code");
			Outcome got;
			run(road, got);
			EXPECT_EQ(got.fault, want.fault);
			EXPECT_EQ(got.function, want.function);
			if (road == 2 && c.blockFault) {
				EXPECT_EQ(got.g, want.g) << "no call after the fault";
				EXPECT_EQ(got.y, want.y);
				continue;
			}
			EXPECT_EQ(got.line, want.line);
			ExpectSameValues(got, want);
		}
	}
}

// A float run and an int run of the same callee each take the value of their own kind (the int run's
// evaluator truncates each float operand), on every road, and a value-less callee called as a
// statement runs of the kind of the caller's run.
TEST_F(NativeCalls, ReturnsTakeTheValueOfTheRunsKind) {
	// road 0 interpreted, 1 native, 2 byte code
	for (const int road : {0, 1, 2}) {
		SCOPED_TRACE(road);
		const uint8_t byteCode = SCRIPT_PROG_USE_BYTECODE;
		SCRIPT_PROG_USE_BYTECODE = road == 2 ? 1 : 0;
		Fonction* f = Load("float cut(float v)\r\n{\r\nreturn v * 3 + 0.75;\r\n}\r\nvoid tickle()\r\n{\r\ng = g + 1;\r\n}\r\n",
		                   std::string(LOCALS) + "x = 2.5;\r\nk = cut(x);\r\ny = cut(x) + 0.5;\r\ntickle();\r\n", road != 0);
		SCRIPT_PROG_USE_BYTECODE = byteCode;
		ASSERT_NE(f, nullptr);
		Fonction* cut = Named(p, "cut");
		ASSERT_NE(cut, nullptr);
		if (road == 1) {
			EXPECT_EQ(cut->straightLine, 1);
			EXPECT_NE(cut->statements[0].code, nullptr) << "the float value";
			EXPECT_NE(cut->statements[0].storeCode, nullptr) << "the int value";
		}
		if (road == 2) {
			EXPECT_EQ(cut->straightLine, 1);
			EXPECT_NE(cut->statements[0].byteCode, nullptr) << "the float value";
			EXPECT_NE(cut->statements[0].indexByteCode, nullptr) << "the int value";
		}
		cut->params[0].floatValue = 2.5f;
		EXPECT_EQ(cut->intExecute(nullptr, nullptr), 6);
		EXPECT_FLOAT_EQ(cut->floatExecute(nullptr, nullptr), 8.25f);
		f->intExecute(nullptr, nullptr);
		EXPECT_EQ(L(f, "k").intValue, 8);
		EXPECT_FLOAT_EQ(L(f, "y").floatValue, 8.75f);
		EXPECT_EQ(G("g").intValue, 1);
		f->floatExecute(nullptr, nullptr);
		EXPECT_EQ(G("g").intValue, 2);
		EXPECT_FALSE(ScriptFaulted());
	}
}

TEST_F(NativeCalls, AFailedMappingRefusesTheFunction) {
	ScriptCodeAreaMap = [](size_t, int) -> void* { return nullptr; };
	Fonction* f = Load(FUNCTIONS, std::string(LOCALS) + "x = 0.5;\r\nmix(x, 1);\r\nbump(2, x);\r\ntick();\r\n", true);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->codeArea, nullptr);
	EXPECT_EQ(f->compileFailed, 2);
	for (int k = 0; k < 4; k++) EXPECT_EQ(f->statements[k].code, nullptr) << k;
	seen.clear();
	f->intExecute(nullptr, nullptr);
	EXPECT_TRUE(seen.empty()) << "no call is made";
	EXPECT_EQ(G("g").intValue, 0);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "native code area could not be mapped");
}

// [SECTION] Generated expressions with host calls: native against the interpreter and a reference

struct Gen {
	uint32_t state;
	int Below(int n) {
		state = state * 1664525u + 1013904223u;
		return (int)((state >> 8) % (uint32_t)n);
	}
};

struct Expr {
	std::string text;
	double value = 0, bound = 0;
	bool mixes = false; // calls mix: it may not stand in mix's own arguments, which it would overwrite
	bool trig = false;  // holds a sine or cosine: both roads use fast forms of their own, not the library's
};

// x 1.5, y -0.75, i 3, k -2, g 5 (global), h 0.25 (global), v.x 1.25, v.y -0.5, t {1, -2, 4, 3}, and the
// parameters pi 6 and pf -1.25 of the function the statements stand in
const int T_[4] = {1, -2, 4, 3};

Expr IntLeaf(Gen& r) {
	switch (r.Below(4)) {
		case 0:
			return r.Below(2) ? Expr{"i", 3, 3} : Expr{"k", -2, 2};
		case 1:
			return {"g", 5, 5};
		case 2: {
			const int j = r.Below(4);
			return {"t[" + std::to_string(j) + "]", (double)T_[j], std::fabs((double)T_[j])};
		}
		default: {
			const int c = r.Below(9);
			return {std::to_string(c), (double)c, (double)c};
		}
	}
}

// int leaves joined by + and -: exact, so the int parameter takes it as written
Expr IntMake(Gen& r, int depth) {
	if (depth <= 1) return IntLeaf(r);
	const Expr a = IntMake(r, depth - 1), b = IntLeaf(r);
	return r.Below(2) ? Expr{"(" + a.text + "+" + b.text + ")", a.value + b.value, a.bound + b.bound}
	                  : Expr{"(" + a.text + "-" + b.text + ")", a.value - b.value, a.bound + b.bound};
}

Expr Leaf(Gen& r) {
	switch (r.Below(5)) {
		case 0:
			return r.Below(2) ? Expr{"x", 1.5, 1.5} : Expr{"y", -0.75, 0.75};
		case 1:
			switch (r.Below(3)) {
				case 0:
					return {"h", 0.25, 0.25};
				case 1:
					return {"pi", 6, 6};
				default:
					return {"pf", -1.25, 1.25};
			}
		case 2:
			return r.Below(2) ? Expr{"v.x", 1.25, 1.25} : Expr{"v.y", -0.5, 0.5};
		case 3:
			return IntLeaf(r);
		default: {
			const int c = 1 + r.Below(8);
			char b[16];
			std::snprintf(b, sizeof b, "%.2f", c * 0.25);
			return {b, c * 0.25, c * 0.25};
		}
	}
}

Expr Make(Gen& r, int depth, bool inMix) {
	if (depth <= 1) return Leaf(r);
	const int pick = r.Below(10);
	if (pick == 8) {
		static const char* const letters[] = {"sin", "cos", "sinq", "cosq", "sinp", "cosp"};
		const int l = r.Below(6);
		Expr a = Make(r, depth - 1, inMix);
		const double v = l % 2 ? std::cos(a.value) : std::sin(a.value);
		// an error in the argument passes through at most unscaled
		return {std::string(letters[l]) + "(" + a.text + ")", v, std::fmax(1.0, a.bound), a.mixes, true};
	}
	if (pick == 9) {
		const Expr a = Make(r, depth - 1, inMix);
		return {"sqrt(abs(" + a.text + ")+1)", std::sqrt(std::fabs(a.value) + 1), a.bound, a.mixes, a.trig};
	}
	if (pick == 6 && !inMix) {
		const Expr a = Make(r, depth - 1, true), b = Make(r, 1 + r.Below(depth - 1), true);
		return {"mix(" + a.text + "," + b.text + ")", a.value * 0.5 + b.value, a.bound * 0.5 + b.bound, true,
		        a.trig || b.trig};
	}
	if (pick == 7) {
		const Expr a = IntMake(r, 1 + r.Below(3));
		return {"triple(" + a.text + ")", 3 * a.value, 3 * a.bound};
	}
	const Expr a = Make(r, depth - 1 - r.Below(2), inMix);
	const Expr b = Make(r, 1 + r.Below(depth - 1), inMix);
	const bool mixes = a.mixes || b.mixes, trig = a.trig || b.trig;
	switch (pick % 6) {
		case 0:
			return {"(" + a.text + "+" + b.text + ")", a.value + b.value, a.bound + b.bound, mixes, trig};
		case 1:
			return {"(" + a.text + "-" + b.text + ")", a.value - b.value, a.bound + b.bound, mixes, trig};
		case 2:
		case 3:
			return {"(" + a.text + "*" + b.text + ")", a.value * b.value, a.bound * b.bound, mixes, trig};
		case 4:
			// products bind to the right in this language: the quotient gets its own parentheses
			return {"((" + a.text + ")/4)", a.value / 4, a.bound / 4, a.mixes, a.trig};
		default:
			return {"abs(" + a.text + ")", std::fabs(a.value), a.bound, a.mixes, a.trig};
	}
}

TEST_F(NativeCalls, GeneratedExpressionsWithCallsAgree) {
	const int programs = 60, perProgram = 16; // some 1,000 statements; a larger count by hand
	Gen r{2024u};
	int checked = 0, generated = 0;
	for (int p = 0; p < programs; p++) {
		std::string body = "void work(int pi, float pf)\r\n{\r\n" + std::string(LOCALS);
		for (int k = 0; k < perProgram; k++) body += "float r" + std::to_string(k) + ";\r\n";
		body += "x = 1.5;\r\ny = -0.75;\r\ni = 3;\r\nk = -2;\r\ng = 5;\r\nh = 0.25;\r\nv.x = 1.25;\r\nv.y = -0.5;\r\n";
		for (int j = 0; j < 4; j++) body += "t[" + std::to_string(j) + "] = " + std::to_string(T_[j]) + ";\r\n";
		std::vector<Expr> exprs;
		for (int k = 0; k < perProgram; k++) {
			Expr e;
			do e = Make(r, 1 + r.Below(7), false);
			while (e.text.size() > 200);
			exprs.push_back(e);
			body += "r" + std::to_string(k) + " = " + e.text + ";\r\n";
			if (r.Below(4) == 0) body += "mix(r" + std::to_string(k) + ", x);\r\n";
		}
		body += "}\r\n";
		SCOPED_TRACE(body);
		struct Outcome {
			std::vector<float> r, seen;
		};
		auto run = [&](bool native, Outcome& o) {
			Fonction* loop = Load(FUNCTIONS + body, "work(6, -1.25);\r\n", native);
			ASSERT_NE(loop, nullptr);
			Fonction* f = nullptr;
			for (Fonction* a = this->p->annexHead; a; a = a->next)
				if (a->name && std::strcmp(a->name, "work") == 0) f = a;
			ASSERT_NE(f, nullptr);
			for (int k = 0; native && k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				generated += kind == TYPE_OPGENERATED || kind == TYPE_MERGED;
			}
			seen.clear();
			loop->intExecute(nullptr, nullptr);
			ASSERT_FALSE(ScriptFaulted());
			for (int k = 0; k < perProgram; k++) o.r.push_back(L(f, ("r" + std::to_string(k)).c_str()).floatValue);
			o.seen = seen;
		};
		Outcome want, got;
		run(false, want);
		run(true, got);
		ASSERT_EQ(got.r.size(), (size_t)perProgram);
		for (int k = 0; k < perProgram; k++) {
			const Expr& e = exprs[k];
			const double tolerance = (e.trig ? 4e-5 : 4e-6) * std::fmax(1.0, e.bound);
			EXPECT_NEAR(got.r[k], want.r[k], tolerance) << e.text;
			if (!e.trig) {
				EXPECT_NEAR(got.r[k], e.value, tolerance) << e.text;
			}
			checked++;
		}
		// every host call saw the same arguments, in the same order (an argument holding a sine within the
		// fast forms' tolerance)
		ASSERT_EQ(got.seen.size(), want.seen.size());
		for (size_t k = 0; k < want.seen.size(); k++)
			EXPECT_NEAR(got.seen[k], want.seen[k], 4e-5 * std::fmax(1.0, std::fabs(want.seen[k]))) << k;
	}
	EXPECT_EQ(checked, programs * perProgram);
	EXPECT_GT(generated, programs * perProgram / 2) << "most statements are generated";
}

// [SECTION] The stack host functions are called on
// Every road from generated code to a host function (the int and the float call template, each after every
// result form: a call statement, the register walker, the float slot walker and the int slot walker of an
// index) with 0 to 6 arguments of each kind, calling the probes of NativeTestRun.h: their movaps faults
// unless the stack is 16-byte aligned at the call. Text arguments keep the call interpreted: the same
// probe then shows the interpreter's own calls.

// each argument the probe's body saw, as a float: an int, a float, a text's length, a vector's x
int probeArguments = 0;
void ProbeRecords(Variable* p) {
	for (int k = 0; k < probeArguments; k++) {
		const Variable& v = p[k];
		if (v.varType == VAR_INT) seen.push_back((float)v.intValue);
		else if (v.varType == VAR_FLOAT) seen.push_back(v.floatValue);
		else if (v.varType == VAR_STRING) seen.push_back(v.charData ? (float)std::strlen(v.charData) : -2);
		else if (v.varType == VAR_STRUCT) seen.push_back(v.floatData ? ((const float*)v.floatData)[0] : -3);
		else seen.push_back(-4);
	}
}
int ProbeIntBody(Variable* p) {
	ProbeRecords(p);
	return 1;
}
float ProbeFloatBody(Variable* p) {
	ProbeRecords(p);
	return 1.0f;
}

// What follows the call template at instruction k of a disassembly: the result form, "" when none of them.
std::string ResultForm(const std::vector<std::string>& d, size_t k) {
	while (k < d.size() && d[k] != "pop rdi") k++;
	auto at = [&](size_t j) { return k + j < d.size() ? d[k + j] : std::string(); };
	if (at(1) == "push rbx" && at(3) == "mov dword ptr [rbx], eax") {
		if (at(4) == "pop rbx") return "int into an int";
		if (at(4) == "fild dword ptr [rbx]" && at(5) == "fstp dword ptr [rbx]") return "int into a float";
		if (at(4) == "fild dword ptr [rbx]" && at(5) == "pop rbx") return "int onto the x87 stack";
	}
	if (at(1).rfind("movabs rax", 0) == 0 && at(2) == "fstp dword ptr [rax]") return "float into a float";
	if (at(1).rfind("movabs rax", 0) == 0 && at(2) == "fisttp dword ptr [rax]") return "float into an int";
	if (at(1) == "fstp st(0)") return "float dropped";
	return "";
}

TEST_F(NativeCalls, HostFunctionsAreCalledOnAnAlignedStack) {
	ASSERT_TRUE(NativeAvailable()) << "the native road needs x86-64 with SSE3";
	struct Kind {
		const char* type;
		bool generated;
		std::string (*argument)(int k);
		float value;
		float step; // argument k's value is value + k * step
	};
	const Kind kinds[] = {
	    {"int", true, [](int k) { return "(i + " + std::to_string(k) + ")"; }, 3, 1},
	    {"float", true, [](int k) { return "(x * " + std::to_string(k) + " + 0.25)"; }, 0.25f, 1.5f},
	    {"vector", true, [](int k) { return "v" + std::to_string(k); }, 0.5f, 1},
	    {"char*", false, [](int k) { return "\"" + std::string((size_t)k + 1, 'a') + "\""; }, 1, 1},
	};
	std::set<std::string> forms;
	for (const bool floatResult : {false, true}) {
		for (int n = 0; n <= 6; n++) {
			for (const Kind& kind : kinds) {
				if (n == 0 && &kind != &kinds[0]) continue; // no argument: one case per template
				SCOPED_TRACE(testing::Message() << (floatResult ? "float" : "int") << " result, " << n << " "
				                                << kind.type << " arguments");
				std::string head = std::string(floatResult ? "float" : "int") + " probe(", list;
				for (int k = 0; k < n; k++) {
					head += std::string(k ? ", " : "") + kind.type + " a" + std::to_string(k);
					list += (k ? ", " : "") + kind.argument(k);
				}
				vars[1].name = (head += ")").c_str();
				vars[1].hostIntFunction = floatResult ? nullptr : AlignedIntProbe;
				vars[1].hostFloatFunction = floatResult ? AlignedFloatProbe : nullptr;
				aligned_probe_body = floatResult ? (const void*)&ProbeFloatBody : (const void*)&ProbeIntBody;
				vars[2].type = -1;
				probeArguments = n;
				std::string body = std::string(LOCALS) + "vector v0;\r\nvector v1;\r\nvector v2;\r\nvector v3;\r\n"
				                   "vector v4;\r\nvector v5;\r\nx = 1.5;\r\ni = 3;\r\nt[1] = 7;\r\n";
				for (int k = 0; k < 6; k++) body += "v" + std::to_string(k) + ".x = " + std::to_string(k) + ".5;\r\n";
				const std::string call = "probe(" + list + ")";
				body += call + ";\r\ny = " + call + " * 2 + x;\r\nx = x * 2 + " + call + ";\r\nk = t[" + call + "];\r\n";
				Fonction* f = Load("", body, true);
				ASSERT_NE(f, nullptr);
				int calls = 0;
				for (int s = 0; s < f->statementCount; s++) {
					const OperationScaned& st = f->statements[s];
					if (st.statementKind != TYPE_OPGENERATED || !st.code) continue;
					const std::vector<std::string> d = Disassemble((const unsigned char*)st.code, st.codeLength);
					for (size_t k = 0; k < d.size(); k++) {
						if (d[k] != "call rax") continue;
						calls++;
						const std::string form = ResultForm(d, k);
						if (!form.empty()) forms.insert(form);
					}
				}
				EXPECT_EQ(calls, kind.generated || n == 0 ? 4 : 0) << "calls made by generated code";
				seen.clear();
				aligned_probe_calls = 0;
				aligned_probe_rsp = 1;
				f->intExecute(nullptr, nullptr);
				EXPECT_FALSE(ScriptFaulted());
				EXPECT_EQ(aligned_probe_calls, 4);
				EXPECT_EQ(aligned_probe_rsp % 16, 0u) << std::hex << aligned_probe_rsp;
				std::vector<float> want;
				for (int c = 0; c < 4; c++)
					for (int k = 0; k < n; k++) want.push_back(kind.value + (float)k * kind.step);
				// the last call's float arguments read the x that the statement before it set
				if (&kind == &kinds[1])
					for (int k = 0; k < n; k++) want[(size_t)(3 * n + k)] = 4.0f * (float)k + 0.25f;
				EXPECT_EQ(seen, want);
				EXPECT_EQ(L(f, "y").floatValue, 3.5f);
				EXPECT_EQ(L(f, "x").floatValue, 4.0f);
				EXPECT_EQ(L(f, "k").intValue, 7);
			}
		}
	}
	for (const char* form : {"int into an int", "int into a float", "int onto the x87 stack", "float into a float",
	                         "float into an int", "float dropped"})
		EXPECT_EQ(forms.count(form), 1u) << "no generated call took its result " << form;
}

} // namespace
