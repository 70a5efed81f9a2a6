// PhysicThread, the worker block of one step: the threads that run the step's per-body passes (and the joint
// groups marked for it), the phase slots they poll and the work lists the step deals out to them.
//
// A body goes to the list of its block of the body table (bodies 0 to n/count - 1 to list 0, and so on), in the
// order the step posts it, so each list holds its bodies in the pass's own order, and neighbouring bodies, whose
// entries share cache lines, are written from one core in every pass. Every flag and count is a std::atomic<int>: the
// step writes the lists and counts, then releases the slot; whoever claims the slot (its worker, another worker, or the
// step itself: a list is run with its own index by one thread, whichever gets there first) runs the list and releases
// the slot back to idle, which the step acquires before it reads what was written. List 0 is never offered: the step
// runs it itself, so the block starts one worker fewer than it has lists. The workers outlive a step: started once for
// a count of lists, woken at a step's start (Wake), they watch the hand-over count between the phases of the step, and
// sleep on it from the step's end (Park) until the next step wakes them; they end when the count changes, the world
// frees them or the block goes. The block is large (the work lists): heap or world only.
#pragma once

#include <pthread.h>

#include <atomic>

#include "physics/Physic.h"

// Phases of the step, in the numbering of the slots: 1 collision, 2 sleep, 3 time, 4 joint groups, and 5 the
// per-body parts of the step's own loops (the step start, and the sub-step's matrices, integration and forces:
// loopKind says which), over every body.
enum : int {
	PHYSIC_PHASE_COLLISION = 1,
	PHYSIC_PHASE_SLEEP = 2,
	PHYSIC_PHASE_TIME = 3,
	PHYSIC_PHASE_JOINTS = 4,
	PHYSIC_PHASE_LOOP = 5
};
constexpr int PHYSIC_PHASES = 4;     // the passes and the joint groups
constexpr int PHYSIC_ALL_PHASES = 5; // and the sub-step's loops
// PHYSIC_LOOP_MOTION is the matrices and the integration of each body in one loop, where no mesh body's faces
// must follow the matrices between the two.
enum : int {
	PHYSIC_LOOP_MATRICES = 0,
	PHYSIC_LOOP_INTEGRATION = 1,
	PHYSIC_LOOP_FORCES = 2,
	PHYSIC_LOOP_START = 3,
	PHYSIC_LOOP_MOTION = 4
};
// One work list holds what one thread may be handed in one phase: every joint group of the table when the step
// runs on one worker, and so every body too.
constexpr int PHYSIC_WORK_LIST = PHYSIC_MAX_JOINT_GROUPS;
constexpr int PHYSIC_SLOT_IDLE = -1;
constexpr int PHYSIC_SLOT_POSTED = 1;
constexpr int PHYSIC_SLOT_CLAIMED = 2; // a thread runs the list
// The loops' lists (phase 5) run in chunks of this many bodies. A body's part of a loop writes that body alone
// and uses no thread's records, so any thread may run it: the list's owner takes chunks from its front, and a
// thread done with its own list takes them from the back. A list whose core is slower, or shared with another
// process, then no longer keeps the others waiting, and each body mostly stays on the core that ran it last.
constexpr int PHYSIC_LOOP_CHUNK = 16;
// The collision and time passes split each thread's block into this many parts, each a list of its own with its
// own index (contacts, events and records), fewer where the lists would pass PHYSIC_MAX_THREADS. A body's part of
// either pass writes that body alone (the collision pass reads its partners' velocities as they were before it),
// so any thread may run any part: each thread runs its own block's parts front first, then claims what is left of
// the others' from the back. A thread whose core is slower, or shared with another process, then no longer keeps
// the others waiting for the largest pass of the sub-step, and a part keeps its block's order, so the events are
// gathered as before.
constexpr int PHYSIC_PASS_PARTS = 4;
constexpr bool PhysicPhaseInParts(int phase) {
	return phase == PHYSIC_PHASE_COLLISION || phase == PHYSIC_PHASE_TIME;
}

