// The sphere grid filter shared by the mesh-body tests.

#include "physics/PhysicGrid.h"

#include <cmath>

#include "base/Matrix.h"
#include "mesh/Object3D.h"
#include "mesh/PhysicObject.h"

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
		const float lo = std::fmin(ca[k], std::fmin(cb[k], cc[k]));
		const float hi = std::fmax(ca[k], std::fmax(cb[k], cc[k]));
		half[k] = std::fmax(centre[k] - lo, hi - centre[k]);
	}
	f.Map[0].Init(centre[0], centre[1]);
	f.Map[1].Init(centre[2], half[0]);
	f.Map[2].Init(half[1], half[2]);
}
