// The frame's lighting section and mirrors, driven through the stencil technique's row with test shadow steps:
// the light records walked in the row's order, the lights that got no shadowed pass lit once unshadowed, what the
// light scripts read, an object lit once per light slot, the gate, the mirror records as a table, and on the
// shadow lab the mirrored cube inside the stencil marks, the mirror target cleared once and the blur's values.
#include "ShadowLab.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "script/Program.h"

namespace {

// An effect showing variable shown as its colour, declaring every variable the lit and ambient draws set.
std::string Probe(const char* shown) {
	return std::string("[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\n"
	                   "MATRIX WORLD;\nMATRIX VIEWPROJ;\nMATRIX REFLEC;\nPSVECTOR LightDir;\nPSVECTOR Color;\n"
	                   "PSVECTOR Ambient;\nPSVECTOR TINT;\nVECTOR Light;\nVECTOR Attenuation;\nVECTOR Range;\n"
	                   "VECTOR PARAMS;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
	                   "\trPos = wPos *4 REFLEC;\n\toPos = rPos *4 VIEWPROJ;\n[SHADER]\n\tOut = ") +
	       shown + ";\n[RENDER_STATE]\nCULL NONE\n[END]\n";
}

struct Probes {
	CVertexBuffer tint, lit, ambient, dof, hidden;
	bool made = false;
	bool Make(C3DAPIBASE* r) {
		for (CVertexBuffer* e : {&tint, &lit, &ambient, &dof, &hidden}) e->API = r;
		if (tint.SetVertexProgram(Probe("TINT").c_str()) || lit.SetVertexProgram(Probe("Color").c_str()) ||
		    ambient.SetVertexProgram(Probe("Ambient").c_str()) || dof.SetVertexProgram(Probe("TINT").c_str()) ||
		    hidden.SetVertexProgram(Probe("TINT").c_str()))
			return false;
		tint.setRGB("TINT", 1.0f, 1.0f, 1.0f);
		hidden.setRGBA("TINT", 0.0f, 0.0f, 0.0f, 0.0f); // alpha-tested away
		return made = true;
	}
};

Probes& LightingProbes(C3DAPIBASE* r) {
	static Probes* p = nullptr;
	if (!p) {
		p = new Probes;
		p->Make(r);
	}
	return *p;
}

// What each element draw saw: buffer, effect, the effect's "WORLD" x translation and "Light"; stage 0's texture
// and, for a draw of the quad batch, the first quad's texture coordinates.
struct LightingDrawn {
	CVertexBuffer* vb;
	CVertexBuffer* effect;
	float worldX;
	CVector light;
	int stage0 = 0;
	std::array<float, 8> uv{};
};

struct DrawLog {
	static inline std::vector<LightingDrawn> draws;
	static inline C3DAPIBASE* r = nullptr;
	static inline void(APIENTRY* next)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* nextRange)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Record() {
		CVertexBuffer* e = r->CurrentEffect;
		LightingDrawn d{r->CurrentVertexBuffer, e, 0.0f, CVector{}};
		if (e) {
			if (CEffectParameter* w = e->FindParameter("WORLD")) d.worldX = w->Matrix[12];
			if (CEffectParameter* l = e->FindParameter("Light"))
				d.light = CVector{l->Vector[0], l->Vector[1], l->Vector[2]};
		}
		d.stage0 = r->StageTexture[0];
		if (r->InFlush && r->QuadBatch.TexCoo)
			for (int k = 0; k < 8; k++) d.uv[(size_t)k] = r->QuadBatch.TexCoo[k];
		draws.push_back(d);
	}
	static void APIENTRY Shim(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
		Record();
		next(mode, count, type, indices);
	}
	static void APIENTRY ShimRange(GLenum mode, GLuint lo, GLuint hi, GLsizei count, GLenum type, const GLvoid* i) {
		Record();
		nextRange(mode, lo, hi, count, type, i);
	}
	static void Install(C3DAPIBASE* api) {
		r = api;
		draws.clear();
		if (next) return;
		next = GLTable.DrawElements;
		GLTable.DrawElements = Shim;
		nextRange = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = ShimRange;
	}
};

