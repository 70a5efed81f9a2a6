// A body against one scene plane, by its shape (sphere, cube, box tree, sphere tree, cylinder, mesh), the oriented
// box pretest of a sphere, and the submerged height of a body's root box. Plane contacts carry kind 1, the plane's
// index and its normal (toward the body). Read the bodies and planes; write contacts[thread]. Any step thread.
#include <cmath>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"
#include "physics/SphereTree.h"

namespace {

// The index stored in other is what the collision pass later uses to look up the plane's
// restitution and friction, so it must be a position in plans.
CPhysicContact* PlaneContact(CPhysic* w, int thread, float depth, const CVector& normal, const CVector& point,
                             int plane) {
	CPhysicContact* c = w->contacts[thread].InsertLast();
	c->depth = depth;
	c->normal = normal;
	c->point = point;
	c->kind = CONTACT_PLANE;
	c->other = plane;
	return c;
}

// The coefficients are taken as stored. Callers step a radius or a distance along this vector, so
// the plane needs a unit (a, b, c) for their contact points to be right; the cylinder test alone
// normalises it.
CVector NormalOf(const CPlane& p) {
	CVector n;
	n.Init(p.a, p.b, p.c);
	return n;
}

} // namespace

// Separating-axis test: 0 proves the two apart, while 1 only means that none of the tried
// directions separates them. The matrix rows are the box's axes and its last row the box's centre.
int CPhysic::IsPobSphere(CVector& centre, float radius, CVector& halfExtents, CMatrix& matrix, float boxRadius) {
	CVector T;
	T.Init(matrix.m[12], matrix.m[13], matrix.m[14]);
	const CVector D = centre - T;
	// Cheap rejection by bounding spheres before any axis is built; a NaN distance also ends here
	// with 0.
	if (!(D.Norme() < boxRadius + radius)) return 0;
	CVector A[3];
	for (int k = 0; k < 3; k++) A[k].Init(matrix.m[4 * k], matrix.m[4 * k + 1], matrix.m[4 * k + 2]);
	A[0] = A[0] * halfExtents.x;
	A[1] = A[1] * halfExtents.y;
	A[2] = A[2] * halfExtents.z;
	const CVector directions[7] = {A[0], A[1], A[2], A[0] + A[1], A[0] + A[2], A[1] + A[2], A[0] + A[1] + A[2]};
	for (const CVector& L : directions) {
		if (!(L.Norme2() > 0.0f)) continue; // a flat box's zero direction separates nothing
		const CVector n = PhysicUnit(L);
		// On each direction the box's half width plus the radius must reach the centre distance.
		// With half extents of 1, radius 0.5 and the centre 2 away along x, 1 + 0.5 - 2 = -0.5, so
		// they are apart.
		if (f_abs(n.dot(A[0])) + f_abs(n.dot(A[1])) + f_abs(n.dot(A[2])) + radius - f_abs(n.dot(D)) < 0.0f) return 0;
	}
	return 1;
}

