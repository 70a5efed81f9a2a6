/*
 * Checks the script program's data model: its fixed limits, array size arithmetic, release and
 * reuse, recursion save blocks, structure layouts and parameter lists. The ScriptModel fixture
 * gives a test a fresh Program and turns the global debug log into a list, which Entries and
 * Logged read back to tell one refusal from another. That log is shared state, so a test that
 * counts messages either calls CleanDebug first or relies on SetUp having done so. Structures come
 * from text through ReadStruct, while functions and variables are made by direct calls on Program
 * and Fonction.
 */
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the texts into std::string, so the result stays usable after CleanDebug drops the list.
std::vector<std::string> Entries() {
	std::vector<std::string> out;
	for (CElement<char*>* e = list_debug_strings.First; e; e = e->next) out.push_back(e->value);
	return out;
}

// A log entry carries its message in square brackets, as in: In line -1, "g128" -> [Maximum number
// of variables.]. Searching with the brackets makes the whole message match, not just a part of
// it.
bool Logged(const char* message) {
	for (const std::string& e : Entries())
		if (e.find(std::string("[") + message + "]") != std::string::npos) return true;
	return false;
}

// A program as the embedding application makes it, with the debug log as a list.
struct ScriptModel : ::testing::Test {
	Program* p = nullptr;
	void SetUp() override {
		// The log is switched on and emptied before the program is made, so a test starts with no
		// messages from an earlier one.
		ActiveDebug(2);
		CleanDebug();
		SetFnDebug(nullptr);
		p = NewScriptProgram();
		ASSERT_NE(p, nullptr);
	}
	void TearDown() override {
		DeleteScriptProgram(p);
		CleanDebug();
		ActiveDebug(0);
	}
	// reads one structure definition from text (the lines after "struct name")
	bool ReadStruct(const char* name, const char* text) {
		VirtualTextFile f;
		f.SetText(text, std::strlen(text));
		// NextStructure hands out a slot but does not count it. structCount moves on only after a
		// good read; a failed read frees the slot and leaves the count as it was, which
		// StructureRefusals relies on.
		UDStructure* s = p->NextStructure();
		if (!s) return false;
		if (!s->ReadStructureFromFile(name, &f, p)) {
			s->Free();
			return false;
		}
		p->structCount++;
		return true;
	}
};

// [SECTION] Limits

