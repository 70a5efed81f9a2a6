// Primitive builders of CObject3D made of rings of vertices: the sphere family, open and flared tubes,
// cylinders, the cone, the arrow, the torus and the bone. The flared tube with three segments draws from the C
// library's rand (whatever its state). No other globals; any thread, on a mesh of its own (rand itself is shared).
#include <cmath>
#include <cstdlib>

#include "mesh/Object3D.h"

static constexpr float TWO_PI = 6.2831855f;
static constexpr float PI_F = 3.1415927f;

static void SinCos(float a, float* s, float* c) {
	sincosf(a, s, c);
}

// Angle of step k of a circle cut into steps of 'inv' turns (inv = 1/n computed once).
static float StepAngle(int k, float inv) {
	return static_cast<float>(k) * TWO_PI * inv;
}

// [SECTION] Sphere family

// asin of z / R as the sphere's v coordinate. Rounding can push |z / R| a hair past 1 at the poles; the
// argument is held inside [-1, 1] so that the pole rings get 0 and 1 and never a NaN.
static float LatitudeV(float z, float invR) {
	float s = z * invR;
	if (s > 1.0f) s = 1.0f;
	if (s < -1.0f) s = -1.0f;
	return asinf(s) * 0.31830987f + 0.5f;
}

// Builds n - 1 rings, the first and last of which collapse onto the poles, so the texture columns
// run all the way there, plus a separate vertex at each pole. n must be at least 3, as the ring
// spacing divides by n - 2.
void CObject3D::OpenSphere2(float R, int n, int mirror) {
	if (n < 3) {
		BuildAlloc(0, 0);
		return;
	}
	const int m = n + 1;
	// n = 4 gives 3 rings of 5 plus 2 poles = 17 vertices, and 16 band triangles plus 8 pole
	// triangles = 24 faces.
	BuildAlloc((n - 1) * (n + 1) + 2, 2 * n * (n - 1));
	const float inv = 1.0f / static_cast<float>(n);
	const float invRing = 1.0f / static_cast<float>(n - 2);
	const float invR = R != 0.0f ? 1.0f / R : 0.0f;
	// A quarter of the angle between columns, added to the odd ones. With an even n the seam
	// column n is unshifted like column 0, so the two meet.
	const float quarter = PI_F / static_cast<float>(2 * n);
	const int H = n / 2;
	const float invH = 1.0f / static_cast<float>(H);
	auto V = [m](int r, int j) { return 2 + r * m + j; };
	for (int r = 0; r <= n - 2; r++) {
		float st, ct;
		SinCos(static_cast<float>(r) * PI_F * invRing, &st, &ct);
		const float rho = R * st, z = -R * ct;
		const float v = LatitudeV(z, invR);
		for (int j = 0; j <= n; j++) {
			float phi = StepAngle(j, inv);
			if (j & 1) phi += quarter;
			float sp, cp;
			SinCos(phi, &sp, &cp);
			CVertex& vx = Vertices[V(r, j)];
			vx.Stok.Init(rho * cp, rho * sp, z);
			float u;
			// Mirrored u climbs to 1 at column H and falls back, so both ends of the seam agree: n
			// = 8 gives 0, 0.25, 0.5, 0.75, 1, 0.75 and so on down to 0.
			if (!mirror) u = static_cast<float>(j) * inv;
			else if (j < H) u = static_cast<float>(j) * invH;
			else u = 1.0f - static_cast<float>(j - H) * invH;
			vx.Map.Init(u, v);
			vx.Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
		}
	}
	Vertices[0].Stok.Init(0.0f, 0.0f, -R);
	Vertices[1].Stok.Init(0.0f, 0.0f, R);
	for (int p = 0; p < 2; p++) {
		Vertices[p].Map.Init(0.0f, 0.0f);
		Vertices[p].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	}
	for (int r = 0; r <= n - 3; r++)
		for (int j = 0; j < n; j++) {
			Faces[2 * (r * n + j)].Init(V(r, j + 1), V(r + 1, j), V(r, j));
			Faces[2 * (r * n + j) + 1].Init(V(r, j + 1), V(r + 1, j + 1), V(r + 1, j));
		}
	// Pole fans start after the 2n(n - 2) band faces: n for vertex 0, then n for vertex 1, with
	// opposite corner order because they are seen from opposite ends.
	for (int j = 0; j < n; j++) {
		Faces[2 * n * (n - 2) + j].Init(0, V(0, j + 1), V(0, j));
		Faces[2 * n * (n - 2) + n + j].Init(1, V(n - 2, j), V(n - 2, j + 1));
	}
	for (int i = 0; i < nFaces; i++) {
		Faces[i].tag = 0;
		Faces[i].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	}
	// Spelled out rather than left to BuildFinish because this sphere takes its normals from
	// CalculateNormals2; the clearing below matches BuildFinish(true).
	SetFaces();
	CalculateNormals2(-1);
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

// Sphere, OpenSphere and OpenSphereTri: rings strictly between the poles, grey ramp from -z to +z.
// kind 0: Sphere (ring length n, outward); 1: OpenSphere; 2: OpenSphereTri (both ring length n + 1, inward).
static void RingSphere(CObject3D* o, float R, int n, int kind) {
	// Kind 0 joins its seam by wrapping j, so the last column reuses the first vertices. The other
	// kinds keep an extra column at the same place, which can carry texture coordinate 1 next to
	// 0.
	const int m = kind == 0 ? n : n + 1;
	const float inv = 1.0f / static_cast<float>(n);
	const float invR = R != 0.0f ? 1.0f / R : 0.0f;
	auto V = [m, n, kind](int r, int j) { return 2 + r * m + (kind == 0 ? j % n : j); };
	for (int r = 0; r <= n - 2; r++) {
		float st, ct;
		// r + 1 keeps the rings off the poles: n = 4 puts them at 45, 90 and 135 degrees from -z.
		SinCos(static_cast<float>(r + 1) * PI_F * inv, &st, &ct);
		const float rho = R * st, z = -R * ct;
		// Height from 0 at -R to 1 at +R, or 0.5 for a zero radius. The grey is its cube, which
		// darkens the middle: the equator gets 0.125.
		const float q = z * 0.5f * invR + 0.5f;
		const float q3 = q * q * q;
		for (int j = 0; j < m; j++) {
			float jj = static_cast<float>(j);
			if (kind == 2 && (r & 1)) jj += 0.5f;
			float sp, cp;
			SinCos(jj * TWO_PI * inv, &sp, &cp);
			CVertex& vx = o->Vertices[2 + r * m + j];
			vx.Stok.Init(rho * cp, rho * sp, z);
			vx.Map.Init(q, kind != 0 && j == n ? 1.0f : static_cast<float>(j) * inv);
			vx.Diffuse.Init(q3, q3, q3, 1.0f);
		}
	}
	o->Vertices[0].Stok.Init(0.0f, 0.0f, -R);
	o->Vertices[0].Map.Init(-1.5f, 0.0f);
	o->Vertices[0].Diffuse.Init(0.0f, 0.0f, 0.0f, 1.0f);
	o->Vertices[1].Stok.Init(0.0f, 0.0f, R);
	o->Vertices[1].Map.Init(2.5f, 0.0f);
	o->Vertices[1].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	CFace* F = o->Faces;
	for (int r = 0; r <= n - 3; r++)
		for (int j = 0; j < n; j++) {
			CFace& a = F[2 * (r * n + j)];
			CFace& b = F[2 * (r * n + j) + 1];
			// Kind 0 and the others use opposite corner order. In kind 2 the cut diagonal
			// alternates with the half-column shift: above an odd ring, vertex j + 1 of the next
			// ring lies between j and j + 1 of this one; above an even ring it is vertex j.
			if (kind == 0) {
				a.Init(V(r, j + 1), V(r, j), V(r + 1, j));
				b.Init(V(r, j + 1), V(r + 1, j), V(r + 1, j + 1));
			} else if (kind == 2 && (r & 1)) {
				a.Init(V(r, j), V(r, j + 1), V(r + 1, j + 1));
				b.Init(V(r, j), V(r + 1, j + 1), V(r + 1, j));
			} else {
				a.Init(V(r, j + 1), V(r + 1, j), V(r, j));
				b.Init(V(r, j + 1), V(r + 1, j + 1), V(r + 1, j));
			}
		}
	for (int j = 0; j < n; j++) {
		if (kind == 0) {
			F[2 * n * (n - 2) + j].Init(0, V(0, j), V(0, j + 1));
			F[2 * n * (n - 2) + n + j].Init(1, V(n - 2, j + 1), V(n - 2, j));
		} else {
			F[2 * n * (n - 2) + j].Init(0, V(0, j + 1), V(0, j));
			F[2 * n * (n - 2) + n + j].Init(1, V(n - 2, j), V(n - 2, j + 1));
		}
	}
	for (int i = 0; i < o->nFaces; i++) {
		F[i].tag = 0;
		F[i].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	}
}

void CObject3D::Sphere(float R, int n) {
	if (n < 2) {
		BuildAlloc(0, 0);
		return;
	}
	// n = 2 is the smallest: one ring of 2 vertices between the poles, no bands, 4 faces. n = 8
	// gives 7 rings of 8 plus 2 = 58 vertices and 112 faces.
	BuildAlloc((n - 1) * n + 2, 2 * n * (n - 1));
	RingSphere(this, R, n, 0);
	BuildFinish(true);
}

void CObject3D::OpenSphere(float R, int n) {
	if (n < 2) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc((n - 1) * (n + 1) + 2, 2 * n * (n - 1));
	RingSphere(this, R, n, 1);
	BuildFinish(true);
}

void CObject3D::OpenSphereTri(float R, int n) {
	if (n < 2) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc((n - 1) * (n + 1) + 2, 2 * n * (n - 1));
	RingSphere(this, R, n, 2);
	BuildFinish(true);
}

// [SECTION] Tubes around z

// Two rings of n + 1 (the last a copy of the first), faces between them.
static void Tube3(CObject3D* o, float h, float r1, float r2, int n) {
	const float inv = 1.0f / static_cast<float>(n);
	for (int k = 0; k < n; k++) {
		float s, c;
		SinCos(StepAngle(k, inv), &s, &c);
		o->Vertices[k].Stok.Init(c * r1, s * r1, h * 0.5f);
		o->Vertices[k].Map.Init(static_cast<float>(k) * inv, 0.0f);
		o->Vertices[n + 1 + k].Stok.Init(c * r2, s * r2, -h * 0.5f);
		o->Vertices[n + 1 + k].Map.Init(static_cast<float>(k) * inv, 1.0f);
	}
	o->Vertices[n] = o->Vertices[0];
	o->Vertices[2 * n + 1] = o->Vertices[n + 1];
	for (int k = 0; k < n; k++) o->Carre(2 * k, k, k + 1, n + 2 + k, n + 1 + k);
}

void CObject3D::Cylindre3(float h, float r1, float r2, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(2 * (n + 1), 2 * n);
	Tube3(this, h, r1, r2, n);
	BuildFinish(true);
}

// Leaves out BuildFinish: SetFaces and the normals are up to the caller.
void CObject3D::Cylindre3void(float h, float r1, float r2, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(2 * (n + 1), 2 * n);
	Tube3(this, h, r1, r2, n);
}

// Four rings flaring toward -z; three segments give the last ring a random radius per vertex.
static void Horn(CObject3D* o, float L, float r1, float r2, int n) {
	const float inv = 1.0f / static_cast<float>(n);
	// r1 = 1, r2 = 3 gives radii 1, 1.6, 2 and 4.5. v below is the distance from the +z end as a
	// share of L.
	const float rho[4] = {r1, 0.3f * r2 + 0.7f * r1, (r1 + r2) * 0.5f, 1.5f * r2};
	const float z[4] = {0.5f * L, -0.100000024f * L, -0.3f * L, -0.5f * L};
	const float v[4] = {0.0f, 0.6f, 0.8f, 1.0f};
	for (int j = 0; j < 4; j++) {
		const int base = j * (n + 1);
		for (int k = 0; k < n; k++) {
			float rr = rho[j];
			// drawn in vertex order so that a seeded generator gives the same flare every time
			if (j == 3 && n == 3) rr = (1.0f + static_cast<float>(std::rand() % 15) * 0.033333335f) * r2;
			float s, c;
			SinCos(StepAngle(k, inv), &s, &c);
			o->Vertices[base + k].Stok.Init(c * rr, s * rr, z[j]);
			o->Vertices[base + k].Map.Init(static_cast<float>(k) * inv, v[j]);
		}
		o->Vertices[base + n] = o->Vertices[base];
	}
	for (int b = 0; b < 3; b++) {
		const int B = b * (n + 1), B2 = B + n + 1;
		for (int k = 0; k < n; k++) o->Carre(2 * (b * n + k), B + k, B + k + 1, B2 + k + 1, B2 + k);
	}
}

void CObject3D::CorDeChasse(float L, float r1, float r2, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(4 * (n + 1), 6 * n);
	Horn(this, L, r1, r2, n);
	BuildFinish(true);
}

void CObject3D::CorDeChassevoid(float L, float r1, float r2, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(4 * (n + 1), 6 * n);
	Horn(this, L, r1, r2, n);
}

// [SECTION] Cylinders and cone

void CObject3D::Cylindre(float h, float r, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	// Two centres, then four rings of n + 1: top cap, top of side, bottom of side, bottom cap,
	// starting at 2, n + 3, 2n + 4 and 3n + 5. For n = 8 that is 2, 11, 20 and 29, 38 vertices in
	// total. The separate rings keep the rims sharp.
	BuildAlloc(4 * n + 6, 4 * n);
	const float inv = 1.0f / static_cast<float>(n);
	const float zt = h * 0.5f, zb = -h * 0.5f;
	Vertices[0].Stok.Init(0.0f, 0.0f, zt);
	Vertices[1].Stok.Init(0.0f, 0.0f, zb);
	Vertices[0].Map.Init(0.5f, 0.5f);
	Vertices[1].Map.Init(0.5f, 0.5f);
	for (int k = 0; k <= n; k++) {
		float s, c;
		SinCos(StepAngle(k, inv), &s, &c);
		const float u = static_cast<float>(k) * inv;
		Vertices[2 + k].Stok.Init(c * r, s * r, zt);
		Vertices[2 + k].Map.Init(0.5f + 0.5f * c, 0.5f + 0.5f * s);
		Vertices[n + 3 + k].Stok.Init(c * r, s * r, zt);
		Vertices[n + 3 + k].Map.Init(u, 0.0f);
		Vertices[2 * n + 4 + k].Stok.Init(c * r, s * r, zb);
		Vertices[2 * n + 4 + k].Map.Init(u, 1.0f);
		Vertices[3 * n + 5 + k].Stok.Init(c * r, s * r, zb);
		Vertices[3 * n + 5 + k].Map.Init(0.5f + 0.5f * c, 0.5f + 0.5f * s);
	}
	for (int k = 0; k < n; k++) {
		const int k2 = k == n - 1 ? 0 : k + 1;
		Triangle(k, 0, 2 + k2, 2 + k);
		Triangle(n + k, 1, 3 * n + 5 + k, 3 * n + 5 + k2);
		Carre(2 * n + 2 * k, n + 3 + k, n + 4 + k, 2 * n + 5 + k, 2 * n + 4 + k);
	}
	BuildFinish(true);
}

// Side quads of Cylindre2 and Cylindre2pair from vertex 'first' on, four vertices per segment.
static void OpenSideQuads(CObject3D* o, float h, float r, int n, int first) {
	// Each segment has four vertices of its own, so the sides look faceted, and u runs 0..1 per
	// segment. Faces go to slots 0 to 2n - 1 whatever 'first' is, so caps must start at 2n.
	const float inv = 1.0f / static_cast<float>(n);
	const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int k = 0; k < n; k++) {
		float s0, c0, s1, c1;
		SinCos(StepAngle(k, inv), &s0, &c0);
		SinCos(StepAngle(k + 1, inv), &s1, &c1);
		CVertex* v = &o->Vertices[first + 4 * k];
		v[0].Stok.Init(c0 * r, h / 2, s0 * r);
		v[1].Stok.Init(c1 * r, h / 2, s1 * r);
		v[2].Stok.Init(c1 * r, -h / 2, s1 * r);
		v[3].Stok.Init(c0 * r, -h / 2, s0 * r);
		for (int q = 0; q < 4; q++) v[q].Map.Init(uv[q][0], uv[q][1]);
		const int b = first + 4 * k;
		o->Faces[2 * k].Init(b, b + 1, b + 2);
		o->Faces[2 * k + 1].Init(b, b + 2, b + 3);
	}
}

