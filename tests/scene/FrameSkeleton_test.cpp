// The frame skeleton's rules that need no drawing: the base-pass order of the added objects and which added
// objects join the sun's light group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "spatial/BSPLight.h"

namespace {

// One scene for every case: a scene is tens of megabytes, its making and ending cost more than the rules.
ZEB* Shared() {
	static ScenePtr s(NewScene());
	return s.get();
}

struct Added {
	short drawClass;
	int keySource; // -1: none
};

// The expected order, written out from the rule: class -1 by index, then class 0 by falling 16 + key
// source (own index without one), then class 1 by index. Equal keys may come in either order.
struct OrderCase {
	const char* name;
	std::vector<Added> objects;
	std::vector<std::vector<int>> order; // runs of indices; inside a run any order
};

const OrderCase ORDER_CASES[] = {
    {"classes apart", {{1, -1}, {0, -1}, {-1, -1}, {0, -1}, {-1, -1}, {1, -1}}, {{2}, {4}, {3}, {1}, {0}, {5}}},
    {"own index falls", {{0, -1}, {0, -1}, {0, -1}, {0, -1}}, {{3}, {2}, {1}, {0}}},
    // objects 1, 3 and 4 take the keys of object 0: key 16 each, below object 2's 18 and above nothing
    {"shared keys together", {{0, -1}, {0, 0}, {0, -1}, {0, 0}, {0, 0}}, {{2}, {0, 1, 3, 4}}},
    // a key source of 7 outranks object 5's own index
    {"source above index", {{0, 7}, {1, -1}, {0, -1}, {-1, -1}, {0, 7}, {0, -1}},
     {{3}, {0, 4}, {5}, {2}, {1}}},
    {"none of class 0", {{1, -1}, {-1, -1}, {1, -1}}, {{1}, {0}, {2}}},
    {"empty", {}, {}},
};

void CheckOrder(const OrderCase& c) {
	ZEB* s = Shared();
	ASSERT_TRUE(s);
	std::vector<CObject3D*> made;
	for (const Added& a : c.objects) {
		CObject3D* o = new CObject3D;
		o->drawOrder = a.drawClass;
		o->SharedMesh = a.keySource;
		s->AddedObjects[s->nAddedObjects++] = o;
		made.push_back(o);
	}
	s->addedSortCount = -5; // rebuilt, not appended to
	s->BuildAddedSort();
	ASSERT_EQ(s->addedSortCount, (int)c.objects.size());
	int k = 0;
	for (const std::vector<int>& run : c.order) {
		std::vector<int> got;
		for (size_t j = 0; j < run.size(); j++) got.push_back(s->addedSort[k++].index);
		EXPECT_EQ(std::multiset<int>(got.begin(), got.end()), std::multiset<int>(run.begin(), run.end()))
		    << "run starting at " << k - (int)run.size();
	}
	for (CObject3D* o : made) {
		s->AddedObjects[--s->nAddedObjects] = nullptr;
		delete o;
	}
}

TEST(FrameSkeletonRules, AddedOrderClassesThenFallingKeys) {
	for (const OrderCase& c : ORDER_CASES) {
		SCOPED_TRACE(c.name);
		CheckOrder(c);
	}
}

// The sun's group: radius above 32 always; otherwise visible, in the sun's reach at the test point (the
// object's centre raised by 0.5 along -y), with no host or a kind-2 host, and sun-lit by its flags or sharing
// another object's keys. The grid lights x < 1 and shadows x >= 1.
struct SunCase {
	const char* name;
	float radius;
	int visible;
	float x; // of the object's centre
	int flags;
	int keySource;
	int hostKind; // -1: no host
	int groupNeeded;
	int sunLit;
};

const SunCase SUN_CASES[] = {
    {"wide in shadow", 40, 0, 5, 0, -1, 1, 0, 1},
    {"wide anywhere", 40, 1, 0, 0, -1, -1, 1, 1},
    {"just wide enough", 32.01f, 0, 5, 0, -1, 0, 0, 1},
    {"32 lit and sun flagged", 32, 1, 0, 2, -1, -1, 1, 1},
    {"32 in shadow", 32, 1, 5, 2, -1, -1, 1, 0},
    {"32 not visible", 32, 0, 0, 2, -1, -1, 1, 0},
    {"32 no group", 32, 1, 0, 2, -1, -1, 0, 0},
    {"32 flags 3", 32, 1, 0, 3, -1, -1, 1, 0},
    {"32 shares keys", 32, 1, 0, 0, 0, -1, 1, 1},
    {"32 kind-2 host", 32, 1, 0, 2, -1, 2, 1, 1},
    {"32 kind-1 host", 32, 1, 0, 2, -1, 1, 1, 0},
    // the test point is raised: a centre at y = 0.4 tests y = -0.1, still x that decides here
    {"32 lit edge", 32, 1, 0.99f, 2, -1, -1, 1, 1},
    {"32 shadow edge", 32, 1, 1.0f, 2, -1, -1, 1, 0},
};

void CheckSun(const SunCase& c) {
	ZEB* s = Shared();
	ASSERT_TRUE(s);
	CObject3D* host = new CObject3D;
	host->Status = c.hostKind < 0 ? 0 : c.hostKind;
	s->WorldObjects[0] = host;
	s->nWorldObjects = 1;
	// a sun tree must exist for the grid to be asked; the grid answers first
	if (!s->SunTree) s->SunTree = new CBSPLight;
	s->SunGrid = static_cast<unsigned char*>(std::malloc(2));
	s->SunGrid[0] = 1;
	s->SunGrid[1] = 0;
	s->SunGridN[0] = 2;
	s->SunGridN[1] = s->SunGridN[2] = 1;
	s->SunGridScale[0] = 1.0f;
	s->SunGridMin = CVector{0.0f, 0.0f, 0.0f};

	CObject3D* keys = new CObject3D; // added object 0: the key source of the case's object when it has one
	keys->Radius = 1.0f;
	keys->visible = 0;
	CObject3D* o = new CObject3D;
	o->Radius = c.radius;
	o->visible = c.visible;
	o->M.Id();
	o->M.Translation(c.x - 0.25f, 0.4f, 0.0f);
	o->BoxCenter = CVector{0.25f, 0.0f, 0.0f};
	o->Flags = c.flags;
	o->SharedMesh = c.keySource;
	o->HomeWorldObject = c.hostKind < 0 ? -1 : 0;
	o->sunLit = 7;
	s->AddedObjects[0] = keys;
	s->AddedObjects[1] = o;
	s->nAddedObjects = 2;
	s->sunGroupNeeded = c.groupNeeded;
	s->MarkSunLitAdded();
	EXPECT_EQ(o->sunLit, c.sunLit);
	EXPECT_EQ(keys->sunLit, 0);
	s->AddedObjects[0] = s->AddedObjects[1] = s->WorldObjects[0] = nullptr;
	s->nAddedObjects = s->nWorldObjects = 0;
	delete keys;
	delete o;
	delete host;
	std::free(s->SunGrid);
	s->SunGrid = nullptr;
}

TEST(FrameSkeletonRules, AddedObjectsJoinTheSunsGroup) {
	for (const SunCase& c : SUN_CASES) {
		SCOPED_TRACE(c.name);
		CheckSun(c);
	}
}

} // namespace
