// The scene object's construction, its emptying of the tables without freeing (SetToNull), the clone records'
// reset and the destructor.
// Globals: reads ANGLE_FOURTY and DEF_SIZE_LIGHTMAP_INIT; writes SMALLF, SMALLF2, SMALLF3 (through the
// precision setter). Main thread only.
#include <new> // std::nothrow: the light-map block may be refused

#include "generators/Generator.h"
#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "physics/SphereTree.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"
#include "spatial/BSPLight.h"

// [SECTION] Construction

ZEB::ZEB() {
	// Every clone starts with its construction values; resetClones below sets the rest.
	for (ZEBClone& c : Clones) {
		c.matrix.Id();
		c.blend = 0;
		c.scriptOk = 1;
		c.ownSphere = 0;
		c.sphereCentre.Init(0.0f, 0.0f, 0.0f);
		c.sphereRadius = -1.0f;
		c.heightOffset = 1.5f;
		c.mode = 0;
		c.body = nullptr;
		c.palette = nullptr;
		c.drawOption = 1;
		c.scriptSelector = -1;
		c.hidden = 0;
		for (uint64_t& s : c.scripts) s = 0;
		c.bounds[0].Init(0.0f, 0.0f, 0.0f, 0.0f);
		c.bounds[1].Init(0.0f, 0.0f, 0.0f, 0.0f);
	}
	View.Id();
	SceneMatrix.Id();
	CloneMatrix.Id();
	for (CContextEffectParameters& h : Hooks) h.reset();
	for (CMatrix& m : ShadowMatrices) m.Id();

	// The drawing state.
	for (ZEBLightState& s : LightStates) {
		s.state = 0;
		s.enabled = 1;
	}
	nVisibleLights = 0;
	DynamicLight = -1;
	ClonePassDirection.Init(0.0f, 0.0f, 0.0f);
	ClonePassOffset.Init(0.0f, 0.0f, 0.0f);
	ShadowAngle[0] = ANGLE_FOURTY;
	ShadowAngle[1] = 1.0f;
	ShadowAngle[2] = -666.0f;
	for (ZEBLightPair& p : LightPairs) p = {-666, -666};
	for (ZEBLightPair& p : LightPairs2) p = {-1, -1};
	for (int32_t& v : ObjectLightInts) v = 1;
	TechniqueFlags[0] = TechniqueFlags[1] = 1;
	ViewLimits[0] = -1.0f;
	ViewLimits[1] = 10000.0f;
	ViewLimits[2] = 10000.0f;
	ViewLimits[3] = -1.0f;
	ShadowMode = 2;
	for (int i = 0; i < ZEB_REGISTRY; i++) {
		Registry[i] = nullptr;
		RegistryBackup[i] = nullptr;
	}
	std::memset(RenderStates, 0xFF, sizeof(RenderStates));
	BuiltEffects = 0;
	static const float shadowValues[12] = {0.05f, 0.01f, 0.03f, 0.015f, 8.0f, 1.0f,
	                                       5.0f,  5.0f,  3.0f,  2.0f,   1.0f, 10.0f};
	std::memcpy(ShadowValues, shadowValues, sizeof(ShadowValues));
	for (int32_t& v : ShadowInts) v = 1;
	const int32_t surfaces[5] = {-6, 50043, -6, 50043, 0};
	std::memcpy(ReflectionSurfaces, surfaces, sizeof(ReflectionSurfaces));
	CloneRotation.Init(0.0f, 0.0f, 0.0f);
	CloneOffset.Init(0.0f, 0.0f, 0.0f);
	for (float& f : Falloffs) f = 0.042f;

	Renderer = nullptr;
	SecondaryScenes.Free();
	Generator = nullptr;
	for (CGenerator*& g : Generators) g = nullptr;
	resetClones();

	// Every slot pair starts empty (its fields' own defaults), with no mirror and nothing pending.
	for (int i = 0; i < MAX_TEXTURES; i++) {
		TexturePixelMirrors[i] = BumpPixelMirrors[i] = nullptr;
		Textures[i] = InfoTexture();
		BumpMaps[i] = InfoTexture();
		TexturePending[i] = 0;
	}
	InitBackupTextures();

	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		AddedShown[i] = 1;
		WorldShown[i] = 1;
		AddedCloneOnly[i] = 0;
		WorldCloneOnly[i] = 0;
		WorldSwitch[i] = 1;
		PlantShadowBlocks[i] = nullptr;
		PlantShadowSides[i] = 0;
	}

	FirstColor.Init(0.35f, 0.35f, 0.8f);
	Ambient.Init(0.1f, 0.1f, 0.1f, 1.0f);
	ShadowColor = Ambient;
	SunColor.Init(1.0f, 1.0f, 0.9f);
	SunDirection.Init(1.2f, 1.0f, -1.3f);
	SunDirection.Normalise();

	Surface = 13;
	for (int32_t& f : FrameFlags) f = 15;
	Fog[0] = Fog[1] = Fog[2] = 0.0f;
	FogRange = 1023;
	LightReach = 12.0f;
	LightmapSize = DEF_SIZE_LIGHTMAP_INIT;
	SavedInts[0] = 27;
	SavedInts[1] = 35;
	UnreadSwitch = 1;
	ResetWorld = ResetAdded = ResetLights = ResetPlants = ResetTextures = 1;
	FreeInsideFiles = 1;
	FreePendingLists = 1;
	StepFloat = 1.0f;
	LoadInt1 = -512;
	LoadFloat0 = 500000.0f;
	LoadFloat1 = 10.0f;
	LoadInt2 = 1;
	SavedIndex[0] = SavedIndex[1] = -1;
	for (int32_t& c : LoadCounters) c = 0;
	LoadInt3 = -1;
	LightingSetup = -1;
	AddedSurface = 50038;
	BuildCounters[0] = 3;
	BuildCounters[1] = 5;
	BuildCounters[2] = 4;
	Mode = 1;
	LightmapScale = 1.0f;
	ShadowScale = 4.0f;
	BakeStep = 0;
	Reflections = 1;
	PlantShadowTextureBase = 1700;
	// The parameter switches at their defaults.
	FastLighting = 0;
	RandomShadow = 1;
	LightFix = 0;
	PrelitTextures = 0;
	FrameSwitchA = 1;
	PlantShadowMapSwitch = 1;
	KeepRawPixels = 0;
	AlphaOverrideOn = 0;
	DynamicBuffers = 1;
	PlantShadowMode = 0;
	FarShadows = 0;
	SunLit = 0;
	LoadBuffers = 1;
	DynamicLights = 1;
	ReflectionBytes[0] = 1;
	ReflectionBytes[1] = ReflectionBytes[2] = ReflectionBytes[3] = 0;
	MirrorIndex = -1;
	EnviroPrecalc = -1;
	CloneDrawing = 1;
	PassState = 0;
	Baking = 0;
	FrameWords[1] = 1;
	BumpOption = 1;
	PlantShadowOption = 2;
	RawDataLoaded = 1;
	for (int16_t& a : AlphaOverride) a = 100;
	TagsDisabled = 1;
	RadiusOverride = 1;
	SetLowPrecision();
	shaders_null();

	// A refused block stays null: its users treat null as no buffer, so construction cannot fail.
	LightmapBuffer = new (std::nothrow) unsigned char[LIGHTMAP_BUFFER_BYTES];

	SetToNull();
	CleanUpdates();
	init_shaders();
}

