// Mesh booleans through the solid tree of the second operand: Boolean, Boolean2Parts, tagBoolean and
// NumberOfPlanes, with the face contact tests that choose which faces take part.
// Reads SMALLF (and what the builders and cutters read) at each call; writes no global. One thread per
// CBSPVolumic; the operations allocate and free meshes. Only tagBoolean writes its operands (their face tags).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>
#include <xmmintrin.h>
#include <emmintrin.h>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/BSPVolumic.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

// The edges of a face in the order the contact test walks them.
const int ArrFace[3][2] = {{0, 1}, {1, 2}, {2, 0}};

const CVector& Corner(const CFace* f, int k) {
	return k == 0 ? f->p0->Calc : (k == 1 ? f->p1->Calc : f->p2->Calc);
}

// The second operand welded and with its coplanar faces merged, so the tree gets as few splitting planes as
// the solid needs.
CObject3D* WeldedOperand(CObject3D* m) {
	CObject3D* copy = m->Duplicate2(); // the weld writes its scratch into the source; the operand stays as given
	CObject3D* w = copy->OptimizeMeshBoolean();
	DeleteMesh(copy);
	w->Option = m->Option;
	w->SceneIntB = m->SceneIntB;
	return w;
}

// What a copy of the mesh carries besides its geometry.
void TakeSettings(CObject3D* to, const CObject3D* from) {
	naming(to->Name, from->Name);
	to->Coo = from->Coo;
	to->Rot = from->Rot;
	for (int i = 0; i < 6; i++) to->Planes[i] = from->Planes[i];
	to->nPlanes = from->nPlanes;
	for (int i = 0; i < 16; i++) to->EnvSettings[i] = from->EnvSettings[i];
	to->Status = from->Status;
	to->Reflection = from->Reflection;
	to->Link = from->Link;
	to->Option = from->Option;
	to->SceneIntA = from->SceneIntA;
	to->Flags = from->Flags;
	to->SceneIntB = from->SceneIntB;
	to->SharedMesh = from->SharedMesh;
}

struct Box {
	CVector mn, mx;
};

// Boxes of the faces' calculated corners, grown a little so that a box test never rejects a pair that the
// contact test would accept (its crossing ratio and its inside test both allow SMALLF).
std::vector<Box> FaceBoxes(const CObject3D* o) {
	std::vector<Box> boxes(static_cast<size_t>(o->nFaces));
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		Box b{Corner(&f, 0), Corner(&f, 0)};
		for (int k = 1; k < 3; k++) {
			const CVector& p = Corner(&f, k);
			b.mn.Init(std::min(b.mn.x, p.x), std::min(b.mn.y, p.y), std::min(b.mn.z, p.z));
			b.mx.Init(std::max(b.mx.x, p.x), std::max(b.mx.y, p.y), std::max(b.mx.z, p.z));
		}
		const CVector size = b.mx - b.mn;
		const float m = 1e-3f * (size.x + size.y + size.z) + 1e-5f;
		b.mn -= CVector{m, m, m};
		b.mx += CVector{m, m, m};
		boxes[static_cast<size_t>(i)] = b;
	}
	return boxes;
}

// Cells of a uniform grid, keyed by their three integer coordinates. Cell coordinates grow with the coordinate
// (floor of an offset times a scale, both monotonic in float), so two intervals that overlap by the float
// comparisons always share a cell. Filled first (Add), then sealed (Seal) and only looked up: the items of a cell
// lie together in one array, each cell's in the order they were added. Where the cells that hold any span a
// block of at most MOST_DENSE cells (the normal grid always, the box grid of a mesh of faces of about one size),
// a cell is found by its place in that block; otherwise through an open-addressed table of the cells that hold
// any. Either way a look-up of an empty cell is a probe or two and no allocation is made per cell.
class CellGrid {
public:
	CellGrid(float origin, float cell) : origin_(origin), scale_(1.0f / cell) {}
	// False when the value is too far out (or not a number) for a cell coordinate.
	bool Cell(float v, int* c) const {
		const float q = std::floor((v - origin_) * scale_);
		if (!(q > -1048576.0f && q < 1048576.0f)) return false;
		*c = static_cast<int>(q);
		return true;
	}
	void Add(int x, int y, int z, int item) {
		const int c[3] = {x, y, z};
		for (int a = 0; a < 3; a++) {
			lo_[a] = added_.empty() ? c[a] : std::min(lo_[a], c[a]);
			hi_[a] = added_.empty() ? c[a] : std::max(hi_[a], c[a]);
		}
		added_.push_back({Key(x, y, z), item});
	}
	// Ends the adding.
	void Seal() {
		long long cells = 1;
		for (int a = 0; a < 3 && !added_.empty(); a++) {
			size_[a] = hi_[a] - lo_[a] + 1;
			cells *= size_[a];
		}
		if (!added_.empty() && cells <= MOST_DENSE) {
			// counted into place by the cell's index in the block: a stable sort by cell
			dense_ = true;
			start_.assign(static_cast<size_t>(cells) + 1, 0);
			std::vector<uint32_t> at(added_.size());
			for (size_t i = 0; i < added_.size(); i++) {
				const uint64_t k = added_[i].key;
				at[i] = static_cast<uint32_t>(Dense(static_cast<int>(k >> 42) - 1048576,
				                                    static_cast<int>((k >> 21) & 0x1fffff) - 1048576,
				                                    static_cast<int>(k & 0x1fffff) - 1048576));
				start_[at[i] + 1]++;
			}
			for (size_t c = 0; c < static_cast<size_t>(cells); c++) start_[c + 1] += start_[c];
			items_.resize(added_.size());
			std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
			for (size_t i = 0; i < added_.size(); i++) items_[next[at[i]]++] = added_[i].item;
			std::vector<Entry>().swap(added_);
			return;
		}
		std::stable_sort(added_.begin(), added_.end(),
		                 [](const Entry& l, const Entry& r) { return l.key < r.key; });
		items_.resize(added_.size());
		size_t distinct = 0;
		for (size_t i = 0; i < added_.size(); i++) {
			items_[i] = added_[i].item;
			distinct += i == 0 || added_[i].key != added_[i - 1].key;
		}
		size_t size = 16;
		while (size < 2 * distinct) size *= 2;
		mask_ = size - 1;
		shift_ = 64;
		for (size_t s = size; s > 1; s >>= 1) shift_--;
		slots_.assign(size, Slot{kNone, 0, 0});
		for (size_t i = 0; i < added_.size();) {
			size_t j = i + 1;
			while (j < added_.size() && added_[j].key == added_[i].key) j++;
			size_t at = Hash(added_[i].key);
			while (slots_[at].key != kNone) at = (at + 1) & mask_;
			slots_[at] = Slot{added_[i].key, static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)};
			i = j;
		}
		std::vector<Entry>().swap(added_);
	}
	// Hands take(items, count) the items of cells (x, y, z0) to (x, y, z1) in that order of cells: a dense
	// block keeps a row of cells along z together, so the row is one range; otherwise a look-up per cell.
	template <class Take> void Row(int x, int y, int z0, int z1, Take&& take) const {
		if (dense_) {
			if (x < lo_[0] || x > hi_[0] || y < lo_[1] || y > hi_[1]) return;
			z0 = std::max(z0, lo_[2]);
			z1 = std::min(z1, hi_[2]);
			if (z1 < z0) return;
			const uint32_t first = start_[Dense(x, y, z0)], end = start_[Dense(x, y, z1) + 1];
			if (end > first) take(items_.data() + first, static_cast<size_t>(end - first));
			return;
		}
		for (int z = z0; z <= z1; z++) {
			size_t count = 0;
			if (const int* list = Find(x, y, z, &count)) take(list, count);
		}
	}

