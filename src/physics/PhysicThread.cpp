// The step's worker threads: starting, waking, parking and joining them, the worker loop, the posting and waiting
// of one phase, and the choice of the faster way (CPhysicHandOverChoice). InitThreads, KillThreads, Wake, Park,
// Post, RunPhase and the choice run on the thread that calls CPhysic::CalculateScene; ThreadPhysic runs on the
// workers and touches only the slots of the lists it claims, its exit flag, the sleeper count, and what its
// passes write. The process's prior of the hand-over's cost is an atomic: worlds may step on several threads.
// Writes the world's nThreads (InitThreads) and logs a failed start through EngineLog.
#include "physics/PhysicThread.h"

#include <sched.h> // sched_yield: watching threads give a shared core up

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/EngineLog.h"
#include "base/Processor.h"

namespace {
long long SteadyNanoseconds() {
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}
} // namespace

int (*PhysicProcessorCount)() = getNumThreads;
long long (*PhysicStepClock)() = SteadyNanoseconds;
long long (*PhysicPassClock)() = SteadyNanoseconds;
int (*PhysicThreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;
void (*PhysicPostObserver)(int phase, int thread, int item) = nullptr;

namespace {

// How long an idle worker keeps watching for the next hand-over within a step before it sleeps: longer than the
// serial loops between two passes of a sub-step (about 100 us at 1,000 bodies), so no phase waits for a wake-up;
// the step's end parks the worker at once, so no core spins between steps. Past the first microseconds it yields
// between looks, so on a core it shares with the step's thread it gives that thread the processor at once.
constexpr auto IDLE_SPIN = std::chrono::microseconds(400);
// How long the step watches a list a worker runs in the same way.
constexpr auto WAIT_SPIN = std::chrono::microseconds(30);
constexpr auto PAUSE_SPIN = std::chrono::microseconds(50);

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#endif
}

// Watches until done() holds or the time runs out; true when done() held.
template <class Done> bool SpinFor(std::chrono::steady_clock::duration span, Done done) {
	const auto start = std::chrono::steady_clock::now();
	for (unsigned k = 1;; k++) {
		if (done()) return true;
		if ((k & 31) != 0) {
			Relax();
			continue;
		}
		const auto now = std::chrono::steady_clock::now();
		if (now - start >= span) return done();
		if (now - start >= PAUSE_SPIN) sched_yield();
	}
}

} // namespace

int getNumThreads() {
	// The processors this process may run on: in a process held to 2 cores (taskset, a container's CPU set),
	// one worker per processor of the machine would only take turns on those 2.
	return AllowedProcessorCount();
}

bool PhysicThread::Claim(int phase, int t) {
	std::atomic<int>& slot = slots[phase - 1][t];
	int expected = PHYSIC_SLOT_POSTED;
	if (slot.load(std::memory_order_relaxed) != expected ||
	    !slot.compare_exchange_strong(expected, PHYSIC_SLOT_CLAIMED, std::memory_order_acquire,
	                                  std::memory_order_relaxed))
		return false;
	RunList(phase, t);
	return true;
}

namespace {
constexpr unsigned long long LOOP_POSITION = 0xffffull;
unsigned long long LoopRange(unsigned posting, int back, int front) {
	return static_cast<unsigned long long>(posting) << 32 | static_cast<unsigned long long>(back) << 16 |
	       static_cast<unsigned long long>(front);
}
} // namespace

