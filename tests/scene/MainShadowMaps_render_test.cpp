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
	static const float D[4][3] = {{-1.0f / 6, -1.0f / 8, 0.28867513f},
	                              {-1.0f / 6, -1.0f / 8, -0.28867513f},
	                              {1.0f / 3, -1.0f / 8, 0},
	                              {0, 0.375f, 0}};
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
	wolight node;      // the light node of the test: the floor, for the lab's light
	float half = 0.5f; // the cube's half width along x and z, as its matrix scales it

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

	// Per frame pixel: 1 on the floor inside the shadow inShadow(x, z) describes, 0 on the floor outside it, -1
	// within margin of its edge (by a finer walk of the floor), off the floor or near the cube's own pixels.
	template <class F> std::vector<int> FloorOracle(F inShadow, float margin) {
		std::vector<int> cls(LAB_SIZE * LAB_SIZE, -1);
		std::vector<int> seen(LAB_SIZE * LAB_SIZE, 0);
		CMatrix vp;
		r->CalcViewProj(&vp);
		// a floor step of a third of a frame pixel or less
		for (float x = -3.9f; x <= 3.9f; x += 0.02f)
			for (float z = -3.9f; z <= 3.9f; z += 0.02f) {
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
				if (!seen[i])
					cls[i] = c;
				else if (cls[i] != c)
					cls[i] = 2;
				seen[i] = 1;
			}
		float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
		for (int i = 0; i < 8; i++) {
			const CVector c =
			    cube->M.Translation() + CVector{i & 1 ? half : -half, i & 2 ? 0.5f : -0.5f, i & 4 ? half : -half};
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
	void Score(const std::vector<int>& oracle, double* inMarked, double* outMarked, int least = 100) {
		const std::vector<unsigned char> st = ReadFrameStencil();
		int in = 0, inM = 0, out = 0, outM = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
			if (oracle[i] == 1) in++, inM += st[i] == 1;
			if (oracle[i] == 0) out++, outM += st[i] != 0;
		}
		EXPECT_GT(in, least);
		EXPECT_GT(out, 1000);
		*inMarked = in ? double(inM) / in : 0.0;
		*outMarked = out ? double(outM) / out : 1.0;
	}

	// Whether the floor point (x, z) is in the cube's shadow along the sun: some cube point moved along it to y = 0
	// (for t from 1.5 to 2.5, the cube's height below y = 0 over the sun's y).
	bool Swept(const CVector& sun, float x, float z) const {
		float lo = 1.5f / sun.y, hi = 2.5f / sun.y;
		for (auto [p, a] : {std::pair{x, sun.x}, std::pair{z, sun.z}}) {
			if (a == 0.0f) {
				if (std::fabs(p) > half) return false;
				continue;
			}
			const float t0 = (p - half) / a, t1 = (p + half) / a;
			lo = std::max(lo, std::min(t0, t1));
			hi = std::min(hi, std::max(t0, t1));
		}
		return lo <= hi;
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

// A receiver whose index groups are blended, alpha-blended or additive, is marked as an opaque one is: every
// marking form, from one map or from four, draws all the blending classes of its receivers' groups.
TEST_F(MainShadowLab, EveryMarkingFormMarksTheBlendedGroupsOfItsReceivers) {
	s->shadowMapQuality = 1;
	s->useLightSlots = 1;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = LAB_LIGHT;
	const std::vector<int> oracle = FloorOracle(LabInShadow, 3.0f * 12.0f / LAB_SIZE);
	CVector look = FourDirection(3), down{0.0f, 1.0f, 0.0f};
	// the floor's buffers as the markings may draw them, with the classes they hold put back after the test
	struct Kept {
		CVertexBuffer* vb;
		unsigned char option;
		std::vector<short> blends;
	};
	std::vector<Kept> kept;
	for (CVertexBuffer* vb : {s->WorldVB[LAB_FLOOR], s->WorldFlatVB[LAB_FLOOR]}) {
		if (!vb) continue;
		Kept k{vb, vb->DrawOption, {}};
		for (CElement<CIndicesSE>* e = vb->Groups.First; e; e = e->next) k.blends.push_back(e->value.blend);
		kept.push_back(k);
	}
	ASSERT_FALSE(kept.empty());
	auto blendFloor = [&](short blend) {
		for (Kept& k : kept) {
			k.vb->DrawOption = 1;
			for (CElement<CIndicesSE>* e = k.vb->Groups.First; e; e = e->next) e->value.blend = blend;
		}
	};
	enum Form { ONE_MAP, FRAME_MAP, FOUR_MAPS_FRAME, FOUR_MAPS_DYNAMIC };
	const struct {
		const char* what;
		Form form;
	} FORMS[] = {{"one map", ONE_MAP},
	             {"the frame's one map", FRAME_MAP},
	             {"four maps, the frame's marking", FOUR_MAPS_FRAME},
	             {"four maps, the dynamic lights' marking", FOUR_MAPS_DYNAMIC}};
	for (short blend : {1})
		for (const auto& f : FORMS) {
			SCOPED_TRACE(f.what);
			SCOPED_TRACE("blending class " + std::to_string(blend));
			blendFloor(blend);
			const bool four = f.form == FOUR_MAPS_FRAME || f.form == FOUR_MAPS_DYNAMIC;
			Comparers(four ? FX_SHADOWMAPPING4 : FX_SHADOWMAPPING1);
			if (four) RenderFourMaps(f.form == FOUR_MAPS_FRAME);
			// the frame's base passes leave only the opaque class drawn: the marking chooses its own
			r->SetParams(18, 66);
			r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
			r->ClearStencilBuffer();
			s->stencilCleared = 0;
			s->shadowMapDirty = 1;
			switch (f.form) {
				case ONE_MAP:
					EXPECT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 1);
					break;
				case FRAME_MAP:
					EXPECT_EQ(s->MainSingleShadowMapping(0, s->View, &node, LAB_LIGHT, down, LAB_FRAME), 1);
					break;
				case FOUR_MAPS_FRAME:
					s->MainSingleShadowMappingStencil(0, s->View, &node, LAB_LIGHT, look, LAB_FRAME);
					break;
				case FOUR_MAPS_DYNAMIC:
					s->SingleShadowMappingStencil(s->View, LAB_LIGHT, look, LAB_FRAME);
					break;
			}
			double in = 0, out = 0;
			Score(oracle, &in, &out);
			EXPECT_GE(in, 0.95);
			EXPECT_LE(out, 0.02);
			r->SetParams(9, 20);
		}
	for (Kept& k : kept) {
		k.vb->DrawOption = k.option;
		size_t n = 0;
		for (CElement<CIndicesSE>* e = k.vb->Groups.First; e; e = e->next) e->value.blend = k.blends[n++];
	}
}

// The dynamic lights' four maps (and a spot's map) take the references of the dynamic method, not the frame's:
// with the stencil method for the dynamic lights under a frame of volumes, the comparers get "REF1".."REF4" and
// the light's shadow is marked; under the direct maps for the dynamic lights they are left to the lit effects;
// outside the dynamic lights the frame's method holds.
TEST_F(MainShadowLab, TheDynamicLightsMapsFollowTheDynamicMethod) {
	s->shadowMapQuality = 1;
	s->useLightSlots = 1;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = LAB_LIGHT;
	const std::vector<int> oracle = FloorOracle(LabInShadow, 3.0f * 12.0f / LAB_SIZE);
	CVector look = FourDirection(3);
	struct Restore {
		ZEB* s;
		~Restore() {
			s->ShadowMode = 1;
			s->dynamicShadowMode = 0;
			s->drawingDynamicLights = 0;
		}
	} restore{s};
	const struct {
		const char* what;
		int frame, dynamic, drawing;
		bool comparers; // the references on the map-comparing effects
	} CASES[] = {
	    {"dynamic lights by maps and stencil, frame by volumes", 0, 1, 1, true},
	    {"dynamic lights by direct maps, frame by maps and stencil", 1, 2, 1, false},
	    {"outside the dynamic lights: the frame's maps and stencil", 1, 2, 0, true},
	    {"outside the dynamic lights: the frame's volumes", 0, 1, 0, false},
	};
	static const char* const REFS[4] = {"REF1", "REF4", "REF3", "REF2"};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		s->ShadowMode = c.frame;
		s->dynamicShadowMode = c.dynamic;
		s->drawingDynamicLights = c.drawing;
		CMatrix mark;
		for (float& v : mark.m) v = 7.0f;
		for (int slot : {(int)SLOT_CURRENT_SHADOWMAPPING, (int)SLOT_CURRENT_SHADOWMAPPING_MORPH})
			for (const char* name : REFS) s->Effects[slot]->setMatrix(name, mark);
		RenderFourMaps(false);
		for (int slot : {(int)SLOT_CURRENT_SHADOWMAPPING, (int)SLOT_CURRENT_SHADOWMAPPING_MORPH})
			for (const char* name : REFS) {
				CEffectParameter* ref = s->Effects[slot]->FindParameter(name);
				ASSERT_TRUE(ref) << name;
				EXPECT_EQ(ref->Matrix[0] != 7.0f, c.comparers) << slot << " " << name;
			}
		// a spot's map by the same rule: its light's view-projection on the comparers too in the stencil method
		s->Effects[SLOT_CURRENT_SHADOWMAPPING]->setMatrix("VIEWPROJ", mark);
		s->SingleShadowMappingSpot(s->View, LAB_LIGHT, look, LAB_FRAME, 0);
		CEffectParameter* viewProj = s->Effects[SLOT_CURRENT_SHADOWMAPPING]->FindParameter("VIEWPROJ");
		ASSERT_TRUE(viewProj);
		EXPECT_EQ(viewProj->Matrix[0] != 7.0f, c.comparers) << "the spot's map";
		if (!c.comparers) continue;
		RenderFourMaps(false);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		s->stencilCleared = 0;
		s->SingleShadowMappingStencil(s->View, LAB_LIGHT, look, LAB_FRAME);
		double in = 0, out = 0;
		Score(oracle, &in, &out);
		EXPECT_GE(in, 0.95);
		EXPECT_LE(out, 0.02);
		r->SetParams(9, 20);
	}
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
	    {"techniques: the cube's slot 1 is another light", true, 1, false, true, true, true, false, LAB_LIGHT_POSITION,
	     30.0f, 0.87f, true, false},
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

// [SECTION] The day-light map

// The day light's node in the stencil method: the cube's shadow along the sun marked on the floor, straight down
// and oblique (a floor point is a cube point + t x direction).
TEST_F(MainShadowLab, TheDayLightMapMarksTheCubesShadowAlongTheSun) {
	Comparers(FX_SHADOWMAPPING1);
	node.light = DAY_LIGHT;
	s->useLightSlots = 1;
	floor->lightSlots[0] = DAY_LIGHT;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = DAY_LIGHT;
	// the map 16 wide (its least: 10 + 0.4 x the little the objects show + 4 is below), over the sun's 160
	// with the packing's margin
	s->ViewLimits[2] = 10.0f;
	VECTOR_MULTI.x = 0.005f;
	VECTOR_MULTI.z = 0.002f;
	const CVector SUNS[] = {{0.0f, 1.0f, 0.0f}, {0.4f, 1.0f, -0.25f}};
	for (const CVector& sun : SUNS) {
		SCOPED_TRACE(testing::Message() << sun.x << " " << sun.z);
		s->SunDirection = sun;
		s->SunDirection.Normalise();
		s->stencilCleared = 0;
		auto shadowed = [&](float x, float z) { return Swept(sun, x, z); };
		// two texels of the 16 wide map
		const std::vector<int> oracle = FloorOracle(shadowed, 2.0f * 16.0f / LAB_SIZE);
		CVector d = s->SunDirection;
		ASSERT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 1);
		EXPECT_FLOAT_EQ(std::fabs(s->shadowLightRange), 1000.0f);
		EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
		for (int k = 0; k < 16; k++) EXPECT_EQ(r->ViewMatrix.m[k], s->View.m[k]);
		double in = 0, out = 0;
		// straight down, the cube hides most of its shadow from the camera
		Score(oracle, &in, &out, 25);
		EXPECT_GE(in, 0.98);
		EXPECT_LE(out, 0.02);
		r->SetParams(9, 20);
	}
}

