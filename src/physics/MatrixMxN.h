// CMatrix_MxN: the physics engine's general dense matrix of floats, row by row in one owned buffer, with its
// products, Gauss-Jordan inverse, the non-pivoting solve of the joint systems, the cofactor determinant, and the
// mixed LCP solver (Lemke's method with Sherman-Morrison updates of the basis inverse).
//
// Producing operations write into the object they are called on (the destination), which must be a different
// object from every operand; they shape it by the rule of Init: the buffer is kept when the element count is
// unchanged, and every element starts at 0. Transpose, TransposeSign, Inverse() and ResolveAXB return a new
// object that the caller deletes. One thread per matrix; strlog writes the shared text buffer (main thread).
#pragma once

#include <vector>

#include "base/Matrix.h"
#include "base/Vector.h"

// What ResolveLCP reports.
enum : int {
	LCP_SOLVED = 0,     // the artificial variable left the basis: z and w are a solution
	LCP_PASS_LIMIT = 1, // 50 pivots without a solution
	LCP_RAY = 2,        // no row could leave the basis
	LCP_SINGULAR = 3    // A11 could not be inverted, or a basis update divided by zero
};

class CMatrix_MxN {
public:
	float* data = nullptr; // rows x cols floats, row by row; null when empty
	int rows = 0;
	int cols = 0;
	int capacity = 0; // floats the buffer holds: rows x cols, or more after a Reshape to a smaller shape

	CMatrix_MxN() = default;
	~CMatrix_MxN() { Free(); }
	// Copies are made with Duplicate only: no two matrices share a buffer.
	CMatrix_MxN(const CMatrix_MxN&) = delete;
	CMatrix_MxN& operator=(const CMatrix_MxN&) = delete;

	float& at(int r, int c) { return data[r * cols + c]; }
	float at(int r, int c) const { return data[r * cols + c]; }

	// [SECTION] Shape and loading
	// rows x cols zeros; the buffer is kept when the element count is unchanged.
	void Init(int rows, int cols);
	// rows x cols zeros in the buffer it holds whenever that has room, else in one of exactly that size: a matrix
	// that a loop shapes again and again keeps the buffer of the largest shape it had.
	void Reshape(int rows, int cols);
	// Room for count floats; a matrix that needed a new buffer is left empty (0 x 0), any other keeps its shape
	// and elements.
	void Reserve(int count);
	void Free();
	void Duplicate(CMatrix_MxN* M);
	// 4 x 4 in the CMatrix's stored order (both are row by row).
	void Load4x4(CMatrix* m);
	void Load4x4(const CMatrix& m);
	// 1 on the diagonal for any shape; an empty matrix stays empty.
	void Id();
	void Zero();
	// The 1 x n row (LEn) or n x 1 column (CEn) that is x at i and 0 elsewhere.
	void LEn(int n, int i, float x);
	void CEn(int n, int i, float x);

	// [SECTION] Blocks; indices must lie inside the shapes (asserted).
	// M's (0, 0) lands on (row, col); nothing when either matrix has no elements.
	void Patch(int row, int col, CMatrix_MxN* M);
	void Patch(int row, int col, CMatrix_MxN* M, int srcRow, int srcCol, int nRows, int nCols);
	void Line(CMatrix_MxN* M, int r);
	void Column(CMatrix_MxN* M, int c);
	void Swap(int a, int b);

	// [SECTION] Arithmetic into the destination. With mismatched shapes nothing happens.
	void Add(CMatrix_MxN* A, CMatrix_MxN* B);
	void Sub(CMatrix_MxN* A, CMatrix_MxN* B);
	void Neg(CMatrix_MxN* A);
	void Mul(float x);
	// A times 1 / x, the reciprocal taken once.
	void Div(CMatrix_MxN* A, float x);
	void Mul(CMatrix_MxN* A, CMatrix_MxN* B);

