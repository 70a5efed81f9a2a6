// Face tagging of CObject3D: the region floods that spread a value over neighbouring faces while a test holds,
// the plane selections, the texture-continuity test, SetTag's bulk assignments and region numbering, the
// spatial vertex key and the numbering of connected parts of a selection.
// Reads SMALLF, SMALLF2, SMALLF3 and COEF_MUL_OPTIMIZEFROM (defined here); writes no global. A mesh belongs to one
// thread at a time.
#include <cmath>
#include <utility>
#include <vector>

#include "base/Base.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

float COEF_MUL_OPTIMIZEFROM = 1.0f;

namespace {

enum class Field { Tag, Tag2 };
enum class Links { Lookups, Stored };

inline bool Degenerate(const CFace& f) {
	return !(Len2(f.Norm) >= 0.01f);
}

inline bool Untagged(const CFace& f, Field field) {
	return field == Field::Tag ? f.tag == 0 : f.tag2 == 0;
}

inline void Write(CFace& f, Field field, int v) {
	if (field == Field::Tag) f.tag = v;
	else f.tag2 = static_cast<short>(v & 0xffff);
}

void Neighbours(CObject3D* o, int g, Links links, int out[3]) {
	if (links == Links::Lookups) {
		out[0] = o->Face_01(g);
		out[1] = o->Face_12(g);
		out[2] = o->Face_20(g);
	} else {
		const CFace& f = o->Faces[g];
		out[0] = f.f01;
		out[1] = f.f12;
		out[2] = f.f20;
	}
	// Stale links may name anything; a face outside the array is no neighbour.
	for (int k = 0; k < 3; k++)
		if (out[k] >= o->nFaces) out[k] = -1;
}

// The flood scheme on an explicit stack, so a region as large as the mesh costs no call depth. enter(g, q) is
// the member's test for face g reached from q (q = -1 for the start face); cross(g, n, e) may refuse the step
// from tagged face g to its neighbour n across edge e; written(g) runs after v is stored.
template <class Enter, class Cross, class Written>
void Flood(CObject3D* o, int f, int v, Field field, Links links, Enter enter, Cross cross, Written written) {
	if (f < 0 || f >= o->nFaces) return;
	std::vector<std::pair<int, int>> stack;
	stack.emplace_back(f, -1);
	while (!stack.empty()) {
		const auto [g, q] = stack.back();
		stack.pop_back();
		CFace& face = o->Faces[g];
		if (!Untagged(face, field)) continue;
		if (!enter(g, q)) continue;
		Write(face, field, v);
		written(g);
		int nb[3];
		Neighbours(o, g, links, nb);
		// Pushed in reverse so that edge 01 is entered first.
		for (int e = 2; e >= 0; e--)
			if (nb[e] >= 0 && cross(g, nb[e], e)) stack.emplace_back(nb[e], g);
	}
}

inline bool AnyCross(int, int, int) {
	return true;
}
inline void NoWrite(int) {}

template <class Enter> void FloodSimple(CObject3D* o, int f, int v, Field field, Links links, Enter enter) {
	Flood(o, f, v, field, links, enter, AnyCross, NoWrite);
}

inline CVertex* Corner(const CFace& f, int k) {
	return k == 0 ? f.p0 : (k == 1 ? f.p1 : f.p2);
}
inline int CornerIndex(const CFace& f, int k) {
	return k == 0 ? f.i0 : (k == 1 ? f.i1 : f.i2);
}

} // namespace

void CObject3D::TagCoplanarFaces(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	FloodSimple(this, f, v, Field::Tag, Links::Lookups, [&](int g, int) {
		return Dot(Faces[g].Norm, n) > 1.0f - SMALLF2 || Degenerate(Faces[g]);
	});
}

void CObject3D::TagHCoplanarFaces(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	FloodSimple(this, f, v, Field::Tag, Links::Lookups, [&](int g, int) {
		return Dot(Faces[g].Norm, n) > 1.0f - SMALLF || Degenerate(Faces[g]);
	});
}

