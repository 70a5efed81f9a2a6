// The plant section of scene files on the render tests' pbuffer context (a plant builds its level buffers with
// the renderer): files written by the independent Python writer (tests/fixtures/zebfile.py) in every version,
// the clone search and the seed rule checked against plants generated here from the same parameters, the saved
// section parsed back by Python, hostile counts refused, and the pairs freed by the resets (LeakSanitizer).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include "GLTestContext.h"

namespace {

using Fields = std::map<std::string, std::string>;

bool PyWrite(const std::string& json, const std::string& path) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py write '" + path + "'";
	FILE* p = popen(cmd.c_str(), "w");
	if (!p) return false;
	std::fwrite(json.data(), 1, json.size(), p);
	return pclose(p) == 0;
}

Fields PyParse(const std::string& path) {
	Fields f;
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py parse '" + path + "'";
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return f;
	char line[70000];
	while (std::fgets(line, sizeof(line), p)) {
		std::string s(line);
		if (!s.empty() && s.back() == '\n') s.pop_back();
		const size_t eq = s.find('=');
		if (eq != std::string::npos) f[s.substr(0, eq)] = s.substr(eq + 1);
	}
	pclose(p);
	return f;
}

// Small plants (two levels, no metaballs unless the settings ask for them): cheap under the sanitizers.
// A and C differ from A only in fields the clone test compares; B only in its size.
const char* kA = R"({"kind": 1, "floats": [0.5, 0.6, 0.5, 1.5, 0.3, 8.7, 40.2, 0.5], "size": 1.0,
	"intParam": 1, "textures": [1, 2, 3, 4, 5], "bumps": [6, 7, 8, 9, 10], "position": [1, 2, 3], "draw": 0})";
const char* kB = R"({"kind": 1, "floats": [0.5, 0.6, 0.5, 1.5, 0.3, 8.7, 40.2, 0.5], "size": 1.5,
	"intParam": 1, "textures": [11, 12, 13, 14, 15], "bumps": [16, 17, 18, 19, 20], "position": [4, 5, 6], "draw": 1})";
const char* kC = R"({"kind": 1, "floats": [0.5, 0.6, 0.5, 1.5, 0.3, 8.7, 50.0, 0.5], "size": 1.0,
	"intParam": 1, "position": [7, 8, 9]})";

std::string Scene(int version, const std::vector<const char*>& plants, const std::string& more = "") {
	std::string j = "{\"plants\": {\"version\": " + std::to_string(version) + ", \"records\": [";
	for (size_t i = 0; i < plants.size(); i++) j += (i ? ", " : "") + std::string(plants[i]);
	return j + "]}" + more + "}";
}

// The parameters the loader must build from kA / kC (segments and spread truncated).
CVegetalParams ParamsA(int spread = 40) {
	CVegetalParams p;
	p.levels = 1;
	p.extra = 0.5f;
	p.lengthRatio = 0.6f;
	p.radiusRatio = 0.5f;
	p.branching = 1.5f;
	p.leafSize = 0.3f;
	p.segments = 8;
	p.spread = spread;
	p.childStart = 0.5f;
	p.random = &hazard;
	p.leafLevel = 1;
	return p;
}

// Every level's rest positions, bit for bit.
std::vector<float> Shape(const CVegetal* v) {
	std::vector<float> out;
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		const CObject3D* o = v->objects[L];
		if (!o) continue;
		out.push_back(static_cast<float>(o->nVertices));
		for (int i = 0; i < o->nVertices; i++) {
			out.push_back(o->Vertices[i].Stok.x);
			out.push_back(o->Vertices[i].Stok.y);
			out.push_back(o->Vertices[i].Stok.z);
		}
	}
	return out;
}

// A plant generated here from p with the given seed and builder.
std::vector<float> Reference(CVegetalParams p, float size, int seed, int flag) {
	CVegetal v;
	v.useMetaballs = 0;
	v.gen(&p, size, seed, flag);
	std::vector<float> s = Shape(&v);
	v.clean();
	return s;
}

