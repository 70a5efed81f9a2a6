// The compile driver of one function on the interpreted road: source texts become coded texts and
// trees, control statements get their jump targets, loops and conditions their quick and fast kinds,
// and assignments their handlers. No native code or byte code is generated here, so every statement
// stays interpreted.
//
// Globals: the string pool, the debug log, array_fnops. Thread that compiles only.
#include "script/ByteCode.h"
#include "script/Calls.h"
#include "script/NativeCode.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAX_LOOP_NESTING = 16; // levels of the statement loop's for and while stacks
constexpr size_t REWRITE_MAX = 511;  // a rewritten assignment's text and a saved condition

void Replace(char*& text, const char* with) {
	char* copy = ScriptStrDup(with ? with : "");
	std::free(text);
	text = copy;
}

// character literals become numbers; the text may grow by one character per literal
void ConvertText(char*& text) {
	if (!text || !text[0]) return;
	const size_t n = std::strlen(text);
	std::string buffer(text, n);
	buffer.resize(2 * n + 8);
	if (ConvertApostrophesToNumber(buffer.data(), buffer.size())) Replace(text, buffer.c_str());
}

OpNode* Tree(Fonction* f, const char* coded) {
	return f->NodeRecursEvalueSymbolicExpression(coded, 0, (int)std::strlen(coded));
}

void Code(Fonction* f, char*& text) {
	if (!text) return;
	const std::string coded = f->RecursCompileSymbolicExpression(text);
	Replace(text, coded.c_str());
}

int StepOf(const char* text) {
	if (!text) return 1;
	if (std::strcmp(text, "++") == 0) return 1;
	if (std::strcmp(text, "--") == 0) return -1;
	const int amount = (int)std::strtol(text + (std::strlen(text) >= 2 ? 2 : 0), nullptr, 10);
	return text[0] == '-' ? -amount : amount;
}

bool IsString(const Variable* v) {
	return v && v->varType == VAR_STRING;
}

// whether evaluating the tree can act on nothing but its value: every node a value read through its address
// (a variable, a constant) or arithmetic on such (an int division by 0 gives a value), never a call (of a
// script function, the host or an X function) nor a checked element read, which records a fault; a chain of
// thousands of links is walked without deep recursion
bool OnlyComputes(const OpNode* root) {
	std::vector<const OpNode*> open;
	if (root) open.push_back(root);
	while (!open.empty()) {
		const OpNode* n = open.back();
		open.pop_back();
		const int k = n->nodeKind;
		if (!n->intAddress && !n->floatAddress && !(k >= 1 && k <= 5) && k != 42 && k != 43) return false;
		for (const OpNode* c : {n->operandA, n->operandB, n->subscript, n->fieldSubscript})
			if (c) open.push_back(c);
	}
	return true;
}

} // namespace

