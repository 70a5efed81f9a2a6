// The tree interpreter on trees compiled from source expressions, the stores, the conditions, the
// fault record and the bounds of every table kind.
#include "NativeRoad.h"
#include "script/ByteCode.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"
#include "script/Tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A hand-built program with one function, main, whose variables the tests name in short
// expressions. The arrays here play the host side that the translation tables point to, so a test
// can read a store directly from them. Evaluators and stores work on trees, which stay owned by
// the fixture until TearDown.
struct Interpreter : ::testing::Test {
	Program* p = nullptr;
	Fonction* m = nullptr;
	int32_t hostInt = 0;
	int32_t hostInts[4] = {};
	float hostFloats[3] = {};
	int32_t classInts[2] = {};
	float classFloats[2] = {};
	// Both tables end with an entry whose first field is -1, which is why each array has one
	// element more than its named entries.
	TranslationVars vars[4] = {};
	TranslationClass classes[3] = {};
	std::vector<OpNode*> trees;

	// The order matters: the structure body is filled and counted before NewStruct looks it up by
	// name for gb and lb, and the globals exist before main takes its copy of globalCount.
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		RS_FreeAll();
		ScriptClearFault();
		p = NewScriptProgram();
		vars[0] = {1, "hi", &hostInt, nullptr, nullptr, nullptr, nullptr, 0};
		vars[1] = {4, "hia", hostInts, nullptr, nullptr, nullptr, nullptr, 4};
		vars[2] = {2, "hfa", nullptr, hostFloats, nullptr, nullptr, nullptr, 3};
		vars[3] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Ci"};
		classes[1] = {2, "Cf"};
		classes[2] = {-1, nullptr};
		p->translationVars = vars;
		p->translationClass = classes;
		UDStructure* body = p->NextStructure();
		body->name = ScriptStrDup("body");
		body->NewData(ScriptStrDup("a"), VAR_INT, 1);
		body->NewData(ScriptStrDup("b"), VAR_FLOAT, 1);
		body->NewData(ScriptStrDup("list"), VAR_INT_ARRAY, 3);
		p->structCount++;
		// Declaration order fixes the indices that coded references use: gi is global 0, gf is
		// global 1 and gb is global 2.
		p->NewVarGlobale1(ScriptStrDup("gi"), VAR_INT_ARRAY, 4, 1);
		p->NewVarGlobale1(ScriptStrDup("gf"), VAR_FLOAT_ARRAY, 4, 1);
		p->NewStruct("gb", "body", 2);
		m = p->CreateFAnnexes("main", 0);
		// Locals are numbered in the order they are declared: a, b, c are 0 to 2, x, y, z are 3 to
		// 5, then t 6, u 7, s 8 and lb 9. Coded references such as V\x83 for x depend on this, so
		// a new local belongs after lb.
		for (const char* n : {"a", "b", "c"}) m->NewVar2(ScriptStrDup(n), VAR_INT, 0, 0, nullptr);
		for (const char* n : {"x", "y", "z"}) m->NewVar2(ScriptStrDup(n), VAR_FLOAT, 0, 0, nullptr);
		m->NewVar1(ScriptStrDup("t"), VAR_INT_ARRAY, 5, 1);
		m->NewVar1(ScriptStrDup("u"), VAR_FLOAT_ARRAY, 5, 1);
		m->NewVar2(ScriptStrDup("s"), VAR_STRING, 0, 0, ScriptStrDup("abcd"));
		m->NewStruct(ScriptStrDup("lb"), "body", 3);
		// The parameters live apart from the locals: n is params[0], which the bounds test sets
		// directly.
		TraitementDefinitionDeParametres(m, "int n, float q");
		m->globalCount = p->globalCount;
		// Ci and Cf read and write these two arrays, so classInts[0] and classFloats[1] show what
		// was stored through the class names.
		m->hostIntValues = classInts;
		m->hostFloatValues = classFloats;
		m->hostValueCount = 2;
		// Publishes the function and line that a fault records; the tests expect "main" and 42 in
		// the record.
		ScriptSetRunning(m, 42);
	}
	void TearDown() override {
		// Trees go first, while the program they were compiled against still exists. The running
		// function is reset after the program is deleted, so a later fault cannot name a function
		// of a program that is gone.
		for (OpNode* t : trees) FreeOpNode(t);
		RS_FreeAll();
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		ActiveDebug(0);
	}
	// Returns a reference, so assigning through it changes the very variable the trees read. A
	// tree built earlier sees the new value on its next evaluation.
	Variable& L(const char* name) { return m->locals[m->QuelleVariable(name)]; }
	// the optimised tree of a source expression, freed with the fixture
	OpNode* T(const char* source) {
		// Three steps: the source becomes coded text, the text becomes a tree, and the tree is
		// optimised in place. The tests therefore run the optimised node kinds, not the raw ones.
		const std::string coded = m->RecursCompileSymbolicExpression(source);
		OpNode* t = m->NodeRecursEvalueSymbolicExpression(coded.c_str(), 0, (int)coded.size());
		EXPECT_NE(t, nullptr) << source;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		trees.push_back(t);
		return t;
	}
	// The same path as T, but through the boolean compiler and parser, for conditions with
	// comparisons, && and ||.
	OpNode* C(const char* source) {
		const std::string coded = m->RecursCompileBooleanExpression(source);
		OpNode* t = m->NodeEvalueBooleanExpressionPosLen(coded.c_str(), 0, (int)coded.size());
		EXPECT_NE(t, nullptr) << source;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		trees.push_back(t);
		return t;
	}
	int32_t I(const char* source) { return m->IntNodeRecursEvalueSymbolicExpression(T(source)); }
	float F(const char* source) { return m->FloatNodeRecursEvalueSymbolicExpression(T(source)); }
};

