// Projected lighting onto the world objects: the projected light maps of the projectors (objectType 55) and the
// plants' shadow textures and decals on the exterior objects. Each receiver gets one buffer that the render
// interface's projection writes into, from a welded, coplanar-merged copy behind a collision mesh.
// Writes ProjectedLightmapVB (the projected light maps), PlantShadowVB (the plant decals), PlantShadowBlocks and
// PlantShadowSides (the plant images); switches the tolerances to the normal set and restores the caller's on
// every exit; borrows the renderer's projection target and one light record past its count. Main thread only.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/Matrix.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/LightingLocal.h"
#include "scene/SceneLocal.h"
#include "spatial/CollisionMesh.h"

namespace {

constexpr int PROJECTOR = 55;
constexpr int PROJECTION_GENERATOR = 30000;

// The normal tolerances for the build, the caller's set again at the end, however the build ends.
struct NormalPrecision {
	ZEB* z;
	int high;
	explicit NormalPrecision(ZEB* s) : z(s), high(s->Precision) { z->SetLowPrecision(); }
	~NormalPrecision() {
		if (high == 1)
			z->SetHighPrecision();
		else
			z->SetLowPrecision();
	}
};

CGenerator* NewGenerator() {
	CGenerator* g = new CGenerator();
	g->vertices = new CVertex[PROJECTION_GENERATOR];
	g->faces = new CFace[PROJECTION_GENERATOR];
	g->maxVertices = g->maxFaces = PROJECTION_GENERATOR;
	return g;
}

CVertexBuffer* NewReceiverBuffer(C3DAPIBASE* r, uint32_t flags) {
	CVertexBuffer* vb = new CVertexBuffer;
	vb->SetAPI(r);
	vb->Flags = flags;
	vb->Init(12000, 27000);
	vb->nVerticesDrawn = vb->nIndicesDrawn = 0;
	return vb;
}

// copy (owned, placed like its object) transformed into the emptied accumulator, welded and merged, at the origin
CObject3D* ReceiverMesh(CGenerator* g, CObject3D* copy) {
	g->nVertices = g->nFaces = 0;
	copy->Calculate();
	g->AddCalc(copy);
	DeleteMesh(copy);
	CObject3D* acc = g->pResObjet();
	CObject3D* m = _Optimize(acc);
	DeleteMesh(acc);
	if (!m) return nullptr;
	m->CalculateNormals(-1);
	m->Coo.Init(0, 0, 0);
	m->Rot.Init(0, 0, 0);
	return m;
}

// Textures back from the raw file, the flat bump textures of every slot in use, then the pixels out again.
void FlatBumpTextures(ZEB* z) {
	if (z->DumpName[0] && z->RawDataLoaded == 0) z->RawData(1);
	for (int k = 0; k < MAX_TEXTURES; k++) {
		if (!z->Textures[k].used) continue;
		z->Renderer->FreeTexture(TEX_PRELIT + k);
		const InfoTexture& b = z->BumpMaps[k];
		z->GenerateFakeBumpTexture(k, reinterpret_cast<char*>(b.pixels), b.width, b.height);
	}
	if (z->DumpName[0] && z->RawDataLoaded == 1) z->RawData(0);
}

// The projections are render extensions: the scene's renderer is the program's C3DAPI (a test makes one too),
// which adds methods and no members.
static_assert(sizeof(C3DAPI) == sizeof(C3DAPIBASE), "C3DAPI adds no members to the renderer");
C3DAPI* Extensions(C3DAPIBASE* r) {
	return static_cast<C3DAPI*>(r);
}

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < 0 ? 0 : (z->nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z->nWorldObjects);
}

} // namespace

// [SECTION] Projected light maps