struct Plants : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	std::vector<std::string> files;
	void SetUp() override {
		REQUIRE_GL();
		ASSERT_NE(s, nullptr);
		api = new C3DAPIBASE;
		s->Renderer = api;
	}
	void TearDown() override {
		if (s) s->Clean();
		if (s) s->Renderer = nullptr;
		delete api;
		for (const std::string& f : files) std::remove(f.c_str());
	}
	std::string Path(const std::string& name) {
		files.push_back(::testing::TempDir() + "plants_" + std::to_string(getpid()) + "_" + name);
		return files.back();
	}
	// True when the file loaded (Load's result only says whether lighting meshes came with it).
	bool Load(const std::string& json, unsigned flags = 0) {
		const std::string p = Path("in.zeb");
		EXPECT_TRUE(PyWrite(json, p)) << "python3 and tests/fixtures/zebfile.py are needed";
		s->Load(p.c_str(), flags);
		return s->LoadFailure == nullptr;
	}
};

TEST_F(Plants, EveryVersionReadsItsLayout) {
	// Plant 1's fields land right only when plant 0 took exactly the version's bytes; a wrong size also
	// leaves the block short for the count and refuses the file.
	for (int version : {1, 2, 3}) {
		SCOPED_TRACE(version);
		ASSERT_TRUE(Load(Scene(version, {kA, kB}))) << (s->LoadFailure ? s->LoadFailure : "");
		ASSERT_EQ(s->nVegetals, 2);
		const CVegetalRecord* r = s->vegetalRecords[1];
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->levels, 1);
		EXPECT_FLOAT_EQ(r->size, 1.5f);
		EXPECT_FLOAT_EQ(r->segments, 8.7f);
		EXPECT_EQ(r->textures[0], 11);
		EXPECT_EQ(r->textures[4], 15);
		EXPECT_EQ(r->bumps[0], 16);
		EXPECT_EQ(r->bumps[4], 20);
		for (const CVegetal* v : {s->vegetals[1].first, s->vegetals[1].second}) {
			ASSERT_NE(v, nullptr);
			EXPECT_FLOAT_EQ(v->position.x, 4.0f);
			EXPECT_FLOAT_EQ(v->position.z, 6.0f);
			EXPECT_EQ(v->leavesOnly, version == 1 ? 0 : 1) << "version 1 stores no draw option";
			EXPECT_EQ(v->textures[0], 11);
			EXPECT_EQ(v->bumps[4], 20);
			EXPECT_EQ(v->api, api);
			ASSERT_NE(v->params, nullptr);
			EXPECT_EQ(v->params->segments, 8);
			EXPECT_EQ(v->params->spread, 40);
			EXPECT_EQ(v->params->random, &hazard);
		}
		EXPECT_EQ(s->vegetals[1].drawOption, version == 1 ? 0 : 1);
		EXPECT_FLOAT_EQ(s->VegetalSizes[1], 1.5f);
		EXPECT_EQ(s->vegetals[0].first->params, s->vegetals[0].second->params) << "the two builds share one set";
	}
}

TEST_F(Plants, IntParamAndExtrasByVersion) {
	const char* p = R"({"kind": 0, "floats": [0, 1, 1, 0, 0.2, 8, 10, 0], "size": 0.5, "intParam": 7.9,
		"extra": [1.5, 2, 3, 4, 5, 6, 7]})";
	ASSERT_TRUE(Load(Scene(3, {p})));
	EXPECT_EQ(s->vegetalRecords[0]->leafLevel, 7) << "7.9 truncates toward zero";
	EXPECT_FLOAT_EQ(s->vegetalRecords[0]->wave, 1.5f);
	EXPECT_FLOAT_EQ(s->vegetalRecords[0]->reserved[5], 7.0f);
	EXPECT_FLOAT_EQ(s->vegetals[0].first->params->wave, 1.5f);
	const char* q = R"({"kind": 0, "floats": [0, 1, 1, 0, 0.2, 8, 10, 0], "size": 0.5, "intParam": -3e9})";
	ASSERT_TRUE(Load(Scene(3, {q})));
	EXPECT_EQ(s->vegetalRecords[0]->leafLevel, -2147483647 - 1) << "a value no int holds saturates";
	for (int version : {1, 2}) {
		ASSERT_TRUE(Load(Scene(version, {R"({"kind": 0, "floats": [0, 1, 1, 0, 0.2, 8, 10, 0], "size": 0.5})",
		                               kB})));
		EXPECT_EQ(s->vegetalRecords[0]->leafLevel, 0) << "intParam is the kind";
		EXPECT_EQ(s->vegetalRecords[1]->leafLevel, 1);
		EXPECT_EQ(s->vegetalRecords[1]->wave, 0.0f);
		for (float f : s->vegetalRecords[1]->reserved) EXPECT_EQ(f, 0.0f);
	}
}

