// The clone passes on the shadow lab, with clones of the lab's cube: the distance gate and view test against a
// count of their own, the visibility modes as one table, the scripts' veto and the material effects, records
// that name nothing, the container kept by a stationary clone, the per-light and dynamic-light passes, and two
// placed instances of one scene with their own clone tables.
#include "ShadowLab.h"
// the X11 headers define Status, a mesh member
#undef Status

#include <cstring>
#include <memory>

#include "base/Tolerances.h"
#include "scene/SceneLocal.h"
#include "script/Program.h"

namespace {

// The scene the scripts of a test act on, and what the scripts saw.
ZEB* scripted = nullptr;
int drawScriptRuns = 0;

// A visibility script: vetoes the odd clones.
int VetoOdd(Variable*) {
	if (scripted->currentClone % 2) scripted->cloneDrawFlag = 0;
	return 0;
}

// A draw script that places the material effect of its clone, as a scene's script does.
int PlaceMaterial(Variable*) {
	drawScriptRuns++;
	const ZEBClone& c = scripted->Clones[scripted->currentClone];
	if (c.scriptSelector < 0 || c.scriptSelector >= MAX_SCENE_EFFECTS) return 0;
	CVertexBuffer* e = scripted->SceneEffects[c.scriptSelector];
	if (e) e->setMatrix("WORLD", c.matrix);
	return 0;
}

// A script function bound to a host callback.
struct HostScript {
	Fonction f;
	explicit HostScript(HostIntFunction callback) {
		f.hostKind = 1;
		f.hostIntFunction = callback;
	}
	uint64_t bits() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&f)); }
};

const char* FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

bool Lit(const unsigned char* p) {
	return p[0] || p[1] || p[2];
}

float Sq(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return d.x * d.x + d.y * d.y + d.z * d.z;
}

constexpr float CUBE_RADIUS = 0.866f;

} // namespace

class CloneLab : public ShadowLab {
protected:
	CloneLab() : ShadowLab(0) {}

	CObject3D* cube = nullptr;
	float radius = 0.0f;
	int flags = 0;
	int floorStatus = 0;
	CLightRecord light0;
	CRGBA sun;
	CVector sunDirection;
	int slots[3] = {};

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		radius = cube->Radius;
		flags = cube->Flags;
		floorStatus = s->WorldObjects[LAB_FLOOR]->Status;
		light0 = r->Lights[LAB_LIGHT];
		sun = s->SunColor;
		sunDirection = s->SunDirection;
		cube->Radius = CUBE_RADIUS;
		cube->Flags = 0; // drawn by its point lights over the grey ambient, wherever it is
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		ASSERT_TRUE(r->CreateTexture(0, 2, 2, white, 2, 2, 1));
		ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
		for (CVertexBuffer* e : s->Effects)
			if (e && e->Program) {
				e->setMatrixViewProj("VIEWPROJ");
				e->setMatrix("REFLEC", r->ReflectionMatrix);
			}
		scripted = s;
		drawScriptRuns = 0;
		for (int k = 0; k < 3; k++) slots[k] = cube->distanceLightSlots[k];
		s->ShadowColor = CRGBA{0.25f, 0.25f, 0.25f, 1.0f};
	}

	void TearDown() override {
		if (s) {
			s->resetClones();
			s->clonesEnabled = 1;
			s->ViewLimits[1] = 1000.0f;
			s->CloneOffset = s->CloneRotation = CVector{};
			s->CloneMatrix.Id();
			s->FrameWords[1] = 0;
			s->Ambient = s->ShadowColor = CRGBA{};
			s->SunColor = sun;
			s->SunDirection = sunDirection;
			s->WorldObjects[LAB_FLOOR]->Status = floorStatus;
			FreeShadowTree(s->SunTree);
			for (CVertexBuffer*& e : s->SceneEffects) e = nullptr;
			s->addedDrawKinds[LAB_CUBE] = 0;
		}
		if (cube) {
			cube->Radius = radius;
			cube->Flags = flags;
			cube->lateLit = 0;
			for (int k = 0; k < 3; k++) cube->distanceLightSlots[k] = slots[k];
		}
		if (r) {
			r->Lights[LAB_LIGHT] = light0;
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
			r->SetParams(1, 1);
		}
		scripted = nullptr;
		ShadowLab::TearDown();
	}

	// Clone i of the cube at position p, in mode mode.
	ZEBClone& Clone(int i, const CVector& p, int mode = 0) {
		ZEBClone& c = s->Clones[i];
		c.source = LAB_CUBE;
		c.sourceKind = 2;
		c.position = p;
		c.mode = mode;
		if (s->nClones <= i) s->nClones = i + 1;
		return c;
	}

	std::vector<unsigned char> Frame() {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		s->ClonesDrawing(s);
		return ReadFrame();
	}

	// The colour at the frame pixel where a world point lands.
	const unsigned char* At(const std::vector<unsigned char>& px, const CVector& p) {
		float x = 0.0f, y = 0.0f;
		if (!Pixel(p, &x, &y)) return nullptr;
		const int ix = static_cast<int>(x), iy = static_cast<int>(y);
		if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) return nullptr;
		return &px[4 * (iy * LAB_SIZE + ix)];
	}

	// A point a distance d from the eye, along the view's centre line turned part of the way to its first
	// corner (turn 0: the centre line).
	CVector Along(float d, float turn) {
		CVector centre = LAB_TARGET - LAB_EYE;
		centre.Normalise();
		CVector corner = s->viewPyramid[1] - s->Eye;
		corner.Normalise();
		CVector dir = centre * (1.0f - turn) + corner * turn;
		dir.Normalise();
		return s->Eye + dir * d;
	}
};

