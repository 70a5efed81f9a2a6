// Midpoint subdivision of CObject3D: every face into four (Tesselate2), the tagged faces into four
// (TesselateSelected2), the edges between marked vertices (SplitEdges2), EDGEN, and the records shared by every
// subdividing operation (the midpoint table, the four-way split, the carried settings).
// Reads SMALLF through nothing here; no globals written. A mesh belongs to one thread at a time.
#include <cmath>
#include <cstring>

#include "mesh/Object3D.h"
#include "mesh/SubdivideLocal.h"

namespace subdiv {

// [SECTION] Midpoint table

MidpointTable::MidpointTable(int edges) {
	// The capacity is a power of two, so masking can stand in for a modulo, and at least twice the
	// expected edges. For 12 edges the loop goes 16, 32 and stops, since 32 >= 24; a zero or
	// negative count leaves 16.
	size_t cap = 16;
	while (cap < static_cast<size_t>(edges > 0 ? edges : 0) * 2) cap <<= 1;
	// A slot holds an entry number plus one, which leaves 0 free to mean empty.
	slots.assign(cap, 0);
	mask = cap - 1;
	a.reserve(static_cast<size_t>(edges > 0 ? edges : 0));
	b.reserve(static_cast<size_t>(edges > 0 ? edges : 0));
	flag.reserve(static_cast<size_t>(edges > 0 ? edges : 0));
}

// The smaller index goes in the high half, so both directions of an edge give one key: (7, 3) and
// (3, 7) both become 3 << 32 | 7. Two faces sharing an edge therefore share its midpoint.
uint64_t MidpointTable::Key(int i, int j) {
	const uint32_t lo = static_cast<uint32_t>(i < j ? i : j), hi = static_cast<uint32_t>(i < j ? j : i);
	return (static_cast<uint64_t>(lo) << 32) | hi;
}

uint64_t MidpointTable::Hash(uint64_t k) {
	k ^= k >> 33;
	k *= 0xff51afd7ed558ccdULL;
	k ^= k >> 33;
	k *= 0xc4ceb9fe1a85ec53ULL;
	k ^= k >> 33;
	return k;
}

// Linear probing, ended by an empty slot; Add keeps the table at most about half full, so one is
// found. An edge that was not added gives -1, and the callers here add nVertices to the result
// untested, so they must ask only for edges they entered.
int MidpointTable::Find(int i, int j) const {
	const uint64_t key = Key(i, j);
	for (uint64_t s = Hash(key) & mask;; s = (s + 1) & mask) {
		const int e = slots[s];
		if (e == 0) return -1;
		if (Key(a[e - 1], b[e - 1]) == key) return e - 1;
	}
}

// Only the slots are rebuilt. Entry numbers index a, b and flag, which stay put, so midpoints
// already handed out keep their numbers. No key comparison is needed because the stored edges are
// distinct.
void MidpointTable::Grow() {
	std::vector<int> old;
	old.swap(slots);
	slots.assign(old.size() * 2, 0);
	mask = slots.size() - 1;
	for (int e : old) {
		if (e == 0) continue;
		uint64_t s = Hash(Key(a[e - 1], b[e - 1])) & mask;
		while (slots[s] != 0) s = (s + 1) & mask;
		slots[s] = e;
	}
}

// Entry numbers follow first-seen order, and a and b keep the direction of the first call. That
// direction matters later: a is the end whose skin some callers copy.
int MidpointTable::Add(int i, int j) {
	const uint64_t key = Key(i, j);
	uint64_t s = Hash(key) & mask;
	for (;; s = (s + 1) & mask) {
		const int e = slots[s];
		if (e == 0) break;
		if (Key(a[e - 1], b[e - 1]) == key) {
			// Marks an edge met more than once; a new one starts at 0 below.
			flag[e - 1] = 1;
			return e - 1;
		}
	}
	a.push_back(i);
	b.push_back(j);
	flag.push_back(0);
	slots[s] = Count();
	// With 16 slots the mask is 15, so the eighth edge (16 > 15) doubles the table.
	if (static_cast<uint64_t>(Count()) * 2 > mask) Grow();
	return Count() - 1;
}

// [SECTION] Shared steps

void FourWay(CFace* out, const CFace& p, int m01, int m12, int m20) {
	// All four children keep the parent's winding; out[1] is the middle one. The parent's corners
	// are still read after out[0] is written, so p must not be one of the out faces.
	const CVector2 t0 = p.Map[0], t1 = p.Map[1], t2 = p.Map[2];
	const CVector2 t01 = Mean(t0, t1), t12 = Mean(t1, t2), t20 = Mean(t2, t0);
	SetSubFace(out[0], p.i0, m01, m20, t0, t01, t20);
	SetSubFace(out[1], m20, m01, m12, t20, t01, t12);
	SetSubFace(out[2], p.i1, m12, m01, t1, t12, t01);
	SetSubFace(out[3], p.i2, m20, m12, t2, t20, t12);
}

// Call this once the faces have their final indices. The two switches choose which selection marks
// are wiped from the result.
void FinishFaces(CObject3D* out, bool tag, bool tag2) {
	out->SetFaces();
	for (int i = 0; i < out->nFaces; i++) {
		if (tag) out->Faces[i].tag = 0;
		if (tag2) out->Faces[i].tag2 = 0;
	}
}

// Distance from the origin, not from the mesh's own centre. Squares are compared so that one root
// is enough, and a mesh without vertices gives 0.
float MeshRadius(const CObject3D* o) {
	float r2 = 0.0f;
	for (int i = 0; i < o->nVertices; i++) {
		const float d = o->Vertices[i].Stok.Norme2();
		if (d > r2) r2 = d;
	}
	return std::sqrt(r2);
}

}	// namespace subdiv

