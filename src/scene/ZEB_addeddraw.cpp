// Added-object drawing in one pass of a frame technique: the entry that places an object and picks the
// day-light or the point-light drawing, the two drawings part by part with their effect choice, the per-light
// variables every lit pass sets, the context stamps and the fog values.
// Globals: none. Main thread only, inside the drawing of a frame.
#include <cmath>
#include <vector>

#include "ZEBAddedLocal.h"

using namespace added;

namespace {

// The effect the unshadowed slot content names, by morphing.
CVertexBuffer* Fx(ZEB* z, int plain, int morph, bool morphing) {
	// Both entries of a pair come from the same table, so a null result means the effect was not
	// loaded under that index; callers test for it.
	return z->Effects[morphing ? morph : plain];
}

// The light effect X of a plain part: the current added-object slot, the material's own in its place when it
// has one (for the unshadowed slot content, or for a shadowed one).
CVertexBuffer* PlainLit(ZEB* z, const CObject3D* M, bool morph) {
	CVertexBuffer* slot = z->Effects[morph ? SLOT_CURRENT_BUMPWO_ADDED_MORPH : SLOT_CURRENT_BUMPWO_ADDED];
	// What the slot holds is told by comparing pointers. The slot test comes first so that an
	// empty slot does not match a basic effect that is itself null; an empty slot therefore counts
	// as shadowed.
	const bool unshadowed = slot && slot == Fx(z, FX_BUMPWO_A_BASIC, FX_BUMPWO_A_MORPH_BASIC, morph);
	return Either(Own(M, unshadowed ? MATERIAL_LIT : MATERIAL_SHADOWED_LIT), slot);
}

// The ambient effect A of a plain part.
CVertexBuffer* PlainAmbient(ZEB* z, const CObject3D* M, bool morph) {
	return Either(Own(M, MATERIAL_AMBIENT), Fx(z, FX_AMBIENT, FX_AMBIENT_MORPH, morph));
}

// The material's override of the environment-mapped slot: its lit effect, or in the shadow-map methods the one
// that stands for what the slot holds (one map, unshadowed, or another shadowed effect).
CVertexBuffer* EnvmapOverride(ZEB* z, const CObject3D* M, CVertexBuffer* slot, bool morph) {
	// Below shadow mode 2 the slot content is not looked at and the material's lit effect is the
	// one candidate. From mode 2 on, the comparisons below run from the most specific content to
	// the fallback MATERIAL_SHADOWED_LIT.
	if (z->ShadowMode < 2) return Own(M, MATERIAL_LIT);
	if (slot && slot == Fx(z, FX_BUMP_ENVMAP_ONE, FX_BUMP_ENVMAP_MORPH_ONE, morph)) return Own(M, MATERIAL_ONE_MAP);
	if (slot && slot == Fx(z, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_MORPH_BASIC, morph)) return Own(M, MATERIAL_LIT);
	return Own(M, MATERIAL_SHADOWED_LIT);
}

CVector Direction(const CVector& from, const CVector& to) {
	CVector d = to - from;
	d.Normalise();
	return d;
}

bool IsLight(int light) {
	// Guards indexing of Renderer->Lights. Negative markers such as -1 for an empty slot fail here
	// as well.
	return light >= 0 && light < MAX_LIGHTS;
}

// What every drawing puts back: the group tag, the material parts, the lit-object mode, the texture translation
// and the low-detail switch and its lock as they were found.
struct Borrowed {
	// Members are initialised in declaration order, so r has to stay declared ahead of translate,
	// lod and locked, which are read through it. The constructor dereferences the renderer, so
	// callers test it before they create a Borrowed.
	C3DAPIBASE* r;
	ZEB* z;
	CVertexBuffer* vb;
	int translate;
	bool lod;
	uint8_t locked;
	Borrowed(ZEB* scene, CVertexBuffer* buffer)
	    : r(scene->Renderer), z(scene), vb(buffer), translate(r->TextureTranslate), lod(r->LOD),
	      locked(r->lodLocked) {}
	// Runs on every way out of a drawing, including the early return after an environment-mapped
	// object, so code that follows the construction may return without putting anything back
	// itself.
	~Borrowed() {
		r->SetFlag(-1);
		z->Resetnfo(vb);
		r->SetParams(21, 265);
		r->SetTextureTranslate(translate);
		r->lodLocked = locked;
		r->SetLOD(lod);
	}
};

void Draw(C3DAPIBASE* r, CVertexBuffer* effect, CVertexBuffer* vb) {
	// A null effect is allowed: the environment-mapped drawing passes null because its parameters
	// are set on the buffer itself.
	r->SetEffect(effect);
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
}

// The cull state "P" (-1 when culling was last switched on or off rather than turned).
int CullState(C3DAPIBASE* r) {
	CState* p = r->States.get("P");
	// A missing "P" state gives -1, which the tests against 1 in the drawing below treat like any
	// other value that is not 1.
	return p ? p->value : -1;
}

// An environment-mapped object. With refresh its live view is drawn first (while the scene allows environment
// views) into the environment surface, which the object then shows; without, its precalculated view. Back faces
// first, then the front faces.
void DrawEnvironmentMapped(ZEB* z, ZEB* main, int added, CObject3D* o, CVertexBuffer* vb, const CMatrix& world,
                           const CMatrix& reflection, bool morph, bool refresh) {
	C3DAPIBASE* r = z->Renderer;
	// Read before this function makes its own SetParams(4, ...) calls, so that both halves of the
	// two-sided drawing are decided from the same starting value.
	const int P = CullState(r);
	r->SetParams(21, 265);
	if (morph) vb->setFloat("Interpolant", vb->MorphBlend);
	if (refresh) {
		// Taken before the drawing target is changed, because BackToDrawingSurface needs the value
		// that was current on entry.
		const int J = r->States.getState("J");
		// When the scene does not allow environment views this block is skipped and nothing is
		// redrawn; the object is still drawn below with whatever EnviroPrecalc refers to.
		if (z->CloneDrawing) {
			r->SetParams(4, 1);
			r->SetParams(4, 5);
			r->SetParams(1, 1);
			r->SetParams(9, z->AddedSurface);
			r->SetParams(8, 37);
			r->ClearVideoAndZBuffer();
			r->SetParams(21, 265);
			z->DrawEnviro(main->Eye, added);
			z->BackToDrawingSurface(J);
		}
		r->SetParams(21, 264);
		r->SetParams(21, 16);
		r->SetParams(21, 257);
		// setMatrixViewProj takes no matrix, so the view has to be loaded into the renderer before
		// VIEWPROJ is set on the effects here and on the buffer further down.
		r->LoadViewMatrix(main->View);
		for (int slot : {(int)FX_AMBIENT, (int)SLOT_CURRENT_BUMPWO, (int)SLOT_CURRENT_BUMPWO_D})
			if (CVertexBuffer* e = z->Effects[slot]) {
				e->setMatrixViewProj("VIEWPROJ");
				e->setMatrix("REFLEC", r->ReflectionMatrix);
			}
		r->SetTexture(z->EnviroPrecalc);
	}
	CMatrix light;
	// The view starts at the origin, so the offset from object to eye serves as its aim. With the
	// eye at (5,2,0) and the object at (1,2,0) that offset is (4,0,0).
	light.View(CVector{}, main->Eye - o->Coo, 0.0f);
	if (!refresh) {
		r->LoadViewMatrix(main->View);
		r->SetTexture(z->EnviroPrecalc);
	}
	vb->setMatrixViewProj("VIEWPROJ");
	vb->setMatrix("WORLD", world * reflection);
	ParameterVectors(vb, o, main);
	vb->setMatrix("LIGHT", light);
	vb->setVector("Camera", main->Eye);
	if (refresh) {
		r->SetParams(4, 4);
		r->SetParams(1, 1);
		r->SetParams(1, 17);
		Draw(r, nullptr, vb);
		r->SetParams(4, 5);
		r->SetParams(1, 1);
		Draw(r, nullptr, vb);
		return;
	}
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	// The comparison adds 0 or 1 to 4. With P at 1 the two draws use 4 and then 5; with any other
	// value, -1 included, they use 5 and then 4. The refresh branch above has the fixed order 4,
	// 5.
	r->SetParams(4, 4 | (P != 1));
	Draw(r, nullptr, vb);
	r->SetParams(4, 4 | (P == 1));
	r->SetParams(1, 1);
	Draw(r, nullptr, vb);
}

} // namespace

