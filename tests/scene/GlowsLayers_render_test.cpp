// The day-light and light-vector glows and the layer views on the shadow lab with the scene's own light-map and
// plant-shadow effects (built alone: the whole set costs more than every test here together): the glow
// sprites each case queues (read from the quad batch at its draw), the light-map layer's doubled product over a
// grey frame, the plant-shadow layer's texture offset, alpha test, order and effect choice, and the plants' near
// and far forms.
#include "ShadowLab.h"

#include <cmath>
#include <vector>

#include "generators/Vegetal.h"
#include "scene/SceneEffects.h"

namespace {

// What the renderer held at each draw call, and for the quad batch the quads it drew.
struct Seen {
	CVertexBuffer* vb = nullptr;
	CVertexBuffer* effect = nullptr;
	CContextEffectParameters* context = nullptr;
	int alphaTest = 0, translate = 0;
	float alphaRef = 0.0f;
	// Copied out at the draw, because a later flush refills the same batch: with plain culling
	// DrawDayLight flushes twice, and the first sprite must still be readable afterwards.
	std::vector<float> pos, colour; // 12 and 16 floats a quad
	int Quads() const { return static_cast<int>(pos.size() / 12); }
	// A quad is four corners of three floats, so pos[12 * q] and pos[12 * q + 3] are the x of its
	// first two corners; half their difference is the sprite's half width in pixels.
	float Half(int q) const { return 0.5f * (pos[12 * q + 3] - pos[12 * q]); }
	float CentreX(int q) const { return 0.5f * (pos[12 * q + 3] + pos[12 * q]); }
};

// Stands between the engine and GL: the two hooks replace entries of GLTable, record the
// renderer's state through Note and pass the call on. The members are static because the hooks are
// plain function pointers with no object to carry state.
struct DrawLog {
	static inline C3DAPIBASE* r = nullptr;
	static inline std::vector<Seen> seen;
	static inline void(APIENTRY* elements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* range)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Note(GLsizei count) {
		Seen s;
		s.vb = r->CurrentVertexBuffer;
		s.effect = r->LastProgramBuffer;
		s.context = r->EffectContext;
		s.alphaTest = r->AlphaTest;
		s.alphaRef = r->AlphaRef;
		s.translate = r->TextureTranslate;
		// Quads are drawn as two triangles, six indices each, so 18 indices mean three quads. For
		// other buffers pos and colour stay empty and Quads() gives 0.
		if (s.vb == &r->QuadBatch) {
			const int quads = count / 6;
			s.pos.assign(r->QuadBatch.Vertices, r->QuadBatch.Vertices + 12 * quads);
			s.colour.assign(r->QuadBatch.Colors, r->QuadBatch.Colors + 16 * quads);
		}
		seen.push_back(s);
	}
	static void APIENTRY Elements(GLenum m, GLsizei c, GLenum t, const GLvoid* i) {
		// Noted before the call goes on, so the record shows the state the draw is made with.
		Note(c);
		elements(m, c, t, i);
	}
	static void APIENTRY Range(GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const GLvoid* i) {
		Note(c);
		range(m, a, b, c, t, i);
	}
};

// Holds a buffer for the length of a test. It must not be copied, since both copies would delete
// the same buffer. The scene's slots merely borrow vb, so they have to be cleared before anything
// draws or frees through them again.
struct Owned {
	CVertexBuffer* vb = nullptr;
	~Owned() {
		if (vb) vb->Release();
		delete vb;
	}
};

// A square of half side h on the floor's top (y = 0), its faces on texture t, white.
CVertexBuffer* FloorSquare(C3DAPIBASE* r, float h, int t) {
	// The box has no height: both corners lie at y = 0 and one side is asked for. The mesh is
	// freed on return; the buffer passes to the caller, which wraps it in Owned.
	OwnedMesh m(MakeBox(CVector{-h, 0.0f, -h}, CVector{h, 0.0f, h}, SIDE_NY));
	for (int f = 0; f < m->nFaces; f++) m->Faces[f].nT = static_cast<short>(t);
	for (int v = 0; v < m->nVertices; v++) m->Vertices[v].SetDiffuse(1, 1, 1, 1);
	return r->CreateMultiGroupFrom(m.get(), 0x7);
}

bool SolidTexture(C3DAPIBASE* r, int slot, unsigned char red, unsigned char green, unsigned char blue,
                  unsigned char alpha) {
	unsigned char px[16];
	for (int i = 0; i < 4; i++) {
		px[4 * i] = red;
		px[4 * i + 1] = green;
		px[4 * i + 2] = blue;
		px[4 * i + 3] = alpha;
	}
	return r->CreateTexture(slot, 2, 2, reinterpret_cast<const char*>(px), 2, 2, 1);
}

// A context function that turns down each group it is asked about, so a pass using it must end
// without a draw.
bool Refuse(CVertexBuffer*, int, int, int) {
	return false;
}

} // namespace