// Fixes the results for operands where plain C++ arithmetic would be undefined or would trap, as
// well as the grouping of chained operators.
TEST_F(Interpreter, Arithmetic) {
	struct Case {
		int32_t a, b;
		const char* source;
		int32_t value;
	};
	// Division by zero gives 999999 and the remainder by zero gives 0. Sums and products keep
	// their low 32 bits, so 65536*65536 = 2^32 becomes 0. Quotients truncate toward zero, and the
	// remainder takes the sign of the left operand: -7 = -3*2 - 1. Subtraction groups from the
	// left: 5-3-1 is 1, where 5-(3-1) would be 3.
	const Case ints[] = {
	    {7, 0, "a/b", 999999},
	    {-7, 2, "a/b", -3},
	    {-7, 2, "a%b", -1},
	    {7, -2, "a%b", 1},
	    {7, 0, "a%b", 0},
	    {INT_MIN, -1, "a/b", INT_MIN},
	    {INT_MIN, -1, "a%b", 0},
	    {INT_MAX, 1, "a+b", INT_MIN},
	    {INT_MIN, 1, "a-b", INT_MAX},
	    {65536, 65536, "a*b", 0},
	    {5, 3, "a-b-1", 1},
	    {5, 3, "a-b+1", 3},
	    {5, 3, "-a*-b", 15},
	    {5, 3, "a*-b", -15},
	    {-5, 0, "abs(a)", 5},
	    {INT_MIN, 0, "abs(a)", INT_MIN},
	};
	for (const Case& c : ints) {
		L("a").intValue = c.a;
		L("b").intValue = c.b;
		EXPECT_EQ(I(c.source), c.value) << c.a << " " << c.source << " " << c.b;
	}
	L("x").floatValue = 7.5f;
	L("y").floatValue = 2.0f;
	// The float remainder works on whole numbers: 7 by 2 leaves 1, while fmod(7.5, 2) would give
	// 1.5.
	EXPECT_EQ(F("x%y"), 1.0f);
	L("x").floatValue = 1.0f;
	L("y").floatValue = 0.0f;
	// Unlike the int evaluator, the float one has no 999999 substitute: 1/0 is infinity.
	EXPECT_EQ(F("x/y"), INFINITY);
	L("x").floatValue = 10.0f;
	L("y").floatValue = 2.5f;
	L("z").floatValue = 0.5f;
	EXPECT_EQ(F("x-y-z"), 7.0f);
	EXPECT_EQ(F("x-y+z"), 8.0f);
	// 10*2 + sqrt(2.5*10) = 20 + 5, all in float.
	EXPECT_EQ(F("x*2+sqrt(y*10)"), 25.0f);
	EXPECT_EQ(F("abs(-x)"), 10.0f);
	// float into int: toward zero, NaN the least int
	L("x").floatValue = -2.7f;
	EXPECT_EQ(I("x"), -2);
	L("x").floatValue = NAN;
	// Converting NaN to int is undefined in C++, so the evaluator has to settle on a value itself.
	// The next check sends the same conversion through a sum.
	EXPECT_EQ(I("x"), INT_MIN);
	EXPECT_EQ(I("(x)+0"), INT_MIN);
	// a char reads unsigned
	L("s").charData[1] = (char)200;
	EXPECT_EQ(I("s[1]"), 200);
	EXPECT_EQ(F("s[1]"), 200.0f);
	// shifts by a count taken modulo 32
	OpNode* shift = new OpNode();
	// The shift nodes are built by hand: kind 42 shifts left and 43 shifts right. The right
	// operand is a kind 12 node, which keeps its constant in varIndex.
	shift->nodeKind = 42;
	shift->operandA = T("a");
	// T has just listed the tree of a, but it now belongs to shift. Left in the list, the same
	// node would be freed once alone and once as an operand.
	trees.pop_back();
	shift->operandB = new OpNode();
	shift->operandB->nodeKind = 12;
	shift->operandB->varIndex = 33;
	trees.push_back(shift);
	L("a").intValue = -3;
	// 33 modulo 32 is 1, so -3 becomes -6 to the left and -2 to the right. The right shift copies
	// the sign bit, which is also why INT_MIN shifted by 31 gives -1.
	EXPECT_EQ(m->IntNodeRecursEvalueSymbolicExpression(shift), -6);
	shift->nodeKind = 43;
	EXPECT_EQ(m->IntNodeRecursEvalueSymbolicExpression(shift), -2);
	L("a").intValue = INT_MIN;
	shift->operandB->varIndex = 31;
	EXPECT_EQ(m->IntNodeRecursEvalueSymbolicExpression(shift), -1);
	// kinds without a value and null trees give 0 and record nothing
	OpNode none;
	none.nodeKind = 0;
	EXPECT_EQ(m->IntNodeRecursEvalueSymbolicExpression(&none), 0);
	EXPECT_EQ(m->FloatNodeRecursEvalueSymbolicExpression(nullptr), 0.0f);
	EXPECT_EQ(m->EvalueOpTreeBoolean(nullptr), 0);
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(Interpreter, Conditions) {
	struct Pair {
		float x, y;
	};
	// In each pair both values have the whole part 2, and the script counts them as equal although
	// the floats differ. The plain and the quick float evaluator must agree on this.
	for (const Pair& c : {Pair{2.3f, 2.9f}, Pair{2.0f, 2.7f}, Pair{2.7f, 2.0f}}) {
		L("x").floatValue = c.x;
		L("y").floatValue = c.y;
		EXPECT_EQ(m->EvalueOpTreeBoolean(C("x==y")), 1) << c.x << " " << c.y;
		EXPECT_EQ(m->EvalueOpTreeBoolean(C("x!=y")), 0);
		EXPECT_EQ(m->EvalueOpTreeBooleanQuickF(C("x==y")), 1);
		EXPECT_EQ(m->EvalueOpTreeBooleanQuickF(C("x!=y")), 0);
	}
	L("x").floatValue = NAN;
	L("y").floatValue = 1.0f;
	// With NaN on one side, < and <= hold while > and >= do not; C++ would answer false to all
	// four. Both evaluators are held to the same table, so that choosing the quick one never
	// changes a script's result.
	for (const bool quick : {false, true}) {
		auto eval = [&](const char* source) {
			OpNode* c = C(source);
			return quick ? m->EvalueOpTreeBooleanQuickF(c) : m->EvalueOpTreeBoolean(c);
		};
		EXPECT_EQ(eval("x<y"), 1) << quick;
		EXPECT_EQ(eval("x<=y"), 1) << quick;
		EXPECT_EQ(eval("x>y"), 0) << quick;
		EXPECT_EQ(eval("x>=y"), 0) << quick;
	}
	L("x").floatValue = 1.0f;
	L("y").floatValue = 2.0f;
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x<y&&y>x")), 1);
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x>y||y>x")), 1);
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x>y&&y>x")), 0);
	// both sides run: the right side's out-of-range read is recorded although the left is false
	EXPECT_FALSE(ScriptFaulted());
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x>y&&t[9]==0")), 0);
	EXPECT_TRUE(ScriptFaulted());
	// The record keeps its first fault until it is cleared, so without this the next check would
	// pass on the old one.
	ScriptClearFault();
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x<y||t[9]==0")), 1);
	EXPECT_TRUE(ScriptFaulted());
	ScriptClearFault();
	// the quick int kinds compare signed
	L("a").intValue = -1;
	L("b").intValue = 1;
	// Compared as unsigned, -1 would be 4294967295 and a<b would come out false.
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a<b")), 1);
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a>=b")), 0);
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a!=b")), 1);
}

// Checks adds and plain stores through trees, then stores through coded references. The kind of
// destination decides how a float is added to an integer place.
TEST_F(Interpreter, Stores) {
	struct Case {
		const char* destination;
		double before; // stored with the int store when integral, else the float store
		float add;
		double after; // read with the int evaluator when integral
	};
	// Plain int variables, host and class ints and structure fields add in float and truncate the
	// sum: -5 + 2.9 = -2.1 gives -2. Int tables truncate the addend first: -5 + 2 gives -3. The
	// float route also loses 16777217, which has no float of its own and becomes 16777216, while
	// t[1] keeps it. A char keeps the low 8 bits: 250 + 10 = 260 gives 4.
	const Case cases[] = {
	    {"a", 1, 0.5f, 1},
	    {"s[1]", 1, 0.5f, 1},
	    {"a", -5, 2.9f, -2},
	    {"t[1]", -5, 2.9f, -3},
	    {"a", 16777217, 0, 16777216},
	    {"t[1]", 16777217, 0, 16777217},
	    {"s[1]", 250, 10, 4},
	    {"t[2]", 5, -2.7f, 3},
	    {"x", 1.5, 0.25f, 1.75},
	    {"u[4]", 1.5, 0.25f, 1.75},
	    {"lb[2].a", -5, 2.9f, -2},
	    {"lb[1].list[2]", -5, 2.9f, -2},
	    {"gb[1].b", 1.25, 0.5f, 1.75},
	    {"hia[3]", -5, 2.9f, -3},
	    {"Ci", -5, 2.9f, -2},
	    {"hi", 16777217, 0, 16777216},
	};
	for (const Case& c : cases) {
		OpNode* d = T(c.destination);
		// The expected value picks the evaluator, so a whole result is compared exactly as an int
		// and a fractional one as a float.
		const bool integral = c.after == std::floor(c.after);
		if (c.before == std::floor(c.before))
			m->AffectationIntN2((int32_t)c.before, d);
		else
			m->AffectationFloatN2((float)c.before, d);
		// The first pass adds c.add through the float form. The second adds 0 through the int form
		// and must leave the value as it was, so both passes expect the same result.
		for (const bool second : {false, true}) {
			// the int form behaves as the float form
			if (second)
				m->AffectationAddIntN2(0.0f, d);
			else
				m->AffectationAddFloatN2(c.add, d);
			if (integral)
				EXPECT_EQ(m->IntNodeRecursEvalueSymbolicExpression(d), (int32_t)c.after) << c.destination;
			else
				EXPECT_EQ(m->FloatNodeRecursEvalueSymbolicExpression(d), (float)c.after) << c.destination;
		}
	}
	// plain stores: truncation into int places, low 8 bits into chars
	m->AffectationFloatN2(-3.9f, T("t[0]"));
	// -3.9 truncates to -3, and 300 - 256 = 44 is what remains in the char below.
	EXPECT_EQ(((int32_t*)L("t").intData)[0], -3);
	m->AffectationIntN2(300, T("s[0]"));
	EXPECT_EQ((uint8_t)L("s").charData[0], 44);
	m->AffectationIntN2(7, T("gf[3]"));
	EXPECT_EQ(((float*)p->globals[1].floatData)[3], 7.0f);
	m->AffectationFloatN2(2.5f, T("Cf"));
	EXPECT_EQ(classFloats[1], 2.5f);
	EXPECT_FALSE(ScriptFaulted());
	// stores through coded references
	OpNode* two = T("2");
	// The letter names the store and the next byte the element. After V, G and C the byte is 0x80
	// plus the index, so V\x83 is local 3, x. After T it is the position in vars plus one, so
	// T\x03 is vars[2], hfa.
	m->AffectationFloatN("V\x83", 4.5f, nullptr);
	EXPECT_EQ(L("x").floatValue, 4.5f);
	m->AffectationFloatN("V\x80", 4.5f, nullptr);
	EXPECT_EQ(L("a").intValue, 4);
	// For a table, the text carries the index in parentheses and the caller also passes the tree
	// of that index, here the constant 2.
	m->AffectationIntN("G\x80:(2)", 9, two);
	EXPECT_EQ(((int32_t*)p->globals[0].intData)[2], 9);
	m->AffectationFloatN("V\x88:(2)", 65.9f, two);
	EXPECT_EQ(L("s").charData[2], 'A');
	m->AffectationFloatN("T\x01", 12.7f, nullptr);
	EXPECT_EQ(hostInt, 12);
	m->AffectationFloatN("T\x03:(2)", 0.5f, two);
	EXPECT_EQ(hostFloats[2], 0.5f);
	m->AffectationIntN("C\x80", 77, nullptr);
	EXPECT_EQ(classInts[0], 77);
	EXPECT_FALSE(ScriptFaulted());
	// vars has three entries before its end mark, so element 9 does not exist. The store is
	// dropped with a fault.
	m->AffectationIntN("T\x09", 1, nullptr);
	EXPECT_TRUE(ScriptFaulted());
}

// For each kind of table, a read outside it gives 0 and records a fault, and the stores through
// the same tree leave memory untouched.
TEST_F(Interpreter, BoundsOfEveryTable) {
	struct Case {
		const char* below;
		const char* above;
	};
	// n is -1: each pair is one step below the table and the first index past it
	const Case cases[] = {
	    {"t[n]", "t[n+6]"},       {"u[n]", "u[n+6]"},
	    {"gi[n]", "gi[n+5]"},     {"gf[n]", "gf[n+5]"},
	    {"hia[n]", "hia[n+5]"},   {"hfa[n]", "hfa[n+4]"},
	    {"s[n]", "s[n+6]"},       {"lb[n].a", "lb[n+4].a"},
	    {"gb[n].b", "gb[n+3].b"}, {"lb[0].list[n]", "lb[0].list[n+4]"},
	};
	// With n at -1, t[n+6] is t[5], the first index past five ints. s counts five chars because
	// its terminator belongs to the table, and hfa, lb and list have three elements, hence n+4.
	m->params[0].intValue = -1;
	for (const Case& c : cases) {
		for (const char* source : {c.below, c.above}) {
			// Each source needs an empty record, as a fault left by the previous one would satisfy
			// the checks below.
			ScriptClearFault();
			OpNode* d = T(source);
			EXPECT_EQ(m->FloatNodeRecursEvalueSymbolicExpression(d), 0.0f) << source;
			ASSERT_TRUE(ScriptFaulted()) << source;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, "main");
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, 42);
			// 99 differs from everything the fixture stores, so a write that landed in a
			// neighbouring element would show in the loops at the end.
			m->AffectationFloatN2(99.0f, d);
			m->AffectationAddFloatN2(99.0f, d);
			m->AffectationIntN2(99, d);
		}
	}
	// nothing around the tables was written: every element still holds what the fixture put there
	for (int k = 0; k < 5; k++) EXPECT_EQ(((int32_t*)L("t").intData)[k], 0);
	for (int k = 0; k < 4; k++) EXPECT_EQ(((float*)p->globals[1].floatData)[k], 0.0f);
	for (int k = 0; k < 4; k++) EXPECT_EQ(hostInts[k], 0);
	for (int k = 0; k < 3; k++) EXPECT_EQ(hostFloats[k], 0.0f);
	EXPECT_STREQ(L("s").charData, "abcd");
	for (int k = 0; k < L("lb").dataBytes; k++) EXPECT_EQ(((char*)L("lb").intData)[k], 0);
	// the first fault stays; a null host pointer is a pointer fault
	ScriptClearFault();
	vars[1].intAddress = nullptr;
	// Index 1 is within hia, so the null address is the only thing wrong and the fault must name
	// the pointer.
	m->params[0].intValue = 1;
	EXPECT_EQ(I("hia[n]"), 0);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
	EXPECT_EQ(I("t[9]"), 0);
	// t[9] is a second fault of another kind, yet the message of the first one stays.
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR_BOUNDS.load(), 1);
}

