// Hostile effect texts through the error texts of a failed compilation: the translation, the message with
// its source line (never past the 128-byte buffer), the line finders and the numbering of a text.
// Globals: the translator's and the string routines' scratch buffers. Threads: the fuzzer's one thread.
#include "../FreshVertexProgram.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/EffectErrors.h"
#include "shader/VertexProgram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static FreshVertexProgram fresh; // a translator of its own for every input (fuzz/FreshVertexProgram.h)
	CVertexProgram* const program = fresh.Make();
	const std::string text(reinterpret_cast<const char*>(data), size);
	program->reset(-1);
	if (!program->read_shader(text.c_str(), 0x43801)) {
		// a guard after the message buffer shows any write past it
		char out[EFFECT_MESSAGE_SIZE + 8];
		std::memset(out, 0x5a, sizeof out);
		ErrorManagement(program, text.c_str(), out);
		if (std::strlen(out) >= (size_t)EFFECT_MESSAGE_SIZE) std::abort();
		for (size_t i = EFFECT_MESSAGE_SIZE; i < sizeof out; i++)
			if (out[i] != 0x5a) std::abort();
	}
	fresh.Drop();
	const size_t half = size / 2;
	const std::string statement = text.substr(0, half < 300 ? half : 300);
	LineDebugReadShader(text.c_str(), statement.c_str());
	char compound[1024] = "";
	PlusMoinsEgalCase(statement.c_str(), compound);
	LineDebugReadShaderXX(text.c_str(), statement.c_str(), 2);
	LineDebugReadShader2(text.c_str(), statement.c_str(), 1);
	GetNumberLinesFrom(text.c_str(), (int)half);
	LineBug(text.c_str());
	std::free(addlineinfo(text.c_str(), size & 1));
	return 0;
}
