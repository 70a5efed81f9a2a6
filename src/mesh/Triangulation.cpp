// Triangulation of outlines with holes: the segment and point predicates, the repeat test, the ear clipping of
// one outline (plain, by vertex tag, and the index-only form), and the joining of holes by bridges.
// Reads SMALLF, SMALLF2, SMALLF3 and OPTIMIZE_FORDEGEN; writes SMALLF_TRIANGULARISATION,
// SMALLF_TRIANGULARISATION2 and SENS (all defined here). Not reentrant: main thread only.
#include "mesh/Triangulation.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "mesh/OutlineLocal.h"

using namespace outline;

// Cuts planar outlines, with or without holes, into triangles and appends vertices and faces to
// the caller's arrays. The hole entries go through Outlines0, which copies the outline with the
// longest edge, joins each reachable hole to it at the bridge FindBridge picks, and hands the
// resulting loop to ClipOutline; the one-outline entries go there directly. ClipOutline maps the
// vertices through an Emitter, cuts ears until the rest looks convex or no ear turns up, and fans
// that rest. TriangularisationSimplePreserve has its own loop and writes outline indices
// unchanged.
float SMALLF_TRIANGULARISATION = 1e-5f;
float SMALLF_TRIANGULARISATION2 = 1e-3f;
int SENS = 1;
int OPTIMIZE_FORDEGEN = 0;

namespace {

// The tolerances follow the scene's precision mode and whatever a caller set in SMALLF and SMALLF2.
void RefreshTolerances() {
	SMALLF_TRIANGULARISATION = SMALLF;
	SMALLF_TRIANGULARISATION2 = SMALLF2;
}

// The entries fill this by position, so the member order matters: a field inserted in the middle
// would shift the values after it.
struct Attributes {
	int nT = 0, nT2 = 0, nL = 0;
	const int* nL2 = nullptr; // written into every face when given
	unsigned char sel = 0;
	int tag = 0;
};

// Copies the outline's vertices once into the output array and writes the triangles, within the room given.
struct Emitter {
	CVertex* outV;
	CShortFace* outF;
	// Both counters are the caller's running totals. Writing continues from their current values
	// and nothing here resets them; the room limits are compared with these totals, not with what
	// one call adds.
	int* nV;
	int* nF;
	Attributes at;
	CTriangulationRoom room;
	// Input vertex index -> output index. Hashed rather than a table up to the largest index: a region of a large
	// mesh may use a few vertices of high index, and a table per region would make re-meshing quadratic.
	std::unordered_map<int, int> map;
	bool overflow = false;

