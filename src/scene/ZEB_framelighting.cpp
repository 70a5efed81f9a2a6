// The lighting section every frame technique shares: the per-frame light marks, the gate, the light records
// (one per light and light slot, with the world objects it lights), the per-record loop of the technique's shadow
// step then the record's lit pass where the stencil still holds 0, the unshadowed lit passes of the lights that
// got no shadowed pass, the final pass of the added objects kept for the end, and the closing states.
// Globals: LOGING (read). Main thread only, inside a frame.
//
// Index of this file:
// [SECTION] Light marks
// [SECTION] Light records
// [SECTION] Object draws of the lit passes
// [SECTION] The lit pass of a record
// [SECTION] Unshadowed lit passes
// [SECTION] Final pass and closing
// [SECTION] The section
#include <vector>

#include "base/EngineLog.h"
#include "scene/FrameLocal.h"
#include "script/Program.h"

using namespace frame;

namespace {

constexpr int LIGHT_FLAGS = 8192;
constexpr float WIDE_OBJECT = 32.0f; // wider world and added objects join the light records even out of view
constexpr int PLACED_BY_MATRIX = 512;

CObject3D* World(ZEB* z, int i) {
	return i >= 0 && i < Count(z->nWorldObjects) ? z->WorldObjects[i] : nullptr;
}

CVector Placed(const CObject3D* o) {
	return o->StatusWord == PLACED_BY_MATRIX ? o->M.Translation() : o->Coo;
}

// The render lights the flags and the light table can hold.
int LightCount(ZEB* z) {
	const int n = z->Renderer->NbLights;
	return n < 0 ? 0 : (n > MAX_LIGHTS ? MAX_LIGHTS : n);
}

int* FlagOf(ZEB* z, int light) {
	const int v = light == DAY_LIGHT ? 0 : light + 1;
	return v >= 0 && v < LIGHT_FLAGS ? &z->lightFlags[v] : nullptr;
}

std::vector<SecondaryScene*> Records(ZEB* z) {
	std::vector<SecondaryScene*> out;
	if (z->SecondaryFlag) return out;
	z->SecondaryScenes.CacheIndex = -1;
	for (SecondaryScene** v = z->SecondaryScenes.GetFirst(); v; v = z->SecondaryScenes.GetNext())
		if (*v && (*v)->scene && (*v)->scene != z) out.push_back(*v);
	return out;
}

int SecondaryCount(int n) {
	return n < 0 ? 0 : (n > SECONDARY_OBJECTS ? SECONDARY_OBJECTS : n);
}

void Place(SecondaryScene* R) {
	ZEB* S = R->scene;
	S->CloneRotation = R->rotation;
	S->CloneOffset = R->position;
	S->CloneMatrix = R->placement;
}

void UseContainers(C3DAPIBASE* r, SecondaryScene* R) {
	if (R->textures) r->SetTextureContainer(R->textures);
	if (R->lightmapTextures) r->SetLightmapContainer(R->lightmapTextures);
	r->LightmapList = &R->lightmaps;
}

void RestoreContainers(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetTextureContainer(z->savedTextures.textures);
	r->SetLightmapContainer(z->savedTextures.lightmaps);
	if (z->savedTextures.lightmapList) r->LightmapList = z->savedTextures.lightmapList;
}

void RunScript(ZEB* z, int light, bool shadowed) {
	z->scriptLight[0] = light;
	z->scriptLight[1] = shadowed ? 1 : 0;
	z->scriptLight[2] = 0;
	z->scriptLight[3] = light == DAY_LIGHT ? 0 : 1;
	Fonction* f = light == DAY_LIGHT ? z->sceneScript : z->lightScript;
	if (f) f->intExecute(nullptr, nullptr);
}

} // namespace

// [SECTION] Light marks

