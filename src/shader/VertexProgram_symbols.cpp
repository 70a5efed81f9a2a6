// CVertexProgram constants, pixel constants, name tables, translation records, name
// classification and the register file.
// Globals: writes the shared string pool (signedvar) and suppressparameters_str.
// Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/VertexProgram.h"

// Holds the symbol tables of a shader program: constants, samplers, variables, functions and
// built-in names go into bounded arrays and are looked up again by exact name. A constant lookup
// that succeeds leaves its result in found_index and found_size, which the translate setters and
// constant register methods then read, so nothing else may look up a constant in between. The
// classifier searches these tables in a fixed order, and the end-of-section check relies on it to
// pick out unresolved records. Registers are handed out from two mark arrays, reg_used and
// temp_used, that share one numbering.
char suppressparameters_str[1024];

namespace {

char* copy_text(const char* text) {
	if (!text) return nullptr;
	size_t n = strlen(text);
	char* copy = new char[n + 1];
	memcpy(copy, text, n + 1);
	return copy;
}

// The copy is made before the old text is freed, so text may point into slot itself. The slot must
// hold null or memory from new[]; a null text leaves it null.
void replace_text(char*& slot, const char* text) {
	char* copy = copy_text(text);
	delete[] slot;
	slot = copy;
}

// Null matches nothing, not even another null, so table slots without a name are passed over.
bool same(const char* a, const char* b) {
	return a && b && !strcmp(a, b);
}

// The low 16 bits hold the type and the bits above them an element count, so the result covers one
// element, not a whole array.
int registers_of(int type_word) {
	int type = type_word & 0xffff;
	return (type >= 0 && type < 4) ? LENGTH_VAR[type] : 0;
}

const char* const SCALAR_NAMES[] = {"SCALAR_1DIV3", "SCALAR_1DIV5", "SCALAR_1DIV10", "SCALAR_1DIV4", "SCALAR_HALF",
                                    "SCALAR_ZERO",  "SCALAR_ONE",   "SCALAR_PI",     "SPRITEZVALUE", "ZSCALE"};

} // namespace

// ---- Vertex constants

bool CVertexProgram::new_constant(const char* name, int type) {
	// The range test on type comes first because the later LENGTH_VAR[type] would otherwise read
	// outside the table.
	if (type < 0 || type > 3 || const_count < 0 || const_count + LENGTH_VAR[type] > VP_MAX_CONSTANTS ||
	    const_count >= VP_MAX_CONSTANTS) {
		fail_capacity(name ? name : "constant");
		return false;
	}
	// const_count counts registers, not names: the name sits at the constant's first register and
	// the next constant starts LENGTH_VAR[type] further on.
	replace_text(const_names[const_count], name);
	const_types[const_count] = type;
	const_count += LENGTH_VAR[type];
	return true;
}

bool CVertexProgram::new_constant(const char* name, int type, int count) {
	// A count of 0 is a single constant: it still takes its registers, or it would overlap the next.
	int elements = count > 0 ? count : 1;
	// Comparing against the space left, rather than adding to const_count, keeps the sum from
	// overflowing.
	if (type < 0 || type > 3 || count < 0 || count > 0xffff || const_count < 0 || const_count >= VP_MAX_CONSTANTS ||
	    LENGTH_VAR[type] * elements > VP_MAX_CONSTANTS - const_count) {
		fail_capacity(name ? name : "constant");
		return false;
	}
	replace_text(const_names[const_count], name);
	// Type 3 with count 4 is stored as 3 + 4 * 65536 = 262147. A count of 0 stores the bare type,
	// just as the overload without a count does.
	const_types[const_count] = type + count * 65536;
	const_count += LENGTH_VAR[type] * elements;
	return true;
}

// The first match wins. A hit sets found_index to the first register and found_size to one
// element's registers; a miss leaves both as they were.
char* CVertexProgram::is_constant(const char* name) {
	if (!name) return nullptr;
	for (int i = 0; i < const_count && i < VP_MAX_CONSTANTS; i++) {
		if (same(const_names[i], name)) {
			found_index = i;
			found_size = registers_of(const_types[i]);
			return const_names[i];
		}
	}
	return nullptr;
}

int CVertexProgram::set_translate_constant(const char* name, const char* text) {
	if (is_constant(name)) replace_text(const_texts[found_index], text);
	return found_index;
}

