// Primitive builders of CObject3D: the face writers, boxes, the prism and the flat shapes, with the allocation
// and finishing steps every builder shares. Reads SMALLF through the normals; writes no globals. Any thread, on
// a mesh of its own (the light-map workers build boxes side by side).
#include <cstring>

#include "mesh/Object3D.h"

// [SECTION] Shared steps

// Fresh, value-initialised arrays named "OBJ". A mesh that still holds arrays is released first so that a
// second build does not leak the first.
void CObject3D::BuildAlloc(int nv, int nf) {
	if (Vertices || Faces || nKeys > 0) Free();
	Init(nv, nf);
	Status = 0;
	std::memcpy(Name, "OBJ", 4);
}

// Pointers, smoothed normals and, when asked, the clearing of the scratch and index fields.
void CObject3D::BuildFinish(bool clear) {
	SetFaces();
	CalculateNormals(-1);
	if (!clear) return;
	for (int i = 0; i < nVertices; i++) Vertices[i].tag = 0;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.tag = 0;
		f.nT = 0;
		f.nT2 = 0;
		f.sel = 0;
		f.nL = 0;
		f.nL2 = 0;
		f.tag2 = 0;
	}
}

// A quad is cut along the diagonal from corner 0 to corner 2. The first triangle takes corners 0,
// 1, 2 and the second 0, 2, 3, so both halves continue one 0..1 square.
static void UnitSquare(CFace& f, bool second) {
	f.Map[0].Init(0.0f, 0.0f);
	if (!second) {
		f.Map[1].Init(1.0f, 0.0f);
		f.Map[2].Init(1.0f, 1.0f);
	} else {
		f.Map[1].Init(1.0f, 1.0f);
		f.Map[2].Init(0.0f, 1.0f);
	}
}

// [SECTION] Face writers

void CObject3D::Carre(int nf, int i0, int i1, int i2, int i3) {
	// Fills slots nf and nf + 1, so callers step by two. The texture square goes into the faces,
	// leaving the vertices' Map alone.
	Faces[nf].Init(i0, i1, i2);
	Faces[nf].tag = 0;
	UnitSquare(Faces[nf], false);
	Faces[nf + 1].Init(i0, i2, i3);
	Faces[nf + 1].tag = 0;
	UnitSquare(Faces[nf + 1], true);
}

// Here the square goes into the vertices instead, so a vertex shared by two quads keeps the
// coordinates of the last one written.
void CObject3D::Carre2(int nf, int i0, int i1, int i2, int i3) {
	Faces[nf].Init(i0, i1, i2);
	Faces[nf].tag = 0;
	Faces[nf + 1].Init(i0, i2, i3);
	Faces[nf + 1].tag = 0;
	Vertices[i0].Map.Init(0.0f, 0.0f);
	Vertices[i1].Map.Init(1.0f, 0.0f);
	Vertices[i2].Map.Init(1.0f, 1.0f);
	Vertices[i3].Map.Init(0.0f, 1.0f);
}

void CObject3D::Carrei(int nf, int i0, int i1, int i2, int i3) {
	Carre(nf, i3, i2, i1, i0);
}

void CObject3D::Triangle(int nf, int i0, int i1, int i2) {
	Faces[nf].Init(i0, i1, i2);
	Faces[nf].tag = 0;
}

// [SECTION] Boxes

void CObject3D::CubeWorld(float x1, float y1, float z1, float x2, float y2, float z2) {
	// Eight corners are shared by three sides each, so the smoothed normals run across the edges;
	// Cube2 is the builder with corners per side. Indices 0 to 3 lie at z2, 4 to 7 at z1.
	BuildAlloc(8, 12);
	const float p[8][3] = {{x1, y2, z2}, {x2, y2, z2}, {x2, y1, z2}, {x1, y1, z2}, {x1, y2, z1}, {x2, y2, z1},
		{x2, y1, z1}, {x1, y1, z1}};
	const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int i = 0; i < 8; i++) {
		Vertices[i].Stok.Init(p[i][0], p[i][1], p[i][2]);
		Vertices[i].Map.Init(uv[i & 3][0], uv[i & 3][1]);
	}
	// Sides in order: z2, y1, x1, y2, x2, z1. With x1 < x2, y1 < y2 and z1 < z2, each is wound so
	// that (i1 - i0) x (i2 - i0) points into the box; a changed corner order must keep that.
	Carre(0, 0, 1, 2, 3);
	Carre(2, 3, 2, 6, 7);
	Carre(4, 0, 3, 7, 4);
	Carre(6, 1, 0, 4, 5);
	Carre(8, 2, 1, 5, 6);
	Carre(10, 4, 7, 6, 5);
	BuildFinish(true);
}

