// ZEB: the scene. One object holds everything a loaded scene consists of, in fixed-capacity tables, with the
// settings and the per-frame state of the scene's own drawing passes. The program has one, the global Scene;
// every other subsystem takes a ZEB*.
//
// - The object is tens of megabytes: it lives in static storage (or zero-filled heap storage in tests), never
//   on the stack, and is never copied.
// - Tables are parallel arrays indexed by world-object or added-object number; counts bound every walk, and
//   entries above a count are null or hold their reset values.
// - Pointers are owning unless a comment says otherwise. Meshes are freed with DeleteMesh, vertex buffers
//   with Release then delete; a buffer that two entries share is released once.
// - Main thread only, except the light-map and texture workers of a load, which each write their own entries.
#pragma once

#include <cstdint>

#include "base/Color.h"
#include "base/List.h"
#include "base/Matrix.h"
#include "base/Vector.h"
#include "render/3DAPIBase.h" // CLightRecord: a secondary scene keeps its lights in the renderer's layout
#include "render/ContextEffectParameters.h"
#include "scene/FrameTechnique.h"
#include "scene/Lighting.h"
#include "scene/Links.h"
#include "scene/SecondaryScene.h"
#include "scene/Shadows.h"
#include "scene/Skeleton.h"
#include "scene/Textures.h"
#include "scene/ZEBFile.h"
#include "scene/ZEBPasses.h"

class C3DAPIBASE;
class CBSPLight;
class CObject3D;
struct CFace;
class CPhysic;
class CPhysicObject;
class CVertexBuffer;
struct Fonction;
struct CGenerator;
struct CTriangles;
class CVegetal;
struct CVegetalRecord;
struct ShadowVolumeVariant;
struct ShadowVolumeDraw;

constexpr int MAX_WORLD_OBJECTS = 8192; // also the capacity of every per-added-object table
constexpr int MAX_CLONES = 16384;
constexpr int MAX_MATERIAL_OBJECTS = 4096;
constexpr int MAX_LIGHT_TREES = 256;
constexpr int MAX_LIGHTMAP_WORKERS = 32;
constexpr int MAX_SCENE_EFFECTS = 64;
constexpr int ZEB_EFFECTS = 169; // the scene's built-in effects
constexpr int ZEB_REGISTRY = 128;
constexpr int ZEB_FALLOFFS = 1024;
constexpr int LIGHTMAP_BUFFER_BYTES = 262144;

// One placed repetition of a scene object. The clone drawing passes read it every frame; resetClones frees
// what it owns and returns it to the free state.
struct ZEBClone {
	CVector position;
	CVector rotation; // degrees about x, y, z
	CVector scale;
	CVector located;              // where the home world object was last looked up
	unsigned char relocate = 0;   // look the home world object up again at the next draw
	unsigned char scriptOk = 0;   // result of the frame script; 0 skips the clone for the frame
	int16_t source = 0;           // object repeated; negative: the record is free
	unsigned char sourceKind = 0; // 0 skinned world object, 1 morphing world object, 2 added, 3 morphing added
	unsigned char shadow = 0;
	int16_t keyFrom = 0, keyTo = 0;
	float weight = 0.0f;
	int16_t key2From = 0, key2To = 0;
	float weight2 = 0.0f;
	float keyFraction = 0.0f;
	unsigned char blend = 0;   // pose from two animations
	unsigned char ownPose = 0; // kind 0: the clone's palette is copied into the tree before drawing
	int32_t scriptSelector = 0;
	uint64_t scripts[5] = {};
	CMatrix matrix;
	CMatrix* palette = nullptr; // new[]
	int16_t home = 0;           // world object the clone stands in
	unsigned char visible = 0, shadowVisible = 0;
	unsigned char drawOption = 0;
	unsigned char passByte = 0;
	unsigned char hidden = 0;
	int32_t mode = 0; // placement and culling mode
	CVector4 bounds[2];
	int32_t ownSphere = 0;
	float sphereRadius = 0.0f;
	CVector sphereCentre;
	float heightOffset = 0.0f;     // subtracted from the height in the water test
	CPhysicObject* body = nullptr; // the clone's own physics body
};

// One light's entry of the frame caches.
struct ZEBLightState {
	int32_t state = 0;
	int32_t values[6] = {};
	int32_t enabled = 0;
};

struct ZEBLightPair {
	int32_t a = 0, b = 0;
};

// One bone of the segment table, in the skeleton's palette space.
struct ZEBSegment {
	CVector start, end;
	int16_t node = 0;
	int16_t child = -1; // -1: an end record
	float value = 0.0f; // the node's child count, 1 for an end record
};
constexpr int MAX_SEGMENTS = 256;
constexpr int MAX_NEIGHBOURS = 64;
constexpr int ADDED_LIGHTS = 15;

// The world objects that touch or hold one world object, in the order found.
struct ZEBNeighbours {
	int16_t list[MAX_NEIGHBOURS] = {};
	int8_t count = 0;
};
constexpr int MAX_TREE_NODES = 256; // per world object's node array

