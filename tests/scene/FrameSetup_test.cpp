// The frame set-up without GL, on a renderer that was never started: the view is the identity (the eye at the
// origin looking along +z, depth = z) and the projection divides by the depth with slopes of 1, so every view
// test here can be worked out by hand. The fixture scene: a room (world object 0) that holds a lamp, a NAV door
// and a flat object; a static world object out of view; a skinned world object inside the room; an object past
// the draw distance; a sun-lit object and a plain one outside every world object, near two visible lights.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "StructureTestUtil.h"
#include "render/3DAPIBase.h"
#include "render/EffectParameter.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "shader/VertexProgram.h"
#include "scene/ZEB.h"

namespace {

constexpr float FAR = 100.0f; // ViewLimits[1]

enum { ROOM, YARD, SKINNED };                       // world objects
enum { LAMP, DOOR, DISTANT, FLAT, SUNNY, PLAIN };   // added objects
constexpr int LIGHT_A = 5, LIGHT_B = 6;             // the two visible render lights

void SetBox(CObject3D* o, CVector lo, CVector hi) {
	const float b[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
	std::memcpy(o->LinkBox, b, sizeof b);
}

CMatrix Translated(const CVector& t) {
	CMatrix m;
	m.Translation(t);
	return m;
}

CVector Apply(const CMatrix& m, const CVector& p) {
	return CVector{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
	               p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	               p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

struct FrameScene {
	// One scene and one renderer for the whole process (making a scene costs more than every case here); each
	// fixture puts back what the cases change and makes its own objects.
	static ZEB* Shared() {
		static ScenePtr scene{NewScene()};
		return scene.get();
	}
	static C3DAPIBASE* SharedRenderer() {
		static std::unique_ptr<C3DAPIBASE> renderer = std::make_unique<C3DAPIBASE>();
		return renderer.get();
	}
	ZEB* const s = Shared();
	C3DAPIBASE* const api = SharedRenderer();
	std::vector<OwnedMesh> meshes;
	CTree tree;

	CObject3D* World(int i) { return s->WorldObjects[i]; }
	CObject3D* Added(int i) { return s->AddedObjects[i]; }

	CObject3D* NewMesh(const char* name) {
		meshes.emplace_back(new CObject3D);
		CObject3D* o = meshes.back().get();
		std::strcpy(o->Name, name);
		return o;
	}
	void AddWorld(const char* name, CVector lo, CVector hi, float radius) {
		CObject3D* o = NewMesh(name);
		SetBox(o, lo, hi);
		o->Coo = (lo + hi) * 0.5f;
		o->Radius = radius;
		s->WorldObjects[s->nWorldObjects++] = o;
	}
	// A plain (not sun-lit) added object of radius 1 with a unit test cube, its last matrix at its position.
	void AddAdded(const char* name, CVector at) {
		CObject3D* o = NewMesh(name);
		o->Coo = at;
		o->Radius = 1.0f;
		o->SphereRadius = 1.0f;
		o->Flags = 0;
		o->M = Translated(at);
		s->AddedObjects[s->nAddedObjects++] = o;
	}

	FrameScene() {
		s->nWorldObjects = s->nAddedObjects = 0;
		for (int i = 0; i < 8; i++) s->AddedShown[i] = s->WorldShown[i] = 1;
		for (int32_t& m : s->FrameFlags) m = 15;
		s->currentPreset = 0;
		s->CloneRotation = s->CloneOffset = CVector{};
		s->CloneMatrix.Id();
		s->ShadowMode = 0;
		s->customMulti = 0;
		s->customMultiVector = CVector{};
		s->usedMaterialCount = 0;
		api->RecordedScreen[0] = api->RecordedScreen[1] = -1;
		s->Renderer = api;
		api->LoadViewMatrix(CMatrix());
		CMatrix P; // (x, y, z, 1) to (x, y, z, z)
		P.m[11] = 1.0f;
		P.m[15] = 0.0f;
		api->LoadProjMatrix(P);
		s->Eye = CVector{0.0f, 0.0f, 0.0f};
		s->Target = CVector{0.0f, 0.0f, 1000.0f};
		s->ViewLimits[1] = FAR;

		AddWorld("room", {-10, -10, 5}, {10, 10, 30}, 20.0f);
		World(ROOM)->lightSlots[0] = 3;
		World(ROOM)->lightSlots[1] = 4;
		World(ROOM)->lightSlots[2] = -1;
		AddWorld("yard", {40, -10, 5}, {60, 10, 30}, 15.0f); // x / z >= 1.33: right of the view
		AddWorld("skinned", {-0.5f, -5.5f, 14.5f}, {0.5f, -4.5f, 15.5f}, 1.0f);
		s->Trees[SKINNED] = &tree;

		AddAdded("lamp", {0, 0, 20});
		AddAdded("NAVdoor", {2, 0, 20});
		Added(DOOR)->group = 1;
		AddAdded("distant", {0, 0, 500});
		AddAdded("flat", {-2, 0, 20});
		Added(FLAT)->flat = 1;
		AddAdded("sunny", {0, -20, 40});
		Added(SUNNY)->Flags = 2;
		AddAdded("plain", {-3, -15, 40});

		Light(0, LIGHT_A, {0, -18, 40});
		Light(1, LIGHT_B, {0, -18, 45});
		s->nVisibleLights = 2;
	}
	void Light(int k, int n, CVector p) {
		api->Lights[n].position = p;
		api->Lights[n].range = 100.0f;
		s->VisibleLights[k] = n;
		s->visibleLights[k] = ZEBVisibleLight{p.x, p.y, p.z, 10000.0f};
	}
	~FrameScene() {
		for (int i = 0; i < 3; i++) s->Trees[i] = nullptr;
		// the cases may change the counts: every entry the fixture filled goes
		for (int i = 0; i < 8; i++) s->WorldObjects[i] = s->AddedObjects[i] = nullptr;
		for (CVertexBuffer*& e : s->SceneEffects) e = nullptr;
		s->Renderer = nullptr;
	}
};

struct Slots {
	int a, b, c;
	bool operator==(const Slots& o) const { return a == o.a && b == o.b && c == o.c; }
};
std::ostream& operator<<(std::ostream& o, const Slots& t) {
	return o << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}
Slots Of(const CObject3D* o) {
	return Slots{o->lightSlots[0], o->lightSlots[1], o->lightSlots[2]};
}

bool SameMatrix(const CMatrix& a, const CMatrix& b) {
	for (int k = 0; k < 16; k++)
		if (a.m[k] != b.m[k]) return false;
	return true;
}

} // namespace

// [SECTION] Nearest objects

TEST(FrameSetup, StrictlyInsideTheEnlargedSphereLowerIndexOnATieSkinnedIgnored) {
	FrameScene f;
	ZEB* s = f.s;
	// three world objects of radius 10 at the origin, (30, 0, 0) and (-30, 0, 0); the first is skinned
	for (int i = 0; i < 3; i++) {
		CObject3D* w = f.World(i);
		w->Radius = 10.0f;
		w->Coo = CVector{i == 0 ? 0.0f : (i == 1 ? 30.0f : -30.0f), 0.0f, 0.0f};
	}
	s->Trees[ROOM] = &f.tree;
	s->Trees[SKINNED] = nullptr;
	struct Case {
		CVector p;
		int want;
	};
	const Case cases[] = {
	    {{0, 0, 0}, -1},         // only the skinned one holds it
	    {{30, 0, 10.9f}, 1},     // inside 1.1 x 10
	    {{30, 11, 0}, -1},       // exactly 11 = 1.1 x 10 away: not closer
	    {{0, 0, 0.5f}, -1},      // skinned ignored although nearest
	    {{-30, 0, 5}, 2},
	};
	for (const Case& c : cases) EXPECT_EQ(s->WO_Close(c.p), c.want) << c.p.x << " " << c.p.y << " " << c.p.z;
	// a tie: both at distance 5 from (15, 0, 0) once their radius reaches it; the lower index wins
	f.World(1)->Coo = CVector{20, 0, 0};
	f.World(2)->Coo = CVector{10, 0, 0};
	EXPECT_EQ(s->WO_Close(CVector{15, 0, 0}), 1);
	// a nearer one wins over an earlier one
	f.World(2)->Coo = CVector{14, 0, 0};
	EXPECT_EQ(s->WO_Close(CVector{15, 0, 0}), 2);

	// the added objects by the same rule, every one a candidate, measured from Coo (not the placed position)
	for (int i = 0; i < s->nAddedObjects; i++) {
		f.Added(i)->Coo = CVector{100.0f * i, 0, 0};
		f.Added(i)->Radius = 10.0f;
	}
	f.Added(1)->StatusWord = 512;
	f.Added(1)->M = Translated(CVector{750, 0, 0});
	EXPECT_EQ(s->ADD_Close(CVector{100, 11, 0}), -1);
	EXPECT_EQ(s->ADD_Close(CVector{100, 10.9f, 0}), 1);
	EXPECT_EQ(s->ADD_Close(CVector{750, 0, 1}), -1) << "object 1's matrix stands there but is not read";
	EXPECT_EQ(s->ADD_Close(CVector{0, 0, 1}), 0);
	f.Added(2)->Coo = CVector{0, 0, 2};
	EXPECT_EQ(s->ADD_Close(CVector{0, 0, 1}), 0) << "a tie keeps the lower index";
	EXPECT_EQ(s->ADD_Close(CVector{0, 0, 1.5f}), 2);
	// empty tables
	s->nWorldObjects = 0;
	s->nAddedObjects = 0;
	EXPECT_EQ(s->WO_Close(CVector{0, 0, 0}), -1);
	EXPECT_EQ(s->ADD_Close(CVector{0, 0, 0}), -1);
	s->nWorldObjects = 3;
	s->nAddedObjects = 6;
}

// [SECTION] Sphere in view

TEST(FrameSetup, BoundsAreTheProjectionAspectAcrossAndOneUpAndDown) {
	FrameScene f;
	ZEB* s = f.s;
	struct Case {
		int w, h;
		CVector p;
		bool seen;
	};
	const Case cases[] = {
	    {1280, 720, {1.7f, 0, 1}, true},   // 1.7 <= 1.7778
	    {1280, 720, {1.8f, 0, 1}, false},  // past 1280 / 720
	    {1280, 720, {-1.7f, 0, 1}, true},
	    {1280, 720, {0, 1.1f, 1}, false},  // up and down the bound stays 1
	    {1280, 720, {0, -0.9f, 1}, true},
	    {720, 1280, {0.9f, 0, 1}, true},   // a tall projection: the aspect is raised to 1, not 0.5625
	    {720, 1280, {0.8f, 0, 1}, true},
	    {720, 1280, {1.1f, 0, 1}, false},
	    {720, 1280, {0, 1.1f, 1}, false},
	};
	for (const Case& c : cases) {
		f.api->SetProjection(c.w, c.h);
		CVector p = c.p;
		EXPECT_EQ(s->OcclusionSimple(p, 0.0f), c.seen) << c.w << "x" << c.h << " at " << p.x << ", " << p.y;
	}
	// without a projection size (-1 x -1) the aspect is 1
	f.api->RecordedScreen[0] = f.api->RecordedScreen[1] = -1;
	CVector in{0.95f, 0, 1}, out{1.05f, 0, 1};
	EXPECT_TRUE(s->OcclusionSimple(in, 0.0f));
	EXPECT_FALSE(s->OcclusionSimple(out, 0.0f));
}

// [SECTION] The whole frame

namespace {

struct Scenario {
	const char* name;
	std::function<void(FrameScene&)> before; // changes to the fixture scene
	std::function<void(FrameScene&)> check;  // after one SetFrame
};

} // namespace

TEST(FrameSetup, VisibilityLightsAndTheSunOfTheFixtureScene) {
	const Scenario scenarios[] = {
	    {"the fixture as it is",
	     [](FrameScene&) {},
	     [](FrameScene& f) {
		     EXPECT_EQ(f.World(ROOM)->visible, 1);
		     EXPECT_EQ(f.World(YARD)->visible, 0) << "out of view";
		     EXPECT_EQ(f.World(SKINNED)->visible, 1);
		     EXPECT_EQ(f.World(SKINNED)->HomeWorldObject, ROOM);
		     EXPECT_EQ(Of(f.World(SKINNED)), (Slots{3, 4, -1}));
		     CObject3D* lamp = f.Added(LAMP);
		     EXPECT_EQ(lamp->visible, 1);
		     EXPECT_EQ(lamp->shadowVisible, 1);
		     EXPECT_EQ(lamp->HomeWorldObject, ROOM);
		     EXPECT_EQ(Of(lamp), (Slots{3, 4, -1})) << "the holding world object's lights";
		     EXPECT_EQ(f.Added(DOOR)->shadowVisible, 0) << "a NAV object throws no shadow";
		     EXPECT_EQ(f.s->sunForDynamics, 0);
	     }},
	    {"a switch of 2 hides like 0",
	     [](FrameScene& f) { f.s->AddedShown[LAMP] = 2; },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 0);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 0);
		     EXPECT_EQ(f.Added(LAMP)->HomeWorldObject, -1) << "no light choice for a hidden object";
		     EXPECT_TRUE(SameMatrix(f.Added(LAMP)->M, Translated(CVector{0, 0, 20})));
	     }},
	    {"a switch of 0",
	     [](FrameScene& f) { f.s->AddedShown[LAMP] = 0; },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 0);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 0);
		     EXPECT_EQ(f.Added(LAMP)->HomeWorldObject, -1);
	     }},
	    {"forceShown keeps testing an object whose switch is off",
	     [](FrameScene& f) {
		     f.s->AddedShown[LAMP] = 0;
		     f.Added(LAMP)->forceShown = 1;
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 1);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 1);
	     }},
	    {"past the draw distance, in view",
	     [](FrameScene&) {},
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(DISTANT)->visible, 0);
		     EXPECT_EQ(f.Added(DISTANT)->shadowVisible, 0);
	     }},
	    {"past the draw distance with an own light of intensity 0 reaching the eye",
	     [](FrameScene& f) {
		     f.Added(DISTANT)->lights[0].attenuation = 0.0f;
		     f.Added(DISTANT)->lights[0].range = 460.0f; // 1.1 x 460 = 506 > 500
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(DISTANT)->visible, 1);
		     EXPECT_EQ(f.Added(DISTANT)->shadowVisible, 1);
	     }},
	    {"the same light falling short of the eye",
	     [](FrameScene& f) {
		     f.Added(DISTANT)->lights[0].attenuation = 0.0f;
		     f.Added(DISTANT)->lights[0].range = 450.0f; // 495 < 500
	     },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DISTANT)->visible, 0); }},
	    {"only the second own light on: the reach is still the first's range",
	     [](FrameScene& f) {
		     f.Added(DISTANT)->lights[1].attenuation = 1.0f;
		     f.Added(DISTANT)->lights[0].range = 460.0f;
		     f.Added(DISTANT)->lights[1].range = 1.0f;
	     },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DISTANT)->visible, 1); }},
	    {"NAV zone 1 under mask 13",
	     [](FrameScene& f) { f.s->FrameFlags[f.s->currentPreset] = 13; },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(DOOR)->visible, 0);
		     EXPECT_EQ(f.Added(DOOR)->shadowVisible, 0);
	     }},
	    {"NAV zone 1 under mask 15 keeps a previous 0",
	     [](FrameScene& f) { f.Added(DOOR)->visible = 0; },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DOOR)->visible, 0); }},
	    {"NAV zone 1 under mask 15 keeps a previous 1",
	     [](FrameScene& f) { f.Added(DOOR)->visible = 1; },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DOOR)->visible, 1); }},
	    {"NAV zone 7 is not hidden by any mask",
	     [](FrameScene& f) {
		     f.Added(DOOR)->group = 7;
		     f.s->FrameFlags[f.s->currentPreset] = 0;
	     },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DOOR)->visible, 1); }},
	    {"the mask of the selected preset applies",
	     [](FrameScene& f) {
		     f.s->currentPreset = 2;
		     f.s->FrameFlags[0] = 13;
		     f.s->FrameFlags[2] = 15;
	     },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DOOR)->visible, 1); }},
	    {"a NAV object whose cube is out of view",
	     [](FrameScene& f) { f.Added(DOOR)->BoxCenter = CVector{0, 0, -100}; },
	     [](FrameScene& f) { EXPECT_EQ(f.Added(DOOR)->visible, 0); }},
	    {"a flat object in view ends hidden with its matrix rebuilt",
	     [](FrameScene& f) { f.Added(FLAT)->M = CMatrix(); },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(FLAT)->visible, 0);
		     EXPECT_EQ(f.Added(FLAT)->shadowVisible, 0);
		     EXPECT_TRUE(SameMatrix(f.Added(FLAT)->M, Translated(CVector{-2, 0, 20})));
	     }},
	    {"a box test that fails hides the object and its shadow",
	     [](FrameScene& f) { f.Added(LAMP)->BoxCenter = CVector{0, 0, -100}; },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 0);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 0);
	     }},
	    {"outside the view's slopes, a shadow sphere still in view",
	     [](FrameScene& f) {
		     f.Added(LAMP)->Coo = CVector{21.5f, 0, 20}; // (21.5 - 1) / 20 > 1 >= (21.5 - 2) / 20
		     f.Added(LAMP)->BoxCenter = CVector{-21.5f, 0, 0};
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 0);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 1);
	     }},
	    {"outside the view's slopes with the shadow sphere too",
	     [](FrameScene& f) {
		     f.Added(LAMP)->Coo = CVector{23, 0, 20};
		     f.Added(LAMP)->BoxCenter = CVector{-23, 0, 0};
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(LAMP)->visible, 0);
		     EXPECT_EQ(f.Added(LAMP)->shadowVisible, 0);
	     }},
	    {"the sun first: a plain object drops it, a sun-lit one keeps it",
	     [](FrameScene&) {},
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(PLAIN)->HomeWorldObject, -1);
		     EXPECT_EQ(Of(f.Added(PLAIN)), (Slots{LIGHT_A, LIGHT_B, -1}));
		     EXPECT_EQ(Of(f.Added(SUNNY)), (Slots{DAY_LIGHT, LIGHT_A, LIGHT_B}));
		     EXPECT_EQ(f.Added(SUNNY)->closestWorldObject, -1);
	     }},
	    {"no static world object, one visible sun-lit object",
	     [](FrameScene& f) {
		     f.s->nWorldObjects = 0;
		     f.Added(SUNNY)->closestWorldObject = 5;
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.s->sunForDynamics, 1);
		     EXPECT_EQ(f.Added(SUNNY)->closestWorldObject, -1);
	     }},
	    {"no static world object, the sun-lit object hidden",
	     [](FrameScene& f) {
		     f.s->nWorldObjects = 0;
		     f.s->AddedShown[SUNNY] = 0;
	     },
	     [](FrameScene& f) { EXPECT_EQ(f.s->sunForDynamics, 0); }},
	    {"static world objects below kind 2, the sun-lit object near one's position outside every box",
	     [](FrameScene& f) {
		     f.s->Trees[SKINNED] = nullptr;
		     f.Added(SUNNY)->Coo = CVector{0, -13, 17.5f}; // 13 from the room's centre, radius 20
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.Added(SUNNY)->HomeWorldObject, -1);
		     EXPECT_EQ(f.Added(SUNNY)->closestWorldObject, ROOM);
		     EXPECT_EQ(Of(f.Added(SUNNY)), (Slots{LIGHT_A, LIGHT_B, -1})) << "the sun is dropped";
		     EXPECT_EQ(f.s->sunForDynamics, 0);
	     }},
	    {"the same next to a world object of kind 2",
	     [](FrameScene& f) {
		     f.s->Trees[SKINNED] = nullptr;
		     // beside the room's ground plan widened by 6, which a kind-2 world object holds; 17.7 from its centre
		     f.Added(SUNNY)->Coo = CVector{17, -5, 17.5f};
		     f.World(ROOM)->Status = 2;
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(Of(f.Added(SUNNY)), (Slots{DAY_LIGHT, LIGHT_A, LIGHT_B}));
		     EXPECT_EQ(f.s->sunForDynamics, 1);
	     }},
	    {"a skinned world object outside every box, near a static one of kind below 2",
	     [](FrameScene& f) {
		     f.World(SKINNED)->Coo = CVector{0, -12, 17.5f};
		     SetBox(f.World(SKINNED), {-0.5f, -12.5f, 17}, {0.5f, -11.5f, 18});
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.World(SKINNED)->HomeWorldObject, -1);
		     EXPECT_EQ(Of(f.World(SKINNED)), (Slots{LIGHT_A, LIGHT_B, -1}));
		     EXPECT_EQ(f.s->sunForDynamics, 0);
	     }},
	    {"a skinned world object near nothing keeps the sun and lets it reach dynamic objects",
	     [](FrameScene& f) {
		     f.World(SKINNED)->Coo = CVector{0, -30, 60};
		     SetBox(f.World(SKINNED), {-0.5f, -30.5f, 59.5f}, {0.5f, -29.5f, 60.5f});
	     },
	     [](FrameScene& f) {
		     EXPECT_EQ(Of(f.World(SKINNED)), (Slots{DAY_LIGHT, LIGHT_B, LIGHT_A})) << "nearest first";
		     EXPECT_EQ(f.s->sunForDynamics, 1);
	     }},
	    {"a world object of the skinned kind switched off",
	     [](FrameScene& f) { f.s->WorldShown[SKINNED] = 0; },
	     [](FrameScene& f) { EXPECT_EQ(f.World(SKINNED)->visible, 0); }},
	    {"a world object already withdrawn stays withdrawn",
	     [](FrameScene& f) { f.World(ROOM)->visible = 0; },
	     [](FrameScene& f) {
		     EXPECT_EQ(f.World(ROOM)->visible, 0);
		     EXPECT_TRUE(SameMatrix(f.World(ROOM)->M, CMatrix())) << "no matrix for a hidden world object";
	     }},
	    {"a world object switched off",
	     [](FrameScene& f) { f.s->WorldShown[ROOM] = 0; },
	     [](FrameScene& f) { EXPECT_EQ(f.World(ROOM)->visible, 0); }},
	};
	for (const Scenario& c : scenarios) {
		SCOPED_TRACE(c.name);
		FrameScene f;
		c.before(f);
		f.s->SetFrame();
		c.check(f);
	}
}

