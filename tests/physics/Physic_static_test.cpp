// Runs on the static world: a sphere coming to rest on the ground with e 0 (beside ODE) and falling asleep, the
// friction slide of a cube, collision meshes against the plane they stand for (bounces, restitution 0), a moving
// mesh between its placements, the lowest level of a world of meshes, the swept fallback (alone and against a thin
// wall in a full step), the mesh that contacts and events name, and Bullet's resting sphere and cube.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BulletPeer.h"
#include "mesh/Object3D.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

constexpr float G = 9.81f;

std::unique_ptr<CPhysic> World(int still) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(G);
	w->SetTimeInterval(1.0f / 60);
	w->SetIterations(10);
	w->setStaticDeterminationMethod(still);
	return w;
}

void Ball(CPhysicObject& s, float e, CVector at) {
	s.IsASphere();
	s.InitRadius(0.5f);
	s.SetMass(1);
	s.Restitution = e;
	s.Pos = at;
}

// A cube of side 1 (m 1, e 0, mu 0.3) with its inertia, its faces along the axes.
void Cube(CPhysicObject& c, CVector at) {
	c.IsACube();
	c.InitCube_x(0.5f, Vec(1, 0, 0));
	c.InitCube_y(0.5f, Vec(0, 1, 0));
	c.InitCube_z(0.5f, Vec(0, 0, 1));
	c.InitRadius(0.87f);
	c.SetMass(1);
	c.InertiaTensor();
	c.Restitution = 0;
	c.Friction = 0.3f;
	c.Pos = at;
}

// The first apex gap after the first bounce, from the gaps of every step.
float FirstApex(const std::vector<float>& gaps) {
	size_t i = 1;
	while (i + 1 < gaps.size() && !(gaps[i] < gaps[i - 1] && gaps[i] <= gaps[i + 1])) i++;
	float best = 0;
	for (; i + 1 < gaps.size(); i++) {
		best = std::max(best, gaps[i]);
		if (gaps[i] > gaps[i + 1] && gaps[i + 1] < 0.02f) break;
	}
	return best;
}

// A 20 x 20 ground of 800 faces in the plane y = 0, its front (the side bodies meet) toward -y, up.
CObject3D* GroundMesh() {
	CObject3D* g = new CObject3D();
	g->Grid(20, 20, 20);
	// the grid faces +y: turned over
	for (int f = 0; f < g->nFaces; f++) std::swap(g->Faces[f].i1, g->Faces[f].i2);
	g->SetFaces();
	g->CalculateNormals(-1);
	return g;
}

struct Rest {
	float deepest = 0, fastest = 0, drift = 0;
};

// ODE's sphere on its ground plane on the same run: no bounce, mu 0.3, 10 steps of 1/600 s per 1/60 s.
struct OdeRest {
	dWorldID world;
	dJointGroupID joints;
	dGeomID plane;
};

