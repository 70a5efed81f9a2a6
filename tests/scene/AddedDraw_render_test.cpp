// The added-object drawings on the shadow lab with the real built-in effects: the ambient term exactly, the
// lights each pass chooses seen in colour, the draws per part and light and what the drawing puts back, the
// single-light effect choice, the flat pass's order classes, view test and low detail, and the guard against
// lights that would send an infinity.
#include "ShadowLab.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

bool Lit(const unsigned char* p) {
	return p[0] || p[1] || p[2];
}

// Pixels that are not black.
int Coverage(const std::vector<unsigned char>& px) {
	int n = 0;
	for (size_t i = 0; i < px.size(); i += 4) n += Lit(&px[i]) ? 1 : 0;
	return n;
}

struct OwnedBuffer {
	CVertexBuffer* vb = nullptr;
	~OwnedBuffer() {
		if (vb) vb->Release();
		delete vb;
	}
};

// A flat-colour effect that declares every variable the lit passes set, for telling apart which one drew.
const char* TINTED =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\nMATRIX WORLD;\n"
    "MATRIX VIEWPROJ;\nMATRIX REFLEC;\nVECTOR Light;\nVECTOR Color;\nVECTOR Attenuation;\nVECTOR Range;\n"
    "PSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n"
    "[SHADER]\n\tOut = TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";

} // namespace

class AddedDrawLab : public ShadowLab {
protected:
	AddedDrawLab() : ShadowLab(0) {}

	CObject3D* cube = nullptr;
	CObject3D saved; // the cube's pass members as the lab made them
	int floorSlots[3] = {};
	CLightRecord lights[8];
	int nbLights = 0;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		Keep(cube, &saved);
		for (int k = 0; k < 3; k++) floorSlots[k] = s->WorldObjects[LAB_FLOOR]->lightSlots[k];
		for (int k = 0; k < 8; k++) lights[k] = r->Lights[k];
		nbLights = r->NbLights;
		// white texture 0 and a flat normal map: the lit effects then show their light terms alone
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		ASSERT_TRUE(r->CreateTexture(0, 2, 2, white, 2, 2, 1));
		ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
		// the frame matrices the techniques hand the built-in effects before their passes
		for (CVertexBuffer* e : s->Effects)
			if (e && e->Program) {
				e->setMatrixViewProj("VIEWPROJ");
				e->setMatrix("REFLEC", r->ReflectionMatrix);
			}
		s->ShadowColor = CRGBA{0.25f, 0.25f, 0.25f, 1.0f};
		s->Ambient = CRGBA{0.25f, 0.25f, 0.25f, 1.0f};
	}

	void TearDown() override {
		if (cube) Keep(&saved, cube);
		if (s) {
			for (int k = 0; k < 3; k++) s->WorldObjects[LAB_FLOOR]->lightSlots[k] = floorSlots[k];
			s->AddedShown[LAB_CUBE] = 0;
			s->Ambient = s->ShadowColor = CRGBA{};
			s->Effects[SLOT_CURRENT_BUMPWO] = s->Effects[FX_BUMPWO_BASIC];
		}
		if (r) {
			for (int k = 0; k < 8; k++) r->Lights[k] = lights[k];
			r->NbLights = nbLights;
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
		}
		ShadowLab::TearDown();
	}

	// The pass members of a mesh that the tests change.
	static void Keep(const CObject3D* from, CObject3D* to) {
		for (int k = 0; k < 3; k++) {
			to->lightSlots[k] = from->lightSlots[k];
			to->distanceLightSlots[k] = from->distanceLightSlots[k];
		}
		to->HomeWorldObject = from->HomeWorldObject;
		to->Flags = from->Flags;
		to->M = from->M;
		to->StatusWord = from->StatusWord;
		to->drawOrder = from->drawOrder;
		to->lodDistance = from->lodDistance;
		for (int k = 0; k < 9; k++) to->SceneEffects[k] = from->SceneEffects[k];
	}

	void Light(int n, float r0, float g0, float b0, float attenuation = 1.0f, float range = LAB_LIGHT_RANGE) {
		r->SetLightPoint(n, LAB_LIGHT_POSITION, r0, g0, b0, attenuation, range);
		if (r->NbLights <= n) r->NbLights = n + 1;
	}

	std::vector<unsigned char> DrawCube(int excluded = -1) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		s->DrawAdded(LAB_CUBE, cube->Coo, cube->M, CMatrix(), excluded, -1, 0, 0, s);
		return ReadFrame();
	}

};