// [SECTION] Per-light variables

bool ZEB::SetLightVariables(CVertexBuffer* effect, int light) {
	// False means that the effect's light values were not all set and the caller must not draw
	// with it; the drawings in this document test the result before they draw.
	if (!effect || !Renderer || !IsLight(light)) return false;
	const CLightRecord& L = Renderer->Lights[light];
	// a light without reach draws nothing, and neither quotient may reach the shaders as an infinity
	if (!(L.range > 0.0f)) return false;
	// A light with zero or negative attenuation gets the factor 0 instead of a division by it.
	const float inverse = L.attenuation > 0.0f ? 1.0f / L.attenuation : 0.0f;
	effect->setVector("Light", L.position);
	effect->setRGB("Color", L.color[0], L.color[1], L.color[2]);
	effect->setVector("Attenuation", CVector{inverse, inverse, inverse});
	// The third component is the reciprocal of the gap between the first two, as 1 / 0.3 is
	// 3.3333333. A range of 10 gives 10, 7 and about 0.333.
	const CVector range{L.range, 0.7f * L.range, 3.3333333f / L.range};
	// The same vector goes out under one of two parameter names, depending on which one the effect
	// declares through ValueCoef.
	effect->setVector(effect->ValueCoef ? "value_coef" : "Range", range);
	return true;
}

