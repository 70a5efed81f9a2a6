// CCollisionMesh: one mesh wrapped for collision and projection work, with its axis BSP, the matrix that
// places it in the world and, after each Actualise, its transformed vertices, half-extents, radius and a small
// box around every face (written into the face's six Map floats: centre x, y, z, then half-sizes x, y, z).
// No constructor work of its own: the owner starts ownerMatrixSet at 0 (the defaults below) and frees the BSP
// with bsp.Free(). Actualise writes the mesh: the mesh's thread, before the frame's or step's queries.
#pragma once

#include <cstdint>

#include "base/Matrix.h"
#include "base/Vector.h"
#include "spatial/BSPOrtho.h"

class CObject3D;

class CCollisionMesh {
public:
	CObject3D* mesh = nullptr; // not owned
	// Kept by the physics for itself, never read here: the mesh's placement (position, rotation in degrees) at
	// the previous and at the current step, between which the step moves it, and the flag that it never moves.
	CVector prevCoo, prevRot;
	CVector placeCoo, placeRot;
	uint8_t staticMesh = 0;
	CBSPOrtho bsp;
	CMatrix matrix; // rotation by the mesh's angles (degrees) then its position, or the owner matrix
	// Kept for the physics: coef1 the restitution (negative: a water mesh), coef2 the friction.
	float coef1 = 0.0f, coef2 = 0.0f;
	uint8_t ownerMatrixSet = 0; // 1 once OwnerMatrix was called: matrix is then not rebuilt
	// Box of the whole mesh's faces (corners and centres, calculated positions) after Actualise; the physics
	// reads maxCorner.y as the top of the mesh.
	CVector minCorner, maxCorner;
	CVector halfExtent;  // per axis the largest absolute rest coordinate, at least SMALLF2
	float radius = 0.0f; // length of halfExtent before the SMALLF2 floor
	uint8_t actualised = 0;

	// Stores the mesh and coefficients, builds bsp over its faces (depth levels), computes the mesh's
	// calculated positions and sets matrix from its pose.
	void Init(CObject3D* mesh, float coef1, float coef2, int depth);
	// The same with the figure build of face groups (depth levels), or over the tagged faces only with a depth
	// from the group count (Init3).
	void Init2(CObject3D* mesh, float coef1, float coef2, int depth);
	void Init3(CObject3D* mesh, float coef1, float coef2, int depth);
	void OwnerMatrix(CMatrix m);
	// Brings the calculated vertices, normals (morph keys included) and face boxes up to date.
	void Actualise(int);
};