ZEB::~ZEB() {
	// A scene deleted without Clean still owns its meshes, skeletons and shadow trees. Its vertex buffers and
	// plants hold GL names, which may be gone by now: those wait for Clean, on the thread of the context.
	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		FreeSceneMesh(WorldObjects[i]);
		FreeSceneMesh(WorldCompanion[0][i]);
		FreeSceneMesh(WorldCompanion[1][i]);
		FreeSceneMesh(AddedObjects[i]);
		FreeSkeleton(i);
		for (unsigned char*& w : AddedWork[i]) {
			delete[] w;
			w = nullptr;
		}
		delete[] PlantShadowBlocks[i];
		PlantShadowBlocks[i] = nullptr;
	}
	for (CObject3D*& m : MaterialObjects) FreeSceneMesh(m);
	FreeLightTrees();
	EmptyShadowCasters();
	FreeInsideFileList();
	FreeTetra();
	FreePVS();
	FreeGenerators();
	delete[] foliageGrid;
	foliageGrid = nullptr;
	delete[] LightmapBuffer;
	LightmapBuffer = nullptr;
	for (unsigned char*& b : SavedBlocks) {
		delete[] b;
		b = nullptr;
	}
	// The scene owns its thumbnail (SetThumb), and no clean frees it.
	delete[] Thumb;
	Thumb = nullptr;
}

// [SECTION] Emptying without freeing

