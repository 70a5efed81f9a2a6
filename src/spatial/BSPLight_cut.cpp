// Cutting face pieces (CShortFace over the light's working vertices) along a light's trees: by the gathered
// plane list (CutFaces, CutFacesFast), down a tree (ApplyToFaces, and the yes/no ApplyToFacesGruged), and
// the sorting of cut pieces by their centroid (ShadowTraitment, FaceShadowTraitment).
// Reads SMALLF and SMALLF2 at each call; writes no global. One thread per CBSPLight: every operation here
// works on the light's working lists.
//
// Edges are told apart by the whole pair of working-vertex indices, so meshes of any size keep neighbouring
// pieces apart. Tree descents keep their pending sides on an explicit stack: a tree read from a chunk can be
// tens of thousands of nodes deep.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

namespace {

using Pieces = std::vector<CShortFace>;

// Edge numbers of one level of one cut, with the vertex made on each edge.
struct EdgeTable {
	std::unordered_map<uint64_t, int> number;
	std::vector<int> vertex;
	std::vector<CVertex*> pointer;

	static uint64_t Key(int a, int b) {
		const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
		return (static_cast<uint64_t>(lo) << 32) | hi;
	}
	// the first record of an edge keeps its number
	void Add(int a, int b) {
		if (number.emplace(Key(a, b), static_cast<int>(vertex.size())).second) {
			vertex.push_back(-1);
			pointer.push_back(nullptr);
		}
	}
	void AddPiece(const CShortFace& f) {
		Add(f.i0, f.i1);
		Add(f.i1, f.i2);
		Add(f.i2, f.i0);
	}
	int Find(int a, int b) const {
		const auto it = number.find(Key(a, b));
		return it == number.end() ? -1 : it->second;
	}
};

float Dist(const CPlane& p, const CVector& v) {
	return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}

float CentroidDist(const CPlane& p, const CShortFace& f) {
	const CVector& a = f.p0->Calc;
	const CVector& b = f.p1->Calc;
	const CVector& c = f.p2->Calc;
	return (p.a * (a.x + b.x + c.x) + p.b * (a.y + b.y + c.y) + p.c * (a.z + b.z + c.z)) * 0.33333334f + p.d;
}

bool IsSplit(const CBSPLightNode* n) {
	return n && n->kind == BSPLIGHT_SPLIT && n->front && n->back;
}

// Corners of a piece taken from its lone corner on, so that (L, M, N) keeps the winding.
struct Rotated {
	int iL, iM, iN;
	CVertex *L, *M, *N;
	float dL, dM, dN;
};

Rotated Rotate(const CShortFace& f, const float d[3], int lone) {
	const int idx[3] = {f.i0, f.i1, f.i2};
	CVertex* const ptr[3] = {f.p0, f.p1, f.p2};
	const int m = (lone + 1) % 3, n = (lone + 2) % 3;
	return Rotated{idx[lone], idx[m], idx[n], ptr[lone], ptr[m], ptr[n], d[lone], d[m], d[n]};
}

float Param(float dl, float other) {
	const float den = dl - other;
	return den == 0.0f ? 0.0f : dl / den;
}

// Lone corner: the one alone on its side of the front flags (n = 1: the front one, n = 2: the back one).
int Lone(const bool front[3], int n) {
	for (int i = 0; i < 3; i++)
		if (front[i] == (n == 1)) return i;
	return 0;
}

CShortFace Piece(const CShortFace& src, int a, CVertex* pa, int b, CVertex* pb, int c, CVertex* pc) {
	CShortFace f = src;
	f.i0 = a;
	f.i1 = b;
	f.i2 = c;
	f.p0 = pa;
	f.p1 = pb;
	f.p2 = pc;
	return f;
}

} // namespace

bool Valid(CShortFace* f) {
	return f->i0 != f->i1 && f->i1 != f->i2 && f->i0 != f->i2;
}

