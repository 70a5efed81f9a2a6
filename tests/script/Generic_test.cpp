// Generic values: the operators of ScGeneric against formulas written out here, the pool's
// accounting, and generic statements compiled from program texts and run end to end.
#include "base/Matrix.h"
#include "script/DebugLog.h"
#include "script/Methods.h"
#include "script/Handlers.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScGeneric.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "script/Tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The value borrows the caller's floats, so the array must outlive it. Kinds also appear below as
// bare numbers: 0 vector, 1 matrix, 2 scalar, 3 pixel.
ScGeneric Of(uint8_t kind, float* at) {
	ScGeneric g;
	g.kind = kind;
	g.values = at;
	return g;
}

// the row-by-row transform of (x, y, z, 1), written out independently of the operators
void Reference(const float* m, const float* v, float* out) {
	// Elements 12 to 15 are not read and nothing is divided by w, so a matrix with an odd last row
	// still has a plain expected result.
	for (int r = 0; r < 3; r++) out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3];
}

// The operators run here without a statement around them, so the fixture itself puts the pool
// index back to 0 and clears a fault left by an earlier test.
struct Operators : ::testing::Test {
	void SetUp() override {
		ScriptClearFault();
		pos_temp_sc_generic = 0;
	}
	void TearDown() override { ScriptClearFault(); }
};

TEST_F(Operators, MatrixTransformsVectorEitherOrder) {
	float v[3] = {1.5f, -2, 4};
	float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	ScGeneric r = Of(SC_GENERIC_MATRIX, id) * Of(SC_GENERIC_VECTOR, v);
	ASSERT_EQ(r.kind, SC_GENERIC_VECTOR);
	EXPECT_EQ(std::vector<float>(r.values, r.values + 3), std::vector<float>(v, v + 3));
	// Elements 3, 7 and 11 hold the translation: 1.5 + 7 = 8.5, -2 - 3 = -5 and 4 + 0.5 = 4.5.
	float t[16] = {1, 0, 0, 7, 0, 1, 0, -3, 0, 0, 1, 0.5f, 0, 0, 0, 1};
	ScGeneric moved = Of(SC_GENERIC_VECTOR, v) * Of(SC_GENERIC_MATRIX, t);
	EXPECT_FLOAT_EQ(moved.values[0], 8.5f);
	EXPECT_FLOAT_EQ(moved.values[1], -5);
	EXPECT_FLOAT_EQ(moved.values[2], 4.5f);
	// a general matrix: v*m equals m*v, and both equal the written-out transform
	float m[16] = {2, 1, 0, 1, -1, 3, 2, 0, 0.5f, 0, -2, 4, 9, 9, 9, 9};
	float want[3];
	// With this matrix the result is (2, 0.5, -3.25); the first row gives 2*1.5 + 1*-2 + 0*4 + 1 =
	// 2. The row of nines must not show up in it.
	Reference(m, v, want);
	ScGeneric a = Of(SC_GENERIC_VECTOR, v) * Of(SC_GENERIC_MATRIX, m);
	ScGeneric b = Of(SC_GENERIC_MATRIX, m) * Of(SC_GENERIC_VECTOR, v);
	for (int i = 0; i < 3; i++) {
		EXPECT_FLOAT_EQ(a.values[i], want[i]) << i;
		// The two orders must agree to the last bit, while the comparison with the reference
		// allows rounding.
		EXPECT_EQ(a.values[i], b.values[i]) << i;
	}
	EXPECT_EQ(v[0], 1.5f); // operands are never written
}

