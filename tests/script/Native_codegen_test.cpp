// The slot walkers on trees compiled from source expressions: the code they write, run through real
// executable memory, against the tree interpreter and against values computed here.
#include "NativeTestRun.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives each test a small script program with known variables, turns source expressions into
// operation trees, has the walkers translate those trees to machine code, runs the bytes and
// compares the outcome with the interpreter or with values worked out in C++. The function m
// writes its temporaries into the fixture's own arrays, so a finished expression is read back from
// slot 0. The trees list owns what the tests build until a tree is handed to another node.
// native_generation_failed and native_buffer_limit are globals, so they are set before a walk and
// the flag is read right after it.
struct SlotWalkers : ::testing::Test {
	Program* p = nullptr;
	Fonction* m = nullptr;
	std::vector<OpNode*> trees;
	float floats[136];
	int32_t ints[136];
	uint8_t bools[128];

	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		RS_FreeAll();
		ScriptClearFault();
		NativeUseGlobalCells();
		p = NewScriptProgram();
		UDStructure* body = p->NextStructure();
		body->name = ScriptStrDup("body");
		body->NewData(ScriptStrDup("a"), VAR_INT, 1);
		body->NewData(ScriptStrDup("b"), VAR_FLOAT, 1);
		body->NewData(ScriptStrDup("list"), VAR_INT_ARRAY, 3);
		// The structure is counted once its fields are in. They take one word for a, one for b and
		// three for list, so an element of lb spans five words.
		p->structCount++;
		p->NewVarGlobale1(ScriptStrDup("gi"), VAR_INT_ARRAY, 4, 1);
		p->NewVarGlobale1(ScriptStrDup("gf"), VAR_FLOAT_ARRAY, 4, 1);
		m = p->CreateFAnnexes("main", 0);
		for (const char* n : {"a", "b", "c"}) m->NewVar2(ScriptStrDup(n), VAR_INT, 0, 0, nullptr);
		for (const char* n : {"x", "y", "z"}) m->NewVar2(ScriptStrDup(n), VAR_FLOAT, 0, 0, nullptr);
		m->NewVar1(ScriptStrDup("t"), VAR_INT_ARRAY, 5, 1);
		m->NewVar1(ScriptStrDup("u"), VAR_FLOAT_ARRAY, 5, 1);
		m->NewVar2(ScriptStrDup("s"), VAR_STRING, 0, 0, ScriptStrDup("abcd"));
		m->NewStruct(ScriptStrDup("lb"), "body", 3);
		TraitementDefinitionDeParametres(m, "int n, float q");
		// The function keeps its own count of the globals, so it is copied after gi and gf have
		// been declared.
		m->globalCount = p->globalCount;
		// the temporary areas, each with a canary after its 128 slots
		for (float& f : floats) f = 1234.5f;
		// The fill values are ones no test computes. Elements 128 to 135 lie past the slots, so a
		// change in them shows a walker that wrote beyond its area.
		for (int32_t& i : ints) i = 0x7A7A7A7A;
		m->floatTemps = floats;
		m->intTemps = ints;
		m->boolTemps = bools;
		L("a").intValue = 7;
		L("b").intValue = -3;
		L("c").intValue = 2;
		L("x").floatValue = 1.5f;
		L("y").floatValue = -2.25f;
		L("z").floatValue = 0.75f;
		for (int k = 0; k < 5; k++) {
			((int32_t*)L("t").intData)[k] = k + 1;
			((float*)L("u").floatData)[k] = 0.5f + (float)k;
		}
		int32_t* block = (int32_t*)L("lb").intData;
		// Steps of five words reach the same field of the next element: lb[k].a is 10, 11, 12 and
		// lb[k].b, one word further, is 0, 0.25, 0.5.
		for (int k = 0; k < 3; k++) {
			block[5 * k] = 10 + k;
			((float*)block)[5 * k + 1] = 0.25f * (float)k;
		}
		for (int k = 0; k < 4; k++) {
			((int32_t*)p->globals[0].intData)[k] = 100 * k;
			((float*)p->globals[1].floatData)[k] = -1.0f * (float)k;
		}
		m->params[0].intValue = 4;
		m->params[1].floatValue = 0.5f;
		ScriptSetRunning(m, 1);
	}
	// The temporary areas are members of the fixture, so m lets go of them before the program that
	// owns m is deleted. The test trees go first, while the variables they point at still exist.
	void TearDown() override {
		for (OpNode* t : trees) FreeOpNode(t);
		trees.clear();
		m->floatTemps = nullptr;
		m->intTemps = nullptr;
		m->boolTemps = nullptr;
		RS_FreeAll();
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		ActiveDebug(0);
	}
	// The lookup result is used as an index without a check, so the name has to be a local
	// declared in SetUp. The reference is to the live variable, which lets a test change an input
	// after its tree has been built.
	Variable& L(const char* name) { return m->locals[m->QuelleVariable(name)]; }
	// Takes the two steps of the front end, source to coded string and coded string to tree, then
	// optimises the tree in place. The result joins the trees list and is freed by TearDown, so a
	// caller that hangs it under another owning node has to take it off the list again, or it
	// would be freed twice.
	OpNode* T(const char* source) {
		const std::string coded = m->RecursCompileSymbolicExpression(source);
		OpNode* t = m->NodeRecursEvalueSymbolicExpression(coded.c_str(), 0, (int)coded.size());
		EXPECT_NE(t, nullptr) << source;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		trees.push_back(t);
		return t;
	}
	// generates, runs and reads slot 0; false when the walker refused
	bool NativeFloat(OpNode* t, float* value) {
		std::vector<unsigned char> code(16384);
		// The failure flag is a global that stays set after a refusal, so it is cleared before the
		// walk. The limit has to match the real size of the buffer, because it is what the walker
		// measures its output against.
		native_generation_failed = false;
		native_buffer_limit = (int)code.size();
		m->InitGenCode();
		const int n = m->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, code.data(), 0, t);
		// A refused walk leaves incomplete code behind, so it returns before anything is run and
		// leaves the caller's value alone.
		if (native_generation_failed) return false;
		// One finished expression may hold at most the slot its result sits in. A higher count
		// would mean that an intermediate slot was not given back.
		EXPECT_LE(m->floatTempCount, 1);
		EXPECT_EQ(m->intTempCount, 0);
		const NativeRunResult r = RunNative(code.data(), n);
		// Generated code has to be invisible to its surroundings: registers restored, the x87
		// stack at its old depth and the control state as it was found.
		EXPECT_TRUE(r.registersKept);
		EXPECT_EQ(r.depthChange, 0);
		EXPECT_EQ(r.controlAfter, r.controlBefore);
		*value = floats[0];
		return true;
	}
	bool NativeInt(OpNode* t, int32_t* value) {
		std::vector<unsigned char> code(16384);
		native_generation_failed = false;
		native_buffer_limit = (int)code.size();
		m->InitGenCode();
		const int n = m->CodeIntNodeRecursEvalueSymbolicExpression(nullptr, code.data(), 0, t);
		if (native_generation_failed) return false;
		// An int expression ends with exactly one int slot taken, the one that is read below.
		EXPECT_EQ(m->intTempCount, 1);
		const NativeRunResult r = RunNative(code.data(), n);
		EXPECT_TRUE(r.registersKept);
		EXPECT_EQ(r.depthChange, 0);
		*value = ints[0];
		return true;
	}
};

