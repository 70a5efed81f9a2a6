// Tests of the HLSL pass writers: the vertex and pixel programs of a pass around their compiled
// statements, the skinning decode, the alpha test, output structures, the user function line
// starts, and whole pass texts checked by glslang's HLSL front end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "CompilerTestUtil.h"
#include "GlTestContext.h"
#include "shader/EffectReader.h"
#include "shader/RenderState.h"

namespace {

using Strings = std::vector<std::string>;

EffectPass PassOf(int pass, int mask) {
	EffectPass p;
	p.pass = pass;
	p.sectionMask = mask;
	p.techniqueWord = 8;
	return p;
}

std::unique_ptr<CVertexProgram> Program(Target t) {
	RS_Reset(&RS);
	auto vp = ProgramFor(t);
	for (auto& blocks : vp->rs_blocks)
		for (vpRenderState& block : blocks) RS_Reset(&block);
	vp->new_constant("M", 1);
	return vp;
}

Strings Cat(std::initializer_list<Strings> parts) {
	Strings all;
	for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
	return all;
}

// Runs glslang's HLSL front end on the text with the given entry point.
GlCompileResult GlslangValidateHlsl(const char* text, const char* stage, const char* entry, bool dx9) {
	GlCompileResult result;
	char path[] = "/tmp/glslang_hlsl_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) return result;
	std::string data(text);
	bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
	close(fd);
	std::string command = std::string("glslangValidator -D -V -o /dev/null -S ") + stage + " -e " + entry +
	                      (dx9 ? " --hlsl-dx9-compatible " : " ") + path + " 2>&1";
	FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
	if (pipe) {
		char buffer[512];
		while (fgets(buffer, sizeof buffer, pipe)) result.log += buffer;
		int status = pclose(pipe);
		result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
	unlink(path);
	return result;
}

} // namespace

TEST(HighLevelVertex, WorkedExampleHlsl4) {
	auto vp = Program(Target::Hlsl4);
	EffectPass p = PassOf(0, 0x4 | 0x10);
	p.texts[SECTION_POSITION] = "t=iPos*M;\noPos=t;";
	p.texts[SECTION_DIFFUSE] = "oD0=t;";
	compile_pass_high_level(vp.get(), p);
	// The statements as the pass compiled them; their own translation is tested elsewhere.
	Strings lines = Lines(vp->passVertexText[0]);
	Strings head = {"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "", "float4 r0;"};
	ASSERT_GE(lines.size(), head.size() + 3 + 3 + 4);
	EXPECT_EQ(Strings(lines.begin(), lines.begin() + 5), head);
	// Every other temporary the statements name is declared only when a line assigns it.
	size_t k = 5;
	while (k < lines.size() && lines[k].rfind("float4 r", 0) == 0) k++;
	EXPECT_EQ(Strings(lines.begin() + long(k), lines.begin() + long(k) + 3),
	          (Strings{"o.v0 = float4(0.0f,0.0f,0.0f,0.0f);", "", ""}));
	EXPECT_EQ(lines[k + 3].rfind("r0 = ", 0), 0u) << "the temporary t takes r0";
	EXPECT_EQ(Strings(lines.end() - 4, lines.end()),
	          (Strings{"", "o.v0 = clamp( o.v0, 0.0f, 1.0f);", "return o;", "}"}));
	EXPECT_EQ(list_count(vp->passVertexFunctions[0]), 0);
	EXPECT_EQ(list_count(vp->staticDeclarations), 0);
}

TEST(HighLevelVertex, StartValuesFollowTheSectionMask) {
	struct Case {
		int pass, mask;
		Strings expected;
	} cases[] = {
	    {1, 0x80, {"VS_OUTPUT1 RenderPassVS1(VS_INPUT i)", "{", "VS_OUTPUT1 o;", "",
	               "o.t1 = float4(0.0f,0.0f,0.0f,0.0f);", "", "", "", "return o;", "}"}},
	    {0, 0, {"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "", "", "", "", "return o;", "}"}},
	    {2, 0x10 | 0x400000 | 0x20,
	     {"VS_OUTPUT2 RenderPassVS2(VS_INPUT i)", "{", "VS_OUTPUT2 o;", "", "o.v0 = float4(0.0f,0.0f,0.0f,0.0f);",
	      "o.v1 = float4(0.0f,0.0f,0.0f,0.0f);", "o.t7 = float4(0.0f,0.0f,0.0f,0.0f);", "", "", "",
	      "o.v0 = clamp( o.v0, 0.0f, 1.0f);", "return o;", "}"}},
	};
	for (const Case& c : cases) {
		auto vp = Program(Target::Hlsl3);
		compile_pass_high_level(vp.get(), PassOf(c.pass, c.mask));
		EXPECT_EQ(Lines(vp->passVertexText[c.pass]), c.expected) << "mask " << c.mask;
	}
}

TEST(HighLevelVertex, SkinningDecodeAndStatics) {
	auto v3 = Program(Target::Hlsl3);
	v3->blendInput = 1;
	compile_pass_high_level(v3.get(), PassOf(0, 0x4));
	compile_pass_high_level(v3.get(), PassOf(1, 0x4));
	Strings decode3 = {"",
	                   "uint twi = i.v2;",
	                   "WInd.x  = ((twi*16777216)/16777216);",
	                   "WInd.y  = ((twi*65536)/16777216);",
	                   "WInd.z  = ((twi*256)/16777216);",
	                   "WInd.w  = ((twi/16777216));"};
	Strings head = {"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "", ""};
	EXPECT_EQ(Lines(v3->passVertexText[0]), Cat({head, decode3, {"", "", "return o;", "}"}}));
	// Only pass 0 declares the static; later passes leave an empty line in its place.
	EXPECT_EQ(Lines(v3->staticDeclarations), (Strings{"static int4 WInd;", ""}));

	auto v4 = Program(Target::Hlsl4);
	v4->blendInput = 1;
	compile_pass_high_level(v4.get(), PassOf(0, 0x4));
	Strings decode4 = {"", "", "float4 IWeights = i.v1;"};
	for (const char* c : {"w", "z", "y", "x"}) {
		decode4.push_back(std::string("WInd.") + c + "  = int(IWeights." + c + "/2.0);");
		decode4.push_back(std::string("Weights.") + c + " = IWeights." + c + " - (float(WInd." + c + ")*2.0);");
	}
	EXPECT_EQ(Lines(v4->passVertexText[0]), Cat({head, decode4, {"", "", "return o;", "}"}}));
	EXPECT_EQ(Lines(v4->staticDeclarations), (Strings{"static int4 WInd;", "static float4 Weights;"}));
}

// Evaluates the HLSL 3 decode lines the way a 32-bit unsigned machine does.
TEST(HighLevelVertex, PackedIndexWordDecodesLowestByteFirst) {
	auto vp = Program(Target::Hlsl3);
	vp->blendInput = 1;
	compile_pass_high_level(vp.get(), PassOf(0, 0x4));
	const uint32_t twi = 0x04030201u;
	uint32_t got[4] = {};
	int seen = 0;
	for (const std::string& line : Lines(vp->passVertexText[0])) {
		char c;
		unsigned mul = 1, div = 1;
		if (sscanf(line.c_str(), "WInd.%c = ((twi*%u)/%u);", &c, &mul, &div) == 3 ||
		    sscanf(line.c_str(), "WInd.%c = ((twi/%u));", &c, &div) == 2) {
			int k = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
			got[k] = uint32_t(twi * uint32_t(mul)) / uint32_t(div);
			seen++;
		}
	}
	EXPECT_EQ(seen, 4);
	EXPECT_EQ(got[0], 1u);
	EXPECT_EQ(got[1], 2u);
	EXPECT_EQ(got[2], 3u);
	EXPECT_EQ(got[3], 4u);
}

TEST(HighLevelPixel, WorkedExampleHlsl4WithAlphaTest) {
	auto vp = Program(Target::Hlsl4);
	vp->rs_blocks[0][0].AlphaTestEnable = RS_TRUE;
	vp->rs_blocks[0][0].AlphaFunc = 563; // GEQUAL
	EffectPass p = PassOf(0, 0x4 | 0x40);
	const char* shader = "c=Diffuse*Diffuse;\nOut=c+c;";
	p.texts[SECTION_SHADER] = shader;
	compile_pass_high_level(vp.get(), p);
	Strings lines = Lines(vp->passPixelText[0]);
	ASSERT_GE(lines.size(), 16u);
	EXPECT_EQ(Strings(lines.begin(), lines.begin() + 7),
	          (Strings{"PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)", "{", "PS_OUTPUT o;", "", "float4 r0;", "float4 r1;", ""}));
	EXPECT_EQ(Strings(lines.end() - 7, lines.end()),
	          (Strings{"if (r0.a<0.063f)", "{", "discard;", "}", "o.Out = r0;", "return o;", "}"}));
	// Between them only the two compiled statements.
	EXPECT_EQ(lines.size(), 16u);
}

TEST(HighLevelPixel, AlphaTestConditions) {
	struct Case {
		Target target;
		int func, ref;
		const char* expected; // nullptr: no test lines
	} cases[] = {
	    {Target::Hlsl4, 558, 128, "if (r0.a>=0.502f)"}, {Target::Hlsl4, 560, 255, "if (r0.a>1.000f)"},
	    {Target::Hlsl4, 561, 0, "if (r0.a<=0.000f)"},   {Target::Hlsl4, 563, 64, "if (r0.a<0.251f)"},
	    {Target::Hlsl4, 559, 128, "if (r0.a<0.502f)"},  {Target::Hlsl4, 562, 128, "if (r0.a<0.502f)"},
	    {Target::Hlsl4, 557, 128, "if (r0.a<0.502f)"},  {Target::Hlsl4, 540, 128, "if (r0.a<0.502f)"},
	    {Target::Hlsl3, 558, 128, nullptr},
	};
	for (const Case& c : cases) {
		auto vp = Program(c.target);
		vp->rs_blocks[0][0].AlphaTestEnable = RS_TRUE;
		vp->rs_blocks[0][0].AlphaFunc = c.func;
		vp->rs_blocks[0][0].AlphaRef = c.ref;
		EffectPass p = PassOf(0, 0x4);
		p.texts[SECTION_SHADER] = "Out=Diffuse;";
		compile_pass_high_level(vp.get(), p);
		Strings lines = Lines(vp->passPixelText[0]);
		Strings tail(lines.end() - (c.expected ? 7 : 3), lines.end());
		if (c.expected)
			EXPECT_EQ(tail, (Strings{c.expected, "{", "discard;", "}", "o.Out = r0;", "return o;", "}"})) << c.func;
		else
			EXPECT_EQ(tail, (Strings{"o.Out = r0;", "return o;", "}"}));
	}
}

TEST(HighLevelPixel, PassWithoutPixelProgram) {
	// HLSL 3: only the output structure of the pass.
	auto vp = Program(Target::Hlsl3);
	vp->rs_blocks[0][1].AlphaTestEnable = RS_TRUE;
	compile_pass_high_level(vp.get(), PassOf(1, 0x4 | 0x10 | 0x80 | 0x100000));
	EXPECT_EQ(list_count(vp->passPixelText[1]), 0);
	EXPECT_EQ(Lines(vp->sharedDeclarations),
	          (Strings{"struct VS_OUTPUT1", "{", "float4 p0 : POSITION;", "float4 v0 : COLOR0;",
	                   "float4 t1 : TEXCOORD1;", "float4 t5 : TEXCOORD5;", "};", ""}));

	// HLSL 4: the pixel program made from the render states, in the same entry point.
	auto v4 = Program(Target::Hlsl4);
	v4->rs_blocks[0][1].AlphaTestEnable = RS_TRUE;
	v4->rs_blocks[0][1].AlphaFunc = 561; // GREATER
	v4->rs_blocks[0][1].AlphaRef = 51;
	compile_pass_high_level(v4.get(), PassOf(1, 0x4 | 0x10));
	Strings lines = Lines(v4->passPixelText[1]);
	ASSERT_GE(lines.size(), 10u);
	EXPECT_EQ(Strings(lines.begin(), lines.begin() + 4),
	          (Strings{"PS_OUTPUT RenderPassPS1(VS_OUTPUT1 i)", "{", "PS_OUTPUT o;", ""}));
	EXPECT_EQ(Strings(lines.end() - 7, lines.end()),
	          (Strings{"if (r0.a<=0.200f)", "{", "discard;", "}", "o.Out = r0;", "return o;", "}"}));
	// Only r0 to r4 are declared, and each one only when a line assigns it.
	for (const std::string& l : lines)
		if (l.rfind("float4 r", 0) == 0) {
			int n = atoi(l.c_str() + 8);
			EXPECT_LE(n, 4) << l;
			EXPECT_TRUE(v4->IsRegisterIn(n, &v4->passPixelText[1])) << l;
		}
	// The pixel header of the pass declares its interface; no second structure is written for it.
	EXPECT_EQ(Lines(v4->sharedDeclarations), (Strings{"", "", "struct VS_OUTPUT1", "{", "float4 p0 : SV_POSITION;",
	                                                  "float4 v0 : COLOR0;", "};", ""}));
}

TEST(HighLevelPixel, DepthCopiesThePositionInEveryPass) {
	auto vp = Program(Target::Hlsl3);
	vp->depthOutput = 1;
	for (int pass : {0, 1}) {
		EffectPass p = PassOf(pass, 0x4);
		p.texts[SECTION_SHADER] = "Out=Diffuse;";
		compile_pass_high_level(vp.get(), p);
		Strings lines = Lines(vp->passPixelText[pass]);
		ASSERT_GE(lines.size(), 4u);
		EXPECT_EQ(lines[2], "PS_OUTPUT o;");
		EXPECT_EQ(lines[3], "ip0 = i.p0;");
	}
	EXPECT_EQ(Lines(vp->staticDeclarations), (Strings{"static float4 ip0;"}));
}

// Each function is its head, "{", its declarations and body, "}", then an empty line; the row of a
// function points at its head.
TEST(HighLevelFunctions, LineStartsPointAtTheirHeads) {
	auto vp = Program(Target::Hlsl4);
	EffectPass p = PassOf(0, 0x4);
	p.texts[SECTION_FUNCTIONS] = "float4 first(float4 a)\n{\nreturn a;\n}\nfloat4 second(float4 b)\n{\nreturn b;\n}\n";
	compile_pass_high_level(vp.get(), p);
	ASSERT_EQ(vp->vertexFunctionCount, 2);
	EXPECT_EQ(vp->passVertexFunctionCount[0], 2); // counted after the pass's own functions were read
	Strings lines = Lines(vp->passVertexFunctions[0]);
	EXPECT_EQ(vp->line_map[0][0], 0);
	for (int f = 0; f < 2; f++) {
		int start = vp->line_map[f][0];
		ASSERT_LT(size_t(start), lines.size());
		EXPECT_STREQ(lines[size_t(start)].c_str(), vp->vertexFunctions[f].signature) << f;
		EXPECT_EQ(lines[size_t(start) + 1], "{");
	}
	// The row after the last function is where a next one would begin: past the empty line.
	EXPECT_EQ(size_t(vp->line_map[2][0]), lines.size());
	EXPECT_EQ(lines.back(), "");
	EXPECT_GE(vp->function_counts[0], 3);

	// A [FUNCTIONS] text without a function leaves the list empty and the first row at 0.
	auto empty = Program(Target::Hlsl4);
	EffectPass q = PassOf(0, 0x4);
	q.texts[SECTION_FUNCTIONS] = "\n";
	compile_pass_high_level(empty.get(), q);
	EXPECT_EQ(list_count(empty->passVertexFunctions[0]), 0);
	EXPECT_EQ(empty->line_map[0][0], 0);
}

// The vertex entry point, its start values and skinning decode, and the output structure, with the
// type names the program header gives defined, are accepted by glslang's HLSL front end. The
// sections are left empty: their statements need the interface names of that header.
TEST(HighLevelPass, EntryPointsPassGlslangHlsl) {
	struct Case {
		Target target;
		bool blend, alpha;
	} cases[] = {{Target::Hlsl4, false, false}, {Target::Hlsl4, true, true}, {Target::Hlsl3, true, false},
	             {Target::Hlsl3, false, true}};
	for (const Case& c : cases) {
		auto vp = Program(c.target);
		vp->blendInput = c.blend;
		vp->rs_blocks[0][0].AlphaTestEnable = c.alpha ? RS_TRUE : RS_FALSE;
		compile_pass_high_level(vp.get(), PassOf(0, 0x4 | 0x10 | 0x40));
		bool model4 = c.target == Target::Hlsl4;
		std::string text = "struct VS_INPUT { float4 v0 : POSITION; float4 v1 : BLENDWEIGHT; uint v2 : BLENDINDICES; };\n"
		                   "struct PS_OUTPUT { float4 Out : SV_TARGET; };\n";
		if (model4)
			text += "struct VS_OUTPUT0 { float4 p0 : SV_POSITION; float4 v0 : COLOR0; float4 t0 : TEXCOORD0; };\n";
		else
			text += Joined(Lines(vp->sharedDeclarations)); // the pass's own output structure
		text += Joined(Lines(vp->staticDeclarations)) + Joined(Lines(vp->passVertexText[0]));
		GlCompileResult r = GlslangValidateHlsl(text.c_str(), "vert", "RenderPassVS0", !model4);
		EXPECT_TRUE(r.ok) << r.log << text;
	}
}

// Whole effects read by the front end and written as single-file HLSL: both entry points, with the
// statements of their sections, pass glslang's HLSL front end.
TEST(HighLevelPass, EffectEntryPointsWithStatementsPassGlslangHlsl) {
	const std::string lit = "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nVECTOR Light;\n"
	                        "TEXTURE Base;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos = iPos*4WorldViewProj;\n"
	                        "[DIFFUSE]\nd = iNorm|Light;\noDiffuse = d*iDiffuse;\n[MAPPING0]\n"
	                        "oTexture0.xy = iTexture0.xy;\n";
	struct Case {
		const char* what;
		std::string effect;
		bool model4;
	} cases[] = {
	    {"shader and alpha test, HLSL 4",
	     lit + "[SHADER]\nt = Diffuse*Tex0;\nOut = t - Diffuse;\n[RENDER_STATE]\nALPHATEST TRUE\nALPHAFUNC GREATER\n"
	           "ALPHAREF 64\n[END]\n",
	     true},
	    {"shader, HLSL 3", lit + "[SHADER]\nt = Diffuse*Tex0;\nOut = t - Diffuse;\n[END]\n", false},
	    {"texture stages and alpha test, HLSL 4",
	     lit + "[RENDER_STATE]\nTEXTURE[0] Base\nCOLOROP[0] MODULATE\nCOLORARG1[0] TEXTURE\nCOLORARG2[0] DIFFUSE\n"
	           "ALPHAOP[0] MODULATE\nCOLOROP[1] DOT3\nCOLORARG1[1] CURRENT\nCOLORARG2[1] DIFFUSE\nALPHATEST TRUE\n[END]\n",
	     true},
	    {"skinning, HLSL 4",
	     "[VERTEXFORMAT]\nXYZ BLEND\n[DEFINES]\nMATRIX WorldViewProj;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\n"
	     "oPos = iPos*4WorldViewProj;\n[DIFFUSE]\noDiffuse = iWeights;\n[SHADER]\nOut = Diffuse;\n[END]\n",
	     true},
	    {"skinning, HLSL 3",
	     "[VERTEXFORMAT]\nXYZ BLEND\n[DEFINES]\nMATRIX WorldViewProj;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\n"
	     "oPos = iPos*4WorldViewProj;\n[DIFFUSE]\noDiffuse = iWeights;\n[SHADER]\nOut = Diffuse;\n[END]\n",
	     false},
	};
	for (const Case& c : cases) {
		auto vp = NewProgram();
		unsigned flags = 0x2 | 0x42000 | (c.model4 ? 0x80000 : 0);
		ASSERT_TRUE(vp->read_shader(c.effect.c_str(), flags)) << c.what << ": " << vp->errorStatement;
		// The engine's own type names, as a host defines them before it compiles these texts.
		const std::string types = "typedef uint DWORD;\n";
		std::string vertex = types + Take(vp->get_string_mega_vs(0));
		std::string pixel = types + Take(vp->get_string_mega_ps(0));
		GlCompileResult v = GlslangValidateHlsl(vertex.c_str(), "vert", "RenderPassVS0", !c.model4);
		EXPECT_TRUE(v.ok) << c.what << "\n" << v.log << vertex;
		GlCompileResult f = GlslangValidateHlsl(pixel.c_str(), "frag", "RenderPassPS0", !c.model4);
		EXPECT_TRUE(f.ok) << c.what << "\n" << f.log << pixel;
	}
}
