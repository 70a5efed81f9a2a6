// The cleaning routines, character searches, extractions and tests of the rs_str_ family.
//
// Globals: rs_str_sname, rs_str_sname2, rs_str_TemporaryString, rs_temp_vector and the cleaning
// scratch copy. The routines that write them serve the thread that reads and compiles a program;
// the searches and tests read only their arguments and run on any thread.
//
// Index:
//   [SECTION] Cleaning
//   [SECTION] Character searches
//   [SECTION] Extraction
//   [SECTION] Tests
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"

#include <cstdio>
#include <cstring>

char rs_str_sname[RS_STR_SNAME];
char rs_str_sname2[RS_STR_SNAME];
char rs_str_TemporaryString[RS_STR_TEMPORARY];
float rs_temp_vector[4];

namespace {

char scratch[RS_STR_SCRATCH]; // the cleaning routines' copy; thread that reads and compiles only

// Copies (dst == src allowed) text with the escape units every cleaning routine shares, asking
// keep(ch, state) for each plain character. Every unit writes at most as many bytes as it reads, so
// writing behind the reading position is safe in place.
struct CleanState {
	bool inQuotes = false;
	bool inApostrophes = false;
	bool seenEqual = false;
	bool seenText = false;
};

enum class CleanKind { Clean2, Clean, Gui, Clean21, Clean00 };

// returns the number of bytes written (no end mark)
int CleanUnits(const char* src, char* dst, CleanKind kind) {
	CleanState st;
	int j = 0;
	for (int i = 0; src[i];) {
		const char c = src[i];
		if (c == '\\') {
			const char n = src[i + 1];
			if (n == '"' || n == '\'') {
				dst[j++] = c;
				dst[j++] = n;
				i += 2;
				st.seenText = true;
				continue;
			}
			if (n == 'n') {
				dst[j++] = '\r';
				dst[j++] = '\n';
				i += 2;
				continue;
			}
			if (n == 't') {
				dst[j++] = '\t';
				i += 2;
				continue;
			}
			// a lone backslash is kept; what follows is read on its own
			dst[j++] = c;
			i++;
			st.seenText = true;
			continue;
		}
		i++;
		bool keep = true;
		char out = c;
		switch (kind) {
			case CleanKind::Clean2:
				if (c == '\r' || c == '\n') keep = false;
				if (c == '\t') out = ' ';
				break;
			case CleanKind::Clean:
				if (c == '\r' || c == '\n')
					keep = false;
				else if (c == '"')
					st.inQuotes = !st.inQuotes;
				else if (c == '\'')
					st.inApostrophes = !st.inApostrophes;
				else if ((c == ' ' || c == '\t') && !st.inQuotes && !st.inApostrophes)
					keep = false;
				break;
			case CleanKind::Gui:
				if (c == '"')
					st.inQuotes = !st.inQuotes;
				else if (!st.inQuotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
					keep = false;
				break;
			case CleanKind::Clean21:
				if (c == '\r' || c == '\n')
					keep = false;
				else if (c == '\t') {
					if (st.seenText)
						out = ' ';
					else
						keep = false;
				} else if (c != ' ')
					st.seenText = true;
				break;
			case CleanKind::Clean00:
				if (c == '\r' || c == '\n')
					keep = false;
				else if (c == '"')
					st.inQuotes = !st.inQuotes;
				else if (c == '=')
					st.seenEqual = true;
				else if (st.seenEqual && !st.inQuotes && (c == ' ' || c == '\t'))
					keep = false;
				break;
		}
		if (keep) dst[j++] = out;
	}
	return j;
}

bool CleanInPlace(char* text, CleanKind kind) {
	if (!text) return false;
	const size_t len = std::strlen(text);
	if (len > RS_STR_SCRATCH - 1) return false;
	std::memset(scratch, 0, len + 1);
	const int n = CleanUnits(text, scratch, kind);
	scratch[n] = 0;
	std::memcpy(text, scratch, (size_t)n + 1);
	return true;
}

// Copies n bytes of src to a static result of cap bytes; null when they do not fit.
char* Result(char* dst, int cap, const char* src, size_t n) {
	if (n > (size_t)cap - 1) return nullptr;
	std::memcpy(dst, src, n);
	dst[n] = 0;
	return dst;
}

// The closing partner of the opener at text[open]: the first closer at which the depth, 1 after the
// opener, falls back to 0. Quote-aware scans ignore both inside double quotes and pass over a
// backslash-quote pair. -1 when never closed.
int Closing(const char* text, int open, char opener, char closer, bool quotes) {
	int depth = 1;
	bool inQuotes = false;
	for (int i = open + 1; text[i]; i++) {
		const char c = text[i];
		if (quotes) {
			if (c == '\\' && text[i + 1] == '"') {
				i++;
				continue;
			}
			if (c == '"') {
				inQuotes = !inQuotes;
				continue;
			}
			if (inQuotes) continue;
		}
		if (c == opener)
			depth++;
		else if (c == closer && --depth == 0)
			return i;
	}
	return -1;
}

int IndexOf(const char* text, char ch) {
	const char* p = std::strchr(text, ch);
	return p && ch ? (int)(p - text) : -1;
}

} // namespace

// [SECTION] Cleaning

bool rs_str_clean2(char* text) {
	return CleanInPlace(text, CleanKind::Clean2);
}
bool rs_str_clean(char* text) {
	return CleanInPlace(text, CleanKind::Clean);
}
bool rs_str_clean_gui(char* text) {
	return CleanInPlace(text, CleanKind::Gui);
}
bool rs_str_clean21(char* text) {
	return CleanInPlace(text, CleanKind::Clean21);
}
bool rs_str_clean00(char* text) {
	return CleanInPlace(text, CleanKind::Clean00);
}

void rs_str_clean2_reentrant(char* text) {
	const int n = CleanUnits(text, text, CleanKind::Clean2);
	text[n] = 0;
}

// [SECTION] Character searches

int rs_str_char(const char* text, char ch) {
	return text && text[0] ? IndexOf(text, ch) : -1;
}

namespace {
int CharGui(const char* text, char ch, bool braces) {
	bool inQuotes = false;
	int depth = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == '\\' && text[i + 1] == '"') {
			i++;
			continue;
		}
		if (c == '"') inQuotes = !inQuotes;
		if (braces && !inQuotes) {
			if (c == '{')
				depth++;
			else if (c == '}')
				depth--;
		}
		if (c == ch && !inQuotes && depth == 0) return i;
	}
	return -1;
}
} // namespace