// Works on the last successful lookup and takes no name. With found_index 8 and found_size 4 it
// returns 8 and moves const_next to 12.
int CVertexProgram::new_constant_register() {
	const_next = found_index + found_size;
	return found_index;
}

// ---- Pixel constants and matrices

int CVertexProgram::new_ps_constant(const char* name) {
	if (ps_const_count < 0 || ps_const_count >= VP_MAX_CONSTANTS) {
		fail_capacity(name ? name : "pixel constant");
		return -1;
	}
	int slot = ps_const_count++;
	replace_text(ps_const_names[slot], name);
	ps_const_kind[slot] = 1;
	return slot;
}

// A matrix takes one table slot, like any pixel constant; only the 4 in ps_const_kind sets it
// apart.
int CVertexProgram::new_ps_matrix(const char* name) {
	int slot = new_ps_constant(name);
	if (slot >= 0) ps_const_kind[slot] = 4;
	return slot;
}

// Searches from the end, so the newest of several equal names wins, unlike is_constant, which
// returns the oldest.
char* CVertexProgram::is_ps_constant(const char* name) {
	if (!name) return nullptr;
	for (int i = (ps_const_count < VP_MAX_CONSTANTS ? ps_const_count : VP_MAX_CONSTANTS) - 1; i >= 0; i--) {
		if (same(ps_const_names[i], name)) {
			found_index = i;
			found_size = 1;
			return ps_const_names[i];
		}
	}
	return nullptr;
}

char* CVertexProgram::is_ps_matrix(const char* name) {
	char* found = is_ps_constant(name);
	// Must follow the call above, which has just set found_size to 1.
	if (found) found_size = 4;
	return found;
}

int CVertexProgram::set_translate_ps_constant(const char* name, const char* text) {
	if (is_ps_constant(name)) replace_text(ps_const_texts[found_index], text);
	return found_index;
}

int CVertexProgram::set_translate_ps_matrix(const char* name, const char* text) {
	if (is_ps_matrix(name)) replace_text(ps_const_texts[found_index], text);
	return found_index;
}

int CVertexProgram::new_ps_constant_register() {
	ps_const_next = found_index + 1;
	return found_index;
}

// ---- Pixel vectors and the other name tables

int CVertexProgram::new_psvector(const char* name) {
	if (ps_vector_count < 0 || ps_vector_count >= VP_MAX_CONSTANTS) {
		fail_capacity(name ? name : "pixel vector");
		return -1;
	}
	replace_text(ps_vectors[ps_vector_count], name);
	return ps_vector_count++;
}

// Returns the index itself and leaves found_index alone, so it can run between a constant lookup
// and its use.
int CVertexProgram::is_psvector(const char* name) {
	for (int i = 0; i < ps_vector_count && i < VP_MAX_CONSTANTS; i++)
		if (same(ps_vectors[i], name)) return i;
	return -1;
}

namespace {

// Names longer than a table entry are refused: a cut name could match another variable.
int add_name(CVertexProgram* program, char (*table)[VP_NAME_SIZE], int& count, const char* name) {
	// The >= keeps one byte of the entry free for the terminator that strcpy writes.
	if (!name || strlen(name) >= size_t(VP_NAME_SIZE) || count < 0 || count >= VP_MAX_CONSTANTS) {
		program->fail_capacity(name ? name : "variable");
		return -1;
	}
	strcpy(table[count], name);
	return count++;
}

int add_sampler(CVertexProgram* program, char** table, int& count, const char* name) {
	if (!name || count < 0 || count >= VP_MAX_TEXTURES) {
		program->fail_capacity(name ? name : "texture");
		return -1;
	}
	replace_text(table[count], name);
	return count++;
}

bool add_row(CVertexProgram* program, IORow* table, int& count, const char* name, const char* text) {
	if (count < 0 || count >= VP_MAX_IO_ROWS) {
		program->fail_capacity(name ? name : "built-in name");
		return false;
	}
	table[count].name = name;
	table[count].text = text;
	count++;
	return true;
}

// Scans backwards, so a name registered again overrides its earlier row without removing it.
IORow* last_row(IORow* table, int count, const char* name) {
	if (!name) return nullptr;
	for (int i = (count < VP_MAX_IO_ROWS ? count : VP_MAX_IO_ROWS) - 1; i >= 0; i--)
		if (same(table[i].name, name)) return &table[i];
	return nullptr;
}

} // namespace

