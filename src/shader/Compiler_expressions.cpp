// The expression compiler: an expression of the shader language split at its operators, the
// additive operators and their chains, and the hand-over of what no operator splits to the calls,
// the built-in chain and the plain operand.
// Globals: takes texts from the shared pool strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

// Size of every working copy of an expression, terminator included, so 767 characters is the
// longest accepted. The pieces cut from an expression are shorter than it and fit buffers of the
// same size.
constexpr int EXPRESSION_MAX = 768;

// Looks for a dot only, so a number such as 0.5 also counts as having a selection. That is why
// several callers test numb as well.
bool has_selection(const char* text) {
	return str_last_char(text, '.') >= 0;
}

// Points into the given text, so the result lives only as long as that text does.
const char* selection(const char* text) {
	int dot = str_last_char(text, '.');
	return dot < 0 ? "" : text + dot + 1;
}

// Index of the first "+" or "-" at which both sides are balanced and not empty; -1 when none.
int additive_split(const char* s) {
	int n = int(strlen(s));
	int round_total = 0, square_total = 0;
	for (int i = 0; i < n; i++) {
		round_total += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
		square_total += s[i] == '[' ? 1 : s[i] == ']' ? -1 : 0;
	}
	// Unequal totals mean no split is tried at all; the expression goes on whole.
	if (round_total || square_total) return -1;
	int round = 0, square = 0;
	for (int i = 0; i < n; i++) {
		char c = s[i];
		// Position 0 is excluded, so a leading sign stays with its operand: "-a+b" splits at 2.
		// Operators inside brackets are passed over: "f(a-b)+c" splits at 6.
		if ((c == '+' || c == '-') && i > 0 && i < n - 1 && round == 0 && square == 0) return i;
		round += c == '(' ? 1 : c == ')' ? -1 : 0;
		square += c == '[' ? 1 : c == ']' ? -1 : 0;
	}
	return -1;
}

// The first multiplicative operator at which both sides are balanced and not empty: its index, the
// operator character and, for the matrix products, 2, 3 or 4 in *matrix.
int multiplicative_split(const char* s, char* op, int* matrix) {
	int n = int(strlen(s));
	int round_total = 0, square_total = 0;
	for (int i = 0; i < n; i++) {
		round_total += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
		square_total += s[i] == '[' ? 1 : s[i] == ']' ? -1 : 0;
	}
	if (round_total || square_total) return -1;
	int round = 0, square = 0;
	for (int i = 0; i < n; i++) {
		char c = s[i];
		if (strchr("*/|^", c) && i > 0 && i < n - 1 && round == 0 && square == 0) {
			*op = c;
			*matrix = 0;
			char d = s[i + 1], after = i + 2 < n ? s[i + 2] : 0;
			// A digit glued to a name marks a matrix product: "v*4world" gives 4. In "a*2.0",
			// "a*25" and "a*2" the digit belongs to a number, so the product stays an ordinary
			// one.
			if (c == '*' && (d == '2' || d == '3' || d == '4') && after && after != '.' && !(after >= '0' && after <= '9') &&
			    after != '/' && after != '*')
				*matrix = d - '0';
			if (*matrix && i + 2 >= n) return -1;
			return i;
		}
		round += c == '(' ? 1 : c == ')' ? -1 : 0;
		square += c == '[' ? 1 : c == ']' ? -1 : 0;
	}
	return -1;
}

} // namespace

