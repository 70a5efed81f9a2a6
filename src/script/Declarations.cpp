// Variable declarations of the built-in types, local (rs_function_get_def) and global
// (rs_program_get_def): dimensions, lists, initial values and the assignment statements that stand
// for initial values that are not literals.
//
// Globals: the debug line and the rs_str_ static results. Thread that reads the program only.
#include "script/ConstExpr.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/Reader.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* MSG_ARRAY = "error defining array...";
constexpr const char* MSG_DEFINITION = "error in definition...";
constexpr const char* MSG_SEMICOLON = "missing semicolon...";

// A plain substring search over the whole line. The callers put the blank after the type word into
// the search text, which is what keeps "int " from matching "integer".
bool Has(const std::string& line, const char* word) {
	return line.find(word) != std::string::npos;
}

// index of the first c outside double quotes (a backslash-quote pair passed over); npos without one
size_t FindOutside(const std::string& s, char c, size_t from = 0) {
	// The quote state starts as closed, so from must itself lie outside a string. List keeps to
	// this for locals by restarting just after a comma that was found outside quotes.
	bool q = false;
	for (size_t i = from; i < s.size(); i++) {
		if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
			i++;
			continue;
		}
		if (s[i] == '"')
			q = !q;
		else if (!q && s[i] == c)
			return i;
	}
	return std::string::npos;
}

// rs_str_clean works in place on the buffer and the std::string does not notice, so the length is
// pulled in to the new terminator afterwards. A false result from rs_str_clean gives the empty
// string.
std::string Cleaned(std::string s) {
	if (!rs_str_clean(s.data())) return std::string();
	s.resize(std::strlen(s.c_str()));
	return s;
}

// The word that ends at `end`: after the last blank or '*' before it, or from the start.
std::string WordBefore(const std::string& s, size_t end) {
	while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) end--;
	// In "float x = 2" with end at the '=' (index 8), the blank before it is passed over, end
	// becomes 7, and start walks back to 6, which gives "x". With "char *s" the walk stops at the
	// '*' and gives "s".
	size_t start = end;
	while (start > 0 && s[start - 1] != ' ' && s[start - 1] != '*') start--;
	return Cleaned(s.substr(start, end - start));
}

// A character literal: the character after the first apostrophe. False when the apostrophe is never
// closed.
bool CharLiteral(const std::string& text, int* value) {
	const size_t a = text.find('\'');
	if (a == std::string::npos || a + 1 >= text.size()) return false;
	// The search for the closing apostrophe starts two places on, so the character itself may be
	// an apostrophe: ''' gives 39, while '' is refused. 'A' gives 65.
	if (text.find('\'', a + 2) == std::string::npos) return false;
	*value = (unsigned char)text[a + 1];
	return true;
}

// Looks at characters, not at the form of the number. Empty text passes. A plus sign, a blank, the
// exponent of 1e5 or the suffix of 2.0f does not, and callers then treat a local's text as an
// expression.
bool OnlyNumberChars(const std::string& t) {
	for (char c : t)
		if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
	return true;
}

// Who owns the variables: a function (locals) or the program (globals).
struct Owner {
	// One of f and p is set and the other stays null. local() tests f, and every method that is
	// not local goes straight to p, so an Owner with neither set must not be used.
	Fonction* f = nullptr;
	Program* p = nullptr;
	bool local() const { return f != nullptr; }

