// The per-frame effect variables: which effects the scene flags, what each setter writes where, and
// how the forms without Single reach the secondary scenes. The effects are built by the tests from
// one built-in text (the setters create any named record), the objects are made by the tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "DrawTestUtil.h"
#include "SceneTestUtil.h"
#include "base/EngineLog.h"
#include "render/EffectParameter.h"
#include "scene/SceneEffectSet.h"
#include "scene/SceneEffects.h"
#include "scene/ZEB.h"

namespace {

CVertexBuffer* Built(C3DAPIBASE* r, const char* text) {
	CVertexBuffer* fx = new CVertexBuffer;
	fx->API = r;
	fx->BasicEffect();
	if (char* error = fx->SetVertexProgram(text)) {
		ADD_FAILURE() << error;
		free(error);
	}
	return fx;
}

// A scene with its own effects and objects, all freed by the fixture (never by the scene).
class EffectVars : public ::testing::Test {
protected:
	void SetUp() override {
		renderer = DrawRenderer();
		ASSERT_NE(renderer, nullptr) << "no GL context: run under xvfb-run";
		scene = NewScene();
		scene->Renderer = renderer;
		// the shared renderer's matrices go back as they were: the later tests of the process draw with them
		savedView = renderer->ViewMatrixGL;
		savedProj = renderer->ProjMatrixGL;
		savedReflection = renderer->ReflectionMatrix;
		for (int i = 0; i < 16; i++) renderer->ViewMatrixGL.m[i] = renderer->ProjMatrixGL.m[i] = 0.0f;
		// view: scale by 2; projection: scale by 3 with a translation of 5 in x
		for (int i = 0; i < 4; i++) renderer->ViewMatrixGL.m[5 * i] = i == 3 ? 1.0f : 2.0f;
		for (int i = 0; i < 4; i++) renderer->ProjMatrixGL.m[5 * i] = i == 3 ? 1.0f : 3.0f;
		renderer->ProjMatrixGL.m[12] = 5.0f;
		for (int i = 0; i < 16; i++) renderer->ReflectionMatrix.m[i] = float(i + 1);
		savedMulti = VECTOR_MULTI;
		VECTOR_MULTI = {0.5f, 10.0f, 0.25f};
	}
	void TearDown() override {
		VECTOR_MULTI = savedMulti;
		if (renderer) {
			renderer->ViewMatrixGL = savedView;
			renderer->ProjMatrixGL = savedProj;
			renderer->ReflectionMatrix = savedReflection;
		}
		if (scene) {
			for (CVertexBuffer*& e : scene->SceneEffects) e = nullptr;
			for (CObject3D*& o : scene->WorldObjects) o = nullptr;
			for (CObject3D*& o : scene->AddedObjects) o = nullptr;
			for (CObject3D*& o : scene->MaterialObjects) o = nullptr;
			scene->nWorldObjects = scene->nAddedObjects = 0;
		}
		for (ZEB* s : others) {
			for (CVertexBuffer*& e : s->SceneEffects) e = nullptr;
			s->SecondaryScenes.Free();
			DeleteScene(s);
		}
		if (scene) scene->SecondaryScenes.Free();
		DeleteScene(scene);
		for (SecondaryScene* l : links) delete l;
		for (CObject3D* o : objects) delete o;
		for (CVertexBuffer* e : effects) {
			e->Release();
			delete e;
		}
	}
	// Every variable a setter may write holds 99 first, so that a write shows whatever the text declares.
	static void Mark(CVertexBuffer* e) {
		CMatrix marker;
		marker.m[0] = 99.0f;
		for (const char* name : {"VIEWPROJ", "REFLEC", "REF", "REF1", "REF2", "REF3", "REF4"})
			e->setMatrix(name, marker);
		for (const char* name :
		     {"MULTI", "Ambient", "Light", "Color", "Attenuation", "Range", "LIGHTPOS", "FALLOFF", "SMSIZE"})
			e->setVector(name, CVector{99.0f, 99.0f, 99.0f});
	}
	CVertexBuffer* Effect(int id = 10) {
		CVertexBuffer* e = Built(renderer, script_ambient);
		e->EffectId = id;
		Mark(e);
		effects.push_back(e);
		return e;
	}
	static bool Untouched(CVertexBuffer* e, const char* name) {
		CEffectParameter* p = e->FindParameter(name);
		return p && (p->Matrix[0] == 99.0f || p->Vector[0] == 99.0f);
	}
	CObject3D* Object(int status = 0, int flags = 2) {
		CObject3D* o = new CObject3D;
		o->Status = status;
		o->Flags = flags;
		objects.push_back(o);
		return o;
	}
	ZEB* Secondary() {
		ZEB* s = NewScene();
		s->Renderer = renderer;
		s->SecondaryFlag = 1;
		others.push_back(s);
		links.push_back(new SecondaryScene);
		links.back()->scene = s;
		scene->SecondaryScenes.Add(links.back());
		return s;
	}
	static const float* Vector(CVertexBuffer* e, const char* name) {
		CEffectParameter* p = e->FindParameter(name);
		return p ? p->Vector : nullptr;
	}
	static const float* Matrix(CVertexBuffer* e, const char* name) {
		CEffectParameter* p = e->FindParameter(name);
		return p ? p->Matrix : nullptr;
	}
	static void ExpectVector(CVertexBuffer* e, const char* name, float x, float y, float z, float w = 0.0f) {
		const float* v = Vector(e, name);
		ASSERT_NE(v, nullptr) << name;
		EXPECT_FLOAT_EQ(v[0], x) << name;
		EXPECT_FLOAT_EQ(v[1], y) << name;
		EXPECT_FLOAT_EQ(v[2], z) << name;
		EXPECT_FLOAT_EQ(v[3], w) << name;
	}
	// view x projection of SetUp, written out: diagonal 6, 6, 6, 1 and 5 in x of the last row
	static void ExpectViewProj(CVertexBuffer* e, const char* name) {
		const float* m = Matrix(e, name);
		ASSERT_NE(m, nullptr) << name;
		for (int i = 0; i < 16; i++) {
			float expected = i == 0 || i == 5 || i == 10 ? 6.0f : i == 15 ? 1.0f : i == 12 ? 5.0f : 0.0f;
			EXPECT_FLOAT_EQ(m[i], expected) << name << " element " << i;
		}
	}

