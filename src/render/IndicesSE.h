#pragma once
// CIndicesSE: one index group of a grouped vertex buffer. The grouped conversion fills it; the vertex buffer
// only owns the list nodes that hold it.

#include <cstdint>

struct CIndicesSE {
	int32_t start = 0, count = 0;             // range in the index array
	int32_t vertexStart = 0, vertexCount = 0; // vertex range the range addresses
	int32_t texture = 0, texture2 = 0;
	int32_t lightmap = 0, lightmap2 = 0;
	int32_t blending = 0; // 0 opaque, 1 alpha blended, 2 additive
	int32_t tagLevel = 0;
	int32_t selector = 0;
};
