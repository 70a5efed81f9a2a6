// The stencil-volume frame: the skeleton with the stencil technique's row, whose shadow step clears the stencil
// for each light record and draws into it the volumes of everything that casts for the record's light (the
// added objects, with a temporary point light standing in for the sun; the clones; the skinned world objects;
// the same of each secondary scene), so that the record's lit pass lights only where the stencil still holds 0.
// Globals: LOGING (read). Main thread only, inside a frame.
//
// Index of this file:
// [SECTION] Added objects
// [SECTION] Skinned world objects and secondary scenes
// [SECTION] The shadow step
// [SECTION] The frame
#include <vector>

#include "base/EngineLog.h"
#include "scene/FrameLocal.h"
#include "scene/SecondaryScene.h"
#include "scene/ShadowVolumes.h"

using namespace frame;

namespace {

constexpr float SUN_STAND_OFF = 100.0f;      // how far behind a sun-lit object the sun's stand-in light stands
constexpr float SUN_VOLUME_RADIUS = 1.4f;    // a sun volume reaches further than a point light's
constexpr float SUN_STAND_IN_RANGE = 100.0f; // the stand-in light's range
constexpr int NO_SHADOW_VOLUME = 8;          // bit of Flags: the object casts no volume
constexpr int SUN_LIT_FLAGS = 2;             // low two bits of Flags: lit by the sun

CObject3D* World(ZEB* z, int i) {
	return i >= 0 && i < Count(z->nWorldObjects) ? z->WorldObjects[i] : nullptr;
}

int SecondaryCount(int n) {
	return n < 0 ? 0 : (n > SECONDARY_OBJECTS ? SECONDARY_OBJECTS : n);
}

// What one volume pass is drawn for.
struct VolumeStep {
	ZEB* main;
	const FrameArgs& args;
	int light; // the record's light, DAY_LIGHT the sun
	int list;
	bool sunRefused; // the renderer's light table was full for the sun's stand-in
};

// The light the added object o casts for in list k, by the frame's light choice.
int CastingLight(ZEB* main, ZEB* S, CObject3D* o, int k) {
	const CVector at = o->M.Translation();
	if (main->perObjectLights) {
		CObject3D* host = World(main, o->HomeWorldObject);
		int l[3];
		for (int s = 0; s < 3; s++) l[s] = host ? host->lightSlots[s] : o->distanceLightSlots[s];
		if ((o->Flags & 3) == SUN_LIT_FLAGS && o->sunLit) l[0] = DAY_LIGHT;
		return l[k];
	}
	int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
	S->LightSort(o, at, o->HomeWorldObject, &l[0], &l[1], &l[2], main);
	return l[0];
}

// Outside the shadow cone of the object's sphere the eye cannot see the caps: only the sides are drawn.
void ConeTest(ZEB* main, ZEB* S, int a, CVertexBuffer* edges, const CVector& apex, const FrameArgs& args) {
	if (!main->DynamicLights || S->addedBox[a] < 0) return;
	CObject3D* o = S->AddedObjects[a];
	CVector p = apex;
	CVector axis = o->M.Translation() + o->BoxCenter - apex;
	CVector eye = args.cameraPosition;
	if (!Conic(p, axis, eye, o->optimalRadius)) edges->nIndicesDrawn = 3 * edges->edgeTriangles;
}

void DrawVolume(ZEB* main, ZEB* S, int a, CVertexBuffer* edges, const CVector& from, float length) {
	CObject3D* o = S->AddedObjects[a];
	if (S->HasKeys(a) > 0)
		main->DrawObjMorphShadowVolume(edges, o, o->M.Translation(), from, length);
	else
		main->DrawObjShadowVolume(edges, o, o->M.Translation(), from, length);
	edges->nIndicesDrawn = edges->nIndices;
}

// The volume of added object a of scene S; true when one was drawn.
bool AddedVolume(VolumeStep& step, ZEB* S, int a) {
	ZEB* z = step.main;
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = S->AddedObjects[a];
	if (!o || !S->AddedShown[a] || !o->enabled || (o->Flags & NO_SHADOW_VOLUME) || !o->visible) return false;
	if (!HostVisible(z, o->HomeWorldObject)) return false;
	S->SetMorph(a);
	if (CastingLight(z, S, o, step.list) != step.light) return false;
	CVertexBuffer* edges = S->AddedEdgeVB[a];
	CVector at = o->M.Translation();
	const bool sunLit = (o->Flags & 3) == SUN_LIT_FLAGS;
	if (step.light == DAY_LIGHT) {
		// the sun has no position: a point light just past the renderer's lights stands in for it; a host
		// whose first light is the sun gives an object that is not sun-lit nothing to cast from
		if (!sunLit || step.sunRefused) return false;
		const int t = r->NbLights;
		if (t < 0 || t >= MAX_LIGHTS) {
			static bool reported = false;
			if (!reported && LOGING) EngineLog("SCENE: every render light in use, the sun casts no volume");
			reported = true;
			step.sunRefused = true;
			return false;
		}
		const CVector p = at - z->SunDirection * SUN_STAND_OFF;
		const CRGBA& c = z->SunColor;
		r->SetLightPoint(t, p, c.r, c.g, c.b, 0.0f, SUN_STAND_IN_RANGE);
		bool drew = false;
		if (edges && z->OcclusionShadows(at, r->ViewMatrix)) {
			ConeTest(z, S, a, edges, p, step.args);
			r->LoadWorldMatrix(o->M);
			edges->LightIndex = t;
			DrawVolume(z, S, a, edges, p, o->Radius * SUN_VOLUME_RADIUS + z->ShadowScale);
			drew = true;
		}
		r->NbLights = t;
		return drew;
	}
	if (!edges || step.light < 0 || step.light >= MAX_LIGHTS) return false;
	const CVector L = r->Lights[step.light].position;
	const float length = o->Radius + z->ShadowScale;
	edges->LightIndex = step.light;
	edges->ExtrudeLength = length;
	r->LoadWorldMatrix(o->M);
	if (o->Flags & 3) {
		if (!z->OcclusionShadows(at, r->ViewMatrix)) return false;
		ConeTest(z, S, a, edges, L, step.args);
	} else {
		edges->nIndicesDrawn = edges->nIndices;
	}
	DrawVolume(z, S, a, edges, L, length);
	return true;
}

// [SECTION] Skinned world objects and secondary scenes

// The skinned world objects of this scene that take part in the sun's group.
bool SkinnedVolumes(ZEB* z, int light) {
	C3DAPIBASE* r = z->Renderer;
	bool drew = false;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || o->sunLit != 1) continue;
		const int host = o->HomeWorldObject;
		if (light != DAY_LIGHT && host < 0) continue;
		int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
		z->LightSort(nullptr, o->Coo, host, &l[0], &l[1], &l[2], z);
		r->LoadWorldMatrix(o->M);
		const bool casts = light == DAY_LIGHT ? host < 0 || l[0] == DAY_LIGHT : l[0] == light;
		if (casts && z->WorldObjectTreeDrawing(light, i, host, o->Coo, 1, 0, z)) drew = true;
	}
	return drew;
}

