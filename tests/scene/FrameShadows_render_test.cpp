// The stencil-volume and shadow-map frames on the shadow lab, drawn whole: the cube's shadow on the floor against
// its analytic outline in both frames and none without shadows; the stencil frame's record order, stencil
// clears and volume requests (the sun's stand-in light, the lengths, the cone test, a full light table); the
// shadow-map frame's map renders, their look directions, their clears and the "MULTI" it leaves.
#include "ShadowLab.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/EffectParameter.h"

namespace {

// An effect showing variable shown as its colour, declaring every variable the lit, ambient and volume draws set.
std::string Probe(const char* shown) {
	return std::string("[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\n"
	                   "MATRIX WORLD;\nMATRIX VIEWPROJ;\nMATRIX REFLEC;\nMATRIX VIEW;\nMATRIX PROJNEARPLANE;\n"
	                   "PSVECTOR LightDir;\nPSVECTOR Color;\nPSVECTOR Ambient;\nVECTOR Light;\nVECTOR Attenuation;\n"
	                   "VECTOR Range;\nVECTOR VAR;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
	                   "\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = ") +
	       shown + ";\n[RENDER_STATE]\nCULL NONE\n[END]\n";
}

struct Probes {
	CVertexBuffer lit, ambient, volume;
	bool made = false;
	bool Make(C3DAPIBASE* r) {
		for (CVertexBuffer* e : {&lit, &ambient, &volume}) e->API = r;
		return made = !lit.SetVertexProgram(Probe("Color").c_str()) &&
		              !ambient.SetVertexProgram(Probe("Ambient").c_str()) &&
		              !volume.SetVertexProgram(Probe("Ambient").c_str());
	}
};

Probes& ShadowsProbes(C3DAPIBASE* r) {
	static Probes* p = nullptr;
	if (!p) {
		p = new Probes;
		p->Make(r);
	}
	return *p;
}

// What each draw of the cube's edge buffer saw.
struct Volume {
	int light;        // the buffer's light
	int drawn, full;  // indices drawn, of the buffer's count
	CVector from;     // the own volume effect's "Light", when it has one
	float length;     // its "VAR".x
	int lightsCount;  // the renderer's light count at the draw
};

struct VolumeLog {
	static inline std::vector<Volume> draws;
	static inline C3DAPIBASE* r = nullptr;
	static inline CVertexBuffer* edges = nullptr;
	static inline void(APIENTRY* next)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* nextRange)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Record() {
		CVertexBuffer* vb = r->CurrentVertexBuffer;
		if (!vb || vb != edges) return;
		Volume v{vb->LightIndex, vb->nIndicesDrawn, vb->nIndices, CVector{}, 0.0f, r->NbLights};
		if (CVertexBuffer* e = r->CurrentEffect) {
			if (CEffectParameter* l = e->FindParameter("Light")) v.from = CVector{l->Vector[0], l->Vector[1], l->Vector[2]};
			if (CEffectParameter* l = e->FindParameter("VAR")) v.length = l->Vector[0];
		}
		draws.push_back(v);
	}
	static void APIENTRY Shim(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
		Record();
		next(mode, count, type, indices);
	}
	static void APIENTRY ShimRange(GLenum mode, GLuint lo, GLuint hi, GLsizei count, GLenum type, const GLvoid* i) {
		Record();
		nextRange(mode, lo, hi, count, type, i);
	}
	static void Install(C3DAPIBASE* api, CVertexBuffer* watched) {
		r = api;
		edges = watched;
		draws.clear();
		if (next) return;
		next = GLTable.DrawElements;
		GLTable.DrawElements = Shim;
		nextRange = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = ShimRange;
	}
};

// The framebuffer bound at each colour clear, and each bind.
struct TargetLog {
	static inline std::vector<GLuint> clears, binds;
	static inline void(APIENTRY* nextClear)(GLbitfield) = nullptr;
	static inline void(APIENTRY* nextBind)(GLenum, GLuint) = nullptr;
	static void APIENTRY Clear(GLbitfield mask) {
		GLint b = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &b);
		if (mask & GL_COLOR_BUFFER_BIT) clears.push_back((GLuint)b);
		nextClear(mask);
	}
	static void APIENTRY Bind(GLenum target, GLuint fb) {
		binds.push_back(fb);
		nextBind(target, fb);
	}
	static void Install() {
		clears.clear();
		binds.clear();
		if (nextClear) return;
		nextClear = GLTable.Clear;
		GLTable.Clear = Clear;
		nextBind = GLTable.BindFramebufferEXT;
		GLTable.BindFramebufferEXT = Bind;
	}
	static int Count(const std::vector<GLuint>& v, GLuint fb) {
		int n = 0;
		for (GLuint x : v) n += x == fb ? 1 : 0;
		return n;
	}
};

