// First step of reading an effect: comment removal and the expansion of the vertex-input calls
// (GetPosition, GetNormal and their Matrix forms) for plain, morphing and skinned meshes.
// Globals: none. Threads: any (works on its arguments only), though the reader calls it on the main thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "shader/EffectReader.h"

namespace {

bool word_char(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string strip_comments(const char* text) {
	std::string out;
	for (const char* p = text; *p;) {
		if ((p[0] == '/' && p[1] == '/') || p[0] == '#') {
			while (*p && *p != '\n' && *p != '\r') p++;
			continue; // the line end, when there is one, is copied by the next round
		}
		out += *p++;
	}
	return out;
}

enum CallKind { POSITION_MATRIX, NORMAL_MATRIX, POSITION, NORMAL };
const char* const CALL_NAMES[4] = {"GetPositionMatrix", "GetNormalMatrix", "GetPosition", "GetNormal"};

void append_format(std::string& out, const char* format, const std::string& a, const std::string& b,
                   const std::string& c) {
	// Formats hold at most three %s and nothing else, so a plain substitution is exact at any length.
	const std::string* args[3] = {&a, &b, &c};
	int k = 0;
	for (const char* f = format; *f; f++) {
		if (f[0] == '%' && f[1] == 's') {
			out += *args[k < 3 ? k : 2];
			k++;
			f++;
		} else {
			out += *f;
		}
	}
}

void expand(std::string& out, CallKind kind, int vertexKind, const std::string& d, const std::string& m) {
	static const char* const SKIN_POS =
	    "%s = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n";
	static const char* const SKIN_NORM = "%s = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + "
	                                     "iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n\t%s = normalise(%s);\n";
	bool skin = vertexKind == 2;
	bool morph = vertexKind == 1;
	switch (kind) {
		case POSITION_MATRIX:
			if (skin) return append_format(out, SKIN_POS, d, d, d);
			if (morph) return append_format(out, "%s = interpolate(iPos,iPos2,Interpolant,%s);\n", d, m, m);
			return append_format(out, "%s = iPos *4 %s;\n", d, m, m);
		case NORMAL_MATRIX:
			if (skin) return append_format(out, SKIN_NORM, d, d, d);
			if (morph) {
				append_format(out, "%s = normal_interpolate(iNorm,iNorm2,Interpolant,%s);\n", d, m, m);
				return append_format(out, "\t%s = normalise(%s);\n", d, d, d);
			}
			return append_format(out, "%s = iNorm *3 %s;\n", d, m, m);
		case POSITION:
			if (skin) return append_format(out, SKIN_POS, d, d, d);
			if (morph) return append_format(out, "%s = interpolate_base(iPos,iPos2,Interpolant);\n", d, d, d);
			return append_format(out, "%s.xyz = iPos.xyz;\n\t%s.w=1.0;\n", d, d, d);
		case NORMAL:
			if (skin) return append_format(out, SKIN_NORM, d, d, d);
			if (morph)
				return append_format(
				    out, "%s = normal_interpolate_base(iNorm,iNorm2,Interpolant);\n\t%s = normalise(%s);\n", d, d, d);
			return append_format(out, "%s.xyz = iNorm.xyz;\n\t%s.w=0.0;\n", d, d, d);
	}
}

} // namespace

char* DeleteCommentsAndWarps(const char* text, int vertexKind) {
	if (!text) return nullptr;
	std::string src = strip_comments(text);
	std::string out;
	out.reserve(src.size() + 64);
	size_t n = src.size();
	size_t i = 0;
	while (i < n) {
		int kind = -1;
		// A name that merely ends in GetNormal (myGetNormal) is an ordinary identifier, not a call.
		if (i == 0 || !word_char(src[i - 1])) {
			for (int k = 0; k < 4; k++) {
				size_t len = strlen(CALL_NAMES[k]);
				if (n - i >= len && src.compare(i, len, CALL_NAMES[k]) == 0) {
					kind = k;
					break;
				}
			}
		}
		if (kind < 0) {
			out += src[i++];
			continue;
		}
		size_t line_end = src.find_first_of("\n\r", i);
		if (line_end == std::string::npos) line_end = n;
		size_t open = src.find('(', i);
		if (open == std::string::npos || open >= line_end) return nullptr;
		int depth = 0;
		size_t close = std::string::npos;
		for (size_t k = open; k < line_end; k++) {
			if (src[k] == '(')
				depth++;
			else if (src[k] == ')' && --depth == 0) {
				close = k;
				break;
			}
		}
		if (close == std::string::npos) return nullptr;
		std::string args = src.substr(open + 1, close - open - 1);
		if (args.empty()) return nullptr;
		std::string d = args, m;
		if (kind == POSITION_MATRIX || kind == NORMAL_MATRIX) {
			int level = 0;
			size_t comma = std::string::npos;
			for (size_t k = 0; k < args.size(); k++) {
				if (args[k] == '(')
					level++;
				else if (args[k] == ')')
					level--;
				else if (args[k] == ',' && level == 0) {
					comma = k;
					break;
				}
			}
			if (comma == std::string::npos) return nullptr;
			d = args.substr(0, comma);
			m = args.substr(comma + 1);
		}
		expand(out, CallKind(kind), vertexKind, d, m);
		// The call's own ";" is consumed; whatever follows it on the line stays in the text.
		size_t k = close + 1;
		while (k < line_end && (src[k] == ' ' || src[k] == '\t')) k++;
		if (k < line_end && src[k] == ';') k++;
		i = k;
	}
	return effect_dup(out);
}

char* effect_dup(const std::string& s) {
	char* r = new char[s.size() + 1];
	memcpy(r, s.data(), s.size());
	r[s.size()] = 0;
	return r;
}
