// Pass program texts: GLSL, ARB assembly and the effect-file form, as text and through real compilers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "ProgramTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Assembles complete shader texts from line lists filled by hand and checks them in two ways:
// against expected text, and by giving them to real compilers. The flags on the program choose the
// form, which is GLSL, ARB assembly, plain Direct3D assembly or an effect file; get_string_vsh and
// get_string_psh then join the lists for a pass. Flags and lists must therefore be in place before
// a text is requested. Effect files also turn line_map rows from positions within a list into
// positions within the whole text.
std::unique_ptr<CVertexProgram> GlslProgram() {
	auto p = NewProgram();
	p->target = 1;
	p->high_level = 1;
	p->model3 = 1;
	p->uses_pixel_shader = 1;
	p->pass_count = 1;
	return p;
}

// Splits at newlines only and keeps empty lines, since the tests count lines by position:
// "a\n\nb\n" gives three entries. Text after the last newline is reported as a failure and left
// out of the result.
Strings SplitLines(const std::string& text) {
	Strings lines;
	std::string current;
	for (char c : text) {
		if (c == '\n') {
			lines.push_back(current);
			current.clear();
		} else {
			current += c;
		}
	}
	EXPECT_TRUE(current.empty()) << "text must end with a newline";
	return lines;
}

TEST(PassTexts, WorkedExampleByteForByte) {
	auto program = GlslProgram();
	CVertexProgram& p = *program;
	p.vertex_format = 0x4 | 0x10 | 0x40;
	Fill(p, p.gl_vs_decl, {"D"});
	Fill(p, p.gl_vs_temps, {"T"});
	Fill(p, p.gl_vs_code[0], {"S1", "S2"});
	Fill(p, p.gl_ps_decl, {"E"});
	Fill(p, p.gl_ps_code[0], {"P1"});
	EXPECT_EQ(p.get_pass_count(), 1);
	// The order is declarations, attributes, an empty line, temporaries, then main. Only the
	// statements in main get a ";" added; D and T come out as stored. The indented empty line
	// before S1 is where the skinning code goes when blend is on.
	const std::string vertex = "D\n"
	                           "attribute vec4 VertexPosition;\n"
	                           "attribute vec4 VertexColor;\n"
	                           "attribute vec2 MultiTexCoord0;\n"
	                           "\n"
	                           "T\n"
	                           "void main(void)\n"
	                           "{\n"
	                           "  \n"
	                           "  S1;\n"
	                           "  S2;\n"
	                           "}\n";
	// The pixel text has no attributes, but its empty sections still leave their line breaks, and
	// main starts without the indented empty line of the vertex text.
	const std::string pixel = "E\n"
	                          "\n"
	                          "\n"
	                          "void main(void)\n"
	                          "{\n"
	                          "  P1;\n"
	                          "}\n";
	EXPECT_EQ(Take(p.get_string_vsh(0)), vertex);
	EXPECT_EQ(Take(p.get_string_psh(0)), pixel);
	// Assembling again gives the same texts; the lists are not consumed.
	EXPECT_EQ(Take(p.get_string_vsh(0)), vertex);
	EXPECT_EQ(Take(p.get_string_psh(0)), pixel);
}

