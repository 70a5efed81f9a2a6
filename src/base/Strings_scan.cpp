// The reentrant str_ helpers: cleaning in place, classifying, finding characters, prefix and
// substring matching. Globals: none. Threads: any, on texts the caller owns.
// They work without local copies, so no text length is too long for them.
#include "base/Strings.h"

#include <cstdio>
#include <cstring>

// [SECTION] Cleaning and classifying

int str_c(char* s) {
	int i = 0;
	while (s[i] && s[i] != '\r' && s[i] != '\n') i++;
	s[i] = 0;
	return i;
}

// Compacts in place with two cursors: w never gets ahead of r, so no character is overwritten
// before it has been read.
static void RemoveChars(char* s, const char* drop) {
	char* w = s;
	for (const char* r = s; *r; r++)
		if (!std::strchr(drop, *r)) *w++ = *r;
	*w = 0;
}

void str_clean(char* s) {
	RemoveChars(s, "\t\n\r ");
}

void str_clean2(char* s) {
	RemoveChars(s, "\t\n\r");
}

void str_upcase(char* s) {
	for (; *s; s++)
		if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// A plain range test, unlike isdigit, is also defined for bytes that are negative as char.
static bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

bool str_int(const char* s) {
	for (; *s; s++)
		if (!IsDigit(*s)) return false;
	return true;
}

bool chiffre(char ch) {
	return IsDigit(ch) || ch == '.';
}

bool numb(const char* s) {
	if (!s) return false;
	int n = (int)std::strlen(s);
	const char* f = std::strchr(s, 'f');
	// An 'f' counts only as the last character with something before it: "2.5f" has it at 3 of 4,
	// so n drops to 3 and the digits alone are tested; "f" and "1f2" fail.
	if (f) {
		int at = (int)(f - s);
		if (at != n - 1 || at == 0) return false;
		n = at;
	}
	for (int i = 0; i < n; i++)
		if (!IsDigit(s[i]) && s[i] != '-' && s[i] != '.') return false;
	return true;
}

static bool HasOperator(const char* s) {
	return std::strpbrk(s, "+-*/|(^") != nullptr;
}

bool str_simple(const char* s) {
	if (!s || numb(s)) return true;
	// The minus of a leading "1-" or "-" is stepped over, since HasOperator would count it: "1-a"
	// and "-a" are simple, "1-a*b" is not.
	if (s[0] == '1' && s[1] == '-') return s[2] == 0 || !HasOperator(s + 2);
	if (s[0] == '-') return s[1] == 0 || numb(s + 1) || !HasOperator(s + 1);
	return s[0] == 0 || !HasOperator(s);
}

bool str_valid(const char* s) {
	if (!*s) return false;
	int round = 0, square = 0;
	for (; *s; s++) {
		if (*s == '(')
			round++;
		else if (*s == ')')
			round--;
		else if (*s == '[')
			square++;
		else if (*s == ']')
			square--;
	}
	return round == 0 && square == 0;
}

bool str_parentheses(const char* s) {
	if (s[0] != '(') return false;
	int n = (int)std::strlen(s), depth = 0;
	for (int i = 0; i < n - 1; i++) {
		if (s[i] == '(')
			depth++;
		else if (s[i] == ')')
			depth--;
		// Depth back at 0 before the last character means the first group closed early: "(a)(b)"
		// fails at index 2, while "(a+b)" stays at 1 throughout.
		if (depth == 0) return false;
	}
	return true;
}

// [SECTION] Finding characters

int str_char(const char* s, char c) {
	const char* p = std::strchr(s, c);
	// strchr also finds the terminator when c is 0; testing c turns that into -1.
	return (p && c) ? (int)(p - s) : -1;
}

int str_char_count(const char* s, char c) {
	int n = 0;
	for (; *s; s++)
		if (*s == c) n++;
	return n;
}

// Depth is raised by the opening bracket before the test and lowered by the closing one after it,
// so a closing bracket searched for is the one that ends a top-level group.
static int FindOutside(const char* s, int from, char c, char open, char close) {
	int depth = 0;
	for (int i = from; s[i]; i++) {
		if (s[i] == open) depth++;
		// In "(a)b" a search for ')' matches at index 2 with depth still 1, and one for 'b' at
		// index 3 once depth is 0 again.
		if (s[i] == c && depth == (c == close ? 1 : 0)) return i;
		if (s[i] == close) depth--;
	}
	return -1;
}

int str_char_prt(const char* s, char c) {
	return FindOutside(s, 0, c, '(', ')');
}

static bool IsComponent(char c) {
	return c && std::strchr("abgrwxyz", c) != nullptr;
}

static int PlainFrom(const char* s, int len, int from, char c) {
	// The callers' fixed prefix lengths can exceed a short text, such as "i" with from 2; this
	// keeps strchr inside it.
	if (from > len) return -1;
	const char* p = std::strchr(s + from, c);
	return (p && c) ? (int)(p - s) : -1;
}

int str_last_char(const char* s, char c) {
	int len = (int)std::strlen(s);
	// Beyond len every character reads as the terminator, so the prefix tests never overrun.
	auto at = [&](int i) { return i < len ? s[i] : '\0'; };

	if (at(0) == '-' && (at(1) == 'i' || at(1) == 'o')) {
		int from = 3;
		if (at(2) == '.')
			from = IsComponent(at(3)) ? 0 : 3;
		else if (at(2) == 'n' && len >= 9)
			from = (at(8) == '.' && IsComponent(at(9))) ? 0 : 9;
		return PlainFrom(s, len, from, c);
	}
	// A component right after the dot starts the search at 0, so '.' in "i.x" gives 1; in "i.foo"
	// the prefix is skipped and the result is -1. Unlike the pixel and float cases, a miss here is
	// final.
	if (at(0) == 'i' || at(0) == 'o') {
		int from = 2;
		if (at(1) == '.' && IsComponent(at(2)))
			from = 0;
		else if (at(1) == 'n' && len >= 8)
			from = (at(7) == '.' && IsComponent(at(8))) ? 0 : 8;
		return PlainFrom(s, len, from, c);
	}
	if (std::strncmp(s, "pixel", 5) == 0) {
		int from = (at(5) == '.' && IsComponent(at(6))) ? 0 : 6;
		int i = PlainFrom(s, len, from, c);
		if (i >= 0) return i;
	} else if (std::strncmp(s, "float", 5) == 0) {
		// Scans backwards for the last c after the final ')': '.' in "float4(a,b).x" gives 11. A
		// miss falls through to the forward search outside square brackets.
		for (int i = len - 1; i >= 0; i--) {
			if (s[i] == c) return i;
			if (s[i] == ')') break;
		}
	}
	return FindOutside(s, 0, c, '[', ']');
}

// [SECTION] Matching

bool str_fixed_match(const char* s, const char* p) {
	return std::strncmp(s, p, std::strlen(p)) == 0;
}

bool str_match00(const char* s, const char* p) {
	return str_fixed_match(s, p);
}

bool str_mm(const char* s, const char* p) {
	return str_fixed_match(s, p);
}

bool str_strcmp_match(const char* s, const char* p) {
	return str_fixed_match(s, p);
}

bool str_match0(const char* s, const char* name) {
	size_t n = std::strlen(name);
	// s[n] is read only once n characters have matched, so it is at most the terminator.
	return std::strncmp(s, name, n) == 0 && s[n] == '(';
}

bool str_match(const char* s, const char* t) {
	size_t ls = std::strlen(s), lt = std::strlen(t);
	if (ls == 0 || ls < lt) return false;
	return std::strstr(s, t) != nullptr;
}

bool str_cmp_match(const char* s, const char* t) {
	if (std::strlen(s) < std::strlen(t)) return false;
	return std::strstr(s, t) != nullptr;
}

void str_cut(const char* src, int start, int n, char* dst) {
	int len = (int)std::strlen(src), k = 0;
	// A start equal to len is allowed and copies nothing; "abcdef" from 4 with n = 5 stops at the
	// terminator and gives "ef".
	if (start >= 0 && start <= len)
		for (; k < n && src[start + k]; k++) dst[k] = src[start + k];
	dst[k] = 0;
}

int str_get_color(const char* text, float* r, float* g, float* b) {
	while (*text && !IsDigit(*text)) text++;
	// With no digit, text is at its terminator and sscanf returns EOF, leaving r, g and b
	// unwritten; a count below 3 means the later ones were not set.
	return std::sscanf(text, "%f %f %f", r, g, b);
}
