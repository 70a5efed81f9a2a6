// The sphere grid of a mesh body, as the collision tests read it: a coarse filter of at most 4 x 4 x 4 balls
// that narrows the faces and edges of the body before any exact test.
#pragma once

#include "mesh/SpherePartition.h"

class CObject3D;
struct CFace;
class CPhysicObject;

constexpr int PHYSIC_GRID_CELLS = 64;

// The grid of b when it has cells in use along every axis, else null (such a body is tested without one).
const CSpherePartition* PhysicGridOf(const CPhysicObject* b);

// Cell c (x + 4y + 16z) lies within the grid's counts.
bool PhysicGridCellInUse(const CSpherePartition* g, int c);

// Every cell in use gets its world centre from the body's world matrix.
void PhysicGridUpdate(CPhysicObject* b);

// The cell mark of vertex v of mesh m. A vertex whose cell number lies outside the 64 cells cannot be
// placed, so it counts as marked: the filter may then test too much, never too little.
bool PhysicGridVertexMarked(const CObject3D* m, int v, const unsigned char* marks);

// The face box that the face tests read from the face's Map floats (centre, then half extents), rebuilt from the
// calculated corners: a mesh body's faces move with it, and a box left where the mesh was prepared would
// choose its candidate faces from the old place.
void PhysicFaceBoxUpdate(const CObject3D* m, CFace& f);
