// The added-object section (records in the plain, PACK!, PACK32! and unpacked raw forms, in their framings, with
// tag strings, anchor records and morph keys) and the added-object mesh section (the second meshes), read and
// written. Globals: none. Main thread only.
//
// A record's head (up to its anchor list) is read into locals; its counts are then checked against the form's
// limits and against the bytes its block or the input still holds, and only then is anything allocated. The
// anchors of a record are stored only once the whole record was read.
#include <algorithm>
#include <cstring>
#include <new> // std::nothrow: a mesh that cannot be had refuses the file
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "scene/ZEBPack.h"

namespace {

// Three vectors of three 4-byte floats, 36 bytes, which equals the size of Anchor::v. Keep copies
// this many bytes out of it and WriteAdded writes the same number.
constexpr int ANCHOR_BYTES = 36;      // three vectors
// Counting the NUL, at most 4095 characters are left for the text.
constexpr size_t RAW_TEXT_MAX = 4096; // with its NUL
constexpr size_t BLOCK_TEXT_MAX = 2048;

struct Anchor {
	// 0 to 3, checked by ReadHead, since Keep uses it as an index into AddedWork.
	int slot;
	float v[9];
};

// What comes before the vertex data of a record.
struct Head {
	// Zero-filled because the packed forms read 64 of the 128 bytes and the whole array is later
	// copied into the mesh.
	char name[128] = {};
	// Stands when the header says that records carry no flags. It passes the test (Flags & 3) ==
	// 2, by which the added-object drawing admits an object to the day light.
	int lightingFlags = 2;
	int64_t nv = 0, nf = 0;
	int group = 0;
	CVector position, rotation;
	int objectType = 0;
	int64_t keys = 0;
	unsigned char second = 0;
	// Tells an empty text that should be kept from no text at all; ReadAdded allocates a tag
	// string when this is set.
	bool hasText = false;
	std::string text;
	std::vector<Anchor> anchors;
};

bool Packed(ZEBForm f) {
	return f == ZEB_PACK16 || f == ZEB_PACK32;
}

// Bytes the vertex and face data of a record take.
uint64_t BodyBytes(const ZEBFileHeader& h, ZEBForm form, const Head& d) {
	// The casts assume counts that are not negative, so ReadHead rejects negative ones before it
	// calls this. Sizes are computed in 64 bits because the counts may come from 32-bit fields.
	const uint64_t nv = static_cast<uint64_t>(d.nv), nf = static_cast<uint64_t>(d.nf);
	const uint64_t k = static_cast<uint64_t>(d.keys);
	uint64_t vertices, face;
	if (form == ZEB_RAW) {
		// In the raw form each key carries its own texture coordinates, 8 bytes beside 12 for the
		// position. Four vertices with two keys take 2 * 4 * 20 = 160 bytes.
		vertices = k > 0 ? k * nv * 20 : nv * 20;
		face = 16;
	} else {
		const bool packed = Packed(form);
		// Coordinates are stored once, then each key follows; a packed key is a 24-byte box plus 6
		// bytes a vertex. Ten vertices and two keys take 80 + 2 * (24 + 60) = 248 bytes packed, or
		// 80 + 2 * 120 = 320 plain.
		if (k > 0)
			vertices = nv * 8 + k * (packed ? 24 + nv * 6 : nv * 12);
		else
			vertices = packed ? 24 + nv * 14 : nv * 20;
		// Three indices plus one texture number: 8 bytes in the 16-bit packed form, 14 in the
		// 32-bit packed form and 16 in the plain one. The two optional fields are added below.
		face = (form == ZEB_PACK16 ? 6 : 12) + (packed ? 2 : 4);
		if (h.addedObjectFlagByte && d.second) face += packed ? 2 : 4;
		if (h.addedObjectFlagByte == 2) face += 1;
	}
	return vertices + nf * face;
}

template <class S> bool ReadHead(S& s, const ZEBFileHeader& h, ZEBForm form, Head& d, const char** why) {
	const bool packed = Packed(form);
	s.bytes(d.name, packed ? 64 : 128);
	// A name that fills all 128 bytes in the file has no terminator of its own.
	d.name[127] = 0;
	if (h.addedObjectExtraInt) d.lightingFlags = s.i32();
	// This form holds counts up to 65535 and cannot give a negative one; the others read signed
	// 32-bit values, which is why the sign is tested further down.
	if (form == ZEB_PACK16) {
		d.nv = s.u16();
		d.nf = s.u16();
	} else {
		d.nv = s.i32();
		d.nf = s.i32();
	}
	if (form != ZEB_RAW && h.settingsVersion >= 2) d.group = s.i32();
	d.position = ReadVec(s);
	d.rotation = ReadVec(s);
	if (packed) {
		d.objectType = s.u16();
		d.keys = s.u16();
	} else {
		d.objectType = s.i32();
		d.keys = s.i32();
	}
	// Any nonzero byte becomes 1. The size check and the face loop both depend on it.
	if (form != ZEB_RAW && h.addedObjectFlagByte) d.second = s.u8() ? 1 : 0;
	if (h.addedObjectNames) {
		if (!ReadText(s, d.text, form == ZEB_RAW ? RAW_TEXT_MAX : BLOCK_TEXT_MAX)) {
			*why = "added-object tag string without its end";
			return false;
		}
		// The compressed forms keep an empty text; the raw form reads it as none.
		d.hasText = form != ZEB_RAW || !d.text.empty();
		for (;;) {
			const int32_t k = s.i32();
			// The failure test comes before the value is looked at, so a record that ends inside
			// the list leaves the loop and is reported as cut short, not as a bad slot.
			if (s.failed()) break;
			if (k == -1) break;
			if (k < 0 || k > 3) {
				*why = "added-object anchor slot out of range";
				return false;
			}
			Anchor a{k, {}};
			for (float& f : a.v) f = s.f32();
			d.anchors.push_back(a);
		}
	}
	if (s.failed()) {
		*why = "added-object record cut short";
		return false;
	}
	if (d.nv < 0 || d.nf < 0) {
		*why = "added-object record counts out of range";
		return false;
	}
	// Keeps the key count within the mesh's Keys array, which ReadAdded fills by index.
	if (d.keys < 0 || d.keys > MAX_KEYS) {
		*why = "added-object morph-key count out of range";
		return false;
	}
	// Done last, once the counts are known to be in range. A small file that claims millions of
	// vertices is refused here, before ReadAdded allocates for them.
	if (BodyBytes(h, form, d) > s.left()) {
		*why = "added-object record counts out of range";
		return false;
	}
	return true;
}

template <class S> CVector ReadPacked(S& s, const ZEBPackBox& box) {
	// Read in a statement of their own because the order in which function arguments are evaluated
	// is not fixed in C++; reads placed inside the Init call could swap the axes.
	const uint16_t qx = s.u16(), qy = s.u16(), qz = s.u16();
	CVector v;
	v.Init(PackRebuild(qx, box.min.x, box.max.x), PackRebuild(qy, box.min.y, box.max.y),
	       PackRebuild(qz, box.min.z, box.max.z));
	return v;
}

// One record into a new mesh, its anchors into anchors; null (nothing kept) when it does not fit.
template <class S>
CObject3D* ReadAdded(S& s, const ZEBFileHeader& h, ZEBForm form, std::vector<Anchor>& anchors, const char** why) {
	Head d;
	// On failure nothing has been allocated yet and anchors still holds what the caller passed in.
	if (!ReadHead(s, h, form, d, why)) return nullptr;
	CObject3D* o = new (std::nothrow) CObject3D;
	if (!o) return nullptr;
	std::memcpy(o->Name, d.name, sizeof(d.name));
	o->Init(static_cast<int>(d.nv), static_cast<int>(d.nf));
	o->Flags = d.lightingFlags;
	o->group = d.group;
	o->Coo = d.position;
	o->Rot = d.rotation;
	o->Status = d.objectType;
	o->hasSecondTexture = d.second;
	if (d.hasText) {
		o->tagString = new char[d.text.size() + 1];
		std::memcpy(o->tagString, d.text.c_str(), d.text.size() + 1);
	}
	const int nv = o->nVertices;
	const int nk = static_cast<int>(d.keys);
	const bool packed = Packed(form);
	// At least one element is allocated even for a mesh without vertices. nKeys grows together
	// with the array, so it does not count a key that has no storage.
	for (int k = 0; k < nk; k++) {
		o->Keys[k] = new CShortVertex[static_cast<size_t>(nv > 0 ? nv : 1)]();
		o->nKeys = k + 1;
	}
	if (nk > 0) {
		if (form != ZEB_RAW)
			for (int i = 0; i < nv; i++) {
				// Two declarators in one declaration are evaluated in order, so u is read before
				// w.
				const float u = s.f32(), w = s.f32();
				o->Vertices[i].Map.x = u;
				o->Vertices[i].Map.y = w;
			}
		for (int k = 0; k < nk; k++) {
			CShortVertex* key = o->Keys[k];
			if (form == ZEB_RAW)
				// every key repeats the coordinates; the last copy is kept
				for (int i = 0; i < nv; i++) {
					const float u = s.f32(), w = s.f32();
					o->Vertices[i].Map.x = u;
					o->Vertices[i].Map.y = w;
				}
			ZEBPackBox box;
			if (packed) {
				box.min = ReadVec(s);
				box.max = ReadVec(s);
			}
			for (int i = 0; i < nv; i++) key[i].Stok = packed ? ReadPacked(s, box) : ReadVec(s);
		}
		// A keyed record has no separate base positions; the vertices start in the shape of key 0.
		for (int i = 0; i < nv; i++) o->Vertices[i].Stok = o->Keys[0][i].Stok;
	} else {
		ZEBPackBox box;
		if (packed) {
			box.min = ReadVec(s);
			box.max = ReadVec(s);
		}
		// Without keys, position and coordinates alternate vertex by vertex, unlike the keyed
		// layout, where the two are stored in separate runs.
		for (int i = 0; i < nv; i++) {
			CVertex& v = o->Vertices[i];
			v.Stok = packed ? ReadPacked(s, box) : ReadVec(s);
			const float u = s.f32(), w = s.f32();
			v.Map.x = u;
			v.Map.y = w;
		}
	}
	// A bad index sets the flag and reading goes on; the mesh is thrown away once, after the loop,
	// together with the check for a short record.
	bool indicesOk = true;
	const bool second = h.addedObjectFlagByte && o->hasSecondTexture;
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		int idx[3];
		for (int& k : idx) k = form == ZEB_PACK16 ? s.u16() : s.i32();
		// With 3 vertices the indices 0 to 2 are accepted. A record without vertices can therefore
		// have no faces.
		for (int k : idx)
			if (k < 0 || k >= nv) indicesOk = false;
		f.Init(idx[0], idx[1], idx[2]);
		if (form == ZEB_RAW) {
			f.nT = static_cast<short>(s.u16());
			f.nT2 = static_cast<short>(s.u16());
		} else {
			// Narrowed to 16 bits even when the file holds 32. A number such as 40000 is kept as
			// -25536 and comes back when the field is cast to uint16_t, as the texture searches of
			// the scene do.
			f.nT = static_cast<short>(packed ? s.u16() : s.i32());
			f.nT2 = second ? static_cast<short>(packed ? s.u16() : s.i32()) : 0;
			f.drawMode = h.addedObjectFlagByte == 2 ? s.u8() : 0;
		}
		f.tag = 0;
		f.auxIndex = 0;
	}
	// A short record with a bad index as well is reported as the index error.
	if (s.failed() || !indicesOk) {
		*why = indicesOk ? "added-object record cut short" : "added-object face index out of range";
		DeleteMesh(o);
		return nullptr;
	}
	// Replaces the caller's list as a whole, so no anchor of the previous record is left in it.
	anchors = std::move(d.anchors);
	return o;
}