bool Near(float got, float want, float relative) {
	// NaN compares unequal to itself, so it needs its own test: a NaN is expected to be met by a
	// NaN. Otherwise the tolerance scales with the expected value but not below 1: at 1e-6 a want
	// of 200 allows 0.0002 and a want of 0.5 allows 0.000001. A tolerance of 0 asks for equality.
	if (std::isnan(want)) return std::isnan(got);
	return std::fabs(got - want) <= relative * std::fmax(1.0f, std::fabs(want));
}

TEST_F(SlotWalkers, FloatTreesAgreeWithTheInterpreterAndTheReference) {
	struct Case {
		const char* source;
		float want;
		float tolerance;
	};
	// Division keeps its fraction here, so a/c is 3.5, while % works on truncated operands: x%c is
	// 1 % 2, which is 1 and not 1.5. Characters count by their code, so s[1]+s[c] is 98 + 99. A
	// negative tolerance marks a case that is compared with the interpreter alone.
	const Case cases[] = {
	    {"x+y*z", 1.5f + -2.25f * 0.75f, 1e-6f},
	    {"a*b+c", 7 * -3 + 2, 0},
	    {"a/c", 3.5f, 1e-6f},
	    {"x-y-z-a", 1.5f + 2.25f - 0.75f - 7, 1e-6f},
	    {"(x+a)*(y-b)/(z+c)", (1.5f + 7) * (-2.25f + 3) / (0.75f + 2), 1e-6f},
	    {"a%c+b%c", 1 + -1, 0},
	    {"x%c", 1, 0},
	    {"t[c]+u[a-3]", 3 + 4.5f, 0},
	    {"t[a-6]*2.5", 2 * 2.5f, 0},
	    {"s[1]+s[c]", 98 + 99, 0},
	    {"lb[1].a+lb[2].b", 11 + 0.5f, 0},
	    {"lb[0].a*x", 10 * 1.5f, 1e-6f},
	    {"gi[c]+gf[3]", 200 - 3.0f, 0},
	    {"n*q-x", 4 * 0.5f - 1.5f, 1e-6f},
	    {"sin(x)", 0.99749498f, 2e-3f},
	    {"sinq(x)+cosq(y)", 0, -1},
	    {"sqrt(x*x+z)", std::sqrt(1.5f * 1.5f + 0.75f), 1e-6f},
	    {"abs(b)*x", 4.5f, 1e-6f},
	    {"cos(a)", std::cos(7.0f), 2e-3f},
	    {"tan(z)", std::tan(0.75f), 1e-6f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.source);
		OpNode* t = T(c.source);
		// Interpreter and native code read the same optimised tree, so a mistake made while
		// building or optimising it would show in both and still agree. The comparison with c.want
		// is what catches that.
		const float interpreted = m->FloatNodeRecursEvalueSymbolicExpression(t);
		float native = 0;
		ASSERT_TRUE(NativeFloat(t, &native));
		// the sine and cosine letters run their own reduction natively
		const bool trig = std::strchr(c.source, 's') && (std::strstr(c.source, "sin") || std::strstr(c.source, "cos"));
		// Native code and interpreter have to be closer to each other than either needs to be to
		// the true sine: sin(x) may miss the reference by 0.002 but the two may differ by 0.00001
		// at most.
		EXPECT_TRUE(Near(native, interpreted, trig ? 1e-5f : 1e-6f)) << native << " vs " << interpreted;
		if (c.tolerance >= 0) {
			EXPECT_TRUE(Near(native, c.want, c.tolerance)) << native << " vs " << c.want;
		}
	}
}

