// The target chosen for every technique word under every flag family, and whole effects whose
// statements give values of another width than their destinations, read for the GLSL, HLSL,
// assembly and emulated targets and checked by the reference compiler.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GlTestContext.h"
#include "LibraryTestUtil.h"
#include "ProgramTestUtil.h"
#include "shader/GlslWidths.h"
#include "shader/VertexProgram.h"

namespace {

const char* const WORDS[] = {"DOT3", "MULTITEXTURE", "SHADERS", "MODEL2X", "MODEL3", "MODEL3NOFLOW"};

struct Fields {
	int api, metal, model2, model3, model4;
};

bool operator==(const Fields& a, const Fields& b) {
	return a.api == b.api && a.metal == b.metal && a.model2 == b.model2 && a.model3 == b.model3 && a.model4 == b.model4;
}

std::ostream& operator<<(std::ostream& out, const Fields& f) {
	return out << "api " << f.api << " metal " << f.metal << " model2 " << f.model2 << " model3 " << f.model3
	           << " shaderModel4 " << f.model4;
}

} // namespace

// Every combination of the technique keywords under each family of flag words lands on the target
// of that family: GLSL whatever the words, HLSL 4 and Metal whatever the words, HLSL 3 when a
// model-3 word is named and Direct3D assembly otherwise, and the emulated program with the
// technique's own models.
TEST(EffectTargets, EveryTechniqueWordSelectsItsTarget) {
	const unsigned ALLOW = 0x40000 | 0x2000 | 0x1000 | 0x800;
	enum Family { GLSL, DIRECT3D, HLSL4, HLSL4_OTHER_BIT, METAL, EMULATED };
	const unsigned FLAGS[] = {ALLOW | 0x1,       ALLOW | 0x2,   ALLOW | 0x2 | 0x80000, ALLOW | 0x2 | 0x800000,
	                          ALLOW | 0x1000000, ALLOW | 0x4000};
	for (int set = 0; set < 64; set++) {
		std::string words;
		for (int k = 0; k < 6; k++)
			if (set & (1 << k)) words += std::string(WORDS[k]) + " ";
		bool model3_word = set & (16 | 32);
		bool model2_word = set & 8;
		// model 3 after model 2 in one technique keeps the word at model 2, but model 3 still holds
		std::string effect = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX WorldViewProj;\n[TECHNIQUE]\n" + words +
		                     "\n[POSITION]\noPos = iPos*4WorldViewProj;\n[END]\n";
		for (int family = GLSL; family <= EMULATED; family++) {
			Fields expected{};
			switch (family) {
				case GLSL:
					expected = {1, 0, 1, 1, 0};
					break;
				case DIRECT3D:
					expected = model3_word ? Fields{0, 0, 1, 1, 0} : Fields{0, 0, model2_word ? 1 : 0, 0, 0};
					break;
				case HLSL4:
				case HLSL4_OTHER_BIT:
					expected = {0, 0, 1, 1, 1};
					break;
				case METAL:
					expected = {0, 1, 1, 1, 1};
					break;
				case EMULATED:
					expected = {2, 0, (model2_word || model3_word) ? 1 : 0, model3_word ? 1 : 0, 0};
					break;
			}
			auto vp = NewProgram();
			// the fields are set before any pass compiles, whatever the passes give
			vp->read_shader(effect.c_str(), FLAGS[family]);
			Fields got{vp->api, vp->metal, vp->model2, vp->model3, vp->shaderModel4};
			EXPECT_EQ(got, expected) << "technique \"" << words << "\", flags " << std::hex << FLAGS[family];
		}
	}
}

// HLSL 4 under a model-3 technique is the high-level dialect in both programs: the sample and a
// user function of the pixel program become HLSL, and both entry points pass glslang.
TEST(EffectTargets, Model3TechniqueUnderHlsl4WritesHighLevelPixelPrograms) {
	for (const char* words : {"SHADERS MODEL3", "SHADERS MODEL3NOFLOW", "SHADERS MODEL2X MODEL3"}) {
		std::string effect =
		    std::string("[VERTEXFORMAT]\nXYZ TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nTEXTURE Tex0;\n") +
		    "[TECHNIQUE]\n" + words +
		    "\n[POSITION]\noPos = iPos*4WorldViewProj;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n"
		    "[PSFUNCTIONS]\nvec4 halve(vec4 a)\n{\nr = a*0.5;\nr;\n};\n"
		    "[SHADER]\nt = sample(0, Tex0);\nh = samplehalf(0, Tex0);\nOut = halve(t) + h;\n"
		    "[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x2 | 0x42000 | 0x80000))
		    << words << ": " << vp->errorStatement << " unknown " << vp->unknownName;
		EXPECT_EQ(vp->model2, 1) << words;
		const std::string types = "typedef uint DWORD;\n";
		std::string pixel = types + Take(vp->get_string_mega_ps(0));
		EXPECT_EQ(pixel.find("texld"), std::string::npos) << words << "\n" << pixel;
		GlCompileResult f = GlslangValidateHlsl(pixel.c_str(), "frag", "RenderPassPS0", false);
		EXPECT_TRUE(f.ok) << words << "\n" << f.log << pixel;
	}
}

