// Shadow-volume edge buffers: for each chosen edge of a mesh one degenerate quad, whose two sides carry
// the normals of the faces on either side; a vertex program pushes the side facing away from a light out
// along the light direction, which stretches silhouette edges into the sides of the shadow volume.
// Caps (the mesh's own triangles) go into a child buffer or after the quads. The source records Work1
// (mesh vertex) and Work2 (face, or ~face for a negated normal) let a morph stream be refilled later.
// Globals: reads SMALLF and SMALLF2; through Init, VertexBufferContainer. Main thread only.
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/RenderLocal.h"
#include "render/VertexBuffer.h"

namespace {

constexpr unsigned F_NO_CAPS = 0x100000, F_SOURCES = 0x2000;
constexpr int TABLE_VERTICES = 0x3FFF; // the merged builder's direct road ends here

// One listed edge: its end vertices p -> q as F1 runs, and the faces on both sides (F2 -1 when open).
struct Edge {
	int p, q, f1, f2;
};

uint64_t Directed(int x, int y) {
	return (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
}

uint64_t Undirected(int x, int y) {
	return x < y ? Directed(x, y) : Directed(y, x);
}

int32_t* NewRecords(int n) {
	return static_cast<int32_t*>(TakeBufferRecords(size_t(n > 0 ? n : 0) * sizeof(int32_t)));
}

// An open-addressing map of 64-bit edge keys to ints, kept from call to call with its slots: a slot is in use
// only when it carries the current call's stamp, so a new call starts without clearing and without faulting
// fresh pages in again. Same answers as a fresh std::unordered_map; one per thread.
class EdgeMap {
public:
	// Empties the map and makes room for `most` keys.
	void Begin(size_t most) {
		size_t want = 16;
		while (want < most + most / 2) want *= 2;
		if (want > slots_.size()) {
			slots_.assign(want, Slot{0, 0, 0});
			stamp_ = 0;
		}
		mask_ = slots_.size() - 1;
		if (++stamp_ == 0) { // after 2^32 calls: clear the stamps once
			for (Slot& s : slots_) s.stamp = 0;
			stamp_ = 1;
		}
	}
	// The value of the key, inserting `value` when it is absent; `fresh` tells which.
	int& Emplace(uint64_t key, int value, bool* fresh) {
		for (size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
			Slot& s = slots_[i];
			if (s.stamp != stamp_) {
				s = Slot{key, value, stamp_};
				*fresh = true;
				return s.value;
			}
			if (s.key == key) {
				*fresh = false;
				return s.value;
			}
		}
	}
	// The value of the key, or null.
	const int* Find(uint64_t key) const {
		for (size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
			const Slot& s = slots_[i];
			if (s.stamp != stamp_) return nullptr;
			if (s.key == key) return &s.value;
		}
	}

private:
	struct Slot {
		uint64_t key;
		int value;
		uint32_t stamp;
	};
	static size_t Hash(uint64_t k) {
		k ^= k >> 29;
		k *= 0xbf58476d1ce4e5b9ull;
		k ^= k >> 32;
		return size_t(k);
	}
	std::vector<Slot> slots_;
	size_t mask_ = 0;
	uint32_t stamp_ = 0;
};

// The builders' kept work arrays.
struct EdgeWork {
	EdgeMap map;
	EdgeMap listed; // Dynamic: the welded ends of the edges already listed
	EdgeMap cells;  // Dynamic's weld: the latest representative of each cell
	std::vector<int> weld, next;
	std::vector<std::pair<int, int>> order;
	std::vector<Edge> edges;
};

EdgeWork& Work() {
	static thread_local EdgeWork work;
	return work;
}

// How a builder writes its quads.
struct Style {
	bool facing;   // Facing and Merged: texture coordinates (1,0),(1,0),(c,0),(c,0), triangles (0,2,1),(0,3,2)
	bool skinning; // weights and bone indices of p, q, q, p with 0x8000
};

CVector FaceNormal(const CObject3D* mesh, int f) {
	return mesh->Faces[f].Norm;
}

// The quad of edge i: positions, normals, texture coordinates, source records and skinning.
void WriteQuad(CVertexBuffer* vb, const CObject3D* mesh, int i, const Edge& e, Style style, int32_t* w1, int32_t* w2) {
	const CVector n1 = FaceNormal(mesh, e.f1);
	const CVector n2 = e.f2 >= 0 ? FaceNormal(mesh, e.f2) : n1 * -1.0f;
	const int ends[4] = {e.p, e.q, e.q, e.p};
	const int v = 4 * i;
	for (int k = 0; k < 4; k++) {
		vb->SetVertex(v + k, mesh->Vertices[ends[k]].Stok);
		vb->SetNormal(v + k, k < 2 ? n1 : n2);
	}
	if (style.facing) {
		const float c = e.f2 >= 0 ? 1.0f : 0.0f;
		vb->SetTexCoo(v, 1.0f, 0.0f);
		vb->SetTexCoo(v + 1, 1.0f, 0.0f);
		vb->SetTexCoo(v + 2, c, 0.0f);
		vb->SetTexCoo(v + 3, c, 0.0f);
	} else {
		vb->SetTexCoo(v, 0.0f, 0.0f);
		vb->SetTexCoo(v + 1, 1.0f, 0.0f);
		vb->SetTexCoo(v + 2, 1.0f, 1.0f);
		vb->SetTexCoo(v + 3, 0.0f, 1.0f);
	}
	if (w1)
		for (int k = 0; k < 4; k++) w1[v + k] = ends[k];
	if (w2) {
		const int side2 = e.f2 >= 0 ? e.f2 : ~e.f1;
		w2[v] = w2[v + 1] = e.f1;
		w2[v + 2] = w2[v + 3] = side2;
	}
	if (style.skinning && (vb->Flags & VB_SKINNING)) {
		for (int k = 0; k < 4; k++) {
			const CVertex& s = mesh->Vertices[ends[k]];
			for (int j = 0; j < 4; j++) vb->SetWeights(v + k, j, s.Weight[j]);
			for (int j = 0; j < 4; j++) vb->SetMatrixIndex(v + k, j, s.Index[j] & 0xff);
		}
	}
}

void WriteQuadIndices(CVertexBuffer* vb, int i, bool facing) {
	const int v = 4 * i;
	if (facing) {
		vb->SetIndices(2 * i, v, v + 2, v + 1);
		vb->SetIndices(2 * i + 1, v, v + 3, v + 2);
	} else {
		vb->SetIndices(2 * i, v, v + 1, v + 2);
		vb->SetIndices(2 * i + 1, v, v + 2, v + 3);
	}
}

// Calls edge(f, x, y) for the directed edges 0 -> 1, 1 -> 2, 2 -> 0 of every face in face order; with
// `distinct`, only of the faces whose three corners differ.
template <class Visit> void ForEachDirectedEdge(const CObject3D* mesh, bool distinct, Visit&& edge) {
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& c = mesh->Faces[f];
		if (distinct && (c.i0 == c.i1 || c.i1 == c.i2 || c.i2 == c.i0)) continue;
		edge(f, c.i0, c.i1);
		edge(f, c.i1, c.i2);
		edge(f, c.i2, c.i0);
	}
}

// Every undirected edge of the faces with three distinct corners, once, in the direction of the first
// face that has it: F1 that face, F2 the first face running the other way. Face numbers stay 32-bit and
// the map holds only the edges that exist, whatever the vertex count.
const std::vector<Edge>& FacingEdges(const CObject3D* mesh) {
	EdgeWork& w = Work();
	EdgeMap& first = w.map; // directed edge -> first face running along it
	first.Begin(size_t(mesh->nFaces) * 3);
	w.order.clear();
	ForEachDirectedEdge(mesh, true, [&](int f, int x, int y) {
		bool fresh;
		first.Emplace(Directed(x, y), f, &fresh);
		if (fresh && !first.Find(Directed(y, x))) w.order.push_back({x, y});
	});
	w.edges.clear();
	w.edges.reserve(w.order.size());
	for (auto [p, q] : w.order) {
		const int* back = first.Find(Directed(q, p));
		w.edges.push_back({p, q, *first.Find(Directed(p, q)), back ? *back : -1});
	}
	return w.edges;
}

// The merged builder's road past the table's reach: each directed edge of each face in turn; the first
// face of an undirected edge opens its record, every later one becomes its F2. Records are found by an
// index of their unordered ends, which gives what a search of the list from its start would.
const std::vector<Edge>& ListedEdges(const CObject3D* mesh) {
	EdgeWork& w = Work();
	EdgeMap& index = w.map;
	index.Begin(size_t(mesh->nFaces) * 3);
	w.edges.clear();
	ForEachDirectedEdge(mesh, false, [&](int f, int x, int y) {
		bool fresh;
		const int at = index.Emplace(Undirected(x, y), int(w.edges.size()), &fresh);
		if (fresh)
			w.edges.push_back({x, y, f, -1});
		else
			w.edges[size_t(at)].f2 = f;
	});
	return w.edges;
}

// Welded representatives: vertex i takes the last earlier representative j closer than SMALLF. The
// representatives are hashed by cells a little over 2 SMALLF a side, so any one closer than SMALLF to a vertex
// stands in its cell or in the neighbour on the nearer side, along each axis: 8 cells; the distance test itself
// is the plain one. A non-finite position is never closer than anything and stays its own representative.
const std::vector<int>& Weld(const CObject3D* mesh) {
	const int n = mesh->nVertices;
	std::vector<int>& weld = Work().weld;
	weld.resize(size_t(n > 0 ? n : 0));
	for (int i = 0; i < n; i++) weld[size_t(i)] = i;
	if (!(SMALLF > 0.0f) || n <= 1) return weld;
	const double cell = 2.004 * double(SMALLF);
	// the cell of v and the side of its nearer neighbour
	auto cellOf = [cell](float v, int64_t* side) {
		const double c = double(v) / cell, f = std::floor(c);
		*side = c - f < 0.5 ? -1 : 1;
		return int64_t(f < -4e18 ? -4e18 : f > 4e18 ? 4e18 : f);
	};
	auto key = [](int64_t x, int64_t y, int64_t z) {
		uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
		h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
		h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
		return h;
	};
	// each cell's representatives as a chain through `next`, the latest first (cells whose keys collide share
	// one chain, which only adds candidates)
	EdgeMap& head = Work().cells;
	head.Begin(size_t(n));
	std::vector<int>& next = Work().next;
	next.assign(size_t(n), -1);
	for (int i = 0; i < n; i++) {
		const CVector& p = mesh->Vertices[i].Stok;
		if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
		int64_t sx, sy, sz;
		const int64_t cx = cellOf(p.x, &sx), cy = cellOf(p.y, &sy), cz = cellOf(p.z, &sz);
		int best = -1;
		for (int k = 0; k < 8; k++) {
			const int* at = head.Find(key(cx + (k & 1 ? sx : 0), cy + (k & 2 ? sy : 0), cz + (k & 4 ? sz : 0)));
			// the chain runs downwards: past the best found so far nothing can win
			for (int j = at ? *at : -1; j > best; j = next[size_t(j)])
				if ((p - mesh->Vertices[j].Stok).Norme() < SMALLF) best = j;
		}
		if (best >= 0) {
			weld[size_t(i)] = best;
			continue;
		}
		bool fresh;
		int& first = head.Emplace(key(cx, cy, cz), i, &fresh);
		if (!fresh) {
			next[size_t(i)] = first;
			first = i;
		}
	}
	return weld;
}

// The first face whose welded directed edges include a -> b; -1 when none.
int WeldedFace(const CObject3D* mesh, const int* weld, int a, int b) {
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& c = mesh->Faces[f];
		const int w[3] = {weld[c.i0], weld[c.i1], weld[c.i2]};
		for (int k = 0; k < 3; k++)
			if (w[k] == a && w[(k + 1) % 3] == b) return f;
	}
	return -1;
}