TEST_F(SlotWalkers, IntTreesAgreeWithTheInterpreterAndTheReference) {
	struct Case {
		const char* source;
		int32_t want;
	};
	// Operands become ints before the operation, not after it: x*c is 1 * 2 = 2 and not 3, y+z is
	// -2 + 0 = -2 and not -1. A remainder takes the sign of the dividend: (b-30)%8 is -33 % 8 =
	// -1, where masking the low three bits would give 7. Division by zero yields 999999, as
	// a/(c-2) shows.
	const Case cases[] = {
	    {"a*b+c", -19},
	    {"a/c", 3},
	    {"b/c", -1},
	    {"b%c", -1},
	    // remainders by powers of two, with dividends of both signs
	    {"a%4", 3},
	    {"b%2", -1},
	    {"(b-30)%8", -1},
	    {"(a*b)%16", -5},
	    {"(a+1)%8", 0},
	    {"(a-7)%1073741824", 0},
	    {"c%2+c", 2},
	    {"a/(c-2)", 999999},
	    {"a-b-c", 8},
	    {"t[c]*t[a-3]", 3 * 5},
	    {"s[0]+s[3]", 97 + 100},
	    {"lb[2].a-lb[1].a", 1},
	    {"x*c", 2},
	    {"y+z", -2},
	    {"gi[c+1]/c", 150},
	    {"u[c]+a", 9},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.source);
		OpNode* t = T(c.source);
		const int32_t interpreted = m->IntNodeRecursEvalueSymbolicExpression(t);
		int32_t native = 0;
		ASSERT_TRUE(NativeInt(t, &native));
		// Ints are compared exactly, first with the interpreter and then with the constant, so a
		// failure tells whether the two evaluators disagree or share a wrong answer.
		EXPECT_EQ(native, interpreted);
		EXPECT_EQ(native, c.want);
	}
}

TEST_F(SlotWalkers, AnOutOfRangeIndexReadsZeroAndSetsTheFaultByte) {
	// t has five elements, so 5 is the first index past its end. The element counts as 0 and the
	// rest of the expression still runs, which makes t[c]+1 equal to 1.
	L("c").intValue = 5;
	VAL_FAULT = 0;
	float value = -1;
	ASSERT_TRUE(NativeFloat(T("t[c]+1"), &value));
	EXPECT_EQ(value, 1.0f);
	EXPECT_EQ(VAL_FAULT, 1);
	// The fault byte is cleared by hand between the two runs. Otherwise the second check would
	// pass on the mark left by the first.
	VAL_FAULT = 0;
	// A negative index has to fail too. iv starts at -1, so a result that was not written cannot
	// pass for the expected 0.
	L("c").intValue = -1;
	int32_t iv = -1;
	ASSERT_TRUE(NativeInt(T("lb[c].a"), &iv));
	EXPECT_EQ(iv, 0);
	EXPECT_EQ(VAL_FAULT, 1);
	VAL_FAULT = 0;
}

// A table parameter's element, read by the register walker: through the slot's data pointer and against
// its count as they are when the code runs, the index a plain int or a sum computed in registers.
TEST_F(SlotWalkers, ParameterTablesAreReadThroughTheirSlot) {
	float tableA[3] = {1.25f, -2.5f, 7.0f}, tableB[5] = {0.5f, 0.75f, 1.0f, 1.25f, 9.5f};
	int32_t ints3[3] = {4, -9, 12};
	// The two parameters are retyped as tables for this test. The nodes name them by slot number,
	// 0 for the int table and 1 for the float table, and hold no address of the data.
	Variable& s0 = m->params[0];
	Variable& s1 = m->params[1];
	s0.varType = VAR_INT_ARRAY;
	s1.varType = VAR_FLOAT_ARRAY;
	OpNode one;
	// The constant 1 is stored in the node itself: intAddress points at the node's own varIndex,
	// so the node must not be moved or copied while the code uses it.
	one.varIndex = 1;
	one.intAddress = &one.varIndex;
	OpNode c;
	c.intAddress = &L("c").intValue;
	OpNode cPlusOne;
	cPlusOne.nodeKind = 1;
	cPlusOne.operandA = &c;
	cPlusOne.operandB = &one;
	for (const bool isFloat : {false, true})
		for (const bool sum : {false, true}) {
			OpNode n;
			n.nodeKind = isFloat ? 41 : 23;
			n.varIndex = isFloat ? 1 : 0;
			n.subscript = sum ? &cPlusOne : &c;
			std::vector<unsigned char> code(4096);
			native_generation_failed = false;
			native_buffer_limit = (int)code.size();
			m->InitGenCode();
			// The register walker leaves its result on top of the x87 stack. The appended store
			// moves it to floats[0] and pops it, which brings the stack back to its old depth.
			int len = NativeRegisterWalk(m, code.data(), 0, &n);
			ASSERT_FALSE(native_generation_failed);
			len += code_fstp(code.data() + len, &floats[0]);
			// The same code runs under both bindings and is not generated again. For the int table
			// index 2 is valid in the first, with count 3, and a fault in the second, with count
			// 2, so a count fixed at generation time would be caught.
			for (int binding = 0; binding < 2; binding++)
				for (int at : {-1, 0, 1, 2, 3, 4, 5}) {
					SCOPED_TRACE(std::to_string(isFloat) + " " + std::to_string(sum) + " " + std::to_string(binding) +
					             " " + std::to_string(at));
					// bound after generation
					s0.intData = ints3;
					s0.elementCount = binding ? 2 : 3;
					s1.floatData = binding ? tableB : tableA;
					s1.elementCount = binding ? 5 : 3;
					// With the sum form the code adds 1 itself, so c is set one lower to reach the
					// same element. For index -1 c is -2.
					L("c").intValue = sum ? at - 1 : at;
					const int count = isFloat ? s1.elementCount : s0.elementCount;
					const bool inRange = at >= 0 && at < count;
					const float want = !inRange ? 0.0f : isFloat ? (binding ? tableB : tableA)[at] : (float)ints3[at];
					VAL_FAULT = 0;
					// 77 is in none of the tables and differs from the 0 of a failed read, so a
					// run that stored nothing is told apart from both.
					floats[0] = 77.0f;
					const NativeRunResult r = RunNative(code.data(), len);
					EXPECT_TRUE(r.registersKept);
					EXPECT_EQ(r.depthChange, 0);
					EXPECT_EQ(floats[0], want);
					EXPECT_EQ(VAL_FAULT, inRange ? 0 : 1);
				}
			// The subscript is a node on this function's stack that the next round uses again, so
			// the link is cut before n goes out of scope.
			n.subscript = nullptr;
		}
	cPlusOne.operandA = cPlusOne.operandB = nullptr;
	VAL_FAULT = 0;
	// the slots point at test memory: unbind them before the program goes
	s0.intData = nullptr;
	s1.floatData = nullptr;
	s0.elementCount = s1.elementCount = 0;
	s0.varType = VAR_INT;
	s1.varType = VAR_FLOAT;
}

