// Fragment program headers of the Direct3D-style targets (Metal, Direct3D high level, Direct3D
// assembly 1.4 and 2): a fresh pixel scope, the fragment output names, the pixel constants, the
// output and interpolant structures and the samplers.
// Globals: reads RS (the texture names of the shared render-state block). Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "shader/CodeList.h"
#include "shader/VertexProgram.h"

namespace {

// The interpolated values a pass's vertex program hands over, by output bit.
constexpr unsigned OUTPUT_BITS[10] = {0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x100000, 0x200000, 0x400000};

} // namespace

// The pixel program starts with no variables and every register free.
void CVertexProgram::fresh_pixel_scope() {
	list_empty(translations);
	temp_mark = 0;
	memset(reg_used, 0, sizeof reg_used);
	memset(temp_used, 0, sizeof temp_used);
}

// "Out" becomes the first variable of the new scope, in a register of its own: the code generator
// declares it as it declares any name it meets for the first time (mode 1: no error for it).
void CVertexProgram::declare_colour_output() {
	var("Out", 1);
}

void CVertexProgram::header_close_psh() {
	emit(&out, "%s", "};");
}

void CVertexProgram::header_open_psh(int pass, unsigned int flags, unsigned int outputs) {
	pass_line = 0;
	if (pass < 0 || pass >= VP_MAX_PASSES) return;
	if (metal) header_psh_metal(pass, outputs);
	else if ((flags & 0x2) && model3) header_psh_high_level(pass, outputs);
	else if (flags & 0x2) header_psh_asm(outputs);
}

void CVertexProgram::header_psh_metal(int pass, unsigned int outputs) {
	fresh_pixel_scope();
	reg_touched[0] = 1;
	temp_next = 0;
	new_output_register("Out", "o.Out");
	if (depth_technique) new_output_register("Depth", "o.Depth");
	phase_done = 1;
	if (pass == 0) {
		for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
			if (!ps_const_names[i] || !ps_const_texts[i] || !ps_const_texts[i][0]) continue;
			if (ps_const_kind[i] == 4) {
				const float* v = ps_const_values[i];
				for (int r = 0; r < 4; r++)
					emit(&ps_head, "constant float4  %s%c = { %3.4f,%3.4f,%3.4f,%3.4f };", ps_const_names[i], 'A' + r,
						 double(v[4 * r]), double(v[4 * r + 1]), double(v[4 * r + 2]), double(v[4 * r + 3]));
			} else {
				emit(&ps_head, "constant float4  %s = { %s };", ps_const_names[i], ps_const_texts[i]);
			}
		}
		emit(&ps_head, "%s", "");
		emit(&ps_head, "%s", "typedef struct");
		emit(&ps_head, "%s", "{");
		emit(&ps_head, "%s", "float4 Out[[color(0)]];");
		if (depth_technique) emit(&ps_head, "%s", "float Depth[[depth(less)]];");
		emit(&ps_head, "%s", "} PS_OUTPUT;");
		emit(&ps_head, "%s", "");
	} else {
		emit(&ps_head, "%s", "");
	}
	static const char* const members[10] = {"float4 v0;", "float4 v1;", "float4 t0;", "float4 t1;", "float4 t2;",
											"float4 t3;", "float4 t4;", "float4 t5;", "float4 t6;", "float4 t7;"};
	emit(&ps_head, "%s", "typedef struct");
	emit(&ps_head, "%s", "{");
	emit(&ps_head, "%s", "float4 p0 [[position]];");
	for (int k = 0; k < 10; k++)
		if (outputs & OUTPUT_BITS[k]) emit(&ps_head, "%s", members[k]);
	emit(&ps_head, "} VS_OUTPUT%d;", pass);
	emit(&ps_head, "%s", "");
	emit(&ps_head, "%s", "");
}

