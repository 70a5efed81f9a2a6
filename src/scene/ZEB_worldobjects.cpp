// The world-object section: its records in the three storage forms (plain, PACK! with 16-bit counts and indices,
// PACK32!) and the three framings (one block, one block per object, raw records), read and written.
// Globals: none. Main thread only.
//
// A record is checked before anything is allocated: its counts against the form's limit and against what its
// block (or the input) still holds, every face index against the vertex count.
#include <cstring>
#include <new> // std::nothrow: a mesh that cannot be had refuses the file

#include "base/Strings.h"
#include "mesh/Object3D.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "scene/ZEBPack.h"

namespace {

using Form = ZEBForm;
constexpr Form PLAIN = ZEB_PLAIN, PACK16 = ZEB_PACK16, PACK32 = ZEB_PACK32, RAW = ZEB_RAW;

Form FormOf(const ZEBFileHeader& h) {
	return ZEBFormOf(h.packMode, h.recordStorage);
}

// Bytes one vertex and one face take in a form.
void Widths(Form f, uint64_t& vertex, uint64_t& face) {
	vertex = f == PLAIN || f == RAW ? 20 : 14;
	face = f == PACK16 ? 12 : f == PACK32 ? 18 : 24;
}

CVector Vec(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

// One record into a new mesh; null (nothing kept) when it does not fit or breaks a limit.
template <class S> CObject3D* ReadRecord(S& s, const ZEBFileHeader& h, Form form, const char** why) {
	const int m = h.worldObjectsVersion;
	char name[128] = {};
	s.bytes(name, form == PACK16 || form == PACK32 ? 64 : 128);
	int64_t nv, nf;
	if (form == PACK16) {
		nv = s.u16();
		nf = s.u16();
	} else {
		nv = s.i32();
		nf = s.i32();
	}
	uint64_t vb, fb;
	Widths(form, vb, fb);
	if (s.failed() || nv < 0 || nf < 0 || static_cast<uint64_t>(nv) * vb + static_cast<uint64_t>(nf) * fb > s.left()) {
		*why = "world-object record counts out of range";
		return nullptr;
	}
	CObject3D* o = new (std::nothrow) CObject3D;
	if (!o) return nullptr;
	std::memcpy(o->Name, name, sizeof(name));
	o->Name[127] = 0;
	o->Init(static_cast<int>(nv), static_cast<int>(nf));
	o->Status = 0;
	if (form != RAW) {
		if (h.settingsVersion >= 2) {
			const int32_t v = s.i32();
			o->skinned = (v & 1024) ? 1 : 0;
			o->group = (v & 1024) ? v - 1024 : v;
		}
		if (h.worldObjectExtraInt) o->userValue = s.i32();
	}
	o->Coo = ReadVec(s);
	o->Rot = ReadVec(s);
	o->objectFlags = form == PACK16 || form == PACK32 ? s.u8() : s.i32();
	for (CPlane& p : o->Planes) {
		const float a = s.f32(), b = s.f32(), c = s.f32(), d = s.f32();
		p.Init(a, b, c, d);
	}
	if (form == RAW) {
		for (int k = 0; k < 8; k++) s.i32();
	} else if (h.worldObjectLightFields) {
		for (int k = 0; k < 6; k++) {
			o->planeInts[k] = s.i32();
			o->planeFloats[k] = s.f32();
		}
	}
	const bool packed = form == PACK16 || form == PACK32;
	o->nPlanes = packed ? s.u16() : s.i32();
	o->Status = packed ? s.u16() : s.i32();
	if (m >= 2) o->visibilityDepth = packed ? s.u16() : s.i32();
	ZEBPackBox box;
	if (packed) {
		box.min = ReadVec(s);
		box.max = ReadVec(s);
	}
	for (int i = 0; i < o->nVertices; i++) {
		CVertex& v = o->Vertices[i];
		if (packed) {
			const uint16_t qx = s.u16(), qy = s.u16(), qz = s.u16();
			v.Stok = Vec(PackRebuild(qx, box.min.x, box.max.x), PackRebuild(qy, box.min.y, box.max.y),
			             PackRebuild(qz, box.min.z, box.max.z));
		} else {
			v.Stok = ReadVec(s);
		}
		const float u = s.f32(), w = s.f32();
		v.Map.x = u;
		v.Map.y = w;
	}
	bool indicesOk = true;
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		int idx[3];
		for (int& k : idx) k = form == PACK16 ? s.u16() : s.i32();
		for (int k : idx)
			if (k < 0 || k >= o->nVertices) indicesOk = false;
		f.Init(idx[0], idx[1], idx[2]);
		if (packed) {
			f.nT = static_cast<short>(s.u16());
			f.drawMode = s.u8();
			f.tag2 = s.u8();
			f.tag = s.u16();
		} else if (form == PLAIN) {
			f.nT = static_cast<short>(s.i32());
			f.drawMode = s.u8();
			f.tag2 = s.u8();
			s.u16();
			f.tag = s.i32();
		} else {
			f.nT = static_cast<short>(s.u16());
			f.nT2 = static_cast<short>(s.u16());
			f.drawMode = s.u8();
			f.tag2 = s.u8();
			s.u16();
			s.i32();
			f.tag = 0; // raw records carry no tags worth keeping
			if (f.drawMode >= 2) f.drawMode = 0;
		}
		f.auxIndex = 0;
	}
	if (s.failed() || !indicesOk) {
		*why = indicesOk ? "world-object record cut short" : "world-object face index out of range";
		DeleteMesh(o);
		return nullptr;
	}
	// Every form gets its face links, normals and radius: a mesh without them cannot be drawn or lit.
	o->SetFaces();
	o->CalculateNormals(-1);
	o->SphereRadius = o->CalculateRadius();
	return o;
}

} // namespace

