// CPhysic::IsObj1CollidingObj2, the choice of a pair test by the shape types of two bodies, and the contact
// records the tests append: AddContact and ReverseContacts. Reads the bodies; writes contacts[thread] only.
// Any step thread, each with its own thread index.
#include "physics/Physic.h"
#include "physics/SphereTree.h"

CPhysicContact* CPhysic::AddContact(int thread, const CVector& normal, const CVector& point, int other) {
	CPhysicContact* c = contacts[thread].InsertLast();
	c->depth = 0.0f;
	c->normal = normal;
	c->point = point;
	c->kind = CONTACT_BODY;
	c->other = other;
	return c;
}

void CPhysic::ReverseContacts(int first, int body2, int thread) {
	CList<CPhysicContact>& list = contacts[thread];
	if (list.nb <= first) return;
	for (CElement<CPhysicContact>* e = list.GetElement(first); e; e = e->next) {
		e->value.normal.neg();
		e->value.other = body2;
	}
}

namespace {

// The root of a body's sphere tree (its last node), or -1 for a body without one.
int RootOf(const CPhysicObject* b) {
	return b->Kind == PHYSIC_SPHERETREE && b->Spheres && b->Spheres->count > 0 ? b->Spheres->count - 1 : -1;
}

} // namespace

// Rows are body 1's shape type, columns body 2's. Every pair whose shapes never collide answers "apart" (a cube and a cylinder, a cylinder and a mesh, shape types outside 1
// to 6), and a box-tree or mesh body that has no tree or a sphere-tree body whose tree is empty.
int CPhysic::IsObj1CollidingObj2(int body1, int body2, int mode, int thread) {
	CPhysicObject* b1 = Objs[body1];
	CPhysicObject* b2 = Objs[body2];
	CPOB* pob1 = b1->Pob;
	CPOB* pob2 = b2->Pob;
	const bool tree2 = (b2->Kind == PHYSIC_POB || b2->Kind == PHYSIC_MESH) && pob2;
	const int root1 = RootOf(b1), root2 = RootOf(b2);
	switch (b1->Kind) {
		case PHYSIC_BOX:
			switch (b2->Kind) {
				case PHYSIC_BOX:
					return IsCube1CollidingCube2(body1, body2, mode, thread);
				case PHYSIC_SPHERE:
					return IsCube1CollidingSphere2(body1, body2, mode, thread);
				case PHYSIC_POB:
					return tree2 ? IsCube1CollidingPob2(body1, body2, pob2, mode, thread) : 0;
				default:
					return 0;
			}
		case PHYSIC_SPHERE:
			switch (b2->Kind) {
				case PHYSIC_BOX:
					return IsSphere1CollidingCube2(body1, body2, mode, thread);
				case PHYSIC_SPHERE:
					return IsSphere1CollidingSphere2(body1, body2, mode, thread);
				case PHYSIC_POB:
				case PHYSIC_MESH:
					return tree2 ? IsSphere1CollidingPob2(body1, body2, pob2, mode, thread) : 0;
				case PHYSIC_SPHERETREE:
					return root2 >= 0 ? IsSphere1CollidingSphereTree2(body1, body2, root2, mode, thread) : 0;
				case PHYSIC_CYLINDER:
					// the one order the dispatch turns around itself
					return IsBall1CollidingCylinder2(body1, body2, b1->Pos, b1->Radius, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_POB:
			if (!pob1) return 0;
			switch (b2->Kind) {
				case PHYSIC_BOX:
					return IsPob1CollidingCube2(body1, body2, pob1, mode, thread);
				case PHYSIC_SPHERE:
					return IsPob1CollidingSphere2(body1, body2, pob1, mode, thread);
				case PHYSIC_POB:
				case PHYSIC_MESH:
					return tree2 ? IsPob1CollidingPob2(body1, body2, pob1, pob2, mode, thread, 0) : 0;
				case PHYSIC_SPHERETREE:
					return root2 >= 0 ? IsPob1CollidingSphereTree2(body1, body2, pob1, root2, mode, thread) : 0;
				case PHYSIC_CYLINDER:
					return IsPob1CollidingCylinder2(body1, body2, pob1, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_CYLINDER:
			switch (b2->Kind) {
				case PHYSIC_SPHERE:
					return IsCylinder1CollidingBall2(body1, body2, b2->Pos, b2->Radius, mode, thread);
				case PHYSIC_POB:
					return tree2 ? IsCylinder1CollidingPob2(body1, body2, pob2, mode, thread) : 0;
				case PHYSIC_SPHERETREE:
					return root2 >= 0 ? IsCylinder1CollidingSphereTree2(body1, body2, root2, mode, thread) : 0;
				case PHYSIC_CYLINDER:
					return IsCylinder1CollidingCylinder2(body1, body2, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_SPHERETREE:
			if (root1 < 0) return 0;
			switch (b2->Kind) {
				case PHYSIC_SPHERE:
					return IsSphereTree1CollidingSphere2(body1, body2, root1, mode, thread);
				case PHYSIC_POB:
					return tree2 ? IsSphereTree1CollidingPob2(body1, body2, root1, pob2, mode, thread) : 0;
				case PHYSIC_SPHERETREE:
					if (root2 < 0) return 0;
					// The closing boxes first; a body without one has only its spheres to go by.
					if (pob1 && pob2 && IsPobClosing1CollidingPobClosing2(body1, body2, pob1, pob2, 0, thread) != 1)
						return 0;
					return IsSphereTree1CollidingSphereTree2(body1, body2, root1, root2, mode, thread, 0);
				case PHYSIC_CYLINDER:
					return IsSphereTree1CollidingCylinder2(body1, body2, root1, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_MESH:
			if (!pob1) return 0;
			switch (b2->Kind) {
				case PHYSIC_SPHERE:
					return IsPob1CollidingSphere2(body1, body2, pob1, mode, thread);
				case PHYSIC_POB:
					return tree2 ? IsPob1CollidingPob2(body1, body2, pob1, pob2, mode, thread, 0) : 0;
				case PHYSIC_MESH:
					if (!tree2) return 0;
					// Two meshes meet by their root boxes, each tested as one box; two full meshes then face
					// against face.
					if (!b1->FullMesh || !b2->FullMesh)
						return IsPobClosing1CollidingPobClosing2(body1, body2, pob1, pob2, mode, thread);
					if (IsPobClosing1CollidingPobClosing2(body1, body2, pob1, pob2, 0, thread) == 0) return 0;
					return IsObject1CollidingObject2(body1, body2, mode, thread);
				default:
					return 0;
			}
		default:
			return 0;
	}
}

