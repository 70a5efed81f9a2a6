// The frame techniques' shadow maps: per light node, the day light's orthographic map (then, with the stencil
// method, its receivers marked in the stencil of the frame's surface), or map n of a point light's four-direction
// set. A caster belongs to a map when its light choice names the map's light (its stored slots or the light
// sort), not by its distance to the light; the static world drawn into a map is the node's object list, and only
// when some dynamic caster was drawn. Also the light nodes' own operations.
//
// Globals: reads VECTOR_MULTI and SC_VR_SCALINGFACTOR. Writes the scene's map members (shadowCameraView,
// shadowLookDirection, shadowMapTarget, shadowMapTexture, the map sizes, shadowMapDirty, mainShadowMapDirtyFourty,
// stencilCleared, shadowLight*, frozenViewDistance) and the secondary scenes' placements. Main thread only, inside
// the drawing of a frame; the node and secondary-scene walks must not run inside another walk of those lists.
//
// Index of this file
// [SECTION] Light nodes
// [SECTION] Shared steps
// [SECTION] The day-light map and map n of a four-direction set
#include <algorithm>
#include <cmath>

#include "ZEBShadowLocal.h"
#include "ZEBTreeShadowLocal.h"
#include "base/Tolerances.h"

using namespace shadowpass;

// [SECTION] Light nodes

wolight* NewLightNode(wolightList* list, int light) {
	wolight* node = new wolight;
	node->light = light;
	node->prev = list->tail;
	if (list->tail)
		list->tail->next = node;
	else
		list->head = node;
	list->tail = node;
	list->count++;
	return node;
}

void FreeLightNodes(wolightList* list) {
	for (wolight* node = list->head; node;) {
		wolight* next = node->next;
		delete node; // its objects list frees its entries
		node = next;
	}
	*list = wolightList{};
}

// [SECTION] Shared steps

namespace {

constexpr float LIGHTDIST = 160.0f;              // how far the day light's eye stands back from the camera's target
constexpr float DAY_RANGE = 1000.0f;             // the day light's map range
constexpr float MAX_DIST_SHADOWMAPPING = 768.0f; // the widest day-light map
// the first surfaces of the map sets
constexpr int SURFACE_ONE_SMALL = 8, SET_SMALL = 9, SET_MEDIUM = 13, SET_LARGE = 17;

// The surface set of the four-direction maps. The day light has no size level of its own: it takes the one the
// quality names (a light number is never used to index the levels unless it is a render light's).
void ChooseFourSurface(ZEB* z, int light) {
	const int quality = z->shadowMapQuality;
	const bool levelled = light >= 0 && light < ZEB_FALLOFFS;
	const int level = levelled ? z->lightShadowMapClass[light] : 0;
	if (quality == 2)
		ChooseSurface(z, SET_LARGE);
	else if (quality == 1)
		ChooseSurface(z, level != 0 ? SET_LARGE : SET_MEDIUM);
	else if (!levelled)
		ChooseSurface(z, SET_SMALL);
	else if (level >= 0 && level <= 2)
		ChooseSurface(z, level == 0 ? SET_SMALL : level == 1 ? SET_MEDIUM : SET_LARGE);
	// any other level keeps the previous set
}

float Length(const CVector& d) {
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The clones and placed secondary scenes the day-light extent counts: each a unit sphere at its position.
void ExtentOfClonesAndPlacements(ZEB* z, float* v, float* w) {
	auto unit = [&](const CVector& p) {
		*v = std::max(*v, Length(p - z->Eye) + 1.0f);
		*w = std::max(*w, 1.0f);
	};
	for (int i = 0; i < z->nClones && i < MAX_CLONES; i++)
		if (z->Clones[i].source >= 0 && z->Clones[i].visible) unit(z->Clones[i].matrix.Translation());
	if (z->SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next) {
		SecondaryScene* R = e->value;
		if (!R) continue;
		unit(R->position);
		if (!R->savedClones) continue;
		for (int i = 0; i < R->nbClones && i < MAX_CLONES; i++) {
			const ZEBClone* c = R->savedClones[i];
			if (c && c->source >= 0 && c->visible) unit(c->matrix.Translation());
		}
	}
}

// The orthographic extent of the day light's one map: every shown object by the part of it on the screen.
float DayExtent(ZEB* z) {
	float v = 16.0f, w = 0.0f;
	auto add = [&](CObject3D* o) {
		CVector p = Position(o);
		const float f = z->DistanceFromView(p, o->Radius);
		v = std::max(v, Length(p - z->Eye) + f);
		w = std::max(w, f);
	};
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (o && (z->AddedShown[i] || o->forceShown) && o->enabled && !(o->Flags & 8)) add(o);
	}
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (z->WorldObjects[i] && z->WorldShown[i]) add(z->WorldObjects[i]);
	ExtentOfClonesAndPlacements(z, &v, &w);
	const float E = std::min(SC_VR_SCALINGFACTOR * z->ViewLimits[2] + 0.4f * w + 4.0f, v + 24.0f);
	return std::min(std::max(E, 16.0f), MAX_DIST_SHADOWMAPPING);
}

// The same for a day-light map of a four-direction set: the shown added objects by the radius of their box.
float DayExtentFourty(ZEB* z) {
	float v = 16.0f, w = 0.0f;
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || !z->AddedShown[i] || !o->enabled || (o->Flags & 8)) continue;
		v = std::max(v, Length(Position(o) - z->Eye) + o->optimalRadius);
		w = std::max(w, o->optimalRadius);
	}
	ExtentOfClonesAndPlacements(z, &v, &w);
	const float E = std::min(SC_VR_SCALINGFACTOR * z->ViewLimits[2] + 0.4f * w + 4.0f, v + 4.0f);
	return std::min(std::max(E, 32.0f), 64.0f);
}

