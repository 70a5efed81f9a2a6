// The built-in effect choice of the draw: which effect a layout, its flags and the renderer's states get, the
// parameters the choice sets (the eight nearest lights, the environment's factor, the two-texture stages),
// the closest-light queries, and the shadow volume without a light.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DrawTestUtil.h"
#include "render/GLDispatch.h"

namespace {

// The choice sets parameters on effects with a program only: each test compiles its built-in on demand first.

void ResetChoiceStates(C3DAPIBASE* r) {
	// NO_ENTRY leaves a state unset, which is not the same as 0: with "b" unset the bump effect is
	// the animated one, with 0 the still one. The states, flags and lights all live in the
	// renderer, so a leftover from one case would change the choice of the next.
	for (const char* s : {"h", "b", "K", "e", "F", "U"}) r->States[s] = NO_ENTRY;
	r->AlphaTest = 0;
	r->Lighting = false;
	r->ProgramHint = false;
	r->StageEnvMode[0] = r->StageEnvMode[1] = GL_MODULATE;
	for (int i = 0; i < MAX_LIGHTS; i++) r->Lights[i].on = 0;
}

// Runs the choice alone, without a draw. The buffer is made current just for the call and detached
// again, because the callers pass buffers on their own stack, which the renderer must not point to
// later. Both outputs start as false, so a true one was set by the choice.
CVertexBuffer* Choose(C3DAPIBASE* r, CVertexBuffer* vb, bool* lit = nullptr, bool* stop = nullptr) {
	bool l = false, s = false;
	r->CurrentVertexBuffer = vb;
	CVertexBuffer* e = r->ChooseBuiltinEffect(vb, &l, &s);
	if (lit) *lit = l;
	if (stop) *stop = s;
	r->CurrentVertexBuffer = nullptr;
	return e;
}

} // namespace

// Each row gives a layout, its flags and the states that differ from the reset ones. The expected
// value is the address of a global effect object, so the comparison is by identity. The lambdas
// capture nothing, which lets them convert to the plain function pointer in the table.
TEST(BuiltinChoice, EffectByLayoutFlagsAndStates) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	const struct {
		const char* what;
		int layout;
		uint32_t flags;
		void (*states)(C3DAPIBASE*);
		CVertexBuffer* expected;
	} cases[] = {
	    {"colours only", 2, 0, [](C3DAPIBASE*) {}, &effect_hll_diffuse_nomap},
	    {"textured", 3, 0, [](C3DAPIBASE*) {}, &effect_hll_diffuse},
	    {"textured, alpha test", 1, 0, [](C3DAPIBASE* r) { r->AlphaTest = 1; }, &effect_hll_diffuse_alphatest},
	    {"two textures, modulate twice", 4, 0, [](C3DAPIBASE*) {}, &effect_hll_multi00},
	    {"two textures, add then modulate, alpha test", 4, 0,
	     [](C3DAPIBASE* r) {
		     // Stage 1 keeps GL_MODULATE from the reset. The two digits in the effect names follow
		     // the stages in order, 1 for add and 0 for modulate: add then modulate gives multi10,
		     // modulate then add gives multi01.
		     r->StageEnvMode[0] = GL_ADD;
		     r->AlphaTest = 1;
	     },
	     &effect_hll_multi10_at},
	    {"light-map layout, modulate then add", 6, 0, [](C3DAPIBASE* r) { r->StageEnvMode[1] = GL_ADD; },
	     &effect_hll_multi01},
	    {"two textures, another mode", 4, 0, [](C3DAPIBASE* r) { r->StageEnvMode[1] = GL_REPLACE; }, nullptr},
	    {"lit", 5, 0, [](C3DAPIBASE* r) { r->Lighting = true; }, &effect_hll_TNL},
	    {"lit, specular, morph", 5, VB_MORPH,
	     [](C3DAPIBASE* r) {
		     // The hint on top of lighting is what asks for the specular variant; the next row has
		     // lighting without it and gets the plain morph one.
		     r->Lighting = true;
		     r->ProgramHint = true;
	     },
	     &effect_hll_TNL_specular_morph},
	    {"lit, morph, alpha test", 5, VB_MORPH,
	     [](C3DAPIBASE* r) {
		     r->Lighting = true;
		     r->AlphaTest = 1;
	     },
	     &effect_hll_TNL_morph_alphatest},
	    {"bump, animated by default", 7, 0, [](C3DAPIBASE*) {}, &effect_hll_bump_mapping_anim},
	    {"bump, still", 7, 0, [](C3DAPIBASE* r) { r->States["b"] = 0; }, &effect_hll_bump_mapping},
	    {"bump, stencil pass", 7, 0, [](C3DAPIBASE* r) { r->States["h"] = 19; }, &effect_hll_bump_mapping_s},
	    {"displacement", 9, 0, [](C3DAPIBASE*) {}, &effect_hll_bump_mapping_displacement},
	    {"environment", 5, VB_UV1_COLORS, [](C3DAPIBASE* r) { r->Lighting = true; }, &effect_hll_envmap1},
	    {"environment, two lights, morph", 5, VB_UV1_COLORS | VB_MORPH, [](C3DAPIBASE* r) { r->States["K"] = 1; },
	     &effect_hll_envmap2_morph},
	    {"environment over a textured layout: the diffuse effect replaces it", 3, VB_UV1_COLORS, [](C3DAPIBASE*) {},
	     &effect_hll_diffuse},
	    {"environment over two textures, other mode", 4, VB_UV1_COLORS,
	     [](C3DAPIBASE* r) { r->StageEnvMode[0] = GL_REPLACE; }, &effect_hll_envmap1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		ResetChoiceStates(r);
		// Must come after the reset, which would otherwise wipe what the row sets.
		c.states(r);
		CVertexBuffer vb;
		vb.Flags = c.flags;
		vb.Layout = c.layout;
		bool lit = false, stop = false;
		EXPECT_EQ(Choose(r, &vb, &lit, &stop), c.expected);
		// Holds for the row that expects nullptr too: two textures in an unsupported mode have no
		// built-in effect, yet the draw is not stopped. A stopped draw is the separate result
		// tested below.
		EXPECT_FALSE(stop);
		// The lit output follows the chosen effect and not the Lighting state. The environment row
		// has Lighting on with layout 5 and must still report false.
		EXPECT_EQ(lit, c.expected == &effect_hll_TNL || c.expected == &effect_hll_TNL_specular_morph ||
		                   c.expected == &effect_hll_TNL_morph_alphatest);
	}
	ResetChoiceStates(r);
}

