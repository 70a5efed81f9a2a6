// Tests of the Metal wrappers of a pass: golden texts of the vertex plain and structure forms and of
// the fragment plain, structure and render-state forms, the texture numbering of each, and the
// structural checks a Metal compiler would make first (balanced brackets, no format specifier left,
// every declared texture bound).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "CompilerTestUtil.h"
#include "shader/EffectReader.h"
#include "shader/RenderState.h"

namespace {

using Strings = std::vector<std::string>;

// The golden texts compare leading blanks too. In the plain and structure fragment forms the
// texture lines are indented by 29 and the sampler lines by 32, while the render-state form uses
// 32 for both, so the two macros can't be exchanged.
#define P32 "                                "
#define P29 "                             "

// Makes a writable heap copy, terminator included, because the name and value slots hold char* and
// can't take a literal. The tests keep no pointer to the copy and don't delete it, so use it for
// slots of the program. A render-state block only borrows its names and gets a static array
// instead.
char* Name(const char* text) {
	char* copy = new char[strlen(text) + 1];
	strcpy(copy, text);
	return copy;
}

// Gives each test a program whose expected text depends on nothing but what the test sets. Both
// the global RS and the program's own blocks are reset, since an alpha test left on in either
// could add discard lines to a fragment that doesn't expect them.
std::unique_ptr<CVertexProgram> Metal() {
	RS_Reset(&RS);
	auto vp = ProgramFor(Target::Metal);
	for (auto& blocks : vp->rs_blocks)
		for (vpRenderState& block : blocks) RS_Reset(&block);
	// The alpha-test lines print this text followed by a semicolon, so it is stored without one.
	// Going through "%s" keeps the copy within the field.
	snprintf(vp->discardText, sizeof vp->discardText, "%s", "discard_fragment()");
	return vp;
}

// As the front end runs a pass: the program header (which names the Metal inputs) before pass 0.
void RunPass(CVertexProgram* vp, const EffectPass& pass) {
	// The vertex format is read here, so a test has to set its flags, such as 0x20000 for the
	// second vertex stream, before it calls RunPass. The first argument stays 0 even when the pass
	// under test is 1 or 2.
	vp->header_open_vsh(0, unsigned(vp->vertexFormat | 2), unsigned(pass.sectionMask));
	compile_pass_high_level(vp, pass);
}

// The mask and the section texts are set independently: a bit in the mask doesn't fill a text, and
// a test that wants statements has to assign p.texts itself. The pass number ends up in the
// generated names and picks the slot of passVertexText or passPixelText to read.
EffectPass PassOf(int pass, int mask) {
	EffectPass p;
	p.pass = pass;
	p.sectionMask = mask;
	p.techniqueWord = 8;
	return p;
}

// The count is clamped to the number of lines, so a text that came out too short fails the
// comparison and prints what there is, instead of moving the iterator past the end.
Strings Head(const Strings& lines, size_t n) {
	return Strings(lines.begin(), lines.begin() + long(std::min(n, lines.size())));
}

// Clamped like Head. An empty last line counts as a line, which is why the expected tails of the
// plain and render-state fragments end in "" after the closing brace, while those of the structure
// forms end with the brace.
Strings Tail(const Strings& lines, size_t n) {
	return Strings(lines.end() - long(std::min(n, lines.size())), lines.end());
}

// What a Metal compiler would reject before anything else.
void ExpectWellFormed(const Strings& lines, const char* what) {
	// The lines are joined before counting because a parameter list opens on one line and closes
	// several lines later.
	std::string all = Joined(lines);
	int round = 0, square = 0, curly = 0;
	for (char c : all) {
		round += c == '(' ? 1 : c == ')' ? -1 : 0;
		square += c == '[' ? 1 : c == ']' ? -1 : 0;
		curly += c == '{' ? 1 : c == '}' ? -1 : 0;
		// The running count catches a closing bracket that comes too early. With ")(" the count
		// goes to -1 and back to 0, so the final comparison with 0 alone would accept it. A failed
		// ASSERT leaves this helper only; the calling test goes on.
		ASSERT_GE(round, 0) << what << "\n" << all;
		ASSERT_GE(square, 0) << what << "\n" << all;
		ASSERT_GE(curly, 0) << what << "\n" << all;
	}
	EXPECT_EQ(round, 0) << what << "\n" << all;
	EXPECT_EQ(square, 0) << what << "\n" << all;
	EXPECT_EQ(curly, 0) << what << "\n" << all;
	// A percent sign anywhere counts as an unexpanded format, so a shader text that uses the
	// modulo operator can't be passed through this check.
	EXPECT_EQ(all.find('%'), std::string::npos) << what << "\n" << all;
}

// Every texture2d parameter of an entry function has its own binding, numbered 0, 1, 2 ...
void ExpectTexturesBound(const Strings& lines, const std::vector<std::string>& names, const char* what) {
	int number = 0;
	for (const std::string& name : names) {
		// The number follows the position in the list given, not the texture slot. The comma is
		// part of the searched text because a sampler or another parameter has to follow the
		// texture. The vertex structure form numbers by slot, so a gap between its slots would
		// fail here; that case is compared through its golden tail instead.
		std::string parameter = "texture2d<float> " + name + "[[texture(" + std::to_string(number++) + ")]],";
		bool found = false;
		for (const std::string& l : lines)
			if (l.find(parameter) != std::string::npos) found = true;
		EXPECT_TRUE(found) << what << ": " << parameter;
	}
}

} // namespace