private:
	// The items of a cell of the hashed layout (*count of them), null when it holds none. Only after Seal.
	const int* Find(int x, int y, int z, size_t* count) const {
		const uint64_t key = Key(x, y, z);
		for (size_t at = Hash(key);; at = (at + 1) & mask_) {
			const Slot& s = slots_[at];
			if (s.key == key) {
				*count = s.count;
				return items_.data() + s.first;
			}
			if (s.key == kNone) return nullptr;
		}
	}
	static constexpr long long MOST_DENSE = 1 << 20;
	// Keys take 63 bits: this one is never a cell's.
	static constexpr uint64_t kNone = ~uint64_t(0);
	struct Entry {
		uint64_t key;
		int item;
	};
	struct Slot {
		uint64_t key;
		uint32_t first, count;
	};
	static uint64_t Key(int x, int y, int z) {
		return (static_cast<uint64_t>(x + 1048576) << 42) | (static_cast<uint64_t>(y + 1048576) << 21) |
		       static_cast<uint64_t>(z + 1048576);
	}
	size_t Dense(int x, int y, int z) const {
		return (static_cast<size_t>(x - lo_[0]) * static_cast<size_t>(size_[1]) + static_cast<size_t>(y - lo_[1])) *
		           static_cast<size_t>(size_[2]) +
		       static_cast<size_t>(z - lo_[2]);
	}
	size_t Hash(uint64_t key) const {
		return shift_ < 64 ? static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_ : 0;
	}
	float origin_, scale_;
	std::vector<Entry> added_;
	std::vector<int> items_;
	std::vector<Slot> slots_{Slot{kNone, 0, 0}}; // one empty slot until sealed
	size_t mask_ = 0;
	int shift_ = 64;
	bool dense_ = false;
	int lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0}, size_[3] = {0, 0, 0};
	std::vector<uint32_t> start_; // dense: the first item of each cell, and the end
};

// Step 2 of the booleans: B's faces that touch A get tag 0, the others -1; A's faces likewise. Returns whether
// any face of B touched. A pair touches when its normals are parallel, or when its boxes meet and an edge of
// one crosses the other. The pairs that can pass are found through two grids over B's faces, one of their boxes
// and one of their normals, rather than by trying the whole product of the face counts; each candidate that could
// still change a tag is tested exactly as every pair would be (a pair of faces both already touched is passed
// over), and a face whose box or normal the grids cannot hold is tried against everything. The result is the
// same ORs over the same tests.
bool TagTouching(CObject3D* A, CObject3D* B) {
	for (int k = 0; k < B->nFaces; k++) B->Faces[k].tag = -1;
	const std::vector<Box> boxA = FaceBoxes(A), boxB = FaceBoxes(B);
	const int nB = B->nFaces;
	// Box grid: cells about the size of B's largest box side on average.
	double sum = 0.0;
	for (const Box& b : boxB) sum += std::max({b.mx.x - b.mn.x, b.mx.y - b.mn.y, b.mx.z - b.mn.z});
	const float cell = nB > 0 ? static_cast<float>(sum / nB) * 2.0f + 1e-6f : 1.0f;
	CellGrid boxes(0.0f, cell);
	std::vector<int> always; // B faces tried against every A face
	constexpr long long kMostCells = 64;
	auto cellRange = [&](const Box& b, int lo[3], int hi[3]) {
		const float mn[3] = {b.mn.x, b.mn.y, b.mn.z}, mx[3] = {b.mx.x, b.mx.y, b.mx.z};
		long long count = 1;
		for (int a = 0; a < 3; a++) {
			if (!boxes.Cell(mn[a], &lo[a]) || !boxes.Cell(mx[a], &hi[a]) || hi[a] < lo[a]) return -1LL;
			count *= hi[a] - lo[a] + 1;
			if (count > kMostCells) return -1LL;
		}
		return count;
	};
	for (int k = 0; k < nB; k++) {
		int lo[3], hi[3];
		if (cellRange(boxB[static_cast<size_t>(k)], lo, hi) < 0) {
			always.push_back(k);
			continue;
		}
		for (int x = lo[0]; x <= hi[0]; x++)
			for (int y = lo[1]; y <= hi[1]; y++)
				for (int z = lo[2]; z <= hi[2]; z++) boxes.Add(x, y, z, k);
	}
	// Normal grid. For normals of length within 1 +- slack, |nf . ng| > 1 - SMALLF puts ng within
	// sqrt(4 slack + 2 slack^2 + 2 SMALLF) of nf or of -nf (the 1e-5 under the root and the 1 % over it cover the
	// rounding of the dot product and of the lengths), so a query takes the cells that span nf +- reach on each
	// axis. The slack is the most any face's squared length differs from 1, at most 1e-3 (a face beyond that
	// is tried against everything): unit normals make it tiny, and the cells no smaller than 1/16, a block of
	// about 34^3 over normals within +-1.
	float most = 0.0f;
	for (const CObject3D* o : {A, B})
		for (int k = 0; k < o->nFaces; k++) {
			const float d = f_abs(o->Faces[k].NormCalc.Norme2() - 1.0f);
			if (d < 1e-3f && d > most) most = d;
		}
	const float slack = std::min(1e-3f, most + 1e-6f);
	const float reach =
	    std::sqrt(4.0f * slack + 2.0f * slack * slack + 2.0f * std::max(SMALLF, 0.0f) + 1e-5f) * 1.01f + 1e-4f;
	CellGrid normals(0.0f, std::max(reach, 1.0f / 16.0f));
	auto unitish = [&](const CVector& n) {
		const float l = n.Norme2();
		return l > (1.0f - slack) * (1.0f - slack) && l < (1.0f + slack) * (1.0f + slack);
	};
	for (int k = 0; k < nB; k++) {
		const CVector& n = B->Faces[k].NormCalc;
		int c[3];
		if (!unitish(n) || !normals.Cell(n.x, &c[0]) || !normals.Cell(n.y, &c[1]) || !normals.Cell(n.z, &c[2])) {
			always.push_back(k);
			continue;
		}
		normals.Add(c[0], c[1], c[2], k);
	}
	boxes.Seal();
	normals.Seal();
	// What a pair test reads of a face of B, together: its box and its normal, not its record.
	struct Near {
		Box box;
		CVector n;
	};
	std::vector<Near> near(static_cast<size_t>(nB));
	for (int k = 0; k < nB; k++) near[static_cast<size_t>(k)] = {boxB[static_cast<size_t>(k)], B->Faces[k].NormCalc};
	// known[k]: B's face k has touched. A pair whose A face has touched already and whose B face is known can
	// change no tag, so it is not tested; every other pair is tested as before, so the tags are the same.
	std::vector<uint8_t> known(static_cast<size_t>(nB), 0);
	std::vector<int> stamp(static_cast<size_t>(nB), -1);
	const float parallelAbove = 1.0f - SMALLF;
	bool any = false;
	for (int i = 0; i < A->nFaces; i++) {
		CFace* f = &A->Faces[i];
		const Box a = boxA[static_cast<size_t>(i)];
		const CVector nf = f->NormCalc;
		bool touched = false;
		auto test = [&](int k) {
			const Near& g = near[static_cast<size_t>(k)];
			const Box& b = g.box;
			const bool apart = b.mn.x > a.mx.x || a.mn.x > b.mx.x || b.mn.y > a.mx.y || a.mn.y > b.mx.y ||
			                   b.mn.z > a.mx.z || a.mn.z > b.mx.z;
			const bool parallel = f_abs(nf.dot(g.n)) > parallelAbove;
			if (!parallel && apart) return;
			CFace* h = &B->Faces[k];
			if (parallel || CalcFacesCollision(f, h) || CalcFacesCollision(h, f)) {
				h->tag = 0;
				known[static_cast<size_t>(k)] = 1;
				touched = true;
			}
		};
		// each B face once per A face, in the order the cells give them
		auto take = [&](const int* list, size_t count) {
			for (size_t q = 0; q < count; q++) {
				const int k = list[q];
				if (touched && known[static_cast<size_t>(k)]) continue;
				if (stamp[static_cast<size_t>(k)] == i) continue;
				stamp[static_cast<size_t>(k)] = i;
				test(k);
			}
		};
		int lo[3], hi[3], nlo[2][3], nhi[2][3];
		bool everything = cellRange(a, lo, hi) < 0;
		for (int s = 0; s < 2 && !everything; s++) {
			const CVector m = nf * (s == 0 ? 1.0f : -1.0f);
			const float v[3] = {m.x, m.y, m.z};
			everything = !unitish(m);
			for (int ax = 0; ax < 3 && !everything; ax++)
				everything = !normals.Cell(v[ax] - reach, &nlo[s][ax]) || !normals.Cell(v[ax] + reach, &nhi[s][ax]);
		}
		if (everything) {
			for (int k = 0; k < nB; k++)
				if (!(touched && known[static_cast<size_t>(k)])) test(k);
		} else {
			// the normals first: a parallel pair touches without the contact test, and once this face has
			// touched, the box cells' faces already known are passed over
			for (int s = 0; s < 2; s++)
				for (int x = nlo[s][0]; x <= nhi[s][0]; x++)
					for (int y = nlo[s][1]; y <= nhi[s][1]; y++) normals.Row(x, y, nlo[s][2], nhi[s][2], take);
			for (int x = lo[0]; x <= hi[0]; x++)
				for (int y = lo[1]; y <= hi[1]; y++) boxes.Row(x, y, lo[2], hi[2], take);
			take(always.data(), always.size());
		}
		f->tag = touched ? 0 : -1;
		any = any || touched;
	}
	return any;
}

