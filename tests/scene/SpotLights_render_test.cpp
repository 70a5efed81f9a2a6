// The spot lights on the shadow lab: a spot 3 above the floor looking down at it, the cube between them. The
// projected spot's texture against its analytic projection, the shadow of each dynamic shadow method against
// the ray-cast shadow of the cube, the effects bound during the lit pass, the one-caster restriction, the
// forwarders' axis, and what the call leaves behind.
#include "ShadowLab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "scene/LitPass.h"
#include "LabObjects.h"

namespace {

// The frame before the light: the floor and the cube in depth, black.
const char* SPOT_FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

const CVector SPOT{0.0f, -3.0f, 0.0f};
const CVector DOWN{0.0f, 1.0f, 0.0f};
constexpr float SPOT_CUBE_Y = -1.0f; // the cube from y = -1.5 to -0.5: its shadow |x|, |z| <= 1
constexpr int CHECKER_TEXTURE = 7, WHITE_TEXTURE = 8;
constexpr int CHECKER_SQUARES = 7; // odd: the pattern is its own mirror image along either axis
const float TAN_HALF = std::tan(67.5f / 57.2957795f);

// The effect and the vertex buffer bound at every element draw since the last Reset.
struct SpotDrawLog {
	struct Entry {
		CVertexBuffer* effect;
		CVertexBuffer* vb;
	};
	static inline std::vector<Entry> entries;
	static inline C3DAPIBASE* api = nullptr;
	static inline void(APIENTRY* elements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* range)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Record() {
		if (api) entries.push_back({api->CurrentEffect, api->CurrentVertexBuffer});
	}
	static void APIENTRY Elements(GLenum m, GLsizei c, GLenum t, const GLvoid* i) {
		Record();
		elements(m, c, t, i);
	}
	static void APIENTRY Range(GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const GLvoid* i) {
		Record();
		range(m, a, b, c, t, i);
	}
	static void Install(C3DAPIBASE* r) {
		api = r;
		entries.clear();
		if (elements) return;
		elements = GLTable.DrawElements;
		GLTable.DrawElements = Elements;
		range = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = Range;
	}
	static int Count(CVertexBuffer* vb) {
		int n = 0;
		for (const Entry& e : entries) n += e.vb == vb ? 1 : 0;
		return n;
	}
};

std::vector<unsigned char> ReadStencil(C3DAPIBASE* r) {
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

// The checker's value at texture coordinates (u, v): 1 white, 0 black.
int Checker(float u, float v) {
	const int a = (int)std::floor(u * CHECKER_SQUARES), b = (int)std::floor(v * CHECKER_SQUARES);
	return ((a + b) & 1) ? 0 : 1;
}

// Whether the segment from p to the spot passes through the cube's box.
bool CubeHides(const CVector& p) {
	const float lo[3] = {-0.5f, SPOT_CUBE_Y - 0.5f, -0.5f}, hi[3] = {0.5f, SPOT_CUBE_Y + 0.5f, 0.5f};
	const float a[3] = {p.x, p.y, p.z}, b[3] = {SPOT.x, SPOT.y, SPOT.z};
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

} // namespace

class SpotLab : public ShadowLab {
protected:
	// The soft method's effect set holds every spot family and the map casters; the volumes get their edge
	// buffers on top of it.
	SpotLab() : ShadowLab(3) {}

	CVertexBuffer tint;
	float tintLevel = 0.0f;
	// the floor's buffer for the lit effects: the lab's own has the light-mapped layout, which draws no effect
	CVertexBuffer* floorLit = nullptr;
	CVertexBuffer* savedFloorVB = nullptr;
	unsigned char savedSwitch = 0;
	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CMatrix cubeM, floorM;
	CLightRecord light0;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeM = cube->M;
		floorM = floor->M;
		light0 = r->Lights[LAB_LIGHT];
		cube->M.m[13] = SPOT_CUBE_Y;
		cube->Radius = cube->CalculateRadius();
		cube->inViewForLights = 1;
		// the floor's vertices are kept about its centre
		floor->M.Id();
		floor->M.Translation(floor->Coo);
		floor->Radius = 6.0f;
		s->AddedShown[LAB_CUBE] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		s->stencilCleared = 0;
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		s->dynamicShadowMode = 0;
		s->dynamicShadowModeOverride = -1;
		s->onlyAddedObject = -1;
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
		r->SetLightPoint(LAB_LIGHT, SPOT, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		VECTOR_MULTI.x = 0.02f;
		VECTOR_MULTI.z = 0.004f;
		tint.API = r;
		ASSERT_EQ(tint.SetVertexProgram(SPOT_FLAT_TINT), nullptr);
		ASSERT_TRUE(MakeTextures());
		// white, texture 0, in the plain layout of the added objects' buffers; the lab's floor mesh kept as it was
		std::vector<int> nT(floor->nFaces);
		std::vector<CRGBA> diffuse(floor->nVertices);
		for (int f = 0; f < floor->nFaces; f++) nT[f] = floor->Faces[f].nT, floor->Faces[f].nT = 0;
		for (int v = 0; v < floor->nVertices; v++) {
			diffuse[v] = floor->Vertices[v].Diffuse;
			floor->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		}
		floorLit = r->CreateMultiGroupFrom(floor, 0xA1008D);
		for (int f = 0; f < floor->nFaces; f++) floor->Faces[f].nT = nT[f];
		for (int v = 0; v < floor->nVertices; v++) floor->Vertices[v].Diffuse = diffuse[v];
		ASSERT_TRUE(floorLit);
		savedFloorVB = s->WorldEdgeVB[LAB_FLOOR];
		savedSwitch = s->WorldSwitch[LAB_FLOOR];
		s->WorldEdgeVB[LAB_FLOOR] = floorLit;
		s->WorldSwitch[LAB_FLOOR] = 0;
		SpotDrawLog::Install(r);
	}

	void TearDown() override {
		SpotDrawLog::api = nullptr;
		tint.Release();
		if (floorLit) {
			s->WorldEdgeVB[LAB_FLOOR] = savedFloorVB;
			s->WorldSwitch[LAB_FLOOR] = savedSwitch;
			floorLit->Release();
			delete floorLit;
			floorLit = nullptr;
		}
		if (cube) {
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
			r->FreeTexture(CHECKER_TEXTURE);
			r->FreeTexture(WHITE_TEXTURE);
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			cube->M = cubeM;
			cube->Radius = -1.0f;
			cube->inViewForLights = cube->SeenMark = 0;
			floor->M = floorM;
			floor->Radius = -1.0f;
			floor->visible = 1;
			floor->SeenMark = 0;
			s->AddedShown[LAB_CUBE] = 0;
			s->dynamicShadowMode = 0;
			s->dynamicShadowModeOverride = -1;
			s->onlyAddedObject = -1;
			r->Lights[LAB_LIGHT] = light0;
			litpass::RestoreBasicEffects(s);
		}
		ShadowLab::TearDown();
	}

	bool MakeTextures() {
		constexpr int n = 64;
		std::vector<char> checker(4 * n * n), white(4 * n * n, (char)255);
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++) {
				const char c = Checker((x + 0.5f) / n, (y + 0.5f) / n) ? (char)255 : 0;
				char* p = &checker[4 * (y * n + x)];
				p[0] = p[1] = p[2] = c;
				p[3] = (char)255;
			}
		// white texture 0 and a flat normal map: the lit effects then show their light terms alone
		const char plain[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		return r->CreateTexture(0, 2, 2, plain, 2, 2, 1) &&
		       r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1) &&
		       r->CreateTexture(CHECKER_TEXTURE, n, n, checker.data(), n, n, 1) &&
		       r->CreateTexture(WHITE_TEXTURE, n, n, white.data(), n, n, 1);
	}

	// The shadow of method mode against the oracle away from its border by margin; the floor's lit effect the
	// bumpwo member of the family at familyFirst; at least inShadow oracle pixels in shadow.
	void Method(int mode, float margin, int familyFirst, int inShadow);

	// One mesh in depth and black.
	void DrawFlat(CObject3D* o, CVertexBuffer* vb) {
		tint.setMatrixViewProj("VIEWPROJ");
		tint.setMatrix("WORLD", o->M);
		tint.setVector4("TINT", CVector4{tintLevel, tintLevel, tintLevel, 1.0f});
		r->LoadWorldMatrixId();
		r->SetEffect(&tint);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
	}

	// The drawn frame the light goes over: floor and cube in depth, black; the frame's surface current.
	std::vector<unsigned char> DrawFrame() {
		BeginFrame();
		r->SetParams(9, 20);
		r->SetParams(1, 1);
		r->SetParams(1, 259);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		DrawFlat(floor, floorLit);
		DrawFlat(cube, s->AddedVB[LAB_CUBE]);
		r->States["J"] = LAB_FRAME;
		SpotDrawLog::entries.clear();
		return ReadFrame();
	}

	// Pixel (x, y) of the frame onto the floor's top (y = 0); false when the ray misses the floor.
	bool FloorPoint(int x, int y, CVector* p, float half = 3.9f) const {
		CMatrix vp;
		r->CalcViewProj(&vp);
		CVector ends[2];
		PixelRay(vp.Inverse4x4(), x, y, ends);
		const CVector d = ends[1] - ends[0];
		if (std::fabs(d.y) < 1e-6f) return false;
		const float t = -ends[0].y / d.y;
		if (t < 0.0f || t > 1.0f) return false;
		*p = ends[0] + d * t;
		return std::fabs(p->x) < half && std::fabs(p->z) < half;
	}

	// Floor pixels whose ray to the spot clears the cube's image, away from the shadow's border by margin: 1 lit,
	// 0 in shadow, -1 not counted.
	std::vector<int> ShadowOracle(float margin) const {
		std::vector<int> cls((size_t)LAB_SIZE * LAB_SIZE, -1);
		float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
		for (int i = 0; i < 8; i++) {
			const CVector c{i & 1 ? 0.5f : -0.5f, SPOT_CUBE_Y + (i & 2 ? 0.5f : -0.5f), i & 4 ? 0.5f : -0.5f};
			float px, py;
			if (!Pixel(c, &px, &py)) continue;
			lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
			lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
		}
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p, 2.5f)) continue;
				if (x >= lo[0] - 2 && x <= hi[0] + 2 && y >= lo[1] - 2 && y <= hi[1] + 2) continue;
				// the cube's shadow on the floor is the square |x|, |z| <= 1
				const float edge = std::max(std::fabs(p.x), std::fabs(p.z)) - 1.0f;
				if (std::fabs(edge) < margin) continue;
				cls[(size_t)y * LAB_SIZE + x] = CubeHides(p) ? 0 : 1;
			}
		return cls;
	}
};