class ZEB {
public:
	// [SECTION] Members, in their groups
	CVector Eye, Target; // camera
	int32_t Surface = 0; // render-target surface the scene draws into
	unsigned char ReflectionPlaneFlag = 0;
	unsigned char LightSearchMarks[MAX_WORLD_OBJECTS] = {};
	int32_t FrameFlags[4] = {};           // bit 0 read by the frame set-up
	unsigned char* LoaderBlock = nullptr; // new[], made by the loader
	float Fog[3] = {};
	int32_t FogRange = 0;
	int32_t SkipTextures = 0; // the loader reads and drops the texture and bump-map records
	CRGBA FirstColor, Ambient, ShadowColor, SunColor;
	CVector SunDirection;
	int32_t LoaderLightWords[4] = {};
	float LightReach = 0.0f;
	C3DAPIBASE* Renderer = nullptr; // not owned; stored by the application before it configures the scene
	int32_t LightmapSize = 0;       // texels on a tile side
	int32_t PassState = 0;          // 1 while a pass draws lit geometry
	unsigned char Baking = 0;       // light-map baking flag
	int32_t SavedInts[2] = {};
	unsigned char UnreadSwitch = 0;
	CList<ShadowCaster*> ShadowCasters;
	CList<SecondaryScene*> SecondaryScenes; // the scenes are not owned
	CGenerator* Generator = nullptr;
	CGenerator* Generators[MAX_LIGHTMAP_WORKERS] = {};
	ZEBHeader Header;
	// [SECTION] Scene-file state (ZEB_header.cpp, ZEB_load.cpp, ZEB_save.cpp, ZEB_sections.cpp). Members the file
	// carries that the groups above do not hold already; what they already hold keeps its place there:
	// Header, Text (info text), Thumb, SavedBlocks (the custom texts, new[]), SavedWords (the custom ints),
	// WorldSwitch (the object-flags block), LoadInt0, LoadInt1, LoadFloat0 (the optional settings values),
	// SavedInts (the last two settings ints), FrameFlags (the visibility masks), Ambient, ShadowColor (the second
	// ambient), SunColor, LoaderLightWords (four stored floats, kept as their bits), SunDirection, nLights,
	// Falloffs, KeepLights, HeaderOption (the header's pass-through byte), OverglowTextures, ShadowMode,
	// PlantShadowMode, Precision, TagsDisabled, HorizonMaps (the bump unit mode), SecondaryFlag, AddedStates
	// (the added-object mode table), PassState (the draw state).
	ZEBLink links[MAX_LINKS];
	int32_t linkCount = 0;
	int32_t settingsValue0 = -1, settingsValue1 = -1, settingsValue2 = 0, settingsValue3 = 0;
	int32_t lightingMode = 0; // 1: the stepwise lighting runs its per-light and per-object steps
	int32_t optionalValue2 = 0;
	int32_t presetByteSource = 0;
	int32_t presetValues[4] = {};
	unsigned char presetBytes[4] = {};
	int32_t currentPreset = 0;
	int32_t settingsFormatFlag = 1; // the settings version a save writes is 3 + this
	int32_t lightShadowMapClass[ZEB_FALLOFFS] = {};
	CLightRecord localLights[ZEB_FALLOFFS]; // a secondary scene's lights, in the renderer's layout
	int32_t vertexBufferShadowMode = 0, dynamicShadowMode = 0;
	int32_t shadowModeOverride = -1, dynamicShadowModeOverride = -1;
	int32_t tessellatedPrecalc = 0;
	int32_t bumpUnitModeLow = 0;
	unsigned char textureLoadState[3584] = {};
	CMatrix drawCacheMatrix;
	CVector drawCacheVectorA, drawCacheVectorB;
	unsigned char drawFlags[MAX_CLONES] = {};
	unsigned char dynamicLightMask[MAX_CLONES] = {};
	unsigned char auxObjectFlags[MAX_WORLD_OBJECTS] = {};
	int32_t auxObjectRecords[2048][4][5] = {};
	CRGBA lightMapBaseColor;
	unsigned char dynamicLightingSwitch = 0;
	int32_t dynamicLightingMode = 2;
	ZEBProgressCallback progressCallback = nullptr;         // null: no report
	ZEBSaveProgressCallback saveProgressCallback = nullptr; // null: no report
	const char* LoadFailure = nullptr; // why the last load was refused; null after a load that succeeded
	// 1 after a save that left out something the file cannot hold (a skeleton past the chunk's limits); the
	// file is written all the same. Cleared at the start of every save.
	int SaveError = 0;
	// The rename-over-target save: false when a write, the close or the rename failed, the old file kept.
	bool Save(const char* path, bool saveLighting, int textureMode, bool compressLightmaps, int flags);
	// The low byte is the precalc flag; 0 with LoadFailure set when the file was refused.
	unsigned Load(const char* path);
	unsigned Load(const char* path, unsigned flags);
	// false when a write fails
	static bool SaveHeader(void* header, FILE* file);
	// false, the header partly filled, when the input ends first
	static bool ReadHeader(void* header, FILE* file);
	// Fills Header from the scene and the save flags, as a save does before it opens the file.
	void FillHeader(bool saveLighting, int textureMode, bool compressLightmaps, int flags);
	unsigned defaultLoadFlags = 0;
	// [SECTION] Decoded slots on the card, trimming, the raw-data file and reloads (TexturePool.cpp,
	// ZEB_uploads.cpp, ZEB_realtime.cpp). Operations that need a pixel copy skip a slot whose copy was released.
	// After the texture pool: uploads the used slots from first on, then drops the copies not kept.
	void UploadTextureSlots(int first, unsigned loadFlags, bool keepCopies);
	void UploadBumpSlots(unsigned loadFlags, bool keepCopies);
	// New 512 x 512 copies (new[]); null on a bad size.
	unsigned char* StrechRGBATo512(char* rgba, int width, int height);
	unsigned char* StrechGrayTo512(char* grey, int width, int height);
	// The glow variant of slot from a picture: its glow copy as slot + 2048, else a duplicate of slot.
	void MakeGlowVariant(int slot, unsigned char* rgba, int width, int height);
	void FreeRessourcesTextureSingleForRealtime(int slot);
	void FreeRessourcesForRealtime();
	void FreeRessourcesForRealtimeNoPeek();
	void FreeRessourcesForRealtimeExceptRawTexture();
	// 0 writes the copies to DumpName and frees them, else reads them back: -1 when the name is empty, the file
	// cannot be written or read whole, or a record names another slot; 0 otherwise (also when KeepRawPixels is 0).
	int RawData(int direction);
	void SetTextureTo(int slot, int mode);
	void SetBumpTo(int slot, int mode);
	void ShiftTexture(bool on);
	void UpdateTextureFromRaw(int slot);
	void ReloadTextureAndBumpMap(int slot);
	void ReloadTextures();
	void ReloadTexturesSnd();
	void ReloadBumpMaps();
	void ShadowMapsVegetalsReload();
	// The pending light-map pages of the world objects into new atlas pages.
	void UploadLightmapWorldObjects();
	bool UsesLightmaps() const;
	enum { REALTIME_ALL, REALTIME_NO_PEEK, REALTIME_EXCEPT_RAW };
	void FreeTexturesForRealtime(int mode);
	InfoTexture Textures[MAX_TEXTURES];
	InfoTexture BumpMaps[MAX_TEXTURES];
	unsigned char* TexturePixelMirrors[MAX_TEXTURES] = {}; // not owned: a slot's pixels after its upload
	unsigned char* BumpPixelMirrors[MAX_TEXTURES] = {};
	// counts
	int32_t nLights = 0;
	unsigned char VBFlag = 0;
	int32_t nWorldObjects = 0;
	int32_t nAddedObjects = 0;
	unsigned char CloneDrawing = 0;
	int32_t BumpOption = 0;        // 0: no bump-map textures are made
	int32_t PlantShadowOption = 0; // nothing reads it
	// auto-save
	const char* AutoSaveName = nullptr; // not owned: the caller keeps the text alive
	bool AutoSaveA = false;
	int32_t AutoSaveB = 0;
	bool AutoSaveC = false;
	int32_t AutoSaveD = 0;
	CObject3D* MaterialObjects[MAX_MATERIAL_OBJECTS] = {};
	// object flag tables
	unsigned char AddedShown[MAX_WORLD_OBJECTS] = {};
	unsigned char WorldShown[MAX_WORLD_OBJECTS] = {};
	unsigned char AddedCloneOnly[MAX_WORLD_OBJECTS] = {};
	unsigned char WorldCloneOnly[MAX_WORLD_OBJECTS] = {};
	// animation
	anim_class* Anim = nullptr; // owned by the animation code
	unsigned char AnimLoaded = 0;
	// 1: animations read from a file go to the shared container and are dropped; the scene keeps its own.
	int32_t KeepAnimation = 0;
	// The extra-data block of the last file read (malloc), or null; nothing reads it, Clean releases it.
	unsigned char* ExtraData = nullptr;
	uint32_t ExtraDataSize = 0;
	CList<ZEBFile> InsideFiles;
	ZEBClone Clones[MAX_CLONES];
	// scene effect table
	CVertexBuffer* SceneEffects[MAX_SCENE_EFFECTS] = {};
	char SceneEffectNames[MAX_SCENE_EFFECTS][128] = {};
	int32_t SceneEffectInts[MAX_SCENE_EFFECTS] = {};
	int32_t nSceneEffects = 0;
	int32_t SceneEffectInt = 0;
	unsigned char SceneEffectFlag = 0;
	// 1: not baked, no dynamic buffer; 0: baked, keeps a pending light-map list, may get a dynamic buffer
	unsigned char WorldSwitch[MAX_WORLD_OBJECTS] = {};
	CObject3D* WorldObjects[MAX_WORLD_OBJECTS] = {};
	CObject3D* WorldCompanion[2][MAX_WORLD_OBJECTS] = {};
	CObject3D* AddedObjects[MAX_WORLD_OBJECTS] = {};
	CVertexBuffer* AddedEdgeVB[MAX_WORLD_OBJECTS] = {};    // may be shared by several added objects
	CVertexBuffer* WorldVB[MAX_WORLD_OBJECTS] = {};        // main buffers
	CVertexBuffer* WorldDynamicVB[MAX_WORLD_OBJECTS] = {}; // per-frame lit buffers
	CVertexBuffer* WorldEdgeVB[MAX_WORLD_OBJECTS] = {};    // may be the main buffer itself
	CVertexBuffer* AddedVB[MAX_WORLD_OBJECTS] = {};        // may be shared by several added objects
	// shadow-map tables, one row per plant or per world object
	CVertexBuffer* PlantShadowVB[MAX_WORLD_OBJECTS] = {};
	CVertexBuffer* ProjectedLightmapVB[MAX_WORLD_OBJECTS] = {};
	unsigned char* PlantShadowBlocks[MAX_WORLD_OBJECTS] = {}; // new[]
	int16_t PlantShadowSides[MAX_WORLD_OBJECTS] = {};
	// reset switches: which table families the resets touch; nothing changes them
	int32_t ResetWorld = 0, ResetAdded = 0, ResetLights = 0, ResetPlants = 0, ResetTextures = 0;
	int32_t PlantShadowMode = 0;  // 0, 666 or 1332
	int32_t FreeInsideFiles = 0;  // the resets may free the inside files
	int32_t FreePendingLists = 0; // the resets may free the pending light-map lists
	int32_t Precision = 0;        // 0 normal, 1 high
	unsigned char AddedStates[MAX_WORLD_OBJECTS] = {};
	int32_t StepState = 0;
	float StepFloat = 0.0f;
	CMatrix View; // camera view times the scene matrix
	// light shadow trees
	CBSPLight* SunTree = nullptr;
	CBSPLight* LightTrees[MAX_LIGHT_TREES] = {};
	CBSPLight* WorkerLightTrees[MAX_LIGHTMAP_WORKERS][MAX_LIGHT_TREES] = {};
	CBSPLight* WorkerSunTrees[MAX_LIGHTMAP_WORKERS] = {};
	// BSP build lists
	CList<ZEBBuildEdge> BuildEdges;
	CList<ZEBBuildPortion> BuildPortions;
	int32_t BuildCounters[3] = {};
	unsigned char* LightmapBuffer = nullptr; // scratch of the light-map scaling; null when it could not be had
	// load state words
	int32_t LoadInt0 = 0;
	int32_t LoadInt1 = 0;
	float LoadFloat0 = 0.0f;
	float LoadFloat1 = 0.0f;
	int32_t LoadInt2 = 0;
	int32_t LoadWords[3] = {};
	int32_t SavedIndex[2] = {}; // stored in the scene file
	int32_t LoadCounters[4] = {};
	int32_t LoadInt3 = 0;
	int32_t LightingSetup = 0; // 1 once the scene started the video
	int32_t HorizonMaps = 0;
	int32_t AddedSurface = 0;                            // read by the added-object drawing
	unsigned char* AddedWork[MAX_WORLD_OBJECTS][4] = {}; // new[]
	int32_t nVegetals = 0;                               // plant count; the plant tables join with the plant code
	int32_t Mode = 0; // 0: no dynamic buffers and no companion copies for world objects
	// mirror values
	int64_t MirrorWords[2] = {};
	float MirrorFloat = 0.0f;
	int32_t SavedWords[16] = {};
	CMatrix SceneMatrix;
	CVertexBuffer* Effects[ZEB_EFFECTS] = {}; // the scene's built-in effects
	int32_t BumpUnitMode = 0;                 // 0: the "Bump" samplers on texture unit 5, else on 14
	int32_t EffectCompileFailures = 0;        // built-in effects whose text did not compile
	// Shadow-map sizes in texels, copied from the render interface by the shadow passes; -1 before the first.
	int32_t ShadowMapSizeSingle = -1, ShadowMapSizeMulti = -1;
	char SizeVariableName[128] = {}; // the effect variable the size setter writes; empty: none
	// light-map and shadow settings
	float LightmapScale = 0.0f;
	float ShadowScale = 0.0f;
	int32_t LightmapSaved[2] = {};
	unsigned char* VisibilityMatrix = nullptr; // new[], nVisibility x nVisibility bytes
	int* foliageGrid = nullptr;        // new[], 128 x 128 cells (700 dense, 0 open); made once by RandomShadows
	unsigned char lightMapShadows = 0; // 1: the light-map bake tests the shadow trees (tests only)
	int32_t BakeStep = 0;              // 0 skips a baking step, 1 applies it to water only, else to everything
	int32_t Reflections = 0;           // the loader builds reflection buffers
	int32_t FastLighting = 0;
	int32_t RandomShadow = 0;
	int32_t LightFix = 0;
	int32_t PrelitTextures = 0;
	int32_t PlantShadowTextureBase = 0;
	int32_t FrameSwitchA = 0;
	int32_t PlantShadowMapSwitch = 0;
	int32_t KeepRawPixels = 0;
	int32_t AlphaOverrideOn = 0;
	char DumpName[1024] = {};
	int32_t RawDataLoaded = 0; // 1 while the pixel copies are in memory
	int16_t AlphaOverride[MAX_TEXTURES] = {};
	// effect parameter hooks
	int32_t DynamicBuffers = 0;
	CContextEffectParameters Hooks[7];
	void (*PlantShadowCallback)(ZEB*) = nullptr;
	int32_t InverseCulling = 0;
	int32_t MirrorIndex = 0;
	char Text[4096] = {};
	unsigned char* SavedBlocks[4] = {}; // new[]
	int32_t EnviroPrecalc = 0;
	int32_t SunLit = 0;
	int32_t AppendMode = 0;
	char* Thumb = nullptr; // new[]
	int32_t ThumbSize = 0;
	int32_t FarShadows = 0;
	int32_t HeaderOption = 0;
	int32_t LoadBuffers = 0; // a load ends by building the drawing buffers
	// drawing state
	float ViewLimits[4] = {}; // the second is the far distance of the occlusion tests
	int32_t DrawSaved[2] = {};
	int32_t NextLightmap = 0;
	unsigned char ReflectionBytes[4] = {}; // the second and third are the two reflection switches
	int32_t DynamicLights = 0;
	int32_t ReflectionSurfaces[5] = {};
	CVector CloneRotation, CloneOffset; // common to every clone; degrees and units
	CMatrix CloneMatrix;
	int32_t SecondaryFlag = 0;
	int32_t nClones = 0;
	int32_t ShadowMode = 0;
	CMatrix ShadowMatrices[4];
	float ShadowValues[12] = {};
	int32_t ShadowInts[8] = {};
	int32_t BuiltEffects = 0;
	CVertexBuffer** Registry[ZEB_REGISTRY] = {};      // by effect id, the address of the slot that holds it
	CVertexBuffer* RegistryBackup[ZEB_REGISTRY] = {}; // not owned
	unsigned char RenderStates[512] = {};
	float Falloffs[ZEB_FALLOFFS] = {};
	float Falloffs2[ZEB_FALLOFFS] = {};
	int32_t TextureUpdates[MAX_TEXTURES][2] = {};
	int32_t TexturePending[MAX_TEXTURES] = {};
	int32_t OverglowTextures = 0;
	int32_t FrameWords[4] = {}; // the second is the own-drawing flag
	unsigned char RadiusOverride = 0;
	// light caches
	ZEBLightPair LightPairs[4096];
	ZEBLightPair LightPairs2[4096];
	int32_t ObjectLightInts[MAX_WORLD_OBJECTS] = {};
	ZEBLightState LightStates[1024];
	CObject3D* Tetra[4] = {};             // the polar mapping's tetrahedra
	CVertexBuffer* TetraBuffers[4] = {};  // one buffer per tetrahedron face, made from Tetra
	CVertexBuffer* TetraEffect = nullptr; // draws the buffers; set once the tetrahedron is built
	float ShadowAngle[3] = {};
	CVector ClonePassDirection, ClonePassOffset;
	// visible lights, nearest first
	int32_t nVisibleLights = 0;
	int32_t VisibleLights[1024] = {};
	int32_t DynamicLight = 0;
	int32_t KeepLights = 0;                   // set by the loader: the next reset keeps the renderer's lights once
	int32_t TextureStatus[MAX_TEXTURES] = {}; // keyword flags, for one load
	int32_t BumpStatus[MAX_TEXTURES] = {};
	int32_t TagsDisabled = 0;
	// technique lists of the frame techniques
	CList<CObject3D*> TechniqueLists[32][4];
	CList<CObject3D*> TechniqueExtra[3];
	unsigned char TechniqueFlags[2] = {};
	CVector4 BallShadows[16];
	int32_t nBallShadows = 0;
	// skeletons: the tree of each world object and the free nodes of its node array (owned)
	CTree* Trees[MAX_WORLD_OBJECTS] = {};
	CNode* NodeArrays[MAX_WORLD_OBJECTS][MAX_TREE_NODES] = {};
	int16_t nNodes[MAX_WORLD_OBJECTS] = {};
	// Rows at or past it got no node set since every row was last freed: the resets skip their node arrays
	// (a row with a count is freed wherever it is).
	int32_t NodeRowsEnd = 0;
	// bone segments and picking
	ZEBSegment Segments[MAX_SEGMENTS];
	int32_t nSegments = 0;
	CVector FaceHitPoint;              // of the last segment and triangle hit
	CVector SegmentFoot;               // of the last point projected on a segment
	unsigned char LeafEnds = 0;        // leaf children get an end record
	unsigned char BasePaletteFlag = 1; // the segment builder takes the stored base palette
	float NodePickSize = 0.3f;
	int32_t PickViewport[2] = {-1, -1}; // used while the width is above 0
	// links and spatial queries (the link table itself is with the file's members above)
	ZEBNeighbours Neighbours[MAX_WORLD_OBJECTS];
	int32_t LinkPath[8] = {};
	int32_t nVisibility = 0;       // side of VisibilityMatrix
	float WorldScreenMargin = 1.0f; // screen limits of OcclusionWO with code 666
	// the sun-lit grid: cell (ix, iy, iz) at ix + nx (iy + ny iz); bit 0 sun, bits 1 to 3 the home object's lights
	unsigned char* SunGrid = nullptr; // malloc; null without a grid
	int32_t SunGridN[3] = {-1, -1, -1};
	float SunGridScale[3] = {};
	CVector SunGridMin, SunGridMax;
	// added-object light lists, filled by the lighting code
	int16_t AddedLights[MAX_WORLD_OBJECTS][ADDED_LIGHTS] = {};
	int16_t AddedLightKeys[MAX_WORLD_OBJECTS][ADDED_LIGHTS] = {};
	int8_t nAddedLights[MAX_WORLD_OBJECTS] = {};
	// Per plant record its size (no shadow image when not positive); the sun queries read the records' first
	// plant objects, their shadow images PlantShadowBlocks, PlantShadowSides wide.
	float VegetalSizes[MAX_WORLD_OBJECTS] = {};
	// [SECTION] Scene lighting state (ZEB_lighting.cpp, ZEB_lightqueries.cpp). LightReach is the scene's light
	// range, Generator the builders' accumulator, LightTrees and SunTree the shadow trees, PlantShadowMode the
	// plants' shadow mode, and AddedLights, AddedLightKeys and nAddedLights the slot pass's scratch (world
	// objects first, then added objects).
	int32_t lightSearchDepth = 0;  // deepest link level of the TabLight search
	int32_t dayLightPlantMode = 0; // 1: no plants among the sun's casters
	unsigned char lightTaken[ZEB_FALLOFFS] = {};
	CList<ZEBLightCandidate> lightCandidates;
	CList<ZEBPortionEdge> portionEdges;
	ZEBPlantRecord vegetals[MAX_WORLD_OBJECTS]; // nVegetals of them
	// The stored record each loaded plant was built from (new, one per pair the loader made; the reset frees them).
	CVegetalRecord* vegetalRecords[MAX_WORLD_OBJECTS] = {};
	// Frees every pair the loader made (its record, parameters and two plant objects; a clone only forgets what it
	// shares) and sets nVegetals to 0 (ZEB_plants.cpp).
	void FreeVegetals();
	int32_t plantDynamicShadows = 0;          // 1 while the plants' shadow callback is installed
	CContextEffectParameters plantShadowParameters;

