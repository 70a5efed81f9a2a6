// The scenes on which a step on workers must never cost more than the serial step: the thread tests run them
// shortened, serial against handed over, and bench_step_threads times them frame after frame. Steps of 1/60 s in
// 10 sub-steps, the sleep pass off (every body stays awake and is visited by every pass), events on. Each scene is
// built from one seed, so every build gives the same world. Test and benchmark only.
//  - sparse cubes: cubes of half extent 0.25 on a lattice of spacing 2 in zero gravity, drifting slowly, inside
//    a floor and four walls 40 away: every cube tests five planes it never reaches and meets no other cube;
//  - meshes: ball meshes of 180 faces 5 apart in zero gravity, no planes: no mesh body has a partner;
//  - pile: 100 cubes dropped into a box of five planes 8 wide, settled 5 s: every cube touches its neighbours
//    or the box;
//  - resting cubes: cubes standing on the floor of a box 16 wide, 1 apart, from the first step, settled 1 s:
//    each touches the floor only.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/Physic.h"

namespace threadscene {

enum class Kind { SparseCubes, Meshes, Pile, RestingCubes };

inline const char* Name(Kind k) {
	switch (k) {
	case Kind::SparseCubes: return "sparse cubes";
	case Kind::Meshes: return "meshes";
	case Kind::Pile: return "pile";
	default: return "resting cubes";
	}
}

// The untimed steps a scene takes before it is what its name says (the pile settled, the cubes at rest).
inline int SettleSteps(Kind k) {
	return k == Kind::Pile ? 300 : k == Kind::RestingCubes ? 60 : 0;
}

struct Scene {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<CObject3D*> meshes;

	Scene(Kind kind, int count, int threads) {
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(-1);
		w->enableEvents();
		w->nThreads = threads;
		std::mt19937 rng(155 + static_cast<unsigned>(count));
		std::uniform_real_distribution<float> drift(-0.1f, 0.1f), spin(-0.5f, 0.5f);
		std::vector<CVector> at;
		if (kind == Kind::SparseCubes || kind == Kind::Meshes) {
			const float spacing = kind == Kind::Meshes ? 5.0f : 2.0f;
			const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
			const float half = spacing * static_cast<float>(side - 1) * 0.5f;
			for (int i = 0; i < count; i++)
				at.push_back(CVector{spacing * static_cast<float>(i % side) - half,
				                     spacing * static_cast<float>(i / side % side) - half,
				                     spacing * static_cast<float>(i / (side * side)) - half});
			if (kind == Kind::SparseCubes) Box(40.0f, 40.0f);
		} else if (kind == Kind::Pile) {
			w->SetGravity(9.81f);
			Box(0.0f, 4.0f);
			// the drops of bench_scenes' pile: rows of spacing 0.6 from y = -0.5 up
			const int side = static_cast<int>(2 * (4.0f - 0.5f) / 0.6f);
			for (int i = 0; i < count; i++)
				at.push_back(CVector{-3.5f + 0.6f * static_cast<float>(i % side),
				                     -0.5f - 0.6f * static_cast<float>(i / (side * side)),
				                     -3.5f + 0.6f * static_cast<float>(i / side % side)});
		} else {
			w->SetGravity(9.81f);
			Box(0.0f, 8.0f);
			const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
			for (int i = 0; i < count; i++)
				at.push_back(CVector{static_cast<float>(i % side) - 0.5f * static_cast<float>(side - 1), -0.25f,
				                     static_cast<float>(i / side) - 0.5f * static_cast<float>(side - 1)});
		}
		for (const CVector& p : at) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			if (kind == Kind::Meshes) {
				CObject3D* m = new CObject3D();
				m->Sphere(1.0f, 10);
				m->SetFaces();
				m->CalculateNormals(-1);
				m->CalculateSphereFaceOnCoef1();
				meshes.push_back(m);
				b->IsAFullMesh();
				b->MeshRef = m;
				b->InitRadius(1.05f);
			} else {
				b->IsACube();
				b->InitCube_x(0.25f, CVector{1, 0, 0});
				b->InitCube_y(0.25f, CVector{0, 1, 0});
				b->InitCube_z(0.25f, CVector{0, 0, 1});
				b->InitRadius(0.44f);
			}
			b->SetMass(1);
			b->Restitution = 0.2f;
			b->Friction = 0.5f;
			b->Pos = p;
			w->NewObject(b);
		}
		w->Init();
		// with the sleep pass off, a body still at its first sub-step would sleep for good
		for (auto& b : bodies) b->Countdown = 1000000000;
		if (kind == Kind::SparseCubes || kind == Kind::Meshes)
			for (auto& b : bodies) {
				const float vx = drift(rng), vy = drift(rng), vz = drift(rng); // drawn in a fixed order
				const float wx = spin(rng), wy = spin(rng), wz = spin(rng);
				b->V = CVector{vx, vy, vz};
				b->W = CVector{wx, wy, wz};
			}
	}
	~Scene() {
		w->Free();
		for (auto& b : bodies) b->MeshRef = nullptr;
		for (CObject3D* m : meshes) DeleteMesh(m);
	}
	Scene(const Scene&) = delete;
	Scene& operator=(const Scene&) = delete;

	void Step() { w->CalculateScene(); }

	// A floor at y = floor (y grows downward) and four walls half apart from the centre.
	void Box(float floor, float half) {
		w->AddPlan(0, -1, 0, floor, 0.2f, 0.5f);
		w->AddPlan(1, 0, 0, half, 0.2f, 0.5f);
		w->AddPlan(-1, 0, 0, half, 0.2f, 0.5f);
		w->AddPlan(0, 0, 1, half, 0.2f, 0.5f);
		w->AddPlan(0, 0, -1, half, 0.2f, 0.5f);
	}

	// What a step leaves in the bodies and the events it reported, as bytes: the same bytes, the same world.
	void AppendState(std::vector<unsigned char>& out) const {
		auto put = [&](const void* p, size_t n) {
			const unsigned char* c = static_cast<const unsigned char*>(p);
			out.insert(out.end(), c, c + n);
		};
		for (const auto& b : bodies) {
			put(&b->Pos, sizeof b->Pos);
			put(&b->V, sizeof b->V);
			put(&b->W, sizeof b->W);
			put(&b->Q, sizeof b->Q);
			put(&b->Force, sizeof b->Force);
			put(&b->Torque, sizeof b->Torque);
			put(&b->Countdown, sizeof b->Countdown);
			put(&b->Asleep, sizeof b->Asleep);
		}
		for (CPhysicEvent* e = w->eventList.GetFirst(); e; e = w->eventList.GetNext()) {
			put(&e->type, sizeof e->type);
			put(&e->flags, sizeof e->flags);
			put(&e->point, sizeof e->point);
			put(&e->body, sizeof e->body);
			put(&e->other, sizeof e->other);
			put(&e->speed, sizeof e->speed);
		}
	}
};

// The scenes at the sizes the benchmark times them.
struct Case {
	Kind kind;
	int count;
};
inline const Case CASES[] = {{Kind::SparseCubes, 60}, {Kind::SparseCubes, 200}, {Kind::SparseCubes, 1000},
                             {Kind::Meshes, 4},       {Kind::Meshes, 16},       {Kind::Pile, 100},
                             {Kind::RestingCubes, 200}};

} // namespace threadscene