TEST_F(ScriptModel, VariableAndStatementLimits) {
	// Fills the 128 global slots, g0 to g127, so the next request of whatever kind has to be
	// refused without moving globalCount.
	for (int k = 0; k < 128; k++)
		ASSERT_NE(p->NewVarGlobale(ScriptStrDup(("g" + std::to_string(k)).c_str()), VAR_INT), nullptr);
	EXPECT_EQ(p->NewVarGlobale(ScriptStrDup("g128"), VAR_INT), nullptr);
	EXPECT_EQ(p->globalCount, 128);
	EXPECT_EQ(Entries().back(), "In line -1, \"g128\" -> [Maximum number of variables.]");
	EXPECT_EQ(p->NewVecteur(ScriptStrDup("v")), nullptr);
	EXPECT_EQ(p->NewStruct("s", "pixel", 1), nullptr);
	EXPECT_EQ(p->globalCount, 128);

	Fonction* f = p->CreateFAnnexes("LOCALS", 0);
	ASSERT_NE(f, nullptr);
	// Drops the messages of the global part, so the count of 2 below covers just the refused float
	// and the refused matrix.
	CleanDebug();
	// The 128 locals share the name "l": NewVar2 takes duplicates, and only the number of slots
	// stops it. The arguments after the kind are the float value, the int value and the text.
	for (int k = 0; k < 128; k++) ASSERT_NE(f->NewVar2(ScriptStrDup("l"), VAR_FLOAT, 1.5f, 0, nullptr), nullptr);
	EXPECT_EQ(f->NewVar2(ScriptStrDup("l129"), VAR_FLOAT, 0, 0, nullptr), nullptr);
	EXPECT_EQ(f->NewMatrice(ScriptStrDup("m")), nullptr);
	EXPECT_EQ(f->localCount, 128);
	EXPECT_EQ(list_debug_strings.nb, 2);
	EXPECT_TRUE(Logged("Maximum number of variables."));
	// A starting value is stored twice, as the current value and as initialValue.
	EXPECT_EQ(f->locals[127].floatValue, 1.5f);
	EXPECT_EQ(f->locals[127].initialValue.floatValue, 1.5f);

	CleanDebug();
	SetLineDebug(9);
	// Statements added through a function land in the program's statementScratch, which is why
	// they are read back from p and not from f. The limit is 8192 per function.
	for (int k = 0; k < 8192; k++)
		ASSERT_TRUE(f->AddOperation2(TYPE_OPERATION, ScriptStrDup("x"), ScriptStrDup("="), ScriptStrDup("1"), nullptr));
	EXPECT_FALSE(f->AddOperation2(TYPE_OPERATION, ScriptStrDup("x"), ScriptStrDup("="), ScriptStrDup("y+2"), nullptr));
	EXPECT_EQ(f->statementCount, 8192);
	// Comparing the complete list proves that the refusal logs once, quoting the value text of the
	// refused statement.
	EXPECT_EQ(Entries(),
	          (std::vector<std::string>{"In line 8, \"y+2\" -> [Maximum number of lines in a function reached.]"}));
	// The stored line is the 9 that was set, while the message above shows 8.
	EXPECT_EQ(p->statementScratch[8191].sourceLine, 9);
	EXPECT_EQ(p->statementScratch[0].statementKind, TYPE_OPERATION);
	EXPECT_STREQ(p->statementScratch[0].valueText, "1");
}

TEST_F(ScriptModel, ArraySizesNeverWrap) {
	struct Case {
		int size, second;
		bool made;
	};
	// A dimension runs from 1 to 32767. The total counts as well: 4096 x 4096 floats take
	// 67,108,864 bytes, exactly 64 MiB, and pass, while one more row is refused. 32767 x 32767
	// floats would need 4,294,705,156 bytes, more than a 32-bit int can hold, so it must be
	// refused and not wrap to a small size.
	const Case cases[] = {{1, 1, true},          {32767, 1, true},   {0, 1, false},       {32768, 1, false},
	                      {40000, 1, false},     {4096, 4096, true}, {4097, 4096, false}, {3, -1, false},
	                      {32767, 32767, false}, {2, 3, true}};
	for (const Case& c : cases) {
		Variable* v = p->NewVarGlobale1(ScriptStrDup("t"), VAR_FLOAT_ARRAY, c.size, c.second);
		EXPECT_EQ(v != nullptr, c.made) << c.size << " x " << c.second;
		// A refused size gives null, so there is nothing further to look at.
		if (!v) continue;
		EXPECT_EQ(v->dim1, c.size);
		EXPECT_EQ(v->dim2, c.second);
		EXPECT_EQ(v->elementCount, c.size * c.second);
		EXPECT_EQ(v->dataBytes, c.size * c.second * 4);
		ASSERT_NE(v->floatData, nullptr);
		static_cast<float*>(v->floatData)[c.size * c.second - 1] = 1.0f; // the last element is there
	}
	// A plain array uses one data pointer, the one of its element type. Structure variables
	// differ: intData and floatData point at the same block, as the grid below shows.
	Variable* ints = p->NewVarGlobale1(ScriptStrDup("i"), VAR_INT_ARRAY, 3, 1);
	ASSERT_NE(ints, nullptr);
	EXPECT_NE(ints->intData, nullptr);
	EXPECT_EQ(ints->floatData, nullptr);

	// structure variables: the bytes fit the 16-bit size
	Variable* s = p->NewStruct1("mats", "matrix", 511, 1);
	ASSERT_NE(s, nullptr);
	// For a structure variable dim1 holds the size in bytes of the whole block. A matrix has 64
	// bytes, so 511 of them make 32,704, and 512 would make 32,768, one past the largest signed
	// 16-bit value.
	EXPECT_EQ(s->dim1, 511 * 64);
	EXPECT_EQ(s->elementCount, 511);
	EXPECT_EQ(p->NewStruct1("toomany", "matrix", 512, 1), nullptr);
	EXPECT_EQ(p->NewStruct("nosuch", "quaternion", 1), nullptr);
	Variable* grid = p->NewStruct1("grid", "pixel", 4, 3);
	ASSERT_NE(grid, nullptr);
	// 4 x 3 pixels are 12 elements; at 8 bytes each they give the 96 bytes in dim1.
	EXPECT_EQ(grid->initialSize, 12);
	EXPECT_EQ(grid->dim2, 3);
	EXPECT_EQ(grid->dim1, 96);
	EXPECT_EQ(grid->intData, grid->floatData);
}

