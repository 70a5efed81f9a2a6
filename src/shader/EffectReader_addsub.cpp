// Rewriting of the compound assignments +=, -=, *= and /= of a section text into plain ones, the
// only form the statement compiler knows.
// Globals: none. Threads: main thread only (writes the program's error block).
#include <cstdio>
#include <cstring>
#include <string>

#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

namespace {

bool ident_char(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

size_t find_if(const std::string& s) {
	for (size_t i = s.find("if("); i != std::string::npos; i = s.find("if(", i + 1))
		if (i == 0 || !ident_char(s[i - 1])) return i;
	return std::string::npos;
}

bool has_compound(const std::string& s) {
	return s.find("+=") != std::string::npos || s.find("-=") != std::string::npos ||
	       s.find("*=") != std::string::npos || s.find("/=") != std::string::npos;
}

} // namespace

char* CVertexProgram::str_parse_addsub(const char* text) {
	std::string s = text ? text : "";
	std::string out;
	size_t i = 0;
	bool after_block = false; // the previous statement opened or closed a block: an else may follow
	while (i < s.size()) {
		size_t semi = s.find(';', i);
		if (semi == std::string::npos) {
			// A tail without ";" is kept as it is rather than dropped.
			out.append(s, i, std::string::npos);
			break;
		}
		std::string st = s.substr(i, semi - i);
		i = semi + 1;
		bool block = find_if(st) != std::string::npos || st.find('}') != std::string::npos;
		if (!has_compound(st)) {
			out += st + ";";
			after_block = block;
			continue;
		}
		std::string rest = st;
		size_t at = find_if(st);
		if (at != std::string::npos) {
			int depth = 0;
			size_t close = std::string::npos;
			for (size_t k = at; k < st.size(); k++) {
				if (st[k] == '(')
					depth++;
				else if (st[k] == ')' && --depth == 0) {
					close = k;
					break;
				}
			}
			if (close == std::string::npos) {
				conditionError = 1;
				snprintf(errorStatement, sizeof errorStatement, "%s", st.c_str());
			} else {
				size_t cut = close + 1;
				if (cut < st.size() && st[cut] == '{') cut++;
				out.append(st, 0, cut);
				rest = st.substr(cut);
			}
		}
		// Leading braces and an else belong to the block structure, not to the destination.
		size_t lead = 0;
		while (lead < rest.size() && (rest[lead] == '}' || rest[lead] == '{')) lead++;
		if (rest.compare(lead, 4, "else") == 0 && (lead > 0 || after_block)) {
			lead += 4;
			if (lead < rest.size() && rest[lead] == '{') lead++;
		}
		out.append(rest, 0, lead);
		rest = rest.substr(lead);
		std::string clean;
		for (char c : rest)
			if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
		after_block = block;
		static const char* const OPS[4] = {"*=", "/=", "+=", "-="};
		size_t op_at = std::string::npos;
		int op = -1;
		for (int k = 0; k < 4 && op < 0; k++) {
			op_at = clean.find(OPS[k]);
			if (op_at != std::string::npos) op = k;
		}
		if (op < 0) { // the operator stood in the prefix only
			out += clean + ";";
			continue;
		}
		std::string d = clean.substr(0, op_at);
		std::string r = clean.substr(op_at + 2);
		// Any right side that the operator would split is kept whole: a-=b+c subtracts b+c.
		bool group = false;
		if (op == 0 || op == 1) group = r.find_first_of("+-*/") != std::string::npos;
		if (op == 3) group = r.find_first_of("+-") != std::string::npos;
		const char sign = "*/+-"[op];
		out += d + "=" + d + sign + (group ? "(" + r + ")" : r) + ";";
	}
	return effect_dup(out);
}
