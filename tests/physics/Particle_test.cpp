// Particles: insertion and replacement, the segment tests, relaxation in cells, bounces on planes, the exchange
// with a body, impact records on meshes, accumulated impulses and water meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Particle.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// Puts an unrotated body at a position by hand. The segment tests are called without a step, so
// nothing else refreshes the matrices here. The rotation matrix is stored before the translation
// goes into M, so it stays a pure identity.
void Place(CPhysicObject& b, CVector at) {
	b.Pos = at;
	CMatrix M;
	M.Id();
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(at);
	b.Matrices[PHYSIC_WORLD] = M;
}

bool Add(CPhysic& w, CVector p, CVector v, float m, bool replace = false) {
	return w.ParticlesAdd(p, v, m, replace);
}

} // namespace

TEST(Particles, AddingAndReplacing) {
	auto w = std::make_unique<CPhysic>();
	w->ParticlesInit(3);
	w->ParticlesInit(3); // twice: the first array is released (LeakSanitizer)
	ASSERT_EQ(w->nParticles, 3);
	EXPECT_FALSE(Add(*w, Vec(0, 0, 0), Vec(0, 0, 0), 0)) << "no mass";
	for (int i = 0; i < 3; i++) ASSERT_TRUE(Add(*w, Vec(static_cast<float>(i), 0, 0), Vec(0, 0, 0), 1));
	EXPECT_FALSE(Add(*w, Vec(9, 9, 9), Vec(0, 0, 0), 1)) << "full, replace false";
	// Permission to replace is not enough: a particle gives up its slot only once its age is above
	// 0, so a full array of new particles still refuses.
	EXPECT_FALSE(Add(*w, Vec(9, 9, 9), Vec(0, 0, 0), 1, true)) << "every age 0";
	EXPECT_EQ(w->particles[0].pos, Vec(0, 0, 0));
	// Slots 1 and 2 share the highest age, so this checks both that age decides and how a tie is
	// broken.
	w->particles[0].age = 1;
	w->particles[1].age = 2;
	w->particles[2].age = 2;
	// Each of these fields gets a value that differs from the one a new particle starts with, so
	// anything left over after the replacement shows up below.
	w->particles[1].resting = 1;
	w->particles[1].weighted = 0;
	w->particles[1].accumulate = 1;
	w->particles[1].impulse = Vec(1, 2, 3);
	w->particles[1].force = Vec(4, 5, 6);
	ASSERT_TRUE(Add(*w, Vec(7, 7, 7), Vec(1, 0, 0), 2, true));
	const CPhysicParticle& p = w->particles[1]; // the oldest, the lowest index of the tie
	EXPECT_EQ(p.pos, Vec(7, 7, 7));
	EXPECT_EQ(p.prevPos, Vec(7, 7, 7));
	EXPECT_EQ(p.vel, Vec(1, 0, 0));
	EXPECT_EQ(p.mass, 2.0f);
	EXPECT_EQ(p.age, 0.0f);
	// the slot starts clean: nothing of the particle it replaced carries over
	EXPECT_EQ(p.resting, 0);
	EXPECT_EQ(p.weighted, 1);
	EXPECT_EQ(p.accumulate, 0);
	EXPECT_EQ(p.impulse, Vec(0, 0, 0));
	EXPECT_EQ(p.force, Vec(0, 0, 0));
	// The other particle of the tie must keep its slot untouched, because one insertion replaces
	// one particle.
	EXPECT_EQ(w->particles[2].pos, Vec(2, 0, 0));
	w->Free();
	EXPECT_EQ(w->nParticles, 0);
	EXPECT_EQ(w->particles, nullptr);
}

