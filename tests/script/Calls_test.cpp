// Calls between script functions: binding in tree form, text parameters, recursion and its limits,
// through whole programs that are read, prepared and run.
#include "NativeRoad.h"
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Lines(std::initializer_list<const char*> lines) {
	std::string t;
	for (const char* l : lines) t += std::string(l) + "\r\n";
	return t;
}

// what the host probes saw last
float seenFloat;
int32_t seenInt;
int seenCalls;
int Probe(Variable* p) {
	seenFloat = p[0].floatValue;
	seenInt = p[0].intValue;
	seenCalls++;
	return 0;
}

struct Calls : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[4] = {};
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		p = NewScriptProgram();
		vars[0].type = -1;
		vars[1].name = "int probe(...)";
		vars[1].hostIntFunction = Probe;
		vars[2].name = "int probe1(int a)";
		vars[2].hostIntFunction = Probe;
		vars[3].type = -1;
		seenFloat = 0;
		seenInt = 0;
		seenCalls = 0;
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	std::string FirstLog() { return list_debug_strings.First ? list_debug_strings.First->value : ""; }
	// reads and prepares a whole program; LOOP must exist
	Fonction* Load(const std::string& text) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		file.SetText(text.c_str(), text.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << FirstLog();
		EXPECT_TRUE(p->Prepare(vars, nullptr));
		return p->LOOP;
	}
	Fonction* Annex(const char* name) {
		for (Fonction* f = p->annexHead; f; f = f->next)
			if (f->name && std::strcmp(f->name, name) == 0) return f;
		return nullptr;
	}
	// a log without the Missing OPEN / CLOSE lines
	std::vector<std::string> Problems() {
		std::vector<std::string> out;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
			if (!std::strstr(*e, "Missing")) out.push_back(*e);
		return out;
	}
};

TEST_F(Calls, ValuesAndRecursion) {
	struct Case {
		const char* name;
		std::initializer_list<const char*> text;
		int32_t result;
	};
	const Case cases[] = {
	    {"fib",
	     {"{", "int fib(int n)", "{", "if (n<2)", "{", "return n;", "}", "return fib(n-1)+fib(n-2);", "}",
	      "void LOOP()", "{", "return fib(20);", "}", "}"},
	     6765},
	    // an int parameter bound from a float value holds it truncated toward zero
	    {"truncated",
	     {"{", "int id(int n)", "{", "return n;", "}", "void LOOP()", "{", "float x = 2.9;", "float y = -2.9;",
	      "return id(x)*100+id(y);", "}", "}"},
	     198},
	    // in a recursive call the int evaluator gives the value: -5 + 0.9 gives -5, not -4
	    {"recursive int",
	     {"{", "int r(int n, int d)", "{", "if (d==1)", "{", "return n;", "}", "return r(n+0.9, 1);", "}",
	      "int once(int n)", "{", "return n;", "}", "void LOOP()", "{", "int k = -5;", "return r(k, 0)*10+once(k+0.9);",
	      "}", "}"},
	     -54},
	    {"statement call",
	     {"{", "int g;", "void bump(int n)", "{", "g = g+n;", "}", "void LOOP()", "{", "bump(3);", "bump(4);",
	      "return g;", "}", "}"},
	     7},
	    {"no arguments",
	     {"{", "int g;", "void bump()", "{", "g = g+5;", "}", "void LOOP()", "{", "bump();", "bump();", "return g;",
	      "}", "}"},
	     10},
	    // the int run's return truncates each float operand: r = 2.75 gives 2 * 4
	    {"float result",
	     {"{", "float half(float v)", "{", "return v/2;", "}", "void LOOP()", "{", "float r;", "r = half(5)+half(0.5);",
	      "return r*4;", "}", "}"},
	     8},
	    // a recursive function with a local array and a local structure keeps each level's own
	    // a recursive call's reference to the caller's local points into the saved level, and POP
	    // brings what the callee wrote back into the local
	    {"saved reference",
	     {"{", "float r(vector w, int n)", "{", "vector v;", "if (n==0)", "{", "w.x = 5;", "return 0;", "}", "v.x = 1;",
	      "r(v, 0);", "return v.x*3;", "}", "void LOOP()", "{", "vector u;", "return r(u, 1);", "}", "}"},
	     15},
	    // a return's expression is read as every other one, its spaces dropped: r = 2.5 * 0.5 + 1 + 1 = 3.25,
	    // which the int run's return truncates, 3 * 4
	    {"spaced return",
	     {"{", "float halve(float v)", "{", "return v * 0.5 + 1;", "}", "void LOOP()", "{", "float r;",
	      "r = halve(2.5) + 1;", "return r * 4;", "}", "}"},
	     12},
	    {"levels",
	     {"{",
	      "int sum(int n)",
	      "{",
	      "int t[3];",
	      "vector v;",
	      "int s;",
	      "if (n==0)",
	      "{",
	      "return 0;",
	      "}",
	      "t[1] = n;",
	      "v.y = n*2;",
	      "s = sum(n-1);",
	      "return s+t[1]+v.y;",
	      "}",
	      "void LOOP()",
	      "{",
	      "return sum(6);",
	      "}",
	      "}"},
	     63},
	};
	for (const Case& c : cases) {
		std::string text;
		for (const char* l : c.text) text += std::string(l) + "\r\n";
		Fonction* loop = Load(text);
		ASSERT_NE(loop, nullptr) << c.name;
		for (const std::string& l : Problems()) ADD_FAILURE() << c.name << ": " << l;
		EXPECT_EQ(loop->intExecute(nullptr, nullptr), c.result) << c.name;
		EXPECT_FALSE(ScriptFaulted()) << c.name << ": " << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
		for (Fonction* f = p->annexHead; f; f = f->next) EXPECT_EQ(f->saveDepth, 0) << c.name;
	}
}