// Values of another width than their destination, from the GLSL fragment program: a counter or a
// maximum spread over a whole vector, and a compound operand computed at its destination's width.
TEST(EffectWidths, ValuesMeetTheirDestinationsWidth) {
	std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX WorldViewProj;\nPSVECTOR Freq;\n"
	                     "[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos = iPos*4WorldViewProj;\n[DIFFUSE]\noDiffuse = "
	                     "iDiffuse;\n[SHADER]\n"
	                     "col = Diffuse;\nl = Diffuse;\nt = Diffuse;\nk = Diffuse;\nrep(2);\nk = iter(0);\nendrep;\n"
	                     "l = max(l, 0.0);\nt.y = fract(col.y * Freq.x);\nOut = t + k + l;\n[END]\n";
	for (unsigned flags : {0x43801u, 0x42002u, 0xC2002u}) {
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect.c_str(), flags)) << vp->errorStatement << " unknown " << vp->unknownName;
		std::string pixel =
		    flags == 0x43801 ? Take(vp->get_string_psh(0)) : "typedef uint DWORD;\n" + Take(vp->get_string_mega_ps(0));
		GlCompileResult r = flags == 0x43801
		                        ? GlslangValidate(pixel.c_str(), "frag")
		                        : GlslangValidateHlsl(pixel.c_str(), "frag", "RenderPassPS0", flags == 0x42002);
		EXPECT_TRUE(r.ok) << std::hex << flags << "\n" << r.log << pixel;
		if (flags == 0x43801) {
			// the maximum of a whole vector and a number stays whole
			EXPECT_NE(pixel.find("= max( r1 , 0.0 );"), std::string::npos) << pixel;
			EXPECT_EQ(pixel.find("max( r1 , 0.0 ).x"), std::string::npos) << pixel;
		}
	}
}

// A three-component sample into a whole vector leaves a component unwritten: the translation fails
// and names the statement, on every high-level target.
TEST(EffectWidths, NarrowerVectorIntoWholeVectorFailsNamingTheStatement) {
	std::string effect = "[VERTEXFORMAT]\nXYZ TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nTEXTURE Tex0;\n"
	                     "[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos = iPos*4WorldViewProj;\n[MAPPING0]\n"
	                     "oTexture0.xy = iTexture0.xy;\n[SHADER]\nlm = Diffuse;\nlm = sample.xyz(0, Tex0);\n"
	                     "Out = lm;\n[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
	for (unsigned flags : {0x43801u, 0x42002u, 0xC2002u}) {
		auto vp = NewProgram();
		EXPECT_FALSE(vp->read_shader(effect.c_str(), flags)) << std::hex << flags;
		EXPECT_STREQ(vp->errorStatement, "lm=sample.xyz(0,Tex0)") << std::hex << flags;
	}
	// into three components it is served
	std::string three = effect;
	three.replace(three.find("lm = sample.xyz"), 15, "lm.xyz = sample.xyz");
	auto vp = NewProgram();
	ASSERT_TRUE(vp->read_shader(three.c_str(), 0x43801)) << vp->errorStatement;
	std::string pixel = Take(vp->get_string_psh(0));
	GlCompileResult r = GlslangValidate(pixel.c_str(), "frag");
	EXPECT_TRUE(r.ok) << r.log << pixel;
}

