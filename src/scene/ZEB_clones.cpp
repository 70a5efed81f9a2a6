// Clone drawing: every clone's placement, its visibility by mode, its scripts and its drawing through the
// added-object passes, in the normal frame, in the per-light passes of the shadow-map techniques and for one
// dynamic light. The later passes walk the clones the frame pass found in view and build no matrix.
// Skinned and morphing clones (kinds 0, 1 and 3) are drawn through the tree and key-morph passes.
// Globals: SC_VR_SCALINGFACTOR, SMALLF2 (read). Main thread only, inside the drawing of a frame.
#include <cstdint>
#include <vector>

#include "ZEBAddedLocal.h"
#include "ZEBClonesLocal.h"
#include "base/Tolerances.h"
#include "mesh/PhysicObject.h"
#include "render/BuiltinEffects.h"
#include "script/Program.h"

using namespace added;
using namespace clones;

namespace {

constexpr int MATERIAL_SCRIPT_ONLY = -666; // the draw script runs, then the clone is drawn normally

// How one visibility mode decides: its view test, or the distance gate followed by the plain view test.
enum class Test : uint8_t {
	Off,    // never in view, no matrix
	NoFar,  // the view test without the far limit; the matrix first
	Scaled, // the view test with the far limit times the mode; the matrix first
	Gate,   // the distance gate, then the matrix and the view test
};
struct Rule {
	Test test;
	bool depthOff; // the clone is drawn without the depth test
	bool beyond;   // the gate keeps the clones farther than the limit (else the nearer ones)
	bool drawable; // a gated clone may be in view (else it only gets its wide view flag)
};

Rule RuleOf(int mode) {
	static const struct {
		int from, to;
		Rule rule;
	} TABLE[] = {
	    {1, 1, {Test::NoFar, false, false, true}},     {666, 666, {Test::NoFar, true, false, true}},
	    {2, 10, {Test::Scaled, false, false, true}},   {-1, -1, {Test::Off, false, false, false}},
	    {-666, -666, {Test::Gate, false, true, true}},
	};
	for (const auto& row : TABLE)
		if (mode >= row.from && mode <= row.to) return row.rule;
	// the other modes go through the nearer gate; the positive ones among them are never drawn
	return Rule{Test::Gate, false, false, mode <= 0};
}

// The scene's placement inside the main scene after a clone's own transform.
void Place(const ZEB* z, CMatrix* m) {
	m->RotationDegre(z->CloneRotation);
	m->Translation(z->CloneOffset);
	*m = *m * z->CloneMatrix;
}

CMatrix Placed(const ZEB* z, const ZEBClone& c) {
	CMatrix m;
	m.Scaling(c.scale);
	m.RotationDegre(c.rotation);
	m.Translation(c.position);
	Place(z, &m);
	return m;
}

// A body places the clone by its rotation and position, without the clone's scale.
CMatrix BodyPlaced(const ZEB* z, const ZEBClone& c) {
	CMatrix m = c.body->ActualMatrix();
	Place(z, &m);
	return m;
}

void Culling(ZEB* z) {
	z->Renderer->SetParams(4, z->InverseCulling == 0 ? 5 : 4);
}

// A clone's material effect (0..63): the draw script, then the object's buffer with that effect. Other values
// are not material effects; false then, and the clone is drawn normally.
bool DrawMaterial(ZEB* z, const ZEBClone& c) {
	if (c.scriptSelector < 0 || c.scriptSelector >= MAX_SCENE_EFFECTS) return false;
	Run(Script(c, SCRIPT_DRAW));
	CVertexBuffer* e = z->SceneEffects[c.scriptSelector];
	CVertexBuffer* vb = Buffer(z, c.source);
	C3DAPIBASE* r = z->Renderer;
	// a slot without an effect has nothing to draw with
	if (!e || !vb) return true;
	r->SetEffect(e);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	return true;
}

// The added-object clone of the frame pass, in view, its script run and its container looked up.
void DrawAddedClone(ZEB* z, ZEB* main, ZEBClone& c, const CVector& V, int rememberedPass) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->AddedObjects[c.source];
	Culling(z);
	CVector Q = V;
	Q.y -= 0.5f;
	const bool dayLit = (o->Flags & 3) == 2;
	CObject3D* home = c.home >= 0 && c.home < main->nWorldObjects && c.home < MAX_WORLD_OBJECTS
	                      ? main->WorldObjects[c.home]
	                      : nullptr;
	bool outdoor = false, day = false;
	int L = -1;
	if (home && home->Status > 1) {
		outdoor = day = true;
	} else if (home) {
		L = home->lightSlots[0] == DAY_LIGHT ? home->lightSlots[1] : home->lightSlots[0];
		day = L == DAY_LIGHT;
	} else if (dayLit) {
		outdoor = main->ExteriorLighted(Q);
		day = true;
	} else {
		L = GetCloserLight(r, Q);
	}
	if (day) L = dayLit && z->SetDayLightRecord(V, 0.1f, 50.0f, main) ? r->NbLights : DAY_LIGHT;