TEST_F(SlotWalkers, TreesPastTheSlotsAreRefusedWithoutPassingTheArea) {
	// x + (y * (x + (y * ...))) by hand, 200 levels: each level holds one slot
	std::vector<OpNode> nodes(200);
	for (int k = 0; k < 200; k++) {
		OpNode& n = nodes[k];
		// Kind 1 adds and kind 3 multiplies, so even levels add to x and odd levels multiply by y.
		n.nodeKind = k % 2 ? 3 : 1;
		OpNode* leaf = new OpNode;
		leaf->nodeKind = 15;
		leaf->floatAddress = k % 2 ? &L("y").floatValue : &L("x").floatValue;
		// The leaves are on the heap and belong to the trees list, while the inner nodes belong to
		// the vector.
		trees.push_back(leaf);
		n.operandA = leaf;
		// The deepest level has no next node and uses its leaf on both sides.
		n.operandB = k + 1 < 200 ? &nodes[k + 1] : leaf;
	}
	float value = 0;
	// With 200 levels and 128 slots the walker has to give up on the way down. The two checks
	// below look at the first element past each area, where an unchecked write would land.
	EXPECT_FALSE(NativeFloat(&nodes[0], &value));
	EXPECT_EQ(floats[128], 1234.5f);
	EXPECT_EQ(ints[128], 0x7A7A7A7A);
	// 60 levels fit, and give the value computed here
	nodes[59].operandB = nodes[59].operandA;
	ASSERT_TRUE(NativeFloat(&nodes[0], &value));
	double want = (double)L("y").floatValue * L("y").floatValue; // the last level, y * y
	// Works upwards from the innermost product in double. The first steps are 1.5 + 5.0625 =
	// 6.5625 and then -2.25 * 6.5625 = -14.765625. At the top the value contains y to the 31st
	// power, which is why the comparison below is relative to its size.
	for (int k = 58; k >= 0; k--) want = k % 2 ? L("y").floatValue * want : L("x").floatValue + want;
	EXPECT_TRUE(Near(value, (float)want, 1e-6f)) << value << " vs " << want;
	EXPECT_EQ(floats[128], 1234.5f);
	// The links are cut because the trees list owns the leaves and frees them in TearDown.
	for (OpNode& n : nodes) n.operandA = n.operandB = nullptr;
	// a buffer too small for the code refuses it too
	std::vector<unsigned char> code(600);
	native_generation_failed = false;
	native_buffer_limit = (int)code.size();
	m->InitGenCode();
	m->CodeFloatNodeRecursEvalueSymbolicExpression(nullptr, code.data(), 0, T("sin(x)+sin(y)+sin(z)"));
	EXPECT_TRUE(native_generation_failed);
	// The flag and the limit outlive this test. Some tests here run a walker without setting the
	// limit themselves, so it is put back to the 16,384 bytes their buffers have.
	native_generation_failed = false;
	native_buffer_limit = 16384;
}

TEST_F(SlotWalkers, WholeAssignmentsToPlainDestinations) {
	struct Case {
		const char* dest;
		const char* value;
		float want; // the destination afterwards
		int bytes;  // -1: any
	};
	// An int destination receives the truncated value: x*y is -3.375 and gives -3, y is -2.25 and
	// gives -2. Where a byte count is given it pins down the short form, since a detour through a
	// slot would yield the same value with longer code.
	const Case cases[] = {
	    {"x", "a+y", 7 - 2.25f, 36}, // one x87 three-operand form, no slot
	    {"a", "x*y", -3, 36},        // int destination: the truncating form alone
	    {"a", "x/z", 2, -1},         // through slot 0, then truncated
	    {"c", "y", -2, 24},          // a plain float value truncated
	    {"x", "3", 3, 16},           // a constant
	    {"y", "x-z-a", 1.5f - 0.75f - 7, -1},
	};
	// The framework has already run SetUp. It is undone here because each case builds its own
	// fixture, so that one assignment cannot change the inputs of the next. The SetUp after the
	// loop gives the framework's final TearDown something to release.
	TearDown();
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.dest) + " = " + c.value);
		SetUp();
		OperationScaned op{};
		op.destTree = T(c.dest);
		OpNode* v = T(c.value);
		std::vector<unsigned char> code(16384);
		native_generation_failed = false;
		m->InitGenCode();
		// Unlike the plain walkers this one also writes the store into op's destination, so the
		// result is read from the variable and not from slot 0.
		const int n = m->CodeOpGenFloatNodeRecursEvalueSymbolicExpression(&op, code.data(), 0, v);
		ASSERT_FALSE(native_generation_failed);
		if (c.bytes >= 0) {
			EXPECT_EQ(n, c.bytes);
		}
		RunNative(code.data(), n);
		const Variable& d = L(c.dest);
		// An int variable is converted for the comparison, so one float column can hold the
		// expected values of both types.
		EXPECT_EQ(d.varType == VAR_INT ? (float)d.intValue : d.floatValue, c.want);
		TearDown();
	}
	SetUp();
}

// cos(cos(...(inner)...)), levels deep: some 240 bytes of slot code per level
std::string Nested(int levels, const std::string& inner) {
	// The wrapping goes from the inside out: two levels around y give cos(cos(y)), and zero levels
	// return the inner text unchanged.
	std::string e = inner;
	for (int k = 0; k < levels; k++) e = "cos(" + e + ")";
	return e;
}

