// The drawing passes' shared pieces that need no GL: the choice of an object's three lights against distances
// worked out here, the visible-light table, the sort, the light-map substitutes against the slot table, the
// material parts of a group list, and the secondary-scene records with their clone tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LightingTestUtil.h"
#include "StructureTestUtil.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"

namespace {

// A scene on a renderer that was never started: the light records and matrices are all the passes read.
struct LightScene {
	// Members are destroyed in reverse order, so the scene goes last, after the two meshes and the
	// renderer it points at. The destructor has to detach them for that reason.
	ScenePtr s{NewScene()};
	std::unique_ptr<C3DAPIBASE> api = std::make_unique<C3DAPIBASE>();
	OwnedMesh world{new CObject3D};
	OwnedMesh added{new CObject3D};
	LightScene() {
		s->Renderer = api.get();
		s->WorldObjects[0] = world.get();
		s->nWorldObjects = 1;
		s->AddedObjects[0] = added.get();
		s->nAddedObjects = 1;
	}
	~LightScene() {
		// The scene only borrows these objects from the fixture. Clearing the pointers in the
		// destructor body, before any member is destroyed, keeps the scene from holding freed
		// objects during its own destruction.
		s->WorldObjects[0] = nullptr;
		s->AddedObjects[0] = nullptr;
		s->Renderer = nullptr;
	}
	// Sets where the light stands and how far it reaches. The range matters to CalcVisibleLights;
	// the LightSort cases get their limit from the squared range handed to Visible.
	void Light(int n, CVector p, float range) {
		api->Lights[n].position = p;
		api->Lights[n].range = range;
	}
	// The visible-light table as CalcVisibleLights would leave it; rangeSq as given.
	void Visible(std::vector<std::pair<int, float>> lights) {
		// Place the lights first: their positions are copied into the table here, so a later call
		// to Light would not reach it. The entries keep the caller's order and are not sorted by
		// distance, so a choice of the nearest has to come from LightSort itself.
		s->nVisibleLights = static_cast<int>(lights.size());
		for (size_t k = 0; k < lights.size(); k++) {
			const CVector& p = api->Lights[lights[k].first].position;
			s->VisibleLights[k] = lights[k].first;
			s->visibleLights[k] = ZEBVisibleLight{p.x, p.y, p.z, lights[k].second};
		}
	}
};

// The three chosen light numbers in order. Comparison and printing are defined so that one
// EXPECT_EQ checks a whole choice and shows both triples when it fails. In the tables -1 is an
// empty slot and -666 the day light.
struct Three {
	int a, b, c;
	bool operator==(const Three& o) const { return a == o.a && b == o.b && c == o.c; }
};
std::ostream& operator<<(std::ostream& o, const Three& t) {
	return o << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}

} // namespace

// [SECTION] Light selection

