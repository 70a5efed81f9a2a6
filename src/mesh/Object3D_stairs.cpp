// CObject3D stairs and tunnels: closed flights of steps, straight or winding about the y axis (Escalier, and
// Escalier2 whose side walls and underside run as continuous strips), and tunnel blocks with a floor, two walls
// and a half-round vault (Tunnel, and Tunnel2 with a fan at each end).
// Reads no globals. Any thread, on a mesh the caller owns.
#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/Object3D.h"

namespace {

constexpr float DEGREES = 0.017453294f;
constexpr float HALF_TURN = 3.1415927f;

// Corners of the step boundaries and the two levels of each.
struct Flight {
	float run, thickness, width, h, radius, theta;
	int steps;
	bool winding;
	// outer (A) or inner (B) corner of boundary k at height y
	CVector Corner(bool outer, int k, float y) const {
		CVector p;
		if (winding) {
			const float r = outer ? radius + width * 0.5f : radius - width * 0.5f;
			p.Init(std::sin(static_cast<float>(k) * theta) * r, y, std::cos(static_cast<float>(k) * theta) * r);
		} else {
			p.Init(static_cast<float>(k) * run * (1.0f / static_cast<float>(steps)), y,
			       outer ? width * 0.5f : -width * 0.5f);
		}
		return p;
	}
	float L(int k) const { return static_cast<float>(k) * h - thickness * 0.5f; }
	float T(int k) const { return static_cast<float>(k) * h + thickness * 0.5f; }
};

Flight MakeFlight(float run, float thickness, float width, float height, int steps, float radius, float angle) {
	Flight f;
	f.run = run;
	f.thickness = thickness;
	f.width = width;
	f.h = height / static_cast<float>(steps - 1);
	f.radius = radius;
	f.theta = angle * DEGREES;
	f.steps = steps;
	f.winding = radius > 0.0f;
	return f;
}

struct Writer {
	CObject3D* o;
	const Flight* fl;
	// vertex i at corner A (outer) or B of boundary k and height y, with Map (u, v); u < 0 leaves Map unset
	void P(int i, bool outer, int k, float y, float u = -1.0f, float v = 0.0f) const {
		CVertex& x = o->Vertices[i];
		x.Stok = fl->Corner(outer, k, y);
		if (u >= 0.0f) x.Map.Init(u, v);
	}
	void F(int f, int a, int b, int c) const { o->Faces[f].Init(a, b, c); }
};

constexpr bool A = true, B = false;

// Step 0, the same in both layouts apart from the far-end coordinates of its strips.
void FirstStep(const Writer& w, const Flight& fl, bool strips) {
	const float L0 = fl.L(0), T0 = fl.T(0), L1 = fl.L(1);
	w.P(0, A, 0, L0, 0, 1);
	w.P(1, A, 0, T0, 0, 0);
	w.P(2, B, 0, L0, 1, 1);
	w.P(3, B, 0, T0, 1, 0);
	w.F(0, 1, 3, 2);
	w.F(1, 1, 2, 0);
	w.P(4, B, 0, L0, 0, 0);
	w.P(5, B, 0, T0, 1, 0);
	w.P(6, B, 1, T0, 1, strips ? 0.0f : 1.0f);
	w.P(7, B, 1, L1, 0, strips ? 0.0f : 1.0f);
	w.F(2, 4, 5, 6);
	w.F(3, 4, 6, 7);
	w.P(8, A, 0, L0, 0, 1);
	w.P(9, A, 0, T0, 1, 1);
	w.P(10, A, 1, T0, 1, strips ? 1.0f : 0.0f);
	w.P(11, A, 1, L1, 0, strips ? 1.0f : 0.0f);
	w.F(4, 11, 10, 9);
	w.F(5, 11, 9, 8);
	w.P(12, A, 0, L0, 0, 0);
	w.P(13, B, 0, L0, 1, 0);
	w.P(14, B, 1, L1, 1, strips ? 0.0f : 1.0f);
	w.P(15, A, 1, L1, 0, strips ? 0.0f : 1.0f);
	w.F(6, 12, 13, 14);
	w.F(7, 12, 14, 15);
	w.P(16, A, 0, T0, 0, 0);
	w.P(17, A, 1, T0, 1, 0);
	w.P(18, B, 1, T0, 1, 1);
	w.P(19, B, 0, T0, 0, 1);
	w.F(8, 16, 17, 18);
	w.F(9, 16, 18, 19);
}

// The back face closing the flight at its last boundary.
void BackFace(const Writer& w, const Flight& fl, int t, int f) {
	const int n = fl.steps;
	w.P(t, A, n, fl.L(n), 0, 1);
	w.P(t + 1, A, n, fl.T(n - 1), 1, 1);
	w.P(t + 2, B, n, fl.T(n - 1), 1, 0);
	w.P(t + 3, B, n, fl.L(n), 0, 0);
	w.F(f, t + 3, t + 2, t + 1);
	w.F(f + 1, t + 3, t + 1, t);
}

// Tunnel cross-section: P_0 on the floor at +x, the vault from angle 0 to pi, the floor's other end last.
void Profile(float* x, float* y, int count, int vault, float width, float height) {
	const float r = width * 0.5f;
	const float t = height * 0.5f - 0.9f * (height - width * 0.5f);
	x[0] = r;
	y[0] = height * 0.5f;
	const float step = vault > 1 ? HALF_TURN * (1.0f / static_cast<float>(vault - 1)) : 0.0f;
	for (int i = 0; i < vault; i++) {
		const float phi = static_cast<float>(i) * step;
		x[1 + i] = std::cos(phi) * r;
		y[1 + i] = t - std::sin(phi) * r;
	}
	x[count - 1] = -r;
	y[count - 1] = height * 0.5f;
}

// Both ends of the profile, then one quad per profile edge (the last one is the floor).
void TunnelBody(CObject3D* o, const float* x, const float* y, int N, float width, float height, float length) {
	const float B = 0.45f * (height - width * 0.5f) + width * 0.5f;
	for (int end = 0; end < 2; end++)
		for (int i = 0; i < N; i++) {
			CVertex& v = o->Vertices[end * N + i];
			v.Stok.Init(x[i], y[i], end == 0 ? -length * 0.5f : length * 0.5f);
			v.Map.Init((x[i] + width * 0.5f) / width, (y[i] + B) / height);
		}
}

int TunnelQuads(CObject3D* o, const float* x, const float* y, int N, float length, int f) {
	for (int i = 0; i < N; i++) {
		const int j = (i + 1) % N, q = 2 * N + 4 * i;
		const float zf = -length * 0.5f, zb = length * 0.5f;
		o->Vertices[q].Stok.Init(x[i], y[i], zf);
		o->Vertices[q].Map.Init(0, 1);
		o->Vertices[q + 1].Stok.Init(x[j], y[j], zf);
		o->Vertices[q + 1].Map.Init(1, 1);
		o->Vertices[q + 2].Stok.Init(x[j], y[j], zb);
		o->Vertices[q + 2].Map.Init(1, 0);
		o->Vertices[q + 3].Stok.Init(x[i], y[i], zb);
		o->Vertices[q + 3].Map.Init(0, 0);
		o->Faces[f++].Init(q + 3, q + 2, q + 1);
		o->Faces[f++].Init(q + 3, q + 1, q);
	}
	return f;
}

void CornerMaps(CFace& f, bool second) {
	f.Map[0].Init(0, 0);
	f.Map[1].Init(1.0f, second ? 1.0f : 0.0f);
	f.Map[2].Init(second ? 0.0f : 1.0f, 1.0f);
}

} // namespace