bool PhysicThread::RunChunks(int t, bool front) {
	PhysicLoopCursor& c = cursors[t];
	const int* list = lists[PHYSIC_PHASE_LOOP - 1][t];
	bool worked = false;
	unsigned long long r = c.range.load(std::memory_order_acquire);
	for (;;) {
		const int f = static_cast<int>(r & LOOP_POSITION), b = static_cast<int>(r >> 16 & LOOP_POSITION);
		if (f >= b) return worked;
		const int from = front ? f : b - std::min(PHYSIC_LOOP_CHUNK, b - f);
		const int to = front ? std::min(f + PHYSIC_LOOP_CHUNK, b) : b;
		const unsigned long long taken = (r & ~0xffffffffull) | LoopRange(0, front ? b : from, front ? to : f);
		// Acquire: the chunk's list, the loop's kind and the bodies' last writes are the posting's.
		if (!c.range.compare_exchange_weak(r, taken, std::memory_order_acquire, std::memory_order_acquire)) continue;
		CPhysic* w = world;
		const int kind = loopKind;
		for (int e = from; e < to; e++) w->SubStepBody(kind, list[e]);
		c.left.fetch_sub(to - from, std::memory_order_release);
		worked = true;
		r = c.range.load(std::memory_order_acquire);
	}
}

void PhysicThread::OpenLoops() {
	postings++;
	for (int t = 0; t < count; t++) {
		const int n = counts[PHYSIC_PHASE_LOOP - 1][t].load(std::memory_order_relaxed);
		cursors[t].left.store(n, std::memory_order_relaxed);
		// Release: a helper that takes a chunk of this posting sees its lists and kind.
		cursors[t].range.store(LoopRange(postings, n, 0), std::memory_order_release);
	}
}

bool PhysicThread::HelpLoops() {
	bool worked = false;
	for (int t = 0; t < count; t++) worked = RunChunks(t, false) || worked;
	return worked;
}

void PhysicThread::RunList(int phase, int t) {
	if (phase == PHYSIC_PHASE_LOOP) {
		RunChunks(t, true);
		// Chunks that others took from the back may still run (one chunk each: a short watch, unless their
		// thread lost its processor).
		auto done = [&] { return cursors[t].left.load(std::memory_order_acquire) == 0; };
		if (!SpinFor(WAIT_SPIN, done))
			while (!done()) sched_yield();
		slots[phase - 1][t].store(PHYSIC_SLOT_IDLE, std::memory_order_release);
		return;
	}
	const int* list = lists[phase - 1][t];
	const int n = counts[phase - 1][t].load(std::memory_order_relaxed);
	CPhysic* w = world;
	if (phase == PHYSIC_PHASE_COLLISION)
		for (int e = 0; e < n; e++) w->ProcessBodyCollisions(list[e], t);
	else if (phase == PHYSIC_PHASE_SLEEP)
		for (int e = 0; e < n; e++) w->ProcessBodyStateUpdate(list[e], t);
	else if (phase == PHYSIC_PHASE_TIME && motionAfterTime)
		for (int e = 0; e < n; e++) {
			w->ProcessBodyTime(list[e], t);
			w->SubStepBody(PHYSIC_LOOP_MOTION, list[e]);
		}
	else if (phase == PHYSIC_PHASE_TIME)
		for (int e = 0; e < n; e++) w->ProcessBodyTime(list[e], t);
	else
		for (int e = 0; e < n; e++) w->ProcessBaseJoints(list[e], jointArguments[0], jointArguments[1], t);
	slots[phase - 1][t].store(PHYSIC_SLOT_IDLE, std::memory_order_release);
}

bool PhysicThread::ClaimAny(int phase, int t) {
	const int lists = Lists(phase);
	for (int own = t; own < lists; own += count)
		if (Claim(phase, own)) return true;
	for (int other = lists - 1; other > 0; other--)
		if (other % count != t && Claim(phase, other)) return true;
	return false;
}

void PhysicThread::Signal() {
	// Sequentially consistent with the sleeper's count and look (ThreadPhysic): either this sees the sleeper
	// and wakes it, or the sleeper sees the new count and does not sleep.
	handOvers.fetch_add(1, std::memory_order_seq_cst);
	if (sleepers.load(std::memory_order_seq_cst) > 0) handOvers.notify_all();
}