int InitStreams(unsigned flags, int keysWhenMorphing) {
	return (flags & VB_MORPH) ? keysWhenMorphing : 0;
}

// Stores the format word and makes the arrays of an edge buffer, with `records` entries of source records
// when asked (null otherwise).
void BeginEdgeBuffer(CVertexBuffer* vb, unsigned stored, int vertices, int indices, int streams, int records,
                     int32_t** w1, int32_t** w2) {
	vb->Flags = stored;
	vb->Init(vertices, indices, streams);
	vb->DrawSwitch = 0;
	vb->LockedStream = -1;
	*w1 = *w2 = nullptr;
	if (records < 0) return;
	GiveBufferRecords(vb->Work1);
	GiveBufferRecords(vb->Work2);
	*w1 = NewRecords(records);
	*w2 = NewRecords(records);
	vb->Work1 = *w1;
	vb->Work2 = *w2;
}

} // namespace

bool CDED_Valid(CObject3D* mesh, int a, int b, int* weld) {
	if (!mesh || !weld) return false;
	const int f1 = WeldedFace(mesh, weld, a, b), f2 = WeldedFace(mesh, weld, b, a);
	if (f1 < 0 || f2 < 0) return false;
	return mesh->Faces[f1].Norm.dot(mesh->Faces[f2].Norm) <= 1.0f - SMALLF2;
}

