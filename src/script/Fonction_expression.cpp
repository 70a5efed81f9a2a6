// The expression compiler's text level: a source expression becomes the coded text the tree builders,
// the run time and the native back end read, and a call's argument list becomes the coded list
// between the call's parentheses.
//
// Globals: the argument-list result stack cp2_str with its depth DEPTH_CP, the string pool
// (TABSTRINGS) and the debug log. Thread that compiles only.
//
// Index:
//   [SECTION] Tables
//   [SECTION] Helpers
//   [SECTION] Call arguments
//   [SECTION] Operands
//   [SECTION] Expressions
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"

#include <cstring>
#include <string>
#include <vector>

// [SECTION] Tables

const char* const XFN[18] = {"XMEMSET",   "XMEMCPY",   "XFREE",    "XALLOC",       "XSTRCMP",    "XSTRCPY",
                             "XSTRMATCH", "XSPRINT",   "XSTRLEN",  "XSTRNCPY",     "XSTRCONCAT", "XSTRCHAR",
                             "XSTRPRTHS", "XSTRGUILS", "XSTRAPOS", "XSTRCROCHETS", "XSTRSCAN",   nullptr};

const ScriptMathName ScriptMathNames[12] = {
    {"cosq", 'Q'}, {"sinq", 'R'}, {"cosp", 'q'}, {"sinp", 'r'}, {"cos", 'Z'},  {"sin", 'W'},
    {"acos", 'z'}, {"asin", 'w'}, {"atan", 's'}, {"tan", 'S'},  {"sqrt", 'Y'}, {"abs", 'U'},
};

const char* const MSG_TOO_LONG = "expression too long...";

char cp2_str[CP_DEPTH][RS_POOL_BLOCK];
int DEPTH_CP = 0;

namespace {
char emptyText[1] = {0}; // handed out for every failed or empty expression; never written
}
char* const coded_empty_text = emptyText;

void ReportTooLong(const char* text) {
	std::string context(text ? text : "");
	if (context.size() > RS_POOL_BLOCK - 1) context.resize(RS_POOL_BLOCK - 1);
	AddDebug(MSG_TOO_LONG, context.c_str());
}

// [SECTION] Helpers

