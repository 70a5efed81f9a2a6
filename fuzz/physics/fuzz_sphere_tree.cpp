// Fuzz target: the sphere-tree file reader ("BALLSv1", memory form). Any bytes must be refused, leaving the tree
// as it was, or loaded into a tree whose children lie below their parents; a loaded tree is then walked against a
// sphere body and against a box, in both orders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	CPhysicObject tree, sphere, boxes;
	tree.IsASphereTree();
	CSphereTree& t = *tree.Spheres;
	if (!t.Load(data, size, 1.0f)) {
		if (t.count != 0 || t.nodes != nullptr) std::abort();
		return 0;
	}
	for (int i = 0; i < t.count; i++)
		for (int k = 0; k < 3; k++)
			if (t.nodes[i].child[k] != -1 && (t.nodes[i].child[k] < 0 || t.nodes[i].child[k] >= i)) std::abort();
	sphere.IsASphere();
	sphere.InitRadius(1.0f);
	boxes.IsAPob();
	boxes.Pob = new CPOB();
	boxes.Pob->InitCube(2, 2, 2);
	for (CPhysicObject* b : {&tree, &sphere, &boxes}) {
		CMatrix M;
		M.Id();
		b->Matrices[PHYSIC_ROTATION] = M;
		b->Matrices[PHYSIC_WORLD] = M;
	}
	world->ResetObjsArray();
	world->NewObject(&tree);
	world->NewObject(&sphere);
	world->NewObject(&boxes);
	for (int mode : {0, 1}) {
		world->IsObj1CollidingObj2(0, 1, mode, 0);
		world->IsObj1CollidingObj2(1, 0, mode, 0);
		world->IsObj1CollidingObj2(0, 2, mode, 0);
		world->IsObj1CollidingObj2(2, 0, mode, 0);
		world->contacts[0].Free();
	}
	world->ResetObjsArray();
	return 0;
}
