// The plant section of a scene file: each plant is stored as its generation record, its position and its draw
// option, and rebuilt on load: a plant equal to an earlier one (same parameters and size) shares that one's
// meshes, any other is generated twice (both builder variants) from a seed that only the generated plants before
// it advance, so a file rebuilds the same plants on every load. Also the freeing of the pairs the loader made.
// Globals: the plants draw from hazard. Main thread only (the plants get the scene's renderer).
#include <new>

#include "generators/Vegetal.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"

namespace {

// Bytes one plant takes in the block, by version: kind, 8 floats, size, [intParam, 7 floats,] 10 slots,
// position[, draw option].
int PlantBytes(int version) {
	return version == 3 ? 128 : (version == 2 ? 96 : 92);
}

CVegetal* NewPlant(ZEB& z, int drawOption) {
	CVegetal* v = new CVegetal;
	v->api = z.Renderer;
	v->leavesOnly = drawOption;
	v->useMetaballs = 1;
	v->boxValid = 0;
	if (z.dayLightPlantMode == 1) v->setMode(1);
	return v;
}

// Plant i from its record: the two builds, cloned from the last equal earlier plant or generated.
void BuildPlant(ZEB& z, int i, CVegetalRecord* r, const CVector& position, int drawOption) {
	CVegetalParams* p = new CVegetalParams(VegetalParamsOf(*r));
	CVegetal* a = NewPlant(z, drawOption);
	CVegetal* b = NewPlant(z, drawOption);
	int source = -1;
	for (int j = 0; j < i; j++)
		if (a->isClone(p, r->size, z.vegetals[j].first->params, z.vegetalRecords[j]->size)) source = j;
	a->setTex(r->textures[0], r->textures[1], r->textures[2], r->textures[3], r->textures[4]);
	a->setBump(r->bumps[0], r->bumps[1], r->bumps[2], r->bumps[3], r->bumps[4]);
	b->setTex(r->textures[0], r->textures[1], r->textures[2], r->textures[3], r->textures[4]);
	b->setBump(r->bumps[0], r->bumps[1], r->bumps[2], r->bumps[3], r->bumps[4]);
	if (z.settingsFormatFlag == 0) a->useMetaballs = b->useMetaballs = 0;
	if (source >= 0) {
		a->clone(p, z.vegetals[source].first);
		b->clone(p, z.vegetals[source].second);
	} else {
		int generated = 0;
		for (int k = 0; k < i; k++)
			if (!z.vegetals[k].first->cloned) generated++;
		const int seed = 3 * generated;
		a->gen(p, r->size, seed, 0);
		b->gen(p, r->size, seed, 1);
	}
	a->position = position;
	b->position = position;
	z.vegetals[i].first = a;
	z.vegetals[i].second = b;
	z.vegetals[i].drawOption = drawOption;
	z.vegetalRecords[i] = r;
	z.VegetalSizes[i] = r->size;
}

} // namespace

bool ReadPlants(ZEB& z, ZEBIn& in, unsigned flags, const char** why) {
	const int version = z.Header.plantsVersion;
	if (version < 1 || version > 3) return true;
	*why = "plants cut short";
	CDataReader r;
	if (!in.block(r, z.Header.rawBlocks != 0)) return false;
	BlockSource s{r};
	if (s.left() < 4) return false;
	const int32_t count = s.i32();
	// The plant tables hold MAX_WORLD_OBJECTS pairs; every plant must be in the block before any is built.
	if (count < 0 || count > MAX_WORLD_OBJECTS) {
		*why = "plant count outside the plant tables";
		return false;
	}
	if (static_cast<uint64_t>(count) * PlantBytes(version) > s.left()) return false;
	// A secondary scene builds no plant, and a count would name plants that are not there.
	if (flags & LOAD_SECONDARY) return true;
	z.FreeVegetals();
	for (int i = 0; i < count; i++) {
		CVegetalRecord* rec = new CVegetalRecord{};
		rec->levels = s.i32();
		rec->extra = s.f32();
		rec->lengthRatio = s.f32();
		rec->radiusRatio = s.f32();
		rec->branching = s.f32();
		rec->leafSize = s.f32();
		rec->segments = s.f32();
		rec->spread = s.f32();
		rec->childStart = s.f32();
		rec->size = s.f32();
		if (version == 3) {
			rec->leafLevel = VegetalRecordInt(s.f32());
			rec->wave = s.f32();
			for (float& f : rec->reserved) f = s.f32();
		} else {
			rec->leafLevel = rec->levels;
		}
		for (int& t : rec->textures) t = s.i32();
		for (int& b : rec->bumps) b = s.i32();
		const CVector position = ReadVec(s);
		const int drawOption = version >= 2 ? s.i32() : 0;
		BuildPlant(z, i, rec, position, drawOption);
		z.nVegetals = i + 1;
	}
	return !s.failed();
}

void WritePlants(ZEB& z, ZEBOut& out, int flags) {
	CDataContainer c;
	if (z.Header.rawBlocks) c.setRaw();
	BlockSink s{c};
	// Only the pairs that exist are written, and the count says so: a hole would shift every plant after it.
	int count = 0;
	const int n = z.nVegetals < MAX_WORLD_OBJECTS ? z.nVegetals : MAX_WORLD_OBJECTS;
	for (int i = 0; i < n; i++)
		if (z.vegetalRecords[i] && z.vegetals[i].first) count++;
	s.i32(count);
	for (int i = 0; i < n; i++) {
		const CVegetalRecord* r = z.vegetalRecords[i];
		const CVegetal* a = z.vegetals[i].first;
		if (!r || !a) continue;
		s.i32(r->levels);
		const float floats[] = {r->extra, r->lengthRatio, r->radiusRatio, r->branching, r->leafSize,
		                        r->segments, r->spread, r->childStart, r->size, static_cast<float>(r->leafLevel),
		                        r->wave};
		for (float f : floats) s.f32(f);
		for (float f : r->reserved) s.f32(f);
		for (int t : r->textures) s.i32(t);
		for (int b : r->bumps) s.i32(b);
		WriteVec(s, a->position);
		s.i32(a->leavesOnly);
	}
	out.block(c, (flags & SAVE_BEST_COMPRESSION) != 0);
}

bool HasPlants(const ZEB& z) {
	const int n = z.nVegetals < MAX_WORLD_OBJECTS ? z.nVegetals : MAX_WORLD_OBJECTS;
	for (int i = 0; i < n; i++)
		if (z.vegetalRecords[i] && z.vegetals[i].first) return true;
	return false;
}

void ZEB::FreeVegetals() {
	// Index order: a clone comes after its source and only forgets what it shares, so its clean never reads
	// what the source's clean freed.
	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		if (!vegetalRecords[i]) continue; // a pair the loader did not make is not this scene's to free
		delete vegetalRecords[i];
		vegetalRecords[i] = nullptr;
		ZEBPlantRecord& pair = vegetals[i];
		CVegetalParams* params = pair.first ? pair.first->params : (pair.second ? pair.second->params : nullptr);
		for (CVegetal** v : {&pair.first, &pair.second}) {
			if (!*v) continue;
			(*v)->clean();
			delete *v;
			*v = nullptr;
		}
		delete params;
		pair.drawOption = 0;
		VegetalSizes[i] = 0.0f;
	}
	nVegetals = 0;
}
