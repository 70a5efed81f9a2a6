// The statement reader: a function body becomes a list of statements with their blocks, jumps left
// to the compile driver.
//
// Globals: the debug line and function name, the program's statement scratch area. Thread that
// reads the program only.
#include "script/DebugLog.h"
#include "script/ScriptLocal.h"
#include "script/Program.h"
#include "script/Reader.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits a function body into statements and writes them to the program's scratch array, which
// ReadFonctionFromFile then moves into the function. Run takes one statement at a time, the
// pending one first, checks it, and hands it to Classify, or to CloseBlocks at a closing brace. A
// stack of open blocks pairs each header with the closer written later. Opening or closing a block
// reads one statement ahead into pending, which must be used before the file is read again. A
// false result ends the read at once, while some errors are only logged and the statement dropped.
constexpr const char* MSG_SYNTAX = "syntax error...";
constexpr int STATEMENT = 256;

// An open block waiting for its closer. The text is what the closer must carry: the loop variable
// for TYPE_NEXT, the condition for TYPE_ENDWHILE, empty otherwise. single marks a body of one
// statement without braces, which no '}' will close.
struct Block {
	int closing; // TYPE_FINCONDITION, TYPE_NEXT, TYPE_ENDWHILE or TYPE_ENDSWITCH
	std::string text;
	bool single;
};

// Works on its own copy: rs_str_clean edits the characters in place, so the string is cut back to
// the new terminator afterwards. A refused text gives an empty string.
std::string Clean(std::string s) {
	if (!rs_str_clean(s.data())) return std::string();
	s.resize(std::strlen(s.c_str()));
	return s;
}

// from the start of the statement to index to, counting the carriage returns passed
void MoveFromStatementStart(VirtualTextFile* file, int to) {
	// Position and line count go back together; restoring one alone would count the carriage
	// returns of the statement twice or lose them.
	file->position = file->lineStart;
	file->lineCounter = file->savedLineCounter;
	for (; file->position < to && file->position < file->length; file->position++)
		if (file->text[file->position] == '\r') file->lineCounter++;
}

class StatementReader {
public:
	StatementReader(Fonction* f, VirtualTextFile* file) : f(f), file(file) {}
	bool Run();

private:
	Fonction* f;
	VirtualTextFile* file;
	// Innermost block last.
	std::vector<Block> blocks;
	bool hasPending = false;
	std::string pending;
	// The last statement taken. Run stops when it is a closing brace and no block is open, so code
	// that has already used up such a brace must clear it.
	std::string previous;

	// No bounds check: k must lie inside the scratch area.
	OperationScaned* At(int k) { return &f->program->statementScratch[k]; }
	// The texts are copied, so callers keep and free their own; the copies go with the statement.
	void Add(int kind, const char* first, const char* second, const char* third, const char* fourth = nullptr) {
		f->AddOperation2(kind, ScriptStrDup(first), ScriptStrDup(second), ScriptStrDup(third), ScriptStrDup(fourth));
	}
	void CloseTop() {
		// A copy, because pop_back destroys the element that a reference would name.
		const Block b = blocks.back();
		// Taken before the pop, so the outermost block has depth 1.
		const int depth = (int)blocks.size();
		blocks.pop_back();
		const int before = f->statementCount;
		if (b.closing == TYPE_FINCONDITION)
			Add(TYPE_FINCONDITION, nullptr, nullptr, nullptr);
		else if (b.closing == TYPE_ENDSWITCH)
			Add(TYPE_ENDSWITCH, nullptr, nullptr, nullptr);
		else
			Add(b.closing, nullptr, b.text.c_str(), nullptr);
		// The depth and flag are written only when a statement was really added; otherwise the
		// slot at before does not hold this closer.
		if (f->statementCount > before) {
			At(before)->blockDepth = (uint8_t)depth;
			At(before)->singleFlag = b.single ? 1 : 0;
		}
	}
	// Called after a simple statement: in "if (a) while (b) x=1;" the assignment ends both the
	// while and the if. It stops at the first braced block, which waits for its '}'.
	void CloseSingles() {
		while (!blocks.empty() && blocks.back().single) CloseTop();
	}
	bool Fail(const char* message, const char* context) {
		AddDebug(message, context);
		return false;
	}
	bool ReadPending() {
		char buf[STATEMENT];
		rs_next(file, ';', buf, sizeof buf);
		pending = buf;
		hasPending = true;
		return true;
	}
	bool OpenBlock(int closing, const std::string& text, const std::string& context);
	bool CloseBlocks();
	bool Else(const std::string& text);
	void RecursionTest(const std::string& text, bool assignment);
	bool Classify(const std::string& text);
	bool LocalStruct(const std::string& text);
};

