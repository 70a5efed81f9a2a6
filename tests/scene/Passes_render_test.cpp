// The drawing passes' callbacks and lookups on the shadow lab's renderer: the lab itself (camera, geometry and
// effect set), the material parts of a grouped buffer as pixels, the light contexts' choice of groups, and the
// return to the frame's surface.
#include "ShadowLab.h"

#include <cstring>

namespace {

// Positions through WORLD and VIEWPROJ, vertex colour times TINT; culling off.
const char* LAB_TINT =
    "[VERTEXFORMAT]\nXYZ DIFFUSE\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n"
    "[POSITION]\npos = iPos *4 WORLD;\noPos = pos *4 VIEWPROJ;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\n"
    "Out = Diffuse * TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
// The same in TINT alone, for buffers without colours (the scene's added-object buffers).
const char* LAB_FLAT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR "
    "TINT;\n[TECHNIQUE]\n[PASS0]\n"
    "[POSITION]\npos = iPos *4 WORLD;\noPos = pos *4 VIEWPROJ;\n[SHADER]\nOut = TINT;\n[RENDER_STATE]\nCULL NONE\n"
    "[END]\n";

const unsigned char* At(const std::vector<unsigned char>& px, int x, int y) {
	return &px[(size_t(y) * LAB_SIZE + x) * 4];
}

bool Dark(const unsigned char* p) {
	return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// n quads side by side over x in [-1, 1], y in [-0.5, 0.5] at depth 0, white; quad q has texture textures[q]
// and face tag level levels[q]. Grouped by the renderer's conversion (one group per texture and level).
CVertexBuffer* Strip(C3DAPIBASE* r, const std::vector<int>& textures, const std::vector<int>& levels) {
	const int n = static_cast<int>(textures.size());
	CObject3D mesh;
	mesh.Init(4 * n, 2 * n);
	const float w = 2.0f / n;
	for (int q = 0; q < n; q++) {
		const float x0 = -1.0f + w * q, x1 = x0 + w;
		const float xs[4] = {x0, x1, x1, x0}, ys[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
		for (int k = 0; k < 4; k++) {
			mesh.Vertices[4 * q + k].Stok.Init(xs[k], ys[k], 0.0f);
			mesh.Vertices[4 * q + k].Map.x = k == 1 || k == 2 ? 1.0f : 0.0f;
			mesh.Vertices[4 * q + k].Map.y = k >= 2 ? 1.0f : 0.0f;
			mesh.Vertices[4 * q + k].SetDiffuse(1, 1, 1, 1);
		}
		mesh.Faces[2 * q].Init(4 * q, 4 * q + 1, 4 * q + 2);
		mesh.Faces[2 * q + 1].Init(4 * q, 4 * q + 2, 4 * q + 3);
		for (int f = 2 * q; f < 2 * q + 2; f++) {
			mesh.Faces[f].nT = static_cast<short>(textures[q]);
			mesh.Faces[f].tag = levels[q];
		}
	}
	mesh.SetFaces();
	mesh.CalculateNormals(-1);
	CVertexBuffer* vb = r->CreateMultiGroupFrom(&mesh, 0x7);
	mesh.Free();
	return vb;
}

void ClipSpace(CVertexBuffer* fx) {
	fx->setMatrix("WORLD", CMatrix());
	fx->setMatrix("VIEWPROJ", CMatrix());
}

// The GL texture name an effect holds for a sampler.
int32_t Bound(CVertexBuffer* fx, const char* name) {
	for (CElement<CEffectParameter>* e = fx->Program->parameters->First; e; e = e->next)
		if (!strcmp(e->value.Name, name)) return e->value.Texture;
	return -1;
}

struct PassOwned {
	CVertexBuffer* vb;
	~PassOwned() {
		if (vb) vb->Release();
		delete vb;
	}
};

} // namespace

class PassesLab : public ShadowLab {};

// The lab's own promise: the light seen, the cube's light found, the cube on screen where the camera puts it
// and the shadow's span about 30 pixels.
TEST_F(PassesLab, FramesTheCubeOverTheFloorWithTheLightInView) {
	ASSERT_EQ(s->nVisibleLights, 1);
	EXPECT_EQ(s->VisibleLights[0], LAB_LIGHT);
	EXPECT_FLOAT_EQ(s->visibleLights[0].rangeSq, 1.2f * LAB_LIGHT_RANGE * LAB_LIGHT_RANGE);
	CObject3D* cube = s->AddedObjects[LAB_CUBE];
	EXPECT_EQ(cube->HomeWorldObject, -1);
	EXPECT_EQ(cube->lightSlots[1], LAB_LIGHT) << "found among the visible lights";
	ASSERT_TRUE(s->AddedVB[LAB_CUBE]);
	ASSERT_TRUE(s->WorldVB[LAB_FLOOR]);

	float left, right, y0, y1, cx, cy;
	ASSERT_TRUE(Pixel(CVector{-LAB_SHADOW_HALF, 0, 0}, &left, &y0));
	ASSERT_TRUE(Pixel(CVector{LAB_SHADOW_HALF, 0, 0}, &right, &y1));
	EXPECT_NEAR(std::fabs(right - left), LAB_SHADOW_PIXELS, 3.0f);
	EXPECT_TRUE(LabInShadow(0.8f, -0.8f));
	EXPECT_FALSE(LabInShadow(0.9f, 0.0f));
	// a pass that drew elsewhere comes back to this very projection
	const CMatrix projection = r->ProjMatrixGL;
	r->SetParams(9, SURFACE_CODE + 3);
	r->SetProjectionFov(20.0f, 2.0f);
	s->BackToDrawingSurface(LAB_FRAME);
	for (int k = 0; k < 16; k++) EXPECT_NEAR(r->ProjMatrixGL.m[k], projection.m[k], 1e-6f) << k;
	GLDispatchResetCounts();

	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(LAB_FLAT), nullptr);
	r->LoadWorldMatrix(cube->M);
	fx.setMatrixWorld("WORLD");
	fx.setMatrixViewProj("VIEWPROJ");
	fx.setVector4("TINT", CVector4{1, 0, 0, 1});
	r->SetEffect(&fx);
	r->SetVertexBuffer(s->AddedVB[LAB_CUBE]);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	EXPECT_GE(Draws(), 1u);
	EXPECT_EQ(FramebufferBinds(), 0u) << "drawn on the frame's surface";
	const std::vector<unsigned char> px = ReadFrame();
	ASSERT_TRUE(Pixel(CVector{0, -2, 0}, &cx, &cy));
	EXPECT_EQ(At(px, int(cx), int(cy))[0], 255) << "the cube at its projection";
	EXPECT_TRUE(Dark(At(px, 2, 2))) << "nothing drawn in the corner";
	fx.Release();
	// the clear shim tells stencil clears apart
	LabClears::Reset();
	r->ClearZBuffer();
	r->ClearStencilBuffer();
	EXPECT_EQ(LabClears::all, 2);
	EXPECT_EQ(LabClears::stencil, 1);
}

TEST_F(PassesLab, MaterialPartDrawsOnlyTheGroupsOfItsTexture) {
	const int A = 1, B = 2, C = 3, D = 4;
	PassOwned strip{Strip(r, {A, B, C, D}, {0, 0, 0, 0})};
	ASSERT_TRUE(strip.vb);
	ASSERT_EQ(strip.vb->Groups.Length(), 4);
	// the conversion orders its groups by texture: the last is renamed A, so that one texture has two groups
	// that are not neighbours
	strip.vb->Groups.Last->value.texture = A;
	CObject3D matB, matC;
	s->MaterialObjects[B] = &matB;
	s->MaterialObjects[C] = &matC;
	int list[5];
	const int n = s->GetMaterialRelatives(strip.vb, list);
	s->MaterialObjects[B] = s->MaterialObjects[C] = nullptr;
	ASSERT_EQ(n, 3);
	EXPECT_EQ(list[1], B);
	EXPECT_EQ(list[2], C);

	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(LAB_TINT), nullptr);
	ClipSpace(&fx);
	fx.setVector4("TINT", CVector4{1, 1, 1, 1});
	// quad q covers columns 32 q .. 32 q + 31 of the frame, rows 32 .. 95
	auto drawn = [&](int flag) {
		r->ClearVideoAndZBuffer(0, 0, 0, 0);
		r->SetFlag(flag);
		r->SetEffect(&fx);
		r->SetVertexBuffer(strip.vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		const std::vector<unsigned char> px = ReadFrame();
		std::vector<bool> lit;
		for (int q = 0; q < 4; q++) lit.push_back(!Dark(At(px, 32 * q + 16, 64)));
		return lit;
	};
	EXPECT_EQ(drawn(1), (std::vector<bool>{false, true, false, false})) << "part 1: B's triangles only";
	EXPECT_EQ(drawn(2), (std::vector<bool>{false, false, true, false}));
	EXPECT_EQ(drawn(-1), (std::vector<bool>{true, false, false, true})) << "the groups without a material object";
	s->Resetnfo(strip.vb);
	EXPECT_EQ(drawn(1), (std::vector<bool>{false, false, false, false}));
	EXPECT_EQ(drawn(-1), (std::vector<bool>{true, true, true, true}));
	fx.Release();
}

TEST_F(PassesLab, LightContextDrawsOnlyItsMaskAndBindsNothingForTheOthers) {
	const int T1 = 2, T2 = 3;
	struct Textures {
		C3DAPIBASE* r;
		~Textures() {
			r->FreeTexture(T1);
			r->FreeTexture(T2);
		}
	} textures{r};
	const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	ASSERT_TRUE(r->CreateTexture(T1, 2, 2, white, 2, 2, 1));
	ASSERT_TRUE(r->CreateTexture(T2, 2, 2, white, 2, 2, 1));
	const int32_t name1 = (int32_t)r->TextureContainer->get(T1)->getApiID();
	const int32_t name2 = (int32_t)r->TextureContainer->get(T2)->getApiID();
	ASSERT_NE(name1, name2);
	// quad 0 reached by light slot 0 only (mask 1), quad 1 by slot 1 only (mask 2)
	PassOwned strip{Strip(r, {T1, T2}, {1, 2})};
	ASSERT_TRUE(strip.vb);
	ASSERT_EQ(strip.vb->Groups.Length(), 2);

	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(TexturedEffect()), nullptr);
	ClipSpace(&fx);
	struct Case {
		int hook;
		unsigned draws;
		bool quad0, quad1;
		int32_t lastTex;
	};
	const Case cases[] = {
	    {HOOK_LIGHT1, 1, true, false, name1},
	    {HOOK_LIGHT2, 1, false, true, name2},
	    {HOOK_LIGHT3, 0, false, false, 0},
	    {HOOK_AMBIENT, 2, true, true, name2},
	};
	for (const Case& c : cases) {
		r->ClearVideoAndZBuffer(0, 0, 0, 0);
		fx.setTextureObject("Tex", 0);
		GLDispatchResetCounts();
		r->SetEffectContext(&s->Hooks[c.hook]);
		r->SetEffect(&fx);
		r->SetVertexBuffer(strip.vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
		EXPECT_EQ(Draws(), c.draws) << "context " << c.hook;
		EXPECT_EQ(Bound(&fx, "Tex"), c.lastTex) << "context " << c.hook;
		const std::vector<unsigned char> px = ReadFrame();
		EXPECT_EQ(!Dark(At(px, 32, 64)), c.quad0) << "context " << c.hook;
		EXPECT_EQ(!Dark(At(px, 96, 64)), c.quad1) << "context " << c.hook;
	}
	fx.Release();
}

TEST_F(PassesLab, BackToTheDrawingSurfaceRestoresViewportFramebufferAndProjection) {
	auto viewport = [] {
		GLint v[4];
		glGetIntegerv(GL_VIEWPORT, v);
		return std::vector<int>{v[0], v[1], v[2], v[3]};
	};
	auto framebuffer = [] {
		GLint f = -1;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &f);
		return f;
	};
	// a surface: its whole viewport, its framebuffer and the remembered projection size
	r->SetParams(9, SCREEN_CODE);
	r->SetProjection(64, 48);
	const CMatrix screenProjection = r->ProjMatrixGL;
	r->SetParams(9, SURFACE_CODE + 3);
	r->SetViewport(0, 0, 10, 10);
	s->BackToDrawingSurface(LAB_FRAME);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	EXPECT_EQ(viewport(), (std::vector<int>{0, 0, LAB_SIZE, LAB_SIZE}));
	EXPECT_EQ(framebuffer(), (GLint)r->SecondaryFBO[LAB_FRAME_SURFACE]);
	EXPECT_EQ(r->States.getState("M"), 1);
	EXPECT_EQ(r->RecordedScreen[0], 64) << "a surface's projection is not remembered";

