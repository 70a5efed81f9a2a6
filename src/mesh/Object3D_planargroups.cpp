// CObject3D planar mappings by face groups: the selected faces are split into groups of coplanar (or merely
// edge-connected) faces, and each group gets Map in a frame laid on a convex corner of its outline so that the
// group fills the unit square by itself; the radial forms turn the frame so that v runs away from the y axis.
// Reads SMALLF and SMALLF2. One thread per mesh: face and vertex tags are scratch of a running call.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/Base.h"
#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

namespace {

struct Frame {
	CVector B, U, V, O;
	float eU = 0.0f, eV = 0.0f;
};

// The outline corner: the first outline edge A -> B whose continuation B -> E leaves every other outline point
// on the inner side of the edge, i.e. an edge of the outline's convex hull. False when none qualifies (or when
// an edge has no continuation: such an outline does not close into loops and frames nothing at that edge).
bool FindCorner(const CObject3D* o, EdgeListD& out, const CVector& N, int& A, int& B) {
	const CVertex* Vx = o->Vertices;
	for (int m = 0; m < out.nList; m++) {
		const int a = out.List[m].a, b = out.List[m].b;
		out.List[m].flag = 1;
		const int j = out.Next(b);
		if (j < 0) {
			out.List[m].flag = 0;
			continue;
		}
		const int e = out.List[j].b;
		out.List[j].flag = 1;
		const CVector W = Unit(Cross(N, Sub(Vx[b].Stok, Vx[a].Stok)));
		const float wa = Dot(W, Vx[a].Stok);
		bool hull = true;
		for (int k = 0; k < out.nList && hull; k++)
			for (const int p : {out.List[k].a, out.List[k].b}) {
				if (p == a || p == b || p == e) continue;
				if (Dot(W, Vx[p].Stok) - wa > SMALLF) {
					hull = false;
					break;
				}
			}
		out.List[j].flag = 0;
		out.List[m].flag = 0;
		if (hull) {
			A = a;
			B = b;
			return true;
		}
	}
	return false;
}

// V turned a quarter at a time about N' until it runs as radially as it can, then pointed outward.
void RadialFrame(const CObject3D* o, const std::vector<int>& marked, Frame& fr) {
	CVector n = V(0, 0, 0), r = V(0, 0, 0);
	for (const int v : marked) {
		n = Plus(n, o->Vertices[v].Norm);
		r = Plus(r, o->Vertices[v].Stok);
	}
	n = Unit(n);
	r.y = 0.0f;
	r = Unit(r);
	CVector U = fr.U, Vv = Unit(Cross(n, U));
	if (std::fabs(Dot(U, r)) > std::fabs(Dot(Vv, r))) {
		const float angles[4] = {0.0f, 1.5707964f, 3.1415927f, 4.712389f};
		float best = -10000.0f;
		const CVector U0 = U, V0 = Vv;
		for (const float a : angles) {
			CMatrix M;
			M.Id();
			M.RotationAngleVecteur(n, a);
			const CVector ur = MulDir(U0, M), vr = MulDir(V0, M);
			const float score = std::fabs(Dot(vr, r));
			if (score > best) {
				best = score;
				U = ur;
				Vv = vr;
			}
		}
	}
	if (Dot(Vv, r) < 0.0f) Vv = Scale(Vv, -1.0f);
	fr.U = U;
	fr.V = Vv;
}

float Ratio(float q, float e) {
	// a group whose outline has no extent along an axis lies on a line: it gets 0 there rather than a division
	// by zero
	return e > 0.0f && std::isfinite(e) ? q / e : 0.0f;
}

void GroupMapping(CObject3D* o, bool close, bool radial) {
	CFace* F = o->Faces;
	CVertex* Vx = o->Vertices;
	const int nf = o->nFaces;
	bool selection = false;
	if (nf > 0) {
		for (int i = 0; i < nf; i++) {
			F[i].tag = 0;
			selection = selection || F[i].tag2 != 0;
		}
		o->SetFaces();
		o->CalculateNormals(-1);
		if (close) o->SetF012();
		if (selection)
			for (int i = 0; i < nf; i++)
				if (F[i].tag2 == 0) F[i].tag = NO_ENTRY;
	}

	std::vector<int> faces, marked;
	bool cleared = false;
	int seed = 0;
	for (int g = 1;; g++) {
		while (seed < nf && F[seed].tag != 0) seed++;
		if (seed >= nf) break;
		if (close)
			o->TagCloseToCloseFaces2(seed, seed, g);
		else
			o->TagCoplanarFaces(seed, seed, g);
		F[seed].tag = g;

		// Every face before the seed was already tagged, so the group lies at or after it.
		faces.clear();
		CVector N = F[seed].Norm;
		for (int i = seed; i < nf; i++)
			if (F[i].tag == g) {
				faces.push_back(i);
				if (Len(F[i].Norm) > 0.5f) N = F[i].Norm;
			}

		EdgeListD out;
		out.Init(3 * static_cast<int>(faces.size()) + 3);
		for (const int i : faces) {
			out.AddEdge(F[i].i0, F[i].i1);
			out.AddEdge(F[i].i1, F[i].i2);
			out.AddEdge(F[i].i2, F[i].i0);
		}
		int A = -1, B = -1;
		if (out.nList >= 3 && FindCorner(o, out, N, A, B)) {
			if (!cleared) {
				for (int i = 0; i < o->nVertices; i++) Vx[i].tag = 0;
				cleared = true;
			} else {
				for (const int v : marked) Vx[v].tag = 0;
			}
			marked.clear();
			for (const int i : faces)
				for (const int v : {F[i].i0, F[i].i1, F[i].i2})
					if (Vx[v].tag != 1) {
						Vx[v].tag = 1;
						marked.push_back(v);
					}

			Frame fr;
			fr.B = Vx[B].Stok;
			fr.U = Unit(Sub(Vx[A].Stok, fr.B));
			if (radial)
				RadialFrame(o, marked, fr);
			else
				fr.V = Unit(Cross(N, fr.U));
			float minU = 0.0f, minV = 0.0f;
			for (int k = 0; k < out.nList; k++)
				for (const int p : {out.List[k].a, out.List[k].b}) {
					const CVector d = Sub(Vx[p].Stok, fr.B);
					minU = std::fmin(minU, Dot(d, fr.U));
					minV = std::fmin(minV, Dot(d, fr.V));
				}
			fr.O = Plus(fr.B, Plus(Scale(fr.U, minU), Scale(fr.V, minV)));
			for (int k = 0; k < out.nList; k++)
				for (const int p : {out.List[k].a, out.List[k].b}) {
					const CVector d = Sub(Vx[p].Stok, fr.O);
					fr.eU = std::fmax(fr.eU, std::fabs(Dot(d, fr.U)));
					fr.eV = std::fmax(fr.eV, std::fabs(Dot(d, fr.V)));
				}
			for (const int v : marked) {
				const CVector d = Sub(Vx[v].Stok, fr.O);
				Vx[v].Map.Init(Ratio(Dot(d, fr.U), fr.eU), Ratio(Dot(d, fr.V), fr.eV));
			}
		}
		out.Free();
	}

	for (int i = 0; i < o->nVertices; i++) {
		Vx[i].tag = 0;
		Vx[i].tag2 = 0;
	}
	for (int i = 0; i < nf; i++) {
		F[i].tag2 = static_cast<short>(selection && F[i].tag != NO_ENTRY ? 1 : 0);
		F[i].tag = 0;
	}
	if (!radial) o->InvertYMap();
}

} // namespace

void CObject3D::PlanarMapping() {
	GroupMapping(this, false, false);
}

void CObject3D::PlanarMappingRadial() {
	GroupMapping(this, false, true);
}

void CObject3D::PlanarMappingClose() {
	GroupMapping(this, true, false);
}

void CObject3D::PlanarMappingCloseRadial() {
	GroupMapping(this, true, true);
}
