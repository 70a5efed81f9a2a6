// Byte code of the forms beyond plain variables and local tables: host tables, strings, parameter
// tables and structs, struct fields and stores, offset registers and calls. Each is held to the tree
// interpreter bit for bit, on whole programs and on trees built by hand.
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/Methods.h"
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "RoadPrograms.h"
#include "ScriptTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class Road { Tree, Native, ByteCode };

// the host's side: two tables and three functions whose results depend on every argument, two
// tables of 16 and the identity
int32_t hostInts[5];
float hostFloats[5];
int32_t hostInts16[16];
float hostFloats16[16];
float sinkState;
int sinkCalls;

float HostMix(Variable* p) {
	return p[0].floatValue * 2.0f - (float)p[1].intValue * 0.75f;
}
int HostPick(Variable* p) {
	return p[0].intValue * 3 - 1;
}
// the drawn programs' refusal (road_programs::HostRefuses), while a test of them runs
bool hidRefuses = false;
int HostId(Variable* p) {
	if (hidRefuses && road_programs::HostRefuses(p[0].intValue)) ScriptFault(road_programs::HOST_REFUSAL);
	return p[0].intValue;
}
float HostSink(Variable* p) {
	sinkState = sinkState * 0.5f + p[0].floatValue;
	sinkCalls++;
	return 0.0f;
}
// two host functions that refuse some arguments, recording the fault themselves, as a host's own
// checks do; each call is counted, so a call made after the fault shows
const char* const MSG_HOST_REFUSED = "The host refused an argument.";
int refusedCalls;
int HostCheck(Variable* p) {
	refusedCalls++;
	if (p[0].intValue < 0) ScriptFault(MSG_HOST_REFUSED);
	return p[0].intValue * 2 + 1;
}
float HostCheckFloat(Variable* p) {
	refusedCalls++;
	if (p[0].floatValue > 100.0f) ScriptFault(MSG_HOST_REFUSED);
	return p[0].floatValue * 0.5f;
}

// a host function that runs a script function of the program (a callback into the engine) before it
// answers, refusing a negative argument after that run
Fonction* hostRunTarget = nullptr;
int HostRun(Variable* p) {
	if (hostRunTarget) hostRunTarget->intExecute(nullptr, nullptr);
	if (p[0].intValue < 0) ScriptFault(MSG_HOST_REFUSED);
	return p[0].intValue + 1;
}

struct ByteCodeForms : ScriptTest {
	VirtualTextFile file;
	TranslationVars vars[13] = {};
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ScriptTest::SetUp();
		p = NewScriptProgram();
		// host tables: type 4 int, 2 float
		auto table = [&](int k, int type, const char* name, int32_t* ints, float* floats, int count) {
			vars[k].type = type;
			vars[k].name = name;
			vars[k].intAddress = ints;
			vars[k].floatAddress = floats;
			vars[k].elementCount = count;
		};
		table(0, 4, "hi", hostInts, nullptr, 5);
		table(1, 2, "hf", nullptr, hostFloats, 5);
		table(2, 4, "tabi", hostInts16, nullptr, 16);
		table(3, 2, "tabf", nullptr, hostFloats16, 16);
		vars[4].type = -1;
		const struct {
			const char* name;
			int (*ints)(Variable*);
			float (*floats)(Variable*);
		} functions[] = {{"float hmix(float a, int b)", nullptr, HostMix},
		                 {"int hpick(int a)", HostPick, nullptr},
		                 {"float hsink(float a)", nullptr, HostSink},
		                 {"int hid(int a)", HostId, nullptr},
		                 {"int hcheck(int a)", HostCheck, nullptr},
		                 {"float hcheckf(float a)", nullptr, HostCheckFloat},
		                 {"int hrun(int a)", HostRun, nullptr}};
		for (int k = 0; k < 7; k++) {
			vars[5 + k].name = functions[k].name;
			vars[5 + k].hostIntFunction = functions[k].ints;
			vars[5 + k].hostFloatFunction = functions[k].floats;
		}
		vars[12].type = -1;
		hostRunTarget = nullptr;
	}
	void TearDown() override {
		hidRefuses = false;
		hostRunTarget = nullptr;
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		SCRIPT_PROG_USE_BYTECODE = 0;
		ScriptTest::TearDown();
	}
	void ResetHost() {
		for (int k = 0; k < 5; k++) {
			hostInts[k] = 10 * k - 7;
			hostFloats[k] = 0.375f * (float)k - 0.5f;
		}
		std::memset(hostInts16, 0, sizeof hostInts16);
		std::memset(hostFloats16, 0, sizeof hostFloats16);
		sinkState = 0.0f;
		sinkCalls = 0;
		refusedCalls = 0;
	}
	// a whole program: declarations before the functions, LOOP's body, other functions before LOOP
	Fonction* Load(const std::string& globals, const std::string& functions, const std::string& body, Road road) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		ResetHost();
		SCRIPT_PROG_USE_NATIVE = road == Road::Native ? 1 : 0;
		SCRIPT_PROG_USE_BYTECODE = road == Road::ByteCode ? 1 : 0;
		const std::string t = "{\r\n" + globals + functions + "void LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << FirstLog();
		EXPECT_TRUE(p->Prepare(vars, nullptr)) << FirstLog();
		return p->LOOP;
	}
	std::string FirstLog() { return list_debug_strings.First ? list_debug_strings.First->value : ""; }
	static Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
	Variable& G(const char* name) {
		for (int k = 0; k < p->globalCount; k++)
			if (p->globals[k].name && std::strcmp(p->globals[k].name, name) == 0) return p->globals[k];
		ADD_FAILURE() << "no global " << name;
		return p->globals[0];
	}
	// the generated programs' edge values, bit for bit, into their globals
	void SetEdgeGlobals() {
		road_programs::SetEdges([&](const char* name, bool isFloat, uint32_t bits) {
			if (isFloat)
				std::memcpy(&G(name).floatValue, &bits, 4);
			else
				G(name).intValue = (int32_t)bits;
		});
	}
	Fonction* Annex(const char* name) {
		for (Fonction* f = p->annexHead; f; f = f->next)
			if (f->name && std::strcmp(f->name, name) == 0) return f;
		return nullptr;
	}
	static std::vector<int> Opcodes(const ByteCodeBlock* b) {
		std::vector<int> out;
		for (int r = 0; b && r < b->recordCount; r++) out.push_back(b->records[r].opcode);
		return out;
	}
	// the first statement of a run or a call binding, counted from the top
	static int Generated(Fonction* f, int nth, int kind = TYPE_OPGENERATED) {
		for (int k = 0; k < f->statementCount; k++)
			if (f->statements[k].statementKind == kind && nth-- == 0) return k;
		return -1;
	}
};

const char* STRUCTS =
    "struct Q\r\n{\r\nint k;\r\nfloat w;\r\nfloat v;\r\n}\r\nstruct Q qs[4];\r\nstruct Q qone;\r\nfloat acc;\r\n";
const char* LOCALS = "int i;\r\nint j;\r\nint a;\r\nfloat x;\r\nfloat y;\r\nfloat r;\r\nint n;\r\nchar buf[8];\r\n";

TEST_F(ByteCodeForms, GenerationOfEachForm) {
	Fonction* f = Load(STRUCTS, "",
	                   std::string(LOCALS) + "i = 2;\r\nx = 1.5;\r\n"
	                                         "r = qs[i].w;\r\n"    // struct field load through the index
	                                         "qs[i].v = x;\r\n"    // struct store
	                                         "qs[i].k += x;\r\n"   // int field add
	                                         "buf[i] = a;\r\n"     // string store through the pointer
	                                         "n = buf[i];\r\n"     // string load
	                                         "hi[i] -= x;\r\n"     // host table store
	                                         "r = hf[i];\r\n"      // host table load
	                                         "r = hmix(x, a);\r\n" // host call in an expression
	                                         "hsink(x);\r\n",      // host call as a statement
	                   Road::ByteCode);
	ASSERT_NE(f, nullptr);
	const int head = Generated(f, 0);
	ASSERT_EQ(head, 0);
	EXPECT_EQ(f->statements[0].nextStatement, 11) << "the whole body is one run, the call statement included";
	EXPECT_EQ(f->statements[10].statementKind, TYPE_MERGED);
	const ByteCodeBlock* b = f->statements[0].byteCode;
	const std::vector<int> ops = Opcodes(b);
	const std::vector<int> expected = {BYTECODE_MOVLITERALFI, BYTECODE_MOVIF, BYTECODE_MOVLITERALFF, // i = 2; x = 1.5
	                                   BYTECODE_FNSFLOAT,                                            // r = qs[i].w
	                                   BYTECODE_MOVFF, BYTECODE_STOREFLOATSTRUCTF,                   // qs[i].v = x
	                                   BYTECODE_MOVFF, BYTECODE_ADDINTSTRUCTF,                       // qs[i].k += x
	                                   // buf[i] = a: the int through its single-precision value, as the
	                                   // interpreter stores it
	                                   BYTECODE_MOVFI, BYTECODE_STORECHARDIFPTR,
	                                   BYTECODE_FSTRP, BYTECODE_MOVIF,                               // n = buf[i]
	                                   BYTECODE_SUBINTDIF,                                           // hi[i] -= x
	                                   BYTECODE_FFLOAT,                                              // r = hf[i]
	                                   // r = hmix(x, a): an int slot takes the int through its single-precision value,
	                                   // as the interpreter binds it
	                                   BYTECODE_MOVFF, BYTECODE_MOVFI, BYTECODE_MOVIF, BYTECODE_FLOATFUNCTIONFLOAT,
	                                   BYTECODE_MOVFF, BYTECODE_VOIDFUNCTIONFLOAT}; // hsink(x)
	ASSERT_EQ(ops, expected);
	const ByteCodeInstruction* rec = b->records;
	Variable& qs = G("qs");
	const int32_t* qsData = static_cast<const int32_t*>(qs.intData);
	// field w is word 1 of a 3-word element; the loads and stores carry the element count
	EXPECT_EQ(rec[3].op2, qs.floatData);
	EXPECT_EQ(rec[3].fieldOffset, 1);
	EXPECT_EQ(rec[3].elementSize, 3);
	EXPECT_EQ(rec[3].op3, &L(f, "i").intValue);
	EXPECT_EQ(rec[3].bound, 4);
	EXPECT_EQ(rec[5].op1, qsData + 2) << "the field's address in element 0";
	EXPECT_EQ(rec[5].bound, 4);
	EXPECT_EQ(rec[7].op1, qsData + 0);
	// the string and the host table are bounded by what they hold when the record runs
	EXPECT_EQ(rec[9].op1, &L(f, "buf").charData);
	EXPECT_EQ(rec[9].boundAt, &L(f, "buf").charCapacity);
	EXPECT_EQ(rec[10].op2, &L(f, "buf").charData);
	EXPECT_EQ(rec[12].op1, hostInts);
	EXPECT_EQ(rec[12].boundAt, &vars[0].elementCount);
	EXPECT_EQ(rec[13].op2, hostFloats);
	Fonction* mix = Annex("hmix");
	ASSERT_NE(mix, nullptr);
	EXPECT_EQ(rec[14].op1, &mix->params[0].floatValue);
	EXPECT_EQ(rec[16].op1, &mix->params[1].intValue);
	EXPECT_EQ(rec[17].function, mix);
	EXPECT_EQ(rec[17].op3, mix->params);
	EXPECT_EQ(rec[17].op1, &L(f, "r").floatValue) << "the result straight into the destination";
	EXPECT_EQ(rec[19].op1, nullptr);
	// and the run does what the interpreter does
	f->intExecute(nullptr, nullptr);
	ASSERT_FALSE(ScriptFaulted());
	const float* q = static_cast<const float*>(qs.floatData);
	EXPECT_EQ(q[2 * 3 + 2], 1.5f);
	EXPECT_EQ(qsData[2 * 3 + 0], 1);
	EXPECT_EQ(hostInts[2], 13 - 1);
	EXPECT_EQ(L(f, "r").floatValue, 3.0f);
	EXPECT_EQ(sinkCalls, 1);
	EXPECT_EQ(sinkState, 1.5f);
}