bool ReadWorldObjects(ZEB& z, ZEBIn& in, const char** why) {
	const ZEBFileHeader& h = z.Header;
	const int m = h.worldObjectsVersion;
	if (m == 0) return true;
	const Form form = FormOf(h);
	const bool raw = h.rawBlocks != 0;
	const bool oneBlock = form != RAW && m <= 2;
	// The scene's reset emptied the table; objects it still held would be lost, so the table must be empty.
	z.nWorldObjects = 0;
	CDataReader r;
	int64_t count;
	if (!ReadListCount(in, h, oneBlock, r, count)) return false;
	if (count < 0 || count > MAX_WORLD_OBJECTS) {
		*why = "world-object count out of range";
		return in.fail();
	}
	for (int64_t i = 0; i < count; i++) {
		CObject3D* o;
		if (oneBlock) {
			BlockSource s{r};
			o = ReadRecord(s, h, form, why);
		} else if (form == RAW) {
			DirectSource s{in};
			o = ReadRecord(s, h, form, why);
		} else {
			if (!in.block(r, raw)) return false;
			BlockSource s{r};
			o = ReadRecord(s, h, form, why);
			r.clean();
		}
		if (!o) return in.fail();
		// Underwater surfaces of packed files light their unlit precalc faces with page 1.
		const int index = z.nWorldObjects;
		CObject3D* p = z.WorldCompanion[0][index];
		if ((form == PACK16 || form == PACK32) && h.precalcVersion != 0 && p && str_cmp_match(o->Name, "UNDERWATER"))
			for (int f = 0; f < p->nFaces; f++)
				if (p->Faces[f].nL == 0) p->Faces[f].nL = 1;
		z.WorldObjects[z.nWorldObjects++] = o;
	}
	return true;
}

