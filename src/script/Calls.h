// Calls between script functions: argument binding in tree form, the copy-back of text parameters,
// the save levels of recursion and parallel starts. There is no call stack of frames: a function's
// locals and parameter slots exist once, and only a function calling itself saves them.
//
// Threads: a function runs on one thread at a time (a run from another thread is refused with a
// fault); a function called inside a run stays this thread's until the outermost run ends, so a
// call costs no claim of its own. Nested runs on one thread are limited to 256. Parallel starts are
// safe from any thread.
#pragma once

#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <pthread.h> // pthread_t, pthread_attr_t: the thread-creation hook

extern const char* const MSG_RECURSION_DEEP;    // "Recursion too deep."
extern const char* const MSG_FUNCTION_BUSY;     // "Function already running on another thread."
extern const char* const MSG_TEXT_PARAMETER;    // "Text parameter could not be allocated."
constexpr int SCRIPT_MAX_NESTED_RUNS = 256;     // nested runs on one thread
constexpr int SCRIPT_TEXT_PARAMETER_MIN = 8192; // bytes of a text parameter's buffer at least

// Bind the argument nodes to the callee's parameter slots: ints from the float evaluator truncated,
// floats (also truncated into intValue for a variadic callee), texts into fresh buffers sized to the
// text, structures by reference into the caller's variable. False, after a fault, when an index is
// out of range or a buffer cannot be had: the call is then not made.
bool AffecteValeursParametresFonctionTree(Fonction* caller, Fonction* callee, OpNode* arguments);
// the same for a call of the caller itself after PUSH: ints from the int evaluator, references of
// locals and parameters into the saved level
bool AffecteValeursParametresFonctionTreeREC(Fonction* caller, Fonction* callee, OpNode* arguments);
// after a call: texts go back into the globals and locals they came from; the buffers are freed
void AffecteValeursParametresFonctionTreeReturn(Fonction* caller, Fonction* callee, OpNode* arguments);

// Text form: clears every slot, then binds the coded argument list (split at commas outside
// brackets and quotes, not after '~') through the text interpreter. False, after a fault, for a list
// of 1,024 characters or more or past 16 arguments: the call is then not made.
bool AffecteValeursParametresFonction(Fonction* caller, Fonction* callee, const char* text);
// after a text-form call: texts back into the globals and locals named, buffers freed (literals too)
void AffecteValeursParametresFonctionReturn(Fonction* caller, Fonction* callee, const char* text);

// The value of a call node (kind 11) or a recursive call node (kind 56) in the caller, the callee run
// through the twin of the evaluator (intExecute or floatExecute) with the caller's block.
int32_t ScriptCallInt(Fonction* caller, OpNode* call);
float ScriptCallFloat(Fonction* caller, OpNode* call);

// Guards one run of a script function: the thread's nesting limit and the one-thread rule. The
// function is claimed once (a compare-exchange) the first time this thread runs it within its
// outermost run, and let go when that outermost run ends. ok is false, after a fault, when the run
// must not start. (A straight-line callee this thread already holds, entered from generated code or byte
// code, runs under the nesting count and the published function alone: script/Runtime_execute.cpp.)
struct ScriptRunGuard {
	explicit ScriptRunGuard(Fonction* f);
	~ScriptRunGuard();
	ScriptRunGuard(const ScriptRunGuard&) = delete;
	ScriptRunGuard& operator=(const ScriptRunGuard&) = delete;
	bool ok = false;
	// what this thread published before the run, put back when it ends
	Fonction* before = nullptr;
	int beforeLine = 0;
};

// this thread's nesting of runs (0 outside any)
int ScriptNestedRuns();
// A run of merged statements does not publish each statement's line, so a fault a host function it
// calls records the line the run published. After such a call, with the record taken, the run names
// its statement here: when this thread took the record at the run's own nesting and no call has named
// it yet, the record and the published line take line. A fault of a run nested deeper (a script
// function the host ran), or of another thread, is left as it was recorded. Cold: the way without a
// fault tests the record alone.
[[gnu::cold]] void ScriptNameHostFault(int line);

// After a compile on the native or the byte-code road, with the code placed: marks the function
// straight-line (Fonction::straightLine) when it is one run of generated statements (native code or
// byte code), a return, or the run then a return; its runs then skip the statement loop
// (script/Runtime_execute.cpp).
void ScriptFindStraightLine(Fonction* f);

// ScriptSetRunning, inline for the statement loop
inline void ScriptPublishRunning(Fonction* f, int line) {
	script_running::function = f;
	script_running::line = line;
	SCRIPT_RUNTIME_ERROR_LINE.store(line, std::memory_order_relaxed);
	function_in_execution.store(f, std::memory_order_relaxed);
	if (f && f->program) f->program->currentFunction.store(f, std::memory_order_relaxed);
}

// The compile driver's rule for call statement a (TYPE_ACTION): its text is coded and its call node
// built; parallel, recursive and argument-free calls get their own kinds.
void CompileCallStatement(Fonction* f, int a);

// starts f on a detached thread of its own (floatExecute, no block); parallelCount counts it from
// before the thread exists to its end. False when the thread cannot be made.
bool ScriptStartParallel(Fonction* f);
// the thread creation ScriptStartParallel uses (pthread_create), replaceable so that a failing start
// can be exercised
extern int (*ScriptThreadCreate)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                                 void* argument);
