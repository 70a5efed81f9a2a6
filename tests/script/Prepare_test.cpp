// Program preparation against host tables, the listing of compiled functions, the native code area
// and the statement loop's use of it.
#include "NativeRoad.h"
#include "ScriptTest.h"
#include "script/CodeArea.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every line, the last included, ends in CR LF, so two entries "{" and "}" give the six characters
// of "{\r\n}\r\n". The tests that check line numbers rely on one list entry being exactly one text
// line.
std::string Lines(std::initializer_list<const char*> lines) {
	std::string t;
	for (const char* l : lines) t += std::string(l) + "\r\n";
	return t;
}

// The float is cut to a whole number before the sum: 5 and 2.5 give 5 + 2 = 7. Only "add" is
// executed with this function; for the other entries that carry it, it just makes the entry a host
// function of the int kind.
int HostAdd(Variable* p) {
	return p[0].intValue + (int)p[1].floatValue;
}
// 2.9 here and -2.9 below tell truncation toward zero from rounding and from flooring: read as
// integers they must give 2 and -2, never 3 or -3.
float HostPlus(Variable*) {
	return 2.9f;
}
float HostMinus(Variable*) {
	return -2.9f;
}
// The two answers differ so that a test can see whether the program pointer was handed through; 77
// is possible only with a non-null one.
int HostProgram(Variable*, Program* program) {
	return program ? 77 : -1;
}

// Storage behind every entry made by Constant. It sits at namespace scope because the entries hold
// addresses, not copies, and so must not outlive what they point to.
int32_t hostSize = 4;
float hostScale = 1.5f;

// Fixture for tests that read a script and prepare it. The base set-up runs before the program is
// created, and p is replaced by tests that need several programs in turn.
struct Prepared : ScriptTest {
	VirtualTextFile file;
	void SetUp() override {
		ScriptTest::SetUp();
		p = NewScriptProgram();
	}
	bool Read(const std::string& text) {
		file.SetText(text.c_str(), text.size());
		return p->ReadProgramFromFile(&file);
	}
	// Walking the list moves its own cursor, so nothing else may be iterating it meanwhile. The
	// strings are copied, which keeps the result usable after a later CleanDebug.
	std::vector<std::string> Log() {
		std::vector<std::string> out;
		for (char** e = list_debug_strings.GetFirst(); e; e = list_debug_strings.GetNext()) out.push_back(*e);
		return out;
	}
	// Counts log lines that contain the text, not occurrences: a line holding it twice adds one.
	// The log is global, so a test that prepares a second program clears it first or it would
	// count old lines too.
	int Count(const char* text) {
		int n = 0;
		for (const std::string& l : Log()) n += l.find(text) != std::string::npos;
		return n;
	}
	// Gives the first function of that name in list order, or null. LOOP, OPEN and CLOSE are
	// reached through the program's own pointers instead.
	Fonction* Annex(const char* name) {
		for (Fonction* f = p->annexHead; f; f = f->next)
			if (f->name && std::strcmp(f->name, name) == 0) return f;
		return nullptr;
	}
};

// Terminator, recognised by type -1. Prepare takes two lists in one array, constants up to the
// first terminator and host functions up to the second, so even an array with nothing to declare
// needs two of them.
TranslationVars End() {
	TranslationVars v{};
	v.type = -1;
	return v;
}
// The name pointer is stored as given, so the caller's string must live as long as the entry. Both
// addresses are filled whatever the type, which lets one helper serve integer and float constants.
TranslationVars Constant(const char* name, int type) {
	TranslationVars v{};
	v.type = type;
	v.name = name;
	v.intAddress = &hostSize;
	v.floatAddress = &hostScale;
	return v;
}
// The type stays 0 from the zero initialisation, which is enough to keep the entry from being
// taken for a terminator. The name carries the whole declaration, return type and parameters
// included.
TranslationVars HostInt(const char* name, HostIntFunction f) {
	TranslationVars v{};
	v.name = name;
	v.hostIntFunction = f;
	return v;
}
TranslationVars HostFloat(const char* name, HostFloatFunction f) {
	TranslationVars v{};
	v.name = name;
	v.hostFloatFunction = f;
	return v;
}
TranslationVars HostProg(const char* name) {
	TranslationVars v{};
	v.name = name;
	v.hostProgramFunction = HostProgram;
	return v;
}

