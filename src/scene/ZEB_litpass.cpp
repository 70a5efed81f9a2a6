// The lit-pass kernel of the dynamic lights (scene/LitPass.h): the families of current effects, the call's
// prologue and epilogue, the caster zones, the shadow step by method, the reach marks and the lit draws of world
// objects, added objects (sorted, in four stages), secondary scenes' added objects and clones.
//
// Every object is rejected by its view bytes and flags, then by one distance, before any effect work.
// Globals: DRAWDYNAMICLIGHTS_NB, DRAWDYNAMICLIGHTSSHADOWS_NB (written). Main thread only, inside a frame.
//
// Index of this file
// [SECTION] Families and slots
// [SECTION] Call frame
// [SECTION] Zones and reach
// [SECTION] Shadow step
// [SECTION] Lit draws
#include <vector>

#include "ZEBAddedLocal.h"
#include "scene/LitPass.h"
#include "scene/ShadowVolumes.h"

int DRAWDYNAMICLIGHTS_NB = 0;
int DRAWDYNAMICLIGHTSSHADOWS_NB = 0;

namespace litpass {

namespace {

// The BASIC effects of the slots the families rewrite.
constexpr int FX_MORPH_EMPTY_BASIC = 11;
constexpr int FX_MORPH_PLAIN_BASIC = 12;
constexpr int FX_BUMP2_BASIC = 94;
constexpr float SPOT_FOV = 135.0f; // the projected spot's frustum, degrees

// Each rewritten slot, its BASIC effect and the family member it takes (-1: emptied).
struct Rewrite {
	int slot, basic, member;
};
constexpr Rewrite REWRITES[11] = {
    {SLOT_CURRENT_MORPH_EMPTY, FX_MORPH_EMPTY_BASIC, 0},
    {SLOT_CURRENT_MORPH_PLAIN, FX_MORPH_PLAIN_BASIC, 1},
    {SLOT_CURRENT_BUMP2, FX_BUMP2_BASIC, 2},
    {SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_BASIC, 3},
    {SLOT_CURRENT_BUMP_ENVMAP_MORPH, FX_BUMP_ENVMAP_MORPH_BASIC, 4},
    {SLOT_CURRENT_BUMPWO, FX_BUMPWO_BASIC, 5},
    {SLOT_CURRENT_BUMPWO_MORPH, FX_BUMPWO_MORPH_BASIC, 6},
    {SLOT_CURRENT_BUMPWO_ADDED, FX_BUMPWO_A_BASIC, 7},
    {SLOT_CURRENT_BUMPWO_ADDED_MORPH, FX_BUMPWO_A_MORPH_BASIC, 8},
    {SLOT_CURRENT_BUMPWO_D, FX_BUMPWO_D_BASIC, -1},
    {SLOT_CURRENT_BUMPWO_D_MORPH, FX_BUMPWO_D_MORPH_BASIC, -1},
};

// This scene, then (unless it is secondary) the scene of every secondary record.
template <class F> void ForScenes(ZEB* z, F f) {
	f(z);
	if (z->SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) f(e->value->scene);
}

const CLightRecord* RenderLight(const ZEB* z, int light) {
	return z->Renderer && light >= 0 && light < MAX_LIGHTS ? &z->Renderer->Lights[light] : nullptr;
}

float Distance(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
}

CObject3D* World(ZEB* z, int i) {
	return i >= 0 && i < z->nWorldObjects && i < MAX_WORLD_OBJECTS ? z->WorldObjects[i] : nullptr;
}

// An object's own effect k (MATERIAL_ order) or null; k < 0 names none.
CVertexBuffer* OwnEffect(const CObject3D* o, int k) {
	return k >= 0 && k < 9 ? added::Own(o, k) : nullptr;
}

// The effect of a lit draw: the object's own one by what the slot holds, else the slot.
CVertexBuffer* Choose(ZEB* S, const LitDraw& d, const CObject3D* m, bool morph) {
	CVertexBuffer* slot = S->Effects[morph ? SLOT_CURRENT_BUMPWO_MORPH : SLOT_CURRENT_BUMPWO];
	const int key = morph ? d.slotMorph : d.slotPlain;
	const bool held = key >= 0 && key < ZEB_EFFECTS && slot == S->Effects[key];
	return added::Either(OwnEffect(m, held ? d.whenSlot : d.otherwise), slot);
}

// The world buffer a lit draw uses.
CVertexBuffer* WorldBuffer(ZEB* z, int i) {
	return z->WorldSwitch[i] != 0 ? z->WorldVB[i] : z->WorldEdgeVB[i];
}

// A secondary record's placement, containers and light-map list put in; the saved ones back after visit.
template <class F> void ForEachRecord(ZEB* z, bool clones, F visit) {
	if (z->SecondaryFlag || !z->Renderer) return;
	C3DAPIBASE* r = z->Renderer;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next) {
		SecondaryScene* R = e->value;
		if (!R || !R->scene) continue;
		ZEB* T = R->scene;
		T->CloneRotation = R->rotation;
		T->CloneOffset = R->position;
		T->CloneMatrix = R->placement;
		if (R->textures) r->SetTextureContainer(R->textures);
		if (R->lightmapTextures) r->SetLightmapContainer(R->lightmapTextures);
		r->LightmapList = &R->lightmaps;
		if (clones) popDataClones(R);
		visit(R, T);
		r->SetTextureContainer(z->savedTextures.textures);
		r->SetLightmapContainer(z->savedTextures.lightmaps);
		r->LightmapList = z->savedTextures.lightmapList;
	}
}

} // namespace

