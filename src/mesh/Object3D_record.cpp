// CObject3D mesh record (version 1001) and sleeping: the record written into bytes or a data container and
// read back with its counts and indices checked, and the compressed sleep image kept in SleepData (a packed
// block of the data container).
// No globals. One thread per mesh.
#include <cstdint>
#include <vector>

#include "mesh/Object3D.h"
#include "storage/DataContainer.h"
#include "storage/DataReader.h"

namespace {

// Little-endian writer of the record's values (the engine only runs on little-endian machines).
struct ByteSink {
	std::vector<unsigned char> bytes;
	void raw(const void* p, size_t n) {
		const unsigned char* c = static_cast<const unsigned char*>(p);
		bytes.insert(bytes.end(), c, c + n);
	}
	void i32(int32_t v) { raw(&v, 4); }
	void u16(uint16_t v) { raw(&v, 2); }
	void i16(int16_t v) { raw(&v, 2); }
	void f32(float v) { raw(&v, 4); }
	void vec(const CVector& v) {
		f32(v.x);
		f32(v.y);
		f32(v.z);
	}
	void map(const CVector2& v) {
		f32(v.x);
		f32(v.y);
	}
};

// Bounded reader: a read past the end fails and leaves the value zero, and the failure sticks.
struct ByteSource {
	const unsigned char* data;
	size_t size;
	size_t pos = 0;
	bool failed = false;
	ByteSource(const unsigned char* d, size_t n) : data(d), size(n) {}
	bool raw(void* dst, size_t n) {
		if (failed || n > size - pos) {
			failed = true;
			std::memset(dst, 0, n);
			return false;
		}
		std::memcpy(dst, data + pos, n);
		pos += n;
		return true;
	}
	size_t left() const { return size - pos; }
	int32_t i32() {
		int32_t v;
		raw(&v, 4);
		return v;
	}
	uint16_t u16() {
		uint16_t v;
		raw(&v, 2);
		return v;
	}
	int16_t i16() {
		int16_t v;
		raw(&v, 2);
		return v;
	}
	float f32() {
		float v;
		raw(&v, 4);
		return v;
	}
	CVector vec() {
		CVector v;
		v.x = f32();
		v.y = f32();
		v.z = f32();
		return v;
	}
	CVector2 map() {
		CVector2 v;
		v.x = f32();
		v.y = f32();
		return v;
	}
};

constexpr int HEAD_SIZE = 360;

void WriteRecord(CObject3D* o, ByteSink& s) {
	const bool ext = o->Extended != 0;
	s.i32(MESH_RECORD_VERSION);
	s.i32(o->nVertices);
	s.i32(o->nFaces);
	s.i32(o->nKeys);
	s.i32(o->Extra1 ? 1 : 0);
	s.i32(o->Extra2 ? 1 : 0);
	s.vec(o->Coo);
	s.vec(o->Rot);
	s.i32(o->Option ? 1 : 0);
	s.raw(o->Name, 128);
	s.i32(o->nPlanes);
	for (int i = 0; i < 6; i++) {
		s.f32(o->Planes[i].a);
		s.f32(o->Planes[i].b);
		s.f32(o->Planes[i].c);
		s.f32(o->Planes[i].d);
	}
	for (int i = 0; i < 16; i++) s.i32(o->EnvSettings[i]);
	s.i32(o->Status);
	s.i32(o->Reflection);
	s.i32(o->Link);
	if (o->KeyNames) {
		const int len = anim_stringlen(o);
		s.i32(len);
		if (len > 0) s.raw(o->KeyNames, static_cast<size_t>(len));
	} else {
		s.i32(-1);
	}
	for (int i = 0; i < o->nVertices; i++) {
		const CVertex& v = o->Vertices[i];
		s.vec(v.Stok);
		s.map(v.Map);
		if (!ext) continue;
		s.map(v.Map2);
		for (int k = 0; k < 4; k++) s.u16(v.Index[k]);
		for (int k = 0; k < 4; k++) s.f32(v.Weight[k]);
		s.u16(static_cast<uint16_t>(v.tag));
		s.u16(static_cast<uint16_t>(v.tag2));
	}
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		s.i32(f.i0);
		s.i32(f.i1);
		s.i32(f.i2);
		if (!ext) continue;
		s.u16(static_cast<uint16_t>(f.tag));
		s.i16(f.tag2);
		s.i16(f.nT);
		s.i16(f.nT2);
		s.i32(f.nL);
		s.i32(f.nL2);
		s.u16(f.sel);
		s.u16(f.mark);
	}
	for (int k = 0; k < o->nKeys; k++)
		for (int i = 0; i < o->nVertices; i++) {
			s.vec(o->Keys[k][i].Stok);
			if (ext) s.vec(o->Keys[k][i].Norm);
		}
}