	void Log(const char* message, const char* context) const {
		if (local())
			AddDebug(message, context);
		else
			AddDebug2(message, context);
	}
	// Reports the clash itself, so callers just stop on true. A local is checked against the
	// function's locals and then against the globals it sees, which means that a local cannot hide
	// a global of the same name.
	bool Redefined(const std::string& name) const {
		if (local()) {
			for (int k = 0; f->locals && k < f->localCount; k++)
				if (f->locals[k].name && name == f->locals[k].name) {
					AddDebug("redefinition of variable", name.c_str());
					return true;
				}
			for (int k = 0; f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES; k++)
				if (f->globals[k].name && name == f->globals[k].name) {
					AddDebug("redefinition of variable (conflict)", name.c_str());
					return true;
				}
			return false;
		}
		for (int k = 0; k < p->globalCount; k++)
			if (p->globals[k].name && name == p->globals[k].name) {
				AddDebug2("redefinition of global variable", name.c_str());
				return true;
			}
		return false;
	}
	// The name goes in as a new copy that is not freed here. A null result means that the variable
	// was refused, and Create turns it into failed.
	Variable* Plain(const std::string& name, int kind) const {
		char* n = ScriptStrDup(name.c_str());
		return local() ? f->NewVar(n, kind) : p->NewVarGlobale(n, kind);
	}
	Variable* Array(const std::string& name, int kind, int first, int second) const {
		char* n = ScriptStrDup(name.c_str());
		return local() ? f->NewVar1(n, kind, first, second) : p->NewVarGlobale1(n, kind, first, second);
	}
	// The function's calls get a copy of the name, the program's calls get the text itself.
	// Without an array, first still has its starting value 1.
	Variable* Struct(const std::string& name, const char* structure, int first, int second, bool array) const {
		if (local()) {
			char* n = ScriptStrDup(name.c_str());
			return array ? f->NewStruct1(n, structure, first, second) : f->NewStruct(n, structure, first);
		}
		return array ? p->NewStruct1(name.c_str(), structure, first, second)
		             : p->NewStruct(name.c_str(), structure, first);
	}
};

// The state of one statement. Get runs Read and Dimensions, then List or Single. Those call Create
// for each name, and Create leaves the new variable in last and the way to read its value in
// initKind.
struct Declaration {
	Owner owner;
	VirtualTextFile* file = nullptr;
	std::string raw;  // the line as read (string initialisers come from it)
	std::string line; // normalised, comment cut
	std::string context;
	bool array = false;
	int first = 1, second = 1;
	// Selects the branch of InitialValue: 1 int or float, 3 vector, 4 pixel, -2 string. The values
	// 0 and -1 (matrix) match no branch, so no value is read for them.
	int initKind = 0;
	// Set for "char name[n]", whose buffer is made in Create. Single then skips the initial value.
	bool charBuffer = false;
	bool failed = false; // a limit or size refusal: nothing further is stored
	// The variable created most recently, which receives the initial value. It is null until a
	// type test has succeeded.
	Variable* last = nullptr;

	bool Read();
	bool Dimensions();
	bool Create(const std::string& name);
	void List();
	void Single();
	bool Closing();
	void InitialValue(const std::string& name);
	// the declaration from the statement start to its end, for the value scans
	std::string DeclarationText(int* start) const;
	// Used once the position is past the statement, to skip what follows it on the line. When the
	// last character consumed was a carriage return the line is already finished, and a GetS here
	// would swallow the next source line.
	void DropRestOfLine() {
		char rest[512];
		if (file->position > 0 && file->text[file->position - 1] == '\r') return; // at a line start
		file->GetS(rest, sizeof rest);
	}
};

// Goes back to the start of the statement and reads that line again, so lineStart and
// savedLineCounter must belong to this declaration. The position and the line counter are put back
// together to stay in step. False means there is nothing to declare: end of text, a blank line or,
// for globals, a line holding just a comment.
bool Declaration::Read() {
	file->position = file->lineStart;
	file->lineCounter = file->savedLineCounter;
	char buf[512];
	if (!file->GetS(buf, sizeof buf)) return false;
	raw = buf;
	if (Cleaned(raw).empty()) return false;
	std::string l = raw;
	rs_str_clean2(l.data());
	l.resize(std::strlen(l.c_str()));
	// Both comment marks are searched outside quotes, so a '#' or "//" within a string initialiser
	// stays in the line.
	const size_t hash = FindOutside(l, '#');
	if (hash != std::string::npos) l.resize(hash);
	const size_t slash = FindOutside(l, '/');
	if (slash != std::string::npos && slash + 1 < l.size() && l[slash + 1] == '/') l.resize(slash);
	if (!owner.local() && l.empty()) return false;
	line = context = l;
	return true;
}