TEST(Particles, SegmentTests) {
	auto w = std::make_unique<CPhysic>();
	// The plane is y = 0 with its normal along -y, so the free side is at negative y, where most
	// segments below start.
	w->AddPlan(0, -1, 0, 0, 0, 0);
	CPhysicObject s, tree, cyl;
	s.IsASphere();
	s.InitRadius(1);
	Place(s, Vec(10, 0, 0));
	tree.IsAPob();
	tree.InitRadius(2);
	tree.Pob = new CPOB();
	// A cube of edge 2 centred at (20, 0, 0) has its near face at y = -1, the contact height
	// expected further down.
	tree.Pob->InitCube(2, 2, 2);
	tree.Pob->nodeKind = POB_TREE; // a root over a child that is never visited
	tree.Pob->child1 = new CPOB();
	tree.Pob->child1->InitCube(0.2f, 0.2f, 0.2f);
	Place(tree, Vec(20, 0, 0));
	cyl.IsACylinder();
	// The axis is the local z and the length 2 is split around the centre, so the caps lie at z =
	// -1 and z = 1.
	cyl.InitCylinder(1.5f, 2, Vec(0, 0, 1));
	Place(cyl, Vec(30, 0, 0));
	// The order of insertion gives the indices: the sphere is 0, the box tree 1 and the cylinder
	// 2. The calls below and the checks on other rely on it.
	for (CPhysicObject* b : {&s, &tree, &cyl}) w->NewObject(b);
	CList<CPhysicContact>& l = w->contacts[0];
	// Empties the list first, so l.nb counts only the contacts of this call, and copies both ends
	// into locals because the tests take them by non-const reference.
	auto seg = [&](CVector a, CVector b, auto test) {
		l.Free();
		CVector p0 = a, p1 = b;
		return test(p0, p1);
	};
	{
		SCOPED_TRACE("plane");
		auto plane = [&](CVector& p0, CVector& p1) { return w->ParticleCollisionPlane(p0, p1, 0, 1, 0); };
		EXPECT_EQ(seg(Vec(0, -1, 0), Vec(0, 0, 0), plane), 0) << "ending on the plane";
		EXPECT_EQ(l.nb, 0);
		EXPECT_EQ(seg(Vec(0, 1, 0), Vec(0, -1, 0), plane), 1) << "from the back";
		ASSERT_EQ(l.nb, 1);
		// The contact carries the plane's own normal even though the particle went from the free
		// side to the other; it is not turned to follow the motion.
		EXPECT_EQ(l[0].normal, Vec(0, -1, 0));
		EXPECT_EQ(l[0].point, Vec(0, 0, 0));
		EXPECT_EQ(l[0].kind, CONTACT_PLANE);
		EXPECT_EQ(l[0].depth, 0.0f);
	}
	{
		SCOPED_TRACE("sphere and ball");
		CVector c = s.Pos;
		auto sphere = [&](CVector& p0, CVector& p1) { return w->ParticleCollisionSphere(p0, p1, 0, 1, 0); };
		// The segment runs from y = -3 to the centre and meets the unit sphere at y = -1, which
		// gives the point and the outward normal below.
		EXPECT_EQ(seg(Vec(10, -3, 0), Vec(10, 0, 0), sphere), 1);
		ASSERT_EQ(l.nb, 1);
		EXPECT_NEAR((l[0].point - Vec(10, -1, 0)).Norme(), 0, 1e-5f);
		EXPECT_NEAR((l[0].normal - Vec(0, -1, 0)).Norme(), 0, 1e-5f);
		EXPECT_EQ(l[0].other, 0);
		EXPECT_EQ(seg(Vec(10, -3, 0), Vec(10, -1.5f, 0), sphere), 0) << "a segment ending short of the sphere";
		EXPECT_EQ(l.nb, 0);
		// The ball test takes a centre and a radius instead of a body index, so only its return
		// value is checked here.
		CVector short0 = Vec(10, -3, 0), short1 = Vec(10, -1.5f, 0);
		EXPECT_EQ(w->ParticleCollisionBall(short0, short1, c, 1), 0) << "ending short of the ball";
		EXPECT_EQ(seg(Vec(10, -0.5f, 0), Vec(10, -3, 0), sphere), 0) << "starting inside";
		// The two tests differ for a start inside: at 0.5 from the centre the ball test answers 1,
		// while the sphere test above reports no contact.
		CVector in0 = Vec(10, -0.5f, 0), in1 = Vec(10, -3, 0);
		EXPECT_EQ(w->ParticleCollisionBall(in0, in1, c, 1), 1);
		// Both ends are the same point, so the segment has length zero and gives no direction to
		// work with. The answer can only depend on the distance to the centre.
		CVector still = Vec(10, -0.5f, 0);
		EXPECT_EQ(w->ParticleCollisionBall(still, still, c, 1), 1) << "p0 = p1 inside the ball";
		EXPECT_EQ(seg(still, still, sphere), 0) << "p0 = p1";
	}
	{
		SCOPED_TRACE("box tree: the root box only");
		auto prop = [&](CVector& p0, CVector& p1) { return w->ParticleCollisionProp(p0, p1, 1, 1, 0); };
		// At z = 0.5 the segment passes clear of the small child box, which reaches only 0.1 from
		// the centre, so the hit at y = -1 has to come from the root box.
		EXPECT_EQ(seg(Vec(20, -3, 0.5f), Vec(20, 0, 0.5f), prop), 1);
		ASSERT_EQ(l.nb, 1);
		EXPECT_NEAR(l[0].point.y, -1.0f, 1e-5f);
		EXPECT_NEAR(l[0].normal.y, -1.0f, 1e-6f);
		EXPECT_EQ(l[0].other, 1);
	}
	{
		SCOPED_TRACE("cylinder, radius 1.5, length 2");
		auto prop = [&](CVector& p0, CVector& p1) { return w->ParticleCollisionProp(p0, p1, 2, 1, 0); };
		// Coming in along x from 33, the segment meets the side at 30 + 1.5 = 31.5.
		EXPECT_EQ(seg(Vec(33, 0, 0), Vec(30.5f, 0, 0), prop), 1) << "radially at the middle";
		ASSERT_EQ(l.nb, 1);
		EXPECT_NEAR((l[0].point - Vec(31.5f, 0, 0)).Norme(), 0, 1e-5f);
		EXPECT_NEAR((l[0].normal - Vec(1, 0, 0)).Norme(), 0, 1e-5f);
		EXPECT_EQ(seg(Vec(33, 0, 1.2f), Vec(30.5f, 0, 1.2f), prop), 0) << "beyond half the length along the axis";
		EXPECT_EQ(seg(Vec(33, 0, 0.9f), Vec(30.5f, 0, 0.9f), prop), 1);
		// The caps are closed: a segment that crosses a cap's plane within the radius, from outside, hits the cap
		// there with the cap's outward axis as normal.
		struct Cap {
			const char* name;
			CVector p0, p1;
			int hit;
			CVector point, normal;
		};
		// The slanted case shows how the expected points arise: z falls from 3 to 0 and reaches
		// the cap at z = 1 after two thirds of the way, where x is 30.5 + 0.5 * 2/3, about 30.83.
		// That is 0.83 from the axis and within the radius 1.5.
		const Cap caps[] = {
		    {"down the axis", Vec(30, 0, 3), Vec(30, 0, 0.5f), 1, Vec(30, 0, 1), Vec(0, 0, 1)},
		    {"along the axis the other way", Vec(30, 0, -3), Vec(30, 0, -0.5f), 1, Vec(30, 0, -1), Vec(0, 0, -1)},
		    {"slanted, near the rim", Vec(30.5f, 0, 3), Vec(31, 0, 0), 1, Vec(30.5f + 1.0f / 3, 0, 1), Vec(0, 0, 1)},
		    {"right through both caps", Vec(30, 1, 5), Vec(30, 1, -5), 1, Vec(30, 1, 1), Vec(0, 0, 1)},
		    {"ending short of the cap", Vec(30, 0, 3), Vec(30, 0, 1.2f), 0, Vec(0, 0, 0), Vec(0, 0, 0)},
		    {"crossing its plane beyond the radius", Vec(32, 0, 3), Vec(32, 0, 0), 0, Vec(0, 0, 0), Vec(0, 0, 0)},
		    {"starting inside, leaving by the cap", Vec(30, 0, 0.5f), Vec(30, 0, 3), 0, Vec(0, 0, 0), Vec(0, 0, 0)},
		};
		for (const Cap& c : caps) {
			SCOPED_TRACE(c.name);
			EXPECT_EQ(seg(c.p0, c.p1, prop), c.hit);
			ASSERT_EQ(l.nb, c.hit);
			// A miss leaves the list empty, so l[0] must not be read.
			if (!c.hit) continue;
			EXPECT_NEAR((l[0].point - c.point).Norme(), 0, 1e-5f);
			EXPECT_NEAR((l[0].normal - c.normal).Norme(), 0, 1e-5f);
			EXPECT_EQ(l[0].other, 2);
		}
	}
	{
		SCOPED_TRACE("face: a particle moving along it within 0.05");
		CObject3D* m = new CObject3D();
		m->Init(3, 1);
		m->Vertices[0].Stok = Vec(0, 0, 0);
		m->Vertices[1].Stok = Vec(0, 0, 2);
		m->Vertices[2].Stok = Vec(2, 0, 0);
		m->Faces[0].Init(0, 1, 2);
		m->SetFaces();
		m->CalculateNormals(-1);
		m->Calculate();
		CFace* f = &m->Faces[0];
		// The cases below place the particle at negative y and take that as the front of the face.
		// An assertion stops the test here if the winding gave the opposite normal.
		ASSERT_NEAR(f->NormCalc.y, -1.0f, 1e-6f);
		auto face = [&](CVector& p0, CVector& p1) { return w->ParticleCollisionFace(p0, p1, f, 3, 5, 1, 0); };
		// The particle stays at y = -0.03 and never crosses the face's plane, so only the 0.05
		// margin can make this a contact. At 0.06 the next case is outside it.
		EXPECT_EQ(seg(Vec(0.3f, -0.03f, 0.3f), Vec(0.5f, -0.03f, 0.5f), face), 1);
		ASSERT_EQ(l.nb, 1);
		EXPECT_NEAR((l[0].point - Vec(0.3f, 0, 0.3f)).Norme(), 0, 1e-6f) << "at its projection";
		EXPECT_EQ(seg(Vec(0.3f, -0.06f, 0.3f), Vec(0.5f, -0.06f, 0.5f), face), 0);
		EXPECT_EQ(seg(Vec(0.3f, -0.03f, 0.3f), Vec(0.3f, -0.03f, 0.3f), face), 1) << "p0 = p1 on the face";
		EXPECT_EQ(seg(Vec(0.3f, -1, 0.3f), Vec(0.3f, 1, 0.3f), face), 1) << "crossing";
		// The test allocated the mesh itself and handed the world only a pointer to one face, so
		// it also deletes it.
		DeleteMesh(m);
	}
}

