// The quick lights of the mirrored world: the added objects' own lights near the camera, made temporary render
// lights after the scene's and drawn without shadows over the world seen in a mirror. Point lights and plain
// spots are drawn as points, projected spots with their map: both the lit-pass kernel (scene/LitPass.h) with the
// mirror's differences (its matrix as "REFLEC", counter-clockwise fronts, one draw per added object, the
// stencil mask kept).
// Globals: SC_VR_SCALINGFACTOR (read). Writes the renderer's light records past its count (the count is raised
// while the lights are drawn and put back after) and dynamicLightEntries. Main thread only, inside the drawing
// of a frame.
#include <cstdlib>

#include "ZEBAddedLocal.h"
#include "base/Tolerances.h" // SC_VR_SCALINGFACTOR
#include "scene/LitPass.h"

using namespace added;

namespace {

// The added objects that may carry mirrored lights lie within this part of the focal distance of the camera.
constexpr float QUICK_REACH = 0.033333335f;
// The last record a light is made in: the record after it stays free for the day light of the passes.
constexpr int LAST_QUICK_LIGHT = MAX_LIGHTS - 2;
constexpr unsigned char ALWAYS_ON = 8;

CVector RowPoint(const CVector& p, const CMatrix& m) {
	return CVector{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
	               p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	               p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

float Distance(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
}

constexpr unsigned char CASTS_NO_VOLUME = 8; // objectFlags bit 3

bool IsRenderLight(const ZEB* z, int light) {
	return z->Renderer && light >= 0 && light < MAX_LIGHTS;
}

// The axis of a spot carried by added object |spotObject| - 1: its y row, negated for a negative number.
bool SpotAxis(ZEB* z, int spotObject, CVector* axis) {
	if (spotObject == 0) return false;
	CObject3D* o = Object(z, std::abs(spotObject) - 1);
	if (!o) return false;
	const CMatrix& M = o->M;
	const float sign = spotObject > 0 ? 1.0f : -1.0f;
	*axis = CVector{sign * M.m[4], sign * M.m[5], sign * M.m[6]};
	return true;
}

} // namespace

void ZEB::DrawQuickSpotLightMap(int light, CVector direction, int spotTexture, int withSecondaryScenes,
                                int withClonesAndTrees) {
	if (!IsRenderLight(this, light)) return;
	C3DAPIBASE* r = Renderer;
	litpass::LightCall call;
	call.normalDrawing = false; // the mirror's stencil mask stays
	litpass::Begin(this, call, light);
	const CLightRecord L = r->Lights[light];
	CVector position = L.position;
	litpass::SpotReference(this, position, direction, nullptr);

	r->SetEffectContext(nullptr);
	r->SetParams(18, 65);
	r->SetParams(21, 265);
	r->SetParams(11, 1);
	r->SetParams(1, 1);
	r->SetParams(1, 1);
	r->SetParams(4, 5);
	litpass::MakeFamilyCurrent(this, SLOT_SPOT_MAP);
	// only the added objects get reach marks: the world objects keep those of the frame's dynamic lights
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		o->SeenMark = o->visible && Distance(o->M.Translation(), position) < 0.8f * L.range + o->Radius;
	}
	r->LoadViewMatrix(View);
	r->SetParams(4, 1);
	r->SetParams(4, 4);
	r->SetParams(1, 1);
	r->SetParams(11, 4);

	litpass::LitDraw draw = litpass::SpotMapDraw(light, spotTexture);
	draw.mirrored = true;
	draw.worldWinding = 0;
	draw.addedWinding = 4;
	draw.worldOffset = 4;
	draw.materialParts = false;
	draw.addedReach = false;
	draw.clones = withClonesAndTrees != 0;
	litpass::SetLightVariables(this, draw);
	// the world objects take their own lit effect whatever the slot holds
	litpass::LitDraw world = draw;
	world.whenSlot = world.otherwise = MATERIAL_LIT;
	litpass::DrawWorld(this, world);
	litpass::DrawAdded(this, draw);
	if (withSecondaryScenes) litpass::DrawSecondaryAdded(this, draw);
	litpass::DrawClones(this, draw);
	litpass::End(this, call, true);
}

void ZEB::DrawQuickSpotLightMap(int light, int spotObject, int spotTexture, int withSecondaryScenes,
                                int withClonesAndTrees) {
	CVector axis;
	if (SpotAxis(this, spotObject, &axis))
		DrawQuickSpotLightMap(light, axis, spotTexture, withSecondaryScenes, withClonesAndTrees);
}

void ZEB::DrawQuickDynamicLight(int light, int withSecondaryScenes, int withClonesAndTrees) {
	if (!IsRenderLight(this, light)) return;
	C3DAPIBASE* r = Renderer;
	litpass::LightCall call;
	call.counted = false;
	call.normalDrawing = false; // the mirror's stencil mask stays
	litpass::Begin(this, call, light);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	r->SetParams(4, 5);
	const CLightRecord L = r->Lights[light];
	// the world objects keep the marks they have; the added objects that cast volumes and reach the light
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		o->SeenMark = o->visible && o->inViewForLights && o->lights[0].shadows != 0 &&
		              (o->Flags & CASTS_NO_VOLUME) == 0 && AddedShown[i] != 0 &&
		              Distance(o->M.Translation(), L.position) < o->Radius + L.range;
	}
	litpass::RestoreBasicEffects(this);
	r->SetParams(4, 5);
	r->SetParams(1, 1);
	litpass::LitDraw draw;
	draw.light = light;
	draw.whenSlot = draw.otherwise = MATERIAL_LIT;
	draw.addedViewProj = true;
	draw.mirrored = true;
	draw.worldWinding = 4;
	draw.addedWinding = 4;
	draw.worldOffset = -1;
	draw.materialParts = false;
	draw.addedReach = false;
	draw.clones = withClonesAndTrees != 0;
	litpass::SetLightVariables(this, draw);
	r->SetParams(18, 65);
	litpass::DrawWorld(this, draw);
	litpass::DrawAdded(this, draw);
	if (withSecondaryScenes) litpass::DrawSecondaryAdded(this, draw);
	litpass::DrawClones(this, draw);
	if (call.mode == 2) litpass::RestoreBasicEffects(this);
	const int mode = call.rememberedMode;
	dynamicShadowMode = mode;
	if (!SecondaryFlag)
		for (CElement<SecondaryScene*>* e = SecondaryScenes.First; e; e = e->next)
			if (e->value && e->value->scene) e->value->scene->dynamicShadowMode = mode;
}