	// [SECTION] Drawing passes: light selection, draw callbacks and material parts, secondary scenes
	// (ZEB_lightselect.cpp, ZEB_drawcallbacks.cpp, ZEB_secondary.cpp). scene/ZEBPasses.h names the members of
	// other groups that the passes read. Main thread only, inside the drawing of a frame.
	ZEBVisibleLight visibleLights[MAX_LIGHTS]; // beside VisibleLights, nearest first
	int32_t textureTranslate = 0;              // offset of the world's group texture numbers
	int32_t shadowMapQuality = 0;              // 0..2: which surfaces hold the shadow maps
	int32_t drawingDynamicLights = 0;          // 1 while the dynamic lights are drawn (2 by the map techniques)
	int32_t probeSurface = 0;                  // render-target code of a diagnostic surface; 0 none
	// 1: the one-map surface must be cleared before its next render; a new surface holds nothing known
	int32_t shadowMapDirty = 1;
	// the same for the four maps of the main passes; the techniques set them every frame
	int32_t mainShadowMapDirtyFourty[4] = {1, 1, 1, 1};
	wolightList lightLists[3]; // one per light slot, built and emptied within a frame
	refl reflections[MAX_REFLECTIONS];
	int32_t nbReflections = 0;
	CVector viewPyramid[5]; // the eye, then the four far corners of the view

	// Sorts values[first..last] in place, greatest key first; nothing when first is not below last.
	static void QuickSort(sort_value* values, int first, int last);
	// The render lights that can touch the view, nearest the eye first.
	void CalcVisibleLights();
	// The three lights of an object at position: those of world object worldObjectIndex of owner (ordered by
	// distance), else the object's own, else the day light; empty slots filled from the visible lights in range.
	// -1 marks a slot nothing fills.
	void LightSort(CObject3D* object, CVector position, int worldObjectIndex, int* first, int* second, int* third,
	               ZEB* owner);
	// The nearest and the second nearest of the three lights of the world object holding added object added (its
	// own lights when it stands in none); -1 for an added object that does not exist.
	int GetLightAdded(int added, CVector position);
	int GetLightAddedSnd(int added, CVector position);
	// Whether added object added is lit by light in that light's shadow tree: false for a negative light or a
	// missing object, true for a light without a tree.
	bool TrivialTestAddedLightWO(int added, int light);
	// Numbers the groups of a grouped buffer by material object: list = [-1, the texture of each group that has
	// one...]; returns the entries written (1 for a null or ungrouped buffer). list holds one entry per group
	// plus one.
	int GetMaterialRelatives(CVertexBuffer* buffer, int* list);
	// Every group back to part -1, the group cursor null.
	void Resetnfo(CVertexBuffer* buffer);
	// The material object of texture, or object itself when there is none.
	CObject3D* GetMaterialObject(CObject3D* object, int texture);
	// Appends a node for record (not owned).
	void registerSecondaryScene(SecondaryScene* record);
	// Removes the first node of record, if any; the record is not freed.
	void deleteSecondaryScene(SecondaryScene* record);
	// The frame's surface (13 the screen, 50038 + i surface i) as the target again, with its viewport and
	// projection.
	void BackToDrawingSurface(int surface);

	// [SECTION] Added-object drawing (ZEB_addeddraw.cpp, ZEB_addedpasses.cpp). The trailing ZEB* of a pass is the
	// frame's main scene: its world objects, light choice, pass switches, day light and ambient apply.
	int32_t lodAddedObject = -1;  // the added object drawn with its low-detail buffer
	int32_t envmapPass = 0;       // environment-mapped bump shading: 0 ambient, 1 light (shadowed slot), 2 light
	unsigned char addedDayLit = 0; // frame flag: some added object is drawn without the day light
	int32_t dayLightOn = 0;       // 1 while the techniques draw with the day light
	int32_t lightPass = 0;        // < 0 every light, 0 ambient only, 1..3 that light slot alone
	int32_t useLightSlots = 0;    // lightPass >= 0: take the slots as they stand instead of sorting the lights
	int32_t currentClone = -1;    // the clone being drawn, whose parameter vectors replace the object's
	CVector4 cloneVSParams, clonePSParams;
	unsigned char drawingClones = 0; // set by the clone passes
	int32_t cloneLightMode = 0;      // the dynamic light of the clone passes: 0 point, 1 spot, 2 projected spot
	float lodDistance = -1.0f;       // beyond it the low-detail buffers are drawn; negative: never
	int32_t environmentTexture = -1; // the precalculated view that EnviroPrecalc must name to be used as is

	// Draws added object added in the current pass, by day light or by its point lights.
	void DrawAddedNormal(int added, ZEB* owner);
	// The object part by part with its lights: ambient and point lights by lightPass. The two ints after
	// excludedLight are not read; environmentAllowed >= 0 lets an environment-mapped object refresh its view;
	// a non-null environmentMatrix leaves out the plain parts.
	void DrawAdded(int added, CVector position, CMatrix world, CMatrix reflection, int excludedLight, int, int,
	               int environmentAllowed, CMatrix* environmentMatrix, ZEB* owner);
	void DrawAdded(int added, CVector position, CMatrix world, CMatrix reflection, int excludedLight, int a, int b,
	               int environmentAllowed, ZEB* owner) {
		DrawAdded(added, position, world, reflection, excludedLight, a, b, environmentAllowed, nullptr, owner);
	}
	// The day-light twin: the day light (drawn while dayLight >= 0 and not excludedLight) and one point light.
	void DrawAddedExt(int added, int dayLight, CVector position, CMatrix world, CMatrix reflection, int excludedLight,
	                  int environmentRefresh, int, CMatrix* environmentMatrix, ZEB* owner);
	void DrawAddedExt(int added, int dayLight, CVector position, CMatrix world, CMatrix reflection, int excludedLight,
	                  int environmentRefresh, int a, ZEB* owner) {
		DrawAddedExt(added, dayLight, position, world, reflection, excludedLight, environmentRefresh, a, nullptr,
		             owner);
	}
	// One light alone (the clone passes' dynamic lights); position is not read.
	void DrawAddedSingleLight(int added, CVector position, CMatrix world, int light);
	// The ambient term: mode >= 0 the indoor colour, -666 the outdoor one, other negatives the effect's last.
	void DrawAddedAmbient(int added, CVector position, CMatrix world, int mode);
	// Unlit, when shown, in view and of the order class atEnd names (drawOrder 1 at the end); returns 0.
	int DrawAddedFlat(int added, bool atEnd, ZEB* owner);
	// The objects kept for the end of the frame (flatAtEnd), flat.
	void DrawFlatAtEnd();
	// The morph-key count of the object's source; > 0: it morphs.
	int HasKeys(int added);
	// The object's morph keys, clamped to its source's, and blend into its buffer and edge buffer.
	void SetMorph(int added);
	// The sphere may be seen: the quick test against fixed slopes, without a far limit.
	bool OcclusionSimple(CVector& centre, float radius);
	// value into the context stamp of every registered effect.
	void resetContexts(int value);
	// Stores the fog values; nothing reads them.
	void SetFog(int mode, float x, float y, float z);
	// The per-light variables of a lit effect for render light light ("Light", "Color", "Attenuation", "Range"
	// or "value_coef"); false, nothing set, for a light that cannot be drawn (no record, range <= 0).
	bool SetLightVariables(CVertexBuffer* effect, int light);

