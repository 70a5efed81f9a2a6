// The frame entry and the direct and soft shadow-map techniques on the shadow lab, with the real effect set: the
// floor (a material object lit by the lab's point light) shadowed under the cube as the geometry has it, the soft
// penumbra, the receivers' active slots during and after each light record (in the scene and in a secondary
// scene), the polar atlas's field of view, the soft fall-off, the ambient shadow of a plain receiver, and the
// dispatch with everything it puts back.
#include "ShadowLab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/EffectParameter.h"
#include "script/Program.h"

namespace {

// Effect-set slots the tests name, as the effect set numbers them.
constexpr int FX_BUMPWO_FOURTY = 82, FX_BUMPWO_FOURTY_SOFT = 97, FX_BUMPWO_D_MIX_ONE = 89, FX_AMBIENT_FOURTY = 35;
constexpr int FX_BUMPWO_D_MIX_MORPH_ONE = 93, FX_BUMP_ENVMAP_FOURTY_SOFT = 115;
constexpr int FX_MORPH_PLAIN_FOURTY = 18, FX_MORPH_PLAIN_FOURTY_SOFT = 120;
// the nine soft four-map effects that take a light's fall-off
constexpr int FOURTY_SOFT[] = {109, 97, 99, 98, 100, 115, 116, 119, 120};
// the receivers' slots and the effect each holds at frame start
constexpr int RECEIVER_SLOTS[][2] = {
    {SLOT_CURRENT_BUMP2, FX_BUMP2_BASIC},
    {SLOT_CURRENT_BUMPWO, FX_BUMPWO_BASIC},
    {SLOT_CURRENT_BUMPWO_ADDED, FX_BUMPWO_A_BASIC},
    {SLOT_CURRENT_BUMPWO_MORPH, FX_BUMPWO_MORPH_BASIC},
    {SLOT_CURRENT_BUMPWO_ADDED_MORPH, FX_BUMPWO_A_MORPH_BASIC},
    {SLOT_CURRENT_BUMPWO_D, FX_BUMPWO_D_BASIC},
    {SLOT_CURRENT_BUMPWO_D_MORPH, FX_BUMPWO_D_MORPH_BASIC},
    {SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_BASIC},
    {SLOT_CURRENT_BUMP_ENVMAP_MORPH, FX_BUMP_ENVMAP_MORPH_BASIC},
    {SLOT_CURRENT_MORPH_EMPTY, FX_MORPH_EMPTY_BASIC},
    {SLOT_CURRENT_MORPH_PLAIN, FX_MORPH_PLAIN_BASIC},
};
constexpr int FX_SHADOWVOLUM = 6;
constexpr int WHITE = 0; // the floor's texture
constexpr int ATLAS_SURFACE = 6;
constexpr float FLOOR_TILT = 6.0f;     // degrees about x
constexpr float SOFT_SPREAD = 8000.0f; // the floor's "VSParams".y: the soft filter's spread
const CVector DIRECT_LIGHT1_POSITION{3.0f, -6.0f, 0.0f};

// What the scene held at one moment of a frame.
struct Seen {
	CVertexBuffer* effect = nullptr; // the draw's, null at a script run
	CVertexBuffer* vb = nullptr;     // the draw's buffer
	int blend = 0;                   // the renderer's blend state (SetParams 6) at the draw
	int script = 0;                  // script runs before it
	bool shadowed = false;           // at a script run: the lit pass of a record
	int mode = 0;
	const FrameTechnique* row = nullptr;
	CVertexBuffer* slots[ZEB_EFFECTS] = {};
	CVertexBuffer* secondarySlots[ZEB_EFFECTS] = {};
	float fov = 0.0f, aspect = 0.0f, multiY = 0.0f;
	int quality = 0, sceneDrawing = 0, frameInProgress = 0, stage0 = 0, stages[4] = {};
	float falloff[9] = {}; // "FALLOFF".x of the nine soft four-map effects, -1 where they have none
};

struct Watch {
	static inline ZEB* z = nullptr;
	static inline ZEB* secondary = nullptr;
	static inline C3DAPIBASE* r = nullptr;
	static inline std::vector<Seen> seen;
	static inline int scripts = 0;
	static inline int lowerAt = -1; // the script run that lowers the mode by one
	static inline void(APIENTRY* elements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* range)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Take(CVertexBuffer* effect) {
		if (!z) return;
		Seen s;
		s.effect = effect;
		s.vb = r->CurrentVertexBuffer;
		s.blend = r->States.getState("N");
		s.script = scripts;
		s.shadowed = z->scriptLight[1] == 1;
		s.mode = z->ShadowMode;
		s.row = z->frameRow;
		std::memcpy(s.slots, z->Effects, sizeof s.slots);
		if (secondary) std::memcpy(s.secondarySlots, secondary->Effects, sizeof s.secondarySlots);
		s.fov = z->ShadowAngle[0];
		s.aspect = z->ShadowAngle[1];
		s.multiY = VECTOR_MULTI.y;
		s.quality = z->shadowMapQuality;
		s.sceneDrawing = r->SceneDrawing;
		s.frameInProgress = z->frameInProgress;
		s.stage0 = r->StageTexture[0];
		for (int k = 0; k < 4; k++) s.stages[k] = r->StageTexture[k];
		if (!effect)
			for (int k = 0; k < 9; k++) {
				CVertexBuffer* e = z->Effects[FOURTY_SOFT[k]];
				CEffectParameter* p = e ? e->FindParameter("FALLOFF") : nullptr;
				s.falloff[k] = p ? p->Vector[0] : -1.0f;
			}
		seen.push_back(s);
	}
	static void APIENTRY Elements(GLenum m, GLsizei c, GLenum t, const GLvoid* i) {
		Take(r ? r->CurrentEffect : nullptr);
		elements(m, c, t, i);
	}
	static void APIENTRY Range(GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const GLvoid* i) {
		Take(r ? r->CurrentEffect : nullptr);
		range(m, a, b, c, t, i);
	}
	static int Script(Variable*) {
		Take(nullptr);
		seen.back().effect = nullptr;
		if (scripts == lowerAt) z->ShadowMode--;
		scripts++;
		return 0;
	}
	static void Install(C3DAPIBASE* api, ZEB* scene, ZEB* second) {
		r = api;
		z = scene;
		secondary = second;
		seen.clear();
		scripts = 0;
		lowerAt = -1;
		if (elements) return;
		elements = GLTable.DrawElements;
		GLTable.DrawElements = Elements;
		range = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = Range;
	}
	// The script runs of the records' lit passes.
	static std::vector<const Seen*> LitScripts() {
		std::vector<const Seen*> out;
		for (const Seen& s : seen)
			if (!s.effect && s.shadowed) out.push_back(&s);
		return out;
	}
};

// Whether the segment from p to the light passes through the cube.
bool CubeHides(const CVector& p) {
	const float lo[3] = {-0.5f, -2.5f, -0.5f}, hi[3] = {0.5f, -1.5f, 0.5f};
	const float a[3] = {p.x, p.y, p.z}, b[3] = {LAB_LIGHT_POSITION.x, LAB_LIGHT_POSITION.y, LAB_LIGHT_POSITION.z};
	float t0 = 0.0f, t1 = 1.0f;
	for (int k = 0; k < 3; k++) {
		const float d = b[k] - a[k];
		if (std::fabs(d) < 1e-9f) {
			if (a[k] < lo[k] || a[k] > hi[k]) return false;
			continue;
		}
		float ta = (lo[k] - a[k]) / d, tb = (hi[k] - a[k]) / d;
		if (ta > tb) std::swap(ta, tb);
		t0 = std::max(t0, ta);
		t1 = std::min(t1, tb);
	}
	return t0 <= t1;
}

// Pixels of the floor's top (placed by floor, its local top at y = top) away from the shadow's border by margin
// and from the cube's image: 1 lit, 0 in the cube's shadow, -1 not counted; border: 1 on the floor's pixels
// within margin of the shadow's border, away from the cube's image.
std::vector<int> DirectOracle(C3DAPIBASE* r, const CObject3D* floor, float top, float margin,
                              std::vector<int>* border) {
	std::vector<int> cls((size_t)LAB_SIZE * LAB_SIZE, -1), seen((size_t)LAB_SIZE * LAB_SIZE, 0);
	CMatrix vp;
	r->CalcViewProj(&vp);
	auto pixel = [&](const CVector& p, float* px, float* py) {
		const float w = p.x * vp.m[3] + p.y * vp.m[7] + p.z * vp.m[11] + vp.m[15];
		if (w <= 0.0f) return false;
		*px = ((p.x * vp.m[0] + p.y * vp.m[4] + p.z * vp.m[8] + vp.m[12]) / w * 0.5f + 0.5f) * LAB_SIZE;
		*py = ((p.x * vp.m[1] + p.y * vp.m[5] + p.z * vp.m[9] + vp.m[13]) / w * 0.5f + 0.5f) * LAB_SIZE;
		return true;
	};
	auto onFloor = [&](float x, float z) { return Placed(CVector{x, top, z}, floor->M); };
	for (float x = -3.0f; x <= 3.0f; x += 0.02f)
		for (float z = -3.0f; z <= 3.0f; z += 0.02f) {
			float px = 0.0f, py = 0.0f;
			if (!pixel(onFloor(x, z), &px, &py)) continue;
			const int ix = (int)px, iy = (int)py;
			if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) continue;
			int c = CubeHides(onFloor(x, z)) ? 0 : 1;
			for (float dx : {-margin, margin})
				for (float dz : {-margin, margin})
					if ((CubeHides(onFloor(x + dx, z + dz)) ? 0 : 1) != c) c = 2;
			const size_t i = (size_t)iy * LAB_SIZE + ix;
			if (!seen[i])
				cls[i] = c;
			else if (cls[i] != c)
				cls[i] = 2;
			seen[i] = 1;
		}
	// the cube's image, with a margin
	float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
	for (int i = 0; i < 8; i++) {
		const CVector c{i & 1 ? 0.5f : -0.5f, i & 2 ? -1.5f : -2.5f, i & 4 ? 0.5f : -0.5f};
		float px = 0.0f, py = 0.0f;
		if (!pixel(c, &px, &py)) continue;
		lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
		lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
	}
	border->assign(cls.size(), 0);
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			int& k = cls[(size_t)y * LAB_SIZE + x];
			const bool cube = x >= lo[0] - 3 && x <= hi[0] + 3 && y >= lo[1] - 3 && y <= hi[1] + 3;
			if (k == 2 && !cube) (*border)[(size_t)y * LAB_SIZE + x] = 1;
			if (k == 2 || cube) k = -1;
		}
	return cls;
}

} // namespace

