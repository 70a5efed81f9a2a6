// Whole functions compiled for the byte code: what the generators emit, the runs they form, and the
// three roads (tree interpreter, native code, byte code) on a seeded set of generated programs.
#include "script/ByteCode.h"
#include "script/ByteCode_ops.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "RoadPrograms.h"
#include "ScriptTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Road { Tree, Native, ByteCode };

struct ByteCodePrograms : ScriptTest {
	VirtualTextFile file;
	const uint8_t nativeDefault = SCRIPT_PROG_USE_NATIVE;
	void SetUp() override {
		ScriptTest::SetUp();
		p = NewScriptProgram();
	}
	void TearDown() override {
		SCRIPT_PROG_USE_NATIVE = nativeDefault;
		SCRIPT_PROG_USE_BYTECODE = 0;
		ScriptTest::TearDown();
	}
	Fonction* Load(const std::string& body, Road road = Road::ByteCode) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		SCRIPT_PROG_USE_NATIVE = road == Road::Native ? 1 : 0;
		SCRIPT_PROG_USE_BYTECODE = road == Road::ByteCode ? 1 : 0;
		std::string t = "{\r\nvoid LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << (list_debug_strings.First ? list_debug_strings.First->value : "");
		Fonction* f = p->LOOP;
		if (!f) return nullptr;
		f->globalCount = p->globalCount;
		f->Compile();
		return f;
	}
	static Variable& L(Fonction* f, const char* name) { return f->locals[f->QuelleVariable(name)]; }
	// the records of statement k's block
	static std::vector<ByteCodeInstruction> Records(Fonction* f, int k) {
		std::vector<ByteCodeInstruction> out;
		const ByteCodeBlock* b = f->statements[k].byteCode;
		if (b)
			for (int r = 0; r < b->recordCount; r++) out.push_back(b->records[r]);
		return out;
	}
	// the statement whose source text assigns dest
	static int StatementOf(Fonction* f, const char* dest) {
		for (int k = 0; k < f->statementCount; k++)
			if (f->statements[k].destText && std::strcmp(f->statements[k].destText, dest) == 0) return k;
		return -1;
	}
};

const char* DECLARATIONS = "int i;\r\nint n;\r\nint a;\r\nint b;\r\nint c;\r\nfloat x;\r\nfloat y;\r\nfloat f;\r\n"
                           "float g;\r\nint t[6];\r\nfloat u[6];\r\n";

TEST_F(ByteCodePrograms, PlainAssignmentsGenerateExactly) {
	Fonction* f = Load(std::string(DECLARATIONS) + "f = x + y;\r\ng = 7;\r\nf = x / 2.0;\r\ng = 7;\r\nf = 2.0 / x;\r\n"
	                                               "g = 7;\r\nf = sin(3);\r\n");
	ASSERT_NE(f, nullptr);
	ASSERT_GE(f->statementCount, 7);
	std::vector<ByteCodeInstruction> r = Records(f, 0);
	ASSERT_GE(r.size(), 1u);
	EXPECT_EQ(r[0].opcode, BYTECODE_ADDFFF);
	EXPECT_EQ(r[0].op1, &L(f, "f").floatValue) << "straight into the destination";
	EXPECT_EQ(r[0].op2, &L(f, "x").floatValue);
	EXPECT_EQ(r[0].op3, &L(f, "y").floatValue);
	// the whole program is one run in statement 0's block: f = x / 2.0 is its third record
	ASSERT_GE(r.size(), 7u);
	EXPECT_EQ(r[2].opcode, BYTECODE_DIVLITERALFFF);
	float imm;
	std::memcpy(&imm, &r[2].immediate, 4);
	EXPECT_EQ(imm, 2.0f);
	EXPECT_EQ(r[4].opcode, BYTECODE_DIVFFF) << "a constant dividend stays an operand";
	EXPECT_EQ(r[6].opcode, BYTECODE_MOVFI);
	ASSERT_GE(r.size(), 8u);
	EXPECT_EQ(r[7].opcode, BYTECODE_SIN);
	EXPECT_EQ(r[7].op2, r[6].op1);
	EXPECT_EQ(r[7].op1, &L(f, "f").floatValue);
}