void* ThreadPhysic(void* argument) {
	const PhysicThread::Argument* a = static_cast<const PhysicThread::Argument*>(argument);
	PhysicThread* block = a->block;
	const int t = a->index;
	pthread_setname_np(pthread_self(), "physic-worker"); // names the thread in a profile or a debugger
	for (;;) {
		// Read before the slots: a post after this read changes the count, one before it shows in the slots.
		const int seen = block->handOvers.load(std::memory_order_acquire);
		if (block->run[t].load(std::memory_order_acquire) == 0) {
			block->exited[t].store(1, std::memory_order_release);
			pthread_exit(nullptr);
		}
		// Its own list first, then those whose workers have not reached them yet (list 0 is the step's own).
		bool worked = false;
		if (block->go.load(std::memory_order_acquire) != 0)
			for (int p = PHYSIC_PHASE_COLLISION; p <= PHYSIC_ALL_PHASES && !worked; p++) worked = block->ClaimAny(p, t);
		if (!worked && block->go.load(std::memory_order_acquire) != 0) worked = block->HelpLoops();
		if (worked) continue;
		// Within a step the next phase comes within the serial loops between two passes: watching for it is
		// cheaper than the wake-up a sleep would cost the step. Between steps (awake 0) the worker sleeps at once.
		auto posted = [&] {
			return block->handOvers.load(std::memory_order_acquire) != seen ||
			       block->awake.load(std::memory_order_acquire) == 0;
		};
		if (block->awake.load(std::memory_order_acquire) != 0 && t < block->spinners) {
			SpinFor(IDLE_SPIN, posted);
			if (block->handOvers.load(std::memory_order_acquire) != seen) continue;
		}
		block->sleepers.fetch_add(1, std::memory_order_seq_cst);
		if (block->handOvers.load(std::memory_order_seq_cst) == seen) block->handOvers.wait(seen);
		block->sleepers.fetch_sub(1, std::memory_order_relaxed);
	}
}

void ResolveThreadCount(CPhysic* w) {
	if (w->nThreads < 0) w->nThreads = PhysicProcessorCount();
	if (w->nThreads > PHYSIC_MAX_THREADS) w->nThreads = PHYSIC_MAX_THREADS;
}

bool PhysicThread::InitThreads(CPhysic* w) {
	ResolveThreadCount(w);
	const int wanted = w->nThreads > 0 ? w->nThreads : 1;
	// Workers of another count (or of another world) end first: their lists are dealt for that count.
	if (started && (wanted != count || world != w)) KillThreads();
	if (started) return true;
	count = wanted;
	parts = count > 1 ? std::min(PHYSIC_PASS_PARTS, PHYSIC_MAX_THREADS / count) : 1;
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		arguments[t].index = t;
		arguments[t].block = this;
	}
	world = w;
	go.store(0, std::memory_order_relaxed);
	awake.store(0, std::memory_order_relaxed);
	// More watching workers than processors would take the processors from the step itself; the others sleep
	// until a post wakes them.
	const int processors = PhysicProcessorCount();
	spinners = processors < count ? processors : count;
	for (int p = 0; p < PHYSIC_ALL_PHASES; p++)
		for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
			slots[p][t].store(PHYSIC_SLOT_IDLE, std::memory_order_relaxed);
			counts[p][t].store(0, std::memory_order_relaxed);
		}
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		run[t].store(1, std::memory_order_relaxed);
		exited[t].store(0, std::memory_order_relaxed);
		handles[t] = pthread_t{};
	}
	// List 0 is the calling thread's: a worker of its own would only wait for the others' lists.
	for (int t = 1; t < count; t++) {
		if (PhysicThreadCreate(&handles[t], nullptr, ThreadPhysic, &arguments[t]) == 0) continue;
		// Without thread t its lists would never be served and the step would wait for ever.
		for (int k = 1; k < t; k++) run[k].store(0, std::memory_order_release);
		Signal(); // those already asleep wake to their exit
		for (int k = 1; k < t; k++) pthread_join(handles[k], nullptr);
		if (LOGING) {
			char line[128];
			std::snprintf(line, sizeof line, "PHYSICS: [workers] thread %d of %d not started: the step runs inline", t,
			              count);
			EngineLog(line);
		}
		return false;
	}
	started = true;
	return true;
}