// [SECTION] Preparation

TEST_F(Prepared, WithoutLoopStillCompilesAndSetsGlobals) {
	ASSERT_TRUE(Read(Lines({"{", "int g = 3;", "float h = 2.5;", "void OPEN()", "{", "int k;", "k = g;", "}", "}"})));
	// Spoils both globals after reading, so the 3 and 2.5 expected below can come only from
	// Prepare setting the declared values again.
	p->globals[0].intValue = 99;
	p->globals[1].floatValue = 99.0f;
	TranslationVars vars[] = {End(), End()};
	// The missing LOOP alone makes the result false. A missing CLOSE is logged as well, but other
	// tests here lack OPEN and CLOSE and still get true.
	EXPECT_FALSE(p->Prepare(vars, nullptr));
	EXPECT_EQ(Count("In line 0,  -> [Missing LOOP() definition.]"), 1) << (Log().empty() ? "" : Log()[0]);
	EXPECT_EQ(Count("Missing CLOSE() definition."), 1);
	EXPECT_EQ(Count("Missing OPEN() definition."), 0);
	EXPECT_EQ(p->globals[0].intValue, 3);
	EXPECT_EQ(p->globals[1].floatValue, 2.5f);
	ASSERT_NE(p->OPEN, nullptr);
	EXPECT_EQ(p->OPEN->statements[0].statementKind, TYPE_OPGENERATED) << "compiled, natively by default";
	EXPECT_EQ(p->OPEN->functionTable, p->functionTable);
	EXPECT_EQ(p->OPEN->intExecute(nullptr, nullptr), 0);
	// k is the first local, and the 3 in it shows that the compiled "k = g" ran and read the
	// global as Prepare had reset it.
	EXPECT_EQ(p->OPEN->locals[0].intValue, 3);
}

TEST_F(Prepared, HostFunctionsFromTheSecondList) {
	ASSERT_TRUE(Read(Lines({"{", "int twice(int a)", "{", "return a*2;", "}", "void LOOP()", "{", "}", "}"})));
	TranslationVars vars[] = {Constant("SIZE", 1),
	                          End(),
	                          HostInt("int add(int a, float b)", HostAdd),
	                          HostFloat("float plus(float x)", HostPlus),
	                          HostFloat("minus()", HostMinus),
	                          HostProg("int *prog(...)"),
	                          HostInt("broken", HostAdd),
	                          HostInt("odd(qqq z)", HostAdd),
	                          End()};
	// Two bad entries are treated differently. "broken" has no parameter list, so it is logged and
	// left out; "odd(qqq z)" has one with an unknown type, so it stays as a function without
	// parameters. Neither turns the result false.
	EXPECT_TRUE(p->Prepare(vars, nullptr));
	EXPECT_EQ(Count("error definition function..."), 1);
	EXPECT_EQ(Count("broken"), 1);
	// the reading order first, then the host functions
	const char* order[] = {"twice", "add", "plus", "minus", "prog", "odd"};
	int n = 0;
	for (Fonction* f = p->annexHead; f; f = f->next, n++) {
		// Stops before a seventh function could index past the six expected names.
		ASSERT_LT(n, 6);
		EXPECT_STREQ(f->name, order[n]);
		EXPECT_EQ(p->functionTable[n], f);
		EXPECT_EQ(f->functionTable, p->functionTable);
		EXPECT_EQ(f->program, p);
		EXPECT_EQ(f->translationVars, vars);
	}
	EXPECT_EQ(n, 6);
	// The slot after the last function is null, which ends the table for anyone walking it without
	// a count.
	EXPECT_EQ(p->functionTable[6], nullptr);

	Fonction* add = Annex("add");
	EXPECT_EQ(add->returnKind, 1);
	EXPECT_EQ(add->hostKind, 1);
	EXPECT_EQ(add->paramCount, 2);
	EXPECT_EQ(add->params[0].varType, VAR_INT);
	EXPECT_EQ(add->params[1].varType, VAR_FLOAT);
	add->params[0].intValue = 5;
	add->params[1].floatValue = 2.5f;
	EXPECT_EQ(add->intExecute(nullptr, nullptr), 7);
	EXPECT_EQ(Annex("plus")->hostKind, 2);
	EXPECT_EQ(Annex("plus")->paramCount, 1);
	// The integer call on a float host function converts its result: 2.9 becomes 2.
	EXPECT_EQ(Annex("plus")->intExecute(nullptr, nullptr), 2);
	EXPECT_EQ(Annex("minus")->paramCount, 0);
	EXPECT_EQ(Annex("minus")->variadic, 0);
	EXPECT_EQ(Annex("minus")->intExecute(nullptr, nullptr), -2);
	EXPECT_EQ(Annex("minus")->floatExecute(nullptr, nullptr), -2.9f);
	EXPECT_EQ(Annex("prog")->hostKind, 3);
	EXPECT_EQ(Annex("prog")->variadic, 1);
	EXPECT_EQ(Annex("prog")->intExecute(nullptr, nullptr), 77);
	EXPECT_EQ(Annex("odd")->paramCount, 0) << "a list that cannot be read leaves no parameters";
	EXPECT_EQ(Annex("odd")->params[0].varType, 0);
	// the script function was compiled with the rest
	Fonction* twice = Annex("twice");
	EXPECT_EQ(twice->hostKind, 0);
	twice->params[0].intValue = 21;
	EXPECT_EQ(twice->intExecute(nullptr, nullptr), 42);
}