TEST(PassTexts, AttributeBlockByFormat) {
	struct Case {
		int format;
		bool blend, morph;
		Strings attributes;
	};
	// The position is declared even for format 0. Morphing brings in the normal, the second
	// position and normal, and the first texture coordinate, though the format does not ask for
	// them. Blending adds IWeights after all the others.
	const Case cases[] = {
	    {0x4, false, false, {"attribute vec4 VertexPosition;"}},
	    {0x0, false, false, {"attribute vec4 VertexPosition;"}},
	    {0x4,
	     false,
	     true,
	     {"attribute vec4 VertexPosition;", "attribute vec3 VertexNormal;", "attribute vec4 VertexPosition2;",
	      "attribute vec3 VertexNormal2;", "attribute vec2 MultiTexCoord0;"}},
	    {0x3fc,
	     true,
	     false,
	     {"attribute vec4 VertexPosition;", "attribute vec3 VertexNormal;", "attribute vec4 VertexColor;",
	      "attribute vec4 VertexSecondaryColor;", "attribute vec2 MultiTexCoord0;", "attribute vec2 MultiTexCoord1;",
	      "attribute vec2 MultiTexCoord2;", "attribute vec2 MultiTexCoord3;", "attribute vec4 IWeights;"}},
	};
	for (const Case& c : cases) {
		auto program = GlslProgram();
		program->vertex_format = c.format;
		program->blend = c.blend;
		program->morph = c.morph;
		Strings lines = SplitLines(Take(program->get_string_vsh(0)));
		// Takes exactly as many lines as are expected; the empty line checked next proves that no
		// further attribute follows them.
		Strings head(lines.begin(), lines.begin() + c.attributes.size());
		EXPECT_EQ(head, c.attributes) << std::hex << c.format;
		EXPECT_EQ(lines[c.attributes.size()], "");
		if (c.blend) {
			// With n attributes, line n is empty and the two unpacked variables follow at n + 1,
			// closed by another empty line. They are globals, so the statements in main can use
			// them.
			Strings blend(lines.begin() + c.attributes.size() + 1, lines.begin() + c.attributes.size() + 4);
			EXPECT_EQ(blend, (Strings{"vec4 Weights;", "ivec4 WIndices;", ""}));
			// Skips "void main(void)" and "{" at n + 4 and n + 5 to reach the unpacking. Each
			// component of IWeights carries twice the bone index plus the weight: 6.75 gives index
			// int(3.375) = 3 and weight 6.75 - 6 = 0.75. This holds only for weights below 2.
			Strings split(lines.begin() + c.attributes.size() + 6, lines.begin() + c.attributes.size() + 15);
			EXPECT_EQ(
			    split,
			    (Strings{"  WIndices.x  = int(IWeights.x/2.0);", "  Weights.x = IWeights.x - (float(WIndices.x)*2.0);",
			             "  WIndices.y  = int(IWeights.y/2.0);", "  Weights.y = IWeights.y - (float(WIndices.y)*2.0);",
			             "  WIndices.z  = int(IWeights.z/2.0);", "  Weights.z = IWeights.z - (float(WIndices.z)*2.0);",
			             "  WIndices.w  = int(IWeights.w/2.0);", "  Weights.w = IWeights.w - (float(WIndices.w)*2.0);",
			             "  "}));
		}
	}
}

TEST(PassTexts, StatementTerminationAndIndentation) {
	auto program = GlslProgram();
	CVertexProgram& p = *program;
	p.vertex_format = 0x4;
	// The gl_vs_main lines come before gl_vs_code within main. An empty statement stays an empty
	// line and gets no ";".
	Fill(p, p.gl_vs_main[0], {"r0 = diffuse", ""});
	// Names that merely begin like a keyword, such as transform and elsewhere, must still get
	// their ";". Only a line that is a lone brace changes the depth, so the "{" at the end of the
	// for line does not indent what follows it.
	Fill(p, p.gl_vs_code[0],
	     {"transform = r0", "if (r0.x > 0.0)", "{", "r1 = r0", "{", "r2 = r1", "}", "}", "else", "for(i=0;i<2;i++) {",
	      "elsewhere = 1.0"});
	Strings lines = SplitLines(Take(p.get_string_vsh(0)));
	// Skips the attribute, the empty line, "void main(void)" and "{", so the comparison starts at
	// the first line inside main.
	Strings body(lines.begin() + 4, lines.end());
	EXPECT_EQ(body, (Strings{"  ", "  r0 = diffuse;", "  ", "  transform = r0;", "  if (r0.x > 0.0)", "  {",
	                         "    r1 = r0;", "    {", "      r2 = r1;", "    }", "  }", "  else",
	                         "  for(i=0;i<2;i++) {", "  elsewhere = 1.0;", "}"}));

	// More closing than opening braces: no negative indentation, exact length.
	auto other = GlslProgram();
	// The first "}" takes the depth from 1 to 0 and the second has nothing left to close. The
	// depth stays at 0, so "x = 1" comes out without indentation.
	Fill(*other, other->gl_ps_code[0], {"}", "}", "x = 1"});
	std::string text = Take(other->get_string_psh(0));
	EXPECT_EQ(text, "\n\nvoid main(void)\n{\n}\n}\nx = 1;\n}\n");
}

