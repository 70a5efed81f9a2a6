// The skeleton every frame technique draws its frame along: frame flags and effect contexts, the technique's
// effect variants in the active slots, the frame matrices, the frame set-up, the flat added objects, the
// added-object order, the water variables and the base passes of the world objects; then the base pass of
// everything else (ZEB_basepass.cpp) and the technique's own sections.
// Globals: TAG_SMOOTH_DECALNT, TAG_SMOOTH_WORLDOBJECT (written). Main thread only.
//
// Index of this file:
// [SECTION] The technique rows
// [SECTION] Frame start
// [SECTION] Base passes of the world objects
// [SECTION] The skeleton
#include <cstring>

#include "render/EffectParameter.h"
#include "scene/FrameLocal.h"

int TAG_SMOOTH_WORLDOBJECT = -1;

// [SECTION] The technique rows

const FrameTechnique STENCIL_TECHNIQUE = {
    "stencil",
    BASIC_SLOT_CHOICES,
    frame::CollectMirrors,
    frame::MirrorPasses,
    frame::LightMarks,
    frame::Lighting,
    frame::StencilVolumes,
    {2, 1, 0},
    4,
};

namespace {

using namespace frame;

// The effects that get the frame's view-projection and reflection matrices, in the order they get them.
constexpr int FRAME_MATRIX_EFFECTS[] = {
    FX_AMBIENT,
    FX_AMBIENT_MORPH,
    SLOT_CURRENT_BUMP_ENVMAP,
    SLOT_CURRENT_BUMP_ENVMAP_MORPH,
    FX_BUMP_ENVMAP_AMB,
    FX_BUMP_ENVMAP_MORPH_AMB,
    FX_BUMPWO_D_AMB,
    FX_BUMPWO_D_AMB_MORPH,
    SLOT_CURRENT_BUMPWO,
    SLOT_CURRENT_BUMPWO_MORPH,
    SLOT_CURRENT_BUMPWO_ADDED,
    SLOT_CURRENT_BUMPWO_D,
    SLOT_CURRENT_BUMPWO_ADDED_MORPH,
    SLOT_CURRENT_BUMPWO_D_MORPH,
};

constexpr int WATER_EFFECTS[] = {FX_WATER_AMB_BASIC, FX_WATER_BASIC, FX_WATER_AMB_BUMP, FX_WATER_BUMP};

// [SECTION] Frame start

void EffectContexts(ZEB* z) {
	struct Context {
		int hook;
		bool (*function)(CVertexBuffer*, int, int, int);
	};
	static constexpr Context CONTEXTS[] = {
	    {HOOK_EXTRA_LIGHT, smoothing_set00}, {HOOK_TEXTURE, smoothing_settex}, {HOOK_LIGHT1, smoothing_set1},
	    {HOOK_LIGHT2, smoothing_set2},       {HOOK_LIGHT3, smoothing_set4},    {HOOK_AMBIENT, smoothing_set_ambient},
	};
	for (const Context& c : CONTEXTS) {
		z->Hooks[c.hook].reset();
		z->Hooks[c.hook].setContextFunction(c.function);
	}
}

void SelectEffects(ZEB* z, const FrameTechnique& t) {
	for (const FrameSlotChoice& c : t.slots) z->Effects[c.slot] = z->Effects[z->waterBump ? c.bumpEffect : c.effect];
	if (z->SecondaryFlag) return;
	z->SecondaryScenes.CacheIndex = -1;
	for (SecondaryScene** v = z->SecondaryScenes.GetFirst(); v; v = z->SecondaryScenes.GetNext()) {
		ZEB* S = *v ? (*v)->scene : nullptr;
		if (!S || S == z) continue;
		for (const FrameSlotChoice& c : t.slots) S->Effects[c.slot] = z->Effects[c.slot];
	}
}

void WaterVariables(ZEB* z) {
	const CVector scale{z->waterScale.x * 0.5f, z->waterScale.y * -0.5f, z->waterScale.z};
	for (int slot : WATER_EFFECTS) {
		CVertexBuffer* e = z->Effects[slot];
		if (!e) continue;
		e->setVector4("PARAMS3", z->waterParams[2]);
		e->setVector4("PARAMS2", z->waterParams[1]);
		e->setVector4("PARAMS", z->waterParams[0]);
		e->setVector("SCALE", scale);
		e->setMatrixViewProj("VIEWPROJ");
	}
}

// [SECTION] Base passes of the world objects

bool PlainObject(ZEB* z, int i) {
	CObject3D* o = z->WorldObjects[i];
	return o && o->visible && !z->worldObjectUsesEffects[i] && !z->Trees[i];
}

bool MaterialObject(ZEB* z, int i) {
	CObject3D* o = z->WorldObjects[i];
	return o && o->visible && z->worldObjectUsesEffects[i] == 1 && !z->Trees[i];
}

// Kinds other than 0 and 55 get their first pass here; kind 0 waits for the second plain pass.
void PlainFirstPass(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		if (!PlainObject(z, i)) continue;
		CObject3D* o = z->WorldObjects[i];
		r->LoadWorldMatrix(o->M);
		if (o->Status == 0 || o->Status == KIND_NEVER_PLAIN) continue;
		r->SetParams(4, z->InverseCulling ? 5 : 4);
		r->SetParams(18, FIRST_PASS);
		r->SetParams(10, 0);
		r->SetParams(1, 1);
		r->SetEffect(nullptr);
		DrawBuffer(r, z->WorldVB[i]);
	}
}

