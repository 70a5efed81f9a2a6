// Edge buffers and the change of shadow method: the scene's tables of shadow-volume edge buffers (WorldEdgeVB
// of the morphing and skinned world objects, AddedEdgeVB of the added objects) built and freed as the shadow
// method enters and leaves the stencil volumes (ShadowMode 0), and the main scene's effects and modes handed to
// the registered secondary scenes. Reads stencilShadows, SecondaryFlag, SecondaryScenes, Trees and the
// renderer's StencilOn; writes the three modes (ShadowMode, vertexBufferShadowMode, dynamicShadowMode),
// modeEffectsBuilt and the secondary scenes' Effects. Main thread only (the renderer).
#include <cstring>
#include <initializer_list>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/SceneLocal.h"
#include "scene/ShadowVolumes.h"
#include "scene/ZEB.h"

namespace {

// The second of the two slots through which the frame techniques select the current water effect.
constexpr int SLOT_CURRENT_WATER_SECOND = 40;

CVertexBuffer* EffectNamed(ZEB* z, const char* name) {
	for (const SceneEffectRow& r : SCENE_EFFECTS)
		if (std::strcmp(r.name, name) == 0) return r.slot >= 0 && r.slot < ZEB_EFFECTS ? z->Effects[r.slot] : nullptr;
	return nullptr;
}

int Count(int n) {
	return n < 0 ? 0 : (n > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : n);
}

// The slots a secondary scene keeps its own: its flat effects, its environment-mapped ambient terms and the
// second water alias, which its own passes point at their effects.
struct KeptSlots {
	bool kept[ZEB_EFFECTS] = {};
	KeptSlots() {
		for (int s : {SLOT_CURRENT_WATER_SECOND, int(FX_BUMP_ENVMAP_AMB), int(FX_BUMP_ENVMAP_MORPH_AMB), int(FX_FLAT),
		              int(FX_FLAT_MORPH)})
			kept[s] = true;
	}
};

// Of those the rebuild of the edge buffers hands on, the spot-light families are left out as well (the nine-slot
// families from the first spot slot to the end of the last one, and the three spot-map comparers), the depth of
// field, and the second slot of each pair that repeats a BUMPWO_D effect.
struct RebuildSlots : KeptSlots {
	RebuildSlots() {
		for (int s = SLOT_SPOT; s < SLOT_SPOT_MAP_SOFT + SPOT_FAMILY_SLOTS; s++) kept[s] = true;
		for (const SceneEffectRow& r : SCENE_EFFECTS)
			if (!std::strcmp(r.name, "SHADOWMAPPINGS") || !std::strcmp(r.name, "SHADOWMAPPINGS_MORPH") ||
			    !std::strcmp(r.name, "SHADOWMAPPINGS_TREE") || !std::strcmp(r.name, "EFFECT_SCRIPT_SHADER_DOF"))
				kept[r.slot] = true;
		kept[SLOT_CURRENT_BUMPWO_D_MIX] = kept[SLOT_CURRENT_BUMPWO_D_MIX_MORPH] = true;
	}
};

void CopySlots(const ZEB* from, ZEB* to, const bool* kept) {
	if (!to || to == from) return;
	for (int i = 0; i < ZEB_EFFECTS; i++)
		if (!kept[i]) to->Effects[i] = from->Effects[i];
}

void CopyModes(const ZEB* from, ZEB* to) {
	to->ShadowMode = from->ShadowMode;
	to->vertexBufferShadowMode = from->vertexBufferShadowMode;
	to->dynamicShadowMode = from->dynamicShadowMode;
}

template <class Visit> void ForEachSecondary(ZEB* z, Visit&& visit) {
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) visit(e->value->scene);
}

} // namespace

// [SECTION] One edge buffer

CVertexBuffer* MakeEdgeBuffer(C3DAPIBASE* renderer, CObject3D* mesh, unsigned flags, bool reversed,
                              CVertexBuffer* effect) {
	if (!mesh) return nullptr;
	CVertexBuffer* edges = new CVertexBuffer;
	edges->SetAPI(renderer);
	// reversed for the build only: the mesh is handed back as it came
	if (reversed) mesh->InverseOrientation();
	edges->CreateDegeneratedEdgesDynamicMerged(mesh, flags);
	if (effect) edges->CloneVertexProgram(effect);
	if (reversed) mesh->InverseOrientation();
	return edges;
}

// [SECTION] The tables

void ZEB::FreeEdgesVertexBuffers(ZEB*) {
	if (stencilShadows != 1) return;
	const int nw = Count(nWorldObjects), na = Count(nAddedObjects);
	for (int i = 0; i < nw; i++) {
		const CObject3D* O = WorldObjects[i];
		if (O && O->nKeys > 0 && WorldEdgeVB[i]) ReleaseSceneVB(WorldEdgeVB[i]);
		if (Trees[i] && WorldEdgeVB[i]) ReleaseSceneVB(WorldEdgeVB[i]);
	}
	for (int i = 0; i < na; i++) {
		CObject3D* A = AddedObjects[i];
		if (A && A->SharedMesh >= 0) {
			AddedEdgeVB[i] = nullptr; // the source's buffer
			continue;
		}
		ReleaseSceneVB(AddedEdgeVB[i]);
		if (A) A->edgeSource = nullptr;
	}
}