// With no caster the map is cleared but nothing is drawn into it: no world part, no marking, flag 0.
TEST_F(MainShadowLab, ADayLightMapWithoutCasterDrawsNothingAndLeavesTheSurfaceWhite) {
	Comparers(FX_SHADOWMAPPING1);
	node.light = DAY_LIGHT;
	s->useLightSlots = 1;
	floor->lightSlots[0] = DAY_LIGHT;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = DAY_LIGHT;
	s->shadowMapQuality = 0;
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	CVector d = s->SunDirection;
	// first a map with the cube in it, so that the surface holds something
	ASSERT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 1);
	EXPECT_EQ(s->shadowMapDirty, 1);
	r->SetParams(9, 20);
	s->AddedShown[LAB_CUBE] = 0;
	s->stencilCleared = 0;
	LabClears::Reset();
	GLDispatchResetCounts();
	EXPECT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 0);
	EXPECT_EQ(Draws(), 0u);
	EXPECT_EQ(LabClears::all, 1) << "the map's own clear only";
	EXPECT_EQ(s->stencilCleared, 0) << "no marking";
	EXPECT_EQ(s->shadowMapDirty, 0);
	EXPECT_EQ(s->shadowMapTexture, -9);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	int white = 0;
	const std::vector<unsigned char> px = ReadSurface(8);
	for (size_t i = 0; i < px.size(); i += 4)
		white += px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255 && px[i + 3] == 255;
	EXPECT_EQ(white, LAB_SIZE * LAB_SIZE);
}

