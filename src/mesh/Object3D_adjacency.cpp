// Face adjacency of CObject3D: the stored neighbour links (SetF012 and its variants) and the lookups that search
// the face array for the face across one edge (Face_01 and its twins, by index, by edge key and by position).
// Reads the tolerances SMALLF and SMALLF2; writes no global. A mesh belongs to one thread at a time.
#include <vector>

#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

namespace {

// Corner index k (0 to 2) of a face.
inline int Corner(const CFace& f, int k) {
	return k == 0 ? f.i0 : (k == 1 ? f.i1 : f.i2);
}
inline CVertex* CornerPtr(const CFace& f, int k) {
	return k == 0 ? f.p0 : (k == 1 ? f.p1 : f.p2);
}

// True when one of g's directed edges, tested 01, 12, 20, runs from a to b.
inline bool HasDirected(const CFace& g, int a, int b) {
	return (g.i0 == a && g.i1 == b) || (g.i1 == a && g.i2 == b) || (g.i2 == a && g.i0 == b);
}

// One of g's directed edges runs from near s to near e. Squared distances against tol2 when squared, else true
// distances against tol.
bool HasDirectedNear(const CFace& g, const CVector& s, const CVector& e, float tol, bool squared) {
	for (int k = 0; k < 3; k++) {
		const CVertex* a = CornerPtr(g, k);
		const CVertex* b = CornerPtr(g, (k + 1) % 3);
		float ds = Len2(Sub(a->Stok, s)), de = Len2(Sub(b->Stok, e));
		if (!squared) {
			ds = std::sqrt(ds);
			de = std::sqrt(de);
		}
		if (ds < tol && de < tol) return true;
	}
	return false;
}

// Edge e of a face (0: 01, 1: 12, 2: 20) as its start and end corner numbers.
inline int EdgeStart(int e) {
	return e;
}
inline int EdgeEnd(int e) {
	return (e + 1) % 3;
}

} // namespace

void CObject3D::SetF012() {
	if (nFaces <= 0) return;
	// Per-vertex face lists in increasing face order, kept as one flat table: offsets then members.
	const size_t nv = static_cast<size_t>(nVertices > 0 ? nVertices : 0);
	std::vector<int> start(nv + 1, 0);
	for (int i = 0; i < nFaces; i++)
		for (int k = 0; k < 3; k++) {
			const int c = Corner(Faces[i], k);
			if (c >= 0 && c < nVertices) start[static_cast<size_t>(c) + 1]++;
		}
	for (size_t v = 0; v < nv; v++) start[v + 1] += start[v];
	std::vector<int> fill(start.begin(), start.end() - 1);
	std::vector<int> member(static_cast<size_t>(start[nv]));
	for (int i = 0; i < nFaces; i++)
		for (int k = 0; k < 3; k++) {
			const int c = Corner(Faces[i], k);
			if (c >= 0 && c < nVertices) member[static_cast<size_t>(fill[static_cast<size_t>(c)]++)] = i;
		}
	auto contains = [&](int v, int j) {
		for (int m = start[static_cast<size_t>(v)]; m < start[static_cast<size_t>(v) + 1]; m++)
			if (member[static_cast<size_t>(m)] == j) return true;
		return false;
	};
	auto link = [&](int i, int a, int b) {
		if (a < 0 || a >= nVertices || b < 0 || b >= nVertices) return -1;
		for (int m = start[static_cast<size_t>(a)]; m < start[static_cast<size_t>(a) + 1]; m++) {
			const int j = member[static_cast<size_t>(m)];
			if (j != i && contains(b, j)) return j;
		}
		return -1;
	};
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.f01 = link(i, f.i0, f.i1);
		f.f12 = link(i, f.i1, f.i2);
		f.f20 = link(i, f.i2, f.i0);
	}
}

void CObject3D::SetWF012() {
	SetF012();
	for (int i = 0; i < nFaces; i++) Faces[i].work = Len2(Faces[i].Norm);
}

void CObject3D::SetF012Near() {
	for (int i = 0; i < nFaces; i++) {
		Faces[i].tag = 0; // so that the weld below may merge every vertex
		Faces[i].nL = i;
	}
	CObject3D* d = Duplicate2();
	// A texture tolerance of 100 lets practically any two coordinates match: only positions decide.
	CObject3D* w = d->ConvertLinearFull(SMALLF, 100.0f);
	if (w) {
		w->SetF012();
		auto origin = [&](int wf) { return w->Faces[wf].nL; };
		for (int i = 0; i < nFaces && i < w->nFaces; i++) {
			const CFace& wf = w->Faces[i];
			const int o = wf.nL;
			if (o < 0 || o >= nFaces) continue;
			Faces[o].f01 = wf.f01 < 0 ? -1 : origin(wf.f01);
			Faces[o].f12 = wf.f12 < 0 ? -1 : origin(wf.f12);
			Faces[o].f20 = wf.f20 < 0 ? -1 : origin(wf.f20);
		}
		DeleteMesh(w);
	}
	DeleteMesh(d);
	Modified = 1;
}

