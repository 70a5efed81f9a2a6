/*
 * Feeds script texts to the two readers and checks what they build. The ScriptReader tests send a
 * program through ReadProgramFromFile, then look at the statements, variables, structures and
 * functions hanging on the Program and at the debug log that explains a refusal. The ElementScript
 * tests send keyword blocks through ReadScriptFile with a table whose entries point at the
 * fixture's own arrays, so results show up there. Both use global state, the log in one case and
 * the remap values, recorded texts and ActualProgram in the other, which SetUp and TearDown set
 * and put back. Several expectations pin how the readers treat odd input, so a change in the
 * readers' scanning shows up here.
 */
#include "script/DebugLog.h"
#include "script/ElementScript.h"
#include "script/Program.h"
#include "script/Reader.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns copies, so a result outlives the next CleanDebug or Reset.
std::vector<std::string> Entries() {
	std::vector<std::string> out;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next) out.push_back(e->value);
	return out;
}

// Matches the message together with its square brackets, so a shorter text inside a longer message
// does not count.
bool Logged(const std::string& message) {
	for (const std::string& e : Entries())
		if (e.find("[" + message + "]") != std::string::npos) return true;
	return false;
}

// lines joined with CR LF
std::string Lines(std::initializer_list<const char*> lines) {
	std::string t;
	for (const char* l : lines) t += std::string(l) + "\r\n";
	return t;
}

// Read goes into the current program without clearing it, so a test can read several texts in a
// row; Reset gives it an empty one.
struct ScriptReader : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		SetFnDebug(nullptr);
		p = NewScriptProgram();
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// a fresh program and an empty log
	void Reset() {
		// The log is emptied last, so nothing logged while the old program goes and the new one is
		// made can count for the next case.
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
	}
	bool Read(const std::string& text) {
		file.SetText(text.c_str(), text.size());
		return p->ReadProgramFromFile(&file);
	}
	// a program holding one LOOP whose body is the given lines
	bool ReadBody(std::initializer_list<const char*> body) {
		// The outer braces enclose the program and the inner pair the body of LOOP. Body lines
		// that open or close braces of their own shift which of the final two closes what.
		std::string t = Lines({"{", "void LOOP()", "{"});
		for (const char* l : body) t += std::string(l) + "\r\n";
		t += Lines({"}", "}"});
		return Read(t);
	}
	// A null function gives an empty list, so a missing function shows up as a failed comparison
	// and not as a crash.
	std::vector<int> Kinds(const Fonction* f) {
		std::vector<int> k;
		for (int i = 0; f && i < f->statementCount; i++) k.push_back(f->statements[i].statementKind);
		return k;
	}
	// Returns a pointer into p->globals, so subtracting the array gives the slot, which
	// GlobalDeclarations uses to check the order. Null means that no such variable was made.
	const Variable* Global(const char* name) {
		for (int k = 0; k < p->globalCount; k++)
			if (p->globals[k].name && !std::strcmp(p->globals[k].name, name)) return &p->globals[k];
		return nullptr;
	}
	const Variable* Local(const Fonction* f, const char* name) {
		for (int k = 0; f && k < f->localCount; k++)
			if (f->locals[k].name && !std::strcmp(f->locals[k].name, name)) return &f->locals[k];
		return nullptr;
	}
};

constexpr int OP = TYPE_OPERATION, IF = TYPE_CONDITION, FIN = TYPE_FINCONDITION, ELSE = TYPE_ELSE, RET = TYPE_RETOUR,
              CALL = TYPE_ACTION;

// [SECTION] Statement kinds