// SetUp hooks the draw calls, lends the scene two effects and saves the sun; a test then sets
// scene fields, draws and reads DrawLog::seen or the frame; TearDown puts the shared fields back
// so that the next test does not inherit them.
class GlowsLayers : public ShadowLab {
protected:
	GlowsLayers() : ShadowLab(LAB_NO_EFFECTS) {}

	CVector sun;
	CRGBA sunColour;
	std::vector<int> textures;
	// Set when SetUp filled the two effect slots itself, so that TearDown empties them just in
	// that case.
	bool lentEffects = false;

	// The scene's effect text compiled as the effect set does it, once per process; its samplers on unit 1.
	static CVertexBuffer* SceneEffect(C3DAPIBASE* r, const char* text, const char* sampler) {
		CVertexBuffer* fx = new CVertexBuffer;
		fx->API = r;
		fx->BasicEffect();
		// Null means the text compiled; otherwise this is an error text that the caller must free.
		// Freeing null does nothing, so both outcomes share the same path.
		char* error = fx->SetVertexProgram(text);
		EXPECT_EQ(error, nullptr) << error;
		free(error);
		// A null sampler name leaves the effect's texture units as BasicEffect and the program set
		// them up.
		if (sampler) {
			fx->resetAssignation();
			fx->setTextureAssociation(sampler, 1);
		}
		return fx;
	}

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		DrawLog::r = r;
		// The hooks go in once per process. A second pass would save the hooks themselves as the
		// real functions, and each draw would then call itself without end.
		if (!DrawLog::elements) {
			DrawLog::elements = GLTable.DrawElements;
			DrawLog::range = GLTable.DrawRangeElements;
			GLTable.DrawElements = DrawLog::Elements;
			GLTable.DrawRangeElements = DrawLog::Range;
		}
		DrawLog::seen.clear();
		// Function statics, compiled by the first test to get here and kept for the rest of the
		// process; the tests lend them to the scene and never delete them.
		static CVertexBuffer* const lightMaps = SceneEffect(r, script_light_maps, "LightTex");
		static CVertexBuffer* const plantShadows = SceneEffect(r, script_shadowvegetals, nullptr);
		if (!s->Effects[0] && !s->Effects[1]) {
			s->Effects[0] = lightMaps;
			s->Effects[1] = plantShadows;
			lentEffects = true;
		}
		sun = s->SunDirection;
		sunColour = s->SunColor;
	}

	void TearDown() override {
		// gtest runs TearDown even after SetUp has failed, so the scene and the renderer are each
		// checked before use.
		if (s) {
			s->SunDirection = sun;
			s->SunColor = sunColour;
			s->InverseCulling = 0;
			s->dayLightGlowSize = 1.0f;
			s->extraUVSet = 0;
			s->nVegetals = 0;
			s->vegetals[0] = ZEBPlantRecord{};
			s->SetDynamicShadowsForVegetals(nullptr);
			// The buffers themselves belonged to the test's Owned locals, which are already gone
			// here; the slots are cleared before the base class tears down.
			for (int i = 0; i < 2; i++) s->ProjectedLightmapVB[i] = s->PlantShadowVB[i] = nullptr;
			// A second world object exists after the test of the two pass orders, which leaves its
			// box to be deleted here.
			if (s->nWorldObjects > 1) {
				DeleteMesh(s->WorldObjects[1]);
				s->WorldObjects[1] = nullptr;
				s->nWorldObjects = 1;
			}
			s->WorldObjects[LAB_FLOOR]->visible = 1;
			if (lentEffects) s->Effects[0] = s->Effects[1] = nullptr;
		}
		if (r) {
			r->LoadReflectionMatrix(CMatrix());
			r->LoadWorldMatrixId();
			r->SetParams(21, 265);
			r->SetParams(6, 0);
			for (int t : textures) r->FreeTexture(t);
		}
		ShadowLab::TearDown();
	}

	void Texture(int slot, unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha = 255) {
		// The light-map test fills the same slot three times, so the old texture goes first. The
		// slot is listed for TearDown after the creation has succeeded.
		r->FreeTexture(slot);
		ASSERT_TRUE(SolidTexture(r, slot, red, green, blue, alpha));
		textures.push_back(slot);
	}

	// The camera at the origin looking along +z.
	void LookAlongZ() {
		s->SetCamera(CVector{0, 0, 0}, CVector{0, 0, 10});
		r->LoadViewMatrix(s->View);
		// The expected sprite sizes are worked out with this focal length: half width in pixels =
		// size * 400 / depth.
		r->Focal = 400.0f;
	}

	// The frame's pixel under a world point.
	const unsigned char* Under(const std::vector<unsigned char>& px, CVector p) {
		float x = 0, y = 0;
		EXPECT_TRUE(Pixel(p, &x, &y));
		// Four bytes a pixel, rows of LAB_SIZE. The result points into px, which must outlive it.
		return &px[4 * (static_cast<size_t>(y) * LAB_SIZE + static_cast<size_t>(x))];
	}
};

