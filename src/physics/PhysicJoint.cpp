// Joint records, their creators, and the numbering and table building of a group. Main thread, between steps.
#include "physics/PhysicJoint.h"

#include <initializer_list>

#include "mesh/PhysicObject.h"
#include "physics/MatrixMxN.h"
#include "physics/Physic.h"

// Builds joints between bodies, or between a body and the world, and lays a group's constraints
// out as matrix rows. MakeJoint fills a record; the world's creators store it as the head of a new
// group, and the chain's creators link further ones behind it. setupJacobian then gives each joint
// an index, each body a place in the table and each joint its first row, and must run before
// BigJacobianPatch copies the blocks to those places. The body places live in the bodies' own
// JointIndex, so they hold only until another group with the same body is numbered.
int MOBIL_JOINT_DIM = 4;
int FIXED_JOINT_DIM = 3;
int PIVOT_JOINT_DIM = 6;
int BALL_JOINT_DIM = 3;
int SPRING_JOINT_DIM = 4;
int FIXED_PIVOT_DIM = 5;

namespace {

bool ToWorld(int kind) {
	return kind == JOINT_FIXED || kind == JOINT_FIXED_PIVOT || kind == JOINT_FIXED_SPRING;
}

// setupJacobian spaces the joints by these counts, while the blocks are copied by their own row
// count. The two must agree: a smaller number here would let one joint's rows overwrite the next
// one's. Both spring kinds take the default.
int RowsOf(int kind) {
	switch (kind) {
		case JOINT_MOBILE:
			return MOBIL_JOINT_DIM;
		case JOINT_FIXED:
			return FIXED_JOINT_DIM;
		case JOINT_PIVOT:
			return PIVOT_JOINT_DIM;
		case JOINT_BALL:
			return BALL_JOINT_DIM;
		case JOINT_FIXED_PIVOT:
			return FIXED_PIVOT_DIM;
		default:
			return SPRING_JOINT_DIM;
	}
}

// Writes without a bounds test, so the caller must have checked nAnchors first. Only the direction
// of the anchor is kept, in the body's own frame.
void AddAnchor(CPhysicObject* body, const CVector& anchor) {
	CVector d = anchor;
	d.Normalise();
	body->Anchors[body->nAnchors++] = d;
}

} // namespace

// Every refusal comes before the allocation and before either body is touched, so a null result
// leaves no half-registered joint behind.
CPhysicJoint* MakeJoint(int kind, CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                        CVector worldPoint, CVector axisA, CVector axisB, float stiffness, bool fixedSpringByWorld) {
	const bool world = ToWorld(kind);
	if (!a) return nullptr;
	if (!world && !b) return nullptr;
	// A body keeps at most 32 anchor directions: a 33rd joint on it is refused.
	if (a->nAnchors >= PHYSIC_MAX_ANCHORS) return nullptr;
	// A joint from a body to itself uses two anchor places on it. With 31 taken the test above
	// passes, but 31 + 1 reaches the limit of 32, so the joint is refused here.
	if (!world && (b->nAnchors >= PHYSIC_MAX_ANCHORS || (a == b && a->nAnchors + 1 >= PHYSIC_MAX_ANCHORS)))
		return nullptr;
	auto* j = new CPhysicJoint();
	j->kind = kind;
	j->a = a;
	j->b = world ? &FIXED : b;
	j->anchorA = anchorA;
	if (!world) j->anchorB = anchorB;
	j->worldPoint = worldPoint;
	j->axisA = axisA;
	j->axisB = axisB;
	a->Grouped = 1;
	if (!world) b->Grouped = 1;
	AddAnchor(a, anchorA);
	if (!world) AddAnchor(b, anchorB);
	if (world) FIXED.Fixed = 1;
	if (kind == JOINT_SPRING) {
		j->stiffness = stiffness;
		// The rest length is the present distance between the two centres, not between the
		// anchors, so the bodies must be in place before the spring is made.
		j->restLength = (a->Pos - b->Pos).Norme();
		j->extension = 0.0f;
	} else if (kind == JOINT_FIXED_SPRING) {
		j->stiffness = stiffness;
		j->extension = 0.0f;
		// For an anchor of length 2 and a world point 5 away from the body's centre, the flag
		// gives a rest length of 2; without it the length is 5.
		j->restLength = fixedSpringByWorld ? anchorA.Norme() : (a->Pos - worldPoint).Norme();
	}
	return j;
}

