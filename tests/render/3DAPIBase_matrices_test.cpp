// Matrices and projections against hand-computed values and against GLU's perspective read back from GL;
// Project and PickVecteur against each other for random points.

#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>
#include <memory>
#include <random>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"

namespace {

// Row-vector product written out here, independent of the engine's operator*.
CMatrix Mul(const CMatrix& a, const CMatrix& b) {
	CMatrix r;
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) {
			// The sum runs in double and is rounded to float once, at the store, so this reference
			// carries less rounding error than a product summed in float.
			double s = 0;
			for (int k = 0; k < 4; k++) s += (double)a.m[i * 4 + k] * b.m[k * 4 + j];
			r.m[i * 4 + j] = (float)s;
		}
	return r;
}

// Fills a matrix with multiples of 0.5, exact in float for the whole-number bases used here, so
// tests can compare with ==. With base 1 it starts 1, 0.5, 0, 2.5, 2, 1.5. The sixteen values
// differ from each other and the matrix is not symmetric, so a swapped or transposed element shows
// up.
CMatrix Sample(float base) {
	CMatrix m;
	for (int k = 0; k < 16; k++) m.m[k] = base + (float)k * 0.5f - (float)(k % 3);
	return m;
}

// The tolerance is rel * (1 + |b|): close to absolute near zero and relative for large values.
// With rel 1e-5 an expected 0 allows 1e-5 and an expected 99 allows 1e-3. The reference matrix
// goes second, since it sets the scale.
void ExpectNear(const CMatrix& a, const CMatrix& b, float rel) {
	for (int k = 0; k < 16; k++) EXPECT_NEAR(a.m[k], b.m[k], rel * (1.0f + std::fabs(b.m[k]))) << "element " << k;
}

TEST(Matrices, DefaultPerspectiveNumbers) {
	auto api = std::make_unique<C3DAPIBASE>();
	api->SetProjection();
	EXPECT_NEAR(api->ProjMatrixGL.m[5], 2.0f, 1e-5f);
	EXPECT_NEAR(api->ProjMatrixGL.m[0], 1.5f, 1e-5f);
	// ProjMatrix holds the same scales as ProjMatrixGL with the signs of x and y turned, and its
	// depth term m[10] is turned as well.
	EXPECT_NEAR(api->ProjMatrix.m[5], -2.0f, 1e-5f);
	EXPECT_NEAR(api->ProjMatrix.m[0], -1.5f, 1e-5f);
	const float n = 0.1f, f = 3000.0f;
	EXPECT_FLOAT_EQ(api->ProjMatrixGL.m[10], -(f + n) / (f - n));
	EXPECT_FLOAT_EQ(api->ProjMatrix.m[10], (f + n) / (f - n));
	// The -1 here makes clip w equal to -z, so points in front of the viewer have negative z in
	// the GL convention.
	EXPECT_FLOAT_EQ(api->ProjMatrixGL.m[11], -1.0f);
	EXPECT_FLOAT_EQ(api->ProjMatrixGL.m[14], -2.0f * f * n / (f - n));
	EXPECT_FLOAT_EQ(api->ProjMatrixGL.m[15], 0.0f);
	// ProjMatrix2 must match ProjMatrixGL bit for bit after SetProjection, hence EXPECT_EQ and no
	// tolerance.
	for (int k = 0; k < 16; k++) EXPECT_EQ(api->ProjMatrix2.m[k], api->ProjMatrixGL.m[k]);
}