// [SECTION] Statement handlers

// stand-ins of generated code: the value code writes slot 0 of the owner's floatTemps, the index
// code returns an index
Fonction* gOwner = nullptr;
// Plain globals, because the functions that stand in for generated code take no arguments. A test
// sets gValue and gIndex just before it runs a statement.
float gValue = 0.0f;
int32_t gIndex = 0;
int gCodeRuns = 0;
void ValueCode() {
	// Counting the runs lets a test show that a handler read a variable directly instead of
	// calling the value code.
	gCodeRuns++;
	gOwner->floatTemps[0] = gValue;
}
int32_t IndexCode() {
	return gIndex;
}

// Adds hand-made statements to the interpreter fixture. Make fills one from source texts,
// SetCodePointer chooses its handler index, and Choice and Run either return that index or execute
// the handler.
struct Handlers : Interpreter {
	float temps[128] = {};
	// Its presence alone matters: statements with a block are used to check the choice of handler
	// and are not run.
	ByteCodeBlock block{nullptr};
	void SetUp() override {
		Interpreter::SetUp();
		m->floatTemps = temps;
		gOwner = m;
		gCodeRuns = 0;
		SCRIPT_PROG_USE_BYTECODE = 0;
	}
	void TearDown() override {
		// temps is an array inside the fixture, not an allocation of the function. The pointer is
		// cleared before the base class deletes the program, so teardown cannot take it for its
		// own.
		m->floatTemps = nullptr;
		SCRIPT_PROG_USE_BYTECODE = 0;
		Interpreter::TearDown();
	}
	// a statement over compiled trees; pieces: 'c' value code, 's' index code, 'b' byte-code block
	OperationScaned Make(const char* dest, const char* op, const char* value, const char* pieces = "") {
		OperationScaned s{};
		s.statementKind = TYPE_OPERATION;
		s.destTree = dest ? T(dest) : nullptr;
		s.valueTree = value ? T(value) : nullptr;
		// The field is a plain char pointer, but the text is a literal, so nothing may write
		// through it.
		s.operatorText = const_cast<char*>(op);
		if (std::strchr(pieces, 'c')) s.code = (void*)&ValueCode;
		if (std::strchr(pieces, 's')) s.storeCode = (void*)&IndexCode;
		if (std::strchr(pieces, 'b')) s.byteCode = &block;
		// An index no handler uses. If it is still there afterwards, SetCodePointer made no
		// choice, as with "*=" in the table below.
		s.handlerIndex = 99;
		return s;
	}
	// Takes a copy, so the caller's statement keeps handlerIndex 99 and can be tried again under
	// the other flag.
	int Choice(OperationScaned s) {
		m->SetCodePointer(&s);
		EXPECT_EQ(s.ownerFunction, m);
		return s.handlerIndex;
	}
	// Takes a reference, so the chosen index can be read after the run. The table must match the
	// flag that SetCodePointer saw, since the same index is looked up in one table or the other.
	void Run(OperationScaned& s) {
		m->SetCodePointer(&s);
		const StatementHandler* table = SCRIPT_PROG_USE_BYTECODE ? array_fnops_bytecode : array_fnops_code;
		table[s.handlerIndex](&s);
	}
};

