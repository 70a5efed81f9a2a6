// The dynamic lights of the added objects: each light slot near enough and in a zone the camera may see becomes a
// temporary render light past the scene's, drawn additively over the finished frame and dropped again; a point
// light is drawn by the dynamic point light, shadowed through four perspective maps of 135 degrees (or volumes),
// a spot by the spot lights. Both are the lit-pass kernel (scene/LitPass.h) with their own data. The stand-alone
// shadowing runs the point light's shadow stage alone (or that of a directional light made into a far point
// light with one orthographic map) and leaves the lit pass to the application.
//
// Globals: DRAWDYNAMICLIGHTS_NB, DRAWDYNAMICLIGHTSSHADOWS_NB (reset per call, counted by the kernel),
// VECTOR_MULTI (x and z changed during the call, put back after), SC_VR_SCALINGFACTOR, ANGLE_FOURTY,
// PROBE_VALUE_FOV, PROBE_VALUE_ASPECT (read). Writes the renderer's light records past its count and
// dynamicLightEntries. Main thread only, inside the drawing of a frame.
#include <cmath>

#include "ZEBAddedLocal.h"
#include "base/EngineLog.h"
#include "base/Tolerances.h" // SC_VR_SCALINGFACTOR
#include "scene/LitPass.h"
#include "scene/SceneEffectSet.h"
#include "scene/Shadows.h"
#include "script/Program.h"

float PROBE_VALUE_FOV = 120.0f;
float PROBE_VALUE_ASPECT = 0.8f;