// Sets array, first and second before any variable exists. False ends the declaration with nothing
// created.
bool Declaration::Dimensions() {
	const size_t open = FindOutside(line, '[');
	if (open == std::string::npos) return true;
	// In a local "int a = t[2];" the bracket follows the '=' and belongs to the expression, so a
	// stays a plain variable.
	if (owner.local()) {
		const size_t eq = line.find('=');
		if (eq != std::string::npos && open > eq) return true;
	}
	array = true;
	// The rs_str_ results are static, so the text is copied into firstText before the next rs_str_
	// call is made.
	const char* inner = rs_str_return_crochets(line.c_str());
	const std::string firstText = inner ? Cleaned(inner) : std::string("x");
	const bool firstValid = validdefarray(firstText.c_str());
	// An invalid dimension becomes 0 so that the range test below refuses it, while a valid but
	// empty one keeps 1. For "2+3" sscanf stops at the operator and gives 2. If there is no second
	// dimension, evalueexpressionsimple then replaces that with the value of the whole text.
	first = 1;
	if (!firstValid)
		first = 0;
	else if (!firstText.empty())
		std::sscanf(firstText.c_str(), "%d", &first);
	const char* inner2 = rs_str_return_crochets_dim2(line.c_str());
	if (inner2) {
		const std::string secondText = Cleaned(inner2);
		if (validdefarray(secondText.c_str())) {
			if (!secondText.empty()) std::sscanf(secondText.c_str(), "%d", &second);
		} else
			second = 0;
	} else if (firstValid && firstText.find_first_of("+-*/") != std::string::npos)
		first = evalueexpressionsimple(firstText.c_str(), 0, (int)firstText.size());
	// The product is formed in 64 bits so that it cannot overflow an int before it is compared
	// with the element limit.
	if (first < 1 || second < 1 || first > SCRIPT_MAX_DIMENSION || second > SCRIPT_MAX_DIMENSION ||
	    (long long)first * second > SCRIPT_MAX_ELEMENTS) {
		AddDebug2(MSG_ARRAY, context.c_str());
		return false;
	}
	return true;
}

// The type tests; every one of tests 4 to 9 that matches creates its variable.
bool Declaration::Create(const std::string& name) {
	// The type words are looked for in the whole line and not in the single item, which is how
	// "int a, b;" makes b an int as well. False from Create makes the caller stop.
	if (owner.local() && Has(line, "hash ")) {
		last = owner.Plain(name, VAR_HASH);
		if (last) last->initialValue.intValue = -1;
		initKind = 0;
	}
	if (Has(line, "float *") || Has(line, "float* ")) {
		owner.Log("'float' pointer unsupported", name.c_str());
		return false;
	}
	if (Has(line, "int *") || Has(line, "int* ")) {
		owner.Log("'int' pointer unsupported", name.c_str());
		return false;
	}
	struct Builtin {
		const char* word;
		const char* structure;
		int kind;
	};
	for (const Builtin& b :
	     {Builtin{"vector ", "vector", 3}, Builtin{"pixel ", "pixel", 4}, Builtin{"matrix ", "matrix", -1}}) {
		if (!Has(line, b.word)) continue;
		Variable* v = owner.Struct(name, b.structure, first, second, array);
		// A refused variable sets failed instead of returning false. The remaining type tests and
		// the check of the closing still run, and the guards on failed keep values from being
		// stored.
		if (!v) {
			if (array) AddDebug2(MSG_ARRAY, context.c_str());
			failed = true;
			continue;
		}
		last = v;
		initKind = b.kind;
	}
	for (const char* word : {"float ", "int "}) {
		if (!Has(line, word)) continue;
		const bool isFloat = word[0] == 'f';
		Variable* v = array ? owner.Array(name, isFloat ? VAR_FLOAT_ARRAY : VAR_INT_ARRAY, first, second)
		                    : owner.Plain(name, isFloat ? VAR_FLOAT : VAR_INT);
		if (!v) {
			failed = true;
			continue;
		}
		last = v;
		// A two-dimensional array such as "int t[2][3]" leaves initKind at 0, so no brace list is
		// read for it.
		if (second < 2) initKind = 1;
	}
	bool stringType = false;
	for (const char* word : {"string ", "char* ", "char *", "char * "}) stringType = stringType || Has(line, word);
	if (stringType) {
		Variable* v = owner.Plain(name, VAR_STRING);
		if (v) {
			last = v;
			initKind = -2;
		} else
			failed = true;
	} else if (Has(line, "char ") && array) {
		// "char name[20]" becomes a string variable with 20 zeroed bytes, so it starts as an empty
		// text with room for 19 characters and the terminator. The pointer spellings were tested
		// first and get no buffer here.
		Variable* v = owner.Plain(name, VAR_STRING);
		if (v) {
			v->charData = static_cast<char*>(std::calloc((size_t)first, 1));
			v->charOwned = 1;
			v->charCapacity = first;
			v->dim1 = (int16_t)first;
			v->dim2 = 0;
			last = v;
			charBuffer = true;
		} else
			failed = true;
	}
	return true;
}

