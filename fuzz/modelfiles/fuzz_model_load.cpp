// Fuzz target: BASIC3D::Load, the entry for every model file, fed through the in-memory file: the older "3Dv1.0"
// and "B!" forms are read here, every other head goes to the chunked reader. A refused file must leave the model
// empty; a read one holds meshes whose faces index their own vertices, with at most 1,024 morph keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (1u << 20)) return 0;
	std::string image(reinterpret_cast<const char*>(data), size);
	SetZEBTemporaryFile(image.data(), static_cast<unsigned int>(image.size()));
	BASIC3D b;
	const bool ok = b.Load("memory");
	SetZEBTemporaryFile(nullptr, 0);
	if (!ok) {
		if (b.meshes.nb || b.textures.nb || b.materials.nb) std::abort();
		return 0;
	}
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext()) {
		CObject3D* o = m->object;
		if (!o) continue;
		if (o->nKeys < 0 || o->nKeys > BASIC3D_MAX_KEYS) std::abort();
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= o->nVertices || f.i1 >= o->nVertices ||
			    f.i2 >= o->nVertices)
				std::abort();
		}
	}
	return 0;
}
