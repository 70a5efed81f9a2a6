// A straight-line program drawn from the fuzzer's bytes (tests/script/RoadPrograms.h) compiled and run
// on the three roads, tree interpreter, native code and byte code: any difference in the fault
// recorded (its message, function and line), or in the bits of a global or an element between the byte code and the tree, or a native
// value the agreement rule does not allow (road_programs::NativeAgrees), aborts.
#include "../../tests/script/RoadPrograms.h"
#include "script/DebugLog.h"
#include "script/Handlers.h"
#include "script/NativeCode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/TextFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int HostHid(Variable* p) {
	if (road_programs::HostRefuses(p[0].intValue)) ScriptFault(road_programs::HOST_REFUSAL);
	return road_programs::HostIdentity(p[0].intValue);
}

// no tables; the host function the drawn indices call
TranslationVars vars[] = {{-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
                          {0, road_programs::HOST_FUNCTION, nullptr, nullptr, HostHid, nullptr, nullptr, 0},
                          {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}};

const Variable* Global(const Program* p, const char* name) {
	for (int k = 0; k < p->globalCount; k++)
		if (p->globals[k].name && std::strcmp(p->globals[k].name, name) == 0) return &p->globals[k];
	return nullptr;
}

uint32_t Bits(float v) {
	uint32_t u;
	std::memcpy(&u, &v, 4);
	return u;
}

// the program on one road: the fault text with the function and line it names, and the globals as
// words; false when it does not compile
bool Run(const std::string& text, int road, std::string* fault, std::vector<uint32_t>* out) {
	const uint8_t native = SCRIPT_PROG_USE_NATIVE;
	SCRIPT_PROG_USE_NATIVE = road == 1 ? 1 : 0;
	SCRIPT_PROG_USE_BYTECODE = road == 2 ? 1 : 0;
	Program* p = NewScriptProgram();
	VirtualTextFile file;
	file.SetText(text.c_str(), text.size());
	CleanDebug();
	ScriptClearFault();
	bool ran = p->ReadProgramFromFile(&file) && p->Prepare(vars, nullptr) && p->LOOP;
	if (ran)
		road_programs::SetEdges([&](const char* name, bool isFloat, uint32_t bits) {
			Variable* v = const_cast<Variable*>(Global(p, name));
			if (!v) return;
			if (isFloat)
				std::memcpy(&v->floatValue, &bits, 4);
			else
				v->intValue = (int32_t)bits;
		});
	if (ran) {
		p->LOOP->intExecute(nullptr, nullptr);
		if (const char* m = SCRIPT_RUNTIME_ERROR.load())
			*fault = std::string(m) + " in " + (SCRIPT_RUNTIME_ERROR_FN ? SCRIPT_RUNTIME_ERROR_FN : "") + " at line " +
			         std::to_string(SCRIPT_RUNTIME_ERROR_FAULT_LINE);
		for (const char* v : {"n0", "n1", "n2"}) out->push_back((uint32_t)Global(p, v)->intValue);
		for (const char* v : {"r0", "r1", "r2"}) out->push_back(Bits(Global(p, v)->floatValue));
		for (int k = 0; k < 8; k++) {
			out->push_back((uint32_t) static_cast<const int32_t*>(Global(p, "si")->intData)[k]);
			out->push_back(Bits(static_cast<const float*>(Global(p, "sf")->floatData)[k]));
		}
	}
	DeleteScriptProgram(p);
	ScriptClearFault();
	ScriptSetRunning(nullptr, 0);
	SCRIPT_PROG_USE_NATIVE = native;
	SCRIPT_PROG_USE_BYTECODE = 0;
	return ran;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	road_programs::Draw g{0, data, size, 0, {}};
	std::string body = "a = 3;\r\nb = -2;\r\nc = 5;\r\nx = 1.5;\r\ny = -0.75;\r\nzh = 0.5;\r\n";
	for (int k = 0; k < 8; k++)
		body += "ki[" + std::to_string(k) + "] = " + std::to_string((k * 5 + 1) % 8) + ";\r\nkf[" + std::to_string(k) +
		        "] = " + std::to_string((k * 3 + 2) % 8) + ".75;\r\n";
	for (int s = 0; s < 8 && g.at < size; s++) {
		std::string line;
		const road_programs::Reach reach = g.reach;
		road_programs::Statement(g, std::to_string(s % 3), &line);
		if (line.size() <= 180) // the reader's longest statement
			body += line;
		else
			g.reach = reach;
	}
	const std::string text =
	    "{\r\n" + std::string(road_programs::GENERATED) + road_programs::FUNCTIONS + "void LOOP()\r\n{\r\n" + body +
	    "}\r\n}\r\n";
	ActiveDebug(2);
	std::string fault[3];
	std::vector<uint32_t> out[3];
	bool ran[3];
	for (int road = 0; road < 3; road++) ran[road] = Run(text, road, &fault[road], &out[road]);
	CleanDebug();
	SetFnDebug(nullptr);
	if (ran[0] != ran[1] || ran[0] != ran[2]) std::abort();
	if (!ran[0]) return 0;
	if (fault[1] != fault[0] || fault[2] != fault[0] || out[2] != out[0]) std::abort();
	// the r variables and the odd places of the elements are floats
	for (size_t k = 0; k < out[0].size(); k++)
		if (!road_programs::NativeAgrees((k >= 3 && k < 6) || (k >= 6 && (k - 6) % 2 == 1), out[1][k], out[0][k],
		                                 g.reach.CasesOf(k)))
			std::abort();
	return 0;
}