TEST_F(ScriptReader, StatementKinds) {
	struct Case {
		std::vector<const char*> body;
		std::vector<int> kinds;
	};
	// Without braces one statement is the body. In the first case y=2; ends the else and with it
	// both ifs, hence two FIN in a row. No FIN stands before an ELSE: a single one closes the if
	// and its else together.
	const Case cases[] = {
	    // the else belongs to the inner if
	    {{"if (a==1)", "if (b==1)", "x=1;", "else", "y=2;"}, {IF, IF, OP, ELSE, OP, FIN, FIN}},
	    {{"if (a==1)", "{", "x=1;", "}", "else", "{", "y=2;", "}"}, {IF, OP, ELSE, OP, FIN}},
	    {{"if (a==1) return 5;", "x=2;"}, {IF, RET, FIN, OP}},
	    {{"if (a==1)", "{", "x=1;", "} else {", "y=2;", "}"}, {IF, OP, ELSE, OP, FIN}},
	    // a pair of braces of no statement: its closing brace closes the innermost block
	    {{"if (a==1)", "{", "{", "x=1;", "}", "y=2;"}, {IF, OP, FIN, OP}},
	    {{"while (i<3)", "{", "i++;", "}"}, {TYPE_WHILE, OP, TYPE_ENDWHILE}},
	    {{"for (i=0;i<10;i+=12)", "{", "f(i);", "}"}, {TYPE_FOR, CALL, TYPE_NEXT}},
	    {{"switch (k)", "{", "case 1:", "x=1;", "break;", "}"},
	     {TYPE_SWITCH, TYPE_CASE, OP, TYPE_BREAK, TYPE_ENDSWITCH}},
	    // else and while are found inside names; if needs its blank
	    {{"elsewhere=1;"}, {}},
	    {{"if(a==1) x=1;"}, {OP}},
	};
	for (const Case& c : cases) {
		Reset();
		std::string t = Lines({"{", "void LOOP()", "{"});
		for (const char* l : c.body) t += std::string(l) + "\r\n";
		t += Lines({"}", "}"});
		file.SetText(t.c_str(), t.size());
		// The result is not looked at, only the statements that were kept; a line that gives none
		// still leaves a LOOP behind.
		p->ReadProgramFromFile(&file);
		ASSERT_NE(p->LOOP, nullptr) << c.body[0];
		EXPECT_EQ(Kinds(p->LOOP), c.kinds) << c.body[0];
	}
}

TEST_F(ScriptReader, StatementTexts) {
	ASSERT_TRUE(
	    ReadBody({"x += 2;", "n--;", "t[i] = a*b;", "g(x, \"a;b\");", "for (i=0;i<10;i+=12)", "k=i;", "return x+1;"}));
	const Fonction* f = p->LOOP;
	// Seven lines give eight statements, because the end of the for body adds a TYPE_NEXT.
	ASSERT_EQ(f->statementCount, 8);
	EXPECT_STREQ(f->statements[0].destText, "x");
	EXPECT_STREQ(f->statements[0].operatorText, "+=");
	EXPECT_STREQ(f->statements[0].valueText, "2");
	EXPECT_STREQ(f->statements[1].operatorText, "--");
	// An operator without a right-hand side leaves an empty text, not a null pointer.
	EXPECT_STREQ(f->statements[1].valueText, "");
	EXPECT_STREQ(f->statements[2].destText, "t[i]");
	EXPECT_STREQ(f->statements[2].valueText, "a*b");
	// The semicolon inside the quoted argument does not end the call. In an assignment it does, as
	// StatementFailures shows with s = "a;b".
	EXPECT_EQ(f->statements[3].statementKind, CALL);
	// the step is read whole
	EXPECT_STREQ(f->statements[4].destText, "+=12");
	// A for statement spreads over the text fields: destText is the step, operatorText the loop
	// variable, valueText the start and conditionText the test.
	EXPECT_STREQ(f->statements[4].operatorText, "i");
	EXPECT_STREQ(f->statements[4].valueText, "0");
	EXPECT_STREQ(f->statements[4].conditionText, "i<10");
	EXPECT_EQ(f->statements[5].statementKind, OP);
	EXPECT_EQ(f->statements[6].statementKind, TYPE_NEXT);
	// The closing TYPE_NEXT repeats the loop variable.
	EXPECT_STREQ(f->statements[6].operatorText, "i");
	EXPECT_EQ(f->statements[7].statementKind, RET);
	EXPECT_STREQ(f->statements[7].valueText, "x+1");
}