// Cuts the line at its commas: "int a = 1, b;" gives the items "int a = 1" and " b", and so the
// names a and b. A clash or refusal stops the loop, and the names before it stay created.
void Declaration::List() {
	size_t at = 0;
	for (bool more = true; more;) {
		size_t end = owner.local() ? FindOutside(line, ',', at) : line.find(',', at);
		if (end == std::string::npos) {
			more = false;
			end = owner.local() ? FindOutside(line, ';', at) : line.find(';', at);
			// Without a ';' the last item runs to the end of the line. Closing reports the missing
			// semicolon after the loop.
			if (end == std::string::npos) end = line.size();
		}
		const std::string item = line.substr(at, end - at);
		at = end + 1;
		const size_t eq = FindOutside(item, '=');
		const std::string name = WordBefore(item, eq == std::string::npos ? item.size() : eq);
		if (owner.Redefined(name)) return;
		if (!Create(name)) return;
		if (eq == std::string::npos) continue;
		const std::string value = Cleaned(item.substr(eq + 1));
		int ch;
		if (value.find('\'') != std::string::npos) {
			if (!CharLiteral(value, &ch)) {
				owner.Log(MSG_DEFINITION, context.c_str());
				return;
			}
			if (last && !failed) {
				if (Has(line, "float "))
					last->initialValue.floatValue = (float)ch;
				else
					last->initialValue.intValue = ch;
			}
		} else if (Has(line, "float ")) {
			if (last && !failed) std::sscanf(value.c_str(), "%f", &last->initialValue.floatValue);
		} else if (Has(line, "int ")) {
			if (last && !failed) std::sscanf(value.c_str(), "%d", &last->initialValue.intValue);
		} else {
			// Within a list an initial value is accepted for float and int variables and for
			// character literals. Other types end the list here, with the variable already
			// created.
			AddDebug("impossible initialisation of variable", name.c_str());
			return;
		}
		// A local gets its starting value as its current value too. For a global this step leaves
		// the current value alone.
		if (owner.local() && last && !failed) {
			last->intValue = last->initialValue.intValue;
			last->floatValue = last->initialValue.floatValue;
		}
	}
	Closing();
}

// Compares how many brackets open and close, not their nesting: "int a[3;" has one against none
// and is reported. Single stops on false before reading a value, while List ignores the result
// because it has nothing left to do.
bool Declaration::Closing() {
	if (line.empty()) {
		AddDebug2(MSG_SEMICOLON, context.c_str());
		return false;
	}
	size_t open = 0, close = 0;
	for (char c : line) {
		if (c == '[') open++;
		if (c == ']') close++;
	}
	if (open != close) {
		AddDebug2("missing or failed hooks...", context.c_str());
		return false;
	}
	if (line.find(';') == std::string::npos) {
		AddDebug2(MSG_SEMICOLON, context.c_str());
		return false;
	}
	return true;
}

