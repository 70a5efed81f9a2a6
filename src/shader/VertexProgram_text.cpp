// Assembly of the per-pass vertex and pixel program texts from the line lists: legacy GLSL, ARB
// assembly and the effect-file form, and the join of a line list into one indented string.
// Globals: none. Threads: main thread only (the builders rewrite `out` and `line_map`).
#include <cstdlib>
#include <cstring>

#include "shader/CodeList.h"
#include "shader/GlslWidths.h"
#include "shader/VertexProgram.h"

namespace {

// Lines are indented two spaces per open block, judged by each line's first character only.
char* join_lines(const CList<Code>& list) {
	size_t size = 1;
	int depth = 0;
	for (CElement<Code>* node = list_first(list); node; node = list_next(node)) {
		const char* text = list_value(node)->text;
		if (text[0] == '}') depth--;
		size += size_t(depth > 0 ? 2 * depth : 0) + strlen(text) + 1;
		if (text[0] == '{') depth++;
	}
	char* result = static_cast<char*>(malloc(size));
	if (!result) return nullptr;
	char* w = result;
	depth = 0;
	for (CElement<Code>* node = list_first(list); node; node = list_next(node)) {
		const char* text = list_value(node)->text;
		if (text[0] == '}') depth--;
		int indent = depth > 0 ? 2 * depth : 0;
		memset(w, ' ', size_t(indent));
		w += indent;
		size_t n = strlen(text);
		memcpy(w, text, n);
		w += n;
		*w++ = '\n';
		if (text[0] == '{') depth++;
	}
	*w = 0;
	return result;
}

bool valid_pass(int p) {
	return p >= 0 && p < VP_MAX_PASSES;
}

} // namespace

char* join_code_lines(const CList<Code>& list) {
	return join_lines(list);
}

void CVertexProgram::copy_list(const CList<Code>& from) {
	for (CElement<Code>* node = list_first(from); node; node = list_next(node))
		append_line(&out, list_value(node)->text, false);
}

// Statements of the OpenGL lists get their ";" here; empty, brace and control lines stay as they are.
// On GLSL each assignment states the spread or cut of its value, which GLSL never does implicitly;
// the widths come from the declarations written so far.
void CVertexProgram::copy_statements(const CList<Code>& from) {
	bool glsl = high_level && !metal;
	GlslWidths widths;
	if (glsl)
		for (CElement<Code>* node = list_first(out); node; node = list_next(node))
			widths.declare(list_value(node)->text);
	for (CElement<Code>* node = list_first(from); node; node = list_next(node)) {
		const char* text = list_value(node)->text;
		if (!text[0] || is_control_line(text)) {
			append_line(&out, text, false);
			continue;
		}
		if (!glsl) {
			emit(&out, "%s;", text);
			continue;
		}
		widths.declare(text);
		std::string fitted = widths.fit(text);
		// a fitted line too long for the list keeps its own text, which GLSL then rejects
		if (fitted.size() + 2 > size_t(CODE_LINE_SIZE)) fitted = text;
		emit(&out, "%s;", fitted.c_str());
	}
}

void CVertexProgram::copy_hlsl_statements(const CList<Code>& from, const char* entry, int row, int p) {
	GlslWidths widths(true);
	for (CElement<Code>* node = list_first(out); node; node = list_next(node)) widths.declare(list_value(node)->text);
	for (CElement<Code>* node = list_first(from); node; node = list_next(node)) {
		const char* text = list_value(node)->text;
		if (entry && strstr(text, entry)) line_map[row][p] = list_count(out);
		if (!text[0] || is_control_line(text)) {
			append_line(&out, text, false);
			continue;
		}
		widths.declare(text);
		std::string statement(text);
		size_t end = statement.find_last_not_of("; \t");
		std::string tail = end == std::string::npos ? "" : statement.substr(end + 1);
		statement.resize(end == std::string::npos ? 0 : end + 1);
		std::string fitted = widths.fit(statement.c_str()) + tail;
		// a fitted line too long for the list keeps its own text
		if (fitted.size() + 1 > size_t(CODE_LINE_SIZE)) fitted = text;
		append_line(&out, fitted.c_str(), false);
	}
}

