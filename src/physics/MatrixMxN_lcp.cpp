// The mixed LCP solver of CMatrix_MxN: reduction of the free variables through the inverse of A11, then Lemke's
// complementary pivoting with an artificial variable z0, the basis inverse kept up to date by Sherman-Morrison
// (InvExchangeColumn). No globals; works on its arguments only, so independent calls may run on any threads.
#include <cmath>
#include <vector>

#include "physics/MatrixMxN.h"

namespace {

constexpr int LCP_PASSES = 50;
constexpr float RATIO_START = 1e9f;
constexpr float FIRST_MINIMUM = 10000.0f;

// Row h of the ratio test: the smallest quotient num(i) / dir(i) that is not negative and below 1e9; the first
// row wins a tie, a NaN quotient never qualifies. -1 when none.
int RatioTest(const float* num, int stride, const CMatrix_MxN& dir) {
	float best = RATIO_START;
	int h = -1;
	for (int i = 0; i < dir.rows; i++) {
		const float q = num[i * stride] / dir.data[i];
		if (q >= 0.0f && q < best) {
			best = q;
			h = i;
		}
	}
	return h;
}

bool AllFinite(const CMatrix_MxN& m) {
	for (int k = 0; k < m.rows * m.cols; k++)
		if (!std::isfinite(m.data[k])) return false;
	return true;
}

} // namespace

bool CMatrix_MxN::InvExchangeColumn(int a, CMatrix_MxN* A, CMatrix_MxN* Ainv, CMatrix_MxN* u, CMatrix_MxN* Anew,
                                    CMatrix_MxN* AinvNew) {
	Anew->Free();
	AinvNew->Free();
	const int n = A->rows;
	CMatrix_MxN s, r, t, h, hr;
	s.Init(n, 1);
	for (int i = 0; i < n; i++) s.data[i] = u->data[i] - A->at(i, a);
	r.Line(Ainv, a);
	t.Mul(&r, &s);
	const float d = t.data[0] + 1.0f;
	// t + 1 is element a of Ainv u: zero when the new column lies in the span of the others
	if (d == 0.0f || !std::isfinite(d)) return false;
	h.Mul(Ainv, &s);
	h.Mul(1.0f / d);
	hr.Mul(&h, &r);
	AinvNew->Sub(Ainv, &hr);
	if (!AllFinite(*AinvNew)) {
		AinvNew->Free();
		return false;
	}
	Anew->Duplicate(A);
	Anew->Patch(0, a, u);
	return true;
}

bool CMatrix_MxN::InvExchangeLine(int a, CMatrix_MxN* A, CMatrix_MxN* Ainv, CMatrix_MxN* v, CMatrix_MxN* Anew,
                                  CMatrix_MxN* AinvNew) {
	Anew->Free();
	AinvNew->Free();
	const int n = A->rows;
	CMatrix_MxN dr, y, t, g, yg;
	dr.Init(1, n);
	for (int j = 0; j < n; j++) dr.data[j] = v->data[j] - A->at(a, j);
	y.Column(Ainv, a);
	t.Mul(&dr, &y);
	const float d = t.data[0] + 1.0f;
	if (d == 0.0f || !std::isfinite(d)) return false;
	g.Mul(&dr, Ainv);
	g.Mul(1.0f / d);
	yg.Mul(&y, &g);
	AinvNew->Sub(Ainv, &yg);
	if (!AllFinite(*AinvNew)) {
		AinvNew->Free();
		return false;
	}
	Anew->Duplicate(A);
	Anew->Patch(a, 0, v);
	return true;
}