	// [SECTION] Frame set-up and visibility (ZEB_framesetup.cpp). Each frame technique calls SetFrame() once per
	// frame, after the view and projection are loaded and SetupBaseEffects ran, before it draws; the passes then
	// read the objects' visible, shadowVisible, lightSlots[0..2], HomeWorldObject, closestWorldObject and M, and
	// sunForDynamics. Masks: FrameFlags[currentPreset]; far limit: ViewLimits[1]; placement of the whole scene:
	// CloneRotation, CloneOffset, CloneMatrix. Main thread only.
	int32_t usedMaterials[MAX_SCENE_EFFECTS] = {}; // SceneEffects slots in use this frame
	int32_t usedMaterialCount = 0;
	unsigned char sunForDynamics = 0; // 1: the sun may light dynamic objects this frame
	// The scene's own depth scale of point-light maps, in place of the default one while customMulti is set;
	// nothing in the engine sets them.
	unsigned char customMulti = 0;
	CVector customMultiVector;
	// Visibility, lights and world matrices of every object for this frame.
	void SetFrame();
	// The same for added object added alone, without light sorting; an index outside the table does nothing.
	void SetFrame(int added);
	// The static world object (resp. added object) whose position lies nearest p, closer than 1.1 x its radius;
	// -1 when none.
	int WO_Close(CVector p);
	int ADD_Close(CVector p);
	// The depth scale of a point light's maps into VECTOR_MULTI (x and z; y kept), then to the effects. The
	// light is not read.
	void SetupVarsShadowMapping(int light);
	// Where the visibility tests take an object to be: its matrix's translation when placed by it (StatusWord
	// 512), else Coo.
	static CVector PlacedPosition(const CObject3D* o);
	// The frame's world matrix of o: its rotation (degrees), its position, then the scene's placement.
	void SetFrameMatrix(CObject3D* o);
	// [SECTION] Silhouettes, day-light glows and layer views (ZEB_silhouettes.cpp, ZEB_daylight.cpp,
	// ZEB_layers.cpp): entry points for the application that drives the scene; nothing of the scene calls them.
	int32_t extraUVSet = 0;        // the world buffers carry a third texture-coordinate set
	float dayLightGlowSize = 1.0f;  // size factor of the glow sprites
	// A new mesh (the caller's, ended with DeleteMesh) of three cards at 0, 120 and 240 degrees about y, cut to
	// the object's outline; an empty mesh for an object without vertices, null for a null object. Uses Generator.
	CObject3D* Create3DSilhouette(CObject3D* object);
	// One card turned by rotation, in the object's space; leaves the turned and banded positions in the
	// object's calculated positions. Same results as above.
	CObject3D* Create3DSilhouettePartial(CObject3D* object, CMatrix rotation);
	// Widens bandMin and bandMax (8 entries each) by the edge from vertex from to vertex to, whose calculated
	// positions hold band coordinates; an edge within one band, or naming no vertex, records nothing.
	void SilhouetteLine(CObject3D* object, int from, int to, int* bandMin, int* bandMax);
	// The sun glow and a glow towards point, over the finished view; texture 1022 is the glow sprite.
	void DrawDayLight();
	void DrawLightVector(CVector point);
	// The light-map layer of the world objects in view (ProjectedLightmapVB), the plants' shadow layer
	// (PlantShadowVB; Dec from the last world object down) and the plants themselves.
	void DrawLightMaps();
	void DrawShadowMaps();
	void DrawShadowMapsDec();
	void DrawGreen(CVector eye);
	// [SECTION] Clone drawing (ZEB_clones.cpp). scene/ZEBPasses.h lists the clone fields by the names the passes
	// give them. The trailing ZEB* is the frame's main scene, as for the added-object passes.
	unsigned char clonesEnabled = 1;   // 0: the clone passes draw nothing and change no clone
	CVector clonePosition, cloneRotation; // of the clone being drawn, for its scripts
	unsigned char cloneDrawFlag = 1;   // set to 1 before a clone's visibility script, which clears it to veto
	int32_t cloneObjectOverride = -1;  // set to -1 before a clone's visibility script
	unsigned char useCloneRadius = 1;  // added-object clones test with their own sphere radius when above 0
	unsigned char skipDayLitClones = 1; // with addedDayLit, the shadow-map modes skip day-lit clones
	// Places every clone, decides its visibility, runs its scripts and draws the visible ones; the per-frame
	// clone state the later passes read comes from here.
	void ClonesDrawing(ZEB* main);
	// The visible clones again for one light of the per-light passes; stencilMasked: only where the stencil is 0.
	void ClonesDrawingSelfShadows(int light, bool stencilMasked, ZEB* main);
	// One dynamic light on the visible clones within the object's radius plus reach of it.
	void ClonesDrawingSingleLight(int light, float reach, ZEB* main);
	// [SECTION] Clone shadows (ZEB_cloneshadows.cpp): the clones' stencil volumes and their map casters and
	// receivers, walking the clone state ClonesDrawing left. All leave currentClone at -1.
	// The volumes of the clones in view that light lights (-666 the day light) into the stencil, the caller's
	// stencil-fill state kept; true when any volume was counted. False at once without a stencil buffer.
	bool ClonesStencilBufferShadowing(int light, ZEB* main);
	// The same for dynamic light light: every clone placed nearer than reach to it casts.
	bool ClonesStencilBufferShadowingSingleLight(int light, float reach, ZEB* main);
	// The clones as casters into the map being drawn for light (negative: the day light, whose clones must lie
	// in the map and cast into the view); true when one was drawn. Marks each caster's container visible.
	bool ClonesStencilBufferShadowMapping(int light, ZEB* main);
	// The clones in view as receivers of the stencil marking of light's map; always false.
	bool ClonesStencilBufferShadowMappingStencil(int light, ZEB* main);
	unsigned char inCloneScript = 0;     // 1 while a clone's visibility script runs for the map casters
	unsigned char clonesCastMainMap = 1; // 0: the frame techniques' one-map passes draw no clone

	// [SECTION] Edge buffers and shadow-method switching (ZEB_edgebuffers.cpp). Edge buffers exist only while
	// ShadowMode is 0: WorldEdgeVB of the morphing and skinned world objects, AddedEdgeVB of the added objects.
	int32_t stencilShadows = 0;             // 1: the scene keeps edge buffers; set by the application
	unsigned char modeEffectsBuilt[4] = {}; // per shadow method: its effects were built (never reset)
	// Frees this scene's edge buffers (an instance's entry is only cleared); the argument is not read.
	void FreeEdgesVertexBuffers(ZEB* ignored);
	// Builds the missing edge buffers of this scene with main's stencilShadows and effect programs.
	void InitEdgesVertexBuffers(ZEB* main);
	// This scene's effect pointers into secondary, all slots but the five the secondary scene keeps its own.
	void UpdateShadersOf(ZEB* secondary);
	// All three shadow modes to method, its effects built, the edge buffers freed or built as the mode leaves
	// or enters 0, the secondary scenes following.
	void UpdateVertexBufferInChangeOfShadowsMethod(int method);
	// The effects of method for the dynamic-light (interior) passes and their mode; edge buffers untouched.
	void UpdateVertexBufferInChangeOfShadowsMethodDynamic(int method);
	void UpdateVertexBufferInChangeOfShadowsMethodInterior(int method);
	void DeleteFullEdgesBuffers();
	void CreateFullEdgesBuffers();

	// [SECTION] Shadow volumes (ZEB_shadowvolumes.cpp). Every drawer leaves the renderer's world matrix as it
	// set it; an object without an edge buffer draws nothing. ShadowScale is the extra extrusion of every volume.
	void SetShadowVolumeLength(float length);
	// With the object's own volume effect (its SceneShadowPtr[2]) when set, else the built-in stencil effect at
	// the object's radius x 1.4 + ShadowScale; the third argument is not read.
	void DrawObjShadowVolume(CVertexBuffer* edges, CObject3D* object, CVector, CVector light, float length);
	void DrawObjMorphShadowVolume(CVertexBuffer* edges, CObject3D* object, CVector, CVector light, float length);
	void DrawObjTreeShadowVolume(int w, CVector, CVector light, float length);
	void DrawAddedShadowVolume(int added, int light, CMatrix placement);
	// The caps only when the eye may lie in the shadow (main's DynamicLights 1); nIndicesDrawn restored after.
	void DrawAddedShadowVolumeConic(int added, int light, CObject3D* object, CMatrix placement, ZEB* main);
	void DrawAddedWeightedShadowVolume(int added, CVector point, CMatrix* bones, int light, float length);
	// The one drawer behind the volume operations: the variables the variant names on effect, then the draw.
	void DrawShadowVolumeKernel(const ShadowVolumeVariant& variant, const ShadowVolumeDraw& draw);
	// [SECTION] Environment views (ZEB_enviro.cpp). Both draw into the current target, which the caller selects,
	// clears and restores; they put back the renderer's Focal, remembered viewport, ReflectionMatrix and light
	// count and the scene's CloneDrawing, and leave the view and projection of the view.
	// The 256 x 256 view from added object added's centre towards target.
	void DrawEnviro(CVector target, int added);
	// The same kind of view from eye, the visibility links followed depth steps deep.
	void DrawEnviro(CVector target, CVector eye, int depth);

	// [SECTION] Reflections (ZEB_reflections.cpp). The exterior mirror's texture, target and projection switch
	// are ReflectionSurfaces[0], [1] and [4]; its world object MirrorIndex; the camera on its positive side
	// ReflectionPlaneFlag; the frame's surface while the mirror's target is current Surface.
	// 0: the mirrored world in a stencil mask; else into the mirror's target, whose zone parts then cast no map
	unsigned char reflectionsToTexture = 0;
	int32_t exteriorReflectionOff = 0;      // non-zero: IsExteriorReflection returns false at once
	CVector reflectionBoxMin, reflectionBoxMax; // around the exterior mirrors in view
	CPlane reflectionPlane;                     // the exterior mirror chosen, normalised
	// The frame's refl records: nbReflections := 0, then every in-view ordinary world object's planes, each
	// joining the record of the same plane (either facing) or opening one unless it faces along the view.
	void GatherReflections();
	// One plane k of world object d into the records: false when it opened or joined none.
	bool AddReflectionPlane(int d, int k);
	// Every record's list emptied, the count 0 and the renderer's mirror matrix the identity.
	void EmptyReflections();
	// true with the mirror matrix loaded and the stencil mask or the mirror's target ready for the mirrored
	// world; false when no exterior mirror qualifies, the camera is on its side, or it is switched off.
	bool IsExteriorReflection();
	// After the mirrored world: the blur of the mirror's picture, the frame's surface and the contexts back.
	void CloseGrugeReflection();
	// Whether object's box lies where this frame's exterior mirrors can show it.
	bool MiniMaxiRefl(CObject3D* object);

	// [SECTION] Mirrored world and quick lights (ZEB_mirroredworld.cpp, ZEB_quicklights.cpp). The world objects'
	// marks are SeenMark, the added objects' view test visible; the scene's far viewing distance is ViewLimits[2].
	Fonction* sceneScript = nullptr; // run after the objects of a frame or of a mirrored world; null: none
	int32_t quickLightsOn = 1;       // non-zero: the mirrored world draws the quick lights and flares only those
	int32_t quickLightsParams[2] = {}; // what the mirrored world hands DrawQuickDynamicLighting
	DynamicLightEntry dynamicLightEntries[MAX_LIGHTS]; // by render light number, for one call of the lights
	// What the plane of mirror shows on its positive side, through reflection, which the caller has loaded with
	// the frame's mask or target and "VIEWPROJ"; a and b go to the quick lights. mirrorObject is not read.
	void DrawMirroredWorld(refl* mirror, CObject3D* mirrorObject, CMatrix reflection, float a, float b);
	// The added objects' lights near the camera as temporary render lights, drawn unshadowed over the mirrored
	// world; returns the light count with them (N0 when none), though the renderer's count is N0 again after.
	// The two ints go to every light's draw; the floats are not read.
	int DrawQuickDynamicLighting(int withSecondaryScenes, int withClonesAndTrees, float, float);
	// Render light light unshadowed over the mirrored world, as a point light of its range; the world objects
	// whose SeenMark is set and the added objects within reach; the secondary scenes' added objects, and the
	// clones, only when asked.
	void DrawQuickDynamicLight(int light, int withSecondaryScenes, int withClonesAndTrees);
	// The same for a projected spot along direction (not unit length needed) casting texture spotTexture; the
	// world objects lit are those the frame's dynamic lights left marked. The forwarder takes the direction from
	// added object |spotObject| - 1 (its y row, negated for a negative number); naming none draws nothing.
	void DrawQuickSpotLightMap(int light, CVector direction, int spotTexture, int withSecondaryScenes,
	                           int withClonesAndTrees);
	void DrawQuickSpotLightMap(int light, int spotObject, int spotTexture, int withSecondaryScenes,
	                           int withClonesAndTrees);

