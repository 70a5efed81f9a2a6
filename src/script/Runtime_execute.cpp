// The statement loop: runs a compiled function from its first statement to a return or its end,
// with its for, while and switch state on the run's own stack.
//
// Globals: the fault record (a recorded fault ends the run before the next statement). Any thread;
// one function's variables are shared by all its runs.
#include "script/Calls.h"
#include "script/ByteCode.h"
#include "script/CodeArea.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/NativeRun.h"
#include "script/Methods.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr int LEVELS = 16; // for and while levels of one run

// A for level is written whole by its for statement before anything reads it, so a run's levels are
// left uninitialised: a call costs no clearing of levels it never enters.
struct ForLevel {
	int32_t* variable;
	int32_t* limit;
	int statement;
	int body;
	int32_t step;
	int32_t fixedLimit;
};

// Generated code is entered only from the function's executable area, never from a heap copy.
[[gnu::always_inline]] inline bool InArea(const Fonction* f, const void* code) {
	const char* a = static_cast<const char*>(f->codeArea);
	const char* c = static_cast<const char*>(code);
	return a && c && c >= a && c < a + f->codeSize;
}

thread_local int nestedRuns = 0;
thread_local char threadToken; // its address names the thread
// the functions this thread claimed within its outermost run, chained through heldNext: each is claimed
// once, the first time the run enters it, and all are let go together when that run ends, so a call
// inside the run costs a relaxed load and the nesting count
thread_local Fonction* heldFunctions = nullptr;

} // namespace

// [SECTION] Run guard

inline ScriptRunGuard::ScriptRunGuard(Fonction* f) {
	if (nestedRuns >= SCRIPT_MAX_NESTED_RUNS) {
		ScriptFault(MSG_RECURSION_DEEP);
		return;
	}
	const void* me = &threadToken;
	// only this thread stores its own token, so a relaxed read that finds it is this thread's claim
	if (f->runThread.load(std::memory_order_relaxed) != me) {
		const void* expected = nullptr;
		if (!f->runThread.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
			ScriptFault(MSG_FUNCTION_BUSY);
			return;
		}
		f->heldNext = heldFunctions;
		heldFunctions = f;
	}
	nestedRuns++;
	ok = true;
	before = script_running::function;
	beforeLine = script_running::line;
}

inline ScriptRunGuard::~ScriptRunGuard() {
	if (!ok) return;
	ScriptPublishRunning(before, beforeLine);
	if (--nestedRuns > 0) return;
	for (Fonction* h = heldFunctions; h;) {
		Fonction* next = h->heldNext;
		h->heldNext = nullptr;
		h->runThread.store(nullptr, std::memory_order_release);
		h = next;
	}
	heldFunctions = nullptr;
}

