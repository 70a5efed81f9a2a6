// World-object links, point location, the occlusion tests (a table of cases and a randomised cross-check
// against Eigen) and the added-object operations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "EigenPeer.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "base/Tolerances.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"

namespace {

bool Linked(const World& w, int a, int b) {
	for (int n : w.Neighbours(a))
		if (n == b) return true;
	return false;
}

TEST(Links, CalcLinksFixtures) {
	struct Case {
		const char* what;
		CVector aLo, aHi, bLo, bHi;
		int aKind, bKind, faces;
		bool linked;
	} cases[] = {
	    {"corner", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, 0, 0, 0, true},
	    {"corner, 512 faces", {0, 0, 0}, {2, 2, 2}, {2, 2, 2}, {4, 4, 4}, 0, 0, 512, false},
	    {"corner, 511 faces", {0, 0, 0}, {2, 2, 2}, {2, 2, 2}, {4, 4, 4}, 0, 0, 511, true},
	    {"centre in box, 512 faces", {0, 0, 0}, {4, 4, 4}, {1, 1, 1}, {3.5f, 3.5f, 3.5f}, 0, 0, 512, true},
	    {"apart", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {4, 4, 4}, 0, 0, 0, false},
	    // the isolated pass adopts the ordinary object into the water whose box holds its centre
	    {"ordinary inside water, isolated", {0, 0, 0}, {10, 2, 10}, {4, 0.5f, 4}, {5, 1.5f, 5}, 2, 0, 0, true},
	    {"ordinary touching water", {0, 0, 0}, {10, 2, 10}, {10, 0, 0}, {12, 2, 2}, 2, 0, 0, true},
	    {"water sharing a side", {0, 0, 0}, {4, 2, 4}, {4, 0, 0}, {8, 2, 4}, 2, 2, 0, true},
	    // touching at a corner post, the line between their tops leaves both surfaces
	    {"water with a gap", {0, 0, 0}, {4, 2, 4}, {3.95f, 0, 4}, {8, 2, 12}, 2, 2, 0, false},
	};
	World w;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		w.Clear();
		w.Add(MakeBox(c.aLo, c.aHi, ALL_SIDES, c.aKind, c.faces));
		w.Add(MakeBox(c.bLo, c.bHi, ALL_SIDES, c.bKind, c.faces));
		w.s->CalcLinks();
		EXPECT_EQ(Linked(w, 0, 1), c.linked);
		EXPECT_EQ(Linked(w, 1, 0), c.linked);
	}
	// Not isolated (it touches a third object), the ordinary object inside the water stays apart from it.
	w.Clear();
	w.Add(MakeBox({0, 0, 0}, {10, 2, 10}, ALL_SIDES, 2));
	w.Add(MakeBox({4, 0.5f, 4}, {5, 1.5f, 5}));
	w.Add(MakeBox({5, 0.5f, 4}, {6, 1.5f, 5}));
	w.s->CalcLinks();
	EXPECT_FALSE(Linked(w, 0, 1));
	EXPECT_TRUE(Linked(w, 1, 2));
	EXPECT_EQ(w.Neighbours(0), (std::vector<int>{0, 0}));
}