// Position of the NUL that ends the n-th name (at least the first), or -1 when the text runs out first.
int NamesEnd(const char* text, int keys, int cap) {
	int pos = 0;
	const int names = keys > 0 ? keys : 1;
	for (int n = 0; n < names; n++) {
		if (n > 0) pos++;
		while (pos < cap && text[pos] != 0) pos++;
		if (pos >= cap) return -1;
	}
	return pos;
}

} // namespace

int CObject3D::storeToMemory(unsigned char** out) {
	ByteSink s;
	WriteRecord(this, s);
	*out = new unsigned char[s.bytes.size() > 0 ? s.bytes.size() : 1];
	std::memcpy(*out, s.bytes.data(), s.bytes.size());
	return static_cast<int>(s.bytes.size());
}

bool CObject3D::readFromMemory(const unsigned char* data, int size, int* used) {
	if (used) *used = 0;
	if (!data || size < 4) return false;
	ByteSource r(data, static_cast<size_t>(size));
	if (r.i32() != MESH_RECORD_VERSION) {
		// Another version is skipped after its first four bytes.
		if (used) *used = 4;
		return false;
	}
	const bool ext = Extended != 0;
	const int32_t nv = r.i32(), nf = r.i32(), nk = r.i32();
	const int32_t hasExtra1 = r.i32(), hasExtra2 = r.i32();
	if (r.failed || nv < 0 || nf < 0 || nk < 0 || nk > MAX_KEYS) return false;
	// Every count is checked against the bytes that are really there before anything is allocated.
	const uint64_t vsize = ext ? 56 : 20, fsize = ext ? 32 : 12, ksize = ext ? 24 : 12;
	const uint64_t body = static_cast<uint64_t>(nv) * vsize + static_cast<uint64_t>(nf) * fsize +
	                      static_cast<uint64_t>(nk) * static_cast<uint64_t>(nv) * ksize;
	if (static_cast<uint64_t>(size) < HEAD_SIZE + body) return false;

	CVector coo = r.vec(), rot = r.vec();
	const int32_t option = r.i32();
	char name[128];
	r.raw(name, 128);
	const int32_t nPlanesRead = r.i32();
	CPlane planes[6];
	for (CPlane& p : planes) {
		p.a = r.f32();
		p.b = r.f32();
		p.c = r.f32();
		p.d = r.f32();
	}
	int env[16];
	for (int& e : env) e = r.i32();
	const int32_t status = r.i32(), reflection = r.i32(), link = r.i32();
	const int32_t L = r.i32();
	if (r.failed) return false;
	char* names = nullptr;
	if (L > 0) {
		if (static_cast<uint64_t>(L) > r.left() || static_cast<uint64_t>(L) + body > r.left()) return false;
		names = new char[static_cast<size_t>(L) + 1]();
		r.raw(names, static_cast<size_t>(L));
		// The key-name walk must end inside the text, or later users of the names would run past it.
		if (NamesEnd(names, nk, L + 1) < 0) {
			delete[] names;
			return false;
		}
	}
	if (body > r.left()) {
		delete[] names;
		return false;
	}

	std::vector<CVertex> verts(static_cast<size_t>(nv));
	for (CVertex& v : verts) {
		v.Stok = r.vec();
		v.Map = r.map();
		if (!ext) continue;
		v.Map2 = r.map();
		for (uint16_t& x : v.Index) x = r.u16();
		for (float& w : v.Weight) w = r.f32();
		v.tag = r.u16();
		v.tag2 = r.u16();
	}
	std::vector<CFace> faces(static_cast<size_t>(nf));
	bool indicesOk = true;
	for (CFace& f : faces) {
		f.i0 = r.i32();
		f.i1 = r.i32();
		f.i2 = r.i32();
		if (f.i0 < 0 || f.i0 >= nv || f.i1 < 0 || f.i1 >= nv || f.i2 < 0 || f.i2 >= nv) indicesOk = false;
		if (!ext) continue;
		f.tag = r.u16();
		f.tag2 = r.i16();
		f.nT = r.i16();
		f.nT2 = r.i16();
		f.nL = r.i32();
		f.nL2 = r.i32();
		f.sel = static_cast<unsigned char>(r.u16() & 0xff);
		f.mark = static_cast<unsigned char>(r.u16() & 0xff);
	}
	if (!indicesOk || r.failed) {
		delete[] names;
		return false;
	}
	std::vector<CShortVertex*> keys(static_cast<size_t>(nk), nullptr);
	for (int k = 0; k < nk; k++) {
		keys[static_cast<size_t>(k)] = new CShortVertex[static_cast<size_t>(nv > 0 ? nv : 0)]();
		for (int i = 0; i < nv; i++) {
			keys[static_cast<size_t>(k)][i].Stok = r.vec();
			if (ext) keys[static_cast<size_t>(k)][i].Norm = r.vec();
		}
	}
	if (r.failed) {
		for (CShortVertex* k : keys) delete[] k;
		delete[] names;
		return false;
	}

	// The record is whole: replace what it describes, releasing what was there.
	delete[] Vertices;
	delete[] Faces;
	for (int k = 0; k < nKeys && k < MAX_KEYS; k++) {
		delete[] Keys[k];
		Keys[k] = nullptr;
	}
	delete[] Extra1;
	delete[] Extra2;
	Extra1 = hasExtra1 ? new CVector[static_cast<size_t>(nv > 0 ? nv : 1)]() : nullptr;
	Extra2 = hasExtra2 ? new CVector[static_cast<size_t>(nv > 0 ? nv : 1)]() : nullptr;
	Init(nv, nf);
	for (int i = 0; i < nv; i++) Vertices[i] = verts[static_cast<size_t>(i)];
	for (int i = 0; i < nf; i++) Faces[i] = faces[static_cast<size_t>(i)];
	nKeys = nk;
	for (int k = 0; k < nk; k++) Keys[k] = keys[static_cast<size_t>(k)];
	Coo = coo;
	Rot = rot;
	Option = option ? 1 : 0;
	std::memcpy(Name, name, 128);
	// A name field without its NUL would send every reader of the name past the field.
	if (!std::memchr(Name, 0, 128)) Name[127] = 0;
	nPlanes = nPlanesRead;
	for (int i = 0; i < 6; i++) Planes[i] = planes[i];
	for (int i = 0; i < 16; i++) EnvSettings[i] = env[i];
	Status = status;
	Reflection = reflection;
	Link = link;
	if (names) {
		delete[] KeyNames;
		KeyNames = names;
	}
	SetFaces();
	CalculateNormals(-1);
	if (used) *used = static_cast<int>(r.pos);
	return true;
}