TEST_F(GlowsLayers, GlowSpritesFollowTheCullingTheSunAndTheMirror) {
	LookAlongZ();
	s->SunColor = CRGBA{1.0f, 0.5f, 0.25f, 1.0f};
	// The cosine between the viewing axis and the direction (-0.3, 0, -1), whose length is
	// sqrt(0.09 + 1): about 0.958. The glow's alpha falls off by this cosine.
	const float edge = 1.0f / std::sqrt(1.09f);
	struct Sprite {
		float half, red, alpha;
	};
	struct Case {
		const char* name;
		int inverse;
		CVector sun;
		float size;
		bool mirror;
		std::vector<std::vector<Sprite>> draws; // the quads of each flush
	};
	// The far sprite has half size 64 at depth 100, which gives 256 pixels; the near one 16 at
	// depth 5, which gives 1280.
	const float far = 64.0f * 400.0f / 100.0f, nearHalf = 16.0f * 400.0f / 5.0f;
	const std::vector<Case> cases = {
	    {"inverted culling", 1, {0, 0, -1}, 1, false, {{{far, 1, 1}, {2 * far, 1, 1}, {2 * far, 1, 1}}}},
	    {"plain culling", 0, {0, 0, -1}, 1, false, {{{far, 1, 1}}, {{nearHalf, 1, 1}}}},
	    {"sun behind", 0, {0, 0, 1}, 1, false, {}},
	    {"sun at right angles", 0, {1, 0, 0}, 1, false, {}},
	    {"no glow size", 1, {0, 0, -1}, 0, false, {}},
	    {"no glow size, plain culling", 0, {0, 0, -1}, 0, false, {}},
	    {"towards the edge", 1, {-0.3f, 0, -1}, 1, false, {{{far, 1, edge}, {2 * far, 1, edge}, {2 * far, 1, edge}}}},
	    // the glow points stand 100 and 5 times the direction away: a direction of length 2 halves both
	    // sprites, which the size factor 2 doubles back
	    {"double size", 0, {0, 0, -2}, 2, false, {{{far, 1, 1}}, {{nearHalf, 1, 1}}}},
	    // behind the eye, seen in a mirror across z = 0: drawn, faded out by the unmirrored viewing axis
	    {"mirrored", 0, {0, 0, 1}, 1, true, {{{far, 1, 0}}, {{nearHalf, 1, 0}}}},
	};
	CMatrix mirror;
	mirror.Reflection(0, 0, 1, 0);
	for (const Case& c : cases) {
		s->InverseCulling = c.inverse;
		s->SunDirection = c.sun;
		s->dayLightGlowSize = c.size;
		// Loaded for each case, so that a mirror never carries over into a case without one.
		r->LoadReflectionMatrix(c.mirror ? mirror : CMatrix());
		DrawLog::seen.clear();
		s->DrawDayLight();
		// Fatal on a mismatch, because the loop below indexes the log by the expected draws. An
		// empty list means that no draw call may be made.
		ASSERT_EQ(DrawLog::seen.size(), c.draws.size()) << c.name;
		for (size_t d = 0; d < c.draws.size(); d++) {
			const Seen& seen = DrawLog::seen[d];
			ASSERT_EQ(seen.vb, &r->QuadBatch) << c.name;
			ASSERT_EQ(seen.Quads(), static_cast<int>(c.draws[d].size())) << c.name << " draw " << d;
			for (int q = 0; q < seen.Quads(); q++) {
				const Sprite& want = c.draws[d][static_cast<size_t>(q)];
				const float half = want.half;
				EXPECT_NEAR(seen.Half(q), half, half * 1e-4f) << c.name << " draw " << d << " quad " << q;
				EXPECT_NEAR(seen.colour[16 * q], want.red, 1e-6f) << c.name;
				// Green tells the sprites apart, as red is 1 in all of them: the first quad of a
				// draw takes the sun's 0.5, the further ones are white.
				EXPECT_NEAR(seen.colour[16 * q + 1], q == 0 ? 0.5f : 1.0f, 1e-6f) << c.name << " quad " << q;
				EXPECT_NEAR(seen.colour[16 * q + 3], want.alpha, 1e-5f) << c.name << " quad " << q;
			}
		}
	}
	// the sprites stand where the glow point projects: straight ahead at the target's centre, towards the edge
	// where the driver's own projection puts it
	s->InverseCulling = 0;
	s->dayLightGlowSize = 1.0f;
	r->LoadReflectionMatrix(CMatrix());
	// The batch holds x without the viewport's own shift, so this is added before comparing with
	// Pixel's result.
	const float ox = r->ViewportMatrix.m[12];
	for (const CVector& d : {CVector{0, 0, -1}, CVector{-0.3f, 0, -1}}) {
		s->SunDirection = d;
		DrawLog::seen.clear();
		s->DrawDayLight();
		ASSERT_EQ(DrawLog::seen.size(), 2u);
		float x = 0, y = 0;
		// The glow stands opposite the sun's direction: (-0.3, 0, -1) puts it at (30, 0, 100),
		// about 30 * 400 / 100 = 120 pixels off the centre.
		ASSERT_TRUE(Pixel(d * -100.0f, &x, &y));
		EXPECT_NEAR(DrawLog::seen[0].CentreX(0) + ox, x, 0.5f) << d.x;
	}
	// what the glows leave: the glow texture, depth testing and writing on, the alpha test off
	EXPECT_EQ(r->StageTexture[0], 1022);
	EXPECT_EQ(r->DepthTest, 1);
	EXPECT_EQ(r->DepthWrite, 1);
	EXPECT_EQ(r->AlphaTest, 0);
}

