// String routines of the readers: operators, small searches, the listing converter, array-size
// validity and the structure-index look-ahead.
//
// Globals: sOP (constant), the shared results of tabs and OptimizeStruct, methodGetDataInclude.
// Thread that reads the program only.
#include "script/Program.h"
#include "script/Reader.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdio>
#include <cstring>
#include <string>

// The order matters: rs_str_return_operator returns the index and tries entries 6 to 13 in turn.
// "+=" and its like stand before "=", so "a+=1;" gives 8 and not 12.
const char* const sOP[14] = {"", "==", "<=", ">=", "<", ">", "++", "--", "+=", "-=", "*=", "/=", "=", "~"};

namespace {
bool NoInclude(const char*, char*) {
	return false;
}
} // namespace

// With this default hook an #include is reported as an error; the embedding application must set
// its own hook before a program is read.
bool (*methodGetDataInclude)(const char* name, char* text) = NoInclude;

// [SECTION] Operators

int rs_str_return_operator(const char* text) {
	if (!std::strchr(text, ';')) return -1;
	// The order of the table decides, not the place in the text: "a=b++;" gives 6 for "++",
	// although the '=' comes first.
	for (int k = 6; k <= 13; k++)
		if (std::strstr(text, sOP[k])) return k;
	return -1;
}

// The quotes themselves stay and only the characters between them go. Returns the length written,
// which is never more than that of the text.
int rs_str_remove_apostrophs(const char* text, char* out) {
	bool inQuotes = false;
	int j = 0;
	for (int i = 0; text[i]; i++) {
		const char c = text[i];
		// An escaped quote does not end the string, so the backslash and the quote are skipped
		// together.
		if (inQuotes && c == '\\' && text[i + 1] == '"') {
			i++;
			continue;
		}
		if (c == '"') {
			inQuotes = !inQuotes;
			out[j++] = c;
			continue;
		}
		if (!inQuotes) out[j++] = c;
	}
	out[j] = 0;
	return j;
}

int rs_str_test_operateur(const char* text) {
	// Works on a copy, so operators inside a string, as in s="a++";, do not hide the real one.
	std::string copy(std::strlen(text) + 1, '\0');
	rs_str_remove_apostrophs(text, copy.data());
	return rs_str_return_operator(copy.c_str());
}

// [SECTION] Small routines

int rs_str_return_ptr_left_char(const char* text, char c) {
	const char* last = std::strrchr(text, c);
	// strrchr finds the end mark when c is 0, hence the separate test of c.
	if (!last || !c) return -1;
	int start = 0;
	for (int i = (int)(last - text) - 1; i >= 0; i--)
		if (text[i] == ' ' || text[i] == '*' || text[i] == '=') {
			start = i + 1;
			break;
		}
	return start;
}

int rs_str_getpos_last_string(const char* text) {
	const char* b = std::strrchr(text, ' ');
	return b ? (int)(b - text) + 1 : 0;
}

// The word must open the text and be followed directly by a tab, whereas rs_str_matchtab accepts
// the word and tab anywhere.
bool rs_str_matchbasictab(const char* text, const char* word) {
	const size_t n = std::strlen(word);
	return std::strncmp(text, word, n) == 0 && text[n] == '\t';
}

bool rs_str_matchtab(const char* text, const char* word) {
	const std::string w = std::string(word) + "\t";
	return std::strstr(text, w.c_str()) != nullptr;
}

int rs_str_pos_after_char(const char* text, char c) {
	const char* p = std::strchr(text, c);
	return p && c ? (int)(p - text) + 1 : -1;
}

int write_int(char* buffer, int position, int value) {
	char digits[16];
	const int n = std::snprintf(digits, sizeof digits, "%d", value);
	std::memcpy(buffer + position, digits, (size_t)n);
	return position + n;
}

const char* tabs(int n) {
	// One buffer serves all calls, so a result holds only until the next call. 255 pairs of blanks
	// and the end mark fill it exactly.
	static char blanks[2 * 255 + 1];
	if (n < 0) n = 0;
	if (n > 255) n = 255;
	std::memset(blanks, ' ', (size_t)n * 2);
	blanks[n * 2] = 0;
	return blanks;
}

// Works in place: the write index never passes the read index.
void rs_str_cleat_char10(char* text) {
	int j = 0;
	for (int i = 0; text[i]; i++)
		if (text[i] != '\n') text[j++] = text[i];
	text[j] = 0;
}

bool rs_str_text_void(const char* text) {
	for (; *text; text++)
		if (*text != ' ' && *text != '\t' && *text != '\n') return false;
	return true;
}