TEST_F(ByteCodePrograms, RunsMergeAndEnd) {
	// statements 0-3 set the values; 4, 5 and 6 are complete; 7 adds into x and ends the run
	Fonction* f = Load(std::string(DECLARATIONS) +
	                   "x = 1.5;\r\ny = 2;\r\na = 3;\r\nb = 4;\r\nf = x * y;\r\ng = f - x - 1;\r\nn = a * b;\r\n"
	                   "x += y;\r\nc = a + b;\r\n");
	ASSERT_NE(f, nullptr);
	const OperationScaned* s = f->statements;
	EXPECT_EQ(s[0].statementKind, TYPE_OPGENERATED);
	EXPECT_EQ(s[0].nextStatement, 7);
	for (int k = 1; k < 7; k++) {
		EXPECT_EQ(s[k].statementKind, TYPE_MERGED) << k;
		EXPECT_EQ(s[k].byteCode, nullptr) << k;
	}
	EXPECT_EQ(s[7].statementKind, TYPE_OPERATION) << "+= keeps its kind and its handler adds";
	EXPECT_EQ(s[7].handlerIndex, 21);
	EXPECT_EQ(s[8].statementKind, TYPE_OPGENERATED) << "a complete statement after it starts a new run";
	EXPECT_EQ(f->lastGenerated, 8);
	EXPECT_EQ(f->mergeHead, 8);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "f").floatValue, 3.0f);
	EXPECT_EQ(L(f, "g").floatValue, 0.5f);
	EXPECT_EQ(L(f, "n").intValue, 12);
	EXPECT_EQ(L(f, "x").floatValue, 3.5f);
	EXPECT_EQ(L(f, "c").intValue, 7);
}

TEST_F(ByteCodePrograms, ConditionsGenerate) {
	Fonction* f = Load(std::string(DECLARATIONS) +
	                   "a = 2;\r\nb = 2;\r\nx = 1;\r\ny = 0;\r\nif (a < 3)\r\n{\r\nn = 1;\r\n}\r\n"
	                   "if ((x < y) || (a == b))\r\n{\r\nc = 5;\r\n}\r\nif ((x < y) && (a == b))\r\n{\r\ni = 9;\r\n}\r\n");
	ASSERT_NE(f, nullptr);
	std::vector<int> conditions;
	for (int k = 0; k < f->statementCount; k++)
		if (f->statements[k].statementKind == TYPE_CONDITIONCODE) conditions.push_back(k);
	ASSERT_EQ(conditions.size(), 3u);
	std::vector<ByteCodeInstruction> r = Records(f, conditions[0]);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].opcode, BYTECODE_INFIIN);
	EXPECT_EQ(r[0].immediate, 3u);
	EXPECT_EQ(r[0].op1, f->boolTemps);
	r = Records(f, conditions[1]);
	std::vector<int> ops;
	for (const ByteCodeInstruction& i : r) ops.push_back(i.opcode);
	// the float comparison takes its operands through the float temporaries, and so do ints inside a
	// junction, as the interpreter compares them
	EXPECT_EQ(ops, (std::vector<int>{BYTECODE_MOVFF, BYTECODE_MOVFF, BYTECODE_INF, BYTECODE_MOVFI, BYTECODE_MOVFI,
	                                 BYTECODE_EQUAL, BYTECODE_OR}));
	EXPECT_EQ(r.back().op1, f->boolTemps);
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(L(f, "n").intValue, 1);
	EXPECT_EQ(L(f, "c").intValue, 5);
	EXPECT_EQ(L(f, "i").intValue, 0);
}