// Pixels of the cube (not black) and those of them brighter than level.
struct Census {
	int cube = 0, above = 0, below = 0;
};
Census Count(const std::vector<unsigned char>& px, int channel, int level, int floor = 0) {
	Census c;
	for (size_t i = 0; i < px.size(); i += 4) {
		if (!Lit(&px[i])) continue;
		c.cube++;
		if (px[i + channel] > level) c.above++;
		if (px[i + channel] < floor) c.below++;
	}
	return c;
}

TEST_F(AddedDrawLab, AmbientIsExactAndTheLightAddsOnlyWhereItFacesTheSurface) {
	s->lightPass = 0;
	const std::vector<unsigned char> ambient = DrawCube();
	EXPECT_EQ(Draws(), 1u);
	int cubePixels = 0;
	for (size_t i = 0; i < ambient.size(); i += 4) {
		if (!Lit(&ambient[i])) continue;
		cubePixels++;
		for (int c = 0; c < 3; c++) ASSERT_NEAR(ambient[i + c], 64, 1) << "pixel " << i / 4;
	}
	EXPECT_GT(cubePixels, 200);

	// lit from above, then from the front: light adds, never takes away, and only where it faces the surface
	s->lightPass = -1;
	const std::vector<unsigned char> above = DrawCube();
	EXPECT_EQ(Draws(), 2u) << "ambient and the one light";
	r->Lights[LAB_LIGHT].position = CVector{0.0f, -2.0f, -6.0f};
	const std::vector<unsigned char> front = DrawCube();
	r->Lights[LAB_LIGHT].position = LAB_LIGHT_POSITION;
	int brighter[2] = {}, unchanged[2] = {}, differ = 0;
	for (size_t i = 0; i < ambient.size(); i += 4) {
		if (!Lit(&ambient[i])) continue;
		const unsigned char* lit[2] = {&above[i], &front[i]};
		for (int k = 0; k < 2; k++) {
			ASSERT_GE(lit[k][0], 63) << "a light never darkens";
			brighter[k] += lit[k][0] >= 84 ? 1 : 0;
			unchanged[k] += std::abs(lit[k][0] - 64) <= 1 ? 1 : 0;
		}
		differ += (above[i] >= 84) != (front[i] >= 84) ? 1 : 0;
	}
	for (int k = 0; k < 2; k++) {
		EXPECT_GT(brighter[k], cubePixels / 10) << "light " << k;
		EXPECT_GT(unchanged[k], cubePixels / 10) << "light " << k;
	}
	EXPECT_GT(differ, cubePixels / 10) << "the lit pixels follow the light";
	EXPECT_EQ(DrawCube(LAB_LIGHT), ambient) << "the excluded light is not drawn";
}