void CObject3D::TagCoplanarFacesSet(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	FloodSimple(this, f, v, Field::Tag, Links::Stored, [&](int g, int) {
		return Dot(Faces[g].Norm, n) > 1.0f - SMALLF2 || Degenerate(Faces[g]);
	});
}

void CObject3D::TagCoplanarFacesCool(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	FloodSimple(this, f, v, Field::Tag, Links::Lookups,
	            [&](int g, int) { return Dot(Faces[g].Norm, n) > 0.8f || Degenerate(Faces[g]); });
}

void CObject3D::TagCoplanarFacesCool2(int f, int p, int v) {
	FloodSimple(this, f, v, Field::Tag, Links::Stored, [&](int g, int q) {
		const int from = q < 0 ? p : q;
		return Dot(Faces[g].Norm, Faces[from].Norm) > 0.75f || Degenerate(Faces[g]);
	});
}

void CObject3D::TagCoplanarFaces_nT(int f, int r, int v) {
	const CFace ref = Faces[r];
	FloodSimple(this, f, v, Field::Tag, Links::Lookups, [&](int g, int) {
		return Faces[g].nT == ref.nT && Dot(Faces[g].Norm, ref.Norm) > 1.0f - SMALLF2;
	});
}

void CObject3D::TagCoplanarFaces_nTnLTag3(int f, int r, int v) {
	const CFace ref = Faces[r];
	FloodSimple(this, f, v, Field::Tag, Links::Lookups, [&](int g, int) {
		const CFace& h = Faces[g];
		return h.nT == ref.nT && h.nL == ref.nL && h.tag3 == ref.tag3 &&
		       Dot(h.Norm, ref.Norm) > 1.0f - 0.1f * SMALLF2;
	});
}

void CObject3D::TagCoplanarFaces2(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	FloodSimple(this, f, v, Field::Tag2, Links::Lookups,
	            [&](int g, int) { return Dot(Faces[g].Norm, n) > 1.0f - SMALLF2; });
}

void CObject3D::TagNearToNearFaces(int f, int r, int v) {
	TagCoplanarFaces2(f, r, v);
}

void CObject3D::TagGroupFaces(int f, int r, int v) {
	if (f < 0 || f >= nFaces || Faces[f].tag2 != 0) return;
	Write(Faces[f], Field::Tag2, v);
	const int nb[3] = {Face_01(f), Face_12(f), Face_20(f)};
	for (int n : nb)
		if (n >= 0) TagNearToNearFaces(n, r, v);
}

void CObject3D::TagObjetCoplanarFacesTag(int f, int r, int v, int s) {
	const CVector n = Faces[r].Norm;
	Flood(
	    this, f, v, Field::Tag2, Links::Stored,
	    [&](int g, int) {
		    const CFace& h = Faces[g];
		    return h.tag == s && (Dot(h.Norm, n) > 1.0f - COEF_MUL_OPTIMIZEFROM * SMALLF || h.work < 0.01f);
	    },
	    AnyCross,
	    [&](int g) {
		    if (g < TagFaceMin) TagFaceMin = g;
		    if (g > TagFaceMax) TagFaceMax = g;
	    });
}

void CObject3D::TagCloseToCloseFaces2(int f, int, int v) {
	FloodSimple(this, f, v, Field::Tag, Links::Stored, [](int, int) { return true; });
}

bool CObject3D::ChecFaceMapCoord(int g, CVector2& a, CVector2& b) {
	const CFace& h = Faces[g];
	for (int k = 0; k < 3; k++) {
		const CVector2& s = Corner(h, k)->Map;
		const CVector2& e = Corner(h, (k + 1) % 3)->Map;
		CVector2 ds, de;
		ds.x = b.x - s.x;
		ds.y = b.y - s.y;
		de.x = a.x - e.x;
		de.y = a.y - e.y;
		if (ds.Norme() < SMALLF && de.Norme() < SMALLF) return true;
	}
	return false;
}

