// The scene's built-in effects: the set of effect buffers, its build by shadow method, the registry
// of slot addresses by effect id with its backup, the default vectors and the sampler units, and the
// tetrahedra of the polar mapping.
// Globals: reads VECTOR_MULTI (defined with the scene file header, replaced by scene files). Main thread only: the
// build compiles programs in the render interface.
#include <cstdlib>
#include <cstring>

#include "base/EngineLog.h"
#include "render/3DAPIBase.h"
#include "scene/SceneEffectSet.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

namespace {

void fill_states(unsigned char (&states)[512]) {
	memset(states, 0xFF, sizeof states);
}

bool named(const SceneEffectRow& row, const char* part) {
	return strstr(row.name, part) != nullptr;
}

} // namespace

void SET(const char* text) {
	if (LOGING) EngineLog(text);
}

void ZEB::FreeTetra() {
	for (int i = 0; i < 4; i++) {
		ReleaseSceneVB(TetraBuffers[i]);
		FreeSceneMesh(Tetra[i]);
	}
	ReleaseSceneVB(TetraEffect);
}

void ZEB::init_shaders() {
	for (int i = 0; i < MAX_SCENE_EFFECTS; i++) {
		SceneEffects[i] = nullptr;
		SceneEffectNames[i][0] = 0;
		SceneEffectInts[i] = 0;
	}
	nSceneEffects = 0;
	usedMaterialCount = 0;
}

void ZEB::clean_shaders() {
	// the holders belong to whoever filled the table: only their contents go
	for (CVertexBuffer*& e : SceneEffects) {
		if (e) e->Release();
		e = nullptr;
	}
	nSceneEffects = 0;
	usedMaterialCount = 0;
}

// Only the owning slots release: alias and working slots share the pointer of a built effect.
void ZEB::shaders_kill() {
	for (const SceneEffectRow& row : SCENE_EFFECTS) ReleaseSceneVB(Effects[row.slot]);
	for (int slot : SCENE_RESERVED) ReleaseSceneVB(Effects[slot]);
	for (CVertexBuffer*& e : Effects) e = nullptr;
	BuiltEffects = 0;
	if (Renderer) Renderer->ReleaseLightmaps();
	for (int i = 0; i < ZEB_REGISTRY; i++) {
		Registry[i] = nullptr;
		RegistryBackup[i] = nullptr;
	}
	fill_states(RenderStates);
}

void ZEB::shaders_null() {
	for (CVertexBuffer*& e : Effects) e = nullptr;
}

void ZEB::BackupShaders() {
	for (int k = 0; k < ZEB_REGISTRY; k++)
		if (Registry[k]) RegistryBackup[k] = *Registry[k];
	fill_states(RenderStates);
}

void ZEB::RestoreShaders() {
	for (int k = 0; k < ZEB_REGISTRY; k++)
		if (Registry[k]) *Registry[k] = RegistryBackup[k];
	fill_states(RenderStates);
}

void ZEB::RegisterShaders() {
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (row.id >= 0) Registry[row.id] = &Effects[row.slot];
	BackupShaders();
}

void MOVZEBSHADERS(ZEB* dst, ZEB* src) {
	for (int i = 0; i < ZEB_EFFECTS; i++) dst->Effects[i] = src->Effects[i];
}

void ZEB::InitEffects() {
	shaders_init();
}

namespace {

void bind_samplers(CVertexBuffer* fx, const SceneEffectRow& row, int bumpUnit) {
	SceneSampler samplers[8];
	const int n = SceneEffectSamplers(row.name, bumpUnit, samplers);
	if (n == 0) return;
	fx->resetAssignation();
	for (int i = 0; i < n; i++) fx->setTextureAssociation(samplers[i].name, samplers[i].unit);
}

} // namespace

void ZEB::shaders_init() {
	CreatePolarMappingTetra();
	const int bumpUnit = BumpUnitMode ? 14 : 5;
	// An effect whose text does not compile keeps its slot and its registry entry, as every user
	// expects a holder there; the failure is counted and, in debug builds or with LOGING, logged.
	auto build = [&](SceneEffectGate gate) {
		for (const SceneEffectRow& row : SCENE_EFFECTS) {
			if (row.gate != gate || Effects[row.slot]) continue;
			SET(row.name);
			CVertexBuffer* fx = new CVertexBuffer;
			Effects[row.slot] = fx;
			fx->API = Renderer;
			fx->BasicEffect();
			char* error = fx->SetVertexProgram(*row.text);
			if (error) {
				EffectCompileFailures++;
#ifdef NDEBUG
				if (LOGING)
#endif
				{
					EngineLog(row.name);
					EngineLog(error);
				}
				free(error);
			}
			if (row.id >= 0) {
				fx->EffectId = row.id;
				Registry[row.id] = &Effects[row.slot];
			}
			bind_samplers(fx, row, bumpUnit);
		}
	};
	build(GATE_ALWAYS);
	if (!BuiltEffects) {
		build(GATE_UNBUILT);
		if (ShadowMode > 0) build(GATE_MAPS);
		build(GATE_ALL);
		if (ShadowMode >= 2) {
			build(GATE_DIRECT);
			if (ShadowMode >= 3) {
				build(GATE_SOFT);
				BuiltEffects = 1;
			}
			build(GATE_DIRECT_LAST);
		}
	}
	BackupShaders();
	for (const SceneEffectAlias& a : SCENE_ALIASES) Effects[a.alias] = Effects[a.source];
	MultiShaders();
	TextureNTplusONEorBump(BumpUnitMode);
}

void ZEB::MultiShaders() {
	const CVector radius = {0.5f, -0.5f, 0.0f}, falloff = {0.042f, 0.042f, 0.042f};
	auto set = [&](const SceneEffectRow& row, const char* name, const CVector& v) {
		if (Effects[row.slot]) Effects[row.slot]->setVector(name, v);
	};
	for (const SceneEffectRow& row : SCENE_EFFECTS) {
		const bool soft = named(row, "_SOFT");
		const bool spotm = named(row, "_SPOTM");
		if (row.gate == GATE_DIRECT_LAST && ShadowMode > 1) set(row, "MULTI", VECTOR_MULTI);
		if (named(row, "_SPM")) set(row, "Radius", radius);
		if (row.gate == GATE_DIRECT && ShadowMode >= 2) {
			set(row, "MULTI", VECTOR_MULTI);
			if (spotm) set(row, "Radius", radius);
		}
		if (row.gate == GATE_SOFT && ShadowMode >= 3) {
			set(row, "MULTI", VECTOR_MULTI);
			if (soft && (named(row, "_FOURTY") || named(row, "_SPOT"))) set(row, "FALLOFF", falloff);
			if (spotm) set(row, "Radius", radius);
		}
	}
}

void ZEB::TextureNTplusONEorBump(int mode) {
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (Effects[row.slot]) bind_samplers(Effects[row.slot], row, mode ? 14 : 5);
}

// The full set, shared with the secondary scenes; five slots keep the secondary scene's own.
void ZEB::full_shaders_init() {
	const int32_t mode = ShadowMode;
	ShadowMode = 3;
	shaders_init();
	ShadowMode = mode;
	if (SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) UpdateShadersOf(e->value->scene);
}