TEST(BuiltinChoice, ShadowVolumesAndTheLitLayoutWithoutLighting) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ResetChoiceStates(r);
	CVertexBuffer vb;
	vb.Layout = 5;
	// lighting off: nothing is drawn
	bool stop = false;
	// The same layout gives the TNL effect when Lighting is on. Here nullptr comes together with
	// stop, so the caller can tell "draw nothing" from "no built-in effect".
	EXPECT_EQ(Choose(r, &vb, nullptr, &stop), nullptr);
	EXPECT_TRUE(stop);
	// bits 0x800 and 0x1000: a shadow-volume effect, never the environment
	vb.Flags = VB_UV1_COLORS | VB_NORMALS2;
	vb.LightIndex = 2;
	// The light gets a position but is not switched on: the volume goes by LightIndex, whatever
	// the light's switch says.
	r->Lights[2].position = CVector{0, -5, 0};
	EXPECT_EQ(Choose(r, &vb, nullptr, &stop), &effect_hll_stencil_simple);
	EXPECT_FALSE(stop);
	// Unset gives the simple effect, 0 the alternative one. The morph flag added next picks the
	// morph variant of that same effect.
	r->States["F"] = 0;
	vb.Flags |= VB_MORPH;
	EXPECT_EQ(Choose(r, &vb, nullptr, &stop), &effect_hll_stencil_alternative_morph);
	GLint mask = 0;
	// Choosing a shadow-volume effect also prepares the GL state: the low eight stencil bits are
	// writable and culling is off, so both the front and the back faces of the volume reach the
	// stencil.
	glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
	EXPECT_EQ(mask, 255);
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	// without a light (-1 as made) the volume is not drawn at all, instead of reading before the lights
	vb.LightIndex = -1;
	EXPECT_EQ(Choose(r, &vb, nullptr, &stop), nullptr);
	EXPECT_TRUE(stop);
	CVertexBuffer drawn;
	// LightIndex of this buffer is not touched, so it still has the -1 it was made with. This
	// repeats the check through the real draw path.
	MakeQuad(&drawn, r, -0.5f, 0.5f, false);
	drawn.Flags |= VB_NORMALS2;
	r->SetVertexBuffer(&drawn);
	// Reset after the buffer is set, so the counts below belong to the draw itself.
	GLDispatchResetCounts();
	r->DrawVertexBuffer();
	// A sum of 0 means that neither count moved: no geometry was sent and no program was bound.
	EXPECT_EQ(GLCallCount[GLF_DrawElements] + GLCallCount[GLF_UseProgramObjectARB], 0u);
	// Detached before its release, so the renderer does not keep a pointer to a released local.
	r->SetVertexBuffer(nullptr);
	drawn.Release();
	r->SetParams(9, 20); // the stencil pass ends
	r->SetParams(9, 13);
	ResetChoiceStates(r);
}

