// X-functions through statements, trees and coded text, with hostile sizes and formats that must
// return 0 and write nothing.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "script/XFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct XFunctions : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[2] = {};
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		vars[0].type = -1;
		vars[1].type = -1;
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
	std::vector<std::string> Log() {
		std::vector<std::string> out;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
			if (!std::strstr(*e, "Missing")) out.push_back(*e);
		return out;
	}
	// a program with the globals "string s", "char b[16]", "char w[8]", "int n", "float x" and a LOOP body
	Fonction* Load(std::initializer_list<const char*> body) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		std::string t =
		    "{\r\nstring s = \"hello\";\r\nchar b[16];\r\nchar w[8];\r\nint n;\r\nfloat x;\r\nvoid LOOP()\r\n{\r\n";
		for (const char* l : body) t += std::string(l) + "\r\n";
		t += "}\r\n}\r\n";
		file.SetText(t.c_str(), t.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file));
		p->Prepare(vars, nullptr);
		for (const std::string& l : Log()) ADD_FAILURE() << *body.begin() << ": " << l;
		return p->LOOP;
	}
	const char* B() { return p->globals[1].charData; }
	const char* W() { return p->globals[2].charData; }
};

TEST_F(XFunctions, TextFunctions) {
	struct Case {
		std::initializer_list<const char*> body;
		int32_t result;
		const char* b; // the buffer b afterwards, or null to skip
	};
	const Case cases[] = {
	    {{"strcpy(b, s);", "return strlen(b);"}, 5, "hello"},
	    {{"strcpy(b, \"x,y\");", "return strlen(b);"}, 3, "x,y"}, // a comma inside quotes does not split
	    {{"return strcmp(s, \"hello\");"}, 0, nullptr},
	    {{"return strcmp(s, \"help\");"}, 1, nullptr},
	    {{"return strcmp(\"a\", \"b\")+strcmp(\"b\", \"a\");"}, 2, nullptr}, // never negative
	    {{"return strmatch(s, \"\");"}, 1, nullptr},
	    {{"return strmatch(\"\", s);"}, 0, nullptr},
	    {{"return strmatch(s, \"ll\");"}, 1, nullptr},
	    {{"return strchar(s, 'l');"}, 2, nullptr},
	    {{"return strchar(s, 'z');"}, -1, nullptr},
	    {{"strncpy(b, s, 3, \"abc\", 2);"}, 0, "helab"},
	    {{"strconcat(b, s, 4);"}, 0, "hell"},
	    {{"strparentheses(b, \"f(a(b))c\");"}, 0, "a(b)"},
	    {{"strcrochets(b, \"t[12]\");"}, 0, "12"},
	    {{"n = 3;", "sprintf(b, \"%d-%d\", n, 4);"}, 0, "3-4"},
	    {{"x = 2.5;", "sprintf(b, \"%.2f\", x);"}, 0, "2.50"},
	    {{"sprintf(b, \"%ld\", 7);"}, 0, "7d"},
	    {{"sprintf(b, \"%c%c\", 65, 66);"}, 0, "AB"},
	    {{"memset(b, 65, 3);"}, 0, "AAA"},
	    {{"strcpy(w, \"abcdef\");", "memcpy(b, w, 4);"}, 0, "abcd"},
	    {{"n = strlen(s)*2;", "return n;"}, 10, nullptr},             // through a tree
	    {{"strcpy(b, \"keep\");", "strcpy(\"lit\", s);"}, 0, "keep"}, // a literal is no destination
	};
	for (const Case& c : cases) {
		Fonction* f = Load(c.body);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->intExecute(nullptr, nullptr), c.result) << *c.body.begin();
		if (c.b) {
			EXPECT_STREQ(B(), c.b) << *c.body.begin();
		}
		EXPECT_FALSE(ScriptFaulted()) << *c.body.begin();
	}
}

