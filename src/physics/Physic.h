// CPhysic, the rigid-body world: pointers to the host's bodies, fixed planes and water planes, collision meshes,
// the candidate and settled pair matrices, the per-thread contact and event lists and every setting of the step;
// the pair tests between its bodies; and the module's global settings with the shared immovable body FIXED.
//
// The world is over 2 MiB: keep it in static or heap storage (std::make_unique<CPhysic>()), never on the
// stack. Its members start as zeroed storage would. The host owns every body and mesh; the world keeps
// pointers only. Every operation here runs on the caller's thread and must not overlap a running step.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/List.h"
#include "base/Plane.h"
#include "base/Vector.h"
#include "mesh/PhysicObject.h"
#include "physics/PhysicJoint.h"
#include "spatial/CollisionMesh.h"

class CObject3D;
class CPOB;
class CPhysicJoint;
class PhysicThread;

// Capacities of the world. Objs has room for twice PHYSIC_MAX_BODIES pointers, but every per-body table of
// the step holds PHYSIC_MAX_BODIES, so that is the count the world accepts.
constexpr int PHYSIC_MAX_BODIES = 1024;
constexpr int PHYSIC_BODY_SLOTS = 2048;
constexpr int PHYSIC_MAX_PLANES = 128;
constexpr int PHYSIC_MAX_MESHES = 128;
constexpr int PHYSIC_MAX_JOINT_GROUPS = 2048;
constexpr int PHYSIC_MAX_THREADS = 32;
// The tag that AddMesh stamps on the faces of mesh k is k x PHYSIC_MESH_TAG; contacts report it as other.
constexpr int PHYSIC_MESH_TAG = 16384;

// Values of a settledPairs byte.
constexpr unsigned char PHYSIC_SETTLED_LINK = 1;
constexpr unsigned char PHYSIC_SETTLED_APART = 2;

// What a contact's partner is.
enum : int { CONTACT_PLANE = 1, CONTACT_BODY = 2, CONTACT_MESH_FACE = 3 };

// One touching point found by a pair test. The list node around it carries the links.
struct CPhysicContact {
	float depth = 0.0f; // penetration depth; read for plane and mesh-face contacts only
	CVector normal;     // unit, from the partner toward body 1: the way body 1 moves to get free
	CVector point;      // world coordinates
	int kind = 0;       // CONTACT_PLANE, CONTACT_BODY or CONTACT_MESH_FACE
	int other = 0;      // plane index, body index, or the face's mesh tag (mesh index x PHYSIC_MESH_TAG)
};

// One collision event handed to the host.
struct CPhysicEvent {
	unsigned char type = 0;  // 1 body against body, 2 body against plane, 3 body against collision mesh
	unsigned char flags = 0; // bit 0 always; bit 2 when the normal speed is below 0.1 in magnitude
	CVector point;
	int body = 0;       // index in Objs
	int other = 0;      // body, plane or mesh index
	float speed = 0.0f; // relative velocity along the normal, negative when approaching
};

// Particle impacts on one collision mesh during a step.
struct CMeshImpact {
	CVector min, max;
	int hits = 0;
	int substeps = 0;
	unsigned char hit = 0;
};

// What one step of a world that may hand over measured: the way it ran, its time, its sub-steps, and on a probe
// (a step on the calling thread that timed its parts a hand-over would share) the time of those parts and the
// count of phases a hand-over would post.
struct CPhysicStepTime {
	bool onWorkers = false;
	double nanoseconds = 0.0;
	int substeps = 1;
	double sharedNanoseconds = -1.0; // negative: not a probe
	int phases = 0;                  // per step, on a probe
};

// Whether a world's steps hand their passes to the workers, chosen by timing both ways (PhysicThread.cpp). Every
// time is taken per sub-step, so a host that runs more sub-steps after a long frame changes neither way's cost.
// The chosen way runs, and now and then a trial of both: before one, a probe step on the calling thread times
// the parts a hand-over shares, and a trial of the workers is made only when an estimate says they can pay: the
// serial time less the shared parts' saving on `lanes` processors, plus the hand-over's own cost per phase
// posted (calibrated by every trial from its two medians: what the workers cost beyond the saving; a prior
// until the world's first trial), must come below SWITCH of the serial time. A trial
// runs the other way and the chosen one in the order O C C O O C C O, so a cost that alternates step by step
// falls on both alike, and compares the two medians; a handed-over step that costs more than HITCH times the
// serial one ends the trial at once, as a clear loss (a host drawing a frame a step sees one such step a trial). After
// a trial it switches when the other way's median is below SWITCH of the chosen one's; when the other way was clearly
// slower (CLEAR), or the estimate kept the workers out, it waits GROWTH times as long before the next, up to
// LONGEST steps; when the two were close twice as long, up to CLOSE. A change by DRIFT times of the chosen
// way's cost (the median of its last RECENT steps) against the last trial's brings the next trial forward, no
// sooner than GAP steps after the last, so a cost that changes every few steps brings a trial every GAP steps
// at most. Only who runs the passes follows the clock: the bodies, contacts and events are those of the serial
// step either way. The world's, main thread.
class CPhysicHandOverChoice {
public:
	static constexpr int SAMPLES = 4;         // steps of each way in a trial: their medians are compared
	static constexpr int TRIAL = 2 * SAMPLES; // a trial's steps: O C C O O C C O
	static constexpr int FIRST = 2;           // steps before the first trial: a cold step, then a probe
	static constexpr int AFTER_SWITCH = 8;    // steps between a switch and the next trial
	static constexpr int GROWTH = 4;
	static constexpr int LONGEST = 1024;   // steps between trials at most (17 s at 60 steps a second)
	static constexpr int CLOSE = 128;      // the same after a trial whose two ways were close
	static constexpr int GAP = 32;         // steps after a trial before a drift may bring the next
	static constexpr double CLEAR = 1.2;   // the other way's median over the chosen one's that is clearly slower
	static constexpr int RECENT = 5;       // the chosen way's last steps, whose median is watched for a change
	static constexpr double SWITCH = 0.95; // the other way is taken when its median is below this share
	static constexpr double DRIFT = 2.0;   // the change of that median since the last trial that brings one
	static constexpr double HITCH = 1.5;   // a handed-over step above this share of the serial one ends a trial
	// The hand-over's cost per posted phase a world assumes before its first trial, in nanoseconds: as measured
	// on the sparse cubes of bench_step_threads (2 cores of a shared machine), above what 60 and 200 of them
	// could save and below what 1,000, the pile and the resting cubes do.
	static constexpr double PRIOR_PHASE_COST = 5000.0;