TEST_F(ByteCodeForms, ScriptCallsBindThroughTheBlock) {
	const std::string functions =
	    "float scale(float s, int m, struct Q q)\r\n{\r\nacc = acc + s * m + q[0].w + q.k;\r\n"
	    "return 0;\r\n}\r\n";
	Fonction* f = Load(STRUCTS, functions,
	                   std::string(LOCALS) + "qone.k = 4;\r\nqone.w = 0.25;\r\nx = 2.5;\r\nscale(x + 1, x, qone);\r\n",
	                   Road::ByteCode);
	ASSERT_NE(f, nullptr);
	const int call = Generated(f, 0, TYPE_ACTIONCODE);
	ASSERT_GE(call, 0) << "a script call with arguments binds through byte code";
	Fonction* scale = Annex("scale");
	ASSERT_NE(scale, nullptr);
	const ByteCodeBlock* b = f->statements[call].byteCode;
	const std::vector<int> ops = Opcodes(b);
	EXPECT_EQ(ops, (std::vector<int>{BYTECODE_ADDFIF, BYTECODE_MOVFF, BYTECODE_MOVIF, BYTECODE_PTRPTR, BYTECODE_PTRPTR,
	                                 BYTECODE_PTRINT, BYTECODE_PTRINT, BYTECODE_PTRINT, BYTECODE_PTRINT}));
	ASSERT_EQ(ops.size(), 9u);
	EXPECT_EQ(b->records[1].op1, &scale->params[0].floatValue);
	EXPECT_EQ(b->records[2].op1, &scale->params[1].intValue);
	EXPECT_EQ(b->records[3].op1, &scale->params[2].floatData);
	EXPECT_EQ(b->records[3].op2, &G("qone").floatData);
	// inside the callee, the parameter's fields read through the slot, bounded by what it was bound to
	const int inner = Generated(scale, 0);
	ASSERT_GE(inner, 0);
	const std::vector<int> innerOps = Opcodes(scale->statements[inner].byteCode);
	EXPECT_NE(std::find(innerOps.begin(), innerOps.end(), (int)BYTECODE_FNSFLOATPTR), innerOps.end());
	EXPECT_NE(std::find(innerOps.begin(), innerOps.end(), (int)BYTECODE_FNSINTPTRZ), innerOps.end());
	f->intExecute(nullptr, nullptr);
	ASSERT_FALSE(ScriptFaulted());
	// 3.5 * 2 (2.5 truncated) + 0.25 + 4
	EXPECT_EQ(G("acc").floatValue, 11.25f);
}

// Faults at the bound of each kind of table: the message, nothing written, the run ended, on both
// roads alike.
TEST_F(ByteCodeForms, IndicesAtTheBoundFaultOnBothRoads) {
	struct Case {
		const char* statement;
	};
	const Case cases[] = {{"buf[i] = 65;\r\n"}, {"n = buf[i];\r\n"},      {"hi[j] = 1;\r\n"},   {"r = hf[j];\r\n"},
	                      {"qs[k].w = 2;\r\n"}, {"r = qs[k].v + 1;\r\n"}, {"qs[k].k -= 3;\r\n"}};
	for (const Case& c : cases)
		for (Road road : {Road::Tree, Road::ByteCode}) {
			Fonction* f = Load(
			    STRUCTS, "",
			    std::string(LOCALS) + "int k;\r\ni = 8;\r\nj = 5;\r\nk = 4;\r\n" + c.statement + "a = 99;\r\n", road);
			ASSERT_NE(f, nullptr);
			const int32_t hostBefore = hostInts[4];
			f->intExecute(nullptr, nullptr);
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.")
			    << c.statement << " road " << (int)road;
			EXPECT_EQ(L(f, "a").intValue, 0) << "the run ends at the fault: " << c.statement;
			EXPECT_EQ(L(f, "buf").charData[7], 0);
			EXPECT_EQ(hostInts[4], hostBefore);
			if (road == Road::ByteCode) {
				EXPECT_NE(Generated(f, 0), -1) << c.statement;
			}
		}
}

// Hand-built trees over a parameter table, a string, a host table and a parameter struct: the block
// and the interpreter give the same bits, and the bound is what the slot holds when the block runs.
TEST_F(ByteCodeForms, ParameterTablesReadTheirBindingWhenRun) {
	Fonction* f = Load(STRUCTS, "float pf(float s, struct Q q)\r\n{\r\nreturn s;\r\n}\r\n",
	                   std::string(LOCALS) + "i = 1;\r\n", Road::ByteCode);
	ASSERT_NE(f, nullptr);
	Fonction* g = Annex("pf");
	ASSERT_NE(g, nullptr);
	// slot 0 becomes a float table and slot 1 keeps its struct type, as a host binding leaves them
	float tableA[3] = {1.25f, -2.5f, 7.0f}, tableB[5] = {0.5f, 0.75f, 1.0f, 1.25f, 9.5f};
	Variable& s0 = g->params[0];
	s0.varType = VAR_FLOAT_ARRAY;
	Variable& s1 = g->params[1];
	Variable& qs = G("qs");
	float* q = static_cast<float*>(qs.floatData);
	for (int k = 0; k < 12; k++) q[k] = 0.125f * (float)k;
	int32_t index = 0;
	OpNode sub;
	sub.intAddress = &index;
	auto Node = [&](int kind, int var, int field, bool withSub) {
		OpNode* n = new OpNode;
		n->nodeKind = (uint8_t)kind;
		n->varIndex = var;
		n->fieldRef = field;
		n->subscript = withSub ? &sub : nullptr;
		return n;
	};
	struct Case {
		const char* what;
		int kind, var, field;
		bool withSub;
	};
	const Case cases[] = {{"parameter float table", 41, 0, 0, true},
	                      {"parameter struct field of an element", 53, 1, 1, true},
	                      {"parameter struct field of the first element", 53, 1, 2, false},
	                      {"parameter struct int field", 52, 1, 0, true}};
	for (const Case& c : cases)
		for (int binding = 0; binding < 3; binding++) // the third binds nothing
			for (int at : {0, 2, 3, 4, 5, -1}) {
				OpNode* n = Node(c.kind, c.var, c.field, c.withSub);
				ByteCodeBlock b(g);
				g->floatTempCount = g->intTempCount = 0;
				ASSERT_EQ(b.CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, n), 1) << c.what;
				b.Set();
				// bound after generation: the block must read the slot as it is now
				s0.floatData = binding == 1 ? tableB : tableA;
				s0.elementCount = binding == 1 ? 5 : binding == 0 ? 3 : 0;
				s1.floatData = s1.intData = binding == 1 ? (void*)(q + 3) : (void*)q;
				s1.elementCount = binding == 1 ? 3 : binding == 0 ? 4 : 0;
				s1.dataBytes = binding == 1 ? 36 : binding == 0 ? 48 : 0;
				index = at;
				ScriptClearFault();
				const float tree = g->FloatNodeRecursEvalueSymbolicExpression(n);
				const bool treeFault = ScriptFaulted();
				ScriptClearFault();
				g->floatTemps[0] = 77.0f;
				const float bytes = b.Exec();
				const bool byteFault = ScriptFaulted();
				EXPECT_EQ(byteFault, treeFault) << c.what << " index " << at << " binding " << binding;
				if (!treeFault) {
					EXPECT_EQ(std::memcmp(&bytes, &tree, 4), 0)
					    << c.what << " index " << at << ": " << bytes << " " << tree;
				}
				n->subscript = nullptr;
				FreeOpNode(n);
			}
	ScriptClearFault();
	// the slots point at test memory: unbind them before the program goes
	s0.floatData = nullptr;
	s0.varType = VAR_FLOAT;
	s1.floatData = s1.intData = nullptr;
}

TEST_F(ByteCodeForms, OffsetRegisterStatements) {
	Fonction* f =
	    Load(STRUCTS, "", std::string(LOCALS) + "i = 3;\r\ny = 6.5;\r\nn = 0;\r\nqs[i].w = y;\r\n", Road::ByteCode);
	ASSERT_NE(f, nullptr);
	// the front end writes no '~' statement; turn "n = 0" into one for register 2 on qs and i
	const int tilde = 2, store = 3;
	OperationScaned& t = f->statements[tilde];
	OperationScaned& s = f->statements[store];
	ASSERT_STREQ(s.operatorText, "=");
	auto SetText = [](char*& text, const std::string& v) {
		std::free(text);
		text = static_cast<char*>(std::malloc(v.size() + 1));
		std::memcpy(text, v.c_str(), v.size() + 1);
	};
	int qsIndex = -1;
	for (int k = 0; k < p->globalCount; k++)
		if (p->globals[k].name && std::strcmp(p->globals[k].name, "qs") == 0) qsIndex = k;
	ASSERT_GE(qsIndex, 0);
	SetText(t.operatorText, "~");
	SetText(t.destText, std::string("G") + (char)(128 + qsIndex));
	FreeOpNode(t.destTree);
	t.destTree = new OpNode;
	t.destTree->subscript = new OpNode;
	t.destTree->subscript->nodeKind = 6;
	t.destTree->subscript->varIndex = f->QuelleVariable("i");
	struct Case {
		const char* number;
		bool accepted;
	};
	const Case cases[] = {{"2", true}, {"4", false}, {"-1", false}, {"x", false}};
	for (const Case& c : cases) {
		SetText(t.valueText, c.number);
		ByteCodeClearOffsetCaches();
		CleanDebug();
		for (int k : {tilde, store}) {
			delete f->statements[k].byteCode;
			f->statements[k].byteCode = new ByteCodeBlock(f);
			f->statements[k].statementKind = TYPE_OPERATION;
		}
		f->lastGenerated = f->mergeHead = -1;
		f->nativeState = 1;
		t.byteCode->FGenCode(tilde, &t, 0, false);
		if (!c.accepted) {
			EXPECT_EQ(t.byteCode->list.nb, 0) << c.number;
			const char* logged = list_debug_strings.First ? list_debug_strings.First->value : "";
			EXPECT_NE(std::strstr(logged, "syntax error..."), nullptr) << logged;
			EXPECT_NE(std::strstr(logged, (std::string("\"") + c.number + "\"").c_str()), nullptr) << logged;
			for (int k = 0; k < 4; k++) EXPECT_EQ(bytecode_offset_structndx[k], nullptr) << c.number;
			continue;
		}
		EXPECT_EQ(t.statementKind, TYPE_OPGENERATED);
		EXPECT_EQ(bytecode_offset_structndx[2], &L(f, "i").intValue);
		EXPECT_EQ(bytecode_offset_structsize[2], 3);
		f->nativeState = 1;
		s.byteCode->FGenCode(store, &s, 66, false);
		EXPECT_EQ(s.statementKind, TYPE_MERGED);
		t.byteCode->Set();
		const std::vector<int> ops = Opcodes(t.byteCode);
		EXPECT_EQ(ops, (std::vector<int>{BYTECODE_OFFSET2, BYTECODE_MOVFF, BYTECODE_STOREFLOATSTRUCTFOFS2}));
		ASSERT_EQ(ops.size(), 3u);
		EXPECT_EQ(t.byteCode->records[0].elementSize, 3);
		EXPECT_EQ(t.byteCode->records[0].op3, &L(f, "i").intValue);
		// the run: register 2 holds 3 elements of 3 words, so the store lands in element 3's w
		L(f, "i").intValue = 3;
		L(f, "y").floatValue = 6.5f;
		ScriptClearFault();
		t.byteCode->Exec();
		EXPECT_FALSE(ScriptFaulted());
		EXPECT_EQ(static_cast<const float*>(G("qs").floatData)[3 * 3 + 1], 6.5f);
		// through the register the element count still bounds the access
		L(f, "i").intValue = 4;
		t.byteCode->Exec();
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
		ScriptClearFault();
	}
}