// The reverse of f's edge e runs from its end corner to its start corner.
static int FaceLookup(CObject3D* o, int f, int e) {
	const CFace& src = o->Faces[f];
	const int a = Corner(src, EdgeEnd(e)), b = Corner(src, EdgeStart(e));
	for (int j = 0; j < o->nFaces; j++) {
		if (j == f) continue;
		if (HasDirected(o->Faces[j], a, b)) return j;
	}
	return -1;
}

int CObject3D::Face_01(int f) {
	return FaceLookup(this, f, 0);
}
int CObject3D::Face_12(int f) {
	return FaceLookup(this, f, 1);
}
int CObject3D::Face_20(int f) {
	return FaceLookup(this, f, 2);
}

// Edge keys live in the first three words of Diffuse, as the caller stored them.
static int EdgeKey(const CFace& f, int e) {
	int k;
	std::memcpy(&k, reinterpret_cast<const char*>(&f.Diffuse) + 4 * e, 4);
	return k;
}

static int FaceLookupQ(CObject3D* o, int f, int e, const int* table) {
	const CFace& src = o->Faces[f];
	const int k = EdgeKey(src, e);
	const int a = Corner(src, EdgeEnd(e)), b = Corner(src, EdgeStart(e));
	const int lo = table[k], hi = table[2 * o->nVertices + k];
	for (int j = lo; j <= hi; j++) {
		const CFace& g = o->Faces[j];
		for (int ge = 0; ge < 3; ge++) {
			if (EdgeKey(g, ge) != k) continue;
			// Only the first edge with the key is tested.
			if (Corner(g, EdgeStart(ge)) == a && Corner(g, EdgeEnd(ge)) == b) return j;
			break;
		}
	}
	return -1;
}

int CObject3D::Face_01Q(int f, int* table) {
	return FaceLookupQ(this, f, 0, table);
}
int CObject3D::Face_12Q(int f, int* table) {
	return FaceLookupQ(this, f, 1, table);
}
int CObject3D::Face_20Q(int f, int* table) {
	return FaceLookupQ(this, f, 2, table);
}

static int FaceLookupQZ(CObject3D* o, int f, int e, int low, int count) {
	const CFace& src = o->Faces[f];
	const int a = Corner(src, EdgeEnd(e)), b = Corner(src, EdgeStart(e));
	const CVector s = CornerPtr(src, EdgeEnd(e))->Stok, t = CornerPtr(src, EdgeStart(e))->Stok;
	auto match = [&](int j) {
		const CFace& g = o->Faces[j];
		return HasDirected(g, a, b) || HasDirectedNear(g, s, t, SMALLF, true);
	};
	if (f > low)
		for (int j = f - 1; j >= low; j--)
			if (match(j)) return j;
	for (int j = f + 1; j < count; j++)
		if (match(j)) return j;
	return -1;
}

int CObject3D::Face_01QZ(int f, int low, int count) {
	return FaceLookupQZ(this, f, 0, low, count);
}
int CObject3D::Face_12QZ(int f, int low, int count) {
	return FaceLookupQZ(this, f, 1, low, count);
}
int CObject3D::Face_20QZ(int f, int low, int count) {
	return FaceLookupQZ(this, f, 2, low, count);
}

static int FaceLookupClose(CObject3D* o, int f, int e) {
	const CFace& src = o->Faces[f];
	const CVector s = CornerPtr(src, EdgeEnd(e))->Stok, t = CornerPtr(src, EdgeStart(e))->Stok;
	for (int j = 0; j < o->nFaces; j++) {
		if (j == f) continue;
		if (HasDirectedNear(o->Faces[j], s, t, SMALLF2, false)) return j;
	}
	return -1;
}

int CObject3D::FaceClose_01(int f) {
	return FaceLookupClose(this, f, 0);
}
int CObject3D::FaceClose_12(int f) {
	return FaceLookupClose(this, f, 1);
}
int CObject3D::FaceClose_20(int f) {
	return FaceLookupClose(this, f, 2);
}

bool ABClose(CVector& a, CVector& b) {
	return Len(Sub(a, b)) < SMALLF2;
}
