// CPhysic::IsObj1CollidingObj2, the choice of a pair test by the shape types of two bodies, and the contact
// records the tests append: AddContact and ReverseContacts. Reads the bodies; writes contacts[thread] only.
// Any step thread, each with its own thread index.
#include "physics/Physic.h"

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

// Rows are body 1's shape type, columns body 2's. The box-tree, sphere-tree and mesh pairs answer "apart"
// until their tests are in; so does every pair whose shapes never collide (a cube and a cylinder,
// a cylinder and a mesh, shape types outside 1 to 6).
int CPhysic::IsObj1CollidingObj2(int body1, int body2, int mode, int thread) {
	CPhysicObject* b1 = Objs[body1];
	CPhysicObject* b2 = Objs[body2];
	switch (b1->Kind) {
		case PHYSIC_BOX:
			switch (b2->Kind) {
				case PHYSIC_BOX:
					return IsCube1CollidingCube2(body1, body2, mode, thread);
				case PHYSIC_SPHERE:
					return IsCube1CollidingSphere2(body1, body2, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_SPHERE:
			switch (b2->Kind) {
				case PHYSIC_BOX:
					return IsSphere1CollidingCube2(body1, body2, mode, thread);
				case PHYSIC_SPHERE:
					return IsSphere1CollidingSphere2(body1, body2, mode, thread);
				case PHYSIC_CYLINDER:
					// the one order the dispatch turns around itself
					return IsBall1CollidingCylinder2(body1, body2, b1->Pos, b1->Radius, mode, thread);
				default:
					return 0;
			}
		case PHYSIC_CYLINDER:
			switch (b2->Kind) {
				case PHYSIC_SPHERE:
					return IsCylinder1CollidingBall2(body1, body2, b2->Pos, b2->Radius, mode, thread);
				case PHYSIC_CYLINDER:
					return IsCylinder1CollidingCylinder2(body1, body2, mode, thread);
				default:
					return 0;
			}
		default:
			return 0;
	}
}

int CPhysic::IsObjCollidingPlane(int, int, int, int) {
	return 0;
}

int CPhysic::IsObjCollidingMesh(int, CCollisionMesh*, int, int) {
	return 0;
}
