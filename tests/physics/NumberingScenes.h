// Scenes built under other numberings of their bodies, planes and collision meshes, and the trace of a run with
// its numbers turned back into the scene's: the numbering tests step them on one thread, the thread tests on
// several. Test only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/Particle.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"
#include "TestShapes.h"
#include "TestVec.h"

namespace numbering {

enum class Shape { Box, Tree, Sphere, Cylinder, SphereTree, FullMesh };

struct BodySpec {
	Shape shape;
	// box and tree: half extents; sphere: radius in x; cylinder: radius and length in x and y; sphere tree and full
	// mesh: a shape of their own, the size unread
	CVector size;
	float mass, e, mu;
	CVector at, v = Vec(0, 0, 0), w = Vec(0, 0, 0);
	float turn = 0.0f; // about z, in radians
	bool cohesive = false;
};

// A water surface takes e as its drag.
struct PlaneSpec {
	float a, b, c, d, e, mu;
	bool water = false;
};

// A square ground grid of the given side, its front up, placed at `at` and turned by `rot` (degrees); water when e
// is negative.
struct MeshSpec {
	float side;
	int cells;
	CVector at, rot;
	float e, mu;
};

// The types of events.
inline constexpr int EVENT_BODY = 1, EVENT_PLANE = 2, EVENT_MESH = 3;

struct SceneSpec {
	const char* name = "";
	std::vector<BodySpec> bodies = {};
	std::vector<PlaneSpec> planes = {};
	std::vector<MeshSpec> meshes = {};
	int frames = 0;
	bool sleep = false; // the sleep pass on (bodies may rest and be woken)
	// The body that meets two partners of one number (0) in one frame, and their event types; -1: none.
	int meets = -1, first = 0, second = 0;
	// The body the host takes out of the world (delTemporary, which moves the last body into its slot) before the
	// frame removeAt; -1: none.
	int removed = -1, removeAt = 0;
	// Particles let go in a row: the first at particleAt, each next one particleStep further.
	int particles = 0;
	CVector particleAt = Vec(0, 0, 0), particleStep = Vec(0, 0, 0), particleV = Vec(0, 0, 0);
};

// How the world numbers the scene: a body that meets nothing put first (lowest of all, so the order by height
// keeps every other body's place in it), the bodies entered in reverse, planes and meshes that no body reaches
// put first, solid and water by turns. The far ones have materials no scene uses, so a coefficient read by the
// wrong number shows.
struct Numbering {
	const char* name;
	bool idleFirst = false, reversed = false;
	int farPlanes = 0, farMeshes = 0;
};

inline CObject3D* Ground(float side, int cells) {
	CObject3D* g = new CObject3D();
	g->Grid(side, side, cells);
	for (int f = 0; f < g->nFaces; f++) std::swap(g->Faces[f].i1, g->Faces[f].i2); // the grid faces +y: turned over
	g->SetFaces();
	g->CalculateNormals(-1);
	return g;
}

// A tetrahedron of radius 0.6, prepared for the face tests of full meshes.
inline CObject3D* TetraMesh() {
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

// The shape; a full mesh's mesh is the caller's to delete.
inline void GiveShape(CPhysicObject* b, const BodySpec& s, std::vector<CObject3D*>& meshes) {
	const CVector& h = s.size;
	switch (s.shape) {
		case Shape::Box:
			b->IsACube();
			b->InitCube_x(h.x, Vec(1, 0, 0));
			b->InitCube_y(h.y, Vec(0, 1, 0));
			b->InitCube_z(h.z, Vec(0, 0, 1));
			b->InitRadius(std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z));
			break;
		case Shape::Tree:
			b->IsAPob();
			b->Pob = new CPOB();
			b->Pob->InitCube(2 * h.x, 2 * h.y, 2 * h.z);
			b->InitRadius(std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z));
			break;
		case Shape::Sphere:
			b->IsASphere();
			b->InitRadius(h.x);
			break;
		case Shape::Cylinder:
			b->IsACylinder();
			b->InitCylinder(h.x, h.y, Vec(0, 1, 0));
			b->InitRadius(std::sqrt(h.x * h.x + 0.25f * h.y * h.y));
			break;
		case Shape::SphereTree:
			GiveSquareSphereTree(b);
			break;
		case Shape::FullMesh: {
			b->IsAFullMesh();
			CObject3D* m = TetraMesh();
			meshes.push_back(m);
			b->MeshRef = m;
			b->Pob = new CPOB();
			b->Pob->InitCube(1.2f, 0.9f, 1.0f);
			b->InitRadius(0.75f);
			break;
		}
	}
}

