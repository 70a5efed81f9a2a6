/*
 * Checks the script compiler from name lookup up to operand trees, by comparing exact results and
 * exact log messages. A source text is first coded into a compact byte string, the coded string is
 * then built into a tree of nodes, and a later pass folds constants and binds leaves to the
 * addresses of variables; the fixtures follow that path. The compiler's log, its pool of coded
 * texts and the pixel, vector and matrix method buffer are global state, so the fixtures empty the
 * log, and where needed the pool, before and after a test. Expected bytes and node indexes follow
 * from the order in which the fixtures create variables and functions, so a new one belongs at the
 * end of its list. The last tests cover fast trigonometry, compared bit by bit with a fixture
 * file, and the rendering of instruction words.
 */
#include "script/DebugLog.h"
#include "script/Program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A small program in which names collide on purpose: x is a local and a parameter, shared is a
// local and a global, speed is a local and a host variable. A lookup that searched the wrong list
// would return a different position and be noticed.
struct NameResolution : ::testing::Test {
	Program* p = nullptr;
	Fonction* f = nullptr;
	int32_t hostInt = 0;
	float hostFloat = 0.0f;
	TranslationVars vars[5] = {};
	TranslationClass classes[3] = {};
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		p = NewScriptProgram();
		vars[0] = {1, "T0", &hostInt, nullptr, nullptr, nullptr, nullptr, 0};
		vars[1] = {2, "speed", nullptr, &hostFloat, nullptr, nullptr, nullptr, 0};
		// A type of -1 ends the host variables. The record after it is a host function, which the
		// host variable lookup must not reach.
		vars[2] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		vars[3] = {1, "Peek(int a)", nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		vars[4] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Clock"};
		classes[1] = {2, "Light"};
		classes[2] = {-1, nullptr};
		p->translationVars = vars;
		p->translationClass = classes;
		p->NewVarGlobale(ScriptStrDup("shared"), VAR_INT);
		// The last number, 20, is the row length: the rewrite of grid[i][j] multiplies the first
		// index by it.
		p->NewVarGlobale1(ScriptStrDup("grid"), VAR_INT_ARRAY, 10, 20);
		p->NewVarGlobale(ScriptStrDup("gs"), VAR_STRING);
		p->NewStruct("gst", "body", 1);
		p->NewStruct("gv", "vector", 1);
		p->NewStruct("gp", "pixel", 1);
		p->NewStruct("gm", "matrix", 1);
		p->CreateFAnnexes("first", 0);
		f = p->CreateFAnnexes("second", 1);
		f->NewVar2(ScriptStrDup("x"), VAR_FLOAT, 0, 0, nullptr);
		f->NewVar2(ScriptStrDup("shared"), VAR_INT, 0, 0, nullptr);
		f->NewVar2(ScriptStrDup("speed"), VAR_FLOAT, 0, 0, nullptr);
		// A row length of 7 unlike grid's 20, so a rewrite that took the factor from another
		// variable would show.
		f->NewVar1(ScriptStrDup("local2"), VAR_FLOAT_ARRAY, 4, 7);
		TraitementDefinitionDeParametres(f, "int i, float x");
		// The function holds a count of globals of its own, so it is copied after the last global
		// has been made.
		f->globalCount = p->globalCount;
	}
	void TearDown() override {
		// The program points into this fixture's vars and classes, so it is deleted here, while
		// those members still exist.
		DeleteScriptProgram(p);
		CleanDebug();
		ActiveDebug(0);
	}
};

// Each lookup returns a position in its own list, or -1. The same name therefore gives different
// numbers: x is 0 among the locals and 1 among the parameters.
TEST_F(NameResolution, Lookups) {
	EXPECT_EQ(f->QuelleVariable("x"), 0);
	EXPECT_EQ(f->QuelleVariable("shared"), 1);
	EXPECT_EQ(f->QuelleVariable("nope"), -1);
	EXPECT_EQ(f->QuelParametre("x"), 1);
	EXPECT_EQ(f->QuelleVariableGlobale("grid"), 1);
	// globals come first for QuelleVar, while the compiler codes the local
	EXPECT_EQ(f->QuelleVar("shared"), &p->globals[0]);
	EXPECT_EQ(f->QuelleVar("i"), &f->params[0]);
	EXPECT_EQ(f->QuelleVarIndex("i"), 0);
	EXPECT_EQ(f->QuelleVarIndex("nope"), -1);
	// host functions after the first end record are not host variables
	EXPECT_EQ(f->QuelleTranslation("T0"), 0);
	EXPECT_EQ(f->QuelleTranslation("speed"), 1);
	EXPECT_EQ(f->QuelleTranslation("Peek(int a)"), -1);
	EXPECT_EQ(f->QuelleTranslationClass("Light"), 1);
	EXPECT_EQ(f->QuelleTranslationClass("Dark"), -1);
	EXPECT_EQ(f->QuelleFonction("first"), 0);
	EXPECT_EQ(f->QuelleFonction("second"), 1);
	EXPECT_EQ(f->QuelleFonction("third"), -1);
}

// Several spellings share one number, as alloc, malloc, newstring and stralloc do with 3.
// Surrounding spaces are ignored, but case and full length count: Strlen and strlenx give -1. The
// coded form of a call carries 128 plus this number, so strlen, 8, appears as byte 136.
TEST_F(NameResolution, XFunctionNames) {
	struct Case {
		const char* name;
		int number;
	};
	const Case cases[] = {
	    {"memset", 0},    {"memcpy", 1},          {"free", 2},           {"alloc", 3},           {"malloc", 3},
	    {"newstring", 3}, {"stralloc", 3},        {"strcmp", 4},         {"strcpy", 5},          {"strmatch", 6},
	    {"sprintf", 7},   {"sprint", 7},          {"strlen", 8},         {"strncpy", 9},         {"strconcat", 10},
	    {"strchar", 11},  {"strparentheses", 12}, {"strguillemets", 13}, {"strapostrophes", 14}, {"strcrochets", 15},
	    {"sscanf", 16},   {"sscan", 16},          {"Strlen", -1},        {" strlen ", 8},        {"strlenx", -1},
	    {"", -1}};
	for (const Case& c : cases) EXPECT_EQ(f->QuelleCharPtrFonction(c.name), c.number) << c.name;
}

// The rewrite turns name[row][column] into one index, (column)+length*(row), in the caller's
// buffer. With grid's length of 20, grid[2][3] becomes (3)+20*(2), element 43. The added
// parentheses keep an index such as i+1 whole under the multiplication. One index, three indexes,
// a field between the brackets or an unknown name leave the text as it was, and the call still
// returns true.
TEST_F(NameResolution, TwoDimensionalElements) {
	struct Case {
		const char* in;
		const char* out;
	};
	const Case cases[] = {
	    {"grid[i][j]", "grid[(j)+20*(i)]"},          {"grid[i+1][j*2].pos", "grid[(j*2)+20*(i+1)].pos"},
	    {"local2[a[1]][b]", "local2[(b)+7*(a[1])]"}, {"grid[i]", "grid[i]"},
	    {"grid[i][j][k]", "grid[i][j][k]"},          {"grid[i].list[j]", "grid[i].list[j]"},
	    {"unknown[i][j]", "unknown[i][j]"},
	};
	for (const Case& c : cases) {
		// The result is longer than the input and is written over it, so the buffer has to be
		// larger than the text copied in.
		char buf[1024];
		std::strcpy(buf, c.in);
		EXPECT_TRUE(f->IndexageTableauDim2(buf)) << c.in;
		EXPECT_STREQ(buf, c.out) << c.in;
	}
	// a rewrite that would pass the 1,024-byte operand buffer is refused, the text unchanged
	for (size_t n : {1008u, 1009u}) {
		// With n at 1008 the text has 5+1008+4 = 1017 characters and the result 1023, which leaves
		// one byte for the terminator. With n at 1009 the result would be 1024.
		char buf[1024];
		const std::string in = "grid[" + std::string(n, 'i') + "][j]";
		std::strcpy(buf, in.c_str());
		CleanDebug();
		// grid[(j)+20*(...)] is 6 characters longer than grid[...][j]
		const bool fits = in.size() + 6 <= 1023;
		EXPECT_EQ(f->IndexageTableauDim2(buf), fits) << n;
		if (fits) {
			EXPECT_EQ(std::strlen(buf), in.size() + 6);
		} else {
			EXPECT_EQ(std::string(buf), in);
			EXPECT_EQ(list_debug_strings.nb, 1);
		}
	}
}

// A value is an optional leading minus followed by digits and dots. The number of dots is not
// checked, and the empty text and a lone minus pass too; the tree builder later reads both of
// those as 0. An exponent is refused, which is why 1e5 ends as an unknown operand when it is
// compiled.
TEST(NameResolutionLiterals, StrIsValue) {
	struct Case {
		const char* text;
		bool value;
	};
	const Case cases[] = {{"-", true},    {"", true},     {"12", true},   {"-1.5", true}, {"1.5.2", true},
	                      {"1e5", false}, {"--1", false}, {"1-2", false}, {"x", false},   {".5", true}};
	for (const Case& c : cases) EXPECT_EQ(str_is_value(c.text), c.value) << c.text;
}

} // namespace

// [SECTION] Coded expressions, arguments, conditions and structure operands

#include "script/FastTrig.h"
#include "script/Reader.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <zlib.h> // crc32: the digest of the transcription's results

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Builds expected coded text from numbers. Position bytes lie above 127, and in a string literal a
// hex escape would swallow a following digit or a letter from a to f, so lists of numbers are
// easier to get right.
std::string Bytes(std::initializer_list<int> bytes) {
	std::string s;
	for (int b : bytes) s += (char)b;
	return s;
}

// Copies the messages, so that the result can still be read after the log has been emptied.
std::vector<std::string> DebugEntries() {
	std::vector<std::string> out;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next) out.push_back(e->value);
	return out;
}

// The message is searched with its square brackets around it, so a text that is merely part of a
// longer message does not count as found.
bool Logged(const char* message) {
	const std::string tag = std::string("[") + message + "]";
	for (const std::string& e : DebugEntries())
		if (e.find(tag) != std::string::npos) return true;
	return false;
}

// A function "main" with locals x (0), y (1), names (2, string), s (3, structure body whose field 2 is
// the vector pos), arr (int array), tab (four bodies), v and w (vectors), shared, T0, h (hash) and
// xy; parameters n (0) and i (1); globals ga, gb, g (int array, position 2), shared, grid (10 x 20);
// annex functions f0, f1, f2, f (number 3, two parameters), main (4), fn5 .. fn200, and the variadic
// host function vf (201). Host variables T0 .. T44, host classes Clock and Light.
struct CodedForm : ::testing::Test {
	Program* p = nullptr;
	Fonction* m = nullptr;
	int32_t hostInts[64] = {};
	int32_t hostArray[4] = {};
	float hostFloat = 0.0f;
	TranslationVars vars[47] = {};
	TranslationClass classes[3] = {};
	std::vector<std::string> hostNames;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		// Empties the pool of coded texts, so that a test begins with the whole pool whatever ran
		// before it.
		RS_FreeAll();
		p = NewScriptProgram();
		// The names are all stored before the next loop takes pointers to them. Growing the vector
		// moves its strings, and a short string keeps its characters inside the object, so a
		// pointer taken earlier would be left dangling.
		for (int k = 0; k < 45; k++) hostNames.push_back("T" + std::to_string(k));
		for (int k = 0; k < 45; k++)
			vars[k] = {1, hostNames[k].c_str(), &hostInts[k], nullptr, nullptr, nullptr, nullptr, 0};
		vars[45] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Clock"};
		classes[1] = {2, "Light"};
		classes[2] = {-1, nullptr};
		p->translationVars = vars;
		p->translationClass = classes;