// Statements the compile driver hands to FGenCode one after the other, in the function's own
// statement array.
struct GeneratedStatements : SlotWalkers {
	OperationScaned* ops = nullptr;
	void Statements(int count) {
		// Zeroed memory gives the statements null code, handler and tree pointers, so a pointer
		// found set later was set by the steps under test.
		ops = (OperationScaned*)std::calloc((size_t)count, sizeof(OperationScaned));
		m->statements = ops; // released with the function
		m->statementCount = count;
		// With -1 no run is open, so the first statement that gets code has to start one.
		m->lastGenerated = m->mergeHead = -1;
	}
	// dest = value as statement k: the trees optimised as the driver does, then FGenCode
	void Generate(int k, const char* dest, OpNode* value) {
		OperationScaned& op = ops[k];
		op.statementKind = TYPE_OPERATION;
		op.ownerFunction = m;
		op.operatorText = ScriptStrDup("=");
		// Optimising a tree reports what it found through nativeState and regFloat, so both are
		// preset, the destination is optimised inside T and the answers are saved. They are then
		// preset again for the value, whose second optimising pass is there to report on it alone.
		// In another order the two trees' answers would mix.
		m->nativeState = -1;
		m->regFloat = 1;
		op.destTree = T(dest);
		const int destState = m->nativeState;
		const bool destRegFloat = m->regFloat == 1;
		m->nativeState = 1;
		m->regFloat = 1;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, value);
		op.valueTree = value;
		m->FGenCode(k, &op, destState, destRegFloat);
	}
	void TearDown() override {
		// The trees still belong to the fixture's list, so the statements drop their pointers
		// before the base class frees the trees and deletes the program. A test that set up no
		// statements has a null ops and skips the loop.
		for (int k = 0; ops && k < m->statementCount; k++) ops[k].valueTree = ops[k].destTree = nullptr;
		SlotWalkers::TearDown();
	}
};

TEST_F(GeneratedStatements, AStatementPastTheWorkBufferStaysInterpreted) {
	Statements(3);
	// the sum of two 48-level nests, by hand (the front end reads no statement this long): some
	// 23 KB of code, past the 16,384-byte work buffer
	OpNode* left = T(Nested(48, "y").c_str());
	OpNode* right = T(Nested(48, "q").c_str());
	// Both halves leave the list because the sum built next owns them. The sum is added in their
	// place.
	trees.resize(trees.size() - 2);
	OpNode* big = new OpNode;
	big->nodeKind = 1;
	big->operandA = left;
	big->operandB = right;
	trees.push_back(big);
	const float want = m->FloatNodeRecursEvalueSymbolicExpression(big);
	OpNode* fits = T(Nested(48, "y").c_str()); // some 11.5 KB
	const float fitsWant = m->FloatNodeRecursEvalueSymbolicExpression(fits);
	// Generation runs in statement order, since a later statement may be appended to the run an
	// earlier one opened. Here the first is refused, the second opens a run and the third joins
	// it.
	Generate(0, "x", big);
	Generate(1, "z", fits);
	Generate(2, "x", T("x+1"));
	EXPECT_EQ(ops[0].statementKind, TYPE_OPERATION);
	EXPECT_EQ(ops[0].code, nullptr);
	EXPECT_EQ(ops[0].storeCode, nullptr);
	EXPECT_EQ(ops[1].statementKind, TYPE_OPGENERATED) << "the statement after it starts a run";
	EXPECT_GT(ops[1].codeLength, 10000);
	EXPECT_EQ(ops[2].statementKind, TYPE_MERGED);
	// The run covers statements 1 and 2, so execution goes on at 3.
	EXPECT_EQ(ops[1].nextStatement, 3);
	// the refused statement runs through its handler, with the interpreter's value
	L("x").floatValue = -99;
	// SetCodePointer settles handlerIndex, so it has to come before the table lookup that turns
	// the index into a function.
	m->SetCodePointer(&ops[0]);
	ops[0].handler = array_fnops_code[ops[0].handlerIndex];
	ASSERT_NE(ops[0].handler, nullptr);
	ops[0].handler(&ops[0]);
	EXPECT_EQ(L("x").floatValue, want);
	L("z").floatValue = -99;
	// The last byte of a statement's code is its return instruction. It is left off because
	// RunNative is given bare code without a return, as in the other tests.
	RunNative((const unsigned char*)ops[1].code, ops[1].codeLength - 1);
	EXPECT_NEAR(L("z").floatValue, fitsWant, 1e-5);
	// The merged code has also run x = x+1. x held want from the handler call above, so it is now
	// one higher, which shows that statement 2 ran from statement 1's code.
	EXPECT_NEAR(L("x").floatValue, want + 1, 1e-5);
}