using namespace subdiv;

// The settings a copy of a mesh takes over: those of Duplicate2.
void CObject3D::CarrySettingsTo(CObject3D* out) const {
	out->CopySettingsFrom(this);
	out->Flags = Flags;
	out->SceneIntB = SceneIntB;
	out->SharedMesh = SharedMesh;
}

// [SECTION] Tesselate2

CObject3D* CObject3D::Tesselate2() {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		tab.Add(f.i0, f.i1);
		tab.Add(f.i1, f.i2);
		tab.Add(f.i2, f.i0);
	}
	const int E = tab.Count();
	// The table is filled first because the arrays need the count of distinct edges. Two triangles
	// sharing an edge have 4 vertices and 5 edges, giving 9 vertices and 8 faces.
	out->Init(nVertices + E, 4 * nFaces);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	for (int k = 0; k < E; k++) {
		const CVertex& va = Vertices[tab.a[k]];
		const CVertex& vb = Vertices[tab.b[k]];
		CVertex& m = out->Vertices[nVertices + k];
		MeanVertex(m, va, vb);
		// The skin is taken whole from the edge's first end, not averaged. An edge first met as 7
		// -> 3 copies vertex 7.
		std::memcpy(m.Weight, va.Weight, sizeof(m.Weight));
		std::memcpy(m.Index, va.Index, sizeof(m.Index));
		m.tag2 = (va.tag2 != 0 && vb.tag2 != 0) ? 1 : 0;
	}
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		CFace* o = &out->Faces[4 * i];
		// The full copy carries over the parent's other fields before the corners and Map are
		// replaced.
		for (int s = 0; s < 4; s++) o[s] = f;
		FourWay(o, f, nVertices + tab.Find(f.i0, f.i1), nVertices + tab.Find(f.i1, f.i2),
			nVertices + tab.Find(f.i2, f.i0));
	}
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}

// [SECTION] TesselateSelected2

CObject3D* CObject3D::TesselateSelected2(int tag) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	int S = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		// Only tagged faces enter edges. An untagged neighbour is copied whole, so its side of a
		// shared edge stays uncut.
		if (f.tag != tag) continue;
		S++;
		tab.Add(f.i0, f.i1);
		tab.Add(f.i1, f.i2);
		tab.Add(f.i2, f.i0);
	}
	const int E = tab.Count();
	// A split face replaces itself with four, a gain of three: 10 faces with 2 tagged give 16.
	out->Init(nVertices + E, nFaces + 3 * S);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	for (int k = 0; k < E; k++) {
		const CVertex& va = Vertices[tab.a[k]];
		CVertex& m = out->Vertices[nVertices + k];
		MeanVertex(m, va, Vertices[tab.b[k]]);
		std::memcpy(m.Weight, va.Weight, sizeof(m.Weight));
		std::memcpy(m.Index, va.Index, sizeof(m.Index));
		m.tag2 = 1;
	}
	int nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int count = f.tag == tag ? 4 : 1;
		for (int s = 0; s < count; s++) {
			CFace& o = out->Faces[nf + s];
			TakeParentBasics(o, f);
			o.nL = f.nL;
			o.tag2 = f.tag2;
		}
		if (count == 4) {
			FourWay(&out->Faces[nf], f, nVertices + tab.Find(f.i0, f.i1), nVertices + tab.Find(f.i1, f.i2),
				nVertices + tab.Find(f.i2, f.i0));
		} else {
			CFace& o = out->Faces[nf];
			o.Init(f.i0, f.i1, f.i2);
			for (int c = 0; c < 3; c++) o.Map[c] = f.Map[c];
		}
		nf += count;
	}
	FinishFaces(out, false, false);
	CarrySettingsTo(out);
	return out;
}