TEST_F(XFunctions, Scanning) {
	Fonction* f = Load({"int k;", "strcpy(b, \"12 ab\");", "sscanf(b, \"%d %s\", n, w);", "return n;"});
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 12);
	EXPECT_STREQ(W(), "ab");
	f = Load({"strcpy(b, \"-5\");", "n = 9;", "sscanf(b, \"%d\", n);", "return n;"});
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 9) << "no digit: nothing stored";
	// literal format characters step past the end of the source: the conversions then read nothing
	f = Load({"strcpy(w, \"keep\");", "strcpy(b, \"ab\");", "sscanf(b, \"xxxxxx%s%d%c\", w, n, n);", "return n;"});
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 0);
	EXPECT_STREQ(W(), "");
	f = Load({"strcpy(b, \"2.25\");", "sscanf(b, \"%f\", x);", "return x*4;"});
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 8);
	EXPECT_EQ(p->globals[4].floatValue, 2.25f);
}

// The float conversion's own limits, in a buffer roomy enough that only the format check can refuse:
// a width up to 64 and a precision up to 32, and no '*'.
TEST_F(XFunctions, FloatConversionLimits) {
	struct Case {
		const char* format;
		int length; // of the result, 0 when refused
	};
	const Case cases[] = {{"%64f", 64}, {"%.32f", 34}, {"%-64.32f", 64}, {"%65f", 0},  {"%.33f", 0},
	                      {"%*f", 0},   {"%-*.*f", 0}, {"%0100f", 0},    {"%+5.1f", 5}};
	for (const Case& c : cases) {
		const std::string call = std::string("sprintf(big, \"") + c.format + "\", 1);";
		Fonction* f = Load({"char big[256];", "strcpy(big, \"keep\");", call.c_str()});
		ASSERT_NE(f, nullptr);
		f->intExecute(nullptr, nullptr);
		const char* big = f->locals[f->QuelleVariable("big")].charData;
		ASSERT_NE(big, nullptr);
		if (c.length == 0)
			EXPECT_STREQ(big, "keep") << c.format;
		else
			EXPECT_EQ((int)std::strlen(big), c.length) << c.format << ": " << big;
	}
}

