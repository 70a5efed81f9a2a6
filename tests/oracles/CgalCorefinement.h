#pragma once
// Test-only peer: CGAL's corefinement of closed triangle meshes behind a plain interface, so that CGAL's headers
// are compiled once per build tree, optimised and without sanitizers, for every test and benchmark that compares
// the booleans against it. The engine never links it.
#include <vector>

namespace cgalpeer {

struct Mesh; // a CGAL surface mesh

// Vertices as x, y, z triples and triangles as index triples, counter-clockwise seen from outside.
// Returns null when a triangle does not fit the mesh (an index out of range, a non-manifold edge).
Mesh* MeshFromTriangles(const std::vector<double>& xyz, const std::vector<int>& triangles);
// Returns null when the file cannot be read as OFF or the mesh is empty or not closed.
Mesh* MeshFromOff(const char* path);
void FreeMesh(Mesh* m);

// The union or intersection of copies of a and b (corefinement changes its operands; the caller keeps its
// meshes). Return false when CGAL cannot make it; the volume and face count are those of the result.
bool Union(const Mesh& a, const Mesh& b, double* volume, int* faces);
bool Intersection(const Mesh& a, const Mesh& b, double* volume, int* faces);

} // namespace cgalpeer