void frame::LightMarks(ZEB* z, const FrameTechnique&, const FrameArgs&) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(6, 0);
	r->SetParams(21, 265);
	for (int& f : z->lightFlags) f = 0;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o) continue;
		o->lightDone[0] = o->lightDone[1] = o->lightDone[2] = 0;
		// the base pass already drew the sun on these
		if (!z->baseWithoutSun && o->Status == KIND_SUN_LIT && o->nPlanes <= 0) o->lightDone[0] = 1;
	}
	for (int i = 0; i < Count(z->nAddedObjects); i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o) continue;
		o->lightDone[1] = o->lightDone[2] = 0;
		CObject3D* h = World(z, o->HomeWorldObject);
		if (z->baseWithoutSun)
			o->lightDone[0] = 0;
		else if (o->HomeWorldObject >= 0)
			o->lightDone[0] = h && h->Status == KIND_SUN_LIT ? 1 : 0;
		else
			o->lightDone[0] = (o->Flags & 3) == 2 ? 1 : 0;
		if (o->secondLightMaps) {
			const int v = o->HomeWorldObject >= 0 ? (h ? h->lightSlots[0] : NO_LIGHT) : o->distanceLightSlots[0];
			o->lightDone[0] = !(o->Flags & 2) && v < 0 ? 1 : 0;
		}
	}
}

// [SECTION] Light records

namespace {

// A render light counts whatever its on switch says: the frame has turned every light off for its base passes.
bool ValidLight(ZEB* z, int light) {
	if (light == DAY_LIGHT) return z->sunLightOn != 0;
	return light >= 0 && light < LightCount(z) && z->pointLightsOn;
}

wolight* Ensure(ZEB* z, int list, int light) {
	for (wolight* w = z->lightLists[list].head; w; w = w->next)
		if (w->light == light) return w;
	return NewLightNode(&z->lightLists[list], light);
}

bool Holds(CList<int>& objects, int i) {
	for (int* v = objects.GetFirst2(); v; v = objects.GetNext2())
		if (*v == i) return true;
	return false;
}

} // namespace

void frame::LightGroups(ZEB* z, bool hostlessByNearest, bool resetStage) {
	const int nw = Count(z->nWorldObjects), na = Count(z->nAddedObjects);
	for (int k = 0; k < 3; k++) {
		bool any = false;
		for (int i = 0; i < nw; i++) {
			CObject3D* o = z->WorldObjects[i];
			if (!o || z->Trees[i] || !(o->visible || o->Radius > WIDE_OBJECT) || o->enabled != 1 || o->sunLit)
				continue;
			const int L = o->lightSlots[k];
			if (L == NO_LIGHT || !ValidLight(z, L)) continue;
			wolight* R = Ensure(z, k, L);
			any = true;
			if (!Holds(R->objects, i)) R->objects.Add(i);
			for (int j = 0; j < nw; j++) {
				CObject3D* w = z->WorldObjects[j];
				if (!w || w->sunLit || Holds(R->objects, j)) continue;
				if (w->lightSlots[0] == L || w->lightSlots[1] == L || w->lightSlots[2] == L) R->objects.Add(j);
			}
		}
		for (int i = 0; i < na; i++) {
			CObject3D* o = z->AddedObjects[i];
			if (!o) continue;
			int L;
			if (o->HomeWorldObject >= 0) {
				if (!(o->visible || o->Radius > WIDE_OBJECT)) continue;
				L = o->lightSlots[k];
			} else {
				L = hostlessByNearest ? o->lightSlots[k] : o->distanceLightSlots[k];
			}
			if (L == NO_LIGHT || !ValidLight(z, L)) continue;
			Ensure(z, k, L);
			any = true;
		}
		if (!any && z->sunLightOn) {
			bool sunLit = z->sunGroupNeeded == 1;
			for (int i = 0; i < nw && !sunLit; i++) sunLit = z->WorldObjects[i] && z->WorldObjects[i]->sunLit == 1;
			if (sunLit) Ensure(z, 0, DAY_LIGHT);
		}
		if (nw == 0) {
			bool sunAdded = false;
			for (int i = 0; i < na; i++) {
				CObject3D* o = z->AddedObjects[i];
				if (!o) continue;
				if ((o->Flags & 3) == 2) sunAdded = true;
				const int L = o->distanceLightSlots[1];
				if (L >= 0 && z->pointLightsOn) Ensure(z, 1, L);
			}
			if (z->sunLightOn && sunAdded) Ensure(z, 0, DAY_LIGHT);
		}
		if (resetStage) z->Renderer->SetParams(5, 0);
	}
}

