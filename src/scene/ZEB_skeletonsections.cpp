// The skeleton and node-set sections and the morph-key and skinning sections of the scene file, read (every
// version) and written (the newest). Globals: none (MyFILEBuffer through the skeleton chunk reader). Main
// thread only.
//
// Every entry names a world object of the file's own list: an index outside it, a node count above 256, a child
// id outside the set, a key count of 0 or above 1,024 or a block shorter than its object refuses the file
// before anything is allocated for the entry.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "scene/Skeleton.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "storage/MyFile.h"

namespace {

// Chunk layout of each skeleton section version.
constexpr int CHUNK_LAYOUT[10] = {0, 0, 1001, 1001, 1002, 1003, 1003, 1004, 1005, 1006};

bool WorldIndex(const ZEB& z, int32_t i) {
	return i >= 0 && i < z.nWorldObjects && i < MAX_WORLD_OBJECTS && z.WorldObjects[i];
}

// Bytes the input has moved by since a mark (the chunk reader reads past the bounded input).
uint64_t Position(FILE* file) {
	if (MyFILEBuffer) return reinterpret_cast<uintptr_t>(MyFILEBuffer);
	const long at = file ? std::ftell(file) : -1;
	return at < 0 ? 0 : static_cast<uint64_t>(at);
}

} // namespace

// [SECTION] Skeletons

bool ReadSkeletons(ZEB& z, ZEBIn& in, const char** why) {
	const int v = z.Header.skeletonsVersion;
	if (v < 1 || v > 9) return true;
	for (;;) {
		const int32_t i = in.i32();
		if (in.failed) return false;
		if (i == -1) return true;
		if (!WorldIndex(z, i)) {
			*why = "skeleton of an object outside the world objects";
			return in.fail();
		}
		CObject3D* o = z.WorldObjects[i];
		if (v >= 6) {
			o->skeletonFactor = in.i32();
			o->boneTextureSlot = static_cast<short>(in.i32()); // its low 16 bits are all the faces take
		}
		if (in.failed) return false;
		CTree* tree = new (std::nothrow) CTree;
		if (!tree) return in.fail();
		tree->ResetFlags();
		// The chunk reader takes its bytes from the same file or image; what it took leaves the bounded input.
		const uint64_t before = Position(in.file);
		tree->Load(in.file, CHUNK_LAYOUT[v]);
		const uint64_t taken = Position(in.file) - before;
		if (tree->failed || taken > in.left) {
			tree->Free();
			delete tree;
			*why = "skeleton chunk not readable";
			return in.fail();
		}
		in.left -= taken;
		if (z.Trees[i]) {
			z.Trees[i]->Free();
			delete z.Trees[i];
		}
		z.Trees[i] = tree;
	}
}

int SkeletonsVersionForSave(const ZEB& z, int flags) {
	if (flags & SAVE_NO_GEOMETRY) return 0;
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (z.WorldObjects[i] && z.Trees[i]) return 9;
	return 0;
}

void WriteSkeletons(ZEB& z, ZEBOut& out) {
	if (z.Header.skeletonsVersion == 0) return;
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z.WorldObjects[i];
		CTree* t = z.Trees[i];
		if (!o || !t) continue;
		if (!t->ValidZeb()) {
			// The chunk cannot hold this tree: the object is saved without it, and the scene says so.
			z.SaveError = 1;
			if (LOGING) {
				char line[96];
				std::snprintf(line, sizeof(line), "SCENE: [%d] skeleton too large for the file, left out", i);
				EngineLog(line);
			}
			continue;
		}
		out.i32(i);
		out.i32(o->skeletonFactor);
		out.i32(o->boneTextureSlot);
		if (std::fflush(out.file) != 0) out.failed = true;
		t->Save(out.file);
		if (std::ferror(out.file)) out.failed = true;
	}
	out.i32(-1);
}

// [SECTION] Node sets

