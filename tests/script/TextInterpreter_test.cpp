// The text interpreter over hand-made coded texts, and the text form of argument binding.
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "script/TextHelpers.h"
#include "script/Tree.h"
#include "script/XFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Number of calls made to Count since the last reset. Tests read it to tell whether an operand was
// evaluated or skipped.
int counted;
int Count(Variable*) {
	counted++;
	return 7;
}

// A coded reference is a letter followed by one byte holding the index plus 128, so V(0) is 'V'
// and byte 128.
std::string V(int k) {
	return std::string("V") + (char)(k + 128);
}

// Each test gets a freshly read program whose LOOP has already run once, so its locals hold known
// values. The coded texts are then evaluated in the context of that function through f.
struct TextInterpreter : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	std::vector<TranslationVars> vars;
	// The variable table keeps addresses into this vector, so it has its full size from the start
	// and must not grow.
	std::vector<int32_t> hostInts = std::vector<int32_t>(50);
	Fonction* f = nullptr;
	void SetUp() override {
		ActiveDebug(2);
		// The debug list and the fault state live outside the fixture, so leftovers of an earlier
		// test are cleared first.
		CleanDebug();
		ScriptClearFault();
		counted = 0;
		for (int k = 0; k < 50; k++) {
			// Host variable k holds 3 * k, so a reference to number 40 must read 120.
			hostInts[k] = k * 3;
			TranslationVars v{};
			v.type = 1;
			v.name = nullptr;
			v.intAddress = &hostInts[k];
			vars.push_back(v);
		}
		// All strings exist before the first c_str() is taken. Growing the vector while the table
		// is being filled could move short strings and leave dangling name pointers.
		names.resize(50);
		for (int k = 0; k < 50; k++) {
			names[k] = "H" + std::to_string(k);
			vars[k].name = names[k].c_str();
		}
		// An entry of type -1 closes a list. It is pushed once after the variables and again after
		// the host functions.
		TranslationVars end{};
		end.type = -1;
		vars.push_back(end);
		TranslationVars count{};
		// A host function is declared by its source prototype; the tests later find it in the
		// annex list under the bare name "count".
		count.name = "int count()";
		count.hostIntFunction = Count;
		vars.push_back(count);
		vars.push_back(end);
		p = NewScriptProgram();
		// locals: 0 x, 1 y, 2 z, 3 a[4], 4 f, 5 i
		const std::string text = "{\r\nint sum(int n)\r\n{\r\nreturn n;\r\n}\r\nvoid LOOP()\r\n{\r\nint x = 6;\r\n"
		                         "int y = 4;\r\nint z;\r\nint a[4] = {10, 20, 30, 40};\r\nfloat f = -2.7;\r\n"
		                         "int i = 1;\r\n}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		ASSERT_TRUE(p->ReadProgramFromFile(&file));
		p->Prepare(vars.data(), nullptr);
		f = p->LOOP;
		f->intExecute(nullptr, nullptr); // locals take their initial values
	}
	void TearDown() override {
		// The program goes first, then the shared running, fault and debug settings are put back
		// for the next test.
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// Owns the characters that the name pointers in vars refer to, so it must not be resized while
	// the table is in use.
	std::vector<std::string> names;
	// the fixture's program replaced by another text, read, prepared and run once for its locals' values
	void Reload(const std::string& text) {
		// From here until f is set again below, the old f points into a deleted program.
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		file.SetText(text.c_str(), text.size());
		CleanDebug();
		// A failed assertion leaves only this method, so callers wrap Reload in
		// ASSERT_NO_FATAL_FAILURE to stop the test as well. The first debug entry is printed as
		// the reason.
		ASSERT_TRUE(p->ReadProgramFromFile(&file)) << (list_debug_strings.First ? list_debug_strings.First->value : "");
		p->Prepare(vars.data(), nullptr);
		f = p->LOOP;
		f->intExecute(nullptr, nullptr);
	}
	// Evaluates the whole text in ints; F does the same in floats. Running one text through both
	// shows where truncation changes the result.
	int32_t I(const std::string& t) { return f->IntRecursEvalueSymbolicExpression(t.c_str(), 0, (int)t.size()); }
	float F(const std::string& t) { return f->FloatRecursEvalueSymbolicExpression(t.c_str(), 0, (int)t.size()); }
	// the coded call of annex function n with a coded argument text
	static std::string Call(int n, const std::string& args) {
		// The function number is written as two digits in base 127, each raised by 128. Number 130
		// becomes the bytes 129 and 131.
		return std::string("F") + (char)(n / 127 + 128) + (char)(n % 127 + 128) + "(" + args + ")";
	}
};

