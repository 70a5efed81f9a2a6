// The step on worker threads: the thread count, the dealing of bodies to threads, the slot queries, one result
// for every thread count (bodies bit for bit, events element for element), a failed start and thread leaks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "physics/PhysicThread.h"
#include "TestVec.h"

namespace {

// Restores the module settings and the seams a test changes. While it lives every threaded step hands its passes
// over, whatever its size, unless the test sets the costs itself.
struct Settings {
	bool toggle = PhysicMultithreadToggle;
	float v = CONSTANT_STATIC_VELOCITY, w = CONSTANT_STATIC_TORQUE;
	float start = PhysicThreadStartWork, handOver = PhysicThreadHandOverWork;
	Settings() { PhysicThreadStartWork = PhysicThreadHandOverWork = 0.0f; }
	~Settings() {
		PhysicMultithreadToggle = toggle;
		PhysicThreadStartWork = start;
		PhysicThreadHandOverWork = handOver;
		CONSTANT_STATIC_VELOCITY = v;
		CONSTANT_STATIC_TORQUE = w;
		PhysicProcessorCount = getNumThreads;
		PhysicThreadCreate = pthread_create;
		PhysicPostObserver = nullptr;
	}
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
	std::vector<float> work; // passWork of every step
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
		r.work.push_back(s.w->passWork);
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
#else
constexpr int SCENE_STEPS = 100; // the bodies meet within the first steps; more only costs CI time
#endif

int failAt = 0, created = 0;
int FailingCreate(pthread_t* h, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
	if (++created % failAt == 0) return 11; // EAGAIN
	return pthread_create(h, a, f, arg);
}

} // namespace

// [SECTION] Thread count and dealing

TEST(PhysicThreads, TheThreadCountComesFromTheProcessorsAndIsCappedAt32) {
	Settings keep;
	struct Case {
		int nThreads, processors, expected;
	};
	const Case cases[] = {{-1, 8, 8}, {-1, 64, 32}, {40, 1, 32}, {3, 64, 3}, {-1, 1, 1}};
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
		block->KillThreads();
		for (int t = 0; t < c.expected; t++) EXPECT_EQ(block->exited[t].load(), 1);
		if (c.expected != 8) continue;
		// the count is kept: a later start asks the processors no more
		processors = 2;
		ASSERT_TRUE(block->InitThreads(w.get()));
		EXPECT_EQ(w->nThreads, 8);
		block->KillThreads();
	}
}

TEST(PhysicThreads, BodiesAreDealtCyclicallyInEveryPerBodyPhase) {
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
		std::vector<int> perThread[3];
		for (const auto& [p, t, item] : posted)
			if (p == phase) perThread[t].push_back(item);
		std::sort(perThread[0].begin(), perThread[0].end());
		std::sort(perThread[1].begin(), perThread[1].end());
		EXPECT_EQ(perThread[0], (std::vector<int>{0, 3, 6}));
		EXPECT_EQ(perThread[1], (std::vector<int>{1, 4, 7}));
	}
	// the collision pass posts in the order of the bodies by height, each thread's list a part of that order
	std::vector<int> collision;
	for (const auto& [p, t, item] : posted)
		if (p == PHYSIC_PHASE_COLLISION) collision.push_back(item);
	ASSERT_EQ(collision.size(), 9u);
	for (int u = 0; u < 9; u++) EXPECT_EQ(collision[static_cast<size_t>(u)], s.w->order[u].index);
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

TEST(PhysicThreads, SmallStepsAndOneWorkerStayOnTheCallingThread) {
	Settings keep;
	struct Case {
		int threads;
		float start, handOver;
		bool handed;
	};
	// the measured costs keep a heap of 60 inline; one worker never takes anything off the calling thread
	const Case cases[] = {{2, keep.start, keep.handOver, false},
	                      {8, keep.start, keep.handOver, false},
	                      {1, 1e-6f, 0.0f, false},
	                      {2, 0.0f, 0.0f, true}};
	const StepRun serial = RunScene(60, 3, false, 0);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.threads * 10 + c.handed);
		PhysicThreadStartWork = c.start;
		PhysicThreadHandOverWork = c.handOver;
		posted.clear();
		PhysicPostObserver = Observe;
		PhysicMultithreadToggle = true;
		Scene s(60);
		s.w->nThreads = c.threads;
		StepRun r;
		for (int k = 0; k < 3; k++) {
			s.Steps(1);
			r.events.push_back(s.Events());
		}
		r.states = States(s);
		PhysicPostObserver = nullptr;
		EXPECT_EQ(!posted.empty(), c.handed) << "work " << s.w->passWork;
		EXPECT_EQ(s.w->workers != nullptr, c.handed) << "no worker block for a step that stays inline";
		ExpectSameRun(serial, r);
	}
}

TEST(PhysicThreads, AWorldThatCrossesTheHandOverSizeKeepsTheSerialResult) {
	// The heap's work changes from step to step (bodies meet, part, fall asleep): with the start cost put at the
	// work of one of its steps, some steps hand over and some stay inline, each by its own work, and the run
	// switches both ways.
	Settings keep;
	const StepRun serial = RunScene(300, SCENE_STEPS, false, 0);
	auto switches = [&](float at, bool rising) {
		int n = 0;
		for (size_t k = 1; k < serial.work.size(); k++)
			n += rising ? serial.work[k - 1] < at && serial.work[k] >= at : serial.work[k - 1] >= at && serial.work[k] < at;
		return n;
	};
	float threshold = -1.0f; // the first step's work that the run crosses both ways
	for (float at : serial.work)
		if (threshold < 0.0f && switches(at, true) > 0 && switches(at, false) > 0) threshold = at;
	ASSERT_GT(threshold, 0.0f) << "the heap's work rises and falls";
	// two workers, one sub-step: handed over when work / 2 >= 2 * start
	PhysicThreadStartWork = threshold / 4.0f;
	PhysicThreadHandOverWork = 0.0f;
	PhysicMultithreadToggle = true;
	Scene s(300);
	s.w->nThreads = 2;
	PhysicPostObserver = Observe;
	StepRun r;
	std::vector<int> handed;
	for (int k = 0; k < SCENE_STEPS; k++) {
		posted.clear();
		s.Steps(1);
		handed.push_back(!posted.empty());
		r.events.push_back(s.Events());
	}
	PhysicPostObserver = nullptr;
	r.states = States(s);
	ExpectSameRun(serial, r);
	for (size_t k = 0; k < handed.size(); k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(handed[k], serial.work[k] >= threshold ? 1 : 0) << "work " << serial.work[k];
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
	const int before = ProcessThreads();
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
	EXPECT_EQ(ProcessThreads(), before);
}

TEST(PhysicThreads, RepeatedStepsLeaveNoThreadBehind) {
	Settings keep;
	PhysicMultithreadToggle = true;
	Scene s(30);
	s.w->nThreads = 8;
	const int before = ProcessThreads();
	ASSERT_GT(before, 0);
	s.Steps(25);
	EXPECT_EQ(ProcessThreads(), before);
	EXPECT_FALSE(s.w->workers->started);
}