TEST(Links, BoxesIsolatedObjectsAndCapacity) {
	World w;
	w.Add(MakeBox({0, 0, 0}, {2, 3, 4}));
	w.Add(new CObject3D);
	w.s->CalcLinks();
	const float* b = w.s->WorldObjects[0]->LinkBox;
	EXPECT_FLOAT_EQ(b[0], 0);
	EXPECT_FLOAT_EQ(b[1], 2);
	EXPECT_FLOAT_EQ(b[3], 3);
	EXPECT_FLOAT_EQ(b[5], 4);
	EXPECT_NEAR(w.s->WorldObjects[0]->Radius, std::sqrt(1 + 2.25f + 4), 1e-5);
	EXPECT_EQ(w.Neighbours(0), (std::vector<int>{0, 0}));
	const float* e = w.s->WorldObjects[1]->LinkBox;
	EXPECT_EQ(e[0], 10000000.0f);
	EXPECT_EQ(e[1], -10000000.0f);
	EXPECT_TRUE(w.Neighbours(1).empty());

	// A kind-1 object adopts nobody.
	World k;
	k.Add(MakeBox({0, 0, 0}, {10, 10, 10}, ALL_SIDES, 1));
	k.Add(MakeBox({4, 4, 4}, {5, 5, 5}, ALL_SIDES, 1));
	k.s->CalcLinks();
	// pair rule: 1's centre lies in 0's box
	EXPECT_EQ(k.Neighbours(0), (std::vector<int>{1}));

	World many;
	many.Add(MakeBox({0, 0, 0}, {100, 100, 100}));
	for (int i = 0; i < 100; i++) {
		const float x = 2.0f + 9.0f * (i % 10), z = 2.0f + 9.0f * (i / 10);
		many.Add(MakeBox({x, 40, z}, {x + 1, 41, z + 1}));
	}
	many.s->CalcLinks();
	EXPECT_EQ(many.s->Neighbours[0].count, MAX_NEIGHBOURS);
	EXPECT_EQ(many.Neighbours(5), (std::vector<int>{0}));
}

TEST(Links, PointLocation) {
	World w;
	const int water = w.Add(MakeBox({0, 0, 0}, {10, 2, 10}, ALL_SIDES, 2));
	const int block = w.Add(MakeBox({20, 0, 0}, {30, 2, 10}));
	w.s->CalcLinks();
	EXPECT_EQ(w.s->WO_w(CVector{5, -2, 5}), water);  // 2 above the surface (y grows downward)
	EXPECT_EQ(w.s->WO_w(CVector{5, -4.5f, 5}), 0);   // beyond the 4 units: the nearest position, the water
	EXPECT_EQ(w.s->WO_w(CVector{25, 1, 5}), block);  // inside
	EXPECT_EQ(w.s->WO_w(CVector{25, 50, 5}), block); // under it
	EXPECT_EQ(w.s->WO_w(CVector{100, 0, 100}), block);
	EXPECT_EQ(w.s->WO_w(CVector{-100, 0, -100}), water);
	World empty;
	EXPECT_EQ(empty.s->WO_w(CVector{0, 0, 0}), -1);
	EXPECT_EQ(empty.s->WO_w_added(CVector{0, 0, 0}), -1);

	// A pool inside a room: above the pool's surface the probes cross the pool before the room's floor.
	World r;
	const int room = r.Add(MakeBox({0, 0, 0}, {20, 10, 20}));
	const int pool = r.Add(MakeBox({5, 9, 5}, {10, 12, 10}, ALL_SIDES, 2));
	r.s->CalcLinks();
	EXPECT_EQ(r.s->WO_w_added(CVector{7, 8, 7}), pool);
	EXPECT_EQ(r.s->WO_w_added(CVector{2, 8, 2}), room);
	EXPECT_EQ(r.s->WO_w_added(CVector{0, 50, 7}), pool); // beside the pool, within 6 units
	EXPECT_EQ(r.s->WO_w_added(CVector{-30, 50, 7}), -1);
	// Animated and skinned objects take no part.
	EXPECT_EQ(r.s->WO_w_added(CVector{18, 8, 18}), room);
	r.s->WorldObjects[room]->nKeys = 1;
	EXPECT_EQ(r.s->WO_w_added(CVector{18, 8, 18}), -1);
	r.s->WorldObjects[room]->nKeys = 0;
	r.s->Trees[room] = new CTree;
	EXPECT_EQ(r.s->WO_w_added(CVector{18, 8, 18}), -1);
	delete r.s->Trees[room];
	r.s->Trees[room] = nullptr;
}

