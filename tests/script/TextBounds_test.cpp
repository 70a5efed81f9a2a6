// Every way a script comes to hold a text against every reader of texts, on each road (tree
// interpreter, native code, byte code; the text interpreter through the arguments of X-functions): a
// text that fills its buffer to the last byte, with no zero after it, is read as the whole buffer and
// never past it. Run under AddressSanitizer, a read past a buffer stops the program.
#include "script/DebugLog.h"
#include "script/ScGeneric.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"
#include "script/Tree.h"
#include "script/XFunctions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum class Road { Tree, Native, ByteCode };
const Road ROADS[] = {Road::Tree, Road::Native, Road::ByteCode};
const char* RoadName(Road r) {
	return r == Road::Tree ? "tree" : r == Road::Native ? "native" : "byte code";
}

std::vector<std::string> listed;
void Listed(const char* line) {
	listed.emplace_back(line);
}

// a host function that fills its text parameter to the end of the buffer it was given
int HostFill(Variable* slot) {
	if (slot[0].charData && slot[0].charCapacity > 0) std::memset(slot[0].charData, 'h', (size_t)slot[0].charCapacity);
	return 0;
}

// the functions every program may call: len binds its argument in tree form (and in text form when
// the text interpreter evaluates the call), keep only takes its argument and gives it back, fill,
// fillr and last fill their parameter's whole buffer, last through a char store at its last index
// (fillr is called inside an X-function's argument, through the text interpreter), deep fills
// its own parameter and binds it again from the saved level of a call of itself
const char* const FUNCTIONS = "int len(char *c)\r\n{\r\nreturn strlen(c);\r\n}\r\n"
                              "void keep(char *c)\r\n{\r\n}\r\n"
                              "void fill(char *c)\r\n{\r\nmemset(c, 65, 8192);\r\n}\r\n"
                              "int fillr(char *c)\r\n{\r\nmemset(c, 69, 8192);\r\nreturn 1;\r\n}\r\n"
                              "void last(char *c)\r\n{\r\nmemset(c, 65, 8191);\r\nc[8191] = 66;\r\n}\r\n"
                              "int deep(char *c, int d)\r\n{\r\nif (d > 0)\r\n{\r\nmemset(c, 67, 8192);\r\n"
                              "return deep(c, d - 1);\r\n}\r\nreturn strlen(c);\r\n}\r\n";

struct TextBounds : ::testing::Test {
	Program* p = nullptr;
	VirtualTextFile file;
	TranslationVars vars[3] = {};
	const uint8_t nativeBefore = SCRIPT_PROG_USE_NATIVE, byteCodeBefore = SCRIPT_PROG_USE_BYTECODE;
	void SetUp() override {
		ActiveDebug(2);
		CleanDebug();
		ScriptClearFault();
		vars[0].type = -1;
		vars[1].name = "int hfill(char *s)";
		vars[1].hostIntFunction = HostFill;
		vars[2].type = -1;
		listed.clear();
	}
	void TearDown() override {
		if (p) DeleteScriptProgram(p);
		p = nullptr;
		SCRIPT_PROG_USE_NATIVE = nativeBefore;
		SCRIPT_PROG_USE_BYTECODE = byteCodeBefore;
		ScriptListingOutput = nullptr;
		ScriptClearFault();
		ScriptSetRunning(nullptr, 0);
		CleanDebug();
		SetFnDebug(nullptr);
		ActiveDebug(0);
	}
	// FUNCTIONS and a LOOP of the given body, read and prepared on the road
	Fonction* Load(const std::string& body, Road road) {
		if (p) DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		SCRIPT_PROG_USE_NATIVE = road == Road::Native ? 1 : 0;
		SCRIPT_PROG_USE_BYTECODE = road == Road::ByteCode ? 1 : 0;
		const std::string text = std::string("{\r\n") + FUNCTIONS + "void LOOP()\r\n{\r\n" + body + "}\r\n}\r\n";
		file.SetText(text.c_str(), text.size());
		EXPECT_TRUE(p->ReadProgramFromFile(&file)) << body;
		EXPECT_TRUE(p->Prepare(vars, nullptr)) << body;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext())
			if (!std::strstr(*e, "Missing")) ADD_FAILURE() << body << ": " << *e;
		return p->LOOP;
	}
};

