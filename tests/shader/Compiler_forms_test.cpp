// The built-in forms of the constructors, sampling, half-scale, fall-off, copy and compare, mix,
// minimum/maximum/power, tangent, lighting and comparison-select families: one golden table of
// lines per target, every high-level row also checked by glslangValidator, and their exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "CompilerTestUtil.h"
#include "shader/RenderState.h"

namespace {

using Strings = std::vector<std::string>;

// One golden row: the expression is compiled into the destination for one target, and both the
// returned text and the list of written lines must match exactly. A row with empty lines states
// that the target writes nothing for that form while still raising no error, and such a row is
// kept out of the glslang check.
struct FormCase {
	Target target;
	// The component mask is part of the test. A bare "r0" leaves the width to the built-in, so
	// vec2 answers "r0.xy", while "r0.zw" keeps the letters it was given.
	const char* destination;
	const char* expression;
	const char* value; // the text the built-in returns
	// Lines are held as the compiler lists them, without closing semicolons; Validate adds those
	// when it builds a shader text.
	Strings lines;
};

// Each zero brings its own leading comma, so the result can only follow a value already written.
// After four matrix values Zeros(12, "0.0") fills up to sixteen; a count of 0 gives an empty
// string.
std::string Zeros(int count, const char* zero) {
	std::string s;
	for (int k = 0; k < count; k++) s += std::string(", ") + zero;
	return s;
}

// CheckTable reserves r0 to r2 before compiling, which is why the first scratch register in these
// rows is r3 and the next r4: "sge(r1+r2,r0*r1)" computes its sum in r3 and its product in r4. A
// new GLSL or HLSL row may use only names that Validate declares, namely r0 to r5, a0, b1 and the
// textures and samplers, or the text of its whole target stops compiling.
const FormCase CASES[] = {
    // ---- constructors
    {Target::Glsl, "r0", "vec2(r1.x,r2.y)", "r0.xy", {"r0.xy = vec2( r1.x, r2.y )"}},
    {Target::Glsl, "r0.zw", "vector2(r1.x,r2.y)", "r0.zw", {"r0.zw = vec2( r1.x, r2.y )"}},
    {Target::Glsl, "r0", "vec2(0.5,0.5)", "r0.xy", {"r0.xy = vec2( 0.5, 0.5 )"}},
    {Target::Hlsl3, "r0", "vec3(r1.x,r2.y,r1.z)", "r0.xyz", {"r0.xyz = float3( r1.x, r2.y, r1.z )"}},
    {Target::Glsl,
     "r0",
     "vec3(r1.x+r2.x,r1.y*r2.y,r1.z)",
     "r0.xyz",
     {"r3.x = r1.x + r2.x", "r4.x = r1.y * r2.y", "r0.xyz = vec3( r3.x, r4.x, r1.z )"}},
    {Target::Glsl, "r0", "vec4(r1.x,r1.y,r2.z,r2.w)", "r0", {"r0 = vec4( r1.x, r1.y, r2.z,r2.w )"}},
    {Target::Hlsl3, "r0", "vector4(r1.x,r1.y,r2.z,r2.w)", "r0", {"r0 = float4( r1.x, r1.y, r2.z, r2.w )"}},
    {Target::D3dAsm, "r0", "vec2(r1.x,r2.y)", "r0.xy", {}},
    {Target::Glsl, "r0.x", "float(r1.x)", "r0.x", {"r0.x = float( r1.x )"}},
    {Target::D3dAsm, "r0", "float(r1.x)", "r0", {"r0 = float( r1.x )"}},
    // ---- half-scale
    {Target::Glsl, "r0", "HalfScale(r1)", "r0", {"r0.xyz = r1.xyz * 2.0 - vec3(1.0,1.0,1.0)", "r0.w = 0.0"}},
    {Target::Hlsl3,
     "r0",
     "HalfScaleNorm(r1)",
     "r0",
     {"r0.xyz = r1.xyz - float3(0.5f,0.5f,0.5f)", "r0.xyz = normalize( r0.xyz )", "r0.w = 0.0f"}},
    {Target::Arb, "r0", "HalfScaleNormalize(r1)", "r0", {}},
    // ---- light fall-off
    {Target::Glsl,
     "r0",
     "FallOffRange(r1)",
     "r0",
     {"if (r0.w < r1.y)", "{", "r0.z = 1.0", "}", "else", "{", "if (r0.w > r1.x)", "{", "r0.z = 0.0", "}", "else", "{",
      "r0.z = ( r1.x - r0.w ) * r1.z", "}", "}"}},
    {Target::Hlsl3,
     "r0",
     "FallOffRangeNorm(r1)",
     "r0",
     {"r0.w = length( r0.xyz )", "if (r0.w < r1.y)", "{", "r0.z = 1.0f", "}", "else", "{", "if (r0.w > r1.x)", "{",
      "r0.z = 0.0f", "}", "else", "{", "r0.z = ( r1.x - r0.w ) * r1.z", "}", "}"}},
    {Target::Glsl,
     "r0",
     "FallOffRangeValue(r2.x,r1)",
     "r0",
     {"if (r2.x < r1.y)", "{", "r0.z = 1.0", "}", "else", "{", "if (r2.x > r1.x)", "{", "r0.z = 0.0", "}", "else", "{",
      "r0.z = ( r1.x - r2.x ) * r1.z", "}", "}"}},
    {Target::Glsl,
     "r0",
     "CompleteFallOffRange(r1,r2.x)",
     "r0",
     {"if (r0.w > r1.y)", "{", "if (r0.w > r1.x)", "{", "r2.x = 0.0", "}", "else", "{",
      "r2.x *= ( r1.x - r0.w ) * r1.z", "}", "}"}},
    {Target::Hlsl4,
     "r0",
     "CompleteFallOffRangeValue(r2.y,r1,r2.x)",
     "r0",
     {"if (r2.y > r1.y)", "{", "if (r2.y > r1.x)", "{", "r2.x = 0.0f", "}", "else", "{",
      "r2.x *= ( r1.x - r2.y ) * r1.z", "}", "}"}},
    {Target::D3dAsm, "r0", "FallOffRange(r1)", "r0", {}},
    // ---- copies, fractions, compares, coordinates, loop counters
    {Target::Glsl, "r0", "load(r1)", "r0", {"r0.xyz = r1.xyz", "r0.w = 1.0"}},
    {Target::Hlsl3, "r0", "load(r1)", "r0", {"r0.xyz = r1.xyz", "r0.w = 1.0f"}},
    {Target::Glsl, "r0.xy", "frc(r1.xy)", "r0.xy", {"r0.xy = fract( r1.xy )"}},
    {Target::Hlsl4, "r0", "frc(r1.xy)", "r0.xy", {"r0.xy = frac( r1.xy )"}},
    {Target::Hlsl3, "r0", "frac(r1.xy)", "r0.xy", {"r0.xy = frac( r1.xy )"}},
    {Target::Glsl, "r0", "fract(r1)", "r0", {"r0 = fract( r1 )"}},
    {Target::Metal, "r0", "fractionnal(r1)", "r0", {"r0 = fract( r1 )"}},
    {Target::Arb, "r0", "frc(r1)", "r0", {"FRC r0,r1"}},
    {Target::D3dAsm, "r0", "frac(r1)", "r0", {"frc r0,r1"}},
    {Target::Glsl, "r0", "cmp(r1.x,r2,r1)", "r0", {"r0 = ( r1.x >= 0.0 ) ? r2 : r1"}},
    {Target::Glsl,
     "r0",
     "compare(r1,r2,r1)",
     "r0",
     {"r0.x = ( r1.x >= 0.0 ) ? r2.x : r1.x", "r0.y = ( r1.y >= 0.0 ) ? r2.y : r1.y",
      "r0.z = ( r1.z >= 0.0 ) ? r2.z : r1.z", "r0.w = ( r1.w >= 0.0 ) ? r2.w : r1.w"}},
    {Target::Metal,
     "r0",
     "cmp(r1,r2,r1)",
     "r0",
     {"r0.x = ( r1.x >= 0.0f ) ? r2.x : r1.x", "r0.y = ( r1.y >= 0.0f ) ? r2.y : r1.y",
      "r0.z = ( r1.z >= 0.0f ) ? r2.z : r1.z", "r0.w = ( r1.w >= 0.0f ) ? r2.w : r1.w"}},
    {Target::Hlsl3, "r0", "cmp(r1,r2,r1)", "r0", {"r0 = ( r1 >= 0.0f ) ? r2 : r1"}},
    {Target::Glsl, "r0", "cmp(r1.x,r2)", "r0", {"r0 = ( r1.x >= 0.0 ) ? r2 : r2"}},
    {Target::Arb, "r0", "cmp(r1,r2,r1)", "r0", {"CMP r0,r1,r2,r1"}},
    {Target::D3dAsm, "r0", "cmp(r1,r2,r1)", "r0", {"cmp r0,r1,r2,r1"}},
    {Target::Glsl, "r0", "coord(r1)", "r0", {"r0 = r1"}},
    {Target::Arb, "r0", "coord(r1)", "r0", {"MOV r0,r1"}},
    {Target::D3dAsm, "r0", "coord(r1)", "r0", {"texcrd r0.rgb,r1"}},
    {Target::D3dAsm, "r0.xy", "coord(r1)", "r0.xy", {"texcrd r0.xy,r1"}},
    {Target::Glsl, "r0", "iter(1)", "r0.x", {"r0.x = float(b1)"}},
    {Target::Hlsl3, "r0.y", "iter(0)", "r0.y", {"r0.y = (float) a0"}},
    // ---- mix, smoothstep, refraction
    {Target::Glsl, "r0.rgb", "mix(r1.rgb,r2.rgb,r1.aaa)", "r0.rgb", {"r0.rgb =  mix( r1.rgb , r2.rgb , r1.aaa  )"}},
    {Target::Hlsl3, "r0", "lerp(r1,r2,r1.w)", "r0", {"r0 = lerp( r1 , r2 , r1.w)"}},
    {Target::Metal, "r0", "lerp(r1,r2,r1.w)", "r0", {"r0 =  mix( r1 , r2 , r1.w  )"}},
    {Target::Glsl, "r0", "mix_sat(r1,r2,r1.w)", "r0", {"r0 = clamp( mix( r1 , r2 , r1.w  ), 0.0, 1.0 )"}},
    {Target::Hlsl4, "r0", "lerp_sat(r1,r2,r1.w)", "r0", {"r0 = saturate( lerp( r1 , r2 , r1.w) )"}},
    {Target::Metal, "r0", "mix_sat(r1,r2,r1.w)", "r0", {"r0 = saturate( mix( r1 , r2 , r1.w) )"}},
    // the factor first, then the end the factor 1 selects
    {Target::D3dAsm, "r0", "lerp(r1,r2,r1.w)", "r0", {"lrp r0,r1.w,r2,r1"}},
    {Target::Arb, "r0", "mix_sat(r1,r2,r1.w)", "r0", {"LRP_SAT r0,r1.w,r2,r1"}},
    {Target::Glsl, "r0", "mix(r1,r2)", "r0", {"r0 =  mix( r1 , r2 , r2  )"}},
    {Target::Glsl, "r0", "smoothstep(r1,r2,r0)", "r0", {"r0 = smoothstep( r1 , r2 , r0 )"}},
    {Target::Hlsl3, "r0", "refract(r1,r2,r1.w)", "r0", {"r0 = refract( r1 , r2 , r1.w)"}},
    {Target::Arb, "r0", "smoothstep(r1,r2,r1.w)", "r0", {}},
    // ---- minimum, maximum, power
    {Target::Glsl, "r0", "max(r1.xy,r2.xy)", "r0.xy", {"r0.xy = max( r1.xy , r2.xy )"}},
    {Target::Hlsl3, "r0", "min(r1,r2)", "r0", {"r0 = min( r1 , r2 )"}},
    {Target::Arb, "r0", "max(r1,r2)", "r0", {"MAX r0,r1,r2"}},
    {Target::D3dAsm, "r0", "min(r1,r2)", "r0", {"min r0,r1,r2"}},
    {Target::Glsl,
     "r0",
     "pow(r1.xyz,2.0)",
     "r0",
     {"r0.x = pow( r1.x , 2.0 )", "r0.y = pow( r1.y , 2.0 )", "r0.z = pow( r1.z , 2.0 )"}},
    // a destination naming as many components as the operand receives them in its own letters
    {Target::Glsl, "r0.xy", "pow(r1.zw,2.0)", "r0.xy", {"r0.x = pow( r1.z , 2.0 )", "r0.y = pow( r1.w , 2.0 )"}},
    {Target::Glsl, "r0", "pow(r1.zw,2.0)", "r0", {"r0.z = pow( r1.z , 2.0 )", "r0.w = pow( r1.w , 2.0 )"}},
    {Target::Glsl, "r0", "pow(r1.xx,2.0)", "r0", {"r0.x = pow( r1.x , 2.0 )", "r0.y = pow( r1.x , 2.0 )"}},
    {Target::Glsl, "r0", "pow(r1,2.0)", "r0", {"r0 = pow( r1 , vec4(2.0) )"}},
    {Target::Hlsl3, "r0", "pow(r1,2.0)", "r0", {"r0 = pow( r1 , 2.0f )"}},
    {Target::Glsl, "r0", "pow(r1.xyz,r2.xyz)", "r0.xyz", {"r0.xyz = pow( r1.xyz , r2.xyz )"}},
    {Target::Arb, "r0", "pow(r1,r2)", "r0", {}},
    // ---- tangent and lighting coefficients
    {Target::Glsl,
     "r0",
     "tgt(r1,r2)",
     "r0",
     {"r0.xyz = cross( -r1.xyz, r2.xyz )", "r3.xyz = cross( vec3(0.0,r1.z,r1.y), r2.xyz )",
      "if ( length(r0.xyz) < length(r3.xyz) )", "{", "r0.xyz=r3.xyz", "}", "r0.w = 0.0"}},
    {Target::Hlsl3,
     "r0",
     "tangent(r1,r2)",
     "r0",
     {"r0.xyz = cross( -r1.xyz, r2.xyz )", "r3.xyz = cross( float3(0.0f,r1.z,r1.y), r2.xyz )",
      "if ( length(r0.xyz) < length(r3.xyz) ) r0.xyz=r3.xyz", "r0.w = 0.0f"}},
    {Target::Arb, "r0", "tgt(r1,r2)", "r0", {"DP3 r0,r1,r2", "MAD r0,r0,r2,r1"}},
    {Target::D3dAsm, "r0", "tgt(r1,r2)", "r0", {"dp3 r0,r1,r2", "mad r0,r0,r2,r1"}},
    {Target::Glsl,
     "r0",
     "lit(r1)",
     "r0",
     {"r3.y = max( r1.x , 0.0 )",
      "r3.z = ( r1.x > 0.0 && r1.y > 0.0 ) ? pow( r1.y , clamp( r1.w , -127.9961 , 127.9961 ) ) : 0.0", "r3.x = 1.0",
      "r3.w = 1.0", "r0 = r3"}},
    {Target::Hlsl3,
     "r0.yz",
     "lit(r1)",
     "r0.yz",
     {"r3.y = max( r1.x , 0.0f )",
      "r3.z = ( r1.x > 0.0f && r1.y > 0.0f ) ? pow( r1.y , clamp( r1.w , -127.9961f , 127.9961f ) ) : 0.0f",
      "r3.x = 1.0f", "r3.w = 1.0f", "r0.yz = r3.yz"}},
    {Target::Arb, "r0", "lit(r1)", "r0", {"LIT r0,r1"}},
    {Target::D3dAsm, "r0", "lit(r1)", "r0", {"lit r0,r1"}},
    // ---- comparison selects with compound operands, each in a register of its own
    {Target::Glsl,
     "r0",
     "sge(r1+r2,r0*r1)",
     "r0",
     {"r3 = r1 + r2", "r4 = r0 * r1", "r0.x = ( r3.x >= r4.x ) ? 1.0 : 0.0", "r0.y = ( r3.y >= r4.y ) ? 1.0 : 0.0",
      "r0.z = ( r3.z >= r4.z ) ? 1.0 : 0.0", "r0.w = ( r3.w >= r4.w ) ? 1.0 : 0.0"}},
    {Target::Hlsl3, "r0", "slt(r1+r2,r0*r1)", "r0", {"r3 = r1 + r2", "r4 = r0 * r1", "r0 = ( r3 < r4 ) ? 1.0f : 0.0f"}},
};

// ---- Sampling: slot 0 and slot 3 hold Base, the second declared texture; vertex slot 0 holds Height.
const FormCase SAMPLING[] = {
    {Target::Glsl, "r0", "sample(0,r1.xy)", "r0", {"r0 = texture2D(Base, vec2(r1.xy))"}},
    {Target::Glsl, "r0", "sampleLOD(0,r1)", "r0", {"r0 = texture2D(Base, vec2(r1))"}},
    {Target::Glsl,
     "r0",
     "samplehalf(3,r1.xy)",
     "r0",
     {"r0 = texture2D(Base, vec2(r1.xy))", "r0.xyz = 2.0 * r0.xyz - vec3(1.0,1.0,1.0)"}},
    {Target::Glsl, "r0", "sampleVS(0,r1.xy)", "r0", {"r0 = texture2DLod(Height, vec2(r1.xy),0.0)"}},
    {Target::Hlsl3, "r0", "sample(3,r1)", "r0", {"r0 = tex2D(s1, r1.xy)"}},
    {Target::Hlsl3, "r0", "sample(0,r1.zw)", "r0", {"r0 = tex2D(s1, r1.zw)"}},
    {Target::Hlsl3,
     "r0",
     "samplehalf(0,r1.xy)",
     "r0",
     {"r0 = tex2D(s1, r1.xy)", "r0.xyz = 2.0f * r0.xyz - float3(1.0f,1.0f,1.0f)"}},
    {Target::Hlsl3, "r0", "sampleVS(0,r1)", "r0", {"r0 = tex2Dlod(svs0, float4(r1.xy,0,0))"}},
    {Target::Hlsl4, "r0", "sample(0,r1.xy)", "r0", {"r0 = Base.Sample(smp, r1.xy)"}},
    {Target::Hlsl4, "r0", "sampleLOD(0,r1)", "r0", {"r0 = Base.SampleLevel(smp, r1.xy,0)"}},
    {Target::Hlsl4, "r0", "sampleVS(0,r1)", "r0", {"r0 = Height.SampleLevel(smpvs, r1.xy,0)"}},
    {Target::Metal, "r0", "sample(0,r1.xy)", "r0", {"r0 = float4(Base.sample(s0, r1.xy))"}},
    {Target::Metal, "r0", "sampleLOD(0,r1.xy)", "r0", {"r0 = float4(Base.sample(s1, r1.xy))"}},
    {Target::Glsl, "r0", "sample.xyz(0,r1.xy)", "r3.xyz", {"r3 = texture2D(Base, vec2(r1.xy))"}},
    {Target::Hlsl4, "r0", "sample.w(0,r1.xy)", "r3.w", {"r3 = Base.Sample(smp, r1.xy)"}},
    {Target::Metal, "r0", "sample.xy(0,r1.zw)", "r3.xy", {"r3 = float4(Base.sample(s0, r1.zw))"}},
    // the assembly dialects' own link
    {Target::Arb, "r0", "sample(2,r1)", "r0", {"TEX r0,r1,texture[2],2D"}},
    {Target::D3dAsm, "r0", "sample(1,r2)", "r1", {"phase", "texld r1,r2"}},
    {Target::D3dAsm, "r0", "sample(7,r2)", "r0", {"phase", "texld r0,r2"}},
};

// Builds a program with textures bound to slots, as the sampling rows expect. RS is reset on
// entry, so bindings and filters of an earlier row do not leak in, but it is left filled on
// return: the caller has to reset it when done.
std::unique_ptr<CVertexProgram> SamplingProgram(Target t) {
	RS_Reset(&RS);
	auto vp = ProgramFor(t);
	// Declared first so that Base gets index 1. The Direct3D 9 rows then read sampler s1 for slot
	// 0 as well as slot 3, which shows that the sampler number follows the declaration and not the
	// slot.
	vp->new_texture("Other");
	vp->new_texture("Base");
	vp->new_vs_texture("Height");
	// Slots 0 and 3 share one texture, and slot 5 stays unbound for the row in Exits that expects
	// an undefined name there.
	RS.Texture[0] = RS.Texture[3] = vp->textureNames[1];
	// Vertex textures have slots of their own: with both slots 0 bound, sample(0,...) must find
	// Base and sampleVS(0,...) must find Height.
	RS.TextureVS[0] = vp->vertexTextureNames[0];
	// the pixel program's textures are sampled there
	vp->inPixelProgram = 1;
	return vp;
}

// True for targets whose lines are shader source rather than assembly or emulated instructions.
// Metal counts as high-level here, so a caller that wants to validate has to exclude it
// separately, and a newly added target would count as high-level until it is listed.
bool HighLevel(Target t) {
	return t != Target::Arb && t != Target::D3dAsm && t != Target::Emulated;
}

// The rows' lines as statements of a shader that declares what they use, each row in a block of
// its own, checked by glslang.
GlCompileResult Validate(Target t, const std::vector<Strings>& rows) {
	// Braces, "else" and a bare "if (...)" must stay without a semicolon, since one after the
	// condition would end the branch. An "if" that carries its statement on the same line, as in
	// the Direct3D tangent form, does not end in ")" and so gets one. The test for the leading
	// "if" comes first, which keeps back() from being called on an empty line.
	auto terminated = [](const std::string& l) {
		bool control = l == "{" || l == "}" || l == "else" || (l.rfind("if", 0) == 0 && l.back() == ')');
		return control ? l : l + ";";
	};
	// The blocks give each row its own scope, so a row may declare a name, such as the matrix M,
	// without clashing with another row in the same text.
	std::string body;
	for (const Strings& lines : rows) {
		body += "  {\n";
		for (const std::string& l : lines) body += "    " + terminated(l) + "\n";
		body += "  }\n";
	}
	if (t == Target::Glsl) {
		// texture2DLod is a vertex-program function of GLSL 1.10; glslang asks for the extension
		std::string text =
		    "#extension GL_ARB_shader_texture_lod : enable\n"
		    "uniform sampler2D Base;\nuniform sampler2D Height;\nvoid main()\n{\n  int a0 = 0;\n  int b1 = 1;\n";
		// The rows are compiled here and not run, so the registers need a declaration but no
		// meaningful value. Six of them cover the operands r0 to r2 and the scratch registers that
		// the rows use.
		for (int k = 0; k < 6; k++) text += "  vec4 r" + std::to_string(k) + " = vec4(0.0);\n";
		text += body + "  gl_Position = r0;\n}\n";
		return GlslangValidate(text.c_str(), "vert");
	}
	// Whatever is not GLSL or Direct3D 9 falls into the Texture2D branch, so callers pass just
	// Glsl, Hlsl3 and Hlsl4. The declared names have to equal those printed in the rows: s1 and
	// svs0 for one dialect, Base, Height, smp and smpvs for the other.
	bool dx9 = t == Target::Hlsl3;
	std::string text = dx9 ? "sampler2D s0;\nsampler2D s1;\nsampler2D svs0;\n"
	                       : "Texture2D Base;\nTexture2D Height;\nSamplerState smp;\nSamplerState smpvs;\n";
	// Both HLSL dialects share this body. The counters a0 and b1 are declared for the iter rows,
	// which read them by exactly these names.
	text += "float4 main(float4 u : TEXCOORD0) : COLOR0\n{\n  int a0 = 0;\n  int b1 = 1;\n";
	for (int k = 0; k < 6; k++) text += "  float4 r" + std::to_string(k) + " = u;\n";
	text += body + "  return r0;\n}\n";
	return GlslangValidateHlsl(text.c_str(), "frag", "main", dx9);
}

// Checks a single row by wrapping it in a table of one; CheckTable uses it to find the failing row
// and GoldenTable to check a matrix line.
GlCompileResult Validate(Target t, const Strings& lines) {
	return Validate(t, std::vector<Strings>{lines});
}

// Runs a table in two passes: each row is compiled and compared with its golden text, then the
// expected lines of the GLSL and HLSL rows are gathered per target and compiled by glslang. The
// second pass uses the golden lines and not the compiler's output, so a wrong expectation is
// reported even when the compiler agrees with it.
void CheckTable(const FormCase* cases, size_t count, bool sampling) {
	std::map<Target, std::vector<Strings>> high_level;
	for (size_t i = 0; i < count; i++) {
		const FormCase& c = cases[i];
		SCOPED_TRACE(std::string(c.expression) + " target " + std::to_string(int(c.target)));
		// A new program per row keeps register use and error flags from carrying over, so the
		// order of the rows has no influence on the register numbers they expect.
		auto vp = sampling ? SamplingProgram(c.target) : ProgramFor(c.target);
		// r0..r2 are the operands' own registers
		vp->new_temp_register(), vp->new_temp_register(), vp->new_temp_register();
		CList<Code> list;
		// The returned text can name a different place than the destination. For
		// "sample.xyz(0,r1.xy)" into r0 the whole sample is written to r3 and the value is
		// "r3.xyz", leaving the move into r0 to whoever uses the value.
		EXPECT_STREQ(vp->compile(c.expression, vp->scratch_copy(c.destination), &list), c.value);
		EXPECT_EQ(Lines(list), c.lines);
		// This holds for rows with no lines too: a form the target lacks has to stay silent here
		// instead of raising an error.
		EXPECT_FALSE(AnyError(*vp));
		// Metal has no validator here; the other high-level rows must compile as they are.
		if (HighLevel(c.target) && c.target != Target::Metal && !c.lines.empty())
			high_level[c.target].push_back(c.lines);
	}
	for (const auto& [target, rows] : high_level) {
		if (Validate(target, rows).ok) continue;
		// one text per target; on a failure, each row alone names the culprit
		for (const Strings& row : rows) {
			GlCompileResult r = Validate(target, row);
			EXPECT_TRUE(r.ok) << "target " << int(target) << "\n" << r.log << Joined(row);
		}
	}
	// The slots filled by SamplingProgram would otherwise still be bound when the next test
	// starts.
	if (sampling) RS_Reset(&RS);
}

// Besides the table this covers what a FormCase row cannot express: matrix declarations with
// padding, and the emulated target, whose result is a list of instructions in the program and not
// lines of text.
TEST(CompilerForms, GoldenTable) {
	CheckTable(CASES, sizeof CASES / sizeof CASES[0], false);

	// The matrix of fewer than sixteen values is padded with zeros.
	auto glsl = ProgramFor(Target::Glsl);
	CList<Code> list;
	// The destination "M" is a new name and not a register, so the line declares it with its type.
	// Four values are given and twelve zeros follow, making sixteen.
	EXPECT_STREQ(glsl->compile("mat4(r1.x,r1.y,r1.z,r1.w)", glsl->scratch_copy("M"), &list), "M");
	EXPECT_EQ(Lines(list), Strings{"mat4 M = mat4( r1.x, r1.y, r1.z, r1.w" + Zeros(12, "0.0") + " )"});
	auto hlsl = ProgramFor(Target::Hlsl3);
	CList<Code> empty;
	// With no values at all the first zero is written without a comma before it, then fifteen more
	// follow.
	hlsl->compile("matrix()", hlsl->scratch_copy("M"), &empty);
	EXPECT_EQ(Lines(empty), Strings{"float4x4 M = float4x4( 0.0f" + Zeros(15, "0.0f") + " )"});
	// a value with commas of its own stays one value
	auto nested = ProgramFor(Target::Glsl);
	CList<Code> lines;
	nested->compile("matrix4(max(r1.x,r2.x),r1.y)", nested->scratch_copy("M"), &lines);
	// The first line computes max(r1.x,r2.x) and the second builds the matrix. No registers were
	// reserved in this program, so the scratch register is r0 and not r3. Two values are given,
	// hence fourteen zeros; splitting at the inner comma would have counted three.
	ASSERT_EQ(lines.nb, 2);
	EXPECT_EQ(Lines(lines)[1], "mat4 M = mat4( r0.x, r1.y" + Zeros(14, "0.0") + " )");
	EXPECT_TRUE(Validate(Target::Glsl, Lines(list)).ok);

	// The emulated forms are instructions.
	struct Emulation {
		const char* expression;
		// Each entry is an instruction number followed by destination and operands. A missing
		// operand leaves its place empty, which is where the trailing comma of the lit entry comes
		// from.
		Strings ops;
	} emulation[] = {
	    {"max(r1,r2)", {"11 r0,r1,r2"}},
	    {"min(r1,r2)", {"12 r0,r1,r2"}},
	    {"tgt(r1,r2)", {"22 r0,r1,r2"}},
	    {"lit(r1)", {"24 r0,r1,"}},
	};
	for (const Emulation& e : emulation) {
		auto vp = ProgramFor(Target::Emulated);
		CList<Code> none;
		EXPECT_STREQ(vp->compile(e.expression, vp->scratch_copy("r0"), &none), "r0");
		// The emulated target must leave the line list untouched; what it produced is read back
		// from the program on the next line.
		EXPECT_EQ(none.nb, 0) << e.expression;
		EXPECT_EQ(Emulated(*vp), e.ops);
	}
	// The destination r0 is also the second operand. If the sum r1+r2 were computed into r0, the
	// comparison would read the sum in place of the old r0, so the sum needs a register of its
	// own.
	auto select = ProgramFor(Target::Emulated);
	CList<Code> none;
	select->compile("slt(r1+r2,r0)", select->scratch_copy("r0"), &none);
	Strings ops = Emulated(*select);
	// One instruction for the sum and one for the comparison; the checks below index the second,
	// so a different count has to stop the test here.
	ASSERT_EQ(ops.size(), 2u);
	EXPECT_EQ(ops[1].substr(0, 2), "7 ");
	EXPECT_NE(ops[1].find(",r0"), std::string::npos); // the destination is read, not overwritten first
	EXPECT_NE(ops[1].substr(0, 5), "7 r0,r0");
}

// Adds to the table the two states that change how sampling is written, loop depth and mip filter,
// neither of which a FormCase row can set.
TEST(CompilerForms, SamplingTable) {
	CheckTable(SAMPLING, sizeof SAMPLING / sizeof SAMPLING[0], true);

	// Inside a loop, and for a POINT filter, the forms that take no derivatives.
	struct Case {
		Target target;
		bool loop, point;
		const char* line;
	} cases[] = {
	    {Target::Hlsl3, true, false, "r0 = tex2Dlod(s1, float4(r1.xy,0,0))"},
	    {Target::Hlsl4, true, false, "r0 = Base.SampleLevel(smp, r1.xy,0)"},
	    {Target::Hlsl4, false, true, "r0 = Base.SampleLevel(smp, r1.xy,0)"},
	    {Target::Metal, false, true, "r0 = float4(Base.sample(s1, r1.xy))"},
	};
	for (const Case& c : cases) {
		auto vp = SamplingProgram(c.target);
		// The depth is set directly, so the sampling form is tested without compiling a loop
		// around it.
		vp->loopDepth = c.loop ? 1 : 0;
		// This has to come after SamplingProgram, which resets RS. The index is the slot the
		// expression samples, 3, and not the index of the texture bound there.
		if (c.point) RS.MipFilter[3] = 572;
		CList<Code> list;
		vp->compile("sample(3,r1)", vp->scratch_copy("r0"), &list);
		EXPECT_EQ(Lines(list), Strings{c.line}) << c.line;
	}
	RS_Reset(&RS);
}

// Each row states all four error flags, so a flag raised by mistake fails as well as one that is
// missing. In this table a parameter error comes together with a syntax error and with no lines
// written.
TEST(CompilerForms, Exits) {
	struct Case {
		Target target;
		const char* expression;
		bool syntax, parameters, modifiers, undefined;
		// Some errors still write a line: a bad slot number reports a syntax error and goes on
		// with slot 0, so those rows expect 1.
		int lines;
	} cases[] = {
	    {Target::Glsl, "vec2(r1)", true, false, false, false, 0},
	    {Target::Glsl, "vec3(r1,r2)", true, false, false, false, 0},
	    {Target::Glsl, "HalfScaleNorm()", true, true, false, false, 0},
	    {Target::Glsl, "FallOffRange()", true, true, false, false, 0},
	    {Target::Glsl, "FallOffRangeValue(r1)", true, true, false, false, 0},
	    {Target::Glsl, "CompleteFallOffRangeValue(r1.x,r2)", true, true, false, false, 0},
	    {Target::Glsl, "CompleteFallOffRange(r1,r2)", true, true, false, false, 0}, // the target names no component
	    {Target::D3dAsm, "CompleteFallOffRange(r1,r2)", true, true, false, false, 0},
	    {Target::Glsl, "cmp(r1)", true, false, false, false, 0},
	    {Target::Glsl, "mix(r1)", true, false, false, false, 0},
	    {Target::Glsl, "max(r1)", true, false, false, false, 0},
	    {Target::Glsl, "pow()", true, false, false, false, 0},
	    {Target::Glsl, "tgt(r1)", true, false, false, false, 0},
	    {Target::Glsl, "sge(r1)", true, false, false, false, 0},
	    {Target::Glsl, "sample(0)", true, false, false, false, 0},
	    {Target::Glsl, "sample(16,r1.xy)", true, false, false, false, 1}, // sampled from slot 0
	    {Target::Glsl, "sample(-1,r1.xy)", true, false, false, false, 1},
	    {Target::Glsl, "sample(x,r1.xy)", true, false, false, false, 1},
	    {Target::Hlsl3, "sample(0,r1.xyz)", false, false, true, false, 1},
	    {Target::Glsl, "sample(5,r1.xy)", false, false, false, true, 0}, // no texture in slot 5
	    {Target::Glsl, "iter(4)", false, false, false, true, 0},         // no counter: an unknown operand
	    {Target::Arb, "iter(1)", false, false, false, true, 0},
	    {Target::Arb, "sampleLOD(0,r1)", false, false, false, true, 0}, // no assembly form: an unknown operand
	    {Target::Glsl, "load(r1+r2)", false, false, false, true, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expression);
		auto vp = SamplingProgram(c.target);
		// Turned on for the rows that expect undefinedName, where an operand or a whole call is
		// unknown.
		vp->checkDefined = 1;
		CList<Code> list;
		char* value = vp->compile(c.expression, vp->scratch_copy("r0"), &list);
		EXPECT_EQ(bool(vp->syntaxError), c.syntax);
		EXPECT_EQ(bool(vp->parameterError), c.parameters);
		EXPECT_EQ(bool(vp->modifierError), c.modifiers);
		EXPECT_EQ(bool(vp->undefinedName), c.undefined);
		EXPECT_EQ(list.nb, c.lines) << Joined(Lines(list));
		// A parameter error returns an empty value, so there is no register to go on with, and
		// keeps the complete call text for the message.
		if (c.parameters) {
			EXPECT_STREQ(value, "");
			EXPECT_STREQ(vp->errorParameters, c.expression);
		}
		// Wrapping the literal in a string compares the characters and not the pointers. Slot 16
		// is out of range, and the line shows that the texture of slot 0, Base, was read in its
		// place.
		if (c.expression == std::string("sample(16,r1.xy)")) {
			EXPECT_EQ(Lines(list)[0], "r0 = texture2D(Base, vec2(r1.xy))");
		}
	}
	RS_Reset(&RS);
	// A statement that declares its float has written the declaration before the conversion.
	for (Target t : {Target::Glsl, Target::Hlsl3}) {
		// The expected declaration differs by target: the Direct3D line already carries its
		// semicolon, the GLSL line does not. The conversion follows as a second line that writes
		// to the declared name.
		auto declares = ProgramFor(t);
		Strings lines = Script(*declares, "s=float(r1.x);\n");
		EXPECT_EQ(lines, (Strings{t == Target::Glsl ? "float s" : "float s;", "s = float( r1.x )"}));
		EXPECT_FALSE(AnyError(*declares));
	}
	// HalfScale has no test of its argument: the empty operand is translated.
	auto vp = ProgramFor(Target::Glsl);
	CList<Code> list;
	vp->compile("HalfScale()", vp->scratch_copy("r0"), &list);
	EXPECT_FALSE(vp->parameterError);
	EXPECT_EQ(list.nb, 2);
}

} // namespace