void CObject3D::Cube(float sx, float sy, float sz) {
	const float hx = sx * 0.5f, hy = sy * 0.5f, hz = sz * 0.5f;
	CubeWorld(-hx, -hy, -hz, hx, hy, hz);
}

// Signs of the four corners of each side of Cube2 and Cube2i.
static const signed char kCube2Signs[6][4][3] = {
	{{+1, -1, -1}, {-1, -1, -1}, {-1, -1, +1}, {+1, -1, +1}},
	{{-1, +1, -1}, {+1, +1, -1}, {+1, +1, +1}, {-1, +1, +1}},
	{{+1, -1, -1}, {+1, -1, +1}, {+1, +1, +1}, {+1, +1, -1}},
	{{+1, -1, +1}, {-1, -1, +1}, {-1, +1, +1}, {+1, +1, +1}},
	{{-1, -1, +1}, {-1, -1, -1}, {-1, +1, -1}, {-1, +1, +1}},
	{{-1, -1, -1}, {+1, -1, -1}, {+1, +1, -1}, {-1, +1, -1}},
};

// Side s owns vertices 4s to 4s + 3, so no normal is shared between sides and the edges stay
// sharp. Side 2, corner 1 is vertex 9 at (+sx/2, -sy/2, +sz/2).
static void Cube2Vertices(CObject3D* o, float sx, float sy, float sz) {
	const float h[3] = {sx * 0.5f, sy * 0.5f, sz * 0.5f};
	const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int s = 0; s < 6; s++)
		for (int k = 0; k < 4; k++) {
			const signed char* g = kCube2Signs[s][k];
			CVertex& v = o->Vertices[4 * s + k];
			v.Stok.Init(g[0] > 0 ? h[0] : -h[0], g[1] > 0 ? h[1] : -h[1], g[2] > 0 ? h[2] : -h[2]);
			v.Map.Init(uv[k][0], uv[k][1]);
		}
}

void CObject3D::Cube2(float sx, float sy, float sz) {
	BuildAlloc(24, 12);
	Cube2Vertices(this, sx, sy, sz);
	for (int s = 0; s < 6; s++) Carre(2 * s, 4 * s, 4 * s + 1, 4 * s + 2, 4 * s + 3);
	BuildFinish(true);
}

// Same vertices as Cube2 with each side's corner order reversed, so the sides face the other way.
void CObject3D::Cube2i(float sx, float sy, float sz) {
	BuildAlloc(24, 12);
	Cube2Vertices(this, sx, sy, sz);
	for (int s = 0; s < 6; s++) Carre(2 * s, 4 * s + 3, 4 * s + 2, 4 * s + 1, 4 * s);
	BuildFinish(true);
	InvertXMap();
}

// [SECTION] Prism

void CObject3D::Prism(float r, float h) {
	// Vertices 0 to 2 are the bottom cap, 3 to 5 the bottom of the sides, 6 to 8 the top of the
	// sides, 9 to 11 the top cap. The caps thus keep flat normals, while neighbouring sides share
	// corners and are smoothed.
	BuildAlloc(12, 8);
	// Corners at 0, 120 and 240 degrees as the single-precision cosines and sines give them.
	const float cx[3] = {r, -0.50000006f * r, -0.4999999f * r};
	const float cz[3] = {0.0f, 0.8660254f * r, -0.86602545f * r};
	const float u[3] = {0.0f, 0.33333334f, 0.6666667f};
	const float y0 = -h / 2, y1 = h / 2;
	for (int k = 0; k < 3; k++) {
		Vertices[k].Stok.Init(cx[k], y0, cz[k]);
		Vertices[3 + k].Stok.Init(cx[k], y0, cz[k]);
		Vertices[6 + k].Stok.Init(cx[k], y1, cz[k]);
		Vertices[9 + k].Stok.Init(cx[k], y1, cz[k]);
		Vertices[k].Map.Init(u[k], 0.0f);
		Vertices[3 + k].Map.Init(u[k], 0.0f);
		Vertices[6 + k].Map.Init(u[k], 1.0f);
		Vertices[9 + k].Map.Init(u[k], 1.0f);
	}
	Triangle(0, 0, 1, 2);
	Triangle(1, 9, 11, 10);
	Carre(2, 6, 7, 4, 3);
	Carre(4, 7, 8, 5, 4);
	Carre(6, 8, 6, 3, 5);
	BuildFinish(true);
}