TEST(FrameSetup, ObjectRotationFirstThenItsPositionThenTheScenePlacement) {
	FrameScene f;
	CObject3D* o = f.Added(FLAT); // flat: its matrix is rebuilt whatever the view
	o->Rot = CVector{0, 180, 0};
	o->Coo = CVector{1, 0, 0};
	f.s->CloneRotation = CVector{0, 0, 0};
	f.s->CloneOffset = CVector{10, 0, 0};
	f.s->CloneMatrix.Id();
	f.s->SetFrame();
	const CVector p = Apply(o->M, CVector{1, 0, 0});
	EXPECT_NEAR(p.x, 10.0f, 1e-5f);
	EXPECT_NEAR(p.y, 0.0f, 1e-5f);
	EXPECT_NEAR(p.z, 0.0f, 1e-5f);
	// the scene matrix comes last
	f.s->CloneMatrix = Translated(CVector{0, 0, 7});
	f.s->SetFrame();
	const CVector q = Apply(o->M, CVector{1, 0, 0});
	EXPECT_NEAR(q.x, 10.0f, 1e-5f);
	EXPECT_NEAR(q.z, 7.0f, 1e-5f);
	// a world object in view gets the same matrix; an object placed by its matrix keeps it
	EXPECT_NEAR(f.World(ROOM)->M.m[12], 10.0f, 1e-5f);
	EXPECT_NEAR(f.World(ROOM)->M.m[14], 17.5f + 7.0f, 1e-5f);
	CObject3D* lamp = f.Added(LAMP);
	lamp->StatusWord = 512;
	lamp->M = Translated(CVector{0, 0, 25});
	const CMatrix kept = lamp->M;
	f.s->SetFrame();
	EXPECT_EQ(lamp->visible, 1);
	EXPECT_TRUE(SameMatrix(lamp->M, kept));
}

