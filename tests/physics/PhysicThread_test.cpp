// The step on worker threads: the thread count, the dealing of bodies to threads, the slot queries, one result
// for every thread count (bodies bit for bit, events element for element), the choice of the faster way, a failed
// start and thread leaks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "physics/PhysicThread.h"
#include "../base/AllowedProcessors.h"
#include "NumberingScenes.h"
#include "TestVec.h"
#include "ThreadScenes.h"

namespace {

// Restores the module settings and the seams a test changes. While it lives every threaded step hands its passes
// over, unless the test lets the step choose.
struct Settings {
	bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	float v = CONSTANT_STATIC_VELOCITY, w = CONSTANT_STATIC_TORQUE;
	Settings() { PhysicThreadAlwaysHandOver = true; }
	~Settings() {
		PhysicMultithreadToggle = toggle;
		PhysicThreadAlwaysHandOver = always;
		CONSTANT_STATIC_VELOCITY = v;
		CONSTANT_STATIC_TORQUE = w;
		PhysicProcessorCount = getNumThreads;
		PhysicThreadCreate = pthread_create;
		PhysicPostObserver = nullptr;
		PhysicStepClock = keepClock;
		PhysicPassClock = keepPassClock;
	}
	long long (*keepClock)() = PhysicStepClock;
	long long (*keepPassClock)() = PhysicPassClock;
};

int ProcessThreads() {
	int n = 0;
	DIR* d = opendir("/proc/self/task");
	if (!d) return -1;
	while (dirent* e = readdir(d))
		if (e->d_name[0] != '.') n++;
	closedir(d);
	return n;
}

// The process's threads once they are `expected`, or as they are after 2 s: a joined thread leaves
// /proc/self/task a moment after its join returns (the kernel reaps it after it cleared its id), while a thread
// left running never does.
int ThreadsSettledAt(int expected) {
	int n = ProcessThreads();
	for (int k = 0; k < 2000 && n != expected; k++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		n = ProcessThreads();
	}
	return n;
}

// The process's threads once no joined thread of an earlier test is still leaving the list: the count has stayed
// the same for 20 ms, or as it is after 2 s. A thread is started and joined first, once: ThreadSanitizer's runtime
// starts a thread of its own with the process's first thread, which would count against the first test to start
// workers.
int ThreadsAtRest() {
	static const bool runtimeStarted = [] {
		std::thread([] {}).join();
		return true;
	}();
	(void)runtimeStarted;
	int n = ProcessThreads(), same = 0;
	for (int k = 0; k < 2000 && same < 20; k++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		const int now = ProcessThreads();
		same = now == n ? same + 1 : 0;
		n = now;
	}
	return n;
}

// A heap of spheres, cylinders and cubes, packed so that they meet at once: some asleep, some in groups, some
// cohesive, the lower part in water. Made from one seed, so every run builds the same scene.
struct Scene {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;

	explicit Scene(int count) {
		CONSTANT_STATIC_VELOCITY = 0.05f;
		CONSTANT_STATIC_TORQUE = 0.05f;
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60.0f);
		w->SetIterations(1);
		w->setStaticDeterminationMethod(6);
		w->enableEvents();
		w->cohesionRange = 4;
		w->cohesionDamping = 0.02f;
		w->cohesionLevel = 1;
		w->AddPlanWater(0, 1, 0, -1.5f, 3, 0.2f); // water below y = 1.5
		std::mt19937 rng(20261215);
		std::uniform_real_distribution<float> jitter(-0.08f, 0.08f), speed(-2, 2), unit(-1, 1);
		const int side = 7;
		for (int k = 0; k < count; k++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			if (k % 7 == 3) {
				b->IsACylinder();
				CVector axis = Vec(unit(rng), unit(rng), unit(rng));
				if (axis.Norme2() < 0.01f) axis = Vec(0, 0, 1);
				b->InitCylinder(0.4f, 0.9f, axis);
				b->InitRadius(0.6f);
			} else if (k % 7 == 5) {
				b->IsACube();
				const float h = 0.3f + 0.05f * static_cast<float>(k % 4);
				b->InitCube_x(h, Vec(1, 0, 0));
				b->InitCube_y(0.4f, Vec(0, 1, 0));
				b->InitCube_z(0.35f, Vec(0, 0, 1));
				b->InitRadius(std::sqrt(h * h + 0.4f * 0.4f + 0.35f * 0.35f));
				b->Q.Init(1.0f, unit(rng) * 0.3f, unit(rng) * 0.3f, unit(rng) * 0.3f);
				b->Q.Normalise();
			} else {
				b->IsASphere();
				b->InitRadius(0.5f);
			}
			b->SetMass(1.0f + static_cast<float>(k % 3));
			b->Restitution = 0.3f;
			b->Pos = Vec(static_cast<float>(k % side) * 1.02f + jitter(rng),
			             static_cast<float>(k / (side * side)) * -1.02f + jitter(rng),
			             static_cast<float>((k / side) % side) * 1.02f + jitter(rng));
			const bool grouped = k < 24;
			if (grouped) b->Group = 1 + k / 4;
			if (k % 3 == 1) {
				b->Cohesive = 1;
				b->CohesionStrength = 2;
			}
			w->NewObject(b, grouped);
		}
		w->Init();
		if (count >= 100) AddJointGroups();
		for (int k = 0; k < count; k++) {
			CPhysicObject* b = bodies[static_cast<size_t>(k)].get();
			if (k % 5 == 2) {
				b->Asleep = 1;
				continue;
			}
			b->V = Vec(speed(rng), speed(rng), speed(rng));
			b->W = Vec(speed(rng), speed(rng), speed(rng));
		}
	}

	void Steps(int n) {
		for (int s = 0; s < n; s++) w->CalculateScene();
	}

	// Twenty joint groups: ten three-body chains on ball joints and ten pendulums on world points, of which
	// four hang from a body of a chain (so that group shares it) and one from a body of another pendulum; every
	// other group threaded.
	void AddJointGroups() {
		auto at = [&](int k) { return bodies[static_cast<size_t>(k)].get(); };
		const CVector right = Vec(0.51f, 0, 0), left = Vec(-0.51f, 0, 0);
		for (int c = 0; c < 10; c++) {
			const int k = 30 + 7 * c; // a row start: k, k+1 and k+2 are neighbours along x
			CPhysicJoint* h = w->AddBaseJointBall(at(k), at(k + 1), right, left);
			ASSERT_NE(h, nullptr);
			ASSERT_NE(h->AddJointBall(at(k + 1), at(k + 2), right, left), nullptr);
			h->threaded = c % 2 == 0;
		}
		for (int p = 0; p < 10; p++) {
			const int k = p < 4 ? 30 + 7 * p + 1 : p == 9 ? 204 : 200 + p;
			CPhysicObject* b = at(k);
			CPhysicJoint* h = w->AddBaseJointFixed(b->Pos + Vec(0, -1, 0), b, Vec(0, -1, 0));
			ASSERT_NE(h, nullptr);
			h->threaded = p % 2 == 1;
		}
	}