TEST_F(Handlers, Choice) {
	struct Case {
		const char *dest, *op, *value, *pieces;
		// The index expected without and with the byte-code flag. With the flag, = starts at 0, +=
		// at 3 and -= at 6; an int variable adds 0, a float variable 1 and any table or field 2.
		// So t[a+1] += x is 3 + 2 = 5. The native column also depends on the code pieces and on
		// the shape of index and value.
		int native, bytecode;
	};
	// a: int, x: float, t: int table, u: float table, s: char table, lb: structure array (a int, b float)
	const Case cases[] = {
	    {"u[a]", "=", "x", "cs", 37, 2},      {"u[a+1]", "=", "x", "cs", 31, 2},
	    {"s[a]", "+=", "a", "s", 50, 5},      {"lb[a].a", "-=", "x+1", "cs", 66, 8},
	    {"lb[a].a", "=", "x", "s", 74, 2},    {"lb[a].b", "=", "a", "s", 69, 2},
	    {"lb[a].b", "+=", "x", "s", 77, 5},   {"lb[a].a", "+=", "x*2", "s", 5, 5},
	    {"lb[a].b", "=", "x*2", "cs", 63, 2}, {"a", "=", "x*2", "c", 17, 0},
	    {"x", "=", "x*2", "c", 18, 1},        {"lb[0].list[a]", "=", "x*2", "c", 19, 2},
	    {"t[a]", "=", "x*2", "c", 24, 2},     {"s[a]", "=", "x*2", "c", 23, 2},
	    {"t[a+1]", "=", "x*2", "c", 19, 2},   {"t[a+1]", "=", "x*2", "cs", 21, 2},
	    {"s[a+1]", "=", "a", "cs", 26, 2},    {"u[a]", "=", "a", "cs", 34, 2},
	    {"t[a]", "=", "x", "cs", 36, 2},      {"a", "+=", "x*2", "c", 38, 3},
	    {"x", "+=", "x*2", "c", 39, 4},       {"lb[0].list[a]", "+=", "x*2", "c", 40, 5},
	    {"t[a+1]", "+=", "x*2", "cs", 45, 5}, {"u[a+1]", "-=", "x*2", "cs", 49, 8},
	    {"s[a+1]", "-=", "x*2", "cs", 47, 8}, {"t[a+1]", "+=", "x", "s", 57, 5},
	    {"u[a+1]", "-=", "a", "s", 55, 8},    {"t[a+1]", "-=", "x", "s", 60, 8},
	    {"a", "+=", "x*2", "", 3, 3},         {"x", "-=", "x*2", "", 7, 7},
	    {"t[a]", "-=", "x*2", "", 8, 8},      {"a", "--", nullptr, "", 14, 14},
	    {"x", "++", nullptr, "b", 12, 12},    {"t[a]", "++", nullptr, "cs", 13, 13},
	    {"a", "=", nullptr, "", 10, 10},      {"lb[0].list[a]", "+=", "x*2", "cs", 5, 5},
	    {"a", "*=", "x", "", 99, 99},
	};
	for (const Case& c : cases) {
		SCRIPT_PROG_USE_BYTECODE = 0;
		EXPECT_EQ(Choice(Make(c.dest, c.op, c.value, c.pieces)), c.native) << c.dest << " " << c.op << " " << c.pieces;
		SCRIPT_PROG_USE_BYTECODE = 1;
		EXPECT_EQ(Choice(Make(c.dest, c.op, c.value, c.pieces)), c.bytecode) << c.dest << " " << c.op;
		// with a block, 0 to 8 become the byte-code forms; increments stay interpreted
		const int withBlock = c.bytecode <= 8 ? c.bytecode + 17 : c.bytecode;
		// A block adds 17 to those nine: x += x*2 is 4 + 17 = 21. The operators above 8, and the
		// 99 of an unknown operator, stay as they are.
		EXPECT_EQ(Choice(Make(c.dest, c.op, c.value, "b")), withBlock) << c.dest << " " << c.op;
	}
	SCRIPT_PROG_USE_BYTECODE = 1;
	EXPECT_EQ(Choice(Make("x", "+=", "x*2", "b")), 21);
	EXPECT_EQ(Choice(Make("a", "++", nullptr, "b")), 11);
	OperationScaned generic = Make("x", "=", "x", "b");
	// The generic mark wins over operator, block and flag: without it, x = x with a block would be
	// 1 + 17 = 18.
	generic.isGeneric = 1;
	EXPECT_EQ(Choice(generic), 9);
	SCRIPT_PROG_USE_BYTECODE = 0;
	EXPECT_EQ(Choice(generic), 9);
}