// [SECTION] Lifecycle

TEST_F(ScriptModel, ReleaseFreesWhatWasRead) {
	// Point has to be read first, because Box names it as a field type. With the three built-in
	// structures this makes five.
	ASSERT_TRUE(ReadStruct("Point", "{\r\nfloat x,y;\r\n}\r\n"));
	ASSERT_TRUE(ReadStruct("Box", "{\r\nPoint lo,hi;\r\nint id;\r\n}\r\n"));
	EXPECT_EQ(p->structCount, 5);
	Fonction* a = p->CreateFAnnexes("first", 1);
	Fonction* b = p->CreateFAnnexes("second", 0);
	// CreateFAnnexes appends to a chain: the program and the later function both point at the
	// first one, and LAST_FA walks from there to the end.
	EXPECT_EQ(p->annexHead, a);
	EXPECT_EQ(a->next, b);
	EXPECT_EQ(b->annexHead, a);
	EXPECT_EQ(p->LAST_FA(a), b);
	a->NewVar2(ScriptStrDup("n"), VAR_INT, 0, 3, nullptr);
	b->NewVar2(ScriptStrDup("s"), VAR_STRING, 0, 0, ScriptStrDup("text"));
	p->NewVarGlobale2(ScriptStrDup("g"), VAR_STRING, 0, 0, ScriptStrDup("global text"));
	p->NewStruct("pt", "Point", 2);
	// LOOP hangs on its own pointer outside the annexHead chain, so Release has to deal with it
	// separately.
	p->LOOP = new Fonction();
	p->LOOP->InitName("LOOP");
	p->Release();
	// Release goes back to the built-in structures, vector, matrix and pixel in slots 0 to 2, and
	// clears the slots after them. Parameter kinds and structIndex values depend on these
	// positions.
	EXPECT_EQ(p->structCount, 3);
	EXPECT_EQ(p->structDefs[3].name, nullptr);
	EXPECT_EQ(p->structDefs[4].name, nullptr);
	EXPECT_EQ(p->structDefs[4].program, nullptr);
	EXPECT_STREQ(p->structDefs[0].name, "vector");
	EXPECT_STREQ(p->structDefs[2].name, "pixel");
	EXPECT_EQ(p->globalCount, 0);
	EXPECT_EQ(p->annexHead, nullptr);
	EXPECT_EQ(p->LOOP, nullptr);
	// the program reads again after a release
	ASSERT_TRUE(ReadStruct("Again", "{\r\nint k;\r\n}\r\n"));
	// The new structure takes slot 3 again, right after the built-in ones.
	EXPECT_EQ(p->structCount, 4);
}

