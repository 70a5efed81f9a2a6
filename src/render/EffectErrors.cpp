// Texts of failed effect compilations: ErrorManagement, addlineinfo, the line finders LineDebugReadShader and
// PlusMoinsEgalCase, and the line utilities kept beside them.
// Globals: reads and resets VPLINEINSCRIPT and uses the string routines' scratch (str_parse_rl); writes
// suppressparameters_str through suppressparameters. Main thread only.
#include "render/EffectErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/EffectReader.h" // EFFECT_SECTION_HEADERS: the section keywords LineDebugCompileVP answers with
#include "shader/VertexProgram.h"

namespace {

// Turns the state a failed effect compilation leaves in a CVertexProgram into a short message that
// names a line of the effect text. ErrorManagement picks one error by priority, asks a line finder
// where the offending statement stands, and stores that line back in the program. The finders
// share one scheme: they zero VPLINEINSCRIPT, pull lines with str_parse_rl, which advances it, and
// compare a normalised copy with the statement. LineDebugCompileVP goes the other way, from a line
// of generated text to the section header behind it. The finders' work buffers are static, so none
// of them is reentrant.
constexpr int FINDER_BUFFER = 1024;
// [POSITION], [DIFFUSE], [SPECULAR], [MAPPING0] .. [MAPPING7]: the sections of a pass's vertex text, in order.
constexpr int VERTEX_SECTION_COUNT = 11;

// An empty t counts as absent. strstr alone would find it in every string, and an empty statement
// would then be reported on the first line read.
bool Contains(const char* s, const char* t) {
	return t[0] && std::strstr(s, t) != nullptr;
}

// A source line as the finders compare it: blanks gone, upper case, cut at the first "#".
void Normalise(char* line) {
	str_clean(line);
	str_upcase(line);
	if (char* hash = std::strchr(line, '#')) *hash = 0;
}

// Null becomes an empty string and longer text is cut to 1023 characters, so a match beyond that
// point of a source line is not seen.
void CopyBounded(char* out, const char* in) {
	std::snprintf(out, FINDER_BUFFER, "%s", in ? in : "");
}

} // namespace

// [SECTION] Line finders

void PlusMoinsEgalCase(const char* statement, char* out) {
	// Takes the text left of the first "=" and requires the same text again between "=" and the
	// first "+" or "-". "A=A+B*C" gives "A+=B*C"; "A=B+A" and "A=A*B+C" fail the comparison. The
	// two buffers must not overlap, because out is written while statement is still being read.
	const char* eq = std::strchr(statement, '=');
	if (!eq || eq == statement) return;
	const size_t p = (size_t)(eq - statement);
	const char* rest = eq + 1;
	const char* op = std::strpbrk(rest, "+-");
	const size_t rightLength = op ? (size_t)(op - rest) : std::strlen(rest);
	if (rightLength != p || std::strncmp(statement, rest, p) != 0 || !op) return;
	std::snprintf(out, FINDER_BUFFER, "%.*s%c=%s", (int)p, statement, *op, op + 1);
}

// Looks for the statement in two spellings, as given (A) and folded back to "+=" or "-=" (B). Only
// the source lines go through str_clean, so the statement has to arrive without blanks to match.
int LineDebugReadShader(const char* source, const char* statement) {
	VPLINEINSCRIPT = 0;
	if (!source || !statement) return -1;
	static char A[FINDER_BUFFER], B[FINDER_BUFFER], previous[FINDER_BUFFER], line[FINDER_BUFFER];
	static char joined[2 * FINDER_BUFFER];
	CopyBounded(A, statement);
	CopyBounded(B, statement);
	str_upcase(A);
	str_upcase(B);
	// B already holds a copy of A's text, since the call leaves it untouched when there is nothing
	// to fold.
	PlusMoinsEgalCase(A, B);
	previous[0] = 0;
	int n = 1;
	int pos = 0;
	while (char* read = str_parse_rl(source, &pos)) {
		CopyBounded(line, read);
		Normalise(line);
		// A statement may be broken across two lines, so the last non-empty line is glued in front
		// of this one. Only two lines are joined; a statement spread over three non-empty ones is
		// not found.
		std::snprintf(joined, sizeof joined, "%s%s", previous, line);
		if (Contains(line, A) || Contains(line, B)) return VPLINEINSCRIPT - 1;
		if (Contains(joined, A)) return VPLINEINSCRIPT - 1 - n;
		if (!line[0]) {
			n++;
		} else {
			std::memcpy(previous, line, sizeof previous);
			n = 1;
		}
	}
	return -1;
}

int LineDebugReadShaderXX(const char* source, const char* statement, int after) {
	VPLINEINSCRIPT = 0;
	if (!source || !statement) return -1;
	static char A[FINDER_BUFFER], B[FINDER_BUFFER], line[FINDER_BUFFER];
	CopyBounded(A, statement);
	CopyBounded(B, statement);
	str_upcase(A);
	str_upcase(B);
	PlusMoinsEgalCase(A, B);
	int pos = 0;
	while (char* read = str_parse_rl(source, &pos)) {
		// Skips the first `after` lines, so the first one compared has zero-based number `after`.
		// To continue past a hit on line r, pass r + 1. Unlike LineDebugReadShader, this finder
		// does not join broken lines.
		if (VPLINEINSCRIPT <= after) continue;
		CopyBounded(line, read);
		Normalise(line);
		if (Contains(line, A) || Contains(line, B)) return VPLINEINSCRIPT - 1;
	}
	return -1;
}