bool Keep(ZEB& z, CObject3D* o, const std::vector<Anchor>& anchors, unsigned flags) {
	// Does not check for room: ReadAddedObjects starts from 0 and has limited the count to
	// MAX_WORLD_OBJECTS.
	const int i = z.nAddedObjects;
	z.AddedObjects[i] = o;
	z.nAddedObjects = i + 1;
	for (const Anchor& a : anchors) {
		// Taken by reference to the table entry. A slot named twice in one record, or still filled
		// from earlier, has its old buffer freed and keeps the last one.
		unsigned char*& slot = z.AddedWork[i][a.slot];
		delete[] slot;
		slot = new unsigned char[ANCHOR_BYTES];
		std::memcpy(slot, a.v, ANCHOR_BYTES);
	}
	if (!(flags & LOAD_STOP_EARLY)) z.StatusIT(o);
	return true;
}

} // namespace

bool ReadAddedObjects(ZEB& z, ZEBIn& in, unsigned flags, const char** why) {
	const ZEBFileHeader& h = z.Header;
	const int a = h.addedObjectsVersion;
	if (a <= 0) return true;
	const ZEBForm form = ZEBFormOf(h.packMode, h.recordStorage);
	const bool raw = h.rawBlocks != 0;
	// In version 1 of the compressed forms the count and all the records share one block; later
	// versions give each record a block of its own. The raw form has no blocks.
	const bool oneBlock = form != ZEB_RAW && a == 1;
	// Keep appends at this count, so it has to be zero before the first record.
	z.nAddedObjects = 0;
	CDataReader r;
	int64_t count;
	if (!ReadListCount(in, h, oneBlock, r, count)) return false;
	// Checked before the loop because the object tables have MAX_WORLD_OBJECTS rows.
	if (count < 0 || count > MAX_WORLD_OBJECTS) {
		*why = "added-object count out of range";
		return in.fail();
	}
	std::vector<Anchor> anchors;
	for (int64_t i = 0; i < count; i++) {
		CObject3D* o;
		if (oneBlock) {
			BlockSource s{r};
			o = ReadAdded(s, h, form, anchors, why);
		} else if (form == ZEB_RAW) {
			DirectSource s{in};
			o = ReadAdded(s, h, form, anchors, why);
		} else {
			if (!in.block(r, raw)) return false;
			BlockSource s{r};
			o = ReadAdded(s, h, form, anchors, why);
			// The reader is reused for the next record's block, so it is emptied on success and
			// failure alike.
			r.clean();
		}
		// Objects stored before the failing record stay in the table and in the count.
		if (!o) return in.fail();
		Keep(z, o, anchors, flags);
	}
	return true;
}