TEST(Particles, RelaxationInCells) {
	auto w = std::make_unique<CPhysic>();
	w->ParticlesInit(3);
	// The first two particles are 0.5 apart, closer than this radius, so they push each other
	// away. They end at -0.25 and 0.75, which is exactly 1 apart.
	w->particleRadius = 1;
	w->particleIterations = 1;
	w->nearRelax = 1;
	w->particleDamping = 1;
	w->dt = 0.01f;
	Add(*w, Vec(0, 0, 0), Vec(0, 0, 1), 1);
	Add(*w, Vec(0.5f, 0, 0), Vec(0, 0, 1), 1);
	Add(*w, Vec(20, 0, 0), Vec(0, 0, 1), 1); // far away, in another cell
	// Calls the two particle stages directly, the step start before the sub-step, so that a single
	// relaxation can be measured without the rest of the scene step.
	w->ParticlesStepStart();
	w->ParticlesSubStep();
	// each near target is 0.25 away from the other; with nearRelax 1 the particle goes there (the velocity moved
	// it 0.01 along z first)
	EXPECT_NEAR(w->particles[0].pos.x, -0.25f, 1e-5f);
	EXPECT_NEAR(w->particles[1].pos.x, 0.75f, 1e-5f);
	EXPECT_NEAR(w->particles[2].pos.x, 20.0f, 1e-6f);
	EXPECT_NE(w->particles[0].cellKey, w->particles[2].cellKey);
	// with R = 0 nothing is relaxed and no cell is computed
	auto v = std::make_unique<CPhysic>();
	v->ParticlesInit(2);
	v->dt = 0.01f;
	Add(*v, Vec(0, 0, 0), Vec(0, 0, 1), 1);
	Add(*v, Vec(0.5f, 0, 0), Vec(0, 0, 1), 1);
	// An arbitrary marker: if the sub-step computed a cell for this particle, the value would be
	// overwritten.
	v->particles[0].cellKey = 77;
	v->ParticlesStepStart();
	v->ParticlesSubStep();
	EXPECT_EQ(v->particles[0].pos.x, 0.0f);
	EXPECT_EQ(v->particles[0].cellKey, 77);
}

