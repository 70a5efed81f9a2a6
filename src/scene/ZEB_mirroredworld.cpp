// The mirrored world: what one mirror plane of the frame shows, drawn through the mirror matrix the caller has
// loaded, into the mask or target the caller has prepared. The world objects on the plane's positive side with
// their light maps or per-pixel lights, the added objects near them, the skinned world objects, the scene
// script, the quick lights and a glow sprite on every mirrored light.
// Globals: TAG_SMOOTH_WORLDOBJECT (written: the world object being drawn). Reads the renderer's light records,
// matrices and Focal; writes its render parameters, world matrix, effect and context, and the scene's lightPass.
// Main thread only, inside the drawing of a frame.
#include <cmath>

#include "ZEBAddedLocal.h"
#include "script/Program.h"

using namespace added;

namespace {

constexpr int GLOW_TEXTURE = 1022; // the application's circular glow sprite
constexpr float GLOW_SIZE = 2.75f;  // half size of a mirrored light's sprite, times Focal over its view depth
constexpr float GLOW_DEPTH_PULL = 0.0001f;
// Added objects are taken up to this much beyond the largest mirrored world object.
constexpr float ADDED_REACH = 1.3f;
constexpr float INCLUSION_MARGIN = 1.2f;

// p (x, y, z, 1) times m, divided by its w.
CVector Homogeneous(const CVector& p, const CMatrix& m) {
	const float x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
	const float y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
	const float z = p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14];
	const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
	return w != 0.0f ? CVector{x / w, y / w, z / w} : CVector{x, y, z};
}

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < MAX_WORLD_OBJECTS ? z->nWorldObjects : MAX_WORLD_OBJECTS;
}

int AddedCount(const ZEB* z) {
	return z->nAddedObjects < MAX_WORLD_OBJECTS ? z->nAddedObjects : MAX_WORLD_OBJECTS;
}

// A point three quarters of the way down the world object's box (y grows downwards), under its placement.
CVector LowPoint(const CObject3D* o) {
	CVector m = o->M.Translation();
	m.y = (3.0f * o->LinkBox[3] + o->LinkBox[2]) / 4.0f;
	return m;
}

// Whether an object at the world object's place may be seen in the mirror: some marked ordinary world object
// holds it when it stands in none; its own world object otherwise, marked and not exterior, holding it when
// margin is not negative.
bool Included(ZEB* z, CObject3D* o, float margin, bool zoneNeedsInclusion) {
	const int n = WorldCount(z);
	const int home = o->HomeWorldObject;
	if (home < 0 || home >= n || !z->WorldObjects[home]) {
		for (int w = 0; w < n; w++) {
			CObject3D* W = z->WorldObjects[w];
			if (W && W->SeenMark && W->Status < 2 && !z->Trees[w] && z->ObjectInclusion(o, W, margin)) return true;
		}
		return false;
	}
	CObject3D* Z = z->WorldObjects[home];
	if (!Z->SeenMark || Z->Status == 2) return false;
	return !zoneNeedsInclusion || z->ObjectInclusion(o, Z, margin);
}

void Draw(C3DAPIBASE* r, CVertexBuffer* e, CContextEffectParameters* context, CVertexBuffer* vb) {
	r->SetEffect(e);
	r->SetEffectContext(context);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
}

// World object i with its ambient term and its three lights, per pixel.
void PerPixel(ZEB* z, int i, CObject3D* o, const CMatrix& reflection) {
	C3DAPIBASE* r = z->Renderer;
	CVertexBuffer* vb = z->WorldVB[i];
	r->SetParams(10, 0);
	r->SetParams(1, 1);
	r->LoadWorldMatrix(o->M);
	TAG_SMOOTH_WORLDOBJECT = i;
	if (!vb) return;
	if (CVertexBuffer* A = z->Effects[FX_AMBIENT]) {
		r->SetParams(4, 4);
		A->setMatrix("REFLEC", reflection);
		A->setMatrix("WORLD", o->M);
		ParameterVectors(A, o, z);
		A->setRGB("Ambient", z->ShadowColor);
		Draw(r, A, &z->Hooks[HOOK_AMBIENT], vb);
	}
	CVertexBuffer* E = Either(Own(o, MATERIAL_LIT), z->Effects[SLOT_CURRENT_BUMPWO]);
	if (E) {
		static const int HOOKS[3] = {HOOK_LIGHT1, HOOK_LIGHT2, HOOK_LIGHT3};
		E->setMatrix("WORLD", o->M);
		ParameterVectors(E, o, z);
		E->setMatrix("REFLEC", reflection);
		for (int k = 0; k < 3; k++) {
			const int light = o->lightSlots[k];
			if (light < 0 || !z->SetLightVariables(E, light)) continue;
			Draw(r, E, &z->Hooks[HOOKS[k]], vb);
		}
	}
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
}

} // namespace