TEST_F(XFunctions, HostileCallsWriteNothing) {
	struct Case {
		const char* statement;
	};
	const Case cases[] = {
	    {"sprintf(b, \"%n\", 1);"},
	    {"sprintf(b, \"%*f\", 1);"},
	    {"sprintf(b, \"%99999f\", 1);"},
	    {"sprintf(b, \"%.500f\", 1);"},
	    {"sprintf(b, \"%s\", w);"}, // w holds 7 characters: fits; checked below with a long text
	    {"sprintf(b, \"%f%f%f%f%f%f\", 1, 2, 3, 4, 5, 6);"}, // past the 16-byte buffer
	    {"memset(b, 65, 0-1);"},
	    {"memset(b, 65, 17);"},
	    {"memcpy(b, s, 17);"},
	    {"strcpy(b, \"0123456789abcdefXYZ\");"},
	    {"strconcat(w, s, 0-1);"},
	    {"memcpy(b, s, 0-1);"},
	    {"strcpy(b, "
	     "\"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789\");"},
	};
	for (const Case& c : cases) {
		Fonction* f = Load({"strcpy(w, \"1234567\");", "strcpy(b, \"keep\");", c.statement});
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->intExecute(nullptr, nullptr), 0) << c.statement;
		if (std::strstr(c.statement, "%s")) {
			EXPECT_STREQ(B(), "1234567") << c.statement;
		} else {
			EXPECT_STREQ(B(), "keep") << c.statement;
		}
	}
	// free: a declared buffer is kept; an allocated one is released once
	Fonction* f = Load({"free(b);", "alloc(s, 32);", "free(s);", "free(s);"});
	ASSERT_NE(f, nullptr);
	f->intExecute(nullptr, nullptr);
	EXPECT_STREQ(B(), "") << "a declared buffer is not freed";
	EXPECT_EQ(p->globals[0].charData, nullptr);
	EXPECT_EQ(p->globals[0].charCapacity, 0);
	f = Load({"alloc(s, 0);", "alloc(w, 20000000);"});
	f->intExecute(nullptr, nullptr);
	EXPECT_STREQ(p->globals[0].charData, "hello") << "sizes of 0 or less are refused";
	EXPECT_EQ(p->globals[2].charCapacity, 8);
	f = Load({"alloc(s, 12);", "alloc(s, 24);"});
	f->intExecute(nullptr, nullptr);
	EXPECT_EQ(p->globals[0].charCapacity, 24);
	EXPECT_EQ(p->globals[0].charOwned, SCRIPT_CHAR_ALLOCATED);
	// coded text: an unknown number, too many arguments and a missing bracket
	Fonction* loop = p->LOOP;
	EXPECT_EQ(loop->DoXFunction(17, "(G\x80)"), 0);
	EXPECT_EQ(loop->DoXFunction(8, "(\"abc\")"), 3);
	EXPECT_EQ(loop->DoXFunction(8, "(\"abc\""), 0);
	std::string many = "(\"a\"";
	for (int k = 0; k < 16; k++) many += ",1";
	EXPECT_EQ(loop->DoXFunction(8, (many + ")").c_str()), 0);
	EXPECT_EQ(loop->DoXFunction(8, ("(\"" + std::string(2000, 'q') + "\")").c_str()), 0);
	// through coded text, and commas inside brackets or after a field byte do not split
	EXPECT_EQ(loop->IntEvalueSymbolicExpression("X\x88(\"abc\")*2"), 6);
	EXPECT_EQ(loop->DoXFunction(8, "(\"a(b,c)d\")"), 7);
	EXPECT_EQ(loop->DoXFunction(11, "(\"a,b\",44)"), 1);
	// a comma right after '~' is a field byte: one argument, read as the literal abc"~,
	EXPECT_EQ(loop->DoXFunction(8, "(\"abc\"~,1)"), 6);
}

} // namespace

namespace {

// [SECTION] Formatting against Python's % operator (tests/fixtures/script_formats.py)

TEST_F(XFunctions, FormatsAgainstPython) {
	std::ifstream in(std::string(ENGINE_FIXTURES) + "/script_formats.txt");
	ASSERT_TRUE(in) << "missing tests/fixtures/script_formats.txt (run script_formats.py)";
	Fonction* f = Load({"char out[128];"});
	ASSERT_NE(f, nullptr);
	const std::string out = std::string("V") + (char)128;
	std::string line;
	int cases = 0;
	while (std::getline(in, line)) {
		const size_t a = line.find('\t'), b = line.find('\t', a + 1);
		ASSERT_NE(b, std::string::npos) << line;
		const std::string format = line.substr(0, a), value = line.substr(a + 1, b - a - 1),
		                  expected = line.substr(b + 1);
		std::memset(f->locals[0].charData, 0, 128);
		const std::string args = "(" + out + ",\"" + format + "\"," + value + "," + value + ")";
		EXPECT_EQ(f->DoXFunction(7, args.c_str()), 0);
		EXPECT_EQ(std::string(f->locals[0].charData), expected) << format << " with " << value;
		cases++;
	}
	EXPECT_EQ(cases, 40);
	// a backslash before a tab, a line feed or a quote, and before anything else
	std::memset(f->locals[0].charData, 0, 128);
	f->DoXFunction(7, ("(" + out + ",\"a\\\tb\\\nc\\'d\\x\")").c_str());
	EXPECT_STREQ(f->locals[0].charData, "a\tb\r\nc'd\\x");
	// a 300-character text through %s is refused
	std::memset(f->locals[0].charData, 0, 128);
	EXPECT_EQ(f->DoXFunction(7, ("(" + out + ",\"%s\",\"" + std::string(300, 'z') + "\")").c_str()), 0);
	EXPECT_STREQ(f->locals[0].charData, "");
}

} // namespace