TEST_F(Operators, ProductOfMatricesAppliesLeftFirst) {
	float A[16] = {0, -1, 0, 2, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
	float B[16] = {2, 0, 1, 0, 0, 1, 0, -4, 1, 0, 3, 0, 0, 0, 0, 1};
	float v[3] = {1, 2, 3};
	float afterA[3], want[3];
	// A turns (1, 2, 3) into (0, 1, 4), and B turns that into (4, -3, 12). B first and then A
	// would give (4, 5, 11), so the test tells the two orders apart.
	Reference(A, v, afterA);
	Reference(B, afterA, want);
	ScGeneric ab = Of(SC_GENERIC_MATRIX, A) * Of(SC_GENERIC_MATRIX, B);
	ASSERT_EQ(ab.kind, SC_GENERIC_MATRIX);
	ScGeneric r = ab * Of(SC_GENERIC_VECTOR, v);
	for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(r.values[i], want[i]) << i;
}

TEST_F(Operators, KindsAndComponents) {
	float v[3] = {2, 3, 4}, w[3] = {5, -1, 0.5f}, p[2] = {10, 20};
	struct Case {
		// The results are computed while the table is built and read later, so their pool floats
		// must stay untouched until the loop is done. That is why nothing resets the pool index in
		// between.
		const char* name;
		ScGeneric result;
		uint8_t kind;
		std::vector<float> values;
	};
	const Case cases[] = {
	    {"v+p", Of(0, v) + Of(3, p), SC_GENERIC_PIXEL, {12, 23}},
	    {"p+v", Of(3, p) + Of(0, v), SC_GENERIC_PIXEL, {12, 23}},
	    {"p-v", Of(3, p) - Of(0, v), SC_GENERIC_PIXEL, {8, 17}},
	    {"v*w component-wise", Of(0, v) * Of(0, w), SC_GENERIC_VECTOR, {10, -3, 2}},
	    {"v/2", Of(0, v) / ScGenericScalar(2), SC_GENERIC_VECTOR, {1, 1.5f, 2}},
	    {"v/w", Of(0, v) / Of(0, w), SC_GENERIC_VECTOR, {0.4f, -3, 8}},
	    {"8/p", ScGenericScalar(8) / Of(3, p), SC_GENERIC_PIXEL, {0.8f, 0.4f}},
	    {"v-1", Of(0, v) - ScGenericScalar(1), SC_GENERIC_VECTOR, {1, 2, 3}},
	    {"-1*v", ScGenericScalar(-1) * Of(0, v), SC_GENERIC_VECTOR, {-2, -3, -4}},
	    // pairs no table defines: the zero vector
	    {"matrix+v", Of(1, v) + Of(0, w), SC_GENERIC_VECTOR, {0, 0, 0}},
	    {"1+v", ScGenericScalar(1) + Of(0, v), SC_GENERIC_VECTOR, {0, 0, 0}},
	    {"v*p", Of(0, v) * Of(3, p), SC_GENERIC_VECTOR, {0, 0, 0}},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(c.result.kind, c.kind) << c.name;
		// The length of the expected list decides how many floats are compared: 2 for a pixel, 3
		// for a vector.
		EXPECT_EQ(std::vector<float>(c.result.values, c.result.values + c.values.size()), c.values) << c.name;
	}
	// Two scalars give a scalar held in the value itself, so the result is read from scalar and
	// not through values.
	ScGeneric s = ScGenericScalar(3) * ScGenericScalar(-2);
	EXPECT_EQ(s.kind, SC_GENERIC_SCALAR);
	EXPECT_EQ(s.scalar, -6);
}

TEST_F(Operators, PoolAccounting) {
	float v[3] = {1, 2, 3}, m[16] = {};
	pos_temp_sc_generic = 0;
	(void)(ScGenericScalar(2) * ScGenericScalar(3));
	// A scalar result takes no pool floats.
	EXPECT_EQ(pos_temp_sc_generic, 0);
	(void)(Of(0, v) + Of(0, v));
	(void)(Of(0, v) * ScGenericScalar(2));
	(void)(Of(0, v) - Of(0, v));
	(void)(Of(1, m) * Of(1, m));
	// Three vector results take 3 floats each and the matrix product takes 16: 9 + 16 = 25.
	EXPECT_EQ(pos_temp_sc_generic, 25);
	// past the pool: a fault, a zeroed scratch outside the pool, the index unchanged
	pos_temp_sc_generic = SC_GENERIC_POOL_FLOATS - 2;
	// Two floats are left and a vector needs three, so this request must fail as a whole and not
	// use up the remainder.
	ScGeneric r = Of(0, v) + Of(0, v);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Generic temporaries exhausted.");
	// The result still points at readable memory, so a caller that has not looked at the fault yet
	// can read its values.
	EXPECT_TRUE(r.values < temp_sc_generic || r.values >= temp_sc_generic + SC_GENERIC_POOL_FLOATS);
	EXPECT_EQ(pos_temp_sc_generic, SC_GENERIC_POOL_FLOATS - 2);
	EXPECT_EQ(r.values[0], 0);
	// outside a statement each use past the pool faults, not only the thread's first
	ScriptClearFault();
	(void)(Of(0, v) + Of(0, v));
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Generic temporaries exhausted.");
}

// [SECTION] Statements run end to end

struct Statements : ::testing::Test {
	// Owned by the fixture and replaced on each load. A function or variable pointer taken from an
	// earlier program is invalid after that.
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[2] = {};
	void SetUp() override {
		// Mode 2 sends the translator's reports to the list, where FirstLog picks them up for the
		// failure messages.
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		p = NewScriptProgram();
		vars[0].type = -1;
		vars[1].type = -1;
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// Joins all the list's entries, not just the first, and skips those that contain the word
	// Missing. An empty result therefore does not prove that the list is empty.
	std::string FirstLog() {
		std::string out;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
			if (!std::strstr(*e, "Missing")) out += std::string(*e) + "; ";
		return out;
	}
	// Builds a new program from the lines, each ended by CR LF, and returns its LOOP function. The
	// previous program is deleted first, so pointers into it must not be used after this call.
	Fonction* Load(std::initializer_list<const char*> lines) {
		std::string text;
		for (const char* l : lines) text += std::string(l) + "\r\n";
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		file.SetText(text.c_str(), text.size());
		// A fatal assertion cannot stand in a function that returns a value, so a failed
		// translation goes on to the return. Callers therefore check the returned pointer before
		// they run it.
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << FirstLog();
		EXPECT_TRUE(p->Prepare(vars, nullptr)) << FirstLog();
		return p->LOOP;
	}
};

// Finds a local by its source name and returns a pointer into the function's own table, or null if
// there is none. Entries without a name are skipped, since strcmp must not get a null.
Variable* Local(Fonction* f, const char* name) {
	for (int k = 0; k < f->localCount; k++)
		if (f->locals[k].name && std::strcmp(f->locals[k].name, name) == 0) return &f->locals[k];
	return nullptr;
}

// the destination kind the front end gave the first generic statement whose target text starts so
int DestinationKind(Fonction* f, const char* target) {
	// A coded target is a letter followed by a byte of 128 plus the index. The cast to unsigned
	// char is needed because plain char may be signed, and such a byte would then compare as
	// negative. Targets are written with the bare index, so "V\x02" means local 2.
	for (int k = 0; k < f->statementCount; k++) {
		const OperationScaned& s = f->statements[k];
		if (s.isGeneric && s.destTree && s.destText && (unsigned char)s.destText[1] >= 128 &&
		    s.destText[0] == target[0] && (unsigned char)s.destText[1] - 128 == target[1])
			return s.destTree->nodeKind;
	}
	return -1;
}

// Each program packs several components into one float by decimal weights, so a single comparison
// checks them all. In the matrix product, 2*100 + 10 + 1*1000 + 1*10000 + 0 = 11210; the 99 stored
// in m2.m[7] beforehand would show if the assignment left an old element in place. The vector with
// pixel case presets c to 7 for the same reason: its expected 0 needs the zeros to be really
// stored.
TEST_F(Statements, ValuesStoredEndToEnd) {
	struct Case {
		const char* name;
		// The statements of LOOP without the braces and the header, which the loop below adds.
		std::initializer_list<const char*> body;
		float result;
	};
	// every matrix starts as the identity, set element by element
	const Case cases[] = {
	    // m1 translates x by 5, m0 scales x by 2: m1*m0 applies m1 first, so x' = 2x + 10
	    {"matrix product",
	     {"matrix m0;", "matrix m1;", "matrix m2;", "m0.m[0] = 2;", "m0.m[5] = 1;", "m0.m[10] = 1;", "m0.m[15] = 1;",
	      "m1.m[0] = 1;", "m1.m[5] = 1;", "m1.m[10] = 1;", "m1.m[15] = 1;", "m1.m[3] = 5;", "m2.m[7] = 99;",
	      "m2 = m1*m0;", "return m2.m[0]*100+m2.m[3]+m2.m[15]*1000+m2.m[5]*10000+m2.m[7];"},
	     11210},
	    // x' = x + y + 10 reads the old v: (1, 2, 3) gives (13, 2, 3)
	    {"v = m*v",
	     {"vector v;", "matrix m;", "m.m[0] = 1;", "m.m[1] = 1;", "m.m[3] = 10;", "m.m[5] = 1;", "m.m[10] = 1;",
	      "v.x = 1;", "v.y = 2;", "v.z = 3;", "v = m*v;", "return v.x*100+v.y*10+v.z;"},
	     1323},
	    {"a-b-c",
	     {"vector a;", "vector b;", "vector c;", "vector r;", "a.x = 10;", "a.y = 20;", "b.x = 1;", "b.y = 2;",
	      "c.x = 3;", "c.y = 4;", "r = a-b-c;", "return r.x*100+r.y;"},
	     (10 - 1 - 3) * 100 + (20 - 2 - 4)},
	    {"a-b+c",
	     {"vector a;", "vector b;", "vector c;", "vector r;", "a.x = 10;", "a.y = 20;", "b.x = 1;", "b.y = 2;",
	      "c.x = 3;", "c.y = 4;", "r = a-b+c;", "return r.x*100+r.y;"},
	     (10 - 1 + 3) * 100 + (20 - 2 + 4)},
	    {"dot and cross",
	     {"vector a;", "vector b;", "vector c;", "float d;", "a.x = 1;", "a.y = 2;", "a.z = 3;", "b.x = 4;", "b.y = 5;",
	      "b.z = 6;", "d = a|b;", "c = a^b;", "return d*1000+c.x*100+c.y*10+c.z;"},
	     // (1,2,3).(4,5,6) = 32; (1,2,3)x(4,5,6) = (-3, 6, -3)
	     32000 - 300 + 60 - 3},
	    {"vector with pixel",
	     {"vector a;", "pixel p;", "vector c;", "float d;", "a.x = 1;", "a.y = 2;", "a.z = 3;", "p.x = 4;", "p.y = 5;",
	      "c.x = 7;", "c.y = 7;", "c.z = 7;", "d = a|p;", "c = p^a;", "return d+c.x+c.y+c.z;"},
	     0},
	    {"pixel arithmetic",
	     {"pixel p;", "pixel q;", "vector a;", "p.x = 6;", "p.y = 8;", "q.x = 2;", "q.y = 4;", "a.x = 1;", "a.y = 1;",
	      "p = p/q+a;", "return p.x*10+p.y;"},
	     (3 + 1) * 10 + (2 + 1)},
	    {"unary minus and scalar quotient",
	     {"vector a;", "vector r;", "a.x = 4;", "a.y = -6;", "a.z = 8;", "r = -a/2;", "return r.x*100+r.y*10+r.z;"},
	     -200 + 30 - 4},
	};
	// The steps of Load are repeated here because this function returns nothing and can use fatal
	// assertions: a case that does not translate stops the test before LOOP is run.
	for (const Case& c : cases) {
		std::vector<const char*> lines = {"{", "void LOOP()", "{"};
		lines.insert(lines.end(), c.body.begin(), c.body.end());
		lines.push_back("}");
		lines.push_back("}");
		std::string text;
		for (const char* l : lines) text += std::string(l) + "\r\n";
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		file.SetText(text.c_str(), text.size());
		ASSERT_TRUE(p->ReadProgramFromFile(&file)) << c.name << FirstLog();
		ASSERT_TRUE(p->Prepare(vars, nullptr)) << c.name << FirstLog();
		EXPECT_FLOAT_EQ(p->LOOP->floatExecute(nullptr, nullptr), c.result) << c.name << FirstLog();
		// A fault can leave a plausible number behind, so the absence of one is checked apart from
		// the result.
		EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr) << c.name;
	}
}

TEST_F(Statements, DestinationKindsFromTheTypeEvaluator) {
	// Locals are numbered in the order of their declaration: a is 0, p is 1, m is 2, x is 3 and y
	// is 4. The coded targets below depend on that order, so a new declaration belongs after
	// these.
	Fonction* f = Load({"{",
	                    "void set(vector w, pixel q)",
	                    "{",
	                    "w = w*2;",
	                    "q = q/q;",
	                    "}",
	                    "void LOOP()",
	                    "{",
	                    "vector a;",
	                    "pixel p;",
	                    "matrix m;",
	                    "float x;",
	                    "float y;",
	                    "m = m*m;",
	                    "a = a/a;",
	                    "p = p/p;",
	                    "a = a/2;",
	                    "x = a|a;",
	                    "y = a|a;",
	                    "a.x = 1;",
	                    "a.y = 2;",
	                    "a.z = 3;",
	                    "p.x = 3;",
	                    "p.y = 5;",
	                    "x = a|a;",
	                    "x = (a|a)*(a|a)/3;",
	                    "y = -(a|a)*(a|a)/3;",
	                    "set(a, p);",
	                    "return a.x*100+a.y*10+a.z;",
	                    "}",
	                    "}"});
	ASSERT_TRUE(f);
	// The function set doubles its parameter w, and the caller's vector changes with it: (1, 2, 3)
	// becomes (2, 4, 6), hence 246. Without the write through the parameter the result would be
	// 123.
	EXPECT_FLOAT_EQ(f->floatExecute(nullptr, nullptr), 246) << FirstLog();
	// a float destination keeps the truncated int: 14 / 3 * 14 = 65.33, and -65.33 gives -65
	const Variable* x = Local(f, "x");
	const Variable* y = Local(f, "y");
	ASSERT_TRUE(x && y);
	EXPECT_NEAR(x->floatValue, 14.0f / 3 * 14, 1e-4);
	EXPECT_EQ(x->intValue, 65);
	EXPECT_EQ(y->intValue, -65);
	EXPECT_EQ(DestinationKind(f, "V\x02"), 2);  // matrix into a local
	EXPECT_EQ(DestinationKind(f, "V\x00"), 1);  // vector quotients into a local vector
	EXPECT_EQ(DestinationKind(f, "V\x01"), 12); // pixel / pixel
	Fonction* set = nullptr;
	// Functions other than LOOP are reached through this linked list; set is looked up by name, so
	// its place in the list does not matter.
	for (Fonction* g = p->annexHead; g; g = g->next)
		if (g->name && std::strcmp(g->name, "set") == 0) set = g;
	ASSERT_TRUE(set);
	// The same value kinds get other destination kinds when the target is a parameter: 9 and 14
	// here, against 1 and 12 for the local vector and pixel.
	EXPECT_EQ(DestinationKind(set, "P\x00"), 9);
	EXPECT_EQ(DestinationKind(set, "P\x01"), 14);
}

// The scalar part of a statement calls a function that runs generic statements of its own: the
// caller's cross product, already formed in the pool, survives.
TEST_F(Statements, InnerStatementsKeepTheCallersTemporaries) {
	Fonction* f = Load({"{",
	                    "float k(float n)",
	                    "{",
	                    "vector t;",
	                    "vector u;",
	                    "u.x = 9;",
	                    "u.y = 9;",
	                    "u.z = 9;",
	                    "t = u*2+u;",
	                    "t = t*u;",
	                    "return n;",
	                    "}",
	                    "void LOOP()",
	                    "{",
	                    "vector a;",
	                    "vector b;",
	                    "vector c;",
	                    "a.x = 1;",
	                    "a.y = 2;",
	                    "a.z = 3;",
	                    "b.x = 4;",
	                    "b.y = 5;",
	                    "b.z = 6;",
	                    "c = (a^b)*k(1);",
	                    "return c.x*100+c.y*10+c.z;",
	                    "}",
	                    "}"});
	ASSERT_TRUE(f);
	// The cross product is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3), and k(1) returns 1, so
	// the product leaves it unchanged. The statements inside k form vectors of nines and larger;
	// if they reused the caller's floats, those values would appear here.
	EXPECT_FLOAT_EQ(f->floatExecute(nullptr, nullptr), -300 + 60 - 3) << FirstLog();
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);
}

