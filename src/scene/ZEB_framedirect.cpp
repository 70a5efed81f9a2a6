// The direct shadow-map technique, and what the soft one shares with it: per light record the light's maps
// (one orthographic map for the sun, four perspective maps for a point light, those four optionally combined
// into the polar atlas), the maps bound as textures, the receivers' active slots switched to the effects that
// compare each pixel with the maps, and the record's lit pass drawn with them; no stencil is used. The soft
// technique's own differences (its effect columns, the fall-off, its water slot, its mirror and blend states)
// are chosen here by its row.
// Globals: VECTOR_MULTI (written per record, put back after each light list), ANGLE_FOURTY, PROBE_VALUE_FOV,
// PROBE_VALUE_ASPECT, LOGING (read). Main thread only, inside a frame.
//
// Index of this file:
// [SECTION] Effect columns
// [SECTION] The row and the entry
// [SECTION] Frame start
// [SECTION] Mirrors and water variables
// [SECTION] The maps of a record
// [SECTION] The lit pass of a record
// [SECTION] The section
#include <initializer_list>

#include "base/EngineLog.h"
#include "scene/FrameMapsLocal.h"
#include "scene/SceneEffectSet.h"
#include "scene/Shadows.h"
#include "script/Program.h"

using namespace frame;

namespace {

// [SECTION] Effect columns

constexpr int NONE = -1;

// Effect-set slots of the variants the receivers' active slots take: frame start, sun record (direct, soft),
// point light (interior method 2, any other).
struct ReceiverColumn {
	int slot;
	int basic;
	int one, oneSoft;
	int fourty, fourtySoft;
};
constexpr ReceiverColumn RECEIVERS[] = {
    {SLOT_CURRENT_BUMP2, FX_BUMP2_BASIC, 96, 110, 95, 109},
    {SLOT_CURRENT_BUMPWO, FX_BUMPWO_BASIC, 86, 101, 82, 97},
    {SLOT_CURRENT_BUMPWO_ADDED, FX_BUMPWO_A_BASIC, 87, 102, 83, 98},
    {SLOT_CURRENT_BUMPWO_MORPH, FX_BUMPWO_MORPH_BASIC, 90, 105, 84, 99},
    {SLOT_CURRENT_BUMPWO_ADDED_MORPH, FX_BUMPWO_A_MORPH_BASIC, 91, 106, 85, 100},
    {SLOT_CURRENT_BUMPWO_D, FX_BUMPWO_D_BASIC, 88, 103, NONE, NONE},
    {SLOT_CURRENT_BUMPWO_D_MORPH, FX_BUMPWO_D_MORPH_BASIC, 92, 107, NONE, NONE},
    {SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_ONE, FX_BUMP_ENVMAP_ONE_SOFT, 59, 115},
    {SLOT_CURRENT_BUMP_ENVMAP_MORPH, FX_BUMP_ENVMAP_MORPH_BASIC, FX_BUMP_ENVMAP_MORPH_ONE,
     FX_BUMP_ENVMAP_MORPH_ONE_SOFT, 60, 116},
    {SLOT_CURRENT_MORPH_EMPTY, FX_MORPH_EMPTY_BASIC, 14, 117, 17, 119},
    {SLOT_CURRENT_MORPH_PLAIN, FX_MORPH_PLAIN_BASIC, 15, 118, 18, 120},
};
// The two D_MIX slots: the frame-start (and sun) variant of each technique, and the plain D effect they take
// after the light lists (and, in the soft technique, after every record).
struct MixColumn {
	int slot;
	int one, oneSoft;
	int basic;
};
constexpr MixColumn MIXES[] = {
    {SLOT_CURRENT_BUMPWO_D_MIX, 89, 104, FX_BUMPWO_D_BASIC},
    {SLOT_CURRENT_BUMPWO_D_MIX_MORPH, 93, 108, FX_BUMPWO_D_MORPH_BASIC},
};
constexpr int FX_WATER_ONE_BASIC = 44, FX_WATER_ONE_BUMP = 45;
constexpr int FX_WATER_ONE_SOFT_BASIC = 50, FX_WATER_ONE_SOFT_BUMP = 51;
constexpr int FX_AMBIENT_ONE = 33, FX_AMBIENT_MORPH_ONE = 34, FX_AMBIENT_FOURTY = 35, FX_AMBIENT_MORPH_FOURTY = 36;
// The nine soft four-map effects that take a point light's fall-off.
constexpr int FOURTY_SOFT_FALLOFF[] = {109, 97, 99, 98, 100, 115, 116, 119, 120};
// The effects besides the skeleton's that take the frame's matrices.
constexpr int MAP_MATRIX_EFFECTS[] = {FX_AMBIENT_ONE, FX_AMBIENT_MORPH_ONE, FX_AMBIENT_FOURTY, FX_AMBIENT_MORPH_FOURTY,
                                      SLOT_CURRENT_BUMPWO_D_MIX, SLOT_CURRENT_BUMPWO_D_MIX_MORPH};
// The effects that take the frame's matrices again once a record's variants are in the slots.
constexpr int RECORD_MATRIX_EFFECTS[] = {SLOT_CURRENT_BUMPWO,          SLOT_CURRENT_BUMPWO_MORPH,
                                         SLOT_CURRENT_BUMPWO_ADDED,    SLOT_CURRENT_BUMPWO_ADDED_MORPH,
                                         SLOT_CURRENT_BUMPWO_D_MIX,    SLOT_CURRENT_BUMPWO_D,
                                         SLOT_CURRENT_BUMPWO_D_MORPH,  SLOT_CURRENT_BUMPWO_D_MIX_MORPH,
                                         FX_AMBIENT_ONE,               FX_AMBIENT_MORPH_ONE,
                                         FX_AMBIENT_FOURTY,            FX_AMBIENT_MORPH_FOURTY};
constexpr int ADDED_NOT_SUN_LIT = 8; // an added object's flag: with it set on all, the base passes draw the sun

// The four map directions of a point light as stored, normalised before each map.
const CVector MAP_DIRECTIONS[4] = {
    {-1.0f / 6.0f, -1.0f / 8.0f, 0.28867513f},
    {-1.0f / 6.0f, -1.0f / 8.0f, -0.28867513f},
    {1.0f / 3.0f, -1.0f / 8.0f, 0.0f},
    {0.0f, 0.375f, 0.0f},
};

bool IsSoft(const FrameTechnique& t) {
	return &t == &SOFTSHDMAP_TECHNIQUE;
}

CObject3D* World(ZEB* z, int i) {
	return i >= 0 && i < Count(z->nWorldObjects) ? z->WorldObjects[i] : nullptr;
}

// An effect slot of the set, or null for NONE.
CVertexBuffer* Fx(ZEB* z, int slot) {
	return slot >= 0 && slot < ZEB_EFFECTS ? z->Effects[slot] : nullptr;
}

// The wanted variant, or, when the set was built for a lower method and lacks it, the next simpler one that
// exists; never an empty slot while any of them is built.
CVertexBuffer* Variant(ZEB* z, int wanted, int simpler, int simplest) {
	if (CVertexBuffer* e = Fx(z, wanted)) return e;
	if (wanted != NONE && LOGING) {
		static bool reported = false;
		if (!reported) EngineLog("SCENE: a shadowed effect variant is not built, a simpler one is drawn instead");
		reported = true;
	}
	if (CVertexBuffer* e = Fx(z, simpler)) return e;
	return Fx(z, simplest);
}

// The scene and, unless it is itself secondary, every secondary scene.
template <typename F> void ForScenes(ZEB* z, F f) {
	f(z);
	if (z->SecondaryFlag) return;
	z->SecondaryScenes.CacheIndex = -1;
	for (SecondaryScene** v = z->SecondaryScenes.GetFirst(); v; v = z->SecondaryScenes.GetNext())
		if (*v && (*v)->scene && (*v)->scene != z) f((*v)->scene);
}

// One active slot given effect e, in the scene and the secondary scenes.
void Put(ZEB* z, int slot, CVertexBuffer* e) {
	ForScenes(z, [&](ZEB* S) { S->Effects[slot] = e; });
}

CVertexBuffer* WaterOne(ZEB* z) {
	return Fx(z, z->waterBump ? FX_WATER_ONE_BUMP : FX_WATER_ONE_BASIC);
}

CVertexBuffer* WaterOneSoft(ZEB* z) {
	return Variant(z, z->waterBump ? FX_WATER_ONE_SOFT_BUMP : FX_WATER_ONE_SOFT_BASIC,
	               z->waterBump ? FX_WATER_ONE_BUMP : FX_WATER_ONE_BASIC, NONE);
}

// The receivers' frame-start variants (the water slots included); allSlots: the D_MIX slots too, with the plain
// D effects (after the lists), else they keep theirs unless soft.
void FrameStartSlots(ZEB* z, bool soft, bool allSlots) {
	for (const ReceiverColumn& c : RECEIVERS) Put(z, c.slot, Fx(z, c.basic));
	Put(z, SLOT_CURRENT_WATER, Fx(z, z->waterBump ? FX_WATER_BUMP : FX_WATER_BASIC));
	Put(z, SLOT_CURRENT_WATER2, Fx(z, z->waterBump ? FX_WATER_BUMP : FX_WATER_BASIC));
	Put(z, SLOT_CURRENT_WATER_AMB, Fx(z, z->waterBump ? FX_WATER_AMB_BUMP : FX_WATER_AMB_BASIC));
	Put(z, SLOT_CURRENT_WATER_ONE, WaterOne(z));
	if (soft) Put(z, SLOT_CURRENT_WATER_ONE_SOFT, WaterOneSoft(z));
	if (soft || allSlots)
		for (const MixColumn& m : MIXES) Put(z, m.slot, Fx(z, m.basic));
}

void SunSlots(ZEB* z, bool soft) {
	for (const ReceiverColumn& c : RECEIVERS)
		Put(z, c.slot, soft ? Variant(z, c.oneSoft, c.one, c.basic) : Variant(z, c.one, c.basic, NONE));
	for (const MixColumn& m : MIXES)
		Put(z, m.slot, soft ? Variant(z, m.oneSoft, m.one, m.basic) : Variant(z, m.one, m.basic, NONE));
	Put(z, SLOT_CURRENT_WATER2, z->Effects[soft ? SLOT_CURRENT_WATER_ONE_SOFT : SLOT_CURRENT_WATER_ONE]);
}

void PointSlots(ZEB* z) {
	const bool method2 = z->vertexBufferShadowMode == 2;
	for (const ReceiverColumn& c : RECEIVERS) {
		if (c.fourty == NONE) {
			Put(z, c.slot, nullptr);
			continue;
		}
		Put(z, c.slot, method2 ? Variant(z, c.fourty, c.basic, NONE) : Variant(z, c.fourtySoft, c.fourty, c.basic));
	}
	for (const MixColumn& m : MIXES) Put(z, m.slot, nullptr);
}

void TestSlots(ZEB* z, bool four) {
	Put(z, SLOT_CURRENT_SHADOWMAPPING, Fx(z, four ? FX_SHADOWMAPPING4 : FX_SHADOWMAPPING1));
	Put(z, SLOT_CURRENT_SHADOWMAPPING_MORPH, Fx(z, four ? FX_SHADOWMAPPING4_MORPH : FX_SHADOWMAPPING1_MORPH));
	Put(z, SLOT_CURRENT_SHADOWMAPPING_TREE, Fx(z, four ? FX_SHADOWMAPPING4_TREE : FX_SHADOWMAPPING1_TREE));
}

void Matrices(ZEB* z, CVertexBuffer* e, bool reflection) {
	if (!e) return;
	e->setMatrixViewProj("VIEWPROJ");
	if (reflection) e->setMatrix("REFLEC", z->Renderer->ReflectionMatrix);
}

} // namespace