TEST_F(ScriptReader, StatementFailures) {
	struct Case {
		std::vector<const char*> body;
		const char* message;
	};
	// Only the first fitting message counts as the reason. For the for loops, a step of i*=2 and a
	// head without a step both end in the same syntax error.
	const Case cases[] = {
	    {{"for (i=0;i<10;i*=2)", "x=1;"}, "syntax error..."},
	    {{"for (i=0;i<10)", "x=1;"}, "syntax error..."},
	    {{"else", "x=1;"}, "no if matching else..."},
	    {{"f(a[1);"}, "hooks missing ???"},
	    {{"s = \"a;b\";"}, "quote missing ???"},
	    {{"void g()"}, "brace missing ???"},
	    {{"default:"}, "definition syntax error..."},
	    {{"f(x)"}, "missing semicolon..."},
	};
	for (const Case& c : cases) {
		Reset();
		std::string t = Lines({"{", "void LOOP()", "{"});
		for (const char* l : c.body) t += std::string(l) + "\r\n";
		t += Lines({"}", "}"});
		file.SetText(t.c_str(), t.size());
		EXPECT_FALSE(p->ReadProgramFromFile(&file)) << c.body[0];
		// On a mismatch the first log entry is printed, as it usually tells which other check
		// caught the line.
		EXPECT_TRUE(Logged(c.message)) << c.body[0] << " logged " << (Entries().empty() ? "" : Entries()[0]);
	}
	// the closing brace as the text's last character
	Reset();
	// No line ending follows this brace, and it closes only LOOP, so the program's own brace is
	// absent.
	EXPECT_FALSE(Read(Lines({"{", "void LOOP()", "{", "x=1;"}) + "}"));
	EXPECT_TRUE(Logged("syntax error..."));
	// heads the scanners would run past the end with
	for (const char* tail : {"if (a==1)", "else", "while (x"}) {
		Reset();
		// The text breaks off right after a head, without a line ending, so the search for the
		// body meets the end of the text.
		EXPECT_FALSE(Read(Lines({"{", "void LOOP()", "{", "if (a==1)", "x=1;"}) + tail)) << tail;
	}
}

TEST_F(ScriptReader, Recursion) {
	ASSERT_TRUE(Read(Lines({"{", "int fact(int n)", "{", "x = n*fact(n-1);", "}", "void fac()", "{", "factorial(2);",
	                        "}", "void other()", "{", "y = fact(2);", "}", "}"})));
	const Fonction* fact = p->annexHead;
	ASSERT_NE(fact, nullptr);
	// The flag comes from finding the function's own name in its body text. It is a plain text
	// search, so "fac" is marked although it calls only factorial, while "other" calls fact and is
	// not.
	EXPECT_EQ(fact->recursive, 1);
	EXPECT_EQ(fact->returnKind, 1);
	EXPECT_EQ(fact->paramCount, 1);
	EXPECT_STREQ(fact->params[0].name, "n");
	// Functions are chained in the order they are defined: fact, fac, other.
	ASSERT_NE(fact->next, nullptr);
	EXPECT_EQ(fact->next->recursive, 1); // "fac" is part of "factorial"
	EXPECT_EQ(fact->next->next->recursive, 0);
}

// [SECTION] Declarations

TEST_F(ScriptReader, GlobalDeclarations) {
	ASSERT_TRUE(Read(Lines({"{", "int t[];", "int u[2+3];", "int m[2*3][2];", "int a, b = 5, c;", "char buf[16];",
	                        "char c1;", "float f = 'a';", "int g = 2+3;", "int w[3] = {1+1,'a',4/2};",
	                        "float h[2] = {1, 3/2};", "pixel px = {1, 2};", "vector v = {1, 2, 3};",
	                        "string s = \"a\\tb\";", "int k[2] = {1,", "  2};", "}"})));
	// Empty brackets make one element. A dimension of 2+3 is added up to 5, but 2*3 is read as 2.
	EXPECT_EQ(Global("t")->elementCount, 1);
	EXPECT_EQ(Global("u")->elementCount, 5);
	EXPECT_EQ(Global("m")->dim1, 2);
	EXPECT_EQ(Global("m")->dim2, 2);
	ASSERT_NE(Global("b"), nullptr);
	EXPECT_EQ(Global("b")->initialValue.intValue, 5);
	// A list takes neighbouring slots in the order written, a then b then c, and the initialiser
	// in the middle does not disturb that.
	EXPECT_EQ(Global("a") - p->globals + 1, Global("b") - p->globals);
	EXPECT_EQ(Global("c") - p->globals, Global("b") - p->globals + 1);
	// A char array becomes a string variable whose size is kept in charCapacity, while a single
	// char makes no variable.
	EXPECT_EQ(Global("buf")->varType, VAR_STRING);
	EXPECT_EQ(Global("buf")->charCapacity, 16);
	EXPECT_EQ(Global("c1"), nullptr);
	// A quoted character stands for its code, so 'a' gives 97, here converted to float.
	EXPECT_EQ(Global("f")->initialValue.floatValue, 97.0f);
	// A plain initialiser takes just the leading number of 2+3. Items in braces are worked out:
	// 1+1 gives 2 below, and 3/2 gives 1.5 in a float array.
	EXPECT_EQ(Global("g")->initialValue.intValue, 2);
	const int* w = static_cast<const int*>(Global("w")->intData);
	EXPECT_EQ(w[0], 2);
	EXPECT_EQ(w[1], 97);
	EXPECT_EQ(w[2], 2);
	const float* h = static_cast<const float*>(Global("h")->floatData);
	EXPECT_EQ(h[0], 1.0f);
	EXPECT_EQ(h[1], 1.5f);
	// The values of a structure initialiser fill its fields in order, through the shared data
	// block.
	const float* px = static_cast<const float*>(Global("px")->floatData);
	EXPECT_EQ(px[0], 1.0f);
	EXPECT_EQ(px[1], 2.0f);
	const float* v = static_cast<const float*>(Global("v")->floatData);
	EXPECT_EQ(v[2], 3.0f);
	// The script text holds a backslash and a t; the reader turns them into one tab character.
	EXPECT_STREQ(Global("s")->charData, "a\tb");
	// a declaration whose ';' stands on a later line
	ASSERT_NE(Global("k"), nullptr);
	EXPECT_EQ(static_cast<const int*>(Global("k")->intData)[1], 2);
}