// [SECTION] Object draws of the lit passes

namespace {

void SunVariables(ZEB* z, CVertexBuffer* e) {
	e->setVector("LightDir", -z->SunDirection);
	e->setRGB("Color", z->SunColor);
}

CVertexBuffer* Own(const CObject3D* o, int material, CVertexBuffer* otherwise) {
	CVertexBuffer* e = static_cast<CVertexBuffer*>(o->SceneEffects[material]);
	return e ? e : otherwise;
}

const int SLOT_HOOKS[3] = {HOOK_LIGHT1, HOOK_LIGHT2, HOOK_LIGHT3};

// A material world object lit by light: kind 2 by the sun in its first slot, else by its second and third slots;
// kinds 0 and 1 by any slot. honourDone: only the slots not yet lit, marking them lit.
void DrawLitWorld(ZEB* z, int i, int light, bool stencil, bool honourDone) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	auto slotDrawn = [&](int s) {
		if (o->lightSlots[s] != light || light < 0 || (honourDone && o->lightDone[s])) return false;
		if (honourDone) o->lightDone[s] = 1;
		return true;
	};
	if (o->Status == KIND_SUN_LIT) {
		UsualCulling(z);
		if (stencil) r->SetParams(12, 25);
		if (!(o->nPlanes > 0 && z->waterOn)) {
			if (light == DAY_LIGHT && o->lightSlots[0] == DAY_LIGHT && !(honourDone && o->lightDone[0])) {
				if (honourDone) o->lightDone[0] = 1;
				CVertexBuffer* e = Own(o, MATERIAL_DAY_LIT, z->Effects[SLOT_CURRENT_BUMPWO_D]);
				if (e) {
					e->setMatrix("WORLD", o->M);
					ObjectParameters(z, e, o);
					r->SetEffect(e);
					r->SetEffectContext(&z->Hooks[HOOK_LIGHT1]);
					SunVariables(z, e);
					DrawBuffer(r, z->WorldVB[i]);
				}
			} else {
				CVertexBuffer* e = Own(o, MATERIAL_LIT, z->Effects[SLOT_CURRENT_BUMPWO]);
				if (e) {
					e->setMatrix("WORLD", o->M);
					ObjectParameters(z, e, o);
					r->SetEffect(e);
					for (int s = 1; s < 3; s++) {
						if (!slotDrawn(s)) continue;
						r->SetEffectContext(&z->Hooks[SLOT_HOOKS[s]]);
						if (z->SetLightVariables(e, light)) DrawBuffer(r, z->WorldVB[i]);
					}
				}
			}
		}
		if (stencil) r->SetParams(12, 29);
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
		return;
	}
	r->LoadWorldMatrix(o->M);
	UsualCulling(z);
	if (stencil) r->SetParams(12, 25);
	CVertexBuffer* e = Own(o, MATERIAL_LIT, z->Effects[SLOT_CURRENT_BUMPWO]);
	if (e) {
		e->setMatrix("WORLD", o->M);
		ObjectParameters(z, e, o);
		r->SetEffect(e);
		for (int s = 0; s < 3; s++) {
			if (!slotDrawn(s)) continue;
			r->SetEffectContext(&z->Hooks[SLOT_HOOKS[s]]);
			if (z->SetLightVariables(e, light)) DrawBuffer(r, z->WorldVB[i]);
		}
	}
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	if (stencil) r->SetParams(12, 29);
}

// The water surface of an exterior zone, additively, with the sun's colour.
void DrawWater(ZEB* z, int i, bool stencil) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	if (stencil) r->SetParams(12, 25);
	r->SetTexture(z->waterTexture);
	r->SetParams(6, 104);
	CVertexBuffer* e = z->Effects[SLOT_CURRENT_WATER];
	if (e) {
		r->SetEffect(e);
		e->setMatrix("WORLD", o->M);
		ObjectParameters(z, e, o);
		e->setRGB("Color", z->SunColor);
		DrawBuffer(r, z->WorldVB[i]);
	}
	if (stencil) r->SetParams(12, 29);
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	r->SetParams(6, 1);
}

