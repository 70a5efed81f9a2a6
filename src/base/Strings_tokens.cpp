// The str_ helpers that cut tokens, lists, numbers and bracketed contents into shared scratch
// buffers, and the two 64-byte string pools.
// Globals: defines and writes str_TemporaryString, str_TemporaryString2, str_TemporaryStringb,
// str_TemporaryStringprt, str_sname, strings, strings2, nstrings, nstrings2,
// VPLINEINSCRIPT. Threads: main thread only.
// Every copy into a buffer is bounded: a token over STR_MAX_TOKEN characters, or contents that do not
// fit str_sname, give the failure result instead of an overrun.
#include "base/Strings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char str_TemporaryString[1024];
char str_TemporaryString2[1024];
char str_TemporaryStringb[1024];
char str_TemporaryStringprt[1024];
char str_sname[4096];
char strings[STR_POOL_STRINGS][STR_POOL_LENGTH];
char strings2[STR_POOL_STRINGS][STR_POOL_LENGTH];
int nstrings = 0;
int nstrings2 = 0;
int VPLINEINSCRIPT = 0;

static const char kEmpty[] = "";

// memmove: the source may be the very buffer being written (a caller re-cutting its last token)
static char* Emit(char* buf, size_t size, const char* from, int len) {
	if (len < 0 || (size_t)len >= size) return nullptr;
	std::memmove(buf, from, (size_t)len);
	buf[len] = 0;
	return buf;
}

static char* EmitToken(char* buf, const char* from, int len) {
	if (len > STR_MAX_TOKEN) return nullptr;
	return Emit(buf, 1024, from, len);
}

// [SECTION] Position readers

char* str_parse(const char* text, int* pos) {
	int p = *pos;
	if (!text[p]) return nullptr;
	while (text[p] == '\t' || text[p] == '\n' || text[p] == ' ') p++;
	int start = p;
	while (text[p] && text[p] != '\t' && text[p] != '\n' && text[p] != ' ') p++;
	char* tok = EmitToken(str_TemporaryStringb, text + start, p - start);
	if (!tok) {
		*pos = start;
		return nullptr;
	}
	*pos = text[p] ? p + 1 : p;
	return tok;
}

static char* ParseChar(char* buf, const char* text, int* pos, char ch) {
	int p = *pos;
	if (!text[p]) return nullptr;
	int start = p;
	while (text[p] && text[p] != ch) p++;
	char* tok = EmitToken(buf, text + start, p - start);
	if (!tok) return nullptr;
	*pos = text[p] ? p + 1 : p;
	return tok;
}

char* str_parse_char(const char* text, int* pos, char ch) {
	return ParseChar(str_TemporaryString, text, pos, ch);
}

char* str_parse_char2(const char* text, int* pos, char ch) {
	return ParseChar(str_TemporaryString2, text, pos, ch);
}

static char* ParseVirg(char* buf, const char* text, int* pos) {
	int p = *pos;
	if (!text[p]) return nullptr;
	int start = p;
	while (text[p] && text[p] != ';') p++;
	*pos = p; // at the delimiter, or at the end, when nothing is returned
	if (!text[p]) return nullptr;
	char* tok = EmitToken(buf, text + start, p - start);
	if (!tok) return nullptr;
	*pos = p + 1;
	return tok;
}

char* str_parse_virg(const char* text, int* pos) {
	return ParseVirg(str_TemporaryString, text, pos);
}

char* str_parse_virg2(const char* text, int* pos) {
	return ParseVirg(str_TemporaryString2, text, pos);
}

char* str_parse_virgkeep(const char* text, int* pos) {
	int p = *pos;
	if (!text[p]) return nullptr;
	int start = p;
	while (text[p] && text[p] != ';' && text[p] != '\r' && text[p] != '\n') p++;
	*pos = p;
	if (!text[p]) return nullptr;
	int len = p - start + (text[p] == ';' ? 1 : 0);
	char* tok = EmitToken(str_TemporaryString, text + start, len);
	if (!tok) return nullptr;
	*pos = p + 1;
	return tok;
}

char* str_parse_rl(const char* text, int* pos) {
	int p = *pos;
	if (!text[p]) return nullptr;
	VPLINEINSCRIPT++;
	int start = p;
	while (text[p] && text[p] != '\n') p++;
	char* tok = EmitToken(str_TemporaryString, text + start, p - start);
	if (!tok) return nullptr;
	*pos = text[p] ? p + 1 : p;
	return tok;
}

char* str_parse_char_prt(const char* text, int* pos, char ch) {
	int p = *pos;
	if (!text[p]) return nullptr;
	int start = p;
	if (text[p] != ch) {
		int depth = 0;
		while (text[p] && (depth > 0 || text[p] != ch)) {
			if (text[p] == '(')
				depth++;
			else if (text[p] == ')')
				depth--;
			p++;
		}
	}
	char* tok = EmitToken(str_TemporaryStringprt, text + start, p - start);
	if (!tok) return nullptr;
	*pos = text[p] ? p + 1 : p;
	return tok;
}