Variable* Local(Fonction* f, const char* name) {
	const int k = f->QuelleVariable(name);
	return k >= 0 && k < f->localCount ? &f->locals[k] : nullptr;
}

// the road an element store of f ran on: its generated code, its byte code, or neither; every
// element store of f must have gone the road (the "last" callee's and those of LOOP)
void ExpectStoresOn(Fonction* f, Road road) {
	for (int k = 0; k < f->statementCount; k++) {
		const OperationScaned& s = f->statements[k];
		if (!s.destText || !std::strchr(s.destText, ':') || s.statementKind == TYPE_MERGED) continue;
		const Road ran = s.code ? Road::Native : s.byteCode ? Road::ByteCode : Road::Tree;
		EXPECT_EQ(RoadName(ran), RoadName(road)) << f->name << " statement " << k;
	}
}

// the text a variable holds as far as its buffer goes
std::string Held(const Variable* v) {
	if (!v || !v->charData) return std::string();
	if (v->charCapacity <= 0) return v->charData; // a host text of unknown capacity, terminated by its host
	size_t n = 0;
	while (n < (size_t)v->charCapacity && v->charData[n]) n++;
	return std::string(v->charData, n);
}

// How a program comes to hold its text t (a local of LOOP). text is what t holds afterwards, capacity
// the bytes of its buffer.
struct Producer {
	std::string name;
	std::string lines;
	std::string text;
	int capacity;
	std::function<void(Fonction*)> host; // what the host does to the loaded LOOP before it runs
};

