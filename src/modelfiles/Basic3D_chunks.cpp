// The chunked model file: BASIC3D::Save and BASIC3D::LoadBASIC3D, and the little-endian helpers of the model
// formats.
//
// File: "XXX3Dv1.1", "HDR_", six int32 (mesh count, 0, 0, 0, material count, texture count), then two packed
// blocks [packed length][raw length][zlib stream less its two-byte header]; the raw blocks joined are a stream
// of chunks, each a four-character id and its fields, with no length.
//
// The file is outside input. The reader walks the stream twice: a first pass reads every chunk against the
// bytes left and the counts it can check (vertex counts of the meshes it would change) and changes nothing; only
// when the whole stream passes does the second pass store it. So a refused file leaves the model as it was.
//
// Globals: BASIC3DREAD holds the stream from the load to the end of LoadBASIC3D; LoadBASIC3D reads from the
// in-memory file (storage/MyFile.h) while that is set. Threads: main thread only, one load at a time.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"
#include "storage/DataContainer.h"
#include "storage/MyFile.h"

CDataReader BASIC3DREAD;

unsigned int __c4(const unsigned char* p) {
	return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8 |
	       static_cast<unsigned int>(p[2]) << 16 | static_cast<unsigned int>(p[3]) << 24;
}

unsigned short __c2(const unsigned char* p) {
	return static_cast<unsigned short>(p[0] | p[1] << 8);
}

int fread__mac_pc(void* dst, int size, int, FILE* file) {
	unsigned char b[4] = {};
	if (size == 1) {
		const int n = static_cast<int>(std::fread(b, 1, 1, file));
		std::memcpy(dst, b, 1);
		return n;
	}
	if (size == 2) {
		const unsigned short v = std::fread(b, 1, 2, file) == 2 ? __c2(b) : 0;
		std::memcpy(dst, &v, 2);
		return v;
	}
	const unsigned int v = std::fread(b, 1, 4, file) == 4 ? __c4(b) : 0;
	std::memcpy(dst, &v, 4);
	return static_cast<int>(v);
}