void CObject3D::store(CDataContainer* dc) {
	ByteSink s;
	WriteRecord(this, s);
	dc->storeData(reinterpret_cast<const char*>(s.bytes.data()), static_cast<int>(s.bytes.size()));
}

bool CObject3D::read(CDataReader* dr) {
	if (!dr->data || dr->position >= dr->size) {
		dr->error = true;
		return false;
	}
	const unsigned int left = dr->size - dr->position;
	int used = 0;
	const bool ok = readFromMemory(reinterpret_cast<const unsigned char*>(dr->data) + dr->position,
	                               left > 0x7fffffffu ? 0x7fffffff : static_cast<int>(left), &used);
	dr->position += static_cast<unsigned int>(used);
	// Another version is skipped as the format says; a damaged record is a read failure.
	if (!ok && used == 0) dr->error = true;
	return ok;
}

int CObject3D::SetForm(int form) {
	if (form == 1) {
		if (SleepData) return -1;
		CDataContainer dc;
		dc.setNormal();
		dc.storeInt(ObjBoolean ? 1 : 0);
		dc.storeInt(ObjShadow ? 1 : 0);
		dc.storeInt(ObjAdded ? 1 : 0);
		store(&dc);
		CObject3D* subs[3] = {ObjBoolean, ObjShadow, ObjAdded};
		for (CObject3D* o : subs)
			if (o) o->store(&dc);
		dc.compressFast();
		const unsigned int P = dc.getLZLength(), N = dc.getLength();
		const char* packed = dc.getLZData();
		// Without a packed record (zlib failed) the mesh stays awake and whole.
		if (!packed || P == 0xFFFFFFFFu || P > 0x7ffffff0u) return -1;
		unsigned char* image = new unsigned char[static_cast<size_t>(P) + 8];
		std::memcpy(image, &P, 4);
		std::memcpy(image + 4, &N, 4);
		std::memcpy(image + 8, packed, P);
		dc.clean();
		Free();
		SleepData = image;
		return static_cast<int>(P) + 8;
	}
	if (!SleepData) return -1;
	unsigned int P;
	std::memcpy(&P, SleepData, 4);
	CDataReader dr;
	dr.setNormal();
	if (dr.getLZ(reinterpret_cast<const char*>(SleepData), P + 8) == 0) return -1; // the image stays
	delete[] SleepData;
	SleepData = nullptr;
	int present[3];
	for (int& p : present) p = dr.readInt();
	if (!read(&dr)) return -1;
	CObject3D** subs[3] = {&ObjBoolean, &ObjShadow, &ObjAdded};
	for (int i = 0; i < 3; i++) {
		if (!present[i]) continue;
		CObject3D* o = new CObject3D();
		if (!o->read(&dr)) {
			delete o;
			break;
		}
		*subs[i] = o;
	}
	dr.clean();
	return -1;
}
