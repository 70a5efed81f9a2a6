// Light-map records and the occupancy grids of the atlas pages.
// Global defined here: TILE_LIGHTMAPS (main thread only); SIZE_LIGHTMAPS is the mesh library's. Main thread only.

#include "render/Lightmap.h"

#include <cstdlib>
#include <cstring>
#include <new>

int TILE_LIGHTMAPS = 128;

void CLightmap::FreeBackups() {
	delete[] backup;
	backup = nullptr;
	backupBytes = 0;
	free(backup2);
	backup2 = nullptr;
}

int LightmapGridSide() {
	const int g = SIZE_LIGHTMAPS > 0 ? TILE_LIGHTMAPS * 4 / SIZE_LIGHTMAPS : 0;
	return g > 0 ? g : 1;
}

unsigned char* NewLightmapGrid() {
	const int g = LightmapGridSide();
	unsigned char* grid = new (std::nothrow) unsigned char[(size_t)g * (size_t)g];
	if (grid) memset(grid, 0, (size_t)g * (size_t)g);
	return grid;
}

static void FillLMG(unsigned char* grid, int column, int row, int kind, unsigned char v) {
	if (!grid || (kind != 4 && kind != 2 && kind != 1)) return;
	const int g = LightmapGridSide();
	for (int r = row; r < row + kind; r++) {
		if (r < 0 || r >= g) continue;
		for (int c = column; c < column + kind; c++)
			if (c >= 0 && c < g) grid[r * g + c] = v;
	}
}

void setLMG(unsigned char* grid, int column, int row, int kind, int) {
	FillLMG(grid, column, row, kind, 1);
}

void clearLMG(unsigned char* grid, int column, int row, int kind, int) {
	FillLMG(grid, column, row, kind, 0);
}

int seekLMG(const unsigned char* grid, int stepX, int stepY) {
	if (!grid || stepX < 1 || stepY < 1) return -1;
	const int g = LightmapGridSide();
	for (int row = 0; row < g; row += stepY)
		for (int col = 0; col < g; col += stepX)
			if (!grid[row * g + col]) return col + row * 65536;
	return -1;
}

int seekLMGBlock(const unsigned char* grid, int n) {
	if (!grid || n < 1) return -1;
	const int g = LightmapGridSide();
	for (int row = 0; row + n <= g; row += n) {
		for (int col = 0; col + n <= g; col += n) {
			if (grid[row * g + col]) continue;
			// With mixed sizes a block whose corner is free can still hold a smaller light map further in:
			// taking it would make two light maps share texels.
			bool free = true;
			for (int r = row; r < row + n && free; r++)
				for (int c = col; c < col + n; c++)
					if (grid[r * g + c]) {
						free = false;
						break;
					}
			if (free) return col + row * 65536;
		}
	}
	return -1;
}
