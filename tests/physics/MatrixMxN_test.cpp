// The dense matrix and the LCP solver: the edge table, the non-pivoting solve bit for bit, Eigen as the oracle of
// the solve, the inverse and the determinant, the LCP examples, Lemke against an enumeration of every
// complementary basis, and the Sherman-Morrison update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EigenPeer.h"
#include "base/Tolerances.h"
#include "physics/MatrixMxN.h"

namespace {

// Values go in row by row. Init has already zeroed the buffer, so a short list leaves zeros at the
// end; a list longer than r * c would write past it.
void Fill(CMatrix_MxN& m, int r, int c, std::initializer_list<float> v) {
	m.Init(r, c);
	int k = 0;
	for (float x : v) m.data[k++] = x;
}

using eigen_peer::Dense;

// Widening float to double is exact, so a reference computed from the result solves the very
// system the float code was given.
Dense ToEigen(const CMatrix_MxN& m) {
	Dense e(m.rows, m.cols);
	for (int i = 0; i < m.rows; i++)
		for (int j = 0; j < m.cols; j++) e(i, j) = m.at(i, j);
	return e;
}

// Each entry is rounded to float here. The tests therefore take their references from ToEigen of
// the rounded matrix, not from the double matrix they started with.
void FromEigen(CMatrix_MxN& m, const Dense& e) {
	m.Init(e.rows, e.cols);
	for (int i = 0; i < m.rows; i++)
		for (int j = 0; j < m.cols; j++) m.at(i, j) = static_cast<float>(e(i, j));
}

// Only the diagonal is written; the zeros elsewhere are the ones a new Dense starts with.
Dense Identity(int n, double diagonal) {
	Dense e(n, n);
	for (int i = 0; i < n; i++) e(i, i) = diagonal;
	return e;
}

// a + sign b, entry by entry
Dense Add(const Dense& a, const Dense& b, double sign = 1) {
	Dense e = a;
	// The loop runs over a's entries, so b must have the same shape. With sign -1 this is the
	// difference that the error checks below measure.
	for (size_t k = 0; k < e.v.size(); k++) e.v[k] += sign * b.v[k];
	return e;
}

Dense Block(const Dense& a, int row, int col, int rows, int cols) {
	Dense e(rows, cols);
	for (int i = 0; i < rows; i++)
		for (int j = 0; j < cols; j++) e(i, j) = a(row + i, col + j);
	return e;
}

// The largest entry by size, used as an error bound that holds entry by entry; an empty matrix
// gives 0.
double MaxAbs(const Dense& a) {
	double m = 0;
	for (const double x : a.v) m = std::max(m, std::fabs(x));
	return m;
}

// Starts from the first entry, so the matrix must have at least one.
double MinCoeff(const Dense& a) {
	double m = a.v.at(0);
	for (const double x : a.v) m = std::min(m, x);
	return m;
}

// A null matrix counts as free of NaN, so a refused inverse can be passed in directly.
bool AnyNaN(const CMatrix_MxN* m) {
	if (!m) return false;
	for (int k = 0; k < m->rows * m->cols; k++)
		if (std::isnan(m->data[k])) return true;
	return false;
}

} // namespace

// [SECTION] The matrix