namespace {

template <class S>
void WriteAdded(S& s, const ZEBFileHeader& h, ZEBForm form, const CObject3D& o, unsigned char* const anchors[4]) {
	// The order and width of each field below must match ReadHead and ReadAdded, and the sizes
	// must match BodyBytes; a change in one needs the same change in the others.
	const bool packed = Packed(form);
	s.bytes(o.Name, packed ? 64 : 128);
	if (h.addedObjectExtraInt) s.i32(o.Flags);
	if (form == ZEB_PACK16) {
		s.u16(o.nVertices);
		s.u16(o.nFaces);
	} else {
		s.i32(o.nVertices);
		s.i32(o.nFaces);
	}
	if (form != ZEB_RAW && h.settingsVersion >= 2) s.i32(o.group);
	WriteVec(s, o.Coo);
	WriteVec(s, o.Rot);
	// The clamped number is both written and used as the loop bound below, so the count in the
	// file agrees with the keys that follow it.
	const int nk = o.nKeys < 0 ? 0 : o.nKeys > MAX_KEYS ? MAX_KEYS : o.nKeys;
	if (packed) {
		s.u16(o.Status);
		s.u16(nk);
	} else {
		s.i32(o.Status);
		s.i32(nk);
	}
	if (form != ZEB_RAW && h.addedObjectFlagByte) s.u8(o.hasSecondTexture ? 1 : 0);
	if (h.addedObjectNames) {
		// A missing text is written as an empty one, so in the compressed forms it is read back as
		// an empty string and not as null.
		const char* t = o.tagString ? o.tagString : "";
		// the reader's limit, NUL included
		const size_t max = (form == ZEB_RAW ? RAW_TEXT_MAX : BLOCK_TEXT_MAX) - 1;
		// A longer text is cut to 4095 characters in the raw form and 2047 in the others;
		// otherwise the reader would reject the file.
		const size_t n = std::min(std::strlen(t), max);
		s.bytes(t, static_cast<int>(n));
		s.u8(0);
		// Empty slots are left out, so each anchor is preceded by its slot number and the list
		// needs the closing -1 even when it has no entry.
		for (int k = 0; k < 4; k++) {
			if (!anchors[k]) continue;
			s.i32(k);
			s.bytes(anchors[k], ANCHOR_BYTES);
		}
		s.i32(-1);
	}
	const int nv = o.nVertices;
	auto quantised = [&](const CVector& p, const ZEBPackBox& box) {
		s.u16(PackQuantise(p.x, box.min.x, box.max.x));
		s.u16(PackQuantise(p.y, box.min.y, box.max.y));
		s.u16(PackQuantise(p.z, box.min.z, box.max.z));
	};
	// With keys, the positions in Vertices are not written, since the reader rebuilds them from
	// key 0.
	if (nk > 0) {
		if (form != ZEB_RAW)
			for (int i = 0; i < nv; i++) {
				s.f32(o.Vertices[i].Map.x);
				s.f32(o.Vertices[i].Map.y);
			}
		for (int k = 0; k < nk; k++) {
			const CShortVertex* key = o.Keys[k];
			if (form == ZEB_RAW)
				for (int i = 0; i < nv; i++) {
					s.f32(o.Vertices[i].Map.x);
					s.f32(o.Vertices[i].Map.y);
				}
			ZEBPackBox box;
			if (packed) {
				// A loop of its own: the box must cover all vertices of the key before the first
				// one is quantised, and the reader needs it ahead of them. Each key has its own
				// box.
				for (int i = 0; i < nv; i++) box.Add(key[i].Stok);
				WriteVec(s, box.min);
				WriteVec(s, box.max);
			}
			for (int i = 0; i < nv; i++)
				if (packed)
					quantised(key[i].Stok, box);
				else
					WriteVec(s, key[i].Stok);
		}
	} else {
		ZEBPackBox box;
		if (packed) {
			for (int i = 0; i < nv; i++) box.Add(o.Vertices[i].Stok);
			WriteVec(s, box.min);
			WriteVec(s, box.max);
		}
		for (int i = 0; i < nv; i++) {
			if (packed)
				quantised(o.Vertices[i].Stok, box);
			else
				WriteVec(s, o.Vertices[i].Stok);
			s.f32(o.Vertices[i].Map.x);
			s.f32(o.Vertices[i].Map.y);
		}
	}
	// The same condition as in the reader. If the header has no flag byte, the second texture
	// numbers are dropped even when the mesh has them.
	const bool second = h.addedObjectFlagByte && o.hasSecondTexture;
	for (int i = 0; i < o.nFaces; i++) {
		const CFace& f = o.Faces[i];
		const int idx[3] = {f.i0, f.i1, f.i2};
		for (int k : idx)
			if (form == ZEB_PACK16)
				s.u16(k);
			else
				s.i32(k);
		if (form == ZEB_RAW) {
			s.u16(f.nT);
			s.u16(f.nT2);
		} else {
			if (packed)
				s.u16(f.nT);
			else
				s.i32(f.nT);
			if (second) {
				if (packed)
					s.u16(f.nT2);
				else
					s.i32(f.nT2);
			}
			if (h.addedObjectFlagByte == 2) s.u8(f.drawMode);
		}
	}
}

} // namespace

