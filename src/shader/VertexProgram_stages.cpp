// Fixed-function texture stages of a pass written as fragment statements: the colour ends up in
// r0, r1 and r2 hold the two arguments, r3 and r4 are scratch. The statements are GLSL for the
// OpenGL family and HLSL or Metal for the Direct3D-style targets, whose pixel programs they join.
// Globals: none. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "shader/VertexProgram.h"

namespace {

// The spellings that differ between the fragment dialects.
struct StageForms {
	const char* offset;  // the 0.5 bias of the signed operations
	const char* two;     // the doubling factor
	const char* white;   // the colour without any stage
	const char* one;     // an alpha of one
	const char* diffuse; // the interpolated colours
	const char* specular;
};
const StageForms GLSL_FORMS = {"vec4(0.5,0.5,0.5,0.0)", "2.0", "vec4(1.0,1.0,1.0,1.0)", "1.0", "gl_Color",
                               "gl_SecondaryColor"};
const StageForms HLSL_FORMS = {
    "float4(0.5f,0.5f,0.5f,0.0f)", "2.0f", "float4(1.0f,1.0f,1.0f,1.0f)", "1.0f", "i.v0", "i.v1"};
const StageForms METAL_FORMS = {
    "float4(0.5f,0.5f,0.5f,0.0f)", "2.0f", "float4(1.0f,1.0f,1.0f,1.0f)", "1.0f", "pixel.v0", "pixel.v1"};

} // namespace

bool CVertexProgram::compile_render_state_pixelshader(int t, int p, CList<Code>* list) {
	if (t < 0 || t >= 4 || p < 0 || p >= 4 || !list) return true;
	const vpRenderState& block = rs_blocks[t][p];
	const StageForms& f = target == 1 ? GLSL_FORMS : metal ? METAL_FORMS : HLSL_FORMS;

	// A texture read of stage k into register r, in the sampling form of the target's pixel header.
	auto sample = [&](int r, const char* name, int k) {
		if (target == 1) {
			emit_statement(list, "r%d = texture2D(%s, gl_TexCoord[%d].xy)", r, name, k);
		} else if (metal) {
			emit_statement(list, "r%d = %s.sample(texsampler0, pixel.t%d.xy)", r, name, k);
		} else if (native_text) {
			emit_statement(list, "r%d = %s.Sample(smp, i.t%d.xy)", r, name, k);
		} else {
			// The sampler blocks of the header are numbered by the texture's place in the table.
			int slot = k;
			for (int i = 0; i < texture_count && i < VP_MAX_TEXTURES; i++)
				if (textures[i] && !strcmp(textures[i], name)) slot = i;
			emit_statement(list, "r%d = tex2D(s%d, i.t%d.xy)", r, slot, k);
		}
	};

	auto stage = [&](int k) {
		// A stage without a sampler name shows its stage number where the name would stand.
		char number[16];
		snprintf(number, sizeof number, "%d", k);
		const char* name = block.Texture[k] ? block.Texture[k] : number;

		// Loads go by kind first (textures, diffuse, specular, current), each for argument 1 then 2.
		const int args[2] = {block.ColorArg1[k], block.ColorArg2[k]};
		const int kinds[4] = {RS_TEXTURE, RS_DIFFUSE, RS_SPECULAR, RS_CURRENT};
		for (int kind : kinds) {
			for (int a = 0; a < 2; a++) {
				if (args[a] != kind) continue;
				int r = a + 1;
				if (kind == RS_TEXTURE)
					sample(r, name, k);
				else if (kind == RS_DIFFUSE)
					emit_statement(list, "r%d = %s", r, f.diffuse);
				else if (kind == RS_SPECULAR)
					emit_statement(list, "r%d = %s", r, f.specular);
				else if (k > 0)
					emit_statement(list, "r%d = r0", r);
			}
		}
		switch (block.ColorOp[k]) {
			case RS_MODULATE:
				emit_statement(list, "%s", "r0.xyz = r1.xyz * r2.xyz");
				break;
			case RS_ADD:
				emit_statement(list, "%s", "r0.xyz = r1.xyz + r2.xyz");
				break;
			case RS_SUBTRACT:
				emit_statement(list, "%s", "r0.xyz = r1.xyz - r2.xyz");
				break;
			case RS_MODULATE2X:
				emit_statement(list, "r0.xyz = %s * r1.xyz * r2.xyz", f.two);
				break;
			case RS_SELECTARG1:
				emit_statement(list, "%s", "r0.xyz = r1.xyz");
				break;
			case RS_SELECTARG2:
				emit_statement(list, "%s", "r0.xyz = r2.xyz");
				break;
			case RS_DOT3:
				emit_statement(list, "r3 = r1 - %s", f.offset);
				emit_statement(list, "r4 = r2 - %s", f.offset);
				emit_statement(list, "r0.x = %s * dot(r3.xyz,r4.xyz)", f.two);
				emit_statement(list, "%s", "r0.xyz = r0.xxx");
				break;
			case RS_ADDSIGNED:
				emit_statement(list, "r3 = r1 - %s", f.offset);
				emit_statement(list, "r4 = r2 - %s", f.offset);
				emit_statement(list, "%s", "r0.xyz = r3.xyz + r4.xyz");
				break;
			case RS_ADDSIGNED2X:
				emit_statement(list, "r3 = r1 - %s", f.offset);
				emit_statement(list, "r4 = r2 - %s", f.offset);
				emit_statement(list, "r0.xyz = %s * (r3.xyz + r4.xyz)", f.two);
				break;
			default:
				break;
		}
		switch (block.AlphaOp[k]) {
			case RS_MODULATE:
				emit_statement(list, "%s", "r0.w = r1.w * r2.w");
				break;
			case RS_ADD:
				emit_statement(list, "%s", "r0.w = r1.w + r2.w");
				break;
			case RS_SUBTRACT:
				emit_statement(list, "%s", "r0.w = r1.w - r2.w");
				break;
			case RS_SELECTARG1:
				emit_statement(list, "%s", "r0.w = r1.w");
				break;
			case RS_SELECTARG2:
				emit_statement(list, "%s", "r0.w = r2.w");
				break;
			case RS_DISABLE:
				if (k == 0) emit_statement(list, "r0.w = %s", f.one);
				break;
			default:
				break;
		}
	};

	if (block.ColorOp[0] == RS_UNDEFINED) {
		emit_statement(list, "r0 = %s", f.white);
		return true;
	}
	stage(0);
	for (int k = 1; k <= 2; k++)
		if (block.ColorOp[k] != RS_UNDEFINED) stage(k);
	if (block.ColorOp[3] != RS_UNDEFINED) stage(3);
	return true;
}