// A solid tree laid out for the classification of many points. A split node's child is another entry (its
// index) or an answer: kFalse for an empty leaf (or any leaf but solid, or no child), kTrue for a solid leaf.
// Every entry that has a split child has one right after it, the one a point goes on to unless it leaves there:
// the chain child of a node whose other child is an answer, and the back child of a node with a split child on
// each side (a group of the long chain cut in two by a neighbour's plane: nearly every point goes on at the
// back). A point thus goes down the entries in a row until the first that it leaves, and a convex operand's
// tree, a long chain, is searched four entries at a time. An entry whose children are both answers ends the
// row: every point leaves it (its edge is minus infinity) and takes the child its side picks.
// Every entry asks one question, whether the rounded distance is above its edge: a node that answers at the back
// (the chain goes front) keeps its plane turned round, every coefficient negated, which negates the rounded sum
// exactly, with the float just below -threshold for edge, so that "at or below the threshold" reads "above the
// edge" there too; a node with two split children leaves for its front child above the threshold itself.
struct FlatTree {
	static constexpr int kFalse = -1, kTrue = -2, kEnd = -3;
	std::vector<float> a, b, c, d; // planes, turned round where the answer is at the back; room for a vector read
	std::vector<float> edge;       // a point leaves an entry when its distance is above this
	// every coefficient within kBound, so that no sum of a point or a box within it overflows or is not a number
	bool bounded = true;
	std::vector<int> front, back;
	// where a point that leaves an entry goes: an answer, the front child's entry, or kEnd where both children
	// are answers and the side picks one
	std::vector<int> leave;
};

// Products of coordinates and coefficients within this stay below 1e36, and a distance's sum of four of them
// far below the largest float: the four-wide searches never meet an infinity or a sum that is not a number.
constexpr float kBound = 1e18f;

bool Bounded(const CVector& p) {
	return std::fabs(p.x) <= kBound && std::fabs(p.y) <= kBound && std::fabs(p.z) <= kBound;
}

// Each cell coordinate of 8 bits spread to every third bit: one axis of a Morton key, looked up instead of
// made by shifts and masks for every coordinate of every centroid.
constexpr std::array<uint32_t, 256> kSpread = [] {
	std::array<uint32_t, 256> s{};
	for (uint32_t v = 0; v < 256; v++)
		for (uint32_t bit = 0; bit < 8; bit++) s[v] |= (v >> bit & 1u) << (3 * bit);
	return s;
}();

int Answer(const CBSPNode* n) {
	return n && n->kind == BSPV_SOLID ? FlatTree::kTrue : FlatTree::kFalse;
}

void Flatten(const CBSPNode* root, float threshold, FlatTree* t) {
	struct Pending {
		const CBSPNode* node;
		int parent; // -1 for the root
		bool front;
	};
	std::vector<const CBSPNode*> order;
	std::vector<Pending> stack{{root, -1, false}};
	auto isSplit = [](const CBSPNode* n) { return n && n->kind == BSPV_SPLIT; };
	while (!stack.empty()) {
		const Pending p = stack.back();
		stack.pop_back();
		const int at = static_cast<int>(order.size());
		order.push_back(p.node);
		t->front.push_back(Answer(p.node->front));
		t->back.push_back(Answer(p.node->back));
		if (p.parent >= 0) (p.front ? t->front : t->back)[static_cast<size_t>(p.parent)] = at;
		const bool f = isSplit(p.node->front), b = isSplit(p.node->back);
		// the child taken next goes on the stack last
		if (f) stack.push_back({p.node->front, at, true});
		if (b) stack.push_back({p.node->back, at, false});
	}
	const size_t n = order.size();
	for (std::vector<float>* v : {&t->a, &t->b, &t->c, &t->d, &t->edge}) v->assign(n + 4, 0.0f);
	t->leave.assign(n, FlatTree::kEnd);
	const float below = TurnedEdge(threshold);
	for (size_t i = 0; i < n; i++) {
		const CPlane& P = order[i]->plane;
		const bool answerBack = t->back[i] < 0 && t->front[i] >= 0;
		const float s = answerBack ? -1.0f : 1.0f;
		t->a[i] = s * P.a;
		t->b[i] = s * P.b;
		t->c[i] = s * P.c;
		t->d[i] = s * P.d;
		if (t->front[i] < 0 && t->back[i] < 0) {
			t->edge[i] = -std::numeric_limits<float>::infinity();
		} else {
			t->edge[i] = answerBack ? below : threshold;
			t->leave[i] = answerBack ? t->back[i] : t->front[i];
		}
		for (float q : {P.a, P.b, P.c, P.d}) t->bounded = t->bounded && std::fabs(q) <= kBound;
	}
}

// An entry whose children are both answers: the answer of a point on the given side.
bool EndIsSolid(const FlatTree& t, size_t e, bool front) {
	return (front ? t.front[e] : t.back[e]) == FlatTree::kTrue;
}