		// The record is filled in place and becomes part of the program with the increment of
		// structCount below. The order of the fields sets their numbers: a 0, b 1, pos 2, path 3,
		// list 4, fl 5, and a field is coded as 128 plus its number.
		UDStructure* body = p->NextStructure();
		body->name = ScriptStrDup("body");
		body->NewData(ScriptStrDup("a"), VAR_INT, 1);
		body->NewData(ScriptStrDup("b"), VAR_FLOAT, 1);
		body->NewDataStruct(ScriptStrDup("pos"), 0, 1);
		body->NewDataStruct(ScriptStrDup("path"), 0, 3);
		body->NewData(ScriptStrDup("list"), VAR_INT_ARRAY, 4);
		body->NewData(ScriptStrDup("fl"), VAR_FLOAT_ARRAY, 2);
		p->structCount++;
		// Replaces two of the int host variables made above: T5 becomes a float and T6 an int
		// array of four, so that the tree tests meet those kinds as well.
		vars[5] = {2, "T5", nullptr, &hostFloat, nullptr, nullptr, nullptr, 0};
		vars[6] = {4, "T6", hostArray, nullptr, nullptr, nullptr, nullptr, 4};

		p->NewVarGlobale(ScriptStrDup("ga"), VAR_INT);
		p->NewVarGlobale(ScriptStrDup("gb"), VAR_FLOAT);
		p->NewVarGlobale1(ScriptStrDup("g"), VAR_INT_ARRAY, 10, 1);
		p->NewVarGlobale(ScriptStrDup("shared"), VAR_INT);
		p->NewVarGlobale1(ScriptStrDup("grid"), VAR_INT_ARRAY, 10, 20);
		p->NewVarGlobale(ScriptStrDup("gs"), VAR_STRING);
		p->NewStruct("gst", "body", 1);
		p->NewStruct("gv", "vector", 1);
		p->NewStruct("gp", "pixel", 1);
		p->NewStruct("gm", "matrix", 1);

		for (const char* n : {"f0", "f1", "f2"}) p->CreateFAnnexes(n, 1);
		Fonction* f = p->CreateFAnnexes("f", 1);
		TraitementDefinitionDeParametres(f, "int a, float b");
		m = p->CreateFAnnexes("main", 0);
		// A function number is coded as two bytes, 128+number/127 and 128+number%127. Going past
		// 126 makes the first byte change: fn200 gives 200/127 = 1 and 200%127 = 73, that is 129
		// and 201.
		for (int k = 5; k <= 200; k++) p->CreateFAnnexes(("fn" + std::to_string(k)).c_str(), 1);
		p->CreateFAnnexes("vf", 1)->variadic = 1;

		m->NewVar2(ScriptStrDup("x"), VAR_FLOAT, 0, 0, nullptr);
		m->NewVar2(ScriptStrDup("y"), VAR_FLOAT, 0, 0, nullptr);
		m->NewVar2(ScriptStrDup("names"), VAR_STRING, 0, 0, nullptr);
		m->NewStruct(ScriptStrDup("s"), "body", 1);
		m->NewVar1(ScriptStrDup("arr"), VAR_INT_ARRAY, 8, 1);
		m->NewStruct(ScriptStrDup("tab"), "body", 4);
		m->NewStruct(ScriptStrDup("v"), "vector", 1);
		m->NewStruct(ScriptStrDup("w"), "vector", 1);
		m->NewVar2(ScriptStrDup("shared"), VAR_INT, 0, 0, nullptr);
		m->NewVar2(ScriptStrDup("T0"), VAR_INT, 0, 0, nullptr);
		m->NewVar2(ScriptStrDup("h"), VAR_HASH, 0, 0, nullptr);
		m->NewVar2(ScriptStrDup("xy"), VAR_FLOAT, 0, 0, nullptr);
		m->NewStruct(ScriptStrDup("mx"), "matrix", 1);
		m->NewStruct(ScriptStrDup("px"), "pixel", 1);
		TraitementDefinitionDeParametres(m, "int n, int i, float pf, string ps, struct body pb, vector pv");
		m->globalCount = p->globalCount;
		// The expected bytes and node indexes in the tests are written from these positions. A
		// changed creation order stops here, before it can fail many cases in less obvious ways.
		ASSERT_EQ(m->QuelleVariable("s"), 3);
		ASSERT_EQ(m->QuelleFonction("f"), 3);
		ASSERT_EQ(m->QuelleFonction("fn200"), 200);
		ASSERT_EQ(m->QuelleFonction("vf"), 201);
		CleanDebug();
	}
	void TearDown() override {
		RS_FreeAll();
		DeleteScriptProgram(p);
		CleanDebug();
		ActiveDebug(0);
	}
	// Returns a copy, which stays valid when the pool is emptied. The copy loses the address, so
	// the tests that look for the shared empty text call the compiler directly.
	std::string Code(const char* text) { return m->RecursCompileSymbolicExpression(text); }
	std::string Cond(const char* text) { return m->RecursCompileBooleanExpression(text); }
};

// An operand is a letter followed by a position byte: V for a local, P for a parameter, G for a
// global, C for a host class, with 128 added to the position. An index follows as a colon and
// parentheses, and a field as ~ and its number plus 128. So tab[2].b is V 133, the index (2), then
// ~ 129: local 5, element 2, field 1. Maths functions shrink to one letter and % becomes #.
TEST_F(CodedForm, BytesOfEachElement) {
	struct Case {
		const char* source;
		std::string coded;
	};
	const Case cases[] = {
	    {"x*g[i+1]", Bytes({'V', 128, '*', 'G', 130, ':', '(', 'P', 129, '+', '1', ')'})},
	    {"s.pos", Bytes({'V', 131, '~', 130})},
	    {"s.path[i]", Bytes({'V', 131, '~', 131, ':', '(', 'P', 129, ')'})},
	    {"tab[2].b", Bytes({'V', 133, ':', '(', '2', ')', '~', 129})},
	    {"tab[2].path[i]", Bytes({'V', 133, ':', '(', '2', ')', '~', 131, ':', '(', 'P', 129, ')'})},
	    {"f(x,2)", Bytes({'F', 128, 131, '(', 'V', 128, ',', '2', ')'})},
	    {"(x+1)%3", "(V\x80+1)#3"},
	    {"sqrt(x)", "Y(V\x80)"},
	    {"sin(cos(x))", "W(Z(V\x80))"},
	    {"cosq(x)+sinq(x)+cosp(x)+sinp(x)", "Q(V\x80)+R(V\x80)+q(V\x80)+r(V\x80)"},
	    {"acos(x)*asin(x)/atan(x)^tan(x)|abs(x)", "z(V\x80)*w(V\x80)/s(V\x80)^S(V\x80)|U(V\x80)"},
	    {"fn200()", Bytes({'F', 129, 201, '(', ')'})},
	    {"h.Peek(3)", Bytes({'H', 129, ':', 'V', 138, '(', '3', ')'})},
	    {"x-y+ga", "V\x80-V\x81+G\x80"},
	    {"(x+y)*ga", "(V\x80+V\x81)*G\x80"},
	    {"-5", "-5"},
	    {"2*-3", "2*-3"},
	    {"1.5", "1.5"},
	    {"((x))", "V\x80"},
	    {"((x+1))", "(V\x80+1)"},
	    {"(5)", "(5)"},
	    {"(g[i+1])", Bytes({'(', 'G', 130, ':', '(', 'P', 129, '+', '1', ')', ')'})},
	    {"Light", Bytes({'C', 129})},
	    {"T3[2]", Bytes({'T', 4, ':', '(', '2', ')'})},
	    {"\"a, b\"", "\"a, b\""},
	    {"strlen(names)", Bytes({'X', 136, '(', 'V', 130, ')'})},
	    {"grid[i][x]", Bytes({'G', 132, ':', '(', 'V', 128, '+', '2', '0', '*', 'P', 129, ')'})},
	    {"", ""},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Code(c.source), c.coded) << c.source;
		// A right result with a message in the log is still a failure: these sources must compile
		// without a complaint.
		EXPECT_EQ(list_debug_strings.nb, 0) << c.source << ": " << (DebugEntries().empty() ? "" : DebugEntries()[0]);
		CleanDebug();
	}
	// The strlen call in the list has raised the flag, and the sources after it have not lowered
	// it.
	EXPECT_EQ(m->xFunctionFlag, 1);
	// a hash read stands for its whole expression: one with anything beside it is refused, not cut short
	for (const char* beside : {"h.Peek(3)+1", "1+h.Peek(3)", "h.Peek(3)*h.Peek(4)", "(h.Peek(3))-2"}) {
		// One refusal gives exactly one message and an empty result, even with two hash reads in
		// the text.
		EXPECT_EQ(Code(beside), "") << beside;
		const std::vector<std::string> logged = DebugEntries();
		ASSERT_EQ(logged.size(), 1u) << beside;
		EXPECT_NE(logged[0].find("syntax error..."), std::string::npos) << logged[0];
		CleanDebug();
	}
}

TEST_F(CodedForm, HostVariableElementByteIsPositionPlusOne) {
	// position 0 no longer ends the text
	EXPECT_EQ(Code("T0+x*2"), Bytes({'T', 1, '+', 'V', 128, '*', '2'}));
	// element bytes that read as '(' and '-' stay invisible to the scanners
	const std::string open = Code("(T39+x)*2"), minus = Code("T44-x");
	ASSERT_EQ(open, Bytes({'(', 'T', '(', '+', 'V', 128, ')', '*', '2'}));
	ASSERT_EQ(minus, Bytes({'T', '-', '-', 'V', 128}));
	// Host variable 39 is coded as byte 40, the code of an opening parenthesis, and variable 44 as
	// byte 45, a minus. A scanner has to skip the byte after T. Counting the one at index 2 would
	// leave the parentheses unbalanced, and the * at index 7 would not be found.
	EXPECT_EQ(rs_str_charprthsgui(open.c_str(), '*'), 7);
	EXPECT_EQ(poslenrs_str_char_prths(open.c_str(), 0, (int)open.size()), 6);
	EXPECT_EQ(rs_str_charprthsgui(minus.c_str(), '-'), 2);
	const std::string wrapped = Code("((T39+x))");
	ASSERT_EQ(wrapped, Bytes({'(', 'T', '(', '+', 'V', 128, ')'}));
	int pos = 0, len = (int)wrapped.size();
	// Removes the enclosing pair by moving the start and shortening the length; the text is not
	// changed. Seven bytes from 0 become five from 1, and the byte after T is not taken for
	// another parenthesis.
	EXPECT_TRUE(Evictprth(wrapped.c_str(), &pos, &len));
	EXPECT_EQ(pos, 1);
	EXPECT_EQ(len, 5);
	// the listing shows the host variable's position
	char out[64];
	EXPECT_STREQ(cnv(Code("T0+T44").c_str(), out), "T0+T44");
}