int CDED_WitchEdge(EdgeList* list, int* weld, int a, int b) {
	if (!list || a == b || list->nList <= 0) return -1;
	const int wa = weld[a], wb = weld[b];
	for (int i = 0; i < list->nList; i++) {
		const int x = weld[list->List[i].a], y = weld[list->List[i].b];
		if ((x == wa && y == wb) || (x == wb && y == wa)) return i;
	}
	return -1;
}

void CVertexBuffer::CreateDegeneratedEdges(CObject3D* mesh, unsigned int flags) {
	if (!MeshIsReadable(mesh)) return;
	// every distinct undirected edge once, in the direction its first face gives it
	std::unordered_map<uint64_t, int> first;
	std::unordered_map<uint64_t, bool> listed;
	std::vector<Edge> edges;
	ForEachDirectedEdge(mesh, false, [&](int f, int x, int y) {
		first.emplace(Directed(x, y), f);
		if (listed.emplace(Undirected(x, y), true).second) edges.push_back({x, y, -1, -1});
	});
	// An open edge has no face on its second side: it carries the negated normal there, as the builders
	// that allow open edges do.
	for (Edge& e : edges) {
		e.f1 = first[Directed(e.p, e.q)];
		auto back = first.find(Directed(e.q, e.p));
		e.f2 = back == first.end() ? -1 : back->second;
	}
	const int E = int(edges.size());
	int32_t *w1, *w2;
	BeginEdgeBuffer(this, flags, 4 * E, 6 * E, 0, -1, &w1, &w2);
	for (int i = 0; i < E; i++) WriteQuad(this, mesh, i, edges[size_t(i)], {false, false}, w1, w2);
	UnlockVertices();
	for (int i = 0; i < E; i++) WriteQuadIndices(this, i, false);
	UploadIndices();
}