// Where a point ends: the whole walk of FaceInside, plane for plane, with the same sums.
bool Walk(const FlatTree& t, const CVector& p, float threshold) {
	if (!t.bounded || !Bounded(p)) {
		// an entry at a time: a distance that is not a number leaves nothing but an end
		for (size_t i = 0;;) {
			const float dist = t.a[i] * p.x + t.b[i] * p.y + t.c[i] * p.z + t.d[i];
			const int to = t.leave[i];
			if (to == FlatTree::kEnd) return EndIsSolid(t, i, dist > threshold);
			if (!(dist > t.edge[i])) {
				i++;
				continue;
			}
			if (to < 0) return to == FlatTree::kTrue;
			i = static_cast<size_t>(to);
		}
	}
	const __m128 x = _mm_set1_ps(p.x), y = _mm_set1_ps(p.y), z = _mm_set1_ps(p.z);
	for (int k = 0;;) {
		// the row ends at an end at the latest, which every point leaves
		size_t j = static_cast<size_t>(k);
		int mask;
		for (;; j += 4) {
			__m128 dist = _mm_mul_ps(_mm_loadu_ps(&t.a[j]), x);
			dist = _mm_add_ps(dist, _mm_mul_ps(_mm_loadu_ps(&t.b[j]), y));
			dist = _mm_add_ps(dist, _mm_mul_ps(_mm_loadu_ps(&t.c[j]), z));
			dist = _mm_add_ps(dist, _mm_loadu_ps(&t.d[j]));
			mask = _mm_movemask_ps(_mm_cmpgt_ps(dist, _mm_loadu_ps(&t.edge[j])));
			if (mask) break;
		}
		const size_t e = j + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
		const int to = t.leave[e];
		if (to >= 0) {
			k = to;
			continue;
		}
		if (to != FlatTree::kEnd) return to == FlatTree::kTrue;
		const float dist = t.a[e] * p.x + t.b[e] * p.y + t.c[e] * p.z + t.d[e];
		return EndIsSolid(t, e, dist > threshold);
	}
}

} // namespace