class FrameDirectLab : public ShadowLab {
protected:
	// the soft method's set holds every family the two techniques use
	FrameDirectLab() : ShadowLab(3) {}

	static inline CVertexBuffer* floorLit = nullptr;
	static inline ZEB* secondary = nullptr;
	static inline SecondaryScene* record = nullptr;
	CObject3D* floor = nullptr;
	CObject3D* cube = nullptr;
	CVertexBuffer* savedEffects[ZEB_EFFECTS] = {};
	CVertexBuffer* floorVB = nullptr;
	CMatrix floorM;
	CVector4 floorVS;
	CVector floorRot;
	int floorSlots[3] = {}, floorStatus = 0;
	float cubeRadius = 0.0f;
	CLightRecord light1;
	Fonction script;
	CRGBA ambient, shadowColor;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(r->StencilOn);
		floor = s->WorldObjects[LAB_FLOOR];
		cube = s->AddedObjects[LAB_CUBE];
		std::memcpy(savedEffects, s->Effects, sizeof savedEffects);
		if (!floorLit) {
			ASSERT_TRUE(MakeTextures());
			floorLit = LitFloorBuffer(r, floor, WHITE);
			secondary = NewScene();
			secondary->Renderer = r;
			secondary->SecondaryFlag = 1;
			record = new SecondaryScene;
			record->scene = secondary;
		}
		ASSERT_TRUE(floorLit);
		s->registerSecondaryScene(record);
		floorVB = s->WorldVB[LAB_FLOOR];
		floorM = floor->M;
		floorVS = floor->vsParams;
		floorStatus = floor->Status;
		std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);
		s->WorldVB[LAB_FLOOR] = floorLit;
		s->worldObjectUsesEffects[LAB_FLOOR] = 1;
		floor->Status = 1;
		floor->lightSlots[1] = floor->lightSlots[2] = NO_LIGHT;
		// tilted a little: the lit effects take the surface's tangent from the world's up, which a level floor's
		// normal runs along
		floorRot = floor->Rot;
		floor->Rot = CVector{FLOOR_TILT, 0.0f, 0.0f};
		floor->Radius = 6.0f;
		cubeRadius = cube->Radius;
		cube->Radius = cube->CalculateRadius();
		s->AddedShown[LAB_CUBE] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		light1 = r->Lights[1];
		ambient = s->Ambient;
		shadowColor = s->ShadowColor;
		s->Ambient = s->ShadowColor = CRGBA{};
		s->sunLightOn = 0;
		s->vertexBufferShadowMode = 2;
		s->Falloffs[LAB_LIGHT] = 0.042f;
		script.hostKind = 1;
		script.hostIntFunction = Watch::Script;
		s->lightScript = &script;
		Watch::Install(r, s, secondary);
	}

	void TearDown() override {
		if (floor) {
			Watch::z = nullptr;
			std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
			s->deleteSecondaryScene(record);
			s->WorldVB[LAB_FLOOR] = floorVB;
			s->worldObjectUsesEffects[LAB_FLOOR] = 0;
			floor->Status = floorStatus;
			floor->M = floorM;
			floor->Rot = floorRot;
			floor->vsParams = floorVS;
			floor->Radius = -1.0f;
			std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
			cube->Radius = cubeRadius;
			s->AddedShown[LAB_CUBE] = 0;
			r->Lights[1] = light1;
			r->NbLights = 1;
			s->nLights = 1;
			s->Ambient = ambient;
			s->ShadowColor = shadowColor;
			s->sunLightOn = 1;
			s->lightScript = nullptr;
			s->ShadowMode = mode;
			secondary->ShadowMode = 0;
			s->shadowModeOverride = -1;
			s->vertexBufferShadowMode = 0;
			s->probeSurface = 0;
			s->shadowMapQuality = 0;
			s->ShadowAngle[0] = ANGLE_FOURTY;
			s->ShadowAngle[1] = 1.0f;
			if (s->stencilShadows) s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			r->SetParams(6, 0);
		}
		ShadowLab::TearDown();
	}

	bool MakeTextures() {
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		return r->CreateTexture(WHITE, 2, 2, white, 2, 2, 1) &&
		       r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1);
	}

	// The second point light, lighting the floor through its second slot.
	void SecondLight() {
		r->SetLightPoint(1, DIRECT_LIGHT1_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		r->EnableLight(1);
		r->Lights[1].castShadow = 1;
		r->NbLights = 2;
		s->nLights = 2;
		floor->lightSlots[1] = 1;
	}

	// One frame through the entry, the scene's mode set first; the frame's pixels after.
	std::vector<unsigned char> Frame(int shadowMode, bool largeShadowMaps = false) {
		BeginFrame();
		VECTOR_MULTI = savedMulti; // the entry scales it itself
		s->ShadowMode = shadowMode;
		secondary->ShadowMode = shadowMode;
		Watch::seen.clear();
		Watch::scripts = 0;
		s->Draw(LAB_EYE, LAB_TARGET, (float)LAB_SIZE, (float)LAB_SIZE, 0, false, false, true, false, 3,
		        largeShadowMaps);
		return ReadFrame();
	}

	static std::vector<int> Lit(const std::vector<unsigned char>& frame) {
		return LitMask(std::vector<unsigned char>(frame.size(), 0), frame);
	}

	// Border pixels whose red lies strictly between 15 % and 85 % of the lit floor's: the width of the shadow's
	// soft border.
	static int Penumbra(const std::vector<unsigned char>& frame, const std::vector<int>& oracle,
	                    const std::vector<int>& border) {
		std::vector<int> lit;
		for (size_t i = 0; i < oracle.size(); i++)
			if (oracle[i] == 1) lit.push_back(frame[4 * i]);
		if (lit.empty()) return 0;
		std::nth_element(lit.begin(), lit.begin() + lit.size() / 2, lit.end());
		const int level = lit[lit.size() / 2];
		int n = 0;
		for (size_t i = 0; i < border.size(); i++)
			n += border[i] && frame[4 * i] > level * 0.15 && frame[4 * i] < level * 0.85 ? 1 : 0;
		return n;
	}

	int DrawsWith(int slot) const {
		int n = 0;
		for (const Seen& w : Watch::seen) n += w.effect && w.effect == savedEffects[slot] ? 1 : 0;
		return n;
	}

	int MapDraws() const {
		return DrawsWith(FX_SHADOWZBUFFER) + DrawsWith(FX_SHADOWZBUFFER_MORPH) + DrawsWith(FX_SHADOWZBUFFER_TREE);
	}
};

