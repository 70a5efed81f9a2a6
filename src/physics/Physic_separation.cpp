// Pair separation (ApproximateTimeCollision) and the velocity limits of shapes. Neither is called by the step. The
// separation runs its tests in mode 0 on thread 0 and reads the overlap record of thread 0 that they leave; it
// moves body positions only. Caller's thread, never while a step runs.
#include <cmath>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"
#include "physics/SphereTree.h"

namespace {

// A cube body's half-axis vectors turned by the rotation of its orientation, and their unit directions.
void CubeAxes(const CPhysicObject* b, CVector edge[3], CVector unit[3]) {
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(b->Q);
	const CVector axes[3] = {b->AxisX, b->AxisY, b->AxisZ};
	const float h[3] = {b->SizeX, b->SizeY, b->SizeZ};
	for (int k = 0; k < 3; k++) {
		edge[k] = TransformDirection(axes[k], M) * h[k];
		unit[k] = edge[k];
		unit[k].Normalise();
	}
}

// The smallest of |d| and the margins of a cube and a sphere along the cube's three axes; false when one separates.
bool CubeSphereMargin(const CPhysicObject* cube, float r, const CVector& d, float* m) {
	CVector edge[3], unit[3];
	CubeAxes(cube, edge, unit);
	float best = d.Norme();
	for (const CVector& A : unit) {
		const float s = f_abs(A.dot(edge[0])) + f_abs(A.dot(edge[1])) + f_abs(A.dot(edge[2])) + r - f_abs(A.dot(d));
		if (s < 0.0f) return false;
		if (s < best) best = s;
	}
	*m = best;
	return true;
}

} // namespace

// Box tree against box tree or mesh, cylinder against box tree and mesh against mesh are left where they are: their
// tests leave no overlap depth and nothing sets the separation directions, so no amount would move them.
void CPhysic::ApproximateTimeCollision(int body1, int body2) {
	CPhysicObject* b1 = Objs[body1];
	CPhysicObject* b2 = Objs[body2];
	const short k1 = b1->Kind, k2 = b2->Kind;
	overlapDepth[0] = 0.0f;
	const CVector d = b1->Pos - b2->Pos;
	CVector n = d;
	n.Normalise();
	const float dist = d.Norme();
	const float e = 0.00333f * (b1->Radius < b2->Radius ? b1->Radius : b2->Radius);
	auto apart = [&](float a) {
		b2->Pos -= n * a;
		b1->Pos += n * a;
	};

	const float rr = b1->Radius + b2->Radius;
	if (k1 == PHYSIC_SPHERE && k2 == PHYSIC_SPHERE) {
		if (dist < 0.99f * rr) apart((rr - dist) / 256.0f);
		return;
	}
	if (k1 == PHYSIC_CYLINDER && k2 == PHYSIC_CYLINDER) {
		if (IsCylinder1CollidingCylinder2(body1, body2, 0, 0) != 0 && dist < rr) apart((rr - dist) / 64.0f);
		return;
	}
	if (k1 == PHYSIC_BOX && k2 == PHYSIC_BOX) {
		CVector e1[3], u1[3], e2[3], u2[3];
		CubeAxes(b1, e1, u1);
		CubeAxes(b2, e2, u2);
		float m = dist;
		for (int k = 0; k < 6; k++) {
			const CVector& A = k < 3 ? u1[k] : u2[k - 3];
			float s = -f_abs(A.dot(d));
			for (int j = 0; j < 3; j++) s += f_abs(A.dot(e1[j])) + f_abs(A.dot(e2[j]));
			if (s < 0.0f) return;
			if (s < m) m = s;
		}
		apart(m / 64.0f);
		return;
	}
	if (k1 == PHYSIC_BOX && k2 == PHYSIC_SPHERE) {
		float m;
		if (CubeSphereMargin(b1, b2->Radius, d, &m)) apart(m / 128.0f);
		return;
	}
	if (k1 == PHYSIC_SPHERE && k2 == PHYSIC_BOX) {
		float m;
		if (CubeSphereMargin(b2, b1->Radius, d, &m)) apart(m / 128.0f);
		return;
	}

	overlapDepth[0] = 0.0f;
	overlapAxis[0].Init(0.0f, 0.0f, 0.0f);
	// The recorded overlap less e, and the recorded direction weighted by its agreement with the line of centres.
	auto recorded = [&](bool unit, CVector* v) {
		if (!(overlapDepth[0] > e)) return false;
		overlapDepth[0] -= e;
		overlapAxis[0] = overlapAxis[0] * overlapAxis[0].dot(n);
		if (unit) {
			*v = overlapAxis[0];
			v->Normalise();
		}
		return true;
	};
	CVector v;
	if (k1 == PHYSIC_POB && k2 == PHYSIC_SPHERE && b1->Pob) {
		if (IsPob1CollidingSphere2(body1, body2, b1->Pob, 0, 0) == 1 && recorded(true, &v)) {
			const float a = overlapDepth[0] / 256.0f;
			b2->Pos -= n * a;
			b1->Pos += v * a;
		}
	} else if (k1 == PHYSIC_SPHERE && k2 == PHYSIC_POB && b2->Pob) {
		if (IsSphere1CollidingPob2(body1, body2, b2->Pob, 0, 0) == 1 && recorded(true, &v)) {
			const float a = overlapDepth[0] / 256.0f;
			b2->Pos -= v * a;
			b1->Pos += n * a;
		}
	} else if (k1 == PHYSIC_POB && k2 == PHYSIC_BOX && b1->Pob) {
		if (IsPob1CollidingCube2(body1, body2, b1->Pob, 0, 0) == 1 && recorded(false, &v)) apart(overlapDepth[0] / 64.0f);
	} else if (k1 == PHYSIC_BOX && k2 == PHYSIC_POB && b2->Pob) {
		if (IsCube1CollidingPob2(body1, body2, b2->Pob, 0, 0) == 1 && recorded(false, &v)) apart(overlapDepth[0] / 64.0f);
	}
}

