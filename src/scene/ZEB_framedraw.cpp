// The frame entry: the values every technique reads (visible lights, the eye and the view's corner points, the
// shadow scales, the frame's containers, the kind-2 flag, the sun's and camera's variables on the effects), then
// the technique of the shadow mode, the mode read again after each so that a technique lowering it hands the
// frame on; everything changed for the frame is put back on return.
// Globals: VECTOR_MULTI (its y scaled for the call, put back after). Writes the renderer's SceneDrawing, with
// which a draw leaves culling as the frame set it. Main thread only.
#include <initializer_list>

#include "scene/FrameLocal.h"
#include "scene/SceneEffectSet.h"

using namespace frame;

namespace {

// How far the sun's shadow camera stands back from the camera's target; the depth scale of its map follows it.
constexpr float LIGHTDIST = 160.0f;
constexpr float MULTI_FRAME_SCALE = 2048.0f;
constexpr int NO_CONTEXT = -555;

constexpr int FX_BUMPWO_D_MIX_ONE = 89, FX_BUMPWO_D_MIX_MORPH_ONE = 93;
constexpr int FX_BUMPWO_D_MIX_ONE_SOFT = 104, FX_BUMPWO_D_MIX_MORPH_ONE_SOFT = 108;

// The effects of the frame's matrices and the sun's and camera's variables, in the order they get them.
constexpr int ENVMAP_EFFECTS[] = {SLOT_CURRENT_BUMP_ENVMAP_MORPH, SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_MORPH_AMB,
                                  FX_BUMP_ENVMAP_AMB,             FX_BUMP_ENVMAP_MORPH_BASIC, FX_BUMP_ENVMAP_BASIC};
constexpr int SUN_EFFECTS[] = {FX_BUMP_ENVMAP_BASIC,   FX_BUMP_ENVMAP_MORPH_BASIC, FX_BUMPWO_BASIC,
                               FX_BUMPWO_MORPH_BASIC,  FX_BUMPWO_D_BASIC,          FX_BUMPWO_D_MORPH_BASIC,
                               FX_BUMPWO_D_AMB,        FX_BUMPWO_D_AMB_MORPH,      FX_BUMPWO_A_BASIC,
                               FX_BUMPWO_A_MORPH_BASIC};

// The single-map effects' ambient: the bump-environment pair only in the map modes, the D_MIX pair always.
void SunAmbient(ZEB* z, int gate, int morph, int mix, int mixMorph) {
	CVertexBuffer* e = z->Effects[gate];
	if (!e) return;
	for (int slot : {gate, morph}) {
		CVertexBuffer* x = z->Effects[slot];
		if (!x) continue;
		if (z->ShadowMode >= 2)
			x->setRGB("Ambient", z->Ambient);
		else
			x->setVector("Ambient", CVector{0.0f, 0.0f, 0.0f});
	}
	for (int slot : {mix, mixMorph})
		if (CVertexBuffer* x = z->Effects[slot]) x->setRGB("Ambient", z->Ambient);
}

void FrameVariables(ZEB* z, const CVector& cameraPosition) {
	C3DAPIBASE* r = z->Renderer;
	for (int slot : {FX_FLAT, FX_FLAT_MORPH})
		if (CVertexBuffer* e = z->Effects[slot]) {
			e->setMatrixViewProj("VIEWPROJ");
			e->setMatrix("REFLEC", r->ReflectionMatrix);
		}
	for (int slot : ENVMAP_EFFECTS)
		if (CVertexBuffer* e = z->Effects[slot]) e->setMatrixViewProj("VIEWPROJ");
	for (int slot : ENVMAP_EFFECTS)
		if (CVertexBuffer* e = z->Effects[slot]) e->setMatrix("REFLEC", r->ReflectionMatrix);
	for (int slot : ENVMAP_EFFECTS)
		if (CVertexBuffer* e = z->Effects[slot]) {
			e->setVector("VECLIGHT", -z->SunDirection);
			e->setRGB("Color", z->SunColor);
			e->setVector("CAMERA", cameraPosition);
		}
	for (int slot : SUN_EFFECTS)
		if (CVertexBuffer* e = z->Effects[slot]) {
			e->setVector("LightDir", -z->SunDirection);
			e->setRGB("Color", z->SunColor);
		}
}

// The secondary scenes' modes, unless the scene is itself secondary.
void SecondaryModes(ZEB* z, int mode) {
	if (z->SecondaryFlag) return;
	z->SecondaryScenes.CacheIndex = -1;
	for (SecondaryScene** v = z->SecondaryScenes.GetFirst(); v; v = z->SecondaryScenes.GetNext())
		if (*v && (*v)->scene && (*v)->scene != z) (*v)->scene->ShadowMode = mode;
}

} // namespace

