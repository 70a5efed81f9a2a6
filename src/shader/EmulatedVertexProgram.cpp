// Release of an emulated pass program's output arrays.
// Globals: none. Threads: the thread that owns the program (main thread).
#include "shader/EmulatedVertexProgram.h"

void CEmulatedVertexProgram::Free() {
	delete[] out_positions;
	delete[] out_diffuse;
	delete[] out_specular;
	delete[] out_uv0;
	delete[] out_uv1;
	out_positions = out_diffuse = out_specular = out_uv0 = out_uv1 = nullptr;
	code_count = 0;
}
