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
//    each touches the floor only;
//  - mesh floors: the six shapes (spheres, cubes, upright cylinders, box trees, sphere trees, ball meshes, half
//    of these with a sphere grid) in turn on a lattice 1.5 apart, let down onto two collision meshes that share
//    the floor at y = 0 (a fine and a coarse ground, BSPs of depth 8 and 4) inside four walls, with a floor plane
//    0.02 below them for the cubes, settled 2 s: every body but the cubes asks a collision mesh for its faces in
//    every sub-step.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Physic.h"
#include "StateBytes.h"
#include "TestShapes.h"

namespace threadscene {

enum class Kind { SparseCubes, Meshes, Pile, RestingCubes, MeshFloors };

inline const char* Name(Kind k) {
	switch (k) {
	case Kind::SparseCubes: return "sparse cubes";
	case Kind::Meshes: return "meshes";
	case Kind::Pile: return "pile";
	case Kind::MeshFloors: return "mesh floors";
	default: return "resting cubes";
	}
}

// The untimed steps a scene takes before it is what its name says (the pile settled, the cubes at rest).
inline int SettleSteps(Kind k) {
	return k == Kind::Pile ? 300 : k == Kind::RestingCubes ? 60 : k == Kind::MeshFloors ? 120 : 0;
}

struct Scene {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<CObject3D*> meshes;
	std::vector<CObject3D*> grounds; // the world's collision meshes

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
		} else if (kind == Kind::MeshFloors) {
			MeshFloors(count);
			return;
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
		for (CObject3D* g : grounds) DeleteMesh(g);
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

	// The mesh floors: two grounds side by side, each turned to face up (-y), and the six shapes in turn.
	void MeshFloors(int count) {
		w->SetGravity(9.81f);
		const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
		const float spacing = 1.5f, half = spacing * static_cast<float>(side) * 0.5f + 1.0f;
		for (int k = 0; k < 2; k++) {
			CObject3D* g = new CObject3D();
			g->Grid(half, 2.0f * half, k == 0 ? 4 * side : side);
			for (int f = 0; f < g->nFaces; f++) std::swap(g->Faces[f].i1, g->Faces[f].i2);
			g->SetFaces();
			g->CalculateNormals(-1);
			g->Coo = CVector{(k == 0 ? -0.5f : 0.5f) * half, 0.0f, 0.0f};
			grounds.push_back(g);
			w->AddMesh(g, 0.2f, 0.5f, k == 0 ? 8 : 4);
		}
		// no face test takes a cube: the cubes sink through the grounds onto a floor plane just below them
		w->AddPlan(0, -1, 0, 0.02f, 0.2f, 0.5f);
		w->AddPlan(1, 0, 0, half, 0.2f, 0.5f);
		w->AddPlan(-1, 0, 0, half, 0.2f, 0.5f);
		w->AddPlan(0, 0, 1, half, 0.2f, 0.5f);
		w->AddPlan(0, 0, -1, half, 0.2f, 0.5f);
		CPOBGenerator gen;
		for (int i = 0; i < count; i++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* b = bodies.back().get();
			float lift = 0.45f; // the centre's height above the floor: each shape just above it
			switch (i % 6) {
				case 0:
					b->IsASphere();
					b->InitRadius(0.4f);
					break;
				case 1:
					b->IsACube();
					b->InitCube_x(0.35f, CVector{1, 0, 0});
					b->InitCube_y(0.35f, CVector{0, 1, 0});
					b->InitCube_z(0.35f, CVector{0, 0, 1});
					b->InitRadius(0.61f);
					lift = 0.4f;
					break;
				case 2:
					b->IsACylinder();
					b->InitCylinder(0.3f, 0.8f, CVector{0, 1, 0});
					b->InitRadius(0.5f);
					break;
				case 3: {
					b->IsAPob();
					CObject3D* m = new CObject3D();
					m->Cube(0.7f, 0.7f, 0.7f);
					b->Pob = gen.POBFrom2(m, 0, 2);
					DeleteMesh(m);
					b->InitRadius(0.61f);
					lift = 0.4f;
					break;
				}
				case 4:
					GiveSquareSphereTree(b);
					break;
				default: {
					b->IsAFullMesh();
					CObject3D* m = new CObject3D();
					m->Sphere(0.4f, 6);
					m->SetFaces();
					m->CalculateNormals(-1);
					m->CalculateSphereFaceOnCoef1();
					meshes.push_back(m);
					b->MeshRef = m;
					if ((i / 6) % 2) b->Partition = m->CreateSpherePartition(2);
					b->Pob = new CPOB();
					b->Pob->InitCube(0.8f, 0.8f, 0.8f);
					b->InitRadius(0.42f);
					break;
				}
			}
			b->SetMass(1.0f + static_cast<float>(i % 3));
			b->Restitution = 0.2f;
			b->Friction = 0.5f;
			b->Pos = CVector{spacing * (static_cast<float>(i % side) - 0.5f * static_cast<float>(side - 1)), -lift,
			                 spacing * (static_cast<float>(i / side) - 0.5f * static_cast<float>(side - 1))};
			w->NewObject(b);
		}
		w->Init();
		for (auto& b : bodies) b->Countdown = 1000000000;
	}

	// What a step leaves in the bodies and the events it reported, as bytes: the same bytes, the same world.
	void AppendState(std::vector<unsigned char>& out) const {
		for (const auto& b : bodies) statebytes::AppendBody(out, *b, true);
		statebytes::AppendEvents(out, *w);
	}
};

// The scenes at the sizes the benchmark times them (the mesh floors at the smaller of its two: every sub-step of
// the larger costs the thread tests more than the other scenes' together).
struct Case {
	Kind kind;
	int count;
};
inline const Case CASES[] = {{Kind::SparseCubes, 60}, {Kind::SparseCubes, 200}, {Kind::SparseCubes, 1000},
                             {Kind::Meshes, 4},       {Kind::Meshes, 16},       {Kind::Pile, 100},
                             {Kind::RestingCubes, 200}, {Kind::MeshFloors, 36}};

} // namespace threadscene
