// The environment views on the shadow lab: the view's projection and what it puts back, the floor seen from
// the cube against the floor's own projection, two environment-mapped objects that never show in each other's
// view nor nest a view, the glow sprites in front of and behind the eye, and the day light's temporary record
// beside an added object's light.
#include "ShadowLab.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

bool Lit(const unsigned char* p) {
	return p[0] || p[1] || p[2];
}

// Where a world point lands in a square view of side n from eye towards target with focal 160: column and row
// counted from the bottom, as the surface is read back; false at or behind the eye.
struct ViewOracle {
	CMatrix V;
	CVector eye;
	int n = LAB_ENVIRO_SIZE;
	float scale = 0.0f; // 1 / tan of the half angle: 2 x 160 / n
	float top = 0.0f; // height of the floor's top as drawn
	ViewOracle(const CVector& from, const CVector& to) : eye(from) {
		V.View(from, to - from, 0.0f);
		scale = 2.0f * 160.0f / (float)n;
	}
	CVector ToView(const CVector& p) const {
		return CVector{p.x * V.m[0] + p.y * V.m[4] + p.z * V.m[8] + V.m[12],
		               p.x * V.m[1] + p.y * V.m[5] + p.z * V.m[9] + V.m[13],
		               p.x * V.m[2] + p.y * V.m[6] + p.z * V.m[10] + V.m[14]};
	}
	bool Pixel(const CVector& p, float* col, float* row) const {
		const CVector v = ToView(p);
		if (!(v.z > 0.0f)) return false;
		*col = (1.0f + scale * v.x / v.z) * 0.5f * (float)n;
		*row = (1.0f - scale * v.y / v.z) * 0.5f * (float)n;
		return true;
	}
	// Whether the ray through the centre of pixel (col, row) meets the floor's top, |x|, |z| <= 4 at y = top.
	bool SeesFloor(int col, int row) const {
		const float x = ((float)col + 0.5f) * 2.0f / (float)n - 1.0f;
		const float y = 1.0f - ((float)row + 0.5f) * 2.0f / (float)n;
		const float d[3] = {x / scale, y / scale, 1.0f};
		CVector w{0.0f, 0.0f, 0.0f};
		for (int i = 0; i < 3; i++) w = w + CVector{V.m[i], V.m[4 + i], V.m[8 + i]} * d[i];
		if (!(w.y > 0.0f)) return false;
		const float t = (top - eye.y) / w.y;
		const CVector hit = eye + w * t;
		return std::fabs(hit.x) <= 4.0f && std::fabs(hit.z) <= 4.0f;
	}
};

} // namespace

class EnviroLab : public ShadowLab {
protected:
	EnviroLab() : ShadowLab(0) {}