// Runs the handlers and checks both the index chosen and the value stored, with the same rounding
// rules as the tree stores.
TEST_F(Handlers, Stores) {
	int32_t* t = (int32_t*)L("t").intData;
	float* u = (float*)L("u").floatData;
	// int variable: float add, truncated once; int table: the value truncated first
	L("a").intValue = -5;
	gValue = 2.9f;
	OperationScaned s1 = Make("a", "+=", "x*2", "c");
	Run(s1);
	EXPECT_EQ(s1.handlerIndex, 38);
	// -5 + 2.9 = -2.1 truncates to -2; the table element below gets -5 + 2 = -3.
	EXPECT_EQ(L("a").intValue, -2);
	t[1] = -5;
	OperationScaned s2 = Make("t[a+3]", "+=", "x*2", "cs");
	// For a table, destAddress points at the variable's data pointer, not at the data, so the
	// handler reads the pointer when it runs.
	s2.destAddress = &L("t").intData;
	gIndex = 1;
	Run(s2);
	EXPECT_EQ(s2.handlerIndex, 45);
	EXPECT_EQ(t[1], -3);
	// 16,777,217 += 0 through handlers 3 and 38; ++ through 11
	for (const char* pieces : {"", "c"}) {
		L("a").intValue = 16777217;
		gValue = 0.0f;
		L("y").floatValue = 0.0f;
		OperationScaned s = Make("a", "+=", "y*2", pieces);
		Run(s);
		// An empty pieces string means no value code, hence the interpreted handler 3. Both routes
		// add in float and lose the last unit of 16777217, while the increment below is done in
		// int and keeps it.
		EXPECT_EQ(s.handlerIndex, pieces[0] ? 38 : 3);
		EXPECT_EQ(L("a").intValue, 16777216);
	}
	L("a").intValue = 16777217;
	OperationScaned inc = Make("a", "++", nullptr);
	Run(inc);
	EXPECT_EQ(inc.handlerIndex, 11);
	EXPECT_EQ(L("a").intValue, 16777218);
	L("a").intValue = INT_MAX;
	// The statement is run again as it is; the increment wraps from INT_MAX to INT_MIN.
	Run(inc);
	EXPECT_EQ(L("a").intValue, INT_MIN);
	// char 250 += 10 wraps to 4 (computed value and plain int value); t[i] -= 2.7 on 5 gives 3
	char* chars = L("s").charData;
	chars[2] = (char)250;
	gValue = 10.0f;
	gIndex = 2;
	// The variable a holds INT_MIN here, so a+3 is far outside the table. Reaching chars[2] shows
	// that the index came from IndexCode.
	OperationScaned s3 = Make("s[a+3]", "+=", "x*2", "cs");
	s3.destAddress = &L("s").charData;
	Run(s3);
	EXPECT_EQ(s3.handlerIndex, 44);
	EXPECT_EQ((uint8_t)chars[2], 4);
	chars[2] = (char)250;
	L("b").intValue = 10;
	OperationScaned s4 = Make("s[a+3]", "+=", "b", "s");
	s4.destAddress = &L("s").charData;
	Run(s4);
	EXPECT_EQ(s4.handlerIndex, 50);
	EXPECT_EQ((uint8_t)chars[2], 4);
	t[2] = 5;
	gValue = 2.7f;
	OperationScaned s5 = Make("t[a+3]", "-=", "x*2", "cs");
	s5.destAddress = &L("t").intData;
	Run(s5);
	EXPECT_EQ(s5.handlerIndex, 48);
	// The value is truncated before the subtraction: 5 - 2 = 3, where 5 - 2.7 = 2.3 would have
	// given 2.
	EXPECT_EQ(t[2], 3);
	// plain value and plain index: no code runs
	L("x").floatValue = 6.5f;
	L("a").intValue = 3;
	gCodeRuns = 0;
	OperationScaned s6 = Make("u[a]", "=", "x", "cs");
	s6.destAddress = &L("u").floatData;
	Run(s6);
	EXPECT_EQ(s6.handlerIndex, 37);
	// gIndex is still 2, so a store in u[3] shows that the index was read straight from a.
	EXPECT_EQ(u[3], 6.5f);
	EXPECT_EQ(gCodeRuns, 0);
	// a structure field of element i, at destAddress + 4 i structStride
	Variable& lb = L("lb");
	// The stride counts 4-byte units, so element i starts at 4 * i * stride bytes. body is the
	// entry at index 3 of structDefs.
	const int stride = p->structDefs[3].structSize / 4;
	gIndex = 2;
	gValue = 2.9f;
	OperationScaned s7 = Make("lb[a+1].a", "+=", "x*2", "cs");
	// For a structure field, destAddress is the address of the field in element 0 itself, without
	// the extra pointer level of the tables. Field b lies 4 bytes further, as s8 shows.
	s7.destAddress = lb.intData;
	s7.structStride = stride;
	((int32_t*)lb.intData)[2 * stride] = -5;
	Run(s7);
	EXPECT_EQ(s7.handlerIndex, 64);
	EXPECT_EQ(((int32_t*)lb.intData)[2 * stride], -2) << "int fields add in float";
	OperationScaned s8 = Make("lb[a+1].b", "=", "a", "s");
	s8.destAddress = (char*)lb.floatData + 4;
	s8.structStride = stride;
	L("a").intValue = 7;
	Run(s8);
	EXPECT_EQ(s8.handlerIndex, 69);
	EXPECT_EQ(((float*)lb.floatData)[2 * stride + 1], 7.0f);
	// interpreted forms
	L("x").floatValue = 1.0f;
	OperationScaned s9 = Make("t[a-7]", "-=", "x/2", "");
	// Set after the tree was built: a-7 is evaluated when the statement runs and gives index 0.
	L("a").intValue = 7;
	t[0] = 1;
	Run(s9);
	EXPECT_EQ(s9.handlerIndex, 8);
	EXPECT_EQ(t[0], 1) << "1 - trunc(0.5)";
	L("b").intValue = 1;
	OperationScaned s10 = Make("b", "-=", "x/2", "");
	Run(s10);
	// The same subtraction on a plain variable gives 0 instead of 1, because here 1 - 0.5 = 0.5 is
	// truncated as a whole.
	EXPECT_EQ(L("b").intValue, 0) << "trunc(1 - 0.5)";
	EXPECT_FALSE(ScriptFaulted());
}