TEST(Matrices, PerspectiveMatchesGluPerspective) {
	REQUIRE_GL();
	auto api = std::make_unique<C3DAPIBASE>();
	struct Case {
		int w, h;
		float focal, ratio;
	} cases[] = {{1024, 768, 768.0f, 1.0f}, {1280, 720, 960.0f, 1.0f}, {800, 600, 600.0f, 1.25f}};
	for (const Case& c : cases) {
		api->ScreenWidth = c.w;
		api->ScreenHeight = c.h;
		api->Focal = c.focal;
		api->ScreenRatio = c.ratio;
		api->SetProjection();
		// The vertical angle follows from the focal length in pixels: height 768 and focal 768
		// give 2 * atan(0.5), about 53.13 degrees, whose cotangent of the half angle is the 2.0
		// expected in m[5].
		const double fovy = 2.0 * atan((double)c.h / (2.0 * c.focal)) * 180.0 / M_PI;
		glMatrixMode(GL_PROJECTION);
		// gluPerspective multiplies the current matrix instead of replacing it, so identity has to
		// be loaded before each call.
		glLoadIdentity();
		// ScreenRatio stretches the aspect: the third case gives 800 * 1.25 / 600, about 1.667,
		// where the plain screen would give 1.333.
		gluPerspective(fovy, (double)c.w * c.ratio / c.h, 0.1, 3000.0);
		CMatrix glu;
		glGetFloatv(GL_PROJECTION_MATRIX, glu.m);
		glLoadIdentity();
		// GL's column-major array of a column-vector matrix is the row-vector matrix row by row
		ExpectNear(api->ProjMatrixGL, glu, 2e-5f);

		// The angle is in degrees and the aspect is passed directly, so the screen size, Focal and
		// ScreenRatio set above must not influence this result.
		api->SetProjectionFov((float)fovy, 1.6f);
		glLoadIdentity();
		gluPerspective(fovy, 1.6, 0.1, 3000.0);
		glGetFloatv(GL_PROJECTION_MATRIX, glu.m);
		glLoadIdentity();
		ExpectNear(api->ProjMatrixGL, glu, 2e-6f);
	}
	// The loop leaves the projection stack selected; modelview is GL's default mode.
	glMatrixMode(GL_MODELVIEW);
}

TEST(Matrices, SquareAspectOnASurfaceWithM0) {
	REQUIRE_GL();
	auto api = std::make_unique<C3DAPIBASE>();
	api->WidthSecondary[0] = api->HeightSecondary[0] = 64;
	api->SetParams(9, SURFACE_CODE);
	api->SetProjection();
	EXPECT_NEAR(api->ProjMatrixGL.m[0], 1.5f, 1e-5f) << "\"M\" is 1: still wide";
	// Code 8 with value 37 sets "M" to 0. With surface 0 still the target, the projection then
	// takes aspect 1, so m[0] rises from 1.5 to the 2.0 of m[5].
	api->SetParams(8, 37);
	api->SetProjection();
	EXPECT_NEAR(api->ProjMatrixGL.m[0], api->ProjMatrixGL.m[5], 1e-6f);
	EXPECT_NEAR(api->ProjMatrixGL.m[5], 2.0f, 1e-5f);
	api->SetParams(9, SCREEN_CODE);
	api->SetProjection();
	EXPECT_NEAR(api->ProjMatrixGL.m[0], 1.5f, 1e-5f) << "the screen is always wide";
}

TEST(Matrices, ViewWorldReflectionAndViewProj) {
	auto api = std::make_unique<C3DAPIBASE>();
	api->LoadViewMatrix(CMatrix());
	// Loading an identity view exposes the conversion to GL's axes: the y and z columns change
	// sign, x and w stay.
	const float diag[4] = {1, -1, -1, 1};
	for (int i = 0; i < 4; i++) EXPECT_EQ(api->ViewMatrixGL.m[i * 5], diag[i]);

	const CMatrix V = Sample(1.0f);
	api->LoadViewMatrix(V);
	for (int k = 0; k < 16; k++) {
		// These are the elements with k % 4 equal to 1 or 2, the y and z columns in row-vector
		// layout, translation row included (13 and 14).
		const bool negated = k == 1 || k == 2 || k == 5 || k == 6 || k == 9 || k == 10 || k == 13 || k == 14;
		EXPECT_EQ(api->ViewMatrixGL.m[k], negated ? -V.m[k] : V.m[k]) << k;
		EXPECT_EQ(api->ViewMatrix.m[k], V.m[k]);
	}

	api->SetProjection();
	CMatrix vp;
	// The product is built from ViewMatrixGL and ProjMatrix2. LoadProjMatrix below replaces
	// ProjMatrix, and the second call must still return the same product.
	api->CalcViewProj(&vp);
	ExpectNear(vp, Mul(api->ViewMatrixGL, api->ProjMatrix2), 1e-5f);
	api->LoadProjMatrix(Sample(7.0f));
	CMatrix vp2;
	api->CalcViewProj(&vp2);
	EXPECT_TRUE(vp == vp2) << "LoadProjMatrix leaves the view-projection product";
	EXPECT_TRUE(api->ProjMatrix == Sample(7.0f));

	const CMatrix R = Sample(-2.0f), M = Sample(3.0f);
	api->LoadWorldMatrix(M);
	EXPECT_TRUE(api->WorldMatrixGL == M);
	api->LoadReflectionMatrix(R);
	EXPECT_TRUE(api->WorldMatrixGL == M) << "the reflection waits for the next world load";
	api->LoadWorldMatrix(M);
	ExpectNear(api->WorldMatrixGL, Mul(M, R), 1e-5f);
	EXPECT_TRUE(api->WorldMatrix == M);
	// The reflection stays in force after it is loaded, so an identity world gives identity * R,
	// which is R itself.
	api->LoadWorldMatrixId();
	EXPECT_TRUE(api->WorldMatrixGL == R);

	api->LoadMainMatrix2D(R);
	// The 2D pair multiplies the local matrix by the main one and stores the result in both view
	// matrices, without the y and z sign change that LoadViewMatrix applies.
	api->LoadMatrix2D(M);
	ExpectNear(api->ViewMatrix, Mul(M, R), 1e-5f);
	EXPECT_TRUE(api->ViewMatrixGL == api->ViewMatrix);

	float out[16];
	// R is still the current reflection here, yet the output must equal M: this call does not
	// apply it.
	api->LoadModelMatrixGL(M, out);
	for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], M.m[k]);
}