// Clears and the framebuffer bound at each.
struct ClearLog {
	static inline std::vector<GLint> bound;
	static inline void(APIENTRY* next)(GLbitfield) = nullptr;
	static void APIENTRY Shim(GLbitfield mask) {
		GLint b = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &b);
		if (mask & GL_COLOR_BUFFER_BIT) bound.push_back(b);
		next(mask);
	}
	static void Install() {
		bound.clear();
		if (next) return;
		next = GLTable.Clear;
		GLTable.Clear = Shim;
	}
};

// The shadow steps: each call recorded as (list, light); the marking one fills the stencil's left half with 1.
std::vector<std::pair<int, int>> stepCalls;
int markedLight = -2; // the marking step draws for this light only (-2: every light)
bool NoShadow(ZEB*, const FrameArgs&, wolight* record, int list) {
	stepCalls.push_back({list, record->light});
	return false;
}
bool MarkLeftHalf(ZEB* z, const FrameArgs&, wolight* record, int list) {
	stepCalls.push_back({list, record->light});
	if (markedLight != -2 && record->light != markedLight) return false;
	z->Renderer->ClearStencilBuffer();
	glEnable(GL_SCISSOR_TEST);
	glScissor(0, 0, LAB_SIZE / 2, LAB_SIZE);
	glClearStencil(1);
	glClear(GL_STENCIL_BUFFER_BIT);
	glClearStencil(0);
	glDisable(GL_SCISSOR_TEST);
	return true;
}

// What the light scripts saw, one entry per run.
std::vector<std::array<int, 4>> scriptRuns;
ZEB* scriptScene = nullptr;
int SeeLight(Variable*) {
	std::array<int, 4> v;
	for (int k = 0; k < 4; k++) v[k] = scriptScene->scriptLight[k];
	scriptRuns.push_back(v);
	return 0;
}

const CVector LIGHTING_LIGHT1_POSITION{3.0f, -6.0f, 0.0f};
constexpr int MIRROR_SURFACE = 5; // the mirror target's surface
constexpr int FX_DOF = 168;
constexpr float CUBE_X = 0.0f;  // the lab cube's x
constexpr int KIND_HIDDEN = 55; // a world object kind the plain passes never draw

} // namespace

class FrameLightingLab : public ShadowLab {
protected:
	FrameLightingLab() : ShadowLab(LAB_NO_EFFECTS) {}

