// Calls between script functions: tree-form binding and copy-back, recursion save levels, call nodes
// of the tree interpreter and parallel starts (the run guard is the statement loop's).
//
// Globals: the fault record. Any thread; a function's slots are written only by the thread that
// holds its run (ScriptRunGuard), and parallelCount only atomically.
#include "script/Calls.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

const char* const MSG_RECURSION_DEEP = "Recursion too deep.";
const char* const MSG_FUNCTION_BUSY = "Function already running on another thread.";
const char* const MSG_TEXT_PARAMETER = "Text parameter could not be allocated.";

namespace {

constexpr size_t WORK_TEXT = 1024; // the work text of a variadic call's arguments


// the local, caller parameter or global of a coded reference; null outside its table
Variable* VariableOf(Fonction* f, char letter, int k) {
	if (k < 0) return nullptr;
	switch (letter) {
		case 'V':
			return f->locals && k < f->localCount ? &f->locals[k] : nullptr;
		case 'P':
			return k < f->paramCount && k < SCRIPT_MAX_PARAMETERS ? &f->params[k] : nullptr;
		case 'G':
			return f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES ? &f->globals[k] : nullptr;
		default:
			return nullptr;
	}
}

const UDStructure* StructOf(const Fonction* f, const Variable* v) {
	if (!f->structDefs || !f->structCount || v->structIndex < 0 || v->structIndex >= *f->structCount ||
	    v->structIndex >= SCRIPT_MAX_STRUCTURES)
		return nullptr;
	return &f->structDefs[v->structIndex];
}

// the bytes behind a variable's data as far as the script may reach them
int32_t ReachableBytes(const Variable* v) {
	return v->dataBytes > 0 ? v->dataBytes : 0;
}

// A text parameter: a buffer sized to the text (8,192 bytes at least), the capacity recorded. text
// holds length bytes (ScriptTextLength), not necessarily followed by a zero.
bool BindText(Variable& slot, const char* text, size_t length) {
	// a buffer an earlier binding left (a call of the same function inside an argument) goes first
	if (slot.charOwned) std::free(slot.charData);
	slot.charData = nullptr;
	slot.charOwned = 0;
	if (!text) length = 0;
	const size_t size = length + 1 > (size_t)SCRIPT_TEXT_PARAMETER_MIN ? length + 1 : (size_t)SCRIPT_TEXT_PARAMETER_MIN;
	char* buffer = static_cast<char*>(std::malloc(size));
	if (!buffer) {
		slot.charData = nullptr;
		slot.charCapacity = 0;
		ScriptFault(MSG_TEXT_PARAMETER);
		return false;
	}
	if (length) std::memcpy(buffer, text, length);
	buffer[length] = 0;
	slot.charData = buffer;
	slot.charCapacity = (int32_t)size;
	slot.charOwned = 1;
	return true;
}

// The structure reference of one argument: the variable's data, an element of it, or a field of that
// element. base is where the variable's data lives for this binding (the saved level in a recursive
// one). False, after SEGFAULT, for an element or field outside the variable.
bool BindReference(Fonction* caller, Variable& slot, const char* text, Variable* v, char* base) {
	const int n = (int)std::strlen(text);
	CodedRef r;
	if (!ParseCodedRef(text, 0, n, &r)) return false;
	if (!base) {
		PTRFAULT();
		return false;
	}
	const int32_t bytes = ReachableBytes(v);
	if (r.indexOpen < 0 && r.field < 0) {
		slot.intData = slot.floatData = base;
		slot.varType = v->varType;
		slot.structIndex = v->structIndex;
		slot.elementCount = v->elementCount;
		slot.dataBytes = bytes;
		return true;
	}
	const UDStructure* d = StructOf(caller, v);
	if (!d || d->structSize <= 0) {
		SEGFAULT();
		return false;
	}
	int32_t e = 0;
	if (r.indexOpen >= 0 && r.indexClose > r.indexOpen) {
		// the element index is still coded text: a tree of it, bound to its variables, evaluated once
		// (the compile-time state the optimiser lowers is kept as it was)
		const int16_t nativeState = caller->nativeState, treeHasCall = caller->treeHasCall;
		const uint8_t regFloat = caller->regFloat;
		OpNode* index = PlainTree(caller, text, r.indexOpen + 1, r.indexClose - r.indexOpen - 1);
		caller->nativeState = nativeState;
		caller->treeHasCall = treeHasCall;
		caller->regFloat = regFloat;
		e = caller->IntNodeRecursEvalueSymbolicExpression(index);
		FreeOpNode(index);
	}
	const int32_t count = v->elementCount > 0 ? v->elementCount : 1;
	if (e < 0 || e >= count) {
		SEGFAULT();
		return false;
	}
	const int64_t words = (int64_t)(d->structSize / 4) * e;
	if (r.field >= 0) {
		if (r.field >= d->fieldCount || r.field >= SCRIPT_MAX_FIELDS) {
			SEGFAULT();
			return false;
		}
		const int64_t at = 4 * (words + d->fieldOffsets[r.field]);
		if (at < 0 || at >= bytes) {
			SEGFAULT();
			return false;
		}
		slot.intData = slot.floatData = base + at;
		slot.dataBytes = (int32_t)(bytes - at);
		slot.elementCount = 1;
		return true;
	}
	const int64_t at = 4 * words;
	if (at >= bytes) {
		SEGFAULT();
		return false;
	}
	slot.intData = slot.floatData = base + at;
	slot.varType = v->varType;
	slot.structIndex = v->structIndex;
	slot.elementCount = count - e;
	slot.dataBytes = (int32_t)(bytes - at);
	return true;
}

bool Bind(Fonction* caller, Fonction* callee, OpNode* arguments, bool recursive) {
	int i = 0;
	const int level = caller->saveDepth - 1;
	for (OpNode* a = arguments; a; a = a->subscript, i++) {
		if (i >= SCRIPT_MAX_PARAMETERS) {
			SEGFAULT();
			return false;
		}
		Variable& slot = callee->params[i];
		switch (slot.varType) {
			case VAR_INT:
				slot.intValue = recursive
				                    ? caller->IntNodeRecursEvalueSymbolicExpression(a->operandB)
				                    : ScriptFloatToInt(caller->FloatNodeRecursEvalueSymbolicExpression(a->operandB));
				break;
			case VAR_FLOAT:
				slot.floatValue = caller->FloatNodeRecursEvalueSymbolicExpression(a->operandB);
				if (callee->variadic && !recursive) slot.intValue = ScriptFloatToInt(slot.floatValue);
				break;
			case VAR_STRING: {
				const char* text = "";
				size_t length = 0;
				if (a->varIndex < 0) {
					text = a->nodeText ? a->nodeText : "";
					length = ScriptTextLength(text, 0); // the program's literal, terminated
				} else if (a->nodeText) {
					Variable* v = nullptr;
					if (a->nodeText[0] == 'P' && recursive) {
						if (level >= 0 && caller->paramSaves && a->varIndex < caller->paramCount)
							v = &caller->paramSaves[level * caller->paramCount + a->varIndex];
					} else if (a->nodeText[0] != 'T') {
						v = VariableOf(caller, a->nodeText[0], a->varIndex);
						if (!v) {
							SEGFAULT();
							return false;
						}
					}
					if (v && v->charData) {
						text = v->charData;
						length = ScriptTextLength(*v);
					}
				}
				if (!BindText(slot, text, length)) return false;
				break;
			}
			case VAR_STRUCT: {
				const char* text = a->nodeText ? a->nodeText : "";
				if (std::strlen(text) < 2) break;
				const char letter = text[0];
				const int k = (unsigned char)text[1] - 128;
				Variable* v = VariableOf(caller, letter, k);
				if (!v) {
					SEGFAULT();
					return false;
				}
				char* base = static_cast<char*>(v->floatData ? v->floatData : v->intData);
				if (recursive && level >= 0 && (letter == 'V' || letter == 'P')) {
					// the saved copy: POP copies it back over the live variable
					Variable* saved =
					    letter == 'V'
					        ? (caller->localSaves ? &caller->localSaves[level * caller->localCount + k] : nullptr)
					        : (caller->paramSaves ? &caller->paramSaves[level * caller->paramCount + k] : nullptr);
					base = saved ? static_cast<char*>(saved->floatData ? saved->floatData : saved->intData) : nullptr;
				}
				if (!BindReference(caller, slot, text, v, base)) return false;
				break;
			}
			default:
				break;
		}
	}
	return true;
}

template <typename Result> Result RunCallee(Fonction* caller, Fonction* callee) {
	if constexpr (std::is_same_v<Result, int32_t>)
		return callee->intExecute(caller->currentBlock, nullptr);
	else
		return callee->floatExecute(caller->currentBlock, nullptr);
}

template <typename Result> Result Call(Fonction* caller, OpNode* call) {
	if (!call) return Result(0);
	Fonction* callee = caller->FonctionAt(call->varIndex);
	if (!callee) {
		SEGFAULT();
		return Result(0);
	}
	if (call->nodeKind == 56) {
		if (!caller->PUSH()) return Result(0);
		Result value = Result(0);
		if (!call->subscript || AffecteValeursParametresFonctionTreeREC(caller, callee, call->subscript)) {
			value = RunCallee<Result>(caller, callee);
			if (callee->hasStringArgs && call->subscript)
				AffecteValeursParametresFonctionTreeReturn(caller, callee, call->subscript);
		}
		caller->POP();
		return value;
	}
	OpNode* arguments = call->subscript;
	bool built = false;
	if (!arguments && callee->variadic && call->nodeText && call->nodeText[0]) {
		if (std::strlen(call->nodeText) >= WORK_TEXT) {
			ScriptFault(MSG_SEGFAULT);
			return Result(0);
		}
		bool failed = false;
		arguments = CompileNodeParamsFonctionsArgs(caller, callee, call->nodeText, &failed);
		built = true;
	}
	Result value = Result(0);
	if (!arguments || AffecteValeursParametresFonctionTree(caller, callee, arguments)) {
		// a script callee is not entered with an argument that faulted: the caller stops after this
		// statement anyway (a host function is called, as generated code calls it)
		if (callee->hostKind != 0 || !ScriptFaulted()) value = RunCallee<Result>(caller, callee);
		if (callee->hasStringArgs && arguments) AffecteValeursParametresFonctionTreeReturn(caller, callee, arguments);
	}
	if (built) FreeOpNode(arguments);
	return value;
}

struct ParallelStart {
	Fonction* function;
	Program* program;
};

std::atomic_ref<int32_t> CountOf(Program* p) {
	return std::atomic_ref<int32_t>(p->parallelCount);
}

void* ThreadParallel(void* record) {
	ParallelStart* start = static_cast<ParallelStart*>(record);
	start->function->floatExecute(nullptr, nullptr);
	if (start->program) CountOf(start->program).fetch_sub(1);
	delete start;
	return nullptr;
}

} // namespace

