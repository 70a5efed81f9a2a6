#include "script/DebugLog.h"
#include "script/Program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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
		vars[2] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		vars[3] = {1, "Peek(int a)", nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		vars[4] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Clock"};
		classes[1] = {2, "Light"};
		classes[2] = {-1, nullptr};
		p->translationVars = vars;
		p->translationClass = classes;
		p->NewVarGlobale(ScriptStrDup("shared"), VAR_INT);
		p->NewVarGlobale1(ScriptStrDup("grid"), VAR_INT_ARRAY, 10, 20);
		p->CreateFAnnexes("first", 0);
		f = p->CreateFAnnexes("second", 1);
		f->NewVar2(ScriptStrDup("x"), VAR_FLOAT, 0, 0, nullptr);
		f->NewVar2(ScriptStrDup("shared"), VAR_INT, 0, 0, nullptr);
		f->NewVar2(ScriptStrDup("speed"), VAR_FLOAT, 0, 0, nullptr);
		f->NewVar1(ScriptStrDup("local2"), VAR_FLOAT_ARRAY, 4, 7);
		TraitementDefinitionDeParametres(f, "int i, float x");
		f->globalCount = p->globalCount;
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		CleanDebug();
		ActiveDebug(0);
	}
};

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

TEST_F(NameResolution, TwoDimensionalElements) {
	struct Case {
		const char* in;
		const char* out;
	};
	const Case cases[] = {
	    {"grid[i][j]", "grid[(j)+20*(i)]"},          {"grid[i+1][j*2].pos", "grid[(j*2)+20*(i+1)].pos"},
	    {"local2[a[1]][b]", "local2[(b)+7*(a[1])]"}, {"grid[i]", "grid[i]"},
	    {"grid[i][j][k]", "grid[i][j][k]"},          {"unknown[i][j]", "unknown[i][j]"},
	};
	for (const Case& c : cases) {
		char buf[1024];
		std::strcpy(buf, c.in);
		EXPECT_TRUE(f->IndexageTableauDim2(buf)) << c.in;
		EXPECT_STREQ(buf, c.out) << c.in;
	}
	// a rewrite that would pass the 1,024-byte operand buffer is refused, the text unchanged
	for (size_t n : {1008u, 1009u}) {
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

#include "script/Reader.h"
#include "script/ScriptStrings.h"

#include <vector>

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
	std::string s;
	for (int b : bytes) s += (char)b;
	return s;
}

std::vector<std::string> DebugEntries() {
	std::vector<std::string> out;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next) out.push_back(e->value);
	return out;
}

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
	TranslationVars vars[47] = {};
	TranslationClass classes[3] = {};
	std::vector<std::string> hostNames;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		RS_FreeAll();
		p = NewScriptProgram();
		for (int k = 0; k < 45; k++) hostNames.push_back("T" + std::to_string(k));
		for (int k = 0; k < 45; k++)
			vars[k] = {1, hostNames[k].c_str(), &hostInts[k], nullptr, nullptr, nullptr, nullptr, 0};
		vars[45] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
		classes[0] = {1, "Clock"};
		classes[1] = {2, "Light"};
		classes[2] = {-1, nullptr};
		p->translationVars = vars;
		p->translationClass = classes;

		UDStructure* body = p->NextStructure();
		body->name = ScriptStrDup("body");
		body->NewData(ScriptStrDup("a"), VAR_INT, 1);
		body->NewData(ScriptStrDup("b"), VAR_FLOAT, 1);
		body->NewDataStruct(ScriptStrDup("pos"), 0, 1);
		body->NewDataStruct(ScriptStrDup("path"), 0, 3);
		body->NewData(ScriptStrDup("list"), VAR_INT_ARRAY, 4);
		p->structCount++;

		p->NewVarGlobale(ScriptStrDup("ga"), VAR_INT);
		p->NewVarGlobale(ScriptStrDup("gb"), VAR_FLOAT);
		p->NewVarGlobale1(ScriptStrDup("g"), VAR_INT_ARRAY, 10, 1);
		p->NewVarGlobale(ScriptStrDup("shared"), VAR_INT);
		p->NewVarGlobale1(ScriptStrDup("grid"), VAR_INT_ARRAY, 10, 20);

		for (const char* n : {"f0", "f1", "f2"}) p->CreateFAnnexes(n, 1);
		Fonction* f = p->CreateFAnnexes("f", 1);
		TraitementDefinitionDeParametres(f, "int a, float b");
		m = p->CreateFAnnexes("main", 0);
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
		TraitementDefinitionDeParametres(m, "int n, int i");
		m->globalCount = p->globalCount;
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
	std::string Code(const char* text) { return m->RecursCompileSymbolicExpression(text); }
	std::string Cond(const char* text) { return m->RecursCompileBooleanExpression(text); }
};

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
	    {"f(x,2)", Bytes({'F', 128, 131, '(', 'V', 128, ',', '2', ')'})},
	    {"(x+1)%3", "(V\x80+1)#3"},
	    {"sqrt(x)", "Y(V\x80)"},
	    {"sin(cos(x))", "W(Z(V\x80))"},
	    {"cosq(x)+sinq(x)+cosp(x)+sinp(x)", "Q(V\x80)+R(V\x80)+q(V\x80)+r(V\x80)"},
	    {"acos(x)*asin(x)/atan(x)^tan(x)|abs(x)", "z(V\x80)*w(V\x80)/s(V\x80)^S(V\x80)|U(V\x80)"},
	    {"fn200()", Bytes({'F', 129, 201, '(', ')'})},
	    {"h.Peek(3)+1", Bytes({'H', 129, ':', 'V', 138, '(', '3', ')'})},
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
		EXPECT_EQ(list_debug_strings.nb, 0) << c.source << ": " << (DebugEntries().empty() ? "" : DebugEntries()[0]);
		CleanDebug();
	}
	EXPECT_EQ(m->xFunctionFlag, 1);
}

