// The scene load driver: the resets before reading, the input (a file or the in-memory image), the header and
// the first blocks, the sections in file order with their progress reports, and the steps after the last one.
// Globals: reads and clears MyFILEBuffer; fills precalc_colors; writes VECTOR_MULTI (vectors section).
// Main thread only: it owns the rendering context the renderer-side steps use.
//
// A file that cannot be read on is refused as a whole: the input is closed, the scene emptied as a reset leaves
// it, Load returns 0 and LoadFailure names the reason. Nothing of the refused file stays in the scene.
#include <sys/stat.h> // fstat: the size of the file bounds every count read from it

#include <cstring>

#include "base/EngineLog.h"
#include "mesh/Object3D.h"
#include "scene/Animation.h"
#include "scene/LightmapSection.h"
#include "render/3DAPIBase.h" // VideoState: whether the effects can be built
#include "scene/TextureSections.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"
#include "storage/MyFile.h"

namespace {

void Report(ZEB& z, const char* text, float fraction) {
	if (z.progressCallback) z.progressCallback(text, fraction);
}

} // namespace

unsigned ZEB::Load(const char* path) {
	return Load(path, defaultLoadFlags);
}

unsigned ZEB::Load(const char* path, unsigned flags) {
	static char failure[256];
	LoadFailure = nullptr;
	WaitThreads();

	// [SECTION] Resets before reading
	PassState = 0;
	shadowModeOverride = dynamicShadowModeOverride = -1;
	SecondaryScenes.Free();
	// a scene placed inside another starts where its owner puts it
	CloneRotation.Init(0.0f, 0.0f, 0.0f);
	CloneOffset.Init(0.0f, 0.0f, 0.0f);
	CloneMatrix.Id();
	std::memset(textureLoadState, 0, sizeof(textureLoadState));
	drawCacheMatrix.Id();
	drawCacheVectorA.Init(0.0f, 0.0f, 0.0f);
	drawCacheVectorB.Init(0.0f, 0.0f, 0.0f);
	for (int32_t& m : FrameFlags) m = 15;
	for (int k = 0; k < 4; k++) {
		presetValues[k] = 0;
		presetBytes[k] = 0;
	}
	currentPreset = 0;
	std::memset(drawFlags, 1, sizeof(drawFlags));
	std::memset(dynamicLightMask, 0, sizeof(dynamicLightMask));
	std::memset(auxObjectFlags, 1, sizeof(auxObjectFlags));
	for (auto& record : auxObjectRecords)
		for (auto& entry : record) entry[0] = 0;
	std::memset(AddedShown, 1, sizeof(AddedShown));
	std::memset(WorldShown, 1, sizeof(WorldShown));
	std::memset(AddedCloneOnly, 0, sizeof(AddedCloneOnly));
	std::memset(WorldCloneOnly, 0, sizeof(WorldCloneOnly));
	if (!(flags & LOAD_KEEP_LIGHTS))
		for (float& f : Falloffs) f = 0.042f;
	if (!(flags & LOAD_KEEP_COLORS)) lightMapBaseColor.Init(0.3f, 0.3f, 0.3f, 1.0f);
	if (flags & LOAD_SECONDARY) SecondaryFlag = 1;
	FillPrecalcColors();

	// [SECTION] Input
	ZEBIn in;
	FILE* file = nullptr;
	int resetTextures = 0;
	auto refuse = [&](const char* why) -> unsigned {
		Myfclose(file); // also ends the in-memory mode
		ResetWorldObjectsAnd(resetTextures);
		std::memset(Text, 0, sizeof(Text));
		SetThumb(nullptr, 0);
		for (unsigned char*& t : SavedBlocks) {
			delete[] t;
			t = nullptr;
		}
		linkCount = 0;
		std::snprintf(failure, sizeof(failure), "SCENE: [%s] %s", path ? path : "memory", why);
		LoadFailure = failure;
		if (LOGING) EngineLog(failure);
		return 0;
	};
	if (MyFILEBuffer) {
		in.left = MyFILEBufferLength;
	} else {
		file = path ? std::fopen(path, "rb") : nullptr;
		struct stat st;
		if (!file || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("cannot be opened");
		in.left = static_cast<uint64_t>(st.st_size);
	}
	in.file = file;

	// [SECTION] Header
	ZEBFileHeader& h = Header;
	in.left = in.left < sizeof(ZEBFileHeader) ? 0 : in.left - sizeof(ZEBFileHeader);
	if (!ReadHeader(&h, file)) return refuse("header cut short");
	if (std::memcmp(h.magic, "ZEB", 4) != 0) {
		resetTextures = h.texturesVersion >= 1 ? 1 : 0;
		return refuse("not a scene file");
	}
	TagsDisabled = h.realtimeFlags == 0 ? 1 : 0;
	ShadowMode = vertexBufferShadowMode = dynamicShadowMode = h.shadowMode;
	OverglowTextures = h.overglowByte;
	if (flags & LOAD_SHADOW_MODE_2) ShadowMode = vertexBufferShadowMode = dynamicShadowMode = 2;
	HeaderOption = h.passThroughByte;
	KeepLights = (flags & LOAD_KEEP_LIGHTS) ? 1 : 0;
	resetTextures = h.texturesVersion >= 1 ? 1 : 0;
	ResetWorldObjectsAnd(resetTextures);
	tessellatedPrecalc = (flags & LOAD_TESSELLATED) ? 1 : h.tessellatedPrecalcByte;
	if (PlantShadowMode < 2) PlantShadowMode = h.vegetalShadowModeByte;
	// [SECTION] First blocks and sections
	if (!ReadFirstBlocks(*this, in)) return refuse("first blocks cut short or out of range");
	Report(*this, "keyframes...", 0.0f);
	const char* why = "animation cut short";
	if (!ReadAnimation(*this, in, &why)) return refuse(why);
	if (!ReadSettings(*this, in)) return refuse("settings cut short");
	if (!ReadVectors(*this, in, flags)) return refuse("vectors cut short");
	Report(*this, "vegetals...", 0.05f);
	if (!ReadPlants(*this, in, flags, &why)) return refuse(why);
	Report(*this, "world precalc...", 0.1f);
	bool precalc = false;
	why = "world precalc cut short";
	if (!ReadPrecalc(*this, in, precalc, &why)) return refuse(why);
	Report(*this, "lightmaps...", 0.15f);
	if (!ReadLightmapSection(*this, in, h, &precalc)) return refuse("light maps cut short or out of range");
	Report(*this, "world objects...", 0.2f);
	why = "world objects cut short";
	if (!ReadWorldObjects(*this, in, &why)) return refuse(why);
	Report(*this, "objects added...", 0.25f);
	std::memset(TextureStatus, 0, sizeof(TextureStatus));
	std::memset(BumpStatus, 0, sizeof(BumpStatus));
	why = "added objects cut short";
	if (!ReadAddedObjects(*this, in, flags, &why)) return refuse(why);
	if (!ReadModeTable(*this, in)) return refuse("added-object mode table cut short");
	Report(*this, "misc stuffs...", 0.3f);
	if (!ReadLights(*this, in, flags)) return refuse("lights cut short or more than 1024");
	why = "skeletons cut short";
	if (!ReadSkeletons(*this, in, &why)) return refuse(why);
	why = "node sets cut short";
	if (!ReadNodeSets(*this, in, &why)) return refuse(why);
	why = "morph keys cut short";
	if (!ReadMorphKeys(*this, in, &why)) return refuse(why);
	why = "added-object meshes cut short";
	if (!ReadAddedMeshes(*this, in, &why)) return refuse(why);
	why = "skinning cut short";
	if (!ReadSkinning(*this, in, &why)) return refuse(why);
	if (!ReadTextureSections(*this, in, flags, &why)) return refuse(why);
	if (!(flags & LOAD_SKIP_PICTURES)) {
		Report(*this, "...", 0.65f);
		Report(*this, "...", 0.65f);
	}
	why = "extra-data block cut short or not decodable";
	if (!ReadExtraBlock(*this, in, &why)) return refuse(why);
	if (flags & LOAD_STOP_EARLY) {
		Myfclose(file);
		return 1;
	}
	why = "inside files cut short";
	if (!ReadInsideFiles(*this, in, &why)) return refuse(why);

	// [SECTION] After the last section
	Myfclose(file);
	file = nullptr;
	dynamicLightingSwitch = 0;
	dynamicLightingMode = 2;

	Report(*this, "post...", 0.65f);
	for (int i = 0; i < nAddedObjects; i++)
		if (CObject3D* o = AddedObjects[i]) {
			o->SetFaces();
			o->CalculateNormals(-1);
		}
	for (int i = 0; i < nWorldObjects; i++)
		if (CObject3D* o = WorldObjects[i]) o->SetFaces();
	if (Anim) Anim->ReleaseSlotsFrom(nWorldObjects, nAddedObjects);

	Report(*this, "bounds, links...", 0.7f);
	for (int i = 0; i < nWorldObjects; i++)
		if (CObject3D* o = WorldObjects[i]) o->Calculate();
	CalcLinks();
	Boxes(-1);
	Report(*this, "compile needed shaders...", 0.7f);
	// the effects are programs of the render interface: without a started video there is nothing to build them in
	if (!(flags & LOAD_NO_EFFECTS) && Renderer && Renderer->VideoState == 1) shaders_init();
	Report(*this, "ligthing and shadows...", 0.75f);
	if (precalc) RunLightingRoad(*this, flags);

	// [SECTION] Final steps
	Report(*this, "settings...", 1.0f);
	if (!(flags & LOAD_KEEP_REALTIME) && dayLightPlantMode == 1) FreeRessourcesForRealtime();
	if (h.realtimeFlags) {
		FreeRessourcesForRealtimeNoPeek();
	} else {
		FreeRessourcesForRealtime();
		for (int i = 0; i < MAX_TEXTURES; i++) {
			if (Textures[i].used) Textures[i].flags |= 2;
			if (BumpMaps[i].used) BumpMaps[i].flags |= 2;
		}
	}
	bumpUnitModeLow = h.realtimeFlags & 0x0F;
	HorizonMaps = h.realtimeFlags >> 4;
	std::memset(WorldShown, 1, sizeof(WorldShown));
	std::memset(AddedShown, 1, sizeof(AddedShown));
	return precalc ? 1u : 0u;
}
