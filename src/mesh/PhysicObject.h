// Rigid-body record carried by every mesh. The physics engine simulates it; the mesh core builds it with the
// mesh, chooses its shape kind and parameters, and releases its collision shapes.
#pragma once

#include "base/Matrix.h"
#include "base/Quaternion.h"
#include "base/Vector.h"

class CPOB;
class CSphereTree;
struct CSpherePartition;

// Shape kinds held in CPhysicObject::Kind.
enum : short {
	PHYSIC_NONE = 0,
	PHYSIC_BOX = 1,
	PHYSIC_SPHERE = 2,
	PHYSIC_POB = 3,
	PHYSIC_SPHERETREE = 4,
	PHYSIC_CYLINDER = 5,
	PHYSIC_MESH = 6
};

// Slots of CPhysicObject::Matrices. The kind setters reset the rotation; the step refreshes rotation and world
// from Q and Pos before its collision passes.
enum : int {
	PHYSIC_INERTIA = 0,    // body-frame inertia tensor (3 x 3 in the upper left)
	PHYSIC_INVINERTIA = 1, // its inverse
	PHYSIC_WORLD_INVINERTIA = 2,
	PHYSIC_WORLD_INERTIA = 3,
	PHYSIC_ROTATION = 4, // rotation only, translation row zero
	PHYSIC_WORLD = 5     // rotation with Pos in the translation row
};

constexpr int PHYSIC_MAX_ANCHORS = 32; // anchor directions one body keeps from its joints

class CPhysicObject {
public:
	int Num = 0;                 // index in the physics world, set when the body joins it
	unsigned char Temporary = 0; // body added as a temporary one
	unsigned char BodyByte1 = 0, BodyByte2 = 0;
	int nJoints = 0;              // kept by the joint builders
	CVector Pos;                  // translation of ActualMatrix
	CVector PosEnd;               // at the end of the current sub-step
	CVector PosStart;             // at the start of the current sub-step
	CVector Motion1;              // cleared by Reset and by the move back to a collision time
	unsigned char NoMoveBack = 0; // set: the step skips the move back to a collision time
	CVector Motion2;
	CQuaternion Q; // orientation
	CQuaternion QEnd;
	CQuaternion QStart;
	int BodyInt = 0;
	CVector Motion3;
	CVector Offset;
	CVector Motion4;
	CVector Motion5;
	CMatrix Matrices[9]; // 0 inertia tensor, 1 its inverse, 4 reset by the kind setters
	CVector Move;        // displacement of the current sub-step
	float Restitution = 0.0f;
	float Friction = 0.3f;
	float MotionScalar = 0.0f;
	unsigned char State = 0;       // step flags, bits 1 and 2
	CPhysicObject* Host = nullptr; // support body: the largest one overlapped when this one joined the world
	float Mass = 0.0f;
	float InvMass = 0.0f;
	short Kind = PHYSIC_NONE;
	short KindShort = 0;
	CVector AxisX, AxisY, AxisZ;                    // unit axes of a box
	float SizeX = 0.0f, SizeY = 0.0f, SizeZ = 0.0f; // half extents of a box
	float Radius = 0.0f;                            // sphere, cylinder, mesh ball; every kind's bounding radius
	CVector AxisC;                                  // unit axis of a cylinder
	float Length = 0.0f;                            // length of a cylinder
	CPOB* Pob = nullptr;                            // owned oriented-box tree
	CSphereTree* Spheres = nullptr;                 // owned sphere tree
	CSpherePartition* Partition = nullptr;          // owned partition of a mesh body
	void* MeshRef = nullptr;                        // mesh whose faces a mesh body collides with; not owned
	int LinkInt = 0;
	unsigned char StateValue1 = 0, StateValue2 = 0;
	unsigned char FullMesh = 0;
	unsigned char ResponseByte = 1; // static-contact flag
	unsigned char PhysByte1 = 0, PhysByte2 = 0;
	unsigned char Ball = 0; // kind 6: collides as a ball of Radius
	float Contact[3] = {0.0f, 0.0f, 0.0f};
	int ContactInt = 0;

	// [SECTION] State of the physics world and its step. Velocities are world units per second, angular ones
	// radians per second about world axes; the End copies are taken after integration, the Start copies before.
	int Group = 0;                       // collision group: grouped bodies of one group are never tested together
	unsigned char Grouped = 0;           // set by the joint builders and the grouped insertions of the world
	unsigned char Fixed = 0;             // immovable: never integrated, moved or put to rest
	int JointIndex = 0;                  // slot in the body table of the joint group set up last
	CVector Anchors[PHYSIC_MAX_ANCHORS]; // unit anchor directions, one per joint made on the body
	int nAnchors = 0;
	unsigned char Unpredicted = 0; // the broad phase pairs the body with every later body
	CVector V, VEnd, VStart;       // linear velocity
	unsigned char Asleep = 0;
	CVector Force, Torque; // accumulated for the current step
	CVector AngularAcc;
	CVector Impulse, ImpulsePoint; // applied impulse, world point where it acts
	CVector W, WEnd, WStart;       // angular velocity
	CVector SpinAxis;              // unit copy of W made by the joint solve
	float SpinDamping = 0.0f;      // share of the spin about SpinAxis removed per sub-step
	float Sweep = 0.0f;            // broad-phase margin: InvMass x dt^2 x |Force|
	int ContactFlags = 0;          // last collision pass: bit 0 a plane or collision mesh, bit 1 a body
	short NoPairs = 0;             // not 0: never tested against other bodies
	int Countdown = 0;             // sub-steps a slow body still waits before it sleeps
	unsigned char WakeRequest = 0;
	unsigned char nContacts = 0;  // raised by the collision pass per contact met
	unsigned char WindDriven = 0; // DYNAMIC_WIND_FORCE acts on it; the joint solve never puts it to rest
	unsigned char Cohesive = 0;
	int Moving = 0;
	float CohesionStrength = 0.0f, CohesionLevel = 0.0f;
	int ContactWord = 0; // set to 1 by the collision pass

	CPhysicObject() = default;
	~CPhysicObject();
	// A copy shares the shape pointers: it hands the record over (a mesh returned by value), it does not
	// duplicate the trees, so only one of the two may keep them.
	CPhysicObject(const CPhysicObject&) = default;
	CPhysicObject& operator=(const CPhysicObject&) = default;

	void IsACube();
	void IsASphere();
	void IsAPob();
	void IsASphereTree();
	void IsACylinder();
	void IsAMesh();
	void IsAMeshBall();
	void IsAFullMesh();
	void InitCube_x(float size, CVector axis);
	void InitCube_y(float size, CVector axis);
	void InitCube_z(float size, CVector axis);
	void InitCylinder(float radius, float length, CVector axis);
	void InitRadius(float r) { Radius = r; }
	// expects m > 0
	void SetMass(float m);
	void SetRestitution(float r) { Restitution = r; }
	// fills Matrices[0] and [1]; an unknown kind keeps Matrices[0]
	void InertiaTensor();
	CMatrix ActualMatrix() const;
	CMatrix ActualOrientationMatrix() const;
	// angles in degrees, turning the same way as CMatrix::RotationDegre
	void SetEulerOrientation(float a, float b, float c);
	void Reset();
	void ResetWoQ();
	void FreePob(CPOB* p);
	// releases the box tree and the sphere tree; the partition stays
	void Free();
	// what the destructor does, for records whose owner is deleted by hand
	void ReleaseShapes();
};
