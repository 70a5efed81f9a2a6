// The lighting road of a load that read world-precalc meshes: tile size, shadow trees, the pool bake and the
// rescale of the precalc meshes' light-map coordinates from 16-texel insets to the baked tile size.
// Reads and writes SIZE_LIGHTMAPS, LightmapSize, lightingMode, settingsValue0, the precalc meshes
// (WorldCompanion[0]) and the atlas. Main thread only; the pool's workers run inside CalculateLightmapsWithPool.
#include <vector>

#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/LightingLocal.h"
#include "scene/LightmapSection.h"
#include "scene/ZEBFileLocal.h"

void ZEB::LightingRoadBake(unsigned loadFlags, int lightmapEncoding) {
	lightingMode = 1;
	if (settingsValue0 < 0) settingsValue0 = 0;
	if (lightmapEncoding != 0) return;
	int S = 16;
	if (dayLightPlantMode == 1) S = (loadFlags & 0x20) ? 4 : ((loadFlags & 0x10) ? 16 : 8);
	SetLightMapSize(S);
	LightmapSize = S;
	if (Renderer) InitLightmaps();
	if (dayLightPlantMode != 1) {
		bool exterior = false;
		for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
			exterior = exterior || (Bakeable(i) && WorldObjects[i]->Status == 2);
		if (exterior) CalculeBSPDayLight(dayLightPlantMode);
		for (int l = 0; l < SceneLightCount(this); l++) CalculeBSPLight(l, 1.0f, 1.0f);
		DuplicateBaseBSP();
	}
	CalculateLightmapsWithPool();
	if (dayLightPlantMode == 1 && !(loadFlags & 0x10)) RescalePrecalcLightmaps(S);
}

void ZEB::RescalePrecalcLightmaps(int S) {
	if (S <= 0) return;
	std::vector<int> classes;
	if (Renderer && Renderer->LightmapList)
		for (CElement<CLightmap>* e = Renderer->LightmapList->First; e; e = e->next)
			classes.push_back(e->value.cells[0]);
	const int n = static_cast<int>(classes.size());
	const float s = static_cast<float>(S);
	const float rows[3][4] = {{0.125f, 0.875f, 2.0f / s, (s / 4.0f - 0.5f) / (s / 4.0f)},
	                          {0.0625f, 0.9375f, 1.0f / s, (s / 2.0f - 0.5f) / (s / 2.0f)},
	                          {0.03125f, 0.96875f, 0.5f / s, (s - 0.5f) / s}};
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* P = WorldCompanion[0][i];
		if (!P) continue;
		for (int j = 0; j < P->nFaces; j++) {
			CFace& F = P->Faces[j];
			for (int c : {F.i0, F.i1, F.i2})
				if (c >= 0 && c < P->nVertices) P->Vertices[c].tag = j;
			if (F.nL >= n) F.nL = 0;
			if (P->Status != 2 && F.nL == 0) F.nL = 3;
		}
		for (int v = 0; v < P->nVertices; v++) {
			CVertex& x = P->Vertices[v];
			if (x.tag < 0 || x.tag >= P->nFaces) continue;
			const int nL = P->Faces[x.tag].nL;
			int cls = nL >= 0 && nL < n ? classes[nL] : 0;
			if (cls > 5) cls = 1;
			if (cls == 0 || cls == 3) continue;
			const float* r = rows[cls == 2 ? 1 : (cls == 4 ? 2 : 0)];
			x.Map2.x = (x.Map2.x - r[0]) * (r[3] - r[2]) / (r[1] - r[0]) + r[2];
			x.Map2.y = (x.Map2.y - r[0]) * (r[3] - r[2]) / (r[1] - r[0]) + r[2];
		}
	}
}

void RunLightingRoad(ZEB& z, unsigned loadFlags) {
	auto report = [&](const char* text, float fraction) {
		if (z.progressCallback) z.progressCallback(text, fraction);
	};
	z.LightingRoadBake(loadFlags, z.Header.lightmapEncoding);
	report("bump map void...", 0.8f);
	z.CompleteBumpMap();
	if (z.AutoSaveName) {
		// the save fills the scene's header for its own file; the rest of the load goes on with the loaded one
		const ZEBHeader loaded = z.Header;
		z.Save(z.AutoSaveName, z.AutoSaveA, z.AutoSaveB, z.AutoSaveC, z.AutoSaveD);
		z.Header = loaded;
		if (z.Renderer) z.Renderer->ReleaseLightmapBackups();
	}
	report("vertex buffer creations...", 0.9f);
	// the effects are programs of the render interface: without a started video there is nothing to build them in
	const bool video = z.Renderer && z.Renderer->VideoState == 1;
	z.CreateLoadedWorldBuffers(video ? loadFlags : loadFlags | LOAD_NO_EFFECTS);
}
