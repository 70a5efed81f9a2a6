// One closing box of a box tree against another closing box and against a cube body, and a cylinder body against a
// closing box, with the cylinder's two walks over a whole tree. Each is an overlap test (face planes or projection
// axes) followed by a clipping of box segments against the partner's faces. Reads COEF_ENVELOPPE and the bodies'
// matrices; writes contacts[thread] and the overlap record of that thread. Any step thread.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "base/Tolerances.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"

PhysicBoxTestObserver PhysicBoxTestHook = nullptr;

namespace {

// [SECTION] Eight-corner numbering of the box/box test: signs of the corners, faces with their corners Q0..Q3 and
// outward normal, and the twelve edges followed by the twelve face diagonals.
constexpr signed char CORNER_SIGNS[8][3] = {{-1, +1, +1}, {+1, +1, +1}, {+1, +1, -1}, {-1, +1, -1},
                                            {-1, -1, +1}, {+1, -1, +1}, {+1, -1, -1}, {-1, -1, -1}};

struct CornerFace {
	int q[4];
	int axis, sign;
};
constexpr CornerFace CORNER_FACES[6] = {{{0, 1, 2, 3}, 1, +1}, {{2, 1, 5, 6}, 0, +1}, {{6, 5, 4, 7}, 1, -1},
                                        {{7, 4, 0, 3}, 0, -1}, {{2, 6, 7, 3}, 2, -1}, {{5, 1, 0, 4}, 2, +1}};

constexpr int CORNER_SEGMENTS[24][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
                                        {4, 0}, {5, 1}, {6, 2}, {7, 3}, {0, 2}, {2, 5}, {6, 4}, {7, 0},
                                        {2, 7}, {5, 0}, {1, 3}, {1, 6}, {5, 7}, {4, 3}, {6, 3}, {1, 4}};

// One box in world terms: its eight corners and six outward face normals.
struct WorldBox {
	CVector corner[8];
	CVector normal[6];
};

WorldBox WorldBoxOf(const CPhysicObject* owner, const CPOB* box) {
	WorldBox b;
	const CMatrix& world = owner->Matrices[PHYSIC_WORLD];
	const CMatrix& rotation = owner->Matrices[PHYSIC_ROTATION];
	CVector half[3];
	for (int k = 0; k < 3; k++) half[k] = box->axis[k] * (box->halfExtent[k] + COEF_ENVELOPPE);
	for (int c = 0; c < 8; c++) {
		const signed char* s = CORNER_SIGNS[c];
		b.corner[c] = TransformPoint(box->centre + half[0] * s[0] + half[1] * s[1] + half[2] * s[2], world);
	}
	for (int f = 0; f < 6; f++)
		b.normal[f] = TransformDirection(box->axis[CORNER_FACES[f].axis] * CORNER_FACES[f].sign, rotation);
	return b;
}

// Signed distances of the corners of a to the six faces of b; false when one face has all eight strictly outside.
bool FaceDistances(const WorldBox& a, const WorldBox& b, float d[6][8]) {
	for (int f = 0; f < 6; f++) {
		const CVector& n = b.normal[f];
		const float nq = n.dot(b.corner[CORNER_FACES[f].q[3]]);
		bool outside = true;
		for (int c = 0; c < 8; c++) {
			d[f][c] = n.dot(a.corner[c]) - nq;
			if (!(d[f][c] > 0.0f)) outside = false;
		}
		if (outside) return false;
	}
	return true;
}

// The segments of a crossing the faces of b, as contacts of normal sign x (b's outward normal).
int SegmentsThroughFaces(CPhysic* w, const WorldBox& a, const WorldBox& b, const float d[6][8], float sign, int mode,
                         int other, int thread) {
	int result = 0;
	for (int f = 0; f < 6; f++) {
		const CVector& n = b.normal[f];
		const int* q = CORNER_FACES[f].q;
		for (const auto& s : CORNER_SEGMENTS) {
			const float da = d[f][s[0]], db = d[f][s[1]];
			if (!(da * db < 0.0f)) continue;
			const float t = da / (da - db);
			const CVector X = a.corner[s[0]] + (a.corner[s[1]] - a.corner[s[0]]) * t;
			// the four sides taken backwards: Q3 to Q2, Q2 to Q1, Q1 to Q0, Q0 to Q3
			bool inside = true;
			for (int e = 0; e < 4 && inside; e++) {
				const CVector& from = b.corner[q[(3 - e) & 3]];
				const CVector& to = b.corner[q[(2 - e) & 3]];
				CVector c;
				c.cross(X - from, to - from);
				if (!(c.dot(n) >= 0.0f)) inside = false;
			}
			if (!inside) continue;
			result = 1;
			// Without contacts to record, one crossing answers the pass.
			if (mode != 1) return 1;
			w->AddContact(thread, n * sign, X, other);
		}
	}
	return result;
}

// A cube body's fourteen points around its origin, grown by the envelope, in world coordinates.
void CubePoints(const CPhysicObject* c, CVector p[14]) {
	const CVector half[3] = {c->AxisX * (c->SizeX + COEF_ENVELOPPE), c->AxisY * (c->SizeY + COEF_ENVELOPPE),
	                         c->AxisZ * (c->SizeZ + COEF_ENVELOPPE)};
	for (int k = 0; k < 14; k++) {
		const signed char* s = BOX_POINT_SIGNS[k];
		p[k] = TransformPoint(half[0] * s[0] + half[1] * s[1] + half[2] * s[2], c->Matrices[PHYSIC_WORLD]);
	}
}

// A closing box's fourteen points, grown by the envelope, in world coordinates.
void BoxPoints(const CPhysicObject* owner, const CPOB* box, CVector p[14]) {
	CVector half[3];
	for (int k = 0; k < 3; k++) half[k] = box->axis[k] * (box->halfExtent[k] + COEF_ENVELOPPE);
	for (int j = 0; j < 14; j++) {
		const signed char* s = BOX_POINT_SIGNS[j];
		p[j] = TransformPoint(box->centre + half[0] * s[0] + half[1] * s[1] + half[2] * s[2],
		                      owner->Matrices[PHYSIC_WORLD]);
	}
}

// The fifteen segments of the points a crossing the faces of a box given by its points pb, unit axes, half extents
// without the envelope and world centre; the first contact on each face has depth 1, later ones -1.
int ClipAgainstFaces(CPhysic* w, const CVector pa[14], const CVector pb[14], const CVector unit[3], const float h[3],
                     const CVector& centre, float sign, int other, int thread) {
	int found = 0;
	for (const BoxFace& f : BOX_FACES) {
		const CVector n = PhysicUnit(unit[f.axis] * static_cast<float>(f.sign));
		const float nq = n.dot(pb[f.corners[0]]);
		float d[14];
		for (int k = 0; k < 14; k++) d[k] = n.dot(pa[k]) - nq;
		bool first = true;
		for (const auto& s : BOX_SEGMENTS) {
			const float da = d[s[0]], db = d[s[1]];
			if (!(da * db < 0.0f)) continue;
			const float t = da / (da - db);
			const CVector X = pa[s[0]] + (pa[s[1]] - pa[s[0]]) * t;
			const CVector r = X - centre;
			if (!(f_abs(r.dot(unit[f.inFace[0]])) < h[f.inFace[0]])) continue;
			if (!(f_abs(r.dot(unit[f.inFace[1]])) < h[f.inFace[1]])) continue;
			CPhysicContact* c = w->AddContact(thread, n * sign, X, other);
			c->depth = first ? 1.0f : -1.0f;
			first = false;
			found++;
		}
	}
	return found;
}

// The OR rule of the walks: the first side's result when it is not 0, else 1 when the second gave 1.
int Either(int r1, int r2) {
	return r1 != 0 ? r1 : (r2 == 1 ? 1 : 0);
}

} // namespace