TEST_F(ByteCodeForms, MissingTreesAreReportedAndGenerateNothing) {
	Fonction* f = Load("", "", std::string(LOCALS) + "x = 1;\r\n", Road::ByteCode);
	ASSERT_NE(f, nullptr);
	using Entry = int (*)(ByteCodeBlock&);
	const Entry entries[] = {
	    [](ByteCodeBlock& b) { return b.CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, nullptr); },
	    [](ByteCodeBlock& b) { return b.CodeIntNodeRecursEvalueSymbolicExpression(nullptr, nullptr); },
	    [](ByteCodeBlock& b) { return b.CodeOpTreeBoolean(nullptr); }};
	for (Entry e : entries) {
		CleanDebug();
		ByteCodeBlock b(f);
		EXPECT_EQ(e(b), 0);
		EXPECT_EQ(b.list.nb, 0);
		const char* logged = list_debug_strings.First ? list_debug_strings.First->value : "";
		EXPECT_NE(std::strstr(logged, "missspelling of definitions"), nullptr) << logged;
	}
	// an int tree into the int temporary at the counter
	OpNode sum, left, right;
	sum.nodeKind = 1;
	sum.operandA = &left;
	sum.operandB = &right;
	left.intAddress = &L(f, "i").intValue;
	right.varIndex = 40;
	right.intAddress = &right.varIndex;
	L(f, "i").intValue = 2;
	f->intTempCount = 3;
	ByteCodeBlock b(f);
	ASSERT_EQ(b.CodeIntNodeRecursEvalueSymbolicExpression(nullptr, &sum), 1);
	EXPECT_EQ(f->intTempCount, 4);
	b.Set();
	b.Exec();
	EXPECT_EQ(f->intTemps[3], 42);
	sum.operandA = sum.operandB = nullptr;
}

// [SECTION] The three roads on generated programs over these forms

struct Rng {
	uint32_t state;
	uint32_t Next() {
		state = state * 1664525u + 1013904223u;
		return state >> 8;
	}
	int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

std::string Leaf(Rng& g, bool ints) {
	switch (g.Below(ints ? 6 : 9)) {
		case 0:
			return std::string(1, "abc"[g.Below(3)]);
		case 1:
			return "buf[" + std::to_string(g.Below(8)) + "]";
		case 2:
			return "hi[" + std::to_string(g.Below(5)) + "]";
		case 3:
			return "qs[" + std::string(g.Below(2) ? "i" : std::to_string(g.Below(4))) + "].k";
		case 4:
			return std::to_string(1 + g.Below(9));
		case 5:
			return "hpick(" + std::string(1, "abc"[g.Below(3)]) + ")";
		case 6:
			return std::string(1, "xyz"[g.Below(3)]);
		case 7:
			return "hf[" + std::to_string(g.Below(5)) + "]";
		default:
			return "qs[" + std::string(g.Below(2) ? "i" : std::to_string(g.Below(4))) + "].w";
	}
}

std::string Make(Rng& g, int depth, bool ints) {
	if (depth <= 1) return Leaf(g, ints);
	const std::string l = Make(g, depth - 1 - g.Below(2), ints), r = Make(g, 1 + g.Below(depth - 1), ints);
	switch (g.Below(ints ? 4 : 6)) {
		case 0:
			return "(" + l + "+" + r + ")";
		case 1:
			return "(" + l + "-" + r + ")";
		case 2:
			return "(" + l + "*" + r + ")";
		case 3:
			return "hpick(" + l + ")";
		case 4:
			return "hmix(" + l + ", " + r + ")";
		default:
			return "(" + l + "/2)";
	}
}

TEST_F(ByteCodeForms, TheThreeRoadsAgree) {
	const int programs = 24, perProgram = 12;
	Rng g{78u};
	int generated = 0, conditions = 0, nativeGenerated = 0, nativeConditions = 0;
	const std::string functions =
	    "float scale(float s, int m, struct Q q)\r\n{\r\nacc = acc * 0.5 + s * m + q[0].w;\r\n"
	    "q.k = q.k + m;\r\nreturn 0;\r\n}\r\n";
	for (int prog = 0; prog < programs; prog++) {
		std::string body =
		    "int a;\r\nint b;\r\nint c;\r\nfloat x;\r\nfloat y;\r\nfloat z;\r\nint i;\r\nint hits;\r\nchar buf[8];\r\n";
		for (int k = 0; k < perProgram; k++)
			body += "float r" + std::to_string(k) + ";\r\nint n" + std::to_string(k) + ";\r\n";
		body += "a = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\ny = -0.75;\r\nz = 2.25;\r\ni = 1;\r\n";
		body +=
		    "buf[0] = 200;\r\nbuf[3] = 7;\r\nqs[1].w = 0.5;\r\nqs[2].k = 9;\r\nqs[3].w = -1.25;\r\nqone.w = 0.75;\r\n";
		for (int k = 0; k < perProgram; k++) {
			const std::string e = Make(g, 1 + g.Below(6), false), ie = Make(g, 1 + g.Below(5), true);
			body += "r" + std::to_string(k) + " = " + e + ";\r\n";
			body += "n" + std::to_string(k) + " = " + ie + ";\r\n";
			// conditions over the same forms (a call keeps a condition interpreted)
			const char* tests[] = {"qs[i].w < x", "buf[3] == n0", "hi[2] > hf[1]", "(qs[2].k >= c) && (buf[0] != 3)",
			                       "(r0 < qs[3].w) || (hi[1] <= a)"};
			if (k % 3 == 2)
				body += std::string("if (") + tests[g.Below(5)] + ")\r\n{\r\nhits = hits + " + std::to_string(k) +
				        ";\r\n}\r\n";
			const std::string slot = std::to_string(g.Below(4));
			switch (g.Below(6)) {
				case 0:
					body += "qs[" + slot + "].w += r" + std::to_string(k) + ";\r\n";
					break;
				case 1:
					body += "qs[i].k -= r" + std::to_string(k) + ";\r\n";
					break;
				case 2:
					body += "buf[" + slot + "] += n" + std::to_string(k) + ";\r\n";
					break;
				case 3:
					body += "hi[" + slot + "] = r" + std::to_string(k) + ";\r\n";
					break;
				case 4:
					body += "hsink(r" + std::to_string(k) + ");\r\n";
					break;
				default:
					body += "scale(r" + std::to_string(k) + ", n" + std::to_string(k) + ", qone);\r\n";
					break;
			}
		}
		std::vector<uint32_t> out[3];
		std::vector<bool> isFloat; // which values are float bits; ints must agree exactly on every road
		for (int road = 0; road < 3; road++) {
			Fonction* f = Load(STRUCTS, functions, body, (Road)road);
			ASSERT_NE(f, nullptr);
			for (int k = 0; road > 0 && k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				(road == 2 ? generated : nativeGenerated) +=
				    kind == TYPE_OPGENERATED || kind == TYPE_MERGED || kind == TYPE_ACTIONCODE;
				(road == 2 ? conditions : nativeConditions) += kind == TYPE_CONDITIONCODE;
			}
			f->intExecute(nullptr, nullptr);
			ASSERT_FALSE(ScriptFaulted()) << SCRIPT_RUNTIME_ERROR.load() << " road " << road << "\n" << body;
			auto Bits = [](float v) {
				uint32_t u;
				std::memcpy(&u, &v, 4);
				return u;
			};
			auto Put = [&](uint32_t v, bool floatBits) {
				out[road].push_back(v);
				if (road == 0) isFloat.push_back(floatBits);
			};
			for (int k = 0; k < perProgram; k++) {
				Put(Bits(L(f, ("r" + std::to_string(k)).c_str()).floatValue), true);
				Put((uint32_t)L(f, ("n" + std::to_string(k)).c_str()).intValue, false);
			}
			// element fields k (int), w and v (float)
			for (int k = 0; k < 12; k++) Put(static_cast<const uint32_t*>(G("qs").intData)[k], k % 3 != 0);
			for (int k = 0; k < 8; k++) Put((uint8_t)L(f, "buf").charData[k], false);
			for (int k = 0; k < 5; k++) Put((uint32_t)hostInts[k], false);
			Put(Bits(sinkState), true);
			Put((uint32_t)sinkCalls, false);
			Put(Bits(G("acc").floatValue), true);
			Put((uint32_t)L(f, "hits").intValue, false);
			for (int k = 0; k < 3; k++) Put(static_cast<const uint32_t*>(G("qone").intData)[k], k != 0);
		}
		EXPECT_EQ(out[2], out[0]) << "program " << prog << "\n" << body;
		// native code computes in x87 extended precision: compare its floats with a tolerance
		ASSERT_EQ(out[1].size(), out[0].size());
		for (size_t k = 0; k < out[0].size(); k++) {
			if (out[1][k] == out[0][k]) continue;
			if (!isFloat[k]) {
				ADD_FAILURE() << "program " << prog << " int value " << k << ": " << (int32_t)out[1][k] << " against "
				              << (int32_t)out[0][k];
				continue;
			}
			float a, b;
			std::memcpy(&a, &out[1][k], 4);
			std::memcpy(&b, &out[0][k], 4);
			EXPECT_NEAR(a, b, 1e-6 * std::fmax(1.0, std::fabs(b))) << "program " << prog << " value " << k;
		}
	}
	EXPECT_GT(generated, programs * perProgram * 2) << "most statements run as byte code";
	EXPECT_EQ(conditions, programs * (perProgram / 3)) << "every condition runs as byte code";
	EXPECT_GT(nativeGenerated, programs * perProgram) << "the native road runs generated code";
	EXPECT_GT(nativeConditions, 0);
}

} // namespace
namespace {

// Junctions with "!=" generate and agree with the interpreter; a single '&' is refused with its
// message and generates nothing, so the statement keeps its interpreted kind on both roads.
TEST_F(ByteCodeForms, ConditionJunctions) {
	struct Case {
		const char* condition;
		bool holds, valid;
	};
	const Case cases[] = {{"(x < y) || (a != b)", true, true},  {"(x > y) || (a != b)", true, true},
	                      {"(x > y) || (a != a)", false, true}, {"(a != b) && (x < y)", true, true},
	                      {"x < y || a != b", true, true},      {"(x < y) & (a == b)", false, false}};
	for (const Case& c : cases)
		for (Road road : {Road::Tree, Road::ByteCode}) {
			Fonction* f = Load("", "",
			                   std::string(LOCALS) + "int b;\r\na = 1;\r\nb = 2;\r\nx = 1;\r\ny = 2;\r\nif (" +
			                       c.condition + ")\r\n{\r\nn = 5;\r\n}\r\n",
			                   road);
			ASSERT_NE(f, nullptr);
			bool reported = false;
			for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
				reported = reported || std::strstr(*e, "invalid boolean expression...(unknown operand)");
			EXPECT_EQ(reported, !c.valid) << c.condition;
			if (road == Road::ByteCode) {
				EXPECT_EQ(Generated(f, 0, TYPE_CONDITIONCODE) >= 0, c.valid) << c.condition;
			}
			f->intExecute(nullptr, nullptr);
			EXPECT_EQ(L(f, "n").intValue, c.holds ? 5 : 0) << c.condition << " road " << (int)road;
		}
}

} // namespace

