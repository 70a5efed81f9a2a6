// Hostile effect texts through every reading step before code generation: comment stripping and
// vertex-input calls, the section loop with its cutters and rewriting, declarations, render states,
// macros, the technique choice and the function records of every pass.
// Globals: the translator's scratch state (RS, RIF...). Threads: the fuzzer's one thread.
#include "../FreshVertexProgram.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

namespace {

const unsigned int FLAGS[8] = {
    0x43801,         0x2 | 0x43800, 0x2 | 0x2000, 0x1000000 | 0x42000, 0x2 | 0x80000 | 0x42000,
    0x4000 | 0x2000, 0x1 | 0x2,     0x42000};

bool any_error(const CVertexProgram& vp) {
	return vp.syntaxError || vp.renderStateError || vp.bracesError || vp.conditionError;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 1) return 0;
	static FreshVertexProgram fresh; // a translator of its own for every input (fuzz/FreshVertexProgram.h)
	CVertexProgram* const program = fresh.Make();
	static EffectSections* sections = new EffectSections;
	program->reset(int(data[0] >> 4) % 4 - 1);
	unsigned int flags = FLAGS[data[0] & 7];
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	bool ok = program->read_effect(text.c_str(), flags, sections);
	// A failed reading always says why.
	if (!ok && !any_error(*program)) abort();
	if (ok) {
		int t = program->select_technique(sections, flags);
		if (t < 0 && !program->syntaxError) abort();
		if (t >= 0)
			for (int p = 0; p < sections->passCounts[t] && p < 4; p++) {
				program->parse_script_vs_functions(sections->sectionTexts[SECTION_FUNCTIONS][t][p]);
				program->parse_script_ps_functions(sections->sectionTexts[SECTION_PSFUNCTIONS][t][p]);
			}
		if (program->vertexFunctionCount > VP_MAX_FUNCTIONS || program->pixelFunctionCount > VP_MAX_FUNCTIONS) abort();
	}
	sections->Free();
	fresh.Drop();
	return 0;
}