void ZEB::SetToNull() {
	SavedIndex[0] = SavedIndex[1] = -1;
	DrawSaved[0] = DrawSaved[1] = 0;
	NextLightmap = 0;
	for (int32_t& f : FrameFlags) f = 15;
	nWorldObjects = 0;
	nAddedObjects = 0;
	nClones = 0;
	for (int32_t& c : LoadCounters) c = 0;

	for (int i = 0; i < MAX_SCENE_EFFECTS; i++) {
		SceneEffectNames[i][0] = 0;
		SceneEffects[i] = nullptr;
	}
	for (CObject3D*& m : MaterialObjects) m = nullptr;

	if (ResetTextures == 1) {
		InfoTexture* tables[2] = {Textures, BumpMaps};
		unsigned char** mirrors[2] = {TexturePixelMirrors, BumpPixelMirrors};
		for (int k = 0; k < 2; k++)
			for (int i = 0; i < MAX_TEXTURES; i++) {
				InfoTexture& t = tables[k][i];
				mirrors[k][i] = nullptr;
				t.used = 0;
				t.reduced = t.pngData = t.jp2Data = nullptr;
				// Products no upload consumed would be lost by nulling alone.
				delete[] t.overglow;
				delete[] t.normalMap;
				t.overglow = t.normalMap = nullptr;
				t.spareFlag = 0;
				t.flags = 0;
				t.fullOnCard = 1;
				if (KeepRawPixels == 0) t.pixels = nullptr;
			}
	}

	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		if (ResetAdded == 1) {
			for (unsigned char*& w : AddedWork[i]) w = nullptr;
			AddedObjects[i] = nullptr;
			AddedVB[i] = nullptr;
			AddedStates[i] = 6;
		}
		if (ResetWorld == 1) {
			Trees[i] = nullptr;
			for (CNode*& n : NodeArrays[i]) n = nullptr;
			nNodes[i] = 0;
			WorldObjects[i] = nullptr;
			WorldCompanion[0][i] = nullptr;
			WorldCompanion[1][i] = nullptr;
			WorldVB[i] = nullptr;
			WorldDynamicVB[i] = nullptr;
			WorldEdgeVB[i] = nullptr;
			AddedEdgeVB[i] = nullptr;
		}
		ProjectedLightmapVB[i] = nullptr;
		if (ResetPlants == 1) {
			PlantShadowVB[i] = nullptr;
			PlantShadowBlocks[i] = nullptr;
		}
	}
	if (ResetWorld == 1) NodeRowsEnd = 0;
	FreeLightTrees();
}

// [SECTION] Clone records

void ZEB::resetClones() {
	nClones = 0;
	for (ZEBClone& c : Clones) {
		c.position.Init(0.0f, 0.0f, 0.0f);
		c.located.Init(0.0f, 0.0f, 0.0f);
		c.rotation.Init(0.0f, 0.0f, 0.0f);
		c.scale.Init(1.0f, 1.0f, 1.0f);
		c.sphereCentre.Init(0.0f, 0.0f, 0.0f);
		c.sphereRadius = -1.0f;
		c.heightOffset = 1.5f;
		c.blend = 0;
		c.ownPose = 0;
		c.source = -1;
		c.sourceKind = 0;
		c.shadow = 1;
		c.drawOption = 1;
		c.mode = 0;
		c.hidden = 0;
		c.scriptSelector = -1;
		if (c.body) {
			// The body's collision trees and partition; the mesh it collides with is not its own.
			c.body->ReleaseShapes();
			delete c.body;
			c.body = nullptr;
		}
		c.ownSphere = 0;
		c.keyFrom = c.keyTo = c.key2From = c.key2To = 0;
		c.weight = c.weight2 = 0.0f;
		c.keyFraction = 0.0f;
		for (uint64_t& s : c.scripts) s = 0;
		c.bounds[0].Init(0.0f, 0.0f, 0.0f, 0.0f);
		c.bounds[1].Init(0.0f, 0.0f, 0.0f, 0.0f);
		delete[] c.palette;
		c.palette = nullptr;
	}
}

// [SECTION] Shared helpers of the clean-up family

void ZEB::FreeLightTrees() {
	FreeShadowTree(SunTree);
	for (CBSPLight*& t : LightTrees) FreeShadowTree(t);
}

void ZEB::FreeGenerators() {
	FreeMeshGenerator(Generator);
	for (CGenerator*& g : Generators) FreeMeshGenerator(g);
}