std::vector<uint8_t> bspv::ClassifyCentroids(CBSPVolumic* v, const std::vector<Candidate>& cands, float eps) {
	const size_t n = cands.size();
	std::vector<uint8_t> solid(n, 0);
	if (!v->root || n == 0) return solid;
	auto centroidOf = [&](size_t i) {
		const Candidate& c = cands[i];
		return (v->vertices[c.i0].calc + v->vertices[c.i1].calc + v->vertices[c.i2].calc) * 0.33333334f;
	};
	v->centroid = centroidOf(n - 1);
	if (v->root->kind != BSPV_SPLIT) {
		std::fill(solid.begin(), solid.end(), v->root->kind == BSPV_SOLID ? 1 : 0);
		return solid;
	}
	const float threshold = eps * SMALLF;
	FlatTree t;
	Flatten(v->root, threshold, &t);
	// Candidates go down the tree in groups of neighbours as far as the planes can send none of them to its
	// answer. The sum a x + b y + c z + d rounded step by step still grows with each of x, y and z on the side of
	// its coefficient's sign, so its highest value over the group's box (HighestDistance, or BoxSide's corners)
	// bounds it over the whole group, exactly; where the bound lets one leave, the group's points are tried at
	// that plane.
	std::vector<CVector> points(n);
	for (size_t i = 0; i < n; i++) points[i] = centroidOf(i);
	// The groups are made of neighbours in space: the candidates sorted along a Morton curve of their centroids
	// (the pieces of a cut come in the order the tree cut them, not in order of place). Each answer is its own,
	// so the order they are found in changes none.
	const std::unique_ptr<uint32_t[]> order = std::make_unique_for_overwrite<uint32_t[]>(n);
	{
		CVector lo = points[0], hi = lo;
		for (const CVector& p : points) {
			lo.Init(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
			hi.Init(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
		}
		// 8 bits a coordinate: cells much finer than a group on the surface, and a key of 24 bits that a radix
		// sort orders in two passes of 12 bits (stable, so the candidates of one cell keep their index order)
		auto scale = [](float from, float to) { return to > from ? 255.0f / (to - from) : 0.0f; };
		const float sx = scale(lo.x, hi.x), sy = scale(lo.y, hi.y), sz = scale(lo.z, hi.z);
		auto cell = [](float v, float from, float s) {
			const float q = (v - from) * s;
			return q > 0.0f && q < 255.0f ? static_cast<uint32_t>(q) : (q >= 255.0f ? 255u : 0u);
		};
		const std::unique_ptr<uint32_t[]> key = std::make_unique_for_overwrite<uint32_t[]>(n),
		                                  key2 = std::make_unique_for_overwrite<uint32_t[]>(n),
		                                  index2 = std::make_unique_for_overwrite<uint32_t[]>(n);
		std::vector<uint32_t> start(2 * 4097, 0);
		uint32_t* low = start.data();
		uint32_t* high = low + 4097;
		for (size_t i = 0; i < n; i++) {
			const CVector& p = points[i];
			const uint32_t k =
			    kSpread[cell(p.x, lo.x, sx)] | kSpread[cell(p.y, lo.y, sy)] << 1 | kSpread[cell(p.z, lo.z, sz)] << 2;
			key[i] = k;
			low[(k & 4095u) + 1]++;
			high[(k >> 12) + 1]++;
		}
		for (int d = 0; d < 4096; d++) {
			low[d + 1] += low[d];
			high[d + 1] += high[d];
		}
		for (size_t i = 0; i < n; i++) {
			const uint32_t at = low[key[i] & 4095u]++;
			key2[at] = key[i];
			index2[at] = static_cast<uint32_t>(i);
		}
		for (size_t i = 0; i < n; i++) order[high[key2[i] >> 12]++] = index2[i];
	}
	// 192 neighbours a group (in the Morton order, a small patch of the surface): most groups pass the long chains
	// of the centroids inside the other mesh whole, so a larger group searches them for more points at once; with
	// the points tested four at a time, counted in instructions the classification of the 10k union took 0.600
	// billion in groups of 192 (quarters of 48), 0.602 in groups of 256 and 0.626 in groups of 128 (earlier, with
	// more work at each event, 0.81 in groups of 128, 0.92 in groups of 512 and 0.94 in groups of 64).
	constexpr size_t kGroup = 192, kQuarter = 48;
	// A group's live points by coordinate, so that a plane tests four of them at once and a box is made four at a
	// time; past the last point, copies of it up to the next four. held keeps the points that a fork sent to its
	// front child while the others went on at the back, a part for each such fork, taken up when those are done.
	struct Lanes {
		alignas(16) float x[kGroup + 4], y[kGroup + 4], z[kGroup + 4];
		uint32_t at[kGroup + 4]; // the point's candidate
		void Move(size_t from, Lanes& to, size_t place) const {
			to.x[place] = x[from];
			to.y[place] = y[from];
			to.z[place] = z[from];
			to.at[place] = at[from];
		}
		// four points from one place to a lower one (or the same), as one vector each
		void Down4(size_t from, size_t place) {
			_mm_storeu_ps(&x[place], _mm_load_ps(&x[from]));
			_mm_storeu_ps(&y[place], _mm_load_ps(&y[from]));
			_mm_storeu_ps(&z[place], _mm_load_ps(&z[from]));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(&at[place]),
			                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(&at[from])));
		}
	};
	struct Part {
		size_t from, count;
		int k;
	};
	Lanes live, held;
	Part parts[kGroup];
	auto lowest = [](__m128 v) {
		v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
		return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))));
	};
	auto highest = [](__m128 v) {
		v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
		return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))));
	};
	for (size_t g0 = 0; g0 < n; g0 += kGroup) {
		const size_t g1 = std::min(n, g0 + kGroup);
		bool bounded = t.bounded;
		size_t m = 0;
		for (size_t o = g0; o < g1; o++, m++) {
			const CVector& p = points[order[o]];
			live.x[m] = p.x;
			live.y[m] = p.y;
			live.z[m] = p.z;
			live.at[m] = order[o];
			bounded = bounded && Bounded(p);
		}
		if (!bounded) {
			for (size_t q = 0; q < m; q++) solid[live.at[q]] = Walk(t, points[live.at[q]], threshold) ? 1 : 0;
			continue;
		}
		size_t nparts = 0, top = 0;
		int k = 0;
		// the boxes of the quarters (the live points kQuarter at a time, in their order), a lane each, those past
		// the last a copy of it; the group's box is theirs. The first boxed hold while their points stay where
		// they are.
		alignas(16) float qb[6][4];
		size_t boxed = 0;
		for (;;) {
			if (m == 0) {
				if (nparts == 0) break;
				const Part& p = parts[--nparts];
				for (size_t q = 0; q < p.count; q++) held.Move(p.from + q, live, q);
				m = p.count;
				k = p.k;
				top = p.from;
				boxed = 0;
			}
			for (size_t q = m; q < m + 4; q++) live.Move(m - 1, live, q);
			const size_t nq = (m + kQuarter - 1) / kQuarter;
			for (size_t i = boxed; i < nq; i++) {
				const size_t q0 = i * kQuarter, q1 = std::min(m, q0 + kQuarter);
				__m128 x0 = _mm_load_ps(&live.x[q0]), y0 = _mm_load_ps(&live.y[q0]), z0 = _mm_load_ps(&live.z[q0]);
				__m128 x1 = x0, y1 = y0, z1 = z0;
				for (size_t q = q0 + 4; q < q1; q += 4) {
					const __m128 x = _mm_load_ps(&live.x[q]), y = _mm_load_ps(&live.y[q]), z = _mm_load_ps(&live.z[q]);
					x0 = _mm_min_ps(x0, x);
					y0 = _mm_min_ps(y0, y);
					z0 = _mm_min_ps(z0, z);
					x1 = _mm_max_ps(x1, x);
					y1 = _mm_max_ps(y1, y);
					z1 = _mm_max_ps(z1, z);
				}
				qb[0][i] = lowest(x0);
				qb[1][i] = lowest(y0);
				qb[2][i] = lowest(z0);
				qb[3][i] = highest(x1);
				qb[4][i] = highest(y1);
				qb[5][i] = highest(z1);
			}
			for (size_t i = nq; i < 4; i++)
				for (float* lane : qb) lane[i] = lane[nq - 1];
			boxed = nq;
			const __m128 qlo[3] = {_mm_load_ps(qb[0]), _mm_load_ps(qb[1]), _mm_load_ps(qb[2])};
			const __m128 qhi[3] = {_mm_load_ps(qb[3]), _mm_load_ps(qb[4]), _mm_load_ps(qb[5])};
			const CVector mn{lowest(qlo[0]), lowest(qlo[1]), lowest(qlo[2])};
			const CVector mx{highest(qhi[0]), highest(qhi[1]), highest(qhi[2])};
			const __m128 lo[3] = {_mm_set1_ps(mn.x), _mm_set1_ps(mn.y), _mm_set1_ps(mn.z)};
			const __m128 hi[3] = {_mm_set1_ps(mx.x), _mm_set1_ps(mx.y), _mm_set1_ps(mx.z)};
			const int quarters = (1 << nq) - 1;
			// down the tree while the live points stay as they are (a group passes many chains whole)
			for (;;) {
				// the first entry that one of the group may leave, where the highest distance over its box is above
				// the edge: an end at the latest
				size_t j = static_cast<size_t>(k);
				int mask;
				for (;; j += 4) {
					const __m128 top4 = HighestDistance(_mm_loadu_ps(&t.a[j]), _mm_loadu_ps(&t.b[j]),
					                                    _mm_loadu_ps(&t.c[j]), _mm_loadu_ps(&t.d[j]), lo, hi);
					mask = _mm_movemask_ps(_mm_cmpgt_ps(top4, _mm_loadu_ps(&t.edge[j])));
					if (mask) break;
				}
				const size_t e = j + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
				const float a = t.a[e], b = t.b[e], c = t.c[e], d = t.d[e], edge = t.edge[e];
				const int to = t.leave[e];
				if (to == FlatTree::kEnd) {
					// both children answers: the group takes one together, or each point its own
					const int side = BoxSide(mn, mx, a, b, c, d, threshold);
					for (size_t q = 0; q < m; q++) {
						const bool front =
						    side < 0 ? a * live.x[q] + b * live.y[q] + c * live.z[q] + d > threshold : side == 3;
						solid[live.at[q]] = EndIsSolid(t, e, front) ? 1 : 0;
					}
					m = 0;
					break;
				}
				const __m128 av = _mm_set1_ps(a), bv = _mm_set1_ps(b), cv = _mm_set1_ps(c), dv = _mm_set1_ps(d);
				const __m128 ev = _mm_set1_ps(edge);
				// which of the four points from q leave: their own distances, made as a point's alone is (a lane
				// past the last point is a copy of it, so it leaves only with it)
				auto leaving = [&](size_t q) {
					__m128 dist = _mm_mul_ps(av, _mm_load_ps(&live.x[q]));
					dist = _mm_add_ps(dist, _mm_mul_ps(bv, _mm_load_ps(&live.y[q])));
					dist = _mm_add_ps(dist, _mm_mul_ps(cv, _mm_load_ps(&live.z[q])));
					dist = _mm_add_ps(dist, dv);
					return _mm_movemask_ps(_mm_cmpgt_ps(dist, ev));
				};
				if (to >= 0) {
					// a split child on each side: the group goes on to the front one together, or the points in
					// front go there as a part of their own and the others on at the back
					k = to;
					if (BoxSide(mn, mx, a, b, c, d, edge) == 3) continue;
					Part& p = parts[nparts];
					p.from = top;
					p.k = to;
					size_t kept = 0;
					for (size_t q = 0; q < m; q += 4) {
						const int front = leaving(q);
						for (size_t s = q; s < std::min(m, q + 4); s++)
							if (front >> (s - q) & 1)
								live.Move(s, held, top++);
							else
								live.Move(s, live, kept++);
					}
					p.count = top - p.from;
					nparts += p.count > 0;
					m = kept;
					boxed = 0;
					k = static_cast<int>(e) + 1;
					break;
				}
				// Most of the time the whole box may leave but none of its points does: a quarter that the same
				// bound keeps on the chain is passed without a test of its points.
				k = static_cast<int>(e) + 1;
				const int may = _mm_movemask_ps(_mm_cmpgt_ps(HighestDistance(av, bv, cv, dv, qlo, qhi), ev)) & quarters;
				if (!may) continue;
				const uint8_t answer = to == FlatTree::kTrue ? 1 : 0;
				size_t kept = 0;
				for (size_t i = 0; i < nq; i++) {
					const size_t q0 = i * kQuarter, q1 = std::min(m, q0 + kQuarter);
					if (!(may >> i & 1)) {
						if (kept == q0) {
							kept = q1; // nothing has left before it: the quarter stays where it is
							continue;
						}
						// (four at a time: past the last point, what a block writes beyond it is not read)
						for (size_t q = q0; q < q1; q += 4) live.Down4(q, kept + q - q0);
						kept += q1 - q0;
						continue;
					}
					for (size_t q = q0; q < q1; q += 4) {
						const int out = leaving(q);
						if (!out) {
							if (kept != q) live.Down4(q, kept);
							kept += std::min<size_t>(4, q1 - q);
							continue;
						}
						boxed = std::min(boxed, q / kQuarter); // the boxes from this quarter on are made again
						for (size_t s = q; s < std::min(q1, q + 4); s++)
							if (out >> (s - q) & 1)
								solid[live.at[s]] = answer;
							else
								live.Move(s, live, kept++);
					}
				}
				if (kept == m) continue;
				m = kept;
				break;
			}
		}
	}
	return solid;
}

