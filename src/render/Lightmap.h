#pragma once
// CLightmap (one light map's place in the atlas) and the occupancy grids of the atlas pages.
// A page of TILE_LIGHTMAPS texels is cut into G x G cells, G = TILE_LIGHTMAPS * 4 / SIZE_LIGHTMAPS;
// a full light map takes 4 x 4 cells, smaller ones 2 x 2 or 1. Main thread only.

#include <cstddef>
#include <cstdint>

// Side of an atlas page in texels.
extern int TILE_LIGHTMAPS;
// Side of a full light map in texels (16, 8 or 4); the scene loader and SetLightMapSize write it, the atlas
// and the grouped vertex buffers read it. Main thread only; never changed while an atlas holds light maps.
extern int SIZE_LIGHTMAPS; // defined by the mesh library (mesh/LightmapSize.h)

struct CLightmap {
	int32_t page = 0;                // slot of the page texture in the light-map container
	int32_t x = 0;                   // block column: cell column / 4
	int32_t y = 0;                   // block row: cell row / 4
	void* backup2 = nullptr;         // owned; the atlas only frees it
	unsigned char* backup = nullptr; // owned RGBA copy of the last patch
	int32_t cellX = 0;               // cell column inside the block, 0..3
	int32_t cellY = 0;
	int32_t cells[2] = {};  // width and height in cells: 4, 2 or 1
	size_t backupBytes = 0; // size of backup, so a later patch never writes past it

	CLightmap() = default;
	CLightmap(const CLightmap&) = delete;
	CLightmap& operator=(const CLightmap&) = delete;
	~CLightmap() { FreeBackups(); }
	void FreeBackups();
	// top-left texel and side of the light map on its page, from the current sizes
	int TexelX() const { return x * SIZE_LIGHTMAPS + cellX * SIZE_LIGHTMAPS / 4; }
	int TexelY() const { return y * SIZE_LIGHTMAPS + cellY * SIZE_LIGHTMAPS / 4; }
	int TexelSide() const { return cells[0] * SIZE_LIGHTMAPS / 4; }
};

// Cells per side of a page grid for the current sizes (at least 1).
int LightmapGridSide();
// A new zeroed grid of the current size; null when memory runs out.
unsigned char* NewLightmapGrid();
// Mark / clear the block of kind 4 (4 x 4), 2 (2 x 2) or 1 (one cell) with top-left cell (column, row);
// other kinds change nothing; cells outside the grid are never touched. The fifth argument is ignored.
void setLMG(unsigned char* grid, int column, int row, int kind, int spare);
void clearLMG(unsigned char* grid, int column, int row, int kind, int spare);
// First free position at rows 0, stepY, ... and columns 0, stepX, ..., packed column + row * 65536; -1 if none.
// A position is free when its top-left cell is free.
int seekLMG(const unsigned char* grid, int stepX, int stepY);
// First position whose whole n x n block is free and inside the grid (the atlas's own search); -1 if none.
int seekLMGBlock(const unsigned char* grid, int n);