	bool onWorkers = false; // the chosen way; a world starts on the calling thread
	int threads = 0;        // the nThreads the times are of: the step starts the choice anew for another
	int lanes = 2;          // processors the lists may run on at once (at most the lists)

	// The way the coming step takes: true on the workers.
	bool Next() const;
	// True when the coming step (on the calling thread) is to time its shared parts.
	bool Probe() const;
	// Keeps the time of a step that ran the one way or the other (a step whose workers did not start ran on the
	// calling thread), and ends a trial, or starts one, when it is time.
	void Record(const CPhysicStepTime& step);
	// True while the coming steps are a trial.
	bool Trying() const { return trialLeft > 0; }
	// Steps in the chosen way between two trials, as it stands.
	int Interval() const { return interval; }
	// The estimate of a handed-over step per sub-step, from the last probe; negative before one.
	double Estimate() const;
	// The hand-over's cost per phase the estimate uses: the world's calibration, else the process's prior.
	double PhaseCost() const { return phaseCost >= 0.0 ? phaseCost : ProcessPhaseCost(); }
	// The cost a world assumes before its first trial: PRIOR_PHASE_COST unless set (tests, a host that
	// measured its machine).
	static double ProcessPhaseCost();
	static void SetProcessPhaseCost(double nanoseconds);

private:
	void EndTrial(double theirs, double ours);
	void Wait(int steps);
	double trial[2][SAMPLES] = {};
	int kept[2] = {0, 0};
	double recent[RECENT] = {};
	int recentKept = 0, recentAt = 0;
	int trialLeft = 0, untilTrial = FIRST, interval = FIRST, sinceTrial = 0;
	double settled = 0.0;    // the chosen way's cost per sub-step in the last trial (or probe)
	double serial = -1.0;    // the last probe: the calling thread's cost per sub-step
	double shared = 0.0;     //   the part of it a hand-over shares
	double phases = 0.0;     //   the phases a hand-over posts per sub-step
	double phaseCost = -1.0; // the world's own calibration; negative before its first trial
};

// One step thread's entry of a per-thread table, on cache lines of its own: the passes write their thread's
// entry (a list's head, an overlap record) for every body, and entries side by side would bounce between the
// threads' cores.
template <class T> struct alignas(64) CPhysicPerThread : T {
	using T::T;
	using T::operator=;
};
struct alignas(64) CPhysicPerThreadFloat {
	float value = 0.0f;
	operator float&() { return value; }
	operator float() const { return value; }
	CPhysicPerThreadFloat& operator=(float v) {
		value = v;
		return *this;
	}
};

struct CPhysicOrder {
	float key = 0.0f; // the body's y at the step start
	int index = 0;
};

class CPhysicParticle;

// Storage the order reuses from step to step.
struct CPhysicOrderStore {
	std::vector<int> at, byKey, larger, ring, out;
	std::vector<CPhysicOrder> in;
};

// Sorts n entries by decreasing key into exactly the order that the exchange sort (for u upward and every v > u,
// entries u and v exchanged when key(u) < key(v)) leaves them in, equal keys and NaN keys included, in
// O(n log n) for keys with few repeats. The first form works in storage of its own, the second in the store.
void PhysicOrderByKey(CPhysicOrder* order, int n);
void PhysicOrderByKey(CPhysicOrder* order, int n, CPhysicOrderStore& store);

// Storage the collision pass of one thread reuses from body to body: the partner patch of each contact, the
// patches' points, and the plane points and hull of a bearing point.
struct CPhysicFlatPoint {
	float x, y;
};
struct CPhysicResponseStore {
	std::vector<int> patch;        // per contact: its patch, the patches numbered by their first contact
	std::vector<int> patchStart;   // per patch: where its points start in points (one past the last patch too)
	std::vector<int> patchFill;    //   its points placed so far
	std::vector<const CPhysicContact*> firsts; // per patch: its first contact
	std::vector<CVector> points;   // the patches' points, patch after patch, each in the list's order
	std::vector<CPhysicFlatPoint> flat, hull;
};

// A body's rotation, world and world-inertia matrices from its orientation and position, as every sub-step and
// joint pass makes them.
void PhysicRefreshMatrices(CPhysicObject* b);

// A body's box in the broad phase's grid: its bounds, widened for the rounding of the pair test, and the cells it
// covers on each axis.
struct CPhysicBroadBox {
	double lo[3], hi[3];
	int cellLo[3], cellHi[3];
};

// Storage the broad phase reuses from step to step.
struct CPhysicBroadStore {
	std::vector<CPhysicBroadBox> boxes;
	std::vector<int> inGrid, alone, gridded;
	std::vector<double> extents;
	std::vector<unsigned char> isAlone;
	std::vector<uint64_t> cellKeys;
	std::vector<int> slotCell, entryCell, entryBody, cellStart, cellBodies, fill, partners;
};