// The lab cube's buffer holds it about its centre: a clone draws it centred on its placed position.
const CVector CUBE_AT{0.0f, 0.0f, 0.0f};

TEST_F(CloneLab, TheGateAndTheViewTestDecideWhichOfAGridAreDrawnAndGatedOutClonesBuildNoMatrix) {
	s->ViewLimits[1] = 15.0f;
	s->lightPass = 0; // the ambient draw alone: one draw per drawn clone
	CMatrix marker;
	marker.m[0] = 7.0f;
	for (int i = 0; i < 32 * 32; i++) {
		ZEBClone& c = Clone(i, CVector{2.0f * (i % 32 - 16), 0.0f, 2.0f * (i / 32 - 16)});
		c.matrix = marker;
	}
	Frame();
	const float F = SC_VR_SCALINGFACTOR * 15.0f;
	unsigned expected = 0;
	int gated = 0;
	for (int i = 0; i < 32 * 32; i++) {
		ZEBClone& c = s->Clones[i];
		const bool kept = Sq(c.position, s->Eye) < (F + 1.5f * CUBE_RADIUS) * (F + 1.5f * CUBE_RADIUS);
		if (!kept) {
			gated++;
			EXPECT_EQ(c.matrix.m[0], 7.0f) << "clone " << i << " was gated out but got a matrix";
			EXPECT_EQ(c.visible, 0) << i;
			continue;
		}
		CVector V = c.position;
		const bool seen = s->Occlusion(V, CUBE_RADIUS);
		EXPECT_EQ(c.visible, seen ? 1 : 0) << i;
		expected += seen ? 1 : 0;
	}
	EXPECT_GT(gated, 300);
	EXPECT_GT(expected, 20u);
	EXPECT_EQ(Draws(), expected);
	EXPECT_EQ(s->currentClone, -1);
}

