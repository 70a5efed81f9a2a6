#pragma once
#include "base/Vector.h"
class CObject3D;
class CVertexBuffer;
// The shadow-map texts shared by the effects that draw a figure with soft shadows: the depth text (red channel =
// distance to the light x MULTI) and the shadowed text (nine samples of the map), with the variants of the caustic
// and ripple effects. Built from shared pieces so that each variant differs only where it must.

extern const char* const DEPTH_SHADER;
extern const char* const SHADOW_SHADER;
// The shadowed text with the second step of its sampling walk in y instead of x.
extern const char* const RIPPLE_SHADOW_SHADER;
// Two pass headers in a row, the light-space position divided as a whole, and the caustic projected from above.
extern const char* const CAUSTIC_SHADOW_SHADER;

bool Meuf(int unused);
bool FoetusCaustic(int unused);
bool Ripple(int unused);
bool Skull(int unused);

// The ripple's ground extent of a mesh and the reciprocals of its sides (0 for a side of no length or no vertex).
struct RippleExtent {
	float xmin = 10000000.0f, xmax = -10000000.0f, zmin = 10000000.0f, zmax = -10000000.0f;
	float iw = 0.0f, id = 0.0f;
};
RippleExtent RippleMeasure(const CObject3D* mesh);
// Writes into buffer vertex i the rippled position of mesh vertex i (from the mesh's unchanged positions), for every
// i below both vertex counts, between a lock and an unlock.
void RippleVertices(CVertexBuffer* buffer, const CObject3D* mesh, const RippleExtent& e, float phase);
// The camera of Meuf's shot trunc(s): sets what the shot sets (the azimuth drifts by 0.02 x q, the previous frame
// step, in shots 1, 3, 4 and 5) and leaves the rest.
void MeufShot(float s, float q, float* e, float* a, float* r);
// The same for FoetusCaustic's four shots; returns the rate of s per tick of the shot (0 outside the shots).
float CausticShot(float s, float q, float* e, float* a, float* r);
// Ripple's key table at t (A, E, R, light angle) and its light; Skull's key table (A, E, R).
void RippleKeys(float t, float out[4]);
CVector RippleLight(float angle);
void SkullKeys(float t, float out[3]);

// Picture number k (0 to 31) of the caustic folder: "data/caustic/caust0k.png" below 10, "caustk.png" from 10.
void CausticName(int k, char* out, int size);