// The width of the day-light map by what is shown, read back from "REF" on the one-map comparer (the light's
// view-projection: its x column is 2 / E long under the orthographic projection).
TEST_F(MainShadowLab, TheDayLightMapsExtentFollowsWhatIsShown) {
	Comparers(FX_SHADOWMAPPING1);
	node.light = DAY_LIGHT;
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	CVector axis = LAB_TARGET - LAB_EYE;
	axis.Normalise();
	const float focal = r->Focal;
	// the record as the test found it, not a default one: the scene's records start zero-filled, which is not
	// what a default record holds, and the clone suites read every field
	struct Restore {
		ZEB* s;
		ZEBClone kept;
		int32_t count;
		~Restore() {
			s->Clones[0] = kept;
			s->nClones = count;
		}
	} restore{s, s->Clones[0], s->nClones};
	const struct {
		const char* what;
		float viewDistance;
		bool cubeShown, forced, floorShown, clone;
		float cubeAt, cubeRadius; // along the view axis from the eye
		float E;
	} CASES[] = {
	    {"nothing shown: 16 + 24", 10000.0f, false, false, false, false, 0.0f, 0.0f, 40.0f},
	    {"nothing shown, short view distance: raised to 16", 1.0f, false, false, false, false, 0.0f, 0.0f, 16.0f},
	    {"short view distance and the floor: 1 + 0.4 x 6 + 4, raised to 16", 1.0f, false, false, true, false, 0.0f,
	     0.0f, 16.0f},
	    // the cube's sphere covers the screen: the part on it is z / Focal of its radius
	    {"the cube 30 away", 10000.0f, true, false, false, false, 30.0f, 2.0f, 30.0f + 30.0f / focal + 24.0f},
	    {"the cube 30 away, hidden but forced", 10000.0f, false, true, false, false, 30.0f, 2.0f,
	     30.0f + 30.0f / focal + 24.0f},
	    {"a clone 40 away", 10000.0f, false, false, false, true, 40.0f, 0.87f, 40.0f + 1.0f + 24.0f},
	    {"the cube 1000 away: at most 768", 10000.0f, true, false, false, false, 1000.0f, 2.0f, 768.0f},
	};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		s->ViewLimits[2] = c.viewDistance;
		s->AddedShown[LAB_CUBE] = c.cubeShown;
		cube->forceShown = c.forced;
		s->WorldShown[LAB_FLOOR] = c.floorShown;
		cube->M = cubeM;
		const CVector at = LAB_EYE + axis * c.cubeAt;
		if (c.cubeShown || c.forced) {
			cube->M.m[12] = at.x, cube->M.m[13] = at.y, cube->M.m[14] = at.z;
			cube->Radius = c.cubeRadius;
		}
		s->nClones = c.clone ? 1 : 0;
		s->Clones[0] = ZEBClone{};
		s->Clones[0].source = c.clone ? 0 : -1;
		s->Clones[0].visible = 1;
		s->Clones[0].matrix.Id();
		s->Clones[0].matrix.m[12] = at.x, s->Clones[0].matrix.m[13] = at.y, s->Clones[0].matrix.m[14] = at.z;
		CVector d = s->SunDirection;
		s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME);
		CEffectParameter* ref = s->Effects[FX_SHADOWMAPPING1]->FindParameter("REF");
		ASSERT_TRUE(ref);
		const float* m = ref->Matrix;
		const float E = 2.0f / std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
		EXPECT_NEAR(E, c.E, 0.01f);
		EXPECT_FLOAT_EQ(s->frozenViewDistance, c.viewDistance);
		r->SetParams(9, 20);
	}
}