	CVertexBuffer* savedEffects[ZEB_EFFECTS] = {};
	CObject3D* floor = nullptr;
	CObject3D* cube = nullptr;
	std::vector<CObject3D*> extra;
	CLightRecord light1;
	int floorSlots[3] = {}, cubeSlots[3] = {}, cubeStatus = 0, cubeHome = -1, floorPlacement = 0;
	CVertexBuffer* plateBuffer = nullptr;
	CMatrix floorM, cubeM;
	CVector cubeCoo;
	Fonction sunScript, pointScript;
	std::vector<int16_t> floorBlend;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		Probes& p = LightingProbes(r);
		ASSERT_TRUE(p.made) << "the probe effects do not compile";
		ASSERT_TRUE(r->StencilOn);
		std::memcpy(savedEffects, s->Effects, sizeof savedEffects);
		for (CVertexBuffer*& e : s->Effects) e = &p.tint;
		// the row points the lit slot at the unshadowed effect
		s->Effects[FX_BUMPWO_BASIC] = &p.lit;
		s->Effects[FX_AMBIENT] = &p.ambient;
		s->Effects[FX_DOF] = &p.dof;
		floor = s->WorldObjects[LAB_FLOOR];
		cube = s->AddedObjects[LAB_CUBE];
		std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);
		std::memcpy(cubeSlots, cube->lightSlots, sizeof cubeSlots);
		cubeStatus = cube->Status;
		cubeHome = cube->HomeWorldObject;
		floorM = floor->M;
		floorPlacement = floor->StatusWord;
		cubeM = cube->M;
		cubeCoo = cube->Coo;
		light1 = r->Lights[1];
		r->SetLightPoint(1, LIGHTING_LIGHT1_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		r->EnableLight(1);
		r->NbLights = 2;
		s->nLights = 2;
		s->AddedShown[LAB_CUBE] = 1;
		s->SaveFrameTextures();
		scriptScene = s;
		sunScript.hostKind = pointScript.hostKind = 1;
		sunScript.hostIntFunction = SeeLight;
		pointScript.hostIntFunction = SeeLight;
		s->sceneScript = &sunScript;
		s->lightScript = &pointScript;
		scriptRuns.clear();
		stepCalls.clear();
		markedLight = -2;
		for (CElement<CIndicesSE>* e = s->WorldVB[LAB_FLOOR]->Groups.First; e; e = e->next)
			floorBlend.push_back(e->value.blend);
	}

	void TearDown() override {
		if (s && floor) {
			std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
			// every buffer the plate's index got
			for (int w = 1; plateBuffer && w < s->nWorldObjects; w++)
				for (CVertexBuffer** b :
				     {&s->WorldFlatVB[w], &s->WorldEdgeVB[w], &s->WorldDynamicVB[w], &s->WorldVB[w]}) {
					if (*b && *b != s->WorldVB[LAB_FLOOR] && (b == &s->WorldVB[w] || *b != s->WorldVB[w])) {
						(*b)->Release();
						delete *b;
					}
					*b = nullptr;
				}
			for (int w = 1; w < s->nWorldObjects; w++) {
				s->WorldObjects[w] = nullptr;
				s->WorldVB[w] = nullptr;
				s->worldObjectUsesEffects[w] = 0;
			}
			for (CObject3D* o : extra) {
				o->Free();
				delete o;
			}
			s->nWorldObjects = 1;
			std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
			std::memcpy(cube->lightSlots, cubeSlots, sizeof cubeSlots);
			cube->Status = cubeStatus;
			cube->HomeWorldObject = cubeHome;
			floor->M = floorM;
			floor->StatusWord = floorPlacement;
			cube->M = cubeM;
			cube->Coo = cubeCoo;
			floor->Status = 0;
			floor->nPlanes = 0;
			floor->visible = 1;
			floor->SceneEffects[MATERIAL_AMBIENT] = nullptr;
			size_t k = 0;
			for (CElement<CIndicesSE>* e = s->WorldVB[LAB_FLOOR]->Groups.First; e; e = e->next)
				if (k < floorBlend.size()) e->value.blend = floorBlend[k++];
			s->worldObjectUsesEffects[LAB_FLOOR] = 0;
			r->Lights[1] = light1;
			r->NbLights = 1;
			s->nLights = 1;
			s->sceneScript = s->lightScript = nullptr;
			s->sunLightOn = s->pointLightsOn = 1;
			s->drawAddedObjects = 0;
			s->mirrorMode = 0;
			s->baseWithoutSun = 0;
			s->currentObject = -1;
			s->textureTranslate = 0;
			s->ShadowColor = CRGBA{};
			r->LoadReflectionMatrix(CMatrix());
			r->SetParams(12, 0);
			r->SetParams(6, 0);
			for (refl& m : s->reflections) m.mirrors.Free();
			s->nbReflections = 0;
		}
		ShadowLab::TearDown();
	}

	// A material world object with the floor's box and buffer, at x (its "WORLD" tells it apart), with lights.
	int AddWorld(float x, int l0, int l1, int l2, int kind = 1) {
		CObject3D* o = new CObject3D;
		extra.push_back(o);
		for (int k = 0; k < 6; k++) o->LinkBox[k] = floor->LinkBox[k];
		o->Coo = CVector{x, 0.0f, 0.0f};
		o->M.Id();
		o->M.Translation(o->Coo);
		o->Radius = floor->Radius;
		o->Status = kind;
		o->lightSlots[0] = l0;
		o->lightSlots[1] = l1;
		o->lightSlots[2] = l2;
		const int w = s->nWorldObjects++;
		s->WorldObjects[w] = o;
		s->WorldVB[w] = s->WorldVB[LAB_FLOOR];
		s->worldObjectUsesEffects[w] = 1;
		return w;
	}

	void Frame(FrameShadowStep step, bool mirrors = false) {
		FrameTechnique row = STENCIL_TECHNIQUE;
		row.shadowStep = step;
		FrameArgs a;
		a.cameraPosition = LAB_EYE;
		a.lookAt = LAB_TARGET;
		a.width = a.height = (float)LAB_SIZE;
		a.stencilShadows = true;
		a.reflections = a.mirrors = mirrors;
		a.lightsPerObject = 3;
		s->RunFrame(row, a);
	}

	std::vector<unsigned char> StencilPixels() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
		std::vector<unsigned char> st((size_t)LAB_SIZE * LAB_SIZE);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return st;
	}

	// The floor as a mirror along y = 0, facing the camera, its groups blended (the later passes draw them).
	void FloorMirror() {
		floor->Status = 0;
		floor->nPlanes = 1;
		floor->Planes[0].Init(0.0f, -1.0f, 0.0f, 0.0f);
		s->worldObjectUsesEffects[LAB_FLOOR] = 1;
		for (CElement<CIndicesSE>* e = s->WorldVB[LAB_FLOOR]->Groups.First; e; e = e->next) e->value.blend = 1;
		// a world object without geometry around the lab, for the mirrored world to take the cube from
		CObject3D* room = new CObject3D;
		extra.push_back(room);
		const float box[6] = {-8.0f, 8.0f, -4.0f, 1.0f, -8.0f, 8.0f};
		for (int k = 0; k < 6; k++) room->LinkBox[k] = box[k];
		room->Radius = 5.0f;
		room->M.Id();
		const int w = s->nWorldObjects++;
		s->WorldObjects[w] = room;
		s->WorldSwitch[w] = 1;
		cube->HomeWorldObject = -1;
	}
};