	std::vector<CPhysicEvent> Events() {
		std::vector<CPhysicEvent> out;
		for (CPhysicEvent* e = w->eventList.GetFirst(); e; e = w->eventList.GetNext()) out.push_back(*e);
		return out;
	}
};

// The state a step leaves in a body, compared bit for bit.
struct BodyState {
	CVector pos, v, w, posEnd;
	CQuaternion q;
	CVector force, torque;
	int countdown;
	unsigned char asleep;
};

std::vector<BodyState> States(const Scene& s) {
	std::vector<BodyState> out;
	for (const auto& b : s.bodies) {
		BodyState st;
		std::memset(static_cast<void*>(&st), 0, sizeof st); // padding too: compared with memcmp
		st.pos = b->Pos;
		st.v = b->V;
		st.w = b->W;
		st.posEnd = b->PosEnd;
		st.q = b->Q;
		st.force = b->Force;
		st.torque = b->Torque;
		st.countdown = b->Countdown;
		st.asleep = b->Asleep;
		out.push_back(st);
	}
	return out;
}

void ExpectSameEvents(const std::vector<CPhysicEvent>& a, const std::vector<CPhysicEvent>& b) {
	ASSERT_EQ(a.size(), b.size());
	for (size_t k = 0; k < a.size(); k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(a[k].type, b[k].type);
		EXPECT_EQ(a[k].flags, b[k].flags);
		EXPECT_EQ(std::memcmp(&a[k].point, &b[k].point, sizeof(CVector)), 0);
		EXPECT_EQ(a[k].body, b[k].body);
		EXPECT_EQ(a[k].other, b[k].other);
		EXPECT_EQ(std::memcmp(&a[k].speed, &b[k].speed, sizeof(float)), 0);
	}
}

// Runs the scene with the given toggle and thread count; the events of every step are kept in turn.
struct StepRun {
	std::vector<BodyState> states;
	std::vector<std::vector<CPhysicEvent>> events;
	size_t eventTotal = 0;
	std::vector<int> handed; // whether each step ran on the workers
};

StepRun RunScene(int count, int steps, bool toggle, int threads) {
	PhysicMultithreadToggle = toggle;
	Scene s(count);
	s.w->nThreads = threads;
	StepRun r;
	for (int k = 0; k < steps; k++) {
		s.Steps(1);
		r.events.push_back(s.Events());
		r.eventTotal += r.events.back().size();
		r.handed.push_back(s.w->handedOver ? 1 : 0);
	}
	r.states = States(s);
	return r;
}

void ExpectSameRun(const StepRun& a, const StepRun& b) {
	ASSERT_EQ(a.states.size(), b.states.size());
	EXPECT_EQ(std::memcmp(a.states.data(), b.states.data(), a.states.size() * sizeof(BodyState)), 0);
	for (size_t k = 0; k < a.states.size(); k++)
		if (std::memcmp(&a.states[k], &b.states[k], sizeof(BodyState)) != 0) {
			ADD_FAILURE() << "body " << k << " differs first";
			break;
		}
	ASSERT_EQ(a.events.size(), b.events.size());
	for (size_t k = 0; k < a.events.size(); k++) {
		SCOPED_TRACE(k);
		ExpectSameEvents(a.events[k], b.events[k]);
		if (testing::Test::HasFailure()) break;
	}
}

std::vector<std::tuple<int, int, int>> posted; // phase, thread, item
void Observe(int phase, int thread, int item) {
	posted.emplace_back(phase, thread, item);
}

// Under ThreadSanitizer every handover of a phase costs far more; the scene keeps its size and runs fewer steps.
#if defined(__SANITIZE_THREAD__)
constexpr int SCENE_STEPS = 15;
constexpr int PILE_STEPS = 3; // falling only
#else
constexpr int SCENE_STEPS = 100; // the bodies meet within the first steps; more only costs CI time
constexpr int PILE_STEPS = 15;   // the lowest row reaches the floor in its 14th step
#endif

int failAt = 0, created = 0;
int FailingCreate(pthread_t* h, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
	if (++created % failAt == 0) return 11; // EAGAIN
	return pthread_create(h, a, f, arg);
}
int CountingCreate(pthread_t* h, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
	created++;
	return pthread_create(h, a, f, arg);
}

// A step clock that runs only at the end of a timed step, by what the test says that step costs the way it ran
// (the step reads it at the start and at the end of what it times).
struct FakeClock {
	static inline const CPhysic* world = nullptr;
	static inline long long now = 0;
	static inline bool atEnd = false;
	static inline int step = 0;                                       // the steps timed so far
	static inline double (*cost)(int step, bool onWorkers) = nullptr; // nanoseconds
	static long long Read() {
		if (atEnd) now += static_cast<long long>(cost(step++, world->handedOver));
		atEnd = !atEnd;
		return now;
	}
	static void Install(const CPhysic* w, double (*c)(int, bool)) {
		world = w;
		now = 0;
		atEnd = false;
		step = 0;
		cost = c;
		PhysicStepClock = Read;
	}
};

// Holds the calling thread to its first `count` allowed processors (all of them for 0) while it lives.
struct Affinity {
	cpu_set_t before;
	bool held = false;
	explicit Affinity(int count) {
		CPU_ZERO(&before);
		if (sched_getaffinity(0, sizeof before, &before) != 0) return;
		cpu_set_t some;
		CPU_ZERO(&some);
		int taken = 0;
		for (int c = 0; c < CPU_SETSIZE && (count == 0 || taken < count); c++)
			if (CPU_ISSET(c, &before)) {
				CPU_SET(c, &some);
				taken++;
			}
		held = (count == 0 || taken == count) && sched_setaffinity(0, sizeof some, &some) == 0;
	}
	~Affinity() {
		if (held) sched_setaffinity(0, sizeof before, &before);
	}
};

} // namespace

// [SECTION] Thread count and dealing

TEST(PhysicThreads, TheThreadCountComesFromTheProcessorsAndIsCappedAt32) {
	Settings keep;
	struct Case {
		int nThreads, processors, expected;
	};
	const Case cases[] = {{-1, 8, 8}, {-1, 64, 32}, {40, 1, 32}, {3, 64, 3}, {-1, 1, 1}, {12, 64, 12}, {2, 64, 2}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.nThreads * 100 + c.processors);
		static int processors;
		processors = c.processors;
		PhysicProcessorCount = [] { return processors; };
		auto w = std::make_unique<CPhysic>();
		auto block = std::make_unique<PhysicThread>();
		w->nThreads = c.nThreads;
		ASSERT_TRUE(block->InitThreads(w.get()));
		EXPECT_EQ(w->nThreads, c.expected);
		EXPECT_EQ(block->count, c.expected);
		// the collision pass in parts of each block, as many as the 32 lists allow, none on one list
		const int parts = c.expected == 1 ? 1 : std::min(PHYSIC_PASS_PARTS, 32 / c.expected);
		EXPECT_EQ(block->parts, parts);
		EXPECT_LE(block->Lists(PHYSIC_PHASE_COLLISION), PHYSIC_MAX_THREADS);
		block->KillThreads();
		// list 0 is the calling thread's: no worker of its own
		EXPECT_EQ(block->exited[0].load(), 0);
		for (int t = 1; t < c.expected; t++) EXPECT_EQ(block->exited[t].load(), 1) << t;
		if (c.expected != 8) continue;
		// the count is kept: a later start asks the processors no more
		processors = 2;
		ASSERT_TRUE(block->InitThreads(w.get()));
		EXPECT_EQ(w->nThreads, 8);
		block->KillThreads();
	}
}