TEST_F(GlowsLayers, LightVectorGlowIsTheFarSpriteAloneAndLeavesTheAlphaTest) {
	LookAlongZ();
	s->SunColor = CRGBA{1.0f, 0.5f, 0.25f, 1.0f};
	const float edge = 1.0f / std::sqrt(1.09f);
	struct Case {
		int inverse;
		CVector point;
		int quads;
		float half, alpha;
	};
	// Unlike the day-light glow, the point's distance does not count: 50 and 3 ahead both give
	// 256, so the direction is brought to length 1 first. For (30, 0, 100) the glow then stands at
	// depth 100 * 0.958 = 95.8, and its half width grows to 25600 / 95.8, about 267. Points behind
	// or at right angles draw nothing.
	const Case cases[] = {
	    {0, {0, 0, 50}, 1, 256.0f, 1.0f}, {1, {0, 0, 3}, 3, 256.0f, 1.0f}, {0, {30, 0, 100}, 1, 256.0f / edge, edge},
	    {1, {0, 0, -50}, 0, 0, 0},        {0, {50, 0, 0}, 0, 0, 0},
	};
	for (const Case& c : cases) {
		s->InverseCulling = c.inverse;
		// Turned on beforehand, so that finding it still on proves the call did not touch it;
		// DrawDayLight ends with it off.
		r->SetParams(21, 264);
		DrawLog::seen.clear();
		s->DrawLightVector(c.point);
		EXPECT_EQ(r->AlphaTest, 1) << "the light vector leaves the alpha test alone";
		ASSERT_EQ(DrawLog::seen.size(), c.quads ? 1u : 0u) << c.point.x << "," << c.point.z;
		if (!c.quads) continue;
		const Seen& seen = DrawLog::seen[0];
		ASSERT_EQ(seen.Quads(), c.quads);
		EXPECT_NEAR(seen.Half(0), c.half, c.half * 1e-4f);
		EXPECT_NEAR(seen.colour[3], c.alpha, 1e-5f);
		EXPECT_NEAR(seen.colour[1], 0.5f, 1e-6f);
		if (c.quads == 3) {
			EXPECT_NEAR(seen.Half(1), 2 * c.half, c.half * 1e-4f);
		}
	}
	EXPECT_EQ(r->DepthTest, 1);
	EXPECT_EQ(r->DepthWrite, 1);
}