bool ReadNodeSets(ZEB& z, ZEBIn& in, const char** why) {
	if (!z.Header.nodeSetsPresent) return true;
	for (;;) {
		const int32_t i = in.i32();
		if (in.failed) return false;
		if (i == -1) return true;
		const int16_t q = static_cast<int16_t>(in.i32() & 0xFFFF);
		if (in.failed) return false;
		if (!WorldIndex(z, i) || q < 0 || q > MAX_TREE_NODES) {
			*why = !WorldIndex(z, i) ? "node set of an object outside the world objects" : "node count out of range";
			return in.fail();
		}
		// Each node record holds at least its pivot and its child count.
		if (!in.fits(static_cast<uint64_t>(q) * 16)) return in.fail();
		ZEBFREENODEARRAY(z.NodeArrays[i]);
		if (i >= z.NodeRowsEnd) z.NodeRowsEnd = i + 1;
		z.nNodes[i] = q;
		CNode** nodes = z.NodeArrays[i];
		for (int k = 0; k < q; k++) nodes[k] = new CNode(nullptr, k);
		for (int k = 0; k < q; k++) {
			const float x = in.f32(), y = in.f32(), zz = in.f32();
			nodes[k]->SetPivot(x, y, zz);
			const int32_t m = in.i32();
			if (in.failed || m < 0 || !in.fits(static_cast<uint64_t>(m) * 4)) {
				*why = "node record cut short";
				return in.fail();
			}
			for (int c = 0; c < m; c++) {
				const int32_t d = in.i32();
				if (d < 0 || d >= q) {
					*why = "node child id outside the set";
					return in.fail();
				}
				nodes[k]->Add(nodes[d]); // a child listed twice is linked once
			}
		}
		if (in.failed) return false;
	}
}

bool HasNodeSets(const ZEB& z) {
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (z.WorldObjects[i] && z.nNodes[i] > 0) return true;
	return false;
}

void WriteNodeSets(ZEB& z, ZEBOut& out) {
	if (!z.Header.nodeSetsPresent) return;
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		const int q = z.nNodes[i] > MAX_TREE_NODES ? MAX_TREE_NODES : z.nNodes[i];
		if (!z.WorldObjects[i] || q <= 0) continue;
		out.i32(i);
		out.i32(q);
		for (int k = 0; k < q; k++) {
			const CNode* n = z.NodeArrays[i][k];
			if (!n) {
				for (int w = 0; w < 4; w++) out.i32(0);
				continue;
			}
			out.f32(n->pivot.x);
			out.f32(n->pivot.y);
			out.f32(n->pivot.z);
			int m = 0;
			for (int c = 0; c < n->nbChildren && c < NODE_CHILDREN; c++)
				if (n->children[c]) m++;
			out.i32(m);
			for (int c = 0; c < n->nbChildren && c < NODE_CHILDREN; c++)
				if (n->children[c]) out.i32(n->children[c]->id);
		}
	}
	out.i32(-1);
}

// [SECTION] Morph keys and skinning

namespace {

// One morph-key entry of object o from the block; false (o unchanged) when it does not fit.
bool ReadKeys(CObject3D* o, CDataReader& r, const char** why) {
	BlockSource s{r};
	s.i32(); // the stored vertex count is not used
	const int32_t k = s.i32();
	const int n = o->nVertices;
	if (s.failed() || k <= 0 || k > MAX_KEYS || static_cast<uint64_t>(k) * n * 12 > s.left()) {
		*why = "morph-key count out of range";
		return false;
	}
	for (int j = 0; j < o->nKeys && j < MAX_KEYS; j++) {
		delete[] o->Keys[j];
		o->Keys[j] = nullptr;
	}
	o->nKeys = 0;
	for (int j = 0; j < k; j++) {
		o->Keys[j] = new CShortVertex[static_cast<size_t>(n > 0 ? n : 1)]();
		o->nKeys = j + 1;
		for (int v = 0; v < n; v++) o->Keys[j][v].Stok = ReadVec(s);
	}
	for (int j = 0; j < k; j++) {
		for (int v = 0; v < n; v++) o->Vertices[v].Stok = o->Keys[j][v].Stok;
		o->CalculateNormals(-1);
		for (int v = 0; v < n; v++) o->Keys[j][v].Norm = o->Vertices[v].Norm;
	}
	for (int v = 0; v < n; v++) o->Vertices[v].Stok = o->Keys[0][v].Stok;
	o->CalculateNormals(-1);
	return true;
}

bool ReadBones(CObject3D* o, CDataReader& r, int version, const char** why) {
	BlockSource s{r};
	s.i32();
	const int n = o->nVertices;
	if (s.failed() || static_cast<uint64_t>(n) * 32 > s.left()) {
		*why = "skinning block shorter than its object";
		return false;
	}
	for (int v = 0; v < n; v++) {
		CVertex& x = o->Vertices[v];
		for (uint16_t& b : x.Index) {
			const uint32_t low = static_cast<uint32_t>(s.i32()) & 0xFF;
			b = static_cast<uint16_t>(version == 1 ? low >> 2 : low);
		}
		for (float& w : x.Weight) w = s.f32();
	}
	return true;
}

// The entries of one of the two per-object sections in its layout.
template <class F> bool ReadEntries(ZEB& z, ZEBIn& in, bool morph, F entry, const char** why) {
	const bool raw = z.Header.rawBlocks != 0;
	if (z.Header.worldObjectsVersion <= 2) {
		CDataReader r;
		if (!in.block(r, raw)) return false;
		if (morph && z.nWorldObjects <= 0) return true; // consumed, nothing to fill
		for (;;) {
			const int32_t i = r.readInt();
			if (r.error) {
				*why = "entry list cut short";
				return in.fail();
			}
			if (i == -1) return true;
			if (!WorldIndex(z, i)) {
				*why = "entry of an object outside the world objects";
				return in.fail();
			}
			if (!entry(z.WorldObjects[i], r)) return in.fail();
		}
	}
	for (;;) {
		const int32_t i = in.i32();
		if (in.failed) return false;
		if (i == -1) return true;
		if (!WorldIndex(z, i)) {
			*why = "entry of an object outside the world objects";
			return in.fail();
		}
		CDataReader r;
		if (!in.block(r, raw)) return false;
		if (!entry(z.WorldObjects[i], r)) return in.fail();
	}
}

bool Skinned(const ZEB& z, int i) {
	return z.WorldObjects[i] && (z.Trees[i] || z.nNodes[i] > 0);
}

} // namespace