TEST_F(Calls, StatementKinds) {
	const NativeRoad interpreted(false); // the kinds of the interpreted compile
	Fonction* loop = Load(Lines({"{",
	                             "void quiet()",
	                             "{",
	                             "}",
	                             "int fact(int n)",
	                             "{",
	                             "if (n<2)",
	                             "{",
	                             "return 1;",
	                             "}",
	                             "return n*fact(n-1);",
	                             "}",
	                             "int down(int n)",
	                             "{",
	                             "if (n>0)",
	                             "{",
	                             "down(n-1);",
	                             "}",
	                             "return n;",
	                             "}",
	                             "void LOOP()",
	                             "{",
	                             "quiet();",
	                             "probe1(2);",
	                             "nothing(1);",
	                             "}",
	                             "}"}));
	ASSERT_NE(loop, nullptr);
	EXPECT_EQ(loop->statements[0].statementKind, TYPE_ACTIONCODEVOID);
	EXPECT_EQ(loop->statements[1].statementKind, TYPE_ACTION);
	EXPECT_EQ(loop->statements[1].valueTree->nodeKind, 11);
	EXPECT_EQ(loop->statements[2].statementKind, TYPE_ACTION);
	ASSERT_EQ(Problems().size(), 1u);
	EXPECT_NE(Problems()[0].find("\"nothing(1);\" -> [unknown use of function...]"), std::string::npos)
	    << Problems()[0];
	Fonction* down = Annex("down");
	ASSERT_NE(down, nullptr);
	EXPECT_EQ(down->statements[1].statementKind, TYPE_ACTIONREC);
	EXPECT_EQ(down->statements[1].valueTree->nodeKind, 56);
	down->params[0].intValue = 30;
	EXPECT_EQ(down->intExecute(nullptr, nullptr), 30);
	EXPECT_EQ(down->saveDepth, 0);
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 0);
	EXPECT_EQ(seenInt, 2);
	EXPECT_EQ(seenCalls, 1);
}