// [SECTION] Families and slots

void MakeFamilyCurrent(ZEB* z, int firstSlot) {
	if (firstSlot < 0 || firstSlot + SPOT_FAMILY_SLOTS > ZEB_EFFECTS) return;
	ForScenes(z, [firstSlot](ZEB* s) {
		for (const Rewrite& w : REWRITES) s->Effects[w.slot] = w.member >= 0 ? s->Effects[firstSlot + w.member] : nullptr;
	});
}

void RestoreBasicEffects(ZEB* z) {
	ForScenes(z, [](ZEB* s) {
		for (const Rewrite& w : REWRITES) s->Effects[w.slot] = s->Effects[w.basic];
	});
}

void RestoreBasicEffectsHere(ZEB* z) {
	for (const Rewrite& w : REWRITES) z->Effects[w.slot] = z->Effects[w.basic];
}

namespace {

// The four-map families by rewritten slot, in REWRITES' order (0: emptied).
constexpr int FOURTY_MEMBERS[2][11] = {
    {17, 18, 95, 59, 60, 82, 84, 83, 85, 0, 0},
    {119, 120, 109, 115, 116, 97, 99, 98, 100, 0, 0},
};

void MakeFourMapFamilyCurrent(ZEB* z, bool soft) {
	ForScenes(z, [soft](ZEB* s) {
		for (int k = 0; k < 11; k++) {
			const int m = FOURTY_MEMBERS[soft ? 1 : 0][k];
			s->Effects[REWRITES[k].slot] = m > 0 ? s->Effects[m] : nullptr;
		}
	});
}

// The soft four-map effects that take "FALLOFF", and the members of a spot family that take it and "Radius":
// bump2, bumpwo, bumpwo-morph, morph-empty, morph-plain.
constexpr int FOUR_MAP_SOFT[] = {109, 97, 99, 98, 100, 119, 120};
constexpr int SPOT_LIST[] = {2, 5, 6, 0, 1};

void OnSpotList(ZEB* z, int family, const char* name, const CVector& v) {
	for (int k : SPOT_LIST)
		if (CVertexBuffer* e = z->Effects[family + k]) e->setVector(name, v);
}

} // namespace

void ApplyFamily(ZEB* z, int family) {
	if (family == FAMILY_BASIC)
		RestoreBasicEffects(z);
	else if (family == FAMILY_FOURTY || family == FAMILY_FOURTY_SOFT)
		MakeFourMapFamilyCurrent(z, family == FAMILY_FOURTY_SOFT);
	else if (family >= 0)
		MakeFamilyCurrent(z, family);
}

void SendFourMapFallOff(ZEB* z, const CVector& v) {
	for (int k : FOUR_MAP_SOFT)
		if (z->Effects[k]) z->Effects[k]->setVector("FALLOFF", v);
}

void SendSpotFallOff(ZEB* z, int first, const CVector& v) {
	OnSpotList(z, first, "FALLOFF", v);
}

