// Vertex program headers: golden texts for the targets that cannot be compiled here, and the OpenGL
// headers assembled into pass texts and compiled by Mesa.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlTestContext.h"
#include "ProgramTestUtil.h"

namespace {

using Lines_t = std::vector<std::string>;

// Keeps the table order and any duplicates, so a comparison also checks the sequence in which the
// header entered its rows.
std::vector<std::pair<std::string, std::string>> Rows(const CVertexProgram& p) {
	std::vector<std::pair<std::string, std::string>> rows;
	for (int i = 0; i < p.input_count; i++) rows.emplace_back(p.inputs[i].name, p.inputs[i].text);
	return rows;
}

// The constants of the worked example: a matrix M in slot 0 without value, a vector L in slot 4.
void AddExampleConstants(CVertexProgram& p) {
	// Type 1 is a matrix and takes four registers, type 2 is a vector and takes one. M therefore
	// covers slots 0 to 3 and L lands on 4, the index seen in VertexShaderConstant1[4].
	ASSERT_TRUE(p.new_constant("M", 1));
	ASSERT_TRUE(p.new_constant("L", 2));
	p.set_translate_constant("L", "0, 1, 0, 0");
}

TEST(VertexProgramHeaders, Direct3DAssemblyExample) {
	auto p = NewProgram();
	AddExampleConstants(*p);
	// 0x4E is 0x2 for Direct3D plus 0x4, 0x8 and 0x40 for position, normal and first texture
	// coordinate. M has no value and is bound by name as <M>, while L is written as a literal.
	p->header_open_vsh(0, 0x4E, 0x54);
	EXPECT_EQ(p->header_flags, 0x4Eu);
	EXPECT_EQ(Lines(p->out), (Lines_t{"", "VertexShaderConstant4[0] = <M>;", "VertexShaderConstant1[4] = { 0, 1, 0, 0 };",
									  "", "VertexShader =", "decl", "{", "float v0[3];", "float v3[3];", "float v7[2];",
									  "}", "asm", "{", "vs.1.1"}));

	auto d = NewProgram();
	AddExampleConstants(*d);
	// The rows have to exist before the header runs, because the model 1 declarations use the same
	// fixed registers v0, v3 and v7 and add no rows of their own.
	d->setIO(0x2); // the fixed register rows the model-1 declarations keep
	int rows_before = d->input_count;
	// 0x10000 moves the inputs out of the decl block into dcl lines, which must follow the version
	// line.
	d->header_open_vsh(0, 0x4E | 0x10000, 0x54);
	Lines_t lines = Lines(d->out);
	Lines_t tail(lines.end() - 7, lines.end());
	EXPECT_EQ(tail, (Lines_t{"}", "asm", "{", "vs.1.1", "dcl_position v0", "dcl_normal v3", "dcl_texcoord0 v7"}));
	EXPECT_EQ(d->input_count, rows_before);

	auto m2 = NewProgram();
	// Model 2 numbers its registers without gaps, so the normal moves from v3 to v1 and the
	// texture coordinate from v7 to v2. The names then need new rows, which the header enters
	// itself.
	m2->high_level = 1;
	m2->header_open_vsh(0, 0x4E | 0x10000, 0x54);
	lines = Lines(m2->out);
	tail.assign(lines.end() - 4, lines.end());
	EXPECT_EQ(tail, (Lines_t{"vs.2.x", "dcl_position v0", "dcl_normal v1", "dcl_texcoord0 v2"}));
	EXPECT_EQ(Rows(*m2), (std::vector<std::pair<std::string, std::string>>{{"iPos", "v0"},
																		 {"iNorm", "v1"},
																		 {"iDiffuse", "v1"},
																		 {"iTexture0", "v2"},
																		 {"iTexture1", "v3"},
																		 {"iTexture2", "v4"}}));
}

TEST(VertexProgramHeaders, Direct3DAssemblyFormats) {
	// The table covers the format bits one combination at a time. 0x10 and 0x20 are the two
	// colours, 0x40 to 0x200 the four texture coordinates, 0x8000 blending. In the last row 0x4 is
	// missing, so no position line appears, yet v0 stays reserved: weights take v1, indices v2,
	// normal v3 and texture coordinate v4.
	struct Row {
		unsigned flags;
		unsigned char model2;
		Lines_t after_decl; // the lines from "decl" on
	} rows[] = {
		{0x2, 0, {"decl", "{", "}", "asm", "{", "vs.1.1"}},
		// MORPH fixes the two-stream block whatever else is set
		{0x2 | 0x20000 | 0x8000 | 0x10 | 0x200, 0,
		 {"decl", "{", "stream 0;", "float v0[3];", "float v3[3];", "float v7[2];", "stream 1;", "float v1[3];",
		  "float v4[3];", "float v8[2];", "}", "asm", "{", "vs.1.1"}},
		// every format bit; TEX3 declares nothing
		{0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x8000, 0,
		 {"decl", "{", "float v0[3];", "float v1[4];", "ubyte v2[4];", "float v3[3];", "d3dcolor v5[1];",
		  "d3dcolor v6[1];", "float v7[2];", "float v8[2];", "float v9[2];", "}", "asm", "{", "vs.1.1"}},
		{0x2 | 0x10000 | 0x20000 | 0x4, 0,
		 {"decl", "{", "}", "asm", "{", "vs.1.1", "dcl_position0 v0", "dcl_position1 v1", "dcl_normal0 v3",
		  "dcl_normal1 v4", "dcl_texcoord v7"}},
		{0x2 | 0x10000 | 0x8 | 0x10 | 0x20 | 0x200, 1,
		 {"decl", "{", "}", "asm", "{", "vs.2.x", "dcl_normal v1", "dcl_color0 v1"}},
		{0x2 | 0x10000 | 0x8000 | 0x8 | 0x40, 1,
		 {"decl", "{", "}", "asm", "{", "vs.2.x", "dcl_blendweight v1", "dcl_blendindices v2", "dcl_normal v3",
		  "dcl_texcoord0 v4"}},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(r.flags);
		auto p = NewProgram();
		p->high_level = r.model2;
		p->header_open_vsh(1, r.flags, 0);
		Lines_t lines = Lines(p->out);
		// Guards the iterator arithmetic below, which would step before the beginning if the
		// header wrote too few lines.
		ASSERT_GE(lines.size(), r.after_decl.size());
		// Only the tail is compared, so whatever stands ahead of the decl block does not matter
		// here.
		EXPECT_EQ(Lines_t(lines.end() - long(r.after_decl.size()), lines.end()), r.after_decl);
	}
	// Model 2 without input declarations keeps the address row that setIO wrote.
	auto p = NewProgram();
	p->high_level = 1;
	// With high_level set and model3 clear, setIO enters just the address register. The flags
	// passed next lack 0x10000, so the header adds no input rows to it.
	p->setIO(0x2);
	p->header_open_vsh(0, 0x4E, 0);
	ASSERT_EQ(p->input_count, 1);
	EXPECT_STREQ(p->inputs[0].name, "Address");

	auto blend = NewProgram();
	blend->high_level = 1;
	// Blending adds iWeights and iWIndices to the six rows of the plain model 2 format, which
	// makes eight. They stand between position and normal, hence index 2 for the indices.
	blend->header_open_vsh(0, 0x2 | 0x10000 | 0x8000, 0);
	EXPECT_EQ(blend->input_count, 8);
	EXPECT_STREQ(blend->inputs[2].name, "iWIndices");
}

TEST(VertexProgramHeaders, OpenGLHighLevelWritesNothing) {
	// The four values cover a plain format, the position alone left out, morphing with blending,
	// and every low bit up to 17 except the Direct3D bit 0x2.
	for (unsigned flags : {0x4Du, 0x1u, 0x28005u, 0x3FFFDu}) {
		for (int pass = 0; pass < 8; pass++) {
			auto p = NewProgram();
			p->target = 1;
			p->high_level = 1;
			// The names come from setIO for this target, so the row count is taken after it and
			// must be the same once the header has run.
			p->setIO(1);
			int rows = p->input_count;
			p->header_open_vsh(pass, flags, 0x54);
			EXPECT_EQ(p->header_flags, flags);
			EXPECT_EQ(list_count(p->out) + list_count(p->gl_vs_code[pass]) + list_count(p->fx_head) +
						  list_count(p->vs_head),
					  0);
			EXPECT_EQ(p->input_count, rows);
		}
	}
}

TEST(VertexProgramHeaders, Direct3DHighLevel) {
	auto p = NewProgram();
	p->model3 = 1;
	p->high_level = 1;
	ASSERT_TRUE(p->new_constant("World", 1));
	ASSERT_TRUE(p->new_constant("Lights", 2, 3));
	ASSERT_TRUE(p->new_constant("trigo_cst2", 2));
	p->set_translate_constant("trigo_cst2", "0.5, 0.25, 0, 1");
	ASSERT_TRUE(p->new_constant("trigo_cst", 2));
	p->set_translate_constant("trigo_cst", "1, 2, 3, 4");
	// The first index is the pass and the second the built-in. Only marked built-ins get a line,
	// which keeps trigo_cst and drops trigo_cst2 although both have values.
	p->builtin_used[0][1] = 1; // trigo_cst used, trigo_cst2 not
	p->new_texture("Tex");
	p->new_vs_texture("Height");
	p->header_open_vsh(0, 0x2 | 0x4 | 0x8000 | 0x8 | 0x40, 0x54);
	// This family leaves only empty lines in out. Textures and constants go to fx_head and the
	// input structure to vs_head, so each list is compared on its own.
	EXPECT_EQ(Lines(p->out), (Lines_t{"", "", ""}));
	EXPECT_EQ(Lines(p->fx_head), (Lines_t{"Texture Tex;", "Texture Height;", "float4x4 World;", "float4 Lights[3];",
										  "float4 trigo_cst = { 1, 2, 3, 4 };"}));
	EXPECT_EQ(Lines(p->vs_head), (Lines_t{"struct VS_INPUT", "{", "float4 v0 : POSITION;", "float4 v1 : BLENDWEIGHT;",
										  "DWORD v2 : BLENDINDICES;", "float3 v3 : NORMAL;", "float2 v7 : TEXCOORD0;",
										  "};"}));
	// No setIO call came before, so the ten rows are the header's own. They outnumber the five
	// declared members: iTexture3 has a row although no v10 is declared.
	ASSERT_EQ(p->input_count, 10);
	EXPECT_STREQ(p->inputs[1].text, "i.v1");
	EXPECT_STREQ(p->inputs[2].text, "WInd");
	EXPECT_STREQ(p->inputs[9].name, "iTexture3");
	EXPECT_STREQ(p->inputs[9].text, "i.v10");

	// A second pass appends the declarations again but not the input structure.
	p->native_text = 1;
	// fx_head held five lines, indices 0 to 4, so the second pass starts at index 5, now with
	// Texture2D because of native_text. vs_head keeps its eight lines. Row 1 changes from i.v1 to
	// Weights, so the input rows are replaced and not added behind the old ones.
	p->header_open_vsh(1, 0x2 | 0x4 | 0x8000, 0x4);
	EXPECT_EQ(list_count(p->vs_head), 8);
	EXPECT_EQ(Lines(p->fx_head)[5], "Texture2D Tex;");
	EXPECT_STREQ(p->inputs[1].text, "Weights");

	auto morph = NewProgram();
	morph->model3 = 1;
	// Morphing fixes the structure even without the position bit 0x4. Nine lines less the opening
	// two and the closing one leave six members, three for each of the two shapes.
	morph->header_open_vsh(0, 0x2 | 0x20000 | 0x8000, 0x4);
	EXPECT_EQ(Lines(morph->vs_head)[2], "float4 v0 : POSITION0;");
	EXPECT_EQ(list_count(morph->vs_head), 9);
	EXPECT_EQ(morph->input_count, 5);
	EXPECT_STREQ(morph->inputs[4].text, "i.v7");
}

TEST(VertexProgramHeaders, Metal) {
	auto p = NewProgram();
	p->model3 = 1;
	p->metal = 1;
	ASSERT_TRUE(p->new_constant("World", 1));
	ASSERT_TRUE(p->new_constant("Bones", 1, 4));
	ASSERT_TRUE(p->new_constant("K", 2));
	p->set_translate_constant("K", "1, 0, 0, 1");
	ASSERT_TRUE(p->new_constant("trigo_mod", 2));
	p->set_translate_constant("trigo_mod", "6.28, 0, 0, 0");
	p->new_psvector("Tint");
	// World and Bones have no values and go into constants_t, while K has one and becomes a
	// constant of its own. trigo_mod is not marked as used and gets no line. The pixel vector Tint
	// appears here too, in constants_ps.
	p->header_open_vsh(0, 0x2 | 0x10000 | 0x4 | 0x8 | 0x40, 0x54);
	EXPECT_EQ(Lines(p->fx_head),
			  (Lines_t{"#include <metal_stdlib>", "#include <simd/simd.h>", "using namespace metal;", "",
					   "// VERTEXBUFFER FORMAT :  XYZ NORMAL TEX0", "", "struct constants_t", "{",
					   "simd::float4x4 World;", "simd::float4x4 Bones[4];", "};", "", "struct constants_ps", "{",
					   "simd::float4 Tint;", "};", "", "", "constant float4 K = { 1, 0, 0, 1 };"}));
	EXPECT_EQ(Lines(p->vs_head), (Lines_t{"typedef struct", "{", "packed_float3 v0;", "packed_float3 v3;",
										  "packed_float2 v7;", "} VS_INPUT;"}));
	ASSERT_EQ(p->input_count, 8);
	// The members are packed types, so the row text converts them to float3 first, and the
	// position also gets 1.0 as its fourth component.
	EXPECT_STREQ(p->inputs[0].text, "float4(float3(indexed.v0),1.0)");
	EXPECT_STREQ(p->inputs[1].text, "float3(indexed.v3)");

	auto morph = NewProgram();
	morph->model3 = 1;
	morph->metal = 1;
	// The second shape has its own structure, VS_INPUT2, and is read through indexed2. The format
	// line names MORPH alone, although position and blend bits are set too.
	morph->header_open_vsh(0, 0x2 | 0x20000 | 0x4 | 0x8000, 0x4);
	EXPECT_EQ(Lines(morph->fx_head)[4], "// VERTEXBUFFER FORMAT :  MORPH");
	EXPECT_EQ(Lines(morph->vs_head).back(), "} VS_INPUT2;");
	EXPECT_STREQ(morph->inputs[1].text, "float4(float3(indexed2.v1),1.0)");
}

// Structural checks over every family: no format specifier survives and braces balance.
TEST(VertexProgramHeaders, NoLeftoverSpecifiersAndBalancedBraces) {
	// Family 0 is assembly, 1 is HLSL and 2 is Metal. model3 separates the first from the others
	// and metal the last from the second.
	for (int family = 0; family < 3; family++) {
		auto p = NewProgram();
		p->model3 = family > 0;
		p->metal = family == 2;
		ASSERT_TRUE(p->new_constant("A", 1, 2));
		ASSERT_TRUE(p->new_constant("B", 2));
		p->set_translate_constant("B", "1, 2, 3, 4");
		p->header_open_vsh(0, 0x2 | 0x3FFFF, 0x7FC);
		int depth = 0;
		for (const CList<Code>* list : {&p->out, &p->fx_head, &p->vs_head}) {
			for (const std::string& l : Lines(*list)) {
				EXPECT_EQ(l.find('%'), std::string::npos) << l;
				// Braces are summed over the three lists together. A line such as "float4 B = { 1,
				// 2, 3, 4 };" adds nothing, so only blocks left open or closed once too often
				// change the total.
				for (char c : l) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
			}
		}
		// the assembly header leaves its asm block open for the statements
		EXPECT_EQ(depth, family == 0 ? 1 : 0) << family;
	}
}

TEST(VertexProgramHeaders, TooLongNameFailsTheTranslation) {
	std::string name(300, 'n');
	for (int family = 0; family < 3; family++) {
		auto p = NewProgram();
		p->model3 = family > 0;
		p->metal = family == 2;
		// Registering the long name succeeds. The failure comes later, when the header formats a
		// line with it.
		ASSERT_TRUE(p->new_constant(name.c_str(), 2));
		p->header_open_vsh(0, 0x4E, 0x54);
		EXPECT_EQ(p->err_syntax, 1) << family;
		for (const CList<Code>* list : {&p->out, &p->fx_head, &p->vs_head})
			for (const std::string& l : Lines(*list)) EXPECT_EQ(l.find("nnnn"), std::string::npos);
	}
}

TEST(VertexProgramHeaders, ArbHeadersLoadInMesa) {
	REQUIRE_GL();
	struct Row {
		unsigned flags, outputs;
	} rows[] = {
		{0x1 | 0x4, 0x4},
		{0x1 | 0x4 | 0x8 | 0x40, 0x54},
		{0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200, 0x4 | 0x10 | 0x20 | 0x7C0 | 0x700000},
		{0x1 | 0x4 | 0x8 | 0x8000, 0x14},
		{0x1 | 0x20000 | 0x4 | 0x8, 0x44},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(r.flags);
		// Target 1 without high_level selects ARB assembly, where the header writes into
		// gl_vs_code of the pass.
		auto p = NewProgram();
		p->target = 1;
		p->uses_pixel_shader = 0;
		p->setIO(1);
		p->header_open_vsh(0, r.flags, r.outputs);
		// The statements go in after the header because ARB programs must declare a name before
		// using it. oDiffuse and iNorm are used only in rows whose bits declare them; other rows
		// pass an empty text instead.
		Fill(*p, p->gl_vs_code[0],
			 {"MOV oPos, iPos", (r.outputs & 0x10) ? "MOV oDiffuse, iPos" : "",
			  (r.flags & 0x8) ? "ARL A0.x, iNorm.x" : ""});
		std::string text = Take(p->get_string_vsh(0));
		GlCompileResult result = GlLoadArbProgram(text.c_str());
		EXPECT_TRUE(result.ok) << result.log << "\n" << text;
	}
}

// The high-level OpenGL target takes no header lines: the attribute block of the pass text declares
// every input of the formats, so statements reading them compile and link.
TEST(VertexProgramHeaders, GlslPassTextsCompileForEveryFormat) {
	REQUIRE_GL();
	struct Row {
		// The format reaches the program three ways: as vertex_format, as the blend and morph
		// fields, and as flags of the header call. A row has to keep them in step.
		int format;
		unsigned char blend, morph;
		const char* statement;
	} rows[] = {
		{0x4, 0, 0, "gl_Position = VertexPosition"},
		{0x4 | 0x8 | 0x40, 0, 0, "gl_Position = VertexPosition + vec4(VertexNormal, MultiTexCoord0.x)"},
		{0x4 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200, 0, 0,
		 "gl_Position = VertexColor + VertexSecondaryColor + vec4(MultiTexCoord1 + MultiTexCoord2 + MultiTexCoord3, 0, 1)"},
		{0x4 | 0x8 | 0x8000, 1, 0, "gl_Position = VertexPosition * Weights.x + vec4(float(WIndices.y))"},
		{0x4 | 0x20000, 0, 1, "gl_Position = VertexPosition2 + vec4(VertexNormal2 + VertexNormal, MultiTexCoord0.y)"},
	};
	for (const Row& r : rows) {
		SCOPED_TRACE(r.statement);
		auto p = NewProgram();
		p->target = 1;
		p->high_level = 1;
		p->model3 = 1;
		p->vertex_format = r.format;
		p->blend = r.blend;
		p->morph = r.morph;
		p->uses_pixel_shader = 1;
		p->header_open_vsh(0, unsigned(r.format) | 0x1, 0x54);
		// GLSL needs a semicolon after each statement. The texts have none, so the program has to
		// add it on the way to the pass text.
		Fill(*p, p->gl_vs_code[0], {r.statement});
		Fill(*p, p->gl_ps_code[0], {"gl_FragColor = vec4(1.0)"});
		std::string vertex = Take(p->get_string_vsh(0));
		std::string fragment = Take(p->get_string_psh(0));
		GlCompileResult result = GlCompileAndLink(vertex.c_str(), fragment.c_str());
		EXPECT_TRUE(result.ok) << result.log << "\n" << vertex;
	}
}

TEST(VertexProgramHeaders, ArbOutputsAndAttributes) {
	auto p = NewProgram();
	p->target = 1;
	// The lines go to the list of pass 2. 0x200 and 0x100000, the fourth input and the sixth
	// output coordinate, get no line in this target.
	p->header_open_vsh(2, 0x1 | 0x4 | 0x8000 | 0x200, 0x4 | 0x10 | 0x400 | 0x100000);
	EXPECT_EQ(Lines(p->gl_vs_code[2]),
			  (Lines_t{"ATTRIB iPos = vertex.attrib[0]", "ATTRIB iWeights = vertex.attrib[1]",
					   "ATTRIB iWIndices = vertex.attrib[6]", "", "OUTPUT oPos = result.position",
					   "OUTPUT oDiffuse = result.color", "OUTPUT oTexture4 = result.texcoord[4]", "", "ADDRESS A0",
					   ""}));
	auto q = NewProgram();
	q->target = 1;
	// With 0x20 beside 0x10 the diffuse output is bound to result.color.primary, where diffuse
	// alone used result.color. Without 0x4 there is no oPos.
	q->header_open_vsh(0, 0x1, 0x30);
	EXPECT_EQ(Lines(q->gl_vs_code[0]), (Lines_t{"", "OUTPUT oDiffuse = result.color.primary",
												"OUTPUT oSpecular = result.color.secondary", "", "ADDRESS A0", ""}));
}

// One brace is opened and two are closed: the last one ends a block that none of these three calls
// opens, so the calls make no complete effect by themselves.
TEST(VertexProgramHeaders, SmallBuilders) {
	auto p = NewProgram();
	p->header_open_pass(3);
	p->header_close();
	p->header_end();
	EXPECT_EQ(Lines(p->out), (Lines_t{"PASS P3", "{", "};", "", "", "}"}));
}

} // namespace