namespace {

// A result is made in one pass over its faces and one over its vertices, each record written with its normal:
// what CalculateNormals(-1) would make of a mesh without morph keys whose vertex normals are all zero (a result
// just made). Each face's normal is the unit cross product at corner 0, else corner 1, else corner 2, the sides
// made unit first (zero when no corner qualifies); it is added in face order to its corners' sums, which are then
// made unit. The same operations in the same order as the mesh's own code: sqrt and division round alike in a
// vector lane and alone, so four faces' normals (corner 0 and, in the lanes that need them, corners 1 and 2) and four
// vertices' units are made at once.

// A cut vertex's rest position, or a sum of face normals, as one vector load.
struct alignas(16) Point4 {
	float x, y, z, w;
};

// Scratch of the results, kept per thread from boolean to boolean as the cut arrays are, so that its pages are
// neither faulted in nor cleared again at every call: the candidates, the cut vertices' positions (a face's
// corners read from 16 bytes each instead of from across the 132-byte vertex records) and the sums of a result's
// face normals at each vertex. A vector clears only the room a call adds to it; the sums are left zero
// after each result.
class ResultStore {
public:
	// n candidates, as left by an earlier call
	std::vector<Candidate>& Candidates(size_t n) {
		cands_.resize(n);
		return cands_;
	}
	Point4* Points(size_t n) { return Room(&points_, n); }
	Point4* Sums(size_t n) { return Room(&sums_, n); }
	// After a boolean: keeps the scratch unless it holds more than the bound.
	void Done() {
		const size_t bytes =
		    cands_.capacity() * sizeof(Candidate) + (points_.capacity() + sums_.capacity()) * sizeof(Point4);
		if (bytes <= MOST_BYTES) return;
		Clear();
	}
	void Clear() {
		std::vector<Candidate>().swap(cands_);
		std::vector<Point4>().swap(points_);
		std::vector<Point4>().swap(sums_);
	}

private:
	static constexpr size_t MOST_BYTES = size_t(256) << 20;
	static Point4* Room(std::vector<Point4>* v, size_t n) {
		if (v->size() < n) v->resize(n);
		return v->data();
	}
	std::vector<Candidate> cands_;
	std::vector<Point4> points_;
	std::vector<Point4> sums_;
};

ResultStore& Results() {
	static thread_local ResultStore store;
	return store;
}

// Length of the four lanes' vectors.
[[gnu::always_inline]] inline __m128 LengthLanes(__m128 x, __m128 y, __m128 z) {
	return _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
}

// a where the mask is set, b elsewhere
[[gnu::always_inline]] inline __m128 Pick(__m128 mask, __m128 a, __m128 b) {
	return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Unit of the four lanes' vectors.
[[gnu::always_inline]] inline void UnitLanes(__m128& x, __m128& y, __m128& z) {
	const __m128 n = LengthLanes(x, y, z);
	const __m128 positive = _mm_cmpgt_ps(n, _mm_setzero_ps());
	x = Pick(positive, _mm_div_ps(x, n), x);
	y = Pick(positive, _mm_div_ps(y, n), y);
	z = Pick(positive, _mm_div_ps(z, n), z);
}

// The mesh code's normal at one corner of four faces, each coordinate's lanes apart: e = from - at, f = to - at,
// both long enough and not parallel. The unit normal of each lane, and the lanes where the corner qualifies.
[[gnu::always_inline]] inline __m128 CornerLanes(const __m128 at[3], const __m128 from[3], const __m128 to[3],
                                                 __m128 n[3]) {
	const __m128 small = _mm_set1_ps(SMALLF), parallel = _mm_set1_ps(1.0f - SMALLF);
	const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
	__m128 ex = _mm_sub_ps(from[0], at[0]), ey = _mm_sub_ps(from[1], at[1]), ez = _mm_sub_ps(from[2], at[2]);
	__m128 fx = _mm_sub_ps(to[0], at[0]), fy = _mm_sub_ps(to[1], at[1]), fz = _mm_sub_ps(to[2], at[2]);
	__m128 ok = _mm_and_ps(_mm_cmpgt_ps(LengthLanes(ex, ey, ez), small), _mm_cmpgt_ps(LengthLanes(fx, fy, fz), small));
	UnitLanes(ex, ey, ez);
	UnitLanes(fx, fy, fz);
	const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, fx), _mm_mul_ps(ey, fy)), _mm_mul_ps(ez, fz));
	ok = _mm_and_ps(ok, _mm_cmplt_ps(_mm_and_ps(dot, absMask), parallel));
	n[0] = _mm_sub_ps(_mm_mul_ps(ey, fz), _mm_mul_ps(ez, fy));
	n[1] = _mm_sub_ps(_mm_mul_ps(ez, fx), _mm_mul_ps(ex, fz));
	n[2] = _mm_sub_ps(_mm_mul_ps(ex, fy), _mm_mul_ps(ey, fx));
	UnitLanes(n[0], n[1], n[2]);
	return ok;
}

// The result of the candidates whose answer makes (solid == keepInside) equal to first, in candidate order, over
// all nv cut vertices: nf faces. sums holds nv zero vectors, and holds them again on return.
CObject3D* MakeResult(const CCutVertex* cut, int nv, const Point4* points, Point4* sums, const Candidate* cands,
                      const uint8_t* solid, bool keepInside, bool first, int nf) {
	CObject3D* r = new CObject3D();
	r->Vertices = nv > 0 ? new CVertex[static_cast<size_t>(nv)] : nullptr;
	r->nVertices = nv;
	r->Faces = nf > 0 ? new CFace[static_cast<size_t>(nf)] : nullptr;
	r->nFaces = nf;
	CVertex* v = r->Vertices;
	size_t i = 0;
	for (int at = 0; at < nf;) {
		const Candidate* c[4];
		int lanes = 0;
		for (; lanes < 4 && at + lanes < nf; i++)
			if ((solid[i] == keepInside) == first) c[lanes++] = &cands[i];
		__m128 q[3][4];
		for (int l = 0; l < 4; l++) {
			if (l < lanes) {
				q[0][l] = _mm_load_ps(&points[c[l]->i0].x);
				q[1][l] = _mm_load_ps(&points[c[l]->i1].x);
				q[2][l] = _mm_load_ps(&points[c[l]->i2].x);
			} else {
				q[0][l] = q[1][l] = q[2][l] = _mm_setzero_ps();
			}
		}
		// each corner's lanes by coordinate: x, y, z and the unused fourth
		for (int k = 0; k < 3; k++) _MM_TRANSPOSE4_PS(q[k][0], q[k][1], q[k][2], q[k][3]);
		// corner 0 (e = p2 - p0, f = p1 - p0), else corner 1 (p0 - p1, p2 - p1), else corner 2 (p1 - p2, p0 - p2):
		// the later corners are made only where a lane needs them
		__m128 n[4];
		__m128 ok = CornerLanes(q[0], q[2], q[1], n);
		__m128 any = ok;
		if (_mm_movemask_ps(ok) != 0xf) {
			__m128 m[3];
			const __m128 ok1 = _mm_andnot_ps(any, CornerLanes(q[1], q[0], q[2], m));
			for (int k = 0; k < 3; k++) n[k] = Pick(ok1, m[k], n[k]);
			any = _mm_or_ps(any, ok1);
			if (_mm_movemask_ps(any) != 0xf) {
				const __m128 ok2 = _mm_andnot_ps(any, CornerLanes(q[2], q[1], q[0], m));
				for (int k = 0; k < 3; k++) n[k] = Pick(ok2, m[k], n[k]);
				any = _mm_or_ps(any, ok2);
			}
			// zero where no corner qualifies
			for (int k = 0; k < 3; k++) n[k] = _mm_and_ps(any, n[k]);
		}
		n[3] = _mm_setzero_ps();
		// back to one vector a face, its fourth lane zero, to be added to its corners' sums whole
		_MM_TRANSPOSE4_PS(n[0], n[1], n[2], n[3]);
		const int anyMask = _mm_movemask_ps(any);
		for (int l = 0; l < lanes; l++) {
			const Candidate& d = *c[l];
			CFace& f = r->Faces[at + l];
			f.Init(d.i0, d.i1, d.i2);
			// what SetFaces would set, while the record is at hand
			f.p0 = v + d.i0;
			f.p1 = v + d.i1;
			f.p2 = v + d.i2;
			f.nT = d.nT;
			f.nT2 = d.nT2;
			f.nL = d.nL;
			f.sel = d.blending;
			alignas(16) float w[4];
			_mm_store_ps(w, n[l]);
			f.Norm = CVector{w[0], w[1], w[2]};
			if (!((anyMask >> l) & 1)) continue;
			for (const int k : {d.i0, d.i1, d.i2}) _mm_store_ps(&sums[k].x, _mm_add_ps(_mm_load_ps(&sums[k].x), n[l]));
		}
		at += lanes;
	}
	for (int i0 = 0; i0 < nv; i0 += 4) {
		const int lanes = std::min(4, nv - i0);
		__m128 s[4];
		for (int l = 0; l < 4; l++) {
			s[l] = _mm_setzero_ps();
			if (l >= lanes) continue;
			s[l] = _mm_load_ps(&sums[i0 + l].x);
			_mm_store_ps(&sums[i0 + l].x, _mm_setzero_ps()); // zero again for the next result
		}
		_MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
		UnitLanes(s[0], s[1], s[2]);
		_MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
		for (int l = 0; l < lanes; l++) {
			const CCutVertex& from = cut[i0 + l];
			CVertex& w = v[i0 + l];
			alignas(16) float u[4];
			_mm_store_ps(u, s[l]);
			w.Stok = from.rest;
			w.Calc = from.calc;
			w.Map = from.uv;
			w.Norm = CVector{u[0], u[1], u[2]};
		}
	}
	return r;
}

} // namespace

