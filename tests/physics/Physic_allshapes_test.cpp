// One scene of every shape the world collides (spheres, cubes, cylinders, box trees, sphere trees, full meshes), a
// static and a moving collision mesh, planes, water, cohesion and particles: with the toggle off and on 2 and 8
// threads the bodies, the particles and the events are bit for bit the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "physics/Particle.h"
#include "physics/Physic.h"
#include "AllShapesScene.h"

namespace {

using allshapes::AllShapes;
using allshapes::FAST;

// Restores the toggle; hands every threaded step over while it lives.
struct Keep {
	bool toggle = PhysicMultithreadToggle, always = PhysicThreadAlwaysHandOver;
	Keep() { PhysicThreadAlwaysHandOver = true; }
	~Keep() {
		PhysicMultithreadToggle = toggle;
		PhysicThreadAlwaysHandOver = always;
	}
};

struct Snapshot {
	std::vector<float> values;
	std::vector<int> events;
	int particleHits = 0; // particles that touched something in the last sub-step
	int meshEvents = 0;   // events against a collision mesh
	int fastEvents = 0;   // the same, of the fast bodies
	bool jointed = false; // both joint groups were accepted
};

void Put(std::vector<float>& v, const CVector& x) {
	v.push_back(x.x);
	v.push_back(x.y);
	v.push_back(x.z);
}

Snapshot RunWorld(int steps, bool toggle, int threads) {
	PhysicMultithreadToggle = toggle;
	AllShapes s;
	s.w->nThreads = threads;
	Snapshot out;
	out.jointed = s.jointed;
	for (int k = 0; k < steps; k++) {
		s.Step(k);
		for (CPhysicEvent* e = s.w->eventList.GetFirst(); e; e = s.w->eventList.GetNext()) {
			out.events.push_back(e->type);
			if (e->type == 3) out.meshEvents++;
			if (e->type == 3 && e->body >= static_cast<int>(FAST)) out.fastEvents++;
			out.events.push_back(e->body);
			out.events.push_back(e->other);
			float both[4] = {e->point.x, e->point.y, e->point.z, e->speed};
			int bits[4];
			std::memcpy(bits, both, sizeof both);
			out.events.insert(out.events.end(), bits, bits + 4);
		}
	}
	for (const auto& b : s.bodies) {
		Put(out.values, b->Pos);
		Put(out.values, b->V);
		Put(out.values, b->W);
		out.values.push_back(b->Q.w);
		out.values.push_back(b->Q.x);
		out.values.push_back(b->Q.y);
		out.values.push_back(b->Q.z);
	}
	out.particleHits = 0;
	for (int i = 0; i < s.w->nParticles; i++) {
		const CPhysicParticle& p = s.w->particles[i];
		out.particleHits += p.hit;
		Put(out.values, p.pos);
		Put(out.values, p.vel);
		out.values.push_back(static_cast<float>(p.hit));
		out.values.push_back(static_cast<float>(p.resting));
	}
	return out;
}

#if defined(__SANITIZE_THREAD__)
constexpr int STEPS = 12; // every handover costs far more under ThreadSanitizer
#else
constexpr int STEPS = 40; // the threads start and join in every step: more steps cost CI time, not coverage
#endif

} // namespace

TEST(PhysicAllShapes, EveryThreadCountGivesTheSameWorldBitForBit) {
	Keep keep;
	const Snapshot serial = RunWorld(STEPS, false, 0);
	ASSERT_FALSE(serial.events.empty()) << "the scene collides";
	ASSERT_TRUE(serial.jointed);
	EXPECT_GT(serial.fastEvents, 0) << "the fast bodies meet the ground mesh";
	// The short run under ThreadSanitizer ends before the bodies reach the collision meshes.
	if (STEPS >= 40) {
		EXPECT_GT(serial.meshEvents, 0) << "bodies meet the collision meshes";
	}
	for (int threads : {2, 8}) {
		SCOPED_TRACE(threads);
		const Snapshot threaded = RunWorld(STEPS, true, threads);
		ASSERT_EQ(serial.values.size(), threaded.values.size());
		EXPECT_EQ(std::memcmp(serial.values.data(), threaded.values.data(), serial.values.size() * sizeof(float)), 0);
		EXPECT_EQ(serial.events, threaded.events);
	}
	for (float v : serial.values) ASSERT_TRUE(std::isfinite(v));
}