struct Built {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies; // in the scene's order
	std::unique_ptr<CPhysicObject> idle;
	std::vector<int> sceneOf; // per slot of Objs: the scene's body, -1 for the idle one
	std::vector<CObject3D*> meshes, bodyMeshes;
	Numbering n;

	Built(const SceneSpec& s, const Numbering& numbering, int threads) : n(numbering) {
		w->SetGravity(9.81f);
		w->SetTimeInterval(1.0f / 60);
		w->SetIterations(10);
		w->setStaticDeterminationMethod(s.sleep ? 20 : -1);
		w->enableEvents();
		w->nThreads = threads;
		for (int k = 0; k < n.farPlanes; k++) {
			const float far = 1000.0f + static_cast<float>(k);
			if (k % 2)
				w->AddPlanWater(0, 1, 0, -far, 5.0f, 0.05f); // water below y = far
			else
				w->AddPlan(1, 0, 0, far, 0.9f, 0.05f); // a wall at x = -far
		}
		for (const PlaneSpec& p : s.planes) {
			if (p.water)
				w->AddPlanWater(p.a, p.b, p.c, p.d, p.e, p.mu);
			else
				w->AddPlan(p.a, p.b, p.c, p.d, p.e, p.mu);
		}
		auto mesh = [&](const MeshSpec& m) {
			CObject3D* g = Ground(m.side, m.cells);
			g->Coo = m.at;
			g->Rot = m.rot;
			meshes.push_back(g);
			w->AddMesh(g, m.e, m.mu, 6);
		};
		// high above everything, so that the lowest level the meshes set stays the scene's
		for (int k = 0; k < n.farMeshes; k++)
			mesh(MeshSpec{1.0f, 1, Vec(500.0f + 10.0f * static_cast<float>(k), -50.0f, 500.0f), Vec(0, 0, 0),
			              k % 2 ? -2.0f : 0.9f, 0.05f});
		for (const MeshSpec& m : s.meshes) mesh(m);
		for (const BodySpec& b : s.bodies) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject* o = bodies.back().get();
			GiveShape(o, b, bodyMeshes);
			o->SetMass(b.mass);
			o->Restitution = b.e;
			o->Friction = b.mu;
			o->Pos = b.at;
			o->Q.Init(std::cos(b.turn / 2), 0, 0, std::sin(b.turn / 2));
			if (b.cohesive) {
				o->Cohesive = 1;
				o->CohesionStrength = 1;
				w->cohesionRange = 6;
				w->cohesionDamping = 0.02f;
			}
		}
		if (n.idleFirst) {
			idle = std::make_unique<CPhysicObject>();
			idle->IsASphere();
			idle->InitRadius(0.5f);
			idle->SetMass(1);
			idle->Pos = Vec(-700, 900, 700);
			idle->NoPairs = 1;
			idle->ResponseByte = 0;
			w->NewObject(idle.get());
			sceneOf.push_back(-1);
		}
		const int count = static_cast<int>(bodies.size());
		for (int u = 0; u < count; u++) {
			const int k = n.reversed ? count - 1 - u : u;
			w->NewObject(bodies[static_cast<size_t>(k)].get());
			sceneOf.push_back(k);
		}
		w->Init();
		for (size_t k = 0; k < bodies.size(); k++) {
			CPhysicObject* o = bodies[k].get();
			o->Countdown = s.sleep ? 20 : 1000000000;
			o->V = s.bodies[k].v;
			o->W = s.bodies[k].w;
		}
		if (idle) idle->Countdown = s.sleep ? 20 : 1000000000;
		if (s.particles > 0) {
			w->ParticlesInit(s.particles);
			w->particleRadius = 0.3f;
			w->particleIterations = 1;
			w->nearRelax = 0.3f;
			w->particleDamping = 0.98f;
			for (int k = 0; k < s.particles; k++) {
				CVector p = s.particleAt + s.particleStep * static_cast<float>(k), v = s.particleV;
				w->ParticlesAdd(p, v, 0.05f, false);
			}
		}
	}
	~Built() {
		w->Free();
		for (auto& b : bodies) b->MeshRef = nullptr;
		for (CObject3D* m : meshes) DeleteMesh(m);
		for (CObject3D* m : bodyMeshes) DeleteMesh(m);
	}
	Built(const Built&) = delete;
	Built& operator=(const Built&) = delete;
};

