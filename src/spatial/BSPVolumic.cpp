// Solid trees: building from a mesh, from planar triangle groups and from a side-triangle table, the two
// triangle cutters of the builds, the point and face classification, the plane list and the release.
// Reads the globals SMALLF, SMALLF2 and SMALLF3 at each call; writes no global.
// One thread per CBSPVolumic; the mesh builders also write the mesh's face tags.
#include "spatial/BSPVolumic.h"

#include "base/NoCoverage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <emmintrin.h>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

CBSPNode* Leaf(int kind) {
	CBSPNode* n = new CBSPNode;
	n->kind = kind;
	return n;
}

// 0: every triangle of the group wholly behind the plane, 3: wholly in front, -1 otherwise.
int GroupSide(const CTriangles& g, float a, float b, float c, float d, float h) {
	int side = -2;
	for (CElement<CTriangle>* t = g.triangles.First; t; t = t->next) {
		const CVector* p[3] = {&t->value.p0, &t->value.p1, &t->value.p2};
		int n = 0;
		for (int i = 0; i < 3; i++)
			if (a * p[i]->x + b * p[i]->y + c * p[i]->z + d > h) n++;
		if (n != 0 && n != 3) return -1;
		if (side == -2) side = n;
		if (side != n) return -1;
	}
	return side;
}

void FreeGroups(CList<CTriangles>* groups) {
	for (CElement<CTriangles>* e = groups->First; e; e = e->next) e->value.triangles.Free();
	groups->Free();
}

// A face the mesh builder may split with: no edge of SMALLF2 or less, no needle.
bool UsableTriangle(const CVector& P0, const CVector& P1, const CVector& P2) {
	const CVector v10 = P1 - P0, v21 = P2 - P1, v02 = P0 - P2;
	const float l10 = SqrtNewton(v10.Norme2()), l21 = SqrtNewton(v21.Norme2()), l02 = SqrtNewton(v02.Norme2());
	if (!(l02 > SMALLF2 && l21 > SMALLF2 && l10 > SMALLF2)) return false;
	const CVector e10 = v10 * RcpNewton(l10), e21 = v21 * RcpNewton(l21), e02 = v02 * RcpNewton(l02);
	const float limit = 1.0f - SMALLF3;
	return e21.dot(e10) < limit && e21.dot(e02) < limit && e10.dot(e02) < limit;
}

// Side counts and the lone corner shared by both build cutters. Returns the number of corners in front; lone
// is -1 when none qualifies.
int Classify(const float dist[3], float h, int* lone) {
	int n = 0;
	for (int i = 0; i < 3; i++)
		if (dist[i] > h) n++;
	*lone = -1;
	if (n == 0 || n == 3) return n;
	const float m = n == 1 ? 1.0f : -1.0f;
	for (int i = 0; i < 3; i++)
		if (m * dist[i] > m * h) {
			*lone = i;
			break;
		}
	return n;
}

// Groups and triangle elements that a mesh build makes for the tree build in arrays of its own, one allocation each
// rather than one a face and one a triangle; the tree build lets go of such a group without freeing it. A mesh
// build offers each face once at most, so arrays of one entry a face always have room (past it, the groups and
// triangles would come from the heap as before).
struct GroupStore {
	std::unique_ptr<CTriangles[]> groups;
	std::unique_ptr<CElement<CTriangle>[]> elements;
	size_t size = 0, groupsUsed = 0, elementsUsed = 0;

	explicit GroupStore(size_t n)
	    : groups(n > 0 ? new CTriangles[n] : nullptr), elements(n > 0 ? new CElement<CTriangle>[n] : nullptr), size(n) {
	}
	GroupStore(const GroupStore&) = delete;
	GroupStore& operator=(const GroupStore&) = delete;
	// Every group unlinked from the elements, which go with their array.
	~GroupStore() {
		for (size_t i = 0; i < groupsUsed; i++) Release(&groups[i]);
	}
	bool Holds(const CTriangles* g) const { return g >= groups.get() && g < groups.get() + groupsUsed; }
	// Unlinks one of the groups from its triangles, freeing those that are not the array's.
	void Release(CTriangles* g) const {
		for (CElement<CTriangle>* e = g->triangles.First; e;) {
			CElement<CTriangle>* next = e->next;
			if (e < elements.get() || e >= elements.get() + elementsUsed) delete e;
			e = next;
		}
		g->triangles.First = g->triangles.Last = nullptr;
		g->triangles.nb = 0;
	}
	CTriangles* NewGroup() { return groupsUsed < size ? &groups[groupsUsed++] : new CTriangles; }
	// Appends the triangle as CList::Add would, from the array for one of its groups.
	void AddTriangle(CTriangles* g, const CTriangle& t) {
		if (!Holds(g) || elementsUsed == size) {
			g->triangles.Add(t);
			return;
		}
		CElement<CTriangle>* e = &elements[elementsUsed++];
		e->value = t;
		e->next = nullptr;
		e->prev = g->triangles.Last;
		if (g->triangles.Last) {
			g->triangles.Last->next = e;
		} else {
			g->triangles.First = e;
		}
		g->triangles.Last = e;
		g->triangles.nb++;
	}
};

// With a limit above 0, a build that would test more triangles of groups one by one than that gives null and
// sets *met.
CBSPNode* BuildGroups(const std::vector<CTriangles*>& groups, float eps, const GroupStore* store = nullptr,
                      int64_t limit = 0, bool* met = nullptr);

} // namespace

// [SECTION] Building from a mesh

