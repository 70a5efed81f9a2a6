// Registers, constants, name tables and name classification of the program object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ProgramTestUtil.h"
#include "base/Strings.h"

namespace {

// Exercises the name and register bookkeeping of a program object: names are declared in
// fixed-size tables, looked up again, and sorted into variables, built-in names and unknown ones.
// A successful constant lookup leaves its answer in found_index and found_size, which later calls
// read, so the order of calls matters. Two allocators share the registers, one for permanent and
// one for temporary use, and translation records tie generated texts back to source names. The
// tests take their programs from NewProgram; only the text helpers work on a string pool outside
// it.
TEST(VertexProgramConstants, RegisterRangesAndTypeWords) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	struct Step {
		const char* name;
		int type;
		int count; // -1: the two-argument form
		int first_register;
		int type_word;
		int size;
		int const_count_after;
	};
	// Registers are handed out back to back: a matrix (type 1) takes four and the other types one,
	// times the count. So bones, two matrices after register 7, fills 8 to 15 and leaves the count
	// at 16. The type word is type + count * 65536, and a count of 0 is stored just like no count
	// at all.
	const Step steps[] = {
	    {"m", 1, -1, 0, 1, 4, 4},
	    {"v", 2, -1, 4, 2, 1, 5},
	    {"lights", 2, 3, 5, 2 + 3 * 65536, 1, 8},
	    {"bones", 1, 2, 8, 1 + 2 * 65536, 4, 16},
	    {"s", 3, -1, 16, 3, 1, 17},
	    {"single", 2, 0, 17, 2, 1, 18},
	};
	for (const Step& s : steps) {
		if (s.count < 0)
			EXPECT_TRUE(p.new_constant(s.name, s.type));
		else
			EXPECT_TRUE(p.new_constant(s.name, s.type, s.count));
		EXPECT_EQ(p.const_count, s.const_count_after) << s.name;
	}
	for (const Step& s : steps) {
		// Neither value is a possible answer, so the checks below fail unless the lookup writes
		// both fields.
		p.found_index = p.found_size = -5;
		ASSERT_NE(p.is_constant(s.name), nullptr) << s.name;
		EXPECT_STREQ(p.is_constant(s.name), s.name);
		EXPECT_EQ(p.found_index, s.first_register) << s.name;
		EXPECT_EQ(p.found_size, s.size) << s.name;
		EXPECT_EQ(p.const_types[s.first_register], s.type_word) << s.name;
		// Depends on the lookup above: it hands out the first register of the constant found last
		// and moves const_next past its whole size, for bones from 8 to 16.
		EXPECT_EQ(p.new_constant_register(), s.first_register);
		EXPECT_EQ(p.const_next, s.first_register + s.size);
	}
	// A miss changes nothing.
	p.found_index = 77;
	p.found_size = 78;
	EXPECT_EQ(p.is_constant("nothing"), nullptr);
	// After a miss the return value is merely the found_index left by an earlier lookup, so it
	// does not tell the caller that the name was unknown.
	EXPECT_EQ(p.set_translate_constant("nothing", "1"), 77);
	EXPECT_EQ(p.found_size, 78);
	EXPECT_EQ(p.set_translate_constant("v", "1,2,3,4"), 4);
	EXPECT_STREQ(p.const_texts[4], "1,2,3,4");
	EXPECT_EQ(p.set_translate_constant("v", "5,6,7,8"), 4); // replaces, no leak of the first
	EXPECT_STREQ(p.const_texts[4], "5,6,7,8");
}

