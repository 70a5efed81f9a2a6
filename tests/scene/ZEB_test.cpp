// The scene object without GL: its defaults, parameter codes and modes, precision, setters, water planes, the
// clone reset and the clean-up of what holds no GL names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "base/Tolerances.h"
#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"
#include "spatial/BSPLight.h"

namespace {

// Each test gets its own scene from the fixture, writes its public members directly as a load or a
// caller would, calls one method or a short run of them, and reads the members back. Heap blocks
// put into the scene are not freed by the tests: the scene's setters, resets and clean-up have to
// release them, so a leak report counts as a failure too. The precision values are globals shared
// by every scene in the process, which is why they are put back after each test. The parameter
// tests share one table and a snapshot helper, so a code is checked both for what it writes and
// for what it leaves alone.
struct Scene : ::testing::Test {
	ScenePtr s{NewScene()};
	// A fatal failure here makes the framework skip the test body, so the bodies use s without
	// checking it.
	void SetUp() override { ASSERT_NE(s, nullptr) << "no room for a scene"; }
	void TearDown() override {
		// the globals the precision setters write
		SMALLF = SMALLF_NORMAL;
		SMALLF2 = SMALLF2_NORMAL;
		SMALLF3 = SMALLF3_NORMAL;
	}
};

// The mesh comes from new and nobody here deletes it: each caller stores it in a slot of the
// scene, whose clean-up must free it.
CObject3D* Box(float size) {
	CObject3D* m = new CObject3D;
	m->Cube2(size, size, size);
	return m;
}

TEST_F(Scene, NewSceneHoldsItsDefaults) {
	ZEB& z = *s;
	EXPECT_EQ(z.Surface, 13);
	for (int f : z.FrameFlags) EXPECT_EQ(f, 15);
	EXPECT_EQ(z.Fog[0], 0.0f);
	EXPECT_EQ(z.Fog[1], 0.0f);
	EXPECT_EQ(z.Fog[2], 0.0f);
	EXPECT_EQ(z.FogRange, 1023);
	EXPECT_FLOAT_EQ(z.LightReach, 12.0f);
	EXPECT_EQ(z.SavedInts[0], 27);
	EXPECT_EQ(z.SavedInts[1], 35);
	EXPECT_EQ(z.LightmapSize, 16);
	// The direction has length 1: 0.349 + 0.242 + 0.409 = 1.000. The expected values are rounded
	// to four decimals, hence the tolerance of 1e-4.
	EXPECT_NEAR(z.SunDirection.x, 0.5905f, 1e-4f);
	EXPECT_NEAR(z.SunDirection.y, 0.4921f, 1e-4f);
	EXPECT_NEAR(z.SunDirection.z, -0.6397f, 1e-4f);
	EXPECT_FLOAT_EQ(z.FirstColor.b, 0.8f);
	EXPECT_FLOAT_EQ(z.ShadowColor.r, 0.1f);
	EXPECT_FLOAT_EQ(z.SunColor.b, 0.9f);

	// Records that are not free are counted rather than reported one by one, so a wrong default
	// gives one message with the number of bad records.
	int busy = 0;
	for (const ZEBClone& c : z.Clones) {
		// Every field must hold its free value at once. Exact comparison is fine here because 1,
		// -1 and 1.5 have exact float forms.
		const bool free = c.source == -1 && c.scale.x == 1.0f && c.scale.y == 1.0f && c.scale.z == 1.0f &&
		                  c.sphereRadius == -1.0f && c.heightOffset == 1.5f && c.mode == 0 && c.scriptOk == 1 &&
		                  c.drawOption == 1 && c.scriptSelector == -1 && !c.body && !c.palette;
		busy += free ? 0 : 1;
	}
	EXPECT_EQ(busy, 0) << "clone records not in their free state";
	EXPECT_EQ(z.nClones, 0);
	EXPECT_EQ(z.nWorldObjects, 0);
	EXPECT_EQ(z.nAddedObjects, 0);
	EXPECT_EQ(z.nLights, 0);

	const float shadow[12] = {0.05f, 0.01f, 0.03f, 0.015f, 8.0f, 1.0f, 5.0f, 5.0f, 3.0f, 2.0f, 1.0f, 10.0f};
	for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(z.ShadowValues[i], shadow[i]) << "shadow-map float " << i;
	// ASSERT stops at the first wrong entry; EXPECT would print a failure for each entry of the
	// table.
	for (unsigned char b : z.RenderStates) ASSERT_EQ(b, 0xFF);
	for (float f : z.Falloffs) ASSERT_FLOAT_EQ(f, 0.042f);
	for (float f : z.Falloffs2) ASSERT_EQ(f, 0.0f);
	EXPECT_EQ(z.ViewLimits[0], -1.0f);
	EXPECT_EQ(z.ViewLimits[1], 10000.0f);
	EXPECT_EQ(z.ViewLimits[2], 10000.0f);
	EXPECT_EQ(z.ViewLimits[3], -1.0f);
	EXPECT_EQ(z.ShadowAngle[0], 135.0f);
	EXPECT_EQ(z.ShadowMode, 2);
	for (unsigned char w : z.WorldSwitch) ASSERT_EQ(w, 1);
	// The whole capacity is checked although no object is loaded: the slots must hold their
	// defaults before a load raises the counts.
	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		ASSERT_EQ(z.AddedShown[i], 1);
		ASSERT_EQ(z.WorldShown[i], 1);
		ASSERT_EQ(z.AddedCloneOnly[i], 0);
		ASSERT_EQ(z.WorldCloneOnly[i], 0);
		ASSERT_EQ(z.AddedStates[i], 6);
	}
	// These three are globals, not members. They must match what SetLowPrecision writes, in step
	// with Precision being 0.
	EXPECT_EQ(SMALLF, 1e-5f);
	EXPECT_EQ(SMALLF2, 1e-3f);
	EXPECT_EQ(SMALLF3, 1e-2f);
	EXPECT_EQ(z.Precision, 0);
	EXPECT_FALSE(z.ReflectionPlane());
	EXPECT_EQ(z.Renderer, nullptr);
	EXPECT_EQ(z.SavedIndex[0], -1);
	EXPECT_EQ(z.SavedIndex[1], -1);
	EXPECT_EQ(z.LightingSetup, -1);
	EXPECT_EQ(z.Mode, 1);
	EXPECT_EQ(z.MirrorIndex, -1);
	EXPECT_EQ(z.EnviroPrecalc, -1);
	EXPECT_EQ(z.AddedSurface, 50038);
	EXPECT_NE(z.LightmapBuffer, nullptr);
	EXPECT_EQ(z.ShadowCasters.Length(), 0);
	EXPECT_EQ(z.ShadowCasters.CacheIndex, -1);
}