TEST_F(GlowsLayers, LightMapLayerDoublesTheProductWithTheFrame) {
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	struct Case {
		unsigned char light;
		int inView;
		int expected;
	};
	// The result is 2 * light * frame / 255 over a frame of 128: light 128 gives 128.5, so half
	// grey changes nothing, and light 64 gives 64.3. Out of view, the frame keeps its 128.
	for (const Case& c : {Case{128, 1, 128}, Case{64, 1, 64}, Case{64, 0, 128}}) {
		const int t = 7;
		Texture(t, c.light, c.light, c.light);
		Owned square{FloorSquare(r, 1.5f, t)};
		ASSERT_TRUE(square.vb);
		s->ProjectedLightmapVB[LAB_FLOOR] = square.vb;
		floor->visible = c.inView;
		r->SetParams(9, LAB_FRAME);
		r->ClearVideoAndZBuffer(128.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f);
		// A leftover offset that the layer has to clear, even when the floor is out of view and
		// nothing is drawn.
		r->SetTextureTranslate(5);
		// Reset after the clear, so that Draws() counts the layer's own calls.
		GLDispatchResetCounts();
		s->DrawLightMaps();
		EXPECT_EQ(Draws(), c.inView ? 1u : 0u);
		const std::vector<unsigned char> px = ReadFrame();
		const unsigned char* centre = Under(px, CVector{0, 0, 0});
		for (int k = 0; k < 3; k++) EXPECT_NEAR(centre[k], c.expected, 2) << "light " << int(c.light);
		for (int k = 0; k < 3; k++) EXPECT_NEAR(px[k], 128, 1) << "the frame outside the layer";
		EXPECT_EQ(r->TextureTranslate, 0);
		EXPECT_EQ(r->CurrentEffect, nullptr);
		EXPECT_EQ(r->PolygonOffset, 0);
		// The log is not emptied between these cases, so its last entry belongs to this case only
		// if this case drew.
		if (c.inView) {
			EXPECT_EQ(DrawLog::seen.back().effect, s->Effects[0]) << "the light-map effect";
		}
		// The slot must let go before square deletes the buffer at the end of the iteration.
		s->ProjectedLightmapVB[LAB_FLOOR] = nullptr;
	}
}