	CObject3D* cube = nullptr;
	CObject3D* other = nullptr; // added object 1, made by a test
	CLightRecord lights[4];
	int nbLights = 0;
	int floorSlots[3] = {};
	int floorStatus = 0;
	int cubeStatus = 0;
	int cubeHome = -1;
	CVector sun;
	int viewport2D[4] = {};

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(r->IsActiveTexture(LAB_GLOW));
		cube = s->AddedObjects[LAB_CUBE];
		cubeStatus = cube->Status;
		cubeHome = cube->HomeWorldObject;
		CObject3D* floor = s->WorldObjects[LAB_FLOOR];
		floorStatus = floor->Status;
		for (int k = 0; k < 3; k++) floorSlots[k] = floor->lightSlots[k];
		for (int k = 0; k < 4; k++) lights[k] = r->Lights[k];
		nbLights = r->NbLights;
		sun = s->SunDirection;
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		ASSERT_TRUE(r->CreateTexture(0, 2, 2, white, 2, 2, 1));
		ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
		s->ShadowColor = s->Ambient = CRGBA{0.25f, 0.25f, 0.25f, 1.0f};
		// the lab floor's buffer has a light-mapped layout, for which the renderer asks no effect context: its
		// passes sample what the effects hold
		for (int slot : {(int)FX_AMBIENT, (int)SLOT_CURRENT_BUMPWO, (int)SLOT_CURRENT_BUMPWO_D})
			if (CVertexBuffer* e = s->Effects[slot]) {
				e->setTexture("Tex", 0);
				e->setTexture("Bump", BUMP_TEXTURE_OFFSET);
			}
		for (int k = 0; k < 4; k++) viewport2D[k] = r->Viewport2D[k];
	}

	void TearDown() override {
		if (s) {
			if (other) {
				s->KillAdded(1);
				s->AddedObjects[1] = nullptr;
				s->nAddedObjects = 1;
			}
			cube->Status = cubeStatus;
			cube->HomeWorldObject = cubeHome;
			cube->lights[0] = CLightSlot();
			CObject3D* floor = s->WorldObjects[LAB_FLOOR];
			floor->Status = floorStatus;
			for (int k = 0; k < 3; k++) floor->lightSlots[k] = floorSlots[k];
			s->nWorldObjects = 1;
			s->SunDirection = sun;
			s->Ambient = s->ShadowColor = CRGBA{};
			s->CloneDrawing = 1;
		}
		if (r) {
			for (int k = 0; k < 4; k++) r->Lights[k] = lights[k];
			r->NbLights = nbLights;
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
		}
		ShadowLab::TearDown();
		if (r) r->SetViewport(viewport2D[0], viewport2D[1], viewport2D[2], viewport2D[3]);
	}

	// A second cube, added object 1, at x in the floor's zone.
	void AddOther(float x) {
		other = MakeBox(CVector{x - 0.5f, -2.5f, -0.5f}, CVector{x + 0.5f, -1.5f, 0.5f});
		for (int i = 0; i < other->nVertices; i++) other->Vertices[i].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		other->M.Id();
		other->M.m[12] = other->Coo.x;
		other->M.m[13] = other->Coo.y;
		s->AddedObjects[1] = other;
		s->nAddedObjects = 2;
		s->CreateVertexBufferAdded(1);
		other->HomeWorldObject = LAB_FLOOR;
		for (int k = 0; k < 3; k++) other->lightSlots[k] = s->WorldObjects[LAB_FLOOR]->lightSlots[k];
	}

	// The environment surface made current and cleared, as the added-object pass does before a view, its quads
	// clipped to the whole view.
	void SelectEnviroSurface() {
		r->SetParams(4, 1);
		r->SetParams(4, 5);
		r->SetParams(1, 1);
		r->SetParams(9, s->AddedSurface);
		r->SetViewport(0, 0, LAB_ENVIRO_SIZE, LAB_ENVIRO_SIZE);
		r->SetParams(8, 37);
		r->ClearVideoAndZBuffer();
		r->SetParams(21, 265);
	}

	std::vector<unsigned char> ReadEnviro() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[0]);
		std::vector<unsigned char> px = ReadRGBA(LAB_ENVIRO_SIZE, LAB_ENVIRO_SIZE);
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return px;
	}

	// The view of the cube towards target, with nothing but the glows when world is false.
	std::vector<unsigned char> View(const CVector& target, bool world = true) {
		if (!world) s->nWorldObjects = 0;
		SelectEnviroSurface();
		s->DrawEnviro(target, LAB_CUBE);
		r->Flush();
		std::vector<unsigned char> px = ReadEnviro();
		s->nWorldObjects = 1;
		return px;
	}
};

