// Coded expression text from the fuzzer through the text interpreter's int and float evaluators,
// DoXFunction (the first byte picks the number) and the text form of argument binding, over a
// fixture program with char*, array and structure variables, host variables and calls: any text gives a value or a
// fault, never an access outside a buffer. The fixture's functions call nothing, so no text can loop.
// The fixture program is read, prepared and run again for every input, so what one input's X-functions and
// bindings store (a buffer given to a text, an element, a global) is never what the next one reads; the program
// object is kept, with the statement scratch area its reads reuse.
#include "../FuzzReplay.h"
#include "script/Calls.h"
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/ScriptStrings.h"
#include "script/TextFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
int32_t hostInts[4] = {1, 2, 3, 4};
float hostFloats[4] = {0.5f, 1.5f, 2.5f, 3.5f};
int Host(Variable*) {
	return 3;
}
TranslationVars vars[] = {
    {1, "SIZE", hostInts, hostFloats, nullptr, nullptr, nullptr, 0},
    {4, "TABLE", hostInts, hostFloats, nullptr, nullptr, nullptr, 4},
    {2, "SCALE", hostInts, hostFloats, nullptr, nullptr, nullptr, 0},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {0, "int host(int a, float b)", nullptr, nullptr, Host, nullptr, nullptr, 0},
    {0, "int any(...)", nullptr, nullptr, Host, nullptr, nullptr, 0},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
TranslationClass classes[] = {{1, "speed"}, {2, "depth"}, {-1, nullptr}};

Program* Fixture(Program* p) {
	const std::string text =
	    "{\r\nstruct P\r\n{\r\nfloat x,y;\r\nint id;\r\nint t[3];\r\n}\r\nstruct P ps[3];\r\nint g = 4;\r\n"
	    "string s = \"text\";\r\nint twice(int n)\r\n{\r\nreturn n*2;\r\n}\r\nfloat take(struct P q, char *c, float "
	    "v)\r\n"
	    "{\r\nreturn q.x+v;\r\n}\r\nvoid LOOP()\r\n{\r\nint i = 1;\r\nfloat f = 2.5;\r\nint a[4] = {1, 2, 3, 4};\r\n"
	    "float b[3];\r\nchar c[8];\r\nstring t = \"abc\";\r\nvector v;\r\nmatrix m;\r\nstruct P q[2];\r\n}\r\n}\r\n";
	VirtualTextFile file;
	file.SetText(text.c_str(), text.size());
	ActiveDebug(0);
	if (p->ReadProgramFromFile(&file)) p->Prepare(vars, classes);
	if (p->LOOP) p->LOOP->intExecute(nullptr, nullptr);
	return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size == 0) return 0;
	static Program* kept = NewScriptProgram();
	Program* program = Fixture(kept);
	if (!program->LOOP) std::abort(); // the fixture is read and prepared the same way every time
	if (Fonction* f = program->LOOP) {
		const std::string text(reinterpret_cast<const char*>(data), size);
		// the values, for the replay check (fuzz/FuzzReplay.h)
		const int32_t a = f->IntRecursEvalueSymbolicExpression(text.c_str(), 0, (int)text.size());
		const float b = f->FloatRecursEvalueSymbolicExpression(text.c_str(), 0, (int)text.size());
		const int32_t c = f->IntEvalueSymbolicExpression(text.c_str());
		const int32_t d = f->DoXFunction(data[0] % 18, text.c_str() + 1);
		ReplayNote(&a, sizeof a);
		if (!std::isnan(b)) ReplayNote(&b, sizeof b);
		ReplayNote(&c, sizeof c);
		ReplayNote(&d, sizeof d);
		for (Fonction* g = program->annexHead; g; g = g->next)
			if (g->hostKind == 0 && AffecteValeursParametresFonction(f, g, text.c_str()))
				AffecteValeursParametresFonctionReturn(f, g, text.c_str());
	}
	program->Release();
	if (program->annexHead || program->LOOP || program->globalCount != 0 || program->structCount != 3 ||
	    program->statementScratchUsed != 0)
		std::abort();
	ScriptClearFault();
	ScriptSetRunning(nullptr, 0);
	RS_FreeAll();
	CleanDebug();
	return 0;
}