// The records of lists 2, 1, 0, each in the order the world objects made them, go through the row's shadow step
// once; each light then gets exactly one lit pass: its shadowed passes when its step drew, else one unshadowed
// pass. The scripts see the light and whether it is shadowed.
TEST_F(FrameLightingLab, LightRecordsRunTheStepInListOrderAndEachLightIsLitOnceWithoutAShadow) {
	s->worldObjectUsesEffects[LAB_FLOOR] = 1;
	floor->Status = 1;
	floor->lightSlots[0] = 0;
	floor->lightSlots[1] = floor->lightSlots[2] = -1;
	AddWorld(0.01f, 1, 0, -1);
	AddWorld(0.02f, DAY_LIGHT, 1, -1);
	const std::vector<std::pair<int, int>> order = {{1, 0}, {1, 1}, {0, 0}, {0, 1}, {0, DAY_LIGHT}};
	using Runs = std::vector<std::array<int, 4>>;
	const std::array<int, 4> sunLit{DAY_LIGHT, 1, 0, 0}, sunPlain{DAY_LIGHT, 0, 0, 0};
	const std::array<int, 4> l0Lit{0, 1, 0, 1}, l0Plain{0, 0, 0, 1}, l1Lit{1, 1, 0, 1}, l1Plain{1, 0, 0, 1};
	struct Case {
		const char* name;
		FrameShadowStep step;
		int marked;
		Runs runs; // shadowed passes in record order, then the unshadowed ones: sun, lights by number
	};
	const Case cases[] = {
	    {"no step drew", NoShadow, -2, {sunPlain, l0Plain, l1Plain}},
	    {"every step drew", MarkLeftHalf, -2, {l0Lit, l1Lit, l0Lit, l1Lit, sunLit}},
	    {"light 1's steps drew", MarkLeftHalf, 1, {l1Lit, l1Lit, sunPlain, l0Plain}},
	    {"no row step", nullptr, -2, {sunPlain, l0Plain, l1Plain}},
	};
	for (const Case& c : cases) {
		BeginFrame();
		stepCalls.clear();
		scriptRuns.clear();
		markedLight = c.marked;
		Frame(c.step);
		const std::vector<std::pair<int, int>> none;
		EXPECT_EQ(stepCalls, c.step ? order : none) << c.name;
		EXPECT_EQ(scriptRuns, c.runs) << c.name;
		for (const wolightList& l : s->lightLists) EXPECT_EQ(l.head, nullptr) << c.name << ": records left";
	}
}

