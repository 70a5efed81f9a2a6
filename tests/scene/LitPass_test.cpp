// The lit-pass kernel's decisions that need no drawing: which world objects hold a light (caster zones), which
// objects a light reaches, the order and stage of the added objects, and the families the eleven current-effect
// slots are rewritten from, in a scene and its secondary scenes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "StructureTestUtil.h"
#include "scene/LitPass.h"

namespace {

// A world object with the box lo..hi and its translation at the box's centre.
CObject3D* Zone(CVector lo, CVector hi, int kind = 0) {
	CObject3D* o = new CObject3D;
	o->LinkBox[0] = lo.x, o->LinkBox[1] = hi.x;
	o->LinkBox[2] = lo.y, o->LinkBox[3] = hi.y;
	o->LinkBox[4] = lo.z, o->LinkBox[5] = hi.z;
	o->Status = kind;
	o->M.Id();
	o->M.Translation((lo + hi) * 0.5f);
	o->Radius = 1.0f;
	return o;
}

struct LabScene {
	ScenePtr s{NewScene()};
	~LabScene() {
		for (int i = 0; i < s->nWorldObjects; i++) {
			delete s->WorldObjects[i];
			s->WorldObjects[i] = nullptr;
		}
		for (int i = 0; i < s->nAddedObjects; i++) {
			delete s->AddedObjects[i];
			s->AddedObjects[i] = nullptr;
		}
		s->nWorldObjects = s->nAddedObjects = 0;
		for (CVertexBuffer*& e : s->Effects) e = nullptr;
	}
	int AddWorld(CObject3D* o) {
		const int i = s->nWorldObjects++;
		s->WorldObjects[i] = o;
		s->WorldShown[i] = 1;
		return i;
	}
	int AddAdded(CVector at, float radius) {
		const int i = s->nAddedObjects++;
		CObject3D* o = new CObject3D;
		o->M.Id();
		o->M.Translation(at);
		o->Radius = radius;
		s->AddedObjects[i] = o;
		s->AddedShown[i] = 1;
		return i;
	}
	void Neighbour(int of, int n) {
		ZEBNeighbours& N = s->Neighbours[of];
		N.list[N.count++] = (int16_t)n;
	}
	std::vector<int> Marks() const {
		std::vector<int> m;
		for (int i = 0; i < s->nWorldObjects; i++) m.push_back(s->WorldObjects[i]->SeenMark);
		return m;
	}
};

} // namespace

// World object 0 the box (-2..2, -4..0, -2..2) with world object 1 as its neighbour; world object 2 a box far
// away, of kind 2 in some rows, with world object 1 as its neighbour too.
TEST(LitPassZones, TheBoxThatHoldsTheLightAndItsNeighboursAreMarked) {
	const struct Case {
		const char* what;
		CVector light;
		int farKind;
		std::vector<int> marks;
	} CASES[] = {
	    {"outside every box", {10.0f, -1.0f, 10.0f}, 0, {0, 0, 0}},
	    {"inside the first box: it and its neighbour", {0.5f, -1.0f, 0.5f}, 0, {1, 1, 0}},
	    {"on the face x = minX", {-2.0f, -1.0f, 0.0f}, 0, {0, 0, 0}},
	    {"on the face x = maxX", {2.0f, -1.0f, 0.0f}, 0, {0, 0, 0}},
	    {"on the face z = minZ", {0.0f, -1.0f, -2.0f}, 0, {0, 0, 0}},
	    {"on the face z = maxZ", {0.0f, -1.0f, 2.0f}, 0, {0, 0, 0}},
	    {"on the face y = maxY", {0.0f, 0.0f, 0.0f}, 0, {0, 0, 0}},
	    {"above the box (y below minY) still counts", {0.0f, -9.0f, 0.0f}, 0, {1, 1, 0}},
	    {"inside a zone of kind 0: its neighbour too", {50.5f, -1.0f, 0.5f}, 0, {0, 1, 1}},
	    {"inside a zone of kind 2: only itself", {50.5f, -1.0f, 0.5f}, 2, {0, 0, 1}},
	};
	for (const Case& c : CASES) {
		LabScene w;
		w.AddWorld(Zone({-2, -4, -2}, {2, 0, 2}));
		w.AddWorld(Zone({2, -4, -2}, {6, 0, 2}));
		w.AddWorld(Zone({48, -4, -2}, {52, 0, 2}, c.farKind));
		w.Neighbour(0, 1);
		w.Neighbour(2, 1);
		for (int i = 0; i < 3; i++) w.s->WorldObjects[i]->SeenMark = 1; // stale marks of an earlier light
		litpass::MarkCasterZones(w.s.get(), c.light);
		EXPECT_EQ(w.Marks(), c.marks) << c.what;
	}
}