TEST(VertexProgramConstants, TablesRefuseEntriesPastTheirCapacity) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	// 511 matrices of four registers take 2044 of the 2048, so exactly one more matrix fits.
	for (int i = 0; i < 511; i++) ASSERT_TRUE(p.new_constant(("m" + std::to_string(i)).c_str(), 1));
	EXPECT_EQ(p.const_count, 2044);
	EXPECT_FALSE(p.new_constant("too_big", 1, 2)); // 8 registers, 4 left
	EXPECT_TRUE(p.err_syntax);
	EXPECT_EQ(p.const_count, 2044);
	EXPECT_TRUE(p.new_constant("last", 1));
	EXPECT_EQ(p.const_count, 2048);
	EXPECT_FALSE(p.new_constant("v", 2));
	EXPECT_FALSE(p.new_constant("bad_type", 9));
	EXPECT_FALSE(p.new_constant("negative", 2, -1));
	EXPECT_EQ(p.const_count, 2048);

	auto q = NewProgram();
	// Declaring the same name again is no error: each call takes a new entry until the table is
	// full, and then returns -1.
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) ASSERT_EQ(q->new_ps_constant("c"), i);
	EXPECT_EQ(q->new_ps_constant("c"), -1);
	// Pixel matrices share the table of the pixel constants, so that one being full refuses them
	// too. Pixel vectors have their own, which is why the next loop starts again at 0.
	EXPECT_EQ(q->new_ps_matrix("c"), -1);
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) ASSERT_EQ(q->new_psvector("c"), i);
	EXPECT_EQ(q->new_psvector("c"), -1);
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) ASSERT_EQ(q->new_variable("abc"), i);
	EXPECT_EQ(q->new_variable("abc"), -1);
	for (int i = 0; i < VP_MAX_TEXTURES; i++) ASSERT_EQ(q->new_texture("t"), i);
	EXPECT_EQ(q->new_texture("t"), -1);
	EXPECT_EQ(q->texture_count, VP_MAX_TEXTURES);
	for (int i = 0; i < VP_MAX_IO_ROWS; i++) ASSERT_TRUE(q->new_input_register("a", "b"));
	EXPECT_FALSE(q->new_input_register("a", "b"));
	EXPECT_EQ(q->input_count, VP_MAX_IO_ROWS);
	for (int i = 0; i < VP_MAX_FUNCTIONS; i++) {
		// Vertex and pixel functions live in separate arrays. The caller gets a pointer into the
		// array, not an index, and nullptr once it is full.
		ASSERT_EQ(q->new_vertex_function(), &q->functions[i]);
		ASSERT_EQ(q->new_pixel_function(), &q->macros[i]);
	}
	EXPECT_EQ(q->new_vertex_function(), nullptr);
	EXPECT_EQ(q->new_pixel_function(), nullptr);
	EXPECT_EQ(q->vertexFunctionCount, VP_MAX_FUNCTIONS);
	q->reset(-1);
	EXPECT_EQ(q->new_pixel_function(), &q->macros[0]);
	// A name that does not fit its 32-character entry is refused, not cut.
	EXPECT_EQ(q->new_float_var(std::string(32, 'n').c_str()), -1);
	// 31 characters and the terminator fill the entry exactly. Index 0 also shows that the refused
	// name before it used up no entry.
	EXPECT_EQ(q->new_float_var(std::string(31, 'n').c_str()), 0);
}

TEST(VertexProgramConstants, PixelConstantsTakeTheLastMatch) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	EXPECT_EQ(p.new_ps_constant("tint"), 0);
	EXPECT_EQ(p.new_ps_matrix("pm"), 1);
	EXPECT_EQ(p.new_ps_constant("tint"), 2);
	// The kind is 1 for a constant and 4 for a matrix, yet a matrix takes a single table entry, so
	// the second tint lands at index 2.
	EXPECT_EQ(p.ps_const_kind[0], 1);
	EXPECT_EQ(p.ps_const_kind[1], 4);
	ASSERT_NE(p.is_ps_constant("tint"), nullptr);
	EXPECT_EQ(p.found_index, 2);
	EXPECT_EQ(p.found_size, 1);
	ASSERT_NE(p.is_ps_matrix("pm"), nullptr);
	EXPECT_EQ(p.found_index, 1);
	EXPECT_EQ(p.found_size, 4);
	EXPECT_EQ(p.set_translate_ps_constant("tint", "c2"), 2);
	EXPECT_STREQ(p.ps_const_texts[2], "c2");
	EXPECT_EQ(p.set_translate_ps_matrix("pm", "c5"), 1);
	EXPECT_EQ(p.found_size, 4);
	// Works from the last match, pm at index 1. Unlike new_constant_register, it advances by one
	// entry although found_size is 4.
	EXPECT_EQ(p.new_ps_constant_register(), 1);
	EXPECT_EQ(p.ps_const_next, 2);
	EXPECT_EQ(p.new_psvector("a"), 0);
	EXPECT_EQ(p.new_psvector("b"), 1);
	// Pixel vector lookups return the index itself, with -1 for a miss, where the constant lookups
	// return a pointer.
	EXPECT_EQ(p.is_psvector("b"), 1);
	EXPECT_EQ(p.is_psvector("c"), -1);
}

TEST(VertexProgramRegisters, AllocationExamples) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.reg_used[0] = p.reg_used[1] = 1;
	p.temp_used[2] = VP_KNOWN;
	struct Step {
		char op; // t: new_temp_register, r: new_register
		int expected;
	};
	// Registers 0 and 1 are permanent and 2 is marked VP_KNOWN, so both allocators begin at 3. The
	// permanent one ignores an ordinary temporary mark and takes 3 again; the temporary one must
	// then skip to 4, and so on to 5.
	const Step steps[] = {{'t', 3}, {'r', 3}, {'t', 4}, {'r', 4}, {'t', 5}};
	for (const Step& s : steps) {
		int k = s.op == 't' ? p.new_temp_register() : p.new_register();
		EXPECT_EQ(k, s.expected) << s.op;
		EXPECT_EQ(p.reg_touched[k], 1);
	}
	EXPECT_EQ(p.temp_used[3], 1); // a permanent register may sit over a temporary mark
	EXPECT_EQ(p.reg_used[3], 1);
	EXPECT_EQ(p.reg_touched[2], 0);

	// All 32 taken: both allocators return -1 and mark nothing.
	auto full = NewProgram();
	for (int k = 0; k < VP_MAX_REGISTERS; k++) full->reg_used[k] = 1;
	EXPECT_EQ(full->new_register(), -1);
	EXPECT_EQ(full->new_temp_register(), -1);
	for (int k = 0; k < VP_MAX_REGISTERS; k++) EXPECT_EQ(full->reg_touched[k] + full->temp_used[k], 0);
}