// Cap rings of Cylindre2 and Cylindre2pair: ring at +h/2 from 'top', ring at -h/2 from 'bottom'.
static void CapRings(CObject3D* o, float h, float r, int n, int top, int bottom) {
	const float inv = 1.0f / static_cast<float>(n);
	for (int k = 0; k < n; k++) {
		float s, c;
		SinCos(StepAngle(k, inv), &s, &c);
		o->Vertices[top + k].Stok.Init(c * r, h / 2, s * r);
		o->Vertices[bottom + k].Stok.Init(c * r, -h / 2, s * r);
		o->Vertices[top + k].Map.Init(0.5f + 0.5f * c, 0.5f + 0.5f * s);
		o->Vertices[bottom + k].Map.Init(0.5f + 0.5f * c, 0.5f + 0.5f * s);
	}
}

void CObject3D::Cylindre2(float h, float r, int n) {
	if (n < 2) {
		BuildAlloc(0, 0);
		return;
	}
	// Caps are fans from their first rim vertex, n - 2 triangles each, hence 2n + 2(n - 2) = 4n -
	// 4 faces. With n = 6 the sides take 0 to 11, the top 12 to 15 and the bottom 16 to 19.
	BuildAlloc(6 * n, 4 * n - 4);
	OpenSideQuads(this, h, r, n, 0);
	CapRings(this, h, r, n, 4 * n, 5 * n);
	for (int j = 0; j <= n - 3; j++) {
		Faces[2 * n + j].Init(4 * n, 4 * n + 2 + j, 4 * n + 1 + j);
		Faces[3 * n - 2 + j].Init(5 * n, 5 * n + 1 + j, 5 * n + 2 + j);
	}
	BuildFinish(true);
}