// [SECTION] Shadows on the floor

// Modes 2 and 3 light the floor everywhere but under the cube, as the geometry has it, and agree with each
// other; the soft maps widen the shadow's border.
TEST_F(FrameDirectLab, TheMapTechniquesShadowTheFloorUnderTheCube) {
	floor->vsParams = CVector4{0.0f, SOFT_SPREAD, 0.0f, 0.0f};
	struct Case {
		const char* what;
		int mode, interior;
	} const CASES[] = {{"direct", 2, 2}, {"soft", 3, 3}};
	std::vector<std::vector<int>> masks;
	std::vector<int> penumbra, oracle, border;
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		s->vertexBufferShadowMode = c.interior;
		const std::vector<unsigned char> frame = Frame(c.mode);
		// the frame placed the floor
		if (oracle.empty()) oracle = DirectOracle(r, floor, -floor->Coo.y, 0.2f, &border);
		masks.push_back(Lit(frame));
		int shadowed = 0, dark = 0, lit = 0, bright = 0;
		for (size_t i = 0; i < oracle.size(); i++) {
			if (oracle[i] == 0) shadowed++, dark += masks.back()[i] == 0;
			if (oracle[i] == 1) lit++, bright += masks.back()[i] == 1;
		}
		ASSERT_GT(shadowed, 150);
		ASSERT_GT(lit, 1500);
		EXPECT_GE((double)dark / shadowed, 0.9) << dark << " of " << shadowed;
		EXPECT_GE((double)bright / lit, 0.95) << bright << " of " << lit;
		penumbra.push_back(Penumbra(frame, oracle, border));
		EXPECT_EQ(Watch::LitScripts().size(), 1u) << "one shadowed lit pass";
		EXPECT_EQ(DrawsWith(FX_SHADOWVOLUM), 0);
		EXPECT_GT(MapDraws(), 0);
	}
	EXPECT_GE(ShadowIoU(oracle, masks[0], masks[1]), 0.7);
	EXPECT_GT(penumbra[1], penumbra[0]) << "soft " << penumbra[1] << ", direct " << penumbra[0];
}