// Takes the text from the file buffer instead of line, so a brace list may span several source
// lines. The ';' is left out, so decl.size() is its index and moveAfter(decl.size()) ends just
// behind it.
std::string Declaration::DeclarationText(int* start) const {
	*start = file->lineStart;
	int i = file->lineStart;
	bool q = false;
	for (; i < file->length; i++) {
		const char c = file->text[i];
		if (c == '"') q = !q;
		if (!q && c == ';') break;
	}
	return std::string(file->text + file->lineStart, (size_t)(i - file->lineStart));
}

void Declaration::Single() {
	// No ';' means that the statement may go on in later lines. The gathered text replaces line,
	// context and raw alike, since string values are taken from raw, and it is released here with
	// free.
	if (line.find(';') == std::string::npos) {
		char* gathered = regetaffectation(file, array);
		if (!gathered) {
			// With nothing gathered a global is given up. A local goes on as a lone ';', which
			// contains no type word and satisfies Closing, so no variable is made.
			if (!owner.local()) return;
			line.assign(1, ';'); // assign(";") trips a false -Wrestrict of g++ 12 at -O3
		} else {
			line = context = gathered;
			raw = gathered;
			std::free(gathered);
			DropRestOfLine();
		}
	}
	// Finds where the name ends: at the '[' of an array, else at the '=', else at the ';'. For
	// "int t[4] = {1,2,3,4};" the cut is 5 and WordBefore gives "t".
	size_t cut = std::string::npos;
	if (array)
		cut = line.find('[');
	else if (line.find('=') != std::string::npos)
		cut = line.find('=');
	else
		cut = owner.local() ? FindOutside(line, ';') : line.find(';');
	if (cut == std::string::npos) cut = line.size();
	const std::string name = WordBefore(line, cut);
	if (!owner.local() && name.empty()) AddDebug("snew = \"\"", "");
	if (owner.Redefined(name)) return;
	if (!Create(name)) return;
	// The variable already exists at this point, so a statement that fails here leaves it declared
	// without its initial value.
	if (!Closing()) return;
	if (line.find('=') == std::string::npos || charBuffer || failed || !last) return;
	InitialValue(name);
}

