/*
 * Computes reference results for matrices, turns and quaternions with Eigen, while callers see
 * only plain arrays stored by rows. Arguments are viewed in place or copied into Eigen types, and
 * results are written back through row-major maps, which reorder Eigen's column-major values.
 * Turns are built for column vectors; those returned as 4 x 4 matrices are transposed for row
 * vectors, while the 3 x 3 ones keep the column form. The functions share no state and may be
 * called in any order.
 */
#include "EigenPeer.h"

#include <Eigen/Dense>

namespace eigen_peer {

namespace {

using E4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
using E3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
using EX = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A view, not a copy: it reads the caller's array, so it must not outlive a.
Eigen::Map<const E4> In(const Mat4& a) {
	return Eigen::Map<const E4>(a.data());
}

Mat4 Out(const E4& e) {
	Mat4 m;
	Eigen::Map<E4>(m.data()) = e;
	return m;
}

Eigen::Map<const EX> In(const Dense& a) {
	return Eigen::Map<const EX>(a.v.data(), a.rows, a.cols);
}

// The map is row-major while e is column-major, so entry (0, 1) lands in v[1], not in v[rows].
Dense ToDense(const Eigen::MatrixXd& e) {
	Dense d(static_cast<int>(e.rows()), static_cast<int>(e.cols()));
	Eigen::Map<EX>(d.v.data(), d.rows, d.cols) = e;
	return d;
}

// Transposing keeps the turn the same for row vectors. A quarter turn taking x to y has first
// column (0, 1, 0); here that becomes the first row, so (1, 0, 0) times the matrix is again (0, 1,
// 0).
Mat4 RowForm(const Eigen::Matrix3d& columnForm) {
	E4 e = E4::Identity();
	e.topLeftCorner<3, 3>() = columnForm.transpose();
	return Out(e);
}

} // namespace

// With a = b = 0 and c a quarter turn, the first row is (0, -1, 0): x goes to -y.
Mat4 EulerRows(double a, double b, double c) {
	using Eigen::AngleAxisd;
	using Eigen::Vector3d;
	// column-vector form of the row-vector product p . E: E^T = Rz(-c) Ry(-b) Rx(-a)
	return RowForm(
	    (AngleAxisd(-c, Vector3d::UnitZ()) * AngleAxisd(-b, Vector3d::UnitY()) * AngleAxisd(-a, Vector3d::UnitX()))
	        .toRotationMatrix());
}

// The axis is used as given, so it must have length 1; TurnColumns normalises its own.
Mat4 AxisAngleRows(double angle, const Vec3& axis) {
	return RowForm(Eigen::AngleAxisd(angle, Eigen::Vector3d(axis[0], axis[1], axis[2])).toRotationMatrix());
}

Mat4 Product(const Mat4& a, const Mat4& b) {
	return Out(In(a) * In(b));
}

Mat4 Transpose(const Mat4& a) {
	return Out(In(a).transpose());
}

// Starting from a copy of a keeps a's fourth row and column; those of b have no effect.
Mat4 BlockProduct3(const Mat4& a, const Mat4& b) {
	E4 e = In(a);
	e.topLeftCorner<3, 3>() = In(a).topLeftCorner<3, 3>() * In(b).topLeftCorner<3, 3>();
	return Out(e);
}

double Determinant3(const Mat4& a) {
	return In(a).topLeftCorner<3, 3>().determinant();
}

double Trace3(const Mat4& a) {
	return In(a).topLeftCorner<3, 3>().trace();
}

// The fourth column counts too: the identity gives 3, and a 2 in row 0, column 3 makes it 7.
double SquaredNormRows3(const Mat4& a) {
	return In(a).topRows<3>().squaredNorm();
}

double OrthonormalityError3(const Mat4& a) {
	const Eigen::Matrix3d q = In(a).topLeftCorner<3, 3>();
	return (q * q.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
}

Vec4 RowTimes(const Vec4& p, const Mat4& a) {
	const Eigen::RowVector4d h = Eigen::RowVector4d(p[0], p[1], p[2], p[3]) * In(a);
	return {h(0), h(1), h(2), h(3)};
}

// This is the sine of the angle between u and v, whatever their lengths: 0 when parallel, 1 when
// perpendicular.
double UnitCrossNorm(const Vec3& u, const Vec3& v) {
	const Eigen::Vector3d a(u[0], u[1], u[2]), b(v[0], v[1], v[2]);
	return a.normalized().cross(b.normalized()).norm();
}

double Rcond4(const Mat4& a) {
	return Eigen::FullPivLU<E4>(In(a)).rcond();
}

Mat4 Inverse4(const Mat4& a) {
	return Out(E4(In(a)).inverse());
}

// A block diag(2, 1, 1) gives diag(0.5, 1, 1); a's fourth row and column are dropped.
Mat4 InverseTranspose3(const Mat4& a) {
	const Eigen::Matrix3d b = In(a).topLeftCorner<3, 3>();
	E4 e = E4::Identity();
	e.topLeftCorner<3, 3>() = b.inverse().transpose();
	return Out(e);
}

Mat3 Sandwich3(const Mat4& v, const Mat4& s) {
	const Eigen::Matrix3d V = In(v).topLeftCorner<3, 3>();
	const Eigen::Matrix3d S = In(s).topLeftCorner<3, 3>();
	const E3 d = V * S * V.transpose();
	Mat3 m;
	Eigen::Map<E3>(m.data()) = d;
	return m;
}

// The solver reads only the lower triangle of the block. Component j of the eigenvector for
// values[i] is vectors[3 * j + i], and its sign is arbitrary.
void SymmetricEigen3(const Mat4& s, Vec3& values, Mat3& vectors) {
	const Eigen::Matrix3d S = In(s).topLeftCorner<3, 3>();
	Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);
	for (int i = 0; i < 3; i++) values[i] = es.eigenvalues()(i);
	Eigen::Map<E3>(vectors.data()) = es.eigenvectors();
}

Mat3 TurnColumns(double angle, const Vec3& axis) {
	Mat3 m;
	Eigen::Map<E3>(m.data()) =
	    Eigen::AngleAxisd(angle, Eigen::Vector3d(axis[0], axis[1], axis[2]).normalized()).toRotationMatrix();
	return m;
}

Vec3 Times(const Mat3& m, const Vec3& v) {
	const Eigen::Matrix3d a = Eigen::Map<const E3>(m.data());
	const Eigen::Vector3d r = a * Eigen::Vector3d(v[0], v[1], v[2]);
	return {r.x(), r.y(), r.z()};
}

// The factors stand in the same order as in EulerRows, so QuaternionRows of this result gives the
// same matrix up to rounding.
Vec4 EulerQuaternion(double a, double b, double c) {
	const Eigen::Quaterniond q = Eigen::AngleAxisd(-c, Eigen::Vector3d::UnitZ()) *
	                             Eigen::AngleAxisd(-b, Eigen::Vector3d::UnitY()) *
	                             Eigen::AngleAxisd(-a, Eigen::Vector3d::UnitX());
	return {q.w(), q.x(), q.y(), q.z()};
}

// Eigen takes the shorter arc: when the dot product of a and b is negative, t = 1 gives -b, which
// is the same turn as b.
Vec4 Slerp(const Vec4& a, const Vec4& b, double t) {
	const Eigen::Quaterniond ea(a[0], a[1], a[2], a[3]), eb(b[0], b[1], b[2], b[3]);
	const Eigen::Quaterniond r = ea.slerp(t, eb);
	return {r.w(), r.x(), r.y(), r.z()};
}

double QuaternionDot(const Vec4& a, const Vec4& b) {
	return Eigen::Quaterniond(a[0], a[1], a[2], a[3]).dot(Eigen::Quaterniond(b[0], b[1], b[2], b[3]));
}

Mat4 QuaternionRows(const Vec4& q) {
	Eigen::Quaterniond e(q[0], q[1], q[2], q[3]);
	e.normalize();
	return RowForm(e.toRotationMatrix());
}

double Dot4(const Vec4& a, const Vec4& b) {
	return Eigen::RowVector4d(a[0], a[1], a[2], a[3]) * Eigen::Vector4d(b[0], b[1], b[2], b[3]);
}

// The columns of Q are the eigenvectors and the diagonal holds their eigenvalues, so the
// decomposition of the result is known beforehand, up to float rounding.
Mat3f TurnedDiagonal(const std::array<float, 4>& q, const std::array<float, 3>& diagonal) {
	const Eigen::Matrix3f Q = Eigen::Quaternionf(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
	const Eigen::Vector3f ev(diagonal[0], diagonal[1], diagonal[2]);
	const Eigen::Matrix3f A = Q * ev.asDiagonal() * Q.transpose();
	Mat3f m;
	Eigen::Map<Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(m.data()) = A;
	return m;
}

void SymmetricEigenvectors3f(const Mat3f& a, Mat3f& vectors) {
	const Eigen::Matrix3f A = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(a.data());
	Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> es(A);
	Eigen::Map<Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(vectors.data()) = es.eigenvectors();
}

// in Eigen's own column-major storage, as the products the tests once took
Dense Product(const Dense& a, const Dense& b) {
	const Eigen::MatrixXd A = In(a);
	const Eigen::MatrixXd B = In(b);
	return ToDense(A * B);
}

Dense Transpose(const Dense& a) {
	return ToDense(In(a).transpose());
}

// The matrix a must be square and invertible, as partial pivoting does not report a singular one;
// each column of b is solved separately.
Dense Solve(const Dense& a, const Dense& b) {
	const Eigen::MatrixXd A = In(a);
	const Eigen::MatrixXd B = In(b);
	return ToDense(A.partialPivLu().solve(B));
}

Dense Inverse(const Dense& a) {
	const Eigen::MatrixXd A = In(a);
	return ToDense(A.partialPivLu().inverse());
}

double Determinant(const Dense& a) {
	const Eigen::MatrixXd A = In(a);
	return A.determinant();
}

// The Frobenius norm, the root of the sum of squared entries: a row (3, 4) gives 5.
double Norm(const Dense& a) {
	return In(a).norm();
}

} // namespace eigen_peer