// [SECTION] The row and the entry

const FrameTechnique DIRECTSHDMAP_TECHNIQUE = {
    "direct shadow maps",
    BASIC_SLOT_CHOICES,
    framemaps::CollectMirrors,
    framemaps::MirrorPasses,
    frame::LightMarks,
    framemaps::Lighting,
    // the records' maps and lit passes are the lighting section's own
    nullptr,
    {0, 1, 2},
    0,
    framemaps::EffectSelection,
    false,
    false,
};

void ZEB::DrawDIRECTSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int, bool,
                           bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject) {
	const FrameArgs args{cameraPosition, lookAt, width, height, reflections, stencilShadows, mirrors, lightsPerObject};
	framemaps::Run(this, DIRECTSHDMAP_TECHNIQUE, args);
}

// [SECTION] Frame start

void framemaps::Run(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	if (!r) return;
	z->frameEntryTarget = r->States.getState("J");
	z->shadowMapDirty = 1;
	for (int& d : z->mainShadowMapDirtyFourty) d = 1;
	// the skeleton's first steps leave the view alone
	z->frameEntryView = r->ViewMatrix;
	z->RunFrame(t, args);
}

void framemaps::EffectSelection(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	const bool soft = IsSoft(t);
	if (args.stencilShadows) {
		// the base passes draw the sun only when every added object keeps out of the sun's shadowed pass
		bool all = Count(z->nAddedObjects) > 0;
		for (int i = 0; i < Count(z->nAddedObjects); i++)
			if (z->AddedObjects[i] && !(z->AddedObjects[i]->Flags & ADDED_NOT_SUN_LIT)) all = false;
		z->baseWithoutSun = all ? 0 : 1;
	}
	Put(z, SLOT_CURRENT_WATER_ONE, WaterOne(z));
	if (soft) Put(z, SLOT_CURRENT_WATER_ONE_SOFT, WaterOneSoft(z));
	for (const MixColumn& m : MIXES)
		Put(z, m.slot, soft ? Variant(z, m.oneSoft, m.one, m.basic) : Variant(z, m.one, m.basic, NONE));
	for (int slot : MAP_MATRIX_EFFECTS) Matrices(z, z->Effects[slot], true);
}