TEST(FrameSetup, EachEffectInUseListedOnceEveryFrame) {
	FrameScene f;
	CVertexBuffer effects[5];
	const int slots[5] = {3, 7, 10, 40, 63};
	const int ids[5] = {0, 77, 5, -1, 12};
	for (int k = 0; k < 5; k++) {
		effects[k].EffectId = ids[k];
		f.s->SceneEffects[slots[k]] = &effects[k];
	}
	for (int frame = 0; frame < 3; frame++) f.s->SetFrame();
	ASSERT_EQ(f.s->usedMaterialCount, 4);
	const int want[4] = {3, 7, 10, 63};
	for (int k = 0; k < 4; k++) EXPECT_EQ(f.s->usedMaterials[k], want[k]);
	f.s->SceneEffects[10] = nullptr;
	f.s->SetFrame();
	EXPECT_EQ(f.s->usedMaterialCount, 3);
	// the effect tables' set-up and clean-up empty the list
	f.s->init_shaders();
	EXPECT_EQ(f.s->usedMaterialCount, 0);
}

// [SECTION] Outside input and bad indices

TEST(FrameSetup, AnOutOfRangeMaskSelectorAppliesNoMask) {
	for (int selector : {4, -1, 1 << 28, INT_MIN}) {
		FrameScene f;
		for (int32_t& m : f.s->FrameFlags) m = 0; // any mask would hide the door
		f.s->currentPreset = selector;
		f.s->SetFrame();
		EXPECT_EQ(f.Added(DOOR)->visible, 1) << selector;
		EXPECT_EQ(f.Added(DOOR)->shadowVisible, 0) << selector;
		f.s->SetFrame(DOOR);
		EXPECT_EQ(f.Added(DOOR)->visible, 1) << selector;
	}
}

