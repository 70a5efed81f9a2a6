// A plant built from any 112-byte record with the tube builders, as the scene loader turns a record into
// parameters: every level within the accumulator's capacity, every face naming a vertex of its level, and clean()
// leaving nothing behind.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "generators/Vegetal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < sizeof(CVegetalRecord)) return 0;
	CVegetalRecord r;
	std::memcpy(&r, data, sizeof r);
	auto toInt = [](float f) { return std::isfinite(f) && std::fabs(f) < 2e9f ? int(f) : 0; };
	CVegetalParams p;
	p.levels = r.levels;
	p.extra = r.extra;
	p.lengthRatio = r.lengthRatio;
	p.radiusRatio = r.radiusRatio;
	p.branching = r.branching;
	p.leafSize = r.leafSize;
	p.segments = toInt(r.segments);
	p.spread = toInt(r.spread);
	p.childStart = r.childStart;
	p.random = &hazard;
	p.leafLevel = r.leafLevel;
	p.wave = r.wave;
	// a bushy record is bounded by the level capacities, but takes minutes: the fuzzer keeps to small ones
	if (!(std::fabs(p.branching) <= 4.0f) || p.levels > 5) return 0;
	CVegetal v;
	v.gen(&p, r.size, int(size), size & 1);
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		const CObject3D* o = v.objects[L];
		if (!o) continue;
		if (o->nVertices > VEGETAL_ACCUMULATOR || o->nFaces > VEGETAL_ACCUMULATOR) __builtin_trap();
		for (int f = 0; f < o->nFaces; f++)
			for (int k : {o->Faces[f].i0, o->Faces[f].i1, o->Faces[f].i2})
				if (k < 0 || k >= o->nVertices) __builtin_trap();
	}
	v.clean();
	return 0;
}