TEST_F(CloneLab, EachVisibilityModeDecidesAsItsRowSays) {
	s->ViewLimits[1] = 15.0f;
	const float F = 15.0f, edge = F + 1.5f * CUBE_RADIUS;
	const CVector near = Along(edge - 1.0f, 0.9f), far = Along(edge + 0.5f, 0.9f);
	const CVector twice = Along(2.5f * F, 0.0f), centre = Along(10.0f, 0.0f);
	// the far point is in the view's sides and within the far limit by the view's depth, so that only the gate
	// decides
	CVector probe = far;
	ASSERT_TRUE(s->Occlusion(probe, CUBE_RADIUS));
	struct Row {
		int mode;
		CVector at;
		int visible, wide;
	};
	const Row rows[] = {
	    {0, near, 1, 1},    {0, far, 0, 0},     {-666, near, 0, 0}, {-666, far, 1, 1}, {-5, near, 1, 1},
	    {11, centre, 0, 1}, {12, far, 0, 0},    {1, twice, 1, 1},   {3, twice, 1, 1},  {0, twice, 0, 0},
	    {2, twice, 0, 0},   {666, twice, 1, 1}, {-1, centre, 0, 0},
	};
	const int n = sizeof rows / sizeof rows[0];
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clone(i, rows[i].at, rows[i].mode);
		c.home = 5;
		c.relocate = 0;
		c.located = c.position;
	}
	s->lightPass = 0;
	Frame();
	unsigned drawn = 0;
	for (int i = 0; i < n; i++) {
		const ZEBClone& c = s->Clones[i];
		EXPECT_EQ(c.visible, rows[i].visible) << "row " << i << " mode " << rows[i].mode;
		EXPECT_EQ(c.shadowVisible, rows[i].wide) << "row " << i << " mode " << rows[i].mode;
		drawn += c.visible;
	}
	EXPECT_EQ(Draws(), drawn);
	EXPECT_EQ(s->ViewLimits[1], 15.0f) << "the multiplied far limit is put back";
	EXPECT_EQ(s->Clones[n - 1].home, -1) << "mode -1 stands in no world object";
	EXPECT_EQ(s->Clones[1].home, -1) << "gated out";

	// switched off: no draw and no byte of the table changes
	std::unique_ptr<unsigned char[]> before(new unsigned char[sizeof s->Clones]);
	for (int i = 0; i < n; i++) s->Clones[i].matrix.m[0] = 3.0f;
	std::memcpy(before.get(), s->Clones, sizeof s->Clones);
	s->clonesEnabled = 0;
	Frame();
	EXPECT_EQ(Draws(), 0u);
	EXPECT_EQ(std::memcmp(before.get(), s->Clones, sizeof s->Clones), 0);
}

TEST_F(CloneLab, ScriptsVetoAndMaterialsDrawAndRecordsThatNameNothingAreSkipped) {
	HostScript veto(VetoOdd), place(PlaceMaterial);
	s->lightPass = 0;
	for (int i = 0; i < 8; i++) Clone(i, CVector{0.3f * i - 1.0f, 0.0f, 0.0f}).scripts[2] = veto.bits();
	Frame();
	EXPECT_EQ(Draws(), 4u);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(s->Clones[i].visible, 1) << i;
		EXPECT_EQ(s->Clones[i].scriptOk, i % 2 ? 0 : 1) << i;
	}
	s->resetClones();

	// material effect 5, a flat red: the draw script places it and the cube comes out red
	CVertexBuffer red;
	red.API = r;
	ASSERT_EQ(red.SetVertexProgram(FLAT_TINT), nullptr);
	red.setMatrixViewProj("VIEWPROJ");
	red.setVector4("TINT", CVector4{1.0f, 0.0f, 0.0f, 1.0f});
	s->SceneEffects[5] = &red;
	ZEBClone& c = Clone(0, CVector{});
	c.scriptSelector = 5;
	c.scripts[0] = place.bits();
	std::vector<unsigned char> px = Frame();
	EXPECT_EQ(drawScriptRuns, 1);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_EQ(r->LastProgramBuffer, &red);
	int redPixels = 0, other = 0;
	for (size_t i = 0; i < px.size(); i += 4) {
		if (!Lit(&px[i])) continue;
		if (px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 0)
			redPixels++;
		else
			other++;
	}
	EXPECT_GT(redPixels, 200);
	EXPECT_EQ(other, 0);

	// past the effect table: the draw script does not run and the cube is drawn normally
	c.scriptSelector = 200;
	drawScriptRuns = 0;
	px = Frame();
	EXPECT_EQ(drawScriptRuns, 0);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_NE(r->LastProgramBuffer, &red);
	// -666: the script, then the normal drawing
	c.scriptSelector = -666;
	Frame();
	EXPECT_EQ(drawScriptRuns, 1);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_NE(r->LastProgramBuffer, &red);

	// a kind past the four and objects past their tables name nothing: skipped, their state untouched
	c.scriptSelector = -1;
	struct Bad {
		int kind, source;
	};
	for (const Bad& b : {Bad{7, 0}, Bad{255, 0}, Bad{2, 1}, Bad{3, 9000}, Bad{0, 1}, Bad{1, 32767}}) {
		c.sourceKind = static_cast<unsigned char>(b.kind);
		c.source = static_cast<int16_t>(b.source);
		c.visible = 9;
		Frame();
		EXPECT_EQ(Draws(), 0u) << b.kind << " " << b.source;
		EXPECT_EQ(c.visible, 9) << b.kind << " " << b.source;
	}
	s->SceneEffects[5] = nullptr;
	red.Release();
}