// A sun-lit material receiver in the sun's lit pass of either map technique: lit above the ambient (black here)
// when its face looks toward the sun, against the way the sun's light travels, and left at the ambient when the
// sun is behind it.
TEST_F(FrameDirectLab, TheSunLightsTheSideOfAMaterialReceiverThatFacesIt) {
	const CVector sunDirection = s->SunDirection;
	const CRGBA sunColor = s->SunColor;
	const int pointLightsOn = s->pointLightsOn, cubeSlot = cube->lightSlots[0],
	          cubeDistance = cube->distanceLightSlots[0];
	floor->Status = 2; // an exterior zone, lit by the sun through its material effect
	floor->lightSlots[0] = DAY_LIGHT;
	floor->sunLit = 0;
	// the cube lit by the sun too, so that the sun's map has a caster and draws
	cube->lightSlots[0] = cube->distanceLightSlots[0] = DAY_LIGHT;
	cube->visible = cube->inViewForLights = 1;
	s->BuildAddedSort();
	s->sunLightOn = 1;
	s->pointLightsOn = 0;
	s->SunColor = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
	struct Case {
		const char* what;
		int mode;
		float down; // the sun's direction along y, +y pointing down: 1 from above the floor, -1 from below
		bool lit;
	} const CASES[] = {{"direct, sun above", 2, 1.0f, true},
	                   {"direct, sun below", 2, -1.0f, false},
	                   {"soft, sun above", 3, 1.0f, true},
	                   {"soft, sun below", 3, -1.0f, false}};
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		s->SunDirection = CVector{0.0f, c.down, 0.0f};
		s->vertexBufferShadowMode = c.mode;
		const std::vector<unsigned char> frame = Frame(c.mode);
		int sunDraws = 0;
		for (const Seen& w : Watch::seen) sunDraws += w.vb == floorLit && w.effect && w.shadowed ? 1 : 0;
		EXPECT_GT(sunDraws, 0) << "the floor drawn in the sun's shadowed lit pass";
		// the cube's sides stay lit either way
		int lit = 0;
		for (size_t i = 0; i < frame.size(); i += 4) lit += frame[i] > 40 ? 1 : 0;
		if (c.lit)
			EXPECT_GT(lit, 3000);
		else
			EXPECT_LT(lit, 500);
	}
	s->SunDirection = sunDirection;
	s->SunColor = sunColor;
	s->pointLightsOn = pointLightsOn;
	cube->lightSlots[0] = cubeSlot;
	cube->distanceLightSlots[0] = cubeDistance;
	cube->inViewForLights = 0;
	s->BuildAddedSort();
}