namespace {

constexpr unsigned int MESH_HEADER_FIXED = 4 + 12 + 16 + 12 + 12 + 16 + 12; // after the name
constexpr float PACK_START = 100000.0f;

bool Is(const char* id, const char* what) {
	return std::memcmp(id, what, 4) == 0;
}

unsigned int Left() {
	return BASIC3DREAD.size - BASIC3DREAD.position;
}

// Passes over n bytes; false (error set, at the end) when fewer remain.
bool Skip(unsigned long long n) {
	if (n > Left()) {
		BASIC3DREAD.position = BASIC3DREAD.size;
		BASIC3DREAD.error = true;
		return false;
	}
	BASIC3DREAD.position += static_cast<unsigned int>(n);
	return true;
}

bool Fits(unsigned long long n) {
	return n <= Left();
}

CQuaternion ReadQuat() {
	CQuaternion q = BASIC3DREAD.readQuaternion();
	// A zero rotation cannot be normalised; the identity is what such a file means.
	if (q.Norme() > 0.0f && std::isfinite(q.Norme()))
		q.Normalise();
	else
		q.Id();
	return q;
}

bool SkipHeader() {
	std::free(BASIC3DREAD.readString());
	return !BASIC3DREAD.error && Skip(MESH_HEADER_FIXED);
}

// One 10-bit step of an axis of the box; an axis of zero size (or a value outside the box) stores an end.
unsigned int PackAxis(float v, float lo, float hi) {
	if (!(hi - lo > 0.0f)) return 0;
	const float q = (v - lo) * 1023.0f / (hi - lo);
	if (!(q > 0.0f)) return 0;
	if (q >= 1023.0f) return 1023;
	return static_cast<unsigned int>(q);
}

void StoreQuat(CDataContainer& dc, const CQuaternion& q) {
	dc.storeFloat(q.x);
	dc.storeFloat(q.y);
	dc.storeFloat(q.z);
	dc.storeFloat(q.w);
}

void StoreHeader(CDataContainer& dc, const BASIC3D_Mesh* m) {
	dc.storeString(m->name ? m->name : "");
	dc.storeInt(m->parent);
	dc.storeVector(m->position);
	StoreQuat(dc, m->rotation);
	dc.storeVector(m->scale);
	dc.storeVector(m->pivot);
	StoreQuat(dc, m->pivotRotation);
	dc.storeVector(m->pivotScale);
}

void StoreSkin(CDataContainer& dc, const BASIC3D_Mesh* m) {
	dc.storeInt(0);
	for (int v = 0; v < m->skinCount; v++) {
		const BASIC3D_SkinVertex& s = m->skin[v];
		dc.storeInt(s.count);
		for (int i = 0; i < s.count; i++) dc.storeVector(s.offsets[i]);
		for (int i = 0; i < s.count; i++)
			dc.storeInt(s.bones[i]), dc.storeInt(s.bones2[i]), dc.storeFloat(s.weights[i]);
	}
	dc.storeInt(-1); // trailer: nothing follows
}

void StoreMorphKeys(CDataContainer& dc, const BASIC3D_Mesh* m) {
	CObject3D* o = m->object;
	const int K = o->nKeys, V = o->nVertices;
	const int B = anim_stringlen(o);
	dc.storeData("ANI2", 4);
	dc.storeInt(m->key);
	dc.storeInt(K);
	dc.storeInt(0);
	dc.storeInt(64);
	dc.storeInt(B);
	dc.storeInt(V);
	if (o->KeyNames && B > 0) dc.storeData(o->KeyNames, B);
	float lo[3] = {PACK_START, PACK_START, PACK_START}, hi[3] = {-PACK_START, -PACK_START, -PACK_START};
	for (int k = 0; k < K; k++)
		for (int v = 0; v < V; v++) {
			const float p[3] = {o->Keys[k][v].Stok.x, o->Keys[k][v].Stok.y, o->Keys[k][v].Stok.z};
			for (int a = 0; a < 3; a++) {
				if (p[a] < lo[a]) lo[a] = p[a];
				if (p[a] > hi[a]) hi[a] = p[a];
			}
		}
	// The widening keeps every packed step between 5 and 1017, away from the ends.
	for (int a = 0; a < 3; a++) {
		const float d = (hi[a] - lo[a]) * 0.005f;
		lo[a] -= d;
		hi[a] += d;
	}
	dc.storeVector(lo[0], lo[1], lo[2]);
	dc.storeVector(hi[0], hi[1], hi[2]);
	for (int k = 0; k < K; k++)
		for (int v = 0; v < V; v++) {
			const CVector& p = o->Keys[k][v].Stok;
			dc.storeUInt((PackAxis(p.x, lo[0], hi[0]) << 20) + (PackAxis(p.y, lo[1], hi[1]) << 10) +
			             PackAxis(p.z, lo[2], hi[2]));
		}
}

} // namespace

// [SECTION] Writing