// A world object in two records of the same light is lit once for its slot; a light in slot 0 and slot 1 of
// one object lights each slot once.
TEST_F(FrameLightingLab, AWorldObjectIsLitOncePerLightSlot) {
	s->worldObjectUsesEffects[LAB_FLOOR] = 1;
	floor->Status = 1;
	floor->lightSlots[0] = 0;
	floor->lightSlots[1] = floor->lightSlots[2] = -1;
	// in list 1's record of light 0 and, through the floor, in list 0's record of light 0
	const int both = AddWorld(0.5f, 1, 0, -1);
	const int twice = AddWorld(1.0f, 0, 0, -1);
	DrawLog::Install(r);
	Frame(MarkLeftHalf);
	Probes& p = LightingProbes(r);
	auto lit = [&](float x, const CVector& light) {
		int n = 0;
		for (const LightingDrawn& d : DrawLog::draws)
			if (d.effect == &p.lit && d.vb == s->WorldVB[LAB_FLOOR] && std::fabs(d.worldX - x) < 1e-4f &&
			    (d.light - light).Norme() < 1e-4f)
				n++;
		return n;
	};
	const float x[3] = {0.0f, 0.5f, 1.0f};
	(void)both;
	(void)twice;
	struct Case {
		const char* name;
		int object;
		CVector light;
		int draws;
	};
	const Case cases[] = {
	    {"floor, light 0", 0, LAB_LIGHT_POSITION, 1},
	    {"floor, light 1", 0, LIGHTING_LIGHT1_POSITION, 0},
	    {"two records of light 0, slot 1", 1, LAB_LIGHT_POSITION, 1},
	    {"its slot 0, light 1", 1, LIGHTING_LIGHT1_POSITION, 1},
	    {"light 0 in slots 0 and 1", 2, LAB_LIGHT_POSITION, 2},
	};
	for (const Case& c : cases) EXPECT_EQ(lit(x[c.object], c.light), c.draws) << c.name;
}

// With the sun and every point light off the frame ends after the base passes: no shadow step, no lit pass, no
// final pass of the added objects kept for the end and no closing states; with them on all of it runs.
TEST_F(FrameLightingLab, WithEveryLightOffTheFrameEndsAfterTheBasePasses) {
	s->worldObjectUsesEffects[LAB_FLOOR] = 1;
	floor->Status = 1;
	s->drawAddedObjects = 1;
	s->textureTranslate = 5;
	for (bool on : {true, false}) {
		BeginFrame();
		cube->Status = 5; // bit 4: drawn in the final pass only
		s->sunLightOn = s->pointLightsOn = on ? 1 : 0;
		stepCalls.clear();
		scriptRuns.clear();
		DrawLog::Install(r);
		Frame(MarkLeftHalf);
		int cubeDraws = 0;
		for (const LightingDrawn& d : DrawLog::draws) cubeDraws += d.vb == s->AddedVB[LAB_CUBE];
		EXPECT_EQ(cubeDraws > 0, on) << on;
		EXPECT_EQ(stepCalls.empty(), !on) << on;
		EXPECT_EQ(scriptRuns.empty(), !on) << on;
		EXPECT_EQ(r->TextureTranslate, on ? 0 : 5) << on;
	}
}

