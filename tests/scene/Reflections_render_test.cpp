// Reflections: the frame's mirror-plane records (shared planes either way round, planes facing along the
// view, a full table), the test of what the exterior mirrors can show, and on the shadow lab the exterior
// mirror's stencil mask, its render target with and without a stencil buffer, and the blur of its picture.
#include "ShadowLab.h"

#include <cmath>

#include "scene/SceneEffects.h"

// [SECTION] The frame's records, without a renderer

namespace {

// A world object that only carries mirror planes.
CObject3D* Mirror(std::initializer_list<CPlane> planes, int status = 0) {
	CObject3D* o = new CObject3D;
	o->Status = status;
	o->visible = 1;
	for (const CPlane& p : planes) {
		o->planeInts[o->nPlanes] = 3 + o->nPlanes;
		o->planeFloats[o->nPlanes] = 0.5f + (float)o->nPlanes;
		o->Planes[o->nPlanes++] = p;
	}
	return o;
}

CPlane Plane(float a, float b, float c, float d) {
	CPlane p;
	p.Init(a, b, c, d);
	return p;
}

std::vector<int> Owners(refl& record) {
	std::vector<int> out;
	for (int* i = record.mirrors.GetFirst(); i; i = record.mirrors.GetNext()) out.push_back(*i);
	return out;
}

} // namespace

class ReflectionRecords : public testing::Test {
protected:
	World w;
	void SetUp() override {
		ASSERT_TRUE(w.s);
		// looking along +z
		w.s->Eye = CVector{0.0f, 0.0f, -10.0f};
		w.s->Target = CVector{0.0f, 0.0f, 0.0f};
	}
	void TearDown() override {
		if (w.s) w.s->EmptyReflections();
	}
};

TEST_F(ReflectionRecords, APlaneAndItsFlippedTwinShareOneRecordWithBothOwners) {
	// dot -0.9995 and d terms adding up to 0.0005: the same plane facing the other way
	const float a = std::sqrt(1.0f - 0.9995f * 0.9995f);
	w.Add(Mirror({Plane(0.0f, -1.0f, 0.0f, 2.0f)}));
	w.Add(Mirror({Plane(a, 0.9995f, 0.0f, -1.9995f)}));
	// a third, parallel but 0.01 apart, is a plane of its own
	w.Add(Mirror({Plane(0.0f, -1.0f, 0.0f, 2.01f)}));
	w.s->GatherReflections();
	ASSERT_EQ(w.s->nbReflections, 2);
	EXPECT_EQ(Owners(w.s->reflections[0]), (std::vector<int>{0, 1}));
	EXPECT_EQ(w.s->reflections[0].plane.d, 2.0f);
	EXPECT_EQ(w.s->reflections[0].blurRings, 3);
	EXPECT_EQ(w.s->reflections[0].blurStep, 0.5f);
	EXPECT_EQ(Owners(w.s->reflections[1]), (std::vector<int>{2}));
	w.s->EmptyReflections();
	EXPECT_EQ(w.s->nbReflections, 0);
	EXPECT_EQ(w.s->reflections[0].mirrors.nb, 0);
}

TEST_F(ReflectionRecords, APlaneFacingAlongTheViewOpensNoneButJoinsAMatchingRecord) {
	struct Case {
		const char* name;
		CPlane first, second;
		int records, owners;
	};
	auto facing = [](float dot) { return Plane(0.0f, std::sqrt(1.0f - dot * dot), dot, 5.0f); };
	const Case cases[] = {
	    {"facing the eye opens one", Plane(0, 0, -1, 5), Plane(0, 1, 0, 9), 2, 2},
	    {"dot 0.71 opens none", facing(0.71f), Plane(0, 1, 0, 9), 1, 1},
	    {"dot 0.69 opens one", facing(0.69f), Plane(0, 1, 0, 9), 2, 2},
	    // the flipped twin of a plane already taken joins it whatever its facing
	    {"along the view, matching", Plane(0, 0, -1, 5), Plane(0, 0, 1, -5), 1, 2},
	    // an unnormalised normal is judged by its direction
	    {"long normal", Plane(0, 0, 3, 5), Plane(0, 1, 0, 9), 1, 1},
	};
	for (const Case& k : cases) {
		w.Clear();
		w.Add(Mirror({k.first}));
		w.Add(Mirror({k.second}));
		w.s->GatherReflections();
		EXPECT_EQ(w.s->nbReflections, k.records) << k.name;
		int owners = 0;
		for (int m = 0; m < w.s->nbReflections; m++) owners += w.s->reflections[m].mirrors.nb;
		EXPECT_EQ(owners, k.owners) << k.name;
		w.s->EmptyReflections();
	}
	// objects that are not ordinary zones, out of view or without planes bring none
	w.Clear();
	w.Add(Mirror({Plane(0, 1, 0, 1)}, 2));
	w.s->WorldObjects[w.Add(Mirror({Plane(0, 1, 0, 2)}))]->visible = 0;
	w.Add(Mirror({}));
	w.s->GatherReflections();
	EXPECT_EQ(w.s->nbReflections, 0);
}

