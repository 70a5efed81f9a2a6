// The light-map worker pool and the bake of a whole scene: per-worker copies of the shadow trees, reservation in
// world-object order, the hand-out to the lowest idle worker, the waits, the upload of the pending pages into the
// atlas in reservation order, and the release of the copies and accumulators.
// Globals: the LM_* pool state (LightMaps.h). The workers run CreateLightmapWorldObject2 only; everything else
// here runs on the main thread, the only one that calls the renderer.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/NoCoverage.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "scene/LightMaps.h"
#include "scene/LightingLocal.h"
#include "scene/SceneLocal.h"
#include "spatial/BSPLight.h"


int LM_NBTH = 8;
std::atomic<unsigned char> LM_THREADS{1};
std::atomic<int> LM_obj_num[LM_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int> LM_TH_EXIT[LM_MAX] = {};
ZEB* LM_SC = nullptr;
pthread_t LM_th[LM_MAX];
int LM_indexth[LM_MAX] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
int LM_STARTED = 0;
int LM_TEST_CORES = 0;
int LM_TEST_START_LIMIT = -1;

// [SECTION] Pool

namespace {
// The waits: a worker sleeps on its own condition until its mailbox holds a job or the run flag drops; the main
// thread sleeps on `idle` until a worker hands its mailbox back. Stores to the mailboxes and the run flag that
// someone may be waiting for are made, or followed, under the lock, so no wake-up is lost.
std::mutex& PoolLock() {
	static std::mutex* lock = new std::mutex;
	return *lock;
}
std::condition_variable& Posted(int w) {
	static std::condition_variable* posted = new std::condition_variable[LM_MAX];
	return posted[w];
}
std::condition_variable& Idle() {
	static std::condition_variable* idle = new std::condition_variable;
	return *idle;
}

// The bake's hand-out, under the pool lock: the bakeable objects in world-object order and the next one to give.
// Whoever holds the lock when a worker turns idle makes the next hand-out, the main thread or the worker that just
// finished, so a worker that is itself the lowest idle one goes on to its next object without two wake-ups
// through the scheduler; the hand-outs are the same (in order, each to the lowest idle worker).
// Which worker is idle at a hand-out, and so how far the search runs and which worker is woken, follows the
// threads' timing, not the scene: the hand-out is left out of the fuzzing build's coverage, as the waits are.
std::vector<int>* handOutJobs = nullptr;
size_t handOutNext = 0;

ENGINE_NO_COVERAGE int LowestIdleLocked() {
	for (int w = 0; w < LM_STARTED; w++)
		if (LM_obj_num[w].load(std::memory_order_acquire) < 0) return w;
	return -1;
}

ENGINE_NO_COVERAGE bool AllIdleLocked() {
	for (int w = 0; w < LM_STARTED; w++)
		if (LM_obj_num[w].load(std::memory_order_acquire) >= 0) return false;
	return true;
}

// Gives out objects while there are objects and idle workers; wakes each worker given one, except `self`.
ENGINE_NO_COVERAGE void HandOutLocked(int self) {
	if (!handOutJobs) return;
	while (handOutNext < handOutJobs->size()) {
		const int w = LowestIdleLocked();
		if (w < 0) return;
		LM_obj_num[w].store((*handOutJobs)[handOutNext++], std::memory_order_release);
		if (w != self) Posted(w).notify_one();
	}
}

// A worker done with its job takes the next one itself, or goes idle and says so: which, the timing decides.
ENGINE_NO_COVERAGE void HandBack(int w) {
	bool idle;
	{
		std::lock_guard<std::mutex> hold(PoolLock());
		LM_obj_num[w].store(-1, std::memory_order_release);
		HandOutLocked(w);
		idle = LM_obj_num[w].load(std::memory_order_relaxed) < 0;
	}
	if (idle) Idle().notify_one();
}
} // namespace

int LM_WorkerCount(int cores) {
	return cores < 1 ? 1 : (cores > LM_MAX ? LM_MAX : cores);
}

void* LM_ThreadObj(void* arg) {
	const int w = *static_cast<int*>(arg);
	for (;;) {
		int job;
		{
			std::unique_lock<std::mutex> hold(PoolLock());
			// A wait's predicate (here and below) runs as often as the thread is woken, which the threads'
			// timing decides: it is left out of the fuzzing build's coverage, which follows inputs only.
			Posted(w).wait(hold, [w]() ENGINE_NO_COVERAGE {
				return LM_THREADS.load(std::memory_order_acquire) != 1 ||
				       LM_obj_num[w].load(std::memory_order_acquire) >= 0;
			});
			job = LM_obj_num[w].load(std::memory_order_acquire);
			if (job < 0) break; // stopped while idle
		}
		LM_SC->CreateLightmapWorldObject2(w, job);
		HandBack(w);
	}
	LM_TH_EXIT[w].store(1, std::memory_order_release);
	return nullptr;
}

void LM_THPost(int w, int job) {
	{
		std::lock_guard<std::mutex> hold(PoolLock());
		LM_obj_num[w].store(job, std::memory_order_release);
	}
	Posted(w).notify_one();
}

int LM_THBusy() {
	std::unique_lock<std::mutex> hold(PoolLock());
	int idle = -1;
	Idle().wait(hold, [&idle]() ENGINE_NO_COVERAGE {
		for (int w = 0; w < LM_STARTED; w++)
			if (LM_obj_num[w].load(std::memory_order_acquire) < 0) {
				idle = w;
				return true;
			}
		return false;
	});
	return idle;
}

void LM_THFinish() {
	std::unique_lock<std::mutex> hold(PoolLock());
	Idle().wait(hold, AllIdleLocked);
}

void LM_THWaitThreads() {
	{
		// the run flag's drop (made before this call) reaches the sleeping workers
		std::lock_guard<std::mutex> hold(PoolLock());
		LM_THREADS.store(0, std::memory_order_release);
	}
	for (int w = 0; w < LM_STARTED; w++) Posted(w).notify_all();
	// Joining waits for each worker to leave its loop and frees its resources; none is left behind.
	for (int w = 0; w < LM_STARTED; w++) pthread_join(LM_th[w], nullptr);
	LM_STARTED = 0;
}

// [SECTION] Copies, upload, clean-up

void ZEB::DuplicateBaseBSP() {
	const int lights = std::min(SceneLightCount(this), MAX_LIGHT_TREES);
	for (int w = 0; w < MAX_LIGHTMAP_WORKERS; w++) {
		if (!WorkerSunTrees[w]) WorkerSunTrees[w] = new CBSPLight;
		WorkerSunTrees[w]->Duplicate(SunTree);
		for (int i = 0; i < lights; i++) {
			if (!WorkerLightTrees[w][i]) WorkerLightTrees[w][i] = new CBSPLight;
			WorkerLightTrees[w][i]->Duplicate(LightTrees[i]);
		}
	}
}

namespace {
// A copy owns only its list of tree references.
void ReleaseCopy(CBSPLight*& c) {
	if (!c) return;
	c->sharedTrees = 1;
	c->Free();
	delete c;
	c = nullptr;
}
} // namespace

void ZEB::CleanGenerators() {
	FreeMeshGenerator(Generator);
	for (CGenerator*& g : Generators) FreeMeshGenerator(g);
	for (int w = 0; w < MAX_LIGHTMAP_WORKERS; w++) {
		ReleaseCopy(WorkerSunTrees[w]);
		// every row: a light count lowered since the copies were made must not leave copies behind
		for (CBSPLight*& c : WorkerLightTrees[w]) ReleaseCopy(c);
	}
}

void ZEB::UploadLightmapWorldObjects() {
	if (!Renderer) return;
	const char* group = Renderer->GetTextureGroup();
	Renderer->SetTextureGroup(nullptr);
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || !o->PendingLightmaps) continue;
		CList<CPendingLightmap>* list = o->PendingLightmaps;
		if (Bakeable(i) && WorldSwitch[i] == 0) {
			CElement<CPendingLightmap>* e = list->First;
			while (e) {
				CPendingLightmap* rec[8];
				int k = 0;
				for (CElement<CPendingLightmap>* x = e; x && k < 8; x = x->next) rec[k++] = &x->value;
				if (k < 8) break;
				const int c = rec[0]->Class;
				int base = -1;
				for (int m = 0; m < 8; m++) {
					const int n = c == 4 ? Renderer->CreateNewLightmap() : Renderer->CreateNewLightmap(c);
					if (m == 0) base = n;
				}
				static const int slot[8] = {0, 2, 3, 4, 5, 6, 7, 1};
				for (int m = 0; m < 8; m++) {
					if (base >= 0 && rec[m]->Texels)
						Renderer->PatchLightmap(base + slot[m], reinterpret_cast<const char*>(rec[m]->Texels));
					delete[] rec[m]->Texels;
					rec[m]->Texels = nullptr;
				}
				for (int m = 0; m < 8; m++) e = e->next;
			}
		}
		list->Free(); // empty, count 0, cursor index -1
	}
	Renderer->SetTextureGroup(group);
}

