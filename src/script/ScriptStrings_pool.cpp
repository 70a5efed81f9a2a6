// The temporary string pool, the scanners of coded texts, the matchers, the extractors into sname
// and the operator splits of the rs_str_ family.
//
// Globals: TABSTRINGS and nTABSTRINGS (the pool), sname. The pool and the extractors serve the
// thread that compiles a program; the scanners and matchers read only their arguments.
//
// Index:
//   [SECTION] Pool
//   [SECTION] Scanners
//   [SECTION] Matchers
//   [SECTION] Extractors
//   [SECTION] Operators
//   [SECTION] Coded ranges
#include "script/ScriptStrings.h"

#include <cstdio>
#include <cstring>

// Builds temporary strings and cuts up program text for the compiler. Joined strings live in pool
// blocks until the whole pool is released, while the searches return an index into the text, or
// -1. The extractors locate a delimited span and copy its inside to sname, so one result must be
// used or copied before the next extraction. The operator splits instead hand out heap blocks that
// the pool does not track. The range scanners and Evictprth step over the byte after a 'T', so a
// parenthesis stored there does not disturb the depth.
char* TABSTRINGS[RS_POOL_BLOCKS];
// Entries 0 to nTABSTRINGS - 1 hold live blocks; the count is also the index the next block takes.
int nTABSTRINGS = 0;
char sname[RS_SNAME];

// [SECTION] Pool

char* memstring() {
	// A full pool yields null, which callers must test; slots come back when the whole pool is
	// released, not singly.
	if (nTABSTRINGS < 0 || nTABSTRINGS >= RS_POOL_BLOCKS) return nullptr;
	char* block = new char[RS_POOL_BLOCK]();
	TABSTRINGS[nTABSTRINGS++] = block;
	return block;
}

char* rs_str_add(const char* a, const char* b) {
	const size_t la = std::strlen(a), lb = std::strlen(b);
	// Refused before a block is taken, so a result that is too long uses up no slot. The limit
	// leaves one byte for the end mark.
	if (la + lb > RS_POOL_BLOCK - 1) return nullptr;
	char* block = memstring();
	if (!block) return nullptr;
	std::memcpy(block, a, la);
	std::memcpy(block + la, b, lb + 1);
	return block;
}

// Resets the count after deleting the blocks, so every pointer obtained from memstring or
// rs_str_add is dead afterwards, and a second call finds nothing to delete.
void RS_FreeAll() {
	for (int i = 0; i < nTABSTRINGS && i < RS_POOL_BLOCKS; i++) {
		delete[] TABSTRINGS[i];
		TABSTRINGS[i] = nullptr;
	}
	nTABSTRINGS = 0;
}
void InitTabStrings() {
	RS_FreeAll();
}
void ResetTabStrings() {
	RS_FreeAll();
}
void FreeTabStrings() {
	RS_FreeAll();
}

// [SECTION] Scanners

namespace {

// The end of a range, clipped to the end of the text.
int RangeEnd(const char* text, int position, int length) {
	int end = position;
	// A negative length counts as 0. The position must lie within the text, since reading starts
	// there.
	const int stop = position + (length > 0 ? length : 0);
	while (end < stop && text[end]) end++;
	return end;
}

// Steps over the element byte after a 'T', never over the end mark.
inline int SkipT(const char* text, int i) {
	// The caller's loop then adds its own 1 and lands past the element byte: with 'T' at 4 this
	// gives 5, and the next index read is 6.
	return (text[i] == 'T' && text[i + 1]) ? i + 1 : i;
}

} // namespace

int poslenrs_str_char(const char* text, int position, int length, char ch) {
	if (position < 0) return -1;
	const int end = RangeEnd(text, position, length);
	for (int i = position; i < end; i++) {
		// Tested before the skip, so a 'T' can itself be the character sought.
		if (text[i] == ch) return i;
		i = SkipT(text, i);
	}
	return -1;
}

