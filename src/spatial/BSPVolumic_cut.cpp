// Cutting of face pieces (CShortFaceMap over CCutVertex) along the planes of a solid tree: by the gathered plane
// list (CutFacesMap, CutFaces) or down the tree (InOut, InOutNoMap), and the classification of a piece.
// Reads SMALLF, SMALLF2 and SMALLF3 at each call; writes no global. One thread per CBSPVolumic: the cutters write
// its arrays, counts and plane-list cursor.
//
// Every cut rewrites the piece in place as (A, I1, I2) and appends (I2, I1, B) and (I2, B, C), A being the lone
// corner on its side of the plane and B, C the corners after it in winding order; users rely on that order. A
// cut is made only when the arrays have room for its pieces and vertices (faceCapacity, vertexCapacity);
// otherwise the piece stays whole and cutOverflow is set.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>
#include <emmintrin.h>

#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

enum class Cutter { Map, NoMap, Tree, TreeNoMap };

enum class Outcome { Front, Back, NoLone, WholeOpposite, WholeLone, Uncut, Cut, Overflow };

float Ratio(Cutter c, float dA, float dX) {
	// The positions-only cutters divide by the refined reciprocal estimate, as their results were defined.
	if (c == Cutter::NoMap || c == Cutter::TreeNoMap) return dA * RcpNewton(dA - dX);
	return dA / (dA - dX);
}

// Cuts piece i of pieces (n pieces so far) by the plane whose distances stand in the vertices' dist, or in
// given (the corners' in winding order) when there is one. loneFront tells on which side A lies for the
// outcomes that have one.
Outcome CutOne(CBSPVolumic* v, Cutter c, CShortFaceMap* pieces, int i, int* n, float e, bool* loneFront,
               const float* given = nullptr) {
	CShortFaceMap& piece = pieces[i];
	const int idx[3] = {piece.indices[0], piece.indices[1], piece.indices[2]};
	float dist[3];
	for (int k = 0; k < 3; k++) dist[k] = given ? given[k] : v->vertices[idx[k]].dist;
	int front = 0;
	for (int k = 0; k < 3; k++)
		if (dist[k] > e) front++;
	if (front == 3) return Outcome::Front;
	if (front == 0) return Outcome::Back;
	const float M = front == 1 ? 1.0f : -1.0f;
	*loneFront = front == 1;
	int lone = -1;
	if (c == Cutter::Map || c == Cutter::Tree) {
		for (int k = 0; k < 3; k++)
			if (M * dist[k] >= M * e) {
				lone = k;
				break;
			}
	} else {
		for (int k = 0; k < 3; k++)
			if (M * dist[k] > M * e && (lone < 0 || M * dist[k] > M * dist[lone])) lone = k;
	}
	if (lone < 0) return Outcome::NoLone;
	const int kb = (lone + 1) % 3, kc = (lone + 2) % 3;
	const int iA = idx[lone], iB = idx[kb], iC = idx[kc];
	const float r1 = Ratio(c, dist[lone], dist[kb]);
	const float r2 = Ratio(c, dist[lone], dist[kc]);
	float snap = 0.0f;
	switch (c) {
		case Cutter::Map:
			snap = SMALLF;
			break;
		case Cutter::NoMap: {
			const float S = SMALLF3;
			if ((r1 < S && r2 < S) || (1.0f - r1 < S && 1.0f - r2 < S)) return Outcome::Uncut;
			snap = SMALLF2;
			break;
		}
		case Cutter::Tree: {
			const float S = SMALLF;
			if ((r1 < S && r2 < S) || (1.0f - r1 < S && r2 < S) || (r1 < S && 1.0f - r2 < S))
				return Outcome::WholeOpposite;
			if (1.0f - r1 < S && 1.0f - r2 < S) return Outcome::WholeLone;
			snap = SMALLF;
			break;
		}
		case Cutter::TreeNoMap: {
			const float S = SMALLF3;
			if (r1 < S && r2 < S) return Outcome::WholeOpposite;
			if (1.0f - r1 < S && 1.0f - r2 < S) return Outcome::WholeLone;
			snap = 0.0f; // two new vertices on every cut
			break;
		}
	}
	// -1: a new vertex at the ratio
	auto snapped = [&](float r, int far) { return snap > 0.0f ? (r < snap ? iA : (r > 1.0f - snap ? far : -1)) : -1; };
	int i1 = snapped(r1, iB), i2 = snapped(r2, iC);
	const int newVertices = (i1 < 0) + (i2 < 0);
	if (*n + 2 > v->faceCapacity || v->vertexCount + newVertices > v->vertexCapacity) {
		v->cutOverflow = 1;
		return Outcome::Overflow;
	}
	auto make = [&](int iV, float r) {
		const CCutVertex& U = v->vertices[iA];
		const CCutVertex& V = v->vertices[iV];
		CCutVertex w{};
		w.rest = U.rest * (1.0f - r) + V.rest * r;
		w.calc = U.calc * (1.0f - r) + V.calc * r;
		// The positions-only cutters interpolate the texture coordinates as well: a user drawing their pieces
		// then sees the same mapping as with the other cutters.
		w.uv.Init(U.uv.x * (1.0f - r) + V.uv.x * r, U.uv.y * (1.0f - r) + V.uv.y * r);
		w.used = 0;
		w.used2 = 0;
		const int at = v->vertexCount++;
		v->vertices[at] = w;
		return at;
	};
	if (i1 < 0) i1 = make(iB, r1);
	if (i2 < 0) i2 = make(iC, r2);
	const CShortFaceMap orig = piece;
	auto write = [&](CShortFaceMap& out, int a, int b, int cc) {
		out = orig;
		out.indices[0] = a;
		out.indices[1] = b;
		out.indices[2] = cc;
		out.vertices[0] = v->vertices + a;
		out.vertices[1] = v->vertices + b;
		out.vertices[2] = v->vertices + cc;
		out.tag2 = 0;
		std::memset(out.reserved, 0, sizeof out.reserved);
		out.cut = (c == Cutter::Tree || c == Cutter::TreeNoMap) ? 1 : 0;
	};
	write(pieces[i], iA, i1, i2);
	write(pieces[*n], i2, i1, iB);
	write(pieces[*n + 1], i2, iB, iC);
	*n += 2;
	return Outcome::Cut;
}

