// The light-map tile size. A file of its own so that the renderer, which reads it, links nothing else of mesh.
// Globals defined here: SIZE_LIGHTMAPS and DEF_SIZE_LIGHTMAP_INIT (main thread only).
#include "mesh/LightmapSize.h"

int SIZE_LIGHTMAPS = 16;
int DEF_SIZE_LIGHTMAP_INIT = 16;

void SetLightMapSize(int size) {
	SIZE_LIGHTMAPS = size;
}