void CObject3D::Escalier(float run, float thickness, float width, float height, int steps, float radius,
                         float step_angle) {
	// The step height divides by steps - 1 and the back face needs a last step: fewer than two build nothing.
	if (steps < 2) {
		BuildAlloc(0, 0);
		return;
	}
	const Flight fl = MakeFlight(run, thickness, width, height, steps, radius, step_angle);
	BuildAlloc(22 * steps + 2, 12 * steps);
	const Writer w{this, &fl};
	FirstStep(w, fl, false);
	for (int k = 1; k < steps; k++) {
		const int s = 22 * k - 2, f = 12 * k - 2;
		const float Lk = fl.L(k), Lk1 = fl.L(k + 1), Tk = fl.T(k), Tp = fl.T(k - 1);
		w.P(s, A, k, Lk, 0, 0);
		w.P(s + 1, B, k, Lk, 1, 0);
		w.P(s + 2, B, k + 1, Lk1, 1, 1);
		w.P(s + 3, A, k + 1, Lk1, 0, 1);
		w.F(f, s, s + 1, s + 2);
		w.F(f + 1, s, s + 2, s + 3);
		w.P(s + 4, A, k, Tk, 0, 0);
		w.P(s + 5, A, k + 1, Tk, 1, 0);
		w.P(s + 6, B, k + 1, Tk, 1, 1);
		w.P(s + 7, B, k, Tk, 0, 1);
		w.F(f + 2, s + 4, s + 5, s + 6);
		w.F(f + 3, s + 4, s + 6, s + 7);
		w.P(s + 8, B, k, Lk, 0, 0);
		w.P(s + 9, B, k, Tp, 1, 0);
		w.P(s + 10, B, k, Tk);
		w.P(s + 11, B, k + 1, Tk, 1, 1);
		w.P(s + 12, B, k + 1, Lk1, 0, 1);
		w.F(f + 4, s + 8, s + 9, s + 11);
		w.F(f + 5, s + 8, s + 11, s + 12);
		w.F(f + 6, s + 9, s + 10, s + 11);
		w.P(s + 13, A, k, Lk, 0, 1);
		w.P(s + 14, A, k, Tp, 1, 1);
		w.P(s + 15, A, k, Tk);
		w.P(s + 16, A, k + 1, Tk, 1, 0);
		w.P(s + 17, A, k + 1, Lk1, 0, 0);
		w.F(f + 7, s + 17, s + 16, s + 14);
		w.F(f + 8, s + 17, s + 14, s + 13);
		w.F(f + 9, s + 16, s + 15, s + 14);
		w.P(s + 18, B, k, Tp, 0, 1);
		w.P(s + 19, B, k, Tk, 1, 1);
		w.P(s + 20, A, k, Tk, 1, 0);
		w.P(s + 21, A, k, Tp, 0, 0);
		w.F(f + 10, s + 21, s + 20, s + 19);
		w.F(f + 11, s + 21, s + 19, s + 18);
	}
	BackFace(w, fl, 22 * steps - 2, 12 * steps - 2);
	BuildFinish(true);
}

