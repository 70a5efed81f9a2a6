// The built-in input and output names of the shader language and the text each target uses for
// them (setIO). The rows point at the fixed texts below, which live as long as the program.
// Globals: none written. Threads: main thread only.
#include "shader/VertexProgram.h"

namespace {

struct RowBlock {
	const IORow* rows;
	int count;
};

template <int N> constexpr RowBlock block(const IORow (&rows)[N]) {
	return {rows, N};
}

// ---- Inputs

// Metal and Direct3D share the fixed register layout of the vertex components.
const IORow INPUTS_REGISTERS[] = {
    {"iPos", "v0"},      {"iPos2", "v1"},     {"iWeights", "v1"},  {"iWIndices", "v2"},
    {"iNorm", "v3"},     {"iNorm2", "v4"},    {"iDiffuse", "v5"},  {"iSpecular", "v6"},
    {"iTexture0", "v7"}, {"iTexture1", "v8"}, {"iTexture2", "v9"}, {"Address", "a0.x"},
};
const IORow INPUTS_D3D_ADDRESS[] = {{"Address", "a0.x"}};

// The attribute names are those under which the render interface binds the vertex arrays.
const IORow INPUTS_GLSL[] = {
    {"iPos", "VertexPosition"},
    {"iNorm", "VertexNormal"},
    {"iPos2", "VertexPosition2"},
    {"iNorm2", "VertexNormal2"},
    {"iDiffuse", "VertexColor"},
    {"iSpecular", "VertexSecondaryColor"},
    {"iTexture0", "MultiTexCoord0"},
    {"iTexture1", "MultiTexCoord1"},
    {"iTexture2", "MultiTexCoord2"},
    {"iTexture3", "MultiTexCoord3"},
    {"iWeights", "Weights"},
    {"iWIndices", "WIndices"},
    {"Address", "A0.x"},
};

// The assembly header declares each input as an attribute of its own name.
const IORow INPUTS_ARB[] = {
    {"iPos", "iPos"},           {"iNorm", "iNorm"},         {"iPos2", "iPos2"},         {"iNorm2", "iNorm2"},
    {"iDiffuse", "iDiffuse"},   {"iSpecular", "iSpecular"}, {"iTexture0", "iTexture0"}, {"iTexture1", "iTexture1"},
    {"iTexture2", "iTexture2"}, {"iWeights", "iWeights"},   {"iWIndices", "iWIndices"}, {"Address", "A0.x"},
};

// ---- Outputs

const IORow OUTPUTS_METAL[] = {
    {"oPos", "o.p0"},        {"oDiffuse", "o.v0"},     {"oSpecular", "o.v1"}, {"oTexture0", "o.t0"},
    {"oTexture1", "o.t1"},   {"oTexture2", "o.t2"},    {"oTexture3", "o.t3"}, {"oTexture4", "o.t4"},
    {"oTexture5", "o.t5"},   {"oTexture6", "o.t6"},    {"oTexture7", "o.t7"}, {"Position", "pixel.p0"},
    {"Diffuse", "pixel.v0"}, {"Specular", "pixel.v1"}, {"Tex0", "pixel.t0"},  {"Tex1", "pixel.t1"},
    {"Tex2", "pixel.t2"},    {"Tex3", "pixel.t3"},     {"Tex4", "pixel.t4"},  {"Tex5", "pixel.t5"},
    {"Tex6", "pixel.t6"},    {"Tex7", "pixel.t7"},
};

const IORow OUTPUTS_D3D_HIGH[] = {
    {"oPos", "o.p0"},      {"oDiffuse", "o.v0"},  {"oSpecular", "o.v1"}, {"oTexture0", "o.t0"}, {"oTexture1", "o.t1"},
    {"oTexture2", "o.t2"}, {"oTexture3", "o.t3"}, {"oTexture4", "o.t4"}, {"oTexture5", "o.t5"}, {"oTexture6", "o.t6"},
    {"oTexture7", "o.t7"}, {"Position", "i.p0"},  {"Diffuse", "i.v0"},   {"Specular", "i.v1"},  {"Tex0", "i.t0"},
    {"Tex1", "i.t1"},      {"Tex2", "i.t2"},      {"Tex3", "i.t3"},      {"Tex4", "i.t4"},      {"Tex5", "i.t5"},
    {"Tex6", "i.t6"},      {"Tex7", "i.t7"},
};

const IORow OUTPUTS_D3D_ASM[] = {
    {"oPos", "oPos"},     {"oDiffuse", "oD0"},  {"oSpecular", "oD1"}, {"oTexture0", "oT0"}, {"oTexture1", "oT1"},
    {"oTexture2", "oT2"}, {"oTexture3", "oT3"}, {"oTexture4", "oT4"}, {"oTexture5", "oT5"}, {"oTexture6", "oT6"},
    {"oTexture7", "oT7"}, {"Diffuse", "v0"},    {"Specular", "v1"},   {"Tex0", "t0"},       {"Tex1", "t1"},
    {"Tex2", "t2"},       {"Tex3", "t3"},       {"Tex4", "t4"},       {"Tex5", "t5"},       {"Tex6", "t6"},
    {"Tex7", "t7"},
};

// A vertex output and the fragment input that receives it map to the same built-in variable.
const IORow OUTPUTS_GLSL[] = {
    {"oPos", "gl_Position"},         {"oDiffuse", "gl_FrontColor"},   {"oSpecular", "gl_FrontSecondaryColor"},
    {"oTexture0", "gl_TexCoord[0]"}, {"oTexture1", "gl_TexCoord[1]"}, {"oTexture2", "gl_TexCoord[2]"},
    {"oTexture3", "gl_TexCoord[3]"}, {"oTexture4", "gl_TexCoord[4]"}, {"oTexture5", "gl_TexCoord[5]"},
    {"oTexture6", "gl_TexCoord[6]"}, {"oTexture7", "gl_TexCoord[7]"}, {"Tex0", "gl_TexCoord[0]"},
    {"Tex1", "gl_TexCoord[1]"},      {"Tex2", "gl_TexCoord[2]"},      {"Tex3", "gl_TexCoord[3]"},
    {"Tex4", "gl_TexCoord[4]"},      {"Tex5", "gl_TexCoord[5]"},      {"Tex6", "gl_TexCoord[6]"},
    {"Tex7", "gl_TexCoord[7]"},      {"Diffuse", "gl_Color"},         {"Specular", "gl_SecondaryColor"},
    {"Position", "gl_FragCoord"},
};
const IORow OUTPUTS_GLSL_DEPTH[] = {{"Depth", "gl_FragDepth"}};

const IORow OUTPUTS_ARB[] = {
    {"oPos", "oPos"},
    {"oDiffuse", "oDiffuse"},
    {"oSpecular", "oSpecular"},
    {"oTexture0", "oTexture0"},
    {"oTexture1", "oTexture1"},
    {"oTexture2", "oTexture2"},
    {"oTexture3", "oTexture3"},
    {"oTexture4", "oTexture4"},
    {"Tex0", "fragment.texcoord[0]"},
    {"Tex1", "fragment.texcoord[1]"},
    {"Tex2", "fragment.texcoord[2]"},
    {"Tex3", "fragment.texcoord[3]"},
    {"Tex4", "fragment.texcoord[4]"},
    {"Diffuse", "fragment.color"},
    {"Specular", "fragment.color.secondary"},
};

// ---- Pixel inputs (model 3 pixel programs of Metal and Direct3D high level)

const IORow PS_INPUTS_METAL[] = {
    {"Position", "pixel.p0"}, {"Diffuse", "pixel.v0"}, {"Specular", "pixel.v1"}, {"Tex0", "pixel.t0"},
    {"Tex1", "pixel.t1"},     {"Tex2", "pixel.t2"},    {"Tex3", "pixel.t3"},     {"Tex4", "pixel.t4"},
    {"Tex5", "pixel.t5"},     {"Tex6", "pixel.t6"},    {"Tex7", "pixel.t7"},
};

const IORow PS_INPUTS_D3D[] = {
    {"Position", "ip0"}, {"Diffuse", "iv0"}, {"Specular", "iv1"}, {"Tex0", "it0"}, {"Tex1", "it1"}, {"Tex2", "it2"},
    {"Tex3", "it3"},     {"Tex4", "it4"},    {"Tex5", "it5"},     {"Tex6", "it6"}, {"Tex7", "it7"},
};

} // namespace