void WriteAddedObjects(ZEB& z, ZEBOut& out, int flags) {
	const ZEBFileHeader& h = z.Header;
	const int a = h.addedObjectsVersion;
	if (a == 0) return;
	const ZEBForm form = ZEBFormOf(h.packMode, h.recordStorage);
	const bool best = (flags & SAVE_BEST_COMPRESSION) != 0;
	const int n = AddedCountForSave(z);
	int count = 0; // an empty entry is not written, so the count says what follows
	for (int i = 0; i < n; i++)
		if (z.AddedObjects[i]) count++;
	// One container serves all the records, each handed over as a block before the next is filled.
	CDataContainer c;
	if (h.rawBlocks) c.setRaw();
	BlockSink bs{c};
	DirectSink ds{out};
	if (form != ZEB_RAW && a == 1) {
		// Inside the single block the count is an int in the plain form and a 16-bit word in the
		// packed ones. In the other layouts it stands outside the blocks as 32 bits.
		if (form == ZEB_PLAIN)
			c.storeInt(count);
		else
			c.storeWord(static_cast<unsigned short>(count));
		for (int i = 0; i < n; i++)
			if (z.AddedObjects[i]) WriteAdded(bs, h, form, *z.AddedObjects[i], z.AddedWork[i]);
		out.block(c, best);
		return;
	}
	out.i32(count);
	for (int i = 0; i < n; i++) {
		if (!z.AddedObjects[i]) continue;
		if (form == ZEB_RAW) {
			WriteAdded(ds, h, form, *z.AddedObjects[i], z.AddedWork[i]);
		} else {
			WriteAdded(bs, h, form, *z.AddedObjects[i], z.AddedWork[i]);
			out.block(c, best);
		}
	}
}