TEST(MatrixMxN, EdgeTable) {
	CMatrix_MxN m;
	m.Init(2, 3);
	// 2 x 3 and 3 x 2 both hold 6 elements, so the second Init must keep this pointer while
	// changing the shape and zeroing the contents.
	float* buffer = m.data;
	m.Init(3, 2);
	EXPECT_EQ(m.data, buffer) << "same element count keeps the buffer";
	EXPECT_EQ(m.rows, 3);
	EXPECT_EQ(m.cols, 2);
	for (int k = 0; k < 6; k++) EXPECT_EQ(m.data[k], 0.0f);
	m.Init(2, 2);
	EXPECT_EQ(m.rows * m.cols, 4);
	m.Free();
	EXPECT_EQ(m.data, nullptr);
	EXPECT_EQ(m.rows, 0);

	CMatrix_MxN id;
	id.Init(2, 3);
	id.Id();
	// On a 2 x 3 matrix the ones sit at (0, 0) and (1, 1), which are elements 0 and 4 of the
	// row-by-row buffer.
	const float idWant[6] = {1, 0, 0, 0, 1, 0};
	for (int k = 0; k < 6; k++) EXPECT_EQ(id.data[k], idWant[k]);

	CMatrix c;
	for (int k = 0; k < 16; k++) c.m[k] = static_cast<float>(k);
	CMatrix_MxN l;
	l.Load4x4(c);
	// Row 1 must hold c.m[4] to c.m[7]: the load keeps the order of the 16 values and does not
	// transpose them.
	for (int j = 0; j < 4; j++) EXPECT_EQ(l.at(1, j), 4.0f + j);

	CMatrix_MxN big, small;
	big.Init(4, 4);
	Fill(small, 2, 2, {1, 2, 3, 4});
	big.Patch(1, 2, &small);
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) {
			// The 2 x 2 patch placed at (1, 2) covers rows 1 to 2 and columns 2 to 3; j needs no
			// upper test because column 3 is the last.
			const bool inside = i >= 1 && i <= 2 && j >= 2;
			EXPECT_EQ(big.at(i, j), inside ? small.at(i - 1, j - 2) : 0.0f) << i << "," << j;
		}

	CMatrix_MxN empty;
	// Transposing an empty matrix gives a new empty matrix, not null, and the caller deletes it
	// like any other result.
	CMatrix_MxN* t = empty.Transpose();
	EXPECT_EQ(t->rows, 0);
	EXPECT_EQ(t->data, nullptr);
	delete t;
	CMatrix_MxN r23;
	Fill(r23, 2, 3, {1, 2, 3, 4, 5, 6});
	t = r23.TransposeSign();
	EXPECT_EQ(t->rows, 3);
	// Element (1, 2) of the source is 6, so the negated transpose has -6 at (2, 1); the source
	// itself keeps its 6.
	EXPECT_EQ(t->at(2, 1), -6.0f);
	EXPECT_EQ(r23.at(1, 2), 6.0f);
	delete t;

	CMatrix_MxN five, eye, twin;
	Fill(five, 1, 1, {5});
	eye.Init(3, 3);
	eye.Id();
	// Rows 0 and 1 are equal, so the determinant must come out as exactly 0, as it also does for
	// the non-square r23.
	Fill(twin, 3, 3, {1, 2, 3, 1, 2, 3, 4, 5, 7});
	EXPECT_EQ(five.Determinant(), 5.0f);
	EXPECT_EQ(r23.Determinant(), 0.0f);
	EXPECT_EQ(eye.Determinant(), 1.0f);
	EXPECT_EQ(twin.Determinant(), 0.0f);

	CMatrix_MxN swap;
	// This matrix is its own inverse, yet both its diagonal entries are zero, so the inverse
	// cannot be had by dividing by the diagonal in the order given. ResolveAXB treats the same
	// matrix differently, as a later test shows.
	Fill(swap, 2, 2, {0, 1, 1, 0});
	CMatrix_MxN* inv = swap.Inverse();
	ASSERT_NE(inv, nullptr);
	for (int k = 0; k < 4; k++) EXPECT_EQ(inv->data[k], swap.data[k]);
	EXPECT_EQ(swap.at(0, 0), 0.0f);
	EXPECT_EQ(swap.at(0, 1), 1.0f);
	delete inv;
	EXPECT_EQ(r23.Inverse(), nullptr);
	CMatrix_MxN dest;
	Fill(dest, 1, 1, {9});
	// A refused inverse empties the destination: the 1 x 1 matrix holding 9 is gone afterwards.
	EXPECT_FALSE(dest.Inverse(&r23));
	EXPECT_EQ(dest.rows, 0) << "never half-built";

	CMatrix_MxN prod;
	Fill(prod, 1, 1, {7});
	// 2 x 3 times 2 x 3 does not fit. Unlike a refused Inverse, a refused Mul leaves the
	// destination with its old shape and value.
	prod.Mul(&r23, &r23);
	EXPECT_EQ(prod.rows, 1);
	EXPECT_EQ(prod.data[0], 7.0f);
	CMatrix_MxN a20, b03;
	a20.Init(2, 0);
	b03.Init(0, 3);
	// The inner size is 0, so each of the 2 x 3 results is an empty sum, that is zero.
	prod.Mul(&a20, &b03);
	EXPECT_EQ(prod.rows, 2);
	EXPECT_EQ(prod.cols, 3);
	for (int k = 0; k < 6; k++) EXPECT_EQ(prod.data[k], 0.0f);

	CMatrix_MxN b2;
	b2.Init(2, 2);
	// The right-hand side must be a single column; a 2 x 2 one is refused with null even though
	// swap itself can be solved.
	EXPECT_EQ(swap.ResolveAXB(&b2), nullptr);
	CMatrix_MxN e0, b0;
	b0.Init(0, 1);
	// A system of no unknowns counts as solved: the result is an empty matrix, not null, and still
	// has to be deleted.
	CMatrix_MxN* x0 = e0.ResolveAXB(&b0);
	ASSERT_NE(x0, nullptr);
	EXPECT_EQ(x0->rows, 0);
	delete x0;

	CMatrix_MxN s;
	Fill(s, 2, 2, {1, 2, 3, 4});
	// Three decimals, one space between entries, and a newline after each row, the last included.
	EXPECT_STREQ(s.strlog(), "1.000 2.000\n3.000 4.000\n");
	EXPECT_STREQ(empty.strlog(), "");
}