// The plain vertex form: the statements become the body of one vertex function.
TEST(MetalVertex, WorkedExamplePlainForm) {
	auto vp = Metal();
	// The name is written straight into its slot, so the count has to be raised by hand as well.
	vp->vertexTextureNames[0] = Name("tex");
	vp->vertexTextureCount = 1;
	vp->new_constant("lightdir", 2);
	vp->new_constant("fixed", 2);
	// The index is that of the register taken last, so this line has to come straight after the
	// new_constant call for "fixed". Moved above it, the value would land on lightdir, whose
	// define would then be the one to go missing.
	vp->vertexConstantValues[vp->vertexRegisterCount - 1] = Name("1.0f,2.0f,3.0f,4.0f"); // a value: no define
	EffectPass p = PassOf(0, 0x4 | 0x10);
	p.texts[SECTION_POSITION] = "oPos=iPos";
	p.texts[SECTION_DIFFUSE] = "oDiffuse=lightdir;";
	RunPass(vp.get(), p);
	Strings lines = Lines(vp->passVertexText[0]);
	ASSERT_GE(lines.size(), 18u);
	EXPECT_EQ(Head(lines, 13),
	          (Strings{"vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT *vertex_array[[buffer(0)]],",
	                   P32 "constant constants_t& constants[[ buffer(1) ]],", P32 "texture2d<float> tex[[texture(0)]],",
	                   P32 "sampler s0[[sampler(0)]],", P32 "unsigned int vid[[ vertex_id ]])", "{",
	                   "#define indexed vertex_array[vid]", "#define lightdir constants.lightdir", "", "VS_OUTPUT0 o;",
	                   "", "", ""}));
	// The clamp belongs after the statements, since it works on what they wrote to the diffuse
	// output, and before the return.
	EXPECT_EQ(Tail(lines, 4), (Strings{"", "o.v0 = clamp( o.v0, 0.0f, 1.0f);", "return o;", "}"}));
	// 13 lines of head, 2 statements and 4 lines of tail make 19, so an extra line between the
	// compared ends would be noticed.
	EXPECT_EQ(lines.size(), 19u);                             // the two statements between
	// These nine lines run from the signature to the blank line after the defines. The output
	// variable and the statements are not among them.
	EXPECT_EQ(Lines(vp->passVertexEntry[0]), Head(lines, 9)); // the entry keeps its lines
	ExpectWellFormed(lines, "plain vertex");
	ExpectTexturesBound(lines, {"tex"}, "plain vertex");
}

TEST(MetalVertex, PlainFormWithMorphAndSkinning) {
	auto vp = Metal();
	// This flag splits the vertex into VS_INPUT1 and VS_INPUT2. The second stream takes buffer 1,
	// so the constants move from buffer 1 to buffer 2, and indexed2 is defined beside indexed.
	vp->vertexFormat |= 0x20000;
	// Blending brings in the declarations of WInd and Weights and the decode looked for below.
	vp->blendInput = 1;
	RunPass(vp.get(), PassOf(1, 0x4));
	Strings lines = Lines(vp->passVertexText[1]);
	EXPECT_EQ(Head(lines, 11),
	          (Strings{"vertex VS_OUTPUT1 RenderPassVS1(const device VS_INPUT1 *vertex_array[[buffer(0)]],",
	                   P32 "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],",
	                   P32 "constant constants_t& constants[[ buffer(2) ]],", P32 "sampler s0[[sampler(0)]],",
	                   P32 "unsigned int vid[[ vertex_id ]])", "{", "#define indexed vertex_array[vid]",
	                   "#define indexed2 vertex_array2[vid]", "", "int4 WInd;", "float4 Weights;"}));
	// The packed-weights decode reads the vertex through indexed; no statics outside the function.
	EXPECT_NE(std::find(lines.begin(), lines.end(), "float4 IWeights = indexed.v1;"), lines.end());
	for (const std::string& l : Lines(vp->staticDeclarations)) EXPECT_EQ(l.find("static"), std::string::npos) << l;
	EXPECT_EQ(Tail(lines, 2), (Strings{"return o;", "}"}));
	ExpectWellFormed(lines, "morph vertex");
}

