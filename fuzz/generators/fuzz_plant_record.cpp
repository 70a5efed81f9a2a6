// A plant built from any 112-byte record with the tube builders, the record turned into parameters as the scene
// loader does (VegetalParamsOf): every level within the accumulator's capacity, every face naming a vertex of its
// level, the children tried within their bound, and clean() leaving nothing behind. The level capacity and the try
// bound are lowered (a full level of 50,000 vertices costs some 20 ms here): every bound is met the same way,
// sooner.
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "generators/Vegetal.h"

namespace {
// 300 records a level: past the 256 a level's arrays start with, so they still grow once
constexpr CVegetalLimits kLimits{300, 1024};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	VegetalLimits() = kLimits;
	if (size < sizeof(CVegetalRecord)) return 0;
	CVegetalRecord r;
	std::memcpy(&r, data, sizeof r);
	// the scene loader's own reading of a record: every int field at its whole range
	CVegetalParams p = VegetalParamsOf(r);
	CVegetal v;
	v.gen(&p, r.size, int(size), size & 1);
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		const CObject3D* o = v.objects[L];
		if (!o) continue;
		if (o->nVertices > kLimits.levelCapacity || o->nFaces > kLimits.levelCapacity) __builtin_trap();
		for (int f = 0; f < o->nFaces; f++)
			for (int k : {o->Faces[f].i0, o->Faces[f].i1, o->Faces[f].i2})
				if (k < 0 || k >= o->nVertices) __builtin_trap();
	}
	// each loop on the stack may count one try past the bound before it stops
	if (v.childTries > kLimits.childTries + VEGETAL_LEVELS) __builtin_trap();
	v.clean();
	return 0;
}
