// The mesh accumulator CGenerator: vertices and faces of several meshes appended into arrays of fixed capacity.
#pragma once

class CObject3D;
struct CVertex;
struct CFace;

// A plain record: whoever makes one allocates both arrays, sets the capacities and both counts to 0, and frees
// the arrays and the record when done.
struct CGenerator {
	int nVertices = 0;
	int nFaces = 0;
	CVertex* Vertices = nullptr; // owned, room for VertexCapacity
	CFace* Faces = nullptr;      // owned, room for FaceCapacity
	int VertexCapacity = 0;
	int FaceCapacity = 0;

	// Appends the mesh's rest vertices and its faces (corners shifted past the vertices held); records beyond a
	// capacity are dropped.
	void Add(CObject3D* mesh);
};