	if (DrawMaterial(z, c)) return;

	OwnDrawing(z, false);
	if (outdoor && dayLit) {
		bool draw = true;
		if (z->ShadowMode >= 2 && !o->lateLit) {
			if (main->addedDayLit && (rememberedPass != 0 || z->skipDayLitClones))
				draw = false;
			else
				main->lightPass = 0;
		} else if (!main->addedDayLit) {
			c.passByte = 1;
		}
		if (draw) {
			z->envmapPass = 0;
			z->DrawAddedExt(c.source, L, V, c.matrix, r->ReflectionMatrix, -1, -1, 0, nullptr, main);
		}
		z->envmapPass = 0;
	} else {
		z->DrawAdded(c.source, V, c.matrix, r->ReflectionMatrix, -1, -1, 0, 0, nullptr, main);
	}
	OwnDrawing(z, true);
}

// The unshadowed content of the added objects' lit slot, which the material's own lit effect replaces.
CVertexBuffer* SelfShadowEffect(ZEB* z, const CObject3D* M, bool morph) {
	CVertexBuffer* slot = z->Effects[morph ? SLOT_CURRENT_BUMPWO_ADDED_MORPH : SLOT_CURRENT_BUMPWO_ADDED];
	const bool unshadowed =
	    slot && (slot == z->Effects[FX_BUMPWO_A_MORPH_BASIC] || slot == z->Effects[FX_BUMPWO_A_BASIC]);
	return Either(Own(M, unshadowed ? MATERIAL_LIT : MATERIAL_SHADOWED_LIT), slot);
}