	bool MapOutline(CVertex* V, CFigure* fig) {
		map.clear();
		map.reserve(static_cast<size_t>(fig->nb));
		for (CElement<int>* e = fig->First; e; e = e->next) {
			// A negative index fails the call without setting overflow; vertices copied before it
			// stay in the output and in the count.
			if (e->value < 0) return false;
			// A joined loop can name a vertex twice; the later mention reuses the first copy. For
			// 5, 9, 5 with *nV at 100 the map gets 5 -> 100 and 9 -> 101, and *nV ends at 102.
			if (map.count(e->value)) continue;
			if (*nV >= room.maxV) {
				overflow = true;
				return false;
			}
			const CVertex& s = V[e->value];
			CVertex& d = outV[*nV];
			// Only the fields below are carried over. The tag that the tag rule reads from V is
			// not among them.
			d.Stok = s.Stok;
			d.Calc = s.Calc;
			d.Norm = s.Norm;
			d.Map = s.Map;
			d.Map2 = s.Map2;
			for (int k = 0; k < 4; k++) {
				d.Weight[k] = s.Weight[k];
				d.Index[k] = s.Index[k];
			}
			d.tag2 = s.tag2;
			map.emplace(e->value, (*nV)++);
		}
		return true;
	}
	void Emit(int a, int b, int c) {
		if (*nF >= room.maxF) {
			overflow = true;
			return;
		}
		CShortFace& f = outF[(*nF)++];
		// operator[] would quietly insert index 0 for an unknown key, so MapOutline has to succeed
		// first. Clipping only deletes points, hence every corner emitted later is already mapped.
		f.i0 = map[a];
		f.i1 = map[b];
		f.i2 = map[c];
		// nT, nT2 and tag are narrowed to short and must fit its range; nL stays an int.
		f.nT = static_cast<short>(at.nT);
		f.nT2 = static_cast<short>(at.nT2);
		f.nL = at.nL;
		if (at.nL2) f.nL2 = *at.nL2;
		f.tag = static_cast<short>(at.tag);
		f.sel = at.sel;
	}
};

inline int Value(CFigure* fig, int i) {
	return fig->GetElement(i)->value;
}

// A fan triangle without slivers: every side long enough and no two sides nearly parallel.
bool WellShaped(CVertex* V, int a, int b, int c) {
	const CVector A = Pos(V, a), B = Pos(V, b), C = Pos(V, c);
	const CVector s[3] = {B - A, C - B, A - C};
	for (const CVector& e : s)
		if (e.Norme2() < SMALLF) return false;
	// A cosine beyond 0.999 either way means two side directions within about 2.6 degrees of
	// parallel. The length test comes first so that no near-zero side is normalised.
	const CVector u[3] = {Unit(s[0]), Unit(s[1]), Unit(s[2])};
	for (int k = 0; k < 3; k++)
		if (f_abs(Dot(u[k], u[(k + 1) % 3])) > 0.999f) return false;
	return true;
}

enum class EarRule { Plain, Tag };

// The ear clipping of one outline followed by the checked closing fan.
bool ClipOutline(CVertex* V, CFigure* fig, CVector N, Emitter& em, EarRule rule) {
	const int n = fig->nb;
	// Fewer than three points counts as success with nothing written.
	if (n < 3) return true;
	RefreshTolerances();
	if (!em.MapOutline(V, fig)) return false;
	if (n == 3) {
		em.Emit(Value(fig, 0), Value(fig, 1), Value(fig, 2));
		return !em.overflow;
	}
	if (n == 4) {
		const int p0 = Value(fig, 0), p1 = Value(fig, 1), p2 = Value(fig, 2), p3 = Value(fig, 3);
		// The diagonal p0-p2 is given up when the fourth point lies in one of its halves. With N =
		// (0,0,1) and the points (0,0), (0,4), (4,4), (1,3), p3 lies inside p0-p1-p2, so the quad
		// is split along p1-p3 instead.
		if (TRIANGULARISATION_PointsInsideTriangle(V, fig, N, p0, p1, p2) ||
		    TRIANGULARISATION_PointsInsideTriangle(V, fig, N, p0, p2, p3)) {
			em.Emit(p0, p1, p3);
			em.Emit(p1, p2, p3);
		} else {
			em.Emit(p0, p1, p2);
			em.Emit(p0, p2, p3);
		}
		return !em.overflow;
	}
	SENS = 1;
	// i is the corner under test, r falls with each hull edge, h is the point count at the last
	// restart and j counts the steps since the last cut. A convex pentagon takes r from 5 to 1 in
	// four steps and reaches the fan uncut.
	int i = 0, r = n, j = 0, h = n;
	bool hullTest = true;
	// Multiplied by h, this bounds the search between two cuts: with ten points it ends at step 20
	// under the plain rule and at step 200 under the tag rule.
	const int steps = rule == EarRule::Tag ? 20 : 2;
	// Never below three points: an ear of a two-point remainder would be a triangle with a repeated corner.
	while (fig->nb >= 3) {
		const int cnt = fig->nb;
		const int p1 = Value(fig, i), p2 = Value(fig, (i + 1) % cnt), p0 = Value(fig, (i + cnt - 1) % cnt);
		const CVector& A = Pos(V, p1);
		// For an outline clockwise seen from N's side, N x edge points outwards. With N = (0,0,1)
		// and an edge along +y, v is (-1,0,0): the interior lies at greater x, where the signed
		// distance is negative.
		const CVector v = Unit(Cross(N, Pos(V, p2) - A));
		const float off = Dot(v, A);
		if (hullTest && !TRIANGULARISATION_PlanSecant(V, fig, v.x, v.y, v.z, -off, p1, p2)) {
			// A hull edge: nothing to cut at its start.
			i++;
			r--;
		} else {
			// p0 on the inner side of the edge, or on its line, means the corner at p1 is not
			// reflex. The other two tests keep the new edge p0-p2 from crossing the outline and
			// the triangle from covering one of its points.
			bool ear = Dot(v, Pos(V, p0)) - off <= 0.0f &&
			           !TRIANGULARISATION_NouveauSegmentIntersectionnant(V, fig, N, p0, p2, false) &&
			           !TRIANGULARISATION_PointsInsideTriangle(V, fig, N, p0, p1, p2);
			if (ear && rule == EarRule::Tag) {
				// p1 and p2 must share a tag and p0 carry the other. Tags 1, 0, 0 for p0, p1, p2
				// pass; 0, 0, 1 give a sum of 1 and fail.
				const int t0 = V[p0].tag, s12 = V[p1].tag + V[p2].tag;
				ear = (s12 == 0 && t0 == 1) || (s12 == 2 && t0 == 0);
			}
			if (ear) {
				em.Emit(p0, p1, p2);
				fig->Del(i);
				const int nc = cnt - 1;
				// Step back to the corner before the cut, whose neighbour has just changed and
				// which may now be an ear. If the first point was deleted, that corner is the last
				// one.
				i = i == 0 ? nc - 1 : i - 1;
				j = 0;
				r = h = nc;
				hullTest = true;
			} else {
				i++;
				r = h = cnt;
				// Until the next cut the hull test stays off, so r no longer falls and every
				// corner is tried as an ear; without a cut only the step limit ends the loop.
				hullTest = false;
			}
		}
		if (i >= h) i = 0;
		if (!(r >= 2)) break;
		if (!(++j < steps * h)) break;
	}
	bool ok = true;
	const int cnt = fig->nb;
	if (cnt >= 3) {
		std::vector<int> Q(static_cast<size_t>(cnt));
		int k = 0;
		for (CElement<int>* e = fig->First; e; e = e->next) Q[static_cast<size_t>(k++)] = e->value;
		auto q = [&](int m) { return Q[static_cast<size_t>(m % cnt)]; };
		// Corner 0 stays the apex when no start tried gives a fan of well-shaped triangles only.
		int apex = 0;
		if (OPTIMIZE_FORDEGEN != 0) {
			for (int s = 0; s <= cnt - 2; s++) {
				bool good = true;
				for (int m = 0; m <= cnt - 3 && good; m++) good = WellShaped(V, q(s), q(s + 1 + m), q(s + 2 + m));
				if (good) {
					apex = s;
					break;
				}
			}
		}
		const float t2 = SMALLF_TRIANGULARISATION2;
		// cnt corners give cnt - 2 triangles, with q wrapping the positions. For cnt = 5 and apex
		// 3 they are (3,4,0), (3,0,1) and (3,1,2).
		for (int m = 1; m <= cnt - 2; m++) {
			const int a = q(apex), b = q(apex + m), c = q(apex + m + 1);
			em.Emit(a, b, c);
			// The factors are swapped, so a correctly wound triangle gives a vector along N.
			// Triangles whose cross product is no longer than t2 are not judged. A wrongly wound
			// one is still written; only the result turns false.
			const CVector cr = Cross(Pos(V, c) - Pos(V, a), Pos(V, b) - Pos(V, a));
			if (cr.Norme2() > t2 * t2 && Dot(cr, N) < 0.0f) ok = false;
		}
	}
	return ok && !em.overflow;
}

Emitter MakeEmitter(CVertex* outV, CShortFace* outF, int* nV, int* nF, const Attributes& at,
                    const CTriangulationRoom& room) {
	// Aggregate initialisation: the values must follow the member order of Emitter, ending with
	// the empty map and the cleared overflow flag.
	Emitter em{outV, outF, nV, nF, at, room, {}, false};
	return em;
}

// Points of fig within SMALLF2 of P; the first point counts twice.
int CountNear(CFigure* fig, CVertex* V, const CVector& P) {
	const float lim = SMALLF2 * SMALLF2;
	int count = 0;
	for (CElement<int>* e = fig->First; e; e = e->next)
		if ((Pos(V, e->value) - P).Norme2() < lim) count++;
	// A figure's own first point therefore scores at least two, and the tests that refuse a count
	// above one pass it over.
	if (fig->First && (Pos(V, fig->First->value) - P).Norme2() < lim) count++;
	return count;
}

bool IsSpike(CVertex* V, int p, int prev, int next) {
	const CVector& P = Pos(V, p);
	// Both edges leave P in nearly the same direction. With SMALLF2 at 0.001 that is an angle
	// below about 2.6 degrees; a straight run through P has cosine -1 and is no spike.
	return Cosine(Pos(V, prev) - P, Pos(V, next) - P) > 1.0f - SMALLF2;
}

bool AllEdgesShort(CFigure* fig, CVertex* V, float limit) {
	for (CElement<int>* e = fig->First; e; e = e->next) {
		// The last point pairs with the first, so a one-point outline has a single edge of length
		// zero and counts as short.
		CElement<int>* f = e->next ? e->next : fig->First;
		if ((Pos(V, f->value) - Pos(V, e->value)).Norme2() > limit * limit) return false;
	}
	return true;
}

// The nearest admissible pair (w of W, h of H) whose segment meets no outline; written into H's bridge
// positions. The best distance starts at infinity, so a hole far from the outer outline is still joined.
bool FindBridge(CVertex* V, CFigure* W, CFigure* H, CList<CFigure>* holes, CVector N, bool inclusive) {
	const int nW = W->nb, nH = H->nb;
	std::vector<int> wi(static_cast<size_t>(nW)), hi(static_cast<size_t>(nH));
	int k = 0;
	for (CElement<int>* e = W->First; e; e = e->next) wi[static_cast<size_t>(k++)] = e->value;
	k = 0;
	for (CElement<int>* e = H->First; e; e = e->next) hi[static_cast<size_t>(k++)] = e->value;
	std::vector<char> okH(static_cast<size_t>(nH));
	for (int b = 0; b < nH; b++) {
		const int h = hi[static_cast<size_t>(b)];
		const CVector& P = Pos(V, h);
		const int prev = hi[static_cast<size_t>((b + nH - 1) % nH)], next = hi[static_cast<size_t>((b + 1) % nH)];
		// This verdict does not depend on the outer point, so it is reached once per hole point. A
		// position that occurs twice in either outline is refused as a bridge end.
		okH[static_cast<size_t>(b)] = CountNear(W, V, P) <= 1 && CountNear(H, V, P) <= 1 && !IsSpike(V, h, prev, next);
	}
	float best = std::numeric_limits<float>::infinity();
	bool found = false;
	for (int a = 0; a < nW; a++) {
		const int w = wi[static_cast<size_t>(a)];
		const CVector& P = Pos(V, w);
		const int prev = wi[static_cast<size_t>((a + nW - 1) % nW)], next = wi[static_cast<size_t>((a + 1) % nW)];
		if (CountNear(W, V, P) > 1 || CountNear(H, V, P) > 1 || IsSpike(V, w, prev, next)) continue;
		for (int b = 0; b < nH; b++) {
			if (!okH[static_cast<size_t>(b)]) continue;
			const int h = hi[static_cast<size_t>(b)];
			const float d2 = (Pos(V, h) - P).Norme2();
			// Only a strictly nearer pair can win, so farther ones skip the segment tests.
			if (!(d2 < best)) continue;
			bool blocked = false;
			// H is still in this list while its bridge is sought, so a bridge cutting through H
			// itself is blocked too.
			for (CElement<CFigure>* e = holes->First; e && !blocked; e = e->next)
				blocked = TRIANGULARISATION_NouveauSegmentIntersectionnant(V, &e->value, N, w, h, inclusive);
			if (!blocked) blocked = TRIANGULARISATION_NouveauSegmentIntersectionnant(V, W, N, w, h, inclusive);
			if (blocked) continue;
			best = d2;
			// These are positions in the two lists, not vertex indices, and hold only until W or H
			// changes; Outlines0 joins straight after the search.
			H->BridgeOuter = a;
			H->BridgeHole = b;
			found = true;
		}
	}
	return found;
}

bool Outlines0(CVertex* V, CList<CFigure>* outlines, CVector N, Emitter& em) {
	RefreshTolerances();
	const float s3 = SMALLF3;
	if (!outlines || outlines->nb <= 0 || !outlines->First) return false;
	if (outlines->nb == 1) {
		const bool r = ClipOutline(V, &outlines->First->value, N, em, EarRule::Plain);
		outlines->Free();
		return r;
	}
	// The outer outline is the one holding the longest edge (the first one on a tie).
	CElement<CFigure>* outer = nullptr;
	// Starting below zero lets an outline whose points all coincide (longest edge 0) still be
	// chosen; outer stays null only if no outline has a point.
	float longest = -1.0f;
	for (CElement<CFigure>* e = outlines->First; e; e = e->next) {
		CFigure& f = e->value;
		for (CElement<int>* p = f.First; p; p = p->next) {
			CElement<int>* q = p->next ? p->next : f.First;
			const float l2 = (Pos(V, q->value) - Pos(V, p->value)).Norme2();
			if (l2 > longest) {
				longest = l2;
				outer = e;
			}
		}
	}
	if (!outer) {
		outlines->Free();
		return false;
	}
	CFigure W;
	// W needs its own copy because the original is deleted next. From then on the list holds holes
	// only, while W grows with every join.
	W.Copy(&outer->value);
	outlines->DelEl(outer);
	// Passes over the holes until one joins nothing: W changes only by a join, so a pass without one would
	// repeat itself exactly.
	bool joined = true;
	while (joined && outlines->First) {
		joined = false;
		for (CElement<CFigure>* e = outlines->First; e;) {
			// Taken before e can be deleted below.
			CElement<CFigure>* next = e->next;
			CFigure& H = e->value;
			// A hole with no edge longer than SMALLF3 is dropped unjoined. The others first seek a
			// bridge that touches nothing, and accept one that merely touches only if there is
			// none.
			if (H.nb <= 0 || AllEdgesShort(&H, V, s3)) {
				outlines->DelEl(e);
			} else if (FindBridge(V, &W, &H, outlines, N, true) || FindBridge(V, &W, &H, outlines, N, false)) {
				W.Add(H.BridgeOuter, &H, H.BridgeHole);
				outlines->DelEl(e);
				// The joined hole's points are now bridge candidates in W. A hole that could only
				// be reached across this one and was passed over earlier gets its chance in the
				// next pass.
				joined = true;
			}
			e = next;
		}
	}
	const bool r = ClipOutline(V, &W, N, em, EarRule::Plain);
	// Holes that found no bridge are dropped: the region is triangulated as if it had none.
	outlines->Free();
	return r;
}

} // namespace

