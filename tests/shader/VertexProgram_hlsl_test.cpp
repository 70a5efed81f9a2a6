// Single-file HLSL texts: a hand-filled translation compiled by glslang's HLSL front end for both
// entry points, and the exact blocks of the declarations.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ProgramTestUtil.h"

namespace {

using Lines_t = std::vector<std::string>;

// Removes indentation so the expected blocks need none; a line of blanks becomes empty. Text after
// the last newline is dropped: "  a\n\nb" gives "a" and an empty line, without b.
Lines_t SplitLines(const std::string& text) {
	Lines_t lines;
	size_t start = 0;
	for (size_t i = 0; i < text.size(); i++)
		if (text[i] == '\n') {
			std::string l = text.substr(start, i - start);
			size_t first = l.find_first_not_of(' ');
			lines.push_back(first == std::string::npos ? "" : l.substr(first));
			start = i + 1;
		}
	return lines;
}

// glslang's HLSL front end as the reference compiler. The effect compiler knows DWORD as a type;
// glslang does not, so it is given as uint.
bool HlslCompiles(const std::string& text, const char* stage, const char* entry, std::string& log) {
	// mkstemp writes the final name over the X characters, so this must be a writable array and
	// not a pointer to a literal.
	char path[] = "/tmp/hlsl_test_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) return false;
	// A short write counts as failure, otherwise the compiler would judge a truncated text.
	bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
	close(fd);
	// The file name has no extension to tell the stage, so -S passes it; -D selects HLSL and -e
	// the entry function. Errors are sent to standard output because popen reads only that.
	std::string command = std::string("glslangValidator -D -V -DDWORD=uint -S ") + stage + " -e " + entry + " " +
						  path + " -o /dev/null 2>&1";
	FILE* pipe = written ? popen(command.c_str(), "r") : nullptr;
	bool ok = false;
	if (pipe) {
		char buffer[512];
		while (fgets(buffer, sizeof buffer, pipe)) log += buffer;
		// The output is read to its end before closing. Only a normal exit with status 0 counts,
		// so a missing compiler, which the shell reports as 127, fails the test and does not skip
		// it.
		int status = pclose(pipe);
		ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
	// Reached whether or not the write and the start of the compiler succeeded, so no temporary
	// file is left behind.
	unlink(path);
	return ok;
}

// A pass as the front end would leave it for the high-level Direct3D target: constants with and
// without values, a vertex texture, blending, two pixel textures and vectors, and entry functions.
void FillTranslation(CVertexProgram& p, bool native) {
	p.high_level = 1;
	p.model3 = 1;
	p.native_text = native;
	p.blend = 1;
	// These bits declare v0, v1, v2, v3 and v7, just the members the entry function below reads.
	// The pass flags in the next line are 0x54 and give p0, v0 and t0 to both stages.
	p.header_flags = 0x4 | 0x8 | 0x40 | 0x8000;
	p.pass_flags[0] = 0x4 | 0x10 | 0x40;
	ASSERT_TRUE(p.new_constant("WorldViewProj", 1));
	ASSERT_TRUE(p.new_constant("Bones", 1, 4));
	ASSERT_TRUE(p.new_constant("Lights", 2, 3));
	ASSERT_TRUE(p.new_constant("Up", 2));
	p.set_translate_constant("Up", "0, 1, 0, 0");
	// Has a value but is never marked as used, so it must not show up in the text.
	ASSERT_TRUE(p.new_constant("trigo_cst2", 2));
	p.set_translate_constant("trigo_cst2", "0.5, 0.25, 0.125, 1");
	p.new_vs_texture("HeightMap");
	p.new_texture("Diffuse");
	p.new_texture("Detail");
	p.new_psvector("Tint");
	p.new_psvector("Fog");
	int k = p.new_ps_constant("Half");
	ASSERT_GE(k, 0);
	p.set_translate_ps_constant("Half", "0.5, 0.5, 0.5, 1");
	p.ps_input_used = 1;
	// HLSL wants a function declared before its call, so vs_funcs has to come out ahead of
	// vs_code, which calls Lit. The body reads an array from the buffer and a static constant,
	// which tests both kinds of declaration.
	Fill(p, p.vs_funcs[0], {"float4 Lit(float3 n)", "{", "return float4(n, 1) * Lights[1] + Up;", "}"});
	// The native form declares no v2, so the indices are set from constants there. Reading i.v2
	// would not compile.
	Fill(p, p.vs_code[0],
		 {"VS_OUTPUT0 RenderPassVS0(VS_INPUT i)", "{", "VS_OUTPUT0 o;", "Weights = i.v1;",
		  native ? "WInd = int4(0, 1, 2, 3);" : "WInd = int4(i.v2, 0, 0, 0);",
		  "o.p0 = mul(i.v0, mul(Bones[WInd.x], WorldViewProj)) * Weights.x;",
		  "o.p0 += HeightMap.SampleLevel(smpvs, i.v7, 0);", "o.v0 = Lit(i.v3);", "o.t0 = float4(i.v7, 0, 0);",
		  "return o;", "}"});
	Fill(p, p.ps_funcs[0], {"float4 Shade(float4 c)", "{", "return c * Tint + Fog * Half;", "}"});
	Fill(p, p.ps_code[0],
		 {"PS_OUTPUT RenderPassPS0(VS_OUTPUT0 i)", "{", "PS_OUTPUT o;", "iv0 = i.v0;", "it0 = i.t0;",
		  "o.Out = Shade(Diffuse.Sample(smp, it0.xy) * Detail.Sample(smp, it0.xy) * iv0);", "return o;", "}"});
}

TEST(VertexProgramHlsl, BothEntryPointsCompile) {
	// Runs the same translation in both forms, because native_text changes semantics and inputs
	// but not the entry names.
	for (bool native : {false, true}) {
		SCOPED_TRACE(native);
		auto p = NewProgram();
		FillTranslation(*p, native);
		std::string vs = Take(p->get_string_mega_vs(0));
		std::string ps = Take(p->get_string_mega_ps(0));
		std::string log;
		EXPECT_TRUE(HlslCompiles(vs, "vert", "RenderPassVS0", log)) << log << "\n" << vs;
		// HlslCompiles appends to the log, so it is cleared to keep the vertex messages out of a
		// pixel failure.
		log.clear();
		EXPECT_TRUE(HlslCompiles(ps, "frag", "RenderPassPS0", log)) << log << "\n" << ps;
		EXPECT_EQ(vs.find('%'), std::string::npos);
		EXPECT_EQ(vs.find("BLENDINDICES") == std::string::npos, native); // no indices in the native form
		EXPECT_NE(vs.find(native ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;"), std::string::npos);
		EXPECT_EQ(vs.back(), '\n');
	}
}

TEST(VertexProgramHlsl, VertexDeclarations) {
	auto p = NewProgram();
	FillTranslation(*p, false);
	Lines_t lines = SplitLines(Take(p->get_string_mega_vs(0)));
	// WorldViewProj, Bones and Lights have no values and fill the buffer, while Up has one and
	// becomes a static. With the vertex texture, its sampler and the empty lines this makes
	// thirteen.
	Lines_t head(lines.begin(), lines.begin() + 13);
	// a constant with a value is a static, never in the buffer; an unused built-in is left out
	EXPECT_EQ(head, (Lines_t{"cbuffer vs_constants : register(b0)", "{", "float4x4 WorldViewProj;",
							 "float4x4 Bones[4];", "float4 Lights[3];", "};", "", "static const float4 Up = { 0, 1, 0, 0 };",
							 "", "Texture2D HeightMap : register(t0);", "", "SamplerState smpvs : register(s0);", ""}));

	// Without vertex textures and statics, three empty lines follow the buffer.
	auto bare = NewProgram();
	// The flags ask for the morph layout with its two shapes. The one constant is an unused
	// built-in, so the buffer stays empty: three lines for it, three empty ones, two to open the
	// structure and six members make fourteen.
	bare->header_flags = 0x20000 | 0x4;
	ASSERT_TRUE(bare->new_constant("trigo_cst2", 2));
	bare->set_translate_constant("trigo_cst2", "1, 1, 1, 1");
	Lines_t b = SplitLines(Take(bare->get_string_mega_vs(0)));
	EXPECT_EQ(Lines_t(b.begin(), b.begin() + 14),
			  (Lines_t{"cbuffer vs_constants : register(b0)", "{", "};", "", "", "", "struct VS_INPUT", "{",
					   "float4 v0 : POSITION0;", "float3 v3 : NORMAL0;", "float2 v7 : TEXCOORD0;",
					   "float4 v1 : POSITION1;", "float3 v4 : NORMAL1;", "float2 v8 : TEXCOORD1;"}));

	// Without model 2 only the first 96 registers are examined.
	auto low = NewProgram();
	// Filler covers registers 0 to 95, which puts Late on 96, the first one outside the limit.
	ASSERT_TRUE(low->new_constant("Filler", 2, 96));
	ASSERT_TRUE(low->new_constant("Late", 2));
	std::string text = Take(low->get_string_mega_vs(0));
	EXPECT_NE(text.find("float4 Filler[96];"), std::string::npos);
	EXPECT_EQ(text.find("Late"), std::string::npos);
	// The same program is asked for its text again, so building a text must not use up the
	// constants.
	low->high_level = 1;
	EXPECT_NE(Take(low->get_string_mega_vs(0)).find("float4 Late;"), std::string::npos);
}

TEST(VertexProgramHlsl, PixelDeclarations) {
	auto p = NewProgram();
	FillTranslation(*p, false);
	p->depth_technique = 1;
	Lines_t lines = SplitLines(Take(p->get_string_mega_ps(0)));
	// The 29 lines end with the static input copies. Half has a value and therefore stands among
	// the statics and not in ps_constants beside Tint and Fog.
	Lines_t head(lines.begin(), lines.begin() + 29);
	EXPECT_EQ(head, (Lines_t{"cbuffer ps_constants : register(b0)", "{", "float4 Tint;", "float4 Fog;", "};", "",
							 "Texture2D Diffuse : register(t0);", "Texture2D Detail : register(t1);", "",
							 "struct PS_OUTPUT", "{", "float4 Out : SV_Target;", "float Depth : SV_Depth;", "};", "",
							 "struct VS_OUTPUT0", "{", "float4 p0 : POSITION;", "float4 v0 : COLOR0;",
							 "float4 t0 : TEXCOORD0;", "};", "", "SamplerState smp : register(s0);", "",
							 "static const float4  Half = { 0.5, 0.5, 0.5, 1 };", "", "static float4 it0;",
							 "static float4 iv0;", "static float4 ip0;"}));

	auto q = NewProgram();
	q->depth_technique = 1;
	// zerocinq is a built-in, so its value alone does not bring it into the text. It appears
	// further down, once entry 5 of pass 0 is marked as used.
	int z = q->new_ps_constant("zerocinq");
	q->set_translate_ps_constant("zerocinq", "0, 0.5, 0, 0");
	ASSERT_GE(z, 0);
	std::string text = Take(q->get_string_mega_ps(0));
	Lines_t l = SplitLines(text);
	EXPECT_EQ(l[0], ""); // no vectors: the texture block (here empty) comes first
	EXPECT_EQ(text.find("zerocinq"), std::string::npos);
	EXPECT_NE(text.find("static float4 ip0;"), std::string::npos);
	EXPECT_EQ(text.find("static float4 iv0;"), std::string::npos);
	q->builtin_used[0][5] = 1;
	EXPECT_NE(Take(q->get_string_mega_ps(0)).find("static const float4  zerocinq = { 0, 0.5, 0, 0 };"),
			  std::string::npos);
}

TEST(VertexProgramHlsl, TooLongValueFailsInsteadOfOverflowing) {
	auto p = NewProgram();
	p->high_level = 1;
	ASSERT_TRUE(p->new_constant("K", 2));
	// Setting the 400 characters raises no complaint here. The failure is expected while the text
	// is built, where err_syntax reports it and the line is left out whole.
	std::string value(400, '1');
	p->set_translate_constant("K", value.c_str());
	std::string text = Take(p->get_string_mega_vs(0));
	EXPECT_EQ(p->err_syntax, 1);
	EXPECT_EQ(text.find("1111"), std::string::npos);
}

} // namespace