// A for loop's start is evaluated when the loop is entered: compiling it calls nothing, neither a script
// function (whose side effect would then show twice) nor the host.
TEST_F(Calls, ALoopStartRunsItsCallsOnlyWhenTheLoopRuns) {
	Fonction* loop = Load(Lines({"{", "int g;", "int bump()", "{", "g = g+1;", "return 0;", "}", "void LOOP()", "{",
	                             "int i;", "for (i=bump();i<3;i++)", "{", "}", "for (i=probe1(5)+1;i<2;i++)", "{",
	                             "}", "return g;", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	EXPECT_EQ(seenCalls, 0) << "the host was called by the compile";
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 1) << "bump ran more than once";
	EXPECT_EQ(seenCalls, 1);
	EXPECT_EQ(seenInt, 5);
	EXPECT_FALSE(ScriptFaulted());
}

// An element read in a loop's start is checked when the loop runs, with the index the run has: the compile, which
// sees the index's initial value, records no fault.
TEST_F(Calls, ALoopStartReadsItsElementsOnlyWhenTheLoopRuns) {
	Fonction* loop = Load(Lines({"{", "int a[4];", "void LOOP()", "{", "int k = 9;", "int i;", "k = 0;",
	                             "for (i=a[k];i<3;i++)", "{", "}", "return i;", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	EXPECT_FALSE(ScriptFaulted()) << "the compile read the element";
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 3);
	EXPECT_FALSE(ScriptFaulted());
}

TEST_F(Calls, VariadicHostArgument) {
	Fonction* loop = Load(Lines({"{", "void LOOP()", "{", "float x = 2.75;", "probe(x);", "probe(-x);", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	ASSERT_EQ(loop->statements[0].statementKind, TYPE_ACTION);
	loop->intExecute(nullptr, nullptr);
	EXPECT_EQ(seenCalls, 2);
	EXPECT_EQ(seenFloat, -2.75f);
	EXPECT_EQ(seenInt, -2);
}

TEST_F(Calls, StructureReferences) {
	// 40-byte elements; element 2 starts 80 bytes in, field v (at word 1) of it 84 bytes in
	Fonction* loop = Load(Lines({"{",
	                             "struct S",
	                             "{",
	                             "float a;",
	                             "vector v;",
	                             "float b,c,d,e,f,g;",
	                             "}",
	                             "struct S arr[4];",
	                             "float gety(vector w)",
	                             "{",
	                             "return w.y;",
	                             "}",
	                             "float geta(struct S s)",
	                             "{",
	                             "return s.a;",
	                             "}",
	                             "float seta(struct S s)",
	                             "{",
	                             "s.a = 9.5;",
	                             "return 0;",
	                             "}",
	                             "void LOOP()",
	                             "{",
	                             "int i = 2;",
	                             "arr[2].a = 3.5;",
	                             "arr[2].v.y = 5.25;",
	                             "arr[3].a = 7;",
	                             "float r;",
	                             "r = geta(arr[i])+gety(arr[i].v)*10;",
	                             "return r;",
	                             "}",
	                             "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	EXPECT_EQ(p->structDefs[3].structSize, 40);
	EXPECT_EQ(loop->floatExecute(nullptr, nullptr), 3.5f + 52.5f);
	EXPECT_FALSE(ScriptFaulted());
	// element 2 of 40-byte elements starts 80 bytes in; the field v (word 1) adds 4 bytes
	const char* base = static_cast<const char*>(p->globals[0].floatData);
	EXPECT_EQ(static_cast<const char*>(Annex("geta")->params[0].floatData), base + 80);
	EXPECT_EQ(static_cast<const char*>(Annex("gety")->params[0].floatData), base + 84);
	// a nested element index selects its element; the callee writes through the reference
	loop = Load(Lines({"{",
	                   "struct S",
	                   "{",
	                   "float a;",
	                   "vector v;",
	                   "float b,c,d,e,f,g;",
	                   "}",
	                   "struct S arr[4];",
	                   "float seta(struct S s)",
	                   "{",
	                   "s.a = 9.5;",
	                   "return 0;",
	                   "}",
	                   "void LOOP()",
	                   "{",
	                   "int i = 0;",
	                   "seta(arr[((i+1)*2)]);",
	                   "return arr[2].a*2;",
	                   "}",
	                   "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 18) << "9.5 truncated by the int run, times 2";
	// an element at the count is refused with a fault
	loop = Load(Lines({"{", "struct S", "{", "float a;", "}", "struct S arr[4];", "float seta(struct S s)", "{",
	                   "s.a = 9.5;", "return 0;", "}", "void LOOP()", "{", "int i = 4;", "seta(arr[i]);", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	loop->intExecute(nullptr, nullptr);
	EXPECT_TRUE(ScriptFaulted());
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
}

TEST_F(Calls, TextParameters) {
	vars[2].name = "int edit(char *s)";
	vars[2].hostIntFunction = [](Variable* slot) {
		seenInt = slot[0].charData ? (int32_t)std::strlen(slot[0].charData) : -1;
		seenFloat = (float)slot[0].charCapacity;
		if (slot[0].charData) slot[0].charData[0] = 'N';
		return 0;
	};
	Fonction* loop = Load(Lines({"{", "string g = \"old\";", "void LOOP()", "{", "edit(g);", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	Fonction* edit = Annex("edit");
	ASSERT_NE(edit, nullptr);
	EXPECT_EQ(edit->hasStringArgs, 1);
	loop->intExecute(nullptr, nullptr);
	EXPECT_FALSE(ScriptFaulted()) << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
	EXPECT_EQ(seenInt, 3);
	EXPECT_EQ(seenFloat, 8192.0f) << "8,192 bytes at least";
	EXPECT_STREQ(p->globals[0].charData, "Nld") << "the global holds the callee's text after the call";
	EXPECT_EQ(edit->params[0].charData, nullptr) << "the buffer is released after the call";

	// a 9,000-character text goes whole into a buffer of its size
	const std::string big(9000, 'q');
	std::free(p->globals[0].charData);
	p->globals[0].charData = ScriptStrDup(big.c_str());
	p->globals[0].charCapacity = 9001;
	loop->intExecute(nullptr, nullptr);
	EXPECT_EQ(seenInt, 9000);
	EXPECT_EQ(seenFloat, 9001.0f);
	EXPECT_EQ(p->globals[0].charData[0], 'N');
	EXPECT_EQ(std::strlen(p->globals[0].charData), 9000u);
}

TEST_F(Calls, ScriptCalleeChangesATextArgument) {
	// a text taken from the caller's parameter gets nothing back: pass's own copy keeps its value
	Fonction* loop = Load(Lines({"{",
	                             "string g = \"old\";",
	                             "char b[8];",
	                             "string k = \"keep\";",
	                             "void change(char *s)",
	                             "{",
	                             "strcpy(s, \"new\");",
	                             "}",
	                             "void pass(char *t)",
	                             "{",
	                             "change(t);",
	                             "}",
	                             "void LOOP()",
	                             "{",
	                             "strcpy(b, \"mine\");",
	                             "change(g);",
	                             "change(b);",
	                             "change(\"literal\");",
	                             "pass(k);",
	                             "}",
	                             "}"}));
	ASSERT_NE(loop, nullptr);
	for (const std::string& l : Problems()) ADD_FAILURE() << l;
	loop->intExecute(nullptr, nullptr);
	EXPECT_FALSE(ScriptFaulted()) << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
	EXPECT_STREQ(p->globals[0].charData, "new");
	EXPECT_STREQ(p->globals[1].charData, "new");
	EXPECT_STREQ(p->globals[2].charData, "keep");
	EXPECT_EQ(Annex("change")->params[0].charData, nullptr);
}

TEST_F(Calls, DepthLimits) {
	// a 257th level of one function
	Fonction* loop = Load(Lines({"{", "int deep(int n)", "{", "if (n==0)", "{", "return 0;", "}", "return 1+deep(n-1);",
	                             "}", "void LOOP()", "{", "return deep(300);", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 0);
	ASSERT_TRUE(ScriptFaulted());
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Recursion too deep.");
	ScriptClearFault();
	Fonction* deep = Annex("deep");
	deep->saveDepth = 0;
	deep->params[0].intValue = 200;
	EXPECT_EQ(deep->intExecute(nullptr, nullptr), 200) << "200 levels are allowed";
	EXPECT_FALSE(ScriptFaulted());
	// mutual recursion nests C++ runs: 257 of them are refused
	loop = Load(Lines({"{", "int a(int n)", "{", "if (n==0)",      "{", "return 0;", "}", "return 1+b(n-1);",
	                   "}", "int b(int n)", "{", "if (n==0)",      "{", "return 0;", "}", "return 1+a(n-1);",
	                   "}", "void LOOP()",  "{", "return a(400);", "}", "}"}));
	ASSERT_NE(loop, nullptr);
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 0);
	ASSERT_TRUE(ScriptFaulted());
	EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Recursion too deep.");
	// POP at depth 0 changes nothing
	Fonction* a = Annex("a");
	ASSERT_NE(a, nullptr);
	a->params[0].intValue = 12;
	a->saveDepth = 0;
	a->POP();
	EXPECT_EQ(a->saveDepth, 0);
	EXPECT_EQ(a->params[0].intValue, 12);
}

} // namespace

namespace {

// Nothing the run time keeps after a run points into its program: once the host deletes the program,
// each fault a later run can record (its own message, a busy function, too deep a recursion, code that
// could not be mapped) is recorded without reading it, and names the function that was running then.
TEST_F(Calls, FaultsAfterTheProgramIsDeleted) {
	const std::string text = Lines(
	    {"{", "int deep(int n)", "{", "return 1+deep(n-1);", "}", "void LOOP()", "{", "return deep(1);", "}", "}"});
	ASSERT_NE(Load(text), nullptr);
	p->LOOP->intExecute(nullptr, nullptr);
	ScriptClearFault();
	using Record = void (*)(Calls&);
	const Record records[] = {
	    [](Calls&) { ScriptFault("host fault"); },
	    [](Calls& t) {
		    static int other;
		    Fonction* f = t.p->LOOP;
		    f->runThread.store(&other);
		    f->intExecute(nullptr, nullptr);
		    f->runThread.store(nullptr);
	    },
	    [](Calls& t) { t.p->LOOP->intExecute(nullptr, nullptr); },
	    [](Calls& t) {
		    t.p->LOOP->compileFailed = 2;
		    t.p->LOOP->intExecute(nullptr, nullptr);
		    t.p->LOOP->compileFailed = 0;
	    },
	};
	const char* messages[] = {"host fault", "Function already running on another thread.", "Recursion too deep.",
	                          "native code area could not be mapped"};
	const char* names[] = {"", "", "deep", ""};
	for (int k = 0; k < 4; k++) {
		// the program that last ran goes; the next one is a fresh copy
		DeleteScriptProgram(p);
		p = nullptr;
		ASSERT_NE(Load(text), nullptr);
		ScriptClearFault();
		records[k](*this);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), messages[k]);
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, names[k]) << messages[k];
		// the name is the record's own: it outlives the program too
		DeleteScriptProgram(p);
		p = nullptr;
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR_FN, names[k]) << messages[k];
		ASSERT_NE(Load(text), nullptr);
		p->LOOP->intExecute(nullptr, nullptr);
		ScriptClearFault();
	}
}

} // namespace
