// The run of a generated statement's code and the take of the fault its guarded accesses record,
// inline: every call of a script function and every loop of generated code takes them.
//
// Threads: the fault byte is the function's own (or the process-wide one), written by the thread
// running the function's code.
#pragma once

#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

// Records the fault of a guarded access that went out of range in the function's generated code,
// and clears the byte.
[[gnu::always_inline]] inline void NativeTakeFault(Fonction* f) {
	uint8_t* fault = f && f->nativeCells ? &f->nativeCells->fault : &VAL_FAULT;
	if (*fault) [[unlikely]] {
		*fault = 0;
		SEGFAULT();
	}
}

// Runs a generated statement's code; a guarded access that went out of range records the fault.
[[gnu::always_inline]] inline void NativeRunStatement(Fonction* f, OperationScaned* s) {
	if (!s->code) return;
	reinterpret_cast<void (*)()>(s->code)();
	NativeTakeFault(f);
}