void CBSPVolumic::Build(CObject3D* mesh, float sign, float eps) {
	mesh->Calculate();
	if (groupCoplanar == 0)
		for (int i = 0; i < mesh->nFaces; i++)
			if (mesh->Faces[i].Norm.Norme2() < 0.25f) mesh->Faces[i].tag = -1;
	// The groups go to the tree build as they are made, without the copies BuildNode makes of a caller's. A face
	// is offered once at most, so the store has room for every group and triangle.
	std::vector<CTriangles*> groups;
	GroupStore store(static_cast<size_t>(std::max(mesh->nFaces, 0)));
	int g = 1;
	int f = 0;
	for (;;) {
		int seed = -1;
		for (int i = f; i < mesh->nFaces; i++) {
			const CFace& face = mesh->Faces[i];
			if (face.tag != 0) continue;
			if (groupCoplanar == 1 && face.Norm.Norme2() < 0.25f) continue;
			seed = i;
			break;
		}
		if (seed < 0) break;
		CTriangles* group = nullptr;
		auto offer = [&](int i) {
			const CFace& face = mesh->Faces[i];
			const CVector& P0 = mesh->Vertices[face.i0].Calc;
			const CVector& P1 = mesh->Vertices[face.i1].Calc;
			const CVector& P2 = mesh->Vertices[face.i2].Calc;
			if (!UsableTriangle(P0, P1, P2)) return;
			if (!group) {
				group = store.NewGroup();
				groups.push_back(group);
			}
			// Reversed for a positive sign so that the triangle's own turn agrees with the outward normal.
			store.AddTriangle(group, sign >= 0.0f ? CTriangle{P0, P2, P1} : CTriangle{P0, P1, P2});
		};
		int next = seed;
		if (groupCoplanar == 1) {
			mesh->TagHCoplanarFaces(seed, seed, g);
			mesh->Faces[seed].tag = g;
			// The flood takes neighbours whose normals nearly agree, and so follows a gently curved patch away
			// from the seed's plane. The group splits with that plane alone: a face whose corners leave it by
			// more than the split tolerance would be taken for surface where it is not, and its own part of
			// space would be answered from the wrong side. Such a face is left for a group of its own.
			const CVector n = mesh->Faces[seed].NormCalc;
			const float nd = n.dot(mesh->Vertices[mesh->Faces[seed].i0].Calc);
			const float off = std::max(f_abs(eps), 1.0f) * SMALLF;
			for (int i = 0; i < mesh->nFaces; i++) {
				CFace& face = mesh->Faces[i];
				if (face.tag != g) continue;
				if (i != seed && face.Norm.Norme2() >= 0.25f &&
				    !(f_abs(n.dot(mesh->Vertices[face.i0].Calc) - nd) <= off &&
				      f_abs(n.dot(mesh->Vertices[face.i1].Calc) - nd) <= off &&
				      f_abs(n.dot(mesh->Vertices[face.i2].Calc) - nd) <= off)) {
					face.tag = 0;
					next = std::min(next, i);
					continue;
				}
				offer(i);
			}
		} else {
			mesh->Faces[seed].tag = g;
			offer(seed);
		}
		if (group) group->normal = mesh->Faces[seed].NormCalc * sign;
		g++;
		f = next;
	}
	pieceLimitMet = 0;
	bool met = false;
	root = groups.empty() ? nullptr : BuildGroups(groups, eps, &store, pieceLimit, &met);
	if (met) pieceLimitMet = 1;
}

void CBSPVolumic::BuildObjectVolume(CObject3D* mesh, float sign, float eps) {
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].tag = 0;
	CList<CTriangles> groups;
	int g = 1;
	int f = 0;
	for (;;) {
		int seed = -1;
		for (int i = f; i < mesh->nFaces; i++)
			if (mesh->Faces[i].tag == 0) {
				seed = i;
				break;
			}
		if (seed < 0) break;
		mesh->TagCoplanarOnlyFaces(seed, g);
		CTriangles* group = groups.InsertLast();
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& face = mesh->Faces[i];
			if (face.tag != g) continue;
			group->triangles.Add(
			    CTriangle{mesh->Vertices[face.i0].Stok, mesh->Vertices[face.i1].Stok, mesh->Vertices[face.i2].Stok});
		}
		group->normal = mesh->Faces[seed].Norm * sign;
		g++;
		f = seed;
	}
	root = groups.nb > 0 ? BuildNode(&groups, eps) : nullptr;
	FreeGroups(&groups);
}

// [SECTION] Building from groups

namespace {

// One group of a build with the box of its corners and its rank: the position in the caller's list of the group
// it is, or is a piece of. `boxed` is false for a group without triangles or with a corner that is not a finite
// number: such a group is always tested alone.
struct Item {
	CTriangles* group;
	uint32_t rank;
	CVector mn, mx;
	bool boxed;
	// A group of one triangle (most are: a face, or one piece of a cut face), whose corners its block keeps
	// (Block::corner), so that siding it reads the block's own memory rather than the list's element.
	bool single;
};

Item Boxed(CTriangles* g, uint32_t rank) {
	Item it{g, rank, {}, {}, g->triangles.First != nullptr, g->triangles.First && !g->triangles.First->next};
	bool first = true;
	for (CElement<CTriangle>* t = g->triangles.First; t; t = t->next)
		for (const CVector* p : {&t->value.p0, &t->value.p1, &t->value.p2}) {
			if (!(std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z))) it.boxed = false;
			if (first) {
				it.mn = it.mx = *p;
				first = false;
				continue;
			}
			it.mn.Init(std::min(it.mn.x, p->x), std::min(it.mn.y, p->y), std::min(it.mn.z, p->z));
			it.mx.Init(std::max(it.mx.x, p->x), std::max(it.mx.y, p->y), std::max(it.mx.z, p->z));
		}
	return it;
}

constexpr size_t BLOCK_GROUPS = 32;
static_assert(BLOCK_GROUPS <= 32, "a block's groups of one triangle are the bits of a 32-bit mask");

// A block's items, in the block itself: a vector of their own would be an allocation of its own for every block.
struct BlockItems {
	Item at[BLOCK_GROUPS];
	size_t n = 0;

	size_t size() const { return n; }
	bool empty() const { return n == 0; }
	void clear() { n = 0; }
	void push_back(const Item& it) { at[n++] = it; }
	Item& operator[](size_t k) { return at[k]; }
	const Item& operator[](size_t k) const { return at[k]; }
};

// Some groups of one list that lie near each other, in rank order, with the box of all of them. A block holds at
// most BLOCK_GROUPS groups: the blocks of a list are cut from the groups that many at a time, and a block split at
// a node gives each of its groups (or the group's part on that side) to at most one of its two halves. Blocks stay
// where their pool made them (the lists hold their addresses), so that passing one down moves no arrays.
struct Block {
	BlockItems items;
	size_t start = 0; // items before it have been taken as splitters
	CVector mn, mx;
	bool boxed = true; // every item boxed
	// The items' boxes by coordinate (mn.x, mn.y, mn.z, mx.x, mx.y, mx.z), NaN for an item that is not boxed, so
	// that the items of a block its box cannot side are sided by their boxes four at a time; the three entries
	// after the last item hold NaN, for the last read of four (written when the block joins a list).
	float itemBox[6][BLOCK_GROUPS + 3];
	// The corners of the groups of one triangle by coordinate too (x, y, z of the first corner, then the second's
	// and the third's), bit k of `singles` set when item k is one: the groups whose boxes straddle a plane are
	// then sided four at a time by GroupSide's own sums, lane by lane. 0 for the other items and the three
	// entries after the last.
	float corner[9][BLOCK_GROUPS + 3];
	uint32_t singles = 0;
	// The distinct corners of the groups not yet taken by coordinate (x, y, z), gathered when first asked for
	// and again after a group is added, the places up to the next multiple of four repeating the first. The
	// groups of a mesh patch share their corners (some 25 points for 32 triangles), so a block whose groups all
	// lie on one side is sided by these points at about a quarter of the sums of its boxes and corners.
	static constexpr int UNGATHERED = -1, NO_POINTS = -2;
	float point[3][3 * BLOCK_GROUPS + 3];
	int distinct = UNGATHERED; // how many points, or UNGATHERED, or NO_POINTS
};

