// The light-map worker pool: one pool for the program, serving one scene's bake at a time.
//
// Objects are handed out in world-object order, each to the lowest idle worker (mailbox -1 = idle): the main
// thread makes the first hand-outs, and a worker that finishes makes the next one itself, so a worker that is the
// lowest idle one goes on without waking anyone. Idle workers sleep on a condition of their own, the main thread
// on another until every object is baked. Nobody spins. The mailboxes, the run flag and
// the exit flags are atomics: release on every store, acquire on every load, so the main thread sees a job's
// results once it sees the mailbox idle again. Workers read only what the main thread
// prepared before starting them, and their own copies of the shadow trees.
#pragma once

#include <pthread.h>

#include <atomic>

class ZEB;

constexpr int LM_MAX = 32;

extern int LM_NBTH;                        // workers of the current bake: min(cores, 32)
extern std::atomic<unsigned char> LM_THREADS; // run flag
extern std::atomic<int> LM_obj_num[LM_MAX];   // mailboxes
extern std::atomic<int> LM_TH_EXIT[LM_MAX];   // exit flags
extern ZEB* LM_SC;                            // the scene being baked; set before the workers start
extern pthread_t LM_th[LM_MAX];
extern int LM_indexth[LM_MAX];
// Workers that did start in the current bake (the lowest numbers); jobs go only to them.
extern int LM_STARTED;

// Tests only, unset in the product: a core count in place of the machine's (0: the machine's), and the number of
// workers whose start succeeds before pthread_create is made to fail (-1: none fails).
extern int LM_TEST_CORES;
extern int LM_TEST_START_LIMIT;

// min(cores, 32), at least 1
int LM_WorkerCount(int cores);
void* LM_ThreadObj(void* arg);
// Gives worker w the world object `job` and wakes it.
void LM_THPost(int w, int job);
// The lowest idle worker among those started, once there is one.
int LM_THBusy();
// Returns once every started worker is idle.
void LM_THFinish();
// Drops the run flag, wakes the started workers and joins them (each sets its exit flag as it leaves).
void LM_THWaitThreads();