// 70 matrix products need 1,120 pool floats: a fault and a zero value, nothing past the pool
TEST_F(Statements, PoolExhaustionIsAFault) {
	std::string product = "n = m";
	// The text starts with one m, so 70 more factors make 70 products of 16 floats each.
	for (int k = 0; k < 70; k++) product += "*m";
	product += ";";
	Fonction* f = Load({"{", "void LOOP()", "{", "matrix m;", "matrix n;", "m.m[0] = 1;", "n.m[0] = 5;",
	                    product.c_str(), "return n.m[0];", "}", "}"});
	ASSERT_TRUE(f);
	f->floatExecute(nullptr, nullptr);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Generic temporaries exhausted.");
	const Variable* n = Local(f, "n");
	ASSERT_TRUE(n);
	// The element was set to 5 before the statement, so the 0 shows that the zero value was stored
	// and the old one not kept.
	EXPECT_EQ(((const float*)n->floatData)[0], 0);
	// The index is back at its start although the statement failed, so a later statement has the
	// whole pool again.
	EXPECT_EQ(pos_temp_sc_generic, 0);
	// the statement's exhaustion ends with it: the operators past the pool on this thread fault again
	ScriptClearFault();
	float v[3] = {1, 2, 3};
	pos_temp_sc_generic = SC_GENERIC_POOL_FLOATS - 2;
	(void)(Of(0, v) + Of(0, v));
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Generic temporaries exhausted.");
	// No statement surrounds the operator above, so the index is put back by hand.
	pos_temp_sc_generic = 0;
}

