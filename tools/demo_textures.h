// The surface pictures and bump maps of the demonstration's scenes: tiling patterns from fixed formulas.
#pragma once

#include <string>
#include <vector>

// One texture slot of a scene: the picture as a PNG file's bytes and its bump map as one height per texel.
struct SceneTexture {
	std::vector<unsigned char> png;
	std::vector<unsigned char> heights;
	int width = 0, height = 0;
};

// The surface patterns of the scenes; each tiles in both directions.
enum class Surface { Wing, Weave, Tiles, Marble, Water, Stone, Rings, Metal, Sand };

constexpr int kSurfaceSide = 256;

// The picture and heights of one pattern; png stays empty when the picture could not be encoded. scratch is a
// file path the PNG writer may use on the way (removed again).
SceneTexture MakeSurface(Surface s, const std::string& scratch);