	C3DAPIBASE* renderer = nullptr;
	ZEB* scene = nullptr;
	std::vector<ZEB*> others;
	std::vector<CObject3D*> objects;
	std::vector<CVertexBuffer*> effects;
	std::vector<SecondaryScene*> links;
	CVector savedMulti;
	CMatrix savedView, savedProj, savedReflection;
};

TEST_F(EffectVars, BaseVariablesGoToTheFlaggedEffectsAndTheAmbientToTheObjectsReferences) {
	CVertexBuffer* plain = Effect(10);
	CVertexBuffer* soft = Effect(77);
	CVertexBuffer* none = Effect(-1);
	CVertexBuffer* referred = Effect(-1);
	scene->SceneEffects[0] = plain;
	scene->SceneEffects[2] = soft;
	scene->SceneEffects[5] = none;
	scene->SceneEffects[9] = referred;
	CObject3D* added = Object(0, 1);
	added->SceneEffects[8] = referred;
	scene->AddedObjects[0] = added;
	scene->nAddedObjects = 1;
	scene->Ambient.Init(0.25f, 0.5f, 0.75f);
	scene->ShadowMode = 1;

	scene->SetupBaseEffectsSingle();
	EXPECT_EQ(plain->ReceivesSceneVariables, 1);
	EXPECT_EQ(soft->ReceivesSceneVariables, 0);
	EXPECT_EQ(none->ReceivesSceneVariables, 0);
	EXPECT_EQ(referred->ReceivesSceneVariables, 1);
	ExpectViewProj(plain, "VIEWPROJ");
	ExpectViewProj(referred, "VIEWPROJ");
	const float* reflec = Matrix(plain, "REFLEC");
	ASSERT_NE(reflec, nullptr);
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(reflec[i], float(i + 1));
	EXPECT_TRUE(Untouched(soft, "VIEWPROJ"));
	EXPECT_TRUE(Untouched(none, "VIEWPROJ"));
	EXPECT_TRUE(Untouched(plain, "MULTI")); // shadow method 1: no MULTI
	for (CVertexBuffer* e : {plain, soft, none, referred}) EXPECT_EQ(e->ContextStamp, -1234567);

	// an object's reference flags an effect of id 77 too; shadow method 2 adds MULTI
	CObject3D* material = Object();
	material->SceneEffects[3] = soft;
	scene->MaterialObjects[100] = material;
	scene->ShadowMode = 2;
	scene->SetupBaseEffectsSingle();
	EXPECT_EQ(soft->ReceivesSceneVariables, 1);
	ExpectViewProj(soft, "VIEWPROJ");
	ExpectVector(plain, "MULTI", 0.5f, 10.0f, 0.25f);
	ExpectVector(soft, "MULTI", 0.5f, 10.0f, 0.25f);
	// and a flag goes when nothing refers to the effect any more
	scene->MaterialObjects[100] = nullptr;
	scene->SetupBaseEffectsSingle();
	EXPECT_EQ(soft->ReceivesSceneVariables, 0);
}

TEST_F(EffectVars, AmbientGoesToTheReferencesTheObjectsKindsSelect) {
	scene->Ambient.Init(0.25f, 0.5f, 0.75f);
	struct Row {
		int table; // 0 world, 1 added, 2 material
		int status, flags;
		std::vector<int> written; // references that get "Ambient"
	} rows[] = {
	    {0, 0, 2, {0}}, {0, 2, 2, {0, 4}}, {1, 0, 2, {0, 4, 5}}, {1, 2, 1, {0}}, {2, 0, 6, {0, 4, 5}}, {2, 0, 3, {0}},
	};
	std::vector<std::vector<CVertexBuffer*>> refs;
	int world = 0, added = 0, material = 0;
	for (const Row& r : rows) {
		CObject3D* o = Object(r.status, r.flags);
		refs.emplace_back();
		for (int k = 0; k < 9; k++) {
			CVertexBuffer* e = k <= 5 ? Effect(-1) : nullptr; // the last three stay null
			o->SceneEffects[k] = e;
			refs.back().push_back(e);
		}
		if (r.table == 0) scene->WorldObjects[world++] = o;
		if (r.table == 1) scene->AddedObjects[added++] = o;
		if (r.table == 2) scene->MaterialObjects[7 * material++] = o;
	}
	scene->nWorldObjects = world;
	scene->nAddedObjects = added;
	scene->SetupBaseEffectsSingle();
	for (size_t i = 0; i < std::size(rows); i++)
		for (int k = 0; k <= 5; k++) {
			SCOPED_TRACE("row " + std::to_string(i) + " reference " + std::to_string(k));
			bool expected = false;
			for (int w : rows[i].written) expected |= w == k;
			if (expected)
				ExpectVector(refs[i][size_t(k)], "Ambient", 0.25f, 0.5f, 0.75f);
			else
				EXPECT_TRUE(Untouched(refs[i][size_t(k)], "Ambient"));
		}
}

TEST_F(EffectVars, DynamicLightVariablesOfTheRenderersLight) {
	CVertexBuffer* flagged = Effect(3);
	CVertexBuffer* other = Effect(-1);
	scene->SceneEffects[0] = flagged;
	scene->SceneEffects[1] = other;
	scene->ShadowMode = 0;
	scene->SetupBaseEffectsSingle();
	CLightRecord& light = renderer->Lights[1];
	const CLightRecord saved = light;
	light.position = {1.0f, 2.0f, 3.0f};
	light.color[0] = 0.5f, light.color[1] = 0.25f, light.color[2] = 1.0f;
	light.attenuation = 4.0f;
	light.range = 10.0f;
	scene->SetupDynamicLightEffectsSingle(1);
	light = saved;
	ExpectViewProj(flagged, "VIEWPROJ");
	ExpectVector(flagged, "MULTI", 0.5f, 10.0f, 0.25f); // whatever the shadow method
	ExpectVector(flagged, "Light", 1.0f, 2.0f, 3.0f);
	ExpectVector(flagged, "Color", 0.5f, 0.25f, 1.0f);
	ExpectVector(flagged, "Attenuation", 0.25f, 0.25f, 0.25f);
	ExpectVector(flagged, "Range", 10.0f, 7.0f, 0.33333333f);
	EXPECT_FALSE(Untouched(flagged, "REFLEC"));
	for (const char* name : {"Light", "Color", "Attenuation", "Range", "MULTI"}) EXPECT_TRUE(Untouched(other, name));
}

TEST_F(EffectVars, ShadowPassVariablesOnTheObjectsShadowEffectsByPassType) {
	const CVector light{7.0f, 8.0f, 9.0f};
	const struct {
		int type;
		const char* matrix; // null: none
	} rows[] = {{-1, "REF"}, {0, "REF1"}, {2, "REF3"}, {3, "REF4"}, {666, "REF"}, {4, nullptr}};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.type);
		CObject3D* w = Object();
		CObject3D* a = Object();
		CObject3D* m = Object();
		std::vector<CVertexBuffer*> casters, receivers;
		for (CObject3D* o : {w, a, m}) {
			o->SceneShadowPtr[0] = Effect(-1);
			o->SceneShadowPtr[1] = Effect(-1);
			casters.push_back(static_cast<CVertexBuffer*>(o->SceneShadowPtr[0]));
			receivers.push_back(static_cast<CVertexBuffer*>(o->SceneShadowPtr[1]));
		}
		CObject3D* bare = Object(); // no shadow effects: skipped
		scene->WorldObjects[0] = w;
		scene->WorldObjects[1] = bare;
		scene->AddedObjects[0] = a;
		scene->MaterialObjects[4095] = m;
		scene->nWorldObjects = 2;
		scene->nAddedObjects = 1;
		scene->SetupVBZsSingle(row.type, light);
		for (size_t i = 0; i < 3; i++) {
			ExpectViewProj(casters[i], "VIEWPROJ");
			ExpectVector(casters[i], "LIGHTPOS", 7.0f, 8.0f, 9.0f);
			ExpectVector(casters[i], "MULTI", 0.5f, 10.0f, 0.25f);
			ExpectVector(receivers[i], "LIGHTPOS", 7.0f, 8.0f, 9.0f);
			ExpectVector(receivers[i], "MULTI", 0.5f, 10.0f, 0.25f);
			for (const char* name : {"REF", "REF1", "REF2", "REF3", "REF4"}) {
				if (row.matrix && !strcmp(name, row.matrix))
					ExpectViewProj(receivers[i], name);
				else
					EXPECT_TRUE(Untouched(receivers[i], name)) << name;
			}
			EXPECT_TRUE(Untouched(receivers[i], "VIEWPROJ"));
		}
	}
}

