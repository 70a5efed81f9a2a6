// Name resolution of the expression compiler: the lookups in a function's tables, the X-function
// names, the rewrite of two-dimensional elements and the number-literal test.
//
// No globals but the debug log. Thread that compiles only.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Turns names in expression text into positions in a function's tables, with -1 or null for a name
// not found. Variable searches share one linear scan and exact, case-sensitive comparison, and
// where several tables are tried the order is globals, locals, parameters. The rewrite of
// two-dimensional elements uses the same searches to find the array's row width, then edits the
// operand text in place.
constexpr int OPERAND_BUFFER = 1024; // the compiler's operand buffer

// Gives the first match, so a duplicate name later in the table is never found. A null table or a
// count of 0 gives -1, and unnamed entries are skipped.
int Find(const Variable* table, int count, const char* name) {
	for (int k = 0; table && k < count; k++)
		if (table[k].name && std::strcmp(table[k].name, name) == 0) return k;
	return -1;
}

// Caps the recorded count at the table limit, so a larger count never sends a search past
// SCRIPT_MAX_VARIABLES.
int GlobalCount(const Fonction* f) {
	return f->globalCount < SCRIPT_MAX_VARIABLES ? f->globalCount : SCRIPT_MAX_VARIABLES;
}
} // namespace

int Fonction::QuelleVariable(const char* n) const {
	return Find(locals, localCount, n);
}
int Fonction::QuelParametre(const char* n) const {
	return Find(params, paramCount < SCRIPT_MAX_PARAMETERS ? paramCount : SCRIPT_MAX_PARAMETERS, n);
}
int Fonction::QuelleVariableGlobale(const char* n) const {
	return Find(globals, GlobalCount(this), n);
}

Variable* Fonction::QuelleVar(const char* n) {
	int k = QuelleVariableGlobale(n);
	if (k >= 0) return &globals[k];
	if ((k = QuelleVariable(n)) >= 0) return &locals[k];
	if ((k = QuelParametre(n)) >= 0) return &params[k];
	return nullptr;
}

// The index doesn't say which table it belongs to: 2 may be a global, a local or a parameter.
int Fonction::QuelleVarIndex(const char* n) const {
	int k = QuelleVariableGlobale(n);
	if (k < 0) k = QuelleVariable(n);
	if (k < 0) k = QuelParametre(n);
	return k;
}

// The table carries no count: an entry of type -1 ends it, and without that entry the scan would
// run on.
int Fonction::QuelleTranslation(const char* n) const {
	for (int k = 0; translationVars && translationVars[k].type != -1; k++)
		if (translationVars[k].name && std::strcmp(translationVars[k].name, n) == 0) return k;
	return -1;
}

int Fonction::QuelleTranslationClass(const char* n) const {
	for (int k = 0; translationClass && translationClass[k].type != -1; k++)
		if (translationClass[k].name && std::strcmp(translationClass[k].name, n) == 0) return k;
	return -1;
}

int Fonction::QuelleFonction(const char* n) const {
	int k = 0;
	for (const Fonction* f = program ? program->annexHead : annexHead; f; f = f->next, k++)
		if (f->name && std::strcmp(f->name, n) == 0) return k;
	return -1;
}

int Fonction::QuelleCharPtrFonction(const char* n) const {
	std::string c(n);
	if (!rs_str_clean(c.data())) return -1;
	// std::string compares by length too, so bytes left behind a shortened text would defeat every
	// match.
	c.resize(std::strlen(c.c_str()));
	struct Name {
		const char* text;
		int number;
	};
	static const Name names[] = {
	    {"strlen", 8},         {"strcmp", 4},          {"strmatch", 6},     {"strchar", 11}, {"strparentheses", 12},
	    {"strguillemets", 13}, {"strapostrophes", 14}, {"strcrochets", 15}, {"alloc", 3},    {"malloc", 3},
	    {"newstring", 3},      {"stralloc", 3},        {"memset", 0},       {"memcpy", 1},   {"free", 2},
	    {"strcpy", 5},         {"strconcat", 10},      {"sprintf", 7},      {"strncpy", 9},  {"sprint", 7},
	    {"sscanf", 16},        {"sscan", 16},
	};
	for (const Name& x : names)
		if (c == x.text) return x.number;
	return -1;
}

// False means only that the rewritten text didn't fit; text left alone also gives true. With dim2
// 4, m[2][3] becomes m[(3)+4*(2)], element 11. The result can be longer than the input, so text
// must have room for OPERAND_BUFFER bytes.
bool Fonction::IndexageTableauDim2(char* text) {
	// exactly two bracket pairs at depth 0
	int pairs = 0, depth = 0;
	for (const char* p = text; *p; p++) {
		if (*p == '[' && depth++ == 0)
			pairs++;
		else if (*p == ']')
			depth--;
	}
	if (pairs != 2) return true;
	// the second pair must follow the first at once: in tab[i].list[j] it indexes the field
	const int firstClose = rs_str_interval_get_end_ptr(text, (int)(std::strchr(text, '[') - text));
	if (firstClose < 0 || text[firstClose + 1] != '[') return true;
	const char* first = rs_str_return_crochets(text);
	if (!first) return true;
	// Copied before the second extraction, so this index doesn't depend on what that call does
	// with its buffer.
	const std::string i = first;
	const char* second = rs_str_return_crochets_dim2(text);
	if (!second) return true;
	const std::string j = second;
	const char* open = std::strchr(text, '[');
	const std::string name(text, (size_t)(open - text));
	Variable* v = nullptr;
	// Parameters aren't searched here, so an element of one keeps its two bracket pairs.
	int k = QuelleVariableGlobale(name.c_str());
	if (k >= 0)
		v = &globals[k];
	else if ((k = QuelleVariable(name.c_str())) >= 0)
		v = &locals[k];
	if (!v) return true;
	// Keeps what follows the last bracket, such as .x in m[2][3].x.
	const std::string rest = std::strrchr(text, ']') + 1;
	char out[OPERAND_BUFFER];
	const int n = std::snprintf(out, sizeof out, "%s[(%s)+%d*(%s)]%s", name.c_str(), j.c_str(), (int)v->dim2, i.c_str(),
	                            rest.c_str());
	// snprintf returns the full length wanted, so 1024 or more means the text was cut; the operand
	// is still unchanged.
	if (n < 0 || n >= OPERAND_BUFFER) {
		ReportTooLong(text);
		return false;
	}
	std::memcpy(text, out, (size_t)n + 1);
	return true;
}

// Checks characters only: -3.5 passes, 1e5 and +2 don't, and an empty text passes.
bool str_is_value(const char* text) {
	if (text[0] == '-') text++;
	for (; *text; text++)
		if (!((*text >= '0' && *text <= '9') || *text == '.')) return false;
	return true;
}
