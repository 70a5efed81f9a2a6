// The program reader: directives, comments, structure definitions, global structure variables,
// global declarations and function definitions of a program text.
//
// Globals: the string pool, the debug line and function name, methodGetDataInclude. Thread that
// reads the program only.
#include "script/ConstExpr.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/Reader.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* MSG_DEFINITION = "definition syntax error...";
// Run and Include must read with the same size: Include reads the directive again into a buffer of
// this length and uses the result as the text to replace.
constexpr int LINE = 256;
// Same size as the block that the include hook in Reader.h is told it may fill; changing one alone
// breaks that agreement.
constexpr int INCLUDE_TEXT = 16384;

// The cleaning routine edits the characters in place and does not change the string's own length,
// so the string is cut at the new end mark afterwards. A refused text gives an empty string, which
// callers treat as a missing name.
std::string Clean(std::string s) {
	if (!rs_str_clean(s.data())) return std::string();
	s.resize(std::strlen(s.c_str()));
	return s;
}

// the word that ends at end, after the nearest blank, '*' or '='
std::string WordEndingAt(const std::string& s, size_t end) {
	// Walks back from end to the nearest stop character. In "Point p[4];" with end at the ';' (10)
	// it stops after the blank and gives "p[4]". A tab is not a stop character here.
	size_t start = end;
	while (start > 0 && s[start - 1] != ' ' && s[start - 1] != '*' && s[start - 1] != '=') start--;
	return s.substr(start, end - start);
}

bool HasWord(const std::string& head, const char* word) {
	return head.find(word) != std::string::npos;
}

// Run reads one line at a time and hands it to one handler. A handler that returns false stops the
// reading at once; one that reports a message and returns true lets the reader go on, so that
// later errors are reported too. The handlers move the shared file position themselves when a
// definition covers several lines.
class ProgramReader {
public:
	ProgramReader(Program* p, VirtualTextFile* f) : p(p), file(f) {}
	bool Run();

private:
	Program* p;
	VirtualTextFile* file;
	// The last line handled, without its comment. Run tests it for the end mark before it reads
	// another line.
	std::string previous;

	void Include(const std::string& line);
	void Define(const std::string& line);
	bool Structure(const std::string& line);
	bool StructureVariable(const std::string& line);
	bool Function(const std::string& line);
};

// Puts the included text in place of the directive inside the file text instead of reading it
// separately, so included lines pass through Run like any others. On failure the position stays
// after the directive and reading goes on.
void ProgramReader::Include(const std::string& line) {
	const char* name = rs_str_return_guillemet(line.c_str());
	const std::string file_name = name ? name : "";
	std::unique_ptr<char[]> text(new char[INCLUDE_TEXT]());
	if (!name || !methodGetDataInclude || !methodGetDataInclude(file_name.c_str(), text.get())) {
		AddDebug("Error include file", file_name.c_str());
		return;
	}
	// The hook may have filled the whole block, so the last byte is forced to be an end mark.
	text[INCLUDE_TEXT - 1] = 0;
	// the line itself (as read, from its start) and every identical line further on
	file->position = file->lineStart;
	file->lineCounter = file->savedLineCounter;
	char raw[LINE];
	const int start = file->position;
	// The line received from Run has lost its comment. It is read again from the file because
	// Replace has to find the text exactly as it stands there.
	file->GetS(raw, sizeof raw);
	// GetS has moved past the line, so position and counter go back once more before the
	// replacement.
	file->position = start;
	file->lineCounter = file->savedLineCounter;
	file->Replace(raw, text.get());
}

// Splits the rest of the line into a name and a value, then replaces the name in the file text
// itself. "#define N 4 + 1" gives the name "N" and the value "4 + 1", since the value keeps its
// inner blanks.
void ProgramReader::Define(const std::string& line) {
	const size_t at = line.find("#define");
	std::string rest = line.substr(at + 7);
	bool faulty = rest.empty() || (rest[0] != ' ' && rest[0] != '\t');
	size_t s = 0;
	while (s < rest.size() && (rest[s] == ' ' || rest[s] == '\t')) s++;
	size_t e = s;
	while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t') e++;
	const std::string name = rest.substr(s, e - s);
	while (e < rest.size() && (rest[e] == ' ' || rest[e] == '\t')) e++;
	const std::string value = rest.substr(e);
	if (value.empty()) faulty = true;
	if (faulty) AddDebug("error in define", "");
	// Runs even after the message above; only an empty name is left out, as there would be nothing
	// to search for.
	if (!name.empty()) file->Replace(name.c_str(), value.c_str());
}