void SendLightLists(ZEB* z, bool spot, bool projected, float fallOff, float spotRadius) {
	const int mode = z->dynamicShadowMode;
	const CVector falloff{fallOff, fallOff, fallOff};
	if (spot && !projected && mode == 3)
		OnSpotList(z, SLOT_SPOT_SOFT, "FALLOFF", falloff);
	else if (spot && projected && mode == 3)
		OnSpotList(z, SLOT_SPOT_MAP_SOFT, "FALLOFF", falloff);
	else
		SendFourMapFallOff(z, falloff);
	if (!spot || !projected) return;
	// a radius of 0 sends no infinities
	const CVector radius = spotRadius != 0.0f ? CVector{1.0f / spotRadius, -1.0f / spotRadius, 0.0f} : CVector{};
	OnSpotList(z, SLOT_SPOT_MAP, "Radius", radius);
	if (mode == 2 || mode == 3) OnSpotList(z, SLOT_SPOT_MAP_SHADOW, "Radius", radius);
	if (mode == 3) OnSpotList(z, SLOT_SPOT_MAP_SOFT, "Radius", radius);
}

void SetShadowMappingSlots(ZEB* z, int plainSlot) {
	// the morph and tree members stand 5 and 10 slots past the plain one in the effect set
	if (plainSlot < 0 || plainSlot + 10 >= ZEB_EFFECTS) return;
	ForScenes(z, [plainSlot](ZEB* s) {
		s->Effects[SLOT_CURRENT_SHADOWMAPPING] = s->Effects[plainSlot];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = s->Effects[plainSlot + 5];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] = s->Effects[plainSlot + 10];
	});
}

void LazyStencilClear(ZEB* z) {
	if (z->stencilCleared == 0) z->Renderer->ClearStencilBuffer();
	z->stencilCleared = 1;
}

// [SECTION] Call frame

void Begin(ZEB* z, LightCall& call, int light) {
	C3DAPIBASE* r = z->Renderer;
	call.light = light;
	z->savedTextures.textures = r->TextureContainer;
	z->savedTextures.lightmaps = r->LightmapContainer;
	z->savedTextures.lightmapList = r->LightmapList;
	call.rememberedMode = z->dynamicShadowMode;
	if (call.applyOverride && z->dynamicShadowModeOverride >= 0) {
		const int mode = z->dynamicShadowModeOverride;
		ForScenes(z, [mode](ZEB* s) { s->dynamicShadowMode = mode; });
	}
	call.mode = z->dynamicShadowMode;
	if (call.counted) DRAWDYNAMICLIGHTS_NB++;
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	r->SetParams(1, 1);
	if (call.depthWritesOff) r->SetParams(1, 17);
	r->LoadViewMatrix(z->View);
	r->SetParams(14, 0);
	if (!call.normalDrawing) return;
	r->SetParams(9, 20);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
}

void End(ZEB* z, const LightCall& call, bool restoreBasic) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(11, 0);
	if (restoreBasic) RestoreBasicEffects(z);
	r->SetParams(11, 0);
	// a call that kept the mirror's stencil mask leaves it for the lights and glows drawn after it
	if (call.normalDrawing) r->SetParams(9, 20);
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	r->SetParams(14, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	const int mode = call.rememberedMode;
	ForScenes(z, [mode](ZEB* s) { s->dynamicShadowMode = mode; });
}

CMatrix BuildCameraMatrix(const ZEB* z) {
	CMatrix V;
	V.Id();
	V.View(z->Eye, z->Target - z->Eye, 0.0f);
	return V * z->SceneMatrix;
}

CMatrix SpotReference(ZEB* z, CVector& position, const CVector& direction, int* target) {
	C3DAPIBASE* r = z->Renderer;
	const CMatrix camera = BuildCameraMatrix(z);
	const int J = r->States.getState("J");
	CMatrix spot;
	spot.Id();
	spot.View(position, direction, 0.0f);
	r->SetProjectionFov(SPOT_FOV);
	r->LoadViewMatrix(spot);
	z->AffectRefsEffectsSpotMap(position);
	z->BackToDrawingSurface(J);
	r->LoadViewMatrix(camera);
	if (target) *target = J;
	return camera;
}

LitDraw SpotMapDraw(int light, int spotTexture) {
	LitDraw draw;
	draw.light = light;
	draw.spotTexture = spotTexture;
	draw.slotPlain = SLOT_SPOT_MAP + 5;
	draw.slotMorph = SLOT_SPOT_MAP + 6;
	draw.whenSlot = MATERIAL_SPOT_MAP_BASIC;
	draw.otherwise = MATERIAL_SPOT_MAP;
	draw.cloneLightMode = 2;
	draw.markMaterials = true;
	return draw;
}