TEST(PassTexts, PixelTextAbsence) {
	auto program = GlslProgram();
	program->uses_pixel_shader = 0;
	Fill(*program, program->out, {"keep"});
	// With uses_pixel_shader off there is no pixel text at all, which the caller sees as nullptr
	// and not as an empty string.
	EXPECT_EQ(program->get_string_psh(0), nullptr);
	EXPECT_EQ(Lines(program->out), Strings{"keep"}); // untouched

	// Direct3D assembly: the vertex text is what the front end left in `out`, the pixel text a copy.
	auto d3d = NewProgram();
	d3d->target = 0;
	d3d->uses_pixel_shader = 1;
	// This form adds no ";", but it does indent between the braces, and "};" closes a level just
	// as "}" does.
	Fill(*d3d, d3d->out, {"vs_1_1", "{", "mov oPos, v0", "};"});
	EXPECT_EQ(Take(d3d->get_string_vsh(0)), "vs_1_1\n{\n  mov oPos, v0\n};\n");
	EXPECT_EQ(Take(d3d->get_string_psh(0)), "vs_1_1\n{\n  mov oPos, v0\n};\n");
	list_empty(d3d->out);
	Fill(*d3d, d3d->out, {"a", "b"});
	// Two lines are too few to count as a pixel program, while the four lines above were enough,
	// so callers must expect nullptr even with uses_pixel_shader on.
	EXPECT_EQ(d3d->get_string_psh(0), nullptr);
	list_empty(d3d->out);
	EXPECT_EQ(Take(d3d->get_string_vsh(0)), "");
}

TEST(PassTexts, ArbFormAndOverlongStatements) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.target = 1;
	p.uses_pixel_shader = 1;
	p.pass_count = 1;
	Fill(p, p.gl_vs_decl, {"ATTRIB iPos = vertex.position;"});
	Fill(p, p.gl_vs_code[0], {"MOV result.position, iPos"});
	Fill(p, p.gl_ps_code[0], {"MOV result.color, fragment.color"});
	// With high_level left unset, the OpenGL target writes ARB assembly: a version line first and
	// END last, no generated attributes, no main and no indentation. Statements still get their
	// ";", while declarations must bring their own.
	EXPECT_EQ(Take(p.get_string_vsh(0)),
	          "!!ARBvp1.0\nATTRIB iPos = vertex.position;\n\nMOV result.position, iPos;\nEND\n");
	EXPECT_EQ(Take(p.get_string_psh(0)), "!!ARBfp1.0\n\nMOV result.color, fragment.color;\nEND\n");

	// A statement of 255 characters has no room for its ";": the assembly reports it.
	std::string full(255, 'x');
	Fill(p, p.gl_vs_code[0], {full});
	// Storing the statement is no error yet, because the list holds it without the ";". The flag
	// is raised only when the text is assembled, so callers have to look at it after that.
	EXPECT_FALSE(p.err_syntax);
	Take(p.get_string_vsh(0));
	EXPECT_TRUE(p.err_syntax);
}

// ---- Real compiles

struct GlslSource {
	int format;
	bool blend, morph;
	// Declarations and temporaries are written with their own ";" because the assembly copies them
	// unchanged. The code lists leave it out, since it is added there.
	Strings decl, temps, code, ps_decl, ps_code;
};