// Adds the item to the block, its corners (for a group of one triangle) copied from item k of the block `from`
// when it comes from one, else from its triangle.
void Add(Block* b, const Item& it, const Block* from = nullptr, size_t k = 0) {
	const size_t at = b->items.size();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float v[6] = {it.mn.x, it.mn.y, it.mn.z, it.mx.x, it.mx.y, it.mx.z};
	for (int j = 0; j < 6; j++) b->itemBox[j][at] = it.boxed ? v[j] : nan;
	if (it.single) {
		if (from) {
			for (int j = 0; j < 9; j++) b->corner[j][at] = from->corner[j][k];
		} else {
			const CTriangle& t = it.group->triangles.First->value;
			const float c[9] = {t.p0.x, t.p0.y, t.p0.z, t.p1.x, t.p1.y, t.p1.z, t.p2.x, t.p2.y, t.p2.z};
			for (int j = 0; j < 9; j++) b->corner[j][at] = c[j];
		}
		b->singles |= 1u << at;
	} else {
		for (int j = 0; j < 9; j++) b->corner[j][at] = 0.0f;
	}
	if (b->items.size() == b->start) {
		b->mn = it.mn;
		b->mx = it.mx;
	} else {
		b->mn.Init(std::min(b->mn.x, it.mn.x), std::min(b->mn.y, it.mn.y), std::min(b->mn.z, it.mn.z));
		b->mx.Init(std::max(b->mx.x, it.mx.x), std::max(b->mx.y, it.mx.y), std::max(b->mx.z, it.mx.z));
	}
	b->boxed = b->boxed && it.boxed;
	b->distinct = Block::UNGATHERED;
	b->items.push_back(it);
}

// Gathers the distinct corners of the block's groups not yet taken (equal when all three coordinates are equal
// bit for bit, so that equal points have equal sums) through a small open-addressed table; NO_POINTS when a group
// has no triangles (its side is neither) or the corners are more than the block has room for.
void GatherPoints(Block* b) {
	constexpr int room = 3 * BLOCK_GROUPS;
	uint8_t slot[256] = {}; // 1 + the point's place, 0 for an empty slot
	uint32_t bits[room][3];
	int count = 0;
	auto add = [&](float x, float y, float z) {
		const float p[3] = {x, y, z};
		uint32_t u[3];
		std::memcpy(u, p, sizeof u);
		for (size_t s = ((u[0] * 0x9e3779b1u) ^ (u[1] * 0x85ebca77u) ^ (u[2] * 0xc2b2ae3du)) >> 24;;
		     s = (s + 1) & 255) {
			if (slot[s] == 0) {
				if (count == room) return false;
				slot[s] = static_cast<uint8_t>(++count);
				for (int e = 0; e < 3; e++) {
					bits[count - 1][e] = u[e];
					b->point[e][count - 1] = p[e];
				}
				return true;
			}
			const uint32_t* q = bits[slot[s] - 1];
			if (q[0] == u[0] && q[1] == u[1] && q[2] == u[2]) return true;
		}
	};
	b->distinct = Block::NO_POINTS;
	for (size_t k = b->start; k < b->items.size(); k++) {
		if ((b->singles >> k) & 1) {
			for (int j = 0; j < 9; j += 3)
				if (!add(b->corner[j][k], b->corner[j + 1][k], b->corner[j + 2][k])) return;
			continue;
		}
		const CElement<CTriangle>* t = b->items[k].group->triangles.First;
		if (!t) return;
		for (; t; t = t->next)
			for (const CVector* p : {&t->value.p0, &t->value.p1, &t->value.p2})
				if (!add(p->x, p->y, p->z)) return;
	}
	for (int i = count; i % 4 != 0; i++)
		for (int e = 0; e < 3; e++) b->point[e][i] = b->point[e][0];
	b->distinct = count;
}

// a x + b y + c z + d of four points given by coordinate, each step rounded as alone: GroupSide's and BoxSide's
// sum, lane by lane.
inline __m128 PlaneSums(__m128 va, __m128 vb, __m128 vc, __m128 vd, const float* x, const float* y, const float* z) {
	__m128 s = _mm_mul_ps(va, _mm_loadu_ps(x));
	s = _mm_add_ps(s, _mm_mul_ps(vb, _mm_loadu_ps(y)));
	s = _mm_add_ps(s, _mm_mul_ps(vc, _mm_loadu_ps(z)));
	return _mm_add_ps(s, vd);
}

// The side of the block's groups not yet taken where their corners tell it alike: 0 when no corner lies in front
// by GroupSide's test (a x + b y + c z + d > h, each step rounded as alone), 3 when every one does, -1 otherwise
// (ItemSides then tells the groups apart). Every corner of those groups is among the points, so its sum is
// among theirs.
int PointsSide(Block* b, float a, float bb, float c, float d, float h) {
	if (b->distinct == Block::UNGATHERED) GatherPoints(b);
	if (b->distinct == Block::NO_POINTS) return -1;
	const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(bb), vc = _mm_set1_ps(c), vd = _mm_set1_ps(d),
	             vh = _mm_set1_ps(h);
	__m128 any = _mm_setzero_ps(), every = _mm_castsi128_ps(_mm_set1_epi32(-1));
	for (int i = 0; i < b->distinct; i += 4) {
		const __m128 s = PlaneSums(va, vb, vc, vd, b->point[0] + i, b->point[1] + i, b->point[2] + i);
		const __m128 m = _mm_cmpgt_ps(s, vh);
		any = _mm_or_ps(any, m);
		every = _mm_and_ps(every, m);
	}
	if (_mm_movemask_ps(any) == 0) return 0;
	return _mm_movemask_ps(every) == 0xf ? 3 : -1;
}