// The floor as a mirror in mirror mode 0: the reflected cube shows inside the stencil marks, and every pixel
// outside them is the same, to the bit, as in the frame without mirrors.
TEST_F(FrameLightingLab, AFloorMirrorShowsTheReflectedCubeOnlyInsideItsStencilMarks) {
	FloorMirror();
	// the mirror is a plate from x = 0 to 1.5 in the floor's top, whose marks cut the reflected cube in two; the
	// floor, of a kind no plain pass draws, shows nothing
	floor->nPlanes = 0;
	floor->Status = KIND_HIDDEN;
	s->worldObjectUsesEffects[LAB_FLOOR] = 0;
	CObject3D* plate = MakeBox(CVector{0.0f, 0.0f, -3.0f}, CVector{1.5f, 0.2f, 3.0f});
	extra.push_back(plate);
	const int w = s->nWorldObjects++;
	s->WorldObjects[w] = plate;
	s->CreateVertexBuffer(w, 0);
	plateBuffer = s->WorldVB[w];
	for (CElement<CIndicesSE>* e = plateBuffer->Groups.First; e; e = e->next) e->value.blend = 1;
	plate->nPlanes = 1;
	plate->Planes[0].Init(0.0f, -1.0f, 0.0f, 0.0f);
	plate->SceneEffects[MATERIAL_AMBIENT] = &LightingProbes(r).hidden;
	s->worldObjectUsesEffects[w] = 1;
	// the floor itself adds nothing over the reflection; the mirrored cube shows the indoor ambient, white
	floor->SceneEffects[MATERIAL_AMBIENT] = &LightingProbes(r).hidden;
	s->ShadowColor = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
	s->sunLightOn = s->pointLightsOn = 0; // nothing after the base passes writes the stencil
	Frame(nullptr, false);
	const std::vector<unsigned char> plain = ReadFrame();
	BeginFrame();
	DrawLog::Install(r);
	Frame(nullptr, true);
	const std::vector<unsigned char> mirrored = ReadFrame();
	const std::vector<unsigned char> mark = StencilPixels();
	ASSERT_EQ(s->nbReflections, 1);
	float cx = 0, cy = 0;
	ASSERT_TRUE(Pixel(CVector{CUBE_X + 0.3f, 2.0f, 0.0f}, &cx, &cy)); // in the reflected cube, over the plate
	// the box around the reflected cube's corners reaches past the marks
	float x0 = LAB_SIZE, x1 = 0, y0 = LAB_SIZE, y1 = 0;
	for (float x : {CUBE_X - 0.5f, CUBE_X + 0.5f})
		for (float y : {1.5f, 2.5f})
			for (float z : {-0.5f, 0.5f}) {
				float px = 0, py = 0;
				ASSERT_TRUE(Pixel(CVector{x, y, z}, &px, &py));
				x0 = std::fmin(x0, px), x1 = std::fmax(x1, px), y0 = std::fmin(y0, py), y1 = std::fmax(y1, py);
			}
	int marked = 0, outsideChanged = 0, cubeOutside = 0;
	for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
		marked += mark[i] == 1;
		const float px = i % LAB_SIZE + 0.5f, py = i / LAB_SIZE + 0.5f;
		cubeOutside += mark[i] != 1 && px > x0 && px < x1 && py > y0 && py < y1;
		if (mark[i] != 1)
			for (int c = 0; c < 4; c++) outsideChanged += mirrored[4 * i + c] != plain[4 * i + c];
	}
	EXPECT_GT(marked, LAB_SIZE * LAB_SIZE / 8) << "the floor marks too little";
	ASSERT_GT(cubeOutside, 20) << "the marks do not cut the reflected cube";
	EXPECT_EQ(outsideChanged, 0);
	const int centre = 4 * ((int)cy * LAB_SIZE + (int)cx);
	EXPECT_EQ(mark[centre / 4], 1);
	EXPECT_GT(mirrored[centre], 200) << "no reflected cube at its centre";
	EXPECT_LT(plain[centre], 60);
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ReflectionMatrix.m[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
	EXPECT_EQ(s->reflections[0].mirrors.Length(), 0) << "the records are not emptied";
}

// Mirror mode 1 with two mirrors: the mirror target is cleared once, before the first; a plane's blur goes to the
// depth-of-field effect as (0, step, 1, 1 / rings).
TEST_F(FrameLightingLab, TheMirrorTargetIsClearedOnceAndTheBlurSetsTheDepthOfFieldValues) {
	FloorMirror();
	floor->nPlanes = 2;
	floor->Planes[1].Init(0.0f, -1.0f, 0.0f, 0.5f);
	floor->planeInts[0] = 3;
	floor->planeFloats[0] = 0.5f;
	s->mirrorMode = 1;
	s->sunLightOn = s->pointLightsOn = 0;
	Probes& p = LightingProbes(r);
	p.dof.setVector4("PARAMS", CVector4{9.0f, 9.0f, 9.0f, 9.0f});
	ClearLog::Install();
	Frame(nullptr, true);
	ASSERT_EQ(s->nbReflections, 2);
	int targetClears = 0;
	for (GLint b : ClearLog::bound) targetClears += b == (GLint)r->SecondaryFBO[MIRROR_SURFACE];
	EXPECT_EQ(targetClears, 1);
	const float* v = p.dof.FindParameter("PARAMS")->Vector;
	EXPECT_FLOAT_EQ(v[0], 0.0f);
	EXPECT_FLOAT_EQ(v[1], 0.5f);
	EXPECT_FLOAT_EQ(v[2], 1.0f);
	EXPECT_NEAR(v[3], 0.3333333f, 1e-6f);
	floor->planeInts[0] = 0;
	floor->planeFloats[0] = 0.0f;
}