constexpr float SHADOW_GREY = 0.25f; // the ambient the floor keeps in shadow
constexpr int LIGHT1 = 1, LIGHT2 = 2;
const CVector LIGHT1_POSITION{0.3f, -7.0f, 0.2f}, LIGHT2_POSITION{-0.3f, -8.0f, -0.2f};

} // namespace

class FrameShadowsLab : public ShadowLab {
protected:
	FrameShadowsLab() : ShadowLab(1) {}

	CVertexBuffer* savedEffects[ZEB_EFFECTS] = {};
	CObject3D* floor = nullptr;
	CObject3D* cube = nullptr;
	int floorSlots[3] = {}, cubeBoxSlots[3] = {}, floorStatus = 0, cubeFlags = 0;
	CLightRecord saved[3];
	CRGBA shadowColor;
	CVector sun;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		// the volume frame's effects beside the map frame's
		s->ShadowMode = 0;
		s->shaders_init();
		ASSERT_EQ(s->EffectCompileFailures, 0);
		Probes& p = ShadowsProbes(r);
		ASSERT_TRUE(p.made) << "the probe effects do not compile";
		ASSERT_TRUE(r->StencilOn);
		std::memcpy(savedEffects, s->Effects, sizeof savedEffects);
		s->Effects[FX_BUMPWO_BASIC] = &p.lit;
		s->Effects[FX_AMBIENT] = &p.ambient;
		floor = s->WorldObjects[LAB_FLOOR];
		cube = s->AddedObjects[LAB_CUBE];
		std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);
		std::memcpy(cubeBoxSlots, cube->distanceLightSlots, sizeof cubeBoxSlots);
		// the cube stands in no world object: its own lights are those its box gave it
		cube->distanceLightSlots[0] = LAB_LIGHT;
		cube->distanceLightSlots[1] = cube->distanceLightSlots[2] = NO_LIGHT;
		floorStatus = floor->Status;
		cubeFlags = cube->Flags;
		for (int i = 0; i < 3; i++) saved[i] = r->Lights[i];
		shadowColor = s->ShadowColor;
		sun = s->SunDirection;
		floor->Status = 1;
		floor->Radius = 6.0f;
		s->worldObjectUsesEffects[LAB_FLOOR] = 1;
		cube->Flags = 0;
		cube->Radius = cube->CalculateRadius();
		cube->inViewForLights = 1;
		s->AddedShown[LAB_CUBE] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		s->ShadowColor = CRGBA{SHADOW_GREY, SHADOW_GREY, SHADOW_GREY, 1.0f};
		s->sunLightOn = 0;
		s->ShadowScale = 4.0f;
		s->DynamicLights = 1;
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
		s->SaveFrameTextures();
	}

	void TearDown() override {
		if (floor) {
			std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
			std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
			std::memcpy(cube->distanceLightSlots, cubeBoxSlots, sizeof cubeBoxSlots);
			floor->Status = floorStatus;
			floor->Radius = -1.0f;
			s->worldObjectUsesEffects[LAB_FLOOR] = 0;
			cube->Flags = cubeFlags;
			cube->Radius = -1.0f;
			cube->inViewForLights = 0;
			cube->sunLit = 0;
			cube->SceneShadowPtr[2] = nullptr;
			s->AddedShown[LAB_CUBE] = 0;
			for (int i = 0; i < 3; i++) r->Lights[i] = saved[i];
			r->NbLights = 1;
			s->nLights = 1;
			s->ShadowColor = shadowColor;
			s->SunDirection = sun;
			s->sunLightOn = 1;
			s->noKindTwoObjects = 0;
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			s->ShadowMode = 1;
		}
		ShadowLab::TearDown();
	}

	// Lights 1 and 2 beside the lab's light, in the floor's second and third slots.
	void ThreeLights() {
		r->SetLightPoint(LIGHT1, LIGHT1_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		r->SetLightPoint(LIGHT2, LIGHT2_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		r->EnableLight(LIGHT1);
		r->EnableLight(LIGHT2);
		r->NbLights = 3;
		s->nLights = 3;
		floor->lightSlots[1] = cube->distanceLightSlots[1] = LIGHT1;
		floor->lightSlots[2] = cube->distanceLightSlots[2] = LIGHT2;
	}

	// One whole frame of mode 0 or 1 on the lab's frame surface.
	void Frame(int mode, bool shadows, int lightsPerObject = 3) {
		BeginFrame();
		s->ShadowMode = mode;
		if (mode == 0)
			s->DrawSTENCIL(s->Eye, s->Target, LAB_SIZE, LAB_SIZE, 0, false, false, shadows, false, lightsPerObject);
		else
			s->DrawSHDMAP(s->Eye, s->Target, LAB_SIZE, LAB_SIZE, 0, false, false, shadows, false, lightsPerObject);
	}

	// Per frame pixel: 1 on the floor in the cube's shadow, 0 on the floor outside it, -1 near its outline, off
	// the floor or on the cube.
	std::vector<int> Oracle() {
		std::vector<int> cls((size_t)LAB_SIZE * LAB_SIZE, -1);
		for (float x = -3.9f; x <= 3.9f; x += 0.02f)
			for (float z = -3.9f; z <= 3.9f; z += 0.02f) {
				float px = 0.0f, py = 0.0f;
				if (!Pixel(CVector{x, 0.0f, z}, &px, &py)) continue;
				const int ix = (int)px, iy = (int)py;
				if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) continue;
				const float edge = std::fmax(std::fabs(x), std::fabs(z)) - LAB_SHADOW_HALF;
				int& c = cls[(size_t)iy * LAB_SIZE + ix];
				const int here = std::fabs(edge) < 0.15f ? 2 : (edge < 0.0f ? 1 : 0);
				c = c == -1 ? here : (c == here ? c : 2);
			}
		std::vector<CVector> at((size_t)cube->nVertices);
		for (int v = 0; v < cube->nVertices; v++) at[(size_t)v] = Placed(cube->Vertices[v].Stok, cube->M);
		const std::vector<unsigned char> onCube = Covered(cube, at);
		for (size_t i = 0; i < cls.size(); i++)
			if (cls[i] == 2 || onCube[i]) cls[i] = -1;
		return cls;
	}

	// 1 where the frame's floor is lit (red above the middle of lit and shadowed), else 0.
	static std::vector<int> Lit(const std::vector<unsigned char>& px) {
		std::vector<int> m((size_t)LAB_SIZE * LAB_SIZE);
		const int middle = (int)(255 * (1.0f + SHADOW_GREY) / 2);
		for (size_t i = 0; i < m.size(); i++) m[i] = px[4 * i] > middle ? 1 : 0;
		return m;
	}

	static double Mean(const std::vector<unsigned char>& px, const std::vector<int>& cls, int which) {
		double sum = 0.0;
		int n = 0;
		for (size_t i = 0; i < cls.size(); i++)
			if (cls[i] == which) sum += px[4 * i], n++;
		return n ? sum / n : -1.0;
	}
};