bool BASIC3D::Save(const char* path, int flags) {
	CDataContainer dc;
	if (!(flags & 4)) {
		for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext()) {
			CObject3D* o = m->object;
			// A mesh without geometry (camera, light, keys only) goes out as its header alone; skin records go
			// out only when they match the vertices, otherwise the mesh is written unskinned.
			int fl = m->flags;
			if (!o)
				fl = (fl | BASIC3D_NO_GEOMETRY) & ~BASIC3D_SKINNED;
			else {
				fl &= ~BASIC3D_NO_GEOMETRY;
				if (!m->skin || m->skinCount != o->nVertices) fl &= ~BASIC3D_SKINNED;
			}
			dc.storeData("MESH", 4);
			dc.storeInt(fl);
			dc.storeInt(m->key);
			StoreHeader(dc, m);
			if (!o) continue;
			dc.storeInt(o->nVertices);
			dc.storeInt(o->nFaces);
			for (int v = 0; v < o->nVertices; v++) {
				dc.storeVector(o->Vertices[v].Stok);
				dc.storeMap(o->Vertices[v].Map);
			}
			for (int f = 0; f < o->nFaces; f++) {
				const CFace& F = o->Faces[f];
				dc.storeInt(F.i0), dc.storeInt(F.i1), dc.storeInt(F.i2), dc.storeInt(0), dc.storeInt(F.nT);
			}
			if (fl & BASIC3D_SKINNED) StoreSkin(dc, m);
		}
	}
	if (!(flags & 2))
		for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext())
			if (m->object && m->object->nKeys > 0) StoreMorphKeys(dc, m);
	if (!(flags & 4)) {
		for (BASIC3D_Texture* t = textures.GetFirst(); t; t = textures.GetNext()) {
			dc.storeData("TEX_", 4);
			dc.storeInt(t->id);
			dc.storeString(t->name ? t->name : "");
		}
		for (BASIC3D_Material* m = materials.GetFirst(); m; m = materials.GetNext()) {
			dc.storeData("MAT_", 4);
			dc.storeData(reinterpret_cast<const char*>(m), sizeof(BASIC3D_Material));
		}
	}
	if (dc.error) return false;
	const unsigned int raw = dc.getLength();
	unsigned int packed = 0;
	const char* bytes = nullptr;
	// An empty stream is written as an empty block (both lengths 0), which the reader takes as nothing.
	if (raw > 0) {
		if (flags & 1)
			dc.compressFast();
		else
			dc.compress();
		packed = dc.getLZLength();
		bytes = dc.getLZData();
		if (packed == 0xFFFFFFFFu || !bytes) return false;
	}
	FILE* f = std::fopen(path, "wb");
	if (!f) return false;
	unsigned char head[45];
	std::memcpy(head, "XXX3Dv1.1HDR_", 13);
	const unsigned int values[8] = {
	    static_cast<unsigned int>(meshes.nb),   0,      0,  0, static_cast<unsigned int>(materials.nb),
	    static_cast<unsigned int>(textures.nb), packed, raw};
	for (int i = 0; i < 8; i++)
		for (int b = 0; b < 4; b++) head[13 + 4 * i + b] = static_cast<unsigned char>(values[i] >> (8 * b));
	const unsigned char tail[8] = {};
	bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
	if (ok && packed) ok = std::fwrite(bytes, 1, packed, f) == packed;
	if (ok) ok = std::fwrite(tail, 1, sizeof tail, f) == sizeof tail;
	if (std::fclose(f) != 0) ok = false;
	return ok;
}

// [SECTION] Reading

bool BASIC3D_Mesh::Affect() {
	CDataReader& r = BASIC3DREAD;
	char* n = r.readString();
	const int p = r.readInt();
	const CVector pos = r.readVector();
	const CQuaternion rot = ReadQuat();
	const CVector sc = r.readVector();
	const CVector pv = r.readVector();
	const CQuaternion prot = ReadQuat();
	const CVector psc = r.readVector();
	if (r.error || !n) {
		std::free(n);
		return false;
	}
	std::free(name);
	name = n;
	parent = p;
	position = pos;
	rotation = rot;
	scale = sc;
	pivot = pv;
	pivotRotation = prot;
	pivotScale = psc;
	return true;
}

namespace {

// What a pass needs to know of the meshes: in the checking pass, the vertex counts the stream has given so far,
// over those of the model; in the storing pass, the model itself.
struct ChunkPass {
	BASIC3D* model;
	bool apply;
	std::unordered_map<int, int> vertices; // key -> vertex count of its object, -1 for none (checking pass)

