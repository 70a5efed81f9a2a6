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