TEST(Links, PathsRadiiAndPosing) {
	World w;
	for (int i = 0; i < 8; i++) w.Add(new CObject3D);
	for (int i = 0; i + 1 < 8; i++) {
		w.s->AddNeighbour(i, i + 1);
		w.s->AddNeighbour(i + 1, i);
	}
	EXPECT_EQ(w.s->DistanceLinkWO(-1, 3, 3, 0), 0);
	EXPECT_EQ(w.s->DistanceLinkWO(-1, 0, 3, 0), 3);
	EXPECT_EQ(w.s->DistanceLinkWO(-1, 0, 5, 0), 5);
	EXPECT_EQ(w.s->DistanceLinkWO(-1, 0, 6, 0), -1);
	EXPECT_EQ(w.s->TagWorldObjects(-1, 0, 3, 4, 0), 1);
	for (int i = 0; i < 8; i++) EXPECT_EQ(w.s->WorldObjects[i]->FlagWord, i < 3 ? 4 : 0) << i;
	EXPECT_EQ(w.s->TagWorldObjects(-1, 0, 3, 4, 0), 1); // the bits are there: not added twice
	EXPECT_EQ(w.s->WorldObjects[1]->FlagWord, 4);
	EXPECT_EQ(w.s->TagWorldObjects(-1, 0, 7, 1, 0), 1);
	EXPECT_EQ(w.s->WorldObjects[1]->FlagWord, 5);
	EXPECT_EQ(w.s->WorldObjects[6]->FlagWord, 1);
	EXPECT_EQ(w.s->WorldObjects[7]->FlagWord, 0);

	// Radii for the drawing code: an added object sharing a mesh takes that mesh's radius.
	w.s->WorldObjects[2]->Radius = 7;
	CObject3D a, b;
	a.Radius = 3;
	b.Radius = 9;
	b.SharedMesh = 0;
	w.s->AddedObjects[0] = &a;
	w.s->AddedObjects[1] = &b;
	w.s->nAddedObjects = 2;
	w.s->SetRadiusCalc();
	EXPECT_EQ(w.s->WorldObjects[2]->RadiusCalc, 7);
	EXPECT_EQ(a.RadiusCalc, 3);
	EXPECT_EQ(b.RadiusCalc, 3);
	w.s->AddedObjects[0] = w.s->AddedObjects[1] = nullptr;
	w.s->nAddedObjects = 0;

	// DOFrame: each vertex by its first bone's palette entry; a bone past the palette leaves it.
	CObject3D* m = MakeBox({0, 0, 0}, {2, 2, 2});
	const int i = w.Add(m);
	CTree* t = w.s->Trees[i] = new CTree;
	t->Biped();
	t->palette[3].Translation(10, 0, 0);
	for (int v = 0; v < 8; v++) m->Vertices[v].Index[0] = v < 4 ? 3 : 40;
	const CVector before = m->Vertices[5].Calc;
	w.s->DOFrame(i);
	EXPECT_EQ(m->Vertices[0].Calc, (m->Vertices[0].Stok + CVector{10, 0, 0}));
	EXPECT_EQ(m->Vertices[5].Calc, before);
	w.s->FreeSkeleton(i);
}