int LineDebugReadShader2(const char* source, const char* statement, int pass) {
	VPLINEINSCRIPT = 0;
	if (!source || !statement) return -1;
	static char A[FINDER_BUFFER], B[FINDER_BUFFER], line[FINDER_BUFFER];
	CopyBounded(A, statement);
	CopyBounded(B, statement);
	str_upcase(A);
	str_upcase(B);
	PlusMoinsEgalCase(A, B);
	int passes = -1;
	int pos = 0;
	while (char* read = str_parse_rl(source, &pos)) {
		CopyBounded(line, read);
		Normalise(line);
		// Counted before the comparison, so a "[PASS0]" line already belongs to pass 0 and can
		// itself be the match. Any line containing "PASS" outside a "#" comment advances the
		// count.
		if (Contains(line, "PASS")) passes++;
		// Only the part left of "=" is compared. This suits section headers; a statement that
		// itself contains "=" cannot match here.
		if (char* eq = std::strchr(line, '=')) *eq = 0;
		if (passes == pass && (Contains(line, A) || Contains(line, B))) return VPLINEINSCRIPT - 1;
	}
	return -1;
}

int LineDebugCompileVP(const char* source, CVertexProgram* program, int line, const char* generated) {
	if (!source || !program || line < 1) return -1;
	if (generated && line > GetNumberLines(generated)) return -1;
	// The section marks are kept for four passes, as many as an effect text can name.
	const int passes = program->pass_count < 0 ? 0 : (program->pass_count > 4 ? 4 : program->pass_count);
	const int at = line - 1;
	int first = 0;
	for (int p = 0; p < passes; p++) {
		const CVertexProgram::PassTextLines& t = program->pass_text_lines[p];
		if (at >= first + t.vertexLines + t.pixelLines) {
			first += t.vertexLines + t.pixelLines;
			continue;
		}
		// The ranges of the pass: its vertex sections in section order, then [SHADER]; the rest is the pass.
		struct Range {
			int first, count;
			const char* header;
		} ranges[VERTEX_SECTION_COUNT + 1];
		const int* marks = program->line_marks[program->technique & 3][p];
		for (int k = 0; k < VERTEX_SECTION_COUNT; k++) {
			// The marks count from the start of the vertex code, and a section ends where the next
			// begins, the last one at vertexCodeLines. Equal neighbouring marks give an empty
			// range that matches nothing.
			const int end = k + 1 < VERTEX_SECTION_COUNT ? marks[k + 1] : t.vertexCodeLines;
			// Relies on the section constants following SECTION_POSITION in the same order as the
			// marks.
			ranges[k] = {first + t.vertexCode + marks[k], end - marks[k], EFFECT_SECTION_HEADERS[SECTION_POSITION + k]};
		}
		ranges[VERTEX_SECTION_COUNT] = {first + t.vertexLines + t.pixelCode,
		                                program->pass_shader[p] ? t.pixelCodeLines : 0,
		                                EFFECT_SECTION_HEADERS[SECTION_SHADER]};
		char pass[32];
		std::snprintf(pass, sizeof pass, "[PASS%d]", p);
		const char* header = pass;
		for (const Range& r : ranges)
			if (at >= r.first && at < r.first + r.count) header = r.header;
		// The same header can occur in several passes, so the search is confined to pass p. The
		// result is -1 when that pass has no such header.
		return LineDebugReadShader2(source, header, p);
	}
	return -1;
}

int GetNumberLines(const char* text) {
	if (!text || !text[0]) return 0;
	int n = 1;
	// A newline at the very end opens no further line: "a\nb" and "a\nb\n" both count 2.
	for (const char* p = text; *p; p++)
		if (*p == '\n' && p[1]) n++;
	return n;
}

// Returns the one-based line, counted from the start of the text, of the first "}" at or after
// offset `from`. Without one it falls back to the total line count.
int GetNumberLinesFrom(const char* text, int from) {
	if (!text) return 0;
	int line = 1;
	for (int i = 0; text[i]; i++) {
		if (i >= from && text[i] == '}') return line;
		if (text[i] == '\n') line++;
	}
	return GetNumberLines(text);
}

// Reads the number after the first "(", as in "(12) : error", which gives 12. A comma ahead of the
// parenthesis, or no number behind it, gives -1.
int LineBug(const char* text) {
	if (!text) return -1;
	const char* open = std::strchr(text, '(');
	const char* comma = std::strchr(text, ',');
	if (!open || (comma && comma < open)) return -1;
	int n = -1;
	if (std::sscanf(open + 1, "%d", &n) != 1) return -1;
	return n;
}

// [SECTION] Messages