// Both frames darken the floor under the cube where its analytic shadow lies, agree with each other, and leave
// the floor evenly lit without shadows.
TEST_F(FrameShadowsLab, ShadowOnTheFloorInBothFrames) {
	const std::vector<int> oracle = Oracle();
	int inside = 0, outside = 0;
	for (int c : oracle) inside += c == 1, outside += c == 0;
	ASSERT_GT(inside, 200);
	ASSERT_GT(outside, 2000);
	// the oracle as a lit mask: 0 in the shadow
	std::vector<int> truth(oracle.size());
	for (size_t i = 0; i < truth.size(); i++) truth[i] = oracle[i] == 1 ? 0 : 1;
	std::vector<int> masks[2];
	for (int mode : {0, 1}) {
		SCOPED_TRACE(mode);
		Frame(mode, true);
		const std::vector<unsigned char> px = ReadFrame();
		const double lit = Mean(px, oracle, 0), dark = Mean(px, oracle, 1);
		EXPECT_GE(lit - dark, 20.0) << "lit " << lit << " shadowed " << dark;
		masks[mode] = Lit(px);
		const double iou = ShadowIoU(oracle, masks[mode], truth);
		EXPECT_GE(iou, 0.8);

		Frame(mode, false);
		const std::vector<unsigned char> flat = ReadFrame();
		const double floorLevel = Mean(flat, oracle, 0);
		int off = 0;
		for (size_t i = 0; i < oracle.size(); i++)
			if (oracle[i] >= 0 && std::fabs(flat[4 * i] - floorLevel) > 2.0) off++;
		EXPECT_EQ(off, 0) << "floor level " << floorLevel;
	}
	EXPECT_GE(ShadowIoU(oracle, masks[0], masks[1]), 0.7);
}

