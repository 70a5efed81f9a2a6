// Morphing objects: the one drawing that sets the keys and the blend in the object's buffers, chooses its lights
// and draws, part by part, its shadow volume, its ambient term and lights, one dynamic light or its
// environment-mapped day-light shading; the two routines that prepare it for a world object and an added object;
// the two morphing casters of the shadow maps; and the day light as a point light, shared by every pass that
// needs the sun at a position.
// Globals: none. Reads the renderer's world and reflection matrices and light records; writes the record past
// the lights in use. Main thread only, inside the drawing of a frame.
#include <vector>

#include "ZEBAddedLocal.h"
#include "scene/ShadowVolumes.h"

using namespace added;

namespace {

// Effect slots of the morphing family (the two BASIC ones are named with the frame's slots).
enum {
	FX_MORPH_EMPTY_ONE = 14,
	FX_MORPH_PLAIN_ONE = 15,
	FX_MORPH_EMPTY_FOURTY = 17,
	FX_MORPH_PLAIN_FOURTY = 18,
	FX_MORPH_AMB = 19,
	FX_MORPH_EMPTY_ONE_SOFT = 117,
	FX_MORPH_PLAIN_ONE_SOFT = 118,
	FX_MORPH_EMPTY_FOURTY_SOFT = 119,
	FX_MORPH_PLAIN_FOURTY_SOFT = 120,
};

// The material's own effect that stands for a shadowed lit effect of the family; any other effect takes the
// material's unshadowed lit override.
const struct {
	int slot;
	int material;
} MORPH_LIT_CHOICE[] = {
    {FX_MORPH_EMPTY_ONE, MATERIAL_ONE_MAP},         {FX_MORPH_PLAIN_ONE, MATERIAL_ONE_MAP},
    {FX_MORPH_EMPTY_ONE_SOFT, MATERIAL_ONE_MAP},    {FX_MORPH_PLAIN_ONE_SOFT, MATERIAL_ONE_MAP},
    {FX_MORPH_EMPTY_FOURTY, MATERIAL_SHADOWED_LIT}, {FX_MORPH_PLAIN_FOURTY, MATERIAL_SHADOWED_LIT},
    {FX_MORPH_EMPTY_FOURTY_SOFT, MATERIAL_SHADOWED_LIT}, {FX_MORPH_PLAIN_FOURTY_SOFT, MATERIAL_SHADOWED_LIT},
};

CVertexBuffer* MorphLit(ZEB* z, const CObject3D* M, CVertexBuffer* E) {
	int material = MATERIAL_LIT;
	for (const auto& row : MORPH_LIT_CHOICE)
		if (E && E == z->Effects[row.slot]) material = row.material;
	return Either(Own(M, material), E);
}

// The day light's point-light record: where it stands and how far it reaches in the key-morph passes.
constexpr float DAY_DISTANCE = 100.0f;
constexpr float DAY_ATTENUATION = 0.0001f;
constexpr float DAY_RANGE = 100.0f;
// The range vector every lit pass sends for the day light, in place of the record's own.
const CVector DAY_RANGE_VECTOR{1000.0f, 992.4f, 0.27777699f};

bool IsRecord(int light) {
	return light >= 0 && light < MAX_LIGHTS;
}

// The light block of one draw: "REFLEC", the light's variables (the day light's range vector for the sun's
// record), "Interpolant"; then the draw. Nothing is drawn for a light without a record.
void LightDraw(ZEB* z, CVertexBuffer* e, CVertexBuffer* vb, int light, bool day, float blend) {
	C3DAPIBASE* r = z->Renderer;
	if (!e || !IsRecord(light)) return;
	r->SetEffect(e);
	e->setMatrix("REFLEC", r->ReflectionMatrix);
	if (!z->SetLightVariables(e, light)) {
		r->SetEffect(nullptr);
		return;
	}
	if (day) e->setVector(e->ValueCoef ? "value_coef" : "Range", DAY_RANGE_VECTOR);
	e->setFloat("Interpolant", blend);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
}

// "VIEWPROJ", "WORLD" and the parameter vectors of a lit effect.
void Placement(ZEB* z, CVertexBuffer* e, const CMatrix& world, const CObject3D* o, ZEB* main) {
	z->Renderer->SetEffect(e);
	e->setMatrixViewProj("VIEWPROJ");
	e->setMatrix("WORLD", world);
	ParameterVectors(e, o, main);
}

} // namespace

