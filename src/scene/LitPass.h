// The lit-pass kernel of the scene's dynamic lights: one light drawn additively over a finished frame, with the
// shadow step of the scene's dynamic shadow method, on this scene and its secondary scenes. The spot lights, the
// dynamic point light, the quick lights and the stand-alone shadowing are this kernel with different data: which
// family of lit effects each method makes current, how the maps are rendered and bound, which of an object's own
// effects replace the current slot, whether a spot texture is bound.
//
// A light's call runs, in order: Begin; MarkCasterZones; (the caller's projection work); RunShadowStep;
// MarkReach; LitPassState; SetLightVariables; DrawWorld; DrawAdded; DrawSecondaryAdded; DrawClones; End.
//
// Scene members (ZEB) the kernel reads and writes, by role: the dynamic method dynamicShadowMode and its one-call
// override dynamicShadowModeOverride; the lazy stencil clear stencilCleared; the one-caster restriction
// onlyAddedObject; the secondary-scene flag SecondaryFlag and records SecondaryScenes; the renderer state saved
// by Begin: savedTextures (its containers and light-map list); the per-object reach mark SeenMark (world and
// added objects); the view test of objects visible, AddedShown, WorldShown; cone test of the volumes
// DynamicLights; extra extrusion ShadowScale; zone neighbours Neighbours; camera Eye, Target, View, SceneMatrix.
//
// Globals: DRAWDYNAMICLIGHTS_NB (one per light call), DRAWDYNAMICLIGHTSSHADOWS_NB (one per call that drew a
// shadow); nothing in the engine reads them. Main thread only, inside the drawing of a frame; the
// secondary-scene walks must not run inside another walk of that list.
#pragma once

#include "base/Matrix.h"
#include "base/Vector.h"

class ZEB;
class CVertexBuffer;

extern int DRAWDYNAMICLIGHTS_NB;
extern int DRAWDYNAMICLIGHTSSHADOWS_NB;