int CutByList(CBSPVolumic* v, Cutter c, int k, CShortFaceMap* pieces, int n, float eps) {
	for (; k < v->planes.nb; k++) {
		const CPlane P = v->planes.GetElement(k)->value;
		for (int j = 0; j < v->vertexCount; j++) v->vertices[j].dist = P.Distance(v->vertices[j].calc);
		const float e = eps * SMALLF;
		const int count = n;
		bool loneFront;
		for (int i = 0; i < count; i++) CutOne(v, c, pieces, i, &n, e, &loneFront);
	}
	return n;
}

// Deepest tree position whose tags still fit the 16-bit tag.
constexpr int MAX_TREE_DEPTH = (32767 - 3) / 2;

struct Step {
	int side, depth;
	CBSPNode* node;
	std::vector<int> pieces;
};

// The tag of a piece at a tree position: its depth and the side it was sent to there (0 back, 1 front).
int16_t TagAt(int depth, int side) {
	return static_cast<int16_t>(2 * depth + side);
}

// A node of a chain: a leaf on one side, a split node on the other, and shallow enough for the tags.
bool Chains(const CBSPNode* n, int depth) {
	if (!n || n->kind != BSPV_SPLIT || depth >= MAX_TREE_DEPTH || !n->front || !n->back) return false;
	return (n->front->kind == BSPV_SPLIT) != (n->back->kind == BSPV_SPLIT);
}