// [SECTION] Mirrors and water variables

void framemaps::CollectMirrors(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	CollectMirrorRecords(z, args, IsSoft(t));
}

void framemaps::MirrorPasses(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	const bool soft = IsSoft(t);
	z->Renderer->SetParams(18, FIRST_PASS);
	PlainPrepass(z, false);
	MirrorStyle style;
	if (soft) {
		style.normaliseAtDraw = false;
		style.compositeDepth = 0;
		style.compositeStage = 1;
	}
	DrawMirrors(z, args, style);
	// the mirrors leave the reflection matrix at the identity
	for (int slot : {SLOT_CURRENT_BUMPWO_D_MIX, SLOT_CURRENT_BUMPWO_D_MIX_MORPH}) Matrices(z, z->Effects[slot], true);
	if (!z->waterOn) return;
	const CVector scale{z->waterScale.x * 0.5f, z->waterScale.y * -0.5f, z->waterScale.z};
	const int basic[] = {FX_WATER_ONE_BASIC, FX_WATER_ONE_SOFT_BASIC}, bump[] = {FX_WATER_ONE_BUMP, FX_WATER_ONE_SOFT_BUMP};
	const int n = soft ? 2 : 1;
	for (const int* family : {basic, bump})
		for (int k = 0; k < n; k++) {
			CVertexBuffer* e = Fx(z, family[k]);
			if (!e) continue;
			e->setVector4("PARAMS3", z->waterParams[2]);
			e->setVector4("PARAMS2", z->waterParams[1]);
			e->setVector4("PARAMS", z->waterParams[0]);
			e->setVector("SCALE", scale);
			e->setMatrixViewProj("VIEWPROJ");
		}
	const int ambient[] = {FX_WATER_ONE_BASIC, FX_WATER_ONE_BUMP, FX_WATER_ONE_SOFT_BASIC, FX_WATER_ONE_SOFT_BUMP};
	for (int k = 0; k < 2 * n; k++)
		if (CVertexBuffer* e = Fx(z, ambient[k])) e->setRGB("Ambient", z->Ambient);
}

