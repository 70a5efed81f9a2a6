// The scene's clean-up family: the full clean before another load, the resets, the partial cleans, the
// per-world-object buffer operations and the freeing of the built-in effects and the renderer's light maps.
// Globals: reads DEF_SIZE_LIGHTMAP_INIT. Main thread only, while no loader or light-map worker runs.
//
// Index
// - [SECTION] Shared steps
// - [SECTION] Partial cleans
// - [SECTION] Resets and the full clean
// - [SECTION] Per-world-object buffers
// - [SECTION] Built-in effects and the renderer's light maps
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

// [SECTION] Shared steps

// An added object drawn with another one's mesh only borrows that one's buffers.
void ZEB::ForgetBorrowedBuffers() {
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o || o->SharedMesh < 0) continue;
		AddedVB[i] = nullptr;
		AddedEdgeVB[i] = nullptr;
		o->SharedMesh = -1;
	}
}

// A buffer held by several rows below the count is left to the last of them, so it is released once.
void ZEB::ReleaseAddedBuffers(int i) {
	CVertexBuffer** tables[2] = {AddedEdgeVB, AddedVB};
	for (CVertexBuffer** t : tables) {
		if (i < nAddedObjects && t[i]) {
			for (int j = 0; j < nAddedObjects; j++)
				if (j != i && t[j] == t[i]) {
					t[i] = nullptr;
					break;
				}
		}
		ReleaseSceneVB(t[i]);
	}
}

void ZEB::ReleaseWorldBuffers(int i) {
	ReleaseSceneVB(WorldDynamicVB[i]);
	ReleaseSceneVB(WorldFlatVB[i]);
	if (WorldEdgeVB[i] == WorldVB[i])
		WorldEdgeVB[i] = nullptr;
	else
		ReleaseSceneVB(WorldEdgeVB[i]);
	ReleaseSceneVB(WorldVB[i]);
}

void ZEB::FreeInsideFileList() {
	for (ZEBFile* f = InsideFiles.GetFirst(); f; f = InsideFiles.GetNext()) std::memset(f->name, 0, sizeof(f->name));
	InsideFiles.Free(); // each record releases its data
}

void ZEB::EmptyShadowCasters() {
	for (ShadowCaster** s = ShadowCasters.GetFirst(); s; s = ShadowCasters.GetNext()) delete *s;
	ShadowCasters.Free();
}

// Every page of the list goes, a last incomplete group of eight included.
void ZEB::FreePendingLightmaps() {
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || WorldSwitch[i] != 0 || o->nKeys != 0 || !o->PendingLightmaps) continue;
		if (Trees[i] || nNodes[i]) continue; // a skinned object keeps its pages
		o->PendingLightmaps->Free();
	}
}

// The renderer's light count is shared with the scenes drawn beside this one; a secondary scene leaves it.
void ZEB::ClearLightCounts(bool kept) {
	if (kept) {
		KeepLights = 0;
		return;
	}
	if (Renderer && !SecondaryFlag) Renderer->NbLights = 0;
	nLights = 0;
}

// The resets renew the tiles whenever a renderer is there to hold them.
void ZEB::RenewLightmaps() {
	if (Renderer) InitLightmaps();
}

// Everything drawn or derived per row, shared by CleanAllExceptObjects and CleanRRD; keepRows leaves the
// work arrays and state bytes of the added objects.
void ZEB::ReleaseRenderSide(bool keepRows) {
	ForgetBorrowedBuffers();
	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		ReleaseWorldBuffers(i);
		if (!keepRows) {
			for (unsigned char*& w : AddedWork[i]) {
				delete[] w;
				w = nullptr;
			}
			AddedStates[i] = 0;
		}
		ReleaseAddedBuffers(i);
		FreeSceneMesh(WorldCompanion[0][i]);
		FreeSceneMesh(WorldCompanion[1][i]);
		if (!keepRows) FreeSkeleton(i);
		ReleaseSceneVB(ProjectedLightmapVB[i]);
		ReleaseSceneVB(PlantShadowVB[i]);
		delete[] PlantShadowBlocks[i];
		PlantShadowBlocks[i] = nullptr;
	}
	if (!keepRows) NodeRowsEnd = 0;
	FreeLightTrees();
}

// The steps every reset shares: secondary scenes, the light-map tiles renewed at the default size, the per-load
// counters, then every mesh and buffer of the rows.
void ZEB::ResetSceneContent() {
	SecondaryScenes.Free();
	LightmapSize = DEF_SIZE_LIGHTMAP_INIT;
	RenewLightmaps();
	for (int32_t& c : LoadCounters) c = 0;
	CleanAll_Obj_Vb();
}