void CObject3D::Escalier2(float run, float thickness, float width, float height, int steps, float radius,
                          float step_angle) {
	if (steps < 2) {
		BuildAlloc(0, 0);
		return;
	}
	const Flight fl = MakeFlight(run, thickness, width, height, steps, radius, step_angle);
	BuildAlloc(20 * steps + 4, 12 * steps);
	const Writer w{this, &fl};
	FirstStep(w, fl, true);
	// far ends of the previous step's underside and side walls, where this step's strips go on
	int Ui = 14, Uo = 15, IH = 6, IL = 7, OH = 10, OL = 11;
	for (int k = 1; k < steps; k++) {
		const int s = 20 * k, f = 12 * k - 2;
		const float Lk = fl.L(k), Lk1 = fl.L(k + 1), Tk = fl.T(k), Tp = fl.T(k - 1);
		// the strips keep one v along the flight and change it only across the last step
		const float e = k == steps - 1 ? 1.0f : 0.0f;
		w.P(s, B, k + 1, Lk1, 1, e);
		w.P(s + 1, A, k + 1, Lk1, 0, e);
		w.F(f, Uo, Ui, s);
		w.F(f + 1, Uo, s, s + 1);
		w.P(s + 2, A, k, Tk, 0, 0);
		w.P(s + 3, A, k + 1, Tk, 1, 0);
		w.P(s + 4, B, k + 1, Tk, 1, 1);
		w.P(s + 5, B, k, Tk, 0, 1);
		w.F(f + 2, s + 2, s + 3, s + 4);
		w.F(f + 3, s + 2, s + 4, s + 5);
		w.P(s + 6, B, k, Lk);
		w.P(s + 7, B, k, Tp);
		w.P(s + 8, B, k, Tk);
		w.P(s + 9, B, k + 1, Tk, 1, e);
		w.P(s + 10, B, k + 1, Lk1, 0, e);
		w.F(f + 4, IL, IH, s + 9);
		w.F(f + 5, IL, s + 9, s + 10);
		w.F(f + 6, IH, s + 8, s + 9);
		w.P(s + 11, A, k, Lk);
		w.P(s + 12, A, k, Tp);
		w.P(s + 13, A, k, Tk);
		w.P(s + 14, A, k + 1, Tk, 1, 1.0f - e);
		w.P(s + 15, A, k + 1, Lk1, 0, 1.0f - e);
		w.F(f + 7, s + 15, s + 14, OH);
		w.F(f + 8, s + 15, OH, OL);
		w.F(f + 9, s + 14, s + 13, OH);
		w.P(s + 16, B, k, Tp, 0, 1);
		w.P(s + 17, B, k, Tk, 1, 1);
		w.P(s + 18, A, k, Tk, 1, 0);
		w.P(s + 19, A, k, Tp, 0, 0);
		w.F(f + 10, s + 19, s + 18, s + 17);
		w.F(f + 11, s + 19, s + 17, s + 16);
		Ui = s;
		Uo = s + 1;
		IH = s + 9;
		IL = s + 10;
		OH = s + 14;
		OL = s + 15;
	}
	BackFace(w, fl, 20 * steps, 12 * steps - 2);
	BuildFinish(true);
}