// Mirror mode 1 on the screen, for a frame half the screen's width and its full height: the mirror texture is
// composited over the frame's rectangle with the texture's share of the frame, across (the frame's width over the
// screen's) and down (its height over the screen's), through the depth-of-field effect when the plane blurs and
// plainly when it does not.
TEST_F(FrameLightingLab, TheMirrorCompositeReadsTheFramesShareOfTheTextureAcrossAndDown) {
	FloorMirror();
	s->mirrorMode = 1;
	s->sunLightOn = s->pointLightsOn = 0;
	for (const int rings : {3, 0}) {
		SCOPED_TRACE(rings ? "blurred" : "plain");
		floor->planeInts[0] = rings;
		floor->planeFloats[0] = rings ? 0.5f : 0.0f;
		FrameTechnique row = STENCIL_TECHNIQUE;
		row.shadowStep = nullptr;
		FrameArgs a;
		a.cameraPosition = LAB_EYE;
		a.lookAt = LAB_TARGET;
		a.width = (float)r->ScreenWidth / 2.0f;
		a.height = (float)r->ScreenHeight;
		a.stencilShadows = true;
		a.reflections = a.mirrors = true;
		a.lightsPerObject = 3;
		DrawLog::Install(r);
		r->SetParams(9, 20);
		r->SetParams(9, SCREEN_CODE);
		s->RunFrame(row, a);
		r->SetParams(9, 20);
		r->SetParams(9, LAB_FRAME);
		std::vector<std::array<float, 8>> composites;
		for (const LightingDrawn& d : DrawLog::draws)
			if (d.vb == &r->QuadBatch && d.stage0 == s->ReflectionSurfaces[0]) composites.push_back(d.uv);
		ASSERT_EQ(composites.size(), 1u);
		const std::array<float, 8>& uv = composites[0];
		const float u = a.width / (float)r->ScreenWidth, v = a.height / (float)r->ScreenHeight;
		ASSERT_NE(u, v) << "a frame of the screen's shape";
		// the corners' (u, v) in the order top left, top right, bottom right, bottom left; a surface read upside down
		float us[4], vs[4];
		for (int k = 0; k < 4; k++) us[k] = uv[(size_t)(2 * k)], vs[k] = uv[(size_t)(2 * k + 1)];
		EXPECT_FLOAT_EQ(std::max({us[0], us[1], us[2], us[3]}) - std::min({us[0], us[1], us[2], us[3]}), u);
		EXPECT_FLOAT_EQ(std::max({vs[0], vs[1], vs[2], vs[3]}) - std::min({vs[0], vs[1], vs[2], vs[3]}), v);
		EXPECT_EQ(us[0], us[3]) << "u runs across";
		EXPECT_EQ(vs[0], vs[1]) << "v runs down";
	}
	floor->planeInts[0] = 0;
	floor->planeFloats[0] = 0.0f;
}

// [SECTION] Mirror records, without drawing

class FrameMirrorRecords : public testing::Test {
protected:
	ZEB* z = nullptr;
	std::vector<CObject3D*> objects;
	FrameArgs args;

	void SetUp() override {
		z = NewScene();
		ASSERT_TRUE(z);
		args.cameraPosition = CVector{0.0f, 0.0f, 0.0f};
		args.lookAt = CVector{0.0f, 0.0f, 10.0f}; // looking along +z
		args.reflections = true;
	}
	void Clear() {
		for (refl& m : z->reflections) m.mirrors.Free();
		for (int i = 0; i < z->nWorldObjects; i++) z->WorldObjects[i] = nullptr;
		z->nWorldObjects = 0;
		z->nbReflections = 0;
		for (CObject3D* o : objects) delete o;
		objects.clear();
	}
	void TearDown() override {
		if (!z) return;
		Clear();
		DeleteScene(z);
	}
	// A visible kind-0 world object with the given planes.
	void Add(std::vector<CPlane> planes, int kind = 0, int visible = 1) {
		CObject3D* o = new CObject3D;
		objects.push_back(o);
		o->Status = kind;
		o->visible = visible;
		o->nPlanes = (int)planes.size();
		for (size_t k = 0; k < planes.size() && k < 6; k++) o->Planes[k] = planes[k];
		z->WorldObjects[z->nWorldObjects++] = o;
	}
	static std::vector<int> Objects(refl& m) {
		std::vector<int> out;
		for (int* v = m.mirrors.GetFirst(); v; v = m.mirrors.GetNext()) out.push_back(*v);
		return out;
	}
};

CPlane P(float a, float b, float c, float d) {
	CPlane p;
	p.Init(a, b, c, d);
	return p;
}