namespace {

// A vertex on edge L-X at parameter t, appended to the light's working vertices; its index is returned.
int NewVertex(CList<CVertex>& work, const CVertex* L, const CVertex* X, float t, bool full, CVertex** out) {
	const int index = work.nb;
	CVertex* v = work.InsertLast();
	v->Calc = L->Calc + (X->Calc - L->Calc) * t;
	if (full) {
		v->Stok = L->Stok + (X->Stok - L->Stok) * t;
		v->Map.x = L->Map.x + (X->Map.x - L->Map.x) * t;
		v->Map.y = L->Map.y + (X->Map.y - L->Map.y) * t;
		v->Map2.x = L->Map2.x + (X->Map2.x - L->Map2.x) * t;
		v->Map2.y = L->Map2.y + (X->Map2.y - L->Map2.y) * t;
	}
	*out = v;
	return index;
}

// The cut point on edge L-X, shared through the table when a neighbour made it already; snapped to an end
// when snap is set and the parameter lies within SMALLF2 of it.
int CutPoint(CBSPLight* light, EdgeTable* table, int iL, CVertex* L, int iX, CVertex* X, float t, bool snap,
             CVertex** out) {
	const float S = SMALLF2;
	int edge = -1;
	if (table) {
		edge = table->Find(iL, iX);
		if (edge >= 0 && table->vertex[static_cast<size_t>(edge)] >= 0) {
			*out = table->pointer[static_cast<size_t>(edge)];
			return table->vertex[static_cast<size_t>(edge)];
		}
	}
	if (snap && t < S) {
		*out = L;
		return iL;
	}
	if (snap && 1.0f - t < S) {
		*out = X;
		return iX;
	}
	// Kept on the edge: a corner a hair on the wrong side of -SMALLF gives a parameter just outside [0, 1].
	if (!(t >= 0.0f)) t = 0.0f;
	if (t > 1.0f) t = 1.0f;
	const int index = NewVertex(light->workVertices, L, X, t, true, out);
	if (table) {
		light->workVertexCount = index;
		if (edge >= 0) {
			table->vertex[static_cast<size_t>(edge)] = index;
			table->pointer[static_cast<size_t>(edge)] = *out;
		}
	}
	return index;
}

struct Cut3 {
	CShortFace p1, p2, p3;
};

Cut3 Split(CBSPLight* light, EdgeTable* table, const CShortFace& f, const Rotated& r, float t1, float t2, bool snap) {
	CVertex *U, *W;
	const int iU = CutPoint(light, table, r.iL, r.L, r.iM, r.M, t1, snap, &U);
	const int iW = CutPoint(light, table, r.iL, r.L, r.iN, r.N, t2, snap, &W);
	return Cut3{Piece(f, r.iL, r.L, iU, U, iW, W), Piece(f, iW, W, iU, U, r.iM, r.M),
	            Piece(f, iW, W, r.iM, r.M, r.iN, r.N)};
}

// CutFaces: one level of cutting by one plane, every piece into out.
void CutLevel(CBSPLight* light, const CPlane& pl, const Pieces& in, Pieces* out) {
	const float lim = -SMALLF, S = SMALLF2;
	EdgeTable table;
	for (const CShortFace& f : in) table.AddPiece(f);
	for (const CShortFace& f : in) {
		const float d[3] = {Dist(pl, f.p0->Calc), Dist(pl, f.p1->Calc), Dist(pl, f.p2->Calc)};
		const bool fr[3] = {d[0] >= lim, d[1] >= lim, d[2] >= lim};
		const int n = fr[0] + fr[1] + fr[2];
		if (n == 0 || n == 3) {
			out->push_back(f);
			continue;
		}
		const Rotated r = Rotate(f, d, Lone(fr, n));
		const float t1 = Param(r.dL, r.dM), t2 = Param(r.dL, r.dN);
		const bool in1 = t1 >= S && 1.0f - t1 >= S, in2 = t2 >= S && 1.0f - t2 >= S;
		if (!in1 && !in2) {
			out->push_back(f);
			continue;
		}
		const Cut3 c = Split(light, &table, f, r, t1, t2, true);
		out->push_back(c.p1);
		out->push_back(c.p2);
		out->push_back(c.p3);
	}
}

} // namespace

void CBSPLight::CutFaces(int level, CList<CShortFace>* pieces) {
	Pieces cur;
	for (CElement<CShortFace>* e = pieces->First; e; e = e->next) cur.push_back(e->value);
	int at = 0;
	for (CElement<CPlane>* p = planes.First; p; p = p->next, at++) {
		if (at < level) continue;
		Pieces next;
		next.reserve(cur.size());
		CutLevel(this, p->value, cur, &next);
		cur.swap(next);
	}
	for (const CShortFace& f : cur) cutFaces.Add(f);
}