// [SECTION] The day light as a point light

bool ZEB::SetDayLightRecord(CVector position, float attenuation, float range, ZEB* main) {
	const ZEB* sun = main ? main : this;
	C3DAPIBASE* r = Renderer;
	if (!r) return false;
	const int n = r->NbLights;
	if (n < 0 || n >= MAX_LIGHTS) return false;
	CVector d = sun->SunDirection;
	d.Normalise();
	const CRGBA& c = sun->SunColor;
	r->SetLightPoint(n, position - d * DAY_DISTANCE, c.r, c.g, c.b, attenuation, range);
	return true;
}

// [SECTION] The drawing

int ZEB::DrawKeyMorph(int light, int, int worldObject, CVector position, int key0, int key1, float blend, int kind,
                      CVertexBuffer* buffer, CVertexBuffer* edges, CObject3D* mesh, ZEB* owner) {
	C3DAPIBASE* r = Renderer;
	if (!buffer || !mesh || !r) return 0;
	ZEB* main = owner ? owner : this;
	const CMatrix world = r->WorldMatrix;
	if (key0 >= 0 && key0 < mesh->nKeys && key1 >= 0 && key1 < mesh->nKeys)
		for (CVertexBuffer* target : {buffer, edges}) {
			if (!target) continue;
			target->MorphKeyA = key0;
			target->MorphKeyB = key1;
			target->MorphBlend = blend;
		}
	int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
	LightSort(nullptr, position, worldObject, &l[0], &l[1], &l[2], main);
	const CRGBA ambient = light >= 0 ? main->ShadowColor : main->Ambient;
	// the sun gets its record whenever this draw may name it: as the call's light or as the object's first, so
	// that no draw reads a record an earlier pass left behind
	int D = NO_LIGHT;
	if ((light == DAY_LIGHT || l[0] == DAY_LIGHT) && main->SetDayLightRecord(position, DAY_ATTENUATION, DAY_RANGE, main))
		D = r->NbLights;
	const float blendNow = buffer->MorphBlend;

	// the volume is one per object, whatever its material parts
	if (kind == 1 || kind == 2) {
		if (!edges) return 0;
		int V = NO_LIGHT;
		if (kind == 2)
			V = light == DAY_LIGHT ? D : light;
		else if (light >= 0 && (light == l[0] || (main->useLightSlots && (light == l[2] || light == l[1]))))
			V = light;
		else if (light == DAY_LIGHT && l[0] == DAY_LIGHT)
			V = D;
		if (!IsRecord(V)) return 0;
		r->SetParams(1, 1);
		CVector L = r->Lights[V].position;
		if (main->DynamicLights) {
			CVector A = position + mesh->BoxCenter - L;
			CVector eye = Eye;
			if (!Conic(L, A, eye, mesh->optimalRadius)) edges->nIndicesDrawn = 3 * edges->edgeTriangles;
		}
		r->LoadWorldMatrix(world);
		DrawObjMorphShadowVolume(edges, mesh, position, L, mesh->Radius + main->ShadowScale);
		edges->nIndicesDrawn = edges->nIndices;
		return 1;
	}

	std::vector<int> parts(buffer->Groups.nb + 1);
	const int n = GetMaterialRelatives(buffer, parts.data());
	for (int k = 0; k < n; k++) {
		r->SetFlag(k == 0 ? -1 : k);
		CObject3D* M = GetMaterialObject(mesh, parts[k]);
		CVertexBuffer* E = MorphLit(this, M, keyMorphEffect);
		CVertexBuffer* A = Either(Own(M, MATERIAL_AMBIENT), Effects[FX_MORPH_AMB]);
		if (kind == -1) {
			CVertexBuffer* slot = Effects[SLOT_CURRENT_BUMPWO_MORPH];
			const bool unshadowed = slot && slot == Effects[FX_BUMPWO_MORPH_BASIC];
			CVertexBuffer* e = CloneLitEffect(M, slot, unshadowed, cloneLightMode);
			if (!e) continue;
			r->SetEffectContext(nullptr);
			Placement(this, e, world, mesh, main);
			LightDraw(this, e, buffer, light == DAY_LIGHT ? D : light, light == DAY_LIGHT, blendNow);
			continue;
		}
		r->SetEffectContext(nullptr);
		if (!mesh->lateLit) {
			const int pass = main->lightPass;
			if (pass == 0 || pass == -1) {
				if (A) {
					Placement(this, A, world, mesh, main);
					A->setMatrix("REFLEC", r->ReflectionMatrix);
					A->setFloat("Interpolant", blendNow);
					A->setRGB("Ambient", ambient);
					r->SetVertexBuffer(buffer);
					r->DrawVertexBuffer();
					r->SetEffect(nullptr);
				}
				if (pass == -1 && E) {
					Placement(this, E, world, mesh, main);
					LightDraw(this, E, buffer, l[0] == DAY_LIGHT ? D : l[0], l[0] == DAY_LIGHT, blendNow);
					for (int s = 1; s < 3; s++)
						if (l[s] >= 0) LightDraw(this, E, buffer, l[s], false, blendNow);
				}
			} else if (pass >= 1 && pass <= 3 && E) {
				int L = NO_LIGHT;
				bool day = false;
				if (pass == 1 && light == DAY_LIGHT) {
					L = D;
					day = true;
				} else if (light >= 0 && light == l[pass - 1]) {
					L = light;
				}
				if (L != NO_LIGHT) {
					Placement(this, E, world, mesh, main);
					LightDraw(this, E, buffer, L, day, blendNow);
				}
			}
		} else if (light < 0 && (mesh->Flags & 3) == 2) {
			const bool morph = buffer->nKeys > 0;
			CVertexBuffer* slot = Effects[morph ? SLOT_CURRENT_BUMP_ENVMAP_MORPH : SLOT_CURRENT_BUMP_ENVMAP];
			const bool basic = slot && slot == Effects[morph ? FX_BUMP_ENVMAP_MORPH_BASIC : FX_BUMP_ENVMAP_BASIC];
			CVertexBuffer* e = Either(Own(M, basic ? MATERIAL_LIT : MATERIAL_DAY_SHADOW), slot);
			if (!e) continue;
			buffer->ViewPoint = Eye;
			r->SetEffect(e);
			e->setMatrixViewProj("VIEWPROJ");
			if (morph) e->setFloat("Interpolant", blendNow);
			e->setMatrix("WORLD", world);
			e->setMatrix("REFLEC", r->ReflectionMatrix);
			ParameterVectors(e, mesh, main);
			e->setVector("CAMERA", buffer->ViewPoint);
			e->setVector("VECLIGHT", main->SunDirection * -1.0f);
			e->setRGB("Color", main->SunColor);
			e->setRGB("Ambient", main->Ambient);
			r->SetVertexBuffer(buffer);
			r->DrawVertexBuffer();
			r->SetEffect(nullptr);
		} else if (E) {
			Placement(this, E, world, mesh, main);
			LightDraw(this, E, buffer, light == DAY_LIGHT ? D : light, light == DAY_LIGHT, blendNow);
		}
	}
	r->SetFlag(-1);
	Resetnfo(buffer);
	r->SetEffect(nullptr);
	return 0;
}