TEST(PhysicThreads, BodiesAreDealtInContiguousBlocksInEveryPerBodyPhase) {
	Settings keep;
	PhysicMultithreadToggle = true;
	Scene s(9);
	s.w->nThreads = 3;
	posted.clear();
	PhysicPostObserver = Observe;
	s.w->SetIterations(1);
	s.Steps(1);
	for (int phase : {PHYSIC_PHASE_COLLISION, PHYSIC_PHASE_SLEEP, PHYSIC_PHASE_TIME}) {
		SCOPED_TRACE(phase);
		// the collision and time passes' list t is a part of block t mod 3
		std::vector<int> perThread[3];
		for (const auto& [p, t, item] : posted)
			if (p == phase) {
				ASSERT_LT(t, phase == PHYSIC_PHASE_SLEEP ? 3 : 3 * PHYSIC_PASS_PARTS);
				perThread[t % 3].push_back(item);
			}
		for (auto& l : perThread) std::sort(l.begin(), l.end());
		EXPECT_EQ(perThread[0], (std::vector<int>{0, 1, 2}));
		EXPECT_EQ(perThread[1], (std::vector<int>{3, 4, 5}));
		EXPECT_EQ(perThread[2], (std::vector<int>{6, 7, 8}));
	}
	// the collision pass posts in the order of the bodies by height, each thread's list a part of that order
	std::vector<int> collision;
	for (const auto& [p, t, item] : posted)
		if (p == PHYSIC_PHASE_COLLISION) collision.push_back(item);
	ASSERT_EQ(collision.size(), 9u);
	for (int u = 0; u < 9; u++) EXPECT_EQ(collision[static_cast<size_t>(u)], s.w->order[u].index);
	// each block's bodies in parts of their own, part h of block b list b + 3 h: one body a part here
	for (int phase : {PHYSIC_PHASE_COLLISION, PHYSIC_PHASE_TIME}) {
		int listOf[9] = {};
		for (const auto& [p, t, item] : posted)
			if (p == phase) listOf[item] = t;
		const int expected[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
		for (int i = 0; i < 9; i++) EXPECT_EQ(listOf[i], expected[i]) << "phase " << phase << ", body " << i;
	}
}

TEST(PhysicThreads, EveryCollisionAndTimePostGoesToThePartOfItsBlockWhateverTheCounts) {
	// A body's part is its share of the count * parts equal shares, which lies in the body's block: Post and
	// PassListOf give list block + count * part for uneven splits, more lists than bodies, and after either count
	// changes, and one part a block where the lists would pass the block's 32.
	Settings keep;
	auto w = std::make_unique<CPhysic>();
	auto block = std::make_unique<PhysicThread>();
	block->world = w.get();
	posted.clear();
	PhysicPostObserver = Observe;
	struct Case {
		int items, lists, parts;
	};
	const Case cases[] = {{9, 3, 4}, {10, 3, 4}, {1000, 7, 4}, {5, 8, 4}, {1024, 32, 1}, {1000, 2, 4}, {1, 2, 4},
	                      {100, 2, 4}, {10, 3, 4}, {100, 16, 2}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.items << " bodies, " << c.lists << " lists of " << c.parts << " parts");
		w->nObjs = c.items;
		block->count = c.lists;
		block->parts = c.parts;
		posted.clear();
		for (int i = c.items - 1; i >= 0; i--) block->Post(PHYSIC_PHASE_COLLISION, i);
		for (int i = 0; i < c.items; i++) block->Post(PHYSIC_PHASE_TIME, i);
		ASSERT_EQ(posted.size(), static_cast<size_t>(2 * c.items));
		for (const auto& [phase, thread, item] : posted) {
			const int share = PhysicListOf(item, c.items, c.lists * c.parts);
			const int want = share / c.parts + c.lists * (share % c.parts);
			EXPECT_EQ(thread, want) << item;
			EXPECT_EQ(block->PassListOf(item), want) << item;
			EXPECT_EQ(thread % c.lists, PhysicListOf(item, c.items, c.lists)) << item << ": outside its block";
		}
		block->ClearLists();
	}
	w->nObjs = 0;
}

TEST(PhysicThreads, EveryPostGoesToTheListOfItsBlockWhateverTheCounts) {
	// Post keeps a table of each body's list for the world's body count and the block's list count: it must give
	// PhysicListOf's list for uneven splits, more lists than bodies, and after either count changes.
	Settings keep;
	auto w = std::make_unique<CPhysic>();
	auto block = std::make_unique<PhysicThread>();
	block->world = w.get();
	posted.clear();
	PhysicPostObserver = Observe;
	const std::pair<int, int> cases[] = {{9, 3}, {10, 3}, {1000, 7}, {5, 8}, {1024, 32}, {1000, 2}, {1, 2}, {10, 3}};
	for (const auto& [items, lists] : cases) {
		SCOPED_TRACE(testing::Message() << items << " bodies, " << lists << " lists");
		w->nObjs = items;
		block->count = lists;
		posted.clear();
		block->parts = PHYSIC_PASS_PARTS; // the sleep pass is not in parts
		for (int i = items - 1; i >= 0; i--) block->Post(PHYSIC_PHASE_SLEEP, i);
		ASSERT_EQ(posted.size(), static_cast<size_t>(items));
		for (const auto& [phase, thread, item] : posted) EXPECT_EQ(thread, PhysicListOf(item, items, lists)) << item;
		block->ClearLists();
	}
	w->nObjs = 0;
}

TEST(PhysicThreads, SlotQueriesReportIdleAndPostedThreads) {
	auto w = std::make_unique<CPhysic>();
	auto block = std::make_unique<PhysicThread>();
	w->nThreads = 4;
	block->world = w.get();
	bool (PhysicThread::*busy[])()
	    const = {&PhysicThread::ph_busy, &PhysicThread::ph2_busy, &PhysicThread::ph3_busy, &PhysicThread::ph4_busy};
	int (PhysicThread::*full[])()
	    const = {&PhysicThread::ph_full, &PhysicThread::ph2_full, &PhysicThread::ph3_full, &PhysicThread::ph4_full};
	for (int p = 0; p < PHYSIC_PHASES; p++) {
		SCOPED_TRACE(p);
		for (int t = 0; t < PHYSIC_MAX_THREADS; t++) block->slots[p][t] = PHYSIC_SLOT_IDLE;
		EXPECT_FALSE((block.get()->*busy[p])());
		EXPECT_EQ((block.get()->*full[p])(), 0);
		for (int t = 0; t < 4; t++) block->slots[p][t] = PHYSIC_SLOT_POSTED;
		EXPECT_TRUE((block.get()->*busy[p])());
		EXPECT_EQ((block.get()->*full[p])(), -1);
		block->slots[p][2] = PHYSIC_SLOT_IDLE;
		EXPECT_EQ((block.get()->*full[p])(), 2);
		// threads beyond nThreads are not scanned
		for (int t = 0; t < 4; t++) block->slots[p][t] = PHYSIC_SLOT_IDLE;
		block->slots[p][4] = PHYSIC_SLOT_POSTED;
		EXPECT_FALSE((block.get()->*busy[p])());
	}
}