void CObject3D::Cylindre2pair(float h, float r, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	// Unlike Cylindre2, the caps fan from centre vertices 0 and 1, n triangles each, and top and
	// bottom alternate in the face list from 2n on. The centres push the side vertices to 2 and
	// the rings to 4n + 2 and 5n + 2.
	BuildAlloc(6 * n + 2, 4 * n);
	Vertices[0].Stok.Init(0.0f, h / 2, 0.0f);
	Vertices[1].Stok.Init(0.0f, -h / 2, 0.0f);
	OpenSideQuads(this, h, r, n, 2);
	CapRings(this, h, r, n, 4 * n + 2, 5 * n + 2);
	for (int k = 0; k < n; k++) {
		const int k2 = (k + 1) % n;
		Faces[2 * n + 2 * k].Init(0, 4 * n + 2 + k2, 4 * n + 2 + k);
		Faces[2 * n + 2 * k + 1].Init(1, 5 * n + 2 + k, 5 * n + 2 + k2);
	}
	BuildFinish(true);
	InvertYMap();
	InvertXMap();
}

void CObject3D::Cone(float h, float r, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	// Tip at -h/2 on y, base at +h/2. The base circle is stored twice, once for the slope and once
	// for the cap, so the rim stays sharp while the slope is smoothed around.
	BuildAlloc(2 * n + 2, 2 * n);
	const float inv = 1.0f / static_cast<float>(n);
	Vertices[0].Stok.Init(0.0f, -h / 2, 0.0f);
	Vertices[1].Stok.Init(0.0f, h / 2, 0.0f);
	for (int k = 0; k < n; k++) {
		float s, c;
		SinCos(StepAngle(k, inv), &s, &c);
		Vertices[2 + k].Stok.Init(c * r, h / 2, s * r);
		Vertices[n + 2 + k].Stok.Init(c * r, h / 2, s * r);
	}
	for (int k = 0; k < n; k++) {
		const int k2 = (k + 1) % n;
		Triangle(k, 0, 2 + k2, 2 + k);
		Triangle(n + k, 1, n + 2 + k, n + 2 + k2);
	}
	BuildFinish(true);
}

