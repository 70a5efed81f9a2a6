// The built-in effect choice of DrawVertexBuffer: for a buffer drawn without an effect, picks one of the
// renderer's built-in effects from the buffer's layout and flags and the renderer's states, compiles it on
// first use, sets its parameters (matrices, lights, textures), and for shadow volumes sets the stencil states.
// Globals: reads the BUILTIN effects and the renderer's lights, matrices, stages and named states.
// Main thread only.
#include <utility>

#include "base/Matrix.h"
#include "base/Plane.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

namespace {

// The position in these two tables is the slot number in the lit branch of ChooseBuiltinEffect,
// which fills all eight slots on each draw.
const char* const nameLIGHT[8] = {"LIGHT1", "LIGHT2", "LIGHT3", "LIGHT4", "LIGHT5", "LIGHT6", "LIGHT7", "LIGHT8"};
const char* const nameCOUL[8] = {"COUL1", "COUL2", "COUL3", "COUL4", "COUL5", "COUL6", "COUL7", "COUL8"};

// Elements 12 to 14 hold the translation. Taken from an inverted view matrix they give the camera
// position; from the world matrix, the object's.
CVector Translation(const CMatrix& m) {
	return CVector{m.m[12], m.m[13], m.m[14]};
}

CVector Normalised(CVector v) {
	v.Normalise();
	return v;
}

} // namespace

// [SECTION] Shadow-volume near plane

CVector ShadowVolumeVAR(float length, float nearPlane) {
	// The z component is the same sum that ShadowVolumeNearPlane uses, so the effect and the
	// projection plane agree on where the near plane lies. Change both together.
	return CVector{length, 0.0f, nearPlane + SHADOW_NEAR_OFFSET};
}

CPlane ShadowVolumeNearPlane(const CMatrix& view, float nearPlane) {
	const CMatrix inverse = view.Inverse4x4();
	const CVector eye = Translation(inverse);
	// Normalised so that the offset along the view axis below is measured in world units even if
	// the view matrix carries a scale.
	const CVector f = Normalised(CVector{inverse.m[8], inverse.m[9], inverse.m[10]});
	const CVector onPlane = eye + f * (nearPlane + SHADOW_NEAR_OFFSET);
	CPlane plane;
	// The last term makes the plane equation zero at onPlane. With the eye at the origin, f = (0,
	// 0, 1) and a summed distance of 1.5, the plane is (0, 0, 1, -1.5).
	plane.Init(f.x, f.y, f.z, -(f.x * onPlane.x + f.y * onPlane.y + f.z * onPlane.z));
	return plane;
}

// The plane is taken by value, so turning it towards the light does not change the caller's plane.
CMatrix ShadowVolumeProjection(CPlane plane, const CVector& light) {
	// the light on the positive side, so that the projected points keep w of the light's sign
	if (plane.Distance(light) < 0.0f) plane.Init(-plane.a, -plane.b, -plane.c, -plane.d);
	CMatrix project;
	project.ShadowProjection(CVector4{light.x, light.y, light.z, 1.0f}, plane);
	return project;
}

// Falls back to 20 when the slot is negative, or when the container, the texture or its material
// is absent.
float C3DAPIBASE::SpecularPower(int slot) {
	// Read without Material(), which would give the texture a material it does not have.
	CTextureAPI* t = (slot >= 0 && TextureContainer) ? TextureContainer->get(slot) : nullptr;
	return (t && t->material) ? (float)t->material->power : 20.0f;
}

