// Plant drawing on the render tests' pbuffer: the four effect texts through glslangValidator, the lit colour of a
// leaf against the lighting formula worked out here, the alpha cut of the leaf effect, which levels take which
// effect, the states left behind, and the swaying form with no sway drawing where the fixed form does.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "generators/RandomManager.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "DrawTestUtil.h"
// last: the X headers define names (Status) that the engine's headers use
#include <GL/glx.h>

namespace {

constexpr int TRUNK_TEXTURE = 90, LEAF_TEXTURE = 91;

// A w x 1 texture of RGBA texels in slot.
bool Texture(C3DAPIBASE* r, int slot, const std::vector<unsigned char>& texels) {
	const int w = int(texels.size() / 4);
	return r->CreateTexture(slot, w, 1, reinterpret_cast<const char*>(texels.data()), w, 1, 1) != 0;
}

std::vector<unsigned char> Uniform(int w, unsigned char red, unsigned char green, unsigned char blue,
                                   unsigned char alpha) {
	std::vector<unsigned char> t;
	for (int i = 0; i < w; i++) t.insert(t.end(), {red, green, blue, alpha});
	return t;
}

// A plant of two levels drawn by hand-made buffers: level 0 (the trunk level) and level 1 (the leaves), each a
// square of half side 0.5 in the plane z = 0, wound both ways and facing +z (normal (0, 0, 1) on every vertex),
// u growing with x. In the swaying form every vertex weighs 0.3 on the world matrix and 0.7 on the sway matrix.
struct TwoLevelPlant {
	CVegetalParams params;
	CVegetal v;
	TwoLevelPlant(C3DAPIBASE* r, int mode, int trunkTexture) {
		params.levels = 1;
		v.params = &params;
		v.api = r;
		v.setMode(mode);
		v.textures[0] = trunkTexture;
		v.textures[1] = LEAF_TEXTURE;
		for (int L = 0; L < 2; L++) v.buffers[L] = Square(r, mode, L == 0 ? 0.0f : -0.001f); // leaves in front
	}
	~TwoLevelPlant() {
		for (CVertexBuffer*& b : v.buffers)
			if (b) {
				b->Release();
				delete b;
				b = nullptr;
			}
	}
	static CVertexBuffer* Square(C3DAPIBASE* r, int mode, float z) {
		CObject3D o;
		o.Init(4, 4);
		const float xs[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
		for (int i = 0; i < 4; i++) {
			CVertex& p = o.Vertices[i];
			p.Stok.Init(xs[i], ys[i], z);
			p.Calc = p.Stok;
			p.Norm.Init(0, 0, 1);
			p.NormCalc = p.Norm;
			p.Map.x = xs[i] + 0.5f;
			p.Map.y = ys[i] + 0.5f;
			p.SetDiffuse(1, 1, 1, 1);
			p.Weight[0] = 0.3f;
			p.Weight[1] = 0.7f;
		}
		o.Faces[0].Init(0, 1, 2);
		o.Faces[1].Init(0, 2, 3);
		o.Faces[2].Init(0, 2, 1);
		o.Faces[3].Init(0, 3, 2);
		for (int f = 0; f < 4; f++) o.Faces[f].InitNorm(0, 0, f < 2 ? 1.0f : -1.0f);
		CVertexBuffer* vb = new CVertexBuffer();
		vb->CreateFrom2(&o, mode == 1 ? 0x808D : 0x8D);
		vb->SetAPI(r);
		o.Free();
		return vb;
	}
};

// Draws the plant on a black frame, the view and projection the identity, and reads the frame back.
std::vector<unsigned char> DrawPlant(C3DAPIBASE* r, CVegetal& v, const CMatrix& world, CVector lightDir,
                                     CVector ambient, CVector color) {
	std::vector<unsigned char> none;
	if (!r->BEGIN()) return none;
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	r->LoadWorldMatrix(world);
	r->LoadViewMatrix(CMatrix());
	r->ViewMatrixGL = CMatrix();
	r->ProjMatrixGL = CMatrix();
	v.draw(CVector{0, 0, -10}, lightDir, ambient, color);
	r->END();
	r->SetVertexBuffer(nullptr);
	return ReadRGBA(64, 64);
}

const unsigned char* At(const std::vector<unsigned char>& px, int x, int y) {
	return &px[size_t(y * 64 + x) * 4];
}

// The lit level colour the effects must give: texture x min(max(L.N x colour, 0) + ambient, 1).
float Lit(float texel, CVector light, CVector normal, float ambient, float colour) {
	light.Normalise();
	normal.Normalise();
	const float k = std::fmax(light.dot(normal) * colour, 0.0f);
	return texel * std::fmin(k + ambient, 1.0f);
}

} // namespace

TEST(VegetalDraw, TheFourTextsTranslateAndPassGlslang) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVegetalParams params;
	CVegetal v;
	v.params = &params;
	v.api = r;
	v.draw(CVector{0, 0, 0}, CVector{0, 0, 1}); // no level has a buffer: only the effects are made
	const struct {
		CVertexBuffer* effect;
		const char* name;
	} effects[] = {{_gen_vegetal_effect_tronc, "trunk"},
	               {_gen_vegetal_effect_feuilles, "leaves"},
	               {_gen_vegetal_effect_tronc_blend, "swaying trunk"},
	               {_gen_vegetal_effect_feuilles_blend, "swaying leaves"}};
	for (const auto& e : effects) {
		SCOPED_TRACE(e.name);
		ASSERT_NE(e.effect, nullptr);
		ASSERT_NE(e.effect->Flags & VB_PROGRAM, 0u);
		ASSERT_NE(e.effect->VertexText[0], nullptr);
		ASSERT_NE(e.effect->FragmentText[0], nullptr);
		const GlslangResult vs = Glslang(e.effect->VertexText[0], "vert");
		EXPECT_TRUE(vs.ok) << vs.log << e.effect->VertexText[0];
		const GlslangResult fs = Glslang(e.effect->FragmentText[0], "frag");
		EXPECT_TRUE(fs.ok) << fs.log << e.effect->FragmentText[0];
		EXPECT_EQ(LinkStatus(e.effect->GLProgram[0]), 1);
	}
	// made once and shared: a second plant finds them
	CVertexBuffer* first = _gen_vegetal_effect_feuilles;
	CVegetal other;
	other.params = &params;
	other.api = r;
	other.draw(CVector{0, 0, 0}, CVector{0, 0, 1});
	EXPECT_EQ(_gen_vegetal_effect_feuilles, first);
}