// The boxes of the pieces' corners, and the corners themselves, kept by piece from node to node: a piece that
// passes a node whole keeps its corners, so only the pieces that a cut rewrites or appends are boxed again. The
// storage is kept per thread from cut to cut (a cut of the 10k-face spheres boxes some 260,000 pieces, whose
// records would otherwise be cleared anew on fresh pages at every boolean); Reset forgets every piece.
class PieceBoxes {
public:
	void Reset() { size_ = 0; }
	// The box of the corners of pieces ids[0 .. m - 1]; false when a corner is not a finite number.
	bool Of(const CBSPVolumic* v, const int* ids, size_t m, CVector* mnOut, CVector* mxOut) {
		__m128 mn, mx;
		if (!Of(v, ids, m, &mn, &mx)) return false;
		Store(mn, mx, mnOut, mxOut);
		return true;
	}
	// The same in lanes x, y, z (the fourth unused).
	bool Of(const CBSPVolumic* v, const int* ids, size_t m, __m128* mnOut, __m128* mxOut) {
		Grow(v);
		// Four lanes a corner, the fourth unused: the boxes are of finite numbers only, where the lanes' minimum
		// and maximum are std::min's and std::max's but for the sign of a zero, which no sum that bounds a plane
		// distance with them tells apart. The box starts at infinities, which the first piece's finite numbers
		// replace (m is never 0).
		__m128 mn = _mm_set1_ps(INFINITY), mx = _mm_set1_ps(-INFINITY);
		for (size_t q = 0; q < m; q++) {
			const size_t i = static_cast<size_t>(ids[q]);
			if (state_[i] != FINITE) {
				if (state_[i] == UNKNOWN) Box(v, i);
				if (state_[i] == NOT_FINITE) return false;
			}
			mn = _mm_min_ps(mn, _mm_load_ps(boxes_[i].mn));
			mx = _mm_max_ps(mx, _mm_load_ps(boxes_[i].mx));
		}
		*mnOut = mn;
		*mxOut = mx;
		return true;
	}
	static void Store(__m128 mn, __m128 mx, CVector* mnOut, CVector* mxOut) {
		alignas(16) float lo[4], hi[4];
		_mm_store_ps(lo, mn);
		_mm_store_ps(hi, mx);
		mnOut->Init(lo[0], lo[1], lo[2]);
		mxOut->Init(hi[0], hi[1], hi[2]);
	}
	// The calculated positions of piece i's corners, x y z of each in winding order: a copy side by side that
	// the searches along a chain read in index order, rather than three vertex records from across the array.
	const float* Corners(const CBSPVolumic* v, int i) {
		Grow(v);
		const size_t u = static_cast<size_t>(i);
		if (state_[u] == UNKNOWN) Box(v, u);
		return corners_[u].c;
	}
	// Piece i was rewritten.
	void Forget(int i) {
		if (static_cast<size_t>(i) < size_) state_[static_cast<size_t>(i)] = UNKNOWN;
	}

private:
	enum : uint8_t { UNKNOWN, FINITE, NOT_FINITE };
	struct alignas(16) Box4 {
		float mn[4], mx[4];
	};
	struct Corners9 {
		float c[9];
	};
	// Pieces appended since the last call start unknown.
	void Grow(const CBSPVolumic* v) {
		const size_t n = static_cast<size_t>(v->faceCount);
		if (size_ >= n) return;
		if (state_.size() < n) {
			const size_t room = std::max(n, 2 * state_.size());
			state_.resize(room);
			boxes_.resize(room);
			corners_.resize(room);
		}
		std::memset(state_.data() + size_, UNKNOWN, n - size_);
		size_ = n;
	}
	// Out of line: most pieces are boxed once and read many times.
	[[gnu::noinline]] void Box(const CBSPVolumic* v, size_t i) {
		static_assert(offsetof(CCutVertex, calc) + 4 * sizeof(float) <= sizeof(CCutVertex));
		const CShortFaceMap& p = v->faces[i];
		// Each corner's x, y and z in lanes, with the float after them in the record (uv's first) in the fourth,
		// which no box keeps. A lane is a finite number where its difference with itself is zero.
		__m128 w[3];
		__m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
		for (int k = 0; k < 3; k++) {
			w[k] = _mm_loadu_ps(&v->vertices[p.indices[k]].calc.x);
			finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(w[k], w[k]), _mm_setzero_ps()));
		}
		state_[i] = (_mm_movemask_ps(finite) & 7) == 7 ? FINITE : NOT_FINITE;
		const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
		_mm_store_ps(boxes_[i].mn, _mm_and_ps(_mm_min_ps(_mm_min_ps(w[0], w[1]), w[2]), xyz));
		_mm_store_ps(boxes_[i].mx, _mm_and_ps(_mm_max_ps(_mm_max_ps(w[0], w[1]), w[2]), xyz));
		// the three corners side by side: each store of four lanes is overwritten by the next one's first
		float* c = corners_[i].c;
		_mm_storeu_ps(c, w[0]);
		_mm_storeu_ps(c + 3, w[1]);
		_mm_storel_pi(reinterpret_cast<__m64*>(c + 6), w[2]);
		_mm_store_ss(c + 8, _mm_movehl_ps(w[2], w[2]));
	}
	size_t size_ = 0; // pieces 0 .. size_ - 1 have a state
	std::vector<uint8_t> state_;
	std::vector<Box4> boxes_;
	std::vector<Corners9> corners_;
};

// Sorts the list of the pieces that pass a chain whole. Its first `sorted` are those of the step's list that its
// first search sent through, in index order, and the rest those the worked nodes sent through, in the order they
// came: the run at the start is kept, the rest sorted and merged into it.
void SortIndices(std::vector<int>* list, size_t sorted) {
	const auto mid = list->begin() + static_cast<std::ptrdiff_t>(sorted);
	if (mid == list->end()) return;
	std::sort(mid, list->end());
	std::inplace_merge(list->begin(), mid, list->end());
}

// Pieces taken together by the box tests of the cut down the tree.
constexpr size_t CUT_GROUP = 16;
constexpr size_t CUT_QUARTER = 4;

