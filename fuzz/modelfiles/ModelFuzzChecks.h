#pragma once
// What every model the fuzzed readers accept must hold: faces inside their own vertices, at most 1,024 morph keys,
// and skin records (when present) for every vertex. Aborts otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "storage/MyFile.h"

inline void CheckModel(BASIC3D& b) {
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext()) {
		CObject3D* o = m->object;
		if (!o) continue;
		if (o->nKeys < 0 || o->nKeys > BASIC3D_MAX_KEYS) std::abort();
		if (m->skin && m->skinCount != o->nVertices) std::abort();
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= o->nVertices || f.i1 >= o->nVertices ||
			    f.i2 >= o->nVertices)
				std::abort();
		}
	}
}

// Reads the bytes through the in-memory file with Load (or LoadBASIC3D when chunked); a refused file must leave the
// model empty.
inline bool LoadFromMemory(BASIC3D& b, const uint8_t* data, size_t size, bool chunked) {
	std::string image(reinterpret_cast<const char*>(data), size);
	SetZEBTemporaryFile(image.data(), static_cast<unsigned int>(image.size()));
	const bool ok = chunked ? b.LoadBASIC3D("memory") : b.Load("memory");
	SetZEBTemporaryFile(nullptr, 0);
	if (!ok && (b.meshes.nb || b.textures.nb || b.materials.nb)) std::abort();
	if (ok) CheckModel(b);
	return ok;
}