void PlainSecondPass(ZEB* z, bool stencilShadows) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(18, stencilShadows ? LATER_PASSES : ALL_PASSES);
	r->SetParams(10, 0);
	r->SetParams(1, 1);
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		if (!PlainObject(z, i)) continue;
		CObject3D* o = z->WorldObjects[i];
		r->LoadWorldMatrix(o->M);
		if (o->Status == KIND_NEVER_PLAIN) continue;
		const bool clockwise = o->Status == 0;
		if (z->InverseCulling) {
			if (o->Status == KIND_SUN_LIT && o->nPlanes > 0) continue;
			r->SetParams(4, clockwise ? 4 : 5);
		} else {
			r->SetParams(4, clockwise ? 5 : 4);
		}
		r->SetEffect(nullptr);
		DrawBuffer(r, z->WorldVB[i]);
	}
}

void DrawWithEffect(ZEB* z, int i) {
	C3DAPIBASE* r = z->Renderer;
	DrawBuffer(r, z->WorldVB[i]);
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
}

// The ambient term of one material object, with the colour of its zone.
void AmbientTerm(ZEB* z, int i, const CRGBA& colour) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	CVertexBuffer* own = static_cast<CVertexBuffer*>(o->SceneEffects[MATERIAL_AMBIENT]);
	CVertexBuffer* e = own ? own : z->Effects[FX_AMBIENT];
	if (!e) return;
	r->SetEffect(e);
	r->SetEffectContext(&z->Hooks[HOOK_AMBIENT]);
	UsualCulling(z);
	e->setMatrix("WORLD", o->M);
	ObjectParameters(z, e, o);
	e->setRGB("Ambient", colour);
	DrawWithEffect(z, i);
}

// The ambient term with the sun's direct light, for an exterior zone when the lighting section leaves the sun out.
void SunTerm(ZEB* z, int i) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->WorldObjects[i];
	CVertexBuffer* own = static_cast<CVertexBuffer*>(o->SceneEffects[MATERIAL_DAY_SHADOW]);
	CVertexBuffer* e = own ? own : z->Effects[FX_BUMPWO_D_AMB];
	if (!e) return;
	r->SetEffect(e);
	r->SetEffectContext(&z->Hooks[HOOK_EXTRA_LIGHT]);
	e->setMatrix("WORLD", o->M);
	ObjectParameters(z, e, o);
	e->setVector("LightDir", -z->SunDirection);
	e->setRGB("Color", z->SunColor);
	e->setRGB("Ambient", z->Ambient);
	DrawWithEffect(z, i);
}

// The two loops over the material objects: the first pass of each effect, or (alphaTested) the later ones.
void MaterialPass(ZEB* z, bool alphaTested) {
	C3DAPIBASE* r = z->Renderer;
	const int n = Count(z->nWorldObjects);
	for (int i = 0; i < n; i++) {
		if (!MaterialObject(z, i) || z->WorldObjects[i]->Status > 1) continue;
		r->LoadWorldMatrix(z->WorldObjects[i]->M);
		if (!alphaTested) r->SetParams(1, 1);
		AmbientTerm(z, i, z->ShadowColor);
	}
	for (int i = 0; i < n; i++) {
		if (!MaterialObject(z, i)) continue;
		CObject3D* o = z->WorldObjects[i];
		if (o->Status != KIND_SUN_LIT) continue;
		// water surfaces are drawn by the water passes
		if (alphaTested && o->nPlanes > 0 && z->waterOn) continue;
		r->LoadWorldMatrix(o->M);
		TAG_SMOOTH_WORLDOBJECT = i;
		UsualCulling(z);
		if (!alphaTested) r->SetParams(1, 1);
		if (z->baseWithoutSun || o->nPlanes > 0)
			AmbientTerm(z, i, z->Ambient);
		else
			SunTerm(z, i);
	}
}

void WorldBasePasses(ZEB* z, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(10, 0);
	r->SetParams(1, 1);
	r->SetParams(1, 259);
	UsualTarget(z);
	r->SetParams(11, 0);
	PlainFirstPass(z);
	r->SetParams(18, FIRST_PASS);
	MaterialPass(z, false);
	PlainSecondPass(z, args.stencilShadows);
	r->SetParams(1, 1);
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(18, LATER_PASSES);
	MaterialPass(z, true);
	r->SetParams(6, 0);
	r->SetParams(21, 265);
}

} // namespace