void ZEB::LightMapsInit() {
	NormalPrecision keep(this);
	if (!Renderer) return;
	const int n = WorldCount(this);
	bool projector = false;
	for (int i = 0; i < n; i++) projector = projector || (WorldObjects[i] && WorldObjects[i]->Status == PROJECTOR);
	if (DumpName[0] && RawDataLoaded == 0) RawData(1);
	if (!projector) return;
	for (int k = 0; k < MAX_TEXTURES; k++) {
		if (!Textures[k].used) continue;
		Renderer->FreeTexture(TEX_PRELIT + k);
		GenerateFakeBumpTexture(k, reinterpret_cast<char*>(BumpMaps[k].pixels), BumpMaps[k].width, BumpMaps[k].height);
	}
	if (DumpName[0] && RawDataLoaded == 1) RawData(0);
	Renderer->SetAmbient(Ambient.r, Ambient.g, Ambient.b);
	Renderer->SetParams(17, 66);
	CGenerator* g = NewGenerator();
	for (int j = 0; j < n; j++) {
		CObject3D* R = WorldObjects[j];
		if (!R || R->Status == PROJECTOR || std::strcmp(R->Name, "NOEMITANCE") == 0) continue;
		ReleaseSceneVB(ProjectedLightmapVB[j]);
		CVertexBuffer* vb = NewReceiverBuffer(Renderer, 0x200087);
		ProjectedLightmapVB[j] = vb;
		CObject3D* mesh = ReceiverMesh(g, R->Status != 0 ? R->Inverse2() : R->Duplicate2());
		if (!mesh) {
			ReleaseSceneVB(ProjectedLightmapVB[j]);
			continue;
		}
		CCollisionMesh cm;
		cm.Init2(mesh, 0.0f, 0.0f, 6);
		CMatrix I;
		I.Id();
		cm.OwnerMatrix(I);
		Renderer->LargeBuffer3 = vb;
		int first = 1;
		for (int k = 0; k < n; k++) {
			CObject3D* P = WorldObjects[k];
			if (!P || P->Status != PROJECTOR || P->nFaces <= 0) continue;
			CMatrix M;
			M.Id();
			M.RotationDegre(P->Rot.x, P->Rot.y, P->Rot.z);
			M.Translation(P->Coo.x, P->Coo.y, P->Coo.z);
			CVector d{0, 0, 0};
			for (int f = 0; f < P->nFaces; f++) d = d + P->Faces[f].Norm;
			d = d * (-1.0f / static_cast<float>(P->nFaces));
			d.Normalise();
			const int q = Renderer->NbLights;
			// the temporary light needs a record past the scene's lights
			if (q < 0 || q >= MAX_LIGHTS) break;
			Renderer->SetParams(4, 5);
			Renderer->SetParams(6, 1);
			Renderer->SetTexture(P->Faces[0].nT);
			Renderer->SetLightPoint(q, TransformPoint(d, M), 1, 1, 1, 0, 50);
			Extensions(Renderer)->LightProjectMesh(q, P, &cm, first);
			Renderer->NbLights = q;
			first = 0;
		}
		if (vb->nVerticesDrawn == 0) ReleaseSceneVB(ProjectedLightmapVB[j]);
		cm.bsp.Free();
		DeleteMesh(mesh);
	}
	FreeMeshGenerator(g);
	Renderer->LargeBuffer3 = &Renderer->LargeBuffers[2];
}

void ZEB::LightMapsKill() {
	for (int j = 0; j < WorldCount(this); j++) ReleaseSceneVB(ProjectedLightmapVB[j]);
}

// [SECTION] Plant shadow textures and decals