namespace {

constexpr size_t SOURCE_MAX = 1023; // the operand buffer and the texts either side of a split
constexpr size_t FIELD_MAX = 511;   // a field part
constexpr size_t CODED_MAX = RS_POOL_BLOCK - 1;
constexpr size_t LIST_MAX = 511; // an argument list's work buffer

bool IsOperator(char c) {
	return c == '^' || c == '|' || c == '+' || c == '-' || c == '*' || c == '/' || c == '%';
}

bool HasOperatorChar(const std::string& s) {
	for (char c : s)
		if (IsOperator(c)) return true;
	return false;
}

bool Balanced(const std::string& s) {
	return rs_str_test_if_valid(s.c_str());
}

// The ')' that closes the '(' at open, parentheses inside double quotes not counted; -1 when none.
long MatchParen(const std::string& s, size_t open) {
	int depth = 0;
	bool quoted = false;
	for (size_t i = open; i < s.size(); i++) {
		const char c = s[i];
		if (c == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
			i++;
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (quoted) continue;
		if (c == '(')
			depth++;
		else if (c == ')' && --depth == 0)
			return (long)i;
	}
	return -1;
}

// The coded text in a fresh pool block; the shared empty text when empty, too long or out of blocks.
char* ToPool(const std::string& coded, const char* context) {
	if (coded.empty()) return coded_empty_text;
	if (coded.size() > CODED_MAX) {
		ReportTooLong(context);
		return coded_empty_text;
	}
	char* block = memstring();
	if (!block) {
		ReportTooLong(context);
		return coded_empty_text;
	}
	std::memcpy(block, coded.c_str(), coded.size() + 1);
	return block;
}

} // namespace

Fonction* Fonction::FonctionAt(int number) const {
	if (number < 0) return nullptr;
	if (functionTable && number < SCRIPT_MAX_FUNCTIONS && functionTable[number]) return functionTable[number];
	Fonction* g = program ? program->annexHead : annexHead;
	for (int k = 0; g && k < number; k++) g = g->next;
	return g;
}

// [SECTION] Call arguments

std::vector<std::string> SplitArguments(const char* text, bool coded) {
	std::vector<std::string> out;
	if (!text[0]) return out;
	std::string current;
	bool quoted = false;
	int depth = 0;
	for (size_t i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == '\\' && text[i + 1] == '"') {
			current += c;
			current += text[++i];
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (coded && !quoted && c == 'T' && text[i + 1]) {
			current += c;
			current += text[++i];
			continue;
		}
		if (!quoted) {
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
			else if (c == ',' && depth == 0 && (i == 0 || text[i - 1] != '~')) {
				out.push_back(current);
				current.clear();
				continue;
			}
		}
		current += c;
	}
	out.push_back(current);
	return out;
}

namespace {

enum class ListMode { Counted, XFunction, Variadic };

char* CompileList(Fonction* f, int callee, const char* text, ListMode mode) {
	if (!text || !text[0]) {
		if (mode == ListMode::XFunction) f->xFunctionFlag = 1;
		if (mode == ListMode::Counted && callee >= 0) {
			Fonction* g = f->FonctionAt(callee);
			if (g && g->paramCount != 0)
				AddDebug2("invalid call of function, invalid number of parameters...", g->name ? g->name : "");
		}
		return coded_empty_text;
	}
	if (std::strlen(text) > LIST_MAX || DEPTH_CP < 0 || DEPTH_CP >= CP_DEPTH) {
		ReportTooLong(text);
		return coded_empty_text;
	}
	char work[LIST_MAX + 1];
	std::strcpy(work, text);
	rs_str_clean_gui(work);
	const int depth = DEPTH_CP++;
	std::string out;
	const std::vector<std::string> args = SplitArguments(work);
	for (size_t k = 0; k < args.size(); k++) {
		// a structure may be passed whole
		const uint8_t saved = f->compiling;
		f->compiling = 1;
		const char* coded = f->RecursCompileSymbolicExpression(args[k].c_str());
		f->compiling = saved;
		if (k) out += ',';
		out += coded;
	}
	DEPTH_CP--;
	if (mode == ListMode::XFunction) f->xFunctionFlag = 1;
	if (mode == ListMode::Counted && callee >= 0) {
		Fonction* g = f->FonctionAt(callee);
		if (g && g->paramCount != (int)args.size())
			AddDebug2("invalid call of function, invalid number of parameters...", g->name ? g->name : "");
	}
	if (out.size() > CODED_MAX) {
		ReportTooLong(text);
		return coded_empty_text;
	}
	std::memcpy(cp2_str[depth], out.c_str(), out.size() + 1);
	return cp2_str[depth];
}

} // namespace

char* Fonction::CompileParametres(int callee, const char* text) {
	return CompileList(this, callee, text, ListMode::Counted);
}
char* Fonction::CompileParametresX(int, const char* text) {
	return CompileList(this, -1, text, ListMode::XFunction);
}
char* Fonction::CompileParametresArgs(int, const char* text) {
	return CompileList(this, -1, text, ListMode::Variadic);
}

// [SECTION] Operands

namespace {

std::string IndexGroup(Fonction* f, const std::string& index) {
	return std::string(":(") + f->RecursCompileSymbolicExpression(index.c_str()) + ")";
}

// A call operand: name before the first '(', arguments inside its pair.
char* CompileCall(Fonction* f, const std::string& op, size_t paren, bool dropped) {
	const std::string name = op.substr(0, paren);
	const long close = MatchParen(op, paren);
	if (close < 0) {
		AddDebug("unknown use of function...", op.c_str());
		return coded_empty_text;
	}
	const std::string args = op.substr(paren + 1, (size_t)close - paren - 1);
	std::string coded;
	bool wrap = dropped && HasOperatorChar(op);
	const int number = f->QuelleFonction(name.c_str());
	if (number >= 0) {
		Fonction* g = f->FonctionAt(number);
		const char* list = g && g->variadic ? f->CompileParametresArgs(number, args.c_str())
		                                    : f->CompileParametres(number, args.c_str());
		coded = "F";
		coded += (char)(128 + number / 127);
		coded += (char)(128 + number % 127);
		coded += '(';
		coded += list;
		coded += ')';
	} else if (const int x = f->QuelleCharPtrFonction(name.c_str()); x >= 0) {
		coded = "X";
		coded += (char)(128 + x);
		coded += '(';
		coded += f->CompileParametresX(x, args.c_str());
		coded += ')';
		wrap = dropped;
	} else {
		char letter = 0;
		for (const ScriptMathName& m : ScriptMathNames)
			if (name == m.name) letter = m.letter;
		if (!letter) {
			AddDebug("unknown use of function...", op.c_str());
			return coded_empty_text;
		}
		coded = letter;
		coded += '(';
		coded += f->RecursCompileSymbolicExpression(args.c_str());
		coded += ')';
		wrap = dropped;
	}
	if (wrap) coded = "(" + coded + ")";
	return ToPool(coded, op.c_str());
}

char* CompileOperand(Fonction* f, const std::string& operand, bool dropped, const char* whole) {
	char buffer[SOURCE_MAX + 1];
	std::memcpy(buffer, operand.c_str(), operand.size() + 1);
	if (!f->IndexageTableauDim2(buffer)) return coded_empty_text;
	const std::string op = buffer;
	const size_t paren = op.find('('), bracket = op.find('['), dot = op.find('.');
	if (paren != std::string::npos && (bracket == std::string::npos || paren < bracket))
		return CompileCall(f, op, paren, dropped);

	std::string name = op, rest, index;
	const bool indexed = bracket != std::string::npos && (dot == std::string::npos || bracket < dot);
	if (indexed) {
		const int close = rs_str_interval_get_end_ptr(op.c_str(), (int)bracket);
		if (close < 0) {
			AddDebug("unknown operand or variable not defined...", whole);
			return coded_empty_text;
		}
		name = op.substr(0, bracket);
		index = op.substr(bracket + 1, (size_t)close - bracket - 1);
		rest = op.substr((size_t)close + 1);
	}

	// resolution: host variable, host class, local, parameter, global; a host name may hold a '.'
	int pos = f->QuelleTranslation(name.c_str());
	char letter = 0;
	if (pos >= 0 && pos < 255)
		letter = 'T';
	else if ((pos = f->QuelleTranslationClass(name.c_str())) >= 0 && pos < 128)
		letter = 'C';
	if (!letter && !indexed && dot != std::string::npos && !(op[0] >= '0' && op[0] <= '9')) {
		name = op.substr(0, dot);
		rest = op.substr(dot);
	}
	Variable* v = nullptr;
	if (!letter) {
		if ((pos = f->QuelleVariable(name.c_str())) >= 0) {
			letter = 'V';
			v = &f->locals[pos];
		} else if ((pos = f->QuelParametre(name.c_str())) >= 0) {
			letter = 'P';
			v = &f->params[pos];
		} else if ((pos = f->QuelleVariableGlobale(name.c_str())) >= 0) {
			letter = 'G';
			v = &f->globals[pos];
		}
	}
	if (!letter) {
		if (!op.empty() && str_is_value(op.c_str())) return ToPool(dropped ? "(" + op + ")" : op, whole);
		AddDebug("unknown operand or variable not defined...", whole);
		return coded_empty_text;
	}

	std::string field;
	if (!rest.empty()) {
		if (rest[0] != '.' || !v) {
			AddDebug("unknown operand or variable not defined...", whole);
			return coded_empty_text;
		}
		if (rest.size() > FIELD_MAX) {
			ReportTooLong(rest.c_str());
			return coded_empty_text;
		}
		std::string fieldName = rest.substr(1), fieldIndex;
		const size_t fb = fieldName.find('[');
		bool fieldIndexed = false;
		if (fb != std::string::npos) {
			const int close = rs_str_interval_get_end_ptr(fieldName.c_str(), (int)fb);
			if (close < 0) {
				AddDebug("unknown field for structure...", rest.c_str());
				return coded_empty_text;
			}
			fieldIndex = fieldName.substr(fb + 1, (size_t)close - fb - 1);
			fieldName.resize(fb);
			fieldIndexed = true;
		}
		const int k = v->structIndex >= 0 && f->structDefs && f->structCount && v->structIndex < *f->structCount
		                  ? f->structDefs[v->structIndex].GetPtr(fieldName.c_str())
		                  : -1;
		if (k < 0 || k >= SCRIPT_MAX_FIELDS) {
			AddDebug("unknown field for structure...", rest.c_str());
			return coded_empty_text;
		}
		field = "~";
		field += (char)(128 + k);
		if (fieldIndexed) field += IndexGroup(f, fieldIndex);
	}

	// locals and globals only; operands with a computed index are checked alike
	if (letter == 'V' || letter == 'G') {
		const int kind = v->varType;
		if (!indexed &&
		    (kind == VAR_INT_ARRAY || kind == VAR_FLOAT_ARRAY || (kind == VAR_STRUCT && v->initialSize >= 2))) {
			AddDebug("invalid expression...array used as single", op.c_str());
			return coded_empty_text;
		}
		if (indexed && kind == VAR_STRUCT && rest.empty() && !f->compiling) {
			AddDebug("invalid expression...structure used as single", op.c_str());
			return coded_empty_text;
		}
		if (indexed && kind != VAR_STRING && kind != VAR_INT_ARRAY && kind != VAR_FLOAT_ARRAY && kind != VAR_STRUCT) {
			AddDebug("invalid expression...single used as an array", op.c_str());
			return coded_empty_text;
		}
	}

	std::string coded(1, letter);
	// the host variable's element byte is its position + 1, so that position 0 is no end mark
	coded += letter == 'T' ? (char)(pos + 1) : (char)(128 + pos);
	if (indexed && letter != 'C') coded += IndexGroup(f, index);
	coded += field;
	if (dropped && HasOperatorChar(op)) coded = "(" + coded + ")";
	return ToPool(coded, whole);
}

} // namespace

// [SECTION] Expressions

namespace {

// "h.Peek(args)": the read of a hash object stands for the whole expression.
char* CompileHashRead(Fonction* f, const std::string& text, size_t dot) {
	size_t start = 0;
	for (size_t i = dot; i-- > 0;)
		if (std::strchr("&)*+,-/=^|", text[i])) {
			start = i + 1;
			break;
		}
	const std::string object = text.substr(start, dot - start);
	std::string args;
	const size_t open = text.find('(', start);
	long close = -1;
	if (open != std::string::npos) {
		close = MatchParen(text, open);
		if (close > 0) args = text.substr(open + 1, (size_t)close - open - 1);
	}
	// The read stands for the whole expression, so anything beside it (h.Peek(3)+1) would be lost
	// without a word: such a text is refused instead. Parentheses around the read alone are kept out.
	size_t before = 0, after = text.size();
	while (before < start && text[before] == '(' && after > 0 && text[after - 1] == ')') {
		before++;
		after--;
	}
	if (before != start || close < 0 || (size_t)close + 1 != after) {
		AddDebug("syntax error...", text.c_str());
		return coded_empty_text;
	}
	std::string coded = "H\x81:";
	coded += f->RecursCompileSymbolicExpression(object.c_str());
	coded += '(';
	coded += f->CompileParametres(-1, args.c_str());
	coded += ')';
	return ToPool(coded, text.c_str());
}

} // namespace

char* Fonction::RecursCompileSymbolicExpression(const char* source) {
	if (!source || !source[0]) return coded_empty_text;
	if (std::strlen(source) > SOURCE_MAX) {
		ReportTooLong(source);
		return coded_empty_text;
	}
	std::string text = source;
	if (const size_t dot = text.find(".Peek"); dot != std::string::npos) return CompileHashRead(this, text, dot);

	// parentheses around the whole text; every pair goes, one is put back where it matters
	bool dropped = false;
	while (text.size() >= 2 && text[0] == '(' && MatchParen(text, 0) == (long)text.size() - 1) {
		text = text.substr(1, text.size() - 2);
		dropped = true;
	}
	if (text.empty()) return coded_empty_text;
	if (text[0] == '"') {
		rs_str_clean_gui(text.data()); // never lengthens the text
		return ToPool(text.c_str(), source);
	}

	bool anyOperator = false;
	int depth = 0;
	for (char c : text) {
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
		else if (depth == 0 && IsOperator(c))
			anyOperator = true;
	}
	if (anyOperator) {
		// additive operators first, then the others, each at the first place where both sides balance
		for (const char* ops : {"+-", "%*/^|"}) {
			for (size_t i = 0; i < text.size(); i++) {
				if (!std::strchr(ops, text[i])) continue;
				const std::string left = text.substr(0, i), right = text.substr(i + 1);
				if (!Balanced(left) || !Balanced(right)) continue;
				std::string coded = RecursCompileSymbolicExpression(left.c_str());
				coded += text[i] == '%' ? '#' : text[i];
				coded += RecursCompileSymbolicExpression(right.c_str());
				if (dropped) coded = "(" + coded + ")";
				return ToPool(coded, source);
			}
		}
	}
	return CompileOperand(this, text, dropped, source);
}

char* Fonction::RecursCompileSymbolicExpressionStruct(const char* source) {
	const uint8_t saved = compiling;
	compiling = 1;
	char* coded = RecursCompileSymbolicExpression(source);
	compiling = saved;
	return coded;
}