namespace {

// A for statement's loop, entered after its first test held, when its body is one run: the loop's
// generated code (NativeLoops), or the body's byte code run here in place of the statement loop. The
// lines are published as the statement loop publishes them. False, running nothing, for another body,
// or when a progress callback wants every statement.
inline bool RunLoop(Fonction* f, const OperationScaned& s, const OperationScaned* statements, const ForLevel& l) {
	if (f->progressCallback) return false;
	const int i = (int)(&s - statements);
	const int next = s.nextStatement - 1;
	if (InArea(f, s.code)) {
		ScriptSetRunningLine(statements[i + 1].sourceLine);
		reinterpret_cast<void (*)(int32_t)>(s.code)(l.fixedLimit);
		NativeTakeFault(f);
		// a fault ends the run at the statement that met it; otherwise the loop left at its next statement
		if (!ScriptFaulted()) ScriptSetRunningLine(statements[next].sourceLine);
		return true;
	}
	const OperationScaned& body = statements[i + 1];
	if (body.statementKind != TYPE_OPGENERATED || !body.byteCode || InArea(f, body.code) ||
	    body.nextStatement != next || !l.variable || !l.limit)
		return false;
	const int kind = s.statementKind;
	for (;;) {
		ScriptSetRunningLine(body.sourceLine);
		body.byteCode->Exec();
		if (ScriptFaulted()) return true;
		ScriptSetRunningLine(statements[next].sourceLine);
		const int32_t n = (int32_t)((uint32_t)*l.variable + (uint32_t)l.step);
		if (kind == TYPE_FOR) {
			*l.variable = n;
			if ((float)*l.variable >= (float)*l.limit) return true;
		} else if (n < (kind == TYPE_FORFASTFIXED ? l.fixedLimit : *l.limit)) {
			*l.variable = n;
		} else {
			return true;
		}
	}
}

// a run starts with every local at its initial value
[[gnu::noinline]] void ResetLocalsOf(Fonction* f) {
	Variable* const locals = f->locals;
	for (int k = 0; k < f->localCount; k++) {
		Variable& v = locals[k];
		v.intValue = v.initialValue.intValue;
		v.floatValue = v.initialValue.floatValue;
		if (v.initialData && v.initialSize > 0) {
			void* to = v.varType == VAR_INT_ARRAY ? v.intData : v.varType == VAR_FLOAT_ARRAY ? v.floatData : nullptr;
			const int32_t bytes = v.initialSize < v.dataBytes ? v.initialSize : v.dataBytes;
			if (to && bytes > 0) std::memcpy(to, v.initialData, (size_t)bytes);
		}
	}
}

// The start of a run of a script function past its guard, for the statement loop and the straight
// road alike: no run of a function whose compile failed (code that could not be made executable is
// never entered), nor once a fault is recorded (which ends every run at once, whatever road its
// statements take, until the host clears the record). A run that goes on gets only what its function
// has: the host block when there is one to copy (its bytes in blockBytes, for CopyOut), its locals at
// their initial values when there are any. faultChecked: the caller has just found no fault recorded.
template <bool faultChecked = false>
[[gnu::always_inline]] inline bool StartRun(Fonction* f, void* block, size_t& blockBytes) {
	blockBytes = 0;
	if (f->compileFailed) {
		if (f->compileFailed == 2) ScriptFault(MSG_CODE_AREA);
		return false;
	}
	if (!faultChecked && ScriptFaulted()) return false;
	if (block && f->hostIntValues && f->hostValueCount > 0) {
		blockBytes = 4 * (size_t)f->hostValueCount;
		std::memcpy(f->hostIntValues, block, blockBytes);
	}
	f->currentBlock = block;
	if (f->locals && f->localCount > 0) ResetLocalsOf(f);
	return true;
}

// the host block back to the caller's as a run returns
inline void CopyOut(Fonction* f, void* block, size_t blockBytes) {
	if (blockBytes) std::memcpy(block, f->hostIntValues, blockBytes);
}

// the value of a return statement in a run of the kind Result: its generated code when there is some
template <typename Result> [[gnu::always_inline]] inline Result ReturnValue(Fonction* f, const OperationScaned& s) {
	Result value;
	if constexpr (std::is_same_v<Result, int32_t>) {
		if (InArea(f, s.storeCode)) {
			value = reinterpret_cast<int32_t (*)()>(s.storeCode)();
			NativeTakeFault(f);
		} else if (s.indexByteCode) {
			s.indexByteCode->Exec();
			value = f->intTemps[0];
		} else {
			value = f->IntNodeRecursEvalueSymbolicExpression(s.valueTree);
		}
	} else {
		if (InArea(f, s.code)) {
			reinterpret_cast<void (*)()>(s.code)();
			value = f->floatTemps[0];
			NativeTakeFault(f);
		} else if (s.byteCode) {
			value = s.byteCode->Exec();
		} else {
			value = f->FloatNodeRecursEvalueSymbolicExpression(s.valueTree);
		}
	}
	// a fault met while evaluating (in a callee, say) gives no value
	return ScriptFaulted() ? Result(0) : value;
}

// the kind of a run, for the call statements of its generated code; the run it interrupts gets its own
// back
template <typename Result> struct KindScope {
	Fonction* f;
	uint8_t before;
	explicit KindScope(Fonction* g) : f(g), before(g->runKind) { g->runKind = std::is_same_v<Result, int32_t> ? 1 : 2; }
	~KindScope() { f->runKind = before; }
	KindScope(const KindScope&) = delete;
	KindScope& operator=(const KindScope&) = delete;
};

} // namespace