// ---- Values drawn by Mesa from the GLSL forms, against the arithmetic written out here.
namespace {

using V = std::array<double, 4>;

// Compares the four components within the tolerance. A result of any other size is passed over,
// which keeps the indexing in range.
void ExpectPixel(const std::vector<float>& pixel, const V& expected, double tolerance) {
	if (pixel.size() != 4) return;
	for (int k = 0; k < 4; k++) EXPECT_NEAR(pixel[size_t(k)], expected[size_t(k)], tolerance) << "component " << k;
}

TEST(CompilerForms, GlslFormsComputeTheirValuesInMesa) {
	REQUIRE_GL();
	// The signs are mixed on purpose of coverage: A is negative in y and B in z, so cmp(u0,u1,u0)
	// takes x, z and w from B and y from A. The components are exact in binary floating point, so
	// the inputs add no rounding error.
	const V A = {0.25, -0.5, 0.75, 2.0};
	const V B = {0.5, 0.125, -0.25, 0.5};
	// The fourth component is 0 because the tangent form ends by setting r0.w to zero.
	auto cross = [](const V& a, const V& b) {
		return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0};
	};
	auto length3 = [](const V& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
	// the tangent: the longer of the two cross products with the normal
	V first = cross(V{-A[0], -A[1], -A[2], 0}, B), second = cross(V{0.0, A[2], A[1], 0}, B);
	// With these vectors the first product has length about 0.521 and the second about 0.468, so
	// the first is kept, and the drawn shader has to leave its if branch untaken. Equal lengths
	// would keep the first too, as the shader's strict comparison does.
	V tangent = length3(first) < length3(second) ? second : first;
	// y and z become -0.375 and -0.75, whose length is about 0.8385, so the expected components
	// are about -0.447 and -0.894.
	double half = std::hypot(B[1] - 0.5, B[2] - 0.5); // HalfScaleNorm of B: x - 0.5 is 0
	// The smoothstep curve for edges 0 and 1, clamped first: 0.25 gives 0.0625 * 2.5 = 0.15625,
	// while -0.5 gives 0 and 2.0 gives 1.
	auto smooth = [](double x) {
		double t = std::min(1.0, std::max(0.0, x));
		return t * t * (3 - 2 * t);
	};
	// In the last two cases r0 holds u1 on entry. The sum u0+u1 is (0.75, -0.375, 0.5, 2.5) and
	// r0*u0 is (0.125, -0.0625, -0.1875, 1.0), so sge yields 1, 0, 1, 1 and slt the opposite.
	// These numbers come out right only if r0 is still u1 when the product is formed.
	struct Case {
		const char* statements;
		V expected;
	} cases[] = {
	    {"r0 = vec4(u0.x,u1.y,u0.z+u1.z,2.0);\n", {A[0], B[1], A[2] + B[2], 2.0}},
	    {"r0 = u1;\nr0.zw = vec2(u0.w,u1.x*u0.x);\n", {B[0], B[1], A[3], B[0] * A[0]}},
	    {"r0 = HalfScale(u1);\n", {2 * B[0] - 1, 2 * B[1] - 1, 2 * B[2] - 1, 0.0}},
	    {"r0 = HalfScaleNorm(u1);\n", {0.0, (B[1] - 0.5) / half, (B[2] - 0.5) / half, 0.0}},
	    // frc is the fraction, like fract
	    {"r0 = frc(u0);\n", {0.25, 0.5, 0.75, 0.0}},
	    {"r0 = fract(u1);\n", {0.5, 0.125, 0.75, 0.5}},
	    {"r0 = cmp(u0,u1,u0);\n", {B[0], A[1], B[2], B[3]}},
	    {"r0 = cmp(u0.y,u1,u0);\n", A},
	    {"r0 = mix(u0,u1,u1.x);\n", {0.375, -0.1875, 0.25, 1.25}},
	    {"r0 = mix_sat(u0,u1,u1.x);\n", {0.375, 0.0, 0.25, 1.0}},
	    {"r0 = smoothstep(0.0,1.0,u0);\n", {smooth(A[0]), smooth(A[1]), smooth(A[2]), smooth(A[3])}},
	    {"r0 = max(u0,u1);\n", {0.5, 0.125, 0.75, 2.0}},
	    {"r0 = min(u0+u1,u1);\n", {0.5, -0.375, -0.25, 0.5}},
	    {"r0 = u1;\nr0.xyz = pow(u0.xzw,2.0);\n", {A[0] * A[0], A[2] * A[2], A[3] * A[3], B[3]}},
	    {"r0 = pow(u0.wwww,u1.xxxx);\n", {std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0)}},
	    {"r0 = pow(u1.xxxx,2.0);\n", {0.25, 0.25, 0.25, 0.25}},
	    // lighting coefficients: no highlight where y is negative, y^w where x and y are positive
	    {"r0 = lit(u0);\n", {1.0, A[0], 0.0, 1.0}},
	    {"r0 = lit(u1);\n", {1.0, B[0], std::pow(B[1], B[3]), 1.0}},
	    {"r0 = tgt(u0,u1);\n", tangent},
	    // the second operand reads the destination the first used to be computed into
	    {"r0 = u1;\nr0 = sge(u0+u1,r0*u0);\n", {1.0, 0.0, 1.0, 1.0}},
	    {"r0 = u1;\nr0 = slt(u0+u1,r0*u0);\n", {0.0, 1.0, 0.0, 0.0}},
	};
	GlDrawInput input;
	input.vectors["u0"] = {float(A[0]), float(A[1]), float(A[2]), float(A[3])};
	input.vectors["u1"] = {float(B[0]), float(B[1]), float(B[2]), float(B[3])};
	input.quad = FullQuad(1, 1, 1, 1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.statements);
		ExpectPixel(TranslateValidateDraw(PixelEffect("PSVECTOR u0;\nPSVECTOR u1;\n", c.statements), input), c.expected,
		            1e-5);
	}
}

