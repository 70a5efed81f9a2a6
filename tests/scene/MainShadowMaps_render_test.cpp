// The frame techniques' shadow-map passes and the stencil marking from four maps, on the shadow lab with light
// nodes built by hand: the stencil marks against the analytic shadow of the cube, the stencil clears of the two
// marking forms, the maps bound on the four stages, which receivers each form takes, the day-light map's extent,
// surfaces and freezing, the light match and the reach of the four-direction maps.
#include "ShadowLab.h"

#include <cmath>

#include "render/EffectParameter.h"

namespace {

// The four look directions of a point light's set, as the frame techniques pass them.
CVector FourDirection(int n) {
	static const float D[4][3] = {
	    {-1.0f / 6, -1.0f / 8, 0.28867513f}, {-1.0f / 6, -1.0f / 8, -0.28867513f}, {1.0f / 3, -1.0f / 8, 0}, {0, 0.375f, 0}};
	CVector d{D[n][0], D[n][1], D[n][2]};
	d.Normalise();
	return d;
}

} // namespace

class MainShadowLab : public ShadowLab {
protected:
	MainShadowLab() : ShadowLab(1) {}

	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CMatrix cubeM;
	CLightRecord light0;
	int cubeSlots[3] = {}, floorSlots[3] = {}, cubeFlags = 0;
	float viewDistance = 0.0f;
	CVector sun;
	wolight node; // the light node of the test: the floor, for the lab's light

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeM = cube->M;
		light0 = r->Lights[LAB_LIGHT];
		for (int k = 0; k < 3; k++) cubeSlots[k] = cube->lightSlots[k], floorSlots[k] = floor->lightSlots[k];
		cubeFlags = cube->Flags;
		viewDistance = s->ViewLimits[2];
		sun = s->SunDirection;
		cube->Radius = 0.87f;
		cube->inViewForLights = 1;
		floor->visible = floor->SeenMark = 1;
		floor->Radius = 6.0f;
		s->AddedShown[LAB_CUBE] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		s->stencilCleared = 0;
		// the map surfaces may hold what an earlier test drew
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		for (int& d : s->mainShadowMapDirtyFourty) d = 1;
		// a narrower field than the techniques' 135 degrees keeps the floor's texels small under the light
		s->ShadowAngle[0] = 90.0f;
		s->ShadowAngle[1] = 1.0f;
		VECTOR_MULTI.x = 0.02f;
		VECTOR_MULTI.z = 0.004f;
		node.light = LAB_LIGHT;
		node.objects.Add(LAB_FLOOR);
		Comparers(FX_SHADOWMAPPING4);
	}

	void TearDown() override {
		if (cube) {
			cube->M = cubeM;
			cube->Radius = -1.0f;
			cube->inViewForLights = cube->SeenMark = 0;
			cube->treeFlag = 0;
			cube->Flags = cubeFlags;
			cube->HomeWorldObject = s->WO_w_added(cube->Coo);
			for (int k = 0; k < 3; k++) cube->lightSlots[k] = cubeSlots[k], floor->lightSlots[k] = floorSlots[k];
			floor->visible = 1; // as constructed
			floor->SeenMark = 0;
			floor->Radius = -1.0f;
			s->AddedShown[LAB_CUBE] = 0;
			s->WorldShown[LAB_FLOOR] = 1;
			s->shadowMapQuality = 0;
			s->shadowMapFrozen = 0;
			s->frozenViewDistance = 0.0f;
			s->ViewLimits[2] = viewDistance;
			s->SunDirection = sun;
			s->lightShadowMapClass[LAB_LIGHT] = 0;
			cube->nKeys = 0;
			cube->forceShown = 0;
			s->ShadowAngle[0] = ANGLE_FOURTY;
			r->Lights[LAB_LIGHT] = light0;
			Comparers(FX_SHADOWMAPPING1);
		}
		ShadowLab::TearDown();
	}

	// The current map-comparing slots pointed at a family: FX_SHADOWMAPPING1 (one map) or FX_SHADOWMAPPING4.
	void Comparers(int family) {
		s->Effects[SLOT_CURRENT_SHADOWMAPPING] = s->Effects[family];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = s->Effects[family + FX_SHADOWMAPPING1_MORPH - FX_SHADOWMAPPING1];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] = s->Effects[family + FX_SHADOWMAPPING1_TREE - FX_SHADOWMAPPING1];
	}

	// The four maps of the lab's light rendered by the techniques' four-direction render (main) or the dynamic
	// lights', then the frame's surface and the camera's view back, as the callers of the marking leave them.
	void RenderFourMaps(bool main) {
		for (int n = 0; n < 4; n++) {
			CVector d = FourDirection(n);
			if (main)
				s->MainSingleShadowMappingFourty(n, 0, s->View, &node, LAB_LIGHT, d, LAB_FRAME);
			else
				s->SingleShadowMappingFourty(n, s->View, LAB_LIGHT, d, LAB_FRAME);
		}
		s->BackToDrawingSurface(LAB_FRAME);
		r->LoadViewMatrix(s->View);
	}

	std::vector<unsigned char> ReadSurface(int surface) {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[surface]);
		std::vector<unsigned char> px = ReadRGBA(LAB_SIZE, LAB_SIZE);
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return px;
	}

	std::vector<unsigned char> ReadFrameStencil() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
		std::vector<unsigned char> st(LAB_SIZE * LAB_SIZE);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return st;
	}

	// Per frame pixel: 1 on the floor inside the shadow inShadow(x, z) describes, 0 on the floor outside it, -1
	// within margin of its edge (by a finer walk of the floor), off the floor or near the cube's own pixels.
	template <class F> std::vector<int> FloorOracle(F inShadow, float margin) {
		std::vector<int> cls(LAB_SIZE * LAB_SIZE, -1);
		std::vector<int> seen(LAB_SIZE * LAB_SIZE, 0);
		CMatrix vp;
		r->CalcViewProj(&vp);
		for (float x = -3.9f; x <= 3.9f; x += 0.01f)
			for (float z = -3.9f; z <= 3.9f; z += 0.01f) {
				const float w = x * vp.m[3] + z * vp.m[11] + vp.m[15];
				if (w <= 0.0f) continue;
				const float px = ((x * vp.m[0] + z * vp.m[8] + vp.m[12]) / w * 0.5f + 0.5f) * LAB_SIZE;
				const float py = ((x * vp.m[1] + z * vp.m[9] + vp.m[13]) / w * 0.5f + 0.5f) * LAB_SIZE;
				const int ix = (int)px, iy = (int)py;
				if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) continue;
				// inside (1) or outside (0) at the point and at margin around it, else too near the edge (2)
				int c = inShadow(x, z) ? 1 : 0;
				for (float dx : {-margin, margin})
					for (float dz : {-margin, margin})
						if ((inShadow(x + dx, z + dz) ? 1 : 0) != c) c = 2;
				const int i = iy * LAB_SIZE + ix;
				if (!seen[i]) cls[i] = c;
				else if (cls[i] != c) cls[i] = 2;
				seen[i] = 1;
			}
		float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
		for (int i = 0; i < 8; i++) {
			const CVector c = cube->M.Translation() +
			                  CVector{i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f};
			float px, py;
			if (!Pixel(c, &px, &py)) continue;
			lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
			lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
		}
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				int& k = cls[y * LAB_SIZE + x];
				if (k == 2) k = -1;
				if (x >= lo[0] - 4 && x <= hi[0] + 4 && y >= lo[1] - 4 && y <= hi[1] + 4) k = -1;
			}
		return cls;
	}

	// The shares of the oracle's shadowed and lit floor pixels that the stencil marks; the counts must be large
	// enough to mean something.
	void Score(const std::vector<int>& oracle, double* inMarked, double* outMarked) {
		const std::vector<unsigned char> st = ReadFrameStencil();
		int in = 0, inM = 0, out = 0, outM = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
			if (oracle[i] == 1) in++, inM += st[i] == 1;
			if (oracle[i] == 0) out++, outM += st[i] != 0;
		}
		EXPECT_GT(in, 100);
		EXPECT_GT(out, 1000);
		*inMarked = in ? double(inM) / in : 0.0;
		*outMarked = out ? double(outM) / out : 1.0;
	}

	int StencilMarks() {
		int n = 0;
		for (unsigned char v : ReadFrameStencil()) n += v != 0;
		return n;
	}
};