// The base the other two sources are built on. They replace code[0], the position transform, and
// code[2], the lighting term, by index, so those two statements must keep their places in the
// list.
GlslSource PlainGlsl() {
	return {0x4 | 0x8 | 0x10 | 0x40,
	        false,
	        false,
	        {"uniform mat4 WorldViewProj;", "uniform vec4 LightDir;"},
	        {"vec4 diffuse;", "vec4 transform;", "float d;"},
	        {"transform = WorldViewProj * VertexPosition", "gl_Position = transform",
	         "d = max(dot(VertexNormal, LightDir.xyz), 0.0)", "diffuse = VertexColor * d", "if (d > 0.5)", "{",
	         "diffuse.w = 1.0", "}", "else", "{", "diffuse.w = 0.5", "}", "gl_FrontColor = diffuse",
	         "gl_TexCoord[0] = vec4(MultiTexCoord0, 0.0, 1.0)"},
	        {"uniform sampler2D BaseMap;", "vec4 r0;"},
	        {"r0 = texture2D(BaseMap, gl_TexCoord[0].xy)", "r0 = r0 * gl_Color", "gl_FragColor = r0"}};
}

GlslSource SkinnedGlsl() {
	GlslSource s = PlainGlsl();
	s.blend = true;
	s.decl.push_back("uniform mat4 Bones[4];");
	// Blends the position over two bones. Weights and WIndices are not declared in this source:
	// the assembly adds them, and the code that fills them, because blend is set.
	s.code[0] = "transform = WorldViewProj * ((Bones[WIndices.x] * VertexPosition) * Weights.x + (Bones[WIndices.y] "
	            "* VertexPosition) * Weights.y)";
	return s;
}

GlslSource MorphedGlsl() {
	GlslSource s = PlainGlsl();
	s.format = 0x4 | 0x10; // the morph inputs bring the normal and the first coordinates
	s.morph = true;
	s.decl.push_back("uniform float Blend;");
	s.code[0] = "transform = WorldViewProj * mix(VertexPosition, VertexPosition2, Blend)";
	// VertexNormal and VertexNormal2 exist here only because morph is set; the format alone would
	// leave both undeclared and the compile would fail.
	s.code[2] = "d = max(dot(normalize(mix(VertexNormal, VertexNormal2, Blend)), LightDir.xyz), 0.0)";
	return s;
}

// Fills pass 0 only and leaves the target and language flags alone, so the program has to come
// from GlslProgram for these lists to end up in a GLSL text.
void Load(CVertexProgram& p, const GlslSource& s) {
	p.vertex_format = s.format;
	p.blend = s.blend;
	p.morph = s.morph;
	Fill(p, p.gl_vs_decl, s.decl);
	Fill(p, p.gl_vs_temps, s.temps);
	Fill(p, p.gl_vs_code[0], s.code);
	Fill(p, p.gl_ps_decl, s.ps_decl);
	Fill(p, p.gl_ps_code[0], s.ps_code);
}

TEST(PassTextsCompile, GlslTextsCompileAndLink) {
	const std::pair<const char*, GlslSource> sources[] = {
	    {"plain", PlainGlsl()}, {"skinning", SkinnedGlsl()}, {"morphing", MorphedGlsl()}};
	for (const auto& [name, source] : sources) {
		SCOPED_TRACE(name);
		auto program = GlslProgram();
		Load(*program, source);
		std::string vertex = Take(program->get_string_vsh(0));
		std::string fragment = Take(program->get_string_psh(0));
		// Rules out a statement refused for its length, which could otherwise leave a text that
		// still compiles but lacks a line.
		EXPECT_FALSE(program->err_syntax);
		GlCompileResult v = GlslangValidate(vertex.c_str(), "vert");
		EXPECT_TRUE(v.ok) << v.log << vertex;
		GlCompileResult f = GlslangValidate(fragment.c_str(), "frag");
		EXPECT_TRUE(f.ok) << f.log << fragment;
		REQUIRE_GL();
		// The validator saw each stage alone; linking also checks that the vertex and fragment
		// texts fit together. Both texts go into the failure message, since the fault may be in
		// either.
		GlCompileResult mesa = GlCompileAndLink(vertex.c_str(), fragment.c_str());
		EXPECT_TRUE(mesa.ok) << mesa.log << vertex << fragment;
	}
}