// [SECTION] The entry of the techniques

void ZEB::DrawAddedNormal(int added, ZEB* owner) {
	// Without an owner the scene acts as its own. Lights, sun, eye and pass numbers are read from
	// main, while the object, its buffer and the effects come from this scene.
	ZEB* main = owner ? owner : this;
	CObject3D* o = Object(this, added);
	if (!o || !AddedVB[added] || !Renderer) return;
	// Has to precede both drawings: it copies the object's keys and blend into the buffers, and
	// the drawings read MorphBlend from the buffer and not from the object.
	SetMorph(added);
	CVector position = o->M.Translation() + o->BoxCenter;
	const int w = o->HomeWorldObject;
	CObject3D* home = w >= 0 && w < main->nWorldObjects ? main->WorldObjects[w] : nullptr;
	// The day light is considered for an object with no home world object or with one whose Status
	// is 2; otherwise control goes straight to DrawAdded.
	if (main->dayLightOn && (!home || home->Status == 2)) {
		CVector probe = position;
		// The exterior test is made half a unit below the box centre, so a centre at y 3.0 is
		// probed at 2.5. position itself stays unchanged.
		probe.y -= 0.5f;
		// Only the two low bits of Flags count: 6 passes because 6 & 3 is 2, while 3 does not.
		if (main->ExteriorLighted(probe) && (o->Flags & 3) == 2) {
			// From shadow mode 2 on, an object that is lateLit, or any object while
			// main->addedDayLit is set, is not drawn here. It still leaves through the return
			// below and does not fall back to DrawAdded.
			if (ShadowMode < 2 || (!o->lateLit && !main->addedDayLit))
				DrawAddedExt(added, Renderer->NbLights, position, o->M, Renderer->ReflectionMatrix, -1, 0, 0, nullptr,
				             main);
			o->treeFlag = 1;
			return;
		}
	}
	DrawAdded(added, position, o->M, Renderer->ReflectionMatrix, -1, -1, 0, 0, nullptr, main);
}

// [SECTION] Ambient and point lights