// The structure form, taken in a pass without functions of its own because an earlier pass had
// some: the structure holds no function, and main is the statements' body.
TEST(MetalVertex, StructureForms) {
	// The two flags are switched together: the first case is the shortest structure, the second
	// has both vertex streams and textures. The heads leave out the define of the matrix M, which
	// the loop adds to both.
	struct Case {
		bool morph, textures;
		Strings head, tail;
	} cases[] = {
	    {false,
	     false,
	     {"struct VertexShader2", "{", "constant constants_t &cb;", "", "sampler s0;", "#define lightdir cb.lightdir",
	      "", "thread VS_INPUT &indexed;", "", "VertexShader2(thread VS_INPUT &v,constant constants_t& c) :",
	      "indexed(v),", "cb(c)", "{", "};", "", "", "VS_OUTPUT2 main()", "{", "VS_OUTPUT2 o;"},
	     {"return o;", "}", "};", "",
	      "vertex VS_OUTPUT2 RenderPassVS2(const device VS_INPUT *vertex_array[[buffer(0)]],",
	      P32 "constant constants_t& constants[[ buffer(1) ]],", P32 "unsigned int vid[[ vertex_id ]])", "{",
	      "VS_INPUT vert(vertex_array[vid]);", "VertexShader2 vs(vert,constants);", "return vs.main();", "}"}},
	    {true,
	     true,
	     {"struct VertexShader2",
	      "{",
	      "constant constants_t &cb;",
	      "",
	      "texture2d<float> height;",
	      "texture2d<float> detail;",
	      "sampler s0;",
	      "#define lightdir cb.lightdir",
	      "",
	      "thread VS_INPUT1 &indexed;",
	      "thread VS_INPUT2 &indexed2;",
	      "",
	      "VertexShader2(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c,",
	      "thread texture2d<float>& tex0,",
	      "thread texture2d<float>& tex2,",
	      "thread sampler& smp0) :",
	      "indexed(v),",
	      "indexed2(v2),",
	      "cb(c),",
	      "height(tex0),",
	      "detail(tex2),",
	      "s0(smp0)",
	      "{",
	      "};",
	      "",
	      "",
	      "VS_OUTPUT2 main()",
	      "{",
	      "VS_OUTPUT2 o;"},
	     {"return o;",
	      "}",
	      "};",
	      "",
	      "vertex VS_OUTPUT2 RenderPassVS2(const device VS_INPUT1 *vertex_array[[buffer(0)]],",
	      P32 "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],",
	      P32 "constant constants_t& constants[[ buffer(2) ]],",
	      P32 "texture2d<float> height[[texture(0)]],",
	      P32 "texture2d<float> detail[[texture(2)]],",
	      P32 "sampler texsampler0[[sampler(1)]],",
	      P32 "unsigned int vid[[ vertex_id ]])",
	      "{",
	      "VS_INPUT1 vert(vertex_array[vid]);",
	      "VS_INPUT2 vert2(vertex_array2[vid]);",
	      "VertexShader2 vs(vert,vert2,constants,",
	      "height,",
	      "detail,",
	      "texsampler0);",
	      "return vs.main();",
	      "}"}},
	};
	for (const Case& c : cases) {
		auto vp = Metal();
		// A count above zero is enough to choose the structure form, even though this pass brings
		// no function text. The other vertex tests leave it alone and get the plain form.
		vp->vertexFunctionCount = 1; // declared by an earlier pass
		if (c.morph) vp->vertexFormat |= 0x20000;
		if (c.textures) {
			// slot 1 is unnamed: the structure form numbers textures by their slot
			vp->vertexTextureNames[0] = Name("height");
			vp->vertexTextureNames[2] = Name("detail");
			// The count reaches past the highest named slot, 2 + 1 = 3, although only two names
			// exist. The gap stays visible in the expected text: the constructor takes tex0 and
			// tex2, and the entry binds texture(0) and texture(2).
			vp->vertexTextureCount = 3;
		}
		vp->new_constant("lightdir", 2);
		vp->new_constant("M", 1);
		EffectPass p = PassOf(2, 0x4);
		p.texts[SECTION_POSITION] = "oPos=iPos";
		RunPass(vp.get(), p);
		Strings lines = Lines(vp->passVertexText[2]);
		// A copy, because the case is const. The define of M goes right behind that of lightdir,
		// in the order of the two new_constant calls. Each head has to contain the lightdir line:
		// without it the search would return the end and the + 1 would step past it.
		Strings head = c.head;
		// the matrix uniform gets the same define as the vector
		head.insert(std::find(head.begin(), head.end(), "#define lightdir cb.lightdir") + 1, "#define M cb.M");
		EXPECT_EQ(Head(lines, head.size()), head) << c.morph;
		EXPECT_EQ(Tail(lines, c.tail.size()), c.tail) << c.morph;
		ExpectWellFormed(lines, "structure vertex");
		// The flags are cast to int so that they print as numbers, whatever small type they have.
		EXPECT_FALSE(AnyError(*vp)) << vp->errorStatement << " " << vp->unknownName << int(vp->syntaxError)
		                            << int(vp->undefinedName) << int(vp->modifierError);
	}
}