TEST_F(ScriptModel, ListingStopsAtHostFunctions) {
	std::vector<std::string> lines;
	// The listing hook is a plain function pointer, so the lambda cannot capture the vector and
	// reaches it through a static pointer.
	static std::vector<std::string>* sink;
	sink = &lines;
	ScriptListingOutput = [](const char* l) { sink->push_back(l); };
	Fonction* host = p->CreateFAnnexes("Peek", 1);
	host->hostKind = 1;
	Fonction* script = p->CreateFAnnexes("after", 0);
	script->NewVar2(ScriptStrDup("n"), VAR_INT, 0, 5, nullptr);
	// "after" is linked behind the host function, yet nothing is listed: the walk ends at the
	// first function with hostKind set instead of stepping over it.
	EXPECT_EQ(p->LogFonctionsAnnexes(host, 0), 0);
	EXPECT_TRUE(lines.empty());
	// Two lines come out, the function's head and its one local, and the return value agrees.
	EXPECT_EQ(p->LogFonctionsAnnexes(script, 0), 2);
	EXPECT_EQ(lines, (std::vector<std::string>{"[after]", "V0:ENTIER n=5"}));
	// The hook must go before the test returns, since sink points at a local vector.
	ScriptListingOutput = nullptr;
}

TEST_F(ScriptModel, DuplicateAndCopyVariables) {
	Fonction* f = p->CreateFAnnexes("rec", 0);
	Variable* m = f->NewMatrice(ScriptStrDup("m"));
	ASSERT_NE(m, nullptr);
	static_cast<float*>(m->floatData)[15] = 7.0f;
	Variable copy;
	// DUPLICATEVARS shares the name pointer but gives the copy a zeroed block of its own, so the 7
	// in element 15 is not there until VARSCOPY brings it. VARSCOPY takes the destination first.
	f->DUPLICATEVARS(&copy, m);
	EXPECT_EQ(copy.name, m->name);
	EXPECT_NE(copy.intData, m->intData);
	EXPECT_EQ(copy.intData, copy.floatData);
	EXPECT_EQ(copy.dataBytes, 64);
	EXPECT_EQ(copy.varType, VAR_STRUCT);
	EXPECT_EQ(copy.structIndex, 1);
	EXPECT_EQ(static_cast<float*>(copy.floatData)[15], 0.0f);
	f->VARSCOPY(&copy, m);
	EXPECT_EQ(static_cast<float*>(copy.floatData)[15], 7.0f);
	static_cast<float*>(copy.floatData)[0] = 3.0f;
	f->VARSCOPY(m, &copy);
	EXPECT_EQ(static_cast<float*>(m->floatData)[0], 3.0f);
	// The name still belongs to m, so the copy is released by the call that leaves the name alone.
	copy.releaseNoName();
	EXPECT_NE(m->name, nullptr);

	// a copy made for a smaller block never writes past it
	Variable* t = p->NewVarGlobale1(ScriptStrDup("t"), VAR_INT_ARRAY, 8, 1);
	Variable* u = p->NewVarGlobale1(ScriptStrDup("u"), VAR_INT_ARRAY, 2, 1);
	static_cast<int*>(t->intData)[1] = 9;
	// The source holds 32 bytes and the target 8, so only the first two ints may be copied.
	f->VARSCOPY(u, t);
	EXPECT_EQ(static_cast<int*>(u->intData)[1], 9);
}