TEST(LightSort, ChoosesByDistanceAndFillsEmptySlotsFromTheVisibleLightsInRange) {
	LightScene L;
	// distances squared from the origin: 3 -> 1, 7 -> 4, 4 -> 9, 5 -> 16, 6 -> 25, 9 -> 16, 8 -> 1.6e7
	L.Light(3, {1, 0, 0}, 50);
	L.Light(7, {2, 0, 0}, 50);
	L.Light(4, {3, 0, 0}, 50);
	L.Light(5, {0, 0, 4}, 50);
	L.Light(6, {0, 5, 0}, 50);
	L.Light(9, {0, 0, -4}, 50);
	L.Light(8, {4000, 0, 0}, 1e6f);
	// A squared range well above the squared distances of the near lights, at most 25, so entries
	// using it are in range and distance alone decides between them.
	const float IN = 1000.0f;
	struct Case {
		const char* what;
		Three slots;
		bool world; // the slots are the world object's (else the added object's own, with no world object)
		// When false, a null object is passed. The case without object and world object then has
		// no slots to read and expects the day light, followed by light 7 at squared distance 4
		// and light 5 at 16; light 6 at 25 is left over.
		bool object;
		std::vector<std::pair<int, float>> visible;
		Three expected;
	};
	// clang-format off
	const Case cases[] = {
	    {"day light first, then its two slots nearer first", {-666, 4, 7}, true, true, {}, {-666, 7, 4}},
	    {"day light first, slots on a tie keep slot 1 first", {-666, 5, 9}, true, true, {}, {-666, 5, 9}},
	    {"three slots nearest first", {4, 7, 3}, true, true, {}, {3, 7, 4}},
	    {"slot 1 before slot 0 only when strictly nearer", {5, 9, 6}, true, true, {}, {5, 9, 6}},
	    {"slot 2 second when nearer than the later of 0 and 1", {6, 4, 5}, true, true, {}, {4, 5, 6}},
	    {"slot 2 first, then 0 and 1 with slot 1 first on a tie", {5, 9, 3}, true, true, {}, {3, 9, 5}},
	    {"one slot: the two nearest visible in range", {3, -1, -1}, true, true,
	     {{6, IN}, {3, IN}, {5, IN}, {4, IN}}, {3, 4, 5}},
	    {"one slot, one other visible light: third empty", {3, -1, -1}, true, true, {{3, IN}, {6, IN}}, {3, 6, -1}},
	    {"one slot and nothing else visible", {3, -1, -1}, true, true, {{3, IN}}, {3, -1, -1}},
	    {"no object, no world object: day light and the visible lights", {0, 0, 0}, false, false,
	     {{5, IN}, {7, IN}, {6, IN}}, {-666, 7, 5}},
	    {"a light exactly at its rangeSq is not chosen", {3, -1, -1}, true, true, {{5, 16.0f}, {6, 25.0001f}},
	     {3, 6, -1}},
	    {"nothing at 10,000,000 or farther, whatever its range", {3, -1, -1}, true, true, {{8, 1e12f}}, {3, -1, -1}},
	    {"the object's own slots, unsorted, when it stands in no world object", {4, 7, 3}, false, true, {}, {4, 7, 3}},
	    {"own slots with a gap are filled", {4, -1, -1}, false, true, {{7, IN}, {3, IN}}, {4, 3, 7}},
	    {"a found second with a set third is final", {-666, -1, 6}, false, true, {{3, IN}}, {-666, 3, 6}},
	};
	// clang-format on
	for (const Case& c : cases) {
		// Just one of the two meshes gets the case's slots; the other keeps what an earlier case
		// left there. A lookup in the wrong mesh would therefore tend to show up as a stale
		// choice.
		CObject3D* target = c.world ? L.world.get() : L.added.get();
		target->lightSlots[0] = c.slots.a;
		target->lightSlots[1] = c.slots.b;
		target->lightSlots[2] = c.slots.c;
		L.Visible(c.visible);
		Three got{};
		// Asking from the origin makes the squared distances listed above the ones compared. A
		// world index of -1 says that the object stands in no world object, which sends the lookup
		// to the object's own slots.
		L.s->LightSort(c.object ? L.added.get() : nullptr, CVector{0, 0, 0}, c.world ? 0 : -1, &got.a, &got.b, &got.c,
		               L.s.get());
		EXPECT_EQ(got, c.expected) << c.what;
	}
}

// Both bounds of the sort are inclusive, so n entries are sorted with 0 and n - 1.
TEST(LightSort, QuickSortPutsTheGreatestKeyFirstAndKeepsEachIndexWithItsKey) {
	// Each index is ten times its key, so keys 1, 3, 2 must come out as 3, 2, 1 with indexes 30,
	// 20, 10. A key moved without its index breaks the second expectation.
	sort_value v[3] = {{1.0f, 10}, {3.0f, 30}, {2.0f, 20}};
	ZEB::QuickSort(v, 0, 2);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(v[i].key, 3.0f - i);
		EXPECT_EQ(v[i].index, (3 - i) * 10);
	}
	// The fixed seed gives the same arrays on every run, so a failing round can be repeated.
	std::mt19937 rng(7);
	for (int round = 0; round < 200; round++) {
		const int n = 1 + static_cast<int>(rng() % 40);
		std::vector<sort_value> a(n);
		// Keys take just 12 values for up to 40 entries, so ties are common and certain above 12
		// entries. The index records the starting place, which makes entries with equal keys
		// distinguishable.
		for (int i = 0; i < n; i++) a[i] = {static_cast<float>(rng() % 12), static_cast<int16_t>(i)};
		std::vector<sort_value> b = a;
		ZEB::QuickSort(a.data(), 0, n - 1);
		// The library sort serves as the reference for the keys alone. Neither sort promises an
		// order among equal keys, so comparing indexes position by position would fail on correct
		// results.
		std::sort(b.begin(), b.end(), [](const sort_value& x, const sort_value& y) { return x.key > y.key; });
		for (int i = 0; i < n; i++) ASSERT_EQ(a[i].key, b[i].key) << "round " << round;
		// each entry moved whole: every (key, index) pair is still there
		auto pairs = [](std::vector<sort_value> x) {
			// Sorting the pairs by key and then index removes the order among ties, so the two
			// arrays compare equal exactly when they hold the same entries.
			std::vector<std::pair<float, int>> p;
			for (const sort_value& e : x) p.push_back({e.key, e.index});
			std::sort(p.begin(), p.end());
			return p;
		};
		ASSERT_EQ(pairs(a), pairs(b));
	}
	sort_value one[1] = {{5.0f, 1}};
	// A range of one entry and a range whose left bound lies past its right one must both return
	// without work. The second call names places outside this one-element array, so it must not
	// read them.
	ZEB::QuickSort(one, 0, 0);
	ZEB::QuickSort(one, 3, 1);
	EXPECT_EQ(one[0].index, 1);
}