// [SECTION] Contact tests

bool CalcFacesCollision(CFace* f, CFace* g) {
	const CVector& nf = f->NormCalc;
	const CVector& ng = g->NormCalc;
	if (f_abs(nf.dot(ng)) > 1.0f - SMALLF) return true;
	const CVector& Q0 = g->p0->Calc;
	const float base = ng.dot(Q0);
	float d[3];
	for (int k = 0; k < 3; k++) d[k] = ng.dot(Corner(f, k)) - base;
	for (int e = 0; e < 3; e++) {
		const int a = ArrFace[e][0], b = ArrFace[e][1];
		const float m = d[a] / (d[a] - d[b]);
		if (!(-SMALLF < m && m < 1.0f + SMALLF)) continue;
		const CVector& Pa = Corner(f, a);
		const CVector X = Pa + (Corner(f, b) - Pa) * m;
		bool inside = true;
		for (int j = 0; j < 3 && inside; j++) {
			const CVector& Qj = Corner(g, ArrFace[j][0]);
			const CVector& Qk = Corner(g, ArrFace[j][1]);
			CVector side = Cross(X - Qj, Qk - Qj);
			side *= RsqrtNewton(side.Norme2());
			inside = side.dot(ng) > -SMALLF;
		}
		if (inside) return true;
	}
	return false;
}

bool _BoxBox(CVector& minA, CVector& maxA, CVector& minB, CVector& maxB) {
	if (minB.x > maxA.x || minA.x > maxB.x) return false;
	if (minB.y > maxA.y || minA.y > maxB.y) return false;
	if (minB.z > maxA.z || minA.z > maxB.z) return false;
	return true;
}

bool CalcFacesCollisionTag(CFace* f, CFace* g) {
	CVector mn[2], mx[2];
	const CFace* faces[2] = {f, g};
	for (int s = 0; s < 2; s++) {
		mn[s].Init(10000.0f, 10000.0f, 10000.0f);
		mx[s].Init(-10000.0f, -10000.0f, -10000.0f);
		for (int k = 0; k < 3; k++) {
			const CVector& p = Corner(faces[s], k);
			if (p.x < mn[s].x) mn[s].x = p.x;
			if (p.y < mn[s].y) mn[s].y = p.y;
			if (p.z < mn[s].z) mn[s].z = p.z;
			if (p.x > mx[s].x) mx[s].x = p.x;
			if (p.y > mx[s].y) mx[s].y = p.y;
			if (p.z > mx[s].z) mx[s].z = p.z;
		}
		const CVector c = (mn[s] + mx[s]) * 0.5f;
		mn[s] = c + (mn[s] - c) * 1.5f;
		mx[s] = c + (mx[s] - c) * 1.5f;
	}
	return _BoxBox(mn[0], mx[0], mn[1], mx[1]);
}

// [SECTION] Cutting the touching faces

namespace {
// The cut's two arrays, kept per thread from boolean to boolean and grown without clearing: every piece and
// vertex that the cut and the booleans read is written first (the copies of A's faces and vertices below, the
// cutters' own appends), so nothing clears fresh pages, and after the first boolean of a size they are not
// faulted in again. Arrays past a bound are released after use.
class CutStore {
public:
	// Room for n records (null when memory runs out); the contents are whatever an earlier cut left.
	CShortFaceMap* Faces(size_t n) { return Grow(&faces_, &faceRoom_, n); }
	CCutVertex* Vertices(size_t n) { return Grow(&vertices_, &vertexRoom_, n); }
	size_t FaceRoom() const { return faceRoom_; }
	size_t VertexRoom() const { return vertexRoom_; }
	// After a boolean: keeps the arrays unless they hold more than the bound.
	void Done() {
		if (faceRoom_ * sizeof(CShortFaceMap) + vertexRoom_ * sizeof(CCutVertex) <= MOST_BYTES) return;
		Clear();
	}
	void Clear() {
		Release(&faces_, &faceRoom_);
		Release(&vertices_, &vertexRoom_);
	}
	~CutStore() { Clear(); }

private:
	static constexpr size_t MOST_BYTES = size_t(256) << 20;
	template <class T> static void Release(T** p, size_t* room) {
		std::free(*p);
		*p = nullptr;
		*room = 0;
	}
	// Both record types are plain aggregates of numbers and pointers, so raw storage holds them.
	template <class T> static T* Grow(T** p, size_t* room, size_t n) {
		if (n <= *room) return *p;
		Release(p, room);
		*p = static_cast<T*>(std::malloc(n * sizeof(T)));
		if (*p) *room = n;
		return *p;
	}
	CShortFaceMap* faces_ = nullptr;
	CCutVertex* vertices_ = nullptr;
	size_t faceRoom_ = 0, vertexRoom_ = 0;
};

CutStore& Store() {
	static thread_local CutStore store;
	return store;
}
} // namespace

