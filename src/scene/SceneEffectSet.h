// The scene's effect set: one row per built-in effect (its slot, log name, text, effect id and the
// shadow methods that build it), the alias slots, and the sampler units of each effect.
// Globals: the tables, read-only after static initialisation. Any thread may read them.
#pragma once

#include "base/Vector.h"

enum SceneEffectGate {
	GATE_ALWAYS,      // on every build, where the slot is empty
	GATE_UNBUILT,     // until the soft family is built
	GATE_MAPS,        // shadow method above 0
	GATE_ALL,         // every shadow method
	GATE_DIRECT,      // shadow method 2 and above
	GATE_SOFT,        // shadow method 3
	GATE_DIRECT_LAST, // shadow method 2 and above, after the soft family
};

struct SceneEffectRow {
	int slot;
	const char* name; // the log name
	const char* const* text;
	int id; // -1: no effect id
	SceneEffectGate gate;
};

constexpr int SCENE_EFFECT_ROWS = 124;
extern const SceneEffectRow SCENE_EFFECTS[SCENE_EFFECT_ROWS]; // in build order

struct SceneEffectAlias {
	int alias, source;
};
constexpr int SCENE_EFFECT_ALIASES = 17;
extern const SceneEffectAlias SCENE_ALIASES[SCENE_EFFECT_ALIASES];

// Slots released like owning slots although nothing builds them.
constexpr int SCENE_RESERVED_SLOTS = 20;
extern const int SCENE_RESERVED[SCENE_RESERVED_SLOTS];

struct SceneSampler {
	const char* name;
	int unit;
};
// The value the shadow effects receive as "MULTI" (default (0, 10, 0)); a scene file's ambient and sun
// section may replace it (defined with the scene file header).
extern CVector VECTOR_MULTI;

// The samplers of an effect by its log name, "Bump" on bumpUnit; returns their count (at most 8).
int SceneEffectSamplers(const char* name, int bumpUnit, SceneSampler* out);