TEST_F(Prepared, NameConflictsWithHostConstants) {
	// Three clashes are planted: SIZE as a global, SCALE as a local of LOOP and SCALE as a local
	// of f. "other" and "mine" match no constant and must stay unreported.
	ASSERT_TRUE(Read(Lines({"{", "int other;", "int SIZE;", "void LOOP()", "{", "float SCALE;", "int mine;", "}",
	                        "int f()", "{", "int SCALE;", "return 0;", "}", "}"})))
	    << Log()[0];
	TranslationVars vars[] = {Constant("SIZE", 1), Constant("SCALE", 2), End(), End()};
	// A clash is reported but does not fail the preparation.
	EXPECT_TRUE(p->Prepare(vars, nullptr));
	const std::vector<std::string> log = Log();
	ASSERT_EQ(Count("redefinition of variable (conflict with constants)"), 3);
	// the global once, at the line of its declaration (the text's third line, counted from 0; the log
	// prints a line minus one)
	const Variable& g = p->globals[1];
	EXPECT_EQ(g.declarationLine, 2);
	EXPECT_EQ(Count("In line 1, \"SIZE\" -> [redefinition of variable (conflict with constants)]"), 1) << log[0];
	EXPECT_EQ(Count("\"variable \"SCALE\" in function \"LOOP\"\""), 1) << log[1];
	EXPECT_EQ(Count("\"variable \"SCALE\" in function \"f\"\""), 1);
	EXPECT_TRUE(TRconstants(vars, "SCALE"));
	EXPECT_FALSE(TRconstants(vars, "other"));
	EXPECT_FALSE(TRconstants(vars, nullptr));
}

TEST_F(Prepared, EmptyFirstListAndLimits) {
	ASSERT_TRUE(Read(Lines({"{", "int SIZE;", "void LOOP()", "{", "}", "}"})));
	// With the terminator first there are no constants, so the script's own SIZE clashes with
	// nothing, and the host functions are read from the very next entry.
	TranslationVars vars[] = {End(), HostInt("int peek(int a)", HostAdd), End()};
	EXPECT_TRUE(p->Prepare(vars, nullptr));
	EXPECT_EQ(Count("redefinition"), 0);
	ASSERT_NE(Annex("peek"), nullptr);
	EXPECT_EQ(Annex("peek")->paramCount, 1);

	// 256 host constants cannot all be named by the coded form's one byte
	DeleteScriptProgram(p);
	p = NewScriptProgram();
	// Without this the log would still hold the lines of the first program.
	CleanDebug();
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "}", "}"})));
	// All names are built before any entry takes a c_str(). Growing the vector while entries
	// already pointed into it could move the strings and leave those pointers dangling.
	std::vector<std::string> names;
	for (int k = 0; k < 256; k++) names.push_back("c" + std::to_string(k));
	std::vector<TranslationVars> many;
	for (const std::string& n : names) many.push_back(Constant(n.c_str(), 1));
	many.push_back(End());
	many.push_back(End());
	EXPECT_FALSE(p->Prepare(many.data(), nullptr));
	EXPECT_EQ(Count("In line 0,  -> [Maximum number of variables.]"), 1);
	// 255 are taken
	DeleteScriptProgram(p);
	p = NewScriptProgram();
	CleanDebug();
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "}", "}"})));
	// Dropping the first entry leaves 255 constants followed by both terminators, exactly the
	// largest count accepted.
	many.erase(many.begin());
	EXPECT_TRUE(p->Prepare(many.data(), nullptr));
	EXPECT_EQ(Count("Maximum number of variables."), 0);
}