// [SECTION] Preparing a world object or an added object

int ZEB::DrawKeyMorphObject(int light, int worldObject, int lightSortObject, CVector position, int key0, int key1,
                            float blend, int kind, ZEB* owner) {
	C3DAPIBASE* r = Renderer;
	if (!r || worldObject < 0 || worldObject >= nWorldObjects || worldObject >= MAX_WORLD_OBJECTS) return 0;
	CObject3D* o = WorldObjects[worldObject];
	if (!o) return 0;
	ZEB* main = owner ? owner : this;
	const int lights = r->NbLights;
	r->SetParams(4, ((o->Status == 0) != (InverseCulling != 0)) ? 5 : 4);
	const bool plain = o->Status != 0;
	if (main->ShadowMode == 0)
		keyMorphEffect = Effects[plain ? (int)FX_MORPH_PLAIN_BASIC : (int)FX_MORPH_EMPTY_BASIC];
	else
		keyMorphEffect = Effects[plain ? SLOT_CURRENT_MORPH_PLAIN : SLOT_CURRENT_MORPH_EMPTY];
	if (light == DAY_LIGHT && lightSortObject == -1 && o->Status < 2) return 0;
	const int result = DrawKeyMorph(light, worldObject, lightSortObject, position, key0, key1, blend, kind,
	                                WorldVB[worldObject], WorldEdgeVB[worldObject], o, main);
	r->NbLights = lights;
	return result;
}