TEST(MetalPixel, PlainFormHeads) {
	struct Case {
		// The depth flag decides the entry's return type and its last statement together: without
		// depth it returns float4 and hands back o.Out, with depth it returns PS_OUTPUT and hands
		// back the whole o.
		bool textures, vectors, depth;
		Strings head;
		const char* last;
	} cases[] = {
	    {false,
	     false,
	     false,
	     {"fragment float4 RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],", P32 "sampler s0[[sampler(0)]],",
	      P32 "sampler s1[[sampler(1)]])", "{", "PS_OUTPUT o;", ""},
	     "return float4(o.Out);"},
	    // named slots 3 and 7 are the fragment's textures 0 and 1
	    {true,
	     true,
	     true,
	     {"fragment PS_OUTPUT RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],",
	      P29 "constant constants_ps& constants[[ buffer(0) ]],", P29 "texture2d<float> base[[texture(0)]],",
	      P29 "texture2d<float> light[[texture(1)]],", P32 "sampler s0[[sampler(0)]],", P32 "sampler s1[[sampler(1)]])",
	      "#define tint constants.tint", "{", "PS_OUTPUT o;", "float4x4 rot=float4x4(rotA,rotB,rotC,rotD);", ""},
	     "return o;"},
	};
	for (const Case& c : cases) {
		auto vp = Metal();
		vp->depthOutput = c.depth;
		if (c.textures) {
			vp->textureNames[3] = Name("base");
			vp->textureNames[7] = Name("light");
		}
		if (c.vectors) {
			// A vector reaches the shader through a define on the constants, while the matrix
			// below is assembled in the body from the four rows rotA to rotD.
			vp->new_psvector("tint");
			int slot = vp->new_ps_constant("rot");
			// The slot indexes three arrays below, so a negative result has to end the test here.
			ASSERT_GE(slot, 0);
			vp->psConstantKinds[slot] = 4;
			// The text and the numbers have to describe the same matrix. k % 5 == 0 holds for 0,
			// 5, 10 and 15, the diagonal of a 4 by 4 identity, which is also what the text spells
			// out.
			vp->psConstantValues[slot] = Name("1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1");
			// the numbers the front end keeps beside the text of a pixel matrix
			for (int k = 0; k < 16; k++) vp->ps_const_values[slot][k] = k % 5 == 0 ? 1.0f : 0.0f;
		}
		EffectPass p = PassOf(0, 0x4 | 0x10);
		p.texts[SECTION_SHADER] = "Out=Diffuse;";
		RunPass(vp.get(), p);
		Strings lines = Lines(vp->passPixelText[0]);
		EXPECT_EQ(Head(lines, c.head.size()), c.head);
		EXPECT_EQ(Tail(lines, 3), (Strings{c.last, "}", ""}));
		ExpectWellFormed(lines, "plain pixel");
		if (c.textures) ExpectTexturesBound(lines, {"base", "light"}, "plain pixel");
	}
}

