// Hostile effect texts through the whole translation: reading, declarations, pass compilation
// for every target the flag byte picks, and the assembly of the pass texts. Before the first
// input it runs the known hostile shapes: 300-character tokens, a 200 KB effect, 65 functions.
// Each translation gets a translator of its own, made in a block kept from input to input (fuzz/FreshVertexProgram.h):
// reset leaves too much of the last translation behind for inputs to be independent.
// Globals: the translator's scratch state (RS, RIF...). Threads: the fuzzer's one thread.
#include "../FreshVertexProgram.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shader/VertexProgram.h"

namespace {

const unsigned int FLAGS[8] = {0x43801, 0x43801, 0x2 | 0x2000, 0x4000 | 0x2000, 0x1 | 0x2 | 0x43800,
                               0x2 | 0x42000, 0x1000000 | 0x42000, 0x43801};

void translate(const std::string& text, unsigned int flags, int kind) {
	static FreshVertexProgram fresh;
	CVertexProgram* const program = fresh.Make();
	program->reset(kind);
	bool ok = program->read_shader(text.c_str(), flags);
	bool flagged = program->syntaxError || program->modifierError || program->undefinedName ||
	               program->parameterError || program->renderStateError || program->bracesError ||
	               program->conditionError || program->loopError || program->unusedVariableWarning;
	// A failed translation always says why.
	if (!ok && !flagged) abort();
	for (int p = 0; p < program->get_pass_count() && p < VP_MAX_PASSES; p++) {
		free(program->get_string_vsh(p));
		free(program->get_string_psh(p));
		// the single-file texts read the same lists, through the same width rewriting
		if (ok && program->target == 0 && program->high_level) {
			free(program->get_string_mega_vs(p));
			free(program->get_string_mega_ps(p));
		}
	}
	// Everything released before the input ends: libFuzzer looks for leaks, at great cost, after any input that
	// ends with more blocks allocated than it began with.
	fresh.Drop();
}

void hostile_shapes() {
	std::string token(300, 'a');
	translate("[TECHNIQUE]\n[POSITION]\n" + token + "=" + token + ";\noPos=iPos*" + token + ";\n[END]\n", 0x43801, -1);
	std::string big = "[DEFINES]\nVECTOR k;\n[TECHNIQUE]\n[POSITION]\n";
	while (big.size() < 200 * 1024) big += "p=iPos*k+k-(k|iPos)^k;\n";
	big += "oPos=p;\n[SHADER]\nOut=Diffuse;\n[END]\n";
	translate(big, 0x43801, -1);
	std::string functions = "[TECHNIQUE]\n[FUNCTIONS]\n";
	for (int i = 0; i < 65; i++) functions += "vec4 f" + std::to_string(i) + "(vec4 p)\n{\n return p;\n}\n";
	functions += "[POSITION]\noPos=f64(iPos);\n[END]\n";
	translate(functions, 0x43801, -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static bool once = (hostile_shapes(), true);
	(void)once;
	if (size < 1) return 0;
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	translate(text, FLAGS[data[0] & 7], int(data[0] >> 4) % 4 - 1);
	return 0;
}