template <typename Result> static Result RunFunction(Fonction* f, void* block, char* text) {
	if (f->hostKind == 3)
		return f->hostProgramFunction ? (Result)f->hostProgramFunction(f->params, f->program) : Result(0);
	if (f->hostKind == 2) {
		const float v = f->hostFloatFunction ? f->hostFloatFunction(f->params) : 0.0f;
		if constexpr (std::is_same_v<Result, int32_t>)
			return ScriptFloatToInt(v);
		else
			return v;
	}
	if (f->hostKind == 1) return f->hostIntFunction ? (Result)f->hostIntFunction(f->params) : Result(0);
	(void)text;
	ScriptRunGuard guard(f);
	if (!guard.ok) return Result(0);
	size_t blockBytes;
	if (!StartRun(f, block, blockBytes)) return Result(0);
	const KindScope<Result> kind(f);
	ForLevel fors[LEVELS];
	int forDepth = 0;
	int whiles[LEVELS];
	int whileDepth = 0;
	int switchLevel = 0;
	// the statements stay where they are for as long as their function exists, so a run reads the table
	// once
	OperationScaned* const statements = f->statements;
	const int count = statements ? f->statementCount : 0;
	int i = 0;
	// the function is published once; a callee's run puts it back as it returns, so each statement
	// publishes only its line
	if (count > 0) ScriptPublishRunning(f, statements[0].sourceLine);
	while (i >= 0 && i < count) {
		OperationScaned& s = statements[i];
		ScriptSetRunningLine(s.sourceLine);
		int next = i + 1;
		const int jump = s.nextStatement > i ? s.nextStatement : i + 1;
		switch (s.statementKind) {
			case TYPE_OPERATION:
				if (s.handler) s.handler(&s);
				// a generated piece the handler ran may have met an index out of range
				NativeTakeFault(f);
				break;
			case TYPE_CONDITION:
				if (!f->EvalueOpTreeBoolean(s.valueTree)) next = jump;
				break;
			case TYPE_CONDITIONQ:
				if (!f->EvalueOpTreeBooleanQuick(s.valueTree)) next = jump;
				break;
			case TYPE_CONDITIONCODE:
				// generated code is entered only inside the function's executable area
				if (InArea(f, s.code) ? !NativeRunCondition(f, &s)
				    : s.byteCode       ? s.byteCode->ExecBool() != 1 // 255 after a fault is not true
				                       : !f->EvalueOpTreeBoolean(s.valueTree))
					next = jump;
				break;
			case TYPE_CONDITIONQF:
				if (!f->EvalueOpTreeBooleanQuickF(s.valueTree)) next = jump;
				break;
			case TYPE_RETOUR:
				CopyOut(f, block, blockBytes);
				return ReturnValue<Result>(f, s);
			case TYPE_ELSE:
				next = jump;
				break;
			case TYPE_FOR: {
				if (forDepth >= LEVELS) {
					SEGFAULT();
					break;
				}
				ForLevel& l = fors[forDepth];
				l = ForLevel();
				l.statement = i;
				l.body = i + 1;
				const int32_t start = f->IntNodeRecursEvalueSymbolicExpression(s.startTree);
				bool go;
				if (s.valueTree && s.valueTree->intAddress) {
					l.variable = s.valueTree->intAddress;
					*l.variable = start;
					const OpNode* c = s.destTree;
					// variable < int limit: answered as the tree evaluator would, in float, without the walk
					if (c && c->nodeKind == 36 && c->operandA && c->operandA->intAddress == l.variable && c->operandB &&
					    c->operandB->intAddress) {
						l.limit = c->operandB->intAddress;
						l.step = s.step;
						go = !((float)*l.variable >= (float)*l.limit);
					} else {
						go = f->EvalueOpTreeBoolean(s.destTree);
					}
				} else {
					f->AffectationIntN2(start, s.valueTree);
					go = f->EvalueOpTreeBoolean(s.destTree);
				}
				if (!go)
					next = jump;
				else if (l.variable && l.limit && RunLoop(f, s, statements, l))
					next = jump;
				else
					forDepth++;
				break;
			}
			case TYPE_NEXT: {
				if (forDepth <= 0) break;
				ForLevel& l = fors[forDepth - 1];
				const OperationScaned& F = statements[l.statement];
				if (l.variable)
					*l.variable = (int32_t)((uint32_t)*l.variable + (uint32_t)(int32_t)F.step);
				else
					f->AffectationAddIntN2((float)F.step, F.valueTree);
				// the limit was found by the for statement
				if (l.limit && l.variable ? !((float)*l.variable >= (float)*l.limit)
				                          : f->EvalueOpTreeBoolean(F.destTree))
					next = l.body;
				else
					forDepth--;
				break;
			}
			case TYPE_FORFAST:
			case TYPE_FORFASTFIXED: {
				if (forDepth >= LEVELS) {
					SEGFAULT();
					break;
				}
				ForLevel& l = fors[forDepth];
				l = ForLevel();
				l.statement = i;
				l.body = i + 1;
				l.variable = s.valueTree ? s.valueTree->intAddress : nullptr;
				l.limit = s.destTree && s.destTree->operandB ? s.destTree->operandB->intAddress : nullptr;
				l.step = s.step;
				if (!l.variable || !l.limit) {
					next = jump;
					break;
				}
				const bool fixed = s.statementKind == TYPE_FORFASTFIXED;
				*l.variable = fixed ? s.startTree->varIndex : f->IntNodeRecursEvalueSymbolicExpression(s.startTree);
				l.fixedLimit = *l.limit;
				if (*l.variable >= (fixed ? l.fixedLimit : *l.limit) || RunLoop(f, s, statements, l))
					next = jump;
				else
					forDepth++;
				break;
			}
			case TYPE_NEXTFAST:
			case TYPE_NEXTFASTFIXED: {
				if (forDepth <= 0) break;
				ForLevel& l = fors[forDepth - 1];
				if (!l.variable || !l.limit) {
					forDepth--;
					break;
				}
				const int32_t n = (int32_t)((uint32_t)*l.variable + (uint32_t)l.step);
				const int32_t limit = s.statementKind == TYPE_NEXTFASTFIXED ? l.fixedLimit : *l.limit;
				if (n < limit) {
					*l.variable = n;
					next = l.body;
				} else {
					forDepth--;
				}
				break;
			}
			case TYPE_WHILE:
			case TYPE_WHILEQ:
			case TYPE_WHILEQF: {
				const uint8_t go = s.statementKind == TYPE_WHILEQ    ? f->EvalueOpTreeBooleanQuick(s.valueTree)
				                   : s.statementKind == TYPE_WHILEQF ? f->EvalueOpTreeBooleanQuickF(s.valueTree)
				                                                     : f->EvalueOpTreeBoolean(s.valueTree);
				if (!go) {
					next = jump;
				} else if (whileDepth >= LEVELS) {
					SEGFAULT();
				} else {
					whiles[whileDepth++] = i;
				}
				break;
			}
			case TYPE_ENDWHILE:
			case TYPE_ENDWHILEQ:
			case TYPE_ENDWHILEQF: {
				if (whileDepth <= 0) break;
				const int w = whiles[whileDepth - 1];
				OpNode* c = statements[w].valueTree;
				const uint8_t go = s.statementKind == TYPE_ENDWHILEQ    ? f->EvalueOpTreeBooleanQuick(c)
				                   : s.statementKind == TYPE_ENDWHILEQF ? f->EvalueOpTreeBooleanQuickF(c)
				                                                        : f->EvalueOpTreeBoolean(c);
				if (go)
					next = w + 1;
				else
					whileDepth--;
				break;
			}
			case TYPE_SWITCH: {
				const int32_t v = f->IntNodeRecursEvalueSymbolicExpression(s.valueTree);
				int b = i + 1;
				for (; b < count; b++) {
					const int k = statements[b].statementKind;
					if (k == TYPE_ENDSWITCH) break;
					if (k == TYPE_CASE && f->IntNodeRecursEvalueSymbolicExpression(statements[b].valueTree) == v) {
						switchLevel = forDepth + 1;
						break;
					}
				}
				next = b + 1;
				break;
			}
			case TYPE_ENDSWITCH:
				switchLevel = 0;
				break;
			case TYPE_BREAK:
				if (switchLevel > forDepth) {
					int b = i + 1;
					while (b < count && statements[b].statementKind != TYPE_ENDSWITCH) b++;
					switchLevel = 0;
					next = b + 1;
				} else if (forDepth > 0) {
					next = statements[fors[forDepth - 1].statement].nextStatement;
					forDepth--;
				}
				break;
			case TYPE_OPGENERATED:
				// the code of a run of merged statements, then past the run
				if (InArea(f, s.code))
					NativeRunStatement(f, &s);
				else if (s.byteCode)
					s.byteCode->Exec();
				next = jump;
				break;
			case TYPE_ACTIONCODELINK:
				if (InArea(f, s.code)) reinterpret_cast<void (*)()>(s.code)();
				break;
			case TYPE_ACTION:
			case TYPE_ACTIONREC:
			case TYPE_ACTIONCODEVOID:
				// method calls run once their part exists
				if (!s.valueTree && s.operatorText && s.operatorText[0] == 'X' && s.operatorText[1]) {
					f->DoXFunction((unsigned char)s.operatorText[1] - 128, s.operatorText + 2);
				} else if (!s.valueTree && s.operatorText && std::strchr("NLMH", s.operatorText[0])) {
					ScriptMethodStatement(f, s.operatorText, std::is_same_v<Result, int32_t>);
				} else if (s.valueTree && (s.valueTree->nodeKind == 11 || s.valueTree->nodeKind == 56)) {
					if constexpr (std::is_same_v<Result, int32_t>)
						ScriptCallInt(f, s.valueTree);
					else
						ScriptCallFloat(f, s.valueTree);
				}
				break;
			case TYPE_ACTIONCODE: {
				// the generated binding, then the callee itself
				if (InArea(f, s.code))
					NativeRunStatement(f, &s);
				else if (s.byteCode)
					s.byteCode->Exec();
				Fonction* callee = s.valueTree ? f->FonctionAt(s.valueTree->varIndex) : nullptr;
				if (callee && !ScriptFaulted()) {
					if constexpr (std::is_same_v<Result, int32_t>)
						callee->intExecute(f->currentBlock, nullptr);
					else
						callee->floatExecute(f->currentBlock, nullptr);
				}
				break;
			}
			case TYPE_PARALLELCALL:
				if (s.valueTree) ScriptStartParallel(f->FonctionAt(s.valueTree->varIndex));
				break;
			default:
				// calls, methods and X-functions run once their binding exists; merged and unknown
				// kinds are skipped
				break;
		}
		if (f->progressCallback && std::is_same_v<Result, int32_t>)
			f->progressCallback((float)next / (float)count, (float)count);
		// a recorded fault ends the run
		if (ScriptFaulted()) return Result(0);
		i = next;
	}
	CopyOut(f, block, blockBytes);
	return Result(0);
}

