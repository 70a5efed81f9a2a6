// The tree interpreter on trees compiled from source expressions, the stores, the conditions, the
// fault record and the bounds of every table kind.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Interpreter : ::testing::Test {
	Program* p = nullptr;
	Fonction* m = nullptr;
	int32_t hostInt = 0;
	int32_t hostInts[4] = {};
	float hostFloats[3] = {};
	int32_t classInts[2] = {};
	float classFloats[2] = {};
	TranslationVars vars[4] = {};
	TranslationClass classes[3] = {};
	std::vector<OpNode*> trees;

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
		p->NewVarGlobale1(ScriptStrDup("gi"), VAR_INT_ARRAY, 4, 1);
		p->NewVarGlobale1(ScriptStrDup("gf"), VAR_FLOAT_ARRAY, 4, 1);
		p->NewStruct("gb", "body", 2);
		m = p->CreateFAnnexes("main", 0);
		for (const char* n : {"a", "b", "c"}) m->NewVar2(ScriptStrDup(n), VAR_INT, 0, 0, nullptr);
		for (const char* n : {"x", "y", "z"}) m->NewVar2(ScriptStrDup(n), VAR_FLOAT, 0, 0, nullptr);
		m->NewVar1(ScriptStrDup("t"), VAR_INT_ARRAY, 5, 1);
		m->NewVar1(ScriptStrDup("u"), VAR_FLOAT_ARRAY, 5, 1);
		m->NewVar2(ScriptStrDup("s"), VAR_STRING, 0, 0, ScriptStrDup("abcd"));
		m->NewStruct(ScriptStrDup("lb"), "body", 3);
		TraitementDefinitionDeParametres(m, "int n, float q");
		m->globalCount = p->globalCount;
		m->hostIntValues = classInts;
		m->hostFloatValues = classFloats;
		m->hostValueCount = 2;
		ScriptSetRunning(m, 42);
	}
	void TearDown() override {
		for (OpNode* t : trees) FreeOpNode(t);
		RS_FreeAll();
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		ActiveDebug(0);
	}
	Variable& L(const char* name) { return m->locals[m->QuelleVariable(name)]; }
	// the optimised tree of a source expression, freed with the fixture
	OpNode* T(const char* source) {
		const std::string coded = m->RecursCompileSymbolicExpression(source);
		OpNode* t = m->NodeRecursEvalueSymbolicExpression(coded.c_str(), 0, (int)coded.size());
		EXPECT_NE(t, nullptr) << source;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		trees.push_back(t);
		return t;
	}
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

TEST_F(Interpreter, Arithmetic) {
	struct Case {
		int32_t a, b;
		const char* source;
		int32_t value;
	};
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
	EXPECT_EQ(F("x%y"), 1.0f);
	L("x").floatValue = 1.0f;
	L("y").floatValue = 0.0f;
	EXPECT_EQ(F("x/y"), INFINITY);
	L("x").floatValue = 10.0f;
	L("y").floatValue = 2.5f;
	L("z").floatValue = 0.5f;
	EXPECT_EQ(F("x-y-z"), 7.0f);
	EXPECT_EQ(F("x-y+z"), 8.0f);
	EXPECT_EQ(F("x*2+sqrt(y*10)"), 25.0f);
	EXPECT_EQ(F("abs(-x)"), 10.0f);
	// float into int: toward zero, NaN the least int
	L("x").floatValue = -2.7f;
	EXPECT_EQ(I("x"), -2);
	L("x").floatValue = NAN;
	EXPECT_EQ(I("x"), INT_MIN);
	EXPECT_EQ(I("(x)+0"), INT_MIN);
	// a char reads unsigned
	L("s").charData[1] = (char)200;
	EXPECT_EQ(I("s[1]"), 200);
	EXPECT_EQ(F("s[1]"), 200.0f);
	// shifts by a count taken modulo 32
	OpNode* shift = new OpNode();
	shift->nodeKind = 42;
	shift->operandA = T("a");
	trees.pop_back();
	shift->operandB = new OpNode();
	shift->operandB->nodeKind = 12;
	shift->operandB->varIndex = 33;
	trees.push_back(shift);
	L("a").intValue = -3;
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
	ScriptClearFault();
	EXPECT_EQ(m->EvalueOpTreeBoolean(C("x<y||t[9]==0")), 1);
	EXPECT_TRUE(ScriptFaulted());
	ScriptClearFault();
	// the quick int kinds compare signed
	L("a").intValue = -1;
	L("b").intValue = 1;
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a<b")), 1);
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a>=b")), 0);
	EXPECT_EQ(m->EvalueOpTreeBooleanQuick(C("a!=b")), 1);
}

TEST_F(Interpreter, Stores) {
	struct Case {
		const char* destination;
		double before; // stored with the int store when integral, else the float store
		float add;
		double after; // read with the int evaluator when integral
	};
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
		const bool integral = c.after == std::floor(c.after);
		if (c.before == std::floor(c.before))
			m->AffectationIntN2((int32_t)c.before, d);
		else
			m->AffectationFloatN2((float)c.before, d);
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
	m->AffectationFloatN("V\x83", 4.5f, nullptr);
	EXPECT_EQ(L("x").floatValue, 4.5f);
	m->AffectationFloatN("V\x80", 4.5f, nullptr);
	EXPECT_EQ(L("a").intValue, 4);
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
	m->AffectationIntN("T\x09", 1, nullptr);
	EXPECT_TRUE(ScriptFaulted());
}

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
	m->params[0].intValue = -1;
	for (const Case& c : cases) {
		for (const char* source : {c.below, c.above}) {
			ScriptClearFault();
			OpNode* d = T(source);
			EXPECT_EQ(m->FloatNodeRecursEvalueSymbolicExpression(d), 0.0f) << source;
			ASSERT_TRUE(ScriptFaulted()) << source;
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, "main");
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR_FAULT_LINE, 42);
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
	m->params[0].intValue = 1;
	EXPECT_EQ(I("hia[n]"), 0);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
	EXPECT_EQ(I("t[9]"), 0);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR_BOUNDS.load(), 1);
}

} // namespace