namespace {

// [SECTION] Stores indexed by the other kind of table, on the three roads

const char* WIDE =
    "struct Q\r\n{\r\nint k;\r\nfloat w;\r\nfloat v;\r\n}\r\nstruct Q qt[16];\r\nint ki[4];\r\nfloat kf[4];\r\n"
    "float tg[16];\r\nint ig[16];\r\nint a;\r\nint j;\r\nint z;\r\nfloat h;\r\n";

// Every kind of destination table, stored with each operator at an index read from a table of the
// other kind (plain, plus or minus a constant, through a host call), in range and out of it: the
// element the index names changes by the operator's rule, or the bounds fault is recorded and nothing
// changes, alike on every road.
TEST_F(ByteCodeForms, StoresIndexedByTheOtherKindAgree) {
	struct Dest {
		const char* name; // '%' stands for the index
		bool isFloat, field;
		int where; // 0 global, 1 local, 2 host, 3 global struct
	};
	const Dest dests[] = {{"tg[%]", true, false, 0},  {"ig[%]", false, false, 0},  {"tl[%]", true, false, 1},
	                      {"il[%]", false, false, 1}, {"tabf[%]", true, false, 2}, {"tabi[%]", false, false, 2},
	                      {"qt[%].w", true, true, 3}, {"qt[%].k", false, true, 3}};
	struct Form {
		const char* text; // '$' stands for the index table
		int offset;
	};
	const Form forms[] = {{"$[2]", 0}, {"$[2] + 1", 1}, {"$[2] - 1", -1}, {"hid($[2])", 0}};
	struct Store {
		const char* text;
		char op;
		float value;
	};
	const Store stores[] = {{" = 2.5;\r\n", '=', 2.5f}, {" += 1.5;\r\n", '+', 1.5f}, {" -= 2;\r\n", '-', 2.0f}};
	const int64_t targets[] = {5, 15, 16, -1, int64_t(1) << 31};
	auto Replace = [](std::string s, char mark, const std::string& by) {
		for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 1, by);
		return s;
	};
	// one program holds every case, each behind its own selector value
	struct Row {
		const Dest* d;
		const Form* form;
		const Store* st;
		std::string statement;
	};
	std::vector<Row> rows;
	std::string body = "float tl[16];\r\nint il[16];\r\n";
	for (const Dest& d : dests)
		for (const Form& form : forms)
			for (const Store& st : stores) {
				const std::string index = Replace(form.text, '$', d.isFloat ? "ki" : "kf");
				const std::string statement = Replace(d.name, '%', index) + st.text;
				body += "if (sel == " + std::to_string(rows.size()) + ")\r\n{\r\n" + Replace(d.name, '%', "5") +
				        " = 7;\r\n" + statement + "a = 99;\r\n}\r\n";
				rows.push_back({&d, &form, &st, statement});
			}
	for (int road = 0; road < 3; road++) {
		Fonction* f = Load(WIDE + std::string("int sel;\r\n"), "", body, (Road)road);
		ASSERT_NE(f, nullptr);
		for (size_t row = 0; row < rows.size(); row++) {
			const Dest& d = *rows[row].d;
			const Store& st = *rows[row].st;
			for (int64_t target : targets) {
				const std::string what =
				    rows[row].statement + " at " + std::to_string(target) + " road " + std::to_string(road);
				const int64_t k = target - rows[row].form->offset;
				static_cast<int32_t*>(G("ki").intData)[2] = (int32_t)(uint32_t)(uint64_t)k;
				static_cast<float*>(G("kf").floatData)[2] = (float)k;
				std::memset(G("tg").floatData, 0, 16 * 4);
				std::memset(G("ig").intData, 0, 16 * 4);
				std::memset(L(f, "tl").floatData, 0, 16 * 4);
				std::memset(L(f, "il").intData, 0, 16 * 4);
				std::memset(G("qt").intData, 0, 16 * 3 * 4);
				std::memset(hostInts16, 0, sizeof hostInts16);
				std::memset(hostFloats16, 0, sizeof hostFloats16);
				G("a").intValue = 0;
				G("sel").intValue = (int32_t)row;
				ScriptClearFault();
				f->intExecute(nullptr, nullptr);
				// the elements of the destination, as 16 words
				const std::string base = std::string(d.name).substr(0, 2);
				const void* data = d.where == 2   ? (d.isFloat ? (void*)hostFloats16 : (void*)hostInts16)
				                   : d.where == 3 ? G("qt").intData
				                   : d.where == 1
				                       ? (d.isFloat ? L(f, base.c_str()).floatData : L(f, base.c_str()).intData)
				                       : (d.isFloat ? G(base.c_str()).floatData : G(base.c_str()).intData);
				ASSERT_NE(data, nullptr) << what;
				const int stride = d.field ? 3 : 1, field = d.field ? (d.isFloat ? 1 : 0) : 0;
				const bool inRange = target >= 0 && target < 16;
				if (inRange) {
					EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr) << what;
					EXPECT_EQ(G("a").intValue, 99) << what;
				} else {
					EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << what;
					EXPECT_EQ(G("a").intValue, 0) << "the run ends at the fault: " << what;
				}
				for (int e = 0; e < 16; e++) {
					const void* at = static_cast<const int32_t*>(data) + e * stride + field;
					const float old = e == 5 ? 7.0f : 0.0f;
					float want = old;
					if (inRange && e == target) {
						const float combined = st.op == '=' ? st.value : st.op == '+' ? old + st.value : old - st.value;
						if (d.isFloat || d.field) // a field adds in float and truncates once
							want = d.isFloat ? combined : std::trunc(combined);
						else // a table truncates the value first
							want = st.op == '='   ? std::trunc(st.value)
							       : st.op == '+' ? old + std::trunc(st.value)
							                      : old - std::trunc(st.value);
					}
					if (d.isFloat)
						EXPECT_EQ(*static_cast<const float*>(at), want) << what << " element " << e;
					else
						EXPECT_EQ(*static_cast<const int32_t*>(at), (int32_t)want) << what << " element " << e;
				}
			}
		}
	}
	ScriptClearFault();
}

// A remainder whose divisor truncates to 0 and an int quotient by 0 read no dividend, so a dividend
// that would fault raises nothing: the remainder is 0 and the quotient 999,999 on every road.
TEST_F(ByteCodeForms, ZeroDivisorsReadNoDividend) {
	struct Case {
		const char* statement;
		float x;
	};
	// j = 16 reads past every table; z is 0 and h 0.5, which truncates to 0; tg[0] is 3.25
	const Case cases[] = {
	    {"x = tg[j] % z;\r\n", 0.0f},
	    {"x = tg[j] % h;\r\n", 0.0f},
	    {"x = (tg[j] + 1) % h;\r\n", 0.0f},
	    {"x = ig[j] % 0.25;\r\n", 0.0f},
	    {"x = 2 + ((((((ig[j] * 2) % z) + 1) * 2) + 1) * 2);\r\n", 8.0f},
	    {"x = tg[(ig[j] / z) - 999999];\r\n", 3.25f},
	    {"x = tg[(ig[j] * 3) / h - 999999];\r\n", 3.25f},
	    {"x = tg[ig[j] % z];\r\n", 3.25f},
	    {"x = tg[(ig[j] + 1) % h] + 1;\r\n", 4.25f},
	    {"tg[(ig[j] / z) - 999998] = ig[j + 0] % z;\r\nx = tg[1] + 1;\r\n", 1.0f},
	    // in conditions
	    {"if ((tg[j] + 1) % z < 1)\r\n{\r\nx = 5;\r\n}\r\n", 5.0f},
	    {"if (tg[(ig[j] + 2) % h] > 3)\r\n{\r\nx = 6;\r\n}\r\n", 6.0f},
	};
	for (const Case& c : cases)
		for (int road = 0; road < 3; road++) {
			Fonction* f =
			    Load(WIDE, "",
			         std::string("float x;\r\nj = 16;\r\nz = 0;\r\nh = 0.5;\r\ntg[0] = 3.25;\r\ntg[1] = 9;\r\n") +
			             c.statement + "a = 99;\r\n",
			         (Road)road);
			ASSERT_NE(f, nullptr);
			f->intExecute(nullptr, nullptr);
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr) << c.statement << " road " << road;
			EXPECT_EQ(L(f, "x").floatValue, c.x) << c.statement << " road " << road;
			EXPECT_EQ(G("a").intValue, 99) << c.statement << " road " << road;
		}
	ScriptClearFault();
}

} // namespace

namespace {

// Three rules every road keeps alike: a hash read with anything beside it is refused when compiled
// (never cut short to the read), a scalar of a structure expression goes into the one field it names
// (an int field truncated, its neighbours kept), and a function entered while a fault is recorded runs
// nothing.
TEST_F(ByteCodeForms, RulesEveryRoadKeeps) {
	for (int road = 0; road < 3; road++) {
		Fonction* f = Load(WIDE, "", "hash hh;\r\nint k;\r\nk = 7;\r\nk = hh.Peek(3,4)+1;\r\na = k;\r\n", (Road)road);
		ASSERT_NE(f, nullptr);
		bool refused = false;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
			refused = refused || std::strstr(*e, "syntax error...");
		EXPECT_TRUE(refused) << "road " << road;
		f->intExecute(nullptr, nullptr);
		EXPECT_EQ(G("a").intValue, 7) << "road " << road;

		f = Load(WIDE, "",
		         "vector v;\r\nv.x = 2;\r\nv.y = 3;\r\nv.z = 1.5;\r\nj = 3;\r\nqt[1].v = 5;\r\nqt[2].w = 6;\r\n"
		         "qt[1].w = v|v;\r\nqt[2].k = v|v;\r\nqt[j].w = (v|v) * 2;\r\nqt[0].k = 9;\r\n",
		         (Road)road);
		ASSERT_NE(f, nullptr);
		f->intExecute(nullptr, nullptr);
		EXPECT_FALSE(ScriptFaulted());
		const float* q = static_cast<const float*>(G("qt").floatData);
		const int32_t* qi = static_cast<const int32_t*>(G("qt").intData);
		EXPECT_EQ(q[3 * 1 + 1], 15.25f) << "road " << road;
		EXPECT_EQ(q[3 * 1 + 2], 5.0f) << "the next field is kept, road " << road;
		EXPECT_EQ(qi[3 * 2 + 0], 15) << "an int field truncates, road " << road;
		EXPECT_EQ(q[3 * 2 + 1], 6.0f) << "road " << road;
		EXPECT_EQ(q[3 * 3 + 1], 30.5f) << "road " << road;
		EXPECT_EQ(qi[3 * 0 + 0], 9) << "road " << road;

		f = Load(WIDE, "", "a = 5;\r\nj = 6;\r\nz = 7;\r\n", (Road)road);
		ASSERT_NE(f, nullptr);
		ScriptFault("before");
		f->intExecute(nullptr, nullptr);
		EXPECT_EQ(G("a").intValue, 0) << "road " << road;
		EXPECT_EQ(G("j").intValue, 0) << "road " << road;
		EXPECT_EQ(G("z").intValue, 0) << "road " << road;
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "before");
		ScriptClearFault();
		f->intExecute(nullptr, nullptr);
		EXPECT_EQ(G("z").intValue, 7) << "road " << road;
	}
}

} // namespace

