// The executable area of a compiled function and the run of its generated statements
// (script/NativeCode.h).
//
// Globals: SCRIPT_PROG_USE_NATIVE (compiling thread); native_cells' fault byte (the thread that runs
// the function).
#include "script/NativeCode.h"
#include "script/NativeRun.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h> // munmap: the area Fonction::PlaceCodeArea mapped

// Takes generated code away from a function, gives the function its own run-time cells, and turns
// a raised fault byte into a script fault. Generators write the addresses held in native_cells
// into the code, so NativeUseFunctionCells must come before generation for code meant to use the
// function's block. NativeRecordFault then picks the same block, or the process-wide byte and line
// when the function has none.
uint8_t SCRIPT_PROG_USE_NATIVE = 1;
bool native_script_calls = false;
int native_statement_line = 0;
bool native_statement_guarded = false;

namespace {

void DropAllCode(Fonction* f) {
	for (int a = 0; a < f->statementCount; a++) {
		OperationScaned& s = f->statements[a];
		std::free(s.code);
		std::free(s.storeCode);
		s.code = s.storeCode = nullptr;
		s.codeLength = s.storeCodeLength = 0;
		// a run without its code runs its statements one by one, interpreted; a call statement's
		// operator text is its coded call
		const bool call = s.operatorText && s.operatorText[0] == 'F';
		if (s.statementKind == TYPE_OPGENERATED || s.statementKind == TYPE_MERGED) {
			s.statementKind = call ? TYPE_ACTION : TYPE_OPERATION;
			// Merging made the head's nextStatement skip the whole run; interpreted, each
			// statement must lead to the one after it.
			s.nextStatement = (int16_t)(a + 1);
		}
		if (s.statementKind == TYPE_ACTIONCODE) s.statementKind = TYPE_ACTION;
		if (s.statementKind == TYPE_CONDITIONCODE) s.statementKind = TYPE_CONDITION;
	}
}

} // namespace

// Pointers into the mapped area are nulled first, because DropAllCode passes what remains to free,
// which accepts only heap pieces or null. The mapping goes last.
void NativeForgetCode(Fonction* f) {
	const unsigned char* from = (const unsigned char*)f->codeArea;
	const unsigned char* to = from ? from + f->codeSize : nullptr;
	auto inArea = [&](void* p) { return from && (const unsigned char*)p >= from && (const unsigned char*)p < to; };
	for (int a = 0; f->statements && a < f->statementCount; a++) {
		OperationScaned& s = f->statements[a];
		if (inArea(s.code)) s.code = nullptr;
		if (inArea(s.storeCode)) s.storeCode = nullptr;
	}
	f->straightLine = 0;
	if (f->statements) DropAllCode(f);
	if (f->codeArea) munmap(f->codeArea, (size_t)f->codeSize);
	f->codeArea = nullptr;
	f->codeSize = f->codeFill = 0;
}

bool NativeUseFunctionCells(Fonction* f) {
	if (!f->nativeCells) f->nativeCells = (NativeCellBlock*)std::calloc(1, sizeof(NativeCellBlock));
	NativeCellBlock* c = f->nativeCells;
	// On a failed allocation native_cells keeps its earlier addresses.
	if (!c) return false;
	native_cells = {&c->valInt, &c->valRound, &c->valAbs, &c->fault, &c->tempValue, &c->returnFloat};
	return true;
}

void NativeRecordFault(Fonction* f, const OperationScaned* run) {
	NativeCellBlock* c = f ? f->nativeCells : nullptr;
	uint8_t* fault = c ? &c->fault : &VAL_FAULT;
	int32_t* checked = c ? &c->faultLine : &VAL_FAULT_LINE;
	int line = *checked - 1;
	if (line < 0 && run && run->statementKind == TYPE_OPGENERATED && f->statements) {
		// A run headed by statement 4 with nextStatement 7 ends at statement 6.
		const int last = run->nextStatement - 1;
		if (last >= 0 && last < f->statementCount && &f->statements[last] >= run) line = f->statements[last].sourceLine;
	}
	*fault = 0;
	*checked = 0;
	if (line >= 0) ScriptSetRunningLine(line);
	SEGFAULT();
}

uint8_t NativeRunCondition(Fonction* f, OperationScaned* s) {
	if (!s->code) return 0;
	using Code = uint32_t (*)();
	const uint32_t truth = ((Code)s->code)();
	// Without a run to pass, a fault whose check wrote no line keeps the line already published.
	NativeTakeFault(f);
	return (uint8_t)(truth & 1);
}