TEST_F(CloneLab, AStationaryCloneKeepsItsContainerAndItsLight) {
	// an outdoor floor and a day-lit cube: in the floor the clone is drawn by the day light (red sun, green
	// ambient); outside any world object, where the sun does not reach, by its point lights (blue ambient)
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->Status = 2;
	cube->Flags = 2;
	s->SunColor = CRGBA{1.0f, 0.0f, 0.0f, 1.0f};
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	s->Ambient = CRGBA{0.0f, 0.25f, 0.0f, 1.0f};
	s->ShadowColor = CRGBA{0.0f, 0.0f, 0.25f, 1.0f};
	r->Lights[LAB_LIGHT].color[0] = r->Lights[LAB_LIGHT].color[1] = r->Lights[LAB_LIGHT].color[2] = 0.0f;
	s->CalculeBSPDayLight();
	ASSERT_TRUE(s->SunTree);
	s->lightPass = -1;
	// placed inside the floor slab, drawn above it
	const CVector p{0.0f, 0.9f, 0.0f};
	CVector probe{p.x, p.y - 0.5f, p.z};
	ASSERT_FALSE(s->ExteriorLighted(probe)) << "the sun must not reach the clone outside its container";
	ZEBClone& c = Clone(0, p);
	c.relocate = 1;
	const CVector seen = p + CUBE_AT + CVector{0.0f, -0.5f, 0.0f};
	std::vector<unsigned char> px = Frame();
	ASSERT_EQ(c.home, LAB_FLOOR);
	const unsigned char* first = At(px, seen);
	ASSERT_TRUE(first);
	const unsigned char colour[3] = {first[0], first[1], first[2]};
	EXPECT_GT(colour[1], 40) << "the day light's ambient";
	EXPECT_LT(colour[2], 10);
	for (int frame = 2; frame <= 10; frame++) {
		BeginFrame();
		s->lightPass = -1;
		px = Frame();
		if (frame != 2 && frame != 10) continue;
		const unsigned char* now = At(px, seen);
		ASSERT_TRUE(now);
		for (int k = 0; k < 3; k++) EXPECT_EQ(now[k], colour[k]) << "frame " << frame << " channel " << k;
		EXPECT_EQ(c.home, LAB_FLOOR) << frame;
	}
	// moved out of the slab it is looked up again (the floor an indoor zone again: a water zone would reach it)
	floor->Status = floorStatus;
	c.position = CVector{0.0f, -4.0f, 0.0f};
	BeginFrame();
	s->lightPass = -1;
	Frame();
	EXPECT_EQ(c.home, -1);
}

TEST_F(CloneLab, ThePerLightPassDrawsTheClonesThatLightReaches) {
	s->lightPass = 0;
	// in the floor slab, whose first light is the lab's; drawn above it
	Clone(0, CVector{0.0f, 0.5f, 0.0f});
	Clone(1, CVector{1.5f, 0.5f, 0.0f}).hidden = 1;
	Frame();
	ASSERT_EQ(s->Clones[0].home, LAB_FLOOR);
	ASSERT_EQ(s->Clones[0].visible, 1);
	ASSERT_EQ(s->Clones[1].visible, 1);
	// drawn with all its lights in one call: the ambient term and the lab's light
	cube->Flags = 0;
	cube->distanceLightSlots[0] = LAB_LIGHT;
	cube->distanceLightSlots[1] = cube->distanceLightSlots[2] = -1;
	// the lab's light is the clone's first: one draw, the hidden clone not drawn
	struct Row {
		int light;
		int kind; // the buffer kind
		unsigned draws;
		int pass; // main's light pass afterwards
	};
	for (const Row& row : {Row{LAB_LIGHT, 0, 1u, 1}, Row{3, 0, 0u, -1}, Row{LAB_LIGHT, -1, 2u, 1}}) {
		s->addedDrawKinds[LAB_CUBE] = static_cast<int16_t>(row.kind);
		s->drawingClones = 0;
		GLDispatchResetCounts();
		s->ClonesDrawingSelfShadows(row.light, false, s);
		EXPECT_EQ(Draws(), row.draws) << row.light << " kind " << row.kind;
		EXPECT_EQ(s->lightPass, row.pass) << row.light << " kind " << row.kind;
		EXPECT_EQ(s->currentClone, -1);
		EXPECT_EQ(s->drawingClones, row.draws ? 1 : 0);
	}
	// masked by the stencil: nothing where it is not 0
	s->addedDrawKinds[LAB_CUBE] = 0;
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	glClearStencil(1);
	glClear(GL_STENCIL_BUFFER_BIT);
	glClearStencil(0);
	r->SetParams(9, 21);
	s->ClonesDrawingSelfShadows(LAB_LIGHT, true, s);
	r->SetParams(9, 20);
	int lit = 0;
	const std::vector<unsigned char> masked = ReadFrame();
	for (size_t i = 0; i < masked.size(); i += 4) lit += Lit(&masked[i]) ? 1 : 0;
	EXPECT_EQ(lit, 0);
	// and drawn where it is 0
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	r->ClearStencilBuffer();
	r->SetParams(9, 21);
	s->ClonesDrawingSelfShadows(LAB_LIGHT, true, s);
	r->SetParams(9, 20);
	const std::vector<unsigned char> open = ReadFrame();
	lit = 0;
	for (size_t i = 0; i < open.size(); i += 4) lit += Lit(&open[i]) ? 1 : 0;
	EXPECT_GT(lit, 200);
}