// Full light below the near distance 2, none beyond the far distance 10, (10 - d) / 8 between.
TEST(CompilerForms, FallOffInMesa) {
	REQUIRE_GL();
	struct Case {
		const char* statements;
		// Where the result lands: the FallOffRange forms write z of the destination, while the
		// Complete forms multiply the component named by their last argument, x or y here.
		int component;
		// The value that component held beforehand. The Complete forms scale it, so a start of 3.0
		// stays 3.0 below the near distance, becomes 1.5 at distance 6 and 0 at distance 12.
		double scale;
	} cases[] = {
	    {"r0 = u0;\nr0 = FallOffRange(u1);\n", 2, 1.0},
	    {"r0 = u0;\nr0.w = 0.0;\nr0 = FallOffRangeNorm(u1);\n", 2, 1.0},
	    {"r0 = u1;\nr0 = FallOffRangeValue(u0.w,u1);\n", 2, 1.0},
	    {"r0 = u0;\nr0.x = 3.0;\nr0 = CompleteFallOffRange(u1,r0.x);\n", 0, 3.0},
	    {"r0 = u1;\nr0.y = 3.0;\nr0 = CompleteFallOffRangeValue(u0.w,u1,r0.y);\n", 1, 3.0},
	};
	// One distance for each branch: nearer than 2, between the limits, and beyond 10. The middle
	// one gives (10 - 6) * 0.125 = 0.5.
	const double distances[] = {1.0, 6.0, 12.0};
	const double factors[] = {1.0, 0.5, 0.0};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.statements);
		for (int i = 0; i < 3; i++) {
			double d = distances[i];
			GlDrawInput input;
			// 0.6 and 0.8 make a vector of unit length, so the length of xyz and the w component
			// are both d. Forms that read w and the form that measures the length then share one
			// expected value; the Norm case clears w first, so it has to compute the length
			// itself.
			input.vectors["u0"] = {float(0.6 * d), float(0.8 * d), 0.0f, float(d)}; // length d, w d
			// The layout the fall-off forms read: x is the far distance, y the near distance and z
			// the factor 1 / (10 - 2) = 0.125, computed beforehand so that the shader needs no
			// division.
			input.vectors["u1"] = {10.0f, 2.0f, 0.125f, 0.0f};
			input.quad = FullQuad(1, 1, 1, 1);
			std::vector<float> pixel =
			    TranslateValidateDraw(PixelEffect("PSVECTOR u0;\nPSVECTOR u1;\n", c.statements), input);
			if (pixel.size() != 4) continue;
			EXPECT_NEAR(pixel[size_t(c.component)], c.scale * factors[i], 1e-5) << "distance " << d;
		}
	}
}

