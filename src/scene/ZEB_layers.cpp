// Layers of the scene prepared elsewhere, drawn over what the frame holds: the projected light maps of the world
// objects in view (multiplying the frame by twice their colour), the shadows the plants cast on them (an
// alpha-tested layer, taken in either world-object order) and the plants themselves, near or far form.
// Reads WorldObjects (visible), ProjectedLightmapVB, PlantShadowVB, vegetals, SunDirection, extraUVSet and the
// plant-shadow switch plantDynamicShadows with its context plantShadowParameters; sets the renderer's world
// matrix, effect, effect context, texture translation and render parameters. Main thread only.
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

namespace {

// the slots of the light-map and plant-shadow effects in the scene's effect set
constexpr int FX_LIGHTMAPS = 0;
constexpr int FX_SHADOWVEGETALS = 1;
// the plant-shadow buffers' groups take their textures this far up while the world has a third UV set
constexpr int PLANT_SHADOW_TEXTURES = 2944;
constexpr float PLANT_DETAIL_DISTANCE = 25.0f;
const CVector PLANT_LIGHT{-25.0f, -20.0f, -25.0f};

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < 0 ? 0 : (z->nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z->nWorldObjects);
}

bool InView(const ZEB* z, int i) {
	return z->WorldObjects[i] && z->WorldObjects[i]->visible != 0;
}

void FrameMatrices(CVertexBuffer* fx) {
	if (!fx) return;
	fx->setMatrixViewProj("VIEWPROJ");
	fx->setMatrixWorld("WORLD");
}

// One world object's plant-shadow buffer, through the plants' shadow effect while their shadows are dynamic.
void ShadowLayer(ZEB* z, int i) {
	C3DAPIBASE* r = z->Renderer;
	CVertexBuffer* vb = z->PlantShadowVB[i];
	if (!vb || !InView(z, i)) return;
	if (z->plantDynamicShadows) {
		r->SetEffectContext(&z->plantShadowParameters);
		CVertexBuffer* fx = z->Effects[FX_SHADOWVEGETALS];
		r->SetEffect(fx);
		FrameMatrices(fx);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	} else {
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
	}
}

// The shared set-up and closing of the two plant-shadow passes around the walk.
template <class Walk> void ShadowLayers(ZEB* z, Walk walk) {
	C3DAPIBASE* r = z->Renderer;
	if (!r || z->nVegetals == 0) return;
	// a little towards the sun, so that the layer is not cut by the surface it lies on
	CMatrix world;
	world.Id();
	world.Translation(z->SunDirection * -0.05f);
	r->LoadWorldMatrix(world);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(4, 5);
	r->SetParams(6, 0);
	r->SetParams(21, 264);
	r->SetParams(21, 128);
	r->SetParams(21, 257);
	if (z->extraUVSet) r->SetTextureTranslate(PLANT_SHADOW_TEXTURES);
	r->SetParams(11, 8);
	walk();
	r->SetParams(11, 0);
	r->SetParams(21, 265);
	r->SetTextureTranslate(0);
}

} // namespace

void ZEB::DrawLightMaps() {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	r->LoadWorldMatrixId();
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(4, 5);
	r->SetParams(6, 0);
	r->SetTextureTranslate(0);
	r->SetParams(11, 12);
	CVertexBuffer* fx = Effects[FX_LIGHTMAPS];
	r->SetEffect(fx);
	const int n = WorldCount(this);
	for (int i = 0; i < n; i++) {
		if (!ProjectedLightmapVB[i] || !InView(this, i)) continue;
		FrameMatrices(fx);
		r->SetVertexBuffer(ProjectedLightmapVB[i]);
		r->DrawVertexBuffer();
	}
	r->SetEffect(nullptr);
	r->SetParams(11, 0);
	r->SetTextureTranslate(0);
}

void ZEB::DrawShadowMaps() {
	ShadowLayers(this, [this] {
		const int n = WorldCount(this);
		for (int i = 0; i < n; i++) ShadowLayer(this, i);
	});
}

void ZEB::DrawShadowMapsDec() {
	ShadowLayers(this, [this] {
		for (int i = WorldCount(this) - 1; i >= 0; i--) ShadowLayer(this, i);
	});
}

void ZEB::DrawGreen(CVector eye) {
	C3DAPIBASE* r = Renderer;
	if (!r || nVegetals <= 0) return;
	const int n = nVegetals > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : nVegetals;
	for (int k = 0; k < n; k++) {
		CVegetal* nearForm = vegetals[k].first;
		if (!nearForm) continue;
		// the distant form stands where the detailed one does
		const CVector P = nearForm->position;
		CMatrix world;
		world.Id();
		world.Translation(P);
		r->LoadWorldMatrix(world);
		CVegetal* form = (eye - P).Norme() < PLANT_DETAIL_DISTANCE ? nearForm : vegetals[k].second;
		if (form) form->draw(eye, PLANT_LIGHT);
	}
}
