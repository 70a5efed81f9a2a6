// Cutting the text of a statement, function or macro section out of the effect text: chunks up to
// the next section header, blanks removed, then the compound-assignment and if/else rewriting; the
// brace check of function sections and the function head named in its error.
// Globals: the getfnname result buffer. Threads: main thread only.
#include <cstdio>
#include <cstring>
#include <string>

#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

namespace {

bool blank(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string cleaned(const char* from, size_t n) {
	std::string r;
	for (size_t k = 0; k < n; k++)
		if (!blank(from[k])) r += from[k];
	return r;
}

// Where a line that begins with "[" (after blanks) starts within [from, to); npos when none.
size_t header_line(const char* text, size_t from, size_t to) {
	for (size_t k = from; k < to; k++) {
		if (text[k] != '\n' && text[k] != '\r') continue;
		size_t h = k + 1;
		while (h < to && (text[h] == ' ' || text[h] == '\t' || text[h] == '\n' || text[h] == '\r')) h++;
		if (h < to && text[h] == '[') return h;
	}
	return std::string::npos;
}

enum CutKind { CUT_SCRIPT, CUT_FUNCTIONS, CUT_MACROS };

bool too_long(CVertexProgram* vp, const std::string& chunk, int* position, size_t length) {
	vp->syntaxError = 1;
	snprintf(vp->errorStatement, sizeof vp->errorStatement, "%s", chunk.c_str());
	*position = int(length);
	return false;
}

// The chunk loop shared by the three cutters. Returns false (the error block set) when a chunk is
// too long to be a statement.
bool collect(CVertexProgram* vp, const char* text, int* position, CutKind kind, std::string& out, bool& braces_ok) {
	size_t pos = size_t(*position);
	size_t length = strlen(text);
	int depth = 0;
	braces_ok = true;
	while (pos < length) {
		size_t start = pos;
		size_t end = start;
		while (end < length) {
			char c = text[end];
			if (c == ';' && kind != CUT_MACROS) break;
			if ((c == '\n' || c == '\r') && kind != CUT_SCRIPT) break;
			end++;
		}
		bool delimited = end < length;
		if (kind == CUT_SCRIPT) {
			// A header line ends the statement before it, so that a closing "}" or a statement
			// without its ";" does not swallow the next section's header.
			size_t header = header_line(text, start, end);
			if (header != std::string::npos) {
				std::string last = cleaned(text + start, header - start);
				if (!last.empty() && last[0] != '[') {
					if (last.size() > size_t(EFFECT_STATEMENT_MAX)) return too_long(vp, last, position, length);
					out += last;
					if (last.back() != '}') out += ';';
				}
				*position = int(header);
				return true;
			}
		}
		size_t take = end - start;
		if (delimited && text[end] == ';' && kind == CUT_FUNCTIONS) take++;
		std::string chunk = cleaned(text + start, take);
		if (!chunk.empty() && chunk[0] == '[') {
			*position = int(start);
			return true;
		}
		if (chunk.size() > size_t(EFFECT_STATEMENT_MAX)) return too_long(vp, chunk, position, length);
		pos = delimited ? end + 1 : end;
		if (chunk.empty()) continue;
		if (kind == CUT_FUNCTIONS) {
			bool opens = chunk.find('{') != std::string::npos;
			bool closes = chunk.find('}') != std::string::npos;
			if (opens) {
				if (depth == 0)
					snprintf(vp->errorStatement, sizeof vp->errorStatement, "%s", getfnname(text, int(start)));
				depth++;
			}
			if (closes) {
				depth--;
				if (depth == 0 && chunk.find(';') == std::string::npos) {
					braces_ok = false;
					*position = int(pos);
					return true;
				}
			}
		}
		out += chunk;
		// The end of the text ends a last statement as a header does.
		if (kind == CUT_SCRIPT && (delimited || chunk.back() != '}')) out += ';';
	}
	*position = int(pos);
	return true;
}

} // namespace

char* CVertexProgram::str_get_script(const char* text, int* position) {
	std::string body;
	bool braces_ok;
	if (!collect(this, text, position, CUT_SCRIPT, body, braces_ok)) return nullptr;
	char* plain = str_parse_addsub(body.c_str());
	char* result = str_if_else_virg_treatment(plain);
	delete[] plain;
	return result;
}

char* CVertexProgram::str_get_scriptfns(const char* text, int* position) {
	std::string body;
	bool braces_ok;
	if (!collect(this, text, position, CUT_FUNCTIONS, body, braces_ok) || !braces_ok) return nullptr;
	char* plain = str_parse_addsub(body.c_str());
	char* result = str_if_else_virg_treatment(plain);
	delete[] plain;
	return result;
}

char* CVertexProgram::str_get_scriptm(const char* text, int* position) {
	std::string body;
	bool braces_ok;
	if (!collect(this, text, position, CUT_MACROS, body, braces_ok)) return nullptr;
	return str_if_else_virg_treatment(body.c_str());
}

const char* getfnname(const char* text, int index) {
	static std::string result;
	result = "<Unknown space-time>";
	if (!text) return result.c_str();
	int length = int(strlen(text));
	if (index > length) index = length;
	int close = -1;
	for (int k = index - 1; k > 0; k--)
		if (text[k] == ')') {
			close = k;
			break;
		}
	if (close < 0) return result.c_str();
	int depth = 0;
	int open = close;
	for (; open >= 0; open--) {
		if (text[open] == ')')
			depth++;
		else if (text[open] == '(' && --depth == 0)
			break;
	}
	if (open < 0) open = 0;
	int start = open;
	while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '\n') start--;
	result = cleaned(text + start, size_t(close - start + 1));
	return result.c_str();
}

bool matchouille(const char* text, const char* prefix) {
	if (!text || !prefix) return false;
	size_t n = strlen(prefix);
	return strncmp(text, prefix, n) == 0;
}
