// Calls of the effect's macros and user functions: recognising a call in an expression, the inline
// expansion of a macro, the binding of a call's arguments (a real call on the high-level dialects, a
// subroutine call with its parameter registers on the Direct3D assembly), and the translation of a
// function record into the lines of a target function once per pass.
// Globals: takes texts from the shared pool strings/nstrings (resets nstrings between the body
// statements of a function). Threads: main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

constexpr size_t ITEM_MAX = 256; // a parameter or argument item
constexpr int MACRO_ITEMS = 16;  // formals and arguments of one macro expansion
constexpr int MACRO_DEPTH = 16;  // macros expanded inside one another

// The items of a text separated by blanks, tabs and line feeds (the statements of a body), copied
// out of str_parse's shared buffer so that nested expansions cannot overwrite them.
std::vector<std::string> blank_items(const char* text) {
	std::vector<std::string> items;
	int pos = 0;
	while (char* token = str_parse(text, &pos)) items.emplace_back(token);
	return items;
}

// Pieces of a text cut at the commas of parenthesis depth 0; a trailing comma adds no piece.
std::vector<std::string> comma_items(const char* text) {
	std::vector<std::string> items;
	if (!text || !text[0]) return items;
	std::string piece;
	int depth = 0;
	for (const char* p = text; *p; p++) {
		if (*p == '(') depth++;
		if (*p == ')') depth--;
		if (*p == ',' && depth == 0) {
			items.push_back(piece);
			piece.clear();
			continue;
		}
		piece += *p;
	}
	if (!piece.empty()) items.push_back(piece);
	return items;
}

// Every comma cuts, whatever the depth: parameter lists hold bare names.
std::vector<std::string> parameter_items(const char* text) {
	std::vector<std::string> items;
	if (!text || !text[0]) return items;
	std::string piece;
	for (const char* p = text; *p; p++) {
		if (*p == ',') {
			items.push_back(piece);
			piece.clear();
		} else {
			piece += *p;
		}
	}
	if (!piece.empty()) items.push_back(piece);
	return items;
}

bool contains(const std::string& s, const char* word) {
	return s.find(word) != std::string::npos;
}

} // namespace

// ---- Lookup

int CVertexProgram::psfnnum(const char* expression) {
	return function_index(pixelFunctions, expression);
}

int CVertexProgram::vsfnnum(const char* expression) {
	return function_index(vertexFunctions, expression);
}

int CVertexProgram::function_index(const Macro* table, const char* expression) {
	char name[1024];
	if (!expression || strlen(expression) >= sizeof name) return -1;
	strcpy(name, expression);
	char* open = strchr(name, '(');
	if (!open) return -1;
	*open = 0;
	// Only the first half of a table is searched: the slots beyond hold nothing a call may reach.
	for (int i = 0; i < 32; i++)
		if (table[i].name[0] && !strcmp(table[i].name, name)) return i;
	return -1;
}

// ---- The call stage of the expression compiler

char* CVertexProgram::compile_call(const char* expression, char* destination, CList<Code>* list) {
	const char* open = strchr(expression, '(');
	if (!open) return nullptr;
	std::string name(expression, size_t(open - expression));
	std::string arguments;
	{
		int depth = 1;
		const char* p = open + 1;
		for (; *p; p++) {
			if (*p == '(') depth++;
			if (*p == ')' && --depth == 0) break;
		}
		if (*p == ')') arguments.assign(open + 1, size_t(p - open - 1));
	}

	for (CElement<Macro>* node = list_first(macroList); node; node = list_next(node)) {
		if (name != list_value(node)->name) continue;
		// A macro that uses itself, directly or through others, would expand for ever, and macros that call others
		// several times grow as a power of their depth: the depth and the body lines of all the expansions of
		// the translation are bounded. A refusal fails the translation, so nothing more is expanded after it
		// (the rest of a self-calling macro's tree would cost as much again, for nothing).
		const Macro* record = list_value(node);
		const int lines = 1 + int(std::count(record->body, record->body + strlen(record->body), '\n'));
		if (macroDepth >= MACRO_DEPTH || lines > macroLinesLeft) {
			macroLinesLeft = 0;
			fail_capacity(expression);
			return scratch();
		}
		macroLinesLeft -= lines;
		macroDepth++;
		char* value = scratch_copy(compile_macro(list_value(node), arguments.c_str(), list));
		macroDepth--;
		return value;
	}

	if (!model2) return nullptr;
	int index = psfnnum(expression);
	Macro* record = index >= 0 ? &pixelFunctions[index] : nullptr;
	if (!record) {
		index = vsfnnum(expression);
		record = index >= 0 ? &vertexFunctions[index] : nullptr;
	}
	if (!record) return nullptr;

	if (api == 0 && !model3) {
		if (!affectparameters(expression, record, list)) {
			if (!errorParameters[0]) snprintf(errorParameters, sizeof errorParameters, "%s", expression);
			return destination;
		}
		put_line(list, "call l%d", index);
		close_temp_register();
		registerUsed[11] = 1;
		return scratch_copy("r11");
	}

	char bound[4096];
	snprintf(bound, sizeof bound, "%s", arguments.c_str());
	if (!modifiersfn(record, bound, list)) {
		if (!errorParameters[0]) snprintf(errorParameters, sizeof errorParameters, "%s", expression);
		return destination;
	}
	const char* D = destination;
	// A float variable has no components to select.
	if (strchr(D, '.') || is_scalar_name(D)) {
		put_line(list, "%s = %s(%s)", D, record->name, bound);
	} else {
		static const char* const MASKS[] = {"", ".x", ".xy", ".xyz", ""};
		int kind = record->returnKind >= 1 && record->returnKind <= 4 ? record->returnKind : 4;
		put_line(list, "%s%s = %s(%s)", D, MASKS[kind], record->name, bound);
	}
	return destination;
}

