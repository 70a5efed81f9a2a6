// The shadow-map frame: the skeleton with the shadow-map technique's row. Its lighting section clears the stencil
// once, then for each light record of light slots 0 and 1 renders the light's maps (one for the sun, four along
// fixed directions for a point light), whose passes mark the shadowed pixels of the receivers in the stencil,
// and lights the record where the stencil holds 0. Slot 2 gets no map: its lights, those whose maps hold no
// caster and the sun when nothing can cast for it are lit unshadowed. Every off-screen pass returns to the
// target and the view the frame started with.
// Globals: VECTOR_MULTI (written, restored after each list). Main thread only, inside a frame.
//
// Index of this file:
// [SECTION] Shared with the direct and soft techniques
// [SECTION] The technique row
// [SECTION] Mirrors
// [SECTION] The maps of a record
// [SECTION] The lighting section
// [SECTION] The frame
#include <vector>

#include "scene/FrameLocal.h"
#include "scene/SceneEffectSet.h"
#include "scene/SecondaryScene.h"

using namespace frame;

namespace {

void ShadowMapMirrorPasses(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
void ShadowMapLighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
bool ShadowMaps(ZEB* z, const FrameArgs& args, wolight* record, int list);

} // namespace

// [SECTION] Shared with the direct and soft techniques

void frame::MapRecordStart(ZEB* z, int light) {
	for (int i = 0; i < Count(z->nWorldObjects); i++)
		if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	if (light < 0) {
		VECTOR_MULTI = CVector{z->shadowDepthScale, z->shadowMultiY, z->shadowDepthScaleFine};
		z->MultiShaders();
	} else {
		z->SetupVarsShadowMapping(light);
	}
	z->Renderer->SetParams(18, ALL_PASSES);
	z->Renderer->SetParams(21, 265);
}

// [SECTION] The technique row

// The effect variants are the stencil technique's: the map comparers are separate slots, switched per record.
const FrameTechnique SHDMAP_TECHNIQUE = {
    "shadow maps",
    BASIC_SLOT_CHOICES,
    frame::CollectMirrors,
    ShadowMapMirrorPasses,
    frame::LightMarks,
    ShadowMapLighting,
    ShadowMaps,
    // slot 2 has no maps: its records are released undrawn
    {0, 1, -1},
    0,
};

namespace {

// The look directions of a point light's four maps as stored; each is made unit length where it is used.
const CVector MAP_DIRECTIONS[4] = {
    {-1.0f / 6.0f, -0.125f, 0.28867513f},
    {-1.0f / 6.0f, -0.125f, -0.28867513f},
    {1.0f / 3.0f, -0.125f, 0.0f},
    {0.0f, 0.375f, 0.0f},
};

// [SECTION] Mirrors

// The pre-pass leaves the first-pass selection to the section, set once whether or not it draws.
void ShadowMapMirrorPasses(ZEB* z, const FrameTechnique&, const FrameArgs& args) {
	z->Renderer->SetParams(18, FIRST_PASS);
	PlainPrepass(z, false);
	DrawMirrors(z, args, MirrorStyle{});
}

// [SECTION] The maps of a record

// The three map comparers of this scene and, unless it is itself secondary, of every secondary scene.
void UseComparers(ZEB* z, int plain, int morph, int tree) {
	auto set = [&](ZEB* S) {
		S->Effects[SLOT_CURRENT_SHADOWMAPPING] = z->Effects[plain];
		S->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = z->Effects[morph];
		S->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] = z->Effects[tree];
	};
	set(z);
	if (z->SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene && e->value->scene != z) set(e->value->scene);
}

void OneMapComparers(ZEB* z) {
	UseComparers(z, FX_SHADOWMAPPING1, FX_SHADOWMAPPING1_MORPH, FX_SHADOWMAPPING1_TREE);
}

// The maps of the record's light and their stencil marks; true when a map holds a caster, so that the record
// gets its lit pass.
bool ShadowMaps(ZEB* z, const FrameArgs&, wolight* record, int list) {
	C3DAPIBASE* r = z->Renderer;
	const int L = record->light;
	frame::MapRecordStart(z, L);
	if (L < 0) {
		if (z->noKindTwoObjects) return false;
		OneMapComparers(z);
		CVector direction = z->SunDirection;
		return z->MainSingleShadowMapping(list, z->frameEntryView, record, DAY_LIGHT, direction,
		                                  z->frameEntryTarget) != 0;
	}
	UseComparers(z, FX_SHADOWMAPPING4, FX_SHADOWMAPPING4_MORPH, FX_SHADOWMAPPING4_TREE);
	bool drawn = false;
	CVector direction;
	for (int n = 0; n < 4; n++) {
		direction = MAP_DIRECTIONS[n];
		direction.Normalise();
		if (z->MainSingleShadowMappingFourty(n, list, z->frameEntryView, record, L, direction, z->frameEntryTarget))
			drawn = true;
	}
	z->BackToDrawingSurface(z->frameEntryTarget);
	r->LoadViewMatrix(z->frameEntryView);
	if (drawn)
		z->MainSingleShadowMappingStencil(list, z->frameEntryView, record, L, direction, z->frameEntryTarget);
	OneMapComparers(z);
	return drawn;
}

// [SECTION] The lighting section

// The lit pass of a record after its maps: the marks were cleared before the maps, the culling and the effect
// stay as the map passes left them, and the lights of this scene's added objects stand as chosen.
const LitPassStyle MAP_LIT_PASS = {false, false, false, false};

void ShadowMapLighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	const int pass = z->lightPass, slots = z->useLightSlots;
	if (!z->InverseCulling && !z->sunLightOn && !z->pointLightsOn) return;
	if (args.stencilShadows && !z->InverseCulling) {
		z->perObjectLights = r->NbLights > 0 && args.lightsPerObject > 1 ? 1 : 0;
		r->ClearStencilBuffer();
		z->stencilCleared = 1;
		LightGroups(z, true, false);
		const CVector savedMulti = VECTOR_MULTI;
		for (int k : t.lightListOrder) {
			if (k < 0 || k > 2) continue;
			wolightList& list = z->lightLists[k];
			for (list.cursor = list.head; list.cursor; list.cursor = list.cursor->next) {
				wolight* record = list.cursor;
				if (t.shadowStep && t.shadowStep(z, args, record, k))
					RecordLitPass(z, args, record, k, MAP_LIT_PASS);
			}
			VECTOR_MULTI = savedMulti;
			z->MultiShaders();
			FreeLightNodes(&list);
		}
		// the lists the row does not walk are released undrawn
		ReleaseLightLists(z);
		r->SetParams(9, 20);
	}
	z->BackToDrawingSurface(z->frameEntryTarget);
	r->LoadViewMatrix(z->frameEntryView);
	UnshadowedLit(z, args, t.unshadowedOffset);
	FinalAdded(z);
	Closing(z);
	z->lightPass = pass;
	z->useLightSlots = slots;
}

} // namespace

// [SECTION] The frame

void ZEB::DrawSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int, bool,
                     bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject) {
	if (!Renderer) return;
	frameEntryTarget = Renderer->States.getState("J");
	shadowMapDirty = 1;
	for (int32_t& f : mainShadowMapDirtyFourty) f = 1;
	// the skeleton's first steps load no view: the view now is the one of its frame set-up
	frameEntryView = Renderer->ViewMatrix;
	const FrameArgs args{cameraPosition, lookAt, width, height, reflections, stencilShadows, mirrors, lightsPerObject};
	RunFrame(SHDMAP_TECHNIQUE, args);
}