std::vector<Producer> Producers() {
	std::vector<Producer> out;
	// alloc hands out exactly the bytes asked: 0 is refused (no buffer), and every size is filled both
	// by memset and by a char store at its last index on the road
	out.push_back({"alloc 0", "char* t;\r\nalloc(t, 0);\r\nmemset(t, 65, 1);\r\n", "", 0, nullptr});
	for (int size : {1, 2, 5}) {
		const std::string n = std::to_string(size);
		out.push_back({"alloc " + n + ", memset", "char* t;\r\nalloc(t, " + n + ");\r\nmemset(t, 65, " + n + ");\r\n",
		               std::string((size_t)size, 'A'), size, nullptr});
		out.push_back({"alloc " + n + ", store",
		               "char* t;\r\nalloc(t, " + n + ");\r\nmemset(t, 65, " + std::to_string(size - 1) + ");\r\nt[" +
		                   std::to_string(size - 1) + "] = 66;\r\n",
		               std::string((size_t)size - 1, 'A') + "B", size, nullptr});
	}
	// a declared array stored into up to its last index
	out.push_back({"array stores", "char t[4];\r\nint i;\r\nfor (i=0;i<4;i++)\r\n{\r\nt[i] = 65 + i;\r\n}\r\n", "ABCD",
	               4, nullptr});
	// a literal's buffer holds its zero, which a store at the last index replaces
	out.push_back({"literal", "string t = \"abc\";\r\n", "abc", 4, nullptr});
	out.push_back({"literal+store", "string t = \"abc\";\r\nt[3] = 68;\r\n", "abcD", 4, nullptr});
	// the X-functions that write: memcpy fills the buffer, the others keep room for the zero or refuse
	out.push_back({"memcpy", "char t[4];\r\nmemcpy(t, \"wxyz\", 4);\r\n", "wxyz", 4, nullptr});
	out.push_back({"strcpy", "char t[4];\r\nstrcpy(t, \"wxy\");\r\nstrcpy(t, \"wxyz\");\r\n", "wxy", 4, nullptr});
	out.push_back({"sprintf", "char t[4];\r\nsprintf(t, \"%d%c\", 12, 65);\r\n", "12A", 4, nullptr});
	out.push_back({"strncpy", "char t[4];\r\nstrncpy(t, \"ab\", 9, \"cd\", 1);\r\n", "abc", 4, nullptr});
	out.push_back({"strconcat", "char t[4];\r\nstrconcat(t, \"abcdef\", 3);\r\n", "abc", 4, nullptr});
	out.push_back({"strparentheses", "char t[4];\r\nstrparentheses(t, \"f(xy)\");\r\n", "xy", 4, nullptr});
	// the text interpreter's char store: a scanned byte into the last index
	out.push_back(
	    {"scan into last index",
	     "char t[4];\r\nchar s[2];\r\nstrcpy(t, \"ABC\");\r\nstrcpy(s, \"D\");\r\nsscanf(s, \"%c\", t[3]);\r\n", "ABCD",
	     4, nullptr});
	out.push_back({"scan word", "char t[4];\r\nchar s[8];\r\nstrcpy(s, \"abcdef\");\r\nsscanf(s, \"%s\", t);\r\n",
	               "abc", 4, nullptr});
	// a callee that fills its parameter's whole buffer: the text comes back as far as t holds it
	out.push_back({"copied back (memset)", "char t[4];\r\nfill(t);\r\n", "AAA", 4, nullptr});
	out.push_back({"copied back (store)", "char t[4];\r\nlast(t);\r\n", "AAA", 4, nullptr});
	out.push_back({"copied back (text form)", "char t[4];\r\nchar w[8];\r\nsprintf(w, \"%d\", fillr(t));\r\n", "EEE", 4,
	               nullptr});
	out.push_back({"copied back (host)", "char t[4];\r\nhfill(t);\r\n", "hhh", 4, nullptr});
	// a host that places a buffer of known capacity filled to its end, and one of unknown capacity
	// (0), which the host terminates
	out.push_back({"host buffer", "char* t;\r\n", "xxxxx", 5, [](Fonction* f) {
		               Variable* t = Local(f, "t");
		               ASSERT_NE(t, nullptr);
		               t->charData = static_cast<char*>(std::malloc(5));
		               std::memset(t->charData, 'x', 5);
		               t->charCapacity = 5;
		               t->charOwned = SCRIPT_CHAR_ALLOCATED;
	               }});
	out.push_back({"host text", "char* t;\r\n", "host", 0, [](Fonction* f) {
		               Variable* t = Local(f, "t");
		               ASSERT_NE(t, nullptr);
		               t->charData = ScriptStrDup("host");
		               t->charCapacity = 0;
		               t->charOwned = 1;
	               }});
	return out;
}

// The rule itself: a text ends at its first zero or at its buffer's end; only a buffer of unknown
// capacity is read to its zero.
TEST(TextBoundsRule, LengthAndRoomOfAText) {
	char filled[4] = {'a', 'b', 'c', 'd'};
	char inner[4] = {'a', 0, 'c', 'd'};
	char terminated[] = "host";
	struct Case {
		char* data;
		int32_t capacity;
		size_t length, room;
	};
	const Case cases[] = {
	    {nullptr, 0, 0, 0}, {nullptr, 8, 0, 0},    {filled, 4, 4, 4},     {filled, 1, 1, 1},     {inner, 4, 1, 4},
	    {inner, 1, 1, 1},   {terminated, 0, 4, 5}, {terminated, 2, 2, 2}, {terminated, 5, 4, 5}, {terminated, -3, 4, 5},
	};
	for (const Case& c : cases) {
		Variable v;
		InitEmptyVariable(&v);
		v.varType = VAR_STRING;
		v.charData = c.data;
		v.charCapacity = c.capacity;
		EXPECT_EQ(ScriptTextLength(c.data, c.capacity), c.length) << (c.data ? c.data[0] : '-') << c.capacity;
		EXPECT_EQ(ScriptTextLength(v), c.length) << c.capacity;
		EXPECT_EQ(ScriptTextRoom(v), c.room) << c.capacity;
	}
}

