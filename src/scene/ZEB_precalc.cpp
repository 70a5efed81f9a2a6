// The world-precalc section: the lighting mesh of every world object (its faces carry their light-map pages, its
// vertices both coordinate sets), in the packed forms, the plain form and the unpacked raw form, read and
// written; with tessellated precalc the planar copy and the finely tessellated lighting mesh made from it.
// Globals: none. Main thread only (the scene's mesh accumulator is not reentrant).
#include <cstring>
#include <new>

#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "scene/ZEBPack.h"

namespace {

constexpr int GENERATOR_VERTICES = 150000;
constexpr int GENERATOR_FACES = 50000;

// PACKED stores positions as 16-bit steps within a box. PLAIN and RAW share one record layout, but
// PLAIN goes through data blocks while RAW is read and written straight from the file.
enum Kind { PACKED, PLAIN, RAW };

// packMode wins: recordStorage counts only when it is 0.
Kind KindOf(const ZEBFileHeader& h) {
	if (h.packMode != 0) return PACKED;
	return h.recordStorage != 0 ? PLAIN : RAW;
}

// Bytes one vertex and one face take.
void Widths(Kind k, int packMode, uint64_t& vertex, uint64_t& face) {
	// Vertex: three position floats and four coordinate floats, 28 bytes. Face: six ints, two
	// single bytes, two bytes of padding and the int tag, 32 bytes.
	if (k != PACKED) {
		vertex = 28;
		face = 32;
		return;
	}
	// Six bytes of position and eight for the first coordinate set, then the second set as two
	// 16-bit values in mode 1 (18) or two floats (22).
	vertex = packMode == 1 ? 18 : 22;
	// Modes 3 and 4 hold three indices and three 24-bit words: 15 bytes with 16-bit indices, 21
	// with 32-bit ones. The other modes come to 19 in mode 1 and 20 otherwise. These widths must
	// follow the reads in ReadPrecalcRecord, as its size check relies on them.
	if (packMode == 3 || packMode == 4)
		face = (packMode == 4 ? 12 : 6) + 9;
	else
		face = 6 + 2 + 8 + 2 + (packMode == 1 ? 1 : 2);
}

// Reads one record from a block or directly from the file, by the type of S. The mesh returned
// belongs to the caller; null means the record was refused or memory ran out, and the latter
// leaves why as it was.
template <class S> CObject3D* ReadPrecalcRecord(S& s, const ZEBFileHeader& h, Kind kind, const char** why) {
	const int pm = h.packMode;
	int64_t nv, nf;
	if (kind == PACKED && pm != 4) {
		nv = s.u16();
		nf = s.u16();
	} else {
		nv = s.i32();
		nf = s.i32();
	}
	const CVector position = ReadVec(s);
	const CVector rotation = ReadVec(s);
	uint64_t vb, fb;
	Widths(kind, pm, vb, fb);
	// The counts are checked against the bytes left before anything is allocated, so a damaged
	// count can't ask for a huge mesh. In mode 3, 100 vertices and 50 faces need 24 + 2200 + 750 =
	// 2974 bytes.
	const uint64_t box = kind == PACKED ? 24 : 0;
	if (s.failed() || nv < 0 || nf < 0 ||
	    box + static_cast<uint64_t>(nv) * vb + static_cast<uint64_t>(nf) * fb > s.left()) {
		*why = "precalc record counts out of range";
		return nullptr;
	}
	CObject3D* o = new (std::nothrow) CObject3D;
	if (!o) return nullptr;
	o->Init(static_cast<int>(nv), static_cast<int>(nf));
	o->Coo = position;
	o->Rot = rotation;
	ZEBPackBox b;
	if (kind == PACKED) {
		b.min = ReadVec(s);
		b.max = ReadVec(s);
	}
	for (int i = 0; i < o->nVertices; i++) {
		CVertex& v = o->Vertices[i];
		if (kind == PACKED) {
			// Each value is read in a declaration of its own, which fixes the order. As arguments
			// of one call the reads could run in any order and swap the axes.
			const uint16_t qx = s.u16(), qy = s.u16(), qz = s.u16();
			v.Stok.Init(PackRebuild(qx, b.min.x, b.max.x), PackRebuild(qy, b.min.y, b.max.y),
			            PackRebuild(qz, b.min.z, b.max.z));
		} else {
			v.Stok = ReadVec(s);
		}
		const float u = s.f32(), w = s.f32();
		v.Map.x = u;
		v.Map.y = w;
		if (kind == PACKED && pm == 1) {
			const float u2 = static_cast<float>(s.u16()) / 65535.0f;
			const float w2 = static_cast<float>(s.u16()) / 65535.0f;
			v.Map2.x = u2;
			v.Map2.y = w2;
		} else {
			const float u2 = s.f32(), w2 = s.f32();
			v.Map2.x = u2;
			v.Map2.y = w2;
		}
	}
	// A bad index is only noted here and reading goes on; the mesh is dropped after the loops,
	// before SetFaces and CalculateNormals work on it.
	bool indicesOk = true;
	auto setIndices = [&](CFace& f, int a, int c, int d) {
		if (a < 0 || a >= o->nVertices || c < 0 || c >= o->nVertices || d < 0 || d >= o->nVertices) indicesOk = false;
		f.Init(a, c, d);
	};
	// These modes store the faces field by field: all indices, then all attribute words, then all
	// nL, then all nL2. The loops can't be merged.
	if (kind == PACKED && (pm == 3 || pm == 4)) {
		for (int i = 0; i < o->nFaces; i++) {
			int idx[3];
			for (int& k : idx) k = pm == 4 ? s.i32() : s.u16();
			setIndices(o->Faces[i], idx[0], idx[1], idx[2]);
		}
		for (int i = 0; i < o->nFaces; i++) {
			// From the low end: 11 bits nT, 3 tag, 2 drawMode, 4 tag2; the top four bits are
			// dropped. For example 217093 = 5 + (2 << 11) + (1 << 14) + (3 << 16) gives nT 5, tag
			// 2, drawMode 1, tag2 3.
			const uint32_t a = s.u24() & 0xFFFFF;
			CFace& f = o->Faces[i];
			f.nT = static_cast<short>(a & 2047);
			f.tag = static_cast<int>(a >> 11 & 7);
			f.drawMode = static_cast<unsigned char>(a >> 14 & 3);
			f.tag2 = static_cast<short>(a >> 16 & 15);
		}
		for (int i = 0; i < o->nFaces; i++) o->Faces[i].nL = static_cast<int>(s.u24());
		for (int i = 0; i < o->nFaces; i++) o->Faces[i].nL2 = static_cast<int>(s.u24());
	} else {
		for (int i = 0; i < o->nFaces; i++) {
			CFace& f = o->Faces[i];
			int idx[3];
			for (int& k : idx) k = kind == PACKED ? s.u16() : s.i32();
			setIndices(f, idx[0], idx[1], idx[2]);
			f.nT = static_cast<short>(kind == PACKED ? s.u16() : s.i32());
			f.nL = s.i32();
			f.nL2 = s.i32();
			f.drawMode = s.u8();
			f.tag2 = s.u8();
			if (kind == PACKED) {
				f.tag = pm == 1 ? s.u8() : s.u16();
			} else {
				// Skips the padding, which must be consumed or the tag and every later face would
				// be read two bytes off.
				s.u16();
				f.tag = s.i32();
			}
			// Version 1 numbers are moved up by 5, so 3 becomes 8, while 0 keeps its value. The
			// field-by-field layout above gets no such shift.
			if (h.precalcVersion == 1) {
				if (f.nL != 0) f.nL += 5;
				if (f.nL2 != 0) f.nL2 += 5;
			}
		}
	}
	for (int i = 0; i < o->nFaces; i++) o->Faces[i].auxIndex = 0;
	if (s.failed() || !indicesOk) {
		*why = indicesOk ? "precalc record cut short" : "precalc face index out of range";
		DeleteMesh(o);
		return nullptr;
	}
	// Normals are not stored in the record, so they are rebuilt from the positions and indices
	// just read.
	o->SetFaces();
	o->CalculateNormals(-1);
	return o;
}

// Made on first use and kept in the scene, so later calls share its arrays. Whoever uses it must
// set both counts to zero first.
CGenerator* SceneGenerator(ZEB& z) {
	if (!z.Generator) {
		CGenerator* g = new CGenerator;
		g->vertices = new CVertex[GENERATOR_VERTICES];
		g->faces = new CFace[GENERATOR_FACES];
		g->maxVertices = GENERATOR_VERTICES;
		g->maxFaces = GENERATOR_FACES;
		z.Generator = g;
	}
	return z.Generator;
}

// The planar copy and the tessellated lighting mesh of entry i, made from the decoded mesh (released here).
void Tessellate(ZEB& z, int i, CObject3D* decoded, float length) {
	CGenerator* g = SceneGenerator(z);
	g->nVertices = g->nFaces = 0;
	// The planar copy is taken from the mesh as decoded, before any tessellation. It goes to
	// WorldCompanion[1], the mesh WritePrecalc saves when tessellated precalc is on.
	g->AddPlanar(decoded);
	FreeSceneMesh(z.WorldCompanion[1][i]);
	z.WorldCompanion[1][i] = g->pResObjet();
	// Each pass splits the result of the one before, with the same length. The three meshes are
	// needed until the accumulator has given its own mesh, and are deleted after that.
	CObject3D* m1 = decoded->TesselateLength2(length);
	CObject3D* m2 = m1->TesselateLength2(length);
	CObject3D* m3 = m2->TesselateLength2(length);
	g->nVertices = g->nFaces = 0;
	g->AddPlanarMod(m3);
	CObject3D* p = g->pResObjet();
	DeleteMesh(m1);
	DeleteMesh(m2);
	DeleteMesh(m3);
	// Placement, planes and settings are carried over from the decoded mesh, so this has to be
	// done before it is deleted.
	p->Coo = decoded->Coo;
	p->Rot = decoded->Rot;
	std::memcpy(p->Planes, decoded->Planes, sizeof(p->Planes));
	std::memcpy(p->EnvSettings, decoded->EnvSettings, sizeof(p->EnvSettings));
	p->nPlanes = decoded->nPlanes;
	p->Status = decoded->Status;
	p->objectFlags = decoded->objectFlags;
	p->visibilityDepth = decoded->visibilityDepth;
	for (int v = 0; v < p->nVertices; v++) p->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
	p->SetFaces();
	p->CalculateNormals(-1);
	DeleteMesh(decoded);
	FreeSceneMesh(z.WorldCompanion[0][i]);
	z.WorldCompanion[0][i] = p;
}

} // namespace