TEST(Links, HierarchicalLinks) {
	World w;
	ZEB* s = w.s.get();
	s->setlink(1, 2, CVector{1, 0, 0});
	s->setlink(1, 2, CVector{9, 9, 9}); // the pair is there: nothing changes
	s->setlink(1, 3, CVector{0, 1, 0});
	ASSERT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->links[0].childCount, 2);
	EXPECT_EQ(s->links[0].offsets[0], (CVector{1, 0, 0}));
	EXPECT_EQ(s->links[0].flag, 0);
	s->setlink(5, 6, CVector{}, 1.9f); // world objects, the flag truncated
	EXPECT_EQ(s->links[1].flag, 1);
	// One record per parent, whatever the kind: a world link to parent 1 joins the added-object record.
	s->setlink(1, 4, CVector{}, 1.0f);
	EXPECT_EQ(s->linkCount, 2);
	EXPECT_EQ(s->links[0].childCount, 3);

	EXPECT_EQ(s->unlinkWorld(1, 2), 0); // record 0 is of added objects
	EXPECT_EQ(s->unlink(1, 2), 1);
	EXPECT_EQ(s->links[0].children[0], 4); // the last child moved into the hole
	EXPECT_EQ(s->unlink(1, 9), 1);         // no such child: the record stays
	EXPECT_EQ(s->unlinkWorld(5, 6), 666);  // the only child: the record goes, the last one moves in
	EXPECT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->unlink(1, -1), 666);
	EXPECT_EQ(s->linkCount, 0);

	// Removing one link at a time, then all links of an object, then renumbering.
	s->setlink(0, 1, CVector{}, 1);
	s->setlink(0, 2, CVector{}, 1);
	s->setlink(2, 3, CVector{}, 1);
	s->setlink(3, 2, CVector{}, 1);
	EXPECT_EQ(s->SingleUpdateLinksWorld(2), 1);   // first as a child of 0
	EXPECT_EQ(s->SingleUpdateLinksWorld(2), 666); // then its own record
	EXPECT_EQ(s->SingleUpdateLinksWorld(2), 666); // then as the only child of 3: that record goes too
	EXPECT_EQ(s->SingleUpdateLinksWorld(2), 0);
	EXPECT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->links[0].parent, 0);

	s->linkCount = 0;
	for (int i = 0; i < 6; i++) w.Add(new CObject3D);
	s->setlink(0, 1, CVector{}, 1);
	s->setlink(0, 5, CVector{}, 1);
	s->setlink(1, 2, CVector{}, 1);
	s->setlink(5, 0, CVector{}, 1);
	s->setlink(0, 1, CVector{}); // kept: record of parent 0 exists (world)
	s->UpdateLinksWorld(1);      // links of 1 go; object 5, the last, becomes 1
	ASSERT_EQ(s->linkCount, 2);
	EXPECT_EQ(s->links[0].parent, 0);
	EXPECT_EQ(s->links[0].childCount, 1);
	EXPECT_EQ(s->links[0].children[0], 1);
	EXPECT_EQ(s->links[1].parent, 1);
	EXPECT_EQ(s->links[1].children[0], 0);
	s->ReplaceHierarchicalLinksAdded(0, 9); // the added-object kind: nothing of the world's changes
	EXPECT_EQ(s->links[0].parent, 0);
	s->ReplaceHierarchicalLinks(0, 4);
	EXPECT_EQ(s->links[0].parent, 4);
	EXPECT_EQ(s->links[1].children[0], 4);
	s->CleanHierarchicalLinksAdded(4);
	EXPECT_EQ(s->linkCount, 2);
	s->CleanHierarchicalLinks(4);
	EXPECT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->links[0].childCount, 0);

	// Depths down the hierarchy of added objects, following records of both kinds.
	s->linkCount = 0;
	CObject3D added[5];
	for (int i = 0; i < 5; i++) s->AddedObjects[i] = &added[i];
	s->nAddedObjects = 5;
	s->setlink(0, 1, CVector{});
	s->setlink(1, 2, CVector{}, 1);
	s->setlink(1, 3, CVector{});
	s->setlink(3, 0, CVector{}); // a loop back: the tag stops it
	s->TagAddedLink(1, 0);
	const int depth[5] = {1, 2, 3, 3, 0};
	for (int i = 0; i < 5; i++) EXPECT_EQ(added[i].Tag, depth[i]) << i;
	for (int i = 0; i < 5; i++) s->AddedObjects[i] = nullptr;
	s->nAddedObjects = 0;
	// The table stops at its capacities.
	s->linkCount = 0;
	for (int i = 0; i < 300; i++) s->setlink(i, 1000, CVector{});
	EXPECT_EQ(s->linkCount, MAX_LINKS);
	for (int i = 0; i < 40; i++) s->setlink(0, i, CVector{});
	EXPECT_EQ(s->links[0].childCount, MAX_LINK_CHILDREN);
	s->CleanAll_Obj_Vb();
	EXPECT_EQ(s->linkCount, 0);
}

// [SECTION] Occlusion