int rs_str_char_gui(const char* text, char ch) {
	return CharGui(text, ch, false);
}
int rs_str_char_gui2(const char* text, char ch) {
	return CharGui(text, ch, true);
}

int rs_str_char_from(const char* text, int from, char ch) {
	if (from < 0) return -1;
	const int len = (int)std::strlen(text);
	if (from >= len) from = len - 1;
	for (int i = from; i >= 0; i--)
		if (text[i] == ch) return i;
	return -1;
}

int rs_str_char_prths_from(const char* text, int from, char ch) {
	if (from < 0) return -1;
	const int len = (int)std::strlen(text);
	if (from >= len) from = len - 1;
	bool inQuotes = false;
	int depth = 0;
	for (int i = from; i >= 0; i--) {
		const char c = text[i];
		if (c == '"' && !(i >= 2 && text[i - 1] == '\\')) inQuotes = !inQuotes;
		if (!inQuotes) {
			if (c == ')')
				depth++;
			else if (c == '(')
				depth--;
		}
		if (c == ch && !inQuotes && depth == 0) return i;
	}
	return -1;
}

int rs_str_char_count(const char* text, char ch) {
	int n = 0;
	for (int i = 0; text[i]; i++)
		if (text[i] == ch) n++;
	return n;
}

// [SECTION] Extraction

char* rs_str_parse_char(const char* text, int* position, char ch) {
	const int len = (int)std::strlen(text);
	const int p = *position;
	if (p < 0 || p >= len) return nullptr;
	int e = p;
	while (text[e] && text[e] != ch) e++;
	if (!Result(rs_str_TemporaryString, RS_STR_TEMPORARY, text + p, (size_t)(e - p))) return nullptr;
	*position = text[e] ? e + 1 : e;
	return rs_str_TemporaryString;
}

char* rs_str_return_parentheses(const char* text) {
	const int open = IndexOf(text, '(');
	if (open < 0 || !text[open + 1]) return nullptr;
	const int close = Closing(text, open, '(', ')', true);
	if (close < 0) return nullptr;
	return Result(rs_str_sname, RS_STR_SNAME, text + open + 1, (size_t)(close - open - 1));
}

