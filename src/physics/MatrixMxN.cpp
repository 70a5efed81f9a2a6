// CMatrix_MxN: shaping, loading, blocks, arithmetic, transposes, the Gauss-Jordan inverse, the non-pivoting
// solve, the cofactor determinant and strlog. Reads SMALLF; strlog writes str_tmp_log_representation (main
// thread). Otherwise any thread, one matrix per thread.
#include "physics/MatrixMxN.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Tolerances.h"
#include "base/Vector.h"

// [SECTION] Shape and loading

void CMatrix_MxN::Init(int r, int c) { Shape(r, c, r * c != rows * cols); }

void CMatrix_MxN::Reshape(int r, int c) { Shape(r, c, r * c > capacity); }

// Init asks for a remake whenever the element count changes, Reshape only when the count outgrows
// the buffer. Going from 2 x 6 to 3 x 4 keeps the 12 floats either way; going on to 2 x 3 makes a
// new buffer of 6 under Init and keeps the 12 under Reshape.
void CMatrix_MxN::Shape(int r, int c, bool remake) {
	assert(r >= 0 && c >= 0);
	const int count = r * c;
	if (remake || (count > 0 && !data)) {
		delete[] data;
		data = count > 0 ? new float[static_cast<size_t>(count)] : nullptr;
		capacity = count;
	}
	rows = r;
	cols = c;
	// LEn, CEn and the right half of W in Inverse write only their nonzero entries and rely on
	// this clearing.
	if (count > 0) std::memset(data, 0, sizeof(float) * static_cast<size_t>(count));
}

void CMatrix_MxN::Reserve(int count) {
	// A count of 0 or less returns here, so the allocation below gets a positive count.
	if (count <= capacity && (count <= 0 || data)) return;
	// The new floats are uninitialised, so no shape may claim them. Only Reshape makes use of the
	// reserved room: Init sees a change from 0 elements and allocates again.
	Free();
	data = new float[static_cast<size_t>(count)];
	capacity = count;
}

void CMatrix_MxN::Free() {
	delete[] data;
	data = nullptr;
	rows = cols = capacity = 0;
}

void CMatrix_MxN::Duplicate(CMatrix_MxN* M) {
	Init(M->rows, M->cols);
	// Only the elements in use are copied, not M's spare capacity, and an empty matrix passes no
	// null pointer to memcpy.
	if (rows * cols > 0) std::memcpy(data, M->data, sizeof(float) * static_cast<size_t>(rows * cols));
}

void CMatrix_MxN::Load4x4(CMatrix* m) {
	Load4x4(*m);
}

void CMatrix_MxN::Load4x4(const CMatrix& m) {
	Init(4, 4);
	for (int k = 0; k < 16; k++) data[k] = m.m[k];
}

void CMatrix_MxN::Id() {
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++) at(r, c) = r == c ? 1.0f : 0.0f;
}

void CMatrix_MxN::Zero() {
	if (rows * cols > 0) std::memset(data, 0, sizeof(float) * static_cast<size_t>(rows * cols));
}

void CMatrix_MxN::LEn(int n, int i, float x) {
	assert(i >= 0 && i < n);
	Init(1, n);
	data[i] = x;
}

void CMatrix_MxN::CEn(int n, int i, float x) {
	assert(i >= 0 && i < n);
	Init(n, 1);
	data[i] = x;
}

// [SECTION] Blocks

void CMatrix_MxN::Patch(int row, int col, CMatrix_MxN* M) {
	Patch(row, col, M, 0, 0, M->rows, M->cols);
}

void CMatrix_MxN::Patch(int row, int col, CMatrix_MxN* M, int srcRow, int srcCol, int nRows, int nCols) {
	if (rows == 0 || cols == 0 || nRows <= 0 || nCols <= 0) return;
	assert(row >= 0 && col >= 0 && row + nRows <= rows && col + nCols <= cols);
	assert(srcRow >= 0 && srcCol >= 0 && srcRow + nRows <= M->rows && srcCol + nCols <= M->cols);
	for (int i = 0; i < nRows; i++)
		for (int j = 0; j < nCols; j++) at(row + i, col + j) = M->at(srcRow + i, srcCol + j);
}