// ---- Macros

char* CVertexProgram::compile_macro(Macro* record, const char* arguments, CList<Code>* list) {
	close_temp_register();
	savedTemporaryMark = temporaryMark;
	currentList = list;
	keepTemporaries = 1;

	std::vector<std::string> body = blank_items(record->body);
	// The names the body assigns and the formals become temporaries of this expansion before
	// anything reads them; declaring them is no use of an unknown name.
	unsigned char checking = checkDefined;
	checkDefined = 0;
	for (const std::string& item : body) {
		size_t eq = item.find('=');
		if (eq != std::string::npos) var(item.substr(0, eq).c_str(), 0);
	}
	std::vector<std::string> formals = blank_items(record->parameters);
	std::vector<std::string> actuals = blank_items(arguments);
	if (formals.size() > MACRO_ITEMS) formals.resize(MACRO_ITEMS);
	if (actuals.size() > MACRO_ITEMS) actuals.resize(MACRO_ITEMS);
	std::vector<std::string> formal_texts, actual_texts;
	for (const std::string& f : formals) formal_texts.emplace_back(var(f.c_str(), 0));
	checkDefined = checking;
	for (const std::string& a : actuals) actual_texts.emplace_back(var(a.c_str(), 0));
	// An argument beyond the last formal has nothing to bind to and is dropped.
	for (size_t k = 0; k < actual_texts.size() && k < formal_texts.size(); k++) {
		const char* f = formal_texts[k].c_str();
		const char* a = actual_texts[k].c_str();
		if ((api == 1 && model2) || (api == 0 && model3))
			put_line(list, "%s = %s", f, a);
		else if (api == 2)
			emulate(E_MOV, f, a, nullptr);
		else
			put_line(list, "%s %s,%s", inst(I_MOV), f, a);
	}

	std::string result;
	for (const std::string& item : body) {
		if (item.find('=') != std::string::npos)
			compile_code(item.c_str(), list, 0);
		else if (!item.empty())
			result = var(item.c_str(), 0);
	}
	close_temp_register();
	keepTemporaries = 0;
	temporaryMark = savedTemporaryMark;
	return scratch_copy(result.c_str());
}

// ---- Argument binding

bool CVertexProgram::binding_failure(const char* format, const char* detail) {
	snprintf(unknownName, sizeof unknownName, format, detail);
	parameterError = 1;
	return false;
}

bool CVertexProgram::modifiersfn(Macro* record, char* arguments, CList<Code>* list) {
	std::vector<std::string> parameters = parameter_items(record->parameters);
	std::vector<std::string> actuals = comma_items(arguments);
	std::string joined;
	unsigned char keep = checkDefined;
	checkDefined = 1;
	bool ok = true;
	for (size_t k = 0; k < parameters.size() && ok; k++) {
		if (parameters[k].size() > ITEM_MAX || k >= actuals.size() || actuals[k].size() > ITEM_MAX) {
			ok = binding_failure("forgetten : \"%s\"", parameters[k].c_str());
			break;
		}
		const char* argument = actuals[k].c_str();
		std::string text;
		if (str_simple(argument)) {
			if (isdefined(argument) < 0) {
				ok = binding_failure("unknown : \"%s\"", argument);
				break;
			}
			text = var(argument, 0);
		} else {
			char* t = new_temporary("");
			text = compile(argument, t, list);
		}
		if (k) joined += ',';
		joined += text;
	}
	checkDefined = keep;
	if (!ok) return false;
	if (joined.size() >= 4096) return binding_failure("forgetten : \"%s\"", "...");
	memcpy(arguments, joined.c_str(), joined.size() + 1);
	return true;
}