// The skinned world objects of scene S (this scene, or a secondary scene placed by record R) lit by light.
void DrawSkinned(ZEB* z, SecondaryScene* R, int light) {
	C3DAPIBASE* r = z->Renderer;
	ZEB* S = R ? R->scene : z;
	const int n = R ? SecondaryCount(Count(S->nWorldObjects)) : Count(z->nWorldObjects);
	for (int b = 0; b < n; b++) {
		CObject3D* o = S->WorldObjects[b];
		if (!o) continue;
		if (R) {
			if (R->treeVisible[b] != 1 || !R->treeMatrices || !R->treeMatrices[b]) continue;
			o->HomeWorldObject = R->treeWorldObject[b];
			o->M = *R->treeMatrices[b];
		} else if (o->sunLit != 1) {
			continue;
		}
		const CVector p = o->M.Translation();
		int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
		z->LightSort(nullptr, p, o->HomeWorldObject, &l[0], &l[1], &l[2], z);
		for (int s = 0; s < 3; s++) {
			if (l[s] != light) continue;
			z->currentObject = s + 1;
			r->LoadWorldMatrix(o->M);
			S->WorldObjectTreeDrawing(light, b, o->HomeWorldObject, p, 0, 0, S);
		}
	}
}

// The clones and skinned objects of each secondary scene.
void SecondaryClonesAndSkinned(ZEB* z, int light, bool stencil) {
	C3DAPIBASE* r = z->Renderer;
	const std::vector<SecondaryScene*> records = Records(z);
	for (SecondaryScene* R : records) {
		ZEB* S = R->scene;
		Place(R);
		UseContainers(r, R);
		popDataClones(R);
		S->ClonesDrawingSelfShadows(light, stencil, z);
		pushDataClones(R);
		r->SetParams(11, 0);
		r->SetParams(12, 25);
		DrawSkinned(z, R, light);
	}
	if (!records.empty()) RestoreContainers(z);
}

// An added object's three lights for the lit passes.
void AddedLights(ZEB* z, CObject3D* o, bool sunForSunLit, int l[3]) {
	if (z->perObjectLights) {
		CObject3D* h = World(z, o->HomeWorldObject);
		for (int k = 0; k < 3; k++) l[k] = (h ? h : o)->lightSlots[k];
		if (sunForSunLit && (o->Flags & 3) == 2 && o->sunLit) l[0] = DAY_LIGHT;
	} else {
		z->LightSort(o, Placed(o), o->HomeWorldObject, &l[0], &l[1], &l[2], z);
	}
}

int Group(ZEB* S, int a) {
	return (S->HasKeys(a) > 0 ? 1 : 0) + (S->AddedObjects[a]->secondLightMaps ? 2 : 0);
}

// One lit draw of added object a of scene S in light slot s (the sun through its day-light draw).
void DrawAddedSlot(ZEB* z, ZEB* S, int a, int light, int s, int selection) {
	CObject3D* o = S->AddedObjects[a];
	C3DAPIBASE* r = z->Renderer;
	z->currentObject = s + 1;
	z->lightPass = s + 1;
	z->useLightSlots = z->perObjectLights ? 1 : 0;
	S->lightMapSelect = selection;
	if (light == DAY_LIGHT)
		S->DrawAddedExt(a, r->NbLights, Placed(o), o->M, r->ReflectionMatrix, -1, -1, 0, nullptr, z);
	else
		S->DrawAdded(a, Placed(o), o->M, r->ReflectionMatrix, -1, -1, 0, 0, nullptr, z);
	S->lightMapSelect = 0;
}

