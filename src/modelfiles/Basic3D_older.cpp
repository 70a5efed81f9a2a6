// BASIC3D::Load: the general entry for model files. The two older single-mesh forms are read here, through a
// bounds-checked reader over the whole file; every other file goes to the chunked reader.
//
// "3Dv1.0": magic, int32 unused, int32 V, int32 F, V x (x, y, z, u, v float32), F x three int32 indices.
// "B!": magic, 2 unused bytes, uint16 V, uint16 F, V vertex records and F face records of 16 bytes, then morph
// frames of V vertex records up to the end of the file. Positions are 8.8 fixed point with y negated; texture
// coordinates are bytes.
//
// Globals: reads the in-memory file (storage/MyFile.h) while it is set. Threads: main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "storage/MyFile.h"

namespace {

// The file, or what is left of the in-memory file, whole; false when it cannot be read.
bool ReadWhole(const char* path, CDataReader& r) {
	if (MyFILEBuffer) {
		const bool ok = r.get(MyFILEBuffer, static_cast<int>(MyFILEBufferLength)) != nullptr;
		Myfclose(nullptr);
		return ok;
	}
	FILE* f = std::fopen(path, "rb");
	if (!f) return false;
	bool ok = std::fseek(f, 0, SEEK_END) == 0;
	const long size = ok ? std::ftell(f) : -1;
	ok = ok && size >= 0 && size <= 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0;
	ok = ok && r.get(f, static_cast<int>(size)) == 1;
	std::fclose(f);
	return ok;
}

bool IndicesInside(const CObject3D* o) {
	for (int f = 0; f < o->nFaces; f++) {
		const CFace& x = o->Faces[f];
		if (x.i0 < 0 || x.i1 < 0 || x.i2 < 0 || x.i0 >= o->nVertices || x.i1 >= o->nVertices || x.i2 >= o->nVertices)
			return false;
	}
	return true;
}

CObject3D* NewObject(int V, int F) {
	CObject3D* o = new CObject3D();
	o->Init(V, F);
	for (int v = 0; v < V; v++) o->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
	for (int f = 0; f < F; f++) {
		CFace& x = o->Faces[f];
		x.tag = 0;
		x.nT = 0;
		x.nT2 = 0;
		x.sel = 0;
		x.tag2 = 0;
	}
	return o;
}

CObject3D* Read3Dv10(CDataReader& r) {
	r.position = 10;
	const int V = r.readInt(), F = r.readInt();
	if (r.error || V < 0 || F < 0 ||
	    20ull * static_cast<unsigned>(V) + 12ull * static_cast<unsigned>(F) > r.size - r.position)
		return nullptr;
	CObject3D* o = NewObject(V, F);
	for (int v = 0; v < V; v++) {
		o->Vertices[v].Stok = r.readVector();
		o->Vertices[v].Map = r.readMap();
	}
	for (int f = 0; f < F; f++) {
		const int a = r.readInt(), b = r.readInt(), c = r.readInt();
		o->Faces[f].Init(a, b, c);
	}
	return o;
}

float Fixed(unsigned short w) {
	return static_cast<float>(static_cast<short>(w)) / 256.0f;
}

CObject3D* ReadB(CDataReader& r, const char* path) {
	r.position = 4;
	const int V = r.readWord(), F = r.readWord();
	const unsigned long long frames = 8 + 16ull * (static_cast<unsigned>(V) + static_cast<unsigned>(F));
	if (r.error || frames > r.size) return nullptr;
	const unsigned long long rest = r.size - frames;
	// Without vertices there is no frame to count trailing bytes in.
	if (rest > 0 && V == 0) return nullptr;
	unsigned long long M = rest ? rest / (16ull * static_cast<unsigned>(V)) : 0;
	if (M > static_cast<unsigned long long>(BASIC3D_MAX_KEYS)) {
		if (LOGING) {
			char line[512];
			std::snprintf(line, sizeof line, "MODELFILES: [%s] %llu morph frames beyond %d ignored", path,
			              M - BASIC3D_MAX_KEYS, BASIC3D_MAX_KEYS);
			EngineLog(line);
		}
		M = BASIC3D_MAX_KEYS;
	}
	CObject3D* o = NewObject(V, F);
	for (int v = 0; v < V; v++) {
		const float x = Fixed(r.readWord()), y = Fixed(r.readWord()), z = Fixed(r.readWord());
		r.position += 6;
		const unsigned short t = r.readWord();
		r.position += 2;
		o->Vertices[v].Stok.Init(x, -y, z);
		o->Vertices[v].Map.Init((t & 255) / 255.0f, (t >> 8) / 255.0f);
	}
	for (int f = 0; f < F; f++) {
		r.position += 2;
		const int a = r.readWord(), b = r.readWord(), c = r.readWord();
		r.position += 8;
		o->Faces[f].Init(a, b, c);
	}
	for (unsigned long long k = 0; k < M; k++) {
		CShortVertex* key = new CShortVertex[static_cast<size_t>(V)]();
		for (int v = 0; v < V; v++) {
			const float x = Fixed(r.readWord()), y = Fixed(r.readWord()), z = Fixed(r.readWord());
			r.position += 10;
			key[v].InitStok(x, -y, z);
		}
		o->Keys[k] = key;
	}
	o->nKeys = static_cast<int>(M);
	return o;
}

} // namespace

bool BASIC3D::Load(const char* path) {
	if (!MyFILEBuffer) {
		FILE* f = std::fopen(path, "rb");
		if (!f) return false;
		std::fclose(f);
	}
	// Peek at the head without taking it, so that the chunked reader sees the file from its start.
	char head[6] = {};
	const unsigned int have = MyFILEBuffer ? (MyFILEBufferLength < 6 ? MyFILEBufferLength : 6) : 0;
	if (MyFILEBuffer) {
		std::memcpy(head, MyFILEBuffer, have);
	} else {
		FILE* f = std::fopen(path, "rb");
		if (!f) return false;
		std::fread(head, 1, 6, f);
		std::fclose(f);
	}
	const bool v10 = std::memcmp(head, "3Dv1.0", 6) == 0;
	if (!v10 && std::memcmp(head, "B!", 2) != 0) return LoadBASIC3D(path);

	CDataReader r;
	if (!ReadWhole(path, r)) return false;
	CObject3D* o = v10 ? Read3Dv10(r) : ReadB(r, path);
	if (!o) return false;
	if (r.error || !IndicesInside(o)) {
		DeleteMesh(o);
		return false;
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	naming(o->Name, o->nKeys > 0 ? "MORPH" : "OBJECT");
	BASIC3D_Mesh* m = FindOrAddMesh(0);
	std::free(m->name);
	m->name = strdup(o->Name);
	m->FreeGeometry();
	m->object = o;
	m->flags = BASIC3D_OLDER_FORM;
	m->info0 = m->info1 = 0;
	m->position = CVector();
	m->pivot = CVector();
	m->rotation.Id();
	m->pivotRotation.Id();
	m->scale.Init(1.0f, 1.0f, 1.0f);
	m->pivotScale.Init(1.0f, 1.0f, 1.0f);
	return true;
}