struct ArbSource {
	const char* name;
	// The main lines are placed ahead of the code, so registers declared there with TEMP exist
	// before the first instruction that uses them.
	Strings decl, main, code;
};

TEST(PassTextsCompile, ArbVertexProgramsLoad) {
	const Strings outputs = {"PARAM mvp[4] = { state.matrix.mvp };", "OUTPUT oPos = result.position;",
	                         "OUTPUT oDiffuse = result.color;", "OUTPUT oTexture0 = result.texcoord[0];"};
	// Works on a copy of the shared outputs, so the extra declarations of one source do not turn
	// up in the next.
	auto with = [&](Strings extra) {
		Strings all = outputs;
		all.insert(all.end(), extra.begin(), extra.end());
		return all;
	};
	// The skinned source reads three rows per bone, at A0.x, A0.x+1 and A0.x+2, so iWIndices.x has
	// to hold a row number and not a bone number: the second bone starts at 3. The w component is
	// copied because there is no fourth row. Morphing computes (iPos2 - iPos) * blend.x + iPos,
	// which is iPos at 0 and iPos2 at 1.
	const ArbSource sources[] = {
	    {"plain",
	     with({"ATTRIB iPos = vertex.position;", "ATTRIB iDiffuse = vertex.color;",
	           "ATTRIB iTexture0 = vertex.texcoord[0];"}),
	     {"TEMP r0"},
	     {"DP4 oPos.x, mvp[0], iPos", "DP4 oPos.y, mvp[1], iPos", "DP4 oPos.z, mvp[2], iPos",
	      "DP4 oPos.w, mvp[3], iPos", "MOV oDiffuse, iDiffuse", "MOV oTexture0, iTexture0"}},
	    {"skinning",
	     with({"ATTRIB iPos = vertex.position;", "ATTRIB iDiffuse = vertex.color;",
	           "ATTRIB iWeights = vertex.attrib[1];", "ATTRIB iWIndices = vertex.attrib[7];",
	           "ATTRIB iTexture0 = vertex.texcoord[0];", "PARAM bones[8] = { program.env[0..7] };", "ADDRESS A0;"}),
	     {"TEMP r0", "TEMP r1"},
	     {"ARL A0.x, iWIndices.x", "DP4 r0.x, bones[A0.x], iPos", "DP4 r0.y, bones[A0.x+1], iPos",
	      "DP4 r0.z, bones[A0.x+2], iPos", "MOV r0.w, iPos.w", "MUL r1, r0, iWeights.x", "DP4 oPos.x, mvp[0], r1",
	      "DP4 oPos.y, mvp[1], r1", "DP4 oPos.z, mvp[2], r1", "DP4 oPos.w, mvp[3], r1", "MOV oDiffuse, iDiffuse",
	      "MOV oTexture0, iTexture0"}},
	    {"morphing",
	     with({"ATTRIB iPos = vertex.position;", "ATTRIB iPos2 = vertex.attrib[6];", "ATTRIB iDiffuse = vertex.color;",
	           "ATTRIB iTexture0 = vertex.texcoord[0];", "PARAM blend = program.local[0];"}),
	     {"TEMP r0"},
	     {"SUB r0, iPos2, iPos", "MAD r0, r0, blend.x, iPos", "DP4 oPos.x, mvp[0], r0", "DP4 oPos.y, mvp[1], r0",
	      "DP4 oPos.z, mvp[2], r0", "DP4 oPos.w, mvp[3], r0", "MOV oDiffuse, iDiffuse", "MOV oTexture0, iTexture0"}},
	};
	REQUIRE_GL();
	for (const ArbSource& s : sources) {
		auto program = NewProgram();
		CVertexProgram& p = *program;
		// Only the OpenGL target is set, without high_level, which is what selects the ARB form
		// over GLSL.
		p.target = 1;
		p.pass_count = 1;
		p.uses_pixel_shader = 1;
		Fill(p, p.gl_vs_decl, s.decl);
		Fill(p, p.gl_vs_main[0], s.main);
		Fill(p, p.gl_vs_code[0], s.code);
		Fill(p, p.gl_ps_code[0], {"MOV result.color, fragment.color"});
		std::string vertex = Take(p.get_string_vsh(0));
		// ARB programs are loaded one by one and there is no link step, so vertex and fragment
		// texts are checked separately.
		GlCompileResult r = GlLoadArbProgram(vertex.c_str());
		EXPECT_TRUE(r.ok) << s.name << ": " << r.log << "\n" << vertex;
		std::string fragment = Take(p.get_string_psh(0));
		GlCompileResult f = GlLoadArbProgram(fragment.c_str());
		EXPECT_TRUE(f.ok) << s.name << ": " << f.log << "\n" << fragment;
	}
}