// [SECTION] Entries of generated code

namespace {

// A straight-line function's run without the statement loop, once its start let it go on: what the
// loop does for its run and its return, in the same order (the entries take this road only without a
// progress callback, which the loop calls between statements).
template <typename Result>
[[gnu::always_inline]] inline Result RunStraight(Fonction* f, void* block, size_t blockBytes) {
	const KindScope<Result> kind(f);
	OperationScaned* const s = f->statements;
	ScriptPublishRunning(f, s[0].sourceLine);
	int i = 0;
	if (s[0].statementKind == TYPE_OPGENERATED) {
		if (InArea(f, s[0].code))
			NativeRunStatement(f, &s[0]);
		else if (s[0].byteCode)
			s[0].byteCode->Exec();
		if (ScriptFaulted()) return Result(0);
		i = s[0].nextStatement > 0 ? s[0].nextStatement : 1;
	}
	const bool returns = i < f->statementCount && s[i].statementKind == TYPE_RETOUR;
	if (returns && i > 0) ScriptSetRunningLine(s[i].sourceLine);
	CopyOut(f, block, blockBytes);
	return returns ? ReturnValue<Result>(f, s[i]) : Result(0);
}

// the straight road: a function marked straight-line that still has its statements, no host function, and no
// progress callback to call between statements
bool TakesStraightRoad(const Fonction* f) {
	return f->straightLine && f->hostKind == 0 && !f->progressCallback && f->statements && f->statementCount > 0;
}

template <typename Result> Result RunAny(Fonction* f, void* block) {
	if (!TakesStraightRoad(f)) return RunFunction<Result>(f, block, nullptr);
	ScriptRunGuard guard(f);
	if (!guard.ok) return Result(0);
	size_t blockBytes;
	return StartRun(f, block, blockBytes) ? RunStraight<Result>(f, block, blockBytes) : Result(0);
}

// A call from generated code or byte code, inside this thread's run of the caller. As the tree
// interpreter's call node, a script callee is not entered once a fault is recorded, nor after its
// binding met an index out of range (the caller's fault byte, recorded here, at the call's line, as the
// interpreter records it); a host callee is called either way.
//
// A straight-line callee this thread already holds runs under a guard of what such a run needs: the
// claim, taken at the callee's first entry within the outermost run and let go as that run ends, is
// left as it is (holding it means the outermost run is still on, so this run's end never lets go), and
// the guard is the nesting count and the published function saved and put back, as ScriptRunGuard
// does them. Any other callee, or one at the nesting limit (whose fault the whole guard records),
// takes the whole road.
template <typename Result> [[gnu::always_inline]] inline Result Enter(Fonction* f, Fonction* caller, int line) {
	ScriptSetRunningLine(line);
	void* const block = caller->currentBlock;
	if (f->hostKind != 0) return RunAny<Result>(f, block);
	if (caller->nativeCells && caller->nativeCells->fault) [[unlikely]] {
		NativeTakeFault(caller);
		return Result(0);
	}
	if (ScriptFaulted()) return Result(0);
	// the straight road's test (TakesStraightRoad) but for the host kind, tested above
	if (!f->straightLine || f->progressCallback || !f->statements || f->statementCount <= 0 ||
	    f->runThread.load(std::memory_order_relaxed) != &threadToken || nestedRuns >= SCRIPT_MAX_NESTED_RUNS)
		return RunAny<Result>(f, block);
	nestedRuns++;
	Fonction* const before = script_running::function;
	const int beforeLine = script_running::line;
	size_t blockBytes;
	const Result value = StartRun<true>(f, block, blockBytes) ? RunStraight<Result>(f, block, blockBytes) : Result(0);
	ScriptPublishRunning(before, beforeLine);
	nestedRuns--;
	return value;
}

} // namespace