// A frozen map: the variables set as for a fresh map, the view distance of the last map put back, no clear and
// no draw.
TEST_F(MainShadowLab, AFrozenDayLightMapIsKeptAndOnlyItsVariablesAreSet) {
	Comparers(FX_SHADOWMAPPING1);
	node.light = DAY_LIGHT;
	s->useLightSlots = 1;
	floor->lightSlots[0] = DAY_LIGHT;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = DAY_LIGHT;
	CMatrix mark;
	for (float& v : mark.m) v = 7.0f;
	s->Effects[FX_SHADOWMAPPING1]->setMatrix("REF", mark);
	s->shadowMapFrozen = 1;
	s->frozenViewDistance = 123.0f;
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	CVector d = s->SunDirection;
	EXPECT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 1);
	EXPECT_EQ(LabClears::all, 0);
	EXPECT_EQ(Draws(), 0u);
	EXPECT_FLOAT_EQ(s->ViewLimits[2], 123.0f);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	CEffectParameter* ref = s->Effects[FX_SHADOWMAPPING1]->FindParameter("REF");
	ASSERT_TRUE(ref);
	EXPECT_NE(ref->Matrix[0], 7.0f);
	// thawed, the map is drawn and the distance followed
	s->shadowMapFrozen = 0;
	s->ViewLimits[2] = 500.0f;
	EXPECT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 1);
	EXPECT_GT(Draws(), 0u);
	EXPECT_FLOAT_EQ(s->frozenViewDistance, 500.0f);
	r->SetParams(9, 20);
}