// The structure form of a later pass whose functions were all declared earlier.
TEST(MetalPixel, WorkedExampleStructureForm) {
	auto vp = Metal();
	vp->pixelFunctionCount = 1;
	// Here the slot and the binding part ways: the constructor parameter keeps the slot number and
	// is called tex2, while the entry function binds the texture as texture(0). The vertex
	// structure form uses the slot for both.
	vp->textureNames[2] = Name("diffusemap");
	EffectPass p = PassOf(0, 0x4 | 0x40);
	p.texts[SECTION_SHADER] = "Out=Tex0;";
	RunPass(vp.get(), p);
	Strings lines = Lines(vp->passPixelText[0]);
	EXPECT_EQ(Head(lines, 24), (Strings{"struct PixelShader0",
	                                    "{",
	                                    "thread VS_OUTPUT0 &pixel;",
	                                    "texture2d<float> diffusemap;",
	                                    "sampler s0;",
	                                    "sampler s1;",
	                                    "",
	                                    "PixelShader0(thread VS_OUTPUT0& in,",
	                                    "thread texture2d<float>& tex2,",
	                                    "thread sampler& smp0,",
	                                    "thread sampler& smp1) :",
	                                    "pixel(in),",
	                                    "diffusemap(tex2),",
	                                    "s0(smp0),",
	                                    "s1(smp1)",
	                                    "{",
	                                    "};",
	                                    "",
	                                    "",
	                                    "PS_OUTPUT main()",
	                                    "{",
	                                    "PS_OUTPUT o;",
	                                    "",
	                                    ""}));
	// main returns the whole PS_OUTPUT, and the entry function narrows it to float4 because
	// depthOutput is not set in this test.
	EXPECT_EQ(Tail(lines, 15),
	          (Strings{"return o;", "}", "};", "", "fragment float4 RenderPassPS0(VS_OUTPUT0 in [[stage_in]],",
	                   P29 "texture2d<float> diffusemap[[texture(0)]],", P32 "sampler texsampler0[[sampler(0)]],",
	                   P32 "sampler texsampler1[[sampler(1)]])", "{", "PixelShader0 ps(in,", "diffusemap,",
	                   "texsampler0,texsampler1);", "PS_OUTPUT o=ps.main();", "return float4(o.Out);", "}"}));
	ExpectWellFormed(lines, "structure pixel");
	ExpectTexturesBound(lines, {"diffusemap"}, "structure pixel");
}

// A pass without [SHADER] gets the fragment made from its texture stages, which always returns
// the whole output and tests the alpha of r0.
TEST(MetalPixel, RenderStateForm) {
	auto vp = Metal();
	vp->depthOutput = 1; // does not change this form
	vpRenderState& b = vp->rs_blocks[0][0];
	static char base[] = "base"; // the block borrows its names
	b.Texture[0] = base;
	// Colour multiplies the texture, loaded in r1, by the diffuse, loaded in r2. Alpha takes its
	// first argument alone; AlphaArg1 isn't set here, so the expected r0.w = r1.w also relies on
	// the texture being the state's value after a reset.
	b.ColorOp[0] = RS_MODULATE;
	b.ColorArg1[0] = RS_TEXTURE;
	b.ColorArg2[0] = RS_DIFFUSE;
	b.AlphaOp[0] = RS_SELECTARG1;
	b.AlphaTestEnable = RS_TRUE;
	// LESS keeps a pixel whose alpha is below the reference, so the generated condition is the
	// reverse, >=, and leads to the discard. The reference is scaled from bytes: 128 / 255 =
	// 0.50196, printed as 0.502f.
	b.AlphaFunc = 558; // LESS
	b.AlphaRef = 128;
	// The block's name goes into the sample call and the slot's name into the parameter list, so
	// the two have to be the same word for the text to hold together.
	vp->textureNames[0] = Name("base");
	RunPass(vp.get(), PassOf(0, 0x4 | 0x10 | 0x40));
	Strings lines = Lines(vp->passPixelText[0]);
	EXPECT_EQ(Head(lines, 7),
	          (Strings{"fragment PS_OUTPUT RenderPassPS0(VS_OUTPUT0 pixel [[stage_in]],",
	                   P32 "texture2d<float> base[[texture(0)]],", P32 "sampler texsampler0[[sampler(0)]],",
	                   P32 "sampler texsampler1[[sampler(1)]])", "{", "PS_OUTPUT o;", ""}));
	EXPECT_EQ(Tail(lines, 12), (Strings{"r1 = base.sample(texsampler0, pixel.t0.xy);", "r2 = pixel.v0;",
	                                    "r0.xyz = r1.xyz * r2.xyz;", "r0.w = r1.w;", "if (r0.a>=0.502f)", "{",
	                                    "discard_fragment();", "}", "o.Out = r0;", "return o;", "}", ""}));
	ExpectWellFormed(lines, "render-state pixel");
	ExpectTexturesBound(lines, {"base"}, "render-state pixel");
}

