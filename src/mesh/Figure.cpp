// Polygon outlines (CFigure): copies, the hole splice, the orientation test through a reduced hull, the two
// edge-line predicates and the four point-removal passes.
// Reads SMALLF, SMALLF2, SMALLF3, SMALLF_TRIANGULARISATION, SENS, COEF_MUL_OPTIMIZEFROM and
// COEF_MUL_OPTIMIZEFROM_LOCAL (defined here); writes none. Main thread only (the globals).
#include "mesh/Figure.h"

#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "mesh/OutlineLocal.h"
#include "mesh/Triangulation.h"

using namespace outline;

float COEF_MUL_OPTIMIZEFROM_LOCAL = 1.0f;

void CFigure::Copy(CFigure* src) {
	Free();
	for (int* p = src->GetFirst(); p; p = src->GetNext()) Add(*p);
}

void CFigure::InvCopy(CFigure* src) {
	Free();
	for (int* p = src->GetFirst(); p; p = src->GetNext()) {
		Current = nullptr; // InsertCurrent without a cursor inserts at the front
		InsertCurrent(*p);
	}
	Current = nullptr;
}

void CFigure::Add(int at, CFigure* hole, int start) {
	if (nb <= 0) return;
	CElement<int>* e = GetElement(at);
	const int v = e->value;
	Current = e;
	const int n = hole->nb;
	for (int i = start; i < n; i++) InsertCurrent((*hole)[i]);
	if (start >= 0)
		for (int i = 0; i <= start && i < n; i++) InsertCurrent((*hole)[i]);
	InsertCurrent(v);
}

bool TRIANGULARISATION_PlanSecant2(CVertex* vertices, CFigure* fig, CVector N, int a, int b) {
	const CVector& A = Pos(vertices, a);
	const CVector& B = Pos(vertices, b);
	const CVector n = Unit(Cross(N, B - A));
	const float d = Dot(n, B);
	const float eps = SMALLF_TRIANGULARISATION;
	int above = 0, below = 0;
	for (CElement<int>* e = fig->First; e; e = e->next) {
		const int i = e->value;
		if (i == a || i == b) continue;
		const float u = Dot(n, Pos(vertices, i)) - d;
		if (u > eps)
			above++;
		else if (u < -eps)
			below++;
	}
	fig->Current = nullptr;
	return above > 0 && below > 0;
}

bool TRIANGULARISATION_PlanSecant(CVertex* vertices, CFigure* fig, float pa, float pb, float pc, float pd, int a,
                                  int b) {
	const float eps = SMALLF_TRIANGULARISATION;
	bool hit = false;
	for (CElement<int>* e = fig->First; e && !hit; e = e->next) {
		const int i = e->value;
		if (i == a || i == b) continue;
		const CVector& P = Pos(vertices, i);
		const float u = pa * P.x + pb * P.y + pc * P.z + pd;
		hit = SENS == 1 ? u > eps : u < -eps;
	}
	fig->Current = nullptr;
	return hit;
}

void CFigure::ConvexHull(CVertex* vertices, CVector N) {
	int i = 0;
	while (i < nb) {
		const int a = (*this)[i];
		const int b = (*this)[(i + 1) % nb];
		if (TRIANGULARISATION_PlanSecant2(vertices, this, N, a, b))
			Del(i);
		else
			i++;
	}
}

bool CFigure::Sens(int sign, CVertex* vertices, CVector N) {
	CFigure hull;
	for (CElement<int>* e = First; e; e = e->next) hull.Add(e->value);
	Current = nullptr;
	hull.ConvexHull(vertices, N);
	const int n = hull.nb;
	if (n <= 0) return false;
	const CVector& U = Pos(vertices, hull[n - 1]);
	const CVector& V = Pos(vertices, hull[0]);
	const CVector& W = Pos(vertices, hull[n > 1 ? 1 : 0]);
	const float r = static_cast<float>(sign) * Dot(Cross(V - U, W - V), N);
	return r > 0.0f;
}