// Called after the header statement was added. It moves the file to the start of the body, reads
// the first body statement into pending, and pushes the block that will write the closer.
bool StatementReader::OpenBlock(int closing, const std::string& text, const std::string& context) {
	const int shape = rs_single_op_following(file);
	if (shape < 0) return Fail(MSG_SYNTAX, context.c_str());
	if (shape == 1) {
		if (!rs_seek_end_condition(file)) return Fail(MSG_SYNTAX, context.c_str());
	} else {
		// A brace counts only outside parentheses, so one inside the header's argument is passed
		// over.
		int depth = 0, at = -1;
		for (int i = file->lineStart; i < file->length && at < 0; i++) {
			const char c = file->text[i];
			if (c == '(')
				depth++;
			else if (c == ')')
				depth--;
			else if (depth <= 0 && c == '{')
				at = i;
		}
		if (at < 0) return Fail(MSG_SYNTAX, context.c_str());
		// Goes back to the header's start and stops just after the brace, so that the text behind
		// it is read as a statement of its own.
		MoveFromStatementStart(file, at + 1);
	}
	ReadPending();
	blocks.push_back({closing, text, shape == 1});
	return true;
}

bool StatementReader::CloseBlocks() {
	for (;;) {
		CloseTop();
		// The braced block may itself be the one statement of outer blocks: in "if (a) while (b) {
		// ... }" the '}' ends the if as well.
		CloseSingles();
		// past the '}' of the statement
		int at = -1;
		for (int i = file->lineStart; i < file->length; i++)
			if (file->text[i] == '}') {
				at = i;
				break;
			}
		if (at < 0) return Fail(MSG_SYNTAX, "}");
		MoveFromStatementStart(file, at + 1);
		char buf[STATEMENT];
		rs_next(file, ';', buf, sizeof buf);
		const std::string next = WithoutComment(buf);
		// Another closing brace is handled here while blocks remain. The brace of the function
		// body itself is left in pending for Run, which ends on it.
		if (rs_str_is_end(next.c_str()) && !blocks.empty()) continue;
		pending = next;
		hasPending = true;
		// previous still holds the brace just handled; with no block left, Run would take it for
		// the end of the body.
		previous.clear();
		return true;
	}
}

bool StatementReader::Else(const std::string& text) {
	const int n = f->statementCount;
	// The if was already closed when its body ended, so its closer must be the last statement
	// written; the else takes that closer over.
	if (n < 1 || At(n - 1)->statementKind != TYPE_FINCONDITION) return Fail("no if matching else...", text.c_str());
	auto singleFin = [&](int k) { return k >= 0 && At(k)->statementKind == TYPE_FINCONDITION && At(k)->singleFlag; };
	int chosen = n - 1;
	// Single blocks close innermost first, so the earliest closer of the run belongs to the
	// nearest if. For "if (a) if (b) x=1; else x=2;" statements 3 and 4 are the closers of b and
	// a: n is 5 and chosen becomes 3.
	if (At(n - 1)->singleFlag && singleFin(n - 2)) {
		chosen = n - 2;
		while (singleFin(chosen - 1)) chosen--;
	}
	// Outer ifs closed too early are opened again, outermost first, so the stack regains its
	// order. In the example the closer of a, at 4, is dropped and written again after the else's
	// statement.
	for (int k = n - 1; k > chosen; k--)
		if (At(k)->statementKind == TYPE_FINCONDITION) blocks.push_back({TYPE_FINCONDITION, std::string(), true});
	for (int k = chosen + 1; k < n; k++) At(k)->release();
	At(chosen)->statementKind = TYPE_ELSE;
	// Cuts the list just after the new TYPE_ELSE; the slots behind it were released above and will
	// be reused.
	f->statementCount = chosen + 1;
	const int shape = rs_single_op_following(file);
	if (shape < 0) return Fail(MSG_SYNTAX, text.c_str());
	if (shape == 1) {
		if (!rs_seek_end_else(file)) return Fail(MSG_SYNTAX, text.c_str());
		ReadPending();
		// An else block ends with TYPE_FINCONDITION too, as an if block does.
		blocks.push_back({TYPE_FINCONDITION, std::string(), true});
		return true;
	}
	return OpenBlock(TYPE_FINCONDITION, std::string(), text);
}