void frame::FrameMatrices(ZEB* z) {
	for (int slot : FRAME_MATRIX_EFFECTS) {
		CVertexBuffer* e = z->Effects[slot];
		if (!e) continue;
		e->setMatrixViewProj("VIEWPROJ");
		e->setMatrix("REFLEC", z->Renderer->ReflectionMatrix);
	}
}

static_assert(sizeof FRAME_MATRIX_EFFECTS / sizeof FRAME_MATRIX_EFFECTS[0] <= frame::KeptFrameMatrices::MOST);

void frame::KeptFrameMatrices::Keep(ZEB* z) {
	n = 0;
	for (int slot : FRAME_MATRIX_EFFECTS) {
		CVertexBuffer* e = z->Effects[slot];
		if (!e) continue;
		Kept& k = kept[n++];
		k.effect = e;
		const CEffectParameter* viewProj = e->FindParameter("VIEWPROJ");
		const CEffectParameter* reflection = e->FindParameter("REFLEC");
		k.viewProj = viewProj != nullptr;
		k.reflection = reflection != nullptr;
		if (viewProj) std::memcpy(k.viewProjValue.m, viewProj->Matrix, sizeof k.viewProjValue.m);
		if (reflection) std::memcpy(k.reflectionValue.m, reflection->Matrix, sizeof k.reflectionValue.m);
	}
}

void frame::KeptFrameMatrices::PutBack() const {
	for (int i = 0; i < n; i++) {
		const Kept& k = kept[i];
		if (k.viewProj) k.effect->setMatrix("VIEWPROJ", k.viewProjValue);
		if (k.reflection) k.effect->setMatrix("REFLEC", k.reflectionValue);
	}
}

void ZEB::SaveFrameTextures() {
	if (!Renderer) return;
	savedTextures.textures = Renderer->TextureContainer;
	savedTextures.lightmaps = Renderer->LightmapContainer;
	savedTextures.lightmapList = Renderer->LightmapList;
}

// [SECTION] The skeleton

void ZEB::RunFrame(const FrameTechnique& t, const FrameArgs& args) {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	baseWithoutSun = 1;
	if (!args.stencilShadows) baseWithoutSun = sunLightOn ? 0 : 1;
	currentObject = -1;
	EffectContexts(this);
	r->SetParams(21, 265);
	r->SetParams(11, 0);
	r->SetParams(9, 20);
	SelectEffects(this, t);
	FrameMatrices(this);
	frameRow = &t;
	if (t.effectSelection) t.effectSelection(this, t, args);

	SetupBaseEffects();
	for (int i = 0; i < Count(nWorldObjects); i++)
		if (WorldObjects[i]) WorldObjects[i]->SeenMark = 1;
	SetFrame();

	for (int i = 0; i < r->NbLights && i < MAX_LIGHTS; i++) r->DisableLight(i);
	r->SetAmbient(Ambient.r, Ambient.g, Ambient.b);
	r->SetParams(1, 259);
	UsualTarget(this);
	// a flat object's draw may add or remove added objects: the count is read again each time
	for (int i = 0; i < Count(nAddedObjects); i++)
		if (AddedObjects[i] && AddedObjects[i]->flat) DrawAddedFlat(i, false, this);
	if (t.mirrorCollect) t.mirrorCollect(this, t, args);

	TAG_SMOOTH_DECALNT = textureTranslate;
	r->SetTextureTranslate(textureTranslate);
	for (int i = 0; i < Count(nWorldObjects); i++)
		if (WorldObjects[i]) WorldObjects[i]->SeenMark = 0;
	BuildAddedSort();
	r->SetParams(6, 0);
	r->SetParams(11, 0);
	r->SetFixedContextParameters(0, nullptr);
	if (t.mirrorPasses) t.mirrorPasses(this, t, args);
	// the mirror passes leave the reflection matrix at the identity
	FrameMatrices(this);
	if (waterOn) WaterVariables(this);

	WorldBasePasses(this, args);
	if (t.lightMarks) t.lightMarks(this, t, args);
	BasePassDynamic(args);
	if (t.lighting) t.lighting(this, t, args);
	frameRow = nullptr;
}

// The added objects' order of the base pass.
void ZEB::BuildAddedSort() {
	const int n = Count(nAddedObjects);
	int k = 0;
	for (int i = 0; i < n; i++)
		if (AddedObjects[i] && AddedObjects[i]->drawOrder == -1) addedSort[k++] = sort_value{0.0f, (int16_t)i};
	const int first = k;
	for (int i = 0; i < n; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o || o->drawOrder != 0) continue;
		addedSort[k++] = sort_value{16.0f + (float)(o->SharedMesh >= 0 ? o->SharedMesh : i), (int16_t)i};
	}
	const int last = k - 1;
	for (int i = 0; i < n; i++)
		if (AddedObjects[i] && AddedObjects[i]->drawOrder == 1) addedSort[k++] = sort_value{0.0f, (int16_t)i};
	addedSortCount = k;
	QuickSort(addedSort, first, last);
}
