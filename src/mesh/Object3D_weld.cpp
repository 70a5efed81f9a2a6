// Welding of CObject3D: the ConvertLinear family (merge vertices found in the window that ReorderY opens), the
// fixed-tolerance ConvertConnerie, the double-sided copy, the grid regrouping and the removal of unused vertices.
// Reads the tolerances SMALLF and SMALLF2; writes no global. The source's vertex work fields (tag, tag2, group,
// mass) are overwritten. A mesh belongs to one thread at a time; ConvertLinear keeps its working arrays per thread
// from one call to the next, and gives the source record arrays it kept from an earlier source.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/NoCoverage.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

namespace {

inline float Dist2(const CVector2& a, const CVector2& b) {
	const float dx = a.x - b.x, dy = a.y - b.y;
	return dx * dx + dy * dy;
}

// What decides one member's search.
struct WeldSearch {
	bool reorder = true;       // let ReorderY sort the source and bound the candidates by its window
	bool onlyUnmerged = false; // candidates that merged themselves are skipped
	bool selected = false;     // only vertices whose tag is 1 look for a representative
	float radius = -1.0f;      // no pair farther apart than this passes; negative: unknown
};

// The neighbour cells that a point reaches, for each value of WeldGrid's NearSides (bits 2a and 2a+1: within
// reach of the low or the high side of its cell on axis a), as (dx + 1) * 9 + (dy + 1) * 3 + dz + 1.
struct NeighbourOffsets {
	struct Offsets {
		int count = 0;
		unsigned char at[7] = {};
	};
	Offsets of[64];
	constexpr NeighbourOffsets() {
		for (int near = 0; near < 64; near++)
			for (int m = 1; m < 8; m++) {
				int d[3] = {0, 0, 0}, ok = 1;
				for (int a = 0; a < 3; a++) {
					const int side = (near >> (2 * a)) & 3; // 1: low side, 2: high side
					const bool moves = (m >> a) & 1;
					if (moves && side == 0) ok = 0;
					d[a] = moves ? (side == 1 ? -1 : 1) : 0;
				}
				if (ok) of[near].at[of[near].count++] = static_cast<unsigned char>((d[0] + 1) * 9 + (d[1] + 1) * 3 + d[2] + 1);
			}
	}
};
constexpr NeighbourOffsets kNeighbourOffsets{};

// The vertices by cells of a grid four times as wide as the search radius, each cell's vertices in index
// order. A ball of that radius around a point reaches its own cell and, on each axis where the point lies within
// the radius of a cell side, the neighbour across that side: most points look at few cells besides their own.
class WeldGrid {
public:
	// False when the grid cannot serve (no radius, or one too small for the extent to be counted in cells).
	bool Build(const CObject3D* o, float radius) {
		return Build(o->nVertices, radius, [o](int j) -> const CVector& { return o->Vertices[j].Stok; });
	}
	template <class PosOf> bool Build(int n, float radius, PosOf posOf) {
		if (!(radius > 0.0f) || !std::isfinite(radius) || n <= 0) return false;
		// float rounding lets a pair just past the radius pass; the margin keeps it within reach
		const double reach = 1.001 * static_cast<double>(radius);
		inv_ = 1.0 / (4.0 * reach);
		reachT_ = 0.25;
		// Each vertex's cell is looked up once and kept. The table is sized for a cell per four vertices, which
		// most meshes stay under; more make it grow.
		keys_.clear();
		queued_ = 0;
		queueNext_ = 0;
		int bits = 10;
		while (bits < 30 && (size_t(1) << bits) < static_cast<size_t>(n) / 2) bits++;
		slots_.assign(size_t(1) << bits, Slot{});
		mask_ = slots_.size() - 1;
		shift_ = 64 - bits;
		cellOf_.resize(static_cast<size_t>(n));
		near_.resize(static_cast<size_t>(n));
		marks_.assign(size_t(1) << (MARK_BITS - 6), 0);
		// the look-ups of an earlier build are no part of this one: it starts as a fresh grid does
		for (int r = 0; r < RECENT; r++) {
			recentId_[r] = -1;
			recentKey_[r] = Key{};
		}
		recentNext_ = 0;
		count_.resize(static_cast<size_t>(n)); // a cell per vertex at most; each count starts with its cell
		// in locals, which the byte stores of the sides cannot be taken to change
		int* cellOf = cellOf_.data();
		unsigned char* nearOf = near_.data();
		int* count = count_.data();
		// Copies of one point come close together once sorted: the last points seen answer them without the
		// cell arithmetic. Equal bits give the same cell and sides.
		CVector seenAt[4];
		int seenId[4] = {-1, -1, -1, -1};
		unsigned char seenNear[4] = {};
		int seenNext = 0;
		for (int j = 0; j < n; j++) {
			const CVector& p = posOf(j);
			int id = -1;
			unsigned char near = 0;
			for (int e = 0; e < 4; e++)
				if (seenId[e] >= 0 && std::memcmp(&seenAt[e], &p, sizeof p) == 0) {
					id = seenId[e];
					near = seenNear[e];
					break;
				}
			if (id < 0) {
				if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
					cellOf[j] = -1; // a point that is not finite passes no test
					continue;
				}
				Key k;
				double t[3];
				if (!KeyOf(p, k, t)) return false;
				id = -1;
				if (Marked(k)) { // an unmarked cell is surely new
					Flush();
					id = FindRecent(k);
				}
				if (id < 0) {
					id = static_cast<int>(keys_.size());
					keys_.push_back(k);
					count[id] = 0;
					if (2 * keys_.size() > slots_.size()) {
						Flush();
						Grow();
					}
					Queue(k, id);
					Remember(k, id);
					const size_t m = MarkOf(k);
					marks_[m >> 6] |= 1ull << (m & 63);
				}
				near = static_cast<unsigned char>(NearSides(t));
				seenAt[seenNext] = p;
				seenId[seenNext] = id;
				seenNear[seenNext] = near;
				seenNext = (seenNext + 1) & 3;
			}
			cellOf[j] = id;
			count[id]++;
			nearOf[j] = near;
		}
		Flush();
		start_.resize(keys_.size() + 1);
		start_[0] = 0;
		for (size_t c = 0; c < keys_.size(); c++) start_[c + 1] = start_[c] + count[c];
		members_.resize(static_cast<size_t>(start_.back()));
		int* at = count; // reused: the next free place of each cell
		for (size_t c = 0; c < keys_.size(); c++) at[c] = start_[c];
		int* members = members_.data();
		for (int j = 0; j < n; j++) {
			const int id = cellOf[j];
			if (id >= 0) members[at[id]++] = j;
		}
		return true;
	}