namespace {

// [SECTION] Generated programs over indices of either kind, ungrouped chains and int conversions

using road_programs::Draw;
using road_programs::GENERATED;
using road_programs::Statement;

// Programs drawn from many seeds, each behind its own selector value in a few compiled functions, run
// on the three roads: the same globals and the same fault on each, and each road running its own code.
TEST_F(ByteCodeForms, GeneratedFormsAgree) {
	const int batches = 8, perBatch = 30;
	int native = 0, bytes = 0, statements = 0, faults = 0, nativeHeld = 0, intsBounded = 0, midRun = 0, refused = 0;
	hidRefuses = true;
	auto Newlines = [](const std::string& t) { return (int)std::count(t.begin(), t.end(), '\n'); };
	// the lines Load puts before the body
	const int above =
	    Newlines("{\r\n" + std::string(GENERATED) + "int sel;\r\n" + road_programs::FUNCTIONS + "void LOOP()\r\n{\r\n");
	auto Bits = [](float v) {
		uint32_t u;
		std::memcpy(&u, &v, 4);
		return u;
	};
	for (int batch = 0; batch < batches; batch++) {
		std::string body = "a = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\ny = -0.75;\r\nzh = 0.5;\r\n";
		for (int k = 0; k < 8; k++)
			body += "ki[" + std::to_string(k) + "] = " + std::to_string((k * 5 + batch) % 8) + ";\r\nkf[" +
			        std::to_string(k) + "] = " + std::to_string((k * 3 + batch) % 8) + ".75;\r\n";
		std::vector<std::string> programs;
		std::vector<road_programs::Reach> reaches;
		std::vector<int> firstLines; // each program's first line, counted from 0 as the reader counts
		for (int seed = 0; seed < perBatch; seed++) {
			Draw g{(uint32_t)(batch * perBatch + seed) * 2654435761u + 1};
			std::string program;
			for (int s = 0; s < 6; s++) {
				std::string line;
				const road_programs::Reach before = g.reach;
				do {
					line.clear();
					g.reach = before;
					Statement(g, std::to_string(s % 3), &line);
				} while (line.size() > 180); // the reader's longest statement
				program += line;
				statements++;
			}
			body += "if (sel == " + std::to_string(seed) + ")\r\n{\r\n";
			firstLines.push_back(above + Newlines(body));
			body += program + "}\r\n";
			programs.push_back(program);
			reaches.push_back(g.reach);
		}
		std::vector<uint32_t> out[3][perBatch];
		std::string fault[3][perBatch];
		int treeLine[perBatch] = {};
		for (int road = 0; road < 3; road++) {
			Fonction* f = Load(GENERATED + std::string("int sel;\r\n"), road_programs::FUNCTIONS, body, (Road)road);
			ASSERT_NE(f, nullptr);
			for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
				ASSERT_NE(std::strstr(*e, "Missing"), nullptr) << *e;
			int own = 0;
			for (int k = 0; k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				own += kind == TYPE_OPGENERATED || kind == TYPE_MERGED;
			}
			if (road == 1) native += own;
			if (road == 2) bytes += own;
			SetEdgeGlobals();
			for (int seed = 0; seed < perBatch; seed++) {
				for (const char* v : {"n0", "n1", "n2"}) G(v).intValue = 0;
				for (const char* v : {"r0", "r1", "r2"}) G(v).floatValue = 0;
				std::memset(G("si").intData, 0, 8 * 4);
				std::memset(G("sf").floatData, 0, 8 * 4);
				G("sel").intValue = seed;
				ScriptClearFault();
				f->intExecute(nullptr, nullptr);
				// the fault with the function and the line it names: a run's statements are merged on the
				// generating roads, so that most faults lie in the middle of a run
				fault[road][seed].clear();
				if (const char* m = SCRIPT_RUNTIME_ERROR.load())
					fault[road][seed] = std::string(m) + " in " + SCRIPT_RUNTIME_ERROR_FN + " at line " +
					                    std::to_string(SCRIPT_RUNTIME_ERROR_FAULT_LINE);
				if (road == 0) treeLine[seed] = SCRIPT_RUNTIME_ERROR_FAULT_LINE;
				std::vector<uint32_t>& o = out[road][seed];
				for (const char* v : {"n0", "n1", "n2"}) o.push_back((uint32_t)G(v).intValue);
				for (const char* v : {"r0", "r1", "r2"}) o.push_back(Bits(G(v).floatValue));
				for (int k = 0; k < 8; k++) {
					o.push_back((uint32_t) static_cast<const int32_t*>(G("si").intData)[k]);
					o.push_back(Bits(static_cast<const float*>(G("sf").floatData)[k]));
				}
			}
		}
		for (int seed = 0; seed < perBatch; seed++) {
			const std::string& text = programs[seed];
			faults += !fault[0][seed].empty();
			midRun += !fault[0][seed].empty() && treeLine[seed] > firstLines[seed];
			refused += fault[0][seed].rfind(road_programs::HOST_REFUSAL, 0) == 0;
			if (!fault[0][seed].empty()) {
				EXPECT_GE(treeLine[seed], firstLines[seed]) << text;
				EXPECT_LT(treeLine[seed], firstLines[seed] + Newlines(text)) << "the line of one of its statements\n" << text;
			}
			EXPECT_EQ(fault[1][seed], fault[0][seed]) << text;
			EXPECT_EQ(fault[2][seed], fault[0][seed]) << text;
			EXPECT_EQ(out[2][seed], out[0][seed]) << text;
			// the generator's bounds hold what the tree left in the ints (a run that faulted may have stopped
			// before a store they count)
			for (size_t k = 0; k < out[0][seed].size() && fault[0][seed].empty(); k++) {
				if (k >= 3 && (k < 6 || (k - 6) % 2 == 1)) continue;
				const double held = reaches[seed].ints[k < 3 ? k : 3];
				EXPECT_LE(std::fabs((double)(int32_t)out[0][seed][k]), held) << "int value " << k << "\n" << text;
				intsBounded += held < road_programs::INFINITE;
			}

			// native code computes in extended precision: near, not equal (the float values are those
			// of the r variables and of sf, at odd places from the seventh on)
			for (size_t k = 0; k < out[0][seed].size(); k++) {
				const bool isFloat = (k >= 3 && k < 6) || (k >= 6 && (k - 6) % 2 == 1);
				const unsigned cases = reaches[seed].CasesOf(k);
				nativeHeld += cases == 0;
				EXPECT_TRUE(road_programs::NativeAgrees(isFloat, out[1][seed][k], out[0][seed][k], cases))
				    << (isFloat ? "float" : "int") << " value " << k << ": bits " << out[1][seed][k] << " against "
				    << out[0][seed][k] << "\n"
				    << text;
			}
		}
	}
	EXPECT_GT(native, statements) << "the native road ran generated code";
	EXPECT_GT(bytes, statements) << "the byte-code road ran byte code";
	EXPECT_GT(faults, 0);
	EXPECT_GT(refused, 0) << "faults the host recorded";
	EXPECT_GT(midRun, faults / 2) << "faults past the first statement of a run";
	EXPECT_LT(faults, batches * perBatch / 2);
	EXPECT_GT(nativeHeld, batches * perBatch * 22 / 4) << "values native code is held to the rule on";
	EXPECT_GT(intsBounded, batches * perBatch * 11 / 4) << "int values held within a finite bound";
}

// Int destinations of values a single float cannot hold to the unit: the interpreters round every
// step to a single float, so the tree interpreter and the byte code give the value of those steps
// bit for bit, and native code, which keeps the last steps in extended precision, stays within what
// NativeAgrees allows. Below 2^22, with every step exact, the int is the same on every road.
TEST_F(ByteCodeForms, IntDestinationsBeyondSingleIntegers) {
	struct Case {
		const char* statement;
		const char* destination; // n0, or an element of si
		int32_t interpreted;     // what the single float steps give
		bool exact = false;      // every step exact in a single float: native code gives the same
	};
	const Case cases[] = {
	    // a long product (too deep for the register stack) and sums past 2^26, where floats lie 8 apart
	    {"n0 = ((c*c*c*c*c*c*c*c*c*c*c*b+((a+(a))))+(a));", "n0", -97656240},
	    {"n0 = c*c*c*c*c*c*c*c*c*c*c+a;", "n0", 48828128},
	    // 2^23 to 2^24: floats a unit apart, so a quarter is rounded before the truncation
	    {"n0 = c*c*c*c*c*c*c*c*c*c+x*0.5;", "n0", 9765626},
	    // past 2^30 and at the 32-bit edge, where the steps' rounding leaves the int range
	    {"n0 = 2147483000+a;", "n0", 2147483008},
	    {"n0 = 2147483600+a*16;", "n0", INT32_MIN},
	    // an element's addition
	    {"si[1] += c*c*c*c*c*c*c*c*c*c*c+a;", "si", 48828128},
	    // below 2^22 the exact values hold: the same on every road
	    {"n0 = kf[1]*kf[1]*kf[1]+a;", "n0", 193, true},
	    {"n0 = c*c*c*c*c*c*c*c+x*0.5;", "n0", 390625, true},
	};
	const std::string start = "a = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\nkf[1] = 5.75;\r\n";
	for (const Case& c : cases) {
		int32_t value[3];
		for (Road road : {Road::Tree, Road::Native, Road::ByteCode}) {
			Fonction* f = Load(road_programs::GENERATED, "", start + c.statement + "\r\n", road);
			ASSERT_NE(f, nullptr) << c.statement;
			f->intExecute(nullptr, nullptr);
			ASSERT_FALSE(ScriptFaulted()) << c.statement;
			const bool element = std::strcmp(c.destination, "si") == 0;
			value[(int)road] = element ? static_cast<const int32_t*>(G("si").intData)[1] : G("n0").intValue;
		}
		EXPECT_EQ(value[0], c.interpreted) << c.statement;
		EXPECT_EQ(value[2], c.interpreted) << c.statement << " (byte code)";
		EXPECT_TRUE(road_programs::NativeAgrees(false, (uint32_t)value[1], (uint32_t)value[0]))
		    << c.statement << ": native " << value[1] << " against " << value[0];
		if (c.exact) {
			EXPECT_EQ(value[1], c.interpreted) << c.statement << " (native)";
		}
	}
}

// The rule the native road is held to, case by case: what the rounding of the interpreters' single
// float steps can account for passes, a difference it cannot account for does not.
TEST(RoadAgreement, NativeValueRule) {
	auto F = [](float v) {
		uint32_t u;
		std::memcpy(&u, &v, 4);
		return u;
	};
	auto I = [](int32_t v) { return (uint32_t)v; };
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		const char* what;
		bool isFloat;
		uint32_t native, tree;
		bool agrees;
	};
	const Case cases[] = {
	    {"equal ints", false, I(-7), I(-7), true},
	    {"a small int a unit apart (steps past 2^22 truncated on either side of an integer)", false, I(3033468),
	     I(3033469), true},
	    {"a small int two apart", false, I(3), I(1), false},
	    {"an int two apart just below 2^22", false, I(4194303), I(4194301), false},
	    {"an int a unit apart past 2^22", false, I(9765625), I(9765626), true},
	    {"an int the steps' rounding apart past 2^26", false, I(-97656237), I(-97656240), true},
	    {"an int far apart past 2^26", false, I(-97656237), I(-97666240), false},
	    {"an int of the wrong sign past 2^26", false, I(97656240), I(-97656240), false},
	    {"past the int range on the tree's side only, at the edge", false, I(2147483640), I(INT32_MIN), true},
	    {"past the int range on native's side only, at the edge", false, I(INT32_MIN), I(-2147483520), true},
	    {"the out-of-range int against a value well inside", false, I(INT32_MIN), I(48828128), false},
	    {"floats in their last places", true, F(1.0000001f), F(1.0f), true},
	    {"floats near 0, against the unit", true, F(1e-6f), F(-1e-6f), true},
	    {"floats apart", true, F(1.01f), F(1.0f), false},
	    {"a float against an infinity", true, F(3e38f), F(inf), false},
	    {"a not-a-number against a number", true, F(nan), F(0.0f), false},
	    {"not-a-numbers", true, F(nan), F(-nan), true},
	    {"not-a-numbers of other payloads", true, 0x7FC00123u, 0xFFC00000u, true},
	    {"infinities of opposite signs", true, F(inf), F(-inf), false},
	    {"an infinity against a not-a-number", true, F(inf), F(nan), false},
	    {"-0 against +0 (within the unit)", true, F(-0.0f), F(0.0f), true},
	};
	for (const Case& c : cases) EXPECT_EQ(road_programs::NativeAgrees(c.isFloat, c.native, c.tree), c.agrees) << c.what;
	// the named cases where nothing bounds native values: the disagreeing cases above agree there
	for (const unsigned named : {(unsigned)road_programs::ROAD_EXACT_INTS, (unsigned)road_programs::ROAD_EXTENDED_RANGE,
	                             (unsigned)road_programs::ROAD_WIDE_INTS})
		for (const Case& c : cases) EXPECT_TRUE(road_programs::NativeAgrees(c.isFloat, c.native, c.tree, named)) << c.what;
}

