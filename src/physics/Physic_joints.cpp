// The joint solve of one group per sub-step: a velocity solve that gives the group's bodies velocities meeting
// every joint row while they move with the old ones, then a position solve that pulls the joints back together,
// then the group's own rest test. Also the step's spring pass.
#include "physics/Physic.h"

#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "physics/MatrixMxN.h"
#include "physics/PhysicJoint.h"

#include <cmath>

namespace {

// q += (h) (0, w) q, normalised.
void Spin(CQuaternion& q, const CVector& w, float h) {
	const float rw = -(w.x * q.x + w.y * q.y + w.z * q.z);
	const float rx = w.x * q.w + (w.y * q.z - w.z * q.y);
	const float ry = w.y * q.w + (w.z * q.x - w.x * q.z);
	const float rz = w.z * q.w + (w.x * q.y - w.y * q.x);
	q.Init(q.w + rw * h, q.x + rx * h, q.y + ry * h, q.z + rz * h);
	q.Normalise();
}

bool ToWorldKind(int kind) {
	return kind == JOINT_FIXED || kind == JOINT_FIXED_PIVOT || kind == JOINT_FIXED_SPRING;
}

// Mass blocks of every body of the table into S (rows and columns 6k..6k+5).
void MassBlocks(CPhysicJoint* head, CMatrix_MxN* S) {
	for (int k = 0; k < head->nBodies; k++) {
		const CPhysicObject* b = head->bodies[k];
		const int o = 6 * k;
		if (b->Fixed) {
			for (int i = 0; i < 6; i++) S->at(o + i, o + i) = 1.0f;
			continue;
		}
		const CMatrix& W = b->Matrices[PHYSIC_WORLD_INERTIA];
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++) S->at(o + i, o + j) = W.m[j * 4 + i];
		for (int i = 3; i < 6; i++) S->at(o + i, o + i) = b->Mass;
	}
}

CVector DampedSpin(const CPhysicObject* b) {
	const CVector& a = b->SpinAxis;
	return b->W - a * (b->SpinDamping * a.dot(b->W));
}

CVector AppliedForce(const CPhysicObject* b, float windTime) {
	CVector F = b->Force;
	if (b->WindDriven) F += DYNAMIC_WIND_FORCE / windTime;
	return F;
}

// A solve without a finite solution is refused: the pass leaves the bodies alone and the head counts it (the
// step writes the log line on its own thread, since this may run on a worker).
bool Solve(CPhysicJoint* head, CPhysicJointScratch& scratch) {
	if (scratch.S.ResolveAXB(&scratch.B, &scratch.X, &scratch.work)) return true;
	head->refusals++;
	return false;
}

} // namespace