TEST(LightSort, VisibleLightsAreTheLightsInViewNearestFirst) {
	LightScene L;
	// the view looks along +z from the origin: a point is on screen when |x| and |y| stay below its depth
	CMatrix P;
	// These two elements make w equal to the depth instead of 1. Light 2 then projects to x = 1 /
	// 10 and is on screen, while light 4 projects to 500 / 20 = 25 and is not.
	P.m[11] = 1.0f;
	P.m[15] = 0.0f;
	L.api->ProjMatrix = P;
	L.s->ViewLimits[1] = 10000.0f;
	L.s->Eye.Init(0, 0, 0);
	L.s->Target.Init(0, 0, 50);
	L.Light(0, {0, 0, 30}, 2);
	L.Light(1, {0, 0, -20}, 1); // behind the eye
	L.Light(2, {1, 0, 10}, 3);
	L.Light(3, {0, 0, 60}, 4);
	L.Light(4, {500, 0, 20}, 1); // far off to the side
	L.Light(5, {0, -1, 5}, 5);
	L.s->nLights = 6;
	L.s->CalcVisibleLights();
	ASSERT_EQ(L.s->nVisibleLights, 4);
	// Distances from the eye are about 5.1 for light 5, 10.05 for light 2, 30 for light 0 and 60
	// for light 3. Light 3 lies beyond the target at depth 50 and still counts: the target gives
	// the direction, not a limit.
	const int order[4] = {5, 2, 0, 3};
	for (int k = 0; k < 4; k++) {
		const int n = L.s->VisibleLights[k];
		EXPECT_EQ(n, order[k]) << "entry " << k;
		const CLightRecord& r = L.api->Lights[n];
		const ZEBVisibleLight& v = L.s->visibleLights[k];
		EXPECT_EQ(v.x, r.position.x);
		EXPECT_EQ(v.y, r.position.y);
		EXPECT_EQ(v.z, r.position.z);
		// The squared range is widened by a fifth: light 5 with range 5 gets 1.2 * 25 = 30.
		EXPECT_FLOAT_EQ(v.rangeSq, 1.2f * r.range * r.range);
	}
	// The count from the run before is still 4 here, so this shows that a scene without lights
	// resets it.
	L.s->nLights = 0;
	L.s->CalcVisibleLights();
	EXPECT_EQ(L.s->nVisibleLights, 0);
}

TEST(LightSort, NearestLightsOfAnAddedObjectFromItsWorldObjectOrItsOwn) {
	LightScene L;
	L.Light(1, {1, 0, 0}, 10);
	L.Light(2, {2, 0, 0}, 10);
	L.Light(3, {3, 0, 0}, 10);
	L.Light(4, {4, 0, 0}, 10);
	struct Case {
		// The slots are given unsorted and may hold an empty slot, the day light or one light
		// twice. From {-1, 2, -666} the nearest is 2 and there is no second, so -1; from {2, 2, 3}
		// the repeated light is both nearest and second.
		Three slots;
		int nearest, second;
	};
	// clang-format off
	const Case cases[] = {
	    {{3, 2, 4}, 2, 3}, {{2, 3, 1}, 1, 2}, {{4, 3, 2}, 2, 3}, {{1, 4, 3}, 1, 3},
	    {{2, 2, 3}, 2, 2}, {{-1, 2, -666}, 2, -1}, {{3, 1, 2}, 1, 2},
	};
	// clang-format on
	for (const Case& c : cases) {
		for (int own = 0; own < 2; own++) {
			// in the world object, or in none with the same lights of its own
			L.added->HomeWorldObject = own ? -1 : 0;
			CObject3D* holder = own ? L.added.get() : L.world.get();
			CObject3D* other = own ? L.world.get() : L.added.get();
			holder->lightSlots[0] = c.slots.a;
			holder->lightSlots[1] = c.slots.b;
			holder->lightSlots[2] = c.slots.c;
			// The mesh that should not be read gets light 4 in its three slots. No case expects 4
			// as an answer, so reading the wrong mesh cannot pass unnoticed.
			for (int k = 0; k < 3; k++) other->lightSlots[k] = 4;
			EXPECT_EQ(L.s->GetLightAdded(0, CVector{0, 0, 0}), c.nearest) << c.slots << " own " << own;
			EXPECT_EQ(L.s->GetLightAddedSnd(0, CVector{0, 0, 0}), c.second) << c.slots << " own " << own;
		}
	}
	EXPECT_EQ(L.s->GetLightAdded(1, CVector{0, 0, 0}), -1) << "no such added object";
}