namespace {

// The removal scheme shared by the four passes: P at index i with its cyclic neighbours Q and R; a deleted point
// lets its successor move into the same index, which is examined next.
template <class Test> void RemovalSweep(CFigure* fig, CVertex* V, Test drop) {
	int i = 0;
	while (i < fig->nb) {
		CElement<int>* pe = fig->GetElement(i);
		CElement<int>* qe = pe->prev ? pe->prev : fig->Last;
		CElement<int>* re = pe->next ? pe->next : fig->First;
		if (drop(Pos(V, qe->value), Pos(V, pe->value), Pos(V, re->value), qe->value, pe->value, re->value))
			fig->Del(i);
		else
			i++;
	}
}

bool OptimizeFromTest(const CVector& Q, const CVector& P, const CVector& R) {
	const float e = SMALLF * COEF_MUL_OPTIMIZEFROM_LOCAL;
	const float k = 1.0f - SMALLF * COEF_MUL_OPTIMIZEFROM;
	if (Len(R - P) < e) return true;
	return Len(Q - P) > e && f_abs(Cosine(Q - P, R - P)) > k;
}

} // namespace

void CFigure::OptimizeFrom(CVertex* vertices) {
	if (nb < 3) return;
	RemovalSweep(this, vertices, [](const CVector& Q, const CVector& P, const CVector& R, int, int, int) {
		return OptimizeFromTest(Q, P, R);
	});
}

int CFigure::CountAfterOptimizeFrom(const CVertex* vertices) const {
	if (nb < 3) return nb;
	// RemovalSweep over the points in an array: a point is dropped by the same test of the same neighbours
	// in the same order, without the copy of the list that the sweep would rewrite
	constexpr int LOCAL = 32;
	int local[LOCAL];
	std::vector<int> more;
	int* a = local;
	if (nb > LOCAL) {
		more.resize(static_cast<size_t>(nb));
		a = more.data();
	}
	int n = 0;
	for (const CElement<int>* e = First; e && n < nb; e = e->next) a[n++] = e->value;
	int i = 0;
	while (i < n) {
		const int q = a[i > 0 ? i - 1 : n - 1], p = a[i], r = a[i + 1 < n ? i + 1 : 0];
		if (OptimizeFromTest(Pos(vertices, q), Pos(vertices, p), Pos(vertices, r))) {
			for (int k = i + 1; k < n; k++) a[k - 1] = a[k];
			n--;
		} else {
			i++;
		}
	}
	return n;
}

void CFigure::OptimizeFromPreserve(CVertex* vertices) {
	if (nb < 3) return;
	RemovalSweep(this, vertices, [vertices](const CVector& Q, const CVector& P, const CVector& R, int q, int p, int r) {
		const int tq = vertices[q].tag2, tp = vertices[p].tag2, tr = vertices[r].tag2;
		const bool same = (tq == 0 && tp == 0 && tr == 0) || (tq == 1 && tp == 1 && tr == 1);
		return same && OptimizeFromTest(Q, P, R);
	});
}

void CFigure::preOptimizeFrom(CVertex* vertices) {
	if (nb <= 0) return;
	RemovalSweep(this, vertices, [](const CVector&, const CVector& P, const CVector& R, int, int, int) {
		return (R - P).Norme2() < SMALLF * SMALLF;
	});
	RemovalSweep(this, vertices, [](const CVector& Q, const CVector& P, const CVector& R, int, int, int) {
		const float lr = Len(R - P);
		if (lr < SMALLF) return true;
		const float lq = Len(Q - P);
		float f = 1.0f / (lq + lr);
		if (!(f < 1.0f)) f = 1.0f;
		return f_abs(Cosine(Q - P, R - P)) > 1.0f - f * SMALLF;
	});
}

void CFigure::OptimizeHugeFrom(CVertex* vertices) {
	if (nb <= 0) return;
	RemovalSweep(this, vertices, [](const CVector& Q, const CVector& P, const CVector& R, int, int, int) {
		const float lr = Len(R - P);
		if (lr < SMALLF2) return true;
		const float lq = Len(Q - P);
		const float c = Cosine(Q - P, R - P);
		const float slack = SMALLF3 / (lq + lr);
		if (c > 1.0f - slack) return true;
		return c < slack - 1.0f && Len(Q - R) < SMALLF2;
	});
}