// What reads t: line runs after the producer, and the reader's outcome is in n (an int), in b (a
// text), or in the line the listing of LOOP prints for t.
enum class Outcome { N, B, Listing };
struct Reader {
	const char* name;
	std::string line;
	Outcome where;
	std::function<std::string(const std::string& text, int capacity)> expect;
};

std::string Size(const std::string& t, int) {
	return std::to_string(t.size());
}
std::string Same(const std::string& t, int) {
	return t;
}

std::vector<Reader> Readers() {
	return {
	    {"call (tree binding)", "n = len(t);\r\n", Outcome::N, Size},
	    {"call statement", "keep(t);\r\nn = strlen(t);\r\n", Outcome::N,
	     // the text goes back within the buffer, terminated
	     [](const std::string& t, int cap) {
		     return std::to_string(cap > 0 && (int)t.size() >= cap ? cap - 1 : (int)t.size());
	     }},
	    {"call (text binding)", "sprintf(b, \"%d\", len(t));\r\n", Outcome::B, Size},
	    {"recursive call", "n = deep(t, 0) + 0 * deep(t, 1);\r\n", Outcome::N, Size},
	    {"strlen", "n = strlen(t);\r\n", Outcome::N, Size},
	    {"strcmp", "", Outcome::N, nullptr}, // filled in by the test: the literal is the text itself
	    {"strcpy", "strcpy(b, t);\r\n", Outcome::B, Same},
	    {"sprintf %s", "sprintf(b, \"<%s>\", t);\r\n", Outcome::B,
	     [](const std::string& t, int) { return "<" + t + ">"; }},
	    {"strncpy", "strncpy(b, t, 99, \"!\", 1);\r\n", Outcome::B, [](const std::string& t, int) { return t + "!"; }},
	    {"strconcat", "strconcat(b, t, 99);\r\n", Outcome::B, Same},
	    {"strmatch", "n = strmatch(t, \"D\");\r\n", Outcome::N,
	     [](const std::string& t, int) { return t.find('D') != std::string::npos ? "1" : "0"; }},
	    {"strchar", "n = strchar(t, 0);\r\n", Outcome::N, [](const std::string&, int) { return "-1"; }},
	    {"sscanf %s", "sscanf(t, \"%s\", b);\r\n", Outcome::B, Same},
	    {"memcpy", "memcpy(b, t, 1);\r\n", Outcome::B, [](const std::string& t, int) { return t.substr(0, 1); }},
	    {"strparentheses", "strparentheses(b, t);\r\n", Outcome::B, [](const std::string&, int) { return ""; }},
	    {"listing", "", Outcome::Listing, Same},
	};
}

TEST_F(TextBounds, EveryTextAgainstEveryReaderOnEveryRoad) {
	ScriptListingOutput = Listed;
	for (Road road : ROADS)
		for (const Producer& made : Producers())
			for (const Reader& reader : Readers()) {
				std::string line = reader.line;
				std::function<std::string(const std::string&, int)> expect = reader.expect;
				if (std::string(reader.name) == "strcmp") {
					line = "n = strcmp(t, \"" + made.text + "\") + 2 * strcmp(t, \"" + made.text + "?\");\r\n";
					expect = [](const std::string&, int) { return "2"; };
				}
				const std::string where = std::string(RoadName(road)) + ", " + made.name + ", " + reader.name;
				SCOPED_TRACE(where);
				// the producer runs once, the reader on what it left
				Fonction* f = Load("int n;\r\nchar b[32];\r\n" + made.lines + line, road);
				ASSERT_NE(f, nullptr);
				ExpectStoresOn(f, road);
				for (Fonction* g = p->annexHead; g; g = g->next)
					if (std::strcmp(g->name, "last") == 0) ExpectStoresOn(g, road);
				if (made.host) made.host(f);
				f->intExecute(nullptr, nullptr);
				EXPECT_FALSE(ScriptFaulted()) << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
				Variable* t = Local(f, "t");
				ASSERT_NE(t, nullptr);
				const Variable* n = Local(f, "n");
				const Variable* b = Local(f, "b");
				ASSERT_TRUE(n && b);
				std::string got = reader.where == Outcome::N ? std::to_string(n->intValue) : Held(b);
				if (reader.where == Outcome::Listing) {
					listed.clear();
					f->Log_Operations_et_Variables(false);
					got = "(not listed)";
					for (const std::string& l : listed)
						if (l.find(":CHAINE t=") != std::string::npos) got = l.substr(l.find('=') + 1);
				}
				EXPECT_EQ(got, expect(made.text, made.capacity));
			}
}

