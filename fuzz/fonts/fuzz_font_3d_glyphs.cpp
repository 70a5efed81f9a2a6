// Arbitrary font bytes opened by the 3D text manager (through a file, as load takes a path) and every glyph
// from 0x21 to 0x7E built: a face that does not open leaves none and builds nothing, and every mesh's faces
// name its own vertices. No renderer: only the meshes are built.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fonts/Font3DManager.h"
#include "mesh/Object3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static char path[] = "/tmp/fuzz_font_3d_XXXXXX";
	static int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
	CFont3DManager f;
	f.init(0);
	f.setParams(6, 100);
	f.setParams(7, 30);
	f.setParams(9, size & 1);
	f.setParams(10, 800);
	f.setParams(11, 3);
	if (!f.load(path)) {
		if (f.face || f.getChar('A')) abort();
		return 0;
	}
	for (int c = 0x21; c <= 0x7E; c++) {
		CObject3D* g = f.getChar((char)c);
		if (!g) continue;
		for (int i = 0; i < g->nFaces; i++) {
			const CFace& face = g->Faces[i];
			if (face.i0 < 0 || face.i1 < 0 || face.i2 < 0 || face.i0 >= g->nVertices || face.i1 >= g->nVertices ||
			    face.i2 >= g->nVertices)
				abort();
		}
		if (!std::isfinite(f.advance[c])) abort();
	}
	return 0;
}
