// The cube pair tests (cube against cube, cube against sphere, sphere against cube) and the two whole-tree
// measures of oriented-box trees (summed volume, sampled inertia). The tests read the bodies and write
// contacts[thread] only; the measures read the tree and write the caller's matrix. Any thread.
//
// A cube is known by its fourteen points (eight corners, six face centres), six faces and fifteen segments
// (twelve edges, three inner axes joining opposite face centres), numbered as in the tables below.
#include <cmath>
#include <initializer_list>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"

namespace {

// A cube body in world terms: centre, half-axis vectors, unit axes and half extents.
struct Cube {
	CVector P;
	float r = 0.0f;
	CVector half[3]; // hx X, hy Y, hz Z turned by the rotation
	CVector unit[3]; // the turned axes, normalised: the face normals of the positive faces
	float h[3] = {0.0f, 0.0f, 0.0f};
	CMatrix world;
};

Cube CubeOf(const CPhysicObject* b) {
	Cube c;
	c.P = b->Pos;
	c.r = b->Radius;
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(b->Q);
	const CVector axes[3] = {b->AxisX, b->AxisY, b->AxisZ};
	const float h[3] = {b->SizeX, b->SizeY, b->SizeZ};
	for (int k = 0; k < 3; k++) {
		c.h[k] = h[k];
		c.half[k] = TransformDirection(axes[k] * h[k], M);
		c.unit[k] = PhysicUnit(TransformDirection(axes[k], M));
	}
	c.world = M;
	c.world.Translation(b->Pos);
	return c;
}

void PointsOf(const CPhysicObject* b, const Cube& c, CVector p[14]) {
	const CVector axes[3] = {b->AxisX * b->SizeX, b->AxisY * b->SizeY, b->AxisZ * b->SizeZ};
	for (int k = 0; k < 14; k++) {
		const signed char* s = BOX_POINT_SIGNS[k];
		const CVector local = axes[0] * static_cast<float>(s[0]) + axes[1] * static_cast<float>(s[1]) +
		                      axes[2] * static_cast<float>(s[2]);
		p[k] = TransformPoint(local, c.world);
	}
}

CVector NormalOf(const Cube& c, const BoxFace& f) {
	return c.unit[f.axis] * static_cast<float>(f.sign);
}

float Reach(const CVector& n, const CVector half[3]) {
	return f_abs(n.dot(half[0])) + f_abs(n.dot(half[1])) + f_abs(n.dot(half[2]));
}

bool BoundingSpheresApart(const CVector& V, float r1, float r2) {
	const float s = r1 + r2;
	return V.Norme2() >= s * s;
}

// The segments of cube a crossing the faces of cube b, as contacts of normal sign x (b's outward normal). The
// first contact on a face has depth 1, the later ones -1.
int EdgesThroughFaces(CPhysic* w, const CVector pa[14], const Cube& b, const CVector pb[14], float sign, int other,
                      int thread) {
	int found = 0;
	for (const BoxFace& f : BOX_FACES) {
		const CVector n = NormalOf(b, f);
		const float nK = n.dot(pb[f.corners[0]]);
		float d[14];
		for (int k = 0; k < 14; k++) d[k] = n.dot(pa[k]) - nK;
		bool first = true;
		for (const auto& s : BOX_SEGMENTS) {
			const float da = d[s[0]], db = d[s[1]];
			if (!(da * db < 0.0f)) continue;
			const float t = da / (da - db);
			const CVector X = pa[s[0]] + (pa[s[1]] - pa[s[0]]) * t;
			const CVector rel = X - b.P;
			bool inside = true;
			for (const int u : f.inFace)
				if (!(f_abs(rel.dot(b.unit[u])) < b.h[u])) inside = false;
			if (!inside) continue;
			CPhysicContact* c = w->AddContact(thread, n * sign, X, other);
			c->depth = first ? 1.0f : -1.0f;
			first = false;
			found++;
		}
	}
	return found;
}

// The contacts between cube c and the sphere (S, rho): the faces the sphere's centre stands over within its
// radius, then the segments its surface cuts. Normals point from the cube toward the sphere when towardSphere.
int CubeSphereContacts(CPhysic* w, const CPhysicObject* cube, const Cube& c, const CVector& S, float rho,
                       bool towardSphere, int other, int thread) {
	CVector p[14];
	PointsOf(cube, c, p);
	int found = 0;
	for (const BoxFace& f : BOX_FACES) {
		const CVector n = NormalOf(c, f);
		const CVector& K = p[f.corners[0]];
		const float h = n.dot(S - K);
		if (!(h > 0.0f && h < rho)) continue;
		const CVector X = S - n * rho;
		if (!InsideBoxFace(p, f, n, X)) continue;
		w->AddContact(thread, towardSphere ? n : n * -1.0f, X, other);
		found++;
	}
	for (const auto& s : BOX_SEGMENTS) {
		const CVector& A = p[s[0]];
		const CVector D = p[s[1]] - A;
		const CVector W = A - S;
		const float DD = D.dot(D), DW = D.dot(W);
		if (!(DD > 0.0f)) continue;
		const float disc = DW * DW - DD * (W.dot(W) - rho * rho);
		if (disc < 0.0f) continue;
		const float root = PhysicSqrt(disc);
		for (const float t : {(root - DW) / DD, (-DW - root) / DD}) {
			if (t < 0.0f || t > 1.0f) continue;
			const CVector X = A + D * t;
			w->AddContact(thread, PhysicUnitOrUp(towardSphere ? S - X : X - S), X, other);
			found++;
		}
	}
	return found;
}

// The seven axes of the cube/sphere projection test: three face normals, three edge middles, one corner.
bool SphereSeparated(const Cube& c, const CVector& V, float rho, int axes) {
	const CVector& x = c.half[0];
	const CVector& y = c.half[1];
	const CVector& z = c.half[2];
	const CVector candidates[7] = {x, y, z, x + y, x + z, y + z, x + y + z};
	for (int k = 0; k < axes; k++) {
		const CVector n = PhysicUnit(candidates[k]);
		if (f_abs(n.dot(V)) > Reach(n, c.half) + rho) return true;
	}
	return false;
}

// The inertia of one box about the body origin, sampled on 64^3 points from its low corner.
void SampleBox(const CPOB* b, CMatrix* M, float density) {
	const float h1 = b->halfExtent[0], h2 = b->halfExtent[1], h3 = b->halfExtent[2];
	const float dm = density * h1 * h2 * h3 * 0.000030517578f; // 2^-15: the box volume over 64^3
	// Summed in double: 262,144 terms in float would drift by more than the sampling changes the result.
	double ixx = 0.0, iyy = 0.0, izz = 0.0;
	for (int i = 0; i < 64; i++) {
		const float t1 = h1 * 0.03125f * static_cast<float>(i) - h1;
		for (int j = 0; j < 64; j++) {
			const float t2 = h2 * 0.03125f * static_cast<float>(j) - h2;
			for (int k = 0; k < 64; k++) {
				const float t3 = h3 * 0.03125f * static_cast<float>(k) - h3;
				const CVector p = b->centre + b->axis[0] * t1 + b->axis[1] * t2 + b->axis[2] * t3;
				const double x2 = static_cast<double>(p.x) * p.x, y2 = static_cast<double>(p.y) * p.y,
				             z2 = static_cast<double>(p.z) * p.z;
				ixx += y2 + z2;
				iyy += x2 + z2;
				izz += x2 + y2;
			}
		}
	}
	M->m[0] += static_cast<float>(ixx * dm);
	M->m[5] += static_cast<float>(iyy * dm);
	M->m[10] += static_cast<float>(izz * dm);
}

} // namespace