void PhysicThread::KillThreads() {
	if (!started) return;
	awake.store(0, std::memory_order_release);
	go.store(0, std::memory_order_release);
	for (int t = 1; t < count; t++) run[t].store(0, std::memory_order_release);
	Signal();
	for (int t = 1; t < count; t++) pthread_join(handles[t], nullptr);
	started = false;
}

void PhysicThread::Wake() {
	awake.store(1, std::memory_order_release);
	Signal();
}

void PhysicThread::Park() {
	go.store(0, std::memory_order_release);
	awake.store(0, std::memory_order_release);
}

PhysicThread::~PhysicThread() {
	KillThreads();
}

int PhysicThread::Scanned() const {
	const int n = started ? count : world ? world->nThreads : 0;
	return n < PHYSIC_MAX_THREADS ? n : PHYSIC_MAX_THREADS;
}

bool PhysicThread::Busy(int phase) const {
	const int scanned = std::min(PHYSIC_MAX_THREADS, Scanned() * (PhysicPhaseInParts(phase) ? parts : 1));
	for (int t = 0; t < scanned; t++)
		if (slots[phase - 1][t].load(std::memory_order_acquire) >= 0) return true;
	return false;
}

int PhysicThread::Full(int phase) const {
	const int scanned = std::min(PHYSIC_MAX_THREADS, Scanned() * (PhysicPhaseInParts(phase) ? parts : 1));
	for (int t = 0; t < scanned; t++)
		if (slots[phase - 1][t].load(std::memory_order_acquire) < 0) return t;
	return -1;
}

void PhysicThread::ClearLists(bool bodies) {
	for (int p = 0; p < PHYSIC_PHASES; p++)
		if (bodies || p + 1 == PHYSIC_PHASE_JOINTS)
			for (int t = 0; t < PHYSIC_MAX_THREADS; t++) counts[p][t].store(0, std::memory_order_relaxed);
}

void PhysicThread::DealLoops(int items) {
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) counts[PHYSIC_PHASE_LOOP - 1][t].store(0, std::memory_order_relaxed);
	for (int i = 0; i < items; i++) Post(PHYSIC_PHASE_LOOP, i);
}

int PhysicListOf(int item, int items, int count) {
	if (items <= 0 || count <= 1) return 0;
	return static_cast<int>(static_cast<long long>(item) * count / items);
}

void PhysicThread::Tables() {
	const int items = world ? world->nObjs : 0;
	const int lists = count * parts;
	if (items == blockItems && count == blockCount && lists == blockParts) return;
	// List t's block is the items i with t * items <= i * count < (t + 1) * items; the collision pass's part s of
	// all count * parts is the items with s * items <= i * count * parts < (s + 1) * items, which lie in block
	// s / parts (the floor of a floor), as its part s % parts.
	blockItems = items;
	blockCount = count;
	blockParts = lists;
	const int n = items < PHYSIC_MAX_BODIES ? items : PHYSIC_MAX_BODIES;
	for (int t = 0, i = 0; t < count && i < n; t++) {
		const long long end = (static_cast<long long>(t + 1) * items + count - 1) / count; // its first item after
		for (; i < n && i < end; i++) blockOf[i] = static_cast<unsigned char>(t);
	}
	for (int s = 0, i = 0; s < lists && i < n; s++) {
		const long long end = (static_cast<long long>(s + 1) * items + lists - 1) / lists;
		for (; i < n && i < end; i++) passOf[i] = static_cast<unsigned char>(s / parts + count * (s % parts));
	}
}

int PhysicThread::PassListOf(int item) {
	const int items = world ? world->nObjs : 0;
	if (count <= 1 && parts <= 1) return 0;
	if (item < 0 || item >= PHYSIC_MAX_BODIES) {
		const int s = PhysicListOf(item, items, count * parts);
		return s / parts + count * (s % parts);
	}
	Tables();
	return passOf[item];
}