int CMatrix_MxN::ResolveLCP(CMatrix_MxN* A11, CMatrix_MxN* A12, CMatrix_MxN* A21, CMatrix_MxN* A22, CMatrix_MxN* b1,
                            CMatrix_MxN* b2, CMatrix_MxN* x, CMatrix_MxN* z, CMatrix_MxN* w, int* passes) {
	if (passes) *passes = 0;
	// [SECTION] Reduction: x = -A11^-1 (A12 z + b1), w = M z + q
	CMatrix_MxN* Ainv11 = A11->Inverse();
	if (!Ainv11) {
		x->Init(A11->rows, 1);
		z->Init(b2->rows, 1);
		w->Init(b2->rows, 1);
		return LCP_SINGULAR;
	}
	CMatrix_MxN P, PA12, Pb1, M, q;
	P.Mul(A21, Ainv11);
	PA12.Mul(&P, A12);
	Pb1.Mul(&P, b1);
	if (A22->rows == PA12.rows && A22->cols == PA12.cols) M.Sub(A22, &PA12);
	if (b2->rows == Pb1.rows && b2->cols == Pb1.cols) q.Sub(b2, &Pb1);
	const int m = q.rows;

	int status = LCP_SOLVED;
	bool negative = false;
	for (int i = 0; i < m; i++)
		if (q.data[i] < 0.0f) negative = true;
	if (!negative) {
		z->Init(m, 1);
		w->Duplicate(&q);
	} else {
		// [SECTION] Lemke's method. Labels: -(i + 1) is w(i), i + 1 is z(i), 0 is z0.
		int r = 0;
		float smallest = FIRST_MINIMUM;
		for (int i = 0; i < m; i++)
			if (q.data[i] < smallest) {
				smallest = q.data[i];
				r = i;
			}
		std::vector<int> label(static_cast<size_t>(m));
		for (int i = 0; i < m; i++) label[static_cast<size_t>(i)] = i == r ? 0 : -(i + 1);
		CMatrix_MxN identity, cover, B, Binv, xB, entering, dir, Bn, Bninv;
		identity.Init(m, m);
		identity.Id();
		cover.Init(m, 1);
		for (int i = 0; i < m; i++) cover.data[i] = -1.0f;
		auto columnOf = [&](int l, CMatrix_MxN* out) {
			if (l < 0) {
				out->Column(&identity, -l - 1);
			} else if (l > 0) {
				out->Column(&M, l - 1);
				for (int i = 0; i < m; i++) out->data[i] = -out->data[i];
			} else {
				out->Duplicate(&cover);
			}
		};
		auto writeOut = [&]() {
			z->Init(m, 1);
			w->Init(m, 1);
			for (int i = 0; i < m; i++) {
				const int l = label[static_cast<size_t>(i)];
				if (l > 0)
					z->data[l - 1] = xB.data[i];
				else if (l < 0)
					w->data[-l - 1] = xB.data[i];
			}
		};
		B.Init(m, m);
		for (int i = 0; i < m; i++) {
			CMatrix_MxN c;
			columnOf(label[static_cast<size_t>(i)], &c);
			B.Patch(0, i, &c);
		}
		// B is the identity with one column of -1: never singular
		Binv.Inverse(&B);
		xB.Mul(&Binv, &q);
		writeOut();
		int next = r + 1; // z(r), the complement of w(r), which has just left
		status = LCP_PASS_LIMIT;
		for (int k = 0; k < LCP_PASSES; k++) {
			if (passes) *passes = k + 1;
			columnOf(next, &entering);
			xB.Mul(&Binv, &q);
			dir.Mul(&Binv, &entering);
			int h = RatioTest(xB.data, 1, dir);
			bool last = false;
			if (h < 0) {
				last = true;
				for (int j = 0; j < m && h < 0; j++) h = RatioTest(Binv.data + j, m, dir);
				if (h >= 0) last = false;
			}
			if (h >= 0) {
				const int leaving = label[static_cast<size_t>(h)];
				if (!InvExchangeColumn(h, &B, &Binv, &entering, &Bn, &Bninv)) {
					status = LCP_SINGULAR;
					break;
				}
				label[static_cast<size_t>(h)] = next;
				next = -leaving;
				B.Duplicate(&Bn);
				Binv.Duplicate(&Bninv);
				xB.Mul(&Binv, &q);
				writeOut();
				if (h == r) {
					status = LCP_SOLVED;
					break;
				}
			} else {
				xB.Mul(&Binv, &q);
				writeOut();
			}
			if (last) {
				status = LCP_RAY;
				break;
			}
		}
	}

	// [SECTION] The free variables from z
	CMatrix_MxN A12z, sum, t;
	A12z.Mul(A12, z);
	if (b1->rows == A12z.rows && b1->cols == A12z.cols) sum.Add(&A12z, b1);
	t.Mul(Ainv11, &sum);
	x->Neg(&t);
	delete Ainv11;
	return status;
}