// GroupSide of each group of the block not yet taken as two masks, bit k for item k: `behind` for a side of 0,
// `inFront` for 3 (neither bit: the group straddles the plane or has no triangles). It is answered from the
// group's box where the box lies wholly on one side (the bound of BoxSide holds for one group's corners as for a
// block's), so that most groups near a splitter need no test of their triangles. The boxes are sided four at a
// time by BoxSide's sums, lane by lane; an item that is not boxed has NaN there and so is tested. The groups of
// one triangle whose boxes do not lie wholly behind are sided four at a time by their corners in the block alone
// (a box wholly in front has them all in front): each lane's sum is GroupSide's, a x + b y + c z + d with every
// step rounded alike (no contraction), so the sides are the same. Returns 0 when every group lies behind, 3 when
// every one lies in front, -1 otherwise. The triangles of the groups sided one by one are added to *tested.
int ItemSides(const Block& blk, float a, float b, float c, float d, float h, uint32_t* behindOut,
              uint32_t* inFrontOut, int64_t* tested) {
	const size_t from = blk.start, n = blk.items.size();
	const float* hx = blk.itemBox[a >= 0.0f ? 3 : 0];
	const float* hy = blk.itemBox[b >= 0.0f ? 4 : 1];
	const float* hz = blk.itemBox[c >= 0.0f ? 5 : 2];
	const float* lx = blk.itemBox[a >= 0.0f ? 0 : 3];
	const float* ly = blk.itemBox[b >= 0.0f ? 1 : 4];
	const float* lz = blk.itemBox[c >= 0.0f ? 2 : 5];
	const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c), vd = _mm_set1_ps(d), vh = _mm_set1_ps(h);
	// the items not yet taken, as bits (n <= 32)
	const uint32_t all = (n == 32 ? 0xffffffffu : (1u << n) - 1) & ~((1u << from) - 1);
	// First every item's highest sum, without a branch: where the block's box straddles the plane, most often
	// all of its groups still lie behind.
	uint32_t behindAll = 0, inFrontAll = 0;
	for (size_t i = from; i < n; i += 4) {
		const __m128 hi = PlaneSums(va, vb, vc, vd, hx + i, hy + i, hz + i);
		behindAll |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmple_ps(hi, vh))) << i;
	}
	behindAll &= all;
	// Then four items from each one not behind (the arrays hold three entries past the last item).
	for (uint32_t pending = all & ~behindAll; pending;) {
		const size_t i = static_cast<size_t>(__builtin_ctz(pending));
		const int lanes = static_cast<int>((pending >> i) & 0xf);
		pending &= ~(0xfu << i);
		// a group of one triangle by its corners alone, which tell its side exactly
		const int single = lanes & static_cast<int>((blk.singles >> i) & 0xf);
		const int other = lanes & ~single;
		int behind = 0, inFront = 0;
		if (single) {
			int every = 0xf, none = 0xf;
			for (int j = 0; j < 9; j += 3) {
				const __m128 s =
				    PlaneSums(va, vb, vc, vd, blk.corner[j] + i, blk.corner[j + 1] + i, blk.corner[j + 2] + i);
				const int m = _mm_movemask_ps(_mm_cmpgt_ps(s, vh));
				every &= m;
				none &= ~m;
			}
			behind = single & none;
			inFront = single & every;
		}
		if (other) {
			const __m128 lo = PlaneSums(va, vb, vc, vd, lx + i, ly + i, lz + i);
			const int boxFront = _mm_movemask_ps(_mm_cmpgt_ps(lo, vh)) & other;
			inFront |= boxFront;
			for (int rest = other & ~boxFront; rest; rest &= rest - 1) {
				const int k = __builtin_ctz(static_cast<unsigned>(rest));
				const CTriangles& g = *blk.items[i + static_cast<size_t>(k)].group;
				*tested += g.triangles.nb;
				const int side = GroupSide(g, a, b, c, d, h);
				if (side == 0) behind |= 1 << k;
				if (side == 3) inFront |= 1 << k;
			}
		}
		behindAll |= static_cast<uint32_t>(behind) << i;
		inFrontAll |= static_cast<uint32_t>(inFront) << i;
	}
	*behindOut = behindAll;
	*inFrontOut = inFrontAll;
	return behindAll == all ? 0 : (inFrontAll == all ? 3 : -1);
}

void FreeItem(const Item& it, const GroupStore* store) {
	if (store && store->Holds(it.group)) {
		store->Release(it.group);
		return;
	}
	it.group->triangles.Free();
	delete it.group;
}

// One list of blocks that the group walk takes group by group, with the boxes and head ranks of its blocks kept
// beside them in arrays of their own, so that a node sides all of its blocks four at a time from contiguous
// memory. A block that is not boxed (a group in it without triangles or with a corner that is not a finite
// number) has NaN for its box, which BoxSide's comparisons send to -1: its groups are tested one by one.
struct BlockList {
	std::vector<Block*> blocks;
	std::vector<float> box[6]; // mn.x, mn.y, mn.z, mx.x, mx.y, mx.z of each block
	std::vector<uint32_t> head; // rank of each block's first group not yet taken; NO_RANK once there is none

	static constexpr uint32_t NO_RANK = 0xffffffffu;
	size_t size() const { return blocks.size(); }
	bool empty() const { return blocks.empty(); }
	void Push(Block* b) {
		const float nan = std::numeric_limits<float>::quiet_NaN();
		const float v[6] = {b->mn.x, b->mn.y, b->mn.z, b->mx.x, b->mx.y, b->mx.z};
		for (int k = 0; k < 6; k++) box[k].push_back(b->boxed ? v[k] : nan);
		const size_t n = b->items.size();
		head.push_back(b->start < n ? b->items[b->start].rank : NO_RANK);
		for (size_t j = n; j < n + 3; j++) {
			for (auto& c : b->itemBox) c[j] = nan;
			for (auto& c : b->corner) c[j] = 0.0f;
		}
		blocks.push_back(b);
	}
	// Block `from` takes the place of block `to`, whose block has gone elsewhere.
	void Move(size_t from, size_t to) {
		blocks[to] = blocks[from];
		for (auto& b : box) b[to] = b[from];
		head[to] = head[from];
	}
	void Truncate(size_t n) {
		if (n >= blocks.size()) return;
		blocks.resize(n);
		for (auto& b : box) b.resize(n);
		head.resize(n);
	}
	void Clear() { Truncate(0); }
};

// The place of the lowest head rank of the list (its first place, as a scan from the front finds it): the lowest
// rank four at a time, the ranks' top bits flipped for SSE2's signed comparison (NO_RANK is the highest), then the
// first place that holds it.
size_t LowestHead(const BlockList& l) {
	const size_t n = l.size();
	const uint32_t* p = l.head.data();
	if (n < 8) {
		size_t first = 0;
		for (size_t k = 1; k < n; k++)
			if (p[k] < p[first]) first = k;
		return first;
	}
	const __m128i bias = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
	auto load = [&](size_t i) { return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bias); };
	auto lower = [](__m128i x, __m128i y) {
		const __m128i lt = _mm_cmplt_epi32(x, y);
		return _mm_or_si128(_mm_and_si128(lt, x), _mm_andnot_si128(lt, y));
	};
	__m128i m = load(0);
	for (size_t i = 4; i + 4 <= n; i += 4) m = lower(load(i), m);
	m = lower(load(n - 4), m); // the last four, again for some
	m = lower(_mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)), m);
	m = lower(_mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)), m);
	const __m128i want = _mm_xor_si128(m, bias);
	size_t i = 0;
	for (; i + 4 <= n; i += 4) {
		const int hit = _mm_movemask_ps(
		    _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), want)));
		if (hit) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
	}
	const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(want));
	while (p[i] != low) i++;
	return i;
}

// The blocks of the list that do not lie wholly behind the plane by their boxes, in increasing order, each with
// its side by its box: 3 when every corner of its groups lies in front by the test GroupSide makes, -1 when the
// box cannot tell; the same sums as BoxSide's, lane by lane. A block not listed lies wholly behind. They are
// the first entries of out (how many, the return), which holds room for one more.
struct Sided {
	uint32_t block;
	int side;
};
size_t BlocksNotBehind(const BlockList& l, float a, float b, float c, float d, float h, std::vector<Sided>* out) {
	const size_t n = l.size();
	if (out->size() < n + 1) out->resize(n + 1);
	Sided* o = out->data();
	size_t count = 0;
	// the corner the coefficients' signs pick for the highest sum, and the opposite one for the lowest
	const float* hx = l.box[a >= 0.0f ? 3 : 0].data();
	const float* hy = l.box[b >= 0.0f ? 4 : 1].data();
	const float* hz = l.box[c >= 0.0f ? 5 : 2].data();
	const float* lx = l.box[a >= 0.0f ? 0 : 3].data();
	const float* ly = l.box[b >= 0.0f ? 1 : 4].data();
	const float* lz = l.box[c >= 0.0f ? 2 : 5].data();
	const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c), vd = _mm_set1_ps(d), vh = _mm_set1_ps(h);
	size_t i = 0;
	for (; i + 4 <= n; i += 4) {
		const __m128 hi = PlaneSums(va, vb, vc, vd, hx + i, hy + i, hz + i);
		int notBehind = ~_mm_movemask_ps(_mm_cmple_ps(hi, vh)) & 0xf;
		if (!notBehind) continue;
		const __m128 lo = PlaneSums(va, vb, vc, vd, lx + i, ly + i, lz + i);
		const int inFront = _mm_movemask_ps(_mm_cmpgt_ps(lo, vh));
		for (; notBehind; notBehind &= notBehind - 1) {
			const int k = __builtin_ctz(static_cast<unsigned>(notBehind));
			o[count++] = Sided{static_cast<uint32_t>(i + static_cast<size_t>(k)), (inFront >> k) & 1 ? 3 : -1};
		}
	}
	for (; i < n; i++) {
		const CVector mn{l.box[0][i], l.box[1][i], l.box[2][i]}, mx{l.box[3][i], l.box[4][i], l.box[5][i]};
		const int side = BoxSide(mn, mx, a, b, c, d, h);
		if (side != 0) o[count++] = Sided{static_cast<uint32_t>(i), side};
	}
	return count;
}