TEST(LightSort, AddedObjectShadowTestReadsTheLightsShadowTree) {
	World w;
	C3DAPIBASE api;
	w.s->Renderer = &api;
	w.s->LightReach = 100.0f;
	w.Add(MakeSquare(5.0f, 1.0f, CVector{0, -1, 0}));
	api.SetLightPoint(0, CVector{0, 10, 0}, 1, 1, 1, 1, 100);
	api.NbLights = 1;
	w.s->CalcLinks();
	w.s->CalculeBSPLight(0);
	// The tree must exist before the queries: a light without one answers true wherever the object
	// stands, so the shadowed position below would prove nothing.
	ASSERT_TRUE(w.s->LightTrees[0]);
	OwnedMesh added{new CObject3D};
	w.s->AddedObjects[0] = added.get();
	w.s->nAddedObjects = 1;
	added->Coo.Init(0, 0, 0); // under the square, away from the light
	EXPECT_FALSE(w.s->TrivialTestAddedLightWO(0, 0));
	// Six units aside, the line to the light passes the square's edge. The changed answer also
	// shows that the object's current position is used.
	added->Coo.Init(6, 0, 0);
	EXPECT_TRUE(w.s->TrivialTestAddedLightWO(0, 0));
	// Back in the shadow of light 0, so the true answers below come from the absence of a tree and
	// not from a lit position.
	added->Coo.Init(0, 0, 0);
	EXPECT_FALSE(w.s->TrivialTestAddedLightWO(0, -1)) << "no light";
	EXPECT_TRUE(w.s->TrivialTestAddedLightWO(0, 1)) << "a light without a tree";
	EXPECT_TRUE(w.s->TrivialTestAddedLightWO(0, MAX_LIGHT_TREES)) << "past the tree table";
	EXPECT_TRUE(w.s->TrivialTestAddedLightWO(0, 1000));
	// The mesh and the renderer were declared after the world and are destroyed before it, so the
	// scene must let go of both first.
	w.s->AddedObjects[0] = nullptr;
	w.s->Renderer = nullptr;
}

// [SECTION] Light-map substitutes

TEST(WorldParts, SubstitutesStepBackThroughTheSlotTable) {
	using F = int (*)(int, int, int, int, int);
	struct Case {
		const char* name;
		F f;
		// L is the starting slot and m a mask with bit n for light n: for m = 5, draw0 and draw2
		// give 1 and draw1 gives 0. Without light 0, slot 10 becomes 9 for mask 3, becomes 0 for
		// mask 1 where no light is left, and stays 10 for mask 2, which lacks that light. Where a
		// plain form gives 0, its "a" form gives 3 for the same input.
		int L, m, expected;
	};
	// clang-format off
	const Case cases[] = {
	    {"_0", worldpart_without_light_0, 10, 1, 0},    {"_0", worldpart_without_light_0, 10, 3, 9},
	    {"_0", worldpart_without_light_0, 10, 0, 10},   {"_0", worldpart_without_light_0, 10, 2, 10},
	    {"_0", worldpart_without_light_0, 0, 3, 0},     {"_0", worldpart_without_light_0, 1, 3, 0},
	    {"_0", worldpart_without_light_0, 10, 8, 10},   {"_0", worldpart_without_light_0, 10, -1, 10},
	    {"_1", worldpart_without_light_1, 10, 3, 7},    {"_1", worldpart_without_light_1, 10, 2, 0},
	    {"_1", worldpart_without_light_1, 10, 1, 10},   {"_1", worldpart_without_light_1, 2, 6, 0},
	    {"_2", worldpart_without_light_2, 10, 7, 6},    {"_2", worldpart_without_light_2, 10, 4, 0},
	    {"_2", worldpart_without_light_2, 5, 5, 0},     {"_2", worldpart_without_light_2, 10, 3, 10},
	    {"_01", worldpart_without_light_01, 10, 3, 0},  {"_01", worldpart_without_light_01, 10, 7, 7},
	    {"_01", worldpart_without_light_01, 10, 5, 9},  {"_01", worldpart_without_light_01, 10, 2, 0},
	    {"_01", worldpart_without_light_01, 10, 0, 10}, {"_01", worldpart_without_light_01, 10, 1, 0},
	    {"_01", worldpart_without_light_01, 1, 3, 0},   {"_0a", worldpart_without_light_0a, 0, 2, 3},
	    {"_0a", worldpart_without_light_0a, 3, 2, 3},   {"_0a", worldpart_without_light_0a, 10, 1, 3},
	    {"_0a", worldpart_without_light_0a, 10, 3, 9},  {"_0a", worldpart_without_light_0a, 10, 2, 10},
	    {"_1a", worldpart_without_light_1a, 2, 6, 3},   {"_1a", worldpart_without_light_1a, 10, 3, 7},
	    {"_1a", worldpart_without_light_1a, 10, 2, 3},  {"_1a", worldpart_without_light_1a, 0, 1, 3},
	    {"_2a", worldpart_without_light_2a, 5, 5, 3},   {"_2a", worldpart_without_light_2a, 10, 7, 6},
	    {"_2a", worldpart_without_light_2a, 10, 4, 3},  {"_2a", worldpart_without_light_2a, 10, 1, 10},
	    {"_01a", worldpart_without_light_01a, 10, 3, 3}, {"_01a", worldpart_without_light_01a, 10, 7, 7},
	    {"_01a", worldpart_without_light_01a, 3, 7, 3}, {"_01a", worldpart_without_light_01a, 10, 1, 3},
	    {"_01a", worldpart_without_light_01a, 10, 4, 10}, {"_01a", worldpart_without_light_01a, 0, 4, 3},
	    {"draw0", worldpart_test_draw0, 10, 5, 1},      {"draw1", worldpart_test_draw1, 10, 5, 0},
	    {"draw2", worldpart_test_draw2, 10, 5, 1},      {"draw1", worldpart_test_draw1, 10, 2, 1},
	    {"envmapping_shadow", envmapping_shadow, 10, 5, 1024},
	};
	// clang-format on
	for (const Case& c : cases) EXPECT_EQ(c.f(7, 8, c.L, 9, c.m), c.expected) << c.name << " L " << c.L << " m " << c.m;
}