// [SECTION] Box against box

int CPhysic::IsPobClosing1CollidingPobClosing2(int body1, int body2, CPOB* box1, CPOB* box2, int mode, int thread) {
	if (PhysicBoxTestHook) PhysicBoxTestHook(box1, box2, mode);
	overlapDepth[thread] = 0.0f;
	const WorldBox a = WorldBoxOf(Objs[body1], box1);
	const WorldBox b = WorldBoxOf(Objs[body2], box2);
	float d[6][8];
	if (!FaceDistances(a, b, d)) return 0;
	int result = SegmentsThroughFaces(this, a, b, d, 1.0f, mode, body2, thread);
	// Contacts of the first pass stay in the list even when one of body 1's faces separates.
	if (!FaceDistances(b, a, d)) return 0;
	if (result && mode != 1) return 1;
	if (SegmentsThroughFaces(this, b, a, d, -1.0f, mode, body2, thread)) result = 1;
	return result;
}

// [SECTION] Box against cube

int CPhysic::IsPobClosing1CollidingCube2(int body1, int body2, CPOB* box, int mode, int thread) {
	if (PhysicBoxTestHook) PhysicBoxTestHook(box, nullptr, mode);
	const CPhysicObject* owner = Objs[body1];
	const CPhysicObject* cube = Objs[body2];
	const CMatrix& R1 = owner->Matrices[PHYSIC_ROTATION];
	const CMatrix& R2 = cube->Matrices[PHYSIC_ROTATION];
	const CVector cubeAxes[3] = {cube->AxisX, cube->AxisY, cube->AxisZ};
	const float cubeHalf[3] = {cube->SizeX, cube->SizeY, cube->SizeZ};
	CVector e[3], f[3];
	for (int k = 0; k < 3; k++) {
		e[k] = TransformDirection(box->axis[k] * (box->halfExtent[k] + COEF_ENVELOPPE), R1);
		f[k] = TransformDirection(cubeAxes[k] * (cubeHalf[k] + COEF_ENVELOPPE), R2);
	}
	const CVector B = TransformPoint(box->centre, owner->Matrices[PHYSIC_WORLD]);
	const CVector D = cube->Pos - B;

	float best = PhysicSqrt(D.Norme2());
	CVector bestAxis = PhysicUnitOrUp(D);
	const CVector* axes[6] = {&e[0], &e[1], &e[2], &f[0], &f[1], &f[2]};
	for (int k = 0; k < 6; k++) {
		// a flat box's zero direction separates nothing
		if (!(axes[k]->Norme2() > 0.0f)) continue;
		const CVector A = PhysicUnit(*axes[k]);
		float s = -f_abs(A.dot(D));
		for (int j = 0; j < 3; j++) s += f_abs(A.dot(e[j])) + f_abs(A.dot(f[j]));
		if (!(s >= 0.0f)) return 0;
		if (s < best) {
			best = s;
			bestAxis = k < 2 ? A : A * -1.0f;
		}
	}
	if (box->nodeKind == POB_CLOSING || box->nodeKind == POB_CHAIN) {
		overlapDepth[thread] = best;
		overlapAxis[thread] = bestAxis;
	}
	if (mode != 1) return 1;

	CVector pBox[14], pCube[14];
	BoxPoints(owner, box, pBox);
	CubePoints(cube, pCube);
	CVector cubeUnit[3], boxUnit[3];
	for (int k = 0; k < 3; k++) {
		cubeUnit[k] = TransformDirection(cubeAxes[k], R2);
		boxUnit[k] = TransformDirection(box->axis[k], R1);
	}
	int found = ClipAgainstFaces(this, pBox, pCube, cubeUnit, cubeHalf, cube->Pos, 1.0f, body2, thread);
	found += ClipAgainstFaces(this, pCube, pBox, boxUnit, box->halfExtent, B, -1.0f, body2, thread);
	return found > 0 ? 1 : 0;
}