// Mode 0 only answers 0 or 1; mode 1 also appends contacts. The margin is therefore zero in mode 0
// and COEF_ENVELOPPE in mode 1.
int CPhysic::IsObjCollidingPlane(int body, int plane, int mode, int thread) {
	CPhysicObject* b = Objs[body];
	const CPlane& P = plans[plane];
	const CVector n = NormalOf(P);
	const float dist = P.Distance(b->Pos);
	const float margin = static_cast<float>(mode) * COEF_ENVELOPPE;
	const float r = b->Radius;
	int result = 0;
	switch (b->Kind) {
		case PHYSIC_CYLINDER:
			return IsCylinderCollidingPlane(body, plane, mode, thread);
		case PHYSIC_SPHERE:
			if (dist < margin + r) {
				result = 1;
				// With r = 1 and dist = 0.8 the depth is 0.2. A sphere accepted only through the
				// margin gets a depth of zero or less.
				if (mode == 1) PlaneContact(this, thread, r - dist, n, b->Pos - n * r, plane);
			}
			return result;
		case PHYSIC_MESH: {
			const CObject3D* mesh = static_cast<const CObject3D*>(b->MeshRef);
			if (!(dist < margin + r) || !mesh || !mesh->FaceEdges || mesh->FaceEdges->nList < 1) return 0;
			const EdgeListD* edges = mesh->FaceEdges;
			for (int e = 0; e < edges->nList; e++) {
				const int va = edges->List[e].a, vb = edges->List[e].b;
				if (va < 0 || vb < 0 || va >= mesh->nVertices || vb >= mesh->nVertices) continue;
				const CVector& Xa = mesh->Vertices[va].Calc;
				const CVector& Xb = mesh->Vertices[vb].Calc;
				const float sa = P.Distance(Xa), sb = P.Distance(Xb);
				// An edge counts only when its ends lie strictly on opposite sides of the plane;
				// one that merely touches it is skipped.
				if (!(sa * sb < 0.0f)) continue;
				result = 1;
				// The depth is that of the lower end and the point is where the edge crosses. With
				// sa = 1 and sb = -3 the depth is 3 and the point lies 1 / 4 of the way from Xa to
				// Xb.
				if (mode == 1)
					PlaneContact(this, thread, f_abs(sa < sb ? sa : sb), n, Xa + (Xb - Xa) * (sa / (sa - sb)), plane);
			}
			return result;
		}
		case PHYSIC_SPHERETREE:
			// The walk starts at the last node, because children have lower indices than their
			// parent.
			if (dist < margin + r && b->Spheres && b->Spheres->count > 0)
				result = IsSphereTreeCollidingPlane(body, b->Spheres->count - 1, plane, mode, thread);
			return result;
		case PHYSIC_BOX: {
			if (!(dist < r)) return 0;
			const CVector half[3] = {b->AxisX * b->SizeX, b->AxisY * b->SizeY, b->AxisZ * b->SizeZ};
			for (int k = 0; k < 8; k++) {
				// One corner settles a mode 0 query, but mode 1 visits all eight so that each
				// corner below the plane gives its own contact.
				if (mode == 0 && result == 1) break;
				const signed char* s = BOX_POINT_SIGNS[k];
				const CVector corner =
				    TransformPoint(half[0] * s[0] + half[1] * s[1] + half[2] * s[2], b->Matrices[PHYSIC_WORLD]);
				const float e = P.Distance(corner);
				if (e < 0.0f) {
					result = 1;
					if (mode == 1) PlaneContact(this, thread, -e, n, corner, plane);
				}
			}
			return result;
		}
		case PHYSIC_POB:
			if (dist < r && b->Pob) result = IsPOBCollidingPlane(body, b->Pob, plane, mode, thread);
			return result;
		default:
			return 0;
	}
}

int CPhysic::IsPOBCollidingPlane(int body, CPOB* node, int plane, int mode, int thread) {
	// Each nested list head must touch the plane before its members are tried; the heads are
	// tested in mode 0 and so add no contacts.
	while (node && node->nodeKind == POB_MULTI) {
		if (IsPOBClosingCollidingPlane(body, node, plane, 0, thread) != 1) return 0;
		node = node->child1;
	}
	if (!node) return 0;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return IsPOBClosingCollidingPlane(body, node, plane, mode, thread);
		// A chain node is a real box as well as a link, so it is tested in the caller's mode
		// before the rest of the chain.
		case POB_CHAIN: {
			const int r1 = IsPOBClosingCollidingPlane(body, node, plane, mode, thread);
			// Both results are computed before they are combined; a short-circuit would lose the
			// contacts of the second branch.
			const int r2 = IsPOBCollidingPlane(body, node->child1, plane, mode, thread);
			return r1 + r2 > 0 ? 1 : 0;
		}
		default: {
			// Here the node's box only bounds its two children: missing the plane prunes the whole
			// branch.
			if (IsPOBClosingCollidingPlane(body, node, plane, 0, thread) != 1) return 0;
			const int r1 = IsPOBCollidingPlane(body, node->child1, plane, mode, thread);
			const int r2 = IsPOBCollidingPlane(body, node->child2, plane, mode, thread);
			return r1 + r2 > 0 ? 1 : 0;
		}
	}
}

int CPhysic::IsPOBClosingCollidingPlane(int body, CPOB* box, int plane, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	const CPlane& P = plans[plane];
	const CVector n = NormalOf(P);
	const float below = static_cast<float>(mode) * COEF_ENVELOPPE;
	int result = 0;
	for (int k = 0; k < 8; k++) {
		if (mode == 0 && result == 1) return 1;
		const signed char* s = BOX_POINT_SIGNS[k];
		const CVector local = box->centre + box->axis[0] * (s[0] * box->halfExtent[0]) +
		                      box->axis[1] * (s[1] * box->halfExtent[1]) + box->axis[2] * (s[2] * box->halfExtent[2]);
		const CVector corner = TransformPoint(local, b->Matrices[PHYSIC_WORLD]);
		const float e = P.Distance(corner);
		if (!(e < below)) continue;
		result = 1;
		// The corner is projected onto the plane. In mode 1 a corner still above the plane but
		// within COEF_ENVELOPPE is kept, with a depth of zero or less.
		if (mode == 1) PlaneContact(this, thread, -e, n, corner - n * e, plane);
	}
	return result;
}

int CPhysic::IsBallCollidingPlane(CVector& centre, float radius, int plane, int mode, int thread) {
	const CPlane& P = plans[plane];
	const float dist = P.Distance(centre);
	if (!(dist < radius)) return 0;
	if (mode == 1) {
		const CVector n = NormalOf(P);
		PlaneContact(this, thread, radius - dist, n, centre - n * radius, plane);
	}
	return 1;
}