bool CVertexProgram::affectparameters(const char* call, Macro* record, CList<Code>* list) {
	const char* open = strchr(call, '(');
	if (!open) return true;
	const char* close = strchr(open + 1, ')');
	std::string argument_list = close ? std::string(open + 1, size_t(close - open - 1)) : std::string(open + 1);
	bool dotted = argument_list.find('.') != std::string::npos;
	std::vector<std::string> parameters = parameter_items(record->parameters);
	std::vector<std::string> actuals = comma_items(argument_list.c_str());
	for (size_t k = 0; k < parameters.size() && k < 4; k++) {
		// The body reads every parameter from its register: a missing argument would leave it unset.
		if (k >= actuals.size() || actuals[k].size() > ITEM_MAX)
			return binding_failure("forgetten : \"%s\"", parameters[k].c_str());
		// The argument first: a register it names is then held and cannot become the parameter's.
		std::string X = var(actuals[k].c_str(), 0);
		int n = new_temp_register();
		if (n < 0 || n >= VP_MAX_REGISTERS) {
			fail_capacity("out of temporary registers");
			return false;
		}
		record->parameterRegisters[k] = n;
		char R[8];
		snprintf(R, sizeof R, "r%d", n);
		if (X == R) continue;
		// in-out kinds 5..8 carry the widths of 1..4; kind 0 is a whole vector
		int width = record->parameterKinds[k] % 4;
		if (record->parameterKinds[k] == 0) width = 0;
		switch (width) {
			case 1:
				put_line(list, dotted ? "mov %s.xyzw,%s" : "mov %s.xyzw,%s.x", R, X.c_str());
				break;
			case 2:
				put_line(list, dotted ? "mov %s.xy,%s" : "mov %s.xy,%s.xy", R, X.c_str());
				break;
			case 3:
				put_line(list, dotted ? "mov %s.xyz,%s" : "mov %s.xyz,%s.xyz", R, X.c_str());
				break;
			default:
				put_line(list, "mov %s,%s", R, X.c_str());
				break;
		}
	}
	return true;
}

// ---- Function records