// [SECTION] Binding

bool AffecteValeursParametresFonctionTree(Fonction* caller, Fonction* callee, OpNode* arguments) {
	return caller && callee && Bind(caller, callee, arguments, false);
}

bool AffecteValeursParametresFonctionTreeREC(Fonction* caller, Fonction* callee, OpNode* arguments) {
	return caller && callee && Bind(caller, callee, arguments, true);
}

void AffecteValeursParametresFonctionTreeReturn(Fonction* caller, Fonction* callee, OpNode* arguments) {
	if (!caller || !callee) return;
	int i = 0;
	for (OpNode* a = arguments; a && i < SCRIPT_MAX_PARAMETERS; a = a->subscript, i++) {
		Variable& slot = callee->params[i];
		if (slot.varType != VAR_STRING) continue;
		if (slot.charData && a->varIndex >= 0 && a->nodeText && (a->nodeText[0] == 'G' || a->nodeText[0] == 'V')) {
			Variable* v = VariableOf(caller, a->nodeText[0], a->varIndex);
			if (v && v->charData) {
				// the text goes back as far as the variable's buffer holds it, terminated
				const size_t capacity = ScriptTextRoom(*v);
				const size_t length = ScriptTextLength(slot);
				const size_t n = length < capacity ? length : capacity - 1;
				std::memcpy(v->charData, slot.charData, n);
				v->charData[n] = 0;
			}
		}
		if (slot.charOwned) std::free(slot.charData);
		slot.charData = nullptr;
		slot.charCapacity = 0;
		slot.charOwned = 0;
	}
	for (int k = 0; k < callee->paramCount && k < SCRIPT_MAX_PARAMETERS; k++)
		if (callee->params[k].varType == VAR_STRING) {
			// a slot the walk did not reach may still own its buffer from an earlier binding
			if (callee->params[k].charOwned) std::free(callee->params[k].charData);
			callee->params[k].charData = nullptr;
			callee->params[k].charCapacity = 0;
			callee->params[k].charOwned = 0;
		}
}

