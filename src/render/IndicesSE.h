#pragma once
// CIndicesSE: one index group of a grouped vertex buffer, drawn with one range-limited indexed call.
// The grouped conversion fills it; the vertex buffer owns the list nodes that hold it.

#include <cstdint>

struct CIndicesSE {
	int32_t firstIndex = 0; // first index entry of the group (3 x its first triangle)
	int32_t endIndex = 0;   // one past its last index entry
	int32_t minVertex = 0;  // lowest buffer vertex used, minus 1, not below 0
	int32_t maxVertex = -1; // highest buffer vertex used, plus 1, not above the vertex count
	int32_t unused0 = -1;
	int32_t unused1 = -1;
	int16_t texture = 0;
	int16_t texture2 = 0;
	int16_t lightmapPage = 0;
	int16_t lightmapPage2 = 0;
	int16_t blend = 0; // 0 opaque, 1 alpha blended, 2 additive
	int16_t level = 0; // face tag level
	int32_t selector = -1;
};