TEST_F(CodedForm, ResolutionOrder) {
	EXPECT_EQ(Code("T0"), Bytes({'T', 1})) << "a host variable wins over a local";
	EXPECT_EQ(Code("shared"), Bytes({'V', 136})) << "a local wins over a global";
	// The lookup by name prefers the global, number 3, while the coded form above names local 8.
	// The two cannot stand in for each other when a name exists in both lists.
	EXPECT_EQ(m->QuelleVar("shared"), &p->globals[3]);
	EXPECT_EQ(Code("n+i"), Bytes({'P', 128, '+', 'P', 129}));
}

// A refused expression returns the address of one shared empty text, so it is compared as a
// pointer and not by its characters. Each source must also give a single message: mycos, for
// example, is not taken for cos because its name ends that way.
TEST_F(CodedForm, ErrorsGiveTheSharedEmptyText) {
	struct Case {
		const char* source;
		const char* message;
	};
	const Case cases[] = {
	    {"mycos(x)", "unknown use of function..."},
	    {"s.nofield", "unknown field for structure..."},
	    {"x.a", "unknown field for structure..."},
	    {"nothing", "unknown operand or variable not defined..."},
	    {"1e5", "unknown operand or variable not defined..."},
	    {"arr", "invalid expression...array used as single"},
	    {"tab.b", "invalid expression...array used as single"},
	    {"tab[1]", "invalid expression...structure used as single"},
	    {"tab[i+1]", "invalid expression...structure used as single"},
	    {"x[1]", "invalid expression...single used as an array"},
	    {"x[i+1]", "invalid expression...single used as an array"},
	    {"ga[2]", "invalid expression...single used as an array"},
	};
	for (const Case& c : cases) {
		CleanDebug();
		EXPECT_EQ(m->RecursCompileSymbolicExpression(c.source), coded_empty_text) << c.source;
		EXPECT_EQ(list_debug_strings.nb, 1) << c.source;
		EXPECT_TRUE(Logged(c.message)) << c.source;
	}
	// an error inside makes only that part empty
	CleanDebug();
	// The part before the error stays, so a result with bytes in it does not prove that the whole
	// source was understood.
	EXPECT_EQ(Code("x+nothing"), "V\x80+");
	// the structure mode accepts a structure element named whole
	CleanDebug();
	// The ordinary mode refuses this same text as a structure used as single. Callers that want a
	// whole structure have to choose the structure mode.
	EXPECT_EQ(std::string(m->RecursCompileSymbolicExpressionStruct("tab[1]")), Bytes({'V', 133, ':', '(', '1', ')'}));
	EXPECT_EQ(list_debug_strings.nb, 0);
	// Back at 0 after refused sources as well as accepted ones, so an error does not leave the
	// function marked as being compiled.
	EXPECT_EQ(m->compiling, 0);
}

TEST_F(CodedForm, CallArguments) {
	Fonction* three = p->CreateFAnnexes("three", 1);
	TraitementDefinitionDeParametres(three, "int a, int b, int c");
	Fonction* one = p->CreateFAnnexes("one", 1);
	TraitementDefinitionDeParametres(one, "string a");
	const int number = m->QuelleFonction("three");
	// The split of a function number into two bytes, each from 128 to 254. Neither can be zero,
	// which would end the text, or be mistaken for a plain character such as a comma or
	// parenthesis.
	const int hi = 128 + number / 127, lo = 128 + number % 127;
	// commas inside a call's parentheses or inside a string do not split
	CleanDebug();
	EXPECT_EQ(Code("three(x,f(y,ga),x)"), Bytes({'F', hi,  lo,  '(', 'V', 128, ',', 'F', 128, 131, '(',
	                                             'V', 129, ',', 'G', 128, ')', ',', 'V', 128, ')'}));
	EXPECT_EQ(Code("one(\"a,b\")"), Bytes({'F', hi, lo + 1, '(', '"', 'a', ',', 'b', '"', ')'}));
	// The quote after the backslash does not close the string, so the comma behind it still
	// belongs to the one argument.
	EXPECT_EQ(Code("one(\"a\\\",b\")"), Bytes({'F', hi, lo + 1, '(', '"', 'a', '\\', '"', ',', 'b', '"', ')'}));
	// The message after << is built when the check fails, that is when the log holds an entry, so
	// the index 0 is never used on an empty list.
	EXPECT_EQ(list_debug_strings.nb, 0) << DebugEntries()[0];
	// two arguments to a three-parameter call: reported with the callee's name, still compiled
	EXPECT_EQ(Code("three(x,y)"), Bytes({'F', hi, lo, '(', 'V', 128, ',', 'V', 129, ')'}));
	ASSERT_EQ(list_debug_strings.nb, 1);
	EXPECT_NE(DebugEntries()[0].find("\"three\" -> [invalid call of function, invalid number of parameters...]"),
	          std::string::npos);
	CleanDebug();
	EXPECT_EQ(Code("f0()"), Bytes({'F', 128, 128, '(', ')'}));
	EXPECT_EQ(Code("f(x)"), Bytes({'F', 128, 131, '(', 'V', 128, ')'}));
	// The single message comes from f(x), which has one argument for two parameters. The call to
	// f0 with no arguments matches its declaration and adds nothing.
	EXPECT_EQ(list_debug_strings.nb, 1);
	// a variadic callee takes any count; a structure is passed whole as an argument
	CleanDebug();
	// As an argument tab[2] is accepted, while the same text standing alone is refused as a
	// structure used as single.
	EXPECT_EQ(Code("vf(1,tab[2],v)"),
	          Bytes({'F', 129, 202, '(', '1', ',', 'V', 133, ':', '(', '2', ')', ',', 'V', 134, ')'}));
	EXPECT_EQ(list_debug_strings.nb, 0);
	EXPECT_EQ(m->compiling, 0);
	// X-functions raise the flag
	m->xFunctionFlag = 0;
	// The space inside the quotes has to survive, since it is part of the text and not layout.
	EXPECT_EQ(Code("strcpy(names,\"a b\")"), Bytes({'X', 133, '(', 'V', 130, ',', '"', 'a', ' ', 'b', '"', ')'}));
	EXPECT_EQ(m->xFunctionFlag, 1);
}

// Comparisons become one letter: a for !=, b for ==, c for <=, d for >=, e for < and f for >.
// Doubled && and || shrink to one character. A bare operand x is completed to x!=0, coded as a0,
// and everything from a semicolon on is left out. The literals are split after a hex escape
// because the letters a to f would otherwise be read as part of it.
TEST_F(CodedForm, Conditions) {
	struct Case {
		const char* source;
		std::string coded;
	};
	const Case cases[] = {
	    {"x", "V\x80"
	          "a0"},
	    {"x<=y", "V\x80"
	             "cV\x81"},
	    {"x>=y", "V\x80"
	             "dV\x81"},
	    {"x==y", "V\x80"
	             "bV\x81"},
	    {"x!=y", "V\x80"
	             "aV\x81"},
	    {"x<-1", "V\x80"
	             "e-1"},
	    {"x>y", "V\x80"
	            "fV\x81"},
	    {"(x<y)&&(ga>gb)", "(V\x80"
	                       "eV\x81)&(G\x80"
	                       "fG\x81)"},
	    {"x<y||ga>gb&&x==y", "V\x80"
	                         "eV\x81|G\x80"
	                         "fG\x81&V\x80"
	                         "bV\x81"},
	    {"(x<y||x>y)", "(V\x80"
	                   "eV\x81|V\x80"
	                   "fV\x81)"},
	    {"i<10;i++", "P\x81"
	                 "e10"},
	    {"g[i]==arr[i+1]",
	     Bytes({'G', 130, ':', '(', 'P', 129, ')', 'b', 'V', 132, ':', '(', 'P', 129, '+', '1', ')'})},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Cond(c.source), c.coded) << c.source;
		EXPECT_EQ(list_debug_strings.nb, 0) << c.source;
		CleanDebug();
	}
	// A single & is refused in the source, although it is the sign that stands for && in the coded
	// form.
	EXPECT_EQ(m->RecursCompileBooleanExpression("x&y"), coded_empty_text);
	EXPECT_TRUE(Logged("invalid boolean expression...(unknown operand)"));

	// Both helpers return a new array that the caller releases with delete[]. The right side ends
	// at the semicolon; without an operator the left side is the whole text and the right side is
	// empty but still allocated.
	char* l = rs_str_return_operator_left2("a<=b;c");
	char* r = rs_str_return_operator_right2("a<=b;c");
	EXPECT_STREQ(l, "a");
	EXPECT_STREQ(r, "b");
	delete[] l;
	delete[] r;
	l = rs_str_return_operator_left2("abc");
	r = rs_str_return_operator_right2("abc");
	EXPECT_STREQ(l, "abc");
	EXPECT_STREQ(r, "");
	delete[] l;
	delete[] r;
}

// A literal gives its character's code as a signed byte, so the byte E9, 233, becomes 233-256 =
// -23. A backslash followed by 0 gives 0, an empty literal gives 0, and an unclosed one is left
// alone. Apostrophes inside double quotes are ordinary text, also after an escaped quote.
TEST(CharacterLiterals, BecomeNumbers) {
	struct Case {
		const char* in;
		const char* out;
	};
	const Case cases[] = {
	    {"c=='A'", "c==65"}, {"c=\"it's 'q'\"", "c=\"it's 'q'\""},  {"c='\xe9'", "c=-23"}, {"c='\\0'+'0'", "c=0+48"},
	    {"c='\\n'", "c=92"}, {"s=\"\\\"'\"+'a'", "s=\"\\\"'\"+97"}, {"c=='A", "c=='A"},    {"''", "0"},
	};
	for (const Case& c : cases) {
		char buf[64];
		std::strcpy(buf, c.in);
		EXPECT_TRUE(ConvertApostrophesToNumber(buf, sizeof buf)) << c.in;
		EXPECT_STREQ(buf, c.out) << c.in;
	}
	// a longer result than the caller's buffer holds is refused, the text unchanged
	char small[6] = "'\x80'";
	// The input takes 4 bytes with its terminator, but its result -128 needs 5. A size of 4 is
	// therefore refused and 5 is enough.
	EXPECT_FALSE(ConvertApostrophesToNumber(small, 4));
	EXPECT_STREQ(small, "'\x80'");
	EXPECT_TRUE(ConvertApostrophesToNumber(small, 5));
	EXPECT_STREQ(small, "-128");
}

