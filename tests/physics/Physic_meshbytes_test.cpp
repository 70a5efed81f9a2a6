// Worlds with collision meshes step to the bytes they always stepped to: the digest of every step's bodies and
// events (ThreadScenes' AppendState, FNV-1a over 64 bits, step after step) at fixed steps of the mesh floors,
// serial and always handed over to 2 and 3 lists, against the digests the step gave before its face, event and
// contact lists were kept from query to query and from step to step. A change to what a step computes, or to the
// order in which a face query lists its faces or a pass appends its contacts, changes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicThread.h"
#include "ThreadScenes.h"

namespace {

// The last step checked for a count of bodies: the optimised build steps both counts past the settling; the
// sanitized one the smaller count to the end of the settling and the larger one through its first meetings (the
// address checker costs each step of 96 bodies over a tenth of a second); every hand-over costs far more under
// ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr int COUNTS[] = {36};
constexpr int LastStep(int) { return 40; }
#elif defined(__SANITIZE_ADDRESS__)
constexpr int COUNTS[] = {36, 96};
constexpr int LastStep(int count) { return count > 36 ? 40 : 120; }
#else
constexpr int COUNTS[] = {36, 96};
constexpr int LastStep(int) { return 300; }
#endif

using statebytes::Fnv;

struct Held {
	int count; // bodies of the mesh floors
	int step;  // the digest after this many steps
	uint64_t digest;
};
// Recorded from the step as it was; the settling takes 120 steps.
const Held HELD[] = {
    {36, 1, 0x6ddeada22249b90cull},   {36, 40, 0x8f1f75de90ae576full},  {36, 120, 0x345d12d6a48ec73aull},
    {36, 300, 0xf31cc58c75ced43cull}, {96, 1, 0x24c59919f71c1e78ull},   {96, 40, 0x061615bff3f5a1a4ull},
    {96, 120, 0xb9b6c486878f9c57ull}, {96, 300, 0xabf7045c3098d57bull},
};

struct Way {
	const char* name;
	int threads;
};
const Way WAYS[] = {{"serial", 0}, {"handed over to 2 lists", 2}, {"handed over to 3 lists", 3}};

TEST(PhysicMeshBytes, TheMeshFloorsStepToTheBytesTheyAlwaysHad) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicThreadAlwaysHandOver = true;
	for (int count : COUNTS) {
		for (const Way& way : WAYS) {
			SCOPED_TRACE(std::to_string(count) + " bodies, " + way.name);
			PhysicMultithreadToggle = way.threads > 0;
			threadscene::Scene s(threadscene::Kind::MeshFloors, count, way.threads);
			uint64_t h = 0xcbf29ce484222325ull;
			size_t meshEvents = 0;
			std::vector<unsigned char> bytes;
			int checked = 0;
			for (int k = 1; k <= LastStep(count); k++) {
				s.Step();
				bytes.clear();
				s.AppendState(bytes);
				h = Fnv(h, bytes);
				for (CPhysicEvent* e = s.w->eventList.GetFirst(); e; e = s.w->eventList.GetNext())
					meshEvents += e->type == 3 ? 1 : 0;
				for (const Held& held : HELD) {
					if (held.count != count || held.step != k) continue;
					checked++;
					EXPECT_EQ(h, held.digest) << "after step " << k << ": 0x" << std::hex << h;
				}
			}
			EXPECT_GE(checked, 2);
			EXPECT_GT(meshEvents, 0u) << "the bodies meet the collision meshes";
		}
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}

} // namespace