TEST_F(EffectVars, SizeFalloffAndReferenceSettersReachTheSecondaryScenesOfAMainScene) {
	// a new scene has drawn no shadow map and names no size variable
	EXPECT_EQ(scene->ShadowMapSizeSingle, -1);
	EXPECT_EQ(scene->ShadowMapSizeMulti, -1);
	EXPECT_EQ(scene->SizeVariableName[0], 0);
	CVertexBuffer* mine = Effect(1);
	scene->SceneEffects[0] = mine;
	ZEB* second = Secondary();
	CVertexBuffer* theirs = Effect(1);
	second->SceneEffects[3] = theirs;
	scene->SetupBaseEffects(); // flags the effects of both scenes
	ASSERT_EQ(theirs->ReceivesSceneVariables, 1);

	const CVector falloff{0.1f, 0.2f, 0.3f};
	scene->SetupShadersFalloff(falloff);
	ExpectVector(mine, "FALLOFF", 0.1f, 0.2f, 0.3f);
	ExpectVector(theirs, "FALLOFF", 0.1f, 0.2f, 0.3f);

	// no name on the main scene: nothing anywhere, even where a secondary scene has one
	std::snprintf(second->SizeVariableName, sizeof second->SizeVariableName, "%s", "SMSIZE");
	second->ShadowMapSizeMulti = 256;
	scene->ShadowMapSizeMulti = 512;
	scene->SetupSecondarySceneSizeValue(0);
	EXPECT_TRUE(Untouched(mine, "SMSIZE"));
	EXPECT_TRUE(Untouched(theirs, "SMSIZE"));
	// a named size: (n, 1 / n, 0) from each scene's own size; no single-map size drawn yet: nothing
	std::snprintf(scene->SizeVariableName, sizeof scene->SizeVariableName, "%s", "SMSIZE");
	scene->SetupSecondarySceneSizeValue(-1);
	EXPECT_TRUE(Untouched(mine, "SMSIZE"));
	scene->SetupSecondarySceneSizeValue(2);
	ExpectVector(mine, "SMSIZE", 512.0f, 1.0f / 512.0f, 0.0f);
	ExpectVector(theirs, "SMSIZE", 256.0f, 1.0f / 256.0f, 0.0f);
	scene->SizeVariableName[0] = 0;

	// the reference setter of one scene
	scene->SetupShadersRefsSingle("REF2", CVector{1.0f, 1.0f, 2.0f});
	ExpectViewProj(mine, "REF2");
	ExpectVector(mine, "LIGHTPOS", 1.0f, 1.0f, 2.0f);
	EXPECT_TRUE(Untouched(theirs, "REF2"));

	// a secondary scene never passes a call on, even with a list of its own
	ZEB* third = NewScene();
	third->Renderer = renderer;
	others.push_back(third);
	CVertexBuffer* far = Effect(1);
	third->SceneEffects[0] = far;
	third->SetupBaseEffectsSingle();
	links.push_back(new SecondaryScene);
	links.back()->scene = third;
	second->SecondaryScenes.Add(links.back());
	second->SetupShadersFalloff(CVector{0.4f, 0.5f, 0.6f});
	ExpectVector(theirs, "FALLOFF", 0.4f, 0.5f, 0.6f);
	EXPECT_TRUE(Untouched(far, "FALLOFF"));
	// nor does the main scene once it is marked secondary
	scene->SecondaryFlag = 1;
	scene->SetupShadersFalloff(CVector{0.7f, 0.8f, 0.9f});
	ExpectVector(mine, "FALLOFF", 0.7f, 0.8f, 0.9f);
	ExpectVector(theirs, "FALLOFF", 0.4f, 0.5f, 0.6f);
}