bool TRIANGULARISATION_NouveauSegmentIntersectionnant(CVertex* V, CFigure* fig, CVector N, int a, int b,
                                                      bool inclusive) {
	const CVector A = Pos(V, a), B = Pos(V, b);
	const CVector D = B - A;
	// e1 lies in the plane, perpendicular to the candidate, so Dot(e1, P) - d1 is the signed
	// distance of P from the candidate's line.
	const CVector e1 = Unit(Cross(N, D));
	const float d1 = Dot(e1, B);
	// The predicates do not refresh these themselves; called on their own, they use the values of
	// the last triangulation.
	const float T2 = SMALLF_TRIANGULARISATION2, T = SMALLF_TRIANGULARISATION;
	const float lenD = Len(D);
	for (CElement<int>* e = fig->First; e; e = e->next) {
		CElement<int>* f = e->next ? e->next : fig->First;
		const int i0 = e->value, i1 = f->value;
		if (i0 == a || i0 == b || i1 == a || i1 == b) continue;
		const CVector P0 = Pos(V, i0), P1 = Pos(V, i1);
		const CVector E = P1 - P0;
		const float lenE = Len(E);
		if (lenE <= T2) continue;
		if (!inclusive) {
			const float s0 = Dot(e1, P0) - d1, s1 = Dot(e1, P1) - d1;
			if (!((s0 > 0.0f && s1 < 0.0f) || (s0 < 0.0f && s1 > 0.0f))) continue;
			// t is the fraction of the edge at which the line is crossed: distances 2 and -6 give
			// 2 / 8 = 0.25. The margin T2 is thus relative to the edge length.
			const float t = s0 / (s0 - s1);
			if (t < T2 || t > 1.0f - T2) continue;
			const CVector e2 = Unit(Cross(N, E));
			const float d2 = Dot(e2, P1);
			const float sA = Dot(e2, A) - d2, sB = Dot(e2, B) - d2;
			if (!((sA > 0.0f && sB < 0.0f) || (sA < 0.0f && sB > 0.0f))) continue;
			const float u = sA / (sA - sB);
			if (u >= T2 && u <= 1.0f - T2) return true;
			continue;
		}
		// A candidate without length meets nothing.
		if (!(lenD > 0.0f)) continue;
		// Near-parallel pairs are settled here, which keeps the divisions below away from zero.
		// The distance is taken to the edge's whole line, so a collinear candidate counts as
		// touching even beyond the edge's ends.
		if (f_abs(Dot(E, D)) / (lenE * lenD) >= 1.0f - T2) {
			const CVector proj = P0 + E * (Dot(B - P0, E) / E.Norme2());
			if (Len(B - proj) < T2) return true;
			continue;
		}
		// s is the position of the meeting point along the edge and r along the candidate, 0 and 1
		// being the ends; T widens both ranges slightly so that touching ends count.
		const float s = (d1 - Dot(e1, P0)) / (Dot(e1, P1) - Dot(e1, P0));
		const CVector e3 = Unit(Cross(N, E));
		const float r = (Dot(e3, P1) - Dot(e3, A)) / (Dot(e3, B) - Dot(e3, A));
		if (s >= -T && s <= 1.0f + T && r >= -T && r <= 1.0f + T) return true;
	}
	return false;
}