// A pixel constant declared without a value is all zeros, and is declared as such in the GLSL text
// and in both HLSL texts.
TEST(EffectWidths, PixelConstantWithoutValueIsDeclaredOnEveryTarget) {
	std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX WorldViewProj;\nPSCONST Bias;\n"
	                     "PSCONST Scale = 1,2,3,4;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\n"
	                     "oPos = iPos*4WorldViewProj;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\nt = "
	                     "Diffuse*Scale;\nOut = t + Bias;\n[END]\n";
	{
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x43801)) << vp->errorStatement;
		std::string pixel = Take(vp->get_string_psh(0));
		GlCompileResult r = GlslangValidate(pixel.c_str(), "frag");
		EXPECT_TRUE(r.ok) << r.log << pixel;
		EXPECT_NE(pixel.find("Bias = vec4 ( 0"), std::string::npos) << pixel;
	}
	for (unsigned flags : {0x42002u, 0xC2002u}) {
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect.c_str(), flags)) << vp->errorStatement << " unknown " << vp->unknownName;
		bool dx9 = flags == 0x42002;
		const std::string types = "typedef uint DWORD;\n";
		std::string single = types + Take(vp->get_string_mega_ps(0));
		GlCompileResult f = GlslangValidateHlsl(single.c_str(), "frag", "RenderPassPS0", dx9);
		EXPECT_TRUE(f.ok) << f.log << single;
		std::string file = Take(vp->get_string_vsh(0));
		size_t bias = file.find("Bias");
		ASSERT_NE(bias, std::string::npos) << file;
		EXPECT_NE(file.find("float4  Bias = { 0.0"), std::string::npos) << file;
		if (!dx9) {
			// glslang reads no technique block: the effect file is checked up to it
			std::string cut = types + file.substr(0, file.rfind("\ntechnique10 T0") + 1);
			GlCompileResult e = GlslangValidateHlsl(cut.c_str(), "frag", "RenderPassPS0", false);
			EXPECT_TRUE(e.ok) << e.log << cut;
		}
	}
}

// An element of a constant array named with a constant index is defined on the targets that hold
// the array as one constant per element, and reads that element's register.
TEST(EffectWidths, ConstantArrayElementIsDefinedOnAssemblyAndEmulatedTargets) {
	std::string effect = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX WorldViewProj;\nMATRIX Bones[4];\nVECTOR Offsets[3];\n"
	                     "[TECHNIQUE]\nSHADERS\n[POSITION]\np = iPos + Offsets[2];\noPos = p*4WorldViewProj;\n[END]\n";
	{
		auto vp = NewProgram();
		ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x2 | 0x2000))
		    << vp->errorStatement << " unknown " << vp->unknownName;
		// four registers for the matrix, sixteen for the bones, then the offsets
		std::string text = Take(vp->get_string_vsh(0));
		EXPECT_NE(text.find("add r0,v0,c22"), std::string::npos) << text;
	}
	{
		auto vp = NewProgram();
		EXPECT_TRUE(vp->read_shader(effect.c_str(), 0x4000 | 0x2000))
		    << vp->errorStatement << " unknown " << vp->unknownName;
	}
	// an element past the array is still unknown
	std::string past = effect;
	past.replace(past.find("Offsets[2]"), 10, "Offsets[3]");
	auto vp = NewProgram();
	EXPECT_FALSE(vp->read_shader(past.c_str(), 0x2 | 0x2000));
	EXPECT_TRUE(vp->undefinedName);
}