// [SECTION] Zones and reach

void MarkCasterZones(ZEB* z, const CVector& L) {
	const int n = z->nWorldObjects < MAX_WORLD_OBJECTS ? z->nWorldObjects : MAX_WORLD_OBJECTS;
	for (int i = 0; i < n; i++)
		if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	auto shown = [z](int i, const CObject3D* o) { return o && o->visible && z->WorldShown[i]; };
	for (int i = 0; i < n; i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || z->Trees[i]) continue;
		const float* b = o->LinkBox;
		// strictly inside in x and z, below the top in y; a light under the box still counts
		if (!(b[0] < L.x && L.x < b[1] && b[4] < L.z && L.z < b[5] && L.y < b[3])) continue;
		if (!shown(i, o)) continue;
		o->SeenMark = 1;
		if (o->Status == 2) continue;
		const ZEBNeighbours& N = z->Neighbours[i];
		for (int k = 0; k < N.count && k < MAX_NEIGHBOURS; k++) {
			const int j = N.list[k];
			CObject3D* w = World(z, j);
			if (shown(j, w)) w->SeenMark = 1;
		}
	}
}

void MarkReach(ZEB* z, const CVector& L, float range) {
	C3DAPIBASE* r = z->Renderer;
	if (r) {
		r->SetParams(4, 1);
		r->SetParams(4, 5);
	}
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o) continue;
		o->SeenMark = 0;
		if (z->reflectionsToTexture && o->nPlanes >= 1) continue;
		if (Distance(o->M.Translation(), L) < 0.5f * range + o->Radius) o->SeenMark = 1;
	}
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o) continue;
		o->SeenMark = 0;
		if (o->visible && z->AddedShown[i] == 1 && Distance(o->M.Translation(), L) < 0.8f * range + o->Radius)
			o->SeenMark = 1;
	}
	if (r) {
		r->LoadViewMatrix(z->View);
		r->SetParams(4, 5);
		r->SetParams(1, 1);
	}
}

// [SECTION] Shadow step

void BindOneMap(ZEB* z) {
	z->Renderer->SetTexture(z->shadowMapTexture);
}