TEST_F(ByteCodePrograms, TableStoresAndLoads) {
	Fonction* f = Load(std::string(DECLARATIONS) + "i = 2;\r\na = 41;\r\nt[i] = a;\r\nu[i] += 1.5;\r\nt[i + 1] = t[i] + 1;\r\n"
	                                               "u[i - 1] -= u[i] * 2;\r\n");
	ASSERT_NE(f, nullptr);
	const std::vector<ByteCodeInstruction> r = Records(f, 0);
	std::vector<int> ops;
	for (const ByteCodeInstruction& i : r) ops.push_back(i.opcode);
	// int destinations take the single-precision value truncated, as the interpreter stores them, an
	// int variable's value too
	EXPECT_EQ(ops, (std::vector<int>{BYTECODE_MOVLITERALFI, BYTECODE_MOVIF, BYTECODE_MOVLITERALFI, BYTECODE_MOVIF,
	                                 BYTECODE_MOVFI, BYTECODE_STOREINTDIF, BYTECODE_ADDFLOATDIF, BYTECODE_FINT, BYTECODE_ADDFIF,
	                                 BYTECODE_ADDIII, BYTECODE_STOREINTDIF, BYTECODE_FFLOAT, BYTECODE_MULFIF,
	                                 BYTECODE_MOVII, BYTECODE_SUBIII, BYTECODE_MOVII, BYTECODE_SUBFLOATDIF}));
	ASSERT_EQ(r.size(), ops.size());
	EXPECT_EQ(r[4].op2, &L(f, "a").intValue);
	EXPECT_EQ(r[5].op1, L(f, "t").intData) << "the table's data as it was when generated";
	EXPECT_EQ(r[5].op2, &L(f, "i").intValue);
	EXPECT_EQ(r[5].op3, r[4].op1);
	EXPECT_EQ(r[5].bound, 6);
	EXPECT_EQ(r[7].bound, 6) << "loads carry the bound too";
	f->intExecute(nullptr, nullptr);
	ASSERT_FALSE(ScriptFaulted());
	const int32_t* t = static_cast<const int32_t*>(L(f, "t").intData);
	const float* u = static_cast<const float*>(L(f, "u").floatData);
	EXPECT_EQ(t[2], 41);
	EXPECT_EQ(t[3], 42);
	EXPECT_EQ(u[2], 1.5f);
	EXPECT_EQ(u[1], -3.0f);
}

TEST_F(ByteCodePrograms, AnIndexAtTheBoundFaultsOnBothRoads) {
	for (Road road : {Road::Tree, Road::ByteCode}) {
		ScriptClearFault();
		Fonction* f = Load(std::string(DECLARATIONS) + "i = 6;\r\nx = 2;\r\nu[i] = x;\r\ny = u[i] + 1;\r\n", road);
		ASSERT_NE(f, nullptr);
		f->intExecute(nullptr, nullptr);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << (int)road;
		EXPECT_EQ(L(f, "y").floatValue, 0.0f) << "the run ends at the fault";
	}
}

// What a statement that meets a fault leaves, on every road: an element read outside its table is 0,
// a store outside it changes nothing, the statement finishes and its destination takes the value so
// computed; the statement after it does not run (m stays 0).
TEST_F(ByteCodePrograms, AFaultingStatementFinishesOnEveryRoad) {
	struct Case {
		const char* statement;
		const char* what; // the variable read back: n, x, or an element t0, t1, u1
		float want;
	};
	const Case cases[] = {
	    {"n = t[i] + 1;", "n", 1},
	    {"x = u[i] * 2 + 1;", "x", 1},
	    {"t[0] = t[i] + 5;", "t0", 5},
	    {"u[1] = u[i] - 3;", "u1", -3},
	    {"t[i] = 7;", "t0", 2},
	    {"n += t[i] + 2;", "n", 7},
	    {"x -= u[i] + 0.5;", "x", 1.5f},
	    {"t[1] += t[i] + 4;", "t1", 4},
	    {"n = t[i] + t[i + 1] + 3;", "n", 3},
	    {"n = t[i - 9] + t[i];", "n", 2},
	    {"n = t[i] * 0 + t[0];", "n", 2},
	};
	for (const Case& c : cases)
		for (Road road : {Road::Tree, Road::Native, Road::ByteCode}) {
			ScriptClearFault();
			Fonction* f = Load("int t[4];\r\nfloat u[4];\r\nint i;\r\nint n;\r\nint m;\r\nfloat x;\r\n"
			                   "i = 9;\r\nn = 5;\r\nx = 2;\r\nt[0] = 2;\r\n" +
			                       std::string(c.statement) + "\r\nm = 7;\r\n",
			                   road);
			ASSERT_NE(f, nullptr);
			f->intExecute(nullptr, nullptr);
			const std::string where = std::string(c.statement) + " on road " + std::to_string((int)road);
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << where;
			const int32_t* t = static_cast<const int32_t*>(L(f, "t").intData);
			const float* u = static_cast<const float*>(L(f, "u").floatData);
			const std::string w = c.what;
			const float got = w == "n"    ? (float)L(f, "n").intValue
			                  : w == "x"  ? L(f, "x").floatValue
			                  : w == "t0" ? (float)t[0]
			                  : w == "t1" ? (float)t[1]
			                              : u[1];
			EXPECT_EQ(got, c.want) << where;
			EXPECT_EQ(t[2] | t[3], 0) << where;
			EXPECT_EQ(L(f, "m").intValue, 0) << where << ": the run ends with the statement";
		}
}