namespace {

// The last record a light is made in: the record after it stays free for the day light of the passes.
constexpr int LAST_DYNAMIC_LIGHT = MAX_LIGHTS - 2;
constexpr unsigned char ALWAYS_ON = 8;     // first slot's flags
constexpr unsigned char OWNER_HIDDEN = 8; // objectFlags: a detached light of this object is owned by -666
constexpr int DETACHED = -1, DETACHED_HIDDEN = -666;
// the depth scale of the point lights' maps while the dynamic lights are drawn
constexpr float MULTI_X = 0.00125f, MULTI_Z = 0.00025f;

// The four map directions of a point light (normalised before use): three a little above the horizontal 120
// degrees apart, the fourth along +y. Between the three, straight along -y, a cone of about 2 degrees lies
// in none of the 135-degree maps.
const CVector FOUR_DIRECTIONS[4] = {
    {-1.0f / 6.0f, -1.0f / 8.0f, 0.28867513f},
    {-1.0f / 6.0f, -1.0f / 8.0f, -0.28867513f},
    {1.0f / 3.0f, -1.0f / 8.0f, 0.0f},
    {0.0f, 0.375f, 0.0f},
};

CVector Direction(int k) {
	CVector d = FOUR_DIRECTIONS[k];
	d.Normalise();
	return d;
}

CVector RowPoint(const CVector& p, const CMatrix& m) {
	return CVector{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
	               p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	               p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

float Distance(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
}

bool IsRenderLight(const ZEB* z, int light) {
	return z->Renderer && light >= 0 && light < MAX_LIGHTS;
}

// The four maps copied through the probe quads into the probe surface, side by side.
void ProbeCopy(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(9, z->probeSurface);
	r->SetParams(1, 1);
	r->SetParams(4, 0);
	r->SetParams(6, 0);
	r->SetParams(1, 0);
	if (CVertexBuffer* E = z->probeEffect) {
		const int W = r->GetWidth(), H = r->GetHeight();
		E->setVector("MAP", CVector{1.0f, 1.0f, 0.0f});
		E->setVector("MAPBASE", CVector{0.0f, 0.0f, 0.0f});
		E->setVector("DECAL", CVector{(float)-(W / 2), (float)-(H / 2), 0.0f});
		E->setVector("SCALE", CVector{(float)W, (float)H, 0.0f});
		E->setMatrix("PROJ", r->Matrix2D);
		for (int k = 0; k < 4; k++) {
			if (!z->probeQuads[k]) continue;
			const int t = z->shadowMapTexture - k;
			r->SetTexture(t);
			E->setTexture("Tex", t);
			r->SetEffect(E);
			r->SetVertexBuffer(z->probeQuads[k]);
			r->DrawVertexBuffer();
		}
	}
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	r->SetEffect(nullptr);
}

// The point light's map render: its four maps (of the probe's angle while they go into a probe surface), then
// the copy into it. The maps go into the surfaces the scene's quality chooses, or with generic into surface set
// surfaceSet. 1 when any map holds a caster.
int FourMapsInto(ZEB* z, CMatrix& camera, int light, int target, bool generic, int surfaceSet) {
	const bool probe = z->probeSurface != 0 && z->dynamicShadowMode >= 2;
	if (probe) {
		z->ShadowAngle[0] = PROBE_VALUE_FOV;
		z->ShadowAngle[1] = PROBE_VALUE_ASPECT;
	}
	int drawn = 0;
	for (int k = 0; k < 4; k++) {
		CVector d = Direction(k);
		const int c = generic ? z->SingleShadowMappingFourtyGeneric(k, camera, light, d, target, surfaceSet)
		                      : z->SingleShadowMappingFourty(k, camera, light, d, target);
		drawn |= c != 0 ? 1 : 0;
	}
	z->ShadowAngle[0] = ANGLE_FOURTY;
	z->ShadowAngle[1] = 1.0f;
	if (probe) ProbeCopy(z);
	return drawn;
}

int FourMaps(ZEB* z, CMatrix& camera, int light, CVector&, int target, int) {
	return FourMapsInto(z, camera, light, target, false, 0);
}

// user: the surface set
int FourMapsGeneric(ZEB* z, CMatrix& camera, int light, CVector&, int target, int surfaceSet) {
	return FourMapsInto(z, camera, light, target, true, surfaceSet);
}

// The four maps on stages 0 to 3.
void FourMapsOnStages(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	const int t = z->shadowMapTexture;
	r->SetTexture(t);
	r->SetTexture2(t - 1);
	r->SetTexture3(t - 2);
	r->SetTexture4(t - 3);
}

// The four maps on stages 0 to 3, or the probe surface that holds them on stage 0.
void FourMapBind(ZEB* z) {
	if (z->probeSurface) {
		z->Renderer->SetTexture(C3DAPIBASE::SecondaryTextureFromSurface(z->probeSurface));
		return;
	}
	FourMapsOnStages(z);
}

// The shadow step of a render point light as the dynamic point light and the stand-alone shadowing share it:
// the four maps around the light, the stencil marked along the fourth direction; the callers set what differs.
litpass::ShadowStep PointLightStep(ZEB* z, int light, int shadows) {
	litpass::ShadowStep step;
	step.light = light;
	step.shadows = shadows;
	step.direction = step.stencilDirection = Direction(3);
	step.camera = litpass::BuildCameraMatrix(z);
	step.target = z->Renderer->States.getState("J");
	step.mappingSlots = FX_SHADOWMAPPING4;
	step.render = FourMaps;
	step.bind = FourMapBind;
	return step;
}

// The shadow stage of one light at L: the zones its casters stand in, then the step by the call's method.
// Returns whether a shadow was drawn.
bool ShadowStage(ZEB* z, const litpass::LightCall& call, const litpass::ShadowStep& step, const CVector& L) {
	litpass::MarkCasterZones(z, L);
	return litpass::RunShadowStep(z, call, step);
}

} // namespace

void ZEB::DrawDynamicLight(int light, int shadows) {
	if (!IsRenderLight(this, light)) return;
	C3DAPIBASE* r = Renderer;
	litpass::LightCall call;
	litpass::Begin(this, call, light);
	const CLightRecord L = r->Lights[light];
	litpass::ShadowStep step = PointLightStep(this, light, shadows);
	step.familyUnshadowed = litpass::FAMILY_BASIC;
	step.familyDirect = litpass::FAMILY_FOURTY;
	step.familySoft = litpass::FAMILY_FOURTY_SOFT;
	// only objects whose first slot casts shadows cast volumes, and only those the light's range reaches
	step.casterNeedsSlotShadows = true;
	step.casterWithinRange = false;
	const bool shadowed = ShadowStage(this, call, step, L.position);

	litpass::MarkReach(this, L.position, L.range);
	litpass::LitPassState(this, call, shadowed);
	litpass::LitDraw draw;
	draw.light = light;
	draw.slotPlain = FX_BUMPWO_BASIC;
	draw.slotMorph = FX_BUMPWO_MORPH_BASIC;
	draw.whenSlot = MATERIAL_LIT;
	draw.otherwise = MATERIAL_SHADOWED_LIT;
	draw.addedViewProj = true;
	litpass::SetLightVariables(this, draw);
	litpass::DrawWorld(this, draw);
	litpass::DrawAdded(this, draw);
	litpass::DrawSecondaryAdded(this, draw);
	litpass::DrawClones(this, draw);
	// the soft method leaves its family current; the direct one goes back to BASIC
	litpass::End(this, call, call.mode == 2);
}

// [SECTION] Stand-alone shadowing

namespace {

constexpr float LIGHTDIST = 160.0f; // how far the directional light stands back from the camera's target
constexpr float ONE_LIGHT_RANGE = 1000.0f;

// The stand-alone shadowing's call: the scene's own method, not counted, depth writes left on.
litpass::LightCall StandAloneCall() {
	litpass::LightCall call;
	call.counted = false;
	call.applyOverride = false;
	call.depthWritesOff = false;
	return call;
}

// What the stand-alone shadowing does differently from the lit light's stage: every volume caster within its
// radius + 4 or the range and marked, no one-caster rule, the stencil cleared before the volumes whatever
// stencilCleared says, the volumes pushed away, no stencil clear of its own before the map marking, and the
// families and map slots left as the maps had them.
void StandAloneStep(litpass::ShadowStep& step) {
	step.familyUnshadowed = step.familyVolumes = step.familyStencil = litpass::FAMILY_KEEP;
	step.familyDirect = step.familySoft = litpass::FAMILY_KEEP;
	step.casterNeedsSlotShadows = false;
	step.casterWithinRange = true;
	step.casterRadiusReach = 4.0f;
	step.onlyAddedRule = false;
	step.marksCasters = true;
	step.volumeClear = litpass::VOLUME_CLEAR_KNOWN;
	step.volumeOffset = -1;
	step.mapStencilClear = false;
	step.restoreMappingSlots = false;
	step.unshadowedMarksNear = true;
}

// The one orthographic map along the light's direction into the caller's surface set (user). The render marks
// the receivers it shadows in the frame's stencil itself, through the lazy clear.
int OneMapGeneric(ZEB* z, CMatrix& camera, int light, CVector& direction, int target, int surfaceSet) {
	return z->SingleShadowMappingGeneric(camera, light, direction, target, surfaceSet);
}

// The closing of the stand-alone shadowing: the added objects the light reaches within half its range marked,
// the camera's view and culling, and the stencil test (or the maps' size) the caller's lit pass draws with.
// sizeLight: the light whose map size the material effects get (negative: the one-map size).
int CloseShadowing(ZEB* z, bool shadowed, const CLightRecord& L, int sizeLight, bool offsetOff) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < z->nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (o && 2.0f * Distance(o->M.Translation(), L.position) < L.range + o->Radius) o->SeenMark = 1;
	}
	r->LoadViewMatrix(z->View);
	if (offsetOff) r->SetParams(11, 0);
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	r->SetParams(1, 1);
	if (!shadowed) {
		r->SetParams(9, 20);
		return 0;
	}
	z->stencilCleared = 0;
	if (z->dynamicShadowMode >= 2) {
		r->SetParams(9, 20);
		z->SetupSecondarySceneSizeValue(sizeLight);
	} else {
		r->SetParams(9, 21);
		r->SetParams(12, 25);
	}
	return 1;
}

} // namespace