// Makes a text of exactly 2*pairs plus the inner length. Surplus parentheses are dropped when
// coded, so a source can be brought to its length limit while its coded form stays short.
std::string Parens(int pairs, const std::string& inside) {
	return std::string((size_t)pairs, '(') + inside + std::string((size_t)pairs, ')');
}

// Works on source text, not on the coded form. One structure operand is enough to make a sum or
// product a structure, as in 2*v, but a structure handed to a call does not make the call one.
// Unknown names and fields give false.
TEST_F(CodedForm, StructureOperands) {
	struct Case {
		const char* text;
		bool structure;
	};
	const Case cases[] = {
	    {"v", true},           {"v.x", false},       {"(v)", true},          {"s.pos", true},   {"s.pos.x", false},
	    {"s.path[2].x", true}, {"tab[i].pos", true}, {"tab[i+1].pos", true}, {"v+w", true},     {"2*v", true},
	    {"x+y", false},        {"T0", false},        {"f(v)", false},        {"", false},       {"s", true},
	    {"s.a", false},        {"s.nofield", false}, {"unknown", false},     {"g[i+1]", false}, {"Light", false},
	};
	for (const Case& c : cases) EXPECT_EQ(m->TypeVariableStructure(c.text), c.structure) << c.text;
	// a host class of a script variable's name is still false
	m->NewStruct(ScriptStrDup("Clock"), "vector", 1);
	EXPECT_FALSE(m->TypeVariableStructure("Clock"));
	// The text has 2+2*254+1 = 511 characters and is still examined. One more character makes 512,
	// and the answer is false although v is in it.
	EXPECT_TRUE(m->TypeVariableStructure(("v+" + Parens(254, "x")).c_str()));
	EXPECT_FALSE(m->TypeVariableStructure(("v+" + Parens(254, "xy")).c_str()));
}

// Each row has the longest text that is accepted and one just past it. The case must give a usable
// result for the first and the message about length for the second. Expected lengths are exact:
// Parens(511, "x") has 1023 characters and Parens(511, "xy") has 1024.
TEST_F(CodedForm, TextsPastTheirBuffersAreRefused) {
	struct Case {
		const char* limit;
		std::string fits, over;
		bool (*run)(Fonction*, const std::string&); // true when the result is the empty text
	};
	auto expr = [](Fonction* f, const std::string& t) {
		return f->RecursCompileSymbolicExpression(t.c_str()) == coded_empty_text;
	};
	auto cond = [](Fonction* f, const std::string& t) {
		return f->RecursCompileBooleanExpression(t.c_str()) == coded_empty_text;
	};
	auto args = [](Fonction* f, const std::string& t) {
		return f->CompileParametresArgs(0, t.c_str()) == coded_empty_text;
	};
	auto chars = [](Fonction*, const std::string& t) {
		std::vector<char> b(t.begin(), t.end());
		b.push_back(0);
		return !ConvertApostrophesToNumber(b.data(), b.size() + 8);
	};
	std::string ones255, ones256;
	// 128 ones with 127 commas between them make 255 characters. Putting one more digit in front
	// gives 256 without adding an argument.
	for (int k = 0; k < 128; k++) ones255 += k ? ",1" : "1";
	ones256 = "1" + ones255;
	// Wraps a call in calls, so that the nesting of argument lists reaches 16 levels, and then 17.
	std::string nest16 = "1", nest17;
	for (int k = 0; k < 16; k++) nest16 = "vf(" + nest16 + ")";
	nest17 = "vf(" + nest16 + ")";
	const Case cases[] = {
	    {"source 1,023", Parens(511, "x"), Parens(511, "xy"), expr},
	    {"field part 511", "s.path[" + Parens(251, "xy") + "]", "s.path[" + Parens(252, "x") + "]", expr},
	    {"coded 255", std::string(255, '7'), std::string(256, '7'), expr},
	    {"two-dimensional rewrite", "grid[" + Parens(503, "xy") + "][x]", "grid[" + Parens(504, "x") + "][x]", expr},
	    {"condition 255", "x<" + Parens(126, "1"), "xy<" + Parens(126, "1"), cond},
	    {"argument list 511", Parens(255, "1"), Parens(255, "xy"), args},
	    {"coded list 255", ones255, ones256, args},
	    {"argument nesting 16", nest16, nest17,
	     [](Fonction* f, const std::string& t) {
		     // When nesting goes too deep, the refused list becomes empty but the calls around it
		     // remain. The sign of refusal is therefore an empty pair of parentheses inside the
		     // result, not the shared empty text.
		     return std::string(f->RecursCompileSymbolicExpression(t.c_str())).find("()") != std::string::npos;
	     }},
	    {"character literal 63", "'" + std::string(63, 'a') + "'", "'" + std::string(64, 'a') + "'", chars},
	};
	for (const Case& c : cases) {
		// Each row starts with an empty pool, so a refusal comes from the length being tested and
		// not from blocks used up by earlier rows.
		RS_FreeAll();
		CleanDebug();
		EXPECT_FALSE(c.run(m, c.fits)) << c.limit;
		EXPECT_FALSE(Logged("expression too long...")) << c.limit;
		CleanDebug();
		EXPECT_TRUE(c.run(m, c.over)) << c.limit;
		EXPECT_TRUE(Logged("expression too long...")) << c.limit;
		// The depth has to be back at 0 after a refusal too, or one bad statement would carry over
		// into the next.
		EXPECT_EQ(DEPTH_CP, 0) << c.limit;
	}
	// the pool's last block still serves; past it the statement is refused
	RS_FreeAll();
	while (nTABSTRINGS < RS_POOL_BLOCKS - 1) memstring();
	CleanDebug();
	// The loop above leaves one block free. This call takes it, so the same source is refused on
	// the next line for want of a block and not for its length.
	EXPECT_EQ(Code("x"), Bytes({'V', 128}));
	EXPECT_EQ(m->RecursCompileSymbolicExpression("x"), coded_empty_text);
	EXPECT_TRUE(Logged("expression too long..."));
}

// [SECTION] Expression trees

struct Tree {
	OpNode* root = nullptr;
	explicit Tree(OpNode* n) : root(n) {}
	// The tree is released here when the block ends, also when an ASSERT leaves the test early.
	// Copying is deleted because two owners would release the same nodes twice.
	~Tree() { FreeOpNode(root); }
	Tree(const Tree&) = delete;
	Tree& operator=(const Tree&) = delete;
};

// kind and index of a node, as "kind:index"
std::string K(const OpNode* n) {
	// A null node gives the word null, so an absent child shows up as a failed comparison instead
	// of a crash.
	return n ? std::to_string(n->nodeKind) + ":" + std::to_string(n->varIndex) : "null";
}

struct Trees : CodedForm {
	// Takes a position and a length, as the builder works on parts of a text. The result is null
	// when the text cannot be built, and the caller owns the tree otherwise.
	OpNode* Build(const std::string& coded) {
		return m->NodeRecursEvalueSymbolicExpression(coded.c_str(), 0, (int)coded.size());
	}
	// The coded text is a temporary that is gone on return. The node texts read later by the tests
	// therefore have to be copies held by the tree.
	OpNode* FromSource(const char* source) { return Build(Code(source)); }
};