TEST_F(CloneLab, TheDynamicLightDrawsOnlyClonesWithinTheRadiusAndReach) {
	s->lightPass = 0;
	const CVector at = LAB_LIGHT_POSITION;
	// clone placed positions at the distance from the light each row names
	struct Row {
		float distance;
		unsigned draws;
	};
	const float reach = 2.0f, limit = CUBE_RADIUS + reach;
	for (const Row& row : {Row{limit - 0.01f, 1u}, Row{limit, 0u}, Row{limit + 0.5f, 0u}}) {
		s->resetClones();
		Clone(0, CVector{at.x, at.y + row.distance, at.z});
		Frame();
		ASSERT_EQ(s->Clones[0].visible, 1);
		GLDispatchResetCounts();
		s->ClonesDrawingSingleLight(LAB_LIGHT, reach, s);
		EXPECT_EQ(Draws(), row.draws) << row.distance;
		EXPECT_EQ(s->lightPass, -1);
		EXPECT_EQ(s->currentClone, -1);
	}
	// a material clone is left to its effect
	s->Clones[0].position = at;
	s->Clones[0].scriptSelector = 5;
	Frame();
	GLDispatchResetCounts();
	s->ClonesDrawingSingleLight(LAB_LIGHT, reach, s);
	EXPECT_EQ(Draws(), 0u);
	GLDispatchResetCounts();
	s->ClonesDrawingSingleLight(-1, reach, s);
	s->ClonesDrawingSingleLight(MAX_LIGHTS, reach, s);
	EXPECT_EQ(Draws(), 0u);
}

TEST_F(CloneLab, TwoInstancesOfOneSceneDrawAtTheirOwnPlacementsWithTheirOwnClones) {
	s->lightPass = 0;
	Clone(0, CVector{});
	SecondaryScene a, b;
	a.scene = b.scene = s;
	a.position = CVector{-2.0f, 0.0f, 0.0f};
	b.position = CVector{2.0f, 0.0f, 0.0f};
	const CVector left = CUBE_AT + a.position, right = CUBE_AT + b.position;
	auto frame = [&](bool editA) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		popDataClones(&a);
		if (editA) s->Clones[0].position.z = 1.0f;
		s->ClonesDrawing(s);
		pushDataClones(&a);
		popDataClones(&b);
		s->ClonesDrawing(s);
		pushDataClones(&b);
		return ReadFrame();
	};
	std::vector<unsigned char> px = frame(false);
	EXPECT_EQ(Draws(), 2u);
	ASSERT_TRUE(At(px, left) && At(px, right));
	EXPECT_TRUE(Lit(At(px, left)));
	EXPECT_TRUE(Lit(At(px, right)));
	EXPECT_FALSE(Lit(At(px, CUBE_AT))) << "the scene's own placement is not drawn";
	// clone 0 moved in the first instance's record only
	frame(true);
	px = frame(false);
	EXPECT_FALSE(Lit(At(px, left)));
	EXPECT_TRUE(Lit(At(px, left + CVector{0.0f, 0.0f, 1.0f})));
	EXPECT_TRUE(Lit(At(px, right)));
	ASSERT_TRUE(a.savedClones[0] && b.savedClones[0]);
	EXPECT_EQ(a.savedClones[0]->position.z, 1.0f);
	EXPECT_EQ(b.savedClones[0]->position.z, 0.0f);
}