// A file without the section succeeds with precalc false. Otherwise the records come in one of
// three ways: all in one block, each in its own block, or directly from the file. Each mesh read
// replaces the entry in WorldCompanion[0].
bool ReadPrecalc(ZEB& z, ZEBIn& in, bool& precalc, const char** why) {
	const ZEBFileHeader& h = z.Header;
	precalc = false;
	if (h.precalcVersion == 0) return true;
	const Kind kind = KindOf(h);
	const bool raw = h.rawBlocks != 0;
	const bool oneBlock = kind != RAW && h.worldObjectsVersion < 3;
	CDataReader r;
	int64_t count;
	if (oneBlock) {
		if (!in.block(r, raw)) return false;
		count = kind == PACKED ? r.readWord() : r.readInt();
		if (r.error) return in.fail();
	} else {
		// The count is taken as unsigned, so a stored -1 becomes 4294967295 and is refused by the
		// limit below.
		count = static_cast<uint32_t>(in.i32());
		if (in.failed) return false;
	}
	if (count > MAX_WORLD_OBJECTS) {
		*why = "precalc count out of range";
		return in.fail();
	}
	z.nWorldObjects = static_cast<int32_t>(count);
	precalc = true;
	// The tessellation length depends on the form; raw records are never tessellated and don't use
	// it.
	const float length = kind == PACKED ? 4.0f : 6.0f;
	for (int i = 0; i < count; i++) {
		CObject3D* o;
		if (oneBlock) {
			// The source is made anew for each object but the reader stays the same, so each
			// record starts where the last one ended.
			BlockSource s{r};
			o = ReadPrecalcRecord(s, h, kind, why);
		} else if (kind == RAW) {
			DirectSource s{in};
			o = ReadPrecalcRecord(s, h, kind, why);
		} else {
			if (!in.block(r, raw)) return false;
			BlockSource s{r};
			o = ReadPrecalcRecord(s, h, kind, why);
			r.clean();
		}
		if (!o) return in.fail();
		if (kind != RAW && z.tessellatedPrecalc) {
			Tessellate(z, i, o, length);
		} else {
			FreeSceneMesh(z.WorldCompanion[0][i]);
			z.WorldCompanion[0][i] = o;
		}
	}
	return true;
}