namespace {

template <class S> void WriteRecord(S& s, const ZEBFileHeader& h, Form form, const CObject3D& o) {
	const bool packed = form == PACK16 || form == PACK32;
	s.bytes(o.Name, packed ? 64 : 128);
	if (form == PACK16) {
		s.u16(o.nVertices);
		s.u16(o.nFaces);
	} else {
		s.i32(o.nVertices);
		s.i32(o.nFaces);
	}
	if (form != RAW) {
		if (h.settingsVersion >= 2) s.i32(o.skinned * 1024 + o.group);
		if (h.worldObjectExtraInt) s.i32(o.userValue);
	}
	WriteVec(s, o.Coo);
	WriteVec(s, o.Rot);
	if (packed)
		s.u8(o.objectFlags);
	else
		s.i32(o.objectFlags);
	for (const CPlane& p : o.Planes) {
		s.f32(p.a);
		s.f32(p.b);
		s.f32(p.c);
		s.f32(p.d);
	}
	if (form == RAW) {
		for (int k = 0; k < 8; k++) s.i32(0);
	} else if (h.worldObjectLightFields) {
		for (int k = 0; k < 6; k++) {
			s.i32(o.planeInts[k]);
			s.f32(o.planeFloats[k]);
		}
	}
	if (packed) {
		s.u16(o.nPlanes);
		s.u16(o.Status);
		if (h.worldObjectsVersion >= 2) s.u16(o.visibilityDepth);
	} else {
		s.i32(o.nPlanes);
		s.i32(o.Status);
		if (h.worldObjectsVersion >= 2 || form == RAW) s.i32(o.visibilityDepth);
	}
	ZEBPackBox box;
	if (packed) {
		for (int i = 0; i < o.nVertices; i++) box.Add(o.Vertices[i].Stok);
		WriteVec(s, box.min);
		WriteVec(s, box.max);
	}
	for (int i = 0; i < o.nVertices; i++) {
		const CVertex& v = o.Vertices[i];
		if (packed) {
			s.u16(PackQuantise(v.Stok.x, box.min.x, box.max.x));
			s.u16(PackQuantise(v.Stok.y, box.min.y, box.max.y));
			s.u16(PackQuantise(v.Stok.z, box.min.z, box.max.z));
		} else {
			WriteVec(s, v.Stok);
		}
		s.f32(v.Map.x);
		s.f32(v.Map.y);
	}
	for (int i = 0; i < o.nFaces; i++) {
		const CFace& f = o.Faces[i];
		const int idx[3] = {f.i0, f.i1, f.i2};
		for (int k : idx)
			if (form == PACK16)
				s.u16(k);
			else
				s.i32(k);
		if (packed) {
			s.u16(f.nT);
			s.u8(f.drawMode);
			s.u8(f.tag2);
			s.u16(f.tag);
		} else if (form == PLAIN) {
			s.i32(f.nT);
			s.u8(f.drawMode);
			s.u8(f.tag2);
			s.u16(0);
			s.i32(f.tag);
		} else {
			s.u16(f.nT);
			s.u16(f.nT2);
			s.u8(f.drawMode);
			s.u8(f.tag2);
			s.u16(0);
			s.i32(f.tag);
		}
	}
}

} // namespace

void WriteWorldObjects(ZEB& z, ZEBOut& out, int flags) {
	const ZEBFileHeader& h = z.Header;
	const int m = h.worldObjectsVersion;
	if (m == 0) return;
	const Form form = FormOf(h);
	const bool best = (flags & SAVE_BEST_COMPRESSION) != 0;
	const int n = z.nWorldObjects < 0 ? 0 : z.nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z.nWorldObjects;
	int count = 0; // an empty entry is not written, so the count says what follows
	for (int i = 0; i < n; i++)
		if (z.WorldObjects[i]) count++;
	CDataContainer c;
	if (h.rawBlocks) c.setRaw();
	BlockSink bs{c};
	DirectSink ds{out};
	if (form != RAW && m <= 2) {
		if (form == PLAIN)
			c.storeInt(count);
		else
			c.storeWord(static_cast<unsigned short>(count));
		for (int i = 0; i < n; i++)
			if (z.WorldObjects[i]) WriteRecord(bs, h, form, *z.WorldObjects[i]);
		out.block(c, best);
		return;
	}
	out.i32(count);
	for (int i = 0; i < n; i++) {
		if (!z.WorldObjects[i]) continue;
		if (form == RAW) {
			CObject3D& o = *z.WorldObjects[i];
			WriteRecord(ds, h, form, o);
			// The raw form loads every tag back as 0; the scene's faces are made to hold what the file gives back.
			for (int k = 0; k < o.nFaces; k++) o.Faces[k].tag = 0;
		} else {
			WriteRecord(bs, h, form, *z.WorldObjects[i]);
			out.block(c, best);
		}
	}
}