TEST_F(ReflectionRecords, PastTheTableFurtherPlanesAreIgnoredAndMatchingOnesStillJoin) {
	// 130 distinct planes in 22 objects of six planes (the last of four), then one matching the first
	for (int p = 0; p < 130; p += 6) {
		CObject3D* o = Mirror({});
		for (int k = 0; k < 6 && p + k < 130; k++) {
			o->Planes[k] = Plane(0.0f, -1.0f, 0.0f, (float)(p + k));
			o->nPlanes = k + 1;
		}
		w.Add(o);
	}
	const int last = w.Add(Mirror({Plane(0.0f, 1.0f, 0.0f, 0.0f)}));
	w.s->GatherReflections();
	EXPECT_EQ(w.s->nbReflections, MAX_REFLECTIONS);
	EXPECT_EQ(Owners(w.s->reflections[0]), (std::vector<int>{0, last}));
	EXPECT_EQ(w.s->reflections[MAX_REFLECTIONS - 1].plane.d, 127.0f);
}

TEST_F(ReflectionRecords, AnObjectAboveTheMirrorsBoxCountsWhenItOverlapsInXAndZ) {
	w.s->reflectionBoxMin = CVector{-1.0f, 0.0f, -1.0f};
	w.s->reflectionBoxMax = CVector{1.0f, 0.5f, 1.0f};
	struct Case {
		const char* name;
		float box[6];
		bool shown;
	};
	const Case cases[] = {
	    {"wholly above", {-0.5f, 0.5f, -5.0f, -4.0f, -0.5f, 0.5f}, true},
	    {"inside", {-0.5f, 0.5f, 0.1f, 0.2f, -0.5f, 0.5f}, true},
	    {"below", {-0.5f, 0.5f, 0.6f, 0.7f, -0.5f, 0.5f}, false},
	    {"right of it", {1.1f, 2.0f, -5.0f, -4.0f, -0.5f, 0.5f}, false},
	    {"left of it", {-3.0f, -1.1f, -5.0f, -4.0f, -0.5f, 0.5f}, false},
	    {"behind it", {-0.5f, 0.5f, -5.0f, -4.0f, 1.1f, 2.0f}, false},
	    {"in front of it", {-0.5f, 0.5f, -5.0f, -4.0f, -3.0f, -1.1f}, false},
	    {"touching in z", {-0.5f, 0.5f, -5.0f, -4.0f, -3.0f, -1.0f}, true},
	};
	CObject3D o;
	for (const Case& k : cases) {
		for (int i = 0; i < 6; i++) o.LinkBox[i] = k.box[i];
		EXPECT_EQ(w.s->MiniMaxiRefl(&o), k.shown) << k.name;
	}
}

// [SECTION] The exterior mirror on the shadow lab

namespace {
// One colour, TINT, wherever the buffer's faces fall.
const char* REFLECTION_FLAT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n"
    "[TECHNIQUE]\n[PASS0]\n[POSITION]\npos = iPos *4 WORLD;\noPos = pos *4 VIEWPROJ;\n[SHADER]\n"
    "Out = TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
} // namespace

class MirrorLab : public ShadowLab {
protected:
	// the scene's effect set is not built: the mirror's passes draw without it but for the blur
	MirrorLab() : ShadowLab(LAB_NO_EFFECTS) {}
	static constexpr int FX_DOF = 168;
	bool ownBlur = false;

	// The scene's blur effect, compiled once per process.
	CVertexBuffer* Blur() {
		static CVertexBuffer* fx = nullptr;
		if (!fx) {
			fx = new CVertexBuffer;
			fx->API = r;
			if (fx->SetVertexProgram(script_dof)) return nullptr;
		}
		return fx;
	}

