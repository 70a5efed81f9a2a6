// The run of a generated statement's code and the take of the fault its guarded accesses record,
// inline: every call of a script function and every loop of generated code takes them.
//
// Threads: the fault byte is the function's own (or the process-wide one), written by the thread
// running the function's code.
#pragma once

#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

// The fault of a guarded access, at the line of the statement that met it: the one the check that
// stopped the code wrote, else, after the code of a run of merged statements (run) came to its end, the
// run's last statement (every statement of a run before its last that may fault is followed by a
// check); otherwise the line published. Clears the byte and the line.
[[gnu::cold, gnu::noinline]] void NativeRecordFault(Fonction* f, const OperationScaned* run);

// Records the fault of a guarded access that went out of range in the function's generated code,
// and clears the byte. run: the statement whose code ran, when it heads a run of merged statements.
[[gnu::always_inline]] inline void NativeTakeFault(Fonction* f, const OperationScaned* run = nullptr) {
	const uint8_t* fault = f && f->nativeCells ? &f->nativeCells->fault : &VAL_FAULT;
	if (*fault) [[unlikely]]
		NativeRecordFault(f, run);
}

// Runs a generated statement's code; a guarded access that went out of range records the fault.
[[gnu::always_inline]] inline void NativeRunStatement(Fonction* f, OperationScaned* s) {
	if (!s->code) return;
	reinterpret_cast<void (*)()>(s->code)();
	NativeTakeFault(f, s);
}