// A renderer whose view is the identity (depth along +z) and whose projection divides x and y by the depth.
struct Camera {
	C3DAPIBASE api;
	Camera() {
		api.ViewMatrix.Id();
		api.ProjMatrix.Id();
		api.ProjMatrix.m[11] = 1.0f;
		api.ProjMatrix.m[15] = 0.0f;
	}
};

TEST(Occlusion, TableOfCases) {
	World w;
	Camera cam;
	ZEB* s = w.s.get();
	s->Renderer = &cam.api;
	s->Eye = CVector{0, 0, -500};
	s->Target = CVector{0, 0, -499};
	EXPECT_EQ(s->ViewLimits[1], 10000.0f);
	EXPECT_EQ(s->ViewLimits[2], 10000.0f);
	EXPECT_EQ(SC_VR_SCALINGFACTOR, 1.0f);
	enum Kind { BOX, BOX_NOFAR, CUBE, CUBE_NOFAR, SHD };
	struct Case {
		const char* what;
		Kind kind;
		CVector lo, hi;
		bool visible;
	} cases[] = {
	    {"in front, centred", BOX, {-1, -1, 10}, {1, 1, 12}, true},
	    {"around the eye", BOX, {-1, -1, -501}, {1, 1, -400}, true},
	    {"around the target", BOX, {-1, -1, -499.5f}, {1, 1, -450}, true},
	    {"touching the eye", BOX, {0, -1, -500}, {1, 1, -480}, false},
	    {"all behind", BOX, {-1, -1, -10}, {1, 1, -5}, false},
	    {"straddling the eye plane", BOX, {-100, -100, -10}, {100, 100, 5}, true},
	    {"beyond the far limit", BOX, {-1, -1, 10000.5f}, {1, 1, 10001.5f}, false},
	    {"beyond, no far limit", BOX_NOFAR, {-1, -1, 10000.5f}, {1, 1, 10001.5f}, true},
	    {"straddling the far limit", BOX, {-1, -1, 9999}, {1, 1, 10001}, true},
	    {"left of the screen", BOX, {-30, -100, 10}, {-20, 100, 12}, false},
	    {"right of the screen", BOX, {20, -100, 10}, {30, 100, 12}, false},
	    {"below", BOX, {-100, -30, 10}, {100, -20, 12}, false},
	    {"above", BOX, {-100, 20, 10}, {100, 30, 12}, false},
	    {"across the left edge", BOX, {-30, -1, 10}, {0, 1, 12}, true},
	    {"left, no far limit", BOX_NOFAR, {-30, -1, 10}, {-20, 1, 12}, false},
	    {"cube in front", CUBE, {0, 0, 20}, {1, 0, 0}, true},
	    {"cube behind", CUBE, {0, 0, -20}, {1, 0, 0}, false},
	    {"cube beyond", CUBE, {0, 0, 10003}, {2, 0, 0}, false},
	    {"cube beyond, no far", CUBE_NOFAR, {0, 0, 10003}, {2, 0, 0}, true},
	    {"shadow far limit 50: at 60", SHD, {0, 0, 60}, {1, 0, 0}, false},
	    {"shadow far limit 50: at 40", SHD, {0, 0, 40}, {1, 0, 0}, true},
	};
	s->ViewLimits[2] = 50.0f;
	for (const Case& c : cases) {
		CVector lo = c.lo, hi = c.hi;
		bool got = false;
		switch (c.kind) {
			case BOX:
				got = s->Occlusion(lo, hi);
				break;
			case BOX_NOFAR:
				got = s->OcclusionNoZFAR(lo, hi);
				break;
			case CUBE:
				got = s->Occlusion(lo, c.hi.x);
				break;
			case CUBE_NOFAR:
				got = s->OcclusionNoZFAR(lo, c.hi.x);
				break;
			case SHD:
				got = s->OcclusionShd(lo, c.hi.x);
				break;
		}
		EXPECT_EQ(got, c.visible) << c.what;
	}

	// One corner in front of the eye and seven behind: depth x + y + z.
	cam.api.ViewMatrix.m[2] = cam.api.ViewMatrix.m[6] = cam.api.ViewMatrix.m[10] = 1.0f;
	CVector one{-0.9f, -0.9f, -0.9f}, none{-1.2f, -1.2f, -1.2f};
	CVector oneHi = one + CVector{1, 1, 1}, noneHi = none + CVector{1, 1, 1};
	EXPECT_TRUE(s->Occlusion(one, oneHi));
	EXPECT_FALSE(s->Occlusion(none, noneHi));
	cam.api.ViewMatrix.Id();

	// The special pair: the eye against the cube of half size b, the target against a.
	CVector p{3, 0, -500};
	EXPECT_TRUE(s->OcclusionSpe(p, 1, 5));
	EXPECT_FALSE(s->OcclusionSpe(p, 1, 2));
	EXPECT_FALSE(s->OcclusionSpeNoZFAR(p, 1, 2));
	CVector far{0, 0, 20000};
	EXPECT_FALSE(s->OcclusionSpe(far, 1, 2));
	EXPECT_TRUE(s->OcclusionSpeNoZFAR(far, 1, 2));

	// The shadow limit itself counts as within.
	CMatrix id;
	CVector at{0, 0, 50}, past{0, 0, 50.01f};
	EXPECT_TRUE(s->OcclusionShadows(at, id));
	EXPECT_FALSE(s->OcclusionShadows(past, id));

	// Added objects: the screen's aspect widens the x limits.
	cam.api.RecordedScreen[0] = 1024;
	cam.api.RecordedScreen[1] = 768;
	CObject3D added;
	added.SphereRadius = 0.5f;
	s->AddedObjects[0] = &added;
	struct AddedCase {
		float x;
		bool visible, cube;
	} addedCases[] = {{12.5f, true, false}, {15, false, false}, {-15, false, false}, {0, true, true}};
	for (const AddedCase& c : addedCases) {
		added.Coo = CVector{c.x, 0, 10};
		EXPECT_EQ(s->OcclusionADDED(0, 0), c.visible) << c.x;
		CVector centre = added.Coo;
		EXPECT_EQ(s->Occlusion(centre, 0.5f), c.cube) << c.x;
	}
	added.StatusWord = 512; // placed by its matrices
	added.M.Id();
	added.M.Translation(0, 0, -40);
	EXPECT_FALSE(s->OcclusionADDED(0, 0));
	added.BoxCenter = CVector{0, 0, 60};
	EXPECT_TRUE(s->OcclusionADDED(0, 0));
	EXPECT_TRUE(s->OcclusionM(&added, 0));
	added.BoxCenter = CVector{0, 0, 0};
	EXPECT_FALSE(s->OcclusionM(&added, 0));
	s->AddedObjects[0] = nullptr;

	// World objects by their boxes; code 666 takes the margin, which is 1.
	w.Add(MakeBox({-1, -1, 10}, {1, 1, 12}));
	w.Add(MakeBox({20, -1, 10}, {30, 1, 12}));
	w.s->CalcLinks();
	for (int i = 0; i < 2; i++) EXPECT_EQ(s->OcclusionWO(i, 666), s->OcclusionWO(i, 0)) << i;
	EXPECT_TRUE(s->OcclusionWO(0, 0));
	EXPECT_FALSE(s->OcclusionWO(1, 0));
	s->WorldScreenMargin = 3.0f;
	EXPECT_TRUE(s->OcclusionWO(1, 666));
	s->Renderer = nullptr;
}