TEST_F(Prepared, FunctionTableLimit) {
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "}", "}"})));
	std::vector<std::string> names;
	// Five names more than the table takes. The overflow is logged once, not five times, and the
	// surplus functions are dropped while the preparation still succeeds.
	for (int k = 0; k < SCRIPT_MAX_FUNCTIONS + 5; k++) names.push_back("h" + std::to_string(k) + "()");
	std::vector<TranslationVars> vars = {End()};
	for (const std::string& n : names) vars.push_back(HostInt(n.c_str(), HostAdd));
	vars.push_back(End());
	EXPECT_TRUE(p->Prepare(vars.data(), nullptr));
	EXPECT_EQ(Count("Maximum number of functions."), 1);
	int n = 0;
	for (Fonction* f = p->annexHead; f; f = f->next) n++;
	EXPECT_EQ(n, SCRIPT_MAX_FUNCTIONS);
	// Names count from h0, so h3071 in the last slot means 3072 host functions fit and LOOP itself
	// takes no slot.
	EXPECT_STREQ(p->functionTable[SCRIPT_MAX_FUNCTIONS - 1]->name, "h3071");
}

TEST_F(Prepared, HostClassValuesAndTheBlock) {
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "}", "int set()", "{", "speed = 9;", "return 4;", "}", "}"})));
	// This list ends at type -1 too. The script assigns speed without declaring it, so the name
	// can be resolved only through this list.
	TranslationClass classes[] = {{1, "speed"}, {1, "depth"}, {-1, nullptr}};
	TranslationVars vars[] = {End(), End()};
	EXPECT_TRUE(p->Prepare(vars, classes));
	EXPECT_EQ(p->hostClassCount, 2);
	ASSERT_NE(p->hostIntValues, nullptr);
	// Integer and float access are two views of the same storage, not two arrays.
	EXPECT_EQ((void*)p->hostFloatValues, (void*)p->hostIntValues);
	Fonction* loop = p->LOOP;
	EXPECT_EQ(loop->hostValueCount, 2);
	EXPECT_EQ(loop->hostIntValues, p->hostIntValues);
	// an empty function: the block goes in and comes back unchanged
	int32_t block[3] = {7, 8, 55};
	// The third element, 55, lies beyond the two host values and serves as a guard against copying
	// too much.
	EXPECT_EQ(loop->intExecute(block, nullptr), 0);
	EXPECT_EQ(p->hostIntValues[0], 7);
	EXPECT_EQ(p->hostIntValues[1], 8);
	EXPECT_EQ(block[0], 7);
	EXPECT_EQ(block[2], 55) << "two values, not three";
	EXPECT_EQ(loop->currentBlock, block);
	// no block: the values stay and the block pointer is cleared
	EXPECT_EQ(loop->intExecute(nullptr, nullptr), 0);
	EXPECT_EQ(loop->currentBlock, nullptr);
	EXPECT_EQ(p->hostIntValues[0], 7);
	// a return copies the block out before it answers
	Fonction* set = Annex("set");
	ASSERT_NE(set, nullptr);
	ASSERT_EQ(Count("speed"), 0) << Log()[0];
	// The block goes in as {7, 8, 55}, the script sets speed to 9, and the early return still has
	// to write back {9, 8}.
	EXPECT_EQ(set->intExecute(block, nullptr), 4);
	EXPECT_EQ(block[0], 9);
	EXPECT_EQ(block[1], 8);
}