// The scratch of CutChain, kept from chain to chain and from cut to cut so that a chain allocates nothing.
struct ChainWork {
	std::vector<const CBSPNode*> nodes;
	std::vector<uint8_t> chainFront;
	// The chain's planes by coefficient, then four lanes that meet no event: a, b and c zero and d minus
	// infinity, whose sums are minus infinity or not a number, never above the threshold. flip is -1 where the
	// chain goes on in front. The boxes' searches read the planes turned round where the chain goes on in
	// front (qa to qd, the same padding) and each plane's threshold (qh).
	std::vector<float> pa, pb, pc, pd, qa, qb, qc, qd, qh;
	std::vector<int32_t> flip;
	// The pieces due at each node, as lists through dueNext in the order scheduled; -1 ends a list.
	std::vector<int> head, tail, duePiece, dueNext;
	std::vector<int> list;
};

// The cut of the pieces that reach the first node of a chain, as CutByTree makes it node by node, to the same
// pieces, vertices and tags in the same order. A convex operand's tree is one long chain, and most pieces pass
// most of its nodes whole on the chain's side, which changes nothing but their tag; so for each piece the next
// node where something else happens is found four planes at a time, and only those nodes are worked, each
// one's pieces in index order as the node-by-node walk takes them. The vertices' used and dist are left as
// scratch. Pushes the step of the node the chain ends on.
void CutChain(CBSPVolumic* v, Cutter c, Step s, std::vector<Step>* stack, PieceBoxes* boxes, ChainWork* w, float e) {
	std::vector<const CBSPNode*>& nodes = w->nodes;
	std::vector<uint8_t>& chainFront = w->chainFront;
	nodes.clear();
	chainFront.clear();
	CBSPNode* end = s.node;
	for (int depth = s.depth; Chains(end, depth); depth++) {
		nodes.push_back(end);
		const bool f = end->front->kind == BSPV_SPLIT;
		chainFront.push_back(f ? 1 : 0);
		end = f ? end->front : end->back;
	}
	const int r = static_cast<int>(nodes.size());
	const size_t lanes = static_cast<size_t>(r) + 4;
	w->pa.assign(lanes, 0.0f);
	w->pb.assign(lanes, 0.0f);
	w->pc.assign(lanes, 0.0f);
	w->pd.assign(lanes, -INFINITY);
	w->flip.assign(lanes, 0);
	w->qa.assign(lanes, 0.0f);
	w->qb.assign(lanes, 0.0f);
	w->qc.assign(lanes, 0.0f);
	w->qd.assign(lanes, -INFINITY);
	w->qh.assign(lanes, 0.0f);
	float *pa = w->pa.data(), *pb = w->pb.data(), *pc = w->pc.data(), *pd = w->pd.data();
	float *qa = w->qa.data(), *qb = w->qb.data(), *qc = w->qc.data(), *qd = w->qd.data(), *qh = w->qh.data();
	int32_t* flip = w->flip.data();
	// Where the chain goes on in front, a corner not in front (its distance not above e, or not a number) is one
	// whose distance to the plane turned round (exactly the distance's negative) is not below -e, that is above
	// the float just below -e.
	const float frontThreshold = TurnedEdge(e);
	bool planesFinite = std::isfinite(e);
	for (size_t j = 0; j < static_cast<size_t>(r); j++) {
		const CPlane& P = nodes[j]->plane;
		pa[j] = P.a;
		pb[j] = P.b;
		pc[j] = P.c;
		pd[j] = P.d;
		flip[j] = chainFront[j] ? -1 : 0;
		const float turn = chainFront[j] ? -1.0f : 1.0f;
		qa[j] = turn * P.a;
		qb[j] = turn * P.b;
		qc[j] = turn * P.c;
		qd[j] = turn * P.d;
		qh[j] = chainFront[j] ? frontThreshold : e;
		planesFinite =
		    planesFinite && std::isfinite(P.a) && std::isfinite(P.b) && std::isfinite(P.c) && std::isfinite(P.d);
	}
	auto chainTag = [&](int j) {
		return TagAt(s.depth + j + 1, chainFront[static_cast<size_t>(j)]);
	};
	const int16_t stepTag = TagAt(s.depth, s.side);
	auto leafTag = [&](int j) {
		const CBSPNode* n = nodes[static_cast<size_t>(j)];
		const CBSPNode* leaf = chainFront[static_cast<size_t>(j)] ? n->back : n->front;
		return static_cast<int16_t>(leaf->kind == BSPV_SOLID ? -1 : -2);
	};
	const __m128 h = _mm_set1_ps(e);
	auto lane = [](const int32_t* p) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); };
	// The first node from `from` where any of a few neighbouring pieces may meet an event, from the box of their
	// corners. The highest distance over the box bounds every corner's exactly: going back, it is tested for a
	// corner in front, going front, that of the plane turned round for a corner not in front. A lane whose sum is not a
	// number counts as meeting one. No piece of the group meets an event before that node, so each one's own
	// search starts there and finds the node it would have found from the chain's start; pieces that pass the
	// whole chain are found by one search for the group instead of one each. Only where the planes and the
	// threshold are finite numbers (and the boxes are of finite numbers only).
	auto boxStart = [&](__m128 mn, __m128 mx, int from) {
		const __m128 lo[3] = {_mm_shuffle_ps(mn, mn, 0x00), _mm_shuffle_ps(mn, mn, 0x55),
		                      _mm_shuffle_ps(mn, mn, 0xaa)};
		const __m128 hi[3] = {_mm_shuffle_ps(mx, mx, 0x00), _mm_shuffle_ps(mx, mx, 0x55),
		                      _mm_shuffle_ps(mx, mx, 0xaa)};
		for (int j = from; j < r; j += 4) {
			const size_t u = static_cast<size_t>(j);
			const __m128 dist = HighestDistance(_mm_loadu_ps(qa + u), _mm_loadu_ps(qb + u), _mm_loadu_ps(qc + u),
			                                    _mm_loadu_ps(qd + u), lo, hi);
			const int mask = _mm_movemask_ps(_mm_cmpnle_ps(dist, _mm_loadu_ps(qh + u)));
			if (mask) return j + __builtin_ctz(static_cast<unsigned>(mask));
		}
		return r;
	};
	// The first node from `from` at which the piece is not sent on whole: on a chain going back, one where a
	// corner is in front; going front, one where a corner is not (a corner's test flipped where the chain goes
	// front: not all in front is some corner not in front). Where the piece's box may meet one first, as found
	// by boxStart, its corners are tested on the four planes from there, and the box searched on past them.
	auto nextEvent = [&](int i, int from) {
		__m128 mn = _mm_setzero_ps(), mx = mn;
		const bool boxed = planesFinite && boxes->Of(v, &i, 1, &mn, &mx);
		if (boxed) {
			// the corners are read only where the box may meet an event
			from = boxStart(mn, mx, from);
			if (from >= r) return r;
		}
		const float* q = boxes->Corners(v, i);
		const __m128 x0 = _mm_set1_ps(q[0]), y0 = _mm_set1_ps(q[1]), z0 = _mm_set1_ps(q[2]);
		const __m128 x1 = _mm_set1_ps(q[3]), y1 = _mm_set1_ps(q[4]), z1 = _mm_set1_ps(q[5]);
		const __m128 x2 = _mm_set1_ps(q[6]), y2 = _mm_set1_ps(q[7]), z2 = _mm_set1_ps(q[8]);
		for (int j = from; j < r; j += 4) {
			if (boxed && j > from) {
				j = boxStart(mn, mx, j);
				if (j >= r) break;
			}
			const size_t u = static_cast<size_t>(j);
			const __m128 a = _mm_loadu_ps(pa + u), b = _mm_loadu_ps(pb + u), cc = _mm_loadu_ps(pc + u),
			             d = _mm_loadu_ps(pd + u), f = lane(flip + u);
			auto above = [&](__m128 x, __m128 y, __m128 z) {
				__m128 dist = _mm_mul_ps(a, x);
				dist = _mm_add_ps(dist, _mm_mul_ps(b, y));
				dist = _mm_add_ps(dist, _mm_mul_ps(cc, z));
				dist = _mm_add_ps(dist, d);
				return _mm_xor_ps(_mm_cmpgt_ps(dist, h), f);
			};
			const __m128 event = _mm_or_ps(_mm_or_ps(above(x0, y0, z0), above(x1, y1, z1)), above(x2, y2, z2));
			const int mask = _mm_movemask_ps(event);
			if (mask) return j + __builtin_ctz(static_cast<unsigned>(mask));
		}
		return r;
	};
	std::vector<int>& head = w->head;
	std::vector<int>& tail = w->tail;
	std::vector<int>& duePiece = w->duePiece;
	std::vector<int>& dueNext = w->dueNext;
	head.assign(static_cast<size_t>(r), -1);
	tail.assign(static_cast<size_t>(r), -1);
	duePiece.clear();
	dueNext.clear();
	// The pieces that pass the whole chain. Those the first search sends through are a run of the step's own
	// list in its order, so they take its place, written over it from its start (never past the piece read);
	// those the worked nodes send through after it are appended.
	std::vector<int>& through = s.pieces;
	size_t firstThrough = 0;
	bool firstSearch = true;
	auto schedule = [&](int i, int from) {
		const int at = from < r ? nextEvent(i, from) : r;
		if (at >= r) {
			if (firstSearch)
				through[firstThrough++] = i;
			else
				through.push_back(i);
			return;
		}
		const size_t u = static_cast<size_t>(at);
		const int entry = static_cast<int>(duePiece.size());
		duePiece.push_back(i);
		dueNext.push_back(-1);
		if (tail[u] < 0)
			head[u] = entry;
		else
			dueNext[static_cast<size_t>(tail[u])] = entry;
		tail[u] = entry;
	};
	// Where a group's box meets an event before the chain's end, its quarters are searched on from there with
	// their own boxes (a box is searched with one sum a plane, a piece with three), so that the quarters that
	// pass the rest of the chain whole spare their pieces' own searches. A quarter's box lies in its group's, so
	// it meets no event before the group's does. The quarters are boxed only then (most groups pass whole), or
	// where the group's box is not of finite numbers.
	for (size_t g0 = 0; g0 < s.pieces.size(); g0 += CUT_GROUP) {
		const size_t m = std::min(CUT_GROUP, s.pieces.size() - g0);
		const size_t quarters = (m + CUT_QUARTER - 1) / CUT_QUARTER;
		__m128 qmn[CUT_GROUP / CUT_QUARTER], qmx[CUT_GROUP / CUT_QUARTER];
		bool qok[CUT_GROUP / CUT_QUARTER] = {};
		auto boxQuarters = [&]() {
			for (size_t k = 0; k < quarters; k++) {
				const size_t q0 = k * CUT_QUARTER;
				qok[k] = boxes->Of(v, &s.pieces[g0 + q0], std::min(CUT_QUARTER, m - q0), &qmn[k], &qmx[k]);
			}
		};
		int from = 0;
		bool quartersBoxed = false;
		if (planesFinite) {
			__m128 mn, mx;
			if (boxes->Of(v, &s.pieces[g0], m, &mn, &mx)) {
				from = boxStart(mn, mx, 0);
			} else {
				boxQuarters();
				quartersBoxed = true;
			}
		}
		if (from >= r) {
			// (in place until a piece has left)
			if (firstThrough == g0)
				firstThrough += m;
			else
				for (size_t q = 0; q < m; q++) through[firstThrough++] = s.pieces[g0 + q];
			continue;
		}
		if (m <= CUT_QUARTER) {
			for (size_t q = 0; q < m; q++) schedule(s.pieces[g0 + q], from);
			continue;
		}
		if (planesFinite && !quartersBoxed) boxQuarters();
		for (size_t k = 0; k < quarters; k++) {
			const size_t q0 = k * CUT_QUARTER, mq = std::min(CUT_QUARTER, m - q0);
			const int fromQ = qok[k] ? boxStart(qmn[k], qmx[k], from) : from;
			for (size_t q = 0; q < mq; q++) schedule(s.pieces[g0 + q0 + q], fromQ);
		}
	}
	through.resize(firstThrough);
	firstSearch = false;
	std::vector<int>& list = w->list;
	for (int j = 0; j < r; j++) {
		if (head[static_cast<size_t>(j)] < 0) continue;
		list.clear();
		for (int k = head[static_cast<size_t>(j)]; k >= 0; k = dueNext[static_cast<size_t>(k)])
			list.push_back(duePiece[static_cast<size_t>(k)]);
		if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
		const CPlane& P = nodes[static_cast<size_t>(j)]->plane;
		const bool toChainFront = chainFront[static_cast<size_t>(j)] != 0;
		for (int i : list) {
			// the tag the nodes passed would have left (the pieces that pass a chain whole get theirs when
			// something happens to them, here or wherever they go next)
			v->faces[i].tag = j > 0 ? chainTag(j - 1) : stepTag;
			// the distances from the piece's own copy of its corners rather than from its vertices' records: most
			// pieces due at a node go to its leaf whole and read no vertex
			const float* q = boxes->Corners(v, i);
			float dist[3];
			for (int k = 0; k < 3; k++) dist[k] = P.Distance_xyz(q[3 * k], q[3 * k + 1], q[3 * k + 2]);
			bool loneFront = false;
			const int before = v->faceCount;
			const Outcome o = CutOne(v, c, v->faces, i, &v->faceCount, e, &loneFront, dist);
			auto send = [&](int q, bool toFront) {
				if (toFront == toChainFront) {
					v->faces[q].tag = chainTag(j);
					schedule(q, j + 1);
				} else {
					v->faces[q].tag = leafTag(j);
				}
			};
			switch (o) {
				case Outcome::Front:
					send(i, true);
					break;
				case Outcome::Back:
					send(i, false);
					break;
				case Outcome::NoLone:
				case Outcome::Uncut:
					break;
				case Outcome::WholeOpposite:
					send(i, !loneFront);
					break;
				case Outcome::WholeLone:
				case Outcome::Overflow:
					send(i, loneFront);
					break;
				case Outcome::Cut:
					boxes->Forget(i);
					send(i, loneFront);
					send(before, !loneFront);
					send(before + 1, !loneFront);
					break;
			}
		}
	}
	if (through.empty()) return;
	SortIndices(&through, firstThrough);
	stack->push_back(Step{chainFront[static_cast<size_t>(r - 1)], s.depth + r, end, std::move(through)});
}