TEST_F(EnviroLab, TheViewIsSquareWithFocal160ShowsTheFloorAndPutsTheRendererBack) {
	cube->Status = 4;
	const float focal = r->Focal;
	const int viewport[2] = {r->RecordedScreen[0], r->RecordedScreen[1]};
	CMatrix mirror;
	mirror.Reflection(0.0f, 1.0f, 0.0f, 0.0f);
	r->LoadReflectionMatrix(mirror);
	const int count = r->NbLights;
	const CVector target{0.0f, 0.0f, -3.0f};
	const std::vector<unsigned char> px = View(target);

	EXPECT_NEAR(std::fabs(r->ProjMatrix.m[5]), 1.25f, 1e-5f);
	EXPECT_EQ(r->Focal, focal);
	EXPECT_EQ(r->RecordedScreen[0], viewport[0]);
	EXPECT_EQ(r->RecordedScreen[1], viewport[1]);
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ReflectionMatrix.m[k], mirror.m[k]) << k;
	EXPECT_EQ(r->NbLights, count);
	EXPECT_EQ(s->CloneDrawing, 1);

	ViewOracle oracle(cube->Coo, target);
	// the floor's buffer is centred on its box, 1 high, and its matrix places it
	oracle.top = s->WorldObjects[LAB_FLOOR]->M.m[13] - 0.5f;
	int expected = 0, wrong = 0;
	for (int row = 0; row < LAB_ENVIRO_SIZE; row++)
		for (int col = 0; col < LAB_ENVIRO_SIZE; col++) {
			const bool floor = oracle.SeesFloor(col, row);
			expected += floor;
			wrong += floor != Lit(&px[4 * (row * LAB_ENVIRO_SIZE + col)]);
		}
	// the floor fills a good part of the view, and only its outline may round either way
	EXPECT_GT(expected, LAB_ENVIRO_SIZE * LAB_ENVIRO_SIZE / 4);
	EXPECT_LT(wrong, 3 * LAB_ENVIRO_SIZE);
}

TEST_F(EnviroLab, TwoEnvironmentMappedObjectsNeverShowInEachOthersViewNorNestOne) {
	AddOther(2.5f);
	cube->Status = 4;
	const CVector target = other->Coo + CVector{0.0f, 1.0f, 0.0f};
	// the control: an ordinary object at that place shows in the view
	const ViewOracle oracle(cube->Coo, target);
	float col = 0.0f, row = 0.0f;
	ASSERT_TRUE(oracle.Pixel(other->Coo, &col, &row));
	const int at = 4 * ((int)row * LAB_ENVIRO_SIZE + (int)col);
	const std::vector<unsigned char> ordinary = View(target);
	// nothing of an environment-mapped object is drawn in another's view: as many draws as without it
	other->Status = 4;
	other->HomeWorldObject = -1;
	GLDispatchResetCounts();
	View(target);
	const unsigned without = Draws();
	other->HomeWorldObject = LAB_FLOOR;
	GLDispatchResetCounts();
	const std::vector<unsigned char> mapped = View(target);
	EXPECT_EQ(Draws(), without);
	// the floor behind the other cube stands where the cube stood
	int differ = 0;
	for (size_t i = 0; i < ordinary.size(); i += 4)
		differ += ordinary[i] != mapped[i] || ordinary[i + 1] != mapped[i + 1] || ordinary[i + 2] != mapped[i + 2];
	EXPECT_GT(differ, 100);
	EXPECT_NE(ordinary[at] | (ordinary[at + 1] << 8) | (ordinary[at + 2] << 16),
	          mapped[at] | (mapped[at + 1] << 8) | (mapped[at + 2] << 16));

	// the pass's live view: one bind to the environment surface and one back to the frame, no further view
	r->SetParams(9, LAB_FRAME);
	GLDispatchResetCounts();
	s->lightPass = -1;
	s->DrawAdded(LAB_CUBE, cube->Coo, cube->M, CMatrix(), -1, -1, 0, 0, s);
	EXPECT_EQ(FramebufferBinds(), 2u);
	EXPECT_EQ(s->CloneDrawing, 1);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	// with the views switched off none is drawn
	s->CloneDrawing = 0;
	GLDispatchResetCounts();
	s->DrawAdded(LAB_CUBE, cube->Coo, cube->M, CMatrix(), -1, -1, 0, 0, s);
	EXPECT_EQ(FramebufferBinds(), 0u);
}