// Not-a-numbers on every road. The interpreters keep the left operand's (quieted), whichever road
// takes the operands from where: memory, the record before, an element written under another name;
// native code keeps one of the two, the x87's choice (the larger payload, and of two that differ only
// in sign the positive one) where its template adds on the register stack: the agreement rule's case
// of not-a-numbers, and nothing else (one not-a-number operand, or one made from numbers, is the same
// on every road).
TEST_F(ByteCodeForms, NotANumbersOnEveryRoad) {
	const uint32_t N = 0xFFC00000u, P = 0x7FC00000u, Q = 0x7FC00123u;
	struct Case {
		const char* statement; // into r0, or sf[1] when it names sf
		uint32_t interpreted, native;
	};
	const Case cases[] = {
	    {"r0 = en + ep;", N, P},
	    {"r0 = ep + en;", P, P},
	    {"r0 = en * eq;", N, Q},
	    {"r0 = eq - en;", Q, Q},
	    {"r0 = en / ep;", N, P},
	    {"r0 = ep + (en + 0.25);", P, P},
	    {"r0 = ep * (en * 2);", P, P},
	    {"r0 = en + (ep + 0.25);", N, P},
	    {"r0 = en - ep * x;", N, P},
	    {"r0 = en - ep - ep;", N, P},
	    {"sf[1] = en;\r\nsf[1] += ep;", N, P},
	    {"sf[1] = ep;\r\nsf[1] -= en;", P, P},
	    {"sf[1] = en;\r\nr0 = sf[a-2] + ep;", N, P},
	    {"r0 = en;\r\nr0 += ep;", N, P},
	    {"r0 = ep;\r\nr0 -= en;", P, P},
	    {"r1 = en;\r\nr0 = ep + r1;", P, P},
	    {"r1 = ep;\r\nr0 = en * r1;", N, P},
	    {"r0 = ei - ei;", N, N},
	    {"r0 = abs(en);", P, P},
	    {"r0 = en * 0;", N, N},
	    {"r0 = ep - 1;", P, P},
	    {"r0 = eq / ez;", Q, Q},
	};
	for (const Case& c : cases)
		for (Road road : {Road::Tree, Road::Native, Road::ByteCode}) {
			Fonction* f = Load(road_programs::GENERATED, "", std::string("a = 3;\r\nx = 1.5;\r\n") + c.statement + "\r\n", road);
			ASSERT_NE(f, nullptr) << c.statement;
			SetEdgeGlobals();
			f->intExecute(nullptr, nullptr);
			ASSERT_FALSE(ScriptFaulted()) << c.statement;
			uint32_t got;
			if (std::strstr(c.statement, "sf"))
				std::memcpy(&got, static_cast<const float*>(G("sf").floatData) + 1, 4);
			else
				std::memcpy(&got, &G("r0").floatValue, 4);
			if (road != Road::Native) {
				EXPECT_EQ(got, c.interpreted) << c.statement << " on road " << (int)road;
			} else {
				// of two not-a-numbers natively the x87's choice, or the left one where a template takes
				// its operands in another way; of one, or of numbers, the same as everywhere
				EXPECT_TRUE(got == c.native || got == c.interpreted) << c.statement << ": native " << got;
			}
			if (road == Road::Native) {
				EXPECT_TRUE(road_programs::NativeAgrees(true, got, c.interpreted)) << c.statement;
			}
		}
}

// The extended range of native steps (the agreement rule's named case): a product of denormals is 0
// in single floats and a number on the x87 stack, so what comes back from it differs, as the x87's own
// extended arithmetic gives it (long double here).
TEST_F(ByteCodeForms, DenormalStepsInTheExtendedRange) {
	const float d = std::numeric_limits<float>::denorm_min();
	const long double e = d;
	struct Case {
		const char* statement;
		float interpreted, native;
	};
	const Case cases[] = {
	    {"r0 = (ed * ed) / ed;", 0.0f, (float)(e * e / e)},
	    {"r0 = (ed * ed) / (ed * ed);", -std::numeric_limits<float>::quiet_NaN(), (float)(e * e / (e * e))},
	    {"r0 = (ed * 0.5) * 2;", 0.0f, (float)(e * 0.5L * 2)},
	    {"r0 = (ed * 4) * 0.25;", d, d},
	};
	for (const Case& c : cases)
		for (Road road : {Road::Tree, Road::Native, Road::ByteCode}) {
			Fonction* f = Load(road_programs::GENERATED, "", std::string(c.statement) + "\r\n", road);
			ASSERT_NE(f, nullptr) << c.statement;
			SetEdgeGlobals();
			f->intExecute(nullptr, nullptr);
			const float want = road == Road::Native ? c.native : c.interpreted;
			EXPECT_EQ(std::memcmp(&G("r0").floatValue, &want, 4), 0)
			    << c.statement << " on road " << (int)road << ": " << G("r0").floatValue << " against " << want;
		}
}

} // namespace

namespace {

// [SECTION] Element stores whose index calls a function with a computed argument

// An element store whose index calls a host or script function, the call's argument computed (so the
// index's own steps take temporaries while the value to store waits), stored from an int variable and
// from int literals of every size, with each operator, into each kind of table: the element the index
// names takes the value by the store's rule, nothing else changes, alike on every road. The
// interpreters take an int value through its single-precision value (2^24 + 1 loses its low bit, 2^31 - 1
// leaves the int range); native code takes it exactly.
TEST_F(ByteCodeForms, ElementStoresIndexedByCallsAgree) {
	const std::string functions = "int sid(int v)\r\n{\r\nreturn v;\r\n}\r\n";
	struct Dest {
		const char* name; // '%' stands for the index
		int element;      // 0 char, 1 int, 2 float
		int where;        // 0 local, 1 global, 2 host
	};
	const Dest dests[] = {{"tl[%]", 1, 0}, {"tg[%]", 1, 1}, {"tabi[%]", 1, 2},
	                      {"buf[%]", 0, 0}, {"fg[%]", 2, 1}, {"tabf[%]", 2, 2}};
	struct Form {
		const char* text;
		int index; // with k = 1 and x = 1.5
	};
	const Form forms[] = {{"hid(k + 1)", 2},     {"hid(k * 3) - 1", 2}, {"hpick(k + k) - 3", 2},
	                      {"hmix(x + 0.5, k)", 3}, {"sid(k + 1)", 2},     {"sid(k * 2 + 1) - 1", 2},
	                      {"hid(hid(k) + 2)", 3}};
	const int64_t sizes[] = {7, -5, 16777216, 16777217, INT32_MIN, INT32_MAX};
	const char* ops[] = {"=", "+=", "-="};
	// the int of a real value: truncated, the least int outside the int range
	const auto toInt = [](double v) -> int32_t {
		const double t = std::trunc(v);
		return t >= 2147483648.0 || t < -2147483648.0 ? INT32_MIN : (int32_t)t;
	};
	auto Replace = [](std::string s, char mark, const std::string& by) {
		for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 1, by);
		return s;
	};
	const int32_t old = 5; // what the element held
	for (const Dest& d : dests) {
		struct Row {
			const Form* form;
			int op;
			int64_t literal; // or, when variable, m's value as the run sets it
			bool variable;
			std::string statement;
		};
		std::vector<Row> rows;
		std::string body = "int tl[4];\r\nchar buf[4];\r\n";
		for (const Form& form : forms)
			for (int op = 0; op < 3; op++)
				for (int literal = 0; literal < 2; literal++)
					for (const int64_t size : sizes) {
						if (!literal && size != sizes[0]) continue; // the variable's value is set per run
						const std::string value = !literal ? "m" : std::to_string(size);
						const std::string statement =
						    Replace(d.name, '%', form.text) + " " + ops[op] + " " + value + ";\r\n";
						body += "if (sel == " + std::to_string(rows.size()) + ")\r\n{\r\n" + statement + "}\r\n";
						rows.push_back({&form, op, size, !literal, statement});
					}
		for (int road = 0; road < 3; road++) {
			Fonction* f = Load("int tg[4];\r\nfloat fg[4];\r\nint k;\r\nint m;\r\nint im;\r\nfloat x;\r\nint sel;\r\n",
			                   functions, body, (Road)road);
			ASSERT_NE(f, nullptr);
			// the stores, in the order of the rows, and whether each runs generated code
			std::vector<bool> generated;
			for (int k = 0; k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				if (f->statements[k].destText && f->statements[k].destText[0] != '\0' && kind != TYPE_FINCONDITION)
					generated.push_back(kind == TYPE_OPGENERATED || kind == TYPE_MERGED);
			}
			ASSERT_EQ(generated.size(), rows.size()) << "road " << road;
			for (const Row& row : rows)
				for (const int64_t size : sizes) {
					if (!row.variable && size != row.literal) continue;
					const std::string what = row.statement + (row.variable ? " with m " + std::to_string(size) : "") +
					                         " road " + std::to_string(road);
					// every element 0, the one the index names old
					int32_t* ints = d.where == 2   ? hostInts16
					                : d.where == 1 ? (int32_t*)G("tg").intData
					                               : (int32_t*)L(f, "tl").intData;
					float* floats = d.where == 2 ? hostFloats16 : (float*)G("fg").floatData;
					char* chars = L(f, "buf").charData;
					ASSERT_TRUE(ints && floats && chars) << what;
					std::memset(hostInts16, 0, sizeof hostInts16);
					std::memset(hostFloats16, 0, sizeof hostFloats16);
					std::memset(G("tg").intData, 0, 16);
					std::memset(G("fg").floatData, 0, 16);
					std::memset(L(f, "tl").intData, 0, 16);
					std::memset(chars, 0, 4);
					const int at = row.form->index;
					if (d.element == 0) chars[at] = (char)old;
					if (d.element == 1) ints[at] = old;
					if (d.element == 2) floats[at] = (float)old;
					G("k").intValue = 1;
					G("x").floatValue = 1.5f;
					G("m").intValue = (int32_t)size;
					G("im").intValue = INT32_MIN;
					G("sel").intValue = (int32_t)(&row - rows.data());
					ScriptClearFault();
					f->intExecute(nullptr, nullptr);
					ASSERT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr) << what;
					// the value as the store takes it: through a single float on the interpreters, exactly natively
					const bool exact = road == 1 && generated[&row - rows.data()];
					const int32_t taken = exact ? (int32_t)size : toInt((double)(float)size);
					const int op = row.op;
					if (road == 2 && std::strstr(row.form->text, "sid") == nullptr) {
						EXPECT_TRUE(generated[&row - rows.data()]) << what << ": a host call's index runs as byte code";
					}
					for (int e = 0; e < 4; e++) {
						const bool named = e == at;
						if (d.element == 2) {
							// a float element: the sum in one step natively, in single steps on the interpreters
							const float want = !named    ? 0.0f
							                   : op == 0 ? (float)size
							                   : exact
							                       ? (float)((double)old + (op == 1 ? 1 : -1) * (double)size)
							                       : (op == 1 ? (float)old + (float)size : (float)old - (float)size);
							EXPECT_EQ(floats[e], want) << what << " element " << e;
						} else {
							const uint32_t sum = op == 0   ? (uint32_t)taken
							                     : op == 1 ? (uint32_t)old + (uint32_t)taken
							                               : (uint32_t)old - (uint32_t)taken;
							if (d.element == 1)
								EXPECT_EQ(ints[e], named ? (int32_t)sum : 0) << what << " element " << e;
							else
								EXPECT_EQ((uint8_t)chars[e], named ? (uint8_t)sum : 0) << what << " element " << e;
						}
					}
				}
		}
	}
	ScriptClearFault();
}

} // namespace