	// For every vertex j of a cell, the lowest index in first(j)..j-1 whose vertex passes pass(j, l) among the
	// cells within reach, or -1. The cells are taken one by one, so each looks up its neighbours once for all of
	// its members; a vertex without a cell gets -1. same(j, l) says that every pass(j, x) equals pass(l, x):
	// a copy of the member before it then mostly takes that member's answer, or that member, without a search.
	template <class First, class Pass, class Same>
	void FirstMatches(int n, First first, Pass pass, Same same, int* out) const {
		for (int j = 0; j < n; j++)
			if (cellOf_[static_cast<size_t>(j)] < 0) out[j] = -1;
		for (size_t c = 0; c < keys_.size(); c++) {
			const int* mb = Begin(static_cast<int>(c));
			const int* me = End(static_cast<int>(c));
			int around[27]; // neighbour cell ids by offset, -2 until looked up, -1 for an empty one
			for (int& a : around) a = -2;
			for (const int* pj = mb; pj != me; pj++) {
				const int j = *pj;
				const int from = first(j);
				if (pj != mb && same(j, pj[-1])) {
					// What passes for the copy r passes for j, and j's window starts no earlier than r's: r's
					// first match, when j's window holds it, is j's; when r had none, r itself is the next.
					const int r = pj[-1], m = out[r];
					if (m >= from) {
						out[j] = m;
						continue;
					}
					if (m < 0 && r >= from && pass(j, r)) {
						out[j] = r;
						continue;
					}
				}
				int found = -1;
				for (const int* q = std::lower_bound(mb, pj, from); q != pj; q++)
					if (pass(j, *q)) {
						found = *q;
						break;
					}
				const NeighbourOffsets::Offsets& offs = kNeighbourOffsets.of[near_[static_cast<size_t>(j)]];
				for (int o = 0; o < offs.count; o++) {
					const int at = offs.at[o];
					int& id = around[at];
					if (id == -2) {
						const Key q = Neighbour(keys_[c], at);
						id = Marked(q) ? Find(q) : -1;
					}
					if (id < 0) continue;
					for (const int* q = std::lower_bound(Begin(id), End(id), from); q != End(id) && *q < j; q++) {
						if (found >= 0 && *q > found) break;
						if (!pass(j, *q)) continue;
						found = *q;
						break;
					}
				}
				out[j] = found;
			}
		}
	}

	// Calls visit(cellBegin, cellEnd) for each cell that the ball of the radius around vertex j reaches.
	template <class Visit> void Around(int j, Visit visit) const {
		const int own = cellOf_[static_cast<size_t>(j)];
		if (own < 0) return;
		visit(Begin(own), End(own));
		const NeighbourOffsets::Offsets& offs = kNeighbourOffsets.of[near_[static_cast<size_t>(j)]];
		for (int o = 0; o < offs.count; o++) {
			const Key q = Neighbour(keys_[static_cast<size_t>(own)], offs.at[o]);
			if (!Marked(q)) continue;
			const int id = FindRecent(q);
			if (id >= 0) visit(Begin(id), End(id));
		}
	}

private:
	struct Key {
		long long x, y, z;
		bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
	};
	// The cell next to k at a NeighbourOffsets entry.
	static Key Neighbour(const Key& k, int at) { return {k.x + at / 9 - 1, k.y + (at / 3) % 3 - 1, k.z + at % 3 - 1}; }
	// Kept small so that the table stays in the cache: the low bits of the cell's hash, whose high bits chose
	// the slot, and the cell id; the cell itself is compared only when those bits agree.
	struct Slot {
		uint32_t tag = 0;
		int id = -1;
	};
	// floor for |t| <= 1e15, without the library call
	static long long FloorOf(double t) {
		const long long c = static_cast<long long>(t);
		return t < static_cast<double>(c) ? c - 1 : c;
	}
	// Bits 2a and 2a+1: the point lies within reach of the low or the high side of its cell on axis a.
	int NearSides(const double* t) const {
		int near = 0;
		for (int a = 0; a < 3; a++) {
			const double f = t[a] - static_cast<double>(FloorOf(t[a]));
			near |= (f < reachT_ ? 1 : (f > 1.0 - reachT_ ? 2 : 0)) << (2 * a);
		}
		return near;
	}
	const int* Begin(int id) const { return members_.data() + start_[static_cast<size_t>(id)]; }
	const int* End(int id) const { return members_.data() + start_[static_cast<size_t>(id) + 1]; }
	// The cell of p, and p's place along each axis counted in cells. A place too far out to be counted
	// gives no cell either.
	bool KeyOf(const CVector& p, Key& k, double* t) const {
		const double c[3] = {p.x, p.y, p.z};
		long long cell[3];
		for (int a = 0; a < 3; a++) {
			if (!std::isfinite(c[a])) return false;
			t[a] = c[a] * inv_;
			if (!(std::fabs(t[a]) <= 1e15)) return false;
			cell[a] = FloorOf(t[a]);
		}
		k = {cell[0], cell[1], cell[2]};
		return true;
	}
	static uint64_t Mix(const Key& k) {
		uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull +
		             static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full +
		             static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull;
		h ^= h >> 31;
		return h * 0xD6E8FEB86659FD93ull;
	}
	// A bit per hash value of the cells present, small enough to stay in the cache: most neighbours a
	// search asks for hold nothing, and the bit says so without a probe of the large table.
	static constexpr int MARK_BITS = 20;
	static size_t MarkOf(const Key& k) { return static_cast<size_t>(Mix(k) >> (64 - MARK_BITS)); }
	bool Marked(const Key& k) const {
		const size_t m = MarkOf(k);
		return (marks_[m >> 6] >> (m & 63)) & 1;
	}
	int Find(const Key& k) const {
		const uint64_t h = Mix(k);
		const uint32_t tag = static_cast<uint32_t>(h);
		for (size_t i = static_cast<size_t>(h >> shift_);; i = (i + 1) & mask_) {
			const Slot& s = slots_[i];
			if (s.id < 0) return -1;
			if (s.tag == tag && keys_[static_cast<size_t>(s.id)] == k) return s.id;
		}
	}
	// The cells of the last look-ups: vertices close in index lie close together once ReorderY has sorted
	// them, so most look-ups ask again for a cell just asked for and are answered without a probe of the table.
	static constexpr int RECENT = 4;
	int FindRecent(const Key& k) const {
		for (int r = 0; r < RECENT; r++)
			if (recentId_[r] >= 0 && recentKey_[r] == k) return recentId_[r];
		const int id = Find(k);
		if (id >= 0) Remember(k, id);
		return id;
	}
	void Remember(const Key& k, int id) const {
		recentKey_[recentNext_] = k;
		recentId_[recentNext_] = id;
		recentNext_ = (recentNext_ + 1) % RECENT;
	}
	void Grow() {
		slots_.assign(slots_.size() * 2, Slot{});
		mask_ = slots_.size() - 1;
		shift_--;
		for (size_t id = 0; id + 1 < keys_.size(); id++) Insert(keys_[id], static_cast<int>(id));
	}
	void Insert(const Key& k, int id) { InsertHashed(Mix(k), id); }
	void InsertHashed(uint64_t h, int id) {
		size_t i = static_cast<size_t>(h >> shift_);
		while (slots_[i].id >= 0) i = (i + 1) & mask_;
		slots_[i] = Slot{static_cast<uint32_t>(h), id};
	}
	// The table outgrows the cache on large meshes, so a new cell waits in a short queue while its slot is asked
	// for, and is inserted some cells later; a look-up or a growth of the table empties the queue first.
	static constexpr int QUEUED = 8;
	void Queue(const Key& k, int id) {
		const uint64_t h = Mix(k);
		__builtin_prefetch(&slots_[static_cast<size_t>(h >> shift_)]);
		if (queued_ == QUEUED) {
			InsertHashed(queue_[queueNext_].h, queue_[queueNext_].id);
			queued_--;
		}
		queue_[queueNext_] = Queued{h, id};
		queueNext_ = (queueNext_ + 1) % QUEUED;
		queued_++;
	}
	void Flush() {
		for (; queued_ > 0; queued_--) {
			const Queued& q = queue_[(queueNext_ + QUEUED - queued_) % QUEUED];
			InsertHashed(q.h, q.id);
		}
	}