// The blocks of one build, made a slab at a time. A block that has given up its groups is given back and taken
// again for a new one.
class BlockPool {
public:
	Block* Take() {
		if (unused_.empty()) {
			// left uninitialised but for the members' own initialisers: every entry is written before it is read
			slabs_.push_back(std::unique_ptr<Block[]>(new Block[SLAB]));
			for (size_t k = SLAB; k-- > 0;) unused_.push_back(&slabs_.back()[k]);
		}
		Block* b = unused_.back();
		unused_.pop_back();
		b->items.clear();
		b->start = 0;
		b->boxed = true;
		b->singles = 0;
		b->distinct = Block::UNGATHERED;
		return b;
	}
	void Give(Block* b) { unused_.push_back(b); }
	// An empty list, with the room of one given back before where there is one: the lists of the calls that
	// a tree's branches make come and go, and would otherwise grow anew in every call.
	BlockList TakeList() {
		if (lists_.empty()) return BlockList{};
		BlockList l = std::move(lists_.back());
		lists_.pop_back();
		return l;
	}
	void GiveList(BlockList&& l) {
		l.Clear();
		lists_.push_back(std::move(l));
	}
	// Where the groups the build was handed come from, when a mesh build made them; null otherwise.
	const GroupStore* store = nullptr;
	// The sides of one node's blocks: filled and read by one node at a time, before the node's back subtree
	// is built.
	std::vector<Sided> sided;
	// The new groups of the parts of a split group: the triangles go into them as DecoupeTRIANGLE cuts them, and
	// one that stays empty is kept for the next group.
	CTriangles* spare[2] = {nullptr, nullptr};
	// The triangles of groups tested one by one against a plane (sided or cut), and the most the build may test
	// (0: no bound). The pieces a cut makes are cut again by the planes after it, and slivers along one plane by
	// each of its nearly parallel neighbours, so their number can double from plane to plane: a box across a
	// sphere of 24 segments makes tens of millions. Past the bound the build stops and `met` is set.
	int64_t tested = 0;
	int64_t limit = 0;
	bool met = false;
	// Whether the triangles of groups still to be tested may be tested within the bound; sets `met` when not.
	bool Afford(int64_t triangles) {
		if (limit > 0 && tested + triangles > limit) met = true;
		return !met;
	}

	BlockPool() = default;
	BlockPool(const BlockPool&) = delete;
	BlockPool& operator=(const BlockPool&) = delete;
	~BlockPool() {
		for (CTriangles* t : spare) delete t;
	}

private:
	static constexpr size_t SLAB = 16;
	std::vector<std::unique_ptr<Block[]>> slabs_;
	std::vector<Block*> unused_;
	std::vector<BlockList> lists_;
};