TEST(Occlusion, RandomBoxesAgainstEigen) {
	World w;
	Camera cam;
	ZEB* s = w.s.get();
	s->Renderer = &cam.api;
	s->Eye = CVector{0, 0, -1e6f};
	s->Target = CVector{0, 0, -1e6f};
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-1, 1), pos(-60, 60), size(0.1f, 30);
	// each value bound to a reference, as Eigen's constructors bind theirs, so that the random draws are taken
	// as they always were
	auto four = [](const double& w, const double& x, const double& y, const double& z) {
		return eigen_peer::Vec4{w, x, y, z};
	};
	auto three = [](const double& x, const double& y, const double& z) { return eigen_peer::Vec3{x, y, z}; };
	int visible = 0, hidden = 0;
	for (int trial = 0; trial < 400; trial++) {
		// a random rigid view and a perspective projection
		eigen_peer::Mat4 V = eigen_peer::QuaternionRows(four(u(rng), u(rng), u(rng), u(rng)));
		const eigen_peer::Vec3 shift = three(pos(rng) * 0.2, pos(rng) * 0.2, pos(rng) * 0.2);
		for (int k = 0; k < 3; k++) V[12 + k] = shift[k];
		eigen_peer::Mat4 P{};
		P[0] = 1.5;
		P[5] = 2.0;
		P[10] = 1.0;
		P[11] = 1.0;
		P[14] = -0.1;
		for (int e = 0; e < 16; e++) {
			cam.api.ViewMatrix.m[e] = static_cast<float>(V[e]);
			cam.api.ProjMatrix.m[e] = static_cast<float>(P[e]);
		}
		const double F = 80.0;
		s->ViewLimits[1] = static_cast<float>(F);
		CVector lo{pos(rng), pos(rng), pos(rng)};
		CVector hi = lo + CVector{size(rng), size(rng), size(rng)};
		int beyond = 0, behind = 0, l = 0, r = 0, b = 0, t = 0;
		for (int i = 0; i < 8; i++) {
			const eigen_peer::Vec4 c{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z, 1.0};
			eigen_peer::Vec4 v = eigen_peer::RowTimes(c, V);
			const double vw = v[3];
			for (double& x : v) x /= vw;
			double X = 0, Y = 0;
			if (v[2] > F) beyond++;
			if (v[2] >= 0) {
				const eigen_peer::Vec4 p = eigen_peer::RowTimes({v[0], v[1], v[2], 1.0}, P);
				X = p[0] / p[3];
				Y = p[1] / p[3];
			} else {
				behind++;
			}
			l += X < -1;
			r += X > 1;
			b += Y < -1;
			t += Y > 1;
		}
		const bool want = !(beyond == 8 || behind == 8 || l == 8 || r == 8 || b == 8 || t == 8);
		(want ? visible : hidden)++;
		EXPECT_EQ(s->Occlusion(lo, hi), want) << "trial " << trial;
	}
	EXPECT_GT(visible, 40);
	EXPECT_GT(hidden, 40);
	s->Renderer = nullptr;
}

