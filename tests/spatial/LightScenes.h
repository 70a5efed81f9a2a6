// Occluders for the light tree tests: the shadow groups of convex polygons under a point light, built the
// way the scene's lighting hands them to CBSPLight::Add (one side quad per outline edge extruded away from
// the light, tag 1, then the polygon itself, tag 0), with every normal pointing into the shadow.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "spatial/BSPLight.h"

namespace lightscenes {

inline CVector Cross(const CVector& a, const CVector& b) {
	return CVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline void AddTriangle(CTriangles* g, const CVector& a, const CVector& b, const CVector& c) {
	g->triangles.Add(CTriangle{a, b, c});
}

// Shadow groups of the convex polygon `poly` (corners in order) lit from `light`; `inside` is a point known
// to be in the shadow. Side quads reach `reach` times the corner's distance from the light beyond it; very long
// quads put their far corners off the neighbouring side planes by more than SMALLF in single precision,
// and the slivers cut from them shadow whole half-spaces, so the scenes keep them short.
inline void ShadowGroups(CList<CTriangles>* out, const std::vector<CVector>& poly, const CVector& light,
						 const CVector& inside, float reach = 1.0f) {
	const size_t n = poly.size();
	for (size_t i = 0; i < n; i++) {
		const CVector& a = poly[i];
		const CVector& b = poly[(i + 1) % n];
		CTriangles* g = out->InsertLast();
		g->tag = 1;
		g->point = a;
		g->normal = Cross(a - light, b - light);
		if (Dot(g->normal, inside - a) < 0.0f) g->normal = -g->normal;
		const CVector fa = a + (a - light) * reach;
		const CVector fb = b + (b - light) * reach;
		AddTriangle(g, a, b, fb);
		AddTriangle(g, a, fb, fa);
	}
	CTriangles* g = out->InsertLast();
	g->tag = 0;
	g->point = poly[0];
	g->normal = Cross(poly[1] - poly[0], poly[2] - poly[0]);
	if (Dot(g->normal, inside - poly[0]) < 0.0f) g->normal = -g->normal;
	for (size_t i = 1; i + 1 < n; i++) AddTriangle(g, poly[0], poly[i], poly[i + 1]);
}

// A forest of small random horizontal squares below a light at `light`, one tree per square.
inline void RandomOccluders(CBSPLight* l, CVector light, int count, unsigned seed, float extent = 10.0f) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(-extent, extent), h(-2.0f, 2.0f), s(0.1f, 0.8f);
	for (int i = 0; i < count; i++) {
		const float cx = u(rng), cy = u(rng), cz = h(rng), r = s(rng);
		std::vector<CVector> sq = {CVector{cx - r, cy - r, cz}, CVector{cx + r, cy - r, cz},
								   CVector{cx + r, cy + r, cz}, CVector{cx - r, cy + r, cz}};
		// just below the square's centre, away from the light
		const CVector below = CVector{cx, cy, cz} + (CVector{cx, cy, cz} - light) * 0.01f;
		CList<CTriangles> groups;
		ShadowGroups(&groups, sq, light, below);
		l->Add(&groups, light);
	}
}

} // namespace lightscenes
