// The sphere grid filter shared by the mesh-body tests.

#include "physics/PhysicGrid.h"

#include "base/Matrix.h"
#include "mesh/Object3D.h"
#include "mesh/PhysicObject.h"

namespace {

// The C library's fminf and fmaxf, as comparisons: one call each per face, axis and sub-step of every mesh body
// was most of a mesh world's step. The strictly smaller (larger) one; on a tie, signed zeros included, the second;
// beside a NaN the other; of two NaNs the first. That is the library's answer for every pair but those holding a
// signalling NaN, which no face meets: its corners are products and sums (CObject3D::Calculate), which never give
// one. The argument order is part of the answer: each call below passes its arguments in the order the step has
// always given the library (the compiler passed the last one's swapped, as it may for a call it takes as
// commutative). Of all this, the box depends on the maximum's tie of two zeros and that order alone: a NaN corner
// makes the centre a NaN and every half extent that NaN, whatever the rules.
inline float MinOf(float x, float y) {
	return x < y ? x : (y == y ? y : x);
}
inline float MaxOf(float x, float y) {
	return x > y ? x : (y == y ? y : x);
}

} // namespace

const CSpherePartition* PhysicGridOf(const CPhysicObject* b) {
	const CSpherePartition* g = b->Partition;
	if (!g || g->nx < 1 || g->ny < 1 || g->nz < 1) return nullptr;
	return g;
}

bool PhysicGridCellInUse(const CSpherePartition* g, int c) {
	const int i = c & 3, j = (c >> 2) & 3, k = (c >> 4) & 3;
	return i < g->nx && j < g->ny && k < g->nz;
}

void PhysicGridUpdate(CPhysicObject* b) {
	if (!PhysicGridOf(b)) return;
	CSpherePartition* g = b->Partition;
	for (int c = 0; c < PHYSIC_GRID_CELLS; c++)
		if (PhysicGridCellInUse(g, c))
			g->Cells[c].WorldCenter = TransformPoint(g->Cells[c].Center, b->Matrices[PHYSIC_WORLD]);
}

bool PhysicGridVertexMarked(const CObject3D* m, int v, const unsigned char* marks) {
	const int c = m->Vertices[v].group;
	if (c < 0 || c >= PHYSIC_GRID_CELLS) return true;
	return marks[c] != 0;
}

void PhysicFaceBoxUpdate(const CObject3D* m, CFace& f) {
	const CVector& a = m->Vertices[f.i0].Calc;
	const CVector& b = m->Vertices[f.i1].Calc;
	const CVector& c = m->Vertices[f.i2].Calc;
	const float ca[3] = {a.x, a.y, a.z}, cb[3] = {b.x, b.y, b.z}, cc[3] = {c.x, c.y, c.z};
	float centre[3], half[3];
	for (int k = 0; k < 3; k++) {
		centre[k] = (ca[k] + cb[k] + cc[k]) * (1.0f / 3.0f);
		const float lo = MinOf(ca[k], MinOf(cb[k], cc[k]));
		const float hi = MaxOf(ca[k], MaxOf(cb[k], cc[k]));
		half[k] = MaxOf(hi - centre[k], centre[k] - lo);
	}
	f.Map[0].Init(centre[0], centre[1]);
	f.Map[1].Init(centre[2], half[0]);
	f.Map[2].Init(half[1], half[2]);
}