// [SECTION] Added objects

TEST(AddedObjects, LightsHomeBoxAndEmitters) {
	World w;
	w.Add(MakeBox({0, 0, 0}, {10, 10, 10}));
	w.s->CalcLinks();
	w.s->WorldObjects[0]->LightIndices[0] = 7;
	w.s->WorldObjects[0]->LightIndices[2] = 9;
	CObject3D o;
	o.Coo = CVector{5, 5, 5};
	w.s->AddedObjects[0] = &o;
	const int16_t lights[3] = {4, 5, 6}, keys[3] = {30, -1, 10};
	for (int i = 0; i < 3; i++) {
		w.s->AddedLights[0][i] = lights[i];
		w.s->AddedLightKeys[0][i] = keys[i];
	}
	w.s->nAddedLights[0] = 3;
	w.s->AddAddedToScene(0);
	const int want[6] = {6, 4, 5, -1, -1, -1};
	for (int i = 0; i < 6; i++) EXPECT_EQ(o.NearestLights[i], want[i]) << i;
	EXPECT_EQ(o.HomeWorldObject, 0);
	EXPECT_EQ(o.LightIndices[0], 7);
	EXPECT_EQ(o.LightIndices[1], -1);
	EXPECT_EQ(o.LightIndices[2], 9);
	// No lights, no home: six -1s, and the light indices stay.
	w.s->nAddedLights[0] = 0;
	o.Coo = CVector{500, 500, 500};
	o.LightIndices[1] = 3;
	w.s->WorldObjects[0]->Status = 2; // water far away: no candidate, beyond 6 units
	w.s->AddAddedToScene(0);
	for (int i = 0; i < 6; i++) EXPECT_EQ(o.NearestLights[i], -1);
	EXPECT_EQ(o.HomeWorldObject, -1);
	EXPECT_EQ(o.LightIndices[1], 3);
	w.s->AddedObjects[0] = nullptr;

	CObject3D one;
	one.Init(1, 0);
	one.Vertices[0].Stok.Init(1, 2, 3);
	w.s->CalcBox(&one);
	const float box[6] = {1, 1, 2, 2, 3, 3};
	for (int i = 0; i < 6; i++) EXPECT_EQ(one.LinkBox[i], box[i]);
	CObject3D none;
	w.s->CalcBox(&none);
	EXPECT_EQ(none.LinkBox[0], 10000000.0f);
	EXPECT_EQ(none.LinkBox[1], -10000000.0f);
	one.Free();

	CObject3D f;
	f.Init(3, 4);
	const short slots[4] = {2, 3, 500, 4};
	for (int i = 0; i < 4; i++) f.Faces[i].nT = slots[i];
	w.s->Textures[2].used = 1; // used, not emitting
	w.s->Textures[3].kind = 2; // emitting, not used
	w.s->Textures[4].used = 1;
	w.s->Textures[4].kind = 2;
	EXPECT_EQ(w.s->DetectFacesEmitances(&f), 4);
	w.s->Textures[3].used = 1;
	EXPECT_EQ(w.s->DetectFacesEmitances(&f), 3);
	CObject3D bare;
	EXPECT_EQ(w.s->DetectFacesEmitances(&bare), -1);
	f.Free();
}

