// Eigen's answers to the linear algebra the tests compare the engine's maths with, on plain arrays of doubles.
// Eigen's expression templates cost seconds of compile for each test source that instantiates them without
// optimisation and under the sanitizers; behind these functions they are instantiated once, in one optimised
// library (tests/oracles/CMakeLists.txt). Every matrix is stored by rows.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace eigen_peer {

using Mat4 = std::array<double, 16>;
using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

// [SECTION] 4 x 4 (and the upper left 3 x 3 block of one)

// row vectors turned clockwise about x by a, then y by b, then z by c (the transpose of Eigen's column-vector
// rotations by -c, -b, -a about z, y, x), in the upper left block of the identity
Mat4 EulerRows(double a, double b, double c);
// the row-vector form (the transpose) of Eigen's turn by angle about the unit axis, in the identity
Mat4 AxisAngleRows(double angle, const Vec3& axis);
Mat4 Product(const Mat4& a, const Mat4& b);
Mat4 Transpose(const Mat4& a);
// a with its upper left block replaced by the product of the two blocks
Mat4 BlockProduct3(const Mat4& a, const Mat4& b);
double Determinant3(const Mat4& a);
double Trace3(const Mat4& a);
// the squared norm of the upper three rows
double SquaredNormRows3(const Mat4& a);
// the largest entry of |Q Q^T - I|, Q the upper left block
double OrthonormalityError3(const Mat4& a);
// the row vector p times a
Vec4 RowTimes(const Vec4& p, const Mat4& a);
// |u / |u| x v / |v||
double UnitCrossNorm(const Vec3& u, const Vec3& v);
// the reciprocal condition estimate of the fully pivoted LU decomposition
double Rcond4(const Mat4& a);
Mat4 Inverse4(const Mat4& a);
// the identity with the transposed inverse of a's upper left block in its own
Mat4 InverseTranspose3(const Mat4& a);
// V S V^T of the upper left blocks
Mat3 Sandwich3(const Mat4& v, const Mat4& s);
// the eigenvalues of the symmetric upper left block, ascending, and the unit eigenvectors as the columns of vectors
void SymmetricEigen3(const Mat4& s, Vec3& values, Mat3& vectors);

// [SECTION] turns and quaternions (w, x, y, z)

// Eigen's column-vector matrix of the turn by angle about the axis, normalised first
Mat3 TurnColumns(double angle, const Vec3& axis);
Vec3 Times(const Mat3& m, const Vec3& v);
// the quaternion of EulerRows(a, b, c): Eigen's product of the turns by -c, -b, -a about z, y, x
Vec4 EulerQuaternion(double a, double b, double c);
// Eigen's spherical interpolation from a (t = 0) to b
Vec4 Slerp(const Vec4& a, const Vec4& b, double t);
double QuaternionDot(const Vec4& a, const Vec4& b);
// the row-vector form (the transpose) of the turn of the quaternion, normalised first, in the identity
Mat4 QuaternionRows(const Vec4& q);
double Dot4(const Vec4& a, const Vec4& b);

// [SECTION] single precision

using Mat3f = std::array<float, 9>;
// Q D Q^T, Q the turn of the quaternion (w, x, y, z) normalised first, D the diagonal of the three values
Mat3f TurnedDiagonal(const std::array<float, 4>& q, const std::array<float, 3>& diagonal);
// the unit eigenvectors of the symmetric matrix, as the columns of vectors, in the order of the ascending eigenvalues
void SymmetricEigenvectors3f(const Mat3f& a, Mat3f& vectors);

// [SECTION] dense, of any size

struct Dense {
	int rows = 0, cols = 0;
	std::vector<double> v;
	Dense() = default;
	Dense(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), 0.0) {}
	double& operator()(int i, int j) { return v[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + j]; }
	double operator()(int i, int j) const {
		return v[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + j];
	}
	bool operator==(const Dense&) const = default;
};

Dense Product(const Dense& a, const Dense& b);
Dense Transpose(const Dense& a);
// through the partially pivoted LU decomposition, as Eigen's inverse, solve and determinant of a dynamic size
Dense Solve(const Dense& a, const Dense& b);
Dense Inverse(const Dense& a);
double Determinant(const Dense& a);
double Norm(const Dense& a);

} // namespace eigen_peer