TEST_F(Trees, Shapes) {
	{
		// A run of minus signs is kept as a chain. The root holds x and has no operandB; its
		// subscript holds y and ga, and the kind of that link is the sign between them. With x 10,
		// y 3 and ga 2 this keeps (10-3)-2 = 5 apart from 10-(3-2) = 9.
		Tree t(FromSource("x-y-ga")); // a kind-2 chain with a kind-2 link
		ASSERT_EQ(K(t.root), "2:0");
		EXPECT_EQ(K(t.root->operandA), "15:0");
		EXPECT_EQ(t.root->operandB, nullptr);
		ASSERT_EQ(K(t.root->subscript), "2:0");
		EXPECT_EQ(K(t.root->subscript->operandA), "15:1");
		EXPECT_EQ(K(t.root->subscript->operandB), "7:0");
		EXPECT_EQ(t.root->subscript->subscript, nullptr);
	}
	{
		Tree t(FromSource("x-y+ga")); // the link is kind 1
		ASSERT_EQ(K(t.root), "2:0");
		ASSERT_EQ(K(t.root->subscript), "1:0");
		EXPECT_EQ(K(t.root->subscript->operandA), "15:1");
		EXPECT_EQ(K(t.root->subscript->operandB), "7:0");
	}
	{
		Tree t(FromSource("x-y")); // no link
		EXPECT_EQ(K(t.root->operandA), "15:0");
		EXPECT_EQ(K(t.root->operandB), "15:1");
		EXPECT_EQ(t.root->subscript, nullptr);
	}
	{
		Tree t(FromSource("-x")); // from the constant 0
		ASSERT_EQ(K(t.root), "2:0");
		EXPECT_EQ(K(t.root->operandA), "12:0");
		EXPECT_EQ(K(t.root->operandB), "15:0");
	}
	for (const char* source : {"x*-y", "x*(-y)"}) { // the sign belongs to its operand
		Tree t(FromSource(source));
		ASSERT_EQ(K(t.root), "3:0") << source;
		EXPECT_EQ(K(t.root->operandA), "15:0");
		ASSERT_EQ(K(t.root->operandB), "2:0");
		EXPECT_EQ(K(t.root->operandB->operandA), "12:0");
		EXPECT_EQ(K(t.root->operandB->operandB), "15:1");
	}
	{
		Tree t(FromSource("x--y")); // x - (0 - y)
		ASSERT_EQ(K(t.root), "2:0");
		EXPECT_EQ(t.root->subscript, nullptr);
		EXPECT_EQ(K(t.root->operandB), "2:0");
	}
	{
		// Products and quotients group to the right. With x 12, y 3 and ga 2 the first text means
		// 12/(3*2) = 2, not the 8 of a reading from the left; a script that wants 8 has to write
		// (x/y)*ga.
		Tree t(FromSource("x/y*ga")); // a/(b*c)
		ASSERT_EQ(K(t.root), "4:0");
		EXPECT_EQ(K(t.root->operandB), "3:0");
		Tree u(FromSource("x*y/ga")); // a*(b/c)
		ASSERT_EQ(K(u.root), "3:0");
		EXPECT_EQ(K(u.root->operandB), "4:0");
		Tree v(FromSource("x%y"));
		EXPECT_EQ(K(v.root), "5:0");
		Tree w(FromSource("x+y*ga"));
		ASSERT_EQ(K(w.root), "1:0");
		EXPECT_EQ(K(w.root->operandB), "3:0");
	}
	{
		// Built from coded bytes by hand, because the coding step would already have removed the
		// surplus parentheses.
		Tree t(Build("(((V\x80)))")); // the bare leaf
		EXPECT_EQ(K(t.root), "15:0");
		EXPECT_EQ(t.root->operandA, nullptr);
	}
	struct Constant {
		const char* coded;
		int kind;
		int intValue;
		float floatValue;
	};
	const Constant constants[] = {
	    {"-12", 12, -12, 0},      {"-2.25", 13, 0, -2.25f}, {"3.", 13, 0, 3.0f},
	    {"", 12, 0, 0},           {"4294967297", 12, 1, 0}, {"18446744073709551615", 12, -1, 0},
	    {"0.125", 13, 0, 0.125f}, {"(7)", 12, 7, 0},        {"-", 12, 0, 0},
	};
	// Kind 12 is an int constant and 13 a float one, chosen by the dot, so 3. is a float. Whole
	// numbers are read in 64 bits and keep the low 32: 4294967297 is 2^32+1 and gives 1, and
	// 2^64-1 gives -1. The empty text and a lone minus give 0.
	for (const Constant& c : constants) {
		Tree t(Build(c.coded));
		ASSERT_NE(t.root, nullptr) << c.coded;
		EXPECT_EQ(t.root->nodeKind, c.kind) << c.coded;
		EXPECT_EQ(t.root->varIndex, c.intValue) << c.coded;
		EXPECT_EQ(t.root->floatConstant, c.floatValue) << c.coded;
	}
	// past 64 bits a literal is no number
	CleanDebug();
	EXPECT_EQ(Build("18446744073709551616"), nullptr);
	EXPECT_TRUE(Logged("unknown operand or variable not defined..."));
	// a mantissa of 64 bits
	{
		Tree t(Build("1.8446744073709551615"));
		// The digits before and after the dot are gathered as one whole number and divided by a
		// power of ten, here 10^19 for 19 decimals. This literal fills the 64 bits exactly.
		EXPECT_EQ(t.root->floatConstant, (float)18446744073709551615ull / 1e19f);
	}
	// element bytes that read as '(' and '-'
	{
		Tree t(Build(Bytes({'T', '(', '+', 'V', 128})));
		ASSERT_EQ(K(t.root), "1:0");
		EXPECT_EQ(K(t.root->operandA), "8:39");
		EXPECT_EQ(K(t.root->operandB), "15:0");
		Tree u(Build(Bytes({'T', '-', '-', 'V', 128})));
		ASSERT_EQ(K(u.root), "2:0");
		EXPECT_EQ(K(u.root->operandA), "8:44");
		// Byte 41 after T reads as a closing parenthesis. The real one is the last byte, and the
		// operand between them is host variable 40.
		Tree w(Build(Bytes({'(', 'T', ')', ')'})));
		EXPECT_EQ(K(w.root), "8:40");
	}
	// calls
	{
		Tree t(FromSource("f0()"));
		EXPECT_EQ(K(t.root), "11:0");
		// With this set, the call of main to itself gets kind 56 instead of the 11 that f0 got;
		// the index is still the function's number, 4.
		m->recursive = 1;
		Tree u(FromSource("main()"));
		EXPECT_EQ(K(u.root), "56:4");
		Tree w(FromSource("strlen(names)"));
		// An X-function node keeps its arguments as coded text, parentheses included, and its
		// index is the number from the name table.
		EXPECT_EQ(K(w.root), "57:8");
		EXPECT_STREQ(w.root->nodeText, "(V\x82)");
		Tree h(FromSource("h.Peek(3)"));
		EXPECT_EQ(K(h.root), "14:0");
		EXPECT_EQ(std::string(h.root->nodeText), Code("h.Peek(3)"));
		// A maths function has the same kind as a hash read. The two differ in content: here the
		// text is the single letter and the argument is a tree in subscript, while the hash read
		// keeps its whole coded text.
		Tree sq(FromSource("sqrt(x)"));
		ASSERT_EQ(K(sq.root), "14:0");
		EXPECT_STREQ(sq.root->nodeText, "Y");
		EXPECT_EQ(K(sq.root->subscript), "15:0");
	}
	// an error anywhere drops the whole tree
	CleanDebug();
	// The bad operand sits inside parentheses in the middle of a valid sum. The builder returns no
	// partial tree, unlike the coding step, which keeps what it understood, and it logs the error
	// once.
	EXPECT_EQ(Build(Bytes({'V', 128, '+', '(', '?', ')', '*', '2'})), nullptr);
	EXPECT_EQ(list_debug_strings.nb, 1);
}

// The kind combines where a variable lives with its type. Int scalars run from 6 to 10 as local,
// global, host, parameter and host class, and float scalars from 15 to 19 in the same order. A
// structure named whole has no scalar value and gives 255.
TEST_F(Trees, VariableKinds) {
	struct Case {
		const char* source;
		int kind;
	};
	const Case cases[] = {
	    {"shared", 6},     {"ga", 7},     {"T0", 8},          {"n", 9},          {"Clock", 10},
	    {"x", 15},         {"gb", 16},    {"T5", 17},         {"pf", 18},        {"Light", 19},
	    {"arr[1]", 20},    {"g[1]", 21},  {"T6[1]", 22},      {"names[1]", 25},  {"gs[1]", 26},
	    {"ps[1]", 28},     {"T5[1]", 40}, {"gst.a", 44},      {"gst.b", 45},     {"gst.list[1]", 46},
	    {"gst.fl[1]", 47}, {"s.a", 48},   {"s.b", 49},        {"s.list[i]", 50}, {"s.fl[1]", 51},
	    {"pb.a", 52},      {"pb.b", 53},  {"pb.list[1]", 54}, {"pb.fl[1]", 55},  {"tab[2].b", 49},
	    {"s.pos", 255},    {"pv", 255},
	};
	for (const Case& c : cases) {
		Tree t(FromSource(c.source));
		ASSERT_NE(t.root, nullptr) << c.source;
		EXPECT_EQ(t.root->nodeKind, c.kind) << c.source;
	}
	// the parameter array rows, with slots of those kinds
	m->params[3].varType = VAR_INT_ARRAY;
	{
		// The slot stays at 3 and just its type was changed, so the kind alone must move, from 28
		// for a string to 23 here and 41 for floats below.
		Tree t(FromSource("ps[1]"));
		EXPECT_EQ(K(t.root), "23:3");
	}
	m->params[3].varType = VAR_FLOAT_ARRAY;
	{
		Tree t(FromSource("ps[1]"));
		EXPECT_EQ(K(t.root), "41:3");
	}
	m->params[3].varType = VAR_STRING;
	{
		Tree t(FromSource("s.list[i]")); // field number and field index tree
		EXPECT_EQ(t.root->fieldRef, 4);
		EXPECT_EQ(K(t.root->fieldSubscript), "9:1");
		// Two indexes are kept apart: fieldSubscript is the index inside a field, as in s.list[i],
		// and subscript is the index of the variable itself, as here. An element with both needs
		// both trees.
		Tree u(FromSource("tab[i+1].b"));
		EXPECT_EQ(t.root->subscript, nullptr);
		ASSERT_NE(u.root->subscript, nullptr);
		EXPECT_EQ(K(u.root->subscript), "1:0");
	}
}

