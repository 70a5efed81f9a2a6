// Program preparation: binds a program that has been read to the embedding application's host tables,
// turns the host functions into annex functions, fills the function table, compiles every function
// and gives the globals their initial values.
//
// Globals: the debug log and the string pool (through the compile driver). Thread that reads and
// compiles, once after each successful read.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const MSG_CONFLICT = "redefinition of variable (conflict with constants)";
const char* const MSG_BAD_HOST_FUNCTION = "error definition function...";
constexpr int MAX_HOST_CONSTANTS = 255; // the coded form's "T" byte holds the position + 1

// the records of the first list, its end record not counted
int FirstListLength(const TranslationVars* vars) {
	if (!vars) return 0;
	int n = 0;
	while (vars[n].type != -1) n++;
	return n;
}

bool InFirstList(const TranslationVars* vars, int count, const char* name) {
	if (!name) return false;
	for (int k = 0; k < count; k++)
		if (vars[k].name && std::strcmp(vars[k].name, name) == 0) return true;
	return false;
}

void CheckLocals(const TranslationVars* vars, int count, Fonction* f) {
	if (!f || count == 0) return;
	for (int k = 0; f->locals && k < f->localCount; k++) {
		const Variable& v = f->locals[k];
		if (!InFirstList(vars, count, v.name)) continue;
		SetLineDebug(v.declarationLine);
		const std::string context =
		    std::string("variable \"") + v.name + "\" in function \"" + (f->name ? f->name : "") + "\"";
		AddDebug(MSG_CONFLICT, context.c_str());
	}
}

// Declares the host function of one record of the second list; false when the record is refused.
bool DeclareHostFunction(Program* program, const TranslationVars& record) {
	const char* text = record.name ? record.name : "";
	const char* open = std::strrchr(text, '(');
	if (!open || !std::strchr(open, ')')) {
		AddDebug00(MSG_BAD_HOST_FUNCTION, text);
		return false;
	}
	const char* start = open;
	while (start > text && start[-1] != ' ' && start[-1] != '*' && start[-1] != '=') start--;
	std::string name(start, (size_t)(open - start));
	if (name.empty()) {
		AddDebug00(MSG_BAD_HOST_FUNCTION, text);
		return false;
	}
	// the parameters are read from the first '(' on, as the name is cut there
	const char* first = std::strchr(text, '(');
	const char* inside = rs_str_parentheses_return_str2(first);
	const std::string parameters = inside ? inside : "";
	Fonction* f = program->CreateFAnnexes(name.c_str(), 1);
	if (!f) return false;
	if (parameters == "...") {
		f->variadic = 1;
		f->paramCount = 0;
	} else if (!parameters.empty()) {
		if (!TraitementDefinitionDeParametres(f, parameters.c_str())) {
			for (int k = 0; k < SCRIPT_MAX_PARAMETERS; k++) InitEmptyVariable(&f->params[k]);
			f->paramCount = 0;
		}
	}
	if (record.hostIntFunction) {
		f->hostKind = 1;
		f->hostIntFunction = record.hostIntFunction;
	} else if (record.hostFloatFunction) {
		f->hostKind = 2;
		f->hostFloatFunction = record.hostFloatFunction;
	} else {
		f->hostKind = 3;
		f->hostProgramFunction = record.hostProgramFunction;
	}
	return true;
}

void Bind(Fonction* f, Program* p, TranslationVars* vars, TranslationClass* classes) {
	f->annexHead = p->annexHead;
	f->translationVars = vars;
	f->translationClass = classes;
	f->hostValueCount = (int16_t)(p->hostClassCount & 0xFFFF);
	f->globals = p->globals;
	f->globalCount = p->globalCount;
}

} // namespace

bool TRconstants(const TranslationVars* vars, const char* name) {
	return InFirstList(vars, FirstListLength(vars), name);
}

void Program::Affecte(TranslationVars* vars, TranslationClass* classes, Fonction* f) {
	for (; f; f = f->next) Bind(f, this, vars, classes);
}