// The list and the faces are those of the searches CDED_WitchEdge and CDED_Valid make, found through two maps
// of welded edges instead: the first face along each welded directed edge, and the welded ends already listed.
void CVertexBuffer::CreateDegeneratedEdgesDynamic(CObject3D* mesh, unsigned int flags) {
	if (!MeshIsReadable(mesh)) return;
	const std::vector<int>& weld = Weld(mesh);
	EdgeWork& w = Work();
	EdgeMap& faceOf = w.map;
	faceOf.Begin(size_t(mesh->nFaces) * 3);
	ForEachDirectedEdge(mesh, false, [&](int f, int x, int y) {
		bool fresh;
		faceOf.Emplace(Directed(weld[size_t(x)], weld[size_t(y)]), f, &fresh);
	});
	auto face = [&](int a, int b) {
		const int* f = faceOf.Find(Directed(a, b));
		return f ? *f : -1;
	};
	EdgeMap& listed = w.listed;
	listed.Begin(size_t(mesh->nFaces) * 3);
	std::vector<Edge>& list = w.edges; // what the edge list would hold, with the two faces found for it
	list.clear();
	ForEachDirectedEdge(mesh, false, [&](int, int a, int b) {
		const int wa = weld[size_t(a)], wb = weld[size_t(b)];
		if (a != b && listed.Find(Undirected(wa, wb))) return;
		const int f1 = face(wa, wb), f2 = face(wb, wa);
		if (f1 < 0 || f2 < 0 || mesh->Faces[f1].Norm.dot(mesh->Faces[f2].Norm) > 1.0f - SMALLF2) return;
		list.push_back({a, b, f1, f2});
		bool fresh;
		listed.Emplace(Undirected(wa, wb), 0, &fresh);
	});
	const int E = int(list.size());
	int32_t *w1, *w2;
	BeginEdgeBuffer(this, flags, 4 * E, 6 * E, InitStreams(flags, 1), 4 * E, &w1, &w2);
	for (int i = 0; i < E; i++) WriteQuad(this, mesh, i, list[size_t(i)], {false, false}, w1, w2);
	UnlockVertices();
	for (int i = 0; i < E; i++) WriteQuadIndices(this, i, false);
	UploadIndices();
}