void CBSPLight::CutFacesFast(int level, CList<CShortFace>* pieces, int count, float tolerance) {
	const float S = SMALLF2;
	int at = 0;
	for (CElement<CPlane>* p = planes.First; p; p = p->next, at++) {
		if (at < level) continue;
		const CPlane& pl = p->value;
		EdgeTable table;
		for (CElement<CShortFace>* e = pieces->First; e; e = e->next) table.AddPiece(e->value);
		// each working vertex's distance, once per level, in its scratch word
		for (CElement<CVertex>* v = workVertices.First; v; v = v->next) v->value.mass = Dist(pl, v->value.Calc);
		const float th = SMALLF * tolerance, lim = -SMALLF;
		int cuts = 0, walked = 0;
		for (CElement<CShortFace>* e = pieces->First; e && walked < count; e = e->next, walked++) {
			CShortFace& f = e->value;
			const float d[3] = {f.p0->mass, f.p1->mass, f.p2->mass};
			const bool fr[3] = {d[0] >= th, d[1] >= th, d[2] >= th};
			const int n = fr[0] + fr[1] + fr[2];
			if (n == 0 || n == 3) continue;
			// The lone corner is found with -SMALLF; with another tolerance that may disagree with the count,
			// and then the count's own lone corner is taken.
			const bool fl[3] = {d[0] >= lim, d[1] >= lim, d[2] >= lim};
			const int lone = fl[0] + fl[1] + fl[2] == n ? Lone(fl, n) : Lone(fr, n);
			const Rotated r = Rotate(f, d, lone);
			const float t1 = Param(r.dL, r.dM), t2 = Param(r.dL, r.dN);
			const bool in1 = t1 >= S && 1.0f - t1 >= S, in2 = t2 >= S && 1.0f - t2 >= S;
			if (!in1 && !in2) continue;
			const Cut3 c = Split(this, &table, f, r, t1, t2, true);
			f = c.p1;
			pieces->Add(c.p2);
			pieces->Add(c.p3);
			cuts++;
		}
		count = walked + 2 * cuts;
	}
	cutFaces.Free();
	for (CElement<CShortFace>* e = pieces->First; e; e = e->next) cutFaces.Add(e->value);
}

void CBSPLight::ApplyToFaces(CBSPLightNode* node, CList<CShortFace>* pieces) {
	const float lim = -SMALLF, S = SMALLF2;
	struct Job {
		CBSPLightNode* node;
		Pieces pieces;
	};
	std::vector<Job> stack;
	{
		Job j{node, {}};
		for (CElement<CShortFace>* e = pieces->First; e; e = e->next) j.pieces.push_back(e->value);
		stack.push_back(std::move(j));
	}
	while (!stack.empty()) {
		Job job = std::move(stack.back());
		stack.pop_back();
		if (!job.node) continue;
		if (job.node->kind != BSPLIGHT_SPLIT) {
			CList<CShortFace>& dst = job.node->kind == BSPLIGHT_SHADOW ? shadowFaces : litFaces;
			for (const CShortFace& f : job.pieces) dst.Add(f);
			continue;
		}
		const CPlane& pl = job.node->plane;
		EdgeTable table;
		for (const CShortFace& f : job.pieces) table.AddPiece(f);
		Pieces front, back;
		for (const CShortFace& f : job.pieces) {
			const float d[3] = {Dist(pl, f.p0->Calc), Dist(pl, f.p1->Calc), Dist(pl, f.p2->Calc)};
			const bool fr[3] = {d[0] >= lim, d[1] >= lim, d[2] >= lim};
			const int n = fr[0] + fr[1] + fr[2];
			if (n == 3 || n == 0) {
				(n == 3 ? front : back).push_back(f);
				continue;
			}
			const Rotated r = Rotate(f, d, Lone(fr, n));
			Pieces& loneSide = n == 1 ? front : back;
			Pieces& otherSide = n == 1 ? back : front;
			const float t1 = Param(r.dL, r.dM), t2 = Param(r.dL, r.dN);
			if (t1 < S && t2 < S) {
				otherSide.push_back(f);
				continue;
			}
			if (1.0f - t1 < S && 1.0f - t2 < S) {
				loneSide.push_back(f);
				continue;
			}
			const Cut3 c = Split(this, &table, f, r, t1, t2, false);
			loneSide.push_back(c.p1);
			otherSide.push_back(c.p2);
			otherSide.push_back(c.p3);
		}
		// the front subtree is worked first, as a recursive walk would
		if (!back.empty()) stack.push_back(Job{job.node->back, std::move(back)});
		if (!front.empty()) stack.push_back(Job{job.node->front, std::move(front)});
	}
}