TEST(Matrices, OrthographicAnd2DProjections) {
	auto api = std::make_unique<C3DAPIBASE>();
	api->Near = 1.0f;
	api->Far = 11.0f;
	api->SetOrthoProjection(200.0f, 100.0f);
	// Worked from width 200, height 100, Near 1 and Far 11: -2/200 = -0.01, -2/100 = -0.02, -1/(11
	// - 1) = -0.1 and -Near/(Far - Near) = -0.1. A z of -1 then maps to depth 0 and -11 to depth
	// 1.
	const float want[16] = {-0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, -0.1f, 0, 0, 0, -0.1f, 1};
	for (int k = 0; k < 16; k++) {
		EXPECT_FLOAT_EQ(api->ProjMatrix.m[k], want[k]) << k;
		EXPECT_FLOAT_EQ(api->ProjMatrixGL.m[k], want[k]) << k;
		EXPECT_FLOAT_EQ(api->ProjMatrix2.m[k], want[k]) << k;
	}
	float o[16];
	// The static helper gives positive x and z scales, so here z = 1 maps to 0 and z = 11 to 1.
	C3DAPIBASE::myglOrtho(o, 200.0f, 100.0f, 1.0f, 11.0f);
	EXPECT_FLOAT_EQ(o[0], 0.01f);
	EXPECT_FLOAT_EQ(o[10], 0.1f);
	EXPECT_FLOAT_EQ(o[14], -0.1f);

	// the 2D projection maps the rectangle's top-left pixel to (-1, 1) and its bottom-right to (1, -1)
	const CMatrix before2 = api->ProjMatrix2;
	// A view that is not identity is loaded first, so that the identity check at the end proves
	// SetProjection2D resets it.
	api->LoadViewMatrix(Sample(2.0f));
	api->SetProjection2D(10.0f, 20.0f, 200.0f, 100.0f, 0.0f, 1.0f, 1.0f);
	const CMatrix& Q = api->ProjMatrixGL;
	auto map = [&](float x, float y, float* nx, float* ny) {
		// The mapped points have z = 0, so m[11] adds nothing and w comes from m[15].
		const float w = Q.m[15];
		*nx = (x * Q.m[0] + y * Q.m[4] + Q.m[12]) / w;
		*ny = (x * Q.m[1] + y * Q.m[5] + Q.m[13]) / w;
	};
	float nx, ny;
	map(10.0f, 20.0f, &nx, &ny);
	EXPECT_NEAR(nx, -1.0f, 1e-6f);
	EXPECT_NEAR(ny, 1.0f, 1e-6f);
	map(210.0f, 120.0f, &nx, &ny);
	EXPECT_NEAR(nx, 1.0f, 1e-6f);
	EXPECT_NEAR(ny, -1.0f, 1e-6f);
	EXPECT_FLOAT_EQ(Q.m[11], 1.0f);
	EXPECT_TRUE(api->ProjMatrix == Q);
	EXPECT_TRUE(api->ProjMatrix2 == before2);
	EXPECT_TRUE(api->ViewMatrix == CMatrix() && api->ViewMatrixGL == CMatrix() && api->WorldMatrixGL == CMatrix());

	CMatrix m;
	// The last argument, 2, scales the x and y terms: 2 * 2/100 = 0.04 and 2 * 2/50 = 0.08. At z =
	// 1 clip w is 1 + 1 = 2, so x = 0 gives -2/2 = -1 and x = 100 gives (4 - 2)/2 = 1.
	C3DAPIBASE::OrthoMatrix(&m, 0.0f, 100.0f, 0.0f, 50.0f, 1.0f, 3.0f, 2.0f);
	const float om[16] = {0.04f, 0, 0, 0, 0, 0.08f, 0, 0, 0, 0, 1.0f, 1, -2.0f, -2.0f, -1.0f, 1};
	for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(m.m[k], om[k]) << k;
}