TEST(MetalPixel, AlphaTestOfTheShaderPathReadsTheOutput) {
	auto vp = Metal();
	vp->rs_blocks[0][0].AlphaTestEnable = RS_TRUE;
	vp->rs_blocks[0][0].AlphaFunc = 558;
	vp->rs_blocks[0][0].AlphaRef = 128;
	EffectPass p = PassOf(0, 0x4 | 0x10);
	p.texts[SECTION_SHADER] = "Out=Diffuse;";
	RunPass(vp.get(), p);
	Strings lines = Lines(vp->passPixelText[0]);
	// The condition and reference are those of the render-state form, but the alpha comes from
	// o.Out, since the shader's own statements leave their result there. The test stands after
	// them and before the return, and doesn't change the float4 return.
	EXPECT_EQ(Tail(lines, 7),
	          (Strings{"if (o.Out.a>=0.502f)", "{", "discard_fragment();", "}", "return float4(o.Out);", "}", ""}));
}

TEST(MetalPixel, OutputStructureOfAPassWithoutPixelProgram) {
	auto vp = Metal();
	// Called directly, without RunPass, so just the structure is made. Four bits give four members
	// in rising order: the position for 0x4, then v1, t1 and t7 for 0x20, 0x80 and 0x400000.
	// Outputs whose bits are clear leave no placeholder.
	metal_output_structure(vp.get(), 3, 0x4 | 0x20 | 0x80 | 0x400000);
	EXPECT_EQ(Lines(vp->sharedDeclarations), (Strings{"typedef struct", "{", "float4 p0 [[position]];", "float4 v1;",
	                                                  "float4 t1;", "float4 t7;", "} VS_OUTPUT3;", ""}));
}

// A whole Metal effect read by the front end: both entry functions come out well formed.
TEST(MetalPass, EffectTextsAreWellFormed) {
	// No statement samples either texture, yet both have to appear as parameters: TEXTUREVS puts
	// height in the vertex function alone, and TEXTURE puts base in the fragment.
	const char* effect = "[DEFINES]\nVECTOR tint;\nTEXTURE base;\nTEXTUREVS height;\n[TECHNIQUE]\nSHADERS MODEL3\n"
	                     "[POSITION]\noPos=iPos;\n[DIFFUSE]\noDiffuse=tint;\n[MAPPING0]\noTexture0=iTexture0;\n"
	                     "[SHADER]\nc=Diffuse*Diffuse;\nOut=c+c;\n[END]\n";
	// Metal() isn't used, so the front end itself has to set up the target, the discard text and
	// the header from the effect and the flag word.
	auto vp = NewProgram();
	ASSERT_TRUE(vp->read_shader(effect, 0x1000000 | 0x42000)) << vp->errorStatement;
	Strings vertex = Lines(vp->passVertexText[0]);
	Strings pixel = Lines(vp->passPixelText[0]);
	// The first lines are indexed below, which needs at least one line in each text.
	ASSERT_FALSE(vertex.empty());
	ASSERT_FALSE(pixel.empty());
	EXPECT_EQ(vertex[0], "vertex VS_OUTPUT0 RenderPassVS0(const device VS_INPUT *vertex_array[[buffer(0)]],");
	EXPECT_EQ(pixel[0], "fragment float4 RenderPassPS0(VS_OUTPUT0 pixel[[stage_in]],");
	// Metal's program writes o.Out itself: no copy from r0 is appended
	EXPECT_EQ(std::find(pixel.begin(), pixel.end(), "o.Out = r0;"), pixel.end());
	ExpectWellFormed(vertex, "effect vertex");
	ExpectWellFormed(pixel, "effect pixel");
	ExpectTexturesBound(vertex, {"height"}, "effect vertex");
	ExpectTexturesBound(pixel, {"base"}, "effect pixel");
	// The declarations stand outside both entry texts, so their brackets are checked separately.
	ExpectWellFormed(Lines(vp->sharedDeclarations), "effect declarations");
}