TEST(MatrixMxN, RowsColumnsAndArithmetic) {
	CMatrix_MxN a, b, d;
	Fill(a, 2, 2, {1, 2, 3, 4});
	Fill(b, 2, 2, {10, 20, 30, 40});
	d.Add(&a, &b);
	EXPECT_EQ(d.at(1, 0), 33.0f);
	d.Sub(&b, &a);
	EXPECT_EQ(d.at(1, 1), 36.0f);
	d.Div(&a, 4);
	EXPECT_EQ(d.at(0, 1), 0.5f);
	d.Neg(&a);
	EXPECT_EQ(d.at(1, 1), -4.0f);
	d.Mul(&a, &b);
	// Row by column: 1 * 10 + 2 * 30 = 70, and below 3 * 20 + 4 * 40 = 220. The destination d is
	// reused throughout and takes each result's shape.
	EXPECT_EQ(d.at(0, 0), 70.0f);
	EXPECT_EQ(d.at(1, 1), 220.0f);
	d.Line(&a, 1);
	EXPECT_EQ(d.rows, 1);
	EXPECT_EQ(d.data[1], 4.0f);
	d.Column(&a, 1);
	EXPECT_EQ(d.cols, 1);
	EXPECT_EQ(d.data[1], 4.0f);
	// Swap exchanges rows in place, so a is changed from here on; the checks of Line and Column
	// have to come before it.
	a.Swap(0, 1);
	EXPECT_EQ(a.at(0, 0), 3.0f);
	// LEn builds a row of 3 with the value 5 at index 2, and CEn below a column of 3 with the
	// value 6 at index 0; their other entries are not checked.
	d.LEn(3, 2, 5);
	EXPECT_EQ(d.cols, 3);
	EXPECT_EQ(d.data[2], 5.0f);
	d.CEn(3, 0, 6);
	EXPECT_EQ(d.rows, 3);
	EXPECT_EQ(d.data[0], 6.0f);
	CMatrix_MxN big;
	big.Init(3, 3);
	// The last four arguments choose the part of b: from row 0, column 1, 2 rows by 1 column. So
	// 20 and 40 land at (1, 1) and (2, 1), and column 2 stays zero.
	big.Patch(1, 1, &b, 0, 1, 2, 1);
	EXPECT_EQ(big.at(1, 1), 20.0f);
	EXPECT_EQ(big.at(2, 1), 40.0f);
	EXPECT_EQ(big.at(1, 2), 0.0f);
}

TEST(MatrixMxN, StrlogOfALargeMatrixIsCutAndTerminated) {
	CMatrix_MxN m;
	m.Init(30, 30);
	// Each entry prints as 8 characters with its space, so 900 of them need about 7200, far more
	// than the 1023 that are kept.
	for (int k = 0; k < 900; k++) m.data[k] = 123.456f;
	const char* text = m.strlog();
	const size_t n = std::strlen(text);
	EXPECT_EQ(n, 1023u);
	EXPECT_EQ(std::string(text, 16), "123.456 123.456 ");
}

TEST(MatrixMxN, TheSolveDoesNotPivotAndReplacesZeroDiagonals) {
	CMatrix_MxN eye, b;
	eye.Init(3, 3);
	eye.Id();
	Fill(b, 3, 1, {1, 2, 3});
	int replaced = -1;
	CMatrix_MxN* x = eye.ResolveAXB(&b, &replaced);
	ASSERT_NE(x, nullptr);
	for (int i = 0; i < 3; i++) EXPECT_EQ(x->data[i], static_cast<float>(i + 1));
	EXPECT_EQ(replaced, 0);
	delete x;

	CMatrix_MxN swap, b2;
	Fill(swap, 2, 2, {0, 1, 1, 0});
	Fill(b2, 2, 1, {1, 2});
	x = swap.ResolveAXB(&b2, &replaced);
	ASSERT_NE(x, nullptr);
	// The zero pivot in row 0 eliminates nothing, so row 1 keeps its right-hand side 2, and SMALLF
	// stands in for the zero diagonal only when it is divided by. Had SMALLF been used in the
	// elimination as well, row 1 would have changed and x1 would differ.
	const float x1 = 2.0f / SMALLF;
	EXPECT_EQ(x->data[1], x1);
	// The expected value repeats the solver's float operations in the same order, because the
	// comparison is exact.
	EXPECT_EQ(x->data[0], (1.0f - x1 * 1.0f) / SMALLF);
	EXPECT_EQ(replaced, 2);
	delete x;
}

TEST(MatrixMxN, SolveInverseAndDeterminantAgreeWithEigen) {
	std::mt19937 rng(86);
	std::uniform_real_distribution<double> u(-1, 1);
	for (int trial = 0; trial < 200; trial++) {
		const int n = 1 + static_cast<int>(rng() % 100);
		Dense A(n, n);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) A(i, j) = u(rng);
		for (int i = 0; i < n; i++) {
			double row = 0;
			for (int j = 0; j < n; j++) row += std::fabs(A(i, j));
			// row already includes the old diagonal, so the new one exceeds the sum of the others
			// by at least 1, and its sign is kept. That dominance is what lets a solve without
			// pivoting stay accurate up to n = 99 and beyond.
			A(i, i) = (A(i, i) < 0 ? -1 : 1) * (row + 1); // dominant
		}
		Dense B(n, 1);
		for (int i = 0; i < n; i++) B(i, 0) = u(rng) * 10;
		CMatrix_MxN a, b;
		FromEigen(a, A);
		FromEigen(b, B);
		CMatrix_MxN* x = a.ResolveAXB(&b);
		ASSERT_NE(x, nullptr);
		// the reference solves the same float system in double
		const Dense want = eigen_peer::Solve(ToEigen(a), ToEigen(b));
		EXPECT_LE(eigen_peer::Norm(Add(ToEigen(*x), want, -1)), 1e-4 * eigen_peer::Norm(want)) << "n = " << n;
		delete x;
	}
	for (int n = 1; n <= 40; n += 3) {
		// Here the matrix is only 3 on the diagonal plus noise, which is not dominant for larger
		// n.
		Dense A = Identity(n, 3);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) A(i, j) += u(rng);
		CMatrix_MxN a;
		FromEigen(a, A);
		const Dense before = ToEigen(a);
		CMatrix_MxN* inv = a.Inverse();
		ASSERT_NE(inv, nullptr);
		const Dense want = eigen_peer::Inverse(before);
		// The bound is absolute while the inverse's entries stay below 1 and relative to the
		// largest of them above that.
		EXPECT_LE(MaxAbs(Add(ToEigen(*inv), want, -1)), 1e-4 * std::max(1.0, MaxAbs(want)));
		EXPECT_EQ(ToEigen(a), before) << "the source is unchanged";
		delete inv;
	}
	for (int n = 1; n <= 8; n++) {
		Dense A(n, n);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) A(i, j) = u(rng) + (i == j ? 1.5 : 0);
		CMatrix_MxN a;
		FromEigen(a, A);
		const double want = eigen_peer::Determinant(ToEigen(a));
		EXPECT_NEAR(a.Determinant(), want, 1e-3 * std::fabs(want)) << "n = " << n;
	}
}