bool TRIANGULARISATION_PointsInsideTriangle(CVertex* V, CFigure* fig, CVector N, int a, int b, int c) {
	if (a == b || b == c || a == c) return false;
	const float T2 = SMALLF_TRIANGULARISATION2;
	const CVector Pa = Pos(V, a), Pb = Pos(V, b), Pc = Pos(V, c);
	if (Len(Pb - Pa) <= T2 || Len(Pc - Pb) <= T2 || Len(Pa - Pc) <= T2) return false;
	// The normals point outwards only when a, b, c run clockwise seen from N's side; a point is
	// then inside when no signed distance is positive.
	const CVector n0 = Unit(Cross(N, Pb - Pa)), n1 = Unit(Cross(N, Pc - Pb)), n2 = Unit(Cross(N, Pa - Pc));
	const float d0 = Dot(n0, Pa), d1 = Dot(n1, Pb), d2 = Dot(n2, Pc);
	for (CElement<int>* e = fig->First; e; e = e->next) {
		const int i = e->value;
		if (i == a || i == b || i == c) continue;
		const CVector& P = Pos(V, i);
		// Skipping by index is not enough: another vertex may sit at a corner's position, and it
		// must not block the ear.
		if (Len(P - Pa) <= T2 || Len(P - Pb) <= T2 || Len(P - Pc) <= T2) continue;
		if (Dot(n0, P) - d0 <= 0.0f && Dot(n1, P) - d1 <= 0.0f && Dot(n2, P) - d2 <= 0.0f) return true;
	}
	return false;
}