void CPhysic::ProcessBaseJoints(int group, float dt, float windTime, int list) {
	if (group < 0 || group >= nJoints || !joints[group]) return;
	CPhysicJoint* head = joints[group];
	if (head->NbreOp() < 0) return;
	const int n = head->nBodies;
	// The sizes come from the last setupJacobian; a group that changed since is not solved on stale tables.
	if (n != head->bodyCount || !head->rowStart) return;
	bool allFixed = true;
	for (int k = 0; k < n; k++) {
		CPhysicObject* body = head->bodies[k];
		if (body->Fixed) continue; // the shared world body is nobody's to write
		const float len = body->W.Norme();
		body->SpinAxis = len > 0.0f ? body->W / len : CVector{0.0f, 0.0f, 0.0f};
		body->nContacts = 0;
		allFixed = false;
	}
	if (!allFixed) {
		const int N = 6 * n + head->totalRows;
		// A list is run by one thread at a time; the calling thread's groups outside the lists have their own.
		CPhysicJointScratch& scratch = jointScratch[list >= 0 && list < PHYSIC_MAX_THREADS ? 1 + list : 0];
		CMatrix_MxN& S = scratch.S;
		CMatrix_MxN& B = scratch.B;
		const CMatrix_MxN& X = scratch.X;
		S.Reshape(N, N);
		B.Reshape(N, 1);
		if (!head->plainIntegration) {
			// Angle limits: tilt body A's spin axis, so the damping acts against the overbend.
			for (CPhysicJoint* j = head; j; j = j->next) {
				if (!(j->angleLimit > 0.0f) || ToWorldKind(j->kind) || j->a->Fixed) continue;
				const CVector pA = TransformDirection(j->anchorA, j->a->Matrices[PHYSIC_ROTATION]);
				const CVector pB = TransformDirection(j->anchorB, j->b->Matrices[PHYSIC_ROTATION]);
				const float la = pA.Norme(), lb = pB.Norme();
				if (!(la > SMALLF && lb > SMALLF)) continue;
				float c = -pA.dot(pB) / (la * lb);
				c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
				const float theta = std::acos(c);
				if (!(theta > j->angleLimit)) continue;
				CVector axis;
				axis.cross(pB, pA);
				const float al = axis.Norme();
				if (al > 0.0f) j->a->SpinAxis += axis / al * (j->angleLimit - theta);
			}
			// Velocity pass.
			MassBlocks(head, &S);
			for (int k = 0; k < n; k++) {
				const CPhysicObject* body = head->bodies[k];
				if (body->Fixed) continue;
				const CVector L =
				    TransformDirection(DampedSpin(body), body->Matrices[PHYSIC_WORLD_INERTIA]) + body->Torque * dt;
				const CVector P = AppliedForce(body, windTime) * dt + body->V * body->Mass;
				B.at(6 * k, 0) = L.x, B.at(6 * k + 1, 0) = L.y, B.at(6 * k + 2, 0) = L.z;
				B.at(6 * k + 3, 0) = P.x, B.at(6 * k + 4, 0) = P.y, B.at(6 * k + 5, 0) = P.z;
			}
			head->BigJacobianPatch(&S, 6 * n, -1, scratch.blocks);
			if (Solve(head, scratch))
				for (int k = 0; k < n; k++) {
					CPhysicObject* body = head->bodies[k];
					if (body->Fixed) continue;
					body->Asleep = 0;
					body->Pos += body->V * dt;
					Spin(body->Q, body->W, dt * 0.5f);
					body->W.Init(X.at(6 * k, 0), X.at(6 * k + 1, 0), X.at(6 * k + 2, 0));
					body->V.Init(X.at(6 * k + 3, 0), X.at(6 * k + 4, 0), X.at(6 * k + 5, 0));
				}
		} else {
			for (int k = 0; k < n; k++) {
				CPhysicObject* body = head->bodies[k];
				if (body->Fixed) continue;
				body->PosStart = body->Pos;
				body->VStart = body->V;
				body->WStart = body->W;
				body->QStart = body->Q;
				const CVector F = AppliedForce(body, windTime);
				const CVector L =
				    TransformDirection(DampedSpin(body), body->Matrices[PHYSIC_WORLD_INERTIA]) + body->Torque * dt;
				body->Pos += body->V * dt;
				body->V = (F * dt + body->V * body->Mass) * body->InvMass;
				body->PosEnd = body->Pos;
				Spin(body->Q, body->W, dt * 0.5f);
				if (body->Countdown < staticDeterminationMethod) body->Countdown = staticDeterminationMethod;
				body->W = TransformDirection(L, body->Matrices[PHYSIC_WORLD_INVINERTIA]);
				body->VEnd = body->V;
				body->QEnd = body->Q;
				body->WEnd = body->W;
				body->Move = body->Pos - body->PosStart;
			}
		}
		B.Zero();
		for (int k = 0; k < n; k++)
			if (!head->bodies[k]->Fixed) PhysicRefreshMatrices(head->bodies[k]);

		// Position pass: the joint errors, solved against the refreshed system.
		for (CPhysicJoint* j = head; j; j = j->next) {
			if (j->index >= head->rowCapacity) break;
			const int e = 6 * n + head->rowStart[j->index];
			const CVector wA = TransformPoint(j->anchorA, j->a->Matrices[PHYSIC_WORLD]);
			CVector err;
			switch (j->kind) {
				case JOINT_MOBILE:
				case JOINT_PIVOT:
				case JOINT_BALL:
					err = TransformPoint(j->anchorB, j->b->Matrices[PHYSIC_WORLD]) - wA;
					break;
				case JOINT_SPRING:
					err = (TransformPoint(j->anchorB, j->b->Matrices[PHYSIC_WORLD]) - wA) *
					      f_abs(j->extension * j->stiffness);
					break;
				case JOINT_FIXED:
				case JOINT_FIXED_PIVOT:
					err = j->worldPoint - wA;
					break;
				default:
					err = (wA - j->worldPoint) *
					      (j->extension * j->stiffness / static_cast<float>(substeps > 0 ? substeps : 1));
					break;
			}
			B.at(e, 0) = err.x, B.at(e + 1, 0) = err.y, B.at(e + 2, 0) = err.z;
		}
		S.Zero();
		MassBlocks(head, &S);
		head->BigJacobianPatch(&S, 6 * n, -1, scratch.blocks);
		if (Solve(head, scratch))
			for (int k = 0; k < n; k++) {
				CPhysicObject* body = head->bodies[k];
				if (body->Fixed) continue;
				body->Pos += CVector{X.at(6 * k + 3, 0), X.at(6 * k + 4, 0), X.at(6 * k + 5, 0)};
				Spin(body->Q, CVector{X.at(6 * k, 0), X.at(6 * k + 1, 0), X.at(6 * k + 2, 0)}, 0.5f);
			}
	}

	// Rest test. A jointed body that moves gets its countdown back, as a free body's integration does:
	// otherwise every pendulum would stop for good at a turning point.
	for (int k = 0; k < n; k++) {
		CPhysicObject* body = head->bodies[k];
		if (body != &FIXED) body->ContactWord = 0;
		if (body->Fixed) continue;
		const bool slow = body->V.Norme() <= 0.01f && body->W.Norme() <= 0.01f;
		if (slow && !body->WindDriven) {
			if (body->Countdown > 0)
				body->Countdown -= 1;
			else
				body->Asleep = 1;
		} else if (!slow && body->Countdown < staticDeterminationMethod) {
			body->Countdown = staticDeterminationMethod;
		}
	}
}