	// [SECTION] Shadow maps (ZEB_shadowcasters.cpp, ZEB_shadowrefs.cpp, ZEB_shadowmaps.cpp). A map holds per texel
	// the caster's distance to the light times "MULTI".x, packed into RGBA8 and cleared to white (far). The map
	// surfaces are the renderer's secondary surfaces; the sizes go to ShadowMapSizeSingle and ShadowMapSizeMulti.
	CMatrix shadowCameraView;                 // the camera view of the last map render
	int32_t shadowMapTarget = SURFACE_CODE + 17; // render-target code of the last map (of a set: its first)
	int32_t shadowMapTexture = -18;           // renderer texture index of that surface
	CVector shadowLookDirection;              // as handed to the last render
	CVector shadowLightPosition, shadowLightDirection; // eye and normalised look direction of the map being drawn
	float shadowLightRange = 0.0f;
	CMatrix shadowViewProj;                   // the light's view-projection of the last generic one-map render
	CVector shadowMapLightPosition;           // its eye, also of the generic four-direction render
	CMatrix shadowViewProjFourty[4];
	// 1 when surface n of a four-direction set may hold drawn content; unknown at first, so cleared once
	int32_t shadowMapDirtyFourty[4] = {1, 1, 1, 1};
	int32_t stencilCleared = 0;               // 1 once the stencil buffer was cleared in this frame
	int32_t onlyAddedObject = -1;             // >= 0: the four-direction and spot maps hold that added object only
	unsigned char clonesCastLightMaps = 1;
	unsigned char lodDayShadowMaps = 0, lodLightShadowMaps = 0; // casters drawn with their low-detail buffers

	// The object casters: one buffer part by part into the map (depth pass) or with the map-comparing effect
	// (stencil pass); the caller loads the world matrix and sets the target and the map's matrices.
	void DrawShadowMapping(CVertexBuffer* buffer, CObject3D* object, int light);
	void DrawMorphShadowMapping(CVertexBuffer* buffer, CObject3D* object, int light);
	void DrawShadowMappingStencil(CVertexBuffer* buffer, CObject3D* object, int light);
	void DrawMorphShadowMappingStencil(CVertexBuffer* buffer, CObject3D* object, int light);
	// The sphere may appear in the map being drawn (shadowLightPosition, shadowLightDirection, the view loaded).
	bool OcclusionShadowMap(CVector& centre, float radius);
	// The sphere's shadow prism along direction may cross the camera's view pyramid.
	bool BallShadowVisible(CVector& direction, CVector& centre, float radius);
	// The part of the radius of a sphere at world position point that lies on the screen; 0 when wholly off it
	// or not in front of the eye.
	float DistanceFromView(CVector& point, float radius);
	// SetupVBZsSingle on this scene and, unless it is secondary, on every secondary scene.
	void SetupVBZs(int light, CVector& position);

	// The lit effects that sample the map just rendered get the current view-projection under their reference
	// name and "LIGHTPOS"; then SetupShadersRefs. The renderer's view and projection must be the light's.
	void AffectRefsEffectsOne(CVector& lightPosition);
	void AffectRefsEffectsFourty(int n, CVector& lightPosition); // n outside 0..3 takes "REF1"
	void AffectRefsEffectsSpot(CVector& lightPosition);
	void AffectRefsEffectsSpotMap(CVector& lightPosition);
	// The material effects in use of this scene and (unless secondary) of its secondary scenes.
	void SetupShadersRefs(const char* referenceName, CVector& lightPosition);

	// One map of a point light (perspective) or the day light (orthographic), then the shadowed receiver pixels
	// marked 1 in the stencil of surface back. Returns 1 when the map holds a caster, else 0 (nothing marked,
	// back and view restored).
	int SingleShadowMapping(CMatrix& view, int light, CVector& direction, int back);
	// An orthographic map along direction for render light light into surface set 0 (17), 1 (13), 2 (9) or,
	// for any other value, the previous render's surface; the world parts that hold casters are drawn too.
	int SingleShadowMappingGeneric(CMatrix& view, int light, CVector& direction, int back, int surfaceSet);
	// Map n (0..3) of a light's four-direction set, left bound with the light's matrices; 1 when drawn.
	int SingleShadowMappingFourty(int n, CMatrix& view, int light, CVector& direction, int back);
	int SingleShadowMappingFourtyGeneric(int n, CMatrix& view, int light, CVector& direction, int back,
	                                     int surfaceSet);
	// The one map of a spot light (render light light); keepRefs non-zero leaves the reference effects alone.
	int SingleShadowMappingSpot(CMatrix& view, int light, CVector& direction, int back, int keepRefs);

	// [SECTION] Key-morph drawing and skinned world-object trees (ZEB_keymorph.cpp, ZEB_skinnedtrees.cpp). The
	// trailing ZEB* is the frame's main scene, as for the added-object passes; its DynamicLights is the cone test
	// of the volumes, its ShadowScale their extra length.
	CVertexBuffer* keyMorphEffect = nullptr; // the lit effect of the morphing object being prepared
	unsigned char defaultOutdoor = 0;        // outdoor flag of a tree object that stands in no world object
	// The day light as a point light in the renderer's record NbLights (the count is not raised), 100 units from
	// position against main's SunDirection, with main's SunColor; false when the table has no such record.
	bool SetDayLightRecord(CVector position, float attenuation, float range, ZEB* main);
	// One morphing object with the keys and blend: kind 1 its volume for light when it is one of its lights, 2
	// the volume for light, -1 dynamic light light, else the lit drawing by main's lightPass. 1 when a volume was
	// drawn; 0 at once for a null buffer or mesh.
	int DrawKeyMorph(int light, int object, int worldObject, CVector position, int key0, int key1, float blend,
	                 int kind, CVertexBuffer* buffer, CVertexBuffer* edges, CObject3D* mesh, ZEB* owner);
	// DrawKeyMorph for world object worldObject (resp. added object added), its cull and effect chosen; the
	// renderer's light count is put back after. 0 for an object outside its table.
	int DrawKeyMorphObject(int light, int worldObject, int lightSortObject, CVector position, int key0, int key1,
	                       float blend, int kind, ZEB* owner);
	int DrawKeyMorphObjectAdded(int light, int added, int lightSortObject, CVector position, int key0, int key1,
	                            float blend, int kind, ZEB* owner);
	// A morphing caster into the shadow map (marks it drawn), or with the map-comparing effect; return 1. The
	// position and the int are not read.
	int DrawKeyMorphShadowMapping(CVertexBuffer* buffer, CObject3D* mesh, CVector position, int, int key0, int key1,
	                              float blend);
	int DrawKeyMorphShadowMappingStencil(CVertexBuffer* buffer, CObject3D* mesh, CVector position, int, int key0,
	                                     int key1, float blend);
	// World object index of this scene, skinned by its tree, in mode -1 (one additive light), 0 (the pass main's
	// lightPass names), 1 (volume of light when it is one of the object's lights) or 2 (volume of light). The
	// caller loads the object's world matrix. 1 when a volume mode reached its volume, else 0.
	int WorldObjectTreeDrawing(int light, int index, int worldObject, CVector position, int mode, int paletteMode,
	                           ZEB* main);
	// The tree of clone clone's object posed from the clone's keys.
	void CloneAnimWoInterpolateTree(int clone);
	// Skinned world object w as a caster, posed by its palette as WorldObjectTreeDrawing's paletteMode says, into
	// the map (marking it drawn) or with the map-comparing effect; the other arguments are not read. Return 1.
	int WorldObjectTreeDrawingShadowMapping(int, int w, int, CVector, int paletteMode, ZEB*);
	int WorldObjectTreeDrawingShadowMappingStencil(int, int w, int, CVector, int paletteMode, ZEB*);
	// [SECTION] Main shadow-map passes and stencil marking from four maps (ZEB_mainshadowmaps.cpp,
	// ZEB_stencilmaps.cpp)
	// The receivers that one of the four maps of the set at shadowMapTexture shadows marked 1 in the stencil of the
	// current surface (the camera's view loaded): the light node's world objects and the added objects whose light
	// of list index k is light, after a stencil clear on every call. Returns 0.
	int MainSingleShadowMappingStencil(int k, CMatrix& view, wolight* node, int light, CVector& direction, int back);
	// The same for a dynamic light: the receivers within its reach, the stencil cleared only while stencilCleared
	// is 0. Returns 0.
	int SingleShadowMappingStencil(CMatrix& view, int light, CVector& direction, int back);
	// The day light's map of light node node (light -666; list index k), of orthographic extent 16..768 over what
	// is shown, drawn into surface 8 (shadowMapQuality 0) or 13; with ShadowMode 1 its receivers are then marked
	// in the stencil of surface back. Returns 1 when a caster was drawn or the map is frozen, else 0 (nothing
	// marked); back and the camera view are loaded on return.
	int MainSingleShadowMapping(int k, CMatrix& view, wolight* node, int light, CVector& direction, int back);
	// Map n (0..3) of render light light's four-direction set along direction; 1 when anything was drawn, else 0.
	// The caller puts back the drawing surface and the camera view after the four maps.
	int MainSingleShadowMappingFourty(int n, int k, CMatrix& view, wolight* node, int light, CVector& direction,
	                                  int back);
	int32_t shadowMapFrozen = 0;      // 1: the day-light map surface keeps the last map drawn; nothing is drawn
	float frozenViewDistance = 0.0f;  // ViewLimits[2] as it was at the last day-light map