TEST(MatrixMxN, SingularSystemsGiveNullNeverNaN) {
	CMatrix_MxN zero, ones, b;
	zero.Init(3, 3);
	Fill(ones, 2, 2, {1, 1, 1, 1});
	Fill(b, 3, 1, {1, 1, 1});
	EXPECT_EQ(zero.Inverse(), nullptr);
	EXPECT_EQ(ones.Inverse(), nullptr);
	CMatrix_MxN nanMatrix;
	Fill(nanMatrix, 2, 2, {std::nanf(""), 1, 1, 1});
	CMatrix_MxN* r = nanMatrix.Inverse();
	// Either outcome is accepted for a NaN input, null or a matrix without NaN; deleting null
	// afterwards does nothing.
	EXPECT_FALSE(AnyNaN(r));
	delete r;
	CMatrix_MxN dest;
	Fill(dest, 2, 2, {1, 2, 3, 4});
	// dest had the right shape already, yet a singular source still empties it.
	EXPECT_FALSE(dest.Inverse(&ones));
	EXPECT_EQ(dest.data, nullptr);
	// zero diagonals are replaced by SMALLF: an all-zero system still has a (large) finite answer
	int replaced = 0;
	CMatrix_MxN* x = zero.ResolveAXB(&b, &replaced);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(replaced, 3);
	EXPECT_FALSE(AnyNaN(x));
	delete x;
	// a right-hand side that overflows is reported instead of returned
	CMatrix_MxN bigB;
	// 3e38 is itself a finite float, the largest being about 3.4e38; it is the division by the
	// SMALLF put in for the zero diagonal that overflows.
	Fill(bigB, 3, 1, {3e38f, 3e38f, 3e38f});
	EXPECT_EQ(zero.ResolveAXB(&bigB), nullptr);
	CMatrix_MxN nanB;
	Fill(nanB, 3, 1, {std::nanf(""), 0, 0});
	CMatrix_MxN eye;
	eye.Init(3, 3);
	eye.Id();
	EXPECT_EQ(eye.ResolveAXB(&nanB), nullptr);
}

// A matrix shaped again and again keeps its largest buffer, and every shape starts at zero whatever the buffer held.
TEST(MatrixMxN, ReshapeKeepsTheLargestBufferAndStartsEveryShapeAtZero) {
	struct Case {
		int rows, cols;
		int capacity; // after the Reshape
		bool sameBuffer;
	};
	// The cases run in this order on one matrix, so each row depends on those before it. 6 x 6
	// makes room for 36 and 3 x 4 needs only 12 of them; 7 x 7 forces a new buffer of 49, which 1
	// x 49 fills exactly and 0 x 5 keeps although it holds nothing.
	const Case cases[] = {{6, 6, 36, false}, {3, 4, 36, true}, {6, 6, 36, true}, {7, 7, 49, false},
	                      {1, 49, 49, true}, {0, 5, 49, true}, {2, 2, 49, true},  {8, 8, 64, false}};
	CMatrix_MxN m;
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
		// The whole capacity is dirtied, not only the current shape: going from 3 x 4 back to 6 x
		// 6 brings elements 12 to 35 into use again, and they must read zero too.
		for (int k = 0; k < m.capacity; k++) m.data[k] = 7.5f; // what an earlier use left
		const float* before = m.data;
		m.Reshape(c.rows, c.cols);
		EXPECT_EQ(m.rows, c.rows);
		EXPECT_EQ(m.cols, c.cols);
		EXPECT_EQ(m.capacity, c.capacity);
		EXPECT_EQ(m.data == before, c.sameBuffer);
		for (int k = 0; k < c.rows * c.cols; k++) ASSERT_EQ(m.data[k], 0.0f) << k;
	}
	// Init keeps its own rule: a new count gets a buffer of exactly that size
	m.Init(3, 3);
	// The buffer had room for 64, but Init gives it up for one of exactly 9, where Reshape would
	// have kept it.
	EXPECT_EQ(m.capacity, 9);
	// Reserve: room kept with the shape and elements, or a new buffer and an empty matrix
	m.at(2, 2) = 4.0f;
	m.Reserve(9);
	EXPECT_EQ(m.rows, 3);
	EXPECT_EQ(m.at(2, 2), 4.0f);
	// 20 is more than the 9 there are, so the shape and elements are dropped; the Reshape to 4 x 5
	// below then fits exactly and must not allocate.
	m.Reserve(20);
	EXPECT_EQ(m.capacity, 20);
	EXPECT_EQ(m.rows * m.cols, 0);
	const float* kept = m.data;
	m.Reshape(4, 5);
	EXPECT_EQ(m.data, kept);
	m.Free();
	EXPECT_EQ(m.capacity, 0);
	EXPECT_EQ(m.data, nullptr);
}

