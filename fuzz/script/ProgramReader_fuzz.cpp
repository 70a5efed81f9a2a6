// A program text from the fuzzer through the program reader (with its statement and declaration
// readers) and the compile driver: any text ends in success or a refusal through the debug log,
// never outside a buffer.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static Program* program = NewScriptProgram();
	VirtualTextFile f;
	f.SetText(reinterpret_cast<const char*>(data), size);
	// Nested defines may grow a text of a few kilobytes toward the reader's 256 MB limit, and each further define
	// sweeps all of it: 64 KB (thirty times the seeds) keeps an input cheap and makes the refusal reachable.
	f.replaceLimit = 1 << 16;
	ActiveDebug(2);
	program->ReadProgramFromFile(&f);
	// the compile driver over whatever was read (the statement loop is not run: a text may loop)
	for (Fonction* fn = program->annexHead; fn; fn = fn->next) {
		fn->globalCount = program->globalCount;
		fn->Compile();
	}
	program->Release();
	// A compile that refuses a statement returns with the texts it coded still in the temporary string pool. Every
	// read and compile empties the pool before it takes a block, so no later program reads them, but the next input's
	// emptying would free them: the pool goes back to the empty one a fresh process has.
	RS_FreeAll();
	// The program is kept from input to input: nothing of this one's stays, and the statement scratch area it
	// keeps for the next read was cleared.
	if (program->annexHead || program->LOOP || program->OPEN || program->CLOSE || program->globalCount != 0 ||
	    program->structCount != 3 || program->statementScratchUsed != 0)
		abort();
	CleanDebug();
	SetFnDebug(nullptr);
	return 0;
}