// [SECTION] Arrow, torus and bone

void CObject3D::Arrow(float L, float r, int n) {
	if (n < 2) {
		BuildAlloc(0, 0);
		return;
	}
	// Vertex 0 is the tip; rings 0 and 1 coincide at z = 0, ring 2 ends the shaft at 0.8 L and
	// ring 3 is the head's rim at twice the radius. Faces: n for the head, 6n for three bands and
	// n - 2 for the tail fan, so n must be at least 2.
	BuildAlloc(4 * n + 1, 8 * n - 2);
	const float inv = 1.0f / static_cast<float>(n);
	auto a = [n](int q, int k) { return 1 + q * n + (k % n); };
	Vertices[0].Stok.Init(0.0f, 0.0f, L);
	Vertices[0].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
	for (int k = 0; k < n; k++) {
		float s, c;
		SinCos(StepAngle(k, inv), &s, &c);
		Vertices[a(0, k)].Stok.Init(c * r, s * r, 0.0f);
		Vertices[a(1, k)].Stok.Init(c * r, s * r, 0.0f);
		Vertices[a(2, k)].Stok.Init(c * r, s * r, 0.8f * L);
		Vertices[a(3, k)].Stok.Init(2 * r * c, 2 * r * s, 0.8f * L);
		for (int q = 0; q < 3; q++) {
			Vertices[a(q, k)].Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
			Vertices[a(q, k)].Map.Init(0.0f, k == 0 ? 1.0f : 0.0f);
		}
		Vertices[a(3, k)].Diffuse.Init(0.75f, 0.75f, 0.75f, 1.0f);
		Vertices[a(3, k)].Map.Init(1.0f, k == 0 ? 1.0f : 0.0f);
	}
	for (int k = 0; k < n; k++) {
		Faces[k].Init(a(3, k), 0, a(3, k + 1));
		Faces[n + 2 * k].Init(a(0, k), a(1, k), a(1, k + 1));
		Faces[n + 2 * k + 1].Init(a(0, k), a(1, k + 1), a(0, k + 1));
		Faces[3 * n + 2 * k].Init(a(1, k), a(2, k), a(2, k + 1));
		Faces[3 * n + 2 * k + 1].Init(a(1, k), a(2, k + 1), a(1, k + 1));
		Faces[5 * n + 2 * k].Init(a(2, k), a(3, k), a(3, k + 1));
		Faces[5 * n + 2 * k + 1].Init(a(2, k), a(3, k + 1), a(2, k + 1));
	}
	// Closes the tail with a fan from ring 0's first vertex; n = 6 gives 4 triangles in slots 42
	// to 45, the last of 46.
	for (int i = 0; i + 3 <= n; i++) Faces[7 * n + i].Init(a(0, 0), a(0, i + 1), a(0, i + 2));
	for (int i = 0; i < nFaces; i++) {
		Faces[i].tag = 0;
		Faces[i].nT = 0;
		Faces[i].nL = 0;
		Faces[i].sel = 0;
	}
	BuildFinish(false);
}