TEST(Particles, CoincidentParticlesSeparateAndStayFinite) {
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(0.01f);
	w->SetIterations(1);
	w->ParticlesInit(2);
	w->particleRadius = 0.5f;
	w->particleIterations = 2;
	w->nearRelax = 0.5f;
	w->particleDamping = 0.9f;
	Add(*w, Vec(0, 0, 0), Vec(0.1f, 0, 0), 1);
	// Same position and same velocity as the first particle, so their difference is the zero
	// vector and has no direction. Dividing by its length would give NaN, and motion alone would
	// never part them.
	Add(*w, Vec(0, 0, 0), Vec(0.1f, 0, 0), 1);
	for (int i = 0; i < 100; i++) w->CalculateScene();
	// The squared length adds up all three coordinates, so one NaN or infinite coordinate is
	// enough to fail the check.
	for (int k = 0; k < 2; k++) EXPECT_TRUE(std::isfinite(w->particles[k].pos.Norme2()));
	EXPECT_GT((w->particles[0].pos - w->particles[1].pos).Norme(), 0.1f);
}

TEST(Particles, BouncesOnAPlane) {
	for (const float e : {0.0f, 0.5f}) {
		SCOPED_TRACE(e);
		auto w = std::make_unique<CPhysic>();
		w->AddPlan(0, -1, 0, 0, e, 0);
		w->SetTimeInterval(0.01f);
		w->SetIterations(1);
		w->ParticlesInit(1);
		// At 2 m/s the particle covers 0.02 in a step of 0.01 s, twice its distance to the plane,
		// so it is certain to cross in the first step.
		Add(*w, Vec(0, -0.01f, 0), Vec(0, 2, 0), 1); // vn -2, reaching the ground in this step
		w->particles[0].weighted = 0;
		w->CalculateScene(); // crosses: the answer is a force for the next sub-step
		w->CalculateScene();
		// Away from the plane is -y, hence the sign. The incoming speed 2 comes back as 1 for e =
		// 0.5 and as 0 for e = 0; a weighted particle would add gravity to this.
		EXPECT_NEAR(-w->particles[0].vel.y, e * 2, 1e-5f);
	}
}

