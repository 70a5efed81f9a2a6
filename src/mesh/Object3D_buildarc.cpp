// Arch builders of CObject3D: half a thick ring in the x-y plane extruded along z, crown toward world up.
// Arc0 shares its corners between the surfaces (smooth normals), Arc and Arc1 give each surface its own
// (sharp edges). No globals; any thread, on a mesh of its own.
#include <cmath>

#include "mesh/Object3D.h"

// Both layouts. shared: the four corners of a step once (Arc0), else twice plus the end vertices.
static void BuildArch(CObject3D* o, float R, float Ro, float w, int n, bool shared) {
	const float inv = 1.0f / static_cast<float>(n);
	const int d = shared ? 4 : 8;
	for (int i = 0; i <= n; i++) {
		float s, c;
		sincosf(static_cast<float>(i) * 3.1415927f * inv - 3.1415927f, &s, &c);
		const float t = static_cast<float>(i) * inv;
		CVertex corners[4];
		corners[0].Stok.Init(R * c, R * s, -w);
		corners[0].Map.Init(t, 0.5f);
		corners[1].Stok.Init(R * c, R * s, w);
		corners[1].Map.Init(t, 0.0f);
		corners[2].Stok.Init(Ro * c, Ro * s, -w);
		corners[2].Map.Init(t, 0.5f);
		corners[3].Stok.Init(Ro * c, Ro * s, w);
		corners[3].Map.Init(t, 1.0f);
		for (int k = 0; k < d; k++) {
			o->Vertices[d * i + k].Stok = corners[k & 3].Stok;
			o->Vertices[d * i + k].Map = corners[k & 3].Map;
		}
	}
	if (!shared)
		for (int k = 0; k < 4; k++) {
			// the end caps get corners of their own, without texture coordinates
			o->Vertices[8 * n + 8 + k].Stok = o->Vertices[k].Stok;
			o->Vertices[8 * n + 12 + k].Stok = o->Vertices[8 * n + k].Stok;
		}
	for (int i = 0; i < n; i++) {
		const int b = d * i;
		if (shared) {
			o->Carre(8 * i, b, b + 4, b + 5, b + 1);
			o->Carre(8 * i + 2, b + 3, b + 7, b + 6, b + 2);
			o->Carre(8 * i + 4, b + 1, b + 5, b + 7, b + 3);
			o->Carre(8 * i + 6, b + 2, b + 6, b + 4, b);
		} else {
			o->Carre(8 * i, b, b + 8, b + 9, b + 1);
			o->Carre(8 * i + 2, b + 3, b + 11, b + 10, b + 2);
			o->Carre(8 * i + 4, b + 5, b + 13, b + 15, b + 7);
			o->Carre(8 * i + 6, b + 6, b + 14, b + 12, b + 4);
		}
	}
	if (shared) {
		o->Carre(8 * n, 0, 1, 3, 2);
		o->Carre(8 * n + 2, 4 * n + 2, 4 * n + 3, 4 * n + 1, 4 * n);
	} else {
		o->Carre(8 * n, 8 * n + 8, 8 * n + 9, 8 * n + 11, 8 * n + 10);
		o->Carre(8 * n + 2, 8 * n + 14, 8 * n + 15, 8 * n + 13, 8 * n + 12);
	}
	const float lift = (R + R + w) * 0.5f;
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].Stok.y += lift;
}

void CObject3D::Arc0(float R, float w, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(4 * n + 4, 8 * n + 4);
	BuildArch(this, R, R + w, w, n, true);
	BuildFinish(true);
}

void CObject3D::Arc(float R, float w, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(8 * n + 16, 8 * n + 4);
	BuildArch(this, R, R + w, w, n, false);
	BuildFinish(true);
}

void CObject3D::Arc1(float R, float Ro, float w, int n) {
	if (n < 1) {
		BuildAlloc(0, 0);
		return;
	}
	BuildAlloc(8 * n + 16, 8 * n + 4);
	BuildArch(this, R, Ro, w, n, false);
	BuildFinish(true);
}