// Int literals of every size in every place a literal takes. The interpreters take a value's int
// through its single-precision value (a literal past 2^24 loses its low bits, 2^31 - 1 leaves the
// int range), an index's and the comparison of a condition that is one comparison exactly, and the
// byte code gives their results bit for bit. Native code loads an int exactly (fild) and keeps the
// steps in extended precision: its results are those of the exact literal, which below 2^24 are the
// interpreters' (the agreement rule's named case of exact ints, and nothing else).
TEST_F(ByteCodePrograms, IntLiteralsOfEverySizeInEveryPlace) {
	const int64_t sizes[] = {7,        4194305,    16777215,   16777216,   16777217,  16777219,
	                         33554435, 1073741825, 2147483520, 2147483584, 2147483647};
	// the int of a real value: truncated, the least int outside the int range
	const auto toInt = [](double v) -> int32_t {
		const double t = std::trunc(v);
		return t >= 2147483648.0 || t < -2147483648.0 ? INT32_MIN : (int32_t)t;
	};
	const auto remainder = [](int32_t a, int32_t b) -> int32_t {
		return b == 0 || (a == INT32_MIN && b == -1) ? 0 : a % b;
	};
	const auto bitsOf = [](float v) {
		uint32_t u;
		std::memcpy(&u, &v, 4);
		return u;
	};
	struct Place {
		std::string statement;
		const char* read; // n, x, t1, u1
		uint32_t interpreted, native; // an int, or a float's bits
		bool small = true;            // every int of it exact in a single float when the literal is
	};
	for (const int64_t size : sizes) {
		const std::string l = std::to_string(size), below = std::to_string(size - 1);
		// the literal as the interpreters take it, and as native code does
		const int32_t s = toInt((double)(float)size), e = (int32_t)size;
		const double big = (double)(float)1000000007;
		const std::vector<Place> places = {
		    {"t[1] = " + l + ";", "t1", (uint32_t)s, (uint32_t)e},
		    // an int element adds an int in ints, wrapping, on every road
		    {"t[1] = 5;\r\nt[1] += " + l + ";", "t1", (uint32_t)5 + (uint32_t)s, (uint32_t)5 + (uint32_t)e},
		    {"t[1] = 5;\r\nt[1] -= " + l + ";", "t1", (uint32_t)5 - (uint32_t)s, (uint32_t)5 - (uint32_t)e},
		    {"k = " + l + ";\r\nt[1] = k;", "t1", (uint32_t)s, (uint32_t)e},
		    {"u[1] = " + l + ";", "u1", bitsOf((float)size), bitsOf((float)size)},
		    {"n = " + l + ";", "n", (uint32_t)s, (uint32_t)e},
		    {"n = " + l + " % a;", "n", (uint32_t)remainder(s, 3), (uint32_t)remainder(e, 3)},
		    {"k = 1000000007;\r\nn = k % " + l + ";", "n", (uint32_t)remainder(toInt(big), s),
		     (uint32_t)remainder(1000000007, e), false},
		    {"k = " + l + ";\r\nn = k % a;", "n", (uint32_t)remainder(s, 3), (uint32_t)remainder(e, 3)},
		    {"x = " + l + " / a;", "x", bitsOf((float)((double)(float)size / 3.0)), bitsOf((float)((double)e / 3.0))},
		    {"n = " + l + " / a;", "n", (uint32_t)toInt((float)((double)(float)size / 3.0)),
		     (uint32_t)toInt((double)e / 3.0)},
		    {"n = t[" + l + " % 4];", "n", (uint32_t)(size % 4 == 1 ? 6 : 0), (uint32_t)(size % 4 == 1 ? 6 : 0)},
		    {"if (" + l + " > " + below + ")\r\n{\r\nn = 1;\r\n}", "n", 1u, 1u},
		    // inside a junction the interpreters compare both sides as single floats, native code the ints
		    {"if ((" + l + " > " + below + ") || (x > 100))\r\n{\r\nn = 1;\r\n}", "n",
		     (uint32_t)((float)size > (float)(size - 1)), 1u},
		};
		for (const Place& c : places) {
			uint32_t got[3];
			for (Road road : {Road::Tree, Road::Native, Road::ByteCode}) {
				ScriptClearFault();
				Fonction* f = Load("int t[4];\r\nfloat u[4];\r\nint a;\r\nint k;\r\nint n;\r\nfloat x;\r\n"
				                   "a = 3;\r\nt[1] = 6;\r\n" +
				                       c.statement + "\r\n",
				                   road);
				ASSERT_NE(f, nullptr);
				f->intExecute(nullptr, nullptr);
				EXPECT_FALSE(ScriptFaulted()) << c.statement;
				const std::string r = c.read;
				got[(int)road] = r == "n"    ? (uint32_t)L(f, "n").intValue
				                 : r == "x"  ? bitsOf(L(f, "x").floatValue)
				                 : r == "t1" ? (uint32_t) static_cast<const int32_t*>(L(f, "t").intData)[1]
				                             : bitsOf(static_cast<const float*>(L(f, "u").floatData)[1]);
			}
			EXPECT_EQ(got[0], c.interpreted) << c.statement << " (tree)";
			EXPECT_EQ(got[2], c.interpreted) << c.statement << " (byte code)";
			EXPECT_EQ(got[1], c.native) << c.statement << " (native)";
			const bool isFloat = c.read[0] == 'x' || c.read[0] == 'u';
			EXPECT_TRUE(road_programs::NativeAgrees(isFloat, got[1], got[0], road_programs::ROAD_EXACT_INTS))
			    << c.statement;
			if (size <= 16777216 && c.small) {
				EXPECT_EQ(got[1], got[0]) << c.statement << ": exact in a single float";
			}
		}
	}
}

