// CShortFace: one triangle piece over a vertex array, as the outline triangulation emits it and the light
// trees cut it. Plain record: no constructor work, copied by value between lists.
#pragma once

#include <cstdint>

struct CVertex;

struct CShortFace {
	int i0 = 0, i1 = 0, i2 = 0; // corner indices, in winding order
	short nT = 0;				// texture index
	short nT2 = 0;				// second texture index
	int nL = 0;					// light-map index
	int nL2 = 0;				// second light-map index
	short tag = 0;				// a face tag cut to 16 bits; the light lighting keeps one bit per light in it
	uint8_t sel = 0;			// face byte
	// Corner vertices, the same ones as the indices. Used by the light cutting, whose pieces point into the
	// light's working vertices; not owned.
	CVertex* p0 = nullptr;
	CVertex* p1 = nullptr;
	CVertex* p2 = nullptr;
};