class CPhysic {
public:
	// [SECTION] Pair matrices: byte i + 1024 j for bodies i and j, accessed flat through the bit helpers.
	// A settledPairs byte is PHYSIC_SETTLED_LINK for a joint link (set before the collision pass, which skips
	// those pairs) or PHYSIC_SETTLED_APART for a pair the collision pass found apart (written while other threads
	// run, and read by no pass: both bodies of a pair test it, since the two orders are different tests).
	unsigned char pairs[PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES] = {};        // candidates of this step
	unsigned char settledPairs[PHYSIC_MAX_BODIES * PHYSIC_MAX_BODIES] = {}; // not tested again this sub-step

	bool events = false; // collision events on
	// Sphere-tree nodes below this level are tested as balls against spheres, cylinders and sphere trees. With the
	// leaves at level 1, 2 makes the leaves the balls; 1 or less would leave a tree of two or more leaves touching
	// nothing. Hosts may write it between steps.
	int ballLevel = 2;
	// The event and contact lists keep their nodes from step to step (CRecycledList): a running world's step
	// takes no memory from the heap for them.
	CRecycledList<CPhysicEvent> eventList; // events of the last step, in thread order
	CPhysicPerThread<CRecycledList<CPhysicEvent>> threadEvents[PHYSIC_MAX_THREADS]; // per step thread, merged at the end
	int stabilization = 0; // 0 average, 1 normal, 2 LCP; kept for the host

	CPhysicJoint* joints[PHYSIC_MAX_JOINT_GROUPS] = {}; // heads of the joint groups
	int nJoints = 0;
	// What the joint solve works in: entry 0 on the calling thread outside the lists, entry 1 + t for list t.
	CPhysicPerThread<CPhysicJointScratch> jointScratch[PHYSIC_MAX_THREADS + 1];

	CCollisionMesh meshes[PHYSIC_MAX_MESHES];
	CMeshImpact meshImpacts[PHYSIC_MAX_MESHES];
	int nMeshes = 0;

	CPhysicObject* Objs[PHYSIC_BODY_SLOTS] = {}; // not owned
	CVector velocities[PHYSIC_MAX_BODIES];       // partners' velocities as the collision pass reads them
	// Partners' angular velocities as the collision pass reads them, taken with velocities: the pass damps the
	// spin of a body in water, so the body itself is no stable source while other bodies are being processed.
	CVector spins[PHYSIC_MAX_BODIES];
	// What each body's velocity gains over the coming sub-step from the forces it carries into the collision
	// pass (gravity, springs, particles), taken with velocities; the response answers the velocity the body will
	// have, so a resting body is held with no velocity left over.
	CVector coming[PHYSIC_MAX_BODIES];
	int nObjs = 0;
	// Set by body i's collision pass when it answered an approaching contact with an impulse; read by its time
	// pass, which then does not stop the body: the impulse already turns its approach around.
	unsigned char answered[PHYSIC_MAX_BODIES] = {};

	CPlane plans[PHYSIC_MAX_PLANES]; // normalised
	int nPlans = 0;
	float planRestitution[PHYSIC_MAX_PLANES] = {}; // negative: a water surface whose drag is the magnitude
	float planFriction[PHYSIC_MAX_PLANES] = {};

	float gravity = 0.0f;                            // acceleration along +y (y grows downward)
	float timeInterval = 0.0f;                       // seconds simulated by one CalculateScene
	int iterations = 0;                              // sub-steps per CalculateScene
	bool approximateTimeCollision = false;           // kept for the host
	bool approximateTimeCollisionIterations = false; // kept for the host

	// Overlap record, one per step thread (the thread argument of the test that wrote it): the smallest
	// separating margin of the last box test and its direction. A test made outside a step uses thread 0.
	CPhysicPerThreadFloat overlapDepth[PHYSIC_MAX_THREADS];
	CPhysicPerThread<CVector> overlapAxis[PHYSIC_MAX_THREADS];
	CVector separation[2]; // directions along which the pair separation moves box-tree pairs

	bool scaleTime = false; // kept for the host
	CPhysicPerThread<CRecycledList<CPhysicContact>> contacts[PHYSIC_MAX_THREADS];
	// per step thread: what the collision pass works a body's contacts out in
	CPhysicPerThread<CPhysicResponseStore> responseStore[PHYSIC_MAX_THREADS];
	// per step thread: candidate faces of a mesh pair
	CPhysicPerThread<std::vector<unsigned char>> faceMarks[PHYSIC_MAX_THREADS];
	int staticDeterminationMethod = 0; // rest countdown in sub-steps; negative switches the sleep pass off
	bool normalOldCode = false;        // kept for the host
	float scaleTimeMul = 0.0f;         // kept for the host
	int nThreads = 0;                  // negative: one per processor, at most 32
	int substeps = 0;                  // copy of iterations for the running step
	float dt = 0.0f;                   // timeInterval / iterations
	CPhysicParticle* particles = nullptr;
	int nParticles = 0;
	CPhysicOrder order[PHYSIC_MAX_BODIES]; // bodies by decreasing y at the step start
	float cohesionDamping = 0.0f;
	float cohesionLevel = 0.0f;
	float cohesionRange = 0.0f; // multiple of the body's radius
	// Largest y (the lowest point) of what the world holds, plus 10; only bodies above it (smaller y) take part
	// in the sleep, collision and time passes. Provisional between steps.
	float lowestLevel = 0.0f;
	float particleRadius = 0.0f, particleFar = 0.0f, particleNear = 0.0f, particleDamping = 0.0f;
	float nearRelax = 0.0f, farRelax = 0.0f;
	int particleIterations = 0;

