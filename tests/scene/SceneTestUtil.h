// Scenes for the tests. A scene is tens of megabytes and counts on zero-filled storage, so a test never puts one
// on the stack nor makes one with a plain new: NewScene zero-fills heap storage and constructs in place,
// DeleteScene destroys and frees.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

#include "scene/ZEB.h"

inline ZEB* NewScene() {
	void* p = std::calloc(1, sizeof(ZEB));
	return p ? new (p) ZEB : nullptr;
}

inline void DeleteScene(ZEB* scene) {
	if (!scene) return;
	scene->~ZEB();
	std::free(scene);
}

struct SceneDeleter {
	void operator()(ZEB* s) const { DeleteScene(s); }
};
using ScenePtr = std::unique_ptr<ZEB, SceneDeleter>;