	double inv_ = 1.0, reachT_ = 0.25;
	ScratchVector<Key> keys_;    // cell id -> cell
	ScratchVector<Slot> slots_;  // open-addressed cells and their ids
	size_t mask_ = 0;
	int shift_ = 54;
	ScratchVector<uint64_t> marks_; // the bits of the cells present, by MarkOf
	ScratchVector<int> cellOf_;  // vertex -> cell id, -1 for a point that is not finite
	ScratchVector<int> start_;   // cell id -> first of its members
	ScratchVector<int> members_; // vertex indices by cell, in index order within a cell
	ScratchVector<unsigned char> near_; // vertex -> NearSides
	ScratchVector<int> count_;          // working room of Build
	struct Queued {
		uint64_t h;
		int id;
	};
	Queued queue_[QUEUED] = {};
	int queued_ = 0, queueNext_ = 0;
	mutable Key recentKey_[RECENT] = {};
	mutable int recentId_[RECENT] = {-1, -1, -1, -1};
	mutable int recentNext_ = 0;
};

// Fills rep: -1 for a kept vertex, else the source index of its representative. Candidates are the vertices
// of the window before the vertex, tried in increasing index order; the first that passes wins, and a
// representative is always a kept vertex. With a known radius only the grid cells within reach are looked at,
// each in index order, and the lowest index that passes among them is the one the plain scan would find.
template <class Pass> std::vector<int> Search(CObject3D* o, const WeldSearch& ws, Pass pass) {
	const int n = o->nVertices;
	int window = n;
	if (ws.reorder) {
		const int w = o->ReorderY();
		window = 2 * (w < n ? w : n);
	}
	std::vector<int> rep(static_cast<size_t>(n > 0 ? n : 0), -1);
	WeldGrid grid;
	const bool useGrid = grid.Build(o, ws.radius);
	for (int j = 0; j < n; j++) {
		CVertex& vj = o->Vertices[j];
		// candidates all come before j, so clearing the index here is as good as clearing all of them first
		vj.imass = -1;
		if (!ws.selected)
			vj.tag = 1;
		else if (vj.tag != 1)
			continue; // may not merge, but stays a candidate for later vertices
		const int first = j - window > 0 ? j - window : 0;
		int found = -1;
		if (useGrid) {
			grid.Around(j, [&](const int* begin, const int* end) {
				for (const int* c = std::lower_bound(begin, end, first); c != end && *c < j; c++) {
					const int l = *c;
					if (found >= 0 && l > found) break;
					if (ws.onlyUnmerged && rep[static_cast<size_t>(l)] >= 0) continue;
					if (!pass(j, l)) continue;
					found = l;
					break;
				}
			});
		} else {
			for (int l = first; l < j; l++) {
				if (ws.onlyUnmerged && rep[static_cast<size_t>(l)] >= 0) continue;
				if (!pass(j, l)) continue;
				found = l;
				break;
			}
		}
		if (found < 0) continue;
		const CVertex& vl = o->Vertices[found];
		const int r = vl.imass >= 0 ? vl.imass : found;
		vj.tag = 0;
		vj.imass = r;
		rep[static_cast<size_t>(j)] = r;
	}
	return rep;
}

// New index of every source vertex (through its representative), written into the source's tag2 as well.
// Returns the number of kept vertices.
int Number(CObject3D* o, const std::vector<int>& rep, std::vector<int>& newIndex) {
	const int n = o->nVertices;
	newIndex.assign(static_cast<size_t>(n > 0 ? n : 0), -1);
	int kept = 0;
	// a representative always comes before the vertices it stands for, so one pass numbers both
	for (int j = 0; j < n; j++) {
		const int r = rep[static_cast<size_t>(j)];
		if (r < 0) {
			newIndex[static_cast<size_t>(j)] = kept;
			o->Vertices[j].tag2 = kept++;
		} else
			newIndex[static_cast<size_t>(j)] = newIndex[static_cast<size_t>(r)];
	}
	return kept;
}