void ZEB::InitLightmapsLoad() {
	if (!Renderer) return;
	C3DAPIBASE* r = Renderer;
	const char* group = r->GetTextureGroup();
	r->SetTextureGroup(nullptr);
	r->ReleaseLightmaps();
	r->SetParams(35, 8);
	SetLightMapSize(LightmapSize);
	r->BeginLightmapsCache3(Ambient.r, Ambient.g, Ambient.b, Ambient.r * FirstColor.r, Ambient.g * FirstColor.g,
	                        Ambient.b * FirstColor.b, ShadowColor.r, ShadowColor.g, ShadowColor.b);
	r->SetTextureGroup(group);
}

// [SECTION] Bake of a whole scene

void ZEB::CalculateLightmapsWithPool() {
	BakeWorldObjectsOnPool();
	UploadLightmapWorldObjects();
	CleanGenerators();
}

void ZEB::BakeWorldObjectsOnPool() {
	LM_SC = this;
	LM_NBTH = LM_WorkerCount(LM_TEST_CORES > 0 ? LM_TEST_CORES : C3DAPIBASE::getNumCores());
	for (int w = 0; w < LM_MAX; w++) {
		LM_obj_num[w].store(-1, std::memory_order_relaxed);
		LM_TH_EXIT[w].store(0, std::memory_order_relaxed);
		LM_indexth[w] = w;
	}
	LM_THREADS.store(1, std::memory_order_release);
	// Shared state the workers read but may not build.
	if (RandomShadow) RandomShadows();
	for (int k = 0; k < nVegetals && k < MAX_WORLD_OBJECTS; k++)
		if (vegetals[k].first && !vegetals[k].first->boxValid) BoxVegetal(vegetals[k].first);
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	// The workers start first, so that their start overlaps the reservation, and each object goes out as soon as
	// it is reserved: the reservation stays in world-object order on this thread, but the workers no longer wait
	// for all of it. A reservation writes only its own object's charts, tags and light-map coordinates (and the
	// running page count, which only this thread reads), none of which a bake of another object reads.
	LM_STARTED = 0;
	for (int w = 0; w < LM_NBTH; w++) {
		if (LM_TEST_START_LIMIT >= 0 && w >= LM_TEST_START_LIMIT) break;
		if (pthread_create(&LM_th[w], nullptr, LM_ThreadObj, &LM_indexth[w]) != 0) break;
		LM_STARTED = w + 1;
	}
	std::vector<int> jobs;
	jobs.reserve(static_cast<size_t>(n)); // never reallocated while a worker reads it
	if (LM_STARTED == 0) {
		// Without a worker the main thread bakes, as worker 0 would: the same arithmetic, the same bytes.
		for (int i = 0; i < n; i++)
			if (Bakeable(i)) {
				CreateLightmapWorldObject1(i);
				jobs.push_back(i);
			}
		for (int i : jobs) CreateLightmapWorldObject2(0, i);
	} else {
		{
			std::lock_guard<std::mutex> hold(PoolLock());
			handOutJobs = &jobs;
			handOutNext = 0;
		}
		for (int i = 0; i < n; i++) {
			if (!Bakeable(i)) continue;
			CreateLightmapWorldObject1(i);
			std::lock_guard<std::mutex> hold(PoolLock());
			jobs.push_back(i);
			HandOutLocked(-1);
		}
		std::unique_lock<std::mutex> hold(PoolLock());
		Idle().wait(hold, [&jobs]() ENGINE_NO_COVERAGE { return handOutNext == jobs.size() && AllIdleLocked(); });
		handOutJobs = nullptr;
	}
	LM_THFinish();
	LM_THREADS.store(0, std::memory_order_release);
	LM_THWaitThreads();
}
