// CGAL's corefinement for the tests and benchmarks (see CgalCorefinement.h). The only file that includes CGAL.
#include "CgalCorefinement.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <fstream>

namespace cgalpeer {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
namespace PMP = CGAL::Polygon_mesh_processing;

// Defined only here, so code outside holds a bare pointer and must hand it to FreeMesh, where the
// type is complete and delete can run its destructor.
struct Mesh {
	CGAL::Surface_mesh<K::Point_3> m;
};

// Vertices go in first, so that input index i names v[i]. One or two indices left over at the end
// are ignored: 7 indices make two triangles.
Mesh* MeshFromTriangles(const std::vector<double>& xyz, const std::vector<int>& triangles) {
	Mesh* r = new Mesh;
	const size_t n = xyz.size() / 3;
	std::vector<CGAL::Surface_mesh<K::Point_3>::Vertex_index> v;
	v.reserve(n);
	for (size_t i = 0; i < n; i++) v.push_back(r->m.add_vertex(K::Point_3(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2])));
	for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
		const int a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
		// The range tests come first because || stops at the first true one, which keeps v from
		// being read out of bounds. add_face then refuses a face that repeats a directed edge,
		// such as 0 to 1 in two triangles.
		if (a < 0 || b < 0 || c < 0 || size_t(a) >= n || size_t(b) >= n || size_t(c) >= n ||
		    r->m.add_face(v[size_t(a)], v[size_t(b)], v[size_t(c)]) == r->m.null_face()) {
			delete r;
			return nullptr;
		}
	}
	return r;
}

Mesh* MeshFromOff(const char* path) {
	Mesh* r = new Mesh;
	std::ifstream in(path);
	if (!in || !CGAL::IO::read_OFF(in, r->m) || r->m.is_empty() || !CGAL::is_closed(r->m)) {
		delete r;
		return nullptr;
	}
	return r;
}

void FreeMesh(Mesh* m) {
	delete m;
}

template <class Operation>
static bool Corefine(const Mesh& a, const Mesh& b, Operation op, double* volume, int* faces) {
	// Corefinement cuts new edges into its operands, so it works on copies. When op fails, volume
	// and faces keep their old values.
	CGAL::Surface_mesh<K::Point_3> x = a.m, y = b.m, out;
	if (!op(x, y, out)) return false;
	*volume = CGAL::to_double(PMP::volume(out));
	*faces = int(out.number_of_faces());
	return true;
}

bool Union(const Mesh& a, const Mesh& b, double* volume, int* faces) {
	return Corefine(
	    a, b, [](auto& x, auto& y, auto& out) { return PMP::corefine_and_compute_union(x, y, out); }, volume, faces);
}

bool Intersection(const Mesh& a, const Mesh& b, double* volume, int* faces) {
	return Corefine(
	    a, b, [](auto& x, auto& y, auto& out) { return PMP::corefine_and_compute_intersection(x, y, out); }, volume,
	    faces);
}

} // namespace cgalpeer