// One row per code: the switch it writes, the value written and the switch's default.
struct ParamRow {
	int code;
	const char* member;
	int value;
	int def;
};

// Reads a switch by its name in the table, which lets one table cover plain members as well as
// single elements of ReflectionBytes. An unknown name records a failure and gives -1; the value
// alone would not show the mistake, since code 13 really writes -1.
int Member(ZEB& z, const std::string& m) {
	if (m == "FastLighting") return z.FastLighting;
	if (m == "LightFix") return z.LightFix;
	if (m == "RandomShadow") return z.RandomShadow;
	if (m == "PrelitTextures") return z.PrelitTextures;
	if (m == "FrameSwitchA") return z.FrameSwitchA;
	if (m == "PlantShadowMapSwitch") return z.PlantShadowMapSwitch;
	if (m == "KeepRawPixels") return z.KeepRawPixels;
	if (m == "AlphaOverrideOn") return z.AlphaOverrideOn;
	if (m == "DynamicBuffers") return z.DynamicBuffers;
	if (m == "PlantShadowMode") return z.PlantShadowMode;
	if (m == "FarShadows") return z.FarShadows;
	if (m == "SunLit") return z.SunLit;
	if (m == "LoadBuffers") return z.LoadBuffers;
	if (m == "DynamicLights") return z.DynamicLights;
	if (m == "Reflection1") return z.ReflectionBytes[1];
	if (m == "Reflection2") return z.ReflectionBytes[2];
	if (m == "Reflection3") return z.ReflectionBytes[3];
	if (m == "UnreadSwitch") return z.UnreadSwitch;
	ADD_FAILURE() << "no member " << m;
	return -1;
}