TEST_F(GlowsLayers, PlantShadowLayerOffsetsItsTexturesAlphaTestsAndRestores) {
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->visible = 1;
	const int t = 5;
	Texture(t, 255, 0, 0);
	// The extra set shifts texture numbers by 2944, so the faces' texture 5 becomes 2949. Red
	// against green shows in the frame which of the two was sampled.
	Texture(t + 2944, 0, 255, 0);
	Owned square{FloorSquare(r, 1.5f, t)};
	ASSERT_TRUE(square.vb);
	// The square carries an effect of its own, which the layer must use as long as no dynamic
	// plant shadows are set.
	ASSERT_EQ(square.vb->SetVertexProgram(TexturedEffect()), nullptr);
	square.vb->setTextureAssociation("Tex", 1);
	square.vb->setMatrix("WORLD", CMatrix());
	square.vb->setMatrixViewProj("VIEWPROJ");
	s->PlantShadowVB[LAB_FLOOR] = square.vb;
	// The count alone opens the layer; the plant record itself stays empty in this test.
	s->nVegetals = 1;
	for (int extra : {0, 1}) {
		s->extraUVSet = extra;
		r->SetParams(9, LAB_FRAME);
		r->ClearVideoAndZBuffer(0, 0, 0, 1);
		DrawLog::seen.clear();
		s->DrawShadowMaps();
		ASSERT_EQ(DrawLog::seen.size(), 1u) << "extra " << extra;
		const Seen& seen = DrawLog::seen[0];
		EXPECT_EQ(seen.effect, square.vb) << "its own effect";
		EXPECT_EQ(seen.context, nullptr);
		EXPECT_EQ(seen.alphaTest, 1);
		EXPECT_FLOAT_EQ(seen.alphaRef, 128.0f / 255.0f);
		EXPECT_EQ(seen.translate, extra ? 2944 : 0);
		const std::vector<unsigned char> px = ReadFrame();
		const unsigned char* centre = Under(px, CVector{0, 0, 0});
		EXPECT_EQ(centre[0], extra ? 0 : 255) << "extra " << extra;
		EXPECT_EQ(centre[1], extra ? 255 : 0) << "extra " << extra;
		EXPECT_EQ(r->TextureTranslate, 0);
		EXPECT_EQ(r->AlphaTest, 0);
		EXPECT_EQ(r->PolygonOffset, 0);
	}
	// the dynamic plant shadows: the plant-shadow effect in their context, both put back after
	s->SetDynamicShadowsForVegetals(Refuse);
	DrawLog::seen.clear();
	s->DrawShadowMapsDec();
	ASSERT_EQ(DrawLog::seen.size(), 0u) << "the context refuses every group";
	// Just the function is swapped; the dynamic mode stays on. The same square now draws, with the
	// scene's plant-shadow effect in place of its own.
	s->plantShadowParameters.setContextFunction([](CVertexBuffer*, int, int, int) -> bool { return true; });
	s->DrawShadowMaps();
	ASSERT_EQ(DrawLog::seen.size(), 1u);
	EXPECT_EQ(DrawLog::seen[0].effect, s->Effects[1]);
	EXPECT_EQ(DrawLog::seen[0].context, &s->plantShadowParameters);
	EXPECT_EQ(r->CurrentEffect, nullptr);
	EXPECT_EQ(r->EffectContext, nullptr);
	// no plants: nothing at all, the offset left as the caller had it
	s->nVegetals = 0;
	r->SetTextureTranslate(3);
	DrawLog::seen.clear();
	s->DrawShadowMaps();
	s->DrawShadowMapsDec();
	EXPECT_TRUE(DrawLog::seen.empty());
	EXPECT_EQ(r->TextureTranslate, 3);
}