char* str_parse_char_prths(const char* text, int* pos, char ch) {
	int p = *pos;
	if (!text[p]) return nullptr;
	int start = p, depth = 0;
	for (; text[p]; p++) {
		if (text[p] == ch && depth == 1) break;
		if (text[p] == '(')
			depth++;
		else if (text[p] == ')')
			depth--;
	}
	if (!text[p]) return nullptr;
	char* tok = EmitToken(str_TemporaryString, text + start, p - start + 1);
	if (!tok) return nullptr;
	*pos = p + 1;
	return tok;
}

// [SECTION] Splitting and scanning

int str_parse_space(const char* text, char (*out)[STR_POOL_LENGTH]) {
	size_t len = std::strlen(text);
	if (len >= (size_t)STR_SPACE_TEXT) return -1;
	char local[STR_SPACE_TEXT];
	std::memcpy(local, text, len + 1);
	// First pass refuses the whole text on any over-long token, so out is never half written.
	for (int pass = 0; pass < 2; pass++) {
		int pos = 0, n = 0;
		while (char* tok = str_parse_char(local, &pos, ' ')) {
			size_t tl = std::strlen(tok);
			if (tl >= (size_t)STR_POOL_LENGTH) return -1;
			if (pass == 1) std::memcpy(out[n], tok, tl + 1);
			n++;
		}
		if (local[pos]) return -1; // stopped on a token too long for the reader
		if (pass == 1) return n;
	}
	return 0;
}

int str_parse_couplet(const char* text, int* a, int* b) {
	int r = std::sscanf(str_return_parentheses(text), "%d,%d", a, b);
	return r < 0 ? 0 : r;
}

int str_parse_triplet(const char* text, int* a, int* b, int* c) {
	int r = std::sscanf(str_return_parentheses(text), "%d,%d,%d", a, b, c);
	return r < 0 ? 0 : r;
}

// [SECTION] Bracketed contents

// Finds the contents after the opening bracket at text[open]: returns their length, -1 when unclosed.
static int Matching(const char* text, int open, char o, char c) {
	int depth = 1;
	for (int i = open + 1; text[i]; i++) {
		if (text[i] == o)
			depth++;
		else if (text[i] == c && --depth == 0)
			return i - open - 1;
	}
	return -1;
}

static char* CutBracket(const char* text, char o, char c) {
	const char* at = std::strchr(text, o);
	if (!at) return nullptr;
	int open = (int)(at - text);
	int len = Matching(text, open, o, c);
	if (len < 0) return nullptr;
	return Emit(str_sname, sizeof(str_sname), text + open + 1, len);
}

const char* str_return_parentheses(const char* text) {
	char* r = CutBracket(text, '(', ')');
	return r ? r : kEmpty;
}

char* str_return_crochets(const char* text) {
	return CutBracket(text, '[', ']');
}

char* str_apostrophes(const char* text) {
	const char* a = std::strchr(text, '\'');
	if (!a) return nullptr;
	const char* b = std::strchr(a + 1, '\'');
	int len = b ? (int)(b - a - 1) : (int)std::strlen(a + 1);
	return Emit(str_sname, sizeof(str_sname), a + 1, len);
}

bool str_translate_format(const char* text, char* out, int* index) {
	const char* lb = std::strchr(text, '[');
	if (!lb) {
		size_t n = std::strlen(text);
		std::memmove(out, text, n);
		out[n] = '[';
		out[n + 1] = 0;
		*index = 0;
		return true;
	}
	int open = (int)(lb - text);
	int len = Matching(text, open, '[', ']');
	if (len < 0 || open >= 512 || len >= 512) {
		out[0] = 0;
		return false;
	}
	char name[512], inner[512];
	std::memcpy(name, text, (size_t)open);
	name[open] = 0;
	std::memcpy(inner, text + open + 1, (size_t)len);
	inner[len] = 0;
	std::memcpy(str_sname, inner, (size_t)len + 1);
	if (str_int(inner)) {
		if (inner[0]) {
			// clamped: a run of digits may exceed an int
			long v = std::strtol(inner, nullptr, 10);
			if (v > INT_MAX) v = INT_MAX;
			*index = (int)v;
		}
		std::snprintf(out, (size_t)open + 2, "%s[", name);
	} else {
		*index = 0;
		std::snprintf(out, (size_t)open + 7, "%s[A0.x+", name);
	}
	return true;
}

// [SECTION] Pools

char* newString() {
	if (nstrings < 0 || nstrings >= STR_POOL_STRINGS) return nullptr;
	return strings[nstrings++];
}

char* newString2() {
	if (nstrings2 < 0 || nstrings2 >= STR_POOL_STRINGS) return nullptr;
	return strings2[nstrings2++];
}