	int VertexCount(int key) {
		if (apply) {
			BASIC3D_Mesh* m = model->FindOrAddMesh(key);
			return m->object ? m->object->nVertices : -1;
		}
		auto it = vertices.find(key);
		if (it != vertices.end()) return it->second;
		BASIC3D_Mesh* m = model->FindMesh(key);
		return m && m->object ? m->object->nVertices : -1;
	}
};

// The flags a chunk's header gives a mesh before any geometry of the chunk is read. The skinned bit belongs to the
// object and skin records the mesh holds: a chunk that brings no geometry of its own (a header-only MESH, one of
// no vertices, a camera or a light under the same key) leaves them as they are, so it leaves that bit too;
// otherwise the writer, which puts the skin out only under it, would drop records the model holds.
void SetHeaderFlags(BASIC3D_Mesh* m, int fl) {
	m->flags = m->object ? (fl & ~BASIC3D_SKINNED) | (m->flags & BASIC3D_SKINNED) : fl;
}

// The skin section of V vertices into out (when given); false when it is cut short or a count is out of range.
bool ReadSkin(int V, BASIC3D_SkinVertex* out, bool* present) {
	CDataReader& r = BASIC3DREAD;
	*present = false;
	const int S = r.readInt();
	if (r.error) return false;
	if (S < 0) return true;
	*present = true;
	int n = r.readInt();
	for (int v = 0; v < V; v++) {
		if (r.error || n < 0 || n > BASIC3D_MAX_INFLUENCES || !Fits(24ull * static_cast<unsigned>(n) + 4)) return false;
		if (out) {
			BASIC3D_SkinVertex& s = out[v];
			s.count = static_cast<int16_t>(n);
			for (int i = 0; i < n; i++) s.offsets[i] = r.readVector();
			for (int i = 0; i < n; i++) {
				s.bones[i] = static_cast<int16_t>(r.readInt());
				s.bones2[i] = static_cast<int16_t>(r.readInt());
				s.weights[i] = r.readFloat();
			}
		} else {
			Skip(24ull * static_cast<unsigned>(n));
		}
		n = r.readInt();
	}
	if (r.error) return false;
	return n < 0 || Skip(8ull * static_cast<unsigned>(n));
}

bool ReadMesh(ChunkPass& pass) {
	CDataReader& r = BASIC3DREAD;
	BASIC3D* model = pass.model;
	const int fl = r.readInt();
	const int key = r.readInt();
	if (r.error) return false;
	BASIC3D_Mesh* m = nullptr;
	if (pass.apply) {
		m = model->FindOrAddMesh(key);
		SetHeaderFlags(m, fl);
		m->info0 = model->info[0];
		m->info1 = model->info[1];
		if (!m->Affect()) return false;
	} else if (!SkipHeader()) {
		return false;
	}
	if (fl & BASIC3D_NO_GEOMETRY) return true;
	const int V = r.readInt();
	if (r.error) return false;
	if (V < 0) return true;
	const int F = r.readInt();
	if (r.error || F < 0 || !Fits(20ull * static_cast<unsigned>(V) + 20ull * static_cast<unsigned>(F))) return false;
	if (!pass.apply) {
		Skip(20ull * static_cast<unsigned>(V));
		for (int f = 0; f < F; f++) {
			const int a = r.readInt(), b = r.readInt(), c = r.readInt();
			if (a < 0 || b < 0 || c < 0 || a >= V || b >= V || c >= V) return false;
			Skip(8);
		}
		bool present = false;
		if ((fl & BASIC3D_SKINNED) && !ReadSkin(V, nullptr, &present)) return false;
		pass.vertices[key] = V;
		return !r.error;
	}
	CObject3D* o = new CObject3D();
	o->Coo = m->position;
	o->Init(V, F);
	for (int v = 0; v < V; v++) {
		CVertex& x = o->Vertices[v];
		x.Stok = r.readVector();
		x.Map = r.readMap();
		x.SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
	}
	bool bad = false;
	for (int f = 0; f < F; f++) {
		CFace& x = o->Faces[f];
		const int a = r.readInt(), b = r.readInt(), c = r.readInt();
		x.Init(a, b, c);
		x.tag = r.readInt();
		x.nT = static_cast<short>(r.readInt());
		x.sel = 0;
		if (x.i0 < 0 || x.i1 < 0 || x.i2 < 0 || x.i0 >= V || x.i1 >= V || x.i2 >= V) bad = true;
	}
	BASIC3D_SkinVertex* skin = nullptr;
	bool present = false;
	if (!bad && (fl & BASIC3D_SKINNED)) {
		skin = new BASIC3D_SkinVertex[V > 0 ? V : 1];
		if (!ReadSkin(V, skin, &present)) bad = true;
		if (!present) {
			delete[] skin;
			skin = nullptr;
		}
	}
	if (bad || r.error) {
		delete[] skin;
		DeleteMesh(o);
		return false;
	}
	o->SetFaces();
	if (model->smoothing) {
		// The second smoothing reorders the vertices; each remembers its place so that the skin can follow.
		for (int v = 0; v < V; v++) std::memcpy(&o->Vertices[v].Aux.x, &v, sizeof v);
		o->CalculateNormalsSmoothingGroups2();
		if (skin) {
			BASIC3D_SkinVertex* moved = new BASIC3D_SkinVertex[V];
			for (int v = 0; v < V; v++) {
				int was = v;
				std::memcpy(&was, &o->Vertices[v].Aux.x, sizeof was);
				moved[v] = skin[was >= 0 && was < V ? was : v];
			}
			delete[] skin;
			skin = moved;
		}
		for (int v = 0; v < V; v++) o->Vertices[v].Aux = CVector();
	} else {
		o->CalculateNormalsSmoothingGroups();
	}
	for (int f = 0; f < F; f++) {
		o->Faces[f].tag = 0;
		o->Faces[f].sel = 0;
	}
	o->nKeys = 0;
	m->FreeGeometry();
	m->object = o;
	m->skin = skin;
	m->skinCount = skin ? V : 0;
	m->flags = fl;
	return true;
}

// Replaces the object's morph keys by K arrays of V vertices; names (B bytes) when given, else none.
void SetMorphKeys(CObject3D* o, CShortVertex** keys, int K, char* names) {
	for (int k = 0; k < o->nKeys; k++) {
		delete[] o->Keys[k];
		o->Keys[k] = nullptr;
	}
	for (int k = 0; k < K; k++) o->Keys[k] = keys[k];
	o->nKeys = K;
	// Names of the old keys do not name the new ones.
	delete[] o->KeyNames;
	o->KeyNames = names;
}

// ANI2 (packed, with its box) and ANI3 (floats), and the morph form of ANIM (floats, no names).
bool ReadMorph(ChunkPass& pass, int key, int K, bool packed, bool named, int B, int V) {
	CDataReader& r = BASIC3DREAD;
	if (K < 0 || K > BASIC3D_MAX_KEYS || V < 0 || B < 0) return false;
	const unsigned long long body = 1ull * static_cast<unsigned>(K) * static_cast<unsigned>(V) * (packed ? 4 : 12);
	const unsigned long long total = (named ? static_cast<unsigned>(B) : 0) + (packed ? 24 : 0) + body;
	if (!Fits(total)) return false;
	// Keys for another vertex count, or for a mesh without geometry, cannot be held: passed over.
	if (pass.VertexCount(key) != V || !pass.apply) return Skip(total);
	BASIC3D_Mesh* m = pass.model->FindOrAddMesh(key);
	char* names = nullptr;
	if (named && B > 0) {
		// Zeros behind the block: a walk over K names stays inside however few the block holds.
		names = new char[static_cast<size_t>(B) + 1 + static_cast<size_t>(K)]();
		r.readData(names, B);
	}
	CVector lo, step;
	if (packed) {
		lo = r.readVector();
		const CVector hi = r.readVector();
		const float inv = 1.0f / 1023.0f;
		step.Init((hi.x - lo.x) * inv, (hi.y - lo.y) * inv, (hi.z - lo.z) * inv);
	}
	CShortVertex* keys[BASIC3D_MAX_KEYS];
	for (int k = 0; k < K; k++) {
		keys[k] = new CShortVertex[static_cast<size_t>(V > 0 ? V : 1)]();
		for (int v = 0; v < V; v++) {
			if (packed) {
				const unsigned int q = r.readUInt();
				keys[k][v].InitStok(static_cast<float>((q >> 20) & 1023) * step.x + lo.x,
				                    static_cast<float>((q >> 10) & 1023) * step.y + lo.y,
				                    static_cast<float>(q & 1023) * step.z + lo.z);
			} else {
				const CVector p = r.readVector();
				keys[k][v].InitStok(p.x, p.y, p.z);
			}
		}
	}
	SetMorphKeys(m->object, keys, K, names);
	m->keyInfo = B;
	m->keyCount = K;
	return !r.error;
}

bool ReadAnimation(ChunkPass& pass, bool packed) {
	CDataReader& r = BASIC3DREAD;
	const int key = r.readInt(), K = r.readInt();
	r.readInt();
	const int fl = r.readInt();
	if (r.error) return false;
	if (pass.apply) pass.model->FindOrAddMesh(key);
	if (!(fl & 64)) return true;
	const int B = r.readInt(), V = r.readInt();
	if (r.error) return false;
	return ReadMorph(pass, key, K, packed, true, B, V);
}

bool ReadAnim(ChunkPass& pass) {
	CDataReader& r = BASIC3DREAD;
	const int key = r.readInt(), M = r.readInt();
	r.readInt();
	const int fl = r.readInt();
	if (r.error) return false;
	BASIC3D_Mesh* m = pass.apply ? pass.model->FindOrAddMesh(key) : nullptr;
	if (fl & 64) {
		const int H = r.readInt(), V = r.readInt();
		if (r.error) return false;
		if (!ReadMorph(pass, key, M, false, false, 0, V)) return false;
		if (m && m->object && m->object->nVertices == V) m->keyInfo = H;
		return true;
	}
	const unsigned record = (fl & 1) ? 20 : (fl & 2) ? 16 : 32;
	if (M < 0 || !Fits(1ull * static_cast<unsigned>(M) * record)) return false;
	if (!pass.apply) return Skip(1ull * static_cast<unsigned>(M) * record);
	m->keyInfo = pass.model->info[2];
	// The first key of each frame, as a walk from the head would find it.
	std::unordered_map<int, BASIC3D_Key*> byFrame;
	for (BASIC3D_Key* k = m->keys.GetFirst(); k; k = m->keys.GetNext()) byFrame.emplace(k->frame, k);
	for (int i = 0; i < M; i++) {
		const int frame = r.readInt();
		BASIC3D_Key*& k = byFrame[frame];
		if (!k) {
			k = m->keys.InsertLast();
			k->frame = frame;
		}
		if (fl & 1) {
			const CQuaternion q = ReadQuat();
			if (!k->rotation) k->rotation = new CQuaternion;
			*k->rotation = q;
			if (!k->position) k->position = new CVector;
		} else if (fl & 2) {
			const CVector p = r.readVector();
			if (!k->position) k->position = new CVector;
			*k->position = p;
			if (!k->rotation) k->rotation = new CQuaternion;
		} else {
			const CVector p = r.readVector();
			const CQuaternion q = ReadQuat();
			if (!k->position) k->position = new CVector;
			*k->position = p;
			if (!k->rotation) k->rotation = new CQuaternion;
			*k->rotation = q;
		}
	}
	m->keys.CacheIndex = -1;
	return !r.error;
}

bool ReadSceneNode(ChunkPass& pass, bool camera) {
	CDataReader& r = BASIC3DREAD;
	const int fl = r.readInt();
	if (camera) {
		r.readInt();
		r.readFloat();
	}
	const int key = r.readInt();
	if (r.error) return false;
	if (pass.apply) {
		BASIC3D_Mesh* m = pass.model->FindOrAddMesh(key);
		SetHeaderFlags(m, fl);
		if (!m->Affect()) return false;
	} else if (!SkipHeader()) {
		return false;
	}
	if (camera) return Skip(12);
	if ((fl & 64) && !Skip(4)) return false;
	return Skip(20);
}

bool ReadTexture(ChunkPass& pass, bool extended) {
	CDataReader& r = BASIC3DREAD;
	const int id = r.readInt();
	char* name = r.readString();
	BASIC3D_Texture t;
	if (extended) {
		t.options[0] = r.readInt();
		t.options[1] = r.readInt();
		for (float& v : t.rect) v = r.readFloat();
		for (float& v : t.matrix.m) v = r.readFloat();
	}
	if (r.error || !pass.apply) {
		std::free(name);
		return !r.error;
	}
	BASIC3D_Texture* n = pass.model->textures.InsertLast();
	n->id = id;
	n->name = name;
	std::memcpy(n->options, t.options, sizeof t.options);
	std::memcpy(n->rect, t.rect, sizeof t.rect);
	n->matrix = t.matrix;
	pass.model->textures.CacheIndex = -1;
	return true;
}

} // namespace