// Takes over the groups of the list's blocks (and frees them). A list is the one that the group walk takes group
// by group: its groups in rank order, each rank at most once (the two parts of a split group go to different
// lists). The blocks gather groups that lie near each other, so that a block which its box shows wholly on one
// side goes down as it is without a test of each of its triangles; whatever block a group is in, the walk's
// order is the ranks', so the tree is the walk's, without the n^2 / 2 triangle tests of a convex mesh's chain.
// The order of the blocks in a list is free: the splitter is the lowest rank of all of them.
CBSPNode* BuildBlocks(BlockList* list, BlockPool* pool, float eps) {
	// The last subtree of each node is built in this loop rather than by a call of its own, so a chain (the
	// tree of a convex mesh) neither recurses nor allocates its lists anew at every node. The blocks that go
	// back stay where they are in the list, which becomes the back list: down a chain, where nearly every
	// block goes back whole, a node moves only the few blocks it splits.
	CBSPNode* top = nullptr;
	CBSPNode** slot = &top;
	BlockList cur = std::move(*list), front = pool->TakeList(), split = pool->TakeList();
	*list = pool->TakeList();
	std::vector<Sided>& notBehind = pool->sided;
	auto done = [&]() {
		pool->GiveList(std::move(cur));
		pool->GiveList(std::move(front));
		pool->GiveList(std::move(split));
		return top;
	};
	// Once the bound is met (the split blocks already back in cur): every group still held freed, the node given
	// leaves where it has no child; the tree is thrown away.
	auto drop = [&](CBSPNode* node) {
		split.Clear();
		for (BlockList* l : {&cur, &front})
			for (Block* blk : l->blocks) {
				for (size_t k = blk->start; k < blk->items.size(); k++) FreeItem(blk->items[k], pool->store);
				pool->Give(blk);
			}
		if (!node->back) node->back = Leaf(BSPV_SOLID);
		if (!node->front) node->front = Leaf(BSPV_EMPTY);
		return done();
	};
	for (;;) {
		// every block of cur holds a group not yet taken
		const size_t first = LowestHead(cur);
		Block& headBlock = *cur.blocks[first];
		const Item G = headBlock.items[headBlock.start++];
		cur.head[first] =
		    headBlock.start < headBlock.items.size() ? headBlock.items[headBlock.start].rank : BlockList::NO_RANK;
		const bool rest = cur.size() > 1 || cur.head[first] != BlockList::NO_RANK;
		CBSPNode* node = new CBSPNode;
		*slot = node;
		node->kind = BSPV_SPLIT;
		const CVector q = G.group->triangles.First ? G.group->triangles.First->value.p0 : CVector{};
		const float a = G.group->normal.x, b = G.group->normal.y, c = G.group->normal.z;
		const float d = -(a * q.x + b * q.y + c * q.z);
		node->plane.Init(a, b, c, d);
		FreeItem(G, pool->store);
		if (!rest) {
			node->front = Leaf(BSPV_EMPTY);
			node->back = Leaf(BSPV_SOLID);
			return done();
		}
		const float h = eps * SMALLF;
		front.Clear();
		split.Clear();
		size_t listed = BlocksNotBehind(cur, a, b, c, d, h, &notBehind);
		// The head block, if it has no group left, goes too.
		if (cur.head[first] == BlockList::NO_RANK) {
			Sided* const end = notBehind.data() + listed;
			Sided* at = std::lower_bound(notBehind.data(), end, static_cast<uint32_t>(first),
			                             [](const Sided& x, uint32_t k) { return x.block < k; });
			if (at == end || at->block != first) {
				std::move_backward(at, end, end + 1);
				*at = Sided{static_cast<uint32_t>(first), -4};
				listed++;
			}
		}
		// The blocks that go back whole stay in cur, those that lie behind by their boxes without being looked at;
		// the place of one that leaves is taken by the last one. The blocks are worked from the last, so the one
		// that takes a place has been worked already (or needed no work).
		size_t kept = cur.size();
		for (size_t t = listed; t-- > 0;) {
			const size_t i = notBehind[t].block;
			auto leave = [&]() {
				if (i != --kept) cur.Move(kept, i);
			};
			Block& blk = *cur.blocks[i];
			if (cur.head[i] == BlockList::NO_RANK) {
				pool->Give(&blk);
				leave();
				continue;
			}
			int whole = notBehind[t].side;
			uint32_t behindItems = 0, inFrontItems = 0;
			if (whole != 0 && whole != 3) {
				// Where every group of the block lies wholly on one side (the neighbours of a convex mesh's
				// splitter), the block goes down as it is, without new lists; its box may still hold groups
				// already taken, which only makes it looser.
				whole = PointsSide(&blk, a, b, c, d, h);
				if (whole < 0) whole = ItemSides(blk, a, b, c, d, h, &behindItems, &inFrontItems, &pool->tested);
			}
			if (whole == 0) continue;
			if (whole == 3) {
				front.Push(&blk);
				leave();
				continue;
			}
			// the block stays in cur, whole, for the drop below
			int64_t cut = 0;
			for (size_t k = blk.start; k < blk.items.size(); k++)
				if (!((behindItems | inFrontItems) & (1u << k))) cut += blk.items[k].group->triangles.nb;
			if (!pool->Afford(cut)) break;
			pool->tested += cut;
			Block& toBack = *pool->Take();
			Block& toFront = *pool->Take();
			for (size_t k = blk.start; k < blk.items.size(); k++) {
				const Item& H = blk.items[k];
				// A group wholly on one side goes down as it is: the same triangles in the same order as copies
				// would be, without the copying.
				const uint32_t bit = 1u << k;
				if ((behindItems | inFrontItems) & bit) {
					Add(behindItems & bit ? &toBack : &toFront, H, &blk, k);
					continue;
				}
				for (CTriangles*& n : pool->spare)
					if (!n) n = new CTriangles;
				for (CElement<CTriangle>* t = H.group->triangles.First; t; t = t->next)
					DecoupeTRIANGLE(eps, &t->value, a, b, c, d, &pool->spare[1]->triangles, &pool->spare[0]->triangles);
				for (int s = 0; s < 2; s++) {
					CTriangles*& n = pool->spare[s];
					if (n->triangles.nb == 0) continue;
					n->normal = H.group->normal;
					Add(s == 0 ? &toBack : &toFront, Boxed(n, H.rank));
					n = nullptr;
				}
				FreeItem(H, pool->store);
			}
			// the block's groups are all in the two new ones or freed
			pool->Give(&blk);
			if (toBack.items.empty()) {
				pool->Give(&toBack);
			} else {
				split.Push(&toBack);
			}
			if (toFront.items.empty()) {
				pool->Give(&toFront);
			} else {
				front.Push(&toFront);
			}
			leave();
		}
		cur.Truncate(kept);
		for (Block* blk : split.blocks) cur.Push(blk);
		if (pool->met) return drop(node);
		if (cur.empty()) {
			node->back = Leaf(BSPV_SOLID);
		} else if (!front.empty()) {
			node->back = BuildBlocks(&cur, pool, eps);
			if (pool->met) return drop(node);
		} else {
			node->front = Leaf(BSPV_EMPTY);
			slot = &node->back;
			continue;
		}
		if (front.empty()) {
			node->front = Leaf(BSPV_EMPTY);
			return done();
		}
		slot = &node->front;
		std::swap(cur, front);
	}
}

// The subtree of the groups (at least one), in their order; takes them over (and frees them). The recursion works
// on lists it owns and frees each group as soon as it is split or used, so a convex mesh of n faces holds O(n)
// triangles at once instead of the n^2 / 2 of keeping every level's list alive.
CBSPNode* BuildGroups(const std::vector<CTriangles*>& groups, float eps, const GroupStore* store, int64_t limit,
                      bool* met) {
	std::vector<Item> items;
	items.reserve(groups.size());
	for (CTriangles* g : groups) items.push_back(Boxed(g, static_cast<uint32_t>(items.size())));
	// Blocks of neighbours: the boxed groups split in two across the longest side of their box centres' box,
	// whole blocks' worth to each side, until a block's worth is left (unboxed ones last), each block back in rank
	// order. The blocks only decide which groups are sided together, never a side, so any grouping gives the same
	// tree; close ones make small boxes, which fewer planes straddle.
	struct Placed {
		CVector centre;
		uint32_t item;
	};
	std::vector<Placed> placed;
	placed.reserve(items.size());
	for (size_t i = 0; i < items.size(); i++)
		if (items[i].boxed) placed.push_back({(items[i].mn + items[i].mx) * 0.5f, static_cast<uint32_t>(i)});
	const size_t boxedCount = placed.size();
	std::vector<std::pair<size_t, size_t>> runs, todo;
	if (boxedCount > 0) todo.push_back({0, boxedCount});
	while (!todo.empty()) {
		const auto [from, to] = todo.back();
		todo.pop_back();
		if (to - from <= BLOCK_GROUPS) {
			runs.push_back({from, to});
			continue;
		}
		CVector lo = placed[from].centre, hi = lo;
		for (size_t k = from + 1; k < to; k++) {
			const CVector& m = placed[k].centre;
			lo.Init(std::min(lo.x, m.x), std::min(lo.y, m.y), std::min(lo.z, m.z));
			hi.Init(std::max(hi.x, m.x), std::max(hi.y, m.y), std::max(hi.z, m.z));
		}
		const CVector e = hi - lo;
		float CVector::*const axis = e.x >= e.y && e.x >= e.z ? &CVector::x : (e.y >= e.z ? &CVector::y : &CVector::z);
		const size_t mid = from + (to - from + BLOCK_GROUPS - 1) / BLOCK_GROUPS / 2 * BLOCK_GROUPS;
		const auto at = [&](size_t k) { return placed.begin() + static_cast<std::ptrdiff_t>(k); };
		std::nth_element(at(from), at(mid), at(to),
		                 [axis](const Placed& x, const Placed& y) { return x.centre.*axis < y.centre.*axis; });
		todo.push_back({mid, to});
		todo.push_back({from, mid});
	}
	for (size_t i = 0; i < items.size(); i++)
		if (!items[i].boxed) placed.push_back({CVector{}, static_cast<uint32_t>(i)});
	for (size_t k = boxedCount; k < placed.size(); k += BLOCK_GROUPS)
		runs.push_back({k, std::min(placed.size(), k + BLOCK_GROUPS)});
	// Each block's groups in rank order: the items handed out in that order to the blocks of their runs.
	BlockPool pool;
	pool.store = store;
	std::vector<Block*> blockOf(items.size()), blocks;
	for (const auto& [from, to] : runs) {
		blocks.push_back(pool.Take());
		for (size_t k = from; k < to; k++) blockOf[placed[k].item] = blocks.back();
	}
	for (size_t i = 0; i < items.size(); i++) Add(blockOf[i], items[i]);
	BlockList list;
	for (Block* blk : blocks) list.Push(blk);
	pool.limit = limit;
	CBSPNode* tree = BuildBlocks(&list, &pool, eps);
	if (!pool.met) return tree;
	CBSPVolumic::FreeNode(tree);
	if (met) *met = true;
	return nullptr;
}

} // namespace