int AddedCountForSave(const ZEB& z) {
	// A negative count becomes 0 and a larger one MAX_WORLD_OBJECTS, so save loops can index the
	// tables without a check of their own.
	return z.nAddedObjects < 0 ? 0 : z.nAddedObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z.nAddedObjects;
}

// [SECTION] Added-object meshes

bool ReadAddedMeshes(ZEB& z, ZEBIn& in, const char** why) {
	if (!z.Header.addedMeshesPresent) return true;
	const bool raw = z.Header.rawBlocks != 0;
	for (;;) {
		const int32_t i = in.i32();
		// Tested before the end mark, so that a list that breaks off is not taken for a finished
		// one.
		if (in.failed) return false;
		if (i == -1) return true;
		const bool outside = i < 0 || i >= z.nAddedObjects || !z.AddedObjects[i];
		// A save without geometry writes these meshes but not the objects: they are read past, not refused.
		if (outside && z.Header.addedObjectsVersion > 0) {
			*why = "added-object mesh index outside the added objects";
			return in.fail();
		}
		CDataReader r;
		// Read even for an index that will be skipped, because this is what moves the input on to
		// the next index.
		if (!in.block(r, raw)) return false;
		if (outside) continue;
		BlockSource s{r};
		const int64_t nv = s.i32(), nf = s.i32();
		const bool second = s.u8() != 0;
		// Three indices, one texture number and a draw-mode byte make 17; a second texture number
		// adds 4. Three vertices and one face without it need 60 + 17 = 77 bytes.
		const uint64_t face = second ? 21 : 17;
		if (s.failed() || nv < 0 || nf < 0 ||
		    static_cast<uint64_t>(nv) * 20 + static_cast<uint64_t>(nf) * face > s.left()) {
			*why = "added-object mesh counts out of range";
			return in.fail();
		}
		CObject3D* m = new (std::nothrow) CObject3D;
		if (!m) return in.fail();
		m->Init(static_cast<int>(nv), static_cast<int>(nf));
		for (int v = 0; v < m->nVertices; v++) {
			m->Vertices[v].Stok = ReadVec(s);
			const float u = s.f32(), w = s.f32();
			m->Vertices[v].Map.x = u;
			m->Vertices[v].Map.y = w;
		}
		bool indicesOk = true;
		for (int f = 0; f < m->nFaces; f++) {
			CFace& face = m->Faces[f];
			int idx[3];
			for (int& k : idx) {
				k = s.i32();
				if (k < 0 || k >= m->nVertices) indicesOk = false;
			}
			face.Init(idx[0], idx[1], idx[2]);
			face.nT = static_cast<short>(s.i32());
			face.nT2 = second ? static_cast<short>(s.i32()) : 0;
			face.drawMode = s.u8();
		}
		// Leaves the object's present second mesh as it was, since the old one is deleted only
		// after the new one has passed.
		if (s.failed() || !indicesOk) {
			*why = indicesOk ? "added-object mesh cut short" : "added-object mesh face index out of range";
			DeleteMesh(m);
			return in.fail();
		}
		m->SetFaces();
		m->CalculateNormals(-1);
		CObject3D* o = z.AddedObjects[i];
		DeleteMesh(o->ObjAdded); // an index given twice keeps its last mesh
		o->ObjAdded = m;
	}
}

