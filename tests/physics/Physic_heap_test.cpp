// A running world's step takes nothing from the heap: over many steps of the benchmark scenes, after their
// settling and a few steps more, no allocation on the calling thread or on the workers (the counting operator
// new of the program, which counts every thread's); nor from the first step that a world settled on the calling
// thread hands over.
#include <gtest/gtest.h>

#include <string>

#include "../base/CountingNew.h"
#include "physics/Physic.h"
#include "physics/PhysicThread.h"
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

TEST(PhysicHeap, ARunningWorldsStepAllocatesNothingOnAnyThread) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicMultithreadToggle = true;
	for (const threadscene::Case& c : threadscene::CASES) {
		// settled once, then run each way in turn
		threadscene::Scene s(c.kind, c.count, 0);
		for (int k = 0; k < threadscene::SettleSteps(c.kind); k++) s.Step();
		for (const Way& way : WAYS) {
			SCOPED_TRACE(std::string(threadscene::Name(c.kind)) + " " + std::to_string(c.count) + ", " + way.name);
			PhysicThreadAlwaysHandOver = way.always;
			s.w->nThreads = way.threads;
			// a host that lets the world choose starts the workers as it makes the world, not at a trial
			if (way.threads > 1) {
				ASSERT_TRUE(s.w->StartWorkers());
			}
			for (int k = 0; k < way.warm; k++) s.Step();
			int handed = 0;
			size_t events = 0;
			countingnew::Arm();
			for (int k = 0; k < COUNTED_STEPS; k++) {
				s.Step();
				handed += s.w->handedOver ? 1 : 0;
				events += static_cast<size_t>(s.w->eventList.nb);
			}
			EXPECT_EQ(countingnew::Disarm(), 0) << "allocations in " << COUNTED_STEPS << " steps";
			if (way.always) {
				EXPECT_EQ(handed, way.threads > 1 ? COUNTED_STEPS : 0);
			}
			if (c.kind == threadscene::Kind::Pile || c.kind == threadscene::Kind::RestingCubes) {
				EXPECT_GT(events, 0u) << "the cubes touch";
			}
		}
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}

} // namespace
