#pragma once
// The glow, the last drawing step of every effect's frame: a blurred, brightened copy of the scene surface (render
// target 1, texture -2) built in surface 0 (texture -1) from passes of growing radius and falling strength, then
// the scene and the glow composed onto the screen. Main thread only.

void GlowRender(int count, float radius, float strength);
void GlowRender(int count, float radius);
// The scene surface is added onto what the screen holds instead of replacing it.
void GlowRendeval2(int count, float radius, float strength);
void GlowRendeval2(int count, float radius);
// Leaves the first and strongest pass out.
void GlowRenderaa(int count, float radius, float strength);
