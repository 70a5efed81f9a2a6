// Clones in the shadow-map renders on the shadow lab (maps plus stencil): an added-object clone and a morphing
// world-object clone cast into every map render, read back from the map surface; a clone that casts no shadow
// or a scene whose switch keeps clones out leaves the map clear; the clones in view are drawn as receivers of
// the stencil markings for their light alone.
#include "ShadowLab.h"
// the X11 headers define Status, a mesh member
#undef Status

#include <cstring>

namespace {

// The distance a map texel holds, unpacked as the map-comparing effects read it.
double Unpack(const unsigned char* p) {
	return p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) + p[2] / 255.0 / 256.0 +
	       p[3] / 255.0;
}

bool White(const unsigned char* p) {
	return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
}

// A cube of side 1 about its centre (Coo), with a second key twice its size.
CObject3D* MorphCube(const CVector& centre) {
	CObject3D* o = MakeBox(centre - CVector{0.5f, 0.5f, 0.5f}, centre + CVector{0.5f, 0.5f, 0.5f});
	o->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		o->Keys[k] = new CShortVertex[o->nVertices];
		for (int v = 0; v < o->nVertices; v++) {
			o->Keys[k][v].Stok = o->Vertices[v].Stok * (k ? 2.0f : 1.0f);
			o->Keys[k][v].Norm = o->Vertices[v].Norm;
		}
	}
	o->Status = 1;
	o->Radius = 0.87f;
	return o;
}

} // namespace

class CloneMapLab : public ShadowLab {
protected:
	CloneMapLab() : ShadowLab(1) {}

	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CLightRecord light0;
	int nbLights = 0, firstWorld = 0, visibleLights = 0;
	int floorSlots[3] = {}, cubeSlots[3] = {};
	float cubeRadius = 0.0f;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		light0 = r->Lights[LAB_LIGHT];
		nbLights = r->NbLights;
		firstWorld = s->nWorldObjects;
		visibleLights = s->nVisibleLights;
		std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);
		std::memcpy(cubeSlots, cube->distanceLightSlots, sizeof cubeSlots);
		cubeRadius = cube->Radius;
		cube->Radius = 0.87f;
		// only the clones cast: the lab's cube is not shown, the floor is out of the maps
		s->AddedShown[LAB_CUBE] = 0;
		s->WorldShown[LAB_FLOOR] = 0;
		s->stencilCleared = 0;
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		s->ShadowAngle[0] = 90.0f;
		s->ShadowAngle[1] = 1.0f;
		s->Effects[SLOT_CURRENT_SHADOWMAPPING] = s->Effects[FX_SHADOWMAPPING1];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = s->Effects[FX_SHADOWMAPPING1_MORPH];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] = s->Effects[FX_SHADOWMAPPING1_TREE];
		VECTOR_MULTI.x = 0.02f;
		VECTOR_MULTI.z = 0.004f;
	}

	void TearDown() override {
		if (s) {
			s->resetClones();
			s->clonesCastMainMap = s->clonesCastLightMaps = 1;
			for (int i = firstWorld; i < s->nWorldObjects; i++) {
				for (CVertexBuffer** vb : {&s->WorldVB[i], &s->WorldEdgeVB[i]})
					if (*vb) {
						(*vb)->Release();
						delete *vb;
						*vb = nullptr;
					}
				s->WorldShown[i] = 0;
				s->WorldObjects[i]->Free();
				delete s->WorldObjects[i];
				s->WorldObjects[i] = nullptr;
			}
			if (s->nWorldObjects > firstWorld) s->nWorldObjects = firstWorld;
			s->nVisibleLights = visibleLights;
			s->WorldShown[LAB_FLOOR] = 1;
			s->shadowMapQuality = 0;
			s->ShadowAngle[0] = ANGLE_FOURTY;
			std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
			std::memcpy(cube->distanceLightSlots, cubeSlots, sizeof cubeSlots);
			floor->visible = 1;
			cube->Radius = cubeRadius;
		}
		if (r) {
			r->Lights[LAB_LIGHT] = light0;
			r->NbLights = nbLights;
		}
		ShadowLab::TearDown();
	}
};