TEST_F(Plants, ThreeEqualPlantsShareTheFirstOnesMeshes) {
	ASSERT_TRUE(Load(Scene(3, {kA, kA, kA})));
	ASSERT_EQ(s->nVegetals, 3);
	const ZEBPlantRecord& p0 = s->vegetals[0];
	EXPECT_EQ(p0.first->cloned, 0);
	EXPECT_EQ(Shape(p0.first), Reference(ParamsA(), 1.0f, 0, 0)) << "plant 0 is generated with seed 0";
	EXPECT_EQ(Shape(p0.second), Reference(ParamsA(), 1.0f, 0, 1));
	ASSERT_NE(p0.first->objects[0], nullptr);
	for (int i : {1, 2}) {
		const ZEBPlantRecord& p = s->vegetals[i];
		EXPECT_EQ(p.first->cloned, 1) << i;
		EXPECT_EQ(p.second->cloned, 1) << i;
		for (int L = 0; L < VEGETAL_LEVELS; L++) {
			EXPECT_EQ(p.first->objects[L], p0.first->objects[L]) << i << " level " << L;
			EXPECT_EQ(p.second->objects[L], p0.second->objects[L]) << i << " level " << L;
			EXPECT_EQ(p.first->buffers[L], p0.first->buffers[L]) << i << " level " << L;
		}
		EXPECT_NE(p.first->params, p0.first->params) << "a clone keeps its own parameter set";
		EXPECT_FLOAT_EQ(p.first->position.x, 1.0f);
	}
}

TEST_F(Plants, SeedsCountOnlyGeneratedPlants) {
	// The test can fail: the seeds give different plants.
	ASSERT_NE(Reference(ParamsA(), 1.5f, 3, 0), Reference(ParamsA(), 1.5f, 0, 0));
	ASSERT_TRUE(Load(Scene(3, {kA, kB, kA, kC})));
	ASSERT_EQ(s->nVegetals, 4);
	EXPECT_EQ(s->vegetals[1].first->cloned, 0);
	EXPECT_EQ(Shape(s->vegetals[1].first), Reference(ParamsA(), 1.5f, 3, 0)) << "plant 1: seed 3";
	EXPECT_EQ(Shape(s->vegetals[1].second), Reference(ParamsA(), 1.5f, 3, 1));
	EXPECT_EQ(s->vegetals[2].first->cloned, 1);
	EXPECT_EQ(s->vegetals[2].first->objects[1], s->vegetals[0].first->objects[1]) << "plant 2 clones plant 0";
	EXPECT_EQ(s->vegetals[3].first->cloned, 0);
	EXPECT_EQ(Shape(s->vegetals[3].first), Reference(ParamsA(50), 1.0f, 6, 0)) << "plant 3: seed 6";
	EXPECT_FLOAT_EQ(s->vegetals[3].first->position.y, 8.0f);
}