TEST_F(ScriptReader, LocalDeclarations) {
	// The read fails only because of the last line, which gives two values for three elements. The
	// lines before it are complete.
	EXPECT_FALSE(ReadBody({"int x = y[2];", "int t[3] = {1, n, 3};", "vector w = q;", "int e[3] = {1, 2};"}));
	const Fonction* f = p->LOOP;
	ASSERT_NE(Local(f, "x"), nullptr);
	EXPECT_EQ(Local(f, "x")->varType, VAR_INT);
	// Local initialisers that are not constants become assignments run with the body: x = y[2],
	// t[1] = n and w = q. Constants go straight into the variable's data, so t keeps 1 and 3 in
	// elements 0 and 2 and makes a statement just for element 1.
	ASSERT_EQ(f->statementCount, 3);
	EXPECT_STREQ(f->statements[0].destText, "x");
	EXPECT_STREQ(f->statements[0].valueText, "y[2]");
	EXPECT_STREQ(f->statements[1].destText, "t[1]");
	EXPECT_STREQ(f->statements[1].valueText, "n");
	EXPECT_STREQ(f->statements[2].destText, "w");
	EXPECT_STREQ(f->statements[2].valueText, "q");
	const Variable* t = Local(f, "t");
	const int* td = static_cast<const int*>(t->intData);
	EXPECT_EQ(td[0], 1);
	EXPECT_EQ(td[2], 3);
	// Three ints take 12 bytes. The starting values also have a block of their own in initialData,
	// apart from the live data.
	EXPECT_EQ(t->initialSize, 12);
	ASSERT_NE(t->initialData, nullptr);
	const int* e = static_cast<const int*>(Local(f, "e")->intData);
	// The values that were given are stored even though their number is reported as wrong.
	EXPECT_EQ(e[0], 1);
	EXPECT_EQ(e[1], 2);
	EXPECT_TRUE(Logged("number of data do not match definition..."));
	EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(ScriptReader, DeclarationRefusals) {
	struct Case {
		const char* line;
		const char* message;
		// The variable that must not exist afterwards; null where the case checks only the
		// message.
		const char* absent;
	};
	// 5000 x 5000 has both dimensions in range, but its 25 million ints would need 100,000,000
	// bytes, more than the 64 MiB an array may take.
	const Case cases[] = {
	    {"int t[0];", "error defining array...", "t"},
	    {"float t[40000];", "error defining array...", "t"},
	    {"int t[5000][5000];", "error defining array...", "t"},
	    {"vector a, b = {1, 2, 3};", "impossible initialisation of variable", nullptr},
	    {"int c = \"'\";", "error in definition...", nullptr},
	    {"string s = x;", "error in definition...", nullptr},
	    {"vector v = w;", "error in definition...", nullptr},
	    {"float *p;", "'float' pointer unsupported", "p"},
	};
	for (const Case& c : cases) {
		Reset();
		// The result is left unread: the message and the absent variable decide the case.
		Read(Lines({"{", c.line, "}"}));
		EXPECT_TRUE(Logged(c.message)) << c.line << " logged " << (Entries().empty() ? "" : Entries()[0]);
		if (c.absent) {
			EXPECT_EQ(Global(c.absent), nullptr) << c.line;
		}
	}
	// both list items exist before the failing initialiser
	Reset();
	Read(Lines({"{", "vector a, b = {1, 2, 3};", "}"}));
	EXPECT_NE(Global("a"), nullptr);
	EXPECT_NE(Global("b"), nullptr);
	// a 129th global
	Reset();
	std::string many = "{\r\n";
	// Far more declarations than the 128 slots, so the reader also has to cope with the lines left
	// over after the refusal.
	for (int k = 0; k < 2000; k++) many += "int g" + std::to_string(k) + ";\r\n";
	many += "}\r\n";
	EXPECT_FALSE(Read(many));
	EXPECT_EQ(p->globalCount, 128);
	EXPECT_TRUE(Logged("Maximum number of variables."));
}

// [SECTION] Program reader

TEST_F(ScriptReader, ProgramShapes) {
	// Without an opening brace there is no program to read: the call succeeds and leaves no
	// variables.
	EXPECT_TRUE(Read(Lines({"int a;", "int b;"})));
	EXPECT_EQ(p->globalCount, 0);

	CleanDebug();
	EXPECT_FALSE(Read(Lines({"{", "int a = (1;", "}"})));
	EXPECT_TRUE(Logged("bracket missing ???"));

	CleanDebug();
	// A failed include makes the result false but does not stop the reading, so z after it still
	// exists.
	EXPECT_FALSE(Read(Lines({"{", "#include \"other.txt\"", "int z;", "}"})));
	EXPECT_TRUE(Logged("Error include file"));
	EXPECT_NE(Global("z"), nullptr);

	Reset();
	// A define works from its own line downwards and outside quotes: the variable SIZE above it
	// keeps its name, t gets 4 elements and the string keeps its text.
	EXPECT_TRUE(Read(Lines({"{", "int SIZE;", "#define SIZE 4", "int t[SIZE];", "string s = \"SIZE\";", "}"})));
	EXPECT_NE(Global("SIZE"), nullptr);
	EXPECT_EQ(Global("t")->elementCount, 4);
	EXPECT_STREQ(Global("s")->charData, "SIZE");

	Reset();
	EXPECT_TRUE(Read(Lines({"{", "float f(int i)", "{", "x=i;", "}", "void LOOP()", "{", "a=1;", "}", "void LOOP()",
	                        "{", "b=2;", "c=3;", "}", "}"})));
	ASSERT_NE(p->annexHead, nullptr);
	// returnKind is 1 for this float function, just as it is for the int function fact in the
	// Recursion test.
	EXPECT_EQ(p->annexHead->returnKind, 1);
	EXPECT_EQ(p->annexHead->params[0].varType, VAR_INT);
	ASSERT_NE(p->LOOP, nullptr);
	// The second LOOP replaces the first: two statements remain, not one and not three.
	EXPECT_EQ(p->LOOP->statementCount, 2);

	// an initialiser with a parenthesis becomes a function
	Reset();
	Read(Lines({"{", "int g = f(2);", "}"}));
	EXPECT_EQ(Global("g"), nullptr);
	EXPECT_NE(p->annexHead, nullptr);
}

TEST_F(ScriptReader, StructureVariables) {
	EXPECT_TRUE(
	    Read(Lines({"{", "struct Point", "{", "float x,y;", "}", "struct Point p;", "struct Point q[3];", "}"})));
	EXPECT_EQ(p->structCount, 4);
	ASSERT_NE(Global("p"), nullptr);
	// Point takes index 3, the first after the built-in vector, matrix and pixel.
	EXPECT_EQ(Global("p")->structIndex, 3);
	EXPECT_EQ(Global("q")->elementCount, 3);
	CleanDebug();
	// Read into the same program, where Point is already known, so the size of 0 is what gets
	// refused.
	EXPECT_FALSE(Read(Lines({"{", "struct Point r[0];", "}"})));
	EXPECT_TRUE(Logged("error defining struct array..."));
	CleanDebug();
	Read(Lines({"{", "struct Nowhere n;", "}"}));
	EXPECT_TRUE(Logged("definition syntax error..."));
	EXPECT_EQ(Global("n"), nullptr);
	// a 65th structure
	Reset();
	std::string t = "{\r\n";
	// 63 definitions for the 61 slots left beside the built-in structures, so the last two are
	// refused.
	for (int k = 3; k < 66; k++) t += "struct S" + std::to_string(k) + "\r\n{\r\nint a;\r\n}\r\n";
	t += "int after;\r\n}\r\n";
	Read(t);
	EXPECT_EQ(p->structCount, 64);
	EXPECT_TRUE(Logged("Maximum number of structures."));
	// Reading goes on after a refused structure. Its body is skipped as well, otherwise "int a;"
	// inside it would turn up as a global.
	EXPECT_NE(Global("after"), nullptr);
	EXPECT_EQ(Global("a"), nullptr);
}

TEST_F(ScriptReader, HostileTexts) {
	// each ends in a refusal that names its line, without a crash or an overrun
	const std::string word(300, 'w');
	// Names of 300 characters; coming back at all is the check. The temporary strings live until
	// the whole call ends, and Lines copies them before that.
	Read(Lines({"{", (word + " = 1;").c_str(), (std::string("int ") + word + ";").c_str(), "}"}));
	std::string nested = Lines({"{", "void LOOP()", "{"});
	// 3000 open blocks and just two closing braces, so the read must end in a refusal, whatever
	// depth the reader gets to.
	for (int k = 0; k < 3000; k++) nested += "if (a==1)\r\n{\r\n";
	nested += "x=1;\r\n}\r\n";
	Reset();
	EXPECT_FALSE(Read(nested));
	EXPECT_FALSE(Entries().empty());

	Reset();
	EXPECT_FALSE(Read(Lines({"{", "string s = \"open;", "}"})));

	std::string statements = Lines({"{", "void LOOP()", "{"});
	// More statements than the 8192 a function can hold: the first ones stay, and the rest lead to
	// a message and a failed read.
	for (int k = 0; k < 9000; k++) statements += "x=1;\r\n";
	statements += Lines({"}", "}"});
	Reset();
	EXPECT_FALSE(Read(statements));
	ASSERT_NE(p->LOOP, nullptr);
	EXPECT_EQ(p->LOOP->statementCount, 8192);
	EXPECT_TRUE(Logged("Maximum number of lines in a function reached."));
	EXPECT_NE(Entries()[0].find("In line "), std::string::npos);
}

// the committed fuzz seed is a valid program of every statement kind the reader knows
TEST_F(ScriptReader, SeedProgramReads) {
	VirtualTextFile f;
	// ENGINE_SOURCE_DIR is a string literal set by the build and joined to the path, so the test
	// finds the seed from any working directory.
	ASSERT_TRUE(f.Open(ENGINE_SOURCE_DIR "/fuzz/seeds/fuzz_script_program/program.txt")) << "seed program missing";
	EXPECT_TRUE(p->ReadProgramFromFile(&f)) << (Entries().empty() ? "" : Entries()[0]);
	ASSERT_NE(p->LOOP, nullptr);
	EXPECT_GT(p->LOOP->statementCount, 100);
	// The seed defines one structure of its own beside the three built-in ones.
	EXPECT_EQ(p->structCount, 4);
	EXPECT_NE(Global("pts"), nullptr);
	ASSERT_NE(p->annexHead, nullptr);
	EXPECT_EQ(p->annexHead->next->recursive, 1);
}

// [SECTION] Element scripts

struct ElementScript : ::testing::Test {
	// Targets that the table points at. Entries inside the sub-group have three elements each,
	// chosen by the number after glyph, and lists gives each of the three a row of 32 ints.
	char* titles[4] = {};
	char* names[3] = {};
	int size = 0, sizes = 0;
	int widths[3] = {};
	int lists[3 * 32] = {};
	ElsRecord boxes[3] = {};
	float colour[4] = {};
	std::vector<els> table;
	void SetUp() override {
		// Each entry names a keyword and the array its value goes to; the 3 on glyph is the number
		// of elements it may address. Order matters: width stands before widths on purpose, and
		// both write to the same array, while size and sizes have variables of their own so that a
		// mix-up shows.
		table = {
		    {ELS_GROUP, "font", nullptr, nullptr, nullptr, nullptr, 0},
		    {ELS_TEXT, "title", titles, nullptr, nullptr, nullptr, 0},
		    {ELS_INT, "size", nullptr, &size, nullptr, nullptr, 0},
		    {ELS_INT, "sizes", nullptr, &sizes, nullptr, nullptr, 0},
		    {ELS_COLOUR, "colour", nullptr, nullptr, nullptr, colour, 0},
		    {ELS_SUBGROUP, "glyph", nullptr, nullptr, nullptr, nullptr, 3},
		    {ELS_INT, "width", nullptr, widths, nullptr, nullptr, 0},
		    {ELS_INT, "widths", nullptr, widths, nullptr, nullptr, 0},
		    {ELS_TEXT, "name", names, nullptr, nullptr, nullptr, 0},
		    {ELS_INT_LIST, "list", nullptr, lists, nullptr, nullptr, 0},
		    {ELS_RECTANGLE, "box", nullptr, nullptr, boxes, nullptr, 0},
		    {ELS_SUBGROUP_END, "", nullptr, nullptr, nullptr, nullptr, 0},
		    {ELS_GROUP_END, "", nullptr, nullptr, nullptr, nullptr, 0},
		    {ELS_PROGRAM, "program", nullptr, nullptr, nullptr, nullptr, 0},
		    {ELS_END, "", nullptr, nullptr, nullptr, nullptr, 0},
		};
		// These globals scale rectangles. For (10,20),(30,40) the expected 1, 2, 2.5 and 3.5 fit a
		// first corner divided by 10 and a second corner less 5, then divided by 10.
		REMAPPAGEX = 5;
		REMAPPAGEY = 5;
		SIZE_TEXTURE = 10.0f;
	}
	void TearDown() override {
		// Frees the texts that titles and names point at, then puts the globals back for the tests
		// that follow.
		FreeScript();
		REMAPPAGEX = REMAPPAGEY = 0;
		SIZE_TEXTURE = 1.0f;
		ActualProgram = nullptr;
	}
	void Read(const std::string& text) {
		// The file object is gone when this returns, yet the tests go on using the texts in titles
		// and names; these last until FreeScript.
		VirtualTextFile f;
		f.SetText(text.c_str(), text.size());
		ReadScriptFile(table.data(), &f);
	}
};

TEST_F(ElementScript, GroupsSubGroupsAndValues) {
	Read(Lines({"# a comment",
	            "myfont",
	            "{",
	            "title = \"Sans\"",
	            "sizes = 9",
	            "size = 12 # set",
	            "colour = (1,0.5,0,1)",
	            "glyph:2",
	            "{",
	            "widths = 7",
	            "name = \"two\"",
	            "list = 1,2,3",
	            "box = (10,20),(30,40)",
	            "}",
	            "glyph:100000",
	            "{",
	            "width = 99",
	            "list = 4,5",
	            "}",
	            "glyph",
	            "{",
	            "list = 8",
	            "}",
	            "}"}));
	// The group opened although its line reads "myfont": the keyword is also found inside a longer
	// word.
	EXPECT_STREQ(titles[0], "Sans");
	// the longest keyword wins in groups
	EXPECT_EQ(sizes, 9);
	// The comment after the value is cut off before it is read.
	EXPECT_EQ(size, 12);
	EXPECT_EQ(colour[1], 0.5f);
	// table order in sub-groups: "width" is listed before "widths"
	EXPECT_EQ(widths[2], 7);
	EXPECT_STREQ(names[2], "two");
	// Element 2 starts at 2 x 32 = 64. The values are followed by -1, which marks the end of the
	// list.
	EXPECT_EQ(lists[64], 1);
	EXPECT_EQ(lists[65], 2);
	EXPECT_EQ(lists[66], 3);
	EXPECT_EQ(lists[67], -1);
	EXPECT_EQ(boxes[2].rect[0], 1.0f);
	EXPECT_EQ(boxes[2].rect[1], 2.0f);
	EXPECT_EQ(boxes[2].rect[2], 2.5f);
	EXPECT_EQ(boxes[2].rect[3], 3.5f);
	EXPECT_EQ(boxes[2].set, 1);
	// key:100000 writes nothing anywhere; a single value is no list
	EXPECT_EQ(widths[0], 0);
	// The table allows three elements, so index 100000 is out of range and its block is read
	// without storing anything.
	EXPECT_EQ(widths[1], 0);
	EXPECT_EQ(lists[0], 0);
	// Two quoted texts were recorded, "Sans" and "two".
	EXPECT_EQ(nlist_chaine_readscript, 2);
}

// Where comments and braces stand: a block ends after the first line holding '}' outside quotes, also in the
// line's comment (the comment is cut for the keywords only); a sub-group's '{' is looked for from the line after
// its keyword's, a group's from the rest of its keyword's line on.
TEST_F(ElementScript, CommentsAndBracesWhereverTheyStand) {
	// The first case shows the rule at work: "width = 3 # }" stores 3 and ends the sub-group,
	// "width = 4" then stands in the group, where it is no keyword, the next brace ends the group,
	// and "size = 5" lies outside it. In the fourth, the brace beside glyph:2 is ignored and the
	// next one, after glyph:1, opens the block, so the 5 goes to element 2.
	struct Case {
		const char* what;
		std::vector<const char*> lines;
		int size, sizes, width1, width2;
		const char* title;
	} cases[] = {
	    {"a } in a field's comment ends the sub-group after that line",
	     {"font", "{", "glyph:1", "{", "width = 3 # }", "width = 4", "}", "size = 5", "}"},
	     0,
	     0,
	     3,
	     0,
	     nullptr},
	    {"a comment of } alone ends the sub-group",
	     {"font", "{", "glyph:1", "{", "# }", "width = 4", "}", "}"},
	     0,
	     0,
	     0,
	     0,
	     nullptr},
	    {"a } in a field's comment ends the group",
	     {"font", "{", "size = 5 # }", "sizes = 6", "}"},
	     5,
	     0,
	     0,
	     0,
	     nullptr},
	    {"a { beside a sub-group's keyword opens nothing: the next line holding one does",
	     {"font", "{", "glyph:2 {", "width = 7", "}", "glyph:1", "{", "width = 5", "}", "}"},
	     0,
	     0,
	     0,
	     5,
	     nullptr},
	    {"a { beside the group's keyword opens it", {"font {", "size = 5", "}"}, 5, 0, 0, 0, nullptr},
	    {"a } between double quotes ends nothing", {"font", "{", "title = \"}\"", "size = 5", "}"}, 5, 0, 0, 0, "}"},
	    {"an apostrophe in a comment quotes the } after it",
	     {"font", "{", "size = 5 # it's }", "sizes = 6", "}"},
	     5,
	     6,
	     0,
	     0,
	     nullptr},
	    {"a sub-group's keyword in a comment opens nothing",
	     {"font", "{", "# glyph:1", "{", "width = 3", "}", "size = 5", "}"},
	     0,
	     0,
	     0,
	     0,
	     nullptr},
	    {"a sub-group line whose comment holds } ends the group after the sub-group",
	     {"font", "{", "glyph:1 # }", "{", "width = 3", "}", "size = 5", "}"},
	     0,
	     0,
	     3,
	     0,
	     nullptr},
	    {"a { in a comment opens a sub-group",
	     {"font", "{", "glyph:1", "# {", "width = 3", "}", "}"},
	     0,
	     0,
	     3,
	     0,
	     nullptr},
	    {"a group's keyword in a comment opens nothing", {"# font", "{", "size = 5", "}"}, 0, 0, 0, 0, nullptr},
	};
	for (const Case& c : cases) {
		// The arrays outlive a case, so what the cases can write is cleared first. titles[0] would
		// otherwise still point at a text freed by FreeScript at the end of the previous round.
		size = sizes = 0;
		std::fill(std::begin(widths), std::end(widths), 0);
		titles[0] = nullptr;
		std::string text;
		for (const char* l : c.lines) text += std::string(l) + "\r\n";
		Read(text);
		EXPECT_EQ(size, c.size) << c.what;
		EXPECT_EQ(sizes, c.sizes) << c.what;
		EXPECT_EQ(widths[1], c.width1) << c.what;
		EXPECT_EQ(widths[2], c.width2) << c.what;
		// A null title means that none may have been stored.
		if (c.title)
			EXPECT_STREQ(titles[0], c.title) << c.what;
		else
			EXPECT_EQ(titles[0], nullptr) << c.what;
		FreeScript();
	}
}

TEST_F(ElementScript, HostileValuesStayInBounds) {
	std::string list = "list = 1";
	// 101 values for a row of 32: 31 are kept and the last place holds -1, so the row of element
	// 2, starting at 64, stays zero.
	for (int k = 0; k < 100; k++) list += ",7";
	std::string texts = Lines({"font", "{", "glyph:1", "{"});
	// More texts than the recorder has room for; the count has to stop at READSCRIPT_TEXTS.
	for (int k = 0; k < 1100; k++) texts += "name = \"n\"\r\n";
	texts += list + "\r\n" + Lines({"name = \"unclosed", "glyph:-1", "}", "}"});
	texts += std::string(2000, 'x') + " font\r\n";
	Read(texts);
	EXPECT_EQ(nlist_chaine_readscript, READSCRIPT_TEXTS);
	EXPECT_EQ(lists[32 + 30], 7);
	EXPECT_EQ(lists[32 + 31], -1);
	EXPECT_EQ(lists[64], 0);
	// Neither the texts past the limit nor the unclosed one at the end replaces the stored "n"
	// with something else.
	EXPECT_STREQ(names[1], "n");
	// a read forgets the texts recorded before it without freeing them: they are freed here, or a later test's
	// texts, recorded over their slots, would leave them unreachable
	FreeScript();
	// a program element without a program is skipped; with one, the text is read into it
	Read(Lines({"program", "{", "int g;", "}"}));
	Program* p = NewScriptProgram();
	ActualProgram = p;
	ActiveDebug(2);
	CleanDebug();
	Read(Lines({"program", "{", "int g;", "}"}));
	// Only the second read counts, as ActualProgram was still null during the first.
	EXPECT_EQ(p->globalCount, 1);
	// ActualProgram still points at the deleted program after this, until TearDown sets it to
	// null, so no program element may be read in between.
	DeleteScriptProgram(p);
	ActiveDebug(0);
}

} // namespace