void ZEB::Draw(CVector cameraPosition, CVector lookAt, float width, float height, int reserved, bool reserved2,
               bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject, bool largeShadowMaps) {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	cloneScriptFlags[1] = 0;
	const int quality = shadowMapQuality;
	if (largeShadowMaps && (quality == 0 || quality == 1)) shadowMapQuality = 2;
	CalcVisibleLights();

	viewPyramid[0] = cameraPosition;
	const int w = (int)width, h = (int)height;
	const float corners[4][2] = {{0.0f, 0.0f}, {width, 0.0f}, {width, height}, {0.0f, height}};
	for (int k = 0; k < 4; k++) {
		CVector d = r->PickVecteur(corners[k][0], corners[k][1], w, h) - viewPyramid[0];
		d.Normalise();
		viewPyramid[1 + k] = viewPyramid[0] + d * ViewLimits[1];
	}

	const float multiY = VECTOR_MULTI.y;
	VECTOR_MULTI.y = MULTI_FRAME_SCALE * multiY;
	shadowDepthScale = 0.013f / LIGHTDIST;
	shadowMultiY = VECTOR_MULTI.y;
	shadowDepthScaleFine = shadowDepthScale * 0.00390625f;
	SaveFrameTextures();
	noKindTwoObjects = 1;
	for (int i = 0; i < Count(nWorldObjects); i++)
		if (WorldObjects[i] && WorldObjects[i]->Status == KIND_SUN_LIT) noKindTwoObjects = 0;
	for (int i = 0; i < Count(nAddedObjects); i++)
		if (AddedObjects[i] && (AddedObjects[i]->Flags & 3) == 2) noKindTwoObjects = 0;
	resetContexts(NO_CONTEXT);
	SunAmbient(this, FX_BUMP_ENVMAP_ONE_SOFT, FX_BUMP_ENVMAP_MORPH_ONE_SOFT, FX_BUMPWO_D_MIX_ONE_SOFT,
	           FX_BUMPWO_D_MIX_MORPH_ONE_SOFT);
	SunAmbient(this, FX_BUMP_ENVMAP_ONE, FX_BUMP_ENVMAP_MORPH_ONE, FX_BUMPWO_D_MIX_ONE, FX_BUMPWO_D_MIX_MORPH_ONE);
	FrameVariables(this, cameraPosition);

	const int mode = ShadowMode;
	if (shadowModeOverride >= 0) {
		ShadowMode = shadowModeOverride;
		SecondaryModes(this, shadowModeOverride);
	}
	r->SceneDrawing = 1;
	r->SetParams(1, 1);
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	frameInProgress = 1;

	if (ShadowMode == 3)
		DrawSOFTSHDMAP(cameraPosition, lookAt, width, height, reserved, reserved2, reflections, stencilShadows, mirrors,
		               lightsPerObject);
	if (ShadowMode == 2)
		DrawDIRECTSHDMAP(cameraPosition, lookAt, width, height, reserved, reserved2, reflections, stencilShadows,
		                 mirrors, lightsPerObject);
	if (ShadowMode == 1)
		DrawSHDMAP(cameraPosition, lookAt, width, height, reserved, reserved2, reflections, stencilShadows, mirrors,
		           lightsPerObject);
	if (ShadowMode == 0)
		DrawSTENCIL(cameraPosition, lookAt, width, height, reserved, reserved2, reflections, stencilShadows, mirrors,
		            lightsPerObject);

	frameInProgress = 0;
	r->SceneDrawing = 0;
	ShadowMode = mode;
	SecondaryModes(this, mode);
	VECTOR_MULTI.y = multiY;
	shadowMapQuality = quality;
}
