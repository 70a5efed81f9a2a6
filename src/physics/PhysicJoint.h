// Joints and joint groups: one CPhysicJoint per joint, the joints of a group chained from its head, which also
// keeps the group's body table and row tables. A group is made by a CPhysic::AddBase* creator (stored in the
// world's joint table); further joints are appended with the CPhysicJoint creators. Joints to the world use the
// shared body FIXED as body B. The records belong to the world, which deletes them on Reset; bodies are never
// deleted. Main thread, between steps.
#pragma once

#include "base/Vector.h"
#include "physics/MatrixMxN.h"

class CPhysicObject;

enum : int {
	JOINT_MOBILE = 1,
	JOINT_FIXED = 2,
	JOINT_PIVOT = 3,
	JOINT_BALL = 4,
	JOINT_SPRING = 5,
	JOINT_FIXED_PIVOT = 6,
	JOINT_FIXED_SPRING = 7
};

// Rows of each kind of joint.
extern int MOBIL_JOINT_DIM;  // 4
extern int FIXED_JOINT_DIM;  // 3
extern int PIVOT_JOINT_DIM;  // 6
extern int BALL_JOINT_DIM;   // 3
extern int SPRING_JOINT_DIM; // 4
extern int FIXED_PIVOT_DIM;  // 5

constexpr int JOINT_MAX_BODIES = 32; // entries of a group's body table
constexpr int JOINT_KINDS = 8;       // kinds index tables of this many entries directly (entry 0 unused)

// What the joint solve works in on one step thread, kept from group to group and from step to step: the system and
// its right-hand side, the solution and the solve's work, whose buffers grow to the largest group the thread has
// solved (Reshape), and one constraint block per joint kind (each kind's blocks have one shape, so none is made
// anew). Every call shapes and clears what it reads: nothing of an earlier group reaches a later one.
struct CPhysicJointScratch {
	CMatrix_MxN S, B, X;
	CMatrix_MxN::Work work;
	CMatrix_MxN blocks[JOINT_KINDS];
	// Room for a group's system of order n and every kind's block.
	void Reserve(int n);
};

class CPhysicJoint {
public:
	int kind = 0;
	int index = 0;      // place in its chain
	int bodyCount = 0;  // head: body table entries at the last setupJacobian
	int jointCount = 0; // head: joints of the chain at the last setupJacobian
	CPhysicObject* bodies[JOINT_MAX_BODIES] = {};
	int nBodies = 0;
	CVector worldPoint; // kinds 2, 6, 7
	CVector axisA;      // kinds 3, 6, in body A's frame
	CVector axisB;      // kind 3, in body B's frame
	CPhysicObject* a = nullptr;
	CPhysicObject* b = nullptr; // FIXED for kinds 2, 6, 7
	CVector anchorA, anchorB;   // offsets from the bodies' centres, before rotation
	CPhysicJoint* next = nullptr;
	int* rowStart = nullptr; // head: first row of each joint, sized at the first setupJacobian
	int* rowCount = nullptr;
	int totalRows = 0;
	float stiffness = 1.0f;
	float length = 0.0f;
	float restLength = 0.0f;
	float extension = 0.0f;
	float angleLimit = -1.0f; // no limit
	unsigned char plainIntegration = 0;
	unsigned char threaded = 0;
	int rowCapacity = 0; // head: joints the row tables have room for
	int refusals = 0;    // head: solves of the group that found no finite solution (the pass was skipped)
	int refusalsLogged = 0;

	CPhysicJoint() = default;
	CPhysicJoint(const CPhysicJoint&) = delete;
	CPhysicJoint& operator=(const CPhysicJoint&) = delete;
	// Releases the row tables (the chain is released by the world).
	~CPhysicJoint();

	// Appended after the last joint of this chain. Null, changing nothing, when the group's row tables are
	// already sized (after its first setupJacobian) or a body has no room for another anchor direction.
	CPhysicJoint* AddJoint(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB);
	CPhysicJoint* AddJointBall(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB);
	CPhysicJoint* AddJointSpring(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB, float stiffness);
	CPhysicJoint* AddJointPivot(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB, CVector axisA,
	                            CVector axisB);
	CPhysicJoint* Fixe(CVector worldPoint, CPhysicObject* a, CVector anchorA);
	CPhysicJoint* FixePivot(CVector worldPoint, CPhysicObject* a, CVector anchorA, CVector axisA);
	CPhysicJoint* FixeSpring(CVector worldPoint, CPhysicObject* a, CVector anchorA, float stiffness);

	// Numbers the joints of the chain from this head; their count (0 for a null head).
	int Nbre();
	// Rebuilds the body table (FIXED once per joint to the world), writing each body's index in the group; its
	// length, or -1 when it would pass 32 entries (the table then holds the first 32).
	int NbreOp();
	// Numbers the joints, builds the body table, sizes the row tables once and fills them; false when the body
	// table does not fit.
	bool setupJacobian();
	// Writes every joint block of the group at rows rowOffset + its row start and columns 6 x the body's index,
	// and its negated transpose mirrored (the tables must be current); the last int is not read.
	void BigJacobianPatch(CMatrix_MxN* system, int rowOffset, int);
	// The same, building each joint's blocks in blocks[its kind] (JOINT_KINDS entries).
	void BigJacobianPatch(CMatrix_MxN* system, int rowOffset, int, CMatrix_MxN* blocks);
	// The order of the group's system, 6 x bodies + rows, at its last setupJacobian; 0 before it.
	int SystemOrder() const { return rowStart ? 6 * bodyCount + totalRows : 0; }
	// After setupJacobian, the group's joint rows alone (total rows x 6 bodies), owned by the caller; null when
	// the body table does not fit.
	CMatrix_MxN* BigJacobian();
	CMatrix_MxN* BigJacobian(int);
};

// Writes block at rows row + rowAdd and columns column onwards, and its negated transpose mirrored; entries
// outside the system are skipped.
void PatchMatandtMat(CMatrix_MxN* system, int row, int rowAdd, int column, CMatrix_MxN* block);

// Builds one joint record of the given kind (used by both the world's and the chain's creators): defaults,
// bodies, anchors, axes, grouped flags, anchor directions, FIXED's fixed flag and the spring lengths. Null when a
// body has no room for another anchor direction.
CPhysicJoint* MakeJoint(int kind, CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
                        CVector worldPoint, CVector axisA, CVector axisB, float stiffness, bool fixedSpringByWorld);
