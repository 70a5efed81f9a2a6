// Clones in the shadow-map renders on the shadow lab (maps plus stencil): an added-object clone and a morphing
// world-object clone cast into every map render, read back from the map surface; a clone that casts no shadow
// or a scene whose switch keeps clones out leaves the map clear; the clones in view are drawn as receivers of
// the stencil markings for their light alone.
#include "ShadowLab.h"

#include <cstring>

#include "LabObjects.h"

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

struct CloneMapRender {
	const char* what;
	int n;                        // the map of a four-direction set, else 0
	int fewest;                   // texels the clone covers at least
	unsigned char ZEB::*keepsOut; // the switch that keeps the clones out of this render; null: none
	int (*draw)(ZEB*, CVector&);
};

// Every map render of the scene, each looking along d from the lab's light.
const CloneMapRender RENDERS[] = {
    {"one map", 0, 40, nullptr,
     [](ZEB* z, CVector& d) { return z->SingleShadowMapping(z->View, LAB_LIGHT, d, LAB_FRAME); }},
    {"generic one map, orthographic over 32 units or more", 0, 4, nullptr,
     [](ZEB* z, CVector& d) { return z->SingleShadowMappingGeneric(z->View, LAB_LIGHT, d, LAB_FRAME, 1); }},
    {"four-direction map 2", 2, 40, &ZEB::clonesCastLightMaps,
     [](ZEB* z, CVector& d) { return z->SingleShadowMappingFourty(2, z->View, LAB_LIGHT, d, LAB_FRAME); }},
    {"generic four-direction map 3", 3, 4, &ZEB::clonesCastLightMaps,
     [](ZEB* z, CVector& d) { return z->SingleShadowMappingFourtyGeneric(3, z->View, LAB_LIGHT, d, LAB_FRAME, 2); }},
    {"spot map", 0, 40, &ZEB::clonesCastLightMaps,
     [](ZEB* z, CVector& d) { return z->SingleShadowMappingSpot(z->View, LAB_LIGHT, d, LAB_FRAME, 0); }},
    {"the frame's map", 0, 40, &ZEB::clonesCastMainMap,
     [](ZEB* z, CVector& d) { return z->MainSingleShadowMapping(0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME); }},
    {"the frame's four-direction map 1", 1, 40, &ZEB::clonesCastLightMaps,
     [](ZEB* z, CVector& d) {
	     return z->MainSingleShadowMappingFourty(1, 0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME);
     }},
};

// The view-projection the renderer held at the last index-group draw of one watched vertex buffer with one watched
// effect, and the count of such draws, through the dispatch table.
struct DrawnWith {
	static inline C3DAPIBASE* api = nullptr;
	static inline CVertexBuffer *watched = nullptr, *effect = nullptr;
	static inline CMatrix viewProj;
	static inline int draws = 0;
	static inline void(APIENTRY* range)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void APIENTRY Range(GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const GLvoid* i) {
		if (api && watched && api->CurrentVertexBuffer == watched && api->CurrentEffect == effect) {
			api->CalcViewProj(&viewProj);
			draws++;
		}
		range(m, a, b, c, t, i);
	}
	static void Watch(C3DAPIBASE* r, CVertexBuffer* vb, CVertexBuffer* with) {
		api = r;
		watched = vb;
		effect = with;
		draws = 0;
		if (range) return;
		range = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = Range;
	}
};

// Where points land on average in a LAB_SIZE map drawn with view-projection vp, in texels from its bottom left.
CVector2 MeanTexel(const CMatrix& vp, const std::vector<CVector>& points) {
	CVector2 sum{0.0f, 0.0f};
	for (const CVector& p : points) {
		const float in[4] = {p.x, p.y, p.z, 1.0f};
		float out[4];
		for (int j = 0; j < 4; j++)
			out[j] = in[0] * vp.m[j] + in[1] * vp.m[4 + j] + in[2] * vp.m[8 + j] + in[3] * vp.m[12 + j];
		sum.x += (out[0] / out[3] * 0.5f + 0.5f) * LAB_SIZE;
		sum.y += (out[1] / out[3] * 0.5f + 0.5f) * LAB_SIZE;
	}
	const float n = points.empty() ? 1.0f : (float)points.size();
	return CVector2{sum.x / n, sum.y / n};
}

