// The pair tests between curved shapes: sphere bodies, balls (a centre and a radius standing for a sphere that
// is not a body, such as one sphere of a sphere tree) and cylinder bodies; with the line projection and the
// quadratic they are written from. Reads the bodies and SMALLF; writes contacts[thread] only. Any step thread.
//
// Lengths and unit vectors come from the processor's reciprocal-square-root estimate with one Newton step
// (PhysicLocal.h). A length that is only compared with a bound is compared squared instead: the same test,
// without the estimate's error deciding cases that lie exactly on the bound. Contact directions between
// coincident points fall back to world up.
#include "base/Tolerances.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"

CVector ProjectionPointSurAxe(CVector& M, CVector& P, CVector& A) {
	// Written through a second point of the line, P + 5 A; the 5 cancels.
	const CVector P5 = P + A * 5.0f;
	const float den = A.dot(P5) - A.dot(P);
	if (den == 0.0f) return P;
	const float t = (A.dot(M) - A.dot(P)) / den;
	return P + (A * 5.0f) * t;
}

void ResoudAttBtC(float a, float b, float c, float* t1, float* t2, float* delta) {
	*delta = b * b - 4.0f * a * c;
	// a = 0 is no quadratic: the roots would be infinite or not numbers, so they are left as for no root
	if (*delta < 0.0f || a == 0.0f) return;
	const float r = PhysicSqrt(*delta);
	*t1 = (r - b) / (2.0f * a);
	*t2 = (-b - r) / (2.0f * a);
}

namespace {

// How a member of the sphere family turns the centre-to-centre vector into a unit vector.
enum class BallUnit { InvSqrt, Length, Estimate };

} // namespace

// [SECTION] Spheres and balls

// One rule for the four members: touching while the centres are closer than the sum of the radii (squares are
// compared, so centres exactly that far apart are apart whatever the rounding of a length); one contact with
// the normal from X2 toward X1 and the point of the first sphere's surface that faces the second.
static int BallPair(CPhysic* w, int body2, const CVector& X1, float r1, const CVector& X2, float r2, BallUnit how,
                    int mode, int thread) {
	const CVector d = X2 - X1;
	const float d2 = d.Norme2();
	const float sum = r1 + r2;
	if (d2 >= sum * sum) return 0;
	if (mode != 1) return 1;
	CVector u = PHYSIC_UP * -1.0f; // toward X2
	if (d2 > 0.0f) {
		switch (how) {
			case BallUnit::InvSqrt:
				u = d * _M_invsqrtf(d2);
				break;
			case BallUnit::Length:
				u = d * (1.0f / PhysicSqrt(d2));
				break;
			case BallUnit::Estimate:
				u = d * PhysicInvSqrt(d2);
				break;
		}
	}
	w->AddContact(thread, -u, X1 + u * r1, body2);
	return 1;
}

int CPhysic::IsSphere1CollidingSphere2(int body1, int body2, int mode, int thread) {
	const CPhysicObject* a = Objs[body1];
	const CPhysicObject* b = Objs[body2];
	return BallPair(this, body2, a->Pos, a->Radius, b->Pos, b->Radius, BallUnit::InvSqrt, mode, thread);
}

int CPhysic::IsBall1CollidingSphere2(int, int body2, CVector& S, float R, int mode, int thread) {
	const CPhysicObject* b = Objs[body2];
	return BallPair(this, body2, S, R, b->Pos, b->Radius, BallUnit::Length, mode, thread);
}

int CPhysic::IsSphere1CollidingBall2(int body1, int body2, CVector& S, float R, int mode, int thread) {
	const CPhysicObject* a = Objs[body1];
	return BallPair(this, body2, a->Pos, a->Radius, S, R, BallUnit::Length, mode, thread);
}

int CPhysic::IsBall1CollidingBall2(int, int body2, CVector& S1, float R1, CVector& S2, float R2, int mode, int thread) {
	return BallPair(this, body2, S1, R1, S2, R2, BallUnit::Estimate, mode, thread);
}

// [SECTION] Cylinders

int CPhysic::IsCylinder1CollidingBall2(int body1, int body2, CVector& S, float R, int mode, int thread) {
	CPhysicObject* c = Objs[body1];
	CVector A = PhysicUnit(TransformPoint(c->AxisC, c->Matrices[PHYSIC_ROTATION]));
	const CVector Q = ProjectionPointSurAxe(S, c->Pos, A);
	const float reach = c->Radius + R;
	if ((Q - S).Norme2() >= reach * reach) return 0;
	if (f_abs((S - c->Pos).dot(A)) >= 0.5f * c->Length + R) return 0;
	if (mode == 0) return 1;
	// toward the cylinder's centre, not necessarily across its surface
	const CVector n = PhysicUnitOrUp(c->Pos - S);
	AddContact(thread, n, S + n * R, body2);
	return 1;
}

int CPhysic::IsBall1CollidingCylinder2(int body1, int body2, CVector& S, float R, int mode, int thread) {
	const int first = contacts[thread].nb;
	const int r = IsCylinder1CollidingBall2(body2, body1, S, R, mode, thread);
	if (mode != 0) ReverseContacts(first, body2, thread);
	return r;
}