// Several codes may write one switch with different values: PlantShadowMode takes 0 from code 17,
// 666 from 18 and 1332 from 21. The row of code 36 names only the second reflection switch, though
// the code sets the first as well. A new code needs a row here, a branch in Member if its switch
// is new, and a higher row count in the test below.
const ParamRow kParams[] = {
    {1, "FastLighting", 1, 0},
    {2, "LightFix", 0, 0},
    {3, "RandomShadow", 0, 1},
    {4, "RandomShadow", 1, 1},
    {5, "LightFix", 1, 0},
    {6, "PrelitTextures", 1, 0},
    {7, "FrameSwitchA", 0, 1},
    {8, "FrameSwitchA", 1, 1},
    {9, "PlantShadowMapSwitch", 1, 1},
    {10, "PlantShadowMapSwitch", 0, 1},
    {11, "KeepRawPixels", 1, 0},
    {12, "KeepRawPixels", 0, 0},
    {13, "PlantShadowMapSwitch", -1, 1},
    {14, "AlphaOverrideOn", 1, 0},
    {15, "AlphaOverrideOn", 0, 0},
    {16, "DynamicBuffers", 1, 1},
    {17, "PlantShadowMode", 0, 0},
    {18, "PlantShadowMode", 666, 0},
    {19, "FarShadows", 1, 0},
    {20, "FarShadows", 0, 0},
    {21, "PlantShadowMode", 1332, 0},
    {22, "SunLit", 0, 0},
    {23, "SunLit", 1, 0},
    {24, "LoadBuffers", 1, 1},
    {25, "LoadBuffers", 0, 1},
    {26, "DynamicBuffers", 0, 1},
    {27, "DynamicLights", 1, 1},
    {28, "DynamicLights", 0, 1},
    {29, "KeepRawPixels", 555, 0},
    {30, "Reflection1", 1, 0},
    {31, "Reflection1", 0, 0},
    {32, "Reflection3", 1, 0},
    {33, "Reflection3", 0, 0},
    {34, "UnreadSwitch", 0, 1},
    {35, "UnreadSwitch", 1, 1},
    {36, "Reflection2", 1, 0},
};

// Each switch once, whatever the number of codes that write it.
std::vector<int> Switches(ZEB& z) {
	// The order is that of each name's first row, then the three extra members. It is the same on
	// every call, so two snapshots can be compared index by index.
	std::vector<int> v;
	std::vector<std::string> seen;
	for (const ParamRow& r : kParams) {
		// Without this skip, a change of RandomShadow would be counted twice, once for code 3 and
		// once for code 4, and would look like a stray write.
		if (std::find(seen.begin(), seen.end(), r.member) != seen.end()) continue;
		seen.push_back(r.member);
		v.push_back(Member(z, r.member));
	}
	// No row names these three members; they are added so that a parameter code which disturbs
	// them is noticed.
	v.push_back(z.Mode);
	v.push_back(z.BakeStep);
	v.push_back(z.Reflections);
	return v;
}