// [SECTION] Cube pair tests

int CPhysic::IsCube1CollidingCube2(int body1, int body2, int mode, int thread) {
	const CPhysicObject* b1 = Objs[body1];
	const CPhysicObject* b2 = Objs[body2];
	const CVector V = b2->Pos - b1->Pos;
	if (BoundingSpheresApart(V, b1->Radius, b2->Radius)) return 0;
	const Cube c1 = CubeOf(b1), c2 = CubeOf(b2);
	// The face axes of both cubes; the edge-cross axes are not tried, so a few crossed pairs pass.
	const CVector* axes[6] = {&c1.unit[0], &c1.unit[1], &c1.unit[2], &c2.unit[0], &c2.unit[1], &c2.unit[2]};
	// The axis the boxes overlap least along is the one they meet across.
	CVector across;
	float least = 0.0f;
	for (const CVector* n : axes) {
		const float overlap = Reach(*n, c1.half) + Reach(*n, c2.half) - f_abs(n->dot(V));
		if (overlap < 0.0f) return 0;
		if (n == axes[0] || overlap < least) {
			least = overlap;
			across = n->dot(V) > 0.0f ? *n * -1.0f : *n; // from body 2 toward body 1
		}
	}
	if (mode == 0) return 1;
	CVector p1[14], p2[14];
	PointsOf(b1, c1, p1);
	PointsOf(b2, c2, p2);
	const int first = contacts[thread].nb;
	int found = EdgesThroughFaces(this, p1, c2, p2, 1.0f, body2, thread);
	found += EdgesThroughFaces(this, p2, c1, p1, -1.0f, body2, thread);
	// An edge that crosses a side face just below a resting box's edge is a point of support, not a push
	// sideways: with each face's own normal, a box standing a little off the one below was pushed off it.
	int k = 0;
	for (CPhysicContact* c = contacts[thread].GetFirst(); c; c = contacts[thread].GetNext(), k++)
		if (k >= first) c->normal = across;
	return found > 0 ? 1 : 0;
}