namespace {

// A missing mesh is written as a default-made one instead of being skipped, since the reader
// places records by their order and a gap would shift all later ones.
template <class S> void WritePrecalcRecord(S& s, const ZEBFileHeader& h, Kind kind, const CObject3D* o) {
	static const CObject3D empty;
	if (!o) o = &empty;
	const int pm = h.packMode;
	if (kind == PACKED && pm != 4) {
		s.u16(o->nVertices);
		s.u16(o->nFaces);
	} else {
		s.i32(o->nVertices);
		s.i32(o->nFaces);
	}
	WriteVec(s, o->Coo);
	WriteVec(s, o->Rot);
	// The box has to be complete and written before the first vertex: the steps are measured in
	// it, and the reader needs it to turn them back into positions.
	ZEBPackBox b;
	if (kind == PACKED) {
		for (int i = 0; i < o->nVertices; i++) b.Add(o->Vertices[i].Stok);
		WriteVec(s, b.min);
		WriteVec(s, b.max);
	}
	for (int i = 0; i < o->nVertices; i++) {
		const CVertex& v = o->Vertices[i];
		if (kind == PACKED) {
			s.u16(PackQuantise(v.Stok.x, b.min.x, b.max.x));
			s.u16(PackQuantise(v.Stok.y, b.min.y, b.max.y));
			s.u16(PackQuantise(v.Stok.z, b.min.z, b.max.z));
		} else {
			WriteVec(s, v.Stok);
		}
		s.f32(v.Map.x);
		s.f32(v.Map.y);
		s.f32(v.Map2.x);
		s.f32(v.Map2.y);
	}
	if (kind == PACKED) {
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			const int idx[3] = {f.i0, f.i1, f.i2};
			for (int k : idx)
				if (pm == 4)
					s.i32(k);
				else
					s.u16(k);
		}
		// The masks keep each field out of its neighbour's bits, so only values that fit come back
		// unchanged: a tag of 9 would be stored as 1.
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			const uint32_t a = (static_cast<uint32_t>(f.nT) & 2047) | (static_cast<uint32_t>(f.tag) & 7) << 11 |
			                   (static_cast<uint32_t>(f.drawMode) & 3) << 14 |
			                   (static_cast<uint32_t>(f.tag2) & 15) << 16;
			s.u24(a);
		}
		for (int i = 0; i < o->nFaces; i++) s.u24(static_cast<uint32_t>(o->Faces[i].nL) & 0xFFFFFF);
		for (int i = 0; i < o->nFaces; i++) s.u24(static_cast<uint32_t>(o->Faces[i].nL2) & 0xFFFFFF);
		return;
	}
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		s.i32(f.i0);
		s.i32(f.i1);
		s.i32(f.i2);
		s.i32(f.nT);
		s.i32(f.nL);
		s.i32(f.nL2);
		s.u8(f.drawMode);
		s.u8(f.tag2);
		// Padding that the reader skips; it keeps the face at 32 bytes.
		s.u16(0);
		s.i32(f.tag);
	}
}

} // namespace