TEST_F(Plants, SceneSwitchesReachBothBuilds) {
	const char* tiny = R"({"kind": 0, "floats": [0, 1, 1, 0, 0.3, 8, 10, 0], "size": 0.5})";
	struct Case {
		const char* what;
		int dayLight;
		const char* settings; // settings version 4 keeps the metaball switch on
		int mode, metaballs;
	} cases[] = {
	    {"daylight plant mode 1", 1, "", 1, 0},
	    {"daylight plant mode 0", 0, "", 0, 0},
	    {"settings version 4", 0, R"(, "settings": {"version": 4})", 0, 1},
	    {"settings version 3", 0, R"(, "settings": {"version": 3})", 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		s->dayLightPlantMode = c.dayLight;
		ASSERT_TRUE(Load(Scene(2, {tiny}, c.settings))) << (s->LoadFailure ? s->LoadFailure : "");
		for (const CVegetal* v : {s->vegetals[0].first, s->vegetals[0].second}) {
			EXPECT_EQ(v->mode, c.mode);
			EXPECT_EQ(v->useMetaballs, c.metaballs);
		}
	}
	s->dayLightPlantMode = 0;
}

TEST_F(Plants, SecondarySceneBuildsNoPlant) {
	const std::string more = R"(, "lights": {"version": 5, "records": [{"position": [1, 2, 3], "color": [1, 1, 1],
		"attenuation": 0.5, "range": 20, "shadow": 0, "falloff": 0.2, "cls": 0}]})";
	ASSERT_TRUE(Load(Scene(3, {kA, kB}, more), 0x2000)) << (s->LoadFailure ? s->LoadFailure : "");
	EXPECT_EQ(s->nVegetals, 0);
	EXPECT_EQ(s->vegetals[0].first, nullptr);
	EXPECT_EQ(s->vegetalRecords[0], nullptr);
	EXPECT_EQ(s->nLights, 1) << "the plant block was consumed";
}

TEST_F(Plants, SaveWritesVersionThreeThatPythonAndTheLoadReadBack) {
	ASSERT_TRUE(Load(Scene(1, {kA, kB, kA})));
	const std::string p = Path("saved.zeb");
	ASSERT_TRUE(s->Save(p.c_str(), false, 0, false, 0));
	Fields f = PyParse(p);
	ASSERT_EQ(f.count("error"), 0u) << f["error"];
	EXPECT_EQ(f["end"], f["size"]);
	EXPECT_EQ(f["header.plantsVersion"], "3");
	EXPECT_EQ(f["plants.count"], "3");
	EXPECT_EQ(f["plants.blockSize"], std::to_string(4 + 3 * 128));
	EXPECT_EQ(f["plants.1.kind"], "1");
	EXPECT_EQ(f["plants.1.floats"], "0.5,0.6000000238418579,0.5,1.5,0.30000001192092896,8.699999809265137,"
	                                "40.20000076293945,0.5");
	EXPECT_EQ(f["plants.1.size"], "1.5");
	EXPECT_EQ(f["plants.1.intParam"], "1.0") << "the kind, as a float";
	EXPECT_EQ(f["plants.1.extra"], "0.0,0.0,0.0,0.0,0.0,0.0,0.0");
	EXPECT_EQ(f["plants.1.textures"], "11,12,13,14,15");
	EXPECT_EQ(f["plants.1.bumps"], "16,17,18,19,20");
	EXPECT_EQ(f["plants.1.position"], "4.0,5.0,6.0");
	EXPECT_EQ(f["plants.1.draw"], "0");
	EXPECT_EQ(f["plants.2.position"], "1.0,2.0,3.0");
	// A save without geometry writes no plants.
	const std::string q = Path("nogeometry.zeb");
	ASSERT_TRUE(s->Save(q.c_str(), false, 0, false, 0x1));
	EXPECT_EQ(PyParse(q)["header.plantsVersion"], "0");
	// The saved file rebuilds the same plants.
	s->Load(p.c_str());
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	ASSERT_EQ(s->nVegetals, 3);
	EXPECT_EQ(s->vegetals[2].first->cloned, 1);
	EXPECT_EQ(s->vegetals[1].first->textures[2], 13);
	EXPECT_EQ(Shape(s->vegetals[1].first), Reference(ParamsA(), 1.5f, 3, 0));
}