inline bool Collapsed(int a, int b, int c) {
	return a == b || b == c || a == c;
}

// Vertex fields that the selecting members and Regroupe2 carry (the rest stays as a fresh record holds it).
void CopyVertexListed(CVertex& t, const CVertex& s, bool tags) {
	t.Stok = s.Stok;
	t.Norm = s.Norm;
	t.Map = s.Map;
	t.Map2 = s.Map2;
	if (tags) {
		t.tag = s.tag;
		t.tag2 = s.tag2;
		t.group = s.group;
	}
	t.Diffuse = s.Diffuse;
	for (int k = 0; k < 4; k++) {
		t.Index[k] = s.Index[k];
		t.Weight[k] = s.Weight[k];
	}
}

enum class FaceRule { DropCollapsed, KeepAll };

// Builds the faces of the weld result: whole copies (or the listed fields) with remapped corners.
void BuildFaces(CObject3D* o, CObject3D* c, const std::vector<int>& newIndex, FaceRule rule, bool whole,
                bool clearMap) {
	int kept = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const int a = newIndex[static_cast<size_t>(f.i0)], b = newIndex[static_cast<size_t>(f.i1)],
		          d = newIndex[static_cast<size_t>(f.i2)];
		if (rule == FaceRule::DropCollapsed && Collapsed(a, b, d)) continue;
		kept++;
	}
	c->Faces = kept > 0 ? new CFace[static_cast<size_t>(kept)] : nullptr;
	c->nFaces = kept;
	int k = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const int a = newIndex[static_cast<size_t>(f.i0)], b = newIndex[static_cast<size_t>(f.i1)],
		          d = newIndex[static_cast<size_t>(f.i2)];
		if (rule == FaceRule::DropCollapsed && Collapsed(a, b, d)) continue;
		CFace& t = c->Faces[k++];
		if (whole)
			t = f;
		else {
			t.Norm = f.Norm;
			t.tag = f.tag;
			t.tag2 = f.tag2;
			t.tag3 = f.tag3;
			t.nT = f.nT;
			t.nT2 = f.nT2;
			t.nL = f.nL;
			t.nL2 = f.nL2;
			t.sel = f.sel;
			t.mark = f.mark;
			t.work = f.work;
			t.Diffuse = f.Diffuse;
			for (int m = 0; m < 3; m++) t.Map[m] = f.Map[m];
		}
		t.Init(a, b, d);
		if (clearMap)
			for (int m = 0; m < 3; m++) t.Map[m].x = t.Map[m].y = 0.0f;
	}
}

// Kept vertices in index order, whole or by the listed fields.
void BuildVertices(CObject3D* o, CObject3D* c, const std::vector<int>& rep, int kept, bool whole) {
	// default-constructed only: every record is written whole or by the listed fields over a fresh record
	c->Vertices = kept > 0 ? new CVertex[static_cast<size_t>(kept)] : nullptr;
	c->nVertices = kept;
	int k = 0;
	for (int j = 0; j < o->nVertices; j++) {
		if (rep[static_cast<size_t>(j)] >= 0) continue;
		if (whole)
			c->Vertices[k] = o->Vertices[j];
		else
			CopyVertexListed(c->Vertices[k], o->Vertices[j], true);
		k++;
	}
}

// Morph keys follow the kept vertices.
void CopyKeys(CObject3D* o, CObject3D* c, const std::vector<int>& rep) {
	c->nKeys = o->nKeys;
	for (int key = 0; key < o->nKeys; key++) {
		c->Keys[key] = new CShortVertex[static_cast<size_t>(c->nVertices > 0 ? c->nVertices : 1)]();
		int k = 0;
		for (int j = 0; j < o->nVertices; j++)
			if (rep[static_cast<size_t>(j)] < 0) c->Keys[key][k++] = o->Keys[key][j];
	}
}

void HandOverKeyNames(CObject3D* o, CObject3D* c) {
	c->KeyNames = o->KeyNames;
	o->KeyNames = nullptr;
}

// The settings that the weld results carry; Option and scene int A optional.
void CopySettings(CObject3D* o, CObject3D* c, bool option, bool intA) {
	c->Coo = o->Coo;
	c->Rot = o->Rot;
	for (int i = 0; i < 6; i++) c->Planes[i] = o->Planes[i];
	c->nPlanes = o->nPlanes;
	for (int i = 0; i < 16; i++) c->EnvSettings[i] = o->EnvSettings[i];
	c->Status = o->Status;
	c->Reflection = o->Reflection;
	c->Link = o->Link;
	if (option) c->Option = o->Option;
	if (intA) c->SceneIntA = o->SceneIntA;
}

// Normals of the new mesh for each key in turn, written back into the key, then the shape of key 0 restored.
void KeyNormals(CObject3D* c) {
	if (c->nKeys <= 0) return;
	for (int key = 0; key < c->nKeys; key++) {
		for (int v = 0; v < c->nVertices; v++) c->Vertices[v].Stok = c->Keys[key][v].Stok;
		c->CalculateNormals(-1);
		for (int v = 0; v < c->nVertices; v++) c->Keys[key][v].Norm = c->Vertices[v].Norm;
	}
	for (int v = 0; v < c->nVertices; v++) c->Vertices[v].Stok = c->Keys[0][v].Stok;
	c->CalculateNormals(-1);
}