// Nine lights compete for eight slots. The slots must be filled by distance from the object, which
// is the translation of the world matrix, and not by light number.
TEST(BuiltinChoice, EightNearestOfNineLightsInOrder) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ResetChoiceStates(r);
	// Without a compiled program the choice would set no parameters and the checks on LIGHT1 to
	// COUL8 would read nothing of use.
	REQUIRE_COMPILED(effect_hll_TNL, shader_hll_lighting_8);
	r->Lighting = true;
	CMatrix world;
	// Element 12 is the x translation, so the object stands at (10, 0, 0).
	world.m[12] = 10.0f;
	r->LoadWorldMatrix(world);
	const CVector object{10, 0, 0};
	// nine lights at distances 9, 2, 7, 1 (directional, length 1), 5, 3, 8, 4, 6 from the object
	const float distance[9] = {9, 2, 7, 1, 5, 3, 8, 4, 6};
	for (int i = 0; i < 9; i++) {
		// The records 100, 103 and so on up to 124 leave gaps and lie past the first 64, so the
		// choice has to search further than the closest-light queries do.
		CLightRecord& l = r->Lights[100 + 3 * i];
		l.on = 1;
		l.directional = i == 3;
		// For a directional light the position holds a direction, and its length of 1 counts as
		// the distance. That makes light 3 the nearest.
		l.position = i == 3 ? CVector{0, 1, 0} : CVector{10.0f + distance[i], 0, 0};
		// Red is different for each light, so the colour found in a slot tells which light was put
		// there.
		l.color[0] = 0.1f * (float)i;
		l.color[1] = 0.5f;
		l.color[2] = 1.0f;
	}
	CVertexBuffer vb;
	vb.Layout = 5;
	bool lit = false;
	ASSERT_EQ(Choose(r, &vb, &lit), &effect_hll_TNL);
	EXPECT_TRUE(lit);
	const int order[8] = {3, 1, 5, 7, 4, 8, 2, 6}; // by distance; light 0 (the farthest) is left out
	for (int s = 0; s < 8; s++) {
		SCOPED_TRACE(s);
		const std::string L = "LIGHT" + std::to_string(s + 1), C = "COUL" + std::to_string(s + 1);
		CEffectParameter* light = effect_hll_TNL.FindParameter(L.c_str());
		CEffectParameter* colour = effect_hll_TNL.FindParameter(C.c_str());
		ASSERT_TRUE(light && colour);
		const int i = order[s];
		// A directional light is turned into a point 100 units from the object against its
		// direction: (10, 0, 0) - 100 x (0, 1, 0) = (10, -100, 0). The others keep their position;
		// slot 2 holds light 1 at x = 10 + 2 = 12 with red 0.1.
		const CVector expected = i == 3 ? CVector{10, -100, 0} : CVector{10.0f + distance[i], 0, 0};
		EXPECT_FLOAT_EQ(light->Vector[0], expected.x);
		EXPECT_FLOAT_EQ(light->Vector[1], expected.y);
		EXPECT_FLOAT_EQ(light->Vector[3], 0.0f);
		EXPECT_FLOAT_EQ(colour->Vector[0], 0.1f * (float)i);
		EXPECT_FLOAT_EQ(colour->Vector[3], 1.0f);
	}
	// no light on: every slot holds the object position and no colour
	for (int i = 0; i < MAX_LIGHTS; i++) r->Lights[i].on = 0;
	// The same effect still holds the eight lights from the first choice, so unused slots must be
	// overwritten and not just skipped.
	ASSERT_EQ(Choose(r, &vb), &effect_hll_TNL);
	for (int s = 1; s <= 8; s++) {
		const std::string L = "LIGHT" + std::to_string(s), C = "COUL" + std::to_string(s);
		const float* l = effect_hll_TNL.FindParameter(L.c_str())->Vector;
		const float* c = effect_hll_TNL.FindParameter(C.c_str())->Vector;
		EXPECT_TRUE(l[0] == object.x && l[1] == object.y && l[2] == object.z) << s;
		// The fourth component is 0 here and 1 for a slot with a light.
		EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) << s;
	}
	r->LoadWorldMatrixId();
	ResetChoiceStates(r);
}

