// The reference matrices of the shadow maps: right after a map's view and projection were loaded, the lit
// effects that sample it (direct and soft shadow maps) get the light's view-projection under their reference
// name and the light's position, chosen by shadow method from fixed lists of the effect set; the material
// effects in use of this scene and of its secondary scenes get them too, with "MULTI".
// Globals: reads VECTOR_MULTI. Main thread only, inside the drawing of a frame; the secondary-scene walk must
// not run inside another walk of that list.
#include <initializer_list>

#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"

namespace {

// The lists by effect-set slot, in the order they are set.
constexpr int ONE_DIRECT[] = {44, 45, 33, 34, 96, 86, 90, 87, 91, 88, 92, 89, 93, 57, 58, 14, 15};
constexpr int ONE_SOFT[] = {33, 34, 50, 51, 110, 101, 105, 102, 106, 103, 107, 104, 108, 113, 114, 117, 118};
constexpr int FOURTY_DIRECT[] = {35, 36, 95, 82, 84, 83, 85, 59, 60, 17, 18};
constexpr int FOURTY_SOFT[] = {35, 36, 109, 97, 99, 98, 100, 115, 116, 119, 120};
// The five effects of a spot family: empty and plain morph, bump2, bump world object and its morph.
constexpr int SPOT_MEMBERS[] = {0, 1, 2, 5, 6};

struct SlotList {
	int slots[20];
	int n = 0;
	void Add(const int* from, int count) {
		for (int k = 0; k < count && n < 20; k++) slots[n++] = from[k];
	}
	void AddFamily(int first) {
		for (int k : SPOT_MEMBERS) slots[n++] = first + k;
	}
};

// All matrices first, then all positions.
void SetList(ZEB* z, const SlotList& L, const char* name, const CVector& light) {
	for (int k = 0; k < L.n; k++)
		if (CVertexBuffer* e = z->Effects[L.slots[k]]) e->setMatrixViewProj(name);
	for (int k = 0; k < L.n; k++)
		if (CVertexBuffer* e = z->Effects[L.slots[k]]) e->setVector("LIGHTPOS", light);
}

} // namespace

void ZEB::AffectRefsEffectsOne(CVector& lightPosition) {
	SlotList L;
	if (ShadowMode == 2) L.Add(ONE_DIRECT, 17);
	if (ShadowMode == 3) L.Add(ONE_SOFT, 17);
	SetList(this, L, "REF", lightPosition);
	SetupShadersRefs("REF", lightPosition);
}

void ZEB::AffectRefsEffectsFourty(int n, CVector& lightPosition) {
	static const char* const NAMES[4] = {"REF1", "REF2", "REF3", "REF4"};
	const char* name = n >= 0 && n < 4 ? NAMES[n] : NAMES[0];
	const int mode =
	    drawingDynamicLights == 1 ? dynamicShadowMode : drawingDynamicLights == 2 ? vertexBufferShadowMode : ShadowMode;
	SlotList L;
	if (mode == 2) L.Add(FOURTY_DIRECT, 11);
	if (mode == 3) L.Add(FOURTY_SOFT, 11);
	SetList(this, L, name, lightPosition);
	SetupShadersRefs(name, lightPosition);
}

void ZEB::AffectRefsEffectsSpot(CVector& lightPosition) {
	SlotList L;
	if (ShadowMode == 2 || ShadowMode == 3) L.AddFamily(SLOT_SPOT);
	if (ShadowMode == 3) L.AddFamily(SLOT_SPOT_SOFT);
	SetList(this, L, "REF", lightPosition);
	SetupShadersRefs("REF", lightPosition);
}

void ZEB::AffectRefsEffectsSpotMap(CVector& lightPosition) {
	SlotList spm;
	spm.AddFamily(SLOT_SPOT_MAP);
	SetList(this, spm, "REF", lightPosition);
	SlotList L;
	if (ShadowMode == 2 || ShadowMode == 3) L.AddFamily(SLOT_SPOT_MAP_SHADOW);
	if (ShadowMode == 3) L.AddFamily(SLOT_SPOT_MAP_SOFT);
	SetList(this, L, "REF", lightPosition);
	SetupShadersRefs("REF", lightPosition);
}

void ZEB::SetupShadersRefs(const char* referenceName, CVector& lightPosition) {
	SetupShadersRefsSingle(referenceName, lightPosition);
	if (SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) e->value->scene->SetupShadersRefsSingle(referenceName, lightPosition);
}