TEST(VertexProgramRegisters, ClosingTemporaries) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	for (int k = 0; k < 10; k++) EXPECT_EQ(p.new_temp_register(), k);
	p.temp_used[7] = VP_KNOWN;
	// Frees the temporaries from 5 upwards and makes 5 the next candidate, but a VP_KNOWN mark
	// such as the one on 7 survives.
	p.close_temp_register(5);
	EXPECT_EQ(p.temp_next, 5);
	for (int k = 0; k < 5; k++) EXPECT_EQ(p.temp_used[k], 1) << k;
	for (int k = 5; k < 10; k++) EXPECT_EQ(p.temp_used[k], k == 7 ? VP_KNOWN : 0) << k;
	p.new_temp_register();
	// A position past the last register is stored as given and frees nothing, so register 5, taken
	// again just before, stays marked.
	p.close_temp_register(40);
	EXPECT_EQ(p.temp_next, 40);
	EXPECT_EQ(p.temp_used[5], 1);
	p.close_temp_register(-3);
	EXPECT_EQ(p.temp_used[0], 0);
	EXPECT_EQ(p.temp_used[7], VP_KNOWN);
	p.temp_used[1] = 1;
	p.temp_mark = 2;
	// Without an argument temp_next goes back to temp_mark, but ordinary marks below that position
	// are cleared as well: register 1 is freed although temp_mark is 2.
	p.close_temp_register();
	EXPECT_EQ(p.temp_next, 2);
	EXPECT_EQ(p.temp_used[1], 0);
	EXPECT_EQ(p.temp_used[7], VP_KNOWN);

	p.reg_used[4] = 1;
	Translation record;
	list_append(p.translations, record);
	p.temp_mark = 9;
	// The full clearing, in contrast to closing, also drops VP_KNOWN marks, permanent registers
	// and the translation records.
	p.clear_registers();
	EXPECT_EQ(list_count(p.translations), 0);
	EXPECT_EQ(p.temp_mark, 0);
	EXPECT_EQ(p.reg_used[4], 0);
	EXPECT_EQ(p.temp_used[7], 0);
}

TEST(VertexProgramNames, Classification) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.target = 1;
	p.high_level = 1;
	p.setIO(0x1);
	p.new_variable("pos");
	p.new_variable("col");
	p.new_constant("world", 1);
	p.new_ps_constant("tint");
	strcpy(p.special_names[2], "special");
	struct Case {
		const char* name;
		int defined;
		int basic;
	};
	// isdefined gives a variable's index, 666 for a name known by other means and -1 for an
	// unknown one; isbasicdefined does not know the variables. Component and index suffixes are
	// ignored for variables, constants and registers, but SCALAR_HALF must match whole. An r needs
	// a digit after it to count as a register.
	const Case cases[] = {
	    {"pos.xyz", 0, -1},      {"col", 1, -1},         {"col[2].x", 1, -1},   {"SCALAR_HALF", 666, 666},
	    {"ZSCALE", 666, 666},    {"r7.x", 666, 666},     {"rx", -1, -1},        {"unknown", -1, -1},
	    {"1.5f", 666, 666},      {"world[2]", 666, 666}, {"tint.w", 666, 666},  {"oPos", 666, 666},
	    {"iNorm.xyz", 666, 666}, {"Out", 666, 666},      {"special", 666, 666}, {"SCALAR_HALF.x", -1, -1},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(p.isdefined(c.name), c.defined) << c.name;
		EXPECT_EQ(p.isbasicdefined(c.name), c.basic) << c.name;
	}
	p.new_float_var("f");
	EXPECT_TRUE(p.isfloat("f"));
	EXPECT_FALSE(p.isfloat("g"));
	EXPECT_FALSE(p.isfloat("1.0"));
}

