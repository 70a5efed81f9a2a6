// The code generator's small helpers: scratch texts, line emission, temporaries, the mnemonic
// table, and the operand shape operations (widths, fitting a destination to an operand, argument
// and sum splitting).
// Globals: defines Inst; takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/Strings.h"
#include "shader/CompilerTables.h"
#include "shader/EmulatedVertexProgram.h"
#include "shader/VertexProgram.h"

// Supplies the text and shape operations that the expression compiler builds on. Texts live in
// pool slots of STR_POOL_LENGTH characters, which later helpers may lengthen in place; finished
// lines go through one shared line buffer into the code list. The shape functions read a component
// count from the text after the last dot, then narrow or widen another text to match. Running out
// of room is reported through fail_capacity while the caller still gets a usable value, so
// translation errors must be checked separately. In this table the I_ constants are the row
// numbers, so both orders must agree; the second column serves api 1.
const char* const Inst[I_ROWS][2] = {
    {"mul", "MUL"}, {"dp3", "DP3"}, {"dp4", "DP4"}, {"rsq", "RSQ"}, {"rcp", "RCP"}, {"add", "ADD"},
    {"sub", "SUB"}, {"max", "MAX"}, {"min", "MIN"}, {"mov", "MOV"}, {"sge", "SGE"}, {"exp", "EX2"},
    {"log", "LG2"}, {"expp", "EXP"}, {"mad", "MAD"}, {"slt", "SLT"}, {"lit", "LIT"},
};

namespace {
// Handed out when the pool is exhausted, so that callers never write through a null pointer; the
// translation has failed by then.
char overflow_text[STR_POOL_LENGTH];

// Null means no dot at all. A literal such as 0.25 yields 25, so callers test numb as well where
// that matters.
const char* selection_of(const char* text) {
	int dot = str_last_char(text, '.');
	return dot < 0 ? nullptr : text + dot + 1;
}

// The text must be a whole pool slot, since the bound is STR_POOL_LENGTH and not the text's own
// size. A mask that doesn't fit is left off; m + 1 carries the terminator along.
void append_mask(char* text, const char* mask) {
	size_t n = strlen(text), m = strlen(mask);
	if (n + m < STR_POOL_LENGTH) memcpy(text + n, mask, m + 1);
}
} // namespace

// ---- Scratch texts and lines

char* CVertexProgram::scratch() {
	// Never returns null. Once the pool is empty every caller shares the same overflow text, so
	// earlier results held there are overwritten.
	char* text = newString();
	if (!text) {
		fail_capacity("expression too deep");
		overflow_text[0] = 0;
		return overflow_text;
	}
	text[0] = 0;
	return text;
}

// A null text gives an empty slot. A text that is too long is cut to STR_POOL_LENGTH - 1
// characters and the translation is marked as failed.
char* CVertexProgram::scratch_copy(const char* text) {
	char* slot = scratch();
	if (!text) return slot;
	// as snprintf "%s" would, without the formatter: most scratch texts are copies
	const size_t n = strlen(text);
	const size_t kept = n < (size_t)STR_POOL_LENGTH ? n : (size_t)STR_POOL_LENGTH - 1;
	memcpy(slot, text, kept);
	slot[kept] = 0;
	if (n >= (size_t)STR_POOL_LENGTH) fail_capacity(text);
	return slot;
}

char* CVertexProgram::scratch_format(const char* format, ...) {
	char* slot = scratch();
	va_list args;
	va_start(args, format);
	int n = vsnprintf(slot, STR_POOL_LENGTH, format, args);
	va_end(args);
	// vsnprintf returns the length it wanted to write, so a value at or above the slot size means
	// the text was cut.
	if (n < 0 || n >= STR_POOL_LENGTH) fail_capacity(slot);
	return slot;
}