TEST_F(EnviroLab, AGlowSpriteCentresOnALightInFrontAndNoneShowsBehindTheEye) {
	// the day light's glow kept behind the eye in both views
	const CVector front{0.0f, -6.0f, -1.5f}, behind{0.0f, 2.0f, 1.5f};
	for (int pass = 0; pass < 2; pass++) {
		const CVector target = pass ? behind : front;
		CVector d = target - cube->Coo;
		d.Normalise();
		s->SunDirection = d;
		GLDispatchResetCounts();
		const std::vector<unsigned char> px = View(target, false);
		const unsigned draws = Draws();
		int brightest = -1, at = -1, lit = 0;
		for (int i = 0; i < LAB_ENVIRO_SIZE * LAB_ENVIRO_SIZE; i++) {
			lit += Lit(&px[4 * i]);
			if (px[4 * i] > brightest) {
				brightest = px[4 * i];
				at = i;
			}
		}
		if (pass == 1) {
			// not even a quad sent and clipped away
			EXPECT_EQ(draws, 0u);
			EXPECT_EQ(lit, 0);
			continue;
		}
		const ViewOracle oracle(cube->Coo, target);
		float col = 0.0f, row = 0.0f;
		ASSERT_TRUE(oracle.Pixel(LAB_LIGHT_POSITION, &col, &row));
		EXPECT_GT(brightest, 200);
		EXPECT_NEAR((float)(at % LAB_ENVIRO_SIZE) + 0.5f, col, 1.0f);
		EXPECT_NEAR((float)(at / LAB_ENVIRO_SIZE) + 0.5f, row, 1.0f);
		// a sprite, not a point: half size 0.5 x 160 over the light's depth
		EXPECT_GT(lit, 400);
	}
	// the view from an eye point always shows the day light's glow, 100 away against its direction, half size
	// 4 x 160 over that depth
	CVector d = behind - cube->Coo;
	d.Normalise();
	s->SunDirection = -d;
	s->nWorldObjects = 0;
	// the cube stands at the view's centre, in front of the glow: it is left out, so that the glow is seen alone
	s->AddedShown[LAB_CUBE] = 0;
	SelectEnviroSurface();
	s->DrawEnviro(behind, cube->Coo, 1);
	r->Flush();
	const std::vector<unsigned char> px = ReadEnviro();
	s->nWorldObjects = 1;
	int brightest = -1, at = -1, lit = 0;
	for (int i = 0; i < LAB_ENVIRO_SIZE * LAB_ENVIRO_SIZE; i++) {
		lit += Lit(&px[4 * i]);
		if (px[4 * i] > brightest) {
			brightest = px[4 * i];
			at = i;
		}
	}
	EXPECT_GT(brightest, 200);
	EXPECT_NEAR((float)(at % LAB_ENVIRO_SIZE) + 0.5f, LAB_ENVIRO_SIZE / 2, 1.0f);
	EXPECT_NEAR((float)(at / LAB_ENVIRO_SIZE) + 0.5f, LAB_ENVIRO_SIZE / 2, 1.0f);
	const float half = 4.0f * 160.0f / 100.0f;
	EXPECT_GT(lit, 1.5f * half * half);
	EXPECT_LT(lit, 4.0f * half * half);
}

