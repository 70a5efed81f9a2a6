// The shadow-map renders: one light's map drawn into a secondary surface from the light's point of view (a
// point light in perspective, the day light or a direction in orthographic projection), then, for the one-map
// renders, the receivers that the map shadows marked 1 in the stencil of the frame's surface; the four maps of
// a point light's four-direction set and a spot light's map are left bound for the caller's lit passes.
//
// Every caster is culled before any state is set for it: view flags, the map's view, the reach of the light,
// the camera's view limit. A surface known to be clear (shadowMapDirty, shadowMapDirtyFourty) is not cleared
// again. The day light names no render light: its caster tests measure from the map's eye with range 1000.
//
// Globals: reads VECTOR_MULTI, SC_VR_SCALINGFACTOR and ANGLE_FOURTY. Main thread only, inside the drawing of a
// frame; the secondary-scene walks must not run inside another walk of that list.
//
// Index of this file
// [SECTION] Shared steps
// [SECTION] One map with stencil marking
// [SECTION] Four-direction and spot maps
#include <algorithm>
#include <cmath>
#include <vector>

#include "ZEBAddedLocal.h"
#include "ZEBShadowLocal.h"
#include "ZEBTreeShadowLocal.h"
#include "base/Tolerances.h"
#include "scene/SceneEffectSet.h"

namespace {

using shadowpass::ChooseSurface;
using shadowpass::ForEachPlacement;
using shadowpass::HolderInView;
using shadowpass::PlaceSecondaryAdded;
using shadowpass::Position;
using shadowpass::SetLightPos;
using shadowpass::SetMulti;
using shadowpass::SetViewProj;
using shadowpass::SurfaceWidth;
using shadowpass::TakeSecondaryMatrix;
using shadowpass::World;

constexpr float LIGHTDIST = 160.0f;  // how far the day light's eye stands back from the camera's target
constexpr float DAY_RANGE = 1000.0f; // the day light's map range
// the first surfaces of the three surface sets, by size level
constexpr int SET_SMALL = 9, SET_MEDIUM = 13, SET_LARGE = 17;

// A render light's record; null for the day light and for numbers past the table.
const CLightRecord* RenderLight(const C3DAPIBASE* r, int light) {
	return light >= 0 && light < MAX_LIGHTS ? &r->Lights[light] : nullptr;
}

float Distance(const CVector& a, const CVector& b) {
	return (a - b).Norme();
}

// The object's own effect k of the shadow passes (0 caster, 1 stencil receiver), or null.
CVertexBuffer* OwnShadow(const CObject3D* o, int k) {
	return static_cast<CVertexBuffer*>(o->SceneShadowPtr[k]);
}

// A mirror drawn into a texture keeps its outdoor zone part out of the maps.
bool Excluded(const ZEB* z, const CObject3D* o) {
	return z->reflectionsToTexture && o->nPlanes > 0 && o->Status == 2;
}

// The buffer a world part is drawn with: the main one, or for a light-mapped part the white copy made for the
// shadow-map passes when it has one.
CVertexBuffer* WorldBuffer(ZEB* z, int i, bool* second) {
	*second = z->WorldSwitch[i] != 1 && z->WorldFlatVB[i];
	return *second ? z->WorldFlatVB[i] : z->WorldVB[i];
}

// One world part into the map with its own caster effect or the scene's.
void WorldPartIntoMap(ZEB* z, int i, bool marksOneMap) {
	if (marksOneMap) z->shadowMapDirty = 1;
	shadowpass::DrawWorldCaster(z, i);
}

// The orthographic extent of a day-light or directional map over the added objects that the filter lets
// contribute, measured under the camera's view (still loaded).
template <class F> float Extent(ZEB* z, F passes) {
	float w = 0.0f, v = 16.0f;
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || !z->AddedShown[i] || !o->enabled || (o->Flags & 8)) continue;
		CVector p = Position(o);
		if (!passes(p, o->Radius)) continue;
		const float f = z->DistanceFromView(p, o->Radius);
		w = std::max(w, f);
		v = std::max(v, (p - z->Eye).Norme() + f);
	}
	return std::max(std::min(SC_VR_SCALINGFACTOR * z->ViewLimits[1] + 0.4f * w + 4.0f, v + 4.0f), 32.0f);
}