TEST_F(CodedForm, HostVariableElementByteIsPositionPlusOne) {
	// position 0 no longer ends the text
	EXPECT_EQ(Code("T0+x*2"), Bytes({'T', 1, '+', 'V', 128, '*', '2'}));
	// element bytes that read as '(' and '-' stay invisible to the scanners
	const std::string open = Code("(T39+x)*2"), minus = Code("T44-x");
	ASSERT_EQ(open, Bytes({'(', 'T', '(', '+', 'V', 128, ')', '*', '2'}));
	ASSERT_EQ(minus, Bytes({'T', '-', '-', 'V', 128}));
	EXPECT_EQ(rs_str_charprthsgui(open.c_str(), '*'), 7);
	EXPECT_EQ(poslenrs_str_char_prths(open.c_str(), 0, (int)open.size()), 6);
	EXPECT_EQ(rs_str_charprthsgui(minus.c_str(), '-'), 2);
	const std::string wrapped = Code("((T39+x))");
	ASSERT_EQ(wrapped, Bytes({'(', 'T', '(', '+', 'V', 128, ')'}));
	int pos = 0, len = (int)wrapped.size();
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
	EXPECT_EQ(m->QuelleVar("shared"), &p->globals[3]);
	EXPECT_EQ(Code("n+i"), Bytes({'P', 128, '+', 'P', 129}));
}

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
	EXPECT_EQ(Code("x+nothing"), "V\x80+");
	// the structure mode accepts a structure element named whole
	CleanDebug();
	EXPECT_EQ(std::string(m->RecursCompileSymbolicExpressionStruct("tab[1]")), Bytes({'V', 133, ':', '(', '1', ')'}));
	EXPECT_EQ(list_debug_strings.nb, 0);
	EXPECT_EQ(m->compiling, 0);
}