bool ReadMorphKeys(ZEB& z, ZEBIn& in, const char** why) {
	if (!z.Header.morphKeysPresent) return true;
	return ReadEntries(
	    z, in, true, [&](CObject3D* o, CDataReader& r) { return ReadKeys(o, r, why); }, why);
}

bool ReadSkinning(ZEB& z, ZEBIn& in, const char** why) {
	const int s = z.Header.skinningVersion;
	if (s == 0) return true;
	return ReadEntries(
	    z, in, false, [&](CObject3D* o, CDataReader& r) { return ReadBones(o, r, s, why); }, why);
}

bool HasMorphKeys(const ZEB& z) {
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (z.WorldObjects[i] && z.WorldObjects[i]->nKeys > 0) return true;
	return false;
}

bool HasSkinning(const ZEB& z) {
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (Skinned(z, i)) return true;
	return false;
}

namespace {

template <class F> void WriteEntries(ZEB& z, ZEBOut& out, int flags, bool (*take)(const ZEB&, int), F fill) {
	const bool best = (flags & SAVE_BEST_COMPRESSION) != 0;
	CDataContainer c;
	if (z.Header.rawBlocks) c.setRaw();
	const bool one = z.Header.worldObjectsVersion <= 2;
	for (int i = 0; i < z.nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		if (!take(z, i)) continue;
		if (one) {
			c.storeInt(i);
		} else {
			out.i32(i);
		}
		fill(*z.WorldObjects[i], c);
		if (!one) out.block(c, best);
	}
	if (one) {
		c.storeInt(-1);
		out.block(c, best);
	} else {
		out.i32(-1);
	}
}

bool Keyed(const ZEB& z, int i) {
	return z.WorldObjects[i] && z.WorldObjects[i]->nKeys > 0;
}

} // namespace

void WriteMorphKeys(ZEB& z, ZEBOut& out, int flags) {
	if (!z.Header.morphKeysPresent) return;
	WriteEntries(z, out, flags, Keyed, [](const CObject3D& o, CDataContainer& c) {
		const int k = o.nKeys > MAX_KEYS ? MAX_KEYS : o.nKeys;
		c.storeInt(o.nVertices);
		c.storeInt(k);
		for (int j = 0; j < k; j++)
			for (int v = 0; v < o.nVertices; v++) {
				const CVector p = o.Keys[j] ? o.Keys[j][v].Stok : CVector{};
				c.storeFloat(p.x);
				c.storeFloat(p.y);
				c.storeFloat(p.z);
			}
	});
}

void WriteSkinning(ZEB& z, ZEBOut& out, int flags) {
	if (z.Header.skinningVersion == 0) return;
	WriteEntries(z, out, flags, Skinned, [](const CObject3D& o, CDataContainer& c) {
		c.storeInt(o.nVertices);
		for (int v = 0; v < o.nVertices; v++) {
			for (uint16_t b : o.Vertices[v].Index) c.storeInt(b);
			for (float w : o.Vertices[v].Weight) c.storeFloat(w);
		}
	});
}
