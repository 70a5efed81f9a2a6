// The scene folder's shared freeing sequences. Main thread only.
#pragma once

#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "spatial/BSPLight.h"

// A mesh the scene owns: its arrays, its physics parts, then the object; the entry becomes null.
inline void FreeSceneMesh(CObject3D*& mesh) {
	DeleteMesh(mesh);
	mesh = nullptr;
}

// A vertex buffer the scene owns: Release, delete, entry null.
inline void ReleaseSceneVB(CVertexBuffer*& vb) {
	if (vb) {
		vb->Release();
		delete vb;
	}
	vb = nullptr;
}

inline void FreeShadowTree(CBSPLight*& tree) {
	if (tree) {
		tree->Free();
		delete tree;
	}
	tree = nullptr;
}

// A mesh accumulator: its two arrays, then the record.
inline void FreeMeshGenerator(CGenerator*& g) {
	if (g) {
		delete[] g->vertices;
		delete[] g->faces;
		delete g;
	}
	g = nullptr;
}

// [SECTION] Height-field helpers (ZEB_horizons.cpp); fields are w x h bytes, rows one after the other
enum { PRELIT_BUMP, PRELIT_GENERATE, PRELIT_FAKE };
// 3 x 3 binomial blur in place, no wrap: a neighbour outside the field is left out, the divisor stays 16.
void SmoothField(unsigned char* field, int w, int h);
// A new copy (new[]) smoothed passes times; null when heights is null, a size is not positive or memory runs out.
unsigned char* SmoothedCopy(const unsigned char* heights, int w, int h, int passes);
// Texels of out (RGBA) := (128, 128, 255, smoothed height).
void FlatHeights(const unsigned char* smoothed, size_t texels, unsigned char* out);
// Horizon of every texel in the four channels of out (RGBA, w x h): R along +column, G +row, B -column and A -row
// (that one looking down), samples 1..steps away, wrapping around the field or clamped to it.
void HorizonChannels(const unsigned char* smoothed, int w, int h, int steps, bool wrap, unsigned char* out);
