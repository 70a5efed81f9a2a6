// Scanners of the statement reader over the text file: statement texts, block heads, for heads and
// declarations that run over several lines.
//
// Globals: the shared result of getopfor. Thread that reads the program only.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/Reader.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// the longest declaration gathered from several lines
constexpr size_t MAX_DECLARATION = 32767;
} // namespace

// Depth counts open parentheses, so in "f(a;b);" the first ';' is passed over and the second ends
// the statement. Parentheses inside double quotes do not count.
bool rs_next(VirtualTextFile* f, char stop, char* buffer, int size) {
	// The start and its line number are saved for the functions below, which begin at lineStart
	// and not at the current position. They must therefore run after this call and before the next
	// one.
	f->lineStart = f->position;
	f->savedLineCounter = f->lineCounter;
	int n = 0, depth = 0;
	bool inQuotes = false;
	buffer[0] = 0;
	for (;;) {
		if (f->position >= f->length) {
			buffer[n] = 0;
			return false;
		}
		const char c = f->text[f->position++];
		// Lines are counted by '\r' alone, so a "\r\n" pair counts once.
		if (c == '\r') f->lineCounter++;
		if (c == 0) {
			buffer[n] = 0;
			return false;
		}
		if (c == '"') inQuotes = !inQuotes;
		if (!inQuotes) {
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
		}
		// A line end at depth 0 ends the statement and is not stored. Inside parentheses it is
		// stored like other characters, and the statement runs on to the next line.
		if (depth <= 0 && (c == '\n' || c == '\r')) {
			buffer[n] = 0;
			return true;
		}
		if (n >= size - 1) {
			buffer[n] = 0;
			return false;
		}
		buffer[n++] = c;
		if (depth <= 0 && c == stop) {
			buffer[n] = 0;
			return true;
		}
	}
}

// Tells a single statement from a block. In "for (i=0;i<3;i++) {" both ';' stand at depth 1 and
// are ignored, so the '{' decides and the result is 0.
int rs_single_op_following(VirtualTextFile* f) {
	int depth = 0;
	for (int i = f->lineStart; i < f->length; i++) {
		const char c = f->text[i];
		if (c == '(')
			depth++;
		else if (c == ')')
			depth--;
		else if (depth <= 0 && c == ';')
			return 1;
		else if (depth <= 0 && c == '{')
			return 0;
	}
	return -1;
}

namespace {
// moves from the statement start to index `to`, counting the carriage returns passed
void MoveTo(VirtualTextFile* f, int to) {
	// Starts again from the saved statement start, so the line counter is right wherever the
	// position was before, ahead of the target or behind it.
	f->position = f->lineStart;
	f->lineCounter = f->savedLineCounter;
	for (; f->position < to && f->position < f->length; f->position++)
		if (f->text[f->position] == '\r') f->lineCounter++;
}
} // namespace

// For "if (a) b" the group closes at index 5 and the position becomes 7, on the 'b'. Inner
// parentheses only change the depth.
bool rs_seek_end_condition(VirtualTextFile* f) {
	int depth = 0;
	for (int i = f->lineStart; i < f->length; i++) {
		const char c = f->text[i];
		if (c == '(')
			depth++;
		else if (c == ')' && depth > 0 && --depth == 0) {
			// With ')' as the last character of the text there is no further character to step
			// over.
			if (i + 2 > f->length) return false;
			MoveTo(f, i + 2);
			return true;
		}
	}
	return false;
}

bool rs_seek_end_else(VirtualTextFile* f) {
	// The bound keeps the four compared bytes inside the text.
	for (int i = f->lineStart; i + 4 <= f->length; i++)
		if (std::memcmp(f->text + i, "else", 4) == 0) {
			MoveTo(f, i + 4);
			return true;
		}
	return false;
}

const char* getopfor(const char* text) {
	static char step[16];
	const char* p = std::strstr(text, "+=");
	const char* m = std::strstr(text, "-=");
	// When both operators occur, the one that comes first in the text is taken.
	if (!p || (m && m < p)) p = m;
	if (!p) return nullptr;
	const char* digits = p + 2;
	size_t n = 0;
	while (digits[n] >= '0' && digits[n] <= '9') n++;
	// Nine digits at most keep the amount within an int and the result, 11 characters and the end
	// mark, within the 16 bytes of step.
	if (n == 0 || n > 9) return nullptr;
	// the amount runs to the end of the step: "i+=2x" is no step
	if (digits[n] != 0 && digits[n] != ';' && digits[n] != ')') return nullptr;
	// "i+=12" gives "+=12". The buffer is overwritten by the next call, so a caller has to copy
	// the result before that.
	std::snprintf(step, sizeof step, "%c=%.*s", p[0], (int)n, digits);
	return step;
}