bool BASIC3D::ReadChunks(bool apply) {
	CDataReader& r = BASIC3DREAD;
	ChunkPass pass{this, apply, {}};
	r.position = 0;
	r.error = false;
	int unknown = 0;
	while (!r.eod()) {
		char id[4];
		if (!Fits(4)) return false;
		r.readData(id, 4);
		bool ok = true;
		if (Is(id, "HDR_")) {
			ok = Skip(24);
		} else if (Is(id, "INFO")) {
			int v[3];
			for (int& x : v) x = r.readInt();
			if (apply && !r.error) std::memcpy(info, v, sizeof v);
		} else if (Is(id, "MAT_")) {
			BASIC3D_Material mat;
			r.readData(&mat, sizeof mat);
			if (apply && !r.error) {
				materials.Add(mat);
				materials.CacheIndex = -1;
			}
		} else if (Is(id, "TEX_") || Is(id, "TE2_")) {
			ok = ReadTexture(pass, Is(id, "TE2_"));
		} else if (Is(id, "MESH")) {
			ok = ReadMesh(pass);
		} else if (Is(id, "ANI2") || Is(id, "ANI3")) {
			ok = ReadAnimation(pass, Is(id, "ANI2"));
		} else if (Is(id, "ANIM")) {
			ok = ReadAnim(pass);
		} else if (Is(id, "CAM_") || Is(id, "LIGH")) {
			ok = ReadSceneNode(pass, Is(id, "CAM_"));
		} else if (Is(id, "ENDF")) {
			break;
		} else {
			// No length to skip by: the next four bytes are taken as the next id.
			unknown++;
		}
		if (!ok || r.error) return false;
	}
	if (apply) unknownChunks = unknown;
	return true;
}