TEST_F(EffectVars, VariableNameCheckFindsAnEffectInUseWithTheUpperCaseAmbient) {
	std::string upper = script_ambient;
	for (size_t at = upper.find("Ambient"); at != std::string::npos; at = upper.find("Ambient", at))
		upper.replace(at, 7, "AMBIENT");
	CVertexBuffer* good = Effect(1);
	CVertexBuffer* bad = Built(renderer, upper.c_str());
	Mark(bad);
	effects.push_back(bad);
	scene->SceneEffects[0] = good;
	scene->SceneEffects[1] = bad;
	std::snprintf(scene->SceneEffectNames[1], sizeof scene->SceneEffectNames[1], "%s", "upper case");
	EXPECT_EQ(scene->CheckIfVariableNameShadersAreOk(), nullptr); // nothing refers to them
	CObject3D* o = Object();
	o->SceneEffects[2] = bad;
	o->SceneEffects[6] = good;
	scene->MaterialObjects[0] = o;
	EXPECT_STREQ(scene->CheckIfVariableNameShadersAreOk(), "upper case");
	o->SceneEffects[2] = nullptr;
	EXPECT_EQ(scene->CheckIfVariableNameShadersAreOk(), nullptr);
}

} // namespace

namespace {

// A scene file load builds the effects of the shadow method in the render interface, unless the load
// is told not to (0x400); without a started video nothing is built.
TEST(SceneEffectLoad, LoadBuildsTheEffectsUnlessToldNot) {
	C3DAPIBASE* renderer = DrawRenderer();
	ASSERT_NE(renderer, nullptr) << "no GL context: run under xvfb-run";
	char path[] = "/tmp/scene_effect_load_XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	ScenePtr saved{NewScene()};
	ASSERT_TRUE(saved->Save(path, false, 0, false, 0));
	const SceneEffectRow* ambient = nullptr;
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (*row.text == script_ambient) ambient = &row;
	ASSERT_NE(ambient, nullptr);

	ScenePtr s{NewScene()};
	auto idle = std::make_unique<C3DAPIBASE>(); // never started
	s->Renderer = idle.get();
	s->Load(path, 0);
	EXPECT_EQ(s->Effects[ambient->slot], nullptr);
	s->Renderer = renderer;
	s->Load(path, 0x400);
	EXPECT_EQ(s->Effects[ambient->slot], nullptr);
	s->Load(path, 0);
	ASSERT_NE(s->Effects[ambient->slot], nullptr);
	EXPECT_NE(s->Effects[ambient->slot]->Flags & VB_PROGRAM, 0u);
	EXPECT_EQ(s->EffectCompileFailures, 0);
	s->shaders_kill();
	std::remove(path);
}

} // namespace