void CVertexBuffer::CreateDegeneratedEdgesDynamicFacing(CObject3D* mesh, unsigned int flags) {
	if (!MeshIsReadable(mesh)) return;
	const std::vector<Edge>& edges = FacingEdges(mesh);
	const int E = int(edges.size());
	int32_t *w1, *w2;
	BeginEdgeBuffer(this, flags & ~F_NO_CAPS, 4 * E, 6 * E, InitStreams(flags, 1), 4 * E, &w1, &w2);
	// An open edge's second side carries the negated F1 normal, and its records say so (~F1), so a refill
	// gives back what was built.
	for (int i = 0; i < E; i++) WriteQuad(this, mesh, i, edges[size_t(i)], {true, true}, w1, w2);
	UnlockVertices();
	for (int i = 0; i < E; i++) WriteQuadIndices(this, i, true);
	UploadIndices();
	if (flags & F_NO_CAPS) return;

	if (Child) {
		Child->Release();
		delete Child;
	}
	Child = new CVertexBuffer;
	CVertexBuffer* caps = Child;
	const int F = mesh->nFaces;
	int32_t *c1, *c2;
	BeginEdgeBuffer(caps, Flags, 3 * F, 3 * F, InitStreams(flags, 1), 3 * F, &c1, &c2);
	for (int f = 0; f < F; f++) {
		const CFace& face = mesh->Faces[f];
		const int corner[3] = {face.i0, face.i1, face.i2};
		for (int k = 0; k < 3; k++) {
			const int v = 3 * f + k;
			const CVertex& s = mesh->Vertices[corner[k]];
			caps->SetVertex(v, s.Stok);
			caps->SetNormal(v, face.Norm);
			caps->SetTexCoo(v, 1.0f, 1.0f);
			c1[v] = corner[k];
			c2[v] = f;
			if (caps->Flags & VB_SKINNING) {
				for (int j = 0; j < 4; j++) caps->SetWeights(v, j, s.Weight[j]);
				for (int j = 0; j < 4; j++) caps->SetMatrixIndex(v, j, s.Index[j] & 0xff);
			}
		}
		caps->SetIndices(f, 3 * f, 3 * f + 1, 3 * f + 2);
	}
	caps->UnlockVertices();
	caps->UploadIndices();
}

