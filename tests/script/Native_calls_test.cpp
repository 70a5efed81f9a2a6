// Call statements compiled with the native road: host calls joining runs of generated statements,
// script callees getting their generated binding, and the same programs run wholly interpreted.
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

struct NativeCalls : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[6] = {};
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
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
		native_map_fails_for_tests = false;
		if (p) DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// the program with LOOP's body, prepared with the host functions, on the road asked for
	Fonction* Load(const std::string& functions, const std::string& body, bool native) {
		if (p) DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		SCRIPT_PROG_USE_NATIVE = native ? 1 : 0;
		const std::string text = "{\r\nint g;\r\nfloat h;\r\n" + functions + "void LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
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
	Fonction* f = Load(FUNCTIONS, std::string(LOCALS) + "x = 1.5;\r\nmix(x, 2);\r\ntriple(x * 2 + 0.75);\r\ntick();\r\n"
	                                                   "y = mix(x, 1) + 1;\r\nbump(1, 2);\r\nmix(y, x);\r\n",
	                   true);
	ASSERT_NE(f, nullptr);
	const OperationScaned* s = f->statements;
	ASSERT_GE(f->statementCount, 7);
	EXPECT_EQ(s[0].statementKind, TYPE_OPGENERATED);
	for (int k = 1; k <= 4; k++) EXPECT_EQ(s[k].statementKind, TYPE_MERGED) << k;
	EXPECT_EQ(s[0].nextStatement, 5) << "the head jumps past the calls merged into it";
	EXPECT_EQ(s[5].statementKind, TYPE_ACTIONCODE) << "a script callee: its binding, then the loop calls it";
	EXPECT_EQ(s[6].statementKind, TYPE_OPGENERATED) << "a host call after it opens a new run";
	EXPECT_EQ(s[6].nextStatement, 7);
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
		struct Outcome {
			std::vector<float> seen;
			int32_t g = 0, k = 0;
			float h = 0, x = 0, y = 0;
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
		EXPECT_EQ(got.g, want.g);
		EXPECT_EQ(got.k, want.k);
		EXPECT_NEAR(got.h, want.h, 1e-6 * std::fmax(1.0, std::fabs(want.h)));
		EXPECT_NEAR(got.x, want.x, 1e-6 * std::fmax(1.0, std::fabs(want.x)));
		EXPECT_NEAR(got.y, want.y, 1e-6 * std::fmax(1.0, std::fabs(want.y)));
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

TEST_F(NativeCalls, AFailedMappingLeavesTheCallsInterpreted) {
	native_map_fails_for_tests = true;
	Fonction* f = Load(FUNCTIONS, std::string(LOCALS) + "x = 0.5;\r\nmix(x, 1);\r\nbump(2, x);\r\ntick();\r\n", true);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->codeArea, nullptr);
	const OperationScaned* s = f->statements;
	EXPECT_EQ(s[0].statementKind, TYPE_OPERATION);
	EXPECT_EQ(s[1].statementKind, TYPE_ACTION);
	EXPECT_EQ(s[2].statementKind, TYPE_ACTION);
	EXPECT_EQ(s[3].statementKind, TYPE_ACTION);
	for (int k = 0; k < 4; k++) EXPECT_EQ(s[k].nextStatement, k + 1) << k;
	seen.clear();
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(seen, (std::vector<float>{0.5f, 1, -1}));
	EXPECT_EQ(G("g").intValue, 2);
	EXPECT_EQ(G("h").floatValue, 0.5f);
}

} // namespace