// [SECTION] Partial cleans

namespace {

// One past the last of `rows` entries of `width` bytes that is not all zero: every reset sweeps the tables' 8,192
// rows, most scenes use a few, so runs of 256 empty rows are passed over in one comparison each.
int UsedRows(const void* table, size_t width, int rows) {
	constexpr int RUN = 256;
	static const unsigned char zero[RUN * 4 * sizeof(void*)] = {};
	if (width * RUN > sizeof zero) return rows;
	const unsigned char* t = static_cast<const unsigned char*>(table);
	int end = rows;
	while (end > 0) {
		const int run = end < RUN ? end : RUN;
		if (std::memcmp(t + static_cast<size_t>(end - run) * width, zero, static_cast<size_t>(run) * width) != 0) break;
		end -= run;
	}
	while (end > 0 && std::memcmp(t + static_cast<size_t>(end - 1) * width, zero, width) == 0) end--;
	return end;
}

template <class T, size_t N> int UsedRows(const T (&table)[N]) {
	return UsedRows(table, sizeof(T), static_cast<int>(N));
}

} // namespace

// The rows below which every table CleanAll_Obj_Vb sweeps is empty; at least the node rows and the counts.
int ZEB::UsedSceneRows() const {
	int end = NodeRowsEnd > nWorldObjects ? NodeRowsEnd : nWorldObjects;
	if (nAddedObjects > end) end = nAddedObjects;
	auto reach = [&end](int n) {
		if (n > end) end = n;
	};
	for (CObject3D* const* t : {WorldObjects, WorldCompanion[0], WorldCompanion[1], AddedObjects}) {
		if (end >= MAX_WORLD_OBJECTS) break;
		reach(UsedRows(t, sizeof(CObject3D*), MAX_WORLD_OBJECTS));
	}
	for (CVertexBuffer* const* t :
	     {AddedEdgeVB, WorldVB, WorldDynamicVB, WorldEdgeVB, AddedVB, PlantShadowVB, ProjectedLightmapVB, WorldFlatVB}) {
		if (end >= MAX_WORLD_OBJECTS) break;
		reach(UsedRows(t, sizeof(CVertexBuffer*), MAX_WORLD_OBJECTS));
	}
	if (end < MAX_WORLD_OBJECTS) reach(UsedRows(PlantShadowBlocks));
	if (end < MAX_WORLD_OBJECTS) reach(UsedRows(AddedWork));
	if (end < MAX_WORLD_OBJECTS) reach(UsedRows(AddedStates));
	if (end < MAX_WORLD_OBJECTS) reach(UsedRows(Trees));
	if (end < MAX_WORLD_OBJECTS) reach(UsedRows(nNodes));
	return end < MAX_WORLD_OBJECTS ? end : MAX_WORLD_OBJECTS;
}

void ZEB::CleanAll_Obj_Vb() {
	ForgetBorrowedBuffers();
	EmptyShadowCasters();
	// a row past the last one used holds nothing to free or to reset
	const int rows = UsedSceneRows();
	for (int i = 0; i < rows; i++) {
		if (ResetAdded == 1) {
			ReleaseAddedBuffers(i);
			FreeSceneMesh(AddedObjects[i]);
			for (unsigned char*& w : AddedWork[i]) {
				delete[] w;
				w = nullptr;
			}
			AddedStates[i] = 0;
		}
		if (ResetWorld == 1) {
			ReleaseWorldBuffers(i);
			FreeSceneMesh(WorldObjects[i]);
			FreeSceneMesh(WorldCompanion[0][i]);
			FreeSceneMesh(WorldCompanion[1][i]);
			FreeSkeleton(i);
		}
		ReleaseSceneVB(ProjectedLightmapVB[i]);
		if (ResetPlants == 1) {
			ReleaseSceneVB(PlantShadowVB[i]);
			delete[] PlantShadowBlocks[i];
			PlantShadowBlocks[i] = nullptr;
		}
	}
	FreeLightTrees();
	if (ResetWorld == 1) NodeRowsEnd = 0;
	if (ResetWorld == 1) nWorldObjects = 0;
	if (ResetWorld == 1) linkCount = 0;
	if (ResetAdded == 1) nAddedObjects = 0;
	SavedIndex[0] = SavedIndex[1] = -1;
}

void ZEB::CleanAllExceptObjects() {
	ReleaseRenderSide(false);
}