TEST_F(TextInterpreter, Arithmetic) {
	struct Case {
		std::string text;
		int32_t asInt;
		float asFloat;
	};
	// Sums group from the left, while products and quotients group from the right. The operator #
	// truncates its operands even in the float evaluator, so 7.9#3 is 1 and not 1.9; its result
	// takes the sign of the left operand, and a zero divisor gives 0. Indexing binds tighter than
	// the product: the element at 1 + 1 is 30, doubled to 60.
	const Case cases[] = {
	    {"7-2-1", 4, 4.0f},
	    {"7-2+1", 6, 6.0f},
	    {"7+2-1", 8, 8.0f},
	    {"-3+5", 2, 2.0f},
	    {"12/2*3", 2, 2.0f}, // 12 / (2 * 3)
	    {"12*2/3", 0, 8.0f}, // 12 * (2 / 3): 0 in ints
	    {"7#3", 1, 1.0f},
	    {"-7#3", -1, -1.0f},
	    {"7.9#3", 1, 1.0f},
	    {"7#0", 0, 0.0f},
	    {"2.75", 2, 2.75f},
	    {"5.", 5, 5.0f},
	    {".5", 0, 0.5f},
	    {"-2.50", -2, -2.5f},
	    {V(0) + "*-" + V(1), -24, -24.0f}, // x*-y is a product with -y
	    {V(0) + "-" + V(1) + "-" + V(0), -4, -4.0f},
	    {"(" + V(0) + "+1)*(" + V(1) + "-1)", 21, 21.0f},
	    {V(4), -2, -2.7f},
	    {V(3) + ":(" + V(5) + "+1)*2", 60, 60.0f},
	    {"Y(0)", 0, 0.0f},
	    {"U(-5)", 5, 5.0f},
	    {std::string("T") + (char)40, 120, 120.0f},        // a raw byte equal to '(' is still an index
	    {std::string("T") + (char)45 + "+1", 136, 136.0f}, // and one equal to '-'
	    {"2147483647+1", INT32_MIN, 2147483648.0f},
	    {V(0) + "^" + V(1), 0, 0.0f}, // a vector operator has no scalar value
	    {"", 0, 0.0f},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(I(c.text), c.asInt) << c.text;
		EXPECT_EQ(F(c.text), c.asFloat) << c.text;
	}
	// Neither the remainder by 0 nor the vector operator counts as a fault.
	EXPECT_FALSE(ScriptFaulted());
	// sqrt of 16 within 4 units in the last place of 4
	const float r = F("Y(16)");
	EXPECT_LE(std::fabs(r - 4.0f), 4 * (std::nextafter(4.0f, 5.0f) - 4.0f));
	EXPECT_EQ(I("2147483647*2"), -2) << "ints wrap";
	// In C++ dividing the smallest int by -1 is undefined and can trap, so the evaluator has to
	// treat it apart: the quotient wraps to the same value and the remainder is 0.
	f->locals[2].intValue = INT32_MIN;
	EXPECT_EQ(I(V(2) + "/-1"), INT32_MIN) << "INT_MIN / -1";
	EXPECT_EQ(I(V(2) + "#-1"), 0);
	// sin of 3: the parabola's value near 0.14, truncated by the int evaluator
	EXPECT_EQ(I("W(3)"), 0);
	EXPECT_NEAR(F("W(3)"), std::sin(3.0f), 0.002f);
	EXPECT_EQ(f->IntEvalueSymbolicExpression("3*4"), 12);
	EXPECT_EQ(f->FloatEvalueSymbolicExpression("1/4"), 0.25f);
}