namespace {

// One added object's volume: the conic drawer for a keyless object, the morph drawer with its edge buffer for a
// morphing one (sides only where the cone test says the caps cannot be seen).
void AddedVolume(ZEB* z, ZEB* S, int i, int light, const CVector& L, bool morph) {
	CObject3D* o = S->AddedObjects[i];
	if (!morph) {
		S->DrawAddedShadowVolumeConic(i, light, o, o->M, z);
		return;
	}
	CVertexBuffer* edges = S->AddedEdgeVB[i];
	if (!edges) return;
	CVector apex = L;
	CVector axis = o->BoxCenter + o->M.Translation() - L;
	CVector eye = z->Eye;
	if (z->DynamicLights && !Conic(apex, axis, eye, o->optimalRadius)) edges->nIndicesDrawn = edges->edgeTriangles * 3;
	z->Renderer->LoadWorldMatrix(o->M);
	S->DrawObjMorphShadowVolume(edges, o, o->M.Translation(), L, o->Radius + z->ShadowScale);
	edges->nIndicesDrawn = edges->nIndices;
}

// The skinned world objects of the lit passes: scene S's tree i, placed (a secondary scene's by its record),
// when it passed the view test and its world part (looked up among the main scene's) is in view.
CObject3D* ShownTree(ZEB* z, ZEB* S, int i, SecondaryScene* R) {
	CObject3D* o = i < S->nWorldObjects && i < MAX_WORLD_OBJECTS ? S->WorldObjects[i] : nullptr;
	if (!o || !S->Trees[i] || !S->WorldShown[i]) return nullptr;
	if (R) {
		if (i >= SECONDARY_OBJECTS || !R->treeMatrices || !R->treeMatrices[i]) return nullptr;
		o->M = *R->treeMatrices[i];
		o->HomeWorldObject = R->treeWorldObject[i];
	}
	const int w = o->HomeWorldObject;
	if (w < 0) return o;
	const CObject3D* part = World(z, w);
	return part && part->visible ? o : nullptr;
}

// The trees' volumes, of this scene then of each secondary scene: those within 4 of their radius or 6 of the
// light. They do not count as a drawn shadow: only the added objects and clones decide that.
void TreeVolumes(ZEB* z, int light, const CVector& L) {
	auto cast = [&](ZEB* S, SecondaryScene* R) {
		for (int i = 0; i < S->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = ShownTree(z, S, i, R);
			if (!o) continue;
			const CVector at = o->M.Translation();
			const float d = Distance(at, L);
			if (!(d < o->Radius + 4.0f || d < 6.0f)) continue;
			z->Renderer->LoadWorldMatrix(o->M);
			S->WorldObjectTreeDrawing(light, i, o->HomeWorldObject, at, 2, 0, z);
		}
	};
	cast(z, nullptr);
	ForEachRecord(z, true, [&](SecondaryScene* R, ZEB* T) { cast(T, R); });
}

// How near the light a clone must stand to cast a volume.
constexpr float CLONE_VOLUME_REACH = 12.0f;

bool Volumes(ZEB* z, const ShadowStep& step) {
	C3DAPIBASE* r = z->Renderer;
	const CLightRecord* Lr = RenderLight(z, step.light);
	if (!Lr) return false;
	const CVector L = Lr->position;
	const float range = Lr->range;
	bool shadowed = false;
	r->SetEffect(nullptr);
	if (step.volumeClear == VOLUME_CLEAR_LAZY) {
		LazyStencilClear(z);
	} else {
		r->ClearStencilBuffer();
		if (step.volumeClear == VOLUME_CLEAR_KNOWN) z->stencilCleared = 1;
	}
	r->SetParams(11, step.volumeOffset);
	r->SetParams(1, 1);
	r->SetParams(4, 5);
	// this scene's added objects, or the one alone
	const int only = step.onlyAddedRule ? z->onlyAddedObject : -1;
	const float past = step.casterRadiusReach < 0.0f ? range : step.casterRadiusReach;
	for (int i = only >= 0 ? only : 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (o && step.marksCasters) o->SeenMark = 0;
		if (o && o->visible && o->inViewForLights && o->enabled && !(o->Flags & 8) && z->AddedShown[i] &&
		    (!step.casterNeedsSlotShadows || o->lights[0].shadows)) {
			z->SetMorph(i);
			const float d = Distance(o->M.Translation(), L);
			if (d < o->Radius + past || (step.casterWithinRange && d < range)) {
				shadowed = true;
				if (step.marksCasters) o->SeenMark = 1;
				AddedVolume(z, z, i, step.light, L, z->HasKeys(i) >= 1);
			}
		}
		if (only >= 0) break;
	}
	if (only < 0) {
		// the secondary scenes' added objects, marked in range for their lit pass
		ForEachRecord(z, false, [&](SecondaryScene* R, ZEB* T) {
			for (int i = 0; i < T->nAddedObjects && i < MAX_WORLD_OBJECTS && i < SECONDARY_OBJECTS; i++) {
				CObject3D* o = T->AddedObjects[i];
				if (!o) continue;
				o->HomeWorldObject = R->addedWorldObject[i];
				o->visible = R->addedVisible[i];
				R->addedInLightRange[i] = 0;
				if (!o->visible || !o->enabled || (o->Flags & 8) || !T->AddedShown[i]) continue;
				if (step.casterNeedsSlotShadows && !o->lights[0].shadows) continue;
				T->SetMorph(i);
				if (!R->addedMatrices || !R->addedMatrices[i]) continue;
				o->M = *R->addedMatrices[i];
				const float d = Distance(o->M.Translation(), L);
				if (!(d < o->Radius + 4.0f || d < 6.0f)) continue;
				R->addedInLightRange[i] = 1;
				shadowed = true;
				AddedVolume(z, T, i, step.light, L, o->nKeys >= 1);
			}
		});
		TreeVolumes(z, step.light, L);
	}
	if (only < 0) {
		// the clones near the light, of this scene and of each placement
		if (z->ClonesStencilBufferShadowingSingleLight(step.light, CLONE_VOLUME_REACH, z)) shadowed = true;
		ForEachRecord(z, true, [&](SecondaryScene*, ZEB* T) {
			if (T->ClonesStencilBufferShadowingSingleLight(step.light, CLONE_VOLUME_REACH, z)) shadowed = true;
		});
	}
	if (shadowed) z->stencilCleared = 0;
	ApplyFamily(z, step.familyVolumes);
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	return shadowed;
}

// The added objects in view and shown that stand within their radius + 4, or 6, of the light: those an
// unshadowed light still lights.
void MarkNear(ZEB* z, int light) {
	const CLightRecord* Lr = RenderLight(z, light);
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o) continue;
		o->SeenMark = 0;
		if (!Lr || !o->visible || !o->inViewForLights || !o->enabled || (o->Flags & 8) || !z->AddedShown[i]) continue;
		const float d = Distance(o->M.Translation(), Lr->position);
		if (d < o->Radius + 4.0f || d < 6.0f) o->SeenMark = 1;
	}
}

