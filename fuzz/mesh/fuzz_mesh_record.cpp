// Fuzz target: the mesh record reader. Any bytes must be refused or read into a mesh whose faces index its own
// vertices; a mesh read back is stored and read again to the same counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/Object3D.h"
#include "storage/DataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	if (size > (1u << 20)) return 0;
	CDataReader dr;
	dr.get(reinterpret_cast<const char*>(data), static_cast<int>(size));
	CObject3D* m = new CObject3D();
	if (m->read(&dr)) {
		for (int i = 0; i < m->nFaces; i++) {
			const CFace& f = m->Faces[i];
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= m->nVertices || f.i1 >= m->nVertices ||
			    f.i2 >= m->nVertices)
				std::abort();
			if (f.p0 != &m->Vertices[f.i0] || f.p1 != &m->Vertices[f.i1] || f.p2 != &m->Vertices[f.i2]) std::abort();
		}
		unsigned char* again = nullptr;
		const int n = m->storeToMemory(&again);
		CObject3D* b = new CObject3D();
		if (!b->readFromMemory(again, n, nullptr) || b->nVertices != m->nVertices || b->nFaces != m->nFaces ||
		    b->nKeys != m->nKeys)
			std::abort();
		delete[] again;
		b->Free();
		delete b;
	}
	m->Free();
	delete m;
	return 0;
}