void CVertexBuffer::CreateDegeneratedEdgesDynamicMerged(CObject3D* mesh, unsigned int flags) {
	if (!MeshIsReadable(mesh) || mesh->nVertices < 1 || mesh->nFaces < 1) return;
	const std::vector<Edge>& edges = mesh->nVertices <= TABLE_VERTICES ? FacingEdges(mesh) : ListedEdges(mesh);
	const int E = int(edges.size()), F = mesh->nFaces;
	const bool caps = !(flags & F_NO_CAPS);
	const bool morphKeys = (flags & VB_MORPH_DRAW) && (flags & VB_MORPH);
	const int extra = caps ? 3 * F : 0;
	int32_t *w1, *w2;
	BeginEdgeBuffer(this, flags, 4 * E + extra, 6 * E + extra,
	                InitStreams(flags, (flags & VB_MORPH_DRAW) ? mesh->nKeys : 1),
	                (flags & F_SOURCES) ? 4 * E + extra : -1, &w1, &w2);
	for (int i = 0; i < E; i++) WriteQuad(this, mesh, i, edges[size_t(i)], {true, true}, w1, w2);
	capsStart = 4 * E;
	auto writeCaps = [&](bool records) {
		for (int k = 0; k < F; k++) {
			const CFace& face = mesh->Faces[k];
			const int corner[3] = {face.i0, face.i1, face.i2};
			const CVector n = face.Norm * -1.0f;
			for (int c = 0; c < 3; c++) {
				const int v = 4 * E + 3 * k + c;
				const CVertex& s = mesh->Vertices[corner[c]];
				SetVertex(v, s.Stok);
				SetNormal(v, n);
				if (!records) continue;
				SetTexCoo(v, 1.0f, 1.0f);
				if (w1) w1[v] = corner[c];
				if (w2) w2[v] = ~k;
				if (Flags & VB_SKINNING) {
					for (int j = 0; j < 4; j++) SetWeights(v, j, s.Weight[j]);
					for (int j = 0; j < 4; j++) SetMatrixIndex(v, j, s.Index[j] & 0xff);
				}
			}
		}
	};
	if (caps) {
		writeCaps(true);
		edgeTriangles = 2 * E;
	}
	UnlockVertices();

	if (morphKeys && mesh->nKeys > 0) {
		// Each key's face normals come from its own positions: the rest arrays take the key for a moment,
		// the calculated ones keep the rest values, and everything is put back afterwards.
		for (int i = 0; i < mesh->nVertices; i++) {
			mesh->Vertices[i].Calc = mesh->Vertices[i].Stok;
			mesh->Vertices[i].NormCalc = mesh->Vertices[i].Norm;
		}
		for (int f = 0; f < F; f++) mesh->Faces[f].NormCalc = mesh->Faces[f].Norm;
		for (int l = 0; l < mesh->nKeys && l < nKeys; l++) {
			const CShortVertex* key = mesh->Keys[l];
			if (!key) continue;
			LockStream(l);
			for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].Stok = key[i].Stok;
			for (int f = 0; f < F; f++) FaceNormalePrecalcBase(&mesh->Faces[f], mesh);
			for (int i = 0; i < E; i++) {
				const Edge& e = edges[size_t(i)];
				const CVector n1 = mesh->Faces[e.f1].Norm;
				const CVector n2 = e.f2 >= 0 ? mesh->Faces[e.f2].Norm : n1 * -1.0f;
				const int ends[4] = {e.p, e.q, e.q, e.p};
				for (int k = 0; k < 4; k++) {
					SetVertex(4 * i + k, mesh->Vertices[ends[k]].Stok);
					SetNormal(4 * i + k, k < 2 ? n1 : n2);
				}
			}
			if (caps) writeCaps(false);
			UnlockStream();
		}
		for (int i = 0; i < mesh->nVertices; i++) {
			mesh->Vertices[i].Stok = mesh->Vertices[i].Calc;
			mesh->Vertices[i].Norm = mesh->Vertices[i].NormCalc;
		}
		for (int f = 0; f < F; f++) mesh->Faces[f].Norm = mesh->Faces[f].NormCalc;
	}

	for (int i = 0; i < E; i++) WriteQuadIndices(this, i, true);
	if (caps)
		for (int k = 0; k < F; k++) {
			const int v = 4 * E + 3 * k;
			SetIndices(2 * E + k, v, v + 2, v + 1);
		}
	UploadIndices();
}

namespace {

void Refill(CVertexBuffer* vb, int stream, CObject3D* mesh, bool calculated) {
	const int32_t* w1 = static_cast<const int32_t*>(vb->Work1);
	const int32_t* w2 = static_cast<const int32_t*>(vb->Work2);
	if (!mesh || !w1 || !w2 || stream < 0 || stream > vb->nKeys) return;
	if (stream == 0)
		vb->LockVertices();
	else
		vb->LockStream(stream - 1);
	for (int j = 0; j < vb->nVertices; j++) {
		const int v = w1[j], f = w2[j] < 0 ? ~w2[j] : w2[j];
		if (v < 0 || v >= mesh->nVertices || f >= mesh->nFaces) continue;
		const CVertex& s = mesh->Vertices[v];
		vb->SetVertex(j, calculated ? s.Calc : s.Stok);
		const CVector n = calculated ? mesh->Faces[f].NormCalc : mesh->Faces[f].Norm;
		vb->SetNormal(j, w2[j] < 0 ? n * -1.0f : n);
	}
	if (stream != 0)
		vb->UnlockStream();
	else
		vb->UnlockVertices();
}

} // namespace

void CVertexBuffer::FillMorphStreamEDGESDG(int stream, CObject3D* mesh) {
	Refill(this, stream, mesh, false);
}

void CVertexBuffer::FillMorphStreamEDGESDGCalc(int stream, CObject3D* mesh) {
	Refill(this, stream, mesh, true);
}