void CVertexProgram::get_vp(int p) {
	if (target == 0) return;
	list_empty(out);
	if (!valid_pass(p)) return;
	if (!high_level) emit(&out, "%s", "!!ARBvp1.0");
	copy_list(gl_vs_decl);
	if (high_level) {
		emit(&out, "%s", "attribute vec4 VertexPosition;");
		if ((vertex_format & 0x8) || morph) emit(&out, "%s", "attribute vec3 VertexNormal;");
		if (morph) {
			emit(&out, "%s", "attribute vec4 VertexPosition2;");
			emit(&out, "%s", "attribute vec3 VertexNormal2;");
		}
		if (vertex_format & 0x10) emit(&out, "%s", "attribute vec4 VertexColor;");
		if (vertex_format & 0x20) emit(&out, "%s", "attribute vec4 VertexSecondaryColor;");
		if ((vertex_format & 0x40) || morph) emit(&out, "%s", "attribute vec2 MultiTexCoord0;");
		if (vertex_format & 0x80) emit(&out, "%s", "attribute vec2 MultiTexCoord1;");
		if (vertex_format & 0x100) emit(&out, "%s", "attribute vec2 MultiTexCoord2;");
		if (vertex_format & 0x200) emit(&out, "%s", "attribute vec2 MultiTexCoord3;");
		if (blend) emit(&out, "%s", "attribute vec4 IWeights;");
		emit(&out, "%s", "");
		if (blend) {
			emit(&out, "%s", "vec4 Weights;");
			emit(&out, "%s", "ivec4 WIndices;");
			emit(&out, "%s", "");
		}
		copy_list(gl_vs_temps);
		emit(&out, "%s", "void main(void)");
		emit(&out, "%s", "{");
		copy_list(gl_vs_pre[p]);
		if (blend) {
			// Each packed weight carries its bone index in the integer part (twice the index).
			for (char c : "xyzw") {
				if (!c) break;
				emit(&out, "WIndices.%c  = int(IWeights.%c/2.0);", c, c);
				emit(&out, "Weights.%c = IWeights.%c - (float(WIndices.%c)*2.0);", c, c, c);
			}
			emit(&out, "%s", "");
		}
	}
	emit(&out, "%s", "");
	copy_statements(gl_vs_main[p]);
	PassTextLines& lines = pass_text_lines[p];
	lines.vertexCode = list_count(out);
	copy_statements(gl_vs_code[p]);
	lines.vertexCodeLines = list_count(out) - lines.vertexCode;
	emit(&out, "%s", high_level ? "}" : "END");
	lines.vertexLines = list_count(out);
}

void CVertexProgram::get_ps(int p) {
	if (target == 0) return;
	list_empty(out);
	if (!valid_pass(p)) return;
	if (!high_level) emit(&out, "%s", "!!ARBfp1.0");
	copy_list(gl_ps_decl);
	copy_list(gl_ps_temps);
	emit(&out, "%s", "");
	if (high_level) {
		emit(&out, "%s", "");
		emit(&out, "%s", "void main(void)");
		emit(&out, "%s", "{");
	}
	PassTextLines& lines = pass_text_lines[p];
	lines.pixelCode = list_count(out);
	copy_statements(gl_ps_code[p]);
	lines.pixelCodeLines = list_count(out) - lines.pixelCode;
	emit(&out, "%s", high_level ? "}" : "END");
}