// Which slot of an added object a lit pass draws, -1 none: shadowed passes take the first slot not yet lit and
// mark it; unshadowed ones the last, leaving the marks, except that objects with second light maps look at
// their first two slots and mark each that matches.
int ChooseSlot(CObject3D* o, const int l[3], int light, int* done, bool shadowed) {
	int chosen = -1;
	if (shadowed) {
		for (int s = 0; s < 3 && chosen < 0; s++)
			if (l[s] == light && !done[s]) chosen = s;
		if (chosen >= 0) done[chosen] = 1;
		return chosen;
	}
	const int slots = o->secondLightMaps ? 2 : 3;
	for (int s = 0; s < slots; s++) {
		if (l[s] != light || done[s]) continue;
		chosen = s;
		if (o->secondLightMaps) done[s] = 1;
	}
	return chosen;
}

// The added objects of this scene in their four walks over addedSort, lit by light.
void LitAdded(ZEB* z, int light, bool shadowed, bool sunFirst = true) {
	C3DAPIBASE* r = z->Renderer;
	for (int g = 0; g < 4; g++)
		for (int k = 0; k < z->addedSortCount; k++) {
			const int a = z->addedSort[k].index;
			CObject3D* o = a >= 0 && a < Count(z->nAddedObjects) ? z->AddedObjects[a] : nullptr;
			if (!o || z->AddedShown[a] != 1 || !o->visible || (o->Status & KIND_FINAL) || Group(z, a) != g) continue;
			if (z->HasKeys(a) > 0) z->SetMorph(a);
			r->SetParams(18, ALL_PASSES);
			if (shadowed) r->SetParams(12, 29);
			int l[3];
			AddedLights(z, o, sunFirst, l);
			if (shadowed) r->SetParams(12, 25);
			const int s = ChooseSlot(o, l, light, o->lightDone, shadowed);
			if (light == DAY_LIGHT) {
				if (shadowed ? s == 0 : l[0] == DAY_LIGHT && ((o->Flags & 3) == 2 || z->sunForDynamics)) {
					if (!shadowed && z->InverseCulling) r->SetParams(11, 0);
					DrawAddedSlot(z, z, a, light, 0, shadowed ? 1 : 2);
				}
			} else if (s >= 0) {
				DrawAddedSlot(z, z, a, light, s, shadowed ? (o->secondLightMaps ? (s == 0 ? 1 : 2) : 0) : 2);
			}
			z->lightMapSelect = 0;
		}
}

// The added objects of each secondary scene, farthest from the camera first, lit by light.
void SecondaryAdded(ZEB* z, const FrameArgs& args, int light, bool shadowed) {
	C3DAPIBASE* r = z->Renderer;
	const std::vector<SecondaryScene*> records = Records(z);
	for (SecondaryScene* R : records) {
		ZEB* S = R->scene;
		Place(R);
		UseContainers(r, R);
		z->secondarySortCount = 0;
		const int na = SecondaryCount(Count(S->nAddedObjects));
		for (int a = 0; a < na; a++) {
			if (!S->AddedObjects[a] || !R->addedMatrices || !R->addedMatrices[a]) continue;
			const CVector d = R->addedMatrices[a]->Translation() - args.cameraPosition;
			z->secondarySort[z->secondarySortCount++] = sort_value{d.Norme(), (int16_t)a};
		}
		ZEB::QuickSort(z->secondarySort, 0, z->secondarySortCount - 1);
		for (int k = 0; k < z->secondarySortCount; k++) {
			const int a = z->secondarySort[k].index;
			CObject3D* o = S->AddedObjects[a];
			o->HomeWorldObject = R->addedWorldObject[a];
			o->visible = R->addedVisible[a];
			if (!o->visible || S->AddedShown[a] != 1) continue;
			S->SetMorph(a);
			o->M = *R->addedMatrices[a];
			r->SetParams(18, ALL_PASSES);
			if (shadowed) r->SetParams(12, 29);
			int l[3];
			AddedLights(z, o, true, l);
			if (shadowed) r->SetParams(12, 25);
			int done[3] = {R->addedLightDone[a][0], R->addedLightDone[a][1], R->addedLightDone[a][2]};
			const bool late = (o->Status & KIND_FINAL) != 0;
			if (shadowed) {
				if (l[0] == light && !done[0]) {
					done[0] = 1;
					if (light == DAY_LIGHT)
						DrawAddedSlot(z, S, a, light, 0, 1);
					else if (!late)
						DrawAddedSlot(z, S, a, light, 0, o->secondLightMaps ? 1 : 0);
				} else {
					for (int s = 1; s < 3; s++) {
						if (l[s] != light || done[s]) continue;
						done[s] = 1;
						if (!late) DrawAddedSlot(z, S, a, light, s, 0);
						break;
					}
				}
				r->SetParams(12, 29);
			} else {
				const int s = ChooseSlot(o, l, light, done, false);
				if (light == DAY_LIGHT) {
					if (l[0] == DAY_LIGHT && ((o->Flags & 3) == 2 || z->sunForDynamics)) DrawAddedSlot(z, S, a, light, 0, 2);
				} else if (s >= 0 && !late) {
					DrawAddedSlot(z, S, a, light, s, 2);
				}
			}
			for (int s = 0; s < 3; s++) R->addedLightDone[a][s] = (uint8_t)done[s];
		}
	}
	if (!records.empty()) RestoreContainers(z);
}

} // namespace