TEST_F(AddedDrawLab, TheLightsEachRuleChoosesShowInTheirColours) {
	s->ShadowColor = CRGBA{};
	Light(3, 1, 0, 0);
	Light(5, 0, 1, 0);
	Light(7, 0, 0, 1);
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->lightSlots[0] = DAY_LIGHT;
	floor->lightSlots[1] = 3;
	floor->lightSlots[2] = 5;
	cube->HomeWorldObject = LAB_FLOOR;
	for (int k = 0; k < 3; k++) cube->lightSlots[k] = -1;
	cube->distanceLightSlots[0] = 7;
	cube->distanceLightSlots[1] = cube->distanceLightSlots[2] = -1;
	auto shows = [&](int channel) { return Count(DrawCube(), channel, 20).above > 50; };
	s->lightPass = -1;
	struct Case {
		int flags;
		bool red, green, blue;
	};
	for (const Case& c : {Case{2, true, true, false}, Case{1, false, false, true}, Case{3, false, false, true},
	                      Case{6, true, true, false}}) {
		cube->Flags = c.flags;
		EXPECT_EQ(shows(0), c.red) << "flags " << c.flags;
		EXPECT_EQ(shows(1), c.green) << "flags " << c.flags;
		EXPECT_EQ(shows(2), c.blue) << "flags " << c.flags;
	}
	// one slot alone, of the three the light sort gives from the world object's (-666, 3, 5): the day light
	// first, then 3 and 5
	cube->Flags = 2;
	struct Single {
		int pass;
		bool red, green;
	};
	for (const Single& c : {Single{2, true, false}, Single{3, false, true}}) {
		s->lightPass = c.pass;
		const std::vector<unsigned char> px = DrawCube();
		EXPECT_EQ(Draws(), 1u) << "pass " << c.pass;
		EXPECT_EQ(Count(px, 0, 20).above > 50, c.red) << "pass " << c.pass;
		EXPECT_EQ(Count(px, 1, 20).above > 50, c.green) << "pass " << c.pass;
		EXPECT_EQ(Count(px, 2, 20).above, 0) << "pass " << c.pass;
	}
}

TEST_F(AddedDrawLab, DrawsOncePerPartAndLightAndPutsTheRendererBack) {
	Light(3, 1, 1, 1);
	Light(5, 1, 1, 1);
	Light(7, 1, 1, 1);
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->lightSlots[0] = 3;
	floor->lightSlots[1] = 5;
	floor->lightSlots[2] = 7;
	cube->HomeWorldObject = LAB_FLOOR;
	s->lightPass = -1;
	r->SetTextureTranslate(5);
	r->lodLocked = 1;
	r->SetLOD(true);
	DrawCube();
	EXPECT_EQ(Draws(), 4u) << "ambient and three lights";

	// the same cube as a grouped buffer whose second group has a material object: two parts
	CObject3D* mesh = MakeBox(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f});
	for (int f = 0; f < mesh->nFaces; f++) mesh->Faces[f].nT = f < 6 ? 0 : 1;
	OwnedBuffer grouped{r->CreateMultiGroupFrom(mesh, 0x7)};
	mesh->Free();
	delete mesh;
	ASSERT_TRUE(grouped.vb);
	ASSERT_EQ(grouped.vb->Groups.Length(), 2);
	CObject3D material;
	s->MaterialObjects[1] = &material;
	CVertexBuffer* own = s->AddedVB[LAB_CUBE];
	s->AddedVB[LAB_CUBE] = grouped.vb;
	DrawCube();
	s->AddedVB[LAB_CUBE] = own;
	s->MaterialObjects[1] = nullptr;
	EXPECT_EQ(Draws(), 8u) << "two parts, each ambient and three lights";
	EXPECT_EQ(r->Flag, -1);
	EXPECT_EQ(r->TextureTranslate, 5);
	EXPECT_EQ(r->lodLocked, 1);
	EXPECT_TRUE(r->LOD);
	EXPECT_EQ(r->CurrentEffect, nullptr);
	EXPECT_EQ(r->EffectContext, nullptr);
	for (CIndicesSE* g = grouped.vb->Groups.GetFirst(); g; g = grouped.vb->Groups.GetNext())
		EXPECT_EQ(g->selector, -1);
	r->SetTextureTranslate(0);
	r->SetLOD(false);
}