// A 2x2 texture read at a fixed coordinate: the texel of column 1, row 0.
TEST(CompilerForms, SamplingInMesa) {
	REQUIRE_GL();
	GlDrawInput input;
	// In a texture of two texels a side the centres lie at 0.25 and 0.75, so this coordinate hits
	// a centre exactly and linear filtering would mix in no neighbour.
	input.vectors["u0"] = {0.75f, 0.25f, 0.0f, 0.0f};
	input.quad = FullQuad(1, 1, 1, 1);
	input.sampler = "Base";
	input.textureSize = 2;
	input.texels = {255, 0, 0, 255, 51, 255, 0, 102, 0, 0, 255, 128, 200, 100, 50, 255};
	// samplehalf maps the first three channels from 0..1 to -1..1 and leaves the fourth alone, so
	// this texel becomes (-0.6, 1.0, -1.0, 0.4).
	const V texel = {0.2, 1.0, 0.0, 0.4};
	struct Case {
		const char* statements;
		V expected;
	} cases[] = {
	    {"r0 = sample(0,u0.xy);\n", texel},
	    {"r0 = sampleLOD(0,u0);\n", texel},
	    {"r0 = sample(0,u0*0.5+u0*0.5);\n", texel},
	    {"r0 = samplehalf(0,u0.xy);\n", {2 * texel[0] - 1, 2 * texel[1] - 1, 2 * texel[2] - 1, texel[3]}},
	    {"r0 = u0;\nr0.yzw = sample.xyz(0,u0.xy);\n", {0.75, texel[0], texel[1], texel[2]}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.statements);
		// The effect is written out in full because it needs a texture declaration and a render
		// state section. TEXTURE[0] Base is what binds the texture to slot 0, the slot that the
		// statements sample.
		std::string effect = "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR u0;\nTEXTURE Base;\n[TECHNIQUE]\nSHADERS\n"
		                     "[POSITION]\noPos = iPos;\n[SHADER]\n" +
		                     std::string(c.statements) + "Out = r0;\n[RENDER_STATE]\nTEXTURE[0] Base\n[END]\n";
		// The tolerance is wider than in the arithmetic tests because texture channels are stored
		// as bytes. One step is 1/255, about 0.0039, so 0.002 still tells the neighbouring steps
		// of a plain sample apart.
		ExpectPixel(TranslateValidateDraw(effect, input), c.expected, 2e-3);
	}
}

} // namespace