const char* CVertexProgram::compile_function(Macro* record, CList<Code>* list) {
	if (!record) return "r11";
	bool direct3d = api == 0;
	bool high_d3d = api == 0 && model3;
	bool assembly_d3d = api == 0 && !model3;
	bool opengl = api == 1;

	float_var_count = 0;
	matrix_var_count = 0;
	for (int k = 0; k < 4; k++) {
		functionParameterNames[k][0] = 0;
		functionParameterSources[k][0] = 0;
		functionParameterKinds[k] = record->parameterKinds[k];
	}
	loopDepth = 0;
	ifDepth = 0;
	functionOutputs = 0;

	std::vector<std::string> body = blank_items(record->body);
	std::vector<std::string> parameters = parameter_items(record->parameters);
	if (parameters.size() > 4) parameters.resize(4);

	CList<Code> own; // the function list of the targets whose functions are wrapped here
	CList<Code>* into = high_d3d ? list : &own;
	if (high_d3d) {
		functionOutputs = 1;
		namedRegisterCount = 0;
		list_empty(symbols);
		for (int k = 0; k < VP_MAX_REGISTERS; k++) registerHeld[k] = temporaryInUse[k] = 0;
		temporaryMark = savedTemporaryMark = 0;
	} else {
		temporaryMark = savedTemporaryMark = namedRegisterCount;
		for (int k = 0; k < VP_MAX_REGISTERS; k++) registerHeld[k] = temporaryInUse[k] = registerUsed[k] = 0;
		nstrings = 0;
		if (opengl) {
			namedRegisterCount = 0;
			list_empty(symbols);
			temporaryMark = savedTemporaryMark = 0;
		}
	}

	// The parameters are variables of the body under their own names, or their call registers.
	for (size_t k = 0; k < parameters.size(); k++) {
		Translation parameter;
		parameter.kind = 2;
		parameter.flag = 1;
		snprintf(parameter.name, sizeof parameter.name, "%s", parameters[k].c_str());
		if (assembly_d3d) {
			int n = record->parameterRegisters[k];
			if (n < 0 || n >= VP_MAX_REGISTERS) n = 0;
			snprintf(parameter.text, sizeof parameter.text, "r%d", n);
			temporaryInUse[n] = VP_KNOWN;
		} else {
			snprintf(parameter.text, sizeof parameter.text, "%s", parameters[k].c_str());
		}
		size_t keep = strnlen(record->signature, sizeof parameter.statement - 1);
		memcpy(parameter.statement, record->signature, keep);
		parameter.statement[keep] = 0;
		symbols.Add(parameter);
		snprintf(functionParameterNames[k], sizeof functionParameterNames[k], "%s", parameter.text);
		snprintf(functionParameterSources[k], sizeof functionParameterSources[k], "%s", parameters[k].c_str());
	}

	if (high_d3d || opengl) {
		currentList = into;
		for (const std::string& statement : body) {
			nstrings = 0;
			compile_init_variables(statement.c_str(), into);
		}
	}
	currentList = into;

	// The head: result type, name, typed parameters.
	{
		static const char* const HL_TYPES[] = {"float4", "float", "float2", "float3", "float4"};
		static const char* const GL_TYPES[] = {"vec4", "float", "vec2", "vec3", "vec4"};
		const char* const* types = direct3d ? HL_TYPES : GL_TYPES;
		int kind = record->returnKind >= 1 && record->returnKind <= 4 ? record->returnKind : 4;
		std::string head = std::string(types[kind]) + " " + record->name;
		if (parameters.empty()) head += "(";
		for (size_t k = 0; k < parameters.size(); k++) {
			int pk = record->parameterKinds[k];
			int width = pk >= 1 && pk <= 8 ? (pk - 1) % 4 + 1 : 4;
			head += k ? "," : "(";
			if (pk >= 5 && pk <= 8) head += "inout ";
			head += std::string(types[width]) + " " + parameters[k];
		}
		head += ")";
		snprintf(functionHeader, sizeof functionHeader, "%s", head.c_str());
	}
	if (opengl) terminateLines = 1;
	ifDepth = 0;

	int loops = 0;
	for (const std::string& statement : body) {
		nstrings = 0;
		if (!syntaxError && !modifierError && !undefinedName)
			snprintf(errorStatement, sizeof errorStatement, "%s", statement.c_str());
		const char* s = statement.c_str();
		bool control = false;
		for (const char* word :
		     {"#endif", "break", "discard", "continue", "#else", "if(", "endrep", "rep", "endwhile", "while"})
			if (contains(statement, word)) control = true;
		if (contains(statement, "=") || control) {
			if (contains(statement, "endrep"))
				loops--;
			else if (contains(statement, "rep"))
				loops++;
			else if (contains(statement, "endwhile"))
				loops--;
			else if (contains(statement, "while"))
				loops++;
			if (!high_d3d && (contains(statement, "rep") || contains(statement, "while")) &&
			    !contains(statement, "endrep") && !contains(statement, "endwhile"))
				snprintf(loopStatement, sizeof loopStatement, "%s", s);
			compile_code(s, into, 0);
			close_temp_register();
			continue;
		}
		// The result statement: one operand.
		std::string value;
		if (assembly_d3d) {
			checkDefined = 0;
			value = var(s, 0);
		} else {
			size_t dots = 0;
			for (char c : statement) dots += c == '.';
			if (statement.find_first_of("+-/*()") != std::string::npos || dots > 1) syntaxError = 1;
			checkDefined = 1;
			value = var(s, 0);
			checkDefined = 0;
		}
		if (assembly_d3d) {
			if (value != "r11") put_line(into, "mov r11,%s", value.c_str());
		} else {
			put_line(into, "return %s", value.c_str());
			if (!high_d3d) {
				terminateLines = 0;
				AddInst(into, "}");
			}
		}
	}

	if (opengl) {
		AddInst2(list, functionHeader);
		AddInst2(list, "{");
		for (int k = 0; k < VP_MAX_REGISTERS; k++)
			if (registerUsed[k]) put_line2(list, "vec4 r%d;", k);
		AddInst2(list, "");
		for (CElement<Code>* node = list_first(own); node; node = list_next(node))
			AddInst2(list, list_value(node)->text);
	} else if (assembly_d3d) {
		for (CElement<Code>* node = list_first(own); node; node = list_next(node))
			AddInst2(list, list_value(node)->text);
	}
	list_empty(own);
	if (!high_d3d) terminateLines = 0;

	keepTemporaries = 0;
	list_empty(macroSymbols);
	namedRegisterCount = temporaryMark = savedTemporaryMark;
	close_temp_register();
	for (int k = 0; k < VP_MAX_REGISTERS; k++)
		if (temporaryInUse[k] == VP_KNOWN) temporaryInUse[k] = 0;
	functionOutputs = 0;
	for (int k = 0; k < 4; k++) functionParameterNames[k][0] = functionParameterSources[k][0] = 0;
	if (loops > 0) loopError = 1;
	return high_d3d ? record->name : "r11";
}