namespace {

// [SECTION] The line a fault names

// A fault names the line of the statement that met it on every road, wherever that statement lies: in
// the middle or at the end of a run of merged statements (after host and script calls the run makes),
// in a loop's body run at a later pass, in a struct, string or host table store, in a callee's run. The
// faulting statement is marked '@'; the line is its line in the program's text, counted from 0 as the
// reader counts.
TEST_F(ByteCodeForms, FaultsNameTheirOwnLine) {
	const std::string globals = std::string(STRUCTS) + "int ti[8];\r\nfloat tf[8];\r\nint g;\r\n";
	const std::string functions = "float twice(float v)\r\n{\r\nreturn v * 2;\r\n}\r\n"
	                              "float bad(float v)\r\n{\r\ng = 1;\r\ng = g + 1;\r\n@ti[g + 7] = v;\r\ng = 5;\r\n"
	                              "return v;\r\n}\r\n";
	struct Case {
		const char* what;
		const char* body; // statements after the locals, one a line; '@' marks the one that faults
		const char* function = "LOOP";
		// the faulting statement's kind on the native and the byte-code road: merged into a run, the
		// head of one, or (native code's host table stores) left to its handler
		int kinds[2] = {TYPE_MERGED, TYPE_MERGED};
	};
	const int HEAD = TYPE_OPGENERATED;
	const Case cases[] = {
	    {"the second of a run", "i = 2;\r\n@ti[8] = 1;\r\na = 5;\r\n"},
	    {"a read in the middle of a run", "a = 1;\r\nj = 2;\r\n@n = ti[j + 7] + a;\r\nr = 4;\r\nx = 2;\r\n"},
	    {"the last of a run", "a = 1;\r\nj = 2;\r\nx = 3;\r\n@tf[j + 6] = x;\r\n"},
	    {"the last of a run a condition ends",
	     "a = 1;\r\nj = 2;\r\n@tf[j + 6] = x;\r\nif (a > 0)\r\n{\r\nn = 4;\r\n}\r\n"},
	    {"after a host call statement", "a = 1;\r\nhsink(x);\r\nj = 3;\r\n@ti[a + 8] = j;\r\nn = 2;\r\n"},
	    {"a host call's argument", "a = 1;\r\nx = 2;\r\n@hsink(tf[a + 8]);\r\nn = 2;\r\n"},
	    {"after a script call", "a = 1;\r\nr = twice(x);\r\nj = 9;\r\n@n = ti[j] + 1;\r\nx = 2;\r\n"},
	    {"a struct field store", "a = 1;\r\nj = 4;\r\n@qs[j].w = 2;\r\nx = 2;\r\n"},
	    {"a struct field read", "a = 1;\r\nj = 4;\r\nx = 2;\r\n@r = qs[j].v + 1;\r\n"},
	    {"a string store", "a = 1;\r\nj = 8;\r\n@buf[j] = 65;\r\nx = 2;\r\n"},
	    {"a host table store", "a = 1;\r\nj = 5;\r\n@hi[j] = 3;\r\nx = 2;\r\n", "LOOP", {TYPE_OPERATION, TYPE_MERGED}},
	    {"the first of a run", "@ti[8] = 1;\r\na = 5;\r\nj = 2;\r\n", "LOOP", {HEAD, HEAD}},
	    {"a loop body's second statement at its ninth pass",
	     "for (i = 0; i < 10; i++)\r\n{\r\na = i;\r\n@ti[a] = i;\r\nn = a;\r\n}\r\nx = 5;\r\n"},
	    {"a loop body's last statement", "j = 10;\r\nfor (i = 0; i < j; i++)\r\n{\r\na = i;\r\nn = a + 1;\r\n@tf[n] = x;\r\n}\r\n"},
	    {"a loop body's first statement", "for (i = 0; i < 10; i++)\r\n{\r\n@ti[i] = i;\r\na = i;\r\nn = a;\r\n}\r\n",
	     "LOOP", {HEAD, HEAD}},
	    {"a while loop's body", "i = 0;\r\nwhile (i < 10)\r\n{\r\ni = i + 1;\r\na = i;\r\n@n = ti[a];\r\n}\r\n"},
	    {"a callee's run", "a = 1;\r\nr = bad(x);\r\nn = 2;\r\n", "bad"},
	};
	const std::string locals = std::string(LOCALS) + "int m;\r\n";
	auto Unmarked = [](std::string s) {
		s.erase(std::remove(s.begin(), s.end(), '@'), s.end());
		return s;
	};
	for (const Case& c : cases) {
		// the program's text as Load lays it out, and the line of the mark in it
		const bool inLoop = std::strcmp(c.function, "LOOP") == 0;
		const std::string fns = inLoop ? Unmarked(functions) : functions;
		const std::string text = "{\r\n" + globals + fns + "void LOOP()\r\n{\r\n" + locals + c.body + "}\r\n}\r\n";
		const size_t mark = text.find('@');
		ASSERT_NE(mark, std::string::npos) << c.what;
		int line = 0;
		for (size_t k = 0; k < mark; k++) line += text[k] == '\n';
		const std::string body = Unmarked(c.body);
		for (int road = 0; road < 3; road++) {
			const std::string where = std::string(c.what) + " on road " + std::to_string(road);
			Fonction* f = Load(globals, Unmarked(fns), locals + body, (Road)road);
			ASSERT_NE(f, nullptr) << where;
			Fonction* faulting = inLoop ? f : Annex(c.function);
			ASSERT_NE(faulting, nullptr) << where;
			// the generating roads merge the statement into a run, or head one, as the case says
			int at = -1;
			for (int k = 0; k < faulting->statementCount; k++)
				if (faulting->statements[k].sourceLine == line) at = k;
			ASSERT_GE(at, 0) << where;
			if (road > 0) {
				EXPECT_EQ(faulting->statements[at].statementKind, c.kinds[road - 1]) << where;
			}
			f->intExecute(nullptr, nullptr);
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << where;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, c.function) << where;
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, line) << where << " (statement " << at << ")";
		}
	}
	ScriptClearFault();
}

// Everything a run may have changed, named: the locals of every script function, the globals (their
// tables element by element, as bits), the host tables and the host functions' own counts.
std::vector<std::pair<std::string, uint32_t>> RunState(Program* p) {
	std::vector<std::pair<std::string, uint32_t>> out;
	auto bits = [](float v) {
		uint32_t b;
		std::memcpy(&b, &v, 4);
		return b;
	};
	auto variable = [&](const std::string& where, const Variable& v) {
		const std::string name = where + (v.name ? v.name : "?");
		out.emplace_back(name, (uint32_t)v.intValue);
		out.emplace_back(name + " (float)", bits(v.floatValue));
		const int32_t bytes = v.dataBytes > 0 ? v.dataBytes : 0;
		if ((v.varType == VAR_INT_ARRAY || v.varType == VAR_FLOAT_ARRAY || v.varType == 7) && v.intData)
			for (int32_t k = 0; k + 4 <= bytes; k += 4) {
				uint32_t b;
				std::memcpy(&b, static_cast<const char*>(v.intData) + k, 4);
				out.emplace_back(name + "[" + std::to_string(k / 4) + "]", b);
			}
		if (v.varType == VAR_STRING && v.charData)
			for (int32_t k = 0; k < v.charCapacity; k++)
				out.emplace_back(name + "[" + std::to_string(k) + "]", (uint8_t)v.charData[k]);
	};
	for (int k = 0; k < p->globalCount; k++) variable("", p->globals[k]);
	for (Fonction* f : {p->LOOP})
		for (int k = 0; f && k < f->localCount; k++) variable(std::string(f->name) + ".", f->locals[k]);
	for (Fonction* f = p->annexHead; f; f = f->next)
		for (int k = 0; f->hostKind == 0 && k < f->localCount; k++)
			variable(std::string(f->name) + ".", f->locals[k]);
	for (int k = 0; k < 5; k++) {
		out.emplace_back("hi[" + std::to_string(k) + "]", (uint32_t)hostInts[k]);
		out.emplace_back("hf[" + std::to_string(k) + "]", bits(hostFloats[k]));
	}
	out.emplace_back("sink state", bits(sinkState));
	out.emplace_back("sink calls", (uint32_t)sinkCalls);
	out.emplace_back("refusing calls", (uint32_t)refusedCalls);
	return out;
}