// The stencil frame walks the light lists 2, 1, 0 and clears the stencil once for each record before its volumes.
TEST_F(FrameShadowsLab, StencilFrameRecordsInListOrderWithAClearEach) {
	ThreeLights();
	VolumeLog::Install(r, s->AddedEdgeVB[LAB_CUBE]);
	Frame(0, true);
	std::vector<int> lights;
	for (const Volume& v : VolumeLog::draws) lights.push_back(v.light);
	EXPECT_EQ(lights, (std::vector<int>{LIGHT2, LIGHT1, LAB_LIGHT}));
	EXPECT_EQ(LabClears::stencil, 3);
}

// What each volume of the cube is requested with: where it is extruded from, how far, how much of the buffer is
// drawn, and the renderer's light count around it.
TEST_F(FrameShadowsLab, StencilVolumeRequests) {
	CVertexBuffer* edges = s->AddedEdgeVB[LAB_CUBE];
	ASSERT_GT(edges->edgeTriangles, 0);
	const CVector down{0.0f, 1.0f, 0.0f};
	struct Case {
		const char* name;
		bool sun;
		int flags;
		float radius;
		int conic;
		bool fullTable; // every render light in use
	};
	const Case cases[] = {
	    {"point light, radius 2", false, 0, 2.0f, 1, false},
	    {"sun-lit object", true, 2, 0.87f, 0, false},
	    {"cone test off", false, 1, 0.87f, 0, false},
	    {"cone test on, eye outside the shadow", false, 1, 0.87f, 1, false},
	    {"sun with the light table full", true, 2, 0.87f, 0, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		cube->Flags = c.flags;
		cube->Radius = c.radius;
		cube->SceneShadowPtr[2] = &ShadowsProbes(r).volume;
		s->DynamicLights = c.conic;
		s->sunLightOn = c.sun ? 1 : 0;
		s->pointLightsOn = c.sun ? 0 : 1;
		s->SunDirection = down;
		floor->lightSlots[0] = c.sun ? DAY_LIGHT : LAB_LIGHT;
		floor->Status = c.sun ? 2 : 1;
		const int lights = c.fullTable ? MAX_LIGHTS : 1;
		r->NbLights = lights;
		VolumeLog::Install(r, edges);
		Frame(0, true, 1);
		EXPECT_EQ(r->NbLights, lights);
		if (c.fullTable) {
			EXPECT_TRUE(VolumeLog::draws.empty());
			continue;
		}
		ASSERT_EQ(VolumeLog::draws.size(), 1u);
		const Volume& v = VolumeLog::draws[0];
		const CVector at = cube->M.Translation();
		if (c.sun) {
			EXPECT_EQ(v.light, 1); // just past the renderer's lights
			EXPECT_EQ(v.lightsCount, 1);
			EXPECT_NEAR(v.from.x, at.x, 1e-4f);
			EXPECT_NEAR(v.from.y, at.y - 100.0f, 1e-3f);
			EXPECT_NEAR(v.from.z, at.z, 1e-4f);
			EXPECT_NEAR(v.length, 0.87f * 1.4f + 4.0f, 1e-5f);
		} else {
			EXPECT_EQ(v.light, LAB_LIGHT);
			EXPECT_NEAR(v.from.y, LAB_LIGHT_POSITION.y, 1e-5f);
			EXPECT_NEAR(v.length, c.radius + 4.0f, 1e-5f);
		}
		const bool sidesOnly = c.conic && c.flags != 0;
		EXPECT_EQ(v.drawn, sidesOnly ? 3 * edges->edgeTriangles : v.full);
		EXPECT_EQ(edges->nIndicesDrawn, edges->nIndices);
	}
	s->pointLightsOn = 1;
	floor->Status = 1;
}

// The map frame: each point-light record of slots 0 and 1 renders its four maps (slot 2 none), looking along the
// four fixed directions; a map surface is cleared only while its flag asks for it; "MULTI" ends as it began.
TEST_F(FrameShadowsLab, MapFrameFourMapsPerPointLightRecord) {
	ThreeLights();
	VECTOR_MULTI = CVector{0.5f, 20480.0f, 0.25f};
	const CVector before = VECTOR_MULTI;
	TargetLog::Install();
	Frame(1, true);
	EXPECT_EQ(VECTOR_MULTI.x, before.x);
	EXPECT_EQ(VECTOR_MULTI.y, before.y);
	EXPECT_EQ(VECTOR_MULTI.z, before.z);
	const int first = -s->shadowMapTexture - 1; // the surface of map 0
	ASSERT_GE(first, 0);
	ASSERT_LT(first + 3, LAB_SURFACES);
	int drawnInto = 0;
	for (int n = 0; n < 4; n++) {
		SCOPED_TRACE(n);
		const GLuint fb = r->SecondaryFBO[first + n];
		// two records, lights 0 and 1; light 2 only in the third slot gets none
		EXPECT_EQ(TargetLog::Count(TargetLog::binds, fb), 2);
		// cleared by the first record, and by the second only when the first drew into it
		const int flag = s->mainShadowMapDirtyFourty[n];
		drawnInto += flag;
		EXPECT_EQ(TargetLog::Count(TargetLog::clears, fb), 1 + flag);
	}
	// the cube lies below the lights: only the downward map holds it
	EXPECT_EQ(drawnInto, 1);
	EXPECT_EQ(s->mainShadowMapDirtyFourty[3], 1);

	// each map's reference matrix centres its direction from the light (the last record's, light 1)
	const float directions[4][3] = {{-0.468165f, -0.351123f, 0.810885f},
	                                {-0.468165f, -0.351123f, -0.810885f},
	                                {0.936329f, -0.351123f, 0.0f},
	                                {0.0f, 1.0f, 0.0f}};
	static const char* const REFS[4] = {"REF1", "REF2", "REF3", "REF4"};
	CVertexBuffer* comparer = s->Effects[FX_SHADOWMAPPING4];
	ASSERT_TRUE(comparer);
	for (int n = 0; n < 4; n++) {
		SCOPED_TRACE(REFS[n]);
		CEffectParameter* m = comparer->FindParameter(REFS[n]);
		ASSERT_TRUE(m);
		const CVector d{directions[n][0], directions[n][1], directions[n][2]};
		EXPECT_NEAR(d.Norme(), 1.0f, 1e-5f);
		auto clip = [&](const CVector& p, float out[4]) {
			for (int j = 0; j < 4; j++)
				out[j] = p.x * m->Matrix[j] + p.y * m->Matrix[4 + j] + p.z * m->Matrix[8 + j] + m->Matrix[12 + j];
		};
		float c[4];
		clip(LIGHT1_POSITION + d * 5.0f, c);
		ASSERT_GT(c[3], 0.0f);
		EXPECT_NEAR(c[0] / c[3], 0.0f, 1e-3f);
		EXPECT_NEAR(c[1] / c[3], 0.0f, 1e-3f);
	}
	// after each record the comparers are the one-map ones again
	EXPECT_EQ(s->Effects[SLOT_CURRENT_SHADOWMAPPING], s->Effects[FX_SHADOWMAPPING1]);
}

// The sun's record renders one map and leaves "MULTI" as it was, also as the last record; without anything of
// kind 2 the sun gets no map.
TEST_F(FrameShadowsLab, MapFrameOneMapForTheSun) {
	s->sunLightOn = 1;
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	floor->lightSlots[1] = DAY_LIGHT; // the sun's record comes last, in the second list
	cube->Flags = 2;
	VECTOR_MULTI = CVector{0.5f, 20480.0f, 0.25f};
	const CVector before = VECTOR_MULTI;
	s->shadowDepthScale = 0.013f / 160.0f;
	s->shadowMultiY = VECTOR_MULTI.y;
	s->shadowDepthScaleFine = s->shadowDepthScale / 256.0f;
	for (int none : {0, 1}) {
		SCOPED_TRACE(none);
		s->noKindTwoObjects = none;
		TargetLog::Install();
		Frame(1, true);
		EXPECT_EQ(VECTOR_MULTI.x, before.x);
		EXPECT_EQ(VECTOR_MULTI.y, before.y);
		EXPECT_EQ(VECTOR_MULTI.z, before.z);
		const int single = s->shadowMapQuality ? 13 : 8;
		EXPECT_EQ(TargetLog::Count(TargetLog::binds, r->SecondaryFBO[single]), none ? 0 : 1);
	}
}

// The stencil the volume frame leaves holds the cube's shadow as the light casts it from near and from far: the
// volume reaches the floor whatever the light's distance.
TEST_F(FrameShadowsLab, StencilMarksFollowTheLightsDistance) {
	for (float height : {6.0f, 12.0f, 30.0f}) {
		SCOPED_TRACE(height);
		r->Lights[LAB_LIGHT].position = CVector{0.0f, -height, 0.0f};
		// the cube's top face, 2.5 above the floor, projected from the light onto it
		const float half = 0.5f * height / (height - 2.5f);
		Frame(0, true);
		const std::vector<unsigned char> st = ReadFrameStencil();
		int in = 0, inMarked = 0, out = 0, outMarked = 0;
		for (float x = -3.9f; x <= 3.9f; x += 0.05f)
			for (float z = -3.9f; z <= 3.9f; z += 0.05f) {
				float px = 0.0f, py = 0.0f;
				if (!Pixel(CVector{x, 0.0f, z}, &px, &py)) continue;
				const int ix = (int)px, iy = (int)py;
				if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) continue;
				const float edge = std::fmax(std::fabs(x), std::fabs(z)) - half;
				if (std::fabs(edge) < 0.15f) continue;
				const bool marked = st[(size_t)iy * LAB_SIZE + ix] != 0;
				if (edge < 0.0f)
					in++, inMarked += marked;
				else
					out++, outMarked += marked;
			}
		ASSERT_GT(in, 100);
		EXPECT_GE(inMarked, in * 98 / 100);
		EXPECT_LE(outMarked, out / 100);
	}
}

