// Test-only oracle: the volume of the union and of the intersection of two closed triangle meshes by CGAL's
// corefinement. Usage: cgal_boolean_oracle a.off b.off [a2.off b2.off ...]; prints one line
// "union <v> intersection <v>" per pair, or exits non-zero at the first pair it cannot combine.
// Built only for the spatial tests; the engine never links CGAL.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <cstdio>
#include <fstream>

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

static bool Read(const char* path, Mesh& m) {
	std::ifstream in(path);
	return in && CGAL::IO::read_OFF(in, m) && !m.is_empty() && CGAL::is_closed(m);
}

int main(int argc, char** argv) {
	if (argc < 3 || argc % 2 != 1) return 2;
	for (int k = 1; k + 1 < argc; k += 2) {
		Mesh a, b;
		if (!Read(argv[k], a) || !Read(argv[k + 1], b)) return 3;
		Mesh a2 = a, b2 = b, u, i;
		if (!PMP::corefine_and_compute_union(a, b, u)) return 4;
		if (!PMP::corefine_and_compute_intersection(a2, b2, i)) return 5;
		std::printf("union %.9f intersection %.9f\n", CGAL::to_double(PMP::volume(u)), CGAL::to_double(PMP::volume(i)));
	}
	return 0;
}