// [SECTION] SplitEdges2

CObject3D* CObject3D::SplitEdges2() {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	// The test depends on the two vertices alone, so both faces at an edge reach the same decision
	// and the cut matches on either side.
	auto marked = [this](int p, int q) { return Vertices[p].tag != 0 && Vertices[q].tag != 0; };
	int nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		int c = 0;
		if (marked(f.i0, f.i1)) {
			tab.Add(f.i0, f.i1);
			c++;
		}
		if (marked(f.i1, f.i2)) {
			tab.Add(f.i1, f.i2);
			c++;
		}
		if (marked(f.i2, f.i0)) {
			tab.Add(f.i2, f.i0);
			c++;
		}
		// Cutting c edges yields c + 1 faces. The second pass repeats the same test on unchanged
		// vertices, so it fills exactly this many.
		nf += c + 1;
	}
	const int E = tab.Count();
	out->Init(nVertices + E, nf);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	for (int k = 0; k < E; k++) {
		const CVertex& va = Vertices[tab.a[k]];
		const CVertex& vb = Vertices[tab.b[k]];
		CVertex& m = out->Vertices[nVertices + k];
		MeanVertex(m, va, vb);
		SplitSkin(m, va, vb);
	}
	nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int idx[3] = {f.i0, f.i1, f.i2};
		const bool mk[3] = {marked(f.i0, f.i1), marked(f.i1, f.i2), marked(f.i2, f.i0)};
		const int c = mk[0] + mk[1] + mk[2];
		CFace* o = &out->Faces[nf];
		for (int s = 0; s <= c; s++) {
			o[s] = f;
			if (c > 0) o[s].work = -1.0f;
		}
		if (c == 1) {
			// Rotate so that the marked edge runs P -> Q.
			const int r = mk[0] ? 0 : (mk[1] ? 1 : 2);
			// If only i1-i2 is marked, r is 1 and P, Q, R are i1, i2, i0. Map turns by the same
			// step, so coordinates stay with their corners.
			const int P = idx[r], Q = idx[(r + 1) % 3], R = idx[(r + 2) % 3];
			const CVector2 tP = f.Map[r], tQ = f.Map[(r + 1) % 3], tR = f.Map[(r + 2) % 3];
			const CVector2 tPQ = Mean(tP, tQ);
			const int m = nVertices + tab.Find(P, Q);
			SetSubFace(o[0], P, m, R, tP, tPQ, tR);
			SetSubFace(o[1], Q, R, m, tQ, tR, tPQ);
		} else if (c == 2) {
			// Rotate so that the unmarked edge runs R -> P.
			const int r = !mk[2] ? 0 : (!mk[0] ? 1 : 2);
			const int P = idx[r], Q = idx[(r + 1) % 3], R = idx[(r + 2) % 3];
			const CVector2 tP = f.Map[r], tQ = f.Map[(r + 1) % 3], tR = f.Map[(r + 2) % 3];
			const CVector2 tPQ = Mean(tP, tQ), tQR = Mean(tQ, tR);
			const int mPQ = nVertices + tab.Find(P, Q), mQR = nVertices + tab.Find(Q, R);
			SetSubFace(o[0], Q, mQR, mPQ, tQ, tQR, tPQ);
			SetSubFace(o[1], mPQ, mQR, R, tPQ, tQR, tR);
			SetSubFace(o[2], mPQ, R, P, tPQ, tR, tP);
		} else if (c == 3) {
			FourWay(o, f, nVertices + tab.Find(f.i0, f.i1), nVertices + tab.Find(f.i1, f.i2),
				nVertices + tab.Find(f.i2, f.i0));
		}
		nf += c + 1;
	}
	FinishFaces(out, true, false);
	CarrySettingsTo(out);
	return out;
}