bool HasAddedMeshes(const ZEB& z) {
	const int n = AddedCountForSave(z);
	for (int i = 0; i < n; i++)
		if (z.AddedObjects[i] && z.AddedObjects[i]->ObjAdded) return true;
	return false;
}

void WriteAddedMeshes(ZEB& z, ZEBOut& out, int flags) {
	if (!z.Header.addedMeshesPresent) return;
	const int n = AddedCountForSave(z);
	CDataContainer c;
	if (z.Header.rawBlocks) c.setRaw();
	// The index is the object's place in the list as written, where empty entries are left out.
	int written = 0;
	for (int i = 0; i < n; i++) {
		const CObject3D* o = z.AddedObjects[i];
		if (!o) continue;
		// Counted before the test for a mesh, so objects without one still take a number. In a
		// table of an object, a gap and another object, the last gets index 1, its row when the
		// file is loaded.
		const int index = written++;
		const CObject3D* m = o->ObjAdded;
		if (!m) continue;
		out.i32(index);
		// Taken from the object, not from its second mesh, and stored in the block so that the
		// reader knows the face size.
		const bool second = o->hasSecondTexture != 0;
		c.storeInt(m->nVertices);
		c.storeInt(m->nFaces);
		c.storeChar(second ? 1 : 0);
		for (int v = 0; v < m->nVertices; v++) {
			const CVertex& x = m->Vertices[v];
			c.storeFloat(x.Stok.x);
			c.storeFloat(x.Stok.y);
			c.storeFloat(x.Stok.z);
			c.storeFloat(x.Map.x);
			c.storeFloat(x.Map.y);
		}
		for (int f = 0; f < m->nFaces; f++) {
			const CFace& face = m->Faces[f];
			c.storeInt(face.i0);
			c.storeInt(face.i1);
			c.storeInt(face.i2);
			c.storeInt(face.nT);
			if (second) c.storeInt(face.nT2);
			c.storeChar(static_cast<char>(face.drawMode));
		}
		out.block(c, (flags & SAVE_BEST_COMPRESSION) != 0);
	}
	// Written even when no object has a second mesh, as the reader looks for it whenever the
	// header announces this section.
	out.i32(-1);
}