	// the screen with a remembered size: that viewport and projection
	r->SetParams(9, SURFACE_CODE + 3);
	r->SetViewport(0, 0, 10, 10);
	r->SetProjectionFov(20.0f, 2.0f);
	s->BackToDrawingSurface(SCREEN_CODE);
	EXPECT_EQ(r->GetSurfaceActive(), SCREEN_CODE);
	EXPECT_EQ(framebuffer(), 0);
	EXPECT_EQ(viewport(), (std::vector<int>{0, 64 - 48, 64, 48}));
	EXPECT_TRUE(r->ProjMatrixGL == screenProjection);

	// with none remembered: the screen's whole viewport and its default projection
	r->RecordedScreen[0] = r->RecordedScreen[1] = -1;
	r->SetParams(9, SURFACE_CODE + 3);
	r->SetViewport(0, 0, 10, 10);
	s->BackToDrawingSurface(SCREEN_CODE);
	EXPECT_EQ(viewport(), (std::vector<int>{0, 0, 64, 64}));
	r->SetProjection();
	const CMatrix defaultProjection = r->ProjMatrixGL;
	r->SetProjectionFov(20.0f, 2.0f);
	r->RecordedScreen[0] = r->RecordedScreen[1] = -1;
	s->BackToDrawingSurface(SCREEN_CODE);
	EXPECT_TRUE(r->ProjMatrixGL == defaultProjection);
}