int ZEB::DrawDynamicLightShadowing(int light, bool shadows, int surfaceSet) {
	if (!IsRenderLight(this, light)) return 0;
	litpass::LightCall call = StandAloneCall();
	litpass::Begin(this, call, light);
	const CLightRecord L = Renderer->Lights[light];
	litpass::ShadowStep step = PointLightStep(this, light, shadows ? 1 : 0);
	StandAloneStep(step);
	step.render = FourMapsGeneric;
	step.renderUser = surfaceSet;
	// the maps themselves, even where a probe surface holds their copy
	step.bind = FourMapsOnStages;
	const bool shadowed = ShadowStage(this, call, step, L.position);
	if (shadows && call.mode == 0) Renderer->SetParams(11, 0);
	return CloseShadowing(this, shadowed, L, light, false);
}

int ZEB::DrawDynamicLightShadowingOne(CVector direction, CVector colour, bool shadows, int surfaceSet) {
	C3DAPIBASE* r = Renderer;
	if (!r) return 0;
	// the light goes into the record past those in use; a full table has none
	const int n = r->NbLights;
	if (n < 0 || n >= MAX_LIGHTS) return 0;
	// attenuation 0: the per-light variables send 0 for it, never 1 / 0
	r->SetLightPoint(n, Target - direction * LIGHTDIST, colour.x, colour.y, colour.z, 0.0f, ONE_LIGHT_RANGE);
	litpass::LightCall call = StandAloneCall();
	litpass::Begin(this, call, n);
	const CLightRecord L = r->Lights[n];
	litpass::ShadowStep step = PointLightStep(this, n, shadows ? 1 : 0);
	StandAloneStep(step);
	step.direction = step.stencilDirection = direction;
	step.mappingSlots = FX_SHADOWMAPPING1;
	step.render = OneMapGeneric;
	step.renderUser = surfaceSet;
	step.bind = litpass::BindOneMap;
	// the one map marked its receivers in the stencil as it was rendered: the closing's stencil test then reads
	// this light's marks, not what an earlier pass left
	step.mapStencilMarking = false;
	step.volumeClear = litpass::VOLUME_CLEAR_ALWAYS;
	const bool shadowed = ShadowStage(this, call, step, L.position);
	return CloseShadowing(this, shadowed, L, -666, true);
}