// Must make the same choices from the header as ReadPrecalc, in the same order, as nothing in the
// section itself says which form it has.
void WritePrecalc(ZEB& z, ZEBOut& out, int flags) {
	const ZEBFileHeader& h = z.Header;
	if (h.precalcVersion == 0) return;
	const Kind kind = KindOf(h);
	const bool best = (flags & SAVE_BEST_COMPRESSION) != 0;
	const int n = z.nWorldObjects < 0 ? 0 : z.nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z.nWorldObjects;
	// With tessellated precalc the planar copy is saved, not the fine mesh, so a reload doesn't
	// tessellate what was already split. An entry without a precalc mesh falls back to the world
	// object itself.
	auto mesh = [&](int i) -> const CObject3D* {
		const CObject3D* m = z.tessellatedPrecalc ? z.WorldCompanion[1][i] : z.WorldCompanion[0][i];
		return m ? m : z.WorldObjects[i];
	};
	CDataContainer c;
	if (h.rawBlocks) c.setRaw();
	BlockSink bs{c};
	DirectSink ds{out};
	// The same test as oneBlock in the reader. Here the count goes inside the block, as 16 bits
	// when packed; in the other forms it stands before the records, outside any block.
	if (kind != RAW && h.worldObjectsVersion < 3) {
		if (kind == PACKED)
			c.storeWord(static_cast<unsigned short>(n));
		else
			c.storeInt(n);
		for (int i = 0; i < n; i++) WritePrecalcRecord(bs, h, kind, mesh(i));
		out.block(c, best);
		return;
	}
	out.i32(n);
	for (int i = 0; i < n; i++) {
		if (kind == RAW) {
			// The records the reader takes for this header: written directly.
			WritePrecalcRecord(ds, h, kind, mesh(i));
		} else {
			// One container serves all the objects in turn, which relies on out.block leaving it
			// empty for the next record.
			WritePrecalcRecord(bs, h, kind, mesh(i));
			out.block(c, best);
		}
	}
}