	CObject3D* floor = nullptr;
	CObject3D saved;
	int viewport2D[4] = {};

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(r->StencilOn) << "the lab's frame has no stencil buffer";
		if (!s->Effects[FX_DOF]) {
			s->Effects[FX_DOF] = Blur();
			ASSERT_TRUE(s->Effects[FX_DOF]);
			ownBlur = true;
		}
		floor = s->WorldObjects[LAB_FLOOR];
		saved.Status = floor->Status;
		saved.Planes[0] = floor->Planes[0];
		saved.planeInts[0] = floor->planeInts[0];
		saved.planeFloats[0] = floor->planeFloats[0];
		// the floor's top as the exterior mirror, the camera on its back side
		floor->Status = 2;
		floor->nPlanes = 1;
		floor->Planes[0].Init(0.0f, 1.0f, 0.0f, 0.0f);
		floor->visible = 1;
		s->Ambient = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
		for (int k = 0; k < 4; k++) viewport2D[k] = r->Viewport2D[k];
	}

	void TearDown() override {
		if (floor) {
			floor->Status = saved.Status;
			floor->nPlanes = 0;
			floor->Planes[0] = saved.Planes[0];
			floor->planeInts[0] = saved.planeInts[0];
			floor->planeFloats[0] = saved.planeFloats[0];
			floor->visible = 1;
			s->reflectionsToTexture = 0;
			s->exteriorReflectionOff = 0;
			s->MirrorIndex = -1;
			s->Surface = SCREEN_CODE;
			s->Ambient = CRGBA{};
			r->StencilOn = true;
			r->LoadReflectionMatrix(CMatrix());
			if (ownBlur) s->Effects[FX_DOF] = nullptr;
		}
		ShadowLab::TearDown();
		if (r) r->SetViewport(viewport2D[0], viewport2D[1], viewport2D[2], viewport2D[3]);
	}

	static GLint Bound() {
		GLint fbo = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
		return fbo;
	}

	// Surface i's pixels, or its stencil bytes, bottom row first.
	std::vector<unsigned char> Read(int i, bool stencil = false) {
		const GLint previous = Bound();
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[i]);
		std::vector<unsigned char> px;
		if (stencil) {
			px.resize(LAB_SIZE * LAB_SIZE);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, px.data());
		} else {
			px = ReadRGBA(LAB_SIZE, LAB_SIZE);
		}
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return px;
	}
};

TEST_F(MirrorLab, TheStencilMarksExactlyTheMirrorAndTheMirrorMatrixIsLoaded) {
	ASSERT_TRUE(s->IsExteriorReflection());
	const std::vector<unsigned char> mark = Read(LAB_FRAME_SURFACE, true);
	CMatrix expected;
	expected.Reflection(0.0f, 1.0f, 0.0f, 0.0f);
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ReflectionMatrix.m[k], expected.m[k]) << k;
	EXPECT_EQ(s->MirrorIndex, LAB_FLOOR);
	EXPECT_EQ(s->ReflectionPlaneFlag, 0);
	EXPECT_EQ(r->States.getState("h"), 21);

	// the mirror drawn plainly, white, where it is placed
	r->SetParams(9, 20);
	r->LoadReflectionMatrix(CMatrix());
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	CMatrix W;
	W.Translation(floor->Coo);
	r->LoadWorldMatrix(W);
	CVertexBuffer flat;
	flat.API = r;
	ASSERT_EQ(flat.SetVertexProgram(REFLECTION_FLAT), nullptr);
	flat.setMatrix("WORLD", W);
	flat.setMatrixViewProj("VIEWPROJ");
	flat.setVector4("TINT", CVector4{1, 1, 1, 1});
	r->SetEffect(&flat);
	r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	flat.Release();
	const std::vector<unsigned char> plain = ReadFrame();
	int covered = 0, wrong = 0;
	for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
		const bool lit = plain[4 * i] || plain[4 * i + 1] || plain[4 * i + 2];
		covered += lit;
		wrong += (mark[i] == 1) != lit || mark[i] > 1;
	}
	EXPECT_GT(covered, LAB_SIZE * LAB_SIZE / 8);
	EXPECT_EQ(wrong, 0);

	// the camera on the mirror's own side: no reflection, the flag up and no mirror matrix
	r->SetParams(9, 20);
	floor->Planes[0].Init(0.0f, -1.0f, 0.0f, 0.0f);
	EXPECT_FALSE(s->IsExteriorReflection());
	EXPECT_EQ(s->ReflectionPlaneFlag, 1);
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ReflectionMatrix.m[k], CMatrix().m[k]) << k;

	// switched off: false before anything is looked at
	s->exteriorReflectionOff = 1;
	floor->Planes[0].Init(0.0f, 1.0f, 0.0f, 0.0f);
	s->reflectionBoxMin = CVector{1.0f, 2.0f, 3.0f};
	EXPECT_FALSE(s->IsExteriorReflection());
	EXPECT_EQ(s->ReflectionPlaneFlag, 1);
	EXPECT_EQ(s->reflectionBoxMin.y, 2.0f);
}

