// The compile driver's call statements: a call of a script or host function becomes a call node with
// its argument list, a call of itself a recursive call, a call of a parallel function a parallel
// start; X-function and method calls are coded and left to their own run-time parts.
//
// Globals: the string pool, the debug log. Thread that compiles only.
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const char* const MSG_UNKNOWN_CALL = "unknown use of function...";

void Replace(char*& text, const std::string& with) {
	char* copy = ScriptStrDup(with.c_str());
	if (!copy) return;
	std::free(text);
	text = copy;
}
} // namespace

void CompileCallStatement(Fonction* f, int a) {
	OperationScaned& s = f->statements[a];
	s.nextStatement = (int16_t)(a + 1);
	if (!s.operatorText || !s.operatorText[0]) return;
	std::string text = s.operatorText;
	{
		std::string cleaned = text;
		cleaned.push_back(0);
		rs_str_clean_gui(cleaned.data());
		text = cleaned.c_str();
	}
	const size_t open = text.find('(');
	const std::string name = text.substr(0, open);
	const char* inside = open == std::string::npos ? nullptr : rs_str_parentheses_return_str2(text.c_str() + open);
	const std::string args = inside ? inside : "";
	const int number = f->QuelleFonction(name.c_str());
	Fonction* g = number >= 0 ? f->FonctionAt(number) : nullptr;
	if (!g) {
		const int x = f->QuelleCharPtrFonction(name.c_str());
		if (x >= 0) {
			const std::string coded = f->CompileParametresX(x, args.c_str());
			Replace(s.operatorText, std::string("X") + (char)(x + 128) + "(" + coded + ")");
			return;
		}
		if (const char* method = f->GetOOMethod(text.c_str())) {
			Replace(s.operatorText, method);
			return;
		}
		AddDebug(MSG_UNKNOWN_CALL, text.c_str());
		return;
	}
	const std::string coded =
	    g->variadic ? f->CompileParametresArgs(number, args.c_str()) : f->CompileParametres(number, args.c_str());
	const std::string call =
	    std::string("F") + (char)(number / 127 + 128) + (char)(number % 127 + 128) + "(" + coded + ")";
	Replace(s.operatorText, call);
	FreeOpNode(s.valueTree);
	s.valueTree = f->NodeRecursEvalueSymbolicExpression(s.operatorText, 0, (int)std::strlen(s.operatorText));
	if (!s.valueTree) return; // reported by the builder; the statement does nothing
	if (g->parallel) {
		s.statementKind = TYPE_PARALLELCALL;
		FreeOpNode(s.valueTree->subscript);
		s.valueTree->subscript = nullptr;
		return;
	}
	if (g == f && f->recursive) {
		s.statementKind = TYPE_ACTIONREC;
		f->lastGenerated = -1;
		return;
	}
	// nothing to bind: the loop runs the callee directly
	if (!s.valueTree->subscript && !g->variadic) {
		s.statementKind = TYPE_ACTIONCODEVOID;
		f->lastGenerated = -1;
	}
}