// With no shadow, the checker is projected from the spot: the light added to each floor pixel follows the
// checker at uv = 0.5 + (x/w, y/w) x (0.5, -0.5) of the spot's 135-degree projection, and nothing lies outside it.
TEST_F(SpotLab, TheProjectedSpotFollowsTheCheckerThroughItsFrustum) {
	// the white spot gives the light's own fall-off, by which the checker's light is divided
	const std::vector<unsigned char> before = DrawFrame();
	s->DrawSpotLightMap(LAB_LIGHT, DOWN, 0, WHITE_TEXTURE);
	const std::vector<unsigned char> white = ReadFrame();
	DrawFrame();
	s->DrawSpotLightMap(LAB_LIGHT, DOWN, 0, CHECKER_TEXTURE);
	const std::vector<unsigned char> after = ReadFrame();
	const std::vector<int> floorSeen = ShadowOracle(0.0f);
	// the analytic projection: the spot looks straight down, 3 above the floor, so x/w and y/w are the floor's
	// two horizontal coordinates over 3 tan 67.5 (which axis is which, and their signs, the odd checker ignores)
	std::vector<double> added, expected;
	int outside = 0, changedOutside = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			const size_t i = (size_t)y * LAB_SIZE + x;
			CVector p;
			if (!FloorPoint(x, y, &p, 4.2f)) {
				outside++;
				changedOutside += memcmp(&before[4 * i], &after[4 * i], 4) != 0 ? 1 : 0;
				continue;
			}
			const int reference = white[4 * i] - before[4 * i];
			if (floorSeen[i] < 0 || reference < 24) continue;
			const float w = 3.0f * TAN_HALF;
			const float u = 0.5f + p.x / w * 0.5f, v = 0.5f - p.z / w * 0.5f;
			// away from the squares' borders
			const float fu = u * CHECKER_SQUARES - std::floor(u * CHECKER_SQUARES);
			const float fv = v * CHECKER_SQUARES - std::floor(v * CHECKER_SQUARES);
			if (fu < 0.1f || fu > 0.9f || fv < 0.1f || fv > 0.9f) continue;
			added.push_back(((double)after[4 * i] - before[4 * i]) / reference);
			expected.push_back(Checker(u, v));
		}
	ASSERT_GT(added.size(), 1000u);
	EXPECT_GT(outside, 500);
	EXPECT_EQ(changedOutside, 0) << "no light off the floor";
	double ma = 0, me = 0;
	for (size_t k = 0; k < added.size(); k++) ma += added[k], me += expected[k];
	ma /= added.size(), me /= added.size();
	double sab = 0, saa = 0, sbb = 0;
	for (size_t k = 0; k < added.size(); k++) {
		sab += (added[k] - ma) * (expected[k] - me);
		saa += (added[k] - ma) * (added[k] - ma);
		sbb += (expected[k] - me) * (expected[k] - me);
	}
	const double correlation = sab / std::sqrt(saa * sbb);
	EXPECT_GE(correlation, 0.9) << "mean share of the white spot's light " << ma;
	EXPECT_EQ(SpotDrawLog::Count(floorLit), 1);
}