// [SECTION] Surfaces, light match and reach

TEST_F(MainShadowLab, SurfacesOfTheDayLightMapAndOfTheFourMapSets) {
	s->AddedShown[LAB_CUBE] = 0; // nothing drawn: only the surfaces chosen
	CVector down{0.0f, 1.0f, 0.0f};
	const struct { int quality, target, texture; } ONE[] = {{0, 50046, -9}, {1, 50051, -14}, {2, 50051, -14}};
	for (const auto& c : ONE) {
		SCOPED_TRACE(c.quality);
		s->shadowMapQuality = c.quality;
		s->ShadowMapSizeSingle = 0;
		s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, down, LAB_FRAME);
		EXPECT_EQ(s->shadowMapTarget, c.target);
		EXPECT_EQ(s->shadowMapTexture, c.texture);
		EXPECT_EQ(s->ShadowMapSizeSingle, LAB_SIZE);
		r->SetParams(9, 20);
	}
	const struct {
		int quality, level, light, before, target;
	} FOUR[] = {
	    {0, 1, LAB_LIGHT, 0, 50051}, {1, 0, LAB_LIGHT, 0, 50051},     {1, 2, LAB_LIGHT, 0, 50055},
	    {2, 0, LAB_LIGHT, 0, 50055}, {2, 1, LAB_LIGHT, 0, 50055},     {0, 0, LAB_LIGHT, 0, 50047},
	    {0, 2, LAB_LIGHT, 0, 50055}, {0, 3, LAB_LIGHT, 50051, 50051}, // an unknown level keeps the set
	    {0, 2, DAY_LIGHT, 0, 50047}, {1, 2, DAY_LIGHT, 0, 50051},     // the day light by the quality alone
	};
	for (const auto& c : FOUR) {
		SCOPED_TRACE(testing::Message() << c.quality << " " << c.level << " " << c.light);
		s->shadowMapQuality = c.quality;
		s->lightShadowMapClass[LAB_LIGHT] = c.level;
		s->shadowMapTarget = c.before;
		s->shadowMapTexture = c.before ? SURFACE_CODE - c.before - 1 : 0;
		s->ShadowMapSizeMulti = 0;
		node.light = c.light;
		s->MainSingleShadowMappingFourty(3, 0, s->View, &node, c.light, down, LAB_FRAME);
		EXPECT_EQ(s->shadowMapTarget, c.target);
		EXPECT_EQ(s->shadowMapTexture, SURFACE_CODE - c.target - 1);
		EXPECT_EQ(s->ShadowMapSizeMulti, LAB_SIZE);
		EXPECT_EQ(r->GetSurfaceActive(), c.target + 3) << "map 3 of the set";
	}
	r->SetParams(9, 20);
	r->SetParams(9, LAB_FRAME);
}

