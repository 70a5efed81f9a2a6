// The light-map tile size. A file of its own so that the renderer, which reads it, links nothing else of mesh.
// Global defined here: SIZE_LIGHTMAPS (main thread only).
#include "mesh/LightmapSize.h"

int SIZE_LIGHTMAPS = 16;

void SetLightMapSize(int size) {
	SIZE_LIGHTMAPS = size;
}