	// [SECTION] Frame entry and the direct and soft shadow-map techniques (ZEB_framedraw.cpp,
	// ZEB_framedirect.cpp, ZEB_framesoft.cpp). The frame's eye and corner points are viewPyramid[0] and [1..4],
	// at ViewLimits[1] from the eye; the single-map surface is chosen by shadowMapQuality; the clear flags of
	// the five map surfaces are shadowMapDirty and mainShadowMapDirtyFourty; the four maps' field of view and
	// aspect ShadowAngle[0] and [1], who renders them drawingDynamicLights; the polar atlas surface
	// probeSurface, its tetrahedron TetraBuffers and TetraEffect; a light's fall-off Falloffs; the interior
	// shadow method vertexBufferShadowMode. Main thread only.
	unsigned char cloneScriptFlags[2] = {}; // read and written by clone scripts; byte 1 cleared every frame
	int32_t frameInProgress = 0;           // 1 while a technique runs
	// the frame's shadow scales, noKindTwoObjects, frameEntryTarget and frameEntryView are with the map frames'
	const FrameTechnique* frameRow = nullptr; // the row RunFrame is drawing, null outside it
	// One whole frame with the technique shadowMode names (shadowModeOverride >= 0 replaces it for the call),
	// re-read after each so that one lowering it hands the frame on; a mode outside 0..3 draws nothing. Every
	// value it changes for the frame is put back on return.
	void Draw(CVector cameraPosition, CVector lookAt, float width, float height, int reserved, bool reserved2,
	          bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject, bool largeShadowMaps);
	// The shadow-map techniques that compare each receiver's pixels with the maps themselves, without the
	// stencil; the soft one filters the maps. The two reserved arguments are not read.
	void DrawDIRECTSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int reserved,
	                      bool reserved2, bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject);
	void DrawSOFTSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int reserved,
	                    bool reserved2, bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject);
	// [SECTION] Spot lights (ZEB_spotlights.cpp; the shared lit-pass kernel is scene/LitPass.h, ZEB_litpass.cpp)
	// One spot light additively over the drawn frame, shadowed (shadows non-zero) by the dynamic shadow method;
	// the Map form projects texture spotTexture through the spot's 135-degree frustum. direction need not be
	// unit length. The forwarders take it from added object abs(spotObject) - 1: its rotation applied to
	// (0, 1, 0), or (0, -1, 0) for a negative number; a number naming no object draws nothing.
	void DrawSpotLightMap(int light, CVector direction, int shadows, int spotTexture);
	void DrawSpotLightMap(int light, int spotObject, int shadows, int spotTexture);
	void DrawSpotLight(int light, CVector direction, int shadows);
	void DrawSpotLight(int light, int spotObject, int shadows);

	// [SECTION] Dynamic lights of added objects and the dynamic point light (ZEB_dynamiclights.cpp, on the
	// lit-pass kernel). Nothing of the scene calls them: the application draws them over its frame, with the
	// frame's target bound and the camera set. The scene's visibilityDistance is ViewLimits[1], viewDistance
	// ViewLimits[2], multiX / multiZ customMultiVector.x / .z, shadowFov / shadowAspect ShadowAngle[0] / [1].
	int32_t dynamicLightsOn = 1;            // 0: DrawDynamicLighting does nothing
	Fonction* dynamicLightScript = nullptr; // run once per dynamic light, after scriptLight is set; null: none
	// What the light scripts read: a dynamic light's render light, owner, map quality and kind (2 point, 3 spot,
	// 4 projected); in the frame's lit passes the light, shadowed, 0, and 1 for a point light.
	int32_t scriptLight[4] = {};
	unsigned char noPVS = 0;                // non-zero: every light counts as in a visible zone
	int32_t pvsDepth = 3;                   // depth of the visibility walk from the camera's and target's zones
	CVertexBuffer* probeQuads[4] = {};      // the four screen quads the maps are copied through into probeSurface
	CVertexBuffer* probeEffect = nullptr;   // their effect ("MAP", "MAPBASE", "DECAL", "SCALE", "PROJ", "Tex")
	// The added objects' light slots as temporary render lights (from the renderer's count on, the count raised
	// while they are drawn and put back after), each drawn additively over the frame: point lights through
	// DrawDynamicLight, spots through DrawSpotLight, projected spots through DrawSpotLightMap. shadows false
	// draws them all without shadows. Creation stops before the renderer's last light record.
	void DrawDynamicLighting(bool shadows);
	// In dynamic shadow method 3 only: "FALLOFF" (x, x, x) on the soft spot, projected-spot and four-map effects
	// and on the material effects.
	void SetFallOff(float x);
	// Render light light as a point light additively over the frame, within its reach, in this scene and its
	// secondary scenes; shadows non-zero casts shadows by the dynamic shadow method (four maps of 135 degrees
	// for the map methods).
	void DrawDynamicLight(int light, int shadows);
	// The stand-alone dynamic-light shadowing: DrawDynamicLight's shadow stage without its lit pass, for the
	// application's own lit pass. It leaves the caster zones and the added objects to light in SeenMark, the
	// shadow-mapping slots, the maps bound (four on stages 0 to 3, or one on stage 0), the camera's view, and
	// render parameter 9 at 21 (the stencil test, methods 0 and 1) or 20. The maps go into surface set
	// surfaceSet. Returns 1 when something cast a shadow, else 0 (also for a light the table does not hold).
	int DrawDynamicLightShadowing(int light, bool shadows, int surfaceSet);
	// The same for a directional light: a point light made in the renderer's record NbLights (the count not
	// raised), 160 back from the camera's target along direction (not normalised), range 1000, attenuation 0,
	// shadowed by one orthographic map along direction. 0 with nothing done when the table has no free record.
	int DrawDynamicLightShadowingOne(CVector direction, CVector colour, bool shadows, int surfaceSet);

	// [SECTION] Construction (ZEB.cpp)
	ZEB();
	~ZEB();
	ZEB(const ZEB&) = delete;
	ZEB& operator=(const ZEB&) = delete;
	// Nulls counts and table entries; frees only the light shadow trees.
	void SetToNull();
	// Frees what the clone records own and returns all of them to the free state.
	void resetClones();
	void InitBackupTextures() {}
	void FreeBackupTextures() {}
	void FreeBackupTexture(int) {}
	void LoadBackupTexture(int) {}
	void SaveBackupTexture(int) {}

	// [SECTION] Parameters and modes (ZEB_params.cpp)
	// Codes outside 1..36 do nothing.
	void SetParams(int code);
	void SetMode(int mode);
	void SetLowPrecision();
	void SetHighPrecision();
	void BSPHighPrecision() {}
	void BSPLowPrecision() {}
	void SetAutoSavingFileName(char* name) { AutoSaveName = name; }
	void SetAutoSavingParameters(bool a, int b, bool c, int d);
	// false, the old name kept, for a name of 1,024 characters or more
	bool SetDumpName(const char* name);
	void SetEnviroPrecalc(int n) { EnviroPrecalc = n; }
	// Takes ownership of data (new[]), freeing the previous thumbnail.
	void SetThumb(char* data, int size);
	bool ReflectionPlane() const { return ReflectionPlaneFlag != 0; }
	void SetInverseCulling(bool on) { InverseCulling = on ? 1 : 0; }
	void SetSurface(int surface) { Surface = surface; }
	void SetCamera(CVector eye, CVector target);
	// false, nothing called, when no world object is water with a plane
	bool SetEnvPhysicWater(CPhysic* world);
	void SetRenderTarget();
	// the renderer's video start result
	int InitVideo(int width, int height, float ratio);
	int InitVideoWindowed(int width, int height, float ratio);
	// Needs the renderer. Changes nothing when the tile buffer cannot be had.
	void InitLightmaps();
	// the edge build list's cursor moved to the first unused edge of the group; null when there is none
	ZEBBuildEdge* Suivante(int group);

	// [SECTION] Clean-up and reset (ZEB_clean.cpp)
	void Clean();
	void ResetWorldObjectsAndTextures();
	void ResetWorldObjectsAnd(int textures);
	void ResetWorldObjectsAndTexturesSuperRendu();
	void CleanKeepTextures();
	void CleanAllExceptObjects();
	void CleanAll_Obj_Vb();
	// Reset sweep bound: one past the last row any table CleanAll_Obj_Vb sweeps uses (ZEB_clean.cpp)
	int UsedSceneRows() const;
	void CleanRRD();
	void CleanImpostors();
	void CleanUpdates();
	void Kill();
	void SRCleanWO(int n);
	void SetWordObjectDynamicDataRenderStuffs(int n, int);
	void FreeWordObjectDynamicDataRenderStuffs(int n);

	// [SECTION] Texture and bump-map slots (ZEB_slots.cpp, ZEB_keywords.cpp). Slot numbers outside 0..447 are
	// refused: the call does nothing. An allocation failure leaves the slot as it was.
	// Copies the picture and keeps a PNG image of it (pngData null when the encoding fails); uploads nothing.
	void InitTexture(int slot, char* rgba, int width, int height);
	void InitBump(int slot, char* heights, int width, int height);
	// Takes rgba (new[]) as the slot's pixels and uploads it, with its glow variant while OverglowTextures is 1.
	void UploadTexture(int slot, char* rgba, int width, int height);
	void CompleteBumpMap();
	void BumpMapVoid(int slot);
	void BlankBumpMap(int slot, int width, int height);
	// -1 when every slot is used
	int GetIndexTextureNotUsed();
	void StatusIT(CObject3D* object);
	void EraseTexture(int slot);
	void EraseBump(int slot);
	void FreeTexture(int slot);
	void FreeRenderSideTexture(int slot);
	void FreeBumpMap(int slot);
	int WaitThreads();

	// [SECTION] Maps made from heights (ZEB_normalmaps.cpp, ZEB_horizons.cpp)
	// null when a size is not positive
	unsigned char* CreateRawNormalMap(char* heights, int w, int h);
	void CreateBumpMap(int slot, char* heights, int w, int h);
	void CreateBumpMapMinima(int slot, char* heights, int w, int h);
	void GenerateFakeBumpTexture(int slot, char* heights, int w, int h);
	// New picture (new[]) of texture slot's size; null when the texture has no pixels.
	unsigned char* FakeTexture(int slot, char* heights, int w, int h);
	// The rectangle is clipped to the bump map.
	void FastBumpMap(int slot, char* heights, int x0, int y0, int rw, int rh);
	// New height field (new[]) of the texture's size; null without pixels.
	unsigned char* CalculateBumpMap(int slot);
	void Smooth(char* field, int w, int h);
	void Conv(int* field, int w, int h);

	// [SECTION] Skinning and cloth (ZEB_skinning.cpp). Node indices of 128 and above take no part.
	void AffectationWeights2(CObject3D* mesh, CTree* tree, CMatrix);
	// true when a vertex was rebound
	bool Fix_bugs(CObject3D* mesh);
	// the caller computes the palette first
	void CalcApproxCubes(CTree* tree, CMatrix world, CObject3D* mesh, float factor);
	void MakeObjectDoingLikeClothe(CObject3D* mesh);

	// [SECTION] Bone segments and picking (ZEB_bones.cpp). The table stops at 256 records.
	void CalcSegmentsNode(CTree* tree, CNode* node, CMatrix world) { CalcSegmentsNode(tree, node, world, 0); }
	void CalcSegmentsNode(CTree* tree, CNode* node, CMatrix world, int inner);
	// id of the first joint the ray through (x, y) hits, -1 for none
	int SelectNode(CTree* tree, CMatrix world, CVector, CVector, float x, float y, CVector eye, float scale);
	bool GetObject(CObject3D* mesh, float x, float y, CVector eye);
	bool TestCube(CVector centre, float sx, float sy, float sz, float x, float y, CVector eye);
	bool TestCubeVect(CVector p, float radius, int x, int y);
	bool IntersectFace(CVector a, CVector b, CFace* face);
	bool IntersectFaceSc(CVector a, CVector b, CFace* face, float s);
	bool IntSegment(CVector a, CVector b, CVector p);
	void DrawCircle(CVector centre, float radius, float r, float g, float b) { DrawCircle(centre, radius, r, g, b, 0); }
	void DrawCircle(CVector centre, float radius, float r, float g, float b, float offset);
	void AfficheTreeNodes(CTree* tree, CMatrix world);
	// Frees world object i's tree and node array.
	void FreeSkeleton(int i);

	// [SECTION] Links and point location (ZEB_links.cpp). Object numbers are not tested against the counts.
	void CalcLinks();
	bool LinkOk(int i, int j);
	// the link depth at which b is reached from a, at most 5 steps; -1 when not found
	int DistanceLinkWO(int from, int a, int b, int depth);
	int TagWorldObjects(int from, int a, int b, int mask, int depth);
	// the world object that holds p, -1 for none
	int WO_w(CVector p);
	int WO_w_added(CVector p);
	void SetRadiusCalc();
	void DOFrame(int index);
	// appends b to a's neighbours unless the record is full
	void AddNeighbour(int a, int b);

	// [SECTION] Hierarchical links (ZEB_hierarchy.cpp). Of each pair, the first acts on the records of world
	// objects (flag non-zero), the second on those of added objects. The table stops at 256 records of 32 children.
	void setlink(int parent, int child, CVector offset) { setlink(parent, child, offset, 0.0f); }
	void setlink(int parent, int child, CVector offset, float worldFlag);
	// 0 nothing found, 1 a child removed, 666 the record removed
	int unlinkWorld(int parent, int child);
	int unlink(int parent, int child);
	int SingleUpdateLinksWorld(int v);
	int SingleUpdateLinks(int v);
	void CleanHierarchicalLinks(int v);
	void CleanHierarchicalLinksAdded(int v);
	void UpdateLinksWorld(int v);
	void UpdateLinks(int v);
	void ReplaceHierarchicalLinks(int v, int w);
	void ReplaceHierarchicalLinksAdded(int v, int w);
	void TagAddedLink(int depth, int index);

	// [SECTION] Visibility sets (ZEB_visibility.cpp)
	void CreatePVS() { CreatePVS(3, 100.0f); }
	void CreatePVS(int depth, float distance);
	void Recurs_CheckVisibilityPVS(int from, int a, int level, int maxLevel);
	void Recurs_pPVS(int from, int a, int depth, int maxDepth);
	int WOBetween(int a, int b);
	bool ObjectInclusion(CObject3D* a, CObject3D* b, float margin);
	void FreePVS();
	void SavePVS(char* sceneFileName);
	// false, nothing changed, for a missing or bad file or in the in-memory file mode; false with the data kept
	// when the stored count differs from the world-object count
	bool LoadPVS(char* sceneFileName);

	// [SECTION] Occlusion tests (ZEB_occlusion.cpp): false only when the box is certainly not on screen.
	bool Occlusion(CVector& p, float r);
	bool Occlusion(CVector& min, CVector& max);
	bool OcclusionNoZFAR(CVector& p, float r);
	bool OcclusionNoZFAR(CVector& min, CVector& max);
	bool OcclusionSpe(CVector& p, float a, float b);
	bool OcclusionSpeNoZFAR(CVector& p, float a, float b);
	bool OcclusionShd(CVector& p, float r);
	bool OcclusionWO(int i, int code);
	bool OcclusionADDED(int i, int code);
	bool OcclusionM(CObject3D* m, int code);
	bool OcclusionShadows(CVector& p, CMatrix& m);

	// [SECTION] Sun-lit queries (ZEB_sunlit.cpp)
	bool ExteriorLighted(CVector& p);
	void CreateArrayForShadowing();
	void FreeArrayForShadowing();
	// Both read the grid; call them only while one exists.
	bool ArrayBoxesLighted(CVector p);
	bool ArrayBoxesLightedLight(CVector, int) { return false; }
	bool ArrayBoxesLightedLightWO(int i, CVector p, int light);
	bool ShadowedByVegetals(int plant, CVector p, float radius);
	bool ShadowedByVegetalsGruge(int plant, CVector p, float);

	// [SECTION] Bounds, light slots and shadow trees (ZEB_lighting.cpp, ZEB_shadowtrees.cpp). Main thread only.
	void Boxes() { Boxes(-1); }
	// -1: every object; from >= 0: the added objects from there on.
	void Boxes(int from);
	void BoxesAdded(int from);
	void Recurs_MergeObjectsLight(int object, CVector lightPosition, float radius, int maxDepth);
	void Recurs_MergeObjectsLightAdded(int object, CVector lightPosition, float radius, int maxDepth);
	void Recurs_MergeObjectsLightGen(int object, CVector lightPosition, float radius, int maxDepth);
	void Recurs_CheckVisibility(int from, int object, int depth, int maxDepth);
	// Lights 256 and above have no shadow trees: nothing is done for them.
	void CalculeBSPLight(int light) { CalculeBSPLight(light, 1.0f, 1.0f); }
	void CalculeBSPLight(int light, float enable) { CalculeBSPLight(light, enable, 1.0f); }
	void CalculeBSPLight(int light, float enable, float rangeFactor);
	void CalculeBSPDayLight() { CalculeBSPDayLight(dayLightPlantMode); }
	void CalculeBSPDayLight(int plantMode);
	void AddPortion(CList<CTriangles>* out, CVector lightPosition);
	void AddPortionDirectionnal(CList<CTriangles>* out);
	// the first unused edge, the list's cursor on it; null when none
	ZEBPortionEdge* GetEdge();
	// The world object a light stands in (-1 without world objects); skeletons true: skip objects with one.
	int LightWorldObject(const CVector& L, bool skeletons);

	// [SECTION] Light maps (LightMaps_bake.cpp, LightMaps_pool.cpp). LightmapSize is the tile side S, NextLightmap
	// the next light-map index, WorldSwitch the no-light-map bytes, FastLighting the single-slot switch, BakeStep
	// the size-class mode, RandomShadow the plant-shadow switch, FirstColor the underwater tint, Ambient and
	// ShadowColor the two ambient colours, LightmapBuffer the decimation scratch.
	// The reservation of the main thread: charts and eight light-map indices per chart.
	void CreateLightmapWorldObject1(int index);
	// The bake of one reserved object on a pool worker: pending pages, coordinates and indices of that object only.
	void CreateLightmapWorldObject2(int worker, int index);
	// The single-threaded twin: charts, bake and atlas tiles at once (main thread, needs the renderer).
	void CreateLightmapWorldObject(int index);
	// returns the base after the object's charts
	int CreateLightmapWorldObject_precalc(int base, int index);
	void RandomShadows();
	void CalcLightingEmitance(CObject3D* emitter, CVector point, float* r, float* g, float* b);
	// The plant's world box: levels 0 .. n at 1.5 x their rest positions about its position; boxValid set.
	void BoxVegetal(CVegetal* plant);
	// The same box at 1.05 (boxValid untouched) and a new box mesh of it at its centre.
	CObject3D* CubeVegetal(CVegetal* plant);
	// [SECTION] Plant shadows (ZEB_plantshadows.cpp)
	// A new W x H density image of plant k (new[]); null for a missing plant, a level count past the slots, or a
	// sun view (plant shadow mode not 0) that is not square. alpha null: opaque leaves.
	unsigned char* PrecalcShadowMapVegetal(int k, int W, int H, unsigned char* alpha, int aw, int ah);
	// the segment crosses the quad's plane strictly between its ends, inside the quad
	bool IntersectQuad(CVector a, CVector b, CVector c0, CVector c1, CVector c2, CVector c3, CVector normal);
	void SetDynamicShadowsForVegetals(bool (*function)(CVertexBuffer*, int, int, int));
	// [SECTION] Projected lighting (ZEB_projections.cpp). Both builds keep the caller's tolerance set and light
	// count; a receiver that nothing reaches keeps a null buffer.
	// Shadow images and textures of the plants, and their decals on the exterior objects (PlantShadowVB).
	void ShadowMapsVegetalsInit();
	void ShadowMapsVegetalsKill();
	// The projectors' (objectType 55) light maps on every other world object (ProjectedLightmapVB).
	void LightMapsInit();
	void LightMapsKill();
	// The pool bake of every bakeable world object: reservation, workers, upload, clean-up. Main thread.
	void CalculateLightmapsWithPool();
	// Its pool part: reservation, workers, hand-out, finish, stop; the pages stay pending (no renderer call).
	void BakeWorldObjectsOnPool();
	void DuplicateBaseBSP();
	void CleanGenerators();
	void InitLightmapsLoad();
	// no skeleton, no node set, no morph keys
	bool Bakeable(int index) const;
	unsigned char* scale1(unsigned char* src) { return Decimate(src, 1, false); }
	unsigned char* scale2(unsigned char* src) { return Decimate(src, 2, false); }
	unsigned char* scale4(unsigned char* src) { return Decimate(src, 4, false); }
	unsigned char* scale1mt(unsigned char* src) { return Decimate(src, 1, true); }
	unsigned char* scale2mt(unsigned char* src) { return Decimate(src, 2, true); }
	unsigned char* scale4mt(unsigned char* src) { return Decimate(src, 4, true); }
	// the S x S RGBA texels kept every f-th texel of every f-th row, into the scratch or a new buffer
	unsigned char* Decimate(unsigned char* src, int f, bool own);

	// [SECTION] World-object vertex buffers and stepwise lighting (ZEB_vertexbuffers.cpp). WorldCompanion[0] holds
	// the precalc (lit) meshes, WorldCompanion[1] their planar copies. Main thread only.
	// The lit copy of world object i (lit 1: split by its three slot lights) and, with a renderer, its buffers.
	void CreateVertexBuffer(int i, int lit, CBSPLight** lights, CBSPLight* sun, CGenerator** generator);
	void CreateVertexBuffer(int i, int lit);
	void FinalizeVertexBuffer(int i);
	void CreateVertexBufferc(int i, int lit, CObject3D* mesh);
	void CalculateVertexBufferWorldClones(int i);
	void CalculateBonesDrawingVertexBuffer(int i);
	// the part of a water mesh above its plane as a new buffer, else main
	CVertexBuffer* CreateReflectVB(CObject3D* mesh, CVertexBuffer* main);
	CVertexBuffer* CreateReflectVBSM(CObject3D* mesh, CVertexBuffer* main);
	void Init_CalculateLighting();
	// true once the lighting is complete
	bool Do_CalculateLighting();
	bool Step(int a);
	int32_t lightingStep = 0;
	CVertexBuffer* WorldFlatVB[MAX_WORLD_OBJECTS] = {}; // white copies for the shadow-map passes
	unsigned char sceneEnabled = 1;  // 0: the lit copies are made without render buffers
	float precalcVertexAlpha = 1.0f; // alpha of the precalc meshes' vertex colours in the load's buffers
	// The load's buffer step from the precalc meshes (after the lighting road); 0x400 in loadFlags skips the
	// effect build.
	void CreateLoadedWorldBuffers(unsigned loadFlags);
	// [SECTION] Added-object vertex buffers (ZEB_vertexbuffers_added.cpp). The second mesh is ObjAdded.
	// mode -1 re-centres the object, 1 gives no second texture, 666 the alternative format, other values plain.
	void CreateVertexBufferAdded(int i, int mode);
	void CreateVertexBufferAdded(int i) { CreateVertexBufferAdded(i, 0); }
	int16_t addedDrawKinds[MAX_WORLD_OBJECTS] = {}; // -1 own reflection or environment effect, 1 drawn faces, 0
	int32_t phongTextureSlot = 0;                   // second texture of reflective added objects (objectType 4)

	// [SECTION] The lighting road of a load (ZEB_lightingroad.cpp)
	// lightingMode 1; with no light maps in the file, the tile size from the plant mode and load flags 0x10, 0x20,
	// the shadow trees (plant mode other than 1), the pool bake and, with plant mode 1 and no flag 0x10, the rescale.
	void LightingRoadBake(unsigned loadFlags, int lightmapEncoding);
	// The precalc meshes' light-map coordinates from 16-texel insets to those of S-texel tiles, by tile class.
	void RescalePrecalcLightmaps(int S);

	// [SECTION] Light queries through the links (ZEB_lightqueries.cpp)
	void TabLight(int object, int* out);
	void Recurs_FindLights(int from, int object, int depth, int target);
	bool PrimaryLight(int object, int light);
	bool Inclusion(CObject3D* a, CObject3D* b);
	void RecursCoplanarFaces(int mark, int tag, int face, int reference, CGenerator* generator);

	// [SECTION] Added objects (ZEB_added.cpp)
	void AddAddedToScene(int n);
	void CalcBox(CObject3D* mesh);
	int DetectFacesEmitances(CObject3D* mesh);
	// The first face's slot in use with kind 1 (animated) and second tag byte 0; -1 when none.
	int DetectFacesTextureAnimated(CObject3D* mesh);
	// The animation file: 1 when all of it was read (or written), 0 otherwise with the container unchanged.
	// LoadAnim reads the in-memory image when one is set; SaveAnim writes nothing then and ends it.
	int LoadAnim(const char* path);
	int SaveAnim(const char* path);
	// [SECTION] Files kept inside the scene, looked up by base name (ZEB_keptfiles.cpp)
	// The first kept file whose base name is name (the list's cursor on it), or null.
	ZEBFile* LoadingInsideFile(const char* name);
	int IsInsideFile(const char* name);
	// Replaces a kept file of that base name, appends a copy of the bytes at the tail; null (nothing changed)
	// for a name of 1,024 characters or more or a negative size.
	ZEBFile* SavingInsideFile(const char* name, const char* data, int size);
	// 1 when a kept file of that base name was removed.
	int DeleteInsideFile(const char* name);
	void DeleteAllInsideFiles();
	// Keeps every file the text names in quotes, read from directory_getall + name; names kept already,
	// files that do not open, absolute names and names with a ".." component are skipped.
	void GetAllScriptInsideFiles(const char* text);
	void SRCleanWOAdded(int n);
	void KillAdded(int n);
	void KillAddedVB(int n);
	void CleanAdded(int n);
	void CleanAddedEdgesDG(int n);