TEST_F(Scene, EachParameterCodeWritesItsSwitch) {
	ASSERT_EQ(sizeof(kParams) / sizeof(kParams[0]), 36u);
	for (const ParamRow& r : kParams) EXPECT_EQ(Member(*s, r.member), r.def) << "default of code " << r.code;
	for (const ParamRow& r : kParams) {
		// A new scene for each code makes every snapshot start from the defaults, so no row
		// depends on the codes before it.
		ScenePtr z{NewScene()};
		ASSERT_NE(z, nullptr);
		std::vector<int> before = Switches(*z);
		z->SetParams(r.code);
		EXPECT_EQ(Member(*z, r.member), r.value) << "code " << r.code;
		std::vector<int> after = Switches(*z);
		int changed = 0;
		// The count may be 0: code 4 writes 1 over a default of 1, while code 3 writes 0 over it
		// and counts 1. The check below is therefore an upper limit, not an equality.
		for (size_t i = 0; i < before.size(); i++) changed += before[i] != after[i] ? 1 : 0;
		// code 36 sets both reflection switches; every other code writes at most its own
		EXPECT_LE(changed, r.code == 36 ? 2 : 1) << "code " << r.code << " wrote more than its switch";
	}
	// Code 2 writes zeros over zeros on a new scene, so its effect shows only after code 1 or code
	// 5 has raised a switch.
	ScenePtr z{NewScene()};
	ASSERT_NE(z, nullptr);
	z->SetParams(1);
	z->SetParams(2);
	EXPECT_EQ(z->FastLighting, 0);
	z->SetParams(5);
	z->SetParams(1);
	z->SetParams(2);
	EXPECT_EQ(z->LightFix, 0) << "code 2 clears both switches";
}

TEST_F(Scene, CodesOutsideTheTableAndTheReflectionPairs) {
	const std::vector<int> fresh = Switches(*s);
	// 0 and 37 are the neighbours of the valid range 1 to 36. One scene serves all four codes,
	// since none of them may change anything.
	for (int code : {0, 37, -1, 1000}) {
		s->SetParams(code);
		EXPECT_EQ(Switches(*s), fresh) << "code " << code;
	}
	s->SetParams(30);
	EXPECT_EQ(s->ReflectionBytes[1], 1);
	EXPECT_EQ(s->ReflectionBytes[2], 0);
	// Code 36 raises both switches first; on a new scene the second is already 0, and code 30
	// clearing it could not be seen.
	s->SetParams(36);
	s->SetParams(30);
	EXPECT_EQ(s->ReflectionBytes[2], 0) << "30 clears the second switch";
	s->SetParams(31);
	EXPECT_EQ(s->ReflectionBytes[1], 0);
	EXPECT_EQ(s->ReflectionBytes[2], 0);
	s->SetParams(36);
	EXPECT_EQ(s->ReflectionBytes[1], 1);
	EXPECT_EQ(s->ReflectionBytes[2], 1);
	EXPECT_EQ(s->ReflectionBytes[0], 1) << "the first reflection byte is not a switch of these codes";
}

TEST_F(Scene, ModesAndPrecision) {
	// Here 666 and 667 act as commands: they turn BakeStep on and off and leave Mode as it was.
	// Plain numbers such as 5 and 0 are stored in Mode and leave the two other members alone.
	s->SetMode(666);
	EXPECT_EQ(s->BakeStep, 1);
	EXPECT_EQ(s->Mode, 1);
	s->SetMode(668);
	s->SetMode(669);
	EXPECT_EQ(s->Reflections, 0);
	EXPECT_EQ(s->Mode, 1);
	s->SetMode(5);
	EXPECT_EQ(s->Mode, 5);
	EXPECT_EQ(s->BakeStep, 1);
	EXPECT_EQ(s->Reflections, 0);
	s->SetMode(667);
	EXPECT_EQ(s->BakeStep, 0);
	s->SetMode(0);
	EXPECT_EQ(s->Mode, 0);

	// The three tolerances do not shrink by one common factor: the first and third become 10 times
	// smaller, the second 100 times. The switch back must restore all three along with Precision.
	s->SetHighPrecision();
	EXPECT_EQ(SMALLF, 1e-6f);
	EXPECT_EQ(SMALLF2, 1e-5f);
	EXPECT_EQ(SMALLF3, 1e-3f);
	EXPECT_EQ(s->Precision, 1);
	s->SetLowPrecision();
	EXPECT_EQ(SMALLF, 1e-5f);
	EXPECT_EQ(SMALLF2, 1e-3f);
	EXPECT_EQ(SMALLF3, 1e-2f);
	EXPECT_EQ(s->Precision, 0);
}