// The solve into a kept solution and work gives what a solve into new ones gives, bit for bit, whatever the
// systems solved before it in them: larger and smaller, with skipped pivots, replaced diagonals and refusals.
TEST(MatrixMxN, TheSolveInKeptStorageGivesTheBitsOfAFreshOne) {
	std::mt19937 rng(112);
	std::uniform_real_distribution<double> u(-1, 1);
	struct Case {
		int n;
		int kind; // 0 dominant, 1 zero pivots on the diagonal (sparse like a joint system), 2 overflowing b
	};
	// The sizes jump up and down and the kinds alternate, so that most solves find X and work
	// holding the leavings of a system of another size.
	const Case cases[] = {{9, 0}, {3, 0}, {24, 1}, {1, 0}, {42, 1}, {15, 0}, {5, 2}, {2, 1}, {42, 0}, {7, 1}};
	CMatrix_MxN X;
	CMatrix_MxN::Work work;
	int withReplaced = 0; // solves that replaced a zero diagonal
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.n) + " kind " + std::to_string(c.kind));
		Dense A(c.n, c.n), B(c.n, 1);
		for (int i = 0; i < c.n; i++) {
			// Kind 1 keeps only the entries whose i + j is a multiple of 3, as a sparse system
			// would.
			for (int j = 0; j < c.n; j++) A(i, j) = c.kind == 1 && (i + j) % 3 != 0 ? 0.0 : u(rng);
			B(i, 0) = c.kind == 2 ? 3e38 : u(rng) * 10;
		}
		// Kind 1 has zeros at the odd diagonal places. The other diagonal entries are pushed n
		// away from zero, and the rest of a row sums to at most n - 1, so kinds 0 and 2 are
		// dominant.
		for (int i = 0; i < c.n; i++) A(i, i) = c.kind == 1 && i % 2 ? 0.0 : A(i, i) + (A(i, i) < 0 ? -c.n : c.n);
		CMatrix_MxN a, b;
		FromEigen(a, A);
		FromEigen(b, B);
		int replacedFresh = -1, replacedKept = -1;
		CMatrix_MxN* fresh = a.ResolveAXB(&b, &replacedFresh);
		const bool solved = a.ResolveAXB(&b, &X, &work, &replacedKept);
		EXPECT_EQ(solved, fresh != nullptr);
		EXPECT_EQ(replacedKept, replacedFresh);
		// X takes the shape of the system even when the solve is refused, so these checks come
		// before the test of fresh.
		ASSERT_EQ(X.rows, c.n);
		ASSERT_EQ(X.cols, 1);
		if (fresh) {
			// Comparing bytes is stricter than comparing floats: 0 and -0 would count as
			// different.
			EXPECT_EQ(std::memcmp(X.data, fresh->data, sizeof(float) * static_cast<size_t>(c.n)), 0);
			if (c.kind == 0) {
				const Dense want = eigen_peer::Solve(ToEigen(a), ToEigen(b));
				EXPECT_LE(eigen_peer::Norm(Add(ToEigen(X), want, -1)), 1e-4 * eigen_peer::Norm(want));
			}
		}
		EXPECT_EQ(c.kind == 2, !solved) << "only the overflowing right-hand side is refused";
		withReplaced += replacedKept > 0 ? 1 : 0;
		delete fresh;
	}
	// Guards the test itself. The 2 x 2 case of kind 1 is sure to count: its off-diagonal entries
	// and its (1, 1) are all zero, so one diagonal is replaced.
	EXPECT_GT(withReplaced, 0);
	// wrong shapes leave the solution as it was
	CMatrix_MxN rect, b;
	rect.Init(2, 3);
	b.Init(2, 1);
	const float* before = X.data;
	const int rows = X.rows;
	EXPECT_FALSE(rect.ResolveAXB(&b, &X, &work));
	EXPECT_EQ(X.data, before);
	EXPECT_EQ(X.rows, rows);
}

// [SECTION] Sherman-Morrison