TEST_F(GeneratedStatements, ARunPastItsSixteenBitLengthStartsAnother) {
	// four statements of some 11.5 KB each: three would pass the 32,767 bytes a run's code may hold
	struct Case {
		const char* dest;
		std::string value;
	};
	// Repeated cosines settle near 0.74 whatever they start from, so the four nests are almost
	// equal. The factors keep the results apart: a ends near 370 and b near -520, and a value
	// stored in the wrong variable would be noticed.
	const Case cases[] = {{"x", "2*" + Nested(47, "y")},
	                      {"z", "3*" + Nested(47, "q")},
	                      {"a", "500*" + Nested(47, "y+q")},
	                      {"b", "-700*" + Nested(47, "y-q")}};
	Statements(4);
	std::vector<double> want;
	for (int k = 0; k < 4; k++) {
		OpNode* v = T(cases[k].value.c_str());
		// the handlers evaluate in float and truncate for an int destination
		want.push_back((double)m->FloatNodeRecursEvalueSymbolicExpression(v));
		Generate(k, cases[k].dest, v);
	}
	EXPECT_EQ(ops[0].statementKind, TYPE_OPGENERATED);
	EXPECT_EQ(ops[1].statementKind, TYPE_MERGED);
	EXPECT_EQ(ops[2].statementKind, TYPE_OPGENERATED) << "a new run";
	EXPECT_EQ(ops[3].statementKind, TYPE_MERGED);
	EXPECT_EQ(ops[0].nextStatement, 2);
	EXPECT_EQ(ops[2].nextStatement, 4);
	EXPECT_EQ(m->mergeHead, 2);
	EXPECT_EQ(m->lastGenerated, 3);
	// Each run holds two statements of some 11.5 KB, about 23 KB, which fits under 32,767 where a
	// third would not. Statements 0 and 2 hold the code, and each block has to end in its own
	// return byte, 0xC3.
	for (int k : {0, 2}) {
		EXPECT_GT(ops[k].codeLength, 20000) << k;
		EXPECT_LE((int)ops[k].codeLength, 32767) << k;
		const unsigned char* code = (const unsigned char*)ops[k].code;
		ASSERT_NE(code, nullptr);
		EXPECT_EQ(code[ops[k].codeLength - 1], 0xC3);
	}
	for (const char* d : {"x", "z"}) L(d).floatValue = -99;
	for (const char* d : {"a", "b"}) L(d).intValue = -99;
	for (int k : {0, 2}) {
		const NativeRunResult r = RunNative((const unsigned char*)ops[k].code, ops[k].codeLength - 1);
		EXPECT_TRUE(r.registersKept);
		EXPECT_EQ(r.depthChange, 0);
	}
	EXPECT_NEAR(L("x").floatValue, want[0], 1e-5 * std::fabs(want[0]));
	EXPECT_NEAR(L("z").floatValue, want[1], 1e-5 * std::fabs(want[1]));
	// The stored int must equal the interpreter's float after truncation, so no tolerance applies.
	// Both sides have to land on the same side of a whole number.
	EXPECT_EQ(L("a").intValue, ScriptFloatToInt((float)want[2]));
	EXPECT_EQ(L("b").intValue, ScriptFloatToInt((float)want[3]));
	EXPECT_NE(L("a").intValue, L("b").intValue);
}

TEST_F(SlotWalkers, ValueArgumentsBindAtTheCallersCounters) {
	Fonction* callee = p->CreateFAnnexes("callee", 1);
	ASSERT_NE(callee, nullptr);
	TraitementDefinitionDeParametres(callee, "int i, float f");
	OpNode first, second;
	// An argument node carries its value tree in operandB and links to the next argument through
	// subscript. The int parameter takes 2.7 as 2 and the float parameter takes 1.5 + 0.25 = 1.75.
	first.operandB = T("2.7");
	second.operandB = T("x+0.25");
	first.subscript = &second;
	m->InitGenCode();
	m->floatTempCount = 5; // an enclosing expression holds slots 0 to 4
	// Slot 4 is the last one the caller holds, so it is the first that would be hit if the binding
	// began one slot too low.
	floats[4] = 99.0f;
	std::vector<unsigned char> code(16384);
	native_generation_failed = false;
	const int n = BasicFloatCompileNodeParamsFonctions(code.data(), m, callee, &first);
	ASSERT_GT(n, 0);
	EXPECT_EQ(m->floatTempCount, 5) << "the counters are put back";
	RunNative(code.data(), n);
	EXPECT_EQ(callee->params[0].intValue, 2);
	EXPECT_EQ(callee->params[1].floatValue, 1.75f);
	EXPECT_EQ(floats[4], 99.0f) << "a slot the caller holds is left alone";
}

// [SECTION] Host calls inside expressions

float HalfPlusOne(Variable* params) {
	return params[0].floatValue * 0.5f + 1.0f;
}
int Twice(Variable* params) {
	return 2 * params[0].intValue;
}

TEST_F(SlotWalkers, HostCallsInsideExpressions) {
	Fonction* f = p->CreateFAnnexes("f", 1);
	Fonction* twice = p->CreateFAnnexes("twice", 1);
	ASSERT_TRUE(f && twice);
	// hostKind decides which function pointer is used and how the result comes back: 2 goes with
	// the float function, 1 with the int function.
	f->hostKind = 2;
	f->hostFloatFunction = HalfPlusOne;
	f->params[0].varType = VAR_FLOAT;
	twice->hostKind = 1;
	twice->hostIntFunction = Twice;
	twice->params[0].varType = VAR_INT;
	int fNumber = -1, twiceNumber = -1;
	// A call node refers to its callee by number, so the numbers are found by asking for each of
	// the first eight and comparing addresses.
	for (int k = 0; k < 8; k++) {
		if (m->FonctionAt(k) == f) fNumber = k;
		if (m->FonctionAt(k) == twice) twiceNumber = k;
	}
	ASSERT_GE(fNumber, 0);
	ASSERT_GE(twiceNumber, 0);
	// Builds a call node with one argument. The node joins no list, so the caller has to pass it
	// on to sum, which takes it over.
	auto call = [&](int number, const char* argument) {
		OpNode* arg = new OpNode;
		arg->operandB = T(argument);
		trees.pop_back(); // freed with the call node
		OpNode* c = new OpNode;
		c->nodeKind = 11;
		c->varIndex = number;
		c->subscript = arg;
		return c;
	};
	// the sum owns its operands: they leave the fixture's list
	auto sum = [&](OpNode* l, OpNode* r) {
		trees.erase(std::remove_if(trees.begin(), trees.end(), [&](OpNode* t) { return t == l || t == r; }),
		            trees.end());
		OpNode* s = new OpNode;
		s->nodeKind = 1;
		s->operandA = l;
		s->operandB = r;
		trees.push_back(s);
		return s;
	};
	// ((((a*x)+c)*y)+b)*z + f((x*c)+(y*a)): the argument's products in slot mode must not land on the
	// slots that hold the left operand
	OpNode* left = T("((((a*x)+c)*y)+b)*z");
	OpNode* tree = sum(left, call(fNumber, "(x*c)+(y*a)"));
	const double inner = ((((7 * 1.5) + 2) * -2.25) + -3) * 0.75;
	const double argument = 1.5 * 2 + -2.25 * 7;
	float value = 0;
	ASSERT_TRUE(NativeFloat(tree, &value));
	// The left side is -23.34375. The argument is 3 - 15.75 = -12.75 and f makes -5.375 of it, so
	// the total is -28.71875. A product of the argument written over the held left side would
	// change that sum.
	EXPECT_NEAR(value, inner + (argument * 0.5 + 1), 1e-5);
	// an int host function in an int tree and in a float tree
	int32_t iv = 0;
	ASSERT_TRUE(NativeInt(sum(call(twiceNumber, "c+1"), T("a")), &iv));
	EXPECT_EQ(iv, 2 * 3 + 7);
	ASSERT_TRUE(NativeFloat(sum(call(twiceNumber, "x*2"), T("z")), &value));
	EXPECT_EQ(value, 2 * 3 + 0.75f) << "the int parameter takes the argument truncated";
	// the register walker: a call with nothing waiting on the x87 stack, and refused with a value waiting
	std::vector<unsigned char> code(16384);
	native_generation_failed = false;
	m->InitGenCode();
	OpNode* first = sum(call(fNumber, "x"), T("y"));
	int n = NativeRegisterWalk(m, code.data(), 0, first);
	ASSERT_FALSE(native_generation_failed);
	n += code_fstp(code.data() + n, &floats[0]);
	const NativeRunResult r = RunNative(code.data(), n);
	EXPECT_TRUE(r.registersKept);
	EXPECT_EQ(r.depthChange, 0);
	// f(1.5) is 1.75, and adding y gives -0.5. The call comes first in this tree, so nothing is on
	// the x87 stack when it is made.
	EXPECT_EQ(floats[0], (1.5f * 0.5f + 1) - 2.25f);
	m->InitGenCode();
	// With the operands swapped, y is already loaded when the call comes up, and the walker has to
	// refuse.
	NativeRegisterWalk(m, code.data(), 0, sum(T("y"), call(fNumber, "x")));
	EXPECT_TRUE(native_generation_failed) << "a host function gets the x87 stack empty";
	native_generation_failed = false;
}

