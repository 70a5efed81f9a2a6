// The script run time's shared rules and its fault record.
//
// The fault record is written by any thread that runs a script and read and cleared by the host. The
// first fault wins: later faults only raise SCRIPT_RUNTIME_ERROR_BOUNDS. The line and function of the
// faulting statement are those the faulting thread published last through ScriptSetRunning. A run of
// merged statements (byte code, native code) is published by its first statement's line alone; a
// statement of it that faults publishes its own line on the way to the record, so that every road
// names the same line without a store per statement on the way that does not fault. A host function
// may record a fault of its own, with the line its run published; the run tests the record after the
// call and, when the fault is the host's, names its own statement in the record (the faulting thread
// does so before its run returns: the record is whole once the run that faulted has returned).
//
// What a fault does, on every road (tree interpreter, native code, byte code): the statement that
// meets it finishes, an element or field read outside its table (or through a null table) giving 0
// and a store outside it changing nothing, and the statement's destination takes the value so
// computed; the run ends after that statement, and a statement or run entered while a fault is
// recorded does nothing.
#pragma once

#include "script/FloatToInt.h"

#include <atomic>
#include <climits>
#include <cstdint>

struct Fonction;

// [SECTION] Fault record

extern const char* const MSG_SEGFAULT; // "Indices are overpassing array boundary."
extern const char* const MSG_PTRFAULT; // "Pointer is invalid."

extern std::atomic<const char*> SCRIPT_RUNTIME_ERROR; // null, or the first fault's message
extern const char* SCRIPT_RUNTIME_ERROR_FN; // name of the faulting function ("" when none), a copy the record owns;
                                            // valid once the message is
extern const char* SCRIPT_RUNTIME_ERROR_FN_CALLED; // the script function called at the time; nothing sets it
extern int32_t SCRIPT_RUNTIME_ERROR_FAULT_LINE;    // source line of the faulting statement; valid once the message is
extern std::atomic<int32_t>
    SCRIPT_RUNTIME_ERROR_LINE;                 // line of the statement being run, by whichever thread wrote last
extern int32_t SCRIPT_RUNTIME_ERROR_LINE_PREV; // line of the calling statement; nothing sets it
extern std::atomic<uint8_t> SCRIPT_RUNTIME_ERROR_BOUNDS; // 1 after any fault
extern int32_t SCRIPT_RUNTIME_ERROR_LINE_PREV_BOUNDS;    // -1 at start
extern std::atomic<Fonction*> function_in_execution;     // the running function, by whichever thread wrote last

// Publishes the statement about to run (the loop calls it before every statement), for this thread's
// faults and in the shared globals.
void ScriptSetRunning(Fonction* f, int line);
namespace script_running {
extern thread_local constinit Fonction* function; // this thread's published function
extern thread_local constinit int line;           // and line
} // namespace script_running
// Publishes the line of the statement about to run, when this thread's published function is already
// the statement's (a run publishes its function as it starts, and a callee's run puts it back).
inline void ScriptSetRunningLine(int line) {
	script_running::line = line;
	SCRIPT_RUNTIME_ERROR_LINE.store(line, std::memory_order_relaxed);
}
// this thread's published function and line, which a run puts back when it returns, so that no
// pointer to a function outlives its run (the host may delete the program afterwards)
Fonction* ScriptRunning(int* line);
// record "Indices are overpassing array boundary." / "Pointer is invalid."
void SEGFAULT();
void PTRFAULT();
// record a fault of its own message (a text that lives as long as the program)
void ScriptFault(const char* message);
// true once a fault is recorded
[[gnu::always_inline]] inline bool ScriptFaulted() {
	return SCRIPT_RUNTIME_ERROR.load(std::memory_order_acquire) != nullptr;
}
// the host's reset of the record
void ScriptClearFault();

// [SECTION] Shared arithmetic of the three roads

// ScriptFloatToInt (script/FloatToInt.h): toward zero; NaN and values outside the int range give INT_MIN
// a / b: 999,999 for b == 0, INT_MIN for INT_MIN / -1; inline, as the byte code's records use them
inline int32_t ScriptIntDivide(int32_t a, int32_t b) {
	if (b == 0) [[unlikely]]
		return 999999;
	if (a == INT_MIN && b == -1) [[unlikely]]
		return INT_MIN;
	return a / b;
}
// a % b with the sign of a: 0 for b == 0 and for INT_MIN % -1
inline int32_t ScriptIntRemainder(int32_t a, int32_t b) {
	if (b == 0 || (a == INT_MIN && b == -1)) [[unlikely]]
		return 0;
	return a % b;
}