bool Maps(ZEB* z, const LightCall& call, const ShadowStep& step) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(18, 65);
	r->SetParams(21, 265);
	SetShadowMappingSlots(z, step.mappingSlots);
	CMatrix camera = step.camera;
	CVector direction = step.direction;
	const int n = step.render ? step.render(z, camera, step.light, direction, step.target, step.renderUser) : 0;
	z->BackToDrawingSurface(step.target);
	r->LoadViewMatrix(step.camera);
	if (call.mode == 1) {
		if (step.mapStencilClear) LazyStencilClear(z);
		CVector towards = step.stencilDirection;
		if (n && step.mapStencilMarking) z->SingleShadowMappingStencil(camera, step.light, towards, step.target);
		ApplyFamily(z, step.familyStencil);
	} else {
		r->SetEffectContext(nullptr);
		if (step.bind) step.bind(z);
		ApplyFamily(z, call.mode == 2 ? step.familyDirect : call.mode == 3 ? step.familySoft : FAMILY_KEEP);
	}
	if (step.restoreMappingSlots) SetShadowMappingSlots(z, FX_SHADOWMAPPING1);
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	return n != 0;
}

} // namespace

bool RunShadowStep(ZEB* z, const LightCall& call, const ShadowStep& step) {
	C3DAPIBASE* r = z->Renderer;
	if (!step.shadows && step.unshadowedMarksNear) {
		MarkNear(z, step.light);
		return false;
	}
	if (!step.shadows) {
		if (step.unshadowedResetsState) {
			r->SetEffectContext(nullptr);
			r->SetParams(18, 65);
			r->SetParams(21, 265);
			r->SetParams(11, 1);
			r->SetParams(1, 1);
		}
		if (call.mode == 0) LazyStencilClear(z);
		r->SetParams(1, 1);
		r->SetParams(4, 5);
		ApplyFamily(z, step.familyUnshadowed);
		return false;
	}
	if (call.mode == 0) return Volumes(z, step);
	return Maps(z, call, step);
}

void LitPassState(ZEB* z, const LightCall& call, bool shadowed) {
	C3DAPIBASE* r = z->Renderer;
	if (shadowed) {
		DRAWDYNAMICLIGHTSSHADOWS_NB++;
		z->stencilCleared = 0;
		if (call.mode <= 1) {
			r->SetParams(9, 21);
			r->SetParams(12, 25);
		} else {
			r->SetParams(9, 20);
			z->SetupSecondarySceneSizeValue(call.light);
		}
	} else {
		r->SetParams(9, 20);
	}
	r->SetParams(11, 4);
}

// [SECTION] Lit draws

void SetLightVariables(ZEB* z, const LitDraw& d) {
	const CMatrix I = d.mirrored ? z->Renderer->ReflectionMatrix : CMatrix();
	CVertexBuffer* slots[] = {z->Effects[SLOT_CURRENT_BUMPWO], z->Effects[SLOT_CURRENT_BUMPWO_D],
	                          z->Effects[SLOT_CURRENT_BUMPWO_MORPH], z->Effects[SLOT_CURRENT_BUMPWO_D_MORPH],
	                          d.addedViewProj ? z->Effects[SLOT_CURRENT_BUMPWO_ADDED] : nullptr,
	                          d.addedViewProj ? z->Effects[SLOT_CURRENT_BUMPWO_ADDED_MORPH] : nullptr};
	for (CVertexBuffer* e : slots)
		if (e) {
			e->setMatrixViewProj("VIEWPROJ");
			e->setMatrix("REFLEC", I);
		}
	z->SetLightVariables(z->Effects[SLOT_CURRENT_BUMPWO], d.light);
	z->SetLightVariables(z->Effects[SLOT_CURRENT_BUMPWO_MORPH], d.light);
	z->SetupDynamicLightEffects(d.light);
	if (!d.markMaterials) return;
	// only the material effects some object names take the light
	bool marked[MAX_SCENE_EFFECTS] = {};
	auto mark = [&](const CObject3D* o) {
		if (!o) return;
		for (int k : {d.whenSlot, d.otherwise}) {
			CVertexBuffer* e = OwnEffect(o, k);
			if (!e) continue;
			for (int m = 0; m < MAX_SCENE_EFFECTS; m++)
				if (z->SceneEffects[m] == e) marked[m] = true;
		}
	};
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) mark(z->WorldObjects[i]);
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) mark(z->AddedObjects[i]);
	for (int m = 0; m < MAX_SCENE_EFFECTS; m++) {
		CVertexBuffer* e = z->SceneEffects[m];
		if (!marked[m] || !e) continue;
		e->setMatrixViewProj("VIEWPROJ");
		e->setMatrix("REFLEC", I);
		e->setVector("MULTI", VECTOR_MULTI);
		z->SetLightVariables(e, d.light);
	}
}

