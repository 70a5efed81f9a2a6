// The physics world: support bodies, removal of bodies, planes and water planes, collision meshes, capacities,
// Init and Reset; the pair-test dispatch over every pair of shape types, and the reversal of contacts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// The pool owns the body and the world is handed the raw pointer. Growing the vector moves only
// the unique_ptrs, so pointers returned earlier stay valid. The body belongs to no world until the
// caller adds it.
CPhysicObject* Sphere(std::vector<std::unique_ptr<CPhysicObject>>& pool, CVector at, float r) {
	pool.push_back(std::make_unique<CPhysicObject>());
	CPhysicObject* b = pool.back().get();
	b->IsASphere();
	b->InitRadius(r);
	b->Pos = at;
	return b;
}

// A shape of every type 0 to 7 at the origin, all overlapping one another.
CPhysicObject* Shaped(std::vector<std::unique_ptr<CPhysicObject>>& pool, int type) {
	pool.push_back(std::make_unique<CPhysicObject>());
	CPhysicObject* b = pool.back().get();
	switch (type) {
		case 1:
			b->IsACube();
			b->InitCube_x(1.0f, Vec(1, 0, 0));
			b->InitCube_y(1.0f, Vec(0, 1, 0));
			b->InitCube_z(1.0f, Vec(0, 0, 1));
			// With half extents of 1 the corners lie sqrt(3), about 1.732, from the centre, so a
			// radius of 1.8 encloses the whole cube.
			b->InitRadius(1.8f);
			break;
		case 2:
			b->IsASphere();
			b->InitRadius(1.0f);
			break;
		case 3:
			b->IsAPob();
			b->InitRadius(1.0f);
			break;
		case 4:
			b->IsASphereTree();
			b->InitRadius(1.0f);
			break;
		case 5:
			b->IsACylinder();
			b->InitCylinder(1.0f, 2.0f, Vec(0, 0, 1));
			break;
		case 6:
			b->IsAMesh();
			b->InitRadius(1.0f);
			break;
		default:
			// Types 0 and 7 land here and get their Kind written directly, with a radius as their
			// only dimension.
			b->Kind = static_cast<short>(type);
			b->InitRadius(1.0f);
			break;
	}
	// Different types sit 0.1 apart per type number, at most 0.7 in x, far less than two radii of
	// 1. Two shapes of the same type coincide exactly.
	b->Pos = Vec(0.1f * type, 0.05f, 0.0f);
	return b;
}

// Fingerprint of a contact list: its count and both end elements. Comparing two of them shows an
// append, or a removal at either end, but not a record whose values were edited in place.
struct ListShape {
	int nb;
	CElement<CPhysicContact>* first;
	CElement<CPhysicContact>* last;
	bool operator==(const ListShape&) const = default;
};

ListShape ShapeOf(CList<CPhysicContact>& l) {
	return {l.nb, l.First, l.Last};
}

// Appends n records with recognisable values. The field other runs from 100 upward, so a record
// can still be identified by its place after more are appended.
void Seed(CList<CPhysicContact>& l, int n) {
	for (int i = 0; i < n; i++) {
		CPhysicContact* c = l.InsertLast();
		c->normal = Vec(1, 2, 3);
		c->point = Vec(4, 5, 6);
		c->kind = 7;
		c->other = 100 + i;
		c->depth = 0.25f;
	}
}

} // namespace

// [SECTION] Registry