	// [SECTION] New objects (the caller deletes them)
	CMatrix_MxN* Transpose();
	CMatrix_MxN* TransposeSign();
	// Gauss-Jordan with partial pivoting (ties keep the upper row). Null for a non-square matrix and when a pivot
	// is zero or not finite; this matrix is unchanged.
	CMatrix_MxN* Inverse();
	// X with this X = B, by elimination without row exchanges: zero pivots are skipped and a zero diagonal is
	// replaced by SMALLF in the back substitution (redundant joint rows rely on it); *replaced, when given,
	// counts those diagonals. Null for wrong shapes (this n x n, B n x 1) and when X is not finite.
	CMatrix_MxN* ResolveAXB(CMatrix_MxN* B, int* replaced = nullptr);
	struct Work;
	// The same solve into X (Reshaped n x 1), working in `work`, which a caller that solves again and again keeps
	// so that the solve takes nothing from the heap once its buffers hold the largest system. False for wrong
	// shapes (X untouched) and when X is not finite (X then holds what the solve found).
	bool ResolveAXB(CMatrix_MxN* B, CMatrix_MxN* X, Work* work, int* replaced = nullptr);

	// [SECTION] Joint constraint blocks (MatrixMxN_joint.cpp): r the lever arm in world axes, s +1 for body A and -1
	// for body B; columns angular x, y, z then linear x, y, z. Rows 0 to 2 are s (v + w x r); row 3 of the 4 x 6
	// blocks is r . w (not signed); the spring's linear entries carry k; a pivot's rows 3 and 4 are two unit axes
	// across its axis (the first from world up), row 5 r. The planar blocks act on (spin, vx, vy).
	void Jacobian(const CVector& r, float s);
	void Jacobian3(const CVector& r, float s);
	void JacobianSpring(const CVector& r, float s, float k);
	void JacobianPivot(const CVector& r, const CVector& axis, float s);
	void JacobianPivotFixe(const CVector& r, const CVector& axis, float s);
	void JacobianContact(const CVector& o, const CVector& n, const CVector& p, float s);
	void Jacobian2D(float x, float y, float s);
	void Jacobian2DPivot(float x, float y, float s);
	void Jacobian2DSpring(float x, float y, float s, float k);

	// [SECTION] Other
	// The destination becomes M's inverse; false, with the destination empty, when M is not square or singular.
	bool Inverse(CMatrix_MxN* M);
	// By cofactors along row 0; 0 for a non-square or empty matrix.
	float Determinant();
	// Rows of "%3.3f" separated by blanks, each ended by a line feed, in str_tmp_log_representation; cut at the
	// buffer's end.
	const char* strlog();

	// [SECTION] Mixed LCP (MatrixMxN_lcp.cpp). The object called on takes no part.
	// Solves A11 x + A12 z + b1 = 0, w = A21 x + A22 z + b2, z >= 0, w >= 0, z.w = 0. x, z and w hold the last
	// basic solution whatever the status (zeros of their shapes when A11 is singular). *passes, when given, gets
	// the number of pivot passes run.
	int ResolveLCP(CMatrix_MxN* A11, CMatrix_MxN* A12, CMatrix_MxN* A21, CMatrix_MxN* A22, CMatrix_MxN* b1,
	               CMatrix_MxN* b2, CMatrix_MxN* x, CMatrix_MxN* z, CMatrix_MxN* w, int* passes = nullptr);
	// Anew = A with column a replaced by u, AinvNew its inverse by Sherman-Morrison. False, with both outputs
	// empty, when the update divides by zero or a value that is not finite.
	bool InvExchangeColumn(int a, CMatrix_MxN* A, CMatrix_MxN* Ainv, CMatrix_MxN* u, CMatrix_MxN* Anew,
	                       CMatrix_MxN* AinvNew);
	// The same for row a replaced by the row v.
	bool InvExchangeLine(int a, CMatrix_MxN* A, CMatrix_MxN* Ainv, CMatrix_MxN* v, CMatrix_MxN* Anew,
	                     CMatrix_MxN* AinvNew);

private:
	// rows x cols zeros, in a new buffer of exactly that size when `remake` (or when there is none to hold them)
	void Shape(int rows, int cols, bool remake);
};

// What ResolveAXB works in: the system beside its right-hand side, and the rows of an elimination column with
// their factors. One thread at a time.
struct CMatrix_MxN::Work {
	CMatrix_MxN augmented;
	std::vector<int> listed;
	std::vector<float> factor;
	// Room for a system of order n.
	void Reserve(int n);
};