void PhysicThread::Post(int phase, int item) {
	const int items = world ? world->nObjs : 0;
	Tables();
	const bool table = item >= 0 && item < PHYSIC_MAX_BODIES && count > 1;
	const int t = PhysicPhaseInParts(phase) ? PassListOf(item)
	              : table                         ? blockOf[item]
	                                              : PhysicListOf(item, items, count);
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
	// List 0 is this thread's: it is never offered, so its bodies' lines and its contact list's nodes stay on
	// this core from pass to pass, and a pass on one list costs what it costs inline.
	if (phase == PHYSIC_PHASE_LOOP) OpenLoops();
	const int lists = Lists(phase);
	bool mine = counts[phase - 1][0].load(std::memory_order_relaxed) > 0, others = false;
	if (mine) slots[phase - 1][0].store(PHYSIC_SLOT_CLAIMED, std::memory_order_relaxed);
	for (int t = 1; t < lists; t++)
		if (counts[phase - 1][t].load(std::memory_order_relaxed) > 0) {
			slots[phase - 1][t].store(PHYSIC_SLOT_POSTED, std::memory_order_release);
			others = true;
		}
	if (others) Signal();
	if (mine) RunList(phase, 0);
	if (!others) return;
	// The other parts of this thread's block, before any of another's.
	if (lists > count)
		for (int t = count; t < lists; t += count) Claim(phase, t);
	// Then every list no worker has reached yet, from the last, away from the workers that reach theirs first;
	// a loop's from the back, so that its worker, when it comes, still finds the bodies it ran last at the front
	// (and an emptied list nobody claimed is released here).
	for (int t = lists - 1; t > 0; t--) {
		if (phase == PHYSIC_PHASE_LOOP) RunChunks(t, false);
		Claim(phase, t);
	}
	auto done = [&] { return !Busy(phase); };
	if (SpinFor(WAIT_SPIN, done)) return;
	while (Busy(phase)) sched_yield(); // a long list: its worker is busy, this thread need not watch closely
}

// [SECTION] The choice of the faster way

namespace {
template <int N> double Median(const double (&values)[N]) {
	double v[N];
	for (int k = 0; k < N; k++) v[k] = values[k];
	std::sort(v, v + N);
	return N % 2 ? v[N / 2] : 0.5 * (v[N / 2 - 1] + v[N / 2]);
}
} // namespace

namespace {
// The hand-over's cost per phase that a world assumes before its own first trial (worlds may step on several
// threads). Not what other worlds calibrated: the cost of a phase grows with the bodies it moves between cores,
// so one world's cost would keep another, where the workers pay, from ever trying them.
std::atomic<double> processPhaseCost{CPhysicHandOverChoice::PRIOR_PHASE_COST};

// Position k of a trial runs the other way at 0, 3, 4, 7: each way takes two even and two odd steps, two after a
// step of its own way and two after one of the other.
bool OtherAt(int k) {
	return ((k + 1) / 2) % 2 == 0;
}
} // namespace

double CPhysicHandOverChoice::ProcessPhaseCost() {
	return processPhaseCost.load(std::memory_order_relaxed);
}

void CPhysicHandOverChoice::SetProcessPhaseCost(double nanoseconds) {
	processPhaseCost.store(nanoseconds, std::memory_order_relaxed);
}

bool CPhysicHandOverChoice::Next() const {
	if (trialLeft == 0) return onWorkers;
	return OtherAt(TRIAL - trialLeft) ? !onWorkers : onWorkers;
}

bool CPhysicHandOverChoice::Probe() const {
	// The calling thread's steps of a trial, and the step before a trial is due (whose estimate it feeds).
	return !Next() && (trialLeft > 0 || untilTrial == 1);
}

double CPhysicHandOverChoice::Estimate() const {
	if (serial < 0.0) return -1.0;
	const double n = lanes > 1 ? static_cast<double>(lanes) : 1.0;
	return serial - shared * (1.0 - 1.0 / n) + PhaseCost() * phases;
}

