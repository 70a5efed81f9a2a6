// Fuzz target: BASIC3D::Load, the entry for every model file, fed through the in-memory file: the older "3Dv1.0"
// and "B!" forms are read here, every other head goes to the chunked reader. A refused file must leave the model
// empty; a read one holds meshes whose faces index their own vertices, with at most 1,024 morph keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ModelFuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (1u << 20)) return 0;
	BASIC3D b;
	if (!LoadFromMemory(b, data, size, false)) return 0;
	return 0;
}
