// The frame techniques' shared skeleton: the arguments every technique receives, and the row by which one
// technique differs from the others (its effect variants and the steps it adds or replaces). ZEB::RunFrame walks
// the skeleton once for whichever row it is given, so the four techniques cannot drift apart in the steps they
// share.
// Globals: the technique rows, read-only. Main thread only.
#pragma once

#include "base/Vector.h"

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

// A step of a technique: null means the skeleton's own work (or none, where the skeleton has none there).
using FrameStep = void (*)(ZEB* z, const FrameArgs& args);

struct FrameTechnique {
	const char* name; // for the log
	FrameSlotChoice slots[FRAME_ACTIVE_SLOTS];
	// Sections that are the technique's own or that other parts of the frame provide. Not yet filled for any
	// row: the mirror collection and passes (with the plain pre-pass), the light marks, and the lighting
	// section with its shadow step and final pass.
	FrameStep mirrorCollect;
	FrameStep mirrorPasses;
	FrameStep lightMarks;
	FrameStep lighting;
};

// The stencil-volume technique's row.
extern const FrameTechnique STENCIL_TECHNIQUE;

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
