// The operand translator: one operand of the shader language (sign, number, register, name with
// index and selection) to the text that stands for it in the target dialect. Records every name on
// its first use in the symbol lists, which later give the declarations and the unused-name check.
// Globals: marks builtin_used of the current pass; takes texts from the shared pool. Threads: main
// thread only.
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

const char* const BUILTIN_CONSTANTS[6] = {"trigo_mod", "trigo_cst", "trigo_cst2", "trigo_cst3", "trigo_cst4", "zerocinq"};

struct ScalarName {
	const char* name;
	const char* replacement;
	int constant; // index into BUILTIN_CONSTANTS
};
const ScalarName SCALARS[] = {
    {"SCALAR_ZERO", "trigo_cst.x", 1},   {"SCALAR_ONE", "trigo_cst.z", 1},     {"SCALAR_PI", "trigo_cst.w", 1},
    {"SCALAR_HALF", "trigo_cst2.w", 2},  {"SCALAR_1DIV3", "trigo_cst3.x", 3},  {"SCALAR_1DIV10", "trigo_cst3.w", 3},
    {"SCALAR_1DIV5", "trigo_cst4.y", 4}, {"SCALAR_1DIV4", "trigo_cst4.w", 4},
};

const IORow* find_row(const IORow* rows, int count, const char* name) {
	const IORow* found = nullptr;
	for (int i = 0; i < count && i < VP_MAX_IO_ROWS; i++)
		if (rows[i].name && !strcmp(rows[i].name, name)) found = &rows[i];
	return found;
}

Translation* find_symbol(CList<Translation>& list, const char* name) {
	for (CElement<Translation>* node = list_first(list); node; node = list_next(node))
		if (!strcmp(list_value(node)->name, name)) return list_value(node);
	return nullptr;
}

// Index of the matching "]" of the "[" at open, or -1.
int closing_bracket(const char* s, int open) {
	int depth = 0;
	for (int i = open; s[i]; i++) {
		if (s[i] == '[') depth++;
		if (s[i] == ']' && --depth == 0) return i;
	}
	return -1;
}

void set_text(char* to, size_t size, const char* from) {
	size_t n = strnlen(from, size - 1);
	memcpy(to, from, n);
	to[n] = 0;
}

} // namespace

namespace {

// snprintf(to, size, "%s", from) without the formatter: var copies its operand for every operand it writes.
void copy_cut(char* to, size_t size, const char* from) {
	const size_t n = strnlen(from, size - 1);
	memcpy(to, from, n);
	to[n] = 0;
}

} // namespace