// Expects position to stand on a '(': that one raises the depth to 1, and the ')' bringing it back
// to 0 is returned. In "(a(b)c)" from 0 the result is 6, not 4.
int poslenrs_str_char_prths(const char* text, int position, int length) {
	if (position < 0) return -1;
	const int end = RangeEnd(text, position, length);
	int depth = 0;
	for (int i = position; i < end; i++) {
		const char c = text[i];
		if (c == '(')
			depth++;
		else if (c == ')' && --depth == 0)
			return i;
		i = SkipT(text, i);
	}
	return -1;
}

// Finds ch outside parentheses opened within the range: for ',' in "(a,b),c" from 0 the result is
// 5, as the comma at 2 has depth 1. A parenthesis equal to ch is not counted.
int poslenrs_str_chartutu(const char* text, int position, int length, char ch) {
	if (position < 0) return -1;
	const int end = RangeEnd(text, position, length);
	int depth = 0;
	for (int i = position; i < end; i++) {
		const char c = text[i];
		if (c == ch && depth == 0) return i;
		if (c != ch) {
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
		}
		i = SkipT(text, i);
	}
	return -1;
}

namespace {
int CharPrthsGui(const char* text, char ch, bool closeBefore) {
	bool inQuotes = false;
	int depth = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == '"') {
			inQuotes = !inQuotes;
			// A '"' sought is found at the closing quote of a top-level literal, never at the
			// opening one.
			if (!inQuotes && ch == '"' && depth == 0) return i;
			continue;
		}
		// a 'T' inside a string literal is a letter; outside, its element byte may look like anything
		if (inQuotes) continue;
		// counted before the test, a ')' sought is the one that closes to the top level; counted
		// after it, a '(' sought is found at the top level
		if (closeBefore) {
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
		}
		if (c == ch && depth == 0) return i;
		if (!closeBefore) {
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
		}
		i = SkipT(text, i);
	}
	return -1;
}
} // namespace

int rs_str_charprthsgui(const char* text, char ch) {
	return CharPrthsGui(text, ch, false);
}
int rs_str_charprthsgui_e(const char* text, char ch) {
	return CharPrthsGui(text, ch, true);
}

// Counts before testing, so a ')' sought is the one that returns to the top level. Quotes and 'T'
// bytes get no special treatment here.
int rs_str_char_prths(const char* text, char ch) {
	int depth = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
		if (c == ch && depth == 0) return i;
	}
	return -1;
}

int rs_str_char_prths_guil(const char* text, char ch) {
	bool inQuotes = false;
	int depth = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		const bool escaped = c == '"' && i > 0 && text[i - 1] == '\\';
		if (c == '"' && !escaped) inQuotes = !inQuotes;
		// The opening quote is skipped with the literal, but the closing one has already cleared
		// the flag and goes on to the test below.
		if (inQuotes) continue;
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
		// A match right after '~' is passed over: seeking '=' in "a~=b=c" gives 4, not 2.
		if (c == ch && depth == 0 && !(i > 0 && text[i - 1] == '~')) return i;
	}
	return -1;
}

// Tells whether the first '(' stays open up to the last character: "(a)+(b)" fails because the
// depth is 0 at index 2, while "((a)+(b))" passes. The last character itself is not examined.
bool rs_str_is_parentheses_englobant(const char* text) {
	if (text[0] != '(') return false;
	const int last = (int)std::strlen(text) - 1;
	int depth = 0;
	for (int i = 0; i < last; i++) {
		if (text[i] == '(')
			depth++;
		else if (text[i] == ')' && --depth == 0)
			return false;
	}
	return true;
}

// the same counts as rs_str_valid
bool rs_str_test_if_valid(const char* text) {
	return rs_str_valid(text);
}

bool rs_str_return_string_apostrophes(const char* text) {
	return std::strchr(text, '"') != nullptr;
}