TEST_F(Scene, SettersKeepWhatTheyAreGiven) {
	// The longest accepted name has 1023 characters, which makes 1024 with its terminator; one
	// character more is refused.
	std::string ok(1023, 'a');
	EXPECT_TRUE(s->SetDumpName(ok.c_str()));
	EXPECT_EQ(std::string(s->DumpName), ok);
	std::string tooLong(1024, 'b');
	EXPECT_FALSE(s->SetDumpName(tooLong.c_str()));
	EXPECT_EQ(std::string(s->DumpName), ok) << "a refused name keeps the old one";
	// A short name over a long one shows that the terminator is written too, or the rest of the
	// old name would follow it.
	EXPECT_TRUE(s->SetDumpName("raw.dat"));
	EXPECT_STREQ(s->DumpName, "raw.dat");

	// the first block must be freed by the second call: LeakSanitizer reports it otherwise
	s->SetThumb(new char[100], 100);
	// The scene takes over a block made with new[] and keeps that very pointer, so the caller must
	// not delete it.
	char* second = new char[7];
	s->SetThumb(second, 7);
	EXPECT_EQ(s->Thumb, second);
	EXPECT_EQ(s->ThumbSize, 7);
	// Null with size 0 lets go of the second block, as the second call did with the first.
	s->SetThumb(nullptr, 0);

	// The caller has to keep this buffer alive for as long as the scene may use the name.
	char name[] = "auto.zeb";
	s->SetAutoSavingFileName(name);
	EXPECT_EQ(s->AutoSaveName, name) << "the pointer is kept, not a copy";
	s->SetAutoSavingParameters(true, 4, false, 9);
	EXPECT_TRUE(s->AutoSaveA);
	EXPECT_EQ(s->AutoSaveB, 4);
	EXPECT_FALSE(s->AutoSaveC);
	EXPECT_EQ(s->AutoSaveD, 9);
	s->SetEnviroPrecalc(3);
	EXPECT_EQ(s->EnviroPrecalc, 3);
	s->SetSurface(50040);
	EXPECT_EQ(s->Surface, 50040);
	s->SetInverseCulling(true);
	EXPECT_EQ(s->InverseCulling, 1);
}