void Declaration::InitialValue(const std::string& name) {
	int start;
	const std::string decl = DeclarationText(&start);
	const bool isFloat = Has(line, "float ");
	auto fail = [&]() { owner.Log(MSG_DEFINITION, context.c_str()); };
	// moves the file to just after index i of decl, counting carriage returns
	auto moveAfter = [&](size_t i) {
		// Starts again from the saved position and counter, so earlier reads of the same lines are
		// not counted twice.
		file->position = file->lineStart;
		file->lineCounter = file->savedLineCounter;
		const int to = start + (int)i + 1;
		for (; file->position < to && file->position < file->length; file->position++)
			if (file->text[file->position] == '\r') file->lineCounter++;
	};
	// Adds "target = expr" to the function as an operation. It uses owner.f without a test, so it
	// may be called for locals alone. AddOperation gets copies of its own, and t and e are
	// released here.
	auto statement = [&](const std::string& target, const std::string& expr) {
		char* t = NewString(target.c_str());
		char* e = NewString(expr.c_str());
		if (!t || !e) {
			delete[] t;
			delete[] e;
			fail();
			return;
		}
		owner.f->AddOperation(TYPE_OPERATION, ScriptStrDup(t), ScriptStrDup("="), ScriptStrDup(e));
		delete[] t;
		delete[] e;
	};
	if (initKind == 1 && !array) {
		const size_t eq = decl.find_first_of("=");
		if (eq == std::string::npos) return;
		std::string value = Cleaned(decl.substr(eq + 1));
		moveAfter(decl.size());
		if (owner.local() && value.empty()) {
			fail();
			return;
		}
		int ch;
		if (value.find('\'') != std::string::npos) {
			if (!CharLiteral(value, &ch)) return fail();
			if (isFloat)
				last->initialValue.floatValue = (float)ch;
			else
				last->initialValue.intValue = ch;
		} else if (owner.local() && !OnlyNumberChars(value)) {
			const size_t again = value.find('=');
			// A local "int b = a*2;" stores no number here but adds the operation b = a*2 to the
			// function.
			statement(name, again == std::string::npos ? value : value.substr(again + 1));
		} else if (isFloat)
			std::sscanf(value.c_str(), "%f", &last->initialValue.floatValue);
		else
			std::sscanf(value.c_str(), "%d", &last->initialValue.intValue);
		if (owner.local()) {
			last->intValue = last->initialValue.intValue;
			last->floatValue = last->initialValue.floatValue;
		} else
			DropRestOfLine();
		return;
	}
	if (initKind == 1 && array) {
		const size_t open = decl.find('{');
		const size_t close = open == std::string::npos ? open : decl.find('}', open);
		if (close == std::string::npos) return fail();
		std::vector<std::string> elements;
		// A '}' is known to exist after the '{', so the search finds an end each time and the loop
		// stops. "{1,2,3}" gives three elements and "{}" gives one empty element, which is stored
		// as 0 when there is room.
		for (size_t at = open + 1;;) {
			const size_t end = decl.find_first_of(",}", at);
			elements.push_back(Cleaned(decl.substr(at, end - at)));
			if (decl[end] == '}') break;
			at = end + 1;
		}
		const bool isFloatArray = last->varType == VAR_FLOAT_ARRAY;
		float* fdata = static_cast<float*>(last->floatData);
		int* idata = static_cast<int*>(last->intData);
		const int capacity = last->elementCount;
		for (size_t k = 0; k < elements.size(); k++) {
			const std::string& e = elements[k];
			if (e.size() > 255) return fail();
			float fv = 0.0f;
			int iv = 0;
			bool stored = true;
			int ch;
			// A global has no function to hold a statement, so an element with an operator is
			// computed now. A leading minus counts as an operator here, so "-1" takes this way
			// too.
			if (!owner.local() && e.find_first_of("+-*/") != std::string::npos) {
				fv = evalueexpressionsimplefloat(e.c_str(), 0, (int)e.size());
				iv = ScriptFloatToInt(fv);
			} else if (e.find('\'') != std::string::npos) {
				if (!CharLiteral(e, &ch)) return fail();
				fv = (float)ch;
				iv = ch;
			} else if (!owner.local() || OnlyNumberChars(e)) {
				// Both forms are read and the array's type picks one below: "2.7" is stored as 2.7
				// in a float array and as 2 in an int array.
				std::sscanf(e.c_str(), "%f", &fv);
				std::sscanf(e.c_str(), "%d", &iv);
			} else {
				// The element "a+1" at index 2 of t becomes the operation t[2] = a+1, and the slot
				// itself is not written now.
				stored = false;
				char target[300];
				std::snprintf(target, sizeof target, "%s[%d]", name.c_str(), (int)k);
				statement(target, e);
			}
			// Elements beyond the array's size are read but not stored.
			if (stored && (int)k < capacity) {
				if (isFloatArray && fdata)
					fdata[k] = fv;
				else if (idata)
					idata[k] = iv;
			}
		}
		moveAfter(decl.size());
		if (owner.local()) {
			// A local's list must have exactly first elements, otherwise it is reported, with the
			// values that fit already stored. On a match the filled array, 4 bytes per element, is
			// copied into initialData, which is why the storing has to come first.
			if ((int)elements.size() == first) {
				const size_t bytes = (size_t)first * 4;
				void* copy = std::malloc(bytes);
				std::memcpy(copy, isFloatArray ? last->floatData : last->intData, bytes);
				std::free(last->initialData);
				last->initialData = copy;
				// The size field has 16 bits, so larger sizes are capped: 10,000 elements are
				// 40,000 bytes and would be recorded as 32,767.
				last->initialSize = (int16_t)(bytes > 32767 ? 32767 : bytes);
				DropRestOfLine();
			} else
				AddDebug("number of data do not match definition...", context.c_str());
		} else
			DropRestOfLine();
		return;
	}
	if (initKind == 3 || initKind == 4) {
		// Initial values of vector and pixel arrays are not read; the position just moves past the
		// statement.
		if (array) {
			moveAfter(decl.size());
			return;
		}
		const size_t open = decl.find('{');
		// Without braces the value is an expression, which a function can run as a statement and a
		// global cannot. It is taken from line, where comments are already cut, and not from decl.
		if (open == std::string::npos) {
			if (!owner.local()) return fail();
			const size_t eq = line.find('=');
			const size_t semi = line.find(';', eq);
			statement(name,
			          Cleaned(line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1)));
			moveAfter(decl.size());
			return;
		}
		const size_t close = decl.find('}', open);
		if (close == std::string::npos) return fail();
		const std::string values = decl.substr(open + 1, close - open - 1);
		if (values.size() > 1023) return fail();
		float* target = static_cast<float*>(last->floatData);
		if (initKind == 3) {
			const float* v = rs_str_get_vector(values.c_str());
			if (!v) return fail();
			// A vector is three floats, 12 bytes; a pixel is two, 8 bytes.
			if (target) std::memcpy(target, v, 12);
		} else {
			float xy[2] = {0.0f, 0.0f};
			// "{4,7}" gives 4 and 7, "{4}" leaves the second coordinate at 0, and anything after a
			// second comma is ignored.
			const size_t comma = values.find(',');
			std::sscanf(values.substr(0, comma).c_str(), "%f", &xy[0]);
			if (comma != std::string::npos) {
				const size_t comma2 = values.find(',', comma + 1);
				std::sscanf(
				    values.substr(comma + 1, comma2 == std::string::npos ? std::string::npos : comma2 - comma - 1)
				        .c_str(),
				    "%f", &xy[1]);
			}
			if (target) std::memcpy(target, xy, 8);
		}
		moveAfter(decl.size());
		DropRestOfLine();
		return;
	}
	if (initKind == -2) {
		// The text comes from raw because line has been normalised, which could alter the
		// characters between the quotes. It is duplicated because the result is static. "abc" gets
		// a capacity of 4, the terminator included.
		const char* text = rs_str_return_guillemet(raw.c_str());
		if (!text) return fail();
		last->charData = ScriptStrDup(text);
		last->charOwned = 1;
		last->charCapacity = (int32_t)std::strlen(text) + 1;
		last->dim1 = (int16_t)(last->charCapacity > 32767 ? 32767 : last->charCapacity);
	}
}