// Reads a definition into the next table entry. structCount grows only after a successful read,
// and a failed entry is freed. The result is true in every case, so a bad structure does not stop
// the reader.
bool ProgramReader::Structure(const std::string& line) {
	const size_t at = line.find("struct");
	const std::string name = Clean(line.substr(at + 6));
	UDStructure* s = p->NextStructure();
	if (!s) {
		// a definition past the table is read into a scratch record and dropped, so that its field
		// lines are not taken for program lines
		std::unique_ptr<UDStructure> scratch(new UDStructure());
		std::memset(static_cast<void*>(scratch.get()), 0, sizeof(UDStructure));
		scratch->ReadStructureFromFile(name.c_str(), file, p);
		scratch->Free();
		return true;
	}
	if (s->ReadStructureFromFile(name.c_str(), file, p))
		p->structCount++;
	else
		s->Free();
	return true;
}

// Declares a global variable or array of a known structure type. For "Point p[4];" the word before
// the ';' is "p[4]", the name is "p", the type is "Point" and the size is 4. Run has already seen
// a ';' in the line.
bool ProgramReader::StructureVariable(const std::string& line) {
	const size_t semi = line.find(';');
	std::string word = WordEndingAt(line, semi);
	std::string name = word.substr(0, word.find('['));
	name = Clean(name);
	// Without brackets the variable has one element, and so it does with empty brackets.
	int first = 1, second = 0;
	bool hasSecond = false;
	const char* inner = rs_str_return_crochets(line.c_str());
	if (inner) {
		const std::string t = Clean(inner);
		const bool valid = validdefarray(t.c_str());
		// Zero marks a size that could not be read, so an invalid text fails the range test below.
		first = 0;
		if (valid && !t.empty())
			std::sscanf(t.c_str(), "%d", &first);
		else if (valid)
			first = 1;
		const char* inner2 = rs_str_return_crochets_dim2(line.c_str());
		if (inner2) {
			hasSecond = true;
			const std::string t2 = Clean(inner2);
			if (validdefarray(t2.c_str()) && !t2.empty()) std::sscanf(t2.c_str(), "%d", &second);
		} else if (valid && t.find_first_of("+-*/") != std::string::npos)
			first = evalueexpressionsimple(t.c_str(), 0, (int)t.size());
	}
	// Both dimensions must be at least 1; the second counts only when it was written.
	if (first < 1 || (hasSecond && second < 1)) {
		AddDebug("error defining struct array...", line.c_str());
		return false;
	}
	for (int k = 0; k < p->globalCount; k++)
		if (p->globals[k].name && name == p->globals[k].name) {
			AddDebug("redefinition of global variable", name.c_str());
			return false;
		}
	// the type is the word right before the variable's name
	const size_t nameStart = semi - word.size();
	size_t end = nameStart;
	while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
	size_t start = end;
	while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t') start--;
	const std::string type = line.substr(start, end - start);
	const int index = p->FindStructure(type.c_str());
	// An unknown type is reported but reading goes on, unlike a bad size or a repeated name, which
	// end it.
	if (index < 0 || type == "struct") {
		AddDebug(MSG_DEFINITION, line.c_str());
		return true;
	}
	if (p->globalCount >= SCRIPT_MAX_VARIABLES) {
		AddDebug(MSG_MAX_VARIABLES, name.c_str());
		return true;
	}
	Variable* v = hasSecond ? p->NewStruct1(name.c_str(), type.c_str(), first, second)
	                        : p->NewStruct(name.c_str(), type.c_str(), first);
	if (!v) {
		AddDebug("error defining struct array...", line.c_str());
		return false;
	}
	return true;
}