TEST_F(TextInterpreter, DivisionByZeroAndCalls) {
	int count = -1, sum = -1;
	int n = 0;
	// A function's number in coded text is its place in this list, where host functions and script
	// functions stand together.
	for (Fonction* g = p->annexHead; g; g = g->next, n++) {
		if (std::strcmp(g->name, "count") == 0) count = n;
		if (std::strcmp(g->name, "sum") == 0) sum = n;
	}
	ASSERT_GE(count, 0);
	// the int evaluator never evaluates the dividend of a quotient by 0
	EXPECT_EQ(I(Call(count, "") + "/0"), 99999999);
	EXPECT_EQ(counted, 0);
	// The float evaluator has no such shortcut: it calls Count once and divides 7 by 0, giving
	// infinity.
	EXPECT_TRUE(std::isinf(F(Call(count, "") + "/0")));
	EXPECT_EQ(counted, 1);
	EXPECT_EQ(I(Call(count, "") + "*2"), 14);
	// a 511-byte argument text is bound; 512 bytes are refused with a fault
	std::string args = "1";
	while (args.size() < 511) args += "+1";
	// A first "1" and 255 times "+1" make 1 + 2 * 255 = 511 bytes, and the 256 ones add up to 256.
	ASSERT_EQ(args.size(), 511u);
	EXPECT_EQ(I(Call(sum, args)), 256);
	EXPECT_FALSE(ScriptFaulted());
	// The leading zero leaves the value of the expression unchanged, so only the length of 512 can
	// explain the result 0.
	EXPECT_EQ(I(Call(sum, "0" + args)), 0);
	EXPECT_TRUE(ScriptFaulted());
}

