// The renderer's matrices: view, world with reflection, the three forms of the projection, the 2D
// matrices, projection of points to the screen and the picking ray. Matrices are row-major and used with
// row vectors (point x matrix). No globals. Main thread only.

#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"

#include <cmath>
#include <initializer_list>

// (v, 1) or a full 4-vector times M.
static void MulRow(const float v[4], const CMatrix& M, float out[4]) {
	// Row-vector product: out[j] is v against column j, so M.m[12..14] holds the translation. out
	// must not be the same array as v, because out[0] is written before the later columns read
	// v[0].
	for (int j = 0; j < 4; j++) out[j] = v[0] * M.m[j] + v[1] * M.m[4 + j] + v[2] * M.m[8 + j] + v[3] * M.m[12 + j];
}

// With row vectors, column k gives output component k, so negating columns 1 and 2 flips y and z
// after the view transform: a point at view (1, 2, 3) becomes (1, -2, -3) through ViewMatrixGL.
// ViewMatrix keeps the unflipped form, which Project and PickVecteur use.
void C3DAPIBASE::LoadViewMatrix(const CMatrix& V) {
	ViewMatrix = V;
	ViewMatrixGL = V;
	for (int k : {1, 2, 5, 6, 9, 10, 13, 14}) ViewMatrixGL.m[k] = -V.m[k];
}

// The point goes through M first and the reflection second. The product is formed here, so a
// reflection loaded later has no effect until a world matrix is loaded again.
void C3DAPIBASE::LoadWorldMatrix(const CMatrix& M) {
	WorldMatrix = M;
	WorldMatrixGL = M * ReflectionMatrix;
}

void C3DAPIBASE::LoadWorldMatrixId() {
	LoadWorldMatrix(CMatrix());
}

void C3DAPIBASE::LoadReflectionMatrix(const CMatrix& R) {
	ReflectionMatrix = R;
}

// Replaces only the form Project uses; ProjMatrix2 and ProjMatrixGL keep their last values, so
// CalcViewProj and picking do not follow.
void C3DAPIBASE::LoadProjMatrix(const CMatrix& P) {
	ProjMatrix = P;
}

void C3DAPIBASE::LoadModelMatrixGL(const CMatrix& M, float* out) {
	for (int k = 0; k < 16; k++) out[k] = M.m[k];
}

void C3DAPIBASE::LoadMainMatrix2D(const CMatrix& M) {
	MainMatrix2D = M;
}

// Needs MainMatrix2D loaded beforehand. Both view forms receive the same product, without the y
// and z flip of LoadViewMatrix.
void C3DAPIBASE::LoadMatrix2D(const CMatrix& M) {
	const CMatrix T = M * MainMatrix2D;
	ViewMatrix = T;
	ViewMatrixGL = T;
}

void C3DAPIBASE::CalcViewProj(CMatrix* out) {
	*out = ViewMatrixGL * ProjMatrix2;
}

// [SECTION] Perspective

void C3DAPIBASE::InstallPerspective(const float* P) {
	// Two forms keep P as given, for use with the flipped ViewMatrixGL. ProjMatrix gets the
	// negated diagonal to suit the unflipped ViewMatrix: there w is -z, so x/w comes out as
	// P[0]*x/z and y/w as P[5]*y/z.
	for (int k = 0; k < 16; k++) ProjMatrixGL.m[k] = ProjMatrix2.m[k] = ProjMatrix.m[k] = P[k];
	ProjMatrix.m[0] = -P[0];
	ProjMatrix.m[5] = -P[5];
	ProjMatrix.m[10] = -P[10];
}

// The square aspect only for a surface target with "M" present and 0.
static bool WideAspect(C3DAPIBASE* api) {
	if (api->SurfaceActive == -1) return true;
	return api->States.getState("M") != 0;
}

