// Texture stages written as fragment statements, checked as text and through real compilers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlTestContext.h"
#include "ProgramTestUtil.h"

namespace {

using Strings = std::vector<std::string>;

// Compiles texture-stage blocks into fragment statements, compares them line by line in each
// dialect, and finally has a whole program built from them accepted by compilers. A test starts
// from Fresh, sets operations and arguments per stage, and Stages passes the block through the
// program and returns the lines. In the expected text r1 and r2 hold a stage's two arguments, r3
// and r4 their copies shifted by a half for the signed operations, and r0 the result that one
// stage leaves for the next. The last test fills pass 0 itself, because it needs the finished
// shader texts and not just the statements.
vpRenderState Fresh() {
	vpRenderState b;
	RS_Reset(&b);
	return b;
}

// Compiles the block as pass 1 into an emptied list, so calls on one program do not add up. A
// failed compile is recorded with EXPECT_TRUE, since the fatal form cannot be used in a function
// that returns a value; the lines are returned either way.
Strings Stages(CVertexProgram& p, const vpRenderState& block) {
	p.rs_blocks[0][1] = block;
	list_empty(p.gl_ps_code[1]);
	EXPECT_TRUE(p.compile_render_state_pixelshader(0, 1, &p.gl_ps_code[1]));
	return Lines(p.gl_ps_code[1]);
}

// Arrays instead of string literals, because a plain char*, as in the maps array of the last test,
// cannot point to a literal.
char base_map[] = "BaseMap";
char detail_map[] = "DetailMap";
char light_map[] = "LightMap";
char bump_map[] = "BumpMap";

TEST(TextureStages, Examples) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.target = 1;
	// With no stage defined, r0 still gets a value, opaque white, so code that reads it afterwards
	// has something to read.
	EXPECT_EQ(Stages(p, Fresh()), Strings{"r0 = vec4(1.0,1.0,1.0,1.0)"});
	p.semicolons = 1;
	p.target = 0; // every line terminated, in the Direct3D-style spelling
	EXPECT_EQ(Stages(p, Fresh()), Strings{"r0 = float4(1.0f,1.0f,1.0f,1.0f);"});
	p.semicolons = 0;
	p.target = 1;

	// Argument 1 is loaded into r1 and argument 2 into r2. The alpha operation has no loads of its
	// own here: SELECTARG1 takes r1.w from the texture already fetched for the colour.
	vpRenderState b = Fresh();
	b.Texture[0] = base_map;
	b.ColorOp[0] = RS_MODULATE;
	b.ColorArg1[0] = RS_TEXTURE;
	b.ColorArg2[0] = RS_DIFFUSE;
	b.AlphaOp[0] = RS_SELECTARG1;
	EXPECT_EQ(Stages(p, b), (Strings{"r1 = texture2D(BaseMap, gl_TexCoord[0].xy)", "r2 = gl_Color",
	                                 "r0.xyz = r1.xyz * r2.xyz", "r0.w = r1.w"}));

	// Loads go by kind: a texture in argument 2 comes before diffuse in argument 1.
	b = Fresh();
	b.Texture[0] = base_map;
	// Only the order of the loads changes, not the registers: the texture is fetched first but
	// still lands in r2 as argument 2.
	b.ColorOp[0] = RS_ADD;
	b.ColorArg1[0] = RS_SPECULAR;
	b.ColorArg2[0] = RS_TEXTURE;
	b.AlphaOp[0] = RS_DISABLE;
	EXPECT_EQ(Stages(p, b), (Strings{"r2 = texture2D(BaseMap, gl_TexCoord[0].xy)", "r1 = gl_SecondaryColor",
	                                 "r0.xyz = r1.xyz + r2.xyz", "r0.w = 1.0"}));

	// Stage 1 undefined is skipped, stage 2 still runs; CURRENT loads nothing in stage 0 and r0 later;
	// DISABLE writes alpha 1 only in stage 0.
	b = Fresh();
	b.ColorOp[0] = RS_SELECTARG1;
	b.ColorArg1[0] = RS_CURRENT;
	b.ColorArg2[0] = RS_DIFFUSE;
	b.ColorOp[2] = RS_MODULATE2X;
	b.ColorArg1[2] = RS_CURRENT;
	b.ColorArg2[2] = RS_TEXTURE;
	b.Texture[2] = light_map;
	b.AlphaOp[2] = RS_DISABLE;
	// An undefined colour operation drops the whole stage, so the MODULATE set for its alpha gives
	// no line.
	b.ColorOp[3] = RS_UNDEFINED;
	b.AlphaOp[3] = RS_MODULATE;
	EXPECT_EQ(Stages(p, b), (Strings{"r2 = gl_Color", "r0.xyz = r1.xyz", "r2 = texture2D(LightMap, gl_TexCoord[2].xy)",
	                                 "r1 = r0", "r0.xyz = 2.0 * r1.xyz * r2.xyz"}));