// What is left of one loop list's posting: bits 32 to 63 the posting's number, 16 to 31 the back, 0 to 15 the
// front (positions in the list; [front, back) are still to take). One word, so that a chunk is taken from the
// posting it was read from or not at all. left counts the bodies not yet run, the taken ones included: the owner
// waits for 0 before it releases the slot, so no chunk is still running when the next posting starts.
struct alignas(64) PhysicLoopCursor {
	std::atomic<unsigned long long> range{0};
	std::atomic<int> left{0};
};

class PhysicThread {
public:
	struct Argument {
		int index = 0;
		PhysicThread* block = nullptr;
	};

	std::atomic<int> slots[PHYSIC_ALL_PHASES][PHYSIC_MAX_THREADS] = {}; // PHYSIC_SLOT_IDLE, _POSTED or _CLAIMED
	std::atomic<int> run[PHYSIC_MAX_THREADS] = {};                      // 0 asks thread t to exit
	std::atomic<int> exited[PHYSIC_MAX_THREADS] = {};                   // set by thread t just before it exits
	Argument arguments[PHYSIC_MAX_THREADS];
	std::atomic<int> go{0};    // 0 while the step runs a serial part: workers leave their slots alone
	std::atomic<int> awake{0}; // 1 within a step that hands over: idle workers watch for posts before sleeping
	// Counts the hand-overs (posts and exit requests): an idle worker waits for it to change, and sleeps on it
	// when it has spun long enough. sleepers counts the workers asleep, so a post with none wakes nobody.
	std::atomic<int> handOvers{0};
	std::atomic<int> sleepers{0};
	CPhysic* world = nullptr;
	pthread_t handles[PHYSIC_MAX_THREADS] = {};
	bool started = false;
	int count = 1;    // lists the work is spread over, at least 1
	int spinners = 1; // workers below this index watch for posts; the others (more than processors) sleep at once
	float jointArguments[2] = {0.0f, 0.0f};
	// Not cleared: an entry is read only below its list's count, after Post wrote it. Left as it is by new, the
	// half megabyte costs the world that makes its block only the pages its lists reach.
	int lists[PHYSIC_ALL_PHASES][PHYSIC_MAX_THREADS][PHYSIC_WORK_LIST];
	std::atomic<int> counts[PHYSIC_ALL_PHASES][PHYSIC_MAX_THREADS] = {};
	int loopKind = PHYSIC_LOOP_MATRICES; // what phase 5 runs: written before the phase is posted
	// The time pass runs each body's PHYSIC_LOOP_MOTION of the next sub-step after its own part: written before
	// the phase is posted.
	bool motionAfterTime = false;
	PhysicLoopCursor cursors[PHYSIC_MAX_THREADS];
	unsigned postings = 0; // loop postings so far (main thread)
	// PhysicListOf of every body for blockItems bodies over blockCount lists, made again when either changes:
	// a step posts every body several times, and a division an item would cost it more than the post.
	unsigned char blockOf[PHYSIC_MAX_BODIES] = {};
	// The collision and time passes' list of every body, made with blockOf: part h of block b is list b + count * h.
	unsigned char passOf[PHYSIC_MAX_BODIES] = {};
	int blockItems = -1, blockCount = -1, blockParts = -1;
	int parts = 1; // the parted passes' parts of a block (PHYSIC_PASS_PARTS once started on several lists)

	PhysicThread() = default;
	PhysicThread(const PhysicThread&) = delete;
	PhysicThread& operator=(const PhysicThread&) = delete;
	// Joins the workers that still run.
	~PhysicThread();

	// Resolves the world's nThreads (negative: the processor count; above 32: 32; the world keeps the result)
	// and, unless threads 1 to nThreads - 1 run already for this world and count, ends those of another count
	// and starts them (list 0 is the calling thread's), parked. Returns false, with every thread that did start
	// joined again and one engine-log line, when a thread cannot be started.
	bool InitThreads(CPhysic* world);
	// Asks every worker to exit and joins them in order. Main thread only.
	void KillThreads();
	// A step that hands over begins: the workers wake and watch for its phases.
	void Wake();
	// The step ends: the workers sleep until the next Wake (or their end).
	void Park();
	// True while a slot of the phase is not idle, over the first nThreads threads.
	bool ph_busy() const { return Busy(PHYSIC_PHASE_COLLISION); }
	bool ph2_busy() const { return Busy(PHYSIC_PHASE_SLEEP); }
	bool ph3_busy() const { return Busy(PHYSIC_PHASE_TIME); }
	bool ph4_busy() const { return Busy(PHYSIC_PHASE_JOINTS); }
	// The first thread whose slot of the phase is idle, -1 when none is.
	int ph_full() const { return Full(PHYSIC_PHASE_COLLISION); }
	int ph2_full() const { return Full(PHYSIC_PHASE_SLEEP); }
	int ph3_full() const { return Full(PHYSIC_PHASE_TIME); }
	int ph4_full() const { return Full(PHYSIC_PHASE_JOINTS); }

