// The run time's fault record and the int rules shared by the tree interpreter, the byte code and the
// generated code. Globals: the SCRIPT_RUNTIME_ERROR family and function_in_execution; any thread.
#include "script/Calls.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <climits>
#include <cstdio>

const char* const MSG_SEGFAULT = "Indices are overpassing array boundary.";
const char* const MSG_PTRFAULT = "Pointer is invalid.";

std::atomic<const char*> SCRIPT_RUNTIME_ERROR{nullptr};
const char* SCRIPT_RUNTIME_ERROR_FN = nullptr;
const char* SCRIPT_RUNTIME_ERROR_FN_CALLED = nullptr;
int32_t SCRIPT_RUNTIME_ERROR_FAULT_LINE = 0;
std::atomic<int32_t> SCRIPT_RUNTIME_ERROR_LINE{0};
int32_t SCRIPT_RUNTIME_ERROR_LINE_PREV = 0;
std::atomic<uint8_t> SCRIPT_RUNTIME_ERROR_BOUNDS{0};
int32_t SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS = -1;
std::atomic<Fonction*> function_in_execution{nullptr};

namespace {
std::atomic<int> claimed{0}; // the first fault takes the record
// the faulting function's name, copied: the record outlives the program that faulted
char faultName[64];
// Who took the record, until a run of merged statements names it: the taking thread (the address of its
// published line) and its nesting of runs. A host function called from such a run records with the line
// the run published (its first statement's), and the run names its own statement once the host returns.
// Any thread that finds the record taken after a host call compares the thread, while the taking one may
// clear it: atomic, relaxed (only the taking thread ever finds its own address there).
std::atomic<const int*> takenBy{nullptr};
int takenAtNesting = 0;

void Record(const char* message) {
	SCRIPT_RUNTIME_ERROR_BOUNDS.store(1, std::memory_order_release);
	if (claimed.exchange(1, std::memory_order_acq_rel) != 0) return;
	const char* name = script_running::function && script_running::function->name ? script_running::function->name : "";
	std::snprintf(faultName, sizeof faultName, "%s", name);
	SCRIPT_RUNTIME_ERROR_FN = faultName;
	SCRIPT_RUNTIME_ERROR_FAULT_LINE = script_running::line;
	takenBy.store(&script_running::line, std::memory_order_relaxed);
	takenAtNesting = ScriptNestedRuns();
	if (SCRIPT_RUNTIME_ERROR_FN_CALLED && SCRIPT_RUNTIME_ERROR_FN_CALLED[0])
		SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS = SCRIPT_RUNTIME_ERROR_LINE_PREV;
	// published last: a reader that sees the message sees the rest, but for the line a run of merged
	// statements gives a host's fault (ScriptNameHostFault), which is in place once that run has returned
	SCRIPT_RUNTIME_ERROR.store(message, std::memory_order_release);
}
} // namespace

thread_local constinit Fonction* script_running::function = nullptr;
thread_local constinit int script_running::line = 0;

void ScriptSetRunning(Fonction* f, int line) {
	ScriptPublishRunning(f, line);
}

Fonction* ScriptRunning(int* line) {
	if (line) *line = script_running::line;
	return script_running::function;
}

void SEGFAULT() {
	Record(MSG_SEGFAULT);
}
void PTRFAULT() {
	Record(MSG_PTRFAULT);
}

void ScriptFault(const char* message) {
	Record(message ? message : MSG_SEGFAULT);
}

void ScriptNameHostFault(int line) {
	if (!ScriptFaulted() || takenBy.load(std::memory_order_relaxed) != &script_running::line ||
	    takenAtNesting != ScriptNestedRuns())
		return;
	// taken by this thread at this run's nesting and not yet named by a call before: the host's own
	// fault, or a refusal of a run it started, neither of a run nested deeper nor of another thread
	takenBy.store(nullptr, std::memory_order_relaxed);
	SCRIPT_RUNTIME_ERROR_FAULT_LINE = line;
	ScriptSetRunningLine(line);
}

void ScriptClearFault() {
	takenBy.store(nullptr, std::memory_order_relaxed);
	SCRIPT_RUNTIME_ERROR.store(nullptr, std::memory_order_release);
	SCRIPT_RUNTIME_ERROR_FN = nullptr;
	SCRIPT_RUNTIME_ERROR_FAULT_LINE = 0;
	SCRIPT_RUNTIME_ERROR_BOUNDS.store(0, std::memory_order_release);
	SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS = -1;
	claimed.store(0, std::memory_order_release);
}

