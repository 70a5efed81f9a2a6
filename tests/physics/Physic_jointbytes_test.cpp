// Worlds with joint groups step to the bytes they always stepped to: the digest of every step's bodies and events
// (FNV-1a over 64 bits, step after step) at fixed steps of the joint rig and of the all-shapes scene, serial and
// always handed over to 2 and 3 lists, against the digests the step gave while the joint solve still made its
// matrices anew in every call. A solve that reads what an earlier group or step left in its matrices, or a
// change to what it computes, changes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicThread.h"
#include "AllShapesScene.h"
#include "JointScenes.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int LAST_STEP = 12; // every hand-over costs far more under ThreadSanitizer
#elif defined(__SANITIZE_ADDRESS__)
constexpr int LAST_STEP = 40;
#else
constexpr int LAST_STEP = 120;
#endif

using statebytes::Fnv;

enum class World { Rig, AllShapes };

struct Held {
	World world;
	int step; // the digest after this many steps
	uint64_t digest;
};
// Recorded from the step as it was.
const Held HELD[] = {
    {World::Rig, 1, 0xb7d9c9822e322ecfull},       {World::Rig, 12, 0xef3f6f0b5d393987ull},
    {World::Rig, 40, 0xee202c49be2a268cull},      {World::Rig, 120, 0xd227eac7f4732dcdull},
    {World::AllShapes, 1, 0x6fe5f0953c988a9bull}, {World::AllShapes, 12, 0x402b499fad6866dfull},
    {World::AllShapes, 40, 0x059a229f10bac085ull}, {World::AllShapes, 120, 0xb9f5695271319855ull},
};

struct Way {
	const char* name;
	int threads;
};
const Way WAYS[] = {{"serial", 0}, {"handed over to 2 lists", 2}, {"handed over to 3 lists", 3}};

// Steps the world LAST_STEP times and checks the digests held for it.
template <class Scene> void CheckDigests(World world, Scene& s, const std::vector<CPhysicObject*>& bodies) {
	uint64_t h = 0xcbf29ce484222325ull;
	std::vector<unsigned char> bytes;
	int checked = 0;
	for (int k = 1; k <= LAST_STEP; k++) {
		s.Step(k - 1);
		bytes.clear();
		s.AppendState(bytes);
		h = Fnv(h, bytes);
		for (const Held& held : HELD) {
			if (held.world != world || held.step != k) continue;
			checked++;
			EXPECT_EQ(h, held.digest) << "after step " << k << ": 0x" << std::hex << h;
		}
	}
	EXPECT_GE(checked, 2);
	for (const CPhysicObject* b : bodies) {
		ASSERT_TRUE(std::isfinite(b->Pos.x) && std::isfinite(b->Pos.y) && std::isfinite(b->Pos.z));
	}
}

struct RigSteps : jointscene::Rig {
	using jointscene::Rig::Rig;
	void Step(int) { jointscene::Rig::Step(); }
};

template <class Scene> std::vector<CPhysicObject*> Bodies(Scene& s) {
	std::vector<CPhysicObject*> out;
	for (auto& b : s.bodies) out.push_back(b.get());
	return out;
}

} // namespace

TEST(PhysicJointBytes, TheJointRigStepsToTheBytesItAlwaysHad) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicThreadAlwaysHandOver = true;
	for (const Way& way : WAYS) {
		SCOPED_TRACE(way.name);
		PhysicMultithreadToggle = way.threads > 0;
		RigSteps s(way.threads);
		ASSERT_TRUE(s.built);
		ASSERT_EQ(s.w->nJoints, 8);
		CheckDigests(World::Rig, s, Bodies(s));
		// The fixed spring's system (group 5) has no finite solution in most of its solves, which the step has
		// always refused; every other group is solved in every sub-step.
		for (int g = 0; g < s.w->nJoints; g++)
			if (g != 5) {
				EXPECT_EQ(s.w->joints[g]->refusals, 0) << "group " << g;
			}
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}

TEST(PhysicJointBytes, TheAllShapesSceneStepsToTheBytesItAlwaysHad) {
	const bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	PhysicThreadAlwaysHandOver = true;
	for (const Way& way : WAYS) {
		SCOPED_TRACE(way.name);
		PhysicMultithreadToggle = way.threads > 0;
		allshapes::AllShapes s;
		s.w->nThreads = way.threads;
		ASSERT_TRUE(s.jointed);
		CheckDigests(World::AllShapes, s, Bodies(s));
	}
	PhysicMultithreadToggle = toggle;
	PhysicThreadAlwaysHandOver = always;
}