// Destinations inside structures and arrays write their own words only; a subscript past the
// elements records the fault and copies nothing.
TEST_F(Statements, DestinationsStayInsideTheirStorage) {
	// In words, the structure holds a at 0 to 15, mm at 16 to 31 and b at 32. Values are placed in
	// words 15 and 32, directly beside the matrix, so a store that is one word off on either side
	// is seen.
	Fonction* f = Load({"{",
	                    "struct S",
	                    "{",
	                    "float a[16];",
	                    "matrix mm;",
	                    "float b;",
	                    "}",
	                    "void setp(vector w)",
	                    "{",
	                    "w = w*3;",
	                    "}",
	                    "void LOOP()",
	                    "{",
	                    "struct S s;",
	                    "matrix m;",
	                    "vector va[3];",
	                    "vector a;",
	                    "pixel pa[2];",
	                    "pixel q;",
	                    "m.m[0] = 2;",
	                    "m.m[3] = 7;",
	                    "s.b = 4;",
	                    "s.a[15] = 6;",
	                    "s.mm = m*m;",
	                    "a.x = 1;",
	                    "a.y = 2;",
	                    "a.z = 3;",
	                    "va[2] = a*2;",
	                    "q.x = 5;",
	                    "q.y = 6;",
	                    "pa[1] = q;",
	                    "setp(va[1]);",
	                    "return 1;",
	                    "}",
	                    "}"});
	ASSERT_TRUE(f);
	EXPECT_FLOAT_EQ(f->floatExecute(nullptr, nullptr), 1) << FirstLog();
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);
	const Variable* s = Local(f, "s");
	ASSERT_TRUE(s);
	const float* w = (const float*)s->floatData;
	// m*m with m0 = 2, m3 = 7: element 0 is 4, element 3 is 2*7 = 14; words 0..15 and 32 untouched
	EXPECT_EQ(w[15], 6);
	// Word 16 is element 0 of mm and word 19 is its element 3.
	EXPECT_EQ(w[16], 4);
	EXPECT_EQ(w[19], 14);
	EXPECT_EQ(w[32], 4);
	const Variable* va = Local(f, "va");
	ASSERT_TRUE(va);
	const float* v = (const float*)va->floatData;
	// The six leading zeros cover va[0] and va[1]. The call setp(va[1]) triples a zero vector, so
	// any other value there would come from a store to the wrong element.
	EXPECT_EQ(std::vector<float>(v, v + 9), (std::vector<float>{0, 0, 0, 0, 0, 0, 2, 4, 6}));
	const Variable* pa = Local(f, "pa");
	ASSERT_TRUE(pa);
	// Two pixels take four floats; the copy of q must fill the last two and leave pa[0] at zero.
	EXPECT_EQ(std::vector<float>((const float*)pa->floatData, (const float*)pa->floatData + 4),
	          (std::vector<float>{0, 0, 5, 6}));

	// element count - 1 is stored, the element count is a fault with nothing written
	struct Case {
		// One statement put at the end of a small program, and whether it must record the boundary
		// fault.
		const char* statement;
		bool fault;
	};
	for (const Case& c : {Case{"va[2] = a;", false}, Case{"va[3] = a;", true}, Case{"va[-1] = a;", true},
	                      Case{"a = va[3];", true}, Case{"pa[2] = q;", true}, Case{"a = a*va[2];", false}}) {
		// Each case gets a fresh program, and Load clears the fault, so a fault in one case cannot
		// carry over to the next. The components of a are set to 8 first to make an unwanted write
		// visible.
		Fonction* g = Load({"{", "void LOOP()", "{", "vector va[3];", "vector a;", "pixel pa[2];", "pixel q;",
		                    "a.x = 8;", "a.y = 8;", "a.z = 8;", "q.x = 9;", c.statement, "return 1;", "}", "}"});
		ASSERT_TRUE(g) << c.statement;
		g->floatExecute(nullptr, nullptr);
		if (c.fault) {
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.") << c.statement;
		} else {
			EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr) << c.statement;
		}
		const Variable* a = Local(g, "a");
		ASSERT_TRUE(a);
		if (c.fault) {
			// This matters most for a = va[3], where a is the destination: the refused read must
			// leave the 8 and not store zeros. The check is limited to faults because a = a*va[2]
			// rightly turns a into zeros.
			EXPECT_EQ(((const float*)a->floatData)[0], 8) << c.statement;
		}
	}
}