	// [SECTION] Candidate pairs as lists (Physic_pairs.cpp), so that the sleep and collision passes visit the set
	// bytes of pairs only rather than walking a column of the matrix for every body. Body i's partners (the
	// bodies j != i whose byte i + 1024 j is set) lie from partnerStart[i] to partnerStart[i + 1], in table order
	// in partnersByIndex and in the order of `order` in partnersByOrder. The passes read them only while
	// pairListsLive is set: the step sets it once it has built them and clears it when it ends, so a pass called
	// between steps, on a matrix the host may have written, walks the matrix.
	std::vector<int> partnerStart, partnersByIndex, partnersByOrder;
	bool pairListsLive = false;
	std::vector<std::pair<int, int>> candidates; // the candidate pairs i < j of the step
	CPhysicBroadStore broad;
	CPhysicOrderStore orderStore;
	// The step's own lists, kept from step to step: the mesh bodies and the grouped bodies, each joint group's
	// thread (-1 inline), and the groups' union of shared bodies (roots, inline marks, each body with its groups).
	std::vector<int> meshBodies, groupedBodies, jointThread, jointRoot;
	std::vector<unsigned char> jointInline;
	std::vector<std::pair<const CPhysicObject*, int>> jointBodies;
	// The broad phase: sets the candidate bytes of pairs (and lists them in candidates) for bodies i < j whose
	// boxes about the predicted positions, grown by both radii and sweep margins, overlap strictly on all three
	// axes, and for a body with the unpredicted flag and every body after it. Finds them through a grid of cells
	// instead of trying every pair. The diagonal is the caller's.
	void BroadPhase();
	// The partner lists from candidates and order.
	void BuildPartnerLists();

	// The worker block of the threaded step, made at the first threaded step and kept until the world goes.
	PhysicThread* workers = nullptr;
	CPhysicHandOverChoice handOverChoice;
	bool handedOver = false; // the last step ran its passes on the workers

	CPhysic() = default;
	// Releases the collision meshes' trees, as Free does, and the worker block.
	~CPhysic();
	CPhysic(const CPhysic&) = delete;
	CPhysic& operator=(const CPhysic&) = delete;

	// [SECTION] Lifecycle (Physic.cpp)
	// Readies every body for a new run: velocities, force, torque and spin axis cleared, saved and previous
	// orientation = Q, inertia rebuilt from mass and shape.
	void Init();
	// Back to an empty world (settings and particles stay); frees the collision meshes' trees. Returns the
	// joint slot count it found.
	int Reset();
	// Forgets the bodies and the joint table; meshes, planes and lowestLevel stay.
	void ResetObjsArray();
	// Reset, then the particle array is released.
	void Free();

	// [SECTION] Registry (Physic.cpp). The adding operations return false, change nothing and write one engine
	// log line when the table is full.
	// Appends the body with no support body, then gives it the largest ungrouped earlier body it overlaps.
	bool NewObject(CPhysicObject* body);
	bool NewObject(CPhysicObject* body, bool grouped);
	bool addTemporary(CPhysicObject* body);
	bool addTemporary(CPhysicObject* body, bool grouped);
	// Moves the last body into the removed one's slot; a body not in the world is ignored.
	void delTemporary(CPhysicObject* body);
	bool isTemporary(CPhysicObject* body);
	// The first slot holding the body, or -1.
	int numTemporary(CPhysicObject* body);
	int IndexProp(CPhysicObject* body);
	// Takes a collision mesh in: builds its BSP (bspParameter levels) and stamps its faces. A mesh of restitution
	// 0 is not tested against bodies (particles still meet it): a floor that should not bounce takes a small
	// positive restitution.
	bool AddMesh(CObject3D* mesh, float restitution, float friction, int bspParameter);
	// A fixed plane a x + b y + c z + d = 0, stored normalised.
	bool AddPlan(float a, float b, float c, float d, float restitution, float friction);
	// A water surface: stored as a plane whose restitution is -drag.
	bool AddPlanWater(float a, float b, float c, float d, float drag, float friction);
	void ResetScenePlanes() { nPlans = 0; }
	// n = i + 1024 j, below 1024 x 1024.
	void SetBit(int n);
	unsigned char TestBit(int n);
	void SetBitC(int n);
	unsigned char TestBitC(int n);