void Get(VirtualTextFile* file, Owner owner) {
	Declaration d;
	d.owner = owner;
	d.file = file;
	if (!d.Read()) return;
	if (!d.Dimensions()) return;
	// a comma outside double quotes and braces makes a list
	int braces = 0;
	// Commas inside braces separate array or vector values, so "int t[3] = {1,2,3};" goes to
	// Single and "int a, b;" goes to List.
	bool q = false, list = false;
	for (char c : d.line) {
		if (c == '"')
			q = !q;
		else if (!q && c == '{')
			braces++;
		else if (!q && c == '}')
			braces--;
		else if (!q && braces == 0 && c == ',')
			list = true;
	}
	if (list)
		d.List();
	else
		d.Single();
}

} // namespace

// True when a type word followed by a blank or tab occurs anywhere in the line; "char *" also
// counts without one. Nothing is parsed or changed.
bool Definition(const char* line) {
	for (const char* w :
	     {"float ", "int ", "vector ", "pixel ", "matrix ", "char * ", "string ", "char* ", "char *", "char ", "hash "})
		if (std::strstr(line, w)) return true;
	for (const char* w : {"float\t", "int\t", "vector\t", "pixel\t", "matrix\t", "hash\t", "char *\t", "char*\t"})
		if (std::strstr(line, w)) return true;
	return false;
}

// Setting f alone makes the owner local. The file must have lineStart and savedLineCounter at the
// declaration, because Read goes back to them.
void rs_function_get_def(VirtualTextFile* file, Fonction* fonction) {
	Owner o;
	o.f = fonction;
	Get(file, o);
}

void rs_program_get_def(VirtualTextFile* file, Program* program) {
	Owner o;
	o.p = program;
	Get(file, o);
}