// [SECTION] The lit pass of a record

void frame::RecordLitPass(ZEB* z, const FrameArgs& args, wolight* record, int list) {
	RecordLitPass(z, args, record, list, LitPassStyle{});
}

void frame::RecordLitPass(ZEB* z, const FrameArgs& args, wolight* record, int list, const LitPassStyle& style) {
	C3DAPIBASE* r = z->Renderer;
	const int L = record->light;
	r->SetParams(9, 21);
	r->SetParams(12, 29);
	if (style.cullingReset) {
		r->SetParams(11, 0);
		r->SetParams(30, 0);
		r->SetParams(21, 265);
		r->SetParams(4, 1);
	} else {
		r->SetParams(30, 0);
		r->SetParams(21, 265);
		r->SetParams(11, 0);
	}
	if (style.clearMarks)
		for (int i = 0; i < Count(z->nWorldObjects); i++)
			if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	if (int* f = FlagOf(z, L)) *f = 1;
	RunScript(z, L, true);
	r->SetParams(11, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 17);

	for (int* v = record->objects.GetFirst(); v; v = record->objects.GetNext()) {
		CObject3D* o = World(z, *v);
		if (!o) continue;
		o->SeenMark = 1;
		r->LoadWorldMatrix(o->M);
		r->SetParams(18, ALL_PASSES);
		if (z->worldObjectUsesEffects[*v] == 1 && o->visible && o->Status <= KIND_SUN_LIT) {
			DrawLitWorld(z, *v, L, true, true);
		} else if (z->worldObjectUsesEffects[*v] != 1 && o->visible && !o->sunLit) {
			r->SetParams(12, 29);
			r->SetParams(4, o->Status == 0 ? 5 : 4);
			// the light maps without this light, where the stencil marks its shadow; the third slot has none
			if (list < 2) {
				r->SetFixedContextParameters(0, list == 0 ? worldpart_without_light_0 : worldpart_without_light_1);
				r->SetEffect(nullptr);
				DrawBuffer(r, z->WorldVB[*v]);
				r->SetFixedContextParameters(0, nullptr);
			}
		}
	}
	if (style.resetBeforeClones) {
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	}
	z->ClonesDrawingSelfShadows(L, true, z);
	r->SetParams(11, 0);
	r->SetParams(12, 25);
	if (Count(z->nWorldObjects) > 0) DrawSkinned(z, nullptr, L);
	SecondaryClonesAndSkinned(z, L, true);

	r->SetParams(12, 29);
	r->SetParams(11, 0);
	UsualCulling(z);
	LitAdded(z, L, true, style.sunFirstForSunLit);
	SecondaryAdded(z, args, L, true);

	r->SetParams(11, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(18, ALL_PASSES);
	for (int* v = record->objects.GetFirst(); v; v = record->objects.GetNext()) {
		CObject3D* o = World(z, *v);
		if (!o) continue;
		o->SeenMark = 1;
		if (z->worldObjectUsesEffects[*v] != 1 || !o->visible || o->Status != KIND_SUN_LIT || o->nPlanes <= 0 ||
		    !z->waterOn || z->InverseCulling)
			continue;
		o->lightDone[0] = 1;
		r->LoadWorldMatrix(o->M);
		UsualCulling(z);
		DrawWater(z, *v, true);
	}
	r->SetParams(18, ALL_PASSES);
	r->SetParams(21, 265);
	r->SetParams(11, 0);
	z->stencilCleared = 0;
}

// [SECTION] Unshadowed lit passes

namespace {

bool IsWater(const ZEB* z, const CObject3D* o) {
	return o->Status == KIND_SUN_LIT && o->nPlanes > 0 && z->waterOn;
}

// The map techniques' sun water, after everything else of the sun's unshadowed pass: blended over what lies
// beneath it with the lit water effect, in the sun's colour and the ambient together.
void SunWaterLast(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	CVertexBuffer* e = z->Effects[SLOT_CURRENT_WATER2];
	if (!e) return;
	const CRGBA color{z->SunColor.r + z->Ambient.r, z->SunColor.g + z->Ambient.g, z->SunColor.b + z->Ambient.b,
	                  z->SunColor.a + z->Ambient.a};
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || z->worldObjectUsesEffects[i] != 1 || !o->visible || o->sunLit || !IsWater(z, o)) continue;
		bool wanted = false;
		for (int s = 0; s < 3; s++) wanted = wanted || (o->lightSlots[s] == DAY_LIGHT && !o->lightDone[s]);
		if (!wanted) continue;
		r->LoadWorldMatrix(o->M);
		r->SetParams(18, ALL_PASSES);
		UsualCulling(z);
		r->SetTexture(z->waterTexture);
		r->SetParams(6, 1);
		r->SetEffect(e);
		e->setMatrix("WORLD", o->M);
		ObjectParameters(z, e, o);
		e->setRGBA("Color", color.r, color.g, color.b, color.a);
		DrawBuffer(r, z->WorldVB[i]);
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	}
}

} // namespace

