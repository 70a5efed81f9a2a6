// Whole frames through the scene's frame entry in each shadow mode, held against the shadow oracle: the floor of
// the shadow lab (a material receiver, lit by a point light or by the sun) under boxes at seeded poses, the lit
// and dark pixels the frame draws against those the geometry gives by ray casts; the lit level above the ambient
// on a floor that faces the light, at the ambient on one that does not.
#include "ShadowLab.h"

#include <cstring>
#include <string>
#include <vector>

#include "ShadowOracle.h"

namespace {

constexpr int WHITE = 0;             // the floor's texture
constexpr float FLOOR_TILT = 6.0f;   // degrees about x: the lit effects take the tangent from the world's up
constexpr float AMBIENT = 0.2f;      // grey, on both ambient colours
constexpr float HALF_VIEW = 0.42f;   // half the frame's field of view, radians: the floor's middle 7 x 7
constexpr int MARGIN = 2;            // pixels left out on each side of a change of class
const float SIZES[2] = {0.5f, 0.9f}; // the seeded boxes' sides
constexpr float RIM = 3.5f;          // the half side of the floor's face counted
constexpr float ATTENUATION = 0.25f; // of the point light: bright enough at a grazing angle

struct Case {
	const char* what;
	bool sun;
	CVector light; // the point light's position, or the way the sunlight travels
	bool ceiling;  // the floor turned over, its face down, the camera below it
	uint32_t seed; // 0: the boxes below
	int count;
	CVector lo, hi; // where the seeded boxes stand
	std::vector<OracleBox> boxes;
};

} // namespace

class ShadowOracleLab : public ShadowLab {
protected:
	// the soft method's set holds every family the four techniques use
	ShadowOracleLab() : ShadowLab(3) {}

	static inline CVertexBuffer* floorLit = nullptr;
	CObject3D* floor = nullptr;
	CVertexBuffer* savedEffects[ZEB_EFFECTS] = {};
	CVertexBuffer* floorVB = nullptr;
	CMatrix floorM;
	CVector floorRot, sun;
	int floorSlots[3] = {}, floorStatus = 0;
	unsigned char cubeShown = 0;
	CLightRecord light0;
	CRGBA ambient, shadowColor, sunColor;
	float shadowScale = 0.0f;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(r->StencilOn);
		floor = s->WorldObjects[LAB_FLOOR];
		std::memcpy(savedEffects, s->Effects, sizeof savedEffects);
		if (!floorLit) {
			const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
			const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
			                                   128, 128, 255, 255, 128, 128, 255, 255};
			ASSERT_TRUE(r->CreateTexture(WHITE, 2, 2, white, 2, 2, 1));
			ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
			floorLit = LitFloorBuffer(r, floor, WHITE);
		}
		ASSERT_TRUE(floorLit);
		floorVB = s->WorldVB[LAB_FLOOR];
		floorM = floor->M;
		floorRot = floor->Rot;
		floorStatus = floor->Status;
		std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);
		s->WorldVB[LAB_FLOOR] = floorLit;
		s->worldObjectUsesEffects[LAB_FLOOR] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		floor->Radius = 6.0f;
		// the lab's cube is no caster of these cases
		cubeShown = s->AddedShown[LAB_CUBE];
		s->AddedShown[LAB_CUBE] = 0;
		light0 = r->Lights[LAB_LIGHT];
		ambient = s->Ambient;
		shadowColor = s->ShadowColor;
		sunColor = s->SunColor;
		sun = s->SunDirection;
		shadowScale = s->ShadowScale;
		s->Ambient = s->ShadowColor = CRGBA{AMBIENT, AMBIENT, AMBIENT, 1.0f};
		s->SunColor = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
		s->ShadowScale = 20.0f;
		s->vertexBufferShadowMode = 3;
		s->Falloffs[LAB_LIGHT] = 0.042f;
	}

	void TearDown() override {
		if (floor) {
			std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
			s->WorldVB[LAB_FLOOR] = floorVB;
			s->worldObjectUsesEffects[LAB_FLOOR] = 0;
			floor->Status = floorStatus;
			floor->M = floorM;
			floor->Rot = floorRot;
			floor->Radius = -1.0f;
			std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
			s->AddedShown[LAB_CUBE] = cubeShown;
			r->Lights[LAB_LIGHT] = light0;
			r->NbLights = 1;
			s->nLights = 1;
			s->Ambient = ambient;
			s->ShadowColor = shadowColor;
			s->SunColor = sunColor;
			s->SunDirection = sun;
			s->ShadowScale = shadowScale;
			s->sunLightOn = 1;
			s->noKindTwoObjects = 0;
			s->ShadowMode = mode;
			s->vertexBufferShadowMode = 0;
			s->shadowMapQuality = 0;
			s->ShadowAngle[0] = ANGLE_FOURTY;
			s->ShadowAngle[1] = 1.0f;
			r->SetParams(6, 0);
		}
		ShadowLab::TearDown();
	}

	// The case's light and the floor's side and kind (a sun-lit exterior part for the sun).
	void Light(const Case& c) {
		floor->Rot = CVector{c.ceiling ? 180.0f + FLOOR_TILT : FLOOR_TILT, 0.0f, 0.0f};
		if (c.sun) {
			s->SunDirection = OracleUnit(c.light);
			s->sunLightOn = 1;
			floor->Status = 2;
			floor->lightSlots[0] = DAY_LIGHT;
			r->DisableLight(LAB_LIGHT);
		} else {
			r->SetLightPoint(LAB_LIGHT, c.light, 1.0f, 1.0f, 1.0f, ATTENUATION, LAB_LIGHT_RANGE);
			r->EnableLight(LAB_LIGHT);
			r->Lights[LAB_LIGHT].castShadow = 1;
			s->sunLightOn = 0;
			floor->Status = 1;
			floor->lightSlots[0] = LAB_LIGHT;
		}
		floor->lightSlots[1] = floor->lightSlots[2] = NO_LIGHT;
	}

	// The frame's camera: from above the floor's face (below it for a ceiling), seeing its middle.
	CVector Eye(const Case& c) const { return c.ceiling ? CVector{0.0f, 10.0f, -4.0f} : CVector{0.0f, -9.0f, -4.0f}; }
	CVector Target(const Case& c) const { return c.ceiling ? CVector{0.0f, 1.0f, 0.0f} : LAB_TARGET; }

	// One frame through the entry in the mode given; the frame's pixels after.
	std::vector<unsigned char> Frame(const Case& c, int shadowMode) {
		BeginFrame();
		r->Focal = LAB_SIZE / (2.0f * std::tan(HALF_VIEW));
		r->SetParams(9, SCREEN_CODE);
		r->SetProjection(LAB_SIZE, LAB_SIZE);
		r->SetParams(9, LAB_FRAME);
		r->SetProjection(LAB_SIZE, LAB_SIZE);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		s->SetCamera(Eye(c), Target(c));
		r->LoadViewMatrix(s->View);
		VECTOR_MULTI = savedMulti; // the entry scales it itself
		s->ShadowMode = shadowMode;
		// the receivers' four-map method follows the frame's, as switching the scene's shadow method sets both
		s->vertexBufferShadowMode = shadowMode >= 2 ? shadowMode : 3;
		const bool volumes = shadowMode == 0;
		if (volumes) {
			s->stencilShadows = 1;
			s->InitEdgesVertexBuffers(s);
		}
		s->Draw(Eye(c), Target(c), (float)LAB_SIZE, (float)LAB_SIZE, 0, false, false, true, false, 3, false);
		if (volumes) {
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
		}
		return ReadFrame();
	}

	// The floor's face as the frame placed it, short of the slab's rims: a map's depth offset lets the slab's own
	// sides darken a rim of its face seen at a grazing angle.
	OracleReceiver Receiver() const {
		const float top = -floor->Coo.y;
		const CVector c = Placed(CVector{0.0f, top, 0.0f}, floor->M);
		const CVector u = Placed(CVector{RIM, top, 0.0f}, floor->M) - c,
		              v = Placed(CVector{0.0f, top, RIM}, floor->M) - c;
		const CVector n = Placed(CVector{0.0f, top - 1.0f, 0.0f}, floor->M) - c;
		return OracleReceiver{c, u, v, n};
	}
};