TEST_F(CloneMapLab, ClonesCastIntoEveryMapRenderAndAreMarkedForTheirLight) {
	const int morph = s->nWorldObjects;
	s->WorldObjects[morph] = MorphCube(CVector{0.0f, -2.0f, 0.0f});
	s->nWorldObjects++;
	s->WorldShown[morph] = 0; // drawn only as its clones
	s->CalculateVertexBufferWorldClones(morph);
	ASSERT_NE(s->WorldVB[morph], nullptr);
	// the clones' lights are their slots as they stand
	s->useLightSlots = 1;
	s->nVisibleLights = 0;
	cube->distanceLightSlots[0] = LAB_LIGHT;
	cube->distanceLightSlots[1] = cube->distanceLightSlots[2] = -1;

	CVector down{0.0f, 1.0f, 0.0f};
	const struct Render {
		const char* what;
		int n;                        // the map of a four-direction set, else 0
		int fewest;                   // texels the clone covers at least
		unsigned char ZEB::*keepsOut; // the switch that keeps the clones out of this render; null: none
		int (*draw)(ZEB*, CVector&);
	} RENDERS[] = {
	    {"one map", 0, 40, nullptr,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMapping(z->View, LAB_LIGHT, d, LAB_FRAME); }},
	    {"generic one map, orthographic over 32 units or more", 0, 4, nullptr,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingGeneric(z->View, LAB_LIGHT, d, LAB_FRAME, 1); }},
	    {"four-direction map 2", 2, 40, &ZEB::clonesCastLightMaps,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingFourty(2, z->View, LAB_LIGHT, d, LAB_FRAME); }},
	    {"generic four-direction map 3", 3, 4, &ZEB::clonesCastLightMaps,
	     [](ZEB* z, CVector& d) {
		     return z->SingleShadowMappingFourtyGeneric(3, z->View, LAB_LIGHT, d, LAB_FRAME, 2);
	     }},
	    {"spot map", 0, 40, &ZEB::clonesCastLightMaps,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingSpot(z->View, LAB_LIGHT, d, LAB_FRAME, 0); }},
	    {"the frame's map", 0, 40, &ZEB::clonesCastMainMap,
	     [](ZEB* z, CVector& d) {
		     return z->MainSingleShadowMapping(0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME);
	     }},
	    {"the frame's four-direction map 1", 1, 40, &ZEB::clonesCastLightMaps,
	     [](ZEB* z, CVector& d) {
		     return z->MainSingleShadowMappingFourty(1, 0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME);
	     }},
	};
	const struct Kind {
		const char* what;
		int kind, source;
	} KINDS[] = {{"an added-object clone", 2, LAB_CUBE}, {"a morphing world-object clone", 1, morph}};
	// the map texels the clone covers: nothing else is in the maps. Under a point light's perspective they lie
	// 3.5 to 4.5 from the light (the orthographic maps' eye stands back 160, past the range)
	auto cloneTexels = [&](int n, bool perspective) {
		const std::vector<unsigned char> px = ReadSurface(-s->shadowMapTexture - 1 + n);
		int count = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++)
			if (!White(&px[4 * i]) && (!perspective || Unpack(&px[4 * i]) < 0.11)) count++;
		return count;
	};
	auto render = [&](const Render& c) {
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		for (int& d : s->mainShadowMapDirtyFourty) d = 1;
		s->stencilCleared = 0;
		const int result = c.draw(s, down);
		s->BackToDrawingSurface(LAB_FRAME);
		r->LoadViewMatrix(s->View);
		r->SetParams(9, 20);
		return result;
	};
	for (const Kind& k : KINDS) {
		SCOPED_TRACE(k.what);
		s->resetClones();
		ZEBClone& c = s->Clones[0];
		c.source = static_cast<int16_t>(k.source);
		c.sourceKind = static_cast<unsigned char>(k.kind);
		c.position = CVector{0.0f, -2.0f, 0.0f};
		c.keyFrom = 0;
		c.keyTo = 1;
		s->nClones = 1;
		s->lightPass = 0;
		s->ClonesDrawing(s);
		ASSERT_EQ(c.visible, 1);
		ASSERT_EQ(c.shadowVisible, 1);
		for (const Render& row : RENDERS) {
			SCOPED_TRACE(row.what);
			c.shadow = 1;
			EXPECT_EQ(render(row), 1);
			// 1 x 1 at about 4 from the light: some 300 texels under 90 degrees over 128, fewer in the spot's cone
			const bool perspective = row.fewest > 4;
			const int held = cloneTexels(row.n, perspective);
			EXPECT_GE(held, row.fewest);
			EXPECT_LT(held, 700);
			EXPECT_EQ(s->currentClone, -1);
			// an added-object clone that casts no shadow, or a scene that keeps its clones out of the render
			if (k.kind == 2) {
				c.shadow = 0;
				EXPECT_EQ(render(row), 0);
				EXPECT_EQ(cloneTexels(row.n, false), 0);
				c.shadow = 1;
			}
			if (row.keepsOut) {
				s->*row.keepsOut = 0;
				EXPECT_EQ(render(row), 0);
				EXPECT_EQ(cloneTexels(row.n, false), 0);
				s->*row.keepsOut = 1;
			}
		}
	}

	// the stencil markings from four maps draw the added-object clone as a receiver for its light alone (the
	// floor out of view); the dynamic lights' marking only while the scene lets clones into its maps
	s->resetClones();
	ZEBClone& c = s->Clones[0];
	c.source = LAB_CUBE;
	c.sourceKind = 2;
	c.position = CVector{0.0f, -2.0f, 0.0f};
	s->nClones = 1;
	s->ClonesDrawing(s);
	ASSERT_EQ(c.visible, 1);
	floor->visible = 0;
	const struct Marking {
		const char* what;
		int (*mark)(ZEB*, CVector&);
		bool always; // the scene's switch does not matter
	} MARKINGS[] = {
	    {"the frame's marking",
	     [](ZEB* z, CVector& d) { return z->MainSingleShadowMappingStencil(0, z->View, nullptr, LAB_LIGHT, d, 0); },
	     true},
	    {"a dynamic light's marking",
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingStencil(z->View, LAB_LIGHT, d, 0); }, false},
	};
	const struct Slots {
		int slots[3];
		unsigned char lightMaps;
		bool marked;
	} SLOTS[] = {
	    {{LAB_LIGHT, -1, -1}, 1, true},
	    {{3, LAB_LIGHT, -1}, 1, true}, // its second light while the slots stand
	    {{3, -1, LAB_LIGHT}, 1, false},
	    {{DAY_LIGHT, -1, -1}, 1, false},
	    {{LAB_LIGHT, -1, -1}, 0, true}, // true only where the switch does not matter
	};
	for (const Marking& m : MARKINGS)
		for (const Slots& q : SLOTS) {
			SCOPED_TRACE(m.what);
			SCOPED_TRACE(q.slots[0] * 100 + q.slots[1] * 10 + q.slots[2] + q.lightMaps * 1000);
			for (int j = 0; j < 3; j++) cube->distanceLightSlots[j] = q.slots[j];
			s->clonesCastLightMaps = q.lightMaps;
			s->stencilCleared = 0;
			GLDispatchResetCounts();
			EXPECT_EQ(m.mark(s, down), 0);
			const bool marked = q.marked && (m.always || q.lightMaps == 1);
			EXPECT_EQ(Draws(), marked ? 1u : 0u);
			EXPECT_EQ(s->currentClone, -1);
			r->SetParams(9, 20);
		}
}
