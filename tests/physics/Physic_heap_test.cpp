// A running world's step takes nothing from the heap: over many steps of the benchmark scenes and of worlds with
// joint groups, after their settling and a few steps more, no allocation on the calling thread or on the workers
// (the counting operator new of the program, which counts every thread's); nor from the first step that a world
// settled on the calling thread hands over.
#include <gtest/gtest.h>

#include <string>

#include "../base/CountingNew.h"
#include "physics/Physic.h"
#include "physics/PhysicThread.h"
#include "AllShapesScene.h"
#include "JointScenes.h"
#include "ThreadScenes.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int COUNTED_STEPS = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int COUNTED_STEPS = 20;
#else
constexpr int COUNTED_STEPS = 60; // a second of the world
#endif
// After the settling: the first steps of a world fill its lists and stores, and a world that chooses its way
// probes and tries the workers within them.
constexpr int WARM_STEPS = 12;
// Steps after which the joint worlds have met every list and store size they meet later (counted by hand over
// 1,500 steps, serial and on 2 lists: the last allocation of the all-shapes scene is at step 192, of the rig at 71).
constexpr int ALL_SHAPES_SETTLE = 200;
constexpr int RIG_SETTLE = 80;

struct Way {
	const char* name;
	int threads;
	bool always; // every step handed over, else the world's choice
	int warm;    // steps before the count
};
// The first hand-over follows the serial steps at once: the world filled list 0 alone, and its first steps on 2
// lists (4 parts each) spread the same contacts, events and face queries over lists that never held any, each of
// which must already have the room list 0 needed.
const Way WAYS[] = {{"serial", 0, false, WARM_STEPS},
                    {"handed over to 2 lists from the first step", 2, true, 0},
                    {"2 lists, by choice", 2, false, WARM_STEPS}};

// Runs a settled world each way in turn (see WAYS) and counts the allocations of its counted steps. step(k) takes
// the world's k-th step from here on.
template <class Step> void CountEachWay(CPhysic* w, Step step, bool touching) {
	int k = 0;
	for (const Way& way : WAYS) {
		SCOPED_TRACE(way.name);
		PhysicThreadAlwaysHandOver = way.always;
		w->nThreads = way.threads;
		// a host that lets the world choose starts the workers as it makes the world, not at a trial
		if (way.threads > 1) {
			ASSERT_TRUE(w->StartWorkers());
		}
		for (int s = 0; s < way.warm; s++) step(k++);
		int handed = 0;
		size_t events = 0;
		countingnew::Arm();
		for (int s = 0; s < COUNTED_STEPS; s++) {
			step(k++);
			handed += w->handedOver ? 1 : 0;
			events += static_cast<size_t>(w->eventList.nb);
		}
		EXPECT_EQ(countingnew::Disarm(), 0) << "allocations in " << COUNTED_STEPS << " steps";
		if (way.always) {
			EXPECT_EQ(handed, way.threads > 1 ? COUNTED_STEPS : 0);
		}
		if (touching) {
			EXPECT_GT(events, 0u) << "the bodies touch";
		}
	}
}

TEST(PhysicHeap, ARunningWorldsStepAllocatesNothingOnAnyThread) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicMultithreadToggle = true;
	for (const threadscene::Case& c : threadscene::CASES) {
		SCOPED_TRACE(std::string(threadscene::Name(c.kind)) + " " + std::to_string(c.count));
		// settled once, then run each way in turn
		threadscene::Scene s(c.kind, c.count, 0);
		for (int k = 0; k < threadscene::SettleSteps(c.kind); k++) s.Step();
		CountEachWay(
		    s.w.get(), [&](int) { s.Step(); },
		    c.kind == threadscene::Kind::Pile || c.kind == threadscene::Kind::RestingCubes);
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}

// The joint solve keeps its matrices on every thread it runs on: worlds whose joint groups are solved in every
// sub-step, inline and on the lists, of one size and of many, step without the heap once settled.
TEST(PhysicHeap, ARunningWorldWithJointGroupsAllocatesNothingOnAnyThread) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicMultithreadToggle = true;
	{
		SCOPED_TRACE("all shapes");
		allshapes::AllShapes s;
		ASSERT_TRUE(s.jointed);
		for (int k = 0; k < ALL_SHAPES_SETTLE; k++) s.Step(k);
		CountEachWay(
		    s.w.get(), [&](int at) { s.Step(ALL_SHAPES_SETTLE + at); }, true);
	}
	{
		SCOPED_TRACE("joint rig");
		jointscene::Rig s(0);
		ASSERT_TRUE(s.built);
		for (int k = 0; k < RIG_SETTLE; k++) s.Step();
		CountEachWay(
		    s.w.get(), [&](int) { s.Step(); }, false);
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}

} // namespace
