// The all-shapes scene of the thread tests: one scene of every shape the world collides (spheres, cubes,
// cylinders, box trees, sphere trees, full meshes), a static and a moving collision mesh, planes, water, cohesion,
// particles and two joint groups (a ball-jointed pair on the step threads and a pendulum inline). Made from one
// seed, so every build gives the same world. Test only.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Particle.h"
#include "physics/Physic.h"
#include "physics/PhysicJoint.h"
#include "physics/SphereTree.h"
#include "StateBytes.h"
#include "TestShapes.h"
#include "TestVec.h"

namespace allshapes {

inline CObject3D* Tetra() {
	CObject3D* m = new CObject3D();
	const CVector p[4] = {Vec(0, -0.6f, 0), Vec(-0.6f, 0.3f, -0.4f), Vec(0.6f, 0.3f, -0.4f), Vec(0, 0.3f, 0.6f)};
	const int f[4][3] = {{0, 2, 1}, {0, 3, 2}, {0, 1, 3}, {1, 2, 3}};
	m->Init(12, 4);
	for (int i = 0; i < 4; i++) {
		for (int k = 0; k < 3; k++) m->Vertices[3 * i + k].Stok = p[f[i][k]];
		m->Faces[i].Init(3 * i, 3 * i + 1, 3 * i + 2);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	m->CalculateSphereFaceOnCoef1();
	return m;
}

// The same scene from the same seed on every call.
constexpr size_t FAST = 36; // the first of the fast bodies

struct AllShapes {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<CObject3D*> meshes;
	CObject3D* ground = nullptr;
	CObject3D* ramp = nullptr;
	bool jointed = false;

	AllShapes() {
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(4);
		w->setStaticDeterminationMethod(8);
		w->enableEvents();
		w->cohesionRange = 4;
		w->cohesionDamping = 0.02f;
		w->cohesionLevel = 1;
		w->AddPlan(0, -1, 0, 0, 0.4f, 0.3f);            // the ground, y = 0
		w->AddPlan(1, 0, 0, 6, 0.5f, 0.2f);             // walls at x = -6 and x = 6
		w->AddPlan(-1, 0, 0, 6, 0.5f, 0.2f);
		w->AddPlanWater(0, 1, 0, 1.0f, 2, 0.2f);        // water below y = -1
		ground = new CObject3D();
		ground->Grid(4, 4, 4);
		ground->Coo = Vec(0, -0.5f, 8);
		w->AddMesh(ground, 0.3f, 0.3f, 4);
		ramp = new CObject3D();
		ramp->Grid(3, 3, 2);
		ramp->Coo = Vec(-3, -0.8f, 8);
		w->AddMesh(ramp, 0.5f, 0.3f, 2);
		std::mt19937 rng(90);
		std::uniform_real_distribution<float> jitter(-0.1f, 0.1f), speed(-2, 2), unit(-1, 1);
		CPOBGenerator gen;
		for (int k = 0; k < 36; k++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			switch (k % 6) {
				case 0:
					b->IsASphere();
					b->InitRadius(0.4f);
					break;
				case 1:
					b->IsACube();
					b->InitCube_x(0.35f, Vec(1, 0, 0));
					b->InitCube_y(0.35f, Vec(0, 1, 0));
					b->InitCube_z(0.35f, Vec(0, 0, 1));
					b->InitRadius(0.61f);
					break;
				case 2:
					b->IsACylinder();
					b->InitCylinder(0.3f, 0.8f, Vec(unit(rng), 1, unit(rng)));
					b->InitRadius(0.5f);
					break;
				case 3: {
					b->IsAPob();
					CObject3D* m = new CObject3D();
					m->Cube(0.7f, 0.7f, 0.7f);
					b->Pob = gen.POBFrom2(m, 0, 2);
					DeleteMesh(m);
					b->InitRadius(0.61f);
					break;
				}
				case 4:
					GiveSquareSphereTree(b);
					break;
				default: {
					b->IsAFullMesh();
					CObject3D* m = Tetra();
					meshes.push_back(m);
					b->MeshRef = m;
					// half of them narrow their faces through a sphere grid, read by every step thread
					if ((k / 6) % 2) b->Partition = m->CreateSpherePartition(2);
					b->Pob = new CPOB();
					b->Pob->InitCube(1.2f, 0.9f, 1.0f);
					b->InitRadius(0.75f);
					break;
				}
			}
			b->SetMass(1.0f + static_cast<float>(k % 3));
			b->Restitution = 0.3f;
			// the last twelve just above the collision meshes, the others in two rows above the ground
			const float y = k >= 24 ? -1.3f : -0.6f - static_cast<float>(k / 12) * 1.2f;
			b->Pos = Vec(-4.0f + static_cast<float>(k % 6) * 1.3f + jitter(rng), y,
			             static_cast<float>((k / 6) % 2) * 1.3f + jitter(rng) + (k >= 24 ? 7.0f : 0.0f));
			if (k % 5 == 1) {
				b->Cohesive = 1;
				b->CohesionStrength = 1;
			}
			w->NewObject(b, k < 6);
			if (k < 6) b->Group = 1;
		}
		// two fast spheres under the ground mesh, whose front faces down: each crosses a face between two
		// sub-steps, so the swept fallback corrects their positions while other threads read them
		for (int k = 0; k < 2; k++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			b->IsASphere();
			b->InitRadius(0.05f);
			b->SetMass(0.5f);
			b->Restitution = 0.3f;
			b->Pos = Vec(1.2f + 0.3f * static_cast<float>(k), -0.15f, 9.3f + 0.3f * static_cast<float>(k));
			w->NewObject(b);
		}
		// two jointed groups: a ball-jointed pair on the step threads and a pendulum inline
		CPhysicJoint* pair = w->AddBaseJointBall(bodies[12].get(), bodies[13].get(), Vec(0.65f, 0, 0), Vec(-0.65f, 0, 0));
		CPhysicJoint* pendulum = w->AddBaseJointFixed(bodies[18]->Pos + Vec(0, -1, 0), bodies[18].get(), Vec(0, -1, 0));
		if (pair) pair->threaded = true;
		if (pendulum) pendulum->threaded = false;
		jointed = pair && pendulum;
		w->Init();
		for (size_t k = 0; k < bodies.size(); k++) {
			bodies[k]->V = Vec(speed(rng), speed(rng), speed(rng));
			bodies[k]->W = Vec(speed(rng), speed(rng), speed(rng));
		}
		for (size_t k = FAST; k < bodies.size(); k++) bodies[k]->V = Vec(0, -30, 0); // half a metre a step
		w->ParticlesInit(40);
		w->particleRadius = 0.3f;
		w->particleIterations = 1;
		w->nearRelax = 0.3f;
		w->particleDamping = 0.98f;
		for (int i = 0; i < 40; i++) {
			CVector p = Vec(-3.0f + 0.15f * static_cast<float>(i), -0.8f, 0.5f), v = Vec(0, speed(rng), 0);
			w->ParticlesAdd(p, v, 0.05f, false);
		}
	}
	~AllShapes() {
		w->Free();
		for (CObject3D* m : meshes) DeleteMesh(m);
		DeleteMesh(ground);
		DeleteMesh(ramp);
	}
	void Step(int s) {
		// the ramp moves: its placement changes every step
		ramp->Coo = Vec(-3.0f + 0.01f * static_cast<float>(s), -0.8f, 8);
		ramp->Moved = 1;
		w->CalculateScene();
	}

	// The bodies' and particles' state and the step's events, byte by byte, appended to out.
	void AppendState(std::vector<unsigned char>& out) const {
		for (const auto& b : bodies) statebytes::AppendBody(out, *b, true);
		statebytes::AppendParticles(out, *w);
		statebytes::AppendEvents(out, *w);
	}
};

} // namespace allshapes