int FIGURE_Recurence(CFigure* fig, CVertex* V, int p) {
	return CountNear(fig, V, Pos(V, p));
}

int FIGURE_Recurence(CFigure* fig, CVertex* V, int p, int prev, int next) {
	if (FIGURE_Recurence(fig, V, p) > 1) return 1;
	return IsSpike(V, p, prev, next) ? 1 : 0;
}

bool Triangularisation0Room(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                            int* nF, int nT, int nT2, int nL, const int* nL2, unsigned char sel, int tag,
                            const CTriangulationRoom& room) {
	Attributes at{nT, nT2, nL, nL2, sel, tag};
	Emitter em = MakeEmitter(outV, outF, nV, nF, at, room);
	return Outlines0(V, outlines, N, em);
}

bool Triangularisation0(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                        int* nF, int nT, int nT2, int nL, unsigned char sel, int tag) {
	return Triangularisation0Room(V, outlines, N, outV, outF, nV, nF, nT, nT2, nL, nullptr, sel, tag, {});
}

bool Triangularisation(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                       int* nF, int nT, int nT2, int nL, unsigned char sel) {
	return Triangularisation0(V, outlines, N, outV, outF, nV, nF, nT, nT2, nL, sel, 0);
}

bool Triangularisation2(CVertex* V, CList<CFigure>* outlines, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                        int* nF, int nT, int nT2, int nL, int nL2, unsigned char sel, int tag) {
	// The address of the parameter is enough, as the emitter that reads it does not outlive this
	// call.
	return Triangularisation0Room(V, outlines, N, outV, outF, nV, nF, nT, nT2, nL, &nL2, sel, tag, {});
}