// Sets the recursive flag when the function's own name followed by '(' starts the text or comes
// after an operator, bracket or blank. For a function sum, "x=sum(2)" counts but "mysum(2)" does
// not, since 'y' is not in the list. The flag is never cleared here.
void StatementReader::RecursionTest(const std::string& text, bool assignment) {
	if (!f->name || !f->name[0]) return;
	const std::string call = std::string(f->name) + "(";
	const char* before = assignment ? "=+-/*%|^<>!\t()~ " : "=+-/*%|^<>!\t() ";
	for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1))
		if (at == 0 || std::strchr(before, text[at - 1])) {
			f->recursive = 1;
			return;
		}
}

// Works backwards from the semicolon: "struct Point p[4];" gives the name p, the size 4 and the
// type Point. Without a readable number in brackets the size stays 1. A repeated name ends the
// read, whereas an unknown structure or a full variable table is logged and reading goes on.
bool StatementReader::LocalStruct(const std::string& text) {
	const size_t semi = text.find(';');
	if (semi == std::string::npos) return Fail("structure definition inside function...", text.c_str());
	size_t start = semi;
	while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '*' && text[start - 1] != '=') start--;
	std::string name = text.substr(start, semi - start);
	int size = 1;
	const size_t open = name.find('[');
	if (open != std::string::npos) {
		std::sscanf(name.c_str() + open + 1, "%d", &size);
		name.resize(open);
	}
	name = Clean(name);
	size_t end = start;
	while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) end--;
	size_t tstart = end;
	while (tstart > 0 && text[tstart - 1] != ' ' && text[tstart - 1] != '\t') tstart--;
	const std::string type = text.substr(tstart, end - tstart);
	for (int k = 0; k < f->localCount; k++)
		if (f->locals[k].name && name == f->locals[k].name) return Fail("redefinition of variable", name.c_str());
	for (int k = 0; f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES; k++)
		if (f->globals[k].name && name == f->globals[k].name)
			return Fail("redefinition of variable (conflict)", name.c_str());
	if (f->program->FindStructure(type.c_str()) < 0) {
		AddDebug2("definition syntax error...", text.c_str());
		return true;
	}
	if (f->localCount >= SCRIPT_MAX_VARIABLES) {
		AddDebug(MSG_MAX_VARIABLES, name.c_str());
		return true;
	}
	if (!f->NewStruct(ScriptStrDup(name.c_str()), type.c_str(), size))
		return Fail("error defining struct array...", text.c_str());
	return true;
}