TEST(AddedObjects, SharedBuffersAreReleasedOnce) {
	World w;
	ZEB* s = w.s.get();
	CVertexBuffer* shared = new CVertexBuffer;
	CVertexBuffer* own = new CVertexBuffer;
	s->nAddedObjects = 2;
	s->AddedVB[0] = s->AddedVB[1] = shared;
	s->AddedEdgeVB[1] = own;
	s->KillAddedVB(0);
	EXPECT_EQ(s->AddedVB[0], nullptr);
	EXPECT_EQ(s->AddedVB[1], shared);
	s->KillAddedVB(1); // the last holder releases it (the leak checker sees a miss)
	EXPECT_EQ(s->AddedVB[1], nullptr);
	EXPECT_EQ(s->AddedEdgeVB[1], nullptr);

	// Above the count, a buffer that a row in use still holds is not released.
	CVertexBuffer* held = new CVertexBuffer;
	s->AddedVB[0] = held;
	s->AddedVB[5] = held;
	s->AddedObjects[5] = MakeBox({0, 0, 0}, {1, 1, 1});
	s->KillAdded(5);
	EXPECT_EQ(s->AddedObjects[5], nullptr);
	EXPECT_EQ(s->AddedVB[5], nullptr);
	EXPECT_EQ(s->AddedVB[0], held);
	s->CleanAdded(0); // not shared now: kept
	EXPECT_EQ(s->AddedVB[0], held);
	s->AddedVB[1] = held;
	s->CleanAdded(1);
	EXPECT_EQ(s->AddedVB[1], nullptr);
	s->AddedEdgeVB[0] = s->AddedEdgeVB[1] = held;
	s->CleanAddedEdgesDG(0);
	EXPECT_EQ(s->AddedEdgeVB[0], nullptr);
	s->AddedEdgeVB[1] = nullptr;

	// SRCleanWOAdded releases only what an object that shares no mesh owns.
	CObject3D sharing, owning;
	sharing.SharedMesh = 0;
	s->AddedObjects[0] = &sharing;
	s->SRCleanWOAdded(0);
	EXPECT_EQ(s->AddedVB[0], held);
	s->AddedObjects[0] = &owning;
	s->SRCleanWOAdded(0);
	EXPECT_EQ(s->AddedVB[0], nullptr);
	s->AddedObjects[0] = nullptr;
	s->AddedObjects[3] = nullptr;
	s->SRCleanWOAdded(3); // no mesh: nothing
	s->nAddedObjects = 0;
}

} // namespace
