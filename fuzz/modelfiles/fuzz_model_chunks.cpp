// Fuzz target: the chunked model reader, fed through the in-memory file. Any bytes must be refused with the model
// left empty, or read into meshes whose faces index their own vertices; a model read is saved and read again to
// the same meshes, textures and materials.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "storage/MyFile.h"

namespace {

void CheckFaces(BASIC3D& b) {
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext()) {
		CObject3D* o = m->object;
		if (!o) continue;
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= o->nVertices || f.i1 >= o->nVertices ||
			    f.i2 >= o->nVertices)
				std::abort();
		}
		if (m->skin && m->skinCount != o->nVertices) std::abort();
		if (o->nKeys < 0 || o->nKeys > BASIC3D_MAX_KEYS) std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (1u << 20)) return 0;
	std::string image(reinterpret_cast<const char*>(data), size);
	SetZEBTemporaryFile(image.data(), static_cast<unsigned int>(image.size()));
	BASIC3D b;
	const bool ok = b.LoadBASIC3D("memory");
	SetZEBTemporaryFile(nullptr, 0);
	if (!ok) {
		if (b.meshes.nb || b.textures.nb || b.materials.nb) std::abort();
		return 0;
	}
	CheckFaces(b);
	static const std::string path = "/tmp/fuzz_model_chunks_" + std::to_string(getpid()) + ".b3d";
	if (!b.Save(path.c_str())) std::abort();
	BASIC3D c;
	if (!c.LoadBASIC3D(path.c_str())) std::abort();
	std::remove(path.c_str());
	if (c.meshes.nb != b.meshes.nb || c.textures.nb != b.textures.nb || c.materials.nb != b.materials.nb) std::abort();
	BASIC3D_Mesh* y = c.meshes.GetFirst();
	for (BASIC3D_Mesh* x = b.meshes.GetFirst(); x; x = b.meshes.GetNext(), y = c.meshes.GetNext()) {
		if (x->key != y->key || std::strcmp(x->name, y->name) != 0 || !x->object != !y->object) std::abort();
		if (x->object && (x->object->nVertices != y->object->nVertices || x->object->nFaces != y->object->nFaces ||
		                  x->object->nKeys != y->object->nKeys || x->skinCount != y->skinCount))
			std::abort();
	}
	for (int i = 0; i < b.materials.nb; i++)
		if (std::memcmp(&b.materials[i], &c.materials[i], sizeof(BASIC3D_Material)) != 0) std::abort();
	return 0;
}