// The mask becomes part of the returned name, as in r3.xy; a null mask gives the bare register.
char* CVertexProgram::new_temporary(const char* mask) {
	int n = new_temp_register();
	if (n < 0 || n >= VP_MAX_REGISTERS) {
		// A made-up register name would compile into wrong code; the statement fails instead.
		fail_capacity("out of temporary registers");
		return scratch_copy("r0");
	}
	return scratch_format("r%d%s", n, mask ? mask : "");
}

// Matches the destination's width, not its letters: r0.yz gives a temporary ending in .xy. Bare,
// four-component and v selections give a bare register.
char* CVertexProgram::temporary_for_width(const char* destination) {
	const char* s = selection_of(destination);
	if (!s || s[0] == 'v' || numb(destination)) return new_temporary("");
	static const char* const MASKS[] = {"", ".x", ".xy", ".xyz", ""};
	size_t n = strlen(s);
	return new_temporary(n < 4 ? MASKS[n] : "");
}

// A line that doesn't fit is reported and not added, so the list never receives half an
// instruction. The arguments must not point into lineBuffer, which is being written.
bool CVertexProgram::put_line(CList<Code>* list, const char* format, ...) {
	va_list args;
	va_start(args, format);
	int n = vsnprintf(lineBuffer, sizeof lineBuffer, format, args);
	va_end(args);
	if (n < 0 || n >= int(sizeof lineBuffer)) {
		fail_capacity(lineBuffer);
		return false;
	}
	return AddInst(list, lineBuffer);
}

// Same rules as put_line, but the line is handed to AddInst2.
bool CVertexProgram::put_line2(CList<Code>* list, const char* format, ...) {
	va_list args;
	va_start(args, format);
	int n = vsnprintf(lineBuffer, sizeof lineBuffer, format, args);
	va_end(args);
	if (n < 0 || n >= int(sizeof lineBuffer)) {
		fail_capacity(lineBuffer);
		return false;
	}
	return AddInst2(list, lineBuffer);
}

// Null operands are allowed, as for a reciprocal, which has one source; the message prints them as
// empty.
void CVertexProgram::emulate(int operation, const char* destination, const char* a, const char* b) {
	if (!currentEmulatedProgram) {
		fail_capacity("no emulated program for the pass");
		return;
	}
	if (currentEmulatedProgram->Add(operation, destination, a, b)) return;
	// The emulator resolves operands to registers as they come; an instruction it cannot place
	// would run on nothing, so the translation stops here and says which one.
	char what[sizeof error_line];
	snprintf(what, sizeof what, "emulated program: %s in %d %s,%s,%s", currentEmulatedProgram->refusal, operation,
	         destination ? destination : "", a ? a : "", b ? b : "");
	fail_capacity(what);
}

const char* CVertexProgram::inst(int row) const {
	return Inst[row][api == 1 ? 1 : 0];
}

void CVertexProgram::no_form(const char* name) {
	// Reported like a misspelt name, so that the message names the built-in.
	undefinedName = 1;
	// The first name reported is kept, so later failures don't hide the one that came first.
	if (!unknownName[0]) snprintf(unknownName, sizeof unknownName, "%s", name);
}

bool CVertexProgram::is_matrix_name(const char* name) {
	for (int i = 0; i < matrix_var_count && i < VP_MAX_CONSTANTS; i++)
		if (!strcmp(matrixNames[i], name)) return true;
	return false;
}

// Compares the whole text, so a scalar's name followed by a selection doesn't match unless it was
// stored that way.
bool CVertexProgram::is_scalar_name(const char* name) {
	if (!name || numb(name)) return false;
	for (int i = 0; i < float_var_count && i < VP_MAX_CONSTANTS; i++)
		if (!strcmp(scalarNames[i], name)) return true;
	return false;
}

// True means the name is in the table afterwards, whether it was new or already there. False means
// the table is full or the name too long, and count is unchanged.
bool CVertexProgram::add_name_once(char (*table)[VP_NAME_SIZE], int& count, const char* name) {
	for (int i = 0; i < count && i < VP_MAX_CONSTANTS; i++)
		if (!strcmp(table[i], name)) return true;
	if (strlen(name) >= VP_NAME_SIZE || count >= VP_MAX_CONSTANTS) {
		fail_capacity(name);
		return false;
	}
	snprintf(table[count++], VP_NAME_SIZE, "%s", name);
	return true;
}