void CMatrix_MxN::Line(CMatrix_MxN* M, int r) {
	assert(r >= 0 && r < M->rows);
	Init(1, M->cols);
	for (int c = 0; c < cols; c++) data[c] = M->at(r, c);
}

void CMatrix_MxN::Column(CMatrix_MxN* M, int c) {
	assert(c >= 0 && c < M->cols);
	Init(M->rows, 1);
	for (int r = 0; r < rows; r++) data[r] = M->at(r, c);
}

// Whole rows move, so in Inverse the right half of W follows the left and no row order has to be
// undone at the end.
void CMatrix_MxN::Swap(int a, int b) {
	if (a == b || rows == 0 || cols == 0) return;
	assert(a >= 0 && a < rows && b >= 0 && b < rows);
	for (int c = 0; c < cols; c++) {
		const float t = at(a, c);
		at(a, c) = at(b, c);
		at(b, c) = t;
	}
}

// [SECTION] Arithmetic

void CMatrix_MxN::Add(CMatrix_MxN* A, CMatrix_MxN* B) {
	// On a mismatch the destination keeps its former shape and elements; a caller that must tell
	// the difference compares the shapes first.
	if (A->rows != B->rows || A->cols != B->cols) return;
	// This clears the destination before the operands are read, so an operand that was also the
	// destination would be read as zeros.
	Init(A->rows, A->cols);
	for (int k = 0; k < rows * cols; k++) data[k] = A->data[k] + B->data[k];
}

void CMatrix_MxN::Sub(CMatrix_MxN* A, CMatrix_MxN* B) {
	if (A->rows != B->rows || A->cols != B->cols) return;
	Init(A->rows, A->cols);
	for (int k = 0; k < rows * cols; k++) data[k] = A->data[k] - B->data[k];
}

void CMatrix_MxN::Neg(CMatrix_MxN* A) {
	Init(A->rows, A->cols);
	for (int k = 0; k < rows * cols; k++) data[k] = -A->data[k];
}

void CMatrix_MxN::Mul(float x) {
	for (int k = 0; k < rows * cols; k++) data[k] *= x;
}

void CMatrix_MxN::Div(CMatrix_MxN* A, float x) {
	// Multiplying by a rounded reciprocal can differ from a true division in the last bit.
	const float inv = 1.0f / x;
	Init(A->rows, A->cols);
	for (int k = 0; k < rows * cols; k++) data[k] = A->data[k] * inv;
}

void CMatrix_MxN::Mul(CMatrix_MxN* A, CMatrix_MxN* B) {
	if (A->cols != B->rows) return;
	Init(A->rows, B->cols);
	for (int i = 0; i < rows; i++)
		for (int j = 0; j < cols; j++) {
			float s = 0.0f;
			for (int k = 0; k < A->cols; k++) s += A->at(i, k) * B->at(k, j);
			at(i, j) = s;
		}
}

// [SECTION] New objects

CMatrix_MxN* CMatrix_MxN::Transpose() {
	CMatrix_MxN* T = new CMatrix_MxN();
	// An empty matrix gives 0 x 0, so a 0 x 3 does not come back as 3 x 0.
	if (rows * cols == 0) return T;
	T->Init(cols, rows);
	for (int i = 0; i < T->rows; i++)
		for (int j = 0; j < T->cols; j++) T->at(i, j) = at(j, i);
	return T;
}

CMatrix_MxN* CMatrix_MxN::TransposeSign() {
	CMatrix_MxN* T = Transpose();
	for (int k = 0; k < T->rows * T->cols; k++) T->data[k] = -T->data[k];
	return T;
}