// Tries the forms in order, and the first match decides. True means go on, even where a bad
// statement was only logged; false ends the whole read.
bool StatementReader::Classify(const std::string& text) {
	const char* t = text.c_str();
	if (rs_str_matchg(t, "switch ")) {
		const char* inside = rs_str_parentheses_return_str2(t);
		if (!inside) {
			AddDebug("bad argument...", t);
			return true;
		}
		const std::string value = Clean(inside);
		Add(TYPE_SWITCH, nullptr, value.c_str(), nullptr);
		return OpenBlock(TYPE_ENDSWITCH, std::string(), text);
	}
	if (rs_str_matchg(t, "case ")) {
		const size_t colon = text.rfind(':');
		if (colon == std::string::npos) {
			AddDebug(MSG_SYNTAX, t);
			return true;
		}
		// Walks back from the last colon to a blank, '*' or '=', so "case 3:" gives 3. A case
		// pushes no block; the closer of the switch covers it.
		size_t start = colon;
		while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '*' && text[start - 1] != '=') start--;
		std::string value = text.substr(start, colon - start);
		value = Clean(value.substr(0, value.find(':')));
		Add(TYPE_CASE, nullptr, value.c_str(), nullptr);
		return true;
	}
	if (rs_str_matchg(t, "break;")) {
		Add(TYPE_BREAK, nullptr, nullptr, nullptr);
		return true;
	}
	if (rs_str_matchg(t, "for ") || rs_str_matchg(t, "for(")) {
		const char* inside = rs_str_parentheses_return_str2(t);
		char *variable, *initial, *condition, *step;
		if (!inside || !rs_scan_fornext(Clean(inside).c_str(), &variable, &initial, &condition, &step))
			return Fail(MSG_SYNTAX, t);
		Add(TYPE_FOR, step, variable, initial, condition);
		// Kept before the scanned strings are deleted, because the TYPE_NEXT closer needs the
		// variable later.
		const std::string loopVariable = variable;
		delete[] variable;
		delete[] initial;
		delete[] condition;
		delete[] step;
		return OpenBlock(TYPE_NEXT, loopVariable, text);
	}
	if (rs_str_matchg(t, "while")) {
		const char* inside = rs_str_parentheses_return_str2(t);
		if (!inside) return Fail(MSG_SYNTAX, t);
		const std::string condition = Clean(inside);
		Add(TYPE_WHILE, nullptr, condition.c_str(), nullptr);
		return OpenBlock(TYPE_ENDWHILE, condition, text);
	}
	if (rs_str_matchg(t, "else")) return Else(text);
	if (rs_str_matchg(t, "if ")) {
		const char* inside = rs_str_parentheses_return_str2(t);
		if (!inside) return Fail(MSG_SYNTAX, t);
		const std::string raw = inside;
		RecursionTest(raw, false);
		Add(TYPE_CONDITION, nullptr, Clean(raw).c_str(), nullptr);
		return OpenBlock(TYPE_FINCONDITION, std::string(), text);
	}
	if (rs_str_matchg(t, "return")) {
		if (f->parallel) return Fail("parallels can not return a value", t);
		std::string r = text.substr(0, text.find(';'));
		// Skips the six letters and one separator: "return x+1" gives "x+1". A bare "return" has
		// only 6 characters, fails the length test and gives an empty expression.
		const size_t at = r.find("return");
		// without its spaces, as every other statement's expression: the coder reads none
		const std::string expression = at + 7 <= r.size() ? Clean(r.substr(at + 7)) : std::string();
		RecursionTest(expression, false);
		Add(TYPE_RETOUR, nullptr, nullptr, expression.c_str());
		CloseSingles();
		return true;
	}
	const int op = rs_str_test_operateur(t);
	if (rs_str_char_gui(t, '(') >= 0 && op < 0) {
		if (!std::strchr(t, ';')) {
			AddDebug2("missing semicolon...", t);
			return false;
		}
		if (f->name && f->name[0] && std::strstr(t, f->name)) f->recursive = 1;
		Add(TYPE_ACTION, nullptr, t, nullptr);
		CloseSingles();
		return true;
	}
	if (Definition(t)) {
		rs_function_get_def(file, f);
		previous.clear();
		return true;
	}
	if (op >= 0) {
		RecursionTest(text, true);
		const std::string c = Clean(text);
		// The order matters: "a+=b" also contains "=", so the two-character operators are searched
		// first.
		const char* ops[] = {"++", "--", "+=", "-=", "*=", "/=", "=", "~"};
		const char* chosen = "=";
		for (const char* o : ops)
			if (c.find(o) != std::string::npos) {
				chosen = o;
				break;
			}
		// A statement whose chosen operator is "~" writes nothing here, but still ends the single
		// blocks around it.
		if (std::strcmp(chosen, "~") != 0) {
			char* left = rs_str_return_operator_left(c.c_str());
			const bool unary = !std::strcmp(chosen, "++") || !std::strcmp(chosen, "--");
			char* right = unary ? nullptr : rs_str_return_operator_right(c.c_str());
			if (!left || (!unary && !right)) {
				delete[] left;
				delete[] right;
				return Fail("expression too long...", t);
			}
			Add(TYPE_OPERATION, left, chosen, unary ? "" : right);
			delete[] left;
			delete[] right;
		}
		CloseSingles();
		return true;
	}
	if (std::strstr(t, "struct")) return LocalStruct(text);
	// Blank text, lone braces and an empty statement are accepted without writing anything.
	if (rs_str_text_void(t) || std::strpbrk(t, "{}") || text == ";") return true;
	AddDebug2("definition syntax error...", t);
	return true;
}