TEST(MatrixMxN, ExchangeUpdatesKeepTheInverse) {
	CMatrix_MxN I, u, Anew, AinvNew;
	I.Init(2, 2);
	I.Id();
	Fill(u, 2, 1, {2, 0});
	// Putting (2, 0) into column 0 of the identity gives diag(2, 1), whose inverse is diag(0.5,
	// 1). The identity serves both as the matrix and as its known inverse.
	ASSERT_TRUE(I.InvExchangeColumn(0, &I, &I, &u, &Anew, &AinvNew));
	const float colA[4] = {2, 0, 0, 1}, colInv[4] = {0.5f, 0, 0, 1};
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(Anew.data[k], colA[k]);
		EXPECT_EQ(AinvNew.data[k], colInv[k]);
	}
	CMatrix_MxN v;
	Fill(v, 1, 2, {0, 4});
	ASSERT_TRUE(I.InvExchangeLine(1, &I, &I, &v, &Anew, &AinvNew));
	const float lineInv[4] = {1, 0, 0, 0.25f};
	for (int k = 0; k < 4; k++) EXPECT_EQ(AinvNew.data[k], lineInv[k]);
	EXPECT_EQ(Anew.at(1, 1), 4.0f);
	// a column that makes the matrix singular: t + 1 = 0
	Fill(u, 2, 1, {0, 1});
	EXPECT_FALSE(I.InvExchangeColumn(0, &I, &I, &u, &Anew, &AinvNew));
	EXPECT_EQ(Anew.data, nullptr);
	EXPECT_EQ(AinvNew.data, nullptr);
	// Row 1 becomes a copy of row 0, the singular case for a line.
	Fill(v, 1, 2, {1, 0});
	EXPECT_FALSE(I.InvExchangeLine(1, &I, &I, &v, &Anew, &AinvNew));

	std::mt19937 rng(12);
	std::uniform_real_distribution<double> r(-0.3, 0.3);
	for (int trial = 0; trial < 1000; trial++) {
		const int n = 1 + static_cast<int>(rng() % 12);
		Dense A = Identity(n, 2);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) A(i, j) += r(rng) / n;
		const int a = static_cast<int>(rng() % n);
		Dense col = Block(A, 0, a, n, 1);
		// The new column differs from the old by at most 0.3 per entry while the diagonal stays at
		// 1.4 or more. The exchanged matrix remains diagonally dominant, by rows for a column and
		// by columns for a line, so each update must succeed.
		for (int i = 0; i < n; i++) col(i, 0) += r(rng);
		CMatrix_MxN ma, mainv, mu, mn, mninv;
		FromEigen(ma, A);
		FromEigen(mainv, eigen_peer::Inverse(ToEigen(ma)));
		FromEigen(mu, col);
		const bool row = trial % 2 == 1;
		if (row) {
			CMatrix_MxN line;
			FromEigen(line, eigen_peer::Transpose(col));
			ASSERT_TRUE(ma.InvExchangeLine(a, &ma, &mainv, &line, &mn, &mninv));
		} else {
			ASSERT_TRUE(ma.InvExchangeColumn(a, &ma, &mainv, &mu, &mn, &mninv));
		}
		Dense replaced = ToEigen(ma);
		const Dense mud = ToEigen(mu);
		// The conditional picks the element to write: along row a in the odd trials, down column a
		// in the even ones.
		for (int i = 0; i < n; i++) (row ? replaced(a, i) : replaced(i, a)) = mud(i, 0);
		// No tolerance here: the new matrix is a copy with one line or column exchanged, so
		// nothing may be rounded.
		EXPECT_LE(MaxAbs(Add(ToEigen(mn), replaced, -1)), 0.0);
		EXPECT_LE(MaxAbs(Add(eigen_peer::Product(ToEigen(mninv), replaced), Identity(n, 1), -1)), 1e-4)
		    << "trial " << trial;
	}
}

// [SECTION] LCP

namespace {

// The mixed problem A11 x + A12 z + b1 = 0 and A21 x + A22 z + b2 = w, with z and w not negative
// and, in each place, at least one of the two zero. The fields keep the inputs, so a test can put
// the results back into these equations.
struct Lcp {
	CMatrix_MxN A11, A12, A21, A22, b1, b2, x, z, w;
	int status = -1;
	int passes = -1;
	int Solve() {
		CMatrix_MxN solver;
		status = solver.ResolveLCP(&A11, &A12, &A21, &A22, &b1, &b2, &x, &z, &w, &passes);
		return status;
	}
};

Dense Vector2(double a, double b) {
	Dense v(2, 1);
	v(0, 0) = a;
	v(1, 0) = b;
	return v;
}

// A pure LCP w = M z + q (A11 the 1 x 1 identity, no coupling).
void Pure(Lcp& p, const Dense& M, const Dense& q) {
	const int m = q.rows;
	// With A12 and A21 left at zero and b1 zero, x comes out as 0 and A22 and b2 are M and q
	// unchanged.
	Fill(p.A11, 1, 1, {1});
	p.A12.Init(1, m);
	p.A21.Init(m, 1);
	FromEigen(p.A22, M);
	Fill(p.b1, 1, 1, {0});
	FromEigen(p.b2, q);
}

// Every complementary basis tried in turn: the z of the one that is feasible.
Dense BruteForce(const Dense& M, const Dense& q) {
	const int m = q.rows;
	// A set bit i means w(i) = 0 and z(i) is solved for; a clear bit means z(i) = 0. Mask 0 is
	// thus z = 0, w = q. The work doubles with each row: 256 bases at m = 8.
	for (int mask = 0; mask < (1 << m); mask++) {
		std::vector<int> S;
		for (int i = 0; i < m; i++)
			if (mask & (1 << i)) S.push_back(i);
		Dense z(m, 1);
		if (!S.empty()) {
			const int s = static_cast<int>(S.size());
			Dense MS(s, s);
			Dense qS(s, 1);
			for (int i = 0; i < s; i++) {
				// With w zero on the chosen rows, M z + q = w reduces there to MS zS = -qS.
				qS(i, 0) = -q(S[i], 0);
				for (int j = 0; j < s; j++) MS(i, j) = M(S[i], S[j]);
			}
			const Dense zs = eigen_peer::Solve(MS, qS);
			for (int i = 0; i < s; i++) z(S[i], 0) = zs(i, 0);
		}
		const Dense w = Add(eigen_peer::Product(M, z), q);
		if (MinCoeff(z) >= -1e-9 && MinCoeff(w) >= -1e-9) return z;
	}
	// An empty matrix means that no basis was feasible; the caller tells by its row count.
	return Dense();
}

} // namespace

