// What the added-object drawings share: the object's source and morphing, its own effects, the parameter
// vectors and the low-detail choice. Main thread only, inside the drawing of a frame.
#pragma once

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

namespace added {

// The added object, or null past the table.
inline CObject3D* Object(ZEB* z, int i) {
	return i >= 0 && i < z->nAddedObjects && i < MAX_WORLD_OBJECTS ? z->AddedObjects[i] : nullptr;
}

inline CVertexBuffer* Buffer(ZEB* z, int i) {
	return Object(z, i) ? z->AddedVB[i] : nullptr;
}

// The object whose keys an instance shares (the instance itself when it shares none).
inline CObject3D* Source(ZEB* z, CObject3D* o) {
	CObject3D* s = Object(z, o->SharedMesh);
	return s ? s : o;
}

inline bool Morphs(ZEB* z, CObject3D* o) {
	return Source(z, o)->nKeys > 0;
}

// A material object's own effect k (MATERIAL_ order), or null.
inline CVertexBuffer* Own(const CObject3D* m, int k) {
	return m ? static_cast<CVertexBuffer*>(m->SceneEffects[k]) : nullptr;
}

// The override when it exists, else the scene's effect.
inline CVertexBuffer* Either(CVertexBuffer* override, CVertexBuffer* effect) {
	return override ? override : effect;
}

// "VSParams" and "PSParams": the clone's while main draws one, else the object's own.
inline void ParameterVectors(CVertexBuffer* e, const CObject3D* o, const ZEB* main) {
	const bool clone = main->currentClone >= 0;
	e->setVector4("VSParams", clone ? main->cloneVSParams : o->vsParams);
	e->setVector4("PSParams", clone ? main->clonePSParams : o->psParams);
}

// "WORLD", the parameter vectors and, for a morphing object, "Interpolant".
inline void Placement(CVertexBuffer* e, const CMatrix& world, const CObject3D* o, CVertexBuffer* vb, bool morph,
                      const ZEB* main) {
	e->setMatrix("WORLD", world);
	ParameterVectors(e, o, main);
	if (morph) e->setFloat("Interpolant", vb->MorphBlend);
}

// Whether the camera of main lies farther than the scene's level-of-detail distance from p, the object's
// factor applied.
inline bool Far(const ZEB* z, const ZEB* main, const CVector& p, float factor) {
	if (z->lodDistance < 0.0f) return false;
	const CVector d = main->Eye - p;
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z) * factor > z->lodDistance;
}

// The low-detail switch the single draws share: the chosen object, then the distance, unless the renderer's
// lock holds it; the lock is put back by the caller.
inline void LowDetail(ZEB* z, C3DAPIBASE* r, int added, const CObject3D* o, const CVector& p) {
	if (r->lodLocked) return;
	if (z->lodAddedObject >= 0) r->SetLOD(added == z->lodAddedObject);
	if (o->lodDistance < 0.0f && Far(z, z, p, 1.0f)) r->SetLOD(true);
}

// The render state of the frame's stencil lit pass, which a view or a mirror drawn in its middle puts back before
// the pass goes on.
inline void StencilLitPassState(C3DAPIBASE* r) {
	r->SetParams(9, 21);
	r->SetParams(12, 26);
	r->SetParams(4, 5);
	r->SetParams(10, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	r->SetParams(11, 0);
}

// The effect of a material's lit draw under a dynamic light of clone light mode 0 to 2 (other modes keep the slot):
// the material's own one by the kind of light and whether the slot holds its unshadowed BASIC effect, else slot.
inline CVertexBuffer* CloneLitEffect(const CObject3D* M, CVertexBuffer* slot, bool unshadowed, int cloneLightMode) {
	static const int OVERRIDES[3][2] = {{MATERIAL_LIT, MATERIAL_SHADOWED_LIT},
	                                    {MATERIAL_LIT, MATERIAL_EFFECT},
	                                    {MATERIAL_SPOT_MAP_BASIC, MATERIAL_SPOT_MAP}};
	if (cloneLightMode < 0 || cloneLightMode > 2) return slot;
	return Either(Own(M, OVERRIDES[cloneLightMode][unshadowed ? 0 : 1]), slot);
}

} // namespace added