TEST_F(AddedDrawLab, SingleLightTakesTheMaterialsEffectByTheKindOfLight) {
	std::unique_ptr<CVertexBuffer> fx[6];
	for (auto& e : fx) {
		e = std::make_unique<CVertexBuffer>();
		e->API = r;
		ASSERT_EQ(e->SetVertexProgram(TINTED), nullptr);
		e->setMatrixViewProj("VIEWPROJ");
	}
	CVertexBuffer* shadowedSlot = fx[5].get();
	const int OWN[5] = {MATERIAL_LIT, MATERIAL_SHADOWED_LIT, MATERIAL_EFFECT, MATERIAL_SPOT_MAP_BASIC,
	                    MATERIAL_SPOT_MAP};
	for (int k = 0; k < 5; k++) cube->SceneEffects[OWN[k]] = fx[k].get();
	CVertexBuffer* unshadowed = s->Effects[FX_BUMPWO_BASIC];
	struct Case {
		int mode;
		bool shadowedSlot;
		CVertexBuffer* drawn;
	};
	const Case cases[] = {
	    {0, false, fx[0].get()}, {0, true, fx[1].get()}, {1, false, fx[0].get()}, {1, true, fx[2].get()},
	    {2, false, fx[3].get()}, {2, true, fx[4].get()}, {3, false, unshadowed},  {3, true, shadowedSlot},
	};
	for (const Case& c : cases) {
		s->cloneLightMode = c.mode;
		s->Effects[SLOT_CURRENT_BUMPWO] = c.shadowedSlot ? shadowedSlot : unshadowed;
		r->LastProgramBuffer = nullptr;
		GLDispatchResetCounts();
		s->DrawAddedSingleLight(LAB_CUBE, cube->Coo, cube->M, LAB_LIGHT);
		EXPECT_EQ(Draws(), 1u) << "mode " << c.mode;
		EXPECT_EQ(r->LastProgramBuffer, c.drawn) << "mode " << c.mode << " shadowed slot " << c.shadowedSlot;
	}
	// a projected spot without the material's unshadowed effect: the slot's own
	cube->SceneEffects[MATERIAL_SPOT_MAP_BASIC] = nullptr;
	s->cloneLightMode = 2;
	s->Effects[SLOT_CURRENT_BUMPWO] = unshadowed;
	s->DrawAddedSingleLight(LAB_CUBE, cube->Coo, cube->M, LAB_LIGHT);
	EXPECT_EQ(r->LastProgramBuffer, unshadowed);
	// no light: the states are set and put back, nothing drawn
	GLDispatchResetCounts();
	s->DrawAddedSingleLight(LAB_CUBE, cube->Coo, cube->M, -1);
	EXPECT_EQ(Draws(), 0u);
	EXPECT_EQ(r->Flag, -1);
	for (auto& e : fx) e->Release();
}

TEST_F(AddedDrawLab, LightsWithoutAttenuationOrRangeDrawNoInfinity) {
	s->lightPass = -1;
	s->ShadowColor = CRGBA{};
	// attenuation 0 sends 0, not an infinity: the light's draw is made and adds nothing, where 1 / 0 floods
	// every lit pixel white
	r->Lights[LAB_LIGHT].attenuation = 0.0f;
	const std::vector<unsigned char> px = DrawCube();
	EXPECT_EQ(Draws(), 2u);
	EXPECT_EQ(Coverage(px), 0);
	// the frame setter sends the same guarded values to the effects it serves
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TINTED), nullptr);
	fx.EffectId = 1;
	s->SceneEffects[0] = &fx;
	r->Lights[LAB_LIGHT].range = 0.0f;
	s->SetupDynamicLightEffectsSingle(LAB_LIGHT);
	s->SceneEffects[0] = nullptr;
	float v[4] = {};
	for (CElement<CEffectParameter>* e = fx.Program->parameters->First; e; e = e->next) {
		if (strcmp(e->value.Name, "Attenuation") && strcmp(e->value.Name, "Range")) continue;
		memcpy(v, e->value.Vector, sizeof v);
		for (float f : v) EXPECT_TRUE(std::isfinite(f)) << e->value.Name;
	}
	fx.Release();
	// range 0: that light is not drawn
	DrawCube();
	EXPECT_EQ(Draws(), 1u) << "the ambient draw alone";
}