int32_t NativeEnterInt(Fonction* callee, Fonction* caller, int line) {
	return Enter<int32_t>(callee, caller, line);
}

float NativeEnterFloat(Fonction* callee, Fonction* caller, int line) {
	return Enter<float>(callee, caller, line);
}

void NativeEnterStatement(Fonction* callee, Fonction* caller, int line) {
	if (caller->runKind == 2)
		Enter<float>(callee, caller, line);
	else
		Enter<int32_t>(callee, caller, line);
}

// Generated code calls the host function itself and tests the record after it; these run only when a
// fault is recorded, and give the host's result back as it came.
int32_t NativeHostFaultedInt(Fonction*, int line, int32_t result) {
	ScriptNameHostFault(line);
	return result;
}

float NativeHostFaultedFloat(Fonction*, int line, float result) {
	ScriptNameHostFault(line);
	return result;
}

// a guarded access of the statement went out of range before the call: the interpreter records it
// before the host runs (a script run the host starts then does nothing, as the tree's does)
void NativeHostPending(Fonction* caller, int line) {
	ScriptSetRunningLine(line);
	NativeRecordFault(caller, nullptr);
}

int ScriptNestedRuns() {
	return nestedRuns;
}

void ScriptFindStraightLine(Fonction* f) {
	f->straightLine = 0;
	const OperationScaned* s = f->statements;
	const int count = s ? f->statementCount : 0;
	if (count <= 0 || f->hostKind != 0) return;
	int i = 0;
	if (s[0].statementKind == TYPE_OPGENERATED) {
		if (!InArea(f, s[0].code) && !s[0].byteCode) return;
		if (s[0].nextStatement <= 0) return;
		i = s[0].nextStatement;
	}
	if (i >= count || s[i].statementKind == TYPE_RETOUR) f->straightLine = 1;
}

// a straight-line function's run skips the statement loop, whoever calls it
int32_t Fonction::intExecute(void* block, char* text) {
	(void)text;
	return RunAny<int32_t>(this, block);
}

float Fonction::floatExecute(void* block, char* text) {
	(void)text;
	return RunAny<float>(this, block);
}

int32_t Fonction::Execute(void* block, char* text) {
	return intExecute(block, text);
}