// ---- Effect file

void FillEffect(CVertexProgram& p) {
	// Target 0 together with high_level and model3 selects the effect file, in which all passes
	// share one text. Pass 1 is deliberately given no pixel code and no render states, so that the
	// handling of absent parts shows in the result.
	p.target = 0;
	p.model3 = 1;
	p.high_level = 1;
	p.uses_pixel_shader = 1;
	p.pass_count = 2;
	Fill(p, p.fx_head, {"float4x4 WorldViewProj;"});
	Fill(p, p.ps_head, {"sampler2D BaseMap;"});
	Fill(p, p.vs_head, {"struct VS_INPUT", "{", "float4 v0 : POSITION;", "};"});
	Fill(p, p.vs_funcs[0], {"float4 scale(float4 a)", "{", "return a*2.0f;", "}"});
	Fill(p, p.vs_funcs[1], {"float4 twice(float4 a)", "{", "return a+a;", "}"});
	Fill(p, p.vs_code[0], {"VS_OUTPUT RenderPassVS0(VS_INPUT i)", "{", "o.p0 = mul(i.v0, WorldViewProj);", "}"});
	Fill(p, p.vs_code[1], {"VS_OUTPUT RenderPassVS1(VS_INPUT i)", "{", "o.p0 = twice(i.v0);", "}"});
	Fill(p, p.ps_funcs[0], {"float4 tint(float4 c)", "{", "return c;", "}"});
	Fill(p, p.ps_code[0], {"float4 RenderPassPS0(PS_INPUT i) : COLOR", "{", "return tex2D(BaseMap, i.t0);", "}"});
	Fill(p, p.rs_code[0], {"ZEnable = True;", ""});
	// The front end's function rows: line index of each function head within its pass's list.
	p.function_counts[0] = 1;
	p.function_counts[1] = 1;
	// Rows are functions and columns are passes, with the pixel functions starting at row 64. The
	// zeros say that each head is the first line of its own list; the assembly replaces them with
	// line numbers of the whole text.
	p.line_map[0][0] = 0;
	p.line_map[0][1] = 0;
	p.line_map[64][0] = 0;
	// A marker value that shows whether the assembly writes an entry row for a pass that has no
	// pixel code.
	p.line_map[VP_LINE_MAP_PS_ENTRY][1] = 4242;
}