namespace {

// The shadow mask each method left, for the comparison of the methods.
struct MethodMasks {
	static inline std::vector<int> masks[4];
};

// Floor pixels 1.5 px of the frame clear of the shadow's border: the shadow's 2 units span some 35 pixels.
constexpr float HARD_MARGIN = 1.5f * 2.0f / 35.0f;
// the map methods: three texels of the map (135 degrees over 128 texels, 3 above the floor), since the map's
// comparison filters across its neighbours; the soft one 4 px of penumbra more
constexpr float MAP_MARGIN = 3.0f * 6.0f * 2.4142136f / 128.0f / 2.0f * 2.0f;
constexpr float SOFT_MARGIN = MAP_MARGIN + 4.0f * 2.0f / 35.0f;

} // namespace

// One case per dynamic shadow method: the cube's shadow on the floor against the ray-cast oracle, the shadow
// counted, and the family of lit effects bound at the floor's draw.
void SpotLab::Method(int mode, float margin, int familyFirst, int inShadow) {
	// where the spot reaches the floor at all, unshadowed: the shadow is judged there
	const std::vector<unsigned char> unlit = DrawFrame();
	s->dynamicShadowMode = mode;
	s->DrawSpotLightMap(LAB_LIGHT, DOWN, 0, WHITE_TEXTURE);
	const std::vector<int> reach = LitMask(unlit, ReadFrame());
	const std::vector<unsigned char> before = DrawFrame();
	s->stencilCleared = 0;
	const int calls = DRAWDYNAMICLIGHTS_NB, shadows = DRAWDYNAMICLIGHTSSHADOWS_NB;
	s->DrawSpotLightMap(LAB_LIGHT, DOWN, 1, WHITE_TEXTURE);
	const std::vector<unsigned char> after = ReadFrame();
	EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, calls + 1);
	EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, shadows + 1);
	EXPECT_EQ(s->stencilCleared, 0) << "the next light clears again";
	const std::vector<int> mask = LitMask(before, after);
	std::vector<int> oracle = ShadowOracle(margin);
	int shadowed = 0;
	for (size_t i = 0; i < oracle.size(); i++) {
		if (!reach[i]) oracle[i] = -1;
		shadowed += oracle[i] == 0 ? 1 : 0;
	}
	int counted = 0;
	const double agreement = Agreement(oracle, mask, &counted);
	EXPECT_GT(counted, 2000);
	EXPECT_GT(shadowed, inShadow) << "the shadow square is in reach";
	EXPECT_GE(agreement, 0.95) << "method " << mode << " over " << counted;
	MethodMasks::masks[mode] = mask;
	// the floor drawn once in the lit pass, with the family's bumpwo member
	CVertexBuffer* floorEffect = nullptr;
	int floorDraws = 0;
	for (const SpotDrawLog::Entry& e : SpotDrawLog::entries)
		if (e.vb == floorLit && e.effect && e.effect != &tint && e.effect != s->Effects[FX_SHADOWZBUFFER]) {
			floorEffect = e.effect;
			floorDraws++;
		}
	EXPECT_EQ(floorDraws, 1);
	EXPECT_EQ(floorEffect, s->Effects[familyFirst + 5]) << "method " << mode;
}