TEST(PhysicThreads, APhaseWithoutItemsReturnsAndLeavesTheSlotsIdle) {
	auto w = std::make_unique<CPhysic>();
	auto block = std::make_unique<PhysicThread>();
	w->nThreads = 2;
	ASSERT_TRUE(block->InitThreads(w.get()));
	block->ClearLists();
	block->go = 1;
	for (int p = PHYSIC_PHASE_COLLISION; p <= PHYSIC_PHASE_JOINTS; p++) block->RunPhase(p);
	EXPECT_EQ(block->ph_full(), 0);
	EXPECT_FALSE(block->ph4_busy());
	block->KillThreads();
	EXPECT_FALSE(block->started);
}

// [SECTION] One result for every thread count

TEST(PhysicThreads, EveryThreadCountLeavesTheBodiesAndEventsOfTheSerialStep) {
	Settings keep;
	const StepRun serial = RunScene(300, SCENE_STEPS, false, 0);
	ASSERT_GT(serial.eventTotal, 300u); // the scene does collide
	struct Case {
		bool toggle;
		int threads;
	};
	for (const Case c : {Case{true, 1}, Case{true, 2}, Case{true, 3}, Case{true, 8}}) {
		SCOPED_TRACE(c.threads);
		ExpectSameRun(serial, RunScene(300, SCENE_STEPS, c.toggle, c.threads));
	}
}

TEST(PhysicThreads, JointGroupsThatShareABodyStayOnOneThreadOrInline) {
	// Threaded alone: chains 4, 6, 8 and pendulums 15, 17. Chains 0 and 2 share a body with an unthreaded
	// pendulum, pendulums 11 and 13 with an unthreaded chain, 19 with the unthreaded 14: all inline.
	Settings keep;
	posted.clear();
	PhysicPostObserver = Observe;
	RunScene(300, 1, true, 3);
	PhysicPostObserver = nullptr;
	std::vector<int> groups;
	for (const auto& [p, t, item] : posted)
		if (p == PHYSIC_PHASE_JOINTS) {
			EXPECT_EQ(t, item % 3) << "group " << item;
			groups.push_back(item);
		}
	EXPECT_EQ(groups, (std::vector<int>{4, 6, 8, 15, 17})) << "one step of one sub-step";
}

TEST(PhysicThreads, EightThreadsOnASmallSceneRaceOnNothing) {
	// the ThreadSanitizer run of this program reports any race of the passes here
	Settings keep;
	const StepRun serial = RunScene(60, 20, false, 0);
	ExpectSameRun(serial, RunScene(60, 20, true, 8));
	// no worker asked for: the toggle alone changes nothing
	ExpectSameRun(serial, RunScene(60, 20, true, 0));
}

// [SECTION] When the step hands its passes over

namespace {

// A world's costs as the choice sees them: per step, the calling thread's time a sub-step, the workers', the
// sub-steps; the share of the calling thread's time a hand-over would share, and one posted phase a sub-step.
struct ChoiceCosts {
	double (*serial)(int step);
	double (*workers)(int step);
	int (*substeps)(int step);
	double share;
	int phases = 1; // a sub-step
};

struct ChoiceRun {
	std::vector<int> workerSteps, probes, waits; // waits: the steps to the next check after each trial or check
};

// Steps the choice `steps` times: each step runs the way it says, probes when it says, and costs what the case
// says (the time of a step is its cost a sub-step times its sub-steps).
ChoiceRun RunChoice(int steps, const ChoiceCosts& c, CPhysicHandOverChoice* kept = nullptr) {
	CPhysicHandOverChoice fresh;
	CPhysicHandOverChoice& choice = kept ? *kept : fresh;
	ChoiceRun r;
	for (int k = 0; k < steps; k++) {
		CPhysicStepTime t;
		t.onWorkers = choice.Next();
		t.substeps = c.substeps ? c.substeps(k) : 1;
		t.nanoseconds = (t.onWorkers ? c.workers(k) : c.serial(k)) * t.substeps;
		if (choice.Probe()) {
			r.probes.push_back(k);
			t.sharedNanoseconds = c.share * t.nanoseconds;
			t.phases = c.phases * t.substeps;
		}
		if (t.onWorkers) r.workerSteps.push_back(k);
		const bool trying = choice.Trying();
		const int before = choice.Interval();
		choice.Record(t);
		if ((trying && !choice.Trying()) || (!trying && !choice.Trying() && choice.Interval() != before))
			r.waits.push_back(choice.Interval());
	}
	return r;
}

std::vector<int> Range(int from, int to, int by) {
	std::vector<int> v;
	for (int k = from; k < to; k += by) v.push_back(k);
	return v;
}

std::vector<int> Join(std::vector<std::vector<int>> parts) {
	std::vector<int> v;
	for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
	return v;
}

// Sets the process's calibration of the hand-over's cost while it lives.
struct PhaseCost {
	double keep = CPhysicHandOverChoice::ProcessPhaseCost();
	explicit PhaseCost(double ns) { CPhysicHandOverChoice::SetProcessPhaseCost(ns); }
	~PhaseCost() { CPhysicHandOverChoice::SetProcessPhaseCost(keep); }
};

double Flat(int) {
	return 100.0;
}

} // namespace