// GLSL neither spreads a number over a vector nor cuts a vector on assignment: the writer states
// both, from the widths of the declared names and of the built-in functions.
TEST(EffectWidths, GlslWidthsOfExpressions) {
	GlslWidths w;
	for (const char* line :
	     {"uniform vec4 u0;", "uniform mat4 M;", "attribute vec3 VertexNormal;", "float s;", "vec4 r0;", "vec4 r1;",
	      "uniform vec4 Bones[8];", "const vec4 k = vec4( 1.0 );", "vec2 half2(vec2 a)"})
		w.declare(line);
	const struct {
		const char* expression;
		int width;
	} rows[] = {
	    {"0.5", 1},
	    {"s", 1},
	    {"r0", 4},
	    {"r0.xy", 2},
	    {"VertexNormal", 3},
	    {"M", 16},
	    {"M * r0", 4},
	    {"r0 * M", 4},
	    {"Bones[2]", 4},
	    {"Bones[2].z", 1},
	    {"dot( r0.xyz , r1.xyz )", 1},
	    {"max( r0.xy , 0.5 )", 2},
	    {"mix( r0 , r1 , s )", 4},
	    {"normalize( VertexNormal )", 3},
	    {"texture2D( Tex0 , r0.xy )", 4},
	    {"vec3( s , s , s )", 3},
	    {"half2( r0.xy )", 2},
	    {"( r0.x < s ) ? 1.0 : 0.0", 1},
	    {"r0.x < s", -1},
	    {"-r0.yzx * 2.0", 3},
	    {"1.0e-3 * k", 4},
	    {"r0.xy + r1.xyz", 2}, // the sum is made at the narrower width
	    {"unknown_name", 0},
	    {"r0.xy.", 0},
	};
	for (const auto& row : rows) EXPECT_EQ(w.width_of(row.expression), row.width) << row.expression;
	EXPECT_EQ(w.fit("r0.xy = dot( r0.xyz , r1.xyz )"), "r0.xy = vec2( dot( r0.xyz , r1.xyz ) )");
	EXPECT_EQ(w.fit("r0.xy = max( r0 , r1 )"), "r0.xy = max( r0 , r1 ).xy");
	EXPECT_EQ(w.fit("s = r1"), "s = r1.x");
	EXPECT_EQ(w.fit("float t = r1.yz"), "float t = r1.yz.x");
	// a narrower input fills as a vertex input register does; a narrower selection repeats its last
	EXPECT_EQ(w.fit("r0 = VertexNormal"), "r0 = vec4( VertexNormal , 1.0 )");
	EXPECT_EQ(w.fit("r0.xyz = r1.yz"), "r0.xyz = r1.yz.xyy");
	EXPECT_EQ(w.fit("r0.xyz = r1.yz - r0"), "r0.xyz = r1.yz.xyy - r0.xyz");
	EXPECT_EQ(w.fit("r0.xy = r1.zw"), "r0.xy = r1.zw");
	EXPECT_EQ(w.fit("r0.x += r1"), "r0.x += r1.x");
	EXPECT_EQ(w.fit("r0.x += s"), "r0.x += s");
	EXPECT_EQ(w.fit("r0.x.x = s"), "r0.x = s"); // GLSL selects nothing of one component
	// a comparison of vectors chooses per component
	EXPECT_EQ(w.fit("r0.xy = ( r1.yz >= 0.0 ) ? r0.yz : r1.yz"),
	          "r0.xy = mix( r1.yz , r0.yz , vec2( greaterThanEqual( r1.yz , vec2( 0.0 ) ) ) )");
	EXPECT_EQ(w.fit("r0.xy = atan( r1.yz , 1.0 )"), "r0.xy = atan( r1.yz , vec2( 1.0 ) )");
	EXPECT_EQ(w.fit("r0.xy = refract( r0.xy , r1.xy , r1.xy )"), "r0.xy = refract( r0.xy , r1.xy , r1.xy.x )");
	EXPECT_EQ(w.fit("s = dot( s , vec4( 1.0 ) )"), "s = dot( vec4( s ) , vec4( 1.0 ) )");
	EXPECT_EQ(w.fit("r0.xyz = vec2( s , s ) + vec2( 0.5 , 0.5 ) * r1.yzx"),
	          "r0.xyz = vec2( s , s ).xyy + vec2( 0.5 , 0.5 ).xyy * r1.yzx");
	GlslWidths h(true);
	for (const char* line : {"float4 r0;", "float4 r1;", "float s;", "float t;"}) h.declare(line);
	EXPECT_EQ(h.fit("s = normalize( t - s )"), "s = normalize( float2( t - s , 0.0f ) ).x");
	EXPECT_EQ(h.fit("r0.xyz = float2( s , t )"), "r0.xyz = float2( s , t ).xyy");
	EXPECT_EQ(h.fit("r0.xy = ( r1.yz < r0.xy ) ? s : t"),
	          "r0.xy = lerp( ((float2)( t )) , ((float2)( s )) , (float2)( r1.yz < r0.xy ) )");
}