// [SECTION] The maps of a record

namespace {

// The four maps combined on the atlas surface in latitude-longitude form, through the tetrahedron's faces.
void Atlas(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(9, z->probeSurface);
	r->SetParams(1, 1);
	r->SetParams(4, 0);
	r->SetParams(6, 0);
	r->SetParams(1, 0);
	const int s = z->probeSurface - SURFACE_CODE;
	const int W = s >= 0 && s < MAX_SECONDARY ? r->WidthSecondary[s] : 0;
	const int H = s >= 0 && s < MAX_SECONDARY ? r->HeightSecondary[s] : 0;
	if (CVertexBuffer* E = z->TetraEffect) {
		E->setVector("MAP", CVector{1.0f, 1.0f, 0.0f});
		E->setVector("MAPBASE", CVector{0.0f, 0.0f, 0.0f});
		E->setVector("DECAL", CVector{(float)-(W / 2), (float)-(H / 2), 0.0f});
		E->setVector("SCALE", CVector{(float)W, (float)H, 0.0f});
		E->setMatrix("PROJ", r->Matrix2D);
		for (int n = 0; n < 4; n++) {
			if (!z->TetraBuffers[n]) continue;
			r->SetTexture(z->shadowMapTexture - n);
			E->setTexture("Tex", r->StageTexture[0]);
			r->SetEffect(E);
			r->SetVertexBuffer(z->TetraBuffers[n]);
			r->DrawVertexBuffer();
		}
	}
	r->SetParams(4, 1);
	r->SetParams(4, 5);
	r->SetEffect(nullptr);
}

// The sun's map into its surface and bound on stage 0, the receivers switched to the one-map variants; 0 maps
// while no caster of kind 2 can be drawn.
int SunMaps(ZEB* z, bool soft, wolight* record, int list, bool* drew) {
	C3DAPIBASE* r = z->Renderer;
	if (z->noKindTwoObjects) return 0;
	TestSlots(z, false);
	CVector direction = z->SunDirection;
	*drew = z->MainSingleShadowMapping(list, z->frameEntryView, record, DAY_LIGHT, direction,
	                                   z->frameEntryTarget) != 0;
	SunSlots(z, soft);
	z->BackToDrawingSurface(z->frameEntryTarget);
	r->LoadViewMatrix(z->frameEntryView);
	r->SetEffectContext(nullptr);
	r->SetTexture(z->shadowMapTexture);
	return 1;
}

// A point light's four maps (and the atlas), bound on stages 0 to 3 (the atlas alone on stage 0), the receivers
// switched to the four-map variants; the soft technique's fall-off when a map drew.
int PointMaps(ZEB* z, bool soft, wolight* record, int list, bool* drew) {
	C3DAPIBASE* r = z->Renderer;
	const int L = record->light;
	TestSlots(z, true);
	z->drawingDynamicLights = 2;
	if (z->probeSurface) {
		z->ShadowAngle[0] = PROBE_VALUE_FOV;
		z->ShadowAngle[1] = PROBE_VALUE_ASPECT;
	}
	for (int n = 0; n < 4; n++) {
		CVector direction = MAP_DIRECTIONS[n];
		direction.Normalise();
		if (z->MainSingleShadowMappingFourty(n, list, z->frameEntryView, record, L, direction, z->frameEntryTarget))
			*drew = true;
	}
	z->ShadowAngle[0] = ANGLE_FOURTY;
	z->ShadowAngle[1] = 1.0f;
	if (z->probeSurface) Atlas(z);
	z->drawingDynamicLights = 0;
	if (soft && *drew) {
		const float f = L >= 0 && L < ZEB_FALLOFFS ? z->Falloffs[L] : 0.042f;
		const CVector v{f, f, f};
		for (int slot : FOURTY_SOFT_FALLOFF)
			if (CVertexBuffer* e = Fx(z, slot)) e->setVector("FALLOFF", v);
		z->SetupShadersFalloff(v);
	}
	z->BackToDrawingSurface(z->frameEntryTarget);
	r->LoadViewMatrix(z->frameEntryView);
	r->SetEffectContext(nullptr);
	if (z->probeSurface) {
		r->SetTexture(C3DAPIBASE::SecondaryTextureFromSurface(z->probeSurface));
	} else {
		const int t = z->shadowMapTexture;
		r->SetTexture(t);
		r->SetTexture2(t - 1);
		r->SetTexture3(t - 2);
		r->SetTexture4(t - 3);
	}
	PointSlots(z);
	TestSlots(z, false);
	return 4;
}

// [SECTION] The lit pass of a record

CVertexBuffer* Own(const CObject3D* o, int material, CVertexBuffer* otherwise) {
	CVertexBuffer* e = static_cast<CVertexBuffer*>(o->SceneEffects[material]);
	return e ? e : otherwise;
}

const int SLOT_HOOKS[3] = {HOOK_LIGHT1, HOOK_LIGHT2, HOOK_LIGHT3};

// A material receiver lit by light L through its slots first..2 not yet lit.
void LitSlots(ZEB* z, int i, int L, int first) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	CVertexBuffer* e = Own(o, MATERIAL_SHADOWED_LIT, z->Effects[SLOT_CURRENT_BUMPWO]);
	if (!e) return;
	e->setMatrix("WORLD", o->M);
	ObjectParameters(z, e, o);
	r->SetEffect(e);
	for (int s = first; s < 3; s++) {
		if (L < 0 || o->lightSlots[s] != L || o->lightDone[s]) continue;
		o->lightDone[s] = 1;
		r->SetEffectContext(&z->Hooks[SLOT_HOOKS[s]]);
		if (z->SetLightVariables(e, L)) DrawBuffer(r, z->WorldVB[i]);
	}
}

