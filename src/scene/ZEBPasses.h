// The shared names of the scene's drawing passes: the records they pass around (sort entries, per-light nodes,
// mirror records, visible lights), the working slots of the effect set by number, and the callbacks the
// renderer asks per index group. Main thread only, inside the drawing of one frame.
//
// The passes read members that other parts of the scene object own. By role:
//   renderer: Renderer; the lights counted by the scene: nLights; camera: Eye, Target; far limit of the view
//   tests: ViewLimits[1]; secondary scene: SecondaryFlag; registered secondary scenes: SecondaryScenes
//   day light: SunDirection, SunColor; ambient of outdoor zones (light map 0): Ambient; of the others
//   (light map 3): ShadowColor; extra extrusion of the shadow volumes: ShadowScale (4.0)
//   view test of the lights, codes 27 and 28: DynamicLights; interior shadow method: vertexBufferShadowMode
//   one-map field of view and aspect: ShadowAngle[0], ShadowAngle[1]; map sizes: ShadowMapSizeSingle,
//   ShadowMapSizeMulti
//   placement inside the main scene: CloneRotation (degrees), CloneOffset, CloneMatrix
//   clone table and count: Clones, nClones (a slot is empty while its source is negative)
//   the clone record's fields: object source, kind sourceKind, castsShadow shadow, lastPosition located,
//   refreshContainer relocate, scriptVisible scriptOk, keyA keyFrom, keyB keyTo, fraction weight, keyC key2From,
//   keyD key2To, fraction2 weight2, blend keyFraction, twoAnimations blend, paletteMode ownPose, ownPalette
//   palette, material scriptSelector, drawScript scripts[0], visibilityScript scripts[2] (Fonction* as their
//   bits), containerWorldObject home, inView visible, inViewWide shadowVisible, environmentMaps drawOption,
//   dayLitDrawn passByte, visibilityMode mode, vsParams bounds[0], psParams bounds[1], ownBounds ownSphere,
//   boundsRadius sphereRadius, boundsOffset sphereCentre
//   the scene's drawEnvironmentMaps: CloneDrawing; the own-drawing flag: FrameWords[1]; camera position: Eye;
//   an added object's objectFlags: Flags, zoneKind: Status, fixedLightSlots: distanceLightSlots, buffer kind:
//   addedDrawKinds; material effects: SceneEffects
//   material objects by texture number: MaterialObjects; material effects: SceneEffects (in use:
//   ReceivesSceneVariables); added objects' edge buffers: AddedEdgeVB
//   visible lights: nVisibleLights, VisibleLights (the render light of each entry) beside visibleLights
//   shadow tree of each render light: LightTrees (lights 256 and above have none)
//   environment views of added objects allowed: CloneDrawing
//   the six effect contexts light1 .. ambient: Hooks[0] .. Hooks[5] (Hooks[6] spare), in the order of
//   the HOOK_ constants below
//   added objects drawn only outside the clone passes: AddedCloneOnly (1: skipped while drawingClones)
//   environment views: their surface AddedSurface, the precalculated view EnviroPrecalc; fog: Fog, FogRange
//   effect id to the slot that holds it: Registry
// and, on the mesh (CObject3D): world object an added object stands in: HomeWorldObject (-1 none); the three
// lights: lightSlots[0..2]; lights fixed by the bounds pass: distanceLightSlots; morph keys and blend: KeyA,
// KeyB, KeyT; key count: nKeys; instance source: SharedMesh; zone kind: Status; position: Coo; matrix: M;
// placed by its matrix: bit 512 of StatusWord; centre of its box: BoxCenter; radius: Radius; its own effects:
// SceneEffects (MATERIAL_ order). On an index group (CIndicesSE): the part the material
// lookups number: selector; the light mask of its faces: level. On a vertex buffer: the camera position kept
// with an effect ("CAMERA"): ViewPoint; morph keys and blend: MorphKeyA, MorphKeyB, MorphBlend; low-detail
// version: LOD. On the renderer: the low-detail switch LOD, its lock lodLocked.
// The shadow volumes read, on an edge buffer: its extrusion ExtrudeLength, side triangles edgeTriangles (their
// 3 x edgeTriangles indices come first), indices drawn nIndicesDrawn, light LightIndex; on the mesh: its own
// volume effect SceneShadowPtr[2], its box radius optimalRadius; on a skeleton: the palette's space
// paletteStamp (negative: relative to the object).
#pragma once

#include <cstdint>

#include "base/List.h"
#include "base/Plane.h"
#include "base/Vector.h"

class C3DAPIBASE;
class CVertexBuffer;
struct SecondaryScene;

// One sort entry; ZEB::QuickSort puts the greatest key first and moves key and index together.
struct sort_value {
	float key = 0.0f;
	int16_t index = 0; // a light or object number; numbers above 32,767 do not fit
};

