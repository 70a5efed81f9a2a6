// The frame techniques' shared skeleton: the arguments every technique receives, and the row by which one
// technique differs from the others (its effect variants and the steps it adds or replaces). ZEB::RunFrame walks
// the skeleton once for whichever row it is given, so the four techniques cannot drift apart in the steps they
// share.
// Globals: the technique rows, read-only. Main thread only.
#pragma once

#include "base/Vector.h"

#include <array>

class ZEB;

// What ZEB::Draw hands a technique; the two reserved arguments are read by no technique and are not kept.
struct FrameArgs {
	CVector cameraPosition;
	CVector lookAt;
	float width = 0.0f, height = 0.0f; // of the drawing surface, in pixels
	bool reflections = false;
	bool stencilShadows = false;
	bool mirrors = false;
	int lightsPerObject = 0;
};

// Where one active slot of ZEB::Effects points for the frame: the effect slot it takes, and the one it takes
// instead when the scene's water is bump-mapped.
struct FrameSlotChoice {
	int slot;
	int effect;
	int bumpEffect;
};
constexpr int FRAME_ACTIVE_SLOTS = 14;
using FrameSlotChoices = std::array<FrameSlotChoice, FRAME_ACTIVE_SLOTS>;

struct FrameTechnique;
struct wolight;

// A step of a technique: null means the skeleton's own work (or none, where the skeleton has none there).
using FrameStep = void (*)(ZEB* z, const FrameTechnique& technique, const FrameArgs& args);

// The shadow step of one light record of light slot list: whatever marks the record's shadow in the stencil
// (1 in shadow) before its lit pass; true when it drew anything, else the record gets no lit pass and its light
// is lit unshadowed later.
using FrameShadowStep = bool (*)(ZEB* z, const FrameArgs& args, wolight* record, int list);

struct FrameTechnique {
	const char* name; // for the log
	FrameSlotChoices slots;
	// Sections that are the technique's own or that other parts of the frame provide: the mirror collection,
	// the plain pre-pass with the mirror passes, the light marks, and the lighting section with its final pass
	// and closing states.
	FrameStep mirrorCollect;
	FrameStep mirrorPasses;
	FrameStep lightMarks;
	FrameStep lighting;
	// The lighting section's choices: the shadow step of each light record (null: none, every light is lit
	// unshadowed), the order in which the three light lists are walked, and the polygon offset (SetParams 11)
	// of the unshadowed lit passes.
	FrameShadowStep shadowStep;
	int lightListOrder[3];
	int unshadowedOffset;
	// The shadow-map techniques that compare the maps in the receivers' own effects: their further slots,
	// matrices and frame flags right after the effect selection and the frame matrices (null: none); whether
	// the base pass draws the water's ambient term; whether blending is turned on at the end of the added
	// objects' base pass.
	FrameStep effectSelection = nullptr;
	bool waterAmbientTerm = true;
	bool blendAfterAddedBase = false;
};

// The stencil-volume technique's row.
extern const FrameTechnique STENCIL_TECHNIQUE;
// The direct shadow-map technique's row (ZEB_framedirect.cpp).
extern const FrameTechnique DIRECTSHDMAP_TECHNIQUE;
// The soft shadow-map technique's row (ZEB_framesoft.cpp).
extern const FrameTechnique SOFTSHDMAP_TECHNIQUE;
// The shadow-map technique's row.
extern const FrameTechnique SHDMAP_TECHNIQUE;

// Slots of ZEB::Effects the skeleton names by their effect, beside those of scene/ZEBPasses.h.
enum {
	FX_MORPH_EMPTY_BASIC = 11,
	FX_MORPH_PLAIN_BASIC = 12,
	FX_WATER_BASIC = 41,
	FX_WATER_BUMP = 42,
	FX_WATER_AMB_BASIC = 47,
	FX_WATER_AMB_BUMP = 48,
	FX_BUMP2_BASIC = 94,
};

// The shared sections the rows name (ZEB_framemirrors.cpp, ZEB_framelighting.cpp).
namespace frame {
// The frame's mirror records from the visible kind-0 world objects' planes.
void CollectMirrors(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The plain pre-pass, each record's stencil marks and mirrored world, and the records emptied.
void MirrorPasses(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The per-frame light marks of the world and added objects.
void LightMarks(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The gate, the light records with their shadow steps and lit passes, the unshadowed lit passes, the final pass
// and the closing states.
void Lighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args);

// Their parts, for the techniques whose sections differ.
// The mirror records; normalise: each record's plane made unit length as it is made.
void CollectMirrorRecords(ZEB* z, const FrameArgs& args, bool normalise);
// The visible plain kind-0 world objects, first; passSelection: each asks for the first passes itself.
void PlainPrepass(ZEB* z, bool passSelection);
// Where the techniques' mirror drawing differs: the mirror object's first plane made unit length before the
// reflection is built from the record's, and the depth (SetParams 1) and stage-0 (SetParams 5) states of the
// target's composite.
struct MirrorStyle {
	bool normaliseAtDraw = true;
	int compositeDepth = 1;
	int compositeStage = 0;
};
// Each record's stencil marks and mirrored world by mirrorMode; then every record emptied.
void DrawMirrors(ZEB* z, const FrameArgs& args, const MirrorStyle& style);
// The three light lists: a record per valid light of each light slot, with the world objects it lights;
// hostlessByNearest: an added object without a host takes its slot's light from its lightSlots rather than its
// distanceLightSlots; resetStage: SetParams(5, 0) after each list.
void LightGroups(ZEB* z, bool hostlessByNearest, bool resetStage);
// The lit pass of one record of light slot list, where the stencil holds 0; the light marked lit with shadows.
void RecordLitPass(ZEB* z, const FrameArgs& args, wolight* record, int list);
// Where a technique's lit pass of a record differs: the culling reset (SetParams 4, 1) at its start, the world
// objects' marks cleared there (else the technique cleared them before its maps), the effect reset before the
// clones, and the sun put first among the lights of this scene's sun-lit added objects.
struct LitPassStyle {
	bool cullingReset = true;
	bool clearMarks = true;
	bool resetBeforeClones = true;
	bool sunFirstForSunLit = true;
};
void RecordLitPass(ZEB* z, const FrameArgs& args, wolight* record, int list, const LitPassStyle& style);
// Every light still to be lit, without shadows, with polygon offset offset (SetParams 11) for its world objects.
// waterLast: the sun's water drawn blended after the rest of the sun's pass, with the lit water slot, as the map
// techniques draw it, not one-to-one inside the world objects' loop.
void UnshadowedLit(ZEB* z, const FrameArgs& args, int offset, bool waterLast = false);
// The added objects kept for the end, with all their lights; then the closing states.
void FinalAdded(ZEB* z);
void Closing(ZEB* z);
// Every record of the three lists freed.
void ReleaseLightLists(ZEB* z);
// The start of a map technique's light record: the world objects' seen marks cleared, the sun's depth scales or
// the point light's shadow-map variables on the effects, every pass and the usual target.
void MapRecordStart(ZEB* z, int light);
// The lit pass's skinned world objects, then the secondary scenes' clones and skinned objects, of light.
void LitSkinnedAndSecondary(ZEB* z, int light);
// The lit pass's added objects of light, each with its light slots as they stand, then (unless the scene is a
// secondary one) those of the secondary scenes; the containers are put back after.
void LitAddedObjects(ZEB* z, const FrameArgs& args, int light);
// The stencil technique's shadow step: the volumes of every caster of the record's light (ZEB_framestencil.cpp).
bool StencilVolumes(ZEB* z, const FrameArgs& args, wolight* record, int list);
} // namespace frame