// [SECTION] Flat shapes

void CObject3D::Grid(float sx, float sz, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	const int row = n + 1;
	BuildAlloc(row * row, 2 * n * n);
	const float inv = 1.0f / static_cast<float>(n);
	for (int j = 0; j <= n; j++)
		for (int i = 0; i <= n; i++) {
			CVertex& v = Vertices[j * row + i];
			v.Stok.Init(static_cast<float>(i) * sx * inv - sx * 0.5f, 0.0f, static_cast<float>(j) * sz * inv - sz * 0.5f);
			v.Map.Init(static_cast<float>(i) * inv, static_cast<float>(j) * inv);
		}
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			// b is the cell's first corner and t the one a row further on. With n = 2, cell j = 1,
			// i = 0 has b = 3, t = 6 and fills faces 4 and 5 with corners 3, 4, 7, 6.
			const int b = j * row + i, t = b + n + 1;
			Carre(2 * (j * n + i), b, b + 1, t + 1, t);
		}
	BuildFinish(true);
}

// s is half the side. The vertices' coordinates span -10 to 10, twenty texture repeats when
// wrapping, while Carre gives the faces one 0..1 square.
void CObject3D::Plane(float s) {
	BuildAlloc(4, 2);
	Vertices[0].Stok.Init(-s, 0.0f, -s);
	Vertices[1].Stok.Init(s, 0.0f, -s);
	Vertices[2].Stok.Init(s, 0.0f, s);
	Vertices[3].Stok.Init(-s, 0.0f, s);
	Vertices[0].Map.Init(-10.0f, -10.0f);
	Vertices[1].Map.Init(10.0f, -10.0f);
	Vertices[2].Map.Init(10.0f, 10.0f);
	Vertices[3].Map.Init(-10.0f, 10.0f);
	Carre(0, 3, 2, 1, 0);
	BuildFinish(false);
}

void CObject3D::EquiTriangle(float r) {
	BuildAlloc(3, 1);
	Vertices[0].Stok.Init(-4.371139e-08f * r, 0.0f, r);
	Vertices[1].Stok.Init(-0.8660253f * r, 0.0f, -0.5000002f * r);
	Vertices[2].Stok.Init(0.8660254f * r, 0.0f, -0.5f * r);
	Vertices[0].Map.Init(0.49999997f, 1.0f);
	Vertices[1].Map.Init(0.066987365f, 0.24999991f);
	Vertices[2].Map.Init(0.9330127f, 0.25f);
	Triangle(0, 0, 1, 2);
	BuildFinish(false);
}

void CObject3D::Quad(CVector Q0, CVector Q1, CVector Q2, CVector Q3) {
	BuildAlloc(4, 2);
	std::memcpy(Name, "QUAD", 5);
	// Splits the quad into a place and a shape: Stok is relative to the corners' mean, Coo holds
	// that mean and Rot is zero, so Coo plus Stok gives the corners back. Calc is set to the
	// corners as given.
	CVector G;
	G.Init((Q0.x + Q1.x + Q2.x + Q3.x) * 0.25f, (Q0.y + Q1.y + Q2.y + Q3.y) * 0.25f,
		(Q0.z + Q1.z + Q2.z + Q3.z) * 0.25f);
	const CVector q[4] = {Q0, Q1, Q2, Q3};
	const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int i = 0; i < 4; i++) {
		CVertex& v = Vertices[i];
		v.Stok = q[i] - G;
		v.Calc = q[i];
		v.Map.Init(uv[i][0], uv[i][1]);
		v.Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	}
	Carre(0, 0, 1, 2, 3);
	BuildFinish(true);
	Coo = G;
	Rot.Init(0.0f, 0.0f, 0.0f);
}