// The added-object clone of the per-light pass for light, whose lights are l and whose slot is main's lightPass.
void SelfShadowAddedClone(ZEB* z, ZEB* main, ZEBClone& c, const CVector& V, int light, const int l[3],
                          bool stencilMasked) {
	C3DAPIBASE* r = z->Renderer;
	CObject3D* o = z->AddedObjects[c.source];
	CVertexBuffer* vb = z->AddedVB[c.source];
	Culling(z);
	int L = light == l[0] ? light : -1;
	const bool second = light == l[1];
	if (second) L = light;
	if (second && o->lateLit) return;
	if (light == DAY_LIGHT && light == l[0] && (o->Flags & 3) == 2 && z->SetDayLightRecord(V, 0.0f, 50.0f, main))
		L = r->NbLights;

	if (DrawMaterial(z, c)) return;

	const bool masked = stencilMasked && z->ShadowMode == 0;
	auto drawAll = [&]() {
		OwnDrawing(z, false);
		if ((o->Flags & 3) == 2)
			z->DrawAddedExt(c.source, L, V, c.matrix, r->ReflectionMatrix, -1, -1, 0, nullptr, main);
		else
			z->DrawAdded(c.source, V, c.matrix, r->ReflectionMatrix, -1, -1, 0, 0, nullptr, main);
		OwnDrawing(z, true);
	};
	if (z->addedDrawKinds[c.source] < 0) {
		// drawn with all its lights in one call
		const int pass = main->lightPass;
		main->lightPass = -1;
		if (masked) r->SetParams(12, 25);
		z->envmapPass = 1;
		if (L >= 0) drawAll();
		z->envmapPass = 0;
		main->lightPass = pass;
		return;
	}
	if (masked) r->SetParams(12, 25);
	if (light == DAY_LIGHT) {
		z->envmapPass = 1;
		main->lightPass = 1;
		OwnDrawing(z, false);
		z->DrawAddedExt(c.source, L, V, c.matrix, r->ReflectionMatrix, -1, -1, 0, nullptr, main);
		OwnDrawing(z, true);
		z->envmapPass = 0;
		return;
	}
	if (!vb) return;
	const int pass = main->lightPass;
	const int drawn = pass == 1 ? l[0] : pass == 2 ? l[1] : -1;
	const bool morph = Morphs(z, o);
	std::vector<int> list(vb->Groups.nb + 1);
	const int n = z->GetMaterialRelatives(vb, list.data());
	OwnDrawing(z, false);
	for (int k = 0; k < n; k++) {
		CObject3D* M = z->GetMaterialObject(o, list[k]);
		r->SetFlag(k == 0 ? -1 : k);
		CVertexBuffer* e = SelfShadowEffect(z, M, morph);
		if (!e || drawn < 0) continue;
		if (morph) e->setFloat("Interpolant", vb->MorphBlend);
		r->SetEffect(e);
		e->setMatrixViewProj("VIEWPROJ");
		e->setMatrix("WORLD", c.matrix);
		ParameterVectors(e, M, main);
		e->setMatrix("REFLEC", r->ReflectionMatrix);
		if (z->SetLightVariables(e, drawn)) {
			r->SetVertexBuffer(vb);
			r->DrawVertexBuffer();
		}
	}
	r->SetFlag(-1);
	z->Resetnfo(vb);
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	OwnDrawing(z, true);
}

// The clones the later passes walk: in view this frame, shown, with an object their table holds.
CObject3D* Walked(const ZEB* z, const ZEBClone& c) {
	return c.hidden ? nullptr : InView(z, c);
}

} // namespace

// [SECTION] The frame pass

void ZEB::ClonesDrawing(ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r) return;
	const float distance = ViewLimits[1];
	const int rememberedPass = lightPass;
	const unsigned char environment = main->CloneDrawing;
	for (int k = 0; k < 5; k++) viewPyramid[k] = main->viewPyramid[k];
	r->SetParams(1, 1);
	r->SetParams(11, 0);
	const float F = SC_VR_SCALINGFACTOR * distance;
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = SourceOf(this, c);
		if (!o) continue;
		const float plain = o->Radius;
		const float radius = IsAdded(c) && useCloneRadius && c.sphereRadius > 0.0f ? c.sphereRadius : plain;
		r->SetParams(1, 1);
		const Rule rule = RuleOf(c.mode);
		const bool own = c.ownSphere && !c.body;
		if (rule.test == Test::Off) {
			c.visible = c.shadowVisible = 0;
			c.home = -1;
			continue;
		}
		bool inView = false;
		if (rule.test == Test::Gate) {
			// squared distances, before any matrix or view test
			CVector P = (c.body ? c.body->ActualMatrix().Translation() : c.position) + CloneOffset;
			const float D = (F + 1.5f * radius) * (F + 1.5f * radius);
			const float d = Sq(P, main->Eye);
			if (rule.beyond ? !(d > D) : !(d < D)) {
				c.visible = c.shadowVisible = 0;
				c.home = -1;
				continue;
			}
			c.matrix = c.body ? BodyPlaced(this, c) : Placed(this, c);
		} else {
			c.matrix = Placed(this, c);
			CVector V = c.matrix.Translation();
			CVector B = V + c.sphereCentre;
			if (rule.test == Test::NoFar) {
				inView = own ? OcclusionSpeNoZFAR(B, c.sphereRadius, radius) : OcclusionNoZFAR(V, radius);
				if (rule.depthOff) r->SetParams(1, 0);
			} else {
				ViewLimits[1] = static_cast<float>(c.mode) * distance;
				inView = own ? OcclusionSpe(B, c.sphereRadius, radius) : Occlusion(V, radius);
				ViewLimits[1] = distance;
			}
		}
		CVector V = c.matrix.Translation();
		c.shadowVisible = inView || Occlusion(V, plain) ? 1 : 0;
		c.passByte = 0;
		if (rule.test == Test::Gate && rule.drawable) {
			CVector B = V + c.sphereCentre;
			inView = own ? OcclusionSpe(B, c.sphereRadius, radius) : Occlusion(V, radius);
		}
		c.visible = inView ? 1 : 0;
		if (!inView) {
			// out of view it stands in no world object; the look-up runs again once it is seen
			if (rule.test == Test::NoFar) c.home = -1;
			continue;
		}

		Expose(this, i);
		if (c.hidden) continue;
		r->LoadWorldMatrix(c.matrix);
		const bool vetoed = Vetoed(this, c);
		c.scriptOk = vetoed ? 0 : 1;
		if (vetoed) continue;
		main->CloneDrawing = c.drawOption;
		// the container is kept while the clone stays in view and in place
		if (c.relocate || c.home < 0 || Sq(V, c.located) > SMALLF2) {
			c.home = static_cast<int16_t>(main->WO_w_added(V));
			c.located = V;
			c.relocate = 0;
		}
		if (c.scriptSelector == MATERIAL_SCRIPT_ONLY) Run(Script(c, SCRIPT_DRAW));
		if (c.sourceKind == KIND_ADDED)
			DrawAddedClone(this, main, c, V, rememberedPass);
		else
			DrawPosed(this, main, i, -1, 0);
	}
	main->CloneDrawing = environment;
	currentClone = -1;
}

