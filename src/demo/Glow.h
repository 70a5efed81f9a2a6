#pragma once
// The glow, the last drawing step of an effect's frame: the scene rendered into surface 1 (50039, texture -2) is
// blurred into surface 0 (50038, texture -1) by passes of growing offset and falling strength, and scene and glow
// are composed onto the screen. Main thread only; the surfaces are the main program's.

// The pass i of count (0-based) in the formulas of the glow: its texture offset and its colour strength.
float GlowPassOffset(int i, int count, float radius);
float GlowPassStrength(int i, int count, float strength);

// Passes 0 .. count - 1; the scene surface is drawn opaque.
void GlowRender(int count, float radius, float strength);
void GlowRender(int count, float radius);
// As GlowRender, but the scene surface is added onto what the screen already holds.
void GlowRendeval2(int count, float radius, float strength);
void GlowRendeval2(int count, float radius);
// As GlowRender without the first and strongest pass (none for a count below 2).
void GlowRenderaa(int count, float radius, float strength);
// Makes surface 1 the target of the next scene pass.
void InitGlow();