void ZEB::CleanRRD() {
	ReleaseRenderSide(true);
	// Every worker copy goes, not only those below the renderer's light count: a copy left above it would
	// never be freed.
	for (int w = 0; w < MAX_LIGHTMAP_WORKERS; w++) {
		FreeShadowTree(WorkerSunTrees[w]);
		for (CBSPLight*& t : WorkerLightTrees[w]) FreeShadowTree(t);
	}
	FreeGenerators();
}

void ZEB::CleanImpostors() {
	ForgetBorrowedBuffers();
}

void ZEB::CleanUpdates() {
	std::memset(TextureUpdates, 0, sizeof(TextureUpdates));
}

void ZEB::CleanKeepTextures() {
	ForgetBorrowedBuffers();
	FreeInsideFileList();
	ResetSceneContent();
	FreeVegetals();
	ClearLightCounts(KeepLights != 0);
	FreePendingLightmaps();
}

// [SECTION] Resets and the full clean

void ZEB::ResetWorldObjectsAndTextures() {
	// Whole meshes: a material object may hold arrays, which the physics-only sequence would lose.
	for (CObject3D*& m : MaterialObjects) FreeSceneMesh(m);
	if (FreeInsideFiles) FreeInsideFileList();
	ResetSceneContent();
	if (ResetPlants == 1) FreeVegetals();
	if (ResetLights) ClearLightCounts(false);
	if (ResetTextures == 1) ResetTextureSlots(false);
	if (FreePendingLists) FreePendingLightmaps();
}

void ZEB::ResetWorldObjectsAnd(int textures) {
	FreeInsideFileList();
	ResetSceneContent();
	FreeVegetals();
	ClearLightCounts(KeepLights != 0);
	nWorldObjects = 0;
	nAddedObjects = 0;
	if (textures) ResetTextureSlots(true);
	if (FreePendingLists) FreePendingLightmaps();
}

void ZEB::ResetWorldObjectsAndTexturesSuperRendu() {
	CleanRRD();
	RenewLightmaps();
}

void ZEB::Clean() {
	std::free(ExtraData);
	ExtraData = nullptr;
	ExtraDataSize = 0;
	SavedIndex[0] = SavedIndex[1] = -1;
	for (int32_t& f : FrameFlags) f = 15;
	for (int32_t& c : LoadCounters) c = 0;
	ForgetBorrowedBuffers();
	FreeGenerators();
	delete[] LoaderBlock;
	LoaderBlock = nullptr;
	std::memset(Text, 0, sizeof(Text));
	ResetWorldObjectsAndTextures();
	SetToNull();
	std::memset(WorldSwitch, 1, sizeof(WorldSwitch));
	for (float& f : Falloffs) f = 0.042f;
	for (float& f : Falloffs2) f = 0.0f;
	SecondaryFlag = 0;
}

// [SECTION] Per-world-object buffers

void ZEB::SRCleanWO(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS) return;
	ReleaseWorldBuffers(n);
}

void ZEB::FreeWordObjectDynamicDataRenderStuffs(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS) return;
	ReleaseSceneVB(WorldDynamicVB[n]);
}

void ZEB::SetWordObjectDynamicDataRenderStuffs(int n, int) {
	if (!DynamicBuffers || n < 0 || n >= MAX_WORLD_OBJECTS) return;
	CObject3D* mesh = WorldObjects[n];
	if (!mesh || !Renderer) return;
	CObject3D* copy = mesh->Status == 0 ? mesh->Duplicate2() : mesh->Inverse2();
	for (int i = 0; i < copy->nVertices; i++) copy->Vertices[i].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
	for (int i = 0; i < copy->nFaces; i++) {
		copy->Faces[i].nL = 0;
		copy->Faces[i].mark2 = 0;
	}
	// The entry may still hold a buffer: it is released here rather than lost.
	ReleaseSceneVB(WorldDynamicVB[n]);
	WorldDynamicVB[n] = Renderer->CreateMultiGroupFrom(copy, 0x20008D);
	FreeSceneMesh(copy);
}

// [SECTION] Built-in effects and the renderer's light maps

void ZEB::Kill() {
	shaders_kill();
	if (!Renderer) return;
	// The light-map records free their two pixel blocks as they are deleted.
	if (Renderer->LightmapList) Renderer->LightmapList->Free();
	if (Renderer->LightmapContainer) Renderer->LightmapContainer->clean();
	for (unsigned char*& g : Renderer->LMG) {
		delete[] g;
		g = nullptr;
	}
}
