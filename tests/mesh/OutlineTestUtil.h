// Vertex arrays and outlines for the outline, 2D BSP and triangulation tests: points in the plane z = 0, seen
// from +z (N = (0, 0, 1)).
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "mesh/Figure.h"
#include "mesh/Object3D.h"

namespace outlinetest {

inline CVector P(float x, float y, float z = 0.0f) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

inline CVector Up() {
	return P(0.0f, 0.0f, 1.0f);
}

struct Points {
	std::vector<CVertex> v;
	int Add(float x, float y) {
		CVertex r;
		r.Stok = P(x, y);
		v.push_back(r);
		return static_cast<int>(v.size()) - 1;
	}
	CVertex* data() { return v.data(); }
};

inline void Fill(CFigure& f, std::initializer_list<int> idx) {
	f.Free();
	for (int i : idx) f.Add(i);
}
inline void Fill(CFigure& f, const std::vector<int>& idx) {
	f.Free();
	for (int i : idx) f.Add(i);
}

inline std::vector<int> Values(CFigure& f) {
	std::vector<int> out;
	for (CElement<int>* e = f.First; e; e = e->next) out.push_back(e->value);
	return out;
}

// Signed area of a polygon of the points' x and y (positive counter-clockwise seen from +z).
inline double SignedArea(Points& pts, const std::vector<int>& poly) {
	double s = 0.0;
	for (size_t i = 0; i < poly.size(); i++) {
		const CVector& a = pts.v[static_cast<size_t>(poly[i])].Stok;
		const CVector& b = pts.v[static_cast<size_t>(poly[(i + 1) % poly.size()])].Stok;
		s += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
	}
	return 0.5 * s;
}

} // namespace outlinetest