// The light's view from the identity, loaded; the map's eye, direction and range published.
void LoadLightView(ZEB* z, const CVector& eye, const CVector& look, float range) {
	CMatrix V;
	V.Id();
	V.View(eye, look, 0.0f);
	z->Renderer->LoadViewMatrix(V);
	z->shadowLightPosition = eye;
	z->shadowLightDirection = look;
	z->shadowLightDirection.Normalise();
	z->shadowLightRange = range;
}

// Added object i of scene S drawn by scene z's casters, with S's morph state.
void CastAdded(ZEB* z, ZEB* S, int i, int light, bool stencil) {
	CObject3D* o = S->AddedObjects[i];
	o->SeenMark = 1;
	z->Renderer->LoadWorldMatrix(o->M);
	S->SetMorph(i);
	const bool morph = S->HasKeys(i) > 0;
	if (stencil) {
		if (morph)
			z->DrawMorphShadowMappingStencil(S->AddedVB[i], o, light);
		else
			z->DrawShadowMappingStencil(S->AddedVB[i], o, light);
	} else {
		if (morph)
			z->DrawMorphShadowMapping(S->AddedVB[i], o, light);
		else
			z->DrawShadowMapping(S->AddedVB[i], o, light);
	}
}

// The six shadow-map effects in the order the renders set them.
struct MapEffects {
	CVertexBuffer* e[6];
	explicit MapEffects(ZEB* z)
	    : e{z->Effects[FX_SHADOWZBUFFER],       z->Effects[SLOT_CURRENT_SHADOWMAPPING],
	        z->Effects[FX_SHADOWZBUFFER_MORPH], z->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH],
	        z->Effects[FX_SHADOWZBUFFER_TREE],  z->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE]} {}
	CVertexBuffer* caster(int k) const { return e[2 * k]; }
	CVertexBuffer* comparer(int k) const { return e[2 * k + 1]; }
};

} // namespace

// [SECTION] One map with stencil marking