void CVertexProgram::assign_name(const char* destination) {
	// registerdefine appends without looking for duplicates; this test keeps repeated assignments
	// from filling the table.
	if (isdefined(destination) >= 0) return;
	registerdefine(destination);
}

// ---- Shapes

int CVertexProgram::numberswz(const char* text) {
	if (!text) return 4;
	if (numb(text)) return 1;
	if (is_scalar_name(text)) return 1;
	for (int k = 0; k < 4; k++) {
		// Only the exact parameter name takes its width from the kind; with a selection attached,
		// the selection decides below.
		if (!functionParameterNames[k][0] || strcmp(functionParameterNames[k], text)) continue;
		static const int WIDTH[8] = {1, 2, 3, 4, 1, 2, 3, 4};
		int kind = functionParameterKinds[k];
		return (kind >= 1 && kind <= 7) ? WIDTH[kind - 1] : 4;
	}
	const char* s = selection_of(text);
	if (!s || s[0] == 'v') return 4;
	return int(strlen(s));
}

// Unlike numberswz, a number counts 0 here and a bare scalar name counts 4.
int CVertexProgram::nb_modifiers(const char* text) {
	if (numb(text)) return 0;
	const char* s = selection_of(text);
	if (!s || s[0] == 'v') return 4;
	return int(strlen(s));
}

// Tells apart what the other counts merge: -1 for a number, 0 for no selection or a v selection. A
// bare r1 gives 0 here but 4 in numberswz.
int CVertexProgram::nb_modifiers_syntax(const char* text) {
	if (numb(text)) return -1;
	if (is_scalar_name(text)) return 1;
	const char* s = selection_of(text);
	if (s && s[0] != 'v') return int(strlen(s));
	return 0;
}

// True for literals and for function parameters of kind 1; declared scalar names are not included.
bool CVertexProgram::floating(const char* text) {
	if (!text) return false;
	if (numb(text)) return true;
	for (int k = 0; k < 4; k++)
		if (functionParameterNames[k][0] && !strcmp(functionParameterNames[k], text)) return functionParameterKinds[k] == 1;
	return false;
}

// Gives a bare name the destination's width, counted from x: destination r0.yz turns r3 into
// r3.xy. A name that already has a selection is kept, and name must be a pool slot with room for
// the mask.
void CVertexProgram::resfield(const char* destination, char* name) {
	if (selection_of(name)) return;
	const char* s = selection_of(destination);
	if (!s) {
		if (is_scalar_name(destination)) append_mask(name, ".x");
		return;
	}
	if (s[0] == 'v') return;
	static const char* const MASKS[] = {"", ".x", ".xy", ".xyz"};
	size_t n = strlen(s);
	if (n >= 1 && n <= 3) append_mask(name, MASKS[n]);
}

// The first argument is the model and the second is edited in place, so it must be a writable text
// with room to grow. A bare text receives the leading components; a single component is repeated.
void CVertexProgram::swizzle(const char* operand, char* text) {
	if (numberswz(operand) == numberswz(text) || numb(text)) return;
	int dot = str_last_char(text, '.');
	const char* os = selection_of(operand);
	if (dot < 0) {
		if (os && os[0] != 'v') {
			static const char* const MASKS[] = {"", ".x", ".xy", ".xyz"};
			size_t n = strlen(os);
			if (n >= 1 && n <= 3) append_mask(text, MASKS[n]);
		}
		return;
	}
	// Selections of two or more components are left alone, since repeating a letter would change
	// which values are read. For the model r0.xyz, r2.y becomes r2.yyy.
	if (strlen(text + dot + 1) != 1 || !os) return;
	char c = text[dot + 1];
	int width = os[0] == 'v' ? 4 : int(strlen(os));
	if (width > 4) width = 4;
	text[dot + 1] = 0;
	for (int i = 0; i < width; i++) text[dot + 1 + i] = c;
	text[dot + 1 + width] = 0;
}

