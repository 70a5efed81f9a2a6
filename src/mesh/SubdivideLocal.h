// Records and steps shared by the subdividing operations of the mesh (midpoint, patch, inflating, one-to-three
// and edge-length subdivisions). Internal to the mesh folder.
//
// MidpointTable keeps the undirected edges in the order they were first entered, each with the direction it
// was first met in, exactly as the engine's linear edge list would; the lookup goes through an open-addressing
// hash so that a pass over a large mesh stays linear in its edge count.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/Object3D.h"

namespace subdiv {

class MidpointTable {
public:
	std::vector<int> a, b;		// ends of entry k as first entered
	std::vector<int> flag;		// 1 once the edge was entered a second time

	// Room for 'edges' entries without rehashing; more still fit (the table grows).
	explicit MidpointTable(int edges);
	int Count() const { return static_cast<int>(a.size()); }
	// Index of the entry joining i and j in either direction, -1 when absent.
	int Find(int i, int j) const;
	// Enters (i, j) unless present; returns the entry's index. A repeated entry raises its flag.
	int Add(int i, int j);

private:
	std::vector<int> slots;		// entry index + 1; 0 = empty
	uint64_t mask = 0;
	static uint64_t Key(int i, int j);
	static uint64_t Hash(uint64_t k);
	void Grow();
};

inline float Mean(float p, float q) {
	return (p + q) * 0.5f;
}
inline CVector Mean(const CVector& p, const CVector& q) {
	CVector r;
	r.Init((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f);
	return r;
}
inline CVector2 Mean(const CVector2& p, const CVector2& q) {
	CVector2 r;
	r.Init((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f);
	return r;
}
inline CRGBA Mean(const CRGBA& p, const CRGBA& q) {
	CRGBA r;
	r.Init((p.r + q.r) * 0.5f, (p.g + q.g) * 0.5f, (p.b + q.b) * 0.5f, (p.a + q.a) * 0.5f);
	return r;
}

// Stok, Norm (not renormalised), Map, Map2 and Diffuse of a midpoint as the means of its two ends; the other
// fields are left to the caller.
inline void MeanVertex(CVertex& m, const CVertex& p, const CVertex& q) {
	m.Stok = Mean(p.Stok, q.Stok);
	m.Norm = Mean(p.Norm, q.Norm);
	m.Map = Mean(p.Map, q.Map);
	m.Map2 = Mean(p.Map2, q.Map2);
	m.Diffuse = Mean(p.Diffuse, q.Diffuse);
}

// Weight (0.8, 0.2, 0, 0) and the first bone of each end: how the skin follows a split edge.
inline void SplitSkin(CVertex& m, const CVertex& p, const CVertex& q) {
	m.Weight[0] = 0.8f;
	m.Weight[1] = 0.2f;
	m.Weight[2] = 0.0f;
	m.Weight[3] = 0.0f;
	m.Index[0] = p.Index[0];
	m.Index[1] = q.Index[0];
	m.Index[2] = 0;
	m.Index[3] = 0;
}

// The four sub-faces of parent, with the midpoints m01, m12, m20 of its edges, into out[0..3]: indices and
// corner coordinates only; the caller has filled the other fields.
// One sub-face: its corners and their texture coordinates, in corner order.
inline void SetSubFace(CFace& f, int a, int b, int c, const CVector2& ta, const CVector2& tb, const CVector2& tc) {
	f.Init(a, b, c);
	f.Map[0] = ta;
	f.Map[1] = tb;
	f.Map[2] = tc;
}
void FourWay(CFace* out, const CFace& parent, int m01, int m12, int m20);

// Centre vertex of face f of o into m: means of the three corners (times 0.33333334), Weight (1, 0, 0, 0) and the
// first bone of corner 0.
void CentreVertex(CVertex& m, const CObject3D* o, const CFace& f);
// The three sub-faces of f around centre vertex m into out[0..2]: indices and corner coordinates only.
void ThreeWay(CFace* out, const CFace& f, int m);

// The fields a sub-face or a plain copy takes from its parent in most subdivisions: Norm, tag, nT, nT2, the face
// flag and Diffuse.
inline void TakeParentBasics(CFace& f, const CFace& parent) {
	f.Norm = parent.Norm;
	f.tag = parent.tag;
	f.nT = parent.nT;
	f.nT2 = parent.nT2;
	f.sel = parent.sel;
	f.Diffuse = parent.Diffuse;
}

// Common ending: face pointers into out's own vertices, tags reset (tag2 too when asked).
void FinishFaces(CObject3D* out, bool tag, bool tag2);

// Points bucketed by cells of a given side, to find the earlier points within that distance of a new one without
// comparing every pair. Positions that are NaN or far out fall into clamped cells: still correct, only slower.
class PointGrid {
public:
	explicit PointGrid(float cell, int expected);
	void Insert(int index, const CVector& p);
	// Calls fn(index) for every inserted point in the 27 cells around p; the caller tests the distance.
	template <class F> void ForNear(const CVector& p, F fn) const {
		const int64_t c[3] = {Cell(p.x), Cell(p.y), Cell(p.z)};
		for (int dx = -1; dx <= 1; dx++)
			for (int dy = -1; dy <= 1; dy++)
				for (int dz = -1; dz <= 1; dz++) {
					const int h = Head(Key(c[0] + dx, c[1] + dy, c[2] + dz));
					for (int e = h; e >= 0; e = next[static_cast<size_t>(e)]) fn(index[static_cast<size_t>(e)]);
				}
	}

private:
	float inv;
	std::vector<int> index, next;	// chained entries per cell
	std::vector<uint64_t> keys;	// open addressing: cell key per slot
	std::vector<int> heads;		// first entry per slot, -1 = empty slot
	uint64_t mask = 0;
	int cells = 0;			// slots in use
	int64_t Cell(float v) const;
	static uint64_t Key(int64_t x, int64_t y, int64_t z);
	int Head(uint64_t key) const;
	void Grow();
};

// A heap mesh handed back by value: the record takes over the arrays and the shell is deleted.
inline CObject3D ByValue(CObject3D* p) {
	CObject3D r = *p;
	delete p;
	return r;
}

// Largest distance of a vertex from the mesh origin; 0 without vertices.
float MeshRadius(const CObject3D* o);

}	// namespace subdiv
