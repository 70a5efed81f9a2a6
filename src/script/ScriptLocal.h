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