	// [SECTION] Joint groups (PhysicJoint.cpp). Each creator makes a group whose head is the new joint and stores
	// it in joints; null, changing nothing, when the table's 2,048 groups are taken or a body has no room for
	// another anchor direction. Reset and ResetObjsArray delete the records, never a body.
	CPhysicJoint* AddBaseJoint(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB);
	CPhysicJoint* AddBaseJointBall(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB);
	CPhysicJoint* AddBaseJointSpring(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB,
	                                 float stiffness);
	CPhysicJoint* AddBaseJointPivot(CPhysicObject* a, CPhysicObject* b, CVector anchorA, CVector anchorB, CVector axisA,
	                                CVector axisB);
	CPhysicJoint* AddBaseJointFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA);
	CPhysicJoint* AddBasePivotFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA, CVector axisA);
	CPhysicJoint* AddBaseSpringFixed(CVector worldPoint, CPhysicObject* a, CVector anchorA, float stiffness);
	// Deletes every joint record of every group; the table is then empty.
	void FreeJoints();
	// Advances the bodies of joint group `group` by one sub-step (velocity solve, position solve, rest test),
	// after its setupJacobian in the same step. windTime divides the wind force. list: the work list it runs
	// from, whose jointScratch it works in; -1 (or any other) the calling thread's own.
	void ProcessBaseJoints(int group, float dt, float windTime, int list = -1);
	// Measures every spring joint and fixed spring and turns its extension into forces on its bodies.
	void SpringPass();
	// Marks the two bodies of every joint as a settled pair, so the collision pass does not test them; joints to
	// the world mark nothing (FIXED is not in Objs).
	void TagCollisionLinks();
	// One engine-log line per group whose solve was refused since the last call (the step's thread).
	void LogJointRefusals();

	// [SECTION] Settings
	void SetGravity(float g) { gravity = g; }
	void SetTimeInterval(float t) { timeInterval = t; }
	void SetIterations(int n) { iterations = n; }
	void SetApproximateTimeCollision(bool b) { approximateTimeCollision = b; }
	void SetApproximateTimeCollisionIterations(bool b) { approximateTimeCollisionIterations = b; }
	void enableScaleTime() { scaleTime = true; }
	void disableScaleTime() { scaleTime = false; }
	void setScaleTimeMul(float m) { scaleTimeMul = m; }
	void enableEvents() { events = true; }
	void disableEvents() { events = false; }
	void setStaticDeterminationMethod(int n) { staticDeterminationMethod = n; }
	void setAverageStabilization() { stabilization = 0; }
	void setNormalStabilization() {
		stabilization = 1;
		normalOldCode = false;
	}
	void setNormalOldCodeStabilization() {
		stabilization = 1;
		normalOldCode = true;
	}
	void setLCPStabilization() { stabilization = 2; }

	// [SECTION] The step (Physic_step.cpp, Physic_response.cpp). One call advances the world by timeInterval
	// in iterations equal sub-steps (nothing happens while iterations is below 1). With PhysicMultithreadToggle
	// on and nThreads above 1 (negative: one per processor the process may run on; at most 32), the joint,
	// sleep, collision and time passes and the sub-step's per-body loops run on nThreads lists, list 0 by the
	// calling thread and the others by the world's nThreads - 1 workers (started by the first step that hands
	// over, or StartWorkers; parked between steps; joined when nThreads changes, the toggle is off at a step, or
	// Free), list t using contacts[t] and threadEvents[t], on the steps where that is the faster way
	// (handOverChoice); otherwise on the calling thread with index 0.
	// Every thread count and every choice gives the same bodies, bit for bit, and the same eventList. Traps for
	// the host, all intended:
	// - Init clears the velocities: give bodies their velocities after it, not before.
	// - A still body whose rest countdown is 0 goes to sleep in its first sub-step; setStaticDeterminationMethod
	//   gives bodies that many still sub-steps first, and a negative value keeps every body awake.
	// - An asleep body gets no gravity: it stays where it sleeps until something wakes it.
	void CalculateScene();
	void CalculateSceneNormal();
	// Starts the worker block's threads for the world's nThreads now (resolving it), parked, so that the first
	// step that hands over does not pay for their start; a host may call it as it makes the world. Gives every
	// list the room the steps so far needed (SizeThreadLists). True when the workers run; false with the toggle
	// off, one list or a failed start (the steps then run inline).
	bool StartWorkers();
	// The per-body parts of the step's own loops (kind PHYSIC_LOOP_START, _MATRICES, _INTEGRATION, _MOTION or
	// _FORCES), over every body: on the step's threads in body blocks when the step hands over (pool), else here.
	// Each body's part writes that body (its entries of velocities, spins, the particle pushes and the order, and
	// its rows of the pair matrices) alone.
	void SubStepLoop(PhysicThread* pool, int kind);
	void SubStepBody(int kind, int i);
	// Sleep pass: raises the wake request of asleep bodies that body i (moving) touches.
	void ProcessBodyStateUpdate(int i, int thread);
	// Collision pass: body i's contacts become force and torque for the next sub-step; events, cohesion, water.
	void ProcessBodyCollisions(int i, int thread);
	// Time pass: shortens a move blocked by a lower body; pushes the body out of the planes and collision meshes
	// the collision pass meets (neither water nor a mesh of restitution 0).
	void ProcessBodyTime(int i, int thread);
	// True while body i takes part in the sleep, collision and time passes: above lowestLevel, in a world whose
	// collision meshes define that level (a world of planes or of bodies alone has no cut-off).
	bool InPlay(int i) const;
	// Moves the events of one threaded collision pass from the per-thread lists into eventList, body by body in
	// order, as one thread would have found them, from the lists the pool dealt them over.
	void GatherThreadEvents(PhysicThread& pool);
	// Gives the first `lists` per-list contact and event lists, collision stores and face marks, and the collision
	// meshes' face query slots, room for the most any list or slot has held, and their joint scratch room for the
	// largest joint group: a step handed over spreads its contacts, events, face queries and joint groups over
	// lists that the serial steps never filled, or fills one list with what another held before, and each would
	// otherwise grow at its own new high long after the world has settled. Calling thread, between passes.
	void SizeThreadLists(int lists);

	// [SECTION] Pair tests (Physic_dispatch.cpp, Physic_spheres.cpp). Each takes body 1, body 2, the shape data
	// its name calls for, mode (1 records contacts in contacts[thread], 0 only tests) and thread; it returns 1
	// when touching, 0 when apart. Normals point from the partner toward body 1; other names body 2.
	// The test for the two bodies' shape types; 0 for a pair of shapes that never collide.
	int IsObj1CollidingObj2(int body1, int body2, int mode, int thread);
	// Negates the normal and sets other = body2 on every record from position first to the tail of
	// contacts[thread]: the contacts an opposite-order test appended.
	void ReverseContacts(int first, int body2, int thread);
	int IsSphere1CollidingSphere2(int body1, int body2, int mode, int thread);
	// A ball is a sphere given by centre and radius; its body index only names the body it belongs to.
	int IsBall1CollidingSphere2(int body1, int body2, CVector& S, float R, int mode, int thread);
	int IsSphere1CollidingBall2(int body1, int body2, CVector& S, float R, int mode, int thread);
	int IsBall1CollidingBall2(int body1, int body2, CVector& S1, float R1, CVector& S2, float R2, int mode, int thread);
	// The cylinder grown by R radially and along its axis, with square edges. Reads body 1's rotation matrix.
	int IsCylinder1CollidingBall2(int body1, int body2, CVector& S, float R, int mode, int thread);
	int IsBall1CollidingCylinder2(int body1, int body2, CVector& S, float R, int mode, int thread);
	// Side contacts, then the facing lines of each cylinder against the other's caps. Builds both rotations
	// from the orientations.
	int IsCylinder1CollidingCylinder2(int body1, int body2, int mode, int thread);
	// Cubes: the bounding spheres, then a projection test (the face axes of both cubes; against a sphere the
	// face normals, edge middles and a corner direction of the cube, but only the face normals in the
	// sphere-first order); in mode 1 the segments crossing the partner's faces (first contact on each face
	// depth 1, later ones -1), or the sphere's facing point on a face and its crossings with the segments.
	int IsCube1CollidingCube2(int body1, int body2, int mode, int thread);
	int IsCube1CollidingSphere2(int body1, int body2, int mode, int thread);
	int IsSphere1CollidingCube2(int body1, int body2, int mode, int thread);
	// One closing box of body 1's tree (in body 1's coordinates, half extents grown by COEF_ENVELOPPE) against the
	// sphere body 2, whose radius is grown too, or against a ball of body 2 (world centre, radius as given):
	// seven directions, the smallest overlap recorded for kinds 2 and 3 in overlapDepth[thread] and
	// overlapAxis[thread]; in mode 1 the faces the sphere's centre faces within reach, or else the segments it
	// cuts (the far crossing first). A zero-length direction (a flat box) separates nothing and is skipped.
	int IsPobClosing1CollidingSphere2(int body1, int body2, CPOB* box, int mode, int thread);
	int IsPobClosing1CollidingBall2(int body1, int body2, CPOB* box, CVector& centre, float radius, int mode,
	                                int thread);
	// Box against box: body 2's faces against body 1's corners (all outside one face: apart), the twelve edges and
	// twelve face diagonals of body 1 crossing body 2's faces, then the same the other way round. Contacts (mode
	// 1 only) lie on the crossings with the crossed face's normal, negated for body 1's faces. Sets
	// overlapDepth[thread] to 0. A box wholly inside the other touches nothing.
	int IsPobClosing1CollidingPobClosing2(int body1, int body2, CPOB* box1, CPOB* box2, int mode, int thread);
	// Box against the cube body 2: six projection axes (the smallest overlap recorded for kinds 2 and 3), then in
	// mode 1 the fifteen segments of each crossing the other's faces (first contact on a face depth 1, later -1).
	// Any mode but 1 returns the overlap alone.
	int IsPobClosing1CollidingCube2(int body1, int body2, CPOB* box, int mode, int thread);
	// The cylinder body 1 against one box of body 2: thirteen projection axes, then the side line through the
	// faces, box segments inside the radius, through the curved surface and through the caps. A cylinder with a
	// box tree of its own is tested box against box on the two roots, whatever box is passed.
	int IsCylinder1CollidingPobClosing2(int body1, int body2, CPOB* box, int mode, int thread);
	int IsPobClosing1CollidingCylinder2(int body1, int body2, CPOB* box, int mode, int thread);
	int IsCylinder1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread);
	int IsPob1CollidingCylinder2(int body1, int body2, CPOB* node, int mode, int thread);
	// [SECTION] Sphere-tree tests (Physic_spheretree.cpp): a body's sphere tree from a node down (the dispatch starts
	// at the root, the last node). Nodes below ballLevel are balls; a box meets the leaves (level 1). An enclosing
	// sphere that cannot reach the partner cuts off its subtree; every child is visited after a hit. Two trees
	// descend in turn by depth (start at 0, which clears overlapDepth[thread]). An empty tree touches nothing.
	int IsSphereTree1CollidingSphereTree2(int body1, int body2, int node1, int node2, int mode, int thread, int depth);
	int IsSphereTree1CollidingSphere2(int body1, int body2, int node, int mode, int thread);
	int IsSphere1CollidingSphereTree2(int body1, int body2, int node, int mode, int thread);
	int IsCylinder1CollidingSphereTree2(int body1, int body2, int node, int mode, int thread);
	int IsSphereTree1CollidingCylinder2(int body1, int body2, int node, int mode, int thread);
	int IsPobClosing1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread);
	int IsPob1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread);
	int IsPobTree1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread);
	int IsPobMulti1CollidingSphereTree2(int body1, int body2, CPOB* box, int node, int mode, int thread);
	// The box tree of body 2 against body 1's sphere tree; its contacts turned toward body 1, other = body 2.
	int IsSphereTree1CollidingPob2(int body1, int body2, int node, CPOB* box, int mode, int thread);
	// [SECTION] Box-tree walks (Physic_pobwalk.cpp). Inner and bounding boxes are tested in mode 0 to decide
	// whether to go deeper; leaves and chain members with the caller's mode. Tree walks visit every touching leaf
	// pair; list walks stop at the first touching member pair. turn (start at 0) alternates the tree opened; the
	// list walks ignore their last int. A missing child gives 0 for its branch.
	int IsPob1CollidingPob2(int body1, int body2, CPOB* tree1, CPOB* tree2, int mode, int thread, int turn);
	int IsPobTree1CollidingPobTree2(int body1, int body2, CPOB* node1, CPOB* node2, int mode, int thread, int turn);
	int IsPobMulti1CollidingPobTree2(int body1, int body2, CPOB* list1, CPOB* tree2, int mode, int thread, int);
	int IsPobTree1CollidingPobMulti2(int body1, int body2, CPOB* tree1, CPOB* list2, int mode, int thread, int);
	int IsPobMulti1CollidingPobMulti2(int body1, int body2, CPOB* list1, CPOB* list2, int mode, int thread, int);
	// Tree against the cube or sphere body 2, and the cube or sphere body 1 against body 2's tree (its contacts
	// turned to face body 1, other = body 2).
	int IsPob1CollidingCube2(int body1, int body2, CPOB* node, int mode, int thread);
	int IsCube1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread);
	int IsPob1CollidingSphere2(int body1, int body2, CPOB* node, int mode, int thread);
	int IsSphere1CollidingPob2(int body1, int body2, CPOB* node, int mode, int thread);
	// [SECTION] Planes (Physic_planes.cpp). Body against scene plane k by its shape: a sphere within its radius
	// (plus COEF_ENVELOPPE when recording), the corners of a cube or of a tree's boxes below the plane, the side
	// line of a cylinder nearest to it, the edges of a mesh body's mesh that cross it, a sphere tree's balls.
	// Contacts: kind 1, other = k, normal the plane's.
	int IsObjCollidingPlane(int body, int plane, int mode, int thread);
	int IsPOBCollidingPlane(int body, CPOB* node, int plane, int mode, int thread);
	int IsPOBClosingCollidingPlane(int body, CPOB* box, int plane, int mode, int thread);
	int IsBallCollidingPlane(CVector& centre, float radius, int plane, int mode, int thread);
	int IsSphereTreeCollidingPlane(int body, int sphere, int plane, int mode, int thread);
	int IsCylinderCollidingPlane(int body, int plane, int mode, int thread);
	// The height spanned by the root box's corners under the plane over its mean edge length; 0 when none is.
	float VolumObjUnderPlane(int body, int plane);
	// Whether a sphere may overlap the box of centre matrix's translation, axes its rows 0 to 2 and the given
	// half extents: the centre distance against boxRadius + radius, then seven directions (conservative).
	int IsPobSphere(CVector& centre, float radius, CVector& halfExtents, CMatrix& matrix, float boxRadius);
	// [SECTION] Faces (Physic_faces.cpp). A face is read in world terms: calculated corners and normal; a segment
	// crosses it when its ends lie strictly on opposite sides and the crossing is inside or on an edge.
	// Body against a collision mesh: the mesh's box, the faces its BSP gives within the body's radius and in front
	// of its centre, by shape; a body moving more than its radius per step is swept through them when nothing
	// touched. Contacts: kind 3, other = the face's tag.
	int IsObjCollidingMesh(int body, CCollisionMesh* mesh, int mode, int thread);
	// The registered bodies a and b touch now (their matrices rebuilt from Q and Pos); 0 for a body not in the
	// world, which writes no matrix.
	int IsThereCollision(CPhysicObject* a, CPhysicObject* b);
	// Two full-mesh bodies (meshes prepared by CalculateSphereFaceOnCoef1 in MeshRef): the owned edges of each
	// face within reach crossing the other's faces. Clears the overlap record of the thread.
	int IsObject1CollidingObject2(int body1, int body2, int mode, int thread);
	// Owned edges of a through b: normal b's (or reversed), kind 2, other as given; both clear overlapDepth.
	int ObjectFacesCollisionIntermediate(CFace* a, CFace* b, int other, int mode, int thread);
	int ObjectFacesCollisionIntermediate2(CFace* a, CFace* b, int other, int mode, int thread);
	// Every edge of a through b as a mesh-face contact: b's normal and tag when byB, else a's.
	int FacesCollisionIntermediate(CFace* a, CFace* b, bool byB, int mode, int thread);
	int IsFaceCollidingFace(CFace* a, CFace* b, int mode, int thread);
	int EdgeCollisionFace(CObject3D* mesh, int va, int vb, CFace* face, int kind, int other, int mode, int thread);
	int SegmentCollisionFace(CObject3D* mesh, CVector& a, CVector& b, CFace* face, int kind, int other, int mode,
	                         int thread);
	// The path of a ball of the body's radius from PosStart to PosEnd through the face; in mode 1 the body is put
	// against the face's front (during a collision pass, when the pass ends) and a contact appended.
	int PropGenEdgeCollisionFace(int body, CFace* face, int kind, int other, int mode, int thread);
	// Body shapes against one face (the box corners grown by COEF_ENVELOPPE).
	bool TrivialTestPobFace(int body, CPOB* box, CFace* face);
	int IsPobClosingCollidingFace(int body, CPOB* box, CFace* face, int mode, int thread);
	int IsPOBCollidingFace(int body, CPOB* node, CFace* face, int mode, int thread);
	int IsBallCollidingFace(CVector& centre, float radius, CFace* face, int mode, int thread);
	int IsBallCollidingFace(CVector& centre, float radius, CFace* face, int mode, int thread, float a, float b, float c,
	                        float d);
	int IsSphereTreeCollidingFace(int body, int sphere, CFace* face, int mode, int thread);
	int IsCylinderCollidingFace(int body, CFace* face, int mode, int thread);
	// Moves the bodies that the sweep of a collision pass put against a face; the step calls it after the pass.
	void ApplyPendingMoves();
	// Set by the step while its collision pass runs: PropGenEdgeCollisionFace then keeps its correction.
	bool deferMoves = false;
	unsigned char pendingMove[PHYSIC_MAX_BODIES] = {};
	CVector pendingPos[PHYSIC_MAX_BODIES];
	// [SECTION] Pair separation and velocity limits (Physic_separation.cpp); the step calls none of them.
	// Moves two overlapping bodies a small share of their overlap apart, along the line of centres (or the overlap
	// direction a box-tree test records): spheres, cylinders, cubes, a cube and a sphere, a box tree and a sphere
	// or a cube. Positions only. Other pairs stay where they are. Runs its tests on thread 0.
	void ApproximateTimeCollision(int body1, int body2);
	// Whether velocity carries the shape further than its size within dt (|velocity| dt against the body's radius,
	// the given radius, the box's smallest half extent, any box of a tree, or any sphere of level 1 or less under
	// the given node of the body's sphere tree). The last CVector is not read.
	bool IsObjVelocityTooHigh(int body, float dt, CVector& velocity, CVector& unused);
	bool IsBallVelocityTooHigh(CVector& unusedCentre, float radius, float dt, CVector& velocity, CVector& unused);
	bool IsPOBClosingVelocityTooHigh(int unusedBody, CPOB* box, float dt, CVector& velocity, CVector& unused);
	bool IsPOBVelocityTooHigh(int unusedBody, CPOB* node, float dt, CVector& velocity, CVector& unused);
	bool IsSphereTreeVelocityTooHigh(int body, int node, float dt, CVector& velocity, CVector& unused);
	// [SECTION] Particles (Physic_particles.cpp, records in Particle.h). The array of n records, all inactive; an
	// array already held is released first.
	void ParticlesInit(int n);
	void ParticlesFree();
	// The first inactive slot, or with replace the oldest particle (greatest age above 0, lowest index on a tie):
	// position, velocity and mass set, age 0; the slot's other fields stay. False when no slot can be had or the
	// mass is not above 0.
	bool ParticlesAdd(CVector& position, CVector& velocity, float mass, bool replace);
	// The segment p0 to p1 against a plane, a collision mesh's faces, a ball (a broad test, nothing recorded), a
	// body by its shape (sphere, root box of a box tree, cylinder, mesh), one face or quad. Contacts have depth 0
	// and face the segment's start.
	int ParticleCollisionPlane(CVector& p0, CVector& p1, int plane, int mode, int thread);
	int ParticleCollisionMesh(CVector& p0, CVector& p1, int other, CCollisionMesh* mesh, int mode, int thread);
	int ParticleCollisionBall(CVector& p0, CVector& p1, CVector& centre, float radius);
	int ParticleCollisionProp(CVector& p0, CVector& p1, int body, int mode, int thread);
	int ParticleCollisionSphere(CVector& p0, CVector& p1, int body, int mode, int thread);
	int ParticleCollisionPob(CVector& p0, CVector& p1, int body, CPOB* box, int mode, int thread);
	int ParticleCollisionCylinder(CVector& p0, CVector& p1, int body, int mode, int thread);
	int ParticleCollisionObject(CVector& p0, CVector& p1, int body, int mode, int thread);
	int ParticleCollisionFace(CVector& p0, CVector& p1, CFace* face, int kind, int other, int mode, int thread);
	int ParticleCollisionQuad(CVector& p0, CVector& p1, CVector& a, CVector& b, CVector& c, CVector& d, CVector& n,
	                          int kind, int other, int mode, int thread);
	// The particle phase of the step, on the calling thread with contact list 0: the bounds and impulses at the
	// step start, then in every sub-step integration, relaxation, impact records and collisions.
	void ParticlesStepStart();
	void ParticlesSubStep();
	CVector particleMin, particleMax; // the bounds of the active particles, widened by 4
	// Particles' reactions on bodies, added to their forces after the sub-step's force reset.
	CVector particleForce[PHYSIC_MAX_BODIES];
	CVector particleTorque[PHYSIC_MAX_BODIES];
	// [SECTION] Box-tree measures (Physic_cubes.cpp). Both follow the links by kind: a tree node its two
	// children, a chain member its box and the next, a bounding node only what follows it.
	// The summed volume of the boxes, overlaps counted in full.
	float CalculateVolumePOB(CPOB* node);
	// Adds the tree's moments about the body origin, sampled on 64^3 points per box, to the diagonal of M.
	void CalculateMatriceInertiePOB(CPOB* node, CMatrix* M, float density);
	// Corner k (eight-corner signs) of a closing box of the body, grown by COEF_ENVELOPPE, in world coordinates.
	CVector BoxCorner(int body, const CPOB* box, int k) const;
	// The two intermediate face tests; sign 1 keeps b's normal, -1 reverses it.
	int FaceEdgesThrough(CFace* a, CFace* b, int other, int mode, int thread, float sign);
	// A body contact (kind CONTACT_BODY, depth 0) appended to contacts[thread].
	CPhysicContact* AddContact(int thread, const CVector& normal, const CVector& point, int other);
};