// Host functions are plain function pointers with no context argument, so the count has to be a
// global.
int host_calls = 0;
float Counted(Variable* params) {
	host_calls++;
	return params[0].floatValue + params[1].floatValue;
}

TEST_F(SlotWalkers, CallStatements) {
	Fonction* g = p->CreateFAnnexes("g", 1);
	ASSERT_NE(g, nullptr);
	g->hostKind = 2;
	g->hostFloatFunction = Counted;
	g->params[0].varType = VAR_FLOAT;
	g->params[1].varType = VAR_FLOAT;
	OpNode* first = new OpNode;
	OpNode* second = new OpNode;
	first->operandB = T("x*2");
	second->operandB = T("a+0.5");
	trees.pop_back();
	trees.pop_back();
	first->subscript = second;
	// Only the first argument goes back on the list: the second hangs from it by subscript, and
	// the two value trees were taken off because their argument nodes hold them.
	trees.push_back(first);
	OperationScaned op{};
	CodeCompileNodeParamsFonctions(0, &op, m, g, first);
	ASSERT_NE(op.code, nullptr);
	const unsigned char* code = (const unsigned char*)op.code;
	EXPECT_EQ(code[op.codeLength - 1], 0xC3);
	// The bytes DD D8 pop the top of the x87 stack. A call used as a statement has no reader for
	// its float result, and leaving it there would cost one stack register per call.
	EXPECT_EQ(code[op.codeLength - 3], 0xDD) << "the float result is dropped";
	EXPECT_EQ(code[op.codeLength - 2], 0xD8);
	host_calls = 0;
	const NativeRunResult r = RunNative(code, op.codeLength - 1);
	EXPECT_TRUE(r.registersKept);
	EXPECT_EQ(r.depthChange, 0);
	EXPECT_EQ(host_calls, 1);
	EXPECT_EQ(g->params[0].floatValue, 3.0f);
	EXPECT_EQ(g->params[1].floatValue, 7.5f);
	std::free(op.code);
	// a script callee gets the binding only
	Fonction* script = p->CreateFAnnexes("script", 1);
	ASSERT_NE(script, nullptr);
	script->params[0].varType = VAR_INT;
	script->params[1].varType = VAR_FLOAT;
	OperationScaned binding{};
	CodeCompileNodeParamsFonctions(0, &binding, m, script, first);
	ASSERT_NE(binding.code, nullptr);
	RunNative((const unsigned char*)binding.code, binding.codeLength - 1);
	EXPECT_EQ(script->params[0].intValue, 3);
	// The count is still 1 and the argument values have arrived, so for a script function the code
	// binds the parameters and leaves the call to others.
	EXPECT_EQ(host_calls, 1);
	std::free(binding.code);
}

// [SECTION] Conditions

struct Conditions : SlotWalkers {
	// The counterpart of T for conditions: it uses the boolean compiler and parser but the same
	// optimiser and the same owning list.
	OpNode* C(const char* source) {
		const std::string coded = m->RecursCompileBooleanExpression(source);
		OpNode* t = m->NodeEvalueBooleanExpressionPosLen(coded.c_str(), 0, (int)coded.size());
		EXPECT_NE(t, nullptr) << source;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		trees.push_back(t);
		return t;
	}
	std::vector<unsigned char> Code(OpNode* t) {
		std::vector<unsigned char> code(8192);
		native_generation_failed = false;
		native_buffer_limit = (int)code.size();
		m->InitGenCode();
		const int n = m->IntCodeOpTreeBoolean(code.data(), 0, t, 0, 0);
		EXPECT_FALSE(native_generation_failed);
		// The limit goes back to the larger size because tests that do not set it rely on 16,384.
		native_buffer_limit = 16384;
		code.resize((size_t)n);
		return code;
	}
	int Truth(OpNode* t) {
		const std::vector<unsigned char> code = Code(t);
		const NativeRunResult r = RunNative(code);
		EXPECT_TRUE(r.registersKept);
		EXPECT_EQ(r.depthChange, 0);
		// The truth value is one byte, so the upper part of eax is masked off.
		return (int)(r.eax & 0xFF);
	}
	std::string Hex(const std::vector<unsigned char>& v) {
		std::string s;
		char b[4];
		for (unsigned char c : v) {
			std::snprintf(b, sizeof b, "%02X", c);
			s += b;
		}
		return s;
	}
	// Spells an address as the code holds it in a 64-bit immediate, lowest byte first.
	std::string Le(const void* p) {
		std::string s;
		char b[4];
		for (int i = 0; i < 8; i++) {
			std::snprintf(b, sizeof b, "%02X", (unsigned)(((uintptr_t)p >> (8 * i)) & 0xFF));
			s += b;
		}
		return s;
	}
};