// A secondary scene's added object casts its volume in the main scene's stencil, where its placement puts it; a
// count of added objects past the scene's tables reads nothing beyond them.
TEST_F(FrameShadowsLab, StencilFrameSecondarySceneCasts) {
	static ZEB* S = nullptr;
	if (!S) {
		S = NewScene();
		S->Renderer = r;
		CObject3D* other = MakeBox(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f});
		other->M.Id();
		other->M.m[13] = other->Coo.y;
		S->AddedObjects[0] = other;
		S->nAddedObjects = 1;
		S->CreateVertexBufferAdded(0);
		other->Radius = other->CalculateRadius();
		other->Flags = 0;
		S->stencilShadows = 1;
		S->InitEdgesVertexBuffers(s);
	}
	ASSERT_NE(S->AddedEdgeVB[0], nullptr);
	CObject3D* other = S->AddedObjects[0];
	other->distanceLightSlots[0] = LAB_LIGHT;
	S->AddedShown[0] = 1;
	S->nAddedObjects = MAX_WORLD_OBJECTS + 800;
	SecondaryScene record;
	record.scene = S;
	record.position = CVector{2.0f, 0.0f, 0.0f};
	s->registerSecondaryScene(&record);
	// the placed copy's shadow spans x 2.0 to 4.3 on the floor; the lab cube's ends at 0.86
	auto marked = [&](float x) {
		float px = 0.0f, py = 0.0f;
		EXPECT_TRUE(Pixel(CVector{x, 0.0f, 0.0f}, &px, &py));
		return ReadFrameStencil()[(size_t)py * LAB_SIZE + (size_t)px] != 0;
	};
	Frame(0, true);
	EXPECT_TRUE(marked(3.0f));
	EXPECT_TRUE(marked(0.0f));
	EXPECT_FALSE(marked(-3.0f));
	s->deleteSecondaryScene(&record);
	S->nAddedObjects = 1;
	Frame(0, true);
	EXPECT_FALSE(marked(3.0f));
	EXPECT_TRUE(marked(0.0f));
}
