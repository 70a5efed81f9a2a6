// The [RENDER_STATE] and [MACROS] readers and the lookups between render-state keywords, their
// fields and effect-file names, and value keywords and their codes; the register test of a line list.
// Globals: writes RS, s_tmp_error, shexa and shexa_tmp; reads vars and vals. Threads: main thread only.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

// Turns effect text into state through two keyword tables, vars and vals, both walked until a row
// with a null keyword. str_get_RS drives the render-state half: next_token supplies a token,
// str_ptr_to_var finds the field to write, str_int_value supplies the code, and find_name resolves
// texture bindings. A bad token does not stop the section; the first one is kept in s_tmp_error
// and the result becomes false. Translate_Macros splits macro text into records for macroList, and
// IsRegisterIn searches generated lines for a destination register.
char s_tmp_error[256];
// Holds the last hex text from str_get_int_value_name. It is separate from shexa_tmp, so one
// result of each function can be held at once, but a second call of the same function overwrites
// the first.
char shexa[16];

// [SECTION] Lookups

int* str_ptr_to_var(const char* keyword) {
	if (!keyword) return nullptr;
	for (const vpKeyword* row = vars; row->keyword; row++)
		if (row->field && strcmp(row->keyword, keyword) == 0) return row->field;
	return nullptr;
}

const char* str_d3d_translate_op(const char* keyword) {
	if (!keyword) return nullptr;
	for (const vpKeyword* row = vars; row->keyword; row++)
		if (row->name && strcmp(row->keyword, keyword) == 0) return row->name;
	return nullptr;
}

// The first row that matches and has a name decides: when it is not marked model3 the result is
// null, and later rows are not tried.
const char* str_d3d_translate_op3(const char* keyword) {
	if (!keyword) return nullptr;
	for (const vpKeyword* row = vars; row->keyword; row++)
		if (row->name && strcmp(row->keyword, keyword) == 0) return row->model3 ? row->name : nullptr;
	return nullptr;
}

const char* str_d3d_translate_value(const char* keyword) {
	if (!keyword) return nullptr;
	for (const vpValue* row = vals; row->keyword; row++)
		if (row->name && row->name[0] && strcmp(row->keyword, keyword) == 0) return row->name;
	return nullptr;
}

// Compares addresses, not stored values, so field must be the very pointer a table row holds.
const char* str_get_ptr_to_var_name(const int* field) {
	for (const vpKeyword* row = vars; row->keyword; row++)
		if (row->field == field) return row->keyword;
	return nullptr;
}

// '0' takes the final return, as does a character that is no upper-case hex digit. Lower-case
// digits also give 0, so callers pass upper-cased text.
int char_hexa(char c) {
	if (c >= '1' && c <= '9') return c - '0';
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return 0;
}

// The mask keeps the low four bits, so the index stays inside the string for a negative value too.
char hexa_char(int value) {
	return "0123456789ABCDEF"[value & 15];
}

// Tries the value table first, then two hex digits, then a decimal number; -1 means no value. The
// text must already be upper case, because the prefix test looks for "0X".
int str_int_value(const char* text) {
	if (!text) return -1;
	for (const vpValue* row = vals; row->keyword; row++)
		if (strcmp(row->keyword, text) == 0) return row->code;
	if (text[0] == '0' && text[1] == 'X') {
		int high = char_hexa(text[2]);
		// Reads the second digit only when a first one exists, so a bare "0X" is not read past its
		// terminator. "0X1F" gives 16 * 1 + 15 = 31.
		int low = text[2] ? char_hexa(text[3]) : 0;
		return 16 * high + low;
	}
	if (text[0] && numb(text)) {
		double v = atof(text);
		// Numbers past the int range have no state value; refuse them rather than overflow.
		if (!(v > -2147483648.0 && v < 2147483647.0)) return -1;
		// The cast drops the fraction, so 2.9 becomes 2.
		return int(v);
	}
	return -1;
}