// Returns the text that holds the value, which need not be the destination: a plain operand comes
// back as its own text with no line written. Callers must use the returned text. Errors are mostly
// raised as flags while compiling goes on, so a returned text does not mean success.
char* CVertexProgram::compile(const char* source, char* destination, CList<Code>* list) {
	if (!source || !source[0]) return scratch_copy("null");
	bool high = (api == 1 && model2) || (api == 0 && model3);
	bool emulated = api == 2;
	bool arb_pixel = api == 1 && !model2 && inPixelProgram;

	// Destination preparation.
	if (scalarTarget && !(!numb(destination) && is_scalar_name(destination)) && !has_selection(destination)) {
		// The selection is appended in the caller's own buffer, so destination must be writable
		// and of pool size. The caller sees the changed text afterwards.
		size_t n = strlen(destination);
		if (n + 2 < STR_POOL_LENGTH) memcpy(destination + n, ".x", 3);
	}
	if (!numb(destination) && !is_scalar_name(destination) && has_selection(destination)) {
		const char* s = selection(destination);
		if (s[0] != 'v' && strlen(s) > 4) modifierError = 1;
	}
	if (strchr(source, '=')) syntaxError = 1;

	char expression[EXPRESSION_MAX];
	if (strlen(source) >= sizeof expression) {
		fail_capacity(source);
		return scratch();
	}
	strcpy(expression, source);
	// Every enclosing pair goes: ((a+b)) is a+b.
	while (expression[0] == '(') {
		// Finds the partner of the first parenthesis. In "(a+b)*c" it is at 4 with text after it,
		// so the pair does not enclose the whole and the stripping stops.
		int depth = 0, close = -1;
		for (int i = 0; expression[i]; i++) {
			if (expression[i] == '(') depth++;
			if (expression[i] == ')' && --depth == 0) {
				close = i;
				break;
			}
		}
		if (close < 0) {
			// An opening parenthesis that never closes leaves nothing that could be compiled.
			syntaxError = 1;
			return scratch();
		}
		if (expression[close + 1] != 0) break;
		expression[close] = 0;
		// With the closing parenthesis already cut, the length counted from the opening one covers
		// the rest plus its terminator.
		memmove(expression, expression + 1, strlen(expression));
	}
	if (!expression[0]) {
		syntaxError = 1;
		return scratch();
	}

	if (strpbrk(expression, "+^-*/|")) {
		// Sums are split before products, which makes products bind tighter: "a*b+c" becomes "a*b"
		// and "c", and the left part is compiled by recursion.
		int at = additive_split(expression);
		if (at > 0) {
			char left[EXPRESSION_MAX], right[EXPRESSION_MAX];
			memcpy(left, expression, size_t(at));
			left[at] = 0;
			strcpy(right, expression + at + 1);
			char op = expression[at];
			bool minus = op == '-';

			if (str_simple(right)) {
				char* lv = str_simple(left) ? var(left, 0) : compile(left, temporary_for_width(destination), list);
				char* sv = var(right, 0);
				if (numberswz(lv) != numberswz(sv)) modifierError = 1;
				char* result = scratch_copy(destination);
				// A destination without a selection is narrowed to the width of the operands:
				// "n.xyz" added to "m.xyz" into "r0" writes "r0.xyz". The left operand decides
				// unless it is a number or has no selection; four components leave the destination
				// whole.
				if (!has_selection(destination)) {
					const char* pick = (has_selection(lv) && !numb(lv)) ? lv : sv;
					if (has_selection(pick) && !numb(pick)) {
						size_t w = strlen(selection(pick));
						if (selection(pick)[0] != 'v' && w >= 1 && w <= 3) {
							static const char* const MASKS[] = {"", ".x", ".xy", ".xyz"};
							result = scratch_format("%s%s", destination, MASKS[w]);
						}
					}
				}
				if (scalarTarget && is_scalar_name(destination)) result = scratch_copy(destination);
				if (emulated)
					emulate(minus ? E_SUB : E_ADD, result, lv, sv);
				else if (high)
					put_line(list, minus ? "%s = %s - %s" : "%s = %s + %s", result, lv, sv);
				else if (arb_pixel && !minus)
					put_line(list, "%s_SAT %s,%s,%s", "ADD", result, lv, sv);
				else
					put_line(list, "%s %s,%s,%s", inst(minus ? I_SUB : I_ADD), result, lv, sv);
				return result;
			}

			// A chain of terms, combined from the left into an accumulator.
			char* accumulator = destinationRead ? temporary_for_width(destination) : scratch_copy(destination);
			// Terms get a register apart from the accumulator, since compiling one there would
			// destroy the running sum. The accumulator is itself a temporary when destinationRead
			// is set, so the destination is not written before the last line.
			char* term_register = temporary_for_width(destination);
			char* result = scratch_copy(destination);
			if (scalarTarget) {
				for (char* t : {accumulator, term_register})
					if (!is_scalar_name(t) && !has_selection(t) && strlen(t) + 2 < STR_POOL_LENGTH) strcat(t, ".x");
			}
			if (str_simple(left)) {
				char* value = var(left, 0);
				if (emulated)
					emulate(E_MOV, accumulator, value, nullptr);
				else if (high) {
					bool widen = numb(value) && !has_selection(accumulator);
					put_line(list, widen ? "%s.x = %s" : "%s = %s", accumulator, value);
				} else
					put_line(list, "%s %s,%s", inst(I_MOV), accumulator, value);
			} else {
				char* value = compile(left, accumulator, list);
				// The value may have been left somewhere other than the accumulator; it is then
				// copied, because the loop below reads the accumulator.
				if (strcmp(value, accumulator)) {
					if (emulated)
						emulate(E_MOV, accumulator, value, nullptr);
					else if (high)
						put_line(list, "%s = %s", accumulator, value);
					else
						put_line(list, "%s %s,%s", inst(I_MOV), accumulator, value);
				}
			}
			// Taken after both registers above, and put back after each term, so the terms share
			// their inner temporaries. A term's value must therefore be used before the next term
			// is compiled.
			int mark = temporaryMark;
			char rest[EXPRESSION_MAX];
			strcpy(rest, right);
			auto evaluate = [&](const char* term) -> char* {
				char* value = str_simple(term) ? var(term, 0) : compile(term, term_register, list);
				temporaryMark = mark;
				if (numberswz(value) != numberswz(accumulator)) modifierError = 1;
				return value;
			};
			// The operator in minus belongs to the term about to be read, and the one cut behind
			// it is kept for the next. For "a-b+c" the accumulator starts as a, the loop subtracts
			// b, and the last term c is added after the loop.
			while (true) {
				int at2 = additive_split(rest);
				if (at2 <= 0) break;
				char term[EXPRESSION_MAX];
				memcpy(term, rest, size_t(at2));
				term[at2] = 0;
				char next = rest[at2];
				memmove(rest, rest + at2 + 1, strlen(rest + at2 + 1) + 1);
				char* value = evaluate(term);
				if (emulated)
					emulate(minus ? E_SUB : E_ADD, accumulator, accumulator, value);
				else if (high)
					put_line(list, minus ? "%s = %s - %s" : "%s = %s + %s", accumulator, accumulator, value);
				else
					put_line(list, "%s %s,%s,%s", inst(minus ? I_SUB : I_ADD), accumulator, accumulator, value);
				minus = next == '-';
			}
			char* value = evaluate(rest);
			if (numberswz(destination) != numberswz(accumulator) || numberswz(destination) != numberswz(value))
				modifierError = 1;
			if (scalarTarget && is_scalar_name(destination)) result = scratch_copy(destination);
			// In an ARB pixel program only this last line clamps to 0..1, not the partial sums of
			// the chain: values 0.8+0.7-0.9 give 0.6, where clamping the first sum would give 0.1.
			if (emulated)
				emulate(minus ? E_SUB : E_ADD, result, accumulator, value);
			else if (high)
				put_line(list, minus ? "%s = %s - %s" : "%s = %s + %s", result, accumulator, value);
			else if (arb_pixel)
				put_line(list, "%s_SAT %s,%s,%s", minus ? "SUB" : "ADD", result, accumulator, value);
			else
				put_line(list, "%s %s,%s,%s", inst(minus ? I_SUB : I_ADD), result, accumulator, value);
			return result;
		}

		char op = 0;
		int matrix = 0;
		at = multiplicative_split(expression, &op, &matrix);
		if (at > 0) {
			char left[EXPRESSION_MAX], right[EXPRESSION_MAX];
			memcpy(left, expression, size_t(at));
			left[at] = 0;
			// For a matrix product the digit is skipped along with the operator, so "v*4world"
			// leaves "world" on the right.
			strcpy(right, expression + at + 1 + (matrix ? 1 : 0));
			return compile_product(op, matrix, left, right, destination, list);
		}
	}

	// No operator splits: a call, a built-in or a plain operand.
	if (char* value = compile_call(expression, destination, list)) return value;
	// A null answer means the expression was not taken. Whatever compile_call accepts never
	// reaches the built-in chain.
	if (char* value = compile_builtin(expression, destination, list)) return value;

	// The operand fall-through.
	if (!pixelOutputTarget && numberswz(expression) > numberswz(destination)) modifierError = 1;
	// Nothing is written to the destination here; a caller that needs the value there has to copy
	// it.
	return scratch_copy(var(expression, 0));
}