TEST(FrameSetup, VisibilityFromItsMatrixAndLightsWithoutSorting) {
	FrameScene f;
	ZEB* s = f.s;
	CObject3D* lamp = f.Added(LAMP);
	s->SetFrame(LAMP);
	EXPECT_EQ(lamp->visible, 1);
	EXPECT_EQ(lamp->shadowVisible, 1);
	EXPECT_EQ(Of(lamp), (Slots{3, 4, -1}));
	// unheld: the sun alone for a sun-lit object, nothing for another
	CObject3D* sunny = f.Added(SUNNY);
	s->SetFrame(SUNNY);
	EXPECT_EQ(Of(sunny), (Slots{DAY_LIGHT, -1, -1}));
	CObject3D* plain = f.Added(PLAIN);
	s->SetFrame(PLAIN);
	EXPECT_EQ(Of(plain), (Slots{-1, -1, -1}));
	// the view test reads the matrix's translation, even when Coo is in view
	lamp->M = Translated(CVector{0, 0, -50});
	s->SetFrame(LAMP);
	EXPECT_EQ(lamp->visible, 0);
	EXPECT_EQ(lamp->shadowVisible, 0);
	// forceShown plays no part
	lamp->M = Translated(CVector{0, 0, 20});
	s->AddedShown[LAMP] = 0;
	lamp->forceShown = 1;
	s->SetFrame(LAMP);
	EXPECT_EQ(lamp->visible, 0);
	EXPECT_EQ(lamp->shadowVisible, 0);
	// no flat step
	s->SetFrame(FLAT);
	EXPECT_EQ(f.Added(FLAT)->visible, 1);
	// a hidden object with a lit own light still gets its matrix
	CObject3D* distant = f.Added(DISTANT);
	distant->Coo = CVector{0, 0, 300};
	distant->lights[0].attenuation = 0.5f;
	s->SetFrame(DISTANT);
	EXPECT_TRUE(SameMatrix(distant->M, Translated(CVector{0, 0, 300})));
}