// W holds this matrix beside the identity. Elimination clears the left half below the diagonal,
// then back substitution solves each right-hand column. For rows (0, 2) and (1, 0) the rows are
// swapped, W becomes (1, 0 | 0, 1) and (0, 2 | 1, 0), and the result is (0, 1) and (0.5, 0).
CMatrix_MxN* CMatrix_MxN::Inverse() {
	if (rows != cols) return nullptr;
	const int n = rows;
	CMatrix_MxN* R = new CMatrix_MxN();
	if (n == 0) return R;
	CMatrix_MxN W;
	W.Init(n, 2 * n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) W.at(i, j) = at(i, j);
		W.at(i, n + i) = 1.0f;
	}
	for (int j = 0; j < n; j++) {
		// Taking the largest magnitude keeps wij / pivot within 1, which limits the growth of
		// rounding errors.
		int p = j;
		for (int i = j + 1; i < n; i++)
			if (std::fabs(W.at(i, j)) > std::fabs(W.at(p, j))) p = i;
		W.Swap(j, p);
		const float pivot = W.at(j, j);
		// a zero or non-finite pivot would fill the result with infinities and NaN: the matrix is singular
		if (pivot == 0.0f || !std::isfinite(pivot)) {
			delete R;
			return nullptr;
		}
		for (int i = j + 1; i < n; i++) {
			const float wij = W.at(i, j);
			for (int k = j + 1; k < 2 * n; k++) W.at(i, k) = W.at(i, k) - W.at(j, k) * wij / pivot;
			W.at(i, j) = 0.0f;
		}
	}
	R->Init(n, n);
	// Rows go from the bottom up because row i needs the finished rows below it. The divisor
	// cannot be 0: each diagonal entry passed the pivot test.
	for (int i = n - 1; i >= 0; i--)
		for (int k = 0; k < n; k++) {
			float s = W.at(i, n + k);
			for (int h = i + 1; h < n; h++) s -= R->at(h, k) * W.at(i, h);
			R->at(i, k) = s / W.at(i, i);
		}
	return R;
}

CMatrix_MxN* CMatrix_MxN::ResolveAXB(CMatrix_MxN* B, int* replaced) {
	if (replaced) *replaced = 0;
	if (rows != cols || B->rows != rows || B->cols != 1) return nullptr;
	CMatrix_MxN* X = new CMatrix_MxN();
	if (rows == 0) return X;
	Work work;
	if (!ResolveAXB(B, X, &work, replaced)) {
		delete X;
		return nullptr;
	}
	return X;
}

void CMatrix_MxN::Work::Reserve(int n) {
	if (n <= 0) return;
	// The extra column holds the right-hand side: order 3 takes 12 floats.
	augmented.Reserve(n * (n + 1));
	if (listed.size() < static_cast<size_t>(n)) listed.resize(static_cast<size_t>(n));
	if (factor.size() < static_cast<size_t>(n)) factor.resize(static_cast<size_t>(n));
}