// Every type name and qualifier a declaration line may use, and what the line declares: the qualifiers come off
// in one order (uniform, attribute, varying, static, const, in, out, highp, mediump, lowp), each once, so a line
// that has them in another order declares nothing past the first out of place.
TEST(EffectWidths, DeclarationsOfEveryTypeAndQualifier) {
	const struct {
		const char* line;
		const char* name;
		int width;
	} rows[] = {
	    {"int i;", "i", 1},
	    {"bool b;", "b", 1},
	    {"half h;", "h", 1},
	    {"uint u;", "u", 1},
	    {"float f;", "f", 1},
	    {"DWORD d;", "d", 1},
	    {"float1 f1;", "f1", 1},
	    {"half1 h1;", "h1", 1},
	    {"vec2 v2;", "v2", 2},
	    {"float2 f2;", "f2", 2},
	    {"half2 h2;", "h2", 2},
	    {"vec3 v3;", "v3", 3},
	    {"float3 f3;", "f3", 3},
	    {"half3 h3;", "h3", 3},
	    {"vec4 v4;", "v4", 4},
	    {"float4 f4;", "f4", 4},
	    {"half4 h4;", "h4", 4},
	    {"mat3 m3;", "m3", 9},
	    {"float3x3 n3;", "n3", 9},
	    {"mat4 m4;", "m4", 16},
	    {"float4x4 n4;", "n4", 16},
	    {"vec1 no1;", "no1", 0},
	    {"vec5 no5;", "no5", 0},
	    {"half0 no0;", "no0", 0},
	    {"float5 nof;", "nof", 0},
	    {"mat2 nom;", "nom", 0},
	    {"Float4 nocase;", "nocase", 0},
	    {"uniform vec4 q0;", "q0", 4},
	    {"attribute vec3 q1;", "q1", 3},
	    {"varying vec2 q2;", "q2", 2},
	    {"static const float4 q3 = { 1, 2, 3, 4 };", "q3", 4},
	    {"const highp vec3 q4;", "q4", 3},
	    {"in float q5;", "q5", 1},
	    {"out half2 q6;", "q6", 2},
	    {"uniform lowp vec4 q7;", "q7", 4},
	    {"varying mediump vec3 q8;", "q8", 3},
	    {"uniform const in out highp mediump lowp vec2 q9;", "q9", 2},
	    {"highp const vec4 late1;", "late1", 0},
	    {"const uniform vec4 late2;", "late2", 0},
	    {"lowp lowp vec4 twice;", "twice", 0},
	    {"vec4 first, second, third;", "third", 4},
	    {"vec2 x1 = vec2( 1.0 ), x2;", "x1", 2},
	    {"vec3 call(vec3 p)", "call( q4 )", 3},
	};
	for (const auto& row : rows) {
		GlslWidths w;
		w.declare("vec3 q4;");
		w.declare(row.line);
		EXPECT_EQ(w.width_of(row.name), row.width) << row.line;
	}
}

// The built-in lines of the language into destinations narrower or wider than their values, and
// one-component operands into wide destinations: the GLSL texts validate.
TEST(EffectWidths, BuiltinValuesFitMaskedDestinationsOnGlsl) {
	std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nTEXTURE Tex0;\n"
	                     "[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos = iPos*4WorldViewProj;\n[DIFFUSE]\n"
	                     "oDiffuse = iDiffuse;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[SHADER]\n"
	                     "v = Diffuse;\nw = Diffuse*Diffuse;\ns = 0.5;\nd = v;\n"
	                     "d.xy = cos(0.5);\nd.xyz = dot(v, w);\nd.xy = max(v, w);\ns = sample(0, Tex0);\n"
	                     "d.z = mix(v, w, s);\nd.yz = float(s);\nOut = d*s;\n[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
	auto vp = NewProgram();
	ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x43801)) << vp->errorStatement << " unknown " << vp->unknownName;
	std::string pixel = Take(vp->get_string_psh(0));
	GlCompileResult r = GlslangValidate(pixel.c_str(), "frag");
	EXPECT_TRUE(r.ok) << r.log << pixel;
	for (const char* part : {"= vec2( cos( 0.5 ) )", "= vec3( dot(", ").xy;", "texture2D"})
		EXPECT_NE(pixel.find(part), std::string::npos) << part << "\n" << pixel;
}