// The per-light node of the shadow-map frame techniques, one list per light slot, living for one frame.
struct wolight {
	CList<int> objects; // world objects this light reaches; the passes walk it with the list's cursor
	int light = -1;     // render light number, -666 the day light
	wolight* next = nullptr;
	wolight* prev = nullptr;
};

// A list header of wolight nodes; the nodes belong to the technique that built the list.
struct wolightList {
	wolight* head = nullptr;
	wolight* tail = nullptr;
	wolight* cursor = nullptr;
	int count = 0;
};
// A new node of light at the tail of list, with no objects; the list owns it until FreeLightNodes.
wolight* NewLightNode(wolightList* list, int light);
// Every node of list freed with its entries; the list is empty after.
void FreeLightNodes(wolightList* list);

// One mirror plane of the current frame.
struct refl {
	CList<int> mirrors; // the world objects that own the plane; their number is mirrors.nb
	CPlane plane;       // as copied from the first of them
	int blurRings = 0;
	float blurStep = 0.0f;
};
constexpr int MAX_REFLECTIONS = 128;

// A visible light's position and 1.2 times the square of its range.
struct ZEBVisibleLight {
	float x = 0.0f, y = 0.0f, z = 0.0f;
	float rangeSq = 0.0f;
};

// Light numbers beside the render lights.
constexpr int DAY_LIGHT = -666; // the sun: a direction without position
constexpr int NO_LIGHT = -1;

// The effect contexts of the passes, as indices of ZEB::Hooks, and the callback each frame technique installs.
enum {
	HOOK_LIGHT1,      // smoothing_set1: an object's first light slot
	HOOK_LIGHT2,      // smoothing_set2
	HOOK_LIGHT3,      // smoothing_set4
	HOOK_EXTRA_LIGHT, // smoothing_set00: lights outside the three slots
	HOOK_TEXTURE,     // smoothing_settex
	HOOK_AMBIENT,     // smoothing_set_ambient
};

// Working slots of ZEB::Effects. shaders_init points each current-effect slot at its BASIC effect; a pass that
// needs another family points the slot at it and puts the BASIC one back.
enum {
	SLOT_CURRENT_MORPH_EMPTY = 8,
	SLOT_CURRENT_MORPH_PLAIN = 9,
	SLOT_CURRENT_BUMPWO = 21,
	SLOT_CURRENT_BUMPWO_ADDED = 22,
	SLOT_CURRENT_BUMPWO_D = 23,
	SLOT_CURRENT_BUMPWO_D_MIX = 24,
	SLOT_CURRENT_BUMPWO_MORPH = 27,
	SLOT_CURRENT_BUMPWO_ADDED_MORPH = 28,
	SLOT_CURRENT_BUMPWO_D_MORPH = 29,
	SLOT_CURRENT_BUMPWO_D_MIX_MORPH = 30,
	SLOT_CURRENT_BUMP2 = 37,
	SLOT_CURRENT_WATER = 39,
	SLOT_CURRENT_WATER_ONE = 43,
	SLOT_CURRENT_WATER_AMB = 46,
	SLOT_CURRENT_WATER_ONE_SOFT = 49,
	SLOT_CURRENT_BUMP_ENVMAP = 53,
	SLOT_CURRENT_BUMP_ENVMAP_MORPH = 54,
	// the map-comparing effects of the stencil shadow-map passes
	SLOT_CURRENT_SHADOWMAPPING = 61,
	SLOT_CURRENT_SHADOWMAPPING_MORPH = 66,
	SLOT_CURRENT_SHADOWMAPPING_TREE = 71,
	// the first slots of the five nine-slot spot families; slots 3, 4, 7 and 8 of a family stay empty
	SLOT_SPOT = 121,
	SLOT_SPOT_SOFT = 130,
	SLOT_SPOT_MAP = 139,
	SLOT_SPOT_MAP_SHADOW = 148,
	SLOT_SPOT_MAP_SOFT = 157,
};
constexpr int SPOT_FAMILY_SLOTS = 9;

// The shadow-map effects of the effect set: the casters, and the map comparers the current shadow-mapping slots
// point at (one map, four maps, spot), each with its morph and tree variants.
enum {
	FX_SHADOWMAPPING1 = 62,
	FX_SHADOWMAPPING4 = 63,
	FX_SHADOWMAPPINGS = 64,
	FX_SHADOWZBUFFER = 65,
	FX_SHADOWMAPPING1_MORPH = 67,
	FX_SHADOWMAPPING4_MORPH = 68,
	FX_SHADOWMAPPINGS_MORPH = 69,
	FX_SHADOWZBUFFER_MORPH = 70,
	FX_SHADOWMAPPING1_TREE = 72,
	FX_SHADOWMAPPING4_TREE = 73,
	FX_SHADOWMAPPINGS_TREE = 74,
	FX_SHADOWZBUFFER_TREE = 75,
};