TEST_F(EnviroLab, TheDayLightOfAnExteriorZoneLeavesTheAddedObjectsLightAsItWas) {
	AddOther(2.5f);
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->Status = 2;
	floor->lightSlots[0] = DAY_LIGHT;
	CLightSlot& L = other->lights[0];
	L.position = CVector{0.0f, -1.0f, 0.0f};
	L.color[0] = 1.0f;
	L.color[1] = 0.25f;
	L.color[2] = 0.0f;
	L.attenuation = 0.5f;
	L.range = 10.0f;
	const int first = r->NbLights;
	View(LAB_TARGET);
	const CLightRecord& rec = r->Lights[first];
	EXPECT_EQ(rec.position.x, other->Coo.x);
	EXPECT_EQ(rec.position.y, other->Coo.y - 1.0f);
	EXPECT_EQ(rec.position.z, other->Coo.z);
	EXPECT_EQ(rec.color[0], 1.0f);
	EXPECT_EQ(rec.color[1], 0.25f);
	EXPECT_EQ(rec.color[2], 0.0f);
	EXPECT_EQ(rec.attenuation, 0.5f);
	EXPECT_EQ(r->NbLights, first);
	// the day light went to the record after it
	EXPECT_EQ(r->Lights[first + 1].attenuation, 0.002f);

	// near the end of the table the temporary lights stop one record short, which the day light takes
	const CLightRecord kept[2] = {r->Lights[MAX_LIGHTS - 2], r->Lights[MAX_LIGHTS - 1]};
	cube->HomeWorldObject = LAB_FLOOR;
	cube->lights[0] = L;
	cube->lights[0].color[2] = 1.0f;
	r->NbLights = MAX_LIGHTS - 2;
	View(LAB_TARGET);
	EXPECT_EQ(r->NbLights, MAX_LIGHTS - 2);
	EXPECT_EQ(r->Lights[MAX_LIGHTS - 2].color[2], 1.0f) << "the cube's light, first in the table";
	EXPECT_EQ(r->Lights[MAX_LIGHTS - 1].attenuation, 0.002f) << "the day light, not the other cube's";
	r->Lights[MAX_LIGHTS - 2] = kept[0];
	r->Lights[MAX_LIGHTS - 1] = kept[1];
}

// The view from an eye point draws the added objects with its own view: after whole frames from two cameras the
// view is the same, byte for byte, and the cube shows where the view puts it, at its middle.
TEST_F(EnviroLab, TheEyePointViewDrawsTheAddedObjectsAsItsOwnViewPlacesThemWhateverFrameCameBefore) {
	const CVector eye{0.0f, -2.0f, -4.0f};
	s->nWorldObjects = 0;
	s->AddedShown[LAB_CUBE] = 1;
	cube->visible = 1;
	// the day light's glow behind the eye, the lab light's above the view
	s->SunDirection = CVector{0.0f, 0.0f, 1.0f};
	const CVector cameras[2] = {LAB_EYE, CVector{6.0f, -3.0f, 5.0f}};
	std::vector<unsigned char> views[2];
	for (int k = 0; k < 2; k++) {
		BeginFrame();
		s->Draw(cameras[k], LAB_TARGET, (float)LAB_SIZE, (float)LAB_SIZE, 0, false, false, true, false, 3, false);
		s->nWorldObjects = 0;
		SelectEnviroSurface();
		s->DrawEnviro(cube->Coo, eye, 1);
		r->Flush();
		views[k] = ReadEnviro();
	}
	s->nWorldObjects = 1;
	const ViewOracle oracle(eye, cube->Coo);
	float col = 0.0f, row = 0.0f;
	ASSERT_TRUE(oracle.Pixel(cube->Coo + CVector{0.0f, 0.0f, -0.5f}, &col, &row));
	const int middle = (int)row * LAB_ENVIRO_SIZE + (int)col;
	EXPECT_TRUE(Lit(&views[0][4 * (size_t)middle])) << "the cube's face toward the eye";
	int lit = 0;
	for (int i = 0; i < LAB_ENVIRO_SIZE * LAB_ENVIRO_SIZE; i++) lit += Lit(&views[0][4 * (size_t)i]);
	// the face, 1 wide at 3.5 from the eye, spans 160 / 3.5 pixels; the far rim of the sides a little more
	const float side = 160.0f / 3.5f;
	EXPECT_GT(lit, 0.8f * side * side);
	EXPECT_LT(lit, 1.6f * side * side);
	EXPECT_TRUE(views[0] == views[1]) << "the frame before the view changes what the view shows";
}