void ZEB::DrawAdded(int added, CVector position, CMatrix world, CMatrix reflection, int excludedLight, int, int,
                    int environmentAllowed, CMatrix* environmentMatrix, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	C3DAPIBASE* r = Renderer;
	if (!vb || !r) return;
	// This exit comes before Borrowed is created and before any renderer state is touched, so
	// there is nothing to restore.
	if (drawingClones && AddedCloneOnly[added] == 1) return;
	Borrowed kept(this, vb);
	// A locked detail switch is left alone, and so is one for which no object is selected
	// (lodAddedObject negative). Otherwise the selected object gets low detail and the others lose
	// it.
	if (!r->lodLocked && lodAddedObject >= 0) r->SetLOD(added == lodAddedObject);
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(21, 257);

	int l[3] = {-1, -1, -1};
	const int w = o->HomeWorldObject;
	CObject3D* home = w >= 0 && w < main->nWorldObjects ? main->WorldObjects[w] : nullptr;
	// A numbered pass takes its lights from LightSort or from the stored slots. A negative pass
	// draws all the lights in one call and builds its list in the other branch.
	if (main->lightPass >= 0) {
		if (!main->useLightSlots)
			LightSort(o, position, w, &l[0], &l[1], &l[2], main);
		else
			for (int k = 0; k < 3; k++) l[k] = (home ? home : o)->lightSlots[k];
	} else {
		if (home) {
			// A day light in the home's first slot is dropped and the rest move up, since this
			// drawing has no sun term. Home slots {DAY_LIGHT, 4, 7} become {4, 7, -1}.
			const bool day = home->lightSlots[0] == DAY_LIGHT;
			for (int k = 0; k < 3; k++) l[k] = day ? (k < 2 ? home->lightSlots[k + 1] : -1) : home->lightSlots[k];
		}
		// Gaps are filled from the object's slot of the same position, not from its first free
		// one. With own slots {2, 5, 9}, the list {4, 7, -1} becomes {4, 7, 9}.
		for (int k = 0; k < 3; k++)
			if (l[k] < 0) l[k] = o->lightSlots[k];
		// For these objects all three entries are replaced, so the choice made from the home world
		// object above has no effect on them.
		if ((o->Flags & 3) != 2)
			for (int k = 0; k < 3; k++) l[k] = o->distanceLightSlots[k];
	}
	const bool morph = Morphs(this, o);

	if ((o->Status & 7) == 4) {
		// Zero counts as allowed here, and it is what DrawAddedNormal passes; only a negative
		// argument forbids the live view. The precalculated texture must also be the current
		// environment texture.
		const bool refresh = environmentAllowed >= 0 && EnviroPrecalc == environmentTexture;
		DrawEnvironmentMapped(this, main, added, o, vb, world, reflection, morph, refresh);
		return;
	}

	// One entry more than the group count leaves room for the main part besides the groups.
	std::vector<int> list(vb->Groups.nb + 1);
	const int n = GetMaterialRelatives(vb, list.data());
	// the light each pass of the environment-mapped bump shading reads
	const int pass = main->lightPass;
	// Pass 1 and below read the first light, pass 2 the second and later passes the third. The
	// choice may still be an empty slot, so IsLight is tested before it is used.
	const int chosen = pass <= 1 ? l[0] : pass == 2 ? l[1] : l[2];
	for (int k = 0; k < n; k++) {
		CObject3D* M = GetMaterialObject(o, list[k]);
		// The tag is the position in the list, not the relative's own number list[k]; the first
		// part is drawn with -1.
		r->SetFlag(k == 0 ? -1 : k);
		// Parts of a lateLit object end with continue inside this block and do not reach the plain
		// shading below, whatever envmapPass says.
		if (pass <= 3 && o->lateLit) {
			vb->ViewPoint = main->Eye;
			CVertexBuffer* e = nullptr;
			const int envmap = main->envmapPass;
			if (envmap == 0) {
				e = Either(Own(M, MATERIAL_AMBIENT), Fx(this, FX_BUMP_ENVMAP_AMB, FX_BUMP_ENVMAP_MORPH_AMB, morph));
				if (!e) continue;
				// Without a usable first light the vector is zero, so the ambient stage is still
				// drawn and the light table is not indexed.
				e->setVector("VECLIGHT", IsLight(l[0]) ? Direction(world.Translation(), r->Lights[l[0]].position)
				                                       : CVector{});
				e->setVector("CAMERA", vb->ViewPoint);
				e->setRGB("Ambient", (M->Flags & 3) == 2 ? Ambient : ShadowColor);
				e->setMatrix("REFLEC", reflection);
				r->SetParams(6, 1);
			} else if (envmap == 1 || envmap == 2) {
				if (!IsLight(chosen)) continue;
				if (envmap == 2) {
					e = Either(Own(M, MATERIAL_LIT),
					           Fx(this, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_MORPH_BASIC, morph));
				} else {
					CVertexBuffer* slot = Effects[morph ? SLOT_CURRENT_BUMP_ENVMAP_MORPH : SLOT_CURRENT_BUMP_ENVMAP];
					e = Either(EnvmapOverride(this, M, slot, morph), slot);
				}
				if (!e) continue;
				const CLightRecord& L = r->Lights[chosen];
				e->setVector("VECLIGHT", Direction(world.Translation(), L.position));
				e->setVector("CAMERA", vb->ViewPoint);
				e->setRGB("Color", L.color[0], L.color[1], L.color[2]);
				if (envmap == 2) {
					// Ambient is zeroed because the ambient term has its own stage, envmapPass 0;
					// leaving an older value in the shared effect would add it again.
					e->setRGB("Ambient", 0.0f, 0.0f, 0.0f);
					e->setMatrix("REFLEC", reflection);
					r->SetParams(6, 104);
				} else if (pass > 0) {
					r->SetParams(6, 104);
				}
			} else {
				continue;
			}
			Placement(e, world, o, vb, morph, main);
			::Draw(r, e, vb);
			r->SetEffect(nullptr);
			continue;
		}

		// the plain parts: ambient effect A and light effect X
		if ((M->Status & 7) == 7) r->SetTextureTranslate(0);
		// With an environment matrix the plain parts are skipped; the lateLit parts handled above
		// are still drawn.
		if (environmentMatrix) continue;
		CVertexBuffer* X = PlainLit(this, M, morph);
		CVertexBuffer* A = PlainAmbient(this, M, morph);
		if (X) Placement(X, world * reflection, o, vb, morph, main);
		if (A && morph) A->setFloat("Interpolant", vb->MorphBlend);
		r->SetEffectContext(nullptr);
		// The ambient layer goes down in pass 0, or in the single call of a negative pass. Passes
		// 1 to 3 add one light each and must not repeat it.
		if (pass <= 0 && A) {
			Placement(A, world, o, vb, morph, main);
			A->setRGB("Ambient", main->ShadowColor);
			::Draw(r, A, vb);
		}
		if (pass < 0 && X) {
			Placement(X, world, o, vb, morph, main);
			X->setMatrix("REFLEC", reflection);
			for (int light : l) {
				if (light < 0 || light == excludedLight) continue;
				// A light that SetLightVariables refuses is passed over, because X would still
				// carry the values of the light before it.
				if (SetLightVariables(X, light)) ::Draw(r, X, vb);
			}
		} else if (pass >= 1 && pass <= 3 && X) {
			// Passes count from 1 and the list from 0, so pass 2 draws l[1].
			const int light = l[pass - 1];
			if (light >= 0 && light != excludedLight) {
				Placement(X, world, o, vb, morph, main);
				if (SetLightVariables(X, light)) {
					if (morph) r->SetParams(11, 6);
					r->SetParams(1, 1);
					r->SetParams(1, 17);
					::Draw(r, X, vb);
					if (morph) r->SetParams(11, 0);
					r->SetParams(1, 1);
				}
			}
		}
		r->SetParams(1, 1);
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	}
}