int rs_str_interval_get_end_ptr(const char* text, int open) {
	// The length is checked before text[open] is read, so an index past the end gives -1.
	if (open < 0 || open >= (int)std::strlen(text) || text[open] != '[') return -1;
	int depth = 0;
	for (int i = open; text[i]; i++) {
		if (text[i] == '[')
			depth++;
		else if (text[i] == ']' && --depth == 0)
			return i;
	}
	return -1;
}

// Finds the first '[' and the first '.' after its matching ']', so a dot inside the index is
// ignored: "a[b.c].d" gives open 1 and dot 6. Without a '[' the dot is sought from the start. When
// the bracket is never closed, open keeps its index and the result is -1.
int rs_str_interval_get(const char* text, int* open, int* dot) {
	const char* b = std::strchr(text, '[');
	*open = b ? (int)(b - text) : -1;
	int from = 0;
	if (*open >= 0) {
		const int close = rs_str_interval_get_end_ptr(text, *open);
		if (close < 0) {
			*dot = -1;
			return -1;
		}
		from = close + 1;
	}
	const char* d = std::strchr(text + from, '.');
	*dot = d ? (int)(d - text) : -1;
	return *dot;
}

namespace {
bool HasOutsideQuotes(const char* line, char brace) {
	bool dq = false, sq = false;
	for (int i = 0; line[i]; i++) {
		const char c = line[i];
		if (c == '\\' && line[i + 1] == '"') {
			i++;
			continue;
		}
		// Each kind of quote is plain text inside the other, so an apostrophe within double quotes
		// does not hide a later brace.
		if (c == '"' && !sq)
			dq = !dq;
		else if (c == '\'' && !dq)
			sq = !sq;
		else if (c == brace && !dq && !sq)
			return true;
	}
	return false;
}
} // namespace

bool rs_str_is_begin(const char* line) {
	return HasOutsideQuotes(line, '{');
}
bool rs_str_is_end(const char* line) {
	return HasOutsideQuotes(line, '}');
}

// [SECTION] Matchers

bool rs_str_matchbasic(const char* text, const char* prefix) {
	return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool rs_str_match(const char* text, const char* word) {
	return rs_i_str_match(text, word) >= 0;
}

int rs_i_str_match(const char* text, const char* word) {
	// Without this test an empty word would be found at 0 in an empty text.
	if (!text[0]) return -1;
	const char* p = std::strstr(text, word);
	return p ? (int)(p - text) : -1;
}

bool rs_str_matchg(const char* text, const char* word) {
	const size_t n = std::strlen(word);
	bool inQuotes = false;
	for (int i = 0; text[i]; i++) {
		// Tested before the quote toggles, so a word starting with '"' can match at an opening
		// quote. Only the start of the match must lie outside quotes.
		if (!inQuotes && std::strncmp(text + i, word, n) == 0) return true;
		if (text[i] == '"') inQuotes = !inQuotes;
	}
	return n == 0;
}

bool rs_str_matching(const char* text, const char* prefix) {
	char cleaned[RS_MATCH_BUFFER];
	int j = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
		// A text with too many non-blank characters fails outright, even if its beginning equals
		// the prefix.
		if (j >= RS_MATCH_BUFFER - 1) return false;
		cleaned[j++] = c;
	}
	cleaned[j] = 0;
	// Only the text was stripped, so a prefix containing a blank cannot match.
	return rs_str_matchbasic(cleaned, prefix);
}

// [SECTION] Extractors