void ZEB::InitEdgesVertexBuffers(ZEB* main) {
	if (!main || main->stencilShadows != 1 || !Renderer) return;
	CVertexBuffer* morph = EffectNamed(main, "EFFECT_SCRIPT_SHADOW_MORPH");
	CVertexBuffer* tree = EffectNamed(main, "EFFECT_SCRIPT_SHADOWOBJTREE");
	const int nw = Count(nWorldObjects), na = Count(nAddedObjects);
	for (int i = 0; i < nw; i++) {
		CObject3D* O = WorldObjects[i];
		if (!O) continue;
		if (O->nKeys > 0 && !WorldEdgeVB[i]) WorldEdgeVB[i] = MakeEdgeBuffer(Renderer, O, EDGES_MORPH, true, morph);
		if (Trees[i] && !WorldEdgeVB[i]) WorldEdgeVB[i] = MakeEdgeBuffer(Renderer, O, EDGES_SKINNED, false, tree);
	}
	if (TAG_VERTEXBUFFER_SHADOWS_MERGED != 1) return;
	for (int i = 0; i < na; i++) {
		CObject3D* A = AddedObjects[i];
		if (!A || A->SharedMesh >= 0) continue;
		if (A->Flags & 0x08) {
			// casts no shadow: a buffer made before the flag was set goes with the entry
			ReleaseSceneVB(AddedEdgeVB[i]);
			A->edgeSource = nullptr;
			continue;
		}
		// A buffer already there is kept: clearing the entry would lose the object's volume and leak the buffer.
		if (!Renderer->StencilOn || AddedEdgeVB[i]) continue;
		const bool keys = A->nKeys > 0;
		AddedEdgeVB[i] = MakeEdgeBuffer(Renderer, A, keys ? EDGES_MORPH : EDGES_ADDED, true, keys ? morph : nullptr);
		A->edgeSource = A;
	}
	for (int i = 0; i < na; i++) {
		const CObject3D* A = AddedObjects[i];
		const int s = A ? A->SharedMesh : -1;
		if (s < 0 || s >= MAX_WORLD_OBJECTS) continue;
		AddedVB[i] = AddedVB[s];
		AddedEdgeVB[i] = AddedEdgeVB[s];
	}
}

// [SECTION] Effects of the secondary scenes

void ZEB::UpdateShadersOf(ZEB* secondary) {
	static const KeptSlots slots;
	CopySlots(this, secondary, slots.kept);
}

// [SECTION] Changes of shadow method

void ZEB::UpdateVertexBufferInChangeOfShadowsMethod(int method) {
	const int old = ShadowMode;
	if (method != old) {
		ShadowMode = vertexBufferShadowMode = dynamicShadowMode = method;
		shaders_init();
		if (method >= 0 && method < 4) modeEffectsBuilt[method] = 1;
		if (stencilShadows == 1) {
			if (old == 0) FreeEdgesVertexBuffers(this);
			if (method == 0) InitEdgesVertexBuffers(this);
			if (!SecondaryFlag)
				ForEachSecondary(this, [&](ZEB* S) {
					CopyModes(this, S);
					if (old == 0) S->FreeEdgesVertexBuffers(this);
					if (method == 0) S->InitEdgesVertexBuffers(this);
				});
		}
	}
	if (!SecondaryFlag) ForEachSecondary(this, [&](ZEB* S) { UpdateShadersOf(S); });
}

namespace {

// The effects of a method built for one family of passes while the frame techniques keep their own method.
void BuildModeFor(ZEB* z, int method, int32_t* mode) {
	const int old = z->ShadowMode;
	if (method != old) {
		z->ShadowMode = method;
		*mode = method;
		z->shaders_init();
		if (method >= 0 && method < 4) z->modeEffectsBuilt[method] = 1;
		z->ShadowMode = old;
	}
	if (z->SecondaryFlag) return;
	ForEachSecondary(z, [&](ZEB* S) {
		if (z->stencilShadows == 1) CopyModes(z, S);
		z->UpdateShadersOf(S);
	});
}

} // namespace

void ZEB::UpdateVertexBufferInChangeOfShadowsMethodDynamic(int method) {
	BuildModeFor(this, method, &dynamicShadowMode);
}

void ZEB::UpdateVertexBufferInChangeOfShadowsMethodInterior(int method) {
	BuildModeFor(this, method, &vertexBufferShadowMode);
}

// [SECTION] Whole rebuilds

void ZEB::DeleteFullEdgesBuffers() {
	if (stencilShadows != 1) return;
	FreeEdgesVertexBuffers(this);
	if (!SecondaryFlag) ForEachSecondary(this, [&](ZEB* S) { S->FreeEdgesVertexBuffers(this); });
}

void ZEB::CreateFullEdgesBuffers() {
	if (stencilShadows == 1) {
		InitEdgesVertexBuffers(this);
		if (!SecondaryFlag) ForEachSecondary(this, [&](ZEB* S) { S->InitEdgesVertexBuffers(this); });
	}
	if (SecondaryFlag) return;
	static const RebuildSlots slots;
	ForEachSecondary(this, [&](ZEB* S) { CopySlots(this, S, slots.kept); });
}