TEST_F(Trees, Optimisation) {
	struct Fold {
		const char* source;
		int kind;
		float value;
	};
	const Fold folds[] = {{"2+3", 13, 5.0f},    {"7/2", 13, 3.5f},       {"7%2", 12, 1.0f},
	                      {"2.5*4", 13, 10.0f}, {"-7%2", 2, 0},          {"(1+2)*(3+4)", 13, 21.0f},
	                      {"7%0", 5, 0},        {"2147483648%-1", 5, 0}, {"2147483647+1", 13, -2147483648.0f}};
	// Folding a sum, product or quotient gives a float constant even from ints, so 7/2 is 3.5,
	// while a remainder stays an int. Ints are added in 32 bits first: 2147483647+1 wraps to
	// -2147483648 and then becomes a float. A remainder by 0 stays unfolded, as does
	// 2147483648%-1, whose left side wraps to the lowest int and would overflow the division.
	for (const Fold& c : folds) {
		Tree t(FromSource(c.source));
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		ASSERT_NE(t.root, nullptr) << c.source;
		EXPECT_EQ(t.root->nodeKind, c.kind) << c.source;
		if (c.kind == 13) {
			EXPECT_EQ(t.root->floatConstant, c.value) << c.source;
			// A constant is read through an address, as a variable is, and that address points
			// into the node itself. Copying or moving such a node would leave the address aimed at
			// the old one.
			EXPECT_EQ(t.root->floatAddress, &t.root->floatConstant);
			EXPECT_EQ(t.root->operandA, nullptr);
		}
		if (c.kind == 12) {
			EXPECT_EQ(t.root->varIndex, (int)c.value) << c.source;
			EXPECT_EQ(t.root->intAddress, &t.root->varIndex);
		}
		if (c.kind == 5) {
			// A remainder that was not folded must keep its operands, since it still has to be
			// evaluated.
			EXPECT_NE(t.root->operandA, nullptr) << c.source;
		}
	}
	{
		Tree t(FromSource("x+3"));
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		ASSERT_EQ(t.root->nodeKind, 1);
		// The leaf now points straight at the local's storage. The address is taken once, so the
		// locals must stay where they are for as long as the tree is in use.
		EXPECT_EQ(t.root->operandA->floatAddress, &m->locals[0].floatValue);
		EXPECT_EQ(t.root->operandB->intAddress, &t.root->operandB->varIndex);
	}
	// every binding: write the value, read it through the node
	int32_t classInts[2] = {0, 0};
	float classFloats[2] = {0, 0};
	// A host class reads the slot of its own position: Clock, class 0, from the int array and
	// Light, class 1, from the float array.
	m->hostIntValues = classInts;
	m->hostFloatValues = classFloats;
	m->hostValueCount = 2;
	struct Binding {
		const char* source;
		int32_t* intAt;
		float* floatAt;
	};
	// Structure fields lie four bytes apart in one block, so field b, number 1, is found one float
	// past the start.
	const Binding bindings[] = {
	    {"shared", &m->locals[8].intValue, nullptr},
	    {"ga", &p->globals[0].intValue, nullptr},
	    {"T0", &hostInts[0], nullptr},
	    {"n", &m->params[0].intValue, nullptr},
	    {"Clock", &classInts[0], nullptr},
	    {"x", nullptr, &m->locals[0].floatValue},
	    {"gb", nullptr, &p->globals[1].floatValue},
	    {"T5", nullptr, &hostFloat},
	    {"pf", nullptr, &m->params[2].floatValue},
	    {"Light", nullptr, &classFloats[1]},
	    {"s.a", (int32_t*)m->locals[3].intData, nullptr},
	    {"s.b", nullptr, (float*)m->locals[3].floatData + 1},
	    {"gst.a", (int32_t*)p->globals[6].intData, nullptr},
	    {"gst.b", nullptr, (float*)p->globals[6].floatData + 1},
	};
	int value = 100;
	for (const Binding& b : bindings) {
		Tree t(FromSource(b.source));
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		ASSERT_NE(t.root, nullptr) << b.source;
		// Each row writes a value not used before, so reading an address left over from an earlier
		// row cannot pass.
		value++;
		if (b.intAt) {
			*b.intAt = value;
			ASSERT_NE(t.root->intAddress, nullptr) << b.source;
			EXPECT_EQ(*t.root->intAddress, value) << b.source;
		} else {
			*b.floatAt = (float)value;
			ASSERT_NE(t.root->floatAddress, nullptr) << b.source;
			EXPECT_EQ(*t.root->floatAddress, (float)value) << b.source;
		}
	}
	// maths routines
	struct Maths {
		const char* source;
		float at1;
	};
	// The suffix picks the routine: cosq uses cosquick, plain cos uses cosfast and cosp uses the
	// standard cosine. The results are compared exactly, which holds only if the very same routine
	// was bound.
	const Maths maths[] = {{"cosq(x)", cosquick(1)},
	                       {"sinq(x)", sinquick(1)},
	                       {"cos(x)", cosfast(1)},
	                       {"sin(x)", sinfast(1)},
	                       {"sqrt(x)", 1.0f},
	                       {"abs(x)", 1.0f},
	                       {"cosp(x)", std::cos(1.0f)},
	                       {"sinp(x)", std::sin(1.0f)},
	                       {"tan(x)", std::tan(1.0f)},
	                       {"atan(x)", std::atan(1.0f)},
	                       {"asin(x)", std::asin(1.0f)},
	                       {"acos(x)", std::acos(1.0f)}};
	for (const Maths& c : maths) {
		Tree t(FromSource(c.source));
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		ASSERT_NE(t.root->builtinFunction, nullptr) << c.source;
		EXPECT_EQ(t.root->builtinFunction(1.0f), c.at1) << c.source;
	}
	EXPECT_EQ(f_absolute(-0.0f), 0.0f);
	// The comparison above cannot tell -0 from 0, as they are equal, so the sign bit is checked by
	// itself.
	EXPECT_FALSE(std::signbit(f_absolute(-0.0f)));
	// the classification
	struct Class {
		const char* source;
		int nativeState, regFloat;
	};
	// Two results are checked for each source. Table reads at the root set nativeState to 2 for
	// string characters, 3 for an int array and 66 for an indexed structure's field, and 0 marks a
	// refused tree. The sum of six x keeps regFloat at 1, and the sum of seven, one level deeper,
	// clears it.
	const Class classes[] = {
	    {"x+(x+(x+(x+(x+x))))", 1, 1},
	    {"x+(x+(x+(x+(x+(x+x)))))", 1, 0},
	    {"tan(x)", 1, 0},
	    {"atan(x)", 0, 1},
	    {"asin(x)", 0, 1},
	    {"acos(x)", 0, 1},
	    {"h.Peek(1)", 0, 1},
	    {"sqrt(x)", 1, 1},
	    {"arr[1]", 3, 1},
	    {"names[1]", 2, 1},
	    // the class is the root's: a table read below it classes nothing, and a refused tree stays refused
	    {"g[1]+x", 1, 1},
	    {"names[arr[1]]", 2, 1},
	    {"f0()+g[1]", 0, 1},
	    {"strlen(names)", 0, 1},
	    {"f0()", 0, 1},
	    {"s.list[1]", 1, 1},
	    {"tab[1].a", 66, 1},
	    {"pb.list[1]", 0, 1},
	};
	for (const Class& c : classes) {
		Tree t(FromSource(c.source));
		ASSERT_NE(t.root, nullptr) << c.source;
		// Both are set again for each row, so a refusal in one row does not decide the next.
		m->nativeState = 1;
		m->regFloat = 1;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		EXPECT_EQ(m->nativeState, c.nativeState) << c.source;
		EXPECT_EQ(m->regFloat, c.regFloat) << c.source;
	}
	// a host int function with int variable arguments stays native; a string argument does not
	Fonction* host = p->CreateFAnnexes("hostf", 1);
	host->hostKind = 1;
	TraitementDefinitionDeParametres(host, "int a, int b");
	Fonction* hostText = p->CreateFAnnexes("hosts", 1);
	hostText->hostKind = 1;
	TraitementDefinitionDeParametres(hostText, "int a, string b");
	{
		Tree t(FromSource("hostf(n,shared)"));
		m->nativeState = 1;
		m->treeHasCall = 0;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		EXPECT_EQ(m->nativeState, 1);
		EXPECT_EQ(m->treeHasCall, 1);
		EXPECT_TRUE(isParamsCompilables(m, host, t.root->subscript));
		m->argValidity = 1;
		m->TestValidNodeRecursEvalueSymbolicExpression(0, t.root);
		EXPECT_EQ(m->argValidity, 1);
	}
	{
		Tree t(FromSource("hosts(n,names)"));
		m->nativeState = 1;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		EXPECT_EQ(m->nativeState, 0);
		// The pass also writes to the callee: a string parameter in a call marks the called
		// function as having string arguments.
		EXPECT_EQ(hostText->hasStringArgs, 1);
		EXPECT_FALSE(isParamsCompilables(m, hostText, t.root->subscript));
	}
	{
		Tree t(FromSource("hostf(ps[1],1)")); // a string character cannot be passed by generated code
		m->nativeState = 1;
		m->OptimiseNodeRecursEvalueSymbolicExpression(0, t.root);
		EXPECT_EQ(m->nativeState, 0);
	}
	int pos = 0, len = 5;
	// Strips pairs that enclose the whole range, here two of them, moving the start from 0 to 2
	// and cutting the length from 5 to 1.
	EXPECT_TRUE(Evictprth("((a))", &pos, &len));
	EXPECT_EQ(pos, 2);
	EXPECT_EQ(len, 1);
	pos = 0, len = 7;
	// The text begins and ends with parentheses, but the first closes before the end. Removing
	// them would leave a)+(b, so the range must stay and the answer is false.
	EXPECT_FALSE(Evictprth("(a)+(b)", &pos, &len));
	// Null must be accepted, because Tree passes on whatever the builder returned, also after an
	// error.
	FreeOpNode(nullptr);
}

// An argument list is a chain through subscript with one node of kind 255 for each argument; the
// value tree of a scalar argument hangs in operandB. Strings use nodeText or varIndex instead.
TEST_F(Trees, ArgumentNodes) {
	Fonction* three = p->CreateFAnnexes("three", 1);
	TraitementDefinitionDeParametres(three, "int a, float b, int c");
	Fonction* one = p->CreateFAnnexes("one", 1);
	TraitementDefinitionDeParametres(one, "string a");
	Fonction* takesv = p->CreateFAnnexes("takesv", 1);
	TraitementDefinitionDeParametres(takesv, "vector a");
	auto count = [](const OpNode* n) {
		int k = 0;
		for (; n; n = n->subscript) k++;
		return k;
	};
	// Codes a full call and cuts out what lies between its parentheses, the form the list compiler
	// takes. The first opening parenthesis is the call's own, since the two bytes of the function
	// number lie above 127.
	auto list = [&](const char* call) {
		const std::string coded = Code(call);
		const size_t open = coded.find('(');
		return coded.substr(open + 1, coded.size() - open - 2);
	};
	{
		Tree t(CompileNodeParamsFonctions(m, three, list("three(x,f(y,ga),n)").c_str()));
		EXPECT_EQ(count(t.root), 3);
		EXPECT_EQ(K(t.root->operandB), "15:0");
		EXPECT_EQ(K(t.root->subscript->operandB), "11:3");
		EXPECT_EQ(t.root->nodeKind, 255);
	}
	{
		Tree t(CompileNodeParamsFonctions(m, one, list("one(\"a,b\")").c_str()));
		ASSERT_EQ(count(t.root), 1);
		EXPECT_STREQ(t.root->nodeText, "a,b");
		// The index -666 marks a literal whose characters, without quotes, are in nodeText. A
		// string variable has its position here instead, as the next checks show.
		EXPECT_EQ(t.root->varIndex, -666);
		EXPECT_EQ(one->hasStringArgs, 1);
		Tree u(CompileNodeParamsFonctions(m, one, list("one(T5)").c_str()));
		EXPECT_EQ(u.root->varIndex, 5) << "a host variable's index is its element byte - 1";
		Tree w(CompileNodeParamsFonctions(m, one, list("one(names)").c_str()));
		EXPECT_EQ(w.root->varIndex, 2);
	}
	// An empty list is null and so is a refused one. The failed argument used at the end of this
	// test is what tells the two apart.
	EXPECT_EQ(CompileNodeParamsFonctions(m, three, ""), nullptr);
	struct Mismatch {
		Fonction* callee;
		const char* call;
		const char* entry;
	};
	const Mismatch mismatches[] = {
	    {three, "three(s,1,2)", "\"s must be a value not a body\" -> [Parameter do not match]"},
	    {takesv, "takesv(v+v)", "\"a vector can not be volatile\" -> [Parameter invalid]"},
	    {takesv, "takesv(shared)", "\"shared must be a -vector- not an int\" -> [Parameter do not match]"},
	    {takesv, "takesv(x)", "\"x must be a -vector- not a float\" -> [Parameter do not match]"},
	    {takesv, "takesv(s)", "\"s must be a -vector- not a body\" -> [Parameter do not match]"},
	    {takesv, "takesv(T0)", "\"T0 is a constant, you must set a -vector-\" -> [Parameter do not match]"},
	    {one, "one(1)", "\"Needs a string or $name$ pointer.\" -> [Parameter error]"},
	};
	for (const Mismatch& c : mismatches) {
		// The call is coded before the log is emptied, because coding can log messages of its own
		// and the count below is about the list compiler alone.
		const std::string args = list(c.call);
		CleanDebug();
		Tree t(CompileNodeParamsFonctions(m, c.callee, args.c_str()));
		ASSERT_EQ(list_debug_strings.nb, 1) << c.call;
		EXPECT_NE(DebugEntries()[0].find(c.entry), std::string::npos) << DebugEntries()[0];
		EXPECT_NE(t.root, nullptr) << "the list goes on: " << c.call;
	}
	// a variadic callee: each argument decides its slot
	Fonction* vf = m->FonctionAt(201);
	{
		Tree t(CompileNodeParamsFonctionsArgs(m, vf, list("vf(2,\"txt\",names,v,s.pos)").c_str()));
		ASSERT_EQ(count(t.root), 5);
		// The slot becomes a float although the argument's node remains the int constant 2, kind
		// 12. The slots of a variadic function are written while a call is compiled, so they
		// describe that call and are no fixed signature.
		EXPECT_EQ(vf->params[0].varType, VAR_FLOAT);
		EXPECT_EQ(K(t.root->operandB), "12:2");
		EXPECT_EQ(vf->params[1].varType, VAR_STRING);
		EXPECT_EQ(t.root->subscript->varIndex, -666);
		EXPECT_STREQ(t.root->subscript->nodeText, "txt");
		EXPECT_EQ(vf->params[2].varType, VAR_STRING);
		EXPECT_EQ(vf->params[3].varType, VAR_STRUCT);
		EXPECT_EQ(vf->params[4].varType, VAR_STRUCT);
		EXPECT_TRUE(TypeStructureParam(m, Code("s.pos").c_str()));
		EXPECT_FALSE(TypeStructureParam(m, Code("s.a").c_str()));
		EXPECT_TRUE(TypeCharParam(m, Code("names").c_str()));
		EXPECT_TRUE(TypeCharParam(m, "\"q\""));
		EXPECT_FALSE(TypeCharParam(m, Code("x").c_str()));
	}
	// 17 arguments pass the 16 slots, variadic callees included
	std::string many = "1";
	for (int k = 0; k < 16; k++) many += ",1";
	for (Fonction* callee : {three, vf}) {
		CleanDebug();
		bool failed = false;
		EXPECT_EQ(callee == vf ? CompileNodeParamsFonctionsArgs(m, callee, many.c_str(), &failed)
		                       : CompileNodeParamsFonctions(m, callee, many.c_str(), &failed),
		          nullptr);
		EXPECT_TRUE(failed);
		EXPECT_TRUE(Logged("invalid call of function, invalid number of parameters..."));
	}
}