namespace {
// The mask a selection gives an unselected output field, by its length; v selections as told.
const char* width_mask(const char* s, bool v_gives_four) {
	// Null leaves the field bare, so a later operand may still narrow it; .xyzw is just as wide
	// but counts as a selection and stops that.
	if (s[0] == 'v') return v_gives_four ? ".xyzw" : nullptr;
	switch (strlen(s)) {
	case 1: return ".x";
	case 2: return ".xy";
	case 3: return ".xyz";
	default: return nullptr;
	}
}
} // namespace

// A destination with its own selection is kept as it is. Otherwise the operand sets the width, and
// a number or scalar name gives .x. The out buffer must hold STR_POOL_LENGTH characters.
void CVertexProgram::outputfield1(char* out, const char* destination, const char* a) {
	snprintf(out, STR_POOL_LENGTH, "%s", destination);
	if (selection_of(out)) return;
	const char* s = selection_of(a);
	if (s && !numb(a)) {
		if (const char* m = width_mask(s, false)) append_mask(out, m);
	} else if (!numb(a) && is_scalar_name(a)) {
		append_mask(out, ".x");
	}
	if (!selection_of(out) && numb(a)) append_mask(out, ".x");
}

void CVertexProgram::outputfield2(char* out, const char* destination, const char* a, const char* b) {
	snprintf(out, STR_POOL_LENGTH, "%s", destination);
	// The first operand that yields a mask wins, since later calls find out already selected: with
	// r1 and r2.xy the destination r0 becomes r0.xy.
	auto one = [&](const char* x, bool v_four) {
		if (selection_of(out)) return;
		const char* s = selection_of(x);
		if (s && !numb(x)) {
			if (const char* m = width_mask(s, v_four)) append_mask(out, m);
		} else if (!s && is_scalar_name(x)) {
			append_mask(out, ".x");
		}
	};
	one(a, true);
	one(b, false);
	// Numbers come last so that they can't narrow a vector: 0.5 with r1.xyz gives r0.xyz, and only
	// a result still bare falls back to .x.
	if (!selection_of(out) && numb(a)) append_mask(out, ".x");
	if (!selection_of(out) && numb(b)) append_mask(out, ".x");
}

void CVertexProgram::outputfield3(char* out, const char* destination, const char* a, const char* b, const char* c) {
	snprintf(out, STR_POOL_LENGTH, "%s", destination);
	auto one = [&](const char* x, bool v_four) {
		if (selection_of(out)) return;
		const char* s = selection_of(x);
		if (s && !numb(x)) {
			if (const char* m = width_mask(s, v_four)) append_mask(out, m);
		} else if (!s && is_scalar_name(x)) {
			append_mask(out, ".x");
		}
	};
	one(a, false);
	one(b, false);
	// A v selection in the third operand fixes the field at .xyzw, which also keeps the number
	// rule below from reducing it to .x.
	one(c, true);
	for (const char* x : {a, b, c})
		if (!selection_of(out) && numb(x)) append_mask(out, ".x");
}

// Splits at commas outside round brackets: a,mul(b,c),d gives three pieces. Each piece is a pool
// text, and items must have room for 16. An empty piece between two commas is kept and counted.
int CVertexProgram::multiple_argument_parse_virg(const char* text, char** items) {
	if (!text || !text[0]) return 0;
	int count = 0, depth = 0, start = 0;
	for (int i = 0;; i++) {
		char c = text[i];
		if (c == '(') depth++;
		if (c == ')') depth--;
		if ((c == ',' && depth == 0) || c == 0) {
			int n = i - start;
			if (c == 0 && n == 0 && count > 0) break; // a trailing comma adds no piece
			// An overlong piece ends the split with the count so far, so a caller that compares
			// the count with the number it expects sees a mismatch.
			if (n > 256 || n >= STR_POOL_LENGTH) {
				if (n >= STR_POOL_LENGTH && n <= 256) fail_capacity(text);
				break;
			}
			char* piece = scratch();
			memcpy(piece, text + start, size_t(n));
			piece[n] = 0;
			items[count++] = piece;
			start = i + 1;
			if (c == 0 || count >= 16) break;
		}
	}
	return count;
}