// ConvertLinearFull and ConvertLinearFullNorm: they differ only in the normal test.
CObject3D* WeldFull(CObject3D* o, float a, float b, bool norm) {
	if (o->nFaces <= 0) return nullptr;
	bool anyTagged = false;
	for (int i = 0; i < o->nFaces; i++)
		if (o->Faces[i].tag != 0) anyTagged = true;
	for (int j = 0; j < o->nVertices; j++) o->Vertices[j].tag = anyTagged ? 0 : 1;
	if (anyTagged)
		for (int i = 0; i < o->nFaces; i++) {
			const CFace& f = o->Faces[i];
			if (f.tag == 0) continue;
			o->Vertices[f.i0].tag = o->Vertices[f.i1].tag = o->Vertices[f.i2].tag = 1;
		}
	if (b >= 0.0f)
		for (int j = 0; j < o->nVertices; j++) o->Vertices[j].Map2.x = o->Vertices[j].Map2.y = 0.0f;
	const float a2 = a * a, mapTol = b < 0.0f ? 1e6f : b * b;
	WeldSearch ws;
	ws.selected = true;
	ws.radius = std::fabs(a);
	// ReorderY may permute the vertices, so the selection marks are taken before it and follow the vertices.
	const std::vector<int> rep = Search(o, ws, [&](int j, int l) {
		const CVertex& p = o->Vertices[j];
		const CVertex& q = o->Vertices[l];
		if (!(Len2(Sub(p.Stok, q.Stok)) < a2)) return false;
		if (norm && !(Dot(p.Norm, q.Norm) > 0.7f)) return false;
		return Dist2(p.Map, q.Map) < mapTol;
	});
	std::vector<int> newIndex;
	const int kept = Number(o, rep, newIndex);
	CObject3D* c = new CObject3D();
	BuildVertices(o, c, rep, kept, false);
	BuildFaces(o, c, newIndex, FaceRule::KeepAll, false, false);
	CopyKeys(o, c, rep);
	c->SetFaces();
	c->CalculateNormals(-1);
	CopySettings(o, c, true, true);
	c->Flags = o->Flags;
	c->SceneIntB = o->SceneIntB;
	std::memcpy(c->Name, o->Name, sizeof(c->Name));
	HandOverKeyNames(o, c);
	return c;
}

// ConvertLinearSimple and ConvertLinearSimple_m.
template <class Pass> CObject3D* WeldSimple(CObject3D* o, float radius, Pass pass) {
	WeldSearch ws;
	ws.onlyUnmerged = true;
	ws.radius = radius;
	const std::vector<int> rep = Search(o, ws, pass);
	std::vector<int> newIndex;
	const int kept = Number(o, rep, newIndex);
	CObject3D* c = new CObject3D();
	BuildVertices(o, c, rep, kept, true);
	BuildFaces(o, c, newIndex, FaceRule::DropCollapsed, true, true);
	CopyKeys(o, c, rep);
	c->SetFaces();
	c->CalculateNormals(-1);
	KeyNormals(c);
	CopySettings(o, c, true, true);
	naming(c->Name, o->Name);
	if (o->nKeys > 0) HandOverKeyNames(o, c);
	return c;
}

// A vertex as ConvertLinear's search reads it: small enough that the search stays in the cache while the
// records themselves are moved only once.
struct WeldPoint {
	CVector p;
	int group;
	CVector2 map, map2;
};
static_assert(sizeof(WeldPoint) == 32, "compared byte for byte: no padding");

// What the move writes into a vertex record at its new place.
struct WeldFields {
	int rep;   // its representative, -1 for a kept vertex
	int index; // its index in the result
	int group;
};

// A record array of an earlier source, kept to take the next source's records in their new order. Gathered
// into an array of their own, the records are each read once and written in order, about twice as fast as
// moved along the permutation's cycles in place, and without fresh pages to clear. The source then keeps the
// filled array, and its own becomes the spare. A spare serves a mesh that fills at least half of it; one over
// SPARE_BYTES is not kept.
template <class T> class SpareArray {
public:
	SpareArray() = default;
	SpareArray(const SpareArray&) = delete;
	SpareArray& operator=(const SpareArray&) = delete;
	~SpareArray() { delete[] a_; }
	// An array of at least n records (n > 0): the spare when it suits, else a new one. Left out of the coverage
	// instrumentation (and out of line, where it would be instrumented as part of its caller): whether the spare
	// suits depends on the welds before, which a fuzzer must not take for a different input.
	ENGINE_NO_COVERAGE T* Take(size_t n) {
		T* a = a_;
		const size_t held = held_;
		a_ = nullptr;
		held_ = 0;
		if (a && n <= held && held / 2 <= n) return a;
		delete[] a;
		return new T[n];
	}
	// Keeps a, an array of at least n records, as the next spare.
	void Keep(T* a, size_t n) {
		delete[] a_;
		a_ = nullptr;
		held_ = 0;
		if (n * sizeof(T) > SPARE_BYTES) {
			delete[] a;
			return;
		}
		a_ = a;
		held_ = n;
	}

private:
	static constexpr size_t SPARE_BYTES = size_t(64) << 20;
	T* a_ = nullptr;
	size_t held_ = 0; // records known to fit
};

// records[j] = records[order[j]] for every j, gathered through place(dst, src, j, old) into a spare array that
// the mesh then keeps, its own array becoming the next spare. Each record is asked for some places before it is
// placed, with its destination, and touch(j) lets the caller ask for what place will read.
constexpr int GATHER_AHEAD = 8; // places asked for ahead, so that several loads are under way
template <class T, class Place, class Touch>
void GatherInOrder(T*& records, SpareArray<T>& spare, const int* order, int n, Place place, Touch touch) {
	constexpr int AHEAD = GATHER_AHEAD;
	T* to = spare.Take(static_cast<size_t>(n));
	const T* from = records;
	for (int j = 0; j < n; j++) {
		if (j + AHEAD < n) {
			Prefetch(from + order[j + AHEAD]);
			PrefetchForWrite(to + j + AHEAD);
			touch(j + AHEAD);
		}
		place(to[j], from[order[j]], j, order[j]);
	}
	spare.Keep(records, static_cast<size_t>(n));
	records = to;
}

// The working arrays of WeldPlain, kept from one call to the next on each thread: on large meshes their fresh
// pages would cost more than the weld's own work, and a first call takes them on large pages (ScratchVector).
// Nothing in them is read before a call has written it: they grow without being cleared.
struct WeldScratch {
	ScratchVector<WeldPoint> old;
	ScratchVector<int> corners;
	ReorderPlan plan;
	ScratchVector<WeldPoint> pts;
	ScratchVector<int> rep, newIndex;
	ScratchVector<WeldFields> fields;
	std::vector<char> done;
	WeldGrid grid;
	SpareArray<CVertex> vertices;
	SpareArray<CFace> faces;
};
thread_local std::unique_ptr<WeldScratch> weldScratch;