// The stated conversions compute what the language means: a narrower selection repeats its last
// component, a one-component value spreads, a comparison of vectors chooses per component.
TEST(EffectWidths, FittedStatementsComputeTheLanguagesValuesInMesa) {
	REQUIRE_GL();
	GlslWidths w;
	for (int k = 0; k < 16; k++) w.declare(("vec4 r" + std::to_string(k) + ";").c_str());
	for (int k = 0; k < 6; k++) w.declare(("uniform vec4 u" + std::to_string(k) + ";").c_str());
	const struct {
		const char* statement;
		std::array<float, 4> expected;
	} cases[] = {
	    {"r0.xyz = u0.yz - vec3( 0.5 , 0.5 , 0.5 )", {1.5f, 2.5f, 2.5f, 0.0f}},
	    {"r0.xy = ( u1.yz >= 0.0 ) ? u0.xy : u0.zw", {1.0f, 4.0f, 0.0f, 0.0f}},
	    {"r0 = u1.yz", {0.5f, -2.0f, -2.0f, -2.0f}},
	    {"r0.xyz = vec2( u0.x , u0.w )", {1.0f, 4.0f, 4.0f, 0.0f}},
	    {"r0.x = dot( u0.x , u1 )", {0.5f, 0.0f, 0.0f, 0.0f}},
	    {"r0.xy = atan( u0.xy , 1.0 )", {0.78539816f, 1.10714872f, 0.0f, 0.0f}},
	    {"r0.xyz = u1.yzx * u0.x + u0.yz", {2.5f, 1.0f, 2.0f, 0.0f}},
	};
	for (const auto& c : cases) {
		std::string line = w.fit(c.statement);
		SCOPED_TRACE(line);
		std::string error;
		std::vector<float> pixel =
		    DrawGlsl({line}, {{"u0", {1.0f, 2.0f, 3.0f, 4.0f}}, {"u1", {-1.0f, 0.5f, -2.0f, 3.0f}}}, &error);
		ASSERT_EQ(pixel.size(), 4u) << error;
		for (size_t k = 0; k < 4; k++) EXPECT_NEAR(pixel[k], c.expected[k], 1e-5) << k;
	}
}

// What a stage cannot reach fails the translation naming the statement: a vertex constant in the
// pixel program, a pixel texture sampled in the vertex program, a vertex texture nobody bound.
TEST(EffectWidths, NamesAStageCannotReachFailNamingTheStatement) {
	const std::string head = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nMATRIX M;\n"
	                         "TEXTURE Tex0;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\noPos = iPos*4WorldViewProj;\n";
	const std::string tail = "[MAPPING0]\noTexture0.xy = iTexture0.xy;\n";
	const struct {
		const char* vertex;
		const char* pixel;
		const char* statement;
	} cases[] = {
	    {"oDiffuse = iDiffuse;", "v = Diffuse;\nd = interpolation(v, v, 0.5, 0.5, M);\nOut = d;",
	     "d=interpolation(v,v,0.5,0.5,M)"},
	    {"v = iPos;\nd = sampleLOD(0, v);\noDiffuse = d;", "Out = Diffuse;", "d=sampleLOD(0,v)"},
	    {"v = iPos;\nd = sample(0, v);\noDiffuse = d;", "Out = Diffuse;", "d=sample(0,v)"},
	};
	for (const auto& c : cases)
		for (unsigned flags : {0x43801u, 0x42002u, 0xC2002u}) {
			std::string effect = head + "[DIFFUSE]\n" + c.vertex + "\n" + tail + "[SHADER]\n" + c.pixel +
			                     "\n[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
			auto vp = NewProgram();
			EXPECT_FALSE(vp->read_shader(effect.c_str(), flags)) << std::hex << flags << "\n" << effect;
			EXPECT_STREQ(vp->errorStatement, c.statement) << std::hex << flags;
		}
	// the same matrix in the vertex program is served
	std::string vertex = head + "[DIFFUSE]\nv = iPos;\nd = interpolation(v, v, 0.5, 0.5, M);\noDiffuse = d;\n" + tail +
	                     "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
	auto vp = NewProgram();
	EXPECT_TRUE(vp->read_shader(vertex.c_str(), 0x43801)) << vp->errorStatement;
}

// A number into a vector variable fills the vector; only a new name becomes a scalar variable (a new
// scalar of the same name would hide the vector, and later reads would miss the value).
TEST(EffectWidths, NumberIntoAVectorVariableFillsIt) {
	std::string effect = "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX WorldViewProj;\n[TECHNIQUE]\nSHADERS MODEL3\n"
	                     "[POSITION]\noPos = iPos*4WorldViewProj;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\n"
	                     "d = Diffuse;\nif (d.x<0.5) d = 0.25;\nk = 0.5;\nOut = d*k;\n[END]\n";
	auto vp = NewProgram();
	ASSERT_TRUE(vp->read_shader(effect.c_str(), 0x43801)) << vp->errorStatement;
	std::string pixel = Take(vp->get_string_psh(0));
	EXPECT_EQ(pixel.find("float d"), std::string::npos) << pixel;
	EXPECT_NE(pixel.find("float k"), std::string::npos) << pixel;
	EXPECT_NE(pixel.find("= vec4( 0.25 )"), std::string::npos) << pixel;
	GlCompileResult r = GlslangValidate(pixel.c_str(), "frag");
	EXPECT_TRUE(r.ok) << r.log << pixel;
}