TEST_F(MirrorLab, TheRenderTargetIsReadyWithOrWithoutAStencilBufferTheStencilMaskOnlyWithOne) {
	const int target = s->ReflectionSurfaces[1];
	ASSERT_EQ(target, SURFACE_CODE + 5);
	s->reflectionsToTexture = 1;
	for (bool stencil : {true, false}) {
		r->StencilOn = stencil;
		r->SetParams(9, LAB_FRAME);
		r->LoadReflectionMatrix(CMatrix());
		s->Surface = SCREEN_CODE;
		EXPECT_TRUE(s->IsExteriorReflection()) << stencil;
		EXPECT_EQ(Bound(), (GLint)r->SecondaryFBO[5]) << stencil;
		GLint viewport[4] = {};
		glGetIntegerv(GL_VIEWPORT, viewport);
		EXPECT_EQ(viewport[2], r->WidthSecondary[5]);
		EXPECT_EQ(viewport[3], r->HeightSecondary[5]);
		EXPECT_EQ(s->Surface, LAB_FRAME);
		EXPECT_EQ(r->ReflectionMatrix.m[5], -1.0f) << stencil;
	}
	// the stencil mask without a stencil buffer: nothing prepared, no mirror matrix
	s->reflectionsToTexture = 0;
	r->SetParams(9, LAB_FRAME);
	r->LoadReflectionMatrix(CMatrix());
	EXPECT_FALSE(s->IsExteriorReflection());
	EXPECT_EQ(r->ReflectionMatrix.m[5], 1.0f);
}

TEST_F(MirrorLab, TheBlurAddsTwoRingsOfEightSamplesAroundEachTexel) {
	constexpr int step = 10; // texels; 0.7 of it is 7
	s->reflectionsToTexture = 1;
	s->MirrorIndex = LAB_FLOOR;
	s->Surface = LAB_FRAME;
	floor->planeInts[0] = 2;
	floor->planeFloats[0] = (float)step / LAB_SIZE;
	// the mirror's picture: one white texel
	r->SetParams(9, s->ReflectionSurfaces[1]);
	r->SetViewport(0, 0, LAB_SIZE, LAB_SIZE);
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	constexpr int c = 64;
	glEnable(GL_SCISSOR_TEST);
	glScissor(c, c, 1, 1);
	glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

	s->CloseGrugeReflection();
	EXPECT_EQ(Bound(), (GLint)r->SecondaryFBO[LAB_FRAME_SURFACE]);
	const std::vector<unsigned char> px = Read(5);
	std::vector<std::pair<int, int>> samples = {{0, 0}};
	for (int ring = 1; ring <= 2; ring++) {
		const int a = ring * step, d = ring * 7;
		for (auto o : {std::pair{a, 0}, {-a, 0}, {0, a}, {0, -a}, {d, d}, {-d, -d}, {d, -d}, {-d, d}})
			samples.push_back(o);
	}
	for (auto [dx, dy] : samples) {
		const unsigned char* p = &px[4 * ((c + dy) * LAB_SIZE + c + dx)];
		EXPECT_NEAR(p[0], 16, 1) << dx << ", " << dy;
		EXPECT_NEAR(p[1], 16, 1) << dx << ", " << dy;
	}
	int marked = 0;
	for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) marked += px[4 * i] > 2;
	EXPECT_EQ(marked, (int)samples.size());
}

TEST_F(MirrorLab, ClosingFirstThingAfterConstructionOnlyGoesBackToTheSurface) {
	ZEB* fresh = NewScene();
	ASSERT_TRUE(fresh);
	fresh->Renderer = r;
	ASSERT_EQ(fresh->MirrorIndex, -1);
	for (unsigned char toTexture : {0, 1}) {
		r->SetParams(9, LAB_FRAME);
		fresh->reflectionsToTexture = toTexture;
		fresh->CloseGrugeReflection();
		// the target path goes back to the scene's surface, the screen after construction
		EXPECT_EQ(r->GetSurfaceActive(), toTexture ? SCREEN_CODE : LAB_FRAME);
	}
	DeleteScene(fresh);
}