int ErrorManagement(CVertexProgram* program, const char* source, char* out) {
	// The message is formatted in full first and then cut, so no statement can run past the caller's buffer.
	std::string message;
	char buffer[2048];
	int line = -1;
	// suppressparameters writes its result to a shared global, so the text is copied into a string
	// of its own.
	auto shortened = [](const char* s) { return std::string(suppressparameters(s)); };
	CVertexProgram& p = *program;
	// The order of the tests is the priority: when several flags are set, only the first that
	// matches is reported. `program` must not be null, while a null source merely makes the line
	// -1.
	if (p.err_semicolon) {
		line = LineDebugReadShader(source, p.error_line);
		std::snprintf(buffer, sizeof buffer, "Semi colon error in braces in line : %d : \"%s\"", line,
		              shortened(p.error_line).c_str());
	} else if (p.err_rep) {
		line = LineDebugReadShader(source, p.rep_line);
		std::snprintf(buffer, sizeof buffer, "Loop rep/endrep error in line : %d : \"%s\"", line, p.rep_line);
	} else if (p.err_parameters) {
		line = LineDebugReadShader(source, p.error_params);
		std::snprintf(buffer, sizeof buffer, "Parameters error in line : %d : \"%s\" %s", line, p.error_params,
		              p.unknown_name);
	} else if (p.err_condition) {
		line = LineDebugReadShader(source, p.error_line);
		std::snprintf(buffer, sizeof buffer, "Incorrect condition error in line : %d : %s", line, p.error_line);
	} else if (p.err_render_state) {
		// The search is for the keyword, so the number is that of the first line containing
		// RENDER_STATE, while the state's name comes from error_rs.
		line = LineDebugReadShader(source, "RENDER_STATE");
		std::snprintf(buffer, sizeof buffer, "Syntax error on '%s' render states in line : %d", p.error_rs, line);
	} else {
		const bool S = p.err_syntax != 0, U = p.err_unknown != 0;
		const char* detail = p.unknown_name;
		// Skipped only when err_unused is set without err_unknown; that case ends in the
		// unused-variable branch, which searches for unused_line instead.
		if (p.err_unknown || !p.err_unused) line = LineDebugReadShader(source, p.error_line);
		// Parentheses are tested before the comma, so an unknown "F(A,B)" is reported as a
		// function and not as a parameter problem.
		if (S && U && (std::strchr(detail, '(') || std::strchr(detail, ')'))) {
			std::snprintf(buffer, sizeof buffer, "Undefined function in line : %d : \"%s\" unknown \"%s\"", line,
			              p.error_line, shortened(detail).c_str());
		} else if (S && U && std::strchr(detail, ',')) {
			std::snprintf(buffer, sizeof buffer, "Problem with parameters in line : %d : \"%s\" unknown \"%s\"", line,
			              p.error_line, detail);
		} else if (S && U) {
			std::snprintf(buffer, sizeof buffer, "Variable undefined in line : %d : \"%s\" unknown \"%s\"", line,
			              p.error_line, detail);
		} else if (U) {
			std::snprintf(buffer, sizeof buffer, "Something undefined in line : %d : \"%s\" unknown \"%s\"", line,
			              p.error_line, detail);
		} else if (p.err_unused) {
			line = LineDebugReadShader(source, p.unused_line);
			std::snprintf(buffer, sizeof buffer, "Deprecated unused variable in line : %d : \"%s\" obsolete : \"%s\"",
			              line, shortened(p.unused_line).c_str(), detail);
		} else if (S) {
			std::snprintf(buffer, sizeof buffer, "Syntax error in line : %d : \"%s\"", line, p.error_line);
		} else {
			std::snprintf(buffer, sizeof buffer, "Syntax error on modifiers in line : %d : \"%s\"", line, p.error_line);
		}
	}
	message = buffer;
	p.error_source_line = line;
	std::snprintf(out, EFFECT_MESSAGE_SIZE, "%s", message.c_str());
	return line;
}

char* addlineinfo(const char* text, int numbered) {
	// Built in a growing string: a generated text may be longer than any fixed buffer.
	std::string result;
	// Null or empty text still yields an allocated empty string; a null result means only that
	// malloc failed.
	if (text && text[0]) {
		int k = 1;
		const char* p = text;
		while (*p) {
			const char* end = std::strchr(p, '\n');
			const size_t n = end ? (size_t)(end - p) : std::strlen(p);
			if (numbered) {
				char number[16];
				std::snprintf(number, sizeof number, k < 10 ? "000%d" : k < 100 ? "00%d" : k < 1000 ? "0%d" : "%d", k);
				result.append(number, 4);
				result += '\t';
			}
			result.append(p, n);
			result += "\r\n";
			k++;
			// A last line without a newline has been written with its CR LF by now. When the text
			// does end in a newline, the loop condition stops instead, and no empty numbered line
			// is added.
			if (!end) break;
			p = end + 1;
		}
	}
	char* copy = static_cast<char*>(std::malloc(result.size() + 1));
	if (!copy) return nullptr;
	std::memcpy(copy, result.c_str(), result.size() + 1);
	return copy;
}