TEST_F(Plants, HostileCountsAreRefusedAndFreeThePreviousPlants) {
	ASSERT_TRUE(Load(Scene(3, {kA})));
	struct Case {
		const char* what;
		std::string json;
	} cases[] = {
	    {"8,193 plants", R"({"plants": {"version": 3, "count": 8193, "records": []}})"},
	    {"a negative count", R"({"plants": {"version": 2, "count": -1, "records": []}})"},
	    {"a count past the block", Scene(2, {kA, kB}).replace(Scene(2, {kA, kB}).find("\"records\""), 0,
	                                                          "\"count\": 3, ")},
	    {"a version-3 block read as version 2 holds too few bytes", R"({"header": {"plantsVersion": 3},
		"plants": {"version": 2, "records": [{"kind": 1}, {"kind": 1}, {"kind": 1}, {"kind": 1}]}})"},
	    {"no block at all", R"({"header": {"plantsVersion": 1}})"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(Load(c.json));
		EXPECT_NE(s->LoadFailure, nullptr);
		EXPECT_EQ(s->nVegetals, 0);
		EXPECT_EQ(s->vegetals[0].first, nullptr);
		EXPECT_EQ(s->vegetalRecords[0], nullptr);
	}
}

TEST_F(Plants, EveryResetFreesThePairsClonesIncluded) {
	// LeakSanitizer checks what is left; each reset must also leave the tables empty.
	ASSERT_TRUE(Load(Scene(3, {kA, kA, kB})));
	s->CleanKeepTextures();
	EXPECT_EQ(s->nVegetals, 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(s->vegetals[i].first, nullptr);
		EXPECT_EQ(s->vegetals[i].second, nullptr);
		EXPECT_EQ(s->vegetalRecords[i], nullptr);
	}
	ASSERT_TRUE(Load(Scene(3, {kA, kA})));
	s->ResetPlants = 0;
	s->ResetWorldObjectsAndTextures();
	EXPECT_EQ(s->nVegetals, 2) << "the plant reset switch keeps them";
	s->ResetPlants = 1;
	s->ResetWorldObjectsAndTextures();
	EXPECT_EQ(s->nVegetals, 0);
	EXPECT_EQ(s->vegetals[1].first, nullptr);
	// A second load frees the first load's plants.
	ASSERT_TRUE(Load(Scene(3, {kB, kB})));
	ASSERT_TRUE(Load(Scene(3, {kA})));
	EXPECT_EQ(s->nVegetals, 1);
	EXPECT_EQ(s->vegetals[1].first, nullptr);
}

} // namespace

namespace {

TEST_F(Plants, TheLoadsFreeingForRealTimeDropsTheLevelMeshesOnly) {
	s->LightingSetup = 0; // set up for drawing: the load's last step trims what drawing does not need
	ASSERT_TRUE(Load(Scene(3, {kA, kA})));
	s->LightingSetup = -1;
	for (int i : {0, 1})
		for (const CVegetal* v : {s->vegetals[i].first, s->vegetals[i].second}) {
			for (const CObject3D* o : v->objects) EXPECT_EQ(o, nullptr) << i;
			EXPECT_NE(v->buffers[1], nullptr) << i << ": the buffers stay for drawing";
		}
	EXPECT_EQ(s->vegetals[1].first->buffers[1], s->vegetals[0].first->buffers[1]) << "the clone still shares";
	// Without a drawing set-up the meshes stay (the lighting reads them).
	ASSERT_TRUE(Load(Scene(3, {kA})));
	EXPECT_NE(s->vegetals[0].first->objects[0], nullptr);
}

} // namespace

