// Sphere tree of a rigid body. The physics engine fills and reads it; the mesh's physical record creates empty
// ones and frees them. The count and the array pointer stay first: the record frees through them.
#pragma once

class CSphereTree {
public:
	int nSpheres = 0;
	void* Spheres = nullptr; // allocated with malloc by whoever fills the tree

	// Empties the tree: count 0, array freed, pointer null. The tree object itself stays.
	void Free();
};