// The shared heads come first, then for each pass the vertex functions, vertex entry, pixel
// functions and pixel entry, and the technique last. An absent list still leaves its empty line,
// hence the run of empty lines before TECHNIQUE, and pass 1 gets no PixelShader line.
const char* const EFFECT_MODEL3 = "float4x4 WorldViewProj;\n"
                                  "\n"
                                  "sampler2D BaseMap;\n"
                                  "\n"
                                  "struct VS_INPUT\n"
                                  "{\n"
                                  "  float4 v0 : POSITION;\n"
                                  "};\n"
                                  "\n"
                                  "float4 scale(float4 a)\n"
                                  "{\n"
                                  "  return a*2.0f;\n"
                                  "}\n"
                                  "\n"
                                  "VS_OUTPUT RenderPassVS0(VS_INPUT i)\n"
                                  "{\n"
                                  "  o.p0 = mul(i.v0, WorldViewProj);\n"
                                  "}\n"
                                  "\n"
                                  "float4 tint(float4 c)\n"
                                  "{\n"
                                  "  return c;\n"
                                  "}\n"
                                  "\n"
                                  "float4 RenderPassPS0(PS_INPUT i) : COLOR\n"
                                  "{\n"
                                  "  return tex2D(BaseMap, i.t0);\n"
                                  "}\n"
                                  "\n"
                                  "float4 twice(float4 a)\n"
                                  "{\n"
                                  "  return a+a;\n"
                                  "}\n"
                                  "\n"
                                  "VS_OUTPUT RenderPassVS1(VS_INPUT i)\n"
                                  "{\n"
                                  "  o.p0 = twice(i.v0);\n"
                                  "}\n"
                                  "\n"
                                  "\n"
                                  "\n"
                                  "\n"
                                  "TECHNIQUE T0\n"
                                  "{\n"
                                  "  \n"
                                  "  PASS P0\n"
                                  "  {\n"
                                  "    \n"
                                  "    VertexShader = compile vs_3_0 RenderPassVS0();\n"
                                  "    \n"
                                  "    PixelShader  = compile ps_3_0 RenderPassPS0();\n"
                                  "    \n"
                                  "    ZEnable = True;\n"
                                  "    \n"
                                  "    \n"
                                  "  }\n"
                                  "  \n"
                                  "  PASS P1\n"
                                  "  {\n"
                                  "    \n"
                                  "    VertexShader = compile vs_3_0 RenderPassVS1();\n"
                                  "    \n"
                                  "    \n"
                                  "  }\n"
                                  "}\n"
                                  "\n";

TEST(EffectFile, GoldenTextAndLineMap) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	FillEffect(p);
	std::string text = Take(p.get_string_vsh(0));
	EXPECT_EQ(text, EFFECT_MODEL3);
	Strings lines = SplitLines(text);
	// Looks up the text line a row points to. An index outside the text becomes a readable
	// mismatch instead of an access past the end of the vector.
	auto at = [&](int row, int pass) {
		int index = p.line_map[row][pass];
		return index >= 0 && index < int(lines.size()) ? lines[index] : std::string("(out of range)");
	};
	// The function rows started at 0 and are now positions in the whole text: 9 for scale, 29 for
	// twice and 19 for tint.
	EXPECT_EQ(at(0, 0), "float4 scale(float4 a)");
	EXPECT_EQ(at(0, 1), "float4 twice(float4 a)");
	EXPECT_EQ(at(64, 0), "float4 tint(float4 c)");
	// The entry rows were not filled in beforehand; the assembly sets them itself, here to 14 and
	// 34 for the vertex entries and 24 for the pixel entry.
	EXPECT_EQ(at(VP_LINE_MAP_VS_ENTRY, 0), "VS_OUTPUT RenderPassVS0(VS_INPUT i)");
	EXPECT_EQ(at(VP_LINE_MAP_VS_ENTRY, 1), "VS_OUTPUT RenderPassVS1(VS_INPUT i)");
	EXPECT_EQ(at(VP_LINE_MAP_PS_ENTRY, 0), "float4 RenderPassPS0(PS_INPUT i) : COLOR");
	EXPECT_EQ(p.line_map[VP_LINE_MAP_PS_ENTRY][1], 4242); // no pixel code in pass 1: left alone

	// A second assembly (the pixel text asks for one too) gives the same text and the same rows.
	int rows_before[VP_LINE_MAP_ROWS][VP_MAX_PASSES];
	// The rows already hold final line numbers at this point. Adding the offsets a second time
	// would turn 9 into 18, so the comparison after the next assembly guards against rows that
	// grow with every call.
	memcpy(rows_before, p.line_map, sizeof rows_before);
	// The pass number makes no difference for an effect file: asking for pass 1 returns the same
	// whole text.
	EXPECT_EQ(Take(p.get_string_vsh(1)), EFFECT_MODEL3);
	EXPECT_EQ(Take(p.get_string_psh(0)), EFFECT_MODEL3); // a copy of the text last assembled
	EXPECT_EQ(memcmp(rows_before, p.line_map, sizeof rows_before), 0);
}