TEST_F(FrameMirrorRecords, PlanesShareARecordWithinTheTolerancesAndTheLastMatchWins) {
	const float tilt = 0.03f; // dot 0.99955 with the unit normal
	struct Case {
		const char* name;
		std::vector<std::vector<CPlane>> objects;
		std::vector<std::vector<int>> records; // the objects of each record
	};
	const Case cases[] = {
	    {"near-equal planes", {{P(0, -1, 0, 2)}, {P(tilt, -1, 0, 2.0009f)}}, {{0, 1}}},
	    {"opposite normals, opposite offsets", {{P(0, -1, 0, 2)}, {P(0, 1, 0, -2.0009f)}}, {{0, 1}}},
	    {"offsets 0.002 apart", {{P(0, -1, 0, 2)}, {P(0, -1, 0, 2.002f)}}, {{0}, {1}}},
	    {"normals dot 0.99", {{P(0, -1, 0, 2)}, {P(0.14f, -0.99f, 0, 2)}}, {{0}, {1}}},
	    {"two records match: the last",
	     {{P(0, -1, 0, 0)}, {P(0, -1, 0, 0.0015f)}, {P(0, -1, 0, 0.00075f)}},
	     {{0}, {1, 2}}},
	    {"one object's two planes", {{P(0, -1, 0, 1), P(0, -1, 0, 1)}}, {{0, 0}}},
	    // facing along the view (dot >= 0.7): no record of its own, but it joins the record of the same plane
	    {"seen from behind alone", {{P(0, 0, 1, -5)}}, {}},
	    {"seen from behind, joining", {{P(0, 0, -1, 5)}, {P(0, 0, 1, -5)}}, {{0, 1}}},
	    {"view dot 0.692", {{P(0, 0.72f, 0.69f, 0)}}, {{0}}},
	    {"view dot 0.71", {{P(0, 0.7042f, 0.71f, 0)}}, {}},
	    {"other kinds and hidden objects", {}, {}},
	};
	for (const Case& c : cases) {
		Clear();
		for (const auto& planes : c.objects) Add(planes);
		if (std::string(c.name) == "other kinds and hidden objects") {
			Add({P(0, -1, 0, 0)}, 1);
			Add({P(0, -1, 0, 1)}, 0, 0);
		}
		STENCIL_TECHNIQUE.mirrorCollect(z, STENCIL_TECHNIQUE, args);
		ASSERT_EQ(z->nbReflections, (int)c.records.size()) << c.name;
		for (size_t m = 0; m < c.records.size(); m++) EXPECT_EQ(Objects(z->reflections[m]), c.records[m]) << c.name;
	}
	// the record keeps the first object's plane and blur as they are, unnormalised
	Clear();
	Add({P(0, -2, 0, 4)});
	objects[0]->planeInts[0] = 3;
	objects[0]->planeFloats[0] = 0.5f;
	Add({P(0, -1, 0, 2)});
	STENCIL_TECHNIQUE.mirrorCollect(z, STENCIL_TECHNIQUE, args);
	ASSERT_EQ(z->nbReflections, 2); // offsets 4 and 2 differ
	EXPECT_EQ(z->reflections[0].plane.b, -2.0f);
	EXPECT_EQ(z->reflections[0].blurRings, 3);
	EXPECT_EQ(z->reflections[0].blurStep, 0.5f);
	args.reflections = false;
	STENCIL_TECHNIQUE.mirrorCollect(z, STENCIL_TECHNIQUE, args);
	EXPECT_EQ(z->nbReflections, 0);
}

// 129 distinct planes make 128 records and nothing is written past the table; a later plane that matches a record
// still joins it.
TEST_F(FrameMirrorRecords, TheTableStopsAt128RecordsAndMatchingPlanesStillJoin) {
	for (int i = 0; i <= MAX_REFLECTIONS; i++) Add({P(0, -1, 0, (float)i)});
	Add({P(0, -1, 0, 5.0f)});
	STENCIL_TECHNIQUE.mirrorCollect(z, STENCIL_TECHNIQUE, args);
	EXPECT_EQ(z->nbReflections, MAX_REFLECTIONS);
	EXPECT_EQ(Objects(z->reflections[5]), (std::vector<int>{5, MAX_REFLECTIONS + 1}));
	EXPECT_EQ(z->reflections[MAX_REFLECTIONS - 1].plane.d, (float)(MAX_REFLECTIONS - 1));
}