TEST_F(ScriptModel, RecursionLevelsOnDemand) {
	Fonction* f = p->CreateFAnnexes("rec", 0);
	f->NewVar2(ScriptStrDup("n"), VAR_INT, 0, 0, nullptr);
	f->recursive = 1;
	// The argument is a level counted from 0, so asking for level n leaves n + 1 levels reserved.
	// 255 is the highest one allowed.
	EXPECT_TRUE(f->ReserveRecursionLevel(0));
	EXPECT_EQ(f->saveLevels, 1);
	EXPECT_TRUE(f->ReserveRecursionLevel(255));
	EXPECT_EQ(f->saveLevels, 256);
	EXPECT_FALSE(f->ReserveRecursionLevel(256));
	// With one local per level, entry 255 belongs to level 255. The saves reuse the local's name
	// pointer and hold no copy of it.
	EXPECT_EQ(f->localSaves[255].name, f->locals[0].name);

	// 128 locals of 32,767 x 4 floats would ask for far more than 64 MiB over 256 levels
	Fonction* big = p->CreateFAnnexes("big", 0);
	big->recursive = 1;
	for (int k = 0; k < 4; k++) {
		Variable* v = big->NewVar2(ScriptStrDup("a"), VAR_FLOAT_ARRAY, 0, 0, nullptr);
		// The array is filled in by hand. Each one takes 32767 x 16 = 524,272 bytes, so the four
		// need 2,097,088 bytes per level, and 201 levels would need about 421 million.
		v->dim1 = 32767;
		v->dim2 = 4;
		v->floatData = std::calloc(32767 * 4, 4);
		v->dataBytes = 32767 * 16;
	}
	EXPECT_TRUE(big->ReserveRecursionLevel(0));
	CleanDebug();
	EXPECT_FALSE(big->ReserveRecursionLevel(200));
	EXPECT_TRUE(Logged("recursive function too large..."));
	// The refused request leaves the level reserved earlier in place.
	EXPECT_EQ(big->saveLevels, 1);
}

// A head here is void, int or float, then a blank or tab, a name and empty parentheses. Leading
// tabs and a brace at the end do no harm, but a parameter list or another type makes the answer
// false.
TEST(ScriptFunctionHeads, IsAFonctionDefined) {
	struct Case {
		const char* line;
		bool head;
	};
	const Case cases[] = {
	    {"void LOOP()", true}, {"void LOOP() {", true}, {"int count()", true},    {"\tfloat f()", true},
	    {"x = f();", false},   {"vector v()", false},   {"void f(int a)", false}, {"intx f()", false},
	    {"print()", false},    {"float\tg()", true},
	};
	for (const Case& c : cases) EXPECT_EQ(IsAFonctionDefined(c.line), c.head) << c.line;
}

// [SECTION] Structures

TEST_F(ScriptModel, StructureLayouts) {
	ASSERT_TRUE(ReadStruct("A", "\r\n{\r\n int n;\r\n float t[3];\r\n}\r\n"));
	ASSERT_TRUE(ReadStruct("B", "{\r\n A a; // a nested structure\r\n}\r\n"));
	const UDStructure& b = p->structDefs[4];
	ASSERT_EQ(b.fieldCount, 3);
	// A nested structure becomes a header field followed by its own fields under dotted names. The
	// header's kind is 128 plus the structure's index, here 3, and its count is the number of
	// nested fields.
	EXPECT_EQ(b.fieldKinds[0], 3 + 128);
	EXPECT_EQ(b.fieldCounts[0], 2);
	EXPECT_EQ(b.fieldOffsets[0], 0);
	EXPECT_STREQ(b.fieldNames[1], "a.n");
	EXPECT_EQ(b.fieldKinds[1], VAR_INT);
	EXPECT_EQ(b.fieldOffsets[1], 0);
	EXPECT_STREQ(b.fieldNames[2], "a.t");
	EXPECT_EQ(b.fieldKinds[2], VAR_FLOAT_ARRAY);
	EXPECT_EQ(b.fieldCounts[2], 3);
	// Offsets count 4-byte units: a.n fills unit 0 and a.t starts at 1. The size is in bytes, (1 +
	// 3) x 4 = 16, and the header adds nothing to it.
	EXPECT_EQ(b.fieldOffsets[2], 1);
	EXPECT_EQ(b.structSize, 16);
	EXPECT_EQ(b.GetType("a"), 131);
	// GetPtr gives the position in the field table, not the offset: a.t is entry 2 at offset 1.
	EXPECT_EQ(b.GetPtr("a.t"), 2);
	EXPECT_EQ(b.GetType("zz"), -1);

	ASSERT_TRUE(ReadStruct("C", "{\r\nfloat x,y,z;\r\n}\r\n"));
	const UDStructure& c = p->structDefs[5];
	ASSERT_EQ(c.fieldCount, 3);
	EXPECT_EQ(c.fieldOffsets[2], 2);
	EXPECT_EQ(c.structSize, 12);
	ASSERT_TRUE(ReadStruct("D", "{\r\nfloat x, y, z;\r\nchar c;\r\nint u[2],w[5];\r\n}\r\n"));
	const UDStructure& d = p->structDefs[6];
	// Blanks after the commas change the result: of "x, y, z" only z is kept, whereas C above
	// keeps all three. The char field and w leave no entry either, so the size is 4 + 2 x 4 = 12.
	ASSERT_EQ(d.fieldCount, 2);
	EXPECT_STREQ(d.fieldNames[0], "z");
	EXPECT_STREQ(d.fieldNames[1], "u");
	EXPECT_EQ(d.fieldCounts[1], 2);
	EXPECT_EQ(d.structSize, 12);
	// built-in structure fields: vector v (header and x, y, z)
	ASSERT_TRUE(ReadStruct("E", "{\r\nvector v;\r\n}\r\n"));
	EXPECT_EQ(p->structDefs[7].GetType("v"), 128);
	EXPECT_EQ(p->structDefs[7].GetPtr("v.z"), 3);
	EXPECT_EQ(p->structDefs[7].structSize, 12);
	// None of these definitions logs anything, including the fields left out of D.
	EXPECT_EQ(list_debug_strings.nb, 0);
}