void Program::SetTranslation(TranslationVars* vars, TranslationClass* classes) {
	Affecte(vars, classes, annexHead);
	translationVars = vars;
	translationClass = classes;
	for (Fonction* f : {OPEN, LOOP, CLOSE})
		if (f) Bind(f, this, vars, classes);
}

bool Program::Prepare(TranslationVars* vars, TranslationClass* classes) {
	SetFnDebug(nullptr);
	// host classes
	int classCount = 0;
	while (classes && classes[classCount].type != -1 && classCount < INT16_MAX) classCount++;
	hostClassCount = classCount;
	if (classCount != 0) {
		if (!hostIntValues) hostIntValues = static_cast<int32_t*>(std::calloc((size_t)classCount, sizeof(int32_t)));
		if (!hostFloatValues) hostFloatValues = reinterpret_cast<float*>(hostIntValues);
	}

	const int constants = FirstListLength(vars);
	if (constants > MAX_HOST_CONSTANTS) {
		AddDebug00(MSG_MAX_VARIABLES, "");
		return false;
	}
	if (constants > 0) {
		for (int k = 0; k < globalCount && k < SCRIPT_MAX_VARIABLES; k++) {
			if (!InFirstList(vars, constants, globals[k].name)) continue;
			SetLineDebug(globals[k].declarationLine);
			AddDebug(MSG_CONFLICT, globals[k].name);
		}
		for (Fonction* f = annexHead; f; f = f->next) CheckLocals(vars, constants, f);
	}

	struct Entry {
		Fonction* f;
		const char* missing;
	};
	for (const Entry& e : {Entry{OPEN, "Missing OPEN() definition."}, Entry{LOOP, "Missing LOOP() definition."},
	                       Entry{CLOSE, "Missing CLOSE() definition."}}) {
		if (!e.f)
			AddDebug00(e.missing, "");
		else
			CheckLocals(vars, constants, e.f);
	}

	// host functions: the second list, after the first list's end record
	if (vars) {
		int count = 0;
		for (Fonction* f = annexHead; f; f = f->next) count++;
		for (int k = constants + 1; vars[k].type != -1; k++) {
			if (count >= SCRIPT_MAX_FUNCTIONS) {
				AddDebug00(MSG_MAX_FUNCTIONS, vars[k].name ? vars[k].name : "");
				break;
			}
			if (DeclareHostFunction(this, vars[k])) count++;
		}
	}

	SetTranslation(vars, classes);

	int n = 0;
	for (Fonction* f = annexHead; f && n < SCRIPT_MAX_FUNCTIONS; f = f->next, n++) {
		functionTable[n] = f;
		f->program = this;
		f->hostIntValues = hostIntValues;
		f->hostFloatValues = hostFloatValues;
	}
	for (int k = n; k < SCRIPT_MAX_FUNCTIONS; k++) functionTable[k] = nullptr;
	for (Fonction* f : {OPEN, LOOP, CLOSE}) {
		if (!f) continue;
		f->functionTable = functionTable;
		f->hostIntValues = hostIntValues;
		f->hostFloatValues = hostFloatValues;
	}
	for (int k = 0; k < n; k++) functionTable[k]->functionTable = functionTable;

	for (Fonction* f : {OPEN, LOOP, CLOSE}) {
		if (!f) continue;
		f->Compile();
		f->program = this;
	}
	int compiled = 0;
	for (Fonction* f = annexHead; f; f = f->next) {
		if (compiled++ >= SCRIPT_MAX_FUNCTIONS) break; // CreateFAnnexes keeps the list within the table
		f->Compile();
		f->program = this;
	}

	for (int k = 0; k < globalCount && k < SCRIPT_MAX_VARIABLES; k++) {
		Variable& g = globals[k];
		if (g.varType == VAR_INT) g.intValue = g.initialValue.intValue;
		if (g.varType == VAR_FLOAT) g.floatValue = g.initialValue.floatValue;
	}
	return LOOP != nullptr;
}