CBSPNode* CBSPVolumic::BuildNode(CList<CTriangles>* groups, float eps) {
	if (!groups || groups->nb < 1) return nullptr;
	std::vector<CTriangles*> copies;
	copies.reserve(static_cast<size_t>(groups->nb));
	for (CElement<CTriangles>* e = groups->First; e; e = e->next) copies.push_back(new CTriangles(e->value));
	return BuildGroups(copies, eps);
}

void DecoupeTRIANGLE(float eps, CTriangle* t, float a, float b, float c, float d, CList<CTriangle>* front,
                     CList<CTriangle>* back) {
	const float H = eps * SMALLF;
	const CVector p[3] = {t->p0, t->p1, t->p2};
	float dist[3];
	for (int i = 0; i < 3; i++) dist[i] = a * p[i].x + b * p[i].y + c * p[i].z + d;
	int lone;
	const int n = Classify(dist, H, &lone);
	if (n == 3) {
		front->Add(*t);
		return;
	}
	if (n == 0) {
		back->Add(*t);
		return;
	}
	if (lone < 0) return;
	CList<CTriangle>* loneSide = n == 1 ? front : back;
	CList<CTriangle>* otherSide = n == 1 ? back : front;
	const int ib = (lone + 1) % 3, ic = (lone + 2) % 3;
	const CVector& A = p[lone];
	const CVector& B = p[ib];
	const CVector& C = p[ic];
	const float dA = dist[lone];
	const float r1 = dA / (dA - dist[ib]);
	const float r2 = dA / (dA - dist[ic]);
	const float S = SMALLF2;
	if ((r1 < S && r2 < S) || (1.0f - r1 < S && r2 < S) || (r1 < S && 1.0f - r2 < S)) {
		otherSide->Add(*t);
		return;
	}
	if (1.0f - r1 < S && 1.0f - r2 < S) {
		loneSide->Add(*t);
		return;
	}
	const bool i1AtA = r1 < S, i1AtB = !i1AtA && r1 > 1.0f - S;
	const bool i2AtA = r2 < S, i2AtC = !i2AtA && r2 > 1.0f - S;
	const CVector I1 = i1AtA ? A : (i1AtB ? B : A + (B - A) * r1);
	const CVector I2 = i2AtA ? A : (i2AtC ? C : A + (C - A) * r2);
	// A cut point snapped onto a corner collapses a piece to a segment along an edge of the triangle. Such a
	// piece has no surface behind it, yet it would go down as a splitter of its own once a later plane parts it
	// from the rest of its face, and the leaves of that plane would be taken as solid or empty by it: whole
	// regions far from the mesh answered wrongly. Only pieces with an area are passed on.
	if (!i1AtA && !i2AtA) loneSide->Add(CTriangle{A, I1, I2});
	if (!i1AtB) otherSide->Add(CTriangle{I1, B, C});
	if (!i1AtA && !i2AtC) otherSide->Add(CTriangle{I1, C, I2});
}

// [SECTION] Building from a side-triangle table

bool maskequiv(int side, int level, int tag) {
	return tag >= 0 && (side == -1 || tag == side + 2 * level);
}

CBSPNode* CBSPVolumic::BuildNode2(CTriangle2* table, int count, float eps, int level, int side) {
	if (count <= 0) return nullptr;
	int splitter = -1, candidates = 0;
	for (int i = 0; i < count; i++)
		if (maskequiv(side, level, table[i].tag)) {
			if (splitter < 0) splitter = i;
			candidates++;
		}
	if (splitter < 0) return nullptr;
	CTriangle2& S = table[splitter];
	S.tag = -1;
	CBSPNode* node = new CBSPNode;
	node->kind = BSPV_SPLIT;
	const float a = S.normal.x, b = S.normal.y, c = S.normal.z;
	const float d = -(a * S.p0.x + b * S.p0.y + c * S.p0.z);
	node->plane.Init(a, b, c, d);
	if (candidates == 1) {
		node->front = Leaf(BSPV_EMPTY);
		node->back = Leaf(BSPV_SOLID);
		return node;
	}
	int backCount = 0, frontCount = 0;
	int N = count;
	for (int i = 0; i < count; i++) {
		if (i == splitter || !maskequiv(side, level, table[i].tag)) continue;
		if (!DecoupeTRIANGLE_array(eps, &table[i], a, b, c, d, table, &N, level, &backCount, &frontCount,
		                           tableCapacity))
			tableFull = 1;
	}
	node->back = backCount > 0 ? BuildNode2(table, N, eps, level + 1, 0) : nullptr;
	if (!node->back) node->back = Leaf(BSPV_SOLID);
	node->front = frontCount > 0 ? BuildNode2(table, N, eps, level + 1, 1) : nullptr;
	if (!node->front) node->front = Leaf(BSPV_EMPTY);
	return node;
}

bool DecoupeTRIANGLE_array(float eps, CTriangle2* t, float a, float b, float c, float d, CTriangle2* table, int* count,
                           int level, int* backCount, int* frontCount, int capacity) {
	const float H = eps * SMALLF;
	const CVector p[3] = {t->p0, t->p1, t->p2};
	float dist[3];
	for (int i = 0; i < 3; i++) dist[i] = a * p[i].x + b * p[i].y + c * p[i].z + d;
	const int frontTag = 2 * level + 3, backTag = 2 * level + 2;
	auto toFront = [&](CTriangle2* x, int k) {
		x->tag = frontTag;
		*frontCount += k;
	};
	auto toBack = [&](CTriangle2* x, int k) {
		x->tag = backTag;
		*backCount += k;
	};
	int lone;
	const int n = Classify(dist, H, &lone);
	if (n == 3) {
		toFront(t, 1);
		return true;
	}
	if (n == 0) {
		toBack(t, 1);
		return true;
	}
	// A back corner exactly at the threshold leaves no lone corner: the triangle keeps its tag and takes no
	// further part in this subtree.
	if (lone < 0) return true;
	const bool loneFront = n == 1;
	auto toLone = [&](CTriangle2* x, int k) { loneFront ? toFront(x, k) : toBack(x, k); };
	auto toOther = [&](CTriangle2* x, int k) { loneFront ? toBack(x, k) : toFront(x, k); };
	const int ib = (lone + 1) % 3, ic = (lone + 2) % 3;
	const CVector A = p[lone], B = p[ib], C = p[ic];
	const float dA = dist[lone];
	// An edge parallel to the plane (equal products without d) gets no ratio.
	const float pA = a * A.x + b * A.y + c * A.z, pB = a * B.x + b * B.y + c * B.z, pC = a * C.x + b * C.y + c * C.z;
	const float r1 = f_abs(pB - pA) > 0.0f ? -dA / (dist[ib] - dA) : -1.0f;
	const float r2 = f_abs(pC - pA) > 0.0f ? -dA / (dist[ic] - dA) : -1.0f;
	const float S = SMALLF3;
	if (r1 < S && r2 < S) {
		toOther(t, 1);
		return true;
	}
	if (1.0f - r1 < S && 1.0f - r2 < S) {
		toLone(t, 1);
		return true;
	}
	if (*count + 2 > capacity) {
		toLone(t, 1);
		return false;
	}
	const CVector I1 = A + (B - A) * r1, I2 = A + (C - A) * r2;
	const CVector normal = t->normal;
	t->p0 = A;
	t->p1 = I1;
	t->p2 = I2;
	toLone(t, 1);
	CTriangle2* u = &table[*count];
	CTriangle2* v = &table[*count + 1];
	*u = CTriangle2{I1, B, C, normal, 0};
	*v = CTriangle2{I1, C, I2, normal, 0};
	toOther(u, 1);
	toOther(v, 1);
	*count += 2;
	return true;
}

