// Shapes that several of the physics tests give their bodies.
#pragma once

#include <cstdlib>
#include <new>

#include "TestVec.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"

// Four balls of radius 0.22 in a square of side 0.4, across x and y.
inline void GiveSquareSphereTree(CPhysicObject* b) {
	b->IsASphereTree();
	CSphereTree& t = *b->Spheres;
	t.nodes = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode) * 8));
	t.capacity = 8;
	t.count = 4;
	for (int i = 0; i < 4; i++) {
		new (&t.nodes[i]) CSphereTreeNode();
		t.nodes[i].centre = Vec(i % 2 ? 0.2f : -0.2f, i / 2 ? 0.2f : -0.2f, 0);
		t.nodes[i].radius = 0.22f;
	}
	t.levels = t.Recurs(0, 1);
	b->InitRadius(0.5f);
}