void ZEB::ShadowMapsVegetalsInit() {
	NormalPrecision keep(this);
	if (!Renderer) return;
	auto toByte = [](float v) {
		const int b = static_cast<int>(255.0f * v);
		return static_cast<unsigned char>(b >= 256 ? 255 : (b < 0 ? 0 : b));
	};
	const unsigned char aR = toByte(Ambient.r), aG = toByte(Ambient.g), aB = toByte(Ambient.b);
	const int plantsN = nVegetals < 0 ? 0 : (nVegetals > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : nVegetals);
	if (plantsN == 0) return;
	for (int k = 0; k < plantsN; k++)
		if (vegetals[k].first && !vegetals[k].first->boxValid) BoxVegetal(vegetals[k].first);
	FlatBumpTextures(this);
	int side = 64;
	auto casts = [&](int k) {
		const CVegetal* P = vegetals[k].first;
		return P && P->params && P->params->leafSize > 0.0f;
	};
	for (int k = 0; k < plantsN; k++) {
		if (!casts(k)) continue;
		CVegetal* P = vegetals[k].first;
		const int n = P->params->levels;
		// five texture slots: a plant of more levels has no leaf slot to read and gets no image
		if (n < 0 || n > 4) continue;
		side = PlantShadowSize(PlantShadowOption, VegetalSizes[k], side);
		const int t = P->textures[n];
		unsigned char* alpha = nullptr;
		int aw = 0, ah = 0;
		if (t >= 0 && t < MAX_TEXTURES && Textures[t].pixels)
			alpha = shadowmapalphatexture(&aw, &ah, reinterpret_cast<char*>(Textures[t].pixels), Textures[t].width,
			                              Textures[t].height);
		unsigned char* image = PrecalcShadowMapVegetal(k, side, side, alpha, aw, ah);
		delete[] alpha;
		if (!image) continue;
		delete[] PlantShadowBlocks[k];
		PlantShadowBlocks[k] = image;
		PlantShadowSides[k] = static_cast<int16_t>(side);
		std::vector<unsigned char> texels(static_cast<size_t>(side) * side * 4);
		const bool white = PrelitTextures != 0;
		for (int i = 0; i < side * side; i++) {
			texels[4 * i] = white ? 255 : aR;
			texels[4 * i + 1] = white ? 255 : aG;
			texels[4 * i + 2] = white ? 255 : aB;
			texels[4 * i + 3] = image[i];
		}
		Renderer->CreateTexture(PlantShadowTextureBase + k, side, side, reinterpret_cast<char*>(texels.data()), side, side, 1);
	}
	Renderer->SetAmbient(Ambient.r, Ambient.g, Ambient.b);
	Renderer->SetParams(17, 66);
	CGenerator* g = NewGenerator();
	const int n = WorldCount(this);
	for (int i = 0; i < n; i++) {
		CObject3D* X = WorldObjects[i];
		if (!X || X->Status != 2 || std::strcmp(X->Name, "UNDERWATER") == 0) continue;
		ReleaseSceneVB(PlantShadowVB[i]);
		CVertexBuffer* vb = NewReceiverBuffer(Renderer, 0x2100C7);
		PlantShadowVB[i] = vb;
		CObject3D* inside = X->Inverse2();
		for (int f = 0; f < inside->nFaces; f++) inside->Faces[f].tag = inside->Faces[f].drawMode != 0 ? 1 : 0;
		CObject3D* kept = inside->DuplicateSelected2(0);
		DeleteMesh(inside);
		CObject3D* mesh = kept ? ReceiverMesh(g, kept) : nullptr;
		if (!mesh) {
			ReleaseSceneVB(PlantShadowVB[i]);
			continue;
		}
		CCollisionMesh cm;
		cm.Init2(mesh, 0.0f, 0.0f, 9);
		CMatrix I;
		I.Id();
		cm.OwnerMatrix(I);
		Renderer->LargeBuffer3 = vb;
		bool first = true;
		for (int k = 0; k < plantsN; k++) {
			if (!casts(k)) continue;
			const CVegetal* P = vegetals[k].first;
			const int q = Renderer->NbLights;
			if (q < 0 || q >= MAX_LIGHTS) break;
			Renderer->SetParams(4, 5);
			Renderer->SetParams(6, 1);
			Renderer->SetTexture(PlantShadowTextureBase + k);
			if (PlantShadowMode != 0) {
				const CVector K = P->position;
				Renderer->SetLightPoint(q, K - SunDirection * 100.0f, 1, 1, 1, 0, 50);
				const float h = P->allMax.y - P->allMin.y, w = P->allMax.x - P->allMin.x, d = P->allMax.z - P->allMin.z;
				Extensions(Renderer)->LightProjectTextureMesh(q, K, 0.5f * h, 0.4f * std::sqrt(w * w + d * d), &cm, 1, first ? 7 : 6);
			} else {
				const CVector K{P->position.x, P->position.y + (P->leafMin.y + P->leafMax.y) * 0.5f, P->position.z};
				Renderer->SetLightPoint(q, K - SunDirection * 100.0f, 1, 1, 1, 0, 50);
				Extensions(Renderer)->LightProjectTextureMesh(q, K, 3.0f, 3.0f, &cm, 1, first ? 3 : 2);
			}
			Renderer->NbLights = q;
			first = false;
		}
		if (vb->nVerticesDrawn == 0) ReleaseSceneVB(PlantShadowVB[i]);
		cm.bsp.Free();
		DeleteMesh(mesh);
	}
	FreeMeshGenerator(g);
	Renderer->LargeBuffer3 = &Renderer->LargeBuffers[2];
}

void ZEB::ShadowMapsVegetalsKill() {
	const int plantsN = nVegetals < 0 ? 0 : (nVegetals > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : nVegetals);
	if (plantsN == 0) return;
	for (int k = 0; k < plantsN; k++) {
		if (!PlantShadowBlocks[k]) continue;
		delete[] PlantShadowBlocks[k];
		PlantShadowBlocks[k] = nullptr;
		PlantShadowSides[k] = 0;
		if (Renderer) Renderer->FreeTexture(PlantShadowTextureBase + k);
	}
	for (CVertexBuffer*& vb : PlantShadowVB) ReleaseSceneVB(vb);
}