TEST_F(SpotLab, Method0VolumesLeaveTheOracleShadowUnlit) {
	Method(0, HARD_MARGIN, SLOT_SPOT_MAP, 300);
	EXPECT_GE(SpotDrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 1) << "the cube's volume";
}

// the stencil marking of the receivers the map shadows keeps the lit pass off them
TEST_F(SpotLab, Method1TheMapMarksTheStencilAndThoseStayUnlit) {
	Method(1, MAP_MARGIN, SLOT_SPOT_MAP, 100);
}

TEST_F(SpotLab, Method2TheMapInTheLitEffects) {
	Method(2, MAP_MARGIN, SLOT_SPOT_MAP_SHADOW, 100);
}

TEST_F(SpotLab, Method3TheSoftMapInTheLitEffects) {
	Method(3, SOFT_MARGIN, SLOT_SPOT_MAP_SOFT, 10);
}

// The methods' shadows are one shadow: pairwise intersection over union of their unlit floor pixels. A method
// whose own test has not run before this one is run here first.
TEST_F(SpotLab, TheMethodsAgree) {
	const struct {
		float margin;
		int family, inShadow;
	} methods[4] = {{HARD_MARGIN, SLOT_SPOT_MAP, 300},
	                {MAP_MARGIN, SLOT_SPOT_MAP, 100},
	                {MAP_MARGIN, SLOT_SPOT_MAP_SHADOW, 100},
	                {SOFT_MARGIN, SLOT_SPOT_MAP_SOFT, 10}};
	for (int m = 0; m < 4; m++)
		if (MethodMasks::masks[m].empty()) {
			SCOPED_TRACE("method " + std::to_string(m) + " run here");
			Method(m, methods[m].margin, methods[m].family, methods[m].inShadow);
		}
	const std::vector<int> oracle = ShadowOracle(SOFT_MARGIN);
	for (int a : {0, 1, 2, 3})
		for (int b : {0, 1, 2, 3}) {
			if (b <= a) continue;
			ASSERT_FALSE(MethodMasks::masks[a].empty() || MethodMasks::masks[b].empty()) << "run the methods first";
			EXPECT_GE(ShadowIoU(oracle, MethodMasks::masks[a], MethodMasks::masks[b]), 0.9) << a << " " << b;
		}
}