void MaterialReceiver(ZEB* z, int i, int L) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	if (o->Status == KIND_SUN_LIT) {
		UsualCulling(z);
		// water is drawn after the added objects
		if (o->nPlanes > 0 && z->waterOn) return;
		if (L == DAY_LIGHT && o->lightSlots[0] == DAY_LIGHT && !o->lightDone[0]) {
			o->lightDone[0] = 1;
			CVertexBuffer* e = Own(o, MATERIAL_ONE_MAP, z->Effects[SLOT_CURRENT_BUMPWO_D]);
			if (e) {
				e->setMatrix("WORLD", o->M);
				ObjectParameters(z, e, o);
				r->SetEffect(e);
				r->SetEffectContext(&z->Hooks[HOOK_LIGHT1]);
				e->setVector("LightDir", -z->SunDirection);
				e->setRGB("Color", z->SunColor);
				DrawBuffer(r, z->WorldVB[i]);
			}
		} else {
			LitSlots(z, i, L, 1);
		}
	} else if (o->Status <= 1) {
		r->LoadWorldMatrix(o->M);
		UsualCulling(z);
		LitSlots(z, i, L, 0);
	} else {
		return;
	}
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
}

// A receiver drawn without material effects: its ambient darkened where the record's maps find it shadowed,
// drawn from its flat copy.
void AmbientShadow(ZEB* z, int i, int maps) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	CVertexBuffer* vb = z->WorldFlatVB[i];
	if (!vb) {
		static bool reported = false;
		if (!reported && LOGING) EngineLog("SCENE: a world object without its flat copy gets no ambient shadow");
		reported = true;
		return;
	}
	const bool morph = o->nKeys > 0;
	const int slot = maps == 1 ? (morph ? FX_AMBIENT_MORPH_ONE : FX_AMBIENT_ONE)
	                           : (morph ? FX_AMBIENT_MORPH_FOURTY : FX_AMBIENT_FOURTY);
	CVertexBuffer* e = Fx(z, slot);
	if (!e) return;
	if (morph) e->setFloat("Interpolant", o->KeyT);
	Matrices(z, e, true);
	r->SetEffectContext(nullptr);
	r->SetEffect(e);
	e->setMatrix("WORLD", o->M);
	ObjectParameters(z, e, o);
	e->setRGB("Ambient", z->ShadowColor);
	r->SetParams(11, 2);
	DrawBuffer(r, vb);
	r->SetParams(11, 0);
	r->SetEffect(nullptr);
}