// The block holds as many values as the program has host classes, one or more: a run copies exactly that
// many in and back, never the value past them.
TEST_F(Prepared, TheBlockIsCopiedToItsLastValueOnly) {
	const char* names[] = {"speed", "depth", "width"};
	// One and three values are the cases that expose a copy loop with a wrong end. For each, the
	// script writes the last value, the one such a loop would miss.
	for (int count : {1, 3}) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		std::string assign = std::string(names[count - 1]) + " = 9;";
		ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "}", "int set()", "{", assign.c_str(), "return 4;", "}", "}"})));
		// Room for three classes and the terminator.
		TranslationClass classes[4] = {};
		for (int k = 0; k < count; k++) classes[k] = {1, names[k]};
		classes[count] = {-1, nullptr};
		TranslationVars vars[] = {End(), End()};
		ASSERT_TRUE(p->Prepare(vars, classes));
		Fonction* set = Annex("set");
		ASSERT_NE(set, nullptr);
		ASSERT_EQ(set->hostValueCount, count);
		int32_t block[4] = {5, 6, 7, 8};
		// The guard replaces the element right after the block: {5, 55, 7, 8} for one value, {5,
		// 6, 7, 55} for three.
		block[count] = 55;
		EXPECT_EQ(set->intExecute(block, nullptr), 4);
		EXPECT_EQ(block[count - 1], 9) << count << " values: the last one comes back";
		EXPECT_EQ(block[count], 55) << count << " values: the one past them is not the block's";
		// With a single value block[0] is the one the script has just changed to 9, so it can be
		// checked as untouched only when there are more.
		if (count > 1) {
			EXPECT_EQ(block[0], 5);
		}
	}
}

TEST_F(Prepared, ProgressEndsAtOne) {
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "int i;", "int s;", "for (i=0;i<3;i++)", "{", "s += i;", "}",
	                        "s = s*2;", "}", "}"})));
	TranslationVars vars[] = {End(), End()};
	EXPECT_TRUE(p->Prepare(vars, nullptr));
	// Static because the callback is a plain function pointer and its lambda cannot capture. It is
	// cleared before use since it outlives the test body.
	static std::vector<float> fractions;
	fractions.clear();
	p->LOOP->progressCallback = [](float fraction, float) { fractions.push_back(fraction); };
	EXPECT_EQ(p->LOOP->intExecute(nullptr, nullptr), 0);
	ASSERT_FALSE(fractions.empty());
	// The comparison is exact: the last report must be 1 itself, not a fraction that rounding left
	// just below, even though the loop runs its statements several times.
	EXPECT_EQ(fractions.back(), 1.0f);
	for (float f : fractions) EXPECT_LE(f, 1.0f);
	// no report from the float twin
	fractions.clear();
	p->LOOP->floatExecute(nullptr, nullptr);
	EXPECT_TRUE(fractions.empty());
}

// [SECTION] Listing

TEST_F(Prepared, ListingOfACompiledFunction) {
	const NativeRoad interpreted(false); // generated statements list as code
	ASSERT_TRUE(Read(Lines({"{", "void LOOP()", "{", "int n = 5;", "int i;", "if (n==5)", "{", "n = 6;", "}",
	                        "for (i=0;i<n;i++)", "{", "}", "}", "float g(float x)", "{", "return x;", "}", "}"})));
	TranslationVars vars[] = {End(), End()};
	ASSERT_TRUE(p->Prepare(vars, nullptr));
	static std::vector<std::string> lines;
	lines.clear();
	ScriptListingOutput = [](const char* l) { lines.push_back(l); };
	// The return value is the number of lines written, so the two calls together must account for
	// every line the sink received.
	const int count = p->LOOP->Log_Operations_et_Variables(true);
	const int gLines = Annex("g")->Log_Operations_et_Variables(true);
	ScriptListingOutput = nullptr;
	EXPECT_EQ(count + gLines, (int)lines.size());
	ASSERT_GE(lines.size(), 6u);
	EXPECT_EQ(lines[0], "[LOOP]");
	EXPECT_EQ(lines[1], "V0:ENTIER n=5");
	EXPECT_EQ(lines[2], "V1:ENTIER i=0");
	EXPECT_EQ(lines[3], "if (V0b5)") << "the coded condition, references as numbers";
	EXPECT_EQ(lines[4], "  V0 = 6") << "the if's assignment is indented two blanks";
	EXPECT_EQ(lines[5], "endif");
	// the fixed fast for loop and its next give no line
	EXPECT_EQ(p->LOOP->statements[3].statementKind, TYPE_FORFASTFIXED);
	EXPECT_EQ(count, 6);
	const std::vector<std::string> g(lines.end() - gLines, lines.end());
	ASSERT_EQ(g.size(), 3u);
	EXPECT_EQ(g[0], "[g]");
	EXPECT_EQ(g[1], "P0:FLOTTANT x");
	// Only the start of the line is compared, which leaves the coded form of the returned
	// expression open.
	EXPECT_EQ(g[2].rfind("ret ", 0), 0u);
	// dropped without a sink
	EXPECT_EQ(p->LOOP->Log_Operations_et_Variables(true), 6);
}

