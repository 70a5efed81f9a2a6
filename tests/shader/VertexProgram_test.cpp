// The program object: lifecycle, line appends and their terminators, isValueCoef.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ProgramTestUtil.h"
#include "shader/EmulatedVertexProgram.h"

namespace {

struct AppendCase {
	int target;
	bool semicolons;
	const char* text;
	const char* stored;
};

// A line is a control line only for "{", "}" or a whole word for/while/if/else, and only the
// OpenGL target leaves those without ";".
TEST(VertexProgramAppend, TerminatorsByTargetAndWholeWords) {
	const AppendCase cases[] = {
	    {1, true, "r0 = diffuse * 2.0", "r0 = diffuse * 2.0;"},
	    {1, true, "transform = r1", "transform = r1;"},
	    {1, true, "MOV oDiffuse, iDiffuse", "MOV oDiffuse, iDiffuse;"},
	    {1, true, "forward = elsewhere + whiled", "forward = elsewhere + whiled;"},
	    {1, true, "if (r0.x > 0.5)", "if (r0.x > 0.5)"},
	    {1, true, "for(int i=0;i<4;i++)", "for(int i=0;i<4;i++)"},
	    {1, true, "while (k < 3)", "while (k < 3)"},
	    {1, true, "else", "else"},
	    {1, true, "}else{", "}else{"},
	    {1, true, "{", "{"},
	    {1, true, "}", "}"},
	    {0, true, "if (r0.x > 0.5)", "if (r0.x > 0.5);"},
	    {0, true, "mul r0, v0, c4", "mul r0, v0, c4;"},
	    {1, false, "r0 = diffuse", "r0 = diffuse"},
	    {0, false, "mul r0, v0, c4", "mul r0, v0, c4"},
	};
	for (const AppendCase& c : cases) {
		auto program = NewProgram();
		program->target = c.target;
		program->semicolons = c.semicolons;
		Code code;
		strcpy(code.text, c.text);
		EXPECT_TRUE(program->AddInst(&program->out, code));
		ASSERT_EQ(Lines(program->out).size(), 1u);
		EXPECT_EQ(Lines(program->out)[0], c.stored) << c.text;
		// The verbatim appends never add a terminator.
		program->AddInst2(&program->out, code);
		program->AddInst00(&program->out, code);
		EXPECT_EQ(Lines(program->out)[1], c.text);
		EXPECT_EQ(Lines(program->out)[2], c.text);
	}
}

TEST(VertexProgramAppend, OverlongLinesFailTheTranslationInsteadOfBeingCut) {
	auto program = NewProgram();
	program->target = 1;
	program->semicolons = 1;
	std::string exact(255, 'a');
	std::string longer(300, 'b');

	// 255 characters fit as they are, but not with the terminator.
	EXPECT_TRUE(program->AddInst2(&program->out, exact.c_str()));
	EXPECT_FALSE(program->err_syntax);
	strcpy(program->error_line, "x = y");
	EXPECT_FALSE(program->AddInst(&program->out, exact.c_str()));
	EXPECT_TRUE(program->err_syntax);
	EXPECT_STREQ(program->error_line, "x = y"); // the statement in error stays
	EXPECT_FALSE(program->AddInst2(&program->out, longer.c_str()));
	ASSERT_EQ(Lines(program->out).size(), 1u);
	EXPECT_EQ(Lines(program->out)[0], exact);

	// With no statement recorded, the refused text itself tells where it went wrong.
	auto other = NewProgram();
	EXPECT_FALSE(other->AddInst00(&other->out, longer.c_str()));
	EXPECT_TRUE(other->err_syntax);
	EXPECT_EQ(std::string(other->error_line), longer.substr(0, 255));
}

TEST(VertexProgramAppend, InstructionCountSkipsTextureLoads) {
	auto program = NewProgram();
	program->AddInst(&program->out, "mul r0, r1, r2");
	EXPECT_EQ(program->instruction_count, 0);
	program->count_instructions = 1;
	program->AddInst2(&program->out, "texld r0, t0");
	EXPECT_EQ(program->instruction_count, 0);
	program->AddInst2(&program->out, "mov r0, r1");
	program->AddInst(&program->out, "add r0, r1, r2");
	program->AddInst00(&program->out, "texld r1, t1");
	EXPECT_EQ(program->instruction_count, 2);
}

struct ValueCoefCase {
	const char* name;
	std::vector<const char*> constants; // vector constants without value text
	std::vector<const char*> valued;    // constants declared with values
	std::vector<const char*> psvectors;
	bool expected;
};

TEST(VertexProgramValueCoef, RangeWinsAndValuedConstantsDoNotCount) {
	const ValueCoefCase cases[] = {
	    {"value_coef alone", {"value_coef"}, {}, {}, true},
	    {"both", {"value_coef", "Range"}, {}, {}, false},
	    {"neither", {"other"}, {}, {"more"}, false},
	    {"pixel vector value_coef", {}, {}, {"value_coef"}, true},
	    {"pixel vector Range", {"value_coef"}, {}, {"Range"}, false},
	    {"valued Range ignored", {"value_coef"}, {"Range"}, {}, true},
	    {"valued value_coef ignored", {}, {"value_coef"}, {}, false},
	};
	for (const ValueCoefCase& c : cases) {
		auto program = NewProgram();
		for (const char* name : c.constants) program->new_constant(name, 2);
		for (const char* name : c.valued) {
			program->new_constant(name, 2);
			program->set_translate_constant(name, "1.0,2.0,3.0,4.0");
		}
		for (const char* name : c.psvectors) program->new_psvector(name);
		EXPECT_EQ(program->isValueCoef(), c.expected) << c.name;
	}
}

// Fills every kind of table, list and owned text the program keeps.
void FillEverything(CVertexProgram& p) {
	p.target = 1;
	for (int pass = 0; pass < VP_MAX_PASSES; pass++) {
		p.AddInst2(&p.gl_vs_code[pass], "gl_Position = VertexPosition");
		p.AddInst2(&p.ps_code[pass], "r0 = r1");
		p.AddInst2(&p.rs_code[pass], "ZEnable = True;");
		p.AddInst2(&p.metal_vs[pass], "x");
		p.AddInst2(&p.gl_vs_pre[pass], "y");
	}
	p.AddInst2(&p.fx_head, "float4x4 m;");
	p.AddInst2(&p.gl_vs_decl, "uniform vec4 c;");
	p.new_constant("world", 1);
	p.new_constant("light", 2, 3);
	p.set_translate_constant("light", "1,2,3,4");
	p.new_ps_constant("tint");
	p.new_ps_matrix("pm");
	p.set_translate_ps_constant("tint", "0.5");
	p.new_psvector("value_coef");
	p.new_texture("Texture0");
	p.new_vs_texture("HeightMap");
	p.set_register(3, "r3text");
	p.setIO(0x1);
	Translation record;
	strcpy(record.name, "pos");
	list_append(p.translations, record);
	list_append(p.temp_vars, record);
	list_append(p.macro_texts, Macro{});
	// Reset keeps the emulated programs: a second fill reuses the one already there.
	if (!p.emulated[2]) p.emulated[2] = new CEmulatedVertexProgram;
	delete[] p.emulated[2]->out_positions;
	p.emulated[2]->out_positions = new float[30];
	p.emulated[2]->code_count = 4;
	p.cur_emulated = p.emulated[2];
	p.rs_blocks[1][2].ZEnable = RS_TRUE;
	p.err_syntax = 1;
	strcpy(p.error_line, "bad");
}

TEST(VertexProgramLifecycle, ResetEmptiesTablesListsAndBlocks) {
	auto program = NewProgram();
	FillEverything(*program);
	program->reset(-1);
	CVertexProgram& p = *program;
	EXPECT_EQ(p.reset_arg, -1);
	for (int pass = 0; pass < VP_MAX_PASSES; pass++) {
		EXPECT_EQ(list_count(p.gl_vs_code[pass]), 0);
		EXPECT_EQ(list_count(p.ps_code[pass]), 0);
		EXPECT_EQ(list_count(p.rs_code[pass]), 0);
		EXPECT_EQ(list_count(p.metal_vs[pass]), 0);
		EXPECT_EQ(list_count(p.gl_vs_pre[pass]), 0);
	}
	EXPECT_EQ(list_count(p.fx_head), 0);
	EXPECT_EQ(list_count(p.gl_vs_decl), 0);
	EXPECT_EQ(list_count(p.translations), 0);
	EXPECT_EQ(p.const_count, 0);
	EXPECT_EQ(p.ps_vector_count, 0);
	EXPECT_EQ(p.input_count, 0);
	EXPECT_EQ(p.output_count, 0);
	EXPECT_EQ(p.ps_input_count, 0);
	EXPECT_EQ(p.texture_count, 0);
	EXPECT_EQ(p.vs_texture_count, 0);
	EXPECT_EQ(p.const_names[0], nullptr);
	EXPECT_EQ(p.const_texts[4], nullptr);
	EXPECT_EQ(p.register_texts[3], nullptr);
	EXPECT_EQ(p.is_constant("world"), nullptr);
	EXPECT_FALSE(p.err_syntax);
	EXPECT_EQ(p.error_line[0], 0);
	for (int t = 0; t < 4; t++)
		for (int pass = 0; pass < 4; pass++)
			for (int i = 0; i < RS_INT_COUNT; i++) ASSERT_EQ(*RS_Field(&p.rs_blocks[t][pass], i), RS_UNDEFINED);
	EXPECT_EQ(RS.ZEnable, RS_UNDEFINED);
	// Reset leaves the emulated programs, the temporaries and the macro texts to the front end.
	EXPECT_NE(p.emulated[2], nullptr);
	EXPECT_EQ(list_count(p.temp_vars), 1);
	p.reset(3);
	EXPECT_EQ(p.reset_arg, 3);
}

// Run under AddressSanitizer: every text, record, node and emulated program is released.
TEST(VertexProgramLifecycle, ConstructResetFillResetFreeDelete) {
	CVertexProgram* program = new CVertexProgram;
	EXPECT_EQ(program->reset_arg, -1);
	EXPECT_EQ(program->vertex_format, 0x4c);
	EXPECT_EQ(program->flow_control, 1);
	EXPECT_STREQ(program->discard_text, "discard");
	EXPECT_EQ(program->attribute_locations[9][7], -666);
	ASSERT_NE(program->register_record, nullptr);
	EXPECT_EQ(program->register_record->kind, 1);
	program->Free(); // on a fresh object: releases nothing, stays usable
	program->reset(-1);
	FillEverything(*program);
	program->reset(-1);
	FillEverything(*program);
	program->Free();
	EXPECT_EQ(program->emulated[2], nullptr);
	EXPECT_EQ(program->const_names[0], nullptr);
	EXPECT_EQ(list_count(program->macro_texts), 0);
	EXPECT_EQ(list_count(program->temp_vars), 0);
	EXPECT_EQ(list_count(program->gl_vs_code[0]), 0);
	delete program;
}

// The text tables, the constant kinds and the function names have no initialisers of their own and are read
// whole (reset frees every text; the headers walk every slot; the function lookups compare names): a new program
// finds them empty also in a block that held written memory of its size just before (which a plain allocation
// hands back as it was left). The other tables are written before they are read; that they need no clearing is
// held by the output digests of programs built in storage filled with non-zero bytes.
// (The C library's allocator hands such a block back; AddressSanitizer's never does, so it is the optimised tree
// whose run shows a plain allocation.)
TEST(VertexProgramLifecycle, ANewProgramsTextTablesAreEmptyInReusedStorage) {
	// called through a volatile pointer: the compiler may not drop the writes as dead before the free
	static void* (*volatile fill)(void*, int, size_t) = memset;
	for (int round = 0; round < 4; round++) {
		for (int k = 0; k < 2; k++) {
			void* dirty = malloc(sizeof(CVertexProgram));
			ASSERT_NE(dirty, nullptr);
			fill(dirty, 0x5a, sizeof(CVertexProgram));
			free(dirty);
		}
		CVertexProgram* p = new CVertexProgram;
		const struct {
			const char* name;
			const void* at;
			size_t size;
		} tables[] = {
		    {"ps_const_names", p->ps_const_names, sizeof p->ps_const_names},
		    {"ps_const_texts", p->ps_const_texts, sizeof p->ps_const_texts},
		    {"const_texts", p->const_texts, sizeof p->const_texts},
		    {"const_names", p->const_names, sizeof p->const_names},
		    {"const_types", p->const_types, sizeof p->const_types},
		    {"ps_vectors", p->ps_vectors, sizeof p->ps_vectors},
		};
		for (const auto& t : tables) {
			const unsigned char* b = static_cast<const unsigned char*>(t.at);
			size_t set = 0;
			for (size_t i = 0; i < t.size; i++) set += b[i] != 0;
			EXPECT_EQ(set, 0u) << t.name << ": bytes not zero in round " << round;
		}
		for (int i = 0; i < VP_MAX_FUNCTIONS; i++) {
			EXPECT_EQ(p->functions[i].name[0], 0) << "function " << i << " in round " << round;
			EXPECT_EQ(p->macros[i].name[0], 0) << "pixel function " << i << " in round " << round;
		}
		// and it translates as a fresh program should
		p->reset(-1);
		EXPECT_EQ(p->is_constant("world"), nullptr);
		EXPECT_EQ(p->is_psvector("world"), -1);
		delete p;
	}
}

TEST(VertexProgramLifecycle, TranslatorNamesReachTheSameFields) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.api = 1;
	p.model2 = 1;
	p.terminateLines = 1;
	p.registerHeld[5] = 1;
	p.namedRegisterCount = 7;
	p.syntaxError = 1;
	p.AddInst2(&p.passOpenGLVertexText[2], "x = y");
	p.AddInst2(&p.sharedDeclarations, "float4 c;");
	EXPECT_EQ(p.target, 1);
	EXPECT_EQ(p.high_level, 1);
	EXPECT_EQ(p.semicolons, 1);
	EXPECT_EQ(p.reg_used[5], 1);
	EXPECT_EQ(p.temp_mark, 7);
	EXPECT_EQ(p.err_syntax, 1);
	EXPECT_EQ(list_count(p.gl_vs_code[2]), 1);
	EXPECT_EQ(list_count(p.ps_head), 1);
}

} // namespace
