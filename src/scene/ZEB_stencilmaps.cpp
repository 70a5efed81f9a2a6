// Stencil marking from the four maps of a point light's four-direction set: with the four maps bound together,
// the receivers are drawn with the map-comparing effects into the stencil of the current surface, which then holds
// 1 on every receiver pixel that one of the maps shadows. The frame techniques' form takes its receivers from a
// light node and the light match; the dynamic lights' form by their distance to the light.
//
// Reads the scene's tables and the renderer's light records; writes shadowCameraView, shadowLookDirection,
// stencilCleared (the dynamic lights' form only) and, in the secondary scenes drawn, their placement and
// shadowLookDirection. Main thread only, inside the drawing of a frame, with the camera's view loaded on the
// frame's surface; the node and secondary-scene walks must not run inside another walk of those lists.
#include "ZEBShadowLocal.h"
#include "ZEBTreeShadowLocal.h"

using namespace shadowpass;

namespace {

enum class Receivers { LightNode, Distance };

// The render state of the marking: stencil replace with reference 1, the depth test on, colour and depth writes
// off, the comparers given the camera's view-projection.
void MarkingState(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(18, 65);
	r->SetParams(9, 19);
	r->SetParams(12, 24);
	r->SetParams(4, z->InverseCulling ? 4 : 5);
	r->SetParams(1, 1);
	// only the stencil is written: the receivers' depth (under the dynamic lights' offset) must not overwrite the
	// frame's, or the lit draws that follow without that offset fail their depth test
	r->SetParams(1, 17);
	for (int slot : {SLOT_CURRENT_SHADOWMAPPING, SLOT_CURRENT_SHADOWMAPPING_MORPH, SLOT_CURRENT_SHADOWMAPPING_TREE})
		if (CVertexBuffer* e = z->Effects[slot]) e->setMatrixViewProj("VIEWPROJ");
}

int MarkFourMaps(ZEB* z, Receivers kind, int k, CMatrix& view, wolight* node, int light, CVector& direction) {
	C3DAPIBASE* r = z->Renderer;
	if (!r) return 0;
	// a light number past the light table names no record to measure from
	const bool day = light == DAY_LIGHT;
	if (!day && (light < 0 || light >= MAX_LIGHTS)) return 0;
	const CLightRecord* L = day ? nullptr : &r->Lights[light];
	z->shadowCameraView = view;
	z->shadowLookDirection = direction;
	r->SetEffectContext(nullptr);
	BindFourMaps(z);
	if (kind == Receivers::LightNode) {
		r->ClearStencilBuffer();
	} else if (z->stencilCleared == 0) {
		r->ClearStencilBuffer();
		z->stencilCleared = 1;
	}
	MarkingState(z);
	r->SetParams(11, kind == Receivers::Distance ? 4 : 0);

	// The day light has no position: every receiver is within its reach.
	auto reached = [&](const CVector& p, float radius) {
		if (!L) return true;
		const CVector d = p - L->position;
		const float distance = PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
		return distance < radius + 4.0f || distance < L->range;
	};

	// world parts
	if (kind == Receivers::LightNode) {
		if (node)
			for (int* i = node->objects.GetFirst(); i; i = node->objects.GetNext()) {
				CObject3D* o = World(z, *i);
				if (o && o->visible) DrawWorldReceiver(z, *i, StencilEffect(z, o), 2);
			}
	} else {
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = z->WorldObjects[i];
			if (o && o->SeenMark && !z->Trees[i] && o->visible) DrawWorldReceiver(z, i, StencilEffect(z, o), 0);
		}
	}

	// added objects (a draw may add objects: the count is read at every step)
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || !z->AddedShown[i] || !o->enabled || !o->inViewForLights || !HolderInView(z, o)) continue;
		CVector p = Position(o);
		if (kind == Receivers::LightNode) {
			if (!MatchesLight(z, z, o, k, light)) continue;
		} else {
			if (!z->OcclusionShadowMap(p, o->Radius) || !reached(p, o->Radius) || !z->OcclusionShadows(p, view))
				continue;
			o->SeenMark = 1;
		}
		MarkAdded(z, z, i, light);
	}
	r->SetParams(18, 65);
	// the clones in view: always for a light node, by the scene's switch for a dynamic light
	auto clonesMarked = [kind](const ZEB* S) { return kind == Receivers::LightNode || S->clonesCastLightMaps != 0; };
	if (clonesMarked(z)) z->ClonesStencilBufferShadowMappingStencil(light, z);

	// skinned world objects: the node's light by its rule, a dynamic light within its reach
	auto marksTree = [&](const CObject3D* o) {
		if (kind == Receivers::LightNode) return treeshadow::BelongsTo(o, treeshadow::NearestLight(z, o), light);
		return reached(Position(o), o->Radius) && treeshadow::MarkedFor(o, treeshadow::NearestLight(z, o), light);
	};
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = treeshadow::Tree(z, i);
		if (o && z->WorldShown[i] && marksTree(o)) treeshadow::Mark(z, z, i);
	}

	// the secondary scenes' trees and added objects
	ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
		if (clonesMarked(S)) S->ClonesStencilBufferShadowMappingStencil(light, z);
		for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
			if (o && marksTree(o)) treeshadow::Mark(z, S, j);
		}
		for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = PlaceSecondaryAdded(R, S, j);
			if (!o || !S->AddedShown[j] || !o->enabled || (o->Flags & 8) || !HolderInView(z, o)) continue;
			if (!TakeSecondaryMatrix(R, o, j)) continue;
			CVector p = Position(o);
			const bool lit = kind == Receivers::LightNode ? MatchesLight(z, S, o, k, light) : reached(p, o->Radius);
			if (!lit || !z->OcclusionShadows(p, view)) continue;
			MarkAdded(z, S, j, light);
		}
	});
	r->SetParams(11, 0);
	return 0;
}

} // namespace

int ZEB::MainSingleShadowMappingStencil(int k, CMatrix& view, wolight* node, int light, CVector& direction, int) {
	return MarkFourMaps(this, Receivers::LightNode, k, view, node, light, direction);
}

int ZEB::SingleShadowMappingStencil(CMatrix& view, int light, CVector& direction, int) {
	return MarkFourMaps(this, Receivers::Distance, 0, view, nullptr, light, direction);
}