int ZEB::DrawKeyMorphObjectAdded(int light, int added, int lightSortObject, CVector position, int key0, int key1,
                                 float blend, int kind, ZEB* owner) {
	C3DAPIBASE* r = Renderer;
	CObject3D* o = Object(this, added);
	if (!r || !o) return 0;
	ZEB* main = owner ? owner : this;
	const int lights = r->NbLights;
	r->SetParams(4, InverseCulling ? 4 : 5);
	keyMorphEffect = Effects[main->ShadowMode == 0 ? (int)FX_MORPH_EMPTY_BASIC : (int)SLOT_CURRENT_MORPH_EMPTY];
	if (light == DAY_LIGHT && lightSortObject == -1 && o->Flags < 2) return 0;
	const int result = DrawKeyMorph(light, added, lightSortObject, position, key0, key1, blend, kind, AddedVB[added],
	                                AddedEdgeVB[added], o, main);
	r->NbLights = lights;
	return result;
}

// [SECTION] Morphing casters

namespace {

int MorphCaster(ZEB* z, CVertexBuffer* buffer, CObject3D* mesh, int key0, int key1, float blend, CVertexBuffer* e) {
	C3DAPIBASE* r = z->Renderer;
	if (!buffer || !mesh || !r) return 1;
	buffer->MorphKeyA = key0;
	buffer->MorphKeyB = key1;
	buffer->MorphBlend = blend;
	if (!e) return 1;
	r->SetEffect(e);
	e->setFloat("Interpolant", blend);
	e->MorphKeyA = key0;
	e->MorphKeyB = key1;
	e->setMatrixWorld("WORLD");
	ParameterVectors(e, mesh, z);
	r->SetVertexBuffer(buffer);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	return 1;
}

CVertexBuffer* OwnCaster(const CObject3D* o, int k) {
	return o ? static_cast<CVertexBuffer*>(o->SceneShadowPtr[k]) : nullptr;
}

} // namespace

int ZEB::DrawKeyMorphShadowMapping(CVertexBuffer* buffer, CObject3D* mesh, CVector, int, int key0, int key1,
                                   float blend) {
	MorphCaster(this, buffer, mesh, key0, key1, blend, Either(OwnCaster(mesh, 0), Effects[FX_SHADOWZBUFFER_MORPH]));
	shadowMapDirty = 1;
	return 1;
}

int ZEB::DrawKeyMorphShadowMappingStencil(CVertexBuffer* buffer, CObject3D* mesh, CVector, int, int key0, int key1,
                                          float blend) {
	return MorphCaster(this, buffer, mesh, key0, key1, blend,
	                   Either(OwnCaster(mesh, 1), Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH]));
}