// An event with its numbers turned back into the scene's.
struct Event {
	int type, flags, body, other;
	uint32_t point[3], speed;
	bool operator==(const Event&) const = default;
};

inline uint32_t Bits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, sizeof u);
	return u;
}

// Every frame: each scene body's position, orientation, velocity and spin; each particle's position, velocity and
// hit; the impacts on each scene mesh; and the frame's events.
struct Trace {
	std::vector<float> states, particles, impacts;
	std::vector<std::vector<Event>> events;
	int bodyEvents = 0, planeEvents = 0, meshEvents = 0;
	// The frames in which the scene's body `meets` had events with both of its partners numbered 0.
	int framesMeetingBoth = 0;
	int particleHits = 0, meshImpacts = 0; // particles that touched something and hits on the scene's meshes, summed
};

inline constexpr int PER_BODY = 13;

inline Trace Simulate(const SceneSpec& s, const Numbering& n, int threads = 0) {
	Built b(s, n, threads);
	Trace r;
	for (int f = 0; f < s.frames; f++) {
		if (s.removed >= 0 && f == s.removeAt) {
			const int slot = b.w->IndexProp(b.bodies[static_cast<size_t>(s.removed)].get());
			b.w->delTemporary(b.bodies[static_cast<size_t>(s.removed)].get());
			b.sceneOf[static_cast<size_t>(slot)] = b.sceneOf.back();
			b.sceneOf.pop_back();
		}
		b.w->CalculateScene();
		for (const auto& o : b.bodies) {
			for (float v : {o->Pos.x, o->Pos.y, o->Pos.z, o->Q.w, o->Q.x, o->Q.y, o->Q.z, o->V.x, o->V.y, o->V.z,
			                o->W.x, o->W.y, o->W.z})
				r.states.push_back(v);
		}
		for (int k = 0; k < b.w->nParticles; k++) {
			const CPhysicParticle& p = b.w->particles[k];
			for (float v : {p.pos.x, p.pos.y, p.pos.z, p.vel.x, p.vel.y, p.vel.z, static_cast<float>(p.hit)})
				r.particles.push_back(v);
			r.particleHits += p.hit;
		}
		for (size_t m = 0; m < s.meshes.size(); m++) {
			const CMeshImpact& i = b.w->meshImpacts[m + static_cast<size_t>(n.farMeshes)];
			for (float v : {static_cast<float>(i.hits), static_cast<float>(i.hit), i.min.x, i.min.y, i.min.z, i.max.x,
			                i.max.y, i.max.z})
				r.impacts.push_back(v);
			r.meshImpacts += i.hits;
		}
		std::vector<Event> frame;
		for (CPhysicEvent* e = b.w->eventList.GetFirst(); e; e = b.w->eventList.GetNext()) {
			int other = e->other;
			if (e->type == EVENT_BODY) {
				other = other >= 0 && other < b.w->nObjs ? b.sceneOf[static_cast<size_t>(other)] : -1000 - other;
				r.bodyEvents++;
			} else if (e->type == EVENT_PLANE) {
				other -= n.farPlanes;
				r.planeEvents++;
			} else {
				other -= n.farMeshes;
				r.meshEvents++;
			}
			const int body = e->body >= 0 && e->body < b.w->nObjs ? b.sceneOf[static_cast<size_t>(e->body)] : -1000;
			frame.push_back(Event{e->type,
			                      e->flags,
			                      body,
			                      other,
			                      {Bits(e->point.x), Bits(e->point.y), Bits(e->point.z)},
			                      Bits(e->speed)});
		}
		if (s.meets >= 0) {
			bool met[2] = {false, false};
			for (const Event& e : frame)
				for (int k = 0; k < 2; k++)
					met[k] = met[k] || (e.body == s.meets && e.type == (k ? s.second : s.first) && e.other == 0);
			r.framesMeetingBoth += met[0] && met[1];
		}
		r.events.push_back(std::move(frame));
	}
	return r;
}

