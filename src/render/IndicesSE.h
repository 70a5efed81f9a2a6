#pragma once
// CIndicesSE: one index group of a grouped vertex buffer. The grouped conversion fills it; the vertex buffer
// only owns the list nodes that hold it; the draw walks the list.

#include <cstdint>

struct CIndicesSE {
	int32_t firstIndex = 0; // first entry of the index array in the group
	int32_t endIndex = 0;   // one past the last; the group draws endIndex - firstIndex indices
	int32_t minVertex = 0;  // lowest vertex used, minus 1, not below 0
	int32_t maxVertex = -1; // highest vertex used, plus 1, not above the vertex count
	int32_t reserved1 = -1, reserved2 = -1;
	int16_t texture = 0, texture2 = 0;
	int16_t lightmapPage = 0, lightmapPage2 = 0;
	int16_t blend = 0;     // 0 opaque, 1 alpha blended, 2 additive, 3 never drawn by the grouped draw
	int16_t level = 0;     // face tag level
	int32_t selector = -1; // drawn only while it equals the renderer's Flag
};