private:
	int Unlink(bool world, int parent, int child);
	int SingleUpdate(bool world, int v);
	void CleanLinks(bool world, int v);
	void UpdateLinksOf(bool world, int v, int count);
	void ReplaceLinks(bool world, int v, int w);
	void RemoveLink(int r);

public:

	// [SECTION] Built-in effects (ZEB_effects.cpp)
	void FreeTetra();
	// The four polar-mapping buffers of the tetrahedron's faces and their effect, unless built.
	void CreatePolarMappingTetra();
	void init_shaders();
	void shaders_kill();
	void shaders_null();
	// Builds the effects the shadow method needs that are not built yet, registers them, points the
	// alias slots at them, writes the default vectors and binds the samplers.
	void shaders_init();
	void InitEffects();
	void full_shaders_init();
	void MultiShaders();
	void TextureNTplusONEorBump(int mode);
	void BackupShaders();
	void RestoreShaders();
	void RegisterShaders();
	void clean_shaders();
	// The name of the first material effect in use that defines "AMBIENT" without "Ambient" or "COLOR"
	// without "Color"; null when none.
	const char* CheckIfVariableNameShadersAreOk();

	// [SECTION] Per-frame effect variables (ZEB_effectvars.cpp). The forms without Single also act on
	// every secondary scene, unless this scene is itself a secondary one.
	void SetupBaseEffectsSingle();
	void SetupBaseEffects();
	void SetupDynamicLightEffectsSingle(int a); // a: a light of the render interface
	void SetupDynamicLightEffects(int a);
	void SetupSecondarySceneSizeValueSingle(int a); // a >= 0: the four-map size, else the single-map size
	void SetupSecondarySceneSizeValue(int a);
	void SetupShadersRefsSingle(const char* name, const CVector& lightPos);
	void SetupShadersFalloffSingle(const CVector& falloff);
	void SetupShadersFalloff(const CVector& falloff);
	void SetupVBZsSingle(int type, const CVector& lightPos);

	// [SECTION] Frame skeleton and base passes (ZEB_frame.cpp, ZEB_basepass.cpp). One skeleton of passes for
	// every frame technique; a technique's row (scene/FrameTechnique.h) says where it differs. Ambient and
	// worldAmbient of the passes are Ambient and ShadowColor; decalOffset is textureTranslate; an object's kind
	// Status, its world matrix M, its plane count nPlanes, its host HomeWorldObject, its three lights lightSlots,
	// its lights chosen when the scene is built distanceLightSlots, its draw class drawOrder, its key source
	// SharedMesh, its frame mark SeenMark; the display switches AddedShown and WorldShown; a secondary scene's
	// eye and target Eye and Target, its view View, its extrusion ShadowScale, its placement CloneRotation,
	// CloneOffset and CloneMatrix. Main thread only.
	unsigned char baseWithoutSun = 0;   // 1: the base passes leave the sun's direct light to the lighting section
	unsigned char sunLightOn = 1;
	unsigned char waterOn = 0, waterBump = 0;
	int32_t drawAddedObjects = 0;
	int32_t currentObject = -1;         // the added object's box while it is drawn in the base pass, else -1 or 0
	int32_t paramsSource = -1;          // >= 0: every draw takes sceneVSParams and scenePSParams
	CVector4 sceneVSParams, scenePSParams;
	CVector waterScale;
	CVector4 waterParams[3];            // "PARAMS", "PARAMS2", "PARAMS3"
	int32_t waterTexture = -6;
	// Read by the mirrored walk of the added objects; nothing of the scene sets them, and a clipHeight of 0 lets
	// every object through.
	float clipHeight = 0.0f, clipPlaneOffset = 0.0f;
	int32_t sunGroupNeeded = 0;         // some world object of kind 2 or some added object wider than 32
	unsigned char worldObjectUsesEffects[MAX_WORLD_OBJECTS] = {}; // 1: drawn with material effects
	int16_t addedBox[MAX_WORLD_OBJECTS] = {};
	sort_value addedSort[MAX_WORLD_OBJECTS];
	int32_t addedSortCount = 0;
	sort_value secondarySort[SECONDARY_OBJECTS];
	int32_t secondarySortCount = 0;
	// The renderer's containers (the texture group goes with its container) and light-map list at frame
	// start, put back after each secondary scene.
	struct FrameTextures {
		CTextureAPIContainer* textures = nullptr;
		CTextureAPIContainer* lightmaps = nullptr;
		CList<CLightmap>* lightmapList = nullptr;
	} savedTextures;
	// The renderer's current containers into savedTextures, as the frame entry does before a technique runs.
	void SaveFrameTextures();
	// One whole frame along the skeleton, with the steps of technique's row.
	void RunFrame(const FrameTechnique& technique, const FrameArgs& args);
	// The added objects in their base-pass order into addedSort: class -1 in index order, class 0 by falling
	// key 16 + key source (or own index), class 1 in index order.
	void BuildAddedSort();
	// The base pass of the added objects, water surfaces, clones, skinned objects and secondary scenes.
	void BasePassDynamic(const FrameArgs& args);
	// Each secondary scene placed for this frame: its matrices, visibility, hosts and first light marks.
	void PlaceSecondaryScenes(const FrameArgs& args);
	// The sun marks of the added objects: whether each takes part in the sun's light group this frame.
	void MarkSunLitAdded();

	// [SECTION] Frame lighting and mirrors (ZEB_framelighting.cpp, ZEB_framemirrors.cpp). The lighting section
	// the techniques share and their mirror passes. A light record is a wolight of lightLists (objects the
	// receivers, light its light); a mirror record a refl of reflections (mirrors its world objects, blurRings
	// and blurStep its blur); the mirror target, its texture and the composite's scale mode ReflectionSurfaces[1],
	// [0] and [4]; an object's castsShadows is enabled, its own lit effects SceneEffects[MATERIAL_LIT] and
	// [MATERIAL_DAY_LIT]. Main thread only, inside a frame.
	unsigned char pointLightsOn = 1;
	int32_t noPlainPrepass = 0;
	int32_t mirrorMode = 0;   // 0 mirrors on the screen; > 0 into the mirror target (1 composited); < 0 marks only
	Fonction* lightScript = nullptr; // run before each lit pass of a point light; null: none
	int32_t perObjectLights = 0;
	int32_t lightMapSelect = 0; // the light maps of an added object's lit draw: 1 the first, 2 the second
	// entry 0 the sun, entry i + 1 render light i: 0 to be lit, 1 lit with shadows, -1 off this frame
	int32_t lightFlags[8192] = {};

	// [SECTION] Stencil-volume and shadow-map frames (ZEB_framestencil.cpp, ZEB_frameshadowmaps.cpp). One whole
	// frame each, along the skeleton: the shadow of each light record marked in the stencil by the volumes of its
	// casters, or by its shadow maps; reserved and reserved2 are not read. Main thread only.
	void DrawSTENCIL(CVector cameraPosition, CVector lookAt, float width, float height, int reserved, bool reserved2,
	                 bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject);
	void DrawSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int reserved, bool reserved2,
	                bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject);
	// The frame values the map frames read, which the frame entry writes before a technique runs: the day
	// light's depth scale into "MULTI" (x, then z the fine one) and the frame's "MULTI" y; 1 when no world object
	// is of kind 2 and no added object has low flag bits 2, so that the day light casts nothing.
	float shadowDepthScale = 0.0f, shadowMultiY = 0.0f, shadowDepthScaleFine = 0.0f;
	int32_t noKindTwoObjects = 0;
	// Where a map frame returns after each off-screen pass: the target (state "J") and view at its start.
	int32_t frameEntryTarget = -666;
	CMatrix frameEntryView;