bool BASIC3D::LoadBASIC3D(const char* path) {
	FILE* f = Myfopen(path, "rb");
	if (!f && !MyFILEBuffer) return false;
	unsigned char head[37];
	if (Myfread(head, 1, 37, f) != 37 || std::memcmp(head + 3, "3Dv1.1", 6) != 0) {
		Myfclose(f);
		return false;
	}
	CDataReader a, b;
	const bool read = a.getLZ(f) && b.getLZ(f);
	Myfclose(f);
	if (!read || 1ull * a.size + b.size > 0x7FFFFFFFull) return false;
	bool got = true;
	if (b.size == 0) {
		// the usual file: the second block is empty, and the first is the stream as it is
		BASIC3DREAD.clean();
		BASIC3DREAD.data = a.data;
		BASIC3DREAD.size = a.size;
		a.data = nullptr;
		a.size = 0;
	} else {
		char* joined = static_cast<char*>(std::malloc(a.size + b.size + 1ull));
		if (!joined) return false;
		if (a.size) std::memcpy(joined, a.data, a.size);
		std::memcpy(joined + a.size, b.data, b.size);
		got = BASIC3DREAD.get(joined, static_cast<int>(a.size + b.size)) != nullptr;
		std::free(joined);
	}
	a.clean();
	b.clean();
	bool ok = got && ReadChunks(false);
	if (ok) ok = ReadChunks(true);
	if (LOGING) {
		char line[512];
		if (!ok)
			std::snprintf(line, sizeof line, "MODELFILES: [%s] refused: cut short or inconsistent", path);
		else if (unknownChunks)
			std::snprintf(line, sizeof line, "MODELFILES: [%s] %d unknown chunk ids passed over", path, unknownChunks);
		if (!ok || unknownChunks) EngineLog(line);
	}
	BASIC3DREAD.clean();
	return ok;
}