// [SECTION] The three roads on generated programs

struct Rng {
	uint32_t state;
	uint32_t Next() {
		state = state * 1664525u + 1013904223u;
		return state >> 8;
	}
	int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

struct Expr {
	std::string text;
	double bound = 0;
	bool trig = false;
};

const double A_ = 3, B_ = -2, C_ = 5, X_ = 1.5, Y_ = -0.75, Z_ = 2.25;

Expr Leaf(Rng& g, bool ints) {
	const int pick = ints ? g.Below(2) * 2 : g.Below(5);
	switch (pick) {
		case 0: {
			const char* n[] = {"a", "b", "c"};
			const double v[] = {A_, B_, C_};
			const int k = g.Below(3);
			return {n[k], std::fabs(v[k])};
		}
		case 1: {
			const char* n[] = {"x", "y", "z"};
			const double v[] = {X_, Y_, Z_};
			const int k = g.Below(3);
			return {n[k], std::fabs(v[k])};
		}
		case 3: {
			// a table element: the byte code leaves such statements to the interpreter
			const int k = g.Below(6);
			return {"u[" + std::to_string(k) + "]", std::fabs(0.5 * k - 1)};
		}
		default: {
			const int k = 1 + g.Below(9);
			if (ints || g.Below(2)) return {std::to_string(k), (double)k};
			char b[16];
			std::snprintf(b, sizeof b, "%.2f", k * 0.25);
			return {b, k * 0.25};
		}
	}
}

Expr Make(Rng& g, int depth, bool ints) {
	if (depth <= 1) return Leaf(g, ints);
	const Expr l = Make(g, depth - 1 - g.Below(2), ints);
	const Expr r = Make(g, 1 + g.Below(depth - 1), ints);
	const bool trig = l.trig || r.trig;
	switch (g.Below(ints ? 3 : 8)) {
		case 0: return {"(" + l.text + "+" + r.text + ")", l.bound + r.bound, trig};
		case 1: return {"(" + l.text + "-" + r.text + ")", l.bound + r.bound, trig};
		case 2: return {"(" + l.text + "*" + r.text + ")", l.bound * r.bound, trig};
		case 3: {
			// a divisor that is never 0 nor small
			const char* d[] = {"2", "0.5", "c", "z", "4.00"};
			const double dv[] = {2, 0.5, C_, Z_, 4};
			const int k = g.Below(5);
			return {"(" + l.text + "/" + d[k] + ")", l.bound / dv[k], trig};
		}
		case 4: return {"abs(" + l.text + ")", l.bound, trig};
		case 5: return {"sin(" + l.text + ")", 1.0, true};
		case 6: return {"cos(" + r.text + ")", 1.0, true};
		default: return {"sqrt(abs(" + l.text + "))", std::sqrt(l.bound) + 1, trig};
	}
}

struct Outcome {
	std::vector<float> floats;
	std::vector<int32_t> ints;
	int generated = 0;
};

TEST_F(ByteCodePrograms, TheThreeRoadsAgree) {
	const int programs = 60, perProgram = 20;
	Rng g{2026u};
	int checked = 0, generated = 0, nativeGenerated = 0;
	for (int prog = 0; prog < programs; prog++) {
		std::string body = "int a;\r\nint b;\r\nint c;\r\nfloat x;\r\nfloat y;\r\nfloat z;\r\nfloat u[6];\r\nint i;\r\n"
		                   "int hits;\r\n";
		for (int k = 0; k < perProgram; k++) body += "float r" + std::to_string(k) + ";\r\nint n" + std::to_string(k) + ";\r\n";
		body += "a = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\ny = -0.75;\r\nz = 2.25;\r\n";
		body += "for (i = 0; i < 6; i++)\r\n{\r\nu[i] = i * 0.5 - 1;\r\n}\r\n";
		std::vector<Expr> exprs;
		const char* conds[] = {"a < 3", "(x < y) || (a == b)", "(c > a) && (z >= x)", "b > -2", "y <= x"};
		for (int k = 0; k < perProgram; k++) {
			Expr e;
			do e = Make(g, 1 + g.Below(8), false);
			while (e.text.size() > 200);
			exprs.push_back(e);
			body += "r" + std::to_string(k) + " = " + e.text + ";\r\n";
			if (k % 3 == 1) body += "u[" + std::to_string(k % 6) + "] += r" + std::to_string(k) + ";\r\n";
			Expr ie;
			do ie = Make(g, 1 + g.Below(6), true);
			while (ie.text.size() > 200);
			body += "n" + std::to_string(k) + " = " + ie.text + ";\r\n";
			if (k % 4 == 3) body += std::string("if (") + conds[g.Below(5)] + ")\r\n{\r\nhits = hits + " + std::to_string(k) + ";\r\n}\r\n";
		}
		Outcome out[3];
		for (int road = 0; road < 3; road++) {
			Fonction* f = Load(body, (Road)road);
			ASSERT_NE(f, nullptr);
			for (int k = 0; k < f->statementCount; k++) {
				const int kind = f->statements[k].statementKind;
				out[road].generated += kind == TYPE_OPGENERATED || kind == TYPE_MERGED || kind == TYPE_CONDITIONCODE;
			}
			f->intExecute(nullptr, nullptr);
			ASSERT_FALSE(ScriptFaulted());
			for (int k = 0; k < perProgram; k++) {
				out[road].floats.push_back(L(f, ("r" + std::to_string(k)).c_str()).floatValue);
				out[road].ints.push_back(L(f, ("n" + std::to_string(k)).c_str()).intValue);
			}
			out[road].ints.push_back(L(f, "hits").intValue);
			for (int k = 0; k < 6; k++) out[road].floats.push_back(static_cast<const float*>(L(f, "u").floatData)[k]);
		}
		generated += out[2].generated;
		nativeGenerated += out[1].generated;
		const Outcome &tree = out[0], &native = out[1], &bytes = out[2];
		EXPECT_EQ(bytes.ints, tree.ints) << "program " << prog;
		EXPECT_EQ(native.ints, tree.ints) << "program " << prog;
		for (int k = 0; k < perProgram; k++) {
			const Expr& e = exprs[k];
			EXPECT_EQ(std::memcmp(&bytes.floats[k], &tree.floats[k], 4), 0)
			    << e.text << ": " << bytes.floats[k] << " against " << tree.floats[k];
			const double tolerance = (e.trig ? 1e-5 : 1e-6) * std::fmax(1.0, e.bound) * 4;
			EXPECT_NEAR(native.floats[k], tree.floats[k], tolerance) << e.text;
			checked++;
		}
		for (int k = perProgram; k < perProgram + 6; k++)
			EXPECT_EQ(std::memcmp(&bytes.floats[k], &tree.floats[k], 4), 0) << "u[" << k - perProgram << "]";
	}
	EXPECT_EQ(checked, programs * perProgram);
	EXPECT_GT(generated, programs * perProgram) << "most statements run as byte code";
	EXPECT_GT(nativeGenerated, programs * perProgram) << "and natively on the native road";
}

} // namespace