// Formats the low eight bits only: 300 is 0x12C and comes out as "0x2C". The result lies in a
// shared buffer that the next call overwrites.
const char* str_convert_dec_to_hex(int value) {
	snprintf(shexa_tmp, sizeof shexa_tmp, "0x%c%c", hexa_char(value >> 4), hexa_char(value));
	return shexa_tmp;
}

const char* str_get_int_value_name(int code) {
	// Codes above 255 exist only as table keywords, so an unlisted one gives null. Smaller codes
	// are not looked up; they are written as a hex byte, 31 as "0x1F".
	if (code > 255) {
		for (const vpValue* row = vals; row->keyword; row++)
			if (row->code == code) return row->keyword;
		return nullptr;
	}
	snprintf(shexa, sizeof shexa, "0x%c%c", hexa_char(code >> 4), hexa_char(code));
	return shexa;
}

// [SECTION] Render-state section

namespace {

// Reads the next token cut of blanks; start receives where it begins. False at the end of the text.
// A token too long for the reader is reported through too_long.
bool next_token(const char* text, int* pos, std::string& token, int& start, bool& too_long) {
	int p = *pos;
	while (text[p] == ' ' || text[p] == '\t' || text[p] == '\n') p++;
	start = p;
	too_long = false;
	if (!text[p]) {
		*pos = p;
		return false;
	}
	char* t = str_parse(text, pos);
	if (!t) {
		// Both failures return false; this flag is what separates a refused token from the end of
		// the text.
		too_long = true;
		return false;
	}
	token = t;
	str_clean(token.data());
	// str_clean edits the buffer in place and cannot change the string's own size. Without this
	// resize, comparisons would include characters after the new terminator.
	token.resize(strlen(token.c_str()));
	return true;
}

std::string upper(std::string s) {
	str_upcase(s.data());
	return s;
}

void note_error(bool& ok, const std::string& token) {
	// Only the first bad token is recorded, so later errors caused by it do not hide it.
	if (ok) snprintf(s_tmp_error, sizeof s_tmp_error, "%s", token.c_str());
	ok = false;
}

// The binding keyword's stage, 0 to 15, or -1.
int stage_of(const std::string& token, const char* prefix) {
	char name[32];
	for (int n = 0; n < 16; n++) {
		snprintf(name, sizeof name, "%s[%d]", prefix, n);
		// The whole token must match, so "TEXTURE[16]" or a token with extra characters around the
		// binding gives -1.
		if (token == name) return n;
	}
	return -1;
}

// Returns the table's own pointer, which str_get_RS stores in RS, so the name must outlive that
// state. There is no early exit: among equal names the last one wins.
char* find_name(char** table, int count, const std::string& name) {
	char* found = nullptr;
	for (int i = 0; i < count && i < VP_MAX_TEXTURES; i++)
		if (table[i] && name == table[i]) found = table[i];
	return found;
}

} // namespace