TEST(MatrixMxNLcp, ExamplesOfTheMethod) {
	{
		SCOPED_TRACE("m = 1");
		Lcp p;
		Fill(p.A11, 1, 1, {1});
		Fill(p.A12, 1, 1, {0});
		Fill(p.A21, 1, 1, {0});
		Fill(p.A22, 1, 1, {1});
		Fill(p.b1, 1, 1, {0});
		Fill(p.b2, 1, 1, {-1});
		EXPECT_EQ(p.Solve(), LCP_SOLVED);
		EXPECT_EQ(p.z.data[0], 1.0f);
		EXPECT_EQ(p.w.data[0], 0.0f);
		EXPECT_EQ(p.x.data[0], 0.0f);
	}
	{
		SCOPED_TRACE("M = I, q = (-1, -2)");
		Lcp p;
		Pure(p, Identity(2, 1), Vector2(-1, -2));
		EXPECT_EQ(p.Solve(), LCP_SOLVED);
		EXPECT_NEAR(p.z.data[0], 1, 1e-6);
		EXPECT_NEAR(p.z.data[1], 2, 1e-6);
		EXPECT_NEAR(p.w.data[0], 0, 1e-6);
		EXPECT_NEAR(p.w.data[1], 0, 1e-6);
		EXPECT_EQ(p.passes, 2); // w(0) leaves at the first pivot, z0 at the second
	}
	{
		// As A21 is zero, q is b2 = (3, 0), already feasible, so z stays 0 and A22's negative
		// diagonal plays no part. x is then -(2 / 2, 8 / 4) = (-1, -2).
		SCOPED_TRACE("q >= 0: z = 0, w = q, x = -A11^-1 b1");
		Lcp p;
		Fill(p.A11, 2, 2, {2, 0, 0, 4});
		Fill(p.A12, 2, 2, {1, 2, 3, 4});
		Fill(p.A21, 2, 2, {0, 0, 0, 0});
		Fill(p.A22, 2, 2, {-5, 1, 1, -5});
		Fill(p.b1, 2, 1, {2, 8});
		Fill(p.b2, 2, 1, {3, 0});
		EXPECT_EQ(p.Solve(), LCP_SOLVED);
		EXPECT_EQ(p.z.data[0], 0.0f);
		EXPECT_EQ(p.z.data[1], 0.0f);
		EXPECT_EQ(p.w.data[0], 3.0f);
		EXPECT_EQ(p.w.data[1], 0.0f);
		EXPECT_EQ(p.x.data[0], -1.0f);
		EXPECT_EQ(p.x.data[1], -2.0f);
	}
	{
		// Without complementary rows only A11 x = -b1 is left, and z and w come back empty.
		SCOPED_TRACE("m = 0");
		Lcp p;
		Fill(p.A11, 2, 2, {2, 0, 0, 4});
		p.A12.Init(2, 0);
		p.A21.Init(0, 2);
		p.A22.Init(0, 0);
		Fill(p.b1, 2, 1, {2, 8});
		p.b2.Init(0, 1);
		EXPECT_EQ(p.Solve(), LCP_SOLVED);
		EXPECT_EQ(p.z.rows * p.z.cols, 0);
		EXPECT_EQ(p.w.rows * p.w.cols, 0);
		EXPECT_EQ(p.x.data[0], -1.0f);
		EXPECT_EQ(p.x.data[1], -2.0f);
	}
	{
		SCOPED_TRACE("singular A11");
		Lcp p;
		Fill(p.A11, 1, 1, {0});
		Fill(p.A12, 1, 1, {0});
		Fill(p.A21, 1, 1, {0});
		Fill(p.A22, 1, 1, {1});
		Fill(p.b1, 1, 1, {0});
		Fill(p.b2, 1, 1, {-1});
		EXPECT_EQ(p.Solve(), LCP_SINGULAR);
		// Even when A11 cannot be inverted, z comes back in its proper shape and filled with zero.
		EXPECT_EQ(p.z.rows, 1);
		EXPECT_EQ(p.z.data[0], 0.0f);
		EXPECT_FALSE(AnyNaN(&p.x));
	}
	{
		// w = -z - 1 is negative for every z >= 0. The test asks only for a status other than
		// solved, not for a particular one.
		SCOPED_TRACE("no solution: M = -I, q = (-1, -1)");
		Lcp p;
		Pure(p, Identity(2, -1), Vector2(-1, -1));
		EXPECT_NE(p.Solve(), LCP_SOLVED);
		EXPECT_FALSE(AnyNaN(&p.z));
		EXPECT_FALSE(AnyNaN(&p.w));
	}
}