void CBSPLight::ApplyToFacesGruged(CBSPLightNode* node, CList<CShortFace>* pieces) {
	const float lim = -SMALLF, S = SMALLF2;
	struct Job {
		CBSPLightNode* node;
		Pieces pieces;
	};
	if (shadowHit || !IsSplit(node)) return;
	std::vector<Job> stack;
	{
		Job j{node, {}};
		for (CElement<CShortFace>* e = pieces->First; e; e = e->next) j.pieces.push_back(e->value);
		stack.push_back(std::move(j));
	}
	auto shadowLeaf = [](const CBSPLightNode* n) { return n && n->kind == BSPLIGHT_SHADOW; };
	while (!stack.empty() && !shadowHit) {
		Job job = std::move(stack.back());
		stack.pop_back();
		if (!IsSplit(job.node)) continue; // pieces reaching a lit leaf are dropped
		const CPlane& pl = job.node->plane;
		CBSPLightNode* F = job.node->front;
		CBSPLightNode* B = job.node->back;
		Pieces front, back;
		for (const CShortFace& f : job.pieces) {
			const float d[3] = {Dist(pl, f.p0->Calc), Dist(pl, f.p1->Calc), Dist(pl, f.p2->Calc)};
			const bool fr[3] = {d[0] >= lim, d[1] >= lim, d[2] >= lim};
			const int n = fr[0] + fr[1] + fr[2];
			CBSPLightNode* to = nullptr;
			bool whole = true;
			CBSPLightNode* loneChild = n == 1 ? F : B;
			CBSPLightNode* otherChild = n == 1 ? B : F;
			Rotated r{};
			float t1 = 0.0f, t2 = 0.0f;
			if (n == 3 || n == 0) {
				to = n == 3 ? F : B;
			} else {
				r = Rotate(f, d, Lone(fr, n));
				t1 = Param(r.dL, r.dM);
				t2 = Param(r.dL, r.dN);
				if (t1 < S && t2 < S)
					to = otherChild;
				else if (1.0f - t1 < S && 1.0f - t2 < S)
					to = loneChild;
				else
					whole = false;
			}
			if (whole) {
				if (shadowLeaf(to)) {
					shadowHit = 1;
					return;
				}
				(to == F ? front : back).push_back(f);
				continue;
			}
			if (shadowLeaf(F) || shadowLeaf(B)) {
				shadowHit = 1;
				return;
			}
			// no sharing: only the yes/no answer is wanted, so two fresh positions per cut piece
			if (!(t1 >= 0.0f)) t1 = 0.0f;
			if (t1 > 1.0f) t1 = 1.0f;
			if (!(t2 >= 0.0f)) t2 = 0.0f;
			if (t2 > 1.0f) t2 = 1.0f;
			CVertex *U, *W;
			const int iU = NewVertex(workVertices, r.L, r.M, t1, false, &U);
			const int iW = NewVertex(workVertices, r.L, r.N, t2, false, &W);
			Pieces& loneSide = loneChild == F ? front : back;
			Pieces& otherSide = loneChild == F ? back : front;
			loneSide.push_back(Piece(f, r.iL, r.L, iU, U, iW, W));
			otherSide.push_back(Piece(f, iW, W, iU, U, r.iM, r.M));
			otherSide.push_back(Piece(f, iW, W, r.iM, r.M, r.iN, r.N));
		}
		if (!back.empty()) stack.push_back(Job{B, std::move(back)});
		if (!front.empty()) stack.push_back(Job{F, std::move(front)});
	}
}

void CBSPLight::ShadowTraitment(CBSPLightNode* node, CList<CShortFace>* pieces, float, int mask) {
	const float lim = -SMALLF;
	struct Job {
		CBSPLightNode* node;
		Pieces pieces;
	};
	std::vector<Job> stack;
	{
		Job j{node, {}};
		for (CElement<CShortFace>* e = pieces->First; e; e = e->next) j.pieces.push_back(e->value);
		stack.push_back(std::move(j));
	}
	while (!stack.empty()) {
		Job job = std::move(stack.back());
		stack.pop_back();
		if (!job.node) continue;
		if (job.node->kind != BSPLIGHT_SPLIT) {
			if (job.node->kind != BSPLIGHT_SHADOW) {
				for (const CShortFace& f : job.pieces) litFaces.Add(f);
			} else {
				for (CShortFace f : job.pieces) {
					if (f.tag & mask) f.tag = static_cast<short>(f.tag - mask);
					shadowFaces.Add(f);
				}
			}
			continue;
		}
		Pieces front, back;
		for (const CShortFace& f : job.pieces) (CentroidDist(job.node->plane, f) > lim ? front : back).push_back(f);
		if (!back.empty()) stack.push_back(Job{job.node->back, std::move(back)});
		if (!front.empty()) stack.push_back(Job{job.node->front, std::move(front)});
	}
}

bool CBSPLight::FaceShadowTraitment(CBSPLightNode* node, CShortFace* f, float, int mask) {
	const float lim = -SMALLF;
	while (node && node->kind == BSPLIGHT_SPLIT && node->front && node->back)
		node = CentroidDist(node->plane, *f) > lim ? node->front : node->back;
	if (!node || node->kind != BSPLIGHT_SHADOW) return false;
	if (f->tag & mask) f->tag = static_cast<short>(f->tag - mask);
	return true;
}