void CObject3D::Tunnel(float width, float height, float length, int detail) {
	if (detail < 0) {
		BuildAlloc(0, 0);
		return;
	}
	const int n = 2 * detail + 2;
	BuildAlloc(12 * detail + 12, 8 * detail + 4);
	std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
	Profile(x.data(), y.data(), n, 2 * detail, width, height);
	TunnelBody(this, x.data(), y.data(), n, width, height, length);
	int f = 0;
	for (int j = 0; j < detail; j++) {
		Faces[f].Init(j, j + 1, n - 2 - j);
		CornerMaps(Faces[f++], false);
		Faces[f].Init(j, n - 2 - j, n - 1 - j);
		CornerMaps(Faces[f++], true);
		Faces[f].Init(2 * n - 1 - j, 2 * n - 2 - j, n + j + 1);
		CornerMaps(Faces[f++], false);
		Faces[f].Init(2 * n - 1 - j, n + j + 1, n + j);
		CornerMaps(Faces[f++], true);
	}
	TunnelQuads(this, x.data(), y.data(), n, length, f);
	BuildFinish(true);
}

void CObject3D::Tunnel2(float width, float height, float length, int detail) {
	char name[128];
	std::memcpy(name, Name, sizeof(name));
	// the vault's angle step divides by detail - 2
	if (detail < 3) {
		BuildAlloc(0, 0);
		std::memcpy(Name, name, sizeof(name));
		return;
	}
	const int e = detail + 1;
	BuildAlloc(6 * detail + 6, 4 * detail);
	std::memcpy(Name, name, sizeof(name));
	std::vector<float> x(static_cast<size_t>(e)), y(static_cast<size_t>(e));
	Profile(x.data(), y.data(), e, detail - 1, width, height);
	TunnelBody(this, x.data(), y.data(), e, width, height, length);
	int f = 0;
	for (int i = 1; i <= detail - 1; i++) {
		Faces[f++].Init(0, i, i + 1);
		Faces[f++].Init(e, e + i + 1, e + i);
	}
	TunnelQuads(this, x.data(), y.data(), e, length, f);
	BuildFinish(true);
}
