// Declarations shared inside the script folder only.
#pragma once

#include <string>

// rs_str_clean2 without the shared scratch copy, for texts of any length: the debug log normalises
// its entries with it from any thread.
void rs_str_clean2_reentrant(char* text);

// The line without its comment: a '#' outside double quotes (when hashComments) or the line's first
// '/' outside double quotes when a second '/' follows it.
std::string WithoutComment(const std::string& line, bool hashComments = true);
// the message of a BadUseFunction code, null for 0
const char* BalanceMessage(int code);

#include <vector>
// The arguments of a call's list: split at commas outside double quotes, at parenthesis depth 0 and
// not directly after a '~'; a backslash-quote pair does not change the quoted state. Empty text: none.
// A coded list (coded) also steps over the element byte after each 'T'.
std::vector<std::string> SplitArguments(const char* text, bool coded = false);
// Reports "expression too long..." with the text as context, cut to its first 255 characters so
// that the message still fits a debug list entry.
void ReportTooLong(const char* text);

struct Fonction;
struct Variable;
struct TranslationVars;
// The run time's lookups of a node's variable (table 0 local, 1 global, 2 parameter) and host entry:
// SEGFAULT and null outside their tables.
Variable* VariableAt(Fonction* f, int table, int index);
const TranslationVars* HostAt(const Fonction* f, int index);
// the table (0 local, 1 global, 2 parameter) a table or structure node kind indexes
int TableOf(int kind);

// [SECTION] Scanning coded texts

// Walks [start, end) calling at(i, depthBefore, previous) for each byte outside strings, previous being
// the code byte before it (0 at the start and after an element byte). The byte after a 'T' is
// skipped. Stops when at returns true and gives that index, else -1.
template <typename At> inline int ScanCoded(const char* text, int start, int end, At at) {
	bool quoted = false;
	int depth = 0;
	char previous = 0;
	for (int i = start; i < end && text[i]; i++) {
		const char c = text[i];
		if (c == '"') {
			quoted = !quoted;
			previous = c;
			continue;
		}
		if (quoted) continue;
		if (at(i, depth, previous)) return i;
		previous = c;
		if (c == 'T') {
			i++;
			previous = 0;
			continue;
		}
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
	}
	return -1;
}

// First of the characters in set at parenthesis depth 0 in [start, end) of a coded text. A '+' or '-'
// right after another operator or a '(' is the sign of its operand (a*-b is a times minus b);
// afterOperator says that the byte before start counts as an operator.
int FindTopOperator(const char* text, int start, int end, const char* set, bool afterOperator);