void OdeRestNear(void* data, dGeomID a, dGeomID b) {
	OdeRest* r = static_cast<OdeRest*>(data);
	dContact c[4];
	const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
	for (int i = 0; i < n; i++) {
		c[i].surface.mode = 0;
		c[i].surface.mu = 0.3;
		dJointAttach(dJointCreateContact(r->world, r->joints, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
	}
}

Rest OdeSphereRest() {
	dInitODE2(0);
	dRandSetSeed(0); // QuickStep's constraint order: from a fresh process's seed, whatever ran before
	OdeRest r{dWorldCreate(), dJointGroupCreate(0), nullptr};
	dWorldSetGravity(r.world, 0, G, 0);
	dSpaceID space = dSimpleSpaceCreate(nullptr);
	r.plane = dCreatePlane(space, 0, -1, 0, 0);
	dBodyID body = dBodyCreate(r.world);
	dMass m;
	dMassSetSphereTotal(&m, 1, 0.5);
	dBodySetMass(body, &m);
	dBodySetPosition(body, 0.3, -2.5, -0.2);
	dGeomSetBody(dCreateSphere(space, 0.5), body);
	Rest out;
	for (int step = 0; step < 780; step++) {
		for (int k = 0; k < 10; k++) {
			dSpaceCollide(space, &r, OdeRestNear);
			dWorldQuickStep(r.world, 1.0 / 600);
			dJointGroupEmpty(r.joints);
		}
		if (step < 180) continue;
		const dReal* p = dBodyGetPosition(body);
		const dReal* v = dBodyGetLinearVel(body);
		out.deepest = std::fmax(out.deepest, static_cast<float>(p[1] + 0.5));
		out.fastest = std::fmax(out.fastest, static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
		out.drift = std::fmax(out.drift, static_cast<float>(std::fabs(p[0] - 0.3) + std::fabs(p[2] + 0.2)));
	}
	dJointGroupDestroy(r.joints);
	dSpaceDestroy(space);
	dWorldDestroy(r.world);
	dCloseODE();
	return out;
}

// Bullet's sphere on the same run: no bounce, mu 0.3.
Rest BulletSphereRest() {
	CBulletPeer bt;
	bt.Ground();
	btRigidBody* b = bt.Sphere(0.5f, 1, btVector3(0.3f, -2.5f, -0.2f), 0, 0.3f);
	Rest out;
	for (int step = 0; step < 780; step++) {
		bt.Step();
		if (step < 180) continue;
		const btVector3& p = CBulletPeer::At(b);
		out.deepest = std::fmax(out.deepest, p.y() + 0.5f);
		out.fastest = std::fmax(out.fastest, b->getLinearVelocity().length());
		out.drift = std::fmax(out.drift, std::fabs(p.x() - 0.3f) + std::fabs(p.z() + 0.2f));
	}
	return out;
}

} // namespace

TEST(PhysicStatic, ASphereWithoutRestitutionRestsOnTheGround) {
	auto w = World(-1);
	w->AddPlan(0, -1, 0, 0, 0, 0.3f);
	CPhysicObject s;
	Ball(s, 0, Vec(0.3f, -2.5f, -0.2f));
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000;
	for (int i = 0; i < 180; i++) w->CalculateScene();
	ASSERT_GT(s.Pos.y, -0.6f) << "it reached the ground";
	float deepest = 0, fastest = 0, drift = 0;
	for (int i = 0; i < 600; i++) {
		w->CalculateScene();
		deepest = std::fmax(deepest, s.Pos.y + 0.5f);
		fastest = std::fmax(fastest, s.V.Norme());
		drift = std::fmax(drift, std::fabs(s.Pos.x - 0.3f) + std::fabs(s.Pos.z + 0.2f));
	}
	EXPECT_LE(deepest, 2e-3f);
	EXPECT_LE(fastest, 0.04f);
	EXPECT_LE(drift, 1e-4f);
	const Rest ode = OdeSphereRest(), bt = BulletSphereRest();
	std::printf("rest, 3 s to 13 s: depth %.2e, speed %.2e, drift %.2e; ODE %.2e, %.2e, %.2e; Bullet %.2e, %.2e, %.2e\n",
	            deepest, fastest, drift, ode.deepest, ode.fastest, ode.drift, bt.deepest, bt.fastest, bt.drift);
	RecordProperty("bullet", std::to_string(bt.deepest) + " " + std::to_string(bt.fastest) + " " + std::to_string(bt.drift));
	for (const Rest& peer : {ode, bt}) {
		EXPECT_LE(peer.deepest, 2e-3f) << "the peers rest too";
		EXPECT_LE(peer.fastest, 0.04f);
	}
}

TEST(PhysicStatic, ASphereWithoutRestitutionFallsAsleepAndStaysPut) {
	const float v = CONSTANT_STATIC_VELOCITY, t = CONSTANT_STATIC_TORQUE;
	CONSTANT_STATIC_VELOCITY = 0.2f;
	CONSTANT_STATIC_TORQUE = 0.2f;
	auto w = World(30);
	w->AddPlan(0, -1, 0, 0, 0, 0.3f);
	CPhysicObject s;
	Ball(s, 0, Vec(0, -2.5f, 0));
	w->NewObject(&s);
	w->Init();
	s.Countdown = 30;
	float asleepAt = -1;
	for (int i = 0; i < 180 && asleepAt < 0; i++) {
		w->CalculateScene();
		if (s.Asleep) asleepAt = static_cast<float>(i + 1) / 60;
	}
	CONSTANT_STATIC_VELOCITY = v;
	CONSTANT_STATIC_TORQUE = t;
	ASSERT_GT(asleepAt, 0.5f) << "not before it reached the ground";
	EXPECT_GT(s.Pos.y, -0.6f) << "asleep on the ground";
	const CVector at = s.Pos;
	for (int i = 0; i < 120; i++) w->CalculateScene();
	EXPECT_EQ(s.Asleep, 1);
	EXPECT_EQ((s.Pos - at).Norme(), 0.0f);
	EXPECT_LE(asleepAt, 2.0f);
}

TEST(PhysicStatic, ACubeSlidesTheImpulseLawsDistance) {
	auto w = World(-1);
	w->AddPlan(0, -1, 0, 0, 0, 0.3f);
	CPhysicObject c;
	Cube(c, Vec(0, -0.5f, 0));
	w->NewObject(&c);
	w->Init();
	c.Countdown = 1000000;
	c.V = Vec(2, 0, 0);
	int steps = 0;
	while (steps < 600 && std::hypot(c.V.x, c.V.z) >= 0.01f) {
		w->CalculateScene();
		steps++;
	}
	const float mu = 0.3f;
	const float expected = (4.0f - 1.0f) / (2 * mu * G) + 0.99f / (mu * G); // 0.846
	const float coulomb = 4.0f / (2 * mu * G);                              // 0.680, ODE's Coulomb box
	std::printf("slide: %.4f (impulse law %.4f, Coulomb %.4f) in %d steps\n", c.Pos.x, expected, coulomb, steps);
	RecordProperty("slide", std::to_string(c.Pos.x));
	ASSERT_LT(steps, 600);
	EXPECT_NEAR(c.Pos.x, expected, 0.05f * expected);
	EXPECT_LT(std::fabs(c.Pos.z), 1e-4f);
}

TEST(PhysicStatic, ACubeDroppedFlatRestsLevelAtBulletsHeight) {
	// From 1 m above the ground, e 0, mu 0.3; the rest from 3 s to 5 s.
	auto w = World(-1);
	w->AddPlan(0, -1, 0, 0, 0, 0.3f);
	CPhysicObject c;
	Cube(c, Vec(0.2f, -1.5f, -0.1f));
	w->NewObject(&c);
	w->Init();
	c.Countdown = 1000000;
	CBulletPeer bt;
	bt.Ground();
	btRigidBody* b = bt.Box(0.5f, 1, btVector3(0.2f, -1.5f, -0.1f), 0, 0.3f);
	float tilt = 0, height[2] = {}, low[2] = {1e9f, 1e9f}, high[2] = {-1e9f, -1e9f}, btTilt = 0;
	for (int i = 0; i < 300; i++) {
		w->CalculateScene();
		bt.Step();
		if (i < 180) continue;
		// the y axis's own y after the turn, 1 - 2 (x^2 + z^2) of the unit quaternion: a turn about y is no tilt
		const float up = 1.0f - 2.0f * (c.Q.x * c.Q.x + c.Q.z * c.Q.z);
		tilt = std::fmax(tilt, std::acos(std::fmax(-1.0f, std::fmin(1.0f, up))) * 57.29578f);
		btTilt = std::fmax(btTilt, CBulletPeer::TiltDegrees(b));
		const float y[2] = {c.Pos.y, CBulletPeer::At(b).y()};
		for (int k = 0; k < 2; k++) {
			height[k] += y[k] / 120;
			low[k] = std::fmin(low[k], y[k]);
			high[k] = std::fmax(high[k], y[k]);
		}
	}
	std::printf("resting cube: y %.4f (%.4f .. %.4f), tilt %.3f deg; Bullet y %.4f (%.4f .. %.4f), tilt %.3f deg\n",
	            height[0], low[0], high[0], tilt, height[1], low[1], high[1], btTilt);
	EXPECT_LT(tilt, 2.0f);
	EXPECT_NEAR(height[0], height[1], 0.03f);
	EXPECT_NEAR(height[1], -0.5f, 0.03f) << "the peer rests on its face";
	EXPECT_LT(high[0] - low[0], 0.01f) << "at rest";
}

TEST(PhysicStatic, ATessellatedGroundBouncesAsThePlane) {
	float apex[2] = {};
	for (int mesh = 0; mesh < 2; mesh++) {
		auto w = World(-1);
		CObject3D* ground = nullptr;
		if (mesh) {
			ground = GroundMesh();
			ASSERT_TRUE(w->AddMesh(ground, 0.8f, 0.3f, 10));
			w->meshes[0].Actualise(0);
			ASSERT_NEAR(ground->Faces[0].NormCalc.y, -1.0f, 1e-5f) << "front up";
		} else {
			w->AddPlan(0, -1, 0, 0, 0.8f, 0.3f);
		}
		CPhysicObject s;
		Ball(s, 0.8f, Vec(0.37f, -2.5f, 0.21f));
		w->NewObject(&s);
		w->Init();
		s.Countdown = 1000000;
		std::vector<float> gaps;
		for (int i = 0; i < 200; i++) {
			w->CalculateScene();
			gaps.push_back(-s.Pos.y - 0.5f);
		}
		apex[mesh] = FirstApex(gaps);
		if (ground) {
			w->meshes[0].bsp.Free();
			DeleteMesh(ground);
		}
	}
	std::printf("first apex: plane %.4f, ground mesh %.4f\n", apex[0], apex[1]);
	EXPECT_NEAR(apex[0], 1.28f, 0.05f * 1.28f) << "2 e^2";
	EXPECT_NEAR(apex[1], apex[0], 0.05f * apex[0]);
}

// Also a ball that leans on a wall as it falls: the wall's contact has it pushed out of what it touches, and the
// push-out took the mesh in and held the ball up.
TEST(PhysicStatic, ACollisionMeshOfRestitutionZeroLetsBodiesThrough) {
	struct Case {
		float e;
		bool through, wall;
	};
	for (const Case& k : {Case{0.0f, true, false}, Case{0.05f, false, false}, Case{0.0f, true, true}}) {
		SCOPED_TRACE(std::to_string(k.e) + (k.wall ? " beside a wall" : ""));
		auto w = World(-1);
		CObject3D* ground = GroundMesh();
		ASSERT_TRUE(w->AddMesh(ground, k.e, 0.3f, 10));
		w->meshes[0].Actualise(0);
		if (k.wall) w->AddPlan(1, 0, 0, 0.12f, 0.2f, 0.0f); // x = -0.12, facing +x: 0.49 from the centre
		CPhysicObject s;
		Ball(s, 0, Vec(0.37f, -1.0f, 0.21f));
		w->NewObject(&s);
		w->Init();
		s.Countdown = 1000000;
		for (int i = 0; i < 90; i++) w->CalculateScene();
		if (k.through)
			EXPECT_GT(s.Pos.y, 2.0f) << "fell through the mesh";
		else
			EXPECT_LT(s.Pos.y, 0.0f) << "held by a mesh of restitution " << k.e;
		w->meshes[0].bsp.Free();
		DeleteMesh(ground);
	}
}

namespace {

// A flat 2 x 2 tile of eight faces in the plane y = 0, front up; its vertex 0 rests at (-1, 0, -1).
CObject3D* Tile() {
	CObject3D* g = new CObject3D();
	g->Grid(2, 2, 2);
	for (int f = 0; f < g->nFaces; f++) std::swap(g->Faces[f].i1, g->Faces[f].i2);
	g->SetFaces();
	g->CalculateNormals(-1);
	return g;
}

// The angle in degrees between the horizontal parts of two vectors, whichever way it turns.
float TurnDegrees(const CVector& a, const CVector& b) {
	const float cross = a.x * b.z - a.z * b.x, dot = a.x * b.x + a.z * b.z;
	return std::fabs(std::atan2(cross, dot)) * 57.29578f;
}

} // namespace

TEST(PhysicStatic, AMovingMeshIsPlacedAtTheSubStepsShareOfItsMove) {
	// The host lifts the tile by 4 and turns it by 80 degrees about y between two steps. Sub-step s places it at
	// the share s / substeps of that move, so the last sub-step leaves its faces at (n - 1) / n of the way, and
	// one sub-step leaves them where they were until the step ends.
	for (int n : {1, 4, 10}) {
		SCOPED_TRACE(n);
		auto w = World(-1);
		w->SetGravity(0);
		w->SetIterations(n);
		CObject3D* tile = Tile();
		ASSERT_TRUE(w->AddMesh(tile, 0.5f, 0.3f, 4));
		const CVector rest = tile->Vertices[0].Stok;
		ASSERT_EQ(rest, Vec(-1, 0, -1));
		w->Init();
		w->CalculateScene(); // at rest: previous and current placements agree
		tile->Coo = Vec(0, -4, 0);
		tile->Rot = Vec(0, 80, 0);
		w->CalculateScene();
		const float f = static_cast<float>(n - 1) / static_cast<float>(n);
		for (int v = 0; v < tile->nVertices; v++) EXPECT_NEAR(tile->Vertices[v].Calc.y, -4 * f, 1e-5f) << v;
		EXPECT_NEAR(TurnDegrees(rest, tile->Vertices[0].Calc), 80 * f, 1e-3f);
		EXPECT_NEAR(w->lowestLevel, -4 * f + 10, 1e-5f);
		EXPECT_EQ(tile->Coo, Vec(0, -4, 0)) << "the host's placement is kept";
		EXPECT_EQ(tile->Rot, Vec(0, 80, 0));
		// the next step starts where the last one was sent: the whole move is done
		w->CalculateScene();
		EXPECT_NEAR(tile->Vertices[0].Calc.y, -4.0f, 1e-5f);
		EXPECT_NEAR(TurnDegrees(rest, tile->Vertices[0].Calc), 80.0f, 1e-3f);
		EXPECT_NEAR(w->lowestLevel, 6.0f, 1e-5f);
		w->meshes[0].bsp.Free();
		DeleteMesh(tile);
	}
}

TEST(PhysicStatic, AWorldOfMeshesOnlyStopsCollidingBelowItsLowestMeshPoint) {
	// A tile far aside makes the level 0 + 10. Two spheres run into each other at the height y: below that level
	// (y >= 10) they pass through each other in a world of meshes alone; a plane anywhere lifts the cut-off.
	struct Case {
		float y;
		bool plane, collide;
	};
	for (const Case& k : {Case{8, false, true}, Case{12, false, false}, Case{12, true, true}}) {
		SCOPED_TRACE(testing::Message() << "y " << k.y << " plane " << k.plane);
		auto w = World(-1);
		w->SetGravity(0);
		CObject3D* tile = Tile();
		tile->Coo = Vec(100, 0, 0);
		ASSERT_TRUE(w->AddMesh(tile, 0.5f, 0.3f, 4));
		if (k.plane) w->AddPlan(0, -1, 0, 1000, 0, 0.3f);
		CPhysicObject a, b;
		Ball(a, 1, Vec(0, k.y, 0));
		Ball(b, 1, Vec(1.5f, k.y, 0));
		w->NewObject(&a);
		w->NewObject(&b);
		w->Init();
		a.Countdown = b.Countdown = 1000000;
		a.V = Vec(3, 0, 0);
		for (int i = 0; i < 60; i++) w->CalculateScene();
		EXPECT_NEAR(w->lowestLevel, 10.0f, 1e-5f);
		if (k.collide) {
			EXPECT_LT(a.V.x, 0.5f);
			EXPECT_GT(b.V.x, 2.5f);
			EXPECT_LT(a.Pos.x, b.Pos.x);
		} else {
			EXPECT_EQ(a.V.x, 3.0f) << "integrated, but out of the collision pass";
			EXPECT_EQ(b.V.x, 0.0f);
			EXPECT_GT(a.Pos.x, b.Pos.x + 1.0f);
		}
		w->meshes[0].bsp.Free();
		DeleteMesh(tile);
	}
}

TEST(PhysicStatic, AGroundPlaneFarBelowTheMeshesHoldsASphere) {
	auto w = World(-1);
	CObject3D* tile = Tile();
	ASSERT_TRUE(w->AddMesh(tile, 0.5f, 0.3f, 4));
	w->AddPlan(0, -1, 0, 20, 0, 0.3f); // y = 20, twice the margin below the tile
	CPhysicObject s;
	Ball(s, 0, Vec(5, 17, 0));
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000;
	for (int i = 0; i < 120; i++) w->CalculateScene();
	EXPECT_NEAR(s.Pos.y, 19.5f, 0.01f) << "resting on the plane";
	EXPECT_LT(s.V.Norme(), 0.05f);
	w->meshes[0].bsp.Free();
	DeleteMesh(tile);
}

TEST(PhysicStatic, AFastSphereIsPutAgainstAThinWallAndSentBack) {
	// A one-sided wall: the tile turned upright. The sphere (r 0.1) runs at it three radii a step. With one
	// sub-step its centre goes from 0.25 in front of the wall to 0.05 behind it: no face test takes a face whose
	// back the centre is on, so only the swept fallback stands between it and the far side. It puts the sphere
	// against the wall in that step; the answer to the contact is a force for the next sub-step, which first
	// moves the body with its velocity from before the answer, so with one sub-step a step the sphere goes up
	// to one step's move (0.3) behind the wall before it comes back out. Ten sub-steps cut that to a tenth.
	struct Case {
		int n;
		float overshoot;
	};
	for (const Case& k : {Case{10, 0.03f}, Case{1, 0.3f}}) {
		SCOPED_TRACE(k.n);
		auto w = World(-1);
		w->SetGravity(0);
		w->SetIterations(k.n);
		w->enableEvents();
		CObject3D* wall = Tile();
		wall->Rot = Vec(0, 0, 90);
		ASSERT_TRUE(w->AddMesh(wall, 0.5f, 0.3f, 4));
		w->meshes[0].Actualise(0);
		const CVector N = wall->Faces[0].NormCalc;
		ASSERT_NEAR(std::fabs(N.x), 1.0f, 1e-5f) << "upright";
		CPhysicObject s;
		s.IsASphere();
		s.InitRadius(0.1f);
		s.SetMass(1);
		s.Restitution = 0;
		s.Pos = N * 1.15f + Vec(0, 0.1f, 0.2f); // the wall passes through the origin
		w->NewObject(&s);
		w->Init();
		s.Countdown = 1000000;
		s.V = N * (-0.3f * 60);
		int meshEvents = 0;
		float nearest = 1e9f, atImpact = -1;
		for (int i = 0; i < 12; i++) {
			w->CalculateScene();
			nearest = std::fmin(nearest, N.dot(s.Pos));
			for (CPhysicEvent* e = w->eventList.GetFirst(); e; e = w->eventList.GetNext()) {
				if (e->type != 3) continue;
				EXPECT_EQ(e->other, 0);
				if (meshEvents++ == 0) atImpact = N.dot(s.Pos);
			}
		}
		std::printf("%d sub-steps: %.4f in front of the wall at the impact, nearest %.4f\n", k.n, atImpact, nearest);
		EXPECT_EQ(meshEvents, 1);
		EXPECT_NEAR(atImpact, 0.1f, 0.01f) << "against the wall in the step of the impact";
		EXPECT_GT(nearest, 0.1f - k.overshoot - 0.01f);
		EXPECT_GT(N.dot(s.V), 1.0f) << "sent back";
		EXPECT_GT(N.dot(s.Pos), 0.5f) << "out in front again";
		w->meshes[0].bsp.Free();
		DeleteMesh(wall);
	}
}

TEST(PhysicStatic, MeshContactsAndEventsNameTheMeshTheyMet) {
	// Two tiles; the sphere lands on the second. Its events carry the mesh index 1, its contacts the face tag
	// 16384 x 1.
	auto w = World(-1);
	w->enableEvents();
	CObject3D* tiles[2] = {Tile(), Tile()};
	tiles[0]->Coo = Vec(50, 0, 0);
	for (CObject3D* t : tiles) EXPECT_TRUE(w->AddMesh(t, 0.5f, 0.3f, 4));
	CPhysicObject s;
	Ball(s, 0, Vec(0.2f, -0.9f, 0.3f));
	w->NewObject(&s);
	w->Init();
	s.Countdown = 1000000;
	int events = 0;
	for (int i = 0; i < 90; i++) {
		w->CalculateScene();
		for (CPhysicEvent* e = w->eventList.GetFirst(); e; e = w->eventList.GetNext()) {
			EXPECT_EQ(e->type, 3);
			EXPECT_EQ(e->other, 1);
			events++;
		}
	}
	EXPECT_GT(events, 0);
	EXPECT_NEAR(s.Pos.y, -0.5f, 0.01f) << "resting on the second tile";
	s.Pos = Vec(0.2f, -0.4f, 0.3f); // 0.1 into it
	w->contacts[0].Free();
	EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[1], 1, 0), 1);
	EXPECT_GE(w->contacts[0].nb, 1);
	for (CElement<CPhysicContact>* e = w->contacts[0].First; e; e = e->next) {
		EXPECT_EQ(e->value.kind, CONTACT_MESH_FACE);
		EXPECT_EQ(e->value.other, 16384);
		EXPECT_NEAR(e->value.depth, 0.1f, 1e-4f);
		EXPECT_NEAR(e->value.normal.y, -1.0f, 1e-5f) << "toward the body";
	}
	EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 0);
	for (int m = 0; m < w->nMeshes; m++) w->meshes[m].bsp.Free();
	for (CObject3D* t : tiles) DeleteMesh(t);
}