// Pieces are handed down with the list of those that reached each node, in index order, rather than found
// again by scanning every piece for the node's tag: a cut of many pieces by a deep tree would otherwise cost
// pieces x nodes. A piece left where it is (a corner exactly at the threshold) is in no list, and so is never
// taken up by another node of the same depth and side. With chains, the nodes of a chain are cut by CutChain.
void CutByTree(CBSPVolumic* v, Cutter c, int side, int depth, CBSPNode* node, float eps, bool chains) {
	std::vector<Step> stack;
	// Kept per thread, as the cut's arrays are: a boolean cuts one tree at a time on its thread.
	static thread_local PieceBoxes boxes;
	static thread_local ChainWork chainWork;
	boxes.Reset();
	{
		Step first{side, depth, node, {}};
		const int here = TagAt(depth, side);
		for (int i = 0; i < v->faceCount; i++)
			if (v->faces[i].tag == here) first.pieces.push_back(i);
		stack.push_back(std::move(first));
	}
	while (!stack.empty()) {
		Step s = std::move(stack.back());
		stack.pop_back();
		if (s.pieces.empty()) continue;
		if (!s.node) {
			// the pieces stop here with the step's tag
			for (int i : s.pieces) v->faces[i].tag = TagAt(s.depth, s.side);
			continue;
		}
		if (s.node->kind != BSPV_SPLIT || s.depth >= MAX_TREE_DEPTH) {
			// Past the deepest position a tag can name, the pieces are classified whole by their centroid.
			for (int i : s.pieces) {
				CShortFaceMap& p = v->faces[i];
				const bool solid =
				    s.node->kind == BSPV_SPLIT ? v->ShortFaceInside(s.node, &p) : s.node->kind == BSPV_SOLID;
				p.tag = solid ? -1 : -2;
			}
			continue;
		}
		if (chains && Chains(s.node, s.depth)) {
			CutChain(v, c, std::move(s), &stack, &boxes, &chainWork, eps * SMALLF);
			continue;
		}
		const CPlane& P = s.node->plane;
		const float e = eps * SMALLF;
		// Runs of neighbouring pieces whose corners' box lies wholly on one side go there whole, as the test of
		// each corner would send them (BoxSide): 0 all behind, 3 all in front, -1 each piece cut as it comes.
		// Only where the vertices' used and dist are scratch (the cut with chains): whole pieces' corners get
		// neither.
		std::vector<signed char> whole((s.pieces.size() + CUT_GROUP - 1) / CUT_GROUP, -1);
		if (chains && std::isfinite(P.a) && std::isfinite(P.b) && std::isfinite(P.c) && std::isfinite(P.d))
			for (size_t g0 = 0; g0 < s.pieces.size(); g0 += CUT_GROUP) {
				CVector mn, mx;
				if (!boxes.Of(v, &s.pieces[g0], std::min(CUT_GROUP, s.pieces.size() - g0), &mn, &mx)) continue;
				whole[g0 / CUT_GROUP] = static_cast<signed char>(BoxSide(mn, mx, P.a, P.b, P.c, P.d, e));
			}
		// Distances are needed only at the corners of the pieces that reached this node and are tested.
		for (size_t g0 = 0; g0 < s.pieces.size(); g0 += CUT_GROUP) {
			if (whole[g0 / CUT_GROUP] >= 0) continue;
			for (size_t q = g0; q < std::min(g0 + CUT_GROUP, s.pieces.size()); q++) {
				const int i = s.pieces[q];
				for (int k = 0; k < 3; k++) {
					CCutVertex& w = v->vertices[v->faces[i].indices[k]];
					if (c == Cutter::Tree)
						w.used = 0;
					else
						w.dist = P.Distance(w.calc);
				}
			}
		}
		const int16_t frontTag = TagAt(s.depth + 1, 1), backTag = TagAt(s.depth + 1, 0);
		Step front{1, s.depth + 1, s.node->front, {}}, back{0, s.depth + 1, s.node->back, {}};
		std::vector<int> frontNew, backNew;
		// The pieces already there that go back take the step's own list's place, written over it from its
		// start (never past the piece read), as most of them do.
		size_t backKept = 0;
		const int firstNew = v->faceCount;
		for (size_t q = 0; q < s.pieces.size(); q++) {
			const int i = s.pieces[q];
			if (q % CUT_GROUP == 0 && whole[q / CUT_GROUP] >= 0) {
				// the pieces that were already there: a whole one is never one appended here. A run that goes
				// whole goes to its child's list at once, and its pieces get the child's tag where they stop,
				// as those a chain passes whole do.
				const size_t m = std::min(CUT_GROUP, s.pieces.size() - q);
				if (whole[q / CUT_GROUP] == 3)
					front.pieces.insert(front.pieces.end(), s.pieces.begin() + static_cast<std::ptrdiff_t>(q),
					                    s.pieces.begin() + static_cast<std::ptrdiff_t>(q + m));
				else if (backKept == q) // in place until a piece has gone elsewhere
					backKept += m;
				else
					for (size_t k = q; k < q + m; k++) s.pieces[backKept++] = s.pieces[k];
				q += m - 1;
				continue;
			}
			// the step's tag, which a chain leaves unwritten on the pieces it passes whole
			v->faces[i].tag = TagAt(s.depth, s.side);
			if (c == Cutter::Tree)
				for (int k = 0; k < 3; k++) {
					CCutVertex& w = v->vertices[v->faces[i].indices[k]];
					if (!w.used) {
						w.dist = P.Distance(w.calc);
						w.used = 1;
					}
				}
			bool loneFront = false;
			const int before = v->faceCount;
			const Outcome o = CutOne(v, c, v->faces, i, &v->faceCount, e, &loneFront);
			auto send = [&](int j, bool toFront) {
				v->faces[j].tag = toFront ? frontTag : backTag;
				if (j < firstNew && toFront)
					front.pieces.push_back(j);
				else if (j < firstNew)
					s.pieces[backKept++] = j;
				else
					(toFront ? frontNew : backNew).push_back(j);
			};
			switch (o) {
				case Outcome::Front:
					send(i, true);
					break;
				case Outcome::Back:
					send(i, false);
					break;
				case Outcome::NoLone:
				case Outcome::Uncut:
					break;
				case Outcome::WholeOpposite:
					send(i, !loneFront);
					break;
				case Outcome::WholeLone:
				case Outcome::Overflow:
					send(i, loneFront);
					break;
				case Outcome::Cut:
					boxes.Forget(i);
					send(i, loneFront);
					send(before, !loneFront);
					send(before + 1, !loneFront);
					break;
			}
		}
		// Index order for the children: the pieces that were already there, then the ones appended here.
		s.pieces.resize(backKept);
		back.pieces = std::move(s.pieces);
		front.pieces.insert(front.pieces.end(), frontNew.begin(), frontNew.end());
		back.pieces.insert(back.pieces.end(), backNew.begin(), backNew.end());
		// Back goes on the stack first so that the whole front subtree is done before it.
		if (!back.pieces.empty()) stack.push_back(std::move(back));
		if (!front.pieces.empty()) stack.push_back(std::move(front));
	}
}

} // namespace