// A fault a host function records itself ends the run after the statement that called it, naming that
// statement's line and function, on every road as on the tree: wherever the call stands in a run of merged
// statements, in an expression, an argument or a loop body, in a callee's run, and whatever came before it
// in the run (a script call, another host call, a fault the road met itself); and a built-in that refuses
// its parameters, a statement of its own between runs.
TEST_F(ByteCodeForms, HostFaultsEndTheRunAtTheirStatement) {
	const std::string globals = std::string(STRUCTS) + "int ti[8];\r\nfloat tf[8];\r\nint g;\r\nfloat h;\r\n";
	const std::string functions = "float twice(float v)\r\n{\r\nreturn v * 2;\r\n}\r\n"
	                              "float refuses(float v)\r\n{\r\ng = 1;\r\nh = v + 1;\r\n@g = hcheck(g - 3) + 1;\r\n"
	                              "g = 5;\r\nh = 7;\r\nreturn v;\r\n}\r\n";
	const char* const SEG = "Indices are overpassing array boundary.";
	struct Case {
		const char* what;
		const char* body; // statements after the locals, one a line; '@' marks the one that faults
		const char* function = "LOOP";
		const char* message = MSG_HOST_REFUSED;
		// the faulting statement is merged into a run (not its head) on both generating roads
		bool merged = true;
	};
	const Case cases[] = {
	    {"the first of a run", "@a = hcheck(j - 5);\r\nn = 3;\r\nx = 2;\r\n", "LOOP", MSG_HOST_REFUSED, false},
	    {"the middle of a run", "a = 1;\r\nj = 2;\r\n@n = hcheck(j - 3) + a;\r\nr = 4;\r\nx = 2;\r\n"},
	    {"the last of a run", "a = 1;\r\nj = 2;\r\nn = 3;\r\n@x = hcheckf(j * 100);\r\n"},
	    {"the last of a run a condition ends", "a = 1;\r\nj = 2;\r\n@x = hcheckf(j * 100);\r\nif (a > 0)\r\n{\r\nn = 4;\r\n}\r\n"},
	    {"deep in an expression", "a = 1;\r\nx = 3;\r\n@y = 2 + x * hcheckf(a * 200 + x) - 1;\r\nn = 5;\r\nr = y;\r\n"},
	    {"an int host call of a float result", "a = 1;\r\nx = 3;\r\n@n = hcheckf(x * 50) + a;\r\nj = n;\r\n"},
	    {"a host call statement", "a = 1;\r\nj = 2;\r\n@hcheck(a - 4);\r\nn = 5;\r\nx = 2;\r\n"},
	    {"a float host call statement", "a = 1;\r\n@hcheckf(a * 101);\r\nn = 5;\r\n"},
	    {"the second of two calls of the statement", "a = 1;\r\nj = 2;\r\n@n = hcheck(j) + hcheck(a - 2);\r\nx = 2;\r\n"},
	    {"the first of two calls of the statement", "a = 1;\r\nj = 2;\r\n@n = hcheck(-j) + hcheck(a);\r\nx = 2;\r\n"},
	    {"after a call that did not refuse", "a = 1;\r\nn = hcheck(a);\r\nj = 3;\r\n@x = hcheckf(j * 40);\r\nr = 2;\r\n"},
	    {"after a script call", "a = 1;\r\nr = twice(x);\r\nj = 9;\r\n@n = hcheck(j - 10);\r\nx = 2;\r\n"},
	    {"a script call's argument", "a = 1;\r\nx = 2;\r\n@r = twice(hcheckf(a * 300));\r\nn = 2;\r\n"},
	    {"an index of a store", "a = 1;\r\nj = -2;\r\n@ti[hcheck(j) + 4] = 7;\r\nn = 2;\r\n"},
	    {"after a host call statement", "a = 1;\r\nhsink(x);\r\nj = 3;\r\n@n = hcheck(a - j);\r\nx = 2;\r\n"},
	    {"after the road's own fault in the statement", "a = 1;\r\nj = 2;\r\n@n = ti[j + 7] + hcheck(-1);\r\nx = 2;\r\n",
	     "LOOP", SEG},
	    {"before the road's own fault in the statement", "a = 1;\r\nj = 2;\r\n@n = hcheck(-1) + ti[j + 7];\r\nx = 2;\r\n"},
	    {"a loop body's middle statement at its seventh pass",
	     "for (i = 0; i < 10; i++)\r\n{\r\na = i;\r\n@n = hcheck(6 - i) + a;\r\nx = a;\r\n}\r\nj = 5;\r\n"},
	    {"a loop body's last statement", "j = 10;\r\nfor (i = 0; i < j; i++)\r\n{\r\na = i;\r\nn = a + 1;\r\n@x = hcheckf(n * 30);\r\n}\r\nr = 1;\r\n"},
	    {"a loop body's first statement", "for (i = 0; i < 10; i++)\r\n{\r\n@n = hcheck(2 - i);\r\na = i;\r\nx = a;\r\n}\r\n",
	     "LOOP", MSG_HOST_REFUSED, false},
	    {"a while loop's body", "i = 0;\r\nwhile (i < 10)\r\n{\r\ni = i + 1;\r\na = i;\r\n@n = hcheck(4 - a);\r\nx = n;\r\n}\r\n"},
	    {"a condition", "a = 1;\r\nj = 2;\r\n@if (hcheck(a - j) > 0)\r\n{\r\nn = 4;\r\n}\r\nx = 3;\r\n", "LOOP", MSG_HOST_REFUSED,
	     false},
	    {"a callee's run", "a = 1;\r\nr = refuses(x);\r\nn = 2;\r\n", "refuses"},
	    // a built-in refusing its parameters (seventeen, one past the most it takes): a statement of its own
	    // between two runs
	    {"a built-in's parameters between runs",
	     "a = 1;\r\nj = 2;\r\n@mx.Rotation(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,a);\r\nn = 5;\r\nx = 2;\r\n", "LOOP",
	     MSG_METHOD_PARAMETERS, false},
	    {"a built-in's parameters in a loop body",
	     "for (i = 0; i < 4; i++)\r\n{\r\na = i;\r\n@mx.Rotation(i,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17);\r\n"
	     "n = a;\r\n}\r\nx = 3;\r\n",
	     "LOOP", MSG_METHOD_PARAMETERS, false},
	};
	const std::string locals = std::string(LOCALS) + "int m;\r\nmatrix mx;\r\n";
	auto Unmarked = [](std::string s) {
		s.erase(std::remove(s.begin(), s.end(), '@'), s.end());
		return s;
	};
	for (const Case& c : cases) {
		const bool inLoop = std::strcmp(c.function, "LOOP") == 0;
		const std::string fns = inLoop ? Unmarked(functions) : functions;
		const std::string text = "{\r\n" + globals + fns + "void LOOP()\r\n{\r\n" + locals + c.body + "}\r\n}\r\n";
		const size_t mark = text.find('@');
		ASSERT_NE(mark, std::string::npos) << c.what;
		int line = 0;
		for (size_t k = 0; k < mark; k++) line += text[k] == '\n';
		const std::string body = Unmarked(c.body);
		std::vector<std::pair<std::string, uint32_t>> tree;
		for (int road = 0; road < 3; road++) {
			const std::string where = std::string(c.what) + " on road " + std::to_string(road);
			Fonction* f = Load(globals, Unmarked(functions), locals + body, (Road)road);
			ASSERT_NE(f, nullptr) << where;
			Fonction* faulting = inLoop ? f : Annex(c.function);
			ASSERT_NE(faulting, nullptr) << where;
			int at = -1;
			for (int k = 0; k < faulting->statementCount; k++)
				if (faulting->statements[k].sourceLine == line) at = k;
			ASSERT_GE(at, 0) << where;
			// the generating roads take the statement into a run after others, where nothing published its line
			if (road > 0 && c.merged) {
				EXPECT_EQ(faulting->statements[at].statementKind, TYPE_MERGED) << where;
			}
			f->intExecute(nullptr, nullptr);
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), c.message) << where;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, c.function) << where;
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, line) << where << " (statement " << at << ")";
			const auto state = RunState(p);
			if (road == 0) {
				tree = state;
				continue;
			}
			ASSERT_EQ(state.size(), tree.size()) << where;
			for (size_t k = 0; k < state.size(); k++)
				EXPECT_EQ(state[k].second, tree[k].second) << where << ": " << state[k].first;
		}
	}
	ScriptClearFault();
}


// A host function that runs a script function itself: a fault of that nested run keeps the line and the
// function it met it in, whatever the calling run's road (the calling run still ends after its statement);
// a fault the host records after a nested run that went well names the calling statement, as on the tree.
TEST_F(ByteCodeForms, HostCallbacksKeepTheLinesOfTheirOwnRuns) {
	const std::string globals = "int ti[8];\r\nint g;\r\nfloat h;\r\n";
	struct Case {
		const char* what;
		const char* inner; // the body of inner(), which the host function runs; '@' marks the faulting statement
		const char* body;  // LOOP's statements after the locals, or its '@'
		const char* function;
		const char* message;
	};
	const char* const SEG = "Indices are overpassing array boundary.";
	const Case cases[] = {
	    {"an index fault in the middle of the nested run", "g = 1;\r\nh = 2;\r\n@ti[g + 7] = 1;\r\ng = 5;\r\n",
	     "a = 1;\r\nj = 2;\r\nn = hrun(j) + a;\r\nx = 2;\r\n", "inner", SEG},
	    {"a host fault in the middle of the nested run", "g = 1;\r\nh = 2;\r\n@g = hcheck(g - 3) + 1;\r\ng = 5;\r\n",
	     "a = 1;\r\nj = 2;\r\nn = hrun(j) + a;\r\nx = 2;\r\n", "inner", MSG_HOST_REFUSED},
	    {"the nested run's fault before an index fault of the calling statement",
	     "g = 1;\r\n@ti[g + 9] = 1;\r\ng = 5;\r\n", "a = 1;\r\nj = 2;\r\nn = hrun(j) + ti[j + 6];\r\nx = 2;\r\n",
	     "inner", SEG},
	    {"an index fault of the calling statement before the nested run's host fault",
	     "g = 1;\r\nh = 2;\r\n@g = hcheck(-g);\r\nh = 3;\r\n", "a = 1;\r\nj = 2;\r\n@n = ti[j + 6] + hrun(j);\r\nx = 2;\r\n",
	     "LOOP", SEG},
	    {"a host call statement whose nested run faults", "g = 1;\r\nh = 2;\r\n@g = hcheck(-g);\r\nh = 3;\r\n",
	     "a = 1;\r\nj = 2;\r\nhrun(a);\r\nx = 2;\r\n", "inner", MSG_HOST_REFUSED},
	    {"the host's own fault after a nested run that went well", "g = g + 1;\r\nh = 2;\r\n",
	     "a = 1;\r\nj = 2;\r\n@n = hrun(-j) + a;\r\nx = 2;\r\n", "LOOP", MSG_HOST_REFUSED},
	    {"the host's own fault in a loop's body after nested runs", "g = g + 1;\r\nh = 2;\r\n",
	     "for (i = 0; i < 6; i++)\r\n{\r\na = i;\r\n@n = hrun(3 - i) + a;\r\nx = a;\r\n}\r\n", "LOOP",
	     MSG_HOST_REFUSED},
	};
	const std::string locals = std::string(LOCALS) + "int m;\r\n";
	auto Unmarked = [](std::string s) {
		s.erase(std::remove(s.begin(), s.end(), '@'), s.end());
		return s;
	};
	for (const Case& c : cases) {
		const bool inLoop = std::strcmp(c.function, "LOOP") == 0;
		const std::string fns = std::string("void inner()\r\n{\r\n") + (inLoop ? Unmarked(c.inner) : c.inner) + "}\r\n";
		const std::string body = inLoop ? c.body : Unmarked(c.body);
		const std::string text = "{\r\n" + globals + fns + "void LOOP()\r\n{\r\n" + locals + body + "}\r\n}\r\n";
		const size_t mark = text.find('@');
		ASSERT_NE(mark, std::string::npos) << c.what;
		int line = 0;
		for (size_t k = 0; k < mark; k++) line += text[k] == '\n';
		std::vector<std::pair<std::string, uint32_t>> tree;
		for (int road = 0; road < 3; road++) {
			const std::string where = std::string(c.what) + " on road " + std::to_string(road);
			Fonction* f = Load(globals, Unmarked(fns), locals + Unmarked(c.body), (Road)road);
			ASSERT_NE(f, nullptr) << where;
			hostRunTarget = Annex("inner");
			ASSERT_NE(hostRunTarget, nullptr) << where;
			f->intExecute(nullptr, nullptr);
			hostRunTarget = nullptr;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), c.message) << where;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, c.function) << where;
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, line) << where;
			const auto state = RunState(p);
			if (road == 0) {
				tree = state;
				continue;
			}
			ASSERT_EQ(state.size(), tree.size()) << where;
			for (size_t k = 0; k < state.size(); k++)
				EXPECT_EQ(state[k].second, tree[k].second) << where << ": " << state[k].first;
		}
	}
	ScriptClearFault();
}

} // namespace
