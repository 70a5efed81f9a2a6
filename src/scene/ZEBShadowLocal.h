// What the stencil-marking and main shadow-map renders share: the light match of an added object, the receiver
// draw of a world part with the map-comparing effect, the four maps bound together, and the walk over the
// placements of the secondary scenes. Main thread only, inside the drawing of a frame.
#pragma once

#include <initializer_list>

#include "ZEBAddedLocal.h"
#include "scene/SecondaryScene.h"

namespace shadowpass {

inline CVector Position(const CObject3D* o) {
	return o->M.Translation();
}

inline CObject3D* World(ZEB* z, int w) {
	return w >= 0 && w < z->nWorldObjects && w < MAX_WORLD_OBJECTS ? z->WorldObjects[w] : nullptr;
}

// The world object holding an added object (named in main's world objects) is in view, or there is none.
inline bool HolderInView(ZEB* main, const CObject3D* o) {
	if (o->HomeWorldObject < 0) return true;
	CObject3D* w = World(main, o->HomeWorldObject);
	return w && w->visible != 0;
}

// The same, where a mirror's outdoor zone part also counts as active.
inline bool HolderActive(ZEB* main, const CObject3D* o) {
	if (o->HomeWorldObject < 0) return true;
	CObject3D* w = World(main, o->HomeWorldObject);
	return w && (w->visible != 0 || (w->Status == 2 && w->nPlanes > 0));
}

// Whether added object o of scene S (main's own or one of its secondary scenes) names light as its light of list
// index k: its first sorted light, or slot k of the slots stored with its world object, its own slots, or, in a
// secondary scene, the slots its bounds fixed. A day-lit object (low flag bits 2) the day-light pass took counts
// the day light as its first.
inline bool MatchesLight(ZEB* main, ZEB* S, CObject3D* o, int k, int light) {
	const CVector p = Position(o);
	if (!main->useLightSlots) {
		int first = -1, second = -1, third = -1;
		S->LightSort(o, p, o->HomeWorldObject, &first, &second, &third, main);
		return first == light;
	}
	if (k < 0 || k > 2) return false;
	const int* slots;
	if (const CObject3D* w = o->HomeWorldObject >= 0 ? World(main, o->HomeWorldObject) : nullptr)
		slots = w->lightSlots;
	else if (o->HomeWorldObject >= 0)
		return false; // a world object that does not exist stores no slots
	else
		slots = S == main ? o->lightSlots : o->distanceLightSlots;
	int s = slots[k];
	if (k == 0 && (o->Flags & 3) == 2 && o->treeFlag) s = DAY_LIGHT;
	return s == light;
}

// The map set surface made the map's: its target code and texture index.
inline void ChooseSurface(ZEB* z, int surface) {
	z->shadowMapTarget = SURFACE_CODE + surface;
	z->shadowMapTexture = -(surface + 1);
}
// The width of the secondary surface a target code names; 0 for none.
inline int SurfaceWidth(const C3DAPIBASE* r, int target) {
	const int s = target - SURFACE_CODE;
	return s >= 0 && s < MAX_SECONDARY ? r->WidthSecondary[s] : 0;
}

// The shadow-map effects' shared parameters, each set only on an effect that exists.
inline void SetMulti(CVertexBuffer* e) {
	if (e) e->setVector("MULTI", VECTOR_MULTI);
}
inline void SetViewProj(CVertexBuffer* e, const char* name) {
	if (e) e->setMatrixViewProj(name);
}
inline void SetLightPos(CVertexBuffer* e, const CVector& p) {
	if (e) e->setVector("LIGHTPOS", p);
}

// The object's own stencil-pass effect, given "VIEWPROJ", or the current map-comparing effect.
inline CVertexBuffer* StencilEffect(ZEB* z, const CObject3D* o) {
	if (CVertexBuffer* own = static_cast<CVertexBuffer*>(o->SceneShadowPtr[1])) {
		own->setMatrixViewProj("VIEWPROJ");
		return own;
	}
	return z->Effects[SLOT_CURRENT_SHADOWMAPPING];
}

// World part i of z into the map with its own caster effect or the scene's: its main buffer when its kind is 1
// or it has no white copy, else the copy. A skinned part is left to the tree routines, which cast it posed: drawn
// here it would put its bind pose into the map.
inline void DrawWorldCaster(ZEB* z, int i) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	if (z->Trees[i]) return;
	CVertexBuffer* vb = z->WorldSwitch[i] == 1 || !z->WorldFlatVB[i] ? z->WorldVB[i] : z->WorldFlatVB[i];
	CVertexBuffer* e = added::Either(static_cast<CVertexBuffer*>(o->SceneShadowPtr[0]), z->Effects[FX_SHADOWZBUFFER]);
	if (!e || !vb) return;
	e->setMatrix("WORLD", o->M);
	added::ParameterVectors(e, o, z);
	r->SetEffect(e);
	r->SetEffectContext(nullptr);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
}