// ConvertLinear in one move of the records: the new order is worked out from compact copies, the search runs on
// them, and the records are then gathered once into their new order, taking their weld fields on the way, the
// kept vertices and faces copied into the result as they pass. Gives what ReorderY followed by the candidate
// search gives.
CObject3D* WeldPlain(CObject3D* o, float tol) {
	const int n = o->nVertices > 0 ? o->nVertices : 0;
	const int nf = o->nFaces > 0 ? o->nFaces : 0;
	if (!weldScratch) weldScratch = std::make_unique<WeldScratch>();
	WeldScratch& scratch = *weldScratch;
	// the fields the search reads, by old index (the groups follow below)
	ScratchVector<WeldPoint>& old = scratch.old;
	old.resize(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) {
		const CVertex& v = o->Vertices[i];
		old[static_cast<size_t>(i)] = WeldPoint{v.Stok, v.group, v.Map, v.Map2};
	}
	// The weld group keeps apart the copies that faces of different tags hold (the last face wins).
	ScratchVector<int>& corners = scratch.corners;
	corners.resize(3 * static_cast<size_t>(nf));
	for (int i = 0; i < nf; i++) {
		const CFace& f = o->Faces[i];
		int* c = &corners[3 * static_cast<size_t>(i)];
		c[0] = f.i0;
		c[1] = f.i1;
		c[2] = f.i2;
		const short g = static_cast<short>(f.tag & 0xffff);
		old[static_cast<size_t>(f.i0)].group = old[static_cast<size_t>(f.i1)].group =
		    old[static_cast<size_t>(f.i2)].group = g;
	}
	ReorderPlan& plan = scratch.plan;
	const Strided<int> none;
	PlanReorderY(n > 0 ? Strided<CVector>(&old[0].p, sizeof(WeldPoint)) : Strided<CVector>(), n,
	             nf > 0 ? Strided<int>(&corners[0], 3 * sizeof(int)) : none,
	             nf > 0 ? Strided<int>(&corners[1], 3 * sizeof(int)) : none,
	             nf > 0 ? Strided<int>(&corners[2], 3 * sizeof(int)) : none, nf, plan);
	const bool moved = plan.stage == 2;
	const int window = 2 * (plan.window < n ? plan.window : n);

	// by new index, each taken from its old place a few places ahead
	ScratchVector<WeldPoint>& pts = scratch.pts;
	pts.resize(static_cast<size_t>(n));
	if (moved) {
		const int* order = plan.vertexOrder.data();
		for (int j = 0; j < n; j++) {
			if (j + 16 < n) __builtin_prefetch(&old[static_cast<size_t>(order[j + 16])]);
			pts[static_cast<size_t>(j)] = old[static_cast<size_t>(order[j])];
		}
	} else
		pts.swap(old);

	ScratchVector<int>& rep = scratch.rep;
	rep.assign(static_cast<size_t>(n), -1);
	if (tol > 0.0f) { // no pair passes otherwise
		auto pass = [&](int j, int l) {
			const WeldPoint& p = pts[static_cast<size_t>(j)];
			const WeldPoint& q = pts[static_cast<size_t>(l)];
			return p.group == q.group && Len2(Sub(p.p, q.p)) < tol && Dist2(p.map, q.map) < SMALLF2 &&
			       Dist2(p.map2, q.map2) < SMALLF2;
		};
		WeldGrid& grid = scratch.grid;
		const bool useGrid =
		    grid.Build(n, std::sqrt(tol), [&](int j) -> const CVector& { return pts[static_cast<size_t>(j)].p; });
		auto first = [window](int j) { return j - window > 0 ? j - window : 0; };
		if (useGrid)
			grid.FirstMatches(
			    n, first, pass,
			    [&](int j, int l) {
				    return std::memcmp(&pts[static_cast<size_t>(j)], &pts[static_cast<size_t>(l)], sizeof(WeldPoint)) == 0;
			    },
			    rep.data());
		else
			for (int j = 0; j < n; j++) {
				int found = -1;
				for (int l = first(j); l < j; l++)
					if (pass(j, l)) {
						found = l;
						break;
					}
				rep[static_cast<size_t>(j)] = found;
			}
		// each vertex goes to the kept vertex that its first match stands for, which comes before it
		for (int j = 0; j < n; j++) {
			const int f = rep[static_cast<size_t>(j)];
			if (f >= 0 && rep[static_cast<size_t>(f)] >= 0) rep[static_cast<size_t>(j)] = rep[static_cast<size_t>(f)];
		}
	}
	ScratchVector<int>& newIndex = scratch.newIndex;
	ScratchVector<WeldFields>& fields = scratch.fields;
	newIndex.resize(static_cast<size_t>(n));
	fields.resize(static_cast<size_t>(n));
	int kept = 0;
	for (int j = 0; j < n; j++) {
		const int r = rep[static_cast<size_t>(j)];
		const int k = r < 0 ? kept++ : newIndex[static_cast<size_t>(r)];
		newIndex[static_cast<size_t>(j)] = k;
		fields[static_cast<size_t>(j)] = WeldFields{r, k, pts[static_cast<size_t>(j)].group};
	}

	CObject3D* c = new CObject3D();
	// default-constructed only: every record is written whole
	c->Vertices = kept > 0 ? new CVertex[static_cast<size_t>(kept)] : nullptr;
	c->nVertices = kept;
	// Each record takes its weld fields as it goes to its place, and a kept one is copied into the result there.
	const WeldFields* fj = fields.data();
	CVertex* keptTo = c->Vertices;
	auto placeVertex = [fj, keptTo](CVertex& dst, const CVertex& src, int j) {
		CVertex v = src;
		const WeldFields& f = fj[j];
		v.group = static_cast<short>(f.group);
		v.tag = f.rep < 0 ? 1 : 0;
		v.imass = f.rep;
		if (f.rep < 0) {
			v.tag2 = f.index;
			CVertex& t = keptTo[f.index];
			t = v;
			t.Norm = CVector(); // summed from the result's faces below
		}
		dst = v;
	};
	if (moved && n > 0) {
		const int* order = plan.vertexOrder.data();
		GatherInOrder(
		    o->Vertices, scratch.vertices, order, n,
		    [&](CVertex& dst, const CVertex& src, int j, int) { placeVertex(dst, src, j); }, [](int) {});
		for (int k = 0; k < o->nKeys; k++)
			PermuteInPlace(o->Keys[k], order, static_cast<size_t>(n), scratch.done,
			               [](CShortVertex& dst, const CShortVertex& src, size_t, size_t) { dst = src; });
	} else
		for (int j = 0; j < n; j++) placeVertex(o->Vertices[j], o->Vertices[j], j);

	// the faces whose corners stay apart, counted in any order
	int keptFaces = 0;
	for (int i = 0; i < nf; i++) {
		const int* cc = &corners[3 * static_cast<size_t>(i)];
		int v3[3];
		for (int m = 0; m < 3; m++) v3[m] = newIndex[static_cast<size_t>(moved ? plan.renum[static_cast<size_t>(cc[m])] : cc[m])];
		if (!Collapsed(v3[0], v3[1], v3[2])) keptFaces++;
	}
	c->Faces = keptFaces > 0 ? new CFace[static_cast<size_t>(keptFaces)] : nullptr;
	c->nFaces = keptFaces;
	// Each face takes its key, new corners and vertex pointers as it goes to its place, and a kept one is copied
	// into the result with the result's corners.
	int k = 0;
	auto keepFace = [&](const CFace& f) {
		const int a = newIndex[static_cast<size_t>(f.i0)], b = newIndex[static_cast<size_t>(f.i1)],
		          d = newIndex[static_cast<size_t>(f.i2)];
		if (Collapsed(a, b, d)) return;
		CFace& t = c->Faces[k++];
		t = f;
		t.Init(a, b, d);
		t.p0 = &c->Vertices[a];
		t.p1 = &c->Vertices[b];
		t.p2 = &c->Vertices[d];
		FaceNormalePrecalc(&t, c);
	};
	const float* work = plan.work.data();
	if (moved && nf > 0) {
		const int* order = plan.faceOrder.data();
		const int* renum = plan.renum.data();
		CVertex* vs = o->Vertices;
		GatherInOrder(
		    o->Faces, scratch.faces, order, nf,
		    [&](CFace& dst, const CFace& src, int, int old) {
			    CFace f = src;
			    f.work = work[old];
			    f.Init(renum[f.i0], renum[f.i1], renum[f.i2]);
			    f.p0 = vs + f.i0;
			    f.p1 = vs + f.i1;
			    f.p2 = vs + f.i2;
			    dst = f;
			    keepFace(f);
		    },
		    [&](int ahead) {
			    __builtin_prefetch(work + order[ahead]);
			    if (k + GATHER_AHEAD < keptFaces) PrefetchForWrite(c->Faces + k + GATHER_AHEAD);
		    });
	} else
		for (int i = 0; i < nf; i++) {
			CFace& f = o->Faces[i];
			if (plan.stage == 1) f.work = work[i];
			keepFace(f);
		}

	// the result's normals as CalculateNormals(-1) makes them: the faces' unit normals summed in face order while
	// the faces were written, then each vertex's sum made unit
	for (int v = 0; v < c->nVertices; v++) c->Vertices[v].Norm = Unit(c->Vertices[v].Norm);
	CopySettings(o, c, true, true);
	naming(c->Name, o->Name);
	return c;
}

} // namespace

