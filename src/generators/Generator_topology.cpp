// The accumulator's face topology: neighbours across edges (stored by SetTopo or searched), faces along the line
// of an edge, the coplanar floods, the plane tagging and the two distance sorts. Reads SMALLF2 and SMALLF3 at every
// test; writes no global. Every search is a linear scan of the held faces. One thread per accumulator (the
// light-map workers each run these on their own).
#include <cmath>
#include <utility>
#include <vector>

#include "base/Tolerances.h"
#include "generators/Generator.h"

namespace {

// Which edge of face g holds the directed edge (b -> a): 0 for 0-1, 1 for 1-2, 2 for 2-0, -1 for none. When g
// holds it at more than one edge, the last test that matches names the edge.
int ReversedEdge(const CFace& g, int a, int b) {
	int e = -1;
	if (g.i0 == b && g.i1 == a) e = 0;
	if (g.i1 == b && g.i2 == a) e = 1;
	if (g.i2 == b && g.i0 == a) e = 2;
	return e;
}

// Corners (a, b) of edge e of a face.
void EdgeCorners(const CFace& f, int e, int* a, int* b) {
	const int c[3] = {f.i0, f.i1, f.i2};
	*a = c[e];
	*b = c[(e + 1) % 3];
}

int& Entry(CFace& f, int e) {
	return e == 0 ? f.f01 : (e == 1 ? f.f12 : f.f20);
}

// The lowest face other than f and skip holding edge e of f reversed; -1 for none.
int Across(const CGenerator* g, int f, int e, int skip) {
	if (f < 0 || f >= g->nFaces) return -1;
	int a, b;
	EdgeCorners(g->faces[f], e, &a, &b);
	for (int h = 0; h < g->nFaces; h++)
		if (h != f && h != skip && ReversedEdge(g->faces[h], a, b) >= 0) return h;
	return -1;
}

int NextAcross(const CGenerator* g, int f, int e) {
	const int first = Across(g, f, e, -1);
	return first < 0 ? -1 : Across(g, f, e, first);
}

int AlongEdge(CGenerator* g, int f, int e, int* list, int* count) {
	*count = 0;
	if (f < 0 || f >= g->nFaces) return -1;
	int a, b;
	EdgeCorners(g->faces[f], e, &a, &b);
	int verdict = -1;
	for (int h = 0; h < g->nFaces; h++) {
		if (h == f) continue;
		const CFace& o = g->faces[h];
		bool q = ReversedEdge(o, a, b) >= 0;
		// all three line tests are made for every face
		const bool l0 = g->EdgeConfondue(o.i0, o.i1, b, a);
		const bool l1 = g->EdgeConfondue(o.i1, o.i2, b, a);
		const bool l2 = g->EdgeConfondue(o.i2, o.i0, b, a);
		q = q || l0 || l1 || l2;
		if (q) list[(*count)++] = h;
		verdict = q ? h : -1;
	}
	return verdict;
}

// The flood shared by every coplanar tagging, on an explicit stack: a region can hold every face of the
// accumulator, far deeper than a thread's stack would take by recursion. The set tagged does not depend on the
// order of the visits.
template <class Faces, class Neighbours>
void Flood(int f, int reference, int tag, bool checkNormal, int count, Faces face, Neighbours neighbours) {
	if (f < 0 || f >= count) return;
	if (checkNormal && (reference < 0 || reference >= count)) return;
	const CVector n = checkNormal ? face(reference).Norm : CVector{};
	std::vector<int> stack{f};
	while (!stack.empty()) {
		const int g = stack.back();
		stack.pop_back();
		CFace& h = face(g);
		if (h.tag != 0) continue;
		if (checkNormal && !(h.Norm.dot(n) > 1.0f - SMALLF2)) continue;
		h.tag = tag;
		int nb[3];
		neighbours(g, nb);
		// neighbour 0 is visited first, as the recursive form does
		for (int k = 2; k >= 0; k--)
			if (nb[k] >= 0 && nb[k] < count) stack.push_back(nb[k]);
	}
}

} // namespace

void CGenerator::SetTopo() {
	for (int f = 0; f < nFaces; f++) faces[f].f01 = faces[f].f12 = faces[f].f20 = -2;
	for (int f = 0; f < nFaces; f++)
		for (int e = 0; e < 3; e++) {
			if (Entry(faces[f], e) != -2) continue;
			int a, b;
			EdgeCorners(faces[f], e, &a, &b);
			int found = -1, edge = -1;
			for (int h = 0; h < nFaces && found < 0; h++)
				if (h != f && (edge = ReversedEdge(faces[h], a, b)) >= 0) found = h;
			Entry(faces[f], e) = found;
			if (found >= 0) Entry(faces[found], edge) = f;
		}
}