void CObject3D::TagMappingCoordiantesFaces(int f, int, int v) {
	Flood(
	    this, f, v, Field::Tag, Links::Stored, [](int, int) { return true; },
	    [&](int q, int n, int e) {
		    const CFace& h = Faces[q];
		    CVector2 a = Corner(h, e)->Map, b = Corner(h, (e + 1) % 3)->Map;
		    return ChecFaceMapCoord(n, a, b);
	    },
	    NoWrite);
}

void CObject3D::TagCoplanarFacesMC(int f, int r, int v) {
	const CVector n = Faces[r].Norm;
	Flood(
	    this, f, v, Field::Tag, Links::Lookups,
	    [&](int g, int) {
		    const CVector& gn = Faces[g].Norm;
		    return Dot(gn, n) > 1.0f - SMALLF || !(Len(gn) >= 0.1f);
	    },
	    [&](int g, int nb, int) {
		    const CFace& h = Faces[g];
		    const CFace& m = Faces[nb];
		    // The vertex of the neighbour away from g: by the reverse-edge lookups first, else the corner of nb
		    // that g does not use on the shared edge.
		    int w = -1;
		    if (Face_01(nb) == g) w = m.i2;
		    if (Face_12(nb) == g) w = m.i0;
		    if (Face_20(nb) == g) w = m.i1;
		    if (w < 0) {
			    for (int k = 0; k < 3 && w < 0; k++) {
				    const int c = CornerIndex(m, k);
				    if (c != h.i0 && c != h.i1 && c != h.i2) w = c;
			    }
			    if (w < 0) w = m.i2;
		    }
		    // Coefficients of Q = l0 P0 + l1 P1 + l2 P2 by Cramer's rule on the corners of g.
		    const CVector p0 = h.p0->Stok, p1 = h.p1->Stok, p2 = h.p2->Stok, q = Vertices[w].Stok;
		    const float det = Dot(p0, Cross(p1, p2));
		    const float l0 = Dot(q, Cross(p1, p2)) / det, l1 = Dot(p0, Cross(q, p2)) / det,
		                l2 = Dot(p0, Cross(p1, q)) / det;
		    const float sum = l0 + l1 + l2;
		    const float tx = (l0 * h.p0->Map.x + l1 * h.p1->Map.x + l2 * h.p2->Map.x) / sum;
		    const float ty = (l0 * h.p0->Map.y + l1 * h.p1->Map.y + l2 * h.p2->Map.y) / sum;
		    CVector2 d;
		    d.x = tx - Vertices[w].Map.x;
		    d.y = ty - Vertices[w].Map.y;
		    return !(d.Norme() >= SMALLF3);
	    },
	    NoWrite);
}

void CObject3D::TagCloseToCloseFaces(int f, int, int v) {
	SetF012();
	if (f < 0 || f >= nFaces) return;
	Faces[f].tag = v;
	for (bool wrote = true; wrote;) {
		wrote = false;
		for (int i = 0; i < nFaces; i++) {
			if (Faces[i].tag != v) continue;
			const int nb[3] = {Faces[i].f01, Faces[i].f12, Faces[i].f20};
			for (int n : nb)
				if (n >= 0 && n < nFaces && Faces[n].tag == 0) {
					Faces[n].tag = v;
					wrote = true;
				}
		}
	}
}

void CObject3D::TagCoplanarOnlyFaces(int f, int v) {
	if (nFaces <= 0 || f < 0 || f >= nFaces) return;
	const CVector n = Faces[f].Norm;
	const float df = Dot(n, Faces[f].p0->Stok);
	for (int g = 0; g < nFaces; g++) {
		CFace& h = Faces[g];
		if (g == f || h.tag != 0) continue;
		bool in;
		if (Len(h.Norm) > 0.5f)
			in = Dot(h.Norm, n) > 1.0f - SMALLF && std::fabs(df - Dot(h.Norm, h.p0->Stok)) < SMALLF2;
		else
			in = std::fabs(df - Dot(n, h.p0->Stok)) < SMALLF2;
		if (in) h.tag = v;
	}
	Faces[f].tag = v;
}