TEST(PhysicThreads, TheChoiceTriesTheWorkersOnlyWhereTheyCanPayAndKeepsTheFaster) {
	// Worked by hand, 2 lanes, one phase a sub-step, the process's hand-over cost 10 a phase: a cold step, a
	// probe, then the check at step 1 (a wait of n: the next check n steps later, on the probe before it). The
	// estimate is serial - shared / 2 + cost; a trial runs the other way at its positions 0, 3, 4 and 7; a handed
	// step above 1.5 times the probe's serial one ends the trial as a clear loss; waits: 4 times longer after a
	// clear loss or a closed estimate (at most 1,024), twice (at most 128) after a close trial, 8 after a switch;
	// a drift by 2 times of the chosen way's cost a sub-step, no sooner than 32 steps after the last check,
	// brings the next probe and check at once.
	struct Case {
		const char* name;
		ChoiceCosts costs;
		int steps;
		std::vector<int> workerSteps, probes, waits;
	};
	// clang-format off
	const Case cases[] = {
	    {"workers twice as slow: the first handed step ends each trial",
	     {Flat, [](int) { return 200.0; }, nullptr, 0.9}, 200,
	     {2, 11, 44, 173}, {1, 10, 43, 172}, {8, 32, 128, 512}},
	    {"workers twice as fast: switched, then the calling thread is tried now and then",
	     {Flat, [](int) { return 50.0; }, nullptr, 0.9}, 200,
	     Join({{2, 5, 6, 9}, Range(10, 18, 1), {19, 20, 23, 24}, Range(26, 58, 1), {59, 60, 63, 64},
	           Range(66, 194, 1), {195, 196, 199}}),
	     {1, 3, 4, 7, 8, 18, 21, 22, 25, 58, 61, 62, 65, 194, 197, 198}, {8, 32, 128}},
	    {"little to share: the estimate keeps the workers out, up to 1,024 steps between checks",
	     {Flat, [](int) { return 50.0; }, nullptr, 0.1}, 3000,
	     {}, {1, 9, 41, 169, 681, 1705, 2729}, {8, 32, 128, 512, 1024}},
	    {"workers a little slower: one close trial, then the calibrated estimate keeps them out",
	     {Flat, [](int) { return 110.0; }, nullptr, 0.9}, 400,
	     {2, 5, 6, 9}, {1, 3, 4, 7, 8, 13, 29, 93, 349}, {4, 16, 64, 256, 1024}},
	    {"workers a little faster: close trials of the calling thread, at most 128 steps apart",
	     {Flat, [](int) { return 92.0; }, nullptr, 0.9}, 600,
	     Join({{2, 5, 6, 9}, Range(10, 18, 1), {19, 20, 23, 24}, Range(26, 42, 1), {43, 44, 47, 48},
	           Range(50, 82, 1), {83, 84, 87, 88}, Range(90, 154, 1), {155, 156, 159, 160}, Range(162, 290, 1),
	           {291, 292, 295, 296}, Range(298, 426, 1), {427, 428, 431, 432}, Range(434, 562, 1),
	           {563, 564, 567, 568}, Range(570, 600, 1)}),
	     {1, 3, 4, 7, 8, 18, 21, 22, 25, 42, 45, 46, 49, 82, 85, 86, 89, 154, 157, 158, 161, 290, 293, 294, 297,
	      426, 429, 430, 433, 562, 565, 566, 569},
	     {8, 16, 32, 64, 128, 128, 128, 128}},
	    {"one fast step of the calling thread in a trial is not its cost",
	     {[](int k) { return k == 3 ? 10.0 : 100.0; }, [](int) { return 90.0; }, nullptr, 0.9}, 12,
	     {2, 5, 6, 9, 10, 11}, {1, 3, 4, 7, 8}, {8}},
	    {"a cost that alternates step by step falls on both ways alike",
	     {[](int k) { return k % 2 ? 90.0 : 110.0; }, [](int k) { return k % 2 ? 72.0 : 88.0; }, nullptr, 0.9}, 12,
	     {2, 5, 6, 9, 10, 11}, {1, 3, 4, 7, 8}, {8}},
	    {"sub-steps that alternate 30 and 10 at one cost a sub-step bring no drift",
	     {Flat, [](int) { return 50.0; }, [](int k) { return k % 2 ? 10 : 30; }, 0.1}, 200,
	     {}, {1, 9, 41, 169}, {8, 32, 128, 512}},
	    {"the calling thread's cost triples: the next check comes 32 steps after the last",
	     {[](int k) { return k < 50 ? 100.0 : 300.0; }, [](int) { return 50.0; }, nullptr, 0.1}, 700,
	     {}, {1, 9, 41, 74, 586}, {8, 32, 128, 512, 1024}},
	    {"the calling thread's cost falls to a third: the same",
	     {[](int k) { return k < 50 ? 100.0 : 30.0; }, [](int) { return 50.0; }, nullptr, 0.1}, 700,
	     {}, {1, 9, 41, 74, 586}, {8, 32, 128, 512, 1024}},
	};
	// clang-format on
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		PhaseCost cost(10.0);
		const ChoiceRun r = RunChoice(c.steps, c.costs);
		EXPECT_EQ(r.workerSteps, c.workerSteps);
		EXPECT_EQ(r.probes, c.probes);
		EXPECT_EQ(r.waits, c.waits);
	}
}

TEST(PhysicThreads, TheChoiceCalibratesTheHandOversCostForItsWorld) {
	PhaseCost keep(10.0);
	// a trial of workers at 1.4 times the serial step: 140 - (100 - 90 / 2) a phase, which keeps the workers
	// out at the next check (100 - 45 + 85 is above 95)
	const ChoiceCosts slow{Flat, [](int) { return 140.0; }, nullptr, 0.9};
	CPhysicHandOverChoice world;
	EXPECT_EQ(RunChoice(40, slow, &world).workerSteps, (std::vector<int>{2, 5, 6, 9}));
	EXPECT_DOUBLE_EQ(world.PhaseCost(), 85.0);
	EXPECT_DOUBLE_EQ(world.Estimate(), 140.0);
	// a step above 1.5 times the serial one ends the trial and calibrates nothing
	CPhysicHandOverChoice hitched;
	const ChoiceCosts slower{Flat, [](int) { return 151.0; }, nullptr, 0.9};
	EXPECT_EQ(RunChoice(3, slower, &hitched).workerSteps, std::vector<int>{2});
	EXPECT_FALSE(hitched.Trying());
	EXPECT_DOUBLE_EQ(hitched.PhaseCost(), 10.0);
	// the calibration is the world's: a world made afterwards starts from the prior, and tries faster workers
	EXPECT_DOUBLE_EQ(CPhysicHandOverChoice::ProcessPhaseCost(), 10.0);
	const ChoiceCosts fast{Flat, [](int) { return 50.0; }, nullptr, 0.9};
	EXPECT_EQ(RunChoice(3, fast).workerSteps, std::vector<int>{2});
	// workers faster than the estimate calibrate a cost of nothing
	CPhysicHandOverChoice quick;
	RunChoice(10, fast, &quick);
	EXPECT_DOUBLE_EQ(quick.PhaseCost(), 0.0);
	// more lanes share more: with a share of 0.3, 3 lanes bring the estimate below 0.95 of the serial step
	// (100 - 30 * 2 / 3 + 10 = 90), 2 lanes do not (100 - 15 + 10 = 95)
	const ChoiceCosts some{Flat, [](int) { return 50.0; }, nullptr, 0.3};
	CPhysicHandOverChoice three;
	three.lanes = 3;
	EXPECT_EQ(RunChoice(3, some, &three).workerSteps, std::vector<int>{2});
	EXPECT_EQ(RunChoice(3, some).workerSteps, std::vector<int>{});
	// a prior above what the step could save keeps the workers out from the start
	CPhysicHandOverChoice::SetProcessPhaseCost(50.0);
	EXPECT_EQ(RunChoice(3, fast).workerSteps, std::vector<int>{});
	// the cost is a phase's: 5 phases a sub-step at 10 each outweigh a saving of 45 (100 - 45 + 50), 3 do not
	CPhysicHandOverChoice::SetProcessPhaseCost(10.0);
	ChoiceCosts phases = fast;
	phases.phases = 5;
	EXPECT_EQ(RunChoice(3, phases).workerSteps, std::vector<int>{});
	phases.phases = 3;
	EXPECT_EQ(RunChoice(3, phases).workerSteps, std::vector<int>{2});
	// and calibrated a phase: workers at 140 with 3 phases a sub-step cost (140 - 55) / 3 a phase
	const ChoiceCosts slowPhases{Flat, [](int) { return 140.0; }, nullptr, 0.9, 3};
	CPhysicHandOverChoice per;
	RunChoice(10, slowPhases, &per);
	EXPECT_DOUBLE_EQ(per.PhaseCost(), 85.0 / 3);
}

