// What the skeleton's files share: the frame's usual target, culling and object parameters, and the few
// render-state codes they name. Main thread only, inside a frame.
#pragma once

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

namespace frame {

// Pass selection of each effect's passes (SetParams 18).
constexpr int ALL_PASSES = 65;
constexpr int FIRST_PASS = 66;
constexpr int LATER_PASSES = 67;
// Object kinds (Status) the passes tell apart.
constexpr int KIND_SUN_LIT = 2;    // an exterior zone, and water when it has planes
constexpr int KIND_NEVER_PLAIN = 55; // never drawn by the plain passes
constexpr int KIND_FINAL = 4;      // bit of an added object drawn in the final pass, not in the base pass

inline int Count(int n) {
	return n < 0 ? 0 : (n > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : n);
}

// Under inverseCulling (the mirrored scene) only where the stencil holds 1, unless water is drawn.
inline void UsualTarget(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(9, 20);
	if (z->InverseCulling && !z->waterOn) {
		r->SetParams(9, 21);
		r->SetParams(12, 26);
	}
}

inline void UsualCulling(ZEB* z) {
	z->Renderer->SetParams(4, z->InverseCulling ? 4 : 5);
}

inline void ObjectParameters(ZEB* z, CVertexBuffer* e, const CObject3D* o) {
	const bool scene = z->paramsSource >= 0;
	e->setVector4("VSParams", scene ? z->sceneVSParams : o->vsParams);
	e->setVector4("PSParams", scene ? z->scenePSParams : o->psParams);
}

inline void DrawBuffer(C3DAPIBASE* r, CVertexBuffer* vb) {
	if (!vb) return;
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
}

// The host of an object counts as shown when it is visible or of kind 0 or 1; none counts as shown too.
inline bool HostShown(ZEB* main, int host) {
	if (host < 0) return true;
	CObject3D* w = host < Count(main->nWorldObjects) ? main->WorldObjects[host] : nullptr;
	return !w || w->visible || w->Status == 0 || w->Status == 1;
}

inline bool HostVisible(ZEB* main, int host) {
	if (host < 0) return true;
	CObject3D* w = host < Count(main->nWorldObjects) ? main->WorldObjects[host] : nullptr;
	return !w || w->visible;
}

// "VIEWPROJ" and "REFLEC" (the renderer's reflection matrix) on the effects that take the frame's matrices.
void FrameMatrices(ZEB* z);

// The matrices those effects hold, kept across a view drawn in the middle of a frame (an environment view),
// which gives them its own for its draws: PutBack hands the frame's back. A matrix an effect did not hold yet
// stays as the view left it.
struct KeptFrameMatrices {
	static constexpr int MOST = 16;
	struct Kept {
		CVertexBuffer* effect = nullptr;
		bool viewProj = false, reflection = false;
		CMatrix viewProjValue, reflectionValue;
	} kept[MOST];
	int n = 0;
	void Keep(ZEB* z);
	void PutBack() const;
};

} // namespace frame

// The _BASIC variants every technique's active slots take at the frame's start; the map techniques switch their
// receivers' slots per light record.
inline constexpr FrameSlotChoices BASIC_SLOT_CHOICES = {{
	{SLOT_CURRENT_WATER, FX_WATER_BASIC, FX_WATER_BUMP},
	{SLOT_CURRENT_WATER2, FX_WATER_BASIC, FX_WATER_BUMP},
	{SLOT_CURRENT_WATER_AMB, FX_WATER_AMB_BASIC, FX_WATER_AMB_BUMP},
	{SLOT_CURRENT_BUMP2, FX_BUMP2_BASIC, FX_BUMP2_BASIC},
	{SLOT_CURRENT_BUMPWO, FX_BUMPWO_BASIC, FX_BUMPWO_BASIC},
	{SLOT_CURRENT_BUMPWO_MORPH, FX_BUMPWO_MORPH_BASIC, FX_BUMPWO_MORPH_BASIC},
	{SLOT_CURRENT_BUMPWO_ADDED, FX_BUMPWO_A_BASIC, FX_BUMPWO_A_BASIC},
	{SLOT_CURRENT_BUMPWO_ADDED_MORPH, FX_BUMPWO_A_MORPH_BASIC, FX_BUMPWO_A_MORPH_BASIC},
	{SLOT_CURRENT_BUMPWO_D, FX_BUMPWO_D_BASIC, FX_BUMPWO_D_BASIC},
	{SLOT_CURRENT_BUMPWO_D_MORPH, FX_BUMPWO_D_MORPH_BASIC, FX_BUMPWO_D_MORPH_BASIC},
	{SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_BASIC},
	{SLOT_CURRENT_BUMP_ENVMAP_MORPH, FX_BUMP_ENVMAP_MORPH_BASIC, FX_BUMP_ENVMAP_MORPH_BASIC},
	{SLOT_CURRENT_MORPH_EMPTY, FX_MORPH_EMPTY_BASIC, FX_MORPH_EMPTY_BASIC},
	{SLOT_CURRENT_MORPH_PLAIN, FX_MORPH_PLAIN_BASIC, FX_MORPH_PLAIN_BASIC},
}};