int CPhysic::IsSphereTreeCollidingPlane(int body, int sphere, int plane, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	const CSphereTree* t = b->Spheres;
	if (!t || !t->nodes || sphere < 0 || sphere >= t->count) return 0;
	const CSphereTreeNode& s = t->nodes[sphere];
	CVector w = TransformPoint(s.centre, b->Matrices[PHYSIC_WORLD]);
	// Nodes of level 1 or lower are the leaves and alone append contacts; higher spheres are
	// tested in mode 0 as bounds.
	if (s.level <= 1) return IsBallCollidingPlane(w, s.radius, plane, mode, thread);
	if (IsBallCollidingPlane(w, s.radius, plane, 0, thread) == 0) return 0;
	int sum = 0;
	for (int k = 0; k < 3; k++)
		// children lie below their parent: the walk always ends
		if (s.child[k] != -1 && s.child[k] < sphere) sum += IsSphereTreeCollidingPlane(body, s.child[k], plane, mode, thread);
	return sum > 0 ? 1 : 0;
}

// Reduces the cylinder to the line along its side nearest the plane, from Q1 to Q2, and tests the
// signed distances of those two ends.
int CPhysic::IsCylinderCollidingPlane(int body, int plane, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	const CPlane& P = plans[plane];
	CMatrix R;
	R.Id();
	R.OrientationQuaternion(b->Q);
	CVector nn = NormalOf(P);
	nn.Normalise();
	CVector a = TransformDirection(b->AxisC, R);
	a.Normalise();
	CVector u;
	// When the axis runs along the normal, the cross product is too close to zero to normalise, so
	// u keeps its default value.
	if (!(f_abs(nn.dot(a)) > 1.0f - SMALLF)) {
		CVector c1, c2;
		c1.cross(a, nn);
		// This double cross product leaves the part of the normal perpendicular to the axis, so
		// going back along u by r reaches the side that faces the plane.
		c2.cross(c1, a);
		c2.Normalise();
		u = c2;
	}
	const float h = b->Length * 0.5f, r = b->Radius;
	const CVector Q1 = b->Pos + a * h - u * r;
	const CVector Q2 = b->Pos - a * h - u * r;
	const float s1 = P.Distance(Q1), s2 = P.Distance(Q2);
	if (!(s1 * s2 < 0.0f)) {
		if (!(s1 < 0.0f)) return 0;
		if (mode != 0) {
			PlaneContact(this, thread, 0.0f, nn, Q1, plane);
			PlaneContact(this, thread, 0.0f, nn, Q2, plane);
		}
		return 1;
	}
	// With s1 = 1 and s2 = -3, t is 0.25: the contact sits a quarter of the way from Q1 to Q2,
	// with the lower end's depth of 3.
	float t = s1 / (s1 - s2);
	if (!(t > -SMALLF && t < 1.0f + SMALLF)) return 0;
	if (mode != 0) {
		t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
		PlaneContact(this, thread, -(s1 < 0.0f ? s1 : s2), nn, Q1 + (Q2 - Q1) * t, plane);
	}
	return 1;
}

// Returns a height ratio, not a volume: the vertical spread of the corners under the plane over
// the box's mean edge length. An upright cube of half extent 1 wholly under gives 2 / 2 = 1.
float CPhysic::VolumObjUnderPlane(int body, int plane) {
	const CPhysicObject* b = Objs[body];
	const CPOB* box = b->Pob;
	if (!box) return 0.0f;
	const CPlane& P = plans[plane];
	// The starting bounds are replaced by the first corner found under the plane, provided heights
	// stay within 100000 of zero.
	float lo = 100000.0f, hi = -100000.0f;
	bool under = false;
	for (int k = 0; k < 8; k++) {
		const signed char* s = BOX_POINT_SIGNS[k];
		CVector corner = b->Pos;
		for (int j = 0; j < 3; j++)
			corner += TransformDirection(box->axis[j], b->Matrices[PHYSIC_ROTATION]) * (s[j] * box->halfExtent[j]);
		if (!(P.a * corner.x + P.b * corner.y + P.c * corner.z + P.d < 0.0f)) continue;
		under = true;
		if (corner.y < lo) lo = corner.y;
		if (corner.y > hi) hi = corner.y;
	}
	// No corner under the plane: nothing is submerged.
	if (!under) return 0.0f;
	// Two thirds of the summed half extents is the mean of the three full edges. A box without
	// size has a mean of 0 and yields 0 instead of a division by zero.
	const float mean = (box->halfExtent[0] + box->halfExtent[1] + box->halfExtent[2]) * 0.6666667f;
	return mean > 0.0f ? (hi - lo) / mean : 0.0f;
}
