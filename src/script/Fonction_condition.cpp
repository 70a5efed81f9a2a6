// Coded conditions of if, while and for statements, the character-literal rewrite done before a
// statement is compiled, and the test that tells a structure operand from a numeric one.
//
// Globals: the string pool (TABSTRINGS) and the debug log. Thread that compiles only.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"

#include <cstring>
#include <string>

// Turns the source text of a condition into coded text by splitting it at && and || down to single
// comparisons, whose two sides go to the expression compiler. Between the coded sides stands the
// ifOP letter at the index rs_str_return_operator_if gives, so the order of that table is part of
// the coded format. Two passes stand apart from this: one replaces character literals by their
// numbers in place, the other walks an expression operand by operand to learn whether it yields a
// whole structure.
const char* const ifOP[6] = {"a", "b", "c", "d", "e", "f"};

namespace {

// One less than a pool block, which leaves room for the terminating zero.
constexpr size_t CONDITION_MAX = RS_POOL_BLOCK - 1; // a condition and each of its sides
constexpr size_t LITERAL_MAX = 63;                  // the text of one character literal
constexpr size_t STRUCT_TEXT_MAX = 511;             // the work buffers of the structure test

bool Balanced(const std::string& s) {
	return rs_str_test_if_valid(s.c_str());
}

// index of the ')' that closes text[0] == '(' (parentheses in double quotes not counted), or -1
long CloseOfFirst(const std::string& s) {
	return s.empty() || s[0] != '(' ? -1 : rs_str_parentheses_end_return_ptr(s.c_str());
}

size_t FirstComparisonChar(const char* text) {
	return std::strcspn(text, "!<=>");
}

} // namespace

// [SECTION] Sides of a comparison

char* rs_str_return_operator_left2(const char* text) {
	// Without a comparison character the whole text is the left side. The caller owns the buffer
	// and releases it with delete[].
	const size_t n = FirstComparisonChar(text);
	if (n > CONDITION_MAX) return nullptr;
	char* out = new char[RS_POOL_BLOCK];
	std::memcpy(out, text, n);
	out[n] = 0;
	return out;
}

char* rs_str_return_operator_right2(const char* text) {
	size_t i = FirstComparisonChar(text);
	// Steps over a one or two character operator: in "a>=b" the index goes from 1 to 3 and the
	// side is "b". With no operator it stays on the terminator and the side comes out empty.
	if (text[i]) {
		i++;
		if (text[i] == '=') i++;
	}
	const size_t n = std::strcspn(text + i, ";");
	if (n > CONDITION_MAX) return nullptr;
	char* out = new char[RS_POOL_BLOCK];
	std::memcpy(out, text + i, n);
	out[n] = 0;
	return out;
}

// [SECTION] Conditions

char* Fonction::RecursCompileBooleanExpression(const char* source) {
	if (!source || !source[0]) return coded_empty_text;
	if (std::strlen(source) > CONDITION_MAX) {
		ReportTooLong(source);
		return coded_empty_text;
	}
	std::string text = source;
	bool dropped = false;
	// The pair goes only when the first parenthesis closes at the very end: "(a)&&(b)" closes at
	// index 2 and stays whole.
	if (text.size() >= 2 && CloseOfFirst(text) == (long)text.size() - 1) {
		text = text.substr(1, text.size() - 2);
		dropped = true;
	}
	std::string coded;
	if (text.find_first_of("&|") == std::string::npos) {
		const int op = rs_str_return_operator_if(text.c_str());
		// A bare value such as "x" is coded as a comparison with 0, using the first operator
		// letter.
		if (op < 0) {
			coded = RecursCompileSymbolicExpression(text.c_str());
			coded += ifOP[0];
			coded += RecursCompileSymbolicExpression("0");
		} else {
			char* left = rs_str_return_operator_left2(text.c_str());
			char* right = rs_str_return_operator_right2(text.c_str());
			// both fit: the whole text does
			coded = RecursCompileSymbolicExpression(left);
			coded += ifOP[op];
			coded += RecursCompileSymbolicExpression(right);
			delete[] left;
			delete[] right;
		}
	} else {
		bool split = false;
		for (size_t i = 0; i + 1 < text.size() && !split; i++) {
			const char c = text[i];
			if ((c != '&' && c != '|') || text[i + 1] != c) continue;
			const std::string left = text.substr(0, i), right = text.substr(i + 2);
			// A connective inside parentheses leaves both sides unbalanced and is passed over. The
			// first one that fits splits the text, so "a&&b||c" gives "a" and "b||c", and the
			// coded text keeps the source order without added grouping.
			if (!Balanced(left) || !Balanced(right)) continue;
			coded = RecursCompileBooleanExpression(left.c_str());
			coded += c;
			coded += RecursCompileBooleanExpression(right.c_str());
			split = true;
		}
		// Reached by a single & or |, as in "a&b", or when no split leaves both sides balanced.
		if (!split) {
			AddDebug("invalid boolean expression...(unknown operand)", source);
			return coded_empty_text;
		}
	}
	// Puts the grouping back; otherwise "(a||b)&&c" would be coded the same as "a||b&&c".
	if (dropped) coded = "(" + coded + ")";
	if (coded.size() > CONDITION_MAX) {
		ReportTooLong(source);
		return coded_empty_text;
	}
	char* block = memstring();
	if (!block) {
		ReportTooLong(source);
		return coded_empty_text;
	}
	std::memcpy(block, coded.c_str(), coded.size() + 1);
	return block;
}

// [SECTION] Character literals