	// [SECTION] What the step does with the block (main thread)
	// Empties the work lists of the passes and the joint groups; without bodies, those of the joint phase alone
	// (the passes' lists are kept for the next sub-step). The loops' lists stay: DealLoops deals them.
	void ClearLists(bool bodies = true);
	// Deals bodies 0 to items - 1 afresh over the loops' lists (phase 5): every body, once a step.
	void DealLoops(int items);
	// Appends body `item` to the list of its block of the world's bodies (PhysicListOf); in the collision and time
	// passes to the list of its part of that block (PassListOf).
	void Post(int phase, int item);
	// The collision and time passes' list of body item of the world's bodies.
	int PassListOf(int item);
	// The lists of a phase: count, or count * parts for the collision and time passes.
	int Lists(int phase) const { return PhysicPhaseInParts(phase) ? count * parts : count; }
	// Queues item on the given thread's list of phase (joint groups that share a body go to one thread).
	void PostTo(int phase, int thread, int item);
	// Releases the slot of every list but list 0 with work in the phase and wakes the sleeping workers, runs list
	// 0 and then every list no worker has claimed yet itself (the last first), then waits until all are idle
	// again. A phase with no items returns at once.
	void RunPhase(int phase);
	// Runs list t of the phase when its slot is posted and this thread claims it first; false otherwise.
	bool Claim(int phase, int t);
	// Runs list t of the phase with index t and sets its slot idle (a loop's list: the chunks nobody took yet,
	// after every chunk is done).
	void RunList(int phase, int t);
	// Opens a new posting of the loops' lists: each list's whole count is left to take and to run.
	void OpenLoops();
	// Runs chunks of loop list t while any is left, from its front (the owner) or its back; true when it ran one.
	bool RunChunks(int t, bool front);
	// Runs chunks from the back of every loop list that has any left (a thread done with its own); true when it
	// ran one.
	bool HelpLoops();
	// Counts a hand-over and wakes the workers that sleep.
	void Signal();

	bool Busy(int phase) const;
	int Full(int phase) const;
	// Threads the slots are scanned over: the started workers' count of lists (before a start, the world's
	// nThreads), within the block's threads.
	int Scanned() const;
	// Builds blockOf and passOf for the world's body count and the block's counts when either changed.
	void Tables();
	// Thread t's claims in a phase: its own lists first, then the others' from the last; true when it ran one.
	bool ClaimAny(int phase, int t);
};

// The list body `item` of `items` goes to when they are dealt over `count` lists in contiguous blocks: item *
// count / items (0 with one list or none).
int PhysicListOf(int item, int items, int count);
// The number of processors this process may run on (AllowedProcessorCount), at least 1.
int getNumThreads();
// The world's nThreads as InitThreads settles it: negative becomes the processor count, and at most 32.
void ResolveThreadCount(CPhysic* world);
// The worker loop of thread argument->index; ends the thread with pthread_exit.
void* ThreadPhysic(void* argument);

// [SECTION] Seams, for tests: main thread, between steps.
extern int (*PhysicProcessorCount)(); // getNumThreads
// The clock the step times its two ways by, in nanoseconds (steady); read twice by every step that may hand over.
extern long long (*PhysicStepClock)();
// The clock a probe step times the parts a hand-over shares by, in nanoseconds (steady); read twice by each part.
extern long long (*PhysicPassClock)();
extern int (*PhysicThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*); // pthread_create
// Called by Post for every item, with the phase, the thread and the item; null leaves it out.
extern void (*PhysicPostObserver)(int phase, int thread, int item);