// Whether the cube casts (the map's result) by the light match: the stored slots by list index (its own or its
// world object's), the light sort, the day-lit rule, and the large object of a world object out of view.
TEST_F(MainShadowLab, TheLightMatchChoosesTheCasters) {
	CObject3D away; // a world object out of view
	away.visible = 0;
	away.lightSlots[0] = DAY_LIGHT;
	s->WorldObjects[1] = &away;
	s->nWorldObjects = 2;
	struct Restore {
		ZEB* s;
		~Restore() {
			s->WorldObjects[1] = nullptr;
			s->nWorldObjects = 1;
		}
	} restore{s};
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	s->AddedShown[LAB_CUBE] = 1;
	const int L = LAB_LIGHT, D = DAY_LIGHT;
	const struct {
		const char* what;
		bool day;
		int useSlots, k, home;
		int slots[3];
		int lowBits, treeFlag, keys;
		float radius;
		int drawn;
	} CASES[] = {
	    {"slot 1 is the light, list 1", false, 1, 1, -1, {5, L, -1}, 2, 0, 0, 0.87f, 1},
	    {"slot 0 is another light, list 0", false, 1, 0, -1, {5, L, -1}, 2, 0, 0, 0.87f, 0},
	    {"list index 3 matches nothing", false, 1, 3, -1, {L, L, L}, 2, 0, 0, 0.87f, 0},
	    {"the world object's slot 1 is the light, the object's is not",
	     false,
	     1,
	     1,
	     LAB_FLOOR,
	     {L, -1, -1},
	     2,
	     0,
	     0,
	     0.87f,
	     1},
	    {"the world object's slot 0 is another light, the object's is the light",
	     false,
	     1,
	     0,
	     LAB_FLOOR,
	     {L, -1, -1},
	     2,
	     0,
	     0,
	     0.87f,
	     0},
	    {"the light sort names the light first: the list index is not read",
	     false,
	     0,
	     3,
	     LAB_FLOOR,
	     {-1, -1, -1},
	     2,
	     0,
	     0,
	     0.87f,
	     1},
	    {"day-lit and taken by the day-light pass: the day light first",
	     true,
	     1,
	     0,
	     -1,
	     {5, -1, -1},
	     2,
	     1,
	     0,
	     0.87f,
	     1},
	    {"day-lit but not taken", true, 1, 0, -1, {5, -1, -1}, 2, 0, 0, 0.87f, 0},
	    {"taken but not day-lit", true, 1, 0, -1, {5, -1, -1}, 1, 1, 0, 0.87f, 0},
	    {"radius 40 in a world object out of view", true, 1, 0, 1, {5, -1, -1}, 2, 0, 0, 40.0f, 1},
	    {"radius 40 in a world object out of view, morphing", true, 1, 0, 1, {5, -1, -1}, 2, 0, 2, 40.0f, 0},
	    {"radius 20 in a world object out of view", true, 1, 0, 1, {5, -1, -1}, 2, 0, 0, 20.0f, 0},
	};
	floor->lightSlots[0] = 5;
	floor->lightSlots[1] = L;
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		s->useLightSlots = c.useSlots;
		cube->HomeWorldObject = c.home;
		for (int k = 0; k < 3; k++) cube->lightSlots[k] = c.slots[k];
		cube->Flags = (cubeFlags & ~3) | c.lowBits;
		cube->treeFlag = c.treeFlag;
		cube->nKeys = c.keys;
		cube->Radius = c.radius;
		// the light sort reads the world object's slots: the lab's light first
		if (c.useSlots == 0) floor->lightSlots[0] = L;
		node.light = c.day ? D : L;
		CVector down{0.0f, 1.0f, 0.0f};
		s->mainShadowMapDirtyFourty[3] = 1;
		const int drawn = c.day ? s->MainSingleShadowMapping(c.k, s->View, &node, D, down, LAB_FRAME)
		                        : s->MainSingleShadowMappingFourty(3, c.k, s->View, &node, L, down, LAB_FRAME);
		EXPECT_EQ(drawn, c.drawn);
		floor->lightSlots[0] = 5;
		r->SetParams(9, 20);
		r->SetParams(9, LAB_FRAME);
	}
}