TEST_F(CodedForm, CallArguments) {
	Fonction* three = p->CreateFAnnexes("three", 1);
	TraitementDefinitionDeParametres(three, "int a, int b, int c");
	Fonction* one = p->CreateFAnnexes("one", 1);
	TraitementDefinitionDeParametres(one, "string a");
	const int number = m->QuelleFonction("three");
	const int hi = 128 + number / 127, lo = 128 + number % 127;
	// commas inside a call's parentheses or inside a string do not split
	CleanDebug();
	EXPECT_EQ(Code("three(x,f(y,ga),x)"), Bytes({'F', hi,  lo,  '(', 'V', 128, ',', 'F', 128, 131, '(',
	                                             'V', 129, ',', 'G', 128, ')', ',', 'V', 128, ')'}));
	EXPECT_EQ(Code("one(\"a,b\")"), Bytes({'F', hi, lo + 1, '(', '"', 'a', ',', 'b', '"', ')'}));
	EXPECT_EQ(Code("one(\"a\\\",b\")"), Bytes({'F', hi, lo + 1, '(', '"', 'a', '\\', '"', ',', 'b', '"', ')'}));
	EXPECT_EQ(list_debug_strings.nb, 0) << DebugEntries()[0];
	// two arguments to a three-parameter call: reported with the callee's name, still compiled
	EXPECT_EQ(Code("three(x,y)"), Bytes({'F', hi, lo, '(', 'V', 128, ',', 'V', 129, ')'}));
	ASSERT_EQ(list_debug_strings.nb, 1);
	EXPECT_NE(DebugEntries()[0].find("\"three\" -> [invalid call of function, invalid number of parameters...]"),
	          std::string::npos);
	CleanDebug();
	EXPECT_EQ(Code("f0()"), Bytes({'F', 128, 128, '(', ')'}));
	EXPECT_EQ(Code("f(x)"), Bytes({'F', 128, 131, '(', 'V', 128, ')'}));
	EXPECT_EQ(list_debug_strings.nb, 1);
	// a variadic callee takes any count; a structure is passed whole as an argument
	CleanDebug();
	EXPECT_EQ(Code("vf(1,tab[2],v)"),
	          Bytes({'F', 129, 202, '(', '1', ',', 'V', 133, ':', '(', '2', ')', ',', 'V', 134, ')'}));
	EXPECT_EQ(list_debug_strings.nb, 0);
	EXPECT_EQ(m->compiling, 0);
	// X-functions raise the flag
	m->xFunctionFlag = 0;
	EXPECT_EQ(Code("strcpy(names,\"a b\")"), Bytes({'X', 133, '(', 'V', 130, ',', '"', 'a', ' ', 'b', '"', ')'}));
	EXPECT_EQ(m->xFunctionFlag, 1);
}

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
	EXPECT_EQ(m->RecursCompileBooleanExpression("x&y"), coded_empty_text);
	EXPECT_TRUE(Logged("invalid boolean expression...(unknown operand)"));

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
	EXPECT_FALSE(ConvertApostrophesToNumber(small, 4));
	EXPECT_STREQ(small, "'\x80'");
	EXPECT_TRUE(ConvertApostrophesToNumber(small, 5));
	EXPECT_STREQ(small, "-128");
}

std::string Parens(int pairs, const std::string& inside) {
	return std::string((size_t)pairs, '(') + inside + std::string((size_t)pairs, ')');
}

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
	EXPECT_TRUE(m->TypeVariableStructure(("v+" + Parens(254, "x")).c_str()));
	EXPECT_FALSE(m->TypeVariableStructure(("v+" + Parens(254, "xy")).c_str()));
}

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
	for (int k = 0; k < 128; k++) ones255 += k ? ",1" : "1";
	ones256 = "1" + ones255;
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
		     return std::string(f->RecursCompileSymbolicExpression(t.c_str())).find("()") != std::string::npos;
	     }},
	    {"character literal 63", "'" + std::string(63, 'a') + "'", "'" + std::string(64, 'a') + "'", chars},
	};
	for (const Case& c : cases) {
		RS_FreeAll();
		CleanDebug();
		EXPECT_FALSE(c.run(m, c.fits)) << c.limit;
		EXPECT_FALSE(Logged("expression too long...")) << c.limit;
		CleanDebug();
		EXPECT_TRUE(c.run(m, c.over)) << c.limit;
		EXPECT_TRUE(Logged("expression too long...")) << c.limit;
		EXPECT_EQ(DEPTH_CP, 0) << c.limit;
	}
	// the pool's last block still serves; past it the statement is refused
	RS_FreeAll();
	while (nTABSTRINGS < RS_POOL_BLOCKS - 1) memstring();
	CleanDebug();
	EXPECT_EQ(Code("x"), Bytes({'V', 128}));
	EXPECT_EQ(m->RecursCompileSymbolicExpression("x"), coded_empty_text);
	EXPECT_TRUE(Logged("expression too long..."));
}

} // namespace