TEST(FrameSetup, AnIndexOutsideTheAddedObjectsChangesNothing) {
	FrameScene f;
	for (int i = 0; i < f.s->nAddedObjects; i++) {
		f.Added(i)->visible = 7;
		f.Added(i)->shadowVisible = 7;
	}
	for (int index : {-1, 6, MAX_WORLD_OBJECTS, INT_MAX, INT_MIN}) {
		f.s->SetFrame(index);
		for (int i = 0; i < f.s->nAddedObjects; i++) {
			EXPECT_EQ(f.Added(i)->visible, 7) << index;
			EXPECT_EQ(f.Added(i)->shadowVisible, 7) << index;
		}
	}
}

// [SECTION] Point-light depth scale

TEST(FrameSetup, DepthScaleWritesXAndZKeepsYAndReachesTheEffects) {
	FrameScene f;
	const CVector saved = VECTOR_MULTI;
	// an effect that receives "MULTI" in the direct shadow-map methods, with a parameter table and no GL program
	int slot = -1;
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (row.gate == GATE_DIRECT) {
			slot = row.slot;
			break;
		}
	ASSERT_GE(slot, 0);
	CVertexBuffer effect;
	effect.Program = new CVertexProgram;
	effect.Program->high_level = 1;
	effect.Program->parameters = new CList<CEffectParameter>;
	f.s->Effects[slot] = &effect;
	f.s->ShadowMode = 2;
	VECTOR_MULTI = CVector{1, 20480, 3};
	f.s->SetupVarsShadowMapping(-666);
	EXPECT_EQ(VECTOR_MULTI.x, 0.00125f);
	EXPECT_EQ(VECTOR_MULTI.y, 20480.0f);
	EXPECT_EQ(VECTOR_MULTI.z, 0.00025f);
	CEffectParameter* p = effect.FindParameter("MULTI");
	ASSERT_TRUE(p) << "the effects get the new scale";
	EXPECT_EQ(p->Vector[0], 0.00125f);
	EXPECT_EQ(p->Vector[1], 20480.0f);
	EXPECT_EQ(p->Vector[2], 0.00025f);
	// the scene's own scale
	f.s->customMulti = 1;
	f.s->customMultiVector = CVector{0.5f, 9, 0.25f};
	f.s->SetupVarsShadowMapping(3);
	EXPECT_EQ(VECTOR_MULTI.x, 0.5f);
	EXPECT_EQ(VECTOR_MULTI.y, 20480.0f);
	EXPECT_EQ(VECTOR_MULTI.z, 0.25f);
	f.s->Effects[slot] = nullptr;
	delete effect.Program->parameters;
	delete effect.Program;
	effect.Program = nullptr;
	VECTOR_MULTI = saved;
}
