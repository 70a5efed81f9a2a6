// CObject3D texture-coordinate transforms on the user's face selection: mirrors, quarter turns, rotation and
// scaling of Map, in the unit square or inside the selection's own rectangle, and the Map at a point of a face.
// No globals. One thread per mesh.
#include <cmath>

#include "mesh/Object3D.h"

namespace {

// Face tag := tag2 when any face carries one, else 1; vertex tag := 1 on the corners of selected faces.
void SelectAndMark(CObject3D* o) {
	bool any = false;
	for (int i = 0; i < o->nFaces && !any; i++) any = o->Faces[i].tag2 != 0;
	for (int i = 0; i < o->nFaces; i++) o->Faces[i].tag = any ? o->Faces[i].tag2 : 1;
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].tag = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (f.tag == 0) continue;
		f.p0->tag = 1;
		f.p1->tag = 1;
		f.p2->tag = 1;
	}
}

template <class Fn> void EachMarked(CObject3D* o, Fn fn) {
	for (int i = 0; i < o->nVertices; i++)
		if (o->Vertices[i].tag != 0) fn(o->Vertices[i].Map);
}

struct Rect {
	float umin = 10000000.0f, vmin = 10000000.0f, umax = -10000000.0f, vmax = -10000000.0f;
	// Turning or rotating inside the rectangle divides by its sides: without area there is nothing to turn.
	bool HasArea() const {
		const float du = umax - umin, dv = vmax - vmin;
		return du > 0.0f && dv > 0.0f && std::isfinite(du) && std::isfinite(dv);
	}
};

Rect SelectionRect(CObject3D* o) {
	Rect r;
	EachMarked(o, [&](CVector2& m) {
		r.umin = std::fmin(r.umin, m.x);
		r.umax = std::fmax(r.umax, m.x);
		r.vmin = std::fmin(r.vmin, m.y);
		r.vmax = std::fmax(r.vmax, m.y);
	});
	return r;
}

void QuarterTurnL(CObject3D* o, bool left) {
	SelectAndMark(o);
	const Rect r = SelectionRect(o);
	if (!r.HasArea()) return;
	const float du = r.umax - r.umin, dv = r.vmax - r.vmin;
	EachMarked(o, [&](CVector2& m) {
		const float s = (m.x - r.umin) / du, t = (m.y - r.vmin) / dv;
		const float s2 = left ? t : 1.0f - t, t2 = left ? 1.0f - s : s;
		m.Init(r.umin + s2 * du, r.vmin + t2 * dv);
	});
}

} // namespace

void CObject3D::InvertXMap() {
	SelectAndMark(this);
	EachMarked(this, [](CVector2& m) { m.x = 1.0f - m.x; });
}

void CObject3D::InvertYMap() {
	SelectAndMark(this);
	EachMarked(this, [](CVector2& m) { m.y = 1.0f - m.y; });
}

void CObject3D::RotateLeftMap() {
	SelectAndMark(this);
	EachMarked(this, [](CVector2& m) { m.Init(m.y, 1.0f - m.x); });
}

void CObject3D::RotateRightMap() {
	SelectAndMark(this);
	EachMarked(this, [](CVector2& m) { m.Init(1.0f - m.y, m.x); });
}

void CObject3D::MappingScale(float su, float sv) {
	SelectAndMark(this);
	EachMarked(this, [&](CVector2& m) { m.Init(m.x * su, m.y * sv); });
}

// The mirror is taken about umax alone, so the selection ends up starting at 0 rather than staying in place.
void CObject3D::InvertXMapL() {
	SelectAndMark(this);
	const Rect r = SelectionRect(this);
	EachMarked(this, [&](CVector2& m) { m.x = r.umax - m.x; });
}

void CObject3D::InvertYMapL() {
	SelectAndMark(this);
	const Rect r = SelectionRect(this);
	EachMarked(this, [&](CVector2& m) { m.y = r.vmax - m.y; });
}

void CObject3D::RotateLeftMapL() {
	QuarterTurnL(this, true);
}

void CObject3D::RotateRightMapL() {
	QuarterTurnL(this, false);
}

// The 1/sqrt(2) keeps the turned rectangle's corners inside the original one at any angle.
void CObject3D::RotateMapL(float degrees) {
	SelectAndMark(this);
	const Rect r = SelectionRect(this);
	if (!r.HasArea()) return;
	const float a = degrees * 0.017453294f;
	const float ca = std::cos(a), sa = std::sin(a);
	const float cu = (r.umin + r.umax) * 0.5f, cv = (r.vmin + r.vmax) * 0.5f;
	const float du = r.umax - r.umin, dv = r.vmax - r.vmin;
	EachMarked(this, [&](CVector2& m) {
		const float x = (m.x - cu) / du, y = (m.y - cv) / dv;
		m.Init(cu + du * 0.70710677f * (x * ca + y * sa), cv + dv * 0.70710677f * (y * ca - x * sa));
	});
}

void CObject3D::ScaleMappingCoordinate(float su, float sv) {
	for (int i = 0; i < nVertices; i++) Vertices[i].Map.Init(Vertices[i].Map.x * su, Vertices[i].Map.y * sv);
}

CVector2 CObject3D::CalculateMappingFromPointAndFace(int face, CVector& p) {
	const CFace& f = Faces[face];
	const CVector &a = f.p0->Calc, &b = f.p1->Calc, &c = f.p2->Calc;
	// p = w0 a + w1 b + w2 c: Cramer's rule on the rows a, b, c
	const double det = (double)a.x * ((double)b.y * c.z - (double)b.z * c.y) -
	                   (double)a.y * ((double)b.x * c.z - (double)b.z * c.x) +
	                   (double)a.z * ((double)b.x * c.y - (double)b.y * c.x);
	auto tri = [](const CVector& u, const CVector& v, const CVector& w) {
		return (double)u.x * ((double)v.y * w.z - (double)v.z * w.y) -
		       (double)u.y * ((double)v.x * w.z - (double)v.z * w.x) +
		       (double)u.z * ((double)v.x * w.y - (double)v.y * w.x);
	};
	if (det == 0.0 || !std::isfinite(det)) return f.p0->Map;
	const double w0 = tri(p, b, c) / det, w1 = tri(a, p, c) / det, w2 = tri(a, b, p) / det;
	const double sum = w0 + w1 + w2;
	if (sum == 0.0 || !std::isfinite(sum)) return f.p0->Map;
	CVector2 r;
	r.Init(static_cast<float>((w0 * f.p0->Map.x + w1 * f.p1->Map.x + w2 * f.p2->Map.x) / sum),
	       static_cast<float>((w0 * f.p0->Map.y + w1 * f.p1->Map.y + w2 * f.p2->Map.y) / sum));
	return r;
}