// World part i of z drawn as a receiver with effect e: its main buffer when its kind is 1, else its white copy
// (or the main buffer without a copy) under polygon offset secondOffset (0: the offset already set stays). A
// skinned part is marked posed by the tree routines: drawn here it would be marked in its bind pose.
inline void DrawWorldReceiver(ZEB* z, int i, CVertexBuffer* e, int secondOffset) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	if (z->Trees[i]) return;
	const bool second = z->WorldSwitch[i] != 1;
	CVertexBuffer* vb = second && z->WorldFlatVB[i] ? z->WorldFlatVB[i] : z->WorldVB[i];
	if (!e || !vb) return;
	e->setMatrix("WORLD", o->M);
	added::ParameterVectors(e, o, z);
	if (second && secondOffset) r->SetParams(11, secondOffset);
	r->SetEffect(e);
	r->SetEffectContext(nullptr);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	if (second && secondOffset) r->SetParams(11, 0);
}

// Added object i of scene S drawn with z's stencil receivers, with S's morph state and its matrix loaded.
inline void MarkAdded(ZEB* z, ZEB* S, int i, int light) {
	CObject3D* o = S->AddedObjects[i];
	z->Renderer->LoadWorldMatrix(o->M);
	S->SetMorph(i);
	if (S->HasKeys(i) > 0)
		z->DrawMorphShadowMappingStencil(S->AddedVB[i], o, light);
	else
		z->DrawShadowMappingStencil(S->AddedVB[i], o, light);
}

// The four maps of the light's set, first at shadowMapTexture, on texture stages 0 to 3, and on the comparers'
// own samplers: a light-mapped world buffer's draw binds only its own.
inline void BindFourMaps(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	const int t = z->shadowMapTexture;
	r->SetTexture(t);
	r->SetTexture2(t - 1);
	r->SetTexture3(t - 2);
	r->SetTexture4(t - 3);
	static const char* const SAMPLERS[4] = {"Shd1", "Shd2", "Shd3", "Shd4"};
	for (int slot : {SLOT_CURRENT_SHADOWMAPPING, SLOT_CURRENT_SHADOWMAPPING_MORPH, SLOT_CURRENT_SHADOWMAPPING_TREE})
		if (CVertexBuffer* e = z->Effects[slot])
			for (int n = 0; n < 4; n++) e->setTexture(SAMPLERS[n], t - n);
}

// Each placement of a secondary scene with its placement, containers, light-map list and clone table swapped in,
// and the main scene's containers back afterwards (null containers of a record keep the current ones).
template <class F> void ForEachPlacement(ZEB* z, F visit) {
	if (z->SecondaryFlag) return;
	C3DAPIBASE* r = z->Renderer;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next) {
		SecondaryScene* R = e->value;
		if (!R || !R->scene) continue;
		ZEB* S = R->scene;
		CTextureAPIContainer* textures = r->TextureContainer;
		CTextureAPIContainer* lightmapTextures = r->LightmapContainer;
		CList<CLightmap>* lightmaps = r->LightmapList;
		S->shadowLookDirection = z->shadowLookDirection;
		S->CloneRotation = R->rotation;
		S->CloneOffset = R->position;
		S->CloneMatrix = R->placement;
		if (R->textures) r->SetTextureContainer(R->textures);
		if (R->lightmapTextures) r->SetLightmapContainer(R->lightmapTextures);
		r->LightmapList = &R->lightmaps;
		popDataClones(R);
		visit(R, S);
		r->SetTextureContainer(textures);
		r->SetLightmapContainer(lightmapTextures);
		r->LightmapList = lightmaps;
	}
}

// A secondary scene's added object j placed by its record (world object and view flag); null past the record.
inline CObject3D* PlaceSecondaryAdded(SecondaryScene* R, ZEB* S, int j) {
	CObject3D* o = j < SECONDARY_OBJECTS ? S->AddedObjects[j] : nullptr;
	if (!o) return nullptr;
	o->HomeWorldObject = R->addedWorldObject[j];
	o->visible = R->addedVisible[j];
	return o;
}
// Its matrix from the record; false when the record has none for it.
inline bool TakeSecondaryMatrix(SecondaryScene* R, CObject3D* o, int j) {
	if (!R->addedMatrices || !R->addedMatrices[j]) return false;
	o->M = *R->addedMatrices[j];
	return true;
}

} // namespace shadowpass