// Reads a function head, finds or creates its Fonction, links it to the program's tables and then
// lets it read its own body from the file.
bool ProgramReader::Function(const std::string& line) {
	if (!rs_str_parentheses_return_str3(line.c_str()) && rs_str_parentheses_return_str2(line.c_str())) {
		AddDebug("error function definition...", line.c_str());
		return true;
	}
	const char* inside = rs_str_parentheses_return_str2(line.c_str());
	const std::string parameters = inside ? inside : "";
	const size_t paren = line.rfind('(');
	const std::string name = Clean(WordEndingAt(line, paren));
	// The return type is searched only in the text before the name, so "void printer()" is not
	// taken for an int function because of its name.
	const std::string head = line.substr(0, paren - WordEndingAt(line, paren).size());
	// 0 stands for void and parallel, 1 for int and float; -1 means no known type was found and
	// the line is refused.
	int returnKind = -1;
	bool parallel = false;
	if (HasWord(head, "void")) returnKind = 0;
	if (HasWord(head, "int") || HasWord(head, "float")) returnKind = 1;
	if (HasWord(head, "parallel")) {
		returnKind = 0;
		parallel = true;
	}
	if (returnKind < 0 || name.empty()) {
		AddDebug("error definition function...", line.c_str());
		return true;
	}
	if (parallel && !Clean(parameters).empty()) AddDebug("parallels can not have parameters...", line.c_str());
	Fonction* f = nullptr;
	// The three entry functions have their own pointers in the program; other names go to the
	// annex list.
	Fonction** entry = name == "LOOP" ? &p->LOOP : name == "OPEN" ? &p->OPEN : name == "CLOSE" ? &p->CLOSE : nullptr;
	if (entry) {
		// A later definition of an entry function replaces the earlier one, whose trees and
		// contents are released before the object is deleted.
		if (*entry) {
			(*entry)->FreeOperationTrees();
			(*entry)->Release();
			delete *entry;
		}
		f = *entry = new Fonction();
		f->InitName(name.c_str());
		f->returnKind = returnKind;
	} else {
		f = p->CreateFAnnexes(name.c_str(), returnKind);
		if (!f) return false;
	}
	f->program = p;
	f->structDefs = p->structDefs;
	// The structure count is shared by pointer and follows later definitions, while globalCount is
	// copied below. Globals declared after this function reach it only when Prepare binds the
	// functions again.
	f->structCount = &p->structCount;
	f->globals = p->globals;
	f->globalCount = p->globalCount;
	f->functionTable = p->functionTable;
	f->parallel = parallel ? 1 : 0;
	// Entry functions get null instead of a parameter text.
	const bool ok = f->ReadFonctionFromFile(file, entry ? nullptr : parameters.c_str());
	// Messages after the body belong to the program level again.
	SetFnDebug(const_cast<char*>("main code"));
	return ok;
}

bool ProgramReader::Run() {
	InitTabStrings();
	if (!p->statementScratch)
		p->statementScratch =
		    static_cast<OperationScaned*>(std::calloc(SCRIPT_MAX_STATEMENTS, sizeof(OperationScaned)));
	char buf[LINE];
	for (;;) {
		// Everything before the line with the begin mark is skipped.
		if (!file->GetS(buf, sizeof buf)) break;
		if (rs_str_is_begin(buf)) break;
	}
	previous = buf;
	bool ok = true;
	while (ok) {
		if (file->position >= file->length || rs_str_is_end(previous.c_str())) break;
		// Start and line number of the current line are kept because Include and the statement
		// scanners go back to them.
		file->lineStart = file->position;
		file->savedLineCounter = file->lineCounter;
		if (!file->GetS(buf, sizeof buf)) break;
		std::string line = buf;
		const bool directive = line.find("#define") != std::string::npos || line.find("#include") != std::string::npos;
		// On directive lines '#' must not start a comment, or the directive itself would be cut
		// away.
		line = WithoutComment(line, !directive);
		previous = line;
		position_in_script_debug = file->lineCounter - 1;
		// An unbalanced line ends the reading at once.
		if (const char* m = BalanceMessage(BadUseFunction(line.c_str()))) {
			AddDebug(m, "");
			ok = false;
			break;
		}
		if (line.find("#include") != std::string::npos)
			Include(line);
		else if (line.find("#define") != std::string::npos)
			Define(line);
		else if (line.find("struct") != std::string::npos && !std::strpbrk(line.c_str(), "()")) {
			// A ';' tells a variable of a structure type from the start of a structure definition.
			if (rs_str_char_gui(line.c_str(), ';') < 0)
				Structure(line);
			else
				ok = StructureVariable(line);
		} else if (rs_str_char_gui(line.c_str(), '(') >= 0) {
			ok = Function(line);
		} else if (Definition(line.c_str())) {
			rs_program_get_def(file, p);
			previous.clear();
		} else if (!(rs_str_text_void(line.c_str()) || std::strpbrk(line.c_str(), "{}") || line == ";"))
			AddDebug(MSG_DEFINITION, line.c_str());
	}
	// The scratch area is kept, cleared, for the next read: only what this one handed out is freed.
	for (int k = 0; k < p->statementScratchUsed; k++) p->statementScratch[k].release();
	if (p->statementScratch)
		std::memset(static_cast<void*>(p->statementScratch), 0,
		            (size_t)p->statementScratchUsed * sizeof(OperationScaned));
	p->statementScratchUsed = 0;
	// Reading may have reached the end with messages on the way, so an empty debug list is
	// required as well.
	return ok && list_debug_strings.nb == 0;
}

} // namespace

bool Program::ReadProgramFromFile(VirtualTextFile* file) {
	ProgramReader reader(this, file);
	return reader.Run();
}