void ZEB::DrawMirroredWorld(refl* mirror, CObject3D*, CMatrix reflection, float a, float b) {
	C3DAPIBASE* r = Renderer;
	if (!r || !mirror) return;
	const CPlane plane = mirror->plane;
	auto front = [&plane](const CVector& p) { return plane.Distance(p) > 0.0f; };
	const int nWorld = WorldCount(this);
	const int nAdded = AddedCount(this);

	// the world objects on the mirror's side, taken by one low point of each
	float reach = 0.0f;
	for (int i = 0; i < nWorld; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o) continue;
		r->SetParams(6, 0);
		if (!front(LowPoint(o)) || !o->SeenMark || o->Status > 1 || Trees[i]) continue;
		if (WorldSwitch[i] == 0) {
			r->LoadWorldMatrix(o->M);
			// the mirror turns the winding round: ordinary zones face the other way
			r->SetParams(4, o->Status == 0 ? 4 : 5);
			r->SetParams(10, 0);
			r->SetParams(1, 1);
			if (WorldVB[i]) ::Draw(r, nullptr, nullptr, WorldVB[i]);
			reach = std::fmax(reach, o->Radius);
		} else if (WorldSwitch[i] == 1) {
			reach = std::fmax(reach, o->Radius);
			PerPixel(this, i, o, reflection);
		}
	}

	// the added objects near them: not environment-mapped first, then environment-mapped
	reach *= ADDED_REACH;
	for (int pass = 0; pass < 2; pass++) {
		const bool environment = pass == 1;
		lightPass = -1;
		r->SetParams(4, 4);
		for (int j = 0; j < nAdded; j++) {
			CObject3D* o = AddedObjects[j];
			if (!o || ((o->Status & 4) != 0) != environment || !(o->Radius < reach)) continue;
			if (!front(o->M.Translation()) || !o->visible) continue;
			const float margin = environment ? o->Radius : INCLUSION_MARGIN * o->Radius;
			if (!Included(this, o, margin, !environment)) continue;
			DrawAdded(j, o->M.Translation() + o->BoxCenter, o->M, reflection, -1, -1, 0, r->TextureTranslate,
			          nullptr, this);
		}
	}

	// the skinned world objects, posed, with their ambient term and lights: held by the marked world they stand in
	for (int i = 0; i < nWorld; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || !Trees[i] || !WorldShown[i]) continue;
		const CVector m = o->M.Translation();
		if (!front(m) || !Included(this, o, o->Radius, true)) continue;
		r->LoadWorldMatrix(o->M);
		lightPass = -1;
		WorldObjectTreeDrawing(-1, i, o->HomeWorldObject, m, 0, 0, this);
	}

	if (sceneScript) sceneScript->intExecute(nullptr, nullptr);

	r->SetParams(11, 4);
	r->LoadReflectionMatrix(reflection);
	int count = quickLightsOn ? DrawQuickDynamicLighting(quickLightsParams[0], quickLightsParams[1], a, b)
	                          : r->NbLights;
	if (count > MAX_LIGHTS) count = MAX_LIGHTS;
	r->SetParams(11, 0);
	r->SetParams(4, 5);
	r->SetParams(6, 18);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(21, 265);

	// a glow on every mirrored light in front of the plane and of the viewer
	C3DAPI* x = static_cast<C3DAPI*>(r);
	for (int k = 0; k < count; k++) {
		const CVector p = r->Lights[k].position;
		if (!front(p)) continue;
		const CVector v = Homogeneous(Homogeneous(p, reflection), r->ViewMatrix);
		if (!(v.z > 0.0f)) continue;
		const CVector c = Homogeneous(Homogeneous(v, r->ProjMatrix), r->ViewportMatrix);
		const float s = GLOW_SIZE * r->Focal / v.z;
		r->SetTexture(GLOW_TEXTURE);
		x->QuadZ(c.z - GLOW_DEPTH_PULL, 0.0f, c.x - s, c.y - s, 2.0f * s, 2.0f * s, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f,
		         1.0f);
	}
	r->Flush();
}