TEST_F(Conditions, TheExamplesCode) {
	// i < 10: the static int form, then the flag into eax
	std::vector<unsigned char> code = Code(C("a<10"));
	// The comparison takes 32 bytes: save rbx, load a, compare with 10, setl into flag 0, restore
	// rbx. The other 13 load that flag's address and widen the flag into eax.
	EXPECT_EQ(code.size(), 45u);
	EXPECT_EQ(Hex(code), "5348BB" + Le(&L("a").intValue) + "8B033D0A00000048BB" + Le(&bools[0]) + "0F9C035B" + "48B8" +
	                         Le(&bools[0]) + "0FB600");
	// (a == b) and (c < d): flags 1 and 2, then the and into 0, then setjump on 0
	code = Code(C("(a==b)&&(c<a)"));
	auto lines = Disassemble(code.data(), (int)code.size());
	char f0[32], f1[32], f2[32];
	std::snprintf(f0, sizeof f0, "0x%llx", (unsigned long long)(uintptr_t)&bools[0]);
	std::snprintf(f1, sizeof f1, "0x%llx", (unsigned long long)(uintptr_t)&bools[1]);
	std::snprintf(f2, sizeof f2, "0x%llx", (unsigned long long)(uintptr_t)&bools[2]);
	std::vector<std::string> setters, flags;
	// A comparison stores its flag with a set instruction right after the flag's address goes into
	// rbx. The loop picks up such pairs; the address begins at character 12, after the text of the
	// load.
	for (size_t k = 0; k + 1 < lines.size(); k++)
		if (lines[k].rfind("movabs rbx, ", 0) == 0 && lines[k + 1].rfind("set", 0) == 0) {
			setters.push_back(lines[k + 1].substr(0, lines[k + 1].find(' ')));
			flags.push_back(lines[k].substr(12));
		}
	ASSERT_EQ(setters.size(), 2u);
	EXPECT_EQ(setters[0], "sete");
	EXPECT_EQ(flags[0], f1);
	EXPECT_EQ(setters[1], "setl");
	EXPECT_EQ(flags[1], f2);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "and al, byte ptr [rbx]"), lines.end());
	EXPECT_EQ(lines[lines.size() - 2], std::string("movabs rax, ") + f0);
	EXPECT_EQ(lines.back(), "movzx eax, byte ptr [rax]");
	// x > y on floats: y pushed, then x, then the mirrored test (seta)
	code = Code(C("x>y"));
	lines = Disassemble(code.data(), (int)code.size());
	ASSERT_GE(lines.size(), 8u);
	char xa[32], ya[32];
	std::snprintf(xa, sizeof xa, "0x%llx", (unsigned long long)(uintptr_t)&L("x").floatValue);
	std::snprintf(ya, sizeof ya, "0x%llx", (unsigned long long)(uintptr_t)&L("y").floatValue);
	EXPECT_EQ(lines[0], std::string("movabs rax, ") + ya);
	EXPECT_EQ(lines[2], std::string("movabs rax, ") + xa);
	// fcomip compares the top, x, with y below it and pops x, so the above test reads as x > y. y
	// is still on the stack after that and has to be dropped as well.
	EXPECT_EQ(lines[5], "fcomip st(1)");
	EXPECT_EQ(lines[6], "seta byte ptr [rax]");
}

TEST_F(Conditions, TruthAgreesWithTheInterpreter) {
	const char* conditions[] = {"a<10",          "a>=7",   "b<=c",   "a==7",    "a!=b",
	                            "x<y",           "x>=z",   "x<=1.5", "y>x*b",   "(a<b)||(x>y)",
	                            "(a>b)&&(c==2)", "x*2==3", "z==y",   "a-b>x+9", "((a>1)&&(b<0))||(x<0)",
	                            "t[c]>u[1]"};
	for (const char* c : conditions) {
		SCOPED_TRACE(c);
		OpNode* t = C(c);
		EXPECT_EQ(Truth(t), (int)m->EvalueOpTreeBoolean(t));
	}
	// == compares truncated ints; a NaN makes < and <= true and > and >= false
	L("x").floatValue = 2.7f;
	L("y").floatValue = 2.2f;
	// 2.7 and 2.2 both truncate to 2, so the two count as equal.
	EXPECT_EQ(Truth(C("x==y")), 1);
	L("y").floatValue = NAN;
	// An unordered fcomip sets the carry and zero flags. Above needs carry clear, so > fails on a
	// NaN, while a test for below passes because carry is set. The interpreter has to give the
	// same answers.
	const struct {
		const char* c;
		int want;
	} nan[] = {{"x<y", 1}, {"x<=y", 1}, {"x>y", 0}, {"x>=y", 0}, {"y<x", 1}, {"y>x", 0}};
	for (const auto& k : nan) {
		SCOPED_TRACE(k.c);
		OpNode* t = C(k.c);
		EXPECT_EQ(Truth(t), k.want);
		EXPECT_EQ((int)m->EvalueOpTreeBoolean(t), k.want);
	}
}

} // namespace
