// Coplanar-region re-meshing of CObject3D: connected coplanar regions are flooded, their boundary taken from a
// directed edge table, walked into outlines (an outer outline and holes), cleaned, triangulated and assembled
// into a new mesh. Plain variant (OptimizeMeshBoolean_simple, and OptimizeMeshBoolean on a welded copy) and the
// tag variants (OptimizeMeshBooleanTag, OptimizeMeshBooleanPreserveTag2).
// Uses the triangulation's globals (OPTIMIZE_FORDEGEN written around one call) and REMESH_KEPT_REGIONS
// (defined here); main thread only. Writes the source's face tag, tag2, work and neighbour links.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/EdgeTable.h"
#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "mesh/Figure.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"
#include "mesh/Triangulation.h"

int REMESH_KEPT_REGIONS = 0;

namespace {

constexpr float TWO_PI = 6.28318548f;

enum class Variant { Plain, Tag, Preserve };

// Work arrays of one call, grown as regions are added. Before a triangulation they get room for what its
// outlines can give: one vertex per point and, with every bridge adding two points, at most points + 2 x outlines
// triangles; the triangulation is still handed the room and fails rather than write past it. Sizing them for the
// whole mesh up front would cost more in fresh pages than the re-meshing itself.
struct Work {
	std::vector<CVertex> V;
	std::vector<CShortFace> F;
	int nV = 0, nF = 0;
	void Reserve(size_t moreV, size_t moreF) {
		const size_t needV = static_cast<size_t>(nV) + moreV, needF = static_cast<size_t>(nF) + moreF;
		if (V.size() < needV) V.resize(std::max(needV, 2 * V.size()));
		if (F.size() < needF) F.resize(std::max(needF, 2 * F.size()));
	}
	void ReserveFor(const CList<CFigure>& outlines) {
		size_t points = 0, count = 0;
		for (CElement<CFigure>* e = outlines.First; e; e = e->next) {
			points += static_cast<size_t>(e->value.nb);
			count++;
		}
		Reserve(points, points + 2 * count);
	}
	CTriangulationRoom Room() const {
		CTriangulationRoom r;
		r.maxV = static_cast<int>(V.size());
		r.maxF = static_cast<int>(F.size());
		return r;
	}
};

inline float Len2(const CVector& v) {
	return v.Norme2();
}

// First edge of the open list with flag 0 at or after 'from'; -1 when none. Flags only ever go from 0 to 1 for
// good before the walk's start edge, so the search may resume where it stopped.
int FirstFree(const _EdgeListD& el, int& from) {
	for (; from < el.nList; from++)
		if (el.List[from].flag == 0) return from;
	return -1;
}

// Drops outlines that would keep fewer than three points once cleaned; the kept ones stay as walked.
void DropThinOutlines(CList<CFigure>* outlines, CVertex* V) {
	for (CElement<CFigure>* e = outlines->First; e;) {
		CElement<CFigure>* next = e->next;
		if (e->value.CountAfterOptimizeFrom(V) < 3) outlines->DelEl(e);
		e = next;
	}
}

// Plain walk: the first continuation at each end, followed until the loop closes or meets a dead end (such an
// outline stays, open).
void PlainOutlines(_EdgeListD& el, CList<CFigure>* outlines) {
	int from = 0;
	for (int a; (a = FirstFree(el, from)) >= 0;) {
		CFigure* fig = outlines->InsertLast();
		fig->Add(el.List[a].a);
		el.List[a].flag = 1;
		int h = el.Suivant(el.List[a].b);
		el.List[a].flag = 0; // the walk may come back to it
		while (h != -1 && h != a) {
			el.List[h].flag = 1;
			fig->Add(el.List[h].a);
			h = el.Suivant(el.List[h].b);
		}
		el.List[a].flag = 1;
	}
}

// Turning measure at a vertex with several ways on: the angle from the way back (u) to the candidate (w),
// clockwise seen from the side N points to, in [0, 2pi); s = (w x u) . N. The smallest angle is the sharpest left
// turn, the one that follows the empty side: where a hole touches the outer outline (or two loops of one region
// meet) at one vertex, each loop is then walked on its own, and the triangulation joins them by a bridge, instead
// of one outline that passes through the vertex twice.
float TurnAngle(const CVector& u, const CVector& w, const CVector& N) {
	const float c = w.dot(u);
	CVector x;
	x.cross(w, u);
	const float s = x.dot(N);
	if (f_abs(c) <= SMALLF) return s > 0.0f ? 0.5f * 3.14159265f : 1.5f * 3.14159265f;
	float a = std::atan2(s, c);
	if (a < 0.0f) a += TWO_PI;
	return a;
}

CVector UnitDir(CVertex* V, int from, int to) {
	CVector d = V[to].Stok - V[from].Stok;
	d.Normalise();
	return d;
}

// Tag walk: at a vertex with several ways on, the one of smallest turning angle; chains that do not close are
// dropped.
void TagOutlines(_EdgeListD& el, CList<CFigure>* outlines, CVertex* V, const CVector& N) {
	int from = 0;
	std::vector<int> chain, cand;
	for (int a; (a = FirstFree(el, from)) >= 0;) {
		chain.assign(1, el.List[a].a);
		el.List[a].flag = 1;
		int h = el.Suivant(el.List[a].b);
		el.List[a].flag = 0;
		bool closed = false;
		while (h != -1) {
			if (h == a) {
				closed = true;
				break;
			}
			el.List[h].flag = 1;
			chain.push_back(el.List[h].a);
			const int end = el.List[h].b;
			cand.clear();
			for (int k = 0; k < el.nList; k++)
				if (el.List[k].flag == 0 && el.List[k].a == end) cand.push_back(k);
			if (cand.empty()) break;
			if (cand.size() == 1) {
				h = cand[0];
				continue;
			}
			const CVector u = UnitDir(V, el.List[h].b, el.List[h].a);
			float best = TWO_PI;
			int pick = cand[0];
			for (int k : cand) {
				const float ang = TurnAngle(u, UnitDir(V, el.List[k].a, el.List[k].b), N);
				if (ang < best) {
					best = ang;
					pick = k;
				}
			}
			h = pick;
		}
		el.List[a].flag = 1;
		if (!closed) continue;
		CFigure* fig = outlines->InsertLast();
		for (int p : chain) fig->Add(p);
	}
}

void Boundary(_EdgeListD& el, CObject3D* o, const std::vector<int>& region, int perFace) {
	el.Init(perFace * static_cast<int>(region.size()));
	for (int f : region) {
		const CFace& g = o->Faces[f];
		el.AddEdge(g.i0, g.i1);
		el.AddEdge(g.i1, g.i2);
		el.AddEdge(g.i2, g.i0);
	}
}

// The region's normal: that of its last face, in face order, whose normal is not degenerate.
CVector RegionNormal(CObject3D* o, const std::vector<int>& region) {
	CVector N;
	for (int f : region)
		if (Len2(o->Faces[f].Norm) > 0.25f) N = o->Faces[f].Norm;
	return N;
}

// The region's own faces, copied with vertices of their own, in place of a triangulation that failed.
void KeepRegion(CObject3D* o, const std::vector<int>& region, Work& w, std::vector<int>& slot) {
	std::vector<int> used;
	for (int f : region) {
		const CFace& g = o->Faces[f];
		const int c[3] = {g.i0, g.i1, g.i2};
		CShortFace& s = w.F[static_cast<size_t>(w.nF++)];
		int* out[3] = {&s.i0, &s.i1, &s.i2};
		for (int k = 0; k < 3; k++) {
			int& m = slot[static_cast<size_t>(c[k])];
			if (m < 0) {
				m = w.nV;
				w.V[static_cast<size_t>(w.nV++)] = o->Vertices[c[k]];
				used.push_back(c[k]);
			}
			*out[k] = m;
		}
		s.nT = g.nT;
		s.nT2 = g.nT2;
		s.nL = g.nL;
		s.nL2 = g.nL2;
		s.sel = g.sel;
		s.tag = 0;
	}
	for (int v : used) slot[static_cast<size_t>(v)] = -1;
}

CObject3D* RemeshResult(CObject3D* src, Work& w, Variant kind) {
	CObject3D* r = new CObject3D();
	r->Init(w.nV, w.nF);
	for (int i = 0; i < w.nV; i++) {
		const CVertex& s = w.V[static_cast<size_t>(i)];
		CVertex& d = r->Vertices[i];
		d.Stok = s.Stok;
		d.Map = s.Map;
		d.Map2 = s.Map2;
		for (int k = 0; k < 4; k++) {
			d.Weight[k] = s.Weight[k];
			d.Index[k] = s.Index[k];
		}
		if (kind != Variant::Plain) {
			d.Calc = s.Calc;
			d.tag = 0;
			d.tag2 = kind == Variant::Preserve ? s.tag2 : 0;
		}
	}
	for (int i = 0; i < w.nF; i++) {
		const CShortFace& s = w.F[static_cast<size_t>(i)];
		CFace& d = r->Faces[i];
		d.Init(s.i0, s.i1, s.i2);
		d.nT = s.nT;
		d.nT2 = s.nT2;
		d.nL = s.nL;
		d.sel = s.sel;
		d.tag = kind == Variant::Plain ? 0 : s.tag;
		if (kind != Variant::Plain) {
			d.nL2 = s.nL2;
			d.tag2 = 0;
		}
	}
	r->SetFaces();
	r->Coo = src->Coo;
	r->Rot = src->Rot;
	for (int i = 0; i < 6; i++) r->Planes[i] = src->Planes[i];
	r->nPlanes = src->nPlanes;
	for (int i = 0; i < 16; i++) r->EnvSettings[i] = src->EnvSettings[i];
	r->Status = src->Status;
	r->Reflection = src->Reflection;
	r->Option = src->Option;
	r->Link = src->Link;
	r->SceneIntA = src->SceneIntA;
	r->CalculateNormals(-1);
	r->SceneIntB = src->SceneIntB;
	r->Option = src->Option;
	return r;
}


// The face across each edge of every face, as Face_01, Face_12 and Face_20 find it (the lowest-numbered other
// face that has the reverse directed edge), for all faces at once, where the lookups scan the whole face array
// per edge. The directed edges are counted into buckets by their start vertex, each bucket in face order, so the
// first match in the bucket of an edge's end is the lowest-numbered face. Valid while no face's corners change;
// the re-meshing writes only tags. A face with a corner outside the vertex array has no bucket: the edges are
// then sorted by (start, end, face) instead, with the same answer.
std::vector<int> AcrossEdges(const CObject3D* o) {
	const int n = o->nFaces > 0 ? o->nFaces : 0;
	const int nv = o->nVertices > 0 ? o->nVertices : 0;
	std::vector<int> across(3 * static_cast<size_t>(n), -1);
	bool inRange = true;
	for (int j = 0; j < n && inRange; j++) {
		const CFace& g = o->Faces[j];
		inRange = g.i0 >= 0 && g.i0 < nv && g.i1 >= 0 && g.i1 < nv && g.i2 >= 0 && g.i2 < nv;
	}
	if (inRange) {
		// bucket v holds the (end, face) of the edges that start at v, in face order
		std::vector<int> first(static_cast<size_t>(nv) + 1, 0);
		for (int j = 0; j < n; j++) {
			const CFace& g = o->Faces[j];
			first[static_cast<size_t>(g.i0) + 1]++;
			first[static_cast<size_t>(g.i1) + 1]++;
			first[static_cast<size_t>(g.i2) + 1]++;
		}
		for (size_t v = 0; v < static_cast<size_t>(nv); v++) first[v + 1] += first[v];
		struct Out {
			int to, face;
		};
		std::vector<Out> out(3 * static_cast<size_t>(n));
		std::vector<int> next(first.begin(), first.end() - 1);
		for (int j = 0; j < n; j++) {
			const CFace& g = o->Faces[j];
			out[static_cast<size_t>(next[static_cast<size_t>(g.i0)]++)] = {g.i1, j};
			out[static_cast<size_t>(next[static_cast<size_t>(g.i1)]++)] = {g.i2, j};
			out[static_cast<size_t>(next[static_cast<size_t>(g.i2)]++)] = {g.i0, j};
		}
		for (int f = 0; f < n; f++) {
			const CFace& src = o->Faces[f];
			const int c[3] = {src.i0, src.i1, src.i2};
			for (int e = 0; e < 3; e++) {
				// edge e runs from corner e to corner e + 1; the face across runs the other way
				const int a = c[(e + 1) % 3], b = c[e];
				for (int q = first[static_cast<size_t>(a)]; q < first[static_cast<size_t>(a) + 1]; q++) {
					const Out& x = out[static_cast<size_t>(q)];
					if (x.to == b && x.face != f) {
						across[3 * static_cast<size_t>(f) + static_cast<size_t>(e)] = x.face;
						break;
					}
				}
			}
		}
		return across;
	}
	struct Directed {
		int from, to, face;
	};
	std::vector<Directed> edges;
	edges.reserve(3 * static_cast<size_t>(n));
	for (int j = 0; j < n; j++) {
		const CFace& g = o->Faces[j];
		edges.push_back({g.i0, g.i1, j});
		edges.push_back({g.i1, g.i2, j});
		edges.push_back({g.i2, g.i0, j});
	}
	std::sort(edges.begin(), edges.end(), [](const Directed& a, const Directed& b) {
		if (a.from != b.from) return a.from < b.from;
		if (a.to != b.to) return a.to < b.to;
		return a.face < b.face;
	});
	for (int f = 0; f < n; f++) {
		const CFace& src = o->Faces[f];
		const int c[3] = {src.i0, src.i1, src.i2};
		for (int e = 0; e < 3; e++) {
			const int a = c[(e + 1) % 3], b = c[e];
			auto at = std::lower_bound(edges.begin(), edges.end(), Directed{a, b, 0},
			                           [](const Directed& x, const Directed& y) {
				                           return x.from != y.from ? x.from < y.from : x.to < y.to;
			                           });
			for (; at != edges.end() && at->from == a && at->to == b; ++at)
				if (at->face != f) {
					across[3 * static_cast<size_t>(f) + static_cast<size_t>(e)] = at->face;
					break;
				}
		}
	}
	return across;
}

// TagCoplanarFaces(seed, seed, v) over the links of AcrossEdges, the faces it tags added to `tagged`: the same
// faces (which faces a flood reaches does not depend on the order it visits them in).
void TagCoplanarAcross(CObject3D* o, const std::vector<int>& across, int seed, int v, std::vector<int>* tagged) {
	if (seed < 0 || seed >= o->nFaces) return;
	const CVector n = o->Faces[seed].Norm;
	std::vector<int> stack{seed};
	while (!stack.empty()) {
		const int g = stack.back();
		stack.pop_back();
		CFace& face = o->Faces[g];
		if (face.tag != 0) continue;
		if (!(meshlocal::Dot(face.Norm, n) > 1.0f - SMALLF2 || !(meshlocal::Len2(face.Norm) >= 0.01f))) continue;
		face.tag = v;
		tagged->push_back(g);
		for (int e = 2; e >= 0; e--) {
			const int nb = across[3 * static_cast<size_t>(g) + static_cast<size_t>(e)];
			if (nb >= 0) stack.push_back(nb);
		}
	}
}
} // namespace