	// The three signed forms and the stage-3 alpha from the pass's own block.
	b = Fresh();
	// Only stage 0 names arguments. The later stages load nothing and work on the r1 and r2 it
	// left, but each signed stage computes r3 and r4 anew. Stage 0 has no alpha operation and so
	// no r0.w line.
	b.ColorOp[0] = RS_DOT3;
	b.ColorArg1[0] = RS_DIFFUSE;
	b.ColorArg2[0] = RS_SPECULAR;
	b.ColorOp[1] = RS_ADDSIGNED;
	b.ColorOp[2] = RS_ADDSIGNED2X;
	b.ColorOp[3] = RS_SUBTRACT;
	b.AlphaOp[3] = RS_SUBTRACT;
	b.AlphaOp[1] = RS_ADD;
	b.AlphaOp[2] = RS_SELECTARG2;
	// The fourth component is 0.0, so the shift by a half touches the colour and leaves alpha
	// alone.
	const std::string half = "vec4(0.5,0.5,0.5,0.0)";
	EXPECT_EQ(
	    Stages(p, b),
	    (Strings{"r1 = gl_Color", "r2 = gl_SecondaryColor", "r3 = r1 - " + half, "r4 = r2 - " + half,
	             "r0.x = 2.0 * dot(r3.xyz,r4.xyz)", "r0.xyz = r0.xxx", "r3 = r1 - " + half, "r4 = r2 - " + half,
	             "r0.xyz = r3.xyz + r4.xyz", "r0.w = r1.w + r2.w", "r3 = r1 - " + half, "r4 = r2 - " + half,
	             "r0.xyz = 2.0 * (r3.xyz + r4.xyz)", "r0.w = r2.w", "r0.xyz = r1.xyz - r2.xyz", "r0.w = r1.w - r2.w"}));

	// Operations without a line, and a texture stage without a sampler name.
	b = Fresh();
	// The colour operation writes no statement, yet the stage is not skipped: its texture load and
	// its alpha line still appear.
	b.ColorOp[0] = RS_BUMPENVMAPPING;
	b.ColorArg1[0] = RS_TEXTURE;
	b.AlphaOp[0] = RS_MODULATE;
	EXPECT_EQ(Stages(p, b), (Strings{"r1 = texture2D(0, gl_TexCoord[0].xy)", "r0.w = r1.w * r2.w"}));
}

// The same stages in the spelling of each fragment dialect they are written for.
TEST(TextureStages, FormsPerTarget) {
	// All four cases describe the same two stages. What differs is the constructor and number
	// suffix, the prefix of the inputs and the way a texture is sampled.
	struct Case {
		int target, metal, native;
		Strings lines;
	} cases[] = {
	    {1, 0, 0, {"r1 = texture2D(BaseMap, gl_TexCoord[0].xy)", "r2 = gl_Color", "r0.xyz = r1.xyz * r2.xyz",
	               "r0.w = 1.0", "r1 = gl_SecondaryColor", "r2 = r0", "r3 = r1 - vec4(0.5,0.5,0.5,0.0)",
	               "r4 = r2 - vec4(0.5,0.5,0.5,0.0)", "r0.x = 2.0 * dot(r3.xyz,r4.xyz)", "r0.xyz = r0.xxx"}},
	    // the effect-file form samples through the header's sampler of the texture's table slot
	    {0, 0, 0, {"r1 = tex2D(s2, i.t0.xy)", "r2 = i.v0", "r0.xyz = r1.xyz * r2.xyz", "r0.w = 1.0f",
	               "r1 = i.v1", "r2 = r0", "r3 = r1 - float4(0.5f,0.5f,0.5f,0.0f)",
	               "r4 = r2 - float4(0.5f,0.5f,0.5f,0.0f)", "r0.x = 2.0f * dot(r3.xyz,r4.xyz)", "r0.xyz = r0.xxx"}},
	    {0, 0, 1, {"r1 = BaseMap.Sample(smp, i.t0.xy)", "r2 = i.v0", "r0.xyz = r1.xyz * r2.xyz", "r0.w = 1.0f",
	               "r1 = i.v1", "r2 = r0", "r3 = r1 - float4(0.5f,0.5f,0.5f,0.0f)",
	               "r4 = r2 - float4(0.5f,0.5f,0.5f,0.0f)", "r0.x = 2.0f * dot(r3.xyz,r4.xyz)", "r0.xyz = r0.xxx"}},
	    {0, 1, 1, {"r1 = BaseMap.sample(texsampler0, pixel.t0.xy)", "r2 = pixel.v0", "r0.xyz = r1.xyz * r2.xyz",
	               "r0.w = 1.0f", "r1 = pixel.v1", "r2 = r0", "r3 = r1 - float4(0.5f,0.5f,0.5f,0.0f)",
	               "r4 = r2 - float4(0.5f,0.5f,0.5f,0.0f)", "r0.x = 2.0f * dot(r3.xyz,r4.xyz)", "r0.xyz = r0.xxx"}},
	};
	for (const Case& c : cases) {
		// A new program for each case, so no setting or texture slot carries over.
		auto program = NewProgram();
		CVertexProgram& p = *program;
		p.target = c.target;
		p.metal = c.metal;
		p.native_text = static_cast<unsigned char>(c.native);
		// Slot 2 is what makes the effect-file form sample s2, while the other forms use the name
		// itself. Eight bytes just hold the seven letters and the end mark, and a count of 3 takes
		// in slots 0 to 2.
		p.textures[2] = new char[8];
		snprintf(p.textures[2], 8, "%s", "BaseMap");
		p.texture_count = 3;
		vpRenderState b = Fresh();
		b.Texture[0] = base_map;
		b.ColorOp[0] = RS_MODULATE;
		b.ColorArg1[0] = RS_TEXTURE;
		b.ColorArg2[0] = RS_DIFFUSE;
		b.AlphaOp[0] = RS_DISABLE;
		// CURRENT in stage 1 becomes r2 = r0, which feeds the product of stage 0 into the dot
		// product. No alpha operation is set, so r0.w keeps the 1.0 from stage 0.
		b.ColorOp[1] = RS_DOT3;
		b.ColorArg1[1] = RS_SPECULAR;
		b.ColorArg2[1] = RS_CURRENT;
		EXPECT_EQ(Stages(p, b), c.lines) << c.target << c.metal << c.native;
	}
}