// [SECTION] Cylinder against a closing box

int CPhysic::IsCylinder1CollidingPobClosing2(int body1, int body2, CPOB* box, int mode, int thread) {
	const CPhysicObject* cyl = Objs[body1];
	const CPhysicObject* owner = Objs[body2];
	if (cyl->Pob) return IsPobClosing1CollidingPobClosing2(body1, body2, cyl->Pob, owner->Pob ? owner->Pob : box,
	                                                       mode, thread);
	const CMatrix& Rc = cyl->Matrices[PHYSIC_ROTATION];
	const CMatrix& Rb = owner->Matrices[PHYSIC_ROTATION];
	const CVector& p = cyl->Pos;
	const float r = cyl->Radius;
	const float half = cyl->Length * 0.5f;

	CVector b0, b1;
	b0.Base(cyl->AxisC, 0);
	b1.Base(cyl->AxisC, 1);
	b0 = PhysicUnit(b0);
	b1 = PhysicUnit(b1);
	const CVector e[3] = {TransformDirection(b0 * (r + COEF_ENVELOPPE), Rc),
	                      TransformDirection(b1 * (r + COEF_ENVELOPPE), Rc),
	                      TransformDirection(cyl->AxisC * (half + COEF_ENVELOPPE), Rc)};
	CVector f[3];
	for (int k = 0; k < 3; k++) f[k] = TransformDirection(box->axis[k] * (box->halfExtent[k] + COEF_ENVELOPPE), Rb);
	const CVector M = TransformPoint(box->centre, owner->Matrices[PHYSIC_WORLD]);
	const CVector D = M - p;
	const CVector axes[13] = {e[0],        e[1],        e[2],        f[0],        f[1],        f[2],        f[0] + f[1],
	                          f[1] + f[2], f[0] + f[2], f[0] + f[1] + f[2], e[0] + e[1], e[1] + e[2], e[0] + e[2]};
	for (const CVector& a : axes) {
		// a flat box's zero direction separates nothing
		if (!(a.Norme2() > 0.0f)) continue;
		const CVector A = PhysicUnit(a);
		float s = -f_abs(A.dot(D));
		for (int j = 0; j < 3; j++) s += f_abs(A.dot(e[j])) + f_abs(A.dot(f[j]));
		if (!(s >= 0.0f)) return 0;
	}

	const CVector U = PhysicUnit(TransformDirection(cyl->AxisC, Rc));
	const CVector Dn = PhysicUnit(D);
	CVector P;
	if (!(f_abs(Dn.dot(U)) > 0.9f)) {
		CVector c1, c2;
		c1.cross(U, Dn);
		c2.cross(c1, U);
		P = PhysicUnit(c2);
	}
	const CVector S0 = p + P * r - U * half;
	const CVector S1 = p + P * r + U * half;
	// Side contacts whose side direction vanished (the box centre near the axis) push along the line of centres.
	const CVector sideNormal = P.Norme2() > 0.0f ? P * -1.0f : PhysicUnitOrUp(p - M);
	// Inside contacts of coincident centres take world up.
	const CVector insideNormal = Dn.Norme2() > 0.0f ? Dn * -1.0f : PHYSIC_UP;
	CVector pts[14];
	BoxPoints(owner, box, pts);
	const bool record = mode != 0;
	int result = 0;

	for (const BoxFace& face : BOX_FACES) {
		const CVector n = PhysicUnit(TransformDirection(box->axis[face.axis] * static_cast<float>(face.sign), Rb));
		const float nS0 = n.dot(S0), nS1 = n.dot(S1), nM = n.dot(M);
		const float t = (n.dot(pts[face.corners[0]]) - nS1) / (nS0 - nS1);
		if (!(t > 0.0f && t < 1.0f && nS0 > nM && nS1 > nM)) continue;
		result = 1;
		if (record) AddContact(thread, sideNormal, p + P * r, body2);
	}

	const CVector top = p + U * half;
	const CVector bottom = p - U * half;
	for (const auto& sg : BOX_SEGMENTS) {
		const CVector& E0 = pts[sg[0]];
		const CVector& E1 = pts[sg[1]];
		const CVector V0 = p + U * (E0 - p).dot(U) - E0;
		const CVector V1 = p + U * (E1 - p).dot(U) - E1;
		const float r2 = r * r;
		if (V0.Norme2() < r2 && V1.Norme2() < r2) {
			result = 1;
			if (record) AddContact(thread, insideNormal, (E0 + E1) * 0.5f, body2);
		} else {
			const CVector W = V1 - V0;
			const float qa = W.dot(W), qb = 2.0f * V0.dot(W), qc = V0.dot(V0) - r2;
			const float disc = qb * qb - 4.0f * qa * qc;
			if (qa > 0.0f && disc >= 0.0f) {
				const float root = PhysicSqrt(disc);
				for (const float s : {(-qb + root) / (2.0f * qa), (-qb - root) / (2.0f * qa)}) {
					if (!(s > -SMALLF && s < 1.0f + SMALLF)) continue;
					const CVector X = E0 + (E1 - E0) * s;
					if (!(f_abs((X - p).dot(U)) < half)) continue;
					result = 1;
					if (record) AddContact(thread, PhysicUnitOrUp(p - X), X, body2);
				}
			}
		}
		for (const auto& [cap, normal] : {std::pair{top, U * -1.0f}, std::pair{bottom, U}}) {
			const float h0 = U.dot(E0) - U.dot(cap), h1 = U.dot(E1) - U.dot(cap);
			if (!(h0 * h1 < 0.0f)) continue;
			const float t = h0 / (h0 - h1);
			if (!(t > -SMALLF && t < 1.0f + SMALLF)) continue;
			const CVector X = E0 + (E1 - E0) * t;
			if (!((X - cap).Norme2() < r2)) continue;
			result = 1;
			if (record) AddContact(thread, normal, X, body2);
		}
	}
	return result;
}