void WaterReceivers(ZEB* z, wolight* record, bool soft) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(11, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(9, 20);
	r->SetParams(18, ALL_PASSES);
	for (int* v = record->objects.GetFirst(); v; v = record->objects.GetNext()) {
		CObject3D* o = World(z, *v);
		if (!o) continue;
		if (!soft) o->SeenMark = 1;
		if (z->worldObjectUsesEffects[*v] != 1 || !o->visible || o->Status != KIND_SUN_LIT || o->nPlanes <= 0 ||
		    !z->waterOn || z->InverseCulling)
			continue;
		o->lightDone[0] = 1;
		UsualCulling(z);
		r->LoadWorldMatrix(o->M);
		const int t = r->StageTexture[0];
		r->SetTexture(z->waterTexture);
		r->SetTexture2(t);
		CVertexBuffer* e = z->Effects[SLOT_CURRENT_WATER2];
		if (e) {
			r->SetEffect(e);
			e->setMatrix("WORLD", o->M);
			ObjectParameters(z, e, o);
			e->setRGB("Color", z->SunColor);
			DrawBuffer(r, z->WorldVB[*v]);
		}
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
		r->StageTexture[0] = t;
	}
}

void LitPass(ZEB* z, const FrameArgs& args, wolight* record, int list, int maps, bool soft) {
	C3DAPIBASE* r = z->Renderer;
	const int L = record->light;
	for (int* v = record->objects.GetFirst(); v; v = record->objects.GetNext()) {
		CObject3D* o = World(z, *v);
		if (!o) continue;
		o->SeenMark = 1;
		r->LoadWorldMatrix(o->M);
		r->SetParams(18, ALL_PASSES);
		if (z->worldObjectUsesEffects[*v] == 1) {
			if (o->visible) MaterialReceiver(z, *v, L);
		} else if (o->visible && list == 0 && !o->sunLit) {
			AmbientShadow(z, *v, maps);
		}
	}
	z->ClonesDrawingSelfShadows(L, false, z);
	r->SetParams(11, 0);
	LitSkinnedAndSecondary(z, L);
	r->SetParams(11, 0);
	UsualCulling(z);
	LitAddedObjects(z, args, L);
	WaterReceivers(z, record, soft);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(21, 265);
	r->SetParams(11, 0);
	z->stencilCleared = 0;
	FrameStartSlots(z, soft, false);
}