void CVertexProgram::header_psh_high_level(int pass, unsigned int outputs) {
	fresh_pixel_scope();
	declare_colour_output();
	reg_touched[0] = 1;
	temp_next = temp_mark;
	if (depth_technique) new_output_register("Depth", "o.Depth");
	phase_done = 1;
	if (pass == 0) {
		for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
			if (!ps_const_names[i] || !ps_const_texts[i] || !ps_const_texts[i][0]) continue;
			emit(&ps_head, ps_const_kind[i] == 4 ? "float4x4  %s = { %s };" : "float4  %s = { %s };",
				 ps_const_names[i], ps_const_texts[i]);
		}
	}
	emit(&ps_head, "%s", "");
	for (int k = 0; k < ps_vector_count && k < VP_MAX_CONSTANTS; k++)
		if (ps_vectors[k]) emit(&ps_head, "float4 %s;", ps_vectors[k]);
	emit(&ps_head, "%s", "");
	if (pass == 0) {
		emit(&ps_head, "%s", "struct PS_OUTPUT");
		emit(&ps_head, "%s", "{");
		emit(&ps_head, "%s", native_text ? "float4 Out : SV_Target;" : "float4 Out : COLOR0;");
		if (depth_technique) emit(&ps_head, "%s", native_text ? "float Depth : SV_Depth;" : "float Depth : DEPTH;");
		emit(&ps_head, "%s", "};");
		emit(&ps_head, "%s", "");
	}
	static const char* const members[10] = {
		"float4 v0 : COLOR0;",    "float4 v1 : COLOR1;",    "float4 t0 : TEXCOORD0;", "float4 t1 : TEXCOORD1;",
		"float4 t2 : TEXCOORD2;", "float4 t3 : TEXCOORD3;", "float4 t4 : TEXCOORD4;", "float4 t5 : TEXCOORD5;",
		"float4 t6 : TEXCOORD6;", "float4 t7 : TEXCOORD7;"};
	emit(&ps_head, "struct VS_OUTPUT%d", pass);
	emit(&ps_head, "%s", "{");
	emit(&ps_head, "%s", native_text ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;");
	for (int k = 0; k < 10; k++)
		if (outputs & OUTPUT_BITS[k]) emit(&ps_head, "%s", members[k]);
	emit(&ps_head, "%s", "};");
	emit(&ps_head, "%s", "");
	if (pass != 0) return;
	if (native_text) {
		for (const char* text : {"SamplerState smp", "{", "Filter = MIN_MAG_MIP_LINEAR;", "AddressU = Wrap;",
								 "AddressV = Wrap;", "};", "", "SamplerState smpvs", "{",
								 "Filter = MIN_MAG_LINEAR_MIP_POINT;", "AddressU = Wrap;", "AddressV = Wrap;", "};", ""})
			emit(&ps_head, "%s", text);
		return;
	}
	// A stage below the count without a name gets no sampler: a block naming no texture would not compile.
	auto samplers = [this](const char* prefix, char* const* names, int count, const char* mip) {
		for (int i = 0; i < count && i < VP_MAX_TEXTURES; i++) {
			if (!names[i]) continue;
			emit(&ps_head, "sampler %s%d = ", prefix, i);
			emit(&ps_head, "%s", "sampler_state");
			emit(&ps_head, "%s", "{");
			emit(&ps_head, "Texture = <%s>;", names[i]);
			emit(&ps_head, "%s", mip);
			emit(&ps_head, "%s", "MinFilter = LINEAR;");
			emit(&ps_head, "%s", "MagFilter = LINEAR;");
			emit(&ps_head, "%s", "};");
		}
		emit(&ps_head, "%s", "");
	};
	samplers("s", textures, texture_count, "MipFilter = LINEAR;");
	samplers("svs", vs_textures, vs_texture_count, "MipFilter = POINT;");
}

void CVertexProgram::header_psh_asm(unsigned int outputs) {
	emit(&out, "%s", "PixelShader =");
	emit(&out, "%s", "asm");
	emit(&out, "%s", "{");
	emit(&out, "%s", high_level ? "ps.2.x" : "ps.1.4");
	emit(&out, "%s", "");
	fresh_pixel_scope();
	declare_colour_output();
	temp_next = temp_mark;
	if (high_level) {
		new_output_register("Depth", "oDepth");
		phase_done = 1;
	} else {
		phase_done = 0;
	}
	int slots = high_level ? VP_MAX_CONSTANTS : 8;
	for (int i = 0; i < slots; i++)
		if (ps_const_names[i] && ps_const_texts[i] && ps_const_texts[i][0])
			emit(&out, "def  c%d, %s", i, ps_const_texts[i]);
	emit(&out, "%s", "");
	if (!high_level) return;
	static const char* const inputs_dcl[10] = {"dcl v0", "dcl v1", "dcl t0", "dcl t1", "dcl t2",
											   "dcl t3", "dcl t4", "dcl t5", "dcl t6", "dcl t7"};
	for (int k = 0; k < 10; k++)
		if (outputs & OUTPUT_BITS[k]) emit(&out, "%s", inputs_dcl[k]);
	emit(&out, "%s", "");
	for (int s = 0; s < 16; s++)
		if (RS.Texture[s]) emit(&out, "dcl_2d s%d", s);
	emit(&out, "%s", "");
}