void CPhysic::SpringPass() {
	for (int g = 0; g < nJoints; g++)
		for (CPhysicJoint* j = joints[g]; j; j = j->next) {
			if (j->kind == JOINT_SPRING) {
				const CVector d = j->a->Pos - j->b->Pos;
				j->length = d.Norme();
				const CVector u = j->length > 0.0f ? d / j->length : CVector{0.0f, 0.0f, 0.0f};
				j->extension = j->length - j->restLength;
				const float k = static_cast<float>(substeps) * 10.0f * j->a->Mass * j->stiffness * j->extension;
				j->a->Force -= u * k;
				j->b->Force += u * k;
			} else if (j->kind == JOINT_FIXED_SPRING) {
				const CVector d = j->a->Pos - j->worldPoint;
				j->length = d.Norme();
				const CVector u = j->length > 0.0f ? d / j->length : CVector{0.0f, 0.0f, 0.0f};
				j->extension = j->length - j->restLength;
				j->a->Force -= u * (j->extension * 15.0f * j->a->Mass * j->stiffness);
			}
		}
}

void CPhysic::TagCollisionLinks() {
	auto slot = [&](const CPhysicObject* body) {
		if (!body) return -1;
		for (int i = 0; i < nObjs; i++)
			if (Objs[i] == body) return i;
		return -1;
	};
	for (int g = 0; g < nJoints; g++)
		for (const CPhysicJoint* j = joints[g]; j; j = j->next) {
			const int a = slot(j->a), b = slot(j->b);
			if (a < 0 || b < 0) continue;
			settledPairs[a + PHYSIC_MAX_BODIES * b] = PHYSIC_SETTLED_LINK;
			settledPairs[b + PHYSIC_MAX_BODIES * a] = PHYSIC_SETTLED_LINK;
		}
}

void CPhysic::LogJointRefusals() {
	for (int g = 0; g < nJoints; g++) {
		CPhysicJoint* h = joints[g];
		if (!h || h->refusals == h->refusalsLogged) continue;
		h->refusalsLogged = h->refusals;
		EngineLog("physics: a joint group's system has no finite solution; its pass left the bodies alone:", g);
	}
}