TEST(EffectFile, ModelFourAndMetalForms) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	FillEffect(p);
	p.native_text = 1;
	Strings lines = SplitLines(Take(p.get_string_vsh(0)));
	// The 42 lines before the technique are counted from the model 3 text above, so a line added
	// to FillEffect ahead of the technique means changing this number as well.
	Strings technique(lines.begin() + 42, lines.end());
	// Setting native_text changes the keywords to technique10 and pass and the shader models to
	// 4_0. Each pass also clears the geometry shader, including pass 1, which still has no pixel
	// shader line.
	EXPECT_EQ(technique, (Strings{"technique10 T0",
	                              "{",
	                              "  ",
	                              "  pass P0",
	                              "  {",
	                              "    ",
	                              "    SetVertexShader(CompileShader(vs_4_0, RenderPassVS0()));",
	                              "    ",
	                              "    SetPixelShader(CompileShader(ps_4_0, RenderPassPS0()));",
	                              "    ",
	                              "    SetGeometryShader(NULL);",
	                              "    ",
	                              "    ZEnable = True;",
	                              "    ",
	                              "    ",
	                              "  }",
	                              "  ",
	                              "  pass P1",
	                              "  {",
	                              "    ",
	                              "    SetVertexShader(CompileShader(vs_4_0, RenderPassVS1()));",
	                              "    ",
	                              "    SetGeometryShader(NULL);",
	                              "    ",
	                              "    ",
	                              "  }",
	                              "}",
	                              ""}));

	// Metal: no function lists, no technique block, entry rows still recorded.
	auto metal = NewProgram();
	FillEffect(*metal);
	metal->metal = 1;
	Strings m = SplitLines(Take(metal->get_string_vsh(0)));
	Strings want = {"float4x4 WorldViewProj;",
	                "",
	                "sampler2D BaseMap;",
	                "",
	                "struct VS_INPUT",
	                "{",
	                "  float4 v0 : POSITION;",
	                "};",
	                ""};
	// Only the entry functions follow the heads, vertex before pixel within a pass. The three
	// empty strings at the end are the break after the last entry and those left by the absent
	// parts.
	for (const char* l : {"VS_OUTPUT RenderPassVS0(VS_INPUT i)", "{", "  o.p0 = mul(i.v0, WorldViewProj);", "}", "",
	                      "float4 RenderPassPS0(PS_INPUT i) : COLOR", "{", "  return tex2D(BaseMap, i.t0);", "}", "",
	                      "VS_OUTPUT RenderPassVS1(VS_INPUT i)", "{", "  o.p0 = twice(i.v0);", "}", "", "", ""})
		want.push_back(l);
	EXPECT_EQ(m, want);
	// Nine head lines, then two entries of four lines with an empty line after each, put the
	// second vertex entry at 9 + 5 + 5 = 19.
	EXPECT_EQ(metal->line_map[VP_LINE_MAP_VS_ENTRY][1], 19);
	// The function lists are not written in this form, so their rows keep the list-relative value
	// they were given.
	EXPECT_EQ(metal->line_map[0][0], 0);
}

} // namespace
