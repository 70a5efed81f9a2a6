// The per-frame variables of the scene's effects: camera, mirror, shadow scale, ambient colour, the
// current dynamic light, the shadow-map matrices, the soft-shadow fall-off and the shadow-map size,
// written into the material effects the scene flags and into the objects' own effect references.
// Globals: reads VECTOR_MULTI. Main thread only: the setters write effect parameters through the
// render interface (Renderer); without one only the variables that need none are written.
#include <cstring>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"

namespace {

// The objects keep their effect references untyped (the mesh folder knows no vertex buffers).
CVertexBuffer* Ref(const CObject3D* o, int k) {
	return static_cast<CVertexBuffer*>(o->SceneEffects[k]);
}

// The shadow-pass effects of an object: the caster's and the receiver's.
CVertexBuffer* Caster(const CObject3D* o) {
	return static_cast<CVertexBuffer*>(o->SceneShadowPtr[0]);
}
CVertexBuffer* Receiver(const CObject3D* o) {
	return static_cast<CVertexBuffer*>(o->SceneShadowPtr[1]);
}

constexpr int CONTEXT_STAMP = -1234567;
constexpr int NOT_AN_EFFECT_OF_THE_FRAME = 77; // a soft variant that takes no part in the frame list

template <class F> void ForSecondaryScenes(ZEB& scene, F f) {
	if (scene.SecondaryFlag) return;
	for (CElement<SecondaryScene*>* e = scene.SecondaryScenes.First; e; e = e->next)
		if (e->value && e->value->scene) f(*e->value->scene);
}

// Every object whose references take part: the added objects, then the material objects.
template <class F> void ForReferringObjects(ZEB& scene, F f) {
	for (int i = 0; i < scene.nAddedObjects && i < MAX_WORLD_OBJECTS; i++)
		if (CObject3D* o = scene.AddedObjects[i]) f(o);
	for (CObject3D* o : scene.MaterialObjects)
		if (o) f(o);
}

void MarkReferences(ZEB& scene) {
	ForReferringObjects(scene, [](CObject3D* o) {
		for (int k = 0; k < 9; k++)
			if (CVertexBuffer* e = Ref(o, k)) e->ReceivesSceneVariables = 1;
	});
}

} // namespace

const char* ZEB::CheckIfVariableNameShadersAreOk() {
	for (CVertexBuffer* e : SceneEffects)
		if (e) e->ReceivesSceneVariables = 0;
	MarkReferences(*this);
	for (int i = 0; i < MAX_SCENE_EFFECTS; i++) {
		CVertexBuffer* e = SceneEffects[i];
		if (!e || !e->ReceivesSceneVariables) continue;
		if (VertexProgramDefinedVar(e, "AMBIENT") && !VertexProgramDefinedVar(e, "Ambient")) return SceneEffectNames[i];
		if (VertexProgramDefinedVar(e, "COLOR") && !VertexProgramDefinedVar(e, "Color")) return SceneEffectNames[i];
	}
	return nullptr;
}

void ZEB::SetupBaseEffectsSingle() {
	for (CVertexBuffer* e : SceneEffects)
		if (e) e->ReceivesSceneVariables = e->EffectId >= 0 && e->EffectId != NOT_AN_EFFECT_OF_THE_FRAME;
	MarkReferences(*this);
	for (CVertexBuffer* e : SceneEffects) {
		if (!e || !e->ReceivesSceneVariables) continue;
		e->setMatrixViewProj("VIEWPROJ");
		if (Renderer) e->setMatrix("REFLEC", Renderer->ReflectionMatrix);
		if (ShadowMode > 1) e->setVector("MULTI", VECTOR_MULTI);
	}
	for (CVertexBuffer* e : SceneEffects)
		if (e) e->ContextStamp = CONTEXT_STAMP;
	// the ambient colour goes to every effect an object names, flagged or not
	auto ambient = [&](CVertexBuffer* e) {
		if (e) e->setRGB("Ambient", Ambient);
	};
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o) continue;
		ambient(Ref(o, 0));
		if (o->Status == 2) ambient(Ref(o, 4));
	}
	ForReferringObjects(*this, [&](CObject3D* o) {
		ambient(Ref(o, 0));
		if ((o->Flags & 3) == 2) {
			ambient(Ref(o, 4));
			ambient(Ref(o, 5));
		}
	});
}

void ZEB::SetupBaseEffects() {
	SetupBaseEffectsSingle();
	ForSecondaryScenes(*this, [](ZEB& s) { s.SetupBaseEffectsSingle(); });
}