namespace {

// The world axis of a cylinder body from its own orientation.
CVector CylinderAxis(const CPhysicObject* b) {
	CMatrix R;
	R.Id();
	R.OrientationQuaternion(b->Q);
	CVector A = TransformPoint(b->AxisC, R);
	A.Normalise();
	return A;
}

struct CapTest {
	CVector centre;
	CVector outward;
	float radius;
	CVector normal; // the contact normal: the way body 1 leaves cylinder 2
};

} // namespace

int CPhysic::IsCylinder1CollidingCylinder2(int body1, int body2, int mode, int thread) {
	CPhysicObject* c1 = Objs[body1];
	CPhysicObject* c2 = Objs[body2];
	CVector P1 = c1->Pos, P2 = c2->Pos;
	const float r1 = c1->Radius, r2 = c2->Radius;
	const float h1 = 0.5f * c1->Length, h2 = 0.5f * c2->Length;
	CVector A1 = CylinderAxis(c1), A2 = CylinderAxis(c2);
	const float k = f_abs(A1.dot(A2));
	int result = 0;
	auto contact = [&](const CVector& normal, const CVector& point) {
		result = 1;
		if (mode != 0) AddContact(thread, normal, point, body2);
	};

	// [SECTION] Side phase
	if (k <= 0.9f) {
		// Crossing axes: the line of cylinder 2's surface that faces body 1 against cylinder 1's curved surface.
		const CVector D = PhysicUnit(P2 - P1);
		CVector W;
		if (f_abs(D.dot(A2)) <= 1.0f - SMALLF) {
			CVector t, u;
			t.cross(A2, D);
			u.cross(t, A2);
			W = PhysicUnit(u);
		}
		CVector Q1 = P2 + A2 * h2 - W * r2;
		CVector Q2 = P2 - A2 * h2 - W * r2;
		const CVector U1 = ProjectionPointSurAxe(Q1, P1, A1) - Q1;
		const CVector U2 = ProjectionPointSurAxe(Q2, P1, A1) - Q2;
		if (U1.Norme2() < r1 * r1 && U2.Norme2() < r1 * r1) {
			// the facing line lies inside cylinder 1 radially, wherever it is along A1
			contact(D.Norme2() > 0.0f ? -D : PHYSIC_UP, (Q1 + Q2) * 0.5f);
		} else {
			const CVector V = U2 - U1;
			const float a = V.dot(V), b = 2.0f * U1.dot(V), c = U1.dot(U1) - r1 * r1;
			const float disc = b * b - 4.0f * a * c;
			// a = 0: the facing line runs along cylinder 1's axis and never crosses its surface
			if (disc >= 0.0f && a != 0.0f) {
				const float root = PhysicSqrt(disc);
				const float s[2] = {(root - b) / (2.0f * a), (-b - root) / (2.0f * a)};
				for (float si : s) {
					if (!(si > -SMALLF && si < 1.0f + SMALLF)) continue;
					const CVector X = Q1 + (Q2 - Q1) * si;
					if (f_abs((X - P1).dot(A1)) < h1) contact(PhysicUnitOrUp(P1 - X), X);
				}
			}
		}
	} else {
		// Near-parallel axes: cylinder 2's ends and centre, each within cylinder 1's length, give one contact
		// on cylinder 2's surface facing body 1.
		const CVector N = PhysicUnitOrUp(P1 - P2);
		const float dist2 = (P1 - P2).Norme2();
		const float reach = r1 + r2;
		CVector pts[3] = {P2 + A2 * h2, P2, P2 - A2 * h2};
		for (CVector& p : pts) {
			const float along2 = (ProjectionPointSurAxe(p, P1, A1) - P1).Norme2();
			if (along2 < h1 * h1 && dist2 < reach * reach) contact(N, P2 + N * r2);
		}
	}

	// [SECTION] Cap phase: each cylinder's facing line against the other's two caps.
	CVector N = P1 - P2;
	N.Normalise();
	CVector t, W1;
	t.cross(A1, N);
	W1.cross(t, A1);
	W1.Normalise();
	const CVector G1 = P1 + A1 * h1 - W1 * r1, G2 = P1 - A1 * h1 - W1 * r1;
	const CVector N2 = PhysicUnit(P2 - P1);
	CVector W2;
	t.cross(A2, N2);
	W2.cross(t, A2);
	W2 = PhysicUnit(W2);
	const CVector G3 = P2 + A2 * h2 - W2 * r2, G4 = P2 - A2 * h2 - W2 * r2;
	const CapTest caps[4] = {{P2 + A2 * h2, A2, r2, A2},
	                         {P2 - A2 * h2, -A2, r2, -A2},
	                         {P1 + A1 * h1, A1, r1, -A1},
	                         {P1 - A1 * h1, -A1, r1, A1}};
	for (int i = 0; i < 4; i++) {
		const CapTest& cap = caps[i];
		const CVector& from = i < 2 ? G1 : G3;
		const CVector& to = i < 2 ? G2 : G4;
		const float e0 = cap.outward.dot(from - cap.centre);
		const float e1 = cap.outward.dot(to - cap.centre);
		// strictly opposite sides: a line ending on the cap's plane does not cross it
		if (!(e0 * e1 < 0.0f)) continue;
		const float s = e0 / (e0 - e1);
		if (!(s > -SMALLF && s < 1.0f + SMALLF)) continue;
		const CVector X = from + (to - from) * s;
		if ((X - cap.centre).Norme2() < cap.radius * cap.radius) contact(cap.normal, X);
	}
	return result;
}
