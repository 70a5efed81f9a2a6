// Single-file HLSL texts: one pass's vertex program and pixel program, each a standalone source in
// the constant-buffer style (constants in a cbuffer, Texture2D objects on explicit registers), for a
// host that compiles each stage on its own.
// Globals: none. Threads: main thread only (both builders rewrite `out`).
#include <cstring>
#include <initializer_list>

#include "shader/CodeList.h"
#include "shader/VertexProgram.h"

namespace {

// Builds the HLSL source of one pass by appending lines to the list `out` and joining them into
// one string, once for the vertex stage and once for the pixel stage. Declarations precede the
// functions and statements because HLSL needs a name declared before its use. Both stages get the
// structure that links them from the same helper, driven by the pass's flags, so its members and
// their order agree. Each builder empties `out` first, and a pass index out of range gives the
// join of the empty list.
bool has_text(const char* s) {
	return s && s[0];
}

} // namespace

// Indexes pass_flags without a check, so p must be a valid pass; both builders test it first. The
// position member is written whatever the flags, the others follow their bits: flags of 0x50 add
// v0 (0x10) and t0 (0x40).
void CVertexProgram::emit_pass_output_struct(int p) {
	emit(&out, "struct VS_OUTPUT%d", p);
	emit(&out, "%s", "{");
	emit(&out, "%s", native_text ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;");
	static const struct {
		unsigned bit;
		const char* text;
	} members[] = {
		{0x10, "float4 v0 : COLOR0;"},        {0x20, "float4 v1 : COLOR1;"},        {0x40, "float4 t0 : TEXCOORD0;"},
		{0x80, "float4 t1 : TEXCOORD1;"},     {0x100, "float4 t2 : TEXCOORD2;"},    {0x200, "float4 t3 : TEXCOORD3;"},
		{0x400, "float4 t4 : TEXCOORD4;"},    {0x100000, "float4 t5 : TEXCOORD5;"}, {0x200000, "float4 t6 : TEXCOORD6;"},
		{0x400000, "float4 t7 : TEXCOORD7;"},
	};
	for (const auto& m : members)
		if (unsigned(pass_flags[p]) & m.bit) emit(&out, "%s", m.text);
	emit(&out, "%s", "};");
}

char* CVertexProgram::get_string_mega_vs(int p) {
	list_empty(out);
	if (p < 0 || p >= VP_MAX_PASSES) return join_code_lines(out);
	int slots = high_level ? VP_MAX_CONSTANTS : 96;
	emit(&out, "%s", "cbuffer vs_constants : register(b0)");
	emit(&out, "%s", "{");
	// Named slots without a value become cbuffer members; those with one are left to the static
	// constants below, so the two loops never declare the same slot.
	for (int i = 0; i < slots; i++)
		if (const_names[i] && !slot_has_value(i)) declare_constant(&out, i, "float4", "float4x4");
	emit(&out, "%s", "};");
	emit(&out, "%s", "");

	bool statics = false;
	for (int i = 0; i < slots; i++) {
		if (!const_names[i] || !slot_has_value(i) || !builtin_wanted(const_names[i], p)) continue;
		emit(&out, "static const float4 %s = { %s };", const_names[i], const_texts[i]);
		statics = true;
	}
	if (statics) emit(&out, "%s", "");

	bool any_texture = false;
	for (int k = 0; k < VP_MAX_TEXTURES; k++) {
		if (!has_text(vs_textures[k])) continue;
		// The register is the table index, not a running count: with only entries 0 and 2 filled,
		// the textures land on t0 and t2.
		emit(&out, "Texture2D %s : register(t%d);", vs_textures[k], k);
		any_texture = true;
	}
	emit(&out, "%s", "");
	if (any_texture) {
		emit(&out, "%s", "SamplerState smpvs : register(s0);");
		emit(&out, "%s", "");
	}
	emit(&out, "%s", "");

	if (blend) {
		// Without `static`, HLSL takes a global for a uniform that the shader cannot assign.
		emit(&out, "%s", "static int4 WInd;");
		emit(&out, "%s", "static float4 Weights;");
		emit(&out, "%s", "");
	}

	emit(&out, "%s", "struct VS_INPUT");
	emit(&out, "%s", "{");
	// This flag swaps the flag-driven members for a fixed layout with two sets of position, normal
	// and coordinate. The v numbers agree with setIO's register rows, where iPos2 is v1 and
	// iTexture1 is v8.
	if (header_flags & 0x20000) {
		for (const char* text : {"float4 v0 : POSITION0;", "float3 v3 : NORMAL0;", "float2 v7 : TEXCOORD0;",
								 "float4 v1 : POSITION1;", "float3 v4 : NORMAL1;", "float2 v8 : TEXCOORD1;"})
			emit(&out, "%s", text);
	} else {
		emit_input_members(&out, header_flags);
	}
	emit(&out, "%s", "};");
	emit(&out, "%s", "");
	emit_pass_output_struct(p);
	emit(&out, "%s", "");
	copy_list(vs_funcs[p]);
	emit(&out, "%s", "");
	copy_hlsl_statements(vs_code[p]);
	emit(&out, "%s", "");
	return join_code_lines(out);
}

char* CVertexProgram::get_string_mega_ps(int p) {
	list_empty(out);
	if (p < 0 || p >= VP_MAX_PASSES) return join_code_lines(out);
	if (ps_vector_count >= 1) {
		emit(&out, "%s", "cbuffer ps_constants : register(b0)");
		emit(&out, "%s", "{");
		for (int k = 0; k < ps_vector_count && k < VP_MAX_CONSTANTS; k++)
			if (ps_vectors[k]) emit(&out, "float4 %s;", ps_vectors[k]);
		emit(&out, "%s", "};");
		emit(&out, "%s", "");
	}
	bool any_texture = false;
	for (int k = 0; k < VP_MAX_TEXTURES; k++) {
		if (!has_text(textures[k])) continue;
		emit(&out, "Texture2D %s : register(t%d);", textures[k], k);
		any_texture = true;
	}
	emit(&out, "%s", "");
	emit(&out, "%s", "struct PS_OUTPUT");
	emit(&out, "%s", "{");
	emit(&out, "%s", "float4 Out : SV_Target;");
	if (depth_technique) emit(&out, "%s", "float Depth : SV_Depth;");
	emit(&out, "%s", "};");
	emit(&out, "%s", "");
	emit_pass_output_struct(p);
	emit(&out, "%s", "");
	if (any_texture) {
		emit(&out, "%s", "SamplerState smp : register(s0);");
		emit(&out, "%s", "");
	}

	bool statics = false;
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
		if (!ps_const_names[i] || !has_text(ps_const_texts[i])) continue;
		// This constant is left out of a pass whose usage table does not mark it; the other
		// constants with a text are written for every pass.
		if (!strcmp(ps_const_names[i], "zerocinq") && !builtin_used[p][5]) continue;
		emit(&out, ps_const_kind[i] == 1 ? "static const float4  %s = { %s };" : "static const float4x4  %s = { %s };",
			 ps_const_names[i], ps_const_texts[i]);
		statics = true;
	}
	if (statics) emit(&out, "%s", "");

	bool inputs_written = false;
	if (ps_input_used) {
		static const struct {
			unsigned bit;
			const char* text;
		} copies[] = {
			{0x400000, "static float4 it7;"}, {0x200000, "static float4 it6;"}, {0x100000, "static float4 it5;"},
			{0x400, "static float4 it4;"},    {0x200, "static float4 it3;"},    {0x100, "static float4 it2;"},
			{0x80, "static float4 it1;"},     {0x40, "static float4 it0;"},     {0x20, "static float4 iv1;"},
			{0x10, "static float4 iv0;"},
		};
		// The bits match those of the output structure, so an interpolated member t3 (0x200) gets
		// its static it3. These are the names setIO gives the pixel inputs, such as it0 for Tex0.
		for (const auto& c : copies)
			if (unsigned(pass_flags[p]) & c.bit) {
				emit(&out, "%s", c.text);
				inputs_written = true;
			}
	}
	if (depth_technique) {
		emit(&out, "%s", "static float4 ip0;");
		inputs_written = true;
	}
	if (inputs_written) emit(&out, "%s", "");
	copy_list(ps_funcs[p]);
	emit(&out, "%s", "");
	copy_hlsl_statements(ps_code[p]);
	emit(&out, "%s", "");
	return join_code_lines(out);
}