TEST_F(TextInterpreter, IndicesAreChecked) {
	for (const std::string& t : {V(3) + ":(4)", V(3) + ":(0-1)", std::string("T") + (char)60, V(40)}) {
		// The fault stays set until cleared, so without this an earlier text would hide one that
		// fails to raise it. The four texts are an index equal to the array size, a negative one,
		// host variable 60 of 50, and local 40 of 6.
		ScriptClearFault();
		EXPECT_EQ(I(t), 0) << t;
		EXPECT_TRUE(ScriptFaulted()) << t;
	}
	ScriptClearFault();
	EXPECT_EQ(I(V(3) + ":(3)"), 40);
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(TextInterpreter, SourceExpressionsAtOnce) {
	// These take source text with variable names, not coded text. With x = 6, i = 1 and a[3] = 40,
	// the results are 6 * 2 + 1 = 13 and 40 - 6 = 34.
	EXPECT_EQ(f->iGetValue("x*2+1"), 13);
	EXPECT_EQ(f->iGetValue("a[i+2]-x"), 34);
	EXPECT_EQ(f->fGetValue("y/8"), 0.5f);
	EXPECT_EQ(f->fGetValue("f*2"), -5.4f);
	CleanDebug();
	EXPECT_EQ(f->iGetValue(std::string(1024, '1').c_str()), 0);
	// The message may stand anywhere in the debug list, so every entry is searched.
	bool logged = false;
	for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
		logged |= std::strstr(*e, "expression too long...") != nullptr;
	EXPECT_TRUE(logged);
}

TEST_F(TextInterpreter, TextBinding) {
	Fonction* sum = nullptr;
	for (Fonction* g = p->annexHead; g; g = g->next)
		if (std::strcmp(g->name, "sum") == 0) sum = g;
	ASSERT_NE(sum, nullptr);
	// Stale values are planted first, so the zeros found afterwards can only come from the
	// binding.
	sum->params[0].intValue = 9;
	sum->params[0].floatValue = 2.0f;
	// An empty argument text is a success, and it clears all parameter slots, not just the one
	// that sum declares.
	EXPECT_TRUE(AffecteValeursParametresFonction(f, sum, ""));
	for (const Variable& slot : sum->params) {
		EXPECT_EQ(slot.intValue, 0);
		EXPECT_EQ(slot.floatValue, 0.0f);
		EXPECT_EQ(slot.charData, nullptr);
	}
	EXPECT_TRUE(AffecteValeursParametresFonction(f, sum, (V(0) + "*" + V(1)).c_str()));
	EXPECT_EQ(sum->params[0].intValue, 24);
	// A text over the length limit makes the binding return false and also records a fault.
	EXPECT_FALSE(AffecteValeursParametresFonction(f, sum, std::string(2000, '1').c_str()));
	EXPECT_TRUE(ScriptFaulted());
}

TEST_F(TextInterpreter, TextBindingReadsABufferNoFurtherThanItsCapacity) {
	// a buffer the script filled to its last byte has no terminator: the bound text is the buffer, no more
	const std::string text = "{\r\nint len(char *c)\r\n{\r\nreturn 1;\r\n}\r\nvoid LOOP()\r\n{\r\nchar c[8];\r\n}\r\n}\r\n";
	ASSERT_NO_FATAL_FAILURE(Reload(text));
	Fonction* len = nullptr;
	for (Fonction* g = p->annexHead; g; g = g->next)
		if (std::strcmp(g->name, "len") == 0) len = g;
	ASSERT_NE(len, nullptr);
	Variable& c = f->locals[0];
	// The old buffer is freed only if the variable owns it. Its replacement is five bytes without
	// a terminator, so charCapacity must match the allocation: nothing else tells a reader where
	// to stop.
	if (c.charOwned) std::free(c.charData);
	c.charData = static_cast<char*>(std::malloc(5));
	std::memset(c.charData, 'x', 5);
	c.charCapacity = 5;
	c.charOwned = SCRIPT_CHAR_ALLOCATED;
	ASSERT_TRUE(AffecteValeursParametresFonction(f, len, V(0).c_str()));
	ASSERT_NE(len->params[0].charData, nullptr);
	// The parameter holds all five characters and a terminator of its own.
	EXPECT_STREQ(len->params[0].charData, "xxxxx");
	// the text goes back within the buffer, terminated
	AffecteValeursParametresFonctionReturn(f, len, V(0).c_str());
	// Five bytes leave room for four characters and the terminator, so the last x is dropped.
	EXPECT_STREQ(c.charData, "xxxx");
}

TEST_F(TextInterpreter, ACodedReferenceBelowItsBaseNamesNoVariable) {
	// the index byte of a coded reference comes from the text; one below 128 is no table position
	for (char letter : {'V', 'P', 'G'})
		for (int position : {-1, -40, -128}) {
			// The position is the index byte less 128: byte 127 gives -1 and byte 0 gives -128.
			// Such a position must be refused before it is used as an index.
			CodedRef r;
			r.letter = letter;
			r.position = position;
			EXPECT_EQ(RefVariableOf(f, r), nullptr) << letter << position;
		}
	CodedRef r;
	r.letter = 'V';
	r.position = 1;
	// A valid position yields the address of the local itself, so a store through it reaches the
	// variable.
	EXPECT_EQ(RefVariableOf(f, r), &f->locals[1]);
}

} // namespace