// The layout and colour-set branches come first, then shadow volumes, then the switch on layout,
// which may replace an effect chosen earlier. A null result with *stop set means a volume without
// a usable light or layout 5 with lighting off; null without *stop means that no built-in effect
// matched.
CVertexBuffer* C3DAPIBASE::ChooseBuiltinEffect(CVertexBuffer* vb, bool* lit, bool* stop) {
	*lit = false;
	*stop = false;
	const uint32_t flags = vb->Flags;
	const bool grouped = vb->DrawSwitch != 0;
	const bool morph = (flags & VB_MORPH) != 0;
	const CMatrix inverseView = ViewMatrix.Inverse4x4();
	const CVector camera = Translation(inverseView);
	const CVector object = Translation(WorldMatrixGL);
	CVertexBuffer* E = nullptr;
	// Selects the effect before handing it back, so the parameter calls that follow act on the
	// current effect.
	auto use = [](CVertexBuffer* e) {
		SetBUILTINVertexBuffer(e);
		return e;
	};
	auto bumpLights = [this](CVertexBuffer* e) {
		const int lights[3] = {CurrentVertexBuffer->BumpLight1, CurrentVertexBuffer->BumpLight2,
		                       CurrentVertexBuffer->BumpLight3};
		static const char* const vecLight[3] = {"vecLight1", "vecLight2", "vecLight3"};
		static const char* const vecVar[3] = {"vecVar1", "vecVar2", "vecVar3"};
		for (int n = 0; n < 3; n++) {
			const int i = lights[n];
			// The index must pass both the live light count and the array size. A slot that fails
			// gets a zero vecVar, and its vecLight is not written.
			const bool valid = i >= 0 && i < NbLights && i < MAX_LIGHTS;
			if (valid) e->setVector(vecLight[n], Lights[i].position);
			const float v = valid ? Lights[i].VarValue : 0.0f;
			e->setVector(vecVar[n], CVector{v, v, v});
		}
	};

	if (vb->Layout == 7) {
		if (States.getState("h") == 19) {
			E = use(&effect_hll_bump_mapping_s);
		} else {
			const int b = States.getState("b");
			// A result of NO_ENTRY picks the animated effect just as a non-zero state does; only
			// an explicit 0 picks the plain one.
			if (b == NO_ENTRY || b != 0) {
				E = use(&effect_hll_bump_mapping_anim);
				bumpLights(E);
			} else {
				E = use(&effect_hll_bump_mapping);
			}
		}
		E->setMatrixWorld("WORLD");
		E->setMatrixViewProj("VIEWPROJ");
	} else if (vb->Layout == 9) {
		if (States.getState("h") == 19) {
			E = use(&effect_hll_bump_mapping_displacement_s);
		} else {
			E = use(&effect_hll_bump_mapping_displacement);
			bumpLights(E);
		}
		E->setMatrixWorld("WORLD");
		E->setMatrixViewProj("VIEWPROJ");
		E->setVector("Eye", camera);
	} else if (flags & VB_UV1_COLORS) {
		const int K = States.getState("K");
		if (K == 1)
			E = use(morph ? &effect_hll_envmap2_morph : &effect_hll_envmap2);
		else
			E = use(morph ? &effect_hll_envmap1_morph : &effect_hll_envmap1);
		const CVector D = Normalised(object - vb->ViewPoint);
		CVector light = D, light2;
		if (K == 1) {
			const int first = GetCloserLight(this, object);
			// A negative index means no light was found, and a default vector is sent instead of
			// reading Lights out of range.
			light = first >= 0 ? Normalised(object - Lights[first].position) : CVector{};
			const int second = GetSecondCloserLight(this, first, object);
			light2 = second >= 0 ? Normalised(object - Lights[second].position) : CVector{};
		}
		CMatrix matLight;
		matLight.View(CVector{}, -D, 0.0f);
		if (morph) E->setFloat("Interpolant", vb->MorphBlend);
		E->setMatrix("MATLIGHT", matLight);
		E->setMatrixWorld("WORLD");
		E->setMatrixViewProj("VIEWPROJ");
		E->setVector("VECLIGHT", light);
		E->setVector("CAMERA", camera);
		if (K == 1) {
			E->setVector("AMBIENT", CVector{Ambient[0], Ambient[1], Ambient[2]});
			E->setVector("VECLIGHT2", light2);
		}
		const int e = States.getState("e");
		if (grouped) {
			if (e != 0) E->setTexture("Env", StageTexture[0]);
		} else if (e != 0) {
			E->setTexture("Tex", StageTexture[1]);
			E->setTexture("Env", StageTexture[0]);
		} else {
			E->setTexture("Tex", StageTexture[0]);
			E->setTexture("Env", StageTexture[1]);
		}
		// Must follow the same choice of stage as the texture calls above. With e = 0 the
		// environment map is on stage 1, so StageTexture[1] = -1 gives a FactorMap of (1, -1, 0).
		const int envStage = (e == NO_ENTRY || e != 0) ? 0 : 1;
		E->setVector("FactorMap", CVector{1.0f, StageTexture[envStage] < 0 ? -1.0f : 1.0f, 0.0f});
	}

	// Tested after the layout branches and returns before the switch, so a volume's effect
	// replaces whatever was picked above.
	if (flags & VB_NORMALS2) {
		// A volume needs the light that casts it; without one (-1 as made) nothing sensible can be extruded.
		if (vb->LightIndex < 0 || vb->LightIndex >= MAX_LIGHTS) {
			*stop = true;
			return nullptr;
		}
		const int F = States.getState("F");
		const bool simple = F != 0;
		if (simple)
			E = use(morph ? &effect_hll_stencil_simple_morph : &effect_hll_stencil_simple);
		else
			E = use(morph ? &effect_hll_stencil_alternative_morph : &effect_hll_stencil_alternative);
		const CVector P = Lights[vb->LightIndex].position;
		E->setVector("VAR", ShadowVolumeVAR(vb->ExtrudeLength, Near));
		E->setPoint("Light", P);
		E->setMatrixViewProj("VIEWPROJ");
		// Only the alternative effects receive the near-plane projection and the separate view
		// matrix.
		if (!simple) {
			E->setMatrix("PROJNEARPLANE", ShadowVolumeProjection(ShadowVolumeNearPlane(ViewMatrix, Near), P));
			E->setMatrix("VIEW", ViewMatrix);
		}
		E->setMatrix("WORLD", WorldMatrixGL);
		if (morph) E->setFloat("Interpolant", vb->MorphBlend);
		ShadowVolumeStates();
		return E;
	}

	switch (vb->Layout) {
		case 2:
			E = use(&effect_hll_diffuse_nomap);
			E->setMatrixWorldViewProj("MODEL");
			break;
		case 0:
		case 1:
		case 3:
			E = use(AlphaTest ? &effect_hll_diffuse_alphatest : &effect_hll_diffuse);
			if (!grouped) E->setTexture("Tex", StageTexture[0]);
			E->setMatrixWorld("WORLD");
			E->setMatrixViewProj("VIEWPROJ");
			break;
		case 5: {
			// Keeps the environment effect chosen above, which the lit effects would otherwise
			// replace; *lit stays false.
			if (flags & VB_UV1_COLORS) return E;
			if (!Lighting) {
				*stop = true;
				return nullptr;
			}
			if (ProgramHint) {
				if (morph)
					E = use(AlphaTest ? &effect_hll_TNL_specular_morph_alphatest : &effect_hll_TNL_specular_morph);
				else
					E = use(AlphaTest ? &effect_hll_TNL_specular_alphatest : &effect_hll_TNL_specular);
				E->setVector("CAMERA", camera);
			} else if (morph) {
				E = use(AlphaTest ? &effect_hll_TNL_morph_alphatest : &effect_hll_TNL_morph);
			} else {
				E = use(AlphaTest ? &effect_hll_TNL_alphatest : &effect_hll_TNL);
			}
			if (morph) E->setFloat("Interpolant", vb->MorphBlend);
			E->setMatrixWorld("WORLD");
			E->setMatrixViewProj("VIEWPROJ");
			if (!grouped) E->setTexture("Tex", StageTexture[0]);
			int index[64];
			float distance[64];
			int n = 0;
			// Gathers the lights that are on, then sorts them by distance to the object so that
			// the nearest eight can be used. The bound of 64 protects the two local arrays.
			for (int i = 0; i < MAX_LIGHTS && n < 64; i++) {
				const CLightRecord& l = Lights[i];
				if (l.on != 1) continue;
				float d;
				if (l.directional) {
					// For a directional light, position holds a direction, so its length serves as
					// the distance: a unit direction ranks as if it were 1 away.
					d = l.position.Norme();
				} else {
					const CVector v = l.position - object;
					d = v.Norme2() == 0.0f ? 0.0f : v.Norme();
				}
				index[n] = i;
				distance[n] = d;
				n++;
			}
			for (int i = 0; i < n; i++)
				for (int j = i + 1; j < n; j++)
					if (distance[i] > distance[j]) {
						// Both arrays are swapped together so that index[k] still names the light
						// at distance[k]. Distances 5, 2, 9 end as 2, 5, 9.
						std::swap(distance[i], distance[j]);
						std::swap(index[i], index[j]);
					}
			const int used = n < 8 ? n : 8;
			for (int s = 0; s < used; s++) {
				const CLightRecord& l = Lights[index[s]];
				// A directional light becomes a point far back along its direction: with the
				// object at the origin and direction (0, -1, 0), it is placed at (0, 100, 0).
				E->setVector(nameLIGHT[s], l.directional ? object - l.position * 100.0f : l.position);
				E->setPoint(nameCOUL[s], CVector{l.color[0], l.color[1], l.color[2]});
			}
			// Unused slots get a black light at the object, so that lights from an earlier draw do
			// not linger in the effect.
			for (int s = used; s < 8; s++) {
				E->setVector(nameLIGHT[s], object);
				E->setVector(nameCOUL[s], CVector{});
			}
			E->setVector("AMBIENT", CVector{Ambient[0], Ambient[1], Ambient[2]});
			if (AlphaTest) E->setFloat("ALPHA", AlphaRef);
			if (!grouped && ProgramHint) {
				E->setFloat("POWER", SpecularPower(StageTexture[0]));
			}
			*lit = true;
			break;
		}
		case 4:
		case 6: {
			auto modeBit = [](int mode) { return mode == GL_MODULATE ? 0 : mode == GL_ADD ? 1 : -1; };
			const int X = modeBit(StageEnvMode[0]), Y = modeBit(StageEnvMode[1]);
			// Only modulate and add have effects. Another mode leaves E as it was, null unless the
			// colour-set branch chose one. Modulate on stage 0 with add on stage 1 gives X = 0, Y
			// = 1, hence multi01.
			if (X < 0 || Y < 0) break;
			static CVertexBuffer* const plain[2][2] = {{&effect_hll_multi00, &effect_hll_multi01},
			                                           {&effect_hll_multi10, &effect_hll_multi11}};
			static CVertexBuffer* const tested[2][2] = {{&effect_hll_multi00_at, &effect_hll_multi01_at},
			                                            {&effect_hll_multi10_at, &effect_hll_multi11_at}};
			E = use(AlphaTest ? tested[X][Y] : plain[X][Y]);
			if (!grouped) {
				// A light map bound to the stage takes precedence over the stage's ordinary
				// texture.
				if (BoundTexture[0] >= 0)
					E->setLightmap("Tex1", BoundTexture[0]);
				else
					E->setTexture("Tex1", StageTexture[0]);
				if (BoundTexture[1] >= 0)
					E->setLightmap("Tex2", BoundTexture[1]);
				else
					E->setTexture("Tex2", StageTexture[1]);
			}
			E->setMatrixWorldViewProj("MODEL");
			if (AlphaTest) E->setFloat("ALPHA", AlphaRef);
			break;
		}
		default:
			break;
	}
	return E;
}

// [SECTION] Video start

void C3DAPIBASE::CompileBuiltinEffects() {
	// The table ends at the first record with a null Effect, so new records must go before it.
	for (BuiltinRecord* r = BUILTIN; r->Effect; r++) {
		// Every effect is tied to this renderer and given its basic setup, even those not compiled
		// here, so that ChooseBuiltinEffect can select them later.
		r->Effect->SetAPI(this);
		r->Effect->API = this;
		r->Effect->BasicEffect();
		if (r->CompileAtStart) SetBUILTINVertexBuffer(r->Effect);
	}
}