bool StatementReader::Run() {
	char buf[STATEMENT];
	// statements start on the line after the one that opens the body
	for (;;) {
		if (!file->GetS(buf, sizeof buf)) break;
		if (rs_str_is_begin(buf)) break;
	}
	for (;;) {
		// Running out of text with nothing pending fails the read; this also catches a file in
		// which no opening line was found above.
		if (!hasPending && file->position >= file->length) return Fail(MSG_SYNTAX, "");
		if (blocks.empty() && rs_str_is_end(previous.c_str())) break;
		std::string text;
		if (hasPending) {
			text = pending;
			hasPending = false;
		} else {
			SetLineDebug(file->lineCounter);
			rs_next(file, ';', buf, sizeof buf);
			text = buf;
		}
		text = WithoutComment(text);
		previous = text;
		if (const char* m = BalanceMessage(BadUseFunction(text.c_str()))) return Fail(m, "");
		if (IsAFonctionDefined(text.c_str())) return Fail("brace missing ???", text.c_str());
		// With no block open, the brace goes on to Classify and the next turn of the loop ends the
		// body.
		if (!blocks.empty() && rs_str_is_end(text.c_str())) {
			if (!CloseBlocks()) return false;
			continue;
		}
		if (!Classify(text)) return false;
	}
	return true;
}

} // namespace

// Prepares the locals and the scratch area, binds the parameters, runs the reader and takes over
// the result. On failure the statements read so far stay in the scratch area, and the next read
// releases them.
bool Fonction::ReadFonctionFromFile(VirtualTextFile* file, const char* parameters) {
	if (!program) return false;
	if (!locals) {
		const int cap = program->localCapacity > SCRIPT_MAX_VARIABLES ? program->localCapacity : SCRIPT_MAX_VARIABLES;
		locals = static_cast<Variable*>(std::calloc((size_t)cap, sizeof(Variable)));
		for (int k = 0; k < cap; k++) InitEmptyVariable(&locals[k]);
	}
	if (!program->statementScratch)
		program->statementScratch =
		    static_cast<OperationScaned*>(std::calloc(SCRIPT_MAX_STATEMENTS, sizeof(OperationScaned)));
	// what a failed read left behind is freed before the scratch area is cleared
	if (!program->statementScratch) return false;
	const int used = program->statementScratchUsed;
	for (int k = 0; k < used; k++) program->statementScratch[k].release();
	std::memset(static_cast<void*>(program->statementScratch), 0, (size_t)used * sizeof(OperationScaned));
	program->statementScratchUsed = 0;
	SetFnDebug(name);
	if (parameters && parameters[0]) {
		if (!TraitementDefinitionDeParametres(this, parameters)) {
			AddDebug("error defining function...", name);
			return false;
		}
	} else
		paramCount = 0;
	// Must be zero before the reader starts, because new statements are placed and looked up in
	// the scratch area by this count.
	statementCount = 0;
	StatementReader reader(this, file);
	if (!reader.Run()) return false;
	if (statementCount > 0 && !statements) {
		// Sized to the statements actually read. The copy is shallow, so the text pointers move
		// with it, and the scratch slots are zeroed so that the next read's release cannot free
		// them again.
		statements = static_cast<OperationScaned*>(std::malloc((size_t)statementCount * sizeof(OperationScaned)));
		std::memcpy(static_cast<void*>(statements), program->statementScratch,
		            (size_t)statementCount * sizeof(OperationScaned));
		// the texts now belong to the function
		std::memset(static_cast<void*>(program->statementScratch), 0, (size_t)statementCount * sizeof(OperationScaned));
	}
	// A function that calls itself gets its first save level here; if that cannot be reserved, the
	// read fails although the statements are already in place.
	if (recursive) {
		saveDepth = 0;
		if (!ReserveRecursionLevel(0)) return false;
	}
	return true;
}
