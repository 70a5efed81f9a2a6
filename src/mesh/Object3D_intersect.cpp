// CObject3D segment and contact tests on the transformed pose (Calc, NormCalc): point in face, segment against
// face and against the whole mesh, coincident edges and mesh contact. Results of the segment tests stay in the
// mesh (HitFace, HitPoint, HitT, HitNorm). Reads SMALLF2. One thread per mesh.
#include <cmath>

#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

// Edge function of q against the edge a -> b of a face of normal n: positive on the inner side.
static inline float EdgeF(const CVector& n, const CVector& q, const CVector& a, const CVector& b) {
	return Dot(n, Cross(Sub(q, a), Sub(b, a)));
}

void CObject3D::PrecomputeSides() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const CVector& n = f.NormCalc;
		const CVector& p0 = Vertices[f.i0].Calc;
		const CVector& p1 = Vertices[f.i1].Calc;
		const CVector& p2 = Vertices[f.i2].Calc;
		f.SetSides(0, Cross(n, Sub(p2, p1)));
		f.SetSides(1, Cross(n, Sub(p0, p2)));
		f.SetSides(2, Cross(n, Sub(p1, p0)));
	}
}

bool CFace::Inside(CVector& p) {
	if (!(Dot(Sub(p, p0->Calc), Sides(2)) < 0.0f)) return false;
	if (!(Dot(Sub(p, p1->Calc), Sides(0)) < 0.0f)) return false;
	return Dot(Sub(p, p2->Calc), Sides(1)) < 0.0f;
}

bool CObject3D::FaceApprox(CVector& p, CFace* f) {
	const CVector& n = f->NormCalc;
	const CVector& a = Vertices[f->i0].Calc;
	const CVector& b = Vertices[f->i1].Calc;
	const CVector& c = Vertices[f->i2].Calc;
	const float tol = -SMALLF2;
	return EdgeF(n, p, a, b) >= tol && EdgeF(n, p, b, c) >= tol && EdgeF(n, p, c, a) >= tol;
}

// The crossing of a-b with the plane of corners c0, c1, c2 and normal n, inside the edges up to tol.
static bool SegmentFace(CObject3D* o, CVector& a, CVector& b, const CVector& c0, const CVector& c1, const CVector& c2,
                        const CVector& n, float tol) {
	const float d = Dot(n, c0);
	const float na = Dot(n, a), nb = Dot(n, b);
	const float sa = na - d, sb = nb - d;
	if (sa * sb >= 0.0f) return false;
	const float t = sa / (na - nb);
	const CVector h = Plus(a, Scale(Sub(b, a), t));
	if (!(EdgeF(n, h, c0, c1) >= tol)) return false;
	if (!(EdgeF(n, h, c1, c2) >= tol)) return false;
	if (!(EdgeF(n, h, c2, c0) >= tol)) return false;
	o->HitPoint = h;
	o->HitT = t;
	o->HitNorm = n;
	return true;
}

bool CObject3D::IntersectFace(CVector& a, CVector& b, CFace* f) {
	return SegmentFace(this, a, b, Vertices[f->i0].Calc, Vertices[f->i1].Calc, Vertices[f->i2].Calc, f->NormCalc, 0.0f);
}

bool CObject3D::IntersectFaceApprox(CVector& a, CVector& b, CFace* f) {
	return SegmentFace(this, a, b, Vertices[f->i0].Calc, Vertices[f->i1].Calc, Vertices[f->i2].Calc, f->NormCalc,
	                   -SMALLF2);
}

bool CObject3D::IntersectFaceMatrix(CVector& a, CVector& b, CFace* f, CVector& n) {
	return SegmentFace(this, a, b, Vertices[f->i0].Aux, Vertices[f->i1].Aux, Vertices[f->i2].Aux, n, 0.0f);
}

// The first face in index order crossed beyond the distance of m wins, not the nearest one.
bool CObject3D::IntersectObjet(CVector& a, CVector& b, CVector& m) {
	const float dm = Len(Sub(m, a));
	for (int i = 0; i < nFaces; i++) {
		if (IntersectFace(a, b, &Faces[i]) && Len(Sub(HitPoint, a)) > dm) {
			HitFace = i;
			return true;
		}
	}
	return false;
}

bool CObject3D::IntersectObjetApprox(CVector& a, CVector& b, CVector& m) {
	const float dm2 = Len2(Sub(m, a));
	for (int i = 0; i < nFaces; i++) {
		if (IntersectFaceApprox(a, b, &Faces[i])) {
			HitFace = i;
			if (Len2(Sub(HitPoint, a)) > dm2) return true;
		}
	}
	return false;
}

bool CObject3D::EdgeConfondue(CVector a, CVector b, CVector g, CVector h) {
	const CVector u = Unit(Sub(b, a));
	const CVector v = Unit(Sub(h, g));
	if (std::fabs(Dot(u, v)) <= 0.9f) return false;
	const float s = (Dot(u, a) - Dot(u, g)) / (Dot(u, h) - Dot(u, g));
	const CVector q = Plus(g, Scale(Sub(h, g), s));
	return Len(Sub(q, a)) < 0.1f;
}

bool CObject3D::Linked(CObject3D* o) {
	const float* A = LinkBox;
	const float* B = o->LinkBox;
	bool candidate = false;
	for (int axis = 0; axis < 3 && !candidate; axis++) {
		const float amin = A[2 * axis], amax = A[2 * axis + 1];
		const float bmin = B[2 * axis], bmax = B[2 * axis + 1];
		if (amin - 0.1f < bmin && bmin < amax + 0.1f) candidate = true;
		if (bmin - 0.1f < amin && amin < bmax + 0.1f) candidate = true;
	}
	if (!candidate) return false;
	for (int i = 0; i < nVertices; i++)
		for (int j = 0; j < o->nVertices; j++)
			if (Len(Sub(Vertices[i].Calc, o->Vertices[j].Calc)) < 0.1f) return true;
	return false;
}