TEST(PhysicThreads, TheStepRunsTheWayItsChoiceTakesAndOneListNeverHandsOver) {
	// The step clock by the case's costs; every part a probe times takes as long as the whole step (so all of it
	// is shared), and a hand-over costs nothing over its saving until a trial says otherwise.
	Settings keep;
	PhaseCost cost(0.0);
	PhysicThreadAlwaysHandOver = false;
	PhysicPassClock = [] {
		static long long t = 0;
		return t += 1000000;
	};
	struct Case {
		int threads, processors;
		double (*cost)(int step, bool onWorkers);
		std::vector<int> handed;
	};
	// the calling thread's cost falls below the workers' at step 20: the world switches to them and back, and
	// the calibrated cost keeps it there; workers twice as slow: one handed step a trial; more lists than
	// processors: the lists run one after another, so the estimate sees no saving
	// clang-format off
	const Case cases[] = {
	    {2, 2, [](int k, bool w) { return w ? 50.0 : k < 20 ? 100.0 : 20.0; },
	     Join({{2, 5, 6, 9}, Range(10, 18, 1), {19, 20, 23, 24}})},
	    {3, 2, [](int, bool w) { return w ? 200.0 : 100.0; }, {2, 11}},
	    {3, 1, [](int, bool w) { return w ? 50.0 : 100.0; }, {}},
	    {1, 2, [](int, bool w) { return w ? 1.0 : 100.0; }, {}}};
	// clang-format on
	const StepRun serial = RunScene(60, 40, false, 0);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.threads * 10 + c.processors);
		CPhysicHandOverChoice::SetProcessPhaseCost(0.0);
		PhysicMultithreadToggle = true;
		static int processors;
		processors = c.processors;
		PhysicProcessorCount = [] { return processors; };
		Scene s(60);
		s.w->nThreads = c.threads;
		FakeClock::Install(s.w.get(), c.cost);
		StepRun r;
		std::vector<int> handed;
		for (int k = 0; k < 40; k++) {
			s.Steps(1);
			r.events.push_back(s.Events());
			if (s.w->handedOver) handed.push_back(k);
		}
		r.states = States(s);
		PhysicStepClock = keep.keepClock;
		EXPECT_EQ(handed, c.handed);
		EXPECT_EQ(FakeClock::step, c.threads > 1 ? 40 : 0) << "steps timed";
		EXPECT_EQ(s.w->workers != nullptr, !c.handed.empty()) << "no worker block for a world that stays inline";
		ExpectSameRun(serial, r);
	}
}

TEST(PhysicThreads, OnePerProcessorIsOnePerProcessorThisProcessMayRunOn) {
	Settings keep;
	PhysicMultithreadToggle = true;
	const int all = AllowedByProc();
	ASSERT_GE(all, 2) << "the test holds itself to 2 of the processors it may run on";
	struct Case {
		int held; // processors the test holds itself to, 0 for all it may run on
		int lists;
	};
	const Case cases[] = {{2, 2}, {1, 1}, {0, all < PHYSIC_MAX_THREADS ? all : PHYSIC_MAX_THREADS}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.held);
		Affinity hold(c.held);
		ASSERT_TRUE(hold.held);
		ASSERT_EQ(AllowedByProc(), c.held ? c.held : all);
		EXPECT_EQ(getNumThreads(), c.held ? c.held : all);
		Scene s(9);
		s.w->nThreads = -1;
		created = 0;
		PhysicThreadCreate = CountingCreate;
		s.Steps(1);
		PhysicThreadCreate = pthread_create;
		EXPECT_EQ(s.w->nThreads, c.lists);
		// list 0 is the calling thread's
		EXPECT_EQ(created, c.lists - 1) << "workers started";
		EXPECT_EQ(s.w->handedOver, c.lists > 1);
	}
}

// Another numbering deals the bodies to other threads, and the partners of a body to other lists than its own.
TEST(PhysicThreads, ARenumberedSceneOnThreadsMovesAsBuiltOnOne) {
	Settings keep;
	PhysicMultithreadToggle = true;
#if defined(__SANITIZE_THREAD__)
	constexpr int FRAMES = 8; // every hand-over costs far more under ThreadSanitizer
#else
	constexpr int FRAMES = 20;
#endif
	for (numbering::SceneSpec s : numbering::Scenes()) {
		s.frames = s.frames < FRAMES ? s.frames : FRAMES;
		s.removeAt = s.removeAt < FRAMES / 2 ? s.removeAt : FRAMES / 2;
		const numbering::Trace serial = numbering::Simulate(s, numbering::AS_BUILT);
		for (const numbering::Numbering& n :
		     {numbering::AS_BUILT, numbering::NUMBERINGS[0], numbering::NUMBERINGS[1], numbering::NUMBERINGS[4]}) {
			SCOPED_TRACE(std::string(s.name) + ", " + n.name);
			EXPECT_EQ(numbering::Difference(s, serial, numbering::Simulate(s, n, 3)), "");
		}
	}
}

TEST(PhysicThreads, TheBenchmarkScenesGiveTheSerialBodiesAndEvents) {
	// bench_step_threads times these worlds (and compares them so over 5 s and more); shortened here, the pile up
	// to its first contacts with the floor (its cubes meet one another in the other tests' heaps)
	Settings keep;
	PhysicMultithreadToggle = true;
	auto run = [](const threadscene::Case& c, int threads, int steps) {
		threadscene::Scene s(c.kind, c.count, threads);
		std::vector<unsigned char> out;
		size_t events = 0;
		for (int k = 0; k < steps; k++) {
			s.Step();
			events += static_cast<size_t>(s.w->eventList.nb);
			s.AppendState(out);
		}
		return std::make_pair(out, events);
	};
	for (const threadscene::Case& c : threadscene::CASES) {
		SCOPED_TRACE(std::string(threadscene::Name(c.kind)) + " " + std::to_string(c.count));
		const int steps = c.kind == threadscene::Kind::Pile ? PILE_STEPS : 1;
		const auto serial = run(c, 0, steps);
		if (c.kind == threadscene::Kind::RestingCubes || (c.kind == threadscene::Kind::Pile && PILE_STEPS > 14)) {
			EXPECT_GT(serial.second, 0u) << "the cubes touch the floor";
		}
		const auto handed = run(c, 2, steps);
		ASSERT_EQ(handed.first.size(), serial.first.size());
		EXPECT_TRUE(handed.first == serial.first);
	}
}