std::vector<SecondaryScene*> Records(ZEB* z) {
	std::vector<SecondaryScene*> out;
	if (z->SecondaryFlag) return out;
	for (CElement<SecondaryScene*>* e = z->SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene && e->value->scene != z) out.push_back(e->value);
	return out;
}

bool SecondaryVolumes(VolumeStep& step, SecondaryScene* R) {
	ZEB* z = step.main;
	ZEB* S = R->scene;
	C3DAPIBASE* r = z->Renderer;
	bool drew = false;
	S->CloneRotation = R->rotation;
	S->CloneOffset = R->position;
	S->CloneMatrix = R->placement;
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	r->SetParams(11, 1);
	popDataClones(R);
	if (S->ClonesStencilBufferShadowing(step.light, z)) drew = true;
	r->SetParams(11, 0);
	const int nw = SecondaryCount(Count(S->nWorldObjects));
	for (int b = 0; b < nw; b++) {
		CObject3D* o = S->WorldObjects[b];
		if (!o || R->treeVisible[b] != 1 || !R->treeMatrices || !R->treeMatrices[b]) continue;
		o->HomeWorldObject = R->treeWorldObject[b];
		o->M = *R->treeMatrices[b];
		const CVector at = o->M.Translation();
		int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
		S->LightSort(nullptr, at, o->HomeWorldObject, &l[0], &l[1], &l[2], z);
		r->LoadWorldMatrix(o->M);
		if (o->HomeWorldObject >= 0 && l[0] == step.light)
			S->WorldObjectTreeDrawing(step.light, b, o->HomeWorldObject, at, 1, 0, S);
	}
	const int na = SecondaryCount(Count(S->nAddedObjects));
	for (int a = 0; a < na; a++) {
		CObject3D* o = S->AddedObjects[a];
		if (!o || !R->addedMatrices || !R->addedMatrices[a]) continue;
		o->HomeWorldObject = R->addedWorldObject[a];
		o->visible = R->addedVisible[a];
		o->M = *R->addedMatrices[a];
		if (AddedVolume(step, S, a)) drew = true;
	}
	return drew;
}

} // namespace

// [SECTION] The shadow step

bool frame::StencilVolumes(ZEB* z, const FrameArgs& args, wolight* record, int list) {
	C3DAPIBASE* r = z->Renderer;
	r->ClearStencilBuffer();
	r->SetParams(11, 0);
	r->SetParams(9, 20);
	for (int i = 0; i < Count(z->nWorldObjects); i++)
		if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	VolumeStep step{z, args, record->light, list, false};
	bool drew = false;
	for (int a = 0; a < Count(z->nAddedObjects); a++)
		if (AddedVolume(step, z, a)) drew = true;
	r->SetParams(11, 1);
	if (z->ClonesStencilBufferShadowing(step.light, z)) drew = true;
	r->SetParams(11, 0);
	if (Count(z->nWorldObjects) > 0 && SkinnedVolumes(z, step.light)) drew = true;
	for (SecondaryScene* R : Records(z))
		if (SecondaryVolumes(step, R)) drew = true;
	return drew;
}

// [SECTION] The frame

void ZEB::DrawSTENCIL(CVector cameraPosition, CVector lookAt, float width, float height, int, bool,
                      bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject) {
	const FrameArgs args{cameraPosition, lookAt, width, height, reflections, stencilShadows, mirrors, lightsPerObject};
	RunFrame(STENCIL_TECHNIQUE, args);
}