namespace {
char* ToSname(const char* src, size_t n) {
	if (n > RS_SNAME - 1) return nullptr;
	// The source must not lie inside sname, because memcpy does not allow overlap.
	std::memcpy(sname, src, n);
	sname[n] = 0;
	return sname;
}

// the ')' matching the first '(' (nesting outside double quotes); -1 when absent or not closed.
// With stopOnBlock, a '{', '}' or ';' before it also gives -1.
int MatchingClose(const char* text, bool stopOnBlock) {
	const char* p = std::strchr(text, '(');
	if (!p) return -1;
	int depth = 1;
	bool inQuotes = false;
	for (int i = (int)(p - text) + 1; text[i]; i++) {
		const char c = text[i];
		// Checked before the quote state, so one of these characters inside a string literal stops
		// the search too.
		if (stopOnBlock && (c == '{' || c == '}' || c == ';')) return -1;
		if (!inQuotes) {
			if (c == '(')
				depth++;
			else if (c == ')' && --depth == 0)
				return i;
		}
		if (c == '"') inQuotes = !inQuotes;
	}
	return -1;
}

char* InsideFirstParenthesis(const char* text, bool stopOnBlock) {
	const int close = MatchingClose(text, stopOnBlock);
	if (close < 0) return nullptr;
	// A close that was found proves that a '(' exists, so strchr cannot return null here.
	const int open = (int)(std::strchr(text, '(') - text);
	return ToSname(text + open + 1, (size_t)(close - open - 1));
}
} // namespace

char* rs_str_apostrophes_return_string(const char* text) {
	const char* a = std::strchr(text, '"');
	const char* b = a ? std::strchr(a + 1, '"') : nullptr;
	// A missing or unclosed literal gives an empty string; null is left for one too long for
	// sname.
	if (!b) return ToSname("", 0);
	return ToSname(a + 1, (size_t)(b - a - 1));
}

char* rs_str_apostrophes_return_str(const char* text) {
	const char* a = std::strchr(text, '"');
	if (!a) return nullptr;
	// no escape lengthens the text, so the raw span bounds the result
	const char* s = a + 1;
	int end = 0;
	while (s[end] && s[end] != '"') {
		// Steps over the backslash here and the quote below, so an escaped quote does not end the
		// span. An unclosed literal runs to the end of the text.
		if (s[end] == '\\' && s[end + 1] == '"') end++;
		end++;
	}
	if (end > RS_SNAME - 1) return nullptr;
	int j = 0;
	for (int i = 0; i < end; i++) {
		// The look-ahead stays inside the span. The six raw bytes a\"b\n become five: a, ", b,
		// carriage return, line feed.
		const char c = s[i], n = i + 1 < end ? s[i + 1] : 0;
		if (c == '\\' && (n == '"' || n == '\'')) {
			sname[j++] = n;
			i++;
		} else if (c == '\\' && n == 'n') {
			sname[j++] = '\r';
			sname[j++] = '\n';
			i++;
		} else
			sname[j++] = c;
	}
	sname[j] = 0;
	return sname;
}

// Stops at the first ')' without counting nesting: "f(a(b)c)" gives "a(b", where
// rs_str_parentheses_return_str2 gives "a(b)c". Without a ')' the rest of the text is taken.
char* rs_str_parentheses_return_str(const char* text) {
	const char* a = std::strchr(text, '(');
	if (!a) return nullptr;
	const char* b = std::strchr(a + 1, ')');
	const size_t n = b ? (size_t)(b - a - 1) : std::strlen(a + 1);
	return ToSname(a + 1, n);
}

char* rs_str_parentheses_return_str2(const char* text) {
	return InsideFirstParenthesis(text, false);
}
char* rs_str_parentheses_return_str3(const char* text) {
	return InsideFirstParenthesis(text, true);
}

char* rs_str_intervals_return_str(const char* text) {
	const char* a = std::strchr(text, '[');
	if (!a) return nullptr;
	const int open = (int)(a - text);
	const int close = rs_str_interval_get_end_ptr(text, open);
	if (close < 0) return nullptr;
	return ToSname(a + 1, (size_t)(close - open - 1));
}

int rs_str_parentheses_end_return_ptr(const char* text) {
	return MatchingClose(text, false);
}

// [SECTION] Operators

char* rs_str_add_parentheses(char* text) {
	const size_t n = std::strlen(text);
	// Works in place, so the caller's buffer needs room for n + 3 bytes, the end mark included.
	if (n + 2 > RS_MATCH_BUFFER - 1) return nullptr;
	std::memmove(text + 1, text, n);
	text[0] = '(';
	text[n + 1] = ')';
	text[n + 2] = 0;
	return text;
}