TEST(MatrixMxNLcp, ADegenerateTieCyclesToThePassLimit) {
	// q = (-2, -2) starts from row 0 (the first of equal minima); every basis then holds a zero, the ratio test
	// takes the zero (a negative zero counts) and the pivots cycle through four bases until the pass limit
	Lcp p;
	Pure(p, Identity(2, 1), Vector2(-2, -2));
	EXPECT_EQ(p.Solve(), LCP_PASS_LIMIT);
	EXPECT_EQ(p.passes, 50);
	for (int i = 0; i < 2; i++) {
		EXPECT_TRUE(std::isfinite(p.z.data[i]));
		EXPECT_TRUE(std::isfinite(p.w.data[i]));
	}
}

TEST(MatrixMxNLcp, LemkeAgreesWithEveryComplementaryBasisTried) {
	std::mt19937 rng(2026);
	std::uniform_real_distribution<double> u(-1, 1);
	int mixed = 0;
	for (int trial = 0; trial < 500; trial++) {
		const int m = 1 + static_cast<int>(rng() % 8);
		const bool withX = trial % 5 == 0;
		const int n = withX ? 3 : 1;
		Dense G(n + m, n + m);
		for (int i = 0; i < n + m; i++)
			for (int j = 0; j < n + m; j++) G(i, j) = u(rng);
		// G times its transpose plus 0.5 on the diagonal is positive definite. So A11 can be
		// inverted and the problem has exactly one solution, which makes the comparison with
		// BruteForce fair.
		Dense K = Add(eigen_peer::Product(G, eigen_peer::Transpose(G)), Identity(n + m, 0.5)); // SPD
		if (!withX) {
			for (int i = 0; i < n; i++)
				for (int j = 0; j < m; j++) K(i, n + j) = K(n + j, i) = 0;
		}
		Dense b(n + m, 1);
		for (int i = 0; i < n + m; i++) b(i, 0) = u(rng) * 2;
		Lcp p;
		FromEigen(p.A11, Block(K, 0, 0, n, n));
		FromEigen(p.A12, Block(K, 0, n, n, m));
		FromEigen(p.A21, Block(K, n, 0, m, n));
		FromEigen(p.A22, Block(K, n, n, m, m));
		FromEigen(p.b1, Block(b, 0, 0, n, 1));
		FromEigen(p.b2, Block(b, n, 0, m, 1));
		ASSERT_EQ(p.Solve(), LCP_SOLVED) << "trial " << trial;
		// the reduced problem of the float data, in double
		using eigen_peer::Product;
		const Dense A11 = ToEigen(p.A11), A12 = ToEigen(p.A12), A21 = ToEigen(p.A21);
		const Dense Minv = eigen_peer::Inverse(A11);
		// From the first equation x = -A11^-1 (A12 z + b1); put into the second, it leaves w = M z
		// + q with M = A22 - A21 A11^-1 A12 and q = b2 - A21 A11^-1 b1.
		const Dense M = Add(ToEigen(p.A22), Product(Product(A21, Minv), A12), -1);
		const Dense q = Add(ToEigen(p.b2), Product(Product(A21, Minv), ToEigen(p.b1)), -1);
		const Dense want = BruteForce(M, q);
		ASSERT_EQ(want.rows, m);
		const Dense z = ToEigen(p.z), w = ToEigen(p.w), x = ToEigen(p.x);
		EXPECT_LE(MaxAbs(Add(z, want, -1)), 1e-3) << "trial " << trial;
		EXPECT_GE(MinCoeff(z), -1e-5);
		EXPECT_GE(MinCoeff(w), -1e-5);
		// The products are checked place by place: in each, z or w must be zero up to rounding.
		Dense zw = z;
		for (int i = 0; i < m; i++) zw(i, 0) *= w(i, 0);
		EXPECT_LE(MaxAbs(zw), 1e-4);
		if (withX) {
			mixed++;
			// BruteForce only confirms z. These residuals put x, z and w back into the two
			// unreduced equations, which also checks x.
			const Dense r1 = Add(Add(Product(A11, x), Product(A12, z)), ToEigen(p.b1));
			const Dense r2 = Add(Add(Add(Product(A21, x), Product(ToEigen(p.A22), z)), ToEigen(p.b2)), w, -1);
			EXPECT_LE(MaxAbs(r1), 1e-4) << "trial " << trial;
			EXPECT_LE(MaxAbs(r2), 1e-4) << "trial " << trial;
		}
	}
	// Every fifth of the 500 trials couples x and z, which makes 100.
	EXPECT_EQ(mixed, 100);
}