namespace {

// The one-map render and its generic form, which differ in the surface, the clearing, the view, the world
// visible flags and which world parts go into the map.
int OneMap(ZEB* z, CMatrix& view, int light, CVector& direction, int back, bool generic, int surfaceSet) {
	C3DAPIBASE* r = z->Renderer;
	if (!r) return 0;
	const CLightRecord* L = RenderLight(r, light);
	if (!L && light != DAY_LIGHT) return 0;
	// 1. surface
	z->shadowCameraView = view;
	if (!generic)
		ChooseSurface(z, z->shadowMapQuality == 0 ? SET_MEDIUM : SET_LARGE);
	else if (surfaceSet >= 0 && surfaceSet <= 2)
		ChooseSurface(z, surfaceSet == 0 ? SET_LARGE : surfaceSet == 1 ? SET_MEDIUM : SET_SMALL);
	if (!generic || (surfaceSet >= 0 && surfaceSet <= 2)) z->ShadowMapSizeSingle = SurfaceWidth(r, z->shadowMapTarget);
	z->shadowLookDirection = direction;
	// 2. into the surface
	r->SetEffectContext(nullptr);
	r->SetParams(9, z->shadowMapTarget);
	r->SetParams(9, 20);
	r->SetParams(1, 1);
	if (generic || z->shadowMapDirty == 1) r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
	z->shadowMapDirty = 0;
	r->SetParams(11, 0);
	// 3.
	MapEffects fx(z);
	for (CVertexBuffer* e : fx.e) SetMulti(e);
	const int winding = z->InverseCulling ? 4 : 5;
	r->SetParams(4, generic ? 5 : winding);
	// 4. the light's view. The caster tests measure from the render light (the generic map's too); the day
	// light, which names none, from the map's eye with the map's range.
	CVector eye, from;
	float range;
	if (!generic && L) {
		eye = from = L->position;
		range = L->range;
		r->SetProjectionFov(z->ShadowAngle[0], z->ShadowAngle[1]);
		LoadLightView(z, eye, direction, range);
	} else {
		const CVector look = generic ? direction : z->SunDirection;
		eye = z->Target - look * LIGHTDIST;
		from = L ? L->position : eye;
		range = L ? L->range : DAY_RANGE;
		const float E = Extent(z, [&](const CVector& p, float radius) {
			const float d = Distance(p, from);
			return d < radius + 4.0f || d < range;
		});
		r->SetOrthoProjection(E, E);
		LoadLightView(z, eye, look, DAY_RANGE);
	}
	auto casts = [&](const CVector& p, float radius) {
		const float d = Distance(p, from);
		return d < radius + 4.0f || d < range;
	};
	// 5. matrices and light position
	for (int k = 0; k < 3; k++) {
		SetViewProj(fx.caster(k), "VIEWPROJ");
		SetViewProj(fx.comparer(k), "REF");
	}
	for (CVertexBuffer* e : fx.e) SetLightPos(e, eye);
	z->SetupVBZs(-1, eye);
	if (generic) {
		z->shadowMapLightPosition = eye;
		r->CalcViewProj(&z->shadowViewProj);
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
			if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	}
	bool drawn = false;
	// 7. this scene's added objects (a draw may add objects: the count is read at every step)
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || z->AddedShown[i] != 1 || !o->enabled || (o->Flags & 8) || !o->inViewForLights) continue;
		if (generic)
			if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
		if (!HolderInView(z, o)) continue;
		CVector p = Position(o);
		if (!z->OcclusionShadowMap(p, o->Radius) || !casts(p, o->Radius) || !z->OcclusionShadows(p, view)) continue;
		CastAdded(z, z, i, light, false);
		drawn = true;
	}
	r->SetParams(18, 65);
	// 8. the clones
	if (z->ClonesStencilBufferShadowMapping(light, z)) drawn = true;
	// 9. this scene's skinned world objects
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = treeshadow::Tree(z, i);
		if (!o || z->WorldShown[i] != 1 || !casts(Position(o), o->Radius)) continue;
		if (!treeshadow::CastsInto(o, treeshadow::NearestLight(z, o), light)) continue;
		treeshadow::Cast(z, z, i);
		drawn = true;
	}
	// 10. the secondary scenes' clones, trees and added objects
	ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
		if (S->ClonesStencilBufferShadowMapping(light, z)) drawn = true;
		for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
			if (!o || !casts(Position(o), o->Radius)) continue;
			if (generic)
				if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
			if (!treeshadow::CastsInto(o, treeshadow::NearestLight(z, o), light)) continue;
			treeshadow::Cast(z, S, j);
			drawn = true;
		}
		for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = PlaceSecondaryAdded(R, S, j);
			if (!o || S->AddedShown[j] != 1 || !o->enabled || (o->Flags & 8)) continue;
			if (generic)
				if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
			if (!HolderInView(z, o) || !TakeSecondaryMatrix(R, o, j)) continue;
			CVector p = Position(o);
			if (!z->OcclusionShadowMap(p, o->Radius) || !casts(p, o->Radius) || !z->OcclusionShadows(p, view)) continue;
			CastAdded(z, S, j, light, false);
			drawn = true;
		}
	});
	const int cameraPart = z->WO_w_added(z->Eye);
	if (generic && cameraPart >= 0) z->WorldObjects[cameraPart]->SeenMark = 1;
	// 11.
	if (!drawn) {
		z->BackToDrawingSurface(back);
		r->LoadViewMatrix(view);
		return 0;
	}
	// 12. the world parts in the map
	if (!generic) {
		CObject3D* o = World(z, cameraPart);
		if (o && z->WorldShown[cameraPart] == 1 && !Excluded(z, o) && o->visible) WorldPartIntoMap(z, cameraPart, true);
	} else {
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = z->WorldObjects[i];
			if (o && o->SeenMark == 1 && z->WorldShown[i] == 1 && o->visible && !Excluded(z, o))
				WorldPartIntoMap(z, i, true);
		}
	}
	// 13. stencil marking on the drawing surface
	z->BackToDrawingSurface(back);
	r->LoadViewMatrix(view);
	z->shadowMapDirty = 1;
	if (z->stencilCleared == 0) r->ClearStencilBuffer();
	z->stencilCleared = 1;
	r->SetParams(11, 0);
	r->SetTexture(z->shadowMapTexture);
	r->SetParams(18, 65);
	r->SetParams(9, 19);
	r->SetParams(12, 24);
	r->SetParams(4, winding);
	r->SetParams(1, 1);
	for (int k = 0; k < 3; k++) {
		SetViewProj(fx.comparer(k), "VIEWPROJ");
		// on the comparers themselves too: a light-mapped world buffer's draw binds only its own samplers
		if (fx.comparer(k)) fx.comparer(k)->setTexture("Shd", z->shadowMapTexture);
	}
	// 14. receivers: world parts
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || !o->SeenMark || z->Trees[i] || !o->visible) continue;
		CVertexBuffer* e = OwnShadow(o, 1);
		if (e)
			e->setMatrixViewProj("VIEWPROJ");
		else
			e = fx.comparer(0);
		bool second = false;
		CVertexBuffer* vb = WorldBuffer(z, i, &second);
		if (!e || !vb) continue;
		e->setMatrix("WORLD", o->M);
		added::ParameterVectors(e, o, z);
		if (second) r->SetParams(11, 2);
		r->SetEffect(e);
		r->SetEffectContext(nullptr);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		if (second) r->SetParams(11, 0);
	}
	// 15. receivers: added objects
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o || z->AddedShown[i] != 1 || !o->enabled || (o->Flags & 8) || !o->inViewForLights) continue;
		if (!HolderInView(z, o)) continue;
		CVector p = Position(o);
		if (!z->OcclusionShadowMap(p, o->Radius) || !casts(p, o->Radius) || !z->OcclusionShadows(p, view)) continue;
		CastAdded(z, z, i, light, true);
	}
	r->SetParams(18, 65);
	// 16. receivers: the clones in view
	z->ClonesStencilBufferShadowMappingStencil(light, z);
	// 17. receivers: skinned world objects, shown or not
	for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = treeshadow::Tree(z, i);
		if (!o || !casts(Position(o), o->Radius)) continue;
		if (treeshadow::MarkedFor(o, treeshadow::NearestLight(z, o), light)) treeshadow::Mark(z, z, i);
	}
	// 18. receivers of the secondary scenes
	ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
		S->ClonesStencilBufferShadowMappingStencil(light, z);
		for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
			if (!o || !casts(Position(o), o->Radius)) continue;
			if (treeshadow::MarkedFor(o, treeshadow::NearestLight(z, o), light)) treeshadow::Mark(z, S, j);
		}
		for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
			CObject3D* o = PlaceSecondaryAdded(R, S, j);
			if (!o || S->AddedShown[j] != 1 || !o->enabled || (o->Flags & 8)) continue;
			if (!HolderInView(z, o) || !TakeSecondaryMatrix(R, o, j)) continue;
			CVector p = Position(o);
			if (!casts(p, o->Radius) || !z->OcclusionShadows(p, view)) continue;
			CastAdded(z, S, j, light, true);
		}
	});
	// 19.
	r->SetParams(11, 0);
	return 1;
}

} // namespace