TEST(Particles, AParticleAndABodyExchangeMomentum) {
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(0.01f);
	w->SetIterations(1);
	// A large countdown keeps the sphere from being put to sleep before the particle reaches it.
	w->setStaticDeterminationMethod(100000);
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	s.SetMass(1);
	s.Restitution = 1;
	s.Friction = 0;
	s.Pos = Vec(0, 0, 0);
	w->NewObject(&s);
	w->Init();
	s.Countdown = 100000;
	w->ParticlesInit(1);
	// The sphere's surface is at x = -0.5, so the gap is 0.05 and the particle covers 0.1 in one
	// step. It moves along the line through the centre, so the exchange stays on the x axis.
	Add(*w, Vec(-0.55f, 0, 0), Vec(10, 0, 0), 0.1f);
	w->particles[0].weighted = 0;
	const float before = 0.1f * 10;
	for (int i = 0; i < 3; i++) w->CalculateScene();
	const float particle = 0.1f * w->particles[0].vel.x;
	const float body = 1.0f * s.V.x;
	// Needed beside the balance below: if the particle missed, both sides would be zero and the
	// balance would hold without any exchange.
	EXPECT_LT(particle, before) << "the particle was answered";
	EXPECT_NEAR(particle - before, -body, 1e-4f * before);
}