TEST_F(AddedDrawLab, FlatDrawsByOrderClassInViewAndAtLowDetailWhenFar) {
	s->AddedShown[LAB_CUBE] = 1;
	auto flat = [&](bool atEnd) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		s->DrawAddedFlat(LAB_CUBE, atEnd, s);
		return ReadFrame();
	};
	cube->drawOrder = 0;
	const int full = Coverage(flat(false));
	EXPECT_EQ(Draws(), 1u);
	EXPECT_GT(full, 200);
	flat(true);
	EXPECT_EQ(Draws(), 0u) << "not an object of the end";
	cube->drawOrder = 1;
	flat(false);
	EXPECT_EQ(Draws(), 0u) << "kept for the end";
	flat(true);
	EXPECT_EQ(Draws(), 1u);
	cube->flatAtEnd = 1;
	GLDispatchResetCounts();
	s->DrawFlatAtEnd();
	EXPECT_EQ(Draws(), 1u);
	cube->flatAtEnd = 0;
	cube->drawOrder = 0;

	// a low-detail version half the size, drawn once the camera is farther than the scene's distance
	CObject3D* small = MakeBox(CVector{-0.25f, -2.25f, -0.25f}, CVector{0.25f, -1.75f, 0.25f});
	CVertexBuffer* own = s->AddedVB[LAB_CUBE];
	own->LOD = r->CreateMultiGroupFrom(small, 0x7);
	ASSERT_TRUE(own->LOD);
	small->Free();
	delete small;
	const float distance = (LAB_EYE - cube->Coo).Norme();
	s->lodDistance = distance + 2.0f;
	EXPECT_EQ(Coverage(flat(false)), full);
	s->lodDistance = distance - 2.0f;
	const int far = Coverage(flat(false));
	EXPECT_LT(far, full / 2);
	EXPECT_GT(far, 20);
	EXPECT_FALSE(r->LOD) << "the switch is put back";
	cube->lodDistance = 100.0f; // its own distance: the scene's does not apply
	EXPECT_EQ(Coverage(flat(false)), full);
	own->LOD->Release();
	delete own->LOD;
	own->LOD = nullptr;

	// behind the camera: nothing
	cube->StatusWord |= 512;
	CVector back = LAB_EYE - (LAB_TARGET - LAB_EYE);
	cube->M.m[12] = back.x;
	cube->M.m[13] = back.y;
	cube->M.m[14] = back.z;
	flat(false);
	EXPECT_EQ(Draws(), 0u);
}

TEST_F(AddedDrawLab, SphereTestPassesWhileTheSphereReachesTheEyePlane) {
	CVector ahead = LAB_TARGET - LAB_EYE;
	ahead.Normalise();
	struct Case {
		float along, radius;
		bool seen;
	};
	for (const Case& c : {Case{-0.5f, 1.0f, true}, Case{-1.5f, 1.0f, false}, Case{5.0f, 0.1f, true},
	                      Case{-100.0f, 1.0f, false}}) {
		CVector p = LAB_EYE + ahead * c.along;
		EXPECT_EQ(s->OcclusionSimple(p, c.radius), c.seen) << c.along;
	}
	// beside the view's slopes at depth 5: x / z beyond the aspect
	CVector side = LAB_EYE + ahead * 5.0f + CVector{40.0f, 0.0f, 0.0f};
	EXPECT_FALSE(s->OcclusionSimple(side, 0.5f));
	CVector nan{NAN, 0.0f, 0.0f};
	EXPECT_FALSE(s->OcclusionSimple(nan, 1.0f));
}

