// CSphereTree::Free: empties a sphere tree. No globals. Called by the thread that owns the body.
#include "physics/SphereTree.h"

#include <cstdlib> // free: the sphere array comes from malloc

void CSphereTree::Free() {
	nSpheres = 0;
	std::free(Spheres);
	Spheres = nullptr;
}