// [SECTION] Working slots of the effect set

TEST(PassSlots, CurrentSlotsAliasTheirBasicEffectsAndSpotFamiliesHoldTheirNineSlots) {
	// Finds the slot an effect is built into by its script name, or -1 when no row has that name.
	auto rowSlot = [](const char* name) {
		for (const SceneEffectRow& row : SCENE_EFFECTS)
			if (!strcmp(row.name, name)) return row.slot;
		return -1;
	};
	// Finds the slot whose effect an alias slot shares, or -1 when the slot is no alias.
	auto aliasOf = [](int slot) {
		for (const SceneEffectAlias& a : SCENE_ALIASES)
			if (a.alias == slot) return a.source;
		return -1;
	};
	// Pairs a working slot with the basic effect it starts from. Several slots may share one
	// effect, as BUMPWO_D and BUMPWO_D_MIX do, so the relation cannot be read backwards from the
	// effect.
	const struct {
		int slot;
		const char* basic;
	} current[] = {
	    {SLOT_CURRENT_MORPH_EMPTY, "EFFECT_SCRIPT_MORPH_EMPTY_BASIC"},
	    {SLOT_CURRENT_MORPH_PLAIN, "EFFECT_SCRIPT_MORPH_PLAIN_BASIC"},
	    {SLOT_CURRENT_BUMPWO, "EFFECT_SCRIPT_BUMPWO_BASIC"},
	    {SLOT_CURRENT_BUMPWO_ADDED, "EFFECT_SCRIPT_BUMPWO_A_BASIC"},
	    {SLOT_CURRENT_BUMPWO_D, "EFFECT_SCRIPT_BUMPWO_D_BASIC"},
	    {SLOT_CURRENT_BUMPWO_D_MIX, "EFFECT_SCRIPT_BUMPWO_D_BASIC"},
	    {SLOT_CURRENT_BUMPWO_MORPH, "EFFECT_SCRIPT_BUMPWO_MORPH_BASIC"},
	    {SLOT_CURRENT_BUMPWO_ADDED_MORPH, "EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC"},
	    {SLOT_CURRENT_BUMPWO_D_MORPH, "EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC"},
	    {SLOT_CURRENT_BUMPWO_D_MIX_MORPH, "EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC"},
	    {SLOT_CURRENT_BUMP2, "EFFECT_SCRIPT_BUMP2_BASIC"},
	    {SLOT_CURRENT_WATER, "EFFECT_SCRIPT_WATER_BASIC"},
	    {SLOT_CURRENT_WATER_ONE, "EFFECT_SCRIPT_WATER_ONE_BASIC"},
	    {SLOT_CURRENT_WATER_AMB, "EFFECT_SCRIPT_WATER_AMB_BASIC"},
	    {SLOT_CURRENT_WATER_ONE_SOFT, "EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC"},
	    {SLOT_CURRENT_BUMP_ENVMAP, "EFFECT_SCRIPT_BUMP_ENVMAP_BASIC"},
	    {SLOT_CURRENT_BUMP_ENVMAP_MORPH, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC"},
	};
	for (const auto& c : current) {
		// This must come first: both lookups report a miss as -1, so a missing row and a missing
		// alias would otherwise compare equal below.
		ASSERT_GE(rowSlot(c.basic), 0) << c.basic;
		EXPECT_EQ(aliasOf(c.slot), rowSlot(c.basic)) << c.basic;
	}
	// the map-comparing slots are working slots: no effect is built into them and none aliases them
	for (int slot : {SLOT_CURRENT_SHADOWMAPPING, SLOT_CURRENT_SHADOWMAPPING_MORPH, SLOT_CURRENT_SHADOWMAPPING_TREE}) {
		EXPECT_EQ(aliasOf(slot), -1) << slot;
		for (const SceneEffectRow& row : SCENE_EFFECTS) EXPECT_NE(row.slot, slot) << row.name;
	}
	const struct {
		int first;
		const char* suffix;
	} families[] = {{SLOT_SPOT, "_SPOT"},
	                {SLOT_SPOT_SOFT, "_SPOT_SOFT"},
	                {SLOT_SPOT_MAP, "_SPM"},
	                {SLOT_SPOT_MAP_SHADOW, "_SPOTM"},
	                {SLOT_SPOT_MAP_SOFT, "_SPOTM_SOFT"}};
	// The position in this list is the offset from the family's first slot, so all five families
	// share one layout. A null entry is a place that no effect row may be built into.
	const char* const kinds[SPOT_FAMILY_SLOTS] = {"MORPH_EMPTY", "MORPH_PLAIN",  "BUMP2", nullptr, nullptr,
	                                              "BUMPWO",      "BUMPWO_MORPH", nullptr, nullptr};
	for (const auto& f : families)
		for (int k = 0; k < SPOT_FAMILY_SLOTS; k++) {
			// For the family "_SPOT" and k = 5 the name is EFFECT_SCRIPT_BUMPWO_SPOT, expected in
			// slot SLOT_SPOT + 5.
			const std::string name = kinds[k] ? std::string("EFFECT_SCRIPT_") + kinds[k] + f.suffix : "";
			if (kinds[k])
				EXPECT_EQ(rowSlot(name.c_str()), f.first + k) << name;
			else
				for (const SceneEffectRow& row : SCENE_EFFECTS) EXPECT_NE(row.slot, f.first + k) << row.name;
		}
}

// [SECTION] Material parts

TEST(MaterialParts, GroupsWithAMaterialObjectAreNumberedInOrder) {
	ScenePtr s{NewScene()};
	OwnedMesh object{new CObject3D};
	// The scene owns its material objects and frees them with itself.
	CObject3D* const matB = new CObject3D;
	CObject3D* const matC = new CObject3D;
	const int A = 5, B = 6, C = 9;
	s->MaterialObjects[B] = matB;
	s->MaterialObjects[C] = matC;
	CVertexBuffer vb;
	vb.Flags = 0;
	for (int t : {A, B, C, A}) {
		CIndicesSE g;
		g.texture = static_cast<int16_t>(t);
		// Neither -1 nor a part number that this list can produce, so a group that was left
		// untouched can be told from one that was numbered.
		g.selector = 7;
		vb.Groups.Add(g);
	}
	int list[5] = {0, 0, 0, 0, 0};
	EXPECT_EQ(s->GetMaterialRelatives(&vb, list), 1) << "not grouped";
	EXPECT_EQ(list[0], -1);
	for (CElement<CIndicesSE>* e = vb.Groups.First; e; e = e->next) EXPECT_EQ(e->value.selector, 7);
	EXPECT_EQ(s->GetMaterialRelatives(nullptr, list), 1);

	// This switch marks the buffer as grouped. Until it is set the call reports a single part and
	// leaves the selectors alone, as it does for a null buffer without touching any group.
	vb.DrawSwitch = 1;
	// The count includes entry 0, the -1 that stands for the groups without a material object.
	// Textures B and C add one entry each, which makes 3.
	ASSERT_EQ(s->GetMaterialRelatives(&vb, list), 3);
	EXPECT_EQ(list[0], -1);
	EXPECT_EQ(list[1], B);
	EXPECT_EQ(list[2], C);
	// A group's selector is its texture's index in the list: textures A, B, C, A give -1, 1, 2,
	// -1. Both A groups fall into the common part, since no material object is set for A.
	const int parts[4] = {-1, 1, 2, -1};
	int k = 0;
	for (CElement<CIndicesSE>* e = vb.Groups.First; e; e = e->next) EXPECT_EQ(e->value.selector, parts[k++]);
	s->Resetnfo(&vb);
	for (CElement<CIndicesSE>* e = vb.Groups.First; e; e = e->next) EXPECT_EQ(e->value.selector, -1);
	EXPECT_EQ(vb.Groups.Current, nullptr);

	// The object passed in is the fallback for a texture of -1, for one without a material object
	// and for one past the end of the table.
	EXPECT_EQ(s->GetMaterialObject(object.get(), -1), object.get());
	EXPECT_EQ(s->GetMaterialObject(object.get(), A), object.get());
	EXPECT_EQ(s->GetMaterialObject(object.get(), C), matC);
	EXPECT_EQ(s->GetMaterialObject(object.get(), MAX_MATERIAL_OBJECTS), object.get());
	vb.Groups.Free();
}

// [SECTION] Secondary scenes

namespace {

// Gives the scene's clone placement one recognisable value in each of its three parts, so a test
// can follow rotation, offset and matrix separately.
void Place(ZEB* z, float a, float x, float k) {
	z->CloneRotation.Init(a, 0, 0);
	z->CloneOffset.Init(x, 0, 0);
	z->CloneMatrix.Id();
	z->CloneMatrix.m[0] = k;
}

} // namespace

TEST(SecondaryScenes, FirstPopMakesEmptySavedSlotsAndLeavesTheScenesClones) {
	ScenePtr z{NewScene()};
	auto r = std::make_unique<SecondaryScene>();
	r->scene = z.get();
	r->rotation.Init(10, 20, 30);
	r->position.Init(1, 2, 3);
	r->placement.m[5] = 2.0f;
	z->nClones = 3;
	for (int i = 0; i < 3; i++) z->Clones[i].source = static_cast<int16_t>(i + 1);
	// A pop goes from the record to the scene, a push the other way. This record has no saved
	// table yet, so the pop creates one with empty slots and applies the placement, but has no
	// clones to restore.
	popDataClones(r.get());
	ASSERT_NE(r->savedClones, nullptr);
	for (int i = 0; i < MAX_CLONES; i++) ASSERT_EQ(r->savedClones[i], nullptr) << i;
	EXPECT_EQ(z->CloneRotation.y, 20.0f);
	EXPECT_EQ(z->CloneOffset.z, 3.0f);
	EXPECT_EQ(z->CloneMatrix.m[5], 2.0f);
	EXPECT_EQ(z->nClones, 3);
	for (int i = 0; i < 3; i++) EXPECT_EQ(z->Clones[i].source, i + 1);

	// the push keeps copies of the used slots only; the next pop restores a null slot as an empty clone
	z->Clones[1].source = -1;
	// The count saved is the scene's full 3, including the unused slot in the middle, so the saved
	// entries keep their slot numbers.
	pushDataClones(r.get());
	EXPECT_EQ(r->nbClones, 3);
	ASSERT_NE(r->savedClones[0], nullptr);
	EXPECT_EQ(r->savedClones[1], nullptr);
	EXPECT_EQ(r->savedClones[2]->source, 3);
	// Both slots are changed after the push, so the values found after the next pop can only come
	// from the saved table. Slot 1 must go back to unused although nothing was stored for it.
	z->Clones[1].source = 9;
	z->Clones[0].source = 4;
	popDataClones(r.get());
	EXPECT_EQ(z->Clones[0].source, 1);
	EXPECT_EQ(z->Clones[1].source, -1);

	// a saved count of 0 empties the scene's clone count and leaves the records
	r->nbClones = 0;
	// With the count at 0 the pop copies no record, so this value must survive it.
	z->Clones[0].source = 5;
	popDataClones(r.get());
	EXPECT_EQ(z->nClones, 0);
	EXPECT_EQ(z->Clones[0].source, 5);
}

TEST(SecondaryScenes, PushBeforeAnyPopMakesTheSavedTableFirst) {
	ScenePtr z{NewScene()};
	auto r = std::make_unique<SecondaryScene>();
	r->scene = z.get();
	z->nClones = 2;
	z->Clones[0].source = 3;
	z->Clones[1].source = -1;
	// The record starts with none of these values, so finding them there later shows that a push
	// saves the placement along with the clones.
	Place(z.get(), 45, 7, 1.5f);
	pushDataClones(r.get());
	ASSERT_NE(r->savedClones, nullptr);
	ASSERT_NE(r->savedClones[0], nullptr);
	EXPECT_EQ(r->savedClones[0]->source, 3);
	EXPECT_EQ(r->savedClones[1], nullptr);
	EXPECT_EQ(r->rotation.x, 45.0f);
	EXPECT_EQ(r->position.x, 7.0f);
	EXPECT_EQ(r->placement.m[0], 1.5f);
}

TEST(SecondaryScenes, TwoInstancesOfOneSceneKeepTheirOwnCloneStatesOverFrames) {
	ScenePtr z{NewScene()};
	auto a = std::make_unique<SecondaryScene>(), b = std::make_unique<SecondaryScene>();
	SecondaryScene* records[2] = {a.get(), b.get()};
	a->scene = b->scene = z.get();
	// Opposite offsets show after each pop which of the two records was applied to the shared
	// scene.
	a->position.Init(100, 0, 0);
	b->position.Init(-100, 0, 0);
	z->nClones = 2;
	z->Clones[0].source = 0;
	z->Clones[1].source = 1;
	const float step[2] = {1.0f, 10.0f}; // what drawing each instance does to the shared clone: its own time
	float kept[2] = {};
	for (int frame = 0; frame < 3; frame++)
		for (int k = 0; k < 2; k++) {
			// Read before the pop, because the first pop of an instance must leave the shared
			// clone as the other instance's drawing left it.
			const float before = z->Clones[0].weight;
			popDataClones(records[k]);
			EXPECT_EQ(z->CloneOffset.x, records[k]->position.x);
			// the first frame of an instance draws the scene's clones as they stand
			EXPECT_EQ(z->Clones[0].weight, frame == 0 ? before : kept[k]) << "frame " << frame << " instance " << k;
			z->Clones[0].weight += step[k];
			// The value to expect when this instance is popped again in the next frame, whatever
			// the other one does to the clone in between.
			kept[k] = z->Clones[0].weight;
			pushDataClones(records[k]);
		}
	EXPECT_EQ(kept[0], 3.0f);
	// The second instance first sees the clone after the first one's step, so it starts from 1 and
	// adds 10 in each of three frames: 11, 21, 31. The first instance counts 1, 2, 3.
	EXPECT_EQ(kept[1], 31.0f);
	EXPECT_EQ(a->savedClones[0]->weight, 3.0f);
	EXPECT_EQ(b->savedClones[0]->weight, 31.0f);
	EXPECT_EQ(b->savedClones[1]->source, 1);
}

TEST(SecondaryScenes, LoadPutsThePlacementBackAndMarksASecondaryLoad) {
	ScenePtr s{NewScene()};
	// The process number keeps test processes running at the same time from using one file.
	const std::string path = testing::TempDir() + "placement_" + std::to_string(getpid()) + ".zeb";
	ASSERT_TRUE(s->Save(path.c_str(), false, 0, false, 0));
	for (unsigned flags : {0u, 0x2000u}) {
		// Set anew for both flag values, so that the neutral placement found after the load is the
		// load's own work and not left from the round before.
		Place(s.get(), 30, 4, 2);
		auto r = std::make_unique<SecondaryScene>();
		// The list holds a pointer and the record stays with its owner here. Loading must empty
		// the list, which the count of 0 below checks.
		s->registerSecondaryScene(r.get());
		s->Load(path.c_str(), flags);
		EXPECT_EQ(s->LoadFailure, nullptr);
		EXPECT_EQ(s->CloneRotation.x, 0.0f);
		EXPECT_EQ(s->CloneOffset.x, 0.0f);
		EXPECT_EQ(s->CloneMatrix.m[0], 1.0f);
		EXPECT_EQ(s->SecondaryScenes.nb, 0);
		EXPECT_EQ(s->SecondaryFlag, flags ? 1 : 0);
	}
	unlink(path.c_str());
}

TEST(SecondaryScenes, DeleteRemovesTheFirstNodeOfTheRecordOnly) {
	ScenePtr z{NewScene()};
	auto r = std::make_unique<SecondaryScene>(), x = std::make_unique<SecondaryScene>();
	z->deleteSecondaryScene(r.get()); // empty list
	EXPECT_EQ(z->SecondaryScenes.nb, 0);
	// The record is registered twice with another between, giving r, x, r, so removing one node
	// can be told from removing every node of that record.
	z->registerSecondaryScene(r.get());
	z->registerSecondaryScene(x.get());
	z->registerSecondaryScene(r.get());
	ASSERT_EQ(z->SecondaryScenes.nb, 3);
	// The node addresses are taken before the removal, to check afterwards that the two remaining
	// nodes are the same ones, relinked and not rebuilt.
	CElement<SecondaryScene*>* second = z->SecondaryScenes.First->next;
	CElement<SecondaryScene*>* third = second->next;
	z->deleteSecondaryScene(r.get());
	ASSERT_EQ(z->SecondaryScenes.nb, 2);
	EXPECT_EQ(z->SecondaryScenes.First, second);
	EXPECT_EQ(z->SecondaryScenes.Last, third);
	EXPECT_EQ(second->prev, nullptr);
	// Removing the first node moves the others down by one index, so a position remembered from
	// before would lead to the wrong node.
	EXPECT_EQ(z->SecondaryScenes.CacheIndex, -1);
	// A record that was never registered must leave a filled list unchanged.
	auto stranger = std::make_unique<SecondaryScene>();
	z->deleteSecondaryScene(stranger.get());
	EXPECT_EQ(z->SecondaryScenes.nb, 2);
	// The list is now x, r, so this removes the last node and the next call the only one left.
	// Both ends must then be null, or a later registration would link to a removed node.
	z->deleteSecondaryScene(r.get());
	z->deleteSecondaryScene(x.get());
	EXPECT_EQ(z->SecondaryScenes.nb, 0);
	EXPECT_EQ(z->SecondaryScenes.First, nullptr);
	EXPECT_EQ(z->SecondaryScenes.Last, nullptr);
}