// [SECTION] The receivers' slots

// During a point light's lit pass the receivers hold the four-map variants the interior method picks (the soft
// ones falling back to the direct ones when the set was built without them); between two records they are back
// at their frame-start variants, the two D_MIX slots kept by the direct technique and set to the plain D effects
// by the soft one; after the frame every slot is at its frame-start variant. A secondary scene follows.
TEST_F(FrameDirectLab, TheReceiversSlotsDuringAndAfterEachRecord) {
	SecondLight();
	struct Case {
		const char* what;
		int mode, interior;
		bool softBuilt;
		int bumpwo, morphPlain;       // the variants of the lit passes
		CVertexBuffer* mixBetween[2]; // the D_MIX slots between the records (null: none)
	} const CASES[] = {
	    {"direct, method 2", 2, 2, true, FX_BUMPWO_FOURTY, FX_MORPH_PLAIN_FOURTY, {nullptr, nullptr}},
	    {"soft, method 3",
	     3,
	     3,
	     true,
	     FX_BUMPWO_FOURTY_SOFT,
	     FX_MORPH_PLAIN_FOURTY_SOFT,
	     {savedEffects[FX_BUMPWO_D_BASIC], savedEffects[FX_BUMPWO_D_MORPH_BASIC]}},
	    {"soft, method 2",
	     3,
	     2,
	     true,
	     FX_BUMPWO_FOURTY,
	     FX_MORPH_PLAIN_FOURTY,
	     {savedEffects[FX_BUMPWO_D_BASIC], savedEffects[FX_BUMPWO_D_MORPH_BASIC]}},
	    {"soft on a set built for method 2",
	     3,
	     3,
	     false,
	     FX_BUMPWO_FOURTY,
	     FX_MORPH_PLAIN_FOURTY,
	     {savedEffects[FX_BUMPWO_D_BASIC], savedEffects[FX_BUMPWO_D_MORPH_BASIC]}},
	};
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
		if (!c.softBuilt)
			for (const SceneEffectRow& row : SCENE_EFFECTS)
				if (row.gate == GATE_SOFT) s->Effects[row.slot] = nullptr;
		s->vertexBufferShadowMode = c.interior;
		Frame(c.mode);
		const std::vector<const Seen*> lit = Watch::LitScripts();
		ASSERT_EQ(lit.size(), 2u) << "both lights' records get a lit pass";
		for (const Seen* w : lit) {
			for (CVertexBuffer* const* slots : {w->slots, w->secondarySlots}) {
				EXPECT_EQ(slots[SLOT_CURRENT_BUMPWO], savedEffects[c.bumpwo]);
				EXPECT_EQ(slots[SLOT_CURRENT_MORPH_PLAIN], savedEffects[c.morphPlain]);
				for (int slot : {SLOT_CURRENT_BUMPWO_D, SLOT_CURRENT_BUMPWO_D_MORPH, SLOT_CURRENT_BUMPWO_D_MIX,
				                 SLOT_CURRENT_BUMPWO_D_MIX_MORPH})
					EXPECT_EQ(slots[slot], nullptr) << slot;
				for (const auto& rs : RECEIVER_SLOTS)
					if (rs[0] != SLOT_CURRENT_BUMPWO_D && rs[0] != SLOT_CURRENT_BUMPWO_D_MORPH) {
						EXPECT_NE(slots[rs[0]], nullptr) << "slot " << rs[0];
					}
			}
			// the four maps on the stages 0 to 3
			EXPECT_EQ(w->stages[0] - 1, w->stages[1]);
			EXPECT_EQ(w->stages[0] - 3, w->stages[3]);
		}
		// the second record's first map draw comes after the first record's lit pass
		const Seen* between = nullptr;
		for (const Seen& w : Watch::seen)
			if (w.effect && w.script == 1 && w.effect == savedEffects[FX_SHADOWZBUFFER] && !between) between = &w;
		ASSERT_NE(between, nullptr);
		for (CVertexBuffer* const* slots : {between->slots, between->secondarySlots}) {
			for (const auto& rs : RECEIVER_SLOTS) EXPECT_EQ(slots[rs[0]], savedEffects[rs[1]]) << "slot " << rs[0];
			EXPECT_EQ(slots[SLOT_CURRENT_BUMPWO_D_MIX], c.mixBetween[0]);
			EXPECT_EQ(slots[SLOT_CURRENT_BUMPWO_D_MIX_MORPH], c.mixBetween[1]);
		}
		for (ZEB* z : {s, secondary}) {
			for (const auto& rs : RECEIVER_SLOTS) EXPECT_EQ(z->Effects[rs[0]], savedEffects[rs[1]]) << "slot " << rs[0];
			EXPECT_EQ(z->Effects[SLOT_CURRENT_BUMPWO_D_MIX], savedEffects[FX_BUMPWO_D_BASIC]);
			EXPECT_EQ(z->Effects[SLOT_CURRENT_BUMPWO_D_MIX_MORPH], savedEffects[FX_BUMPWO_D_MORPH_BASIC]);
		}
	}
	// the frame start of the D_MIX slots, as the map draws of the first record see them
	for (int m : {2, 3}) {
		std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
		Frame(m);
		ASSERT_FALSE(Watch::seen.empty());
		EXPECT_EQ(Watch::seen.front().slots[SLOT_CURRENT_BUMPWO_D_MIX],
		          savedEffects[m == 2 ? FX_BUMPWO_D_MIX_ONE : FX_BUMPWO_D_MIX_ONE + 15]);
		EXPECT_EQ(Watch::seen.front().slots[SLOT_CURRENT_BUMPWO_D_MIX_MORPH],
		          savedEffects[m == 2 ? FX_BUMPWO_D_MIX_MORPH_ONE : FX_BUMPWO_D_MIX_MORPH_ONE + 15]);
	}
}