void ReleaseWeldScratch() { weldScratch.reset(); }

CObject3D* CObject3D::ConvertLinear(float x) {
	return WeldPlain(this, x * SMALLF);
}

CObject3D* CObject3D::ConvertLinearFull(float a, float b) {
	return WeldFull(this, a, b, false);
}

CObject3D* CObject3D::ConvertLinearFullNorm(float a, float b) {
	return WeldFull(this, a, b, true);
}

CObject3D* CObject3D::ConvertLinearNTLV(float x) {
	// Light-map key: the sequence of nL of the faces that use the vertex (32-bit arithmetic, wrapping).
	std::vector<uint32_t> key(static_cast<size_t>(nVertices > 0 ? nVertices : 0), 0u);
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int c3[3] = {f.i0, f.i1, f.i2};
		for (int c : c3)
			key[static_cast<size_t>(c)] = key[static_cast<size_t>(c)] * 1024u + static_cast<uint32_t>(f.nL);
	}
	for (int j = 0; j < nVertices; j++) Vertices[j].tag2 = static_cast<int>(key[static_cast<size_t>(j)]);
	const float tol = x * SMALLF;
	WeldSearch ws;
	ws.onlyUnmerged = true;
	ws.radius = std::fabs(tol);
	// The key travels in tag2, which ReorderY moves with its vertex.
	const std::vector<int> rep = Search(this, ws, [&](int j, int l) {
		const CVertex& p = Vertices[j];
		const CVertex& q = Vertices[l];
		return Len2(Sub(p.Stok, q.Stok)) < tol * tol && p.tag2 == q.tag2 && Dist2(p.Map, q.Map) < SMALLF2 &&
		       Dist2(p.Map2, q.Map2) < SMALLF2;
	});
	std::vector<int> newIndex;
	const int kept = Number(this, rep, newIndex);
	CObject3D* c = new CObject3D();
	BuildVertices(this, c, rep, kept, true);
	BuildFaces(this, c, newIndex, FaceRule::DropCollapsed, true, true);
	c->SetFaces();
	c->CalculateNormals(-1);
	CopySettings(this, c, false, true);
	return c;
}

CObject3D* CObject3D::ConvertLinearSimple(float x) {
	const float tol = x * SMALLF;
	return WeldSimple(this, tol, [&](int j, int l) { return Len(Sub(Vertices[j].Stok, Vertices[l].Stok)) < tol; });
}

CObject3D* CObject3D::ConvertLinearSimple_m(float a, float b) {
	const float a2 = a * a, b2 = b * b;
	return WeldSimple(this, std::fabs(a), [&](int j, int l) {
		return Len2(Sub(Vertices[j].Stok, Vertices[l].Stok)) < a2 && Dist2(Vertices[j].Map, Vertices[l].Map) < b2;
	});
}