// [SECTION] Float runs

int LocalIndex(Fonction* f, const char* name) {
	// Gives the position and not the variable, because coded references contain the index. The
	// result is -1 for an unknown name and must be checked before it goes into Ref.
	for (int k = 0; k < f->localCount; k++)
		if (f->locals[k].name && std::strcmp(f->locals[k].name, name) == 0) return k;
	return -1;
}

std::string Ref(char letter, int index, const char* rest) {
	// Builds the coded form of a variable reference: the letter, a byte of 128 plus the index,
	// then the rest. The index must stay below 128 to fit into that byte. In the rest, ":(2)" is a
	// subscript and "~" is followed by a field byte, where \x80 stands for field 0.
	return std::string(1, letter) + (char)(128 + index) + rest;
}

TEST_F(Statements, FloatRuns) {
	// LOOP is run once so that the locals hold known values; afterwards the run functions are
	// called directly with coded references.
	Fonction* f = Load({"{", "void LOOP()", "{", "matrix m;", "vector va[3];", "int n;", "m.m[0] = 1;", "m.m[1] = 2;",
	                    "m.m[15] = 16;", "n = 7;", "return 1;", "}", "}"});
	ASSERT_TRUE(f);
	f->floatExecute(nullptr, nullptr);
	const int m = LocalIndex(f, "m"), va = LocalIndex(f, "va"), n = LocalIndex(f, "n");
	ASSERT_TRUE(m >= 0 && va >= 0 && n >= 0);
	float out[16];
	// The fill with -1 tells a float that was copied as 0 from one that was not copied at all.
	std::fill(out, out + 16, -1.0f);
	std::string r = Ref('V', m, "~\x80");
	f->VariableFloatsRead(r.data(), out, 16);
	EXPECT_EQ(out[0], 1);
	EXPECT_EQ(out[1], 2);
	EXPECT_EQ(out[2], 0);
	EXPECT_EQ(out[15], 16);

	float in[3] = {4, 5, 6};
	// Element 2 of a vector array starts at float 2*3 = 6, so the three inputs must land at floats
	// 6 to 8.
	r = Ref('V', va, ":(2)~\x80");
	f->AffectationFloats(r.data(), in, 3);
	const float* w = (const float*)f->locals[va].floatData;
	EXPECT_EQ(std::vector<float>(w, w + 9), (std::vector<float>{0, 0, 0, 0, 0, 0, 4, 5, 6}));
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);

	// the element count is refused, nothing copied either way
	std::fill(out, out + 16, -1.0f);
	// Three elements have subscripts 0 to 2, so 3 is the first one outside.
	r = Ref('V', va, ":(3)~\x80");
	f->VariableFloatsRead(r.data(), out, 3);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	EXPECT_EQ(out[0], -1);
	ScriptClearFault();
	f->AffectationFloats(r.data(), in, 3);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	ScriptClearFault();
	// a run longer than the storage: a fault, no copy
	r = Ref('V', va, ":(2)~\x80");
	// Four floats from element 2 would cover floats 6 to 9, but the array ends at float 8. The
	// subscript itself is valid, so it is the length of the run that must be refused.
	f->VariableFloatsRead(r.data(), out, 4);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	EXPECT_EQ(out[0], -1);
	ScriptClearFault();
	// an int variable: nothing changes, nothing reported
	r = Ref('V', n, "~\x80");
	// A reference to a variable without float storage is ignored in both directions, so n keeps
	// its 7 and out keeps its -1.
	f->AffectationFloats(r.data(), in, 3);
	f->VariableFloatsRead(r.data(), out, 3);
	EXPECT_EQ(f->locals[n].intValue, 7);
	EXPECT_EQ(out[0], -1);
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);
}