int ZEB::SingleShadowMapping(CMatrix& view, int light, CVector& direction, int back) {
	return OneMap(this, view, light, direction, back, false, 0);
}

int ZEB::SingleShadowMappingGeneric(CMatrix& view, int light, CVector& direction, int back, int surfaceSet) {
	return OneMap(this, view, light, direction, back, true, surfaceSet);
}

// [SECTION] Four-direction and spot maps

namespace {

enum class Map { Fourty, FourtyGeneric, Spot };

int FourMaps(ZEB* z, int n, CMatrix& view, int light, CVector& direction, Map kind, int surfaceSet, int keepRefs) {
	C3DAPIBASE* r = z->Renderer;
	// a map number past the set names no surface and no lazy-clear flag
	if (!r || n < 0 || n > 3) return 0;
	const CLightRecord* L = RenderLight(r, light);
	// the generic and spot maps need a render light; the day light has a map only in the four-direction set
	if (!L && (kind != Map::Fourty || light != DAY_LIGHT)) return 0;
	const bool generic = kind == Map::FourtyGeneric;
	// 1. surface set
	z->shadowCameraView = view;
	const int quality = z->shadowMapQuality;
	if (!generic)
		ChooseSurface(z, quality == 0 ? SET_SMALL : quality == 1 ? SET_MEDIUM : SET_LARGE);
	else if (surfaceSet >= 0 && surfaceSet <= 2)
		ChooseSurface(z, surfaceSet == 0 ? SET_LARGE : surfaceSet == 1 ? SET_MEDIUM : SET_SMALL);
	if (!generic || (surfaceSet >= 0 && surfaceSet <= 2)) z->ShadowMapSizeMulti = SurfaceWidth(r, z->shadowMapTarget);
	z->shadowLookDirection = direction;
	// 2. into surface base + n
	r->SetEffectContext(nullptr);
	r->SetParams(9, z->shadowMapTarget + n);
	r->SetParams(9, 20);
	r->SetParams(1, 1);
	if (generic || z->shadowMapDirtyFourty[n] == 1) r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
	z->shadowMapDirtyFourty[n] = 0;
	r->SetParams(11, 0);
	r->SetParams(4, z->InverseCulling ? 4 : 5);
	// 3. view, projection and threshold
	CVector eye;
	float T = 0.0f;
	if (L) {
		eye = L->position;
		if (kind == Map::Spot)
			r->SetProjectionFov(ANGLE_FOURTY);
		else
			r->SetProjectionFov(z->ShadowAngle[0], z->ShadowAngle[1]);
		LoadLightView(z, eye, direction, L->range);
		T = (kind == Map::Spot ? 0.5f : 0.7f) * L->range;
	} else {
		eye = z->Target - z->SunDirection * LIGHTDIST;
		T = 0.7f * DAY_RANGE;
		const float E = Extent(z, [&](const CVector& p, float radius) {
			const float d = Distance(p, eye);
			return d < radius + T || d < T;
		});
		r->SetOrthoProjection(E, E);
		LoadLightView(z, eye, z->SunDirection, DAY_RANGE);
	}
	auto reaches = [&](const CVector& p, float radius, bool halved) {
		float d = Distance(p, eye);
		if (generic) return d < radius + 4.0f || d < L->range;
		if (halved) d *= 0.5f;
		return d < radius + T || d < T;
	};
	// 4, 5. effect variables by shadow method. While the dynamic lights draw, their own method (which may differ
	// from the frame's) decides whether the map-comparing effects or the lit effects take the references, as the
	// reference routines themselves choose: else a light marked in the stencil would be compared with the last
	// frame map's matrices, or a directly mapped one sampled through them.
	MapEffects fx(z);
	SetMulti(fx.caster(0));
	const int method = z->drawingDynamicLights == 1 ? z->dynamicShadowMode : z->ShadowMode;
	if (method == 1) {
		if (kind == Map::Spot) {
			for (CVertexBuffer* e : fx.e) SetMulti(e);
			for (CVertexBuffer* e : fx.e) SetViewProj(e, "VIEWPROJ");
			for (CVertexBuffer* e : fx.e) SetLightPos(e, eye);
			z->SetupVBZs(666, eye);
		} else {
			static const char* const REFS[4] = {"REF1", "REF2", "REF3", "REF4"};
			for (int k = 1; k < 6; k++) SetMulti(fx.e[k]);
			SetViewProj(fx.caster(0), "VIEWPROJ");
			for (int k = 0; k < 3; k++) {
				if (k > 0) SetViewProj(fx.caster(k), "VIEWPROJ");
				SetViewProj(fx.comparer(k), REFS[n]);
			}
			for (CVertexBuffer* e : fx.e) SetLightPos(e, eye);
			z->SetupVBZs(n, eye);
		}
	} else {
		SetMulti(fx.caster(1));
		SetMulti(fx.caster(2));
		for (int k = 0; k < 3; k++) SetViewProj(fx.caster(k), "VIEWPROJ");
		for (int k = 0; k < 3; k++) SetLightPos(fx.caster(k), eye);
		z->SetupVBZs(-1, eye);
		if (kind != Map::Spot)
			z->AffectRefsEffectsFourty(n, eye);
		else if (keepRefs == 0)
			z->AffectRefsEffectsSpot(eye);
	}
	if (generic) {
		z->shadowMapLightPosition = eye;
		r->CalcViewProj(&z->shadowViewProjFourty[n]);
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
			if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	}
	bool drawn = false;
	// the added objects' filter before the view tests, by render
	auto admitted = [&](ZEB* S, int i, CObject3D* o, bool mainScene) {
		if (S->AddedShown[i] != 1 || (o->Flags & 8)) return false;
		if (!mainScene) return o->enabled != 0;
		switch (kind) {
			case Map::Fourty:
				return o->inLightReach == 1;
			case Map::FourtyGeneric:
				return o->enabled && o->inViewForLights;
			case Map::Spot:
				return o->inViewForLights != 0;
		}
		return false;
	};
	auto tested = [&](CObject3D* o) {
		CVector p = Position(o);
		return z->OcclusionShadowMap(p, o->Radius) && reaches(p, o->Radius, false) && z->OcclusionShadows(p, view);
	};
	const int only = generic ? -1 : z->onlyAddedObject;
	if (only >= 0) {
		// 7. one caster alone: no other added object, world part, clone, tree or secondary scene
		CObject3D* o = only < z->nAddedObjects && only < MAX_WORLD_OBJECTS ? z->AddedObjects[only] : nullptr;
		if (o && z->AddedShown[only] == 1 && o->inViewForLights && !(o->Flags & 8) && HolderInView(z, o) && tested(o)) {
			CastAdded(z, z, only, light, false);
			drawn = true;
		}
		r->SetParams(18, 65);
	} else {
		// 8, 9. the static casters, then the morphing ones
		if (kind == Map::Fourty)
			for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++)
				if (CObject3D* o = z->AddedObjects[i])
					o->inLightReach = o->Radius > z->shadowLightRange ||
					                  Distance(Position(o), z->shadowLightPosition) < z->shadowLightRange + o->Radius;
		for (int morphPass = 0; morphPass < 2; morphPass++)
			for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
				CObject3D* o = z->AddedObjects[i];
				if (!o || (z->HasKeys(i) > 0) != (morphPass == 1) || !admitted(z, i, o, true)) continue;
				if (generic)
					if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
				if (!HolderInView(z, o) || !tested(o)) continue;
				CastAdded(z, z, i, light, false);
				drawn = true;
			}
		// 10. world parts as casters of a point or spot light
		if (!generic && L)
			for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
				CObject3D* o = z->WorldObjects[i];
				if (!o || Excluded(z, o) || z->WorldShown[i] != 1) continue;
				CVector p = Position(o);
				if (!z->OcclusionShadowMap(p, o->Radius) || !reaches(p, o->Radius, true)) continue;
				// a skinned part casts posed, through the tree routines: here for a spot, below for the four maps
				if (z->Trees[i]) {
					if (kind != Map::Spot) continue;
					treeshadow::Cast(z, z, i);
					drawn = true;
					continue;
				}
				r->LoadWorldMatrix(o->M);
				drawn = true;
				if (o->nKeys == 0) z->DrawShadowMapping(z->WorldVB[i], o, light);
			}
		r->SetParams(18, 65);
		// 11. the clones, then the skinned world objects
		if (z->clonesCastLightMaps == 1 && z->ClonesStencilBufferShadowMapping(light, z)) drawn = true;
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = treeshadow::Tree(z, i);
			if (!o || z->WorldShown[i] != 1 || !reaches(Position(o), o->Radius, false)) continue;
			if (generic)
				if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
			if (!treeshadow::CastsInto(o, treeshadow::NearestLight(z, o), light)) continue;
			treeshadow::Cast(z, z, i);
			drawn = true;
		}
		// 12. the secondary scenes' clones, trees and added objects
		ForEachPlacement(z, [&](SecondaryScene* R, ZEB* S) {
			if (S->clonesCastLightMaps == 1 && S->ClonesStencilBufferShadowMapping(light, z)) drawn = true;
			for (int j = 0; j < S->nWorldObjects && j < MAX_WORLD_OBJECTS; j++) {
				CObject3D* o = treeshadow::PlaceSecondaryTree(R, S, j);
				if (!o || !reaches(Position(o), o->Radius, false)) continue;
				if (!treeshadow::CastsInto(o, treeshadow::NearestLight(z, o), light)) continue;
				treeshadow::Cast(z, S, j);
				drawn = true;
			}
			for (int j = 0; j < S->nAddedObjects && j < MAX_WORLD_OBJECTS; j++) {
				CObject3D* o = PlaceSecondaryAdded(R, S, j);
				if (!o || !admitted(S, j, o, false)) continue;
				if (generic)
					if (CObject3D* w = World(z, o->HomeWorldObject)) w->SeenMark = 1;
				if (!HolderInView(z, o) || !TakeSecondaryMatrix(R, o, j) || !tested(o)) continue;
				CastAdded(z, S, j, light, false);
				drawn = true;
			}
		});
	}
	const int cameraPart = z->WO_w_added(z->Eye);
	if (generic && cameraPart >= 0) z->WorldObjects[cameraPart]->SeenMark = 1;
	// 13.
	if (!drawn) return 0;
	// 14.
	z->shadowMapDirtyFourty[kind == Map::Spot ? 0 : n] = 1;
	if (generic) {
		for (int i = 0; i < z->nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
			CObject3D* o = z->WorldObjects[i];
			if (o && z->WorldShown[i] == 1 && o->visible) WorldPartIntoMap(z, i, true);
		}
	} else if (CObject3D* o = World(z, cameraPart)) {
		if (z->WorldShown[cameraPart] == 1 && o->visible && (kind == Map::Spot || !Excluded(z, o)))
			WorldPartIntoMap(z, cameraPart, false);
	}
	return 1;
}

} // namespace

int ZEB::SingleShadowMappingFourty(int n, CMatrix& view, int light, CVector& direction, int) {
	return FourMaps(this, n, view, light, direction, Map::Fourty, 0, 0);
}

int ZEB::SingleShadowMappingFourtyGeneric(int n, CMatrix& view, int light, CVector& direction, int, int surfaceSet) {
	return FourMaps(this, n, view, light, direction, Map::FourtyGeneric, surfaceSet, 0);
}

int ZEB::SingleShadowMappingSpot(CMatrix& view, int light, CVector& direction, int, int keepRefs) {
	return FourMaps(this, 0, view, light, direction, Map::Spot, 0, keepRefs);
}
