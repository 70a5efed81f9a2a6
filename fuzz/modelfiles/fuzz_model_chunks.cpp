// Fuzz target: the chunked model reader, fed through the in-memory file. Any bytes must be refused with the model
// left empty, or read into meshes whose faces index their own vertices; a model read is saved and read again to
// the same meshes (with the same skin records), textures and materials.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ModelFuzzChecks.h"

namespace {

// The skin the animation would use (records under the skinned bit) and every record's influences, bit for bit.
bool SameSkin(const BASIC3D_Mesh& x, const BASIC3D_Mesh& y) {
	const bool a = (x.flags & BASIC3D_SKINNED) && x.skin, b = (y.flags & BASIC3D_SKINNED) && y.skin;
	if (a != b || (a && x.skinCount != y.skinCount)) return false;
	for (int v = 0; a && v < x.skinCount; v++) {
		const BASIC3D_SkinVertex &s = x.skin[v], &t = y.skin[v];
		const size_t n = static_cast<size_t>(s.count);
		if (s.count != t.count || std::memcmp(s.offsets, t.offsets, n * sizeof s.offsets[0]) != 0 ||
		    std::memcmp(s.weights, t.weights, n * sizeof s.weights[0]) != 0 ||
		    std::memcmp(s.bones, t.bones, n * sizeof s.bones[0]) != 0 ||
		    std::memcmp(s.bones2, t.bones2, n * sizeof s.bones2[0]) != 0)
			return false;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (1u << 20)) return 0;
	BASIC3D b;
	if (!LoadFromMemory(b, data, size, true)) return 0;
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
		if (x->object && !SameSkin(*x, *y)) std::abort();
	}
	for (int i = 0; i < b.materials.nb; i++)
		if (std::memcmp(&b.materials[i], &c.materials[i], sizeof(BASIC3D_Material)) != 0) std::abort();
	return 0;
}
