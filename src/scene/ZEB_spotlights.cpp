// The spot lights: one render light drawn with a direction, additively over the drawn frame, shadowed by the
// scene's dynamic shadow method. The projected spot casts a texture through a 135-degree frustum; the plain
// spot knows its direction only through the spot shadow map of the map methods. Both are the lit-pass kernel
// (scene/LitPass.h) with their own families and per-object effects.
// Globals: DRAWDYNAMICLIGHTS_NB, DRAWDYNAMICLIGHTSSHADOWS_NB (through the kernel). Main thread only.
#include <cstdlib>

#include "ZEBAddedLocal.h"
#include "scene/LitPass.h"

namespace {

int SpotMapRender(ZEB* z, CMatrix& camera, int light, CVector& direction, int target, int keepRefs) {
	return z->SingleShadowMappingSpot(camera, light, direction, target, keepRefs);
}

// The spot's axis from an added object's rotation; false for a number naming no object.
bool SpotAxis(ZEB* z, int spotObject, CVector* axis) {
	if (spotObject == 0) return false;
	CObject3D* o = added::Object(z, std::abs(spotObject) - 1);
	if (!o) return false;
	*axis = TransformDirection(CVector{0.0f, spotObject > 0 ? 1.0f : -1.0f, 0.0f}, o->M.Transform());
	return true;
}

bool IsRenderLight(const ZEB* z, int light) {
	return z->Renderer && light >= 0 && light < MAX_LIGHTS;
}

// The part both routines share once the projection is done: shadow step, reach, lit draws, epilogue.
void SpotBody(ZEB* z, litpass::LightCall& call, litpass::ShadowStep& step, const litpass::LitDraw& draw) {
	const CLightRecord& L = z->Renderer->Lights[call.light];
	const bool shadowed = litpass::RunShadowStep(z, call, step);
	litpass::MarkReach(z, L.position, L.range);
	litpass::LitPassState(z, call, shadowed);
	litpass::SetLightVariables(z, draw);
	litpass::DrawWorld(z, draw);
	litpass::DrawAdded(z, draw);
	litpass::DrawSecondaryAdded(z, draw);
	litpass::DrawClones(z, draw);
	litpass::End(z, call, true);
}

} // namespace

void ZEB::DrawSpotLightMap(int light, CVector direction, int shadows, int spotTexture) {
	if (!IsRenderLight(this, light)) return;
	C3DAPIBASE* r = Renderer;
	litpass::LightCall call;
	litpass::Begin(this, call, light);
	CVector position = r->Lights[light].position;
	litpass::MarkCasterZones(this, position);
	// the spot's view-projection as the projected-spot effects' reference
	int J = 0;
	const CMatrix camera = litpass::SpotReference(this, position, direction, &J);

	litpass::ShadowStep step;
	step.light = light;
	step.shadows = shadows;
	step.direction = step.stencilDirection = direction;
	step.camera = camera;
	step.target = J;
	step.familyUnshadowed = step.familyVolumes = step.familyStencil = SLOT_SPOT_MAP;
	step.familyDirect = SLOT_SPOT_MAP_SHADOW;
	step.familySoft = SLOT_SPOT_MAP_SOFT;
	step.unshadowedResetsState = true;
	step.mappingSlots = FX_SHADOWMAPPINGS;
	step.render = SpotMapRender;
	step.renderUser = 1; // the reference matrices are set above
	litpass::LitDraw draw = litpass::SpotMapDraw(light, spotTexture);
	SpotBody(this, call, step, draw);
}

void ZEB::DrawSpotLight(int light, CVector direction, int shadows) {
	if (!IsRenderLight(this, light)) return;
	C3DAPIBASE* r = Renderer;
	litpass::LightCall call;
	litpass::Begin(this, call, light);
	litpass::MarkCasterZones(this, r->Lights[light].position);

	litpass::ShadowStep step;
	step.light = light;
	step.shadows = shadows;
	step.direction = step.stencilDirection = direction;
	step.camera = litpass::BuildCameraMatrix(this);
	step.target = r->States.getState("J");
	step.familyUnshadowed = litpass::FAMILY_BASIC;
	step.familyVolumes = step.familyStencil = litpass::FAMILY_KEEP;
	step.familyDirect = SLOT_SPOT;
	step.familySoft = SLOT_SPOT_SOFT;
	step.mappingSlots = FX_SHADOWMAPPINGS;
	step.render = SpotMapRender;
	step.renderUser = 0; // the map render sets the spot effects' reference itself
	litpass::LitDraw draw;
	draw.light = light;
	draw.slotPlain = FX_BUMPWO_BASIC;
	draw.slotMorph = FX_BUMPWO_MORPH_BASIC;
	draw.whenSlot = MATERIAL_LIT;
	draw.otherwise = MATERIAL_EFFECT;
	draw.cloneLightMode = 1;
	SpotBody(this, call, step, draw);
}

void ZEB::DrawSpotLightMap(int light, int spotObject, int shadows, int spotTexture) {
	CVector axis;
	if (SpotAxis(this, spotObject, &axis)) DrawSpotLightMap(light, axis, shadows, spotTexture);
}

void ZEB::DrawSpotLight(int light, int spotObject, int shadows) {
	CVector axis;
	if (SpotAxis(this, spotObject, &axis)) DrawSpotLight(light, axis, shadows);
}
