#pragma once
// The shadow-map texts shared by the effects that draw a figure with soft shadows: the depth text (red channel =
// distance to the light x MULTI) and the shadowed text (nine samples of the map), with the variants of the caustic
// and ripple effects. Built from shared pieces so that each variant differs only where it must.

extern const char* const DEPTH_SHADER;
extern const char* const SHADOW_SHADER;
// Two pass headers in a row, the light-space position divided as a whole, and the caustic projected from above.
extern const char* const CAUSTIC_SHADOW_SHADER;

bool Meuf(int unused);
bool FoetusCaustic(int unused);
// Picture number k (0 to 31) of the caustic folder: "data/caustic/caust0k.png" below 10, "caustk.png" from 10.
void CausticName(int k, char* out, int size);