// Without shadows the volume method still makes the stencil known clear (clearing it only when it is not), and
// the lit pass ignores the stencil: a stencil full of 1 left from before gives the same light, byte for byte,
// and the floor where the cube would shadow it is lit.
TEST_F(SpotLab, WithoutShadowsTheVolumeMethodClearsLazilyAndDrawsNormally) {
	std::vector<unsigned char> frames[2];
	for (int known : {0, 1}) {
		const std::vector<unsigned char> before = DrawFrame();
		glClearStencil(1);
		glClear(GL_STENCIL_BUFFER_BIT);
		glClearStencil(0);
		LabClears::Reset();
		s->stencilCleared = known;
		s->dynamicShadowMode = 0;
		s->DrawSpotLightMap(LAB_LIGHT, DOWN, 0, WHITE_TEXTURE);
		frames[known] = ReadFrame();
		EXPECT_EQ(LabClears::stencil, known ? 0 : 1) << known;
		EXPECT_EQ(s->stencilCleared, 1);
		const std::vector<unsigned char> stencil = ReadStencil(r);
		int stencilOne = 0;
		for (unsigned char v : stencil) stencilOne += v == 1 ? 1 : 0;
		EXPECT_EQ(stencilOne, known ? LAB_SIZE * LAB_SIZE : 0) << known;
		EXPECT_EQ(SpotDrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 0) << "no volume";
		// the oracle's shadow square, lit all the same
		const std::vector<int> mask = LitMask(before, frames[known]);
		const std::vector<int> oracle = ShadowOracle(HARD_MARGIN);
		int square = 0, lit = 0;
		for (size_t i = 0; i < mask.size(); i++) {
			if (oracle[i] != 0) continue;
			square++;
			lit += mask[i];
		}
		EXPECT_GT(square, 400);
		EXPECT_GE(lit, square * 85 / 100) << known;
	}
	EXPECT_EQ(frames[0], frames[1]) << "the stencil is not tested";
}