// [SECTION] Day light and one point light

void ZEB::DrawAddedExt(int added, int dayLight, CVector, CMatrix world, CMatrix reflection,
                       int excludedLight, int environmentRefresh, int, CMatrix* environmentMatrix, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	C3DAPIBASE* r = Renderer;
	if (!vb || !r) return;
	if (drawingClones && AddedCloneOnly[added] == 1) return;
	Borrowed kept(this, vb);
	if (!r->lodLocked) {
		if (lodAddedObject >= 0) r->SetLOD(added == lodAddedObject);
		// Applies to objects with a negative lodDistance. The distance test can turn low detail on
		// but not off, so it may overrule the selection made on the line before.
		if (o->lodDistance < 0.0f && Far(this, main, world.Translation(), o->lodFactor)) r->SetLOD(true);
	}
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(21, 257);

	// one point light: the home world object's first (its second behind the day light), else the object's own
	int point = -1;
	const int w = o->HomeWorldObject;
	CObject3D* home = w >= 0 && w < main->nWorldObjects ? main->WorldObjects[w] : nullptr;
	// Home slots {DAY_LIGHT, 4} give light 4, and {3, 4} give light 3. A negative result falls
	// through to the object's own slot on the next line.
	if (home) point = home->lightSlots[0] == DAY_LIGHT ? home->lightSlots[1] : home->lightSlots[0];
	if (point < 0) point = o->distanceLightSlots[1];
	if (point <= -2) point = -1;
	const bool morph = Morphs(this, o);

	if ((o->Status & 7) == 4) {
		if (environmentRefresh) r->SetTextureTranslate(0);
		DrawEnvironmentMapped(this, main, added, o, vb, world, reflection, morph, environmentRefresh != 0);
		return;
	}

	// dayLight is tested but not used as an index: the sun's colour and direction come from main.
	// DrawAddedNormal passes NbLights, so the day light is usable there.
	const bool dayUsable = dayLight >= 0 && dayLight != excludedLight;
	const bool pointUsable = point >= 0 && point != excludedLight;
	// SunDirection points away from the sun and the effects want the opposite: (0,-1,0) becomes
	// (0,1,0).
	const CVector toSun = -main->SunDirection;
	const int pass = main->lightPass;
	std::vector<int> list(vb->Groups.nb + 1);
	const int n = GetMaterialRelatives(vb, list.data());
	for (int k = 0; k < n; k++) {
		CObject3D* M = GetMaterialObject(o, list[k]);
		r->SetFlag(k == 0 ? -1 : k);
		if (pass <= 1 && o->lateLit) {
			CVertexBuffer* slot = Effects[morph ? SLOT_CURRENT_BUMP_ENVMAP_MORPH : SLOT_CURRENT_BUMP_ENVMAP];
			CVertexBuffer* basic = Fx(this, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_MORPH_BASIC, morph);
			CVertexBuffer* e = nullptr;
			// Without addedDayLit the sun and the ambient term are drawn together in this one
			// call, and envmapPass is not consulted. With it they are split over the envmapPass
			// stages that follow.
			if (!main->addedDayLit) {
				e = Either(Own(M, slot == basic ? MATERIAL_LIT : MATERIAL_DAY_SHADOW), slot);
				if (!e) continue;
				vb->ViewPoint = main->Eye;
				Placement(e, world, o, vb, morph, main);
				e->setVector("CAMERA", vb->ViewPoint);
				e->setVector("VECLIGHT", toSun);
				e->setRGB("Color", main->SunColor);
				e->setRGB("Ambient", main->Ambient);
				r->SetParams(6, 1);
				::Draw(r, e, vb);
				r->SetFixedContextParameters(0, nullptr);
				r->SetEffect(nullptr);
				continue;
			}
			const int envmap = main->envmapPass;
			if (envmap == 0) {
				e = Either(Own(M, MATERIAL_AMBIENT), Fx(this, FX_BUMP_ENVMAP_AMB, FX_BUMP_ENVMAP_MORPH_AMB, morph));
				if (!e) continue;
				e->setRGB("Ambient", main->Ambient);
				r->SetParams(6, 1);
			} else if (envmap == 2) {
				e = Either(EnvmapOverride(this, M, slot, morph), slot);
				if (!e) continue;
				e->setRGB("Color", main->SunColor);
				e->setRGB("Ambient", 0.0f, 0.0f, 0.0f);
				r->SetParams(6, 104);
			} else if (envmap == 1) {
				if (ShadowMode < 2) {
					e = Either(Own(M, MATERIAL_LIT), basic);
					vb->ViewPoint = main->Eye;
					r->SetParams(6, 104);
					if (e) e->setRGB("Ambient", 0.0f, 0.0f, 0.0f);
				} else {
					// Reached from shadow mode 2 on: mode 3 takes the soft one-map effect, any
					// other value the plain one. A material's own MATERIAL_ONE_MAP effect is used
					// for both.
					CVertexBuffer* one = ShadowMode == 3
					                         ? Fx(this, FX_BUMP_ENVMAP_ONE_SOFT, FX_BUMP_ENVMAP_MORPH_ONE_SOFT, morph)
					                         : Fx(this, FX_BUMP_ENVMAP_ONE, FX_BUMP_ENVMAP_MORPH_ONE, morph);
					e = Either(Own(M, MATERIAL_ONE_MAP), one);
					r->SetParams(1, 1);
					r->SetParams(6, 1);
				}
				if (!e) continue;
				e->setRGB("Color", main->SunColor);
			} else {
				continue;
			}
			Placement(e, world, o, vb, morph, main);
			e->setVector("VECLIGHT", toSun);
			e->setVector("CAMERA", vb->ViewPoint);
			::Draw(r, e, vb);
			r->SetEffect(nullptr);
			continue;
		}

		if ((M->Status & 7) == 7) r->SetTextureTranslate(0);
		if (environmentMatrix) continue;
		CVertexBuffer* X = PlainLit(this, M, morph);
		CVertexBuffer* A = PlainAmbient(this, M, morph);
		CVertexBuffer* daySlot = Effects[morph ? SLOT_CURRENT_BUMPWO_D_MORPH : SLOT_CURRENT_BUMPWO_D];
		CVertexBuffer* D =
		    Own(M, daySlot && daySlot == Fx(this, FX_BUMPWO_D_BASIC, FX_BUMPWO_D_MORPH_BASIC, morph) ? MATERIAL_DAY_LIT
		                                                                                          : MATERIAL_ONE_MAP);
		// Without an effect of the material's own, modes below 2 use the day slot and higher modes
		// the mixed one, which is a separate slot from the daySlot compared above.
		if (!D)
			D = ShadowMode < 2 ? daySlot : Effects[morph ? SLOT_CURRENT_BUMPWO_D_MIX_MORPH : SLOT_CURRENT_BUMPWO_D_MIX];
		CVertexBuffer* DA = Either(Own(M, MATERIAL_DAY_SHADOW), Fx(this, FX_BUMPWO_D_AMB, FX_BUMPWO_D_AMB_MORPH, morph));
		r->SetEffectContext(nullptr);
		// A null effect draws nothing. Without withAmbient the effect's Ambient value is left as
		// it was.
		auto day = [&](CVertexBuffer* e, bool withAmbient) {
			if (!e) return;
			Placement(e, world, o, vb, morph, main);
			e->setVector("LightDir", toSun);
			e->setRGB("Color", main->SunColor);
			if (withAmbient) e->setRGB("Ambient", main->Ambient);
			::Draw(r, e, vb);
		};
		auto ambient = [&]() {
			if (!A) return;
			Placement(A, world, o, vb, morph, main);
			A->setRGB("Ambient", main->Ambient);
			::Draw(r, A, vb);
		};
		auto lit = [&]() {
			if (!X || !pointUsable) return false;
			Placement(X, world, o, vb, morph, main);
			X->setMatrix("REFLEC", reflection);
			if (!SetLightVariables(X, point)) return false;
			::Draw(r, X, vb);
			return true;
		};
		// Pass 0 lays the base. With addedDayLit set it is the ambient term alone, and the sun
		// follows in pass 1; otherwise DA draws both at once.
		if (pass == 0) {
			if (!main->addedDayLit)
				day(DA, true);
			else
				ambient();
		} else if (pass < 0) {
			// The single call of a negative pass draws the sun and the point light together. With
			// addedDayLit set no ambient term is drawn here.
			if (!main->addedDayLit) {
				if (dayUsable)
					day(DA, true);
				else
					ambient();
			} else if (dayUsable) {
				day(D, false);
			}
			lit();
		} else if (pass == 1) {
			if (dayUsable && D) {
				if (morph) r->SetParams(11, 6);
				r->SetParams(1, 1);
				r->SetParams(6, 0);
				day(D, false);
				r->SetParams(1, 1);
				r->SetParams(11, 0);
			}
		} else if (pass == 2) {
			// Pass 2 belongs to the point light; passes above 2 draw nothing for a plain part.
			r->SetParams(1, 1);
			r->SetParams(1, 17);
			if (morph) r->SetParams(11, 6);
			lit();
			if (morph) r->SetParams(11, 0);
		}
		r->SetParams(1, 1);
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	}
}

// [SECTION] Context stamps and fog

void ZEB::resetContexts(int value) {
	// Registry holds the addresses of effect pointers, so the stamp reaches the effect currently
	// loaded. Both the address and the effect may be null, and an effect registered twice just
	// gets the value twice.
	for (CVertexBuffer** slot : Registry)
		if (slot && *slot) (*slot)->ContextStamp = value;
}

void ZEB::SetFog(int mode, float x, float y, float z) {
	Fog[0] = x;
	Fog[1] = y;
	Fog[2] = z;
	// The fourth value is kept in its own field; nothing is sent to the renderer here, so the
	// setting takes effect when the fields are next read.
	FogRange = mode;
}