TEST(PhysicThreads, TheStepStartAndTheWakeRequestsDoTheirWorkOnEveryThreadCount) {
	// What each body's part of the step start (its impulse, its rows of the two pair matrices) and of the loops
	// (a wake request lasts the sub-step it was raised in) does, whichever thread runs it: the lists of 2 and 3
	// threads each hold some of the bodies.
	Settings keep;
	for (int threads : {0, 2, 3}) {
		SCOPED_TRACE(threads);
		PhysicMultithreadToggle = threads > 0;
		auto world = [&](int method) {
			auto w = std::make_unique<CPhysic>();
			w->SetGravity(0);
			w->SetTimeInterval(0.01f);
			w->SetIterations(1);
			w->setStaticDeterminationMethod(method);
			w->nThreads = threads;
			return w;
		};
		std::vector<std::unique_ptr<CPhysicObject>> bodies;
		auto body = [&](CPhysic* w, bool cube, CVector at) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			if (cube) {
				b->IsACube();
				b->InitCube_x(0.5f, Vec(1, 0, 0));
				b->InitCube_y(0.5f, Vec(0, 1, 0));
				b->InitCube_z(0.5f, Vec(0, 0, 1));
				b->InitRadius(std::sqrt(0.75f));
			} else {
				b->IsASphere();
				b->InitRadius(0.5f);
			}
			b->SetMass(2);
			b->Pos = at;
			w->NewObject(b);
			return b;
		};
		{
			SCOPED_TRACE("an impulse becomes velocity and spin in the step it is given, once");
			auto w = world(-1);
			std::vector<CPhysicObject*> balls;
			for (int k = 0; k < 6; k++) balls.push_back(body(w.get(), false, Vec(10.0f * static_cast<float>(k), 0, 0)));
			w->Init();
			for (int k = 0; k < 6; k++) {
				CPhysicObject* b = balls[static_cast<size_t>(k)];
				b->Countdown = 1 << 20;
				b->Impulse = Vec(static_cast<float>(k + 1), 0, 0);
				b->ImpulsePoint = b->Pos + Vec(0, 0.5f, 0);
			}
			for (int step = 0; step < 2; step++) {
				w->CalculateScene();
				for (int k = 0; k < 6; k++) {
					SCOPED_TRACE(k);
					const CPhysicObject* b = balls[static_cast<size_t>(k)];
					// v = I / m; w = (r x I) / (2/5 m r^2), r = (0, 0.5, 0)
					const float i = static_cast<float>(k + 1);
					EXPECT_NEAR(b->V.x, i / 2, 1e-4f);
					EXPECT_NEAR(b->W.z, -0.5f * i / 0.2f, 1e-3f);
				}
			}
		}
		{
			SCOPED_TRACE("the pair marks of a step are those of its own pairs");
			auto w = world(-1);
			std::vector<CPhysicObject*> cubes;
			// pairs (0, 1), (2, 3), (4, 5): each close enough for the broad phase, 0.2 apart
			for (int k = 0; k < 6; k++)
				cubes.push_back(body(w.get(), true,
				                     Vec(10.0f * static_cast<float>(k / 2) + 1.2f * static_cast<float>(k % 2), 0, 0)));
			w->Init();
			for (CPhysicObject* b : cubes) b->Countdown = 1 << 20;
			w->CalculateScene();
			for (int k = 0; k < 6; k += 2) {
				SCOPED_TRACE(k);
				EXPECT_EQ(w->TestBit(k + PHYSIC_MAX_BODIES * (k + 1)), 1);
				EXPECT_EQ(w->TestBitC(k + PHYSIC_MAX_BODIES * (k + 1)), PHYSIC_SETTLED_APART);
			}
			for (int k = 1; k < 6; k += 2) cubes[static_cast<size_t>(k)]->Pos.y += 100;
			w->CalculateScene();
			for (int k = 0; k < 6; k += 2) {
				SCOPED_TRACE(k);
				EXPECT_EQ(w->TestBit(k + PHYSIC_MAX_BODIES * (k + 1)), 0);
				EXPECT_EQ(w->TestBitC(k + PHYSIC_MAX_BODIES * (k + 1)), 0);
				EXPECT_EQ(w->TestBit(k + PHYSIC_MAX_BODIES * k), 1); // each body is its own pair
			}
		}
		{
			SCOPED_TRACE("a body woken by a partner sleeps again once it is still, its countdown run");
			auto w = world(2);
			std::vector<CPhysicObject*> b;
			for (int k = 0; k < 3; k++) {
				b.push_back(body(w.get(), false, Vec(20.0f * static_cast<float>(k), 0, 0)));
				b.push_back(body(w.get(), false, Vec(20.0f * static_cast<float>(k) + 0.95f, 0, 0)));
			}
			w->Init();
			for (int k = 0; k < 6; k += 2) {
				b[static_cast<size_t>(k)]->V = Vec(0.5f, 0, 0);
				b[static_cast<size_t>(k)]->Countdown = 100;
				b[static_cast<size_t>(k) + 1]->Asleep = 1;
			}
			w->CalculateScene();
			for (int k = 0; k < 6; k += 2) {
				CPhysicObject* mover = b[static_cast<size_t>(k)];
				CPhysicObject* woken = b[static_cast<size_t>(k) + 1];
				EXPECT_EQ(woken->Asleep, 0) << k;
				// the mover leaves and the woken body is stilled (the contact's answer too): nothing asks it to
				// wake any more
				mover->Pos.y += 100;
				mover->V = Vec(0, 0, 0);
				woken->V = woken->W = woken->Force = woken->Torque = Vec(0, 0, 0);
			}
			for (int step = 0; step < 8; step++) w->CalculateScene();
			for (int k = 1; k < 6; k += 2) EXPECT_EQ(b[static_cast<size_t>(k)]->Asleep, 1) << k;
		}
	}
}