bool ConvertApostrophesToNumber(char* text, size_t capacity) {
	std::string out;
	bool quoted = false;
	for (size_t i = 0; text[i]; i++) {
		const char c = text[i];
		// Escaped pairs are copied whole, so that an escaped quote neither toggles the quoted
		// state nor opens a literal.
		if (c == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'' || text[i + 1] == 'n')) {
			out += c;
			out += text[++i];
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (c != '\'' || quoted) {
			out += c;
			continue;
		}
		const char* end = std::strchr(text + i + 1, '\'');
		if (!end) {
			out += c; // never closed: left as it stands
			continue;
		}
		const size_t n = (size_t)(end - (text + i + 1));
		if (n > LITERAL_MAX) {
			ReportTooLong(text);
			return false;
		}
		const bool nul = n == 2 && text[i + 1] == '\\' && text[i + 2] == '0';
		// 'A' gives 65, while '' and '\0' give 0. The byte is read as signed, so 0xE9 gives -23.
		const int value = nul || n == 0 ? 0 : (int)(signed char)text[i + 1];
		out += std::to_string(value);
		// Lands on the closing apostrophe; the loop's own step then moves past it.
		i += n + 1;
	}
	// The text can grow: a literal holding byte 0x80 takes three characters and becomes the four
	// of "-128".
	if (out.size() + 1 > capacity) {
		ReportTooLong(text);
		return false;
	}
	std::memcpy(text, out.c_str(), out.size() + 1);
	return true;
}

// [SECTION] Structure operands

namespace {

const Variable* StructOf(const Fonction* f, const Variable* v, const UDStructure** s) {
	*s = nullptr;
	if (v && v->structIndex >= 0 && f->structDefs && f->structCount && v->structIndex < *f->structCount)
		*s = &f->structDefs[v->structIndex];
	return v;
}

bool OperandIsStructure(const Fonction* f, const std::string& text, bool operatorsInBrackets) {
	int open = -1, dot = -1;
	const size_t first = text.find('.');
	if (first != std::string::npos && first < text.find('[')) {
		// the field comes first: its own brackets are the field's, never the variable's index
		dot = (int)first;
	} else {
		rs_str_interval_get(text.c_str(), &open, &dot);
		if (open >= 0 && rs_str_interval_get_end_ptr(text.c_str(), open) < 0) dot = -1;
	}
	size_t nameEnd = text.size();
	if (open >= 0) nameEnd = (size_t)open;
	if (dot >= 0 && (size_t)dot < nameEnd) nameEnd = (size_t)dot;
	std::string name = text.substr(0, nameEnd);

	const int local = f->QuelleVariable(name.c_str()), param = f->QuelParametre(name.c_str()),
	          global = f->QuelleVariableGlobale(name.c_str());
	bool scalarField = false;
	if (dot >= 0) {
		std::string field = text.substr((size_t)dot + 1);
		if (field.size() > STRUCT_TEXT_MAX) return false;
		const size_t b = field.find('[');
		if (b != std::string::npos) field.resize(b);
		const Variable* v = global >= 0  ? &f->globals[global]
		                    : param >= 0 ? &f->params[param]
		                    : local >= 0 ? &f->locals[local]
		                                 : nullptr;
		const UDStructure* s = nullptr;
		StructOf(f, v, &s);
		const int k = s && field.find('.') == std::string::npos ? s->GetPtr(field.c_str()) : -1;
		// Only a field found in the structure with bit 0x80 set in its kind keeps the operand a
		// structure; an unknown or nested field counts as scalar.
		scalarField = !(k >= 0 && (s->fieldKinds[k] & 0x80));
	}

	const Variable* v = nullptr;
	if (operatorsInBrackets) {
		v = global >= 0  ? &f->globals[global]
		    : local >= 0 ? &f->locals[local]
		    : param >= 0 ? &f->params[param]
		                 : nullptr;
	} else {
		std::string plain = name;
		// For "f(a.b)" the name was cut at the dot to "f(a", so the call's name still has to be
		// cut at the parenthesis.
		if (const size_t p = plain.find('('); p != std::string::npos) plain.resize(p);
		if (f->QuelleTranslation(plain.c_str()) >= 0 || f->QuelleTranslationClass(plain.c_str()) >= 0) return false;
		if (local >= 0)
			v = &f->locals[local];
		else if (f->QuelleFonction(plain.c_str()) >= 0)
			return false;
		else if (param >= 0)
			v = &f->params[param];
		else if (global >= 0)
			v = &f->globals[global];
	}
	return v && v->structIndex >= 0 && !scalarField;
}

bool IsStructureText(const Fonction* f, std::string text) {
	if (text.empty()) return false;
	if (text.size() >= 2 && CloseOfFirst(text) == (long)text.size() - 1) text = text.substr(1, text.size() - 2);
	if (text.find_first_of("^|+-*/%") != std::string::npos) {
		for (const char* ops : {"+-", "%*/^|"})
			for (size_t i = 0; i < text.size(); i++) {
				if (!std::strchr(ops, text[i])) continue;
				const std::string left = text.substr(0, i), right = text.substr(i + 1);
				// One structure side is enough. An empty side counts as none.
				if (Balanced(left) && Balanced(right)) return IsStructureText(f, left) || IsStructureText(f, right);
			}
		// No operator splits the text into balanced sides, so with a '[' present it is tested as
		// one operand.
		if (text.find('[') == std::string::npos) return false;
		return OperandIsStructure(f, text, true);
	}
	return OperandIsStructure(f, text, false);
}

} // namespace

bool Fonction::TypeVariableStructure(const char* text) {
	memstring(); // one block per call, as the driver's pool accounting expects
	if (!text || std::strlen(text) > STRUCT_TEXT_MAX) return false;
	return IsStructureText(this, text);
}