TEST(Matrices, ProjectThenPickIsCollinearWithTheCamera) {
	REQUIRE_GL();
	auto api = std::make_unique<C3DAPIBASE>();
	api->ScreenWidth = 640;
	api->ScreenHeight = 480;
	api->Focal = 480.0f;
	api->SetParams(9, SCREEN_CODE); // viewport matrix for the screen
	api->SetProjection();
	// camera at eye with orthonormal axes as rows: view = inverse of (axes, then eye)
	const float c = std::cos(0.4f), s = std::sin(0.4f);
	const float R[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
	const float eye[3] = {3.0f, -2.0f, -10.0f};
	CMatrix V;
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) V.m[i * 4 + j] = R[j][i];
	// The translation row is minus the eye projected on each axis, which puts the eye at the
	// origin of view space.
	for (int j = 0; j < 3; j++) V.m[12 + j] = -(eye[0] * R[j][0] + eye[1] * R[j][1] + eye[2] * R[j][2]);
	api->LoadViewMatrix(V);
	api->LoadWorldMatrixId();

	// The fixed seed repeats the same points on each run, so a failing index can be reproduced.
	std::mt19937 rng(18);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	for (int i = 0; i < 200; i++) {
		// points in front of the camera (along its third axis) inside the view
		const float depth = 5.0f + 50.0f * (u(rng) + 1.0f);
		float p[3];
		for (int k = 0; k < 3; k++)
			p[k] = eye[k] + R[2][k] * depth + R[0][k] * u(rng) * depth * 0.5f + R[1][k] * u(rng) * depth * 0.4f;
		CVector pv;
		pv.Init(p[0], p[1], p[2]);
		const CVector sc = api->Project(pv);
		// A screen position fixes only a ray, so the picked point need not equal p. The test
		// compares directions as seen from the eye.
		const CVector q = api->PickVecteur(sc.x, sc.y);
		const double a[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
		const double b[3] = {q.x - eye[0], q.y - eye[1], q.z - eye[2]};
		// The length of the cross product over both lengths is the sine of the angle between the
		// rays; the 2e-3 limit is about 0.11 degrees.
		const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
		const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
		const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
		EXPECT_LT(std::sqrt(cx * cx + cy * cy + cz * cz) / (la * lb), 2e-3) << "point " << i;
		const CVector s2 = api->Project2D(pv);
		EXPECT_NEAR(s2.x, sc.x, 0.05f);
		EXPECT_NEAR(s2.y, sc.y, 0.05f);
	}

	// a point behind the viewer still gives numbers
	CVector behind;
	// This point lies about 9.5 units behind the eye, where the perspective divisor has the
	// opposite sign. Only finite results are required, not a meaningful position.
	behind.Init(eye[0] - R[2][0] * 10.0f, eye[1] - R[2][1] * 10.0f, eye[2] - R[2][2] * 10.0f + 0.5f);
	const CVector sb = api->Project(behind);
	EXPECT_TRUE(std::isfinite(sb.x) && std::isfinite(sb.y) && std::isfinite(sb.z));
}

TEST(Matrices, ProjectMapsTheViewCentreToTheScreenCentre) {
	REQUIRE_GL();
	auto api = std::make_unique<C3DAPIBASE>();
	api->SetParams(9, SCREEN_CODE);
	api->SetProjection();
	CVector p;
	// No view or world matrix is loaded, so the point sits on the default view axis; the default
	// 1024 x 768 screen has its centre at 512, 384.
	p.Init(0.0f, 0.0f, 100.0f);
	const CVector s = api->Project(p);
	EXPECT_NEAR(s.x, 512.0f, 0.01f);
	EXPECT_NEAR(s.y, 384.0f, 0.01f);
	// x = 1 at depth 100 is 1.5 / 100 of the half width off centre
	p.Init(1.0f, 0.0f, 100.0f);
	EXPECT_NEAR(api->Project(p).x, 512.0f + 512.0f * 0.015f, 0.02f);
}

} // namespace