// Empty when the two runs are the same bit for bit; else where they first part and how far.
inline std::string Difference(const SceneSpec& s, const Trace& a, const Trace& b) {
	static const char* const FIELD[PER_BODY] = {"x",  "y",  "z",  "qw", "qx", "qy", "qz",
	                                            "vx", "vy", "vz", "wx", "wy", "wz"};
	const size_t bodies = s.bodies.size();
	float worst = 0.0f;
	std::string first;
	for (size_t k = 0; k < a.states.size() && k < b.states.size(); k++) {
		if (Bits(a.states[k]) == Bits(b.states[k])) continue;
		worst = std::fmax(worst, std::fabs(a.states[k] - b.states[k]));
		if (first.empty()) {
			const size_t frame = k / (bodies * PER_BODY), body = k / PER_BODY % bodies, field = k % PER_BODY;
			first = "frame " + std::to_string(frame) + ", body " + std::to_string(body) + " " + FIELD[field] + ": " +
			        std::to_string(a.states[k]) + " against " + std::to_string(b.states[k]);
		}
	}
	if (!first.empty()) return first + " (largest difference " + std::to_string(worst) + ")";
	auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
		if (x.size() != y.size()) return false;
		for (size_t k = 0; k < x.size(); k++)
			if (Bits(x[k]) != Bits(y[k])) return false;
		return true;
	};
	if (!same(a.particles, b.particles)) return "the particles differ";
	if (!same(a.impacts, b.impacts)) return "the impacts on the meshes differ";
	for (size_t f = 0; f < a.events.size() && f < b.events.size(); f++) {
		if (a.events[f] == b.events[f]) continue;
		std::string d = "frame " + std::to_string(f) + ": " + std::to_string(a.events[f].size()) + " events against " +
		                std::to_string(b.events[f].size());
		for (size_t e = 0; e < a.events[f].size() && e < b.events[f].size(); e++) {
			const Event &x = a.events[f][e], &y = b.events[f][e];
			if (x == y) continue;
			d += "; event " + std::to_string(e) + ": type " + std::to_string(x.type) + " body " +
			     std::to_string(x.body) + " other " + std::to_string(x.other) + " against type " +
			     std::to_string(y.type) + " body " + std::to_string(y.body) + " other " + std::to_string(y.other);
			break;
		}
		return d;
	}
	return "";
}

inline BodySpec Box(CVector half, float mass, CVector at, CVector v = Vec(0, 0, 0), CVector w = Vec(0, 0, 0)) {
	return BodySpec{Shape::Box, half, mass, 0.0f, 0.5f, at, v, w};
}
inline BodySpec Tree(CVector half, float mass, CVector at, CVector v = Vec(0, 0, 0), CVector w = Vec(0, 0, 0)) {
	return BodySpec{Shape::Tree, half, mass, 0.0f, 0.5f, at, v, w};
}

inline BodySpec Cohesive(float r, CVector at, CVector v) {
	BodySpec b{Shape::Sphere, Vec(r, 0, 0), 1, 0.2f, 0.4f, at, v};
	b.cohesive = true;
	return b;
}

// A board 0.9 tall standing on the ground, turned about z so that its top leans 20 degrees toward -x (or +x).
constexpr float LEAN = 0.35f;
inline BodySpec Board(CVector at, float turn, bool tree) {
	BodySpec b{tree ? Shape::Tree : Shape::Box, Vec(0.05f, 0.45f, 0.3f), 1, 0.0f, 0.5f, at};
	b.turn = turn;
	return b;
}

inline const PlaneSpec FLOOR{0, -1, 0, 0, 0.2f, 0.6f};                          // y = 0, up
inline const PlaneSpec WALL{-1, 0, 0, 1.0f, 0.1f, 0.3f};                        // x = 1, facing -x
inline const PlaneSpec SIDE{0, 0, 1, 2.0f, 0.3f, 0.4f};                         // z = -2, facing +z
inline const PlaneSpec WATER{0, 1, 0, 0, 2.0f, 0.2f, true};                     // water below y = 0
inline const PlaneSpec DEEP{0, -1, 0, 3.0f, 0.2f, 0.6f};                        // y = 3, up
inline const MeshSpec FLOOR_MESH{8, 8, Vec(0, 0, 0), Vec(0, 0, 0), 0.2f, 0.6f}; // y = 0, up