// Perspective of the SetProjection family: elements 0 and 5 through the refined approximate reciprocal.
static void FamilyPerspective(float P[16], float t, float W, float H, float r, bool wide, float n, float f) {
	for (int k = 0; k < 16; k++) P[k] = 0.0f;
	// The near distance cancels out: P[5] is 1/t and the wide P[0] is H/(W*r*t). For 800x600 with
	// r = 1 and t = 1 that gives 0.75 and 1; the other branch gives 1 for both.
	if (wide)
		P[0] = (2.0f * n * H) * RcpNewton(W * r * 2.0f * t * n);
	else
		P[0] = (2.0f * n) * RcpNewton(2.0f * t * n);
	P[5] = (2.0f * n) * RcpNewton(2.0f * t * n);
	// Maps z = -n to -1 and z = -f to 1 after the divide by w = -z; n and f must differ.
	P[10] = -(f + n) / (f - n);
	P[11] = -1.0f;
	P[14] = -2.0f * f * n / (f - n);
}

// The factor 720/(2*pi) turns the half angle in radians into the full angle in degrees: height 600
// with focal 300 gives atan(1), so 90.
static float FovFromFocal(float height, float focal) {
	return atanf(height / (2.0f * focal)) * 720.0f * 0.15915494f;
}

void C3DAPIBASE::SetProjection() {
	SetProjection(ScreenWidth, ScreenHeight);
}

void C3DAPIBASE::SetProjection2() {
	SetProjection(ScreenWidth, ScreenHeight);
}

void C3DAPIBASE::SetProjection2(int w, int h) {
	SetProjection(w, h);
}

void C3DAPIBASE::SetProjection(int w, int h) {
	if (IsPrimarySurface()) {
		RecordedScreen[0] = w;
		RecordedScreen[1] = h;
	}
	const float fov = FovFromFocal((float)h, Focal);
	// Multiplying by pi/360 halves the angle and converts it to radians, so 90 degrees gives t =
	// 1.
	const float t = tanf(fov * 0.008726647f);
	float P[16];
	FamilyPerspective(P, t, (float)w, (float)h, ScreenRatio, WideAspect(this), Near, Far);
	InstallPerspective(P);
}

void C3DAPIBASE::SetProjectionFov(float fov) {
	const float t = tanf(fov * 0.008726647f);
	float P[16];
	FamilyPerspective(P, t, (float)ScreenWidth, (float)ScreenHeight, ScreenRatio, WideAspect(this), Near, Far);
	InstallPerspective(P);
}

// The aspect comes from the caller alone; ScreenRatio and the surface's aspect rule play no part
// here.
void C3DAPIBASE::SetProjectionFov(float fov, float ratio) {
	float P[16];
	glProjPerspective(P, fov, ratio, Near, Far);
	InstallPerspective(P);
}

void C3DAPIBASE::glProjPerspective(float* m, float fov, float aspect, float n, float f) {
	const float t = tanf(fov * 3.14159265f / 360.0f);
	for (int k = 0; k < 16; k++) m[k] = 0.0f;
	m[0] = 1.0f / (aspect * t);
	m[5] = 1.0f / t;
	m[10] = -(f + n) / (f - n);
	m[11] = -1.0f;
	m[14] = -2.0f * f * n / (f - n);
}

// [SECTION] Orthographic and 2D

void C3DAPIBASE::myglOrtho(float* m, float w, float h, float n, float f) {
	for (int k = 0; k < 16; k++) m[k] = 0.0f;
	m[0] = 2.0f / w;
	m[5] = 2.0f / h;
	// Depth runs from 0 at z = n to 1 at z = f, not from -1 to 1.
	m[10] = 1.0f / (f - n);
	m[14] = n / (n - f);
	m[15] = 1.0f;
}

void C3DAPIBASE::SetOrthoProjection(float w, float h) {
	float O[16];
	myglOrtho(O, w, h, Near, Far);
	// Unlike the perspective, all three stored forms take the negated diagonal, so here depth 0
	// lies at z = -n and depth 1 at z = -f.
	O[0] = -O[0];
	O[5] = -O[5];
	O[10] = -O[10];
	for (int k = 0; k < 16; k++) ProjMatrix.m[k] = ProjMatrix2.m[k] = ProjMatrixGL.m[k] = O[k];
}

