// The scene's built-in effects: the set of effect buffers, the table of effects its shader operations register,
// and the tetrahedra of the polar mapping. The effects themselves are compiled by the effect builders.
// Globals: none. Main thread only.
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

void ZEB::FreeTetra() {
	for (CObject3D*& t : Tetra) FreeSceneMesh(t);
}

void ZEB::init_shaders() {
	for (int i = 0; i < MAX_SCENE_EFFECTS; i++) {
		SceneEffects[i] = nullptr;
		SceneEffectNames[i][0] = 0;
		SceneEffectInts[i] = 0;
	}
	nSceneEffects = 0;
}

void ZEB::shaders_kill() {
	for (CVertexBuffer*& e : Effects) ReleaseSceneVB(e);
}

void ZEB::shaders_null() {
	for (CVertexBuffer*& e : Effects) e = nullptr;
}