TEST(Particles, WeightedParticlesFallAndImpulsesAccumulate) {
	auto w = std::make_unique<CPhysic>();
	w->SetGravity(9.81f);
	w->SetTimeInterval(0.05f);
	// The interval covers the whole step, so each of the 5 sub-steps lasts 0.01 s and adds 0.0981
	// to the speed, 0.4905 per step. Gravity applied once per step would give only a fifth of
	// that.
	w->SetIterations(5);
	w->ParticlesInit(2);
	Add(*w, Vec(0, 0, 0), Vec(0, 0, 0), 1);
	Add(*w, Vec(5, 0, 0), Vec(0, 0, 0), 1);
	w->particles[1].weighted = 0;
	w->particles[1].accumulate = 1;
	w->particles[1].impulse = Vec(0.01f, 0, 0);
	w->particles[0].vel = Vec(0, 1, 0); // moving, so that it never rests
	w->CalculateScene();
	float last = w->particles[0].vel.y;
	for (int step = 0; step < 3; step++) {
		w->CalculateScene();
		EXPECT_NEAR(w->particles[0].vel.y - last, 9.81f * 0.05f, 1e-4f) << "g dt in every sub-step";
		last = w->particles[0].vel.y;
	}
	// the accumulated impulse comes again at every step start: 4 steps of 0.01 over mass 1
	EXPECT_NEAR(w->particles[1].vel.x, 0.04f, 1e-5f);
	// With accumulate set, the impulse is applied but not used up, so its value is still the one
	// that was put in.
	EXPECT_EQ(w->particles[1].impulse, Vec(0.01f, 0, 0));
}

TEST(Particles, ImpactRecordsAndWaterMeshes) {
	CObject3D* ground = new CObject3D();
	ground->Grid(10, 10, 4);
	auto w = std::make_unique<CPhysic>();
	ASSERT_TRUE(w->AddMesh(ground, -1.0f, 0.3f, 4)); // a water mesh
	w->meshes[0].Actualise(0);
	// The side the grid faces is read from its first face, so the start point and the velocity
	// suit either orientation.
	const float up = ground->Faces[0].NormCalc.y;
	w->SetTimeInterval(0.02f);
	w->SetIterations(2);
	w->particleRadius = 0.01f; // the records are kept only with a radius
	w->ParticlesInit(1);
	Add(*w, Vec(0.3f, up * 0.05f, 0.2f), Vec(0, -up * 10, 0), 1); // through the mesh within the step
	w->particles[0].weighted = 0;
	w->CalculateScene();
	EXPECT_GE(w->meshImpacts[0].hits, 1);
	EXPECT_EQ(w->meshImpacts[0].hit, 1);
	EXPECT_EQ(w->meshImpacts[0].substeps, 2);
	// The minimum starts at 100000, so a smaller value proves that a point was recorded.
	EXPECT_LT(w->meshImpacts[0].min.y, 100000.0f);
	EXPECT_LT(w->particles[0].pos.y * -up, 0.0f) << "fell through the water";
	// the next step start resets the record
	w->particles[0].vel = Vec(0, 0, 0);
	w->CalculateScene();
	// The particle now stands still and crosses nothing, so these are the reset values themselves
	// and not those of a new impact.
	EXPECT_EQ(w->meshImpacts[0].hits, 0);
	EXPECT_EQ(w->meshImpacts[0].min.x, 100000.0f);
	w->meshes[0].bsp.Free();
	DeleteMesh(ground);
}