// Slots of ZEB::Effects that the passes name by their effect: the unshadowed (BASIC) effect of each
// current-effect slot, which the material overrides look for, and the fixed effects of the added-object draws.
enum {
	FX_BUMPWO_D_AMB = 25,
	FX_AMBIENT = 26,
	FX_BUMPWO_D_AMB_MORPH = 31,
	FX_AMBIENT_MORPH = 32,
	FX_BUMP_ENVMAP_BASIC = 55,
	FX_BUMP_ENVMAP_MORPH_BASIC = 56,
	FX_BUMP_ENVMAP_ONE = 57,
	FX_BUMP_ENVMAP_MORPH_ONE = 58,
	FX_BUMPWO_BASIC = 76,
	FX_BUMPWO_A_BASIC = 77,
	FX_BUMPWO_D_BASIC = 78,
	FX_BUMPWO_MORPH_BASIC = 79,
	FX_BUMPWO_A_MORPH_BASIC = 80,
	FX_BUMPWO_D_MORPH_BASIC = 81,
	FX_BUMP_ENVMAP_AMB = 111,
	FX_BUMP_ENVMAP_MORPH_AMB = 112,
	FX_BUMP_ENVMAP_ONE_SOFT = 113,
	FX_BUMP_ENVMAP_MORPH_ONE_SOFT = 114,
	FX_FLAT = 166,
	FX_FLAT_MORPH = 167,
};

// A material object's own effects, as indices of CObject3D::SceneEffects; a null entry leaves the scene's.
enum {
	MATERIAL_AMBIENT,         // the ambient term
	MATERIAL_LIT,             // in place of the unshadowed lit effect
	MATERIAL_SPOT_MAP_BASIC,  // projected spot, unshadowed
	MATERIAL_DAY_LIT,         // in place of the unshadowed day-light effect
	MATERIAL_DAY_SHADOW,      // day light with its ambient term
	MATERIAL_ONE_MAP,         // in place of the one-map shadowed effects
	MATERIAL_SHADOWED_LIT,    // in place of a shadowed lit effect
	MATERIAL_EFFECT,          // spot light, shadowed
	MATERIAL_SPOT_MAP,        // projected spot, shadowed
};

// The distance from its square, as the reciprocal square-root estimate refined by one Newton step: the one
// distance every light choice and level-of-detail test of the passes measures with.
float PassDistance(float squared);

// [SECTION] Draw callbacks (ZEB_drawcallbacks.cpp)
// Offset of a group's texture number for the "Tex" sampler of the smoothing_* callbacks; the frame techniques
// set it, with the renderer's texture translation, to the scene's textureTranslate.
extern int TAG_SMOOTH_DECALNT;
// Offset of a texture's bump map in the renderer's texture container.
constexpr int BUMP_TEXTURE_OFFSET = 448;
// By light mask: where a world part's light map lies past its base number. Base + 1 holds the light-vector
// map, so mask 1 is at 0; a part no light reaches takes light map 0, so entry 0 is never added.
extern const int LIGHTMAP_SLOTS[8];

// Effect-context callbacks: whether the group is drawn; a refused group binds nothing.
bool smoothing_set00(CVertexBuffer* effect, int texture, int texture2, int lightMask);
bool smoothing_settex(CVertexBuffer* effect, int texture, int texture2, int lightMask);
bool smoothing_set1(CVertexBuffer* effect, int texture, int texture2, int lightMask);
bool smoothing_set2(CVertexBuffer* effect, int texture, int texture2, int lightMask);
bool smoothing_set4(CVertexBuffer* effect, int texture, int texture2, int lightMask);
bool smoothing_set_ambient(CVertexBuffer* effect, int texture, int texture2, int lightMask);

// Fixed-context functions of the light-mapped world buffers. The filters give one bit of the light mask; the
// substitutes the light map of the same part without light k (01: without lights 0 and 1), falling back to
// light map 0; the a variants fall back to light map 3 and take an incoming 0 or 3 for a part no light reaches.
// A mask outside 0..7 names no light set: the light map is returned unchanged.
int worldpart_test_draw0(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_test_draw1(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_test_draw2(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_0(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_1(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_2(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_01(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_0a(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_1a(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_2a(int texture, int texture2, int lightmap, int vectors, int lightMask);
int worldpart_without_light_01a(int texture, int texture2, int lightmap, int vectors, int lightMask);
// 1024 whatever it is asked
int envmapping_shadow(int texture, int texture2, int lightmap, int vectors, int lightMask);

// "VECLIGHT" (light normalised), "CAMERA" (the effect's camera), "Ambient" (the renderer's) and "Color" (white).
void BasicShaderEnv(CVertexBuffer* effect, C3DAPIBASE* render, CVector light);
// The same with "VECLIGHT" zero.
void BasicShaderEnvShd(CVertexBuffer* effect, C3DAPIBASE* render, CVector light);

// [SECTION] Secondary-scene clone tables (ZEB_secondary.cpp)
// The placement and used clone slots of the record's scene into the record (its copies replaced).
void pushDataClones(SecondaryScene* record);
// The record's placement and saved clones into its scene; the first call only makes the saved table.
void popDataClones(SecondaryScene* record);