int CPhysic::IsCube1CollidingSphere2(int body1, int body2, int mode, int thread) {
	const CPhysicObject* cube = Objs[body1];
	const CPhysicObject* sphere = Objs[body2];
	const CVector V = sphere->Pos - cube->Pos;
	if (BoundingSpheresApart(V, cube->Radius, sphere->Radius)) return 0;
	const Cube c = CubeOf(cube);
	if (SphereSeparated(c, V, sphere->Radius, 7)) return 0;
	if (mode == 0) return 1;
	return CubeSphereContacts(this, cube, c, sphere->Pos, sphere->Radius, false, body2, thread) > 0 ? 1 : 0;
}

int CPhysic::IsSphere1CollidingCube2(int body1, int body2, int mode, int thread) {
	const CPhysicObject* sphere = Objs[body1];
	const CPhysicObject* cube = Objs[body2];
	const CVector V = sphere->Pos - cube->Pos;
	if (BoundingSpheresApart(V, sphere->Radius, cube->Radius)) return 0;
	const Cube c = CubeOf(cube);
	// Only the three face normals: this order reports touching where the other order finds an edge or corner
	// direction that separates.
	if (SphereSeparated(c, V, sphere->Radius, 3)) return 0;
	if (mode == 0) return 1;
	return CubeSphereContacts(this, cube, c, sphere->Pos, sphere->Radius, true, body2, thread) > 0 ? 1 : 0;
}

// [SECTION] Box-tree measures

float CPhysic::CalculateVolumePOB(CPOB* node) {
	// A malformed tree (a missing link) counts nothing for that branch.
	if (!node) return 0.0f;
	const float box = 8.0f * node->halfExtent[0] * node->halfExtent[1] * node->halfExtent[2];
	switch (node->nodeKind) {
		case POB_CLOSING:
			return box;
		case POB_CHAIN:
			return box + CalculateVolumePOB(node->child1);
		case POB_MULTI:
			return CalculateVolumePOB(node->child1);
		case POB_TREE:
			return CalculateVolumePOB(node->child1) + CalculateVolumePOB(node->child2);
		default:
			return 0.0f;
	}
}

void CPhysic::CalculateMatriceInertiePOB(CPOB* node, CMatrix* M, float density) {
	if (!node) return;
	switch (node->nodeKind) {
		case POB_CLOSING:
			SampleBox(node, M, density);
			break;
		case POB_CHAIN:
			SampleBox(node, M, density);
			CalculateMatriceInertiePOB(node->child1, M, density);
			break;
		case POB_MULTI:
			CalculateMatriceInertiePOB(node->child1, M, density);
			break;
		case POB_TREE:
			CalculateMatriceInertiePOB(node->child1, M, density);
			CalculateMatriceInertiePOB(node->child2, M, density);
			break;
		default:
			break;
	}
}