CObject3D* CObject3D::OptimizeMeshBoolean() {
	CObject3D* w = ConvertLinear(1.0f);
	CObject3D* r = nullptr;
	if (w) {
		r = w->OptimizeMeshBoolean_simple();
		DeleteMesh(w);
	} else {
		// Nothing to weld: the result is the (empty) re-meshing of the mesh itself.
		r = OptimizeMeshBoolean_simple();
	}
	r->Option = Option;
	r->SceneIntB = SceneIntB;
	return r;
}

CObject3D* CObject3D::OptimizeMeshBoolean_simple() {
	Calculate();
	Work w;
	for (int i = 0; i < nFaces; i++) Faces[i].tag = 0;
	REMESH_KEPT_REGIONS = 0;
	std::vector<int> slot(static_cast<size_t>(nVertices > 0 ? nVertices : 0), -1);
	std::vector<int> region;
	const std::vector<int> across = AcrossEdges(this);
	int search = 0;
	for (int j = 1;; j++) {
		int seed = -1;
		for (; search < nFaces; search++)
			if (Faces[search].tag == 0 && Faces[search].Norm.Norme() > 0.5f) {
				seed = search;
				break;
			}
		if (seed < 0) break;
		// the region is the faces tagged j (each j is new, every tag was cleared above), in face order
		region.clear();
		TagCoplanarAcross(this, across, seed, j, &region);
		if (Faces[seed].tag != j) region.push_back(seed);
		Faces[seed].tag = j;
		std::sort(region.begin(), region.end());
		const CVector N = RegionNormal(this, region);
		const CFace& sf = Faces[seed];
		if (region.size() == 1) {
			w.Reserve(3, 1);
			const int c[3] = {sf.i0, sf.i1, sf.i2};
			for (int k = 0; k < 3; k++) w.V[static_cast<size_t>(w.nV + k)] = Vertices[c[k]];
			CShortFace& s = w.F[static_cast<size_t>(w.nF++)];
			s.i0 = w.nV;
			s.i1 = w.nV + 1;
			s.i2 = w.nV + 2;
			s.nT = sf.nT;
			s.nT2 = sf.nT2;
			s.nL = sf.nL;
			s.sel = sf.sel;
			s.tag = 0;
			w.nV += 3;
			continue;
		}
		_EdgeListD el;
		Boundary(el, this, region, 6);
		CList<CFigure> outlines;
		PlainOutlines(el, &outlines);
		el.Free();
		DropThinOutlines(&outlines, Vertices);
		if (!outlines.First) continue;
		w.ReserveFor(outlines);
		const int v0 = w.nV, f0 = w.nF;
		CVertex* outV = w.V.data();
		CShortFace* outF = w.F.data();
		if (!Triangularisation0Room(Vertices, &outlines, N, outV, outF, &w.nV, &w.nF, sf.nT, sf.nT2, sf.nL, nullptr,
		                            sf.sel, 0, w.Room())) {
			// A region that cannot be triangulated keeps its own faces rather than come out wrong.
			w.nV = v0;
			w.nF = f0;
			w.Reserve(3 * region.size(), region.size());
			KeepRegion(this, region, w, slot);
			REMESH_KEPT_REGIONS++;
			if (LOGING) EngineLog("MESH: re-meshing kept the faces of region", j);
		}
	}
	return RemeshResult(this, w, Variant::Plain);
}

