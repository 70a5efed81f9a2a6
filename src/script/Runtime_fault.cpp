// The run time's fault record and the int rules shared by the tree interpreter, the byte code and the
// generated code. Globals: the SCRIPT_RUNTIME_ERROR family and function_in_execution; any thread.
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
thread_local Fonction* runningFunction = nullptr;
thread_local int runningLine = 0;
// the faulting function's name, copied: the record outlives the program that faulted
char faultName[64];

void Record(const char* message) {
	SCRIPT_RUNTIME_ERROR_BOUNDS.store(1, std::memory_order_release);
	if (claimed.exchange(1, std::memory_order_acq_rel) != 0) return;
	const char* name = runningFunction && runningFunction->name ? runningFunction->name : "";
	std::snprintf(faultName, sizeof faultName, "%s", name);
	SCRIPT_RUNTIME_ERROR_FN = faultName;
	SCRIPT_RUNTIME_ERROR_FAULT_LINE = runningLine;
	if (SCRIPT_RUNTIME_ERROR_FN_CALLED && SCRIPT_RUNTIME_ERROR_FN_CALLED[0])
		SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS = SCRIPT_RUNTIME_ERROR_LINE_PREV;
	// published last: a reader that sees the message sees the rest
	SCRIPT_RUNTIME_ERROR.store(message, std::memory_order_release);
}
} // namespace

void ScriptSetRunning(Fonction* f, int line) {
	runningFunction = f;
	runningLine = line;
	SCRIPT_RUNTIME_ERROR_LINE.store(line, std::memory_order_relaxed);
	function_in_execution.store(f, std::memory_order_relaxed);
	if (f && f->program) f->program->currentFunction.store(f, std::memory_order_relaxed);
}

Fonction* ScriptRunning(int* line) {
	if (line) *line = runningLine;
	return runningFunction;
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

bool ScriptFaulted() {
	return SCRIPT_RUNTIME_ERROR.load(std::memory_order_acquire) != nullptr;
}

void ScriptClearFault() {
	SCRIPT_RUNTIME_ERROR.store(nullptr, std::memory_order_release);
	SCRIPT_RUNTIME_ERROR_FN = nullptr;
	SCRIPT_RUNTIME_ERROR_FAULT_LINE = 0;
	SCRIPT_RUNTIME_ERROR_BOUNDS.store(0, std::memory_order_release);
	SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS = -1;
	claimed.store(0, std::memory_order_release);
}

int32_t ScriptIntDivide(int32_t a, int32_t b) {
	if (b == 0) return 999999;
	if (a == INT_MIN && b == -1) return INT_MIN;
	return a / b;
}

int32_t ScriptIntRemainder(int32_t a, int32_t b) {
	if (b == 0 || (a == INT_MIN && b == -1)) return 0;
	return a % b;
}
