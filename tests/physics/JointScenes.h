// The joint rig of the thread tests: eight joint groups of every kind and of different sizes, hanging from world
// points or falling onto a floor, each far from the others (no group touches another), most of them threaded.
// In the groups' order (the serial step's) a larger system follows a smaller one and a smaller a larger, within one
// sub-step; handed over to 2 lists, one list's systems only grow and the other's only shrink. The sleep pass is off, so every group is solved in every sub-step. Made
// without randomness, so every build gives the same world. Test only.
#pragma once

#include <memory>
#include <vector>

#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "StateBytes.h"
#include "TestVec.h"

namespace jointscene {

struct Rig {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	bool built = true; // every joint was accepted

	explicit Rig(int threads) {
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(4);
		w->setStaticDeterminationMethod(-1);
		w->enableEvents();
		w->nThreads = threads;
		w->AddPlan(0, -1, 0, 0, 0.3f, 0.5f); // the floor, y = 0 (y grows downward)
		auto at = [](int group, float x, float y) { return Vec(4.0f * static_cast<float>(group) + x, y, 0.0f); };
		auto accept = [&](CPhysicJoint* j, bool threaded) {
			if (!j) {
				built = false;
				return;
			}
			j->threaded = threaded;
		};
		// 0: a pendulum from a world point (system of order 15)
		{
			CPhysicObject* b = Ball(at(0, 0.6f, -3.0f));
			accept(w->AddBaseJointFixed(at(0, 0.0f, -3.5f), b, Vec(-0.6f, -0.5f, 0)), true);
		}
		// 1: a chain of five on ball joints, its first hung from a world point: the largest system
		{
			CPhysicObject* c[5];
			for (int k = 0; k < 5; k++) c[k] = Ball(at(1, 0.7f * static_cast<float>(k), -4.0f));
			CPhysicJoint* h = w->AddBaseJointBall(c[0], c[1], Vec(0.35f, 0, 0), Vec(-0.35f, 0, 0));
			accept(h, true);
			for (int k = 1; h && k < 4; k++)
				if (!h->AddJointBall(c[k], c[k + 1], Vec(0.35f, 0, 0), Vec(-0.35f, 0, 0))) built = false;
			if (h && !h->Fixe(at(1, -0.35f, -4.0f), c[0], Vec(-0.35f, 0, 0))) built = false;
		}
		// 2: a pair on a mobile joint and a spring, falling onto the floor, inline
		{
			CPhysicObject* a = Ball(at(2, 0.0f, -1.5f));
			CPhysicObject* b = Ball(at(2, 0.8f, -1.3f));
			CPhysicJoint* h = w->AddBaseJoint(a, b, Vec(0.4f, 0.1f, 0), Vec(-0.4f, -0.1f, 0));
			accept(h, false);
			if (h && !h->AddJointSpring(a, b, Vec(0, 0.3f, 0), Vec(0, 0.3f, 0), 0.5f)) built = false;
		}
		// 3: a hinged pair, the first on a fixed hinge
		{
			CPhysicObject* a = Ball(at(3, 0.0f, -3.0f));
			CPhysicObject* b = Ball(at(3, 0.7f, -2.6f));
			CPhysicJoint* h = w->AddBaseJointPivot(a, b, Vec(0.35f, 0.2f, 0), Vec(-0.35f, -0.2f, 0), Vec(0, 0, 1),
			                                       Vec(0, 0, 1));
			accept(h, true);
			if (h && !h->FixePivot(at(3, 0.0f, -3.4f), a, Vec(0, -0.4f, 0), Vec(0, 0, 1))) built = false;
		}
		// 4: a body on a fixed hinge whose axis leans
		{
			CPhysicObject* b = Ball(at(4, 0.5f, -3.0f));
			accept(w->AddBasePivotFixed(at(4, 0.0f, -3.0f), b, Vec(-0.5f, 0, 0), Vec(0.3f, 0.2f, 1)), true);
		}
		// 5: a body on a spring from a world point, pulled down from its rest
		{
			CPhysicObject* b = Ball(at(5, 0.2f, -2.5f));
			accept(w->AddBaseSpringFixed(at(5, 0.0f, -3.5f), b, Vec(0, -0.6f, 0), 0.8f), true);
		}
		// 6: three on springs, swinging from a world point
		{
			CPhysicObject* c[3];
			for (int k = 0; k < 3; k++) c[k] = Ball(at(6, 0.8f * static_cast<float>(k), -3.0f));
			CPhysicJoint* h = w->AddBaseJointSpring(c[0], c[1], Vec(0.4f, 0, 0), Vec(-0.4f, 0, 0), 0.6f);
			accept(h, true);
			if (h && !h->AddJointSpring(c[1], c[2], Vec(0.4f, 0, 0), Vec(-0.4f, 0, 0), 0.6f)) built = false;
			if (h && !h->Fixe(at(6, -0.4f, -3.0f), c[0], Vec(-0.4f, 0, 0))) built = false;
		}
		// 7: a second pendulum, as small a system as the first
		{
			CPhysicObject* b = Ball(at(7, 0.0f, -2.4f));
			accept(w->AddBaseJointFixed(at(7, 0.5f, -3.0f), b, Vec(0.5f, -0.6f, 0)), true);
		}
		w->Init();
		// with the sleep pass off, a body still at its first sub-step would sleep for good
		for (auto& b : bodies) b->Countdown = 1000000000;
	}
	~Rig() { w->Free(); }
	Rig(const Rig&) = delete;
	Rig& operator=(const Rig&) = delete;

	CPhysicObject* Ball(CVector p) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		b->IsASphere();
		b->InitRadius(0.3f);
		b->SetMass(1.0f + 0.25f * static_cast<float>(bodies.size() % 3));
		b->Restitution = 0.3f;
		b->Friction = 0.5f;
		b->Pos = p;
		w->NewObject(b);
		return b;
	}

	void Step() { w->CalculateScene(); }

	// The bodies' state and the step's events, byte by byte, appended to out.
	void AppendState(std::vector<unsigned char>& out) const {
		for (const auto& b : bodies) statebytes::AppendBody(out, *b, false);
		statebytes::AppendEvents(out, *w);
	}
};

} // namespace jointscene