// Codes are turned into readable text outside double quotes only. The byte pair 'V', 130 becomes
// "V2", and 'T', 3 also gives position 2, as "T2".
char* cnv(const char* coded, char* out) {
	bool inQuotes = false;
	int j = 0;
	for (int i = 0; coded[i]; i++) {
		const char c = coded[i];
		if (c == '"') inQuotes = !inQuotes;
		if (!inQuotes) {
			const bool ref = c == 'C' || c == 'G' || c == 'P' || c == 'T' || c == 'V' || c == '~';
			// The following byte is tested first, so a code cut off at the end of the text is
			// copied as it is and the end mark is not passed.
			if (ref && coded[i + 1]) {
				out[j++] = c;
				// a host variable's element byte is its position + 1, the others' position + 128
				j = write_int(out, j, (unsigned char)coded[i + 1] - (c == 'T' ? 1 : 128));
				i++;
				continue;
			}
			if (c == 'F' && coded[i + 1] && coded[i + 2]) {
				out[j++] = c;
				// A function position takes two bytes in base 127, each raised by 128: 129 and 133
				// give 1 * 127 + 5 = 132.
				j = write_int(out, j, ((unsigned char)coded[i + 1] - 128) * 127 + ((unsigned char)coded[i + 2] - 128));
				i += 2;
				continue;
			}
			const char* name = nullptr;
			switch (c) {
				case 'U':
					name = "Abs";
					break;
				case 'W':
					name = "Sin";
					break;
				case 'Y':
					name = "Sqrt";
					break;
				case 'Z':
					name = "Cos";
					break;
				case 'w':
					name = "aSin";
					break;
				case 'z':
					name = "aCos";
					break;
				default:
					break;
			}
			if (name) {
				const size_t n = std::strlen(name);
				std::memcpy(out + j, name, n);
				j += (int)n;
				continue;
			}
		}
		out[j++] = c;
	}
	out[j] = 0;
	return out;
}

// The block is zeroed, so the text has its end mark without a further write; the limit of 255
// leaves room for it.
char* NewString(const char* text) {
	const size_t n = std::strlen(text);
	if (n > 255) return nullptr;
	char* b = new char[256]();
	std::memcpy(b, text, n);
	return b;
}

// [SECTION] Array sizes

bool validdefarray(const char* text) {
	const int n = (int)std::strlen(text);
	auto operand = [](char c) { return (c >= '0' && c <= '9') || c == '(' || c == ')'; };
	for (int i = 0; i < n; i++) {
		const char c = text[i];
		if (!std::strchr("0123456789-+/*()", c)) return false;
		const bool op = c == '-' || c == '+' || c == '/' || c == '*';
		// An operator at either end is accepted, so "-3" is valid. Inside the text both neighbours
		// count: "3+-2" is refused because '-' is no operand.
		if (op && i > 0 && i < n - 1 && !(operand(text[i - 1]) && operand(text[i + 1]))) return false;
	}
	return true;
}

// [SECTION] Structure-index look-ahead

char* OptimizeStruct(VirtualTextFile* file, const char* name) {
	static char found[256];
	const int position = file->position, lines = file->lineCounter;
	file->declarationEnd = position;
	file->declarationEndLine = lines;
	char line[256];
	char* result = nullptr;
	bool open = false;
	while (!open && file->GetS(line, sizeof line)) open = rs_str_is_begin(line);
	while (open && !result && file->GetS(line, sizeof line)) {
		char* hash = std::strchr(line, '#');
		if (hash) *hash = 0;
		char* slash = std::strchr(line, '/');
		if (slash && slash[1] == '/') *slash = 0;
		// Tested before the line is examined, as the line with the end mark may still hold an
		// assignment.
		const bool last = rs_str_is_end(line);
		if (rs_str_test_operateur(line) >= 0) {
			char* target = rs_str_return_operator_left(line);
			if (target) {
				rs_str_clean(target);
				char* dot = std::strchr(target, '.');
				if (dot && dot != target) {
					*dot = 0;
					// Only a plain element is accepted; an index with a calculation, such as
					// "tab[i+1]", is passed over.
					const bool plain = !std::strpbrk(target, "=;()/+%-&|*");
					const char* inside = plain ? rs_str_return_crochets(target) : nullptr;
					if (inside && !isentier(inside) && std::strcmp(inside, name) == 0 &&
					    std::strlen(target) < sizeof found) {
						std::strcpy(found, target);
						result = found;
					}
				}
				// The target is a heap block of its own, so it is released for a match as well,
				// after the copy to found.
				delete[] target;
			}
		}
		if (last) break;
	}
	// Restored on every path, so the caller reads the block as if nothing had been looked at.
	file->position = position;
	file->lineCounter = lines;
	return result;
}

// [SECTION] Shared by the readers

// a '#' outside double quotes starts a comment; of the '/' outside double quotes only the first is tested
std::string WithoutComment(const std::string& s, bool hashComments) {
	bool q = false, slashSeen = false;
	for (size_t i = 0; i < s.size(); i++) {
		const char c = s[i];
		// An escaped quote is stepped over whole, so it does not change the quote state.
		if (c == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
			i++;
			continue;
		}
		if (c == '"') q = !q;
		if (q) continue;
		if (hashComments && c == '#') return s.substr(0, i);
		if (c == '/' && !slashSeen) {
			slashSeen = true;
			if (i + 1 < s.size() && s[i + 1] == '/') return s.substr(0, i);
		}
	}
	return s;
}

// Turns a balance code into its message. Null means there is nothing to report, and Run then goes
// on with the line.
const char* BalanceMessage(int code) {
	switch (code) {
		case -1:
			return "hooks missing ???";
		case -2:
			return "quote missing ???";
		case -3:
			return "apostrophe missing ???";
		case -4:
			return "bracket missing ???";
		default:
			return nullptr;
	}
}