void rs_str_cut(const char* source, int position, int count, char* destination) {
	// Emptied first, so each early return leaves a valid empty string; source and destination must
	// therefore be different buffers.
	destination[0] = 0;
	if (count <= 0 || position < 0) return;
	const size_t len = std::strlen(source);
	if ((size_t)position >= len) return;
	size_t n = len - (size_t)position;
	if ((size_t)count < n) n = (size_t)count;
	std::memcpy(destination, source + position, n);
	destination[n] = 0;
}

// Two-character operators come before '<' and '>', or "a<=b" would give 4 instead of 2. The order
// of tests decides, not the place in the text: "a<b==c" gives 1. Since 0 stands for "!=", compare
// with -1 to detect no operator.
int rs_str_return_operator_if(const char* text) {
	if (std::strstr(text, "==")) return 1;
	if (std::strstr(text, "<=")) return 2;
	if (std::strstr(text, ">=")) return 3;
	if (std::strchr(text, '<')) return 4;
	if (std::strchr(text, '>')) return 5;
	if (std::strstr(text, "!=")) return 0;
	return -1;
}

namespace {
bool IsOperatorAt(const char* t) {
	const char c = t[0], n = t[1];
	if (c == '=' || c == '~' || c == '<' || c == '>') return true;
	// Arithmetic signs count just in these compound forms, so the left side of "a+b=c" is "a+b".
	if ((c == '*' || c == '/') && n == '=') return true;
	if (c == '+' && (n == '=' || n == '+')) return true;
	if (c == '-' && (n == '=' || n == '-')) return true;
	return false;
}

char* NewBlock(const char* src, size_t n) {
	if (n > RS_POOL_BLOCK - 1) return nullptr;
	// Not entered in TABSTRINGS, so RS_FreeAll never releases it and the caller must delete[] it.
	// The zero fill supplies the end mark.
	char* block = new char[RS_POOL_BLOCK]();
	std::memcpy(block, src, n);
	return block;
}
} // namespace

// Drops leading blanks but keeps those before the operator: "  a += 1" gives "a ". Without an
// operator the whole remaining text is returned.
char* rs_str_return_operator_left(const char* text) {
	size_t start = 0;
	while (text[start] == ' ' || text[start] == '\t') start++;
	size_t end = start;
	while (text[end] && !IsOperatorAt(text + end)) end++;
	return NewBlock(text + start, end - start);
}

char* rs_str_return_operator_right(const char* text) {
	const char* op = std::strpbrk(text, "=<>~");
	if (!op) return NewBlock("", 0);
	// An '=' is left out of the result, while '<', '>' and '~' stay in it: "x=5;" gives "5" and
	// "a<b;" gives "<b".
	const char* from = *op == '=' ? op + 1 : op;
	const char* semi = std::strchr(from, ';');
	return NewBlock(from, semi ? (size_t)(semi - from) : std::strlen(from));
}

void RES(char*) {}

// [SECTION] Coded ranges

bool Evictprth(const char* text, int* position, int* length) {
	bool removed = false;
	const size_t size = std::strlen(text);
	for (;;) {
		const int p = *position, n = *length;
		// a range running past the text has no last character to close it
		if (p < 0 || n < 2 || (size_t)p + (size_t)n > size || text[p] != '(') return removed;
		const int last = p + n - 1;
		int depth = 1, i = p + 1;
		for (; i <= last && text[i]; i++) {
			// The element byte is skipped so that a value equal to '(' or ')' cannot change the
			// depth.
			if (text[i] == 'T' && i < last) {
				i++;
				continue;
			}
			if (text[i] == '(')
				depth++;
			else if (text[i] == ')' && --depth == 0)
				break;
		}
		// the first '(' must be closed by the last character of the range
		if (i != last || depth != 0) return removed;
		*position = p + 1;
		*length = n - 2;
		removed = true;
	}
}