// A zone out of view, or not shown this frame, marks nothing, and neither does a neighbour out of view.
TEST(LitPassZones, ObjectsOutOfViewAreNotMarked) {
	for (int hidden = 0; hidden < 4; hidden++) {
		LabScene w;
		w.AddWorld(Zone({-2, -4, -2}, {2, 0, 2}));
		w.AddWorld(Zone({2, -4, -2}, {6, 0, 2}));
		w.Neighbour(0, 1);
		const int which = hidden / 2;
		if (hidden % 2)
			w.s->WorldObjects[which]->visible = 0;
		else
			w.s->WorldShown[which] = 0;
		litpass::MarkCasterZones(w.s.get(), CVector{0.0f, -1.0f, 0.0f});
		EXPECT_EQ(w.Marks(), which == 0 ? std::vector<int>({0, 0}) : std::vector<int>({1, 0})) << hidden;
	}
}

// A light outside every box still reaches world objects within 0.5 x range + radius and added objects in view
// within 0.8 x range + radius; a mirror is left out while the mirrored world goes into a texture.
TEST(LitPassZones, ReachMarksFollowHalfAndFourFifthsOfTheRange) {
	LabScene w;
	const CVector L{100.0f, 0.0f, 0.0f};
	const float range = 10.0f;
	// world objects of radius 1 at distances 5.9 (in), 6.1 (out); a mirror at 2
	const int nearWorld = w.AddWorld(Zone({104.4f, -1, -1}, {105.4f, 0, 1}));
	w.s->WorldObjects[nearWorld]->M.Id();
	w.s->WorldObjects[nearWorld]->M.Translation(105.9f, 0.0f, 0.0f);
	const int farWorld = w.AddWorld(Zone({0, 0, 0}, {1, 1, 1}));
	w.s->WorldObjects[farWorld]->M.Id();
	w.s->WorldObjects[farWorld]->M.Translation(106.1f, 0.0f, 0.0f);
	const int mirror = w.AddWorld(Zone({0, 0, 0}, {1, 1, 1}));
	w.s->WorldObjects[mirror]->M.Id();
	w.s->WorldObjects[mirror]->M.Translation(102.0f, 0.0f, 0.0f);
	w.s->WorldObjects[mirror]->nPlanes = 1;
	// added objects of radius 1 at distances 8.9 (in), 9.1 (out), 2 but out of view, 2 but shown 2
	const int nearAdded = w.AddAdded({100.0f, 8.9f, 0.0f}, 1.0f);
	const int farAdded = w.AddAdded({100.0f, 9.1f, 0.0f}, 1.0f);
	const int hidden = w.AddAdded({102.0f, 0.0f, 0.0f}, 1.0f);
	w.s->AddedObjects[hidden]->visible = 0;
	const int shownTwo = w.AddAdded({102.0f, 0.0f, 0.0f}, 1.0f);
	w.s->AddedShown[shownTwo] = 2;
	for (int reflections : {0, 1}) {
		w.s->reflectionsToTexture = (unsigned char)reflections;
		litpass::MarkCasterZones(w.s.get(), L);
		EXPECT_EQ(w.Marks(), std::vector<int>({0, 0, 0})) << "no box holds the light";
		litpass::MarkReach(w.s.get(), L, range);
		EXPECT_EQ(w.Marks(), std::vector<int>({1, 0, reflections ? 0 : 1})) << reflections;
		EXPECT_EQ(w.s->AddedObjects[nearAdded]->SeenMark, 1);
		EXPECT_EQ(w.s->AddedObjects[farAdded]->SeenMark, 0);
		EXPECT_EQ(w.s->AddedObjects[hidden]->SeenMark, 0);
		EXPECT_EQ(w.s->AddedObjects[shownTwo]->SeenMark, 0);
	}
}