char* CVertexProgram::var(const char* operand, int mode) {
	if (!operand) return scratch();
	int pass = (currentPass >= 0 && currentPass < VP_MAX_PASSES) ? currentPass : 0;

	// 1. Use marks of the built-in constants.
	for (int i = 0; i < 6; i++)
		if (!strcmp(operand, BUILTIN_CONSTANTS[i])) builtin_used[pass][i] = 1;

	const char* unsigned_operand = operand[0] == '-' ? operand + 1 : operand;

	// 2. Pixel vectors are named as they are.
	if (inPixelProgram) {
		char head[512];
		copy_cut(head, sizeof head, unsigned_operand);
		if (char* dot = strchr(head, '.')) *dot = 0;
		if (is_psvector(head) >= 0) return scratch_copy(operand);
	}

	// 3. Names nothing defines.
	if (checkDefined) {
		const char* probe = strncmp(operand, "1-", 2) == 0 ? operand + 2 : unsigned_operand;
		if (isdefined(probe) < 0) {
			if (!undefinedName) snprintf(unknownName, sizeof unknownName, "%s", probe);
			undefinedName = 1;
		}
	}

	// 4. Temporaries of the high-level dialects keep their names.
	{
		char head[512];
		copy_cut(head, sizeof head, operand);
		if (char* bracket = strchr(head, '[')) *bracket = 0;
		if (is_matrix_name(operand) || is_matrix_name(head) || is_scalar_name(operand)) return scratch_copy(operand);
	}

	// 5. Sign.
	int sign = 0; // 1 negation, 2 complement
	const char* body = operand;
	if (strncmp(operand, "1-", 2) == 0 && operand[2]) {
		sign = 2;
		body = operand + 2;
	} else if (operand[0] == '-' && operand[1]) {
		sign = 1;
		body = operand + 1;
	}
	if (sign == 1 && is_scalar_name(body)) return scratch_copy(operand);

	auto signed_text = [&](const char* text) -> char* {
		if (sign == 1) return scratch_format("-%s", text);
		if (sign == 2) return scratch_format("1-%s", text);
		return scratch_copy(text);
	};

	// 6. Numbers in the dialect's notation.
	if (numb(body)) {
		bool point = strchr(body, '.') != nullptr;
		char* number;
		if (api == 0)
			number = point ? scratch_format("%sf", body) : scratch_format("%s.0f", body);
		else
			number = point ? scratch_copy(body) : scratch_format("%s.0", body);
		return signed_text(number);
	}

	// 7. Built-in scalars are components of the built-in constants.
	for (const ScalarName& s : SCALARS) {
		if (strcmp(body, s.name)) continue;
		builtin_used[pass][s.constant] = 1;
		unsigned char keep = checkDefined;
		checkDefined = 0;
		char* text = var(s.replacement, 0);
		checkDefined = keep;
		return signed_text(text);
	}

	// 8. Depth constants.
	if (!strcmp(body, "ZSCALE") || !strcmp(body, "SPRITEZVALUE")) return signed_text(api == 1 ? "0.00002" : "0.00002f");

	// 9. Explicit registers.
	if (body[0] == 'r' && body[1] >= '0' && body[1] <= '9') {
		int n = body[1] - '0';
		if (body[2] >= '0' && body[2] <= '9') {
			int two = n * 10 + (body[2] - '0');
			bool known = two <= 11 || (two <= 16 && model2) || (two <= 31 && model3);
			if (known && two < VP_MAX_REGISTERS) n = two;
		}
		if (!(keepTemporaries && n <= 11)) registerHeld[n] = 1;
		registerUsed[n] = 1;
		const char* dot = strchr(body, '.');
		const char* selection = (dot && !strchr(body, '[')) ? dot : "";
		if (sign == 1) return scratch_format("-r%d%s", n, selection);
		if (sign == 2) return scratch_format("1 - r%d%s", n, selection);
		return scratch_format("r%d%s", n, selection);
	}

	// 10. Names: name, index, selection.
	char name[512], index[512], selection[512];
	name[0] = index[0] = selection[0] = 0;
	{
		size_t length = strlen(body);
		if (length >= sizeof name) {
			fail_capacity(body);
			return scratch();
		}
		int cut = int(strcspn(body, "[."));
		memcpy(name, body, size_t(cut));
		name[cut] = 0;
		const char* rest = body + cut;
		if (*rest == '[') {
			int close = closing_bracket(body, cut);
			if (close < 0) {
				// an index that never closes names nothing
				syntaxError = 1;
				return scratch();
			}
			memcpy(index, body + cut + 1, size_t(close - cut - 1));
			index[close - cut - 1] = 0;
			rest = body + close + 1;
		}
		if (const char* dot = strchr(rest, '.')) snprintf(selection, sizeof selection, "%s", dot);
	}

	bool indexed = index[0] != 0;
	bool constant_index = indexed && str_int(index);
	int element = 0;
	if (constant_index) {
		// No target has a constant register past the table: a larger index names nothing, and its register
		// number (the index times the constant's length) would not fit an int.
		long value = 0;
		for (const char* digit = index; *digit && value < VP_MAX_CONSTANTS; digit++)
			value = value * 10 + (*digit - '0');
		if (value >= VP_MAX_CONSTANTS) {
			syntaxError = 1;
			return scratch();
		}
		element = int(value);
	}
	bool assembly_d3d = api == 0 && !model3;
	bool register_addressed = assembly_d3d || api == 2;

	char symbol[600];
	if (constant_index && model3)
		snprintf(symbol, sizeof symbol, "%s[%d]", name, element);
	else if (constant_index && register_addressed)
		snprintf(symbol, sizeof symbol, "%s%d", name, element);
	else if (indexed && !constant_index && register_addressed)
		snprintf(symbol, sizeof symbol, "%s0", name);
	else
		snprintf(symbol, sizeof symbol, "%s", name);

	if (strlen(symbol) >= sizeof(Translation{}.text)) {
		// no table holds a name that long; a cut one could name another symbol
		fail_capacity(symbol);
		return scratch();
	}

	// A computed index is compiled into a temporary; the dialect decides how it addresses.
	char* index_register = nullptr;
	if (indexed && !constant_index) {
		int mark = temporaryMark;
		bool high = (api == 1 && model2) || (api == 0 && model3);
		char* temporary = new_temporary(high ? ".x" : "");
		char* value = scratch_copy(compile(index, temporary, currentList));
		temporaryMark = mark;
		// The address takes one component: a whole register gives its x.
		if (numberswz(value) != 1 && str_last_char(value, '.') < 0) value = scratch_format("%s.x", value);
		if (api == 1 && !model2)
			put_line(currentList, "ARL A0.x,%s", value);
		else if (api == 2)
			emulate(E_MOV, "a0.x", value, nullptr);
		else if (!high)
			put_line(currentList, model2 ? "mova a0.x,%s" : "mov a0.x,%s", value);
		// GLSL indexes with integers only.
		index_register = (api == 1 && model2) ? scratch_format("int(%s)", value) : value;
		// The temporary stays taken until the statement ends: the operand still reads it.
	}

	auto finish = [&](const Translation* record, int register_length, int first_register) -> char* {
		char* text;
		if (indexed && !constant_index) {
			bool high = (api == 1 && model2) || (api == 0 && model3);
			if (high)
				text = scratch_format("%s[%s]%s", record->text, index_register, selection);
			else if (api == 1)
				text = scratch_format("%s[A0.x]%s", record->text, selection);
			else
				text = scratch_format("c[%d+a0.x]%s", first_register, selection);
		} else if (constant_index && api == 1 && !model3) {
			text = scratch_format("%s[%d]%s", record->text, element * register_length, selection);
		} else {
			text = scratch_format("%s%s", record->text, selection);
		}
		return signed_text(text);
	};

	Translation* record = nullptr;
	if (keepTemporaries) record = find_symbol(macroSymbols, symbol);
	if (!record) record = find_symbol(symbols, symbol);
	if (record) {
		if (checkDefined) record->uses++;
		int length = 1, first = 0;
		if (is_constant(symbol)) {
			length = found_size;
			first = found_index;
		}
		return finish(record, length, first);
	}

	Translation fresh;
	set_text(fresh.name, sizeof fresh.name, symbol);
	snprintf(fresh.statement, sizeof fresh.statement, "%s", errorAssignment);
	fresh.flag = 1;
	int length = 1, first = 0;
	bool found = false;
	if (inPixelProgram && is_ps_constant(symbol)) {
		fresh.kind = 1;
		first = found_index;
		if (assembly_d3d)
			snprintf(fresh.text, sizeof fresh.text, "c%d", found_index);
		else
			set_text(fresh.text, sizeof fresh.text, symbol);
		found = true;
	} else if (is_constant(symbol) || (constant_index && !register_addressed && is_constant(name))) {
		// A declared vertex constant is no pixel constant: the pixel program has no such name
		// (values the translator itself declares, as the built-in constants, are in both).
		bool high = (api == 1 && model2) || (api == 0 && model3);
		if (inPixelProgram && high && !slot_has_value(found_index)) {
			if (!undefinedName) snprintf(unknownName, sizeof unknownName, "%.*s", int(sizeof unknownName - 1), symbol);
			undefinedName = 1;
		}
		fresh.kind = 1;
		first = found_index;
		length = found_size > 0 ? found_size : 1;
		// The emulator reads constants by register number only: a name would resolve to nothing.
		if (register_addressed)
			snprintf(fresh.text, sizeof fresh.text, "c%d", found_index);
		else
			set_text(fresh.text, sizeof fresh.text, symbol);
		found = true;
	} else {
		const IORow* row = nullptr;
		if (functionOutputs && model3) {
			row = find_row(ps_inputs, ps_input_count, symbol);
			if (row) functionOutputUsed = 1;
		} else {
			row = find_row(outputs, output_count, symbol);
		}
		if (row) {
			fresh.kind = 4;
		} else {
			row = find_row(inputs, input_count, symbol);
			if (row) fresh.kind = 3;
		}
		if (row) {
			snprintf(fresh.text, sizeof fresh.text, "%s", row->text);
			found = true;
		}
	}
	if (found) {
		if (fresh.kind != 1 && strlen(fresh.text) == 0) fresh.flag = 1;
		if (checkDefined) fresh.uses = 1;
		Translation* added = symbols.Add(fresh);
		return finish(added, length, first);
	}

	// A new variable: a register of its own, or a temporary while a macro is inlined.
	fresh.kind = 2;
	if (keepTemporaries) {
		int n = new_temp_register();
		if (n < 0) {
			fail_capacity("out of temporary registers");
			return scratch();
		}
		snprintf(fresh.text, sizeof fresh.text, "r%d", n);
		macroSymbols.Add(fresh);
	} else {
		int n = new_register();
		if (n < 0) {
			fail_capacity("out of registers");
			return scratch();
		}
		snprintf(fresh.text, sizeof fresh.text, "r%d", n);
		namedRegisterCount++;
		if (mode == 0) syntaxError = 1; // read before any assignment declared it
		symbols.Add(fresh);
	}
	return finish(&fresh, 1, 0);
}