// A four-stage set-up, completed into a fragment program, compiles with the reference compiler
// and links with a vertex program in Mesa.
TEST(TextureStages, FragmentCodeCompiles) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	p.target = 1;
	p.high_level = 1;
	p.uses_pixel_shader = 1;
	vpRenderState b = Fresh();
	char* maps[4] = {base_map, detail_map, light_map, bump_map};
	// Read the four tables by column: stage 1 is ADDSIGNED of CURRENT and TEXTURE with alpha from
	// argument 1. Each stage after the first has CURRENT as one argument, so the result of every
	// stage reaches the end.
	const int ops[4] = {RS_MODULATE, RS_ADDSIGNED, RS_DOT3, RS_MODULATE2X};
	const int arg1[4] = {RS_TEXTURE, RS_CURRENT, RS_TEXTURE, RS_CURRENT};
	const int arg2[4] = {RS_DIFFUSE, RS_TEXTURE, RS_CURRENT, RS_TEXTURE};
	const int alpha[4] = {RS_MODULATE, RS_SELECTARG1, RS_ADD, RS_SUBTRACT};
	for (int k = 0; k < 4; k++) {
		b.Texture[k] = maps[k];
		b.ColorOp[k] = ops[k];
		b.ColorArg1[k] = arg1[k];
		b.ColorArg2[k] = arg2[k];
		b.AlphaOp[k] = alpha[k];
	}
	p.rs_blocks[0][0] = b;
	// The stage compiler writes statements only. The samplers and the registers r0 to r4 they use
	// must be declared here, or the fragment would not compile.
	for (const char* name : {"BaseMap", "DetailMap", "LightMap", "BumpMap"})
		p.AddInst2(&p.gl_ps_decl, (std::string("uniform sampler2D ") + name + ";").c_str());
	p.AddInst2(&p.gl_ps_temps, "vec4 r0, r1, r2, r3, r4;");
	ASSERT_TRUE(p.compile_render_state_pixelshader(0, 0, &p.gl_ps_code[0]));
	// This has to follow the stage lines, as r0 is final only after stage 3.
	p.AddInst2(&p.gl_ps_code[0], "gl_FragColor = r0");
	p.AddInst2(&p.gl_vs_code[0], "gl_Position = gl_ModelViewProjectionMatrix * VertexPosition");
	// The fragment reads gl_TexCoord[0] to [3], one per stage, and gl_Color for the diffuse
	// argument of stage 0, so the vertex program writes those four and gl_FrontColor.
	for (int k = 0; k < 4; k++) {
		std::string line = "gl_TexCoord[" + std::to_string(k) + "] = gl_MultiTexCoord" + std::to_string(k);
		p.AddInst2(&p.gl_vs_code[0], line.c_str());
	}
	p.AddInst2(&p.gl_vs_code[0], "gl_FrontColor = vec4(1.0)");

	std::string vertex = Take(p.get_string_vsh(0));
	std::string fragment = Take(p.get_string_psh(0));
	// This check stands before REQUIRE_GL, so it does not depend on a GL context being there. The
	// shader text is added to the message, so a failure shows what was compiled.
	GlCompileResult reference = GlslangValidate(fragment.c_str(), "frag");
	EXPECT_TRUE(reference.ok) << reference.log << fragment;
	REQUIRE_GL();
	GlCompileResult mesa = GlCompileAndLink(vertex.c_str(), fragment.c_str());
	EXPECT_TRUE(mesa.ok) << mesa.log << vertex << fragment;
}

} // namespace
