// A program text from the fuzzer through the whole compile driver: the program reader, then
// preparation against a fixed host table (constants, host functions of every kind, host classes),
// which compiles every function. The first byte picks native or byte-code mode. The statement loop is
// not run, since a hostile program may loop forever.
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/Program.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
int32_t size = 4;
float scale = 1.5f;
int32_t table[8];
int HostInt(Variable*) {
	return 1;
}
float HostFloat(Variable*) {
	return 1.0f;
}
int HostProgram(Variable*, Program*) {
	return 2;
}
TranslationVars vars[] = {
    {1, "SIZE", &size, &scale, nullptr, nullptr, nullptr, 0},
    {2, "SCALE", &size, &scale, nullptr, nullptr, nullptr, 0},
    {4, "TABLE", table, nullptr, nullptr, nullptr, nullptr, 8},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {0, "int peek(int a, float b)", nullptr, nullptr, HostInt, nullptr, nullptr, 0},
    {0, "float half(float x)", nullptr, nullptr, nullptr, HostFloat, nullptr, 0},
    {0, "int any(...)", nullptr, nullptr, nullptr, nullptr, HostProgram, 0},
    {0, "int none()", nullptr, nullptr, HostInt, nullptr, nullptr, 0},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
TranslationClass classes[] = {{1, "speed"}, {2, "depth"}, {-1, nullptr}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size == 0) return 0;
	static Program* program = NewScriptProgram();
	SCRIPT_PROG_USE_BYTECODE = data[0] & 1;
	VirtualTextFile f;
	f.SetText(reinterpret_cast<const char*>(data + 1), size - 1);
	// Nested defines may grow a text of a few kilobytes toward the reader's 256 MB limit, and each further define
	// sweeps all of it: 64 KB (thirty times the seeds) keeps an input cheap and makes the refusal reachable.
	f.replaceLimit = 1 << 16;
	ActiveDebug(2);
	if (program->ReadProgramFromFile(&f)) program->Prepare(vars, classes);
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
	SCRIPT_PROG_USE_BYTECODE = 0;
	CleanDebug();
	SetFnDebug(nullptr);
	return 0;
}