void frame::UnshadowedLit(ZEB* z, const FrameArgs& args, int offset, bool waterLast) {
	C3DAPIBASE* r = z->Renderer;
	UsualTarget(z);
	r->SetParams(18, LATER_PASSES);
	const int nl = LightCount(z);
	if (!z->sunLightOn) z->lightFlags[0] = -1;
	if (!z->pointLightsOn)
		for (int i = 0; i < nl && i + 1 < LIGHT_FLAGS; i++) z->lightFlags[i + 1] = -1;
	UsualCulling(z);
	r->SetParams(18, ALL_PASSES);
	for (int v = 0; v <= nl && v < LIGHT_FLAGS; v++) {
		if (z->lightFlags[v] != 0) continue;
		const int L = v == 0 ? DAY_LIGHT : v - 1;
		RunScript(z, L, false);
		UsualCulling(z);
		r->SetParams(11, offset);
		for (int i = 0; i < Count(z->nWorldObjects); i++) {
			CObject3D* o = z->WorldObjects[i];
			if (!o || z->worldObjectUsesEffects[i] != 1 || !o->visible || o->sunLit) continue;
			bool wanted = false;
			for (int s = 0; s < 3; s++) wanted = wanted || (o->lightSlots[s] == L && !o->lightDone[s]);
			if (!wanted || o->Status > KIND_SUN_LIT) continue;
			r->LoadWorldMatrix(o->M);
			r->SetParams(18, ALL_PASSES);
			if (IsWater(z, o)) {
				if (L != DAY_LIGHT || z->InverseCulling || waterLast) continue;
				UsualCulling(z);
				DrawWater(z, i, false);
				continue;
			}
			DrawLitWorld(z, i, L, false, false);
		}
		z->ClonesDrawingSelfShadows(L, false, z);
		r->SetParams(11, 4);
		if (Count(z->nWorldObjects) > 0) DrawSkinned(z, nullptr, L);
		SecondaryClonesAndSkinned(z, L, false);
		LitAdded(z, L, false);
		SecondaryAdded(z, args, L, false);
		if (waterLast && L == DAY_LIGHT && !z->InverseCulling) SunWaterLast(z);
	}
}