// The override picks the method for one call: the map family lights the floor in a scene of method 0, whose own
// method is back afterwards with the BASIC effects, the stencil test off and the depth test less-or-equal; the
// forwarder turns the spot to the object's -y axis (0 names no object and draws nothing).
TEST_F(SpotLab, TheOverrideLastsOneCallAndTheCallPutsTheStateBack) {
	DrawFrame();
	s->dynamicShadowMode = 0;
	s->dynamicShadowModeOverride = 2;
	s->DrawSpotLightMap(LAB_LIGHT, DOWN, 1, WHITE_TEXTURE);
	CVertexBuffer* floorEffect = nullptr;
	for (const SpotDrawLog::Entry& e : SpotDrawLog::entries)
		if (e.vb == floorLit && e.effect && e.effect != &tint && e.effect != s->Effects[FX_SHADOWZBUFFER])
			floorEffect = e.effect;
	EXPECT_EQ(floorEffect, s->Effects[SLOT_SPOT_MAP_SHADOW + 5]);
	EXPECT_EQ(SpotDrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 0) << "no volume in the map method";
	EXPECT_EQ(s->dynamicShadowMode, 0);
	const int SLOTS[11] = {8, 9, 37, 53, 54, 21, 27, 22, 28, 23, 29};
	const int BASIC[11] = {11, 12, 94, 55, 56, 76, 79, 77, 80, 78, 81};
	for (int k = 0; k < 11; k++) EXPECT_EQ(s->Effects[SLOTS[k]], s->Effects[BASIC[k]]) << SLOTS[k];
	EXPECT_EQ(s->Effects[SLOT_CURRENT_SHADOWMAPPING], s->Effects[FX_SHADOWMAPPING1]);
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	GLint depth = 0;
	glGetIntegerv(GL_DEPTH_FUNC, &depth);
	EXPECT_EQ(depth, GL_LEQUAL);
	s->dynamicShadowModeOverride = -1;

	// the forwarder: added object 1 (number -2) turned 90 degrees about z shines along its -y axis
	const int saved = s->nAddedObjects;
	auto spot = std::make_unique<CObject3D>();
	spot->M.Id();
	spot->M.RotationDegre(0.0f, 0.0f, 90.0f);
	spot->M.Translation(5.0f, 5.0f, 5.0f); // a translation the axis must not take
	s->AddedObjects[1] = spot.get();
	s->nAddedObjects = 2;
	const CVector axis = TransformDirection(CVector{0.0f, -1.0f, 0.0f}, spot->M);
	ASSERT_NEAR(std::fabs(axis.x), 1.0f, 1e-4f) << "turned to the horizontal";
	const std::vector<unsigned char> before = DrawFrame();
	s->DrawSpotLightMap(LAB_LIGHT, -2, 0, WHITE_TEXTURE);
	const std::vector<unsigned char> after = ReadFrame();
	DrawFrame();
	const int draws = (int)SpotDrawLog::entries.size();
	s->DrawSpotLightMap(LAB_LIGHT, 0, 0, WHITE_TEXTURE);
	EXPECT_EQ((int)SpotDrawLog::entries.size(), draws) << "object number 0";
	s->AddedObjects[1] = nullptr;
	s->nAddedObjects = saved;
	// lit in the spot's frustum along the axis (forward distance > 3 / tan 67.5, |z| < forward x tan 67.5), dark
	// behind it
	const std::vector<int> mask = LitMask(before, after);
	const std::vector<int> seen = ShadowOracle(0.0f);
	int inside = 0, insideLit = 0, outside = 0, outsideLit = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			const size_t i = (size_t)y * LAB_SIZE + x;
			CVector p;
			if (seen[i] < 0 || !FloorPoint(x, y, &p, 2.5f)) continue;
			const float forward = p.x * (axis.x > 0.0f ? 1.0f : -1.0f);
			const bool in = forward > 3.0f / TAN_HALF + 0.2f && std::fabs(p.z) < forward * TAN_HALF - 0.2f;
			// the lit effects cut the light behind the spot's plane only (the texture's border beside it)
			const bool out = forward < -0.2f;
			if (in) inside++, insideLit += mask[i];
			if (out) outside++, outsideLit += mask[i];
		}
	EXPECT_GT(inside, 200);
	EXPECT_GT(outside, 1000);
	EXPECT_EQ(outsideLit, 0) << "behind the spot";
	EXPECT_GE(insideLit, inside * 8 / 10);
}