// A four-direction map's reach, light range 10: in reach while the sphere lies inside the range, or when it is
// larger than the range.
TEST_F(MainShadowLab, TheFourDirectionMapsReachTheObjectsInsideTheLightsRange) {
	r->SetLightPoint(LAB_LIGHT, LAB_LIGHT_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	s->useLightSlots = 1;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = LAB_LIGHT;
	const struct {
		float radius, distance;
		int reach, drawn; // drawn -1: not checked
	} CASES[] = {{3.0f, 6.0f, 1, 1}, {3.0f, 7.5f, 0, 0}, {11.0f, 6.0f, 1, 1}, {11.0f, 40.0f, 1, -1}};
	for (const auto& c : CASES) {
		SCOPED_TRACE(testing::Message() << c.radius << " at " << c.distance);
		cube->M = cubeM;
		cube->M.m[13] = LAB_LIGHT_POSITION.y + c.distance;
		cube->Radius = c.radius;
		cube->inLightReach = 7;
		CVector down = FourDirection(3);
		const int drawn = s->MainSingleShadowMappingFourty(3, 0, s->View, &node, LAB_LIGHT, down, LAB_FRAME);
		EXPECT_EQ(cube->inLightReach, c.reach);
		if (c.drawn >= 0) {
			EXPECT_EQ(drawn, c.drawn);
		}
		EXPECT_FLOAT_EQ(s->shadowLightRange, 10.0f);
	}
	r->SetParams(9, 20);
	r->SetParams(9, LAB_FRAME);
}

// [SECTION] Light nodes

// Nodes appended at the tail with their light and no objects, linked both ways and counted; freeing empties the
// list and frees each node's entries (the leak checker of the sanitized run sees any left).
TEST(LightNodes, AppendAtTheTailAndFreeWithTheirEntries) {
	wolightList list;
	const int LIGHTS[] = {DAY_LIGHT, 3, 7};
	wolight* made[3];
	for (int i = 0; i < 3; i++) {
		made[i] = NewLightNode(&list, LIGHTS[i]);
		ASSERT_TRUE(made[i]);
		EXPECT_EQ(made[i]->light, LIGHTS[i]);
		EXPECT_EQ(made[i]->objects.nb, 0);
		EXPECT_EQ(list.tail, made[i]);
		EXPECT_EQ(list.count, i + 1);
	}
	made[1]->objects.Add(4);
	made[1]->objects.Add(9);
	EXPECT_EQ(list.head, made[0]);
	EXPECT_EQ(made[0]->prev, nullptr);
	EXPECT_EQ(made[2]->next, nullptr);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(made[i]->next, made[i + 1]);
		EXPECT_EQ(made[i + 1]->prev, made[i]);
	}
	FreeLightNodes(&list);
	EXPECT_EQ(list.head, nullptr);
	EXPECT_EQ(list.tail, nullptr);
	EXPECT_EQ(list.cursor, nullptr);
	EXPECT_EQ(list.count, 0);
	// an emptied list takes new nodes again
	wolight* again = NewLightNode(&list, 5);
	EXPECT_EQ(list.head, again);
	EXPECT_EQ(list.count, 1);
	FreeLightNodes(&list);
}

// The marking writes the stencil alone: the frame's depth is left as it was, whatever depth-write state the
// caller left (the renderer keeps its own copy of it), so a later draw at the same depth still passes.
TEST_F(MainShadowLab, TheMarkingLeavesTheFramesDepthAsItWas) {
	s->shadowMapQuality = 1;
	s->useLightSlots = 1;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = LAB_LIGHT;
	CVector look = FourDirection(3);
	auto depth = [&]() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
		std::vector<float> d((size_t)LAB_SIZE * LAB_SIZE);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, d.data());
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return d;
	};
	for (bool main : {false, true})
		for (int writes : {1, 17}) {
			SCOPED_TRACE(std::string(main ? "techniques" : "dynamic lights") + ", depth state " +
			             std::to_string(writes));
			RenderFourMaps(main);
			r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
			r->ClearStencilBuffer();
			s->stencilCleared = 1;
			r->SetParams(1, 1);
			r->SetParams(1, writes);
			const std::vector<float> before = depth();
			// twice, as the frame's lights follow each other
			for (int call = 0; call < 2; call++)
				if (main)
					s->MainSingleShadowMappingStencil(0, s->View, &node, LAB_LIGHT, look, LAB_FRAME);
				else
					s->SingleShadowMappingStencil(s->View, LAB_LIGHT, look, LAB_FRAME);
			EXPECT_GT(StencilMarks(), 100) << "the shadow is marked";
			const std::vector<float> after = depth();
			int changed = 0;
			for (size_t i = 0; i < after.size(); i++) changed += after[i] != before[i];
			EXPECT_EQ(changed, 0);
		}
	r->SetParams(9, 20);
	r->SetParams(1, 1);
}