// [SECTION] Final pass and closing

void frame::FinalAdded(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	UsualCulling(z);
	r->SetParams(18, ALL_PASSES);
	z->currentObject = -1;
	if (!z->drawAddedObjects || z->InverseCulling) return;
	r->SetParams(18, ALL_PASSES);
	// every light of the object at once
	z->lightPass = -1;
	auto walk = [&](ZEB* S, int n) {
		for (int i = 0; i < n; i++) {
			CObject3D* o = S->AddedObjects[i];
			if (!o || !(o->Status & KIND_FINAL) || !o->visible || S->AddedShown[i] != 1) continue;
			if (!HostVisible(z, o->HomeWorldObject)) continue;
			S->SetMorph(i);
			z->currentObject = -1;
			S->DrawAdded(i, Placed(o), o->M, r->ReflectionMatrix, -1, -1, 0, 0, nullptr, z);
		}
	};
	walk(z, Count(z->nAddedObjects));
	const std::vector<SecondaryScene*> records = Records(z);
	for (SecondaryScene* R : records) {
		ZEB* S = R->scene;
		const int n = SecondaryCount(Count(S->nAddedObjects));
		for (int a = 0; a < n; a++) {
			CObject3D* o = S->AddedObjects[a];
			if (!o) continue;
			o->HomeWorldObject = R->addedWorldObject[a];
			o->visible = R->addedVisible[a];
			if (R->addedMatrices && R->addedMatrices[a]) o->M = *R->addedMatrices[a];
		}
		UseContainers(r, R);
		walk(S, n);
	}
	if (!records.empty()) RestoreContainers(z);
}

void frame::Closing(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(9, 20);
	r->SetParams(11, 0);
	r->SetParams(1, 1);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(6, 0);
	r->SetTextureTranslate(0);
	z->baseWithoutSun = 1;
}

// [SECTION] The section

void frame::ReleaseLightLists(ZEB* z) {
	for (wolightList& l : z->lightLists) FreeLightNodes(&l);
}

void frame::Lighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	const int pass = z->lightPass, slots = z->useLightSlots;
	if (!z->InverseCulling && !z->sunLightOn && !z->pointLightsOn) return;
	if (args.stencilShadows && !z->InverseCulling) {
		if (!r->StencilOn) {
			static bool reported = false;
			if (!reported && LOGING) EngineLog("SCENE: no stencil buffer, the shadowed lighting shows nothing");
			reported = true;
		}
		z->perObjectLights = r->NbLights > 0 && args.lightsPerObject > 1 ? 1 : 0;
		LightGroups(z, false, true);
		for (int k : t.lightListOrder) {
			if (k < 0 || k > 2) continue;
			wolightList& list = z->lightLists[k];
			for (list.cursor = list.head; list.cursor; list.cursor = list.cursor->next) {
				wolight* record = list.cursor;
				if (t.shadowStep && t.shadowStep(z, args, record, k)) RecordLitPass(z, args, record, k);
			}
			FreeLightNodes(&list);
		}
		ReleaseLightLists(z);
		r->SetParams(9, 20);
	}
	UnshadowedLit(z, args, t.unshadowedOffset);
	FinalAdded(z);
	Closing(z);
	z->lightPass = pass;
	z->useLightSlots = slots;
}

// [SECTION] Pieces of the lit pass for the techniques with a lit pass of their own

void frame::LitSkinnedAndSecondary(ZEB* z, int light) {
	if (Count(z->nWorldObjects) > 0) DrawSkinned(z, nullptr, light);
	SecondaryClonesAndSkinned(z, light, true);
}

void frame::LitAddedObjects(ZEB* z, const FrameArgs& args, int light) {
	C3DAPIBASE* r = z->Renderer;
	LitAdded(z, light, true, false);
	if (z->SecondaryFlag) return;
	r->SetParams(11, 0);
	r->SetParams(4, 5);
	SecondaryAdded(z, args, light, true);
}
