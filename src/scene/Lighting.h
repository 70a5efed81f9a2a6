// What the light-tree builders keep in the scene object: the records of the build lists, the plant records the
// sun's builder reads and the candidates of the light search.
#pragma once

#include <cstdint>

#include "base/Vector.h"

class CVegetal;

// An edge waiting to be used by the light-tree builders.
struct ZEBBuildEdge {
	int used = 0;
	int group = 0;
};

// A portion of the world the light-tree builders flood.
struct ZEBBuildPortion {
	int group = 0;
};

// One silhouette edge of the portion being turned into a shadow tree.
struct ZEBPortionEdge {
	CVector a, b;       // start and end positions
	int neighbour = -1; // face across the edge, -1 none
	int vertexA = 0, vertexB = 0;
	int used = 0; // 1 once a loop took it
};

// One plant of the scene: the plant objects of its two builds (not owned here) and whether it casts on the sun.
struct ZEBPlantRecord {
	CVegetal* first = nullptr;
	CVegetal* second = nullptr;
	int drawOption = 0; // of the first build; nonzero: not a sun caster
};

// One light recorded by the light search. key is the stored form (light + depth << 24 + distance << 16);
// the search orders by depth then distance, which the key alone confuses once the distance reaches 256.
struct ZEBLightCandidate {
	uint32_t key = 0;
	int light = 0;
	int depth = 0;
	int distance = 0; // truncated
};