// Indices from generated code are checked like those from trees: one below the table and the first
// one past it must both fault and store nothing.
TEST_F(Handlers, IndicesAreChecked) {
	int32_t* t = (int32_t*)L("t").intData;
	for (int32_t index : {-1, 5}) {
		for (const char* value : {"x*2", "a"}) { // handlers 21 and 27
			ScriptClearFault();
			gIndex = index;
			gValue = 9.0f;
			OperationScaned s = Make("t[a+1]", "=", value, "cs");
			s.destAddress = &L("t").intData;
			Run(s);
			EXPECT_TRUE(ScriptFaulted()) << index << " " << value;
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, 42);
		}
		ScriptClearFault();
		OperationScaned f = Make("lb[a+1].a", "=", "x*2", "cs");
		f.destAddress = L("lb").intData;
		f.structStride = p->structDefs[3].structSize / 4;
		// lb has three elements, so its first index past the end is 3 rather than the 5 of t.
		gIndex = index == 5 ? 3 : -1;
		Run(f);
		EXPECT_TRUE(ScriptFaulted()) << index;
	}
	// A refused store of gValue would have left a 9 in one of these elements.
	for (int k = 0; k < 5; k++) EXPECT_EQ(t[k], 0);
	for (int k = 0; k < L("lb").dataBytes / 4; k++) EXPECT_EQ(((int32_t*)L("lb").intData)[k], 0);
	// a null data pointer
	ScriptClearFault();
	gIndex = 0;
	OperationScaned n = Make("t[a+1]", "=", "x*2", "cs");
	void* none = nullptr;
	// Index 0 is valid and destAddress itself is not null; it is the data pointer behind it that
	// is, which the handler has to notice before it stores.
	n.destAddress = &none;
	Run(n);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
}