private:
	CVertexBuffer* ReflectPart(CObject3D* mesh, CVertexBuffer* main, bool smoothByPage);
	void BuildWorldBuffers(int i);
	void PrecalcFrom(int i, CObject3D* lit, CGenerator** generator);
	void RenewLightmaps();
	void ForgetBorrowedBuffers();
	void ReleaseAddedBuffers(int i);
	void ReleaseWorldBuffers(int i);
	void FreeLightTrees();
	void FreeGenerators();
	void FreeInsideFileList();
	void FreePendingLightmaps();
	void EmptyShadowCasters();
	void ReleaseRenderSide(bool keepRows);
	void ClearLightCounts(bool kept);
	void FreeAsk(int number);
	void FreeAt(int number);
	bool Upload(int number, const unsigned char* pixels, int w, int h, bool alpha);
	unsigned char* PrelitPicture(int slot, const unsigned char* normals, int w, int h, int mode);
	void ResetTextureSlots(bool fromResetAnd);
	void ResetSceneContent();
	unsigned char* NormalMapTexture(int slot, char* heights, int w, int h);
};

// Numbers the edge-connected parts of a mesh from 1, in the order of their first faces, into the faces' nL.
void tagNL(CObject3D* mesh);
// 1: the added objects' shadow-volume edge buffers are merged
extern int TAG_VERTEXBUFFER_SHADOWS_MERGED;
// An exterior mirror farther from the camera target than the far limit over this (plus part of its radius) is
// ignored.
extern float MUL_ZFAR_REFL;
// a mod b, plus b when a is negative
int modulo(int a, int b);
// A new welded copy (vertices within a of each other with uv0 closer than sqrt(b) merged into the first earlier
// one, faces that collapse dropped); the source's face auxIndex and uv1 are cleared. Null for a null mesh.
CObject3D* _ConvertLinear(CObject3D* mesh, float a, float b);
CObject3D* _ConvertLinear(CObject3D* mesh);
// Welded and coplanar-merged twice, on a copy: the argument is left as it was.
CObject3D* _Optimize(CObject3D* mesh);
// Side of a plant's shadow image for a quality (-1, 0, 1) and the plant's size; other qualities keep previous.
int PlantShadowSize(int quality, float size, int previous);
// A new width x height image (new[]) of the alpha bytes of rgba; null when rgba is null or a size is not positive.
unsigned char* shadowmapalphatexture(int* outWidth, int* outHeight, char* rgba, int width, int height);

// Copies every effect slot of src into dst; dst shares src's effects and must not release them.
void MOVZEBSHADERS(ZEB* dst, ZEB* src);
// The text to the engine log when LOGING is set.
void SET(const char* text);
// The mesh tessellated once more (a new mesh); the given one is freed.
CObject3D* Tess(CObject3D* mesh);

// The one scene; built before main in zero-filled static storage, destroyed at exit. Only the demonstration's
// sequence names it, on the main thread; everything else is handed a ZEB*.
extern ZEB Scene;
