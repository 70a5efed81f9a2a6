// The scene's picture slots (InfoTexture) and the kernels that turn height fields into normal maps.
//
// Renderer texture numbers of slot i (0..447) in the scene renderer's current texture container:
//   i colour, i + 2048 glow, i + 2944 pre-lit colours (textures);
//   i + 448 normal map, i + 2496 flat normal with smoothed height, i + 1120 horizon map (bump maps).
// The kernels keep all their scratch per call: the decoding workers run them side by side.
#pragma once

#include <cstdint>

constexpr int MAX_TEXTURES = 448;
constexpr int TEX_GLOW = 2048, TEX_PRELIT = 2944, TEX_NORMAL = 448, TEX_HEIGHT = 2496, TEX_HORIZON = 1120;

// One texture or bump-map slot. Pointers are owned (new[]) unless a comment says otherwise.
struct InfoTexture {
	unsigned char used = 0;
	unsigned char hasAlpha = 0;
	unsigned char* pixels = nullptr;  // RGBA for textures, one height per texel for bump maps
	unsigned char* reduced = nullptr; // 512 x 512 copy, same texel format
	int32_t width = 0, height = 0;
	unsigned char quality = 100; // percent
	unsigned char overglowKind = 0;
	uint16_t overglowValue = 0;
	unsigned char* pngData = nullptr; // textures only
	unsigned char* jp2Data = nullptr;
	int32_t pngSize = 0;
	int32_t jp2Size = 0;
	int32_t kind = 0;     // 0 ordinary, 1 animated, 2 emitting
	int32_t storedAs = 0; // 1 PNG, 2 JPEG 2000, 0 not said
	unsigned char spareFlag = 0;
	unsigned char* overglow = nullptr;  // glow copy made by a decoding worker; the upload consumes it
	unsigned char* normalMap = nullptr; // made by a bump-map worker; CreateBumpMap consumes it
	uint16_t flags = 0;                 // bit 0 reduced, bit 1 no peek
	unsigned char fullOnCard = 1;
};

// A key point of a line profile: position and height.
struct pix {
	int x = 0;
	int v = 0;
};

// Slopes of one periodic line of n heights. points needs room for 2n + 2 key points; slopes receives n floats.
void linesmooth(pix* points, unsigned char* line, int n, float* slopes);
// New w x h RGBA normal map (new[]) of a tiling height field; null when a size is not positive or memory runs out.
unsigned char* getnormalmapfromheightfield(char* heights, int w, int h);
// New w x h RGBA four-quad normal map (new[]) of a tiling field; alpha from the heights unless zeroAlpha. The
// rectangle form computes only x0..x0 + rw - 1, y0..y0 + rh - 1 into an rw x rh picture; null on a bad size.
unsigned char* FourQuadNormalMap(const unsigned char* heights, int w, int h, bool zeroAlpha);
unsigned char* FourQuadNormalMap(const unsigned char* heights, int w, int h, int x0, int y0, int rw, int rh,
                                 bool zeroAlpha);
// New w x h floats (new[]): the heights through values (256 entries), smoothed where neighbours are equal.
float* blury(unsigned char* field, int w, int h, float* values);
int absl(int a);
