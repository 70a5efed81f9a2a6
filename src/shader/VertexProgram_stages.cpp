// Fixed-function texture stages of a pass written as fragment statements: the colour ends up in
// r0, r1 and r2 hold the two arguments, r3 and r4 are scratch.
// Globals: none. Threads: main thread only.
#include <cstdio>

#include "shader/VertexProgram.h"

namespace {

const char* const OFFSET_05 = "vec4(0.5,0.5,0.5,0.0)";

} // namespace

bool CVertexProgram::compile_render_state_pixelshader(int t, int p, CList<Code>* list) {
	if (t < 0 || t >= 4 || p < 0 || p >= 4 || !list) return true;
	const vpRenderState& block = rs_blocks[t][p];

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
					emit_statement(list, "r%d = texture2D(%s, gl_TexCoord[%d].xy)", r, name, k);
				else if (kind == RS_DIFFUSE)
					emit_statement(list, "r%d = gl_Color", r);
				else if (kind == RS_SPECULAR)
					emit_statement(list, "r%d = gl_SecondaryColor", r);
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
				emit_statement(list, "%s", "r0.xyz = 2.0 * r1.xyz * r2.xyz");
				break;
			case RS_SELECTARG1:
				emit_statement(list, "%s", "r0.xyz = r1.xyz");
				break;
			case RS_SELECTARG2:
				emit_statement(list, "%s", "r0.xyz = r2.xyz");
				break;
			case RS_DOT3:
				emit_statement(list, "r3 = r1 - %s", OFFSET_05);
				emit_statement(list, "r4 = r2 - %s", OFFSET_05);
				emit_statement(list, "%s", "r0.x = 2.0 * dot(r3.xyz,r4.xyz)");
				emit_statement(list, "%s", "r0.xyz = r0.xxx");
				break;
			case RS_ADDSIGNED:
				emit_statement(list, "r3 = r1 - %s", OFFSET_05);
				emit_statement(list, "r4 = r2 - %s", OFFSET_05);
				emit_statement(list, "%s", "r0.xyz = r3.xyz + r4.xyz");
				break;
			case RS_ADDSIGNED2X:
				emit_statement(list, "r3 = r1 - %s", OFFSET_05);
				emit_statement(list, "r4 = r2 - %s", OFFSET_05);
				emit_statement(list, "%s", "r0.xyz = 2.0 * (r3.xyz + r4.xyz)");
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
				if (k == 0) emit_statement(list, "%s", "r0.w = 1.0");
				break;
			default:
				break;
		}
	};

	if (block.ColorOp[0] == RS_UNDEFINED) {
		emit_statement(list, "%s", "r0 = vec4(1.0,1.0,1.0,1.0)");
		return true;
	}
	stage(0);
	for (int k = 1; k <= 2; k++)
		if (block.ColorOp[k] != RS_UNDEFINED) stage(k);
	if (block.ColorOp[3] != RS_UNDEFINED) stage(3);
	return true;
}