void ZEB::SetupDynamicLightEffectsSingle(int a) {
	// a light the render interface does not hold is refused rather than read past its table
	if (!Renderer || a < 0 || a >= MAX_LIGHTS) return;
	const CLightRecord& light = Renderer->Lights[a];
	const float r = light.range;
	// an attenuation or range of 0 would send an infinity: 0 stands for no attenuation and no fall-off
	const float inverse = light.attenuation > 0.0f ? 1.0f / light.attenuation : 0.0f;
	const float falloff = r > 0.0f ? 3.3333333f / r : 0.0f;
	for (CVertexBuffer* e : SceneEffects) {
		if (!e || !e->ReceivesSceneVariables) continue;
		e->setMatrixViewProj("VIEWPROJ");
		e->setMatrix("REFLEC", Renderer->ReflectionMatrix);
		e->setVector("MULTI", VECTOR_MULTI);
		e->setVector("Light", light.position);
		e->setRGB("Color", light.color[0], light.color[1], light.color[2]);
		e->setVector("Attenuation", CVector{inverse, inverse, inverse});
		e->setVector("Range", CVector{r, 0.7f * r, falloff});
	}
}

void ZEB::SetupDynamicLightEffects(int a) {
	SetupDynamicLightEffectsSingle(a);
	ForSecondaryScenes(*this, [a](ZEB& s) { s.SetupDynamicLightEffectsSingle(a); });
}

void ZEB::SetupSecondarySceneSizeValueSingle(int a) {
	if (!SizeVariableName[0]) return;
	const int n = a >= 0 ? ShadowMapSizeMulti : ShadowMapSizeSingle;
	if (n <= 0) return;
	const CVector size{float(n), 1.0f / float(n), 0.0f};
	for (CVertexBuffer* e : SceneEffects)
		if (e && e->ReceivesSceneVariables) e->setVector(SizeVariableName, size);
}

void ZEB::SetupSecondarySceneSizeValue(int a) {
	if (!SizeVariableName[0]) return;
	SetupSecondarySceneSizeValueSingle(a);
	ForSecondaryScenes(*this, [a](ZEB& s) { s.SetupSecondarySceneSizeValueSingle(a); });
}

void ZEB::SetupShadersRefsSingle(const char* name, const CVector& lightPos) {
	for (CVertexBuffer* e : SceneEffects) {
		if (!e || !e->ReceivesSceneVariables) continue;
		e->setMatrixViewProj(name);
		e->setVector("LIGHTPOS", lightPos);
		e->setVector("MULTI", VECTOR_MULTI);
	}
}

void ZEB::SetupShadersFalloffSingle(const CVector& falloff) {
	for (CVertexBuffer* e : SceneEffects)
		if (e && e->ReceivesSceneVariables) e->setVector("FALLOFF", falloff);
}

void ZEB::SetupShadersFalloff(const CVector& falloff) {
	SetupShadersFalloffSingle(falloff);
	ForSecondaryScenes(*this, [&falloff](ZEB& s) { s.SetupShadersFalloffSingle(falloff); });
}

void ZEB::SetupVBZsSingle(int type, const CVector& lightPos) {
	static const char* const FOUR_MAPS[] = {"REF1", "REF2", "REF3", "REF4"};
	const char* matrix = type < 0 || type == 666 ? "REF" : (type <= 3 ? FOUR_MAPS[type] : nullptr);
	auto shadow_effects = [&](CObject3D* o, bool added) {
		if (CVertexBuffer* c = Caster(o)) {
			if (added) {
				c->setVector("MULTI", VECTOR_MULTI);
				c->setMatrixViewProj("VIEWPROJ");
				c->setVector("LIGHTPOS", lightPos);
			} else {
				c->setMatrixViewProj("VIEWPROJ");
				c->setVector("LIGHTPOS", lightPos);
				c->setVector("MULTI", VECTOR_MULTI);
			}
		}
		if (CVertexBuffer* r = Receiver(o)) {
			r->setVector("MULTI", VECTOR_MULTI);
			r->setVector("LIGHTPOS", lightPos);
			if (matrix) r->setMatrixViewProj(matrix);
		}
	};
	for (CObject3D* o : MaterialObjects)
		if (o) shadow_effects(o, false);
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (CObject3D* o = WorldObjects[i]) shadow_effects(o, false);
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++)
		if (CObject3D* o = AddedObjects[i]) shadow_effects(o, true);
}