// Orthogonal projection of M on the line through P along A (any length but zero; a zero A gives P).
CVector ProjectionPointSurAxe(CVector& M, CVector& P, CVector& A);
// Roots of a t^2 + b t + c = 0: delta = b^2 - 4ac always; t1 = (sqrt(delta) - b) / 2a and
// t2 = (-b - sqrt(delta)) / 2a only when delta >= 0 and a is not 0, else t1 and t2 are left as they were.
void ResoudAttBtC(float a, float b, float c, float* t1, float* t2, float* delta);

// [SECTION] Module settings: main thread, between steps.
extern float KD;                     // factor on CONSTANT_STATIC_VELOCITY_SQUARE in the moving test; 2
extern float KDa;                    // factor on CONSTANT_STATIC_TORQUE_SQUARE; 4
extern bool PhysicMultithreadToggle; // the step runs its passes on worker threads; on
// Every step that may hand its passes over does, unmeasured, instead of the faster way (tests and benchmarks of
// the hand-over itself); off.
extern bool PhysicThreadAlwaysHandOver;
extern float CONSTANT_STATIC_VELOCITY;        // speed under which a body counts as still
extern float CONSTANT_STATIC_TORQUE;          // angular speed under which a body counts as still
extern float CONSTANT_STATIC_VELOCITY_SQUARE; // recomputed at the start of every step
extern float CONSTANT_STATIC_TORQUE_SQUARE;
extern float COEF_ENVELOPPE;       // margin added to box half extents by the box tests; set by the step
extern CVector DYNAMIC_WIND_FORCE; // force on wind-driven bodies
// The shared immovable body that stands for the world in every joint to a world point. Never in Objs and
// never deleted by the world.
extern CPhysicObject FIXED;

void SetPhysicWindForce(CVector f);

// Observer of the one-box tests (box/box, box/cube, box/sphere, box/ball), for tests that count what a walk visits:
// called at the start of each with body 1's box, body 2's box (null against a cube or a sphere) and the mode.
// Null in use. Set it only while no step runs; it is called on the step threads.
using PhysicBoxTestObserver = void (*)(const CPOB* box1, const CPOB* box2, int mode);
extern PhysicBoxTestObserver PhysicBoxTestHook;