// A function that keeps its variables from one expression to the next, as a fuzz target's did: one
// expression gives the text s1 a one-byte buffer, the next fills it, and a third passes it to a
// variadic function, whose binding read past the buffer.
TEST(TextBoundsReplay, AFilledTextPassedAfterTheExpressionsThatFilledIt) {
	ActiveDebug(2);
	CleanDebug();
	ScriptClearFault();
	TranslationVars vars[1] = {};
	vars[0].type = -1;
	Program* program = NewScriptProgram();
	program->translationVars = vars;
	program->CreateFAnnexes("vf", 1)->variadic = 1;
	Fonction* f = program->CreateFAnnexes("main", 0);
	TraitementDefinitionDeParametres(f, "int n, float i, string t");
	f->NewVar2(ScriptStrDup("x"), VAR_FLOAT, 0, 0, nullptr);
	f->NewVar2(ScriptStrDup("s1"), VAR_STRING, 0, 0, nullptr);
	f->globalCount = program->globalCount;
	// what the target ran on each expression: compiled, its tree built, optimised and run
	auto run = [&](const std::string& source) {
		RS_FreeAll();
		const char* coded = f->RecursCompileSymbolicExpression(source.c_str());
		const int n = (int)std::strlen(coded);
		OpNode* t = f->NodeRecursEvalueSymbolicExpression(coded, 0, n);
		f->nativeState = 1;
		f->regFloat = 1;
		f->OptimiseNodeRecursEvalueSymbolicExpression(0, t);
		ScriptClearFault();
		f->FloatNodeRecursEvalueSymbolicExpression(t);
		f->IntNodeRecursEvalueSymbolicExpression(t);
		f->AffectationIntN2(3, t);
		FreeOpNode(t);
		RS_FreeAll();
		CleanDebug();
	};
	for (const char* source : {"alloc(s1,1)", "s1[0]"}) run(source);
	Variable& s1 = f->locals[f->QuelleVariable("s1")];
	ASSERT_EQ(s1.charCapacity, 1);
	ASSERT_EQ(s1.charData[0], 3) << "the buffer is filled, no zero in it";
	// the input the fuzz target stopped on, less its first byte (which chose this entry point)
	const std::string input("zte+(s1)+vx\xff=\xffvfre+(s1)+vf()+vf(s1)+v()+vf()+vF(2,\"a,b\",)");
	run(input);
	// the binding read no further than the one byte; what came back was cut to leave room for the zero
	EXPECT_EQ(s1.charCapacity, 1);
	EXPECT_EQ(s1.charData[0], 0);
	DeleteScriptProgram(program);
	ScriptClearFault();
	ScriptSetRunning(nullptr, 0);
	CleanDebug();
	ActiveDebug(0);
}

} // namespace