int CBSPVolumic::CutFacesMap(int k, CShortFaceMap* pieces, int n, float eps) {
	return CutByList(this, Cutter::Map, k, pieces, n, eps);
}

int CBSPVolumic::CutFaces(int k, CShortFaceMap* pieces, int n, float eps) {
	return CutByList(this, Cutter::NoMap, k, pieces, n, eps);
}

void CBSPVolumic::InOut(int side, int depth, CBSPNode* node, float eps) {
	CutByTree(this, Cutter::Tree, side, depth, node, eps, false);
}

void CBSPVolumic::InOutChains(float eps) {
	CutByTree(this, Cutter::Tree, 0, 0, root, eps, true);
}

void CBSPVolumic::InOutNoMap(int side, int depth, CBSPNode* node, float eps) {
	CutByTree(this, Cutter::TreeNoMap, side, depth, node, eps, false);
}

bool CBSPVolumic::ShortFaceInside(CBSPNode* node, CShortFaceMap* piece) {
	const CVector& p0 = piece->vertices[0]->calc;
	const CVector& p1 = piece->vertices[1]->calc;
	const CVector& p2 = piece->vertices[2]->calc;
	const float sx = p0.x + p1.x + p2.x, sy = p0.y + p1.y + p2.y, sz = p0.z + p1.z + p2.z;
	while (node) {
		if (node->kind != BSPV_SPLIT) return node->kind == BSPV_SOLID;
		const CPlane& P = node->plane;
		node = (P.a * sx + P.b * sy + P.c * sz) * 0.33333334f + P.d > 0.0f ? node->front : node->back;
	}
	return false;
}

void _Box(CShortFaceMap* piece, CVector* min, CVector* max) {
	min->Init(10000.0f, 10000.0f, 10000.0f);
	max->Init(-10000.0f, -10000.0f, -10000.0f);
	for (int k = 0; k < 3; k++) {
		const CVector& p = piece->vertices[k]->calc;
		if (p.x < min->x) min->x = p.x;
		if (p.y < min->y) min->y = p.y;
		if (p.z < min->z) min->z = p.z;
		if (p.x > max->x) max->x = p.x;
		if (p.y > max->y) max->y = p.y;
		if (p.z > max->z) max->z = p.z;
	}
}
