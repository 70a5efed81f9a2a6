// Fragment program headers: golden texts of the three Direct3D-style families and the pixel scope
// each one opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramTestUtil.h"

namespace {

using Lines_t = std::vector<std::string>;

// The worked example: one pixel vector K with a value, one texture T on stage 0.
void FillExample(CVertexProgram& p) {
	// Slots are handed out in order of registration, so K gets slot 0 and its assembly line names
	// c0. A failing ASSERT leaves only this helper; the test that called it runs on.
	int k = p.new_ps_constant("K");
	ASSERT_EQ(k, 0);
	// The value is kept as text and reappears unchanged, between braces in the HLSL and Metal
	// lines and behind the register in the assembly line.
	p.set_translate_ps_constant("K", "0.5, 0.5, 0.5, 1");
	p.new_texture("T");
	p.new_ps_constant("NoValue"); // named but without value: no line anywhere
}

// Searches from the last row back, so when a name was entered twice the newer row counts. A name
// without a row gives an empty string, which the tests use to check that Depth is absent.
std::string Row(const IORow* rows, int count, const char* name) {
	for (int i = count - 1; i >= 0; i--)
		if (!strcmp(rows[i].name, name)) return rows[i].text;
	return "";
}

TEST(FragmentHeaders, HighLevelExample) {
	auto p = NewProgram();
	p->model3 = 1;
	p->high_level = 1;
	FillExample(*p);
	// a vertex-program variable that the new scope must forget
	Translation old;
	snprintf(old.name, sizeof old.name, "%s", "vertexOnly");
	list_append(p->translations, old);
	p->reg_used[3] = 1;
	// Of 0x54, the bit 0x4 yields p0, 0x10 yields v0 and 0x40 yields t0, which gives the three
	// members of VS_OUTPUT0 below.
	p->header_open_psh(0, 0x4E, 0x54);
	EXPECT_EQ(Lines(p->ps_head),
			  (Lines_t{"float4  K = { 0.5, 0.5, 0.5, 1 };", "", "", "struct PS_OUTPUT", "{", "float4 Out : COLOR0;",
					   "};", "", "struct VS_OUTPUT0", "{", "float4 p0 : POSITION;", "float4 v0 : COLOR0;",
					   "float4 t0 : TEXCOORD0;", "};", "", "sampler s0 = ", "sampler_state", "{", "Texture = <T>;",
					   "MipFilter = LINEAR;", "MinFilter = LINEAR;", "MagFilter = LINEAR;", "};", "", ""}));
	// The scope is rebuilt from nothing: vertexOnly is gone and Out is the single name left. It
	// lives in r0, so register 0 is marked as used, register 3 is free again and temporaries start
	// at 1.
	ASSERT_EQ(list_count(p->translations), 1);
	Translation* out = list_value(list_first(p->translations));
	EXPECT_STREQ(out->name, "Out");
	EXPECT_EQ(out->kind, 2);
	EXPECT_STREQ(out->text, "r0");
	EXPECT_EQ(p->reg_used[0], 1);
	EXPECT_EQ(p->reg_used[3], 0);
	EXPECT_EQ(p->temp_mark, 1);
	EXPECT_EQ(p->temp_next, 1);
	EXPECT_EQ(p->phase_done, 1);
	EXPECT_EQ(Row(p->outputs, p->output_count, "Depth"), ""); // no depth row without the technique

	// Pass 1: vectors again, the interpolant structure; no constants, no PS_OUTPUT, no samplers.
	p->new_psvector("Tint");
	// Header lines accumulate in ps_head, so it is emptied to compare the second pass alone.
	list_empty(p->ps_head);
	p->header_open_psh(1, 0x4E, 0x4);
	EXPECT_EQ(Lines(p->ps_head),
			  (Lines_t{"", "float4 Tint;", "", "struct VS_OUTPUT1", "{", "float4 p0 : POSITION;", "};", ""}));
}

TEST(FragmentHeaders, HighLevelNativeWithDepth) {
	auto p = NewProgram();
	p->model3 = 1;
	p->native_text = 1;
	p->depth_technique = 1;
	FillExample(*p);
	p->header_open_psh(0, 0x2, 0x0); // no position bit: p0 is declared all the same
	Lines_t l = Lines(p->ps_head);
	// Skips K and two empty lines, then compares thirteen lines, from the output structure into
	// the first sampler block.
	EXPECT_EQ(Lines_t(l.begin() + 3, l.begin() + 16),
			  (Lines_t{"struct PS_OUTPUT", "{", "float4 Out : SV_Target;", "float Depth : SV_Depth;", "};", "",
					   "struct VS_OUTPUT0", "{", "float4 p0 : SV_POSITION;", "};", "", "SamplerState smp", "{"}));
	EXPECT_EQ(l.back(), "");
	EXPECT_EQ(l[l.size() - 7], "SamplerState smpvs");
	EXPECT_EQ(Row(p->outputs, p->output_count, "Depth"), "o.Depth");
}

TEST(FragmentHeaders, AssemblyModels) {
	static char texture_name[] = "T";
	auto p = NewProgram();
	// Without model3, high_level selects ps.2.x. The second program below sets neither and gets
	// ps.1.4.
	p->high_level = 1;
	FillExample(*p);
	// RS is global and outlives the test, so the stage name is set just around the call and
	// cleared before another test could see it.
	RS.Texture[0] = texture_name;
	p->header_open_psh(0, 0x4E, 0x54);
	RS.Texture[0] = nullptr;
	EXPECT_EQ(Lines(p->out), (Lines_t{"PixelShader =", "asm", "{", "ps.2.x", "", "def  c0, 0.5, 0.5, 0.5, 1", "",
									  "dcl v0", "dcl t0", "", "dcl_2d s0", ""}));
	EXPECT_EQ(Row(p->outputs, p->output_count, "Depth"), "oDepth"); // whatever the technique
	EXPECT_EQ(p->phase_done, 1);
	EXPECT_STREQ(list_value(list_first(p->translations))->name, "Out");

	// Model 1.4: slots from 8 on are ignored, no inputs, no samplers, the phase marker is pending.
	auto q = NewProgram();
	// Ten constants fill slots 0 to 9, but only c0 to c7 are written. Four opening lines and an
	// empty one put c0 at index 5 and c7 at index 12; the last empty line makes 14.
	for (int i = 0; i < 10; i++) {
		std::string name = "C" + std::to_string(i);
		q->new_ps_constant(name.c_str());
		q->set_translate_ps_constant(name.c_str(), "1, 1, 1, 1");
	}
	// Set beforehand so that the 0 checked below can only come from the header call.
	q->phase_done = 1;
	q->header_open_psh(0, 0x4E, 0x7FC);
	Lines_t l = Lines(q->out);
	EXPECT_EQ(l[3], "ps.1.4");
	EXPECT_EQ(l[12], "def  c7, 1, 1, 1, 1");
	EXPECT_EQ(l.size(), 14u);
	EXPECT_EQ(l.back(), "");
	EXPECT_EQ(q->phase_done, 0);
	EXPECT_EQ(Row(q->outputs, q->output_count, "Depth"), "");
}

TEST(FragmentHeaders, Metal) {
	auto p = NewProgram();
	p->model3 = 1;
	p->metal = 1;
	p->depth_technique = 1;
	FillExample(*p);
	int m = p->new_ps_matrix("Mat");
	ASSERT_GE(m, 0);
	p->set_translate_ps_matrix("Mat", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
	// The expected rows carry four decimals, unlike the text given above, so they match these
	// floats. MatA takes elements 0 to 3, MatB 4 to 7, and so on to MatD.
	for (int i = 0; i < 16; i++) p->ps_const_values[m][i] = float(i + 1);
	p->header_open_psh(0, 0x2, 0x54 | 0x100000);
	EXPECT_EQ(Lines(p->ps_head),
			  (Lines_t{"constant float4  K = { 0.5, 0.5, 0.5, 1 };",
					   "constant float4  MatA = { 1.0000,2.0000,3.0000,4.0000 };",
					   "constant float4  MatB = { 5.0000,6.0000,7.0000,8.0000 };",
					   "constant float4  MatC = { 9.0000,10.0000,11.0000,12.0000 };",
					   "constant float4  MatD = { 13.0000,14.0000,15.0000,16.0000 };", "", "typedef struct", "{",
					   "float4 Out[[color(0)]];", "float Depth[[depth(less)]];", "} PS_OUTPUT;", "",
					   "typedef struct", "{", "float4 p0 [[position]];", "float4 v0;", "float4 t0;", "float4 t5;",
					   "} VS_OUTPUT0;", "", ""}));
	EXPECT_EQ(Row(p->outputs, p->output_count, "Out"), "o.Out");
	EXPECT_EQ(Row(p->outputs, p->output_count, "Depth"), "o.Depth");
	// Unlike the other two families, Metal enters Out as an output row and leaves the scope list
	// empty.
	EXPECT_EQ(list_count(p->translations), 0);

	list_empty(p->ps_head);
	p->header_open_psh(1, 0x2, 0x0);
	EXPECT_EQ(Lines(p->ps_head),
			  (Lines_t{"", "typedef struct", "{", "float4 p0 [[position]];", "} VS_OUTPUT1;", "", ""}));
}

TEST(FragmentHeaders, OpenGLAndLongNames) {
	auto p = NewProgram();
	p->target = 1;
	p->pass_line = 5;
	p->header_open_psh(0, 0x4D, 0x54);
	EXPECT_EQ(p->pass_line, 0);
	// Counts cannot be negative, so a zero sum means that neither list has a line and the output
	// table has no row.
	EXPECT_EQ(list_count(p->out) + list_count(p->ps_head) + p->output_count, 0);

	auto q = NewProgram();
	q->model3 = 1;
	// The name is far longer than a line may be. The header must raise err_syntax and leave the
	// line out whole, so not even a shortened piece of the name may turn up.
	std::string name(300, 'v');
	q->new_psvector(name.c_str());
	q->header_open_psh(0, 0x2, 0x54);
	EXPECT_EQ(q->err_syntax, 1);
	for (const std::string& l : Lines(q->ps_head)) EXPECT_EQ(l.find("vvvv"), std::string::npos);
}

} // namespace