void C3DAPIBASE::OrthoMatrix(CMatrix* m, float x0, float x1, float y0, float y1, float zn, float zf, float k) {
	m->Id();
	// Together with elements 12 and 13 this maps x0..x1 and y0..y1 to -k..k: with x0 = 0, x1 = 800
	// and k = 1, x = 400 lands on 0.
	m->m[0] = 2.0f * k / (x1 - x0);
	m->m[5] = 2.0f * k / (y1 - y0);
	m->m[12] = (x1 + x0) * k / (x0 - x1);
	m->m[13] = (y1 + y0) * k / (y0 - y1);
	m->m[10] = k / (zf - zn);
	m->m[14] = -zn * k / (zf - zn);
	// With elements 11 and 15 both 1, w is z + 1, so only points at z = 0 keep their coordinates
	// through the divide.
	m->m[11] = 1.0f;
	m->m[15] = 1.0f;
}

void C3DAPIBASE::SetProjection2D(float x, float y, float w, float h, float zn, float zf, float k) {
	CMatrix Q;
	// Maps x..x+w to -k..k, while y..y+h runs from k down to -k, so y grows downwards.
	Q.m[0] = 2.0f * k / w;
	Q.m[5] = -2.0f * k / h;
	Q.m[12] = -(2.0f * x + w) * k / w;
	Q.m[13] = (2.0f * y + h) * k / h;
	Q.m[10] = k / (zf - zn);
	Q.m[14] = -zn * k / (zf - zn);
	Q.m[11] = 1.0f;
	Q.m[15] = 1.0f;
	ProjMatrixGL = Q;
	ProjMatrix = Q;
	// The 2D projection replaces the view and the GL world matrix too, so 3D drawing must load
	// them again afterwards.
	ViewMatrix.Id();
	ViewMatrixGL.Id();
	WorldMatrixGL.Id();
}

// [SECTION] Projection of points and picking

CVector C3DAPIBASE::Project(const CVector& p) {
	// Each stage is divided by its own w before the next, so every matrix starts from a point with
	// w = 1.
	float a[4] = {p.x, p.y, p.z, 1.0f}, b[4];
	MulRow(a, WorldMatrixGL, b);
	for (int k = 0; k < 3; k++) b[k] /= b[3];
	b[3] = 1.0f;
	MulRow(b, ViewMatrix, a);
	for (int k = 0; k < 3; k++) a[k] /= a[3];
	a[3] = 1.0f;
	// A point behind the viewer still divides: callers test the depth themselves.
	MulRow(a, ProjMatrix, b);
	float r = RcpNewton(b[3]);
	for (int k = 0; k < 3; k++) b[k] *= r;
	b[3] = 1.0f;
	MulRow(b, ViewportMatrix, a);
	r = RcpNewton(a[3]);
	CVector out;
	out.Init(a[0] * r, a[1] * r, a[2] * r);
	return out;
}

CVector C3DAPIBASE::Project2D(const CVector& p) {
	float a[4] = {p.x, p.y, p.z, 1.0f}, b[4];
	// The same chain as Project, but with exact divisions throughout and the depth dropped.
	const CMatrix* chain[4] = {&WorldMatrixGL, &ViewMatrix, &ProjMatrix, &ViewportMatrix};
	for (const CMatrix* M : chain) {
		MulRow(a, *M, b);
		for (int k = 0; k < 3; k++) a[k] = b[k] / b[3];
		a[3] = 1.0f;
	}
	CVector out;
	out.Init(a[0], a[1], 0.0f);
	return out;
}

CVector C3DAPIBASE::PickVecteur(float x, float y) {
	return PickVecteur(x, y, ScreenWidth, ScreenHeight);
}

// Undoes the projection for a point at view depth 1, then takes (vx, vy, 1, 1) through the inverse
// view. The translation is included, so the result is a world position on the ray and not a
// direction. The centre pixel, x = w/2, gives nx = 0.
CVector C3DAPIBASE::PickVecteur(float x, float y, int w, int h) {
	CMatrix I;
	I.Inverse4x4(ViewMatrix);
	const float nx = 2.0f * x * RcpNewton((float)w) - 1.0f;
	const float ny = 2.0f * y * RcpNewton((float)h) - 1.0f;
	const float vx = nx * RcpNewton(ProjMatrixGL.m[0]);
	const float vy = ny * RcpNewton(ProjMatrixGL.m[5]);
	CVector out;
	out.Init(vx * I.m[0] + vy * I.m[4] + I.m[8] + I.m[12], vx * I.m[1] + vy * I.m[5] + I.m[9] + I.m[13],
	         vx * I.m[2] + vy * I.m[6] + I.m[10] + I.m[14]);
	return out;
}