static CObject3D* RemeshTagged(CObject3D* o, int nTags, bool preserve) {
	const int nFaces = o->nFaces;
	CFace* Faces = o->Faces;
	CVertex* Vertices = o->Vertices;
	o->SetF012();
	for (int i = 0; i < nFaces; i++) Faces[i].work = Len2(Faces[i].Norm);
	Work w;
	bool ok = true;
	std::vector<int> region;
	for (int t = 0; t < nTags; t++) {
		for (int i = 0; i < nFaces; i++) Faces[i].tag2 = 0;
		int search = 0;
		for (;;) {
			int seed = -1;
			for (; search < nFaces; search++) {
				const CFace& f = Faces[search];
				if (f.tag2 == 0 && f.tag == t && f.work > 0.25f) {
					seed = search;
					break;
				}
			}
			if (seed < 0) break;
			o->TagFaceMin = o->TagFaceMax = seed;
			o->TagObjetCoplanarFacesTag(seed, seed, -1, t);
			Faces[seed].tag2 = -1;
			region.clear();
			for (int i = o->TagFaceMin; i <= o->TagFaceMax; i++)
				if (Faces[i].tag2 < 0) region.push_back(i);
			const CVector N = RegionNormal(o, region);
			_EdgeListD el;
			Boundary(el, o, region, 3);
			CList<CFigure> outlines;
			TagOutlines(el, &outlines, Vertices, N);
			el.Free();
			for (CElement<CFigure>* e = outlines.First; e;) {
				CElement<CFigure>* next = e->next;
				if (preserve)
					e->value.OptimizeFromPreserve(Vertices);
				else
					e->value.OptimizeFrom(Vertices);
				if (e->value.nb < 3) outlines.DelEl(e);
				e = next;
			}
			if (outlines.First) {
				w.ReserveFor(outlines);
				const CFace& sf = Faces[seed];
				const int nL2 = sf.nL2;
				if (preserve) OPTIMIZE_FORDEGEN = 1;
				if (!Triangularisation0Room(Vertices, &outlines, N, w.V.data(), w.F.data(), &w.nV, &w.nF, sf.nT, sf.nT2,
				                            sf.nL, &nL2, sf.sel, preserve ? 0 : t, w.Room()))
					ok = false;
				if (preserve) OPTIMIZE_FORDEGEN = 0;
			}
			for (int f : region) Faces[f].tag2 = 1;
		}
	}
	if (!ok) return nullptr;
	return RemeshResult(o, w, preserve ? Variant::Preserve : Variant::Tag);
}

CObject3D* CObject3D::OptimizeMeshBooleanTag(int nTags) {
	return RemeshTagged(this, nTags, false);
}

CObject3D* CObject3D::OptimizeMeshBooleanPreserveTag2() {
	return RemeshTagged(this, 1, true);
}