void ZEB::SetFallOff(float x) {
	if (dynamicShadowMode != 3) return;
	const CVector v{x, x, x};
	litpass::SendSpotFallOff(this, SLOT_SPOT_MAP_SOFT, v);
	litpass::SendSpotFallOff(this, SLOT_SPOT_SOFT, v);
	litpass::SendFourMapFallOff(this, v);
	SetupShadersFalloff(v);
}

namespace {

// The zones the camera may see lights in: world objects marked by the visibility walk from the camera's zone
// and the target's, widened by the boxes that overlap a marked one. True when every zone counts.
bool MarkLightZones(ZEB* z) {
	const int n = z->nWorldObjects < MAX_WORLD_OBJECTS ? z->nWorldObjects : MAX_WORLD_OBJECTS;
	if (n <= 0) return true;
	auto world = [z, n](int i) { return i >= 0 && i < n ? z->WorldObjects[i] : nullptr; };
	auto markAll = [z, n](int v) {
		for (int i = 0; i < n; i++)
			if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = v;
	};
	const int Zc = z->WO_w_added(z->Eye), Zt = z->WO_w_added(z->Target);
	const CObject3D* C = world(Zc);
	const CObject3D* T = world(Zt);
	if ((C && C->Status == 2) || (T && T->Status == 2)) {
		markAll(1);
		return true;
	}
	markAll(0);
	for (int zone : {Zc, Zt}) {
		if (zone >= 0)
			z->Recurs_pPVS(-1, zone, 0, z->pvsDepth);
		else
			markAll(1);
	}
	if (CObject3D* c = world(Zc)) c->SeenMark = 1;
	if (CObject3D* t = world(Zt)) t->SeenMark = 1;
	// marks made in this loop widen further
	for (int a = 0; a < n; a++) {
		const CObject3D* A = z->WorldObjects[a];
		if (!A || !A->SeenMark) continue;
		const float* p = A->LinkBox;
		for (int b = 0; b < n; b++) {
			CObject3D* B = z->WorldObjects[b];
			if (!B || B->SeenMark) continue;
			const float* q = B->LinkBox;
			if (q[0] < p[1] && q[1] > p[0] && q[2] < p[3] && q[3] > p[2] && q[4] < p[5] && q[5] > p[4]) B->SeenMark = 1;
		}
	}
	return false;
}

} // namespace