TEST_F(Handlers, CharPointerStatements) {
	struct Case {
		const char* text;
		int32_t size; // 0: null pointer
	};
	// The name must be exactly malloc in lower case, and its argument is evaluated: 2*8+1 is 17.
	// Zero, negative sizes and anything above 16777216 leave the string null with capacity 0.
	const Case cases[] = {{"mallo", 0},
	                      {"Malloc(16)", 0},
	                      {"malloc(16)", 16},
	                      {"malloc(2*8+1)", 17},
	                      {"malloc(0)", 0},
	                      {"malloc(-4)", 0},
	                      {"malloc(16777216)", 16777216},
	                      {"malloc(16777217)", 0},
	                      {"calloc(16)", 0}};
	// A writable array, since destText is not const. The code names local 8, s.
	char dest[] = "V\x88"; // s
	for (const Case& c : cases) {
		OperationScaned s{};
		s.statementKind = TYPE_OPERATION;
		s.operatorText = const_cast<char*>("=");
		s.destText = dest;
		s.valueText = const_cast<char*>(c.text);
		m->SetCodePointer(&s);
		// A plain = without a value tree leads to handler 10, which works from destText and
		// valueText.
		ASSERT_EQ(s.handlerIndex, 10);
		array_fnops_code[10](&s);
		Variable& v = L("s");
		EXPECT_EQ(v.charData != nullptr, c.size > 0) << c.text;
		EXPECT_EQ(v.charCapacity, c.size) << c.text;
		if (c.size > 0) {
			// Writing every byte of the stated capacity lets a memory checker notice an allocation
			// shorter than charCapacity.
			std::memset(v.charData, 'q', (size_t)c.size); // the whole capacity is writable
			EXPECT_EQ(v.charOwned, 2) << "allocated by the script";
		}
	}
	// a global through "G"; the replaced buffer is freed (the leak checker sees it otherwise)
	p->NewVarGlobale(ScriptStrDup("gs"), VAR_STRING);
	// main took its count of globals in SetUp. It must be refreshed, because gs, global 3, was
	// added afterwards.
	m->globalCount = p->globalCount;
	char* block = m->CharPtrEvalueSymbolicExpression("malloc(8)", 0, 9);
	ASSERT_NE(block, nullptr);
	// The variable takes the pointer itself, not a copy, so from here on the buffer is freed by
	// the program and not by the test.
	m->AffectationCharPtr("G\x83", block, 8);
	EXPECT_EQ(p->globals[3].charData, block);
	m->AffectationCharPtr("G\x83", m->CharPtrEvalueSymbolicExpression("malloc(4)", 0, 9), 4);
	EXPECT_EQ(p->globals[3].charCapacity, 4);
	EXPECT_EQ(m->CharPtrEvalueSymbolicExpression("mall", 0, 4), nullptr);
}

// [SECTION] Whole functions: read, compiled, run

struct Programs : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		p = NewScriptProgram();
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// LOOP with the given body, read and compiled
	Fonction* Load(std::initializer_list<const char*> body) {
		// Replaces the program of SetUp or of the previous Load, so a Fonction pointer returned
		// earlier is no longer valid.
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		std::string t = "{\r\nvoid LOOP()\r\n{\r\n";
		for (const char* l : body) t += std::string(l) + "\r\n";
		t += "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		// The first debug string is added to the failure message, and the list may be empty, hence
		// the null test.
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << (list_debug_strings.First ? list_debug_strings.First->value : "");
		Fonction* f = p->LOOP;
		if (!f) return nullptr;
		f->globalCount = p->globalCount;
		// The result is not checked here, because some tests load a body that must fail to
		// compile. They read compileFailed instead.
		f->Compile();
		return f;
	}
};

TEST_F(Programs, CompiledStatements) {
	const NativeRoad interpreted(false); // the handlers of the interpreted compile
	Fonction* f = Load({"int i;", "float x;", "float y;", "i++;", "x *= y+1;", "for (i=0;i<9;i+=4)", "{", "}",
	                    "for (i=9;i>0;i-=3)", "{", "}", "for (i=0;i<99;i+=12)", "{", "}"});
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(list_debug_strings.nb, 0) << list_debug_strings.First->value;
	// Declarations take no statement, so i++ is statement 0. Each loop takes two, its head and its
	// end, which puts the heads at 2, 4 and 6.
	const OperationScaned* s = f->statements;
	EXPECT_STREQ(s[0].operatorText, "+=");
	EXPECT_STREQ(s[0].valueText, "1");
	EXPECT_EQ(s[0].handlerIndex, 3);
	EXPECT_STREQ(s[1].operatorText, "=");
	// The right side is wrapped before it is multiplied: with x = 2 and y = 3 the result is
	// 2*(3+1) = 8, not 2*3+1 = 7.
	EXPECT_STREQ(s[1].valueText, "V\x81*(V\x82+1)") << "(x)*(y+1)";
	EXPECT_EQ(s[2].step, 4);
	// The step keeps the sign of the operator, so i-=3 is stored as -3.
	EXPECT_EQ(s[4].step, -3);
	EXPECT_EQ(s[6].step, 12);
	EXPECT_EQ(s[1].byteCode, nullptr);
	EXPECT_EQ(array_fnops, array_fnops_code);
	EXPECT_EQ(f->codeArea, nullptr);
	for (int k = 0; k < f->statementCount; k++)
		if (s[k].statementKind == TYPE_OPERATION) {
			EXPECT_EQ(s[k].handler, array_fnops_code[s[k].handlerIndex]);
		}
}