void CVertexProgram::assemble_effect_file() {
	list_empty(out);
	copy_list(fx_head);
	emit(&out, "%s", "");
	copy_list(ps_head);
	emit(&out, "%s", "");
	copy_list(vs_head);
	emit(&out, "%s", "");

	int passes = pass_count < 0 ? 0 : (pass_count > VP_MAX_PASSES ? VP_MAX_PASSES : pass_count);
	int vs_rows = function_counts[0] < 0 ? 0 : (function_counts[0] > 64 ? 64 : function_counts[0]);
	int ps_rows = function_counts[1] < 0 ? 0 : (function_counts[1] > 64 ? 64 : function_counts[1]);

	// The function rows hold line indexes relative to their function list; the assembly sets the
	// offset of the list in this text, replacing the one of an earlier assembly.
	auto place_rows = [&](int first_row, int rows, int side, int p) {
		int g = list_count(out);
		for (int r = 0; r < rows; r++) line_map[first_row + r][p] += g - line_map_offsets[side][p];
		line_map_offsets[side][p] = g;
	};
	auto copy_marking = [&](const CList<Code>& from, const char* entry, int row, int p) {
		for (CElement<Code>* node = list_first(from); node; node = list_next(node)) {
			const char* text = list_value(node)->text;
			if (strstr(text, entry)) line_map[row][p] = list_count(out);
			append_line(&out, text, false);
		}
	};

	for (int p = 0; p < passes; p++) {
		if (!metal) {
			place_rows(0, vs_rows, 0, p);
			copy_list(vs_funcs[p]);
			emit(&out, "%s", "");
		}
		if (metal)
			copy_marking(vs_code[p], "RenderPassVS", VP_LINE_MAP_VS_ENTRY, p);
		else
			copy_hlsl_statements(vs_code[p], "RenderPassVS", VP_LINE_MAP_VS_ENTRY, p);
		emit(&out, "%s", "");
		if (!metal) {
			place_rows(64, ps_rows, 1, p);
			copy_list(ps_funcs[p]);
			emit(&out, "%s", "");
		}
		if (metal)
			copy_marking(ps_code[p], "RenderPassPS", VP_LINE_MAP_PS_ENTRY, p);
		else
			copy_hlsl_statements(ps_code[p], "RenderPassPS", VP_LINE_MAP_PS_ENTRY, p);
		emit(&out, "%s", "");
	}
	emit(&out, "%s", "");
	if (metal) return;

	bool model4 = native_text != 0;
	emit(&out, "%s", model4 ? "technique10 T0" : "TECHNIQUE T0");
	emit(&out, "%s", "{");
	for (int p = 0; p < passes; p++) {
		emit(&out, "%s", "");
		emit(&out, model4 ? "pass P%d" : "PASS P%d", p);
		emit(&out, "%s", "{");
		emit(&out, "%s", "");
		bool pixel = list_count(ps_code[p]) > 0;
		if (model4) {
			emit(&out, "SetVertexShader(CompileShader(vs_4_0, RenderPassVS%d()));", p);
			emit(&out, "%s", "");
			if (pixel) {
				emit(&out, "SetPixelShader(CompileShader(ps_4_0, RenderPassPS%d()));", p);
				emit(&out, "%s", "");
			}
			emit(&out, "%s", "SetGeometryShader(NULL);");
			emit(&out, "%s", "");
		} else {
			emit(&out, "VertexShader = compile vs_3_0 RenderPassVS%d();", p);
			emit(&out, "%s", "");
			if (pixel) {
				emit(&out, "PixelShader  = compile ps_3_0 RenderPassPS%d();", p);
				emit(&out, "%s", "");
			}
		}
		copy_list(rs_code[p]);
		emit(&out, "%s", "");
		emit(&out, "%s", "}");
	}
	emit(&out, "%s", "}");
	emit(&out, "%s", "");
}

char* CVertexProgram::get_string_vsh(int p) {
	if (!model3 || target != 0)
		get_vp(p);
	else
		assemble_effect_file();
	return join_lines(out);
}

char* CVertexProgram::get_string_psh(int p) {
	if (valid_pass(p)) pass_text_lines[p].pixelLines = 0;
	if (!uses_pixel_shader) return nullptr;
	get_ps(p);
	if (list_count(out) < 3) return nullptr;
	if (valid_pass(p)) pass_text_lines[p].pixelLines = list_count(out);
	return join_lines(out);
}