// [SECTION] Recursion

bool Fonction::PUSH() {
	const int n = saveDepth;
	if (n >= SCRIPT_RECURSION_LEVELS || !ReserveRecursionLevel(n)) {
		ScriptFault(MSG_RECURSION_DEEP);
		return false;
	}
	for (int i = 0; i < localCount; i++) VARSCOPY(&localSaves[n * localCount + i], &locals[i]);
	for (int j = 0; j < paramCount && j < SCRIPT_MAX_PARAMETERS; j++) {
		paramSaves[n * paramCount + j] = params[j];
		params[j].charOwned = 0; // the saved level keeps its text buffer; POP gives it back
	}
	saveDepth = n + 1;
	return true;
}

void Fonction::POP() {
	if (saveDepth <= 0) return;
	const int n = --saveDepth;
	for (int i = 0; i < localCount; i++) VARSCOPY(&locals[i], &localSaves[n * localCount + i]);
	for (int j = 0; j < paramCount && j < SCRIPT_MAX_PARAMETERS; j++) params[j] = paramSaves[n * paramCount + j];
}

// [SECTION] Call nodes

int32_t ScriptCallInt(Fonction* caller, OpNode* call) {
	return Call<int32_t>(caller, call);
}

float ScriptCallFloat(Fonction* caller, OpNode* call) {
	return Call<float>(caller, call);
}

// [SECTION] Parallel functions

int (*ScriptThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;

bool ScriptStartParallel(Fonction* f) {
	if (!f) return false;
	ParallelStart* start = new (std::nothrow) ParallelStart{f, f->program};
	if (!start) return false;
	// counted before the thread exists, so a host waiting for 0 never releases a running program
	if (start->program) CountOf(start->program).fetch_add(1);
	pthread_attr_t attributes;
	bool made = pthread_attr_init(&attributes) == 0;
	if (made) {
		pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
		pthread_t thread;
		made = ScriptThreadCreate(&thread, &attributes, ThreadParallel, start) == 0;
		pthread_attr_destroy(&attributes);
	}
	if (!made) {
		if (start->program) CountOf(start->program).fetch_sub(1);
		delete start;
	}
	return made;
}

int32_t Fonction::Run() {
	ScriptStartParallel(this);
	return 0;
}