TEST(PhysicThreads, ALoopListIsFinishedByTheThreadsDoneWithTheirOwnEachBodyOnce) {
	// A loop list's owner takes chunks from its front, a thread done with its own list from the back. Whether the
	// owner stalls after its claim (a thread that lost its processor) or both run at once, every body's part runs
	// once, and the owner releases the slot only when every chunk is done.
	Settings keep;
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(0.01f);
	w->SetIterations(1);
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	constexpr int N = 100; // several chunks a list
	for (int k = 0; k < N; k++) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		bodies.back()->IsASphere();
		bodies.back()->InitRadius(0.5f);
		bodies.back()->SetMass(1);
		bodies.back()->Pos = Vec(3.0f * static_cast<float>(k), static_cast<float>(k), 0);
		w->NewObject(bodies.back().get());
	}
	w->Init();
	w->dt = 0.01f;
	auto block = std::make_unique<PhysicThread>();
	block->world = w.get();
	block->count = 2; // no workers: the test's threads are the owner and the helper
	block->DealLoops(N);
	ASSERT_GT(block->counts[PHYSIC_PHASE_LOOP - 1][1].load(), 2 * PHYSIC_LOOP_CHUNK);
	block->loopKind = PHYSIC_LOOP_START; // adds each body's impulse to its force: twice would show
	for (bool stalled : {true, false}) {
		SCOPED_TRACE(stalled ? "the owner stalls" : "owner and helper at once");
		for (int k = 0; k < N; k++) {
			bodies[static_cast<size_t>(k)]->Impulse = Vec(1, 0, 0);
			bodies[static_cast<size_t>(k)]->Force = Vec(0, 0, 0);
			w->order[k].index = -1;
		}
		block->OpenLoops();
		block->slots[PHYSIC_PHASE_LOOP - 1][1] = PHYSIC_SLOT_CLAIMED; // its owner has it
		std::atomic<bool> go{!stalled};
		std::thread helper([&] {
			while (!go) std::this_thread::yield();
			EXPECT_TRUE(block->HelpLoops());
		});
		if (stalled) {
			go = true;
			helper.join();
			EXPECT_EQ(block->cursors[1].left.load(), 0) << "the helper ran the whole list";
			EXPECT_EQ(block->slots[PHYSIC_PHASE_LOOP - 1][1].load(), PHYSIC_SLOT_CLAIMED) << "a helper never frees";
		}
		block->RunList(PHYSIC_PHASE_LOOP, 1);
		EXPECT_EQ(block->slots[PHYSIC_PHASE_LOOP - 1][1].load(), PHYSIC_SLOT_IDLE);
		EXPECT_EQ(block->cursors[1].left.load(), 0);
		if (!stalled) helper.join();
		// List 0 went to the helper too, all of it: nobody owned it.
		EXPECT_EQ(block->cursors[0].left.load(), 0);
		for (int k = 0; k < N; k++) {
			SCOPED_TRACE(k);
			EXPECT_EQ(w->order[k].index, k);
			EXPECT_EQ(bodies[static_cast<size_t>(k)]->Force.x, 1.0f / 0.01f); // once, not twice
		}
	}
}

// [SECTION] Failures and leaks

TEST(PhysicThreads, AFailedStartJoinsTheStartedThreadsAndStepsInline) {
	Settings keep;
	auto since = [](std::chrono::steady_clock::time_point t0) {
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	};
	const auto s0 = std::chrono::steady_clock::now();
	const StepRun serial = RunScene(20, 3, false, 0);
	const double serialSeconds = since(s0);
	const int before = ThreadsAtRest();
	failAt = 3;
	created = 0;
	PhysicThreadCreate = FailingCreate;
	const auto t0 = std::chrono::steady_clock::now();
	const StepRun failed = RunScene(20, 3, true, 8);
	// nobody waits for the thread that never started: the failed run costs about what the serial one does, on a
	// loaded machine as on an idle one (a wait on a timeout would cost seconds per step)
	EXPECT_LT(since(t0), 10.0 * serialSeconds + 0.5);
	EXPECT_EQ(created, 3 * 3); // every step tries again, and stops at the failing thread
	ExpectSameRun(serial, failed);
	EXPECT_EQ(ThreadsSettledAt(before), before);
}

TEST(PhysicThreads, WorkersStartOncePerCountAndEndWithTheCountTheToggleOrTheWorld) {
	// Each row changes the world (or the toggle), then steps it: the workers that run afterwards, and those the
	// row's steps started; the process's threads are the test's own plus the running workers. A row that lets
	// the step choose takes one step, the first of a choice made anew, which runs on the calling thread.
	Settings keep;
	PhysicMultithreadToggle = true;
	const int before = ThreadsAtRest();
	ASSERT_GT(before, 0);
	auto s = std::make_unique<Scene>(30);
	struct Row {
		const char* what;
		int threads;  // the world's nThreads for the row
		bool toggle;  // PhysicMultithreadToggle for the row
		bool choose;  // the step chooses (one step) instead of always handing over (five)
		bool free;    // CPhysic::Free instead of the steps (the bodies go)
		int running;  // workers afterwards
		int started;  // by the row's steps
	};
	// clang-format off
	const Row rows[] = {
	    {"8 lists", 8, true, false, false, 7, 7},
	    {"the same count again", 8, true, false, false, 7, 0},
	    {"3 lists", 3, true, false, false, 2, 2},
	    {"toggle off", 3, false, false, false, 0, 0},
	    {"toggle on again", 3, true, false, false, 2, 2},
	    {"4 lists, the step on the calling thread", 4, true, true, false, 0, 0},
	    {"4 lists handed over", 4, true, false, false, 3, 3},
	    {"one list", 1, true, false, false, 0, 0},
	    {"2 lists", 2, true, false, false, 1, 1},
	    {"none asked for", 0, true, false, false, 0, 0},
	    {"2 lists again", 2, true, false, false, 1, 1},
	    {"the world freed", 2, true, false, true, 0, 0},
	};
	// clang-format on
	for (const Row& r : rows) {
		SCOPED_TRACE(r.what);
		PhysicMultithreadToggle = r.toggle;
		PhysicThreadAlwaysHandOver = !r.choose;
		s->w->nThreads = r.threads;
		created = 0;
		PhysicThreadCreate = CountingCreate;
		if (r.free) {
			s->w->Free();
			s->w->SetTimeInterval(1.0f / 60);
			s->w->SetIterations(2);
			s->w->nThreads = r.threads;
		}
		for (int k = 0; k < (r.free ? 0 : r.choose ? 1 : 5); k++) s->Steps(1);
		PhysicThreadCreate = pthread_create;
		EXPECT_EQ(created, r.started) << "workers started";
		EXPECT_EQ(ThreadsSettledAt(before + r.running), before + r.running);
	}
	// a world that goes takes its workers with it
	PhysicThreadAlwaysHandOver = true;
	s->w->nThreads = 4;
	s->Steps(1);
	EXPECT_EQ(ThreadsSettledAt(before + 3), before + 3);
	s.reset();
	EXPECT_EQ(ThreadsSettledAt(before), before);
}

TEST(PhysicThreads, AStepWithoutSubStepsSaysItHandedNothingOver) {
	Settings keep;
	PhysicMultithreadToggle = true;
	Scene s(30);
	s.w->nThreads = 2;
	s.Steps(1);
	ASSERT_TRUE(s.w->handedOver);
	const std::vector<BodyState> before = States(s);
	s.w->iterations = 0;
	s.Steps(1);
	EXPECT_FALSE(s.w->handedOver) << "a step that ran nothing still reports the hand-over of the step before";
	const std::vector<BodyState> after = States(s);
	ASSERT_EQ(after.size(), before.size());
	EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(BodyState)), 0);
}