int CVertexProgram::new_variable(const char* name) {
	return add_name(this, variables, variable_count, name);
}
int CVertexProgram::new_float_var(const char* name) {
	return add_name(this, float_vars, float_var_count, name);
}
int CVertexProgram::new_matrix_var(const char* name) {
	return add_name(this, matrix_vars, matrix_var_count, name);
}
int CVertexProgram::new_texture(const char* name) {
	return add_sampler(this, textures, texture_count, name);
}
int CVertexProgram::new_vs_texture(const char* name) {
	return add_sampler(this, vs_textures, vs_texture_count, name);
}

Macro* CVertexProgram::new_vertex_function() {
	if (vertexFunctionCount < 0 || vertexFunctionCount >= VP_MAX_FUNCTIONS) {
		fail_capacity("function");
		return nullptr;
	}
	Macro* slot = &functions[vertexFunctionCount++];
	// Clears whatever the slot held before, so the caller starts from an all-zero record.
	memset(slot, 0, sizeof *slot);
	return slot;
}

Macro* CVertexProgram::new_pixel_function() {
	if (pixelFunctionCount < 0 || pixelFunctionCount >= VP_MAX_FUNCTIONS) {
		fail_capacity("function");
		return nullptr;
	}
	// Pixel functions live in macros and vertex functions in functions, each with its own count
	// and the same limit.
	Macro* slot = &macros[pixelFunctionCount++];
	memset(slot, 0, sizeof *slot);
	return slot;
}

// ---- Built-in names

bool CVertexProgram::new_input_register(const char* name, const char* text) {
	return add_row(this, inputs, input_count, name, text);
}
bool CVertexProgram::new_output_register(const char* name, const char* text) {
	return add_row(this, outputs, output_count, name, text);
}
// These rows go to ps_inputs, the table is_output consults first for a model3 pixel shader.
bool CVertexProgram::new_output2_register(const char* name, const char* text) {
	return add_row(this, ps_inputs, ps_input_count, name, text);
}

IORow* CVertexProgram::is_input(const char* name) {
	return last_row(inputs, input_count, name);
}

IORow* CVertexProgram::is_output(const char* name) {
	if (in_pixel_shader && model3) {
		IORow* row = last_row(ps_inputs, ps_input_count, name);
		// A mere lookup sets this mark, so classify and register_writeonly can set it too.
		if (row) ps_input_used = 1;
		// GLSL pixel programs read the varyings under the vertex output names: no table of their own.
		if (!row && ps_input_count == 0) row = last_row(outputs, output_count, name);
		return row;
	}
	return last_row(outputs, output_count, name);
}

// Strips a leading "1-" or "-" and the component suffix before the lookup: "-Pos.xyz" and
// "1-Pos.x" both ask is_output about "Pos".
bool CVertexProgram::register_writeonly(const char* operand) {
	if (!operand) return false;
	if (!strncmp(operand, "1-", 2))
		operand += 2;
	else if (operand[0] == '-')
		operand += 1;
	char name[1024];
	if (strlen(operand) >= sizeof name) return false; // longer than any built-in name
	strcpy(name, operand);
	char* dot = strchr(name, '.');
	// An operand with a subscript keeps its dot and is looked up whole.
	if (dot && !strchr(name, '[')) *dot = 0;
	return is_output(name) != nullptr;
}

// ---- Translation records

Translation* CVertexProgram::Translate(const char* text) {
	if (!text) return nullptr;
	// Any text starting with 'r' gets the shared register_record, without a search of the list.
	if (text[0] == 'r') return register_record;
	Translation* found = nullptr;
	for (CElement<Translation>* node = list_first(translations); node; node = list_next(node)) {
		Translation* record = list_value(node);
		// There is no early exit, so the last matching record in list order is returned.
		if (!strcmp(record->text, text)) found = record;
	}
	return found;
}

// ---- Name classification