namespace {

// The cases: each light kind with boxes on every side of a point light that the floor can show, and straight up.
std::vector<Case> Cases() {
	std::vector<Case> out = {
	    {"point light, boxes between it and the floor",
	     false,
	     {0.3f, -6.0f, 0.2f},
	     false,
	     11u,
	     3,
	     {-1.2f, -3.5f, -1.2f},
	     {1.2f, -1.5f, 1.2f},
	     {}},
	    // the downward map's frustum meets the floor 2.9 from the light's foot, inside the frame
	    {"point light close to the floor, boxes beside it",
	     false,
	     {0.2f, -1.2f, 0.1f},
	     false,
	     0u,
	     0,
	     {},
	     {},
	     {{{1.1f, -1.0f, 0.9f}, {1.5f, -0.5f, 1.3f}}, {{-1.6f, -0.9f, -0.2f}, {-1.2f, -0.4f, 0.3f}}}},
	    {"point light under a ceiling, boxes above it",
	     false,
	     {0.2f, 7.0f, -0.1f},
	     true,
	     37u,
	     3,
	     {-1.2f, 2.5f, -1.2f},
	     {1.2f, 4.5f, 1.2f},
	     {}},
	    // 11 degrees from straight up, well inside the cone a caster test narrower than the maps leaves out
	    {"point light under a ceiling, a box nearly straight up",
	     false,
	     {0.0f, 7.0f, 0.0f},
	     true,
	     0u,
	     0,
	     {},
	     {},
	     {{{0.3f, 3.6f, -0.1f}, {0.9f, 4.2f, 0.5f}}}},
	    {"the sun", true, {0.8f, 1.0f, -0.3f}, false, 53u, 2, {-1.5f, -2.0f, -1.5f}, {1.0f, -0.8f, 1.0f}, {}},
	};
	for (Case& c : out)
		if (c.seed) c.boxes = OracleSeededBoxes(c.seed, c.count, c.lo, c.hi, SIZES);
	return out;
}

// The frame's red at the median of the oracle's pixels of class k; -1 when it has none.
int Median(const std::vector<unsigned char>& frame, const std::vector<int>& classes, int k) {
	std::vector<int> v;
	for (size_t i = 0; i < classes.size(); i++)
		if (classes[i] == k) v.push_back(frame[4 * i]);
	if (v.empty()) return -1;
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

} // namespace

// Every mode lights the floor where the geometry says the light reaches it and leaves it at the ambient level in
// the boxes' shadows: the dark pixels agree with the oracle's away from the shadows' borders, no dark pixel lies
// on lit floor far from a shadow, nor is lit floor dimmed below the level of the shadow volumes' frame, and the
// lit level stands well above the ambient.
TEST_F(ShadowOracleLab, EveryModeShadowsTheFloorAsTheGeometryDoes) {
	const int ambientLevel = (int)std::lround(AMBIENT * 255.0f);
	for (const Case& c : Cases()) {
		SCOPED_TRACE(c.what);
		Light(c);
		const int lights[3] = {c.sun ? DAY_LIGHT : LAB_LIGHT, NO_LIGHT, NO_LIGHT};
		OracleCasters casters(s, c.boxes, c.sun ? 2 : 0, lights);
		std::vector<unsigned char> frame0;
		for (int m = 0; m < 4; m++) {
			SCOPED_TRACE("mode " + std::to_string(m));
			const std::vector<unsigned char> frame = Frame(c, m);
			if (m == 0) frame0 = frame;
			CMatrix vp;
			r->CalcViewProj(&vp);
			const OracleLight light{c.sun, c.sun ? OracleUnit(c.light) : c.light, m > 0};
			const std::vector<int> classes = OracleClasses(vp, Receiver(), light, c.boxes, MARGIN);
			int lit = 0, dark = 0;
			for (int k : classes) lit += k == 1, dark += k == 0;
			ASSERT_GT(lit, 1000) << "the case shows too little lit floor";
			ASSERT_GT(dark, 60) << "the case shows too little shadow";
			const int litLevel = Median(frame, classes, 1);
			EXPECT_GT(litLevel, ambientLevel + 30) << "the floor faces the light";
			const int threshold = (litLevel + ambientLevel) / 2;
			const std::vector<int> drawnDark = OracleDark(frame, threshold);
			int falseDark = 0;
			for (size_t i = 0; i < classes.size(); i++) falseDark += classes[i] == 1 && drawnDark[i] == 1;
			// the sun's one map spans the whole view: its coarser texels round the shadows' corners
			EXPECT_GE(OracleShadowIoU(classes, drawnDark), c.sun ? 0.8 : 0.9);
			EXPECT_LE(falseDark, lit / (c.sun ? 200 : 400)) << "dark pixels on lit floor";
			// the lit floor keeps the level of the shadow volumes' frame: no map darkens, even softly, what it does
			// not cover (a soft filter's centre tap outside its map reads texels of other directions)
			int dimmed = 0, worst = 0;
			for (size_t i = 0; i < classes.size(); i++) {
				if (classes[i] != 1) continue;
				const int d = (int)frame0[4 * i] - (int)frame[4 * i];
				dimmed += d > 6;
				worst = std::max(worst, d);
			}
			EXPECT_LE(dimmed, lit / (c.sun ? 200 : 400)) << "lit floor dimmed, at most by " << worst;
		}
	}
}

// A floor turned away from the sun stays at the ambient level in every mode: the sun travelling up from below it.
TEST_F(ShadowOracleLab, AFloorTurnedAwayFromTheLightKeepsTheAmbientLevel) {
	const int ambientLevel = (int)std::lround(AMBIENT * 255.0f);
	const Case CASES[] = {
	    {"the sun below the floor", true, {0.2f, -1.0f, 0.1f}, false, 0u, 0, {}, {}, {}},
	};
	for (const Case& c : CASES) {
		SCOPED_TRACE(c.what);
		Light(c);
		// the sun's receivers: the direction effects of modes 0 and 1, the one-map ones of 2 and the soft ones of 3
		for (int m : {0, 2, 3}) {
			SCOPED_TRACE("mode " + std::to_string(m));
			const std::vector<unsigned char> frame = Frame(c, m);
			CMatrix vp;
			r->CalcViewProj(&vp);
			const OracleLight light{c.sun, c.sun ? OracleUnit(c.light) : c.light};
			const std::vector<int> classes = OracleClasses(vp, Receiver(), light, {}, MARGIN);
			int counted = 0, above = 0, highest = 0;
			for (size_t i = 0; i < classes.size(); i++) {
				if (classes[i] < 0) continue;
				EXPECT_EQ(classes[i], 0);
				counted++;
				above += frame[4 * i] > ambientLevel + 6;
				highest = std::max(highest, (int)frame[4 * i]);
			}
			ASSERT_GT(counted, 1000);
			EXPECT_EQ(above, 0) << "brightest " << highest << ", ambient " << ambientLevel;
			EXPECT_GE(Median(frame, classes, 0), ambientLevel - 6);
		}
	}
}