int CGenerator::Face_01(int f) {
	return Across(this, f, 0, -1);
}
int CGenerator::Face_12(int f) {
	return Across(this, f, 1, -1);
}
int CGenerator::Face_20(int f) {
	return Across(this, f, 2, -1);
}
int CGenerator::iFace_01(int f) {
	return NextAcross(this, f, 0);
}
int CGenerator::iFace_12(int f) {
	return NextAcross(this, f, 1);
}
int CGenerator::iFace_20(int f) {
	return NextAcross(this, f, 2);
}
int CGenerator::Faces_01(int f, int* list, int* count) {
	return AlongEdge(this, f, 0, list, count);
}
int CGenerator::Faces_12(int f, int* list, int* count) {
	return AlongEdge(this, f, 1, list, count);
}
int CGenerator::Faces_20(int f, int* list, int* count) {
	return AlongEdge(this, f, 2, list, count);
}

bool CGenerator::EdgeConfondue(int a, int b, int k, int l) {
	const CVector pa = vertices[a].Stok, pb = vertices[b].Stok, pk = vertices[k].Stok, pl = vertices[l].Stok;
	CVector u = pb - pa, v = pl - pk;
	u.Normalise();
	v.Normalise();
	if (!(std::fabs(u.dot(v)) > 1.0f - SMALLF2)) return false;
	const float t = (u.dot(pa) - u.dot(pk)) / (u.dot(pl) - u.dot(pk));
	const CVector q = pk + (pl - pk) * t - pa;
	return q.Norme() < SMALLF3;
}

void CGenerator::TagCoplanarFacesTopo(int f, int reference, int tag) {
	Flood(
	    f, reference, tag, true, nFaces, [&](int g) -> CFace& { return faces[g]; },
	    [&](int g, int* nb) {
		    nb[0] = faces[g].f01;
		    nb[1] = faces[g].f12;
		    nb[2] = faces[g].f20;
	    });
}

void CGenerator::TagCoplanarFaces(int f, int reference, int tag) {
	Flood(
	    f, reference, tag, true, nFaces, [&](int g) -> CFace& { return faces[g]; },
	    [&](int g, int* nb) {
		    nb[0] = Face_01(g);
		    nb[1] = Face_12(g);
		    nb[2] = Face_20(g);
	    });
}

void CGenerator::TagALLRecCoplanarFaces(int f, int reference, int tag, int) {
	TagCoplanarFaces(f, reference, tag);
}

void CGenerator::TagObjetCoplanarFaces(CObject3D* mesh, int f, int reference, int tag) {
	Flood(
	    f, reference, tag, true, mesh->nFaces, [&](int g) -> CFace& { return mesh->Faces[g]; },
	    [&](int g, int* nb) {
		    nb[0] = mesh->Face_01(g);
		    nb[1] = mesh->Face_12(g);
		    nb[2] = mesh->Face_20(g);
	    });
}

void CGenerator::TagRecursNearToNear(int f, int, int tag) {
	Flood(
	    f, -1, tag, false, nFaces, [&](int g) -> CFace& { return faces[g]; },
	    [&](int g, int* nb) {
		    nb[0] = Face_01(g);
		    nb[1] = Face_12(g);
		    nb[2] = Face_20(g);
	    });
}

void CGenerator::TagAllCoplanarFaces(int reference, int tag, int limit) {
	if (reference < 0 || reference >= nFaces) return;
	if (limit >= 1) {
		const CVector n = faces[reference].Norm;
		const float d = n.dot(vertices[faces[reference].i0].Stok);
		int counter = 0;
		for (int i = 0; i < nFaces && counter < limit; i++) {
			CFace& h = faces[i];
			if (i == reference || h.tag != 0) continue;
			const float s = n.dot(h.Norm);
			const float di = h.Norm.dot(vertices[h.i0].Stok);
			if ((s > 1.0f - SMALLF2 && std::fabs(d - di) < SMALLF2) ||
			    (s < SMALLF2 - 1.0f && std::fabs(di + d) < SMALLF2)) {
				h.tag = tag;
				counter++;
			}
		}
	}
	faces[reference].tag = tag;
}

namespace {

// Exchange sort on the key left in each face's work field; whole records move.
void SortByWork(CGenerator* g) {
	for (int i = 0; i < g->nFaces; i++)
		for (int j = i + 1; j < g->nFaces; j++)
			if (g->faces[j].work < g->faces[i].work) std::swap(g->faces[i], g->faces[j]);
}

} // namespace

void CGenerator::Tri(CVector p) {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = faces[i];
		float key = (f.p0->Stok - p).Norme();
		const float d1 = (f.p1->Stok - p).Norme(), d2 = (f.p2->Stok - p).Norme();
		if (d1 > key) key = d1;
		if (d2 > key) key = d2;
		f.work = key;
	}
	SortByWork(this);
}

void CGenerator::Tric(CVector p) {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = faces[i];
		const CVector c = (f.p0->Stok + f.p1->Stok + f.p2->Stok) * 0.33333334f;
		f.work = (c - p).Norme();
	}
	SortByWork(this);
}