// A joint on which setupJacobian never ran holds null tables, which delete[] accepts. The next
// joint is left alone because FreeJoints deletes every link itself, and following it here would
// free it twice.
CPhysicJoint::~CPhysicJoint() {
	delete[] rowStart;
	delete[] rowCount;
}

namespace {

// Appends j after the last joint of the chain holding `at`; refused once the group's row tables are sized, since
// they could not hold the new joint.
CPhysicJoint* Append(CPhysicJoint* at, CPhysicJoint* j) {
	if (!j) return nullptr;
	// The walk goes to the end of the chain, so an append through a middle joint cannot cut off
	// the joints behind it.
	CPhysicJoint* last = at;
	while (last->next) last = last->next;
	last->next = j;
	return j;
}

// The body-table entries of the chain from `at` on with one more joint of that kind between a and b (joints
// before `at` are not reachable from it).
int EntriesWith(const CPhysicJoint* at, int kind, const CPhysicObject* a, const CPhysicObject* b) {
	// Room for two bodies from each of 32 joints and the two of the new one.
	const CPhysicObject* seen[2 * JOINT_MAX_BODIES + 2];
	int n = 0, worldEntries = 0;
	auto enter = [&](const CPhysicObject* body) {
		for (int k = 0; k < n; k++)
			if (seen[k] == body) return;
		if (n < 2 * JOINT_MAX_BODIES + 2) seen[n++] = body;
	};
	for (const CPhysicJoint* j = at; j; j = j->next) {
		enter(j->a);
		if (ToWorld(j->kind))
			worldEntries++;
		else
			enter(j->b);
	}
	enter(a);
	if (ToWorld(kind))
		worldEntries++;
	else
		enter(b);
	// Counts as NbreOp will: a body once however many joints share it, the world once per joint to
	// it. A chain with one joint a-b and one from a to the world has 2 + 1 = 3 entries; another
	// from b to the world makes 4.
	return n + worldEntries;
}

} // namespace

// A joint is appended to its group only while the group's tables can take it: before its first setupJacobian
// (the row tables keep that size) and within 32 body-table entries.
#define JOINT_APPEND(kind, a, b, call)                                                                                 \
	do {                                                                                                               \
		if (rowStart) return nullptr;                                                                                  \
		if (EntriesWith(this, kind, a, ToWorld(kind) ? nullptr : b) > JOINT_MAX_BODIES) return nullptr;                \
		return Append(this, call);                                                                                     \
	} while (0)