// [SECTION] Stencil marking from four maps

// The point light's four maps, then each marking form twice: the light's shadow on the floor is marked as the
// oracle has it; the dynamic lights' form clears the stencil once per stencilCleared, the techniques' form on
// every call without touching the flag; the four maps sit on stages 0 to 3.
TEST_F(MainShadowLab, FourMapsMarkThePointLightsShadowAndEachFormClearsByItsRule) {
	s->shadowMapQuality = 1;
	s->useLightSlots = 1;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = LAB_LIGHT;
	// three texels of map 3 (90 degrees over 128 texels, 6 above the floor)
	const std::vector<int> oracle = FloorOracle(LabInShadow, 3.0f * 12.0f / LAB_SIZE);
	CVector look = FourDirection(3);
	const struct {
		const char* what;
		bool main;
		int stencilCleared, clears, clearedAfter;
	} CASES[] = {
	    {"dynamic lights, stencil not yet cleared", false, 0, 1, 1},
	    {"dynamic lights, stencil already cleared", false, 1, 0, 1},
	    {"techniques", true, 0, 2, 0},
	    {"techniques, flag set", true, 1, 2, 1},
	};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		RenderFourMaps(c.main);
		ASSERT_EQ(s->shadowMapTexture, -14);
		s->stencilCleared = c.stencilCleared;
		// the marking draws write depth (depth on after the stencil mode), the dynamic lights' form with its
		// offset: a frame's depth of its own for each row
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		// marks of an earlier pass everywhere: a form that clears must not keep them, one that does not must
		r->ClearStencilBuffer();
		glClearStencil(1);
		glClear(GL_STENCIL_BUFFER_BIT);
		glClearStencil(0);
		LabClears::Reset();
		for (int call = 0; call < 2; call++) {
			const int result = c.main ? s->MainSingleShadowMappingStencil(0, s->View, &node, LAB_LIGHT, look, LAB_FRAME)
			                          : s->SingleShadowMappingStencil(s->View, LAB_LIGHT, look, LAB_FRAME);
			EXPECT_EQ(result, 0);
		}
		EXPECT_EQ(LabClears::stencil, c.clears);
		EXPECT_EQ(s->stencilCleared, c.clearedAfter);
		for (int n = 0; n < 4; n++) EXPECT_EQ(r->StageTexture[n], -14 - n) << n;
		EXPECT_EQ(s->shadowLookDirection, look);
		double in = 0, out = 0;
		Score(oracle, &in, &out);
		EXPECT_GE(in, 0.95);
		if (c.clears == 0) {
			EXPECT_GE(out, 0.99) << "the earlier marks kept";
		} else {
			EXPECT_LE(out, 0.02);
		}
	}
	r->SetParams(9, 20);
}