TEST_F(ScriptModel, StructureRefusals) {
	struct Case {
		const char* text;
		const char* message;
	};
	// In the last case t alone takes 32,000 bytes and would fit; u brings the total to 32,800,
	// past 32,767.
	const Case cases[] = {
	    {"{\r\nfloat x\r\n}\r\n", "field syntax error..."},
	    {"{\r\nint a,,b;\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[;\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[4;\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[x];\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[0];\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[40000];\r\n}\r\n", "field syntax error..."},
	    {"{\r\nfloat t[8000];\r\nfloat u[200];\r\n}\r\n", "field syntax error..."},
	};
	for (const Case& c : cases) {
		CleanDebug();
		EXPECT_FALSE(ReadStruct("S", c.text)) << c.text;
		EXPECT_TRUE(Logged(c.message)) << c.text;
		EXPECT_EQ(p->structCount, 3) << c.text;
	}
	// 129 fields
	std::string many = "{\r\n";
	// One more than the 128 fields a structure can hold.
	for (int k = 0; k < 129; k++) many += "int f" + std::to_string(k) + ";\r\n";
	many += "}\r\n";
	CleanDebug();
	EXPECT_FALSE(ReadStruct("Many", many.c_str()));
	EXPECT_EQ(Entries().size(), 1u);
	EXPECT_TRUE(Logged("Maximum number of fields."));
	// 64 structures in all
	for (int k = 3; k < 64; k++)
		ASSERT_TRUE(ReadStruct(("S" + std::to_string(k)).c_str(), "{\r\nint a;\r\n}\r\n")) << k;
	CleanDebug();
	// The loop added 61 structures to the three built-in ones, so this would be the 65th.
	EXPECT_FALSE(ReadStruct("S64", "{\r\nint a;\r\n}\r\n"));
	EXPECT_TRUE(Logged("Maximum number of structures."));
	EXPECT_EQ(p->structCount, 64);
}

// [SECTION] Parameter lists