void ZEB::DrawDynamicLighting(bool shadows) {
	C3DAPIBASE* r = Renderer;
	if (!dynamicLightsOn || !r) return;
	const int first = r->NbLights;
	DRAWDYNAMICLIGHTS_NB = DRAWDYNAMICLIGHTSSHADOWS_NB = 0;
	for (int& d : shadowMapDirtyFourty) d = 1;
	const int nAdded = nAddedObjects < MAX_WORLD_OBJECTS ? nAddedObjects : MAX_WORLD_OBJECTS;
	const int nWorld = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	for (int i = 0; i < nAdded; i++)
		if (AddedObjects[i] && AddedShown[i] == 1) AddedObjects[i]->inViewForLights = AddedObjects[i]->visible;
	const bool allOpen = noPVS ? true : MarkLightZones(this);
	if (nAdded <= 0) return;

	const float seenLimit = SC_VR_SCALINGFACTOR * ViewLimits[1];
	const float shadowLimit = SC_VR_SCALINGFACTOR * ViewLimits[2];
	int n = first;
	int truncatedAt = -1; // the added object whose light found no record
	for (int i = 0; i < nAdded && truncatedAt < 0; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		const int w = o->HomeWorldObject;
		const bool zone = noPVS || w < 0 || allOpen || (w < nWorld && WorldObjects[w] && WorldObjects[w]->SeenMark);
		for (int k = 0; k < 2; k++) {
			const CLightSlot& S = o->lights[k];
			if (!(S.attenuation > 0.0f)) continue;
			CVector p = RowPoint(S.position, o->M);
			const bool always = k == 0 && (S.flags & ALWAYS_ON);
			const bool near = zone && Distance(p, Eye) < seenLimit;
			if (!((Occlusion(p, S.range) || always) && (near || always))) continue;
			if (n > LAST_DYNAMIC_LIGHT) {
				truncatedAt = i;
				break;
			}
			r->SetLightPoint(n, p, S.color[0], S.color[1], S.color[2], S.attenuation, S.range);
			DynamicLightEntry& e = dynamicLightEntries[n];
			e = DynamicLightEntry{};
			e.owner = !S.detached ? i : (o->Flags & OWNER_HIDDEN) ? DETACHED_HIDDEN : DETACHED;
			e.shadowMapQuality = k == 0 ? (S.flags & 3) : S.flags;
			e.fallOff = S.fallOff;
			e.shadows = Distance(p, Eye) < shadowLimit ? S.shadows : 0;
			e.spotAxis = S.spot == 0 ? 0 : S.spot >= 1 ? i + 1 : -(i + 1);
			e.projected = S.spot == 666 || S.spot == -666;
			if (S.spot != 0) {
				e.spotRadius = S.spotRadius;
				e.spotMap = o->spotMaps[k];
			}
			n++;
		}
	}
	if (truncatedAt >= 0 && LOGING) EngineLog("dynamic lights: no light record left, lights dropped from added object", truncatedAt);
	if (n == first) return;

	drawingDynamicLights = 1;
	stencilCleared = 0;
	r->dynamicLightPass = 1;
	const float savedX = VECTOR_MULTI.x, savedZ = VECTOR_MULTI.z;
	// the created lights count as lights in use while they are drawn
	r->NbLights = n;
	for (int light = first; light < n; light++) {
		const DynamicLightEntry& e = dynamicLightEntries[light];
		onlyAddedObject = -1;
		VECTOR_MULTI.x = customMulti ? customMultiVector.x : MULTI_X;
		VECTOR_MULTI.z = customMulti ? customMultiVector.z : MULTI_Z;
		MultiShaders();
		litpass::RestoreBasicEffectsHere(this);
		const CVector falloff{e.fallOff, e.fallOff, e.fallOff};
		SetupShadersFalloff(falloff);
		litpass::SendLightLists(this, e.spotAxis != 0, e.projected != 0, e.fallOff, e.spotRadius);
		scriptLight[0] = light;
		scriptLight[1] = e.owner;
		scriptLight[2] = e.shadowMapQuality;
		scriptLight[3] = e.spotAxis == 0 ? 2 : e.projected ? 4 : 3;
		if (dynamicLightScript) dynamicLightScript->intExecute(nullptr, nullptr);
		const int quality = shadowMapQuality;
		shadowMapQuality = e.shadowMapQuality;
		const int s = !shadows || e.owner == DETACHED_HIDDEN ? 0 : e.shadows;
		if (shadows && e.owner >= 0) onlyAddedObject = e.owner;
		if (e.spotAxis == 0) {
			DrawDynamicLight(light, s);
		} else if (CObject3D* carrier = added::Object(this, std::abs(e.spotAxis) - 1)) {
			// the carrier's y row, not normalised
			const float sign = e.spotAxis > 0 ? 1.0f : -1.0f;
			const CVector axis{sign * carrier->M.m[4], sign * carrier->M.m[5], sign * carrier->M.m[6]};
			if (e.projected)
				DrawSpotLightMap(light, axis, s, e.spotMap);
			else
				DrawSpotLight(light, axis, s);
		}
		shadowMapQuality = quality;
	}
	VECTOR_MULTI.x = savedX;
	VECTOR_MULTI.z = savedZ;
	MultiShaders();
	drawingDynamicLights = 0;
	r->dynamicLightPass = 0;
	onlyAddedObject = -1;
	r->NbLights = first;
}