// These trees number their kinds differently from the scalar ones: 0 is a product, 36 a quotient,
// 3 stands for | and 4 for ^, while in a scalar tree 3 is a product and 4 a quotient. A node must
// not be passed from one evaluator to the other.
TEST_F(Trees, GenericTrees) {
	// structure sides are coded in structure mode
	auto G = [&](const char* source) {
		const std::string coded = m->RecursCompileSymbolicExpressionStruct(source);
		return m->NodeGenericRecursEvalueSymbolicExpression(coded.c_str(), 0, (int)coded.size());
	};
	{
		Tree t(G("v-w"));
		ASSERT_EQ(K(t.root), "2:0");
		EXPECT_EQ(K(t.root->operandA), "32:6");
		EXPECT_EQ(K(t.root->operandB), "32:7");
		EXPECT_EQ(t.root->subscript, nullptr);
	}
	{
		Tree t(G("v-w+v"));
		ASSERT_EQ(K(t.root), "2:0");
		ASSERT_EQ(K(t.root->subscript), "1:0");
		EXPECT_EQ(K(t.root->subscript->operandA), "32:7");
		EXPECT_EQ(K(t.root->subscript->operandB), "32:6");
		Tree u(G("v-w-v"));
		ASSERT_EQ(K(u.root->subscript), "2:0");
		EXPECT_EQ(K(u.root->subscript->operandA), "32:7");
		EXPECT_EQ(K(u.root->subscript->operandB), "32:6");
	}
	for (const char* source : {"-v", "w*-v"}) {
		Tree t(G(source));
		// A negated structure is a product with -1, since a scalar's 0-x has no counterpart here.
		// Kind 10 wraps an ordinary scalar tree, in this case the constant -1. In w*-v the
		// negation is the right operand.
		const OpNode* neg = std::string(source)[0] == '-' ? t.root : t.root->operandB;
		ASSERT_EQ(K(neg), "0:0") << source;
		ASSERT_EQ(K(neg->operandA), "10:0");
		EXPECT_EQ(K(neg->operandA->operandB), "12:-1");
		EXPECT_EQ(K(neg->operandB), "32:6");
	}
	struct Case {
		const char* source;
		std::string kind;
	};
	// A structure operand's kind tells its type and where it lives, and its index is the position
	// in that list. Scalars with a computed value, such as calls and constants, are wrapped as
	// 10:0. s and s.pos share 23:3, so the field is not visible in kind and index alone.
	const Case cases[] = {
	    {"v*2", "0:0"},   {"v/2", "36:0"},     {"v^w", "4:0"},    {"v|w", "3:0"},        {"mx", "34:12"},
	    {"gm", "35:9"},   {"px", "37:13"},     {"gp", "38:8"},    {"gv", "33:7"},        {"s", "23:3"},
	    {"gst", "24:6"},  {"pb", "25:4"},      {"s.pos", "23:3"}, {"s.path[1]", "26:3"}, {"tab[i+1]", "29:5"},
	    {"x", "14:0"},    {"gb", "15:1"},      {"pf", "16:2"},    {"shared", "11:8"},    {"ga", "12:0"},
	    {"n", "13:0"},    {"arr[1]", "17:4"},  {"g[1]", "18:2"},  {"T0", "8:0"},         {"Clock", "9:0"},
	    {"f0()", "10:0"}, {"sqrt(x)", "10:0"}, {"2.5", "10:0"},   {"names", "5:2"},      {"gs", "6:5"},
	    {"ps", "7:3"},
	};
	for (const Case& c : cases) {
		Tree t(G(c.source));
		EXPECT_EQ(K(t.root), c.kind) << c.source;
	}
	{
		Tree t(G("s.path[1]"));
		EXPECT_EQ(t.root->fieldRef, 3);
		EXPECT_EQ(K(t.root->fieldSubscript), "12:1");
		Tree u(G("tab[i+1]"));
		EXPECT_EQ(K(u.root->subscript), "1:0");
	}
	CleanDebug();
	// Empty text is an error here and logs one message, while the scalar builder turns it into the
	// constant 0.
	EXPECT_EQ(m->NodeGenericRecursEvalueSymbolicExpression("", 0, 0), nullptr);
	EXPECT_EQ(m->NodeGenericRecursEvalueSymbolicExpression("V\x86+?", 0, 4), nullptr);
	EXPECT_EQ(list_debug_strings.nb, 2);
}

// The kind of a target depends on what is to be stored as well as on the target: tab[1].pos is 3
// for a vector and 10 for a pixel. The offset is 0 for a whole variable and 2 for the field pos,
// which comes after a and b. A host variable is no target and gives 255.
TEST_F(Trees, AssignmentKinds) {
	struct Case {
		std::string target;
		int type; // 0 vector, 1 matrix, 2 scalar, 3 pixel
		int kind;
		int offset;
	};
	const Case cases[] = {
	    {Code("mx"), 1, 2, 0},          {Code("x"), 2, 0, 0},     {Code("v"), 0, 1, 0},
	    {Code("tab[1].pos"), 0, 3, 2},  {Code("s.pos"), 0, 1, 2}, {Code("px"), 3, 12, 0},
	    {Code("tab[1].pos"), 3, 10, 2}, {Code("gv"), 0, 5, 0},    {Code("gst.pos"), 0, 5, 2},
	    {Code("gm"), 1, 6, 0},          {Code("ga"), 2, 4, 0},    {Code("gp"), 3, 13, 0},
	    {Code("pv"), 0, 9, 0},          {Code("pv"), 1, 9, 0},    {Code("pf"), 2, 8, 0},
	    {Code("pb"), 3, 14, 0},         {Code("T0"), 0, 255, 0},  {Code("gst.b"), 3, 13, 1},
	    {Code("gst.pos"), 3, 13, 2},
	};
	for (const Case& c : cases) {
		Tree t(m->NodeGenericAffectationVecteurKind(c.target.c_str(), c.type));
		char readable[256];
		EXPECT_EQ(t.root->nodeKind, c.kind) << cnv(c.target.c_str(), readable) << " " << c.type;
		EXPECT_EQ(t.root->fieldRef, c.offset) << c.kind;
	}
	// An index that is a variable is kept as a tree, here parameter 1, and has to be evaluated
	// when the assignment runs.
	Tree t(m->NodeGenericAffectationVecteurKind(Code("tab[i].pos").c_str(), 0));
	EXPECT_EQ(K(t.root->subscript), "9:1");
}

TEST_F(Trees, ConditionTrees) {
	auto C = [&](const std::string& coded) {
		return m->NodeEvalueBooleanExpressionPosLen(coded.c_str(), 0, (int)coded.size());
	};
	{
		Tree t(C(Cond("x<y")));
		ASSERT_EQ(K(t.root), "36:0");
		EXPECT_EQ(K(t.root->operandA), "15:0");
		EXPECT_EQ(K(t.root->operandB), "15:1");
	}
	const std::pair<const char*, int> letters[] = {{"x==y", 32}, {"x>=y", 33}, {"x<=y", 34}, {"x>y", 35}, {"x!=y", 37}};
	for (const auto& [source, kind] : letters) {
		Tree t(C(Cond(source)));
		EXPECT_EQ(t.root->nodeKind, kind) << source;
	}
	{
		// Written as coded text by hand, because the condition compiler would complete a bare
		// operand to a comparison with 0. Without that the operand has no comparison kind and
		// gives 255.
		Tree t(C("(V\x80"
		         "bV\x81)&V\x82"));
		ASSERT_EQ(K(t.root), "30:0");
		EXPECT_EQ(K(t.root->operandA), "32:0");
		EXPECT_EQ(K(t.root->operandB), "255:0");
	}
	{
		// Neither operator binds tighter; the text groups to the right. With the first comparison
		// false, the second false and the third true, C would read it as true, while this tree is
		// false. Scripts have to use parentheses for the other meaning.
		Tree t(C(Cond("x<y&&x>y||x==y"))); // a & (b | c)
		ASSERT_EQ(K(t.root), "30:0");
		EXPECT_EQ(K(t.root->operandA), "36:0");
		ASSERT_EQ(K(t.root->operandB), "31:0");
		EXPECT_EQ(K(t.root->operandB->operandB), "32:0");
	}
	{
		Tree t(C(Cond("g[i]==arr[n+1]")));
		ASSERT_EQ(K(t.root), "32:0");
		EXPECT_EQ(K(t.root->operandA), "21:2");
		EXPECT_EQ(K(t.root->operandB), "20:4");
	}
	// A parenthesis that is never closed drops the whole condition.
	EXPECT_EQ(C("(V\x80&V\x81"), nullptr);
}