namespace litpass {

// What a method makes of the eleven current-effect slots: the first slot of a nine-slot family (SLOT_SPOT ...),
// or one of these.
constexpr int FAMILY_BASIC = -1; // the BASIC effects put back
constexpr int FAMILY_KEEP = -2;  // the slots left as they are
// The point light's four-map families (direct and soft), which are no nine-slot run of the effect set.
constexpr int FAMILY_FOURTY = -3;
constexpr int FAMILY_FOURTY_SOFT = -4;

// The eleven current-effect slots from the family's nine-slot run (the two day-light slots emptied), in this
// scene and, unless it is secondary, in every secondary scene. A first slot outside the effect table does nothing.
void MakeFamilyCurrent(ZEB* z, int firstSlot);
// All eleven back to their BASIC effects, in the same scenes.
void RestoreBasicEffects(ZEB* z);
// The same in this scene alone.
void RestoreBasicEffectsHere(ZEB* z);
// MakeFamilyCurrent, RestoreBasicEffects or nothing, by the family code.
void ApplyFamily(ZEB* z, int family);
// The three shadow-mapping slots (caster comparers, morph, tree) to the set whose plain member is slot
// FX_SHADOWMAPPING1, FX_SHADOWMAPPING4 or FX_SHADOWMAPPINGS, in the same scenes.
void SetShadowMappingSlots(ZEB* z, int plainSlot);

// What a created light of the added objects sends before it is drawn: "FALLOFF" (f, f, f) on the soft spot
// family for a plain spot and on the soft projected-spot family for a projected one (soft method only), on
// the soft four-map effects otherwise; a projected spot's "Radius" (1/r, -1/r, 0) on the projected-spot
// families the method has.
void SendLightLists(ZEB* z, bool spot, bool projected, float fallOff, float spotRadius);
// "FALLOFF" v on the soft four-map effects.
void SendFourMapFallOff(ZEB* z, const CVector& v);
// "FALLOFF" v on the members of the nine-slot spot family at first that take it.
void SendSpotFallOff(ZEB* z, int first, const CVector& v);

// The lazy clear: the stencil buffer cleared unless it is known clear, then known clear.
void LazyStencilClear(ZEB* z);

// What Begin saved and End puts back.
struct LightCall {
	int light = -1;
	int rememberedMode = 0;
	int mode = 0; // the dynamic shadow method of this call
	// what Begin does besides: count the call; go back to normal drawing with the depth test at less-or-equal
	// (the mirrored world's quick lights keep the mirror's stencil mask, Begin to End, and leave the depth state)
	bool counted = true;
	bool normalDrawing = true;
	// the one-call override of the method applied; depth writes turned off before normal drawing (the
	// stand-alone shadowing does neither)
	bool applyOverride = true;
	bool depthWritesOff = true;
};
// The renderer's containers and light-map list saved, the override applied (secondary scenes too), the call
// counted, the camera's view and normal drawing set.
void Begin(ZEB* z, LightCall& call, int light);
// Normal drawing back, the BASIC effects put back when restoreBasic, the remembered method back.
void End(ZEB* z, const LightCall& call, bool restoreBasic);

// The world objects whose zone holds the light (strictly inside the box in x and z, below its maximum in y) and,
// unless that zone is of kind 2, their neighbours in view: their SeenMark set, every other cleared. Skinned
// world objects mark nothing.
void MarkCasterZones(ZEB* z, const CVector& light);

// The shadow-map render of a light, which the map methods share: returns non-zero when a caster went into a map.
// camera is the camera's view, target the frame's surface; the step puts both back after it.
using MapRender = int (*)(ZEB* z, CMatrix& camera, int light, CVector& direction, int target, int user);
// The map (or maps) the lit effects of the direct and soft methods sample, bound on the renderer's stages.
using MapBind = void (*)(ZEB* z);
// The spot's one map, bound on stage 0.
void BindOneMap(ZEB* z);

// How the volume method clears the stencil before its volumes.
constexpr int VOLUME_CLEAR_LAZY = 0;   // LazyStencilClear
constexpr int VOLUME_CLEAR_KNOWN = 1;  // always, then known clear
constexpr int VOLUME_CLEAR_ALWAYS = 2; // always, stencilCleared left as it was

// The shadow step of one light, by the call's method: 0 stencil volumes, 1 map then stencil marking, 2 the map
// in the lit effects, 3 the same soft; any other value takes the map path and makes no family current.
struct ShadowStep {
	int light = -1;
	int shadows = 0;        // 0: no shadow, only the lazy clear of the volume method
	CVector direction;      // handed to the map render
	CVector stencilDirection; // handed to the stencil marking of method 1
	CMatrix camera;         // the camera's view (BuildCameraMatrix)
	int target = 0;         // the frame's surface
	// the families made current: without shadow, after the volumes, with the stencil marking, direct, soft
	int familyUnshadowed = FAMILY_BASIC;
	int familyVolumes = FAMILY_KEEP;
	int familyStencil = FAMILY_KEEP;
	int familyDirect = FAMILY_KEEP;
	int familySoft = FAMILY_KEEP;
	// the unshadowed step also leaves the effect context, the alpha test and a polygon offset of 1 set
	bool unshadowedResetsState = false;
	int mappingSlots = 0;   // FX_SHADOWMAPPINGS (spot) or FX_SHADOWMAPPING4 (four directions) during the render
	MapRender render = nullptr;
	int renderUser = 0;     // handed to render
	MapBind bind = BindOneMap;
	// volume casters among the added objects: an object's first light slot must cast shadows; a caster within the
	// range itself counts even when its radius does not reach
	bool casterNeedsSlotShadows = false;
	bool casterWithinRange = true;
	// What the stand-alone shadowing changes of the volumes and the map marking.
	// How far past its radius an added caster may stand from the light; negative: the light's range.
	float casterRadiusReach = -1.0f;
	bool onlyAddedRule = true;  // onlyAddedObject restricts the casters
	bool marksCasters = false;  // this scene's added objects: SeenMark cleared, set on each caster within reach
	// the volumes' stencil clear (lazy, or always with stencilCleared set to 1 or left) and polygon offset
	int volumeClear = VOLUME_CLEAR_LAZY;
	int volumeOffset = 1;
	bool mapStencilClear = true;      // method 1: the lazy clear before the marking
	bool mapStencilMarking = true;    // method 1: SingleShadowMappingStencil after the maps (else the render marked)
	bool restoreMappingSlots = true;  // the shadow-mapping slots back to the SHADOWMAPPING1 set after the render
	// without shadow: no clear and no family; the added objects in view within their radius + 4 (or 6) of the
	// light marked in SeenMark, every other cleared
	bool unshadowedMarksNear = false;
};
// Returns whether a shadow was drawn (the lit pass must then respect it). The volumes of the skinned trees (this
// scene's and the secondary scenes') are drawn unless onlyAddedObject names one caster.
bool RunShadowStep(ZEB* z, const LightCall& call, const ShadowStep& step);

// The camera's view as the frame set it: View(Eye, Target - Eye) times the scene's placement.
CMatrix BuildCameraMatrix(const ZEB* z);

// The projected spot's view-projection (from position along direction) made the spot-map effects' reference; then
// the drawing surface the state "J" names (returned in *target) set back and the camera's view loaded and returned.
CMatrix SpotReference(ZEB* z, CVector& position, const CVector& direction, int* target);

// The lit pass's reach marks: world objects within 0.5 x range + radius (mirrors left out while the mirrored
// world goes into a texture), added objects in view within 0.8 x range + radius; the camera's view loaded.
void MarkReach(ZEB* z, const CVector& light, float range);

// Normal drawing, or only where the stencil holds 0 (volume and stencil methods), the secondary scenes' map
// size (map methods); the shadow counted; polygon offset 4.
void LitPassState(ZEB* z, const LightCall& call, bool shadowed);

// The lit draws of one light: the effect of each object and what is bound per draw.
struct LitDraw {
	int light = -1;
	int spotTexture = -1; // >= 0: SetTexture2 with it before every lit draw
	// An object's own effect (MATERIAL_ index) in place of the current slot: whenSlot while the bumpwo slot
	// (resp. bumpwo-morph slot) holds the effect of slot slotPlain (resp. slotMorph) of the drawing scene,
	// otherwise; -1 takes none.
	int slotPlain = -1, slotMorph = -1;
	int whenSlot = -1, otherwise = -1;
	int cloneLightMode = 0;       // cloneLightMode around the clone pass
	bool markMaterials = false;   // the light's variables also on the material effects the objects name
	bool addedViewProj = false;   // "VIEWPROJ" and "REFLEC" also on the two added-object slots
	// The mirrored world's differences: "REFLEC" the renderer's mirror matrix instead of the identity; the front
	// faces set before each world object and around the added objects (5 clockwise, 4 counter-clockwise, 0 not
	// set per world object); the world pass's polygon offset (-1 none); one draw per added object instead of one
	// per material part; the added objects' final reach test; the clones and skinned trees drawn.
	bool mirrored = false;
	int worldWinding = 5;
	int addedWinding = 5;
	int worldOffset = 12;
	bool materialParts = true;
	bool addedReach = true;
	bool clones = true;
};
// "VIEWPROJ", "REFLEC" and the light on the current slots, the scene's dynamic-light variables, and, when
// markMaterials, the material effects some object names in whenSlot or otherwise.
// The lit draws of a projected spot's map: the spot-map family's own-effect choice, spot texture spotTexture (-1
// none), clone light mode 2 and the materials' variables set.
LitDraw SpotMapDraw(int light, int spotTexture);

void SetLightVariables(ZEB* z, const LitDraw& draw);
// The world objects with SeenMark set and no skeleton.
void DrawWorld(ZEB* z, const LitDraw& draw);
// The added objects in drawOrder -1, 0 (farthest from the eye first), 1; four stages: plain, morph, late-lit,
// late-lit morph; drawOrder values past those are not drawn.
void DrawAdded(ZEB* z, const LitDraw& draw);
// The secondary scenes' added objects in table order, those the last volume step marked in range.
void DrawSecondaryAdded(ZEB* z, const LitDraw& draw);
// The clones and skinned trees of the scene and of its secondary scenes with the light.
void DrawClones(ZEB* z, const LitDraw& draw);

// The added objects' draw order and stage, for the lit passes: entries written into order (capacity n of the
// scene's added objects), returned count.
int AddedOrder(ZEB* z, int* order, int capacity);
int AddedStage(ZEB* z, int added);

} // namespace litpass