// drawOrder -1 first, then the drawOrder 0 objects farthest from the eye first, then drawOrder 1; other values
// are never drawn. The stage is plain, morph, late-lit, late-lit morph.
TEST(LitPassOrder, AddedObjectsByDrawOrderThenDistanceAndTheirStage) {
	LabScene w;
	w.s->Eye = CVector{0.0f, 0.0f, 0.0f};
	const struct {
		short order;
		float distance;
	} OBJECTS[] = {{0, 5.0f}, {1, 3.0f}, {0, 10.0f}, {2, 1.0f}, {-1, 20.0f}, {0, 15.0f}, {-2, 1.0f}};
	for (const auto& o : OBJECTS) {
		const int i = w.AddAdded({o.distance, 0.0f, 0.0f}, 1.0f);
		w.s->AddedObjects[i]->drawOrder = o.order;
	}
	std::array<int, 16> order{};
	const int n = litpass::AddedOrder(w.s.get(), order.data(), (int)order.size());
	ASSERT_EQ(n, 5);
	EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + n), std::vector<int>({4, 5, 2, 0, 1}));
	// the capacity is kept
	EXPECT_EQ(litpass::AddedOrder(w.s.get(), order.data(), 2), 2);

	// stages: lateLit x 2 + morphing; an object skipped by the clone passes has none while they draw
	CObject3D* keyed = w.s->AddedObjects[0];
	keyed->nKeys = 2;
	w.s->AddedObjects[2]->lateLit = 1;
	w.s->AddedObjects[5]->lateLit = 1;
	w.s->AddedObjects[5]->nKeys = 1;
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 0), 1);
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 1), 0);
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 2), 2);
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 5), 3);
	w.s->AddedCloneOnly[1] = 1;
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 1), 0);
	w.s->drawingClones = 1;
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 1), -1);
	EXPECT_EQ(litpass::AddedStage(w.s.get(), 99), -1);
	keyed->nKeys = w.s->AddedObjects[5]->nKeys = 0;
}

// The eleven slots from a family's nine-slot run, the two day-light slots emptied, in the scene and its
// secondary scenes but not in a secondary scene's own secondary list; and every slot back to its BASIC effect.
TEST(LitPassFamilies, MakingAFamilyCurrentRewritesElevenSlotsInEveryScene) {
	LabScene main, second;
	SecondaryScene* record = new SecondaryScene;
	record->scene = second.s.get();
	main.s->registerSecondaryScene(record);
	std::vector<char> fake(ZEB_EFFECTS * 2);
	for (ZEB* z : {main.s.get(), second.s.get()})
		for (int k = 0; k < ZEB_EFFECTS; k++)
			if (k >= 100 || k == 11 || k == 12 || k == 94 || k == 55 || k == 56 || (k >= 76 && k <= 81))
				z->Effects[k] = reinterpret_cast<CVertexBuffer*>(&fake[k * 2 + (z == main.s.get() ? 0 : 1)]);
	const int SLOTS[11] = {8, 9, 37, 53, 54, 21, 27, 22, 28, 23, 29};
	const int BASIC[11] = {11, 12, 94, 55, 56, 76, 79, 77, 80, 78, 81};
	for (int family : {121, 130, 139, 148, 157}) {
		litpass::MakeFamilyCurrent(main.s.get(), family);
		for (ZEB* z : {main.s.get(), second.s.get()})
			for (int k = 0; k < 11; k++)
				EXPECT_EQ(z->Effects[SLOTS[k]], k < 9 ? z->Effects[family + k] : nullptr)
				    << family << " slot " << SLOTS[k];
		litpass::RestoreBasicEffects(main.s.get());
		for (ZEB* z : {main.s.get(), second.s.get()})
			for (int k = 0; k < 11; k++) EXPECT_EQ(z->Effects[SLOTS[k]], z->Effects[BASIC[k]]) << SLOTS[k];
	}
	// a secondary scene rewrites only itself
	second.s->registerSecondaryScene(record);
	second.s->SecondaryFlag = 1;
	litpass::MakeFamilyCurrent(second.s.get(), 148);
	EXPECT_EQ(second.s->Effects[21], second.s->Effects[153]);
	EXPECT_EQ(main.s->Effects[21], main.s->Effects[76]);
	// the keep code and a run past the table leave the slots alone
	litpass::ApplyFamily(main.s.get(), litpass::FAMILY_KEEP);
	litpass::MakeFamilyCurrent(main.s.get(), ZEB_EFFECTS - 3);
	EXPECT_EQ(main.s->Effects[21], main.s->Effects[76]);
	second.s->deleteSecondaryScene(record);
	main.s->deleteSecondaryScene(record);
	delete record;
}