// [SECTION] Classification

bool CBSPVolumic::Inside(CVector& p) {
	const CBSPNode* n = root;
	if (!n) return false;
	while (n->kind == BSPV_SPLIT) n = n->plane.Distance(p) > -SMALLF ? n->front : n->back;
	return n->kind == BSPV_SOLID;
}

bool CBSPVolumic::Outside(CVector& p) {
	const CBSPNode* n = root;
	if (!n) return false;
	while (n->kind == BSPV_SPLIT) n = n->plane.Distance(p) > -SMALLF ? n->front : n->back;
	return n->kind != BSPV_SOLID;
}

bool CBSPVolumic::FaceInside(CBSPNode* start, CFace* face, float eps) {
	const float threshold = eps * SMALLF;
	CBSPNode* n = start;
	while (n) {
		if (n == root) centroid = (face->p0->Calc + face->p1->Calc + face->p2->Calc) * 0.33333334f;
		if (n->kind != BSPV_SPLIT) return n->kind == BSPV_SOLID;
		n = n->plane.Distance(centroid) > threshold ? n->front : n->back;
	}
	return false;
}

// [SECTION] Node storage

namespace {

// A node's chunk is its address rounded down to the chunk size, to which chunks are aligned; its count of live
// nodes sits before the first. While a thread carves from a chunk the count holds a bias far above any count of
// nodes, so that deletes meanwhile cannot bring it to zero; the thread takes off the bias less the nodes it carved
// when it moves on (or ends), and whoever brings the count to zero gives the chunk back.
constexpr size_t NODE_CHUNK = 16384;
constexpr size_t NODE_FIRST = 64; // the first node's offset, past the count
constexpr int64_t CARVING = int64_t(1) << 40;
static_assert(NODE_FIRST % alignof(CBSPNode) == 0 && NODE_FIRST >= sizeof(std::atomic<int64_t>),
              "the nodes follow the count, aligned");

struct NodeCarver {
	char* chunk = nullptr;
	size_t next = 0; // offset of the next node
	int64_t carved = 0;

	NodeCarver() = default;
	NodeCarver(const NodeCarver&) = delete;
	NodeCarver& operator=(const NodeCarver&) = delete;
	~NodeCarver() { Retire(); }
	static std::atomic<int64_t>* Count(char* chunk) { return reinterpret_cast<std::atomic<int64_t>*>(chunk); }
	// Takes k off the chunk's count, and gives the chunk back when that leaves nothing.
	ENGINE_NO_COVERAGE static void Drop(char* chunk, int64_t k) {
		if (Count(chunk)->fetch_sub(k, std::memory_order_acq_rel) == k) {
			Count(chunk)->~atomic();
			std::free(chunk);
		}
	}
	ENGINE_NO_COVERAGE void Retire() {
		if (!chunk) return;
		Drop(chunk, CARVING - carved);
		chunk = nullptr;
	}
};

thread_local NodeCarver nodeCarver;

} // namespace

// The carving is left out of the coverage instrumentation, as the allocator's own code is: where the chunk in hand
// ends depends on the trees built before, which a fuzzer must not take for a different input.
ENGINE_NO_COVERAGE void* CBSPNode::operator new(std::size_t size) {
	if (size != sizeof(CBSPNode)) return ::operator new(size);
	NodeCarver& t = nodeCarver;
	if (!t.chunk || t.next + sizeof(CBSPNode) > NODE_CHUNK) {
		t.Retire();
		void* m = std::aligned_alloc(NODE_CHUNK, NODE_CHUNK);
		if (!m) throw std::bad_alloc();
		t.chunk = static_cast<char*>(m);
		new (m) std::atomic<int64_t>(CARVING);
		t.next = NODE_FIRST;
		t.carved = 0;
	}
	void* p = t.chunk + t.next;
	t.next += sizeof(CBSPNode);
	t.carved++;
	return p;
}

ENGINE_NO_COVERAGE void CBSPNode::operator delete(void* p, std::size_t size) noexcept {
	if (!p) return;
	if (size != sizeof(CBSPNode)) {
		::operator delete(p);
		return;
	}
	NodeCarver::Drop(reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(NODE_CHUNK - 1)), 1);
}

// [SECTION] Plane list and release

void CBSPVolumic::ListePlans(CBSPNode* node) {
	// Preorder with an explicit stack: trees of long chains (a convex mesh) would otherwise recurse once per
	// face.
	CList<CBSPNode*> stack;
	if (node) stack.Add(node);
	while (stack.nb > 0) {
		CBSPNode* n = stack.Last->value;
		stack.DelEl(stack.Last);
		if (n->kind != BSPV_SPLIT) continue;
		CPlane P = n->plane;
		P.Normalise();
		const CPlane& o = n->plane;
		bool duplicate = false;
		for (CPlane* q = planes.GetFirst(); q; q = planes.GetNext()) {
			const float dot = o.a * q->a + o.b * q->b + o.c * q->c;
			if ((dot > 1.0f - SMALLF && f_abs(o.d - q->d) < SMALLF) ||
			    (dot < SMALLF - 1.0f && f_abs(q->d + o.d) < SMALLF)) {
				duplicate = true;
				break;
			}
		}
		if (!duplicate) planes.Add(P);
		// back below front so that front comes off the stack first
		if (n->back) stack.Add(n->back);
		if (n->front) stack.Add(n->front);
	}
}

void CBSPVolumic::Free() {
	planes.Free();
	if (root) FreeNode(root);
	root = nullptr;
}

void CBSPVolumic::FreeNode(CBSPNode* node) {
	// Without recursion: a convex mesh makes a chain as deep as its face count. The order is not observable.
	std::vector<CBSPNode*> stack;
	if (node) stack.push_back(node);
	while (!stack.empty()) {
		CBSPNode* n = stack.back();
		stack.pop_back();
		if (n->front) stack.push_back(n->front);
		if (n->back) stack.push_back(n->back);
		delete n;
	}
}