// Added object i of scene S into z's map, with S's morph state for a morphing one.
void CastAdded(ZEB* z, ZEB* S, int i, int light, bool morph) {
	CObject3D* o = S->AddedObjects[i];
	z->Renderer->LoadWorldMatrix(o->M);
	if (morph) {
		S->SetMorph(i);
		z->DrawMorphShadowMapping(S->AddedVB[i], o, light);
	} else {
		z->DrawShadowMapping(S->AddedVB[i], o, light);
	}
}

} // namespace

// [SECTION] The day-light map and map n of a four-direction set

namespace {

// n < 0: the one map of the frame (the day light's), with its stencil marking; 0..3: map n of a four-direction
// set, left drawn for the caller.
int MainMap(ZEB* z, int n, int k, CMatrix& view, wolight* node, int light, CVector& direction, int back) {
	C3DAPIBASE* r = z->Renderer;
	if (!r || n > 3) return 0;
	const bool one = n < 0;
	const bool day = light == DAY_LIGHT;
	// a point light's map stands at its render record; a number past the table names none
	if (!day && (light < 0 || light >= MAX_LIGHTS)) return 0;
	const CLightRecord* L = day ? nullptr : &r->Lights[light];
	const bool frozen = one && z->shadowMapFrozen != 0;

	// 1, 2. the surface
	z->shadowCameraView = view;
	z->shadowLookDirection = direction;
	if (one) {
		ChooseSurface(z, z->shadowMapQuality == 0 ? SURFACE_ONE_SMALL : SET_MEDIUM);
		z->ShadowMapSizeSingle = SurfaceWidth(r, z->shadowMapTarget);
	} else {
		ChooseFourSurface(z, light);
		z->ShadowMapSizeMulti = SurfaceWidth(r, z->shadowMapTarget);
	}
	r->SetEffectContext(nullptr);
	// 3. a frozen map keeps the view distance it was drawn with
	if (frozen && day) z->ViewLimits[2] = z->frozenViewDistance;

	// 4, 5. into the surface, cleared when it may hold something
	const int winding = z->InverseCulling ? 4 : 5;
	r->SetParams(9, z->shadowMapTarget + (one ? 0 : n));
	r->SetParams(9, 20);
	r->SetParams(1, 1);
	int& dirty = one ? z->shadowMapDirty : z->mainShadowMapDirtyFourty[n];
	if (!frozen) {
		if (dirty) r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
		dirty = 0;
	}
	r->SetParams(11, 0);
	r->SetViewport(0, 0, r->GetWidth(), r->GetHeight());
	r->SetParams(4, winding);

	// 6. the light's view
	CVector eye, look;
	float range;
	if (day) {
		if (one) z->frozenViewDistance = z->ViewLimits[2];
		eye = z->Target - z->SunDirection * LIGHTDIST;
		look = z->SunDirection;
		const float E = one ? DayExtent(z) : DayExtentFourty(z);
		r->SetOrthoProjection(E, E);
		range = DAY_RANGE;
	} else {
		eye = L->position;
		look = direction;
		r->SetProjectionFov(z->ShadowAngle[0], z->ShadowAngle[1]);
		range = L->range;
	}
	CMatrix V;
	V.Id();
	V.View(eye, look, 0.0f);
	z->shadowLightPosition = eye;
	z->shadowLightDirection = look;
	z->shadowLightDirection.Normalise();
	z->shadowLightRange = range;
	r->LoadViewMatrix(V);

	// 7. the variables of the effects that draw or sample the map
	CVertexBuffer* const casters[3] = {z->Effects[FX_SHADOWZBUFFER], z->Effects[FX_SHADOWZBUFFER_MORPH],
	                                   z->Effects[FX_SHADOWZBUFFER_TREE]};
	CVertexBuffer* const comparers[3] = {z->Effects[SLOT_CURRENT_SHADOWMAPPING],
	                                     z->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH],
	                                     z->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE]};
	for (CVertexBuffer* e : casters) SetMulti(e);
	if (z->ShadowMode == 1) {
		static const char* const REFS[4] = {"REF1", "REF2", "REF3", "REF4"};
		for (CVertexBuffer* e : comparers) SetMulti(e);
		for (int m = 0; m < 3; m++) {
			SetViewProj(casters[m], "VIEWPROJ");
			SetViewProj(comparers[m], one ? "REF" : REFS[n]);
		}
		for (int m = 0; m < 3; m++) {
			SetLightPos(casters[m], eye);
			SetLightPos(comparers[m], eye);
		}
		z->SetupVBZs(one ? 666 : n, eye);
	} else {
		for (CVertexBuffer* e : casters) SetViewProj(e, "VIEWPROJ");
		for (CVertexBuffer* e : casters) SetLightPos(e, eye);
		z->SetupVBZs(-1, eye);
		if (one)
			z->AffectRefsEffectsOne(eye);
		else
			z->AffectRefsEffectsFourty(n, eye);
	}

	// 8. a frozen map is kept as it stands
	if (frozen) {
		z->BackToDrawingSurface(back);
		r->LoadViewMatrix(view);
		r->SetParams(11, 0);
		return 1;
	}

	// 9. the casters (a draw may add objects: the counts are read at every step)
	bool drawn = false;
	if (!one)
		for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++)
			if (CObject3D* o = z->AddedObjects[i])
				o->inLightReach = o->Radius > z->shadowLightRange ||
				                  Length(Position(o) - z->shadowLightPosition) < z->shadowLightRange - o->Radius;
	for (int morphPass = 0; morphPass < 2; morphPass++) {
		const bool morph = morphPass == 1;
		for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = z->AddedObjects[i];
			if (!o || (z->HasKeys(i) > 0) != morph || !o->enabled || (o->Flags & 8)) continue;
			if (one) {
				if (!(z->AddedShown[i] || o->forceShown) || !o->inViewForLights) continue;
				// a large object casts even from a world object out of view, unless it morphs
				if (!HolderActive(z, o) && (morph || !(o->Radius > 32.0f))) continue;
			} else if (!z->AddedShown[i] || o->inLightReach != 1 || !HolderInView(z, o)) {
				continue;
			}
			CVector p = Position(o);
			if (!z->OcclusionShadowMap(p, o->Radius) || !MatchesLight(z, z, o, k, light)) continue;
			if (!z->OcclusionShadows(p, view)) continue;
			if (one && day && (o->Flags & 3) == 2 && !z->BallShadowVisible(direction, p, o->Radius)) continue;
			CastAdded(z, z, i, light, morph);
			drawn = true;
		}
	}
	r->SetParams(18, 65);
	// the clones, by the switch of the map's kind
	auto clonesCast = [one](const ZEB* S) { return one ? S->clonesCastMainMap != 0 : S->clonesCastLightMaps != 0; };
	if (clonesCast(z) && z->ClonesStencilBufferShadowMapping(light, z)) {
		if (one) z->shadowMapDirty = 1;
		drawn = true;
	}
	// the skinned world objects the light takes
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = treeshadow::Tree(z, i);
		if (!o || !z->WorldShown[i]) continue;
		if (!treeshadow::BelongsTo(o, treeshadow::NearestLight(z, o), light)) continue;
		treeshadow::Cast(z, z, i);
		if (one) z->shadowMapDirty = 1;
		drawn = true;
	}
	ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
		if (clonesCast(S) && S->ClonesStencilBufferShadowMapping(light, z)) {
			if (one) z->shadowMapDirty = 1;
			drawn = true;
		}
		for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
			if (!o || !treeshadow::BelongsTo(o, treeshadow::NearestLight(z, o), light)) continue;
			treeshadow::Cast(z, S, j);
			if (one) z->shadowMapDirty = 1;
			drawn = true;
		}
		for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = PlaceSecondaryAdded(R, S, j);
			if (!o || !(S->AddedShown[j] || (one && o->forceShown)) || !o->enabled || (o->Flags & 8)) continue;
			if (!(one ? HolderActive(z, o) : HolderInView(z, o)) || !TakeSecondaryMatrix(R, o, j)) continue;
			CVector p = Position(o);
			if (!z->OcclusionShadowMap(p, o->Radius) || !MatchesLight(z, S, o, k, light)) continue;
			if (!z->OcclusionShadows(p, view)) continue;
			CastAdded(z, S, j, light, S->HasKeys(j) > 0);
			drawn = true;
		}
	});
	if (!one) {
		// 10, 11 of a set's map: the caller puts the surface and view back
		if (!drawn) return 0;
		dirty = 1;
	} else {
		if (day) r->SetParams(4, winding);
		if (!drawn) {
			z->BackToDrawingSurface(back);
			r->LoadViewMatrix(view);
			return 0;
		}
	}

	// 12. the node's world parts into the map
	if (node)
		for (int* i = node->objects.GetFirst(); i; i = node->objects.GetNext()) {
			CObject3D* o = World(z, *i);
			if (!o || !z->WorldShown[*i]) continue;
			if (one && z->reflectionsToTexture && o->nPlanes > 0 && o->Status == 2) continue;
			if (!o->visible) continue;
			if (one) z->shadowMapDirty = 1;
			DrawWorldCaster(z, *i);
		}
	if (!one) return 1;

	// 13.
	z->BackToDrawingSurface(back);
	r->LoadViewMatrix(view);
	if (z->ShadowMode != 1) return 1;

	// 14. the receivers the map shadows marked in the frame's stencil
	r->SetTexture(z->shadowMapTexture);
	if (z->stencilCleared == 0) r->ClearStencilBuffer();
	z->stencilCleared = 1;
	r->SetParams(18, 65);
	r->SetParams(9, 19);
	r->SetParams(12, 24);
	r->SetParams(4, winding);
	r->SetParams(1, 1);
	for (CVertexBuffer* e : comparers) {
		SetViewProj(e, "VIEWPROJ");
		// on the comparers themselves too: a light-mapped world buffer's draw binds only its own samplers
		if (e) e->setTexture("Shd", z->shadowMapTexture);
	}
	if (node)
		for (int* i = node->objects.GetFirst(); i; i = node->objects.GetNext()) {
			CObject3D* o = World(z, *i);
			if (o && o->visible) DrawWorldReceiver(z, *i, StencilEffect(z, o), 2);
		}
	r->SetParams(11, 4);
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || !z->AddedShown[i] || !o->enabled || !o->inViewForLights || !HolderActive(z, o)) continue;
		if (!MatchesLight(z, z, o, k, light)) continue;
		MarkAdded(z, z, i, light);
	}
	r->SetParams(11, 0);
	r->SetParams(18, 65);
	if (z->clonesCastMainMap) z->ClonesStencilBufferShadowMappingStencil(light, z);
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = treeshadow::Tree(z, i);
		if (o && z->WorldShown[i] && treeshadow::BelongsTo(o, treeshadow::NearestLight(z, o), light))
			treeshadow::Mark(z, z, i);
	}
	ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
		if (S->clonesCastMainMap) S->ClonesStencilBufferShadowMappingStencil(light, z);
		for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
			if (o && treeshadow::BelongsTo(o, treeshadow::NearestLight(z, o), light)) treeshadow::Mark(z, S, j);
		}
		for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = PlaceSecondaryAdded(R, S, j);
			if (!o || !S->AddedShown[j] || !o->enabled || (o->Flags & 8) || !HolderActive(z, o)) continue;
			if (!TakeSecondaryMatrix(R, o, j)) continue;
			CVector p = Position(o);
			if (!MatchesLight(z, S, o, k, light) || !z->OcclusionShadows(p, view)) continue;
			MarkAdded(z, S, j, light);
		}
	});
	r->SetParams(11, 0);
	return 1;
}

} // namespace

int ZEB::MainSingleShadowMapping(int k, CMatrix& view, wolight* node, int light, CVector& direction, int back) {
	return MainMap(this, -1, k, view, node, light, direction, back);
}

int ZEB::MainSingleShadowMappingFourty(int n, int k, CMatrix& view, wolight* node, int light, CVector& direction,
                                       int back) {
	// a map number past the set names no surface and no clear flag
	if (n < 0) return 0;
	return MainMap(this, n, k, view, node, light, direction, back);
}
