// Test-only oracle: the volume of the union and of the intersection of two closed triangle meshes by CGAL's
// corefinement. Usage: cgal_boolean_oracle a.off b.off [a2.off b2.off ...]; prints one line
// "union <v> intersection <v>" per pair, or exits non-zero at the first pair it cannot combine.
// A program of its own, so that the sanitized test process never runs CGAL.
#include <cstdio>

#include "CgalCorefinement.h"

int main(int argc, char** argv) {
	if (argc < 3 || argc % 2 != 1) return 2;
	for (int k = 1; k + 1 < argc; k += 2) {
		cgalpeer::Mesh* a = cgalpeer::MeshFromOff(argv[k]);
		cgalpeer::Mesh* b = cgalpeer::MeshFromOff(argv[k + 1]);
		int rc = 0;
		double u = 0.0, i = 0.0;
		int faces = 0;
		if (!a || !b)
			rc = 3;
		else if (!cgalpeer::Union(*a, *b, &u, &faces))
			rc = 4;
		else if (!cgalpeer::Intersection(*a, *b, &i, &faces))
			rc = 5;
		else
			std::printf("union %.9f intersection %.9f\n", u, i);
		cgalpeer::FreeMesh(a);
		cgalpeer::FreeMesh(b);
		if (rc != 0) return rc;
	}
	return 0;
}