int CVertexProgram::classify(const char* name, bool with_variables) {
	// Returns a variable's index if with_variables is set, VP_KNOWN for any other recognised name
	// and -1 for an unknown one. The constant lookups inside can overwrite found_index and
	// found_size, so classify before the lookup whose result you need.
	if (!name) return -1;
	char copy[1024];
	if (strlen(name) >= sizeof copy) return -1; // no table holds a name that long
	strcpy(copy, name);
	// Runs before the dot is cut, so a literal such as 1.5 is tested whole.
	if (numb(copy)) return VP_KNOWN;
	if (char* dot = strchr(copy, '.')) *dot = 0;
	// The 8 extra bytes make room for the index digits appended to the longest name.
	char element[sizeof copy + 8] = "";
	if (char* bracket = strchr(copy, '[')) {
		// The assembly and emulated targets hold an array as one constant per element (Name0,
		// Name1, ...): a constant index names its element, any other the array's first one.
		*bracket = 0;
		const char* index = bracket + 1;
		size_t digits = strspn(index, "0123456789");
		// "bones[12]" gives "bones12", while "bones[i]" and "bones[i+1]" give "bones0". For
		// "m[a.x]" the dot has already cut the text to "m[a", which gives "m0".
		if (digits > 0 && digits < 6 && index[digits] == ']')
			snprintf(element, sizeof element, "%s%.*s", copy, int(digits), index);
		else
			snprintf(element, sizeof element, "%s0", copy);
	}
	// Comes before the variables, so an array element held as a constant wins over a variable with
	// the array's name.
	if (element[0] && is_constant(element)) return VP_KNOWN;
	if (with_variables)
		for (int i = 0; i < variable_count && i < VP_MAX_CONSTANTS; i++)
			if (!strcmp(variables[i], copy)) return i;
	for (const char* special : special_names)
		if (!strcmp(special, copy)) return VP_KNOWN;
	if (is_constant(copy) || is_ps_constant(copy) || is_output(copy) || is_input(copy)) return VP_KNOWN;
	if (!strcmp(copy, "Out")) return VP_KNOWN;
	if (is_psvector(copy) >= 0) return VP_KNOWN;
	// the formals and locals of a macro being expanded
	if (keepTemporaries)
		for (CElement<Translation>* node = temp_vars.First; node; node = node->next)
			if (!strcmp(node->value.name, copy)) return VP_KNOWN;
	// Empty entries are skipped, since a name like ".x" is cut to an empty string and would match
	// them.
	for (const char* parameter : functionParameterSources)
		if (parameter[0] && !strcmp(parameter, copy)) return VP_KNOWN;
	for (const char* scalar : SCALAR_NAMES)
		if (!strcmp(name, scalar)) return VP_KNOWN;
	// Only the first two characters count, so "r0.xyz" and "r12" both pass, whatever follows the
	// digit.
	if (name[0] == 'r' && name[1] >= '0' && name[1] <= '9') return VP_KNOWN;
	return -1;
}

int CVertexProgram::isdefined(const char* name) {
	return classify(name, true);
}
int CVertexProgram::isbasicdefined(const char* name) {
	return classify(name, false);
}

// Compares the whole name, so one with a component suffix does not match its declared float.
bool CVertexProgram::isfloat(const char* name) {
	if (!name || numb(name)) return false;
	for (int i = 0; i < float_var_count && i < VP_MAX_CONSTANTS; i++)
		if (!strcmp(float_vars[i], name)) return true;
	return false;
}

// A substring test: "const float3 n", "float4x4" and "ivec3" all return 1, "int2" returns 0.
int nametype(const char* text) {
	static const char* const TYPES[] = {"float",   "float2",  "float3", "float4", "vector2",
	                                    "vector3", "vector4", "vec2",   "vec3",   "vec4"};
	if (!text) return 0;
	for (const char* type : TYPES)
		if (strstr(text, type)) return 1;
	return 0;
}

// Counts the characters after the first dot, at most 31: "v.xyz" gives 3, "v" gives 0. An operand
// with a subscript gives 0 whatever its suffix.
int nummodifiers(const char* operand) {
	if (!operand || strchr(operand, '[')) return 0;
	const char* dot = strchr(operand, '.');
	if (!dot) return 0;
	size_t n = strlen(dot + 1);
	return n > 31 ? 31 : int(n);
}