TEST_F(GlowsLayers, PlantShadowPassesTakeTheWorldObjectsInOppositeOrders) {
	Texture(5, 255, 255, 255);
	Owned a{FloorSquare(r, 1.0f, 5)}, b{FloorSquare(r, 1.0f, 5)};
	ASSERT_TRUE(a.vb && b.vb);
	// Slot 1 needs a world object of its own, because the passes read the object's visible flag
	// before drawing its buffer.
	s->WorldObjects[1] = MakeBox(CVector{-1, 0, -1}, CVector{1, 1, 1});
	s->nWorldObjects = 2;
	s->PlantShadowVB[0] = a.vb;
	s->PlantShadowVB[1] = b.vb;
	s->nVegetals = 1;
	struct Case {
		bool dec;
		int inView0, inView1;
		std::vector<CVertexBuffer*> order;
	};
	// DrawShadowMaps climbs the object indices and DrawShadowMapsDec descends them; an object out
	// of view is passed over in both.
	const Case cases[] = {
	    {false, 1, 1, {a.vb, b.vb}},
	    {true, 1, 1, {b.vb, a.vb}},
	    {true, 1, 0, {a.vb}},
	    {false, 0, 1, {b.vb}},
	};
	for (const Case& c : cases) {
		s->WorldObjects[0]->visible = c.inView0;
		s->WorldObjects[1]->visible = c.inView1;
		DrawLog::seen.clear();
		if (c.dec)
			s->DrawShadowMapsDec();
		else
			s->DrawShadowMaps();
		ASSERT_EQ(DrawLog::seen.size(), c.order.size()) << "dec " << c.dec;
		for (size_t k = 0; k < c.order.size(); k++) EXPECT_EQ(DrawLog::seen[k].vb, c.order[k]) << "dec " << c.dec;
	}
}

TEST_F(GlowsLayers, PlantsAtTheDetailDistanceDrawTheirFarFormWhereTheNearOneStands) {
	CVegetalParams params;
	CVegetal nearForm, farForm;
	Owned nb{FloorSquare(r, 0.5f, 0)}, fb{FloorSquare(r, 0.5f, 0)};
	ASSERT_TRUE(nb.vb && fb.vb);
	for (auto [v, vb] : {std::pair{&nearForm, nb.vb}, std::pair{&farForm, fb.vb}}) {
		v->api = r;
		v->params = &params;
		v->buffers[0] = vb;
	}
	nearForm.position = CVector{1, -2, 3};
	// Set well away from the near form, so that the check of the world matrix can tell whose
	// position was used.
	farForm.position = CVector{40, 40, 40};
	s->vegetals[0].first = &nearForm;
	s->vegetals[0].second = &farForm;
	s->nVegetals = 1;
	struct Case {
		CVector eye;
		CVertexBuffer* drawn;
	};
	const CVector P = nearForm.position;
	// The far form takes over at a distance of 25 and beyond: (15, 20, 0) is sqrt(225 + 400) = 25
	// away, while (15, 19.99, 0) is about 24.99 away and still gets the near form.
	const Case cases[] = {
	    {P + CVector{15, 20, 0}, fb.vb},     // exactly 25
	    {P + CVector{15, 19.99f, 0}, nb.vb}, // just inside
	    {P + CVector{0, 0, -30}, fb.vb},
	};
	for (const Case& c : cases) {
		DrawLog::seen.clear();
		s->DrawGreen(c.eye);
		ASSERT_EQ(DrawLog::seen.size(), 1u);
		EXPECT_EQ(DrawLog::seen[0].vb, c.drawn) << c.eye.y;
		EXPECT_TRUE(r->WorldMatrix.Translation() == P) << "the near form's place";
	}
	s->nVegetals = 0;
	DrawLog::seen.clear();
	s->DrawGreen(P);
	EXPECT_TRUE(DrawLog::seen.empty());
	// The buffers belong to nb and fb and the parameters to this function, so the forms let go of
	// them before they are destroyed.
	for (CVegetal* v : {&nearForm, &farForm}) v->buffers[0] = nullptr, v->params = nullptr;
	s->vegetals[0] = ZEBPlantRecord{};
}