// [SECTION] Native code area

// the permission letters of the mapping that holds address, from /proc/self/maps
std::string Permissions(const void* address) {
	std::ifstream maps("/proc/self/maps");
	std::string line;
	const uintptr_t a = (uintptr_t)address;
	while (std::getline(maps, line)) {
		// Each line begins with a hexadecimal range and the permission letters. The range is half
		// open, so an address equal to its end belongs to the next mapping. An address in no
		// mapping gives an empty string, which matches no expected permissions.
		uintptr_t from = 0, to = 0;
		char perms[8] = {};
		if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && a >= from && a < to) return perms;
	}
	return "";
}

// Copies the bytes to the heap with malloc, so they must be released with free, never delete. The
// memory holds data and is not executable where it lies.
void* Bytes(std::initializer_list<uint8_t> bytes) {
	uint8_t* b = static_cast<uint8_t*>(std::malloc(bytes.size()));
	std::memcpy(b, bytes.begin(), bytes.size());
	return b;
}

// The two hooks as they were at start-up, kept so that TearDown can undo the replacements made by
// the failure test.
void* (*const realMap)(size_t, int) = ScriptCodeAreaMap;
bool (*const realProtect)(void*, size_t, int) = ScriptCodeAreaProtect;

// pieces placed by hand on an interpreted compile
struct CodeArea : Prepared {
	// As a member it is constructed before SetUp and so before any Prepare, which the hand-placed
	// pieces need: no generated code may already be attached to the function.
	const NativeRoad interpreted{false};
	void TearDown() override {
		// Done here rather than at the end of a test, because a failed ASSERT leaves the test
		// early and the next one would inherit the failing hooks.
		ScriptCodeAreaMap = realMap;
		ScriptCodeAreaProtect = realProtect;
		Prepared::TearDown();
	}
	// LOOP: "if (x==0) return 1; return 2;" prepared, its condition then given generated code
	Fonction* Loop() {
		// x starts at 0, so evaluating the condition itself leads to "return 1". The tests attach
		// code that answers the opposite, and the returned number then tells which of the two was
		// used.
		EXPECT_TRUE(Read(
		    Lines({"{", "void LOOP()", "{", "int x;", "if (x==0)", "{", "return 1;", "}", "return 2;", "}", "}"})));
		TranslationVars vars[] = {End(), End()};
		EXPECT_TRUE(p->Prepare(vars, nullptr));
		EXPECT_EQ(p->LOOP->codeArea, nullptr) << "no code, no area";
		return p->LOOP;
	}
};

