// What the shadow-map renders share for the skinned world objects: the nearest light of a tree's place, the rules
// that tie a tree to a map, a secondary scene's tree placed by its record, and its draw into the map or as a
// receiver of the stencil marking. Main thread only, inside the drawing of a frame.
#pragma once

#include "ZEBAddedLocal.h"
#include "scene/SecondaryScene.h"

namespace treeshadow {

// World object i of z when it is drawn through the tree routines.
inline CObject3D* Tree(ZEB* z, int i) {
	if (i < 0 || i >= z->nWorldObjects || i >= MAX_WORLD_OBJECTS) return nullptr;
	return z->Trees[i] ? z->WorldObjects[i] : nullptr;
}

// The nearest of the lights that owner's light sort gives the place of tree o.
inline int NearestLight(ZEB* owner, const CObject3D* o) {
	int first = -1, second = -1, third = -1;
	owner->LightSort(nullptr, o->M.Translation(), o->HomeWorldObject, &first, &second, &third, owner);
	return first;
}

// The one-map and four-direction renders: a tree without a world part casts into every map, one with a part
// into its nearest light's.
inline bool CastsInto(const CObject3D* o, int nearest, int light) {
	return o->HomeWorldObject < 0 || nearest == light;
}

// The frame techniques' renders and their stencil marking: the day light takes the trees without a world part
// and those it lights first; a point light those with a part that it lights first.
inline bool BelongsTo(const CObject3D* o, int nearest, int light) {
	if (light == DAY_LIGHT) return o->HomeWorldObject < 0 || nearest == DAY_LIGHT;
	return o->HomeWorldObject >= 0 && nearest == light;
}

// The receivers of the one-map and dynamic-light stencil marking: a tree without a world part only for the day
// light.
inline bool MarkedFor(const CObject3D* o, int nearest, int light) {
	if (o->HomeWorldObject < 0) return light == DAY_LIGHT;
	return nearest == light;
}

// Tree j of secondary scene S placed by its record R: its world part and matrix; null when the record does not
// show it or has no matrix for it.
inline CObject3D* PlaceSecondaryTree(SecondaryScene* R, ZEB* S, int j) {
	if (j >= SECONDARY_OBJECTS || R->treeVisible[j] != 1) return nullptr;
	CObject3D* o = Tree(S, j);
	if (!o || !R->treeMatrices || !R->treeMatrices[j]) return nullptr;
	o->HomeWorldObject = R->treeWorldObject[j];
	o->M = *R->treeMatrices[j];
	return o;
}

// Tree j of scene S into the map z is drawing, placed by its matrix.
inline void Cast(ZEB* z, ZEB* S, int j) {
	CObject3D* o = S->WorldObjects[j];
	z->Renderer->LoadWorldMatrix(o->M);
	S->WorldObjectTreeDrawingShadowMapping(0, j, 0, o->M.Translation(), 0, z);
}

// Tree j of scene S marked as a receiver of z's map: the receivers' effect given the object's matrix and z's
// vectors (a tree without its own stencil effect is drawn by the tree comparer), then the tree's draw.
inline void Mark(ZEB* z, ZEB* S, int j) {
	CObject3D* o = S->WorldObjects[j];
	CVertexBuffer* e = static_cast<CVertexBuffer*>(o->SceneShadowPtr[1]);
	if (e)
		e->setMatrixViewProj("VIEWPROJ");
	else
		e = z->Effects[SLOT_CURRENT_SHADOWMAPPING];
	if (e) {
		e->setMatrix("WORLD", o->M);
		added::ParameterVectors(e, o, z);
	}
	z->Renderer->LoadWorldMatrix(o->M);
	S->WorldObjectTreeDrawingShadowMappingStencil(0, j, 0, o->M.Translation(), 0, z);
}

} // namespace treeshadow
