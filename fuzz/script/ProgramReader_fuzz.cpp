// A program text from the fuzzer through the program reader (with its statement and declaration
// readers) and the compile driver: any text ends in success or a refusal through the debug log,
// never outside a buffer.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static Program* program = NewScriptProgram();
	VirtualTextFile f;
	f.SetText(reinterpret_cast<const char*>(data), size);
	ActiveDebug(2);
	program->ReadProgramFromFile(&f);
	// the compile driver over whatever was read (the statement loop is not run: a text may loop)
	for (Fonction* fn = program->annexHead; fn; fn = fn->next) {
		fn->globalCount = program->globalCount;
		fn->Compile();
	}
	program->Release();
	CleanDebug();
	SetFnDebug(nullptr);
	return 0;
}