void CObject3D::Tag2CoplanarOnlyFaces(int f, int v) {
	if (nFaces <= 0 || f < 0 || f >= nFaces) return;
	const CVector n = Faces[f].Norm;
	const float df = Dot(n, Faces[f].p0->Stok);
	for (int g = 0; g < nFaces; g++) {
		CFace& h = Faces[g];
		if (g == f || h.tag2 != 0) continue;
		if (Dot(h.Norm, n) > 1.0f - SMALLF && std::fabs(df - Dot(h.Norm, h.p0->Stok)) < SMALLF)
			Write(h, Field::Tag2, v);
	}
	Write(Faces[f], Field::Tag2, v);
}

int CObject3D::SetTag(unsigned flags) {
	const int value = static_cast<int>(flags & 0xffffffu);
	if (flags & 0x2000000u)
		for (int i = 0; i < nFaces; i++) Faces[i].tag = value;
	if (flags & 0x4000000u)
		for (int i = 0; i < nFaces; i++) Faces[i].sel = static_cast<unsigned char>(value & 0xff);
	if (flags & 0x8000000u)
		for (int i = 0; i < nFaces; i++) Faces[i].tag2 = static_cast<short>(value & 0xffff);
	if (flags & 0x10000000u)
		for (int i = 0; i < nVertices; i++) Vertices[i].tag = value;
	int k = 0;
	// A seed whose own test fails (a normal neither unit nor degenerate) would be chosen again forever; it is
	// given its number directly and becomes a region of its own.
	auto number = [&](bool planes) {
		for (int i = 0; i < nFaces; i++) Faces[i].tag = 0;
		k = 1;
		for (int d = 0; d < nFaces; d++) {
			if (Faces[d].tag != 0) continue;
			if (planes) TagCoplanarOnlyFaces(d, k);
			else TagCoplanarFaces(d, d, k);
			if (Faces[d].tag == 0) Faces[d].tag = k;
			k++;
		}
	};
	if (flags & 0x1000000u) number(false);
	if (flags & 0x20000000u) number(true);
	return k;
}

void CObject3D::SetTagTopo() {
	float r2 = 0.0f;
	for (int i = 0; i < nVertices; i++) r2 = std::fmax(r2, Len2(Vertices[i].Stok));
	// With every vertex at the origin there is no scale: all vertices take the centre key.
	const float s = r2 > 0.0f ? 256.0f / std::sqrt(r2) : 0.0f;
	for (int i = 0; i < nVertices; i++) {
		const CVector& p = Vertices[i].Stok;
		const int x = TruncInt(p.x * s + 256.0f), y = TruncInt(p.y * s + 256.0f), z = TruncInt(p.z * s + 256.0f);
		Vertices[i].tag2 = (z * 512 + y) * 512 + x;
	}
}

static int SelectingParts(CObject3D* o, bool near) {
	bool selection = false;
	for (int i = 0; i < o->nFaces; i++) {
		o->Faces[i].tag = 0;
		if (o->Faces[i].tag2 != 0) selection = true;
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	if (near) o->SetF012Near();
	else o->SetF012();
	if (selection)
		for (int i = 0; i < o->nFaces; i++)
			if (o->Faces[i].tag2 == 0) o->Faces[i].tag = NO_ENTRY;
	int k = 1;
	for (int d = 0; d < o->nFaces; d++) {
		if (o->Faces[d].tag != 0) continue;
		o->TagCloseToCloseFaces2(d, d, k);
		k++;
	}
	if (selection)
		for (int i = 0; i < o->nFaces; i++)
			if (o->Faces[i].tag2 == 0) o->Faces[i].tag = 0;
	return k;
}

int CObject3D::TagSelectingFacesClose() {
	return SelectingParts(this, false);
}

int CObject3D::TagSelectingFacesCloseNear() {
	return SelectingParts(this, true);
}