namespace {

// Whether the segment from a to b passes through the box lo..hi.
bool SegmentHitsBox(const CVector& a, const CVector& b, const CVector& lo, const CVector& hi) {
	const float A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, L[3] = {lo.x, lo.y, lo.z}, H[3] = {hi.x, hi.y, hi.z};
	float t0 = 0.0f, t1 = 1.0f;
	for (int k = 0; k < 3; k++) {
		const float d = B[k] - A[k];
		if (std::fabs(d) < 1e-9f) {
			if (A[k] < L[k] || A[k] > H[k]) return false;
			continue;
		}
		float ta = (L[k] - A[k]) / d, tb = (H[k] - A[k]) / d;
		if (ta > tb) std::swap(ta, tb);
		t0 = std::max(t0, ta);
		t1 = std::min(t1, tb);
	}
	return t0 <= t1;
}

} // namespace

// Beside the added objects, the volume step casts the skinned world objects' volumes and the secondary scenes'
// added objects', and marks those in range; onlyAddedObject keeps every volume but that object's out and leaves
// the marks as they were. The map methods draw no volume, and light a secondary scene's added object only where
// a volume step marked it. The skinned bar is lit in every method through the family's skinned member.
TEST_F(SpotLab, TheVolumeStepCastsTreesAndSecondaryObjectsUnlessOneObjectCastsAlone) {
	LabSkinnedBar bar(s);
	ASSERT_NE(bar.Drawn(), nullptr);
	ASSERT_NE(bar.Edges(), nullptr) << "the skinned bar's edges";
	LabSecondaryCube second(s);
	ASSERT_NE(second.T->AddedVB[0], nullptr);
	ASSERT_NE(second.T->AddedEdgeVB[0], nullptr);
	const struct Row {
		int mode, only, preset;
		bool volumes;    // the bar's and the secondary cube's volumes drawn
		bool secondLit;  // the secondary cube lit
		int rangeAfter;  // its in-range mark after the call
		int family;      // the lit family
	} ROWS[] = {
	    {0, -1, 0, true, true, 1, SLOT_SPOT_MAP},
	    {0, LAB_CUBE, 0, false, false, 0, SLOT_SPOT_MAP},
	    {0, LAB_CUBE, 1, false, true, 1, SLOT_SPOT_MAP},
	    {2, -1, 1, false, true, 1, SLOT_SPOT_MAP_SHADOW},
	    {2, -1, 0, false, false, 0, SLOT_SPOT_MAP_SHADOW},
	    {3, -1, 1, false, true, 1, SLOT_SPOT_MAP_SOFT},
	    {3, -1, 0, false, false, 0, SLOT_SPOT_MAP_SOFT},
	};
	// the floor in the bar's shadow from the spot, and clear of it, away from its border and from where the bar
	// hides the floor from the camera
	const CVector margin{0.06f, 0.06f, 0.06f};
	std::vector<int> barShadow((size_t)LAB_SIZE * LAB_SIZE, -1);
	int inShadow = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			CVector p;
			if (!FloorPoint(x, y, &p, 3.5f) || p.x < 1.2f) continue;
			if (SegmentHitsBox(p, s->Eye, LabSkinnedBar::LO - margin, LabSkinnedBar::HI + margin)) continue;
			const bool hidden = SegmentHitsBox(p, SPOT, LabSkinnedBar::LO + margin, LabSkinnedBar::HI - margin);
			const bool clear = !SegmentHitsBox(p, SPOT, LabSkinnedBar::LO - margin, LabSkinnedBar::HI + margin);
			if (hidden || clear) barShadow[(size_t)y * LAB_SIZE + x] = hidden ? 0 : 1;
			inShadow += hidden ? 1 : 0;
		}
	ASSERT_GT(inShadow, 60) << "the bar's shadow is in the frame";
	std::vector<int> reaches[4];
	for (const Row& row : ROWS) {
		SCOPED_TRACE("mode " + std::to_string(row.mode) + " only " + std::to_string(row.only) + " preset " +
		             std::to_string(row.preset));
		// the skinned objects' volumes are drawn by a scene of the volume method alone
		s->ShadowMode = row.mode == 0 ? 0 : 3;
		s->dynamicShadowMode = row.mode;
		s->onlyAddedObject = row.only;
		// where the spot reaches the floor at all, unshadowed (once per method): the shadows are judged there
		std::vector<int>& reach = reaches[row.mode];
		if (reach.empty()) {
			const std::vector<unsigned char> unlit = DrawFrame();
			s->DrawSpotLightMap(LAB_LIGHT, DOWN, 0, WHITE_TEXTURE);
			reach = LitMask(unlit, ReadFrame());
		}
		second.record.addedInLightRange[0] = (uint8_t)row.preset;
		const std::vector<unsigned char> before = DrawFrame();
		s->stencilCleared = 0;
		s->DrawSpotLightMap(LAB_LIGHT, DOWN, 1, WHITE_TEXTURE);
		const std::vector<unsigned char> after = ReadFrame();
		EXPECT_GE(SpotDrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), row.mode == 0 ? 1 : 0);
		EXPECT_EQ(SpotDrawLog::Count(bar.Edges()) > 0, row.volumes) << "the skinned bar's volume";
		EXPECT_EQ(SpotDrawLog::Count(second.T->AddedEdgeVB[0]) > 0, row.volumes) << "the secondary cube's volume";
		EXPECT_EQ((int)second.record.addedInLightRange[0], row.rangeAfter);
		int secondLit = 0, barLit = 0;
		for (const SpotDrawLog::Entry& e : SpotDrawLog::entries) {
			secondLit += e.vb == second.T->AddedVB[0] && e.effect == s->Effects[row.family + 5] ? 1 : 0;
			barLit += e.vb == bar.Drawn() && e.effect == s->Effects[row.family + 2] ? 1 : 0;
		}
		EXPECT_EQ(secondLit > 0, row.secondLit) << "the secondary cube lit";
		EXPECT_EQ(barLit, 1) << "the bar lit once, through the family's skinned member";
		// the bar's shadow in the volume method: its volume keeps it unlit; cast by nothing when the cube is alone
		if (row.mode != 0) continue;
		const std::vector<int> mask = LitMask(before, after);
		int shadowPixels = 0, shadowLit = 0, clearPixels = 0, clearLit = 0;
		for (size_t i = 0; i < mask.size(); i++) {
			if (!reach[i]) continue;
			if (barShadow[i] == 0) shadowPixels++, shadowLit += mask[i];
			if (barShadow[i] == 1) clearPixels++, clearLit += mask[i];
		}
		EXPECT_GT(shadowPixels, 60);
		EXPECT_GT(clearPixels, 1000);
		EXPECT_GE(clearLit, clearPixels * 9 / 10);
		if (row.only >= 0)
			EXPECT_GE(shadowLit, shadowPixels * 9 / 10) << "no tree volume";
		else
			EXPECT_LE(shadowLit, shadowPixels / 10) << "the bar's shadow";
	}
	s->ShadowMode = 3;
}