// Both levels lit by the light (25, 20, 25) (the direction (-25, -20, -25)) with ambient 0.2 and colour 1; the
// trunk level keeps texels the leaf effect would cut, and a trunk level that shares the leaf texture is cut.
TEST(VegetalDraw, LevelsAreLitByTheFormulaAndOnlyLeavesCutTheirAlpha) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, LEAF_TEXTURE, {200, 100, 50, 0x80, 200, 100, 50, 0x80, 200, 100, 50, 0x81,
	                                      200, 100, 50, 0x81}));
	ASSERT_TRUE(Texture(r, TRUNK_TEXTURE, Uniform(4, 60, 120, 240, 0x40)));
	const CVector lightDir{-25, -20, -25}, normal{0, 0, 1};
	{
		SCOPED_TRACE("leaf level over a trunk level of its own texture");
		TwoLevelPlant plant(r, 0, TRUNK_TEXTURE);
		const std::vector<unsigned char> px =
		    DrawPlant(r, plant.v, CMatrix(), lightDir, CVector{0.2f, 0.2f, 0.2f}, CVector{1, 1, 1});
		ASSERT_FALSE(px.empty());
		// u 0.27: alpha 0x80, not above the reference, so the leaf is cut there and the trunk shows
		const unsigned char* cut = At(px, 24, 32);
		EXPECT_NEAR(cut[0], Lit(60, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		EXPECT_NEAR(cut[1], Lit(120, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		EXPECT_NEAR(cut[2], Lit(240, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		// u 0.77: alpha 0x81, the leaf in front
		const unsigned char* kept = At(px, 40, 32);
		EXPECT_NEAR(kept[0], Lit(200, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		EXPECT_NEAR(kept[1], Lit(100, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		EXPECT_NEAR(kept[2], Lit(50, lightDir * -1.0f, normal, 0.2f, 1.0f), 2.0);
		EXPECT_EQ(At(px, 4, 4)[0], 0) << "outside the squares the frame stays black";
	}
	{
		SCOPED_TRACE("a trunk level that shares the leaf texture takes the leaf effect");
		TwoLevelPlant plant(r, 0, LEAF_TEXTURE);
		const std::vector<unsigned char> px =
		    DrawPlant(r, plant.v, CMatrix(), lightDir, CVector{0.2f, 0.2f, 0.2f}, CVector{1, 1, 1});
		ASSERT_FALSE(px.empty());
		const unsigned char* cut = At(px, 24, 32);
		EXPECT_EQ(cut[0], 0);
		EXPECT_EQ(cut[1], 0);
		EXPECT_EQ(cut[2], 0);
	}
	{
		SCOPED_TRACE("ambient and colour clamp at 1");
		TwoLevelPlant plant(r, 0, TRUNK_TEXTURE);
		const std::vector<unsigned char> px =
		    DrawPlant(r, plant.v, CMatrix(), lightDir, CVector{0.7f, 0.7f, 0.7f}, CVector{2, 2, 2});
		ASSERT_FALSE(px.empty());
		EXPECT_NEAR(At(px, 40, 32)[0], 200, 2.0);
		// light from behind: the diffuse term is 0, only the ambient lights
		const std::vector<unsigned char> back =
		    DrawPlant(r, plant.v, CMatrix(), lightDir * -1.0f, CVector{0.3f, 0.3f, 0.3f}, CVector{1, 1, 1});
		ASSERT_FALSE(back.empty());
		EXPECT_NEAR(At(back, 40, 32)[0], 200 * 0.3f, 2.0);
	}
	r->FreeTexture(LEAF_TEXTURE);
	r->FreeTexture(TRUNK_TEXTURE);
}

TEST(VegetalDraw, LeavesOnlyDrawsOneLevelAndTheStatesEndOff) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, LEAF_TEXTURE, Uniform(4, 200, 100, 50, 0xFF)));
	ASSERT_TRUE(Texture(r, TRUNK_TEXTURE, Uniform(4, 60, 120, 240, 0xFF)));
	TwoLevelPlant plant(r, 0, TRUNK_TEXTURE);
	for (const int leavesOnly : {0, 1}) {
		SCOPED_TRACE(leavesOnly);
		plant.v.leavesOnly = leavesOnly;
		r->SetParams(6, 1); // blending and the alpha test on before the plant
		r->SetParams(21, 264);
		GLDispatchResetCounts();
		ASSERT_FALSE(DrawPlant(r, plant.v, CMatrix(), CVector{0, 0, -1}, CVector{0.2f, 0.2f, 0.2f},
		                       CVector{1, 1, 1})
		                 .empty());
		EXPECT_EQ(GLCallCount[GLF_DrawElements], leavesOnly ? 1u : 2u);
		EXPECT_EQ(r->AlphaTest, 0);
		EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
		EXPECT_FALSE(glIsEnabled(GL_BLEND));
	}
	r->FreeTexture(LEAF_TEXTURE);
	r->FreeTexture(TRUNK_TEXTURE);
}

// A plant made before the renderer's video start (a scene loaded before the window's context exists) makes no
// effect: the effects are made once for the whole program, and one made without a context would stay without its
// program, so that no plant would draw after the start. The first draw after the start makes them.
TEST(VegetalDraw, APlantMadeBeforeTheVideoStartStillDrawsAfterIt) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer** const shared[4] = {&_gen_vegetal_effect_tronc, &_gen_vegetal_effect_feuilles,
	                                   &_gen_vegetal_effect_tronc_blend, &_gen_vegetal_effect_feuilles_blend};
	CVertexBuffer* kept[4];
	for (int k = 0; k < 4; k++) kept[k] = *shared[k], *shared[k] = nullptr; // as before any plant was made
	Display* dpy = glXGetCurrentDisplay();
	const GLXDrawable drawable = glXGetCurrentDrawable();
	const GLXContext context = glXGetCurrentContext();
	{
		C3DAPIBASE idle; // never started
		CVegetalParams params;
		CVegetal early;
		early.params = &params;
		early.api = &idle;
		ASSERT_TRUE(glXMakeContextCurrent(dpy, None, None, nullptr));
		early.draw(CVector{0, 0, 0}, CVector{0, 0, 1});
		ASSERT_TRUE(glXMakeContextCurrent(dpy, drawable, drawable, context));
	}
	ASSERT_TRUE(Texture(r, LEAF_TEXTURE, Uniform(4, 200, 100, 50, 0xFF)));
	ASSERT_TRUE(Texture(r, TRUNK_TEXTURE, Uniform(4, 60, 120, 240, 0xFF)));
	{
		TwoLevelPlant plant(r, 0, TRUNK_TEXTURE);
		const std::vector<unsigned char> px =
		    DrawPlant(r, plant.v, CMatrix(), CVector{0, 0, -1}, CVector{1, 1, 1}, CVector{1, 1, 1});
		ASSERT_FALSE(px.empty());
		EXPECT_NEAR(At(px, 40, 32)[0], 200, 2.0) << "the leaf level drawn";
	}
	for (int k = 0; k < 4; k++) {
		EXPECT_TRUE(*shared[k] && ((*shared[k])->Flags & VB_PROGRAM)) << "effect " << k;
		if (*shared[k]) (*shared[k])->Release();
		delete *shared[k];
		*shared[k] = kept[k];
	}
	r->FreeTexture(LEAF_TEXTURE);
	r->FreeTexture(TRUNK_TEXTURE);
}

// With no sway and no reflection the sway matrix is the world matrix, so the swaying form draws every vertex
// where the fixed form does; a sway moves the levels.
TEST(VegetalDraw, SwayingFormWithoutSwayDrawsTheFixedForm) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, LEAF_TEXTURE, Uniform(4, 200, 100, 50, 0xFF)));
	ASSERT_TRUE(Texture(r, TRUNK_TEXTURE, Uniform(4, 60, 120, 240, 0xFF)));
	r->LoadReflectionMatrix(CMatrix());
	CMatrix world;
	world.RotationDegre(0.0f, 0.0f, 30.0f);
	world.Translation(CVector{0.1f, -0.05f, 0.0f});
	const CVector lightDir{-1, -2, -3}, ambient{0.2f, 0.2f, 0.2f}, colour{1, 1, 1};
	TwoLevelPlant fixed(r, 0, TRUNK_TEXTURE), swaying(r, 1, TRUNK_TEXTURE);
	const std::vector<unsigned char> a = DrawPlant(r, fixed.v, world, lightDir, ambient, colour);
	const std::vector<unsigned char> b = DrawPlant(r, swaying.v, world, lightDir, ambient, colour);
	ASSERT_EQ(a.size(), b.size());
	ASSERT_FALSE(a.empty());
	int differing = 0, covered = 0;
	for (size_t i = 0; i < a.size(); i += 4) {
		if (a[i] || a[i + 1] || a[i + 2]) covered++;
		for (int c = 0; c < 3; c++)
			if (std::abs(int(a[i + c]) - int(b[i + c])) > 1) {
				differing++;
				break;
			}
	}
	EXPECT_GT(covered, 500) << "the rotated squares cover a good part of the frame";
	EXPECT_EQ(differing, 0);
	swaying.v.setDistort(0.0f, 0.0f, 40.0f);
	const std::vector<unsigned char> turned = DrawPlant(r, swaying.v, world, lightDir, ambient, colour);
	ASSERT_EQ(turned.size(), a.size());
	differing = 0;
	for (size_t i = 0; i < a.size(); i += 4)
		if (std::abs(int(a[i]) - int(turned[i])) > 1) differing++;
	EXPECT_GT(differing, 50) << "a sway of 40 degrees moves the squares";
	r->FreeTexture(LEAF_TEXTURE);
	r->FreeTexture(TRUNK_TEXTURE);
}