// A view in the middle of a frame draws with its own view-projection (and, from an added object, no reflection),
// which it writes into the scene's effects: after it, whichever kind, every effect of the scene holds each matrix
// the frame gave it as the frame left it, for the frame's later draws. Only the world matrix, which every draw sets
// for its own object, may differ. Three frames, each from its own camera and with its own reflection, then both
// views one after the other.
TEST_F(EnviroLab, EveryEffectHoldsTheFramesMatricesAfterEitherView) {
	struct Held {
		std::string slot;
		std::vector<float> m;
	};
	using Records = std::map<std::pair<const CVertexBuffer*, std::string>, Held>;
	auto matrices = [&]() {
		// each effect once, under the first slot that holds it; the scene's material effects after the built-in
		Records held;
		auto take = [&held](const CVertexBuffer* e, const std::string& slot) {
			if (!e || !e->Program || !e->Program->parameters) return;
			for (CElement<CEffectParameter>* x = e->Program->parameters->First; x; x = x->next)
				if (x->value.Kind == EP_MATRIX && !held.count({e, x->value.Name}))
					held[{e, x->value.Name}] = {slot, std::vector<float>(x->value.Matrix, x->value.Matrix + 16)};
		};
		for (int i = 0; i < ZEB_EFFECTS; i++) take(s->Effects[i], "effect slot " + std::to_string(i));
		for (int i = 0; i < MAX_SCENE_EFFECTS; i++) take(s->SceneEffects[i], "material slot " + std::to_string(i));
		return held;
	};
	auto same = [](const std::vector<float>& held, const CMatrix& m) {
		return std::equal(held.begin(), held.end(), m.m);
	};
	struct Frame {
		CVector camera;
		float plane[4]; // the reflection's plane; none when all are 0
	} frames[] = {
	    {LAB_EYE, {0.0f, 1.0f, 0.0f, 0.0f}},
	    {CVector{6.0f, -3.0f, 5.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
	    {CVector{-5.0f, -7.0f, 3.0f}, {1.0f, 0.0f, 0.0f, 2.0f}},
	};
	for (const Frame& f : frames) {
		SCOPED_TRACE(testing::Message() << "camera " << f.camera.x << "," << f.camera.y << "," << f.camera.z);
		CMatrix reflection;
		if (f.plane[0] || f.plane[1] || f.plane[2])
			reflection.Reflection(f.plane[0], f.plane[1], f.plane[2], f.plane[3]);
		BeginFrame();
		r->LoadReflectionMatrix(reflection);
		s->Draw(f.camera, LAB_TARGET, (float)LAB_SIZE, (float)LAB_SIZE, 0, false, false, true, false, 3, false);
		const CMatrix viewProj = r->ViewMatrixGL * r->ProjMatrixGL;
		const Records frame = matrices();
		// the control: the frame gave its matrices to many effects
		int viewProjs = 0, reflections = 0;
		for (const auto& [at, held] : frame) {
			viewProjs += at.second == "VIEWPROJ" && same(held.m, viewProj);
			reflections += at.second == "REFLEC" && same(held.m, r->ReflectionMatrix);
		}
		EXPECT_GE(viewProjs, 10);
		EXPECT_GE(reflections, 10);
		for (int kind = 0; kind < 2; kind++) {
			SCOPED_TRACE(kind ? "the view from an eye point" : "the added object's view");
			SelectEnviroSurface();
			if (kind == 0)
				s->DrawEnviro(LAB_TARGET, LAB_CUBE);
			else
				s->DrawEnviro(cube->Coo, CVector{0.0f, -2.0f, -4.0f}, 1);
			const Records after = matrices();
			std::string wrong;
			for (const auto& [at, held] : frame) {
				const auto now = after.find(at);
				if (at.second != "WORLD" && now != after.end() && now->second.m != held.m)
					wrong += " " + at.second + " of the " + held.slot + ";";
			}
			EXPECT_EQ(wrong, "") << "not the frame's";
		}
	}
}