TEST(PhysicWorld, SupportBodyIsTheLargestUngroupedOverlappedBodyAndATieKeepsTheFirst) {
	struct Case {
		const char* name;
		float rA, rB;
		bool groupB;
		CVector atB;
		int expect; // 0 A, 1 B, -1 none
	};
	// C has radius 0.5 and its centre at x = 0.5, so it overlaps A at the origin and B at x = 1
	// alike, and only size, grouping or order can decide. At x = 50, B is 49.5 away from C and out
	// of reach.
	const Case cases[] = {
	    {"larger second", 2.0f, 3.0f, false, Vec(1, 0, 0), 1},
	    {"larger first", 3.0f, 2.0f, false, Vec(1, 0, 0), 0},
	    {"tie keeps the first met", 2.0f, 2.0f, false, Vec(1, 0, 0), 0},
	    {"grouped is never chosen", 2.0f, 3.0f, true, Vec(1, 0, 0), 0},
	    {"far body is not overlapped", 2.0f, 3.0f, false, Vec(50, 0, 0), 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto w = std::make_unique<CPhysic>();
		std::vector<std::unique_ptr<CPhysicObject>> pool;
		CPhysicObject* A = Sphere(pool, Vec(0, 0, 0), c.rA);
		CPhysicObject* B = Sphere(pool, c.atB, c.rB);
		CPhysicObject* C = Sphere(pool, Vec(0.5f, 0, 0), 0.5f);
		// A joins an empty world, so there is nothing that could support it.
		ASSERT_TRUE(w->NewObject(A));
		EXPECT_EQ(A->Host, nullptr);
		ASSERT_TRUE(w->NewObject(B, c.groupB));
		EXPECT_EQ(B->Grouped, c.groupB ? 1 : 0);
		ASSERT_TRUE(w->addTemporary(C));
		// Num is the index in the world: A took 0 and B took 1.
		EXPECT_EQ(C->Num, 2);
		EXPECT_EQ(C->Host, c.expect == 0 ? A : c.expect == 1 ? B : nullptr);
	}
	// a body overlapping nothing has no support body
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	CPhysicObject* A = Sphere(pool, Vec(0, 0, 0), 1.0f);
	CPhysicObject* B = Sphere(pool, Vec(5, 0, 0), 1.0f);
	// The centres are 5 apart and the radii add up to 2, so the search finds nothing. NewObject
	// must still overwrite both preset fields, or a body reused from another world would keep a
	// pointer into it.
	B->Host = A; // stale from an earlier world
	B->Unpredicted = 1;
	w->NewObject(A);
	w->NewObject(B);
	EXPECT_EQ(B->Host, nullptr);
	EXPECT_EQ(B->Unpredicted, 0);
}

// Larger y is lower. The level ends 10 beyond the centre of the lowest body, whatever its radius:
// y = -50 gives -40, while y = -80 would give -70 and so leaves -40 in place.
TEST(PhysicWorld, LowestLevelRisesToTheBodyBelowEverything) {
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	w->NewObject(Sphere(pool, Vec(0, 5, 0), 1));
	EXPECT_GE(w->lowestLevel, 15.0f);
	w->Reset();
	EXPECT_EQ(w->lowestLevel, -100000.0f);
	w->NewObject(Sphere(pool, Vec(0, -50, 0), 1));
	EXPECT_EQ(w->lowestLevel, -40.0f);
	w->NewObject(Sphere(pool, Vec(0, -80, 0), 1)); // higher up: no change
	EXPECT_EQ(w->lowestLevel, -40.0f);
}

// Removal fills the hole with the last body, so indices stay dense but the order of bodies is not
// kept. Whatever holds an index across a removal must read Num again.
TEST(PhysicWorld, DelTemporaryMovesTheLastBodyWithItsSupportAndNewIndex) {
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	CPhysicObject* b[4];
	for (int i = 0; i < 4; i++) {
		b[i] = Sphere(pool, Vec(10.0f * i, 0, 0), 1);
		w->NewObject(b[i]);
	}
	// Supports are set by hand after adding, because NewObject writes Host itself and these
	// bodies, 10 apart with radius 1, overlap nothing.
	b[3]->Host = b[0];
	b[2]->Host = b[1];
	b[0]->Host = b[3];

	// Slot 1 is freed, b[3] moves from slot 3 into it, and b[2] stays in slot 2.
	w->delTemporary(b[1]); // a middle body
	ASSERT_EQ(w->nObjs, 3);
	EXPECT_EQ(w->Objs[0], b[0]);
	EXPECT_EQ(w->Objs[1], b[3]);
	EXPECT_EQ(w->Objs[2], b[2]);
	EXPECT_EQ(b[3]->Num, 1);
	EXPECT_EQ(b[3]->Host, b[0]);    // the moved body keeps its support
	EXPECT_EQ(b[2]->Host, nullptr); // the removed one is forgotten
	EXPECT_EQ(b[0]->Host, b[3]);    // a body naming the moved body still names it
	EXPECT_FALSE(w->isTemporary(b[1]));
	EXPECT_EQ(w->numTemporary(b[1]), -1);
	EXPECT_EQ(w->IndexProp(b[3]), 1);

	// The last body leaves no hole, so nothing moves and no index changes.
	w->delTemporary(b[2]); // the last body
	ASSERT_EQ(w->nObjs, 2);
	EXPECT_EQ(w->Objs[0], b[0]);
	EXPECT_EQ(w->Objs[1], b[3]);
	EXPECT_EQ(b[3]->Num, 1);

	// b[1] was removed above; asking again must not shorten the list or take another body out.
	w->delTemporary(b[1]); // not in the world
	EXPECT_EQ(w->nObjs, 2);
	EXPECT_TRUE(w->isTemporary(b[0]));
}

TEST(PhysicWorld, PlanesAreStoredNormalisedAndWaterKeepsMinusTheDrag) {
	auto w = std::make_unique<CPhysic>();
	// Water shares the plane arrays with solid planes, and the negative sign of its stored
	// restitution tells it apart: a drag of 3 is kept as -3.
	ASSERT_TRUE(w->AddPlanWater(0, -1, 0, 0, 3, 0.2f));
	EXPECT_EQ(w->planRestitution[0], -3.0f);
	EXPECT_EQ(w->planFriction[0], 0.2f);
	EXPECT_EQ(w->plans[0].a, 0.0f);
	EXPECT_EQ(w->plans[0].b, -1.0f);
	EXPECT_EQ(w->plans[0].c, 0.0f);
	EXPECT_EQ(w->plans[0].d, 0.0f);
	// The normal (0, 2, 0) has length 2, so all four coefficients are divided by 2: b becomes 1
	// and d goes from 4 to 2, which leaves the plane itself where it was.
	ASSERT_TRUE(w->AddPlan(0, 2, 0, 4, 0.5f, 0.1f));
	EXPECT_EQ(w->nPlans, 2);
	EXPECT_EQ(w->planRestitution[1], 0.5f);
	EXPECT_FLOAT_EQ(w->plans[1].b, 1.0f);
	EXPECT_FLOAT_EQ(w->plans[1].d, 2.0f);
	w->ResetScenePlanes();
	EXPECT_EQ(w->nPlans, 0);
}

TEST(PhysicWorld, AddMeshStampsFacesClearsTheMovedFlagAndRecordsThePlacementTwice) {
	auto w = std::make_unique<CPhysic>();
	w->Reset();
	CObject3D* m[2];
	for (int k = 0; k < 2; k++) {
		m[k] = new CObject3D();
		m[k]->Cube2(2, 2, 2);
		m[k]->Coo = Vec(0, 3.0f + 10.0f * k, 1);
		m[k]->Rot = Vec(0, 90, 0); // about y: the lowest point stays at Coo.y + 1
		// Moved and the face tags start with values that AddMesh has to replace, so the checks
		// below cannot pass on leftovers.
		m[k]->Moved = 1;
		for (int f = 0; f < m[k]->nFaces; f++) m[k]->Faces[f].tag = 7;
		ASSERT_TRUE(w->AddMesh(m[k], 0.5f, 0.25f, 4));
	}
	ASSERT_EQ(w->nMeshes, 2);
	for (int k = 0; k < 2; k++) {
		SCOPED_TRACE(k);
		// Each mesh has its own base tag, 16384 apart: 0 for the first and 16384 for the second.
		for (int f = 0; f < m[k]->nFaces; f++) EXPECT_EQ(m[k]->Faces[f].tag, 16384 * k);
		EXPECT_EQ(m[k]->Moved, 0);
		const CCollisionMesh& cm = w->meshes[k];
		EXPECT_EQ(cm.mesh, m[k]);
		EXPECT_EQ(cm.coef1, 0.5f);
		EXPECT_EQ(cm.coef2, 0.25f);
		EXPECT_NE(cm.bsp.root, nullptr);
		EXPECT_EQ(cm.prevCoo, m[k]->Coo);
		EXPECT_EQ(cm.placeCoo, m[k]->Coo);
		EXPECT_EQ(cm.prevRot, m[k]->Rot);
		EXPECT_EQ(cm.placeRot, m[k]->Rot);
	}
	// The second cube is centred at y = 13 with a half side of 1, so its lowest point is 14, and
	// the level lies 10 below that.
	EXPECT_NEAR(w->lowestLevel, 14.0f + 10.0f, 1e-4f);
	w->Reset();
	EXPECT_EQ(w->nMeshes, 0);
	EXPECT_EQ(w->meshes[0].bsp.root, nullptr);
	EXPECT_EQ(w->lowestLevel, -100000.0f);
	// Reset drops the world's trees and its mesh count but not the mesh objects, which the test
	// still has to delete.
	for (CObject3D* o : m) DeleteMesh(o);
}

TEST(PhysicWorld, AddingBeyondACapacityIsRefusedAndChangesNothing) {
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	for (int i = 0; i < 1024; i++) {
		pool.push_back(std::make_unique<CPhysicObject>()); // no shape: no pair tests to speak of
		ASSERT_TRUE(w->NewObject(pool.back().get()));
	}
	CPhysicObject extra;
	// A sentinel: a refused body must come back with its Num unwritten.
	extra.Num = -5;
	EXPECT_FALSE(w->NewObject(&extra));
	EXPECT_FALSE(w->addTemporary(&extra, true));
	EXPECT_EQ(w->nObjs, 1024);
	EXPECT_EQ(extra.Num, -5);
	// The slot just past the 1024 bodies has to stay null after both refusals.
	EXPECT_EQ(w->Objs[1024], nullptr);

	// Each plane carries its index as d, so plans[127].d would read 500 if a refused plane had
	// overwritten the last one. Solid and water planes count toward the same 128.
	for (int i = 0; i < 128; i++) ASSERT_TRUE(w->AddPlan(0, 1, 0, static_cast<float>(i), 0, 0));
	EXPECT_FALSE(w->AddPlan(0, 1, 0, 500, 9, 9));
	EXPECT_FALSE(w->AddPlanWater(0, 1, 0, 500, 9, 9));
	EXPECT_EQ(w->nPlans, 128);
	EXPECT_EQ(w->plans[127].d, 127.0f);

	std::vector<CObject3D*> meshes;
	// One mesh more than the world holds. Its tags are preset to 3 to show that the refusal comes
	// before any face is stamped.
	for (int i = 0; i < 129; i++) {
		meshes.push_back(new CObject3D());
		meshes.back()->Cube2(1, 1, 1);
		for (int f = 0; f < meshes.back()->nFaces; f++) meshes.back()->Faces[f].tag = 3;
	}
	for (int i = 0; i < 128; i++) ASSERT_TRUE(w->AddMesh(meshes[i], 0, 0, 2));
	EXPECT_FALSE(w->AddMesh(meshes[128], 0, 0, 2));
	EXPECT_EQ(w->nMeshes, 128);
	for (int f = 0; f < meshes[128]->nFaces; f++) EXPECT_EQ(meshes[128]->Faces[f].tag, 3);
	// The world still refers to these meshes, so it lets go of them before they are deleted.
	w->Free();
	for (CObject3D* o : meshes) DeleteMesh(o);
}

TEST(PhysicWorld, InitClearsMotionAndRebuildsTheInertia) {
	auto w = std::make_unique<CPhysic>();
	CPhysicObject b;
	b.IsACube();
	b.InitCube_x(0.5f, Vec(1, 0, 0));
	b.InitCube_y(0.5f, Vec(0, 1, 0));
	b.InitCube_z(0.5f, Vec(0, 0, 1));
	b.SetMass(12);
	b.V = Vec(1, 2, 3);
	b.W = Vec(4, 5, 6);
	b.Force = Vec(7, 8, 9);
	b.Torque = Vec(1, 1, 1);
	b.SpinAxis = Vec(0, 1, 0);
	// Q, QEnd and QStart start out different, so the checks show that Init copies Q into the other
	// two and leaves the orientation itself alone.
	b.Q.Init(0.5f, 0.5f, 0.5f, 0.5f);
	b.QEnd.Init(1, 0, 0, 0);
	b.QStart.Init(0, 1, 0, 0);
	w->NewObject(&b);
	w->Init();
	for (const CVector* v : {&b.V, &b.W, &b.Force, &b.Torque, &b.SpinAxis}) EXPECT_EQ(*v, Vec(0, 0, 0));
	EXPECT_EQ(b.QEnd, b.Q);
	EXPECT_EQ(b.QStart, b.Q);
	const CMatrix& I = b.Matrices[PHYSIC_INERTIA];
	// Elements 0, 5 and 10 are the diagonal of the 4 x 4 matrix. For a cube of side 1 and mass 12
	// each is 12 / 12 * (1 + 1) = 2, and the inverse holds 1 / 2.
	EXPECT_FLOAT_EQ(I.m[0], 2.0f);
	EXPECT_FLOAT_EQ(I.m[5], 2.0f);
	EXPECT_FLOAT_EQ(I.m[10], 2.0f);
	EXPECT_FLOAT_EQ(b.Matrices[PHYSIC_INVINERTIA].m[0], 0.5f);
}

TEST(PhysicWorld, ResetObjsArrayKeepsMeshesPlanesAndTheLowestLevel) {
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	CObject3D* m = new CObject3D();
	m->Cube2(1, 1, 1);
	w->AddMesh(m, 0, 0, 2);
	w->AddPlan(0, 1, 0, 0, 0, 0);
	w->NewObject(Sphere(pool, Vec(0, 40, 0), 1));
	// Read after the body at y = 40 has been added. The level it set outlives the body, because
	// only the list of bodies is emptied.
	const float level = w->lowestLevel;
	w->ResetObjsArray();
	EXPECT_EQ(w->nObjs, 0);
	EXPECT_EQ(w->nMeshes, 1);
	EXPECT_EQ(w->nPlans, 1);
	EXPECT_EQ(w->lowestLevel, level);
	EXPECT_EQ(w->Reset(), 0);
	EXPECT_EQ(w->nPlans, 0);
	DeleteMesh(m);
}

// The flat index is i + 1024 * j, and a bit stands for an ordered pair: setting (3, 5) leaves (5,
// 3) clear. SetBit and SetBitC write to separate matrices, so neither shows up in the other.
TEST(PhysicWorld, BitHelpersAddressTheFlatPairMatrices) {
	auto w = std::make_unique<CPhysic>();
	w->SetBit(3 + 1024 * 5);
	w->SetBitC(1024 * 1024 - 1);
	EXPECT_EQ(w->TestBit(3 + 1024 * 5), 1);
	EXPECT_EQ(w->pairs[5 * 1024 + 3], 1);
	EXPECT_EQ(w->TestBit(5 + 1024 * 3), 0);
	EXPECT_EQ(w->TestBitC(1024 * 1024 - 1), 1);
	EXPECT_EQ(w->TestBitC(3 + 1024 * 5), 0);
}

TEST(PhysicWorld, GlobalsStartAsTheModuleDefines) {
	EXPECT_EQ(KD, 2.0f);
	EXPECT_EQ(KDa, 4.0f);
	EXPECT_TRUE(PhysicMultithreadToggle);
	EXPECT_EQ(COEF_ENVELOPPE, 0.0f);
	EXPECT_EQ(FIXED.Friction, 0.3f);
	EXPECT_EQ(FIXED.ResponseByte, 1);
	EXPECT_EQ(FIXED.Kind, 0);
	EXPECT_EQ(FIXED.nAnchors, 0);
	EXPECT_EQ(FIXED.Pob, nullptr);
	SetPhysicWindForce(Vec(1, 2, 3));
	EXPECT_EQ(DYNAMIC_WIND_FORCE, Vec(1, 2, 3));
	// The wind is a global that outlives this test, so it is put back to zero for the tests that
	// run after it in the same process.
	SetPhysicWindForce(Vec(0, 0, 0));
}

// [SECTION] Dispatch

TEST(PhysicDispatch, EveryPairOfShapeTypesInModeZeroLeavesEveryListAloneAndOnlyBuiltPairsAnswer) {
	for (int t1 = 0; t1 < 8; t1++)
		for (int t2 = 0; t2 < 8; t2++) {
			SCOPED_TRACE(testing::Message() << t1 << " x " << t2);
			auto w = std::make_unique<CPhysic>();
			std::vector<std::unique_ptr<CPhysicObject>> pool;
			w->NewObject(Shaped(pool, t1));
			w->NewObject(Shaped(pool, t2));
			// Lists get 0, 1 or 2 records in turn, so the empty, single and longer cases are all
			// covered.
			for (int t = 0; t < 32; t++) Seed(w->contacts[t], t % 3);
			ListShape before[32];
			for (int t = 0; t < 32; t++) before[t] = ShapeOf(w->contacts[t]);
			// Spheres and cylinders answer in all four combinations; cubes answer against cubes
			// and spheres only. That makes 7 of the 64 pairs in mode 0, and 6 in mode 1.
			const bool curved = (t1 == 2 || t1 == 5) && (t2 == 2 || t2 == 5);
			const bool cubes = (t1 == 1 && (t2 == 1 || t2 == 2)) || (t1 == 2 && t2 == 1);
			// two coincident cubes have no edge crossing a face: touching in mode 0 only
			const bool tested = curved || (cubes && t1 + t2 != 2);
			// The first, a middle and the last thread index: in mode 0 the answer must not depend
			// on the thread, and no list may grow.
			for (int thread : {0, 7, 31}) {
				EXPECT_EQ(w->IsObj1CollidingObj2(0, 1, 0, thread), curved || cubes ? 1 : 0);
				for (int t = 0; t < 32; t++) EXPECT_TRUE(ShapeOf(w->contacts[t]) == before[t]) << "list " << t;
			}
			// mode 1 appends only where a test exists, and only to its own thread's list
			const int got = w->IsObj1CollidingObj2(0, 1, 1, 7);
			EXPECT_EQ(got, tested ? 1 : 0);
			if (tested) {
				// Only growth is checked, since the number of contacts depends on the pair of
				// shapes.
				EXPECT_GT(w->contacts[7].nb, before[7].nb);
			} else {
				EXPECT_TRUE(ShapeOf(w->contacts[7]) == before[7]);
			}
			for (int t = 0; t < 32; t++) EXPECT_TRUE(t == 7 || ShapeOf(w->contacts[t]) == before[t]) << t;
		}
}

TEST(PhysicDispatch, ReverseContactsTurnsOnlyTheNewRecords) {
	auto w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> pool;
	CPhysicObject* s = Sphere(pool, Vec(0, 0, 3), 0.5f);
	CPhysicObject* c = pool.emplace_back(std::make_unique<CPhysicObject>()).get();
	c->IsACylinder();
	c->InitCylinder(1, 2, Vec(0, 0, 1));
	// The sphere goes in first and becomes body 0, the cylinder body 1; the contact expected below
	// names 1 as its partner.
	w->NewObject(s);
	w->NewObject(c);
	Seed(w->contacts[2], 3);
	// apart: the records already there, the last one included, are untouched
	EXPECT_EQ(w->IsObj1CollidingObj2(0, 1, 1, 2), 0);
	ASSERT_EQ(w->contacts[2].nb, 3);
	// GetFirst and GetNext keep their position inside the list, so only one such walk can run over
	// a list at a time.
	for (CPhysicContact* r = w->contacts[2].GetFirst(); r; r = w->contacts[2].GetNext()) {
		EXPECT_EQ(r->normal, Vec(1, 2, 3));
		EXPECT_EQ(r->point, Vec(4, 5, 6));
		EXPECT_EQ(r->kind, 7);
		EXPECT_EQ(r->depth, 0.25f);
	}
	EXPECT_EQ(w->contacts[2].Last->value.other, 102);

	s->Pos = Vec(0, 0, 1.2f); // touching now
	EXPECT_EQ(w->IsObj1CollidingObj2(0, 1, 1, 2), 1);
	ASSERT_EQ(w->contacts[2].nb, 4);
	int i = 0;
	for (CPhysicContact* r = w->contacts[2].GetFirst(); r; r = w->contacts[2].GetNext(), i++) {
		if (i < 3) {
			EXPECT_EQ(r->normal, Vec(1, 2, 3));
			EXPECT_EQ(r->other, 100 + i);
		} else {
			// The new record is seen from body 0: it names the cylinder as the other body, and its
			// normal points along +z toward the sphere above.
			EXPECT_EQ(r->other, 1);
			EXPECT_EQ(r->kind, CONTACT_BODY);
			EXPECT_NEAR(r->normal.z, 1.0f, 1e-6f); // from the cylinder toward the sphere
		}
	}

	// the helper itself: from position first to the tail, nothing before
	w->ReverseContacts(2, 9, 2);
	CPhysicContact& r1 = w->contacts[2][1];
	CPhysicContact& r2 = w->contacts[2][2];
	// The call started at position 2, so record 1 keeps its values. Record 2 has its normal
	// negated and its partner replaced by 9, while point and kind stay, since they do not depend
	// on which body is looking.
	EXPECT_EQ(r1.normal, Vec(1, 2, 3));
	EXPECT_EQ(r1.other, 101);
	EXPECT_EQ(r2.normal, Vec(-1, -2, -3));
	EXPECT_EQ(r2.other, 9);
	EXPECT_EQ(r2.point, Vec(4, 5, 6));
	EXPECT_EQ(r2.kind, 7);
	// The list holds records 0 to 3, so position 4 lies just past the end and the call finds
	// nothing to turn. Record 3 already got its 9 from the first call, which ran through to the
	// tail.
	w->ReverseContacts(4, 9, 2); // nothing past the tail
	EXPECT_EQ(w->contacts[2][3].other, 9);
}