void CPhysicHandOverChoice::Wait(int steps) {
	untilTrial = steps;
	sinceTrial = 0;
	recentKept = recentAt = 0;
}

void CPhysicHandOverChoice::EndTrial(double theirs, double ours) {
	trialLeft = 0;
	const double handed = onWorkers ? ours : theirs, inline_ = onWorkers ? theirs : ours;
	// What the workers cost beyond the saving the estimate counts, per phase: the next estimate's.
	if (serial >= 0.0 && phases > 0.0 && handed > 0.0) {
		const double n = lanes > 1 ? static_cast<double>(lanes) : 1.0;
		const double beyond = handed - (inline_ - shared * (1.0 - 1.0 / n));
		phaseCost = beyond > 0.0 ? beyond / phases : 0.0;
	}
	if (theirs > 0.0 && theirs < SWITCH * ours) {
		onWorkers = !onWorkers;
		interval = AFTER_SWITCH;
		settled = theirs;
	} else {
		const bool clear = theirs <= 0.0 || theirs > CLEAR * ours;
		interval = clear ? (interval * GROWTH < LONGEST ? interval * GROWTH : LONGEST)
		                 : (interval * 2 < CLOSE ? interval * 2 : CLOSE);
		settled = ours;
	}
	Wait(interval);
}

void CPhysicHandOverChoice::Record(const CPhysicStepTime& step) {
	const double cost = step.nanoseconds / static_cast<double>(step.substeps > 0 ? step.substeps : 1);
	if (!step.onWorkers && step.sharedNanoseconds >= 0.0) {
		const double per = static_cast<double>(step.substeps > 0 ? step.substeps : 1);
		serial = cost;
		shared = std::min(step.sharedNanoseconds / per, cost);
		phases = static_cast<double>(step.phases) / per;
	}
	const int way = step.onWorkers ? 1 : 0;
	if (trialLeft > 0) {
		// A handed-over step far above the calling thread's: a host would see it as a hitch. No more of them.
		// One step is no calibration (the machine's load may have made it), so the next trial comes as after a
		// clear loss, and the estimate stays as it was.
		if (step.onWorkers && !onWorkers && serial > 0.0 && cost > HITCH * serial) {
			trialLeft = 0;
			interval = interval * GROWTH < LONGEST ? interval * GROWTH : LONGEST;
			settled = serial;
			Wait(interval);
			return;
		}
		if (kept[way] < SAMPLES) trial[way][kept[way]++] = cost;
		if (--trialLeft > 0) return;
		const int mine = onWorkers ? 1 : 0, other = 1 - mine;
		if (kept[0] == SAMPLES && kept[1] == SAMPLES)
			EndTrial(Median(trial[other]), Median(trial[mine]));
		else
			EndTrial(0.0, 0.0);
		return;
	}
	sinceTrial++;
	if (way == (onWorkers ? 1 : 0)) {
		recent[recentAt] = cost;
		recentAt = (recentAt + 1) % RECENT;
		if (recentKept < RECENT) recentKept++;
	}
	// The scene changed (or the machine's load did): the next check comes now, but not within GAP steps of the
	// last (the check takes the new cost as the one to watch).
	if (recentKept == RECENT && settled > 0.0 && sinceTrial >= GAP && untilTrial > 1) {
		const double now = Median(recent);
		if (now > DRIFT * settled || now * DRIFT < settled) untilTrial = 2; // the next step probes, then the check
	}
	if (untilTrial > 0) untilTrial--;
	if (untilTrial > 0) return;
	// Due. The workers are not tried where the estimate says they cannot pay: the wait grows as after a trial
	// they lost clearly.
	if (!onWorkers) {
		const double estimate = Estimate();
		if (estimate < 0.0 || estimate >= SWITCH * serial) {
			interval = interval * GROWTH < LONGEST ? interval * GROWTH : LONGEST;
			settled = serial > 0.0 ? serial : settled;
			Wait(interval);
			return;
		}
	}
	trialLeft = TRIAL;
	kept[0] = kept[1] = 0;
}