// [SECTION] One light of the per-light passes

void ZEB::ClonesDrawingSelfShadows(int light, bool stencilMasked, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r) return;
	for (int k = 0; k < 5; k++) viewPyramid[k] = main->viewPyramid[k];
	const unsigned char environment = main->CloneDrawing;
	r->SetParams(1, 1);
	r->SetParams(4, 5);
	r->SetParams(11, 8);
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		if (!Walked(this, c)) continue;
		r->LoadWorldMatrix(c.matrix);
		Expose(this, i);
		main->CloneDrawing = c.drawOption;
		if (Vetoed(this, c)) continue;
		if (stencilMasked) r->SetParams(12, 25);
		const CVector V = c.matrix.Translation();
		int l[3] = {-1, -1, -1};
		LightSort(nullptr, V, c.home, &l[0], &l[1], &l[2], main);
		int pass = -1;
		for (int k = 0; k < 3; k++)
			if (l[k] == light) pass = k + 1;
		main->lightPass = pass;
		if (pass < 1) continue;
		if (c.sourceKind == KIND_ADDED)
			SelfShadowAddedClone(this, main, c, V, light, l, stencilMasked);
		else
			DrawPosed(this, main, i, light, 0);
	}
	main->CloneDrawing = environment;
	currentClone = -1;
}

// [SECTION] One dynamic light

void ZEB::ClonesDrawingSingleLight(int light, float reach, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r || light < 0 || light >= MAX_LIGHTS) return;
	lightPass = -1;
	const unsigned char environment = CloneDrawing;
	const CVector at = r->Lights[light].position;
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = Walked(this, c);
		if (!o) continue;
		r->SetParams(1, 1);
		CloneDrawing = c.drawOption;
		Expose(this, i);
		r->LoadWorldMatrix(c.matrix);
		if (Vetoed(this, c)) continue;
		const CVector V = c.matrix.Translation();
		const float limit = o->Radius + reach;
		if (!(Sq(V, at) < limit * limit) || limit <= 0.0f) continue;
		if (c.sourceKind != KIND_ADDED) {
			DrawPosed(this, main, i, light, -1);
			continue;
		}
		if (c.scriptSelector >= 0) continue;
		OwnDrawing(this, false);
		Culling(this);
		envmapPass = 1;
		DrawAddedSingleLight(c.source, V, c.matrix, light);
		envmapPass = 0;
		OwnDrawing(this, true);
	}
	CloneDrawing = environment;
	currentClone = -1;
}