TEST_F(Programs, ControlFlow) {
	struct Case {
		std::initializer_list<const char*> body;
		// The value of intExecute, so a float result is truncated: -2.9 returns -2. The final
		// value of a loop variable depends on the limit: a loop up to the variable n = 10 leaves i
		// at 9, one up to the literal 10 leaves it at 10. The switch on 2 falls through from case
		// 2 into case 3 and returns 10 + 100.
		int32_t result;
	};
	const Case cases[] = {
	    {{"int i;", "int n;", "n = 10;", "for (i=0;i<n;i++)", "{", "}", "return i;"}, 9},
	    {{"int i;", "for (i=0;i<10;i++)", "{", "}", "return i;"}, 10},
	    {{"int i;", "int s;", "for (i=0;i<5;i++)", "{", "s += i;", "}", "return s;"}, 10},
	    // a fixed loop keeps its count when the limit changes; a fast one does not
	    {{"int i;", "int n;", "int k;", "n = 4;", "for (i=0;i<n;i++)", "{", "n = 8;", "k++;", "}", "return k;"}, 4},
	    {{"int i;", "int n;", "int k;", "int z;", "n = 4;", "for (i=z;i<n;i++)", "{", "n = 8;", "k++;", "}",
	      "return k;"},
	     8},
	    {{"int i;", "int n;", "int k;", "n = 4;", "for (i=0;i<n;i+=2)", "{", "k++;", "}", "return k;"}, 2},
	    {{"int x;", "int y;", "x = 1;", "if (x==1)", "{", "y = 2;", "}", "else", "{", "y = 3;", "}", "return y;"}, 2},
	    {{"int x;", "int y;", "x = 5;", "if (x==1)", "{", "y = 2;", "}", "else", "{", "y = 3;", "}", "return y;"}, 3},
	    {{"int i;", "while (i<5)", "{", "i++;", "}", "return i;"}, 5},
	    // x ends at 2.5; the int evaluator truncates each float operand: 2 * 2
	    {{"float x;", "while (x<2.5)", "{", "x += 0.5;", "}", "return x*2;"}, 4},
	    {{"float x;", "float y;", "y = 2.5;", "while (x<y)", "{", "x += 0.5;", "}", "return x*4;"}, 8},
	    {{"int i;", "int j;", "int s;", "for (i=0;i<3;i++)", "{", "for (j=0;j<4;j++)", "{", "s++;", "}", "}",
	      "return s;"},
	     12},
	    {{"int v;", "int r;", "v = 2;", "switch (v)", "{", "case 1:", "r += 1;", "case 2:", "r += 10;",
	      "case 3:", "r += 100;", "break;", "case 4:", "r += 1000;", "}", "return r;"},
	     110},
	    {{"int v;", "int r;", "v = 9;", "switch (v)", "{", "case 1:", "r = 1;", "break;", "}", "return r;"}, 0},
	    {{"int i;", "for (i=0;i<10;i++)", "{", "if (i==3)", "{", "break;", "}", "}", "return i;"}, 3},
	    // a general loop whose condition is not on its variable; one past 2^24, compared as floats as the
	    // tree evaluator does (16777219 rounds to 16777220)
	    {{"int i;", "int k;", "for (i=0;k<3;i+=2)", "{", "k++;", "}", "return i*10+k;"}, 63},
	    {{"int i;", "int k;", "k = 5;", "for (i=0;k<3;i++)", "{", "k++;", "}", "return k;"}, 5},
	    {{"int i;", "int k;", "int n;", "n = 3;", "for (i=0;k<n;i+=2)", "{", "k++;", "}", "return i*10+k;"}, 63},
	    {{"int i;", "int n;", "for (i=16777216;i<16777220;i++)", "{", "n++;", "}", "return n;"}, 3},
	    {{"int i;", "break;", "i = 4;", "return i;"}, 4},
	    {{"int a;", "int b;", "a = 7;", "b = 0;", "return a/b;"}, 999999},
	    {{"float x;", "x = -2.9;", "return x;"}, -2},
	    {{}, 0},
	};
	for (const Case& c : cases) {
		Fonction* f = Load(c.body);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(list_debug_strings.nb, 0) << *c.body.begin() << ": " << list_debug_strings.First->value;
		EXPECT_EQ(f->intExecute(nullptr, nullptr), c.result) << (c.body.size() ? *(c.body.end() - 2) : "empty");
		EXPECT_FALSE(ScriptFaulted());
	}
	Fonction* f = Load({"float x;", "x = 7;", "return x/2;"});
	// The same function form read as a float keeps the fraction of 7/2.
	EXPECT_EQ(f->floatExecute(nullptr, nullptr), 3.5f);
	// locals start again at every run
	f = Load({"int k;", "k++;", "return k;"});
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 1);
	EXPECT_EQ(f->Execute(nullptr, nullptr), 1);
}

TEST_F(Programs, FaultsAndRefusals) {
	Fonction* f = Load({"int t[3];", "int k;", "t[5] = 1;", "k = 7;", "return k;"});
	ASSERT_NE(f, nullptr);
	// The store into t[5] of a three-element table stops the function, so k = 7 is never reached
	// and 0 comes back.
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 0) << "a fault ends the run";
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, "LOOP");
	ScriptClearFault();
	f = Load({"vector v;", "int k;", "v++;", "k = 1;"});
	ASSERT_NE(f, nullptr);
	// v is a structure, so v++ is refused. The function object still exists, but it is marked as
	// failed, and running it gives 0 without executing anything.
	EXPECT_EQ(f->compileFailed, 1);
	EXPECT_NE(std::string(list_debug_strings.First->value).find("invalid operator...structure used as numerical"),
	          std::string::npos);
	EXPECT_EQ(f->statements[1].valueTree, nullptr) << "later statements stay uncompiled";
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 0);
	// more than 16 nested loops
	std::vector<std::string> lines = {"int i;"};
	// Seventeen nested loops, one more than the limit. The program is built here by hand because
	// Load takes a fixed list of lines.
	for (int k = 0; k < 17; k++) lines.insert(lines.end(), {"while (i<1)", "{"});
	for (int k = 0; k < 17; k++) lines.push_back("}");
	std::string t = "{\r\nvoid LOOP()\r\n{\r\n";
	for (const std::string& l : lines) t += l + "\r\n";
	t += "}\r\n}\r\n";
	DeleteScriptProgram(p);
	p = NewScriptProgram();
	// Drops the message of the refused v++, so that the first entry below belongs to this compile.
	CleanDebug();
	file.SetText(t.c_str(), t.size());
	p->ReadProgramFromFile(&file);
	ASSERT_NE(p->LOOP, nullptr);
	EXPECT_FALSE(p->LOOP->Compile());
	EXPECT_NE(std::string(list_debug_strings.First->value).find("Maximum nesting of loops reached."),
	          std::string::npos);
}

} // namespace