// [SECTION] Method statements

// the 16 stored floats of local matrix m after running the body
std::vector<float> MatrixAfter(Statements* t, std::initializer_list<const char*> body) {
	// Declares m as the first local and adds the return and the closing braces, so callers pass
	// just the statements that change the matrix. The fixture's program is replaced on each call.
	std::vector<const char*> lines = {"{", "void LOOP()", "{", "matrix m;"};
	lines.insert(lines.end(), body.begin(), body.end());
	lines.push_back("return 1;");
	lines.push_back("}");
	lines.push_back("}");
	std::string text;
	for (const char* l : lines) text += std::string(l) + "\r\n";
	DeleteScriptProgram(t->p);
	t->p = NewScriptProgram();
	CleanDebug();
	ScriptClearFault();
	t->file.SetText(text.c_str(), text.size());
	EXPECT_TRUE(t->p->ReadProgramFromFile(&t->file)) << t->FirstLog();
	EXPECT_TRUE(t->p->Prepare(t->vars, nullptr)) << t->FirstLog();
	// An empty vector is returned if LOOP or m is not there. It equals no expected matrix, so the
	// caller's comparison fails without a null pointer being read.
	if (!t->p->LOOP) return {};
	t->p->LOOP->floatExecute(nullptr, nullptr);
	const Variable* m = Local(t->p->LOOP, "m");
	if (!m) return {};
	const float* w = (const float*)m->floatData;
	// The floats are copied out because the storage belongs to a program that the next call
	// deletes.
	return std::vector<float>(w, w + 16);
}

std::vector<float> TransposeOf(const CMatrix& a) {
	std::vector<float> out(16);
	// Script matrices and CMatrix store their elements in transposed order: script element 4*i + j
	// is CMatrix element 4*j + i. A script translation in element 3, for example, is element 12 of
	// a CMatrix.
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) out[4 * i + j] = a.m[4 * j + i];
	return out;
}

const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(Statements, MatrixMethods) {
	// The stray 9 in element 2 must disappear, which shows that Id replaces the whole matrix and
	// does not just set the diagonal.
	EXPECT_EQ(MatrixAfter(this, {"m.m[2] = 9;", "m.Id();"}), kIdentity);
	EXPECT_EQ(MatrixAfter(this, {"m.m[2] = 9;", "m.Translation(1,2,3);"}),
	          (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}));
	// a translation (a, b, c) = (5, 6, 7) with a scale of 2 in m0: the translation moves by (1, 2, 3)
	EXPECT_EQ(MatrixAfter(this, {"m.m[0] = 2;", "m.m[5] = 1;", "m.m[10] = 1;", "m.m[15] = 1;", "m.m[3] = 5;",
	                             "m.m[7] = 6;", "m.m[11] = 7;", "m.MulTranslation(1,2,3);"}),
	          (std::vector<float>{2, 0, 0, 6, 0, 1, 0, 8, 0, 0, 1, 10, 0, 0, 0, 1}));
	CMatrix rot;
	rot.Rotation(0.3f, -1.1f, 0.7f);
	// The comparison is exact, so the method has to produce the same floats as the CMatrix
	// function for the same angles, not merely close ones.
	EXPECT_EQ(MatrixAfter(this, {"m.Rotation(0.3,-1.1,0.7);"}), TransposeOf(rot));
	CMatrix refl;
	refl.Reflection(0, 1, 0, -2);
	EXPECT_EQ(MatrixAfter(this, {"m.Reflection(0,1,0,-2);"}), TransposeOf(refl));
	CMatrix shadow;
	CVector4 light;
	light.Init(1, -5, 2, 1);
	CPlane plane;
	plane.Init(0, 1, 0, 0.5f);
	// The script call below passes the same eight numbers in one list, first the four of the light
	// and then the four of the plane.
	shadow.ShadowProjection(light, plane);
	EXPECT_EQ(MatrixAfter(this, {"m.Projection(1,-5,2,1,0,1,0,0.5);"}), TransposeOf(shadow));

	// the base's Euler convention written out: Rotation(0, 0, t) is the right-hand turn by -t about z,
	// so the script matrix (x' = m0 x + m1 y + ...) holds m0 = m5 = cos t, m1 = sin t, m4 = -sin t
	const float t = 0.5f;
	const std::vector<float> z = MatrixAfter(this, {"m.Rotation(0,0,0.5);"});
	// The checks below index into the vector, so an empty one from a failed load has to stop the
	// test here.
	ASSERT_EQ(z.size(), 16u);
	EXPECT_NEAR(z[0], std::cos(t), 1e-6);
	EXPECT_NEAR(z[1], std::sin(t), 1e-6);
	EXPECT_NEAR(z[4], -std::sin(t), 1e-6);
	EXPECT_NEAR(z[5], std::cos(t), 1e-6);
	EXPECT_NEAR(z[10], 1, 1e-6);
	// A sum of squares is near 0 only if each term is, so one check covers elements 2, 3, 8 and
	// 11.
	EXPECT_NEAR(z[2] * z[2] + z[3] * z[3] + z[8] * z[8] + z[11] * z[11], 0, 1e-12);
}

TEST_F(Statements, MatrixMethodNumberPastTheTableStoresTheIdentity) {
	Fonction* f = Load({"{", "void LOOP()", "{", "matrix m;", "m.m[2] = 9;", "return 1;", "}", "}"});
	ASSERT_TRUE(f);
	f->floatExecute(nullptr, nullptr);
	const int m = LocalIndex(f, "m");
	// The coded statement is an M, a byte of 128 plus the method number, a colon, the variable and
	// the parameter list. It is put together by hand to get number 25 to the handler without the
	// translator.
	std::string coded = std::string("M") + (char)(128 + 25) + ":V" + (char)(128 + m) + "(1,2,3)";
	ScriptMethodStatement(f, coded.c_str(), false);
	const float* w = (const float*)f->locals[m].floatData;
	// The 9 stored in element 2 is gone as well, so the unknown number replaced the matrix and did
	// not leave it alone.
	EXPECT_EQ(std::vector<float>(w, w + 16), kIdentity);
}