void DrawWorld(ZEB* z, const LitDraw& d) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(18, 65);
	if (d.worldOffset >= 0) r->SetParams(11, d.worldOffset);
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || !o->SeenMark || z->Trees[i]) continue;
		CVertexBuffer* e = Choose(z, d, o, false);
		CVertexBuffer* vb = WorldBuffer(z, i);
		r->SetEffect(e);
		if (d.worldWinding) r->SetParams(4, d.worldWinding);
		if (!e || !vb) continue;
		e->setMatrix("WORLD", o->M);
		added::ParameterVectors(e, o, z);
		r->SetVertexBuffer(vb);
		if (d.spotTexture >= 0) r->SetTexture2(d.spotTexture);
		r->DrawVertexBuffer();
	}
}

int AddedStage(ZEB* z, int i) {
	CObject3D* o = added::Object(z, i);
	if (!o) return -1;
	if (z->drawingClones && z->AddedCloneOnly[i] == 1) return -1;
	return 2 * (o->lateLit ? 1 : 0) + (z->HasKeys(i) > 0 ? 1 : 0);
}

int AddedOrder(ZEB* z, int* order, int capacity) {
	const int n = z->nAddedObjects < MAX_WORLD_OBJECTS ? z->nAddedObjects : MAX_WORLD_OBJECTS;
	std::vector<sort_value> entries;
	entries.reserve(n);
	int first = 0, sorted = 0;
	for (int group : {-1, 0, 1}) {
		for (int i = 0; i < n && i <= 32767; i++) {
			CObject3D* o = z->AddedObjects[i];
			if (!o || o->drawOrder != group) continue;
			sort_value v;
			v.index = (int16_t)i;
			v.key = group == 0 ? Distance(z->Eye, o->M.Translation()) : 0.0f;
			entries.push_back(v);
			if (group == -1) first++;
			if (group == 0) sorted++;
		}
	}
	// the farthest first, within the distance-keyed block only
	if (sorted > 1) ZEB::QuickSort(entries.data(), first, first + sorted - 1);
	int count = 0;
	for (const sort_value& v : entries)
		if (count < capacity) order[count++] = v.index;
	return count;
}

namespace {

// One added object of scene S part by part with the light; this scene's material look-ups.
void DrawOneAdded(ZEB* z, ZEB* S, int i, const LitDraw& d) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = S->AddedObjects[i];
	CVertexBuffer* vb = S->AddedVB[i];
	if (!vb) return;
	const bool morph = S->HasKeys(i) > 0;
	std::vector<int> list(vb->Groups.nb + 1);
	const int n = d.materialParts ? z->GetMaterialRelatives(vb, list.data()) : 1;
	for (int k = 0; k < n; k++) {
		CObject3D* m = d.materialParts ? z->GetMaterialObject(o, list[k]) : o;
		if (d.materialParts) r->SetFlag(k == 0 ? -1 : k);
		S->SetMorph(i);
		CVertexBuffer* e = Choose(S, d, m, morph);
		r->SetEffect(e);
		if (e) added::Placement(e, o->M, o, vb, morph, z);
		if (d.spotTexture >= 0) r->SetTexture2(d.spotTexture);
		r->SetVertexBuffer(vb);
		if (e) r->DrawVertexBuffer();
		if (morph) r->SetEffect(S->Effects[SLOT_CURRENT_BUMPWO]);
	}
	if (!d.materialParts) return;
	r->SetFlag(-1);
	z->Resetnfo(vb);
}

void AddedStageState(C3DAPIBASE* r, int winding) {
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(21, 257);
	r->SetParams(4, winding);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
}

} // namespace