CObject3D* ConvertConnerie(CObject3D* o) {
	// The result has a fixed room of 50,000 vertices and faces; a larger source would overrun it.
	constexpr int ROOM = 50000;
	if (!o || o->nVertices > ROOM || o->nFaces > ROOM) return nullptr;
	WeldSearch ws;
	ws.reorder = false;
	ws.onlyUnmerged = true;
	ws.radius = 1e-4f;
	const std::vector<int> rep = Search(o, ws, [&](int j, int l) {
		const CVertex& p = o->Vertices[j];
		const CVertex& q = o->Vertices[l];
		return Len(Sub(p.Stok, q.Stok)) < 1e-4f && Dist2(p.Map, q.Map) < 1e-4f;
	});
	std::vector<int> newIndex;
	const int kept = Number(o, rep, newIndex);
	CObject3D* c = new CObject3D();
	c->Init(ROOM, ROOM);
	c->nVertices = kept;
	int k = 0;
	for (int j = 0; j < o->nVertices; j++) {
		if (rep[static_cast<size_t>(j)] >= 0) continue;
		const CVertex& s = o->Vertices[j];
		CVertex& t = c->Vertices[k++];
		t.Stok = s.Stok;
		t.Norm = s.Norm;
		t.Map = s.Map;
		t.Map2 = s.Map2;
		t.Diffuse = s.Diffuse;
	}
	c->nFaces = o->nFaces;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& s = o->Faces[i];
		CFace& t = c->Faces[i];
		t.Init(newIndex[static_cast<size_t>(s.i0)], newIndex[static_cast<size_t>(s.i1)],
		       newIndex[static_cast<size_t>(s.i2)]);
		t.Norm = s.Norm;
		t.nT = s.nT;
		t.sel = s.sel;
		t.Diffuse = s.Diffuse;
		t.tag = 0;
		t.nL = 0;
	}
	c->SetFaces();
	c->CalculateNormals(-1);
	CopySettings(o, c, false, false);
	return c;
}

CObject3D* CObject3D::Dedouble2() {
	CObject3D* c = new CObject3D();
	c->Init(2 * nVertices, 2 * nFaces);
	for (int i = 0; i < nVertices; i++) c->Vertices[i] = c->Vertices[nVertices + i] = Vertices[i];
	for (int j = 0; j < nFaces; j++) {
		c->Faces[2 * j] = Faces[j];
		CFace& back = c->Faces[2 * j + 1];
		back = Faces[j];
		back.Init(Faces[j].i0 + nVertices, Faces[j].i2 + nVertices, Faces[j].i1 + nVertices);
	}
	c->SetFaces();
	c->CalculateNormals(-1);
	CopySettings(this, c, true, true);
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	naming(c->Name, Name);
	return c;
}

CObject3D CObject3D::Dedouble() {
	CObject3D* p = Dedouble2();
	CObject3D r = *p;
	delete p;
	return r;
}

CObject3D* CObject3D::Regroupe2(float x) {
	CObject3D* c = new CObject3D();
	naming(c->Name, Name);
	const float s = static_cast<float>(TruncInt(1.0f / x));
	std::vector<int> cell(static_cast<size_t>(3 * (nVertices > 0 ? nVertices : 0)));
	int next = 0;
	for (int j = 0; j < nVertices; j++) {
		CVertex& v = Vertices[j];
		int* cj = &cell[static_cast<size_t>(3 * j)];
		cj[0] = TruncInt(v.Stok.x * s);
		cj[1] = TruncInt(v.Stok.y * s);
		cj[2] = TruncInt(v.Stok.z * s);
		v.tag = 1;
		for (int l = 0; l < j; l++) {
			const int* cl = &cell[static_cast<size_t>(3 * l)];
			if (cl[0] == cj[0] && cl[1] == cj[1] && cl[2] == cj[2]) {
				v.tag = 0;
				v.tag2 = Vertices[l].tag2;
				break;
			}
		}
		if (v.tag == 1) v.tag2 = next++;
	}
	c->Init(next, 0);
	c->nKeys = nKeys;
	for (int key = 0; key < nKeys; key++) c->Keys[key] = new CShortVertex[static_cast<size_t>(next > 0 ? next : 1)]();
	int k = 0;
	for (int j = 0; j < nVertices; j++) {
		if (Vertices[j].tag != 1) continue;
		CopyVertexListed(c->Vertices[k], Vertices[j], false);
		for (int key = 0; key < nKeys; key++) c->Keys[key][k] = Keys[key][j];
		k++;
	}
	int kept = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int a = Vertices[f.i0].tag2, b = Vertices[f.i1].tag2, d = Vertices[f.i2].tag2;
		if (!(a == b && b == d)) kept++;
	}
	c->Faces = kept > 0 ? new CFace[static_cast<size_t>(kept)]() : nullptr;
	c->nFaces = kept;
	k = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int a = Vertices[f.i0].tag2, b = Vertices[f.i1].tag2, d = Vertices[f.i2].tag2;
		if (a == b && b == d) continue;
		CFace& t = c->Faces[k++];
		t.Init(a, b, d);
		t.Norm = f.Norm;
		t.tag = f.tag;
		t.nT = f.nT;
		t.nT2 = f.nT2;
		t.sel = f.sel;
		t.Diffuse = f.Diffuse;
		for (int m = 0; m < 3; m++) t.Map[m] = f.Map[m];
		t.tag2 = static_cast<short>(i);
	}
	c->SetFaces();
	CopySettings(this, c, true, true);
	c->SceneIntB = SceneIntB;
	return c;
}

CObject3D* CObject3D::Regroupe2() {
	return Regroupe2(SMALLF2);
}

CObject3D CObject3D::Regroupe() {
	CObject3D* p = Regroupe2();
	CObject3D r = *p;
	delete p;
	return r;
}

void CObject3D::Minimal() {
	for (int i = 0; i < nFaces; i++) Faces[i].tag = 0;
	CObject3D* c = DuplicateSelected2(0);
	delete[] Vertices;
	delete[] Faces;
	Vertices = c->Vertices;
	Faces = c->Faces;
	nVertices = c->nVertices;
	nFaces = c->nFaces;
	c->Vertices = nullptr;
	c->Faces = nullptr;
	c->nVertices = 0;
	c->nFaces = 0;
	SetFaces();
	DeleteMesh(c);
	Modified = 1;
}