// "i=0;i<10;i+=2" gives "i", "0", "i<10" and "+=2". The four results are set to null first, so
// they are null after a refusal.
bool rs_scan_fornext(const char* text, char** variable, char** initial, char** condition, char** step) {
	*variable = *initial = *condition = *step = nullptr;
	std::string t(text);
	if (!rs_str_clean(t.data())) return false;
	t.resize(std::strlen(t.c_str()));
	size_t s = 0;
	while (s < t.size() && (t[s] == ' ' || t[s] == '\t')) s++;
	const size_t eq = t.find('=', s);
	if (eq == std::string::npos) return false;
	const size_t semi1 = t.find(';', eq + 1);
	if (semi1 == std::string::npos) return false;
	const size_t semi2 = t.find(';', semi1 + 1);
	if (semi2 == std::string::npos) return false;
	const std::string stepText = t.substr(semi2 + 1);
	std::string amount;
	if (stepText.find("++") != std::string::npos)
		amount = "++";
	else if (stepText.find("--") != std::string::npos)
		amount = "--";
	else if (const char* g = getopfor(stepText.c_str()))
		amount = g;
	else
		return false;
	const std::string parts[3] = {t.substr(s, eq - s), t.substr(eq + 1, semi1 - eq - 1),
	                              t.substr(semi1 + 1, semi2 - semi1 - 1)};
	// Lengths are checked before the first allocation. NewString then cannot return null for a
	// part, and a refusal leaves nothing to free.
	for (const std::string& p : parts)
		if (p.empty() || p.size() > 255) return false;
	*variable = NewString(parts[0].c_str());
	*initial = NewString(parts[1].c_str());
	*condition = NewString(parts[2].c_str());
	*step = NewString(amount.c_str());
	return true;
}

// Goes back to the statement start and gathers characters up to the ';', leaving out line ends and
// comments, so that a declaration over several lines becomes one text. Then it checks what follows
// the '=', and joins split strings.
char* regetaffectation(VirtualTextFile* f, bool array) {
	f->position = f->lineStart;
	f->lineCounter = f->savedLineCounter;
	std::string text;
	bool inQuotes = false, comment = false, tooLong = false;
	while (f->position < f->length) {
		const char c = f->text[f->position++];
		if (c == '\r') {
			f->lineCounter++;
			comment = false;
			continue;
		}
		if (c == '\n') continue;
		if (comment) continue;
		// A comment starts with '#' or "//" outside quotes and lasts until the next '\r'.
		if (!inQuotes && (c == '#' || (c == '/' && f->position < f->length && f->text[f->position] == '/'))) {
			comment = true;
			continue;
		}
		if (c == '"') inQuotes = !inQuotes;
		// A ';' inside a string belongs to the content and does not end the declaration.
		if (!inQuotes && c == ';') break;
		if (text.size() >= MAX_DECLARATION) {
			tooLong = true;
			break;
		}
		text += c;
	}
	// The end is recorded before the error path below moves the position further on.
	f->declarationEnd = f->position;
	f->declarationEndLine = f->lineCounter;
	// the content after the first '='
	const char* message = nullptr;
	const size_t eq = text.find('=');
	if (tooLong)
		message = "error in definition...";
	else if (eq != std::string::npos) {
		int braces = 0;
		bool q = false;
		// A forgotten ';' lets the following lines run into the text, and their characters give it
		// away. In an array, "{1,x}" is refused at the 'x'; in a string declaration, characters
		// other than blanks outside quotes and braces are refused.
		for (size_t i = eq + 1; i < text.size() && !message; i++) {
			const char c = text[i];
			if (c == '"') q = !q;
			if (c == '{') braces++;
			if (array) {
				if (braces > 0 && !std::strchr("0123456789 \t\r\n,-.;={}", c))
					message = "missing semi-colon or erronous array content definition";
			} else if (braces == 0 && !q && c != '"' && !std::strchr(" \t\r\n;", c))
				message = "missing semi-colon or erronous string content definition";
			// Lowered after the test, so the closing brace is still checked as part of the
			// content.
			if (c == '}') braces--;
		}
	}
	if (message) {
		std::string context = text.substr(0, 511);
		rs_str_clean21(context.data());
		AddDebug(message, context.c_str());
		// skip to a line that holds a parenthesis or a brace outside strings
		char line[512];
		for (;;) {
			const int start = f->position, count = f->lineCounter;
			if (!f->GetS(line, sizeof line)) break;
			if (!std::strchr(line, '"') && std::strpbrk(line, "(){}")) {
				// The line found is not consumed: position and counter go back so that the next
				// read starts with it.
				f->position = start;
				f->lineCounter = count;
				break;
			}
		}
		return nullptr;
	}
	text += ';';
	std::string cleaned = text;
	if (!rs_str_clean00(cleaned.data())) return nullptr;
	cleaned.resize(std::strlen(cleaned.c_str()));
	// split string literals join: a pair of double quotes not after a backslash is dropped
	std::string joined;
	// The closing quote of one literal and the opening quote of the next are dropped together, so
	// "ab""cd" becomes "abcd".
	for (size_t i = 0; i < cleaned.size(); i++) {
		if (i > 0 && cleaned[i] == '"' && i + 1 < cleaned.size() && cleaned[i + 1] == '"' && cleaned[i - 1] != '\\') {
			i++;
			continue;
		}
		joined += cleaned[i];
	}
	return ScriptStrDup(joined.c_str());
}