bool CMatrix_MxN::ResolveAXB(CMatrix_MxN* B, CMatrix_MxN* X, Work* work, int* replaced) {
	if (replaced) *replaced = 0;
	if (rows != cols || B->rows != rows || B->cols != 1) return false;
	const int n = rows;
	// X must not be B: this clears it before B is copied into W.
	X->Reshape(n, 1);
	if (n == 0) return true;
	work->Reserve(n);
	CMatrix_MxN& W = work->augmented;
	// Init would allocate at each change of order and lose the reuse that Work exists for.
	W.Reshape(n, n + 1);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) W.at(i, j) = at(i, j);
		W.at(i, n) = B->data[i];
	}
	// the rows below the pivot that carry a nonzero entry, with their factors
	int* listed = work->listed.data();
	float* factor = work->factor.data();
	// Column k is not cleared below the pivot, since later steps and the back substitution never
	// read there. With rows (1, 1) and (1, 1) and B = (2, 2), the second row reduces to 0 = 0; its
	// diagonal becomes SMALLF, giving X = (2, 0) and one replacement.
	for (int k = 0; k < n; k++) {
		const float p = W.at(k, k);
		if (p == 0.0f || std::isnan(p)) continue;
		const float inv = 1.0f / p;
		int count = 0;
		for (int i = k + 1; i < n; i++) {
			const float e = W.at(i, k);
			if (e == 0.0f || std::isnan(e)) continue;
			listed[count] = i;
			factor[count] = inv * e;
			count++;
		}
		// Running j up to n carries the right-hand side along. Row k stays fixed meanwhile, as the
		// listed rows all lie below it.
		for (int j = k + 1; j <= n; j++)
			for (int l = 0; l < count; l++) W.at(listed[l], j) = W.at(listed[l], j) - W.at(k, j) * factor[l];
	}
	bool finite = true;
	for (int i = n - 1; i >= 0; i--) {
		float s = W.at(i, n);
		for (int j = i + 1; j < n; j++) s -= X->data[j] * W.at(i, j);
		float d = W.at(i, i);
		if (d == 0.0f) {
			d = SMALLF;
			if (replaced) (*replaced)++;
		}
		// A value that is not finite does not stop the loop, so X is filled to the top even when
		// the result is false.
		X->data[i] = s / d;
		if (!std::isfinite(X->data[i])) finite = false;
	}
	return finite;
}

// [SECTION] Other

bool CMatrix_MxN::Inverse(CMatrix_MxN* M) {
	CMatrix_MxN copy;
	copy.Duplicate(M);
	CMatrix_MxN* R = copy.Inverse();
	if (!R) {
		// Emptying the destination keeps its old elements from passing for a result. An empty M is
		// no failure: its inverse is empty and the answer true.
		Free();
		return false;
	}
	Duplicate(R);
	delete R;
	return true;
}

float CMatrix_MxN::Determinant() {
	if (rows != cols || rows == 0) return 0.0f;
	const int n = rows;
	if (n == 1) return data[0];
	if (n == 2) return at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
	// One minor per level serves all n terms, but the recursion visits on the order of n!
	// products, so this suits small matrices only.
	CMatrix_MxN minor;
	minor.Init(n - 1, n - 1);
	float sum = 0.0f;
	for (int k = 0; k < n; k++) {
		// c advances only past kept columns: for n = 3 and k = 1, columns 0 and 2 land in 0 and 1.
		// Rows (2, 0, 1), (0, 3, 0), (1, 0, 1) give 2 * 3 - 0 + 1 * (-3) = 3.
		for (int i = 1; i < n; i++)
			for (int j = 0, c = 0; j < n; j++)
				if (j != k) minor.at(i - 1, c++) = at(i, j);
		const float term = at(0, k) * minor.Determinant();
		if (k % 2 == 0)
			sum += term;
		else
			sum -= term;
	}
	return sum;
}

const char* CMatrix_MxN::strlog() {
	// Appended at a running offset: formatting the text into itself would overlap the arguments.
	constexpr size_t size = sizeof(str_tmp_log_representation);
	str_tmp_log_representation[0] = 0;
	size_t used = 0;
	for (int r = 0; r < rows; r++)
		for (int c = 0; c < cols; c++) {
			if (used + 1 >= size) return str_tmp_log_representation;
			// snprintf returns the length the full text needs, not what it wrote, so used can pass
			// the end and is pulled back below.
			const int n = std::snprintf(str_tmp_log_representation + used, size - used,
			                            c + 1 < cols ? "%3.3f " : "%3.3f\n", static_cast<double>(at(r, c)));
			if (n < 0) return str_tmp_log_representation;
			used += static_cast<size_t>(n);
			if (used >= size) used = size - 1; // cut: snprintf has terminated the text at the buffer's end
		}
	return str_tmp_log_representation;
}