namespace {

// [SECTION] Text stores and conditions

TEST_F(TextInterpreter, TextStores) {
	// a float global, an int local, a structure of 3 elements and a char* local
	const std::string text =
	    "{\r\nfloat g;\r\nstruct Q\r\n{\r\nint a;\r\nfloat b;\r\n}\r\nstruct Q qs[3];\r\nvoid LOOP()\r\n{\r\n"
	    "int n;\r\nchar c[4];\r\nint x = 0;\r\n}\r\n}\r\n";
	ASSERT_NO_FATAL_FAILURE(Reload(text));
	const std::string G0 = std::string("G") + (char)128, G1 = std::string("G") + (char)129;
	// A store converts to the type of its target: the int 7 becomes 7.0 in the float global, and
	// -2.9 is truncated toward zero to -2 in the int local.
	f->AffectationInt(G0.c_str(), 7);
	EXPECT_EQ(p->globals[0].floatValue, 7.0f);
	f->AffectationFloat(V(0).c_str(), -2.9f);
	EXPECT_EQ(f->locals[0].intValue, -2);
	f->AffectationInt((V(1) + ":(0)").c_str(), 65);
	EXPECT_EQ(static_cast<char*>(f->locals[1].charData)[0], 'A');
	// element 2 of 3 is stored; element 3 records the fault and stores nothing
	const std::string field = std::string("~") + (char)129;
	f->AffectationFloat((G1 + ":(2)" + field).c_str(), 4.5f);
	// Each element has two 4-byte fields, so field 1 of element 2 lies at slot 2 * 2 + 1 = 5.
	EXPECT_EQ(static_cast<float*>(p->globals[1].floatData)[2 * 2 + 1], 4.5f);
	EXPECT_FALSE(ScriptFaulted());
	// The whole block is copied, so a stray write to any element would show, not just one near the
	// refused index.
	std::vector<char> before((const char*)p->globals[1].intData,
	                         (const char*)p->globals[1].intData + p->globals[1].dataBytes);
	f->AffectationFloat((G1 + ":(3)" + field).c_str(), 9.0f);
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
	EXPECT_EQ(std::memcmp(before.data(), p->globals[1].intData, before.size()), 0);
	// a nested element index: ((x+1)*2) with x = 0 is element 2
	ScriptClearFault();
	f->AffectationInt((G1 + ":(((" + V(2) + "+1)*2))" + std::string("~") + (char)128).c_str(), 11);
	EXPECT_EQ(static_cast<int32_t*>(p->globals[1].intData)[2 * 2], 11);
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(TextInterpreter, TextConditions) {
	int count = -1, n = 0;
	for (Fonction* g = p->annexHead; g; g = g->next, n++)
		if (std::strcmp(g->name, "count") == 0) count = n;
	// Count returns 7, so this condition is true, and evaluating it leaves a trace in counted.
	const std::string c = Call(count, "") + "b7";
	struct Case {
		std::string text;
		uint8_t result;
		int calls;
	};
	// An "or" is settled by a true left side and an "and" by a false one. In "1b2|" followed by
	// the call, the left side is false, so Count runs once and 7 equals 7 makes the whole true.
	const Case cases[] = {
	    {"2.5e2.7", 1, 0},   {"2.5b2.7", 1, 0}, // equality compares truncated ints
	    {"2.5a2.7", 0, 0},   {"3c3", 1, 0},      {"2d3", 0, 0},
	    {"3f2.5", 1, 0},     {"1b1|" + c, 1, 0}, // true or: the right side is not evaluated
	    {"1b2&" + c, 0, 0},                      // false and: neither
	    {"1b2|" + c, 1, 1},  {"1b1&" + c, 1, 1}, {"(1b1)&(2b2)", 1, 0},
	    {"(1b1&2b2)", 1, 0}, {"12", 0, 0}, // no comparison letter: false
	    {"(1b1)(2)&", 0, 0},
	};
	for (const Case& k : cases) {
		counted = 0;
		EXPECT_EQ(f->EvalueBooleanExpression(k.text.c_str()), k.result) << k.text;
		EXPECT_EQ(counted, k.calls) << k.text;
	}
	f->locals[4].floatValue = std::nanf("");
	// A plain C++ comparison of NaN by < or > is false, yet e yields 1 here while f yields 0.
	// Rewriting e as a simple < would change this result.
	EXPECT_EQ(f->EvalueBooleanExpression((V(4) + "e1").c_str()), 1);
	EXPECT_EQ(f->EvalueBooleanExpression((V(4) + "f1").c_str()), 0);
	EXPECT_EQ(POSOPIF("(1b2)", 0, 5), -1) << "the only letter stands inside brackets";
	// The result is the index of the comparison letter in the text, here 2.
	EXPECT_EQ(POSOPIF("12c3", 0, 4), 2);
}

} // namespace

namespace {

TEST_F(TextInterpreter, Helpers) {
	int s = 0, l = 7;
	// The first and last brackets do not belong to each other, so nothing is stripped and start
	// and length stay as they were.
	EXPECT_FALSE(Parenth("(x)+(y)", &s, &l));
	EXPECT_EQ(s, 0);
	EXPECT_EQ(l, 7);
	s = 0;
	l = 5;
	// One call removes one enclosing pair: start moves from 0 to 1 and length drops from 5 to 3,
	// leaving "(x)".
	EXPECT_TRUE(Parenth("((x))", &s, &l));
	EXPECT_EQ(s, 1);
	EXPECT_EQ(l, 3);
	// The helpers change start and length through the pointers, so both are set again before the
	// next call.
	s = 0;
	l = 9;
	EXPECT_EQ(TraitementParenthesesOperations2("((a+b)*c)", &s, &l), 1 | 8);
	s = 0;
	l = 5;
	// Arithmetic operators set no bit in the boolean variant, so the result is 0.
	EXPECT_EQ(TraitementParenthesesOperationsBooleenes("a+b*c", &s, &l), 0);
	s = 0;
	l = 9;
	EXPECT_EQ(TraitementParenthesesOperationsBooleenes("(a|(b&c))", &s, &l), 1 | 2 | 4);
	EXPECT_TRUE(rs_str_test_if_validPosLen("(a(b))", 0, 6));
	EXPECT_FALSE(rs_str_test_if_validPosLen("(a(b)", 0, 5));
	EXPECT_TRUE(Match2("hello", 1, 4, "ell"));
	EXPECT_FALSE(Match2("hello", 3, 2, "lol"));
	EXPECT_TRUE(Match2("hello", 0, 0, ""));
	EXPECT_EQ(scanint("-12", 0, 3), -12);
	// The minus is not tied to the front: the digits are gathered into 12 and a minus among them
	// negates the result.
	EXPECT_EQ(scanint("1-2", 0, 3), -12);
	EXPECT_EQ(scanfloat("2.50", 0, 4), 2.5f);
	EXPECT_EQ(scanfloat("-0.5", 0, 4), -0.5f);
	EXPECT_TRUE(isfloat("1.5", 0, 3));
	EXPECT_FALSE(isfloat("15", 0, 2));
	EXPECT_STREQ(actual("abcdef", 1, 3), "bcd");
	// A length of 512 or a negative one gives an empty string rather than a shortened copy.
	EXPECT_STREQ(actual("abcdef", 0, 512), "");
	EXPECT_STREQ(actual("abcdef", 0, -1), "");
	// The lowest bit is written first, and all 32 digits are always present.
	EXPECT_STREQ(binary(5), "10100000000000000000000000000000");
	char out[8];
	EXPECT_STREQ(strptr(out, "\"quoted\"", 8), "quoted");
	// Text without quotes gives an empty string. Quoted text loses its quotes and is cut to 7
	// characters plus the terminator.
	EXPECT_STREQ(strptr(out, "x", 8), "");
	EXPECT_STREQ(strptr(out, "\"a much longer text\"", 8), "a much ");
	// The positive counterpart does not fit in 32 bits, so the value comes back unchanged and
	// still negative.
	EXPECT_EQ(_i_abs(INT32_MIN), INT32_MIN);
	EXPECT_EQ(_i_abs(-5), 5);
	// A reference that resolves gives the address of the function's own variable; the ones below
	// name nothing in this program and give null.
	EXPECT_EQ(f->Translate(V(0).c_str()), &f->locals[0]);
	EXPECT_EQ(f->Translate("P\x80"), nullptr);
	EXPECT_EQ(f->Translate(V(99).c_str()), nullptr);
	EXPECT_EQ(f->CharPtr("Q\x80"), nullptr);
}

} // namespace
