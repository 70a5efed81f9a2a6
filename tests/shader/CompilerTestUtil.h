// Helpers of the code generator tests: a program set up for one target without reading an effect,
// the lines a script compiles to, and a whole effect read and assembled.
#pragma once

#include <string>
#include <vector>

#include "ProgramTestUtil.h"
#include "base/Strings.h"
#include "shader/Compiler.h"
#include "shader/EmulatedVertexProgram.h"

enum class Target { Glsl, Arb, Hlsl3, Hlsl4, Metal, D3dAsm, Emulated };

// The selectors, reserved registers, built-in names and constants of a target, as the effect reader
// leaves them before the first pass.
inline std::unique_ptr<CVertexProgram> ProgramFor(Target t) {
	auto vp = NewProgram();
	vp->metal = 0;
	vp->shaderModel4 = 0;
	switch (t) {
	case Target::Glsl: vp->api = 1, vp->model2 = 1, vp->model3 = 1; break;
	case Target::Arb: vp->api = 1, vp->model2 = 0, vp->model3 = 0; break;
	case Target::Hlsl3: vp->api = 0, vp->model2 = 1, vp->model3 = 1; break;
	case Target::Hlsl4: vp->api = 0, vp->model2 = 1, vp->model3 = 1, vp->shaderModel4 = 1; break;
	case Target::Metal: vp->api = 0, vp->model2 = 1, vp->model3 = 1, vp->metal = 1, vp->shaderModel4 = 1; break;
	case Target::D3dAsm: vp->api = 0, vp->model2 = 0, vp->model3 = 0; break;
	case Target::Emulated: vp->api = 2, vp->model2 = 0, vp->model3 = 0; break;
	}
	snprintf(RIF, sizeof RIF, "%s", vp->model3 ? "r31" : "r11");
	snprintf(RIFTMP, sizeof RIFTMP, "%s", vp->model3 ? "r30" : "r10");
	snprintf(RIFTMP2, sizeof RIFTMP2, "%s", vp->model3 ? "r29" : "r9");
	compile_builtin_constants(vp.get(), vp->api == 0 ? 0x2 : 0x1);
	vp->setIO(vp->metal ? 0x1000000u : vp->api == 0 ? 2u : vp->api == 1 ? 1u : 0x4000u);
	if (t == Target::Emulated) {
		vp->emulatedPrograms[0] = new CEmulatedVertexProgram;
		vp->emulatedPrograms[0]->Init();
		vp->currentEmulatedProgram = vp->emulatedPrograms[0];
	}
	return vp;
}

inline bool AnyError(const CVertexProgram& vp) {
	return vp.syntaxError || vp.modifierError || vp.undefinedName || vp.parameterError || vp.loopError ||
	       vp.conditionError;
}

// Compiles one section text into a fresh list and returns its lines.
inline std::vector<std::string> Script(CVertexProgram& vp, const char* text) {
	CList<Code> list;
	vp.compile_script(text, &list);
	return Lines(list);
}

inline std::string Joined(const std::vector<std::string>& lines) {
	std::string s;
	for (const std::string& l : lines) s += l + "\n";
	return s;
}

// The instructions of the emulated program as "op dst,src1,src2" texts, from the operand texts each
// instruction was appended with.
inline std::vector<std::string> Emulated(const CVertexProgram& vp) {
	std::vector<std::string> out;
	const CEmulatedVertexProgram* e = vp.currentEmulatedProgram;
	if (!e) return out;
	for (int i = 0; i < e->code_count; i++) {
		const CEmulatedVertexProgram::SourceTexts& t = e->code_text[i];
		out.push_back(std::to_string(e->code[i].opcode) + " " + t.dst + "," + t.src1 + "," + t.src2);
	}
	return out;
}