int CVertexProgram::str_operateur_moins(const char* text, char** left, char** right) {
	*left = scratch();
	*right = scratch();
	int n = int(strlen(text));
	int round = 0, square = 0;
	// Takes the first sign outside all brackets: a*(b-c)+d skips the minus and splits at the plus,
	// returning 2; a minus returns 1. A sign at the very start or end is not an operator. With 0
	// both texts stay empty.
	for (int i = 0; i < n; i++) {
		char c = text[i];
		if ((c == '+' || c == '-') && i > 0 && i < n - 1 && round == 0 && square == 0) {
			// both sides balanced: the left side is, since the depth counts from the start
			int r = 0, s = 0;
			for (int j = i + 1; j < n; j++) {
				if (text[j] == '(') r++;
				if (text[j] == ')') r--;
				if (text[j] == '[') s++;
				if (text[j] == ']') s--;
			}
			if (r == 0 && s == 0) {
				if (i >= STR_POOL_LENGTH || n - i - 1 >= STR_POOL_LENGTH) {
					fail_capacity(text);
					return 0;
				}
				memcpy(*left, text, size_t(i));
				(*left)[i] = 0;
				// The right side has n - i - 1 characters; the extra one copied is the terminator.
				memcpy(*right, text + i + 1, size_t(n - i));
				return c == '+' ? 2 : 1;
			}
		}
		if (c == '(') round++;
		if (c == ')') round--;
		if (c == '[') square++;
		if (c == ']') square--;
	}
	return 0;
}

void CVertexProgram::registerdefine(const char* name) {
	char copy[VP_NAME_SIZE];
	snprintf(copy, sizeof copy, "%s", name);
	// Assignments are recorded per register, so writing r0.xy records r0.
	if (char* dot = strchr(copy, '.')) *dot = 0;
	if (variable_count >= VP_MAX_CONSTANTS) {
		fail_capacity(name);
		return;
	}
	snprintf(assignedNames[variable_count++], VP_NAME_SIZE, "%s", copy);
}

const char* CVertexProgram::test_force_register(const char* text) {
	char copy[512];
	snprintf(copy, sizeof copy, "%s", text);
	// One enclosing pair of parentheses is removed first, so (sample(2,uv)) is recognised too;
	// memmove is needed because the ranges overlap.
	if (str_parentheses(copy)) {
		size_t n = strlen(copy);
		memmove(copy, copy + 1, n - 2);
		copy[n - 2] = 0;
	}
	if (strncmp(copy, "sample(", 7) != 0) return nullptr;
	int stage = 0;
	sscanf(copy + 7, "%d", &stage);
	if (api != 0) return nullptr;
	static const char* const REGISTERS[] = {"r0", "r1", "r2", "r3", "r4", "r5"};
	// Follows the register choice of compile_sampling's texld form: stages 1 to 5 use the register
	// of that number, everything else r0. A stage that can't be read stays 0 and also gives r0.
	return (stage >= 1 && stage <= 5) ? REGISTERS[stage] : "r0";
}

// An unknown name gives 0, the same as a match in the first slot, so the result can't be used to
// test whether a texture exists.
int CVertexProgram::getsmp(const char* name) {
	for (int i = 0; i < VP_MAX_TEXTURES; i++)
		if (textureNames[i] && !strcmp(textureNames[i], name)) return i;
	return 0;
}

// A 2D coordinate needs exactly two components; a bare name passes, as does a scalar name.
bool CVertexProgram::correct_modifier_texture2d(const char* text) {
	if (is_scalar_name(text)) return true;
	const char* s = selection_of(text);
	return !s || strlen(s) == 2;
}