float Apart(const CVector2& a, const CVector2& b) {
	return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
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

	// The texels of map n of the last render that hold a caster: all drawn ones, or under a point light's
	// perspective those nearer than 5.5 to the light (the orthographic maps' eye stands back 160, past the range).
	// Only the casters of the test are in the maps.
	std::vector<unsigned char> Held(int n, bool perspective) {
		const std::vector<unsigned char> px = ReadSurface(-s->shadowMapTexture - 1 + n);
		std::vector<unsigned char> held((size_t)LAB_SIZE * LAB_SIZE);
		for (size_t i = 0; i < held.size(); i++)
			held[i] = !White(&px[4 * i]) && (!perspective || Unpack(&px[4 * i]) < 0.11);
		return held;
	}
	int Texels(int n, bool perspective) {
		int count = 0;
		for (unsigned char h : Held(n, perspective)) count += h;
		return count;
	}

	// The row's render along d, every map surface cleared first; the frame's surface and the camera's view back.
	int Render(const CloneMapRender& c, CVector& d) {
		s->shadowMapDirty = 1;
		for (int& m : s->shadowMapDirtyFourty) m = 1;
		for (int& m : s->mainShadowMapDirtyFourty) m = 1;
		s->stencilCleared = 0;
		const int result = c.draw(s, d);
		s->BackToDrawingSurface(LAB_FRAME);
		r->LoadViewMatrix(s->View);
		r->SetParams(9, 20);
		return result;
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
	const struct Kind {
		const char* what;
		int kind, source;
	} KINDS[] = {{"an added-object clone", 2, LAB_CUBE}, {"a morphing world-object clone", 1, morph}};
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
		for (const CloneMapRender& row : RENDERS) {
			SCOPED_TRACE(row.what);
			c.shadow = 1;
			EXPECT_EQ(Render(row, down), 1);
			// 1 x 1 at about 4 from the light: some 300 texels under 90 degrees over 128, fewer in the spot's cone
			const bool perspective = row.fewest > 4;
			const int held = Texels(row.n, perspective);
			EXPECT_GE(held, row.fewest);
			EXPECT_LT(held, 700);
			EXPECT_EQ(s->currentClone, -1);
			// an added-object clone that casts no shadow, or a scene that keeps its clones out of the render
			if (k.kind == 2) {
				c.shadow = 0;
				EXPECT_EQ(Render(row, down), 0);
				EXPECT_EQ(Texels(row.n, false), 0);
				c.shadow = 1;
			}
			if (row.keepsOut) {
				s->*row.keepsOut = 0;
				EXPECT_EQ(Render(row, down), 0);
				EXPECT_EQ(Texels(row.n, false), 0);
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
	    {{LAB_LIGHT, -1, -1}, 1, true}, {{3, LAB_LIGHT, -1}, 1, true}, // its second light while the slots stand
	    {{3, -1, LAB_LIGHT}, 1, false}, {{DAY_LIGHT, -1, -1}, 1, false},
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

// A skinned world object without a caster effect of its own, posed away from its bind pose: the bar's bones carry
// it 3 to the other side of the light, the second bone 0.6 further along z (the box sheared). In every map render
// its texels centre where the CPU pose by the same palette lands under the view-projection it was drawn with, far
// from where its bind pose would.
TEST_F(CloneMapLab, ASkinnedWorldObjectCastsItsPoseIntoEveryMapRender) {
	LabSkinnedBar bar(s);
	ASSERT_NE(bar.Drawn(), nullptr);
	CObject3D* o = bar.bar;
	o->treeFlag = 1;
	// a part of the floor, which the lab's light lights first: the frame's renders take its trees for that light
	o->HomeWorldObject = LAB_FLOOR;
	s->useLightSlots = 1;
	CMatrix pose[2];
	pose[0].Translation(-3.0f, 0.0f, 0.0f);
	pose[1].Translation(-3.0f, 0.0f, 0.6f);
	for (int b = 0; b < 2; b++) bar.tree->palette[b] = pose[b];
	std::vector<CVector> bind, posed;
	for (int v = 0; v < o->nVertices; v++) {
		const CVertex& x = o->Vertices[v];
		bind.push_back(x.Stok);
		posed.push_back(Placed(x.Stok, pose[x.Index[0]]));
	}
	CVector down{0.0f, 1.0f, 0.0f};
	DrawnWith::Watch(r, bar.Drawn(), s->Effects[FX_SHADOWZBUFFER_TREE]);
	for (const CloneMapRender& row : RENDERS) {
		SCOPED_TRACE(row.what);
		DrawnWith::draws = 0;
		EXPECT_EQ(Render(row, down), 1);
		ASSERT_GE(DrawnWith::draws, 1) << "the bar drawn into the map by the scene's skinned caster";
		const CMatrix vp = DrawnWith::viewProj;
		const std::vector<unsigned char> held = Held(row.n, row.fewest > 4);
		CVector2 at{0.0f, 0.0f};
		int count = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++)
			if (held[(size_t)i]) at.x += i % LAB_SIZE + 0.5f, at.y += i / LAB_SIZE + 0.5f, count++;
		ASSERT_GT(count, 0);
		at = CVector2{at.x / count, at.y / count};
		const CVector2 wanted = MeanTexel(vp, posed), unposed = MeanTexel(vp, bind);
		ASSERT_GT(Apart(wanted, unposed), 8.0f) << "the pose must show in the map";
		EXPECT_LT(Apart(at, wanted), 1.5f) << "held about " << at.x << ", " << at.y << "; posed " << wanted.x << ", "
		                                   << wanted.y << "; bind pose " << unposed.x << ", " << unposed.y;
	}
	DrawnWith::watched = nullptr;
}