// Every body stands at a height of its own: bodies at one height keep the table's order among them in the order
// by height, which another numbering changes, and with it the order of the sums.
inline std::vector<SceneSpec> Scenes() {
	std::vector<SceneSpec> s;
	// The body of the pair is body 0 and the ground plane 0 (or mesh 0): a board stands on the ground and leans
	// on it (or on the wall plane 0), or a box slides into it.
	s.push_back(
	    {.name = "a board on plane 0 leans on body 0",
	     .bodies = {Box(Vec(0.5f, 0.5f, 0.5f), 5, Vec(0, -0.5f, 0)), Board(Vec(0.68f, -0.45f, 0.05f), -LEAN, false)},
	     .planes = {FLOOR},
	     .frames = 60,
	     .meets = 1,
	     .first = EVENT_BODY,
	     .second = EVENT_PLANE});
	s.push_back(
	    {.name = "a board on mesh 0 leans on body 0",
	     .bodies = {Tree(Vec(0.5f, 0.5f, 0.5f), 5, Vec(0, -0.5f, 0)), Board(Vec(0.68f, -0.45f, 0.05f), -LEAN, true)},
	     .meshes = {FLOOR_MESH},
	     .frames = 60,
	     .meets = 1,
	     .first = EVENT_BODY,
	     .second = EVENT_MESH});
	s.push_back({.name = "a board on mesh 0 leans on plane 0",
	             .bodies = {Board(Vec(0.82f, -0.45f, 0.05f), LEAN, true)},
	             .planes = {WALL},
	             .meshes = {FLOOR_MESH},
	             .frames = 60,
	             .meets = 0,
	             .first = EVENT_PLANE,
	             .second = EVENT_MESH});
	s.push_back({.name = "a box on plane 0 slides into body 0",
	             .bodies = {Box(Vec(0.5f, 0.3f, 0.5f), 5, Vec(0, -0.3f, 0)),
	                        Box(Vec(0.3f, 0.25f, 0.3f), 1, Vec(0.9f, -0.25f, 0.05f), Vec(-1.5f, 0, 0))},
	             .planes = {FLOOR},
	             .frames = 60,
	             .meets = 1,
	             .first = EVENT_BODY,
	             .second = EVENT_PLANE});
	s.push_back({.name = "a box on mesh 0 slides into body 0",
	             .bodies = {Tree(Vec(0.5f, 0.3f, 0.5f), 5, Vec(0, -0.3f, 0)),
	                        Tree(Vec(0.3f, 0.25f, 0.3f), 1, Vec(0.9f, -0.25f, 0.05f), Vec(-1.5f, 0, 0))},
	             .meshes = {FLOOR_MESH},
	             .frames = 60,
	             .meets = 1,
	             .first = EVENT_BODY,
	             .second = EVENT_MESH});
	s.push_back({.name = "a box on mesh 0 slides into plane 0",
	             .bodies = {Tree(Vec(0.3f, 0.25f, 0.3f), 1, Vec(0.62f, -0.25f, 0.05f), Vec(2.5f, 0, 0))},
	             .planes = {WALL},
	             .meshes = {FLOOR_MESH},
	             .frames = 60,
	             .meets = 0,
	             .first = EVENT_PLANE,
	             .second = EVENT_MESH});
	// A body with several body partners at once: a plank landing on two boxes of different heights, a ball
	// dropped onto it. Its contacts come in the order by height, whatever the numbers.
	s.push_back({.name = "a plank falls across two boxes and a ball onto it",
	             .bodies = {Box(Vec(0.3f, 0.3f, 0.3f), 2, Vec(-0.45f, -0.3f, 0)),
	                        Box(Vec(0.3f, 0.27f, 0.3f), 2, Vec(0.45f, -0.27f, 0.02f)),
	                        Box(Vec(0.7f, 0.1f, 0.3f), 1, Vec(0.05f, -0.75f, 0), Vec(0, 0, 0), Vec(0, 0, 0.4f)),
	                        BodySpec{Shape::Sphere, Vec(0.2f, 0, 0), 0.5f, 0.3f, 0.4f, Vec(0.2f, -1.4f, 0.05f)}},
	             .planes = {FLOOR},
	             .frames = 90});
	// The same, the ball taken out as it lands: as built the last body goes, reversed the first, whose slot the
	// last then takes.
	s.push_back({.name = "a plank falls across two boxes and a ball onto it, taken out as it lands",
	             .bodies = {Box(Vec(0.3f, 0.3f, 0.3f), 2, Vec(-0.45f, -0.3f, 0)),
	                        Box(Vec(0.3f, 0.27f, 0.3f), 2, Vec(0.45f, -0.27f, 0.02f)),
	                        Box(Vec(0.7f, 0.1f, 0.3f), 1, Vec(0.05f, -0.75f, 0), Vec(0, 0, 0), Vec(0, 0, 0.4f)),
	                        BodySpec{Shape::Sphere, Vec(0.2f, 0, 0), 0.5f, 0.3f, 0.4f, Vec(0.2f, -1.4f, 0.05f)}},
	             .planes = {FLOOR},
	             .frames = 60,
	             .removed = 3,
	             .removeAt = 20});
	// Every shape the meshes take, in a corner of two planes over a mesh, with the sleep pass on.
	s.push_back(
	    {.name = "shapes in a corner of two planes over a mesh",
	     .bodies = {Tree(Vec(0.25f, 0.25f, 0.25f), 1, Vec(0.6f, -0.3f, -1.6f), Vec(1, 0, -1)),
	                BodySpec{Shape::Sphere, Vec(0.25f, 0, 0), 1, 0.3f, 0.5f, Vec(0.2f, -0.8f, -1.5f), Vec(1, 0, -0.5f)},
	                BodySpec{Shape::Cylinder, Vec(0.2f, 0.5f, 0), 1, 0.2f, 0.5f, Vec(0.0f, -1.3f, -1.0f),
	                         Vec(0.5f, 0, -1)},
	                Tree(Vec(0.3f, 0.2f, 0.3f), 2, Vec(0.55f, -1.9f, -1.55f), Vec(0.2f, 0, 0), Vec(0.5f, 0.3f, 0))},
	     .planes = {WALL, SIDE},
	     .meshes = {FLOOR_MESH},
	     .frames = 120,
	     .sleep = true,
	     .particles = 24,
	     .particleAt = Vec(-0.5f, -2.5f, -1.2f),
	     .particleStep = Vec(0.06f, -0.01f, -0.03f),
	     .particleV = Vec(0.2f, 0, 0)});
	// The shapes whose pair tests turn their contacts around or walk faces: a full mesh landing on another (body 0),
	// the mesh and the wall, a sphere tree rolling over the mesh, a ball onto the tree.
	s.push_back(
	    {.name = "full meshes and a sphere tree against a wall over a mesh",
	     .bodies = {BodySpec{Shape::FullMesh, Vec(0, 0, 0), 1, 0.3f, 0.5f, Vec(0.1f, -0.7f, 0)},
	                BodySpec{Shape::FullMesh, Vec(0, 0, 0), 2, 0.3f, 0.5f, Vec(0.3f, -1.9f, 0.1f), Vec(0, 0, 0),
	                         Vec(0.5f, 0, 0.3f)},
	                BodySpec{Shape::SphereTree, Vec(0, 0, 0), 1, 0.2f, 0.5f, Vec(-1.0f, -0.52f, 0.2f), Vec(1.5f, 0, 0)},
	                BodySpec{Shape::Sphere, Vec(0.2f, 0, 0), 0.5f, 0.3f, 0.4f, Vec(-0.9f, -1.5f, 0.25f),
	                         Vec(1.0f, 0, 0)}},
	     .planes = {WALL},
	     .meshes = {FLOOR_MESH},
	     .frames = 90,
	     .meets = 1,
	     .first = EVENT_BODY,
	     .second = EVENT_MESH});
	// Bodies afloat on water plane 0 (over a floor) meet body 0, cohesive balls pull on one another, one ball
	// drifts over a water mesh.
	s.push_back({.name = "boxes afloat on water plane 0 meet body 0",
	             .bodies = {Box(Vec(0.4f, 0.2f, 0.4f), 1, Vec(0, 0.01f, 0)),
	                        Box(Vec(0.3f, 0.15f, 0.3f), 0.6f, Vec(1.1f, 0.013f, 0.1f), Vec(-1.5f, 0, 0)),
	                        Cohesive(0.2f, Vec(-1.2f, 0.015f, 0.5f), Vec(0.5f, 0, 0)),
	                        Cohesive(0.25f, Vec(-1.2f, 0.018f, -0.6f), Vec(0, 0, 0.5f)),
	                        Cohesive(0.2f, Vec(-2.1f, 0.021f, 0), Vec(0.3f, 0, 0)),
	                        BodySpec{Shape::Sphere, Vec(0.2f, 0, 0), 0.5f, 0.2f, 0.4f, Vec(3.0f, 0.024f, 0.2f),
	                                 Vec(0.5f, 0, 0)}},
	             .planes = {WATER, DEEP},
	             .meshes = {MeshSpec{2, 2, Vec(3.5f, 0, 0), Vec(0, 0, 0), -2.0f, 0.2f}},
	             .frames = 90});
	return s;
}

inline const Numbering AS_BUILT{"as built"};
inline const Numbering NUMBERINGS[] = {
    {"an idle body first", true, false, 0, 0}, {"the bodies reversed", false, true, 0, 0},
    {"a far plane first", false, false, 1, 0}, {"a far mesh first", false, false, 0, 1},
    {"all of them", true, true, 4, 4},
};

} // namespace numbering