TEST(BuiltinChoice, ClosestLightQueries) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ResetChoiceStates(r);
	const CVector p{0, 0, 0};
	EXPECT_EQ(GetCloserLight(r, p), -1);
	r->Lights[70].on = 1; // beyond the 64 examined
	r->Lights[70].position = CVector{0.1f, 0, 0};
	EXPECT_EQ(GetCloserLight(r, p), -1);
	// Light 12 is at distance 1, lights 9 and 4 at distance 2.
	for (int i : {9, 4, 12}) {
		r->Lights[i].on = 1;
		r->Lights[i].position = CVector{0, i == 12 ? 1.0f : 2.0f, 0};
	}
	r->Lights[4].position = CVector{2, 0, 0}; // the same distance as light 9
	EXPECT_EQ(GetCloserLight(r, p), 12);
	// With 12 excluded, 4 and 9 tie and the lower number wins.
	EXPECT_EQ(GetSecondCloserLight(r, 12, p), 4);
	// Excluding -1 excludes no light, so the answer is the nearest one.
	EXPECT_EQ(GetSecondCloserLight(r, -1, p), 12);
	ResetChoiceStates(r);
}

TEST(BuiltinChoice, EnvironmentFactorAndTwoTextureStages) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ResetChoiceStates(r);
	{
		REQUIRE_COMPILED(effect_hll_envmap1, shader_hll_envmap1);
		CVertexBuffer vb;
		vb.Flags = VB_UV1_COLORS;
		vb.Layout = 5;
		for (int stage0 : {-1, 3}) {
			r->StageTexture[0] = stage0;
			ASSERT_EQ(Choose(r, &vb), &effect_hll_envmap1);
			const float* f = effect_hll_envmap1.FindParameter("FactorMap")->Vector;
			EXPECT_FLOAT_EQ(f[0], 1.0f);
			// The second component carries whether stage 0 names a texture: -1 without one, 1 with
			// one.
			EXPECT_FLOAT_EQ(f[1], stage0 < 0 ? -1.0f : 1.0f);
			EXPECT_FLOAT_EQ(f[2], 0.0f);
		}
		// stage 0 names an empty slot: the environment texture is name 0
		ASSERT_NE(effect_hll_envmap1.FindParameter("Env"), nullptr);
		EXPECT_EQ(effect_hll_envmap1.FindParameter("Env")->Texture, 0);
	}
	{
		REQUIRE_COMPILED(effect_hll_multi00, shader_hll_multitexture_mod_mod);
		static const char pixels[16] = {};
		ASSERT_TRUE(r->CreateTexture(60, 2, 2, pixels, 2, 2, 1));
		r->BeginLightmaps();
		const int lm = r->CreateNewLightmap();
		ASSERT_GE(lm, 0);
		// The two units take their texture from different places. Unit 0 has a light-map page
		// bound, so Tex1 must come from the light-map container; unit 1 has none, so Tex2 must
		// come from the stage's texture, slot 60.
		r->SetLightmap(lm); // a light-map page on unit 0
		ASSERT_GE(r->BoundTexture[0], 0);
		r->BoundTexture[1] = -1;
		r->StageTexture[1] = 60;
		CVertexBuffer vb;
		vb.Layout = 4;
		ASSERT_EQ(Choose(r, &vb), &effect_hll_multi00);
		EXPECT_EQ((GLuint)effect_hll_multi00.FindParameter("Tex1")->Texture,
		          r->LightmapContainer->get(r->BoundTexture[0])->getApiID());
		EXPECT_EQ((GLuint)effect_hll_multi00.FindParameter("Tex2")->Texture, r->TextureContainer->get(60)->getApiID());
		r->FreeTexture(60);
		r->ReleaseLightmaps();
		// The pages are gone, so the units must not go on naming them.
		r->BoundTexture[0] = r->BoundTexture[1] = NO_ENTRY;
	}
	// Slot 60 was freed above and must not stay named by stage 1.
	r->StageTexture[0] = r->StageTexture[1] = -555;
	ResetChoiceStates(r);
}

TEST(BuiltinChoice, SecondUseDoesNotCompileAgain) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ResetChoiceStates(r);
	CVertexBuffer vb;
	vb.Layout = 2;
	ASSERT_EQ(Choose(r, &vb), &effect_hll_diffuse_nomap);
	// The flag shows that the effect has its program before the counters are cleared, so a compile
	// by the first choice is not counted.
	ASSERT_TRUE(effect_hll_diffuse_nomap.Flags & VB_PROGRAM);
	GLDispatchResetCounts();
	Choose(r, &vb);
	EXPECT_EQ(GLCallCount[GLF_CreateProgramObjectARB] + GLCallCount[GLF_CompileShaderARB], 0u);
}