TEST_F(Scene, CameraMovesTheEyeToTheOriginLookingAlongItsAxis) {
	// Eye and target differ only in z, by 10 - 3 = 7, so the expected distance after the transform
	// can be read off directly.
	const CVector eye{1.0f, 2.0f, 3.0f}, target{1.0f, 2.0f, 10.0f};
	s->SetCamera(eye, target);
	EXPECT_EQ(s->Eye.z, 3.0f);
	EXPECT_EQ(s->Target.z, 10.0f);
	// Applies the matrix with its translation in elements 12 to 14, the column order GL uses. The
	// fourth coordinate is left out because a view matrix keeps it at 1.
	auto apply = [&](const CVector& p) {
		const float* m = s->View.m;
		return CVector{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
		               p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
	};
	const CVector e = apply(eye), t = apply(target);
	EXPECT_NEAR(e.x, 0.0f, 1e-4f);
	EXPECT_NEAR(e.y, 0.0f, 1e-4f);
	EXPECT_NEAR(e.z, 0.0f, 1e-4f);
	EXPECT_NEAR(t.x, 0.0f, 1e-4f);
	EXPECT_NEAR(t.y, 0.0f, 1e-4f);
	// The target must lie 7 units away on the z axis; the absolute value accepts a view that looks
	// along either +z or -z.
	EXPECT_NEAR(std::fabs(t.z), 7.0f, 1e-4f);
}

TEST_F(Scene, OnlyTheFirstWaterPlaneReachesPhysics) {
	auto physics = std::make_unique<CPhysic>(); // too large for the stack
	CPhysic& world = *physics;
	EXPECT_FALSE(s->SetEnvPhysicWater(&world)) << "no world objects";
	EXPECT_EQ(world.nPlans, 0);

	struct Row {
		int kind;
		int planes;
		CPlane plane;
	};
	// The first row has a plane but another kind, the second has the right kind but no plane. The
	// third is the first that meets both conditions, and the fourth meets them too but must be
	// passed over.
	const Row rows[] = {{0, 1, {0, 3, 0, 1}}, {2, 0, {0, 5, 0, 1}}, {2, 1, {0, 2, 0, -4}}, {2, 1, {1, 0, 0, 5}}};
	for (const Row& r : rows) {
		CObject3D* o = new CObject3D;
		o->Status = r.kind;
		o->nPlanes = r.planes;
		o->Planes[0] = r.plane;
		s->WorldObjects[s->nWorldObjects++] = o;
	}
	// only the first two: neither is water with a plane
	s->nWorldObjects = 2;
	EXPECT_FALSE(s->SetEnvPhysicWater(&world));
	EXPECT_EQ(world.nPlans, 0);
	s->nWorldObjects = 4;
	EXPECT_TRUE(s->SetEnvPhysicWater(&world));
	ASSERT_EQ(world.nPlans, 1);
	// The plane arrives with its normal scaled to length 1: (0, 2, 0, -4) divided by 2 gives (0,
	// 1, 0, -2). The offset must be divided along with the normal, or the plane would move.
	const CPlane& w = world.plans[0];
	EXPECT_FLOAT_EQ(w.a, 0.0f);
	EXPECT_FLOAT_EQ(w.b, 1.0f);
	EXPECT_FLOAT_EQ(w.c, 0.0f);
	EXPECT_FLOAT_EQ(w.d, -2.0f);
	EXPECT_FLOAT_EQ(world.planRestitution[0], -1.0f) << "a water plane keeps its drag negated";
	EXPECT_FLOAT_EQ(world.planFriction[0], 0.5f);
	s->CleanAll_Obj_Vb();
}

TEST_F(Scene, ResetClonesFreesBodiesAndPalettes) {
	// Every kind of content is put into one record: plain values, a palette and a body with nested
	// parts. The reset has to treat each of them differently.
	ZEBClone& c = s->Clones[5];
	c.source = 3;
	c.scale.Init(2.0f, 2.0f, 2.0f);
	c.mode = -666;
	c.relocate = 1;
	c.home = 7;
	c.palette = new CMatrix[4];
	c.body = new CPhysicObject;
	c.body->Pob = new CPOB;
	// The child hangs below the body's own part, so freeing only the top level would leak it, and
	// likewise the sphere tree.
	c.body->Pob->Child[0] = new CPOB;
	c.body->Spheres = new CSphereTree;
	// A count of 6 makes record 5 the last one in use.
	s->nClones = 6;
	s->resetClones();
	EXPECT_EQ(s->nClones, 0);
	EXPECT_EQ(c.source, -1);
	EXPECT_EQ(c.scale.x, 1.0f);
	EXPECT_EQ(c.mode, 0);
	EXPECT_EQ(c.body, nullptr);
	EXPECT_EQ(c.palette, nullptr);
	EXPECT_EQ(c.relocate, 1) << "the relocate flag is kept";
	EXPECT_EQ(c.home, 7) << "the home world object is kept";
}

TEST_F(Scene, SuivanteFindsTheFirstUnusedEdgeOfTheGroup) {
	// Each pair is {used, group}. A search for group 0 passes entry 0 because it is used and entry
	// 1 because it belongs to group 1, then stops at entry 2 although entry 3 would also match.
	const int edges[][2] = {{1, 0}, {0, 1}, {0, 0}, {0, 0}};
	for (const auto& e : edges) {
		ZEBBuildEdge* r = s->BuildEdges.InsertLast();
		r->used = e[0];
		r->group = e[1];
	}
	ZEBBuildEdge* found = s->Suivante(0);
	EXPECT_EQ(found, &s->BuildEdges[2]);
	EXPECT_EQ(s->BuildEdges.GetCurrent(), found) << "the cursor stands on it";
	// Entry 1 lies before the cursor left on entry 2, so each search must start again from the
	// head of the list.
	EXPECT_EQ(s->Suivante(1), &s->BuildEdges[1]);
	EXPECT_EQ(s->Suivante(4), nullptr);
}

// Everything the scene owns outside GL, filled in as a load and the lighting would, then cleaned: the counts
// go to 0 and LeakSanitizer sees nothing left.
TEST_F(Scene, CleanFreesWhatALoadLeftAndKeepsTheSettings) {
	// These settings are given values other than their defaults, so that surviving the clean can
	// be told apart from being reset.
	s->SetParams(1);
	s->SetMode(5);
	s->SetSurface(50041);
	s->SetDumpName("dump");
	s->SetThumb(new char[10], 10);
	s->SetCamera(CVector{0, 0, 0}, CVector{0, 0, 1});
	s->Ambient.Init(0.2f, 0.3f, 0.4f, 1.0f);

	s->LoaderBlock = new unsigned char[64];
	s->Generator = new CGenerator;
	s->Generator->vertices = new CVertex[4];
	// No count is set for this table, nor for the other sparse ones below, so the clean-up has to
	// look through the slots themselves.
	s->Generators[31] = new CGenerator;
	s->Generators[31]->faces = new CFace[2];
	ZEBFile* f = s->InsideFiles.InsertLast();
	std::strcpy(f->name, "inside.txt");
	f->data = new unsigned char[5];
	f->size = 5;
	s->ShadowCasters.Add(new ShadowCaster);
	// A null entry in the list must not upset the clean-up.
	s->SecondaryScenes.Add(nullptr);
	s->SunTree = new CBSPLight;
	s->LightTrees[255] = new CBSPLight;
	s->MaterialObjects[4095] = Box(1.0f);
	s->PlantShadowBlocks[8191] = new unsigned char[16];
	std::strcpy(s->Text, "text of the scene");

	CObject3D* w = Box(2.0f);
	w->PendingLightmaps = new CList<CPendingLightmap>;
	// Each element owns its own texel block, so freeing the list nodes alone would leak twelve
	// blocks.
	for (int i = 0; i < 12; i++) w->PendingLightmaps->InsertLast()->Texels = new unsigned char[64];
	s->WorldObjects[0] = w;
	s->WorldCompanion[0][0] = Box(1.0f);
	s->WorldCompanion[1][0] = Box(1.0f);
	s->WorldSwitch[0] = 0;
	s->nWorldObjects = 1;
	s->AddedObjects[0] = Box(1.0f);
	s->AddedWork[0][3] = new unsigned char[8];
	s->nAddedObjects = 1;
	// From here on, values are moved off their defaults so that the reset can be seen: 1 must
	// return to 0.042 in one table and to 0 in the other.
	s->Falloffs[3] = 1.0f;
	s->Falloffs2[3] = 1.0f;
	s->SecondaryFlag = 1;
	// The count is raised and only one record is touched. Clean drops the count but leaves the
	// record, unlike resetClones, which puts the record's source back to -1.
	s->nClones = 9;
	s->Clones[0].source = 2;
	s->FrameFlags[2] = 0;
	s->LoadCounters[1] = 5;

	s->Clean();
	EXPECT_EQ(s->nWorldObjects, 0);
	EXPECT_EQ(s->nAddedObjects, 0);
	EXPECT_EQ(s->nClones, 0);
	EXPECT_EQ(s->nLights, 0);
	EXPECT_EQ(s->WorldObjects[0], nullptr);
	EXPECT_EQ(s->AddedObjects[0], nullptr);
	EXPECT_EQ(s->AddedWork[0][3], nullptr);
	EXPECT_EQ(s->MaterialObjects[4095], nullptr);
	EXPECT_EQ(s->SunTree, nullptr);
	EXPECT_EQ(s->LightTrees[255], nullptr);
	EXPECT_EQ(s->Generator, nullptr);
	EXPECT_EQ(s->Generators[31], nullptr);
	EXPECT_EQ(s->LoaderBlock, nullptr);
	EXPECT_EQ(s->InsideFiles.Length(), 0);
	EXPECT_EQ(s->ShadowCasters.Length(), 0);
	EXPECT_EQ(s->SecondaryScenes.Length(), 0);
	EXPECT_EQ(s->Text[0], 0);
	EXPECT_EQ(s->WorldSwitch[0], 1);
	EXPECT_EQ(s->FrameFlags[2], 15);
	EXPECT_EQ(s->LoadCounters[1], 0);
	EXPECT_FLOAT_EQ(s->Falloffs[3], 0.042f);
	EXPECT_EQ(s->Falloffs2[3], 0.0f);
	EXPECT_EQ(s->SecondaryFlag, 0);
	EXPECT_EQ(s->SavedIndex[0], -1);
	// what survives a clean
	EXPECT_EQ(s->FastLighting, 1);
	EXPECT_EQ(s->Mode, 5);
	EXPECT_EQ(s->Surface, 50041);
	EXPECT_STREQ(s->DumpName, "dump");
	EXPECT_NE(s->Thumb, nullptr);
	EXPECT_FLOAT_EQ(s->Ambient.g, 0.3f);
	EXPECT_EQ(s->LightmapSize, 16);
	// The buffer exists from the scene's creation, and Clean must leave it in place.
	EXPECT_NE(s->LightmapBuffer, nullptr);
	EXPECT_EQ(s->Clones[0].source, 2) << "the clone records keep their contents; only their count goes";
}

TEST_F(Scene, AResetWithWorldObjectsKeptEmptiesTheirPendingLists) {
	// With 0 here the reset keeps the world objects and their count, and works on their pending
	// lists only.
	s->ResetWorld = 0;
	CObject3D* kept = Box(1.0f);
	kept->PendingLightmaps = new CList<CPendingLightmap>;
	for (int i = 0; i < 12; i++) kept->PendingLightmaps->InsertLast()->Texels = new unsigned char[32];
	CObject3D* baked = Box(1.0f); // world-object switch 1: not baked, its list is not the resets'
	baked->PendingLightmaps = new CList<CPendingLightmap>;
	baked->PendingLightmaps->InsertLast()->Texels = new unsigned char[32];
	s->WorldObjects[0] = kept;
	s->WorldObjects[1] = baked;
	// Object 0 gets switch 0 and has its list emptied; object 1 stays at the default 1 and keeps
	// its single page.
	s->WorldSwitch[0] = 0;
	s->nWorldObjects = 2;
	s->ResetWorldObjectsAndTextures();
	EXPECT_EQ(s->nWorldObjects, 2);
	// This must stop the test on failure: had the object been replaced or freed, the reads through
	// kept below would touch dead memory.
	ASSERT_EQ(s->WorldObjects[0], kept);
	EXPECT_EQ(kept->PendingLightmaps->Length(), 0) << "all twelve pages, the last four included";
	EXPECT_EQ(kept->PendingLightmaps->First, nullptr);
	// A new list also has -1 here. An emptied list must go back to it, so that no remembered
	// position refers to a node that is gone.
	EXPECT_EQ(kept->PendingLightmaps->CacheIndex, -1);
	EXPECT_EQ(baked->PendingLightmaps->Length(), 1);
	// The flag goes back to 1 before the clean-up, so that the world objects are released this
	// time instead of kept.
	s->ResetWorld = 1;
	s->CleanAll_Obj_Vb(); // the meshes free what their lists still hold
	EXPECT_EQ(s->WorldObjects[1], nullptr);
}

TEST_F(Scene, CleanOnANewSceneFreesNothing) {
	// The test fills no slot, so Clean meets only what a new scene holds. It must cope with that
	// and keep the defaults and the lightmap buffer.
	s->Clean();
	EXPECT_EQ(s->nWorldObjects, 0);
	for (unsigned char w : s->WorldSwitch) ASSERT_EQ(w, 1);
	EXPECT_NE(s->LightmapBuffer, nullptr);
}

} // namespace