void CVertexProgram::setIO(unsigned int io) {
	// Rows are appended, never replaced: a lookup takes the last row of a name.
	auto append = [this](RowBlock b, bool (CVertexProgram::*add)(const char*, const char*)) {
		for (int i = 0; i < b.count; i++)
			if (!(this->*add)(b.rows[i].name, b.rows[i].text)) return;
	};
	auto in = &CVertexProgram::new_input_register;
	auto outp = &CVertexProgram::new_output_register;
	auto ps = &CVertexProgram::new_output2_register;

	if (io & 0x1000000) {
		append(block(INPUTS_REGISTERS), in);
		append(block(OUTPUTS_METAL), outp);
		append(block(PS_INPUTS_METAL), ps);
	}
	if (io & 0x4002) {
		if (high_level)
			append(block(INPUTS_D3D_ADDRESS), in);
		else
			append(block(INPUTS_REGISTERS), in);
		if (model3) {
			append(block(OUTPUTS_D3D_HIGH), outp);
			append(block(PS_INPUTS_D3D), ps);
		} else {
			append(block(OUTPUTS_D3D_ASM), outp);
		}
	}
	if (io & 0x1) {
		if (high_level) {
			append(block(INPUTS_GLSL), in);
			append(block(OUTPUTS_GLSL), outp);
			if (depth_technique) append(block(OUTPUTS_GLSL_DEPTH), outp);
		} else {
			append(block(INPUTS_ARB), in);
			append(block(OUTPUTS_ARB), outp);
		}
	}
}