// [SECTION] The polar atlas and the fall-off

// With an atlas surface the four maps are drawn with the probe's field of view and aspect, combined through the
// tetrahedron's four faces, and only the atlas is bound; the values are back after the frame. Without it the
// maps are drawn at 135 degrees and 1.0.
TEST_F(FrameDirectLab, TheAtlasDrawsTheMapsAtItsAngleAndPutsItBack) {
	ASSERT_NE(s->TetraEffect, nullptr);
	struct Case {
		int atlas;
		float fov, aspect;
		int tetraDraws;
	} const CASES[] = {{0, 135.0f, 1.0f, 0}, {SURFACE_CODE + ATLAS_SURFACE, 120.0f, 0.8f, 4}};
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.atlas);
		s->probeSurface = c.atlas;
		Frame(2);
		int maps = 0, tetra = 0;
		for (const Seen& w : Watch::seen) {
			if (w.effect == s->TetraEffect) tetra++;
			if (w.effect != savedEffects[FX_SHADOWZBUFFER]) continue;
			maps++;
			EXPECT_FLOAT_EQ(w.fov, c.fov);
			EXPECT_FLOAT_EQ(w.aspect, c.aspect);
		}
		EXPECT_GT(maps, 0);
		EXPECT_EQ(tetra, c.tetraDraws);
		EXPECT_FLOAT_EQ(s->ShadowAngle[0], 135.0f);
		EXPECT_FLOAT_EQ(s->ShadowAngle[1], 1.0f);
		const std::vector<const Seen*> lit = Watch::LitScripts();
		ASSERT_EQ(lit.size(), 1u);
		if (c.atlas) {
			EXPECT_EQ(lit[0]->stage0, -(ATLAS_SURFACE + 1));
		}
	}
}