static bool Simple(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV, int* nF,
                   const Attributes& at, EarRule rule) {
	Emitter em = MakeEmitter(outV, outF, nV, nF, at, {});
	return ClipOutline(V, outline, N, em, rule);
}

bool TriangularisationSimple(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV, int* nF,
                             int nT, int nT2, int nL, unsigned char sel, int tag) {
	return Simple(V, outline, N, outV, outF, nV, nF, Attributes{nT, nT2, nL, nullptr, sel, tag}, EarRule::Plain);
}

bool TriangularisationSimple(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV, int* nF,
                             int nT, int nT2, int nL, int nL2, unsigned char sel) {
	return Simple(V, outline, N, outV, outF, nV, nF, Attributes{nT, nT2, nL, &nL2, sel, 0}, EarRule::Plain);
}

bool TriangularisationSimple2(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                              int* nF, int nT, int nT2, int nL, int nL2, unsigned char sel, int tag) {
	return Simple(V, outline, N, outV, outF, nV, nF, Attributes{nT, nT2, nL, &nL2, sel, tag}, EarRule::Plain);
}

bool TriangularisationSimpleTag(CVertex* V, CFigure* outline, CVector N, CVertex* outV, CShortFace* outF, int* nV,
                                int* nF, int nT, int nT2, int nL, unsigned char sel, int tag) {
	// The tag argument is only written into the faces; the ear rule reads the tags in V. Outlines
	// of three or four points, and the closing fan, do not apply the rule.
	return Simple(V, outline, N, outV, outF, nV, nF, Attributes{nT, nT2, nL, nullptr, sel, tag}, EarRule::Tag);
}

