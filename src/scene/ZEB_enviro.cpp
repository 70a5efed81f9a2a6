// Environment views: one square perspective view of the scene from an added object (or from any eye point),
// drawn into the current target for the object's environment mapping: the world objects the visibility walk
// reaches, their lights and the added objects' own lights, the other added objects and a glow sprite on every
// light and on the day light.
// Globals: none. Reads and restores the renderer's Focal, remembered viewport, ReflectionMatrix and light count,
// the scene's CloneDrawing and the frame's matrices on the scene's effects. Main thread only, inside the drawing
// of a frame.
#include "ZEBAddedLocal.h"
#include "scene/FrameLocal.h"

using namespace added;

namespace {

constexpr float ENVIRO_FOCAL = 160.0f;
constexpr int ENVIRO_SIZE = 256;
constexpr int GLOW_TEXTURE = 1022; // the application's circular glow sprite
// The temporary lights end one record short of the table, so that the day light of an exterior zone always
// has a record after them.
constexpr int LAST_TEMPORARY_LIGHT = MAX_LIGHTS - 1;

// What tells the two views apart.
struct EnviroView {
	CVector eye, target;
	int added = -1; // the object the view belongs to; -1 the eye-point view
	int depth = 1;
	bool first() const { return added >= 0; }
};

CVector Normalised(CVector v) {
	v.Normalise();
	return v;
}

CVector RowPoint(const CVector& p, const CMatrix& m) {
	return CVector{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
	               p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	               p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// p (x, y, z, 1) times m, divided by its w.
CVector Homogeneous(const CVector& p, const CMatrix& m) {
	const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
	const CVector q = RowPoint(p, m);
	return w != 0.0f ? CVector{q.x / w, q.y / w, q.z / w} : q;
}

// The world matrix of an object rebuilt from its rotation and position.
CMatrix Placed(const CObject3D* o) {
	CMatrix W;
	W.RotationDegre(o->Rot);
	W.Translation(o->Coo);
	return W;
}

// The frame variables every per-pixel world pass sets.
void FrameVariables(CVertexBuffer* e, const CMatrix& world, const CMatrix& reflection, const CObject3D* o,
                    const ZEB* z) {
	e->setMatrixViewProj("VIEWPROJ");
	e->setMatrix("REFLEC", reflection);
	e->setMatrix("WORLD", world);
	ParameterVectors(e, o, z);
}

// One light's variables; "Range" only where the view sets it. False, nothing set, for a light that cannot be
// drawn.
bool LightVariables(ZEB* z, CVertexBuffer* e, int light, bool range) {
	if (range) return z->SetLightVariables(e, light);
	if (light < 0 || light >= MAX_LIGHTS) return false;
	const CLightRecord& L = z->Renderer->Lights[light];
	if (!(L.attenuation > 0.0f)) return false;
	const float inverse = 1.0f / L.attenuation;
	e->setVector("Light", L.position);
	e->setRGB("Color", L.color[0], L.color[1], L.color[2]);
	e->setVector("Attenuation", CVector{inverse, inverse, inverse});
	return true;
}

void Draw(C3DAPIBASE* r, CVertexBuffer* e, CContextEffectParameters* context, CVertexBuffer* vb) {
	r->SetEffect(e);
	r->SetEffectContext(context);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
}

// A glow sprite at world point p, of half size scale x Focal over its view depth; nothing for a point at or
// behind the eye.
void Glow(C3DAPIBASE* r, const CVector& p, float scale, float red, float green, float blue, bool alpha) {
	const CVector v = Homogeneous(p, r->ViewMatrix);
	if (!(v.z > 0.0f)) return;
	const CVector c = Homogeneous(Homogeneous(v, r->ProjMatrix), r->ViewportMatrix);
	const CVector nearer{v.x, v.y, v.z - 0.4f};
	const float d = Homogeneous(Homogeneous(nearer, r->ProjMatrix), r->ViewportMatrix).z;
	const float s = scale * r->Focal / v.z;
	r->SetTexture(GLOW_TEXTURE);
	r->SetParams(4, 5);
	r->SetParams(6, 18);
	r->SetParams(1, 1);
	C3DAPI* x = static_cast<C3DAPI*>(r);
	if (alpha)
		x->QuadZ(d, 0.0f, c.x - s, c.y - s, 2.0f * s, 2.0f * s, 0.0f, 0.0f, 1.0f, 1.0f, red, green, blue, 1.0f);
	else
		x->QuadZ(d, 0.0f, c.x - s, c.y - s, 2.0f * s, 2.0f * s, 0.0f, 0.0f, 1.0f, 1.0f, red, green, blue);
}

// The world object of an added object, or null.
CObject3D* Zone(ZEB* z, const CObject3D* o) {
	const int w = o->HomeWorldObject;
	return w >= 0 && w < z->nWorldObjects && w < MAX_WORLD_OBJECTS ? z->WorldObjects[w] : nullptr;
}

void DrawView(ZEB* z, const EnviroView& view) {
	C3DAPIBASE* r = z->Renderer;
	const CMatrix keptReflection = r->ReflectionMatrix;
	const int h = r->States.getState("h");
	if (view.first()) {
		r->SetParams(9, 20);
		r->LoadReflectionMatrix(CMatrix());
		r->SetParams(21, 265);
	}
	const CVector eye = view.eye;
	const int nWorld = z->nWorldObjects < MAX_WORLD_OBJECTS ? z->nWorldObjects : MAX_WORLD_OBJECTS;
	const int nAdded = z->nAddedObjects < MAX_WORLD_OBJECTS ? z->nAddedObjects : MAX_WORLD_OBJECTS;
	for (int i = 0; i < nWorld; i++)
		if (z->WorldObjects[i]) z->WorldObjects[i]->SeenMark = 0;
	const float focal = r->Focal;
	const int viewport[2] = {r->RecordedScreen[0], r->RecordedScreen[1]};
	r->Focal = ENVIRO_FOCAL;
	r->SetProjection(ENVIRO_SIZE, ENVIRO_SIZE);
	if (z->nWorldObjects > 0) z->Recurs_pPVS(-1, z->WO_w(eye), 0, view.depth);
	CMatrix V;
	V.View(eye, view.target - eye, 0.0f);
	r->LoadViewMatrix(V);
	// the added objects' draws read the view-projection and reflection the frame put on their effects (or, before
	// any frame, what an earlier scene left there): the view's own for its draws, the frame's back after them
	frame::KeptFrameMatrices frameMatrices;
	frameMatrices.Keep(z);
	frame::FrameMatrices(z);

	// the added objects' lights, in the records past the scene's, the count left as it is
	const int first = r->NbLights;
	int end = first;
	for (int j = 0; j < nAdded && end < LAST_TEMPORARY_LIGHT; j++) {
		CObject3D* a = z->AddedObjects[j];
		if (!a || a->HomeWorldObject < 0 || !(a->lights[0].attenuation > 0.0f)) continue;
		CObject3D* zone = Zone(z, a);
		if (!zone || !zone->SeenMark) continue;
		const CLightSlot& L = a->lights[0];
		r->SetLightPoint(end, RowPoint(L.position, a->M), L.color[0], L.color[1], L.color[2], L.attenuation, L.range);
		end++;
	}
	const bool range = view.first();

	CVertexBuffer* ambient = z->Effects[FX_AMBIENT];
	CVertexBuffer* lit = z->Effects[SLOT_CURRENT_BUMPWO];
	CVertexBuffer* day = z->Effects[SLOT_CURRENT_BUMPWO_D];
	const CMatrix identity;
	for (int i = 0; i < nWorld; i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || !o->SeenMark) continue;
		const CMatrix world = view.first() ? o->M : Placed(o);
		r->LoadWorldMatrix(world);
		r->SetParams(4, o->Status == 0 ? 5 : 4);
		r->SetParams(10, 0);
		r->SetParams(1, 1);
		CVertexBuffer* vb = z->WorldVB[i];
		if (z->WorldSwitch[i] == 0) {
			if (vb) Draw(r, nullptr, nullptr, vb);
		} else if (vb) {
			if (ambient) {
				r->SetParams(4, 5);
				FrameVariables(ambient, world, identity, o, z);
				ambient->setRGB("Ambient", o->Status == 2 ? z->Ambient : z->ShadowColor);
				Draw(r, ambient, &z->Hooks[HOOK_AMBIENT], vb);
			}
			if (lit) FrameVariables(lit, world, r->ReflectionMatrix, o, z);
			auto pass = [&](int light, int hook) {
				if (lit && light >= 0 && LightVariables(z, lit, light, range)) Draw(r, lit, &z->Hooks[hook], vb);
			};
			if (o->Status == 2) {
				if (day) FrameVariables(day, world, r->ReflectionMatrix, o, z);
				// the day light as a point light, in the record after the temporary ones: the first of them is
				// still read by the passes below
				if (o->lightSlots[0] == DAY_LIGHT && day) {
					const CVector at = o->Coo - Normalised(z->SunDirection) * 100.0f;
					r->SetLightPoint(end, at, z->SunColor.r, z->SunColor.g, z->SunColor.b, 0.002f, 50.0f);
					if (LightVariables(z, day, end, false)) Draw(r, day, &z->Hooks[HOOK_LIGHT1], vb);
				}
			} else {
				pass(o->lightSlots[0], HOOK_LIGHT1);
			}
			pass(o->lightSlots[1], HOOK_LIGHT2);
			pass(o->lightSlots[2], HOOK_LIGHT3);
			r->SetEffect(nullptr);
			r->SetEffectContext(nullptr);
		}
		// the added objects' lights on every world object, whatever its buffer kind
		CVertexBuffer* own = z->WorldSwitch[i] != 0 ? z->WorldVB[i] : z->WorldEdgeVB[i];
		for (int k = first; k < end && lit && own; k++) {
			lit->setMatrixViewProj("VIEWPROJ");
			lit->setMatrix("REFLEC", identity);
			if (!LightVariables(z, lit, k, range)) continue;
			r->SetParams(4, 5);
			lit->setMatrix("WORLD", world);
			ParameterVectors(lit, o, z);
			Draw(r, lit, &z->Hooks[HOOK_EXTRA_LIGHT], own);
			r->SetEffect(nullptr);
			r->SetEffectContext(nullptr);
		}
	}

	// the other added objects, none of them with a view of its own
	if (view.first()) {
		const unsigned char kept = z->CloneDrawing;
		z->CloneDrawing = 0;
		for (int j = 0; j < nAdded; j++) {
			CObject3D* a = z->AddedObjects[j];
			if (j == view.added || !a) continue;
			CObject3D* zone = Zone(z, a);
			if (!zone || !zone->SeenMark || zone->Status != 0) continue;
			z->lightPass = -1;
			if ((a->Status & 4) == 0) z->DrawAdded(j, a->Coo, a->M, identity, -1, -1, 0, 0, nullptr, z);
		}
		z->CloneDrawing = kept;
	} else {
		for (int j = 0; j < nAdded; j++) {
			CObject3D* a = z->AddedObjects[j];
			if (!a) continue;
			CObject3D* zone = Zone(z, a);
			if (zone && (a->Status & 4)) continue;
			if (z->AddedShown[j] != 1 || !a->visible || (zone && !zone->visible)) continue;
			const CVector position = a->M.Translation() + a->BoxCenter;
			r->SetParams(4, 5);
			z->lightPass = -1;
			CVector probe = position;
			probe.y -= 0.5f;
			const bool sunLit = z->nWorldObjects == 0 && (!zone || zone->Status == 2) && z->ExteriorLighted(probe) &&
			                    ((a->Flags & 3) == 2 || a->SharedMesh >= 0);
			if (sunLit && end < MAX_LIGHTS) {
				const CVector at = position - Normalised(z->SunDirection) * 100.0f;
				r->SetLightPoint(end, at, z->SunColor.r, z->SunColor.g, z->SunColor.b, 0.000025f, 5000.0f);
				z->DrawAddedExt(j, end, position, a->M, r->ReflectionMatrix, -1, 0, 0, nullptr, z);
			} else {
				z->DrawAdded(j, position, a->M, r->ReflectionMatrix, -1, -1, 0, 0, nullptr, z);
			}
		}
	}

	// glows, added over the view
	r->SetParams(4, 5);
	r->SetParams(6, 18);
	r->SetParams(1, 0);
	r->LoadWorldMatrix(identity);
	if (view.first()) r->SetParams(14, 0);
	for (int k = 0; k < end; k++) {
		const CLightRecord& L = r->Lights[k];
		Glow(r, L.position, 0.5f, 0.5f + 0.5f * L.color[0], 0.5f + 0.5f * L.color[1], 0.5f + 0.5f * L.color[2], true);
	}
	r->NbLights = first;
	if (view.first()) {
		CObject3D* zone = Zone(z, z->AddedObjects[view.added]);
		if (!zone || zone->Status == 2) Glow(r, eye - z->SunDirection * 10.0f, 12.0f, 1.0f, 1.0f, 1.0f, false);
	} else {
		Glow(r, eye - z->SunDirection * 100.0f, 4.0f, 1.0f, 1.0f, 1.0f, false);
	}

	r->Focal = focal;
	r->RecordedScreen[0] = viewport[0];
	r->RecordedScreen[1] = viewport[1];
	r->SetParams(1, 1);
	r->SetParams(6, 0);
	if (view.first() && h == 21) {
		StencilLitPassState(r);
	}
	r->LoadReflectionMatrix(keptReflection);
	frameMatrices.PutBack();
}

} // namespace

void ZEB::DrawEnviro(CVector target, int added) {
	CObject3D* o = Object(this, added);
	if (!o || !Renderer) return;
	EnviroView view;
	view.eye = o->Coo;
	view.target = target;
	view.added = added;
	view.depth = 1;
	DrawView(this, view);
}

void ZEB::DrawEnviro(CVector target, CVector eye, int depth) {
	if (!Renderer) return;
	EnviroView view;
	view.eye = eye;
	view.target = target;
	view.depth = depth;
	DrawView(this, view);
}
