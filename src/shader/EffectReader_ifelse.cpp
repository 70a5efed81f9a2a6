// Rewriting of if/else statements of a section text before compilation: into "#if", "#else",
// "#endif" lines for the dialects that branch, and into branch-free selects for the assembly and
// emulated targets. Constructs the branch-free form cannot express exactly (nested ifs, equality
// tests, several assignments of one destination in a branch) are refused with the condition error
// rather than compiled into code that computes something else.
// Globals: reads RIF, RIFTMP, RIFTMP2. Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Strings.h"
#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

bool Chaine::operator==(const Chaine& o) const {
	return strcmp(text, o.text) == 0;
}

namespace {

bool ident_char(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// "if(" as a keyword: a name that merely ends in "if" (calcdiff(...)) is a call.
bool if_at(const std::string& s, size_t i) {
	return s.compare(i, 3, "if(") == 0 && (i == 0 || !ident_char(s[i - 1]));
}

bool has_if(const std::string& s) {
	for (size_t i = 0; i + 2 < s.size(); i++)
		if (if_at(s, i)) return true;
	return false;
}

// index of the ")" closing the "(" at open, or npos
size_t closing(const std::string& s, size_t open) {
	int depth = 0;
	for (size_t k = open; k < s.size(); k++) {
		if (s[k] == '(')
			depth++;
		else if (s[k] == ')' && --depth == 0)
			return k;
	}
	return std::string::npos;
}

} // namespace

char* str_extend_c(const char* text) {
	std::string s = text ? text : "";
	std::string out;
	// Which open braces are if or else bodies; an "else" is one only right after such a body closes.
	std::vector<bool> braces;
	int pending = 0; // braceless bodies waiting for their ";"
	bool after_body = false;
	size_t n = s.size();
	size_t i = 0;
	while (i < n) {
		char c = s[i];
		if (if_at(s, i)) {
			size_t close = closing(s, i + 2);
			if (close == std::string::npos || close + 1 - i > size_t(EFFECT_STATEMENT_MAX)) {
				out += s[i++];
				after_body = false;
				continue;
			}
			out.append(s, i, close + 1 - i);
			out += '{';
			braces.push_back(true);
			i = close + 1;
			if (i < n && s[i] == '{')
				i++;
			else
				pending++;
			after_body = false;
			continue;
		}
		if (after_body && s.compare(i, 4, "else") == 0) {
			out += "else{";
			braces.push_back(true);
			if (s.compare(i, 5, "else{") == 0) {
				i += 5;
			} else {
				i += 4;
				pending++;
			}
			after_body = false;
			continue;
		}
		if (c == ';') {
			out += ';';
			i++;
			after_body = false;
			while (pending > 0) {
				out += '}';
				if (!braces.empty()) braces.pop_back();
				pending--;
				after_body = true;
			}
			continue;
		}
		if (c == '{') {
			braces.push_back(false);
			out += c;
			i++;
			after_body = false;
			continue;
		}
		if (c == '}') {
			bool body = !braces.empty() && braces.back();
			if (!braces.empty()) braces.pop_back();
			out += c;
			i++;
			after_body = body;
			continue;
		}
		out += c;
		i++;
		after_body = false;
	}
	return effect_dup(out);
}

bool str_pre_compile_expression(const char* statement, IfElseMap* map, int branch) {
	std::string st = statement ? statement : "";
	str_clean(st.data());
	st.resize(strlen(st.c_str()));
	Chaine key;
	const char* mark = nullptr;
	int kind = 0;
	// Only a statement that is the jump itself: a variable named breakpoint is an assignment.
	if (st == "break")
		mark = "break", kind = 1;
	else if (st == "continue")
		mark = "continue", kind = 2;
	else if (st == "discard")
		mark = "discard", kind = 3;
	if (kind) {
		snprintf(key.text, sizeof key.text, "%s%d", kind == 1 ? "bk" : kind == 2 ? "co" : "di", map->nb);
		IfElse* e = map->Add(key);
		if (kind == 1) e->breakMark = mark;
		if (kind == 2) e->continueMark = mark;
		if (kind == 3) e->discardMark = mark;
		e->branch = branch;
		return true;
	}
	size_t eq = st.find('=');
	if (eq == std::string::npos) return true;
	std::string left = st.substr(0, eq);
	if (left.size() >= sizeof key.text) return false;
	memcpy(key.text, left.c_str(), left.size() + 1);
	IfElse* entry = nullptr;
	for (CMapElement<Chaine, IfElse>* e = map->First; e; e = e->next)
		if (e->key == key) entry = &e->value;
	if (!entry) entry = map->Add(key);
	if (branch) {
		entry->thenValue = st.substr(eq + 1);
		entry->hasThen = true;
	} else {
		entry->elseValue = st.substr(eq + 1);
		entry->hasElse = true;
	}
	entry->branch = branch;
	return true;
}

bool continueorbreak(IfElseMap* map) {
	for (CMapElement<Chaine, IfElse>* e = map->First; e; e = e->next)
		if (!e->value.breakMark && !e->value.continueMark && !e->value.discardMark) return false;
	return true;
}

namespace {

// High-level dialects: real branches as #if/#else/#endif lines.
std::string rewrite_high_level(CVertexProgram* program, const std::string& s) {
	std::string out;
	std::vector<bool> braces; // true for the body of an #if
	size_t n = s.size();
	size_t i = 0;
	auto fail = [&](size_t from, size_t to) {
		program->conditionError = 1;
		snprintf(program->errorStatement, sizeof program->errorStatement, "%s", s.substr(from, to - from).c_str());
	};
	while (i < n) {
		char c = s[i];
		if (c == ';') {
			out += '\n';
			i++;
		} else if (if_at(s, i)) {
			size_t brace = s.find('{', i);
			size_t end = brace == std::string::npos ? n : brace;
			std::string head = s.substr(i + 2, end - i - 2);
			int depth = 0;
			bool bad = head.find(';') != std::string::npos || head.find_first_of("=<>") == std::string::npos;
			for (char h : head) {
				if (h == '(')
					depth++;
				else if (h == ')')
					depth--;
			}
			if (bad || depth != 0 || brace == std::string::npos) {
				fail(i, end);
				break;
			}
			out += "#if";
			out += head;
			out += '\n';
			braces.push_back(true);
			i = brace + 1;
		} else if (s.compare(i, 6, "}else{") == 0 && !braces.empty() && braces.back()) {
			out += "#else\n";
			i += 6;
		} else if (c == '{') {
			braces.push_back(false);
			out += c;
			i++;
		} else if (c == '}') {
			bool body = !braces.empty() && braces.back();
			if (!braces.empty()) braces.pop_back();
			out += body ? "#endif\n" : "}";
			i++;
		} else {
			out += c;
			i++;
		}
	}
	return out;
}

// The statements of a block body (between its braces), each recorded for its branch. False when the
// block holds a construct the selects cannot express.
bool record_block(const std::string& body, IfElseMap* map, int branch, bool& jumped, std::string& refused) {
	size_t p = 0;
	int last = -1; // map place of the branch's previous assignment
	while (p < body.size()) {
		size_t semi = body.find(';', p);
		std::string st = body.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
		p = semi == std::string::npos ? body.size() : semi + 1;
		if (st.empty() || jumped) continue; // nothing after a jump in its branch runs
		int before = map->nb;
		size_t eq = st.find('=');
		if (st != "break" && st != "continue" && st != "discard" && eq != std::string::npos) {
			// A second assignment of one destination would keep only the last value.
			std::string left = st.substr(0, eq);
			for (CMapElement<Chaine, IfElse>* e = map->First; e; e = e->next)
				if (left == e->key.text && (branch ? e->value.hasThen : e->value.hasElse)) {
					refused = st;
					return false;
				}
		}
		if (!str_pre_compile_expression(st.c_str(), map, branch)) {
			refused = st;
			return false;
		}
		if (map->nb > before) {
			IfElse* e = &map->Last->value;
			if (e->breakMark || e->continueMark || e->discardMark) jumped = true;
		}
		if (!jumped && eq != std::string::npos) {
			// The blends run in map order. A branch whose assignments come in another order would
			// read a destination the blends have already changed (else{z=x;x=w;} after then{x=..;z=..;}).
			std::string left = st.substr(0, eq);
			int place = 0;
			for (CMapElement<Chaine, IfElse>* e = map->First; e && left != e->key.text; e = e->next) place++;
			if (place < last) {
				refused = st;
				return false;
			}
			last = place;
		}
	}
	return true;
}

const char* opposite(const std::string& op) {
	if (op == ">") return "<=";
	if (op == ">=") return "<";
	if (op == "<") return ">=";
	return ">";
}

} // namespace

char* CVertexProgram::str_if_else_virg_treatment(const char* text) {
	char* braced = str_extend_c(text);
	std::string s = braced;
	delete[] braced;
	if (model3) {
		std::string out = rewrite_high_level(this, s);
		if (syntaxError) return nullptr;
		return effect_dup(out);
	}
	std::string out;
	size_t n = s.size();
	size_t i = 0;
	auto refuse = [&](const std::string& what) {
		conditionError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", what.c_str());
	};
	while (i < n) {
		size_t semi = s.find(';', i);
		std::string st = s.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
		if (!has_if(st)) {
			if (!st.empty() || semi != std::string::npos) out += st + "\n";
			i = semi == std::string::npos ? n : semi + 1;
			continue;
		}
		size_t if_pos = i;
		while (!if_at(s, if_pos)) if_pos++;
		if (if_pos != i && (s[if_pos - 1] == '{' || s[if_pos - 1] == '}')) {
			// A function head or a closing brace before the if stays in front of its lines.
			out.append(s, i, if_pos - i);
			i = if_pos;
			continue;
		}
		size_t open = s.find('{', i);
		size_t cond_open = if_pos + 2;
		size_t cond_close = closing(s, cond_open);
		if (if_pos != i || open == std::string::npos || cond_close == std::string::npos || cond_close > open) {
			refuse(st);
			break;
		}
		std::string condition = s.substr(cond_open + 1, cond_close - cond_open - 1);
		size_t close = s.find('}', open);
		if (close == std::string::npos) close = n;
		std::string then_body = s.substr(open + 1, close - open - 1);
		std::string else_body;
		bool has_else = false;
		size_t resume = close < n ? close + 1 : n;
		if (s.compare(resume, 4, "else") == 0) {
			size_t else_open = s.find('{', resume);
			size_t else_close = s.find('}', resume);
			if (else_close == std::string::npos) else_close = n;
			if (else_open != std::string::npos && else_open < else_close)
				else_body = s.substr(else_open + 1, else_close - else_open - 1);
			has_else = true;
			resume = else_close < n ? else_close + 1 : n;
		}
		std::string whole = s.substr(i, resume - i);
		// Blocks do not nest in this form: an inner if or block would end the outer one early.
		if (has_if(then_body) || has_if(else_body) || then_body.find('{') != std::string::npos ||
		    else_body.find('{') != std::string::npos) {
			refuse(whole);
			break;
		}
		// The selects compare with sge/slt only: equality, inequality and combined tests have no form.
		size_t gt = condition.find('>');
		size_t lt = condition.find('<');
		size_t at = gt != std::string::npos ? gt : lt;
		bool greater = gt != std::string::npos;
		std::string op, left, right;
		if (at != std::string::npos) {
			op = condition.substr(at, 1);
			size_t r = at + 1;
			if (r < condition.size() && condition[r] == '=') {
				op += '=';
				r++;
			}
			left = condition.substr(0, at);
			right = condition.substr(r);
		}
		if (at == std::string::npos || left.empty() || right.empty() ||
		    condition.find_first_of("<>!&|", at + op.size()) != std::string::npos ||
		    condition.find_first_of("<>!&|=", 0) < at) {
			refuse(whole);
			break;
		}
		IfElseMap map;
		bool jumped_then = false, jumped_else = false;
		std::string refused;
		if (!record_block(then_body, &map, 1, jumped_then, refused) ||
		    (has_else && !record_block(else_body, &map, 0, jumped_else, refused))) {
			refuse(whole);
			break;
		}
		const std::string& a = greater ? left : right;
		const std::string& b = greater ? right : left;
		if (map.nb && !continueorbreak(&map)) {
			out += std::string(RIF) + ".x=sge(" + a + "," + b + ")\n";
			out += std::string(RIF) + ".y=slt(" + a + "," + b + ")\n";
		}
		// Assignments first, then the guarded jumps: a branch's assignments come before its jump, and
		// the other branch's assignments are selected away where the jump's condition holds.
		for (CMapElement<Chaine, IfElse>* e = map.First; e; e = e->next) {
			IfElse& v = e->value;
			if (v.breakMark || v.continueMark || v.discardMark) continue;
			std::string d = e->key.text;
			int dot = str_last_char(d.c_str(), '.');
			size_t width = dot < 0 ? 0 : d.size() - size_t(dot) - 1;
			std::string t1, t2;
			if (width == 1) {
				t1 = std::string(RIF) + ".z";
				t2 = std::string(RIF) + ".w";
			} else if (width == 2) {
				t1 = std::string(RIFTMP) + ".xy";
				t2 = std::string(RIFTMP) + ".zw";
			} else if (width == 3) {
				t1 = std::string(RIFTMP) + ".xyz";
				t2 = std::string(RIFTMP2) + ".xyz";
			} else {
				t1 = RIFTMP;
				t2 = RIFTMP2;
			}
			out += t1 + "=(" + (v.hasThen ? v.thenValue : d) + ")*" + RIF + ".x\n";
			out += t2 + "=(" + (v.hasElse ? v.elseValue : d) + ")*" + RIF + ".y\n";
			out += d + "=" + t1 + "+" + t2 + "\n";
		}
		for (CMapElement<Chaine, IfElse>* e = map.First; e; e = e->next) {
			IfElse& v = e->value;
			if (!v.breakMark && !v.continueMark && !v.discardMark) continue;
			// A jump of the else branch is taken where the condition fails.
			std::string guard = v.branch ? op : opposite(op);
			std::string jump = v.breakMark ? "break" : v.continueMark ? "continue" : discardText;
			out += "if(" + left + guard + right + ")" + jump + ";\n";
		}
		i = resume;
	}
	return effect_dup(out);
}