char* rs_str_return_guillemet(const char* text) {
	const int open = IndexOf(text, '"');
	if (open < 0) return nullptr;
	int close = -1;
	for (int i = open + 1; text[i]; i++) {
		if (text[i] == '\\' && text[i + 1] == '"') {
			i++;
			continue;
		}
		if (text[i] == '"') {
			close = i;
			break;
		}
	}
	if (close < 0) return nullptr;
	// escapes never lengthen the text, so the raw length bounds the result
	if (close - open - 1 > RS_STR_SNAME - 1) return nullptr;
	std::memcpy(rs_str_sname, text + open + 1, (size_t)(close - open - 1));
	rs_str_sname[close - open - 1] = 0;
	// the unit rules of the cleaning routines, keeping every plain character
	int j = 0;
	for (int i = 0; rs_str_sname[i];) {
		const char c = rs_str_sname[i], n = rs_str_sname[i + 1];
		if (c == '\\' && n == 'n') {
			rs_str_sname[j++] = '\r';
			rs_str_sname[j++] = '\n';
			i += 2;
		} else if (c == '\\' && n == 't') {
			rs_str_sname[j++] = '\t';
			i += 2;
		} else if (c == '\\' && (n == '"' || n == '\'')) {
			rs_str_sname[j++] = c;
			rs_str_sname[j++] = n;
			i += 2;
		} else {
			rs_str_sname[j++] = c;
			i++;
		}
	}
	rs_str_sname[j] = 0;
	return rs_str_sname;
}

char* rs_str_return_char(const char* text) {
	const int open = IndexOf(text, '\'');
	if (open < 0) return nullptr;
	const int close = IndexOf(text + open + 1, '\'');
	if (close < 0) return nullptr;
	return Result(rs_str_sname, RS_STR_SNAME, text + open + 1, (size_t)close);
}

char* rs_str_return_crochets(const char* text) {
	const int open = IndexOf(text, '[');
	if (open < 0) return nullptr;
	const int close = Closing(text, open, '[', ']', false);
	if (close < 0) return nullptr;
	return Result(rs_str_sname, RS_STR_SNAME, text + open + 1, (size_t)(close - open - 1));
}

char* rs_str_return_crochets_dim2(const char* text) {
	const int open = IndexOf(text, '[');
	if (open < 0) return nullptr;
	const int close = Closing(text, open, '[', ']', false);
	if (close < 0) return nullptr;
	const int open2 = IndexOf(text + close + 1, '[');
	if (open2 < 0) return nullptr;
	const int at = close + 1 + open2;
	const int close2 = Closing(text, at, '[', ']', false);
	if (close2 < 0) return nullptr;
	return Result(rs_str_sname2, RS_STR_SNAME, text + at + 1, (size_t)(close2 - at - 1));
}

namespace {
float* ReadFloats(const char* text, int count) {
	rs_temp_vector[0] = rs_temp_vector[1] = rs_temp_vector[2] = rs_temp_vector[3] = 0.0f;
	int pos = 0;
	for (int k = 0; k < count; k++) {
		const int before = pos;
		const char* field = rs_str_parse_char(text, &pos, ',');
		if (!field) {
			// the end of the text, or a field too long for the buffer: the latter is refused whole
			if (before < (int)std::strlen(text)) {
				rs_temp_vector[0] = rs_temp_vector[1] = rs_temp_vector[2] = 0.0f;
				return nullptr;
			}
			break;
		}
		float v = 0.0f;
		if (std::sscanf(field, "%f", &v) == 1) rs_temp_vector[k] = v;
	}
	return rs_temp_vector;
}
} // namespace

float* rs_str_get_vector(const char* text) {
	return ReadFloats(text, 3);
}
float* rs_str_get_pixel(const char* text) {
	return ReadFloats(text, 2);
}

// [SECTION] Tests

bool rs_str_valid(const char* text) {
	int p = 0, b = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (c == '(')
			p++;
		else if (c == ')')
			p--;
		else if (c == '[')
			b++;
		else if (c == ']')
			b--;
	}
	return p == 0 && b == 0;
}

bool rs_str_parentheses(const char* text) {
	if (text[0] != '(') return false;
	const int close = Closing(text, 0, '(', ')', true);
	const int last = (int)std::strlen(text) - 1;
	return !(close >= 0 && close < last);
}

bool isnumb(const char* text) {
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
	}
	return true;
}