// A point light whose maps drew gives its fall-off to the nine soft four-map effects for its lit pass; one whose
// maps drew nothing leaves them at the 0.042 the depth scale gave them, whatever its own.
TEST_F(FrameDirectLab, TheFallOffOfAPointLightWhoseMapsDrew) {
	struct Case {
		const char* what;
		float falloff;
		bool cubeShown;
		float expected;
	} const CASES[] = {
	    {"the default", 0.042f, true, 0.042f},
	    {"its own", 0.1f, true, 0.1f},
	    {"no caster", 0.1f, false, 0.042f},
	};
	s->vertexBufferShadowMode = 3;
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		s->Falloffs[LAB_LIGHT] = c.falloff;
		s->AddedShown[LAB_CUBE] = c.cubeShown ? 1 : 0;
		Frame(3);
		// the light's script runs in its shadowed lit pass, or, without one, in its unshadowed pass
		ASSERT_FALSE(Watch::seen.empty());
		const Seen* at = nullptr;
		for (const Seen& w : Watch::seen)
			if (!w.effect && !at) at = &w;
		ASSERT_NE(at, nullptr);
		EXPECT_EQ(at->shadowed, c.cubeShown);
		for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(at->falloff[k], c.expected) << FOURTY_SOFT[k];
	}
}

// [SECTION] Dispatch and restoration

// What the technique sees at every draw (the scene drawing, a frame in progress) and what is back after the call:
// the frame's "MULTI" y, the shadow scales, the large maps, the override (stencil volumes on a mode-2 scene, its
// secondary scenes kept at 2), a mode lowered by the light script (both techniques in one call), and a mode outside
// 0..3 (nothing drawn).
TEST_F(FrameDirectLab, TheDispatchAndWhatItPutsBack) {
	s->stencilShadows = 1;
	s->InitEdgesVertexBuffers(s);
	struct Case {
		const char* what;
		int mode, override_, quality;
		bool large;
		int lowerAt;
		std::vector<const FrameTechnique*> rows; // the rows seen, in order
		int qualityInside;
	} const CASES[] = {
	    {"direct", 2, -1, 0, false, -1, {&DIRECTSHDMAP_TECHNIQUE}, 0},
	    {"soft, large maps", 3, -1, 0, true, -1, {&SOFTSHDMAP_TECHNIQUE}, 2},
	    {"direct, large maps from 5", 2, -1, 5, true, -1, {&DIRECTSHDMAP_TECHNIQUE}, 5},
	    {"override 0 on mode 2", 2, 0, 0, false, -1, {&STENCIL_TECHNIQUE}, 0},
	    {"soft lowered to direct", 3, -1, 1, false, 0, {&SOFTSHDMAP_TECHNIQUE, &DIRECTSHDMAP_TECHNIQUE}, 1},
	    {"mode 7", 7, -1, 0, false, -1, {}, 0},
	};
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		s->shadowModeOverride = c.override_;
		s->shadowMapQuality = c.quality;
		savedMulti.y = 10.0f;
		BeginFrame();
		VECTOR_MULTI = savedMulti;
		s->ShadowMode = secondary->ShadowMode = c.mode;
		Watch::seen.clear();
		Watch::scripts = 0;
		Watch::lowerAt = c.lowerAt;
		LabClears::Reset();
		GLDispatchResetCounts();
		s->Draw(LAB_EYE, LAB_TARGET, (float)LAB_SIZE, (float)LAB_SIZE, 0, false, false, true, false, 3, c.large);
		const unsigned draws = Draws();
		Watch::lowerAt = -1;
		std::vector<const FrameTechnique*> rows;
		for (const Seen& w : Watch::seen) {
			if (w.row && (rows.empty() || rows.back() != w.row)) rows.push_back(w.row);
			EXPECT_EQ(w.sceneDrawing, 1);
			EXPECT_EQ(w.frameInProgress, 1) << "a technique runs";
			EXPECT_EQ(w.quality, c.qualityInside);
			if (!w.effect) {
				EXPECT_FLOAT_EQ(w.multiY, 20480.0f);
			}
		}
		EXPECT_EQ(rows, c.rows);
		EXPECT_EQ(s->ShadowMode, c.mode);
		EXPECT_EQ(secondary->ShadowMode, c.mode);
		EXPECT_FLOAT_EQ(VECTOR_MULTI.y, 10.0f);
		EXPECT_EQ(s->shadowMapQuality, c.quality);
		EXPECT_EQ(r->SceneDrawing, 0);
		EXPECT_EQ(s->frameInProgress, 0);
		EXPECT_FLOAT_EQ(s->shadowDepthScale, 8.125e-5f);
		EXPECT_FLOAT_EQ(s->shadowDepthScaleFine, 8.125e-5f / 256.0f);
		EXPECT_FLOAT_EQ(s->shadowMultiY, 20480.0f);
		if (c.override_ == 0) {
			EXPECT_GT(LabClears::stencil, 0);
			EXPECT_EQ(MapDraws(), 0);
		}
		if (c.mode == 7) {
			EXPECT_EQ(draws, 0u);
		}
	}
}