int CPhysic::IsPobClosing1CollidingCylinder2(int body1, int body2, CPOB* box, int mode, int thread) {
	const int first = contacts[thread].nb;
	const int result = IsCylinder1CollidingPobClosing2(body2, body1, box, mode, thread);
	if (mode != 0) ReverseContacts(first, body2, thread);
	return result;
}

// [SECTION] Cylinder against a box tree. A missing child or a chain that ends without a single box gives 0 for
// that branch.

int CPhysic::IsCylinder1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread) {
	while (node && node->nodeKind == POB_MULTI) {
		if (IsCylinder1CollidingPobClosing2(body1, body2, node, 0, thread) != 1) return 0;
		node = node->child1;
	}
	if (!node) return 0;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return IsCylinder1CollidingPobClosing2(body1, body2, node, mode, thread);
		case POB_CHAIN: {
			const int h = IsCylinder1CollidingPobClosing2(body1, body2, node, mode, thread);
			return Either(h, IsCylinder1CollidingPob2(body1, body2, node->child1, mode, thread));
		}
		default: {
			if (IsCylinder1CollidingPobClosing2(body1, body2, node, 0, thread) != 1) return 0;
			const int r1 = IsCylinder1CollidingPob2(body1, body2, node->child1, mode, thread);
			const int r2 = IsCylinder1CollidingPob2(body1, body2, node->child2, mode, thread);
			return Either(r1, r2);
		}
	}
}

int CPhysic::IsPob1CollidingCylinder2(int body1, int body2, CPOB* node, int mode, int thread) {
	while (node && node->nodeKind == POB_MULTI) {
		if (IsCylinder1CollidingPobClosing2(body2, body1, node, 0, thread) != 1) return 0;
		node = node->child1;
	}
	if (!node) return 0;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return IsPobClosing1CollidingCylinder2(body1, body2, node, mode, thread);
		case POB_CHAIN: {
			const int h = IsPobClosing1CollidingCylinder2(body1, body2, node, mode, thread);
			return Either(h, IsPob1CollidingCylinder2(body1, body2, node->child1, mode, thread));
		}
		default: {
			if (IsCylinder1CollidingPobClosing2(body2, body1, node, 0, thread) != 1) return 0;
			const int r1 = IsPob1CollidingCylinder2(body1, body2, node->child1, mode, thread);
			const int r2 = IsPob1CollidingCylinder2(body1, body2, node->child2, mode, thread);
			return Either(r1, r2);
		}
	}
}