CObject3D CObject3D::Tesselate() {
	return ByValue(Tesselate2());
}
CObject3D CObject3D::TesselateSelected(int tag) {
	return ByValue(TesselateSelected2(tag));
}
CObject3D CObject3D::SplitEdges() {
	return ByValue(SplitEdges2());
}

// Looks for a face that runs the edge from b to a, which under consistent winding is the neighbour
// of the face running a to b. With faces (0,1,2) and (2,1,3), asking for 1, 2 returns face 1. The
// lowest match wins; -1 means none.
int EDGEN(CObject3D* obj, int a, int b) {
	if (!obj || obj->nFaces <= 0) return -1;
	for (int i = 0; i < obj->nFaces; i++) {
		const CFace& f = obj->Faces[i];
		if ((f.i0 == b && f.i1 == a) || (f.i1 == b && f.i2 == a) || (f.i2 == b && f.i0 == a)) return i;
	}
	return -1;
}

// [SECTION] Point grid

namespace subdiv {

PointGrid::PointGrid(float cell, int expected) {
	inv = cell > 0.0f ? 1.0f / cell : 1.0f;
	size_t cap = 16;
	while (cap < static_cast<size_t>(expected > 0 ? expected : 0) * 2) cap <<= 1;
	keys.assign(cap, 0);
	// Emptiness is marked in heads, because 0 is a real key: cell (0, 0, 0) hashes to it.
	heads.assign(cap, -1);
	mask = cap - 1;
}

// Floor keeps cells equal in size across zero: with inv 1, -0.5 falls in cell -1 and 0.5 in cell
// 0. NaN goes to cell 0, and the clamp at 2^30 keeps the integer conversion defined.
int64_t PointGrid::Cell(float v) const {
	const float c = std::floor(v * inv);
	if (!(c == c)) return 0;
	const float lim = 1073741824.0f;
	if (c > lim) return static_cast<int64_t>(lim);
	if (c < -lim) return -static_cast<int64_t>(lim);
	return static_cast<int64_t>(c);
}

uint64_t PointGrid::Key(int64_t x, int64_t y, int64_t z) {
	uint64_t k = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ULL;
	k ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL + (k << 6) + (k >> 2);
	k ^= static_cast<uint64_t>(z) * 0x165667B19E3779F9ULL + (k << 6) + (k >> 2);
	return k;
}

// Keys are hashes of cells: two cells may share one; the callers test distances, so that only costs time.
int PointGrid::Head(uint64_t key) const {
	for (uint64_t s = (key ^ (key >> 29)) & mask;; s = (s + 1) & mask) {
		if (heads[s] < 0) return -1;
		if (keys[s] == key) return heads[s];
	}
}

// Moves the chain heads alone; index and next are addressed by entry number and stay valid.
void PointGrid::Grow() {
	std::vector<uint64_t> ok;
	std::vector<int> oh;
	ok.swap(keys);
	oh.swap(heads);
	keys.assign(ok.size() * 2, 0);
	heads.assign(ok.size() * 2, -1);
	mask = keys.size() - 1;
	for (size_t i = 0; i < ok.size(); i++) {
		if (oh[i] < 0) continue;
		uint64_t s = (ok[i] ^ (ok[i] >> 29)) & mask;
		while (heads[s] >= 0) s = (s + 1) & mask;
		keys[s] = ok[i];
		heads[s] = oh[i];
	}
}

// Entries of one key form a list, newest first. Inserting 5 then 9 in one cell gives index {5, 9},
// next {-1, 0} and head 1. Both paths push to next, keeping it parallel to index.
void PointGrid::Insert(int idx, const CVector& p) {
	const uint64_t key = Key(Cell(p.x), Cell(p.y), Cell(p.z));
	const int e = static_cast<int>(index.size());
	index.push_back(idx);
	uint64_t s = (key ^ (key >> 29)) & mask;
	for (;; s = (s + 1) & mask) {
		if (heads[s] < 0) {
			keys[s] = key;
			heads[s] = e;
			next.push_back(-1);
			break;
		}
		if (keys[s] == key) {
			next.push_back(heads[s]);
			heads[s] = e;
			return;
		}
	}
	// Reached only for a new key, so the load check counts occupied slots, not points.
	cells++;
	if (static_cast<uint64_t>(cells) * 2 > mask) Grow();
}

}	// namespace subdiv