// Which receivers each form draws, counted by draw calls (the floor's and the cube's draws measured alone first).
// A second world object, out of view, can hold the cube.
TEST_F(MainShadowLab, EachMarkingFormTakesItsOwnReceivers) {
	s->shadowMapQuality = 1;
	RenderFourMaps(false);
	CObject3D away;
	away.visible = 0;
	s->WorldObjects[1] = &away;
	s->nWorldObjects = 2;
	struct Restore {
		ZEB* s;
		~Restore() {
			s->WorldObjects[1] = nullptr;
			s->nWorldObjects = 1;
		}
	} restore{s};
	CVector look = FourDirection(3);
	wolight empty;
	empty.light = LAB_LIGHT;
	auto draws = [&](bool main, wolight* n, int k) {
		GLDispatchResetCounts();
		if (main)
			s->MainSingleShadowMappingStencil(k, s->View, n, LAB_LIGHT, look, LAB_FRAME);
		else
			s->SingleShadowMappingStencil(s->View, LAB_LIGHT, look, LAB_FRAME);
		return Draws();
	};
	s->useLightSlots = 1;
	cube->lightSlots[0] = LAB_LIGHT;
	cube->lightSlots[1] = 5;
	cube->HomeWorldObject = -1;
	s->AddedShown[LAB_CUBE] = 0;
	const unsigned F = draws(true, &node, 0);
	s->AddedShown[LAB_CUBE] = 1;
	const unsigned C = draws(true, &empty, 0);
	ASSERT_GT(F, 0u);
	ASSERT_GT(C, 0u);

	const struct {
		const char* what;
		bool main;
		int k;
		bool emptyNode, floorInView, floorSeen, cubeForLights, cubeAway;
		CVector lightAt;
		float range, cubeRadius;
		bool floor, cubeDrawn;
	} CASES[] = {
	    {"techniques: the node's floor and the matching cube", true, 0, false, true, true, true, false,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, true, true},
	    {"techniques: a node floor out of view", true, 0, false, false, true, true, false, LAB_LIGHT_POSITION, 30.0f,
	     0.87f, false, true},
	    {"techniques: a floor not in the node", true, 0, true, true, true, true, false, LAB_LIGHT_POSITION, 30.0f,
	     0.87f, false, true},
	    {"techniques: the cube's slot 1 is another light", true, 1, false, true, true, true, false,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, true, false},
	    {"techniques: the cube inside a world object out of view", true, 0, false, true, true, true, true,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, true, false},
	    {"techniques: the cube not seen by the lights", true, 0, false, true, true, false, false, LAB_LIGHT_POSITION,
	     30.0f, 0.87f, true, false},
	    {"dynamic lights: the seen floor and the cube in range", false, 0, true, true, true, true, false,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, true, true},
	    {"dynamic lights: the floor not seen by the light's pass", false, 0, true, true, false, true, false,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, false, true},
	    {"dynamic lights: the cube inside a world object out of view", false, 0, true, true, true, true, true,
	     LAB_LIGHT_POSITION, 30.0f, 0.87f, true, false},
	    {"dynamic lights: range 3, cube 5 away with radius 2 (5 < 2 + 4)", false, 0, true, true, true, true, false,
	     CVector{0.0f, -7.0f, 0.0f}, 3.0f, 2.0f, true, true},
	    {"dynamic lights: range 3, cube 5 away with radius 0.87", false, 0, true, true, true, true, false,
	     CVector{0.0f, -7.0f, 0.0f}, 3.0f, 0.87f, true, false},
	};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		floor->visible = c.floorInView;
		floor->SeenMark = c.floorSeen;
		cube->inViewForLights = c.cubeForLights;
		cube->HomeWorldObject = c.cubeAway ? 1 : -1;
		cube->Radius = c.cubeRadius;
		cube->SeenMark = 0;
		r->SetLightPoint(LAB_LIGHT, c.lightAt, 1.0f, 1.0f, 1.0f, 1.0f, c.range);
		EXPECT_EQ(draws(c.main, c.emptyNode ? &empty : &node, c.k), (c.floor ? F : 0u) + (c.cubeDrawn ? C : 0u));
		// the dynamic lights' form marks the added receivers it takes as seen
		if (!c.main) {
			EXPECT_EQ(cube->SeenMark, c.cubeDrawn ? 1 : 0);
		}
	}
	r->SetParams(9, 20);
}