int ZEB::DrawQuickDynamicLighting(int withSecondaryScenes, int withClonesAndTrees, float, float) {
	C3DAPIBASE* r = Renderer;
	if (!r) return 0;
	const int first = r->NbLights;
	const int nAdded = nAddedObjects < MAX_WORLD_OBJECTS ? nAddedObjects : MAX_WORLD_OBJECTS;
	const int nWorld = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	const float near = r->Focal * QUICK_REACH;
	const float far = SC_VR_SCALINGFACTOR * ViewLimits[2];
	int n = first;
	for (int i = 0; i < nAdded && n <= LAST_QUICK_LIGHT; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o || !(Distance(o->M.Translation(), Eye) < near)) continue;
		const int w = o->HomeWorldObject;
		const bool zone = w >= 0 && w < nWorld && WorldObjects[w] && WorldObjects[w]->SeenMark;
		for (int k = 0; k < 2 && n <= LAST_QUICK_LIGHT; k++) {
			const CLightSlot& L = o->lights[k];
			if (!(L.attenuation > 0.0f)) continue;
			if (k == 1 && !o->inViewForLights) continue;
			CVector p = RowPoint(L.position, o->M);
			const bool always = k == 0 && (L.flags & ALWAYS_ON);
			const bool seen = Occlusion(p, L.range);
			const bool reached = zone && Distance(p, Eye) < far;
			if (!((seen || always) && (reached || always))) continue;
			r->SetLightPoint(n, p, L.color[0], L.color[1], L.color[2], L.attenuation, L.range);
			DynamicLightEntry& e = dynamicLightEntries[n];
			e = DynamicLightEntry{};
			e.fallOff = L.fallOff;
			e.spotAxis = L.spot == 0 ? 0 : L.spot >= 1 ? i + 1 : -(i + 1);
			e.projected = L.spot == 666 || L.spot == -666;
			if (L.spot != 0) {
				e.spotRadius = L.spotRadius;
				e.spotMap = o->spotMaps[k];
			}
			n++;
		}
	}
	if (n == first) return first;
	// the lights are drawn with the count raised over them, so that every pass sees them as lights in use
	r->NbLights = n;
	for (int light = first; light < n; light++) {
		const DynamicLightEntry& e = dynamicLightEntries[light];
		litpass::RestoreBasicEffects(this);
		litpass::SendLightLists(this, e.spotAxis != 0, e.projected != 0, e.fallOff, e.spotRadius);
		if (e.spotAxis != 0 && e.projected) {
			DrawQuickSpotLightMap(light, e.spotAxis, e.spotMap, withSecondaryScenes, withClonesAndTrees);
		} else {
			// a plain spot lights all round as a point of its range
			DrawQuickDynamicLight(light, withSecondaryScenes, withClonesAndTrees);
		}
	}
	r->NbLights = first;
	return n;
}