bool str_get_RS(const char* text, int* pos, CVertexProgram* program) {
	bool ok = true;
	s_tmp_error[0] = 0;
	std::string token;
	int start = 0;
	bool too_long = false;
	while (true) {
		if (!next_token(text, pos, token, start, too_long)) break;
		std::string key = upper(token);
		if (key.empty()) continue;
		// A bracket opens the next section. The position goes back to the start of that token so
		// the caller can read the header itself.
		if (key[0] == '[') {
			*pos = start;
			break;
		}
		bool vs = key.find("TEXTUREVS[") != std::string::npos;
		if (vs || key.find("TEXTURE[") != std::string::npos) {
			int n = stage_of(key, vs ? "TEXTUREVS" : "TEXTURE");
			// The texture name is not upper-cased, so it must match the program's table in letter
			// case.
			std::string name;
			int name_start = 0;
			if (!next_token(text, pos, name, name_start, too_long)) {
				note_error(ok, key);
				break;
			}
			char* bound = nullptr;
			// Without a program no name can be resolved, and every texture binding is noted as an
			// error.
			if (program)
				bound = vs ? find_name(program->vertexTextureNames, program->vertexTextureCount, name)
				           : find_name(program->textureNames, program->textureCount, name);
			if (n < 0) {
				note_error(ok, key);
			} else if (!bound) {
				note_error(ok, name);
			} else if (vs) {
				RS.TextureVS[n] = bound;
			} else {
				RS.Texture[n] = bound;
			}
			continue;
		}
		int* field = str_ptr_to_var(key.c_str());
		if (!field) {
			note_error(ok, key);
			continue;
		}
		std::string value;
		int value_start = 0;
		if (!next_token(text, pos, value, value_start, too_long)) {
			note_error(ok, key);
			break;
		}
		value = upper(value);
		int code = str_int_value(value.c_str());
		// -1 is the refusal code of str_int_value; the field then keeps its earlier value.
		if (code == -1)
			note_error(ok, value);
		else
			*field = code;
	}
	// A token too long to read would otherwise end the section unnoticed and drop its states.
	if (too_long) {
		// Quotes at most 64 characters from the token's start. If the long token was a value, its
		// keyword has already been noted and stays the reported error.
		note_error(ok, std::string(text + start, strnlen(text + start, 64)));
		*pos = int(start + strlen(text + start));
	}
	// Applies when the blend switch has been given a value, whatever it is, and no source factor
	// is known. The two factors are filled as a pair.
	if (RS.AlphaBlendEnable != RS_UNDEFINED && RS.SrcBlend == RS_UNDEFINED) {
		RS.SrcBlend = 519;
		RS.DestBlend = 520;
	}
	return ok;
}

// [SECTION] Macros

bool CVertexProgram::Translate_Macros(const char* text) {
	if (!text) return true;
	int depth = 0;
	size_t mark = 0;
	std::string head;
	size_t length = strlen(text);
	// Always returns false so a caller can return it directly; syntaxError also makes result_of
	// reject the effect.
	auto refuse = [&](const std::string& what) {
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", what.c_str());
		return false;
	};
	for (size_t i = 0; i < length; i++) {
		char c = text[i];
		if (c == '{') {
			// Only the outermost brace ends the head; nested braces are counted and remain in the
			// body.
			if (depth++ > 0) continue;
			head.assign(text + mark, i - mark);
			mark = i + 1;
		} else if (c == '}') {
			if (depth == 0) return refuse(std::string(text + mark, i + 1 - mark));
			if (--depth > 0) continue;
			size_t open = head.find('(');
			if (open == std::string::npos) return refuse(head);
			size_t close = head.find(')', open);
			std::string name = head.substr(0, open);
			std::string params =
			    head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
			std::string body(text + mark, i - mark);
			// Semicolons become line ends, leaving one statement per line in the stored body.
			for (char& b : body)
				if (b == ';') b = '\n';
			Macro record;
			memset(&record, 0, sizeof record);
			// The test uses >= because each field also needs a byte for its terminator.
			if (name.size() >= sizeof record.name || params.size() >= sizeof record.parameters ||
			    body.size() >= sizeof record.body)
				return refuse(head);
			memcpy(record.name, name.c_str(), name.size() + 1);
			memcpy(record.parameters, params.c_str(), params.size() + 1);
			memcpy(record.body, body.c_str(), body.size() + 1);
			list_append(macroList, record);
			mark = i + 1;
		}
	}
	// An outer brace still open at the end of the text refuses the macro whose head was read last.
	if (depth != 0) return refuse(head);
	return true;
}

// [SECTION] Register test

bool CVertexProgram::IsRegisterIn(int n, CList<Code>* list) {
	if (!list) return false;
	char wanted[16];
	snprintf(wanted, sizeof wanted, "r%d", n);
	for (CElement<Code>* e = list_first(*list); e; e = list_next(e)) {
		const char* line = list_value(e)->text;
		const char* eq = strchr(line, '=');
		if (!eq) continue;
		const char* dot = strchr(line, '.');
		// A dot counts as a write mask only before the "="; in "r2=c4.x" it belongs to the source.
		const char* end = dot && dot < eq ? dot : eq;
		std::string destination(line, end - line);
		str_clean(destination.data());
		if (strcmp(destination.c_str(), wanted) == 0) return true;
	}
	return false;
}