TEST_F(CodeArea, CodeIsCopiedIntoAnExecutableArea) {
	Fonction* f = Loop();
	OperationScaned& s = f->statements[0];
	s.statementKind = TYPE_CONDITIONCODE;
	// Answers false although x==0 is true, so a result of 2 proves that the bytes were executed.
	s.code = Bytes({0x31, 0xC0, 0xC3}); // xor eax, eax; ret: false
	s.codeLength = 3;
	f->statements[1].storeCode = Bytes({0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}); // mov eax, 42; ret
	f->statements[1].storeCodeLength = 6;
	ASSERT_TRUE(f->PlaceCodeArea());
	ASSERT_NE(f->codeArea, nullptr);
	// Three bytes for the condition and six for the store make nine; the second piece therefore
	// starts at offset 3.
	EXPECT_EQ(f->codeSize, 9);
	EXPECT_EQ(f->codeFill, 9);
	EXPECT_EQ(s.code, f->codeArea);
	EXPECT_EQ(f->statements[1].storeCode, (char*)f->codeArea + 3) << "back to back, in statement order";
	// Writing is no longer permitted once the pieces are in, so adding one later needs a new area
	// instead of a change in place.
	EXPECT_EQ(Permissions(f->codeArea).substr(0, 3), "r-x");
	EXPECT_EQ(reinterpret_cast<int (*)()>(f->statements[1].storeCode)(), 42);
	// the loop runs the condition's code: false jumps to "return 2"
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 2);
	// placing again with everything in the area keeps it
	void* const first = f->codeArea;
	EXPECT_TRUE(f->PlaceCodeArea());
	EXPECT_EQ(f->codeArea, first);
	// a new piece beside placed ones: one new area holds them all
	f->statements[2].storeCode = Bytes({0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3}); // mov eax, 7; ret
	f->statements[2].storeCodeLength = 6;
	ASSERT_TRUE(f->PlaceCodeArea());
	// 9 + 6 = 15. The older pieces have moved, so the calls below also check that their pointers
	// were redirected to the new area.
	EXPECT_EQ(f->codeSize, 15);
	EXPECT_EQ(reinterpret_cast<int (*)()>(f->statements[1].storeCode)(), 42);
	EXPECT_EQ(reinterpret_cast<int (*)()>(f->statements[2].storeCode)(), 7);
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 2);

	// a second placement replaces the area at the new size
	f->ReleaseCodeArea();
	EXPECT_EQ(f->codeArea, nullptr);
	// Releasing also clears the statements' pointers into the area; left as they were, they would
	// lead into memory no longer mapped.
	EXPECT_EQ(s.code, nullptr);
	s.code = Bytes({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}); // mov eax, 1; ret: true
	s.codeLength = 6;
	ASSERT_TRUE(f->PlaceCodeArea());
	// Just the new six bytes: the pieces of the earlier area went with it and are not placed
	// again.
	EXPECT_EQ(f->codeSize, 6);
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 1);
}

TEST_F(CodeArea, HeapCodeIsNeverEntered) {
	Fonction* f = Loop();
	OperationScaned& s = f->statements[0];
	s.statementKind = TYPE_CONDITIONCODE;
	void* heap = Bytes({0x31, 0xC0, 0xC3});
	s.code = heap;
	// These bytes answer false, which would lead to 2. The 1 below shows that a pointer outside
	// the code area is passed over.
	s.codeLength = 3;
	// not placed: the condition is evaluated from its tree (x is 0: true)
	EXPECT_EQ(f->intExecute(nullptr, nullptr), 1);
	// Detached before the free so that the program, deleted later, does not hold a pointer to
	// released memory.
	s.code = nullptr;
	std::free(heap);
}

TEST_F(CodeArea, FailuresRefuseTheFunction) {
	struct Case {
		bool mapFails;
	};
	// First the mapping fails, then the mapping works and the protection change fails. Both must
	// end in the same state, with the same message.
	for (const Case c : {Case{true}, Case{false}}) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		// The second round would otherwise start with the fault raised by the first.
		ScriptClearFault();
		Fonction* f = Loop();
		// Replaced only after Loop() has prepared the program, so the failure hits the explicit
		// placement below and nothing earlier.
		ScriptCodeAreaMap = c.mapFails ? [](size_t, int) -> void* { return nullptr; } : realMap;
		ScriptCodeAreaProtect = c.mapFails ? realProtect : [](void*, size_t, int) { return false; };
		f->statements[0].statementKind = TYPE_CONDITIONCODE;
		f->statements[0].code = Bytes({0x31, 0xC0, 0xC3});
		f->statements[0].codeLength = 3;
		EXPECT_FALSE(f->PlaceCodeArea());
		EXPECT_EQ(Count("native code area could not be mapped"), 1);
		EXPECT_EQ(Count("LOOP"), 1);
		EXPECT_EQ(f->codeArea, nullptr);
		EXPECT_EQ(f->statements[0].code, nullptr) << "dropped, never left to be called";
		EXPECT_EQ(f->compileFailed, 2);
		// The script can return only 1 or 2, so 0 means that its body was not run at all; the
		// fault flag tells this 0 from a genuine result.
		EXPECT_EQ(f->intExecute(nullptr, nullptr), 0);
		EXPECT_TRUE(ScriptFaulted());
		EXPECT_STREQ(SCRIPT_RUNTIME_ERROR.load(), "native code area could not be mapped");
	}
}

} // namespace

