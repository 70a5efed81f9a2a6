// CVertexProgram lifecycle (construction, reset, release) and the line appends.
// Globals: resets RS (RenderState.h). Threads: main thread only, like the whole translator.
#include "shader/VertexProgram.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shader/CodeList.h"
#include "shader/EmulatedVertexProgram.h"

const int LENGTH_VAR[4] = {0, 4, 1, 1};
char RIF[4] = "r11";
char RIFTMP[4] = "r10";
char RIFTMP2[4] = "r9";

namespace {

void free_text(char*& text) {
	if (!text) return; // most entries of the tables are empty: no call for them
	delete[] text;
	text = nullptr;
}

// The texts of a table of n entries. The tables are large and mostly empty (they are emptied at every reset):
// 64 entries are looked at together, and only a group holding a text is walked.
void free_texts(char** table, int n) {
	for (int at = 0; at < n; at += 64) {
		static char* const empty[64] = {};
		const int stop = at + 64 < n ? at + 64 : n;
		if (memcmp(table + at, empty, sizeof(char*) * (size_t)(stop - at)) == 0) continue;
		for (int i = at; i < stop; i++) free_text(table[i]);
	}
}

bool is_word_char(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool is_control_line(const char* text) {
	if (!text) return false;
	if (strchr(text, '{') || strchr(text, '}')) return true;
	const char* p = text;
	while (*p) {
		if (!is_word_char(*p)) {
			p++;
			continue;
		}
		const char* start = p;
		while (*p && is_word_char(*p)) p++;
		size_t n = size_t(p - start);
		if ((n == 3 && !strncmp(start, "for", 3)) || (n == 5 && !strncmp(start, "while", 5)) ||
		    (n == 2 && !strncmp(start, "if", 2)) || (n == 4 && !strncmp(start, "else", 4)))
			return true;
	}
	return false;
}

void* CVertexProgram::operator new(size_t size) {
	if (void* p = malloc(size)) return p;
	throw std::bad_alloc();
}

void CVertexProgram::operator delete(void* p) noexcept {
	free(p);
}

CVertexProgram::CVertexProgram() {
	// The storage comes as the allocator left it. The text tables are read whole (reset frees every text they
	// hold; the headers walk every slot), so they start empty; the rest of the tables without initialisers is
	// read only below the counts that reset and the front end set, once the front end wrote it.
	for (char** table : {ps_const_names, ps_const_texts, const_texts, const_names, ps_vectors})
		memset(table, 0, sizeof(char*) * VP_MAX_CONSTANTS);
	memset(const_types, 0, sizeof const_types);
	// a function table is searched by its names, and a slot is cleared whole when it is taken
	for (Macro& m : functions) m.name[0] = 0;
	for (Macro& m : macros) m.name[0] = 0;
	for (int& v : generator_ints) v = -666;
	for (auto& row : attribute_locations)
		for (int& v : row) v = -666;
	for (auto& technique_blocks : rs_blocks)
		for (vpRenderState& block : technique_blocks) RS_Reset(&block);
	register_record = new Translation;
	register_record->kind = 1;
}

CVertexProgram::~CVertexProgram() {
	Free();
	for (char*& text : register_texts) free_text(text);
	delete register_record;
	register_record = nullptr;
}

void CVertexProgram::empty_lists() {
	list_empty(out);
	list_empty(fx_head);
	list_empty(fn_scratch);
	list_empty(ps_head);
	list_empty(vs_head);
	list_empty(gl_vs_decl);
	list_empty(gl_ps_decl);
	list_empty(gl_vs_temps);
	list_empty(gl_ps_temps);
	for (int p = 0; p < VP_MAX_PASSES; p++) {
		list_empty(metal_vs[p]);
		list_empty(vs_code[p]);
		list_empty(vs_funcs[p]);
		list_empty(ps_code[p]);
		list_empty(metal_ps[p]);
		list_empty(ps_funcs[p]);
		list_empty(rs_code[p]);
		list_empty(gl_vs_code[p]);
		list_empty(gl_ps_code[p]);
		list_empty(gl_vs_main[p]);
		list_empty(gl_vs_pre[p]);
	}
}

void CVertexProgram::cleanbuffs() {
	empty_lists();
}

// The name and value texts of the symbol tables are the program's own copies.
void CVertexProgram::free_owned_texts() {
	for (char** table : {const_names, const_texts, ps_const_names, ps_const_texts, ps_vectors})
		free_texts(table, VP_MAX_CONSTANTS);
	ps_vector_count = 0;
	free_texts(textures, VP_MAX_TEXTURES);
	free_texts(vs_textures, VP_MAX_TEXTURES);
	texture_count = 0;
	vs_texture_count = 0;
}

void CVertexProgram::reset(int n) {
	memset(builtin_used, 0, sizeof builtin_used);
	version300 = 0;
	ps_input_used = 0;
	error_line[0] = error_rs[0] = error_params[0] = unknown_name[0] = unused_line[0] = 0;
	err_syntax = err_render_state = err_semicolon = err_other = err_unknown = 0;
	err_unused = err_condition = err_parameters = err_rep = 0;
	for (Macro& m : functions) m.name[0] = 0;
	for (Macro& m : macros) m.name[0] = 0;
	reset_arg = n;
	macroLinesLeft = MACRO_LINES;

	matrix_var_count = 0;
	float_var_count = 0;
	vertexFunctionCount = 0;
	pixelFunctionCount = 0;
	function_counts[0] = function_counts[1] = 0;
	memset(line_map, 0, sizeof line_map);
	memset(line_map_offsets, 0, sizeof line_map_offsets);
	memset(line_marks, 0, sizeof line_marks);
	for (PassTextLines& t : pass_text_lines) t = PassTextLines();
	memset(pass_shader, 0, sizeof pass_shader);

	clear_registers();
	// the registers an earlier translation touched are no part of this one's output
	memset(reg_touched, 0, sizeof reg_touched);
	empty_lists();

	input_count = output_count = ps_input_count = 0;
	temp_mark = 0;
	const_next = const_count = 0;
	ps_const_next = 0;

	RS_Reset(&RS);
	for (auto& technique_blocks : rs_blocks)
		for (vpRenderState& block : technique_blocks) RS_Reset(&block);

	for (char*& text : register_texts) free_text(text);
	memset(inputs, 0, sizeof inputs);
	memset(outputs, 0, sizeof outputs);
	memset(ps_inputs, 0, sizeof ps_inputs);

	free_owned_texts();
	memset(const_types, 0, sizeof const_types);
}

void CVertexProgram::Free() {
	matrix_var_count = 0;
	float_var_count = 0;
	free_owned_texts();
	for (CEmulatedVertexProgram*& program : emulated) {
		if (!program) continue;
		program->Free();
		delete program;
		program = nullptr;
	}
	cur_emulated = nullptr;
	empty_lists();
	list_empty(macro_texts);
	list_empty(temp_vars);
	list_empty(translations);
}

void CVertexProgram::fail_capacity(const char* what) {
	err_syntax = 1;
	if (!error_line[0]) snprintf(error_line, sizeof error_line, "%s", what);
}

bool CVertexProgram::append_line(CList<Code>* list, const char* text, bool terminate) {
	if (!list || !text) return false;
	size_t length = strlen(text);
	bool semicolon = terminate && semicolons && !(target == 1 && is_control_line(text));
	if (length + (semicolon ? 1 : 0) > CODE_LINE_SIZE - 1) {
		fail_capacity(text);
		return false;
	}
	Code code;
	memcpy(code.text, text, length);
	if (semicolon) code.text[length++] = ';';
	code.text[length] = 0;
	list_append(*list, code);
	if (count_instructions && !strstr(text, "texld")) instruction_count++;
	return true;
}

bool CVertexProgram::AddInst(CList<Code>* list, Code& code) {
	return append_line(list, code.text, true);
}
bool CVertexProgram::AddInst2(CList<Code>* list, Code& code) {
	return append_line(list, code.text, false);
}
bool CVertexProgram::AddInst00(CList<Code>* list, Code& code) {
	return append_line(list, code.text, false);
}
bool CVertexProgram::AddInst(CList<Code>* list, const char* text) {
	return append_line(list, text, true);
}
bool CVertexProgram::AddInst2(CList<Code>* list, const char* text) {
	return append_line(list, text, false);
}
bool CVertexProgram::AddInst00(CList<Code>* list, const char* text) {
	return append_line(list, text, false);
}

// Formats into the line buffer; a text that does not fit fails the translation rather than
// being cut short into a line that means something else.
bool CVertexProgram::emit(CList<Code>* list, const char* format, ...) {
	va_list args;
	va_start(args, format);
	int n = vsnprintf(line, sizeof line, format, args);
	va_end(args);
	if (n < 0 || n >= int(sizeof line)) {
		fail_capacity(line);
		line[0] = 0;
		return false;
	}
	return append_line(list, line, false);
}

bool CVertexProgram::emit_statement(CList<Code>* list, const char* format, ...) {
	va_list args;
	va_start(args, format);
	int n = vsnprintf(line, sizeof line, format, args);
	va_end(args);
	if (n < 0 || n >= int(sizeof line)) {
		fail_capacity(line);
		line[0] = 0;
		return false;
	}
	return append_line(list, line, true);
}

bool CVertexProgram::isValueCoef() {
	auto scan = [this](const char* wanted) {
		for (int i = 0; i < const_count && i < VP_MAX_CONSTANTS; i++)
			if (const_names[i] && (!const_texts[i] || !const_texts[i][0]) && !strcmp(const_names[i], wanted))
				return true;
		for (int i = 0; i < ps_vector_count && i < VP_MAX_CONSTANTS; i++)
			if (ps_vectors[i] && !strcmp(ps_vectors[i], wanted)) return true;
		return false;
	};
	if (scan("Range")) return false;
	return scan("value_coef");
}