namespace {

// Every int a plant record holds, at the ends of an int, at -1 and 0 and just past what it names, through each
// form of the reader: the file loads, the record and the parameters keep the values as stored, and the plant is
// the one the generator grows from the value it takes that field as (a count clamped to the levels there are,
// fewer segments than three taken as three, no angle range below 1). Under the sanitizers an arithmetic overflow
// on any of them stops the test.
TEST_F(Plants, EveryIntFieldOfARecordAtItsWholeRange) {
	constexpr int kMin = -2147483647 - 1, kMax = 2147483647;
	// levels 2, one child a branch (branching 0.1), 10 segments, spread 40, leaf level 2
	struct Base {
		int levels = 2, segments = 10, spread = 40, leafLevel = 2, texture = 1, bump = 10, draw = 0;
	};
	enum Field { LEVELS, SEGMENTS, SPREAD, LEAF_LEVEL, TEXTURE, BUMP, DRAW };
	struct Case {
		Field field;
		const char* stored; // as the file holds it (JSON; the floats may be NaN or infinite)
		long long value;    // the int the record or the parameters keep
		int taken;          // the value the plant is the same as
		int trunkFaces;     // faces of the first build's trunk; -1 not checked
	} cases[] = {
	    {LEVELS, "-2147483648", kMin, 0, -1},
	    {LEVELS, "-1", -1, 0, -1},
	    {LEVELS, "0", 0, 0, -1},
	    {LEVELS, "2147483647", kMax, 9, -1},
	    {LEVELS, "10", 10, 9, -1}, // one past the ten levels
	    {SEGMENTS, "-2147483648.0", kMin, 7, 18},
	    {SEGMENTS, "-3e9", kMin, 7, 18}, // below any int: saturated
	    {SEGMENTS, "-Infinity", kMin, 7, 18},
	    {SEGMENTS, "-1", -1, 7, 18},
	    {SEGMENTS, "0", 0, 7, 18},
	    {SEGMENTS, "NaN", 0, 7, 18},
	    {SEGMENTS, "2147483648.0", kMax, 16668, 0}, // the float nearest the highest int: saturated
	    {SEGMENTS, "16667", 16667, 16667, 6 * 8333},
	    {SEGMENTS, "16668", 16668, 16668, 0}, // the trunk's 8,334 segments ask for 50,004 faces of 50,000
	    {SPREAD, "-2147483648.0", kMin, 0, -1},
	    {SPREAD, "-1", -1, 0, -1},
	    {SPREAD, "0", 0, 0, -1},
	    {SPREAD, "2147483648.0", kMax, kMax, -1},
	    {SPREAD, "16384", 16384, 16384, -1}, // twice it is past the table's values
	    {LEAF_LEVEL, "-2147483648.0", kMin, 0, -1},
	    {LEAF_LEVEL, "-1", -1, 0, -1},
	    {LEAF_LEVEL, "0", 0, 0, -1},
	    {LEAF_LEVEL, "2147483648.0", kMax, 2, -1},
	    {LEAF_LEVEL, "3", 3, 2, -1}, // past the levels
	    {TEXTURE, "-2147483648", kMin, 1, -1},
	    {TEXTURE, "-1", -1, 1, -1},
	    {TEXTURE, "0", 0, 1, -1},
	    {TEXTURE, "2147483647", kMax, 1, -1},
	    {TEXTURE, "448", 448, 1, -1}, // one past the scene's texture slots
	    {BUMP, "-2147483648", kMin, 10, -1},
	    {BUMP, "-1", -1, 10, -1},
	    {BUMP, "0", 0, 10, -1},
	    {BUMP, "2147483647", kMax, 10, -1},
	    {BUMP, "448", 448, 10, -1},
	    {DRAW, "-2147483648", kMin, 0, -1},
	    {DRAW, "-1", -1, 0, -1},
	    {DRAW, "0", 0, 0, -1},
	    {DRAW, "2147483647", kMax, 0, -1},
	    {DRAW, "2", 2, 0, -1},
	};
	for (int version : {1, 2, 3}) {
		for (const Case& c : cases) {
			// version 1 and 2 hold no leaf level (it is the level count) and version 1 no draw option
			if ((c.field == LEAF_LEVEL && version < 3) || (c.field == DRAW && version < 2)) continue;
			SCOPED_TRACE(std::to_string(version) + " field " + std::to_string(int(c.field)) + " " + c.stored);
			const Base b;
			auto field = [&](Field f, int base) { return c.field == f ? std::string(c.stored) : std::to_string(base); };
			const std::string record =
			    "{\"kind\": " + field(LEVELS, b.levels) + ", \"floats\": [0, 0.6, 0.3, 0.1, 0.3, " +
			    field(SEGMENTS, b.segments) + ", " + field(SPREAD, b.spread) + ", 0.5], \"size\": 1.0, \"intParam\": " +
			    field(LEAF_LEVEL, b.leafLevel) + ", \"textures\": [" + field(TEXTURE, b.texture) +
			    ", 2, 3, 4, 5], \"bumps\": [6, 7, 8, 9, " + field(BUMP, b.bump) + "], \"draw\": " + field(DRAW, b.draw) +
			    "}";
			ASSERT_TRUE(Load(Scene(version, {record.c_str()}))) << (s->LoadFailure ? s->LoadFailure : "");
			ASSERT_EQ(s->nVegetals, 1);
			const CVegetalRecord* r = s->vegetalRecords[0];
			const CVegetal* first = s->vegetals[0].first;
			const CVegetal* second = s->vegetals[0].second;
			ASSERT_TRUE(r && first && second && first->params);
			const CVegetalParams& held = *first->params;
			const int v = int(c.value);
			switch (c.field) {
			case LEVELS:
				EXPECT_EQ(r->levels, v);
				EXPECT_EQ(held.levels, v);
				break;
			case SEGMENTS: EXPECT_EQ(held.segments, v); break;
			case SPREAD: EXPECT_EQ(held.spread, v); break;
			case LEAF_LEVEL: EXPECT_EQ(held.leafLevel, v); break;
			case TEXTURE:
				EXPECT_EQ(r->textures[0], v);
				EXPECT_EQ(first->textures[0], v);
				break;
			case BUMP:
				EXPECT_EQ(r->bumps[4], v);
				EXPECT_EQ(second->bumps[4], v);
				break;
			case DRAW:
				EXPECT_EQ(s->vegetals[0].drawOption, v);
				EXPECT_EQ(first->leavesOnly, v);
				break;
			}
			// the plant the generator grows from the value the field is taken as
			CVegetalParams taken = ParamsA();
			taken.levels = c.field == LEVELS ? c.taken : b.levels;
			taken.extra = 0.0f;
			taken.radiusRatio = 0.3f;
			taken.branching = 0.1f;
			taken.segments = c.field == SEGMENTS ? c.taken : b.segments;
			taken.spread = c.field == SPREAD ? c.taken : b.spread;
			taken.leafLevel = version < 3 ? taken.levels : (c.field == LEAF_LEVEL ? c.taken : b.leafLevel);
			for (int flag : {0, 1}) {
				SCOPED_TRACE(flag);
				const CVegetal* built = flag == 0 ? first : second;
				std::vector<float> got = Shape(built), want = Reference(taken, 1.0f, 0, flag);
				// A trunk of three segments flares its base ring from the C library's rand, outside the seed: that
				// level is compared by its counts.
				const bool flared = flag == 1 || taken.segments < 8;
				const CObject3D* trunk = built->objects[0];
				if (flared && trunk && trunk->nVertices > 0 && taken.levels > 0) {
					const size_t ring = 1 + 3 * size_t(trunk->nVertices);
					ASSERT_GE(got.size(), ring);
					ASSERT_GE(want.size(), ring);
					EXPECT_EQ(got[0], want[0]) << "trunk vertices";
					got.erase(got.begin(), got.begin() + ring);
					want.erase(want.begin(), want.begin() + ring);
				}
				EXPECT_EQ(got, want);
				for (int L = 0; L < VEGETAL_LEVELS; L++)
					if (const CObject3D* o = built->objects[L]) {
						EXPECT_LE(o->nVertices, VEGETAL_ACCUMULATOR) << L;
						EXPECT_LE(o->nFaces, VEGETAL_ACCUMULATOR) << L;
					}
			}
			if (c.trunkFaces >= 0) {
				ASSERT_NE(first->objects[0], nullptr);
				EXPECT_EQ(first->objects[0]->nFaces, c.trunkFaces);
			}
			// the plant's other readers: its box and its shadow image
			s->BoxVegetal(s->vegetals[0].first);
			delete[] s->PrecalcShadowMapVegetal(0, 16, 16, nullptr, 0, 0);
		}
	}
}

} // namespace