void CObject3D::Tore(float R, float r, int n) {
	// Integer division: n = 8 gives M = 12 sections of 8 vertices, so 96 vertices and 192 faces.
	const int M = (3 * n) / 2;
	if (n < 1 || M < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(M * n, 2 * M * n);
	const float invM = 1.0f / static_cast<float>(M), inv = 1.0f / static_cast<float>(n);
	for (int i = 0; i < M; i++) {
		float sa, ca;
		SinCos(StepAngle(i, invM), &sa, &ca);
		for (int j = 0; j < n; j++) {
			float sb, cb;
			SinCos(StepAngle(j, inv), &sb, &cb);
			const float rho = r * cb + R;
			CVertex& v = Vertices[i * n + j];
			v.Stok.Init(rho * ca, r * sb, rho * sa);
			v.Map.Init(static_cast<float>(i) * invM, static_cast<float>(j) * inv);
			v.Diffuse.Init(1.0f, 1.0f, 1.0f, 1.0f);
		}
	}
	for (int i = 0; i < M; i++) {
		const int i2 = (i + 1) % M;
		for (int j = 0; j < n; j++) {
			const int j2 = (j + 1) % n;
			// Both directions wrap by modulo, so no vertex is doubled at the seams and the normals
			// stay smooth across them.
			Carre(2 * (i * n + j), i * n + j, i * n + j2, i2 * n + j2, i2 * n + j);
		}
	}
	BuildFinish(true);
}

void CObject3D::Bone(float L) {
	// A double pyramid: tips at z = -L and +L on a square of side L in the z = 0 plane.
	BuildAlloc(6, 8);
	Vertices[0].Stok.Init(0.0f, 0.0f, -L);
	Vertices[1].Stok.Init(0.0f, 0.0f, L);
	Vertices[2].Stok.Init(-L / 2, -L / 2, 0.0f);
	Vertices[3].Stok.Init(L / 2, -L / 2, 0.0f);
	Vertices[4].Stok.Init(L / 2, L / 2, 0.0f);
	Vertices[5].Stok.Init(-L / 2, L / 2, 0.0f);
	// The second four triangles run round the square the other way, so both halves face the same
	// side, in or out.
	const int f[8][3] = {{0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 2}, {1, 2, 5}, {1, 3, 2}, {1, 4, 3}, {1, 5, 4}};
	for (int i = 0; i < 8; i++) Triangle(i, f[i][0], f[i][1], f[i][2]);
	BuildFinish(true);
}