// A method call is coded as a letter for the group of methods, 128 plus the method's number, a
// colon, the object and the arguments: M goes with matrices, N with vectors, L with pixels and H
// with hash reads. A method that does not belong to the object's type gives null, as does a name
// without a dot or without parentheses.
TEST_F(Trees, MethodsAndStringTests) {
	struct Case {
		const char* text;
		const char* coded; // null: no method call
	};
	const Case cases[] = {
	    {"mx.Rotation(1,2,3)", "M\x81:V\x8c(1,2,3)"},
	    {"v.Zero()", "N\x80:V\x86()"},
	    {"px.Init(x)", "L\x81:V\x8d(V\x80)"},
	    {"h.Peek(1)", "H\x81:V\x8a(1)"},
	    {"h.Blt(1,2)", "H\x84:V\x8a(1,2)"},
	    {"s.pos.Zero()", "N\x80:V\x83~\x82()"},
	    {"gm.Projection(1)", "M\x92:G\x89(1)"},
	    {"v.Rotation(1)", nullptr},
	    {"mx.Zero()", nullptr},
	    {"v.Peek(1)", nullptr},
	    {"px.Id()", nullptr},
	    {"s.pos.Rotation(1)", nullptr},
	    {"s.Zero()", nullptr},
	    {"v.Unknown()", nullptr},
	    {"vZero()", nullptr},
	    {"v.Zero", nullptr},
	};
	for (const Case& c : cases) {
		const char* r = m->GetOOMethod(c.text);
		if (c.coded)
			EXPECT_STREQ(r, c.coded) << c.text;
		else
			EXPECT_EQ(r, nullptr) << c.text;
	}
	// the result buffer: 511 characters fit, 513 do not
	const std::string fits = "arr[" + std::string(247, '1') + "].Peek(" + std::string(254, '2') + ")";
	const std::string over = "arr[" + std::string(249, '1') + "].Peek(" + std::string(254, '2') + ")";
	ASSERT_NE(m->GetOOMethod(fits.c_str()), nullptr);
	// Three bytes for the method, two for arr, 250 for its index and 256 for the arguments make
	// 511. The other text adds two digits to the index, which stays below the 255 allowed for a
	// coded operand, so it is this buffer that refuses it. The buffer is shared, so it is read
	// before the next call.
	EXPECT_EQ(std::strlen(oo_method_str_tmp), 511u);
	EXPECT_EQ(m->GetOOMethod(over.c_str()), nullptr);
	EXPECT_EQ(m->GetOOMethod(("h.Peek(" + std::string(1017, '1') + ")").c_str()), nullptr);

	EXPECT_TRUE(m->TypeVariableChar(Code("names").c_str()));
	EXPECT_TRUE(m->TypeVariableChar(Code("gs").c_str()));
	EXPECT_FALSE(m->TypeVariableChar(Code("x").c_str()));
	// A parameter is not recognised by this check even though ps is a string; it answers for
	// locals and globals.
	EXPECT_FALSE(m->TypeVariableChar(Code("ps").c_str()));
	// The second form takes the name as written in the source, the first one the coded operand.
	EXPECT_TRUE(m->TypeVariableChar2("names"));
	EXPECT_TRUE(m->TypeVariableChar2("gs"));
	EXPECT_FALSE(m->TypeVariableChar2("x"));
	EXPECT_FALSE(m->TypeVariableChar2("nothing"));
}

TEST_F(Trees, DestinationAddresses) {
	OperationScaned op[1] = {};
	OperationScaned* saved = m->statements;
	const int savedCount = m->statementCount;
	// A table of one statement replaces the function's own for the length of the test, so the
	// destination can be set without compiling a program.
	m->statements = op;
	m->statementCount = 1;
	struct Case {
		const char* target;
		int kind;
		void* address;
		Variable* variable;
	};
	Variable* s = &m->locals[3];
	Variable* gst = &p->globals[6];
	// For string and array elements the address is that of the pointer held by the variable, not
	// of the data, so it stays right if the data is allocated anew. For a structure field it is
	// the field's own place, s.b being 4 bytes in. A kind that does not fit the target gives null,
	// and parameters and host variables have no Variable to return.
	const Case cases[] = {
	    {"names[1]", 2, &m->locals[2].charData, &m->locals[2]},
	    {"gs[1]", 2, &p->globals[5].charData, &p->globals[5]},
	    {"ps[1]", 2, &m->params[3].charData, nullptr},
	    {"arr[1]", 3, &m->locals[4].intData, &m->locals[4]},
	    {"g[1]", 3, &p->globals[2].intData, &p->globals[2]},
	    {"T6[1]", 3, &vars[6].intAddress, nullptr},
	    {"T5[1]", 4, &vars[5].floatAddress, nullptr},
	    {"s.a", 66, s->intData, s},
	    {"s.b", 66, (char*)s->floatData + 4, s},
	    {"gst.b", 66, (char*)gst->floatData + 4, gst},
	    {"arr[1]", 2, nullptr, &m->locals[4]},
	    {"x", 3, nullptr, nullptr},
	};
	for (const Case& c : cases) {
		Tree t(FromSource(c.target));
		op[0].destTree = t.root;
		op[0].destAddress = nullptr;
		op[0].structStride = 0;
		VarOperationsPtr(m, 0, c.kind);
		EXPECT_EQ(op[0].destAddress, c.address) << c.target;
		if (c.kind == 66) {
			// The stride is counted in four-byte words, so the size in bytes is divided by 4.
			// Definition 3 is body.
			EXPECT_EQ(op[0].structStride, p->structDefs[3].structSize / 4) << c.target;
		}
		EXPECT_EQ(VariableVarOperationsPtr(m, 0), c.variable) << c.target;
		// The tree is released at the end of this turn, so the statement must let go of it first.
		op[0].destTree = nullptr;
	}
	// The table holds one statement, so number 5 lies outside it and must give null instead of a
	// read past the end.
	EXPECT_EQ(VariableVarOperationsPtr(m, 5), nullptr);
	for (int k = 0; k < 60; k++) {
		const bool integer =
		    k == 20 || k == 21 || k == 22 || k == 23 || k == 25 || k == 26 || k == 28 || k == 44 || k == 48;
		EXPECT_EQ(TypeIntegerOperationsPtr(k), integer) << k;
	}
	// The function must have its own table back before TearDown deletes the program, as op lives
	// on this test's stack. The checks above are EXPECT and not ASSERT, so a failure still reaches
	// this line.
	m->statements = saved;
	m->statementCount = savedCount;
}

TEST(FastTrigonometry, TableAndTranscription) {
	struct Row {
		float x, s, sq, c, cq;
	};
	const Row rows[] = {
	    {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
	    // the table's seven digits, as the float each rounds from
	    {0.5235988f, 0.4999999701976776f, 0.555555522441864f, 0.8666666150093079f, 0.8888888359069824f},
	    {1.0f, 0.8421676754951477f, 0.8679547905921936f, 0.5404837727546692f, 0.5947152972221375f},
	    {-4.0f, 0.7575589418411255f, 0.794318675994873f, -0.6542336940765381f, -0.701360821723938f},
	};
	// Results are compared exactly and not within a tolerance, because scripts depend on the
	// approximations' own values: sinfast(1) is about 0.84217, where the true sine is about
	// 0.84147.
	for (const Row& r : rows) {
		EXPECT_EQ(sinfast(r.x), r.s) << r.x;
		EXPECT_EQ(sinquick(r.x), r.sq) << r.x;
		EXPECT_EQ(cosfast(r.x), r.c) << r.x;
		EXPECT_EQ(cosquick(r.x), r.cq) << r.x;
	}
	const float half = 1.5707964f;
	EXPECT_EQ(sinfast(half), 1.0f);
	// Cosine here is -0, which equals 0 in a comparison, so both the sign bit and the value are
	// checked.
	EXPECT_TRUE(std::signbit(cosfast(half)) && cosfast(half) == 0.0f);
	EXPECT_TRUE(std::signbit(cosquick(half)) && cosquick(half) == 0.0f);
	// out of range and NaN: the run time's conversion, no undefined behaviour
	EXPECT_EQ(ScriptFloatToInt(NAN), INT_MIN);
	EXPECT_EQ(ScriptFloatToInt(3e9f), INT_MIN);
	EXPECT_EQ(ScriptFloatToInt(-2.7f), -2);
	(void)sinfast(1e30f);
	(void)cosquick(NAN);
	EXPECT_EQ(std::bit_cast<uint32_t>(__absf(-0.0f)), 0u);
	// NaN is not equal to itself, so the bits are compared. Only the sign bit goes; the rest of
	// the pattern stays.
	EXPECT_EQ(std::bit_cast<uint32_t>(__absf(std::bit_cast<float>(0xFFC00001u))), 0x7FC00001u);

	// 10,000 arguments against the Python transcription (tests/fixtures/fast_trig.py)
	std::ifstream in(std::string(ENGINE_FIXTURES) + "/fast_trig.txt");
	ASSERT_TRUE(in) << "missing tests/fixtures/fast_trig.txt (run fast_trig.py)";
	std::vector<std::array<uint32_t, 5>> expected;
	uint32_t expectedCrc = 0;
	std::string line;
	while (std::getline(in, line)) {
		// The fixture holds 64 rows of five hex words, the argument and four results, and one line
		// with the digest of all 10,000 results.
		if (line.rfind("crc32 ", 0) == 0) {
			expectedCrc = (uint32_t)std::stoul(line.substr(6), nullptr, 16);
			continue;
		}
		std::array<uint32_t, 5> row{};
		std::sscanf(line.c_str(), "%x %x %x %x %x", &row[0], &row[1], &row[2], &row[3], &row[4]);
		expected.push_back(row);
	}
	ASSERT_EQ(expected.size(), 64u);
	// A xorshift generator with a fixed start value, so that the fixture's script can produce the
	// same arguments. Changing the seed, the shifts or their order makes the fixture useless.
	uint32_t state = 2463534242u;
	uLong crc = crc32(0, nullptr, 0);
	for (int k = 0; k < 10000; k++) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		// The top 24 bits divided by 2^18 give a value from 0 to just under 64, and subtracting 32
		// centres it on 0. A float holds 24 bits exactly, so no step rounds.
		const float x = (float)(state >> 8) / 262144.0f - 32.0f;
		// The order of the four results is that of the fixture's columns and of the bytes in the
		// digest.
		const float r[4] = {sinfast(x), cosfast(x), sinquick(x), cosquick(x)};
		// The first 64 are compared one by one, which shows where a difference begins. The
		// remaining ones are covered by the digest alone.
		if (k < 64) {
			EXPECT_EQ(std::bit_cast<uint32_t>(x), expected[k][0]) << k;
			for (int j = 0; j < 4; j++) EXPECT_EQ(std::bit_cast<uint32_t>(r[j]), expected[k][j + 1]) << k << " " << j;
		}
		unsigned char bytes[16];
		for (int j = 0; j < 4; j++) {
			const uint32_t b = std::bit_cast<uint32_t>(r[j]);
			// The bytes are taken lowest first by shifting, so the digest does not depend on the
			// byte order of the machine.
			for (int q = 0; q < 4; q++) bytes[4 * j + q] = (unsigned char)(b >> (8 * q));
		}
		crc = crc32(crc, bytes, 16);
	}
	EXPECT_EQ((uint32_t)crc, expectedCrc);
}

// A word is shown as eight upper-case hex digits unless it is one of the recognised instructions.
// The load into R5 is matched on its upper 20 bits, so its low 12 bits may differ, while the same
// load into R6 stays hex. The FLDS form is matched as a whole word.
TEST(HexRendering, WordsAndBytes) {
	EXPECT_STREQ(hexastr(0x0000ABCDu), "0000ABCD");
	EXPECT_STREQ(hexac(0x0A), "0A");
	EXPECT_STREQ(hexac(0xF0), "F0");
	EXPECT_STREQ(hexastr(0xE59F5123u), "LDR R5,=#0F0F0F0F");
	EXPECT_STREQ(hexastr(0xE59F5FFFu), "LDR R5,=#0F0F0F0F");
	EXPECT_STREQ(hexastr(0xE59F6000u), "E59F6000");
	// The counter is global and may already have been raised, so the test looks at the difference.
	// It must grow by one for the FLDS word and stay put for the word next to it.
	const int before = countR5;
	EXPECT_STREQ(hexastr(0xED950A00u), "FLDS S0,[R5,#0]");
	EXPECT_EQ(countR5, before + 1);
	EXPECT_STREQ(hexastr(0xED950A01u), "ED950A01");
	EXPECT_EQ(countR5, before + 1);
}

} // namespace