// The result is a slot of the shared pool, not memory to free, and each call uses up one slot.
// sign must be 0, 1 or 2, as nothing is written for other values; long text is cut to the slot.
char* signedvar(const char* text, int sign) {
	if (nstrings < 0 || nstrings >= STR_POOL_STRINGS) return nullptr; // pool exhausted: no slot to give
	char* slot = strings[nstrings++];
	if (!text) text = "";
	if (sign == 2)
		snprintf(slot, STR_POOL_LENGTH, "1-%s", text);
	else if (sign == 1)
		snprintf(slot, STR_POOL_LENGTH, "-%s", text);
	else if (sign == 0)
		snprintf(slot, STR_POOL_LENGTH, "%s", text);
	return slot;
}

// Turns "mul(float4 a, float4 b)" into "mul(...)" and leaves text without a parenthesis unchanged.
// The result is the global buffer, which the next call overwrites.
char* suppressparameters(const char* signature) {
	if (!signature) signature = "";
	snprintf(suppressparameters_str, sizeof suppressparameters_str, "%s", signature);
	char* open = strchr(suppressparameters_str, '(');
	if (open) {
		// Bytes left after the parenthesis: for "mul(" it is at offset 3, so 1024 - 4 = 1020.
		size_t room = sizeof suppressparameters_str - size_t(open + 1 - suppressparameters_str);
		snprintf(open + 1, room, "...)");
	}
	return suppressparameters_str;
}

// ---- Registers

int CVertexProgram::new_register() {
	for (int k = 0; k < VP_MAX_REGISTERS; k++) {
		// Only a VP_KNOWN mark in temp_used bars a register here, whereas new_temp_register passes
		// over any nonzero mark. When none is free both return -1 without calling fail_capacity,
		// so callers must test the result.
		if (!reg_used[k] && temp_used[k] != VP_KNOWN) {
			reg_used[k] = 1;
			reg_touched[k] = 1;
			return k;
		}
	}
	return -1;
}

int CVertexProgram::new_temp_register() {
	for (int k = 0; k < VP_MAX_REGISTERS; k++) {
		if (!reg_used[k] && !temp_used[k]) {
			temp_used[k] = 1;
			reg_touched[k] = 1;
			return k;
		}
	}
	return -1;
}

// Releases only marks equal to 1; registers marked with another value stay reserved.
void CVertexProgram::close_temp_register() {
	temp_next = temp_mark;
	for (int& mark : temp_used)
		if (mark == 1) mark = 0;
}

// Releases temporaries from n upwards: with n = 3, registers 0 to 2 keep their marks. temp_next
// takes n even when it lies outside the register range.
void CVertexProgram::close_temp_register(int n) {
	temp_next = n;
	if (n >= VP_MAX_REGISTERS) return;
	for (int k = n < 0 ? 0 : n; k < VP_MAX_REGISTERS; k++)
		if (temp_used[k] == 1) temp_used[k] = 0;
}

// reg_touched is left alone, so it still tells which registers were handed out before the clear.
void CVertexProgram::clear_registers() {
	list_empty(translations);
	temp_mark = 0;
	memset(reg_used, 0, sizeof reg_used);
	memset(temp_used, 0, sizeof temp_used);
}

// Stores its own copy of text; null drops the stored text, and a register out of range is ignored.
void CVertexProgram::set_register(int k, const char* text) {
	if (k < 0 || k >= VP_MAX_REGISTERS) return;
	replace_text(register_texts[k], text);
}

// ---- End-of-section check

void CVertexProgram::unused_variables() {
	for (CElement<Translation>* node = list_first(translations); node; node = list_next(node)) {
		Translation* record = list_value(node);
		// The basic form ignores the variables table, so being listed there does not exempt a
		// record from the use count below.
		if (isbasicdefined(record->name) != -1) continue;
		if (!numb(record->name) && isfloat(record->name)) continue;
		if (record->uses != 0) continue;
		err_unused = 1;
		// Only the first offender's statement and name are kept for the message; later ones just
		// set err_unused again.
		if (!unused_line[0]) {
			snprintf(unused_line, sizeof unused_line, "%s", record->statement);
			snprintf(unknown_name, sizeof unknown_name, "%s", record->name);
		}
	}
	// A count still above zero means a rep block was left open; the reset keeps it from carrying
	// into the next section.
	if (open_reps > 0) err_rep = 1;
	open_reps = 0;
}
