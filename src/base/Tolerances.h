#pragma once
// The shared geometric tolerances. Plain globals with no guard: every comparison of positions, normals and
// plane sides reads them at the moment of use, so a change of precision takes effect at once.
// Only the scene's precision setters (and the few passes that force the normal set for their own work and
// restore it) write them; they must not change while worker threads that read them are running.

extern float SMALLF;	// points closer than this (often squared) count as one; 1e-5 normal, 1e-6 high
extern float SMALLF2;	// coplanarity: normals whose dot exceeds 1 - SMALLF2 are parallel; 1e-3 normal, 1e-5 high
extern float SMALLF3;	// coarse tolerance; 1e-2 normal, 1e-3 high

// The two sets. The scene records which one is active; these only write the three globals.
constexpr float SMALLF_NORMAL = 1e-5f, SMALLF2_NORMAL = 1e-3f, SMALLF3_NORMAL = 1e-2f;
constexpr float SMALLF_HIGH = 1e-6f, SMALLF2_HIGH = 1e-5f, SMALLF3_HIGH = 1e-3f;

// Writes the normal-precision set (the values at load).
void SetNormalTolerances();
// Writes the high-precision set.
void SetHighTolerances();

// Scale of the view's far distances (the occlusion tests' far limits are it times the scene's distances).
extern float SC_VR_SCALINGFACTOR;