namespace {

// With the engine log on, the build writes one line per effect it builds, its log name, in build order:
// for shadow method 0 the gates always, unbuilt and all, each in table order.
TEST(SceneEffectLoad, TheLogNamesEachBuiltEffectInBuildOrder) {
	C3DAPIBASE* renderer = DrawRenderer();
	ASSERT_NE(renderer, nullptr) << "no GL context: run under xvfb-run";
	char folder[] = "/tmp/scene_effect_log_XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	char here[4096];
	ASSERT_NE(getcwd(here, sizeof here), nullptr);
	ASSERT_EQ(chdir(folder), 0);
	const unsigned char saved = LOGING;
	LOGING = 1;
	EngineLogFirst = true;
	ScenePtr s{NewScene()};
	s->Renderer = renderer;
	s->ShadowMode = 0;
	s->shaders_init();
	LOGING = saved;
	const int failures = s->EffectCompileFailures;
	s->shaders_kill();
	std::vector<std::string> lines;
	if (FILE* f = fopen("engine_log.txt", "r")) {
		char line[1024];
		while (fgets(line, sizeof line, f)) {
			std::string l(line);
			while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
			lines.push_back(l);
		}
		fclose(f);
	}
	std::remove("engine_log.txt");
	ASSERT_EQ(chdir(here), 0);
	rmdir(folder);
	ASSERT_EQ(failures, 0);
	std::vector<std::string> expected;
	for (SceneEffectGate gate : {GATE_ALWAYS, GATE_UNBUILT, GATE_ALL})
		for (const SceneEffectRow& row : SCENE_EFFECTS)
			if (row.gate == gate) expected.push_back(row.name);
	EXPECT_EQ(expected.size(), 40u);
	EXPECT_EQ(lines, expected);
}

} // namespace