void TriangularisationSimplePreserve(CVertex* V, CFigure* fig, CVector N, CShortFace* outF, int*, int* nF) {
	RefreshTolerances();
	SENS = 1;
	const int n = fig->nb;
	if (n < 3) return;
	// Only the three indices are set; the other fields of the face keep what they held.
	auto emit = [&](int a, int b, int c) {
		CShortFace& f = outF[(*nF)++];
		f.i0 = a;
		f.i1 = b;
		f.i2 = c;
	};
	int i = 0, r = n, j = 0, h = n;
	bool hullTest = true;
	while (fig->nb >= 3) {
		const int cnt = fig->nb;
		const int p1 = Value(fig, i), p2 = Value(fig, (i + 1) % cnt), p0 = Value(fig, (i + cnt - 1) % cnt);
		const CVector& A = Pos(V, p1);
		CVector dir = Pos(V, p2) - A;
		dir.Normalise();
		CVector v = Cross(N, dir);
		v.Normalise();
		const float off = Dot(v, A);
		if (hullTest && !TRIANGULARISATION_PlanSecant(V, fig, v.x, v.y, v.z, -off, p1, p2)) {
			i++;
			r--;
		} else if (Dot(v, Pos(V, p0)) - off <= 0.0f &&
		           !TRIANGULARISATION_NouveauSegmentIntersectionnant(V, fig, N, p0, p2, false)) {
			// Unlike ClipOutline, this cut does not ask whether an outline point lies inside the
			// triangle.
			emit(p0, p1, p2);
			fig->Del(i);
			const int nc = cnt - 1;
			i = i == 0 ? nc - 1 : i - 1;
			r = h = nc;
			hullTest = true;
		} else {
			i++;
			r = h = cnt;
			hullTest = false;
		}
		if (i >= h) i = 0;
		if (!(r > 0)) break;
		// j is not reset by a cut here, so 500 bounds the steps of the whole call; what is left
		// then goes to the fan.
		if (!(++j < 500)) break;
	}
	const int cnt = fig->nb;
	if (cnt < 3) return;
	std::vector<int> Q;
	for (CElement<int>* e = fig->First; e; e = e->next) Q.push_back(e->value);
	// The fan starts at the first remaining point, and its winding is not checked.
	for (int m = 1; m <= cnt - 2; m++) emit(Q[0], Q[static_cast<size_t>(m)], Q[static_cast<size_t>(m + 1)]);
}
