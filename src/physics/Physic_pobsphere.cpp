// One closing box of a box tree against a sphere body and against a ball (one sphere of a sphere tree): a
// separating-axis stage on seven directions that records the smallest overlap, then in mode 1 the sphere against
// the box's faces or, failing that, its fifteen segments. Reads COEF_ENVELOPPE and body 1's matrices; writes
// contacts[thread] and the overlap record of that thread. Any step thread.
#include <cmath>
#include <initializer_list>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"

namespace {

// The box (node of body 1) against the sphere (S, r) with margin radius R.
int BoxAgainstSphere(CPhysic* w, int body1, int body2, const CPOB* box, const CVector& S, float r, float R, int mode,
                     int thread) {
	const CPhysicObject* b1 = w->Objs[body1];
	const CMatrix& world = b1->Matrices[PHYSIC_WORLD];
	const CMatrix& rotation = b1->Matrices[PHYSIC_ROTATION];
	float h[3];
	CVector W[3];
	for (int k = 0; k < 3; k++) {
		h[k] = box->halfExtent[k] + COEF_ENVELOPPE;
		W[k] = TransformDirection(box->axis[k] * h[k], rotation);
	}
	const CVector G = TransformPoint(box->centre, world);
	const CVector D = S - G;

	// [SECTION] Separating axes
	float best = PhysicSqrt(D.Norme2());
	CVector bestAxis;
	bool set = false;
	const CVector directions[7] = {W[0], W[1], W[2], W[0] + W[1], W[0] + W[2], W[1] + W[2], W[0] + W[1] + W[2]};
	for (const CVector& d : directions) {
		// A flat box has a zero direction, which can separate nothing: it is skipped, so that the flat leaves
		// of a floor still meet what falls on them.
		if (!(d.Norme2() > 0.0f)) continue;
		const CVector L = PhysicUnit(d);
		const float m = f_abs(L.dot(W[0])) + f_abs(L.dot(W[1])) + f_abs(L.dot(W[2])) + R - f_abs(L.dot(D));
		if (!(m >= 0.0f)) return 0;
		if (m < best) {
			best = m;
			bestAxis = L;
			set = true;
		}
	}
	if (box->nodeKind == POB_CLOSING || box->nodeKind == POB_CHAIN) {
		w->overlapDepth[thread] = best;
		// No direction beat the centre distance: the line of centres stands for it.
		w->overlapAxis[thread] = set ? bestAxis : PhysicUnitOrUp(D);
	}
	if (mode == 0) return 1;
	if (mode != 1) return 0;

	// [SECTION] Contacts
	CVector p[14];
	for (int j = 0; j < 14; j++) {
		const signed char* s = BOX_POINT_SIGNS[j];
		const CVector local =
		    box->centre + box->axis[0] * (s[0] * h[0]) + box->axis[1] * (s[1] * h[1]) + box->axis[2] * (s[2] * h[2]);
		p[j] = TransformPoint(local, world);
	}
	int result = 0;
	bool hit = false;
	for (const BoxFace& f : BOX_FACES) {
		const CVector n = PhysicUnit(TransformDirection(box->axis[f.axis] * static_cast<float>(f.sign), rotation));
		const float d = n.dot(S - p[f.corners[0]]);
		if (!(d > 0.0f && d < R)) continue;
		if (InsideBoxFace(p, f, n, S - n * r)) {
			w->AddContact(thread, n * -1.0f, S - n * d, body2);
			result = 1;
			hit = true;
		} else {
			result = 0;
		}
	}
	if (hit) return result;
	for (const auto& sg : BOX_SEGMENTS) {
		const CVector& A = p[sg[0]];
		const CVector AB = p[sg[1]] - A;
		const float e = AB.Norme2();
		if (!(e > 0.0f)) continue;
		const float f = (A - S).dot(AB);
		const float g = (A - S).Norme2() - R * R;
		const float disc = f * f - e * g;
		if (disc < 0.0f) continue;
		const float s = PhysicSqrt(disc);
		for (const float t : {(s - f) / e, (-f - s) / e}) {
			if (t < 0.0f || t > 1.0f) continue;
			const CVector X = A + AB * t;
			w->AddContact(thread, PhysicUnitOrUp(X - S), X, body2);
			result = 1;
		}
	}
	return result;
}

} // namespace

int CPhysic::IsPobClosing1CollidingSphere2(int body1, int body2, CPOB* box, int mode, int thread) {
	if (PhysicBoxTestHook) PhysicBoxTestHook(box, nullptr, mode);
	const CPhysicObject* s = Objs[body2];
	return BoxAgainstSphere(this, body1, body2, box, s->Pos, s->Radius, s->Radius + COEF_ENVELOPPE, mode, thread);
}

int CPhysic::IsPobClosing1CollidingBall2(int body1, int body2, CPOB* box, CVector& centre, float radius, int mode,
                                         int thread) {
	if (PhysicBoxTestHook) PhysicBoxTestHook(box, nullptr, mode);
	return BoxAgainstSphere(this, body1, body2, box, centre, radius, radius, mode, thread);
}