TEST_F(Statements, VectorAndPixelMethods) {
	Fonction* f =
	    Load({"{", "void LOOP()", "{", "pixel p;", "pixel q;", "vector v;", "p.x = 3;", "p.y = 4;", "p.Zero(7,8);",
	          "q.Init(5,6,9);", "v.Init(1,2,3);", "return p.x*1000+p.y*100+q.x*10+q.y+v.z;", "}", "}"});
	ASSERT_TRUE(f);
	// The parameters of Zero have no effect: p goes from (3, 4) to (0, 0) and adds nothing. What
	// remains is q with 5*10 + 6 = 56 and v.z = 3.
	EXPECT_FLOAT_EQ(f->floatExecute(nullptr, nullptr), 56 + 3) << FirstLog();
	const Variable* q = Local(f, "q");
	ASSERT_TRUE(q);
	EXPECT_EQ(q->dataBytes, 8); // a pixel takes 2 floats: Init's third value went nowhere
}

TEST_F(Statements, ParameterLists) {
	// The parameter functions need a function to evaluate in; its body plays no part in the
	// results.
	Fonction* f = Load({"{", "void LOOP()", "{", "return 1;", "}", "}"});
	ASSERT_TRUE(f);
	float out[SCRIPT_METHOD_MAX_PARAMETERS + 1] = {};
	// A list and its expected count, with -1 for a refused list. Commas inside parentheses or
	// quotes do not separate parameters. The two limits are tested on both sides: 16 parameters
	// pass and 17 do not, 1023 characters pass and 1024 do not.
	struct Case {
		std::string list;
		int count;
	};
	const Case cases[] = {
	    {"1,(2,3),4", 3},
	    {"1,\"a,b\",2", 3},
	    {"\"a,b\"", 1},
	    {"1~,2", 1}, // a field byte may be a comma
	    {"", 0},
	    {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 16},
	    {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", -1},
	    {std::string(1024, '1'), -1},
	    {std::string(1023, '1'), 1},
	};
	for (const Case& c : cases) {
		ScriptClearFault();
		// The function takes a writable character pointer, so it gets a copy and the table stays
		// as it was.
		std::string list = c.list;
		EXPECT_EQ(MethodesParametresFonction(f, out, list.data()), c.count) << c.list.substr(0, 40);
		if (c.count < 0) {
			EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Method parameters too long.");
		}
	}
	std::string list = "1,(2+3),4";
	int ints[SCRIPT_METHOD_MAX_PARAMETERS] = {};
	ASSERT_EQ(MethodesParametresFonction2(f, ints, list.data()), 3);
	// The integer form evaluates each parameter as an expression too: (2+3) arrives as 5.
	EXPECT_EQ(ints[0], 1);
	EXPECT_EQ(ints[1], 5);
	EXPECT_EQ(ints[2], 4);
	ScriptClearFault();
}

struct HashCall {
	int operation;
	int p[7];
};
// A global, because the hook is a plain function and has no object to keep its calls in. Tests
// clear it before they count.
std::vector<HashCall> hashCalls;
int CountingHook(Variable*, int p0, int p1, int p2, int p3, int p4, int p5, int p6, int operation) {
	// The call is recorded first; the return value of 40 plus the first parameter then lets a test
	// see that the hook's own result reached the script.
	hashCalls.push_back({operation, {p0, p1, p2, p3, p4, p5, p6}});
	return 40 + p0;
}

TEST_F(Statements, HashMethodsReachTheHookInTheIntRunOnly) {
	ScriptHashHook = CountingHook;
	hashCalls.clear();
	Fonction* f = Load({"{", "void LOOP()", "{", "hash h;", "h.Poke(4,5);", "h.Blt(1,2,3,4,5,6,7);", "h.Load(9);",
	                    "return 1;", "}", "}"});
	ASSERT_TRUE(f);
	f->floatExecute(nullptr, nullptr);
	// The float run carries out the same statements without calling the hook, so the two calls
	// below come from the int run alone.
	EXPECT_TRUE(hashCalls.empty());
	f->intExecute(nullptr, nullptr);
	// Three methods are called but just two arrive: Load does not go through the hook. Its
	// parameter 9 is found in the variable's initial value instead.
	ASSERT_EQ(hashCalls.size(), 2u);
	EXPECT_EQ(hashCalls[0].operation, 2);
	// Poke passes two parameters, and the remaining places are filled with zeros.
	EXPECT_EQ(std::vector<int>(hashCalls[0].p, hashCalls[0].p + 7), (std::vector<int>{4, 5, 0, 0, 0, 0, 0}));
	EXPECT_EQ(hashCalls[1].operation, 4);
	EXPECT_EQ(hashCalls[1].p[6], 7);
	const Variable* h = Local(f, "h");
	ASSERT_TRUE(h);
	EXPECT_EQ(h->initialValue.intValue, 9);

	// a Peek in an expression reaches the hook with operation 1, in tree and in text form
	hashCalls.clear();
	Fonction* g = Load({"{", "void LOOP()", "{", "hash h;", "int k;", "k = h.Peek(3,4);", "return k;", "}", "}"});
	ASSERT_TRUE(g);
	// Peek(3,4) returns 40 + 3 from the hook, and the value passes through k to the result.
	EXPECT_EQ(g->intExecute(nullptr, nullptr), 43) << FirstLog();
	ASSERT_EQ(hashCalls.size(), 1u);
	EXPECT_EQ(hashCalls[0].operation, 1);
	EXPECT_EQ(hashCalls[0].p[1], 4);
	// The coded form of h.Peek(5): an H, a byte of 128 plus method number 1, then the variable and
	// its parameters. It goes straight to the text evaluator, which must return 40 + 5.
	std::string peek = std::string("H") + (char)(128 + 1) + ":V" + (char)(128 + LocalIndex(g, "h")) + "(5)";
	EXPECT_EQ(g->IntRecursEvalueSymbolicExpression(peek.data(), 0, (int)peek.size()), 45);
	ASSERT_EQ(hashCalls.size(), 2u);
	EXPECT_EQ(hashCalls[1].operation, 1);
	// The hook is global and would go on recording calls from later tests if it stayed set.
	ScriptHashHook = nullptr;
	EXPECT_EQ(HashMap(nullptr, 1, 2, 3, 4, 5, 6, 7, 1), 0); // the program's own hook does nothing
}

// [SECTION] Generic text

TEST_F(Statements, GenericText) {
	// The body assigns values and evaluates nothing generic; the expressions are passed as coded
	// text afterwards, so the results come from the text evaluator and not from the tree.
	Fonction* f =
	    Load({"{",           "void LOOP()",   "{",           "vector a;",   "vector b;", "vector c;", "pixel p;",
	          "matrix m;",   "vector va[2];", "float x;",    "a.x = 10;",   "a.y = 20;", "a.z = 30;", "b.x = 1;",
	          "b.y = 2;",    "b.z = 3;",      "c.x = 4;",    "c.y = -5;",   "c.z = 6;",  "p.x = 7;",  "p.y = 8;",
	          "m.m[0] = 9;", "m.m[1] = 9;",   "m.m[2] = 9;", "m.m[3] = 9;", "return 1;", "}",         "}"});
	ASSERT_TRUE(f);
	f->floatExecute(nullptr, nullptr);
	auto ref = [&](const char* name) { return std::string("V") + (char)(128 + LocalIndex(f, name)); };
	// Evaluates one coded text from an empty pool and copies the result out at once, since the
	// next evaluation starts at index 0 again and may reuse the same floats. A scalar is returned
	// as a list of one.
	auto eval = [&](const std::string& t) {
		std::string text = t;
		pos_temp_sc_generic = 0;
		ScGeneric g = f->GenericRecursEvalueSymbolicExpression(text.data(), 0, (int)text.size());
		std::vector<float> out;
		if (g.kind == SC_GENERIC_SCALAR)
			out.push_back(g.scalar);
		else
			out.assign(g.values, g.values + ScGenericFloats(g.kind));
		return std::make_pair((int)g.kind, out);
	};
	const std::string a = ref("a"), b = ref("b"), c = ref("c");
	struct Case {
		std::string text;
		int kind;
		std::vector<float> values;
	};
	// The mixed sums show evaluation from left to right: in y, a-b+c is 20 - 2 - 5 = 13, while
	// a-(b+c) would be 20 - (2 - 5) = 23. The sign of a leading minus belongs to the operand after
	// it.
	const Case cases[] = {
	    {a + "-" + b + "+" + c, 0, {10 - 1 + 4, 20 - 2 - 5, 30 - 3 + 6}},
	    {a + "+" + b + "-" + c, 0, {10 + 1 - 4, 20 + 2 + 5, 30 + 3 - 6}},
	    {a + "-" + b + "-" + c, 0, {10 - 1 - 4, 20 - 2 + 5, 30 - 3 - 6}},
	    // a * (b ^ c): b x c = (2*6 - 3*-5, 3*4 - 1*6, 1*-5 - 2*4) = (27, 6, -13)
	    {a + "*" + b + "^" + c, 0, {270, 120, -390}},
	    {a + "|" + b, 2, {10 + 40 + 90}},
	    {"-2.50", 2, {-2.5f}},
	    {"12", 2, {12}},
	    {"-" + b, 0, {-1, -2, -3}},
	    {"(" + b + "*2)", 0, {2, 4, 6}},
	    {b + "~\x80", 2, {1}}, // a scalar field is a scalar
	    {ref("p") + "+" + b, 3, {8, 10}},
	};
	for (const Case& k : cases) {
		auto [kind, values] = eval(k.text);
		EXPECT_EQ(kind, k.kind) << k.text.size();
		EXPECT_EQ(values, k.values) << k.kind;
	}
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);

	// the text store: a pixel writes 2 floats, a vector 3, a matrix 3
	auto storeInto = [&](const std::string& dest, const std::string& value) {
		// Both texts are copied because the functions take writable pointers. The value is formed
		// in the pool and stored right away, before anything can reset the index.
		std::string d = dest, v = value;
		pos_temp_sc_generic = 0;
		f->AffectationVecteur(d.data(), f->GenericRecursEvalueSymbolicExpression(v.data(), 0, (int)v.size()));
	};
	const float* cw = (const float*)Local(f, "c")->floatData;
	storeInto(c, ref("p"));
	// The pixel (7, 8) replaces two components, and the third keeps the 6 that c had before.
	EXPECT_EQ(std::vector<float>(cw, cw + 3), (std::vector<float>{7, 8, 6}));
	storeInto(c, ref("m"));
	// The first three elements of m are all 9, so the last component changes this time.
	EXPECT_EQ(std::vector<float>(cw, cw + 3), (std::vector<float>{9, 9, 9}));
	const float* vw = (const float*)Local(f, "va")->floatData;
	storeInto(ref("va") + ":(1)", b);
	// Element 1 begins at float 3; the zeros before it show that element 0 was not touched.
	EXPECT_EQ(std::vector<float>(vw, vw + 6), (std::vector<float>{0, 0, 0, 1, 2, 3}));
	storeInto(ref("x"), "-2.7");
	// The int side of a float variable is updated by the text store too, cut toward zero: -2.7
	// gives -2 and not -3.
	EXPECT_EQ(Local(f, "x")->intValue, -2);
	EXPECT_EQ(SCRIPT_RUNTIME_ERROR.load(), nullptr);
	// past the elements: a fault, nothing written
	storeInto(ref("va") + ":(2)", a);
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	EXPECT_EQ(std::vector<float>(vw, vw + 6), (std::vector<float>{0, 0, 0, 1, 2, 3}));
}

} // namespace
