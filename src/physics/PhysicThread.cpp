// The step's worker threads: starting and joining them, the worker loop, and the posting and waiting of one
// phase. InitThreads, KillThreads, Post and RunPhase run on the thread that calls CPhysic::CalculateScene;
// ThreadPhysic runs on the workers and touches only its own slots, its exit flag, and what its passes write.
// Writes the world's nThreads (InitThreads) and logs a failed start through EngineLog.
#include "physics/PhysicThread.h"

#include <sched.h>  // sched_yield: idle workers and the waiting step give the processor up
#include <unistd.h> // sysconf(_SC_NPROCESSORS_ONLN)

#include <cstdio>

#include "base/EngineLog.h"

int (*PhysicProcessorCount)() = getNumThreads;
int (*PhysicThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;
void (*PhysicPostObserver)(int phase, int thread, int item) = nullptr;

int getNumThreads() {
	const long n = sysconf(_SC_NPROCESSORS_ONLN);
	return n < 1 ? 1 : static_cast<int>(n);
}

void* ThreadPhysic(void* argument) {
	const PhysicThread::Argument* a = static_cast<const PhysicThread::Argument*>(argument);
	PhysicThread* block = a->block;
	const int t = a->index;
	for (;;) {
		if (block->run[t].load(std::memory_order_acquire) == 0) {
			block->exited[t].store(1, std::memory_order_release);
			pthread_exit(nullptr);
		}
		if (block->go.load(std::memory_order_acquire) == 0) {
			sched_yield();
			continue;
		}
		int phase = 0;
		for (int p = PHYSIC_PHASE_COLLISION; p <= PHYSIC_PHASE_JOINTS && phase == 0; p++)
			if (block->slots[p - 1][t].load(std::memory_order_acquire) > 0) phase = p;
		if (phase == 0) {
			sched_yield();
			continue;
		}
		CPhysic* world = block->world;
		const int* list = block->lists[phase - 1][t];
		for (int e = 0; e < block->counts[phase - 1][t].load(std::memory_order_relaxed); e++) {
			if (phase == PHYSIC_PHASE_COLLISION)
				world->ProcessBodyCollisions(list[e], t);
			else if (phase == PHYSIC_PHASE_SLEEP)
				world->ProcessBodyStateUpdate(list[e], t);
			else if (phase == PHYSIC_PHASE_TIME)
				world->ProcessBodyTime(list[e], t);
			else
				world->ProcessBaseJoints(list[e], block->jointArguments[0], block->jointArguments[1]);
		}
		block->slots[phase - 1][t].store(PHYSIC_SLOT_IDLE, std::memory_order_release);
	}
}

bool PhysicThread::InitThreads(CPhysic* w) {
	if (w->nThreads < 0) w->nThreads = PhysicProcessorCount();
	if (w->nThreads > PHYSIC_MAX_THREADS) w->nThreads = PHYSIC_MAX_THREADS;
	count = w->nThreads > 0 ? w->nThreads : 1;
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		arguments[t].index = t;
		arguments[t].block = this;
	}
	world = w;
	for (int p = 0; p < PHYSIC_PHASES; p++)
		for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
			slots[p][t].store(PHYSIC_SLOT_IDLE, std::memory_order_relaxed);
			counts[p][t].store(0, std::memory_order_relaxed);
		}
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		run[t].store(1, std::memory_order_relaxed);
		exited[t].store(0, std::memory_order_relaxed);
		if (!started) handles[t] = pthread_t{};
	}
	if (started) return true;
	for (int t = 0; t < w->nThreads; t++) {
		if (PhysicThreadCreate(&handles[t], nullptr, ThreadPhysic, &arguments[t]) == 0) continue;
		// Without thread t its lists would never be served and the step would wait for ever.
		for (int k = 0; k < t; k++) run[k].store(0, std::memory_order_release);
		for (int k = 0; k < t; k++) pthread_join(handles[k], nullptr);
		if (LOGING) {
			char line[128];
			std::snprintf(line, sizeof line, "PHYSICS: [workers] thread %d of %d not started: the step runs inline", t,
			              w->nThreads);
			EngineLog(line);
		}
		return false;
	}
	started = true;
	return true;
}

void PhysicThread::KillThreads() {
	if (!started) return;
	const int n = world ? world->nThreads : 0;
	for (int t = 0; t < n; t++) run[t].store(0, std::memory_order_release);
	for (int t = 0; t < n; t++) pthread_join(handles[t], nullptr);
	started = false;
}

int PhysicThread::Scanned() const {
	const int n = world ? world->nThreads : 0;
	return n < PHYSIC_MAX_THREADS ? n : PHYSIC_MAX_THREADS;
}

bool PhysicThread::Busy(int phase) const {
	for (int t = 0; t < Scanned(); t++)
		if (slots[phase - 1][t].load(std::memory_order_acquire) >= 0) return true;
	return false;
}

int PhysicThread::Full(int phase) const {
	for (int t = 0; t < Scanned(); t++)
		if (slots[phase - 1][t].load(std::memory_order_acquire) < 0) return t;
	return -1;
}

void PhysicThread::ClearLists() {
	for (int p = 0; p < PHYSIC_PHASES; p++)
		for (int t = 0; t < PHYSIC_MAX_THREADS; t++) counts[p][t].store(0, std::memory_order_relaxed);
}

void PhysicThread::Post(int phase, int item) {
	const int t = item % count;
	std::atomic<int>& n = counts[phase - 1][t];
	const int at = n.load(std::memory_order_relaxed);
	lists[phase - 1][t][at] = item;
	n.store(at + 1, std::memory_order_relaxed);
	if (PhysicPostObserver) PhysicPostObserver(phase, t, item);
}

void PhysicThread::PostTo(int phase, int thread, int item) {
	const int t = thread % count;
	std::atomic<int>& n = counts[phase - 1][t];
	const int at = n.load(std::memory_order_relaxed);
	if (at >= PHYSIC_WORK_LIST) return;
	lists[phase - 1][t][at] = item;
	n.store(at + 1, std::memory_order_relaxed);
	if (PhysicPostObserver) PhysicPostObserver(phase, t, item);
}

void PhysicThread::RunPhase(int phase) {
	for (int t = 0; t < count; t++)
		if (counts[phase - 1][t].load(std::memory_order_relaxed) > 0)
			slots[phase - 1][t].store(PHYSIC_SLOT_POSTED, std::memory_order_release);
	while (Busy(phase)) sched_yield();
}