// Steps 5 to 8: copies A's vertices and touching faces into the cut arrays and cuts them by the current tree.
// The arrays start small (or at the size kept from an earlier boolean) and are doubled until a cut fits: sizing
// them for the worst case up front would ask for gigabytes on meshes of a few thousand faces. False when memory
// runs out. The arrays belong to the thread's store, not to this object: see DropCutArrays.
bool CBSPVolumic::CutPieces(CObject3D* A, float eps) {
	int touching = 0;
	for (int i = 0; i < A->nFaces; i++)
		if (A->Faces[i].tag == 0) touching++;
	CutStore& store = Store();
	const long long most = pieceLimit > 0 ? pieceLimit : 0x7fffffffLL;
	long long faceRoom = std::min(
	    most, std::max(4LL * touching + 64, static_cast<long long>(std::min<size_t>(store.FaceRoom(), 0x7fffffff))));
	long long vertexRoom = std::max(static_cast<long long>(A->nVertices) + 2 * faceRoom,
	                                static_cast<long long>(std::min<size_t>(store.VertexRoom(), 0x7fffffff)));
	if (cutByPlanes == 1) ListePlans(root);
	for (;;) {
		if (faceRoom > 0x7fffffff || vertexRoom > 0x7fffffff) break;
		if (touching > faceRoom) {
			pieceLimitMet = 1;
			break;
		}
		faces = store.Faces(static_cast<size_t>(faceRoom));
		vertices = store.Vertices(static_cast<size_t>(vertexRoom));
		if (!faces || !vertices) break;
		faceCapacity = static_cast<int>(faceRoom);
		vertexCapacity = static_cast<int>(vertexRoom);
		for (int i = 0; i < A->nVertices; i++) {
			CCutVertex& w = vertices[i];
			w = CCutVertex{};
			w.rest = A->Vertices[i].Stok;
			w.calc = A->Vertices[i].Calc;
			w.uv = A->Vertices[i].Map;
		}
		vertexCount = A->nVertices;
		faceCount = 0;
		for (int i = 0; i < A->nFaces; i++) {
			const CFace& f = A->Faces[i];
			if (f.tag != 0) continue;
			CShortFaceMap& p = faces[faceCount++];
			p = CShortFaceMap{};
			p.indices[0] = f.i0;
			p.indices[1] = f.i1;
			p.indices[2] = f.i2;
			for (int k = 0; k < 3; k++) p.vertices[k] = vertices + p.indices[k];
			p.tag = 0;
			p.nT = f.nT;
			p.nT2 = f.nT2;
			p.nL = f.nL;
			p.blending = f.sel; // sel carries the face's blending mode
		}
		cutOverflow = 0;
		if (cutByPlanes == 1)
			faceCount = CutFacesMap(0, faces, faceCount, eps);
		else
			InOutChains(eps);
		if (!cutOverflow) {
			planes.Free();
			return true;
		}
		if (faceRoom >= most) {
			pieceLimitMet = 1;
			break;
		}
		faceRoom = std::min(most, 2 * faceRoom);
		vertexRoom *= 2;
	}
	DropCutArrays();
	faceCount = vertexCount = faceCapacity = vertexCapacity = 0;
	planes.Free();
	return false;
}

void CBSPVolumic::DropCutArrays() {
	faces = nullptr;
	vertices = nullptr;
	Store().Done();
}

void ReleaseBooleanScratch() {
	Store().Clear();
	Results().Clear();
}

// [SECTION] Booleans

void CBSPVolumic::BooleanCore(CObject3D* A, CObject3D* B, int op, float sign, float eps, bool optimise,
                              CObject3D** out1, CObject3D** out2) {
	*out1 = nullptr;
	if (out2) *out2 = nullptr;
	pieceLimitMet = 0;
	CObject3D* source = B->ObjBoolean ? B->ObjBoolean : B;
	CObject3D* A2 = A->Duplicate2();
	CObject3D* B2 = optimise ? WeldedOperand(source) : source->Duplicate2();
	A2->CalculateNormals(-1);
	A2->Calculate();
	B2->CalculateNormals(-1);
	B2->Calculate();
	auto release = [&]() {
		Free();
		DropCutArrays();
		DeleteMesh(A2);
		DeleteMesh(B2);
		Results().Done();
	};
	if (B2->nFaces <= 0 || !TagTouching(A2, B2)) {
		release();
		return;
	}
	Build(B2, sign, tolerance);
	// a tree refused for its bound gives nothing (not A whole, as an empty tree would)
	if (pieceLimitMet || (out2 && !root)) {
		release();
		return;
	}
	if (!CutPieces(A2, eps)) {
		release();
		return;
	}
	Free();
	for (int k = 0; k < B2->nFaces; k++) B2->Faces[k].tag = 0;
	// the whole of B this time, which may pass the bound where its faces that touch A did not
	Build(B2, sign, tolerance);
	if (pieceLimitMet) {
		release();
		return;
	}
	// The candidates in the order they are placed: the pieces of the cut, then A's faces that touch nothing.
	ResultStore& store = Results();
	// room for all of A's faces, cut down to those placed
	std::vector<Candidate>& cands = store.Candidates(static_cast<size_t>(faceCount) + static_cast<size_t>(A2->nFaces));
	for (int i = 0; i < faceCount; i++) {
		const CShortFaceMap& p = faces[i];
		cands[static_cast<size_t>(i)] = {p.indices[0], p.indices[1], p.indices[2], p.nL, p.nT, p.nT2, p.blending};
	}
	size_t count = static_cast<size_t>(faceCount);
	for (int i = 0; i < A2->nFaces; i++) {
		const CFace& f = A2->Faces[i];
		if (f.tag == -1) cands[count++] = {f.i0, f.i1, f.i2, f.nL, f.nT, f.nT2, f.sel};
	}
	cands.resize(count);
	const std::vector<uint8_t> solid = ClassifyCentroids(this, cands, eps);
	int kept[2] = {0, 0};
	const bool keepInside = op == 1;
	for (size_t i = 0; i < count; i++) kept[solid[i] == keepInside ? 0 : 1]++;
	if (kept[0] < 1) {
		release();
		return;
	}
	CObject3D** outs[2] = {out1, out2};
	const int results = out2 ? 2 : 1;
	const size_t nv = static_cast<size_t>(std::max(vertexCount, 0));
	Point4* points = store.Points(nv);
	Point4* sums = store.Sums(nv);
	for (size_t i = 0; i < nv; i++) {
		const CVector& p = vertices[i].rest;
		points[i] = Point4{p.x, p.y, p.z, 0.0f};
	}
	for (int s = 0; s < results; s++) {
		CObject3D* r =
		    MakeResult(vertices, vertexCount, points, sums, cands.data(), solid.data(), keepInside, s == 0, kept[s]);
		TakeSettings(r, A2);
		*outs[s] = r;
	}
	release();
}

CObject3D* CBSPVolumic::Boolean(CObject3D* A, CObject3D* B, int op, float sign, float eps) {
	CObject3D* r = nullptr;
	BooleanCore(A, B, op, sign, eps, true, &r, nullptr);
	return r;
}

void CBSPVolumic::Boolean2Parts(CObject3D* A, CObject3D* B, int op, float sign, float eps, CObject3D** first,
                                CObject3D** second) {
	BooleanCore(A, B, op, sign, eps, false, first, second);
}

bool CBSPVolumic::tagBoolean(CObject3D* A, CObject3D* B, float sign) {
	A->Calculate();
	B->Calculate();
	for (int k = 0; k < B->nFaces; k++) B->Faces[k].tag = 0;
	for (int i = 0; i < A->nFaces; i++) A->Faces[i].tag = 0;
	CObject3D* B2 = WeldedOperand(B);
	Build(B2, sign, tolerance);
	DeleteMesh(B2);
	for (int i = 0; i < A->nFaces; i++) {
		CFace& f = A->Faces[i];
		if (f.tag != 0) continue;
		bool any = false;
		const int corners[3] = {f.i0, f.i1, f.i2};
		for (int k = 0; k < 3 && !any; k++) {
			CVector p = A->Vertices[corners[k]].Calc;
			any = Inside(p);
		}
		f.tag = any ? 0 : -1;
	}
	if (root) FreeNode(root);
	root = nullptr;
	return true;
}

int CBSPVolumic::NumberOfPlanes(CObject3D* A, CObject3D* B, int, float sign, float) {
	CObject3D* source = B->ObjBoolean ? B->ObjBoolean : B;
	CObject3D* A2 = A->Duplicate2();
	CObject3D* B2 = WeldedOperand(source);
	A2->CalculateNormals(-1);
	A2->Calculate();
	B2->CalculateNormals(-1);
	B2->Calculate();
	int count = 0;
	if (B2->nFaces > 0 && TagTouching(A2, B2)) {
		Build(B2, sign, tolerance);
		ListePlans(root);
		count = planes.nb;
	}
	Free();
	DeleteMesh(A2);
	DeleteMesh(B2);
	return count;
}