// [SECTION] The ambient shadow pass

// A receiver drawn without material effects gets one ambient draw of its flat copy with the four-map ambient
// effect in the first light list, darkened where the maps find it shadowed; one without a flat copy is skipped.
TEST_F(FrameDirectLab, APlainReceiverGetsTheAmbientShadowFromItsFlatCopy) {
	s->worldObjectUsesEffects[LAB_FLOOR] = 0;
	CVertexBuffer* flat = s->WorldFlatVB[LAB_FLOOR];
	for (CVertexBuffer* copy : {floorLit, (CVertexBuffer*)nullptr}) {
		SCOPED_TRACE(copy ? "with its flat copy" : "without one");
		s->WorldFlatVB[LAB_FLOOR] = copy;
		Frame(2);
		int ambient = 0;
		for (const Seen& w : Watch::seen)
			if (w.effect == savedEffects[FX_AMBIENT_FOURTY]) {
				ambient++;
				EXPECT_EQ(w.stages[0] - 3, w.stages[3]) << "the four maps bound";
			}
		EXPECT_EQ(ambient, copy ? 1 : 0);
		EXPECT_EQ(Watch::LitScripts().size(), 1u);
	}
	s->WorldFlatVB[LAB_FLOOR] = flat;
}

// The sun's water in the unshadowed passes: the map techniques draw it after everything else of the sun's pass,
// blended, with the lit water slot and the sun's colour plus the ambient; the stencil technique one-to-one inside
// the world objects' loop with the plain water slot and the sun's colour alone.
TEST_F(FrameDirectLab, TheSunsUnshadowedWaterComesLastAndBlendedInTheMapTechniques) {
	const int planes = floor->nPlanes, waterOn = s->waterOn, pointLightsOn = s->pointLightsOn;
	const CRGBA sunColor = s->SunColor;
	floor->Status = 2; // an exterior zone, water with its plane
	floor->nPlanes = 1;
	floor->visible = 1;
	floor->sunLit = 0;
	floor->lightSlots[0] = DAY_LIGHT;
	s->waterOn = 1;
	s->sunLightOn = 1;
	s->pointLightsOn = 0;
	s->SunColor = CRGBA{0.5f, 0.25f, 0.125f, 1.0f};
	s->Ambient = CRGBA{0.25f, 0.25f, 0.25f, 0.0f};
	s->AddedShown[LAB_CUBE] = 1;
	// the cube lit by the sun too, so that the sun's pass draws after its world objects
	cube->lightSlots[0] = cube->distanceLightSlots[0] = DAY_LIGHT;
	cube->visible = 1;
	s->BuildAddedSort();
	CVertexBuffer* plain = savedEffects[SLOT_CURRENT_WATER_ONE];
	CVertexBuffer* lit = savedEffects[FX_WATER_BASIC];
	ASSERT_TRUE(plain && lit && plain != lit);
	s->Effects[SLOT_CURRENT_WATER] = plain;
	s->Effects[SLOT_CURRENT_WATER2] = lit;
	for (const bool waterLast : {true, false}) {
		SCOPED_TRACE(waterLast ? "map techniques" : "stencil technique");
		for (int& f : s->lightFlags) f = 0;
		for (int& d : floor->lightDone) d = 0;
		for (int& d : cube->lightDone) d = 0;
		r->SetParams(6, 0);
		Watch::seen.clear();
		frame::UnshadowedLit(s, FrameArgs{}, 0, waterLast);
		ASSERT_GT(Watch::seen.size(), 1u) << "the cube is lit by the sun";
		std::vector<size_t> water;
		for (size_t k = 0; k < Watch::seen.size(); k++)
			if (Watch::seen[k].vb == floorLit) water.push_back(k);
		ASSERT_EQ(water.size(), 1u) << "the water is drawn once";
		const Seen& w = Watch::seen[water[0]];
		EXPECT_EQ(w.effect, waterLast ? lit : plain);
		// the renderer's codes: 1 alpha blending, 5 one-to-one
		EXPECT_EQ(w.blend, waterLast ? 1 : 5);
		if (waterLast)
			EXPECT_EQ(water[0] + 1, Watch::seen.size()) << "the water is the sun's last draw";
		else
			EXPECT_LT(water[0] + 1, Watch::seen.size()) << "the cube is lit after the world objects";
		const CEffectParameter* color = w.effect->FindParameter("Color");
		ASSERT_TRUE(color);
		EXPECT_FLOAT_EQ(color->Vector[0], waterLast ? 0.75f : 0.5f);
		EXPECT_FLOAT_EQ(color->Vector[2], waterLast ? 0.375f : 0.125f);
	}
	floor->nPlanes = planes;
	s->waterOn = waterOn;
	s->pointLightsOn = pointLightsOn;
	s->SunColor = sunColor;
}