TEST(VertexProgramNames, WriteOnlyOperandsAndPixelInputs) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.setIO(0x2); // assembly names: oPos stands for itself
	// One leading "-" or "1-" and a component suffix are taken off before the name is compared. An
	// index or a doubled sign is not, so those operands do not match.
	const std::pair<const char*, bool> cases[] = {
	    {"-oPos.xy", true},     {"1-oPos.xy", true}, {"oPos", true},       {"oT0.xy", false},
	    {"oTexture0.xy", true}, {"r0.x", false},     {"oPos[0].x", false}, {"-1-oPos", false},
	};
	for (const auto& [operand, expected] : cases) EXPECT_EQ(p.register_writeonly(operand), expected) << operand;

	// A model 3 pixel program looks names up among the pixel inputs.
	auto hl = NewProgram();
	hl->model3 = 1;
	hl->setIO(0x2);
	hl->in_pixel_shader = 1;
	ASSERT_NE(hl->is_output("Tex1"), nullptr);
	EXPECT_STREQ(hl->is_output("Tex1")->text, "it1");
	// The lookup has a side effect: finding a pixel input marks the inputs as used.
	EXPECT_EQ(hl->ps_input_used, 1);
	EXPECT_EQ(hl->is_output("oPos"), nullptr);
	hl->in_pixel_shader = 0;
	EXPECT_STREQ(hl->is_output("Tex1")->text, "i.t1");
}

TEST(VertexProgramNames, TranslationRecordsAndUnusedVariables) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	Translation a;
	strcpy(a.text, "t_a");
	strcpy(a.name, "alpha");
	strcpy(a.statement, "alpha = 1");
	// The copy keeps the text t_a, so two records now compete for it under different names.
	Translation b = a;
	strcpy(b.name, "beta");
	strcpy(b.statement, "beta = 2");
	Translation r = a;
	strcpy(r.text, "r5");
	list_append(p.translations, a);
	list_append(p.translations, b);
	list_append(p.translations, r);
	EXPECT_STREQ(p.Translate("t_a")->name, "beta"); // the last record with the text
	EXPECT_EQ(p.Translate("r5"), p.register_record);
	// An r at the front is enough to get the shared register record, even where a record with that
	// very text exists, as for r5.
	EXPECT_EQ(p.Translate("rabbit"), p.register_record);
	EXPECT_EQ(p.Translate("none"), nullptr);

	p.new_float_var("alpha"); // float variables are never reported
	p.open_reps = 2;
	// Both alpha records are skipped as floats, which leaves beta to be reported with its
	// statement. Repeats still open raise err_rep and are set back to 0.
	p.unused_variables();
	EXPECT_TRUE(p.err_unused);
	EXPECT_STREQ(p.unused_line, "beta = 2");
	EXPECT_STREQ(p.unknown_name, "beta");
	EXPECT_TRUE(p.err_rep);
	EXPECT_EQ(p.open_reps, 0);

	auto used = NewProgram();
	b.uses = 1;
	list_append(used->translations, b);
	Translation known = a;
	// A built-in name is not reported either, although nothing here counts a use of it.
	strcpy(known.name, "SCALAR_ONE");
	list_append(used->translations, known);
	used->unused_variables();
	EXPECT_FALSE(used->err_unused);
	EXPECT_FALSE(used->err_rep);
}

TEST(VertexProgramNames, TextHelpers) {
	// A name with an index counts as having no components, whatever follows the bracket; long
	// suffixes are capped at 31.
	EXPECT_EQ(nummodifiers("c[a0.x].y"), 0);
	EXPECT_EQ(nummodifiers("r0.xz"), 2);
	EXPECT_EQ(nummodifiers("r0"), 0);
	EXPECT_EQ(nummodifiers(("r0." + std::string(40, 'x')).c_str()), 31);

	EXPECT_EQ(nametype("vec3 n"), 1);
	EXPECT_EQ(nametype("float k"), 1);
	EXPECT_EQ(nametype("vector4 v"), 1);
	EXPECT_EQ(nametype("mat4 m"), 0);

	nstrings = 0;
	EXPECT_STREQ(signedvar("t", 2), "1-t");
	EXPECT_STREQ(signedvar("t", 1), "-t");
	EXPECT_STREQ(signedvar("t", 0), "t");
	// The three calls above used slots 0 to 2. An unknown sign mode takes slot 3 without writing
	// to it, so the text placed here comes back.
	strcpy(strings[3], "keep");
	EXPECT_STREQ(signedvar("t", 7), "keep");
	EXPECT_EQ(nstrings, 4);
	EXPECT_EQ(strlen(signedvar(std::string(100, 'q').c_str(), 0)), 63u);
	nstrings = STR_POOL_STRINGS;
	EXPECT_EQ(signedvar("t", 0), nullptr);
	// The pool is shared, so it is emptied again for whatever uses it next.
	nstrings = 0;

	EXPECT_STREQ(suppressparameters("plain"), "plain");
	EXPECT_STREQ(suppressparameters("float f(vec4 a,float b)"), "float f(...)");
	std::string huge(3000, 'z');
	EXPECT_EQ(strlen(suppressparameters(huge.c_str())), 1023u);
}

} // namespace
