// What the light-tree builders keep in the scene object: the records of the two build lists.
#pragma once

// An edge waiting to be used by the light-tree builders.
struct ZEBBuildEdge {
	int used = 0;
	int group = 0;
};

// A portion of the world the light-tree builders flood.
struct ZEBBuildPortion {
	int group = 0;
};
