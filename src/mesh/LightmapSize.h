// Side of one light-map tile in texels, shared by the chart builder (mesh) and the light-map atlas (render).
#pragma once

// Written by SetLightMapSize only, on the main thread before light maps are built or loaded; read by the chart
// operations and the atlas on that thread.
extern int SIZE_LIGHTMAPS;
// The tile size a scene returns to whenever it is emptied, 16. Main thread only.
extern int DEF_SIZE_LIGHTMAP_INIT;

// SIZE_LIGHTMAPS := size, unchecked: the chart operations use it only as a float scale.
void SetLightMapSize(int size);