TEST_F(ScriptModel, ParameterLists) {
	ASSERT_TRUE(ReadStruct("Point", "{\r\nfloat x,y,z,w;\r\n}\r\n"));
	// What a parameter should look like: kind 1 is int, 2 float, 3 string and 7 a structure. For
	// the first three, structure and size stay at -1; for a structure they are its index and its
	// bytes.
	struct Slot {
		int kind, structure, size;
		const char* name;
	};
	struct Case {
		const char* list;
		bool ok;
		std::vector<Slot> slots;
	};
	const Case cases[] = {
	    {"int a, float b", true, {{1, -1, -1, "a"}, {2, -1, -1, "b"}}},
	    {"vector v, pixel p", true, {{7, 0, 12, "v"}, {7, 2, 8, "p"}}},
	    {"matrix m,string s, char* t", true, {{7, 1, 64, "m"}, {3, -1, -1, "s"}, {3, -1, -1, "t"}}},
	    {"struct Point p", true, {{7, 3, 16, "p"}}},
	    {"int a, foo b", false, {{1, -1, -1, "a"}}},
	    {"int   a", true, {{1, -1, -1, "a"}}},
	    {"", false, {}},
	    {"struct Nothing q", false, {}},
	};
	for (const Case& c : cases) {
		// A new function per case, so that each list starts from empty parameter slots.
		Fonction* f = p->CreateFAnnexes("f", 0);
		EXPECT_EQ(TraitementDefinitionDeParametres(f, c.list), c.ok) << c.list;
		// Must stop the test on a mismatch, because the loop below indexes params by the expected
		// count. A list that fails midway keeps what came before: "int a, foo b" leaves a.
		ASSERT_EQ(f->paramCount, (int)c.slots.size()) << c.list;
		for (size_t k = 0; k < c.slots.size(); k++) {
			const Variable& v = f->params[k];
			EXPECT_EQ(v.varType, c.slots[k].kind) << c.list << " " << k;
			EXPECT_EQ(v.structIndex, c.slots[k].structure) << c.list << " " << k;
			EXPECT_EQ(v.dim1, c.slots[k].size) << c.list << " " << k;
			EXPECT_STREQ(v.name, c.slots[k].name) << c.list << " " << k;
			// Parameters own no data, and their names lie inside the function's paramNamePool, so
			// a name must not be freed by itself.
			EXPECT_EQ(v.ownsData, 0);
			EXPECT_GE(v.name, f->paramNamePool);
			EXPECT_LT(v.name, f->paramNamePool + f->paramPoolUsed);
		}
	}
	EXPECT_EQ(list_debug_strings.nb, 0);
}

TEST_F(ScriptModel, ParameterRedefinitionAndLimit) {
	Fonction* f = p->CreateFAnnexes("f", 0);
	f->NewVar2(ScriptStrDup("count"), VAR_INT, 0, 0, nullptr);
	// A parameter named like a local is reported but still added, and the list succeeds.
	EXPECT_TRUE(TraitementDefinitionDeParametres(f, "int count, float x"));
	EXPECT_EQ(f->paramCount, 2);
	EXPECT_EQ(Entries().size(), 1u);
	EXPECT_TRUE(Logged("redefinition of variable in parameters"));

	Fonction* g = p->CreateFAnnexes("g", 0);
	std::string list;
	for (int k = 0; k < 17; k++) list += (k ? ", int p" : "int p") + std::to_string(k);
	// The 17th parameter makes the call fail, while the 16 before it stay.
	EXPECT_FALSE(TraitementDefinitionDeParametres(g, list.c_str()));
	EXPECT_EQ(g->paramCount, 16);
	EXPECT_STREQ(g->params[15].name, "p15");
	// a second list goes on after the slots already filled, keeping their names
	Fonction* h = p->CreateFAnnexes("h", 0);
	EXPECT_TRUE(TraitementDefinitionDeParametres(h, "int a"));
	EXPECT_TRUE(TraitementDefinitionDeParametres(h, "float b"));
	EXPECT_EQ(h->paramCount, 2);
	EXPECT_STREQ(h->params[0].name, "a");
	EXPECT_STREQ(h->params[1].name, "b");
}

} // namespace