TEST(Particles, EveryStepStartResetsTheRecordOfEveryMesh) {
	CObject3D* water = new CObject3D();
	water->Grid(10, 10, 4);
	CObject3D* far = new CObject3D();
	far->Grid(2, 2, 1);
	for (int v = 0; v < far->nVertices; v++) { // 50 away along x
		// Vertices.Stok, Vertices.Calc and Coo are moved by the same 50, which keeps the mesh's
		// data consistent and the mesh far from the particle at x = 0.3.
		far->Vertices[v].Stok.x += 50;
		far->Vertices[v].Calc.x += 50;
	}
	far->Coo.x += 50;
	auto w = std::make_unique<CPhysic>();
	ASSERT_TRUE(w->AddMesh(water, -1.0f, 0.3f, 4));
	ASSERT_TRUE(w->AddMesh(far, -1.0f, 0.3f, 2));
	w->meshes[0].Actualise(0);
	w->meshes[1].Actualise(0);
	const float up = water->Faces[0].NormCalc.y;
	w->SetTimeInterval(0.02f);
	w->SetIterations(2);
	w->particleRadius = 0.01f;
	w->ParticlesInit(1);
	// 0.05 in front, 10 m/s toward the face: crosses it in the first sub-step (0.1 per sub-step), at x 0.3, z 0.2
	Add(*w, Vec(0.3f, up * 0.05f, 0.2f), Vec(0, -up * 10, 0), 1);
	w->particles[0].weighted = 0;
	// The second mesh is never touched, so only a reset that covers every mesh can bring its 7
	// back to 0. On the first mesh a missing reset would give 8 instead of 1.
	for (int m = 0; m < 2; m++) w->meshImpacts[m].hits = 7; // stale values from an earlier run
	w->CalculateScene();
	const CMeshImpact& hit = w->meshImpacts[0];
	EXPECT_EQ(hit.hits, 1);
	EXPECT_EQ(hit.hit, 1);
	// the midpoint of the sub-step's start (0.05 in front) and end (0.05 behind): on the face
	EXPECT_NEAR(hit.min.x, 0.3f, 1e-5f);
	EXPECT_NEAR(hit.min.y, 0.0f, 1e-5f);
	EXPECT_NEAR(hit.min.z, 0.2f, 1e-5f);
	// A single recorded point is both the minimum and the maximum, so the extent is zero.
	EXPECT_NEAR((hit.max - hit.min).Norme(), 0.0f, 1e-5f);
	const CMeshImpact& untouched = w->meshImpacts[1];
	EXPECT_EQ(untouched.hits, 0);
	// Sub-steps are counted for a mesh without impacts too, here both of the step.
	EXPECT_EQ(untouched.substeps, 2);
	// The empty record is inverted, with the minimum high and the maximum low, so that the first
	// recorded point replaces both.
	for (float c : {untouched.min.x, untouched.min.y, untouched.min.z}) EXPECT_EQ(c, 100000.0f);
	for (float c : {untouched.max.x, untouched.max.y, untouched.max.z}) EXPECT_EQ(c, -100000.0f);
	for (int m = 0; m < 2; m++) w->meshes[m].bsp.Free();
	DeleteMesh(water);
	DeleteMesh(far);
}