TEST(PhysicStatic, TheSweptFallbackRunsOnlyForFastBodiesThatNoFaceTestTook) {
	// A body's move in one sub-step runs from PosStart to PosEnd (its position); the fallback sweeps a ball of
	// its radius along that move, grown by the radius at both ends, and runs only when the body moves more
	// than its radius a step and no face test touched. A cube takes no face test at all.
	struct Case {
		bool cube;
		float from, to, speed; // heights above the tile (y = -height) and |V|
		int touching;
		float putAt; // height after the call, 0: not moved
	};
	const float rc = 0.52f, rs = 0.3f;
	const Case cases[] = {
	    {true, 0.3f, -0.1f, 60, 1, rc},   // fast, through the tile: put against it
	    {true, 0.3f, -0.1f, 30, 0, 0},    // half a metre a step, under its radius: no sweep
	    {true, 0.3f, 0.5f, 60, 0, 0},     // fast, but leaving the tile: its grown path starts behind it
	    {false, 0.4f, 0.2f, 60, 1, 0},    // a sphere the face test takes: no sweep, not moved
	    {false, 0.25f, -0.05f, 60, 1, rs} // a sphere whose centre went behind the face: the sweep
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(testing::Message() << (k.cube ? "cube" : "sphere") << " " << k.from << " -> " << k.to);
		auto w = World(-1);
		CObject3D* tile = Tile();
		EXPECT_TRUE(w->AddMesh(tile, 0.5f, 0.3f, 4));
		w->meshes[0].Actualise(0);
		CPhysicObject b;
		if (k.cube) {
			b.IsACube();
			b.InitCube_x(0.3f, Vec(1, 0, 0));
			b.InitCube_y(0.3f, Vec(0, 1, 0));
			b.InitCube_z(0.3f, Vec(0, 0, 1));
			b.InitRadius(rc);
		} else {
			b.IsASphere();
			b.InitRadius(rs);
		}
		b.SetMass(1);
		w->NewObject(&b);
		b.PosStart = Vec(0.2f, -k.from, 0.3f);
		b.PosEnd = b.Pos = Vec(0.2f, -k.to, 0.3f);
		b.V = Vec(0, k.speed, 0);
		w->contacts[0].Free();
		EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), k.touching);
		if (k.putAt > 0) {
			EXPECT_NEAR(b.Pos.y, -k.putAt, 1e-5f) << "one radius in front of the tile";
			ASSERT_EQ(w->contacts[0].nb, 1);
			const CPhysicContact& c = w->contacts[0][0];
			EXPECT_EQ(c.kind, CONTACT_MESH_FACE);
			EXPECT_EQ(c.other, 0);
			EXPECT_NEAR(c.depth, b.Radius - k.to, 1e-5f) << "how far the grown end went behind the face";
			EXPECT_NEAR(c.point.y, 0.0f, 1e-5f);
		} else {
			EXPECT_EQ(b.Pos, b.PosEnd);
		}
		if (!k.touching) {
			EXPECT_EQ(w->contacts[0].nb, 0);
		}
		w->meshes[0].bsp.Free();
		DeleteMesh(tile);
	}
}