namespace {

// [SECTION] Whole programs against an independent transcription (tests/fixtures/script_programs.py)

struct FixtureProgram {
	// One expected outcome and its source lines. The value stays text because its reading depends
	// on kind: a decimal number for "int", otherwise the hexadecimal bits of a float.
	std::string name, kind, value;
	std::vector<std::string> declarations, body;
};

// A program is a header "=== name kind value", its declarations, a line "---" and its body; a bare
// "===" ends the file. A file that cannot be opened gives an empty list, which the caller's count
// check catches.
std::vector<FixtureProgram> ReadFixturePrograms() {
	std::ifstream in(std::string(ENGINE_FIXTURES) + "/script_programs.txt");
	std::vector<FixtureProgram> out;
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("===", 0) == 0) {
			if (line == "===") break;
			FixtureProgram p;
			char name[64] = {}, kind[16] = {}, value[32] = {};
			// The widths are one below the buffer sizes, leaving room for the terminating zero. A
			// malformed header ends the reading, so the list comes out short.
			if (std::sscanf(line.c_str(), "=== %63s %15s %31s", name, kind, value) != 3) break;
			p.name = name;
			p.kind = kind;
			p.value = value;
			out.push_back(p);
			continue;
		}
		if (out.empty()) continue;
		FixtureProgram& p = out.back();
		// Lines are collected in body until the separator shows that they were declarations, then
		// moved over. Without a separator everything remains body.
		if (line == "---") {
			p.declarations = p.body;
			p.body.clear();
		} else
			p.body.push_back(line);
	}
	return out;
}

TEST_F(Prepared, WholeProgramsAgainstTheirTranscription) {
	const std::vector<FixtureProgram> programs = ReadFixturePrograms();
	ASSERT_EQ(programs.size(), 20u) << "missing tests/fixtures/script_programs.txt (run script_programs.py)";
	int32_t size = 6;
	int32_t table[4] = {3, 5, 7, 11};
	// Five terminators, of which three are overwritten: 0 and 1 become constants, 2 ends them, 3
	// becomes the host function and 4 ends the second list.
	TranslationVars vars[] = {End(), End(), End(), End(), End()};
	// Replaces the -1 from End(); otherwise the second list would stop before hmax.
	vars[3].type = 0;
	vars[3].name = "int hmax(int a, int b)";
	vars[3].hostIntFunction = [](Variable* p) { return p[0].intValue > p[1].intValue ? p[0].intValue : p[1].intValue; };
	vars[0].type = 1;
	vars[0].name = "SIZE";
	vars[0].intAddress = &size;
	vars[1].type = 4;
	vars[1].name = "TABLE";
	vars[1].intAddress = table;
	vars[1].elementCount = 4;
	for (const FixtureProgram& f : programs) {
		DeleteScriptProgram(p);
		p = NewScriptProgram();
		CleanDebug();
		ScriptClearFault();
		std::string text = "{\r\n";
		for (const std::string& l : f.declarations) text += l + "\r\n";
		text += "void LOOP()\r\n{\r\n";
		for (const std::string& l : f.body) text += l + "\r\n";
		text += "}\r\n}\r\n";
		ASSERT_TRUE(Read(text)) << f.name << ": " << Log()[0];
		EXPECT_TRUE(p->Prepare(vars, nullptr)) << f.name;
		EXPECT_EQ(Count("Missing LOOP"), 0) << f.name;
		// Notices about absent entry points are expected, since the wrapper supplies only LOOP.
		// Any other log line fails the test and is shown with the program's name.
		for (const std::string& l : Log())
			if (l.find("Missing") == std::string::npos) ADD_FAILURE() << f.name << ": " << l;
		if (f.kind == "int") {
			EXPECT_EQ(p->LOOP->intExecute(nullptr, nullptr), std::stoi(f.value)) << f.name;
		} else {
			// The bits are compared instead of a decimal text so that no digits are lost:
			// 40200000, for example, is exactly 2.5. The result must match without tolerance.
			const uint32_t bits = (uint32_t)std::stoul(f.value, nullptr, 16);
			float expected;
			std::memcpy(&expected, &bits, 4);
			EXPECT_EQ(p->LOOP->floatExecute(nullptr, nullptr), expected) << f.name;
		}
		EXPECT_FALSE(ScriptFaulted()) << f.name << ": " << (ScriptFaulted() ? SCRIPT_RUNTIME_ERROR.load() : "");
	}
}

} // namespace