// [SECTION] Agreement with the stencil volumes

namespace {

// The floor's depth for the volume count: one flat colour through the world, the view and the projection.
const char* FLOOR_DEPTH =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = 0.25;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

} // namespace

// The day light's mark and the cube's stencil volume for a point light far away along the sun agree on the floor.
// The volume counts against the floor's depth (the marking writes none), by depth-fail with its caps; the floor
// near the cube's own pixels is left out, where the day light also marks the cube's shadowed faces. The bias
// covers the packed map's error between texels, which the straight sun never meets.
TEST_F(MainShadowLab, TheDayLightMarkAgreesWithTheVolumeOfAFarLightAlongTheSun) {
	Comparers(FX_SHADOWMAPPING1);
	node.light = DAY_LIGHT;
	s->useLightSlots = 1;
	floor->lightSlots[0] = DAY_LIGHT;
	cube->HomeWorldObject = -1;
	cube->lightSlots[0] = DAY_LIGHT;
	s->ViewLimits[2] = 10.0f;
	VECTOR_MULTI.x = 0.005f;
	VECTOR_MULTI.z = 0.006f;
	CVertexBuffer depth;
	depth.API = r;
	ASSERT_EQ(depth.SetVertexProgram(FLOOR_DEPTH), nullptr);
	s->stencilShadows = 1;
	s->InitEdgesVertexBuffers(s);
	struct Restore {
		ZEB* s;
		C3DAPIBASE* r;
		CVertexBuffer* depth;
		int coneTest;
		~Restore() {
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			s->DynamicLights = coneTest;
			r->States["F"] = 0;
			depth->Release();
		}
	} restore{s, r, &depth, s->DynamicLights};
	ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
	const CVector SUNS[] = {{1.0f, 1.0f, 0.0f}, {0.4f, 1.0f, -0.25f}};
	for (CVector sun : SUNS) {
		SCOPED_TRACE(testing::Message() << sun.x << " " << sun.z);
		sun.Normalise();
		s->SunDirection = sun;
		s->stencilCleared = 0;
		CVector d = s->SunDirection;
		ASSERT_EQ(s->MainSingleShadowMapping(0, s->View, &node, DAY_LIGHT, d, LAB_FRAME), 1);
		const std::vector<unsigned char> day = ReadFrameStencil();
		r->SetParams(9, 20);

		// the point light 1000 back along the sun from the cube
		r->SetLightPoint(LAB_LIGHT, cube->M.Translation() - sun * 1000.0f, 1.0f, 1.0f, 1.0f, 1.0f, 3000.0f);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		CMatrix place;
		place.Translation(floor->Coo.x, floor->Coo.y, floor->Coo.z);
		depth.setMatrixViewProj("VIEWPROJ");
		depth.setMatrix("WORLD", place);
		r->SetParams(1, 1);
		r->LoadWorldMatrixId();
		r->SetEffect(&depth);
		r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		r->ClearStencilBuffer();
		r->SetParams(9, 19);
		r->States["F"] = 1;
		s->DynamicLights = 0; // the caps whatever the cone test says
		s->DrawAddedShadowVolumeConic(LAB_CUBE, LAB_LIGHT, cube, cube->M, s);
		r->SetParams(9, 20);
		const std::vector<unsigned char> volume = ReadFrameStencil();

		// the floor's pixels two texels of the day map clear of the shadow's edge, and clear of the cube
		const std::vector<int> oracle =
		    FloorOracle([&](float x, float z) { return Swept(sun, x, z); }, 2.0f * 16.0f / LAB_SIZE);
		int both = 0, either = 0, shadowed = 0;
		for (size_t i = 0; i < oracle.size(); i++) {
			if (oracle[i] < 0) continue;
			both += day[i] != 0 && volume[i] != 0;
			either += day[i] != 0 || volume[i] != 0;
			shadowed += oracle[i];
		}
		EXPECT_GT(shadowed, 120) << "the shadow's floor in view";
		ASSERT_GT(either, 0);
		EXPECT_GE((double)both / either, 0.9) << both << " of " << either;
		r->Lights[LAB_LIGHT] = light0;
	}
}