// The macro evaluates the MakeJoint call only after both of its tests pass, so a refused append
// has not marked the bodies or used up an anchor place. A null body is merely compared while
// counting; MakeJoint is what refuses it.
CPhysicJoint* CPhysicJoint::AddJoint(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB) {
	JOINT_APPEND(JOINT_MOBILE, a, b,
	             MakeJoint(JOINT_MOBILE, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysicJoint::AddJointBall(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB) {
	JOINT_APPEND(JOINT_BALL, a, b,
	             MakeJoint(JOINT_BALL, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysicJoint::AddJointSpring(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                                           float stiffness) {
	JOINT_APPEND(JOINT_SPRING, a, b,
	             MakeJoint(JOINT_SPRING, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), stiffness, false));
}
CPhysicJoint* CPhysicJoint::AddJointPivot(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                                          CVector axisA, CVector axisB) {
	JOINT_APPEND(JOINT_PIVOT, a, b,
	             MakeJoint(JOINT_PIVOT, a, b, anchorA, anchorB, CVector(), axisA, axisB, 1.0f, false));
}
CPhysicJoint* CPhysicJoint::Fixe(CVector worldPoint, CPhysicObject* a, CVector anchorA) {
	JOINT_APPEND(JOINT_FIXED, a, nullptr,
	             MakeJoint(JOINT_FIXED, a, nullptr, anchorA, CVector(), worldPoint, CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysicJoint::FixePivot(CVector worldPoint, CPhysicObject* a, CVector anchorA, CVector axisA) {
	JOINT_APPEND(
	    JOINT_FIXED_PIVOT, a, nullptr,
	    MakeJoint(JOINT_FIXED_PIVOT, a, nullptr, anchorA, CVector(), worldPoint, axisA, CVector(), 1.0f, false));
}
// Passes false for the last argument, so the rest length is measured from the body's centre to the
// world point, unlike in AddBaseSpringFixed.
CPhysicJoint* CPhysicJoint::FixeSpring(CVector worldPoint, CPhysicObject* a, CVector anchorA, float stiffness) {
	JOINT_APPEND(JOINT_FIXED_SPRING, a, nullptr,
	             MakeJoint(JOINT_FIXED_SPRING, a, nullptr, anchorA, CVector(), worldPoint, CVector(), CVector(),
	                       stiffness, false));
}

#undef JOINT_APPEND

// Numbering starts at 0 from the joint it is called on, and the row tables are indexed by it, so
// call it on the head.
int CPhysicJoint::Nbre() {
	int n = 0;
	for (CPhysicJoint* j = this; j; j = j->next) j->index = n++;
	return n;
}

// For joints a-b, b-c and c to the world the table becomes a, b, c, FIXED, with JointIndex 0, 1
// and 2 on the three bodies, and the result is 4.
int CPhysicJoint::NbreOp() {
	nBodies = 0;
	auto enter = [&](CPhysicObject* body, bool search) {
		if (search)
			for (int k = 0; k < nBodies; k++)
				if (bodies[k] == body) {
					if (body != &FIXED) body->JointIndex = k;
					return true;
				}
		if (nBodies >= JOINT_MAX_BODIES) return false;
		bodies[nBodies] = body;
		if (body != &FIXED) body->JointIndex = nBodies; // shared by every group: nobody's to write, nobody reads it
		nBodies++;
		return true;
	};
	for (CPhysicJoint* j = this; j; j = j->next) {
		if (!enter(j->a, true)) return -1;
		// The search is turned off for a joint to the world, which is why FIXED gets a new entry
		// each time.
		if (!enter(j->b, !ToWorld(j->kind))) return -1;
	}
	return nBodies;
}

bool CPhysicJoint::setupJacobian() {
	const int n = Nbre();
	// On failure the row tables, totalRows, bodyCount and jointCount keep their former values, but
	// the joint numbers and body table have already been rewritten.
	if (NbreOp() < 0) return false;
	if (!rowStart) {
		rowStart = new int[static_cast<size_t>(n)];
		rowCount = new int[static_cast<size_t>(n)];
		rowCapacity = n;
	}
	// A running sum: a mobile joint, a pivot and a ball with 4, 6 and 3 rows start at rows 0, 4
	// and 10, and the total is 13.
	int sum = 0;
	for (CPhysicJoint* j = this; j && j->index < rowCapacity; j = j->next) {
		rowStart[j->index] = sum;
		rowCount[j->index] = RowsOf(j->kind);
		sum += rowCount[j->index];
	}
	totalRows = sum;
	bodyCount = nBodies;
	jointCount = n;
	return true;
}

// [SECTION] The world's creators and the freeing of the table

namespace {

// Relies on JOINT_BASE having found a free place. That test comes before the joint is built, so a
// full table never leaves a record without an owner. A null joint passes through and uses no
// place.
CPhysicJoint* Store(CPhysic* w, CPhysicJoint* j) {
	if (!j) return nullptr;
	w->joints[w->nJoints++] = j;
	return j;
}

} // namespace

#define JOINT_BASE(call)                                                                                               \
	do {                                                                                                               \
		if (nJoints >= PHYSIC_MAX_JOINT_GROUPS) return nullptr;                                                        \
		return Store(this, call);                                                                                      \
	} while (0)

CPhysicJoint* CPhysic::AddBaseJoint(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB) {
	JOINT_BASE(MakeJoint(JOINT_MOBILE, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysic::AddBaseJointBall(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB) {
	JOINT_BASE(MakeJoint(JOINT_BALL, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysic::AddBaseJointSpring(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                                          float stiffness) {
	JOINT_BASE(MakeJoint(JOINT_SPRING, a, b, anchorA, anchorB, CVector(), CVector(), CVector(), stiffness, false));
}
CPhysicJoint* CPhysic::AddBaseJointPivot(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                                         CVector axisA, CVector axisB) {
	JOINT_BASE(MakeJoint(JOINT_PIVOT, a, b, anchorA, anchorB, CVector(), axisA, axisB, 1.0f, false));
}
CPhysicJoint* CPhysic::AddBaseJointFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA) {
	JOINT_BASE(MakeJoint(JOINT_FIXED, a, nullptr, anchorA, CVector(), worldPoint, CVector(), CVector(), 1.0f, false));
}
CPhysicJoint* CPhysic::AddBasePivotFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA, CVector axisA) {
	JOINT_BASE(MakeJoint(JOINT_FIXED_PIVOT, a, nullptr, anchorA, CVector(), worldPoint, axisA, CVector(), 1.0f, false));
}
// Passes true, so the spring's rest length is the length of anchorA, wherever the body stands.
CPhysicJoint* CPhysic::AddBaseSpringFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA, float stiffness) {
	JOINT_BASE(MakeJoint(JOINT_FIXED_SPRING, a, nullptr, anchorA, CVector(), worldPoint, CVector(), CVector(),
	                     stiffness, true));
}

#undef JOINT_BASE

// The link is read before its joint is deleted. Pointers to joints that callers still hold are
// dangling afterwards.
void CPhysic::FreeJoints() {
	for (int g = 0; g < nJoints; g++) {
		CPhysicJoint* j = joints[g];
		while (j) {
			CPhysicJoint* next = j->next;
			delete j;
			j = next;
		}
		joints[g] = nullptr;
	}
	nJoints = 0;
}

// [SECTION] The group's constraint rows in its system

namespace {

// The block of joint j for body A (first) or body B; false when that body has none (FIXED in joints to the world).
bool BlockOf(const CPhysicJoint* j, bool first, CMatrix_MxN* m) {
	const bool world = ToWorld(j->kind);
	if (!first && world) return false;
	const CPhysicObject* body = first ? j->a : j->b;
	const CMatrix& R = body->Matrices[PHYSIC_ROTATION];
	const CVector r = TransformDirection(first ? j->anchorA : j->anchorB, R);
	const float s = first ? 1.0f : -1.0f;
	switch (j->kind) {
		case JOINT_MOBILE:
			m->Jacobian(r, s);
			return true;
		case JOINT_FIXED:
		case JOINT_BALL:
			m->Jacobian3(r, s);
			return true;
		case JOINT_PIVOT:
			// One world axis, body A's, for both blocks: the two rows then hold the bodies' relative spin.
			m->JacobianPivot(r, TransformDirection(j->axisA, j->a->Matrices[PHYSIC_ROTATION]), s);
			return true;
		case JOINT_FIXED_PIVOT:
			m->JacobianPivotFixe(r, TransformDirection(j->axisA, R), s);
			return true;
		default:
			m->JacobianSpring(r, s, j->stiffness);
			return true;
	}
}

} // namespace

// With row 24, rowAdd 4 and column 6, the block's entry (1, 2) goes to (29, 8) of the system, and
// its negative to (8, 29).
void PatchMatandtMat(CMatrix_MxN* system, int row, int rowAdd, int column, CMatrix_MxN* block) {
	for (int i = 0; i < block->rows; i++)
		for (int q = 0; q < block->cols; q++) {
			const int r = row + rowAdd + i, c = column + q;
			// Both places are tested together, so an entry is written with its mirror or not at
			// all.
			if (r < 0 || c < 0 || r >= system->rows || c >= system->cols || c >= system->rows || r >= system->cols)
				continue;
			system->at(r, c) = block->at(i, q);
			system->at(c, r) = -block->at(i, q);
		}
}

// Makes its own blocks on each call; the solve can pass kept ones to the other overload instead.
void CPhysicJoint::BigJacobianPatch(CMatrix_MxN* system, int rowOffset, int unused) {
	CMatrix_MxN blocks[JOINT_KINDS];
	BigJacobianPatch(system, rowOffset, unused, blocks);
}

void CPhysicJoint::BigJacobianPatch(CMatrix_MxN* system, int rowOffset, int, CMatrix_MxN* blocks) {
	for (CPhysicJoint* j = this; j; j = j->next) {
		// Before the first setupJacobian rowCapacity is 0, so the loop ends at once and nothing is
		// written.
		if (j->index >= rowCapacity || !rowStart) break;
		// The shared world body's counters are nobody's to write.
		if (j->a != &FIXED) j->a->nContacts = 0;
		if (j->b && j->b != &FIXED) j->b->nContacts = 0;
		// A kind outside the table falls back to entry 0, which keeps the index in range.
		CMatrix_MxN* block = &blocks[j->kind > 0 && j->kind < JOINT_KINDS ? j->kind : 0];
		// Both bodies' blocks are built in the same matrix, so A's must be copied into the system
		// before B's is made.
		for (const bool first : {true, false}) {
			if (!BlockOf(j, first, block)) continue;
			const CPhysicObject* body = first ? j->a : j->b;
			// Each body owns six columns: JointIndex 2 means columns 12 to 17.
			PatchMatandtMat(system, rowOffset, rowStart[j->index], 6 * body->JointIndex, block);
		}
	}
}

void CPhysicJointScratch::Reserve(int n) {
	// SystemOrder gives 0 for a group not yet set up; then nothing is reserved, the kinds' blocks
	// included.
	if (n <= 0) return;
	S.Reserve(n * n);
	B.Reserve(n);
	X.Reserve(n);
	work.Reserve(n);
	// each kind's block in the shape its builder gives it (entry 0 as the unknown kinds', a spring's)
	static const int rows[JOINT_KINDS] = {4, 4, 3, 6, 3, 4, 5, 4};
	for (int k = 0; k < JOINT_KINDS; k++)
		if (blocks[k].rows != rows[k] || blocks[k].cols != 6) blocks[k].Init(rows[k], 6);
}

// Runs setupJacobian itself, which sizes the row tables and so closes the group to further joints.
// Four bodies and 13 rows give a 13 x 24 matrix, without row offset or mirrored part.
CMatrix_MxN* CPhysicJoint::BigJacobian() {
	if (!setupJacobian()) return nullptr;
	auto* J = new CMatrix_MxN();
	J->Init(totalRows, 6 * bodyCount);
	CMatrix_MxN block;
	for (CPhysicJoint* j = this; j && j->index < rowCapacity; j = j->next)
		for (const bool first : {true, false}) {
			// A joint to the world writes nothing into the six columns of its FIXED entry, though
			// the matrix has them.
			if (!BlockOf(j, first, &block)) continue;
			J->Patch(rowStart[j->index], 6 * (first ? j->a : j->b)->JointIndex, &block);
		}
	return J;
}

CMatrix_MxN* CPhysicJoint::BigJacobian(int) {
	return BigJacobian();
}