TEST_F(PassesLab, BasicLightingVariablesOfAnEffect) {
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nVECTOR VECLIGHT;\nVECTOR CAMERA;\nVECTOR Ambient;\n"
	                              "VECTOR Color;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\npos = iPos + VECLIGHT;\n"
	                              "pos = pos + CAMERA;\npos = pos + Ambient;\noPos = pos + Color;\n[END]\n"),
	          nullptr);
	fx.ViewPoint.Init(4, 5, 6);
	r->SetAmbient(0.25f, 0.5f, 0.75f);
	auto expect = [&fx](const char* name, float x, float y, float z) {
		CEffectParameter* p = fx.FindParameter(name);
		ASSERT_TRUE(p) << name;
		EXPECT_FLOAT_EQ(p->Vector[0], x) << name;
		EXPECT_FLOAT_EQ(p->Vector[1], y) << name;
		EXPECT_FLOAT_EQ(p->Vector[2], z) << name;
	};
	BasicShaderEnv(&fx, r, CVector{0, 3, 4});
	expect("VECLIGHT", 0.0f, 0.6f, 0.8f);
	expect("CAMERA", 4, 5, 6);
	expect("Ambient", 0.25f, 0.5f, 0.75f);
	expect("Color", 1, 1, 1);
	fx.ViewPoint.Init(-1, -2, -3);
	r->SetAmbient(0.1f, 0.2f, 0.3f);
	BasicShaderEnvShd(&fx, r, CVector{0, 3, 4});
	expect("VECLIGHT", 0, 0, 0);
	expect("CAMERA", -1, -2, -3);
	expect("Ambient", 0.1f, 0.2f, 0.3f);
	expect("Color", 1, 1, 1);
	r->SetAmbient(0, 0, 0);
	fx.Release();
}