namespace {

// [SECTION] Indexed access at a text's edges
// Every index from -1 to two past the buffer (and the ends of the int range) read and stored on every
// road. An index inside the buffer reads or writes its byte, also between the text's zero and the
// buffer's end; any other faults, reads nothing and leaves every byte as it was. Script-made buffers
// and the host's are exactly their capacity, so under AddressSanitizer a byte touched past one stops
// the run; a road that skips its bound shows as a missing fault on every build.

constexpr int32_t PRIOR = 77; // what n holds before the statement under test

// How t comes to be. bytes is the whole buffer afterwards: capacity bytes, or for a host text of
// unknown capacity (0) the text and its zero.
struct EdgeText {
	std::string name;
	std::string lines;
	std::string bytes;
	int capacity;
	bool host; // the host places bytes in a buffer of exactly their size, capacity recorded
};

std::vector<EdgeText> EdgeTexts() {
	using namespace std::string_literals;
	return {
	    {"alloc, text inside", "char* t;\r\nalloc(t, 6);\r\nmemset(t, 120, 6);\r\nstrcpy(t, \"ab\");\r\n", "ab\0xxx"s,
	     6, false},
	    {"alloc 1, filled", "char* t;\r\nalloc(t, 1);\r\nmemset(t, 65, 1);\r\n", "A", 1, false},
	    {"declared, strcpy", "char t[4];\r\nstrcpy(t, \"ab\");\r\n", "ab\0\0"s, 4, false},
	    {"literal", "string t = \"abc\";\r\n", "abc\0"s, 4, false},
	    {"host buffer", "char* t;\r\n", "hi\0qqq"s, 6, true},
	    // only the host knows how far such a buffer goes: no index names a byte of it
	    {"host text", "char* t;\r\n", "host\0"s, 0, true},
	    {"no buffer", "char* t;\r\n", "", 0, false},
	};
}

bool Inside(const EdgeText& t, int64_t index) {
	return index >= 0 && index < t.capacity;
}

std::vector<int64_t> IndicesOf(const EdgeText& t) {
	std::vector<int64_t> out = {-1, INT32_MIN, INT32_MAX, 256, 65536};
	const int64_t last = t.capacity > 0 ? t.capacity : (int64_t)t.bytes.size();
	for (int64_t k = 0; k <= last + 1; k++) out.push_back(k);
	return out;
}

// One indexed access. body runs with i the index, j 0 (and n, x, b, s declared); value is what the
// access gives from the byte it names, the byte a store leaves from the one it finds.
struct Access {
	const char* name;
	std::string body;
	bool store;
	bool allRoads; // statements of the road's own (else an X-function, whose arguments the text
	               // interpreter reads and stores on every road)
	std::function<int(int)> value;
	char where; // the outcome: n, x (as an int), b (its text as a number); a store: t's byte
};

std::vector<Access> Accesses() {
	return {
	    {"int read", "n = t[i];\r\n", false, true, [](int c) { return c; }, 'n'},
	    {"int read, sum", "n = t[i] + 1;\r\n", false, true, [](int c) { return c + 1; }, 'n'},
	    {"int read, computed index", "n = t[i + j];\r\n", false, true, [](int c) { return c; }, 'n'},
	    {"float read", "x = t[i];\r\n", false, true, [](int c) { return c; }, 'x'},
	    {"float read, product", "x = t[i] * 2.5;\r\n", false, true, [](int c) { return (int)(c * 2.5f); }, 'x'},
	    {"float read, register", "x = sqrt(t[i] * 4.0);\r\n", false, true,
	     [](int c) { return (int)std::sqrt((float)c * 4.0f); }, 'x'},
	    {"float read, slot walker", "x = tan(0.0) + t[i];\r\n", false, true, [](int c) { return c; }, 'x'},
	    {"read inside an index", "int w[256];\r\nn = w[t[i]] + t[i];\r\n", false, true, [](int c) { return c; }, 'n'},
	    {"returned read", "return t[i];\r\n", false, true, [](int c) { return c; }, 'r'},
	    {"text read", "sprintf(b, \"%d\", t[i]);\r\n", false, false, [](int c) { return c; }, 'b'},
	    {"store", "t[i] = 66;\r\n", true, true, [](int) { return 66; }, 't'},
	    {"store of an int", "n = 300;\r\nt[i] = n;\r\n", true, true, [](int) { return 300 & 0xFF; }, 't'},
	    {"store of a float", "x = 67.75;\r\nt[i] = x;\r\n", true, true, [](int) { return 67; }, 't'},
	    {"store, computed index", "t[i + j] = 65;\r\n", true, true, [](int) { return 65; }, 't'},
	    {"store of a float, computed index", "x = 69.5;\r\nt[i + j] = x;\r\n", true, true, [](int) { return 69; }, 't'},
	    {"add store", "t[i] += 3;\r\n", true, true, [](int c) { return (c + 3) & 0xFF; }, 't'},
	    {"subtract store", "t[i] -= 1;\r\n", true, true, [](int c) { return (c - 1) & 0xFF; }, 't'},
	    {"store, index read from a table", "int w[4];\r\nt[w[j] + i] = 66;\r\n", true, true, [](int) { return 66; },
	     't'},
	    {"add store of a float", "x = 2.5;\r\nt[i] += x;\r\n", true, true, [](int c) { return (c + 2) & 0xFF; }, 't'},
	    {"text store", "sscanf(s, \"%d\", t[i]);\r\n", true, false, [](int) { return 68; }, 't'},
	};
}

// the statements of f that assign: on the road (generated code, byte code, or part of a run that is)
void ExpectAssignmentsOn(Fonction* f, Road road) {
	for (int k = 0; k < f->statementCount; k++) {
		const OperationScaned& s = f->statements[k];
		if (s.statementKind == TYPE_MERGED) continue;
		if (s.statementKind != TYPE_OPERATION && s.statementKind != TYPE_OPGENERATED) continue;
		const Road ran = s.code ? Road::Native : s.byteCode ? Road::ByteCode : Road::Tree;
		EXPECT_STREQ(RoadName(ran), RoadName(road)) << "statement " << k;
	}
}

TEST_F(TextBounds, EveryIndexAtATextsEdgesOnEveryRoad) {
	for (Road road : ROADS)
		for (const EdgeText& made : EdgeTexts())
			for (const Access& access : Accesses())
				for (int64_t index : IndicesOf(made)) {
					SCOPED_TRACE(std::string(RoadName(road)) + ", " + made.name + ", " + access.name + ", index " +
					             std::to_string(index));
					const std::string body = "int n = " + std::to_string(PRIOR) +
					                         ";\r\nfloat x = " + std::to_string(PRIOR) +
					                         ";\r\nint i = " + std::to_string(index) +
					                         ";\r\nint j = 0;\r\nchar b[16];\r\nchar s[8];\r\nstrcpy(s, \"68\");\r\n" +
					                         made.lines + access.body;
					Fonction* f = Load(body, road);
					ASSERT_NE(f, nullptr);
					if (access.allRoads) ExpectAssignmentsOn(f, road);
					Variable* t = Local(f, "t");
					ASSERT_NE(t, nullptr);
					if (made.host) {
						t->charData = static_cast<char*>(std::malloc(made.bytes.size()));
						std::memcpy(t->charData, made.bytes.data(), made.bytes.size());
						t->charCapacity = made.capacity;
						t->charOwned = SCRIPT_CHAR_ALLOCATED;
					}
					const int returned = f->intExecute(nullptr, nullptr);
					const bool inside = Inside(made, index);
					if (!made.bytes.empty()) {
						EXPECT_EQ(ScriptFaulted(), !inside) << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
						if (!inside) {
							EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
						}
					} else {
						// nothing to index: generated code's guard meets the capacity 0 before the pointer
						EXPECT_TRUE(ScriptFaulted());
						if (road != Road::Native || !access.allRoads) {
							EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
						}
					}
					// the buffer: the byte stored into, all others as they were
					std::string expect = made.bytes;
					const int found = inside ? (unsigned char)made.bytes[(size_t)index] : 0;
					if (access.store && inside) expect[(size_t)index] = (char)access.value(found);
					ASSERT_EQ(t->charData != nullptr, !made.bytes.empty());
					if (t->charData) {
						EXPECT_EQ(std::string(t->charData, made.bytes.size()), expect);
					}
					if (access.store) continue;
					// what was read; a read refused gives its statement either nothing or the zero in its place
					const Variable* n = Local(f, "n");
					const Variable* x = Local(f, "x");
					const Variable* b = Local(f, "b");
					ASSERT_TRUE(n && x && b);
					std::string got;
					if (access.where == 'n') got = std::to_string(n->intValue);
					if (access.where == 'x') got = std::to_string((int)x->floatValue);
					if (access.where == 'b') got = Held(b);
					if (access.where == 'r') got = std::to_string(returned);
					if (inside) {
						EXPECT_EQ(got, std::to_string(access.value(found)));
					} else {
						const std::string before = access.where == 'b' ? "" : std::to_string(PRIOR);
						EXPECT_TRUE(got == before || got == std::to_string(access.value(0))) << got;
					}
				}
}

// The forms that reach an element through its coded text: the generic evaluator reads it as a
// scalar, the coded stores write it, with the index from a tree or from the text itself; by the
// same bound.
TEST_F(TextBounds, TheCodedFormsReachAnElementWithinTheBuffer) {
	OpNode* indexNode = nullptr;
	for (const EdgeText& made : EdgeTexts()) {
		Fonction* f = Load("int i;\r\n" + made.lines, Road::Tree);
		ASSERT_NE(f, nullptr);
		Variable* t = Local(f, "t");
		Variable* i = Local(f, "i");
		ASSERT_TRUE(t && i);
		if (made.host) {
			t->charData = static_cast<char*>(std::malloc(made.bytes.size()));
			std::memcpy(t->charData, made.bytes.data(), made.bytes.size());
			t->charCapacity = made.capacity;
			t->charOwned = SCRIPT_CHAR_ALLOCATED;
		}
		f->intExecute(nullptr, nullptr);
		ASSERT_FALSE(ScriptFaulted()) << made.name;
		ASSERT_EQ(t->charData != nullptr, !made.bytes.empty());
		const std::string T = std::string("V") + (char)(128 + f->QuelleVariable("t"));
		const std::string I = std::string("V") + (char)(128 + f->QuelleVariable("i"));
		FreeOpNode(indexNode);
		indexNode = f->NodeRecursEvalueSymbolicExpression(I.c_str(), 0, (int)I.size());
		ASSERT_NE(indexNode, nullptr);
		f->OptimiseNodeRecursEvalueSymbolicExpression(0, indexNode);
		for (int64_t index : IndicesOf(made)) {
			const bool inside = Inside(made, index);
			i->intValue = (int32_t)index;
			const std::string element = T + ":(" + I + ")";
			const std::function<void()> forms[] = {
			    [&] {
				    std::string text = element;
				    pos_temp_sc_generic = 0;
				    const ScGeneric g = f->GenericRecursEvalueSymbolicExpression(text.data(), 0, (int)text.size());
				    EXPECT_EQ((int)g.kind, (int)SC_GENERIC_SCALAR);
				    EXPECT_EQ(g.scalar, inside ? (float)(unsigned char)made.bytes[(size_t)index] : 0.0f);
			    },
			    [&] { f->AffectationIntN(element.c_str(), 66, indexNode); },
			    [&] { f->AffectationFloatN(element.c_str(), 66.5f, indexNode); },
			    [&] { f->AffectationInt(element.c_str(), 66); },
			};
			for (size_t form = 0; form < std::size(forms); form++) {
				SCOPED_TRACE(made.name + ", form " + std::to_string(form) + ", index " + std::to_string(index));
				ScriptClearFault();
				forms[form]();
				EXPECT_EQ(ScriptFaulted(), !inside);
				if (made.bytes.empty()) {
					EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Pointer is invalid.");
					continue;
				}
				if (!inside) {
					EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "Indices are overpassing array boundary.");
				}
				std::string expect = made.bytes;
				if (form > 0 && inside) expect[(size_t)index] = 66;
				EXPECT_EQ(std::string(t->charData, made.bytes.size()), expect);
				std::memcpy(t->charData, made.bytes.data(), made.bytes.size());
			}
		}
	}
	FreeOpNode(indexNode);
}

} // namespace