bool Fonction::Compile() {
	compileFailed = 0;
	straightLine = 0;
	if (hostKind != 0) return true;
	ReleaseCodeArea();
	// what the offset registers hold is known only within one function's code
	ByteCodeClearOffsetCaches();
	ByteCodeForgetBlocks(this);
	lastGenerated = mergeHead = -666;
	RS_FreeAll();
	static char mainCode[] = "main code";
	SetFnDebug(name);
	if (!statements) {
		// the log never keeps a function's name past the compile: the function may be released first
		SetFnDebug(mainCode);
		return true;
	}
	// the four work blocks, fresh at every compile
	std::free(boolTemps);
	std::free(intTemps);
	std::free(floatTemps);
	std::free(extraTemps);
	boolTemps = (uint8_t*)std::calloc(128, 1);
	intTemps = (int32_t*)std::calloc(128, sizeof(int32_t));
	floatTemps = (float*)std::calloc(128, sizeof(float));
	extraTemps = std::calloc(512, 1);

	// the statement loop keeps 16 levels of for and of while loops
	int forDepth = 0, whileDepth = 0;
	for (int a = 0; a < statementCount; a++) {
		const int k = statements[a].statementKind;
		if (k == TYPE_FOR && ++forDepth > MAX_LOOP_NESTING) {
			SetLineDebug(statements[a].sourceLine);
			AddDebug("Maximum nesting of loops reached.", name ? name : "");
			compileFailed = 1;
			SetFnDebug(mainCode);
			return false;
		}
		if (k == TYPE_WHILE && ++whileDepth > MAX_LOOP_NESTING) {
			SetLineDebug(statements[a].sourceLine);
			AddDebug("Maximum nesting of loops reached.", name ? name : "");
			compileFailed = 1;
			SetFnDebug(mainCode);
			return false;
		}
		if (k == TYPE_NEXT && forDepth > 0) forDepth--;
		if (k == TYPE_ENDWHILE && whileDepth > 0) whileDepth--;
	}

	// the native road: x86-64 with SSE3, not turned off, and not the byte-code road
	NativeForgetCode(this);
	const bool native = SCRIPT_PROG_USE_NATIVE && !SCRIPT_PROG_USE_BYTECODE && NativeAvailable() &&
	                    NativeUseFunctionCells(this);
	// the optimiser lets trees with script calls be generated only while this function compiles natively
	// or to byte code
	struct ScriptCalls {
		explicit ScriptCalls(bool on) { native_script_calls = on; }
		~ScriptCalls() { native_script_calls = false; }
	} scriptCalls(native || SCRIPT_PROG_USE_BYTECODE);
	for (int a = 0; a < statementCount; a++) {
		OperationScaned& s = statements[a];
		SetLineDebug(s.sourceLine);
		native_statement_line = s.sourceLine;
		native_statement_guarded = false;
		// only consecutive generated assignments form a run: every other statement ends it
		const int16_t runLast = lastGenerated, runHead = mergeHead;
		lastGenerated = mergeHead = -1;
		FreeOpNode(s.valueTree);
		FreeOpNode(s.destTree);
		s.valueTree = s.destTree = nullptr;
		ConvertText(s.destText);
		ConvertText(s.operatorText);
		ConvertText(s.valueText);
		RS_FreeAll();
		switch (s.statementKind) {
			case TYPE_NEXT:
			case TYPE_NEXTFAST:
			case TYPE_NEXTFASTFIXED:
				Code(this, s.operatorText);
				break;
			case TYPE_SWITCH:
			case TYPE_CASE:
				Code(this, s.operatorText);
				s.valueTree = s.operatorText ? Tree(this, s.operatorText) : nullptr;
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				break;
			case TYPE_RETOUR:
				Code(this, s.valueText);
				s.valueTree = s.valueText ? Tree(this, s.valueText) : nullptr;
				nativeState = 1;
				regFloat = 1;
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				if (native)
					NativeReturn(this, &s);
				else if (SCRIPT_PROG_USE_BYTECODE)
					ByteCodeCompileReturn(this, &s);
				break;
			case TYPE_FINCONDITION:
				lastGenerated = -1;
				break;
			case TYPE_ACTION:
				CompileCallStatement(this, a);
				if (native || SCRIPT_PROG_USE_BYTECODE) {
					lastGenerated = runLast;
					mergeHead = runHead;
					if (native)
						NativeCallStatement(this, a, &s);
					else
						ByteCodeCompileCall(this, a, &s);
				}
				break;
			case TYPE_ELSE: {
				int nesting = 1, b = a + 1;
				for (; b < statementCount; b++) {
					if (statements[b].statementKind == TYPE_CONDITION) nesting++;
					if (statements[b].statementKind == TYPE_FINCONDITION && --nesting == 0) break;
				}
				s.nextStatement = (int16_t)(b < statementCount ? b + 1 : statementCount);
				lastGenerated = -1;
				break;
			}
			case TYPE_WHILE: {
				Replace(s.operatorText, RecursCompileBooleanExpression(s.operatorText ? s.operatorText : ""));
				s.valueTree = NodeEvalueBooleanExpressionPosLen(s.operatorText, 0, (int)std::strlen(s.operatorText));
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				int nesting = 1, b = a + 1;
				for (; b < statementCount; b++) {
					if (statements[b].statementKind == TYPE_WHILE) nesting++;
					if (statements[b].statementKind == TYPE_ENDWHILE && --nesting == 0) break;
				}
				s.nextStatement = (int16_t)(b < statementCount ? b + 1 : statementCount);
				break;
			}
			case TYPE_CONDITION: {
				s.nextStatement = (int16_t)(a + 1); // until the matching end is known
				const std::string written = s.operatorText ? s.operatorText : "";
				if (written.size() > REWRITE_MAX) {
					ReportTooLong(written.c_str());
					break;
				}
				Replace(s.operatorText, RecursCompileBooleanExpression(written.c_str()));
				s.valueTree = NodeEvalueBooleanExpressionPosLen(s.operatorText, 0, (int)std::strlen(s.operatorText));
				nativeState = 1;
				regFloat = 1;
				treeHasCall = 0;
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				s.elseTarget = -1;
				int nesting = 1, b = a + 1;
				for (; b < statementCount; b++) {
					const int k = statements[b].statementKind;
					if (k == TYPE_CONDITION) nesting++;
					if (k == TYPE_ELSE && nesting == 1) s.elseTarget = (int16_t)(b + 1);
					if (k == TYPE_FINCONDITION && --nesting == 0) break;
				}
				if (b >= statementCount) {
					AddDebug("if and else not matching...", written.c_str());
					break;
				}
				s.nextStatement = s.elseTarget >= 0 ? s.elseTarget : (int16_t)(b + 1);
				if (native && nativeState >= 1 && treeHasCall == 0 && regFloat == 1) NativeCondition(this, &s);
				if (SCRIPT_PROG_USE_BYTECODE && nativeState >= 1 && treeHasCall == 0) ByteCodeCompileCondition(this, &s);
				break;
			}
			case TYPE_FOR: {
				Replace(s.conditionText, RecursCompileBooleanExpression(s.conditionText ? s.conditionText : ""));
				Code(this, s.valueText);
				Code(this, s.operatorText);
				s.valueTree = s.operatorText ? Tree(this, s.operatorText) : nullptr;
				s.startTree = s.valueText ? Tree(this, s.valueText) : nullptr;
				s.destTree = NodeEvalueBooleanExpressionPosLen(s.conditionText, 0, (int)std::strlen(s.conditionText));
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.startTree);
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.destTree);
				// the whole amount of the step text
				s.step = (int16_t)StepOf(s.destText);
				int nesting = 1, b = a + 1;
				for (; b < statementCount; b++) {
					const int k = statements[b].statementKind;
					if (k == TYPE_FOR) nesting++;
					if ((k == TYPE_NEXT || k == TYPE_NEXTFAST) && --nesting == 0) break;
				}
				if (b >= statementCount) break;
				s.nextStatement = (int16_t)(b + 1);
				// The start is evaluated again each time the loop is entered; this early value is only taken
				// when it can do nothing but compute: a call here would run the callee (or the host) before
				// the program starts, once more than the program asks (and a callee that loops would never
				// let the compile end), and an element read would record a fault with the index the compile
				// sees, which refuses every run until the host clears it.
				if (s.valueTree && s.valueTree->intAddress && OnlyComputes(s.startTree))
					s.structStride = IntNodeRecursEvalueSymbolicExpression(s.startTree);
				const OpNode* c = s.destTree;
				// fast against a variable limit only: a constant limit keeps the general loop; the fast
				// forms compare the loop variable, so the condition must be on it
				if (s.valueTree && s.valueTree->intAddress && c && c->nodeKind == 36 && c->operandA &&
				    c->operandA->intAddress == s.valueTree->intAddress && c->operandB && c->operandB->intAddress &&
				    c->operandB->nodeKind != 12) {
					const bool fixed = s.startTree && s.startTree->nodeKind == 12;
					s.statementKind = fixed ? TYPE_FORFASTFIXED : TYPE_FORFAST;
					statements[b].statementKind = fixed ? TYPE_NEXTFASTFIXED : TYPE_NEXTFAST;
				}
				break;
			}
			case TYPE_OPERATION: {
				s.isGeneric = 0;
				s.nextStatement = (int16_t)(a + 1);
				const std::string target = s.destText ? s.destText : "";
				std::string op = s.operatorText ? s.operatorText : "=";
				std::string value = s.valueText ? s.valueText : "";
				// a string target takes "malloc(size)"
				const int local = QuelleVariable(target.c_str()), global = QuelleVariableGlobale(target.c_str());
				if (IsString(local >= 0 ? &locals[local] : nullptr) ||
				    IsString(global >= 0 ? &globals[global] : nullptr)) {
					Code(this, s.destText);
					const char* inside = rs_str_parentheses_return_str2(value.c_str());
					const std::string size = RecursCompileSymbolicExpression(inside ? inside : "");
					Replace(s.valueText, ("malloc(" + size + ")").c_str());
					break;
				}
				if (TypeVariableStructure(value.c_str()) || TypeVariableStructure(target.c_str())) {
					s.isGeneric = 1;
					if (op == "++" || op == "--") {
						AddDebug("invalid operator...structure used as numerical", target.c_str());
						compileFailed = 1;
						SetFnDebug(mainCode);
						return false;
					}
					// the generic evaluator runs the statement: a value tree and a destination node of
					// the kind the value will have
					std::string generic = value;
					if (op == "+=" || op == "-=" || op == "*=" || op == "/=")
						generic = "(" + target + ")" + op[0] + "(" + value + ")";
					Replace(s.operatorText, "=");
					if (s.destText) {
						const std::string codedTarget = RecursCompileSymbolicExpressionStruct(s.destText);
						Replace(s.destText, codedTarget.c_str());
					}
					const std::string codedGeneric = RecursCompileSymbolicExpressionStruct(generic.c_str());
					Replace(s.valueText, codedGeneric.c_str());
					s.valueTree =
					    codedGeneric.empty()
					        ? nullptr
					        : NodeGenericRecursEvalueSymbolicExpression(s.valueText, 0, (int)codedGeneric.size());
					if (s.valueTree)
						s.destTree = NodeGenericAffectationVecteur(s.destText ? s.destText : "", s.valueTree);
					break;
				}
				if (op == "++" || op == "--") {
					op = op == "++" ? "+=" : "-=";
					value = "1";
				} else if (op == "*=" || op == "/=") {
					const std::string rewritten = "(" + target + ")" + (op == "*=" ? "*" : "/") + "(" + value + ")";
					if (rewritten.size() > REWRITE_MAX) {
						ReportTooLong(rewritten.c_str());
						break;
					}
					value = rewritten;
					op = "=";
				}
				Replace(s.operatorText, op.c_str());
				Code(this, s.destText);
				xFunctionFlag = 0;
				const std::string codedValue =
				    value.empty() ? std::string() : RecursCompileSymbolicExpression(value.c_str());
				Replace(s.valueText, codedValue.c_str());
				s.destTree = Tree(this, s.destText);
				if (xFunctionFlag) {
					OptimiseNodeRecursEvalueSymbolicExpression(0, s.destTree);
					s.valueTree = Tree(this, s.valueText);
					OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
					break;
				}
				nativeState = -1;
				regFloat = 1;
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.destTree);
				const int destState = nativeState;
				const bool destRegFloat = regFloat == 1;
				regFloat = 1;
				s.valueTree = codedValue.empty() ? nullptr : Tree(this, s.valueText);
				if (!s.valueTree) break;
				nativeState = 1;
				OptimiseNodeRecursEvalueSymbolicExpression(0, s.valueTree);
				intTarget = 0;
				if (native) {
					lastGenerated = runLast;
					mergeHead = runHead;
					FGenCode(a, &s, destState, destRegFloat);
				} else if (SCRIPT_PROG_USE_BYTECODE) {
					lastGenerated = runLast;
					mergeHead = runHead;
					ByteCodeCompileStatement(this, a, &s, destState, destRegFloat);
				}
				break;
			}
			default:
				break;
		}
	}
	RS_FreeAll();

	// quick conditions and loops over two plain ints or floats
	auto plain = [](const OpNode* c, bool isFloat) {
		return c && c->nodeKind >= 32 && c->nodeKind <= 37 && c->operandA && c->operandB &&
		       (isFloat ? c->operandA->floatAddress && c->operandB->floatAddress
		                : c->operandA->intAddress && c->operandB->intAddress);
	};
	for (int a = 0; a < statementCount; a++) {
		OperationScaned& s = statements[a];
		if (s.statementKind == TYPE_CONDITION) {
			if (plain(s.valueTree, false))
				s.statementKind = TYPE_CONDITIONQ;
			else if (plain(s.valueTree, true))
				s.statementKind = TYPE_CONDITIONQF;
		} else if (s.statementKind == TYPE_WHILE) {
			const bool isFloat = plain(s.valueTree, true), isInt = plain(s.valueTree, false);
			if (!isFloat && !isInt) continue;
			s.statementKind = isFloat ? TYPE_WHILEQF : TYPE_WHILEQ;
			int nesting = 1;
			for (int b = a + 1; b < statementCount; b++) {
				const int k = statements[b].statementKind;
				if (k == TYPE_WHILE || k == TYPE_WHILEQ || k == TYPE_WHILEQF) nesting++;
				if ((k == TYPE_ENDWHILE || k == TYPE_ENDWHILEQ || k == TYPE_ENDWHILEQF) && --nesting == 0) {
					statements[b].statementKind = isFloat ? TYPE_ENDWHILEQF : TYPE_ENDWHILEQ;
					break;
				}
			}
		}
	}
	// the generated pieces move into the function's executable area before the handlers are chosen
	bool placed = true;
	if (native) {
		NativeLoops(this);
		placed = PlaceCodeArea();
		NativeUseGlobalCells();
	}
	if (SCRIPT_PROG_USE_BYTECODE) ByteCodeFinish(this);
	array_fnops = SCRIPT_PROG_USE_BYTECODE ? array_fnops_bytecode : array_fnops_code;
	const int tableSize = SCRIPT_PROG_USE_BYTECODE ? 26 : 80;
	for (int a = 0; a < statementCount; a++) {
		OperationScaned& s = statements[a];
		if (s.statementKind != TYPE_OPERATION) continue;
		if (s.isGeneric) s.handlerIndex = 9;
		SetCodePointer(&s);
		s.handler = s.handlerIndex < tableSize ? array_fnops[s.handlerIndex] : nullptr;
	}
	if (placed && !SCRIPT_PROG_USE_BYTECODE) placed = PlaceCodeArea();
	if ((native || SCRIPT_PROG_USE_BYTECODE) && placed) ScriptFindStraightLine(this);
	SetFnDebug(mainCode);
	return placed;
}
