// Coded method statements, float-run references and generic texts from the fuzzer, carried out on a fixed program
// with a matrix, an array of vectors, a pixel, an int and a hash: nothing may be written outside the
// variables' storage.
#include "script/DebugLog.h"
#include "script/Methods.h"
#include "script/Program.h"
#include "script/ScGeneric.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"
#include "script/Tree.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// The fixture program is read and prepared again for every input, so what one input stores in the variables is
// never what the next reads; the program object is kept, with the statement scratch area its reads reuse.
Fonction* Setup(Program* program) {
	static const char text[] = "{\r\nvoid LOOP()\r\n{\r\nmatrix m;\r\nvector va[3];\r\npixel p;\r\nint n;\r\nhash "
	                           "h;\r\nreturn 1;\r\n}\r\n}\r\n";
	VirtualTextFile f;
	f.SetText(text, sizeof text - 1);
	static TranslationVars vars[2] = {{-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
	                                  {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}};
	if (!program->ReadProgramFromFile(&f) || !program->Prepare(vars, nullptr)) return nullptr;
	program->LOOP->floatExecute(nullptr, nullptr);
	return program->LOOP;
}

void Statements(Fonction* loop, const uint8_t* data, size_t size) {
	std::string coded(reinterpret_cast<const char*>(data + 1), size - 1);
	coded = coded.c_str(); // the statement texts end at their first NUL
	ScriptMethodStatement(loop, coded.c_str(), true);
	float run[32] = {};
	loop->VariableFloatsRead(coded.data(), run, data[0] % 33);
	loop->AffectationFloats(coded.data(), run, data[0] % 33);
	// the same bytes as generic text, stored through the first local's reference
	pos_temp_sc_generic = 0;
	std::string dest = std::string("V") + (char)(128 + data[0] % 6);
	loop->AffectationVecteur(dest.data(),
	                         loop->GenericRecursEvalueSymbolicExpression(coded.data(), 0, (int)coded.size()));
	loop->AffectationVecteur(coded.data(), loop->GenericRecursEvalueSymbolicExpression(dest.data(), 0, 2));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2) return 0;
	ActiveDebug(2);
	static Program* program = NewScriptProgram();
	Fonction* loop = Setup(program);
	if (!loop) std::abort(); // the fixture is read and prepared the same way every time
	Statements(loop, data, size);
	program->Release();
	if (program->annexHead || program->LOOP || program->globalCount != 0 || program->structCount != 3 ||
	    program->statementScratchUsed != 0)
		std::abort();
	ScriptClearFault();
	ScriptSetRunning(nullptr, 0);
	pos_temp_sc_generic = 0;
	CleanDebug();
	return 0;
}
