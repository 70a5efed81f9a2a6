// The statement code buffers the native code generators fill, and the temporary slot counters they
// reset (script/NativeCode.h).
//
// Thread that compiles only.
#include "script/NativeCode.h"
#include "script/Program.h"

#include <cstdint>
#include <cstdlib>

void Fonction::InitGenCode() {
	floatTempCount = 0;
	intTempCount = boolTempCount = 0;
}

// A failed allocation leaves code null and the length 0, so the caller generates nothing for it.
void Fonction::InitAsmCode(OperationScaned* op, int size) {
	op->code = size > 0 && size <= INT16_MAX ? std::malloc((size_t)size) : nullptr;
	op->codeLength = op->code ? (int16_t)size : 0;
	InitGenCode();
}

void Fonction::InitAsmCodeSto(OperationScaned* op, int size) {
	op->storeCode = size > 0 && size <= INT16_MAX ? std::malloc((size_t)size) : nullptr;
	op->storeCodeLength = op->storeCode ? (int16_t)size : 0;
	InitGenCode();
}

void Fonction::FreeAsmCode(OperationScaned* op) {
	if (op->code) op->code = nullptr;
}
