// Feeds arbitrary bytes as a script file image (plain, "zzz" or "zzw") through VirtualTextFile, then
// reads the text as lines, words, a structure definition and parameter lists, and replaces a name
// in it: nothing may read or write outside its buffers, and no allocation may follow a hostile
// length.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	VirtualTextFile f;
	if (!f.OpenMemory(data, size)) return 0;
	char line[256];
	for (int n = 0; n < 4096 && f.GetS(line, sizeof line); n++) {
	}
	f.position = 0;
	char word[64];
	for (int n = 0; n < 4096 && f.Scan("%s", word, sizeof word); n++) {
	}

	static Program* program = NewScriptProgram();
	ActiveDebug(2);
	f.position = 0;
	if (UDStructure* s = program->NextStructure()) {
		if (s->ReadStructureFromFile("Fuzz", &f, program))
			program->structCount++;
		else
			s->Free();
	}
	f.position = 0;
	for (int n = 0; n < 64 && f.GetS(line, sizeof line); n++) {
		Fonction* fn = program->CreateFAnnexes("f", 0);
		if (!fn) break;
		TraitementDefinitionDeParametres(fn, line);
		IsAFonctionDefined(line);
	}
	f.position = 0;
	f.Replace("a", "bb");
	program->Release();
	CleanDebug();
	return 0;
}