// [SECTION] The section

// Steps of one light record: its depth scale, its maps, its receivers' matrices and, when a map drew, its lit
// pass with the light marked lit with shadows.
void Record(ZEB* z, const FrameArgs& args, wolight* record, int list, bool soft) {
	C3DAPIBASE* r = z->Renderer;
	const int L = record->light;
	frame::MapRecordStart(z, L);
	bool drew = false;
	const int maps = L == DAY_LIGHT ? SunMaps(z, soft, record, list, &drew) : PointMaps(z, soft, record, list, &drew);
	for (int slot : RECORD_MATRIX_EFFECTS) Matrices(z, z->Effects[slot], true);
	Matrices(z, z->Effects[SLOT_CURRENT_BUMP_ENVMAP], false);
	Matrices(z, z->Effects[SLOT_CURRENT_BUMP_ENVMAP_MORPH], false);
	if (!drew) return;

	z->SetupSecondarySceneSizeValue(L);
	r->SetParams(9, 20);
	r->SetParams(21, 265);
	z->scriptLight[0] = L;
	z->scriptLight[1] = 1;
	z->scriptLight[2] = 0;
	z->scriptLight[3] = L == DAY_LIGHT ? 0 : 1;
	if (Fonction* f = L == DAY_LIGHT ? z->sceneScript : z->lightScript) f->intExecute(nullptr, nullptr);
	const int flag = L == DAY_LIGHT ? 0 : L + 1;
	if (flag >= 0 && flag < (int)(sizeof z->lightFlags / sizeof z->lightFlags[0])) z->lightFlags[flag] = 1;
	r->SetParams(11, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(9, 20);
	LitPass(z, args, record, list, maps, soft);
}

} // namespace

void framemaps::Lighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	const bool soft = IsSoft(t);
	const int pass = z->lightPass, slots = z->useLightSlots;
	if (!z->InverseCulling && !z->sunLightOn && !z->pointLightsOn) return;
	const bool section = args.stencilShadows && !z->InverseCulling;
	if (section) {
		z->perObjectLights = r->NbLights > 0 && args.lightsPerObject > 1 ? 1 : 0;
		// no stencil clear is issued: nothing here reads the stencil
		z->stencilCleared = 1;
		LightGroups(z, false, false);
		const CVector saved = VECTOR_MULTI;
		for (int k : t.lightListOrder) {
			if (k < 0 || k > 2) continue;
			wolightList& list = z->lightLists[k];
			for (list.cursor = list.head; list.cursor; list.cursor = list.cursor->next)
				Record(z, args, list.cursor, k, soft);
			VECTOR_MULTI = saved;
			z->MultiShaders();
			FreeLightNodes(&list);
		}
		ReleaseLightLists(z);
		r->SetParams(9, 20);
	}
	FrameStartSlots(z, soft, true);
	z->BackToDrawingSurface(z->frameEntryTarget);
	r->LoadViewMatrix(z->frameEntryView);
	UnshadowedLit(z, args, t.unshadowedOffset, true);
	r->SetParams(11, 0);
	UsualCulling(z);
	FinalAdded(z);
	Closing(z);
	z->lightPass = pass;
	z->useLightSlots = slots;
}