// [SECTION] Velocity limits: the distance travelled in one step against a size, strictly.

namespace {

float Travel(float dt, const CVector& velocity) {
	const float v2 = velocity.Norme2();
	return v2 > 0.0f ? std::sqrt(v2) * dt : 0.0f;
}

} // namespace

bool CPhysic::IsObjVelocityTooHigh(int body, float dt, CVector& velocity, CVector&) {
	return Travel(dt, velocity) > Objs[body]->Radius;
}

bool CPhysic::IsBallVelocityTooHigh(CVector&, float radius, float dt, CVector& velocity, CVector&) {
	return Travel(dt, velocity) > radius;
}

bool CPhysic::IsPOBClosingVelocityTooHigh(int, CPOB* box, float dt, CVector& velocity, CVector&) {
	const float s = Travel(dt, velocity);
	return s > box->halfExtent[0] || s > box->halfExtent[1] || s > box->halfExtent[2];
}

bool CPhysic::IsPOBVelocityTooHigh(int body, CPOB* node, float dt, CVector& velocity, CVector& other) {
	// A missing link adds nothing.
	if (!node) return false;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return IsPOBClosingVelocityTooHigh(body, node, dt, velocity, other);
		case POB_CHAIN:
			return IsPOBClosingVelocityTooHigh(body, node, dt, velocity, other) ||
			       IsPOBVelocityTooHigh(body, node->child1, dt, velocity, other);
		case POB_MULTI:
			return IsPOBVelocityTooHigh(body, node->child1, dt, velocity, other);
		default:
			return IsPOBVelocityTooHigh(body, node->child1, dt, velocity, other) ||
			       IsPOBVelocityTooHigh(body, node->child2, dt, velocity, other);
	}
}

bool CPhysic::IsSphereTreeVelocityTooHigh(int body, int node, float dt, CVector& velocity, CVector& other) {
	const CSphereTree* tree = Objs[body]->Spheres;
	if (!tree || node < 0 || node >= tree->count) return false;
	const CSphereTreeNode& s = tree->nodes[node];
	if (s.level <= 1) return Travel(dt, velocity) > s.radius;
	bool fast = false;
	for (int k = 0; k < 3; k++)
		// children lie below their parent: a walk always ends
		if (s.child[k] != -1 && s.child[k] < node && IsSphereTreeVelocityTooHigh(body, s.child[k], dt, velocity, other))
			fast = true;
	return fast;
}