void DrawAdded(ZEB* z, const LitDraw& d) {
	C3DAPIBASE* r = z->Renderer;
	const CLightRecord* Lr = RenderLight(z, d.light);
	r->SetEffect(z->Effects[SLOT_CURRENT_BUMPWO]);
	AddedStageState(r, d.addedWinding);
	if (Lr) {
		std::vector<int> order(z->nAddedObjects > 0 ? z->nAddedObjects : 1);
		const int n = AddedOrder(z, order.data(), (int)order.size());
		for (int stage = 0; stage < 4; stage++)
			for (int k = 0; k < n; k++) {
				const int i = order[k];
				CObject3D* o = z->AddedObjects[i];
				if (!o->inViewForLights || !o->SeenMark || (o->Status & 4) || AddedStage(z, i) != stage) continue;
				if (d.addedReach &&
				    !(Distance(o->M.Translation() + o->BoxCenter, Lr->position) < o->Radius + Lr->range))
					continue;
				DrawOneAdded(z, z, i, d);
			}
	}
	r->SetParams(1, 1);
	r->SetParams(21, 265);
	r->SetParams(4, d.addedWinding);
	AddedStageState(r, d.addedWinding);
}

void DrawSecondaryAdded(ZEB* z, const LitDraw& d) {
	C3DAPIBASE* r = z->Renderer;
	const CLightRecord* Lr = RenderLight(z, d.light);
	if (!Lr) return;
	ForEachRecord(z, false, [&](SecondaryScene* R, ZEB* T) {
		r->SetEffect(T->Effects[SLOT_CURRENT_BUMPWO]);
		for (int stage = 0; stage < 4; stage++)
			for (int i = 0; i < T->nAddedObjects && i < MAX_WORLD_OBJECTS && i < SECONDARY_OBJECTS; i++) {
				CObject3D* o = T->AddedObjects[i];
				if (!o || !o->inViewForLights || !R->addedInLightRange[i] || (o->Status & 4) || T->AddedShown[i] != 1)
					continue;
				const int s = 2 * (o->lateLit ? 1 : 0) + (T->HasKeys(i) > 0 ? 1 : 0);
				if (s != stage) continue;
				if (d.addedReach &&
				    !(Distance(o->M.Translation() + o->BoxCenter, Lr->position) < o->Radius + Lr->range))
					continue;
				if (R->addedMatrices && R->addedMatrices[i]) o->M = *R->addedMatrices[i];
				o->HomeWorldObject = R->addedWorldObject[i];
				DrawOneAdded(z, T, i, d);
			}
		r->SetEffect(z->Effects[SLOT_CURRENT_BUMPWO]);
	});
}

namespace {

// Scene S's trees lit by the light: those within 4 of their radius or within the range; this scene's trees
// marked for the clone passes only are left to them.
void LitTrees(ZEB* z, ZEB* S, SecondaryScene* R, const LitDraw& d, const CLightRecord& Lr) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < S->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = ShownTree(z, S, i, R);
		if (!o || (!R && z->drawingClones && z->WorldCloneOnly[i] == 1)) continue;
		const CVector at = o->M.Translation();
		const float dist = Distance(at, Lr.position);
		if (!(dist < o->Radius + 4.0f || dist < Lr.range)) continue;
		r->LoadWorldMatrix(o->M);
		if (d.spotTexture >= 0) r->SetTexture2(d.spotTexture);
		S->WorldObjectTreeDrawing(d.light, i, o->HomeWorldObject, at, -1, 0, z);
	}
}

} // namespace

void DrawClones(ZEB* z, const LitDraw& d) {
	C3DAPIBASE* r = z->Renderer;
	const CLightRecord* Lr = RenderLight(z, d.light);
	r->SetParams(21, 265);
	r->SetParams(1, 1);
	r->SetParams(18, 65);
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	if (!Lr || !d.clones) return;
	z->cloneLightMode = d.cloneLightMode;
	z->ClonesDrawingSingleLight(d.light, Lr->range, z);
	z->cloneLightMode = 0;
	LitTrees(z, z, nullptr, d, *Lr);
	ForEachRecord(z, true, [&](SecondaryScene* R, ZEB* T) {
		T->cloneLightMode = d.cloneLightMode;
		T->ClonesDrawingSingleLight(d.light, Lr->range, z);
		T->cloneLightMode = 0;
		LitTrees(z, T, R, d, *Lr);
	});
}

} // namespace litpass
